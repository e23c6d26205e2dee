// Cell widths and the text of one cell.
#include "diff/hexedit/vq_cell_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

namespace VqBinary {

namespace {

// A base outside 2-36 (a settings file can hold one) is taken as 16, so that
// no width divides by a zero logarithm and no digit loop runs forever.
int32_t usable_base(int32_t base) { return base >= 2 && base <= 36 ? base : 16; }

// Turns a reckoned width into a count from 0 to kMaxCellWidth. The comparison is written negated
// so that infinity and NaN, which a huge unit can produce, also end at the maximum instead of
// reaching the cast, where they would be undefined behaviour.
int32_t capped(double characters) {
  if (!(characters < kMaxCellWidth)) return kMaxCellWidth;
  return characters < 0 ? 0 : static_cast<int32_t>(characters);
}

[[noreturn]] void no_memory() { throw QelError(QEL_ERR_NO_MEMORY); }

void must(bool appended) {
  if (!appended) no_memory();
}

// Line ends, C0 and C1 controls, DEL, the line and paragraph separators and
// the invisible format characters: shown as ".".
bool is_hidden(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x200C && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF;
}

// Whether the cell is a unit that continues a character.
bool is_continuation(uint32_t encoding, const uint8_t* cell) {
  // The two UTF-16 cases read cell[1] without checking a length, so format_cell calls this only
  // after it has matched the cell's size with the decoder's unit size. In native order the bytes
  // 00 DC give 0xDC00, a low surrogate, which continues the character before it.
  switch (encoding) {
    case QelEncoding::utf8:
      return (cell[0] & 0xC0) == 0x80;
    case QelEncoding::utf16: {
      const uint32_t unit = cell[0] | (uint32_t(cell[1]) << 8);
      return unit >= 0xDC00 && unit <= 0xDFFF;
    }
    case QelEncoding::utf16_swapped: {
      const uint32_t unit = (uint32_t(cell[0]) << 8) | cell[1];
      return unit >= 0xDC00 && unit <= 0xDFFF;
    }
    default:
      return false;
  }
}

// Appends ASCII text to the scratch text in the output's encoding.
// Native UTF-16 and UTF-32 (the clipboard's text) are widened here: a
// conversion context per cell would cost more than the whole cell.
template <class Unit>
bool put_widened(QelDescStr& scratch, const char* text, size_t length, uint32_t encoding) {
  Unit wide[256];
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(length - done, std::size(wide));
    // The step through uint8_t keeps a char above 0x7F from being sign-extended into a wrong unit.
    for (size_t k = 0; k < n; ++k) wide[k] = Unit(uint8_t(text[done + k]));
    if (!scratch.append_raw(wide, int64_t(n * sizeof(Unit)), encoding)) return false;
    done += n;
  }
  return true;
}

// Picks the cheapest of three routes: the bytes unchanged where the output shares ASCII's bytes,
// widening for native UTF-16 and UTF-32, and a real conversion for the rest. A failed append on
// any route throws the out-of-memory error.
void put_ascii(QelDescStr& scratch, const char* text, size_t length, uint32_t encoding, bool as_is) {
  if (length == 0) return;
  if (!as_is && encoding == QelEncoding::utf16) return must(put_widened<char16_t>(scratch, text, length, encoding));
  if (!as_is && encoding == QelEncoding::utf32) return must(put_widened<char32_t>(scratch, text, length, encoding));
  must(as_is ? scratch.append_raw(text, int64_t(length), encoding)
             : scratch.append_converted(text, int64_t(length), QelEncoding::us_ascii));
}

}  // namespace

int32_t SColumnPresentation::cell_width() const {
  const int32_t blank = separator ? 1 : 0;
  // An explicit width already includes the separator's blank: 8 characters with a separator leave
  // 7 for the text. The cap matters beyond memory use, because format_cell pads from an array of
  // kMaxCellWidth characters.
  if (characters > 0) return std::min(characters, kMaxCellWidth);
  if (text_encoding != kNumbers) return 1 + blank;
  const int32_t sign = with_sign ? 1 : 0;
  if (floating) {
    int32_t digits = 3;
    switch (unit) {
      case 2: digits = 9; break;
      case 4: digits = 11; break;
      case 8: digits = 21; break;
      case 10: digits = 28; break;
      case 16: digits = 42; break;
      default: break;
    }
    return sign + digits + blank;
  }
  // The digits of the largest magnitude, reckoned in doubles as the stored
  // widths always were (unit 4 base 2 signed counts 32 digits).
  const double magnitude = std::pow(256.0, double(unit)) / (1.0 + sign);
  // One unsigned byte in base 10 gives log 256 / log 10 = 2.41, so 3 digits; signed, the magnitude
  // is 128, still 3 digits, and the sign makes 4. A quotient that lands a hair above a whole
  // number is rounded up too, so exact integer arithmetic here would change some widths.
  const double digits = std::ceil(std::log(magnitude) / std::log(double(usable_base(base))));
  return capped(double(sign) + capped(digits) + blank);
}

// Builds the cell in the context's scratch text and appends it to out in one step at the end, so
// an exception while formatting leaves no half cell behind. The context carries over what does not
// change from cell to cell.
void SColumnPresentation::format_cell(std::span<const uint8_t> cell, QelDescStr& out,
                                      CellFormatContext& context) const {
  QelDescStr& scratch = context.scratch;
  // Only the first cell of a run gets here. It fixes the width and the output encoding for all
  // later cells, which don't look at out's encoding again, and prepares the blanks and question
  // marks so that later padding is a plain copy.
  if (context.width < 0) {
    context.width = cell_width();
    context.m_output_encoding = out.get_encoding();
    const uint32_t encoding = context.m_output_encoding;
    context.m_ascii_as_is = QelMbcsTool::share_ascii_bytes(QelEncoding::us_ascii, encoding);
    scratch.clear();
    scratch.set_encoding(encoding);
    must(scratch.reserve(context.width + 1, encoding));
    if (text_encoding != kNumbers) context.multi_unit = QelMbcsTool::is_unicode(text_encoding);
    context.fill.clear();
    context.fill.set_encoding(encoding);
    context.overflow.clear();
    context.overflow.set_encoding(encoding);
    if (context.width > 0) {
      must(context.fill.append_code_point(' ', encoding, context.width));
      must(context.overflow.append_code_point('?', encoding, context.width));
    }
  }
  const uint32_t encoding = context.m_output_encoding;
  const bool as_is = context.m_ascii_as_is;
  const int32_t width = context.width;
  // The places left for the text. This can be 0, when an explicit width of 1 also has to hold the
  // separator; an integer then always overflows.
  const int32_t w = width - (separator ? 1 : 0);
  scratch.clear();
  scratch.set_encoding(encoding);
  int64_t shown_characters = 0;

  if (text_encoding == kNumbers) {
    if (floating) {
      char text[kMaxCellWidth + 64];
      // Floating-point text is right-aligned with blanks, not zeros. The precision is printf's
      // default of six significant digits, and the width is only a minimum, so longer text comes
      // out whole.
      const int n = std::snprintf(text, sizeof text, "%*g", std::max(w, 0), read_float(cell));
      const size_t length = n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof text - 1);
      put_ascii(scratch, text, length, encoding, as_is);
      shown_characters = int64_t(length);
    } else {
      const int64_t value = read_integer(cell);
      const bool negative = with_sign && value < 0;
      // Negating in unsigned arithmetic keeps the smallest 64-bit value valid: its magnitude,
      // 2^63, does not fit in int64_t.
      uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
      const uint32_t b = uint32_t(usable_base(base));
      char digits[72];  // 64 binary digits and a sign at most
      size_t at = sizeof digits;
      // Digits are written from the back of the array, lowest first. The loop runs at least once,
      // so zero yields "0" and not an empty text.
      do {
        const uint32_t d = uint32_t(magnitude % b);
        digits[--at] = char(d < 10 ? '0' + d : 'A' + (d - 10));
        magnitude /= b;
      } while (magnitude);
      if (negative) digits[--at] = '-';
      const size_t length = sizeof digits - at;
      if (int64_t(length) > w) {
        must(scratch.append(context.overflow));
        shown_characters = width;
      } else {
        // Zeros go before everything, the minus sign included.
        const size_t zeros = size_t(w) - length;
        if (zeros) {
          char padding[kMaxCellWidth];
          std::fill_n(padding, zeros, '0');
          put_ascii(scratch, padding, zeros, encoding, as_is);
        }
        put_ascii(scratch, digits + at, length, encoding, as_is);
        shown_characters = w;
      }
    }
  } else {
    if (context.decoder_encoding == QelEncoding::unspecified) {
      context.decoder_encoding = text_encoding;
      QelMbcsTable::resolve(context.decoder, text_encoding);
    }
    const QelMbcsTable* decoder = context.decoder;
    const uint32_t source = context.decoder_encoding;
    int32_t code_point = -1;
    const char* shown = "?";
    // Guards every read of the cell below, including cell[0] as a table index. A column whose unit
    // differs from its encoding's unit shows "?" in each cell.
    if (decoder->unit_size == unit && cell.size() >= unit && unit > 0) {
      if (context.multi_unit && is_continuation(source, cell.data())) {
        shown = ".";
      } else {
        if (source == QelEncoding::utf8 || (source >= QelEncoding::utf16 && source <= QelEncoding::utf32_swapped)) {
          uint32_t length = 0;
          const int32_t cp = decoder->iterator->read_checked(cell.data(), unit, length);
          if (cp >= 0 && length == unit) code_point = cp;
        } else {
          // One-byte cells remember their answer per byte, so each byte value is converted at most
          // once in a run. The table starts zeroed, which would read as U+0000 for every byte,
          // hence the fill with kUnknown before first use.
          int32_t* remembered = unit == 1 ? &context.m_byte_code_points[cell[0]] : nullptr;
          if (remembered && !context.m_byte_table_ready) {
            std::fill_n(context.m_byte_code_points, 256, CellFormatContext::kUnknown);
            context.m_byte_table_ready = true;
          }
          if (remembered && *remembered != CellFormatContext::kUnknown) {
            code_point = *remembered;
          } else {
            // The flag, not the holder, records the lookup, so that an encoding without a
            // conversion is not looked up again for each cell.
            if (!context.m_conversion_looked_up) {
              QelMbcsTool::get_conversion(context.m_to_utf32, source, QelEncoding::utf32, true, 2);
              context.m_conversion_looked_up = true;
            }
            if (context.m_to_utf32) {
              // The cell's own bytes only: a character that needs more does
              // not decode.
              uint8_t decoded[64];
              size_t produced = sizeof decoded, lost = 0;
              context.m_to_utf32->reset();
              const uint32_t status = context.m_to_utf32->convert(cell.data(), unit, decoded, produced, lost);
              // Exactly four bytes means exactly one UTF-32 code point. A cell that yields none,
              // several or a lossy result keeps -1 and shows as "?".
              if (status == QelConversionStatus::done && lost == 0 && produced == 4) {
                uint32_t cp = 0;
                std::memcpy(&cp, decoded, 4);
                if (cp <= 0x10FFFF) code_point = int32_t(cp);
              }
            }
            if (remembered) *remembered = code_point;
          }
        }
        if (code_point >= 0 && (context.multi_unit || !QelMbcsTool::is_ebcdic(source)) &&
            is_hidden(uint32_t(code_point)))
          shown = ".";
      }
    }
    if (code_point >= 0 && shown[0] != '.') {
      // A character the output cannot hold shows as "?".
      if (!scratch.append_code_point(uint32_t(code_point), encoding)) {
        scratch.clear();
        put_ascii(scratch, "?", 1, encoding, as_is);
      }
    } else {
      put_ascii(scratch, shown, 1, encoding, as_is);
    }
    shown_characters = 1;
  }

  // Fills the separator and any unused places: a character cell of width 3 gets two blanks.
  // Floating-point text that already exceeds the width skips this.
  if (shown_characters < width) must(scratch.append_units(context.fill, 0, width - shown_characters));
  must(out.append(scratch));
}

}  // namespace VqBinary
