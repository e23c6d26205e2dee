// The thread pool and the provider task: start on first submit, FIFO takes,
// draining and stopping, inline runs on pool threads, pausing, tags, failing
// runnables and bounded in-flight work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_ref_count.h"

namespace {

using namespace std::chrono_literals;

// A runnable that runs a body once and ends; request_stop sets a flag the
// body may poll.
class Job : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit Job(std::function<void(Job&)> action = {}) : body(std::move(action)) {}
  // Releases the watchers while the Job part still exists, before the base destructors run.
  ~Job() override { QelWatched::release_watchers(); }
  // If the body throws, signal_end() is skipped and the exception reaches the caller;
  // AThrowingRunnableStillEnds relies on the pool to end such a job.
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    ++runs;
    // Stored before the body runs, because bodies read j.thread to learn which worker they are on.
    thread = qel_current_thread_id();
    if (body) body(*this);
    signal_end();
  }
  // Only raises the flag. A body that does not poll it runs to its normal end.
  void request_stop() override { stop = true; }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }

  std::function<void(Job&)> body;
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread{0};
};

using JobPtr = QelSmartPtr<Job>;
using List = QelThreadPool::RunnableList;

JobPtr job(std::function<void(Job&)> body = {}) { return JobPtr(new Job(std::move(body))); }

QelSmartPtr<QelThreadPool> pool_of(uint32_t threads) {
  return QelSmartPtr<QelThreadPool>(new QelThreadPool(-1, threads));
}

// Waits (bounded) for a condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void wait_all(const List& list) {
  QelRunnableNoBreaker breaker;
  ASSERT_TRUE(breaker.wait_for_list(list));
}

// Runs until asked to stop.
void spin_until_stopped(Job& j) {
  while (!j.stop) std::this_thread::sleep_for(1ms);
}

class CountingSignaler : public QelRunnable::Signaler {
 public:
  void signal(QelRunnable*) override { ++count; }
  std::atomic<int> count{0};
};

}  // namespace

TEST(QelThreadPool, TwoThreadsTakeTenThousandRunnablesInOrder) {
  constexpr int kJobs = 10000;
  for (uint32_t threads : {2u, 1u}) {
    auto pool = pool_of(threads);
    std::atomic<int> next_start{0};
    // Plain vectors are enough: job i writes only element i, and the test reads them after run()
    // has stopped the threads.
    std::vector<int> start_of(kJobs, -1);
    std::vector<uint32_t> thread_of(kJobs, 0);
    for (int i = 0; i < kJobs; ++i) {
      pool->submit(job([&, i](Job& j) {
        // Numbers the starts over both workers. A worker can be overtaken between taking a job and
        // drawing its number, so with two threads only the order within one worker is checked.
        start_of[i] = next_start++;
        thread_of[i] = j.thread;
      }));
    }
    bool more = true;
    pool->run(false, more, nullptr);  // drains the queue, then stops the threads
    EXPECT_FALSE(more);
    EXPECT_TRUE(pool->is_ended());
    EXPECT_EQ(pool->running_thread_count(), 0u);
    ASSERT_EQ(next_start, kJobs);

    // Each worker took its runnables in queue order.
    std::map<uint32_t, std::vector<std::pair<int, int>>> by_thread;  // start, index
    for (int i = 0; i < kJobs; ++i) by_thread[thread_of[i]].push_back({start_of[i], i});
    // Not an equality, since one worker may take the whole queue before the other gets any.
    EXPECT_LE(by_thread.size(), threads);
    for (auto& [thread, runs] : by_thread) {
      std::sort(runs.begin(), runs.end());
      // After sorting by start number the job indices must rise. A worker with the pairs (0,0),
      // (1,2), (3,4) passes because 0 < 2 < 4; the pairs (0,2), (1,1) would fail.
      for (size_t k = 1; k < runs.size(); ++k) ASSERT_LT(runs[k - 1].second, runs[k].second);
    }
    if (threads == 1) {
      // A single worker cannot be overtaken, so start number and submit index must match exactly.
      for (int i = 0; i < kJobs; ++i) ASSERT_EQ(start_of[i], i);
    }
  }
}

TEST(QelThreadPool, ThreadsStartTogetherOnTheFirstSubmit) {
  auto pool = pool_of(2);
  // The result counts the threads reached, here none, but the value is kept: the threads started
  // by the submit below report 40.
  EXPECT_EQ(pool->set_priority(40), 0u);  // no thread yet
  EXPECT_EQ(pool->running_thread_count(), 0u);
  auto first = job();
  pool->submit(first);
  // One runnable is enough to start both threads, and they are counted by the time submit()
  // returns.
  EXPECT_EQ(pool->running_thread_count(), 2u);
  EXPECT_EQ(pool->get_priority(), 40u);
  EXPECT_EQ(pool->set_priority(50), 2u);
  List list;
  list.push_back(first);
  wait_all(list);
  EXPECT_EQ(first->runs, 1);
}

TEST(QelThreadPool, WithoutThreadsTheCallerTakesTheWork) {
  auto pool = pool_of(0);
  auto a = job(), b = job();
  // Only b gets the tag and it is queued second, so a take by tag has to pass over a.
  b->set_thread_tag(5);
  pool->submit(a);
  pool->submit(b);
  EXPECT_EQ(pool->running_thread_count(), 0u);
  EXPECT_EQ(pool->queued_count(), 2u);

  bool more = false;
  pool->run(true, more, nullptr);  // step mode only reports
  EXPECT_TRUE(more);
  EXPECT_EQ(a->runs + b->runs, 0);

  QelSmartPtr<QelRunnable> taken;
  const uint32_t tag = 5;
  ASSERT_EQ(pool->take_next(nullptr, taken, true, &tag), QEL_OK);  // skips the front
  EXPECT_EQ(taken.get(), b.get());
  // The queue still holds a, which lacks the tag: QEL_ERR_EMPTY here means that nothing matches,
  // not that nothing is queued.
  EXPECT_EQ(pool->take_next(nullptr, taken, true, &tag), QEL_ERR_EMPTY);
  EXPECT_FALSE(taken);  // the previous one was released
  // Without a tag the front is taken whatever its own tag is.
  ASSERT_EQ(pool->take_next(nullptr, taken, true), QEL_OK);
  EXPECT_EQ(taken.get(), a.get());
  EXPECT_EQ(pool->queued_count(), 0u);
}

TEST(QelThreadPool, RunAndWaitRunsInlineOnAPoolThread) {
  auto pool = pool_of(1);  // one worker: waiting on it would deadlock
  std::vector<JobPtr> inner;
  for (int i = 0; i < 3; ++i) inner.push_back(job());
  std::atomic<int32_t> result{-1};
  auto outer = job([&](Job&) {
    List list;
    for (auto& j : inner) list.push_back(j);
    // Called on the pool's only worker, which outer occupies. The inner jobs can finish only if
    // this call runs them itself, which the equal thread ids below confirm.
    result = pool->run_and_wait(list, nullptr);
  });
  pool->submit(outer);
  List list;
  list.push_back(outer);
  wait_all(list);
  EXPECT_EQ(result, QEL_OK);
  for (auto& j : inner) {
    EXPECT_EQ(j->runs, 1);
    EXPECT_EQ(j->thread, outer->thread);
    // The tag left on an inner job is the id of the worker that called run_and_wait(), the kind of
    // value take_next() can filter by.
    EXPECT_EQ(j->get_thread_tag(), outer->thread.load());
  }
}

TEST(QelThreadPool, RunAndWaitFromOutsideWaitsForTheWorkers) {
  auto pool = pool_of(2);
  List list;
  // The sleeps keep the workers busy for a while, so run_and_wait() has unfinished work to wait
  // for.
  for (int i = 0; i < 20; ++i) list.push_back(job([](Job&) { std::this_thread::sleep_for(1ms); }));
  EXPECT_EQ(pool->run_and_wait(list, nullptr), QEL_OK);
  for (auto it = list.begin(); it != list.end(); ++it) EXPECT_TRUE((*it)->is_ended());
}

TEST(QelThreadPool, RequestStopStopsALongRunnable) {
  auto pool = pool_of(1);
  auto longer = job(spin_until_stopped);
  auto queued = job();
  pool->submit(longer);
  pool->submit(queued);
  // The long job must be running before the stop. Were it still queued, it could be discarded like
  // the second job and its stop flag would stay false. With the one worker held, the second job is
  // certain to be waiting.
  ASSERT_TRUE(eventually([&] { return longer->is_started(); }));
  pool->request_stop();
  EXPECT_TRUE(longer->stop);
  // Checked without polling: request_stop() returns only after the worker has left the runnable.
  EXPECT_TRUE(longer->is_ended());
  EXPECT_EQ(queued->runs, 0);  // discarded from the queue
  EXPECT_EQ(pool->queued_count(), 0u);
  EXPECT_EQ(pool->running_thread_count(), 0u);

  // The pool takes work again with a fresh set of threads.
  auto again = job();
  pool->submit(again);
  EXPECT_EQ(pool->running_thread_count(), 1u);
  ASSERT_TRUE(eventually([&] { return again->is_ended(); }));
}

TEST(QelThreadPool, RunWithAStoppingBreakerGivesCanceled) {
  auto pool = pool_of(1);
  auto longer = job(spin_until_stopped);
  pool->submit(longer);
  ASSERT_TRUE(eventually([&] { return longer->is_started(); }));
  QelRunnableNoBreaker breaker;
  // The long job does not end by itself, so the breaker has to bring run() back. The delay gives
  // run() time to be waiting when the breaker changes.
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    breaker.set_keep_going(false);
  });
  bool more = true;
  pool->run(false, more, &breaker);
  stopper.join();
  EXPECT_EQ(pool->get_result().code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(longer->stop);
  EXPECT_TRUE(pool->is_ended());

  // With a patient breaker the run succeeds.
  auto pool2 = pool_of(2);
  for (int i = 0; i < 10; ++i) pool2->submit(job());
  QelRunnableNoBreaker patient;
  pool2->run(false, more, &patient);
  EXPECT_EQ(pool2->get_result().code(), QEL_OK);
}

TEST(QelThreadPool, AnIdleWorkerHoldsNoRunnable) {
  auto pool = pool_of(1);
  auto a = job();
  pool->submit(a);
  // The end is signalled inside Job::run(), while the worker still holds its reference. The count
  // therefore needs a wait of its own before it falls to 1, the reference in a.
  ASSERT_TRUE(eventually([&] { return a->is_ended(); }));
  // The worker lets go of the runnable it finished before it waits for more.
  EXPECT_TRUE(eventually([&] { return a->reference_count(0) == 1; }));
}

TEST(QelThreadPool, PausedPoolKeepsItsQueue) {
  auto pool = pool_of(2);
  // Paused before the submit, so there is no moment in which a worker could take the job.
  pool->pause();
  auto a = job();
  pool->submit(a);
  // Gives a worker that ignored the pause time to show itself; the job must still be unrun and
  // queued afterwards.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(a->runs, 0);
  EXPECT_EQ(pool->queued_count(), 1u);
  pool->resume();
  ASSERT_TRUE(eventually([&] { return a->is_ended(); }));
}

TEST(QelThreadPool, AThrowingRunnableStillEnds) {
  auto pool = pool_of(1);
  // The throw leaves Job::run() before signal_end(), so the end that wait_all() and the signaler
  // see has to come from the pool. The second thrower covers the library's own error type beside a
  // standard exception.
  auto thrower = job([](Job&) { throw std::runtime_error("task failed"); });
  auto error_thrower = job([](Job&) { throw QelError(QEL_ERR_NOT_FOUND, u"missing item"); });
  auto after = job();
  QelRefPtr<CountingSignaler> ends(new CountingSignaler);
  thrower->add_end_signaler(QelRunnable::WeakSignalerRef(ends.get()));
  error_thrower->add_end_signaler(QelRunnable::WeakSignalerRef(ends.get()));
  pool->submit(thrower);
  pool->submit(error_thrower);
  pool->submit(after);
  List list;
  list.push_back(thrower);
  list.push_back(error_thrower);
  list.push_back(after);
  wait_all(list);  // would hang if a failed runnable never ended
  // One signal for each of the two throwers; the third job has no signaler. A count of 3 or more
  // would mean that an end was signalled twice.
  EXPECT_EQ(ends->count, 2);
  EXPECT_EQ(after->runs, 1);
  EXPECT_EQ(pool->running_thread_count(), 1u);  // the worker went on
}

TEST(QelThreadPool, DestructionStopsTheWork) {
  // Declared outside the inner scope so that the job outlives the pool and its flags can be read
  // after the pool's destruction.
  auto longer = job(spin_until_stopped);
  {
    auto pool = pool_of(2);
    pool->submit(longer);
    ASSERT_TRUE(eventually([&] { return longer->is_started(); }));
  }
  EXPECT_TRUE(longer->stop);
  EXPECT_TRUE(longer->is_ended());
}

TEST(QelThreadPool, StoppedOrRunFromItsOwnThread) {
  auto pool = pool_of(2);
  std::atomic<int32_t> run_result{-1};
  std::atomic<bool> more_after_run{true};
  auto drainer = job([&](Job&) {
    bool more = true;
    pool->run(false, more, nullptr);  // would wait for this very thread
    more_after_run = more;
    run_result = pool->get_result().code();
  });
  List list;
  list.push_back(drainer);
  // Gives QEL_OK although the nested run() was refused: the drainer itself ended normally, and the
  // refusal shows only in the pool's own result.
  EXPECT_EQ(pool->run_and_wait(list, nullptr), QEL_OK);
  EXPECT_EQ(run_result, QEL_ERR_DEAD_LOCK);
  EXPECT_FALSE(more_after_run);
  // The refused run() must leave the pool in service, since the rest of the test submits to it
  // again.
  EXPECT_FALSE(pool->is_ended());

  // A runnable that stops its own pool: the other thread stops, the calling
  // one leaves once the runnable returned, and the pool takes work again.
  auto sibling = job(spin_until_stopped);
  pool->submit(sibling);
  // The sibling has to hold one worker first. The stopper then lands on the other, and the pool
  // has a running thread to stop besides the calling one.
  ASSERT_TRUE(eventually([&] { return sibling->is_started(); }));
  std::atomic<bool> stopped{false};
  auto stopper = job([&](Job& self) {
    pool->request_stop();
    // Read after request_stop() returned, so it shows that the call also raised the flag of the
    // runnable that made it.
    stopped = self.stop.load();
  });
  pool->submit(stopper);
  ASSERT_TRUE(eventually([&] { return stopper->is_ended(); }));
  EXPECT_TRUE(stopped);  // asked to stop like every running runnable
  EXPECT_TRUE(sibling->is_ended());
  // The thread that called request_stop() no longer counts as running, even if it is still on its
  // way out; leaving_thread_count() covers that stretch.
  EXPECT_EQ(pool->running_thread_count(), 0u);
  auto again = job();
  pool->submit(again);
  ASSERT_TRUE(eventually([&] { return again->is_ended(); }));
  EXPECT_EQ(again->runs, 1);
  // The count belongs to the class, not to one pool. Waiting for zero makes sure that the worker
  // which stopped its own pool has left before the test ends.
  EXPECT_TRUE(eventually([] { return QelThreadPool::leaving_thread_count() == 0; }));
}

TEST(QelThreadPool, LastReferenceDroppedOnItsOwnThread) {
  // A runnable holds its pool: the pool is destroyed on one of its workers,
  // by the worker letting go of the runnable, or by the runnable itself.
  for (bool inside_run : {false, true}) {
    auto pool = pool_of(2);
    // A record without a receiver, used only as a probe: it is detached when the pool is
    // destroyed, which the test can see without holding a reference.
    QelWatcherBase record;
    pool->add_watcher(&record, pool.get());
    // Keeps one worker busy, so the pool's destruction also has to stop another running thread.
    auto slow = job(spin_until_stopped);
    pool->submit(slow);
    ASSERT_TRUE(eventually([&] { return slow->is_started(); }));
    // The closure's copy keeps the pool alive. With inside_run it is dropped in the middle of the
    // body; otherwise it goes with the job, once the last holder lets go. The lambda is mutable
    // because reset() changes the captured copy.
    auto holder = job([keep = pool, inside_run](Job&) mutable {
      if (inside_run) keep.reset();
    });
    pool->submit(holder);
    // From here the test holds no reference to the pool, which lives only as long as the closure's
    // copy. The job is submitted first because submitting needs the pool.
    pool.reset();
    holder.reset();
    // Destroyed once its threads were stopped.
    ASSERT_TRUE(eventually([&] { return !record.is_attached(); }));
    EXPECT_TRUE(slow->stop);
    EXPECT_TRUE(slow->is_ended());
    // The worker that destroyed its pool still leaves for good.
    EXPECT_TRUE(eventually([] { return QelThreadPool::leaving_thread_count() == 0; }));
  }
}

TEST(QelThreadPool, ManyProducers) {
  auto pool = pool_of(2);
  constexpr int kProducers = 4, kEach = 500;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) pool->submit(job([&](Job&) { ++done; }));
    });
  // Joining ends the submits, not the work: jobs may still be queued, so the test then waits for 4
  // * 500 = 2000 runs. The jobs refer to the local counter, which must outlive them.
  for (auto& t : producers) t.join();
  ASSERT_TRUE(eventually([&] { return done == kProducers * kEach; }));
}

// --- Provider task ---------------------------------------------------------

TEST(QelRunnableProviderTask, MaximumOneRunsTheWorkOneAtATime) {
  // Three workers leave two free beside the provider task, so jobs could overlap if the limit of 1
  // did not hold.
  auto pool = pool_of(3);
  QelSmartPtr<QelRunnableList> source(new QelRunnableList);
  std::atomic<int> in_flight{0}, most{0};
  List jobs;
  for (int i = 0; i < 20; ++i) {
    auto j = job([&](Job&) {
      const int now = ++in_flight;
      int seen = most;
      // Raises the recorded maximum without losing a larger one. With now = 2 and most = 1 the
      // exchange stores 2. If another job stored 3 first, the exchange fails, seen becomes 3, and
      // 2 > 3 ends the loop.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Stretches the time a job counts as in flight, so that an overlap would be noticed.
      std::this_thread::sleep_for(1ms);
      --in_flight;
    });
    jobs.push_back(j);
    source->submit(j);
  }
  QelSmartPtr<QelRunnableProviderTask> task(new QelRunnableProviderTask(pool.get(), 1, false));
  EXPECT_TRUE(task->runs_on_worker());
  task->add_provider(QelRefPtr<QelRunnableProvider>(source.get()));
  pool->submit(task);
  // Waits for the jobs, not the task: an empty provider does not end the task, which stays until
  // finish().
  wait_all(jobs);
  EXPECT_EQ(most, 1);

  // An empty provider keeps the wake-up signaler: new work is picked up.
  auto late = job();
  source->submit(late);
  ASSERT_TRUE(eventually([&] { return late->is_ended(); }));
  EXPECT_EQ(task->provider_count(), 1u);

  task->finish();
  ASSERT_TRUE(eventually([&] { return task->is_ended(); }));
  EXPECT_EQ(task->provider_count(), 0u);
}

TEST(QelRunnableProviderTask, ExhaustedProvidersAreDropped) {
  class Exhausted final : public QelRunnableProvider, public Qel::RefCounted<Exhausted> {
   public:
    void add_reference() override { ref_add(); }
    bool release() override { return ref_release(); }
    int32_t reference_count() override { return ref_load(); }
    bool take_next(QelSmartPtr<QelRunnable>&, bool& exhausted, const QelRefPtr<QelRunnable::Signaler>&) override {
      // With the false result this says that nothing will come any more, so the task drops the
      // provider. An empty QelRunnableList stays registered, as the test above shows.
      exhausted = true;
      return false;
    }
    void detach_consumer(const QelRefPtr<QelRunnable::Signaler>&) override {}
  };
  auto pool = pool_of(1);
  QelSmartPtr<QelRunnableProviderTask> task(new QelRunnableProviderTask(pool.get(), 2, false));
  task->add_provider(QelRefPtr<QelRunnableProvider>(new Exhausted));
  EXPECT_EQ(task->provider_count(), 1u);
  pool->submit(task);
  ASSERT_TRUE(eventually([&] { return task->provider_count() == 0; }));

  // A stop request ends the run without ending the task.
  task->request_stop();
  // Stopping the pool as well makes sure that its worker has left the task's run before the end
  // flag is read.
  pool->request_stop();
  EXPECT_FALSE(task->is_ended());
}

TEST(QelRunnableProviderTask, SaturationFinishesWhenAsked) {
  auto pool = pool_of(2);
  QelSmartPtr<QelRunnableList> source(new QelRunnableList);
  // Submitted first, so it takes the single in-flight place and keeps it. The second job has to
  // stay in the source.
  auto blocker = job(spin_until_stopped);
  source->submit(blocker);
  source->submit(job());
  // The last argument is true here and false in the tests above: with it the task finishes by
  // itself when no place comes free. Two workers let the task and the blocker run side by side.
  QelSmartPtr<QelRunnableProviderTask> task(new QelRunnableProviderTask(pool.get(), 1, true));
  task->add_provider(QelRefPtr<QelRunnableProvider>(source.get()));
  pool->submit(task);
  // The one place stays taken by the blocker: the next 100 ms wait fails.
  ASSERT_TRUE(eventually([&] { return task->is_ended(); }));
  EXPECT_TRUE(task->is_finished());
  // The second job, which was not taken because the blocker held the only place.
  EXPECT_EQ(source->queued_count(), 1u);
  blocker->stop = true;
}
