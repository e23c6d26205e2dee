#include "platform/code_page.h"

#include <iconv.h>

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

bool is_ebcdic_20xxx(uint32_t cp) {
  switch (cp) {
    case 20273: case 20277: case 20278: case 20280: case 20284: case 20285: case 20290:
    case 20297: case 20420: case 20423: case 20424: case 20833: case 20838: case 20871:
    case 20880: case 20905: case 20924: case 21025:
      return true;
    default:
      return false;
  }
}

bool opens(const std::string& name) {
  iconv_t a = iconv_open("UTF-16LE", name.c_str());
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open(name.c_str(), "UTF-16LE");
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

}  // namespace

std::vector<std::string> code_page_names(uint32_t cp) {
  std::vector<std::string> names;
  const std::string n = std::to_string(cp);
  names.push_back("CP" + n);
  names.push_back("IBM" + n);
  if (cp < 100) names.push_back("IBM0" + (cp < 10 ? "0" + n : n));
  if (cp >= 1140 && cp <= 1149) names.push_back("IBM0" + n);
  if (is_ebcdic_20xxx(cp)) names.push_back("IBM" + std::to_string(cp - 20000));
  names.push_back("WINDOWS-" + n);
  return names;
}

std::string code_page_iconv_name(uint32_t cp) {
  static std::mutex lock;
  static std::unordered_map<uint32_t, std::string> known;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find(cp);
    if (it != known.end()) return it->second;
  }
  std::string found;
  if (cp != 0 && cp <= 0xFFFF) {
    for (const auto& name : code_page_names(cp)) {
      if (opens(name)) {
        found = name;
        break;
      }
    }
  }
  std::lock_guard<std::mutex> g(lock);
  known.emplace(cp, found);
  return found;
}

bool code_page_available(uint32_t cp) { return !code_page_iconv_name(cp).empty(); }

}  // namespace platform
