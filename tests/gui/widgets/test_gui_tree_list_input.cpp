// The tree-list control driven by the simulated mouse and keyboard: clicks
// and their selections, the expand button and the image, the delayed
// editor, the lasso, a begin-drag handler that destroys the control, the
// key table, type-ahead and in-place editing.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <vector>

#include "gui/widgets/gui_tree_list.h"
#include "gui_common/gui_test.h"
#include "tree_list_test_util.h"

using gui_test::GuiTest;
using gui_test::Input;

namespace {

class TreeListInput : public GuiTest {
 protected:
  // root - a (a1, a2) - b (b1) - c, three columns, column 1 editable.
  VqTreeListCtrl* make_tree(long style, bool expand_all = true) {
    tree = new VqTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(500, 400), style);
    tree->AddColumn("main", 150);
    tree->AddColumn("one", 100, VQ_TLA_LEFT, -1, true, true);
    tree->AddColumn("two", 100);
    sample.fill(tree, true);
    if (expand_all) tree->ExpandAll(root);
    tree->GetMainWindow()->SetFocus();
    EXPECT_TRUE(gui_test::pump_until_idle());
    return tree;
  }
  wxRect row(const wxTreeItemId& item) {
    wxRect rect;
    EXPECT_TRUE(tree->GetBoundingRect(item, rect));
    return rect;
  }
  // A point in the item's cell of column 1.
  wxPoint cell(const wxTreeItemId& item) { return wxPoint(170, row(item).y + row(item).height / 2); }
  wxPoint button(const wxTreeItemId& item) { return wxPoint(row(item).x, row(item).y + row(item).height / 2); }
  wxWindow* window() { return tree->GetMainWindow(); }
  void click_with(int modifier, const wxPoint& at) {
    wxUIActionSimulator simulator;
    simulator.KeyDown(modifier);
    gui_test::pump_until_idle();
    Input::click(window(), at);
    simulator.KeyUp(modifier);
    gui_test::pump_until_idle();
  }

  VqTreeListCtrl* tree = nullptr;
  widgets_test::SampleTree sample;
  wxTreeItemId &root = sample.root, &a = sample.a, &a1 = sample.a1, &a2 = sample.a2, &b = sample.b, &b1 = sample.b1,
               &c = sample.c;
};

}  // namespace

TEST_F(TreeListInput, ClicksSelect) {
  make_tree(wxTR_HAS_BUTTONS);
  Input::click(window(), cell(b));
  EXPECT_TRUE(tree->IsSelected(b));
  EXPECT_EQ(tree->GetCurrentItem(), b);
  // Single mode: a click on the selected item keeps it selected.
  Input::click(window(), cell(b));
  EXPECT_TRUE(tree->IsSelected(b));
  EXPECT_EQ(tree->GetSelectionCount(), 1u);
  // The expand button toggles the item and leaves the selection.
  Input::click(window(), button(a));
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_TRUE(tree->IsSelected(b));
  EXPECT_FALSE(tree->IsSelected(a));
}

TEST_F(TreeListInput, AClickOnTheImageTogglesAndSelects) {
  make_tree(wxTR_HAS_BUTTONS);
  auto* images = new wxImageList(16, 16);
  wxBitmap square(16, 16);
  images->Add(square);
  tree->AssignImageList(images);
  for (const wxTreeItemId& item : {root, a, a1, a2, b, b1, c}) tree->SetItemImage(item, 0);
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxRect rect = row(a);
  // The image sits before the label: 18 pixels left of its start.
  int flags = 0, column = 0;
  const wxPoint on_image(rect.x + 9 + 2 + 8, rect.y + rect.height / 2);
  const wxPoint in_control = tree->ScreenToClient(window()->ClientToScreen(on_image));
  ASSERT_EQ(tree->HitTest(in_control, flags, column), a);
  ASSERT_TRUE(flags & wxTREE_HITTEST_ONITEMICON) << flags;
  Input::click(window(), on_image);
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_TRUE(tree->IsSelected(a));
}

TEST_F(TreeListInput, CtrlClickTogglesAndShiftClickSelectsARange) {
  make_tree(wxTR_HAS_BUTTONS | wxTR_MULTIPLE);
  tree->Collapse(a);
  ASSERT_TRUE(gui_test::pump_until_idle());
  Input::click(window(), cell(c));
  click_with(WXK_SHIFT, cell(a));
  // From c up to a, a's collapsed children counted.
  EXPECT_EQ(tree->GetSelectionCount(), 6u);
  EXPECT_TRUE(tree->IsSelected(a1));
  click_with(WXK_CONTROL, cell(b));
  EXPECT_FALSE(tree->IsSelected(b));
  EXPECT_EQ(tree->GetSelectionCount(), 5u);
  click_with(WXK_CONTROL, cell(b));
  EXPECT_TRUE(tree->IsSelected(b));
  // A plain click on a member of the selection keeps it until the release,
  // then selects it alone.
  Input::click(window(), cell(b));
  EXPECT_EQ(tree->GetSelectionCount(), 1u);
  EXPECT_TRUE(tree->IsSelected(b));
}

TEST_F(TreeListInput, ASecondClickOnTheCurrentItemEditsLaterADoubleClickNever) {
  make_tree(wxTR_HAS_BUTTONS);
  int activated = -2;
  tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, [&](wxTreeEvent& event) { activated = event.GetInt(); });
  Input::click(window(), cell(b));
  ASSERT_EQ(tree->GetCurrentItem(), b);
  // Past the double-click time, so that the next press starts a new click.
  gui_test::pump_for(600);
  Input::double_click(window(), cell(b));
  EXPECT_EQ(activated, 1);
  gui_test::pump_for(400);
  EXPECT_FALSE(tree->IsEditing());
  gui_test::pump_for(600);
  Input::click(window(), cell(b));
  EXPECT_FALSE(tree->IsEditing());
  EXPECT_TRUE(gui_test::pump_until([&] { return tree->IsEditing(); }, 1000));
  ASSERT_NE(tree->GetMainWindow()->GetEditControl(), nullptr);
  EXPECT_EQ(tree->GetMainWindow()->GetEditControl()->GetValue(), "b-1");
}

TEST_F(TreeListInput, TheLassoSelectsWhileDraggingAndShrinksBack) {
  make_tree(wxTR_HAS_BUTTONS | wxTR_MULTIPLE);
  Input::click(window(), cell(a));
  // Past the double-click time: the press below starts a drag, not a double click.
  gui_test::pump_for(600);
  wxUIActionSimulator simulator;
  auto at = [&](const wxTreeItemId& item) { return window()->ClientToScreen(cell(item)); };
  simulator.MouseMove(at(a));
  gui_test::pump_until_idle();
  simulator.MouseDown();
  gui_test::pump_until_idle();
  for (const wxTreeItemId& item : {a1, a2, b, b1}) {
    simulator.MouseMove(at(item));
    gui_test::pump_for(60);
    gui_test::pump_until_idle();
  }
  EXPECT_TRUE(tree->GetMainWindow()->IsLassoMode());
  EXPECT_EQ(tree->GetSelectionCount(), 5u);
  // Back towards the anchor: the rows left behind lose their selection.
  simulator.MouseMove(at(a2));
  gui_test::pump_until_idle();
  EXPECT_TRUE(tree->IsSelected(a2));
  EXPECT_FALSE(tree->IsSelected(b));
  EXPECT_FALSE(tree->IsSelected(b1));
  EXPECT_EQ(tree->GetSelectionCount(), 3u);
  simulator.MouseUp();
  gui_test::pump_until_idle();
  EXPECT_FALSE(tree->GetMainWindow()->IsLassoMode());
  EXPECT_EQ(tree->GetCurrentItem(), a2);
}

TEST_F(TreeListInput, ABeginDragHandlerMayDestroyTheControl) {
  make_tree(wxTR_HAS_BUTTONS | wxTR_MULTIPLE);
  bool began = false;
  tree->Bind(wxEVT_TREE_BEGIN_DRAG, [&](wxTreeEvent&) {
    began = true;
    tree->Destroy();
  });
  wxUIActionSimulator simulator;
  const wxPoint from = window()->ClientToScreen(cell(a));
  simulator.MouseMove(from);
  gui_test::pump_until_idle();
  simulator.MouseDown();
  gui_test::pump_until_idle();
  for (int step = 1; step <= 4 && !began; ++step) {
    simulator.MouseMove(from + wxPoint(0, step * 10));
    gui_test::pump_for(60);
    gui_test::pump_until_idle();
  }
  simulator.MouseUp();
  gui_test::pump_until_idle();
  EXPECT_TRUE(began);
}

TEST_F(TreeListInput, TheKeyTable) {
  make_tree(wxTR_HAS_BUTTONS | wxTR_MULTIPLE, false);
  // Down on a control without a current item takes the first item.
  Input::key(WXK_DOWN);
  EXPECT_EQ(tree->GetCurrentItem(), root);
  EXPECT_TRUE(tree->IsSelected(root));
  // Right expands without moving; Left collapses without moving.
  Input::key(WXK_RIGHT);
  EXPECT_TRUE(tree->IsExpanded(root));
  EXPECT_EQ(tree->GetCurrentItem(), root);
  Input::key(WXK_DOWN);
  EXPECT_EQ(tree->GetCurrentItem(), a);
  Input::key(WXK_RIGHT);
  EXPECT_TRUE(tree->IsExpanded(a));
  Input::key(WXK_LEFT);
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_EQ(tree->GetCurrentItem(), a);
  // Ctrl+Down moves the current item only.
  Input::key(WXK_DOWN, wxMOD_CONTROL);
  EXPECT_EQ(tree->GetCurrentItem(), b);
  EXPECT_TRUE(tree->IsSelected(a));
  EXPECT_FALSE(tree->IsSelected(b));
  Input::key(WXK_END);
  EXPECT_EQ(tree->GetCurrentItem(), c);
  Input::key(WXK_HOME);
  EXPECT_EQ(tree->GetCurrentItem(), root);
  // The keypad's '*' expands the selection recursively.
  Input::key(WXK_DOWN);
  ASSERT_EQ(tree->GetCurrentItem(), a);
  Input::key(WXK_NUMPAD_MULTIPLY);
  EXPECT_TRUE(tree->IsExpanded(a));
  EXPECT_TRUE(tree->IsSelected(a1));
}

TEST_F(TreeListInput, TypeAhead) {
  make_tree(wxTR_HAS_BUTTONS);
  tree->SetItemText(a, "ab");
  const wxTreeItemId xray = tree->AppendItem(root, "x-ray");
  ASSERT_TRUE(gui_test::pump_until_idle());
  tree->SetCurrentItem(c);
  // "a" goes on from c and wraps to "ab"; "b" within the second tests the
  // current item first and keeps it.
  Input::type("a");
  EXPECT_EQ(tree->GetCurrentItem(), a);
  Input::type("b");
  EXPECT_EQ(tree->GetCurrentItem(), a);
  // A new search after the second; no "xq" item: the text is cut back to "x".
  gui_test::pump_for(1100);
  Input::type("xq");
  EXPECT_EQ(tree->GetCurrentItem(), xray);
  EXPECT_TRUE(tree->IsSelected(xray));
}

TEST_F(TreeListInput, EditingEndsWithItsEvents) {
  make_tree(wxTR_HAS_BUTTONS);
  std::vector<int> ends;
  bool veto = false;
  tree->Bind(wxEVT_TREE_END_LABEL_EDIT, [&](wxTreeEvent& event) {
    ends.push_back(event.GetInt());
    if (veto) event.Veto();
  });
  auto edit = [&](const wxString& text, int key) {
    tree->EditLabel(b, 1);
    EXPECT_TRUE(gui_test::pump_until_idle());
    wxTextCtrl* editor = tree->GetMainWindow()->GetEditControl();
    EXPECT_NE(editor, nullptr);
    if (!editor) return;
    editor->SetValue(text);
    Input::key(key);
    gui_test::pump_until_idle();
  };
  edit("changed", WXK_ESCAPE);
  EXPECT_EQ(tree->GetItemText(b, 1), "b-1");
  EXPECT_TRUE(ends.empty());
  edit("b-1", WXK_RETURN);
  EXPECT_TRUE(ends.empty());
  edit("new", WXK_RETURN);
  EXPECT_EQ(ends, std::vector<int>{1});
  EXPECT_EQ(tree->GetItemText(b, 1), "new");
  EXPECT_FALSE(tree->IsEditing());
  veto = true;
  edit("vetoed", WXK_RETURN);
  EXPECT_EQ(tree->GetItemText(b, 1), "new");
  veto = false;
  // Losing the focus with a changed text ends the edit too.
  tree->EditLabel(b, 1);
  ASSERT_TRUE(gui_test::pump_until_idle());
  ASSERT_NE(tree->GetMainWindow()->GetEditControl(), nullptr);
  wxTextCtrl* editor = tree->GetMainWindow()->GetEditControl();
  editor->SetValue("left");
  // Without a window manager the toolkit reports no focus change inside
  // the frame: the editor is told as the toolkit would tell it.
  wxFocusEvent lost(wxEVT_KILL_FOCUS, editor->GetId());
  lost.SetEventObject(editor);
  editor->GetEventHandler()->ProcessEvent(lost);
  EXPECT_TRUE(gui_test::pump_until([&] { return !tree->IsEditing(); }, 2000));
  EXPECT_EQ(tree->GetItemText(b, 1), "left");
  EXPECT_EQ(ends.size(), 3u);
  // A vetoed beginning leaves no editor and no edit item.
  tree->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [](wxTreeEvent& event) { event.Veto(); });
  tree->EditLabel(b, 1);
  EXPECT_FALSE(tree->IsEditing());
  EXPECT_EQ(tree->GetMainWindow()->GetEditControl(), nullptr);
  // An out-of-range column does nothing.
  tree->EditLabel(b, 7);
  EXPECT_FALSE(tree->IsEditing());
}

TEST_F(TreeListInput, AControlDestroyedWhileEditingTakesItsEditorAlong) {
  make_tree(wxTR_HAS_BUTTONS);
  int ends = 0;
  tree->Bind(wxEVT_TREE_END_LABEL_EDIT, [&](wxTreeEvent&) { ++ends; });
  tree->EditLabel(b, 1);
  ASSERT_TRUE(gui_test::pump_until_idle());
  wxEditTextCtrl* editor = tree->GetMainWindow()->GetEditControl();
  ASSERT_NE(editor, nullptr);
  editor->SetValue("changed");
  tree->Destroy();
  tree = nullptr;
  // The editor went with its window and is not deleted again at idle.
  EXPECT_TRUE(gui_test::pump_until_idle());
  EXPECT_EQ(ends, 0);
}
