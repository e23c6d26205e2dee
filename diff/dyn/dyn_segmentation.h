// Coordinate segmentations: positions held on one file, kept in order and
// moved together by every edit of the file.
//
// A SegmentedCoordinate is embedded in its owner; the segmentation only
// points to it. Its offset is relative to the base of the segment its
// reference names (absolute when none); bit 0 of the reference is the
// registered mark. A segment keeps its coordinates' pointers in a gap buffer
// whose mover writes each new physical index into the coordinate's slot, so
// taking a registered coordinate out or making an iterator for it needs no
// search. Segments are made only in an empty segmentation (based at the
// origin) and deleted with their last coordinate, so there is at most one;
// the operations are written over the ordered list all the same.
//
// A kind of coordinate is a pair (value type V, traits type Traits). Traits
// gives:
//   Comparator                          copyable ordering object (held in two
//                                       copies by the segmentation, one per segment)
//   offset(V&) / offset(const V&)       the 64-bit offset inside the value
//   base_value(position)                a value with that offset and nothing else
//   kStoresSlot, slot(v), set_slot(v,s) whether the value records its physical slot
//   compare(cmp, start_a, a, start_b, b) three-way order of two coordinates,
//                                       each a segment start plus the value
// Qel::BaseCoordTraits is the kind of plain signed positions.
//
// One thread uses a segmentation; it takes no lock. Stepping an iterator past
// either end throws QEL_ERR_INCONSISTENT "segmentation::iterator++" or
// "segmentation::iterator--"; a failed growth throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_storage.h"

namespace Qel {

template <class V, class Traits>
class SegmentedCoordinate;
template <class V, class Traits>
class CoordinateSegment;
template <class V, class Traits>
class CoordinateSegmentation;

// Positions add with wrap-around (offsets of segment-relative coordinates
// may be negative).
inline int64_t coordinate_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t coordinate_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

// Plain signed 64-bit positions, ordered by a three-way function that the
// segmentation holds (by default the signed comparison).
struct BaseCoordTraits {
  using Function = int (*)(int64_t, int64_t);
  static int signed_compare(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
  struct Comparator {
    Function function = &signed_compare;
  };
  static int64_t& offset(int64_t& v) { return v; }
  static int64_t offset(const int64_t& v) { return v; }
  static int64_t base_value(int64_t position) { return position; }
  static constexpr bool kStoresSlot = false;
  static int32_t slot(const int64_t&) { return -1; }
  static void set_slot(int64_t&, int32_t) {}
  static int compare(Comparator& c, int64_t start_a, const int64_t& a, int64_t start_b, const int64_t& b) {
    return c.function(coordinate_add(start_a, a), coordinate_add(start_b, b));
  }
};

// The segment reference: one word, the segment's address with bit 0 as the
// registered mark.
template <class V, class Traits>
class TCoordinateSegmentPtr {
 public:
  using Segment = CoordinateSegment<V, Traits>;

  TCoordinateSegmentPtr() = default;
  TCoordinateSegmentPtr(Segment* segment, bool registered)
      : word_(reinterpret_cast<uintptr_t>(segment) | (registered ? 1u : 0u)) {}

  Segment* segment() const { return reinterpret_cast<Segment*>(word_ & ~uintptr_t(1)); }
  bool registered() const { return (word_ & 1u) != 0; }
  uintptr_t word() const { return word_; }
  void set_segment(Segment* segment) { word_ = reinterpret_cast<uintptr_t>(segment) | (word_ & 1u); }
  void set_registered(bool registered) { word_ = (word_ & ~uintptr_t(1)) | (registered ? 1u : 0u); }
  void clear() { word_ = 0; }

 private:
  uintptr_t word_ = 0;
};

// One coordinate. Copies are never registered and hold the absolute position
// of their source with no segment: a copy that named the source's segment
// would be left pointing at a deleted segment once the segment's last
// coordinate leaves. For the same reason a coordinate that leaves its
// segmentation always becomes absolute.
template <class V, class Traits>
class SegmentedCoordinate {
 public:
  using Segment = CoordinateSegment<V, Traits>;
  using Segmentation = CoordinateSegmentation<V, Traits>;

  SegmentedCoordinate() = default;
  explicit SegmentedCoordinate(int64_t position) : value(Traits::base_value(position)) {}
  // The value's other fields (a tag word) are not copied.
  SegmentedCoordinate(const SegmentedCoordinate& other) : value(Traits::base_value(other.absolute_position())) {}
  // Takes the other's absolute position and keeps this coordinate's own
  // fields (its tag word); a registered coordinate leaves its segmentation
  // first.
  SegmentedCoordinate& operator=(const SegmentedCoordinate& other) {
    if (this == &other) return *this;
    const int64_t position = other.absolute_position();
    if (is_registered()) leave();
    reference.clear();
    Traits::offset(value) = position;
    Traits::set_slot(value, -1);
    return *this;
  }
  ~SegmentedCoordinate() {
    if (is_registered()) leave();
  }

  bool is_registered() const { return reference.registered(); }
  Segment* segment() const { return reference.segment(); }
  int64_t absolute_position() const {
    const Segment* s = reference.segment();
    return s ? coordinate_add(s->base_position(), Traits::offset(value)) : Traits::offset(value);
  }
  // Places an unregistered coordinate at an absolute position.
  void set_absolute_position(int64_t position) {
    if (is_registered()) leave();
    reference.clear();
    Traits::offset(value) = position;
  }

  V value{};
  TCoordinateSegmentPtr<V, Traits> reference;

 private:
  void leave() { reference.segment()->parent()->unregister_coordinate(*this); }
};

// A run of coordinates that share a base.
template <class V, class Traits>
class CoordinateSegment {
 public:
  using Coordinate = SegmentedCoordinate<V, Traits>;
  using Segmentation = CoordinateSegmentation<V, Traits>;
  using Comparator = typename Traits::Comparator;

  // Writes each coordinate's new physical index into its slot.
  struct CoordinatePtrMover {
    template <class Array>
    static void move(Array& array, uint32_t destination, uint32_t source) {
      Coordinate* c = *array.address(source);
      *array.address(destination) = c;
      Traits::set_slot(c->value, int32_t(destination));
    }
  };
  using Storage = GapStorage<Coordinate*, CoordinatePtrMover>;

  CoordinateSegment(Segmentation* parent, int64_t base_position, uint32_t index, const Comparator& order)
      : base(Traits::base_value(base_position)), comparator(order), parent_(parent), index_(index) {}
  CoordinateSegment(const CoordinateSegment&) = delete;
  CoordinateSegment& operator=(const CoordinateSegment&) = delete;

  int64_t base_position() const { return Traits::offset(base); }
  Segmentation* parent() const { return parent_; }
  uint32_t index() const { return index_; }
  void set_index(uint32_t index) { index_ = index; }
  uint32_t count() const { return coordinates.count(); }
  Coordinate* at(uint32_t logical) const { return *coordinates.item(logical); }
  // Logical index of a physical slot; -1 for a slot inside the gap.
  int64_t logical_index(int32_t slot) const {
    const uint32_t p = uint32_t(slot);
    if (p < coordinates.gap_start()) return p;
    if (p < coordinates.gap_start() + coordinates.gap_length()) return -1;
    return int64_t(p) - coordinates.gap_length();
  }

  // Calls f on every coordinate from the logical index on, in order,
  // reading the gap buffer's two physical runs directly.
  template <class F>
  void for_each_from(uint32_t logical, F f) const {
    const uint32_t gap_start = coordinates.gap_start(), gap_end = gap_start + coordinates.gap_length();
    const auto& storage = coordinates.storage();
    for (uint32_t p = logical; p < gap_start; ++p) f(**storage.get(p));
    const uint32_t physical_end = storage.count();
    for (uint32_t p = logical < gap_start ? gap_end : logical + (gap_end - gap_start); p < physical_end; ++p)
      f(**storage.get(p));
  }

  V base;
  Storage coordinates;
  Comparator comparator;

 private:
  Segmentation* parent_;
  uint32_t index_;
};

template <class V, class Traits>
class CoordinateSegmentation {
 public:
  using Coordinate = SegmentedCoordinate<V, Traits>;
  using Segment = CoordinateSegment<V, Traits>;
  using Comparator = typename Traits::Comparator;

  // A segment and a logical slot in it; the null iterator has no segment.
  class iterator {
   public:
    iterator() = default;
    iterator(Segment* segment, uint32_t slot) : segment_(segment), slot_(slot) {}
    Segment* segment() const { return segment_; }
    uint32_t slot() const { return slot_; }
    // The coordinate at the slot; null at a segment's end or on the null
    // iterator.
    Coordinate* operator*() const {
      return segment_ && slot_ < segment_->count() ? segment_->at(slot_) : nullptr;
    }
    iterator& operator++() {
      ++slot_;
      while (!segment_ || slot_ > segment_->count()) {
        Segment* next = segment_ ? segment_->parent()->segment_at(segment_->index() + 1) : nullptr;
        if (!next) throw QelError(QEL_ERR_INCONSISTENT, u"segmentation::iterator++");
        segment_ = next;
        slot_ = 0;
      }
      return *this;
    }
    iterator& operator--() {
      while (slot_ == 0) {
        if (!segment_ || segment_->index() == 0) throw QelError(QEL_ERR_INCONSISTENT, u"segmentation::iterator--");
        segment_ = segment_->parent()->segment_at(segment_->index() - 1);
        slot_ = segment_->count();
      }
      --slot_;
      return *this;
    }
    iterator& advance(int64_t n) {
      for (; n > 0; --n) ++*this;
      for (; n < 0; ++n) --*this;
      return *this;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    Segment* segment_ = nullptr;
    uint32_t slot_ = 0;
  };

  explicit CoordinateSegmentation(int64_t origin = 0, const Comparator& comparator = Comparator())
      : origin_(Traits::base_value(origin)), segment_comparator_(comparator), search_comparator_(comparator) {}
  CoordinateSegmentation(const CoordinateSegmentation&) = delete;
  CoordinateSegmentation& operator=(const CoordinateSegmentation&) = delete;
  // Every stored coordinate becomes absolute and unregistered; the
  // coordinates belong to their owners and stay.
  ~CoordinateSegmentation() {
    for (uint32_t i = 0; i < segments_.count(); ++i) {
      Segment* s = *segments_.item(i);
      for (uint32_t k = 0; k < s->count(); ++k) make_absolute(*s->at(k));
      delete s;
    }
  }

  // The array of segments.
  uint32_t count() const { return segments_.count(); }
  bool is_empty() const { return segments_.count() == 0; }
  Segment* segment_at(uint32_t index) const { return index < segments_.count() ? *segments_.item(index) : nullptr; }
  int64_t origin() const { return Traits::offset(origin_); }
  const Comparator& comparator() const { return segment_comparator_; }
  Comparator& search_comparator() { return search_comparator_; }

  // Both copies; a segment that exists keeps its own.
  void set_comparator(const Comparator& comparator) {
    segment_comparator_ = comparator;
    search_comparator_ = comparator;
  }

  // Stores the coordinate (at the hint's slot when one is given, the caller
  // having worked out the place; else before any equal coordinate found)
  // and returns its slot. A hint in another segment or beyond its segment's
  // end is not used.
  uint32_t register_coordinate(Coordinate& c, const iterator* hint = nullptr) {
    const int64_t p = c.absolute_position();
    Segment* s = nullptr;
    bool created = false;
    if (segments_.count() == 0) {
      s = new Segment(this, origin(), 0, segment_comparator_);
      if (!segments_.insert(0, &s, 1)) {
        delete s;
        throw std::bad_alloc();
      }
      created = true;
    } else {
      s = lookup_segment(Traits::base_value(p));
      if (!s) s = *segments_.item(0);
    }
    if (c.reference.segment() != s) {
      Traits::offset(c.value) = coordinate_sub(p, s->base_position());
      c.reference.set_segment(s);
    }
    uint32_t slot;
    if (hint && hint->segment() == s && hint->slot() <= s->count()) {
      slot = hint->slot();
    } else {
      V key = c.value;
      Traits::offset(key) = p;
      slot = slot_search(*s, key).first;
    }
    Coordinate* pointer = &c;
    if (!s->coordinates.insert(slot, &pointer, 1)) {
      if (created) remove_segment(s);
      c.reference.clear();
      Traits::offset(c.value) = p;
      throw std::bad_alloc();
    }
    Traits::set_slot(c.value, int32_t(slot));
    c.reference.set_registered(true);
    return slot;
  }

  // Takes the coordinate out; it keeps its absolute position.
  void unregister_coordinate(Coordinate& c) {
    if (!c.is_registered()) return;
    Segment* s = c.reference.segment();
    const int64_t logical = logical_of(*s, c);
    if (logical >= 0) s->coordinates.remove(uint32_t(logical), 1);
    make_absolute(c);
    if (s->count() == 0) remove_segment(s);
  }

  // The iterator at a registered coordinate; find's for another.
  iterator iterator_of(const Coordinate& c) {
    if (c.is_registered()) {
      Segment* s = c.reference.segment();
      const int64_t logical = logical_of(*s, c);
      if (logical >= 0) return iterator(s, uint32_t(logical));
    }
    return find(c).first;
  }

  // The slot search for the key (it may stop at any of several equal
  // coordinates; otherwise it gives the first greater one).
  std::pair<iterator, bool> find(const Coordinate& key) {
    const int64_t p = key.absolute_position();
    V k = key.value;
    Traits::offset(k) = p;
    return find_value(k);
  }
  std::pair<iterator, bool> find(int64_t position) { return find_value(Traits::base_value(position)); }

  iterator begin() const { return segments_.count() ? iterator(*segments_.item(0), 0) : iterator(); }
  iterator end() const {
    if (segments_.count() == 0) return iterator();
    Segment* last = *segments_.item(segments_.count() - 1);
    return iterator(last, last->count());
  }

  // Moves every coordinate at or after the iterator by the amount (from the
  // null iterator, every segment).
  void shift_from(const iterator& from, int64_t amount) {
    if (amount == 0 || from == end()) return;
    const uint32_t first_later = from.segment() ? from.segment()->index() + 1 : 0;
    for (uint32_t i = first_later; i < segments_.count(); ++i) {
      Segment* s = *segments_.item(i);
      Traits::offset(s->base) = coordinate_add(s->base_position(), amount);
    }
    if (Segment* s = from.segment())
      s->for_each_from(from.slot(), [amount](Coordinate& c) {
        Traits::offset(c.value) = coordinate_add(Traits::offset(c.value), amount);
      });
  }

  // A negative amount removes the units that end at the key (the
  // coordinates inside collapse onto the removal's start, keeping their
  // order); a positive one opens units at it.
  void splice(const Coordinate& key, int64_t amount) { splice_at(key.absolute_position(), amount); }
  void splice(int64_t position, int64_t amount) { splice_at(position, amount); }

  // One edit: removes `removed` units at the position and inserts
  // `inserted` there.
  void replace(int64_t position, int64_t removed, int64_t inserted) {
    const int64_t removal_end = coordinate_add(position, removed);
    shift_from(find(removal_end).first, inserted);
    splice_at(removal_end, -removed);
  }
  void replace(const Coordinate& position, int64_t removed, int64_t inserted) {
    replace(position.absolute_position(), removed, inserted);
  }
  // The same edit with its insertion point given: the coordinates from
  // `from` on move with the inserted units, those before it stay (a search
  // by position alone may stop past nested coordinates at one position).
  void replace_from(const iterator& from, int64_t position, int64_t removed, int64_t inserted) {
    shift_from(from, inserted);
    splice_at(coordinate_add(position, removed), -removed);
  }

 private:
  static void make_absolute(Coordinate& c) {
    Traits::offset(c.value) = c.absolute_position();
    Traits::set_slot(c.value, -1);
    c.reference.clear();
  }

  // Slot search over n elements: stops at the first probe that compares
  // equal; otherwise the first element greater than the key.
  template <class Compare>
  static std::pair<uint32_t, bool> slot_search_over(uint32_t n, Compare compare_element) {
    if (n == 0) return {0, false};
    uint32_t lo = 0, hi = n - 1;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = compare_element(mid);
      if (c < 0) {
        lo = mid + 1;
      } else if (c == 0) {
        return {mid, true};
      } else {
        if (mid == 0) return {0, false};
        hi = mid - 1;
      }
    }
    const int c = compare_element(lo);
    return {c < 0 ? lo + 1 : lo, c == 0};
  }

  std::pair<uint32_t, bool> slot_search(Segment& s, const V& key) {
    return slot_search_over(s.count(), [&](uint32_t i) {
      return Traits::compare(s.comparator, s.base_position(), s.at(i)->value, 0, key);
    });
  }

  // The segment whose base equals the key, else the one before the first
  // greater base; null before the first base.
  Segment* lookup_segment(const V& key) {
    const auto [slot, found] = slot_search_over(segments_.count(), [&](uint32_t i) {
      Segment* s = *segments_.item(i);
      return Traits::compare(search_comparator_, 0, s->base, 0, key);
    });
    if (found) return *segments_.item(slot);
    return slot == 0 ? nullptr : *segments_.item(slot - 1);
  }

  std::pair<iterator, bool> find_value(const V& key) {
    Segment* s = lookup_segment(key);
    if (!s) return {iterator(), false};
    const auto [slot, found] = slot_search(*s, key);
    return {iterator(s, slot), found};
  }

  // The logical index of a registered coordinate in its segment, -1 when it
  // is not there.
  int64_t logical_of(Segment& s, const Coordinate& c) {
    if constexpr (Traits::kStoresSlot) {
      const int32_t slot = Traits::slot(c.value);
      if (slot >= 0) {
        const int64_t logical = s.logical_index(slot);
        if (logical >= 0 && logical < s.count() && s.at(uint32_t(logical)) == &c) return logical;
      }
    } else {
      // Plain positions record no slot: search, then look among the equal
      // neighbours for this coordinate.
      const V key = Traits::base_value(c.absolute_position());
      const uint32_t n = s.count();
      const uint32_t found = slot_search(s, key).first;
      auto equal = [&](uint32_t i) { return Traits::compare(s.comparator, s.base_position(), s.at(i)->value, 0, key) == 0; };
      for (int64_t i = int64_t(found < n ? found : n) - 1; i >= 0; --i) {
        if (s.at(uint32_t(i)) == &c) return i;
        if (!equal(uint32_t(i))) break;
      }
      for (uint32_t i = found; i < n; ++i) {
        if (s.at(i) == &c) return i;
        if (!equal(i)) break;
      }
    }
    for (uint32_t i = 0; i < s.count(); ++i)
      if (s.at(i) == &c) return i;
    return -1;
  }

  void remove_segment(Segment* s) {
    const uint32_t index = s->index();
    segments_.remove(index, 1);
    for (uint32_t i = index; i < segments_.count(); ++i) (*segments_.item(i))->set_index(i);
    delete s;
  }

  void splice_at(int64_t key, int64_t amount) {
    if (amount < 0) {
      const int64_t start = coordinate_add(key, amount);
      const V start_key = Traits::base_value(start);
      if (Segment* s = lookup_segment(start_key)) {
        const int64_t offset_start = coordinate_sub(start, s->base_position());
        const int64_t offset_end = coordinate_sub(key, s->base_position());
        uint32_t slot = slot_search(*s, start_key).first;
        while (slot > 0 &&
               Traits::compare(s->comparator, s->base_position(), s->at(slot - 1)->value, 0, start_key) == 0)
          --slot;
        for (; slot < s->count(); ++slot) {
          V& v = s->at(slot)->value;
          if (Traits::offset(v) > offset_end) break;
          Traits::offset(v) = offset_start;
        }
      }
    }
    shift_from(find(key).first, amount);
  }

  GapStorage<Segment*> segments_;
  V origin_;
  Comparator segment_comparator_;
  Comparator search_comparator_;
};

}  // namespace Qel
