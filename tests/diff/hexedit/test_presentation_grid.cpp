// The presentation grid: line arithmetic, top offsets, events and dirty
// flags with a recording listener, placeholder runs, failed rebuilds and
// coordinates.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "diff/hexedit/vq_presentation_grid.h"
#include "tests/diff/hexedit/hexedit_providers.h"
#include "foundation/core/qel_error.h"

using namespace Qel::Text;
using VqBinaryTest::GapProvider;
using VqBinaryTest::MemoryData;
using VqBinary::GridCoordinate;
using VqBinary::GridCoordinatePtr;
using VqBinary::PresentationGrid;

namespace {

// Turns each callback into a string, so that one comparison checks which events came, their order
// and their arguments.
class Recorder final : public PresentationGrid::GridEvents {
 public:
  void grid_rebuilt() override { events.push_back("rebuilt"); }
  // The numbers are the position, the count removed and the count inserted: replacing 2 bytes at 4
  // with 3 others reads "range 4 2 3".
  void range_changed(uint64_t p, uint64_t r, uint64_t i) override {
    events.push_back("range " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(i));
  }
  void layout_changed() override { events.push_back("layout"); }
  void placement_changed() override { events.push_back("placement"); }
  // Hands the list over and leaves an empty one behind, so each expectation covers just the events
  // since the previous take.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// A grid that starts clean: the constructor's refresh settles the flags its setters raised, so a
// test sees the effect of its own calls.
struct Grid {
  explicit Grid(DataProvider* data, uint32_t b = 16, uint32_t n = 4) {
    grid.set_data_provider(data);
    grid.set_bytes_per_line(b);
    grid.set_line_count(n);
    grid.set_grid_events(&recorder);
    grid.refresh(false);
    // Drops what setup itself reported. Without this the first expectation of a test would also
    // hold the initial rebuild.
    recorder.take();
  }
  ~Grid() { grid.set_annotation_provider(nullptr); }
  PresentationGrid grid;
  Recorder recorder;
};

}  // namespace

TEST(PresentationGrid, EmptyDataShowsOneLineBeyondTheEnd) {
  PresentationGrid grid;
  grid.set_bytes_per_line(16);
  grid.set_line_count(4);
  grid.refresh(false);
  EXPECT_EQ(grid.total_lines(), 0u);
  EXPECT_EQ(grid.first_line(), 0u);
  ASSERT_EQ(grid.lines().size(), 1u);
  EXPECT_EQ(grid.lines()[0].data_position, PresentationGrid::kNoData);
  EXPECT_EQ(grid.lines()[0].first_item, 0u);
  // The one line still comes with the full window of 4 * 16 items, so the item count cannot be
  // derived from the number of lines.
  ASSERT_EQ(grid.items().size(), 64u);
  for (PresentationGrid::Item item : grid.items()) EXPECT_EQ(item, PresentationGrid::kBeyondEnd);
}

TEST(PresentationGrid, TopOffsetsAreClampedAndAligned) {
  MemoryData data(1000);
  Grid g(&data, 16, 10);
  PresentationGrid& grid = g.grid;
  grid.set_top_offset(0);
  EXPECT_EQ(g.recorder.take(), Events{});  // the same top: nothing
  grid.set_top_offset(-5);
  EXPECT_EQ(grid.top_offset(), 0);
  // 1000 bytes make 62 full lines and one of 8 bytes, so the highest top is the start of that last
  // line, 62 * 16 = 992.
  grid.set_top_offset(1100);
  EXPECT_EQ(grid.top_offset(), 992);
  // The two calls since the last take report two layout events between them, although -5 ends at
  // the top already in place.
  EXPECT_EQ(g.recorder.take(), (Events{"layout", "layout"}));
  EXPECT_TRUE(grid.placement_dirty());
  EXPECT_EQ(grid.total_lines(), 63u);

  grid.set_top_offset(10);
  grid.refresh(false);
  EXPECT_EQ(grid.first_line(), 1u);
  EXPECT_EQ(grid.end_line(), 11u);
  EXPECT_EQ(grid.line_count(), 10u);
  const VqBinary::SLineAlignment alignment = grid.line_alignment();
  EXPECT_EQ(grid.phase(), 6u);
  // The negated top is an unsigned word that wraps around. Adding an item at or after the top
  // wraps back to its distance from the top, which is why the division on the following line gives
  // a row.
  EXPECT_EQ(alignment.negated_top, uint64_t(-10));
  EXPECT_EQ((10 + alignment.negated_top) / 16, 0u);                 // item 10 on the first line
  // Visual positions are fixed point, with the item above the low 16 bits. The end is 10 + 10
  // lines * 16 bytes = 170.
  EXPECT_EQ(grid.cached_visual_start().value, 10 << 16);
  EXPECT_EQ(grid.cached_visual_end().value, int64_t(170) << 16);
  EXPECT_EQ(grid.lines()[0].data_position, 10u);
  EXPECT_EQ(grid.items()[0], data.bytes[10]);
  EXPECT_EQ(grid.lines()[1].data_position, 26u);

  // 13 does not divide 2^64, so the wrapped word for -26 leaves remainder 3, while the true phase
  // of 26 = 2 * 13 is 0. With 16 bytes a line the two agree and a mistake would not show.
  grid.set_bytes_per_line(13);
  grid.set_top_offset(26);
  grid.refresh(false);
  EXPECT_EQ(grid.phase(), 0u);  // (-26) mod 13, not the 64-bit word's remainder
  EXPECT_EQ(grid.first_line(), 2u);
  EXPECT_EQ(grid.cached_visual_start().value, 26 << 16);

  grid.scroll_to_line_centred(3, true);
  EXPECT_EQ(grid.top_offset(), 0);  // 3 * 13 - 5 * 13, clamped
  grid.scroll_to_line_centred(3, false);
  EXPECT_EQ(grid.top_offset(), 39);
  grid.scroll_by_lines(2);
  EXPECT_EQ(grid.top_offset(), 65);
  grid.scroll_by_lines(-1);
  EXPECT_EQ(grid.top_offset(), 52);
  g.recorder.take();
  // Setting a value the grid already has must stay silent; the change from 10 to 11 lines below is
  // what raises an event.
  grid.set_bytes_per_line(13);
  grid.set_line_count(10);
  EXPECT_EQ(g.recorder.take(), Events{});
  grid.set_line_count(11);
  EXPECT_EQ(g.recorder.take(), Events{"layout"});
}

TEST(PresentationGrid, EventsOnlyMarkUntilRefresh) {
  MemoryData data(100);
  Grid g(&data);
  PresentationGrid& grid = g.grid;
  // Two bytes for two keep the length, so only the placement is marked. Three for two move what
  // follows, and that marks the layout as well.
  data.replace(4, 2, {9, 9});
  EXPECT_TRUE(grid.placement_dirty());
  EXPECT_FALSE(grid.layout_dirty());
  data.replace(4, 2, {1, 2, 3});
  EXPECT_TRUE(grid.layout_dirty());
  EXPECT_EQ(g.recorder.take(), (Events{"range 4 2 2", "range 4 2 3"}));
  // The provider counts its reads, and comparing with a snapshot shows whether a refresh rebuilt
  // the window or returned early.
  const int reads = data.reads;
  grid.refresh(false);
  EXPECT_EQ(data.reads, reads + 1);  // two events, one rebuild
  EXPECT_EQ(g.recorder.take(), Events{"rebuilt"});
  // The third inserted byte went to 4 + 2 = 6, so the window shows the data as it stands after
  // both replacements.
  EXPECT_EQ(grid.items()[6], 3);
  grid.refresh(false);
  EXPECT_EQ(data.reads, reads + 1);

  // The listener's own range_changed hands over to layout_changed.
  struct LayoutOnly final : PresentationGrid::GridEvents {
    void layout_changed() override { ++count; }
    int count = 0;
  } layout_only;
  grid.set_grid_events(&layout_only);
  data.replace(0, 1, {});
  EXPECT_EQ(layout_only.count, 1);
  // A data change must still be handled with no listener set; the count stays at 1 because the
  // former listener is no longer called.
  grid.set_grid_events(nullptr);
  data.replace(0, 1, {});
  EXPECT_EQ(layout_only.count, 1);
}

TEST(PresentationGrid, PlaceholderRunsAndAnnotations) {
  MemoryData data(64);
  GapProvider gap(data, 16, 20);
  PresentationGrid grid;
  Recorder recorder;
  grid.set_bytes_per_line(16);
  grid.set_line_count(4);
  grid.set_grid_events(&recorder);
  grid.set_annotation_provider(&gap);
  EXPECT_EQ(gap.placement_listeners.size(), 1u);
  EXPECT_EQ(gap.annotation_listeners.size(), 1u);
  grid.refresh(true);
  ASSERT_EQ(gap.requests.size(), 1u);
  const SPlacementRequest r = gap.requests[0];
  EXPECT_EQ(r.first_item, 0u);
  EXPECT_EQ(r.end_item, 64u);
  EXPECT_EQ(r.window_end, 64u);
  EXPECT_EQ(r.bytes_per_line, 16u);
  ASSERT_EQ(grid.lines().size(), 4u);
  EXPECT_EQ(grid.lines()[0].data_position, 0u);
  EXPECT_EQ(grid.lines()[1].data_position, PresentationGrid::kNoData);  // all placeholders
  EXPECT_EQ(grid.lines()[2].data_position, 16u);                        // after the 4 last ones
  EXPECT_EQ(grid.lines()[3].data_position, 28u);
  for (size_t i = 16; i < 36; ++i) EXPECT_EQ(grid.items()[i], PresentationGrid::kPlaceholder) << i;
  EXPECT_EQ(grid.items()[36], data.bytes[16]);
  // The window splits into bytes, placeholders and bytes again, which gives three runs.
  EXPECT_EQ(grid.presented_runs().size(), 3u);
  EXPECT_EQ(grid.placement_limits().size(), 1u);
  EXPECT_EQ(grid.changeable_limits().size(), 1u);

  // An anchor asked inside the gap stands after it; the top still equals
  // the request.
  grid.set_top_offset(20);
  EXPECT_EQ(grid.top_offset(), 20);
  grid.refresh(false);
  EXPECT_EQ(grid.lines()[0].data_position, PresentationGrid::kNoData);
  EXPECT_EQ(grid.lines()[1].data_position, 16u);
  EXPECT_EQ(grid.items()[0], PresentationGrid::kPlaceholder);

  // An annotation-only change: one collection of set 1, no notification.
  recorder.take();
  // The last argument says that only annotations changed. With true the next refresh collects them
  // again but requests no placement; with false, as further down, the placement is marked too.
  grid.annotations_changed(0, 10, true);
  EXPECT_EQ(recorder.take(), Events{"range 0 10 10"});
  const int collections = gap.changeable_collections;
  const size_t placements = gap.requests.size();
  grid.refresh(false);
  EXPECT_EQ(gap.changeable_collections, collections + 1);
  EXPECT_EQ(gap.requests.size(), placements);
  EXPECT_EQ(recorder.take(), Events{});
  grid.annotations_changed(0, 10, false);
  EXPECT_TRUE(grid.placement_dirty());

  // Another placement result is told once.
  gap.result = 7;
  grid.refresh(false);
  // The range event was left by the annotations_changed call above. The placement event comes
  // before the rebuilt one.
  EXPECT_EQ(recorder.take(), (Events{"range 0 10 10", "placement", "rebuilt"}));
  // A forced refresh rebuilds, but the result is still 7, so no placement event is repeated.
  grid.refresh(true);
  EXPECT_EQ(recorder.take(), Events{"rebuilt"});

  grid.set_annotation_provider(nullptr);
  EXPECT_TRUE(gap.placement_listeners.empty());
  EXPECT_TRUE(gap.annotation_listeners.empty());
}

TEST(PresentationGrid, TopBeyondTheEndAfterTheDataShrank) {
  MemoryData data(1000);
  Grid g(&data, 16, 4);
  PresentationGrid& grid = g.grid;
  // From 992 only 8 of the 1000 bytes remain, hence a single line.
  grid.set_top_offset(992);
  grid.refresh(false);
  EXPECT_EQ(grid.lines().size(), 1u);
  // Ten bytes are left and the top lies far past them. A refresh does not pull the top back, so
  // the window has to be filled without any data to start from.
  data.replace(10, 990, {});
  grid.refresh(false);
  EXPECT_EQ(grid.top_offset(), 992);
  ASSERT_EQ(grid.lines().size(), 4u);
  ASSERT_EQ(grid.items().size(), 64u);  // N * B, whatever the top
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(grid.lines()[i].data_position, PresentationGrid::kNoData);
    EXPECT_EQ(grid.lines()[i].first_item, i * 16);
  }
  for (PresentationGrid::Item item : grid.items()) EXPECT_EQ(item, PresentationGrid::kBeyondEnd);

  // One byte per line, the top one past the shrunk end: still N lines.
  MemoryData small(10);
  Grid one(&small, 1, 4);
  // The end of the data, 10, is itself a valid top here. Removing one byte then puts the top one
  // past the end, the smallest such overshoot.
  one.grid.set_top_offset(10);
  one.grid.refresh(false);
  EXPECT_EQ(one.grid.lines().size(), 1u);
  small.replace(9, 1, {});
  one.grid.refresh(false);
  EXPECT_EQ(one.grid.top_offset(), 10);
  ASSERT_EQ(one.grid.lines().size(), 4u);
  EXPECT_EQ(one.grid.lines()[3].first_item, 3u);
  for (PresentationGrid::Item item : one.grid.items()) EXPECT_EQ(item, PresentationGrid::kBeyondEnd);
}

TEST(PresentationGrid, AFailedRebuildKeepsTheWindowAndClearsTheFlags) {
  MemoryData data(100);
  Grid g(&data);
  PresentationGrid& grid = g.grid;
  // Taken before the top moves, so equality after the error proves that the old items survived
  // instead of a half-built window.
  const std::vector<PresentationGrid::Item> before = grid.items();
  grid.set_top_offset(32);
  data.fail = true;
  try {
    grid.refresh(false);
    FAIL() << "no error";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_MALFORMED);
  }
  EXPECT_EQ(grid.items(), before);
  // The flags are cleared even though the rebuild failed, so a plain refresh does not try again;
  // it takes a forced one or a new change.
  EXPECT_FALSE(grid.placement_dirty() || grid.layout_dirty() || grid.annotations_dirty());
  data.fail = false;
  const int reads = data.reads;
  grid.refresh(false);  // nothing marked: nothing done
  EXPECT_EQ(data.reads, reads);
  // The top of 32 set before the failure was kept, and the forced rebuild now shows it.
  grid.refresh(true);
  EXPECT_EQ(grid.items()[0], data.bytes[32]);
}

TEST(PresentationGrid, Coordinates) {
  MemoryData data(100);
  GapProvider gap(data, 50, 4);
  PresentationGrid grid;
  grid.set_annotation_provider(&gap);
  // The grid has not been refreshed yet, so there is no window in which to look up item 5, and the
  // result is null.
  EXPECT_FALSE(grid.make_coordinate_from_index(5));
  const GridCoordinatePtr far = grid.make_coordinate(500, 2, 1);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->get_position(), 100u);  // clamped to the data
  EXPECT_EQ(gap.last_mode, 2);
  EXPECT_EQ(far->character(), 0u);
  const GridCoordinatePtr near = grid.make_coordinate(7, 1, 0);
  const GridCoordinatePtr from_positions =
      grid.make_coordinate_from_positions(std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{7, 9}));
  EXPECT_EQ(from_positions->get_position(), 7u);
  // Shares the held anchor of near and differs only in its character. The largest 32-bit value
  // must sort after 0, which a signed comparison would get wrong.
  const GridCoordinatePtr high(new GridCoordinate(near->held(), 0xFFFFFFFFu));
  const GridCoordinatePtr none;
  // Null sorts before any coordinate and equals another null; otherwise the position decides first
  // and then the character.
  struct Case {
    GridCoordinatePtr a, b;
    int order;
  } cases[] = {
      {none, none, 0},  {none, near, -1}, {near, none, 1},          {near, far, -1},
      {far, near, 1},   {near, high, -1}, {high, near, 1},          {near, from_positions, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VqBinary::compare_coordinates(c.a, c.b), c.order);
  // Against a plain position the character plays no part: high compares equal to 7 despite its
  // large character.
  EXPECT_EQ(high->compare(TrivialVisualCoordinate(7)), 0);
  grid.set_annotation_provider(nullptr);
}
