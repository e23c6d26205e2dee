#pragma once
// The events a watched binary document or editor sent, in order, with the
// last splice (85) and the last presentation range (2106); several
// recorders may share one log.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "documents/binary/doc_binary_events.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/text/qel_text_editor.h"

class BinaryEventRecorder final : public IQelWatcher {
 public:
  BinaryEventRecorder() : m_log(kinds) {}
  explicit BinaryEventRecorder(std::vector<int32_t>& log) : m_log(log) {}
  virtual ~BinaryEventRecorder() = default;
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    m_log.push_back(event.kind());
    if (event.kind() == Qel::TextEditorSplicedEvent::spliced_kind) {
      const auto& s = static_cast<const Qel::TextEditorSplicedEvent&>(event);
      last_splice = {s.start, s.removed_length, s.inserted_length};
    }
    if (event.kind() == QxBinaryPresentationDataEvent::kKind) {
      const auto& d = static_cast<const QxBinaryPresentationDataEvent&>(event);
      last_range = {d.start, d.end};
    }
  }
  // The recorder's own log (when none is shared).
  std::vector<int32_t> kinds;
  std::vector<uint64_t> last_splice;
  std::vector<int64_t> last_range;

 private:
  std::vector<int32_t>& m_log;
};

// The enumerator's bytes at the offset as "od -An -tx1" writes them (" 61 58").
inline std::string od_bytes(QelTextEnumerator& text, uint64_t offset, uint64_t count) {
  std::vector<uint8_t> bytes(count);
  uint64_t got = 0;
  text.read(offset, bytes.data(), count, got);
  std::string out;
  char cell[8];
  for (uint64_t i = 0; i < got; ++i) {
    std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
    out += cell;
  }
  return out;
}
