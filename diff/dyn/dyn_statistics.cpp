#include "diff/dyn/dyn_statistics.h"

#include <algorithm>

#include "diff/dyn/dyn_ranges.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

[[noreturn]] void unknown_kind() { QelError::raise(QEL_ERR_INCONSISTENT); }

uint64_t length(const SPositionRange& r) { return r.end > r.start ? r.end - r.start : 0; }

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
    SOperationForStatistics op{0, c.start[side_], c.end[side_]};
    const bool empty[2] = {c.start[0] == c.end[0], c.start[1] == c.end[1]};
    if (c.ignored())
      op.kind = SDiffStatistics::kUnchanged;
    else if (c.needs_details())
      op.kind = SDiffStatistics::kNotYetCompared;
    else if (!empty[0] && !empty[1])
      op.kind = SDiffStatistics::kChange;
    else if (master_side_ < 0 || empty[master_side_])
      op.kind = SDiffStatistics::kInsertion;
    else
      op.kind = SDiffStatistics::kDeletion;
    return op;
  }
  SOperationForStatistics op{SDiffStatistics::kUnchanged, ranges_[side_].start, ranges_[side_].end};
  if (k > 0) op.start = changes_->item(first_ + k - 1).end[side_];
  if (first_ + k < last_) op.end = changes_->item(first_ + k).start[side_];
  return op;
}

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
  if (!clock_) {
    own_clock_ = std::make_unique<SteadyClock>();
    clock_ = own_clock_.get();
  }
  watch_start_ = clock_->now_ms();
}

FileDiffStatistics::~FileDiffStatistics() { detach(); }

void FileDiffStatistics::mark_dirty() {
  up_to_date_ = false;
  watch_start_ = clock_->now_ms();
}

void FileDiffStatistics::detach() {
  if (listened_) {
    listened_->remove_object_listener(this);
    listened_->remove_difference_listener_everywhere(this);
  }
  if (merge_) merge_->remove_merge_listener(this);
  listened_ = nullptr;
  merge_ = nullptr;
}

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
  amounts_.clear();
  counts_.clear();
  progress_done_ = progress_total_ = 0;
  mark_dirty();
}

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

void FileDiffStatistics::add_overlaps(const IObjArrayConst<SOperationForStatistics>& operations,
                                      const std::vector<SPositionRange>& own, SStatistics& amounts,
                                      std::vector<bool>& marked) {
  // Operations and own ranges both grow along the side: one walk.
  size_t r = 0;
  for (uint32_t i = 0; i < operations.count(); ++i) {
    const SOperationForStatistics op = operations.item(i);
    while (r < own.size() && own[r].end <= op.start && !(own[r].end == op.start && op.start == op.end)) ++r;
    for (size_t j = r; j < own.size() && own[j].start < op.end; ++j) {
      const uint64_t from = std::max(own[j].start, op.start), to = std::min(own[j].end, op.end);
      if (to <= from) continue;
      amounts.add(op.kind, int64_t(to - from));
      marked[i] = true;
    }
  }
}

void FileDiffStatistics::compute() {
  if (!merge_ || !listened_) return;
  DiffController& controller = *listened_;
  MergeSchema* schema = merge_->schema();
  // 1.
  uint32_t couple_count = 0;
  const SCouple* couples = merge_->schema_couples(couple_count);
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
      const Seq::IChangeListConst& changes = controller.couple_change_list(a, uint32_t(index), single);
      const std::array<SPositionRange, 2> ranges = get_couple_ranges(a, couples[k]);
      const int32_t master = schema ? schema->get_master_side(couples[k]) : -1;
      // b.
      std::vector<bool> marked(2 * size_t(changes.count()) + 1, false);
      for (int s = 0; s < 2; ++s) {
        const OperationsStatisticsForChangeListSide operations(s, master, ranges.data(), changes, 0, changes.count());
        if (length(ranges[size_t(s)]) == 0) continue;
        const DiffController::SAnnotatedTextAssociationSide& side = *a.side(files[s]);
        own.clear();
        static_cast<void>(get_own_ranges(controller, a, files[s], side.begin, side.end, own));
        add_overlaps(operations, own, amounts_[k], marked);
      }
      // c.
      const OperationsStatisticsForChangeListSide kinds(0, master, ranges.data(), changes, 0, changes.count());
      for (uint32_t i = 0; i < marked.size(); ++i)
        if (marked[i]) counts_[k].add(kinds.item(i).kind, 1);
    }
  }
  // 3.
  uint32_t side_count = 0;
  const int32_t* files = merge_->schema_files(side_count);
  for (const std::unique_ptr<DiffController::SAnnotatedTextAssociation>& owned : controller.associations()) {
    const DiffController::SAnnotatedTextAssociation& a = *owned;
    const MergeController::SMergeAnnotatedTextAssociation* record = merge_->merge_record(&a);
    if (!record || record->zones.side_count() != side_count) continue;
    const std::vector<SPositionRange> ranges = merge_->association_ranges(a);
    std::vector<bool> marked(2 * size_t(record->zones.count()) + 1, false);
    for (uint32_t s = 0; s < side_count; ++s) {
      const OperationsStatisticsForZoiListSide operations(record->zones, s, ranges[s]);
      if (length(ranges[s]) == 0 || !a.side(files[s])) continue;
      const DiffController::SAnnotatedTextAssociationSide& side = *a.side(files[s]);
      own.clear();
      static_cast<void>(get_own_ranges(controller, a, files[s], side.begin, side.end, own));
      add_overlaps(operations, own, merge_amounts_, marked);
    }
    const OperationsStatisticsForZoiListSide kinds(record->zones, 0, side_count ? ranges[0] : SPositionRange{});
    for (uint32_t i = 0; i < marked.size(); ++i)
      if (marked[i]) merge_counts_.add(kinds.item(i).kind, 1);
  }
  // 4.
  up_to_date_ = true;
}

bool FileDiffStatistics::is_complete() const {
  uint32_t count = 0;
  if (merge_) merge_->schema_couples(count);
  return merge_ && amounts_.size() == count;
}

int64_t FileDiffStatistics::total_not_yet_compared_amount() const {
  int64_t total = 0;
  for (const SDiffStatistics& a : amounts_) total += a.not_yet_compared;
  return total;
}

}  // namespace Qel::Differentiation::DynamicText
