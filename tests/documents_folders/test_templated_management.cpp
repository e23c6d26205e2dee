// The templated management over the scripted tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "folder_test_tree.h"

using namespace folder_test;

namespace {

// root: a(a1 a2) b c(c1)
struct SmallTree : Tree {
  // Siblings are added out of order, b before a and a2 before a1, so a sorted dump shows the work
  // of the compare function and not the order of the script.
  explicit SmallTree(bool with_visibility = false) : Tree(with_visibility) {
    add("", "b");
    add("", "a", true);
    add("a", "a2");
    add("a", "a1");
    add("", "c", true);
    add("c", "c1");
  }
  // The path must exist in the script. The pointer returned holds a reference of its own, so the
  // object lives at least through the call it is passed to.
  QxObjectPtr child(const std::string& path) {
    FakeObject* o = find(path);
    return QxObjectPtr(o);
  }
};

}  // namespace

// Refresh lists one level, and a folder is listed only when its children are first asked for in a
// mode that allows it. The feeder's listing counter shows at each step whether a call really went
// to the feeder.
TEST(TemplatedManagement, BuildsOnceAndListsLazily) {
  SmallTree tree;
  const QxItemKey root = tree.management.get_root(nullptr);
  EXPECT_EQ(tree.management.has_children(nullptr, root), 2);
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  EXPECT_EQ(tree.view.log, (std::vector<std::string>{"freeze", "thaw"}));
  EXPECT_EQ(tree.feeder.listings, 1);  // the root only
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a b c");
  // A second build changes nothing.
  const QxObjectTreeNode* first_root = tree.management.items().root();
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  EXPECT_EQ(tree.management.items().root(), first_root);
  EXPECT_EQ(tree.feeder.listings, 1);

  // Never listed: 2, even where the feeder would say no; mode 0 lists nothing.
  const QxItemKey a = tree.item("a").key();
  const QxItemKey b = tree.item("b").key();
  EXPECT_EQ(tree.management.has_children(nullptr, a), 2);
  EXPECT_EQ(tree.management.has_children(nullptr, b), 2);
  EXPECT_FALSE(tree.management.may_have_children(nullptr, b));
  // Starts at 1 so that the 0 checked below must have been written by the call.
  QxItemKey child = 1;
  EXPECT_EQ(tree.management.get_first_child(nullptr, a, 0, &tree.ui, child), QEL_OK);
  EXPECT_EQ(child, 0u);
  EXPECT_EQ(tree.feeder.listings, 1);
  EXPECT_EQ(tree.shown_children(a, 1), "a1 a2");
  // The answer changes from 2, not yet known, to 1 now that the listing has found children.
  EXPECT_EQ(tree.management.has_children(nullptr, a), 1);
  EXPECT_EQ(tree.feeder.listings, 2);

  // Cells and order through the presenter.
  EXPECT_EQ(str(tree.management.get_cell_text(nullptr, a, 0)), "a");
  EXPECT_EQ(str(tree.management.get_cell_text(nullptr, 0, 0)), "(none)");
  EXPECT_EQ(tree.management.get_cell_image(nullptr, a, 0), -1);  // the column shows no images
  EXPECT_LT(tree.management.compare(nullptr, a, b), 0);
  EXPECT_EQ(tree.management.get_parent(nullptr, a), root);
  // Key 0 stands for no item: the root has it as its parent, and the cell text for it above is
  // "(none)".
  EXPECT_EQ(tree.management.get_parent(nullptr, root), 0u);
  EXPECT_TRUE(tree.management.get_object_ptr(a).get() == tree.find("a"));
  EXPECT_EQ(tree.management.locate_object(tree.find("a")).key(), a);
  // Only nodes already in the tree are found. c has not been listed, so its child has no node yet,
  // and the search does not list it.
  EXPECT_TRUE(tree.management.locate_object(tree.find("c/c1")).at_end());  // not listed
  EXPECT_FALSE(QxObjectPtr::from_tree_iterator(tree.item("a")));  // not a folder item
}

// Events go in through the root's request, as a feeder would send them. Outside a guard a removal
// takes effect at once; inside one it only hides and marks the node, and the node goes when the
// depth is back at 0.
TEST(TemplatedManagement, RequestEventsAddRemoveAndDefer) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  FakeRequest* request = tree.feeder.request_of(tree.root_object);
  ASSERT_TRUE(request);
  tree.view.log.clear();

  // An object added twice is shown once.
  auto* d = new FakeObject("d", false);
  // d_ptr keeps the object alive after the tree has let go of it, so its watchers can still be
  // counted at the end.
  QxObjectPtr d_ptr(d);
  request->add(d_ptr);
  request->add(d_ptr);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a b c d");
  EXPECT_EQ(tree.view.log, (std::vector<std::string>{"show d after c"}));
  EXPECT_EQ(tree.management.items().root()->item.visible_children, 4);

  // Removed while a level is held: hidden and marked until the depth is 0.
  tree.view.log.clear();
  {
    ObjectManagementUpdateGuard guard(&tree.management);
    request->remove(tree.child("b"));
    EXPECT_EQ(Tree::dump(tree.management.items().root()), "a ~b c d");
    EXPECT_EQ(tree.shown_children(tree.management.get_root(nullptr)), "a c d");
    // The node is still in the tree, marked "~" in the dump, while the list of shown children
    // already leaves it out.
    EXPECT_EQ(tree.management.pending_removals(), 1u);
  }
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a c d");
  EXPECT_EQ(tree.view.log, (std::vector<std::string>{"hide b"}));
  // Dropping the node also drops its watching pointer, so a later change of b no longer reaches
  // the management.
  EXPECT_EQ(tree.find("b")->count_watchers(), 0u);

  // Removed and added again before the level ends: it stays.
  tree.view.log.clear();
  {
    ObjectManagementUpdateGuard guard(&tree.management);
    request->remove(tree.child("c"));
    request->add(tree.child("c"));
    // Adding the object again withdraws the pending removal, so nothing is left to do when the
    // guard ends. The views still saw the row go and come back, now after a because b is gone.
    EXPECT_EQ(tree.management.pending_removals(), 0u);
  }
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a c d");
  EXPECT_EQ(tree.view.log, (std::vector<std::string>{"hide c", "show c after a"}));

  // A removal of an object the tree does not hold changes nothing but the debug text.
  request->remove(tree.child("b"));
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a c d");
  request->remove(d_ptr);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a c");
  EXPECT_EQ(d->count_watchers(), 0u);
}

namespace {

// Collects the debug lines as one UTF-8 string, so the whole message can be compared at once.
class CapturingManagement final : public QxGuiTemplatedObjectManagement {
 public:
  std::string text;

 protected:
  void debug_output(const wxString& line) override { text += std::string(line.utf8_str()); }
};

}  // namespace

TEST(TemplatedManagement, ARemovalNotFoundWritesTheTreeToTheDebugOutput) {
  // Feeder and presenter are declared before the management because its rules hold plain pointers
  // to them; in this order they are destroyed after it.
  FakeFeeder feeder;
  FakePresenter presenter;
  CapturingManagement management;
  QxObjectPtr root(new FakeObject("root", true));
  fake(root.get())->children.push_back(QxObjectPtr(new FakeObject("kept", false)));
  management.presentation_rules().item.presenter = &presenter;
  management.presentation_rules().item.compare = &Tree::by_name;
  management.feeding_rules().item = STreeFeedingRule(1, &feeder, true);
  management.set_root(root);
  ASSERT_EQ(management.refresh(nullptr), QEL_OK);
  QxObjectPtr stranger(new FakeObject("stranger", false));
  // The stranger was never among the root's children, so the message names it and then lists what
  // the tree does hold. The tree itself is not changed.
  feeder.request_of(root.get())->remove(stranger);
  EXPECT_EQ(management.text,
            "a diff object was removed (stranger), but it was not there anymore already!\n"
            "current state of the tree:\n"
            "kept\n");
}

// Hidden items keep their nodes in the tree but have no row. When one becomes visible, the view
// must be told which row it follows, and that has to be the nearest earlier sibling with a row,
// not simply the previous node.
TEST(TemplatedManagement, VisibilityPlacesRowsAfterTheNearestShownSibling) {
  SmallTree tree(true);
  tree.hidden = {"a", "b"};
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  const QxItemKey root = tree.management.get_root(nullptr);
  EXPECT_EQ(tree.shown_children(root), "c");
  FakeRequest* request = tree.feeder.request_of(tree.root_object);
  tree.view.log.clear();

  // Every earlier sibling hidden: first row (after "-"); after a shown one: right after it.
  tree.hidden.erase("b");
  // Change 1 makes the management look at the visibility again. a comes before b but is still
  // hidden, so b becomes the first row.
  tree.find("b")->notify_property_changed(1);
  tree.hidden.erase("a");
  // Change 2 does two things here: it shows a, which has just become visible, and then reports its
  // changed content.
  tree.find("a")->notify_property_changed(2);
  auto* bb = new FakeObject("bb", false);
  request->add(QxObjectPtr(bb));
  EXPECT_EQ(tree.view.log,
            (std::vector<std::string>{"show b after -", "show a after -", "changed a", "show bb after b"}));
  // A change 2 of a hidden item is not shown.
  tree.view.log.clear();
  tree.hidden.insert("c");
  tree.find("c")->notify_property_changed(1);
  tree.find("c")->notify_property_changed(2);
  // Change 1 hides c. The change 2 after it finds no row and adds no entry, so there is exactly
  // one.
  EXPECT_EQ(tree.view.log, (std::vector<std::string>{"hide c"}));
  EXPECT_EQ(tree.shown_children(root), "a b bb");
}

TEST(TemplatedManagement, FindByPathSplitsAtSlashes) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  // For a failing path found is null, and only the result code is compared.
  struct Case {
    const char* path;
    int32_t result;
    const char* found;
  } cases[] = {
      {"x/a/a1", QEL_OK, "a1"},       // the first component names the root
      {"/c/c1", QEL_OK, "c1"},        // an empty root component
      {"b", QEL_OK, "b"},             // no separator: among the root's children
      {"a/a3", QEL_ERR_INCOMPLETE_PATH, nullptr},
      {"x/a\\a1", QEL_ERR_INCOMPLETE_PATH, nullptr},  // a backslash is part of a name
  };
  for (const Case& c : cases) {
    QxObjectTreeIterator found;
    // Mode 2 lets the search list folders on its way: refresh has listed only the root, yet a1 and
    // c1 are found.
    EXPECT_EQ(tree.management.find_by_path(text(c.path), &tree.ui, 2, nullptr, found, 0, 0), c.result) << c.path;
    if (c.found) {
      EXPECT_EQ(fake(found)->name, c.found) << c.path;
    }
  }
}

// With a selection, the refresh starts at the selected item and runs on in tree order to the end;
// without one it starts at the root. For a/a2 that leaves out the root, a and a/a1, hence
// "0001111".
TEST(TemplatedManagement, RefreshListingsFromAnItemToTheEndOfTheTree) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  ASSERT_EQ(tree.management.list_subtree(tree.management.root_iterator(), 2, &tree.ui), QEL_OK);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a(a1 a2) b c(c1)");
  // Gives one digit for each path, in tree order: the refresh count of the item's request, or of
  // the object where it has none. The counters go back to 0, so each check sees the last call
  // alone.
  const auto refreshed = [&] {
    std::string out;
    for (const char* path : {"", "a", "a/a1", "a/a2", "b", "c", "c/c1"}) {
      FakeObject* o = tree.find(path);
      FakeRequest* r = tree.feeder.request_of(o);
      const int count = r ? r->refreshes : o->refreshes;
      out += std::to_string(count);
      if (r) r->refreshes = 0;
      o->refreshes = 0;
    }
    return out;
  };
  const QxSelectionList one{{tree.item("a/a2").key(), false}};
  tree.management.refresh_listings(&one, 2.0, nullptr, &tree.ui);
  EXPECT_EQ(refreshed(), "0001111");
  tree.management.refresh_listings(nullptr, 2.0, nullptr, &tree.ui);
  EXPECT_EQ(refreshed(), "1111111");
  // The first item is refreshed before the stop is noticed, so the answer is one refresh and not
  // none.
  tree.ui.go = false;  // stopped after the first item
  tree.management.refresh_listings(nullptr, 2.0, nullptr, &tree.ui);
  EXPECT_EQ(refreshed(), "1000000");
}

TEST(TemplatedManagement, ClearSetRootAndPresentationRules) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  tree.management.clear();
  EXPECT_EQ(tree.view.log.back(), "reset");
  EXPECT_EQ(tree.management.items().root()->child_count(), 0u);
  // New rules from trees of the owner's; each owner tree gets a fresh root.
  auto rules = std::make_unique<QxFeedingRuleNode>();
  rules->item = STreeFeedingRule(1, &tree.feeder, true);
  auto presentation = std::make_unique<QxPresentationRuleNode>();
  presentation->item.presenter = &tree.presenter;
  presentation->item.compare = &Tree::by_name;
  presentation->item.recursive = true;
  QxObjectPtr other(new FakeObject("other", true));
  fake(other.get())->children.push_back(QxObjectPtr(new FakeObject("z", false)));
  tree.management.set_root(rules, other);
  tree.management.set_presentation_rules(presentation);
  EXPECT_EQ(rules->item.feeder, nullptr);
  EXPECT_EQ(presentation->item.presenter, nullptr);
  EXPECT_EQ(tree.management.images().size(), 1u);
  // Taken after the new root is set, so the difference of 1 below is the listing of that root, and
  // z comes from it.
  const int listings = tree.feeder.listings;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  EXPECT_EQ(tree.feeder.listings, listings + 1);
  EXPECT_TRUE(tree.management.items().root()->item.object.get() == other.get());
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "z");
}

// a delivers its children in two parts. Mode 1 shows what is there without waiting, mode 2 polls
// until nothing is owed, and children_settled tells the two states apart.
TEST(TemplatedManagement, WaitingListingsUpdateAndStop) {
  SmallTree tree;
  tree.find("a")->delay = 5;  // a2 now, a1 after five more units
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  const QxItemKey a = tree.item("a").key();
  EXPECT_EQ(tree.shown_children(a, 1), "a2");
  QxRequestStatus status;
  bool newly = true;
  // Listed already, not complete: update is asked once.
  EXPECT_EQ(tree.management.list_item(tree.item("a"), 1, &tree.ui, status, nullptr, &newly), QEL_OK);
  EXPECT_TRUE(newly);
  EXPECT_FALSE(tree.management.children_settled(tree.item("a"), 2, nullptr));
  // Mode 2 waits, polling the feeder, until the rest has come.
  EXPECT_EQ(tree.shown_children(a, 2), "a1 a2");
  EXPECT_TRUE(tree.management.children_settled(tree.item("a"), 2, nullptr));
  EXPECT_EQ(tree.feeder.request_of(tree.find("a"))->owed, 0);

  // The user stops: a new listing answers 1004.
  tree.ui.go = false;
  QxItemKey child = 0;
  EXPECT_EQ(tree.management.get_first_child(nullptr, tree.item("c").key(), 1, &tree.ui, child), QEL_ERR_CANCELED);
}

// An item's listing lists the folders above it first, from the top down:
// at any depth the first whose request holds an error, or whose wait the
// user stops, ends it with that code; mode 0 asks nothing of them, and
// nothing is listed again.
TEST(TemplatedManagement, AListingStopsAtTheFirstFolderAboveThatFailsAtAnyDepth) {
  // Builds a chain of six folders named d with a file f at the bottom. folders[0] is the root and
  // folders[k] the k-th folder down, so the outer loop puts the trouble at each of seven levels,
  // once as an error and once as a stopped wait.
  constexpr int kFolders = 6;
  for (int failing = 0; failing <= kFolders; ++failing) {  // 0: the root
    for (const bool stopped : {false, true}) {
      SCOPED_TRACE(std::to_string(failing) + (stopped ? " stopped" : " failed"));
      Tree tree;
      std::string path;
      std::vector<std::string> folders{""};
      for (int level = 0; level < kFolders; ++level) {
        tree.add(path, "d", true);
        path += path.empty() ? "d" : "/d";
        folders.push_back(path);
      }
      tree.add(path, "f");
      ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
      ASSERT_EQ(tree.management.list_subtree(tree.management.root_iterator(), 2, &tree.ui), QEL_OK);
      const QxObjectTreeIterator file = tree.item(path + "/f");
      ASSERT_FALSE(file.at_end());
      const int listings = tree.feeder.listings;
      QxRequestStatus status;
      // The same call succeeds before anything is changed, so the code checked further down comes
      // from the one request altered in between.
      EXPECT_EQ(tree.management.list_item(file, 2, &tree.ui, status, nullptr, nullptr), QEL_OK);
      FakeRequest* request = tree.feeder.request_of(tree.find(folders[failing]));
      ASSERT_TRUE(request);
      if (stopped) {
        // A stop counts only where there is something to wait for, so one unit is owed before the
        // user's go is withdrawn.
        request->owed = 1;
        tree.ui.go = false;
      } else {
        request->failed = true;
      }
      EXPECT_EQ(tree.management.list_item(file, 2, &tree.ui, status, nullptr, nullptr),
                stopped ? QEL_ERR_CANCELED : QEL_ERR_LIST_FOLDER);
      // The trouble of a folder above is told by the return code alone; status speaks for the item
      // itself and stays without an error.
      EXPECT_FALSE(status.has_error());
      EXPECT_EQ(tree.management.list_item(file, 0, &tree.ui, status, nullptr, nullptr), QEL_OK);
      EXPECT_EQ(tree.feeder.listings, listings);
    }
  }
}

TEST(TemplatedManagement, ResortKeepsKeysAndTellsTheViews) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  const QxItemKey a = tree.item("a").key();
  // The name is changed without a property event, so the tree still has the item in its old place
  // until resort_all is called.
  tree.find("a")->name = "z";  // the order changes under the tree
  tree.view.log.clear();
  tree.management.resort_all();
  EXPECT_EQ(tree.view.log.front(), "order b c z");
  // The node was moved and not made anew: the key taken when it was called a now leads to z, so
  // keys held by views stay good.
  EXPECT_EQ(tree.item("z").key(), a);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "b c z");
}

// Guards the cost and the bookkeeping of a large deferral: all removals are collected under one
// guard and carried out when it ends. The live count then shows that none of the 50000 objects is
// left behind.
TEST(TemplatedManagement, FiftyThousandChildrenListedAndRemovedInOneDeferral) {
  constexpr int kChildren = 50000;
  const int live = g_live_objects;
  {
    Tree tree;
    std::vector<FakeObject*> children;
    for (int i = 0; i < kChildren; ++i) {
      char name[16];
      // Five digits with leading zeros make the order of the names the order of the numbers,
      // c00009 before c00010. With the closing zero that is 7 bytes, well within the 16.
      std::snprintf(name, sizeof name, "c%05d", i);
      children.push_back(tree.add("", name));
    }
    // With the recording view detached, the 50000 hidden rows are not written to its log.
    tree.management.detach_view(&tree.view);
    ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
    QxItemKey first = 0;
    ASSERT_EQ(tree.management.get_first_child(nullptr, tree.management.get_root(nullptr), 2, &tree.ui, first), QEL_OK);
    ASSERT_EQ(tree.management.items().root()->child_count(), uint32_t(kChildren));
    FakeRequest* request = tree.feeder.request_of(tree.root_object);
    {
      ObjectManagementUpdateGuard guard(&tree.management);
      for (const QxObjectPtr& child : tree.root_object->children) request->remove(child);
      EXPECT_EQ(tree.management.pending_removals(), uint32_t(kChildren));
      // All rows count as hidden at once, although the nodes stay until the guard ends.
      EXPECT_EQ(tree.management.items().root()->item.visible_children, 0);
    }
    EXPECT_EQ(tree.management.items().root()->child_count(), 0u);
    EXPECT_EQ(tree.management.deferral_depth(), 0);
    for (FakeObject* child : children) {
      ASSERT_EQ(child->count_watchers(), 0u);
      ASSERT_EQ(child->get_reference_count(), 1);  // the script's own
    }
    // These were the last references, so the children are deleted here and the plain pointers in
    // the vector must not be used after this line.
    tree.root_object->children.clear();
    EXPECT_EQ(g_live_objects, live + 1);  // the root object alone
  }
  EXPECT_EQ(g_live_objects, live);
}

namespace {

// Offers "Open" for every item, "Rename" for items named "a", and "Compare"
// for a whole selection.
class MenuController final : public QxTreeController {
 public:
  // Called for an item to add its commands to the given node. Open has the same ids for each item,
  // so a union can recognise it; Rename depends on the item's name.
  void add_item_actions(const SContext& context, It item, QxCommandNode& commands) override {
    EXPECT_NE(context.management, nullptr);
    SQxCommand open(1, 1);
    open.label = text("Open");
    open.label_several = text("Open all");
    qx_add_command(commands, open);
    if (fake(item)->name == "a") {
      SQxCommand rename(2, 2);
      rename.label = text("Rename");
      rename.label_several = text("Rename all");
      qx_add_command(commands, rename);
    }
  }
  void add_selection_actions(const SContext&, const QxSelectionList& selection, QxCommandNode& commands) override {
    // A comparison needs two items, so for a selection of one this adds nothing and leaves the
    // selection's tree empty.
    if (selection.size() < 2) return;
    SQxCommand compare(3, 3);
    compare.label = compare.label_several = text("Compare");
    qx_add_command(commands, compare);
  }
};

}  // namespace

// a offers Open and Rename, b offers Open, and the pair offers Compare. Open appears once, and
// Rename stays although b does not offer it, so the commands are joined and not cut down to the
// common ones.
TEST(TemplatedManagement, ThePopupMenuOfASelectionIsTheUnionOfItsCommands) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  MenuController controller;
  const QxGuiObjectManagement::SViewContext view{0, &tree.view};
  tree.view.selection = {{tree.item("a").key(), false}, {tree.item("b").key(), false}};
  const auto texts = [&] {
    std::string out;
    const auto menu = tree.management.popup_actions_menu(&controller, &view);
    for (const SQxMenuEntry& entry : menu->entries) out += str(entry.text) + ";";
    return out;
  };
  EXPECT_EQ(texts(), "Open all;Rename all;Compare;");
  tree.view.selection = {{tree.item("b").key(), false}};
  EXPECT_EQ(texts(), "Open all;");  // one item and the selection's (empty) tree: two trees
}

namespace {

// Records the item and the column id each label or tooltip call receives.
class RecordingController final : public QxTreeController {
 public:
  void add_item_actions(const SContext&, It, QxCommandNode&) override {}
  void add_selection_actions(const SContext&, const QxSelectionList&, QxCommandNode&) override {}
  void get_tooltip(const SContext& context, It item, int32_t column_id, QelDescStr&, bool& use_text,
                   bool&) override {
    EXPECT_NE(context.management, nullptr);
    use_text = true;
    calls.push_back("tip " + fake(item)->name + " " + std::to_string(column_id));
  }
  void begin_label_edit(const SContext&, It item, int32_t column_id, bool& allowed, bool& skip) override {
    allowed = true;
    skip = false;
    calls.push_back("edit " + fake(item)->name + " " + std::to_string(column_id));
  }
  std::vector<std::string> calls;
};

}  // namespace

// A view knows an item by its key and a column by its position. The proxy turns these into the
// tree item and the column id before it calls the controller, and hands the controller's answers
// back through the reference arguments.
TEST(TemplatedManagement, TheViewEventsProxyGivesTheControllerItemsAndColumnIds) {
  SmallTree tree;
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  RecordingController controller;
  QxGuiTemplatedObjectManagement::ViewEventsProxy proxy(&controller, &tree.management);
  const QxGuiObjectManagement::SViewContext view{0, &tree.view};
  const QxItemKey a = tree.item("a").key();
  QelDescStr tip;
  // The flags start as the opposite of what the controller sets, so the checks below fail if an
  // answer is not passed back to the caller.
  bool use_text = false, use_cell_text = false, allowed = false, skip = true;
  proxy.get_tooltip(&view, a, 0, 0, tip, use_text, use_cell_text);  // the column at 0 has the id 7
  proxy.get_tooltip(&view, a, 0, -1, tip, use_text, use_cell_text);  // -1 stays -1
  proxy.begin_label_edit(&view, tree.item("b").key(), 0, 0, allowed, skip);
  EXPECT_TRUE(use_text);
  EXPECT_TRUE(allowed);
  EXPECT_FALSE(skip);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"tip a 7", "tip a -1", "edit b 7"}));
}
