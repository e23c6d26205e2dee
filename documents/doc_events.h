#pragma once
// The events documents send to their watchers, and the interfaces that
// receive them. Every event is a QelWatcherEvent with its code; some carry
// one more 32-bit value. Each class copies itself (clone) for posted
// delivery.
//
//   0     QelWatcherEvent                  the watched object is destroyed
//   1000  QxObjectEvent (value)            generic object change
//   2000  QxBivaneDocumentSavedEvent (what was saved: 2 after a save)
//   2001  QxBvDocumentBeingClosedEvent     a document is being closed
//   2002, 2003  QxBvDocumentReloadEvent    a binary document reloads (in that order)
//   2004  QxBvDocumentSnapshotsEvent
//   2005  QxBvDocumentUnrelatedDataEvent
//   2006 to 2011  the merge-document events (documents/doc_merge_events.h)
//   2056  plain event: the document's identification changed
#include <cstdint>

#include "foundation/concurrency/qel_watched.h"

// The codes of the events above, and of the merge-document events. The
// numbers are the watchers' event kinds (QelWatcherEvent::kind) and stay
// as they are: watchers of other libraries compare them.
enum class QxDocumentEvent : int32_t {
  destroyed = QelWatcherEvent::destroyed_kind,
  object = 1000,
  saved = 2000,
  being_closed = 2001,
  reload_begins = 2002,
  reloaded = 2003,
  snapshots = 2004,
  unrelated_data = 2005,
  options_changed = 2006,
  reopened = 2007,
  options_applied = 2008,
  state_changed = 2009,
  merge_context = 2010,
  diff_stabilization = 2011,
  identification_changed = 2056,
};

// The watcher kind of a document event, and the event a watcher kind is.
constexpr int32_t qx_event_kind(QxDocumentEvent event) noexcept { return static_cast<int32_t>(event); }
inline QxDocumentEvent qx_document_event(const QelWatcherEvent& event) noexcept {
  return static_cast<QxDocumentEvent>(event.kind());
}

// A document event that carries nothing but its code (2008 to 2010, 2056).
class QxPlainDocumentEvent final : public QelWatcherEvent {
 public:
  explicit QxPlainDocumentEvent(QxDocumentEvent event) : QelWatcherEvent(qx_event_kind(event)) {}
  QelWatcherEvent* clone() const override { return new QxPlainDocumentEvent(qx_document_event(*this)); }
};

// What QxBivaneDocumentSavedEvent carries after a save through realize.
inline constexpr int32_t QX_SAVED_BY_REALIZE = 2;

// An event of a code with one more value.
class QxValueEvent : public QelWatcherEvent {
 public:
  QxValueEvent(QxDocumentEvent event, int32_t value) : QelWatcherEvent(qx_event_kind(event)), m_value(value) {}
  QelWatcherEvent* clone() const override { return new QxValueEvent(*this); }
  int32_t value() const noexcept { return m_value; }

 protected:
  QxValueEvent(const QxValueEvent&) = default;

 private:
  int32_t m_value;
};

// 1000: a generic change of an object, with its value.
class QxObjectEvent final : public QxValueEvent {
 public:
  explicit QxObjectEvent(int32_t value) : QxValueEvent(QxDocumentEvent::object, value) {}
  QelWatcherEvent* clone() const override { return new QxObjectEvent(value()); }
};

// 2000: the document was saved; the value tells what.
class QxBivaneDocumentSavedEvent final : public QxValueEvent {
 public:
  explicit QxBivaneDocumentSavedEvent(int32_t what = QX_SAVED_BY_REALIZE)
      : QxValueEvent(QxDocumentEvent::saved, what) {}
  QelWatcherEvent* clone() const override { return new QxBivaneDocumentSavedEvent(value()); }
};

// 2001: the document is being closed.
class QxBvDocumentBeingClosedEvent final : public QelWatcherEvent {
 public:
  QxBvDocumentBeingClosedEvent() : QelWatcherEvent(qx_event_kind(QxDocumentEvent::being_closed)) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentBeingClosedEvent; }
};

// 2002 and 2003: a binary document reloads its sources (begins, ended);
// the value is the binary documents' own.
class QxBvDocumentReloadEvent final : public QxValueEvent {
 public:
  QxBvDocumentReloadEvent(QxDocumentEvent event, int32_t value) : QxValueEvent(event, value) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentReloadEvent(qx_document_event(*this), value()); }
};

// 2004: the binary documents' snapshots changed.
class QxBvDocumentSnapshotsEvent final : public QxValueEvent {
 public:
  explicit QxBvDocumentSnapshotsEvent(int32_t value) : QxValueEvent(QxDocumentEvent::snapshots, value) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentSnapshotsEvent(value()); }
};

// 2005: data of a binary document that the comparison does not relate.
class QxBvDocumentUnrelatedDataEvent final : public QxValueEvent {
 public:
  explicit QxBvDocumentUnrelatedDataEvent(int32_t value)
      : QxValueEvent(QxDocumentEvent::unrelated_data, value) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentUnrelatedDataEvent(value()); }
};

class QxBvDocument;

// Watchers of objects: code 0 to on_object_destroyed, 1000 to
// on_object_event with the value; other codes are ignored.
class IQxObjectEvents : public IQelWatcher {
 public:
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override {
    on_watched_event(record ? record->watched() : nullptr, event);
  }
  virtual void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event);
  virtual void on_object_destroyed(QelWatchable* /*watched*/) {}
  virtual void on_object_event(QelWatchable* /*watched*/, int32_t /*value*/) {}

 protected:
  ~IQxObjectEvents() = default;
};

// Watchers of documents: 2000 to 2005 to their operations, every other
// code through the object dispatch.
class IQxBvDocumentEvents : public IQxObjectEvents {
 public:
  void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) override;
  virtual void on_document_saved(QxBvDocument* /*document*/, int32_t /*value*/) {}
  virtual void on_document_being_closed(QxBvDocument* /*document*/) {}
  virtual void on_document_reloaded(QxBvDocument* /*document*/, const QelWatcherEvent& /*event*/) {}
  virtual void on_document_snapshots(QxBvDocument* /*document*/, const QelWatcherEvent& /*event*/) {}
  virtual void on_document_unrelated_data(QxBvDocument* /*document*/, const QelWatcherEvent& /*event*/) {}

 protected:
  ~IQxBvDocumentEvents() = default;
};

// Watchers of a document's identification: 2056 to
// on_identification_changed, every other code through the document
// dispatch. With the operations of its bases, nine in all.
class IQxBaseDocumentEvents : public IQxBvDocumentEvents {
 public:
  void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) override;
  virtual void on_identification_changed(QxBvDocument* /*document*/) {}

 protected:
  ~IQxBaseDocumentEvents() = default;
};
