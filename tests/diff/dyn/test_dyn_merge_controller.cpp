// The merge controller over a diff controller: three files of one length
// compared positionally, whose zones and classes are judged against cmp -l
// of the three pairs; events and updates; the imposition on the dependent
// couple; the difference statistics of a merge (two files against cmp -l
// and GNU diff).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_statistics.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/text/qel_text_editor.h"
#include "tests/diff/dyn/dyn_merge_fixture.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Metadata = Seq::SZoneOfInterestMetadata;

namespace {

using dyntest::bytes_text;
using dyntest::Evolutions;
using dyntest::Merged;
using dyntest::three_way;

using dyntest::differing;
using dyntest::SModelZone;

}  // namespace

// Edits placed on the left only, the right only, both alike, both unlike,
// side by side, at 0 and at the end: the zones are the maximal runs of the
// offsets where left/base or base/right differ, each classed from cmp -l of
// the three pairs; another run and update changes nothing.
TEST(DynMerge, ThreeFilesZonesAndClassesFollowCmp) {
  const std::vector<std::string> files = dyntest::three_way_edits();
  const std::string &left = files[0], &base = files[1], &right = files[2];
  Merged m({left, base, right}, three_way());
  ASSERT_GT(m.settle(), 0);

  seqtest::TempDir dir("dyn_merge");
  const std::vector<SModelZone> model = dyntest::cmp_zone_model(dir, left, base, right);
  const auto* record = m.whole();
  ASSERT_NE(record, nullptr);
  std::vector<SModelZone> zones;
  for (uint32_t z = 0; z < record->zones.count(); ++z) {
    const Seq::SZoneOfInterest zone = record->zones.at(z);
    for (uint32_t s = 1; s < 3; ++s) {
      EXPECT_EQ(zone.start[s], zone.start[0]);
      EXPECT_EQ(zone.end[s], zone.end[0]);
    }
    EXPECT_TRUE(zone.metadata.differences());
    const uint32_t mergeable = zone.metadata.mergeable();
    zones.push_back({zone.start[0], zone.end[0], mergeable,
                     mergeable == Metadata::kMergeableFromPreferredSide ? zone.metadata.preferred_side() : 0});
  }
  EXPECT_EQ(zones, model);

  // The dependent couple (left, right) holds the merge's zones: matched
  // where left equals right (the "both alike" zone), differences elsewhere.
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  EXPECT_GE(m.controller.couples()[size_t(direct)].master, 0);
  std::vector<Seq::SChange> imposed;
  for (const auto& e : record->association->dependent_excerpts)
    if (e.master == uint32_t(m.controller.couples()[size_t(direct)].master)) imposed = seqtest::read_all(*e.changes);
  ASSERT_EQ(imposed.size(), model.size());
  for (size_t i = 0; i < imposed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(imposed[i].start[0], model[i].start);
    EXPECT_EQ(imposed[i].end[0], model[i].end);
    const bool alike = left.compare(model[i].start, model[i].end - model[i].start, right, model[i].start,
                                    model[i].end - model[i].start) == 0;
    EXPECT_EQ(imposed[i].ignored(), alike);
    EXPECT_FALSE(imposed[i].needs_details());
  }

  // The merge's statistics follow the same model: every zone on the three
  // sides under its class, the rest without difference.
  FileDiffStatistics statistics;
  statistics.attach(&m.merge);
  statistics.compute();
  SMergeStatistics amounts, counts;
  uint64_t covered = 0;
  int64_t gaps = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    const uint32_t kind = model[i].mergeable == Metadata::kNotMergeable ? SMergeStatistics::kConflicting
                                                                        : SMergeStatistics::kMergeable;
    amounts.add(kind, 3 * int64_t(model[i].end - model[i].start));
    counts.add(kind, 1);
    covered += model[i].end - model[i].start;
    const uint64_t before = i == 0 ? 0 : model[i - 1].end;
    if (model[i].start > before) ++gaps;
  }
  if (model.back().end < base.size()) ++gaps;
  amounts.add(SMergeStatistics::kWithoutDifference, 3 * int64_t(base.size() - covered));
  counts.add(SMergeStatistics::kWithoutDifference, gaps);
  EXPECT_EQ(statistics.merge_amounts(), amounts);
  EXPECT_EQ(statistics.merge_counts(), counts);
  EXPECT_EQ(statistics.merge_counts().equality_state(), 0);

  // A completed view of a side over the merge record: the stretches
  // between the zones and the zones.
  const uint64_t starts[3] = {0, 0, 0}, ends[3] = {base.size(), base.size(), base.size()};
  MergeController::CompletedSideView view;
  view.set_up(2, starts, ends, *record, true, false);
  ASSERT_EQ(view.count(), 2 * record->zones.count() + 1);
  EXPECT_EQ(view.at(1).start, model[0].start);
  EXPECT_EQ(view.at(2).start, model[0].end);
  EXPECT_EQ(view.at(2).metadata.word, MergeController::CompletedSideView::kStretchFlags);
  EXPECT_EQ(view.at(view.count() - 1).end, base.size());

  // Settled: one more run and update give no evolution, start nothing.
  m.evolutions.seen.clear();
  bool pending = false;
  m.controller.run(false, pending, nullptr);
  EXPECT_TRUE(m.controller.running_providers().empty());
  m.merge.update(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(m.evolutions.seen.empty());

  // An edit of the base where both sides agree makes that zone mergeable
  // from either... the right: left = right there, the base differs.
  m.edit(1, 2000, "QQ");
  ASSERT_GT(m.settle(), 0);
  bool found = false;
  for (uint32_t z = 0; z < record->zones.count(); ++z) {
    const Seq::SZoneOfInterest zone = record->zones.at(z);
    if (zone.start[0] != 2000) continue;
    found = true;
    EXPECT_EQ(zone.end[0], 2002u);
    EXPECT_EQ(zone.metadata.mergeable(), Metadata::kMergeableFromPreferredSide);
  }
  EXPECT_TRUE(found);
  ASSERT_FALSE(m.evolutions.seen.empty());
  EXPECT_EQ(m.evolutions.seen.back().flags & MergeController::SMergeEvolution::kLastOfBatch, 1u);
}

// A user association placed after the couples (over [500, 1000) of the
// three files) classes its zones as cmp -l does: its couple (left, right),
// which follows the merge, still compares the association on its own, so
// the edits on both sides at 600 and 900 stay conflicts, and so does one
// made on both sides later.
TEST(DynMerge, ANestedAssociationClassesItsZonesAsCmp) {
  const std::vector<std::string> files = dyntest::three_way_edits();
  Merged m(files, three_way());
  const uint64_t key = m.associate(3, 500, 1000);
  ASSERT_GT(m.settle(), 0);
  const auto* user = static_cast<const DiffController::SAnnotatedTextAssociation*>(m.controller.find_object(key, -1));
  ASSERT_NE(user, nullptr);
  seqtest::TempDir dir("dyn_merge_nested");
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "after the edits at 800" : "first merge");
    if (edited) {
      m.edit(0, 800, "p");
      m.edit(2, 800, "q");
      ASSERT_GT(m.settle(), 0);
    }
    std::vector<SModelZone> inside;
    for (const SModelZone& z : dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]))
      if (z.end > 500 && z.start < 1000) {
        ASSERT_TRUE(z.start >= 500 && z.end <= 1000) << z;
        inside.push_back(z);
      }
    ASSERT_EQ(inside.size(), edited ? 3u : 2u);
    const auto* record = m.merge.merge_record(user);
    ASSERT_NE(record, nullptr);
    std::vector<SModelZone> zones;
    for (uint32_t z = 0; z < record->zones.count(); ++z) {
      const Seq::SZoneOfInterest zone = record->zones.at(z);
      EXPECT_EQ(zone.start[2], zone.start[0]);
      EXPECT_EQ(zone.end[2], zone.end[0]);
      const uint32_t mergeable = zone.metadata.mergeable();
      zones.push_back({zone.start[0], zone.end[0], mergeable,
                       mergeable == Metadata::kMergeableFromPreferredSide ? zone.metadata.preferred_side() : 0});
    }
    EXPECT_EQ(zones, inside);
    // Its changes on (left, right) are the bytes that differ.
    std::vector<Seq::SChange> own;
    for (const auto& e : user->built_in_excerpts)
      if (e.couple == uint32_t(direct)) own = seqtest::read_all(*e.changes);
    std::set<uint64_t> covered;
    for (const Seq::SChange& c : own)
      if (!c.ignored())
        for (uint64_t p = c.start[0]; p < c.end[0]; ++p) covered.insert(p);
    std::set<uint64_t> differ;
    for (const uint64_t p : differing(dir, m.bytes[0], m.bytes[2]))
      if (p >= 500 && p < 1000) differ.insert(p);
    EXPECT_EQ(covered, differ);
  }
}

// A stretch of the left and the right ([500, 1000) of both, edited on both
// sides at 600 and 900) marked as an ignored association: its one zone has
// every couple equal, (left, base) without a side on the base, (base,
// right) and (left, right) by the association's ignored differences. So
// the zone has no difference (metadata bit 0 clear) and is imposed on the
// couple (left, right) as a matched change, which becomes its difference
// there.
TEST(DynMerge, AZoneWhereEveryCoupleIsEqualIsImposedMatched) {
  Merged m(dyntest::three_way_edits(), three_way());
  STextAssociation given;
  given.flags = STextAssociation::kIgnored;
  const uint64_t key = m.controller.register_association(given);
  for (const uint32_t f : {0u, 2u}) {
    STextAssociationSide side;
    side.key = key;
    side.begin.set_absolute_position(500);
    side.end.set_absolute_position(1000);
    ASSERT_EQ(m.controller.set_association_side(f, side), key);
  }
  ASSERT_GT(m.settle(), 0);
  const auto* user = static_cast<const DiffController::SAnnotatedTextAssociation*>(m.controller.find_object(key, -1));
  ASSERT_NE(user, nullptr);
  const auto* record = m.merge.merge_record(user);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->zones.count(), 1u);
  const Seq::SZoneOfInterest zone = record->zones.at(0);
  EXPECT_EQ(zone.start[0], 500u);
  EXPECT_EQ(zone.end[0], 1000u);
  EXPECT_EQ(zone.start[1], zone.end[1]);
  EXPECT_EQ(zone.start[2], 500u);
  EXPECT_EQ(zone.end[2], 1000u);
  EXPECT_FALSE(zone.metadata.differences());
  EXPECT_FALSE(zone.metadata.replacement());
  EXPECT_EQ(zone.metadata.mergeable(), Metadata::kMergeableFromPreferredSide);

  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  std::vector<Seq::SChange> imposed, own;
  for (const auto& e : user->dependent_excerpts)
    if (e.master == uint32_t(m.controller.couples()[size_t(direct)].master)) imposed = seqtest::read_all(*e.changes);
  for (const auto& e : user->built_in_excerpts)
    if (e.couple == uint32_t(direct)) own = seqtest::read_all(*e.changes);
  for (const std::vector<Seq::SChange>* list : {&imposed, &own}) {
    ASSERT_EQ(list->size(), 1u);
    const Seq::SChange& c = list->front();
    EXPECT_EQ(c.start, (Seq::SPoint{{500, 500}}));
    EXPECT_EQ(c.end, (Seq::SPoint{{1000, 1000}}));
    EXPECT_TRUE(c.ignored());
    EXPECT_FALSE(c.needs_details());
  }
}

// --- statistics -----------------------------------------------------------------------

TEST(DynStatistics, RecordsCountTheirKindsAndRefuseOthers) {
  SDiffStatistics d;
  for (const uint32_t kind : {0u, 1u, 2u, 3u, 8u}) d.add(kind, int64_t(kind) + 1);
  EXPECT_EQ((std::vector<int64_t>{d.insertions, d.deletions, d.changes, d.unchanged, d.not_yet_compared}),
            (std::vector<int64_t>{1, 2, 3, 4, 9}));
  EXPECT_EQ(seqtest::thrown([&] { d.add(4, 1); }), (std::pair<int32_t, std::string>{QEL_ERR_INCONSISTENT, ""}));
  EXPECT_EQ((d + d - d), d);
  SMergeStatistics m;
  for (const uint32_t kind : {0u, 1u, 2u, 4u}) m.add(kind, int64_t(kind) + 1);
  EXPECT_EQ((std::vector<int64_t>{m.without_difference, m.mergeable, m.conflicting, m.undecided}),
            (std::vector<int64_t>{1, 2, 3, 5}));
  EXPECT_EQ(seqtest::thrown([&] { m.add(3, 1); }), (std::pair<int32_t, std::string>{QEL_ERR_INCONSISTENT, ""}));
  EXPECT_EQ((m + m - m), m);

  // Equality states: the unchanged counter never matters.
  struct SCase {
    int64_t counters[5];
    int32_t state;
  };
  const SCase diff_cases[] = {{{0, 0, 0, 0, 0}, 1}, {{0, 0, 0, 7, 0}, 1}, {{0, 0, 0, 7, 3}, 2},
                              {{1, 0, 0, 0, 3}, 0}, {{0, 1, 0, 0, 0}, 0}, {{0, 0, 1, 0, 0}, 0}};
  for (const SCase& c : diff_cases) {
    SDiffStatistics s;
    s.insertions = c.counters[0];
    s.deletions = c.counters[1];
    s.changes = c.counters[2];
    s.unchanged = c.counters[3];
    s.not_yet_compared = c.counters[4];
    EXPECT_EQ(s.equality_state(), c.state);
  }
  const SCase merge_cases[] = {{{0, 0, 0, 0}, 1}, {{0, 0, 9, 0}, 1}, {{0, 0, 9, 2}, 2}, {{1, 0, 0, 2}, 0},
                               {{0, 1, 0, 0}, 0}};
  for (const SCase& c : merge_cases) {
    SMergeStatistics s;
    s.conflicting = c.counters[0];
    s.mergeable = c.counters[1];
    s.without_difference = c.counters[2];
    s.undecided = c.counters[3];
    EXPECT_EQ(s.equality_state(), c.state);
  }
}

TEST(DynStatistics, OperationKindsOfAChangeListSideAndOfZones) {
  Seq::TChangeList list;
  const Seq::SChange changes[] = {
      seqtest::ch(2, 2, 4, 4, Seq::SChange::kIgnoredMask),       // matched: unchanged
      seqtest::ch(6, 6, 8, 8, Seq::SChange::kNeedsDetailsMask),  // not yet compared
      seqtest::ch(10, 10, 12, 13),                               // changed
      seqtest::ch(14, 15, 14, 17),                               // only on side 1
      seqtest::ch(16, 19, 18, 19),                               // only on side 0
  };
  for (const Seq::SChange& c : changes) list.append(c);
  const SPositionRange ranges[2] = {{0, 20}, {0, 21}};
  // Per master side (-1, 0, 1), the kinds of the changes, then side 0's
  // stretches.
  const std::vector<uint32_t> expected[3] = {{3, 8, 2, 0, 0}, {3, 8, 2, 0, 1}, {3, 8, 2, 1, 0}};
  for (int32_t master = -1; master <= 1; ++master) {
    SCOPED_TRACE(master);
    const OperationsStatisticsForChangeListSide ops(0, master, ranges, list, 0, list.count());
    ASSERT_EQ(ops.count(), 11u);
    std::vector<uint32_t> kinds;
    for (uint32_t i = 1; i < ops.count(); i += 2) kinds.push_back(ops.item(i).kind);
    EXPECT_EQ(kinds, expected[master + 1]);
  }
  const OperationsStatisticsForChangeListSide side1(1, -1, ranges, list, 0, list.count());
  EXPECT_EQ(side1.item(0), (SOperationForStatistics{3, 0, 2}));
  EXPECT_EQ(side1.item(7), (SOperationForStatistics{0, 15, 17}));
  EXPECT_EQ(side1.item(8), (SOperationForStatistics{3, 17, 19}));
  EXPECT_EQ(side1.item(10), (SOperationForStatistics{3, 19, 21}));

  struct SWord {
    uint32_t word;
    uint32_t kind;
  };
  const SWord words[] = {
      {Metadata::kDifferencesMask | (2u << Metadata::kMergeableShift), 4},
      {2u << Metadata::kMergeableShift, 4},
      {Metadata::kDifferencesMask | (1u << Metadata::kMergeableShift), 1},
      {Metadata::kDifferencesMask | (1u << Metadata::kMergeableShift) | Metadata::kDraftMask, 2},
      {Metadata::kDifferencesMask, 2},
      {1u << Metadata::kMergeableShift, 0},
      {0, 0},
  };
  for (const SWord& w : words) EXPECT_EQ(OperationsStatisticsForZoiListSide::kind_of(Metadata(w.word)), w.kind) << w.word;
}

namespace {

class FakeClock final : public FileDiffStatistics::Clock {
 public:
  int64_t now_ms() const override { return now; }
  int64_t now = 0;
};

FourWayMergeSchema::Description two_way(uint32_t reference_role) {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.last_file = 1;
  d.reference_role = reference_role;
  return d;
}

// The byte counts GNU diff gives over one-byte-a-line dumps: lines only in
// the second file, lines only in the first.
std::pair<int64_t, int64_t> gnu_diff_bytes(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  seqtest::write_file(dir.file("a"), a);
  seqtest::write_file(dir.file("b"), b);
  const std::string dumps = "od -An -v -tx1 -w1 '" + dir.file("a") + "' > '" + dir.file("a.od") + "' && od -An -v -tx1 -w1 '" +
                            dir.file("b") + "' > '" + dir.file("b.od") + "'; ";
  const std::string diff = "diff '" + dir.file("a.od") + "' '" + dir.file("b.od") + "'";
  const std::string out = seqtest::run(dumps + diff + " | grep -c '^>'; " + diff + " | grep -c '^<'");
  std::istringstream in(out.substr(0, out.find('\x01')));
  int64_t inserted = 0, deleted = 0;
  in >> inserted >> deleted;
  return {inserted, deleted};
}

}  // namespace

// Two files, positional with minimal match 1: changed bytes and their runs
// are cmp -l's lines and runs; everything else is unchanged.
TEST(DynStatistics, TwoFilesPositionalCountCmpsBytesAndRuns) {
  std::string first(3000, 'a');
  for (size_t i = 0; i < first.size(); ++i) first[i] = char('a' + (i * 5) % 11);
  std::string second = first;
  for (const uint64_t at : {0u, 1u, 2u, 500u, 501u, 1400u, 2999u}) second[at] = 'Z';
  Merged m({first, second}, two_way(FourWayMergeSchema::kNoRole));
  FakeClock clock;
  FileDiffStatistics statistics(&clock);
  statistics.attach(&m.merge);
  ASSERT_GT(m.settle(), 0);
  clock.now = 5000;
  bool changed = false;
  statistics.refresh(changed);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(statistics.is_complete());
  seqtest::TempDir dir("dyn_statistics");
  seqtest::write_file(dir.file("a"), first);
  seqtest::write_file(dir.file("b"), second);
  const std::vector<std::string> lines = dyntest::cmp_l(dir.file("a"), dir.file("b"));
  int64_t runs = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i == 0 || std::stoull(lines[i]) != std::stoull(lines[i - 1]) + 1) ++runs;
  const SDiffStatistics& amounts = statistics.couple_amounts(0);
  EXPECT_EQ(amounts.changes, int64_t(lines.size()) * 2) << "both sides' bytes";
  EXPECT_EQ(amounts.unchanged, int64_t(first.size() + second.size()) - amounts.changes);
  EXPECT_EQ(amounts.insertions + amounts.deletions + amounts.not_yet_compared, 0);
  EXPECT_EQ(statistics.couple_counts(0).changes, runs);
  // The stretches between the runs (the first run starts at 0, the last
  // ends at the end: no stretch before or after).
  EXPECT_EQ(statistics.couple_counts(0).unchanged, runs - 1);
  EXPECT_EQ(amounts.equality_state(), 0);
  EXPECT_EQ(statistics.total_not_yet_compared_amount(), 0);
  // The merge's zones: one conflicting zone per run (two files, no base).
  EXPECT_EQ(statistics.merge_counts().conflicting + statistics.merge_counts().mergeable, runs);
}

// Pure insertions and deletions compared by DRHDiff: with the first file as
// the reference its bytes missing from the second are deletions and the new
// ones insertions, as GNU diff gives them over byte dumps; without a
// reference every one is an insertion.
TEST(DynStatistics, InsertionsAndDeletionsFollowTheReferenceSide) {
  const std::string first = seqtest::run("printf 'the first stretch of text, long enough to match;"
                                         " then a part that goes away: REMOVED-REMOVED-REMOVED;"
                                         " and a last stretch that both files keep whole.'");
  const std::string original = first.substr(0, first.find('\x01'));
  std::string second = original;
  second.erase(second.find("REMOVED"), 23);
  second.insert(second.find("text,") + 5, " INSERTED-HERE");
  seqtest::TempDir dir("dyn_statistics_drh");
  const std::pair<int64_t, int64_t> gnu = gnu_diff_bytes(dir, original, second);
  ASSERT_GT(gnu.first, 0);
  ASSERT_GT(gnu.second, 0);
  for (const uint32_t role : {0u, FourWayMergeSchema::kNoRole}) {
    SCOPED_TRACE(role);
    Merged m({original, second}, two_way(role), {true, 16384, 4});
    FileDiffStatistics statistics;
    statistics.attach(&m.merge);
    ASSERT_GT(m.settle(), 0);
    statistics.compute();
    const SDiffStatistics& amounts = statistics.couple_amounts(0);
    EXPECT_EQ(amounts.changes, 0);
    if (role == 0) {
      EXPECT_EQ(amounts.insertions, gnu.first);
      EXPECT_EQ(amounts.deletions, gnu.second);
    } else {
      EXPECT_EQ(amounts.insertions, gnu.first + gnu.second);
      EXPECT_EQ(amounts.deletions, 0);
    }
    EXPECT_EQ(statistics.couple_counts(0).insertions + statistics.couple_counts(0).deletions, 2);
  }
}

// Events mark the statistics out of date and restart the watch: a refresh
// recomputes only once the delay has passed since the last event.
TEST(DynStatistics, RefreshWaitsForTheDelayAfterTheLastEvent) {
  std::string text(200, 'q');
  Merged m({text, text}, two_way(0));
  ASSERT_GT(m.settle(), 0);
  FakeClock clock;
  FileDiffStatistics statistics(&clock);
  EXPECT_EQ(statistics.refresh_delay(), 1000);
  bool changed = true;
  statistics.refresh(changed);
  EXPECT_FALSE(changed) << "nothing attached";
  statistics.attach(&m.merge);
  EXPECT_FALSE(statistics.is_complete());
  clock.now = 100;
  statistics.mark_dirty();
  clock.now = 600;
  statistics.mark_dirty();
  clock.now = 1200;
  statistics.refresh(changed);
  EXPECT_FALSE(changed) << "600 ms after the last event";
  EXPECT_FALSE(statistics.is_up_to_date());
  clock.now = 1600;
  statistics.refresh(changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(statistics.is_complete());
  EXPECT_EQ(statistics.couple_amounts(0).equality_state(), 1);
  EXPECT_EQ(statistics.couple_amounts(0).unchanged, 400);
  clock.now = 2700;
  statistics.refresh(changed);
  EXPECT_FALSE(changed) << "up to date, no comparison running";

  // An edit reaches it as events.
  m.edit(1, 10, "Z");
  EXPECT_FALSE(statistics.is_up_to_date());
  statistics.attach(nullptr);
  MergeController alone;
  EXPECT_EQ(seqtest::thrown([&] { statistics.attach(&alone); }), (std::pair<int32_t, std::string>{QEL_ERR_BAD_STATE, ""}));
}

namespace {

// Answers keep_going `allowed` times, then stops.
class CountingBreaker final : public QelRunnableBreaker {
 public:
  explicit CountingBreaker(int n) : allowed(n) {}
  bool keep_going() override { return allowed-- > 0; }
  int allowed;
};

}  // namespace

// A one-file schema does nothing; several events of one association wait as
// one entry; a breaker leaves the rest pending; the schema's change from
// three files to two keeps the index of the remaining couple, which is
// compared on its own again.
TEST(DynMerge, UpdatesEntriesBreakersAndSchemaChanges) {
  std::string base(600, 'm');
  for (size_t i = 0; i < base.size(); ++i) base[i] = char('a' + (i * 3) % 17);
  std::string left = base, right = base;
  left[50] = 'L';
  right[450] = 'R';
  Merged m({left, base, right}, three_way());
  // A user association over [300, 500) of every file.
  const uint64_t key = m.associate(3, 300, 500);
  ASSERT_GT(m.settle(), 0);
  const auto* user = static_cast<const DiffController::SAnnotatedTextAssociation*>(m.controller.find_object(key, -1));
  ASSERT_NE(user, nullptr);
  ASSERT_NE(m.merge.merge_record(user), nullptr);
  EXPECT_EQ(m.merge.merge_record(user)->zones.count(), 1u) << "the right's change at 450";

  // Each edit's events update its association at once.
  m.evolutions.seen.clear();
  m.edit(0, 10, "x");
  m.edit(0, 310, "y");
  EXPECT_TRUE(m.merge.is_merge_complete());
  EXPECT_FALSE(m.evolutions.seen.empty());
  ASSERT_GT(m.settle(), 0);
  m.edit(0, 11, "x");
  m.edit(0, 311, "y");
  ASSERT_GT(m.settle(), 0);
  // Activated again, every association waits (one entry each); a breaker
  // that stops after the first leaves the other pending.
  m.merge.set_schema(&m.schema);
  EXPECT_FALSE(m.merge.is_merge_complete());
  CountingBreaker once(0);
  bool pending = false;
  m.evolutions.seen.clear();
  m.merge.update(false, pending, &once);
  EXPECT_TRUE(pending);
  EXPECT_EQ(m.evolutions.seen.size(), 1u);
  EXPECT_FALSE(m.merge.is_merge_complete());
  m.merge.update(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(m.merge.is_merge_complete());
  ASSERT_GT(m.settle(), 0);

  // A one-file schema: nothing happens, pending as given.
  SingleFileSchema single(0);
  MergeController lone;
  lone.set_diff_controller(&m.controller);
  lone.set_schema(&single);
  pending = true;
  lone.update(false, pending, nullptr);
  EXPECT_TRUE(pending);
  pending = false;
  lone.update(false, pending, nullptr);
  EXPECT_FALSE(pending);
  lone.set_diff_controller(nullptr);

  // Three files to two: the couple (left, right) keeps its index and loses
  // its master; the others go.
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  FourWayMergeSchema two;
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.last_file = 2;
  two.configure(d);
  m.merge.set_schema(&two);
  EXPECT_EQ(m.controller.find_couple(SCouple{0, 2}), direct);
  EXPECT_LT(m.controller.couples()[size_t(direct)].master, 0);
  EXPECT_LT(m.controller.find_couple(SCouple{0, 1}), 0);
  EXPECT_LT(m.controller.find_couple(SCouple{1, 2}), 0);
  EXPECT_EQ(m.merge.last_restore_information().use_count(), 1);
  ASSERT_GT(m.settle(), 0);
  // Its own comparison: the runs where left and right differ are the
  // zones, the user association's inside it and one zone over it in the
  // whole file's.
  std::vector<uint64_t> starts[2], expected[2];
  const MergeController::SMergeAnnotatedTextAssociation* records[2] = {m.whole(), m.merge.merge_record(user)};
  for (int r = 0; r < 2; ++r) {
    ASSERT_NE(records[r], nullptr);
    for (uint32_t z = 0; z < records[r]->zones.count(); ++z) starts[r].push_back(records[r]->zones.at(z).start[0]);
  }
  seqtest::TempDir dir("dyn_merge_two");
  const std::set<uint64_t> ab = differing(dir, m.bytes[0], m.bytes[2]);
  for (const uint64_t at : ab) {
    if (ab.count(at - 1)) continue;
    const bool inside = at >= 300 && at < 500;
    expected[inside].push_back(at);
    if (inside && (expected[0].empty() || expected[0].back() != 300)) expected[0].push_back(300);
  }
  EXPECT_EQ(starts[0], expected[0]);
  EXPECT_EQ(starts[1], expected[1]);
  m.merge.set_diff_controller(nullptr);
}

// Nested sides are counted by their own association: the whole file's
// operations count only over its own ranges, an operation over two of them
// adds both overlaps and counts once; every byte is counted once.
TEST(DynStatistics, OwnRangesCountEveryByteOnce) {
  const std::string text(300, 'n');
  // Nested on both files: its own stretch, the whole file's two around it.
  struct SCase {
    int32_t nested_files;
    int64_t unchanged, counted, merge_counted;
  };
  for (const SCase& c : {SCase{2, 600, 3, 3}}) {
    SCOPED_TRACE(c.nested_files);
    Merged m({text, text}, two_way(0));
    static_cast<void>(m.associate(c.nested_files, 100, 200));
    ASSERT_GT(m.settle(), 0);
    FileDiffStatistics statistics;
    statistics.attach(&m.merge);
    statistics.compute();
    const SDiffStatistics& amounts = statistics.couple_amounts(0);
    EXPECT_EQ(amounts.unchanged, c.unchanged);
    EXPECT_EQ(amounts.insertions + amounts.deletions + amounts.changes + amounts.not_yet_compared, 0);
    EXPECT_EQ(statistics.couple_counts(0).unchanged, c.counted);
    EXPECT_EQ(statistics.merge_amounts().without_difference, c.unchanged);
    EXPECT_EQ(statistics.merge_counts().without_difference, c.merge_counted);
    EXPECT_EQ(amounts.equality_state(), 1);
  }
}

TEST(DynStatistics, AnOperationOverTwoOwnRangesAddsBothAndCountsOnce) {
  const SOperationForStatistics ops[] = {{3, 0, 300}, {2, 300, 310}, {3, 310, 400}};
  const QelConstIObjArrayDesc<SOperationForStatistics> operations(ops, 3);
  const std::vector<SPositionRange> own{{0, 100}, {200, 305}};
  SDiffStatistics amounts;
  std::vector<bool> marked(3, false);
  FileDiffStatistics::add_overlaps(operations, own, amounts, marked);
  EXPECT_EQ(amounts.unchanged, 200);
  EXPECT_EQ(amounts.changes, 5);
  EXPECT_EQ(marked, (std::vector<bool>{true, true, false}));
}

// A side's resolution levels follow the edits of its file: the removed
// stretch goes, the inserted one takes the level at the edit; the flags
// over a range are those of the parts it meets.
TEST(DynMerge, ResolutionLevelsMoveWithEdits) {
  MergeController::SSide side;
  side.reset(100);
  EXPECT_EQ(side.flags_over(0, 100), 0u);
  side.levels[0].set_range(40, 60, true);
  side.levels[1].set_range(90, 100, true);
  EXPECT_EQ(side.flags_over(0, 40), 0u);
  EXPECT_EQ(side.flags_over(30, 41), 1u);
  EXPECT_EQ(side.flags_over(50, 95), 3u);
  EXPECT_EQ(side.flags_over(50, 50), 0u) << "an empty range meets nothing";
  // 10 units out at 20, 3 in: the level-0 part moves to [33, 53).
  side.splice(Seq::SSplice{20, 10, 3});
  for (int level = 0; level < 2; ++level) EXPECT_EQ(side.levels[level].end(), 93u);
  EXPECT_EQ(side.flags_over(30, 33), 0u);
  EXPECT_EQ(side.flags_over(33, 34), 1u);
  EXPECT_EQ(side.flags_over(53, 83), 0u);
  // Inserted inside the part: it grows.
  side.splice(Seq::SSplice{40, 0, 5});
  EXPECT_EQ(side.flags_over(57, 58), 1u);
  EXPECT_EQ(side.flags_over(58, 59), 0u);
  // At the end: the file grows.
  side.splice(Seq::SSplice{98, 0, 2});
  EXPECT_EQ(side.levels[1].end(), 100u);
  EXPECT_EQ(side.flags_over(99, 100), 2u);
}

namespace {

struct SZoneSeen {
  std::vector<uint64_t> points;
  uint32_t mergeable = 0, preferred = 0;
  bool differences = false;
  friend bool operator==(const SZoneSeen&, const SZoneSeen&) = default;
};

std::ostream& operator<<(std::ostream& out, const SZoneSeen& z) {
  out << "[";
  for (uint64_t p : z.points) out << p << " ";
  return out << "] " << z.mergeable << "/" << z.preferred << (z.differences ? " d" : "");
}

std::vector<SZoneSeen> zones_of(const Merged& m) {
  std::vector<SZoneSeen> out;
  const auto* record = m.whole();
  if (!record) return out;
  for (uint32_t z = 0; z < record->zones.count(); ++z) {
    const Seq::SZoneOfInterest zone = record->zones.at(z);
    SZoneSeen seen;
    for (uint32_t s = 0; s < zone.start.count(); ++s) {
      seen.points.push_back(zone.start[s]);
      seen.points.push_back(zone.end[s]);
    }
    seen.differences = zone.metadata.differences();
    seen.mergeable = zone.metadata.mergeable();
    seen.preferred = seen.mergeable == Metadata::kMergeableFromPreferredSide ? zone.metadata.preferred_side() : 0;
    out.push_back(seen);
  }
  return out;
}

// The dependent couple's changes of a settled merge against cmp -l of its
// two texts: none still to compare, every offset where they differ inside
// a change that is not matched, and no such change without one. (Where a
// zone is a conflict its changes are the zone's or, compared since, the
// bytes that differ: which one depends on the order the results came in.)
void expect_direct_couple_follows_cmp(const Merged& m, const seqtest::TempDir& dir) {
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  const std::set<uint64_t> differ = dyntest::differing(dir, m.bytes[0], m.bytes[2]);
  const std::vector<Seq::SChange> changes = dyntest::built_in_changes(m.controller, uint32_t(direct));
  std::set<uint64_t> covered;
  for (const Seq::SChange& c : changes) {
    SCOPED_TRACE(testing::Message() << "change [" << c.start[0] << ", " << c.end[0] << ")");
    EXPECT_FALSE(c.needs_details());
    EXPECT_EQ(c.start[0], c.start[1]);
    EXPECT_EQ(c.end[0], c.end[1]);
    if (c.ignored()) continue;
    const auto first = differ.lower_bound(c.start[0]);
    EXPECT_TRUE(first != differ.end() && *first < c.end[0]) << "a difference where the texts agree";
    for (uint64_t p = c.start[0]; p < c.end[0]; ++p) covered.insert(p);
  }
  for (const uint64_t p : differ) EXPECT_TRUE(covered.count(p)) << "offset " << p << " differs outside the changes";
}

// The zones of a settled three-way merge as the cmp -l model gives them.
std::vector<SModelZone> model_zones(const Merged& m) {
  std::vector<SModelZone> out;
  for (const SZoneSeen& z : zones_of(m)) out.push_back({z.points[0], z.points[1], z.mergeable, z.preferred});
  return out;
}

std::vector<Seq::SChange> imposed_on_direct(const Merged& m) {
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  std::vector<Seq::SChange> out;
  if (direct < 0) return out;
  for (const auto& e : m.whole()->association->dependent_excerpts)
    if (e.master == uint32_t(m.controller.couples()[size_t(direct)].master)) out = seqtest::read_all(*e.changes);
  for (Seq::SChange& c : out) c.flags &= Seq::SChange::kIgnoredMask | Seq::SChange::kNeedsDetailsMask;
  return out;
}

}  // namespace

// The dependent couple (left, right) details its many conflicts in one long
// comparison; both sides are overwritten alike inside its last one, whose
// new zone the merge imposes, the chain couples compared again, before the
// long comparison's result comes in. That result, read before the edits,
// details nothing there, and the stretch is detailed again: the merge ends
// as cmp -l of the final texts has it (before, the run waited for another
// imposition that never came, its change on (left, right) still to
// compare).
TEST(DynMerge, AnEditInADependentComparisonImposedBeforeItsResultIsComparedAgain) {
  seqtest::TempDir dir("dyn_merge_dependent_edit");
  std::string base(200000, 'a');
  for (size_t i = 0; i < base.size(); ++i) base[i] = char('a' + (i * 7) % 4);
  std::string left = base, right = base;
  for (size_t i = 5; i < base.size(); i += 40) {
    left[i] = 'X';
    right[i] = 'Y';
  }
  const uint64_t last = 5 + (base.size() - 6) / 40 * 40;
  Merged m({left, base, right}, three_way());
  for (uint32_t f = 0; f < 3; ++f) m.controller.set_in_place_mode(int32_t(f), true);
  auto dependent_running = [&](bool finished) {
    for (const auto& provider : m.controller.running_providers())
      if (provider->range().dependent() && (finished || !provider->is_finished())) return true;
    return false;
  };
  bool pending = false;
  for (int step = 0; step < 20000 && !dependent_running(true); ++step) {
    m.controller.run(true, pending, nullptr);
    if (!dependent_running(true)) m.merge.update(false, pending, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(dependent_running(true));
  m.edit(0, last, "Z");
  m.edit(2, last, "Z");
  m.merge.update(false, pending, nullptr);
  // The chain couples' comparisons of the edit and the merge's imposition,
  // while the long one runs.
  for (int step = 0; step < 20000 && dependent_running(false); ++step) {
    bool others = false;
    for (const auto& provider : m.controller.running_providers()) others |= !provider->range().dependent();
    if (!others) break;
    m.controller.run(true, pending, nullptr);
    m.merge.update(false, pending, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(m.settle(), 0);
  EXPECT_EQ(model_zones(m), dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]));
  expect_direct_couple_follows_cmp(m, dir);
}

// Overwrites of the three files while the comparisons and the merge run
// (a run step or none between them, so results come in after edits and
// impositions made since their comparison started) end with the zones,
// classes and imposed differences of a fresh merge of the final texts,
// which are those cmp -l of the three pairs gives.
TEST(DynMerge, EditsWhileMergingEndAsAFreshMerge) {
  seqtest::TempDir dir("dyn_merge_edits");
  for (uint32_t seed = 51; seed <= 66; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string base(3000, 'a');
    for (char& c : base) c = char('a' + rng() % 4);
    Merged m({base, base, base}, three_way());
    for (uint32_t f = 0; f < 3; ++f) m.controller.set_in_place_mode(int32_t(f), true);
    ASSERT_GT(m.settle(), 0);
    for (int i = 0; i < 150; ++i) {
      const uint32_t f = rng() % 3;
      const uint64_t n = 1 + rng() % 6;
      const uint64_t at = rng() % (base.size() - n);
      std::string bytes(n, '\0');
      for (char& c : bytes) c = char('a' + rng() % 5);
      m.edit(f, at, bytes);
      for (uint32_t steps = rng() % 3; steps > 0; --steps) {
        bool pending = false;
        m.controller.run(true, pending, nullptr);
        m.merge.update(false, pending, nullptr);
      }
    }
    ASSERT_GT(m.settle(), 0);
    Merged fresh({m.bytes[0], m.bytes[1], m.bytes[2]}, three_way());
    ASSERT_GT(fresh.settle(), 0);
    EXPECT_EQ(model_zones(m), dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]));
    EXPECT_EQ(zones_of(m), zones_of(fresh));
    EXPECT_EQ(imposed_on_direct(m), imposed_on_direct(fresh));
    expect_direct_couple_follows_cmp(m, dir);
    expect_direct_couple_follows_cmp(fresh, dir);
  }
}


namespace {

// Settles a merge of the three texts, then leaves on the dependent couple's
// own list one provisional change over [start, end) in place of the own
// changes it meets, and asks the imposed change `to_detail` (of
// `imposed_count`) for details again; stepped, so that a comparison started
// again and again cannot hold the test, it must settle as a fresh merge of
// the same texts.
void expect_stale_change_settles(const std::vector<std::string>& texts, std::array<uint64_t, 2> start,
                                 std::array<uint64_t, 2> end, uint32_t to_detail, uint32_t imposed_count) {
  seqtest::TempDir dir("dyn_merge_stale_cut");
  Merged m(texts, three_way());
  ASSERT_GT(m.settle(), 0);
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  const int32_t master = m.controller.couples()[size_t(direct)].master;
  ASSERT_GE(master, 0);
  auto* association = static_cast<dyntest::Association*>(m.controller.find_object(0, 0));
  ASSERT_NE(association, nullptr);
  Seq::TChangeList* own = nullptr;
  DiffController::SDependentDiffExcerpt* imposed = nullptr;
  for (auto& e : association->built_in_excerpts)
    if (e.couple == uint32_t(direct)) own = e.changes.get();
  for (auto& e : association->dependent_excerpts)
    if (e.master == uint32_t(master)) imposed = &e;
  ASSERT_NE(own, nullptr);
  ASSERT_NE(imposed, nullptr);
  ASSERT_EQ(imposed->changes->count(), imposed_count);

  uint32_t from = 0, to = 0;
  for (uint32_t i = 0; i < own->count(); ++i) {
    const Seq::SChange c = own->item(i);
    if (c.end[0] <= start[0] && c.end[1] <= start[1])
      from = to = i + 1;
    else if (c.start[0] < end[0] || c.start[1] < end[1])
      to = i + 1;
  }
  CombStorage<Seq::SChange> replacement;
  ASSERT_NE(replacement.push_back(Seq::SChange({{start[0], start[1]}}, {{end[0], end[1]}}, false, 0, true)),
            CombStorage<Seq::SChange>::npos);
  own->replace(from, to - from, &replacement, nullptr);
  Seq::SChange again = imposed->changes->item(to_detail);
  again.set_needs_details(true);
  imposed->changes->set(to_detail, again);
  for (uint32_t r = 0; r < imposed->statuses.count(); ++r)
    imposed->statuses.at(r).status |= DiffController::SDiffRangeStatus::kRedetail;
  const SPositionRange whole[2] = {{0, texts[0].size()}, {0, texts[2].size()}};
  m.controller.activate_demands_in_couple_range(uint32_t(direct), whole);

  bool settled = false;
  for (int step = 0; step < 5000 && !settled; ++step) {
    bool pending = false;
    m.controller.run(true, pending, nullptr);
    m.merge.update(false, pending, nullptr);
    settled = !pending && m.controller.is_idle() && m.controller.running_providers().empty();
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(settled) << "the dependent couple never settled";

  Merged fresh(texts, three_way());
  ASSERT_GT(fresh.settle(), 0);
  auto positions = [](std::vector<Seq::SChange> changes) {
    for (Seq::SChange& c : changes) c.flags &= Seq::SChange::kIgnoredMask | Seq::SChange::kNeedsDetailsMask;
    return changes;
  };
  EXPECT_EQ(positions(dyntest::built_in_changes(m.controller, uint32_t(direct))),
            positions(dyntest::built_in_changes(fresh.controller, uint32_t(direct))));
  EXPECT_EQ(imposed_on_direct(m), imposed_on_direct(fresh));
  expect_direct_couple_follows_cmp(m, dir);
}

std::string stale_base() {
  std::string base(400, 'a');
  for (size_t i = 0; i < base.size(); ++i) base[i] = char('a' + (i * 7) % 4);
  return base;
}

}  // namespace

// A result of the dependent couple brought up to date with edits can leave
// on the couple's own list a change the merge's imposition no longer has
// (here one that reaches a byte before the conflict on the left and covers
// the mergeable zone before it), while the imposed change over the conflict
// asks for details again. Detailing that change gives a batch that cuts the
// stale one: the own list follows the imposed changes over both, and the
// merge settles as a fresh merge of the same texts (it used to detail the
// same change again and again, never settling).
TEST(DynMerge, ADetailThatCutsAStaleChangeOfTheDirectCoupleSettles) {
  const std::string base = stale_base();
  std::string left = base, right = base;
  left.replace(190, 3, "LLL");
  left.replace(200, 6, "XXXXXX");
  right.replace(200, 6, "XYXYXY");
  expect_stale_change_settles({left, base, right}, {189, 190}, {206, 206}, 1, 2);
}

// The same stale state with the stale change reaching across other imposed
// changes, or to the ends of the files, on the two files unequally: the
// own list follows the imposed changes and their details over all of
// them. An imposed change detailed before whose details the stale change
// cut is detailed again (it used to stay whole for good); one that meets
// the batch on the right file only is a cut too (it used to be left
// overlapping the result, to detail for good).
TEST(DynMerge, StaleChangesAcrossImposedChangesSettleAsAFreshMerge) {
  struct Case {
    const char* name;
    std::array<uint64_t, 2> start, end;
    uint32_t to_detail;  // the imposed change that asks for details again
  };
  const Case cases[] = {
      {"into the next conflict", {189, 190}, {222, 222}, 1},
      {"from a detailed conflict before", {199, 199}, {222, 223}, 2},
      {"longer on the right", {200, 200}, {222, 223}, 1},
      {"to the end", {195, 195}, {400, 400}, 1},
      {"from the start", {0, 0}, {206, 206}, 1},
      {"into it on the right only", {189, 190}, {199, 201}, 1},
  };
  const std::string base = stale_base();
  std::string left = base, right = base;
  left.replace(190, 3, "LLL");
  left.replace(200, 6, "XXXXXX");
  right.replace(200, 6, "XYXYXY");
  left.replace(220, 2, "QQ");
  right.replace(220, 2, "RR");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_stale_change_settles({left, base, right}, k.start, k.end, k.to_detail, 3);
  }
}
