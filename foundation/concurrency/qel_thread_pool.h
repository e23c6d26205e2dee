#pragma once
// The thread pool and the provider task that feeds it.
//
// QelThreadPool runs runnables on a fixed number of worker threads, started
// together on the first submitted runnable, which serve a FIFO queue guarded
// by a mutex and woken by a condition. The pool is itself a runnable: its
// full run drains the queue and stops the threads. A runnable that throws on
// a worker is logged and ended (its end signalers fire once); the worker
// goes on with the next one.
//
// On one of the pool's own threads (from a runnable it runs), request_stop
// and the destructor stop the other threads and let the calling one leave
// once its runnable returns; a full run there is refused with QEL_ERR_DEAD_LOCK as the
// pool's result, since the thread would wait for itself.
#include <atomic>
#include <cstdint>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_storage.h"
#include "foundation/concurrency/qel_thread.h"

class QelThreadPool : public QelSingleCounted<QelWatchedRunnable>,
                      public IQelRunnableWatcher,
                      public QelRunnableHandler {
 public:
  using RunnableList = CQELList<QelSmartPtr<QelRunnable>>;

  // A worker thread of the pool.
  class Thread : public QelThreadHelper {
   public:
    Thread() = default;
    ~Thread() override;

    QelThreadPool* pool = nullptr;
    // The runnable the thread works on, null between runnables; guarded by
    // the pool's queue mutex.
    QelSmartPtr<QelRunnable> current;

    // Called on this thread when the pool let go of its threads while this
    // one was running: the thread leaves without touching the pool again,
    // and frees the thread storage (this object included) once it is gone.
    void retire(CombStorage<Thread>&& threads);
    bool is_retired() const { return m_retired; }

   protected:
    int32_t work() override;

   private:
    bool m_retired = false;  // read and written by this thread only
  };

  static constexpr uint32_t default_priority = 50;

  // The capacity hint is stored only; no thread starts before the first
  // submit.
  QelThreadPool(int32_t capacity_hint, uint32_t thread_count);
  ~QelThreadPool() override;

  void submit(const QelSmartPtr<QelRunnable>& runnable) override;
  // Starts the threads when the pool has none running; a foundation code.
  [[nodiscard]] int32_t start_threads();
  // Stores the priority (wxWidgets scale 0 to 100) and applies it to the
  // running threads; returns how many threads it was applied to.
  uint32_t set_priority(uint32_t priority);
  uint32_t get_priority() const;

  // Takes the next runnable into `current` (releasing the previous one):
  // 0, QEL_ERR_CANCELED while stopping by request_stop, QEL_ERR_EMPTY when nothing may be waited
  // for, or the failure code of the wait. With a wanted tag only runnables
  // with that thread tag are taken.
  [[nodiscard]] int32_t take_next(Thread* worker, QelSmartPtr<QelRunnable>& current, bool no_wait,
                    const uint32_t* wanted_tag = nullptr);
  uint32_t queued_count(bool lock = true);
  void pause();
  void resume();
  // The pool's thread object that runs the calling thread, or null.
  Thread* find_own_thread();
  // Number of the pool's threads that run now.
  uint32_t running_thread_count();
  // Appends the runnables the threads work on, then the queued ones.
  void collect_runnables(RunnableList& out);

  // Step mode reports whether runnables are queued; full mode drains the
  // queue (with a breaker: waits until the pool's runnables ended or the
  // breaker stops), stops the threads and ends the pool. On one of the
  // pool's threads full mode does nothing but store QEL_ERR_DEAD_LOCK as the result.
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  // Discards the queue, asks the running runnables to stop and stops the
  // threads (waiting without limit; the calling thread, when it is one of
  // the pool's, leaves after its runnable returns).
  void request_stop() override;
  QelError get_result() override;

  // Submits the runnables tagged with the calling thread; on one of the
  // pool's own threads runs them inline instead of blocking a worker. Then
  // waits for all of them (without a breaker, without limit): 0, or QEL_ERR_CANCELED
  // when the breaker stopped the wait.
  [[nodiscard]] int32_t run_and_wait(const RunnableList& runnables, QelRunnableBreaker* breaker);

  void on_runnable_event(QelWatchable*, const QelRunnableEvent&) override {}

  // Threads of any pool that left it because it was stopped or destroyed
  // from one of its own runnables, and have not ended yet; a program waits
  // for none to remain before it exits.
  static uint32_t leaving_thread_count();

  int32_t capacity_hint() const { return m_capacity_hint; }
  uint32_t thread_count() const { return m_thread_count; }

 private:
  [[nodiscard]] int32_t start_threads_locked();
  void stop_threads();

  CombStorage<Thread> m_threads;
  mutable QelMutex m_queue_mutex;
  QelSyncEvent m_queue_event{m_queue_mutex};
  RunnableList m_queue;
  RunnableList m_spare_nodes;  // emptied queue nodes kept for reuse
  // Guarded by the queue mutex.
  bool m_stopped = false;
  bool m_stopping = false;
  bool m_paused = false;
  int32_t m_capacity_hint;
  uint32_t m_thread_count;
  uint32_t m_priority = default_priority;
  QelSavedError m_result;
};

// Pulls runnables from its providers and hands them to a handler, keeping at
// most a given number of them in flight.
class QelRunnableProviderTask : public QelTwoLevelCounted<QelWatchedRunnable> {
 public:
  using ProviderRef = QelRefPtr<QelRunnableProvider>;

  QelRunnableProviderTask() = default;
  QelRunnableProviderTask(QelRunnableHandler* handler, uint32_t max_in_flight, bool finish_on_saturation);
  ~QelRunnableProviderTask() override;

  void configure(QelRunnableHandler* handler, uint32_t max_in_flight, bool finish_on_saturation);
  void add_provider(const ProviderRef& provider);
  [[nodiscard]] bool remove_provider(QelRunnableProvider* provider);
  void request_stop() override;
  // Ends the task at its next turn.
  void finish();

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  bool runs_on_worker() override { return true; }

  bool is_finished() const { return m_finished.load(std::memory_order_acquire); }
  uint32_t provider_count() const;

 private:
  mutable QelMutex m_providers_mutex;
  CQELList<ProviderRef> m_providers;
  uint32_t m_max_in_flight = 0;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> m_slots;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> m_wake_up;
  QelRunnableHandler* m_handler = nullptr;
  QelRunnableNoBreaker m_stop;
  std::atomic<bool> m_finished{false};
  bool m_finish_on_saturation = false;
};
