// The dynamic selection and the management base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/folders/doc_object_management.h"
#include "folder_test_tree.h"

using namespace folder_test;

TEST(ObjectManagementBase, DestructionDetachesTheViewsFirstAttachedFirst) {
  // Both views write their tags to this one vector, since separate logs could not show which view
  // was detached first. The views and the vector stand outside the block because the management
  // reaches them from its destructor.
  std::vector<std::string> order;
  RecordingView first, second;
  first.tag = "first";
  second.tag = "second";
  first.order = second.order = &order;
  {
    QxGuiTemplatedObjectManagement management(3, 4);
    EXPECT_EQ(management.first_setting(), 3);
    EXPECT_EQ(management.get_display_mode(nullptr), 2);
    EXPECT_EQ(management.unsupported_operation(0, 0), QEL_ERR_NOT_IMPLEMENTED);
    management.attach_view(&first);
    management.attach_view(&second);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  QxGuiObjectManagement::SColumn column;
  EXPECT_EQ(column.width_in_pixels(), 100);
  column.width = 70;
  // 70 units give 350 pixels, so one unit of width counts as 5 pixels.
  EXPECT_EQ(column.width_in_pixels(), 350);
}

// --- the dynamic selection ----------------------------------------------------------------------

namespace {

// root: a(a1 a2(x y) a3) b(b1)
struct SelectionTree : Tree {
  // Refresh lists the root's children, and list_subtree then goes down to the leaves, so item()
  // finds each path. The checks are EXPECT because gtest's ASSERT macros return from the function,
  // which a constructor does not allow.
  SelectionTree() {
    add("", "a", true);
    add("a", "a1");
    add("a", "a2", true);
    add("a/a2", "x");
    add("a/a2", "y");
    add("a", "a3");
    add("", "b", true);
    add("b", "b1");
    EXPECT_EQ(management.refresh(&ui), QEL_OK);
    EXPECT_EQ(management.list_subtree(management.root_iterator(), 2, &ui), QEL_OK);
  }
  QxItemKey key(const std::string& path) { return item(path).key(); }
  // Writes the pairs in the order collected, separated by spaces, with "*" for a pair that covers
  // its descendants: "a a2*" is a alone and a2 with its subtree.
  std::string collected(const ObjectListDynamicSelection& selection) {
    QxSelectionList list;
    selection.collect(list, true);
    std::string out;
    for (const SQxSelectedItem& pair : list)
      out += (out.empty() ? "" : " ") + RecordingView::name_of(pair.key) + (pair.with_descendants ? "*" : "");
    return out;
  }
};

}  // namespace

TEST(ObjectListDynamicSelection, RulesAndCollectedPairs) {
  SelectionTree tree;
  ObjectListDynamicSelection selection(&tree.management);
  QxSelectionList untouched{{7, false}};
  selection.collect(untouched, false);
  EXPECT_EQ(untouched.size(), 1u);  // an empty selection leaves the list alone
  EXPECT_EQ(tree.collected(selection), "");

  // The subtree of a, then a2/x deselected alone.
  selection.include(tree.key("a"), true);
  EXPECT_EQ(tree.collected(selection), "a*");
  const size_t rules = selection.rules().child_count();
  selection.set_state(tree.key("a/a2/y"), true, false);  // already selected through a: no rule
  EXPECT_EQ(selection.rule_of(tree.key("a/a2/y")), nullptr);
  EXPECT_EQ(selection.rules().child_count(), rules);
  selection.set_state(tree.key("a/a2/x"), false, false);
  // The rule for x needs one for its parent, and a2 takes over the state it had through a: both
  // flags on. Only x itself has both off.
  const auto* a2 = selection.rule_of(tree.key("a/a2"));
  ASSERT_TRUE(a2);
  EXPECT_TRUE(a2->item.include_item && a2->item.include_descendants);
  const auto* x = selection.rule_of(tree.key("a/a2/x"));
  ASSERT_TRUE(x);
  EXPECT_FALSE(x->item.include_item || x->item.include_descendants);
  // One deselected leaf breaks up "a*": the folders on the way to x are listed alone, and their
  // other children keep their subtrees.
  EXPECT_EQ(tree.collected(selection), "a a1* a2 y* a3*");

  // Selecting x again with its subtree; then b alone.
  selection.set_state(tree.key("a/a2/x"), true, true);
  // Selecting x again does not fold the pairs back into "a*", though they cover the same items.
  EXPECT_EQ(tree.collected(selection), "a a1* a2 x* y* a3*");
  selection.include(tree.key("b"), false);
  EXPECT_EQ(tree.collected(selection), "a a1* a2 x* y* a3* b");
  selection.clear();
  EXPECT_EQ(tree.collected(selection), "");
}

// The last argument of set_state decides how far a deselection reaches: false takes out the row of
// a2 and leaves x and y, true takes out those two as well. b is there to show that other rules
// stay untouched.
TEST(ObjectListDynamicSelection, AnExcludedItemWithItsDescendantsListsTheChildren) {
  SelectionTree tree;
  ObjectListDynamicSelection selection(&tree.management);
  selection.include_all({{tree.key("a/a2"), true}, {tree.key("b"), true}});
  EXPECT_EQ(tree.collected(selection), "a2* b*");
  // The folder row alone is deselected: its content stays selected.
  selection.set_state(tree.key("a/a2"), false, false);
  // With its own row out, a2 can no longer be named as one pair, so its children stand in for it,
  // each with its subtree.
  EXPECT_EQ(tree.collected(selection), "x* y* b*");
  // Deselecting with the subtree drops it all.
  selection.set_state(tree.key("a/a2"), false, true);
  EXPECT_EQ(tree.collected(selection), "b*");
}
