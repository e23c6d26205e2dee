/*
 * Turns the separate ends of several runnables into one notification. Adding raises the registered
 * count, each signal raises the ended count, and the signal that first makes them equal runs
 * all_ended, which wakes the waiter. The dependencies class also holds a dependent runnable
 * unready from construction until then.
 */
#include "foundation/concurrency/qel_task_list.h"

// --- QelTaskListEndSignaler ---------------------------------------------------------

QelTaskListEndSignaler::~QelTaskListEndSignaler() = default;

void QelTaskListEndSignaler::add(QelRunnable* runnable, bool keep) {
  if (!runnable) return;
  if (keep) {
    QelLocker locker(m_lock);
    locker.enter();
    m_kept.emplace_back(runnable);
  }
  // Counted before the registration: a runnable that has ended signals
  // from inside it.
  m_registered.fetch_add(1, std::memory_order_acq_rel);
  runnable->add_end_signaler(QelRunnable::WeakSignalerRef(this));
}

void QelTaskListEndSignaler::signal(QelRunnable* runnable) {
  const uint32_t ended = m_ended.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (ended != m_registered.load(std::memory_order_acquire)) return;
  // Adding after the counts met at 1 and 1 can make them meet again at 2 and 2; the flag keeps
  // all_ended to one call.
  if (m_notified.exchange(true, std::memory_order_acq_rel)) return;
  all_ended(runnable);
}

void QelTaskListEndSignaler::set_waiter(const QelRunnable::WeakSignalerRef& waiter) {
  QelLocker locker(m_lock);
  locker.enter();
  m_waiter = waiter;
  // Read under the same lock as the store above, so either all_ended finds this waiter or this
  // call sees the flag, never both.
  const bool ended = m_waiter_reached;
  locker.unlock();
  if (!ended) return;
  if (auto strong = waiter.lock()) strong->signal(nullptr);
}

void QelTaskListEndSignaler::all_ended(QelRunnable* last) {
  QelLocker locker(m_lock);
  locker.enter();
  const QelRunnable::WeakSignalerRef waiter = m_waiter;
  m_waiter_reached = true;
  locker.unlock();
  if (auto strong = waiter.lock()) strong->signal(last);
}

// --- QelRunnableDependencies --------------------------------------------------------

QelRunnableDependencies::QelRunnableDependencies(QelWeakRunnableRef dependent) : m_dependent(std::move(dependent)) {
  if (auto strong = m_dependent.lock()) strong->set_ready(false);
}

void QelRunnableDependencies::all_ended(QelRunnable* last) {
  // The waiter is signalled before the dependent turns ready.
  QelTaskListEndSignaler::all_ended(last);
  if (auto strong = m_dependent.lock()) strong->set_ready(true);
}
