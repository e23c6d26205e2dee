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

inline constexpr int32_t QX_EVENT_OBJECT = 1000;
inline constexpr int32_t QX_EVENT_DOCUMENT_SAVED = 2000;
inline constexpr int32_t QX_EVENT_DOCUMENT_BEING_CLOSED = 2001;
inline constexpr int32_t QX_EVENT_DOCUMENT_RELOAD_BEGINS = 2002;
inline constexpr int32_t QX_EVENT_DOCUMENT_RELOADED = 2003;
inline constexpr int32_t QX_EVENT_DOCUMENT_SNAPSHOTS = 2004;
inline constexpr int32_t QX_EVENT_DOCUMENT_UNRELATED_DATA = 2005;
inline constexpr int32_t QX_EVENT_DOCUMENT_IDENTIFICATION_CHANGED = 2056;

// What QxBivaneDocumentSavedEvent carries after a save through realize.
inline constexpr int32_t QX_SAVED_BY_REALIZE = 2;

// An event of a code with one more value.
class QxValueEvent : public QelWatcherEvent {
 public:
  QxValueEvent(int32_t code, int32_t value) : QelWatcherEvent(code), m_value(value) {}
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
  explicit QxObjectEvent(int32_t value) : QxValueEvent(QX_EVENT_OBJECT, value) {}
  QelWatcherEvent* clone() const override { return new QxObjectEvent(value()); }
};

// 2000: the document was saved; the value tells what.
class QxBivaneDocumentSavedEvent final : public QxValueEvent {
 public:
  explicit QxBivaneDocumentSavedEvent(int32_t what = QX_SAVED_BY_REALIZE)
      : QxValueEvent(QX_EVENT_DOCUMENT_SAVED, what) {}
  QelWatcherEvent* clone() const override { return new QxBivaneDocumentSavedEvent(value()); }
};

// 2001: the document is being closed.
class QxBvDocumentBeingClosedEvent final : public QelWatcherEvent {
 public:
  QxBvDocumentBeingClosedEvent() : QelWatcherEvent(QX_EVENT_DOCUMENT_BEING_CLOSED) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentBeingClosedEvent; }
};

// 2002 and 2003: a binary document reloads its sources (begins, ended);
// the value is the binary documents' own.
class QxBvDocumentReloadEvent final : public QxValueEvent {
 public:
  QxBvDocumentReloadEvent(int32_t code, int32_t value) : QxValueEvent(code, value) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentReloadEvent(kind(), value()); }
};

// 2004: the binary documents' snapshots changed.
class QxBvDocumentSnapshotsEvent final : public QxValueEvent {
 public:
  explicit QxBvDocumentSnapshotsEvent(int32_t value) : QxValueEvent(QX_EVENT_DOCUMENT_SNAPSHOTS, value) {}
  QelWatcherEvent* clone() const override { return new QxBvDocumentSnapshotsEvent(value()); }
};

// 2005: data of a binary document that the comparison does not relate.
class QxBvDocumentUnrelatedDataEvent final : public QxValueEvent {
 public:
  explicit QxBvDocumentUnrelatedDataEvent(int32_t value)
      : QxValueEvent(QX_EVENT_DOCUMENT_UNRELATED_DATA, value) {}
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
