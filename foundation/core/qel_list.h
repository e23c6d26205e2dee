// Doubly linked list: head, tail and count; one node per value. The end
// iterator is a null node, the same for every list. Allocation failures throw
// std::bad_alloc and leave the list unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

template <class T>
struct CQELListNode {
  T value;
  CQELListNode* previous = nullptr;
  CQELListNode* next = nullptr;
};

template <class T>
class CQELListIterator {
 public:
  using Node = CQELListNode<T>;
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  CQELListIterator() = default;
  CQELListIterator(Node* node) : node_(node) {}

  Node* node() const { return node_; }
  T& operator*() const { return node_->value; }
  T* operator->() const { return &node_->value; }
  CQELListIterator& operator++() {
    node_ = node_->next;
    return *this;
  }
  CQELListIterator operator++(int) {
    CQELListIterator before = *this;
    node_ = node_->next;
    return before;
  }
  CQELListIterator& operator--() {
    node_ = node_->previous;
    return *this;
  }
  CQELListIterator operator--(int) {
    CQELListIterator before = *this;
    node_ = node_->previous;
    return before;
  }
  bool is_end() const { return node_ == nullptr; }
  friend bool operator==(const CQELListIterator& a, const CQELListIterator& b) { return a.node_ == b.node_; }

 private:
  Node* node_ = nullptr;
};

template <class T, class Alloc = std::allocator<CQELListNode<T>>>
class CQELList {
 public:
  using Node = CQELListNode<T>;
  using iterator = CQELListIterator<T>;
  using const_iterator = CQELListIterator<T>;
  using value_type = T;

  CQELList() = default;
  explicit CQELList(const Alloc& alloc) : alloc_(alloc) {}
  ~CQELList() { clear(); }
  CQELList(const CQELList& other) : alloc_(other.alloc_) {
    CQELList copy(alloc_);
    copy.append_all(other);
    swap(copy);
  }
  CQELList(CQELList&& other) noexcept : alloc_(other.alloc_) { swap(other); }
  // Copy assignment: clears, then appends a copy of each value in order. A
  // failing copy leaves this list as it was.
  CQELList& operator=(const CQELList& other) {
    if (this != &other) {
      CQELList copy(alloc_);
      copy.append_all(other);
      swap(copy);
    }
    return *this;
  }
  CQELList& operator=(CQELList&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  void swap(CQELList& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(count_, other.count_);
    std::swap(alloc_, other.alloc_);
  }

  // A node holding a copy of the value, not linked yet.
  Node* new_node(const T& value) { return make_node(value); }
  Node* new_node(T&& value) { return make_node(std::move(value)); }
  // Frees a node that is not linked.
  void delete_node(Node* node) {
    std::allocator_traits<NodeAlloc>::destroy(alloc_, node);
    alloc_.deallocate(node, 1);
  }

  Node* push_back(const T& value) { return append_node(make_node(value)); }
  Node* push_back(T&& value) { return append_node(make_node(std::move(value))); }
  Node* push_front(const T& value) { return prepend_node(make_node(value)); }
  Node* push_front(T&& value) { return prepend_node(make_node(std::move(value))); }
  // Links a node made by new_node of this list at the tail or the head.
  Node* append_node(Node* node) {
    node->previous = tail_;
    node->next = nullptr;
    (tail_ ? tail_->next : head_) = node;
    tail_ = node;
    ++count_;
    return node;
  }
  Node* prepend_node(Node* node) {
    node->previous = nullptr;
    node->next = head_;
    (head_ ? head_->previous : tail_) = node;
    head_ = node;
    ++count_;
    return node;
  }
  // Links a new node holding the value before `position` (at the tail for end).
  Node* insert_before(iterator position, const T& value) {
    Node* next = position.node();
    if (!next) return push_back(value);
    Node* node = make_node(value);
    node->next = next;
    node->previous = next->previous;
    (next->previous ? next->previous->next : head_) = node;
    next->previous = node;
    ++count_;
    return node;
  }

  // Unlinks the node without destroying it; the caller owns it (delete_node).
  Node* unlink(iterator position) {
    Node* node = position.node();
    (node->previous ? node->previous->next : head_) = node->next;
    (node->next ? node->next->previous : tail_) = node->previous;
    node->previous = node->next = nullptr;
    --count_;
    return node;
  }
  // Unlinks and destroys the node; the iterator on the next one.
  iterator erase(iterator position) {
    Node* next = position.node()->next;
    delete_node(unlink(position));
    return iterator(next);
  }
  void clear() {
    for (Node* node = head_; node;) {
      Node* next = node->next;
      delete_node(node);
      node = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
  }

  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(); }
  iterator last() const { return iterator(tail_); }
  Node* head() const { return head_; }
  Node* tail() const { return tail_; }
  uint32_t count() const { return count_; }
  bool is_empty() const { return count_ == 0; }

 private:
  using NodeAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Node>;

  template <class V>
  Node* make_node(V&& value) {
    Node* node = alloc_.allocate(1);
    try {
      ::new (static_cast<void*>(node)) Node{std::forward<V>(value)};
    } catch (...) {
      alloc_.deallocate(node, 1);
      throw;
    }
    return node;
  }
  void append_all(const CQELList& other) {
    for (Node* node = other.head_; node; node = node->next) push_back(node->value);
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  uint32_t count_ = 0;
  [[no_unique_address]] NodeAlloc alloc_;
};
