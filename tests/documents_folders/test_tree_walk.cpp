// Cursors and the visitor over the scripted tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "documents/folders/doc_tree_walk.h"
#include "folder_test_tree.h"

using namespace folder_test;

namespace {

// Walks the whole cursor, naming each item it stops on.
std::string walk(QxObjectTreeCursor& cursor, VqUserInterface* ui) {
  // The names come back joined by single spaces, in the order the cursor gives them. A failing
  // step adds " error" after the names reached so far, so a failed comparison shows where the walk
  // broke off.
  std::string out;
  for (;;) {
    QxObjectTreeIterator item;
    // The error check comes before the item is looked at, because a failed step need not have
    // filled it.
    if (qel_is_error(cursor.next(item, ui))) return out + " error";
    if (item.at_end()) return out;
    out += (out.empty() ? "" : " ") + fake(item)->name;
  }
}

// root: a(a1 a2(x)) b c(c1)
struct WalkTree : Tree {
  // The tree is filled before the one refresh below. The items added with true are those that get
  // children here.
  explicit WalkTree(bool with_visibility = false) : Tree(with_visibility) {
    add("", "a", true);
    add("a", "a1");
    add("a", "a2", true);
    add("a/a2", "x");
    add("", "b");
    add("", "c", true);
    add("c", "c1");
    // The refresh lists the root's own children and leaves a and c unlisted, so the walks have
    // listings of their own to start.
    EXPECT_EQ(management.refresh(&ui), QEL_OK);
  }
};

// Refusing a stops the descent, not the visit: a is still named, while a1, a2 and x are left out.
bool not_into_a(const QxObjectTreeIterator& item, void*) { return fake(item)->name != "a"; }

}  // namespace

TEST(QxObjectTreeCursor, PreOrderAndPostOrderWalksListAsTheyGo) {
  struct Case {
    bool pre_order;
    bool yield_start;
    int32_t mode;
    QxObjectTreeCursor::Filter filter;
    const char* start;
    const char* stop;
    const char* expected;
  } cases[] = {
      {true, true, 2, nullptr, "", "", "root a a1 a2 x b c c1"},
      {true, false, 2, nullptr, "", "", "a a1 a2 x b c c1"},
      {true, true, 2, nullptr, "a", "", "a a1 a2 x"},         // bound: the start's subtree
      {true, true, 2, &not_into_a, "", "", "root a b c c1"},  // the filter keeps the walk out of a
      {true, true, 2, nullptr, "", "b", "root a a1 a2 x b"},  // ends on reaching the stop
      // Post-order: the children listed during the walk come before their folder.
      {false, false, 2, nullptr, "", "", "a1 x a2 a b c1 c root"},
      {false, false, 1, nullptr, "", "", "a1 x a2 a b c1 c root"},
  };
  // Each case builds a new tree, since a walk lists folders as it goes and would leave them listed
  // for the next case.
  for (const Case& c : cases) {
    WalkTree tree;
    const QxObjectTreeIterator start = tree.item(c.start);
    // A named start is also its own bound: from a the walk ends after x and does not go on to b.
    // An empty name starts at the root with a default iterator as bound, which sets no limit.
    const QxObjectTreeIterator bound = *c.start ? start : QxObjectTreeIterator();
    QxObjectTreeIterator stop;
    if (*c.stop) {
      // The stop is a position in the tree, so the tree is listed before the item is looked up.
      ASSERT_EQ(tree.management.list_subtree(tree.management.root_iterator(), 2, &tree.ui), QEL_OK);
      stop = tree.item(c.stop);
    }
    QxObjectTreeCursor cursor(&tree.management, QxObjectPtr(), c.pre_order, c.yield_start, c.mode, start, bound,
                              c.filter, nullptr, stop);
    // The expected names double as the failure message, which tells the cases apart.
    EXPECT_EQ(walk(cursor, &tree.ui), c.expected) << c.expected;
    EXPECT_TRUE(cursor.at_end());
  }
}

TEST(QxObjectTreeCursor, ModeThreeStopsOnlyOnShownItems) {
  WalkTree tree(true);
  // The names are set before the visibility is reevaluated below, and the listing comes first so
  // that the items to be judged exist.
  tree.hidden = {"a2", "b"};
  ASSERT_EQ(tree.management.list_subtree(tree.management.root_iterator(), 2, &tree.ui), QEL_OK);
  tree.management.reevaluate_visibility(false);
  // No deferral may stay open after the reevaluation.
  EXPECT_EQ(tree.management.deferral_depth(), 0);
  // The walk still goes into the hidden a2.
  QxObjectTreeCursor cursor(&tree.management, QxObjectPtr(), true, false, 3, QxObjectTreeIterator(),
                            QxObjectTreeIterator());
  // Hiding does not pass down: x is named although its folder a2 is skipped. The root is missing
  // because the start is not yielded.
  EXPECT_EQ(walk(cursor, &tree.ui), "a a1 x c c1");
}

TEST(QxObjectTreeCursor, AFolderThatFailsIsLoggedOnceAndTheWalkGoesOn) {
  WalkTree tree;
  // The refresh has already run, but a is not listed yet, so the walk itself finds this late
  // child.
  FakeObject* bad = tree.add("a", "bad", true);
  bad->fails = true;
  bad->delay = 1;
  QxObjectTreeCursor cursor(&tree.management, QxObjectPtr(), true, true, 2, QxObjectTreeIterator(),
                            QxObjectTreeIterator());
  // The failed folder is named like the others and next() still reports success: there is no "
  // error", and the walk goes on to b.
  EXPECT_EQ(walk(cursor, &tree.ui), "root a a1 a2 x bad b c c1");
  ASSERT_EQ(tree.ui.entries.size(), 1u);
  EXPECT_EQ(tree.ui.entries[0].level, 1);
  EXPECT_EQ(tree.ui.entries[0].context, "Listing error");
  EXPECT_NE(tree.ui.entries[0].message.find("the folder cannot be read"), std::string::npos);
}

TEST(Visitor, ALeafIsVisitedAndTheVisitorCloses) {
  WalkTree tree;
  QxGuiTemplatedObjectManagement::Visitor visitor(&tree.management, tree.item("b"));
  // An open visitor holds one deferral on the management, and finishing the visit gives it back.
  EXPECT_EQ(tree.management.deferral_depth(), 1);
  EXPECT_EQ(fake(tree.item("b"))->name, "b");
  bool more = true;
  EXPECT_EQ(visitor.step(more, &tree.ui), QEL_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(tree.management.deferral_depth(), 0);
  // A finished visitor answers a further step with the same code as one that waits for a listing.
  EXPECT_EQ(visitor.step(more, &tree.ui), QEL_ERR_WALK_WAITING);
}

TEST(Visitor, TwelveHundredListedItemsTakeThreeSteps) {
  Tree tree;
  // 1199 children and the root make 1200 items. A step takes at most 500 of them, which gives 500,
  // 500 and 200.
  for (int i = 0; i < 1199; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%04d", i);
    tree.add("", name);
  }
  // The children are listed beforehand, because a listing started during the visit would end a
  // step early and change the counts.
  ASSERT_EQ(tree.management.refresh(&tree.ui), QEL_OK);
  QxGuiTemplatedObjectManagement::Visitor visitor(&tree.management, tree.management.root_iterator());
  std::vector<uint32_t> moves;
  bool more = true;
  while (more) {
    ASSERT_EQ(visitor.step(more, &tree.ui), QEL_OK);
    moves.push_back(visitor.last_step_moves());
    // Bounds the loop, should the visitor keep asking for more.
    ASSERT_LE(moves.size(), 5u);
  }
  EXPECT_EQ(moves, (std::vector<uint32_t>{500, 500, 200}));
}

TEST(Visitor, AStartedListingEndsTheStepAndARunningOneIsAwaited) {
  WalkTree tree;
  tree.find("c")->delay = 2;
  tree.find("a/a2")->fails = true;
  QxGuiTemplatedObjectManagement::Visitor visitor(&tree.management, tree.management.root_iterator());
  // Starts false, so that the true checked below must come from the step.
  bool more = false;
  // The root is listed: nothing new. a's listing starts: the step ends on it.
  ASSERT_EQ(visitor.step(more, &tree.ui), QEL_OK);
  EXPECT_TRUE(more);
  EXPECT_EQ(visitor.last_step_moves(), 1u);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a(a1 a2) b c");
  // a2's listing starts (and fails: logged once by the walk).
  ASSERT_EQ(visitor.step(more, &tree.ui), QEL_OK);
  EXPECT_EQ(visitor.last_step_moves(), 2u);
  // c's listing is still running: the visitor waits for it.
  ASSERT_EQ(visitor.step(more, &tree.ui), QEL_OK);
  EXPECT_TRUE(visitor.is_waiting());
  // A step during the wait is refused. The pending work must be processed first, which the loop
  // below does until none is left.
  EXPECT_EQ(visitor.step(more, &tree.ui), QEL_ERR_WALK_WAITING);
  while (tree.feeder.tf_process_pending()) {
  }
  EXPECT_FALSE(visitor.is_waiting());
  while (more) ASSERT_EQ(visitor.step(more, &tree.ui), QEL_OK);
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a(a1 a2) b c(c1)");
  ASSERT_EQ(tree.ui.entries.size(), 1u);
  EXPECT_EQ(tree.ui.entries[0].context, "Listing error");
  EXPECT_EQ(tree.management.deferral_depth(), 0);
}

TEST(Visitor, RemovalsDuringTheVisitWaitForItsEnd) {
  WalkTree tree;
  auto visitor = std::make_unique<QxGuiTemplatedObjectManagement::Visitor>(&tree.management,
                                                                           tree.management.root_iterator());
  // The removed item stays in place, marked ~ in the dump, as long as the visitor is open. Closing
  // it is what takes b out of the tree.
  tree.feeder.request_of(tree.root_object)->remove(QxObjectPtr(tree.find("b")));
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a ~b c");
  visitor->close();
  EXPECT_EQ(Tree::dump(tree.management.items().root()), "a c");
}
