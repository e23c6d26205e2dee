// libFuzzer target: the input split at 0xFF bytes into a tool-definition
// file, a URL path and a command template followed by macro values. The
// file is loaded (what loads is written and must load back), the path's
// version parameters and database are read both ways, the template is
// expanded into text and into an argument vector. Every answer is 0 or a
// code of 1000 and more, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_foundation_input.h"
#include "vfs/scc/scc_drivers.h"

namespace {

std::string bytes_of(const QelDescStr& raw) {
  return std::string(reinterpret_cast<const char*>(raw.get_data()), raw.byte_length());
}

void check(int32_t code) {
  if (code != 0 && code < 1000) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const QelDescStr definition = input.piece(QelEncoding::raw_bytes);
  const QelDescStr path = input.piece(QelEncoding::raw_bytes);
  const std::string text = bytes_of(input.piece(QelEncoding::raw_bytes));
  const std::string values = bytes_of(input.rest(QelEncoding::raw_bytes));
  try {
    const std::string file = bytes_of(definition);
    scc::DefinitionSet set;
    const int32_t loaded =
        QxFSCliSccRegExParser::load_parameters_text(QelDescStr(wxString::FromUTF8(file.data(), file.size())), set);
    check(loaded);
    if (loaded == 0) {
      XmlSerializer s;
      XmlSerializer::Node* element = nullptr;
      if (s.create_child_element(s.root(), QEL_STR(u"scc"), &element) != 0) __builtin_trap();
      if (scc::write_definitions(s, element, set, false) != 0) __builtin_trap();
      scc::DefinitionSet back;
      if (QxFSCliSccRegExParser::load_parameters_text(s.to_text(), back) != 0) __builtin_trap();
      if (back.behaviours.size() != set.behaviours.size()) __builtin_trap();
    }
    const std::string path_bytes = bytes_of(path);
    const wxString path_text = wxString::FromUTF8(path_bytes.data(), path_bytes.size());
    SccSiteDefinition site;
    site.parse_path_parameters(path_text, false);
    site.parse_path_parameters(path_text, true);
    (void)site.compose_path_parameters();
    // The repository path: always rooted, never ending in "/" but as the root.
    const wxString repository = scc::normalize_repository_path(QelDescStr(path_text)).to_wx_string();
    if (repository.empty() || repository[0] != '/') __builtin_trap();
    if (repository.length() > 1 && repository.Last() == '/') __builtin_trap();
    scc::MacroDictionary macros;
    const char* names[] = {"path", "revision", "date", "name"};
    size_t from = 0;
    for (const char* name : names) {
      const size_t end = values.find('\n', from);
      macros[name] = values.substr(from, end == std::string::npos ? std::string::npos : end - from);
      if (end == std::string::npos) break;
      from = end + 1;
    }
    std::string out;
    check(scc::expand_template(macros, text, out));
    std::vector<std::string> argv;
    check(scc::expand_arguments(macros, text, argv));
    // The template splicing itself and a value as a template of its own.
    const scc::MacroDictionary templates{{"specific", text}, {"name", macros["path"]}};
    check(scc::expand_arguments(macros, text, argv, nullptr, &templates));
  } catch (const QelError& error) {
    // A conversion that refuses the bytes: a clear error.
    check(error.code());
  }
  return 0;
}
