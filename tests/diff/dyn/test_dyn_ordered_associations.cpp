// The ordered associations computer over a compared pair: the pieces that
// the user associations cut, the positions it moves, the limiter's walks,
// the covered ranges of couples sharing a file, crossed associations, and
// the associator fed by it against GNU diff's side-by-side rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "diff/dyn/dyn_ordered_associations.h"
#include "dyn_real_files.h"
#include "dyn_test_util.h"
#include "tests/diff/seq/seq_associator_util.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::Seq::Associator;
using Qel::Differentiation::Seq::SRange2;
using seqtest::r2;
namespace Seq = Qel::Differentiation::Seq;

// Two or three byte strings compared by the binary algorithm, couples of
// neighbouring files, user associations placed on chosen files.
struct Pair {
  explicit Pair(const std::vector<std::string>& texts, bool resync = false) : bytes(texts) {
    owner.options = Qel::Differentiation::Seq::SBinaryAlgorithmOptions{resync, 16384, 1};
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < texts.size(); ++f) controller.set_file_source(f, text_of(texts[f]));
    for (uint32_t f = 0; f + 1 < texts.size(); ++f) controller.add_couple(SCouple{f, f + 1}, false);
  }
  ~Pair() { controller.disable_comparison(); }

  // An association with the given side per file ({} for none).
  uint64_t associate(const std::vector<std::pair<uint64_t, uint64_t>>& sides, bool ignored = false) {
    STextAssociation a;
    if (ignored) a.flags = STextAssociation::kIgnored;
    const uint64_t key = controller.register_association(a);
    for (uint32_t f = 0; f < sides.size(); ++f) {
      if (sides[f].first == ~uint64_t(0)) continue;
      STextAssociationSide side;
      side.key = key;
      side.begin.set_absolute_position(int64_t(sides[f].first));
      side.end.set_absolute_position(int64_t(sides[f].second));
      EXPECT_EQ(controller.set_association_side(f, side), key);
    }
    return key;
  }

  std::vector<std::string> bytes;
  BinaryOwner owner;
  DiffController controller;
};

constexpr std::pair<uint64_t, uint64_t> kNoSide{~uint64_t(0), ~uint64_t(0)};

// A limiter that answers by a rule and records the positions it was given.
struct RuleLimiter final : Associator::AssociationsRangeLimiter {
  void set_positions(uint32_t couple, const uint64_t positions[2]) override {
    given.push_back({couple, positions[0], positions[1]});
  }
  void check_item(uint32_t couple, const SRange2& item, uint8_t flags[2]) override { rule(couple, item, flags); }
  std::function<void(uint32_t, const SRange2&, uint8_t[2])> rule = [](uint32_t, const SRange2&, uint8_t f[2]) {
    f[0] = f[1] = 1;
  };
  std::vector<std::vector<uint64_t>> given;
};

struct Answer {
  std::vector<Associator::AssociationList> lists, excerpts;
  Qel::SPointDyn start, begin, end;
};

Answer provide(OrderedAssociationsComputer& computer, const std::vector<uint32_t>& files,
               const std::vector<SCouple>& couples, std::vector<uint64_t> positions,
               Associator::AssociationsRangeLimiter& limiter, int32_t count = 0) {
  Answer a;
  a.lists.resize(couples.size());
  a.excerpts.resize(couples.size());
  a.start = Qel::SPointDyn(uint32_t(positions.size()), 0);
  for (uint32_t i = 0; i < positions.size(); ++i) a.start.set(i, positions[i]);
  computer.provide_associations(files[0], files.data(), uint32_t(files.size()), couples.data(), uint32_t(couples.size()),
                                a.start, limiter, count, a.lists.data(), a.excerpts.data(), a.begin, a.end);
  return a;
}

std::vector<SRange2> items_of(const Associator::AssociationList& list) {
  std::vector<SRange2> out;
  for (uint32_t i = 0; list && i < list->count(); ++i) out.push_back(list->item(i));
  return out;
}

std::vector<uint64_t> starts_on_first(const Associator::AssociationList& list) {
  std::vector<uint64_t> out;
  for (const SRange2& r : items_of(list)) out.push_back(r.start[0]);
  return out;
}

// Every run pairs equal bytes (but in [skip_start, skip_end), an ignored
// stretch), runs follow each other on both files, and every byte position
// below `limit` where the files agree position by position lies in a run.
void expect_equal_runs(const Associator::AssociationList& list, const std::string& a, const std::string& b,
                       uint64_t limit, uint64_t skip_start, uint64_t skip_end) {
  std::vector<bool> in_run(a.size(), false);
  uint64_t ends[2] = {0, 0};
  for (const SRange2& r : items_of(list)) {
    ASSERT_EQ(r.end[0] - r.start[0], r.end[1] - r.start[1]);
    EXPECT_GE(r.start[0], ends[0]);
    EXPECT_GE(r.start[1], ends[1]);
    ends[0] = r.end[0];
    ends[1] = r.end[1];
    if (r.start[0] >= skip_end || r.end[0] <= skip_start) {
      EXPECT_EQ(a.substr(r.start[0], r.end[0] - r.start[0]), b.substr(r.start[1], r.end[1] - r.start[1]));
    }
    for (uint64_t p = r.start[0]; p < r.end[0]; ++p) in_run[p] = true;
  }
  for (uint64_t p = 0; p < limit; ++p)
    if (a[p] == b[p] && !(p >= skip_start && p < skip_end)) {
      EXPECT_TRUE(in_run[p]) << "position " << p;
    }
}

// 64 bytes; the second file differs at 5 and 6, 15, 25 (inside the ignored
// association), 35 and 55. Associations: A [10, 40) on both, B [20, 30)
// inside it on both (ignored), C [45, 50) on the first file only.
struct Nested : Pair {
  Nested() : Pair({first(), second()}) {
    associate({{10, 40}, {10, 40}});
    associate({{20, 30}, {20, 30}}, true);
    associate({{45, 50}, kNoSide});
    run_until_idle(controller);
  }
  static std::string first() {
    std::string s;
    for (int i = 0; i < 64; ++i) s.push_back(char('A' + i % 26));
    return s;
  }
  static std::string second() {
    std::string s = first();
    for (int p : {5, 6, 15, 25, 35, 55}) s[size_t(p)] = '#';
    return s;
  }
};

TEST(DynOrderedAssociations, PiecesFollowTheAssociationBoundariesInFileOrder) {
  Nested n;
  OrderedAssociationsComputer computer(&n.controller);
  EXPECT_EQ(computer.get_file_length(0), 64u);
  EXPECT_EQ(computer.get_file_length(7), 0u) << "no such file";
  std::vector<OrderedAssociationsComputer::SPiece> pieces;
  computer.cut_into_pieces(0, pieces);
  std::vector<std::pair<uint64_t, uint64_t>> cut;
  for (const auto& p : pieces) cut.push_back({p.start, p.end});
  const std::vector<std::pair<uint64_t, uint64_t>> expected{{0, 10},  {10, 20}, {20, 30}, {30, 40},
                                                            {40, 45}, {45, 50}, {50, 64}};
  EXPECT_EQ(cut, expected);

  RuleLimiter limiter;
  const Answer a = provide(computer, {0, 1}, {{0, 1}}, {0, 0}, limiter);
  EXPECT_EQ(starts_on_first(a.excerpts[0]), (std::vector<uint64_t>{0, 10, 20, 30, 40, 45, 50}));
  // C has no side on the second file: an empty item, taken, covering nothing.
  const SRange2 c = a.excerpts[0]->item(5);
  EXPECT_EQ(c.start[0], c.end[0]);
  EXPECT_EQ(c.start[1], c.end[1]);
  EXPECT_EQ(a.begin[0], 0u);
  EXPECT_EQ(a.end[0], 64u);
  EXPECT_EQ(a.begin[1], 0u);
  ASSERT_EQ(limiter.given.size(), 1u);
  EXPECT_EQ(limiter.given[0], (std::vector<uint64_t>{0, 0, 0}));
  // The ignored association counts as equal: its stretch is one run,
  // although a byte differs there. C's bytes are in no run. Past C the
  // built-in association compares the first file's [50, 64) with the
  // second's [45, 64), which differ.
  expect_equal_runs(a.lists[0], n.bytes[0], n.bytes[1], 45, 20, 30);
  const std::vector<SRange2> runs = items_of(a.lists[0]);
  EXPECT_NE(std::find(runs.begin(), runs.end(), r2(20, 20, 30, 30)), runs.end());
  for (const SRange2& r : runs) EXPECT_FALSE(r.start[0] < 50 && r.end[0] > 45) << r.start[0] << "-" << r.end[0];
}

TEST(DynOrderedAssociations, AStartInsideAnAssociationSplitsItsPieceAndMovesTheSecondPosition) {
  Nested n;
  OrderedAssociationsComputer computer(&n.controller);
  RuleLimiter limiter;
  // 6 lies in the built-in association's change [5, 7): the second file's
  // position is moved into [5, 7] on the other file.
  for (const auto& [given, moved] : std::vector<std::pair<uint64_t, uint64_t>>{{60, 7}, {3, 5}, {6, 6}, {7, 7}}) {
    SCOPED_TRACE(given);
    const Answer a = provide(computer, {0, 1}, {{0, 1}}, {6, given}, limiter);
    EXPECT_EQ(a.start[0], 6u);
    EXPECT_EQ(a.start[1], moved);
    EXPECT_EQ(starts_on_first(a.excerpts[0]), (std::vector<uint64_t>{0, 6, 10, 20, 30, 40, 45, 50}));
    EXPECT_EQ(limiter.given.back(), (std::vector<uint64_t>{0, 6, moved}));
    // The two halves of the cut piece meet on both files.
    EXPECT_EQ(a.excerpts[0]->item(0).end[1], a.excerpts[0]->item(1).start[1]);
  }
  // Inside an equal stretch the second position is the one that matches.
  const Answer inside = provide(computer, {0, 1}, {{0, 1}}, {12, 60}, limiter);
  EXPECT_EQ(inside.start[1], 12u);
  // A position past the end is clamped to the file.
  const Answer a = provide(computer, {0, 1}, {{0, 1}}, {1000, 1000}, limiter);
  EXPECT_EQ(a.start[0], 64u);
  EXPECT_EQ(a.start[1], 64u);
  EXPECT_EQ(a.excerpts[0]->count(), 8u) << "the start piece at the end is empty";
}

TEST(DynOrderedAssociations, TheLimiterFlagsDecideWhichPiecesAreTaken) {
  Nested n;
  OrderedAssociationsComputer computer(&n.controller);
  struct Case {
    const char* what;
    int32_t count;
    std::function<void(uint32_t, const SRange2&, uint8_t[2])> rule;
    std::vector<uint64_t> starts;
  };
  const std::vector<Case> cases{
      {"both clear: half the count each way", 6,
       [](uint32_t, const SRange2&, uint8_t f[2]) { f[0] = f[1] = 0; },
       {0, 10, 20, 25, 30, 40}},
      {"both clear, count 3: one each way", 3,
       [](uint32_t, const SRange2&, uint8_t f[2]) { f[0] = f[1] = 0; },
       {20, 25}},
      {"one flag set skips", 100,
       [](uint32_t, const SRange2& r, uint8_t f[2]) {
         f[0] = r.start[0] < 40;
         f[1] = r.start[0] < 40 || r.start[0] >= 50;
       },
       {0, 10, 20, 25, 30, 40, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuleLimiter limiter;
    limiter.rule = c.rule;
    const Answer a = provide(computer, {0, 1}, {{0, 1}}, {25, 25}, limiter, c.count);
    EXPECT_EQ(starts_on_first(a.excerpts[0]), c.starts);
    // The covered ranges are those of the taken pieces.
    EXPECT_EQ(a.begin[0], c.starts.front());
  }
}

TEST(DynOrderedAssociations, CouplesSharingAFileLeaveTheIntersectionOfTheirCoveredRanges) {
  const std::string text = Nested::first();
  Pair p({text, text, text});
  run_until_idle(p.controller);
  OrderedAssociationsComputer computer(&p.controller);
  RuleLimiter limiter;
  // Pieces only where the whole file is one: cut the file with two
  // associations on every file so that the limiter has pieces to pick.
  p.associate({{10, 20}, {10, 20}, {10, 20}});
  p.associate({{30, 40}, {30, 40}, {30, 40}});
  run_until_idle(p.controller);
  limiter.rule = [](uint32_t couple, const SRange2& r, uint8_t f[2]) {
    const bool take = couple == 0 ? r.start[0] < 30 : r.start[0] >= 10;
    f[0] = f[1] = take;
  };
  const Answer a = provide(computer, {0, 1, 2}, {{0, 1}, {1, 2}}, {15, 15, 15}, limiter);
  EXPECT_EQ(a.begin[0], 0u);
  EXPECT_EQ(a.end[0], 30u);
  EXPECT_EQ(a.begin[1], 10u) << "the intersection on the shared file";
  EXPECT_EQ(a.end[1], 30u);
  EXPECT_EQ(a.begin[2], 10u);
  EXPECT_EQ(a.end[2], 64u);
}

// Two user associations whose order differs between the files: X, 10
// bytes, [10, 20) on the first file and [40, 50) on the second; Y, 20
// bytes, [30, 50) and [10, 30). Between them "b" bytes: [20, 30) and [30, 40).
struct Crossed : Pair {
  Crossed() : Pair({first(), second()}) {
    associate({{10, 20}, {40, 50}});
    associate({{30, 50}, {10, 30}});
    run_until_idle(controller);
  }
  static std::string first() {
    std::string text(10, 'a');
    text.append(10, 'x').append(10, 'b').append("yyyyyyyyyyYYYYYYYYYY").append(14, 'c');
    return text;
  }
  static std::string second() {
    std::string text(10, 'a');
    text.append("yyyyyyyyyyYYYYYYYYYY").append(10, 'b').append(10, 'x').append(14, 'c');
    return text;
  }
};

TEST(DynOrderedAssociations, CrossedAssociationsKeepTheLongerOne) {
  Crossed p;
  const std::string& a = p.bytes[0];
  const std::string& b = p.bytes[1];
  OrderedAssociationsComputer computer(&p.controller);
  RuleLimiter limiter;
  const Answer answer = provide(computer, {0, 1}, {{0, 1}}, {0, 0}, limiter);
  bool has_x = false, has_y = false;
  for (const SRange2& r : items_of(answer.excerpts[0])) {
    has_x = has_x || (r.start[0] == 10 && r.start[1] == 40);
    has_y = has_y || (r.start[0] == 30 && r.start[1] == 10);
  }
  EXPECT_TRUE(has_y);
  EXPECT_FALSE(has_x);
  uint64_t ends[2] = {0, 0};
  for (const SRange2& r : items_of(answer.lists[0])) {
    EXPECT_GE(r.start[0], ends[0]);
    EXPECT_GE(r.start[1], ends[1]);
    EXPECT_EQ(a.substr(r.start[0], r.end[0] - r.start[0]), b.substr(r.start[1], r.end[1] - r.start[1]));
    ends[0] = r.end[0];
    ends[1] = r.end[1];
  }
}

// Around a position between the two crossed associations both lie before
// it on one file and after it on the other: both go before the chain, which
// would have kept the longer one (as from position 0).
TEST(DynOrderedAssociations, ItemsAcrossTheCouplesPositionsAreDroppedBeforeTheChain) {
  Crossed p;
  OrderedAssociationsComputer computer(&p.controller);
  RuleLimiter limiter;
  auto kept = [&](uint64_t first, uint64_t second) {
    const Answer answer = provide(computer, {0, 1}, {{0, 1}}, {first, second}, limiter);
    std::vector<std::pair<uint64_t, uint64_t>> starts;
    for (const SRange2& r : items_of(answer.excerpts[0])) starts.push_back({r.start[0], r.start[1]});
    return std::make_pair(starts, std::vector<uint64_t>{answer.start[0], answer.start[1]});
  };
  // 25 lies in the "b" stretch: X is before it on the first file and after
  // it on the second, Y after and before.
  const auto [between, positions] = kept(25, 35);
  EXPECT_EQ(positions, (std::vector<uint64_t>{25, 35}));
  for (const auto& [first, second] : between) {
    SCOPED_TRACE(testing::Message() << first << "/" << second);
    EXPECT_FALSE(first == 10 && second == 40);
    EXPECT_FALSE(first == 30 && second == 10);
  }
  EXPECT_FALSE(between.empty()) << "the built-in association's pieces stay";
  const auto from_start = kept(0, 0).first;
  EXPECT_NE(std::find(from_start.begin(), from_start.end(), std::make_pair(uint64_t(30), uint64_t(10))),
            from_start.end());
}

bool have_tools() { return system("diff --version > /dev/null 2>&1 && od --version > /dev/null 2>&1") == 0; }

// The associator over the computer aligns the bytes as diff -y aligns their
// one-byte-a-line dumps, when the controller's changes are diff's hunks.
TEST(DynOrderedAssociations, TheAssociatorOverTheComputerAgreesWithDiffSideBySide) {
  if (!have_tools()) GTEST_SKIP() << "GNU diff and od are needed";
  seqtest::TempDir dir("dyn_ordered");
  // With a user association (its side on each file), the pieces it cuts
  // carry its own changes and the whole file's around it.
  struct Fixture {
    std::string a, b;
    std::vector<std::pair<uint64_t, uint64_t>> nested;
  };
  const std::string base = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.";
  const std::string leaps = "The quick brown fox leaps over the lazy dog; pack my box with five dozen jugs.";
  const std::string inserted = "The quick brown fox jumps over the la#1zy dog; pa#1ck my box with fi%%ve dozen jugs.";
  const std::vector<Fixture> fixtures{
      {base, leaps, {}},
      {base, inserted, {}},
      {base, "The quick bn fox jumps over the ly dog; pack my box with fe dozen jugs.", {}},
      {base, leaps, {{5, 40}, {5, 40}}},
      {base, inserted, {{5, 40}, {5, 42}}},
  };
  for (size_t f = 0; f < fixtures.size(); ++f) {
    SCOPED_TRACE(f);
    const std::string& a = fixtures[f].a;
    const std::string& b = fixtures[f].b;
    const std::string pa = dir.file("a"), pb = dir.file("b"), da = dir.file("a.od"), db = dir.file("b.od");
    seqtest::write_file(pa, a);
    seqtest::write_file(pb, b);
    seqtest::run("od -An -v -tx1 -w1 '" + pa + "' > '" + da + "'; od -An -v -tx1 -w1 '" + pb + "' > '" + db + "'");
    Pair p({a, b}, true);
    if (!fixtures[f].nested.empty()) p.associate(fixtures[f].nested);
    run_until_idle(p.controller);
    const std::vector<Seq::SChange> hunks =
        seqtest::parse_normal(seqtest::run("diff '" + da + "' '" + db + "'"), Seq::SPoint{{0, 0}});
    // Every association's differences but the matched stand-ins of the
    // nested ones, in file order.
    std::vector<Seq::SChange> ours;
    Seq::SingleChangeList single;
    for (const auto& association : p.controller.associations())
      for (Seq::SChange c : seqtest::read_all(p.controller.couple_change_list(*association, 0, single)))
        if (!c.ignored()) {
          c.flags = 0;
          ours.push_back(c);
        }
    std::sort(ours.begin(), ours.end(),
              [](const Seq::SChange& x, const Seq::SChange& y) { return x.start[0] < y.start[0]; });
    ASSERT_EQ(ours, hunks) << "the fixture's changes must be diff's";

    OrderedAssociationsComputer computer(&p.controller);
    std::vector<OrderedAssociationsComputer::SPiece> pieces;
    computer.cut_into_pieces(0, pieces);
    ASSERT_EQ(pieces.size(), fixtures[f].nested.empty() ? 1u : 3u);
    Associator associator;
    associator.set_provider(&computer);
    const uint32_t files[2] = {0, 1};
    associator.set_files(files, 2, &p.controller);
    std::vector<std::string> rows;
    {
      const std::string out = seqtest::run("diff -y -t -W 250 '" + da + "' '" + db + "'");
      std::istringstream in(out.substr(0, out.rfind('\x01')));
      std::string line;
      while (std::getline(in, line)) rows.push_back(line);
    }
    ASSERT_EQ(associator.total_length(), rows.size());
    uint64_t left = 0, right = 0;
    for (uint64_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(rows[r]);
      seqtest::expect_diff_row(associator.point_of_aligned(r), rows[r].size() > 124 ? rows[r][124] : ' ', left, right);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
