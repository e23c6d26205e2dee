/*
 * Converts text between character encodings, choosing for each source and target a built-in loop,
 * iconv, the platform's code-page calls, or two conversions joined through 65563. get_conversion
 * makes the choice and leaves a context in the holder. The contexts share one protocol: convert
 * fills the destination and, when that is too small, still works out the size needed and returns
 * it in destination_length. The built-in loops combine a decoder type with an encoder type through
 * templates; single-byte sources going to a Unicode target use a shared table with one entry per
 * byte instead. UTF-16 normalisation stands apart from all this.
 */
#include "foundation/text/qel_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_code_pair.h"
#include "foundation/text/qel_codepage_tables.h"
#include "foundation/core/qel_encoding_builtins.h"
#include "foundation/text/qel_unicode.h"
#include "platform/code_page.h"
#include "platform/normalize.h"

using namespace QelConversionStatus;

// load16, store16 and store32 copy units in machine order and swap only for 65564 and 65566, and
// the masks in pass_ascii_units16 assume the same layout. On a big-endian machine each of these
// would read or write the wrong order.
static_assert(std::endian::native == std::endian::little, "65563 and 65565 are the machine's own order");

// The status failed has no case of its own: it shares QEL_ERR_FAILED with values the switch does
// not know.
int32_t qel_conversion_status_to_error(uint32_t status) {
  switch (status) {
    case done: return 0;
    case invalid: return QEL_ERR_INVALID_CHAR;
    case output_full: return QEL_ERR_BUFFER_TOO_SMALL;
    case truncated: return QEL_ERR_TRUNCATED_CHAR;
    case not_implemented: return QEL_ERR_NOT_IMPLEMENTED;
    case no_memory: return QEL_ERR_NO_MEMORY;
    case lost: return QEL_ERR_CHAR_LOST;
    default: return QEL_ERR_FAILED;
  }
}

bool qel_code_page_takes_no_flags(uint32_t cp) { return platform::code_page_rejects_flags(cp); }

// ---------------------------------------------------------------------------
// Base

uint32_t QelMbcsConversionCtxt::measure(const uint8_t* source, size_t source_length, size_t& out_length) {
  size_t length = 0;
  size_t lost_count = 0;
  uint32_t status = convert(source, source_length, nullptr, length, lost_count);
  // A counting convert has no room, so output_full is its normal answer and means success here.
  // Any other failure gives length 0, and the lost count is dropped.
  if (status == output_full) status = done;
  out_length = status == done ? length : 0;
  return status;
}

// Suits a subclass that overrides convert_step. One that overrides neither method answers
// not_implemented through the default step below.
uint32_t QelMbcsConversionCtxt::convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                                        size_t& destination_length, size_t& lost_count) {
  return convert_by_steps(source, source_length, destination, destination_length, lost_count);
}

uint32_t QelMbcsConversionCtxt::convert_step(const uint8_t*&, size_t&, uint8_t*&, size_t&, size_t& lost_count) {
  lost_count = 0;
  return not_implemented;
}

// Runs convert_step until the source is used up, then once more with nothing left so that a
// stateful encoding can write its closing bytes. When the destination fills, the rest goes to a
// scratch buffer and is only counted. For example, 3 bytes written before the room ran out and 5
// more counted give destination_length 8 and output_full.
uint32_t QelMbcsConversionCtxt::convert_by_steps(const uint8_t* source, size_t source_length, uint8_t* destination,
                                                 size_t& destination_length, size_t& lost_count) {
  // Shift state left by an earlier conversion, perhaps one that failed midway, must not leak into
  // this one.
  reset();
  lost_count = 0;
  // A null destination or a length of 0 both ask for counting only. The answer is then output_full
  // even when everything could be converted, and measure turns that into done.
  bool measuring = destination_length == 0 || destination == nullptr;
  uint8_t scratch[1024];
  uint8_t* out = destination;
  size_t room = destination_length;
  const uint8_t* in = source;
  size_t left = source_length;
  size_t total = 0;
  uint32_t status = done;
  while (true) {
    // Taken before the step, because the step changes left. The step that uses up the source is
    // therefore not the final one, and the closing call still follows it.
    const bool final_call = left == 0;
    const size_t left_before = left;
    // While measuring, each step starts again at the beginning of the scratch buffer, so a text of
    // any length can be counted in 1024 bytes.
    uint8_t* p = measuring ? scratch : out;
    size_t r = measuring ? sizeof scratch : room;
    uint8_t* start = p;
    size_t step_lost = 0;
    status = convert_step(in, left, p, r, step_lost);
    lost_count += step_lost;
    total += static_cast<size_t>(p - start);
    if (!measuring) {
      out = p;
      room = r;
    }
    // Malformed or cut-off input ends the conversion at once. Whatever was produced before it
    // stays counted in total.
    if (status != done && status != output_full) break;
    if (status == output_full) {
      // From here on only count what is still needed.
      if (measuring && p == start && left == left_before) {
        // Not even the scratch buffer takes the next character.
        status = failed;
        break;
      }
      // The call is repeated in measuring mode, the closing one included,
      // so that the bytes that close a shift state are counted too.
      measuring = true;
      // Skips the final_call test below: a closing call that ran out of room has to be made again,
      // this time into the scratch buffer.
      continue;
    }
    if (final_call) break;
  }
  // Set on failure too, where it tells how many bytes came before the failing character.
  destination_length = total;
  if (status != done && status != output_full) return status;
  // measuring may have been switched on halfway, so output_full covers both a destination that was
  // too small and a request that only counted.
  return measuring ? output_full : status;
}

// ---------------------------------------------------------------------------
// Internal kind

namespace {

using QelCodePageTables::CodePair;

// An invalid sequence is replaced unless the conversion is strict, whereas refused fails in both
// modes. An incomplete one stops the loop as truncated, strict or not.
enum class Read { ok, invalid, incomplete, refused };

// cp counts only when result is ok. length is the number of source bytes to step over, and for an
// invalid sequence it decides where reading resumes.
struct Decoded {
  uint32_t cp;
  uint32_t length;
  Read result;
};

// Keeps the low 16 bits only, so callers pass code points below 0x10000. The copy through memcpy
// allows a destination at an odd address.
inline void store16(uint8_t* p, uint32_t u, bool swap) {
  uint16_t v = static_cast<uint16_t>(u);
  if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  std::memcpy(p, &v, 2);
}
inline void store32(uint8_t* p, uint32_t u, bool swap) {
  if (swap) u = __builtin_bswap32(u);
  std::memcpy(p, &u, 4);
}

// --- decoders ---------------------------------------------------------------

// The Unicode decoders read through the checked read of the shared
// iterators, so that an ill-formed sequence is never decoded: a bad unit is
// skipped alone and the bytes after it are read on their own.
template <class Iterator>
inline Decoded read_through(const IQelCPIteratorBase* iterator, const uint8_t* p, size_t left) {
  uint32_t length = 0;
  // Naming the class in the call binds it directly instead of through the virtual table, which
  // matters as this runs once per character.
  const int32_t v = static_cast<const Iterator*>(iterator)->Iterator::read_checked(p, left, length);
  if (v >= 0) return {static_cast<uint32_t>(v), length, Read::ok};
  if (v == QEL_CP_TRUNCATED) return {0, length, Read::incomplete};
  // A length of 0 is raised to 1 because run_loop advances by this value and would otherwise stay
  // on the same byte for ever.
  return {0, length ? length : 1, Read::invalid};
}

struct DecUtf8 {
  static constexpr bool ascii_bytes = true;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t left) {
    const uint32_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, Read::ok};
    // The well-formed two- and three-byte forms inline; all else, and every
    // doubt, through the checked read.
    if (b0 >= 0xC2 && b0 < 0xE0 && left >= 2 && (p[1] & 0xC0) == 0x80)
      return {((b0 & 0x1F) << 6) | (p[1] & 0x3Fu), 2, Read::ok};
    if (b0 >= 0xE0 && b0 < 0xF0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      // For E2 82 AC this gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      const uint32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      // Three-byte forms of values below 0x800 are overlong, and D800 to DFFF are surrogates;
      // neither is legal UTF-8. They fall through to the checked read, which decides how they are
      // reported.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, Read::ok};
    }
    return read_through<UTF8IteratorBase>(QelMbcsBuiltins::utf8_iterator(), p, left);
  }
};

inline uint32_t load16(const uint8_t* p, bool swap) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  return v;
}

// Swap false reads 65563 and true reads 65564, the opposite byte order. ascii_units16 turns on the
// four-unit shortcut in run_loop, and swapped tells that shortcut where the low byte of a unit
// lies.
template <bool Swap>
struct DecUtf16 {
  static constexpr bool ascii_bytes = false;
  static constexpr bool ascii_units16 = true;
  static constexpr bool swapped = Swap;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t left) {
    // A unit that is no surrogate is its character; pairs and every doubt
    // through the checked read.
    if (left >= 2) {
      const uint32_t u = load16(p, Swap);
      if (u < 0xD800 || u > 0xDFFF) return {u, 2, Read::ok};
    }
    return read_through<UTF16IteratorBase>(QelMbcsBuiltins::utf16_iterator(Swap), p, left);
  }
};

// Has no shortcut of its own: every unit goes through the checked read.
template <bool Swap>
struct DecUtf32 {
  static constexpr bool ascii_bytes = false;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t left) {
    return read_through<UTF32IteratorBase>(QelMbcsBuiltins::utf32_iterator(Swap), p, left);
  }
};

// No byte fails here. Only 0x80 to 0x9F differ from their own code points, and these 32 values
// index kCp1252High from 0 to 31.
struct DecCp1252 {
  static constexpr bool ascii_bytes = true;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t) {
    const uint32_t b = p[0];
    if (b >= 0x80 && b < 0xA0) return {QelCodePageTables::kCp1252High[b - 0x80], 1, Read::ok};
    return {b, 1, Read::ok};
  }
};

struct DecAscii {
  static constexpr bool ascii_bytes = true;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t) {
    // A byte above 0x7F is never US-ASCII, strict or not.
    if (p[0] >= 0x80) return {0, 1, Read::refused};
    return {p[0], 1, Read::ok};
  }
};

// Bytes from 0x20 (Wingdings) or 0x22 (Symbol) upward are looked up, so letters do not stand for
// themselves and ascii_bytes must stay false. With it true, run_loop would pass those bytes on
// unmapped.
template <bool Wingdings>
struct DecSymbolSet {
  static constexpr bool ascii_bytes = false;
  static Decoded read(const QelMbcsInternalConversionCtxt&, const uint8_t* p, size_t) {
    const uint32_t b = p[0];
    const uint32_t low = Wingdings ? 0x20 : 0x22;
    if (b < low) return {b, 1, Read::ok};
    const uint32_t cp = (Wingdings ? QelCodePageTables::kWingdingsToUnicode : QelCodePageTables::kSymbolToUnicode)[b];
    // An unassigned byte has no character: it is not read as U+0000.
    if (cp == 0) return {0, 1, Read::invalid};
    return {cp, 1, Read::ok};
  }
};

// --- encoders ---------------------------------------------------------------

int find_pair(const CodePair* pairs, uint32_t count, uint32_t cp) { return qel_lookup_code_pair(cp, pairs, count, -1); }

// The Unicode encoders write through the shared iterators.
struct EncUtf8 {
  // The number of bytes one ASCII character takes in this target. The shortcuts multiply by it to
  // check room and count output, and 0 switches them off.
  static constexpr uint32_t ascii_unit = 1;
  static constexpr bool unicode = true;
  // The caller hands the result to write as n, and also uses it to check the room first, since
  // write has no check of its own.
  static int size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
  static void write(uint8_t* d, uint32_t cp, int n) {
    if (n == 1) {
      d[0] = static_cast<uint8_t>(cp);
      return;
    }
    // Only forms of two to four bytes get here, and the call is bound directly as in read_through.
    static_cast<const UTF8IteratorBase*>(QelMbcsBuiltins::utf8_iterator())->UTF8IteratorBase::write_at(d, 0, cp);
  }
  static void write_ascii8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
};

template <bool Swap>
struct EncUtf16 {
  static constexpr uint32_t ascii_unit = 2;
  static constexpr bool unicode = true;
  // Characters from 0x10000 upward need a surrogate pair, which write leaves to the iterator;
  // below that a single unit is stored.
  static int size(uint32_t cp) { return cp < 0x10000 ? 2 : 4; }
  static void write(uint8_t* d, uint32_t cp, int n) {
    if (n == 2) {
      store16(d, cp, Swap);
      return;
    }
    static_cast<const UTF16IteratorBase*>(QelMbcsBuiltins::utf16_iterator(Swap))->UTF16IteratorBase::write_at(d, 0, cp);
  }
  static void write_ascii8(uint8_t* d, const uint8_t* s) {
    for (int i = 0; i < 8; ++i) store16(d + 2 * i, s[i], Swap);
  }
};

template <bool Swap>
struct EncUtf32 {
  static constexpr uint32_t ascii_unit = 4;
  static constexpr bool unicode = true;
  static int size(uint32_t) { return 4; }
  static void write(uint8_t* d, uint32_t cp, int) { store32(d, cp, Swap); }
  static void write_ascii8(uint8_t* d, const uint8_t* s) {
    for (int i = 0; i < 8; ++i) store32(d + 4 * i, s[i], Swap);
  }
};

// Single-byte targets: map() gives the byte or -1.
struct EncCp1252 {
  // ASCII keeps its byte values in this set, so blocks of it can be copied unchanged.
  static constexpr uint32_t ascii_unit = 1;
  static constexpr bool unicode = false;
  static int map(uint32_t cp) {
    // 0x80 to 0x9F are left out because those bytes stand for other characters in this set. Such a
    // code point must be found in the table like any other, or map gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    return find_pair(QelCodePageTables::kUnicodeToCp1252, QelCodePageTables::kUnicodeToCp1252Count, cp);
  }
  static void write_ascii8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
};

struct EncAscii {
  static constexpr uint32_t ascii_unit = 1;
  static constexpr bool unicode = false;
  static int map(uint32_t cp) { return cp < 0x80 ? static_cast<int>(cp) : -1; }
  static void write_ascii8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
};

template <bool Wingdings>
struct EncSymbolSet {
  static constexpr uint32_t ascii_unit = 0;  // ASCII letters are not themselves here
  static constexpr bool unicode = false;
  static int map(uint32_t cp) {
    // The same limits as in DecSymbolSet, so the low bytes survive a round trip.
    if (cp < (Wingdings ? 0x20u : 0x22u)) return static_cast<int>(cp);
    return Wingdings ? find_pair(QelCodePageTables::kUnicodeToWingdings, QelCodePageTables::kUnicodeToWingdingsCount, cp)
                     : find_pair(QelCodePageTables::kUnicodeToSymbol, QelCodePageTables::kUnicodeToSymbolCount, cp);
  }
  // Not reached: with ascii_unit 0, run_loop leaves out the block paths that would call it.
  static void write_ascii8(uint8_t*, const uint8_t*) {}
};

// The letter without its diacritic.
uint32_t base_letter(uint32_t cp) { return QelUnicode::to_base(cp); }

// Moves the caller's pointers past what a loop read and wrote (counting
// loops add to room instead).
template <bool Write>
inline uint32_t finish_loop(const uint8_t*& source, size_t& source_left, const uint8_t* s, uint8_t*& destination,
                            uint8_t* d, size_t& room, size_t produced, size_t& lost_count, size_t lost,
                            uint32_t status) {
  // Must come before source is moved, as the difference is taken from its old value. After a
  // failure s still points at the character that stopped the loop, so the caller can tell where
  // that was or carry on from there.
  source_left -= static_cast<size_t>(s - source);
  source = s;
  if constexpr (Write) {
    destination = d + produced;
    room -= produced;
  } else {
    // In counting loops room is a running total, not a limit, which is why none of them compare
    // against it.
    room += produced;
  }
  lost_count = lost;
  return status;
}

// Runs of ASCII pass eight bytes at a time.
template <class Enc, bool Write>
inline void pass_ascii_blocks(const uint8_t*& s, const uint8_t* end, uint8_t* d, size_t room, size_t& produced) {
  // A block is taken only when all 8 characters fit: 16 free bytes for UTF-16, 32 for UTF-32.
  // Shorter ends are left to the caller's loop for single characters.
  while (end - s >= 8 && (!Write || room - produced >= 8 * Enc::ascii_unit)) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    // One set high bit means that at least one of the 8 bytes is not ASCII. The whole block is
    // then left untouched, and the caller handles it byte by byte.
    if (w & 0x8080808080808080ull) break;
    if constexpr (Write) Enc::write_ascii8(d + produced, s);
    produced += 8 * Enc::ascii_unit;
    s += 8;
  }
}

// Runs of ASCII in UTF-16 pass four units at a time into a target whose
// ASCII characters are single bytes.
template <bool Swap, bool Write>
inline void pass_ascii_units16(const uint8_t*& s, const uint8_t* end, uint8_t* d, size_t room, size_t& produced) {
  // The bits that must be clear in four units of ASCII, in memory order.
  const uint64_t high = Swap ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
  while (end - s >= 8 && (!Write || room - produced >= 4)) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if (w & high) break;
    if constexpr (Write) {
      // The low byte of a unit comes first in machine order and second in swapped order.
      for (int i = 0; i < 4; ++i) d[produced + i] = s[2 * i + (Swap ? 1 : 0)];
    }
    produced += 4;
    s += 8;
  }
}

// Tells whether a decoder declares ascii_units16 at all; the value of the member is not looked at.
// Decoders without it can then be used in run_loop without having to declare it.
template <class Dec, class = void>
struct HasAsciiUnits16 : std::false_type {};
template <class Dec>
struct HasAsciiUnits16<Dec, std::void_t<decltype(Dec::ascii_units16)>> : std::true_type {};

// The decode-encode loop. Write false: only count the output bytes into
// `room` (which then grows). Stops with 0 when the source is used up, 2 when
// the room is too small for the next character, 3 when the source ends
// inside a character, 1 for a character that may not pass.
template <class Dec, class Enc, bool Write>
uint32_t run_loop(const QelMbcsInternalConversionCtxt& c, const uint8_t*& source, size_t& source_left,
                  uint8_t*& destination, size_t& room, size_t& lost_count) {
  const uint8_t* s = source;
  const uint8_t* const end = source + source_left;
  uint8_t* d = destination;
  size_t produced = 0;
  size_t lost = 0;
  uint32_t status = done;
  const bool strict = c.m_strict;
  while (s < end) {
    // Only for targets where an ASCII character is a single byte. Up to three remaining units, or
    // a group with another character in it, go through the ordinary decoding below, one character
    // per round.
    if constexpr (HasAsciiUnits16<Dec>::value && Enc::ascii_unit == 1) {
      pass_ascii_units16<Dec::swapped, Write>(s, end, d, room, produced);
      if (s >= end) break;
    }
    if constexpr (Dec::ascii_bytes && Enc::ascii_unit != 0) {
      pass_ascii_blocks<Enc, Write>(s, end, d, room, produced);
      if (s >= end) break;
      // Single ASCII bytes up to the next other character.
      bool full = false;
      // Finishes what the blocks left: fewer than 8 bytes, or the ASCII in front of another
      // character. Counting skips the room test.
      while (s < end && *s < 0x80) {
        if constexpr (Write) {
          if (room - produced < Enc::ascii_unit) {
            full = true;
            break;
          }
          if constexpr (Enc::unicode) {
            Enc::write(d + produced, *s, static_cast<int>(Enc::ascii_unit));
          } else {
            d[produced] = *s;
          }
        }
        produced += Enc::ascii_unit;
        ++s;
      }
      if (full) {
        status = output_full;
        break;
      }
      if (s >= end) break;
    }
    // At least one byte is left here, which the decoders rely on when they read p[0] without
    // looking at left.
    Decoded r = Dec::read(c, s, static_cast<size_t>(end - s));
    if (r.result == Read::incomplete) {
      status = truncated;
      break;
    }
    // s has not moved, so the offending character and all after it are still unread when the loop
    // ends.
    if (r.result == Read::refused || (r.result == Read::invalid && strict)) {
      status = invalid;
      break;
    }
    uint32_t cp = r.cp;
    bool replaced = false;
    if (r.result == Read::invalid) {
      // An invalid sequence is replaced and counted as lost.
      cp = Enc::unicode ? 0xFFFD : '?';
      replaced = true;
      ++lost;
    }
    if constexpr (Enc::unicode) {
      const int n = Enc::size(cp);
      if constexpr (Write) {
        if (room - produced < static_cast<size_t>(n)) {
          // The character has not been written and s stays in front of it. The counting pass that
          // follows in convert reads it again and counts it as lost then, so it must not be
          // counted here too.
          if (replaced) --lost;
          status = output_full;
          break;
        }
        Enc::write(d + produced, cp, n);
      }
      produced += static_cast<size_t>(n);
    } else {
      // A replacement goes out as the byte '?' itself without passing through map, also for the
      // symbol sets.
      int b = replaced ? '?' : Enc::map(cp);
      if (b < 0) {
        if (strict) {
          status = invalid;
          // Strict mode does not approximate: a character the target lacks gives the same status
          // as malformed input.
          break;
        }
        // Approximated by the base letter, else "?".
        ++lost;
        replaced = true;
        b = Enc::map(base_letter(cp));
        if (b < 0) b = '?';
      }
      if constexpr (Write) {
        if (room == produced) {
          if (replaced) --lost;
          status = output_full;
          break;
        }
        d[produced] = static_cast<uint8_t>(b);
      }
      ++produced;
    }
    // Reached only once the character has been written or counted, so source and output stay in
    // step.
    s += r.length;
  }
  return finish_loop<Write>(source, source_left, s, destination, d, room, produced, lost_count, lost, status);
}

template <class Dec>
void pick_encoder(uint32_t target, QelMbcsInternalConversionCtxt::Loop& w, QelMbcsInternalConversionCtxt::Loop& n) {
// Sets the writing and the counting loop together and leaves the function, so each case needs no
// break. Both are set or both are null, which is why the constructor tests only m_write.
#define QEL_PICK(E) \
  w = &run_loop<Dec, E, true>; \
  n = &run_loop<Dec, E, false>; \
  return
  switch (target) {
    case 65001: QEL_PICK(EncUtf8);
    case 65563: QEL_PICK(EncUtf16<false>);
    case 65564: QEL_PICK(EncUtf16<true>);
    case 65565: QEL_PICK(EncUtf32<false>);
    case 65566: QEL_PICK(EncUtf32<true>);
    case 1252: QEL_PICK(EncCp1252);
    case 20127: QEL_PICK(EncAscii);
    case 42: QEL_PICK(EncSymbolSet<false>);
    case 65567: QEL_PICK(EncSymbolSet<true>);
    default: w = n = nullptr; return;
  }
#undef QEL_PICK
}

// Nine sources by nine targets, each with a writing and a counting loop. An encoding missing from
// either switch leaves both pointers null, and the context then answers not_implemented. A new
// encoding has to be added in both places.
void pick_loops(uint32_t source, uint32_t target, QelMbcsInternalConversionCtxt::Loop& w,
                QelMbcsInternalConversionCtxt::Loop& n) {
  switch (source) {
    case 65001: return pick_encoder<DecUtf8>(target, w, n);
    case 65563: return pick_encoder<DecUtf16<false>>(target, w, n);
    case 65564: return pick_encoder<DecUtf16<true>>(target, w, n);
    case 65565: return pick_encoder<DecUtf32<false>>(target, w, n);
    case 65566: return pick_encoder<DecUtf32<true>>(target, w, n);
    case 1252: return pick_encoder<DecCp1252>(target, w, n);
    case 20127: return pick_encoder<DecAscii>(target, w, n);
    case 42: return pick_encoder<DecSymbolSet<false>>(target, w, n);
    case 65567: return pick_encoder<DecSymbolSet<true>>(target, w, n);
    default: w = n = nullptr; return;
  }
}

}  // namespace

// For each source byte, its ready-made output in one Unicode target. It is built once and only
// read afterwards, so contexts can share it.
struct QelMbcsInternalConversionCtxt::ByteTable {
  struct Entry {
    uint8_t length;
    uint8_t kind;  // Read::ok, invalid or refused
    // Always 4 bytes with zeros behind shorter forms, so that run_bytes can copy a fixed size.
    uint8_t bytes[4];
  };
  Entry entries[256];
  Entry replacement;
  bool all_valid;  // no byte needs the replacement or fails
  // The entry lengths again, side by side, for the counting shortcut in run_bytes.
  uint8_t lengths[256];
};

namespace {

using ByteTable = QelMbcsInternalConversionCtxt::ByteTable;

// Sends a byte through the same decoders as run_loop, so both paths agree on what each byte means.
// The default case stands for 65567.
Decoded decode_byte(const QelMbcsInternalConversionCtxt& c, uint8_t b) {
  switch (c.source_encoding()) {
    case 1252: return DecCp1252::read(c, &b, 1);
    case 20127: return DecAscii::read(c, &b, 1);
    case 42: return DecSymbolSet<false>::read(c, &b, 1);
    default: return DecSymbolSet<true>::read(c, &b, 1);
  }
}

// In the two UTF-16 cases the length is fixed at 2, so cp must be below 0x10000. The default case
// stands for 65566.
void encode_entry(uint32_t target, uint32_t cp, ByteTable::Entry& e) {
  uint8_t buf[4] = {};
  int n = 0;
  switch (target) {
    case 65001: n = EncUtf8::size(cp); EncUtf8::write(buf, cp, n); break;
    case 65563: n = 2; EncUtf16<false>::write(buf, cp, n); break;
    case 65564: n = 2; EncUtf16<true>::write(buf, cp, n); break;
    case 65565: n = 4; EncUtf32<false>::write(buf, cp, n); break;
    default: n = 4; EncUtf32<true>::write(buf, cp, n); break;
  }
  e.length = static_cast<uint8_t>(n);
  std::memcpy(e.bytes, buf, 4);
}

std::unique_ptr<ByteTable> make_byte_table(const QelMbcsInternalConversionCtxt& c, uint32_t target) {
  auto t = std::make_unique<ByteTable>();
  for (int b = 0; b < 256; ++b) {
    const Decoded d = decode_byte(c, static_cast<uint8_t>(b));
    ByteTable::Entry& e = t->entries[b];
    e.kind = static_cast<uint8_t>(d.result);
    // Bytes that do not decode get the form of U+FFFD as filler; run_bytes looks at kind first and
    // then either fails or takes the replacement entry.
    encode_entry(target, d.result == Read::ok ? d.cp : 0xFFFD, e);
  }
  encode_entry(target, 0xFFFD, t->replacement);
  t->replacement.kind = static_cast<uint8_t>(Read::ok);
  t->all_valid = true;
  for (int b = 0; b < 256; ++b) {
    if (t->entries[b].kind != static_cast<uint8_t>(Read::ok)) t->all_valid = false;
    t->lengths[b] = t->entries[b].length;
  }
  return t;
}

// The byte table of a conversion's pair, made at its first use. The sets
// are the built-in ones, so a table once made stays right; the few pairs
// are kept until the process ends (never freed, so that a conversion made
// while statics are destroyed still finds them).
std::shared_ptr<const ByteTable> shared_byte_table(const QelMbcsInternalConversionCtxt& c, uint32_t target) {
  struct Made {
    uint32_t source;
    uint32_t target;
    bool strict;
    std::shared_ptr<const ByteTable> table;
  };
  static std::mutex* const lock = new std::mutex;
  static std::vector<Made>* const made = new std::vector<Made>;
  // Held while a table is being built too, so two threads asking for the same pair cannot both add
  // it.
  const std::lock_guard<std::mutex> hold(*lock);
  for (const Made& m : *made)
    if (m.source == c.source_encoding() && m.target == target && m.strict == c.m_strict) return m.table;
  std::shared_ptr<const ByteTable> table = make_byte_table(c, target);
  made->push_back({c.source_encoding(), target, c.m_strict, table});
  return table;
}

// Single-byte set into Unicode through the byte table; Ascii: the bytes below
// 0x80 are themselves, and pass eight at a time.
template <class Enc, bool Ascii, bool Write>
uint32_t run_bytes(const QelMbcsInternalConversionCtxt& c, const uint8_t*& source, size_t& source_left,
                   uint8_t*& destination, size_t& room, size_t& lost_count) {
  // Set by the constructor before it selects run_bytes, so it is not null here.
  const ByteTable& t = *c.m_bytes;
  const uint8_t* s = source;
  const uint8_t* const end = source + source_left;
  uint8_t* d = destination;
  size_t produced = 0;
  size_t lost = 0;
  uint32_t status = done;
  if constexpr (!Write) {
    // When no byte can fail or be replaced, the result depends only on the lengths and no entry
    // needs checking. Otherwise counting takes the loop below, which can stop early and counts the
    // losses.
    if (t.all_valid) {
      // Counting only: the sum of the lengths.
      size_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
      for (; end - s >= 4; s += 4) {
        sum0 += t.lengths[s[0]];
        sum1 += t.lengths[s[1]];
        sum2 += t.lengths[s[2]];
        sum3 += t.lengths[s[3]];
      }
      for (; s < end; ++s) sum0 += t.lengths[*s];
      room += sum0 + sum1 + sum2 + sum3;
      source_left = 0;
      source = end;
      lost_count = 0;
      return done;
    }
  }
  for (; s < end; ++s) {
    if constexpr (Ascii) {
      pass_ascii_blocks<Enc, Write>(s, end, d, room, produced);
      // The blocks may have used up the source, and reading *s below would then go past its end.
      if (s >= end) break;
    }
    const ByteTable::Entry* e = &t.entries[*s];
    if (e->kind != static_cast<uint8_t>(Read::ok)) {
      // A refused byte fails even when the conversion is not strict, the same rule as in run_loop.
      if (e->kind == static_cast<uint8_t>(Read::refused) || c.m_strict) {
        status = invalid;
        break;
      }
      e = &t.replacement;
      ++lost;
    }
    if constexpr (Write) {
      const size_t free_room = room - produced;
      if (free_room >= 4) {
        // Copies 4 bytes even for a shorter entry. With 6 bytes free and a 2-byte entry, produced
        // grows by 2 and the next character overwrites the other two. Destination bytes beyond the
        // reported length may therefore change, though never beyond the room.
        std::memcpy(d + produced, e->bytes, 4);
      } else if (free_room >= e->length) {
        std::memcpy(d + produced, e->bytes, e->length);
      } else {
        // The address shows that this byte was counted as lost just above. It stays unread, so the
        // count is taken back, as in run_loop.
        if (e == &t.replacement) --lost;
        status = output_full;
        break;
      }
    }
    produced += e->length;
  }
  return finish_loop<Write>(source, source_left, s, destination, d, room, produced, lost_count, lost, status);
}

}  // namespace

QelMbcsInternalConversionCtxt::~QelMbcsInternalConversionCtxt() = default;

QelMbcsInternalConversionCtxt::QelMbcsInternalConversionCtxt(uint32_t source_encoding, uint32_t target_encoding,
                                                             bool strict)
    : QelMbcsConversionCtxt(source_encoding, target_encoding),
      m_source_table(QelMbcsTable::get(source_encoding)),
      m_target_table(QelMbcsTable::get(target_encoding)),
      m_strict(strict),
      m_source_unicode(QelMbcsTool::is_unicode(source_encoding)),
      m_target_unicode(QelMbcsTool::is_unicode(target_encoding)),
      m_write(nullptr),
      m_count(nullptr) {
  pick_loops(source_encoding, target_encoding, m_write, m_count);
  // Only pairs of a single-byte set and a Unicode target are switched to the byte table; the
  // others keep the loops from pick_loops.
  if (m_write && !m_source_unicode && m_target_unicode) {
    // Uses this object before its constructor has finished. That works because the lookup reads
    // only the encodings and m_strict, which are already set.
    m_bytes = shared_byte_table(*this, target_encoding);
    // The bytes below 0x80 are their own code points in these two sets only, so the block shortcut
    // is not used for the symbol sets.
    const bool ascii = source_encoding == 1252 || source_encoding == 20127;
#define QEL_BYTES(E)                                                          \
  m_write = ascii ? &run_bytes<E, true, true> : &run_bytes<E, false, true>;   \
  m_count = ascii ? &run_bytes<E, true, false> : &run_bytes<E, false, false>; \
  break
    switch (target_encoding) {
      case 65001: QEL_BYTES(EncUtf8);
      case 65563: QEL_BYTES(EncUtf16<false>);
      case 65564: QEL_BYTES(EncUtf16<true>);
      case 65565: QEL_BYTES(EncUtf32<false>);
      default: QEL_BYTES(EncUtf32<true>);
    }
#undef QEL_BYTES
  }
}

uint32_t QelMbcsInternalConversionCtxt::convert_step(const uint8_t*& source, size_t& source_left,
                                                     uint8_t*& destination, size_t& destination_room,
                                                     size_t& lost_count) {
  lost_count = 0;
  if (!m_write) return not_implemented;
  // The built-in encodings keep no shift state, so the closing call has nothing to write.
  if (source_left == 0) return done;
  return m_write(*this, source, source_left, destination, destination_room, lost_count);
}

// Writes what fits, then counts the rest from the point where writing stopped. Six ASCII letters
// from 1252 to UTF-8 with room for 4 give 4 written and 2 counted: destination_length 6 and
// output_full.
uint32_t QelMbcsInternalConversionCtxt::convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                                                size_t& destination_length, size_t& lost_count) {
  lost_count = 0;
  if (!m_write) return not_implemented;
  const uint8_t* in = source;
  size_t left = source_length;
  size_t total = 0;
  uint32_t status = done;
  bool measuring = destination_length == 0 || destination == nullptr;
  if (!measuring) {
    uint8_t* out = destination;
    size_t room = destination_length;
    status = m_write(*this, in, left, out, room, lost_count);
    // The loop has reduced room by what it wrote, so the difference is the number of bytes
    // written.
    total = destination_length - room;
    if (status == output_full) measuring = true;
  }
  if (measuring) {
    uint8_t* unused = nullptr;
    size_t counted = 0;
    size_t more_lost = 0;
    // in and left were moved by the writing loop, so nothing is counted twice. For a request that
    // only counts they still cover the whole source.
    status = m_count(*this, in, left, unused, counted, more_lost);
    lost_count += more_lost;
    total += counted;
  }
  destination_length = total;
  // A bad character found while counting the rest takes precedence over output_full.
  if (status != done) return status;
  return measuring ? output_full : done;
}

// Calls the counting loop directly, so done is already the success status and needs no translation
// as in the base class.
uint32_t QelMbcsInternalConversionCtxt::measure(const uint8_t* source, size_t source_length, size_t& out_length) {
  out_length = 0;
  if (!m_count) return not_implemented;
  const uint8_t* in = source;
  size_t left = source_length;
  uint8_t* unused = nullptr;
  size_t counted = 0;
  size_t lost_count = 0;
  const uint32_t status = m_count(*this, in, left, unused, counted, lost_count);
  if (status == done) out_length = counted;
  return status;
}

// ---------------------------------------------------------------------------
// iconv kind

QelMbcsIConversionCtxt::QelMbcsIConversionCtxt(uint32_t source_encoding, uint32_t target_encoding, void* descriptor)
    : QelMbcsConversionCtxt(source_encoding, target_encoding), m_descriptor(descriptor) {}

QelMbcsIConversionCtxt::~QelMbcsIConversionCtxt() {
  // The context owns the descriptor it was given and closes it here.
  if (m_descriptor) iconv_close(static_cast<iconv_t>(m_descriptor));
}

void QelMbcsIConversionCtxt::reset() {
  // iconv called without any buffers returns the descriptor to its initial shift state and writes
  // nothing.
  iconv(static_cast<iconv_t>(m_descriptor), nullptr, nullptr, nullptr, nullptr);
}

uint32_t QelMbcsIConversionCtxt::convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                                         size_t& destination_length, size_t& lost_count) {
  return convert_by_steps(source, source_length, destination, destination_length, lost_count);
}

uint32_t QelMbcsIConversionCtxt::convert_step(const uint8_t*& source, size_t& source_left, uint8_t*& destination,
                                              size_t& destination_room, size_t& lost_count) {
  lost_count = 0;
  iconv_t cd = static_cast<iconv_t>(m_descriptor);
  // iconv takes a non-const pointer but does not write through it.
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(source));
  char* out = reinterpret_cast<char*>(destination);
  errno = 0;
  // With nothing left, the call closes the shift state.
  const size_t r = source_left ? iconv(cd, &in, &source_left, &out, &destination_room)
                               : iconv(cd, nullptr, nullptr, &out, &destination_room);
  // Saved at once, before another call can change it.
  const int e = errno;
  // iconv moves its pointers on failure too. Handing the progress back lets convert_by_steps carry
  // on after a full buffer without repeating any input.
  source = reinterpret_cast<const uint8_t*>(in);
  destination = reinterpret_cast<uint8_t*>(out);
  if (r != static_cast<size_t>(-1)) {
    // On success iconv returns the number of characters it converted in a way that cannot be
    // reversed.
    lost_count = r;
    return done;
  }
  switch (e) {
    case E2BIG: return output_full;
    // EINVAL means that the input ends inside a character, whereas EILSEQ means a sequence that is
    // not valid at all.
    case EINVAL: return truncated;
    case EILSEQ: return invalid;
    default: return failed;
  }
}

// ---------------------------------------------------------------------------
// Code-page kind

uint32_t QelMbcsWinConversionCtxt::convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                                           size_t& destination_length, size_t& lost_count) {
  // One side is 65563 and the other a code page; the two directions are handled separately. The
  // platform converts the whole text in one call, so nothing here goes step by step.
  lost_count = 0;
  const size_t capacity = destination ? destination_length : 0;
  if (source_length == 0) {
    destination_length = 0;
    return done;
  }
  // The platform calls take lengths as int, and a larger value would turn negative in the casts
  // below.
  if (source_length > 0x7FFFFFFF || capacity > 0x7FFFFFFF) return failed;
  if (m_source == 65563) {
    // An odd byte count ends in half a unit.
    if (source_length % 2) return truncated;
    const uint32_t cp = m_target;
    const bool no_flags = qel_code_page_takes_no_flags(cp);
    constexpr bool kCanRefuseBestFit = true;  // the layer always can
    uint32_t flags = 0;
    // Pages that take no flags must get 0, and they are not asked about the default character
    // either.
    if (!no_flags) {
      flags = platform::WC_COMPOSITECHECK;
      // Without this flag a character the page lacks may quietly become a similar one. With it the
      // default character is used instead, which used_default reports.
      if (m_strict && kCanRefuseBestFit) flags |= platform::WC_NO_BEST_FIT_CHARS;
    }
    const bool ask_default = m_strict && !no_flags;
    bool used_default = false;
    const auto* units = reinterpret_cast<const char16_t*>(source);
    const int unit_count = static_cast<int>(source_length / 2);
    // The source may not be aligned for 16-bit units.
    std::u16string aligned;
    if (reinterpret_cast<uintptr_t>(source) % alignof(char16_t)) {
      aligned.resize(static_cast<size_t>(unit_count));
      std::memcpy(aligned.data(), source, source_length);
      units = aligned.data();
    }
    const int r = platform::wide_char_to_multi_byte(cp, flags, units, unit_count, reinterpret_cast<char*>(destination),
                                                    static_cast<int>(capacity), nullptr,
                                                    ask_default ? &used_default : nullptr);
    if (r > 0) {
      if (used_default) {
        // The platform tells only whether the default character was used, not how often, so 1
        // stands for at least one.
        lost_count = 1;
        if (m_strict) return truncated;
      }
      // For a page that takes no flags the platform reports no loss, so the strict check is to
      // convert the output back and compare. That needs real output: a call without room skips it,
      // so measure can succeed where convert then answers lost.
      if (capacity != 0 && m_strict && (no_flags || !kCanRefuseBestFit)) {
        // Convert back and compare with the source.
        std::u16string back;
        try {
          back.resize(static_cast<size_t>(unit_count));
        } catch (const std::bad_alloc&) {
          return no_memory;
        }
        const int b = platform::multi_byte_to_wide_char(
            cp, no_flags ? 0 : platform::MB_PRECOMPOSED | platform::MB_ERR_INVALID_CHARS,
            reinterpret_cast<const char*>(destination), r, back.data(), unit_count);
        if (b != unit_count || std::memcmp(back.data(), units, source_length) != 0) return lost;
      }
      // With no room, r is the size needed and the answer is still done. The other direction
      // answers output_full in that case; measure accepts both.
      destination_length = static_cast<size_t>(r);
      return done;
    }
    if (platform::code_page_last_error() == platform::code_page_insufficient_buffer) {
      // The failed call does not give the size, so the same call is repeated with no buffer to ask
      // for it.
      const int need = platform::wide_char_to_multi_byte(cp, flags, units, unit_count, nullptr, 0, nullptr,
                                                         ask_default ? &used_default : nullptr);
      if (need <= 0) return failed;
      destination_length = static_cast<size_t>(need);
      return output_full;
    }
    return failed;
  }
  // From a code page to 65563.
  const uint32_t cp = m_source;
  const bool no_flags = qel_code_page_takes_no_flags(cp);
  uint32_t flags = 0;
  if (!no_flags) flags = platform::MB_PRECOMPOSED;
  if (m_strict) flags |= platform::MB_ERR_INVALID_CHARS;
  // Whole units only: 5 bytes of room hold 2 units, and 1 byte holds none, which turns the call
  // into a count.
  const int capacity_units = static_cast<int>(capacity / 2);
  std::u16string staging;
  char16_t* out = reinterpret_cast<char16_t*>(destination);
  const bool unaligned = destination && reinterpret_cast<uintptr_t>(destination) % alignof(char16_t);
  if (unaligned && capacity_units) {
    // The platform writes 16-bit units, so an odd destination address gets its text through an
    // aligned buffer that is copied back afterwards.
    staging.resize(static_cast<size_t>(capacity_units));
    out = staging.data();
  }
  const int r = platform::multi_byte_to_wide_char(cp, flags, reinterpret_cast<const char*>(source),
                                                  static_cast<int>(source_length), capacity_units ? out : nullptr,
                                                  capacity_units);
  if (r > 0) {
    if (unaligned && capacity_units) std::memcpy(destination, staging.data(), static_cast<size_t>(r) * 2);
    destination_length = static_cast<size_t>(r) * 2;
    // Without room for a single unit the call only counted, so nothing has been written and the
    // length is the size needed.
    return capacity_units ? done : output_full;
  }
  switch (platform::code_page_last_error()) {
    case platform::code_page_insufficient_buffer: {
      const int need =
          platform::multi_byte_to_wide_char(cp, flags, reinterpret_cast<const char*>(source),
                                            static_cast<int>(source_length), nullptr, 0);
      if (need <= 0) return failed;
      destination_length = static_cast<size_t>(need) * 2;
      return output_full;
    }
    case platform::code_page_no_unicode_translation:
      // Input that the page cannot decode is reported as truncated, whether it is cut off or wrong
      // in the middle.
      return truncated;
    default:
      return failed;
  }
}

// ---------------------------------------------------------------------------
// Paired kind

QelMbcsPairedConversionCtxt::QelMbcsPairedConversionCtxt(QelMbcsConversionCtxt* first, QelMbcsConversionCtxt* second)
    : QelMbcsConversionCtxt(first->source_encoding(), second->target_encoding()), m_first(first), m_second(second) {}

void QelMbcsPairedConversionCtxt::reset() {
  m_first->reset();
  m_second->reset();
}

uint32_t QelMbcsPairedConversionCtxt::get_capabilities() const {
  // A pair has no convert_step of its own: never bit 1, even when both of
  // its halves could go step by step (a writer would be answered 4).
  return m_first->get_capabilities() & m_second->get_capabilities() & ~1u;
}

// Holds the complete 65563 text in memory between the halves. The first half runs twice, once to
// size that buffer and once to fill it, so the source must not change meanwhile.
uint32_t QelMbcsPairedConversionCtxt::convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                                              size_t& destination_length, size_t& lost_count) {
  reset();
  lost_count = 0;
  size_t middle_length = 0;
  uint32_t status = m_first->measure(source, source_length, middle_length);
  if (status != done) return status;
  // An empty middle text ends here, so the second half is never called with nothing to convert.
  if (middle_length == 0) {
    destination_length = 0;
    return done;
  }
  std::vector<uint8_t> middle;
  try {
    middle.resize(middle_length);
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
  // Goes in as the size of the buffer and comes back as the number of bytes written, which is what
  // the second half reads.
  size_t produced = middle_length;
  size_t first_lost = 0;
  status = m_first->convert(source, source_length, middle.data(), produced, first_lost);
  if (status != done) return status;
  size_t second_lost = 0;
  // The caller's destination goes straight to the second half, so output_full and the size needed
  // come back unchanged.
  status = m_second->convert(middle.data(), produced, destination, destination_length, second_lost);
  lost_count = first_lost + second_lost;
  return status;
}

// ---------------------------------------------------------------------------
// Choosing a context

namespace {


std::vector<std::string> iconv_names_of(uint32_t e) {
  std::vector<std::string> names;
  uint32_t count = 0, index = 0;
  if (!QelMbcsTool::get_iconv_names(e, count, index)) return names;
  // The names of an encoding lie side by side in the table, starting at index. An encoding without
  // names gives an empty list, and open_iconv then finds nothing to try.
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(QelMbcsTool::name_at(index + i));
  return names;
}

// For each source name in table order, and within it each target name.
iconv_t open_iconv(uint32_t source, uint32_t target, bool strict) {
  const std::vector<std::string> from = iconv_names_of(source);
  const std::vector<std::string> to = iconv_names_of(target);
  for (const auto& f : from) {
    for (const auto& t : to) {
      // Transliteration for conversions that may approximate.
      const std::string target_name = strict ? t : t + "//TRANSLIT";
      iconv_t cd = iconv_open(target_name.c_str(), f.c_str());
      if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
  }
  return reinterpret_cast<iconv_t>(-1);
}

// Which pairs iconv cannot open, kept so that a failing pair is tried once.
std::mutex g_iconv_misses_lock;
// Only the presence of a key counts, not the stored bool. Callers hold g_iconv_misses_lock.
std::unordered_map<uint64_t, bool>& iconv_misses() {
  static std::unordered_map<uint64_t, bool> misses;
  return misses;
}

}  // namespace

// Tries the kinds in a fixed order: built-in, iconv, code page, then a pair. A level of 4 or more
// skips the first two. If none fits, the holder stays empty, and that is how callers learn that no
// conversion exists.
void QelMbcsTool::get_conversion(QelMbcsConversionHolder& holder, uint32_t source, uint32_t target, bool strict,
                                 uint32_t level) {
  holder.set(nullptr);
  if (level < 4 && has_internal_conversion(source) && has_internal_conversion(target)) {
    holder.set(new QelMbcsInternalConversionCtxt(source, target, strict));
    return;
  }
  if (level < 4) {
    uint32_t c1 = 0, i1 = 0, c2 = 0, i2 = 0;
    if (get_iconv_names(source, c1, i1) && get_iconv_names(target, c2, i2)) {
      // Bit 0 is the strict flag, bits 1 to 32 the target, and the source starts at bit 33. Strict
      // is part of the key because the two modes open iconv under different target names.
      const uint64_t key = (uint64_t{source} << 33) | (uint64_t{target} << 1) | (strict ? 1u : 0u);
      bool known_miss = false;
      {
        std::lock_guard<std::mutex> g(g_iconv_misses_lock);
        known_miss = iconv_misses().count(key) != 0;
      }
      if (!known_miss) {
        // Opened without holding the lock. Two threads may try the same pair at once, and both
        // then record the same miss.
        iconv_t cd = open_iconv(source, target, strict);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
          holder.set(new QelMbcsIConversionCtxt(source, target, cd));
          return;
        }
        std::lock_guard<std::mutex> g(g_iconv_misses_lock);
        iconv_misses()[key] = true;
      }
    }
  }
  // Code-page calls always have 65563 on one side, so exactly one of the two encodings must be it.
  if ((source == 65563 && target != 65563 && platform::code_page_available(target)) ||
      (target == 65563 && source != 65563 && platform::code_page_available(source))) {
    holder.set(new QelMbcsWinConversionCtxt(source, target, strict));
    return;
  }
  if (source != 65563 && target != 65563) {
    QelMbcsConversionHolder first, second;
    // Each half has 65563 on one side, so the nested call cannot reach this branch again and the
    // recursion stops after one level.
    get_conversion(first, source, 65563, strict, level);
    if (!first) return;
    get_conversion(second, 65563, target, strict, level);
    if (!second) return;
    holder.set(new QelMbcsPairedConversionCtxt(first.get(), second.get()));
  }
}

bool QelMbcsBuiltins::can_convert_to_utf8(uint32_t encoding) {
  QelMbcsConversionHolder h;
  // Builds a real strict conversion and throws it away. Level 3 lets every kind take part.
  QelMbcsTool::get_conversion(h, encoding, 65001, true, 3);
  return !h.empty();
}

// ---------------------------------------------------------------------------
// Tables and normalisation

const uint32_t* QelConversion::symbol_table() { return QelCodePageTables::kSymbolToUnicode; }
const uint32_t* QelConversion::wingdings_table() { return QelCodePageTables::kWingdingsToUnicode; }
uint32_t QelConversion::cp1252_to_unicode(uint8_t b) {
  // The same mapping as DecCp1252: bytes outside 0x80 to 0x9F are their own code points.
  return b >= 0x80 && b < 0xA0 ? QelCodePageTables::kCp1252High[b - 0x80] : b;
}

// On success with text, out is an array made with new[] that the caller must release with
// delete[]. Empty text gives 0 with out null, and failures leave out null too.
int32_t QelConversion::normalize_utf16(const char16_t* text, size_t units, int form, char16_t*& out,
                                       size_t& out_units) {
  out = nullptr;
  out_units = 0;
  if (!platform::normalize_available()) return QEL_ERR_NOT_SUPPORTED;
  if (units == 0) return 0;
  // Keeps the length within the int that the normaliser takes.
  if (units > 0x3FFFFFFF) return QEL_ERR_NO_MEMORY;
  platform::NormalizationForm f;
  switch (form) {
    case 0: f = platform::NormalizationD; break;
    case 1: f = platform::NormalizationKD; break;
    case 2: f = platform::NormalizationC; break;
    case 3: f = platform::NormalizationKC; break;
    // An unknown form is passed on rather than rejected here; the normaliser then fails and the
    // result is QEL_ERR_FAILED.
    default: f = platform::NormalizationOther; break;
  }
  const int n = static_cast<int>(units);
  // With no buffer the call returns only an estimate, which may turn out too small; hence the loop
  // below.
  int estimate = platform::normalize_string(f, text, n, nullptr, 0);
  // The normaliser's failures (unknown form, ill-formed text, a buffer that
  // stays too small) are system errors without a code of their own: QEL_ERR_FAILED.
  constexpr int32_t system_error = QEL_ERR_FAILED;
  if (estimate <= 0) return system_error;
  for (int attempt = 0; attempt < 10; ++attempt) {
    char16_t* buffer = new (std::nothrow) char16_t[static_cast<size_t>(estimate)];
    if (!buffer) return QEL_ERR_NO_MEMORY;
    const int r = platform::normalize_string(f, text, n, buffer, estimate);
    if (r > 0) {
      out = buffer;
      out_units = static_cast<size_t>(r);
      return 0;
    }
    delete[] buffer;
    if (platform::normalize_last_error() != platform::normalize_insufficient_buffer) return system_error;
    // When the buffer is too small the result is the negated new estimate: -24 means trying again
    // with 24 units. Zero would give no size to try, so it ends the loop as an error.
    estimate = -r;
    if (estimate <= 0) return system_error;
  }
  // Ten estimates in a row were too small. Each buffer has already been freed, so nothing is left
  // to release.
  return system_error;
}
