// Completed side views over real zone lists and their agglomerates.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "diff/dyn/dyn_merge_controller.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace seqtest;
using Qel::SPointDyn;
using View = Qel::Differentiation::DynamicText::MergeController::CompletedSideView;
using Entry = View::Entry;

SPointDyn pt(uint64_t a, uint64_t b) {
  SPointDyn p(2);
  p.set(0, a);
  p.set(1, b);
  return p;
}

// Every zone has differences (agglomerates group only those).
class DifferencesComputer final : public ZoneOfInterestList::MetadataComputer {
 public:
  void compute(const SZoneCandidate&, SZoneOfInterestMetadata* word) override { word->set_differences(true); }
};

// Zones and agglomerates of two files of lengths 100 and `length1` from one
// couple's associations.
struct Fixture {
  // The associations are the matching ranges, in the order first file's start, second file's
  // start, then both ends. What they leave uncovered becomes the zones: matches (0, 0)-(10, 10)
  // and (20, 23)-(100, 103) leave [10, 20) on the first file against [10, 23) on the second. The
  // last match has to end at 100 and `length1`, or a further zone would follow it.
  explicit Fixture(const std::vector<SRange2>& associations, uint64_t threshold = 0, uint64_t length1 = 103) {
    for (const SRange2& a : associations) couple.push(a);
    const IAssociationListConst* lists[] = {&couple};
    const SPointDyn start = pt(0, 0), end = pt(100, length1);
    list.reset(start, end);
    SPointPair extent;
    SReplaceResult r;
    DifferencesComputer computer;
    list.update(SComparisonChain{1, lists}, start, end, extent, r, &computer);
    LessThanAgglomerator agglomerator(threshold);
    // Takes the `r` that was handed to the list's update, so it has to come after that call and
    // before another one reuses `r`.
    agglomerates.update(list, agglomerator, r);
  }
  // Index 0 selects the first file, so the tests expect its offsets only. `completed` adds the
  // stretches before, between and after the zones; `agglomerated` makes the entries agglomerates
  // instead of single zones.
  View view(bool completed, bool agglomerated) const {
    const uint64_t starts[] = {0, 0}, ends[] = {100, 103};
    View v;
    v.set_up(0, starts, ends, list, agglomerates, completed, agglomerated);
    return v;
  }
  TAssociationListT<uint64_t> couple;
  ZoneOfInterestList list;
  ZoneOfInterestAgglomerates agglomerates;
};

std::vector<std::pair<uint64_t, uint64_t>> ranges(const View& v) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint32_t i = 0; i < v.count(); ++i) out.emplace_back(v.at(i).start, v.at(i).end);
  return out;
}

// A completed view of n entries gives n + 1 limits, since neighbours share one; a bare view gives
// two per entry, its start and its end.
std::vector<uint64_t> limits(const View& v) {
  const View::Limits l(v);
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < l.count(); ++i) out.push_back(l.at(i));
  return out;
}

using P = std::pair<uint64_t, uint64_t>;

TEST(DynCompletedSideView, NoZoneOneZoneAndAdjacentZones) {
  // One match covers both texts, so no zone is left; the completed view still has one entry, the
  // whole text, while the bare view has none.
  const Fixture none({r2(0, 0, 100, 100)}, 0, 100);
  ASSERT_EQ(none.list.count(), 0u);
  const View empty = none.view(true, false);
  ASSERT_EQ(empty.count(), 1u);
  EXPECT_EQ(empty.at(0).metadata.word, 8u);
  EXPECT_EQ(ranges(empty), (std::vector<P>{{0, 100}}));
  EXPECT_EQ(limits(empty), (std::vector<uint64_t>{0, 100}));
  EXPECT_EQ(none.view(false, false).count(), 0u);
  EXPECT_EQ(none.view(false, false).limits_count(), 0u);

  const Fixture one({r2(0, 0, 10, 10), r2(20, 23, 100, 103)});
  ASSERT_EQ(one.list.count(), 1u);
  const View v = one.view(true, false);
  EXPECT_EQ(ranges(v), (std::vector<P>{{0, 10}, {10, 20}, {20, 100}}));
  EXPECT_EQ(v.at(0).metadata.word, 8u);
  // Stretches and zones alternate, beginning with a stretch, so zone k is entry 2k + 1 and carries
  // the list's own metadata.
  EXPECT_EQ(v.at(1).metadata, one.list.metadata(0));
  EXPECT_EQ(v.at(2).metadata.word, 8u);
  EXPECT_EQ(limits(v), (std::vector<uint64_t>{0, 10, 20, 100}));
  const View bare = one.view(false, false);
  EXPECT_EQ(ranges(bare), (std::vector<P>{{10, 20}}));
  EXPECT_EQ(limits(bare), (std::vector<uint64_t>{10, 20}));

  // Zones one apart: a one-position stretch between them.
  const Fixture close({r2(0, 0, 5, 5), r2(8, 8, 9, 9), r2(12, 15, 100, 103)});
  ASSERT_EQ(close.list.count(), 2u);
  EXPECT_EQ(ranges(close.view(true, false)), (std::vector<P>{{0, 5}, {5, 8}, {8, 9}, {9, 12}, {12, 100}}));
}

// Two zones that meet (a stretch recomputed on its own, its zone put in
// beside the zone before it): the stretch between them is empty, at their
// common point, and still counts as an entry and two limits.
TEST(DynCompletedSideView, TwoAdjacentZonesHaveAnEmptyStretchBetweenThem) {
  Fixture f({r2(0, 0, 5, 5), r2(8, 8, 10, 10), r2(12, 12, 100, 100)}, 0, 100);
  Fixture recomputed({r2(0, 0, 8, 8), r2(12, 12, 100, 100)}, 0, 100);
  ASSERT_EQ(f.list.count(), 2u);
  // Zone 1, [10, 12), gives way to the single zone [8, 12) of the other list, which begins exactly
  // where zone 0, [5, 8), ends.
  f.list.replace(1, 2, recomputed.list);
  ASSERT_EQ(f.list.count(), 2u);
  const uint64_t starts[] = {0, 0}, ends[] = {100, 100};
  View v;
  v.set_up(0, starts, ends, f.list, f.agglomerates, true, false);
  ASSERT_EQ(v.count(), 5u);
  EXPECT_EQ(ranges(v), (std::vector<P>{{0, 5}, {5, 8}, {8, 8}, {8, 12}, {12, 100}}));
  EXPECT_EQ(v.at(2).metadata.word, 8u);
  EXPECT_EQ(v.at(1).metadata, f.list.metadata(0));
  EXPECT_EQ(v.at(3).metadata, f.list.metadata(1));
  // 8 appears twice, as the start and the end of the empty stretch, which keeps the count at five
  // entries plus one.
  EXPECT_EQ(limits(v), (std::vector<uint64_t>{0, 5, 8, 8, 12, 100}));
  v.set_up(0, starts, ends, f.list, f.agglomerates, false, false);
  EXPECT_EQ(limits(v), (std::vector<uint64_t>{5, 8, 8, 12}));
}

TEST(DynCompletedSideView, AgglomeratedLimitsGoThroughTheAgglomerates) {
  // Three zones; the last two lie within the threshold of each other.
  const Fixture f({r2(0, 0, 10, 10), r2(20, 20, 50, 50), r2(55, 55, 60, 60), r2(70, 73, 100, 103)}, 12);
  // The zones are [10, 20), [50, 55) and [60, 70). The gap of 5 is under the threshold of 12 and
  // the gap of 30 is not, which gives the agglomerates [10, 20) and [50, 70).
  ASSERT_EQ(f.list.count(), 3u);
  ASSERT_EQ(f.agglomerates.count(), 2u);
  const View v = f.view(true, true);
  EXPECT_EQ(ranges(v), (std::vector<P>{{0, 10}, {10, 20}, {20, 50}, {50, 70}, {70, 100}}));
  EXPECT_EQ(limits(v), (std::vector<uint64_t>{0, 10, 20, 50, 70, 100}));
  EXPECT_EQ(limits(f.view(false, true)), (std::vector<uint64_t>{10, 20, 50, 70}));
  // Without agglomerates the inner limits 55 and 60 come back.
  EXPECT_EQ(limits(f.view(false, false)), (std::vector<uint64_t>{10, 20, 50, 55, 60, 70}));
}

}  // namespace
