/*
 * Tracks staged work that runs as jobs and may be handed down a chain of nested continuations.
 * Completion and results are read from the innermost continuation's jobs, and entering a new stage
 * drops the nested continuation and the jobs of the previous one.
 */
#include "foundation/concurrency/qel_continuation.h"

#include "foundation/core/qel_error.h"
#include "platform/os_services.h"

wxIMPLEMENT_DYNAMIC_CLASS(QelContinuation, wxObject);

QelContinuation::~QelContinuation() { set_nested(nullptr); }

void QelContinuation::set_nested(QelContinuation* nested) {
  // Referenced before the old one is released, so setting the same object again cannot destroy it.
  if (nested) nested->add_reference();
  QelContinuation* previous = m_nested;
  m_nested = nested;
  if (previous) previous->release();
}

const QelContinuation& QelContinuation::innermost() const noexcept {
  const QelContinuation* current = this;
  while (current->m_nested) current = current->m_nested;
  return *current;
}

int32_t QelContinuation::collect_results() const {
  const CQELList<QelSmartPtr<QelRunnable>>& jobs = innermost().m_jobs;
  for (auto it = jobs.begin(); it != jobs.end(); ++it) {
    if (!*it) continue;
    const int32_t code = (*it)->get_result().code();
    // The first error in list order wins; lower codes are passed over.
    if (code >= QEL_ERR_FIRST) return code;
  }
  return 0;
}

int32_t QelContinuation::enter_stage(int32_t stage, bool& first_time) {
  first_time = false;
  // Coming back to the current stage reports how its jobs ended, with first_time false.
  if (stage == m_stage) return collect_results();
  if (!is_before(stage)) return 0;
  m_stage = stage;
  set_nested(nullptr);
  m_jobs.clear();
  first_time = true;
  return 0;
}

void QelContinuation::reset() {
  m_stage = no_stage;
  set_nested(nullptr);
  m_jobs.clear();
}

bool QelContinuation::is_done() const {
  const CQELList<QelSmartPtr<QelRunnable>>& jobs = innermost().m_jobs;
  for (auto it = jobs.begin(); it != jobs.end(); ++it)
    if (*it && !(*it)->is_ended()) return false;
  return true;
}

bool QelContinuation::wait(const QelContinuation* continuation, QelRunnableBreaker* breaker, int32_t& result) {
  if (is_idle(continuation)) {
    result = 0;
    return false;
  }
  while (!continuation->is_done()) {
    if (breaker && !breaker->keep_going()) {
      QelError::clear_thread_description();
      result = QEL_ERR_CANCELED;
      return false;
    }
    platform::sleep_milliseconds(1);
  }
  // True means the jobs ended and result was not written; their errors come from collect_results.
  return true;
}
