#include "foundation/concurrency/qel_thread_pool.h"

#include <cassert>

namespace {

constexpr int32_t kQueueRetries = 5;
constexpr uint32_t kSpareNodes = 1024;

// Wakes one waiting worker, or all. The condition is made with the pool and
// valid for its life, so signalling it cannot fail.
void wake_workers(QelSyncEvent& event, bool all) {
  [[maybe_unused]] const int result = all ? event.broadcast() : event.signal_one();
  assert(result == 0);
}

// Runs a runnable to the end of its slices; an exception ends it: it is
// logged and the runnable's end signalers fire, so that no wait hangs on it.
void run_guarded(QelRunnable* runnable, bool step, QelRunnableBreaker* breaker) {
  try {
    bool more = false;
    do {
      more = false;
      runnable->run(step, more, breaker);
    } while (more);
  } catch (...) {
    qel_log_current_exception("thread pool task");
    runnable->signal_end();
  }
}

}  // namespace

// --- QelThreadPool::Thread ------------------------------------------------------

QelThreadPool::Thread::~Thread() {
  // The thread uses this object until it is gone. Destroyed on that thread
  // itself, the stop declines (a thread cannot wait for itself) and the
  // helper's destructor lets the thread leave on its own.
  [[maybe_unused]] const bool stopped = stop(-1);
  assert(stopped || thread_id() == wxThread::GetCurrentId());
}

namespace {

// The thread storage a retired thread frees when it has left.
struct RetiredThreads {
  explicit RetiredThreads(CombStorage<QelThreadPool::Thread>&& leaving) : threads(std::move(leaving)) {}
  CombStorage<QelThreadPool::Thread> threads;
};

std::atomic<uint32_t> g_leaving_threads{0};

}  // namespace

void QelThreadPool::Thread::retire(CombStorage<Thread>&& threads) {
  m_retired = true;
  g_leaving_threads.fetch_add(1, std::memory_order_acq_rel);
  // Called on the thread itself, where the exit act is always taken.
  [[maybe_unused]] const bool taken = at_thread_exit(
      [](void* retired) {
        delete static_cast<RetiredThreads*>(retired);
        g_leaving_threads.fetch_sub(1, std::memory_order_acq_rel);
      },
      new RetiredThreads(std::move(threads)));
  assert(taken);
}

uint32_t QelThreadPool::leaving_thread_count() { return g_leaving_threads.load(std::memory_order_acquire); }

int32_t QelThreadPool::Thread::work() {
  for (;;) {
    const int32_t code = pool->take_next(this, current, false, nullptr);
    // Only this thread changes `current`, so it may be read without the lock.
    if (!m_retired && !qel_is_error(code)) run_guarded(current.get(), true, nullptr);
    if (m_retired) {
      // The pool let go of this thread (it may be gone): leave without it.
      current.reset();
      qel_thread_cleanup();
      return QEL_ERR_CANCELED;
    }
    if (qel_is_error(code)) {
      qel_thread_cleanup();
      return code;
    }
  }
}

// --- QelThreadPool --------------------------------------------------------------

QelThreadPool::QelThreadPool(int32_t capacity_hint, uint32_t thread_count)
    : m_capacity_hint(capacity_hint), m_thread_count(thread_count) {}

QelThreadPool::~QelThreadPool() {
  request_stop();
  QelWatched::release_watchers();
}

void QelThreadPool::submit(const QelSmartPtr<QelRunnable>& runnable) {
  if (!runnable) return;
  bool wake = false;
  {
    QelLocker locker(m_queue_mutex);
    if (locker.lock(-1, kQueueRetries) >= QEL_ERR_FIRST) return;
    // Not reported: a failure leaves the runnable queued for the next start.
    static_cast<void>(start_threads_locked());
    if (m_spare_nodes.is_empty()) {
      m_queue.push_back(runnable);
    } else {
      auto* node = m_spare_nodes.unlink(m_spare_nodes.begin());
      node->value = runnable;
      m_queue.append_node(node);
    }
    wake = !m_paused;
  }
  if (wake) wake_workers(m_queue_event, false);
}

int32_t QelThreadPool::start_threads() {
  QelLocker locker(m_queue_mutex);
  const int32_t code = locker.lock(-1, kQueueRetries);
  if (qel_is_error(code)) return code;
  return start_threads_locked();
}

int32_t QelThreadPool::start_threads_locked() {
  // Thread objects whose threads all ended (a submit that raced with a stop)
  // give way to a fresh set.
  if (m_threads.count() != 0) {
    for (uint32_t i = 0; i < m_threads.count(); ++i)
      if (!m_threads.address(i)->is_thread_gone()) return QEL_OK;
    m_threads.release_blocks();
  }
  for (uint32_t i = 0; i < m_thread_count; ++i) {
    Thread* thread = m_threads.append_new();
    if (!thread) {
      QelError::clear_thread_description();
      return QEL_ERR_NO_MEMORY;
    }
    thread->pool = this;
    if (!thread->GetThread()) {
      wxThreadError e = thread->create(0);
      if (e == wxTHREAD_NO_ERROR) e = thread->start(m_priority);
      const int32_t code = qel_thread_error_code(e);
      if (code != QEL_OK) {
        QelError::clear_thread_description();
        return code;
      }
    }
  }
  return QEL_OK;
}

uint32_t QelThreadPool::set_priority(uint32_t priority) {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  m_priority = priority;
  uint32_t applied = 0;
  for (uint32_t i = 0; i < m_threads.count(); ++i) {
    Thread* thread = m_threads.address(i);
    if (thread->is_running()) {
      if (wxThread* t = thread->GetThread()) {
        t->SetPriority(priority);
        ++applied;
      }
    }
  }
  return applied;
}

uint32_t QelThreadPool::get_priority() const {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  return m_priority;
}

int32_t QelThreadPool::take_next(Thread* worker, QelSmartPtr<QelRunnable>& current, bool no_wait,
                                 const uint32_t* wanted_tag) {
  // Declared before the locker: the previous runnable is released after the
  // mutex, since its destruction may signal parties that call the pool.
  QelSmartPtr<QelRunnable> previous;
  QelLocker locker(m_queue_mutex);
  const int32_t lock_code = locker.lock(-1, kQueueRetries);
  if (lock_code >= QEL_ERR_FIRST) return lock_code;
  previous = std::move(current);

  for (;;) {
    if (m_stopped) {
      QelError::clear_thread_description();
      return QEL_ERR_CANCELED;
    }
    auto candidate = m_queue.end();
    if (!m_paused) {
      if (wanted_tag) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
          if ((*it)->get_thread_tag() == *wanted_tag) {
            candidate = it;
            break;
          }
        }
      } else {
        candidate = m_queue.begin();
      }
    }
    if (candidate != m_queue.end()) {
      auto* node = m_queue.unlink(candidate);
      current = std::move(node->value);
      // Emptied nodes serve the next submits: producers and workers then do
      // not allocate and free list nodes on each other's behalf.
      if (m_spare_nodes.count() < kSpareNodes)
        m_spare_nodes.append_node(node);
      else
        m_queue.delete_node(node);
      return QEL_OK;
    }
    if (m_stopping || no_wait) {
      QelError::clear_thread_description();
      return QEL_ERR_EMPTY;
    }
    if (previous) {
      // Not kept while idle: released outside the mutex, then look again.
      locker.unlock();
      previous.reset();
      // Its release may have stopped or destroyed the pool from this thread.
      if (worker && worker->is_retired()) return QEL_ERR_CANCELED;
      const int32_t relock = locker.lock(-1, kQueueRetries);
      if (relock >= QEL_ERR_FIRST) return relock;
      continue;
    }
    const int32_t wait = m_queue_event.acquire(1000);
    if (wait != QEL_OK) QelError::clear_thread_description();
    if (qel_is_error(wait) && wait != QEL_ERR_TIMEOUT) return wait;
  }
}

uint32_t QelThreadPool::queued_count(bool lock) {
  QelLocker locker(m_queue_mutex);
  if (lock) locker.enter(kQueueRetries);
  return m_queue.count();
}

void QelThreadPool::pause() {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  m_paused = true;
}

void QelThreadPool::resume() {
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_paused = false;
  }
  wake_workers(m_queue_event, true);
}

QelThreadPool::Thread* QelThreadPool::find_own_thread() {
  const wxThreadIdType me = wxThread::GetCurrentId();
  QelLocker locker(m_queue_mutex);
  locker.enter();
  for (uint32_t i = 0; i < m_threads.count(); ++i) {
    Thread* thread = m_threads.address(i);
    if (!thread->is_thread_gone() && thread->thread_id() == me) return thread;
  }
  return nullptr;
}

uint32_t QelThreadPool::running_thread_count() {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_threads.count(); ++i)
    if (m_threads.address(i)->is_running()) ++n;
  return n;
}

void QelThreadPool::collect_runnables(RunnableList& out) {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  for (uint32_t i = 0; i < m_threads.count(); ++i) {
    Thread* thread = m_threads.address(i);
    if (thread->current && !thread->is_thread_gone()) out.push_back(thread->current);
  }
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) out.push_back(*it);
}

void QelThreadPool::run(bool step, bool& more, QelRunnableBreaker* breaker) {
  if (step) {
    more = queued_count(true) != 0;
    return;
  }
  more = false;
  if (find_own_thread()) {
    // Draining would wait for the calling thread itself.
    QelError::clear_thread_description();
    const QelSavedError refused{QelError(QEL_ERR_DEAD_LOCK)};
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_result = refused;
    return;
  }
  set_started();
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_stopping = true;
  }
  if (breaker) {
    RunnableList pending;
    collect_runnables(pending);
    const bool done = breaker->wait_until(
        [](void* data) {
          auto* list = static_cast<RunnableList*>(data);
          for (auto it = list->begin(); it != list->end();) {
            if ((*it)->is_ended())
              it = list->erase(it);
            else
              ++it;
          }
          return list->is_empty();
        },
        &pending, -1);
    if (!done) QelError::clear_thread_description();
    const QelSavedError outcome(QelError(done ? QEL_OK : QEL_ERR_CANCELED));
    {
      QelLocker locker(m_queue_mutex);
      locker.enter(kQueueRetries);
      m_result = outcome;
    }
    if (qel_is_error(outcome.code())) request_stop();
  }
  stop_threads();
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_stopping = false;
  }
  more = false;
  signal_end();
}

void QelThreadPool::request_stop() {
  RunnableList running;
  collect_runnables(running);
  RunnableList dropped;
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    dropped.swap(m_queue);
  }
  dropped.clear();
  for (auto it = running.begin(); it != running.end(); ++it) (*it)->request_stop();
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_stopped = true;
  }
  stop_threads();
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    m_stopped = false;
  }
}

void QelThreadPool::stop_threads() {
  // The thread objects leave the pool under the mutex; a submit that comes
  // meanwhile starts a fresh set.
  CombStorage<Thread> threads;
  {
    QelLocker locker(m_queue_mutex);
    locker.enter(kQueueRetries);
    threads = std::move(m_threads);
  }
  // The flags that end the workers were set under the mutex, so a worker
  // either sees them or is waiting when this wakes it.
  wake_workers(m_queue_event, true);
  const wxThreadIdType me = wxThread::GetCurrentId();
  Thread* own = nullptr;
  for (uint32_t i = 0; i < threads.count(); ++i) {
    Thread* thread = threads.address(i);
    if (!thread->is_thread_gone() && thread->thread_id() == me)
      own = thread;  // cannot wait for itself
    else {
      // Another thread waiting without limit: the thread is gone when it returns.
      [[maybe_unused]] const bool stopped = thread->stop(-1);
      assert(stopped);
    }
  }
  if (!own) {
    threads.release_blocks();
    return;
  }
  // Called from a runnable on one of the threads: that thread still runs in
  // its object, so the storage goes with it and is freed when it has left.
  own->retire(std::move(threads));
}

QelError QelThreadPool::get_result() {
  QelLocker locker(m_queue_mutex);
  locker.enter(kQueueRetries);
  return QelError(m_result);
}

int32_t QelThreadPool::run_and_wait(const RunnableList& runnables, QelRunnableBreaker* breaker) {
  const uint32_t me = qel_current_thread_id();
  for (auto it = runnables.begin(); it != runnables.end(); ++it) {
    (*it)->set_thread_tag(me);
    submit(*it);
  }
  if (find_own_thread()) {
    for (;;) {
      QelSmartPtr<QelRunnable> next;
      const int32_t code = take_next(nullptr, next, true, &me);
      if (code == QEL_ERR_EMPTY) break;
      if (code != QEL_OK) return code;
      run_guarded(next.get(), false, breaker);
    }
  }
  QelRunnableNoBreaker no_breaker;
  if (!(breaker ? breaker : &no_breaker)->wait_for_list(runnables)) {
    QelError::clear_thread_description();
    return QEL_ERR_CANCELED;
  }
  return QEL_OK;
}

// --- QelRunnableProviderTask ----------------------------------------------------

QelRunnableProviderTask::QelRunnableProviderTask(QelRunnableHandler* handler, uint32_t max_in_flight,
                                                 bool finish_on_saturation) {
  configure(handler, max_in_flight, finish_on_saturation);
}

QelRunnableProviderTask::~QelRunnableProviderTask() {
  QelWatched::release_watchers();
  m_slots.reset();
  m_wake_up.reset();
  QelLocker locker(m_providers_mutex);
  locker.enter();
  m_providers.clear();
}

void QelRunnableProviderTask::configure(QelRunnableHandler* handler, uint32_t max_in_flight,
                                        bool finish_on_saturation) {
  m_handler = handler;
  m_max_in_flight = max_in_flight;
  m_slots = new QelSemaphoreRunnableEndSignaler(static_cast<int>(max_in_flight), static_cast<int>(max_in_flight));
  m_wake_up = new QelSemaphoreRunnableEndSignaler(0, 65535);
  m_finish_on_saturation = finish_on_saturation;
}

void QelRunnableProviderTask::add_provider(const ProviderRef& provider) {
  if (!provider) return;
  {
    QelLocker locker(m_providers_mutex);
    locker.enter();
    m_providers.push_back(provider);
  }
  if (m_wake_up) m_wake_up->signal(this);
}

bool QelRunnableProviderTask::remove_provider(QelRunnableProvider* provider) {
  QelLocker locker(m_providers_mutex);
  locker.enter();
  for (auto it = m_providers.begin(); it != m_providers.end(); ++it) {
    if (it->get() == provider) {
      provider->detach_consumer(QelRefPtr<QelRunnable::Signaler>(m_wake_up.get()));
      m_providers.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t QelRunnableProviderTask::provider_count() const {
  QelLocker locker(m_providers_mutex);
  locker.enter();
  return m_providers.count();
}

void QelRunnableProviderTask::request_stop() {
  m_stop.set_keep_going(false);
  if (m_wake_up) m_wake_up->signal(this);
}

void QelRunnableProviderTask::finish() {
  m_finished.store(true, std::memory_order_release);
  request_stop();
}

void QelRunnableProviderTask::run(bool /*step*/, bool& more, QelRunnableBreaker* breaker) {
  set_started();
  more = false;
  // Without a configuration there is nothing to hand out.
  if (!m_handler || !m_slots || !m_wake_up) m_finished.store(true, std::memory_order_release);

  while (!is_finished()) {
    if ((breaker && !breaker->keep_going()) || !m_stop.keep_going()) return;
    QelSemaphore& wake_up = m_wake_up->semaphore();
    QelSemaphore& slots = m_slots->semaphore();
    while (wake_up.acquire(0) == QEL_OK) {
    }
    if (slots.acquire(100) != QEL_OK) {
      if (m_finish_on_saturation) m_finished.store(true, std::memory_order_release);
      continue;
    }
    bool taking = false;
    bool holding = true;
    {
      QelLocker locker(m_providers_mutex);
      locker.enter();
      for (auto it = m_providers.begin(); it != m_providers.end();) {
        QelSmartPtr<QelRunnable> next;
        bool exhausted = false;
        const QelRefPtr<QelRunnable::Signaler> wake_ref(m_wake_up.get());
        if ((*it)->take_next(next, exhausted, wake_ref)) {
          taking = true;
          // The place comes back when the runnable ends.
          next->add_end_signaler(QelRunnable::WeakSignalerRef(m_slots.get()));
          m_handler->submit(next);
          holding = slots.acquire(0) == QEL_OK;
          if (!holding) break;
          ++it;
        } else if (exhausted) {
          it = m_providers.erase(it);
        } else {
          ++it;
        }
      }
      if (holding) {
        // Gives back the place taken above: below its maximum, the post cannot fail.
        [[maybe_unused]] const int32_t posted = slots.release();
        assert(!qel_is_error(posted));
      }
    }
    // A nap until woken or 100 ms: either way the loop looks again.
    if (!taking) static_cast<void>(wake_up.acquire(100));
  }

  {
    QelLocker locker(m_providers_mutex);
    locker.enter();
    for (auto it = m_providers.begin(); it != m_providers.end(); ++it) (*it)->detach_consumer(QelRefPtr<QelRunnable::Signaler>(m_wake_up.get()));
    m_providers.clear();
  }
  signal_end();
}
