// Abstract array interfaces. Algorithms read and fill arrays through these
// without knowing how the items are stored; every storage of the foundation
// (qel_storage.h) implements the writable and the read-only interface, so one
// object can be handed out as either.
#pragma once

#include <cstdint>

// Tags that choose how a read-only array hands out its items.
template <class T>
struct IArrayRef {  // by address
  using const_item = const T*;
};
template <class T>
struct IArrayObj {  // by value
  using const_item = T;
};

// Root of the writable arrays: items are reached by address. Reaching an
// item for writing may raise the count of the array (combs do).
template <class T, class Size = uint32_t>
class IArrayRefT {
 public:
  using value_type = T;
  using size_type = Size;
  virtual T* item(Size index) = 0;
  virtual Size count() const = 0;
  virtual bool is_empty() const { return count() == 0; }

 protected:
  virtual ~IArrayRefT() = default;
};

template <class T, class Size = uint32_t>
class IArray : public IArrayRefT<T, Size> {
 protected:
  virtual ~IArray() = default;
};

// Writable array whose items are handed out by value.
template <class T, class Size = uint32_t>
class IArrayObjT {
 public:
  using value_type = T;
  using size_type = Size;
  virtual T item(Size index) = 0;
  virtual Size count() const = 0;
  virtual bool is_empty() const { return count() == 0; }

 protected:
  virtual ~IArrayObjT() = default;
};

// Root of the read-only arrays; Ref chooses access by address or by value.
// Reading never changes the array.
template <class T, class Size, class Ref>
class IArrayConstT {
 public:
  using value_type = T;
  using size_type = Size;
  virtual typename Ref::const_item item(Size index) const = 0;
  virtual Size count() const = 0;
  virtual bool is_empty() const { return count() == 0; }

 protected:
  virtual ~IArrayConstT() = default;
};

template <class T, class Size = uint32_t>
class IArrayConst : public IArrayConstT<T, Size, IArrayRef<T>> {
 protected:
  virtual ~IArrayConst() = default;
};

// Read-only array of values (change lists, ranges).
template <class T, class Size = uint32_t>
class IObjArrayConst : public IArrayConstT<T, Size, IArrayObj<T>> {
 protected:
  virtual ~IObjArrayConst() = default;
};

// Read-only view over a plain array; items by value, no bounds check.
template <class T>
class QelConstIObjArrayDesc : public IObjArrayConst<T> {
 public:
  QelConstIObjArrayDesc() = default;
  QelConstIObjArrayDesc(const T* items, uint32_t count) : items_(items), count_(count) {}
  T item(uint32_t index) const override { return items_[index]; }
  uint32_t count() const override { return count_; }
  const T* items() const { return items_; }

 private:
  const T* items_ = nullptr;
  uint32_t count_ = 0;
};

// Read-only view over a plain array; items by address, no bounds check.
template <class T>
class QelConstIArrayDesc : public IArrayConst<T> {
 public:
  QelConstIArrayDesc() = default;
  QelConstIArrayDesc(const T* items, uint32_t count) : items_(items), count_(count) {}
  const T* item(uint32_t index) const override { return items_ + index; }
  uint32_t count() const override { return count_; }
  const T* items() const { return items_; }

 private:
  const T* items_ = nullptr;
  uint32_t count_ = 0;
};

// Writing face of an array of values: stores a value at an index.
template <class T, class Size = uint32_t>
class IObjArray {
 public:
  using value_type = T;
  using size_type = Size;
  virtual void set(Size index, const T& value) = 0;
  virtual Size count() const = 0;
  virtual bool is_empty() const { return count() == 0; }

 protected:
  virtual ~IObjArray() = default;
};

// A collection that takes items at its end: push answers the new item's
// index, or all bits set when the collection cannot grow.
template <class T, class Size = uint32_t>
class ICollectionPush {
 public:
  virtual Size push(const T& value) = 0;

 protected:
  virtual ~ICollectionPush() = default;
};

// Three-way ordering of items by their operator<.
template <class T>
struct QelComparator {
  static int compare(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

// One range of values: its first value and the number of values.
template <class T>
struct SQelRangeT {
  T start;
  T count;
  friend bool operator==(const SQelRangeT&, const SQelRangeT&) = default;
};
using SQelRange = SQelRangeT<uint32_t>;
