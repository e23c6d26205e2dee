#pragma once
// Watched objects: the observer mechanism of the foundation.
//
// A watched object keeps a doubly linked list of watcher records. Each record
// is also a weak reference: its watched pointer is cleared when the object it
// is attached to is destroyed. Watchers receive events synchronously through
// notify, newest watcher first, or later on another thread through
// post_event, which hands a runnable carrying a copy of the event to a runner.
//
// Every watcher list of the process is guarded by one process-wide re-entrant
// lock, the watch-link lock. Adding, removing and notifying on one object
// still normally happen on the thread that owns it; the lock makes the one
// cross-thread path safe: post_event attaches the delivering runnable's
// passive record to the source on the posting thread while the runner's
// thread runs, detaches and destroys it, and the source may be destroyed on
// yet another thread. The lock is never held while a watcher is called.
#include <atomic>
#include <cstdint>

#include "foundation/core/qel_storage.h"

class QelWatchable;
class QelWatched;
class QelRunnableHandler;
class IQelWatcher;

// Event base class: kind 0 means that the watched object is being destroyed;
// the users of the mechanism define the other kinds.
class QelWatcherEvent {
 public:
  static constexpr int32_t destroyed_kind = 0;

  explicit QelWatcherEvent(int32_t kind = destroyed_kind) : m_kind(kind) {}
  virtual ~QelWatcherEvent() = default;
  // A new event of the same class with the same content (posted delivery).
  virtual QelWatcherEvent* clone() const { return new QelWatcherEvent(m_kind); }

  int32_t kind() const { return m_kind; }

 protected:
  QelWatcherEvent(const QelWatcherEvent&) = default;
  QelWatcherEvent& operator=(const QelWatcherEvent&) = default;

 private:
  int32_t m_kind;
};

// Watcher record: {owner word, watched, watcher, previous, next}. A record is
// either detached (watched null) or attached to exactly one object.
// Destroying a record detaches it.
class QelWatcherBase {
 public:
  QelWatcherBase() = default;
  explicit QelWatcherBase(IQelWatcher* watcher) : m_watcher(watcher) {}
  ~QelWatcherBase() { detach(); }
  QelWatcherBase(const QelWatcherBase&) = delete;
  QelWatcherBase& operator=(const QelWatcherBase&) = delete;

  // Detaches the record from the object it watches (nothing when detached).
  void detach();

  // The watched object's interface, null once detached or destroyed.
  QelWatchable* watched() const { return m_watched.load(std::memory_order_acquire); }
  bool is_attached() const { return watched() != nullptr; }

  // The receiver of the events; null for a passive record (a weak reference).
  // Set it only while the record is detached.
  IQelWatcher* watcher() const { return m_watcher; }
  void set_watcher(IQelWatcher* watcher) { m_watcher = watcher; }

  // Reserved for the owner of the record; the mechanism never touches it.
  uintptr_t owner_word = 0;

 private:
  friend class QelWatched;

  std::atomic<QelWatchable*> m_watched{nullptr};
  IQelWatcher* m_watcher = nullptr;
  QelWatcherBase* m_previous = nullptr;  // the record added after this one
  QelWatcherBase* m_next = nullptr;      // the record added before this one
};

// Typed watcher record: the same record, with the watched object as a T.
template <class T>
class QelWatcher : public QelWatcherBase {
 public:
  QelWatcher() = default;
  explicit QelWatcher(IQelWatcher* watcher) : QelWatcherBase(watcher) {}

  T* get() const {
    QelWatchable* w = watched();
    return w ? static_cast<T*>(w) : nullptr;
  }
};

// Receiving interface of watchers.
class IQelWatcher {
 public:
  // Default: the destruction event (kind 0) goes to on_watched_destroyed,
  // other kinds are ignored.
  virtual void on_event(QelWatcherBase* record, const QelWatcherEvent& event);
  virtual void on_watched_destroyed(QelWatcherBase* /*record*/) {}

 protected:
  ~IQelWatcher() = default;
};

// Interface of objects that can be watched; watched classes implement it by
// forwarding to an embedded QelWatched (see QelWatchableForward).
class QelWatchable {
 public:
  // Delivers the event to every watcher now, on the calling thread.
  virtual void notify(const QelWatcherEvent& event) = 0;
  // Delivers a copy of the event later through a runnable given to the runner.
  virtual void post_event(QelRunnableHandler* runner, const QelWatcherEvent& event) = 0;
  // Delivers the destruction event and detaches every watcher.
  virtual void release_watchers() = 0;
  // Links a record; watchable is this object's own interface, stored in it.
  virtual void add_watcher(QelWatcherBase* record, QelWatchable* watchable) = 0;
  // Unlinks a record.
  virtual void remove_watcher(QelWatcherBase* record) = 0;

 protected:
  ~QelWatchable() = default;
};

// The implementation: the list of records, newest first, and the chain of
// the notifications in progress.
class QelWatched {
 public:
  QelWatched() = default;
  // Releases the watchers that are still attached. Watched classes call
  // release_watchers in their own destructor first, so that watchers see a
  // still valid object; this is the last resort.
  virtual ~QelWatched();
  virtual void release_watchers();

  QelWatched(const QelWatched&) = delete;
  QelWatched& operator=(const QelWatched&) = delete;

  void add_watcher(QelWatcherBase* record, QelWatchable* watchable);
  void remove_watcher(QelWatcherBase* record);
  void notify(const QelWatcherEvent& event);
  // Nothing when no record has a watcher; otherwise a QelWatchedEventRunnable
  // for a clone of the event goes to the runner's submit. A null runner is an
  // invalid parameter (QelError QEL_ERR_INVALID_PARAMETER).
  // Defined with the runnables, which sit above the watched objects.
  void post_event(QelRunnableHandler* runner, const QelWatcherEvent& event);
  // The watchable of the newest record that has a watcher, null when none,
  // looked up under the watch-link lock.
  QelWatchable* first_watched_source() const;

  // Fills the array with the records that have a watcher, newest first; the
  // allocation is replaced only when it is too small (QelError QEL_ERR_NO_MEMORY when that
  // fails). True when at least one record was listed.
  [[nodiscard]] bool get_watchers(FixedStorage<QelWatcherBase*>& records) const;
  // Number of records with a watcher (passive records are not counted).
  uint32_t count_watchers() const;
  bool has_records() const;

  // Move assignment: releases this object's watchers, then takes the other's
  // records, which now point to new_watchable.
  void take_over(QelWatched& other, QelWatchable* new_watchable);
  // Detaches every record and, when a target is given, attaches each one to
  // it in the same order.
  void move_watchers(QelWatchable* target);

 private:
  struct Cursor {
    QelWatcherBase* record;  // visited next
    Cursor* next;            // the enclosing notification's cursor
  };

  QelWatcherBase* m_head = nullptr;
  Cursor* m_cursors = nullptr;
};

// Implements QelWatchable (reached through Base) by forwarding to the
// QelWatched part of the same object.
template <class Base>
class QelWatchableForward : public Base, public QelWatched {
 public:
  using Base::Base;

  void notify(const QelWatcherEvent& event) override { QelWatched::notify(event); }
  void post_event(QelRunnableHandler* runner, const QelWatcherEvent& event) override {
    QelWatched::post_event(runner, event);
  }
  void release_watchers() override { QelWatched::release_watchers(); }
  void add_watcher(QelWatcherBase* record, QelWatchable* watchable) override {
    QelWatched::add_watcher(record, watchable);
  }
  void remove_watcher(QelWatcherBase* record) override { QelWatched::remove_watcher(record); }

 protected:
  ~QelWatchableForward() = default;
};

// A plain watched object: derive from it and call release_watchers() first in
// the destructor.
class QelWatchedObject : public QelWatchableForward<QelWatchable> {
 public:
  ~QelWatchedObject() override { QelWatched::release_watchers(); }
};
