#pragma once
// The events of the binary documents beside those of every document
// (documents/doc_events.h): 2106, the presentation data of a byte range
// changed (a bookmark added or removed), and the watcher interface that
// receives it with the documents' 2000 to 2005.
#include <cstdint>

#include "documents/doc_events.h"

class QxBvDocument;

// 2106: the presentation of the bytes [start, end) changed.
class QxBinaryPresentationDataEvent final : public QelWatcherEvent {
 public:
  static constexpr int32_t kKind = 2106;

  QxBinaryPresentationDataEvent(int64_t first, int64_t past) : QelWatcherEvent(kKind), start(first), end(past) {}
  QelWatcherEvent* clone() const override { return new QxBinaryPresentationDataEvent(start, end); }

  int64_t start;
  int64_t end;
};

// Watchers of binary documents: 2106 to on_presentation_data, every other
// code through the document dispatch.
class IQxBinaryDocumentEvents : public IQxBvDocumentEvents {
 public:
  void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) override;
  virtual void on_presentation_data(QelWatchable* /*document*/, int64_t /*start*/, int64_t /*end*/) {}

 protected:
  ~IQxBinaryDocumentEvents() = default;
};
