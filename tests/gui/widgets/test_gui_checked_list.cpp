// The checked list on a shown window: a click on a row's check box (its
// event, a veto that puts the box back), disabled rows, a list without
// boxes, the rows as a list control addresses them, the deselection sent
// by deletes and the columns fitted once at Thaw.
#include <gtest/gtest.h>

#include <vector>

#include "gui/widgets/gui_checked_list.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;
using gui_test::Input;

namespace {

struct SeenEvent {
  wxEventType type;
  long index;
  int value;
};

class CheckedList : public GuiTest {
 protected:
  VqCheckedListCtrl* make_list(long style, int rows) {
    list = new VqCheckedListCtrl;
    EXPECT_TRUE(list->Create(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300), style));
    list->InsertColumn(0, "name");
    list->InsertColumn(1, "size", 1);
    for (int row = 0; row < rows; ++row) list->InsertItem(row, wxString::Format("row %d", row));
    for (const wxEventTypeTag<wxListEvent>& type : {wxEVT_LIST_ITEM_CHECKED, wxEVT_LIST_ITEM_UNCHECKED, wxEVT_LIST_ITEM_DESELECTED,
                             wxEVT_LIST_ITEM_SELECTED})
      list->Bind(type, [this](wxListEvent& event) {
        seen.push_back({event.GetEventType(), event.GetIndex(), event.GetInt()});
        if (veto && event.GetEventType() != wxEVT_LIST_ITEM_SELECTED) event.Veto();
      });
    EXPECT_TRUE(gui_test::pump_until_idle());
    return list;
  }
  // The middle of the row's check box in the items window: the first point
  // of the row that hits the image.
  wxPoint box(long row) {
    const wxTreeItemId item = list->RowItem(row);
    wxRect rect;
    EXPECT_TRUE(list->GetBoundingRect(item, rect));
    const int y = rect.y + rect.height / 2;
    for (int x = 0; x < 100; ++x) {
      int flags = 0, column = -1;
      const wxPoint in_control = list->ScreenToClient(list->GetMainWindow()->ClientToScreen(wxPoint(x, y)));
      if (list->HitTest(in_control, flags, column) == item && (flags & kQxHitOnImage)) return wxPoint(x + 8, y);
    }
    ADD_FAILURE() << "no check box on row " << row;
    return wxPoint(0, y);
  }
  // Black pixels of the 16 x 16 image around the box's middle: the tick
  // adds some to the box's black inner edges.
  int black_pixels(long row) {
    const wxPoint at = box(row);
    const wxImage image = gui_test::capture(list->GetMainWindow());
    int count = 0;
    for (int y = at.y - 8; y < at.y + 8; ++y)
      for (int x = at.x - 8; x < at.x + 8; ++x)
        if (x >= 0 && y >= 0 && image.GetRed(x, y) < 40 && image.GetGreen(x, y) < 40 && image.GetBlue(x, y) < 40)
          ++count;
    return count;
  }
  std::vector<SeenEvent> of_type(wxEventType type) const {
    std::vector<SeenEvent> found;
    for (const SeenEvent& event : seen)
      if (event.type == type) found.push_back(event);
    return found;
  }

  VqCheckedListCtrl* list = nullptr;
  std::vector<SeenEvent> seen;
  bool veto = false;
};

}  // namespace

TEST_F(CheckedList, AClickOnTheBoxTogglesWithOneEventAndAVetoPutsItBack) {
  make_list(0, 3);
  EXPECT_TRUE(list->GetWindowStyleFlag() & kQxTrHideRoot);
  const int unchecked_black = black_pixels(1);
  Input::click(list->GetMainWindow(), box(1));
  EXPECT_TRUE(list->IsChecked(1));
  ASSERT_EQ(of_type(wxEVT_LIST_ITEM_CHECKED).size(), 1u);
  EXPECT_EQ(of_type(wxEVT_LIST_ITEM_CHECKED)[0].index, 1);
  EXPECT_EQ(of_type(wxEVT_LIST_ITEM_CHECKED)[0].value, 1);
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_UNCHECKED).empty());
  // The click selected the row alone.
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_BELOW, wxLIST_STATE_FOCUSED), 1);
  EXPECT_EQ(list->GetSelectedItemCount(), 1);
  ASSERT_TRUE(gui_test::pump_until_idle());
  const int checked_black = black_pixels(1);
  EXPECT_GT(checked_black, unchecked_black + 5);
  gui_test::save_screenshot(list, "checked");

  seen.clear();
  veto = true;
  // Past the double-click time: the second press is a press of its own.
  gui_test::pump_for(700);
  Input::click(list->GetMainWindow(), box(1));
  ASSERT_EQ(of_type(wxEVT_LIST_ITEM_UNCHECKED).size(), 1u);
  EXPECT_EQ(of_type(wxEVT_LIST_ITEM_UNCHECKED)[0].value, 0);
  EXPECT_TRUE(list->IsChecked(1));
  ASSERT_TRUE(gui_test::pump_until_idle());
  EXPECT_EQ(black_pixels(1), checked_black);
}

TEST_F(CheckedList, DisabledRowsAndListsWithoutBoxesDoNotToggle) {
  make_list(0, 2);
  list->Check(0, true);
  list->Enable(0, false);
  EXPECT_EQ(list->GetItemImage(list->RowItem(0)), 3);
  EXPECT_EQ(list->GetItemImage(list->RowItem(1)), 0);
  Input::click(list->GetMainWindow(), box(0));
  EXPECT_TRUE(list->IsChecked(0));
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_CHECKED).empty());
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_UNCHECKED).empty());
  // Check and the *All forms send nothing.
  list->CheckAll(false);
  list->EnableAll(true);
  list->Check(1);
  EXPECT_EQ(list->GetItemImage(list->RowItem(0)), 0);
  EXPECT_EQ(list->GetItemImage(list->RowItem(1)), 1);
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_CHECKED).empty());

  auto* plain = new VqCheckedListCtrl;
  ASSERT_TRUE(plain->Create(frame(), wxID_ANY, wxPoint(0, 320), wxSize(400, 200), VQ_CLC_NO_CHECKBOXES));
  EXPECT_FALSE(plain->HasCheckBoxes());
  plain->InsertColumn(0, "name");
  plain->InsertItem(0, "only");
  plain->Check(0, true);
  EXPECT_EQ(plain->GetItemImage(plain->RowItem(0)), -1);
  EXPECT_EQ(plain->GetImageList(), nullptr);
  ASSERT_TRUE(gui_test::pump_until_idle());
  wxRect rect;
  ASSERT_TRUE(plain->GetBoundingRect(plain->RowItem(0), rect));
  for (int x = 0; x < 40; x += 4) {
    int flags = 0, column = -1;
    const wxPoint point = plain->ScreenToClient(plain->GetMainWindow()->ClientToScreen(wxPoint(x, rect.y + 4)));
    plain->HitTest(point, flags, column);
    EXPECT_FALSE(flags & kQxHitOnImage) << x;
  }
  Input::click(plain->GetMainWindow(), wxPoint(10, rect.y + rect.height / 2));
  EXPECT_TRUE(plain->IsChecked(0));
}

TEST_F(CheckedList, RowsAsAListControlAddressesThem) {
  make_list(kQxTrMultiple, 4);
  EXPECT_EQ(list->GetItemCount(), 4);
  EXPECT_EQ(list->GetColumnAlignment(1), VQ_TLA_RIGHT);
  list->InsertColumn(2, "centred", 2);
  list->InsertColumn(3, "other", 7);
  EXPECT_EQ(list->GetColumnAlignment(2), VQ_TLA_CENTER);
  EXPECT_EQ(list->GetColumnAlignment(3), VQ_TLA_LEFT);
  // Column 0 keeps the check box; another column takes text and image.
  EXPECT_EQ(list->SetItem(2, 0, "renamed", 5), 2);
  EXPECT_EQ(list->GetItemText(list->RowItem(2)), "renamed");
  EXPECT_EQ(list->GetItemImage(list->RowItem(2)), 0);
  EXPECT_EQ(list->SetItem(2, 2, "cell", 0), 2);
  EXPECT_EQ(list->GetItemText(list->RowItem(2), 2), "cell");
  EXPECT_EQ(list->GetItemImage(list->RowItem(2), 2), 0);
  // Selection by state bits; the search ignores geometry and state.
  EXPECT_TRUE(list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED));
  list->SelectItem(list->RowItem(3), wxTreeItemId(), false);
  EXPECT_EQ(list->GetSelectedItemCount(), 2);
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ABOVE, wxLIST_STATE_DROPHILITED), 1);
  EXPECT_EQ(list->GetNextItem(1), 3);
  EXPECT_EQ(list->GetNextItem(3), -1);
  // An inserted row goes before the row at its index.
  list->InsertItem(0, "first");
  EXPECT_EQ(list->GetItemText(list->RowItem(0)), "first");
  EXPECT_EQ(list->GetNextItem(-1), 2);
  const std::vector<SeenEvent> selected = of_type(wxEVT_LIST_ITEM_SELECTED);
  ASSERT_FALSE(selected.empty());
  EXPECT_EQ(selected.back().index, 3);
}

TEST_F(CheckedList, DeletesSendOneDeselectionOnlyWhenARowWasSelected) {
  make_list(kQxTrMultiple, 3);
  list->DeleteItem(2);
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_DESELECTED).empty());
  list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->DeleteItem(1);
  ASSERT_EQ(of_type(wxEVT_LIST_ITEM_DESELECTED).size(), 1u);
  EXPECT_EQ(of_type(wxEVT_LIST_ITEM_DESELECTED)[0].index, -1);
  EXPECT_EQ(list->GetItemCount(), 1);

  seen.clear();
  list->InsertItem(1, "b");
  list->InsertItem(2, "c");
  list->DeleteAllItems();
  EXPECT_TRUE(of_type(wxEVT_LIST_ITEM_DESELECTED).empty());
  list->InsertItem(0, "a");
  list->InsertItem(1, "b");
  list->SelectAll();
  list->DeleteAllItems();
  ASSERT_EQ(of_type(wxEVT_LIST_ITEM_DESELECTED).size(), 1u);
  EXPECT_EQ(of_type(wxEVT_LIST_ITEM_DESELECTED)[0].index, -1);
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_TRUE(list->GetRootItem().IsOk());
}

TEST_F(CheckedList, RowsInsertedWhileFrozenFitTheColumnAtThaw) {
  make_list(0, 0);
  list->Freeze();
  list->SetColumnWidth(0, 7);
  for (int row = 0; row < 10; ++row) list->InsertItem(row, wxString::Format("a rather long row label %d", row));
  EXPECT_TRUE(list->IsFrozen());
  EXPECT_EQ(list->GetColumnWidth(0), 7);
  list->Thaw();
  EXPECT_FALSE(list->IsFrozen());
  const int fitted = list->GetColumnWidth(0);
  EXPECT_GT(fitted, list->GetTextExtent("a rather long row label 0").x);
  // A short column is as wide as its heading and "MM".
  EXPECT_EQ(list->GetColumnWidth(1), list->GetTextExtent("sizeMM").x);
  // Unfrozen, an insertion fits at once.
  list->InsertItem(10, "a much much longer row label than the ten before");
  EXPECT_GT(list->GetColumnWidth(0), fitted);
}
