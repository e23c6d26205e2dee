// Zones of interest: metadata words, the zones of synthetic chains of two to
// four files, edits spliced into a list, dirty stretches recomputed (with a
// breaker), origins, and agglomerates after random changes against a
// rebuild.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "diff/seq/seq_zones.h"
#include "foundation/concurrency/qel_runnable.h"
#include "seq_test_util.h"

using namespace seqtest;
using Qel::SPointDyn;

namespace {

using Pos = std::vector<uint64_t>;

// Copies the coordinates out of the point, so a result stays comparable after the list it came
// from changes.
Pos vec(const SPointDyn& p) { return {p.data(), p.data() + p.count()}; }
// The size of v fixes the number of files of the point; a chain of n couples needs a point of n +
// 1 coordinates.
SPointDyn pt(const Pos& v) {
  SPointDyn p(uint32_t(v.size()));
  for (uint32_t i = 0; i < v.size(); ++i) p.set(i, v[i]);
  return p;
}

// The couples of a chain as stored association lists.
struct Couples {
  // Owns the lists on the heap, so the raw addresses kept in pointers stay valid while this vector
  // grows.
  std::vector<std::unique_ptr<TAssociationListT<uint64_t>>> lists;
  std::vector<const IAssociationListConst*> pointers;

  // Entry k holds the associations between file k and file k + 1. An empty entry still gets a
  // list, so the chain keeps its file count even where two files have nothing in common.
  explicit Couples(const std::vector<std::vector<SRange2>>& couples) {
    for (const auto& associations : couples) {
      lists.push_back(std::make_unique<TAssociationListT<uint64_t>>());
      for (const SRange2& a : associations) lists.back()->push(a);
      pointers.push_back(lists.back().get());
    }
  }
  // The chain only borrows the pointer array, so this object has to outlive the chain and any call
  // that reads it.
  SComparisonChain chain() const { return {uint32_t(pointers.size()), pointers.data()}; }
};

// A zone in plain vectors. Of the metadata it keeps the differences flag alone, so comparing zones
// says nothing about solved, mergeable or the other fields; tests that need those read the word
// itself.
struct Zone {
  Pos start, end;
  bool differences;
  friend bool operator==(const Zone&, const Zone&) = default;
};

// Lets a failed expectation print a zone as (10,10)-(12,14)d, where the d stands for the
// differences flag.
std::ostream& operator<<(std::ostream& os, const Zone& z) {
  os << "(";
  for (size_t i = 0; i < z.start.size(); ++i) os << (i ? "," : "") << z.start[i];
  os << ")-(";
  for (size_t i = 0; i < z.end.size(); ++i) os << (i ? "," : "") << z.end[i];
  return os << ")" << (z.differences ? "d" : "");
}

std::vector<Zone> zones(const ZoneOfInterestList& list) {
  std::vector<Zone> v;
  for (uint32_t i = 0; i < list.count(); ++i) {
    const SZoneOfInterest z = list.at(i);
    v.push_back({vec(z.start), vec(z.end), z.metadata.differences()});
  }
  return v;
}

// Sets differences (with replacement) where some couple has changes in the
// zone: its associations before and after the zone differ. Keeps what it
// was told.
class TestComputer final : public ZoneOfInterestList::MetadataComputer {
 public:
  // The word comes in as a new word and is changed in place. Equal indexes in before and after
  // mean that couple k has the same association on both sides of the zone, so it adds no change.
  // One differing couple is enough: 0x8 becomes 0xB. With no association at all the indexes agree
  // and the flag stays clear.
  void compute(const SZoneCandidate& c, SZoneOfInterestMetadata* word) override {
    candidates.push_back(c);
    EXPECT_EQ(c.metadata.word, SZoneOfInterestMetadata::kNewFields);
    EXPECT_EQ(word->word, SZoneOfInterestMetadata::kNewFields);
    for (uint32_t k = 0; k < c.before.count(); ++k)
      if (c.before[k] != c.after[k]) {
        word->set_differences(true);
        word->set_replacement(true);
      }
  }
  // Grows over all updates made with the same computer, so a test that counts candidates needs a
  // fresh one.
  std::vector<SZoneCandidate> candidates;
};

// Answers true `budget` times, then false.
class CountingBreaker final : public QelRunnableBreaker {
 public:
  // A budget of 0 refuses at the first question and 1 lets exactly one step pass. Further
  // questions take the budget below zero, where the answer remains false.
  explicit CountingBreaker(int budget) : budget_(budget) {}
  bool keep_going() override { return budget_-- > 0; }

 private:
  int budget_;
};

// The list of a chain within (0, ..., 0) and `end`, updated once.
void build(ZoneOfInterestList& list, const Couples& couples, const Pos& end, TestComputer* computer = nullptr,
           SReplaceResult* result = nullptr) {
  // The start takes its file count from end. The reset leaves the range dirty, and that is what
  // makes the single update below compute the zones.
  const SPointDyn start(uint32_t(end.size()), 0);
  list.reset(start, pt(end));
  SPointPair extent;
  SReplaceResult r;
  list.update(couples.chain(), start, pt(end), extent, r, computer);
  if (result) *result = r;
}

// Flattens the dirty state into its interval boundaries followed by the parity; a state without
// boundaries gives the parity alone. Parity tells whether the first interval is dirty: {0, 3, 5,
// 7, 1} means [0, 3) and [5, 7) are dirty, {0, 3, 5, 7, 0} means only [3, 5) is. With three zones
// the boundaries end at 7, two per zone plus one.
std::vector<uint32_t> dirty_shape(const ZoneOfInterestList& list) {
  std::vector<uint32_t> v;
  const auto& d = list.dirty_parts();
  if (d.count())
    for (uint32_t i = 0; i <= d.count(); ++i) v.push_back(d.boundary(i));
  v.push_back(d.parity());
  return v;
}

}  // namespace

TEST(ZoneMetadata, NewWordsEqualityAndCombine) {
  // Starts with all of the low 24 bits set, so a field that make_new forgot to clear would show up
  // in the word.
  SZoneOfInterestMetadata m(0xAB000000u | 0x00FFFFFFu);
  m.make_new();
  EXPECT_EQ(m.word, 0xAB000008u);  // bits 24-31 stay
  EXPECT_EQ(m.mergeable(), 2u);
  EXPECT_EQ(SZoneOfInterestMetadata().word, 8u);
  // Equality reads bits 0-23 only; solved and draft compare alone.
  EXPECT_EQ(SZoneOfInterestMetadata(0x01000009u), SZoneOfInterestMetadata(0x77000009u));
  // Bit 16 is still inside the compared range, so a difference there alone makes the words
  // unequal.
  EXPECT_FALSE(SZoneOfInterestMetadata(0x00000009u) == SZoneOfInterestMetadata(0x00010009u));
  // The two words differ in bits 0, 6 and 7, yet both are solved and not draft, which is all this
  // comparison looks at.
  EXPECT_TRUE(SZoneOfInterestMetadata(0x10u | 0x1u).same_solved_and_draft(SZoneOfInterestMetadata(0x10u | 0xC0u)));
  EXPECT_FALSE(SZoneOfInterestMetadata(0x10u).same_solved_and_draft(SZoneOfInterestMetadata(0x30u)));
  EXPECT_FALSE(SZoneOfInterestMetadata(0x00u).same_solved_and_draft(SZoneOfInterestMetadata(0x20u)));

  // Builds on 0 instead of a new word, so mergeable is not already 2 before the setters run.
  auto word = [](uint32_t mergeable, uint32_t side, uint32_t extra = 0) {
    SZoneOfInterestMetadata w(extra);
    w.set_mergeable(mergeable);
    w.set_preferred_side(side);
    return w;
  };
  struct Case {
    const char* name;
    SZoneOfInterestMetadata mine, other;
    uint32_t mergeable;
  };
  // The order of the operands matters: side 1 with state 3 gives 1, while state 3 with side 1
  // gives 3. Not mergeable wins over the initial state, and the initial state wins over a single
  // side.
  const Case cases[] = {
      {"from file 1 with from file 2: not mergeable", word(1, 1), word(1, 2), 0},
      {"from file 1 with from file 1", word(1, 1), word(1, 1), 1},
      {"from file 1 with the initial state", word(1, 1), word(2, 0), 2},
      {"from file 1 with not mergeable", word(1, 1), word(0, 0), 0},
      {"not mergeable with the initial state", word(0, 0), word(2, 0), 0},
      {"the initial state with from file 2", word(2, 0), word(1, 2), 2},
      {"state 3 keeps its own with from file 1", word(3, 0), word(1, 1), 3},
      {"from file 1 with state 3", word(1, 1), word(3, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SZoneOfInterestMetadata m2 = c.mine;
    // Works on a copy because combine changes its left operand, and the case's own word is needed
    // again for the preferred side.
    m2.combine(c.other);
    EXPECT_EQ(m2.mergeable(), c.mergeable);
    EXPECT_EQ(m2.preferred_side(), c.mine.preferred_side());
  }
  // The or-ed flags; solved, draft, preferred side and the high bits stay.
  SZoneOfInterestMetadata a(0x5A000000u | (1u << 8) | 0x10u | 0x8u);  // solved, side 1
  // Differs from a in each part that must not be taken over: the high byte, side 2 instead of 1,
  // and draft instead of solved. Only 0x1, 0x2, 0x40 and 0x80 may arrive in a.
  SZoneOfInterestMetadata b(0x33000000u | (2u << 8) | 0x20u | 0x8u | 0x1u | 0x2u | 0x40u | 0x80u);
  a.combine(b);
  EXPECT_EQ(a.word, 0x5A000000u | (1u << 8) | 0x10u | 0x8u | 0x1u | 0x2u | 0x40u | 0x80u);
}

TEST(ZoneList, ZonesOfSyntheticChains) {
  // The end point has one coordinate more than there are couples, because neighbouring couples
  // share a file.
  struct Case {
    const char* name;
    std::vector<std::vector<SRange2>> couples;
    Pos end;
    std::vector<Zone> expected;
  };
  // In the four-file case couple 0 continues from (6, 5), so file 0 runs one ahead of file 1 from
  // there on. The break of couple 1 from 10 to 12 is therefore 11 to 13 on file 0, and the zone is
  // (11,10,10,10)-(13,12,12,12).
  const Case cases[] = {
      {"identical files: no zone", {{r2(0, 0, 10, 10)}}, {10, 10}, {}},
      {"common runs touching on every file: no zone",
       {{r2(0, 0, 5, 5), r2(5, 5, 10, 10)}, {r2(0, 0, 10, 10)}},
       {10, 10, 10},
       {}},
      {"a gap empty on two files: a zone empty there",
       {{r2(0, 0, 10, 10)}, {r2(0, 0, 5, 5), r2(5, 8, 10, 13)}},
       {10, 10, 13},
       {{{5, 5, 5}, {5, 5, 8}, true}}},
      {"no common point after the start: one zone to the end",
       {{r2(0, 0, 3, 3), r2(10, 12, 10, 12)}},
       {10, 12},
       {{{3, 3}, {10, 12}, true}}},
      {"no association at all", {{}, {}}, {4, 0, 2}, {{{0, 0, 0}, {4, 0, 2}, false}}},
      {"a zone at the start", {{r2(0, 0, 0, 0), r2(0, 3, 10, 13)}}, {10, 13}, {{{0, 0}, {0, 3}, true}}},
      {"four files",
       {{r2(0, 0, 4, 4), r2(6, 5, 20, 19)}, {r2(0, 0, 10, 10), r2(12, 12, 19, 19)}, {r2(0, 0, 19, 19)}},
       {20, 19, 19, 19},
       {{{4, 4, 4, 4}, {6, 5, 5, 5}, true}, {{11, 10, 10, 10}, {13, 12, 12, 12}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Couples couples(c.couples);
    ZoneOfInterestList list;
    TestComputer computer;
    SReplaceResult result;
    build(list, couples, c.end, &computer, &result);
    EXPECT_EQ(zones(list), c.expected);
    // The result reads as first zone, zones removed, zones put in. A first update removes none, so
    // only the last number depends on the case.
    EXPECT_EQ(result, (SReplaceResult{0, 0, uint32_t(c.expected.size())}));
    EXPECT_FALSE(list.has_dirty());
    EXPECT_EQ(list.side_count(), c.end.size());
    // What the computer does not set keeps the values of a new word.
    for (uint32_t i = 0; i < list.count(); ++i)
      EXPECT_EQ(list.metadata(i).word, c.expected[i].differences ? 0xBu : 0x8u);
    // The computer is asked once per resulting zone; a second call for the same zone would show as
    // an extra candidate.
    ASSERT_EQ(computer.candidates.size(), c.expected.size());
  }
  // The candidates of the four files: association indexes at the runs
  // before and after each zone.
  const Couples four(cases[6].couples);
  ZoneOfInterestList list;
  TestComputer computer;
  build(list, four, cases[6].end, &computer);
  ASSERT_EQ(computer.candidates.size(), 2u);
  // There is one index per couple. Zone 0 lies where couple 0 goes from its association 0 to 1
  // while the other two couples run through. At zone 1 couple 0 is already inside association 1
  // and only couple 1 steps on.
  EXPECT_EQ(computer.candidates[0].before, (IndexVector{0, 0, 0}));
  EXPECT_EQ(computer.candidates[0].after, (IndexVector{1, 0, 0}));
  EXPECT_EQ(computer.candidates[1].before, (IndexVector{1, 0, 0}));
  EXPECT_EQ(computer.candidates[1].after, (IndexVector{1, 1, 0}));
  EXPECT_EQ(vec(computer.candidates[1].start), (Pos{11, 10, 10, 10}));

  // Side views and their gaps.
  const ZoneOfInterestList::SideView side = list.side_view(1);
  ASSERT_EQ(side.count(), 2u);
  EXPECT_EQ(side.at(1), (SZoneOfInterestSide{list.metadata(1), 10, 12}));
  const SRange1 whole{0, 19};
  // Two zones leave three gaps. On file 1 the zones are [4, 5) and [10, 12), so the outer gaps
  // take their far ends from the range passed in, 0 and 19, and the middle one lies between the
  // zones.
  EXPECT_EQ(side.gap(0, whole), (SRange1{0, 4}));
  EXPECT_EQ(side.gap(1, whole), (SRange1{5, 10}));
  EXPECT_EQ(side.gap(2, whole), (SRange1{12, 19}));

  // A chain of another file count than the bounds is refused.
  ZoneOfInterestList wrong;
  // Bounds for two files, while the chain describes four.
  const SPointDyn s2(2, 0);
  wrong.reset(s2, pt({5, 5}));
  SPointPair extent;
  SReplaceResult r;
  EXPECT_EQ(thrown([&] { wrong.update(four.chain(), s2, pt({5, 5}), extent, r, nullptr); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_TRUE(wrong.has_dirty());  // the stretch taken is dirty again
}

namespace {

// Two files, three zones: (10,10)-(12,14), (20,22)-(25,27), (40,42)-(45,47).
const std::vector<std::vector<SRange2>> kThree = {
    {r2(0, 0, 10, 10), r2(12, 14, 20, 22), r2(25, 27, 40, 42), r2(45, 47, 50, 52)}};
const Pos kThreeEnd = {50, 52};

}  // namespace

TEST(ZoneList, SpliceEditReplacesTheZonesAroundTheEdit) {
  const Couples couples(kThree);
  // The edit reads as position, removed, inserted; the result as first zone, zones removed, zones
  // inserted. The dirty pair is a half-open range in the numbering that next_dirty returns.
  struct Case {
    const char* name;
    uint32_t file;
    SSplice edit;
    // Decides which points move with the inserted text; points behind the edit lose the removed
    // length in all three modes. For {15, 1, 3} on file 0, mode 0 takes 20 to 22 and leaves 10
    // alone, mode -1 also moves 10 to 13, and mode 1 takes 20 to 19.
    int mode;
    SReplaceResult result;
    std::vector<Zone> expected;  // differences: the provisional word's
    std::pair<uint32_t, uint32_t> dirty;
  };
  // The provisional zone begins at the start of the first zone hit, or at the end of the zone
  // before if none is hit, and runs to the start of the next zone or to the end of the range.
  // Removing 20 at position 24 hits the zones at 20 and 40; none follows, so the new zone ends at
  // 50 - 20 + 1 = 31.
  const Case cases[] = {
      {"inside the equal stretch between two zones: one zone inserted",
       0, {15, 1, 3}, 0, {1, 0, 1},
       {{{10, 10}, {12, 14}, true}, {{12, 14}, {22, 22}, false}, {{22, 22}, {27, 27}, true}, {{42, 42}, {47, 47}, true}},
       {2, 5}},
      {"at position 0: the dirty range from point 0",
       0, {0, 0, 2}, 0, {0, 0, 1},
       {{{0, 0}, {12, 10}, false}, {{12, 10}, {14, 14}, true}, {{22, 22}, {27, 27}, true}, {{42, 42}, {47, 47}, true}},
       {0, 3}},
      {"inside a zone: that zone replaced, dirty from the end of the zone before",
       1, {23, 1, 0}, 0, {1, 1, 1},
       {{{10, 10}, {12, 14}, true}, {{20, 22}, {40, 41}, false}, {{40, 41}, {45, 46}, true}},
       {2, 5}},
      {"over two zones, the last one up to the group's end",
       0, {24, 20, 1}, 0, {1, 2, 1},
       {{{10, 10}, {12, 14}, true}, {{20, 22}, {31, 52}, false}},
       {2, 5}},
      {"every point follows the insertion",
       0, {15, 1, 3}, -1, {1, 0, 1},
       {{{13, 10}, {15, 14}, true}, {{15, 14}, {22, 22}, false}, {{22, 22}, {27, 27}, true}, {{42, 42}, {47, 47}, true}},
       {2, 5}},
      {"no point follows the insertion",
       0, {15, 1, 3}, 1, {1, 0, 1},
       {{{10, 10}, {12, 14}, true}, {{12, 14}, {19, 22}, false}, {{19, 22}, {24, 27}, true}, {{39, 42}, {44, 47}, true}},
       {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneOfInterestList list;
    TestComputer computer;
    build(list, couples, kThreeEnd, &computer);
    ASSERT_EQ(list.count(), 3u);
    SPointPair zone;
    // Starts with values that no case expects, so a result left unwritten fails the comparison.
    SReplaceResult result{9, 9, 9};
    SZoneOfInterestMetadata provisional;
    // Solved sets this word apart from those the computer gave, so the check below proves that it
    // reached the new zone.
    provisional.set_solved(true);
    // The bounds passed are those from before the edit; the list itself shifts the end, as in the
    // case where 50 becomes 31.
    list.splice_edit(c.file, c.edit, SPointDyn(2, 0), pt(kThreeEnd), c.mode, provisional, zone, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(zones(list), c.expected);
    // The zone handed back is in positions after the edit, the same ones the list now holds.
    EXPECT_EQ(vec(zone.first), c.expected[c.result.first].start);
    EXPECT_EQ(vec(zone.second), c.expected[c.result.first].end);
    EXPECT_EQ(list.metadata(c.result.first), provisional);
    // Taking the range also clears it, so the check that nothing is dirty afterwards proves there
    // was just one range.
    const Qel::SRange1<uint32_t> dirty = list.next_dirty();
    EXPECT_EQ(dirty.start, c.dirty.first);
    EXPECT_EQ(dirty.end, c.dirty.second);
    EXPECT_FALSE(list.has_dirty());
  }
  // Bad arguments change nothing.
  ZoneOfInterestList list;
  build(list, couples, kThreeEnd);
  SPointPair zone;
  SReplaceResult result;
  // Files are counted from 0, so 2 is one past the last file here.
  EXPECT_EQ(thrown([&] { list.splice_edit(2, {1, 0, 1}, SPointDyn(2, 0), pt(kThreeEnd), 0, {}, zone, result); }).first,
            QEL_ERR_INCONSISTENT);
  // The mode has to be -1, 0 or 1.
  EXPECT_EQ(thrown([&] { list.splice_edit(0, {1, 0, 1}, SPointDyn(2, 0), pt(kThreeEnd), 2, {}, zone, result); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(list.count(), 3u);
  EXPECT_FALSE(list.has_dirty());
}

TEST(ZoneList, UpdateRecomputesDirtyStretchesAndABreakerKeepsThemPending) {
  // The chain changes at the first and the last zone; mark_changed gives
  // two stretches apart.
  const Couples before(kThree);
  // Only the ends of the outer zones move: (12,14) to (13,15) and (45,47) to (46,48). The middle
  // zone is equal in both chains.
  const Couples after({{r2(0, 0, 10, 10), r2(13, 15, 20, 22), r2(25, 27, 40, 42), r2(46, 48, 50, 52)}});
  // Brings a list to the state where its zones follow the old chain but the two changed places are
  // marked. The first mark runs from the first zone's start to its new end, the second from the
  // last zone's old end to its new one.
  auto marked = [&](ZoneOfInterestList& list) {
    build(list, before, kThreeEnd);
    list.mark_changed(0, 1, r2(10, 10, 13, 15));
    list.mark_changed(0, 1, r2(45, 47, 46, 48));
  };
  ZoneOfInterestList fresh;
  build(fresh, after, kThreeEnd);
  const std::vector<Zone> rebuilt = zones(fresh);
  ASSERT_EQ(rebuilt.size(), 3u);

  // Stopped at the first stretch: nothing changes, the result is empty.
  ZoneOfInterestList list;
  marked(list);
  const std::vector<Zone> old_zones = zones(list);
  const std::vector<uint32_t> old_dirty = dirty_shape(list);
  // Intervals [0, 3) and [5, 7) are dirty and [3, 5) between them is clean, so the update has two
  // separate stretches to work through.
  EXPECT_EQ(old_dirty, (std::vector<uint32_t>{0, 3, 5, 7, 1}));
  SPointPair extent;
  SReplaceResult result{5, 5, 5};
  CountingBreaker stop_at_once(0);
  list.update(after.chain(), SPointDyn(2, 0), pt(kThreeEnd), extent, result, nullptr, &stop_at_once);
  EXPECT_EQ(result, (SReplaceResult{0, 0, 0}));
  EXPECT_EQ(zones(list), old_zones);
  EXPECT_EQ(dirty_shape(list), old_dirty);
  // With no stretch applied the extent has no coordinates at all, which a caller must check before
  // reading it.
  EXPECT_EQ(extent.first.count(), 0u);
  // The next update completes them.
  list.update(after.chain(), SPointDyn(2, 0), pt(kThreeEnd), extent, result, nullptr);
  EXPECT_EQ(zones(list), rebuilt);
  // One result covers both stretches, so the unchanged middle zone is counted among the three
  // removed and the three put in.
  EXPECT_EQ(result, (SReplaceResult{0, 3, 3}));
  EXPECT_FALSE(list.has_dirty());
  EXPECT_EQ(vec(extent.first), (Pos{0, 0}));
  EXPECT_EQ(vec(extent.second), (Pos{50, 52}));

  // Stopped at the second stretch: the first is applied alone, the second
  // stays dirty for the next update.
  ZoneOfInterestList half;
  marked(half);
  // The breaker is asked once before each stretch, so a budget of 1 pays for the first and stops
  // at the second.
  CountingBreaker stop_second(1);
  half.update(after.chain(), SPointDyn(2, 0), pt(kThreeEnd), extent, result, nullptr, &stop_second);
  EXPECT_EQ(result, (SReplaceResult{0, 1, 1}));
  EXPECT_EQ(zones(half)[0], rebuilt[0]);
  EXPECT_EQ(zones(half)[2], old_zones[2]);
  EXPECT_TRUE(half.has_dirty());
  half.update(after.chain(), SPointDyn(2, 0), pt(kThreeEnd), extent, result, nullptr);
  // Only the stretch left pending is redone now, so the result starts at zone 2 and leaves the
  // first two out.
  EXPECT_EQ(result, (SReplaceResult{2, 1, 1}));
  EXPECT_EQ(zones(half), rebuilt);
  EXPECT_FALSE(half.has_dirty());

  // Stretches that change the zone count: the first gains a zone, the
  // second loses its one.
  const Couples other({{r2(0, 0, 5, 5), r2(6, 7, 8, 9), r2(12, 14, 20, 22), r2(25, 27, 50, 52)}});
  ZoneOfInterestList count_change;
  build(count_change, before, kThreeEnd);
  count_change.mark_changed(0, 1, r2(5, 5, 12, 14));
  // A rectangle without size is enough to mark the place it touches.
  count_change.mark_changed(0, 1, r2(45, 47, 45, 47));
  count_change.update(other.chain(), SPointDyn(2, 0), pt(kThreeEnd), extent, result, nullptr);
  ZoneOfInterestList other_fresh;
  build(other_fresh, other, kThreeEnd);
  EXPECT_EQ(zones(count_change), zones(other_fresh));
  EXPECT_EQ(result, (SReplaceResult{0, 3, 3}));
  EXPECT_FALSE(count_change.has_dirty());
}

TEST(ZoneList, SetOriginReplaceAndTakeOver) {
  const Couples couples(kThree);
  struct Case {
    const char* name;
    bool unknown_origin;
    bool keep;
    Pos origin;
    Pos first_zone_start;
  };
  const Case cases[] = {
      {"unknown old origin: nothing moves", true, false, {0, 10}, {10, 10}},
      {"keep flag: nothing moves", false, true, {0, 10}, {10, 10}},
      {"the same point: nothing moves", false, false, {0, 0}, {10, 10}},
      {"10 further on file 1: file 1 grows by 10", false, false, {0, 10}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneOfInterestList list;
    build(list, couples, kThreeEnd);
    // The keep flag makes this call only store the unknown point, so the zones are still where
    // build put them when the tested call comes.
    if (c.unknown_origin) list.set_origin(SPointDyn(2), true);
    list.set_origin(pt(c.origin), c.keep);
    EXPECT_EQ(vec(list.at(0).start), c.first_zone_start);
    // Point 5 is the end of the third zone, 47 on file 1. It has to move by the same amount as the
    // first zone's start, so in the last case it becomes 57.
    EXPECT_EQ(list.position(5, 1), 47 + c.first_zone_start[1] - 10);
    // The new origin is stored even in the cases where no zone moves.
    EXPECT_EQ(vec(list.origin()), c.origin);
  }

  // replace splices points, metadata and dirty states; over the whole list
  // it takes the other list over.
  ZoneOfInterestList list, part;
  build(list, couples, kThreeEnd);
  const SPointDyn s(2, 0);
  part.reset(s, pt(kThreeEnd));
  SPointPair zone;
  SReplaceResult result;
  // An empty edit on a list without zones is a short way to get one provisional zone over the
  // whole range.
  part.splice_edit(0, {0, 0, 0}, s, pt(kThreeEnd), 1, {}, zone, result);  // one dirty zone (0,0)-(50,52)
  // Takes away the dirty range left by the edit, so the mark that follows is the only one in the
  // part.
  part.next_dirty();
  part.mark_changed(0, 1, r2(5, 5, 5, 5));  // dirty [1, 3)
  const std::vector<Zone> before_replace = zones(list);
  // Points are copied as they stand: the new middle zone keeps (0,0)-(50,52) although both
  // neighbours lie within it.
  list.replace(1, 2, part);
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(zones(list)[0], before_replace[0]);
  EXPECT_EQ(zones(list)[1], (Zone{{0, 0}, {50, 52}, false}));
  EXPECT_EQ(zones(list)[2], before_replace[2]);
  // The dirty range [1, 3) of the part becomes [3, 5), because the zone in front of it takes up
  // two numbers.
  EXPECT_EQ(dirty_shape(list), (std::vector<uint32_t>{0, 3, 5, 7, 0}));
  EXPECT_EQ(part.count(), 1u);  // a part of the list: copied

  ZoneOfInterestList whole;
  build(whole, couples, kThreeEnd);
  // Stored with the keep flag, so an origin other than the one of the source list is in place
  // without moving points.
  whole.set_origin(pt({0, 10}), true);
  whole.replace(0, 3, list);
  EXPECT_EQ(whole.count(), 3u);
  EXPECT_EQ(vec(whole.origin()), (Pos{0, 10}));  // the origin is not content
  EXPECT_EQ(dirty_shape(whole), (std::vector<uint32_t>{0, 3, 5, 7, 0}));
  EXPECT_EQ(list.count(), 0u);  // taken over: left empty and clean
  EXPECT_FALSE(list.has_dirty());
  // The emptied list still knows its file count.
  EXPECT_EQ(list.side_count(), 2u);

  // An edit of a list without zones replaces the whole list by the
  // provisional one; the list's origin stays.
  ZoneOfInterestList empty;
  empty.reset(s, pt(kThreeEnd));
  empty.set_origin(pt({5, 5}), true);
  empty.splice_edit(1, {3, 0, 2}, s, pt(kThreeEnd), 0, {}, zone, result);
  // The insertion of 2 on file 1 moves the end from 52 to 54.
  EXPECT_EQ(zones(empty), (std::vector<Zone>{{{0, 0}, {50, 54}, false}}));
  EXPECT_EQ(vec(empty.origin()), (Pos{5, 5}));

  ZoneOfInterestList three;
  three.reset(SPointDyn(3, 0), SPointDyn(3, 0));
  // A list of three files cannot go into one of two; the count below shows that the refusal left
  // the target as it was.
  EXPECT_EQ(thrown([&] { whole.replace(0, 1, three); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(whole.count(), 3u);
}

namespace {

// Gives the zones the words of a queue, in order (new words once it is
// used up).
class QueueComputer final : public ZoneOfInterestList::MetadataComputer {
 public:
  // The position in the queue carries over from one update to the next, so a zone computed again
  // gets a later word than before.
  void compute(const SZoneCandidate&, SZoneOfInterestMetadata* word) override {
    if (next < words.size()) *word = SZoneOfInterestMetadata(words[next++]);
  }
  std::vector<uint32_t> words;
  size_t next = 0;
};

// Both bounds are point indexes, two per zone: zone k starts at point 2k and ends at 2k + 1. The
// end is included, so {0, 3} spans zones 0 and 1.
struct Agglomerate {
  uint32_t first, end, word;
  friend bool operator==(const Agglomerate&, const Agglomerate&) = default;
};

// Switches the stream back to decimal, because std::hex would otherwise stay on for what is
// printed next.
std::ostream& operator<<(std::ostream& os, const Agglomerate& a) {
  return os << "[" << a.first << "," << a.end << "] " << std::hex << a.word << std::dec;
}

std::vector<Agglomerate> agglomerates(const ZoneOfInterestAgglomerates& a) {
  std::vector<Agglomerate> v;
  for (uint32_t k = 0; k < a.count(); ++k) v.push_back({a.first_point(k), a.end_point(k), a.metadata(k).word});
  return v;
}

// The reference for the incremental updates: on an empty object, a change that removes nothing and
// puts in all zones forces a full computation.
std::vector<Agglomerate> rebuilt(const ZoneOfInterestList& list, Agglomerator& agglomerator) {
  ZoneOfInterestAgglomerates fresh;
  fresh.update(list, agglomerator, {0, 0, list.count()});
  return agglomerates(fresh);
}

// Contains the bits of a new word as well, so it equals the whole word of a fresh zone that has
// differences.
constexpr uint32_t D = SZoneOfInterestMetadata::kDifferencesMask | SZoneOfInterestMetadata::kNewFields;
constexpr uint32_t S = SZoneOfInterestMetadata::kSolvedMask;
constexpr uint32_t R = SZoneOfInterestMetadata::kDraftMask;

}  // namespace

TEST(ZoneAgglomerates, ThresholdsSolvedStatesAndZonesWithoutDifferences) {
  // Zones Z0 (10,10)-(12,14), Z1 (20,22)-(25,27), Z2 (40,42)-(45,47).
  const Couples couples(kThree);
  struct Case {
    const char* name;
    uint64_t threshold;
    std::vector<uint32_t> words;
    bool touching;  // a provisional zone between Z0 and Z1, touching both
    std::vector<Agglomerate> expected;
  };
  // A zone joins when the distance to the last member's end is below the threshold. From (12,14)
  // to (20,22) it is 8, so 10 joins them; from (25,27) to (40,42) it is 15, so 10 does not. With
  // Z1 left out, Z0 and Z2 are 28 apart and 30 joins them. Touching zones have distance 0, which
  // is not below 0 but is below 1.
  const Case cases[] = {
      {"Z1 starts within 10 of Z0's end", 10, {D, D, D}, false, {{0, 3, D}, {4, 5, D}}},
      {"a solved zone starts a new agglomerate", 10, {D, D | S, D}, false, {{0, 1, D}, {2, 3, D | S}, {4, 5, D}}},
      {"a draft zone too", 10, {D, D | R, D | R}, false, {{0, 1, D}, {2, 3, D | R}, {4, 5, D | R}}},
      {"a zone without differences belongs to none", 10, {D, 8, D}, false, {{0, 1, D}, {4, 5, D}}},
      {"and does not close the open one", 30, {D, 8, D}, false, {{0, 5, D}}},
      {"all within 100, combined", 100, {D | (1u << 8) | 0x40, D, D | 0x80}, false,
       {{0, 5, D | (1u << 8) | 0x40 | 0x80}}},
      {"threshold 0: zones that only touch stay apart", 0, {D, D, D}, true,
       {{0, 1, D}, {2, 3, D}, {4, 5, D}, {6, 7, D}}},
      {"threshold 1: they join", 1, {D, D, D}, true, {{0, 5, D}, {6, 7, D}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneOfInterestList list;
    QueueComputer computer;
    computer.words = c.words;
    const SPointDyn start(2, 0);
    list.reset(start, pt(kThreeEnd));
    SPointPair extent;
    SReplaceResult r;
    list.update(couples.chain(), start, pt(kThreeEnd), extent, r, &computer);
    ZoneOfInterestAgglomerates a;
    LessThanAgglomerator agglomerator(c.threshold);
    // The agglomerates rely on being told about each list change in order; the result of the
    // list's update names the zones to redo.
    a.update(list, agglomerator, r);
    if (c.touching) {
      SPointPair zone;
      // An empty edit at 15 puts the zone (12,14)-(20,22) between Z0 and Z1 without moving any
      // position. Z1 and Z2 thereby become zones 2 and 3, with points 4 to 7.
      list.splice_edit(0, {15, 0, 0}, start, pt(kThreeEnd), 1, SZoneOfInterestMetadata(D), zone, r);
      EXPECT_EQ(r, (SReplaceResult{1, 0, 1}));
      a.update(list, agglomerator, r);
    }
    EXPECT_EQ(agglomerates(a), c.expected);
    EXPECT_EQ(agglomerates(a), rebuilt(list, agglomerator));
  }

  // Views, find and gaps.
  ZoneOfInterestList list;
  QueueComputer computer;
  // The threshold of 100 used below would join all three, so the split after the first zone comes
  // from the solved flag alone.
  computer.words = {D, D | S, D | S};
  const SPointDyn start(2, 0);
  list.reset(start, pt(kThreeEnd));
  SPointPair extent;
  SReplaceResult r;
  list.update(couples.chain(), start, pt(kThreeEnd), extent, r, &computer);
  ZoneOfInterestAgglomerates a;
  LessThanAgglomerator agglomerator(100);
  a.update(list, agglomerator, r);
  ASSERT_EQ(a.count(), 2u);  // Z0, then Z1 and Z2
  // The view takes the start from the first member and the end from the last, here Z1 and Z2.
  const SZoneOfInterest second = a.view(list).at(1);
  EXPECT_EQ(vec(second.start), (Pos{20, 22}));
  EXPECT_EQ(vec(second.end), (Pos{45, 47}));
  EXPECT_EQ(second.metadata.word, D | S);
  const ZoneOfInterestAgglomerates::SideView side = a.side_view(list, 1);
  EXPECT_EQ(side.count(), 2u);
  EXPECT_EQ(side.at(0), (SZoneOfInterestSide{SZoneOfInterestMetadata(D), 10, 14}));
  EXPECT_EQ(side.gap(0, {0, 52}), (SRange1{0, 10}));
  EXPECT_EQ(side.gap(1, {0, 52}), (SRange1{14, 22}));
  EXPECT_EQ(side.gap(2, {0, 52}), (SRange1{47, 52}));
  struct Find {
    uint32_t point, index;
    bool found;
  };
  for (const Find& f : {Find{0, 0, true}, Find{1, 0, true}, Find{2, 1, true}, Find{3, 1, true}, Find{5, 1, true},
                        Find{6, 2, false}}) {
    // Either end point of a zone finds its agglomerate. Point 6 is past the last of the six
    // points, and the index is then the number of agglomerates.
    const ZoneOfInterestAgglomerates::SFound got = a.find(f.point);
    EXPECT_EQ(got.index, f.index) << f.point;
    EXPECT_EQ(got.found, f.found) << f.point;
  }
  // The threshold saturates and unknown positions take no part.
  LessThanAgglomerator huge(~uint64_t(0));
  // A sum that wrapped would give 2^64 - 3 on file 0, below the start at 2^64 - 2, and the answer
  // would turn false.
  EXPECT_TRUE(huge.check(pt({~uint64_t(0) - 1, 5}), pt({~uint64_t(0) - 1, 9})));
  LessThanAgglomerator zero(0);
  // File 0 is unknown in the end point, so file 1 decides alone: 5 is not below 5 + 0, while the 4
  // in the next check is.
  EXPECT_FALSE(zero.check(pt({SPointDyn::kUnknown, 5}), pt({3, 5})));
  EXPECT_TRUE(zero.check(pt({SPointDyn::kUnknown, 5}), pt({3, 4})));
}

TEST(ZoneAgglomerates, RandomChangesAgreeWithARebuild) {
  // The fixed seed makes the rounds repeatable; only how many of them fit in the time differs
  // between runs.
  std::mt19937 rng(49);
  // Returns a value below n, and 0 for n = 0, which avoids a division by zero.
  auto pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  auto random_word = [&] {
    // Random high bits are set first and survive make_new, so the comparison also covers which
    // high byte an agglomerate ends up with.
    SZoneOfInterestMetadata w(pick(256) << 24);
    w.make_new();
    w.set_differences(pick(4) != 0);
    w.set_solved(pick(7) == 0);
    w.set_draft(pick(9) == 0);
    w.set_mergeable(pick(4));
    w.set_preferred_side(pick(3));
    w.set_unsecure(pick(5) == 0);
    return w.word;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  uint32_t rounds = 0;
  // Runs for the full time and for at least 30 rounds, so a slow machine still covers a minimum.
  while (std::chrono::steady_clock::now() < deadline || rounds < 30) {
    ++rounds;
    // A random two-file chain: equal runs with zones between them.
    std::vector<SRange2> associations;
    uint64_t p0 = 0, p1 = 0;
    const uint32_t zones_wanted = 3 + pick(25);
    for (uint32_t i = 0; i <= zones_wanted; ++i) {
      // Only the first run may be empty, which allows a zone at the very start. An empty run later
      // would let two zones touch and merge, and the count checked below would be too small.
      const uint64_t run = i == 0 ? pick(3) : 1 + pick(6);
      associations.push_back(r2(p0, p1, p0 + run, p1 + run));
      p0 += run;
      p1 += run;
      if (i == zones_wanted) break;
      // If the zone is empty on file 0 it gets at least 1 on file 1, since a zone empty on both
      // files would be no zone.
      const uint64_t z0 = pick(4), z1 = z0 == 0 ? 1 + pick(3) : pick(4);
      p0 += z0;
      p1 += z1;
    }
    const Couples couples({associations});
    const Pos end = {p0, p1};
    const SPointDyn start(2, 0);
    ZoneOfInterestList list;
    QueueComputer computer;
    // More words than the first update needs, as the chain has at most 27 zones; the recomputed
    // zones of later steps draw on the rest.
    for (int i = 0; i < 400; ++i) computer.words.push_back(random_word());
    list.reset(start, pt(end));
    SPointPair extent;
    SReplaceResult r;
    list.update(couples.chain(), start, pt(end), extent, r, &computer);
    ASSERT_EQ(list.count(), zones_wanted);
    LessThanAgglomerator agglomerator(std::vector<uint64_t>{0, 1, 3, 8}[pick(4)]);
    ZoneOfInterestAgglomerates a;
    a.update(list, agglomerator, r);
    ASSERT_EQ(agglomerates(a), rebuilt(list, agglomerator));
    // Empty edits keep the chain valid, so updates may follow them; once a
    // real edit moved the positions, only edits follow.
    bool chain_valid = true;
    // The current lengths, which part from end once an edit changes a file.
    Pos length = end;
    for (int step = 0; step < 25; ++step) {
      // An update on a clean list, or any choice other than an edit once the chain no longer fits,
      // falls through to the edit branch.
      const uint32_t op = pick(3);
      if (op == 0 && chain_valid && list.has_dirty()) {
        list.update(couples.chain(), start, pt(end), extent, r, &computer);
      } else if (op == 1 && chain_valid) {
        const uint32_t file = pick(2);
        const uint64_t x = pick(uint32_t(length[file]) + 1);
        list.mark_changed(0, 1, r2(file ? 0 : x, file ? x : 0, file ? 0 : x, file ? x : 0));
        // Marking changes no zone and writes no result, so r still describes the step before and
        // must not be applied to the agglomerates a second time.
        continue;
      } else {
        const uint32_t file = pick(2);
        // The position may equal the length, which is an edit at the very end of the file.
        SSplice edit{pick(uint32_t(length[file]) + 1), 0, 0};
        if (pick(2)) {
          // Capped at what is left behind the position, so the edit cannot reach past the end of
          // the file.
          edit.removed = std::min<uint64_t>(pick(6), length[file] - edit.position);
          edit.inserted = pick(6);
          // Once false it stays false: a later empty edit does not bring the positions back in
          // line with the chain.
          chain_valid = chain_valid && edit.removed == 0 && edit.inserted == 0;
        }
        SPointPair zone;
        list.splice_edit(file, edit, start, pt(length), int(pick(3)) - 1, SZoneOfInterestMetadata(random_word()), zone,
                         r);
        // Done after the edit, which needs the old length. The difference may wrap below zero, but
        // unsigned addition wraps back: 10 + (2 - 5) gives 7.
        length[file] += edit.inserted - edit.removed;
      }
      a.update(list, agglomerator, r);
      ASSERT_EQ(agglomerates(a), rebuilt(list, agglomerator)) << "round " << rounds << " step " << step;
    }
  }
}
