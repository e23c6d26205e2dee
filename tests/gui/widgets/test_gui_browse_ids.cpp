// Browse identifiers: menu entries by slot and action, the range's end, and
// the placeholders' clicks in their slot order.
#include <gtest/gtest.h>
#include <wx/xrc/xmlres.h>

#include "gui/widgets/gui_browse_ids.h"

namespace {

TEST(BrowseIds, MenuEntriesAndPlaceholderClicksDecodeToTheirSlots) {
  struct Case {
    int32_t id;
    bool folder;
    bool decoded;
    int32_t slot, action;
  };
  const int32_t extra = 31999;
  const Case cases[] = {
      {6249, false, true, 0, 0},
      {6249 + 9, false, true, 0, 9},
      {6249 + 10, false, false, 0, 10},  // past the ten actions of a menu
      {6781, false, true, 1, 0},
      {7313 + 3, false, true, 2, 3},
      {7845 + 1, false, true, 3, 1},
      {8376, false, false, 3, 531},
      {wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE0")), false, true, 2, 0},
      {wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE1")), true, true, 0, 1},
      {extra, false, true, 0, 0},
      {wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE2")), false, true, 1, 0},
      {wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE3")), true, true, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t slot = -1, action = -1;
    EXPECT_EQ(decode_browse_id(c.id, slot, action, c.folder, extra), c.decoded);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(action, c.action);
  }
  // The end of the range and unknown identifiers belong to no slot.
  int32_t slot = -1, action = -1;
  EXPECT_FALSE(decode_browse_id(8377, slot, action, false, extra));
  EXPECT_FALSE(decode_browse_id(5000, slot, action, false, 0));
  EXPECT_FALSE(decode_browse_id(0, slot, action, false, 0)) << "0 is no extra identifier";
}

TEST(BrowseIds, MenusNumberedFromTheirFirstIdentifier) {
  int32_t slot = -1, action = -1;
  EXPECT_TRUE(decode_browse_menu_id(7313 + 4, slot, action, kFirstBrowseMenuId));
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(action, 4);
  EXPECT_FALSE(decode_browse_menu_id(8377, slot, action, kFirstBrowseMenuId));
  EXPECT_EQ(slot, 4);
  EXPECT_FALSE(decode_browse_menu_id(6249 + 11, slot, action, kFirstBrowseMenuId));
  EXPECT_EQ(action, 11);
}

}  // namespace
