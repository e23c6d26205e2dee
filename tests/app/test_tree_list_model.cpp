// The tree-list model without a display: columns and their total width,
// the item tree's operations with their events and references, line
// numbers, navigation, sorting, and the geometry the items window paints by.
#include <gtest/gtest.h>
#include <wx/debug.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_tree_list_model.h"

namespace {

// Counts the toolkit's assertions instead of reporting them.
struct AssertCounter {
  // The message list is shared by all counters, so each new one empties it first. Creating a
  // counter inside another's scope would lose the messages the outer one had collected.
  AssertCounter() {
    s_messages.clear();
    m_previous = wxSetAssertHandler(&AssertCounter::count);
  }
  // Puts the earlier handler back, so assertions raised after the scope ends are treated as before
  // and are not added to the list.
  ~AssertCounter() { wxSetAssertHandler(m_previous); }
  // The handler is a plain function pointer without an object to reach, which is why it is static
  // and writes to a static list. Only the message text is kept; file, line, function and condition
  // are dropped.
  static void count(const wxString&, int, const wxString&, const wxString&, const wxString& message) {
    s_messages.push_back(message.utf8_string());
  }
  static inline std::vector<std::string> s_messages;
  wxAssertHandler_t m_previous;
};

// Client data that reports its own destruction through a counter held by the test. The counter
// must outlive the data, since the destructor writes through the pointer.
struct Data : wxClientData {
  explicit Data(int* counter) : deleted(counter) {}
  ~Data() override { ++*deleted; }
  int* deleted;
  // Filled in by Owner::data_set_item, so a test can check that the data was told which item holds
  // it.
  VqTreeListItem* item = nullptr;
};

// Plays the part of the window for the model: it answers the model's callbacks, logs them as
// readable strings, and refuses whatever the test has put into vetoed. Text sizes are fixed at 7
// pixels per character and 12 pixels high, so geometry can be checked as exact numbers without a
// font.
class Owner : public IQxTreeListOwner {
 public:
  Owner() : model(*this) {}
  // The name is read during the callback, so the item's text must still be there when the model
  // announces the deletion. The order of the calls is the order of this list.
  void tree_item_deleting(VqTreeListItem* item) override { deleted.push_back(name(item)); }
  // The event is logged before the veto is looked up. A refused expansion therefore leaves
  // "expanding x" in the log without a following "expanded x".
  bool tree_item_expanding(VqTreeListItem* item, bool expand) override {
    events.push_back((expand ? "expanding " : "collapsing ") + name(item));
    return !vetoed.count(name(item));
  }
  void tree_item_expanded(VqTreeListItem* item, bool expand) override {
    events.push_back((expand ? "expanded " : "collapsed ") + name(item));
  }
  int compare_items(VqTreeListItem* a, VqTreeListItem* b) override { return model.DefaultCompareItems(a, b); }
  // Logs its own entry before passing on to the model, so a test can tell an expansion that came
  // through the hook from a direct call of Expand.
  void expand_hook(VqTreeListItem* item) override {
    events.push_back("hook " + name(item));
    model.Expand(item);
  }
  void expand_all_hook(VqTreeListItem* item) override { model.ExpandAll(item); }
  void expand_selection_hook(bool recursive, bool select_children) override {
    model.DefaultExpandSelection(recursive, select_children);
  }
  // Seven pixels per character: "a1x" is 21 wide and "abcd" 28. The expected widths in the
  // geometry tests are built from this.
  int cell_text_width(int column, VqTreeListItem* item) override {
    return 7 * static_cast<int>(model.GetItemText(item, column).length());
  }
  // The text names the column it was asked for and ignores the client data, so "v0" can only have
  // come from this hook and not from a stored text.
  wxString virtual_item_text(wxClientData*, int column) override { return wxString::Format("v%d", column); }
  SQxTlSize measure_item_text(VqTreeListItem* item) override {
    return {7 * static_cast<int>(item->GetText(model.GetMainColumn()).length()), 12};
  }
  // Uses the same height of 12 as measure_item_text, which gives the line height of 18 expected
  // for uniform items.
  void recalculate_line_height() override { model.ComputeLineHeight(12, {}); }
  void refresh_item(VqTreeListItem*) override {}
  // The cast is unchecked, so client data handed to a model in this file has to be a Data.
  void data_set_item(wxClientData* data, VqTreeListItem* item) override { static_cast<Data*>(data)->item = item; }
  // Selection vetoes are stored as "select " plus the name, which keeps them apart from expansion
  // vetoes in the same set: "a1" blocks expanding a1, "select a1" blocks selecting it.
  bool tree_selection_changing(VqTreeListItem* item, VqTreeListItem*) override {
    events.push_back("changing " + name(item));
    return !vetoed.count("select " + name(item));
  }
  void tree_selection_changed(VqTreeListItem* item, VqTreeListItem*) override {
    events.push_back("changed " + name(item));
  }
  // Recomputes positions only when the model has marked them stale. Tests that read m_y or m_x
  // directly call CalculatePositions themselves, because reading a field does not come through
  // here.
  void ensure_positions() override {
    if (model.m_positionsStale) model.CalculatePositions(nullptr, nullptr);
  }

  // Items are identified by their main column text, so the names in a test's tree should differ
  // wherever the log has to tell them apart.
  std::string name(VqTreeListItem* item) { return model.GetItemText(item, model.GetMainColumn()).utf8_string(); }

  QxTreeListModel model;
  std::vector<std::string> deleted;
  std::vector<std::string> events;
  std::set<std::string> vetoed;
};

// root - a (a1 (a1x), a2) - b (b1) - c, every branch collapsed.
struct Tree : Owner {
  // The columns must come before the root, because AddRoot returns null while the model has none.
  // Each later add looks up its parent by name, so parents are added before their children.
  explicit Tree(long style = 0) {
    model.SetStyle(style);
    model.AddColumn(VqTreeListColumnInfo("main"));
    model.AddColumn(VqTreeListColumnInfo("two", 50));
    root = model.AddRoot("root", -1, -1, nullptr);
    add(root, "a");
    add(at("a"), "a1");
    add(at("a1"), "a1x");
    add(at("a"), "a2");
    add(root, "b");
    add(at("b"), "b1");
    add(root, "c");
  }
  // Also records the item under its text. Adding a second item with the same text would replace
  // the first in the map, though both would be in the tree.
  VqTreeListItem* add(VqTreeListItem* parent, const char* text) {
    VqTreeListItem* item = model.AppendItem(parent, text, -1, -1, nullptr);
    items[text] = item;
    return item;
  }
  // Throws for a name that was not added, the root included, which has its own field. Deleting an
  // item does not remove its entry, so after a deletion the pointer returned here may be used only
  // if the item is still alive.
  VqTreeListItem* at(const char* text) { return items.at(text); }
  VqTreeListItem* root;
  std::map<std::string, VqTreeListItem*> items;
};

// Collects names by following GetNext from the root until it returns null. With full_tree false
// the walk skips what lies under collapsed items, so a fresh Tree yields just "root".
std::vector<std::string> walk(Owner& owner, bool full_tree) {
  std::vector<std::string> names;
  for (VqTreeListItem* item = owner.model.GetRootItem(); item; item = owner.model.GetNext(item, full_tree))
    names.push_back(owner.name(item));
  return names;
}

}  // namespace

// Lines are counted in tree order with the root at 0, whether or not a branch is open: a 1, a1 2,
// a1x 3, a2 4, b 5, b1 6, c 7. Hiding the root does not shift the numbers, hence the same
// expectations for both styles.
TEST(TreeListModel, LineNumbersRoundTripOverCollapsedBranches) {
  for (long style : {0L, kQxTrHideRoot}) {
    Tree tree(style);
    EXPECT_EQ(tree.model.GetItemLine(tree.root), 0);
    EXPECT_EQ(tree.model.GetItemLine(tree.at("a")), 1);
    EXPECT_EQ(tree.model.GetItemLine(tree.at("a1x")), 3);
    EXPECT_EQ(tree.model.GetItemLine(tree.at("c")), 7);
    for (auto& [text, item] : tree.items) EXPECT_EQ(tree.model.GetItemAtLine(tree.model.GetItemLine(item)), item) << text;
    EXPECT_EQ(tree.model.GetItemAtLine(8), nullptr);
    EXPECT_EQ(tree.model.GetItemLine(nullptr), -1);
    // Created only now so that the list holds just the message for the negative line, and created
    // anew in each round of the loop.
    AssertCounter asserts;
    EXPECT_EQ(tree.model.GetItemAtLine(-1), nullptr);
    EXPECT_EQ(AssertCounter::s_messages, std::vector<std::string>{"invalid item line"});
  }
}

TEST(TreeListModel, CountsAndNavigation) {
  Tree tree;
  // The count leaves out the root: seven items were added below it.
  EXPECT_EQ(tree.model.GetCount(), 7u);
  // The flag chooses between direct children (a1, a2) and all descendants (a1, a1x, a2).
  EXPECT_EQ(tree.model.GetChildrenCount(tree.at("a"), false), 2u);
  EXPECT_EQ(tree.model.GetChildrenCount(tree.at("a"), true), 3u);
  EXPECT_EQ(walk(tree, true), (std::vector<std::string>{"root", "a", "a1", "a1x", "a2", "b", "b1", "c"}));
  EXPECT_EQ(walk(tree, false), (std::vector<std::string>{"root"}));
  tree.model.Expand(tree.root);
  EXPECT_EQ(walk(tree, false), (std::vector<std::string>{"root", "a", "b", "c"}));
  // Backwards, depth first from nothing: the last item in the same sense.
  EXPECT_EQ(tree.model.GetPrev(nullptr, true, true), tree.at("c"));
  // Going back from b over the full tree lands on the last descendant of the sibling before it,
  // a2, which is the exact reverse of GetNext. Without the full tree a's closed branch is skipped
  // and the answer is a itself.
  EXPECT_EQ(tree.model.GetPrev(tree.at("b"), true, true), tree.at("a2"));
  EXPECT_EQ(tree.model.GetPrev(tree.at("b"), false, true), tree.at("a"));
  // A first child has no earlier sibling, so the step back goes to its parent.
  EXPECT_EQ(tree.model.GetPrev(tree.at("a1"), true, true), tree.at("a"));
  // With the last argument false the order is different: an item's children come before its
  // earlier siblings, last child first. From a this gives a2, then a1. From a1x it gives null,
  // since neither a1x nor an ancestor of it has an earlier sibling.
  EXPECT_EQ(tree.model.GetPrev(tree.at("a"), true, false), tree.at("a2"));
  EXPECT_EQ(tree.model.GetPrev(tree.at("a2"), true, false), tree.at("a1"));
  EXPECT_EQ(tree.model.GetPrev(tree.at("a1x"), true, false), nullptr);
  // A starting value that GetFirstChild must overwrite; the cookie needs no preparation by the
  // caller.
  long cookie = 7;
  EXPECT_EQ(tree.model.GetFirstChild(tree.root, cookie), tree.at("a"));
  EXPECT_EQ(cookie, 0);
  EXPECT_EQ(tree.model.GetNextChild(tree.root, cookie), tree.at("b"));
  EXPECT_EQ(tree.model.GetNextChild(tree.root, cookie), tree.at("c"));
  // Running past the last child returns null but does not lose the place: the following
  // GetPrevChild gives b, the child before c, and not c again.
  EXPECT_EQ(tree.model.GetNextChild(tree.root, cookie), nullptr);
  EXPECT_EQ(tree.model.GetPrevChild(tree.root, cookie), tree.at("b"));
  EXPECT_EQ(tree.model.GetLastChild(tree.root, cookie), tree.at("c"));
  // After GetLastChild the cookie equals the number of children, one more than the index of c.
  EXPECT_EQ(cookie, 3);
  EXPECT_EQ(tree.model.GetNextSibling(tree.at("c")), nullptr);
  EXPECT_EQ(tree.model.GetPrevSibling(tree.at("b")), tree.at("a"));
  AssertCounter asserts;
  // A null start is an error for GetNext, and for GetPrev unless it goes depth first, where null
  // means starting from the end as checked above. Each misuse raises one assertion and returns
  // null.
  EXPECT_EQ(tree.model.GetNext(nullptr, true), nullptr);
  EXPECT_EQ(tree.model.GetPrev(nullptr, true, false), nullptr);
  EXPECT_EQ(AssertCounter::s_messages.size(), 2u);
}

// Deleting a branch announces every item in it once, parents before children and siblings in
// order. The item count and the client data follow in the same call.
TEST(TreeListModel, DeleteEventsGoOnePerItemParentFirst) {
  Tree tree;
  int deleted_data = 0;
  // The model takes ownership of the data: deleting a, three levels above, destroys it exactly
  // once.
  VqTreeListItem* with_data = tree.model.AppendItem(tree.at("a1x"), "d", -1, -1, new Data(&deleted_data));
  EXPECT_EQ(static_cast<Data*>(with_data->m_data.get())->item, with_data);
  tree.model.Delete(tree.at("a"));
  EXPECT_EQ(tree.deleted, (std::vector<std::string>{"a", "a1", "a1x", "d", "a2"}));
  EXPECT_EQ(deleted_data, 1);
  // Left are b, b1 and c. The seven original items plus d made eight, and five of them went.
  EXPECT_EQ(tree.model.GetCount(), 3u);
  tree.deleted.clear();
  // DeleteChildren does not announce the item it is called on, so "root" shows up only with
  // DeleteRoot below.
  tree.model.DeleteChildren(tree.root);
  EXPECT_EQ(tree.deleted, (std::vector<std::string>{"b", "b1", "c"}));
  tree.deleted.clear();
  tree.model.DeleteRoot();
  EXPECT_EQ(tree.deleted, (std::vector<std::string>{"root"}));
  EXPECT_EQ(tree.model.GetRootItem(), nullptr);
  EXPECT_EQ(tree.model.GetCount(), 0u);
}

// When items go, the model must not keep pointers to them. The range anchor m_shiftItem moves to
// the nearest survivor: the parent of a deleted item, or the item itself for DeleteChildren. The
// current and hover items are cleared instead, and the selection count drops.
TEST(TreeListModel, DeletionsKeepTheReferencesOnLivingItems) {
  struct Case {
    const char* anchor;
    const char* deleted;  // Delete of it, or DeleteChildren of it with children_only
    bool children_only;
    const char* anchor_after;
  };
  // For example, with the anchor on a1x, Delete of a1 moves it up to a, while DeleteChildren of a1
  // moves it only to a1. In the row with a2 the anchor lies outside the deleted branch and stays
  // put.
  const Case cases[] = {
      {"a1x", "a1", false, "a"},  {"a1", "a1", false, "a"},   {"a1x", "a", true, "a"},
      {"b1", "b", true, "b"},     {"a2", "a1", false, "a2"}, {"a1x", "a1", true, "a1"},
  };
  for (const Case& c : cases) {
    // A new tree for each row, since the deletion leaves stale pointers in the map of names.
    Tree tree;
    tree.model.m_shiftItem = tree.at(c.anchor);
    // Picks an item that is certain to be deleted: the item itself, or its first child when the
    // item survives. It is then made current, hovered and selected all at once.
    VqTreeListItem* gone = c.children_only ? tree.at(c.deleted)->m_children.front() : tree.at(c.deleted);
    tree.model.m_curItem = gone;
    tree.model.m_hoverItem = gone;
    tree.model.SetSelected(gone, true);
    if (c.children_only)
      tree.model.DeleteChildren(tree.at(c.deleted));
    else
      tree.model.Delete(tree.at(c.deleted));
    EXPECT_EQ(tree.model.m_shiftItem, tree.at(c.anchor_after)) << c.anchor << " " << c.deleted;
    // The anchor is a living item (a freed one fails under the address sanitizer).
    EXPECT_EQ(tree.model.GetItemLine(tree.model.m_shiftItem) >= 0, true);
    EXPECT_EQ(tree.model.m_curItem, nullptr);
    EXPECT_EQ(tree.model.m_hoverItem, nullptr);
    EXPECT_EQ(tree.model.GetSelectedCount(), 0u);
  }
  // CollapseAndReset goes through DeleteChildren.
  Tree tree;
  tree.model.Expand(tree.at("b"));
  tree.model.m_shiftItem = tree.at("b1");
  tree.model.CollapseAndReset(tree.at("b"));
  EXPECT_EQ(tree.model.m_shiftItem, tree.at("b"));
  EXPECT_FALSE(tree.at("b")->IsExpanded());
}

// Wrong calls must fail without damage and with one assertion each; the list at the end gives them
// in the order of the calls.
TEST(TreeListModel, RootAndInsertionMisuse) {
  AssertCounter asserts;
  Owner owner;
  int deleted = 0;
  // There is no column yet, so the root is refused. The data passed in is destroyed all the same:
  // the model owns it from the call on, and a caller must not delete it after a failure.
  EXPECT_EQ(owner.model.AddRoot("r", -1, -1, new Data(&deleted)), nullptr);
  EXPECT_EQ(deleted, 1);
  owner.model.AddColumn(VqTreeListColumnInfo("c"));
  VqTreeListItem* root = owner.model.AddRoot("r", -1, -1, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(owner.model.AddRoot("again", -1, -1, nullptr), nullptr);
  EXPECT_EQ(owner.model.AppendItem(nullptr, "x", -1, -1, nullptr), nullptr);
  VqTreeListItem* stranger = owner.model.AppendItem(root, "s", -1, -1, nullptr);
  // A grandchild of the root, which makes it an invalid "previous" item for an insertion directly
  // under the root.
  VqTreeListItem* child = owner.model.AppendItem(stranger, "t", -1, -1, nullptr);
  // A previous item that is not a child inserts at 0.
  VqTreeListItem* first = owner.model.InsertItemAfter(root, child, "f", -1, -1, nullptr);
  EXPECT_EQ(root->m_children.front(), first);
  // Delete refuses the root with an assertion and leaves the tree alone; DeleteRoot is the call
  // for that.
  owner.model.Delete(root);
  EXPECT_NE(owner.model.GetRootItem(), nullptr);
  EXPECT_EQ(AssertCounter::s_messages,
            (std::vector<std::string>{"Add column(s) before adding the root item", "tree can have only one root",
                                      "item must have a parent, at least root!",
                                      "previous item in VqTreeListMainWindow::InsertItem() is not a sibling",
                                      "invalid item, root may not be deleted this way!"}));
}

// Follows the events of expanding and collapsing: what is sent when a branch is refused, which
// calls pass through the owner's hook, and what counts as expandable.
TEST(TreeListModel, ExpansionEventsVetoesAndExpandAll) {
  Tree tree;
  tree.vetoed.insert("a1");
  tree.model.ExpandAll(tree.root);
  // The vetoed branch stays closed; the walk goes on with its siblings.
  EXPECT_TRUE(tree.at("a")->IsExpanded());
  EXPECT_FALSE(tree.at("a1")->IsExpanded());
  EXPECT_TRUE(tree.at("b")->IsExpanded());
  // The refused a1 has only its "expanding" entry. The items a1x, a2, b1 and c have no children
  // and do not appear.
  EXPECT_EQ(tree.events, (std::vector<std::string>{"expanding root", "expanded root", "expanding a", "expanded a",
                                                   "expanding a1", "expanding b", "expanded b"}));
  tree.events.clear();
  // Toggle goes through the overridable Expand.
  tree.vetoed.clear();
  // The first call opens a1 by way of expand_hook, the second closes it. Only the opening leaves a
  // "hook" entry.
  tree.model.Toggle(tree.at("a1"));
  tree.model.Toggle(tree.at("a1"));
  EXPECT_EQ(tree.events, (std::vector<std::string>{"hook a1", "expanding a1", "expanded a1", "collapsing a1",
                                                   "collapsed a1"}));
  tree.events.clear();
  // Items without children neither expand nor send anything; the plus bit counts.
  tree.model.Expand(tree.at("c"));
  EXPECT_TRUE(tree.events.empty());
  // The flag makes an item without children count as expandable.
  tree.at("c")->m_hasPlus = true;
  tree.model.Expand(tree.at("c"));
  EXPECT_TRUE(tree.at("c")->IsExpanded());
}

TEST(TreeListModel, DeleteChildrenOfACollapsedItemLeavesTheViewClean) {
  Tree tree;
  tree.model.Expand(tree.root);
  // Both flags are cleared by hand so that a later true can only come from the deletion under
  // test.
  tree.model.m_needsRefresh = tree.model.m_positionsStale = false;
  // The children of the collapsed a have no rows, so no position changes. Deleting b afterwards
  // removes a row that is showing and makes the positions stale.
  tree.model.DeleteChildren(tree.at("a"));
  EXPECT_FALSE(tree.model.m_positionsStale);
  tree.model.Delete(tree.at("b"));
  EXPECT_TRUE(tree.model.m_positionsStale);
}

TEST(TreeListModel, SelectionExpansion) {
  Tree tree;
  tree.model.Expand(tree.root);
  // SetSelected marks items directly, so two can be selected although this tree does not have the
  // multiple style.
  tree.model.SetSelected(tree.at("a"), true);
  tree.model.SetSelected(tree.at("b"), true);
  EXPECT_FALSE(tree.model.IsSelectionExpanded());
  // Opens the selected branches but goes no deeper: a1 stays closed. A second toggle finds the
  // selection expanded and closes it again.
  tree.model.ToggleSelectionExpansion(false, false);
  EXPECT_TRUE(tree.at("a")->IsExpanded());
  EXPECT_FALSE(tree.at("a1")->IsExpanded());
  EXPECT_TRUE(tree.at("b")->IsExpanded());
  EXPECT_TRUE(tree.model.IsSelectionExpanded());
  tree.model.ToggleSelectionExpansion(false, false);
  EXPECT_FALSE(tree.at("a")->IsExpanded());
  EXPECT_FALSE(tree.at("b")->IsExpanded());
  // Recursive with the children selected opens the branches level by level.
  tree.model.DefaultExpandSelection(true, true);
  EXPECT_TRUE(tree.at("a1")->IsExpanded());
  EXPECT_TRUE(tree.at("a1x")->m_selected);
  // Selected are a and b from before, plus a1, a1x, a2 and b1 as their parents opened; c was not
  // under a selected item.
  EXPECT_EQ(tree.model.GetSelectedCount(), 6u);
  // A vetoed expansion stops the walk.
  Tree vetoed;
  // Both a and b are selected, but a comes first and is refused, so b is not reached. ExpandAll
  // behaves differently and carries on with the siblings.
  vetoed.vetoed.insert("a");
  vetoed.model.SetSelected(vetoed.at("a"), true);
  vetoed.model.SetSelected(vetoed.at("b"), true);
  vetoed.model.DefaultExpandSelection(false, false);
  EXPECT_FALSE(vetoed.at("b")->IsExpanded());
}

TEST(TreeListModel, SortingAndOrder) {
  Owner owner;
  owner.model.AddColumn(VqTreeListColumnInfo("main"));
  owner.model.AddColumn(VqTreeListColumnInfo("other"));
  VqTreeListItem* root = owner.model.AddRoot("root", -1, -1, nullptr);
  // The two columns sort differently on purpose: by the first the order is a, b, c, by the second
  // b (1), a (2), c (3).
  const char* rows[][2] = {{"b", "1"}, {"c", "3"}, {"a", "2"}};
  for (auto& row : rows) owner.model.SetItemText(owner.model.AppendItem(root, row[0], -1, -1, nullptr), 1, row[1]);
  // The children's names in list order, checked against the walk by
  // siblings both ways.
  auto order = [&] {
    std::string names, forwards, backwards;
    for (VqTreeListItem* child : root->m_children) names += owner.name(child);
    for (VqTreeListItem* child = root->m_children.front(); child; child = owner.model.GetNextSibling(child))
      forwards += owner.name(child);
    // Goes from the last child to the first and inserts each name at the front, so the result
    // reads in list order and can be compared directly.
    for (VqTreeListItem* child = root->m_children.back(); child; child = owner.model.GetPrevSibling(child))
      backwards.insert(0, owner.name(child));
    EXPECT_EQ(forwards, names);
    EXPECT_EQ(backwards, names);
    return names;
  };
  struct Case {
    int column;
    bool ascending;
    const char* order;
  };
  // Both -2 and -1 sort by the main column's text here, as 0 does. The descending round gives
  // "cba"; column 1 gives "bac".
  for (const Case& c : {Case{-2, true, "abc"}, Case{-1, false, "cba"}, Case{1, true, "bac"}, Case{0, true, "abc"}}) {
    owner.model.SetSortingColumn(c.column, c.ascending);
    owner.model.SortChildren(root, false);
    EXPECT_EQ(order(), c.order) << c.column;
  }
  // The tree being sorted is held in a global during a sort, and it has to be null again
  // afterwards.
  EXPECT_EQ(s_treeBeingSorted, nullptr);
  // Sorted insertion: after equal items.
  owner.model.SetSortingColumn(-2, true);
  // The children are a, b, c at this point, so the new "b" goes to index 2, behind the equal one.
  // The next two show insertion at the very front and the very end.
  VqTreeListItem* second_b = owner.model.InsertSortedItem(root, "b", -1, -1, nullptr);
  EXPECT_EQ(root->m_children[2], second_b);
  owner.model.InsertSortedItem(root, "0", -1, -1, nullptr);
  owner.model.InsertSortedItem(root, "z", -1, -1, nullptr);
  EXPECT_EQ(order(), "0abbcz");
  // Re-ordering: the same children in a new order, else nothing changes.
  std::vector<VqTreeListItem*> reversed(root->m_children.rbegin(), root->m_children.rend());
  EXPECT_TRUE(owner.model.ReOrderChildren(root, reversed, reversed.size()));
  EXPECT_EQ(order(), "zcbba0");
  AssertCounter asserts;
  // The count must match the number of children, six here. A null entry, or an item that is not a
  // child such as the root, is refused as well. After each refusal the old order is still
  // complete.
  EXPECT_FALSE(owner.model.ReOrderChildren(root, reversed, 2));
  reversed[1] = nullptr;
  EXPECT_FALSE(owner.model.ReOrderChildren(root, reversed, reversed.size()));
  reversed[1] = root;
  EXPECT_FALSE(owner.model.ReOrderChildren(root, reversed, reversed.size()));
  EXPECT_EQ(order(), "zcbba0");
  // Removes c from the reordered list. The check then walks the siblings both ways, which shows
  // that the links still agree with the list after a reorder and a deletion.
  owner.model.Delete(root->m_children[1]);
  EXPECT_EQ(order(), "zbba0");
  EXPECT_EQ(AssertCounter::s_messages,
            (std::vector<std::string>{"children count mismatch while reordering", "invalid tree item",
                                      "invalid tree item"}));
}

// The total width must follow each change to the columns, and an item's texts and images must move
// with their column when one is removed or inserted before it.
TEST(TreeListModel, ColumnsKeepTheTotalWidthAndTheirCells) {
  Owner owner;
  owner.model.AddColumn(VqTreeListColumnInfo("zero", 10));
  owner.model.AddColumn(VqTreeListColumnInfo("one", 20));
  owner.model.AddColumn(VqTreeListColumnInfo("two", 30));
  EXPECT_EQ(owner.model.GetTotalWidth(), 60);
  VqTreeListItem* root = owner.model.AddRoot("r0", -1, -1, nullptr);
  owner.model.SetItemText(root, 1, "r1");
  owner.model.SetItemText(root, 2, "r2");
  owner.model.SetItemImage(root, 2, 7, 0);
  owner.model.SetColumnShown(1, false);
  // A hidden column keeps its width but does not count towards the total: 10 + 30. It comes back
  // as 60 when shown.
  EXPECT_EQ(owner.model.GetTotalWidth(), 40);
  // Hidden columns have no native place. With column 1 hidden, column 2 is the second native one,
  // index 1, and ColumnOfNative is the inverse.
  EXPECT_EQ(owner.model.NativeIndex(2), 1);
  EXPECT_EQ(owner.model.ColumnOfNative(1), 2);
  owner.model.SetColumnShown(1, true);
  EXPECT_EQ(owner.model.GetTotalWidth(), 60);
  owner.model.SetColumnWidth(2, 5);
  // The sum is now 10 + 20 + 5; removing column 1 below takes away its 20 and leaves 15.
  EXPECT_EQ(owner.model.GetTotalWidth(), 35);
  // The third texts follow their column when column 1 goes, and stay when
  // a column comes before them.
  owner.model.RemoveColumn(1);
  EXPECT_EQ(owner.model.GetTotalWidth(), 15);
  EXPECT_EQ(owner.model.GetItemText(root, 1), "r2");
  EXPECT_EQ(root->GetColumnImage(1), 7);
  owner.model.InsertColumn(1, VqTreeListColumnInfo("new", 40));
  EXPECT_EQ(owner.model.GetColumn(2).text, "two");
  EXPECT_EQ(owner.model.GetItemText(root, 2), "r2");
  // The inserted column starts without text and with image -1, while "r2" and image 7 have moved
  // back to index 2.
  EXPECT_EQ(owner.model.GetItemText(root, 1), "");
  EXPECT_EQ(root->GetColumnImage(1), -1);
  EXPECT_EQ(root->GetColumnImage(2), 7);
  // A column after the items: empty text, image -1, filled up when set.
  owner.model.AddColumn(VqTreeListColumnInfo("late"));
  EXPECT_EQ(owner.model.GetItemText(root, 3), "");
  EXPECT_EQ(root->GetColumnImage(3), -1);
  owner.model.SetItemText(root, 3, "l");
  // Setting the text of column 3 extends the stored texts to cover all four columns.
  EXPECT_EQ(root->m_texts.size(), 4u);
  AssertCounter asserts;
  // An index out of range raises an assertion and answers with the defaults: width 100, left
  // aligned, shown. The valid indexes are 0 to 3, so -1 and 4 both fail.
  EXPECT_EQ(owner.model.GetColumn(-1).width, 100);
  EXPECT_EQ(owner.model.GetColumn(4).alignment, VQ_TLA_LEFT);
  EXPECT_TRUE(owner.model.GetColumn(4).shown);
  // The main column stays shown whatever is asked, because the tree itself is drawn in it.
  owner.model.SetColumnShown(0, false);
  EXPECT_TRUE(owner.model.GetColumn(0).shown);
  owner.model.InsertColumn(9, VqTreeListColumnInfo("bad"));
  EXPECT_EQ(owner.model.GetColumnCount(), 4);
  EXPECT_EQ(AssertCounter::s_messages, (std::vector<std::string>{"Invalid column", "Invalid column", "Invalid column",
                                                                 "The main column may not be hidden",
                                                                 "Invalid column"}));
}

TEST(TreeListModel, TitlesAndSortMarks) {
  // Only 0x100 or 0x200 comes through. Other bits are dropped, so 0x900 gives 0x100 and 0x210
  // gives 0x200, and the two together, 0x300, give 0.
  const std::pair<int, int> titles[] = {{0, 0}, {0x200, 0x200}, {0x900, 0x100}, {0x210, 0x200}, {0x10, 0}, {0x300, 0}};
  for (auto [alignment, title] : titles) EXPECT_EQ(QxTreeListModel::TitleAlignment(alignment), title) << alignment;
  Owner owner;
  owner.model.AddColumn(VqTreeListColumnInfo("a"));
  owner.model.AddColumn(VqTreeListColumnInfo("b"));
  owner.model.SetMainColumn(1);
  // The value -1 stands for the main column and is resolved on reading, to 1 here. The value -2 is
  // returned as it is and has no mark in the header.
  owner.model.SetSortingColumn(-1, true);
  EXPECT_EQ(owner.model.SortMarkColumn(), 1);
  EXPECT_EQ(owner.model.GetSortingColumn(), 1);
  owner.model.SetSortingColumn(-2, false);
  EXPECT_EQ(owner.model.SortMarkColumn(), -1);
  // Starts as true so that the false expected below must have been written by the call.
  bool ascending = true;
  EXPECT_EQ(owner.model.GetSortingColumn(&ascending), -2);
  EXPECT_FALSE(ascending);
}

// In virtual mode the text passed to AppendItem is not stored, and GetItemText asks the owner each
// time, for the root as well.
TEST(TreeListModel, VirtualModeReadsTheHook) {
  Owner owner;
  owner.model.SetStyle(VQ_TR_VIRTUAL);
  owner.model.AddColumn(VqTreeListColumnInfo("a"));
  VqTreeListItem* root = owner.model.AddRoot("stored", -1, -1, nullptr);
  VqTreeListItem* child = owner.model.AppendItem(root, "stored", -1, -1, nullptr);
  EXPECT_TRUE(child->m_texts.empty());
  EXPECT_EQ(owner.model.GetItemText(child, 0), "v0");
  EXPECT_EQ(owner.model.GetItemText(root, 0), "v0");
}

TEST(TreeListModel, LineHeightIndentAndDimensions) {
  Owner owner;
  EXPECT_EQ(owner.model.ComputeLineHeight(10, {}), 16);
  // The second argument can raise the height above what the text needs: 10 alone gives 16, with 32
  // beside it the result is 39.
  EXPECT_EQ(owner.model.ComputeLineHeight(10, {32, 8}), 39);
  // Small indents are raised to 16, but 0 is kept as a way to have no indent at all, even after
  // the button size is worked in below.
  owner.model.SetIndent(5);
  EXPECT_EQ(owner.model.GetIndent(), 16);
  owner.model.SetIndent(0);
  EXPECT_EQ(owner.model.GetIndent(), 0);
  owner.model.SetIndent(20);
  owner.model.SetStyle(kQxTrHasButtons | kQxTrLinesAtRoot);
  // Without button images the button is 9 wide and the indent of 20 is replaced by 16. Images 20
  // wide need more room, and the indent becomes 22.
  owner.model.CalculateDimensions(nullptr, nullptr);
  EXPECT_EQ(owner.model.m_btnWidth, 9);
  EXPECT_EQ(owner.model.GetIndent(), 16);
  const SQxTlSize buttons{20, 11};
  owner.model.CalculateDimensions(&buttons, nullptr);
  EXPECT_EQ(owner.model.GetIndent(), 22);
  owner.model.SetIndent(0);
  owner.model.CalculateDimensions(&buttons, nullptr);
  EXPECT_EQ(owner.model.GetIndent(), 0);
}

// Works through a tree of seven visible rows, each 16 high: a at 2, a1 at 18, a1x at 34, a2 at 50,
// b at 66, b1 at 82, c at 98. The scroll checks below rely on these numbers.
TEST(TreeListModel, PositionsRowsAndTheFirstVisibleItem) {
  Tree tree(kQxTrHideRoot);
  tree.model.ComputeLineHeight(10, {});  // 16
  tree.model.ExpandAll(tree.root);
  tree.model.CalculatePositions(nullptr, nullptr);
  EXPECT_FALSE(tree.model.m_positionsStale);
  // Rows start at 2, one line each; the first level has no indentation.
  EXPECT_EQ(tree.at("a")->m_y, 2);
  EXPECT_EQ(tree.at("a1")->m_y, 18);
  EXPECT_EQ(tree.at("c")->m_y, 2 + 6 * 16);
  EXPECT_EQ(tree.at("a")->m_x, 8 + 2);
  EXPECT_EQ(tree.at("a1")->m_x, 8 + 2 + 16);
  EXPECT_EQ(tree.at("a")->m_width, 7 + 2);
  // The margin of 2, seven rows, one spare row and 2 more, 132 in all.
  EXPECT_EQ(tree.model.VirtualHeight(16), 2 + 7 * 16 + 16 + 2);
  SQxTlView view{0, 0, 200, 40, 1, 16};
  // At the very top the hidden root itself is the first row's item.
  EXPECT_EQ(tree.model.GetFirstVisibleItem(true, view), tree.root);
  // The hidden root may be returned as the first item, but it has no row of its own and so is not
  // fully visible.
  EXPECT_FALSE(tree.model.IsFullyVisible(tree.root, view));
  EXPECT_EQ(tree.model.GetFirstVisibleItem(false, view), tree.at("a"));
  view.y = 18;
  EXPECT_EQ(tree.model.GetFirstVisibleItem(true, view), tree.at("a1"));
  // The row of a1 starts at 18, two pixels above the top edge, and is still taken as the first.
  // The same holds for a1x at 34 with the view at 36.
  view.y = 20;
  EXPECT_EQ(tree.model.GetFirstVisibleItem(true, view), tree.at("a1"));
  view.y = 36;
  EXPECT_EQ(tree.model.GetFirstVisibleItem(true, view), tree.at("a1x"));
  // The view covers 36 to 76, and b lies from 66 to 82. A row that is cut off at the bottom still
  // counts as the last visible one.
  EXPECT_EQ(tree.model.GetLastVisibleItem(true, view), tree.at("b"));
  // Scroll targets: nothing for a row shown whole, the top for one above,
  // the bottom for one below.
  view = {0, 0, 200, 48, 1, 1};
  EXPECT_EQ(tree.model.ScrollToPosition(tree.at("a1"), view), -1);
  // The row of c ends at 114, so the expected position is 114 + 3 - 48 = 69. The window then
  // covers 69 to 117 and holds the whole row.
  EXPECT_EQ(tree.model.ScrollToPosition(tree.at("c"), view), 2 + 6 * 16 + 16 + 1 - 48 + 2);
  view.y = 50;
  // Now a1 lies above the view, and the target is its own top at 18.
  EXPECT_EQ(tree.model.ScrollToPosition(tree.at("a1"), view), 18);
  // Collapsed branches keep their old positions but are not visible.
  tree.model.Collapse(tree.at("a"));
  EXPECT_FALSE(tree.model.IsVisible(tree.at("a1"), true, view));
}

// With uniform items the width is a flat 100, although the owner would measure "a1x" as 21. The
// root is visible here, so the height counts eight rows.
TEST(TreeListModel, UniformItemsAreNotMeasured) {
  Tree tree(VQ_TR_UNIFORM_ITEM_SIZE);
  tree.model.ExpandAll(tree.root);
  tree.model.CalculatePositions(nullptr, nullptr);
  EXPECT_EQ(tree.model.GetLineHeight(), 12 + 4 + 2);
  EXPECT_EQ(tree.at("a1x")->m_width, 100);
  EXPECT_EQ(tree.at("a1x")->m_height, 18);
  EXPECT_EQ(tree.model.VirtualHeight(18), 2 + 8 * 18 + 18 + 2);
}

// The content area runs from 102 to 148, two pixels inside the cell's right edge. Text that fits
// is aligned with its image allowance in front; the cases differ in which end of a text that is
// too long stays in sight.
TEST(TreeListModel, CellAlignments) {
  struct Case {
    int alignment;
    int text_width;
    int image_x;
    int text_x;
  };
  // A cell from 100, 50 wide, content at 102, a 10-pixel image allowance.
  const Case cases[] = {
      {VQ_TLA_LEFT, 20, 102, 112},          {VQ_TLA_RIGHT, 20, 118, 128},
      {VQ_TLA_RIGHT, 80, 102, 112},         {VQ_TLA_RIGHT_KEEP_END, 20, 118, 128},
      {VQ_TLA_RIGHT_KEEP_END, 80, 102, 68}, {VQ_TLA_LEFT_KEEP_END, 20, 102, 112},
      {VQ_TLA_LEFT_KEEP_END, 80, 102, 68},  {VQ_TLA_CENTER, 20, 110, 120},
      {VQ_TLA_CENTER, 80, 102, 112},
  };
  for (const Case& c : cases) {
    const auto place = QxTreeListModel::PlaceCell(c.alignment, 100, 50, 102, 10, c.text_width);
    EXPECT_EQ(place.image_x, c.image_x) << c.alignment << " " << c.text_width;
    EXPECT_EQ(place.text_x, c.text_x) << c.alignment << " " << c.text_width;
  }
}

TEST(TreeListModel, CellAndBestColumnWidths) {
  Tree tree(kQxTrHasButtons);
  tree.model.ExpandAll(tree.root);
  tree.model.CalculatePositions(nullptr, nullptr);
  // Main column: text + 10 + button + 5 + indent per ancestor.
  EXPECT_EQ(tree.model.GetCellWidth(tree.at("a1x"), 0, false), 21 + 10 + 14 + 9 * 3);
  tree.model.SetItemText(tree.at("a1x"), 1, "abcd");
  EXPECT_EQ(tree.model.GetCellWidth(tree.at("a1x"), 1, false), 28 + 8);
  // The best width is that of the widest cell, a1x with 72, and the second argument caps it, as
  // the next check shows with 30.
  EXPECT_EQ(tree.model.GetBestColumnWidth(0, 1000, false), 21 + 10 + 14 + 9 * 3);
  EXPECT_EQ(tree.model.GetBestColumnWidth(0, 30, false), 30);
  EXPECT_TRUE(tree.model.IsTextFitting(tree.at("a1x"), 0, false));
  // The cell needs 28 + 8 = 36, which fitted the original 50 but not 30.
  tree.model.SetColumnWidth(1, 30);
  EXPECT_FALSE(tree.model.IsTextFitting(tree.at("a1x"), 1, false));
}

// Selecting a range must give the same items whichever end is passed first, and GetSelections
// returns them in tree order.
TEST(TreeListModel, RangesSelectTheSameRowsBothWays) {
  for (bool upwards : {false, true}) {
    Tree tree(kQxTrMultiple);
    tree.model.Expand(tree.root);
    tree.model.CalculatePositions(nullptr, nullptr);
    // From a to b, a's collapsed descendants included.
    if (upwards)
      tree.model.SelectItem(tree.at("b"), tree.at("a"), true);
    else
      tree.model.SelectItem(tree.at("a"), tree.at("b"), true);
    EXPECT_EQ(tree.model.GetSelectedCount(), 5u) << upwards;
    std::vector<std::string> names;
    for (VqTreeListItem* item : tree.model.GetSelections()) names.push_back(tree.name(item));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "a1x", "a2", "b"})) << upwards;
    EXPECT_EQ(tree.model.m_selectItem, nullptr);
  }
  // A range whose first item lies below its last in tree order goes on at
  // the root.
  Tree tree(kQxTrMultiple);
  tree.model.ExpandAll(tree.root);
  tree.model.CalculatePositions(nullptr, nullptr);
  tree.model.SelectItem(tree.at("b1"), tree.at("c"), true);
  EXPECT_EQ(tree.model.GetSelectedCount(), 2u);
}

// Compares the two styles: in a single-selection tree a second SelectItem keeps the item selected,
// while with the multiple style and the last argument false it toggles the item.
TEST(TreeListModel, SingleToggleAndSelectAll) {
  Tree single;
  single.model.SelectItem(single.at("a"), nullptr, true);
  single.model.SelectItem(single.at("a"), nullptr, true);
  EXPECT_TRUE(single.at("a")->m_selected);
  EXPECT_EQ(single.model.m_selectItem, single.at("a"));
  // Without the multiple style the range end c is ignored and a is deselected, even though the
  // last argument is false.
  single.model.SelectItem(single.at("b"), single.at("c"), false);
  EXPECT_EQ(single.model.GetSelectedCount(), 1u);
  EXPECT_EQ(single.model.GetSelections(), std::vector<VqTreeListItem*>{single.at("b")});
  single.vetoed.insert("select c");
  single.model.SelectItem(single.at("c"), nullptr, true);
  EXPECT_FALSE(single.at("c")->m_selected);
  {
    // The inner braces end the counting here; SelectAll needs the multiple style and raises an
    // assertion without it.
    AssertCounter asserts;
    single.model.SelectAll();
    EXPECT_EQ(AssertCounter::s_messages, std::vector<std::string>{"invalid tree style"});
  }
  Tree multiple(kQxTrMultiple);
  multiple.model.SelectItem(multiple.at("a"), nullptr, false);
  multiple.model.SelectItem(multiple.at("b"), nullptr, false);
  multiple.model.SelectItem(multiple.at("a"), nullptr, false);
  EXPECT_FALSE(multiple.at("a")->m_selected);
  // The selection item follows the toggled item alone.
  EXPECT_EQ(multiple.model.m_selectItem, nullptr);
  EXPECT_EQ(multiple.model.GetSelections(), std::vector<VqTreeListItem*>{multiple.at("b")});
  multiple.model.SelectAll();
  // All seven items below the root, inside collapsed branches too; the root itself is left out.
  EXPECT_EQ(multiple.model.GetSelectedCount(), 7u);
  EXPECT_FALSE(multiple.root->m_selected);
  multiple.model.UnselectAll();
  EXPECT_EQ(multiple.model.GetSelectedCount(), 0u);
  EXPECT_TRUE(multiple.model.GetSelections().empty());
}

// Checks one point for each kind of place on and around the row of a, with a main column 100 wide
// and a second one of 50.
TEST(TreeListModel, HitTestFlagsAndColumns) {
  Tree tree(kQxTrHasButtons | kQxTrHideRoot);
  tree.model.SetItemText(tree.at("a"), 1, "cell");
  tree.model.ExpandAll(tree.root);
  tree.model.CalculatePositions(nullptr, nullptr);
  VqTreeListItem* a = tree.at("a");
  const SQxTlView view{0, 0, 400, 200, 1, 16};
  const int middle = a->m_y + 8;
  struct Case {
    int x;
    int y;
    VqTreeListItem* item;
    int flags;
    int column;
  };
  // The columns end at 150, so x 149 still hits column 1 and 151 hits nothing. On the indent or to
  // the right of the label the item is found but the column is -1. The last two points lie outside
  // the 400 by 200 window.
  const Case cases[] = {
      {a->m_x, middle, a, kQxHitOnButton | kQxHitLowerPart, 0},
      {a->m_textX + 2, a->m_y + 1, a, kQxHitOnLabel | kQxHitUpperPart, 0},
      {a->m_x - 3, a->m_y + 1, a, kQxHitOnIndent | kQxHitUpperPart, -1},
      {80, middle, a, kQxHitOnRight | kQxHitLowerPart, -1},
      {120, middle, a, kQxHitColumn | kQxHitLowerPart, 1},
      {149, middle, a, kQxHitColumn | kQxHitLowerPart, 1},
      {151, middle, nullptr, kQxHitNowhere, -1},
      {10, 190, nullptr, kQxHitNowhere, -1},
      {-1, 10, nullptr, kQxHitToLeft, -1},
      {10, 201, nullptr, kQxHitBelow, -1},
  };
  for (const Case& c : cases) {
    // The column starts at a value that is not expected in the table, so a call that fails to set
    // it is caught.
    int flags = -1, column = -2;
    EXPECT_EQ(tree.model.HitTest(c.x, c.y, view, flags, column), c.item) << c.x << "," << c.y;
    EXPECT_EQ(flags, c.flags) << c.x << "," << c.y;
    EXPECT_EQ(column, c.column) << c.x << "," << c.y;
  }
}

TEST(TreeListModel, FindItemAndTypeAhead) {
  Tree tree;
  // Added last under the root, behind c. A search that starts from it has to wrap round to the
  // top.
  tree.add(tree.root, "Ab");
  tree.model.Expand(tree.root);
  const SQxTlView view{0, 0, 400, 400, 1, 16};
  using M = QxTreeListModel;
  struct Case {
    const char* start;
    const char* text;
    int flags;
    const char* found;  // "" none
  };
  const Case cases[] = {
      {"a", "a", 0, ""},                                  // every other item, then back at the start
      {"a", "a", M::kFindStartFirst, "a"},                // the start first
      {"b", "A", M::kFindPrefix | M::kFindNoCase, "Ab"},  // after b, expanded or not
      {"Ab", "a", M::kFindPrefix, "a"},                   // wraps to the root
      {"b", "b1", M::kFindExpanded, ""},                  // b is collapsed
      {"b", "b1", 0, "b1"},
      {"a1", "b", M::kFindSiblings, ""},  // never reaches the start: one wrap, then none
  };
  for (const Case& c : cases) {
    VqTreeListItem* found = tree.model.FindItem(tree.at(c.start), c.text, c.flags, view);
    EXPECT_EQ(found ? tree.name(found) : std::string(), c.found) << c.start << " " << c.text << " " << c.flags;
  }
  // Without a start item the search begins at the root and includes it.
  EXPECT_EQ(tree.model.FindItem(nullptr, "root", 0, view), tree.root);
  // a then b quickly keeps the current item starting with "ab"; x then q
  // with no "xq" item cuts the text back to "x".
  tree.model.m_curItem = tree.at("Ab");
  // The search goes on after "Ab", wraps to the top and finds a. TypeAhead returns the match, and
  // the test moves m_curItem itself.
  EXPECT_EQ(tree.model.TypeAhead('a', false, view), tree.at("a"));
  tree.model.m_curItem = tree.at("Ab");
  // The true marks a key that follows quickly, so b is added to the earlier a. Case does not
  // matter: "ab" matches the current "Ab", which is tried first.
  EXPECT_EQ(tree.model.TypeAhead('b', true, view), tree.at("Ab"));
  EXPECT_EQ(tree.model.SearchText(), "ab");
  tree.add(tree.root, "x-ray");
  EXPECT_EQ(tree.model.TypeAhead('x', false, view), tree.at("x-ray"));
  tree.model.m_curItem = tree.at("x-ray");
  // No item starts with "xq", so the current one is kept, and the shortened text lets the next
  // quick key build on "x".
  EXPECT_EQ(tree.model.TypeAhead('q', true, view), tree.at("x-ray"));
  EXPECT_EQ(tree.model.SearchText(), "x");
}
