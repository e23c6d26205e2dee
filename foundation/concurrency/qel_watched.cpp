#include "foundation/concurrency/qel_watched.h"

#include "foundation/concurrency/qel_watch_link.h"

#include <cstdint>
#include <mutex>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

namespace {

// The watch-link lock: taken again by its holder (a watcher list operation
// reached through a forwarding interface nests inside another), and never
// destroyed, so that a record may be detached at any time of the program's
// life. Every counted pointer with a watcher record takes it in its life,
// mostly nested (detach around remove_watcher), so the nesting is counted
// per thread and only the outermost locker touches the mutex: a plain
// standard mutex, without the locking mechanisms' interface.
std::mutex& watch_link_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// How many lockers of this thread hold the watch-link lock.
thread_local uint32_t t_watch_link_depth = 0;
// A hold lent by a locker of this thread to the next one made here.
thread_local bool t_watch_link_lent = false;

class WatchLinkLocker {
 public:
  WatchLinkLocker() { lock(); }
  ~WatchLinkLocker() { unlock(); }
  WatchLinkLocker(const WatchLinkLocker&) = delete;
  WatchLinkLocker& operator=(const WatchLinkLocker&) = delete;
  void lock() {
    if (m_held) return;
    if (t_watch_link_lent) {  // the lent hold is this locker's now
      t_watch_link_lent = false;
      m_held = true;
      return;
    }
    if (t_watch_link_depth == 0) watch_link_lock().lock();
    ++t_watch_link_depth;
    m_held = true;
  }
  void unlock() {
    if (!m_held) return;
    m_held = false;
    if (--t_watch_link_depth == 0) watch_link_lock().unlock();
  }
  // Leaves this locker's hold, unbroken, to the next locker made on this
  // thread: its unlock then lets the lock go where this one would have kept it.
  void lend() {
    if (!m_held) return;
    m_held = false;
    t_watch_link_lent = true;
  }
  // Takes the hold back when no locker took it.
  void reclaim() {
    if (!t_watch_link_lent) return;
    t_watch_link_lent = false;
    m_held = true;
  }

 private:
  bool m_held = false;
};

}  // namespace

// --- QelWatcherBase -----------------------------------------------------------

void QelWatcherBase::detach() {
  if (!watched()) return;
  WatchLinkLocker locker;
  if (QelWatchable* w = watched()) w->remove_watcher(this);
}

void qel_notify_watched(const QelWatcherBase& record, const QelWatcherEvent& event) {
  if (!record.watched()) return;
  WatchLinkLocker locker;
  QelWatchable* w = record.watched();
  if (!w) return;
  // The notification's first locker takes the hold over and lets it go
  // around the watchers' calls.
  locker.lend();
  try {
    w->notify(event);
  } catch (...) {
    locker.reclaim();
    throw;
  }
  locker.reclaim();
}

void IQelWatcher::on_event(QelWatcherBase* record, const QelWatcherEvent& event) {
  if (event.kind() == QelWatcherEvent::destroyed_kind) on_watched_destroyed(record);
}

// --- QelWatched ---------------------------------------------------------------

QelWatched::~QelWatched() {
  if (m_head) QelWatched::release_watchers();
}

void QelWatched::add_watcher(QelWatcherBase* record, QelWatchable* watchable) {
  WatchLinkLocker locker;
  if (QelWatchable* w = record->watched()) w->remove_watcher(record);
  record->m_previous = nullptr;
  record->m_next = m_head;
  if (m_head) m_head->m_previous = record;
  m_head = record;
  record->m_watched.store(watchable, std::memory_order_release);
}

void QelWatched::remove_watcher(QelWatcherBase* record) {
  WatchLinkLocker locker;
  if (!record->watched()) return;
  if (record->m_previous)
    record->m_previous->m_next = record->m_next;
  else if (m_head == record)
    m_head = record->m_next;
  if (record->m_next) record->m_next->m_previous = record->m_previous;
  for (Cursor* c = m_cursors; c; c = c->next)
    if (c->record == record) c->record = record->m_next;
  record->m_previous = nullptr;
  record->m_next = nullptr;
  record->m_watched.store(nullptr, std::memory_order_release);
}

void QelWatched::notify(const QelWatcherEvent& event) {
  WatchLinkLocker locker;
  if (!m_head) return;
  QelWatchable* self = m_head->watched();

  // The guard marks where this walk started and tells whether the object
  // survived each watcher: release_watchers detaches it.
  QelWatcherBase guard;
  add_watcher(&guard, self);
  Cursor cursor{guard.m_next, m_cursors};
  m_cursors = &cursor;

  while (guard.watched() && cursor.record) {
    QelWatcherBase* r = cursor.record;
    cursor.record = r->m_next;
    IQelWatcher* w = r->m_watcher;
    if (!w) continue;
    locker.unlock();
    try {
      w->on_event(r, event);
    } catch (...) {
      // One watcher's failure does not keep the event from the others.
    }
    locker.lock();
  }

  if (!guard.watched()) return;  // the object died during the walk
  // Unlink this walk's cursor; walks on other threads may have pushed theirs
  // above it meanwhile.
  for (Cursor** c = &m_cursors; *c; c = &(*c)->next) {
    if (*c == &cursor) {
      *c = cursor.next;
      break;
    }
  }
  remove_watcher(&guard);
}

void QelWatched::release_watchers() {
  notify(QelWatcherEvent(QelWatcherEvent::destroyed_kind));
  WatchLinkLocker locker;
  while (m_head) remove_watcher(m_head);
}

QelWatchable* QelWatched::first_watched_source() const {
  WatchLinkLocker locker;
  for (QelWatcherBase* r = m_head; r; r = r->m_next) {
    if (r->m_watcher) return r->watched();
  }
  return nullptr;
}

bool QelWatched::get_watchers(FixedStorage<QelWatcherBase*>& records) const {
  WatchLinkLocker locker;
  uint32_t n = count_watchers();
  if (!records.set_count(n)) throw QelError(QEL_ERR_NO_MEMORY, u"in QelWatched::get_watchers");
  uint32_t i = 0;
  for (QelWatcherBase* r = m_head; r; r = r->m_next)
    if (r->m_watcher) *records.item(i++) = r;
  return n != 0;
}

uint32_t QelWatched::count_watchers() const {
  WatchLinkLocker locker;
  uint32_t n = 0;
  for (QelWatcherBase* r = m_head; r; r = r->m_next)
    if (r->m_watcher) ++n;
  return n;
}

bool QelWatched::has_records() const {
  WatchLinkLocker locker;
  return m_head != nullptr;
}

void QelWatched::take_over(QelWatched& other, QelWatchable* new_watchable) {
  if (&other == this) return;
  release_watchers();
  WatchLinkLocker locker;
  m_head = other.m_head;
  other.m_head = nullptr;
  for (QelWatcherBase* r = m_head; r; r = r->m_next)
    r->m_watched.store(new_watchable, std::memory_order_release);
}

void QelWatched::move_watchers(QelWatchable* target) {
  WatchLinkLocker locker;
  // From the oldest record up, so that the target lists them in the same order.
  QelWatcherBase* r = m_head;
  while (r && r->m_next) r = r->m_next;
  while (r) {
    QelWatcherBase* newer = r->m_previous;
    if (QelWatchable* w = r->watched()) w->remove_watcher(r);
    if (target) target->add_watcher(r, target);
    r = newer;
  }
}
