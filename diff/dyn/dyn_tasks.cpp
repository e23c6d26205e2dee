#include "diff/dyn/dyn_tasks.h"

#include <new>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

void DiffController::SComparisonRange::set_couple(uint32_t couple, bool is_dependent) {
  if (couple > kCoupleMask) throw QelError(QEL_ERR_INCONSISTENT, u"couple index beyond 16 bits in a comparison range");
  couple_word = couple | (is_dependent ? kDependentFlag : 0);
}

DiffController::SPreparationTask::SPreparationTask(Seq::TextSeqInput* task_input, const Seq::SRange1& task_range)
    : dependencies(new QelRunnableDependencies(weak_reference())), input(task_input), range(task_range) {}

void DiffController::SPreparationTask::run(bool, bool& pending, QelRunnableBreaker* breaker) {
  pending = false;
  set_started();
  int32_t code = QEL_OK;
  EitherBreaker either(breaker, &stop_breaker);
  try {
    if (input) input->prepare(code, range, &either);
  } catch (const QelError& error) {
    code = error.code();
  } catch (const std::bad_alloc&) {
    code = QEL_ERR_NO_MEMORY;
  }
  result.store(code, std::memory_order_release);
  signal_end();
}

}  // namespace Qel::Differentiation::DynamicText
