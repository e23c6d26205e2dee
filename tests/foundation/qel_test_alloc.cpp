// The replaceable nothrow array allocations of the test program (plain and
// over-aligned): refuse the sizes a QelFailingAllocations of the calling
// thread asks for, otherwise allocate as the standard ones do.
#include "foundation/qel_test_alloc.h"

#include <new>

namespace {
thread_local std::size_t t_fail_from = 0;  // 0: allocate everything
thread_local std::size_t t_refused = 0;
}  // namespace

QelFailingAllocations::QelFailingAllocations(std::size_t from_bytes) : m_previous(t_fail_from) {
  t_fail_from = from_bytes;
  t_refused = 0;
}

QelFailingAllocations::~QelFailingAllocations() { t_fail_from = m_previous; }

std::size_t QelFailingAllocations::refused() { return t_refused; }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (t_fail_from && size >= t_fail_from) {
    ++t_refused;
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  if (t_fail_from && size >= t_fail_from) {
    ++t_refused;
    return nullptr;
  }
  try {
    return ::operator new[](size, alignment);
  } catch (...) {
    return nullptr;
  }
}
