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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "fuzz/fuzz_documents_saved.h"

namespace {

fuzz_saved::Setting* g_setting = nullptr;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_setting = fuzz_saved::make_setting("/tmp/bivane-fuzz-saved-XXXXXX");
  if (!g_setting) return 1;
  (void)qx_text_document_type();
  fuzz_saved::write_file(g_setting->dir + "/left.txt", "one\nTWO\nthree\nfour\n");
  fuzz_saved::write_file(g_setting->dir + "/right.txt", "one\ntwo\nthree\n4\n");
  fuzz_saved::write_file(g_setting->dir + "/base.txt", "one\ntwo\nthree\nfour\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first, second;
  if (!fuzz_saved::save_twice(*g_setting, data, size, first, second)) return 0;
  if (without_dates(first) != without_dates(second)) {
    std::fprintf(stderr, "a second save differs from the first:\n%s\n---\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
