// The checked list's and the list panels' headless rules: the check-box
// image of a row, list formats, the buttons a selection enables and the
// row selected after a removal.
#include <gtest/gtest.h>

#include "app/app_list_rules.h"

TEST(ListRules, CheckBoxImagesAndFormats) {
  EXPECT_EQ(qx_check_box_image(true, true, false), 0);
  EXPECT_EQ(qx_check_box_image(true, true, true), 1);
  EXPECT_EQ(qx_check_box_image(true, false, false), 2);
  EXPECT_EQ(qx_check_box_image(true, false, true), 3);
  EXPECT_EQ(qx_check_box_image(false, true, true), -1);
  EXPECT_EQ(qx_list_format_alignment(0), 0);
  EXPECT_EQ(qx_list_format_alignment(1), 0x200);
  EXPECT_EQ(qx_list_format_alignment(2), 0x900);
  EXPECT_EQ(qx_list_format_alignment(3), 0);
  EXPECT_EQ(qx_list_format_alignment(-1), 0);
}

TEST(ListRules, ButtonsFollowTheSelection) {
  struct Case {
    int selected, first, count;
    bool editable;
    bool edit, export_, remove, up, down;
  };
  const Case cases[] = {
      {1, 0, 3, true, true, true, true, false, true},     // top row
      {1, 2, 3, true, true, true, true, true, false},     // last row
      {1, 1, 3, true, true, true, true, true, true},      // middle
      {2, 0, 3, true, false, false, false, false, false}, // two rows
      {0, -1, 3, true, false, false, false, false, false},
      {1, 1, 3, false, false, true, false, false, false}, // not editable: export only
      {1, 0, 1, true, true, true, true, false, false},    // the only row
  };
  for (const Case& c : cases) {
    const SQxListButtonStates states = qx_list_button_states(c.selected, c.first, c.count, c.editable);
    EXPECT_EQ(states.edit, c.edit) << c.selected << " " << c.first;
    EXPECT_EQ(states.export_, c.export_) << c.selected << " " << c.first;
    EXPECT_EQ(states.remove, c.remove) << c.selected << " " << c.first;
    EXPECT_EQ(states.move_up, c.up) << c.selected << " " << c.first;
    EXPECT_EQ(states.move_down, c.down) << c.selected << " " << c.first;
  }
}

TEST(ListRules, SelectionAfterARemoval) {
  EXPECT_EQ(qx_selection_after_remove(1, 3), 1);
  EXPECT_EQ(qx_selection_after_remove(3, 3), 2);
  EXPECT_EQ(qx_selection_after_remove(0, 0), -1);
}
