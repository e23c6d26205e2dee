/*
 * Converts text between numbered code pages and UTF-16 through iconv, with the calling conventions
 * of the Windows functions of the same names. A number is first resolved to an iconv name by
 * trying candidate spellings, and the result is cached for the process. Both conversions check
 * their arguments, run one shared loop that hands refused input to a callback, and gather the
 * whole output before any of it reaches the caller's buffer. Failure is a return of 0, with the
 * reason kept per thread.
 */
#include "platform/code_page.h"

#include <iconv.h>
#include <unicode/unorm2.h>

#include "platform/normalize.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Both conversions reset this on entry, so it describes the latest conversion on the calling
// thread; name lookups leave it alone.
thread_local CodePageError t_last_error = code_page_ok;

// Returns 0, the failure result of both conversions, so a caller can record the reason and leave
// in one statement.
int fail(CodePageError e) {
  t_last_error = e;
  return 0;
}

// These numbers are an IBM code page plus 20000, which code_page_names takes off again: 20273
// gives "IBM273".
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

// Code pages whose iconv name is not built from their number.
const char* special_name(uint32_t cp) {
  // A name from here is tried before the generated ones. Several numbers may share one converter,
  // as 50220, 50221 and 50222 do.
  switch (cp) {
    case 20127: return "ANSI_X3.4-1968";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 51950: return "EUC-TW";
    case 50220: return "ISO-2022-JP";
    case 50221: return "ISO-2022-JP";
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 50227: return "ISO-2022-CN";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10017: return "MAC-UK";
    case 10079: return "MAC-IS";
    default: return nullptr;
  }
}

// Both directions are tried because the cached name serves decoding and encoding alike; a
// converter that works one way only counts as unavailable.
bool opens(const std::string& name) {
  iconv_t a = iconv_open("UTF-16LE", name.c_str());
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open(name.c_str(), "UTF-16LE");
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

// Owns one conversion descriptor and closes it on every return path. Copying is disabled because
// two owners would close the same descriptor twice.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

// Runs iconv over the whole input into `out`, calling on_bad(in, left) at each
// position iconv refuses; on_bad returns the number of input bytes to skip
// (0 to stop with failure) after appending what replaces them.
template <typename OnBad>
[[nodiscard]] bool run_iconv(iconv_t cd, const char* in, size_t left, std::string& out, OnBad on_bad) {
  char buf[4096];
  char* inp = const_cast<char*>(in);
  while (true) {
    char* o = buf;
    size_t room = sizeof buf;
    // With no input left, the null-input form is used, which only writes what is needed to return
    // to the initial shift state.
    size_t r = left ? iconv(cd, &inp, &left, &o, &room) : iconv(cd, nullptr, nullptr, &o, &room);
    // Saved at once, since the append below may allocate and change errno.
    const int e = errno;
    // Output is kept even when iconv reports an error, because it has already converted everything
    // before the position where it stopped.
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) {
      if (left == 0) {
        // Close the shift state once the input is used up.
        o = buf;
        room = sizeof buf;
        if (iconv(cd, nullptr, nullptr, &o, &room) == static_cast<size_t>(-1)) return false;
        out.append(buf, static_cast<size_t>(o - buf));
        return true;
      }
      continue;
    }
    // The chunk buffer was full, not the input bad; it has just been emptied, so the loop resumes
    // where inp now points.
    if (e == E2BIG) continue;
    // EILSEQ is a sequence iconv cannot convert, EINVAL one cut off by the end of the input. Both
    // go to the callback, so a truncated last character is replaced like an invalid one.
    if (e == EILSEQ || e == EINVAL) {
      size_t skip = on_bad(inp, left, out);
      if (skip == 0 || skip > left) return false;
      inp += skip;
      left -= skip;
      continue;
    }
    return false;
  }
}

// Reads a little-endian UTF-16 unit byte by byte, so neither the alignment of p nor the byte order
// of the machine matters: bytes 3D D8 give 0xD83D.
uint32_t unit_at(const char* p) {
  uint8_t b[2];
  std::memcpy(b, p, 2);
  return static_cast<uint32_t>(b[0] | (b[1] << 8));
}

// A destination size of 0 asks for the needed size and writes nothing. A buffer that is too small
// is left untouched rather than partly filled, and no terminator is added.
int finish(const std::string& out, char* destination, int destination_bytes) {
  if (out.size() > 0x7FFFFFFF) return fail(code_page_failed);
  const int need = static_cast<int>(out.size());
  if (destination_bytes == 0) return need;
  if (need > destination_bytes) return fail(code_page_insufficient_buffer);
  std::memcpy(destination, out.data(), out.size());
  return need;
}

}  // namespace

// The order is the preference, as the first name that opens wins. For 28605 the list starts with
// "ISO-8859-15" (28605 - 28590), and 37 includes the zero-padded "IBM037".
std::vector<std::string> code_page_names(uint32_t cp) {
  std::vector<std::string> names;
  if (const char* s = special_name(cp)) names.push_back(s);
  const std::string n = std::to_string(cp);
  if (cp >= 28591 && cp <= 28606) names.push_back("ISO-8859-" + std::to_string(cp - 28590));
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
    // The lock is released before the slow probing. Two threads may then probe the same number,
    // but emplace keeps the first entry and both find the same name.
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
  // An empty name is cached too, so an unsupported number is probed only once.
  known.emplace(cp, found);
  return found;
}

bool code_page_available(uint32_t cp) { return !code_page_iconv_name(cp).empty(); }

// For these code pages decoding accepts no flag but MB_ERR_INVALID_CHARS, and encoding accepts no
// flags, default character or used_default pointer.
bool code_page_rejects_flags(uint32_t cp) {
  switch (cp) {
    case 42: case 50220: case 50221: case 50222: case 50225: case 50227: case 50229:
    case 52936: case 54936: case 65000: case 65001:
      return true;
    default:
      return cp >= 57002 && cp <= 57011;
  }
}

CodePageError code_page_last_error() { return t_last_error; }

int multi_byte_to_wide_char(uint32_t cp, uint32_t flags, const char* source, int source_bytes,
                            char16_t* destination, int destination_units) {
  t_last_error = code_page_ok;
  if (!source || source_bytes == 0 || source_bytes < -1 || destination_units < 0 ||
      (destination_units > 0 && !destination))
    return fail(code_page_invalid_parameter);
  if (code_page_rejects_flags(cp) ? (flags & ~MB_ERR_INVALID_CHARS) != 0
                                  : (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0)
    return fail(code_page_invalid_flags);
  // A length of -1 means zero-terminated input. The terminator is converted as well and counts in
  // the result, whereas an explicit length adds none.
  const size_t len = source_bytes == -1 ? std::strlen(source) + 1 : static_cast<size_t>(source_bytes);
  const std::string name = code_page_iconv_name(cp);
  if (name.empty()) return fail(code_page_failed);
  Iconv cd("UTF-16LE", name.c_str());
  if (!cd.ok()) return fail(code_page_failed);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::string out;
  bool bad = false;
  bool ok = run_iconv(cd.get(), source, len, out, [&](const char*, size_t, std::string& o) -> size_t {
    if (strict) {
      // Marks a stop caused by strict mode, so that it is reported as untranslatable input and not
      // as a general failure.
      bad = true;
      return 0;
    }
    o.append("\xFD\xFF", 2);  // U+FFFD
    // Skips a single byte, so conversion restarts at the next one and valid text right after a bad
    // byte is not swallowed.
    return 1;
  });
  if (bad) return fail(code_page_no_unicode_translation);
  if (!ok) return fail(code_page_failed);
  // finish works in bytes: room for 3 units is passed as 6, and a result of 6 bytes is returned as
  // 3 units.
  const int units = finish(out, reinterpret_cast<char*>(destination), destination_units * 2);
  if (units == 0 && t_last_error != code_page_ok) return 0;
  return units / 2;
}

int wide_char_to_multi_byte(uint32_t cp, uint32_t flags, const char16_t* source, int source_units,
                            char* destination, int destination_bytes, const char* default_char,
                            bool* used_default) {
  t_last_error = code_page_ok;
  if (used_default) *used_default = false;
  if (!source || source_units == 0 || source_units < -1 || destination_bytes < 0 ||
      (destination_bytes > 0 && !destination))
    return fail(code_page_invalid_parameter);
  const bool no_flags = code_page_rejects_flags(cp);
  if (no_flags && flags != 0) return fail(code_page_invalid_flags);
  if (no_flags && (default_char || used_default)) return fail(code_page_invalid_parameter);
  if ((flags & ~(WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) != 0) return fail(code_page_invalid_flags);
  size_t units = 0;
  if (source_units == -1) {
    while (source[units]) ++units;
    ++units;
  } else {
    units = static_cast<size_t>(source_units);
  }
  const std::string name = code_page_iconv_name(cp);
  if (name.empty()) return fail(code_page_failed);

  std::u16string composed;
  const char16_t* text = source;
  // Composing first lets a base letter and its accent reach a code page that holds only the
  // combined character: e followed by U+0301 becomes U+00E9. If normalization fails, the source is
  // converted as it stands.
  if (flags & WC_COMPOSITECHECK) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    if (U_SUCCESS(err)) {
      // Composition may also split a few characters (composition exclusions).
      composed.resize(units * 3 + 16);
      int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(source), static_cast<int32_t>(units),
                                   reinterpret_cast<UChar*>(composed.data()), static_cast<int32_t>(composed.size()),
                                   &err);
      if (U_SUCCESS(err)) {
        composed.resize(static_cast<size_t>(n));
        text = composed.data();
        units = composed.size();
      }
    }
  }

  Iconv cd(name.c_str(), "UTF-16LE");
  if (!cd.ok()) return fail(code_page_failed);
  const bool best_fit = (flags & WC_NO_BEST_FIT_CHARS) == 0;
  bool defaulted = false;
  std::string out;
  // Writes a replacement through the same converter, so that a code page
  // with shift states stays in step; false when the code page cannot hold it.
  auto write_through = [&](const char16_t* u, size_t n, std::string& o) {
    char buf[64];
    char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(u));
    size_t il = n * 2;
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd.get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return false;
    o.append(buf, static_cast<size_t>(op - buf));
    return true;
  };
  // UTF-8 writes the replacement character for what it cannot take (lone
  // surrogates); other code pages their default character.
  const char16_t fallback_unit = cp == 65001 ? u'\uFFFD' : u'?';
  bool ok = run_iconv(cd.get(), reinterpret_cast<const char*>(text), units * 2, out,
                      [&](const char* at, size_t left, std::string& o) -> size_t {
                        if (left < 2) return 0;
                        uint32_t c = unit_at(at);
                        size_t skip = 2;
                        if (c >= 0xD800 && c < 0xDC00 && left >= 4) {
                          const uint32_t lo = unit_at(at + 2);
                          if (lo >= 0xDC00 && lo < 0xE000) {
                            // Joins a surrogate pair so that it is replaced once, not twice: D83D
                            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone surrogate
                            // keeps its own value and skips 2 bytes.
                            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                            skip = 4;
                          }
                        }
                        const bool surrogate = c >= 0xD800 && c < 0xE000;
                        if (best_fit && !surrogate) {
                          const uint32_t b = compatibility_base(c);
                          char16_t u[2];
                          size_t n = 1;
                          if (b >= 0x10000) {
                            u[0] = static_cast<char16_t>(0xD800 + ((b - 0x10000) >> 10));
                            u[1] = static_cast<char16_t>(0xDC00 + (b & 0x3FF));
                            n = 2;
                          } else {
                            u[0] = static_cast<char16_t>(b);
                          }
                          // A successful best fit returns before defaulted is set, so used_default
                          // does not report it. When the base equals the character there is
                          // nothing new to try.
                          if (b != c && write_through(u, n, o)) return skip;
                        }
                        if (default_char) {
                          // Only the first byte of default_char is used, and it is appended
                          // directly without passing through the converter.
                          o += *default_char;  // a byte of the code page
                        } else if (!write_through(&fallback_unit, 1, o)) {
                          o += '?';
                        }
                        defaulted = true;
                        return skip;
                      });
  if (!ok) return fail(code_page_failed);
  // Set before the size check, so the caller learns of replacements even when only asking for the
  // size or when the buffer is too small.
  if (used_default) *used_default = defaulted;
  return finish(out, destination, destination_bytes);
}

}  // namespace platform
