// Sorted position stores that follow edits without rewriting every value.
//
// Store<T> keeps one sorted array of values (positions or point indexes);
// StoreDyn keeps points of S sides (files), one position per side. Each
// array (each side of a StoreDyn) carries a lazy shift: the real value at
// index i is its stored value + base + (pending when i >= boundary), modulo
// the width of the value. An edit moves every later value by changing
// `pending`; only the values that the boundary walks over are rewritten.
// AssociationListConstOverPositionArray sees a Store<uint64_t> of sorted
// ends (the line wrapper's line ends) as a mapping onto their ordinals.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_mapping.h"
#include "diff/seq/seq_point_dyn.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_storage.h"

namespace Qel::PositionArray {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// The lazy shift of one array of values.
template <class T>
struct SShift {
  T pending{};            // owed by the values from `boundary` on
  uint32_t boundary = 0;  // first index to which `pending` applies
  T base{};               // owed by every value
};

namespace detail {

// The operations of a lazy shift over an array of stored values reached by
// `stored(i)` (a reference), n values, compared in the order of T. Shift is
// any record with `pending`, `boundary` and `base`.
template <class T, class Shift, class Stored>
class LazyShift {
  using U = std::make_unsigned_t<T>;

 public:
  LazyShift(Shift& shift, Stored stored, uint32_t n) : shift_(shift), stored_(stored), n_(n) {}

  static T add(T a, T b) { return T(U(a) + U(b)); }
  static T sub(T a, T b) { return T(U(a) - U(b)); }

  // What index i owes on top of its stored value.
  T owed(uint32_t i) const { return i >= shift_.boundary ? add(T(shift_.base), T(shift_.pending)) : T(shift_.base); }
  T real(uint32_t i) const { return add(stored_(i), owed(i)); }

  // Moves the boundary to `to` (capped by the count), rewriting the values
  // it passes over so that no real value changes.
  void move_boundary(uint32_t to) {
    if (to > n_) to = n_;
    const T d = T(shift_.pending);
    if (d == T(0)) {
      shift_.boundary = to;
      return;
    }
    while (shift_.boundary < to) {
      T& v = stored_(shift_.boundary);
      v = add(v, d);
      ++shift_.boundary;
    }
    while (shift_.boundary > to) {
      T& v = stored_(shift_.boundary - 1);
      v = sub(v, d);
      --shift_.boundary;
    }
  }
  void add_pending(T d) { shift_.pending = decltype(shift_.pending)(add(T(shift_.pending), d)); }

  // The last index whose real value is not above `key`; kNone when every
  // value is above it. The hint (kNone: none) is the expected answer: the
  // value after it is tried first, then a binary search from the hint.
  uint32_t find_last_not_above(T key, uint32_t hint) const {
    uint32_t lo = 0, hi = n_;
    if (hint != kNone && hint < n_) {
      if (hint + 1 < n_) {
        const T next = real(hint + 1);
        if (next == key) return last_equal(hint + 1, key);
        if (key < next) {
          if (!(key < real(hint))) return hint;
          hi = hint;  // the hint was too far on: search below it
        } else {
          lo = hint;
        }
      } else if (!(key < real(hint))) {
        lo = hint;
      } else {
        hi = hint;
      }
    }
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const T v = real(mid);
      if (v == key) return last_equal(mid, key);
      if (v < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo - 1;  // kNone when lo is 0
  }

  // Follows an edit: the values inside (start, start + removed) end at
  // start, those at or after its end drop by `removed`, and then, when
  // s < count, every value from index s on grows by n. Each value is read
  // after the drops of the values before it. Answers the index of the last
  // value not above start.
  uint32_t splice(T start, T removed, T n, uint32_t s, uint32_t hint) {
    const uint32_t i = find_last_not_above(start, hint);
    T d = removed;
    for (uint32_t j = i + 1; d != T(0) && j < n_; ++j) {
      const T e = sub(real(j), start);
      const T f = e < d ? e : d;
      if (f != T(0)) {
        move_boundary(j);
        add_pending(sub(T(0), f));
      }
      d = sub(d, f);
    }
    if (s < n_) {
      move_boundary(s);
      add_pending(n);
    }
    return i;
  }

 private:
  uint32_t last_equal(uint32_t i, T key) const {
    while (i + 1 < n_ && real(i + 1) == key) ++i;
    return i;
  }

  Shift& shift_;
  Stored stored_;
  uint32_t n_;
};

// Boundary bookkeeping when values are taken out or put in.
inline void boundary_after_remove(uint32_t& boundary, uint32_t first, uint32_t n) {
  if (boundary >= first) boundary = boundary < first + n ? first : boundary - n;
}
inline void boundary_after_insert(uint32_t& boundary, uint32_t at, uint32_t n) {
  if (boundary >= at) boundary += n;
}

}  // namespace detail

// A sorted array of values of type T (int32_t ordered signed, uint32_t and
// uint64_t unsigned) with a lazy shift. Its face is a read-only array of the
// real values.
template <class T>
class Store final : public IObjArrayConst<T, uint32_t> {
  static_assert(std::is_integral_v<T>, "a store holds integers");

 public:
  using Values = SortedGapStorage<T>;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The real value at an index.
  T item(uint32_t index) const override { return ops().real(index); }
  T at(uint32_t index) const { return item(index); }
  uint32_t count() const override { return values_.count(); }
  bool is_empty() const override { return values_.count() == 0; }

  const SShift<T>& shift() const { return shift_; }
  // The stored (unshifted) value at an index.
  T stored_value(uint32_t index) const { return *values_.item(index); }

  // The index of the last value that is not above `key` (among equal
  // values, the last one); kNone when every value is above it. `hint`
  // (kNone: none) is tried first.
  uint32_t find_last_not_above(T key, uint32_t hint = kNone) const { return ops().find_last_not_above(key, hint); }

  // Follows an edit of the positions: the values inside (start, end) end at
  // start, those at or after end drop by end - start; then, when
  // `insertion` < count, the values from index `insertion` on grow by
  // `inserted`. `out_index`, when given, receives the index of the last
  // value not above start.
  void splice_values(T start, T end, T inserted, uint32_t insertion, uint32_t hint = kNone,
                     uint32_t* out_index = nullptr) {
    const uint32_t i = ops().splice(start, start < end ? ops().sub(end, start) : T(0), inserted, insertion, hint);
    if (out_index) *out_index = i;
  }

  // Walks the boundary to `to` (capped by the count); no real value changes.
  void move_boundary(uint32_t to) { ops().move_boundary(to); }

  // Inserts one real value at an index (the caller keeps the order); throws
  // std::bad_alloc.
  void insert_at(uint32_t index, T value) {
    if (index > count()) index = count();
    if (!values_.insert_space(index, 1)) throw std::bad_alloc();
    detail::boundary_after_insert(shift_.boundary, index, 1);
    *values_.item(index) = ops().sub(value, ops().owed(index));
  }
  // Inserts n real values at an index at once (the caller keeps the
  // order); throws std::bad_alloc.
  void insert_run_at(uint32_t index, const T* values, uint32_t n) {
    if (n == 0) return;
    if (index > count()) index = count();
    if (!values_.insert_space(index, n)) throw std::bad_alloc();
    detail::boundary_after_insert(shift_.boundary, index, n);
    for (uint32_t k = 0; k < n; ++k) *values_.item(index + k) = ops().sub(values[k], ops().owed(index + k));
  }
  // Inserts one real value after the values not above it; its index.
  uint32_t insert(T value) {
    const uint32_t index = find_last_not_above(value) + 1;
    insert_at(index, value);
    return index;
  }
  // Removes n values from an index.
  void remove(uint32_t index, uint32_t n = 1) {
    if (index >= count()) return;
    if (n > count() - index) n = count() - index;
    values_.remove(index, n);
    detail::boundary_after_remove(shift_.boundary, index, n);
  }
  // No values and no shift.
  void clear() {
    values_.clear();
    shift_ = SShift<T>();
  }

 private:
  struct StoredAt {
    Values* values;
    T& operator()(uint32_t i) const { return *values->item(i); }
  };
  detail::LazyShift<T, SShift<T>, StoredAt> ops() const {
    Store* self = const_cast<Store*>(this);
    return {self->shift_, StoredAt{&self->values_}, values_.count()};
  }

  SShift<T> shift_;
  Values values_;
};

extern template class Store<int32_t>;
extern template class Store<uint32_t>;
extern template class Store<uint64_t>;

// Points over S sides, one unsigned 64-bit position per side and point: the
// stored position of point i on side s is value i * S + s. On every side the
// real positions never decrease with the point index.
class StoreDyn final : public IObjArrayConst<SPointDyn> {
 public:
  // The stored positions (final: owned and deleted as this type).
  class Values final : public SortedGapStorage<uint64_t> {};
  using SSideShift = Qel::Differentiation::Seq::SSideShift;

  // One side: its lazy shift, and a read-only array of its real positions
  // over the point indexes.
  class Side final : public IObjArrayConst<uint64_t> {
   public:
    uint64_t item(uint32_t point) const override {
      const uint64_t owed = uint64_t(shift_.base) + (point >= shift_.boundary ? uint64_t(shift_.pending) : 0);
      return *static_cast<const Values*>(values_)->item(point * sides_ + side_) + owed;
    }
    uint32_t count() const override { return static_cast<const Values*>(values_)->count() / sides_; }
    const SSideShift& shift() const { return shift_; }
    uint32_t side_index() const { return side_; }
    uint32_t side_count() const { return sides_; }

   private:
    friend class StoreDyn;
    SSideShift shift_;
    Values* values_ = nullptr;
    uint32_t side_ = 0;
    uint32_t sides_ = 1;
  };

  // A store of `sides` sides (at least one), without points, whose values
  // lie in blocks of 2^block_shift (large blocks for large stores: fewer
  // allocations, and a gap moves in fewer runs).
  explicit StoreDyn(uint32_t sides, uint8_t block_shift = Qel::detail::CombCore::kDefaultShift);
  virtual ~StoreDyn();
  StoreDyn(const StoreDyn&) = delete;
  StoreDyn& operator=(const StoreDyn&) = delete;

  // Point i: a new SPointDyn of the real positions on every side.
  SPointDyn item(uint32_t point) const override;
  SPointDyn at(uint32_t point) const { return item(point); }
  uint32_t count() const override { return values_->count() / sides_; }
  uint32_t side_count() const { return sides_; }
  const Side& side(uint32_t s) const { return sides_array_[s]; }

  // Inserts point p at index a (the caller keeps the order); the new count.
  // A point of another side count raises QEL_ERR_INCONSISTENT; growth failures throw
  // std::bad_alloc.
  uint32_t insert_point(uint32_t a, const SPointDyn& p);
  // Removes the points [a, a + n).
  void remove_points(uint32_t a, uint32_t n);
  // Replaces the points [first, end) by every point of `other`. A store of
  // another side count raises QEL_ERR_INCONSISTENT "splicing in store with different sides
  // count" and changes nothing.
  void replace_points(uint32_t first, uint32_t end, const StoreDyn& other);
  // Moves every position of side s by p's position s; nothing is rewritten.
  // A point of another side count raises QEL_ERR_INCONSISTENT.
  void translate(const SPointDyn& p);
  // Takes the points, sides and block size of `other`, which is left empty
  // with fresh sides; taking from itself does nothing.
  void take_from(StoreDyn& other);
  // No points, fresh sides.
  void clear();

  // The last point whose position on side s is not after `position` (the
  // last of several at exactly it); kNone when every point is after it.
  // `hint` (kNone: none) is tried first.
  uint32_t last_point_at_or_before(uint32_t s, uint64_t position, uint32_t hint = kNone) const;
  // Follows an edit of side s: `removed` items at `position` replaced by
  // `inserted` items. Positions inside the removed stretch end at
  // `position`, later ones drop by `removed`; then the points from
  // `following` on (when below the count) grow by `inserted`. `out_index`
  // receives last_point_at_or_before(s, position).
  void splice_side(uint32_t s, uint64_t position, uint64_t removed, uint64_t inserted, uint32_t following,
                   uint32_t* out_index = nullptr);
  // Walks side s's boundary to point t (capped by the count).
  void move_boundary(uint32_t s, uint32_t t);

 private:
  struct StoredAt {
    Values* values;
    uint32_t stride;
    uint32_t side;
    uint64_t& operator()(uint32_t point) const { return *values->item(point * stride + side); }
  };
  detail::LazyShift<uint64_t, SSideShift, StoredAt> ops(uint32_t s) const;
  void make_sides(uint32_t sides);

  uint32_t sides_ = 1;
  uint8_t block_shift_;
  std::unique_ptr<Side[]> sides_array_;
  std::unique_ptr<Values> values_;
};

}  // namespace Qel::PositionArray

namespace Qel {

// Sorted ends b0 <= b1 <= ... of consecutive stretches (the last is the end
// of the input; line ends in the line wrapper) as an association list from
// input positions (side 0) to stretch numbers (side 1):
// association 0 is the point (0, 0) and association k the point (b(k-1), k),
// so a position inside line k maps to [start of line k, its end) x [k, k + 1)
// and a line start maps exactly onto its line number.
class AssociationListConstOverPositionArray final : public AtomicCountedList<IAssociationListConstT<uint64_t>> {
 public:
  explicit AssociationListConstOverPositionArray(const PositionArray::Store<uint64_t>& ends) : m_ends(&ends) {}
  SRange2<uint64_t> item(uint32_t index) const override {
    const uint64_t at = index == 0 ? 0 : m_ends->item(index - 1);
    return {{{at, index}}, {{at, index}}};
  }
  uint32_t count() const override { return m_ends->count() + 1; }
  SRange2<uint64_t>& bounds(SRange2<uint64_t>& out) const override {
    const uint32_t n = m_ends->count();
    out.start = {{0, 0}};
    out.end = {{n ? m_ends->item(n - 1) : 0, n}};
    return out;
  }

 private:
  const PositionArray::Store<uint64_t>* m_ends;
};

}  // namespace Qel
