#pragma once
// Makes allocations fail on purpose, to test what code does when memory runs
// out. The foundation allocates its buffers with new (std::nothrow), aligned
// or not; while a QelFailingAllocations lives, such array allocations of the
// calling thread of at least the given size give null.
#include <cstddef>

class QelFailingAllocations {
 public:
  explicit QelFailingAllocations(std::size_t from_bytes);
  ~QelFailingAllocations();
  QelFailingAllocations(const QelFailingAllocations&) = delete;
  QelFailingAllocations& operator=(const QelFailingAllocations&) = delete;

  // How many allocations were refused so far.
  static std::size_t refused();

 private:
  std::size_t m_previous;
};
