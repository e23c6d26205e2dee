#pragma once
// The data provider of one side of the compared-binary presentation: the
// bytes of an editable text, with every splice of the editor passed on to
// the provider's listeners.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "diff/presentation/txt_providers.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/text/qel_text_editor.h"

namespace Qel::Text {

class BinaryDataProvider final : public DataProvider, public Qel::ITextEditorWatcher {
 public:
  BinaryDataProvider() : m_record(static_cast<Qel::ITextEditorWatcher*>(this)) {}
  ~BinaryDataProvider() override = default;
  BinaryDataProvider(const BinaryDataProvider&) = delete;
  BinaryDataProvider& operator=(const BinaryDataProvider&) = delete;

  // Stores the key and moves the watcher from the previous editor to this
  // one (either may be null). The editor is not owned; when it is destroyed
  // the provider has no editor.
  void set_editor(uint32_t key, Qel::TextEditor* editor);
  Qel::TextEditor* editor() const { return m_editor; }

  void add_data_listener(DataEvents* listener) override { m_listeners.insert(listener); }
  bool remove_data_listener(DataEvents* listener) override { return m_listeners.erase(listener) != 0; }
  // Fewer than `count` bytes at the position (or no editor): QelError 1005.
  void read(uint64_t position, uint32_t count, uint8_t* buffer) override;
  // The editor's text length (0 without an editor).
  uint64_t get_length() override;
  // Splices the bytes (encoding 65568) over [position, position + length):
  // length 0 inserts, no data deletes. Without an editor: QelError 1007.
  void replace(uint64_t position, uint64_t length, const std::vector<uint8_t>& data) override;
  uint32_t get_key() const { return m_key; }

  void on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) override;
  void on_destroyed(QelWatcherBase* record) override;

 private:
  uint32_t m_key = 0;
  Qel::TextEditor* m_editor = nullptr;
  QelWatcherBase m_record;
  std::unordered_set<DataEvents*> m_listeners;
};

}  // namespace Qel::Text
