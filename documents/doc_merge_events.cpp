#include "documents/doc_merge_events.h"

#include "documents/doc_document.h"

QelWatcherEvent* QxBivaneDocumentReopenedEvent::clone() const {
  auto copy = std::make_shared<const QxBivaneDocumentSOptions>(*m_previous);
  auto* event = new QxBivaneDocumentReopenedEvent(*copy);
  event->m_copy = std::move(copy);
  return event;
}

void IQxMergeDocumentEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  QxBvDocument* document = watched ? dynamic_cast<QxBvDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
  switch (event.kind()) {
    case QX_EVENT_DOCUMENT_OPTIONS_CHANGED:
      if (const auto* changed = dynamic_cast<const QxBivaneDocumentDocOptionsChangedEvent*>(&event))
        on_document_options_changed(document, *changed);
      return;
    case QX_EVENT_DOCUMENT_REOPENED:
      if (const auto* reopened = dynamic_cast<const QxBivaneDocumentReopenedEvent*>(&event))
        on_document_reopened(document, *reopened);
      return;
    case QX_EVENT_DOCUMENT_OPTIONS_APPLIED:
      on_display_options_changed(document);
      return;
    case QX_EVENT_DOCUMENT_STATE_CHANGED:
      on_document_state_changed(document);
      return;
    case QX_EVENT_DOCUMENT_MERGE_CONTEXT:
      on_merge_context_ended(document);
      return;
    case QX_EVENT_DOCUMENT_DIFF_STABILIZATION:
      if (const auto* settled = dynamic_cast<const QxBivaneDocumentDiffStabilization*>(&event))
        on_diff_stabilization(document, *settled);
      return;
    default:
      IQxBvDocumentEvents::on_watched_event(watched, event);
  }
}
