// Positional mappings and association lists.
//
// An association pairs a stretch of side 0 with the stretch of side 1 that
// corresponds to it item for item; an association list holds them in order
// (between two consecutive ones lies a change zone) and maps positions and
// ranges from one side onto the other. Mapping results are (source, target)
// pairs: side 0 of a result range is the source side, side 1 the target
// side. The zones of the subset operations are in side order.
#pragma once

#include <atomic>
#include <cstdint>

#include "diff/seq/seq_algorithm_info.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_range.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

namespace Qel {

template <class T>
class IAssociationListConstT;

template <class T>
using AssociationListPtr = QelSmartPtr<IAssociationListConstT<T>>;

using MappingCache = AlgorithmSpecificInfo;

// Holds a mapping operation's cache referenced while the operation runs.
class MappingCacheHold {
 public:
  explicit MappingCacheHold(MappingCache* cache) : cache_(cache) {
    if (cache_) cache_->add_reference();
  }
  ~MappingCacheHold() {
    if (cache_) cache_->release();
  }
  MappingCacheHold(const MappingCacheHold&) = delete;
  MappingCacheHold& operator=(const MappingCacheHold&) = delete;

 private:
  MappingCache* cache_;
};

template <class T>
class PositionalMapping {
 public:
  using Range1 = SRange1<T>;
  using Range2 = SRange2<T>;

  // True when every position maps onto itself. No list of the sequence
  // engine answers true.
  virtual bool is_identity() const { return false; }
  // A new cache for later calls; none by default.
  virtual void new_cache(QelSmartPtr<MappingCache>& out) const { out.reset(); }
  // The stretch of the source side that holds `position` and the stretch of
  // the target side that corresponds to it, as (source, target) points.
  virtual Range2& map_position(Range2& out, bool forward, T position, MappingCache* cache) const = 0;
  virtual void map_positions(bool forward, const T positions[2], Range2 out[2], MappingCache* cache) const {
    MappingCacheHold hold(cache);
    map_position(out[0], forward, positions[0], cache);
    map_position(out[1], forward, positions[1], cache);
  }
  // Maps the range's end, then its start; each end of the result is the
  // start or end point of its position's mapping as chosen.
  virtual Range2& map_range(Range2& out, bool forward, const Range1& range, bool start_from_end,
                            bool end_from_end, MappingCache* cache) const {
    MappingCacheHold hold(cache);
    Range2 e, s;
    map_position(e, forward, range.end, cache);
    map_position(s, forward, range.start, cache);
    out.start = start_from_end ? s.end : s.start;
    out.end = end_from_end ? e.end : e.start;
    return out;
  }
  virtual Range2& map_range_to_ends(Range2& out, bool forward, const Range1& range, MappingCache* cache) const {
    return map_range(out, forward, range, true, true, cache);
  }
  // The associations that cover the source range, as a new list clipped to
  // the zone that covers it (written to `zone`, in side order).
  virtual void subset(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& zone,
                      MappingCache* cache) const = 0;
  virtual void subset_zone(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& result,
                           bool take_extent_start, bool take_zone_end, MappingCache* cache) const {
    Range2 zone, extent;
    subset_extent(out, forward, range, zone, extent, cache);
    for (int s = 0; s < 2; ++s) {
      result.start[s] = take_extent_start ? extent.start[s] : zone.start[s];
      result.end[s] = take_zone_end ? zone.end[s] : extent.end[s];
    }
  }
  // The subset and its extent: from the start of its first association to
  // the end of its last one; for an empty subset, from the zone's end to the
  // zone's start.
  virtual void subset_extent(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& zone,
                             Range2& extent, MappingCache* cache) const;
  virtual Range2& bounds(Range2& out) const = 0;

 protected:
  ~PositionalMapping() = default;
};

// Where a position fell when it was mapped: the result and the point
// indices of its two ends.
template <class T>
struct SMappedPosition {
  SRange2<T> range;
  uint32_t points[2] = {0, 0};
};

template <class T>
class IAssociationListConstT : public IObjArrayConst<SRange2<T>>, public PositionalMapping<T> {
 public:
  using Range1 = SRange1<T>;
  using Range2 = SRange2<T>;

  virtual void add_reference() = 0;
  // True when this call destroyed the list.
  virtual bool release() = 0;
  virtual uint32_t reference_count() const = 0;
  virtual ~IAssociationListConstT() = default;

  Range2& map_position(Range2& out, bool forward, T position, MappingCache* cache) const override {
    MappingCacheHold hold(cache);
    out = locate(forward ? 0 : 1, position).range;
    return out;
  }
  void subset(AssociationListPtr<T>& out, bool forward, const Range1& range, Range2& zone,
              MappingCache* cache) const override;

  SRange2<T>& at(SRange2<T>& out, uint32_t index) const {
    out = this->item(index);
    return out;
  }
  // Position of point p on side s (2k start, 2k + 1 end of association k).
  T point(uint32_t p, int s) const {
    const Range2 a = this->item(p / 2);
    return (p & 1) ? a.end[s] : a.start[s];
  }
  // Maps position x of side `source`: raises QEL_ERR_INCONSISTENT "search points outside of
  // the association's list range" when x lies outside every association.
  SMappedPosition<T> locate(int source, T x) const;
  // Maps [range.start, range.end) of `side`: the zone in side order and the
  // point indices of its ends.
  Range2 map_range_ordered(const Range1& range, int side, uint32_t indices[2], bool start_from_end,
                           bool end_from_end) const;
};

// Atomic reference count over an association-list interface.
template <class Base>
class AtomicCountedList : public Base, public RefCounted<AtomicCountedList<Base>> {
  using Counted = RefCounted<AtomicCountedList<Base>>;

 public:
  void add_reference() override { Counted::ref_add(); }
  bool release() override { return Counted::ref_release(); }
  uint32_t reference_count() const override { return static_cast<uint32_t>(Counted::ref_load()); }
};

// Associations [first, last) of a parent list, held by a counted reference.
template <class T>
class AssociationListSubset : public AtomicCountedList<IAssociationListConstT<T>> {
 public:
  AssociationListSubset() = default;
  AssociationListSubset(const IAssociationListConstT<T>* parent, uint32_t first, uint32_t last,
                        const SRange2<T>& zone) {
    set(parent, first, last, zone);
  }
  // The parent gains its reference before the previous one is released.
  void set(const IAssociationListConstT<T>* parent, uint32_t first, uint32_t last, const SRange2<T>& zone) {
    parent_ = const_cast<IAssociationListConstT<T>*>(parent);
    first_ = first;
    last_ = last < first ? first : last;
    zone_ = zone;
  }
  SRange2<T> item(uint32_t index) const override { return parent_->item(first_ + index); }
  uint32_t count() const override { return parent_ ? last_ - first_ : 0; }
  SRange2<T>& bounds(SRange2<T>& out) const override {
    out = zone_;
    return out;
  }

 private:
  AssociationListPtr<T> parent_;
  uint32_t first_ = 0;
  uint32_t last_ = 0;
  SRange2<T> zone_;
};

// The associations of a parent list that a zone Z covers, the first and the
// last clipped to Z.
template <class T>
class AssociationListRangedSubset : public AtomicCountedList<IAssociationListConstT<T>> {
 public:
  // Z and the point indices [p0, p1] of its ends in the parent.
  AssociationListRangedSubset(const IAssociationListConstT<T>& parent, const SRange2<T>& zone, uint32_t p0,
                              uint32_t p1);
  SRange2<T> item(uint32_t index) const override {
    if (index == 0) return first_;
    if (index + 1 == count_) return last_;
    return inner_.item(index - 1);
  }
  uint32_t count() const override { return count_; }
  SRange2<T>& bounds(SRange2<T>& out) const override {
    out = zone_;
    return out;
  }

 private:
  SRange2<T> zone_;
  SRange2<T> first_;
  SRange2<T> last_;
  uint32_t count_ = 0;
  AssociationListSubset<T> inner_;
};

// --- common implementations ------------------------------------------------

template <class T>
SMappedPosition<T> IAssociationListConstT<T>::locate(int g, T x) const {
  const int o = 1 - g;
  const uint32_t np = 2 * this->count();
  // First point at or after x on the source side.
  uint32_t lo = 0, hi = np;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (point(mid, g) < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  const uint32_t i = lo;
  SMappedPosition<T> m;
  if (i < np && point(i, g) == x) {
    uint32_t r1 = i;
    while (r1 + 1 < np && point(r1 + 1, g) == x) ++r1;
    m.range.start = {{x, point(i, o)}};
    m.range.end = {{x, point(r1, o)}};
    m.points[0] = i;
    m.points[1] = r1;
    return m;
  }
  if (i == 0 || i == np)
    throw QelError(QEL_ERR_INCONSISTENT, u"search points outside of the association's list range");
  if (i & 1) {
    // Strictly inside association k.
    const Range2 a = this->item(i / 2);
    const T y = a.start[o] + (x - a.start[g]);
    m.range.start = {{x, y}};
    m.range.end = {{x, y}};
    m.points[0] = i - 1;
    m.points[1] = i;
  } else {
    // In the change zone between associations k - 1 and k.
    m.range.start = {{point(i - 1, g), point(i - 1, o)}};
    m.range.end = {{point(i, g), point(i, o)}};
    m.points[0] = i - 1;
    m.points[1] = i;
  }
  return m;
}

template <class T>
SRange2<T> IAssociationListConstT<T>::map_range_ordered(const Range1& range, int side, uint32_t indices[2],
                                                        bool start_from_end, bool end_from_end) const {
  Range2 zone;
  const SMappedPosition<T> a = locate(side, range.start);
  if (range.start < range.end) {
    const SMappedPosition<T> b = locate(side, range.end);
    zone.start = start_from_end ? a.range.end : a.range.start;
    zone.end = end_from_end ? b.range.end : b.range.start;
    indices[0] = a.points[0];
    indices[1] = b.points[1];
  } else {
    zone.start = start_from_end ? a.range.end : a.range.start;
    zone.end = end_from_end ? a.range.end : a.range.start;
    indices[0] = a.points[0];
    indices[1] = a.points[1];
  }
  return side == 1 ? zone.swapped() : zone;
}

template <class T>
void IAssociationListConstT<T>::subset(AssociationListPtr<T>& out, bool forward, const Range1& range,
                                       Range2& zone, MappingCache* cache) const {
  MappingCacheHold hold(cache);
  uint32_t p[2];
  zone = map_range_ordered(range, forward ? 0 : 1, p, false, true);
  out = new AssociationListRangedSubset<T>(*this, zone, p[0], p[1]);
}

template <class T>
void PositionalMapping<T>::subset_extent(AssociationListPtr<T>& out, bool forward, const Range1& range,
                                         Range2& zone, Range2& extent, MappingCache* cache) const {
  subset(out, forward, range, zone, cache);
  const uint32_t n = out ? out->count() : 0;
  if (n == 0) {
    extent.start = zone.end;
    extent.end = zone.start;
  } else {
    extent.start = out->item(0).start;
    extent.end = out->item(n - 1).end;
  }
}

template <class T>
AssociationListRangedSubset<T>::AssociationListRangedSubset(const IAssociationListConstT<T>& parent,
                                                            const SRange2<T>& zone, uint32_t p0, uint32_t p1)
    : zone_(zone) {
  count_ = (p1 + (p1 % 2) - (p0 % 2) - p0) / 2;
  if (count_ == 0) return;
  const SRange2<T> head = parent.item((p0 + 1) / 2);
  const SRange2<T> tail = parent.item((p1 - 1) / 2);
  first_ = head;
  last_ = tail;
  if (!(p0 & 1)) first_.start = zone.start;  // Z starts inside the association
  if (p1 & 1) last_.end = zone.end;          // Z ends inside the association
  if (count_ == 1) {
    first_.end = last_.end;
    last_ = first_;
    return;
  }
  first_.end = head.end;
  last_.start = tail.start;
  if (count_ >= 3) inner_.set(&parent, (p0 + 3) / 2, (p1 - 1) / 2, zone);
}

}  // namespace Qel
