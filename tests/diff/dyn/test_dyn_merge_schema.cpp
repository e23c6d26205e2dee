// Merge schemas: layouts, masters and the resolution of a place, the latter
// also against GNU diff3.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "diff/dyn/dyn_merge_schema.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Description = FourWayMergeSchema::Description;
using T = QelTriState;

// Checks FourWayMergeSchema from its layout to its verdicts: which files and couples a description
// yields, how couples are looked up, which side is the master, and what resolve makes of the
// couple states. The states given to resolve are indexed in the order of the couple list, so the
// layout test is the ground the resolve tests stand on. Resolve is then held against a rule
// written out here, against malformed input, and against diff3 on random files. The file numbers
// 10 to 13 coincide with no index in a layout, so an index returned in place of a file number
// shows up.
constexpr int32_t A = 10, B = 11, X = 12, Y = 13;

std::vector<int32_t> files_of(const MergeSchema& s) {
  uint32_t n = 0;
  const int32_t* f = s.get_files(n);
  return std::vector<int32_t>(f, f + n);
}

// Keeps the order of the list, since a couple's index in it is what find_couple returns and what
// resolve's states are indexed by.
std::vector<std::pair<int32_t, int32_t>> couples_of(const MergeSchema& s) {
  uint32_t n = 0;
  const SCouple* c = s.get_couples(n);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (uint32_t i = 0; i < n; ++i) out.emplace_back(int32_t(c[i].first), int32_t(c[i].second));
  return out;
}

// A and B are the outer files in every layout, and -1 stands for an absent base. The reference
// role stays at its default, 5, which gives the couple (A, B) no master.
Description description(int32_t first_base, int32_t second_base, bool use_bases = true, bool swap = false) {
  Description d;
  d.first_file = A;
  d.last_file = B;
  d.first_base = first_base;
  d.second_base = second_base;
  d.use_bases = use_bases;
  d.swap_bases_in_chain = swap;
  return d;
}

TEST(DynMergeSchema, Layouts) {
  using P = std::pair<int32_t, int32_t>;
  // The chain length is the number of couples at the front of the list that link neighbouring
  // files, one fewer than the files: A, X, B has (A, X) and (X, B), so 2, and (A, B) comes after
  // them.
  struct Case {
    Description d;
    std::vector<int32_t> files;
    std::vector<P> couples;
    uint32_t chain;
  };
  // One base, or the same base twice, gives three files. With two bases the cross couples (A, Y)
  // and (X, B) are added only when the bases are used in their plain order; swapping them makes
  // these two part of the chain, so four couples are left.
  const Case cases[] = {
      {description(-1, -1), {A, B}, {P{A, B}}, 1},
      {description(X, -1), {A, X, B}, {P{A, X}, P{X, B}, P{A, B}}, 2},
      {description(-1, X), {A, X, B}, {P{A, X}, P{X, B}, P{A, B}}, 2},
      {description(X, X), {A, X, B}, {P{A, X}, P{X, B}, P{A, B}}, 2},
      {description(X, Y), {A, X, Y, B}, {P{A, X}, P{X, Y}, P{Y, B}, P{A, B}, P{A, Y}, P{X, B}}, 3},
      {description(X, Y, false), {A, X, Y, B}, {P{A, X}, P{X, Y}, P{Y, B}, P{A, B}}, 3},
      {description(X, Y, true, true), {A, Y, X, B}, {P{A, Y}, P{Y, X}, P{X, B}, P{A, B}}, 3},
  };
  for (const Case& c : cases) {
    FourWayMergeSchema s(c.d);
    const std::string at = std::to_string(c.d.first_base) + "/" + std::to_string(c.d.second_base);
    EXPECT_EQ(files_of(s), c.files) << at;
    EXPECT_EQ(couples_of(s), c.couples) << at;
    EXPECT_EQ(s.get_chain_length(), c.chain) << at;
  }
  // A lone second base becomes the first; a lone first base fills both.
  EXPECT_EQ(FourWayMergeSchema(description(-1, X)).description().first_base, X);
  EXPECT_EQ(FourWayMergeSchema(description(X, -1)).description().second_base, X);

  const Description fresh;
  EXPECT_TRUE(fresh.use_bases);
  EXPECT_FALSE(fresh.swap_bases_in_chain);
  EXPECT_EQ(fresh.reference_role, 5u);
  EXPECT_EQ(fresh.first_file, -1);
  EXPECT_EQ(fresh.second_base, -1);
}

TEST(DynMergeSchema, FindCoupleMastersAndTheSingleFile) {
  // Lookup ignores the order within a couple: (B, A) finds the entry stored as (A, B) at index 2.
  // A file outside the layout gives -1.
  FourWayMergeSchema three(description(X, -1));
  EXPECT_EQ(three.find_couple(B, A), 2);
  EXPECT_EQ(three.find_couple(X, A), 0);
  EXPECT_EQ(three.find_couple(A, Y), -1);
  // Between an outer file and a base, the base is the master, and the answer is its place in the
  // couple passed in: 1 for (A, X), 0 for (X, B). Two bases have no master between them.
  EXPECT_EQ(three.get_master_side(SCouple{A, X}), 1);
  EXPECT_EQ(three.get_master_side(SCouple{X, B}), 0);
  EXPECT_EQ(three.get_master_side(SCouple{A, B}), -1);  // no reference role

  FourWayMergeSchema four(description(X, Y));
  EXPECT_EQ(four.get_master_side(SCouple{X, Y}), -1);
  EXPECT_EQ(four.get_master_side(SCouple{Y, B}), 0);
  // Without bases the reference role decides. Role 1 is B, so turning the couple round turns the
  // answer from 1 to 0.
  Description d = description(-1, -1);
  d.reference_role = 1;
  FourWayMergeSchema two(d);
  EXPECT_EQ(two.get_master_side(SCouple{A, B}), 1);
  EXPECT_EQ(two.get_master_side(SCouple{B, A}), 0);
  d.reference_role = 2;  // no base: nobody in the role
  EXPECT_EQ(FourWayMergeSchema(d).get_master_side(SCouple{A, B}), -1);

  // The single file has number -1 and no couples. Its resolve reports a conflict even for null
  // states, where the four-way schema throws.
  SingleFileSchema single;
  EXPECT_EQ(files_of(single), std::vector<int32_t>{-1});
  EXPECT_TRUE(couples_of(single).empty());
  EXPECT_EQ(single.find_couple(-1, -1), -1);
  EXPECT_EQ(single.get_chain_length(), 0u);
  uint32_t index = 7;
  EXPECT_EQ(single.resolve(nullptr, index), MergeSchema::kConflict);
  EXPECT_EQ(single.get_master_side(SCouple{0, 0}), -1);
}

// Every combination of couple states, against the rule written out here
// from the couples' meaning.
TEST(DynMergeSchema, ResolveTruthTables) {
  for (const Description& d : {description(-1, -1), description(X, -1), description(X, Y), description(X, Y, false),
                               description(X, Y, true, true)}) {
    FourWayMergeSchema s(d);
    uint32_t n = 0;
    s.get_couples(n);
    const uint32_t last = uint32_t(files_of(s).size()) - 1;
    std::vector<T> states(n);
    uint32_t combos = 1;
    // Three states per couple give 3 combinations for one couple, 27 for three, 81 for four and
    // 729 for six.
    for (uint32_t i = 0; i < n; ++i) combos *= 3;
    for (uint32_t combo = 0; combo < combos; ++combo) {
      // The base-3 digits of combo are the states, lowest digit first: combo 5 sets couple 0 to 2,
      // couple 1 to 1 and the rest to 0.
      for (uint32_t i = 0, c = combo; i < n; ++i, c /= 3) states[i] = T(c % 3);
      // Ask only for couples the layout has: find_couple's -1 would become a huge index here. The
      // conditions on two and use_bases below keep to that.
      auto st = [&](int32_t a, int32_t b) { return states[uint32_t(s.find_couple(a, b))]; };
      int32_t want;
      uint32_t want_index = 0;
      const T direct = st(A, B);
      bool other_unknown = false;
      // The outer couple is left out because an unknown (A, B) alone does not block a verdict: a
      // side equal to its base still settles the place. An unknown state elsewhere does block it,
      // unless (A, B) is already known equal.
      for (uint32_t i = 0; i < n; ++i)
        if (int32_t(i) != s.find_couple(A, B) && states[i] == T::unknown) other_unknown = true;
      if (s.base_count() == 0) {
        want = int32_t(direct);
      } else if (direct == T::yes) {
        want = 1;
      } else if (other_unknown) {
        want = 2;
      } else {
        const bool two = s.base_count() == 2;
        // True when B equals its base, so only A can have changed and index 0, file A, is taken.
        // It is asked before its counterpart for A, so A wins when both hold.
        const bool right = two && !d.use_bases ? false : st(X, B) == T::yes;
        const bool left = two && !d.use_bases ? false : st(A, two ? Y : X) == T::yes;
        const bool bases = !two || st(X, Y) == T::yes;
        if ((bases && right && left) || right) {
          want = 1;
        } else if (left) {
          want = 1;
          want_index = last;
        } else {
          want = direct == T::no ? 0 : 2;
        }
      }
      // Starts at a value no layout uses, so a clean result that left the index unset would fail.
      // For other results the index is not looked at.
      uint32_t index = 99;
      const int32_t got = s.resolve(states.data(), index);
      ASSERT_EQ(got, want) << "layout " << d.first_base << "/" << d.second_base << " combo " << combo;
      if (got == 1) {
        ASSERT_EQ(index, want_index) << "combo " << combo;
      }
    }
  }
  // Left equal to the base, right changed: take the right (the last file).
  FourWayMergeSchema three(description(X, -1));
  const T states[] = {T::yes, T::no, T::no};
  uint32_t index = 0;
  EXPECT_EQ(three.resolve(states, index), 1);
  EXPECT_EQ(index, 2u);
}

// A missing array or a state outside 0-2 at any couple is refused; the same
// array with that state valid resolves.
TEST(DynMergeSchema, ResolveRefusesMalformedStates) {
  for (const Description& d : {description(-1, -1), description(X, -1), description(X, Y), description(X, Y, false),
                               description(X, Y, true, true)}) {
    const FourWayMergeSchema s(d);
    uint32_t n = 0;
    s.get_couples(n);
    uint32_t index = 0;
    const auto null_states = seqtest::thrown([&] { s.resolve(nullptr, index); });
    EXPECT_EQ(null_states.first, QEL_ERR_INCONSISTENT);
    EXPECT_EQ(null_states.second, "resolving a place without its couple states");
    for (uint32_t bad = 0; bad < n; ++bad)
      for (const uint32_t value : {3u, 0x80000000u, 0xFFFFFFFFu}) {
        // Only one couple is malformed, and each takes its turn, so a check of just the deciding
        // couples would fail. The value 3 lies right above the range; the two large ones turn
        // negative when read as signed.
        std::vector<T> states(n, T::no);
        states[bad] = T(value);
        const auto refused = seqtest::thrown([&] { s.resolve(states.data(), index); });
        EXPECT_EQ(refused.first, QEL_ERR_INCONSISTENT) << "couple " << bad << " of " << n << " value " << value;
        EXPECT_EQ(refused.second, "couple state other than 0, 1 or 2 in resolve");
        states[bad] = T::yes;
        EXPECT_NO_THROW(s.resolve(states.data(), index));
      }
  }
}

// Places of single lines between unchanged separators; each side takes one
// of three values of its place. diff3 -m -E must take the line resolve
// takes, and bracket exactly the places resolve calls conflicts.
TEST(DynMergeSchema, ResolveAgreesWithDiff3) {
  if (access("/usr/bin/diff3", X_OK) != 0) GTEST_SKIP() << "no diff3";
  FourWayMergeSchema s(description(X, -1));  // files A, X, B; couples (A,X), (X,B), (A,B)
  // The fixed seed makes each run produce the same files.
  std::mt19937 rng(121);
  char dir[] = "/tmp/bivane_schemaXXXXXX";
  // mkdtemp replaces the X's in place, so dir holds the real name only after this call.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  for (int round = 0; round < 40; ++round) {
    const int places = 1 + int(rng() % 12);
    std::string left, mid, right, expected;
    for (int p = 0; p < places; ++p) {
      // Identical on all three sides, the separators keep changes at adjacent places from merging
      // into one diff3 hunk, which would be bracketed as a whole.
      const std::string sep = "sep " + std::to_string(p) + "\n";
      left += sep, mid += sep, right += sep, expected += sep;
      // The place number is part of the line, so diff3 cannot match a line with one from another
      // place.
      auto value = [&](uint32_t v) { return "place " + std::to_string(p) + " value " + std::to_string(v) + "\n"; };
      const uint32_t l = rng() % 3, m = rng() % 3, r = rng() % 3;
      left += value(l), mid += value(m), right += value(r);
      // Must follow the couple order (A, X), (X, B), (A, B). For l = 1, m = 1, r = 2 the states
      // are yes, no, no: the left is unchanged, so index 2, the right line, is taken.
      const T states[] = {T(l == m), T(m == r), T(l == r)};
      uint32_t index = 0;
      const int32_t result = s.resolve(states, index);
      ASSERT_NE(result, MergeSchema::kUndecided);
      if (result == MergeSchema::kClean)
        expected += index == 0 ? value(l) : value(r);
      else
        expected += "<<<<<<< " + base + "/l\n" + value(l) + "=======\n" + value(r) + ">>>>>>> " + base + "/r\n";
    }
    const std::string tail = "sep end\n";
    left += tail, mid += tail, right += tail, expected += tail;
    // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before diff3 reads it.
    std::ofstream(base + "/l") << left;
    std::ofstream(base + "/m") << mid;
    std::ofstream(base + "/r") << right;
    const std::string out = seqtest::run("diff3 -m -E " + base + "/l " + base + "/m " + base + "/r");
    const bool conflicts = expected.find("<<<<<<<") != std::string::npos;
    // The text after the \x01 is the exit status: diff3 ends with 1 when it left conflicts and 0
    // when it merged everything.
    ASSERT_EQ(out, expected + "\x01" + (conflicts ? "1" : "0")) << "round " << round;
  }
  for (const char* f : {"/l", "/m", "/r"}) std::remove((base + f).c_str());
  rmdir(dir);
}

}  // namespace
