// End signalers over lists of runnables, and the dependencies of a runnable.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/concurrency/qel_task_list.h"

namespace {

using Waiter = QelSemaphoreRunnableEndSignaler;

// How many times the waiter was signalled so far (each signal posts once).
int posts(Waiter& waiter) {
  int n = 0;
  while (waiter.semaphore().acquire(0) == 0) ++n;
  return n;
}

class Dependent final : public QelBlockCounted<QelWatchedRunnable> {
 public:
  void run(bool, bool& more, QelRunnableBreaker*) override { more = false; }

 private:
  ~Dependent() override { QelWatched::release_watchers(); }
};

QelSmartPtr<QelRunnable> dummy() { return QelSmartPtr<QelRunnable>(new QelDummyRunnable); }

TEST(QelTaskListEndSignaler, NotifiesOnceWhenTheEndedCountFirstEqualsTheRegistered) {
  QelRefPtr<QelTaskListEndSignaler> list(new QelTaskListEndSignaler);
  QelRefPtr<Waiter> waiter(new Waiter(0, 16));
  list->set_waiter(QelRunnable::WeakSignalerRef(waiter.get()));
  std::vector<QelSmartPtr<QelRunnable>> runnables{dummy(), dummy(), dummy()};
  const int32_t before = runnables[2]->reference_count(0);
  for (size_t i = 0; i < runnables.size(); ++i) list->add(runnables[i].get(), i == 2);
  EXPECT_EQ(runnables[2]->reference_count(0), before + 1);  // kept
  EXPECT_EQ(list->registered_count(), 3u);
  runnables[0]->signal_end();
  runnables[0]->signal_end();  // a second end of the same runnable is not signalled
  runnables[1]->signal_end();
  EXPECT_EQ(list->ended_count(), 2u);
  EXPECT_FALSE(list->has_all_ended());
  EXPECT_EQ(posts(*waiter), 0);
  runnables[2]->signal_end();
  EXPECT_TRUE(list->has_all_ended());
  EXPECT_EQ(posts(*waiter), 1);

  // An ended runnable added later signals at once; the counts meet again
  // but nothing is notified twice.
  QelSmartPtr<QelRunnable> late = dummy();
  late->signal_end();
  list->add(late.get(), false);
  EXPECT_EQ(list->registered_count(), 4u);
  EXPECT_EQ(list->ended_count(), 4u);
  EXPECT_EQ(posts(*waiter), 0);
  // A waiter set after the notification is signalled at once, once.
  QelRefPtr<Waiter> second(new Waiter(0, 16));
  list->set_waiter(QelRunnable::WeakSignalerRef(second.get()));
  EXPECT_EQ(posts(*second), 1);
  EXPECT_EQ(posts(*waiter), 0);
  // Dropping the list gives the kept reference back.
  list.reset();
  EXPECT_EQ(runnables[2]->reference_count(0), before);
}

TEST(QelRunnableDependencies, TheDependentIsReadyOnceEveryDependencyHasEnded) {
  QelSmartPtr<Dependent> dependent(new Dependent);
  ASSERT_TRUE(dependent->is_ready());
  QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies(dependent->weak_reference()));
  EXPECT_FALSE(dependent->is_ready());
  QelSmartPtr<QelRunnable> a = dummy(), b = dummy();
  dependencies->add(a.get(), false);
  dependencies->add(b.get(), true);
  a->signal_end();
  EXPECT_FALSE(dependent->is_ready());
  b->signal_end();
  EXPECT_TRUE(dependent->is_ready());
  EXPECT_EQ(dependencies->ended_count(), dependencies->registered_count());

  // A dependent not yet held (count 0, as in its constructor) is left ready.
  auto* unborn = new Dependent;
  {
    QelRefPtr<QelRunnableDependencies> own(new QelRunnableDependencies(unborn->weak_reference()));
    EXPECT_TRUE(unborn->is_ready());
  }
  QelSmartPtr<Dependent> held(unborn);  // now alive; the last release frees it

  // A dependent gone before its dependencies end is not touched.
  QelRefPtr<QelRunnableDependencies> orphan;
  {
    QelSmartPtr<Dependent> gone(new Dependent);
    orphan = new QelRunnableDependencies(gone->weak_reference());
  }
  QelSmartPtr<QelRunnable> c = dummy();
  orphan->add(c.get(), false);
  c->signal_end();
  EXPECT_TRUE(orphan->has_all_ended());
  // Without a dependent, nothing registered: nothing ends, nothing fails.
  QelRefPtr<QelRunnableDependencies> none(new QelRunnableDependencies);
  EXPECT_EQ(none->registered_count(), 0u);
  EXPECT_FALSE(none->has_all_ended());
}

// Four threads end 1000 runnables at once: one notification, after the
// last end.
TEST(QelTaskListEndSignaler, ThreadsEndingRunnablesNotifyOnce) {
  for (int round = 0; round < 10; ++round) {
    QelRefPtr<QelTaskListEndSignaler> list(new QelTaskListEndSignaler);
    QelRefPtr<Waiter> waiter(new Waiter(0, 16));
    list->set_waiter(QelRunnable::WeakSignalerRef(waiter.get()));
    std::vector<QelSmartPtr<QelRunnable>> runnables;
    for (int i = 0; i < 1000; ++i) runnables.push_back(dummy());
    for (int i = 0; i < 1000; ++i) list->add(runnables[size_t(i)].get(), i % 2 == 0);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = next++; i < 1000; i = next++) runnables[size_t(i)]->signal_end();
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(list->ended_count(), 1000u);
    EXPECT_TRUE(list->has_all_ended());
    EXPECT_EQ(posts(*waiter), 1);
  }
}

}  // namespace
