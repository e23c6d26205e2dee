// libFuzzer target: a flag byte, then any bytes as a settings file and as a
// syntax-colouring file. A settings file that loads is completed as the
// program completes it at start-up and written; the written file loads, is
// completed and written again: the two files must be the same bytes (a save
// reads back what it wrote), and a forced save of it must read back too. A file that does not load is left as it was. The syntax colouring
// answers a code, never a crash or a half-built colouring.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_foundation_input.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "xml/xml_serializer.h"

namespace {

std::string g_folder;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

QelDescStr path_of(const std::string& path) { return QelDescStr(path.c_str(), -1, QelEncoding::utf8); }

void settings_round_trip(const std::string& input, bool forced) {
  const std::string one = g_folder + "/one.xml", two = g_folder + "/two.xml";
  for (const std::string& stale : {one, two, one + ".bak", two + ".bak"}) ::unlink(stale.c_str());
  const std::string before = file_bytes(input);
  QxClientConfiguration first;
  if (first.load(path_of(input)) != QEL_OK) {
    // Refused: the file is as it was.
    if (file_bytes(input) != before) __builtin_trap();
    return;
  }
  first.complete_after_load(path_of(g_folder + "/factory"));
  if (first.write(path_of(one)) != QEL_OK) __builtin_trap();
  QxClientConfiguration second;
  if (second.load(path_of(one)) != QEL_OK) __builtin_trap();
  second.complete_after_load(path_of(g_folder + "/factory"));
  if (second.write(path_of(two)) != QEL_OK) __builtin_trap();
  if (file_bytes(one) != file_bytes(two)) __builtin_trap();
  if (!forced) return;
  XmlSerializer written;
  if (second.write_members(written, QEL_STR(u"configuration"), nullptr, true) != QEL_OK) __builtin_trap();
  XmlSerializer again;
  if (again.load_text(written.to_text()) != QEL_OK) __builtin_trap();
  QxClientConfiguration third;
  if (third.read_members(again, QEL_STR(u"configuration"), nullptr) != QEL_OK) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  char folder[] = "/tmp/fuzz_options_settings.XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  g_folder = folder;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const std::string file = g_folder + "/in.xml";
  put_bytes(file, data + (size ? 1 : 0), size ? size - 1 : 0);
  try {
    settings_round_trip(file, (flags & 1) != 0);
    if (flags & 2) {
      QxSyntaxColouringOptions colouring;
      static_cast<void>(colouring.load(path_of(file)));
    }
  } catch (const QelError&) {
    // A conversion that refuses the text: a clear error.
  }
  return 0;
}
