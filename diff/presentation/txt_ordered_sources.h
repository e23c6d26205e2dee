#pragma once
// Ordered sources built over others: the mixer that merges several sources
// into one stream in increasing position, and a source over an array.
//
// The annotations presenter and the hex editor's column merge the limits of
// every annotation source of a view with an OrderedSourceMixer; the rendered
// file portion and the grid stream collected limits with an
// OrderedSourceOverIterator.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "diff/presentation/txt_annotation_limits.h"

namespace Qel {

// The items of every source merged in increasing `Order` of their position
// (`Position` gives it): among equal positions, the source that comes first
// in the array goes first, and one source's items keep their order. Each
// source is asked for its first item at the first `next`. An owning mixer
// deletes each source once it is exhausted and the rest when it is
// destroyed; a mixer that does not own its sources deletes none of them.
//
// A source that throws from `next` leaves the mixer as it was: the next call
// asks it again.
template <class T = Text::SAnnotationLimit, class Position = Text::SAnnotationLimit::AtAccessor,
          class Order = Text::SVisualPosition::IncreasingOrder>
class OrderedSourceMixer final : public OrderedSource<T> {
 public:
  OrderedSourceMixer(std::vector<OrderedSource<T>*> sources, bool owns_sources)
      : m_sources(std::move(sources)), m_owns(owns_sources) {}
  OrderedSourceMixer(OrderedSource<T>* const* sources, size_t count, bool owns_sources)
      : OrderedSourceMixer(std::vector<OrderedSource<T>*>(sources, sources + count), owns_sources) {}
  ~OrderedSourceMixer() override {
    if (m_owns)
      for (OrderedSource<T>* source : m_sources) delete source;
  }
  OrderedSourceMixer(const OrderedSourceMixer&) = delete;
  OrderedSourceMixer& operator=(const OrderedSourceMixer&) = delete;

  bool next(T& out) override {
    while (m_primed < m_sources.size()) {
      const size_t index = m_primed;
      T head;
      if (m_sources[index] && m_sources[index]->next(head))
        push({std::move(head), index});
      else
        exhausted(index);
      ++m_primed;
    }
    if (m_heap.empty()) return false;
    const size_t index = m_heap.front().source;
    T following;
    const bool more = m_sources[index]->next(following);
    out = std::move(m_heap.front().item);
    pop();
    if (more)
      push({std::move(following), index});
    else
      exhausted(index);
    return true;
  }

  // The sources still held (null where one was exhausted and deleted).
  const std::vector<OrderedSource<T>*>& sources() const { return m_sources; }

 private:
  struct Head {
    T item;
    size_t source;
  };
  static bool before(const Head& a, const Head& b) {
    const Order order;
    const Position position;
    if (order(position(a.item), position(b.item))) return true;
    if (order(position(b.item), position(a.item))) return false;
    return a.source < b.source;
  }
  void exhausted(size_t index) {
    if (!m_owns) return;
    delete m_sources[index];
    m_sources[index] = nullptr;
  }
  // A binary min-heap on `before`.
  void push(Head head) {
    m_heap.push_back(std::move(head));
    for (size_t i = m_heap.size() - 1; i > 0;) {
      const size_t parent = (i - 1) / 2;
      if (!before(m_heap[i], m_heap[parent])) break;
      std::swap(m_heap[i], m_heap[parent]);
      i = parent;
    }
  }
  void pop() {
    std::swap(m_heap.front(), m_heap.back());
    m_heap.pop_back();
    const size_t n = m_heap.size();
    for (size_t i = 0;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      size_t least = i;
      if (l < n && before(m_heap[l], m_heap[least])) least = l;
      if (r < n && before(m_heap[r], m_heap[least])) least = r;
      if (least == i) break;
      std::swap(m_heap[i], m_heap[least]);
      i = least;
    }
  }

  std::vector<OrderedSource<T>*> m_sources;
  bool m_owns;
  size_t m_primed = 0;
  std::vector<Head> m_heap;
};

// The items [0, count) of an array, in index order; the array is not copied
// and must outlive the source.
template <class T = Text::SAnnotationLimit>
class OrderedSourceOverIterator final : public OrderedSource<T> {
 public:
  OrderedSourceOverIterator(const T* items, size_t count) : m_items(items), m_count(count) {}
  bool next(T& out) override {
    if (m_index >= m_count) return false;
    out = m_items[m_index++];
    return true;
  }

 private:
  const T* m_items;
  size_t m_count;
  size_t m_index = 0;
};

}  // namespace Qel
