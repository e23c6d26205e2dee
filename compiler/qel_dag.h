#pragma once
// A directed acyclic graph of nodes that know only their parent: the
// graph-structured stack of the generalized parser. Every node holds a
// reference count, the DAG that owns it, its entry and a counted reference
// to its parent, so that stacks share their common bottom part and a node
// goes as soon as no head and no child reaches it.
//
// Releasing a node walks down its parent chain in a loop, never by
// recursion, so a stack of any depth is freed without growing the call
// stack. Nodes are used by one thread at a time: the counts are plain.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

template <class Entry>
class QelDAGNode;
template <class Entry, class Allocator>
class QelDAG;

// The one virtual operation a node needs of its DAG: free it.
template <class Entry>
class QelDAGBase {
 public:
  // Frees the node (its count has dropped to 0), then drops its reference
  // to its parent, and so on down the chain.
  virtual void release_node(QelDAGNode<Entry>* node) = 0;

 protected:
  ~QelDAGBase() = default;
};

// A counted reference to a node: adds one on assignment and, when the count
// of the node it held drops to 0, asks that node's DAG to release it.
template <class Entry>
class QelDAGRef {
 public:
  QelDAGRef() = default;
  explicit QelDAGRef(QelDAGNode<Entry>* node) : m_node(node) {
    if (m_node) ++m_node->m_count;
  }
  QelDAGRef(const QelDAGRef& other) : QelDAGRef(other.m_node) {}
  QelDAGRef(QelDAGRef&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
  QelDAGRef& operator=(const QelDAGRef& other) {
    assign(other.m_node);
    return *this;
  }
  QelDAGRef& operator=(QelDAGRef&& other) noexcept {
    if (this != &other) {
      QelDAGNode<Entry>* old = std::exchange(m_node, std::exchange(other.m_node, nullptr));
      drop(old);
    }
    return *this;
  }
  ~QelDAGRef() { drop(m_node); }

  void assign(QelDAGNode<Entry>* node) {
    if (node) ++node->m_count;
    drop(std::exchange(m_node, node));
  }
  void reset() { drop(std::exchange(m_node, nullptr)); }
  // Hands the reference over without touching the count.
  QelDAGNode<Entry>* detach() { return std::exchange(m_node, nullptr); }

  QelDAGNode<Entry>* get() const { return m_node; }
  QelDAGNode<Entry>* operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }

 private:
  static void drop(QelDAGNode<Entry>* node) {
    if (node && --node->m_count == 0) node->m_dag->release_node(node);
  }

  QelDAGNode<Entry>* m_node = nullptr;
};

template <class Entry>
class QelDAGNode {
 public:
  QelDAGNode(QelDAGBase<Entry>* dag, const Entry& entry, QelDAGNode* parent)
      : m_dag(dag), m_entry(entry), m_parent(parent) {}

  const Entry& entry() const { return m_entry; }
  QelDAGNode* parent() const { return m_parent.get(); }
  uint32_t reference_count() const { return m_count; }

 private:
  friend class QelDAGRef<Entry>;
  template <class E, class A>
  friend class QelDAG;

  uint32_t m_count = 0;
  QelDAGBase<Entry>* m_dag;
  Entry m_entry;
  QelDAGRef<Entry> m_parent;
};

// Fixed-size blocks on a free list, taken from chunks that grow by
// doubling and go back to the system with the allocator.
template <class T>
class QelAllocator {
 public:
  QelAllocator() = default;
  QelAllocator(const QelAllocator&) = delete;
  QelAllocator& operator=(const QelAllocator&) = delete;
  ~QelAllocator() {
    for (Slot* chunk : m_chunks) ::operator delete(chunk);
  }

  // Storage for one T; std::bad_alloc when none can be had.
  void* allocate() {
    if (!m_free) grow();
    Slot* slot = m_free;
    m_free = slot->next;
    ++m_live;
    return slot;
  }
  void deallocate(void* p) {
    Slot* slot = static_cast<Slot*>(p);
    slot->next = m_free;
    m_free = slot;
    --m_live;
  }
  size_t live() const { return m_live; }
  size_t capacity() const { return m_capacity; }

 private:
  union Slot {
    Slot* next;
    alignas(T) unsigned char bytes[sizeof(T)];
  };

  void grow() {
    const size_t n = m_capacity ? m_capacity : 64;
    m_chunks.reserve(m_chunks.size() + 1);
    Slot* chunk = static_cast<Slot*>(::operator new(n * sizeof(Slot)));
    m_chunks.push_back(chunk);
    for (size_t i = n; i-- > 0;) {
      chunk[i].next = m_free;
      m_free = chunk + i;
    }
    m_capacity += n;
  }

  Slot* m_free = nullptr;
  std::vector<Slot*> m_chunks;
  size_t m_capacity = 0;
  size_t m_live = 0;
};

// The DAG: makes nodes, frees them when their count drops to 0, and holds
// the root (bottom) node.
template <class Entry, class Allocator = QelAllocator<QelDAGNode<Entry>>>
class QelDAG final : public QelDAGBase<Entry> {
 public:
  using Node = QelDAGNode<Entry>;
  using Ref = QelDAGRef<Entry>;

  QelDAG() = default;
  QelDAG(const QelDAG&) = delete;
  QelDAG& operator=(const QelDAG&) = delete;
  // Every reference to the nodes must have gone before (the root's is
  // dropped here).
  ~QelDAG() { m_root.reset(); }

  // A new node over the parent (none for a bottom node); its count is 0
  // until a reference takes it. std::bad_alloc when it cannot be made.
  Node* make(const Entry& entry, Node* parent) {
    void* storage = m_allocator.allocate();
    return new (storage) Node(this, entry, parent);
  }
  const Ref& root() const { return m_root; }
  void set_root(Node* node) { m_root.assign(node); }
  // Nodes alive (for tests and measures).
  size_t live_nodes() const { return m_allocator.live(); }

  void release_node(Node* node) override {
    while (node) {
      // The parent's reference is taken out first, so that freeing this
      // node cannot recurse.
      Node* parent = node->m_parent.detach();
      node->~Node();
      m_allocator.deallocate(node);
      if (!parent || --parent->m_count != 0) return;
      if (parent->m_dag != this) {
        parent->m_dag->release_node(parent);
        return;
      }
      node = parent;
    }
  }

 private:
  Allocator m_allocator;
  Ref m_root;
};
