// Difference statistics of a merge: per couple of the merge schema how much
// is inserted, deleted, changed, unchanged or not yet compared (amounts in
// items, and counts of operations), and how the merge's zones are classed.
// The record listens to both controllers, marks itself out of date on every
// event and recomputes only when refreshed once the refresh delay has
// passed since the last event.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "foundation/core/qel_array.h"

namespace Qel::Differentiation::DynamicText {

// Counters by operation kind.
struct SStatistics {
  virtual ~SStatistics() = default;
  // Adds the amount to the kind's counter; a kind the record does not
  // count: QelError QEL_ERR_INCONSISTENT without text.
  virtual void add(uint32_t kind, int64_t amount) = 0;
};

// One couple's statistics.
struct SDiffStatistics : SStatistics {
  static constexpr uint32_t kInsertion = 0, kDeletion = 1, kChange = 2, kUnchanged = 3, kNotYetCompared = 8;

  int64_t insertions = 0;
  int64_t deletions = 0;
  int64_t changes = 0;
  int64_t unchanged = 0;
  int64_t not_yet_compared = 0;

  void add(uint32_t kind, int64_t amount) override;
  SDiffStatistics& operator+=(const SDiffStatistics& other);
  SDiffStatistics& operator-=(const SDiffStatistics& other);
  friend SDiffStatistics operator+(SDiffStatistics a, const SDiffStatistics& b) { return a += b; }
  friend SDiffStatistics operator-(SDiffStatistics a, const SDiffStatistics& b) { return a -= b; }
  friend bool operator==(const SDiffStatistics& a, const SDiffStatistics& b) {
    return a.insertions == b.insertions && a.deletions == b.deletions && a.changes == b.changes &&
           a.unchanged == b.unchanged && a.not_yet_compared == b.not_yet_compared;
  }
  // 0 different (insertions, deletions or changes), else 2 while something
  // is not compared yet, else 1; the unchanged counter takes no part.
  int32_t equality_state() const;
};

// The statistics of a merge's zones.
struct SMergeStatistics : SStatistics {
  static constexpr uint32_t kWithoutDifference = 0, kMergeable = 1, kConflicting = 2, kUndecided = 4;

  int64_t conflicting = 0;
  int64_t mergeable = 0;
  int64_t without_difference = 0;
  int64_t undecided = 0;

  void add(uint32_t kind, int64_t amount) override;
  SMergeStatistics& operator+=(const SMergeStatistics& other);
  SMergeStatistics& operator-=(const SMergeStatistics& other);
  friend SMergeStatistics operator+(SMergeStatistics a, const SMergeStatistics& b) { return a += b; }
  friend SMergeStatistics operator-(SMergeStatistics a, const SMergeStatistics& b) { return a -= b; }
  friend bool operator==(const SMergeStatistics& a, const SMergeStatistics& b) {
    return a.conflicting == b.conflicting && a.mergeable == b.mergeable &&
           a.without_difference == b.without_difference && a.undecided == b.undecided;
  }
  // 0 when something conflicts or merges, else 2 while something is
  // undecided, else 1.
  int32_t equality_state() const;
};

// One operation of a side: its kind and the stretch of the side it covers.
struct SOperationForStatistics {
  uint32_t kind = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const SOperationForStatistics&, const SOperationForStatistics&) = default;
};

// The operations of one side of a couple's change list inside an
// association's ranges: unchanged stretches at even indexes, the changes
// [first, last) at odd ones.
class OperationsStatisticsForChangeListSide final : public IObjArrayConst<SOperationForStatistics> {
 public:
  // `master_side` 0 or 1, -1 when the couple has none; `ranges` the
  // association's range on the couple's first and second file.
  OperationsStatisticsForChangeListSide(int side, int32_t master_side, const SPositionRange ranges[2],
                                        const Seq::IChangeListConst& changes, uint32_t first, uint32_t last);
  SOperationForStatistics item(uint32_t index) const override;
  uint32_t count() const override { return 2 * (last_ - first_) + 1; }
  // A change's kind for a couple of that master side.
  static uint32_t kind_of(const Seq::SChange& change, int32_t master_side);

 private:
  int side_;
  int32_t master_side_;
  SPositionRange ranges_[2];
  const Seq::IChangeListConst* changes_;
  uint32_t first_;
  uint32_t last_;
};

// The same over a merge's zones on one side: the stretches between zones
// (kind 0) at even indexes, the zones classed by their metadata at odd ones.
class OperationsStatisticsForZoiListSide final : public IObjArrayConst<SOperationForStatistics> {
 public:
  OperationsStatisticsForZoiListSide(const Seq::ZoneOfInterestList& zones, uint32_t side, const SPositionRange& range)
      : zones_(&zones), side_(side), range_(range) {}
  SOperationForStatistics item(uint32_t index) const override;
  uint32_t count() const override { return 2 * zones_->count() + 1; }
  // A zone's kind from its metadata word.
  static uint32_t kind_of(Seq::SZoneOfInterestMetadata word);

 private:
  const Seq::ZoneOfInterestList* zones_;
  uint32_t side_;
  SPositionRange range_;
};

class FileDiffStatistics : public DiffController::DiffEvents,
                           public DiffController::ObjectsEvents,
                           public MergeController::MergeEvents {
 public:
  // Milliseconds of a steady clock; tests give their own.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual int64_t now_ms() const = 0;
  };
  class SteadyClock final : public Clock {
   public:
    int64_t now_ms() const override {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
  };
  static constexpr int64_t kDefaultRefreshDelay = 1000;

  // Nothing attached; the steady clock unless one is given (not owned).
  explicit FileDiffStatistics(const Clock* clock = nullptr);
  virtual ~FileDiffStatistics();
  FileDiffStatistics(const FileDiffStatistics&) = delete;
  FileDiffStatistics& operator=(const FileDiffStatistics&) = delete;

  // Every event: out of date, and the stop watch starts again.
  void on_new_differences(const DiffController::SNewDifferencesEvent&) override { mark_dirty(); }
  void side_set(int32_t, const DiffController::SAnnotatedTextAssociation&) override { mark_dirty(); }
  void object_added_or_removed(const SPositionedTextItem&, int32_t) override { mark_dirty(); }
  void side_changed(int32_t, const DiffController::SAnnotatedTextAssociation&, const DiffController::SEdit&, int32_t,
                    const SPositionRange&) override {
    mark_dirty();
  }
  void merge_changed(const MergeController::SMergeEvolution&) override { mark_dirty(); }
  void mark_dirty();

  void set_refresh_delay(int64_t ms) { refresh_delay_ = ms; }
  int64_t refresh_delay() const { return refresh_delay_; }
  // Detaches from the previous merge controller; attached to one, listens
  // to its diff controller's objects and every schema couple's differences
  // (and to its merges), with empty arrays and no progress, out of date. A
  // merge controller without a diff controller: QelError
  // QEL_ERR_BAD_STATE without text.
  void attach(MergeController* merge);
  // Once the delay has passed since the last event: recomputes when out of
  // date, reads the running comparisons' progress; whether either changed.
  void refresh(bool& changed);
  void compute();
  bool is_complete() const;
  bool is_up_to_date() const { return up_to_date_; }

  const SDiffStatistics& couple_amounts(uint32_t index) const { return amounts_.at(index); }
  const SDiffStatistics& couple_counts(uint32_t index) const { return counts_.at(index); }
  uint32_t couple_count() const { return uint32_t(amounts_.size()); }
  const SMergeStatistics& merge_amounts() const { return merge_amounts_; }
  const SMergeStatistics& merge_counts() const { return merge_counts_; }
  void progress(uint64_t& done, uint64_t& total) const {
    done = progress_done_;
    total = progress_total_;
  }
  int64_t total_not_yet_compared_amount() const;

  // Adds the overlaps of the operations with the own ranges (both in
  // increasing order) to `amounts` under each operation's kind; marks the
  // operations that overlapped one or more.
  static void add_overlaps(const IObjArrayConst<SOperationForStatistics>& operations,
                           const std::vector<SPositionRange>& own, SStatistics& amounts, std::vector<bool>& marked);

 private:
  void detach();

  // Members, in this order.
  bool up_to_date_ = false;
  const Clock* clock_;
  int64_t watch_start_ = 0;
  int64_t refresh_delay_ = kDefaultRefreshDelay;
  std::vector<SDiffStatistics> amounts_;
  std::vector<SDiffStatistics> counts_;
  SMergeStatistics merge_amounts_;
  SMergeStatistics merge_counts_;
  uint64_t progress_done_ = 0;
  uint64_t progress_total_ = 0;
  MergeController* merge_ = nullptr;
  DiffController* listened_ = nullptr;
  std::unique_ptr<SteadyClock> own_clock_;
};

}  // namespace Qel::Differentiation::DynamicText
