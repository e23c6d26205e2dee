#pragma once
// The one reference count of the foundation and the base of objects that
// delete themselves when their last reference goes.
//
// Qel::RefCount<Form, Start> is the count: atomic (objects shared between
// threads) or plain (objects of one thread), starting at Start (0: the first
// holder takes the first reference; 1: the creator holds one). It is never
// copied: a copy of the object that holds it starts with its own count.
//
// Where assertions are on (the sanitized test builds), it checks what the
// holders must keep: no release without a reference (underflow), no use
// once the count has reached zero (the count is then marked dead), no
// overflow.
//
// Qel::RefCounted<Self, Form, Start> holds such a count and deletes the
// object (as Self, whose destructor is virtual or final) when the release
// that brings it to zero happens. Classes keep their own names for the
// counting operations and forward them to ref_add, ref_release and
// ref_load; a counted pointer (QelSmartPtr) holds them through those names.
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>

namespace Qel {

enum class RefForm { atomic, plain };

namespace detail {

// The value a count takes once it has reached zero, when assertions are on:
// far below zero, so that any later use trips an assertion.
inline constexpr int32_t kDeadRefCount = std::numeric_limits<int32_t>::min() / 2;

template <RefForm Form>
struct RefCountValue;

template <>
struct RefCountValue<RefForm::atomic> {
  explicit RefCountValue(int32_t start) noexcept : value(start) {}
  int32_t add() noexcept { return value.fetch_add(1, std::memory_order_relaxed); }
  // The decrement publishes this holder's writes to the one that frees.
  int32_t drop() noexcept { return value.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t get() const noexcept { return value.load(std::memory_order_acquire); }
  void set(int32_t n) noexcept { value.store(n, std::memory_order_relaxed); }
  bool add_if_positive() noexcept {
    int32_t n = value.load(std::memory_order_acquire);
    while (n > 0) {
      if (value.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  std::atomic<int32_t> value;
};

template <>
struct RefCountValue<RefForm::plain> {
  explicit RefCountValue(int32_t start) noexcept : value(start) {}
  int32_t add() noexcept { return value++; }
  int32_t drop() noexcept { return value--; }
  int32_t get() const noexcept { return value; }
  void set(int32_t n) noexcept { value = n; }
  bool add_if_positive() noexcept {
    if (value <= 0) return false;
    ++value;
    return true;
  }
  int32_t value;
};

}  // namespace detail

template <RefForm Form = RefForm::atomic, int32_t Start = 0>
class RefCount {
  static_assert(Start == 0 || Start == 1, "a count starts at 0 or 1");

 public:
  RefCount() noexcept = default;
  RefCount(const RefCount&) noexcept {}
  RefCount& operator=(const RefCount&) noexcept { return *this; }

  // Adds one reference; answers the count before it.
  int32_t add() noexcept {
    const int32_t before = m_value.add();
    assert(before >= 0 && "reference added to an object whose count reached zero");
    assert(before < std::numeric_limits<int32_t>::max() && "reference count overflow");
    return before;
  }
  // Drops one reference; true when it was the last.
  [[nodiscard]] bool drop() noexcept {
    const int32_t before = m_value.drop();
    assert(before > 0 && "reference released without one being held");
    if (before != 1) return false;
#ifndef NDEBUG
    m_value.set(detail::kDeadRefCount);
#endif
    return true;
  }
  // Drops one reference of an object that keeps its count outside itself
  // (in a block its weak holders share) and deletes the object when it was
  // the last: true then. The object's class befriends RefCount when its
  // destructor is not public.
  template <class T>
  bool release_owner(T* owner) noexcept {
    if (!drop()) return false;
    delete owner;
    return true;
  }
  // Adds one unless the count is zero (or dead): a weak holder's attempt to
  // hold the object again. True when it added.
  [[nodiscard]] bool add_if_live() noexcept { return m_value.add_if_positive(); }
  // Holds the object once more while its destructor runs (the count reached
  // zero): holders that the destructor tells of its end may then take and
  // drop references without deleting the object a second time. That hold is
  // never dropped.
  void hold_in_destructor() noexcept { m_value.set(1); }
  // The count; 0 once it has reached zero.
  int32_t load() const noexcept {
    const int32_t n = m_value.get();
    return n < 0 ? 0 : n;
  }
  int32_t get() const noexcept { return load(); }

 private:
  detail::RefCountValue<Form> m_value{Start};
};

// Base of objects that delete themselves at their last release. Self is the
// class whose destructor the deletion calls (virtual when Self is a base);
// when that destructor is not public, Self befriends this template.
template <class Self, RefForm Form = RefForm::atomic, int32_t Start = 0>
class RefCounted {
 public:
  RefCounted(const RefCounted&) noexcept = default;
  RefCounted& operator=(const RefCounted&) noexcept { return *this; }

 protected:
  RefCounted() noexcept = default;
  ~RefCounted() = default;

  void ref_add() const noexcept { m_refs.add(); }
  // Drops one reference and deletes the object when it was the last: true
  // then.
  bool ref_release() const noexcept {
    if (!m_refs.drop()) return false;
    delete static_cast<const Self*>(this);
    return true;
  }
  int32_t ref_load() const noexcept { return m_refs.load(); }
  void ref_hold_in_destructor() const noexcept { m_refs.hold_in_destructor(); }

 private:
  mutable RefCount<Form, Start> m_refs;
};

}  // namespace Qel
