#pragma once
// The merge-document events, codes 2006 to 2011, and the interface of the
// watchers that receive them (pages, coordinators, the application):
//
//   2006  QxBivaneDocumentDocOptionsChangedEvent  three flags, each set
//         alone: sources_reloaded after a reload, options_changed when new
//         all-documents options were taken, saving_settings_changed when a
//         saving encoding or the output settings changed
//   2007  QxBivaneDocumentReopenedEvent   the document options before the change
//   2008  plain event: options or display options were applied
//   2009  plain event: the document's state (statistics) changed
//   2010  plain event: the merge context ends (its accessors stop watching)
//   2011  QxBivaneDocumentDiffStabilization  first_time: the comparison
//         settled for the first time
#include <cstdint>
#include <memory>

#include "documents/doc_events.h"
#include "documents/doc_options.h"

class QxBivaneDocumentDocOptionsChangedEvent final : public QelWatcherEvent {
 public:
  QxBivaneDocumentDocOptionsChangedEvent(bool sources_reloaded_flag, bool options_changed_flag,
                                         bool saving_settings_changed_flag)
      : QelWatcherEvent(qx_event_kind(QxDocumentEvent::options_changed)),
        sources_reloaded(sources_reloaded_flag),
        options_changed(options_changed_flag),
        saving_settings_changed(saving_settings_changed_flag) {}
  QelWatcherEvent* clone() const override { return new QxBivaneDocumentDocOptionsChangedEvent(*this); }

  bool sources_reloaded;
  bool options_changed;
  bool saving_settings_changed;

 private:
  QxBivaneDocumentDocOptionsChangedEvent(const QxBivaneDocumentDocOptionsChangedEvent&) = default;
};

// The previous options stay the sender's while the event is notified; a
// clone, posted for later delivery, owns a copy of them.
class QxBivaneDocumentReopenedEvent final : public QelWatcherEvent {
 public:
  explicit QxBivaneDocumentReopenedEvent(const QxBivaneDocumentSOptions& previous)
      : QelWatcherEvent(qx_event_kind(QxDocumentEvent::reopened)), m_previous(&previous) {}
  QelWatcherEvent* clone() const override;
  const QxBivaneDocumentSOptions& previous_options() const noexcept { return *m_previous; }

 private:
  std::shared_ptr<const QxBivaneDocumentSOptions> m_copy;
  const QxBivaneDocumentSOptions* m_previous;
};

class QxBivaneDocumentDiffStabilization final : public QelWatcherEvent {
 public:
  explicit QxBivaneDocumentDiffStabilization(bool first)
      : QelWatcherEvent(qx_event_kind(QxDocumentEvent::diff_stabilization)), first_time(first) {}
  QelWatcherEvent* clone() const override { return new QxBivaneDocumentDiffStabilization(first_time); }

  bool first_time;
};

// Watchers of merge documents: 2006 to 2011 to their operations (an event
// of one of these codes but of another class is ignored), every other code
// through the document dispatch.
class IQxMergeDocumentEvents : public IQxBvDocumentEvents {
 public:
  void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) override;
  virtual void on_document_options_changed(QxBvDocument* /*document*/,
                                           const QxBivaneDocumentDocOptionsChangedEvent& /*event*/) {}
  virtual void on_document_reopened(QxBvDocument* /*document*/, const QxBivaneDocumentReopenedEvent& /*event*/) {}
  virtual void on_display_options_changed(QxBvDocument* /*document*/) {}
  virtual void on_document_state_changed(QxBvDocument* /*document*/) {}
  virtual void on_merge_context_ended(QxBvDocument* /*document*/) {}
  virtual void on_diff_stabilization(QxBvDocument* /*document*/,
                                     const QxBivaneDocumentDiffStabilization& /*event*/) {}

 protected:
  ~IQxMergeDocumentEvents() = default;
};
