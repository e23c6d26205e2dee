// The controller's background work on a range: so far the preparation of
// one side's sequence input. The providers that hand tasks to the
// controller's pool come with the scheduling.
#pragma once

#include <atomic>
#include <cstdint>

#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_input.h"
#include "foundation/concurrency/qel_task_list.h"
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

  uint32_t couple() const { return couple_word & kCoupleMask; }
  bool dependent() const { return (couple_word & kDependentFlag) != 0; }
  // A couple index above 0xFFFF does not fit: QEL_ERR_INCONSISTENT.
  void set_couple(uint32_t couple, bool is_dependent);
  // Bit 3: compare the whole range; else re-detail its changes
  // [first_change, end_change).
  bool whole_comparison() const { return (status_flags & SDiffRangeStatus::kWholeComparison) != 0; }
  void clear_status() { status_flags = first_change = end_change = 0; }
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
  // QEL_ERR_NO_MEMORY), so the task always ends.
  void run(bool step, bool& pending, QelRunnableBreaker* breaker) override;
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  // Clears the stop breaker's keep-going flag.
  void request_stop() override { stop_breaker.set_keep_going(false); }

  QelRefPtr<QelRunnableDependencies> dependencies;
  QelSmartPtr<Seq::TextSeqInput> input;
  Seq::SRange1 range;
  QelRunnableNoBreaker stop_breaker;
  std::atomic<int32_t> result{0};

 private:
  ~SPreparationTask() override { QelWatched::release_watchers(); }
};

}  // namespace Qel::Differentiation::DynamicText
