// Backslash escapes of script string literals.
#include <string>
#include <utility>
#include <vector>

#include "script/qel_interpreter_instance.h"

namespace {

int32_t hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
  return -1;
}

// A string of the code points in the encoding; false when they do not fit.
bool build(const std::u32string& code_points, uint32_t encoding, QelDescStr& output) {
  // The constructor is given raw bytes, so the length is the number of code points times four.
  QelDescStr text(reinterpret_cast<const uint8_t*>(code_points.data()),
                  static_cast<int64_t>(code_points.size() * sizeof(char32_t)), QelEncoding::utf32);
  if (encoding == QelEncoding::utf32) {
    output = text;
    return true;
  }
  if (text.convert(encoding, 0) != 0) return false;
  output = text;
  return true;
}

}  // namespace

// Works in two passes. The first counts the extra characters the escapes need, so text that needs
// none is returned unchanged and other text gets its room reserved once. The second copies
// stretches of plain text in bulk and writes the escapes between them. output is assigned only on
// success.
bool encode_script_string_escapes(const QelDescStr& text, QelDescStr& output) {
  const int64_t length = text.length();
  int64_t extra = 0;
  for (int64_t i = 0; i < length;) {
    int64_t units = 1;
    uint32_t c = text.get_code_point(i, &units);
    // These classes must match the switch below. A short escape adds one character, the backslash;
    // other control characters grow from one character to four, as 31 becomes \x1F.
    if (c == 0 || (c >= 8 && c <= 13) || c == '"' || c == '\'' || c == '\\')
      extra += 1;
    else if (c < 32)
      extra += 3;
    i += units > 0 ? units : 1;
  }
  if (extra == 0) {
    output = text;
    return true;
  }
  const uint32_t encoding = text.get_encoding();
  QelDescStr result(reinterpret_cast<const uint8_t*>(""), 0, encoding);
  if (!result.reserve(length + extra, encoding)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  // Start of the plain text not copied yet; what lies before it is already in result.
  int64_t run = 0;
  for (int64_t i = 0; i < length;) {
    int64_t units = 1;
    uint32_t c = text.get_code_point(i, &units);
    // A step of at least one unit keeps the loop moving.
    if (units <= 0) units = 1;
    char escape[4] = {0, 0, 0, 0};
    switch (c) {
      case 0: escape[0] = '0'; break;
      case 8: escape[0] = 'b'; break;
      case 9: escape[0] = 't'; break;
      case 10: escape[0] = 'n'; break;
      case 11: escape[0] = 'v'; break;
      case 12: escape[0] = 'f'; break;
      case 13: escape[0] = 'r'; break;
      case '"': case '\'': case '\\': escape[0] = static_cast<char>(c); break;
      default:
        if (c < 32) {
          escape[0] = 'x';
          // For c = 27 the digits are 27 >> 4 = 1 and 27 & 15 = 11, giving \x1B.
          escape[1] = kHex[c >> 4];
          escape[2] = kHex[c & 15];
        }
        break;
    }
    if (escape[0]) {
      if (i > run && !result.append_units(text, run, i - run)) return false;
      if (!result.append_code_point('\\', encoding)) return false;
      for (const char* p = escape; *p; ++p)
        if (!result.append_code_point(static_cast<uint8_t>(*p), encoding)) return false;
      run = i + units;
    }
    i += units;
  }
  if (length > run && !result.append_units(text, run, length - run)) return false;
  output = result;
  return true;
}

// Decodes by whole code points, collected as UTF-32 and converted at the end. Malformed escapes
// are not errors: false comes only from that conversion, and output then keeps its old value.
bool decode_script_string_escapes(const QelDescStr& text, QelDescStr& output) {
  int64_t found = 0;
  if (!text.find_char('\\', &found)) {
    output = text;
    return true;
  }
  std::u32string points;
  const int64_t length = text.length();
  uint32_t encoding = text.get_encoding();
  std::vector<std::pair<uint32_t, int64_t>> cps;  // code point, unit index
  for (int64_t i = 0; i < length;) {
    int64_t units = 1;
    uint32_t c = text.get_code_point(i, &units);
    cps.push_back({c, i});
    i += units > 0 ? units : 1;
  }
  const size_t n = cps.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = cps[i].first;
    if (c != '\\') {
      points.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == n) {  // a backslash at the end stays
      points.push_back(c);
      break;
    }
    uint32_t next = cps[i + 1].first;
    switch (next) {
      case '0': points.push_back(0); i += 2; continue;
      case 'b': points.push_back(8); i += 2; continue;
      case 'f': points.push_back(12); i += 2; continue;
      case 'n': points.push_back(10); i += 2; continue;
      case 'r': points.push_back(13); i += 2; continue;
      case 't': points.push_back(9); i += 2; continue;
      case 'v': points.push_back(11); i += 2; continue;
      default: break;
    }
    if (next == 'x' || next == 'u') {
      size_t digits = next == 'x' ? 2 : 4;
      uint32_t value = 0;
      // The digits must lie within the text: \x41 at its start needs 0 + 2 + 2 = 4 code points.
      // Its value is 4 * 16 + 1 = 65, the letter A.
      bool valid = i + 2 + digits <= n;
      for (size_t k = 0; valid && k < digits; ++k) {
        int32_t h = hex_value(cps[i + 2 + k].first);
        if (h < 0) valid = false;
        value = value * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
      }
      if (valid) {
        points.push_back(value);
        if (next == 'u') encoding = QelEncoding::utf16;
        i += 2 + digits;
        continue;
      }
    }
    points.push_back(next);  // the backslash goes, the character stays
    i += 2;
  }
  return build(points, encoding, output);
}
