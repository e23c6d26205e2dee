// The driver's reading of the tools' output: listings into the cache, the
// fetched file into place, the folder test.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <wx/utils.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_escape.h"
#include "foundation/text/qel_regex.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_line_matcher.h"
#include "vfs/scc/scc_output.h"
#include "vfs/vfs_listing_entry.h"

namespace {

int32_t fail(int32_t code, const wxString& text) { return QelError(code, QelDescStr(text)).code(); }

using Points = std::wstring;

// A listed name for the cache, as UTF-16.
QelDescStr name_text(const Points& name, std::u16string& units) {
  return scc::utf16_text(name.data(), name.size(), units);
}

// Characters [from, from + count) of a narrow line into out, widened in
// place (its room kept).
void widen_into(const char* from, size_t count, Points& out) {
  out.resize(count);
  wchar_t* const to = out.data();
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<wchar_t>(static_cast<unsigned char>(from[i]));
}

wxString wx_text(const Points& points) { return wxString(points.data(), points.size()); }

// A listed path's folder steps past the first skip ones (empty steps left
// out), joined by "/" into folder; answers where its last step, the name,
// begins. Over code points, or the bytes of a line of printable ASCII.
template <class Char>
size_t split_listed_path(const Char* path, size_t length, size_t skip, Points& folder) {
  folder.clear();
  size_t step_begin = 0;
  size_t step = 0;
  for (size_t slash = 0; slash < length; ++slash) {
    if (path[slash] != '/') continue;
    if (slash > step_begin && step++ >= skip) {
      if (!folder.empty()) folder += L'/';
      for (size_t k = step_begin; k < slash; ++k) {
        folder += static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(path[k]));
      }
    }
    step_begin = slash + 1;
  }
  return step_begin;
}

// Where the last step of a path begins.
template <class Char>
size_t last_step(const Char* path, size_t length) {
  for (size_t i = length; i > 0; --i) {
    if (path[i - 1] == '/') return i;
  }
  return 0;
}

// Whether, with no steps skipped, the path's folder is folder (a text
// split_listed_path made: no empty step, no "/" at either end), so that
// what comes before the last "/" is it, character for character; name_begin
// is then where the name begins. Listings give one folder's entries in a
// row: most lines are answered here, without the folder's text being made.
template <class Char>
bool in_folder(const Char* path, size_t length, const Points& folder, size_t& name_begin) {
  const size_t last = last_step(path, length);
  const size_t folder_length = last > 0 ? last - 1 : 0;
  if (folder_length != folder.size()) return false;
  for (size_t i = 0; i < folder_length; ++i) {
    if (static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(path[i])) != folder[i]) return false;
  }
  name_begin = last;
  return true;
}

// The same over the bytes of a line of printable ASCII, against the
// folder's characters as bytes (folder_bytes: every one below 0x80; a
// folder with any other is never one such a path names).
bool in_folder_bytes(const char* path, size_t length, const std::string& folder_bytes, size_t& name_begin) {
  const void* const slash = length > 0 ? memrchr(path, '/', length) : nullptr;
  const size_t last = slash ? static_cast<size_t>(static_cast<const char*>(slash) - path) + 1 : 0;
  const size_t folder_length = last > 0 ? last - 1 : 0;
  if (folder_length != folder_bytes.size()) return false;
  if (folder_length > 0 && std::memcmp(path, folder_bytes.data(), folder_length) != 0) return false;
  name_begin = last;
  return true;
}

// The characters as bytes into out, when each is below 0x80.
bool ascii_bytes(const Points& text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<uint32_t>(text[i]) >= 0x80) return false;
    out[i] = static_cast<char>(text[i]);
  }
  return true;
}

struct Pattern {
  Qel::RegularExpression expression;
  scc::LineMatcher quick;  // the same pattern, where the quick matcher reads it
  bool used = false;
  bool has_quick = false;
};

int32_t compile(const wxString& text, Pattern& out) {
  out.used = !text.empty();
  if (!out.used) return 0;
  if (out.expression.compile(QelDescStr(text), 0) != 0) {
    return fail(QEL_ERR_FAILED, wxS("invalid regular expression: ") + text);
  }
  out.has_quick = out.quick.compile(text.ToStdWstring());
  return 0;
}

// Whether the pattern is found anywhere in the text.
bool found_in(const Pattern& pattern, const Points& text) {
  return pattern.expression.search_points(text.data(), text.size(), 0, text.size(), nullptr, 0);
}

bool is_invalid_utf8_at(const std::string& bytes, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  size_t need = 0;
  uint32_t code = 0;
  if (lead < 0x80) {
    length = 1;
    return false;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
  } else {
    length = 1;
    return true;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (at + i >= bytes.size() || (byte(at + i) & 0xC0) != 0x80) {
      length = i;
      return true;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  length = need + 1;
  const uint32_t minimum = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
  return code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace scc {

QelDescStr utf16_text(const wchar_t* points, size_t count, std::u16string& units) {
  if (count == 0) return QelDescStr();
  // Most text has no code point above the BMP: one unit each, in a loop
  // without branches; otherwise again, with the surrogate pairs.
  units.resize(count);
  uint32_t all = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t code = static_cast<uint32_t>(points[i]);
    all |= code;
    units[i] = static_cast<char16_t>(code);
  }
  if (all < 0x10000) return QelDescStr(units.data(), static_cast<int64_t>(count));
  // Written into the buffer's room: at most two units a code point.
  units.resize(2 * count);
  char16_t* const out = units.data();
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t code = static_cast<uint32_t>(points[i]);
    if (code >= 0x10000) {
      out[length++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out[length++] = static_cast<char16_t>(code);
    }
  }
  return QelDescStr(out, static_cast<int64_t>(length));
}

wxString decode_listed_name(const wxString& name, int32_t mode, uint32_t encoding) {
  if (name.empty() || (mode != 1 && mode != 2)) return name;
  wxString text = name;
  if (mode == 2 && text.length() >= 3 && (text[0] == '"' || text[0] == '\'')) text = text.Mid(1, text.length() - 2);
  // The escapes are read over the name's bytes in the output's encoding (an
  // octal escape is one raw byte, as tools that quote non-ASCII names write
  // them); wide encodings have no such bytes: UTF-8 stands in for them.
  bool own_bytes = encoding != QelEncoding::utf8 && QelMbcsTool::get_unit_size(encoding) == 1;
  std::string in;
  if (own_bytes) {
    try {
      const QelDescStr converted = QelDescStr(text).get_converted(encoding, 0);
      in.assign(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
    } catch (const QelError&) {
      own_bytes = false;
    }
  }
  if (!own_bytes) in = text.utf8_string();
  // A code point written as "\u" or "\x" in the encoding's bytes ("X" when
  // the encoding has none for it).
  const auto append_code = [&](std::string& out, uint32_t code) {
    if (!own_bytes) return append_utf8(out, code);
    try {
      const QelDescStr one = QelDescStr(wxString(wxUniChar(code))).get_converted(encoding, 0);
      out.append(reinterpret_cast<const char*>(one.get_data()), one.byte_length());
    } catch (const QelError&) {
      out += 'X';
    }
  };
  std::string raw;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      raw += in[i];
      continue;
    }
    const char c = in[++i];
    switch (c) {
      case '"': case '\'': case '\\': raw += c; break;
      case 'b': raw += '\b'; break;
      case 'f': raw += '\f'; break;
      case 'n': raw += '\n'; break;
      case 'r': raw += '\r'; break;
      case 't': raw += '\t'; break;
      case 'u': case 'x': {
        const size_t digits = c == 'u' ? 4 : 2;
        uint32_t code = 0;
        size_t n = 0;
        while (n < digits && i + 1 + n < in.size() && hex_value(in[i + 1 + n]) >= 0) {
          code = code * 16 + static_cast<uint32_t>(hex_value(in[i + 1 + n]));
          ++n;
        }
        if (n != digits) {  // not an escape: kept as written
          raw += '\\';
          raw += c;
          break;
        }
        i += n;
        append_code(raw, code);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          uint32_t code = static_cast<uint32_t>(c - '0');
          size_t n = 1;
          while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') {
            code = code * 8 + static_cast<uint32_t>(in[++i] - '0');
            ++n;
          }
          raw += static_cast<char>(code & 0xFF);
        } else {
          raw += '\\';
          raw += c;
        }
    }
  }
  if (own_bytes) {
    QelDescStr repaired;
    qel_replace_invalid_sequences(repaired, QelDescStr(reinterpret_cast<const uint8_t*>(raw.data()),
                                                       static_cast<int64_t>(raw.size()), encoding),
                                  QelDescStr(wxS("X")));
    return repaired.to_wx_string();
  }
  std::string valid;
  for (size_t i = 0; i < raw.size();) {
    size_t length = 1;
    if (is_invalid_utf8_at(raw, i, length)) {
      valid += 'X';
    } else {
      valid.append(raw, i, length);
    }
    i += length;
  }
  return wxString::FromUTF8(valid);
}

int32_t decode_output_points(const std::string& bytes, uint32_t encoding, std::wstring& points) {
  points.clear();
  if (bytes.empty()) return 0;
  // Valid UTF-8 is read straight into code points; anything else (a
  // byte-order mark, an invalid sequence, another encoding) goes through
  // the general decoder.
  const bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (encoding == QelEncoding::utf8 && !bom) {
    points.resize(bytes.size());
    size_t out = 0;
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char lead = static_cast<unsigned char>(bytes[i]);
      if (lead < 0x80) {
        points[out++] = static_cast<wchar_t>(lead);
        ++i;
        continue;
      }
      size_t length = 1;
      if (is_invalid_utf8_at(bytes, i, length)) break;
      uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      points[out++] = static_cast<wchar_t>(code);
      i += length;
    }
    if (i == bytes.size()) {
      points.resize(out);
      return 0;
    }
  }
  wxString text;
  const int32_t code = decode_output(bytes, encoding, text);
  if (code >= QEL_ERR_FIRST) {
    points.clear();
    return code;
  }
  points = text.ToStdWstring();
  return 0;
}

int32_t decode_output(const std::string& bytes, uint32_t encoding, wxString& text) {
  text.clear();
  if (bytes.empty()) return 0;
  try {
    const QelDescStr raw(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                         encoding);
    text = raw.get_converted(QelEncoding::utf16, 0).to_wx_string();
  } catch (const QelError& error) {
    return fail(QEL_ERR_FAILED, wxS("Error ") + QelSavedError(error).get_message().to_wx_string() +
                                    wxS(" happened while reading command standard output"));
  }
  return 0;
}

int32_t parse_listing(const IQxFSCliScc::SCommand& command, const wxString& output, ListingTarget& target,
                      uint32_t encoding) {
  return parse_listing_points(command, output.wc_str(), output.length(), target, encoding);
}

namespace {

// A line of a listing, not empty: the bytes of a line of printable ASCII
// and tabs as they are (narrow), or its code points (wide).
struct Line {
  const char* narrow = nullptr;
  const wchar_t* wide = nullptr;
  size_t length = 0;
};

// What each byte is to the reading of a line: part of a line of printable
// ASCII and tabs, a line end, or anything else.
enum ByteClass : uint8_t { kPlain = 0, kLineEnd = 1, kOther = 2 };
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) of[c] = (c >= 0x20 && c <= 0x7E) || c == '\t' ? kPlain : kOther;
    of[static_cast<int>('\r')] = kLineEnd;
    of[static_cast<int>('\n')] = kLineEnd;
  }
};
constexpr ByteClasses kByteClasses;

// The first line end in bytes [at, size) (size when there is none), and
// whether every byte before it is printable ASCII or a tab (others stays
// false once a byte was not).
size_t line_end(const std::string& bytes, size_t at, bool& others) {
  const unsigned char* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint8_t seen = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: where the line ends, and whether any byte
  // before it is below 0x20 (a tab apart) or from 0x7F up (a signed byte
  // of 0x80 and more is below 0x20 too).
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (size - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    const unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)))));
    if (ends != 0) {
      const unsigned first = static_cast<unsigned>(__builtin_ctz(ends));
      if ((odd & ((1u << first) - 1u)) != 0) others = true;
      return at + first;
    }
    if (odd != 0) others = true;
    at += 16;
  }
#endif
  while (at < size) {
    // Eight bytes at a time while none is below 0x20 or from 0x7F up (a
    // tab, a line end, anything not printable ASCII); such a word, or one
    // the test only suspects, is read byte by byte.
    if (size - at >= 8) {
      uint64_t word;
      std::memcpy(&word, data + at, 8);
      const uint64_t below = (word - 0x20 * kOnes) & ~word;
      const uint64_t above = word | (word + kOnes);
      if (((below | above) & kHighs) == 0) {
        at += 8;
        continue;
      }
    }
    const size_t stop = std::min(size, at + 8);
    for (; at < stop; ++at) {
      const uint8_t kind = kByteClasses.of[data[at]];
      if (kind == kLineEnd) {
        if (seen) others = true;
        return at;
      }
      seen |= kind;
    }
  }
  if (seen) others = true;
  return at;
}

// The listing's steps over the lines that next_line (line) hands out
// until it answers false.
template <class NextLine>
int32_t run_listing_steps(const IQxFSCliScc::SCommand& command, uint32_t encoding, ListingTarget& target,
                          NextLine&& next_line) {
  Pattern accepted, specific, folder_change;
  int32_t code = compile(command.accepted_lines, accepted);
  if (code == 0) code = compile(command.specific_lines, specific);
  if (code == 0) code = compile(command.folder_change_lines, folder_change);
  if (code != 0) return code;

  const bool rooted = command.folder_change_rooted || command.folder_change_database_rooted;
  code = target.start(rooted, command.ignore_before_folder_change);
  if (code >= QEL_ERR_FIRST) return code;
  const size_t skip = command.folder_change_database_rooted ? target.database_steps() : 0;
  bool accepting = !command.ignore_before_folder_change;
  int32_t depth = -1;
  Points last_folder;
  Points current_folder;
  // current_folder's characters as bytes, for the paths of lines read as
  // bytes: made again at the first such line after current_folder changed
  std::string folder_bytes;
  bool folder_bytes_current = false;
  bool folder_ascii = false;
  // Whether current_folder is a folder of the lines' paths (split_listed_path
  // made it), not one a folder-change line named.
  bool split_folder = true;
  const int32_t largest =
      std::max(command.field_order_name, std::max(command.field_order_date, command.field_order_size));
  const QelDescStr date_format(command.date_format);
  Qel::RegularExpression::Results results;
  Line line;
  size_t length = 0;
  Points widened;  // a narrow line's code points, where the expression reads it

  // Where value n of the last search lies in the line (nothing when it is
  // not captured).
  const auto value_range = [&](int32_t n, size_t& start, size_t& count) {
    start = count = 0;
    if (n < 0 || static_cast<uint32_t>(n) >= results.count()) return;
    const auto& range = results.data()[n];
    if (range.count == ~uint64_t(0) || range.start > length || range.count > length - range.start) return;
    start = static_cast<size_t>(range.start);
    count = static_cast<size_t>(range.count);
  };
  // The text of value n of the last search (empty when not captured),
  // into out (its room kept from line to line).
  const auto value_into = [&](int32_t n, Points& out) {
    size_t start = 0;
    size_t count = 0;
    value_range(n, start, count);
    if (line.narrow) {
      widen_into(line.narrow + start, count, out);
    } else {
      out.assign(line.wide + start, count);
    }
  };
  const auto value = [&](int32_t n) {
    Points out;
    value_into(n, out);
    return out;
  };
  const auto narrow_in_folder = [&](const char* path, size_t count, size_t& name_begin) {
    if (!folder_bytes_current) {
      folder_ascii = ascii_bytes(current_folder, folder_bytes);
      folder_bytes_current = true;
    }
    return folder_ascii && in_folder_bytes(path, count, folder_bytes, name_begin);
  };
  Points name, folder_path;
  SListingEntry entry;
  std::u16string units;

  while (next_line(line)) {
    length = line.length;
    const size_t line_begin = 0;
    const size_t end = length;
    const wchar_t* text = line.wide;
    // The line's code points (a narrow line's widened at the first need).
    const auto wide = [&] {
      if (!text) {
        widen_into(line.narrow, length, widened);
        text = widened.data();
      }
      return text;
    };
    // Whether the quick matcher reads the line, once known.
    int quick_line = line.narrow ? 1 : -1;
    const auto search_line = [&](const Pattern& pattern, bool with_groups) {
      Qel::RegularExpression::Results* const groups = with_groups ? &results : nullptr;
      if (pattern.has_quick) {
        int found = -1;
        if (line.narrow) {
          found = pattern.quick.search(line.narrow, length, groups);
        } else {
          if (quick_line < 0) quick_line = scc::LineMatcher::matches_line(line.wide, length) ? 1 : 0;
          if (quick_line) found = pattern.quick.search(line.wide, length, groups);
        }
        if (found >= 0) return found == 1;
      }
      return pattern.expression.search_points(wide(), length, line_begin, end, groups, 0);
    };

    if (folder_change.used && search_line(folder_change, true)) {
      if (results.count() < 2) {
        return fail(QEL_ERR_FAILED, wxS("not enough extracted values in ") + command.folder_change_lines);
      }
      current_folder = value(1);
      folder_bytes_current = false;
      split_folder = false;
      code = target.set_folder(wx_text(current_folder), false);
      if (code >= QEL_ERR_FIRST) return code;
      accepting = true;
      continue;
    }
    if (!accepting) continue;

    // Only the name, the kind, the size and the date come from a line: the
    // record is kept from line to line with those set afresh.
    entry.modification_date = QelDateTime();
    entry.size = -1;
    bool narrow_name = false;
    size_t narrow_start = 0;
    size_t narrow_count = 0;
    if (accepted.used) {
      if (!search_line(accepted, true)) continue;
      if (static_cast<int32_t>(results.count()) < largest) {
        return fail(QEL_ERR_FAILED, wxS("not enough extracted values in ") + command.accepted_lines);
      }
      // A name in a line read as bytes that needs no decoding is cut and
      // turned into UTF-16 from its bytes (no wide copy of it).
      if (line.narrow && !command.folders_by_indentation) {
        value_range(command.field_order_name, narrow_start, narrow_count);
        const char* const bytes = line.narrow + narrow_start;
        const bool decoded = narrow_count > 0 && (command.decode_names == 1 || command.decode_names == 2);
        narrow_name = !(decoded && ((command.decode_names == 2 && narrow_count >= 3 &&
                                     (bytes[0] == '"' || bytes[0] == '\'')) ||
                                    std::memchr(bytes, '\\', narrow_count)));
      }
      if (!narrow_name) value_into(command.field_order_name, name);
      if (command.field_order_date != -1) {
        const Points date_text = value(command.field_order_date);
        QelDateTime date;
        if (date.parse_format(date_format, QelDescStr(wx_text(date_text))) == 0) {
          entry.modification_date = date;
        }
      }
      if (command.field_order_size != -1) {
        // Decimal digits only: an empty text is 0, anything else (or a
        // number too large) leaves the size unknown.
        size_t start = 0;
        size_t count = 0;
        value_range(command.field_order_size, start, count);
        uint64_t number = 0;
        bool digits = true;
        for (size_t k = start; k < start + count; ++k) {
          const uint32_t c = line.narrow ? static_cast<unsigned char>(line.narrow[k]) : static_cast<uint32_t>(line.wide[k]);
          if (c < '0' || c > '9' || number > (static_cast<uint64_t>(INT64_MAX) - (c - '0')) / 10) {
            digits = false;
            break;
          }
          number = number * 10 + (c - '0');
        }
        if (digits) entry.size = static_cast<int64_t>(number);
      }
    } else {
      name.assign(wide() + line_begin, end - line_begin);
    }
    if (!narrow_name && !name.empty() && (command.decode_names == 1 || command.decode_names == 2)) {
      // A name without escapes or surrounding quotes decodes to itself.
      const bool quoted = command.decode_names == 2 && name.size() >= 3 && (name[0] == L'"' || name[0] == L'\'');
      if (quoted || name.find(L'\\') != Points::npos) {
        name = decode_listed_name(wx_text(name), command.decode_names, encoding).ToStdWstring();
      }
    }

    const char* const name_bytes = narrow_name ? line.narrow + narrow_start : nullptr;
    size_t name_begin = 0;
    if (command.folder_each_line) {
      const bool same = skip == 0 && split_folder &&
                        (narrow_name ? narrow_in_folder(name_bytes, narrow_count, name_begin)
                                     : in_folder(name.data(), name.size(), current_folder, name_begin));
      if (!same) {
        name_begin = narrow_name ? split_listed_path(name_bytes, narrow_count, skip, folder_path)
                                 : split_listed_path(name.data(), name.size(), skip, folder_path);
      }
      if (!same && folder_path != current_folder) {
        current_folder = folder_path;
        folder_bytes_current = false;
        split_folder = true;
        code = target.set_folder(wx_text(folder_path), command.folder_side_effect);
        if (code >= QEL_ERR_FIRST) return code;
      }
    } else {
      name_begin = narrow_name ? last_step(name_bytes, narrow_count) : last_step(name.data(), name.size());
    }
    if (!narrow_name) name.erase(0, name_begin);

    const bool special = specific.used && search_line(specific, false);
    const bool folder = special ? command.specific_lines_are_folders : (specific.used && !command.specific_lines_are_folders);

    if (command.folders_by_indentation) {
      // The indentation character is one 8-bit character.
      const wchar_t indent = static_cast<wchar_t>(static_cast<uint8_t>(command.identation_char));
      int32_t count = 0;
      while (line_begin + static_cast<size_t>(count) < end && wide()[line_begin + count] == indent) {
        ++count;
      }
      if (count < command.min_indentation_level) continue;
      const int32_t level = count - command.min_indentation_level;
      if (level > depth) {
        if (level > depth + 1) {
          return fail(QEL_ERR_BAD_FORMAT, wxS("unexpectedly indented line ") +
                                              wxString(wide() + line_begin, end - line_begin));
        }
        code = target.enter_folder(wx_text(last_folder));
        if (code >= QEL_ERR_FIRST) return code;
        depth = level;
      }
      while (level < depth) {
        code = target.leave_folder();
        if (code >= QEL_ERR_FIRST) return code;
        --depth;
      }
      if (folder) {
        last_folder = name;
      } else {
        last_folder.clear();
      }
    }

    entry.flags = folder ? SListingEntry::kFolder : SListingEntry::kFile;
    if (narrow_name) {
      target.add_ascii(std::move(entry), name_bytes + name_begin, narrow_count - name_begin);
    } else {
      entry.name = name_text(name, units);
      target.add(std::move(entry));
    }
  }
  return 0;
}

// The listing's steps; when threaded, the lines are read on a thread of
// their own while this one feeds the target (ListingQueue). from_target:
// whether the answer is the target's failure.
template <class NextLine>
int32_t run_listing(const IQxFSCliScc::SCommand& command, uint32_t encoding, ListingTarget& target,
                    NextLine&& next_line, bool threaded, bool* from_target = nullptr,
                    ListingQueue** active = nullptr) {
  if (!threaded) return run_listing_steps(command, encoding, target, next_line);
  ListingQueue queue(target);
  // The queue is known to the reader's input (before its thread starts)
  // for as long as the reading runs.
  struct Known {
    ListingQueue** slot;
    ~Known() {
      if (slot) *slot = nullptr;
    }
  } known{active};
  if (active) *active = &queue;
  return queue.run(
      [&](ListingTarget& into) {
        // Once the target has failed (or thrown) the answer is known: the
        // reading stops at its next line rather than reading on to the
        // end, or to its next folder change.
        return run_listing_steps(command, encoding, into,
                                 [&](Line& line) { return !queue.target_failed() && next_line(line); });
      },
      from_target);
}

// Whether the bytes are UTF-8 without a byte-order mark, read as they are.
bool plain_utf8(const std::string& bytes, uint32_t encoding) {
  if (encoding != QelEncoding::utf8) return false;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = 1;
    if (is_invalid_utf8_at(bytes, i, length)) return false;
    i += length;
  }
  return true;
}

// UTF-8 bytes [at, end) as code points, written in place into points'
// room; false (points unspecified) at the first invalid sequence.
bool read_utf8(const std::string& bytes, size_t at, size_t end, Points& points) {
  points.resize(end - at);
  wchar_t* const out = points.data();
  size_t count = 0;
  while (at < end) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      out[count++] = static_cast<wchar_t>(lead);
      ++at;
      continue;
    }
    size_t length = 1;
    if (is_invalid_utf8_at(bytes, at, length)) return false;
    uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    out[count++] = static_cast<wchar_t>(code);
    at += length;
  }
  points.resize(count);
  return true;
}

}  // namespace

int32_t parse_listing_points(const IQxFSCliScc::SCommand& command, const wchar_t* all, size_t size,
                             ListingTarget& target, uint32_t encoding) {
  size_t begin = 0;
  return run_listing(command, encoding, target, [&](Line& line) {
    while (begin < size) {
      size_t end = begin;
      while (end < size && all[end] != L'\r' && all[end] != L'\n') ++end;
      const size_t at = begin;
      begin = end + 1;
      if (end > at) {
        line = {nullptr, all + at, end - at};
        return true;
      }
    }
    return false;
  }, size * sizeof(wchar_t) >= ListingQueue::threaded_from());
}

int32_t parse_listing_output(const IQxFSCliScc::SCommand& command, const std::string& bytes, uint32_t encoding,
                             ListingTarget& target) {
  if (!plain_utf8(bytes, encoding)) {
    std::wstring points;
    const int32_t decoded = decode_output_points(bytes, encoding, points);
    if (decoded >= QEL_ERR_FIRST) return decoded;
    return parse_listing_points(command, points.data(), points.size(), target, encoding);
  }
  // Line by line: CR and LF never occur inside a UTF-8 sequence.
  size_t begin = 0;
  Points buffer;
  return run_listing(command, encoding, target, [&](Line& line) {
    while (begin < bytes.size()) {
      bool others = false;
      const size_t end = line_end(bytes, begin, others);
      const size_t at = begin;
      begin = end + 1;
      if (end == at) continue;
      if (!others) {
        line = {bytes.data() + at, nullptr, end - at};
      } else {
        (void)read_utf8(bytes, at, end, buffer);  // validated whole before
        line = {nullptr, buffer.data(), buffer.size()};
      }
      return true;
    }
    return false;
  }, bytes.size() >= ListingQueue::threaded_from());
}

int32_t parse_listing_arriving(const IQxFSCliScc::SCommand& command, const std::function<bool(std::string&)>& more,
                               ListingTarget& target, bool& plain, std::function<void()>* before_pause) {
  plain = true;
  // While the lines are read on the thread, a pause of the input hands on
  // what has been read so far.
  ListingQueue* active = nullptr;
  struct Hook {
    std::function<void()>* slot;
    ~Hook() {
      if (slot) *slot = nullptr;
    }
  } hook{before_pause};
  if (before_pause) {
    *before_pause = [&active] {
      if (active) active->idle();
    };
  }
  std::string bytes;     // the unread bytes, from the stream's byte `offset` on
  uint64_t offset = 0;
  size_t begin = 0;      // the next line's first byte in bytes
  size_t scanned = 0;    // bytes [begin, scanned) hold no line end
  bool others = false;   // whether they hold a byte other than printable ASCII and tabs
  bool ended = false;
  Points buffer;
  bool from_target = false;
  // The thread pays off for a long output only: the first bytes are taken
  // here, and a listing that ends within them is read on this thread.
  // What the source throws meanwhile is thrown again where the lines reach
  // it (after the answer of any line before: a target's refusal, a line's
  // error), as it would be when the lines are read as the bytes come.
  const size_t threaded_from = ListingQueue::threaded_from();
  std::optional<QelSavedError> deferred_error;
  std::exception_ptr deferred;
  while (!ended && !deferred_error && !deferred && bytes.size() < threaded_from) {
    try {
      if (!more(bytes)) ended = true;
    } catch (const QelError& error) {
      deferred_error.emplace(error);
    } catch (...) {
      deferred = std::current_exception();
    }
  }
  const bool early_end = ended || deferred_error || deferred;
  const bool threaded = !early_end || bytes.size() >= threaded_from;
  const auto next_bytes = [&](std::string& into) {
    if (deferred_error) {
      const QelSavedError error = *deferred_error;
      deferred_error.reset();
      throw QelError(error);  // its description again
    }
    if (deferred) std::rethrow_exception(std::exchange(deferred, nullptr));
    return more(into);
  };
  const int32_t code = run_listing(command, QelEncoding::utf8, target, [&](Line& line) {
    for (;;) {
      if (ended && begin >= bytes.size()) return false;
      size_t end = line_end(bytes, scanned, others);
      if (end == bytes.size() && !ended) {
        // No whole line yet: the partial one moves to the front, more is read.
        if (begin > 0) {
          bytes.erase(0, begin);
          offset += begin;
          end -= begin;
          begin = 0;
        }
        scanned = end;
        if (!next_bytes(bytes)) ended = true;
        continue;
      }
      const size_t at = begin;
      const bool plain_ascii = !others;
      begin = end + 1;
      scanned = begin;
      others = false;
      if (end == at) continue;
      if (plain_ascii) {
        line = {bytes.data() + at, nullptr, end - at};
        return true;
      }
      const bool bom = offset + at == 0 && end - at >= 3 && bytes.compare(at, 3, "\xEF\xBB\xBF") == 0;
      if (!bom && read_utf8(bytes, at, end, buffer)) {
        line = {nullptr, buffer.data(), buffer.size()};
        return true;
      }
      plain = false;
      return false;
    }
  }, threaded, &from_target, &active);
  // The target failed at an earlier line than any the reading stopped at.
  if (from_target) plain = true;
  return code;
}

int32_t ListingRecorder::start(bool rooted, bool no_folder) {
  m_calls.push_back({Kind::start, rooted, no_folder, m_entries.size(), wxString()});
  return 0;
}

int32_t ListingRecorder::set_folder(const wxString& path, bool side_effect) {
  m_calls.push_back({Kind::folder, side_effect, false, m_entries.size(), path});
  return 0;
}

int32_t ListingRecorder::enter_folder(const wxString& name) {
  m_calls.push_back({Kind::enter, false, false, m_entries.size(), name});
  return 0;
}

int32_t ListingRecorder::leave_folder() {
  m_calls.push_back({Kind::leave, false, false, m_entries.size(), wxString()});
  return 0;
}

void ListingRecorder::add(SListingEntry&& entry) {
  m_entries.push_back({0, QelDateTime(), 0, kWhole});
  m_whole.push_back(std::move(entry));
}

namespace {

// Whether the entry's fields are those of a new record but the kind, the
// size and the date (the name apart).
bool as_new_but_line_fields(const SListingEntry& entry) {
  return entry.creation_date.is_nan() && entry.access_date.is_nan() && entry.link_target.is_empty() &&
         entry.owner.is_empty() && entry.group.is_empty() && entry.date_precision == -1 && entry.permissions_known;
}

// The bytes as UTF-16 units, one each: eight at a time (SSE2, where the
// target has it), then one by one.
void widen_bytes(const char* bytes, size_t length, char16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= length; i += 8) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(eight, zero));
  }
#endif
  for (; i < length; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
}

}  // namespace

void ListingRecorder::add_ascii(SListingEntry&& entry, const char* name, size_t length) {
  if (!as_new_but_line_fields(entry) || length >= kInRoom) return ListingTarget::add_ascii(std::move(entry), name, length);
  if (length < name_room_left()) {
    char16_t* const out = m_room_data + m_room_used;
    widen_bytes(name, length, out);
    out[length] = 0;
    m_room_used += length + 1;
    m_entries.push_back({entry.size, entry.modification_date, entry.flags, static_cast<uint32_t>(length) | kInRoom});
    return;
  }
  m_entries.push_back({entry.size, entry.modification_date, entry.flags, static_cast<uint32_t>(length)});
  m_names.append(name, length);
}

void ListingRecorder::clear() {
  m_calls.clear();
  m_entries.clear();
  m_whole.clear();
  m_names.clear();
  m_room.release();
  m_room_data = nullptr;
  m_room_units = m_room_used = 0;
}

void ListingRecorder::give_name_room(size_t units) {
  m_room = QelDescStr(u"", 0);
  uint8_t* bytes = nullptr;
  if (units == 0 || !m_room.get_write_buffer(0, 2 * static_cast<uint64_t>(units), &bytes)) {
    m_room.release();
    m_room_data = nullptr;
    m_room_units = m_room_used = 0;
    return;
  }
  m_room_data = reinterpret_cast<char16_t*>(bytes);
  m_room_units = units;
  m_room_used = 0;
}

// Over a const recorder the whole entries are copied, otherwise handed over.
template <class Recorder>
int32_t ListingRecorder::replay_into(Recorder& recorder, ListingTarget& target) {
  size_t added = 0;
  size_t whole = 0;
  size_t name_at = 0;
  size_t room_at = 0;
  // Names share a room at least half used; in a room less used each has
  // its own copy (a short listing's names keep no more than they need).
  const bool share_room = 2 * recorder.m_room_used >= recorder.m_room_units;
  const auto add_up_to = [&](size_t count) {
    for (; added < count; ++added) {
      const Entry& one = recorder.m_entries[added];
      if (one.name_length == kWhole) {
        SListingEntry entry = std::move(recorder.m_whole[whole++]);  // a copy when const
        target.add(std::move(entry));
        continue;
      }
      SListingEntry entry;
      entry.flags = one.flags;
      entry.size = one.size;
      entry.modification_date = one.modification_date;
      if ((one.name_length & kInRoom) != 0) {
        const size_t length = one.name_length & ~kInRoom;
        if (length > 0 && share_room) {
          entry.name.share_bytes(recorder.m_room, static_cast<int64_t>(2 * room_at), static_cast<int64_t>(2 * length));
          entry.name.set_encoding(QelEncoding::utf16);
        } else if (length > 0) {
          entry.name = QelDescStr(recorder.m_room_data + room_at, static_cast<int64_t>(length));
        }
        room_at += length + 1;
        target.add(std::move(entry));
        continue;
      }
      target.add_ascii(std::move(entry), recorder.m_names.data() + name_at, one.name_length);
      name_at += one.name_length;
    }
  };
  for (const Call& call : recorder.m_calls) {
    add_up_to(call.entries_before);
    int32_t code = 0;
    switch (call.kind) {
      case Kind::start: code = target.start(call.first, call.second); break;
      case Kind::folder: code = target.set_folder(call.text, call.first); break;
      case Kind::enter: code = target.enter_folder(call.text); break;
      case Kind::leave: code = target.leave_folder(); break;
    }
    if (code >= QEL_ERR_FIRST) return code;
  }
  add_up_to(recorder.m_entries.size());
  return 0;
}

int32_t ListingRecorder::replay(ListingTarget& target) const { return replay_into(*this, target); }

int32_t ListingRecorder::hand_over(ListingTarget& target) { return replay_into(*this, target); }

}  // namespace scc

const std::vector<IQxFSCliScc::SCommand>* QxFSCliSccRegExParser::find_commands(const SActionInfo& request) const {
  const SToolBehaviour* behaviour = request.site ? find_behaviour(request.site->tool_id) : nullptr;
  if (!behaviour) return nullptr;
  const auto command = behaviour->commands.find(request.get_command_name().utf8_string());
  return command == behaviour->commands.end() ? nullptr : &command->second.commands;
}

int32_t QxFSCliSccRegExParser::output_encoding(const SActionInfo& request, const SCommand& command,
                                               uint32_t& encoding) const {
  scc::MacroDictionary macros;
  if (!command.stdout_encoding.use_utf_if.empty()) {
    const int32_t built = build_macros(request, macros, false);
    if (built >= QEL_ERR_FIRST) return built;
  }
  encoding = command.stdout_encoding.choose_encoding(macros);
  return 0;
}

// The folder table of a private listing cache (never rehashed): room for
// a few thousand folders.
constexpr uint32_t kStagedBuckets = 4096;
// The output of a listing read while its tool runs that the holder keeps
// whole, for a reading after the end; beyond it the holder passes the
// output on.
constexpr uint64_t kKeptOutput = 1u << 20;

int32_t QxFSCliSccRegExParser::parse_output(SActionInfo& request, scc::ProcessList& processes) const {
  const std::vector<SCommand>* commands = find_commands(request);
  if (!commands) return fail(QEL_ERR_FAILED, wxS("unknown command"));
  for (size_t i = 0; i < commands->size() && i < processes.size(); ++i) {
    const int32_t code = parse_one(request, (*commands)[i], *processes[i], nullptr);
    if (code >= QEL_ERR_FIRST) return code;
  }
  return 0;
}

int32_t QxFSCliSccRegExParser::run_and_parse(SActionInfo& request, scc::ProcessList& processes) const {
  const std::vector<SCommand>* commands = request.fs_command == 1 ? find_commands(request) : nullptr;
  if (!commands) {
    const QelError status = scc::run_processes(processes);
    if (status.code() >= QEL_ERR_FIRST) return status.code();
    return parse_output(request, processes);
  }
  // Each listing in plain UTF-8 is read while its tool writes it, into a
  // private cache of its own (or a recorder); the request's cache receives
  // it once every tool has ended well. Output that is not plain UTF-8, or a
  // listing that fails, is read again whole after the end, as parse_output
  // reads it.
  std::vector<scc::ArrivedListing> arrived(processes.size());
  for (size_t i = 0; i < processes.size(); ++i) {
    scc::ProcessHolder& process = *processes[i];
    const QelError launched = process.launch();
    if (launched.code() >= QEL_ERR_FIRST) return launched.code();
    uint32_t encoding = 0;
    if (i < commands->size() && (*commands)[i].use_stdout && request.cache &&
        output_encoding(request, (*commands)[i], encoding) < QEL_ERR_FIRST && encoding == QelEncoding::utf8) {
      const SCommand& command = (*commands)[i];
      scc::ArrivedListing listing;
      std::unique_ptr<scc::ListingTarget> target;
      if (command.folder_each_line && command.folder_side_effect) {
        // Parents created along depend on the folders already cached.
        listing.recorded = std::make_unique<scc::ListingRecorder>(scc::CacheListingTarget(request).database_steps());
      } else {
        listing.staged = std::make_unique<QxFSCache>(request.cache->name_flags(), kStagedBuckets);
        target = std::make_unique<scc::CacheListingTarget>(request, listing.staged.get());
      }
      uint64_t read = 0;
      std::function<void()> before_pause;  // set by the listing while it reads
      // The output already captured is taken in steps that stay in the
      // processor's cache (the line buffer never grows to a whole pipe's
      // worth); the pump runs again once they are used up.
      constexpr uint64_t kStep = 64 * 1024;
      const auto more = [&](std::string& bytes) {
        uint64_t got = process.read_output(read, bytes, kStep);
        for (;;) {
          read += got;
          // Past the first bytes the holder lets the output go once read:
          // a long listing is never held whole (should it have to be read
          // whole after all, the tool runs again).
          if (read >= kKeptOutput && !process.output_passed()) process.pass_output();
          if (got > 0) return true;
          const bool finished = process.is_finished();  // pumps the output
          got = process.read_output(read, bytes, kStep);
          if (got > 0) continue;
          if (finished) return false;
          // The answer is the one from before its pump: a tool that ended
          // meanwhile is seen now, and its last bytes read, without a pause.
          if (process.is_finished()) continue;
          // A pause between reads (the tool keeps its processor while it
          // writes), cut short by the tool's end; the lines read so far are
          // fed meanwhile.
          if (before_pause) before_pause();
          process.wait_for_end(1);
        }
      };
      bool plain = true;
      scc::ListingTarget& into = listing.recorded ? static_cast<scc::ListingTarget&>(*listing.recorded) : *target;
      if (scc::parse_listing_arriving(command, more, into, plain, &before_pause) == 0 && plain)
        arrived[i] = std::move(listing);
    }
    while (!process.is_finished()) process.wait_for_end(1);
    QelError status = process.get_status();
    if (status.code() < QEL_ERR_FIRST && !arrived[i].staged && !arrived[i].recorded && process.output_passed()) {
      // The listing is to be read whole after the end (not plain UTF-8, or
      // it failed) but the holder let its first bytes go: the tool runs
      // again and keeps all of it.
      status = process.launch();
      if (status.code() < QEL_ERR_FIRST) {
        while (!process.is_finished()) process.wait_for_end(1);
        status = process.get_status();
      }
    }
    if (status.code() >= QEL_ERR_FIRST) return status.code();
  }
  for (size_t i = 0; i < commands->size() && i < processes.size(); ++i) {
    scc::ArrivedListing* listing = arrived[i].staged || arrived[i].recorded ? &arrived[i] : nullptr;
    const int32_t code = parse_one(request, (*commands)[i], *processes[i], listing);
    if (code >= QEL_ERR_FIRST) return code;
  }
  return 0;
}

int32_t QxFSCliSccRegExParser::parse_one(SActionInfo& request, const SCommand& one, scc::ProcessHolder& process,
                                         scc::ArrivedListing* arrived) const {
  std::string captured;
  uint32_t encoding = QelEncoding::utf8;
  if (request.fs_command != 4 && one.use_stdout) {
    const int32_t chosen = output_encoding(request, one, encoding);
    if (chosen >= QEL_ERR_FIRST) return chosen;
    if (!arrived) captured = process.captured_output();
  }
  // A listing decodes its output itself, line by line where it can.
  std::wstring output;
  if (request.fs_command != 1) {
    const int32_t decoded = scc::decode_output_points(captured, encoding, output);
    if (decoded >= QEL_ERR_FIRST) return decoded;
  }
  int32_t code = 0;
  if (request.fs_command == 1) {
    scc::CacheListingTarget target(request);
    if (arrived && arrived->staged) {
      request.cache->take_listing(*arrived->staged);
    } else {
      code = arrived ? arrived->recorded->replay(target) : scc::parse_listing_output(one, captured, encoding, target);
    }
    if (code < QEL_ERR_FIRST) {
      scc::set_item_metadata(request, false, true, -1);
      code = target.close();
    }
  } else if (request.fs_command == 4) {
    code = fetch(request, one, process);
  } else if (request.fs_command == 11) {
    bool answer = false;
    if (!one.is_dir_success) {
      Pattern pattern;
      pattern.used = true;
      if (pattern.expression.compile(QelDescStr(one.is_dir_matches), 0) != 0) {
        return fail(QEL_ERR_FAILED, wxS("invalid regular expression: ") + one.is_dir_matches);
      }
      answer = found_in(pattern, output);
    } else {
      answer = process.exit_code() == one.success_return_code;
    }
    if (!one.is_dir_matches_folder) answer = !answer;
    scc::set_item_metadata(request, false, answer, -1);
  }
  return code;
}

int32_t QxFSCliSccRegExParser::fetch(SActionInfo& request, const SCommand& command, scc::ProcessHolder& process) const {
  process.close_output_file();
  namespace fs = std::filesystem;
  const fs::path target(request.target_path.utf8_string());
  std::error_code ec;
  if (!command.need_temp_dir.empty()) {
    scc::MacroDictionary macros;
    int32_t code = build_macros(request, macros, false);
    if (code >= QEL_ERR_FIRST) return code;
    std::string name;
    code = scc::expand_template(macros, command.temp_file_name.empty() ? std::string("$(name)")
                                                                        : command.temp_file_name.utf8_string(), name);
    if (code >= QEL_ERR_FIRST) return code;
    CQELFileName folder;
    if (request.temp_folder_url) request.temp_folder_url->get_path(folder);
    const wxString source = folder.get_path().to_wx_string() + wxS("/") + wxString::FromUTF8(name);
    const QelError moved = QelFileSystem::move(QelDescStr(source), QelDescStr(request.target_path), true);
    if (moved.code() >= QEL_ERR_FIRST) return moved.code();
  } else if (!request.pending_fetch.path.empty()) {
    const QelError moved =
        QelFileSystem::move(QelDescStr(request.pending_fetch.path), QelDescStr(request.target_path), true);
    if (moved.code() >= QEL_ERR_FIRST) return moved.code();
    request.pending_fetch.path.clear();
  }
  // The fetched file is the user's to change.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
    if (::chmod(target.c_str(), info.st_mode | S_IWUSR) != 0) {
      return fail(QEL_ERR_FAILED, wxS("cannot make the fetched file writable: ") + request.target_path);
    }
  }
  return 0;
}
