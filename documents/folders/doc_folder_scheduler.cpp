// The scheduler of item comparisons: queue, running tasks, pause, waits.
#include "documents/folders/doc_folder_scheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

namespace {

// True only when the four roles are all 5: {5, 5, 5, 5} passes, {5, 5, 2, 5} does not.
bool all_default(const int32_t roles[4]) {
  return std::all_of(roles, roles + 4, [](int32_t role) { return role == 5; });
}

}  // namespace

QxBvFolderComparisonsScheduler::QxBvFolderComparisonsScheduler(int32_t limit)
    : max_running(limit), queued(kIndexBuckets) {}

QxBvFolderComparisonsScheduler::~QxBvFolderComparisonsScheduler() {
  VqNoUserInterface silent;
  // pause returns at once when stopping is already set, so entries may still be left in running
  // after it. The detach loop below covers them: no watcher may go on pointing at a scheduler that
  // is gone.
  pause(&silent);
  queued.clear();
  queue.clear();
  for (auto& entry : running) entry->watcher.detach();
  running.clear();
}

// Keeps queue and queued in step: one list entry per item, and an index entry holding its
// position. A queued item is taken out and inserted anew, so scheduling it twice moves it and
// never doubles it.
void QxBvFolderComparisonsScheduler::schedule(QxObject* item, bool at_front, const int32_t roles[4]) {
  if (kind == 0 || !item) return;
  if (host) host->set_comparison_pending(item, false);
  // While stopping, a running item is let through, because pause puts the items of tasks it has
  // just stopped back in the queue before those tasks have ended.
  if (!stopping && is_running(item)) return;
  int32_t wanted[4];
  std::copy(roles, roles + 4, wanted);
  const auto found = queued.find(item);
  if (found != queued.end()) {
    // A default request is never narrowed.
    if (all_default(found->second->roles)) std::fill(wanted, wanted + 4, 5);
    // The list entry goes first, since its position is read from the index entry erased on the
    // next line.
    queue.erase(found->second);
    queued.erase(found);
  }
  STaskToSchedule entry;
  entry.item = QxObjectPtr(item);
  std::copy(wanted, wanted + 4, entry.roles);
  // List iterators stay valid when other entries are inserted or erased, which is what lets the
  // index store them.
  const auto at = at_front ? queue.insert(queue.begin(), std::move(entry)) : queue.insert(queue.end(), std::move(entry));
  queued.emplace(item, at);
}

QxBvFolderComparisonsScheduler::Running::iterator QxBvFolderComparisonsScheduler::find_running(QxObject* item) {
  return std::find_if(running.begin(), running.end(),
                      [item](const std::unique_ptr<SRunningComparison>& entry) { return entry->item.get() == item; });
}

// Releases the queue's reference to the item, so a caller that uses the item afterwards must hold
// one of its own.
void QxBvFolderComparisonsScheduler::drop_queued(QxObject* item) {
  const auto found = queued.find(item);
  if (found == queued.end()) return;
  queue.erase(found->second);
  queued.erase(found);
}

void QxBvFolderComparisonsScheduler::launch_pending() {
  if (stopping) return;
  while (static_cast<int32_t>(running.size()) < max_running && !queue.empty()) {
    // A copy, not a reference: launch erases the queue's entry before it reads the item and roles.
    // The copy also keeps the item alive and is the one reference launch expects its caller to
    // hold.
    const STaskToSchedule head = queue.front();
    (void)launch(head.item.get(), head.roles);
  }
}

QelSmartPtr<QelRunnable> QxBvFolderComparisonsScheduler::launch(QxObject* item, const int32_t roles[4]) {
  // Comes before the reference count is tested, so that the queue's own reference does not make an
  // abandoned item look alive. It also means each launch shortens the queue, even when no task
  // results, so launch_pending's loop ends.
  drop_queued(item);
  // Only the caller's copy holds it: the item left the tree since it was
  // queued.
  // Without a runner nothing can run: the item stays out of the scheduler.
  if (!item || item->get_reference_count() <= 1 || !host || !runner) return QelSmartPtr<QelRunnable>();
  QelSmartPtr<QelRunnable> task = host->create_comparison_task(item, kind, roles, requests);
  if (!task) return task;
  auto entry = std::make_unique<SRunningComparison>(this);
  entry->task = task;
  entry->item = QxObjectPtr(item);
  std::copy(roles, roles + 4, entry->roles);
  // The watcher is attached and the entry listed before the task is submitted, so that even a task
  // that ends at once has an entry for its event to find.
  task->add_watcher(&entry->watcher, task.get());
  running.push_back(std::move(entry));
  runner->submit(task);
  return task;
}

void QxBvFolderComparisonsScheduler::on_event(QelWatcherBase* record, const QelWatcherEvent& event) {
  if (event.kind() != QelRunnableEvent::runnable_kind) return;
  for (auto& entry : running)
    if (&entry->watcher == record) {
      // The loop must not go on after this call, which may erase entries from the list being
      // walked.
      runnable_ended(*entry);
      return;
    }
}

void QxBvFolderComparisonsScheduler::remove_entry(Running::iterator entry) {
  (*entry)->watcher.detach();
  running.erase(entry);
}

void QxBvFolderComparisonsScheduler::runnable_ended(SRunningComparison& ended) {
  // The entry is found again by its item: the host's work may change the
  // list.
  const QelSmartPtr<QelRunnable> task = ended.task;
  // Task, item and flag are copied because the entry behind the reference may be destroyed during
  // the host's call.
  const QxObjectPtr item = ended.item;
  const bool cancelled = ended.cancelled;
  if (!cancelled && host) host->on_item_comparison_ended(task.get(), item.get(), kind);
  auto entry = std::find_if(running.begin(), running.end(),
                            [&](const std::unique_ptr<SRunningComparison>& each) { return each->task == task; });
  if (entry == running.end()) return;
  (*entry)->watcher.detach();
  // For kind 3 a callback that returns true, or a missing one, leaves the ended entry in running
  // and launches nothing. A callback that returns false must not have removed the entry, as its
  // iterator is used again below.
  if (!cancelled && !stopping && kind == 3) {
    if (!end_callback) return;
    if (end_callback(this, task.get(), end_callback_data)) return;
  }
  if (!(*entry)->keep) running.erase(entry);
  launch_pending();
}

void QxBvFolderComparisonsScheduler::pause(VqUserInterface* ui) {
  if (stopping) return;
  // Set before the walk: it makes schedule accept items that still run and keeps launch_pending
  // from filling the slots that come free.
  stopping = true;
  for (auto entry = running.begin(); entry != running.end();) {
    const QelSmartPtr<QelRunnable> task = (*entry)->task;
    const QxObjectPtr item = (*entry)->item;
    auto next = std::next(entry);
    if ((*entry)->watcher.is_attached() && !task->is_ended()) {
      (*entry)->cancelled = true;
      task->request_stop();
    } else {
      remove_entry(entry);
    }
    // Each item goes to the head, so running tasks A, B, C leave the queue starting C, B, A.
    schedule(item.get(), true);
    entry = next;
  }
  while (!running.empty()) {
    // The answer is ignored: the user cannot break off this wait, which ends only when running is
    // empty.
    if (ui) (void)ui->keep_going();
    if (host) host->deliver_pending_events();
    // Entries whose task ended without its event reaching us (no
    // application runner to post it) go too.
    for (auto entry = running.begin(); entry != running.end();) {
      auto next = std::next(entry);
      if (!(*entry)->watcher.is_attached() || (*entry)->task->is_ended()) remove_entry(entry);
      entry = next;
    }
    if (!running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void QxBvFolderComparisonsScheduler::resume() {
  stopping = false;
  launch_pending();
}

void QxBvFolderComparisonsScheduler::clear_queue(VqUserInterface* ui, bool pause_first) {
  // Read before pause, which sets stopping itself. A scheduler that was already stopped stays
  // stopped after the clearing.
  const bool was_stopping = stopping;
  if (pause_first) pause(ui);
  queued.clear();
  queue.clear();
  if (!was_stopping) resume();
}

void QxBvFolderComparisonsScheduler::withdraw(QxObject* item) {
  const auto entry = find_running(item);
  if (entry != running.end()) {
    if ((*entry)->watcher.is_attached()) {
      (*entry)->cancelled = true;
      (*entry)->task->request_stop();
      if (host) host->set_comparison_pending(item, true);
    } else {
      // The task has ended and only its entry was left. That entry counted against max_running, so
      // a queued item may now start.
      remove_entry(entry);
      launch_pending();
    }
    return;
  }
  if (is_queued(item)) {
    // Keeps the item alive for the host's call once drop_queued has released the queue's
    // reference.
    const QxObjectPtr held(item);
    drop_queued(item);
    if (host) host->set_comparison_pending(item, true);
  }
}

QelSavedError QxBvFolderComparisonsScheduler::wait_for_item(QxObject* item, VqUserInterface* ui,
                                                            QelSmartPtr<QelRunnable>& task, bool keep, bool force) {
  task = QelSmartPtr<QelRunnable>();
  auto entry = find_running(item);
  if (entry == running.end()) {
    if (!force && !is_scheduled(item)) return QelSavedError(QelError(QEL_ERR_NOT_FOUND));
    const QxObjectPtr held(item);  // the caller's copy, as launch_pending's
    task = launch(item, kDefaultRoles);
    if (!task) return QelSavedError();
    entry = find_running(item);
    if (entry == running.end()) return QelSavedError();
  } else {
    task = (*entry)->task;
  }
  SRunningComparison* waited = entry->get();
  // Makes runnable_ended leave the entry in the list, since this function still reads it through a
  // plain pointer after the event.
  if (waited->watcher.is_attached()) waited->keep = true;
  while (waited->watcher.is_attached()) {
    if (waited->task->is_ended()) {
      // Ended, and its event had its chance: taken as delivered.
      if (host) host->deliver_pending_events();
      if (waited->watcher.is_attached()) runnable_ended(*waited);
      break;
    }
    if (ui && !ui->keep_going()) {
      // The task itself is not stopped; with keep cleared, its end event removes the entry in the
      // usual way.
      waited->keep = false;
      return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
    }
    if (host) host->deliver_pending_events();
    if (waited->watcher.is_attached()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  entry = std::find_if(running.begin(), running.end(),
                       [waited](const std::unique_ptr<SRunningComparison>& each) { return each.get() == waited; });
  if (entry == running.end()) return QelSavedError();
  if (keep) {
    (*entry)->keep = false;
  } else {
    running.erase(entry);
    launch_pending();
  }
  return QelSavedError();
}

void QxBvFolderComparisonsScheduler::prioritize(QxObject* item, bool at_front) {
  const auto found = queued.find(item);
  if (found == queued.end()) return;
  int32_t roles[4];
  // Copied out because schedule erases the entry that holds these roles.
  std::copy(found->second->roles, found->second->roles + 4, roles);
  schedule(item, at_front, roles);
}

std::vector<QxObject*> QxBvFolderComparisonsScheduler::queued_items() const {
  // Plain pointers without references: they are good only while something else, such as the queue,
  // holds the items.
  std::vector<QxObject*> items;
  for (const STaskToSchedule& entry : queue) items.push_back(entry.item.get());
  return items;
}
