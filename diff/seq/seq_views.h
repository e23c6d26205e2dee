// Views that present one list through another interface without copying it:
// the points of one side as sorted positions, a list with its sides
// exchanged, plain arrays as change or association lists, by-reference
// arrays by value, and every k-th item of an array. A view neither copies
// nor owns what it views (unless it says so) and must not outlive it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "diff/seq/seq_change.h"
#include "diff/seq/seq_mapping.h"

namespace Qel {

namespace detail {
// Side s of a range (SRange1 has one side).
template <class R>
struct RangeSides {
  template <class Range>
  static auto& start(Range& r, int s) { return r.start[s]; }
  template <class Range>
  static auto& end(Range& r, int s) { return r.end[s]; }
};
template <class T>
struct RangeSides<SRange1<T>> {
  template <class Range>
  static auto& start(Range& r, int) { return r.start; }
  template <class Range>
  static auto& end(Range& r, int) { return r.end; }
};
}  // namespace detail

// The positions of side s of a range array's points: item 2i is the start
// and 2i + 1 the end of range i.
template <class T, class Size, class R>
class PointSideArrayOverRangeArrayConst final : public IObjArrayConst<T, Size> {
 public:
  PointSideArrayOverRangeArrayConst(const IObjArrayConst<R, Size>& ranges, int side)
      : ranges_(&ranges), side_(side) {}
  T item(Size index) const override {
    const R r = ranges_->item(index / 2);
    return (index & 1) ? detail::RangeSides<R>::end(r, side_) : detail::RangeSides<R>::start(r, side_);
  }
  Size count() const override { return 2 * ranges_->count(); }

 private:
  const IObjArrayConst<R, Size>* ranges_;
  int side_;
};

// Writable form over ranges reached by address: item i is the address of
// that position inside the range, so writing the point writes the range.
template <class T, class Size, class R>
class PointSideArrayOverRangeArray final : public IArray<T, Size>, public IArrayConst<T, Size> {
 public:
  PointSideArrayOverRangeArray(IArray<R, Size>& ranges, int side) : ranges_(&ranges), side_(side) {}
  T* item(Size index) override {
    R* r = ranges_->item(index / 2);
    return (index & 1) ? &detail::RangeSides<R>::end(*r, side_) : &detail::RangeSides<R>::start(*r, side_);
  }
  const T* item(Size index) const override { return const_cast<PointSideArrayOverRangeArray*>(this)->item(index); }
  Size count() const override { return 2 * ranges_->count(); }
  bool is_empty() const override { return count() == 0; }
  // Over sorted points: the index of the first point not below `value`
  // (count() when none), and whether that point equals it. The point after
  // `hint` is tried first, then the hint itself, then a binary search.
  Size find(T value, Size hint, bool& found) const {
    const Size n = count();
    const auto at = [&](Size i) { return *item(i); };
    const auto answer = [&](Size i) {
      found = i < n && at(i) == value;
      return i;
    };
    if (hint < n) {
      if (hint + 1 < n && at(hint) < value && !(at(hint + 1) < value)) return answer(hint + 1);
      if ((hint == 0 || at(hint - 1) < value) && !(at(hint) < value)) return answer(hint);
    }
    Size low = 0, high = n;
    while (low < high) {
      const Size mid = low + (high - low) / 2;
      if (at(mid) < value)
        low = mid + 1;
      else
        high = mid;
    }
    return answer(low);
  }

 private:
  IArray<R, Size>* ranges_;
  int side_;
};

// Side s of every change, as one-sided ranges.
template <class T, class Size, class R>
class RangeSideArrayOverRangeArrayConst final : public IObjArrayConst<SRange1<T>, Size> {
 public:
  RangeSideArrayOverRangeArrayConst(const IObjArrayConst<R, Size>& ranges, int side)
      : ranges_(&ranges), side_(side) {}
  SRange1<T> item(Size index) const override {
    const R r = ranges_->item(index);
    return {r.start[side_], r.end[side_]};
  }
  Size count() const override { return ranges_->count(); }

 private:
  const IObjArrayConst<R, Size>* ranges_;
  int side_;
};

// An association list with its sides exchanged; holds one counted reference
// to the viewed list.
template <class T>
class SwappedAssociationListConst final : public AtomicCountedList<IAssociationListConstT<T>> {
 public:
  using Range1 = SRange1<T>;
  using Range2 = SRange2<T>;

  explicit SwappedAssociationListConst(const IAssociationListConstT<T>& list)
      : list_(const_cast<IAssociationListConstT<T>*>(&list)) {}
  SRange2<T> item(uint32_t index) const override { return list_->item(index).swapped(); }
  uint32_t count() const override { return list_->count(); }

  bool is_identity() const override { return list_->is_identity(); }
  void new_cache(QelSmartPtr<MappingCache>& out) const override { list_->new_cache(out); }
  Range2& map_position(Range2& out, bool forward, T position, MappingCache* cache) const override {
    return list_->map_position(out, !forward, position, cache);
  }
  void subset(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& zone,
              MappingCache* cache) const override {
    AssociationListPtr<T> inner;
    list_->subset(inner, !forward, range, zone, cache);
    zone = zone.swapped();
    if (inner)
      out = new SwappedAssociationListConst(*inner);
    else
      out.reset();
  }
  Range2& bounds(Range2& out) const override {
    list_->bounds(out);
    out = out.swapped();
    return out;
  }

 private:
  AssociationListPtr<T> list_;
};

// A selection of another association list's items as an association list:
// item i is the base list's item selection[i]; its mapping answers are the
// base list's but for the limits, which are its own (the base list's unless
// the creator gives them). Holds one counted reference to the base list.
template <class T>
class AssociationListExcerptT final : public AtomicCountedList<IAssociationListConstT<T>> {
 public:
  using Range1 = SRange1<T>;
  using Range2 = SRange2<T>;

  AssociationListExcerptT(const IAssociationListConstT<T>& base, std::vector<uint32_t> selection)
      : base_(const_cast<IAssociationListConstT<T>*>(&base)), selection_(std::move(selection)) {
    base.bounds(limits_);
  }
  AssociationListExcerptT(const IAssociationListConstT<T>& base, std::vector<uint32_t> selection,
                          const Range2& limits)
      : base_(const_cast<IAssociationListConstT<T>*>(&base)), selection_(std::move(selection)), limits_(limits) {}

  Range2 item(uint32_t index) const override { return base_->item(selection_[index]); }
  uint32_t count() const override { return uint32_t(selection_.size()); }

  bool is_identity() const override { return base_->is_identity(); }
  void new_cache(QelSmartPtr<MappingCache>& out) const override { base_->new_cache(out); }
  Range2& map_position(Range2& out, bool forward, T position, MappingCache* cache) const override {
    return base_->map_position(out, forward, position, cache);
  }
  void subset(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& zone,
              MappingCache* cache) const override {
    base_->subset(out, forward, range, zone, cache);
  }
  Range2& bounds(Range2& out) const override {
    out = limits_;
    return out;
  }
  const std::vector<uint32_t>& selection() const { return selection_; }

 private:
  AssociationListPtr<T> base_;
  std::vector<uint32_t> selection_;
  Range2 limits_;
};

// An array of associations as an association list, with bounds of its own.
template <class T>
class AssociationListConstOverObjArray final : public AtomicCountedList<IAssociationListConstT<T>> {
 public:
  AssociationListConstOverObjArray(const IObjArrayConst<SRange2<T>>& array, const SRange2<T>& bounds)
      : array_(&array), bounds_(bounds) {}
  SRange2<T> item(uint32_t index) const override { return array_->item(index); }
  uint32_t count() const override { return array_->count(); }
  SRange2<T>& bounds(SRange2<T>& out) const override {
    out = bounds_;
    return out;
  }
  void set_bounds(const SRange2<T>& b) { bounds_ = b; }

 private:
  const IObjArrayConst<SRange2<T>>* array_;
  SRange2<T> bounds_;
};

// A by-reference array read by value.
template <class T, class Size = uint32_t>
class ArrayConstTObjForRef final : public IObjArrayConst<T, Size> {
 public:
  explicit ArrayConstTObjForRef(const IArrayConst<T, Size>& array) : array_(&array) {}
  T item(Size index) const override { return *array_->item(index); }
  Size count() const override { return array_->count(); }

 private:
  const IArrayConst<T, Size>* array_;
};

// Item o + i * k of an array, readable and writable by value; the count is
// the array's count divided by k. An unset stride (k = 0) has count 0.
template <class T, class Size, class Face, class S>
class ArraySlicingObjMixin final : public IObjArrayConst<T, Size>, public IObjArray<T, Size> {
 public:
  explicit ArraySlicingObjMixin(S& array, Size offset = Size(-1), Size stride = 0)
      : array_(&array), offset_(offset), stride_(stride) {}
  void set_slice(Size offset, Size stride) {
    offset_ = offset;
    stride_ = stride;
  }
  T item(Size index) const override { return *static_cast<const S*>(array_)->item(offset_ + index * stride_); }
  void set(Size index, const T& value) override { *array_->item(offset_ + index * stride_) = value; }
  Size count() const override { return stride_ ? array_->count() / stride_ : 0; }
  bool is_empty() const override { return count() == 0; }

 private:
  S* array_;
  Size offset_;
  Size stride_;
};

}  // namespace Qel

namespace Qel::Differentiation::Seq {

// A change list with its sides exchanged; the labels stay.
class SwappedChangeListConst final : public IChangeListConst {
 public:
  explicit SwappedChangeListConst(const IChangeListConst& list) : list_(&list) {}
  SChange item(uint32_t index) const override {
    SChange c = list_->item(index);
    c.start = c.start.swapped();
    c.end = c.end.swapped();
    return c;
  }
  uint32_t count() const override { return list_->count(); }
  bool is_ignored(uint32_t index) const override { return list_->is_ignored(index); }
  bool needs_details(uint32_t index) const override { return list_->needs_details(index); }

 private:
  const IChangeListConst* list_;
};

// An array of changes (by value: IArrayObj<SChange>, by address:
// IArrayRef<SChange>) as a change list; without an array the list is empty.
template <class Tag>
class ChangeListConstOverArray;

template <>
class ChangeListConstOverArray<IArrayObj<SChange>> final : public IChangeListConst {
 public:
  explicit ChangeListConstOverArray(const IObjArrayConst<SChange>* array = nullptr) : array_(array) {}
  SChange item(uint32_t index) const override { return array_->item(index); }
  uint32_t count() const override { return array_ ? array_->count() : 0; }

 private:
  const IObjArrayConst<SChange>* array_;
};

template <>
class ChangeListConstOverArray<IArrayRef<SChange>> final : public IChangeListConst {
 public:
  explicit ChangeListConstOverArray(const IArrayConst<SChange>* array = nullptr) : array_(array) {}
  SChange item(uint32_t index) const override { return *array_->item(index); }
  uint32_t count() const override { return array_ ? array_->count() : 0; }

 private:
  const IArrayConst<SChange>* array_;
};

}  // namespace Qel::Differentiation::Seq
