// Red-black tree of values kept in the order of a comparator; one node per
// value, values never move between nodes. Allocation failures throw
// std::bad_alloc and leave the tree unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "foundation/core/qel_array.h"

// A node's link to its parent, which also carries the node's colour in the
// pointer's lowest bit (nodes are aligned to at least 8): a node costs its
// three links and its value, with no word of padding for one colour bit. It
// reads and assigns as the parent pointer; an assignment keeps the colour.
template <class Node>
class QelTreeParentLink {
 public:
  QelTreeParentLink() = default;
  QelTreeParentLink(Node* parent) noexcept : m_bits(reinterpret_cast<uintptr_t>(parent)) {}  // NOLINT: a pointer
  // A copy is the pointer alone (black); an assignment takes only the pointer.
  QelTreeParentLink(const QelTreeParentLink& other) noexcept : QelTreeParentLink(other.get()) {}
  QelTreeParentLink& operator=(const QelTreeParentLink& other) noexcept { return *this = other.get(); }
  QelTreeParentLink& operator=(Node* parent) noexcept {
    m_bits = reinterpret_cast<uintptr_t>(parent) | (m_bits & kColourBit);
    return *this;
  }
  Node* get() const noexcept { return reinterpret_cast<Node*>(m_bits & ~kColourBit); }
  operator Node*() const noexcept { return get(); }  // NOLINT: reads as the pointer
  Node* operator->() const noexcept { return get(); }

  uint8_t colour() const noexcept { return static_cast<uint8_t>(m_bits & kColourBit); }
  void set_colour(uint8_t colour) noexcept {
    static_assert(alignof(Node) > kColourBit, "a node's address must leave the colour bit free");
    m_bits = (m_bits & ~kColourBit) | (colour & kColourBit);
  }

 private:
  static constexpr uintptr_t kColourBit = 1;
  uintptr_t m_bits = 0;
};

template <class T>
struct QelBinaryTreeNode {
  static constexpr uint8_t kBlack = 0;
  static constexpr uint8_t kRed = 1;

  QelBinaryTreeNode* left = nullptr;
  QelBinaryTreeNode* right = nullptr;
  QelTreeParentLink<QelBinaryTreeNode> parent;
  T value;

  QelBinaryTreeNode(QelBinaryTreeNode* left_child, QelBinaryTreeNode* right_child, QelBinaryTreeNode* parent_node,
                    const T& v)
      : left(left_child), right(right_child), parent(parent_node), value(v) {}
  QelBinaryTreeNode(QelBinaryTreeNode* left_child, QelBinaryTreeNode* right_child, QelBinaryTreeNode* parent_node,
                    T&& v)
      : left(left_child), right(right_child), parent(parent_node), value(std::move(v)) {}
  QelBinaryTreeNode(const QelBinaryTreeNode&) = delete;
  QelBinaryTreeNode& operator=(const QelBinaryTreeNode&) = delete;

  // kBlack or kRed.
  uint8_t colour() const noexcept { return parent.colour(); }
  void set_colour(uint8_t colour) noexcept { parent.set_colour(colour); }

  QelBinaryTreeNode* leftmost() {
    QelBinaryTreeNode* n = this;
    while (n->left) n = n->left;
    return n;
  }
  QelBinaryTreeNode* rightmost() {
    QelBinaryTreeNode* n = this;
    while (n->right) n = n->right;
    return n;
  }
  // In-order neighbours; null past either end.
  QelBinaryTreeNode* successor() {
    if (right) return right->leftmost();
    QelBinaryTreeNode* n = this;
    while (n->parent && n->parent->right == n) n = n->parent;
    return n->parent;
  }
  QelBinaryTreeNode* predecessor() {
    if (left) return left->rightmost();
    QelBinaryTreeNode* n = this;
    while (n->parent && n->parent->left == n) n = n->parent;
    return n->parent;
  }
};

// In-order walk; stepping back from the end reaches the last value.
template <class T>
class QelBinaryTreeIterator {
 public:
  using Node = QelBinaryTreeNode<T>;
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  QelBinaryTreeIterator() = default;
  QelBinaryTreeIterator(Node* const* root, Node* node) : root_(root), node_(node) {}

  Node* node() const { return node_; }
  bool is_end() const { return node_ == nullptr; }
  T& operator*() const { return node_->value; }
  T* operator->() const { return &node_->value; }
  void next() { node_ = node_->successor(); }
  void previous() { node_ = node_ ? node_->predecessor() : (*root_ ? (*root_)->rightmost() : nullptr); }
  QelBinaryTreeIterator& operator++() {
    next();
    return *this;
  }
  QelBinaryTreeIterator operator++(int) {
    QelBinaryTreeIterator before = *this;
    next();
    return before;
  }
  QelBinaryTreeIterator& operator--() {
    previous();
    return *this;
  }
  QelBinaryTreeIterator operator--(int) {
    QelBinaryTreeIterator before = *this;
    previous();
    return before;
  }
  friend bool operator==(const QelBinaryTreeIterator& a, const QelBinaryTreeIterator& b) {
    return a.node_ == b.node_;
  }

 private:
  Node* const* root_ = nullptr;
  Node* node_ = nullptr;
};

template <class T>
using QelSortedTreeIterator = QelBinaryTreeIterator<T>;

// Orders two values by the item type's ordering (a three-way compare).
template <class T, class Ordering = QelComparator<T>>
struct QelSortedTreeComparator {
  static int compare(const T& a, const T& b) { return Ordering::compare(a, b); }
};

// Rotation callback of trees that keep nothing per subtree.
struct QelRBTreeNoUpdate {
  template <class Node>
  void rotated(Node* /*moved_down*/, Node* /*moved_up*/) {}
};

template <class T, class Comparator = QelSortedTreeComparator<T>,
          class Alloc = std::allocator<QelBinaryTreeNode<T>>, class Update = QelRBTreeNoUpdate>
class QelRBTree {
 public:
  using Node = QelBinaryTreeNode<T>;
  using iterator = QelBinaryTreeIterator<T>;
  using value_type = T;
  // The colour rides in the lowest bit of the parent link.
  static_assert(alignof(Node) >= 2, "tree nodes must be aligned to 2 or more");

  QelRBTree() = default;
  explicit QelRBTree(const Comparator& comparator, const Update& update = Update())
      : comparator_(comparator), update_(update) {}
  QelRBTree(const QelRBTree& other)
      : comparator_(other.comparator_), update_(other.update_), alloc_(other.alloc_) {
    root_ = clone(other.root_, nullptr);
    count_ = other.count_;
  }
  QelRBTree(QelRBTree&& other) noexcept
      : comparator_(other.comparator_), update_(other.update_), alloc_(other.alloc_) {
    swap(other);
  }
  QelRBTree& operator=(const QelRBTree& other) {
    if (this != &other) {
      QelRBTree copy(other);
      swap(copy);
    }
    return *this;
  }
  QelRBTree& operator=(QelRBTree&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~QelRBTree() { clear(); }
  void swap(QelRBTree& other) noexcept {
    std::swap(root_, other.root_);
    std::swap(count_, other.count_);
    std::swap(comparator_, other.comparator_);
    std::swap(update_, other.update_);
    std::swap(alloc_, other.alloc_);
  }

  uint32_t count() const { return count_; }
  bool is_empty() const { return count_ == 0; }
  Node* root() const { return root_; }
  iterator begin() const { return iterator(&root_, root_ ? root_->leftmost() : nullptr); }
  iterator end() const { return iterator(&root_, nullptr); }
  iterator last() const { return iterator(&root_, root_ ? root_->rightmost() : nullptr); }
  iterator iterator_of(Node* node) const { return iterator(&root_, node); }

  // A node whose value the comparator finds equal to the key, or the end.
  iterator find_iterator(const T& key) const {
    return find_with(key, [this](const T& k, const T& v) { return comparator_.compare(k, v); });
  }
  // The same with a key of another type: compare (key, value) is three-way.
  template <class Key, class Compare>
  iterator find_with(const Key& key, Compare compare) const {
    for (Node* n = root_; n;) {
      const int c = compare(key, n->value);
      if (c == 0) return iterator(&root_, n);
      n = c < 0 ? n->left : n->right;
    }
    return end();
  }
  // First value not ordered before the key / first value ordered after it.
  iterator lower_bound(const T& key) const { return bound(key, false); }
  iterator upper_bound(const T& key) const { return bound(key, true); }

  // Inserts the value after the values equal to it.
  iterator insert(const T& value) {
    Node* parent = nullptr;
    bool left = false;
    for (Node* n = root_; n; n = left ? n->left : n->right) {
      parent = n;
      left = comparator_.compare(value, n->value) < 0;
    }
    return iterator(&root_, insert_at(value, parent, left));
  }
  // Inserts the value unless an equal one is there; {position, inserted}.
  std::pair<iterator, bool> insert_unique(const T& value) {
    Node* parent = nullptr;
    bool left = false;
    for (Node* n = root_; n; n = left ? n->left : n->right) {
      const int c = comparator_.compare(value, n->value);
      if (c == 0) return {iterator(&root_, n), false};
      parent = n;
      left = c < 0;
    }
    return {iterator(&root_, insert_at(value, parent, left)), true};
  }
  // Links a new node as the given child of parent (the root without one),
  // then restores the colours.
  Node* insert_at(const T& value, Node* parent, bool as_left) { return link_at(make(value), parent, as_left); }
  // The same, the value moved into the node.
  Node* insert_at(T&& value, Node* parent, bool as_left) { return link_at(make(std::move(value)), parent, as_left); }

  // Removes the node at the iterator; the iterator on the next value. Throws
  // the integer 1, changing nothing, when the node's parent does not have it
  // as a child.
  iterator erase(iterator position) {
    Node* z = position.node();
    if (z->parent && z->parent->left != z && z->parent->right != z) throw 1;
    Node* next = z->successor();
    if (z->left && z->right) swap_nodes(z, next);
    Node* child = z->left ? z->left : z->right;
    Node* parent = z->parent;
    if (child) child->parent = parent;
    replace_child(parent, z, child);
    if (z->colour() == Node::kBlack) rebalance_after_erase(child, parent);
    destroy(z);
    --count_;
    return iterator(&root_, next);
  }
  bool erase_value(const T& key) {
    iterator it = find_iterator(key);
    if (it.is_end()) return false;
    erase(it);
    return true;
  }
  void clear() {
    destroy_subtree(root_);
    root_ = nullptr;
    count_ = 0;
  }

  // Exchanges the places of two nodes in the tree (children, parent and
  // colour); the values stay with their nodes.
  void swap_nodes(Node* a, Node* b) {
    if (a == b) return;
    if (b->left == a || b->right == a) std::swap(a, b);  // a is b's parent, if either
    Node* const ap = a->parent;
    Node* const al = a->left;
    Node* const ar = a->right;
    Node* const bp = b->parent;
    Node* const bl = b->left;
    Node* const br = b->right;
    if (bp == a) {
      replace_child(ap, a, b);
      b->parent = ap;
      b->left = al == b ? a : al;
      b->right = ar == b ? a : ar;
      a->parent = b;
    } else {
      if (ap && ap == bp)
        std::swap(ap->left, ap->right);
      else {
        replace_child(ap, a, b);
        replace_child(bp, b, a);
      }
      a->parent = bp;
      b->parent = ap;
      b->left = al;
      b->right = ar;
    }
    a->left = bl;
    a->right = br;
    for (Node* c : {a->left, a->right})
      if (c) c->parent = a;
    for (Node* c : {b->left, b->right})
      if (c) c->parent = b;
    const uint8_t a_colour = a->colour();
    a->set_colour(b->colour());
    b->set_colour(a_colour);
  }

  void rotate_left(Node* x) { rotate(x, &Node::right, &Node::left); }
  void rotate_right(Node* x) { rotate(x, &Node::left, &Node::right); }

  void rebalance_after_insert(Node* x) {
    x->set_colour(Node::kRed);
    while (x != root_ && x->parent->colour() == Node::kRed) {
      Node* p = x->parent;
      Node* g = p->parent;  // p is red, so not the root
      const bool left = p == g->left;
      Node* uncle = left ? g->right : g->left;
      if (uncle && uncle->colour() == Node::kRed) {
        p->set_colour(Node::kBlack);
        uncle->set_colour(Node::kBlack);
        g->set_colour(Node::kRed);
        x = g;
        continue;
      }
      if (x == (left ? p->right : p->left)) {
        x = p;
        left ? rotate_left(x) : rotate_right(x);
        p = x->parent;
      }
      p->set_colour(Node::kBlack);
      g->set_colour(Node::kRed);
      left ? rotate_right(g) : rotate_left(g);
      break;
    }
    root_->set_colour(Node::kBlack);
  }

  // x took the place of a removed black node under parent (x may be null).
  void rebalance_after_erase(Node* x, Node* parent) {
    auto black = [](const Node* n) { return !n || n->colour() == Node::kBlack; };
    while (x != root_ && black(x)) {
      const bool left = x == parent->left;
      Node* w = left ? parent->right : parent->left;  // never null: x's side is short
      if (w->colour() == Node::kRed) {
        w->set_colour(Node::kBlack);
        parent->set_colour(Node::kRed);
        left ? rotate_left(parent) : rotate_right(parent);
        w = left ? parent->right : parent->left;
      }
      Node* near = left ? w->left : w->right;
      Node* far = left ? w->right : w->left;
      if (black(near) && black(far)) {
        w->set_colour(Node::kRed);
        x = parent;
        parent = x->parent;
        continue;
      }
      if (black(far)) {
        near->set_colour(Node::kBlack);
        w->set_colour(Node::kRed);
        left ? rotate_right(w) : rotate_left(w);
        w = left ? parent->right : parent->left;
        far = left ? w->right : w->left;
      }
      w->set_colour(parent->colour());
      parent->set_colour(Node::kBlack);
      far->set_colour(Node::kBlack);
      left ? rotate_left(parent) : rotate_right(parent);
      x = root_;
      break;
    }
    if (x) x->set_colour(Node::kBlack);
  }

  const Comparator& comparator() const { return comparator_; }
  Update& update() { return update_; }

 private:
  using NodeAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Node>;

  iterator bound(const T& key, bool after_equal) const {
    Node* found = nullptr;
    for (Node* n = root_; n;) {
      const int c = comparator_.compare(n->value, key);
      if (c > 0 || (c == 0 && !after_equal)) {
        found = n;
        n = n->left;
      } else {
        n = n->right;
      }
    }
    return iterator(&root_, found);
  }
  // The child of x on the rising side takes x's place; x goes down on the
  // other side.
  void rotate(Node* x, Node* Node::*rising, Node* Node::*sinking) {
    Node* y = x->*rising;
    x->*rising = y->*sinking;
    if (y->*sinking) (y->*sinking)->parent = x;
    y->parent = x->parent;
    replace_child(x->parent, x, y);
    y->*sinking = x;
    x->parent = y;
    update_.rotated(x, y);
  }
  void replace_child(Node* parent, Node* old_child, Node* new_child) {
    if (!parent)
      root_ = new_child;
    else if (parent->left == old_child)
      parent->left = new_child;
    else
      parent->right = new_child;
  }
  Node* link_at(Node* node, Node* parent, bool as_left) {
    node->parent = parent;
    if (!parent)
      root_ = node;
    else
      (as_left ? parent->left : parent->right) = node;
    ++count_;
    rebalance_after_insert(node);
    return node;
  }

  Node* make(T&& value) {
    Node* n = alloc_.allocate(1);
    try {
      ::new (static_cast<void*>(n)) Node(nullptr, nullptr, nullptr, std::move(value));
    } catch (...) {
      alloc_.deallocate(n, 1);
      throw;
    }
    return n;
  }

  Node* make(const T& value) {
    Node* n = alloc_.allocate(1);
    try {
      ::new (static_cast<void*>(n)) Node(nullptr, nullptr, nullptr, value);
    } catch (...) {
      alloc_.deallocate(n, 1);
      throw;
    }
    return n;
  }
  void destroy(Node* n) {
    n->~Node();
    alloc_.deallocate(n, 1);
  }
  void destroy_subtree(Node* n) {
    while (n) {  // recursion on the left, iteration on the right
      destroy_subtree(n->left);
      Node* right = n->right;
      destroy(n);
      n = right;
    }
  }
  // A copy of the subtree with its colours; on failure the part made so far
  // is freed and the exception goes on.
  Node* clone(const Node* n, Node* parent) {
    if (!n) return nullptr;
    Node* c = make(n->value);
    c->set_colour(n->colour());
    c->parent = parent;
    try {
      c->left = clone(n->left, c);
      c->right = clone(n->right, c);
    } catch (...) {
      destroy_subtree(c);
      throw;
    }
    return c;
  }

  Node* root_ = nullptr;
  uint32_t count_ = 0;
  [[no_unique_address]] Comparator comparator_;
  [[no_unique_address]] Update update_;
  [[no_unique_address]] NodeAlloc alloc_;
};
