// Nodes of item trees: an item, its parent node and its children, held either
// in a red-black tree sorted by the items (folder items by name, commands,
// options-panel items) or in a list in insertion order. A node owns its
// children: destroying it destroys them.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "foundation/core/qel_list.h"
#include "foundation/core/qel_rbtree.h"

// The item part of a node; children are held through pointers to it.
template <class T>
class QelTreeNodeBase {
 public:
  T item;
  virtual ~QelTreeNodeBase() = default;

 protected:
  explicit QelTreeNodeBase(const T& value) : item(value) {}
};

// Orders children by their items.
template <class T, class Ordering = QelComparator<T>>
struct QelTreeNodeOrdering {
  static int compare(const QelTreeNodeBase<T>* a, const QelTreeNodeBase<T>* b) {
    return Ordering::compare(a->item, b->item);
  }
};

// Tree is a QelRBTree or a CQELList of QelTreeNodeBase<T> pointers, Iterator
// its iterator; Comparator orders items for find_child (void in list trees:
// the items' == then).
template <class T, class Tree, class Iterator, class Comparator>
class QelTreeNode : public QelTreeNodeBase<T> {
  using Base = QelTreeNodeBase<T>;
  static constexpr bool kSorted = requires(Tree t, Base* p) { t.insert_unique(p); };

 public:
  using Children = Tree;
  using ChildIterator = Iterator;

  explicit QelTreeNode(const T& value = T()) : Base(value) {}
  QelTreeNode(const QelTreeNode&) = delete;
  QelTreeNode& operator=(const QelTreeNode&) = delete;
  ~QelTreeNode() override {
    for (Iterator it = children_.begin(); it != children_.end(); ++it) delete *it;
  }

  QelTreeNode* parent() const { return parent_; }
  const Tree& children() const { return children_; }
  uint32_t child_count() const { return children_.count(); }
  Iterator begin_children() const { return children_.begin(); }
  Iterator end_children() const { return children_.end(); }
  // The node behind a child pointer of the tree.
  static QelTreeNode* of(Base* child) { return static_cast<QelTreeNode*>(child); }

  // Adds a child (sorted by its item, or at the end) and takes it over; when
  // no memory is left the child is freed and std::bad_alloc goes on. A child
  // of a sorted tree keeps its item while it is linked.
  QelTreeNode* add_child(std::unique_ptr<QelTreeNode> child) {
    if constexpr (kSorted)
      children_.insert(child.get());
    else
      children_.push_back(child.get());
    child->parent_ = this;
    return child.release();
  }
  QelTreeNode* new_child(const T& value) { return add_child(std::make_unique<QelTreeNode>(value)); }

  // Takes a child out of this node and hands it to the caller; null when it
  // is not a child of this node.
  std::unique_ptr<QelTreeNode> detach_child(QelTreeNode* child) {
    if (!child || child->parent_ != this) return nullptr;
    Iterator it;
    if constexpr (kSorted) {
      it = children_.lower_bound(child);
      while (*it != child) ++it;  // past the children with equal items
    } else {
      it = children_.begin();
      while (*it != child) ++it;
    }
    children_.erase(it);
    child->parent_ = nullptr;
    return std::unique_ptr<QelTreeNode>(child);
  }

  // A child whose item equals the key, null when none.
  QelTreeNode* find_child(const T& key) const {
    if constexpr (kSorted) {
      Iterator it = children_.find_with(
          key, [](const T& k, const Base* v) { return Comparator::compare(k, v->item); });
      return it.is_end() ? nullptr : of(*it);
    } else {
      for (Iterator it = children_.begin(); it != children_.end(); ++it) {
        bool same;
        if constexpr (std::is_void_v<Comparator>)
          same = (*it)->item == key;
        else
          same = Comparator::compare((*it)->item, key) == 0;
        if (same) return of(*it);
      }
      return nullptr;
    }
  }

 private:
  QelTreeNode* parent_ = nullptr;
  Tree children_;
};

template <class T, class Ordering = QelComparator<T>>
using QelSortedTreeNode =
    QelTreeNode<T, QelRBTree<QelTreeNodeBase<T>*, QelTreeNodeOrdering<T, Ordering>>,
                QelSortedTreeIterator<QelTreeNodeBase<T>*>, Ordering>;

template <class T>
using QelListTreeNode = QelTreeNode<T, CQELList<QelTreeNodeBase<T>*>,
                                    CQELListIterator<QelTreeNodeBase<T>*>, void>;
