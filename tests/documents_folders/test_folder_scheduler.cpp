// The scheduler of item comparisons over fake tasks: ten items with five
// running and each end launching the next in queue order; rescheduling
// (front, back, default roles kept, a running item not queued again);
// kind 0; pause with three running; a kind-3 scheduler without callback;
// waiting with and without force, keeping the entry; withdrawing running
// and queued items; an item that left the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "documents/folders/doc_folder_scheduler.h"
#include "folder_test_objects.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

namespace {

using Scheduler = QxBvFolderComparisonsScheduler;
using folder_test::FakeObject;

// A task that ends when told to: its end event goes to its watchers at once
// (as the GUI thread receives it).
class FakeTask final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit FakeTask(QxObject* compared) : item(compared) {}
  void run(bool, bool& more, QelRunnableBreaker*) override { more = false; }
  void request_stop() override { stop_asked = true; }
  void end() {
    set_ended_flag(true);
    QelWatched::notify(QelRunnableEvent());
  }
  QxObject* item;
  bool stop_asked = false;
};

class FakeHost final : public IQxFolderComparisonHost, public QelRunnableHandler {
 public:
  QelSmartPtr<QelRunnable> create_comparison_task(QxObject* item, int32_t, const int32_t roles[4],
                                                  const std::vector<SQxDocumentTypeRequest>&) override {
    if (refuse) return QelSmartPtr<QelRunnable>();
    made_roles[item] = std::vector<int32_t>(roles, roles + 4);
    return QelSmartPtr<QelRunnable>(new FakeTask(item));
  }
  void on_item_comparison_ended(QelRunnable* task, QxObject*, int32_t) override {
    applied.push_back(static_cast<FakeTask*>(task)->item);
  }
  void set_comparison_pending(QxObject* item, bool is_pending) override { pending[item] = is_pending; }
  // The stopped tasks end while events are delivered.
  void deliver_pending_events() override {
    ++deliveries;
    for (const QelSmartPtr<QelRunnable>& task : submitted) {
      auto* fake_task = static_cast<FakeTask*>(task.get());
      if ((fake_task->stop_asked || end_on_delivery) && !fake_task->is_ended()) fake_task->end();
    }
  }
  void submit(const QelSmartPtr<QelRunnable>& runnable) override { submitted.push_back(runnable); }

  FakeTask* task_of(QxObject* item) {
    for (auto it = submitted.rbegin(); it != submitted.rend(); ++it)
      if (static_cast<FakeTask*>(it->get())->item == item) return static_cast<FakeTask*>(it->get());
    return nullptr;
  }

  bool refuse = false;
  bool end_on_delivery = false;
  int deliveries = 0;
  std::vector<QelSmartPtr<QelRunnable>> submitted;
  std::vector<QxObject*> applied;
  std::map<QxObject*, bool> pending;
  std::map<QxObject*, std::vector<int32_t>> made_roles;
};

struct SchedulerTest : ::testing::Test {
  SchedulerTest() {
    for (int i = 0; i < 10; ++i) items.push_back(QxObjectPtr(new FakeObject("item" + std::to_string(i), false)));
    scheduler = std::make_unique<Scheduler>(5);
    scheduler->kind = 2;
    scheduler->host = &host;
    scheduler->runner = &host;
    scheduler->requests = {{1, 9, true}};
  }
  QxObject* item(int i) const { return items[static_cast<size_t>(i)].get(); }
  std::vector<QxObject*> running_items() const {
    std::vector<QxObject*> out;
    for (const auto& entry : scheduler->running) out.push_back(entry->item.get());
    return out;
  }

  FakeHost host;
  std::vector<QxObjectPtr> items;
  std::unique_ptr<Scheduler> scheduler;
};

TEST_F(SchedulerTest, TenItemsFiveRunningEachEndLaunchesTheNext) {
  for (int i = 0; i < 10; ++i) scheduler->schedule(item(i), false);
  EXPECT_EQ(scheduler->queued_count(), 10u);
  scheduler->launch_pending();
  EXPECT_EQ(scheduler->running_count(), 5u);
  EXPECT_EQ(scheduler->queued_count(), 5u);
  EXPECT_EQ(running_items(), (std::vector<QxObject*>{item(0), item(1), item(2), item(3), item(4)}));
  // Each end applies its result and launches the next queued item.
  for (int i = 0; i < 5; ++i) {
    host.task_of(item(i))->end();
    EXPECT_EQ(scheduler->running_count(), 5u);
    EXPECT_TRUE(scheduler->is_running(item(5 + i)));
  }
  for (int i = 5; i < 10; ++i) host.task_of(item(i))->end();
  EXPECT_EQ(scheduler->running_count(), 0u);
  EXPECT_EQ(scheduler->queued_count(), 0u);
  ASSERT_EQ(host.applied.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(host.applied[static_cast<size_t>(i)], item(i));
  EXPECT_EQ(host.made_roles[item(0)], (std::vector<int32_t>{5, 5, 5, 5}));
}

TEST_F(SchedulerTest, ReschedulingMovesAQueuedItemAndNeverNarrowsADefault) {
  const int32_t narrow[4] = {0, 1, 5, 5};
  scheduler->schedule(item(0), false);
  scheduler->schedule(item(1), false, narrow);
  scheduler->schedule(item(2), false);
  scheduler->schedule(item(2), true, narrow);  // to the head; its default request stays default
  scheduler->schedule(item(0), false, narrow);  // to the tail, default too
  EXPECT_EQ(scheduler->queued_items(), (std::vector<QxObject*>{item(2), item(1), item(0)}));
  EXPECT_EQ(scheduler->queue.front().roles[0], 5);
  EXPECT_EQ((++scheduler->queue.begin())->roles[0], 0) << "a narrow request stays narrow";
  scheduler->prioritize(item(0), true);
  EXPECT_EQ(scheduler->queued_items().front(), item(0));
  scheduler->launch_pending();
  // A running item is not queued again.
  scheduler->schedule(item(0), false);
  EXPECT_FALSE(scheduler->is_queued(item(0)));
  EXPECT_TRUE(scheduler->is_running(item(0)));
  // Kind 0 schedules nothing.
  scheduler->kind = 0;
  scheduler->schedule(item(7), false);
  EXPECT_FALSE(scheduler->is_scheduled(item(7)));
}

TEST_F(SchedulerTest, PauseWithThreeRunningPutsThemFirstAndWaitsForTheirEnds) {
  for (int i = 0; i < 5; ++i) scheduler->schedule(item(i), false);
  scheduler->max_running = 3;
  scheduler->launch_pending();
  ASSERT_EQ(running_items(), (std::vector<QxObject*>{item(0), item(1), item(2)}));
  VqNoUserInterface ui;
  scheduler->pause(&ui);
  EXPECT_TRUE(scheduler->stopping);
  EXPECT_EQ(scheduler->running_count(), 0u) << "the call returns once the end events arrived";
  EXPECT_GE(host.deliveries, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host.task_of(item(i))->stop_asked);
  EXPECT_TRUE(host.applied.empty()) << "a cancelled task's result is dropped";
  // Each was put at the head: the last walked comes first.
  EXPECT_EQ(scheduler->queued_items(), (std::vector<QxObject*>{item(2), item(1), item(0), item(3), item(4)}));
  scheduler->launch_pending();
  EXPECT_EQ(scheduler->running_count(), 0u) << "nothing launches while stopping";
  scheduler->resume();
  EXPECT_EQ(running_items(), (std::vector<QxObject*>{item(2), item(1), item(0)}));
}

TEST_F(SchedulerTest, AJobSchedulerWithoutCallbackKeepsTheEndedEntry) {
  scheduler->kind = 3;
  scheduler->schedule(item(0), false);
  scheduler->schedule(item(1), false);
  scheduler->max_running = 1;
  scheduler->launch_pending();
  host.task_of(item(0))->end();
  EXPECT_EQ(host.applied, std::vector<QxObject*>{item(0)});
  EXPECT_EQ(scheduler->running_count(), 1u) << "the entry stays";
  EXPECT_FALSE(scheduler->is_running(item(1))) << "nothing more launched";
  // A callback that answers false lets the scheduler go on.
  scheduler->end_callback = [](Scheduler*, QelRunnable*, void*) { return false; };
  scheduler->withdraw(item(0));
  EXPECT_TRUE(scheduler->is_running(item(1)));
  host.task_of(item(1))->end();
  EXPECT_EQ(scheduler->running_count(), 0u);
}

TEST_F(SchedulerTest, WaitingForAnItemWithAndWithoutForce) {
  VqNoUserInterface ui;
  QelSmartPtr<QelRunnable> task;
  // Neither running nor queued: 1064 and nothing launched.
  EXPECT_EQ(scheduler->wait_for_item(item(0), &ui, task, false, false).code(), QEL_ERR_NOT_FOUND);
  EXPECT_TRUE(host.submitted.empty());
  // Forced: launched at once, beyond the limit.
  for (int i = 1; i < 7; ++i) scheduler->schedule(item(i), false);
  scheduler->launch_pending();
  ASSERT_EQ(scheduler->running_count(), 5u);
  host.end_on_delivery = true;
  ASSERT_EQ(scheduler->wait_for_item(item(0), &ui, task, true, true).code(), QEL_OK);
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->is_ended());
  // Kept: the ended entry stays until the item is withdrawn, which then
  // launches the next queued item.
  EXPECT_TRUE(scheduler->is_running(item(0)));
  host.end_on_delivery = false;
  const uint32_t before = scheduler->running_count();
  scheduler->withdraw(item(0));
  EXPECT_FALSE(scheduler->is_running(item(0)));
  EXPECT_EQ(scheduler->running_count(), before - 1 + (scheduler->queued_count() == 0 ? 0u : 1u));
  // A queued item waited for without force is launched and waited for.
  scheduler->schedule(item(8), false);
  host.end_on_delivery = true;
  EXPECT_EQ(scheduler->wait_for_item(item(8), &ui, task, false, false).code(), QEL_OK);
  EXPECT_FALSE(scheduler->is_running(item(8))) << "without keep the entry goes";
}

TEST_F(SchedulerTest, WithdrawingRunningAndQueuedItems) {
  for (int i = 0; i < 6; ++i) scheduler->schedule(item(i), false);
  scheduler->launch_pending();
  // Running: stopped and marked pending; its late end applies nothing.
  scheduler->withdraw(item(0));
  EXPECT_TRUE(host.task_of(item(0))->stop_asked);
  EXPECT_TRUE(host.pending[item(0)]);
  host.task_of(item(0))->end();
  EXPECT_TRUE(host.applied.empty());
  EXPECT_FALSE(scheduler->is_running(item(0)));
  EXPECT_TRUE(scheduler->is_running(item(5))) << "its place went to the next";
  // Queued: dropped and marked pending.
  scheduler->schedule(item(9), false);
  scheduler->withdraw(item(9));
  EXPECT_FALSE(scheduler->is_scheduled(item(9)));
  EXPECT_TRUE(host.pending[item(9)]);
  // Scheduling clears the mark.
  scheduler->schedule(item(9), false);
  EXPECT_FALSE(host.pending[item(9)]);
}

TEST_F(SchedulerTest, AnItemThatLeftTheTreeIsNotCompared) {
  QxObjectPtr gone(new FakeObject("gone", false));
  QxObject* raw = gone.get();
  scheduler->schedule(raw, false);
  gone = QxObjectPtr();  // only the queue holds it now
  scheduler->launch_pending();
  EXPECT_TRUE(host.submitted.empty());
  EXPECT_EQ(scheduler->queued_count(), 0u);
  // A refused task (nothing to compare) runs nothing either.
  host.refuse = true;
  scheduler->schedule(item(0), false);
  scheduler->launch_pending();
  EXPECT_EQ(scheduler->running_count(), 0u);
}

}  // namespace
