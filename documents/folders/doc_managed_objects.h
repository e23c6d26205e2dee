#pragma once
// Objects that managed trees show, and the watched pointers through which
// feeders, requests and views hold them.
//
// A QxObject is watched (its watchers hear of property changes, code 1000
// with the property number, and of its destruction, code 0) and counted by
// its concrete class; QxTreeObject holds the count (atomic, 0 after
// construction: the first pointer takes the first reference) and deletes
// itself at the last release. Whoever makes an object wraps it in a
// QxObjectPtr at once.
//
// QxWatchedPtr<T> (QxObjectPtr for objects, QxRequestPtr for requests) holds
// one reference and one watcher record: the record's receiver gets the
// pointee's events, its owner word is the cookie the holder chose and hands
// back with every event. Counts may change on any thread; the records are
// registered, unregistered and notified on the thread that owns the graph
// (the GUI thread for every tree).
#include <cstdint>
#include <utility>

#include "documents/doc_events.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"

class QelRunnableHandler;
class VqUserInterface;
struct QxObjectTreeIterator;

class QxObject : public QelWatchableForward<QelWatchable> {
 public:
  // Tells every watcher of the destruction (code 0), then unlinks them.
  ~QxObject() override { QelWatched::release_watchers(); }

  virtual void add_reference() = 0;
  // Drops one reference; true when that deleted the object.
  virtual bool release() = 0;
  virtual int32_t get_reference_count() const = 0;

  // Sends QxObjectPropertyChangedEvent(property) to every watcher now.
  void notify_property_changed(int32_t property) { QelWatched::notify(QxObjectPropertyChangedEvent(property)); }
  // Posts the same event through the handler (its thread delivers a copy);
  // nothing with a null handler.
  void post_property_changed(QelRunnableHandler* handler, int32_t property) {
    if (handler) QelWatched::post_event(handler, QxObjectPropertyChangedEvent(property));
  }

  // The object behind a watched part that is a QxObject's.
  static QxObject* of(QelWatchable* watched) { return static_cast<QxObject*>(watched); }
  QelWatchable* watchable() { return this; }
};

// Objects of trees. The property getters answer whether the object has that
// numbered property and then write it; side selects a side object where an
// object has several (others ignore it).
class QxTreeObject : public QxObject, private Qel::RefCounted<QxTreeObject> {
 public:
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }

  virtual bool get_date_property(int32_t& /*side*/, int32_t /*property*/, double& /*date*/) { return false; }
  virtual bool get_reserved_property(int32_t& /*side*/, int32_t /*property*/, QelDescStr& /*value*/) {
    return false;
  }
  virtual bool get_integer_property(int32_t& /*side*/, int32_t /*property*/, double& /*value*/) { return false; }
  virtual bool get_text_property(int32_t& /*side*/, int32_t /*property*/, QelDescStr& /*text*/) { return false; }
  // Brings what the object lists up to the freshness date (NaN: no
  // requirement); the argument is the caller's user interface, the context
  // an optional object that restricts the work.
  virtual void refresh(double date, VqUserInterface* argument, QxObject* context) = 0;
  virtual bool may_have_children() = 0;

 protected:
  QxTreeObject() = default;

 private:
  friend class Qel::RefCounted<QxTreeObject>;
};

// A counted pointer with a watcher record of its own. T has add_reference,
// release and is a QelWatchable.
template <class T>
class QxWatchedPtr {
 public:
  QxWatchedPtr() = default;
  // Takes a reference on the object and registers the record on it, with
  // the receiver and cookie given. A registration that throws drops the
  // reference again.
  explicit QxWatchedPtr(T* object, IQelWatcher* receiver = nullptr, uintptr_t cookie = 0) {
    m_link.set_watcher(receiver);
    m_link.owner_word = cookie;
    if (object) hold_and_register(object, object);
  }
  // The other's object, cookie and receiver; the record is registered where
  // the other's is (unregistered when the other's is).
  QxWatchedPtr(const QxWatchedPtr& other) {
    m_link.set_watcher(other.m_link.watcher());
    m_link.owner_word = other.m_link.owner_word;
    if (other.m_object) hold_and_register(other.m_object, other.m_link.watched());
  }
  QxWatchedPtr& operator=(const QxWatchedPtr& other) {
    QelWatchable* target = other.m_link.watched();
    IQelWatcher* receiver = other.m_link.watcher();
    const uintptr_t cookie = other.m_link.owner_word;
    T* object = other.m_object;
    take(object);
    register_on(target, receiver);
    m_link.owner_word = cookie;
    return *this;
  }
  ~QxWatchedPtr() {
    m_link.detach();
    if (T* old = std::exchange(m_object, nullptr)) old->release();
  }

  // Points at another object with this pointer's own receiver and cookie;
  // the record moves to the new object (unregistered for null).
  void reset(T* object = nullptr) {
    take(object);
    register_on(object ? static_cast<QelWatchable*>(object) : nullptr, m_link.watcher());
  }

  // A new receiver and cookie; the record is registered again on the held
  // object (unregistered when there is none).
  void rebind(IQelWatcher* receiver, uintptr_t cookie) {
    m_link.owner_word = cookie;
    register_on(m_object ? static_cast<QelWatchable*>(m_object) : nullptr, receiver);
  }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator!() const { return m_object == nullptr; }
  friend bool operator==(const QxWatchedPtr& a, const QxWatchedPtr& b) { return a.m_object == b.m_object; }
  friend bool operator==(const QxWatchedPtr& a, const T* b) { return a.m_object == b; }

  uintptr_t cookie() const { return m_link.owner_word; }
  void set_cookie(uintptr_t cookie) { m_link.owner_word = cookie; }
  IQelWatcher* receiver() const { return m_link.watcher(); }
  // A new receiver; a registered record is registered again with it.
  void set_receiver(IQelWatcher* receiver) { register_on(m_link.watched(), receiver); }
  QelWatcherBase& link() { return m_link; }
  const QelWatcherBase& link() const { return m_link; }

 private:
  // The new object gains its reference before the old one is dropped; the
  // record leaves the old object before that drop, so that its receiver is
  // not told of the end of an object it has let go.
  void take(T* object) {
    if (object == m_object) return;
    if (object) object->add_reference();
    m_link.detach();
    if (T* old = std::exchange(m_object, object)) old->release();
  }
  void register_on(QelWatchable* target, IQelWatcher* receiver) {
    m_link.detach();
    m_link.set_watcher(receiver);
    if (!target) return;
    try {
      target->add_watcher(&m_link, target);
    } catch (...) {
      if (T* old = std::exchange(m_object, nullptr)) old->release();
      throw;
    }
  }
  void hold_and_register(T* object, QelWatchable* target) {
    object->add_reference();
    m_object = object;
    register_on(target, m_link.watcher());
  }

  T* m_object = nullptr;
  QelWatcherBase m_link;
};

// A counted pointer without a watcher record: for holders that keep an
// object alive and never hear of it (a folder listing's children), 8 bytes
// instead of a watched pointer's 48.
template <class T>
class QxCountedPtr {
 public:
  QxCountedPtr() = default;
  explicit QxCountedPtr(T* object) : m_object(object) {
    if (m_object) m_object->add_reference();
  }
  QxCountedPtr(const QxCountedPtr& other) : QxCountedPtr(other.m_object) {}
  QxCountedPtr(QxCountedPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  QxCountedPtr& operator=(QxCountedPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~QxCountedPtr() {
    if (T* old = std::exchange(m_object, nullptr)) old->release();
  }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

class QxObjectPtr : public QxWatchedPtr<QxObject> {
 public:
  using QxWatchedPtr<QxObject>::QxWatchedPtr;

  // The object at a position of a managed tree when it is a folder item of a
  // folder comparison, with no receiver; null otherwise (no object of that
  // kind exists yet: always null).
  static QxObjectPtr from_tree_iterator(const QxObjectTreeIterator& position);
};
