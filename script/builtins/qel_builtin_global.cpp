// The global functions: parseInt, parseFloat, isNaN, isFinite, the four URI
// functions, escape, unescape and eval.
#include <cmath>
#include <limits>
#include <string>

#include "platform/utf8.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_evaluator.h"
#include "script/qel_number_text.h"
#include "script/qel_script_errors.h"

namespace {

// Implements the global functions for reading numbers from text and for escaping and unescaping
// it. global_function converts the first argument once, to a number or a string, and then
// dispatches on the id to helpers that work on UTF-16 units and know nothing of the interpreter.
// The URI functions go through UTF-8 bytes and can fail, which becomes a script URI error in one
// place; escape and unescape work on single units and can't fail that way. eval shares the table
// but has its own routine.
enum : int32_t {
  id_eval = 120,
  id_parse_int = 121,
  id_parse_float = 122,
  id_is_nan = 123,
  id_is_finite = 124,
  id_decode_uri = 127,
  id_decode_uri_component = 128,
  id_unescape = 129,
  id_encode_uri = 130,
  id_encode_uri_component = 131,
  id_escape = 132,
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives 0 to 35 for digits and letters of either case. The 99 for anything else is above the
// highest radix, 36, so a plain "less than radix" test rejects it.
int32_t digit_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

bool is_hex(char16_t c) { return digit_value(c) < 16; }

const char16_t kHex[] = u"0123456789ABCDEF";

// Leading white space off, a sign taken off and remembered, white space
// after it off again.
std::u16string prepared(QelDescStr text, bool& negative) {
  text.trim_spaces(true, false);
  std::u16string units = qel_units(text);
  negative = false;
  // Just one sign is taken: "- 12" becomes "12" and negative, while "--5" leaves "-5", which
  // parse_int turns into NaN because '-' is no digit.
  if (!units.empty() && (units[0] == u'-' || units[0] == u'+')) {
    negative = units[0] == u'-';
    QelDescStr rest = qel_text(units.substr(1));
    rest.trim_spaces(true, false);
    units = qel_units(rest);
  }
  return units;
}

// Radix 0 means detect it: "0x1F" is read as hexadecimal, 31, and "017" as octal, 15. With an
// explicit radix 10, "017" is 17. An explicit 16 still allows the 0x prefix.
double parse_int(const std::u16string& text, int32_t radix) {
  size_t start = 0;
  if (radix == 0) {
    radix = 10;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
      radix = 16;
      start = 2;
    } else if (!text.empty() && text[0] == u'0') {
      radix = 8;
    }
  } else if (radix == 16 && text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    start = 2;
  }
  // Reading stops at the first unit that is no digit of the radix, so "12px" gives 12 and "08"
  // with a detected radix gives 0.
  size_t end = start;
  while (end < text.size() && digit_value(text[end]) < radix) ++end;
  // No digits at all is NaN; this includes "0x" with nothing after it.
  if (end == start) return kNaN;
  // Decimal digits go to the number parser first. The loop below can round at each step once the
  // value passes 2^53, and serves other radixes or a parser that declines.
  if (radix == 10) {
    double value = 0;
    if (parse_decimal_number(qel_text(text.substr(start, end - start)), false, value)) return value;
  }
  double value = 0;
  for (size_t i = start; i < end; ++i) value = value * radix + digit_value(text[i]);
  return value;
}

// Appends to out without clearing it, which decode_uri relies on to mix literal text with escaped
// bytes. Returns false for a surrogate without its partner.
bool encode_utf8(const std::u16string& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Joins a pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    platform::utf8_append(out, cp);
  }
  return true;
}

// Strict decoding: the lead byte sets how many bytes follow and the smallest code point that
// length may carry. On failure out can hold a decoded beginning, so the caller must not use it.
bool decode_utf8(const std::string& bytes, std::u16string& out) {
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    uint32_t cp = 0, more = 0, minimum = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, more = 1, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, more = 2, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, more = 3, minimum = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused before its bytes are read: E2 82 needs index 2, but
    // the size is 2.
    if (more && i + more >= bytes.size()) return false;
    for (uint32_t k = 1; k <= more; ++k) {
      const uint8_t c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, such as C0 80, which gives 0 where the minimum is 0x80, as well as
    // surrogates and values past the Unicode range.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += more + 1;
  }
  return true;
}

bool uri_unreserved(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"-_.!~*'()").find(c) != std::u16string_view::npos;
}

bool uri_reserved(char16_t c) { return std::u16string_view(u";/?:&=+$,@#").find(c) != std::u16string_view::npos; }

// Escapes byte by byte after the UTF-8 step, so U+00E9 becomes "%C3%A9". '/' stays as it is unless
// component is set, when it becomes "%2F". '%' is in neither set and becomes "%25", so encoding
// twice changes the text again.
bool encode_uri(const std::u16string& text, bool component, std::u16string& out) {
  std::string bytes;
  if (!encode_utf8(text, bytes)) return false;
  for (char byte : bytes) {
    const auto b = static_cast<uint8_t>(byte);
    if (b < 0x80 && (uri_unreserved(b) || (!component && uri_reserved(b)))) {
      out.push_back(b);
    } else {
      out.push_back(u'%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return true;
}

bool decode_uri(const std::u16string& text, std::u16string& out) {
  // Text without escapes is copied unit for unit and skips the UTF-8 checks, so a lone surrogate
  // passes here but fails once the text has a '%'.
  if (text.find(u'%') == std::u16string::npos) {
    out = text;
    return true;
  }
  std::string bytes;
  // Literal units are gathered before encoding, because a surrogate pair handed over one unit at a
  // time would be refused.
  std::u16string run;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      run.push_back(text[i]);
      continue;
    }
    // The pending literal text must enter bytes before the escaped byte does, to keep the order.
    if (!run.empty()) {
      if (!encode_utf8(run, bytes)) return false;
      run.clear();
    }
    // An escape needs two hex digits after the '%'; "%4" at the end of the text fails the whole
    // call.
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
    bytes.push_back(static_cast<char>(digit_value(text[i + 1]) * 16 + digit_value(text[i + 2])));
    i += 2;
  }
  if (!run.empty() && !encode_utf8(run, bytes)) return false;
  // Decoding waits until the end because one character can span several escapes: "%C3%A9" is a
  // single U+00E9.
  return decode_utf8(bytes, out);
}

// Works on UTF-16 units, not UTF-8: U+00E9 becomes "%E9" and U+20AC becomes "%u20AC".
std::u16string escape(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        std::u16string_view(u"*+-./_@").find(c) != std::u16string_view::npos) {
      out.push_back(c);
    } else if (c < 256) {
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // Code points above U+FFFF are their two surrogates already.
      out += u"%u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    }
  }
  return out;
}

// Never fails: a '%' that starts no complete escape is copied as it stands, and the units after it
// are read normally.
std::u16string unescape(const std::u16string& text) {
  if (text.find(u'%') == std::u16string::npos) return text;
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'%') {
      // The six-unit form "%u20AC" is tried first. 'u' is no hex digit, so the two forms can't be
      // confused.
      if (i + 5 < text.size() + 0 && text[i + 1] == u'u' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
          is_hex(text[i + 4]) && is_hex(text[i + 5])) {
        out.push_back(static_cast<char16_t>((digit_value(text[i + 2]) << 12) | (digit_value(text[i + 3]) << 8) |
                                            (digit_value(text[i + 4]) << 4) | digit_value(text[i + 5])));
        i += 5;
        continue;
      }
      if (i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
        out.push_back(static_cast<char16_t>(digit_value(text[i + 1]) * 16 + digit_value(text[i + 2])));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

int32_t global_function(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                        int32_t id, bool) {
  code = 0;
  // These two need a number, so they are handled before the string conversion that the other
  // functions share.
  if (id == id_is_nan || id == id_is_finite) {
    double value = 0;
    qel_argument_number(code, stack, 0, n, value);
    if (code) return code;
    return result.boolean_result(id == id_is_nan ? std::isnan(value) : std::isfinite(value));
  }
  QelDescStr text;
  qel_argument_string(code, stack, 0, n, text);
  if (code) return code;
  switch (id) {
    case id_parse_int: {
      int32_t radix = 0;
      if (qel_argument_given(stack, 1, n)) {
        qel_argument_int32(code, stack, 1, n, radix);
        if (code) return code;
        // 0 asks for detection and is let through; 1 or 37, for example, gives NaN without reading
        // the text.
        if (radix != 0 && (radix < 2 || radix > 36)) return result.number_result(kNaN);
      }
      bool negative = false;
      // The sign is set while the argument is being prepared, so it has to be applied in a later
      // statement. Negating also turns "-0" into negative zero.
      const double value = parse_int(prepared(text, negative), radix);
      return result.number_result(negative ? -value : value);
    }
    case id_parse_float: {
      bool negative = false;
      const std::u16string units = prepared(text, negative);
      double value = 0;
      // The sign is taken already: a second one is no number.
      if (units.empty() || units[0] == u'+' || units[0] == u'-' ||
          !parse_decimal_number(qel_text(units), true, value))
        return result.number_result(kNaN);
      return result.number_result(negative ? -value : value);
    }
    case id_escape: return result.string_result(qel_text(escape(qel_units(text))));
    case id_unescape: return result.string_result(qel_text(unescape(qel_units(text))));
    case id_encode_uri:
    case id_encode_uri_component:
    case id_decode_uri:
    case id_decode_uri_component: {
      std::u16string out;
      const bool ok = id == id_decode_uri || id == id_decode_uri_component
                          ? decode_uri(qel_units(text), out)
                          : encode_uri(qel_units(text), id == id_encode_uri_component, out);
      // Encoding fails on a lone surrogate, decoding on a broken escape or invalid UTF-8; both end
      // in the same script error.
      if (!ok) {
        stack.raise_error(code, QEL_SCRIPT_URI_ERROR, QelDescStr());
        return code;
      }
      return result.string_result(qel_text(out));
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

// Rows made here share global_function and differ by id; eval is written out because it has
// another routine.
#define QEL_GLOBAL_ROW(name, id, length) {QEL_STR(name), id, 0, &global_function, nullptr, length}
const SQelScriptMemberEntry kGlobals[] = {
    QEL_GLOBAL_ROW(u"parseInt", id_parse_int, 2),
    QEL_GLOBAL_ROW(u"parseFloat", id_parse_float, 1),
    QEL_GLOBAL_ROW(u"isNaN", id_is_nan, 1),
    QEL_GLOBAL_ROW(u"isFinite", id_is_finite, 1),
    QEL_GLOBAL_ROW(u"decodeURI", id_decode_uri, 1),
    QEL_GLOBAL_ROW(u"decodeURIComponent", id_decode_uri_component, 1),
    QEL_GLOBAL_ROW(u"unescape", id_unescape, 1),
    QEL_GLOBAL_ROW(u"encodeURI", id_encode_uri, 1),
    QEL_GLOBAL_ROW(u"encodeURIComponent", id_encode_uri_component, 1),
    QEL_GLOBAL_ROW(u"escape", id_escape, 1),
    {QEL_STR(u"eval"), id_eval, 0, &qel_script_eval_routine, nullptr, 1},
};
#undef QEL_GLOBAL_ROW

}  // namespace

// The table has static storage, so it outlives this call. Its count comes from the array, so a new
// row needs no change here.
void qel_install_global_functions(QelBuiltinTables& tables) {
  tables.globals = kGlobals;
  tables.global_count = std::size(kGlobals);
}
