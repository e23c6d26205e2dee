/*
 * Carries a job from the worker's result to the waiter's answer; the flags for end, attention and
 * hold change only under m_lock. The first ending wins: finish and cancel leave a finished job
 * alone, and m_finished is never reset. A result needing attention stays open until has_ended,
 * called by the waiter, requeues the job, prompts or ends it. Hooks and signal_end run after
 * m_lock is released, since the mutex is not recursive and a hook may call back into the job.
 */
#include "vfs/web/web_job.h"

#include "foundation/core/qel_error_codes.h"

void QxWebPromptState::reset() {
  generation.store(0);
  const std::lock_guard<std::mutex> guard(lock);
  login_error = QelSavedError();
}

QelSavedError QxWebPromptState::get_login_error() {
  const std::lock_guard<std::mutex> guard(lock);
  return login_error;
}

QxFSCUrlJob::QxFSCUrlJob(QxWebJobKind kind, Hooks hooks, QxWebPromptState* site_prompts)
    : m_hooks(std::move(hooks)), m_prompts(site_prompts) {
  attempt.kind = kind;
}

QxFSCUrlJob::~QxFSCUrlJob() { QelWatched::release_watchers(); }

void QxFSCUrlJob::run(bool /*step*/, bool& more, QelRunnableBreaker* /*breaker*/) { more = false; }

void QxFSCUrlJob::wake_waiters() const {
  if (m_hooks.wake_waiters) m_hooks.wake_waiters();
}

void QxFSCUrlJob::finish(int32_t code) {
  QelSavedError error{QelError(code)};
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished) return;
    m_error = std::move(error);
    m_finished = true;
    m_needs_attention = false;
    m_held = false;
  }
  signal_end();
  wake_waiters();
}

// Leaves m_finished false and signals no end; the waiter is only woken, and its next has_ended
// decides.
void QxFSCUrlJob::finish_needing_attention(int32_t code) {
  QelSavedError error{QelError(code)};
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished) return;
    m_error = std::move(error);
    m_needs_attention = true;
    m_held = false;
  }
  wake_waiters();
}

bool QxFSCUrlJob::take_for_worker() {
  const std::lock_guard<std::mutex> guard(m_lock);
  if (m_finished || m_held) return false;
  m_held = true;
  return true;
}

bool QxFSCUrlJob::held_by_worker() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_held;
}

// open must not call this job's locking methods, or it would deadlock; a cancel waits until it
// returns.
int32_t QxFSCUrlJob::unless_ended(const std::function<int32_t()>& open) {
  const std::lock_guard<std::mutex> guard(m_lock);
  if (m_finished) return QEL_ERR_CANCELED;
  return open();
}

void QxFSCUrlJob::cancel() {
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished) return;
    QelError::clear_thread_description();
    m_error = QelSavedError(QelError(QEL_ERR_CANCELED));
    m_finished = true;
    m_needs_attention = false;
    m_held = false;
  }
  if (m_hooks.wake_worker) m_hooks.wake_worker();
  signal_end();
  wake_waiters();
}

// Keeps m_error as it stands, so the waiter reads the code that was handed back, or a cancel's
// 1004.
bool QxFSCUrlJob::end_with_error() {
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_finished = true;
    m_needs_attention = false;
    m_held = false;
  }
  signal_end();
  return true;
}

bool QxFSCUrlJob::has_ended() {
  int32_t code = 0;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished) return true;
    if (!m_needs_attention) return false;
    code = m_error.code();
  }
  auto queue_again = [&] {
    {
      const std::lock_guard<std::mutex> guard(m_lock);
      // Cleared before requeueing: the worker may hand the job back at once, and clearing
      // afterwards would wipe that new request.
      m_needs_attention = false;
    }
    const int32_t queued = m_hooks.requeue ? m_hooks.requeue(*this) : QEL_ERR_FAILED;
    // A job that cannot be queued again (the worker stopped) ends with
    // that code rather than being waited for forever.
    if (queued >= 1000) {
      finish(queued);
      return true;
    }
    return false;
  };
  if (code == QEL_ERR_RETRY) return queue_again();
  if (code == QEL_ERR_AUTHENTICATION && m_hooks.prompt) {
    if (!prompter) {
      uint32_t none = 0;
      // Only the job that moves generation from 0 to 1 may prompt; the site's others end with
      // 1095. Each OK adds one, so the first confirmation gives 2, and the same job may ask again.
      if (m_prompts && !m_prompts->generation.compare_exchange_strong(none, 1)) return end_with_error();
      prompter = true;
    }
    if (m_hooks.prompt(*this)) {
      if (m_prompts) m_prompts->generation.fetch_add(1);
      return queue_again();
    }
    if (m_prompts) {
      // The site's lock is taken before the job's, inside error(); taking them in the reverse
      // order elsewhere could deadlock.
      const std::lock_guard<std::mutex> guard(m_prompts->lock);
      m_prompts->login_error = error();
    }
    return end_with_error();
  }
  return end_with_error();
}

bool QxFSCUrlJob::is_finished() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_finished;
}

bool QxFSCUrlJob::needs_attention() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_needs_attention;
}

QelSavedError QxFSCUrlJob::error() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_error;
}
