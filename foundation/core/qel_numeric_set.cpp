/*
 * Keeps a set of integers as two ordered trees, one of interval starts and one of interval ends,
 * and answers queries by pairing a start with the nearest end at or above it. That pairing works
 * only while the intervals stay disjoint and both trees hold equally many values, so the changes
 * to single intervals go through add_interval and remove_interval, which update both trees
 * together. The whole-set operations and the text parser are built on these two.
 */
#include "foundation/core/qel_numeric_set.h"

#include <new>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"

// The two downward modes find the first value past the wanted one and step back. From the end, the
// step reaches the greatest value; from the least value, it reaches the end, which means no match.
// With 3 and 10 stored, kBelow for 3 gives the end and kBelow for 50 gives 10.
template <class T>
typename QelNumericSet<T>::Bounds::iterator QelNumericSet<T>::Bounds::find(const T& v, int mode) const {
  iterator it;
  switch (mode) {
    case kBelow:
      it = tree_.lower_bound(v);
      it.previous();
      return it;
    case kAtOrBelow:
      it = tree_.upper_bound(v);
      it.previous();
      return it;
    case kEqual:
      return tree_.find_iterator(v);
    case kAtOrAbove:
      return tree_.lower_bound(v);
    case kAbove:
      return tree_.upper_bound(v);
    default:
      return tree_.end();
  }
}

template <class T>
void QelNumericSet<T>::Bounds::erase_range(const T& lo, const T& hi) {
  // The tree's erase hands back the following position, so the loop never advances from a node
  // that has been freed.
  for (iterator it = tree_.lower_bound(lo); !it.is_end() && *it <= hi;) it = tree_.erase(it);
}

template <class T>
QelNumericSet<T>::QelNumericSet(const SQelRangeT<T>& range) {
  if constexpr (std::is_signed_v<T>) {
    if (range.count <= 0) return;
  } else {
    if (range.count == 0) return;
  }
  // Computed in 64 bits because the sum can pass the 32-bit maximum. For int32_t, start 2147483640
  // with count 100 gives 2147483739, which is cut to 2147483647.
  const int64_t last = int64_t(range.start) + int64_t(range.count) - 1;
  add_interval(range.start, last > int64_t(max_value()) ? max_value() : T(last));
}

template <class T>
QelNumericSet<T>::QelNumericSet(const T& lo, const T& hi) {
  add_interval(lo, hi);
}

template <class T>
uint32_t QelNumericSet<T>::member_count() const {
  uint32_t n = 0;
  // Subtracting as unsigned keeps intervals across zero exact without signed overflow: [-2, 3]
  // gives 5, plus 1 makes 6 values.
  for (auto [s, e] = begin(); !s.is_end(); s.next(), e.next()) n += uint32_t(*e) - uint32_t(*s) + 1u;
  return n;
}

template <class T>
void QelNumericSet<T>::clear() {
  starts_.clear();
  ends_.clear();
}

// Only the interval with the greatest start not above v can hold it, and its end is the least end
// at or above that start. With [1, 8] and [20, 30], the value 9 picks start 1 and end 8, and is
// not held.
template <class T>
bool QelNumericSet<T>::contains(const T& v) const {
  const iterator s = starts_.find(v, kAtOrBelow);
  if (s.is_end()) return false;
  if (*s == v) return true;
  const iterator e = ends_.find(*s, kAtOrAbove);
  return !e.is_end() && *e >= v;
}

// The lower bound of the interval that [lo, ...] joins: the start of an
// interval that holds lo or ends just below it.
template <class T>
T QelNumericSet<T>::extend_lower(const T& lo) const {
  const iterator s = starts_.find(lo, kAtOrBelow);
  if (s.is_end()) return lo;
  if (*s == lo) return *s;
  const iterator e = ends_.find(*s, kAtOrAbove);
  // Touching counts as joining: with [1, 8] held, lo = 9 gives 1, while lo = 10 stays 10. The test
  // against the maximum comes before the addition so that it cannot overflow.
  if (!e.is_end() && (lo <= *e || (*e != max_value() && lo <= T(*e + unit())))) return *s;
  return lo;
}

// Mirror of extend_lower: the upper bound of the interval that holds hi or starts just above it.
// With [20, 30] held, hi = 19 gives 30 and hi = 18 stays 18.
template <class T>
T QelNumericSet<T>::extend_upper(const T& hi) const {
  const iterator e = ends_.find(hi, kAtOrAbove);
  if (e.is_end()) return hi;
  if (*e == hi) return *e;
  const iterator s = starts_.find(*e, kAtOrBelow);
  if (!s.is_end() && (hi >= *s || (hi != max_value() && T(hi + unit()) >= *s))) return *e;
  return hi;
}

// Both outer bounds must be worked out before anything is erased, since they are read from the old
// intervals. Adding [9, 25] to [1, 8] and [20, 30] widens it to [1, 30]; starts 1 and 20 and ends
// 8 and 30 go, and the single pair 1 and 30 is put in.
template <class T>
void QelNumericSet<T>::add_interval(const T& lo, const T& hi) {
  if (hi < lo) return;
  const T new_lo = extend_lower(lo);
  const T new_hi = extend_upper(hi);
  starts_.erase_range(new_lo, new_hi);
  ends_.erase_range(new_lo, new_hi);
  starts_.insert(new_lo);
  ends_.insert(new_hi);
}

template <class T>
bool QelNumericSet<T>::add_value(const T& v) {
  if (contains(v)) return false;
  add_interval(v, v);
  return true;
}

template <class T>
bool QelNumericSet<T>::add_disjoint_interval(const T& lo, const T& hi) {
  const iterator s = starts_.find(lo, kAtOrAbove);
  if (!s.is_end() && *s <= hi) return false;
  const iterator e = ends_.find(hi, kAtOrBelow);
  if (!e.is_end() && *e >= lo) return false;
  // The two tests above only see bounds lying inside [lo, hi]. This one catches an interval that
  // surrounds it, such as [1, 30] around [5, 6].
  if (contains(lo)) return false;
  add_interval(lo, hi);
  return true;
}

template <class T>
void QelNumericSet<T>::remove_interval(const T& lo, const T& hi) {
  if (hi < lo) return;
  // Both neighbours are tested before the erasing, while the trees still pair up. Removing [10,
  // 12] from [1, 30] finds 9 and 13 held, so end 9 and start 13 are added, leaving [1, 9] and [13,
  // 30]. If a neighbour is already a bound, the unique insert changes nothing. The limit checks
  // keep lo - 1 and hi + 1 from wrapping.
  const bool before = lo != min_value() && contains(T(lo - unit()));
  const bool after = hi != max_value() && contains(T(hi + unit()));
  starts_.erase_range(lo, hi);
  ends_.erase_range(lo, hi);
  if (before) ends_.insert(T(lo - unit()));
  if (after) starts_.insert(T(hi + unit()));
}

template <class T>
void QelNumericSet<T>::add_set(const QelNumericSet& other) {
  // Adding a set to itself changes nothing, and the loop would erase nodes its own iterators stand
  // on.
  if (&other == this) return;
  for (auto [s, e] = other.begin(); !s.is_end(); s.next(), e.next()) add_interval(*s, *e);
}

template <class T>
void QelNumericSet<T>::remove_set(const QelNumericSet& other) {
  if (&other == this) {
    clear();
    return;
  }
  for (auto [s, e] = other.begin(); !s.is_end(); s.next(), e.next()) remove_interval(*s, *e);
}

template <class T>
QelNumericSet<T> QelNumericSet<T>::united(const QelNumericSet& other) const {
  QelNumericSet result(*this);
  result.add_set(other);
  return result;
}

template <class T>
void QelNumericSet<T>::move_to(QelNumericSet& target) {
  // Without this check, moving a set onto itself would clear it. Otherwise the swap hands the
  // nodes over without copying, and this set receives the emptied trees.
  if (&target == this) return;
  target.clear();
  target.starts_.swap(starts_);
  target.ends_.swap(ends_);
}

template <class T>
void QelNumericSet<T>::to_ranges(FixedStorageS<SQelRangeT<T>>& array) const {
  if (!array.reallocate(starts_.count())) throw std::bad_alloc();
  uint32_t i = 0;
  for (auto [s, e] = begin(); !s.is_end(); s.next(), e.next(), ++i)
    *array.item(i) = SQelRangeT<T>{*s, T(uint32_t(*e) - uint32_t(*s) + 1u)};
}

namespace {

[[nodiscard]] QelError not_a_number() {
  QelError::clear_thread_description();
  return QelError(QEL_ERR_BAD_FORMAT);
}

}  // namespace

// Builds the result in a separate set and moves it over only after the last piece has passed, so
// every error return leaves this set as it was.
template <class T>
QelError QelNumericSet<T>::parse(const QelDescStr& text, const QelDescStr& separator)
  requires std::is_signed_v<T>
{
  // No separator to split at: the text is no range list.
  if (separator.is_empty()) return not_a_number();
  CQELList<QelDescStr> pieces;
  text.split(pieces, separator, 0);
  const QelDescStr dash(qel_lit("-"));
  QelNumericSet working;
  for (QelDescStr& piece : pieces) {
    piece.trim_spaces(true, true);
    int64_t p = 0;
    // The defaults stand for the open sides. In "72-" nothing follows the dash, so hi stays at the
    // maximum; in "-5" nothing precedes it, so the piece means everything up to 5 and not minus
    // five.
    int32_t lo = min_value(), hi = max_value();
    if (!piece.find(dash, &p)) {
      if (!piece.to_int32(10, &lo)) return not_a_number();
      hi = lo;
    } else {
      QelDescStr part;
      if (p > 0) {
        part.assign_left(piece, p);
        if (!part.to_int32(10, &lo)) return not_a_number();
      }
      if (p + 1 < piece.length()) {
        part.assign_right(piece, p + 1);
        if (!part.to_int32(10, &hi)) return not_a_number();
      }
    }
    if (hi < lo)
      return QelError(QEL_ERR_BAD_NAME,
                      QelDescStr(qel_lit("in range '$0', upper bound must be greater than or equal to lower bound")),
                      piece);
    // Pieces may overlap or come in any order, since they merge here: "4-9;1-5" becomes [1, 9].
    working.add_interval(lo, hi);
  }
  working.move_to(*this);
  return QelError(QEL_OK);
}

template <class T>
QelSavedError& QelNumericSet<T>::check_range_list(QelSavedError& result, const QelDescStr& text)
  requires std::is_signed_v<T>
{
  // Spelled out for compilers that instantiate this member for unsigned
  // types too when the class is instantiated explicitly.
  if constexpr (std::is_signed_v<T>) {
    // The parsed set is thrown away; only the outcome matters to the caller.
    QelNumericSet set;
    result = QelSavedError(set.parse(text, QelDescStr(qel_lit(";"))));
  }
  return result;
}

// The member definitions above are visible only here, so these instantiations supply the code that
// the header's extern template declarations refer to.
template class QelNumericSet<int32_t>;
template class QelNumericSet<uint32_t>;
