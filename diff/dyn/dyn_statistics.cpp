/*
 * Turns the change lists and merge zones of an attached merge into amounts of text and numbers of
 * operations per kind. Both inputs are read as alternating runs of gaps and changes, and each run
 * is intersected with the ranges an association owns, so the figures cover owned text only.
 * Attaching registers the object as a listener and marks the figures stale; a later refresh
 * recomputes them from scratch once the delay has passed since the last mark. Computation walks
 * the associations twice, first per couple of files and then per merge record. The clock, the
 * stale flag and the two attached pointers are the state these steps share.
 */
#include "diff/dyn/dyn_statistics.h"

#include <algorithm>

#include "diff/dyn/dyn_ranges.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

[[noreturn]] void unknown_kind() { QelError::raise(QEL_ERR_INCONSISTENT); }

// A reversed range counts as empty; the plain unsigned difference would wrap to a huge length.
uint64_t length(const SPositionRange& r) { return r.end > r.start ? r.end - r.start : 0; }

// A couple's changes read once, with their kinds: the operations of both
// sides as OperationsStatisticsForChangeListSide gives them, without a
// virtual read per operation.
struct SCopiedChanges {
  SCopiedChanges(const Seq::IChangeListConst& list, int32_t master_side) {
    changes.reserve(list.count());
    kinds.reserve(list.count());
    for (uint32_t i = 0; i < list.count(); ++i) {
      changes.push_back(list.item(i));
      // Kinds stay parallel to the changes, and a kind does not depend on the side read, so both
      // sides can share them.
      kinds.push_back(uint8_t(OperationsStatisticsForChangeListSide::kind_of(changes.back(), master_side)));
    }
  }
  std::vector<Seq::SChange> changes;
  std::vector<uint8_t> kinds;
};

// Presents n changes as 2n + 1 operations: even indices are the unchanged gaps, odd ones the
// changes. With range 0 to 100 and one change at 10 to 20, items 0, 1 and 2 are 0-10 unchanged,
// 10-20 changed and 20-100 unchanged. It points to the copied changes, which must outlive it.
class CopiedChangeOperations final : public IObjArrayConst<SOperationForStatistics> {
 public:
  CopiedChangeOperations(const SCopiedChanges& copied, int side, const SPositionRange& range)
      : copied_(&copied), side_(side), range_(range) {}
  SOperationForStatistics item(uint32_t index) const override {
    const std::vector<Seq::SChange>& c = copied_->changes;
    const uint32_t k = index / 2, n = uint32_t(c.size());
    if (index & 1) return {copied_->kinds[k], c[k].start[side_], c[k].end[side_]};
    // The first gap opens at the range's start and the last closes at its end; with no changes, k
    // is both 0 and n and the single gap is the whole range.
    return {SDiffStatistics::kUnchanged, k == 0 ? range_.start : c[k - 1].end[side_],
            k == n ? range_.end : c[k].start[side_]};
  }
  uint32_t count() const override { return 2 * uint32_t(copied_->changes.size()) + 1; }

 private:
  const SCopiedChanges* copied_;
  int side_;
  SPositionRange range_;
};

// Adds the overlaps of the operations with the own ranges under each
// operation's kind, and notes the kind (plus 1) of every operation that
// overlapped. Summed by kind first: one add per kind.
template <class Operations>
void add_overlaps_of(const Operations& operations, const std::vector<SPositionRange>& own, SStatistics& amounts,
                     std::vector<uint8_t>& counted) {
  int64_t sums[16] = {};
  // Kept apart from the sums so that kinds without an overlap never reach add, which raises on a
  // kind its record does not know.
  bool seen[16] = {};
  size_t r = 0;
  const uint32_t n = operations.count();
  for (uint32_t i = 0; i < n; ++i) {
    const SOperationForStatistics op = operations.item(i);
    while (r < own.size() && own[r].end <= op.start && !(own[r].end == op.start && op.start == op.end)) ++r;
    // The scan uses its own index because one own range may reach into several operations; r moves
    // past a range only when it ends before the next operation. Both sequences must therefore
    // ascend. For an operation 10-20 and own ranges 0-12 and 15-30, this adds 2 and 5, and the
    // second range is still there for the operation starting at 20.
    for (size_t j = r; j < own.size() && own[j].start < op.end; ++j) {
      const uint64_t from = std::max(own[j].start, op.start), to = std::min(own[j].end, op.end);
      // An empty operation, such as the side of an insertion that has no text, ends here and is
      // not marked; the side that holds the text can still mark it.
      if (to <= from) continue;
      sums[op.kind & 15] += int64_t(to - from);
      seen[op.kind & 15] = true;
      // The added 1 keeps kind 0 distinct from an operation that was not counted. Writing the mark
      // again for a further range or the other side changes nothing, so an operation counts once.
      counted[i] = uint8_t(op.kind + 1);
    }
  }
  for (uint32_t kind = 0; kind < 16; ++kind)
    if (seen[kind]) amounts.add(kind, sums[kind]);
}

// Adds 1 per counted operation under its kind.
void add_counts(const std::vector<uint8_t>& counted, SStatistics& counts) {
  int64_t tally[16] = {};
  for (const uint8_t k : counted)
    if (k) ++tally[(k - 1) & 15];
  for (uint32_t kind = 0; kind < 16; ++kind)
    if (tally[kind]) counts.add(kind, tally[kind]);
}

// A zone list's positions and words read once.
struct SCopiedZones {
  // Each side gets a flat array with zone z's start at 2z and its end at 2z + 1, the layout the
  // operations below index into.
  SCopiedZones(const Seq::ZoneOfInterestList& zones, uint32_t sides) : positions(sides) {
    const uint32_t n = zones.count();
    words.reserve(n);
    for (uint32_t z = 0; z < n; ++z) words.push_back(zones.metadata(z));
    for (uint32_t s = 0; s < sides; ++s) {
      positions[s].reserve(2 * size_t(n));
      for (uint32_t p = 0; p < 2 * n; ++p) positions[s].push_back(zones.position(p, s));
    }
  }
  std::vector<Seq::SZoneOfInterestMetadata> words;
  std::vector<std::vector<uint64_t>> positions;
};

// The operations of one side of copied zones, as
// OperationsStatisticsForZoiListSide gives them.
class CopiedZoneOperations final : public IObjArrayConst<SOperationForStatistics> {
 public:
  CopiedZoneOperations(const SCopiedZones& zones, uint32_t side, const SPositionRange& range)
      : zones_(&zones), side_(side), range_(range) {}
  SOperationForStatistics item(uint32_t index) const override {
    const std::vector<uint64_t>& p = zones_->positions[side_];
    // Same alternation as for changes: an odd index is zone k, an even one the gap before it, from
    // p[2k - 1] to p[2k], with the range's bounds standing in at either end.
    const uint32_t k = index / 2, n = uint32_t(zones_->words.size());
    if (index & 1) return {OperationsStatisticsForZoiListSide::kind_of(zones_->words[k]), p[2 * k], p[2 * k + 1]};
    return {SMergeStatistics::kWithoutDifference, k == 0 ? range_.start : p[2 * k - 1], k == n ? range_.end : p[2 * k]};
  }
  uint32_t count() const override { return 2 * uint32_t(zones_->words.size()) + 1; }

 private:
  const SCopiedZones* zones_;
  uint32_t side_;
  SPositionRange range_;
};

}  // namespace

// --- the records ----------------------------------------------------------------------

void SDiffStatistics::add(uint32_t kind, int64_t amount) {
  switch (kind) {
    case kInsertion: insertions += amount; break;
    case kDeletion: deletions += amount; break;
    case kChange: changes += amount; break;
    case kUnchanged: unchanged += amount; break;
    case kNotYetCompared: not_yet_compared += amount; break;
    default: unknown_kind();
  }
}

SDiffStatistics& SDiffStatistics::operator+=(const SDiffStatistics& o) {
  insertions += o.insertions;
  deletions += o.deletions;
  changes += o.changes;
  unchanged += o.unchanged;
  not_yet_compared += o.not_yet_compared;
  return *this;
}

SDiffStatistics& SDiffStatistics::operator-=(const SDiffStatistics& o) {
  insertions -= o.insertions;
  deletions -= o.deletions;
  changes -= o.changes;
  unchanged -= o.unchanged;
  not_yet_compared -= o.not_yet_compared;
  return *this;
}

// Returns 0 when any difference is known, 2 when none is known but some text is still uncompared,
// and 1 when all is compared and equal. A difference outweighs uncompared text: 3 deleted and 5
// uncompared units give 0, the 5 alone give 2.
int32_t SDiffStatistics::equality_state() const {
  if (insertions != 0 || deletions != 0 || changes != 0) return 0;
  return not_yet_compared != 0 ? 2 : 1;
}

void SMergeStatistics::add(uint32_t kind, int64_t amount) {
  switch (kind) {
    case kConflicting: conflicting += amount; break;
    case kMergeable: mergeable += amount; break;
    case kWithoutDifference: without_difference += amount; break;
    case kUndecided: undecided += amount; break;
    default: unknown_kind();
  }
}

SMergeStatistics& SMergeStatistics::operator+=(const SMergeStatistics& o) {
  conflicting += o.conflicting;
  mergeable += o.mergeable;
  without_difference += o.without_difference;
  undecided += o.undecided;
  return *this;
}

SMergeStatistics& SMergeStatistics::operator-=(const SMergeStatistics& o) {
  conflicting -= o.conflicting;
  mergeable -= o.mergeable;
  without_difference -= o.without_difference;
  undecided -= o.undecided;
  return *this;
}

// Follows the same scheme as the diff record: 0 for a conflicting or mergeable amount, 2 when only
// undecided text stands in the way, else 1.
int32_t SMergeStatistics::equality_state() const {
  if (conflicting != 0 || mergeable != 0) return 0;
  return undecided != 0 ? 2 : 1;
}

// --- operations ----------------------------------------------------------------------------

OperationsStatisticsForChangeListSide::OperationsStatisticsForChangeListSide(int side, int32_t master_side,
                                                                             const SPositionRange ranges[2],
                                                                             const Seq::IChangeListConst& changes,
                                                                             uint32_t first, uint32_t last)
    : side_(side), master_side_(master_side), ranges_{ranges[0], ranges[1]}, changes_(&changes), first_(first),
      last_(std::max(first, last)) {}

SOperationForStatistics OperationsStatisticsForChangeListSide::item(uint32_t index) const {
  const uint32_t k = index / 2;
  if (index & 1) {
    const Seq::SChange c = changes_->item(first_ + k);
    return {kind_of(c, master_side_), c.start[side_], c.end[side_]};
  }
  SOperationForStatistics op{SDiffStatistics::kUnchanged, ranges_[side_].start, ranges_[side_].end};
  // Gaps are cut at neighbours inside the window from first_ up to last_. With a window of 3 to 5,
  // index 4 is the last gap: it starts at the end of change 4 and keeps the range's end, since 3 +
  // 2 is not below 5.
  if (k > 0) op.start = changes_->item(first_ + k - 1).end[side_];
  if (first_ + k < last_) op.end = changes_->item(first_ + k).start[side_];
  return op;
}

// The order of the tests matters: an ignored change counts as unchanged even if it still needs
// details. A one-sided change is a deletion when its text is on the master side and an insertion
// when it is on the other; without a master (a negative value) it is always an insertion.
// Otherwise the master side is used as an index and must be 0 or 1.
uint32_t OperationsStatisticsForChangeListSide::kind_of(const Seq::SChange& c, int32_t master_side) {
  const bool empty[2] = {c.start[0] == c.end[0], c.start[1] == c.end[1]};
  if (c.ignored()) return SDiffStatistics::kUnchanged;
  if (c.needs_details()) return SDiffStatistics::kNotYetCompared;
  if (!empty[0] && !empty[1]) return SDiffStatistics::kChange;
  if (master_side < 0 || empty[master_side]) return SDiffStatistics::kInsertion;
  return SDiffStatistics::kDeletion;
}

// The initial state is tested first, so a zone not yet decided is never reported as free of
// differences. A draft counts as conflicting even when its state says it could be merged from the
// preferred side.
uint32_t OperationsStatisticsForZoiListSide::kind_of(Seq::SZoneOfInterestMetadata word) {
  if (word.mergeable() == Seq::SZoneOfInterestMetadata::kMergeableInitial) return SMergeStatistics::kUndecided;
  if (!word.differences()) return SMergeStatistics::kWithoutDifference;
  if (word.draft() || word.mergeable() != Seq::SZoneOfInterestMetadata::kMergeableFromPreferredSide)
    return SMergeStatistics::kConflicting;
  return SMergeStatistics::kMergeable;
}

SOperationForStatistics OperationsStatisticsForZoiListSide::item(uint32_t index) const {
  const Seq::ZoneOfInterestList::SideView side = zones_->side_view(side_);
  if (index & 1) {
    const Seq::SZoneOfInterestSide zone = side.at(index / 2);
    return {kind_of(zone.metadata), zone.start, zone.end};
  }
  const Seq::SRange1 gap = side.gap(index / 2, Seq::SRange1{range_.start, range_.end});
  return {SMergeStatistics::kWithoutDifference, gap.start, gap.end};
}

// --- the statistics of a merge ------------------------------------------------------------------

FileDiffStatistics::FileDiffStatistics(const Clock* clock) : clock_(clock) {
  // A clock passed in is not owned and must outlive this object; otherwise a steady clock is made
  // and kept in own_clock_.
  if (!clock_) {
    own_clock_ = std::make_unique<SteadyClock>();
    clock_ = own_clock_.get();
  }
  watch_start_ = clock_->now_ms();
}

// Without this the controllers would keep a listener pointer to a destroyed object.
FileDiffStatistics::~FileDiffStatistics() { detach(); }

// Each mark restarts the wait, so a burst of edits leads to one computation after it settles. With
// a delay of 500 ms, marks at 0 and 400 hold the work back until 900.
void FileDiffStatistics::mark_dirty() {
  up_to_date_ = false;
  watch_start_ = clock_->now_ms();
}

// Clearing both pointers makes a second call do nothing. The figures computed so far stay until
// the next attach or computation.
void FileDiffStatistics::detach() {
  if (listened_) {
    listened_->remove_object_listener(this);
    listened_->remove_difference_listener_everywhere(this);
  }
  if (merge_) merge_->remove_merge_listener(this);
  listened_ = nullptr;
  merge_ = nullptr;
}

// The old merge is left first in every case, so passing null simply detaches. The missing
// controller is reported before either pointer is set, which leaves the object detached and not
// half registered.
void FileDiffStatistics::attach(MergeController* merge) {
  detach();
  if (!merge) return;
  DiffController* controller = merge->diff_controller();
  if (!controller) QelError::raise(QEL_ERR_BAD_STATE);
  merge_ = merge;
  listened_ = controller;
  controller->add_object_listener(this);
  uint32_t count = 0;
  const SCouple* couples = merge->schema_couples(count);
  for (uint32_t k = 0; k < count; ++k)
    if (controller->find_couple(couples[k]) >= 0) controller->add_difference_listener(couples[k], this);
  merge->add_merge_listener(this);
  // Emptying the amounts makes is_complete false until the first computation, as long as the
  // schema has couples.
  amounts_.clear();
  counts_.clear();
  progress_done_ = progress_total_ = 0;
  mark_dirty();
}

// Meant to be called repeatedly: before the delay has passed it does nothing and reports no
// change. The flag is also set when only the running progress moved, so a caller may see a change
// with the same statistics.
void FileDiffStatistics::refresh(bool& changed) {
  // 1-2.
  changed = false;
  if (!merge_ || !listened_) return;
  if (clock_->now_ms() - watch_start_ < refresh_delay_) return;
  // 3.
  if (!up_to_date_) {
    compute();
    changed = true;
  }
  // 4.
  uint64_t done = 0, total = 0;
  listened_->running_progress(done, total);
  if (done != progress_done_ || total != progress_total_) changed = true;
  progress_done_ = done;
  progress_total_ = total;
  // 5.
  watch_start_ = clock_->now_ms();
}

// Marks are only set, never cleared, so the same vector can be passed for several sides to gather
// operations that overlap on any of them. Operations beyond the vector's end still add their
// amounts but leave no mark.
void FileDiffStatistics::add_overlaps(const IObjArrayConst<SOperationForStatistics>& operations,
                                      const std::vector<SPositionRange>& own, SStatistics& amounts,
                                      std::vector<bool>& marked) {
  std::vector<uint8_t> counted(operations.count(), 0);
  add_overlaps_of(operations, own, amounts, counted);
  for (size_t i = 0; i < counted.size() && i < marked.size(); ++i)
    if (counted[i]) marked[i] = true;
}

void FileDiffStatistics::compute() {
  if (!merge_ || !listened_) return;
  DiffController& controller = *listened_;
  MergeSchema* schema = merge_->schema();
  // 1.
  uint32_t couple_count = 0;
  const SCouple* couples = merge_->schema_couples(couple_count);
  // Fresh zeros, one record per schema couple in schema order. A couple that is skipped below, for
  // instance because the controller does not know it, keeps zeros and so still has its place.
  amounts_.assign(couple_count, SDiffStatistics());
  counts_.assign(couple_count, SDiffStatistics());
  merge_amounts_ = SMergeStatistics();
  merge_counts_ = SMergeStatistics();
  std::vector<SPositionRange> own;
  // 2.
  for (const std::unique_ptr<DiffController::SAnnotatedTextAssociation>& owned : controller.associations()) {
    const DiffController::SAnnotatedTextAssociation& a = *owned;
    for (uint32_t k = 0; k < couple_count; ++k) {
      const int32_t files[2] = {int32_t(couples[k].first), int32_t(couples[k].second)};
      if (!a.side(files[0]) || !a.side(files[1])) continue;
      // a.
      const int32_t index = controller.find_couple(couples[k]);
      if (index < 0) continue;
      Seq::SingleChangeList single;
      const std::array<SPositionRange, 2> ranges = get_couple_ranges(a, couples[k]);
      // With no schema there is no master side, and one-sided changes all count as insertions.
      const int32_t master = schema ? schema->get_master_side(couples[k]) : -1;
      const SCopiedChanges changes(controller.couple_change_list(a, uint32_t(index), single), master);
      // b.
      std::vector<uint8_t> counted(2 * changes.changes.size() + 1, 0);
      // Amounts add up over both sides while the marks are shared. A change of 10 owned units on
      // one side and 4 on the other adds 14 to the amount of changes but 1 to their count.
      for (int s = 0; s < 2; ++s) {
        if (length(ranges[size_t(s)]) == 0) continue;
        const CopiedChangeOperations operations(changes, s, ranges[size_t(s)]);
        const DiffController::SAnnotatedTextAssociationSide& side = *a.side(files[s]);
        own.clear();
        static_cast<void>(get_own_ranges(controller, a, files[s], side.begin, side.end, own));
        add_overlaps_of(operations, own, amounts_[k], counted);
      }
      // c.
      add_counts(counted, counts_[k]);
    }
  }
  // 3.
  uint32_t side_count = 0;
  const int32_t* files = merge_->schema_files(side_count);
  for (const std::unique_ptr<DiffController::SAnnotatedTextAssociation>& owned : controller.associations()) {
    const DiffController::SAnnotatedTextAssociation& a = *owned;
    const MergeController::SMergeAnnotatedTextAssociation* record = merge_->merge_record(&a);
    // Side s of the record is paired with schema file s below, so a record with a different number
    // of sides cannot be read here.
    if (!record || record->zones.side_count() != side_count) continue;
    const std::vector<SPositionRange> ranges = merge_->association_ranges(a);
    std::vector<uint8_t> counted(2 * size_t(record->zones.count()) + 1, 0);
    const SCopiedZones copied(record->zones, side_count);
    for (uint32_t s = 0; s < side_count; ++s) {
      // An association may lack some of the schema's files; such a side adds nothing, and the
      // others are still counted.
      if (length(ranges[s]) == 0 || !a.side(files[s])) continue;
      const CopiedZoneOperations operations(copied, s, ranges[s]);
      const DiffController::SAnnotatedTextAssociationSide& side = *a.side(files[s]);
      own.clear();
      static_cast<void>(get_own_ranges(controller, a, files[s], side.begin, side.end, own));
      add_overlaps_of(operations, own, merge_amounts_, counted);
    }
    add_counts(counted, merge_counts_);
  }
  // 4.
  up_to_date_ = true;
}

// Compares sizes only: it says whether a record exists for each couple, not whether the figures
// are current, so it stays true after a mark. With no merge attached the result is false, although
// the count is then 0.
bool FileDiffStatistics::is_complete() const {
  uint32_t count = 0;
  if (merge_) merge_->schema_couples(count);
  return merge_ && amounts_.size() == count;
}

// Sums over couples, and each couple's amount covers both its sides, so text of a file that
// belongs to two couples can be counted in both.
int64_t FileDiffStatistics::total_not_yet_compared_amount() const {
  int64_t total = 0;
  for (const SDiffStatistics& a : amounts_) total += a.not_yet_compared;
  return total;
}

}  // namespace Qel::Differentiation::DynamicText
