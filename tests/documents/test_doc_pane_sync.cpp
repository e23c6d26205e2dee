// Keeping panes in step: which panes follow in each kind, the recorded
// place kept against the driver's direction, the caret kept in view, the
// negative target, shared positions, and when the listeners are told.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_pane_sync.h"

namespace {

// Four panes; a line of pane 0 is line + shift[i] of pane i.
class FakePanes final : public IQxPaneSync {
 public:
  bool present[4] = {true, true, true, true};
  SQxScrollPosition position[4];
  int64_t caret[4] = {0, 0, 0, 0};
  int64_t lines[4] = {20, 20, 20, 20};
  int64_t shift[4] = {0, 0, 0, 0};
  bool shared = false;
  int moves = 0;

  bool has_viewer(int32_t pane) override { return present[pane]; }
  SQxScrollPosition scroll_position(int32_t pane) override { return position[pane]; }
  int64_t current_display_line(int32_t pane) override { return caret[pane]; }
  int64_t lines_on_screen(int32_t pane) override { return lines[pane]; }
  void map_position(int32_t pane, int64_t at, int64_t out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = at - shift[pane] + shift[i];
  }
  bool panes_share_positions(int32_t, int32_t) override { return shared; }
  void move_pane(int32_t pane, const SQxScrollPosition& target) override {
    position[pane] = target;
    ++moves;
  }
};

}  // namespace

TEST(PaneSync, FollowersAndTheirTargets) {
  const struct {
    const char* what;
    int32_t kind;
    int32_t driver;
    int64_t driver_top;       // where the driver scrolled to (recorded before: 0)
    int64_t recorded_other;   // the others' recorded top (-1: unknown)
    int64_t caret;            // the driver's caret line (-100: not visible)
    int64_t expected[4];      // each pane's top afterwards
    bool moved;
  } cases[] = {
      // Middle line 20 + 10 = 30 maps to 30; minus half of 20: 20.
      {"diff2: the result pane never follows", 3, 0, 20, -1, -100, {20, 20, 0, 0}, true},
      {"diff3: the ancestor follows, the result not", 4, 0, 20, -1, -100, {20, 20, 20, 0}, true},
      {"merge2: the result follows, the ancestor not", 5, 0, 20, -1, -100, {20, 20, 0, 20}, true},
      {"merge3: all follow", 6, 0, 20, -1, -100, {20, 20, 20, 20}, true},
      {"show: the result pane never follows", 1, 0, 20, -1, -100, {20, 20, 0, 0}, true},
      // The driver went down (0 -> 20); a pane recorded further down than its
      // target would move up, against the driver: it keeps its place.
      {"kept against the direction", 5, 0, 20, 35, -100, {20, 35, 35, 35}, true},
      // A pane recorded above its target moves down with the driver.
      {"moves with the direction", 5, 0, 20, 5, -100, {20, 20, 5, 20}, true},
      // Kept at 70 against the direction, but the driver's caret (45, in its
      // view) must stay in view: the target comes up to the caret.
      {"the caret kept in view", 5, 0, 40, 70, 45, {40, 45, 70, 45}, true},
  };
  for (const auto& c : cases) {
    FakePanes panes;
    SQxScrollPosition recorded[4];
    recorded[0] = {0, 0};
    for (int i = 1; i < 4; ++i) {
      panes.position[i] = {0, c.recorded_other < 0 ? 0 : c.recorded_other};
      if (c.recorded_other >= 0) recorded[i] = {0, c.recorded_other};
    }
    panes.position[0] = {0, c.driver_top};
    panes.caret[0] = c.caret;
    const bool moved = qx_sync_panes_from(panes, c.driver, c.kind, recorded);
    EXPECT_EQ(moved, c.moved) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panes.position[i].vertical, c.expected[i]) << c.what << ": pane " << i;
    EXPECT_EQ(recorded[0].vertical, c.driver_top) << c.what << ": the driver's place recorded";
  }
}

TEST(PaneSync, NegativeTargetsSharedPositionsAndTheResultPane) {
  {
    // Pane 1 lies 30 lines above: its target would be negative.
    FakePanes panes;
    panes.shift[1] = -30;
    panes.position[0] = {0, 5};
    panes.position[1] = {0, 3};
    SQxScrollPosition recorded[4];
    recorded[0] = {0, 0};
    EXPECT_TRUE(qx_sync_panes_from(panes, 0, 3, recorded));
    EXPECT_EQ(panes.position[1].vertical, 0);
    EXPECT_EQ(recorded[1].vertical, 0);
  }
  {
    // The driver went up (60 -> 40): a pane recorded above its target
    // keeps its place, then its view is brought down to end at the caret.
    FakePanes panes;
    panes.position[0] = {0, 40};
    panes.caret[0] = 45;
    panes.position[1] = {0, 5};
    SQxScrollPosition recorded[4];
    recorded[0] = {0, 60};
    recorded[1] = {0, 5};
    EXPECT_TRUE(qx_sync_panes_from(panes, 0, 3, recorded));
    EXPECT_EQ(panes.position[1].vertical, 45 - 20 + 1);
    // Without the caret in view the kept place stays.
    panes.position[0] = {0, 40};
    panes.position[1] = {0, 5};
    panes.caret[0] = 100;
    recorded[0] = {0, 60};
    recorded[1] = {0, 5};
    qx_sync_panes_from(panes, 0, 3, recorded);
    EXPECT_EQ(panes.position[1].vertical, 5);
  }
  {
    // Sharing panes take the driver's position as it is, horizontal too.
    FakePanes panes;
    panes.shared = true;
    panes.position[0] = {7, 12};
    SQxScrollPosition recorded[4];
    qx_sync_panes_from(panes, 0, 6, recorded);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(panes.position[i], (SQxScrollPosition{7, 12})) << i;
  }
  {
    // From the result pane of a merge, with the sources already in place:
    // only the result moved, and nobody is told.
    FakePanes panes;
    panes.shared = true;
    for (int i = 0; i < 4; ++i) panes.position[i] = {0, 40};
    SQxScrollPosition recorded[4];
    recorded[3] = {0, 10};
    EXPECT_FALSE(qx_sync_panes_from(panes, 3, 5, recorded));
    EXPECT_EQ(panes.moves, 0);
    // A source pane that did not move and whose place is unchanged: no
    // notification either.
    recorded[0] = {0, 40};
    EXPECT_FALSE(qx_sync_panes_from(panes, 0, 5, recorded));
  }
  {
    // Panes without a viewer are left alone; a missing driver does nothing.
    FakePanes panes;
    panes.present[1] = false;
    panes.position[0] = {0, 20};
    SQxScrollPosition recorded[4];
    recorded[0] = {0, 0};
    qx_sync_panes_from(panes, 0, 3, recorded);
    EXPECT_EQ(panes.moves, 0);
    panes.present[0] = false;
    EXPECT_FALSE(qx_sync_panes_from(panes, 0, 3, recorded));
  }
}
