// Small value arrays shared copy-on-write: the points of a group of compared
// files (one position per file) and the association index vectors of a
// comparison chain.
//
// The buffer holds a 32-bit reference count changed atomically, a 32-bit
// item count, then the items. Copies share the buffer; a writer first clones
// a buffer that is shared, so that values held by others never change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

#include "foundation/core/qel_ref_count.h"

namespace Qel {

template <class T, T Fill>
class CowValues {
 public:
  CowValues() = default;
  // n items of `value`; throws std::bad_alloc.
  explicit CowValues(uint32_t n, T value = Fill) : b_(allocate(n)) {
    if (b_) std::fill_n(items(b_), n, value);
  }
  CowValues(std::initializer_list<T> values) : b_(allocate(uint32_t(values.size()))) {
    if (b_) std::copy(values.begin(), values.end(), items(b_));
  }
  CowValues(const CowValues& other) noexcept : b_(other.b_) {
    if (b_) b_->refs.add();
  }
  CowValues(CowValues&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  CowValues& operator=(const CowValues& other) noexcept {
    CowValues copy(other);
    std::swap(b_, copy.b_);
    return *this;
  }
  CowValues& operator=(CowValues&& other) noexcept {
    std::swap(b_, other.b_);
    return *this;
  }
  ~CowValues() { release(b_); }

  uint32_t count() const { return b_ ? b_->count : 0; }
  bool is_empty() const { return count() == 0; }
  T operator[](uint32_t index) const { return items(b_)[index]; }
  T item(uint32_t index) const { return items(b_)[index]; }
  const T* data() const { return b_ ? items(b_) : nullptr; }

  // The items for writing: a shared buffer is cloned first. Throws
  // std::bad_alloc.
  T* mutable_data() {
    if (!b_) return nullptr;
    if (b_->refs.get() != 1) {
      Buffer* copy = allocate(b_->count);
      std::copy_n(items(b_), b_->count, items(copy));
      release(std::exchange(b_, copy));
    }
    return items(b_);
  }
  void set(uint32_t index, T value) { mutable_data()[index] = value; }
  // n items: the first ones kept, new ones `value`. Throws std::bad_alloc.
  void resize(uint32_t n, T value = Fill) {
    if (n == count() && n != 0) return;
    Buffer* fresh = allocate(n);
    const uint32_t kept = std::min(n, count());
    if (fresh) {
      if (kept) std::copy_n(items(b_), kept, items(fresh));
      std::fill(items(fresh) + kept, items(fresh) + n, value);
    }
    release(std::exchange(b_, fresh));
  }

  // The holders of the buffer (0 without one).
  uint32_t reference_count() const { return b_ ? uint32_t(b_->refs.get()) : 0; }
  bool shares_buffer_with(const CowValues& other) const { return b_ && b_ == other.b_; }

  friend bool operator==(const CowValues& a, const CowValues& b) {
    return a.count() == b.count() && (a.b_ == b.b_ || std::equal(a.data(), a.data() + a.count(), b.data()));
  }

 private:
  struct Buffer {
    RefCount<RefForm::atomic, 1> refs;
    uint32_t count = 0;
  };
  static constexpr size_t kHeader = (sizeof(Buffer) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* items(Buffer* b) { return reinterpret_cast<T*>(reinterpret_cast<char*>(b) + kHeader); }
  static const T* items(const Buffer* b) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(b) + kHeader);
  }
  static Buffer* allocate(uint32_t n) {
    if (n == 0) return nullptr;
    void* raw = ::operator new(kHeader + size_t(n) * sizeof(T));
    Buffer* b = ::new (raw) Buffer();
    b->count = n;
    return b;
  }
  static void release(Buffer* b) {
    if (b && b->refs.drop()) {
      b->~Buffer();
      ::operator delete(static_cast<void*>(b));
    }
  }

  Buffer* b_ = nullptr;
};

// A point of a group of compared files: one position per file, all bits set
// where the position is unknown.
class SPointDyn : public CowValues<uint64_t, ~uint64_t(0)> {
 public:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  using CowValues::CowValues;
  SPointDyn() = default;

  bool is_known(uint32_t file) const { return item(file) != kUnknown; }
  // True when at least one position is known.
  bool any_known() const {
    for (uint32_t i = 0; i < count(); ++i)
      if (is_known(i)) return true;
    return false;
  }
};

}  // namespace Qel
