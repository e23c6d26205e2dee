// Match spaces: labels of the changes, gaps and their result records, and
// the walk that translates a report into file positions.
#include <gtest/gtest.h>

#include "diff/seq/seq_test_util.h"
#include "seq_engine_util.h"

namespace {

using namespace seqtest;

// The expected flags below are built from these masks and shifts, so a test compares whole flag
// words and notices a stray bit as well as a missing one.
constexpr uint32_t kIgnored = SChange::kIgnoredMask;
constexpr uint32_t kNeeds = SChange::kNeedsDetailsMask;
uint32_t algo(uint32_t a) { return a << SChange::kDiffAlgoShift; }
// Keeps only the low seven bits, so the kind 0x85 set in the label cases is expected back as 0x05
// in its field.
uint32_t kind(uint32_t k) { return (k & 0x7F) << SChange::kKindShift; }

// Keeps every batch it is given; answers the number of changes so far.
class RecordingResultSpace final : public IResultSpace {
 public:
  // The space is active and offers no breaker, so a run that reports here has nothing to stop it
  // early.
  bool is_active() override { return true; }
  QelRunnableBreaker* get_breaker() override { return nullptr; }
  uint32_t store_changes(const SComparedZone& state, const IArrayConst<SChange>& batch, int32_t* first,
                         int32_t* last) override {
    states.push_back(state);
    // The changes are copied by value, so a test can compare them after the call without relying
    // on how long the batch lives.
    std::vector<SChange> b;
    for (uint32_t i = 0; i < batch.count(); ++i) b.push_back(*batch.item(i));
    batches.push_back(b);
    // Whether the caller asked for an index is recorded apart from the changes: a null pointer
    // means that the first or last gap has no record waiting for a name.
    had_first.push_back(first != nullptr);
    had_last.push_back(last != nullptr);
    // The indices are not advanced between calls: a first record would get 40 and a last one 41,
    // which the tests look for in the open part.
    if (first) *first = next_index;
    if (last) *last = next_index + 1;
    // The fixed answer lets a test see that the reporter's report hands this result on to its own
    // caller.
    return 7;
  }
  // The object lives on the test's stack, so references need no counting here.
  void add_reference() override {}
  bool release() override { return false; }

  int32_t next_index = 40;
  std::vector<SComparedZone> states;
  std::vector<std::vector<SChange>> batches;
  std::vector<bool> had_first, had_last;
};

// Checks how a label is put together: use_alternate picks the algorithm, either the call's ignored
// byte or the space's ignore_all sets the ignored bit, and the needs-details bit requires both the
// detail setting and a zone with items on both sides.
TEST(SeqMatchSpace, MakeChangeLabels) {
  struct Case {
    bool ignore_all, detail;
    SRange2 zone;
    uint8_t ignored, use_alternate;
    uint32_t expected;
  };
  // r2 takes both starts and then both ends, so r2(1, 2, 1, 4) is [1, 1) on side 0 and [2, 4) on
  // side 1; with one side empty, the detail setting adds no bit.
  const Case cases[] = {
      {false, false, r2(1, 2, 3, 4), 0, 0, algo(11) | kind(0x85)},
      {false, false, r2(1, 2, 3, 4), 0, 1, algo(22) | kind(0x85)},
      {false, false, r2(1, 2, 3, 4), 1, 0, algo(11) | kind(0x85) | kIgnored},
      {true, false, r2(1, 2, 3, 4), 0, 0, algo(11) | kind(0x85) | kIgnored},
      {false, true, r2(1, 2, 3, 4), 0, 1, algo(22) | kind(0x85) | kNeeds},
      {false, true, r2(1, 2, 1, 4), 0, 1, algo(22) | kind(0x85)},  // empty on side 0
      {false, true, r2(1, 2, 3, 2), 0, 0, algo(11) | kind(0x85)},  // empty on side 1
  };
  for (const Case& c : cases) {
    QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
    ms->set_kind(0x85);
    ms->set_diff_algo(11);
    ms->set_alternate_diff_algo(22);
    // The setters answer the value they replace, which is false for both settings on a new space.
    EXPECT_FALSE(ms->set_ignore_all(c.ignore_all));
    EXPECT_FALSE(ms->set_detail_changes(c.detail));
    SChange out;
    // These bits are set beforehand to show that make_change replaces only the fields it owns.
    out.flags = SChange::kReturnedMask | SChange::kLevelMask;  // other bits stay
    ms->make_change(c.zone, out, c.ignored, c.use_alternate);
    EXPECT_EQ(out.flags, c.expected | SChange::kReturnedMask | SChange::kLevelMask);
    EXPECT_EQ(SRange2(out), c.zone);
    EXPECT_EQ(ms->set_detail_changes(false), c.detail) << "answers the previous value";
    ms->reset_settings();
    EXPECT_EQ(ms->kind() + ms->diff_algo() + ms->alternate_diff_algo(), 0u);
    EXPECT_FALSE(ms->ignore_all());
  }
  QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
  // The origin is subtracted per side: 20 - 5 gives 15 on side 1. With a null origin the points
  // come back unchanged, so side 0 stays 10.
  const uint64_t points[2] = {10, 20}, origin[2] = {3, 5};
  uint64_t out[2];
  EXPECT_EQ(ms->relative_points(points, out, origin)[1], 15u);
  EXPECT_EQ(ms->relative_points(points, out, nullptr)[0], 10u);
  MatchSpacePtr fresh;
  // Given a value other than the default first, so that the 0 read from the new space proves the
  // setting was not copied.
  ms->set_diff_algo(5);
  ms->create_same_kind(fresh);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), ms.get());
  EXPECT_EQ(fresh->diff_algo(), 0u) << "a new space has the default settings";
}

// Checks both results of emit_gap: the change added to the buffer, and what happens to the record
// behind the slot. Only a gap that is not empty and has choice 0 keeps its record; otherwise the
// slot is set to null and the record's index to -1.
TEST(SeqMatchSpace, EmitGapLabelsAndResultSlots) {
  struct Case {
    SRange2 gap;
    uint8_t choice;
    bool detail;
    int32_t index;      // returned
    uint32_t flags;     // of the buffered change
    bool slot_kept;     // the record stays in its slot, filled
  };
  // Choice 0 takes the main algorithm and asks for details even with the detail setting off.
  // Choice 1 takes the alternate one and asks for details only if the setting is on and both sides
  // have items.
  const Case cases[] = {
      {r2(4, 4, 4, 4), 0, false, -1, 0, false},  // empty on both sides: dropped, slot closed
      {r2(4, 4, 4, 4), 1, true, -1, 0, false},
      {r2(4, 4, 9, 4), 0, false, 0, algo(1) | kNeeds, true},  // choice 0 always needs details
      {r2(4, 4, 9, 4), 1, true, 0, algo(2), false},            // empty on one side: no details
      {r2(4, 4, 9, 6), 1, true, 0, algo(2) | kNeeds, false},
      {r2(4, 4, 9, 6), 1, false, 0, algo(2), false},
  };
  for (const Case& c : cases) {
    QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
    ms->set_diff_algo(1);
    ms->set_alternate_diff_algo(2);
    static_cast<void>(ms->set_detail_changes(c.detail));
    CombStorage<SChange> buffer;
    SComparedZone record;
    // A value that is neither -1 nor an index emit_gap could return here, so a closed record can
    // be told from one that was filled but not yet named.
    record.index = 12;
    SComparedZone* slot = &record;
    // Deliberately different from each gap: the recorded positions must come from the gap, while
    // begin and end must come from this zone, as in begin[1] = 1 and end[0] = 6.
    const SRange2 input_zone = r2(1, 1, 6, 3);
    EXPECT_EQ(ms->emit_gap(c.gap, input_zone, c.choice, &slot, buffer), c.index);
    EXPECT_EQ(buffer.count(), c.index < 0 ? 0u : 1u);
    if (c.index >= 0) {
      EXPECT_EQ(buffer.item(0)->flags, c.flags);
    }
    EXPECT_EQ(slot != nullptr, c.slot_kept);
    if (c.slot_kept) {
      EXPECT_EQ(record.recorded_begin[0], c.gap.start[0]);
      EXPECT_EQ(record.recorded_end[0], c.gap.end[0]);
      EXPECT_EQ(record.recorded_end[1], c.gap.end[1]);
      EXPECT_EQ(record.begin[1], 1u);
      EXPECT_EQ(record.end[0], 6u);
      EXPECT_EQ(record.index, 12) << "written later by the result space";
    } else {
      EXPECT_EQ(record.index, -1);
    }
  }
}

// Spaces without parents (and no spaces at all): the changes come out in
// the algorithm's own positions; the reporter's bytes stamp the gap before
// with the alternate algorithm and the rest with the algorithm, which fills
// the second record.
TEST(SeqMatchSpace, ParentlessSpacesReportInTheAlgorithmsPositions) {
  // The first pass never sets inputs and the second sets spaces with a null parent; both must
  // leave positions untranslated.
  for (int with_spaces = 0; with_spaces < 2; ++with_spaces) {
    QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
    ms->set_diff_algo(1);
    ms->set_alternate_diff_algo(2);
    if (with_spaces) {
      CoordinateSpacePtr a(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
      CoordinateSpacePtr b(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
      ms->set_inputs(a.get(), b.get());
    }
    SRange2 zone = r2(0, 0, 10, 12);
    EXPECT_EQ(ms->to_input_positions(zone), r2(0, 0, 10, 12));
    RecordingResultSpace rs;
    SComparedZone state;
    // Without translation the inputs' positions and the recorded ones are equal, so both ends get
    // the same values.
    state.end[0] = state.recorded_end[0] = 10;
    state.end[1] = state.recorded_end[1] = 12;
    state.index = 3;
    state.extra = 77;
    EqualZoneReporter reporter(1, *ms, rs, state);
    // The equal zone splits the open part in two: (0, 0) to (3, 3) before it and (6, 6) to (10,
    // 12) after it.
    EXPECT_EQ(reporter.report(r2(3, 3, 6, 6)), 7u);
    ASSERT_EQ(rs.batches.size(), 1u);
    ASSERT_EQ(rs.batches[0].size(), 2u);
    EXPECT_EQ(rs.batches[0][0], ch(0, 0, 3, 3, algo(2)));
    EXPECT_EQ(rs.batches[0][1], ch(6, 6, 10, 12, algo(1) | kNeeds));
    // Only the gap after the equal zone can become the next open part, so only the last index is
    // asked for.
    EXPECT_FALSE(rs.had_first[0]);
    EXPECT_TRUE(rs.had_last[0]);
    // The rest is the new open part, named by the result space.
    const SComparedZone& open = reporter.state();
    EXPECT_EQ(open.index, 41);
    EXPECT_EQ(open.begin[0], 6u);
    EXPECT_EQ(open.end[1], 12u);
    EXPECT_EQ(open.recorded_begin[1], 6u);
    EXPECT_EQ(open.extra, 77u) << "carried along";

    // An equal zone that reaches the zone's end leaves nothing open.
    EXPECT_EQ(thrown([&] { reporter.report(r2(8, 8, 10, 12)); }).first, QEL_ERR_INCONSISTENT)
        << "runs of two lengths";
    EXPECT_EQ(thrown([&] { reporter.report(r2(2, 2, 4, 4)); }).first, QEL_ERR_INCONSISTENT)
        << "before the open part";
    // The refused reports left the open part as it was: this one still starts its gap at (6, 6),
    // giving [6, 8) against [6, 10). It ends at (10, 12), so no rest remains.
    EXPECT_EQ(reporter.report(r2(8, 10, 10, 12)), 7u);
    EXPECT_EQ(rs.batches[1], (std::vector<SChange>{ch(6, 6, 8, 10, algo(2))}));
    EXPECT_EQ(reporter.state().index, -1) << "the record that nothing filled is closed";
    reporter.flush();
    EXPECT_EQ(rs.batches.size(), 2u) << "nothing open: the flush reports nothing";
  }
}

// The flush turns the whole open part into one final change stamped with
// the alternate algorithm.
TEST(SeqMatchSpace, FlushMakesTheOpenPartOneChange) {
  QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
  ms->set_diff_algo(1);
  ms->set_alternate_diff_algo(2);
  RecordingResultSpace rs;
  SComparedZone state;
  // The open part is [5, 9) on side 0 and empty at 5 on side 1.
  state.begin[0] = state.recorded_begin[0] = 5;
  state.begin[1] = state.recorded_begin[1] = 5;
  state.end[0] = state.recorded_end[0] = 9;
  state.end[1] = state.recorded_end[1] = 5;
  state.index = 8;
  EqualZoneReporter reporter(1, *ms, rs, state);
  reporter.flush();
  ASSERT_EQ(rs.batches.size(), 1u);
  EXPECT_EQ(rs.batches[0], (std::vector<SChange>{ch(5, 5, 9, 5, algo(2))}));
  // A flushed change is final, so no index is requested for a record.
  EXPECT_FALSE(rs.had_first[0] || rs.had_last[0]);
}

// A space whose change list hides items from the algorithm: side 0's file
// has [5, 8) that its input does not show. The report is translated to the
// file's positions, and the hidden items inside the equal zone become an
// ignored change.
class HidingSpace final : public ICoordinateSpace {
 public:
  void add_reference() override { refs.add(); }
  bool release() override { return refs.drop(); }
  uint32_t count() const override { return static_cast<uint32_t>(refs.load()); }
  void set_parent(ICoordinateSpace*) override {}
  CoordinateSpacePtr get_parent() const override { return nullptr; }
  void covered_range(uint64_t out[4]) const override {
    // The file side runs to 13 and the input side to 10; the difference is the three items that
    // the list hides.
    const uint64_t r[4] = {0, 0, 13, 10};
    std::copy(r, r + 4, out);
  }
  const IChangeListConst* changes() const override { return &list; }
  bool changes_owned() const override { return false; }
  const IChangeListConst* shared_changes() const override { return &list; }
  bool is_plain_view() const override { return false; }
  bool is_identity() const override { return false; }
  bool is_derived(bool*) const override { return true; }

  // The test holds the first reference.
  Qel::RefCount<Qel::RefForm::plain, 1> refs;
  // Side 0 of the change is the file and side 1 the input: file items [5, 8) fall on the single
  // input position 5, so later input positions are three lower than the file's.
  SingleChangeList list{ch(5, 5, 8, 5)};
};

// Follows positions both ways through one level: file positions down to the input's, and reported
// changes back up to the file's.
TEST(SeqMatchSpace, LevelsTranslateToFilePositionsAndHideTheirChanges) {
  HidingSpace hiding;
  CoordinateSpacePtr plain(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
  ms->set_diff_algo(1);
  ms->set_alternate_diff_algo(2);
  ms->set_inputs(&hiding, plain.get());
  EXPECT_EQ(ms->side(0).count(), 1u);
  SRange2 zone = r2(0, 0, 13, 10);
  EXPECT_EQ(ms->to_input_positions(zone), r2(0, 0, 10, 10));
  // This zone lies wholly after the hidden items, so side 0 only moves down by three, from [9, 12)
  // to [6, 9). Side 1 has a plain space and stays at 4.
  SRange2 inside = r2(9, 4, 12, 4);
  EXPECT_EQ(ms->to_input_positions(inside), r2(6, 4, 9, 4));

  RecordingResultSpace rs;
  SComparedZone state;
  // The ends are in input positions and the recorded ends in file positions, so side 0 needs 10 in
  // one and 13 in the other.
  state.end[0] = state.end[1] = 10;
  state.recorded_end[0] = 13;
  state.recorded_end[1] = 10;
  state.index = 0;
  EqualZoneReporter reporter(1, *ms, rs, state);
  // Input items [2, 6) of side 0 are file items [2, 5) and [8, 9), so the equal zone contains the
  // hidden stretch and ends at 9 in the file.
  reporter.report(r2(2, 2, 6, 6));
  ASSERT_EQ(rs.batches.size(), 1u);
  EXPECT_EQ(rs.batches[0], (std::vector<SChange>{ch(0, 0, 2, 2, algo(2)), ch(5, 5, 8, 5, algo(1) | kIgnored),
                                                  ch(9, 6, 13, 10, algo(1) | kNeeds)}));
  EXPECT_EQ(reporter.state().begin[0], 6u) << "the open part in the inputs' positions";
  EXPECT_EQ(reporter.state().recorded_begin[0], 9u) << "and in the file's";
}

// A final gap that touches what a level hides ([5, 8) of each file that
// hides it) is cut there: the hidden stretch becomes an ignored change of
// its own and the gap's other parts keep their labels. Each case reports two
// equal zones over [0, 10) of the inputs; the second report's batch is
// checked.
TEST(SeqMatchSpace, AFinalGapIsCutAtTheStretchesALevelHides) {
  struct SCase {
    const char* name;
    // Side 0 hides its stretch in each case; the second flag decides whether side 1 does too or
    // has a plain space.
    bool hides[2];
    SRange2 first, second;
    std::vector<SChange> batch;
  };
  // The checked gap runs from the first zone's end to the second's start. For the one hidden
  // inside, input [4, 6) is file [4, 9), which is cut into [4, 5), the hidden [5, 8) and [8, 9).
  // The hidden part carries the main algorithm, the others the alternate one.
  const std::vector<SCase> cases{
      {"hidden at the gap's end", {true, true}, r2(0, 0, 4, 4), r2(5, 5, 10, 10),
       {ch(4, 4, 5, 5, algo(2)), ch(5, 5, 8, 8, algo(1) | kIgnored)}},
      {"hidden at the gap's start", {true, true}, r2(0, 0, 5, 5), r2(6, 6, 10, 10),
       {ch(5, 5, 8, 8, algo(1) | kIgnored), ch(8, 8, 9, 9, algo(2))}},
      {"hidden inside the gap", {true, true}, r2(0, 0, 4, 4), r2(6, 6, 10, 10),
       {ch(4, 4, 5, 5, algo(2)), ch(5, 5, 8, 8, algo(1) | kIgnored), ch(8, 8, 9, 9, algo(2))}},
      {"hidden on one file only", {true, false}, r2(0, 0, 5, 5), r2(6, 6, 10, 10),
       {ch(5, 5, 8, 5, algo(1) | kIgnored), ch(8, 5, 9, 6, algo(2))}},
      {"hidden at the gap's end of one file only", {true, false}, r2(0, 0, 4, 4), r2(5, 5, 10, 10),
       {ch(4, 4, 5, 5, algo(2)), ch(5, 5, 8, 5, algo(1) | kIgnored)}},
      {"a side hidden whole beside the other's end", {true, true}, r2(1, 0, 5, 4), r2(5, 5, 10, 10),
       {ch(5, 4, 5, 5, algo(2)), ch(5, 5, 8, 8, algo(1) | kIgnored)}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the match space, so they are destroyed after it and outlive its use of them.
    HidingSpace hiding[2];
    CoordinateSpacePtr plain(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
    QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
    ms->set_diff_algo(1);
    ms->set_alternate_diff_algo(2);
    ms->set_inputs(&hiding[0], c.hides[1] ? &hiding[1] : plain.get());
    RecordingResultSpace rs;
    SComparedZone state;
    state.end[0] = state.end[1] = 10;
    state.recorded_end[0] = 13;
    state.recorded_end[1] = c.hides[1] ? 13 : 10;
    state.index = 0;
    EqualZoneReporter reporter(1, *ms, rs, state);
    reporter.report(c.first);
    // This zone ends at input position 10 on both sides, so the gap before it is final and no open
    // part follows.
    reporter.report(c.second);
    ASSERT_EQ(rs.batches.size(), 2u);
    EXPECT_EQ(rs.batches[1], c.batch);
    EXPECT_EQ(reporter.state().index, -1) << "nothing left open";
  }
}

// Runs a real algorithm from request to drained result with ignore_all on. The inputs differ at
// positions 2, 5 and 7, which gives three separate changes, each of which must be marked ignored.
TEST(SeqMatchSpace, IgnoreAllMarksEveryChangeOfARun) {
  auto a = bytes_input("abXdeYgh"), b = bytes_input("abZdeWgQ");
  QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
  static_cast<void>(ms->set_ignore_all(true));
  QelSmartPtr<ResultSpace> space(new ResultSpace);
  TChangeList zones;
  static_cast<void>(zones.append(SChange({{0, 0}}, {{8, 8}}, false, 0, true)));
  space->fill(zones, 0, 1);
  uint32_t algorithm = 0;
  SComparedZone zone;
  ASSERT_TRUE(space->take_request(algorithm, zone, nullptr));
  // The inputs have no parent spaces, so their positions are the recorded ones; begin and end must
  // be filled in before the run uses them.
  for (int s = 0; s < 2; ++s) {
    zone.begin[s] = zone.recorded_begin[s];
    zone.end[s] = zone.recorded_end[s];
  }
  QelSmartPtr<PositionalMatchDiffAlgorithm> pm(new PositionalMatchDiffAlgorithm);
  Input* const pair[2] = {a.get(), b.get()};
  // Starts at a value other than 0, so the check below proves that the run wrote its code.
  int32_t code = -1;
  pm->run(&code, pair, zone, *ms, *space, nullptr, nullptr);
  EXPECT_EQ(code, 0);
  // The task is ended and the space closed before draining, so the drain sees the finished result.
  space->end_task(nullptr, false);
  space->close();
  std::vector<ResultSpace::SDrainedZone> drained;
  ASSERT_TRUE(space->drain(drained, false));
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].leaves.size(), 3u);
  for (const SChange& c : drained[0].leaves) EXPECT_TRUE(c.ignored()) << c;
}

}  // namespace
