// The files the install reads back: a flag byte, then any bytes as the
// install's manifest (even flag) or as Thunar's action file (odd flag).
// A manifest that reads must write as the text it was read from would be
// written again, reading back to the same text; an action file that reads
// must give ordered, disjoint <action> spans inside the text and a place
// for new actions at its closing </actions> tag ("</actions" and any blank
// before its ">").
#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shellext/shell_install.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  if ((data[0] & 1) == 0) {
    shellext::Manifest manifest;
    if (!shellext::parse_manifest(text, manifest, error)) {
      if (error.empty()) std::abort();
      return 0;
    }
    const std::string written = shellext::format_manifest(manifest);
    shellext::Manifest again;
    if (!shellext::parse_manifest(written, again, error) || shellext::format_manifest(again) != written) std::abort();
    return 0;
  }
  std::vector<shellext::UcaAction> actions;
  size_t insert_at = 0;
  if (!shellext::find_uca_actions(text, actions, insert_at, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  size_t last = 0;
  for (const shellext::UcaAction& action : actions) {
    if (action.begin < last || action.end <= action.begin || action.end > text.size()) std::abort();
    const size_t closing = text.rfind("</action", action.end - 1);
    if (text.compare(action.begin, 7, "<action") != 0 || text[action.end - 1] != '>' || closing == std::string::npos ||
        closing <= action.begin)
      std::abort();
    last = action.end;
  }
  if (insert_at < last || text.compare(insert_at, 9, "</actions") != 0) std::abort();
  return 0;
}
