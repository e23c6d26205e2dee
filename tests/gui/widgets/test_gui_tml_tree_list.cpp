// The markup tree list on a shown window: markup and escaped cells, the
// column flags, a main-column cell drawn from the cell's left edge, and a
// refused cell that paints nothing.
#include <gtest/gtest.h>
#include <wx/dcclient.h>

#include "gui/widgets/gui_tml_tree_list.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

class TmlTreeList : public GuiTest {};

TEST_F(TmlTreeList, CellsAreMarkupOrShownLiterally) {
  auto* tree = new VqTMLTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxTR_HIDE_ROOT);
  tree->AddColumn("main", 100);
  tree->AddColumn("plain", 100);
  tree->AddColumn("literal", 100);
  tree->SetColumnMarkup(0, true);
  VqTreeListColumnInfo literal = tree->GetColumn(2);
  literal.flags = VQ_TLC_DRAW_TEXT | VQ_TLC_NO_IMAGE;
  tree->SetColumn(2, literal);
  EXPECT_TRUE(tree->IsMarkupColumn(0));
  EXPECT_FALSE(tree->IsMarkupColumn(2));
  const wxTreeItemId root = tree->AddRoot("");
  const wxTreeItemId item = tree->AppendItem(root, "<b>bold</b>");
  tree->SetItemText(item, 2, "a < b & c");
  EXPECT_EQ(tree->CellMarkup(item, 2), "a &l; b &a; c");
  EXPECT_EQ(tree->CellMarkup(item, 0), "<b>bold</b>");
  // The literal cell measures as its text does.
  wxClientDC dc(tree->GetMainWindow());
  dc.SetFont(tree->GetItemFont(item));
  EXPECT_EQ(tree->GetCellTextWidth(2, item), dc.GetTextExtent("a < b & c").x);
  // Off clears every flag, not only the markup bits.
  tree->SetColumnMarkup(2, false);
  EXPECT_EQ(tree->GetColumn(2).flags, 0);
}

TEST_F(TmlTreeList, AMainColumnCellStartsAtTheCellsLeftEdge) {
  auto* tree = new VqTMLTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200),
                                     wxTR_HAS_BUTTONS | wxTR_NO_LINES);
  tree->AddColumn("main", 150);
  tree->SetColumnMarkup(0, true);
  const wxTreeItemId root = tree->AddRoot("root");
  const wxTreeItemId blue = tree->AppendItem(root, "<S B=#00f P=#00f />x");
  const wxTreeItemId broken = tree->AppendItem(root, "<b>never closed</x>");
  tree->Expand(root);
  const size_t windows = wxTopLevelWindows.size();
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxImage image = gui_test::capture(tree->GetMainWindow());
  gui_test::save_screenshot(tree->GetMainWindow(), "markup");
  wxRect row, bad;
  ASSERT_TRUE(tree->GetBoundingRect(blue, row));
  ASSERT_TRUE(tree->GetBoundingRect(broken, bad));
  const int middle = row.y + row.height / 2;
  EXPECT_PIXEL(image, 2, middle, *wxBLUE, 40);
  // The refused cell: nothing but the background, and no message box.
  for (int x = 0; x < 150; x += 3) EXPECT_PIXEL(image, x, bad.y + bad.height / 2, *wxWHITE, 8) << x;
  EXPECT_EQ(tree->GetCellTextWidth(0, broken), 0);
  EXPECT_EQ(wxTopLevelWindows.size(), windows);
}
