#pragma once
// The scheduler of a folder comparison's item comparisons: a queue of items
// waiting (one entry per item, found through a pointer-keyed index of 7142
// buckets), at most max_running tasks running on the runner (the
// application's thread pool), their end events (code 50) received on the GUI
// thread, pause (running tasks stopped, their items put back at the head),
// withdrawing an item, waiting for one item's comparison (beyond the limit
// when forced) and moving an item to the front.
//
// Kinds: 0 disabled (schedule does nothing), 2 the document's own scheduler,
// 3 a job's, whose end callback is asked about each ended task. The host
// (the folder document) makes the tasks, applies their results and marks
// items whose comparison is deferred.
//
// GUI thread only; the tasks run on pool threads and reach the scheduler
// only through their end events.
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "documents/doc_document_type.h"
#include "documents/folders/doc_managed_objects.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

class QxBvFolderComparisonsScheduler;
class VqUserInterface;

// What the scheduler asks of its document.
class IQxFolderComparisonHost {
 public:
  // A new task comparing the item (not yet submitted), or none when the
  // item needs no comparison.
  virtual QelSmartPtr<QelRunnable> create_comparison_task(QxObject* item, int32_t kind, const int32_t roles[4],
                                                          const std::vector<SQxDocumentTypeRequest>& requests) = 0;
  // A task that was not cancelled ended: its result goes to the item.
  virtual void on_item_comparison_ended(QelRunnable* task, QxObject* item, int32_t kind) = 0;
  // The item's comparison was wanted and is deferred (or no longer).
  virtual void set_comparison_pending(QxObject* item, bool pending) = 0;
  // Delivers the runnable events waiting for the GUI thread.
  virtual void deliver_pending_events() = 0;

 protected:
  ~IQxFolderComparisonHost() = default;
};

class QxBvFolderComparisonsScheduler final : public IQelRunnableWatcher {
 public:
  static constexpr uint32_t kIndexBuckets = 7142;
  static constexpr int32_t kDefaultRole = 5;
  using EndCallback = bool (*)(QxBvFolderComparisonsScheduler* scheduler, QelRunnable* task, void* data);

  struct STaskToSchedule {
    QxObjectPtr item;
    int32_t roles[4] = {5, 5, 5, 5};
  };
  struct SRunningComparison {
    explicit SRunningComparison(IQelWatcher* receiver) : watcher(receiver) {}
    QelWatcherBase watcher;  // registered while the task runs
    QelSmartPtr<QelRunnable> task;
    QxObjectPtr item;
    int32_t roles[4] = {5, 5, 5, 5};
    bool cancelled = false;
    bool keep = false;  // a waiting caller takes the result: the entry stays
  };
  using Running = std::list<std::unique_ptr<SRunningComparison>>;

  explicit QxBvFolderComparisonsScheduler(int32_t max_running);
  // Paused (the running tasks stopped and waited for), then emptied.
  ~QxBvFolderComparisonsScheduler();
  QxBvFolderComparisonsScheduler(const QxBvFolderComparisonsScheduler&) = delete;
  QxBvFolderComparisonsScheduler& operator=(const QxBvFolderComparisonsScheduler&) = delete;

  // Queues the item (at the head or the tail; a queued one moves, and a
  // default request, four roles 5, is never narrowed); nothing for kind
  // 0, a null item or an item running while not stopping.
  void schedule(QxObject* item, bool at_front, const int32_t roles[4]);
  void schedule(QxObject* item, bool at_front) { schedule(item, at_front, kDefaultRoles); }
  Running::iterator find_running(QxObject* item);
  bool is_running(QxObject* item) { return find_running(item) != running.end(); }
  bool is_queued(QxObject* item) const { return queued.count(item) != 0; }
  bool is_scheduled(QxObject* item) { return is_running(item) || is_queued(item); }
  // Stops launching, asks the running tasks to stop, puts their items back
  // at the head (the last walked first) and waits until none runs,
  // delivering events between 50 ms sleeps.
  void pause(VqUserInterface* ui);
  // Resumes after a pause: stopping cleared, then launch_pending.
  void resume();
  // Empties the queue (and, paused first, the running tasks); running
  // again afterwards when it was running before.
  void clear_queue(VqUserInterface* ui, bool pause_first);
  // Out of the scheduler: a running task is stopped (its late end applies
  // nothing), an ended one's entry removed; a queued item dropped; the
  // item then marked pending.
  void withdraw(QxObject* item);
  // The item's comparison now (launched when queued, or unless force only
  // when scheduled: else 1064), waited for without time limit; keep leaves
  // the ended task's entry to the caller. 1004 when the interface stops the
  // wait.
  QelSavedError wait_for_item(QxObject* item, VqUserInterface* ui, QelSmartPtr<QelRunnable>& task, bool keep,
                              bool force);
  // A queued item scheduled again with its roles (at the head or the tail).
  void prioritize(QxObject* item, bool at_front);
  // Launches queued items while fewer than max_running run (nothing while
  // stopping).
  void launch_pending();
  // The item's task made and submitted, its entry running; none when the
  // item left the tree (only the caller holds it) or needs nothing.
  QelSmartPtr<QelRunnable> launch(QxObject* item, const int32_t roles[4]);
  uint32_t running_count() const { return static_cast<uint32_t>(running.size()); }
  uint32_t queued_count() const { return static_cast<uint32_t>(queue.size()); }
  // The queued items in launch order.
  std::vector<QxObject*> queued_items() const;

  // The end events (code 50) of the running tasks.
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override;
  void on_runnable_event(QelWatchable*, const QelRunnableEvent&) override {}

  int32_t kind = 0;
  std::vector<SQxDocumentTypeRequest> requests;
  IQxFolderComparisonHost* host = nullptr;
  QelRunnableHandler* runner = nullptr;
  EndCallback end_callback = nullptr;
  void* end_callback_data = nullptr;
  bool stopping = false;
  int32_t max_running;
  Running running;
  std::list<STaskToSchedule> queue;
  std::unordered_map<QxObject*, std::list<STaskToSchedule>::iterator> queued;

 private:
  static constexpr int32_t kDefaultRoles[4] = {5, 5, 5, 5};
  void runnable_ended(SRunningComparison& entry);
  void remove_entry(Running::iterator entry);
  void drop_queued(QxObject* item);
};
