/*
 * Keeps the differing zones of compared texts as a row of points, two to a zone, beside one
 * metadata word per zone and a map of clean and dirty stretches. Edits and change reports mark
 * stretches dirty; an update takes those out, walks the comparison chain through them to rebuild
 * their zones, and splices the results in. The replacement it reports, in zone indexes, lets the
 * agglomerate code regroup the zones around the change. Points, words and map must describe the
 * same zone count, so code that changes one has to bring the others along.
 */
#include "diff/seq/seq_zones.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

using Qel::SPointDyn;
using Range32 = Qel::SRange1<uint32_t>;

namespace {

// True when a lies before b on at least one file.
bool below_somewhere(const SPointDyn& a, const SPointDyn& b) {
  for (uint32_t i = 0; i < a.count(); ++i)
    if (a[i] < b[i]) return true;
  return false;
}

SPointDyn advanced(const SPointDyn& p, uint64_t n) {
  if (n == 0) return p;
  SPointDyn q(p.count());
  uint64_t* out = q.mutable_data();
  for (uint32_t i = 0; i < p.count(); ++i) out[i] = p[i] + n;
  return q;
}

// Two successive replacements, the second given in the positions after
// the first, as one.
SReplaceResult compose(const SReplaceResult& r1, const SReplaceResult& r2) {
  // An empty replacement must not take part in the minimum below, which it could pull down to a
  // zone that nothing changed.
  if (r1.removed == 0 && r1.inserted == 0) return r2;
  if (r2.removed == 0 && r2.inserted == 0) return r1;
  // lo and hi bound the touched zones in the numbering between the two steps. Taking back the
  // first step's change of size gives the zones removed, applying the second's gives those
  // inserted. As first, removed, inserted: {2, 1, 3} and {8, 2, 1} have lo 2 and hi 10 and make
  // {2, 6, 7}.
  const uint32_t lo = std::min(r1.first, r2.first);
  const uint32_t hi = std::max(r1.first + r1.inserted, r2.first + r2.removed);
  return {lo, hi - r1.inserted + r1.removed - lo, hi - r2.removed + r2.inserted - lo};
}

}  // namespace

// --- SZoneOfInterestMetadata ----------------------------------------------------

void SZoneOfInterestMetadata::combine(const SZoneOfInterestMetadata& other) {
  word |= other.word & (kDifferencesMask | kReplacementMask | kUnsecureMask | kReorderedMask);
  const uint32_t mine = mergeable(), theirs = other.mergeable();
  uint32_t m = mine;
  // The cases rank the outcomes: a word that is not mergeable wins, then two words preferring
  // different sides become not mergeable, then the other word's kMergeableInitial is taken.
  // Otherwise this word's own value stays.
  if (mine == kNotMergeable || theirs == kNotMergeable)
    m = kNotMergeable;
  else if (mine == kMergeableFromPreferredSide && theirs == kMergeableFromPreferredSide &&
           preferred_side() != other.preferred_side())
    m = kNotMergeable;
  else if (theirs == kMergeableInitial)
    m = kMergeableInitial;
  set_mergeable(m);
}

// --- ZoneOfInterestList ---------------------------------------------------------

ZoneOfInterestList::ZoneOfInterestList()
    : points_(std::make_unique<PositionArray::StoreDyn>(1, kBlockShift)), metadata_(std::make_unique<Metadata>()) {
  metadata_->reset(kBlockShift);
}

ZoneOfInterestList::~ZoneOfInterestList() = default;

// Starts as a valid empty list and swaps, so the list moved from still has stores and can be reset
// and filled again.
ZoneOfInterestList::ZoneOfInterestList(ZoneOfInterestList&& other) noexcept : ZoneOfInterestList() {
  swap(other);
}

// The other list is not emptied: it receives this one's former zones.
ZoneOfInterestList& ZoneOfInterestList::operator=(ZoneOfInterestList&& other) noexcept {
  swap(other);
  return *this;
}

void ZoneOfInterestList::swap(ZoneOfInterestList& other) noexcept {
  points_.swap(other.points_);
  metadata_.swap(other.metadata_);
  dirty_.swap(other.dirty_);
  std::swap(origin_, other.origin_);
  std::swap(sides_, other.sides_);
}

SZoneOfInterest ZoneOfInterestList::item(uint32_t index) const {
  return {*metadata_->item(index), points_->at(2 * index), points_->at(2 * index + 1)};
}

SZoneOfInterestSide ZoneOfInterestList::SideView::item(uint32_t index) const {
  return {list_->metadata(index), list_->position(2 * index, file_), list_->position(2 * index + 1, file_)};
}

// Gap k runs from the end of zone k - 1 to the start of zone k, so n zones have n + 1 gaps. The
// outer ones end at the bounds of `whole`, which is itself the answer for an empty list.
SRange1 ZoneOfInterestList::SideView::gap(uint32_t k, const SRange1& whole) const {
  const uint32_t n = list_->count();
  return {k == 0 ? whole.start : list_->position(2 * k - 1, file_), k >= n ? whole.end : list_->position(2 * k, file_)};
}

void ZoneOfInterestList::check_file(uint32_t file) const {
  if (file >= sides_) throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList, file index beyond the side count");
}

// Leaves no zones and a single dirty stretch, so that the next update computes everything. Of the
// two bounds just the start is kept, as the origin; update has to be given the end again.
void ZoneOfInterestList::reset(const SPointDyn& start, const SPointDyn& end) {
  if (start.count() == 0 || end.count() != start.count())
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::reset, bounds of different file counts");
  if (points_->side_count() != start.count())
    points_ = std::make_unique<PositionArray::StoreDyn>(start.count(), kBlockShift);
  else
    points_->clear();
  sides_ = start.count();
  metadata_->clear();
  origin_ = start;
  mark_all(kDirty);
}

// The 2n points of n zones cut the texts into 2n + 1 stretches. Stretch i lies between points i -
// 1 and i, so odd ones are zones and even ones the runs around them: two zones give stretches 0 to
// 4, with the zones at 1 and 3.
void ZoneOfInterestList::mark_all(bool dirty) { dirty_.reset(0, 2 * count() + 1, dirty); }

// A map without parts stands for all clean. It must be laid out before zones are exchanged,
// because the splicing that follows uses the old indexes.
void ZoneOfInterestList::ensure_dirty_parts() {
  if (dirty_.count() == 0) mark_all(kClean);
}

void ZoneOfInterestList::set_origin(const SPointDyn& point, bool keep_positions) {
  if (point.count() != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::set_origin, point with another file count");
  // The zones move along with the origin unless the caller keeps their positions. A file unknown
  // in either point gets a shift of 0. Towards a smaller position the unsigned difference wraps: 5
  // - 8 is 2^64 - 3, which added modulo 2^64 is a move by -3.
  if (!keep_positions && origin_.count() == sides_ && origin_.any_known() && !(point == origin_)) {
    SPointDyn delta(sides_, 0);
    uint64_t* d = delta.mutable_data();
    for (uint32_t s = 0; s < sides_; ++s)
      if (point.is_known(s) && origin_.is_known(s)) d[s] = point[s] - origin_[s];
    points_->translate(delta);
  }
  origin_ = point;
}

// A point equal to p or e counts as touched, hence the lookup at p - 1. The end is made odd so
// that the range reaches the start of the following zone. With zones [10, 20) and [30, 40), a
// change from 22 to 25 gives [2, 3), the run between them, and one from 12 to 15 gives [1, 3),
// positions 10 to 30.
Range32 ZoneOfInterestList::dirty_range(uint32_t file, uint64_t p, uint64_t e) const {
  const uint32_t d = p == 0 ? PositionArray::kNone : points_->last_point_at_or_before(file, p - 1);
  const uint32_t l = points_->last_point_at_or_before(file, e);
  // Without such points the sums wrap: d + 1 is 0, (l | 1) + 2 is 1.
  return {uint32_t(d + 1), uint32_t((l | 1u) + 2)};
}

// Stretches [a, b) reach from point a - 1 to point b - 1. Where the list has no such point the
// caller's bounds stand in, so these must be the bounds of the whole list.
SPointPair ZoneOfInterestList::stretch_bounds(uint32_t a, uint32_t b, const SPointDyn& start,
                                              const SPointDyn& end) const {
  const uint32_t n = points_->count();
  return {a == 0 ? start : points_->at(a - 1), b - 1 >= n ? end : points_->at(b - 1)};
}

// If a point cannot be stored, the word is taken out again, so that there stay two points to a
// word. The dirty map is not resized here; callers lay it out afterwards.
SZoneOfInterestMetadata* ZoneOfInterestList::append_zone(const SPointDyn& start, const SPointDyn& end,
                                                         SZoneOfInterestMetadata word) {
  const uint32_t n = count();
  if (!metadata_->insert(n, &word, 1)) throw std::bad_alloc();
  try {
    points_->insert_point(2 * n, start);
    points_->insert_point(2 * n + 1, end);
  } catch (...) {
    points_->remove_points(2 * n, 2);
    metadata_->remove(n, 1);
    throw;
  }
  return metadata_->item(n);
}

// Expects a list just reset, since zones are appended. From (0, 0), a run at (10, 12) of length 5
// gives the zone (0, 0) to (10, 12) and moves begin to (15, 17). A next run at (15, 20) gives (15,
// 17) to (15, 20), a zone that is empty on the first file.
void ZoneOfInterestList::build(const SComparisonChain& chain, const SPointDyn& end, MetadataComputer* computer) {
  const SPointDyn start = origin_;
  SFNCIContext context;
  IndexVector current = association_indexes_at(chain, start, false);
  const IndexVector stop = association_indexes_at(chain, end, true);
  IndexVector first = current, out;
  SPointDyn begin = start, last_run_end;
  for (;;) {
    SPointDyn m;
    uint64_t length = 0;
    bool found = find_next_common_run(true, context, m, length, chain, current, out, &stop);
    // Common runs come in order; one that does not (associations of
    // different lengths on their two sides) would repeat for ever.
    if (found && last_run_end.count() && below_somewhere(m, last_run_end))
      throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::update, common runs of the chain out of order");
    if (found) last_run_end = advanced(m, length);
    // A run past the stretch's end (the chain holds no common point there)
    // ends the walk.
    if (found && below_somewhere(end, m)) found = false;
    if (!found) {
      // The end acts as a run of length 0, which closes the last zone.
      m = end;
      length = 0;
      out = association_indexes_at(chain, end, false);
    }
    // No zone is written when a run starts exactly at begin, or when m lies before begin on a
    // file, as it does when the last run reaches past `end`.
    if (!(m == begin) && !below_somewhere(m, begin)) {
      SZoneOfInterestMetadata* word = append_zone(begin, m, SZoneOfInterestMetadata());
      if (computer) {
        const SZoneCandidate candidate{SZoneOfInterestMetadata(), begin, m, first, out};
        computer->compute(candidate, word);
      }
      first = out;
    }
    if (!found) break;
    begin = advanced(m, length);
  }
  mark_all(kClean);
}

// Leaves dirty_ to the caller, who must fit it to the new zone count. Indexes beyond the list are
// clamped, and replacing all zones just exchanges the stores and empties the other list.
void ZoneOfInterestList::replace_zones(uint32_t first, uint32_t end, ZoneOfInterestList& other) {
  if (other.sides_ != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList, replacing zones by a list of another side count");
  const uint32_t n = count();
  first = std::min(first, n);
  end = std::clamp(end, first, n);
  if (first == 0 && end == n) {
    points_.swap(other.points_);
    metadata_.swap(other.metadata_);
    other.points_->clear();
    other.metadata_->clear();
    return;
  }
  const uint32_t removed = end - first, inserted = other.count();
  // Room first, so that a failure changes nothing; as many zones as before
  // are written in place.
  if (inserted > removed && !metadata_->move_gap(first, inserted - removed)) throw std::bad_alloc();
  points_->replace_points(2 * first, 2 * end, *other.points_);
  if (inserted != removed) {
    metadata_->remove(first, removed);
    if (!metadata_->insert_space(first, inserted)) throw std::bad_alloc();
  }
  for (uint32_t i = 0; i < inserted; ++i) *metadata_->item(first + i) = *other.metadata_->item(i);
}

// [x, y) covers the replaced zones and the runs on both sides of them. Giving it one state first
// puts it inside a single part, which can then be resized before the other list's states are
// copied in. Replacing zones 1 and 2 by one zone shrinks [2, 7) from 5 stretches to 3.
void ZoneOfInterestList::splice_dirty(uint32_t x, uint32_t y, const ZoneOfInterestList& other) {
  const uint32_t length = 2 * other.count() + 1;
  const bool other_parts = other.dirty_.count() != 0;
  dirty_.set_range(x, y, other_parts && other.dirty_.state(0));
  dirty_.shift_after(dirty_.find_part(x), int64_t(length) - int64_t(y - x));
  if (other_parts) dirty_.copy_range(other.dirty_, 0, length, x);
}

void ZoneOfInterestList::replace(uint32_t first, uint32_t end, ZoneOfInterestList& other) {
  if (&other == this) throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::replace, a list replacing its own zones");
  if (other.sides_ != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList, replacing zones by a list of another side count");
  const uint32_t n = count();
  first = std::min(first, n);
  end = std::clamp(end, first, n);
  if (first == 0 && end == n) {
    take_over(other);
    return;
  }
  ensure_dirty_parts();
  replace_zones(first, end, other);
  splice_dirty(2 * first, 2 * end + 1, other);
}

// The other list ends up empty and clean with its own file count. Neither list's origin changes.
void ZoneOfInterestList::take_over(ZoneOfInterestList& other) {
  if (&other == this) return;
  points_.swap(other.points_);
  // The store received in exchange was made for this list's former file count, which may not be
  // the other's.
  if (other.points_->side_count() != other.sides_)
    other.points_ = std::make_unique<PositionArray::StoreDyn>(other.sides_, kBlockShift);
  else
    other.points_->clear();
  metadata_.swap(other.metadata_);
  other.metadata_->clear();
  dirty_.swap(other.dirty_);
  other.mark_all(kClean);
  sides_ = other.sides_;
}

// Hands out the leftmost dirty part and marks it clean at once, so repeated calls walk to the
// right until {0, 0}. A caller that does not finish a stretch has to mark it dirty again.
Range32 ZoneOfInterestList::next_dirty() {
  const uint32_t parts = dirty_.count();
  // States alternate from part to part, so the first dirty one is part 0 or part 1.
  const uint32_t i = dirty_.parity() ? 0 : 1;
  if (i >= parts) return {0, 0};
  const Range32 r{dirty_.boundary(i), dirty_.boundary(i + 1)};
  dirty_.set_range(r.start, r.end, kClean);
  return r;
}

// The zones stay as they are until update. The range's two sides are looked up on their own files
// and may mark different stretches.
void ZoneOfInterestList::mark_changed(uint32_t file0, uint32_t file1, const SRange2& range) {
  check_file(file0);
  check_file(file1);
  ensure_dirty_parts();
  for (int i = 0; i < 2; ++i) {
    const Range32 r = dirty_range(i ? file1 : file0, range.start[i], range.end[i]);
    dirty_.set_range(r.start, r.end, kDirty);
  }
}

// Puts one dirty provisional zone in place of the zones the edit touches, then moves the points of
// the edited file. The next update computes the real zones from the stretches left dirty.
void ZoneOfInterestList::splice_edit(uint32_t file, const SSplice& edit, const SPointDyn& start,
                                     const SPointDyn& end, int shift_mode, SZoneOfInterestMetadata word,
                                     SPointPair& zone, SReplaceResult& out) {
  check_file(file);
  if (shift_mode < -1 || shift_mode > 1)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::splice_edit, shift mode other than -1, 0 or 1");
  if (start.count() != sides_ || end.count() != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::splice_edit, bounds of another file count");
  ensure_dirty_parts();
  const uint64_t p = edit.position;
  // The removed length is capped so that the sum cannot wrap past 2^64 - 1.
  const uint64_t e = p + std::min(edit.removed, std::numeric_limits<uint64_t>::max() - p);
  const Range32 r = dirty_range(file, p, e);
  const uint32_t first = r.start / 2, last = r.end / 2;
  const SPointPair bounds = stretch_bounds(r.start, r.end, start, end);

  // The provisional zone, in the positions before the edit: the edit moves
  // its end with the other points below.
  ZoneOfInterestList provisional;
  provisional.reset(start, end);
  provisional.append_zone(bounds.first, bounds.second, word);
  provisional.mark_all(kDirty);
  // Its dirty states come with it: the stretches from the end of the zone
  // before through the start of the zone after are recomputed.
  replace(first, last, provisional);

  // The edit, clipped to the group on the edited file.
  const uint64_t lo = std::max(p, start[file]);
  // In a group from 100 to 200, an edit at 90 removing 30 gives lo 100 and hi 120, so 20 positions
  // go. An edit wholly outside the group has hi equal to lo and removes none.
  const uint64_t hi = std::max(lo, std::min(e, end[file]));
  const uint32_t following = shift_mode < 0 ? 0 : shift_mode == 0 ? 2 * first + 1 : points_->count();
  points_->splice_side(file, lo, hi - lo, edit.inserted, following);
  out = {first, last - first, 1};
  // Read after the splice, so the reported zone is in the positions after the edit.
  zone = {points_->at(2 * first), points_->at(2 * first + 1)};
}

// First computes the dirty stretches into lists of their own, leaving the zones alone so that
// indexes stay valid and a failure can be undone in the map. Then it exchanges the zones. `out`
// spans the first through the last replaced zone.
void ZoneOfInterestList::update(const SComparisonChain& chain, const SPointDyn& start, const SPointDyn& end,
                                SPointPair& extent, SReplaceResult& out, MetadataComputer* computer,
                                QelRunnableBreaker* breaker) {
  out = {};
  extent = {SPointDyn(), SPointDyn()};
  if (start.count() != sides_ || end.count() != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in ZoneOfInterestList::update, bounds of another file count");
  // Every stretch but the last computed one, and that one.
  CombStorage<SZoneOfInterestListReplacement> earlier;
  SZoneOfInterestListReplacement latest;
  bool has_latest = false;
  Range32 taken{0, 0};
  try {
    for (;;) {
      taken = next_dirty();
      if (taken.start == taken.end) break;
      // When stopped, the stretch just taken becomes dirty again for a later call, while those
      // already computed are still applied below.
      if (breaker && !breaker->keep_going()) {
        dirty_.set_range(taken.start, taken.end, kDirty);
        break;
      }
      if (has_latest && earlier.push_back(std::move(latest)) == earlier.npos) throw std::bad_alloc();
      has_latest = false;
      const SPointPair bounds = stretch_bounds(taken.start, taken.end, start, end);
      latest.first = taken.start;
      latest.end = taken.end;
      latest.list.reset(bounds.first, bounds.second);
      latest.list.build(chain, bounds.second, computer);
      // Set after the build: until then `taken` stands for this stretch in the handler below.
      has_latest = true;
      // The extent grows file by file to enclose the recomputed stretches; one without length adds
      // nothing.
      if (!(bounds.first == bounds.second)) {
        if (extent.first.count() == 0) {
          extent = bounds;
        } else {
          uint64_t* s = extent.first.mutable_data();
          uint64_t* t = extent.second.mutable_data();
          for (uint32_t f = 0; f < sides_; ++f) {
            s[f] = std::min(s[f], bounds.first[f]);
            t[f] = std::max(t[f], bounds.second[f]);
          }
        }
      }
    }
  } catch (...) {
    // Nothing is applied: every stretch taken is dirty again.
    for (uint32_t i = 0; i < earlier.count(); ++i) dirty_.set_range(earlier.item(i)->first, earlier.item(i)->end, kDirty);
    if (has_latest) dirty_.set_range(latest.first, latest.end, kDirty);
    if (taken.start != taken.end) dirty_.set_range(taken.start, taken.end, kDirty);
    extent = {SPointDyn(), SPointDyn()};
    throw;
  }
  if (!has_latest) return;

  auto apply = [this](SZoneOfInterestListReplacement& r) {
    // Halving suits odd and even begins alike: index 3 begins at the start of zone 1 and index 2
    // at the end of zone 0, and for both zone 1 is the first one replaced.
    const uint32_t first = r.first / 2, last = r.end / 2, inserted = r.list.count();
    const uint32_t part = dirty_.find_part(2 * first);
    replace_zones(first, last, r.list);
    // The stretch is clean, and so are the indexes around it: its part
    // takes the change of size.
    dirty_.shift_after(part, 2 * (int64_t(inserted) - int64_t(last - first)));
    return SReplaceResult{first, last - first, inserted};
  };
  if (earlier.count() == 0) {
    out = apply(latest);
    return;
  }
  if (earlier.push_back(std::move(latest)) == earlier.npos) throw std::bad_alloc();
  std::vector<SReplaceResult> results(earlier.count());
  // Goes from the back, so that a replacement does not move the zone indexes of the stretches
  // still to be applied.
  for (uint32_t i = earlier.count(); i-- > 0;) results[i] = apply(*earlier.item(i));
  // The results use the indexes from before the update, while compose expects the second
  // replacement in the numbering after the first. For {1, 1, 3} and {5, 1, 1}, the second is moved
  // to {7, 1, 1} and the total is {1, 5, 7}.
  int64_t moved = 0;
  for (SReplaceResult r : results) {
    r.first = uint32_t(int64_t(r.first) + moved);
    moved += int64_t(r.inserted) - int64_t(r.removed);
    out = compose(out, r);
  }
}

// --- Agglomerates -----------------------------------------------------------------

bool LessThanAgglomerator::check(const SPointDyn& agglomerate_end, const SPointDyn& next_start) {
  // One file on which the zones are close is enough; files unknown at either point are passed
  // over. The distance must be below the threshold: with 4, an end at 50 joins a start at 53 but
  // not one at 54.
  const uint32_t n = std::min(agglomerate_end.count(), next_start.count());
  for (uint32_t i = 0; i < n; ++i) {
    if (!agglomerate_end.is_known(i) || !next_start.is_known(i)) continue;
    const uint64_t e = agglomerate_end[i];
    const uint64_t limit = threshold > std::numeric_limits<uint64_t>::max() - e ? std::numeric_limits<uint64_t>::max()
                                                                                : e + threshold;
    if (next_start[i] < limit) return true;
  }
  return false;
}

ZoneOfInterestAgglomerates::ZoneOfInterestAgglomerates() = default;
ZoneOfInterestAgglomerates::~ZoneOfInterestAgglomerates() = default;

void ZoneOfInterestAgglomerates::clear() {
  points_.clear();
  metadata_.clear();
}

// Stored values are point indexes plus one, firsts at even places and ends at odd ones.
// Agglomerates over points 0 to 3 and 6 to 7 are stored as 1, 4, 7, 8: point 3 has key 4 and lies
// in agglomerate 0, while point 4 has key 5 and gives {1, false}, the next agglomerate.
ZoneOfInterestAgglomerates::SFound ZoneOfInterestAgglomerates::find(uint32_t point_index) const {
  const uint32_t key = point_index + 1;
  const uint32_t j = points_.find_last_not_above(key);
  if (j == PositionArray::kNone) return {0, false};
  const uint32_t k = j / 2;
  if ((j & 1u) == 0 || points_.at(j) == key) return {k, true};
  return {k + 1, false};
}

SZoneOfInterest ZoneOfInterestAgglomerates::View::item(uint32_t index) const {
  return {agglomerates_->metadata(index), list_->point(agglomerates_->first_point(index)),
          list_->point(agglomerates_->end_point(index))};
}

SZoneOfInterestSide ZoneOfInterestAgglomerates::SideView::item(uint32_t index) const {
  return {agglomerates_->metadata(index), list_->position(agglomerates_->first_point(index), file_),
          list_->position(agglomerates_->end_point(index), file_)};
}

// Such a gap can contain zones, since those without differences start no agglomerate.
SRange1 ZoneOfInterestAgglomerates::SideView::gap(uint32_t k, const SRange1& whole) const {
  const uint32_t n = agglomerates_->count();
  return {k == 0 ? whole.start : list_->position(agglomerates_->end_point(k - 1), file_),
          k >= n ? whole.end : list_->position(agglomerates_->first_point(k), file_)};
}

// Expects the list as it is after the change, while the agglomerates still use the old zone
// numbers. The neighbours on both sides are rebuilt too, because the new zones may join them.
void ZoneOfInterestAgglomerates::update(const ZoneOfInterestList& list, Agglomerator& agglomerator,
                                        const SReplaceResult& change) {
  const uint32_t before = count();
  // The affected agglomerates [first, last): from the one the run starts
  // strictly inside (else the one before it), through the one holding the
  // first zone after the removed ones (else the next one).
  const uint32_t run_start = 2 * change.first;
  const SFound a = find(run_start);
  uint32_t first = a.index;
  if (!(a.found && first_point(a.index) < run_start)) first = a.index > 0 ? a.index - 1 : 0;
  const SFound b = find(2 * (change.first + change.removed));
  uint32_t last = b.index < before ? b.index + 1 : before;
  first = std::min(first, before);
  last = std::max(last, first);

  // Counted in points, two to a zone. Replacing 3 zones by 1 gives -4, so a following agglomerate
  // that began at point 12, zone 6, now begins at zone 4.
  const int64_t delta = 2 * (int64_t(change.inserted) - int64_t(change.removed));
  const uint32_t zones = list.count();
  const uint32_t z0 = first > 0 ? (end_point(first - 1) + 1) / 2 : 0;
  uint32_t z1 = last < before ? uint32_t((int64_t(first_point(last)) + delta) / 2) : zones;
  z1 = std::min(z1, zones);

  std::vector<SBuilt> built;
  bool open = false;
  SBuilt current{};
  SPointDyn current_end;
  for (uint32_t z = z0; z < z1; ++z) {
    const SZoneOfInterestMetadata m = list.metadata(z);
    // A zone without differences neither extends nor ends a group; the distance is taken from the
    // last differing zone.
    if (!m.differences()) continue;
    if (open) {
      // A group has one word for all its zones, so zones that differ in solved or draft state
      // cannot share it.
      if (m.same_solved_and_draft(current.metadata) && agglomerator.check(current_end, list.point(2 * z))) {
        current.end_point = 2 * z + 1;
        current.metadata.combine(m);
        current_end = list.point(2 * z + 1);
        continue;
      }
      built.push_back(current);
    }
    current = {2 * z, 2 * z + 1, m};
    current_end = list.point(2 * z + 1);
    open = true;
  }
  if (open) built.push_back(current);

  // The following agglomerates move with the zones; the affected ones are
  // replaced by those built.
  if (last < before && delta != 0) points_.splice_values(0, 0, uint32_t(uint64_t(delta)), 2 * last);
  // The built entries already use the new numbering, so they must go in after the shift above,
  // which also relies on the old places from 2 * last on.
  const uint32_t n = uint32_t(built.size());
  if (n > last - first && !metadata_.move_gap(first, n - (last - first))) throw std::bad_alloc();
  points_.remove(2 * first, 2 * (last - first));
  metadata_.remove(first, last - first);
  if (!metadata_.insert_space(first, n)) throw std::bad_alloc();
  for (uint32_t i = 0; i < n; ++i) {
    // One is added to match the key that find looks up.
    points_.insert_at(2 * (first + i), built[i].first_point + 1);
    points_.insert_at(2 * (first + i) + 1, built[i].end_point + 1);
    *metadata_.item(first + i) = built[i].metadata;
  }
}

}  // namespace Qel::Differentiation::Seq
