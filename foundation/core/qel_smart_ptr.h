// Intrusive counted pointers. The pointee keeps a Qel::RefCount and offers it
// by its own names (add_reference/release, retain/release, reference/
// dereference, add_ref/release); the pointer takes one reference while it holds the object.
// Objects whose operations take a counter index (runnables) get index N.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace Qel::detail {

template <class T, int N>
struct CountedCalls {
  static void add(T* p) {
    if constexpr (requires { p->add_reference(N); })
      p->add_reference(N);
    else if constexpr (requires { p->add_reference(); })
      p->add_reference();
    else if constexpr (requires { p->reference(); })
      p->reference();
    else if constexpr (requires { p->add_ref(); })
      p->add_ref();
    else
      p->retain();
  }
  static void drop(T* p) {
    if constexpr (requires { p->release(N); })
      p->release(N);
    else if constexpr (requires { p->release(); })
      p->release();
    else
      p->dereference();
  }
};

// The pointer logic shared by both counted pointers.
template <class T, int N>
class CountedPtr {
  using Calls = CountedCalls<T, N>;

 public:
  CountedPtr() = default;
  CountedPtr(std::nullptr_t) {}
  CountedPtr(T* p) : p_(p) {
    if (p_) Calls::add(p_);
  }
  CountedPtr(const CountedPtr& other) : p_(other.p_) {
    if (p_) Calls::add(p_);
  }
  CountedPtr(CountedPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // From a pointer on a derived class.
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  CountedPtr(const CountedPtr<U, N>& other) : CountedPtr(static_cast<T*>(other.get())) {}
  ~CountedPtr() {
    if (p_) Calls::drop(p_);
  }
  // The new pointee gains its reference before the old one is released, so
  // assigning a pointer to itself is safe.
  CountedPtr& operator=(T* p) {
    if (p) Calls::add(p);
    T* old = std::exchange(p_, p);
    if (old) Calls::drop(old);
    return *this;
  }
  CountedPtr& operator=(const CountedPtr& other) { return *this = other.p_; }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) Calls::drop(old);
    }
    return *this;
  }

  // Releases the pointee and holds nothing.
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) Calls::drop(old);
  }
  // Gives up the pointee without releasing it: the caller now owns that
  // reference.
  T* detach() { return std::exchange(p_, nullptr); }
  // Holds p, taking over a reference the caller already owns.
  void attach(T* p) {
    if (T* old = std::exchange(p_, p)) Calls::drop(old);
  }
  T* get() const { return p_; }
  T* operator->() const {
    assert(p_);
    return p_;
  }
  T& operator*() const {
    assert(p_);
    return *p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const CountedPtr& a, const CountedPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const CountedPtr& a, const T* b) { return a.p_ == b; }
  friend bool operator==(const CountedPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace Qel::detail

template <class T, int N = 0>
class QelSmartPtr : public Qel::detail::CountedPtr<T, N> {
 public:
  using Qel::detail::CountedPtr<T, N>::CountedPtr;
  using Qel::detail::CountedPtr<T, N>::operator=;
};

// Counted pointer on objects whose add_reference and release are their
// first two virtual operations, without a counter index (signalers,
// runnable providers, data-set profiles).
template <class T>
class QelRefPtr : public Qel::detail::CountedPtr<T, 0> {
 public:
  using Qel::detail::CountedPtr<T, 0>::CountedPtr;
  using Qel::detail::CountedPtr<T, 0>::operator=;

  // A pointer that takes over a reference the caller already owns.
  static QelRefPtr adopt(T* p) {
    QelRefPtr r;
    r.attach(p);
    return r;
  }
};

// Counted pointer on serialisable objects; also a dictionary key, hashed by
// the pointee's address.
template <class T>
class QelSerializableSmartPtr : public Qel::detail::CountedPtr<T, 0> {
 public:
  using Qel::detail::CountedPtr<T, 0>::CountedPtr;
  using Qel::detail::CountedPtr<T, 0>::operator=;

  struct Hash {
    uint32_t operator()(const QelSerializableSmartPtr& p) const {
      const uintptr_t a = reinterpret_cast<uintptr_t>(p.get());
      return static_cast<uint32_t>(a ^ (uint64_t(a) >> 32));
    }
  };
};
