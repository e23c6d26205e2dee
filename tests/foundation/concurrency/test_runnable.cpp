// Runnables, end and ready signalers, wait lists, breakers and runnable lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_ref_count.h"

namespace {

using Clock = std::chrono::steady_clock;

// A single-counted runnable whose run ends it after `slices` steps.
class Task : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit Task(int slice_count = 1, std::vector<int>* order = nullptr, int tag = 0) : slices(slice_count), log(order), id(tag) {}
  // Called from this destructor, so the watchers are released while the Task part of the object
  // still exists.
  ~Task() override { QelWatched::release_watchers(); }
  void run(bool step, bool& more, QelRunnableBreaker*) override {
    set_started();
    // The body runs at least once. With step set it does one slice per call, otherwise it goes on
    // until `runs` reaches `slices`. For two slices, the first stepped run leaves `more` true, and
    // the second makes it false and signals the end.
    do {
      ++runs;
      if (log) log->push_back(id);
    } while (!step && runs < slices);
    more = runs < slices;
    if (!more) signal_end();
  }
  // Promises that signal_end will be called, so a waiter may block on an end signaler instead of
  // polling.
  bool signals_end() override { return true; }

  int slices;
  std::vector<int>* log;
  int id;
  int runs = 0;
};

// Counts its signals and records the values.
class CountingSignaler : public QelRunnable::Signaler {
 public:
  void signal(QelRunnable* value) override {
    // The count goes up before the value is stored, and the store is relaxed, so another thread
    // that sees the new count may still read the old value.
    ++count;
    last.store(value, std::memory_order_relaxed);
  }
  std::atomic<int> count{0};
  // Written by the threads that signal (two tasks may end at once).
  std::atomic<QelRunnable*> last{nullptr};
};

QelSmartPtr<Task> make_task(int slices = 1) { return QelSmartPtr<Task>(new Task(slices)); }

// A runnable that lives on the stack: its counts never delete it.
class StackRunnable : public QelWatchedRunnable {
 public:
  ~StackRunnable() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override { more = false; }
  using QelRunnable::add_reference;
  using QelRunnable::release;
  // Overriding the int versions hides the base's other overloads of the same names, so the using
  // declarations above bring them back. The level argument is ignored: both levels share one
  // counter.
  void add_reference(int) override { refs.add(); }
  bool release(int) override { return refs.drop(); }
  int32_t reference_count(int) override { return refs.load(); }
  Qel::RefCount<> refs;
};

class Collector final : public QelRunnableHandler {
 public:
  // Keeps a reference to what it is given, and the order of arrival, which the tests compare.
  void submit(const QelSmartPtr<QelRunnable>& r) override { got.push_back(r); }
  std::vector<QelSmartPtr<QelRunnable>> got;
};

}  // namespace

TEST(QelRunnable, EndSignalersFireExactlyOnce) {
  auto task = make_task();
  QelRefPtr<CountingSignaler> s(new CountingSignaler);
  task->add_end_signaler(QelRunnable::WeakSignalerRef(s.get()));
  task->signal_end();
  task->signal_end();
  EXPECT_EQ(s->count, 1);
  EXPECT_EQ(s->last.load(), task.get());
  EXPECT_TRUE(task->is_ended());
  EXPECT_TRUE(task->is_ready());

  // Registered on an ended runnable: signalled at once, not kept.
  QelRefPtr<CountingSignaler> late(new CountingSignaler);
  task->add_end_signaler(QelRunnable::WeakSignalerRef(late.get()));
  EXPECT_EQ(late->count, 1);
  // Drops the last reference. Destroying a runnable that has already ended must not signal again,
  // neither to the kept signaler nor to the late one.
  task.reset();
  EXPECT_EQ(late->count, 1);
  EXPECT_EQ(s->count, 1);
}

TEST(QelRunnable, DestructionSignalsAnUnendedRunnableOnce) {
  QelRefPtr<CountingSignaler> s(new CountingSignaler);
  {
    // The block's end destroys the task while it is still unended, and its destructor then signals
    // in place of signal_end, so that a waiter is not left hanging.
    auto task = make_task();
    task->add_end_signaler(QelRunnable::WeakSignalerRef(s.get()));
  }
  EXPECT_EQ(s->count, 1);
}

TEST(QelRunnable, DeadSignalersAreSkipped) {
  auto task = make_task();
  auto* dead = new CountingSignaler;
  QelRefPtr<CountingSignaler> alive(new CountingSignaler);
  {
    // Takes the sole counted reference, so the signaler is deleted at the end of this block; the
    // weak reference the task holds does not keep it alive.
    QelRefPtr<CountingSignaler> holder(dead);
    task->add_end_signaler(QelRunnable::WeakSignalerRef(dead));
  }  // the signaler dies; the runnable still lists it weakly
  task->add_end_signaler(QelRunnable::WeakSignalerRef(alive.get()));
  const QelRunnable::WeakSignalerRef weak(alive.get());
  EXPECT_FALSE(weak.is_dead());
  task->signal_end();
  EXPECT_EQ(alive->count, 1);
  // Signalling left no counted reference behind, so this reset frees the signaler: the weak
  // reference turns dead and lock() gives nothing.
  alive.reset();
  EXPECT_TRUE(weak.is_dead());
  EXPECT_FALSE(weak.lock());
}

TEST(QelRunnable, ReadySignalersFollowTheEdge) {
  auto task = make_task();
  QelRefPtr<CountingSignaler> s(new CountingSignaler);
  task->add_ready_signaler(QelRunnable::WeakSignalerRef(s.get()));  // ready already: fires at once
  EXPECT_EQ(s->count, 1);
  // The task has to be unready before the signaler is added again, or it would fire at once as
  // above. One signal at the first registration and one at the later change to ready make the
  // count of 2.
  task->set_ready(false);
  task->add_ready_signaler(QelRunnable::WeakSignalerRef(s.get()));
  task->set_ready(false);
  EXPECT_EQ(s->count, 1);
  task->set_ready(true);
  task->set_ready(true);  // no edge
  EXPECT_EQ(s->count, 2);
  task->set_ready(false);
  task->signal_end();  // leaves it ready; the one-shot list is empty
  EXPECT_TRUE(task->is_ready());
  EXPECT_EQ(s->count, 2);
}

TEST(QelRunnable, SignalersAcrossThreadsFireOnce) {
  constexpr int kTasks = 200;
  QelRefPtr<CountingSignaler> s(new CountingSignaler);
  std::vector<QelSmartPtr<Task>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(make_task());
  // Each task is contested by three threads. If the signaler is added before the end, the end
  // fires it; if after, the registration does. Of the two signal_end calls on a task one takes
  // effect, so the total is 200 in whatever order the threads run.
  std::thread adder([&] {
    for (auto& t : tasks) t->add_end_signaler(QelRunnable::WeakSignalerRef(s.get()));
  });
  std::thread ender1([&] {
    for (auto& t : tasks) t->signal_end();
  });
  std::thread ender2([&] {
    for (auto& t : tasks) t->signal_end();
  });
  adder.join(), ender1.join(), ender2.join();
  EXPECT_EQ(s->count, kTasks);
}

TEST(QelRunnable, TwoLevelCountsStopBeforeTheLifetimeGoes) {
  struct Probe : QelTwoLevelCounted<QelWatchedRunnable> {
    std::vector<std::string>* log;
    explicit Probe(std::vector<std::string>* events) : log(events) {}
    ~Probe() override {
      QelWatched::release_watchers();
      log->push_back("deleted");
    }
    void run(bool, bool& more, QelRunnableBreaker*) override { more = false; }
    // Records the lifetime count at the moment of the stop, which shows whether the object is
    // still held while request_stop runs.
    void request_stop() override { log->push_back("stop:" + std::to_string(reference_count(1))); }
  };
  std::vector<std::string> log;
  auto* p = new Probe(&log);
  // Without this reference the object would be deleted when the block below ends, and the later
  // release(1) would use freed memory.
  p->add_reference(1);  // the object's own lifetime reference
  {
    // Level 0 counts both pointers. Level 1 counts the lifetime reference taken above plus a
    // single one on behalf of all level 0 references, hence 2 and not 3. When the last pointer
    // goes, request_stop runs first and still sees 2; then the shared one is given back, leaving
    // the 1 that release(1) drops.
    QelSmartPtr<QelRunnable> a(p), b(p);
    EXPECT_EQ(p->reference_count(0), 2);
    EXPECT_EQ(p->reference_count(1), 2);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"stop:2"}));
  EXPECT_TRUE(p->release(1));
  EXPECT_EQ(log, (std::vector<std::string>{"stop:2", "deleted"}));

  // A dummy made without an error starts unended, and its run ends it with QEL_OK.
  QelSmartPtr<QelDummyRunnable> dummy(new QelDummyRunnable);
  bool more = true;
  dummy->run(false, more, nullptr);
  EXPECT_FALSE(more);
  EXPECT_TRUE(dummy->is_ended());
  EXPECT_EQ(dummy->get_result().code(), QEL_OK);
}

TEST(QelDummyRunnable, BornEndedWithAnError) {
  // Making the error also sets the thread's description. That is why the test clears it before
  // asking for the result: a text found afterwards can only have come from get_result.
  const QelError error(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"set_breaker not supported"));
  QelSmartPtr<QelRunnable> dummy(new QelDummyRunnable(error));
  EXPECT_TRUE(dummy->is_started());
  EXPECT_TRUE(dummy->is_ended());
  // The thread keeps the description it had.
  EXPECT_EQ(QelError::get_thread_description().text, QEL_STR(u"set_breaker not supported"));
  QelError::clear_thread_description();
  // Its result is the error with its description, as often as asked.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dummy->get_result().code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(QelError::get_thread_description().text, QEL_STR(u"set_breaker not supported"));
    QelError::clear_thread_description();
  }
  // A wait ends at once, without a breaker's poll.
  QelRunnableNoBreaker breaker;
  EXPECT_TRUE(qel_wait_for_runnable(dummy, &breaker, 0));
}

TEST(QelRunnableWaitList, PassesRunnablesOnWhenTheySignal) {
  Collector collector;
  QelRefPtr<QelRunnableWaitList> waits(new QelRunnableWaitList(&collector));
  auto a = make_task(), b = make_task(), done = make_task();
  done->signal_end();
  waits->add(a, &QelRunnable::add_end_signaler);
  // The task now has been given a signaler twice, yet the list has one entry for it. Its end below
  // therefore reaches the collector once, and with b the count is 2.
  waits->add(a, &QelRunnable::add_end_signaler);  // replaces the entry
  waits->add(done, &QelRunnable::add_end_signaler);
  // Must come before the add: a new task is ready, and its ready signaler would fire immediately
  // and pass b on too early.
  b->set_ready(false);
  waits->add(b, &QelRunnable::add_ready_signaler);
  ASSERT_EQ(collector.got.size(), 1u);  // the ended one at once
  EXPECT_EQ(collector.got[0].get(), done.get());
  EXPECT_EQ(waits->count(), 2u);

  // One entry waits for an end and the other for readiness, as chosen by the member function given
  // to add. Either signal removes its entry and submits the runnable to the listener.
  a->signal_end();
  b->set_ready(true);
  ASSERT_EQ(collector.got.size(), 3u);
  EXPECT_EQ(collector.got[1].get(), a.get());
  EXPECT_EQ(collector.got[2].get(), b.get());
  EXPECT_EQ(waits->count(), 0u);

  // Without a listener the entry stays.
  waits->set_listener(nullptr);
  auto c = make_task();
  waits->add(c, &QelRunnable::add_end_signaler);
  c->signal_end();
  EXPECT_EQ(waits->count(), 1u);
}

TEST(QelRunnableWaitList, DropsADyingRunnableWithoutTouchingIt) {
  Collector collector;
  QelRefPtr<QelRunnableWaitList> waits(new QelRunnableWaitList(&collector));
  {
    StackRunnable r;
    // The temporary pointer gives its reference back at the end of the statement, so the remaining
    // count of 1 belongs to the wait list.
    waits->add(QelSmartPtr<QelRunnable>(&r), &QelRunnable::add_end_signaler);
    EXPECT_EQ(r.refs.load(), 1);
  }  // destroyed unended while the wait list keeps it
  // The list has to forget the entry without passing it on or releasing it, since either would
  // touch an object whose stack storage is gone.
  EXPECT_TRUE(collector.got.empty());
  EXPECT_EQ(waits->count(), 0u);
}

TEST(QelRunnableBreaker, WaitUntilAndTimeOuts) {
  QelRunnableNoBreaker breaker;
  int calls = 0;
  auto never = [](void* data) {
    ++*static_cast<int*>(data);
    return false;
  };
  // The condition is tested once even with a time-out of 0.
  EXPECT_FALSE(breaker.wait_until(never, &calls, 0));
  EXPECT_EQ(calls, 1);
  calls = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(breaker.wait_until(never, &calls, 20));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  // A time-out of 20 ms gives 21 tests, one more than its milliseconds, just as 0 gives one.
  EXPECT_EQ(calls, 21);

  // -1 waits until the breaker says stop.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The condition never holds and there is no time-out, so this is the one way out of the wait
    // below.
    breaker.set_keep_going(false);
  });
  calls = 0;
  EXPECT_FALSE(breaker.wait_until(never, &calls, -1));
  stopper.join();
  EXPECT_GT(calls, 1);
}

TEST(QelRunnableBreaker, WaitForRunnables) {
  QelRunnableNoBreaker breaker;
  // With nothing to wait for, the result is whether the breaker still says to keep going: true
  // here, and false at the end of this test once it has been stopped.
  EXPECT_TRUE(breaker.wait_for_runnables(nullptr, 0));
  auto a = make_task(), b = make_task();
  a->signal_end(), b->signal_end();
  QelRunnable* ended[] = {a.get(), b.get()};
  EXPECT_TRUE(breaker.wait_for_runnables(ended, 2));

  CQELList<QelSmartPtr<QelRunnable>> list;
  for (int i = 0; i < 3; ++i) list.push_back(make_task());
  std::thread ender([&] {
    for (auto it = list.begin(); it != list.end(); ++it) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (*it)->signal_end();
    }
  });
  // Returns true only after all three have ended. The ender walks the same list meanwhile, so it
  // is joined before the list goes out of scope.
  EXPECT_TRUE(breaker.wait_for_list(list));
  ender.join();

  auto pending = make_task();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    breaker.set_keep_going(false);
  });
  QelRunnable* one[] = {pending.get()};
  // The breaker stops the wait while the task is still pending, so the result is false. The
  // signaler registered for the wait is gone by then, but the task still lists it weakly.
  EXPECT_FALSE(breaker.wait_for_runnables(one, 1));
  stopper.join();
  EXPECT_FALSE(breaker.wait_for_runnables(nullptr, 0));  // keep_going's value
  pending->signal_end();  // its signaler died with the wait: skipped
}

TEST(QelRunnableBreaker, WaitForOneRunnable) {
  QelRunnableNoBreaker breaker;
  // An empty pointer counts as ended, even without a breaker.
  EXPECT_TRUE(qel_wait_for_runnable(QelSmartPtr<QelRunnable>(), nullptr, 0));
  auto task = make_task();
  // Without a breaker there is no waiting at all: even with -1 the call returns at once, telling
  // whether the task has ended.
  EXPECT_FALSE(qel_wait_for_runnable(task, nullptr, -1));
  // Blocking on its end signaler (the task signals_end).
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task->signal_end();
  });
  EXPECT_TRUE(qel_wait_for_runnable(task, &breaker, -1));
  ender.join();
  // A time-out holds also for a runnable that signals its end.
  auto late = make_task();
  const auto start = std::chrono::steady_clock::now();
  // The wait must give up by itself, because nobody ends the task in the meantime. The bound of
  // five seconds is wide to allow for a slow machine; it is there to catch a wait that overruns
  // its time-out.
  EXPECT_FALSE(qel_wait_for_runnable(late, &breaker, 20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  late->signal_end();
  EXPECT_TRUE(qel_wait_for_runnable(late, &breaker, 20));
  // Polled: a dummy runnable does not promise signal_end; time-out 0 only tests.
  QelSmartPtr<QelRunnable> dummy(new QelDummyRunnable);
  EXPECT_FALSE(qel_wait_for_runnable(dummy, &breaker, 0));
  bool more = false;
  dummy->run(false, more, nullptr);
  EXPECT_TRUE(qel_wait_for_runnable(dummy, &breaker, 0));
}

TEST(QelRunnableList, RunsItsQueueInOrder) {
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  bool more = true;
  QelRefPtr<CountingSignaler> end(new CountingSignaler);
  list->add_end_signaler(QelRunnable::WeakSignalerRef(end.get()));
  list->run(true, more, nullptr);  // empty: ends, no more work
  EXPECT_FALSE(more);
  EXPECT_TRUE(list->is_ended());
  EXPECT_EQ(end->count, 1);

  std::vector<int> log;
  std::vector<QelSmartPtr<Task>> tasks;
  // Two slices per task, each logging the task's number, so the log shows both the order and where
  // a slice stopped.
  for (int i = 0; i < 3; ++i) tasks.push_back(QelSmartPtr<Task>(new Task(2, &log, i)));
  auto ended = make_task();
  ended->signal_end();
  list->submit(ended);  // ignored
  EXPECT_EQ(list->queued_count(), 0u);
  // Submitting work to a list that has ended opens it again, whereas the ended task above left it
  // as it was.
  for (auto& t : tasks) list->submit(t);
  EXPECT_FALSE(list->is_ended());

  list->run(true, more, nullptr);  // one slice of the front
  EXPECT_TRUE(more);
  EXPECT_EQ(log, (std::vector<int>{0}));
  // Task 0 reaches its second slice and ends, so it leaves the queue and tasks 1 and 2 remain.
  // Without step, the next run takes both through all their slices in one call, and with the queue
  // empty the list ends once more.
  list->run(true, more, nullptr);  // its last slice: removed
  EXPECT_EQ(list->queued_count(), 2u);
  list->run(false, more, nullptr);  // the rest to the end
  EXPECT_FALSE(more);
  EXPECT_EQ(log, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_TRUE(list->is_ended());
  EXPECT_EQ(list->queued_count(), 0u);
}

TEST(QelRunnableList, ConsumerSignalerIsTheLatestOne) {
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  QelRefPtr<CountingSignaler> first(new CountingSignaler), second(new CountingSignaler);
  QelSmartPtr<QelRunnable> next;
  bool exhausted = true;
  // Finding nothing to take, the call leaves its signaler behind to be told of new work. The next
  // call replaces it, so the submit below signals `second` and not `first`, passing the list
  // itself as the value.
  EXPECT_FALSE(list->take_next(next, exhausted, QelRefPtr<QelRunnable::Signaler>(first.get())));
  EXPECT_FALSE(exhausted);  // open lists are never exhausted
  EXPECT_FALSE(list->take_next(next, exhausted, QelRefPtr<QelRunnable::Signaler>(second.get())));
  auto task = make_task();
  list->submit(task);
  EXPECT_EQ(first->count, 0);
  EXPECT_EQ(second->count, 1);
  EXPECT_EQ(second->last.load(), list.get());
  EXPECT_TRUE(list->take_next(next, exhausted, nullptr));
  EXPECT_EQ(next.get(), task.get());
  // With no consumer signaler left, the next submit just queues its task and the count stays at 1.
  list->detach_consumer(nullptr);
  list->submit(make_task());
  EXPECT_EQ(second->count, 1);
  // Signalling and detaching left no reference to the list behind; the one counted is the test's
  // own pointer.
  EXPECT_EQ(list->reference_count(0), 1);
}
