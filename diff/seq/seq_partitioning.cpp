/*
 * Edits a two-state partition in which a part's state follows from its index and the parity alone,
 * so putting in or taking out one boundary flips every part after it. The range edits therefore
 * balance the boundaries they add and drop, which keeps the states outside the range. A partition
 * first gets its outer boundaries from reset; set_range then does the clipping and merging for
 * copy_range and assign_range, and shift_after drops emptied parts through remove_parts.
 */
#include "diff/seq/seq_partitioning.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace Qel {

template <class T>
void Partitioning<T>::reset(T start, T end, bool state) {
  clear();
  parity_ = state ? 1 : 0;
  // The parity stays as just set, so parity() answers `state` even without parts.
  if (start == T(0) && end == T(0)) return;
  boundaries_->insert_at(0, start);
  // A reversed pair gives one empty part: (7, 3) stores 7, 7.
  boundaries_->insert_at(1, std::max(start, end));
}

template <class T>
uint32_t Partitioning<T>::find_part(T position, uint32_t hint) const {
  const uint32_t parts = count();
  if (parts == 0) return kNoPart;
  const uint32_t i = boundaries_->find_last_not_above(position, hint < parts ? hint : PositionArray::kNone);
  if (i == PositionArray::kNone) return kNoPart;
  // The last boundary starts no part, so positions at or past it fall in the last part.
  return std::min(i, parts - 1);
}

template <class T>
void Partitioning<T>::set_range(T start, T end, bool state, uint32_t* out_part) {
  if (out_part) *out_part = kNoPart;
  const uint32_t parts = count();
  if (parts == 0) return;
  const T first = boundary(0), last = boundary(parts);
  start = std::max(start, first);
  end = std::min(end, last);
  if (!(start < end)) return;

  const bool before_known = first < start;
  // start is above first here, so start - 1 cannot wrap.
  const uint32_t before_part = before_known ? find_part(T(start - 1)) : kNoPart;
  const bool before = before_known && this->state(before_part);
  const bool after_known = end < last;
  const bool after = after_known && this->state(find_part(end, before_part));

  // Boundaries [lo, hi] lie inside [start, end]; the first and the last
  // boundary of the partition stay.
  const uint32_t lo = before_known ? boundaries_->find_last_not_above(T(start - 1), before_part) + 1 : 1;
  const uint32_t hi = std::min(parts - 1, boundaries_->find_last_not_above(end));
  // With boundaries 0, 10, 20 and states off, on, setting [5, 15) on removes 10, inserts 5 and
  // needs nothing at 15, which leaves 0, 5, 20.
  if (lo <= hi) boundaries_->remove(lo, hi - lo + 1);
  const bool need_start = before_known && before != state;
  const bool need_end = after_known && after != state;
  uint32_t at = lo;
  if (need_start) boundaries_->insert_at(at++, start);
  if (need_end) boundaries_->insert_at(at, end);
  if (!before_known) parity_ = state ? 1 : 0;
  if (out_part) *out_part = !before_known ? 0 : need_start ? lo : lo - 1;
}

template <class T>
void Partitioning<T>::shift_after(uint32_t part, int64_t delta) {
  const uint32_t parts = count();
  if (part >= parts || delta == 0) return;
  const T length = T(boundary(part + 1) - boundary(part));
  // Negating as unsigned gives the size of delta even for the lowest int64_t.
  if (delta < 0 && uint64_t(0) - uint64_t(delta) > uint64_t(length))
    throw QelError(QEL_ERR_INCONSISTENT, u"in Partitioning::shift_after, a part would end before its start");
  const T at = boundary(part + 1);
  boundaries_->splice_values(at, at, T(uint64_t(delta)), part + 1);
  // Shrinking part 1 of 0, 5, 8, 12 by 3 gives 0, 5, 5, 9; dropping both fives leaves 0, 9.
  if (boundary(part + 1) != boundary(part)) return;
  // The part is empty now.
  if (parts == 1)
    clear();
  else if (part == 0)
    remove_parts(0, 1);
  else if (part == parts - 1)
    remove_parts(part + 1, 1);
  else
    remove_parts(part, 2);  // its two neighbours share a state and merge
}

template <class T>
void Partitioning<T>::copy_range(const Partitioning& other, T start, T end, T offset) {
  const uint32_t parts = other.count();
  if (parts == 0 || !(start < end)) return;
  uint32_t i = other.find_part(start);
  // The range begins before the first boundary of `other`, so the walk starts at its part 0.
  if (i == kNoPart) i = 0;
  for (; i < parts; ++i) {
    const T lo = std::max(start, other.boundary(i)), hi = std::min(end, other.boundary(i + 1));
    if (!(lo < end)) break;
    if (lo < hi) set_range(T(lo + offset), T(hi + offset), other.state(i));
  }
}

template <class T>
void Partitioning<T>::assign_range(T start, T end, bool state, const T* cuts, uint32_t n) {
  if (count() == 0 || !(start < end)) return;
  start = std::max(start, this->start());
  end = std::min(end, this->end());
  if (!(start < end)) return;
  // One part of `state` holds [start, end); the cuts split it.
  uint32_t part = kNoPart;
  set_range(start, end, state, &part);
  if (part == kNoPart || n == 0) return;
  for (uint32_t k = 0; k < n; ++k) {
    if (!(start < cuts[k] && cuts[k] < end))
      throw QelError(QEL_ERR_INCONSISTENT, u"in Partitioning::assign_range, a cut outside the range");
    if (k && !(cuts[k - 1] < cuts[k]))
      throw QelError(QEL_ERR_INCONSISTENT, u"in Partitioning::assign_range, cuts out of order");
  }
  boundaries_->insert_run_at(part + 1, cuts, n);
  const uint32_t at = part + 1 + n;
  // An odd number of cuts leaves the last piece in the other state: it ends
  // at `end` against the rest of the part, or merges with the next part.
  if ((n & 1u) == 0) return;
  // Cutting [5, 15) at 8 gives 0, 5, 8, 15, 20 when 15 was a boundary: 15 goes, as both its sides
  // now share a state. When the part ran on to 20, 15 is inserted instead. Either way the later
  // parts get their states back.
  const uint32_t boundaries = boundaries_->count();
  if (at < boundaries && boundary(at) > end)
    boundaries_->insert_at(at, end);
  else if (at < boundaries - 1 && boundary(at) == end)
    boundaries_->remove(at, 1);
}

template <class T>
void Partitioning<T>::remove_parts(uint32_t index, uint32_t n) {
  const uint32_t have = boundaries_->count();
  if (index >= have || n == 0) return;
  n = std::min(n, have - index);
  boundaries_->remove(index, n);
  // The remaining parts move down by an odd number of indexes, so flipping the parity keeps their
  // states.
  if (index == 0 && (n & 1u)) parity_ ^= 1u;
}

template class Partitioning<uint32_t>;
template class Partitioning<uint64_t>;

}  // namespace Qel
