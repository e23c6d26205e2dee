/*
 * Turns an override string or the locale's codeset name into a code page number, answering 65001
 * whenever neither gives a usable one. The uncached function holds the whole rule and works only
 * on its arguments; the cached one gathers the two inputs on its first call and passes them on.
 * Changes to the environment after that first call therefore have no effect on its answer.
 */
#include "platform/ansi_code_page.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The lookup tests names for exact equality, so each spelling needs its own row, and a row in
// lower case would never match the upper-cased input.
struct CodesetEntry {
  const char* name;
  uint32_t code_page;
};

// Codeset names as nl_langinfo(CODESET) spells them, upper-cased.
const CodesetEntry kCodesets[] = {
    {"UTF-8", 65001},       {"UTF8", 65001},        {"ANSI_X3.4-1968", 65001},
    {"ASCII", 65001},       {"US-ASCII", 65001},    {"CP1250", 1250},
    {"CP1251", 1251},       {"CP1252", 1252},       {"CP1253", 1253},
    {"CP1254", 1254},       {"CP1255", 1255},       {"CP1256", 1256},
    {"CP1257", 1257},       {"CP1258", 1258},       {"WINDOWS-1250", 1250},
    {"WINDOWS-1251", 1251}, {"WINDOWS-1252", 1252}, {"WINDOWS-1253", 1253},
    {"WINDOWS-1254", 1254}, {"WINDOWS-1255", 1255}, {"WINDOWS-1256", 1256},
    {"WINDOWS-1257", 1257}, {"WINDOWS-1258", 1258}, {"ISO-8859-1", 28591},
    {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},  {"ISO-8859-4", 28594},
    {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597},
    {"ISO-8859-8", 28598},  {"ISO-8859-9", 28599},  {"ISO-8859-13", 28603},
    {"ISO-8859-15", 28605}, {"KOI8-R", 20866},      {"KOI8-U", 21866},
    {"EUC-JP", 51932},      {"SHIFT_JIS", 932},     {"SJIS", 932},
    {"GB2312", 936},        {"GBK", 936},           {"GB18030", 54936},
    {"BIG5", 950},          {"EUC-KR", 51949},      {"CP932", 932},
    {"CP936", 936},         {"CP949", 949},         {"CP950", 950},
    {"TIS-620", 874},       {"CP874", 874},
};

}  // namespace

uint32_t ansi_code_page_for(const char* env_value, const char* codeset) {
  if (env_value && *env_value) {
    char* end = nullptr;
    unsigned long v = std::strtoul(env_value, &end, 10);
    // The whole string must be a number from 1 to 65535: "1252" is taken, while "1252x", "0" and
    // "70000" fall through to the codeset.
    if (end && *end == '\0' && v > 0 && v < 0x10000) return static_cast<uint32_t>(v);
  }
  if (!codeset || !*codeset) return 65001;
  std::string upper(codeset);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& e : kCodesets)
    if (upper == e.name) return e.code_page;
  return 65001;
}

uint32_t ansi_code_page() {
  static std::once_flag once;
  static uint32_t value = 65001;
  std::call_once(once, [] {
    // Query the environment's codeset without disturbing the process locale.
    const char* env = std::getenv("BIVANE_ANSI_CODEPAGE");
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    const char* codeset = nullptr;
    std::string copy;
    if (loc != static_cast<locale_t>(0)) {
      codeset = nl_langinfo_l(CODESET, loc);
      // The string belongs to the locale object, so it is copied before freelocale can invalidate
      // it.
      if (codeset) copy = codeset;
      freelocale(loc);
    }
    value = ansi_code_page_for(env, copy.empty() ? nullptr : copy.c_str());
  });
  return value;
}

}  // namespace platform
