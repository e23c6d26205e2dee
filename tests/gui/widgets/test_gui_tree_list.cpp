// The tree-list control on a shown window: its events (deletion, expansion,
// header notifications as list events), the header's columns in step with
// the model's, and the painted geometry judged by a few probes.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "gui/widgets/gui_tree_list.h"
#include "gui_common/gui_test.h"
#include "tree_list_test_util.h"

using gui_test::GuiTest;

namespace {

// Counts the toolkit's assertions instead of reporting them.
struct Asserts {
  // The count starts afresh with each guard, and the previous handler is kept so that the
  // destructor can put it back. While the guard lives, a failed toolkit check reports nothing and
  // the called method goes on to its fallback value, which the tests then check together with the
  // count.
  Asserts() {
    s_count = 0;
    m_previous = wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString&) {
      ++s_count;
    });
  }
  ~Asserts() { wxSetAssertHandler(m_previous); }
  // Static because wxSetAssertHandler takes a plain function pointer: the lambda cannot capture
  // the guard, so it needs a counter reachable without one. A second guard created while one lives
  // would set the count back to 0.
  static inline int s_count = 0;
  wxAssertHandler_t m_previous;
};

// Counts the calls of the overridable Expand.
class CountingTree : public VqTreeListCtrl {
 public:
  using VqTreeListCtrl::VqTreeListCtrl;
  // Counts the call before handing it on, so a call that opens nothing, as on a leaf, still adds
  // one.
  void Expand(const wxTreeItemId& item) override {
    ++expands;
    VqTreeListCtrl::Expand(item);
  }
  int expands = 0;
};

// Integer mean of the three channels, from 0 for black to 255 for white. Coloured ink counts as
// dark too: pure red gives 255 / 3 = 85. The point must lie inside the image.
int brightness(const wxImage& image, int x, int y) {
  return (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y)) / 3;
}

// The darkest pixel of the band [x0, x1) at the row's middle line.
int darkest(const wxImage& image, int x0, int x1, int y0, int y1) {
  // Starting from white means an empty band returns 255. A "greater than" check on such a band
  // would pass without having looked at a pixel, so callers must keep x0 < x1 and y0 < y1. The
  // upper bounds are excluded.
  int darkest_seen = 255;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) darkest_seen = std::min(darkest_seen, brightness(image, x, y));
  return darkest_seen;
}

// Gives the tests a real control in the fixture's frame, filled from the shared sample tree. A
// test has to call make_tree before it uses the item ids; tests that need other columns or rows
// build their own control and leave the sample alone.
class TreeList : public GuiTest {
 protected:
  // Three columns and root - a (a1, a2) - b (b1), shown in the frame.
  CountingTree* make_tree(long style = wxTR_HAS_BUTTONS) {
    // The frame is the parent and destroys the tree with itself, so the tests do not delete it.
    auto* tree = new CountingTree(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300), style);
    tree->AddColumn("main", 120);
    tree->AddColumn("one", 80);
    tree->AddColumn("two", 60);
    // Filled once the three columns are there, since the sample has texts for the further cells as
    // well: a1 holds "a1-2" in column 2. The branches start collapsed, so tests that need a1 or b1
    // on screen expand them first.
    sample.fill(tree, false);
    return tree;
  }
  widgets_test::SampleTree sample;
  // References into sample, not copies: they show the ids as soon as fill has set them. Before
  // make_tree they name no item.
  wxTreeItemId &root = sample.root, &a = sample.a, &a1 = sample.a1, &a2 = sample.a2, &b = sample.b, &b1 = sample.b1;
};

}  // namespace

// Creation by name needs the class in the toolkit's runtime class table and a default constructor.
// The objects are deleted without Create having been called, so the destructors must cope with a
// window that was never built.
TEST_F(TreeList, TheThreeWindowsAreCreatableByName) {
  for (const char* name : {"VqTreeListCtrl", "VqTreeListMainWindow", "VqTreeListHeaderWindow"}) {
    wxObject* made = wxCreateDynamicObject(name);
    EXPECT_NE(dynamic_cast<wxWindow*>(made), nullptr) << name;
    delete made;
  }
}

TEST_F(TreeList, DeleteEventsComeOncePerItemParentFirst) {
  CountingTree* tree = make_tree();
  std::vector<wxString> deleted;
  tree->Bind(wxEVT_TREE_DELETE_ITEM, [&](wxTreeEvent& event) {
    EXPECT_EQ(event.GetEventObject(), tree);
    EXPECT_EQ(event.GetId(), tree->GetId());
    // Reads the text inside the handler, so an item must still be intact when its deletion is
    // announced.
    deleted.push_back(tree->GetItemText(event.GetItem()));
  });
  tree->Delete(a);
  EXPECT_EQ(deleted, (std::vector<wxString>{"a", "a1", "a2"}));
  deleted.clear();
  // The branch of a is already gone, so this second round announces just what is left: the root,
  // then b and b1.
  tree->DeleteRoot();
  EXPECT_EQ(deleted, (std::vector<wxString>{"root", "b", "b1"}));
  EXPECT_FALSE(tree->GetRootItem().IsOk());
}

TEST_F(TreeList, AVetoedExpansionStopsExpandAllInThatBranchOnly) {
  CountingTree* tree = make_tree();
  tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [&](wxTreeEvent& event) {
    // Refuses a alone; root and b may open.
    if (event.GetItem() == a) event.Veto();
  });
  int expanded = 0;
  tree->Bind(wxEVT_TREE_ITEM_EXPANDED, [&](wxTreeEvent&) { ++expanded; });
  tree->ExpandAll(root);
  EXPECT_TRUE(tree->IsExpanded(root));
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_TRUE(tree->IsExpanded(b));
  // Two expansions completed, root and b. The vetoed a sends no "expanded" event.
  EXPECT_EQ(expanded, 2);
  // Toggle goes through the overridden Expand.
  tree->Toggle(b1);
  // One call, although ExpandAll has already opened root and b: it does not go through the
  // overridable Expand. Toggle does, even for b1, which has no children to show.
  EXPECT_EQ(tree->expands, 1);
  // ExpandAll left b open, so this first toggle collapses it and the count stays at 1; the next
  // one opens it again and makes it 2.
  tree->Toggle(b);
  EXPECT_FALSE(tree->IsExpanded(b));
  tree->Toggle(b);
  EXPECT_EQ(tree->expands, 2);
  EXPECT_TRUE(tree->IsExpanded(b));
}

TEST_F(TreeList, LinesRoundTripAndItemRules) {
  CountingTree* tree = make_tree(wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT);
  EXPECT_EQ(tree->GetItemLine(a), 1);
  for (const wxTreeItemId& item : {root, a, a1, a2, b, b1}) EXPECT_EQ(tree->GetItemAtLine(tree->GetItemLine(item)), item);
  // The two queries are not interchangeable: a holds a1 and a2, yet GetItemHasChildren answers
  // false for it.
  EXPECT_FALSE(tree->GetItemHasChildren(a));
  EXPECT_TRUE(tree->HasChildren(a));
  // The sample has six items; the root, hidden by this style, is left out of the count.
  EXPECT_EQ(tree->GetCount(), 5u);
  // The control's search: collapsed branches count only for the full tree.
  EXPECT_EQ(tree->FindItem(wxTreeItemId(), "B1", 0x20), b1);
  EXPECT_FALSE(tree->FindItem(wxTreeItemId(), "B1", 0x21).IsOk());
  // The search starts at b and still finds a, which stands before it, so it is not confined to the
  // items after its start.
  EXPECT_EQ(tree->FindItem(b, "a", 0x10), a);
  // The style query joins the control's bits and the items window's.
  tree->GetMainWindow()->SetWindowStyleFlag(tree->GetMainWindow()->GetWindowStyleFlag() | wxTR_ROW_LINES);
  EXPECT_TRUE(tree->GetWindowStyleFlag() & wxTR_ROW_LINES);
  // A new style reaches the items window, which keeps its keys and scrollbars.
  tree->SetWindowStyleFlag(wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_MULTIPLE);
  EXPECT_TRUE(tree->GetMainWindow()->Model().HasStyle(wxTR_MULTIPLE));
  EXPECT_TRUE(tree->GetMainWindow()->HasFlag(wxWANTS_CHARS));
  EXPECT_TRUE(tree->GetMainWindow()->HasFlag(wxVSCROLL));
  EXPECT_TRUE(tree->GetMainWindow()->Model().m_positionsStale);
  // The data learns its item and goes with it; SetItemData leaves the old one.
  auto* data = new wxTreeItemData;
  const wxTreeItemId c = tree->AppendItem(root, "c", -1, -1, data);
  EXPECT_EQ(data->GetId(), c);
  auto* other = new wxTreeItemData;
  tree->SetItemData(c, other);
  EXPECT_EQ(tree->GetItemData(c), other);
  // Once replaced, the old data belongs to the test again and has to be freed here. Deleting it
  // before SetItemData would leave the item pointing at freed memory. The new data stays with the
  // tree.
  delete data;
  // Installed this late so that the count covers just the three bad calls below: two with an
  // invalid item and one with column 5, where the valid columns are 0 to 2. Each gives one
  // assertion and a neutral result.
  Asserts asserts;
  EXPECT_EQ(tree->GetItemText(wxTreeItemId()), "");
  EXPECT_FALSE(tree->GetNext(wxTreeItemId()).IsOk());
  EXPECT_EQ(tree->GetColumnWidth(5), -1);
  EXPECT_EQ(Asserts::s_count, 3);
}

TEST_F(TreeList, HidingAndShowingAColumnKeepsTheHeaderInStep) {
  CountingTree* tree = make_tree();
  VqTreeListHeaderWindow* header = tree->GetHeaderWindow();
  VqTreeListNativeHeader* native = header->GetNativeHeader();
  ASSERT_NE(native, nullptr);
  // 120 + 80 + 60. Hiding column 1 takes its 80 away, which leaves 180.
  EXPECT_EQ(header->GetWidth(), 260);
  EXPECT_EQ(native->GetColumnCount(), 3u);
  tree->SetColumnShown(1, false);
  EXPECT_EQ(header->GetWidth(), 180);
  // The native header holds the shown columns alone, so its indices differ from the tree's while
  // one is hidden: native column 1 is then the tree's column 2, titled "two".
  EXPECT_EQ(native->GetColumnCount(), 2u);
  EXPECT_EQ(native->GetColumn(1).GetTitle(), "two");
  tree->SetColumnShown(1, true);
  EXPECT_EQ(header->GetWidth(), 260);
  EXPECT_EQ(native->GetColumnCount(), 3u);
  EXPECT_EQ(native->GetColumn(1).GetTitle(), "one");
  EXPECT_EQ(native->GetColumn(1).GetWidth(), 80);
  // Titles: 0x900 centred, 0x210 right.
  tree->SetColumnAlignment(1, VQ_TLA_CENTER);
  tree->SetColumnAlignment(2, VQ_TLA_RIGHT_KEEP_END);
  EXPECT_EQ(native->GetColumn(1).GetAlignment(), wxALIGN_CENTRE);
  EXPECT_EQ(native->GetColumn(2).GetAlignment(), wxALIGN_RIGHT);
  // The main column may not be hidden.
  Asserts asserts;
  // Refused with one assertion, and the column stays shown.
  tree->SetColumnShown(0, false);
  EXPECT_TRUE(tree->IsColumnShown(0));
  EXPECT_EQ(Asserts::s_count, 1);
}

TEST_F(TreeList, SortMarks) {
  CountingTree* tree = make_tree();
  VqTreeListNativeHeader* native = tree->GetHeaderWindow()->GetNativeHeader();
  tree->SetMainColumn(1);
  // -1 selects the main column, which is column 1 here, and reads back as 1.
  tree->SetSortingColumn(-1, false);
  EXPECT_EQ(tree->GetSortingColumn(), 1);
  EXPECT_TRUE(native->GetColumn(1).IsSortKey());
  EXPECT_FALSE(native->GetColumn(1).IsSortOrderAscending());
  EXPECT_FALSE(native->GetColumn(0).IsSortKey());
  tree->SetSortingColumn(-2);
  for (unsigned i = 0; i < native->GetColumnCount(); ++i) EXPECT_FALSE(native->GetColumn(i).IsSortKey()) << i;
  // With -2 sorting goes by the main column (now column 1).
  tree->SetSortingColumn(-2, false);
  tree->SortChildren(root);
  // Descending order puts "b-1" before "a-1". GetItemText without a column reads the main column,
  // hence "b-1" and not "b".
  EXPECT_EQ(tree->GetItemText(tree->GetChildAt(root, 0)), "b-1");
}

TEST_F(TreeList, RemovingAndInsertingColumnsKeepsEachTextUnderItsTitle) {
  CountingTree* tree = make_tree();
  // The cells must move with the titles: the texts of column 2 become those of column 1. The
  // insertion below moves them back up and leaves the new column's cells empty.
  tree->RemoveColumn(1);
  EXPECT_EQ(tree->GetColumnText(1), "two");
  EXPECT_EQ(tree->GetItemText(a1, 1), "a1-2");
  EXPECT_EQ(tree->GetHeaderWindow()->GetWidth(), 180);
  tree->InsertColumn(1, "new", 50);
  EXPECT_EQ(tree->GetItemText(a1, 1), "");
  EXPECT_EQ(tree->GetColumnText(2), "two");
  EXPECT_EQ(tree->GetItemText(a1, 2), "a1-2");
  EXPECT_EQ(tree->GetHeaderWindow()->GetNativeHeader()->GetColumn(1).GetTitle(), "new");
}

TEST_F(TreeList, ADividerDragResizesTheColumnAndTheCellsFollow) {
  CountingTree* tree = make_tree();
  tree->ExpandAll(root);
  // -2 means no event has come yet; -1 would not do, because the control itself reports -1 for a
  // place outside the columns.
  int begin = 0, end = 0, clicked = -2;
  tree->Bind(wxEVT_LIST_COL_BEGIN_DRAG, [&](wxListEvent& event) {
    ++begin;
    clicked = event.GetColumn();
  });
  tree->Bind(wxEVT_LIST_COL_END_DRAG, [&](wxListEvent&) { ++end; });
  VqTreeListNativeHeader* native = tree->GetHeaderWindow()->GetNativeHeader();
  ASSERT_TRUE(gui_test::pump_until_idle());
  const int y = native->GetClientSize().y / 2;
  // The divider between columns 0 and 1 is at x 120.
  gui_test::Input::drag(native, wxPoint(119, y), wxPoint(159, y));
  ASSERT_TRUE(gui_test::pump_until([&] { return end > 0; }));
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(clicked, 0);
  // The drag covers 40 pixels, 120 + 40 = 160; the tolerance allows for where on the divider the
  // press took hold.
  EXPECT_NEAR(tree->GetColumnWidth(0), 160, 2);
  // The other two columns keep their 80 + 60 = 140. The sum uses the measured width, so the
  // tolerance above does not matter here.
  EXPECT_EQ(tree->GetHeaderWindow()->GetWidth(), tree->GetColumnWidth(0) + 140);
  // The cells of column 1 now start at the new divider.
  wxRect rect;
  // Lets the new width be painted before the picture is taken.
  ASSERT_TRUE(gui_test::pump_until_idle());
  ASSERT_TRUE(tree->GetBoundingRect(a1, rect));
  const wxImage image = gui_test::capture(tree->GetMainWindow());
  gui_test::save_screenshot(tree->GetMainWindow(), "resized");
  const int row_top = rect.y, row_bottom = rect.y + rect.height;
  // Taken from the control, not assumed to be 160, since the drag may land a pixel or two off.
  const int divider = tree->GetColumnWidth(0);
  EXPECT_LT(darkest(image, divider + 2, divider + 30, row_top, row_bottom), 128);
  // Column 1's text used to start here, at x 122; this is now the blank end of column 0. At a
  // width of 160 the band ends at min(158, 150) = 150, and with a narrower result it still stops
  // short of the divider.
  EXPECT_GT(darkest(image, 122, std::min(divider - 2, 150), row_top, row_bottom), 200);
}

TEST_F(TreeList, AVetoedDividerDoubleClickKeepsTheWidth) {
  CountingTree* tree = make_tree();
  tree->ExpandAll(root);
  bool veto = true;
  int seen = 0;
  tree->Bind(EVT_TREELIST_COL_DIVIDER_DCLICK, [&](wxListEvent& event) {
    ++seen;
    EXPECT_EQ(event.GetColumn(), 1);
    if (veto) event.Veto();
  });
  VqTreeListNativeHeader* native = tree->GetHeaderWindow()->GetNativeHeader();
  // Sends the native header's own event straight to its handler, so the result can be checked at
  // once without pumping events. No column is hidden, so native column 1 is also the tree's column
  // 1.
  auto double_click = [&] {
    wxHeaderCtrlEvent event(wxEVT_HEADER_SEPARATOR_DCLICK, native->GetId());
    event.SetEventObject(native);
    event.SetColumn(1);
    native->GetEventHandler()->ProcessEvent(event);
  };
  double_click();
  EXPECT_EQ(tree->GetColumnWidth(1), 80);
  veto = false;
  double_click();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(tree->GetColumnWidth(1), tree->GetBestColumnWidth(1));
  // Without this, a best width that happened to be 80 would let the line above pass even if the
  // double-click had done nothing.
  EXPECT_NE(tree->GetColumnWidth(1), 80);
}

TEST_F(TreeList, LineHeightAndIndent) {
  CountingTree* tree = make_tree();
  wxClientDC dc(tree->GetMainWindow());
  // The same font as the items window's, so that the height measured here is the one its line
  // height comes from.
  dc.SetFont(tree->GetMainWindow()->GetNormalFont());
  const int char_height = dc.GetCharHeight();
  tree->SetLineSpacing(4);
  // Text plus spacing below 30 gets 2 more pixels, from 30 on a tenth more, rounded down. A text
  // 17 high gives 21, so 23; one 30 high gives 34 * 11 / 10 = 37.
  const int expected = char_height + 4 < 30 ? char_height + 6 : (char_height + 4) * 11 / 10;
  EXPECT_EQ(tree->GetMainWindow()->Model().GetLineHeight(), expected);
  wxImageList* images = new wxImageList(32, 32);
  images->Add(wxBitmap(32, 32));
  // AssignImageList hands the list over to the control, so it is not deleted here.
  tree->AssignImageList(images);
  // The 32-pixel image decides the height as long as text plus spacing is no higher than that:
  // with a text 17 high the line grows from 23 to 39.
  EXPECT_EQ(tree->GetMainWindow()->Model().GetLineHeight(), char_height + 4 > 32 ? expected : 39);
  tree->SetIndent(5);
  // Small indents are raised to 16, but 0 is kept, as the last check shows.
  EXPECT_EQ(tree->GetIndent(), 16u);
  tree->SetIndent(0);
  EXPECT_EQ(tree->GetIndent(), 0u);
}

TEST_F(TreeList, AnOverWideCellShowsItsStartOrItsEnd) {
  auto* tree = new VqTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxTR_HIDE_ROOT | wxTR_NO_LINES);
  tree->AddColumn("main", 60);
  tree->AddColumn("start", 80, VQ_TLA_RIGHT);
  tree->AddColumn("end", 80, VQ_TLA_RIGHT_KEEP_END);
  const wxTreeItemId hidden = tree->AddRoot("");
  // Four solid blocks and forty spaces make a text wider than its 80-pixel column with ink at one
  // end alone, so the place of the ink tells which end of the text was kept.
  const wxString blocks = wxString(wxUniChar(0x2588), 4);
  const wxString spaces = wxString(' ', 40);
  const wxTreeItemId ink_first = tree->AppendItem(hidden, "x");
  const wxTreeItemId ink_last = tree->AppendItem(hidden, "y");
  for (int column : {1, 2}) {
    tree->SetItemText(ink_first, column, blocks + spaces);
    tree->SetItemText(ink_last, column, spaces + blocks);
  }
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxImage image = gui_test::capture(tree->GetMainWindow());
  gui_test::save_screenshot(tree->GetMainWindow(), "alignments");
  wxRect first, last;
  ASSERT_TRUE(tree->GetBoundingRect(ink_first, first));
  ASSERT_TRUE(tree->GetBoundingRect(ink_last, last));
  // The main column is 60 wide, so "start" covers x 60 to 140 and "end" 140 to 220. The bands stay
  // 2 pixels inside the columns and the row, clear of whatever is painted at their edges.
  auto band = [&](const wxRect& row, int x0, int x1) {
    return darkest(image, x0, x1, row.y + 2, row.y + row.height - 2);
  };
  // 0x200: the start shows (ink at the left of the first row, none in the second).
  EXPECT_LT(band(first, 62, 80), 100);
  EXPECT_GT(band(last, 62, 138), 200);
  // 0x210: the end shows (ink at the right of the second row, none in the first).
  EXPECT_LT(band(last, 200, 218), 100);
  EXPECT_GT(band(first, 142, 218), 200);
}

TEST_F(TreeList, AControlWithoutColumnsPaintsNothing) {
  auto* panel = new wxPanel(frame(), wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
  panel->SetBackgroundColour(*wxRED);
  auto* tree = new VqTreeListCtrl(panel, wxID_ANY, wxPoint(20, 20), wxSize(200, 150));
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxImage image = gui_test::capture(panel);
  // The items window is not a direct child of the panel, so its place in the panel's picture is
  // worked out through screen coordinates.
  const wxPoint origin = tree->GetMainWindow()->GetScreenPosition() - panel->GetScreenPosition();
  for (const wxPoint& probe : {wxPoint(5, 5), wxPoint(100, 60), wxPoint(190, 100)})
    EXPECT_PIXEL(image, origin.x + probe.x, origin.y + probe.y, *wxRED);
}

TEST_F(TreeList, ScrollToSendsAnEventOnlyWhenItScrolls) {
  auto* tree = new VqTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(300, 150), wxTR_HAS_BUTTONS);
  tree->AddColumn("main", 200);
  const wxTreeItemId top = tree->AddRoot("root");
  std::vector<wxTreeItemId> items;
  for (int i = 0; i < 100; ++i) items.push_back(tree->AppendItem(top, wxString::Format("item %d", i)));
  tree->Expand(top);
  int releases = 0;
  tree->Bind(wxEVT_SCROLLWIN_THUMBRELEASE, [&](wxScrollWinEvent&) { ++releases; });
  // The window needs its final size and scroll range before the tests below can tell what is in
  // view.
  ASSERT_TRUE(gui_test::pump_until_idle());
  tree->ScrollTo(items[2]);
  // Already in view, so nothing scrolls and no event is sent.
  EXPECT_EQ(releases, 0);
  EXPECT_TRUE(tree->IsFullyVisible(items[2]));
  tree->ScrollTo(items[80]);
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(tree->IsFullyVisible(items[80]));
  EXPECT_FALSE(tree->IsVisible(items[2], true));
  // The view scrolls by whole rows while rows start 2 pixels down: the
  // row above the first one whole keeps its last 2 pixels in view.
  tree->ScrollTo(items[10]);
  EXPECT_EQ(releases, 2);
  EXPECT_TRUE(tree->IsFullyVisible(items[10]));
  EXPECT_EQ(tree->GetFirstVisibleItem(true), items[9]);
  EXPECT_TRUE(tree->ScrollToLine(1));
  EXPECT_EQ(tree->GetFirstVisibleItem(true), top);
  EXPECT_TRUE(tree->IsFullyVisible(items[0]));
}

TEST_F(TreeList, HeaderClicksAreListEventsRightOfTheColumnsColumnMinusOne) {
  CountingTree* tree = make_tree();
  std::vector<std::pair<wxEventType, int>> seen;
  // Bind stores a copy of the lambda for both events, but it captures by reference, so both fill
  // the same list in order of arrival.
  auto record = [&](wxListEvent& event) {
    EXPECT_EQ(event.GetEventObject(), tree);
    seen.emplace_back(event.GetEventType(), event.GetColumn());
  };
  tree->Bind(wxEVT_LIST_COL_CLICK, record);
  tree->Bind(wxEVT_LIST_COL_RIGHT_CLICK, record);
  VqTreeListNativeHeader* native = tree->GetHeaderWindow()->GetNativeHeader();
  ASSERT_TRUE(gui_test::pump_until_idle());
  const int y = native->GetClientSize().y / 2;
  // The columns span x 0 to 120, 120 to 200 and 200 to 260: 150 hits column 1, 230 column 2, and
  // 350 lies right of them all.
  gui_test::Input::click(native, wxPoint(150, y));
  // The pauses keep a click from being joined with the one before into a double-click.
  gui_test::pump_for(600);
  gui_test::Input::click(native, wxPoint(230, y), 3);
  gui_test::pump_for(600);
  gui_test::Input::click(native, wxPoint(350, y), 3);
  const std::vector<std::pair<wxEventType, int>> expected{
      {wxEVT_LIST_COL_CLICK, 1}, {wxEVT_LIST_COL_RIGHT_CLICK, 2}, {wxEVT_LIST_COL_RIGHT_CLICK, -1}};
  EXPECT_EQ(seen, expected);
}

TEST_F(TreeList, HoverEventsFollowTheRowsTooltipsTheCells) {
  CountingTree* tree = make_tree();
  tree->ExpandAll(root);
  std::vector<std::string> seen;
  VqTreeListMainWindow* window = tree->GetMainWindow();
  window->Bind(EVT_TREELIST_ITEM_HOVER, [&](wxTreeEvent& event) {
    EXPECT_EQ(event.GetEventObject(), window);
    seen.push_back("hover " + tree->GetItemText(event.GetItem()).utf8_string());
  });
  window->Bind(EVT_TREELIST_ITEM_UNHOVER,
               [&](wxTreeEvent& event) { seen.push_back("unhover " + tree->GetItemText(event.GetItem()).utf8_string()); });
  window->Bind(wxEVT_TREE_ITEM_GETTOOLTIP, [&](wxTreeEvent& event) {
    seen.push_back("tip " + tree->GetItemText(event.GetItem()).utf8_string());
    event.SetToolTip("the tip");
  });
  ASSERT_TRUE(gui_test::pump_until_idle());
  wxRect rect_a, rect_b;
  ASSERT_TRUE(tree->GetBoundingRect(a, rect_a));
  ASSERT_TRUE(tree->GetBoundingRect(b, rect_b));
  wxUIActionSimulator simulator;
  auto move = [&](int x, const wxRect& row) {
    simulator.MouseMove(window->ClientToScreen(wxPoint(x, row.y + row.height / 2)));
    // Handles each move before the next is made, so that no position is skipped.
    gui_test::pump_until_idle();
  };
  move(130, rect_a);
  move(210, rect_a);  // another column of the same row
  move(130, rect_b);
  // Moving from x 130 to 210 stays on row a but enters column 2, so it asks for a tooltip and
  // sends no hover event. Moving to b ends the hover on a before the one on b begins.
  EXPECT_EQ(seen, (std::vector<std::string>{"hover a", "tip a", "tip a", "unhover a", "hover b", "tip b"}));
  EXPECT_EQ(window->GetToolTipText(), "the tip");
}

namespace {

// Rows from the virtual hooks: red backgrounds for odd data, the texts
// from the data, and a drawn-text column whose hooks record their flags.
struct RowData : wxTreeItemData {
  explicit RowData(int n) : number(n) {}
  int number;
};

class VirtualTree : public VqTreeListCtrl {
 public:
  using VqTreeListCtrl::VqTreeListCtrl;
  wxString GetVirtualItemText(wxTreeItemData* data, int column) override {
    // The hidden root is added without data, so the hooks must accept null. The cast holds because
    // the rows of this tree that have data are given a RowData.
    return data ? wxString::Format("row %d/%d", static_cast<RowData*>(data)->number, column) : wxString();
  }
  wxColour GetVirtualItemBackgroundColour(wxTreeItemData* data, int) override {
    // The default colour is not a valid one and means the hook sets none: row 2 stays white while
    // row 3 turns red.
    return data && static_cast<RowData*>(data)->number % 2 ? *wxRED : wxColour();
  }
  void DrawCellBackground(wxDC& dc, int, const wxRect& cell, int, const wxTreeItemId&, int flags) override {
    backgrounds.push_back(flags);
    dc.SetBrush(*wxBLUE_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(cell);
  }
  // Draws nothing, which leaves the cell plain blue for the pixel probe.
  void DrawCellText(wxDC&, int, const wxRect&, int, const wxTreeItemId&, int flags) override { texts.push_back(flags); }
  std::vector<int> backgrounds, texts;
};

}  // namespace

TEST_F(TreeList, VirtualRowsAndOwnerDrawnCells) {
  auto* tree = new VirtualTree(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxTR_HIDE_ROOT | VQ_TR_VIRTUAL);
  tree->AddColumn("main", 150);
  tree->AddColumn("drawn", 100);
  VqTreeListColumnInfo drawn = tree->GetColumn(1);
  drawn.flags = VQ_TLC_DRAW_TEXT | VQ_TLC_DRAW_BACKGROUND;
  // GetColumn gave a copy here, so the changed flags take effect when it is set again.
  tree->SetColumn(1, drawn);
  const wxTreeItemId hidden = tree->AddRoot("");
  const wxTreeItemId even = tree->AppendItem(hidden, "", -1, -1, new RowData(2));
  const wxTreeItemId odd = tree->AppendItem(hidden, "", -1, -1, new RowData(3));
  tree->SelectItem(odd);
  EXPECT_EQ(tree->GetItemText(even), "row 2/0");
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxImage image = gui_test::capture(tree->GetMainWindow());
  wxRect even_row, odd_row;
  ASSERT_TRUE(tree->GetBoundingRect(even, even_row));
  ASSERT_TRUE(tree->GetBoundingRect(odd, odd_row));
  // The hook's colour fills the odd row right of the label; the drawn column
  // is the hook's blue.
  EXPECT_PIXEL(image, 140, odd_row.y + odd_row.height / 2, *wxRED);
  EXPECT_PIXEL(image, 140, even_row.y + even_row.height / 2, *wxWHITE);
  EXPECT_PIXEL(image, 200, even_row.y + even_row.height / 2, *wxBLUE);
  // The hooks saw the column's flags, with the selected bit on the odd row.
  const int base = VQ_TLC_DRAW_TEXT | VQ_TLC_DRAW_BACKGROUND;
  // Looks for the flags anywhere in the record, since painting may call the hooks more than once.
  EXPECT_NE(std::find(tree->backgrounds.begin(), tree->backgrounds.end(), base), tree->backgrounds.end());
  EXPECT_NE(std::find(tree->texts.begin(), tree->texts.end(), base | VQ_TLC_SELECTED), tree->texts.end());
}

namespace {

// Every cell's text green from the hook.
class GreenTextTree : public VqTreeListCtrl {
 public:
  using VqTreeListCtrl::VqTreeListCtrl;
  // Wide letters in the second column give plenty of coloured pixels to count.
  wxString GetVirtualItemText(wxTreeItemData*, int column) override { return column ? "WWWWWW" : "main"; }
  wxColour GetVirtualItemTextColour(wxTreeItemData*, int) override { return wxColour(0, 160, 0); }
};

int green_pixels(const wxImage& image, const wxRect& band) {
  int count = 0;
  for (int y = band.y; y < band.GetBottom(); ++y)
    for (int x = band.x; x < band.GetRight(); ++x)
      if (image.GetGreen(x, y) > image.GetRed(x, y) + 60 && image.GetGreen(x, y) > image.GetBlue(x, y) + 60) ++count;
  return count;
}

}  // namespace

// The selection's look is the main cell's: the other cells of a selected
// virtual row keep the hook's text colour.
TEST_F(TreeList, ASelectedVirtualRowKeepsItsTextColourBesideTheMainCell) {
  auto* tree = new GreenTextTree(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxTR_HIDE_ROOT | VQ_TR_VIRTUAL);
  tree->AddColumn("main", 150);
  tree->AddColumn("one", 150);
  const wxTreeItemId hidden = tree->AddRoot("");
  const wxTreeItemId plain = tree->AppendItem(hidden, "");
  const wxTreeItemId selected = tree->AppendItem(hidden, "");
  tree->SelectItem(selected);
  ASSERT_TRUE(gui_test::pump_until_idle());
  const wxImage image = gui_test::capture(tree->GetMainWindow());
  for (const wxTreeItemId& item : {plain, selected}) {
    wxRect row;
    ASSERT_TRUE(tree->GetBoundingRect(item, row));
    // The band starts at x 150, where column 1 begins, so the main cell's label and its selection
    // look stay out of the count.
    EXPECT_GT(green_pixels(image, wxRect(150, row.y, 150, row.height)), 10) << (item == selected ? "selected" : "plain");
  }
}

TEST_F(TreeList, TheHeaderFollowsTheHorizontalScroll) {
  auto* tree = new VqTreeListCtrl(frame(), wxID_ANY, wxPoint(0, 0), wxSize(300, 200), wxTR_HAS_BUTTONS);
  // The frame's only child fills it: make the columns wider than that.
  tree->AddColumn("main", 700);
  tree->AddColumn("wide", 700);
  tree->AddRoot("root");
  ASSERT_TRUE(gui_test::pump_until_idle());
  VqTreeListMainWindow* window = tree->GetMainWindow();
  int xu = 0, yu = 0;
  window->GetScrollPixelsPerUnit(&xu, &yu);
  // With a step of 0 the expected offsets below would be those of an unscrolled window.
  ASSERT_GT(xu, 0);
  wxScrollWinEvent scroll(wxEVT_SCROLLWIN_THUMBTRACK, 10, wxHORIZONTAL);
  scroll.SetEventObject(window);
  // Scrolls by a synthetic event to unit 10, which is 10 * xu pixels. The header must move left by
  // that much, and the right edge of the columns, 700 + 700 = 1400, with it.
  window->GetEventHandler()->ProcessEvent(scroll);
  ASSERT_TRUE(gui_test::pump_until_idle());
  EXPECT_EQ(tree->GetHeaderWindow()->GetNativeHeader()->GetPosition().x, -10 * xu);
  EXPECT_EQ(tree->GetColumnsRightEdge(), 1400 - 10 * xu);
}

TEST_F(TreeList, RowLinesAndButtonKinds) {
  struct Case {
    long style;
    const char* label;
  };
  for (const Case& c : {Case{wxTR_HAS_BUTTONS | wxTR_ROW_LINES, "plain"}, Case{wxTR_TWIST_BUTTONS, "twisted"}}) {
    wxFrame* window = make_frame(wxSize(300, 200));
    auto* tree = new VqTreeListCtrl(window, wxID_ANY, wxPoint(0, 0), wxSize(300, 200), c.style);
    tree->AddColumn("main", 200);
    const wxTreeItemId top = tree->AddRoot("root");
    const wxTreeItemId folder = tree->AppendItem(top, "folder");
    tree->AppendItem(folder, "file");
    // Opens the root alone: folder stays collapsed, so its button is drawn in the closed state
    // that the probes expect.
    tree->Expand(top);
    ASSERT_TRUE(gui_test::pump_until_idle());
    const wxImage image = gui_test::capture(tree->GetMainWindow());
    gui_test::save_screenshot(tree->GetMainWindow(), c.label);
    wxRect row;
    ASSERT_TRUE(tree->GetBoundingRect(folder, row));
    const int middle = row.y + row.height / 2;
    if (c.style & wxTR_ROW_LINES) {
      // Medium grey across the columns at the row's top; the collapsed
      // item's box has a black bar both ways.
      EXPECT_PIXEL(image, 150, row.y, wxColour(128, 128, 128), 40) << c.label;
      EXPECT_PIXEL(image, row.x, middle, *wxBLACK, 60) << c.label;
      // Two pixels above the middle is off the horizontal bar, so black here proves the vertical
      // one.
      EXPECT_PIXEL(image, row.x, middle - 2, *wxBLACK, 60) << c.label;
    } else {
      // The triangle is filled with the highlight colour.
      EXPECT_PIXEL(image, row.x - 1, middle, wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), 60) << c.label;
    }
  }
}

// With full-row highlight a selected row is coloured across the window,
// also right of columns narrower than it; the rows around keep the
// window's background there.
TEST_F(TreeList, AFullRowSelectionSpansTheWindowPastTheColumns) {
  wxFrame* window = make_frame(wxSize(400, 200));
  auto* tree = new VqTreeListCtrl(window, wxID_ANY, wxPoint(0, 0), wxSize(400, 200),
                                  wxTR_HAS_BUTTONS | wxTR_FULL_ROW_HIGHLIGHT);
  tree->AddColumn("main", 120);
  tree->AddColumn("one", 80);
  sample.fill(tree, false);
  tree->Expand(root);
  tree->SelectItem(a);
  ASSERT_TRUE(gui_test::pump_until_idle());
  VqTreeListMainWindow* main_window = tree->GetMainWindow();
  // The columns end at 120 + 80 = 200. The free strip to their right must be wide enough for the
  // probes below, or they would land on a column or outside the window.
  ASSERT_LT(tree->GetColumnsRightEdge() + 60, main_window->GetClientSize().x);
  const wxImage image = gui_test::capture(main_window);
  gui_test::save_screenshot(main_window, "full_row");
  wxRect row, below;
  ASSERT_TRUE(tree->GetBoundingRect(a, row));
  // a stays collapsed, so b is the row directly below it.
  ASSERT_TRUE(tree->GetBoundingRect(b, below));
  const int middle = row.y + row.height / 2;
  // The selection's colour as painted under the columns, right of the
  // second cell's short text.
  const wxColour selected(image.GetRed(190, middle), image.GetGreen(190, middle), image.GetBlue(190, middle));
  const wxColour background = main_window->GetBackgroundColour();
  // If the selection were not painted, the colour sampled at x 190 would be the background, and
  // the comparisons below would agree without proving anything.
  ASSERT_FALSE(gui_test::pixel_is(image, 190, middle, background, 30));
  const int right = main_window->GetClientSize().x - 3;
  for (int x : {tree->GetColumnsRightEdge() + 5, right}) {
    EXPECT_PIXEL(image, x, middle, selected, 10) << x;
    EXPECT_PIXEL(image, x, below.y + below.height / 2, background, 10) << x;
  }
}
