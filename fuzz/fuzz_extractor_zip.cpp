// Zip archives: the input as an archive file, unpacked into a fresh folder
// with small limits. Nothing may land outside the folder; the folder goes
// after each input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <wx/init.h>
#include <wx/msgout.h>

#include "extractor/extractor_archive.h"

namespace {

std::string g_root;

// The skipped-entry lines would fill the run's output.
class Silent : public wxMessageOutput {
 public:
  void Output(const wxString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  char name[] = "/tmp/fuzz-extractor-zip-XXXXXX";
  if (!::mkdtemp(name)) return 1;
  g_root = name;
  delete wxMessageOutput::Set(new Silent);
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = g_root + "/input.zip";
  const std::string folder = g_root + "/box/out";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  WxArchiveFormatExtractor extractor;
  WxArchiveFormatExtractor::Limits limits;
  limits.max_total_bytes = 1 << 20;
  limits.max_entries = 256;
  extractor.set_limits(limits);
  try {
    (void)extractor.extract(CQELFileName(QelDescStr(wxString(archive))), CQELFileName(QelDescStr(wxString(folder))),
                            size % 2 == 0, format_folder);
  } catch (const QelError&) {
  }
  // Only the folder (and the input) may exist under the root.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(g_root + "/box", ignored))
    if (entry.path().filename() != "out") std::abort();
  for (const auto& entry : std::filesystem::directory_iterator(g_root, ignored)) {
    const std::string name = entry.path().filename();
    if (name != "box" && name != "input.zip") std::abort();
  }
  std::filesystem::remove_all(g_root + "/box", ignored);
  return 0;
}
