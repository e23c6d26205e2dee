// The controller's background work on a range: the preparation of one
// side's sequence input, the comparison of one window of a range, and the
// two providers that hand these tasks to the controller's provider task.
//
// A comparison provider owns its range's result space: it fills the space
// with the range's changes to compute and gives one comparison task per
// change the space marks to detail, once every preparation the range
// depends on has ended. The preparation provider keeps, per file, the inputs
// prepared (or in preparation) for each range, and the queue of the
// preparation tasks that are ready to run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_impoverished_input.h"
#include "diff/seq/seq_input.h"
#include "diff/seq/seq_result_space.h"
#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/concurrency/qel_task_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_range.h"

namespace Qel::Differentiation::DynamicText {

// Stops as soon as either breaker does (a null one never stops).
class EitherBreaker final : public QelRunnableBreaker {
 public:
  EitherBreaker(QelRunnableBreaker* first, QelRunnableBreaker* second) : first_(first), second_(second) {}
  bool keep_going() override {
    return (!first_ || first_->keep_going()) && (!second_ || second_->keep_going());
  }

 private:
  QelRunnableBreaker* first_;
  QelRunnableBreaker* second_;
};

// One range of a couple to compare, as the search for the next range found
// it: copied unchanged into its provider and each of its comparison tasks.
struct DiffController::SComparisonRange {
  static constexpr uint32_t kCoupleMask = 0xFFFF;
  static constexpr uint32_t kDependentFlag = 1u << 16;

  const SAnnotatedTextAssociation* association = nullptr;
  // The association's boundary before the range; null for the first range.
  const SPositionedTextItem::Coordinate* previous_boundary = nullptr;
  // The couple's index in bits 0-15; kDependentFlag when the range comes
  // from the association's dependent excerpts (the couple has a master).
  uint32_t couple_word = 0;
  uint32_t excerpt_index = 0;
  // The range status's flags and change indexes when it was found.
  uint32_t status_flags = 0;
  uint32_t first_change = 0;
  uint32_t end_change = 0;
  // How many edits each file of the couple had logged when the range
  // started: only those after them are replayed on its results.
  uint32_t logged_edits[2] = {0, 0};

  uint32_t couple() const { return couple_word & kCoupleMask; }
  bool dependent() const { return (couple_word & kDependentFlag) != 0; }
  // A couple index above 0xFFFF does not fit: QEL_ERR_INCONSISTENT.
  void set_couple(uint32_t couple, bool is_dependent);
  // Bit 3: compare the whole range; else re-detail its changes
  // [first_change, end_change).
  bool whole_comparison() const { return (status_flags & SDiffRangeStatus::kWholeComparison) != 0; }
  void clear_status() { status_flags = first_change = end_change = 0; }
};

// What one side of a range needs: built for both files of the couple before
// the range starts, completed by the preparation provider
// (DiffController::complete_side_input), copied into the comparison provider.
struct DiffController::SSideInput {
  const SAnnotatedTextAssociation* association = nullptr;
  // The association's boundaries on this side's file; both null when it has
  // no side there.
  const SPositionedTextItem::Coordinate* start = nullptr;
  const SPositionedTextItem::Coordinate* end = nullptr;
  // The owner's text filters for the association on the file.
  std::vector<Seq::STextImpoverishment> impoverishments;
  // The file's text with the filters applied; made on first use.
  QelSmartPtr<Seq::TextImpoverishmentSeqInput> filtered_input;
  // The side's range less the applicable sides nested in it.
  std::shared_ptr<const std::vector<SPositionRange>> ranges;
  // The association's category: the code of the algorithm that compares it.
  int32_t algorithm_code = 0;
  // What the code's algorithm reads; its source is the filtered text input.
  QelSmartPtr<Seq::TextSeqInput> prepared_input;
  // The task that prepares the prepared input for this range, when pending.
  QelSmartPtr<SPreparationTask> preparation_task;
  bool needs_preparation = false;

  // The positions between the two boundaries; [0, 0) without them.
  SPositionRange position_range() const;
};

// Prepares one side's input over its range, then ends. Its holders' count
// lives in a count block, so its own dependencies (made here, while the
// count is 0) leave it ready: a task with nothing registered on them runs
// at once. A stop request reaches the preparation through a breaker that
// stops when either the stop breaker or the runner's breaker does (pool
// threads give none).
class DiffController::SPreparationTask final : public QelBlockCounted<QelWatchedRunnable> {
 public:
  SPreparationTask(Seq::TextSeqInput* input, const Seq::SRange1& range);

  // Sets pending false, prepares, then ends; the outcome is `result` (a
  // QelError thrown by the input becomes its code, an allocation failure
  // QEL_ERR_NO_MEMORY), so the task always ends. A failure's text is kept
  // in `failure`, written before `result`.
  void run(bool step, bool& pending, QelRunnableBreaker* breaker) override;
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  // Clears the stop breaker's keep-going flag.
  void request_stop() override { stop_breaker.set_keep_going(false); }
  // Ended with the input prepared.
  bool succeeded() { return is_ended() && result.load(std::memory_order_acquire) == QEL_OK; }

  QelRefPtr<QelRunnableDependencies> dependencies;
  QelSmartPtr<Seq::TextSeqInput> input;
  Seq::SRange1 range;
  QelRunnableNoBreaker stop_breaker;
  std::atomic<int32_t> result{0};
  QelDescStr failure;

 private:
  ~SPreparationTask() override { QelWatched::release_watchers(); }
};

// Compares one window of a range (a change its result space marks to
// detail) with the window's algorithm, writing into the result space.
class DiffController::SComparisonTask final : public QelSingleCounted<QelWatchedRunnable>,
                                              public Seq::ResultSpace::DetailingTask {
 public:
  SComparisonTask(DiffController* controller, const SComparisonRange& range, Seq::ResultSpace* result_space);

  // Sets pending false; prepares the sides that need it (with the result
  // space's breaker), maps the window to items, runs the algorithm with the
  // result space's breaker. A failure (status QEL_ERR_FIRST or more, or a
  // QelError) is recorded in the controller's error list unless it is a
  // cancellation; then, in every case, the task ends in the result space
  // (failed with such a status) and as a runnable.
  void run(bool step, bool& pending, QelRunnableBreaker* breaker) override;
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  // The progress position times the item ratio, truncated.
  uint64_t work_done() override;
  uint64_t get_progress() { return work_done(); }
  int32_t status() const { return status_.load(std::memory_order_acquire); }

  DiffController* controller;
  SComparisonRange range;
  QelSmartPtr<Seq::TextSeqInput> inputs[2];
  bool needs_preparation[2] = {false, false};
  Seq::DiffAlgorithmPtr algorithm;
  // Item begins and ends (computed here), the change's positions, its index.
  Seq::SComparedZone window;
  Seq::ResultSpacePtr result_space;
  Seq::MatchSpacePtr match_space;
  QelSmartPtr<Qel::NoLockProgress> progress;
  std::atomic<double> item_ratio{0.0};

 private:
  ~SComparisonTask() override { QelWatched::release_watchers(); }
  int32_t compare();

  std::atomic<int32_t> status_{0};
};

// The provider of one range's comparison tasks. Its count lives in the
// count block of its signaler face, which its result space holds it by:
// those references keep the block, never the provider.
class DiffController::ComparisonTasksProvider final : public QelRunnableProvider,
                                                      public Seq::ResultSpace::Listener {
 public:
  ComparisonTasksProvider();

  // Copies the sides and the range, keeps the dependencies and the
  // controller, lists the end signaler; builds the algorithm chain from the
  // first side's code; fills the result space (a whole comparison: one
  // change over both sides' ranges to detail with the code and the chain's
  // length; else the range's excerpt changes [first, end) that need
  // details). 0, or the code of a QelError on the way (also kept in the
  // controller's error list by the scheduler).
  int32_t start(DiffController* controller, const SComparisonRange& range, const SSideInput sides[2],
                const QelRefPtr<QelRunnableDependencies>& dependencies,
                const QelRefPtr<QelRunnable::Signaler>& end_signaler);
  // The next comparison task, or why none: finished (stopped, or the
  // result space complete; the end signal fires once) or waiting (the
  // waiter kept, replacing the previous one).
  [[nodiscard]] bool take_next(QelSmartPtr<QelRunnable>& next, bool& finished,
                               const QelRefPtr<QelRunnable::Signaler>& waiter) override;
  bool next_runnable(QelSmartPtr<QelRunnable>& next, bool& finished, const QelRefPtr<QelRunnable::Signaler>& waiter) {
    return take_next(next, finished, waiter);
  }
  // Releases the kept waiter.
  void detach_consumer(const QelRefPtr<QelRunnable::Signaler>& waiter) override;
  // A result-space event: wakes the kept waiter.
  void signal(const Seq::ResultSpace::SResultSpaceEvent& event) override;
  // Tells every running task of the range to stop, and wakes the waiter
  // (keeping it): the next request finds the provider finished.
  void stop();
  bool is_stopping() const { return stopping_.load(std::memory_order_acquire); }
  // The result space's completion test.
  bool is_finished() const { return result_space_->completion_fired(); }
  bool end_fired() const { return end_fired_.load(std::memory_order_acquire); }

  void add_reference() override { control_block()->strong_count.add(); }
  bool release() override { return control_block()->strong_count.release_owner(static_cast<Seq::ResultSpace::Listener*>(this)); }
  int32_t reference_count() override { return control_block()->strong_count.load(); }
  int32_t reference_count() const override { return control_block()->strong_count.load(); }

  Seq::ResultSpace& result_space() const { return *result_space_; }
  const std::vector<SIdentifiedDiffAlgorithm>& chain() const { return chain_; }
  const SComparisonRange& range() const { return range_; }
  const SSideInput& side(int s) const { return sides_[s]; }
  // Steady-clock milliseconds of the last taking of results.
  int64_t last_result_time() const { return last_result_time_.load(std::memory_order_acquire); }
  void set_last_result_time(int64_t ms) { last_result_time_.store(ms, std::memory_order_release); }

 private:
  ~ComparisonTasksProvider() override;
  bool dependencies_ended() const;
  // Fires the end signal the first time: the list taken out under the lock,
  // each live signaler signalled (with no runnable) after it.
  void fire_end();
  // Fills the task from the window's chain entry; QEL_ERR_INCONSISTENT for
  // a code the chain does not hold. A side whose preparation ended failed
  // or stopped has an input that was never made ready: its windows fail
  // with the preparation's code and text.
  void equip(SComparisonTask& task, uint32_t code);

  std::atomic<int64_t> last_result_time_;
  Seq::ResultSpacePtr result_space_;
  std::atomic<bool> stopping_{false};
  DiffController* controller_ = nullptr;
  std::vector<SIdentifiedDiffAlgorithm> chain_;
  SComparisonRange range_;
  SSideInput sides_[2];
  QelRefPtr<QelRunnableDependencies> dependencies_;
  mutable QelCriticalSection lock_;
  QelRefPtr<QelRunnable::Signaler> waiter_;
  std::atomic<bool> end_fired_{false};
  std::vector<QelRunnable::WeakSignalerRef> end_signalers_;
};

// The controller's one provider of preparation tasks, and the inputs
// prepared for each file's ranges.
class DiffController::PreparationTasksProvider final : public QelRunnableProvider,
                                                       public Qel::RefCounted<PreparationTasksProvider> {
 public:
  explicit PreparationTasksProvider(DiffController* controller);

  // For each side: reuses the file's input prepared (or in preparation) for
  // the same association, range and code, collecting its task while it has
  // not ended; then the controller completes the side. A side that needs
  // preparation and has no pending task gets a new one, which is ready at
  // once and goes through the wait list to the runnable list. In the first
  // pass, false when neither side got a new task. Every pending task of both
  // sides is registered on the dependencies; true.
  bool prepare_couple(const SCouple& files, SSideInput sides[2], const QelRefPtr<QelRunnableDependencies>& dependencies,
                      bool first_pass);
  // Asks every pending preparation of the file (every file with -1) to
  // stop, registers the end signaler on it and counts it.
  void stop_file_preparation(int32_t file, const QelRefPtr<QelRunnable::Signaler>& end_signaler, uint32_t& count);
  // Drops everything prepared for the file (its tasks are not stopped).
  void forget_file(int32_t file);
  // Drops what was prepared for the association's ranges, on every file.
  void forget_association(const SAnnotatedTextAssociation* association);
  // Drops what was prepared on the file for ranges that meet `range`: a
  // side placed there or taken away changes the own ranges of the sides
  // around it, which their inputs were made of.
  void forget_around(int32_t file, const SPositionRange& range);
  // Grows or cuts the records to `count` files (QEL_ERR_NO_MEMORY without
  // text when the storage cannot be had).
  void set_file_count(uint32_t count);
  uint32_t file_count() const { return uint32_t(preparation_.size()); }
  const SFileTextPreparationInformation& preparation(uint32_t file) const { return *preparation_[file]; }

  [[nodiscard]] bool take_next(QelSmartPtr<QelRunnable>& next, bool& finished,
                               const QelRefPtr<QelRunnable::Signaler>& waiter) override;
  void detach_consumer(const QelRefPtr<QelRunnable::Signaler>& waiter) override;

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t reference_count() override { return ref_load(); }

  QelRunnableList& runnable_list() const { return *runnable_list_; }

 private:
  // A wait list torn down in place with the provider.
  class OwnedWaitList final : public QelRunnableWaitList {
   public:
    ~OwnedWaitList() override = default;
  };

  friend class Qel::RefCounted<PreparationTasksProvider>;
  ~PreparationTasksProvider();

  DiffController* controller_;
  std::vector<std::unique_ptr<SFileTextPreparationInformation>> preparation_;
  QelRefPtr<QelRunnableList> runnable_list_;
  OwnedWaitList wait_list_;
};

}  // namespace Qel::Differentiation::DynamicText

namespace Qel::Differentiation::DynamicText {

// One batch of changes taken from a result space: the range it was computed
// for, the span of its changes (starts, then ends of both sides) and the
// changes.
struct DiffController::SResult {
  SComparisonRange range;
  Seq::SRange2 batch;
  std::vector<Seq::SChange> changes;
  // A replayed edit met the batch: its stretch is compared again.
  bool touched_by_edits = false;
  // Edits were made since its range started (replayed on it or not).
  bool edited_since = false;
  // Taken while its comparison still runs: the comparison's end gives the
  // whole of its zone again, so the run's flags are left to that.
  bool intermediate = false;
};

}  // namespace Qel::Differentiation::DynamicText
