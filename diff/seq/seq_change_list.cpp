/*
 * Stores a list of changes whose points can be moved in bulk at little cost, and edits it by zone,
 * by text edit or by split. A stored position becomes a real one by adding its side's base and,
 * from the boundary point on, its pending shift; item and set convert between the two. An edit
 * runs in two steps: replace_for_edit swaps the touched changes for one at old positions, then
 * splice_positions moves the points from the two indexes it returned. Zone edits find their change
 * range through find_replacement_limit. They end in replace, which keeps the boundaries aligned
 * with the points, or in take_over.
 */
#include "diff/seq/seq_change_list.h"

#include <algorithm>
#include <new>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_views.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

using PointView = Qel::PointSideArrayOverRangeArrayConst<uint64_t, uint32_t, SChange>;

// Being noreturn, it can end a function that has no value to return, as NullChangeList::item does.
[[noreturn]] void raise_inconsistent(const QelDescStr& text) { throw QelError(QEL_ERR_INCONSISTENT, text); }

// First index in [lo, hi) whose value is not below x (unsigned).
uint32_t lower_bound(const IObjArrayConst<uint64_t>& view, uint64_t x, uint32_t lo, uint32_t hi) {
  // Values before lo are below x and those from hi on are not, so both meet at the answer; with no
  // such value that is the initial hi. The view must not decrease over the range.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (view.item(mid) < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

// --- small lists ---------------------------------------------------------------

SChange SingleChangeList::item(uint32_t index) const {
  if (index != 0) raise_inconsistent(QEL_STR(u"in SingleChangeList::at, index outside the list"));
  return change;
}

SChange NullChangeList::item(uint32_t) const {
  raise_inconsistent(QEL_STR(u"in NullChangeList::at, the list is empty"));
}

// The instance is built on the first call, once even with several threads, and the same object is
// returned after that.
const NullChangeList& NullChangeList::shared() {
  static const NullChangeList instance;
  return instance;
}

// --- TChangeList: reading and writing -------------------------------------------

TChangeList::TChangeList(const TChangeList& other) : IChangeList() {
  // Positions are copied as stored, so they mean the same only together with the shifts copied
  // next.
  if (!changes_.copy_from(other.changes_)) throw std::bad_alloc();
  shift_[0] = other.shift_[0];
  shift_[1] = other.shift_[1];
  origin_ = other.origin_;
}

// Point p belongs to change p / 2; an odd p is its end. Point 5 is the end of change 2.
uint64_t TChangeList::stored_position(uint32_t p, int s) const {
  const SChange* c = changes_.item(p / 2);
  return (p & 1) ? c->end[s] : c->start[s];
}

// Deltas are signed but added as unsigned: a negative one wraps round and so subtracts.
uint64_t TChangeList::real(uint32_t p, int s) const {
  const SSideShift& sh = shift_[s];
  return stored_position(p, s) + uint64_t(sh.base) + (p >= sh.boundary ? uint64_t(sh.pending) : 0);
}

SChange TChangeList::item(uint32_t index) const {
  SChange c = *changes_.item(index);
  // Start and end are tested separately because the boundary can fall between them: with boundary
  // 5, change 2 has its start (point 4) without the pending shift and its end (point 5) with it.
  for (int s = 0; s < 2; ++s) {
    const SSideShift& sh = shift_[s];
    c.start[s] += uint64_t(sh.base) + (2 * index >= sh.boundary ? uint64_t(sh.pending) : 0);
    c.end[s] += uint64_t(sh.base) + (2 * index + 1 >= sh.boundary ? uint64_t(sh.pending) : 0);
  }
  return c;
}

// Inverse of item: takes a real position and subtracts what reading will add. With base 3, pending
// -2 and boundary 4, a start of 20 for change 2 is stored as 19. The shifts must already be final
// for this index.
void TChangeList::set(uint32_t index, const SChange& change) {
  SChange c = change;
  for (int s = 0; s < 2; ++s) {
    const SSideShift& sh = shift_[s];
    c.start[s] -= uint64_t(sh.base) + (2 * index >= sh.boundary ? uint64_t(sh.pending) : 0);
    c.end[s] -= uint64_t(sh.base) + (2 * index + 1 >= sh.boundary ? uint64_t(sh.pending) : 0);
  }
  *changes_.item(index) = c;
}

// --- shifts ------------------------------------------------------------------------

void TChangeList::move_boundary(int s, uint32_t to, uint32_t limit) {
  // Real positions stay the same: a point that leaves the pending part gets the shift written into
  // its stored value, and a point that enters it has the shift taken out.
  SSideShift& sh = shift_[s];
  to = std::min(to, limit);
  // Without a pending shift no stored value depends on the boundary, so it can jump there without
  // writes.
  if (sh.pending == 0) {
    sh.boundary = to;
    return;
  }
  const uint64_t d = uint64_t(sh.pending);
  while (sh.boundary < to) {
    stored(sh.boundary, s) += d;
    ++sh.boundary;
  }
  while (sh.boundary > to) {
    stored(sh.boundary - 1, s) -= d;
    --sh.boundary;
  }
}

// Writes the base into the first n points and zeroes it; n has to cover the whole list, or the
// remaining points would lose the base.
void TChangeList::apply_base(int s, uint32_t n) {
  SSideShift& sh = shift_[s];
  if (sh.base == 0) return;
  const uint64_t d = uint64_t(sh.base);
  for (uint32_t p = 0; p < n; ++p) stored(p, s) += d;
  sh.base = 0;
}

// Moves the points from `start` on by delta, touching as few stored values as it can: one pending
// shift per side is kept, and its boundary is brought to `start` before delta joins it.
void TChangeList::shift_from(int s, uint64_t position, int64_t delta, uint32_t n, uint32_t start) {
  SSideShift& sh = shift_[s];
  if (delta < 0) {
    // Points inside the removed stretch go to its end, so that the shift
    // brings them to `position`.
    const uint64_t removed_end = position - uint64_t(delta);
    for (uint32_t p = start; p < n; ++p) {
      // Points never decrease, so the first one at or past the end stops the loop. The signed
      // comparison makes a position shifted below zero count as small, not huge.
      if (int64_t(real(p, s)) >= int64_t(removed_end)) break;
      // Chosen so that the real position is removed_end. With position 10 and delta -5, a point at
      // 12 is set to 15, and the shift then takes it to 10.
      stored(p, s) = removed_end - uint64_t(sh.base) - (p >= sh.boundary ? uint64_t(sh.pending) : 0);
    }
  }
  if (sh.boundary < start) {
    // No point lies at or after `start`, so there is nothing to shift and the boundary can stay.
    if (start >= n) return;
    move_boundary(s, start, n);
  } else if (start == 0) {
    // Every point moves, so the base takes the delta whatever the boundary and pending shift are.
    sh.base += delta;
    return;
  } else {
    // Bring the boundary down to `start` from the cheaper side.
    if (n - sh.boundary < sh.boundary - start) {
      // Writes the pending shift into the tail; once it is zero, the boundary can be set freely.
      // With n 100, boundary 90 and start 10 this writes 10 points instead of 80.
      move_boundary(s, n, n);
      sh.pending = 0;
    } else {
      move_boundary(s, start, n);
    }
    sh.boundary = start;
  }
  sh.pending += delta;
}

void TChangeList::splice_positions(int side, const SSplice& edit, uint32_t removal_point, uint32_t insertion_point) {
  const uint32_t n = 2 * count();
  // When even the last point lies before the edit, no point moves.
  if (n == 0 || real(n - 1, side) < edit.position) return;
  // Removal goes first, since it gathers the points of the removed stretch at the edit position,
  // from where the insertion carries on. With 5 removed and 3 inserted at 10, a point at 20 goes
  // to 15, then 18.
  shift_from(side, edit.position, -int64_t(edit.removed), n, removal_point);
  shift_from(side, edit.position, int64_t(edit.inserted), n, insertion_point);
}

void TChangeList::flush_shifts() {
  const uint32_t n = 2 * count();
  for (int s = 0; s < 2; ++s) {
    // The pending shift is written out up to the last point, then the base; after both, stored and
    // real positions are equal on this side.
    move_boundary(s, n, n);
    apply_base(s, n);
  }
}

// --- content -------------------------------------------------------------------------

void TChangeList::reset() {
  shift_[0] = SSideShift();
  shift_[1] = SSideShift();
  origin_ = {{kNoPosition, kNoPosition}};
}

void TChangeList::clear() {
  reset();
  changes_.clear();
}

void TChangeList::take_over(CombStorage<SChange>& changes) {
  reset();
  // When handed its own storage the list only drops shifts and origin, so the stored positions
  // become the real ones.
  if (&changes != &changes_.storage()) changes_.take_over_storage(changes);
}

void TChangeList::set_origin(const SPoint& p, bool keep) {
  // Moving a known origin carries all changes along through the base: from (5, 5) to (8, 4), side
  // 0 gains 3 and side 1 loses 1. With `keep`, or with no earlier origin, positions stay.
  if (has_origin() && !keep)
    for (int s = 0; s < 2; ++s) shift_[s].base += int64_t(p[s] - origin_[s]);
  origin_ = p;
}

// Stores the positions as given, without subtracting shifts. Returns the new index, or kNoIndex
// when the insertion fails.
uint32_t TChangeList::append(const SChange& change) {
  const uint32_t n = changes_.count();
  return changes_.insert(n, &change, 1) ? n : kNoIndex;
}

void TChangeList::copy_from(const IChangeListConst& source) {
  // Has to come first: it also resets the shifts, which append does not take into account.
  clear();
  const uint32_t n = source.count();
  for (uint32_t i = 0; i < n; ++i)
    if (append(source.item(i)) == kNoIndex) throw std::bad_alloc();
}

// Gives the smallest range holding every change of `range` that needs details; others may lie
// between. If changes 1 and 4 need them the result is [1, 5), and if none does it is [0, 0).
void TChangeList::needs_details_range(const uint32_t range[2], uint32_t out[2]) const {
  out[0] = out[1] = 0;
  const uint32_t to = std::min(range[1], count());
  bool any = false;
  for (uint32_t i = range[0]; i < to; ++i) {
    if (!changes_.item(i)->needs_details()) continue;
    if (!any) out[0] = i;
    out[1] = i + 1;
    any = true;
  }
}

void TChangeList::replace(uint32_t first, uint32_t n, const IArrayConst<SChange>* source,
                          const uint32_t* source_range) {
  const uint32_t total = count();
  // Out-of-range arguments are clamped: a `first` past the end means appending, and n stops at the
  // last change.
  if (first > total) first = total;
  n = std::min(n, total - first);
  uint32_t from = 0, to = 0;
  if (source) {
    from = source_range ? source_range[0] : 0;
    to = source_range ? source_range[1] : source->count();
    if (to < from) to = from;
  }
  const uint32_t k = to - from;
  // Make room first, so that a failure leaves the list as it was.
  if (k > n && !changes_.move_gap(first, k - n)) throw std::bad_alloc();
  changes_.remove(first, n);
  const uint32_t d = 2 * first;
  // A boundary among the removed points falls back to the first of them; one further on moves down
  // by the points removed.
  for (SSideShift& sh : shift_)
    if (d < sh.boundary) sh.boundary = sh.boundary < d + 2 * n ? d : sh.boundary - 2 * n;
  if (!source || k == 0) return;
  if (!changes_.insert_space(first, k)) throw std::bad_alloc();
  // The boundary steps over the new points, so that the old points after them keep their shift.
  // With first 1, n 1, k 2, a boundary of 6 goes to 4, then 8.
  for (SSideShift& sh : shift_)
    if (sh.boundary >= d) sh.boundary += 2 * k;
  // Only now, with the boundaries settled, can set turn real positions into stored ones.
  for (uint32_t j = from; j < to; ++j) set(first + j - from, *source->item(j));
}

// --- zone limits -----------------------------------------------------------------------

bool TChangeList::find_replacement_limit(const IObjArrayConst<uint64_t>* const views[2], const SPoint& key,
                                         bool& found, bool is_start, uint32_t from_point, uint32_t& point,
                                         QelDescStr* error) {
  const IObjArrayConst<uint64_t>& v0 = *views[0];
  const IObjArrayConst<uint64_t>& v1 = *views[1];
  const uint32_t n = v0.count();
  auto fail = [&](const QelDescStr& text) {
    if (error) *error = text;
    return false;
  };
  // The search uses side 0 alone. Changes that are empty on side 0 give several points with the
  // same value there, so side 1 has to tell them apart.
  point = lower_bound(v0, key[0], std::min(from_point, n), n);
  found = point < n && v0.item(point) == key[0];
  if (found) {
    for (;;) {
      const uint64_t y = v1.item(point);
      if (y == key[1]) return true;
      if (y > key[1]) {
        if (point == 0) break;
        --point;
      } else {
        if (point + 1 >= n) break;
        ++point;
      }
      if (v0.item(point) != key[0]) break;
    }
    return fail(QEL_STR(u"in TChangeList::find_replacement_limit, incoherent limit match found"));
  }
  // An odd point is the end of a change whose start is below the key, so the key lies inside that
  // change on side 0.
  if (point & 1) return fail(QEL_STR(u"in TChangeList::find_replacement_limit, trying to replace a change partially"));
  if (n == 0) return true;
  if (is_start) {
    // Between changes items correspond one to one, so the key must be equally far from the
    // previous end on both sides. After an end at (10, 12), (13, 15) passes and (13, 16) fails.
    // Before the first change, distances count from (0, 0).
    const uint64_t p0 = point ? v0.item(point - 1) : 0, p1 = point ? v1.item(point - 1) : 0;
    if (key[0] - p0 != key[1] - p1)
      return fail(QEL_STR(u"in TChangeList::splice, distance to previous change in side 0 and 1 different"));
  } else {
    // Past the last point its end serves as reference. A key before the reference makes both
    // differences wrap alike, so comparing them still works.
    const uint32_t q = std::min(point, n - 1);
    if (key[0] - v0.item(q) != key[1] - v1.item(q))
      return fail(QEL_STR(u"in TChangeList::splice, distance to next change in side 0 and 1 different"));
  }
  return true;
}

namespace {

// The changes [first, last) of a list lying in `zone`; raises QEL_ERR_INCONSISTENT.
void zone_range_in(const IChangeListConst& list, const SRange2& zone, uint32_t out[2]) {
  const PointView p0(list, 0), p1(list, 1);
  const IObjArrayConst<uint64_t>* const views[2] = {&p0, &p1};
  bool found = false;
  uint32_t start = 0, end = 0;
  QelDescStr error;
  if (!TChangeList::find_replacement_limit(views, zone.start, found, true, 0, start, &error) ||
      !TChangeList::find_replacement_limit(views, zone.end, found, false, 0, end, &error))
    raise_inconsistent(error);
  // Rounding up makes a start point 2i give i and an end point 2i + 1 give i + 1. A zone from
  // point 3 to point 7 thus covers changes [2, 4), and where two changes touch, either shared
  // point gives the same limit.
  out[0] = (start + 1) / 2;
  out[1] = (end + 1) / 2;
  if (out[1] < out[0]) raise_inconsistent(QEL_STR(u"in TChangeList::splice, zone ends before it starts"));
}

}  // namespace

void TChangeList::zone_range(const SRange2& zone, uint32_t out[2]) const { zone_range_in(*this, zone, out); }

// Like zone_range, but searches from `from_change` on and reports failure by returning false.
// `out` is filled even then; if the start fails, it is an empty range.
bool TChangeList::find_replacement_range(const SRange2& zone, uint32_t from_change, uint32_t out[2]) const {
  const PointView p0(*this, 0), p1(*this, 1);
  const IObjArrayConst<uint64_t>* const views[2] = {&p0, &p1};
  bool found = false;
  uint32_t start = 0, end = 0;
  bool ok = find_replacement_limit(views, zone.start, found, true, 2 * from_change, start, nullptr);
  if (ok)
    ok = find_replacement_limit(views, zone.end, found, false, start, end, nullptr);
  else
    end = start;
  out[0] = (start + 1) / 2;
  out[1] = (end + 1) / 2;
  return ok;
}

// --- edits shared by every editable list ------------------------------------------------

void IChangeList::splice(const SRange2& zone, CombStorage<SChange>& changes, SReplaceResult& out) {
  const uint32_t total = count();
  const uint32_t m = changes.count();
  uint32_t first = 0, last = 0;
  bool full = true;
  if (total != 0) {
    uint32_t r[2];
    zone_range_in(*this, zone, r);
    first = r[0];
    last = r[1];
    full = first == 0 && last == total;
  }
  uint32_t p = 0;
  // An empty list takes the new changes without checking the zone.
  if (total == 0) {
    out = {0, 0, m};
  } else if (m == 0) {
    out = {first, last - first, 0};
  } else {
    uint32_t i = first, j = 0;
    // Equality ignores the level, so a change kept by this trimming may differ from its new
    // counterpart in level.
    while (i < last && j < m && item(i) == *changes.item(j)) {
      ++i;
      ++j;
    }
    p = i - first;
    // Common suffix, never reaching into the new changes the prefix used and
    // keeping at least one old change of the middle.
    uint32_t k = last;
    if (i + 1 < last) {
      while (last - k < m - p && *changes.item(m - 1 - (last - k)) == item(k - 1)) {
        --k;
        if (k <= i + 1) break;
      }
    }
    // Old A B C D against new A X D gives {1, 2, 1}: B and C make way for X.
    out = {i, k - i, m + (k - last) - p};
  }
  // The whole new list is taken even if ends matched, while `out` still reports only the trimmed
  // middle.
  if (full) {
    take_over(changes);
  } else {
    const uint32_t source_range[2] = {p, p + out.inserted};
    replace(out.first, out.removed, &changes, source_range);
  }
}

void IChangeList::replace_for_edit(int side, const SSplice& edit, const uint32_t range[2], int placement,
                                   const SRange2& bounds, SReplaceResult& out, uint32_t& removal_point,
                                   uint32_t& insertion_point, SRange2& new_zone) {
  const int s = side;
  const int o = 1 - s;
  const uint64_t bs = bounds.start[s], be = std::max(bounds.start[s], bounds.end[s]);
  const uint64_t e_end = edit.position + edit.removed;

  // Old positions of side s after the edit: rule 1 sends the removed stretch
  // to the start of the inserted items, rule 2 to their end. The bounds
  // follow them: with placement -1 the inserted items go before the start,
  // with 1 after the end (where the removed stretch holds that limit).
  auto rule1 = [&](uint64_t x) { return x >= e_end ? x - edit.removed + edit.inserted : std::min(x, edit.position); };
  auto rule2 = [&](uint64_t x) {
    if (x >= e_end) return x - edit.removed + edit.inserted;
    return x <= edit.position ? x : edit.position + edit.inserted;
  };
  // Items inserted at the start go inside unless placed before it.
  const uint64_t new_bs = placement == -1 ? rule2(bs) : (bs == edit.position ? bs : rule1(bs));
  const uint64_t new_be = placement == 1 ? rule1(be) : rule2(be);
  const SRange1 removed{std::clamp(edit.position, bs, be), std::clamp(e_end, bs, be)};
  const uint64_t removed_inside = removed.end - removed.start;
  // The new length is the old one less what was removed inside plus what was inserted inside. For
  // bounds [10, 30) and an edit at 15 removing 5 and inserting 3, the new bounds are [10, 28),
  // giving 18 + 5 - 20 = 3.
  const uint64_t inserted_inside = (new_be - std::min(new_be, new_bs)) + removed_inside - (be - bs);

  if (removed_inside == 0 && inserted_inside == 0) {
    // Nothing inside the bounds changes: the changes only move, all of them
    // when the edit lies before the bounds, none when after.
    const uint32_t at = e_end <= bs ? range[0] : range[1];
    out = {at, 0, 0};
    removal_point = insertion_point = 2 * at;
    if (edit.position < bs && bs < e_end) {
      // Empty bounds inside the removed stretch: their points go to its
      // start, past the inserted items with placement -1.
      removal_point = 2 * range[0];
      insertion_point = placement == -1 ? 2 * range[0] : 2 * range[1];
    }
    const uint64_t x = e_end <= bs || edit.position < bs ? new_bs : be;
    new_zone.start[s] = new_zone.end[s] = x;
    new_zone.start[o] = new_zone.end[o] = e_end <= bs ? bounds.start[o] : bounds.end[o];
    return;
  }

  const ChangeListConstSubset considered(*this, range[0], range[1]);
  const AssociationListOverChangeList associations(&considered, bounds);
  uint32_t p[2];
  const SRange2 zone = associations.map_range_ordered(removed, s, p, false, true);
  // p counts points within the subset, so 2 * range[0] is added to get list points. With range[0]
  // 3 and p {2, 6}, h is 4 and n is 2.
  const uint32_t h = (p[0] + 2 * range[0]) / 2;
  const uint32_t n = (p[1] + 2 * range[0]) / 2 - h;

  SChange change(zone.start, zone.end, false, 0, true);

  // The zone's start moves only when the edit starts before it (it is then
  // the bounds' start); its end moves with the items after the removed
  // stretch, or is the bounds' new end when the stretch passes it.
  const bool start_moves = edit.position < zone.start[s];
  const uint64_t new_start = start_moves ? new_bs : zone.start[s];
  const bool end_passed = zone.end[s] < e_end;
  const uint64_t new_end = end_passed ? new_be : zone.end[s] - edit.removed + edit.inserted;

  // A zone that ends up empty on both sides needs no change, so the old ones are only removed.
  if (new_start < new_end || zone.start[o] < zone.end[o]) {
    CombStorage<SChange> one;
    if (one.push_back(change) == CombStorage<SChange>::npos) throw std::bad_alloc();
    replace(h, n, &one, nullptr);
    out = {h, n, 1};
    // The change is stored at its old positions; splice_positions brings
    // its start (point 2h) and end (2h + 1) to the new ones.
    removal_point = start_moves ? 2 * h : 2 * h + 1;
    if (start_moves && placement == -1)
      insertion_point = 2 * h;
    else if (end_passed && placement == 1)
      insertion_point = 2 * h + 2;
    else
      insertion_point = 2 * h + 1;
  } else {
    replace(h, n, nullptr, nullptr);
    out = {h, n, 0};
    removal_point = insertion_point = 2 * h;
  }
  new_zone = zone;
  new_zone.start[s] = new_start;
  new_zone.end[s] = new_end;
}

// Replaces the changes around pt by up to two, `a` ending at pt and `b` starting there. Splitting
// (10, 12)-(20, 30) at (15, 20) gives (10, 12)-(15, 20) and (15, 20)-(20, 30), with index_after 1.
void IChangeList::split_at_point(const SPoint& pt, const SRange2& bounds, uint32_t& index_after,
                                 const uint32_t* range, SReplaceResult& out) {
  const uint32_t lo = range ? range[0] : 0;
  const uint32_t hi = std::min(range ? range[1] : count(), count());
  const PointView views[2] = {PointView(*this, 0), PointView(*this, 1)};
  uint32_t idx[2];
  bool found[2];
  for (int s = 0; s < 2; ++s) {
    idx[s] = lower_bound(views[s], pt[s], 2 * lo, std::max(2 * lo, 2 * hi));
    found[s] = idx[s] < 2 * hi && views[s].item(idx[s]) == pt[s];
  }
  const int k = (idx[0] < idx[1] || (idx[0] == idx[1] && pt[0] <= pt[1])) ? 0 : 1;
  const int j = 1 - k;
  const uint32_t first = idx[k] / 2;
  const uint32_t last = found[j] ? idx[j] / 2 + 1 : (idx[j] + 1) / 2;

  SChange a, b;
  a.end = pt;
  b.start = pt;
  // With no change left in the range to anchor on, the end of the bounds stands in; `e` below
  // falls back to their start likewise.
  const SPoint c = first == hi ? bounds.end : item(first).start;
  if (!found[k] && !(idx[k] & 1)) {
    // Steps back from c by the same distance on both sides, as items between changes correspond.
    // With c (20, 25), k 0 and pt[0] 17, the start is (17, 22).
    for (int s = 0; s < 2; ++s) a.start[s] = c[s] - (c[k] - pt[k]);
  } else {
    for (int s = 0; s < 2; ++s) a.start[s] = std::min(c[s], pt[s]);
  }
  const SPoint e = last <= lo ? bounds.start : item(last - 1).end;
  if (!found[j] && !(idx[j] & 1)) {
    for (int s = 0; s < 2; ++s) b.end[s] = e[s] + (pt[j] - e[j]);
  } else {
    for (int s = 0; s < 2; ++s) b.end[s] = std::max(e[s], pt[s]);
  }

  CombStorage<SChange> made;
  const bool keep_a = !a.is_empty(), keep_b = !b.is_empty();
  if ((keep_a && made.push_back(a) == CombStorage<SChange>::npos) ||
      (keep_b && made.push_back(b) == CombStorage<SChange>::npos))
    throw std::bad_alloc();
  // `last` can be below `first`, and the unsigned difference would then wrap.
  const uint32_t removed = last > first ? last - first : 0;
  replace(first, removed, &made, nullptr);
  // If `a` is kept it takes index `first`, so what follows pt begins one later.
  index_after = keep_a ? first + 1 : first;
  out = {first, removed, made.count()};
}

}  // namespace Qel::Differentiation::Seq
