/*
 * Sorts a watcher notification by its event code, checks the event's class where a handler needs
 * its data, and leaves other codes to the base dispatch; it also builds clones that outlive the
 * sender's options.
 */
#include "documents/doc_merge_events.h"

#include "documents/doc_document.h"

QelWatcherEvent* QxBivaneDocumentReopenedEvent::clone() const {
  auto copy = std::make_shared<const QxBivaneDocumentSOptions>(*m_previous);
  auto* event = new QxBivaneDocumentReopenedEvent(*copy);
  // Moving the shared pointer does not move the options it owns, so the address the constructor
  // stored stays valid for as long as the event holds m_copy.
  event->m_copy = std::move(copy);
  return event;
}

void IQxMergeDocumentEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  // The static_cast relies on watched being a QxDocument; handlers receive null when it is not a
  // QxBvDocument.
  QxBvDocument* document = watched ? dynamic_cast<QxBvDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
  switch (qx_document_event(event)) {
    case QxDocumentEvent::options_changed:
      if (const auto* changed = dynamic_cast<const QxBivaneDocumentDocOptionsChangedEvent*>(&event))
        on_document_options_changed(document, *changed);
      return;
    case QxDocumentEvent::reopened:
      if (const auto* reopened = dynamic_cast<const QxBivaneDocumentReopenedEvent*>(&event))
        on_document_reopened(document, *reopened);
      return;
    case QxDocumentEvent::options_applied:
      on_display_options_changed(document);
      return;
    case QxDocumentEvent::state_changed:
      on_document_state_changed(document);
      return;
    case QxDocumentEvent::merge_context:
      on_merge_context_ended(document);
      return;
    case QxDocumentEvent::diff_stabilization:
      if (const auto* settled = dynamic_cast<const QxBivaneDocumentDiffStabilization*>(&event))
        on_diff_stabilization(document, *settled);
      return;
    default:
      IQxBvDocumentEvents::on_watched_event(watched, event);
  }
}
