// The comparison panes' rules without a window: which state a pane shows,
// the help bit, navigation kinds, the group palette's side, alignment and
// anchor, and what a drop on a pane does.
#include <gtest/gtest.h>

#include "app/app_coordinator_rules.h"

TEST(CoordinatorRules, PaneStatesAndTheHelpBit) {
  const struct {
    bool set, known, error, content;
    QxPaneState state;
  } cases[] = {
      {true, false, false, false, QxPaneState::loading}, {true, true, true, false, QxPaneState::error},
      {true, true, false, false, QxPaneState::content},  {false, false, false, true, QxPaneState::content},
      {false, false, false, false, QxPaneState::empty},  {false, true, true, false, QxPaneState::empty},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qx_pane_state(c.set, c.known, c.error, c.content), c.state) << c.set << c.known << c.error << c.content;
  EXPECT_EQ(qx_state_parts_with_help(kQxStateLoadingParts, true), 7);
  EXPECT_EQ(qx_state_parts_with_help(7, false), 3);
  EXPECT_EQ(qx_state_parts_with_help(kQxStateErrorParts, false), 9);
  EXPECT_EQ(qx_state_parts_with_help(kQxStateEmptyParts, true), 5);
}

TEST(CoordinatorRules, NavigationKinds) {
  EXPECT_EQ(qx_navigation_kind(false, false), 0);
  EXPECT_EQ(qx_navigation_kind(true, false), 2);
  EXPECT_EQ(qx_navigation_kind(false, true), 1);
  EXPECT_EQ(qx_navigation_kind(true, true), 1) << "conflicts only wins";
}

TEST(CoordinatorRules, GroupPalettePlacement) {
  // Window at x 100, 400 wide; text span from 130, 300 wide (screen).
  const struct {
    bool stacked;
    int32_t role;
    int32_t side, alignment, x;
  } cases[] = {
      {false, 0, 32, 0, 430},     {false, 1, 16, 0x200, 130}, {false, 2, 32, 0, 430},
      {false, 3, 32, 0x200, 430}, {true, 0, 32, 0x200, 430},  {true, 1, 32, 0x200, 430},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qx_group_palette_side(c.stacked, c.role), c.side) << c.stacked << c.role;
    EXPECT_EQ(qx_group_palette_alignment(c.stacked, c.role), c.alignment) << c.stacked << c.role;
    EXPECT_EQ(qx_group_palette_anchor_x(c.stacked, c.role, 100, 400, 130, 300), c.x) << c.stacked << c.role;
  }
  // A span beyond the window is clipped to it.
  EXPECT_EQ(qx_group_palette_anchor_x(false, 1, 100, 400, 40, 300), 100);
  EXPECT_EQ(qx_group_palette_anchor_x(false, 0, 100, 400, 130, 900), 500);
}

TEST(CoordinatorRules, Drops) {
  EXPECT_EQ(qx_pane_drop(false, 1, true), QxPaneDrop::refuse);
  EXPECT_EQ(qx_pane_drop(true, 1, true), QxPaneDrop::one_url);
  EXPECT_EQ(qx_pane_drop(true, 2, false), QxPaneDrop::several_urls);
  EXPECT_EQ(qx_pane_drop(true, 0, true), QxPaneDrop::content);
  EXPECT_EQ(qx_pane_drop(true, 0, false), QxPaneDrop::refuse);
  for (int32_t kind = 1; kind <= 6; ++kind) EXPECT_EQ(qx_dropped_source_is_output(kind), kind <= 2) << kind;
}
