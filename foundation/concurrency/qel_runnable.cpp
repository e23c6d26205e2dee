/*
 * Runs units of work, tells others when they end and lets threads wait for that under a breaker
 * that can stop the wait. A runnable signals its end to registered signalers; a wait list uses
 * such a signal to pass the runnable on to its listener, and a breaker counts the signals on a
 * semaphore. QelRunnableList is itself a runnable that works through a queue, either in its own
 * run or through a consumer that calls take_next. Watcher events travel the same way, as a
 * runnable holding a clone of the event.
 */
#include "foundation/concurrency/qel_runnable.h"

#include <chrono>
#include <thread>

#include "foundation/concurrency/qel_watch_link.h"
#include "foundation/core/qel_storage.h"

// --- QelRunnable ----------------------------------------------------------------

QelRunnable::QelRunnable() = default;

QelRunnable::~QelRunnable() {
  // Set before the end is signaled, because QelRunnableWaitList::signal tests it to avoid
  // releasing a runnable that is already being destroyed.
  m_dying.store(true, std::memory_order_release);
  signal_end();
  m_end_signalers.clear();
  m_ready_signalers.clear();
}

void QelRunnable::signal_end() {
  QelLocker locker(m_lock);
  locker.enter();
  // The exchange tells the first call from later ones: while the flag is up, another call does not
  // signal the end signalers again. Readiness is set either way, so whoever waits for it also
  // learns of the end.
  const bool was = m_ended.exchange(true, std::memory_order_acq_rel);
  if (!was)
    m_end_signalers.signal_all(this, locker);
  else
    locker.unlock();
  set_ready(true);
}

void QelRunnable::add_end_signaler(const WeakSignalerRef& signaler) { m_end_signalers.add(signaler, this); }

void QelRunnable::add_ready_signaler(const WeakSignalerRef& signaler) { m_ready_signalers.add(signaler, this); }

void QelRunnable::set_ready(bool ready) { m_ready_signalers.set_state(ready, this); }

// --- QelRunnableWaitList --------------------------------------------------------

QelRunnableWaitList::~QelRunnableWaitList() {
  QelLocker locker(m_lock);
  locker.enter();
  m_waiting.remove_all();
}

void QelRunnableWaitList::set_listener(QelRunnableHandler* listener) {
  QelLocker locker(m_lock);
  locker.enter();
  m_listener = listener;
}

// The runnable is listed before the registration, because signal ignores one it cannot find. The
// lock is given up in between, as signal takes it too and may run as soon as the signaler is
// registered.
void QelRunnableWaitList::add(const QelSmartPtr<QelRunnable>& runnable, Registration registration) {
  if (!runnable) return;
  {
    QelLocker locker(m_lock);
    locker.enter();
    *m_waiting.find_or_insert(runnable.get()) = runnable;
  }
  ((*runnable).*registration)(QelRunnable::WeakSignalerRef(this));
}

void QelRunnableWaitList::signal(QelRunnable* runnable) {
  QelLocker locker(m_lock);
  locker.enter();
  auto* cell = m_waiting.find(runnable);
  if (!cell) return;
  if (runnable->is_dying()) {
    // The runnable is being destroyed: its reference is given up without a
    // call into it.
    cell->value.detach();
    m_waiting.remove(runnable);
    return;
  }
  // Without a listener the runnable stays listed, and setting a listener later does not submit it
  // by itself.
  if (!m_listener) return;
  // The reference moves out of the cell before the cell is removed, which keeps the runnable alive
  // until submit has it.
  QelSmartPtr<QelRunnable> kept = std::move(cell->value);
  m_waiting.remove(runnable);
  QelRunnableHandler* listener = m_listener;
  // The listener is called without the lock, so its submit may add to this list again. It must
  // outlive a call already under way, even after set_listener has replaced it.
  locker.unlock();
  listener->submit(kept);
}

uint32_t QelRunnableWaitList::count() const {
  QelLocker locker(m_lock);
  locker.enter();
  return m_waiting.count();
}

// --- Breakers -------------------------------------------------------------------

bool QelRunnableBreaker::wait_until(Predicate predicate, void* data, int32_t timeout_ms) {
  // The time-out counts sleeps, not clock time: 3 means up to four tests with three sleeps between
  // them, and 0 means a single test. With -1 the loop ends only on the predicate or a stop.
  for (;;) {
    if (predicate(data)) return true;
    if (timeout_ms == 0 || !keep_going()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (timeout_ms != -1) --timeout_ms;
  }
}

// The semaphore starts at 0 and each end adds one, so acquiring it count times waits for all the
// runnables in whatever order they end. The entries must not be null. A stop is reported even when
// count is 0.
bool QelRunnableBreaker::wait_for_runnables(QelRunnable* const* runnables, uint32_t count) {
  if (!keep_going()) return false;
  if (count == 0) return true;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> signaler(
      new QelSemaphoreRunnableEndSignaler(0, static_cast<int>(count)));
  const QelRunnable::WeakSignalerRef ref(signaler.get());
  for (uint32_t i = 0; i < count; ++i) runnables[i]->add_end_signaler(ref);
  for (uint32_t i = 0; i < count; ++i)
    if (!acquire(&signaler->semaphore(), 100)) return false;
  return true;
}

// The time-out is only the interval between two questions to the breaker, not a limit on the whole
// wait. False means a stop or an error other than a time-out; true means the mechanism is held and
// must be released by the caller where it needs that.
bool QelRunnableBreaker::acquire(QelLockingMechanism* mechanism, int32_t timeout_ms) {
  int32_t code = mechanism->acquire(timeout_ms);
  while (code == QEL_ERR_TIMEOUT && keep_going()) code = mechanism->acquire(timeout_ms);
  if (!keep_going()) {
    // A wait that ends on a stop leaves nothing acquired.
    if (!qel_is_error(code)) static_cast<void>(mechanism->release());  // the stop is what is reported
    return false;
  }
  return !qel_is_error(code);
}

bool QelRunnableBreaker::wait_for_list(const CQELList<QelSmartPtr<QelRunnable>>& runnables) {
  FixedStorageS<QelRunnable*> array;
  // Lack of memory is thrown, so that it cannot be taken for the false of a wait that was stopped.
  if (!array.reallocate(runnables.count())) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorageS");
  uint32_t i = 0;
  // Only plain pointers are copied: the list has to keep its references until the wait returns.
  for (auto it = runnables.begin(); it != runnables.end(); ++it) *array.item(i++) = it->get();
  return wait_for_runnables(array.data(), i);
}

bool qel_wait_for_runnable(const QelSmartPtr<QelRunnable>& runnable, QelRunnableBreaker* breaker,
                           int32_t timeout_ms) {
  if (!runnable || runnable->is_ended()) return true;
  // Without a breaker there is no waiting at all: the answer for a runnable still going is false
  // at once.
  if (!breaker) return false;
  QelRunnable* r = runnable.get();
  // A wait with a time-out polls, also for a runnable that signals its end:
  // blocking on the end signaler would not see the time-out.
  if (r->signals_end() && timeout_ms == -1) return breaker->wait_for_runnables(&r, 1);
  return breaker->wait_until([](void* data) { return static_cast<QelRunnable*>(data)->is_ended(); }, r,
                             timeout_ms);
}

// --- QelRunnableList ------------------------------------------------------------

QelRunnableList::QelRunnableList(bool option_a, bool option_b) : m_option_a(option_a), m_option_b(option_b) {}

QelRunnableList::~QelRunnableList() {
  // The watchers are released while the queue and the consumer are still intact. Runnables left in
  // the queue are dropped without being run.
  QelWatched::release_watchers();
  QelLocker locker(m_queue_lock);
  locker.enter();
  m_consumer.reset();
  m_queue.clear();
}

void QelRunnableList::submit(const QelSmartPtr<QelRunnable>& runnable) {
  if (!runnable) return;
  QelLocker locker(m_queue_lock);
  locker.enter(2);
  if (runnable->is_ended()) return;
  m_queue.push_back(runnable);
  // The consumer signaler runs under the queue lock: it must not call back
  // into the list (a provider task's wake-up signaler only posts).
  if (m_consumer) m_consumer->signal(this);
  // New work makes the list unfinished again. This happens under the queue lock, as in run, so the
  // flag cannot be overwritten by a run that saw the queue empty earlier.
  set_ended_flag(false);
}

bool QelRunnableList::take_next(QelSmartPtr<QelRunnable>& next, bool& exhausted,
                                const QelRefPtr<QelRunnable::Signaler>& wake_up) {
  QelLocker locker(m_queue_lock);
  locker.enter();
  if (!m_queue.is_empty()) {
    next = std::move(*m_queue.begin());
    m_queue.erase(m_queue.begin());
    return true;
  }
  exhausted = m_closed;
  // The wake-up is stored under the same lock as the test for an empty queue, so a submit cannot
  // slip in between and go unnoticed. A closed list stores none and reports exhausted instead.
  if (!m_closed) m_consumer = wake_up;
  return false;
}

void QelRunnableList::detach_consumer(const QelRefPtr<QelRunnable::Signaler>&) {
  QelLocker locker(m_queue_lock);
  locker.enter();
  // There is one consumer at a time, so the one stored is dropped whatever the argument.
  m_consumer.reset();
}

uint32_t QelRunnableList::queued_count() const {
  QelLocker locker(m_queue_lock);
  locker.enter();
  return m_queue.count();
}

// Runs the front runnable outside the queue lock and leaves it queued until it has finished. In
// step mode, with A and B queued, a step that leaves A with more to do keeps both; the step that
// finishes A leaves B, and more stays true until B is done too. Without step the loop goes on
// until the queue is empty.
void QelRunnableList::run(bool step, bool& more, QelRunnableBreaker* breaker) {
  more = false;
  set_started();
  QelLocker locker(m_queue_lock);
  locker.enter(2);
  while (!m_queue.is_empty() && (*m_queue.begin())->is_ended()) m_queue.erase(m_queue.begin());
  if (m_queue.is_empty()) {
    signal_end();
    return;
  }
  QelSmartPtr<QelRunnable> current = *m_queue.begin();
  locker.unlock();

  // Call this with the queue lock held. The front is compared first because take_next may have
  // removed the runnable while the lock was open.
  auto drop_front_if_current = [&] {
    if (!m_queue.is_empty() && *m_queue.begin() == current) m_queue.erase(m_queue.begin());
  };

  if (step) {
    bool inner_more = false;
    current->run(true, inner_more, breaker);
    locker.enter(2);
    if (!inner_more) drop_front_if_current();
  } else {
    for (;;) {
      bool inner_more = false;
      do {
        inner_more = false;
        current->run(false, inner_more, breaker);
      } while (inner_more);
      locker.enter(2);
      drop_front_if_current();
      // The loop is left with the lock held, which the ended flag below relies on.
      if (m_queue.is_empty()) break;
      current = *m_queue.begin();
      locker.unlock();
    }
  }
  const bool empty = m_queue.is_empty();
  set_ended_flag(empty);
  more = !empty;
  locker.unlock();
  // The last reference may go here, so the runnable's destructor runs after the queue lock is
  // released.
  current.reset();
}

// --- Runnable events ------------------------------------------------------------

void IQelRunnableWatcher::on_event(QelWatcherBase* record, const QelWatcherEvent& event) {
  if (event.kind() != QelRunnableEvent::runnable_kind) return;
  if (auto* runnable_event = dynamic_cast<const QelRunnableEvent*>(&event))
    on_runnable_event(record->watched(), *runnable_event);
}

void QelWatched::post_event(QelRunnableHandler* runner, const QelWatcherEvent& event) {
  if (!runner) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INVALID_PARAMETER);
  }
  // With no source left to watch, the event is dropped silently and nothing is submitted.
  QelWatchable* source = first_watched_source();
  if (!source) return;
  // The runnable attaches its passive record to the source under the
  // watch-link lock; from then on the source's death turns its run into a
  // no-op.
  QelSmartPtr<QelRunnable> runnable(new QelWatchedEventRunnable(source, event.clone()));
  runner->submit(runnable);
}

QelWatchedEventRunnable::QelWatchedEventRunnable(QelWatchable* source, QelWatcherEvent* event)
    : m_event(event) {
  if (source) source->add_watcher(&m_source, source);
}

QelWatchedEventRunnable::~QelWatchedEventRunnable() {
  delete m_event;
  m_event = nullptr;
  // The source was given the address of this record, so the record is detached before its memory
  // goes.
  m_source.detach();
  QelWatched::release_watchers();
}

void QelWatchedEventRunnable::run(bool /*step*/, bool& more, QelRunnableBreaker* /*breaker*/) {
  more = false;
  set_started();
  // The source may be destroyed on another thread: the look-up and the
  // notification's start happen under one hold of the watch-link lock.
  if (m_event) qel_notify_watched(m_source, *m_event);
  // The end is signaled even when the source is gone, so that waiters do not hang on an event
  // nobody received.
  signal_end();
}

// The runnable is born ended and only carries a result, so qel_wait_for_runnable returns true for
// it at once.
QelDummyRunnable::QelDummyRunnable(const QelError& error) : m_result(error) {
  // Saving took the description from the thread: it goes back.
  static_cast<void>(QelError(m_result));
  set_started();
  signal_end();
}

void QelDummyRunnable::run(bool /*step*/, bool& more, QelRunnableBreaker* /*breaker*/) {
  more = false;
  set_started();
  signal_end();
}
