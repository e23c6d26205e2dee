#pragma once
// What the saved-document targets share: the input written to a file in a
// folder of fixtures ("@DIR@" in it naming that folder), opened as a saved
// comparison over the headless application context and saved again as a
// status file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace fuzz_saved {

struct Setting {
  std::string dir;       // the fixtures' folder
  std::string document;  // the file the input is written to
  QxHeadlessApp app;
  VqNoUserInterface ui;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The text with every "@DIR@" replaced by the folder.
inline std::string substitute_dir(std::string text, const std::string& dir) {
  static const std::string marker = "@DIR@";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + dir.size()))
    text.replace(at, marker.size(), dir);
  return text;
}

// The toolkit, the export options and the file systems set up, and a
// fresh folder of that prefix ("/tmp/bivane-fuzz-...-XXXXXX") made for the
// fixtures; null when something of it cannot be had. The caller registers
// its document type and writes its fixtures.
inline Setting* make_setting(const std::string& folder_template) {
  static wxInitializer wx;
  if (!wx.IsOk()) return nullptr;
  register_document_export_options();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  std::string name = folder_template;
  if (!::mkdtemp(name.data())) return nullptr;
  auto* setting = new Setting;
  setting->dir = name;
  setting->document = setting->dir + "/input.zphs";
  setting->options = new SQxBivaneAllDocumentsOptions;
  setting->app.all_documents_options = setting->options.get();
  setting->ui.set_logging_enabled(false);
  return setting;
}

// The bytes a memory stream holds, into out; false when they cannot be read.
inline bool bytes_of(QelByteStream& memory, std::string& out) {
  memory.flush_buffer(false);
  uint64_t length = 0;
  if (!memory.get_length(&length)) return false;
  out.clear();
  for (uint64_t position = 0; position < length;) {
    uint64_t run = 0;
    const uint8_t* bytes = memory.pointer_at(position, &run);
    if (!bytes || run == 0) return false;
    if (run > length - position) run = length - position;
    out.append(reinterpret_cast<const char*>(bytes), run);
    position += run;
  }
  return true;
}

// The text written to the setting's file and opened; the bytes of its
// status file in saved, or false when it did not open or save.
inline bool open_and_save(Setting& setting, const std::string& text, std::string& saved) {
  write_file(setting.document, text);
  QxHeadlessApp& app = setting.app;
  VqUserInterface& ui = setting.ui;
  const std::string& file = setting.document;
  QelSmartPtr<QxBivaneDocument> document;
  try {
    QxBivaneDocument::SActivity activity;
    activity.mode = QxBivaneDocument::SActivity::kView;
    const QxUrlPtr url = make_local_url(QelDescStr(file.c_str(), -1, QelEncoding::utf8), false);
    QxBivaneDocument::load_new_document(document, url.get(), &app, 1, activity, false, &ui);
  } catch (const QelError&) {
    return false;
  }
  if (!document) return false;
  QelByteStream memory;
  const QelSavedError written = document->serialize_output(&memory, 1, nullptr, &ui, nullptr, nullptr, false);
  document = nullptr;
  if (qel_is_error(written.code())) return false;
  return bytes_of(memory, saved);
}

// The input ("@DIR@" replaced) opened and saved in first, that save
// opened and saved in second; false when the input does not open. A save
// of the document's own that does not open again stops the run.
inline bool save_twice(Setting& setting, const uint8_t* data, size_t size, std::string& first,
                       std::string& second) {
  const std::string input = substitute_dir(std::string(reinterpret_cast<const char*>(data), size), setting.dir);
  if (!open_and_save(setting, input, first)) return false;
  if (!open_and_save(setting, first, second)) {
    std::fprintf(stderr, "the document's own save does not open again:\n%s\n", first.c_str());
    std::abort();
  }
  return true;
}

}  // namespace fuzz_saved
