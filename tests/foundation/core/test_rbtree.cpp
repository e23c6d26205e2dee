/*
 * Puts the red-black tree through random and literal edits and compares the result with a
 * std::multiset, a fixed sequence or a saved shape, then checks sorted and list tree nodes.
 * valid() is the shared judge: it follows the child links from the root and reports the last fault
 * it met. in_order and shape_of read through the iterators instead, so a fault in stepping shows
 * there. Tests that bend a parent link or swap nodes put them back before they call valid().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_tree_node.h"

namespace {

// Checks every red-black rule, the parent links, the order and the count;
// answers the black height.
template <class Tree>
int validate_subtree(const Tree& tree, typename Tree::Node* n, typename Tree::Node* parent,
                     uint32_t* count, std::string* fault) {
  using Node = typename Tree::Node;
  // A missing child counts as one black node, so a black root with two red leaves has height 2:
  // each leaf answers 1 and the root adds 1.
  if (!n) return 1;
  ++*count;
  if (n->parent != parent) *fault = "parent link";
  if (n->colour() == Node::kRed && ((n->left && n->left->colour() == Node::kRed) ||
                                  (n->right && n->right->colour() == Node::kRed)))
    *fault = "red node with a red child";
  // Only a strict inversion is a fault: equal values may lie on either side, because a rotation
  // can turn a right-hand duplicate's parent into its left child.
  if (n->left && tree.comparator().compare(n->left->value, n->value) > 0) *fault = "order left";
  if (n->right && tree.comparator().compare(n->right->value, n->value) < 0) *fault = "order right";
  const int l = validate_subtree(tree, n->left, n, count, fault);
  const int r = validate_subtree(tree, n->right, n, count, fault);
  if (l != r) *fault = "black heights differ";
  return l + (n->colour() == Node::kBlack ? 1 : 0);
}

template <class Tree>
::testing::AssertionResult valid(const Tree& tree) {
  std::string fault;
  uint32_t count = 0;
  // The walk compares a node only with its children, so the root's own colour needs this separate
  // test.
  if (tree.root() && tree.root()->colour() != Tree::Node::kBlack) fault = "red root";
  validate_subtree(tree, tree.root(), nullptr, &count, &fault);
  if (count != tree.count()) fault = "count";
  if (fault.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fault;
}

template <class Tree>
std::vector<int> in_order(const Tree& tree) {
  std::vector<int> out;
  for (int v : tree) out.push_back(v);
  return out;
}

TEST(QelRBTree, RandomInsertsAndRemovesKeepTheInvariants) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    QelRBTree<int> tree;
    std::multiset<int> model;
    std::mt19937 rng(seed);
    for (int step = 0; step < 4000; ++step) {
      const int v = int(rng() % 500);
      // Three steps in five insert; the others remove, and only when the value is found. With 500
      // possible values in 4000 steps, duplicates build up.
      if (rng() % 5 < 3) {
        tree.insert(v);
        model.insert(v);
      } else {
        auto it = tree.find_iterator(v);
        ASSERT_EQ(it.is_end(), model.count(v) == 0);
        if (!it.is_end()) {
          tree.erase(it);
          // Erasing by iterator takes one duplicate out of the model, as the tree does; erasing by
          // value would take them all.
          model.erase(model.find(v));
        }
      }
      if (step % 10 == 0) {
        ASSERT_TRUE(valid(tree)) << "seed " << seed << " step " << step;
      }
    }
    ASSERT_TRUE(valid(tree));
    EXPECT_EQ(in_order(tree), std::vector<int>(model.begin(), model.end()));
    // Empty it through the iterator that erase returns.
    for (auto it = tree.begin(); !it.is_end();) it = tree.erase(it);
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_EQ(tree.root(), nullptr);
  }
}

TEST(QelRBTree, ErasedNodesLeaveOtherNodesInPlace) {
  QelRBTree<int> tree;
  for (int v = 0; v < 64; ++v) tree.insert(v);
  // The values 0 to 63 come out in order, so nodes[v] is the node that holds v.
  std::vector<QelRBTree<int>::Node*> nodes;
  for (auto it = tree.begin(); !it.is_end(); ++it) nodes.push_back(it.node());
  // Erasing nodes with two children exchanges nodes, never values.
  for (int v : {31, 15, 47, 7, 55}) {
    tree.erase(tree.find_iterator(v));
    ASSERT_TRUE(valid(tree));
  }
  for (int v = 0; v < 64; ++v) {
    if (v == 31 || v == 15 || v == 47 || v == 7 || v == 55) continue;
    // The same address must still hold the value: a removal that copied a neighbour's value into
    // the erased node's place would fail here.
    EXPECT_EQ(tree.find_iterator(v).node(), nodes[v]) << v;
  }
}

TEST(QelRBTree, SwapNodesOfEveryRelation) {
  // Parent and child, siblings, and distant nodes; swapping twice restores.
  QelRBTree<int> tree;
  for (int v = 0; v < 15; ++v) tree.insert(v);
  auto node = [&](int v) { return tree.find_iterator(v).node(); };
  auto* root = tree.root();
  // The nodes are looked up before any swap, since a search relies on the order that a swap
  // breaks.
  const std::vector<std::pair<QelRBTree<int>::Node*, QelRBTree<int>::Node*>> pairs = {
      {root, root->left}, {root->left, root}, {root->left, root->right},
      {node(0), node(14)}, {root, node(14)}};
  for (auto [a, b] : pairs) {
    tree.swap_nodes(a, b);
    tree.swap_nodes(a, b);
    ASSERT_TRUE(valid(tree));
  }
  const int left = tree.root()->left->value, right = tree.root()->right->value;
  // Nodes move with their values, so the tree is out of order until the second swap below; until
  // then only direct links are read.
  tree.swap_nodes(tree.root()->left, tree.root()->right);  // siblings trade places
  EXPECT_EQ(tree.root()->left->value, right);
  EXPECT_EQ(tree.root()->right->value, left);
  tree.swap_nodes(tree.root()->left, tree.root()->right);
  EXPECT_EQ(in_order(tree), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(QelRBTree, TheColourRidesInTheParentLink) {
  // A node is its three links and its value: no word for the colour.
  static_assert(sizeof(QelBinaryTreeNode<uint64_t>) == 4 * sizeof(void*));
  // The char is padded to pointer alignment, so it takes a whole word as well.
  static_assert(sizeof(QelBinaryTreeNode<char>) == 4 * sizeof(void*));
  QelRBTree<int> tree;
  for (int v = 0; v < 3; ++v) tree.insert(v);
  QelRBTree<int>::Node* root = tree.root();
  QelRBTree<int>::Node* child = root->left;
  child->set_colour(QelRBTree<int>::Node::kRed);
  child->parent = nullptr;  // a new parent keeps the colour, and the colour keeps the parent
  EXPECT_EQ(child->colour(), QelRBTree<int>::Node::kRed);
  EXPECT_EQ(child->parent.get(), nullptr);
  child->parent = root;
  child->set_colour(QelRBTree<int>::Node::kBlack);
  EXPECT_EQ(child->parent.get(), root);
  // Red again, as the insertions left it: a black 0 beside a red 2 under the root would give
  // unequal black heights.
  child->set_colour(QelRBTree<int>::Node::kRed);
  EXPECT_TRUE(child->parent == root);
  EXPECT_TRUE(valid(tree));
}

TEST(QelRBTree, BrokenParentLinkThrowsOne) {
  QelRBTree<int> tree;
  for (int v = 0; v < 7; ++v) tree.insert(v);
  auto* leaf = tree.find_iterator(0).node();
  auto* real_parent = leaf->parent.get();
  // Node 6 does not have the leaf as a child, so parent and child links now disagree. The erase
  // has to notice this before it changes anything, because the tree must be valid with all 7 nodes
  // once the link is back.
  leaf->parent = tree.find_iterator(6).node();
  EXPECT_THROW(
      {
        try {
          tree.erase(tree.iterator_of(leaf));
        } catch (int code) {
          // EXPECT_THROW looks at the type alone, so the value is checked here and the exception
          // thrown on.
          EXPECT_EQ(code, 1);
          throw;
        }
      },
      int);
  leaf->parent = real_parent;
  EXPECT_TRUE(valid(tree));
  EXPECT_EQ(tree.count(), 7u);
}

TEST(QelRBTree, BoundsCopiesAndUniqueInserts) {
  QelRBTree<int> tree;
  for (int v : {10, 20, 20, 30}) tree.insert(v);
  EXPECT_FALSE(tree.insert_unique(30).second);
  EXPECT_TRUE(tree.insert_unique(25).second);
  EXPECT_EQ(*tree.lower_bound(20), 20);
  EXPECT_EQ(*tree.upper_bound(20), 25);
  EXPECT_TRUE(tree.lower_bound(31).is_end());
  auto back = tree.end();
  --back;
  EXPECT_EQ(*back, 30);
  EXPECT_EQ(*tree.last(), 30);
  --back;
  EXPECT_EQ(*back, 25);

  QelRBTree<int> copy(tree);
  ASSERT_TRUE(valid(copy));
  copy.erase_value(10);
  EXPECT_EQ(in_order(tree), (std::vector<int>{10, 20, 20, 25, 30}));
  EXPECT_EQ(in_order(copy), (std::vector<int>{20, 20, 25, 30}));
  tree = copy;
  EXPECT_EQ(in_order(tree), in_order(copy));
  QelRBTree<int> moved(std::move(copy));
  EXPECT_TRUE(copy.is_empty());
  EXPECT_EQ(moved.count(), 4u);
}

// The shape and colours, in order: a copy is node for node its original.
template <class Tree>
std::vector<std::pair<int, uint8_t>> shape_of(const Tree& tree) {
  std::vector<std::pair<int, uint8_t>> out;
  for (auto it = tree.begin(); !it.is_end(); ++it) {
    const auto* n = it.node();
    // Left, right and parent give 1, 2 and 4, at most 7, so value * 8 leaves them room: value 5
    // with a left child and a parent becomes 40 + 1 + 4 = 45.
    const int links = (n->left ? 1 : 0) + (n->right ? 2 : 0) + (n->parent ? 4 : 0);
    out.emplace_back(n->value * 8 + links, n->colour());
  }
  return out;
}

TEST(QelRBTree, CopiesAssignmentsAndMovesKeepEveryColour) {
  QelRBTree<int> tree;
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const int v = int(rng() % 1000);
    if (rng() % 4 == 0)
      tree.erase_value(v);
    else
      tree.insert_unique(v);
  }
  ASSERT_TRUE(valid(tree));
  const auto shape = shape_of(tree);
  // Without a node whose colour is 1 the comparisons below could not show a lost colour.
  ASSERT_TRUE(std::any_of(shape.begin(), shape.end(), [](const auto& s) { return s.second == 1; }));
  QelRBTree<int> copy(tree);
  EXPECT_TRUE(valid(copy));
  EXPECT_EQ(shape_of(copy), shape);
  QelRBTree<int> assigned;
  for (int v : {5, 6, 7}) assigned.insert(v);
  assigned = tree;
  EXPECT_TRUE(valid(assigned));
  EXPECT_EQ(shape_of(assigned), shape);
  QelRBTree<int> moved(std::move(copy));
  EXPECT_EQ(shape_of(moved), shape);
  QelRBTree<int> move_assigned;
  move_assigned.insert(1);
  move_assigned = std::move(moved);
  EXPECT_TRUE(valid(move_assigned));
  EXPECT_EQ(shape_of(move_assigned), shape);
  // The copies go their own ways: an erase in one leaves the others.
  for (auto it = move_assigned.begin(); !it.is_end();) it = move_assigned.erase(it);
  EXPECT_TRUE(valid(tree));
  EXPECT_EQ(shape_of(tree), shape);
  EXPECT_EQ(shape_of(assigned), shape);
}

// Counts rotations through the update callback.
struct RotationCounter {
  int* rotations;
  template <class Node>
  void rotated(Node* down, Node* up) {
    // The callback runs after the links are changed: the node that went down already has the other
    // as its parent.
    EXPECT_EQ(down->parent, up);
    ++*rotations;
  }
};

TEST(QelRBTree, RotationsReachTheUpdateCallback) {
  int rotations = 0;
  QelRBTree<int, QelSortedTreeComparator<int>, std::allocator<QelBinaryTreeNode<int>>, RotationCounter> tree(
      QelSortedTreeComparator<int>(), RotationCounter{&rotations});
  for (int v = 0; v < 3; ++v) tree.insert(v);  // ascending: one left rotation
  EXPECT_EQ(rotations, 1);
  EXPECT_EQ(tree.root()->value, 1);
}

// Orders strings by length, then text, through pointers as the tree holds them.
struct ByName {
  // Text alone decides, character by character, so "aa" comes before "b".
  static int compare(const std::string& a, const std::string& b) { return a.compare(b); }
};

TEST(QelTreeNode, SortedAndListChildren) {
  QelSortedTreeNode<std::string, ByName> root("root");
  for (const char* name : {"m", "b", "x", "a"}) root.new_child(name);
  auto* b = root.find_child("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent(), &root);
  b->new_child("b1")->new_child("b11");
  std::vector<std::string> names;
  for (auto it = root.begin_children(); it != root.end_children(); ++it) names.push_back((*it)->item);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "m", "x"}));
  EXPECT_EQ(root.find_child("q"), nullptr);

  auto detached = root.detach_child(b);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(detached->parent(), nullptr);
  EXPECT_EQ(root.child_count(), 3u);
  // The owner is still alive here, so the pointer is valid; only the parentage is refused.
  EXPECT_EQ(root.detach_child(detached.get()), nullptr);  // no longer a child

  QelListTreeNode<int> list(0);
  for (int v : {3, 1, 2}) list.new_child(v);
  std::vector<int> order;
  for (auto it = list.begin_children(); it != list.end_children(); ++it) order.push_back((*it)->item);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));  // insertion order
  auto* one = list.find_child(1);
  ASSERT_NE(one, nullptr);
  one->new_child(10);
  // The returned owner goes at the end of the statement and takes the node and its child 10 along,
  // so one must not be used afterwards.
  EXPECT_NE(list.detach_child(one), nullptr);
  EXPECT_EQ(list.child_count(), 2u);
}  // the trees free their children (checked by the leak sanitizer)

}  // namespace
