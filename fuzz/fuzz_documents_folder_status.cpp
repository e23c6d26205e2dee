// libFuzzer target: the input as a saved folder comparison (a status file
// or, by its root, a template), read by the folder document's part of the
// reader: the option set or its older form, then the items. A file that
// opens is saved as a status file and that save opened again, which must
// succeed and save the same items ("items-tree" the same bytes).
//
// "@DIR@" in the input stands for a folder holding two small trees made
// at start ("left", "right"), so that the seeds name sources that exist;
// the document itself is read from a file beside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "fuzz/fuzz_documents_saved.h"

namespace {

fuzz_saved::Setting* g_setting = nullptr;

// The "items-tree" element of a save, empty when there is none.
std::string items_of(const std::string& saved) {
  const size_t start = saved.find("<items-tree");
  if (start == std::string::npos) return std::string();
  const size_t end = saved.find("</items-tree>", start);
  return saved.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_setting = fuzz_saved::make_setting("/tmp/bivane-fuzz-folders-XXXXXX");
  if (!g_setting) return 1;
  (void)qx_folders_document_type();
  for (const char* side : {"left", "right"}) {
    std::filesystem::create_directories(g_setting->dir + "/" + side + "/sub");
    fuzz_saved::write_file(g_setting->dir + "/" + side + "/same.txt", "same\n");
    fuzz_saved::write_file(g_setting->dir + "/" + side + "/sub/f.txt", std::string(side) + "\n");
  }
  fuzz_saved::write_file(g_setting->dir + "/left/only.txt", "left only\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first, second;
  if (!fuzz_saved::save_twice(*g_setting, data, size, first, second)) return 0;
  if (items_of(first) != items_of(second)) {
    std::fprintf(stderr, "a second save holds other items:\n%s\n---\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
