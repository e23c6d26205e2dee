// Intrusive counted pointers. The pointee keeps a Qel::RefCount behind its
// count operations add_reference() and release() (what release answers is
// not used); the pointer takes one reference while it holds the object.
// Runnables, whose own operations take a counter index, offer both under
// these names for counter 0 (foundation/concurrency/qel_runnable.h).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace Qel::detail {

// The pointer logic shared by both counted pointers.
template <class T>
class CountedPtr {
 public:
  CountedPtr() = default;
  CountedPtr(std::nullptr_t) {}
  CountedPtr(T* p) : p_(p) {
    if (p_) p_->add_reference();
  }
  CountedPtr(const CountedPtr& other) : p_(other.p_) {
    if (p_) p_->add_reference();
  }
  CountedPtr(CountedPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // From a pointer on a derived class.
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  CountedPtr(const CountedPtr<U>& other) : CountedPtr(static_cast<T*>(other.get())) {}
  ~CountedPtr() {
    if (p_) p_->release();
  }
  // The new pointee gains its reference before the old one is released, so
  // assigning a pointer to itself is safe.
  CountedPtr& operator=(T* p) {
    if (p) p->add_reference();
    T* old = std::exchange(p_, p);
    if (old) old->release();
    return *this;
  }
  CountedPtr& operator=(const CountedPtr& other) { return *this = other.p_; }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->release();
    }
    return *this;
  }

  // Releases the pointee and holds nothing.
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->release();
  }
  // Gives up the pointee without releasing it: the caller now owns that
  // reference.
  T* detach() { return std::exchange(p_, nullptr); }
  // Holds p, taking over a reference the caller already owns.
  void attach(T* p) {
    if (T* old = std::exchange(p_, p)) old->release();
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

template <class T>
class QelSmartPtr : public Qel::detail::CountedPtr<T> {
 public:
  using Qel::detail::CountedPtr<T>::CountedPtr;
  using Qel::detail::CountedPtr<T>::operator=;
};

// Counted pointer on objects whose add_reference and release are their
// first two virtual operations, without a counter index (signalers,
// runnable providers, data-set profiles).
template <class T>
class QelRefPtr : public Qel::detail::CountedPtr<T> {
 public:
  using Qel::detail::CountedPtr<T>::CountedPtr;
  using Qel::detail::CountedPtr<T>::operator=;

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
class QelSerializableSmartPtr : public Qel::detail::CountedPtr<T> {
 public:
  using Qel::detail::CountedPtr<T>::CountedPtr;
  using Qel::detail::CountedPtr<T>::operator=;

  struct Hash {
    uint32_t operator()(const QelSerializableSmartPtr& p) const {
      const uintptr_t a = reinterpret_cast<uintptr_t>(p.get());
      return static_cast<uint32_t>(a ^ (uint64_t(a) >> 32));
    }
  };
};
