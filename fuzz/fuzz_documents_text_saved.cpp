// libFuzzer target: the input as a saved text comparison (status file).
// What opens is saved, the save opened and saved again: the second save
// must open, and the two saves must be the same bytes apart from their
// dates, blanked in both before they are compared: the root element's
// "date" (the time of the save) and the "access-date" of each source's
// "last-metadata" (reading a source moves it).
//
// "@DIR@" in the input stands for a folder of three small files made at
// start ("left.txt", "right.txt", "base.txt"), so that the seeds name
// sources that exist; the document itself is read from a file beside them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "documents/doc_export_options.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace {

struct Setting {
  std::string dir;
  std::string document;
  QxHeadlessApp app;
  VqNoUserInterface ui;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
};

Setting* g_setting = nullptr;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes the document wrote, or false when it did not open or save.
bool open_and_save(const std::string& text, std::string& saved) {
  write_file(g_setting->document, text);
  QelSmartPtr<QxBivaneDocument> document;
  try {
    QxBivaneDocument::SActivity activity;
    activity.mode = QxBivaneDocument::SActivity::kView;
    const QxUrlPtr url = make_local_url(QelDescStr(g_setting->document.c_str(), -1, QelEncoding::utf8), false);
    QxBivaneDocument::load_new_document(document, url.get(), &g_setting->app, 1, activity, false, &g_setting->ui);
  } catch (const QelError&) {
    return false;
  }
  if (!document) return false;
  QelByteStream memory;
  const QelSavedError written = document->serialize_output(&memory, 1, nullptr, &g_setting->ui, nullptr, nullptr, false);
  document = nullptr;
  if (qel_is_error(written.code())) return false;
  memory.flush_buffer(false);
  uint64_t length = 0;
  if (!memory.get_length(&length)) return false;
  saved.clear();
  for (uint64_t position = 0; position < length;) {
    uint64_t run = 0;
    const uint8_t* bytes = memory.pointer_at(position, &run);
    if (!bytes || run == 0) return false;
    if (run > length - position) run = length - position;
    saved.append(reinterpret_cast<const char*>(bytes), run);
    position += run;
  }
  return true;
}

// The value of every attribute of that name blanked, from the position on.
void blank_attribute(std::string& text, const std::string& name, size_t from) {
  const std::string opening = " " + name + "=\"";
  for (size_t at = text.find(opening, from); at != std::string::npos; at = text.find(opening, at + 1)) {
    const size_t value = at + opening.size();
    const size_t close = text.find('"', value);
    if (close == std::string::npos) return;
    text.erase(value, close - value);
  }
}

// The text with its dates blanked: the root's "date" (the time of the
// save) and the "access-date" of every source's "last-metadata" (the
// document's own reading of a source moves it).
std::string without_dates(std::string text) {
  const size_t root = text.find("<comparison-status");
  if (root == std::string::npos) return text;
  const size_t end = text.find('>', root);
  const size_t date = text.find(" date=\"", root);
  if (date != std::string::npos && date < end) {
    const size_t value = date + 7;
    const size_t close = text.find('"', value);
    if (close != std::string::npos) text.erase(value, close - value);
  }
  blank_attribute(text, "access-date", root);
  return text;
}

std::string substitute_dir(std::string text) {
  static const std::string marker = "@DIR@";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + g_setting->dir.size()))
    text.replace(at, marker.size(), g_setting->dir);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  if (!wx.IsOk()) return 1;
  (void)qx_text_document_type();
  register_document_export_options();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  g_setting = new Setting;
  char name[] = "/tmp/bivane-fuzz-saved-XXXXXX";
  if (!::mkdtemp(name)) return 1;
  g_setting->dir = name;
  g_setting->document = g_setting->dir + "/input.zphs";
  write_file(g_setting->dir + "/left.txt", "one\nTWO\nthree\nfour\n");
  write_file(g_setting->dir + "/right.txt", "one\ntwo\nthree\n4\n");
  write_file(g_setting->dir + "/base.txt", "one\ntwo\nthree\nfour\n");
  g_setting->options = new SQxBivaneAllDocumentsOptions;
  g_setting->app.all_documents_options = g_setting->options.get();
  g_setting->ui.set_logging_enabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = substitute_dir(std::string(reinterpret_cast<const char*>(data), size));
  std::string first, second;
  if (!open_and_save(input, first)) return 0;
  if (!open_and_save(first, second)) {
    std::fprintf(stderr, "the document's own save does not open again:\n%s\n", first.c_str());
    std::abort();
  }
  if (without_dates(first) != without_dates(second)) {
    std::fprintf(stderr, "a second save differs from the first:\n%s\n---\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
