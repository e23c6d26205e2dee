/*
 * Treats the equal stretches around a list of changes as associations and finds positions in them
 * by binary search. With n changes there are n + 1 associations, each giving two points to the
 * search, so halving a point index yields its association.
 */
#include "diff/seq/seq_association_list.h"

#include <algorithm>

namespace Qel::Differentiation::Seq {

SRange2 AssociationListOverChangeList::item(uint32_t index) const {
  const uint32_t n = changes_ ? changes_->count() : 0;
  SRange2 a;
  // Bounds 0 to 100 with one change 10 to 20 give 0 to 10 and 20 to 100.
  a.start = index == 0 ? bounds_.start : changes_->item(index - 1).end;
  a.end = index >= n ? bounds_.end : changes_->item(index).start;
  return a;
}

uint32_t SpannedAssociationList::append(const Span& span) {
  const uint32_t n = spans_.count();
  return spans_.insert(n, &span, 1) ? n : kNoIndex;
}

void SpannedAssociationList::reverse() {
  const uint32_t n = spans_.count();
  for (uint32_t i = 0, j = n; i + 1 < j; ++i, --j) std::swap(*spans_.item(i), *spans_.item(j - 1));
}

namespace {

// First point in [lo, hi) whose side-s position is not below x.
uint32_t lower_point(const IAssociationListConst& list, int s, uint64_t x, uint32_t lo, uint32_t hi) {
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (list.point(mid, s) < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

uint32_t find_association(const IAssociationListConst& list, const SPoint& p, int s, const uint32_t* range) {
  const uint32_t lo = range ? 2 * range[0] : 0;
  const uint32_t hi = std::max(lo, std::min(range ? 2 * range[1] : 2 * list.count(), 2 * list.count()));
  uint32_t i = lower_point(list, s, p[s], lo, hi);
  if (i == hi || list.point(i, s) != p[s]) return i / 2;
  const int o = 1 - s;
  const uint32_t j = lower_point(list, o, p[o], lo, hi);
  // Several points can share a position on side s, as around a pure insertion; the walk moves
  // among them towards the place the other side indicates.
  while (i != j) {
    const uint32_t next = i < j ? i + 1 : i - 1;
    if (next < lo || next >= hi || list.point(next, s) != p[s]) break;
    i = next;
  }
  return i / 2;
}

uint32_t change_index_at(const IChangeListConst& changes, const SPoint& p, int s, const SRange2& bounds,
                         const uint32_t* range) {
  const uint32_t n = changes.count();
  const AssociationListOverChangeList a(&changes, bounds);
  uint32_t associations[2] = {0, n};
  if (range) {
    associations[0] = range[0];
    // Changes a to b - 1 touch associations a to b, hence one more.
    associations[1] = range[1] + 1;
  }
  const uint32_t k = find_association(a, p, s, associations);
  if (k >= n + 1) return n;
  if (k == 0) return 0;
  const SPoint start = a.item(k).start;
  // A point past the start belongs to the following change, or gives n if there is none; a point
  // at the start still counts as the preceding change. With the change 10 to 20 on both sides, 15
  // and 20 give 0, and 50 gives 1.
  if (p[0] >= start[0] && p[1] >= start[1] && !(p == start)) return k;
  return k - 1;
}

}  // namespace Qel::Differentiation::Seq
