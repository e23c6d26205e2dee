/*
 * Converts values between bytes in memory and their written or packed forms: hexadecimal, colours,
 * variable-length integers, flags, floating-point numbers, identifiers and base64. Hexadecimal is
 * read in two ways: decode_hex takes its digits unchecked, while the string readers test each
 * digit through qel_hex_value. Colour and hexadecimal strings are first turned into one code point
 * per code unit by units_as_code_points, whatever their encoding. No state outlives a call; a
 * variable-length integer split over buffers is resumed with a count the caller keeps.
 */
#include "foundation/text/qel_codecs.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <tomcrypt.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_unicode.h"
#include "platform/os_services.h"

// --- Hexadecimal -------------------------------------------------------------

namespace {

template <typename Ch>
size_t encode_hex(const uint8_t* bytes, size_t n, Ch* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<Ch>(qel_hex_digit(bytes[i] >> 4));
    out[2 * i + 1] = static_cast<Ch>(qel_hex_digit(bytes[i]));
  }
  return n;
}

// The value of an upper-case digit, unchecked.
inline uint8_t unchecked_digit(uint32_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }

template <typename Ch>
void decode_hex(const Ch* text, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = qel_decode_hex_pair(text[2 * i], text[2 * i + 1]);
}

}  // namespace

size_t qel_encode_hex(const uint8_t* bytes, size_t n, char* out) { return encode_hex(bytes, n, out); }
size_t qel_encode_hex(const uint8_t* bytes, size_t n, char16_t* out) { return encode_hex(bytes, n, out); }

// Lower-case digits come out right too: 'a' gives 42, or 0x2A, whose surplus high bits are cut by
// the mask for the low digit and by the cast for the high one. Other characters give a meaningless
// byte, not an error.
uint8_t qel_decode_hex_pair(uint32_t high, uint32_t low) {
  return static_cast<uint8_t>(unchecked_digit(high) << 4 | (unchecked_digit(low) & 0xF));
}

void qel_decode_hex(const char* text, uint8_t* out, size_t n) { decode_hex(text, out, n); }
void qel_decode_hex(const char16_t* text, uint8_t* out, size_t n) { decode_hex(text, out, n); }

int qel_hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Lower-case letters are refused here although qel_hex_value reads them, which makes
// QelGuid::parse accept upper case only.
bool qel_is_hex_digit(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool qel_is_octal_digit(uint32_t c) { return c >= '0' && c <= '7'; }

// --- Colours -------------------------------------------------------------------

uint8_t qel_blend_channel(uint32_t a, uint32_t b, uint32_t alpha) {
  // 64-bit signed: a weight far above 255 makes (255 - alpha) negative, and
  // C++ division truncates toward zero, as the clamp expects.
  const int64_t w = alpha;
  // Weight 0 gives a and 255 gives b. With a = 100, b = 200 and a weight of 51: (200 * 51 + 100 *
  // 204) / 255 = 120.
  const int64_t v = (static_cast<int64_t>(b) * w + static_cast<int64_t>(a) * (255 - w)) / 255;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

QelColour QelColour::blend(const QelColour& other, uint32_t a) const {
  QelColour c;
  c.red = qel_blend_channel(red, other.red, a);
  c.green = qel_blend_channel(green, other.green, a);
  c.blue = qel_blend_channel(blue, other.blue, a);
  // Alpha is blended towards 255, not towards other.alpha, so the other colour's transparency has
  // no influence.
  c.alpha = qel_blend_channel(alpha, 255, a);
  return c;
}

// --- Variable-length integers (LEB128) --------------------------------------------

size_t qel_write_varuint(uint8_t* buffer, uint64_t value) {
  size_t n = 0;
  // Seven bits go out at a time, lowest first, with the top bit marking that more follow: 300
  // becomes 0xAC 0x02. The buffer needs room for up to 10 bytes, as 64 bits make ten groups.
  while (value >= 0x80) {
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value);
  return n;
}

size_t qel_write_varint(uint8_t* buffer, int64_t value) {
  size_t n = 0;
  // The last byte holds -64 to 63, since the reader takes its bit 6 as the sign. So 64 needs two
  // bytes, 0xC0 0x00; a lone 0x40 would read back as -64.
  while (value < -64 || value > 63) {
    buffer[n++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
    value >>= 7;  // arithmetic
  }
  buffer[n++] = static_cast<uint8_t>(value & 0x7F);
  return n;
}

namespace {

// Reads one value; answers the total number of bytes of the value (earlier
// calls included) in `total` and whether it is complete.
uint64_t read_groups(const uint8_t* buffer, size_t end, size_t& position, uint32_t* resume_count, uint32_t& total,
                     bool& complete) {
  // Bytes read by earlier calls set the starting shift, so the returned value holds just this
  // call's bits, already in place; the caller has to combine them with the parts it got before.
  uint32_t before = resume_count ? *resume_count : 0;
  uint64_t value = 0;
  uint32_t read = 0;
  complete = false;
  while (position < end) {
    uint8_t b = buffer[position++];
    uint32_t shift = 7 * (before + read);
    ++read;
    // Groups from bit 64 on are dropped, because a shift that wide is undefined, but their bytes
    // are still consumed.
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) {
      complete = true;
      break;
    }
  }
  total = before + read;
  // Without a counter, a value cut off by the buffer's end is an error. With one, the count is
  // stored for the next call, and it returns to 0 once the value is complete, ready for the next
  // value.
  if (!complete) {
    if (!resume_count) {
      throw QelError(QEL_ERR_MALFORMED, qel_translate(u"malformed data, needs to read after end of buffer", nullptr));
    }
    *resume_count = total;
  } else if (resume_count) {
    *resume_count = 0;
  }
  return value;
}

}  // namespace

uint64_t qel_read_varuint(const uint8_t* buffer, size_t end, size_t& position, uint32_t* resume_count) {
  uint32_t total = 0;
  bool complete = false;
  return read_groups(buffer, end, position, resume_count, total, complete);
}

int64_t qel_read_varint(const uint8_t* buffer, size_t end, size_t& position, uint32_t* resume_count) {
  uint32_t total = 0;
  bool complete = false;
  uint64_t value = read_groups(buffer, end, position, resume_count, total, complete);
  if (complete) {
    // The sign is the top bit of the last group, known only once the value is complete: the single
    // byte 0x7F gives 7 bits with bit 6 set, so the bits from 7 up are filled and the result is
    // -1. From ten bytes on, bit 63 was read directly and nothing is filled.
    uint32_t bits = 7 * total < 64 ? 7 * total : 64;
    if (bits < 64 && (value >> (bits - 1) & 1)) value |= ~uint64_t{0} << bits;
  }
  return static_cast<int64_t>(value);
}

// --- Bits and sizes -------------------------------------------------------------

uint32_t qel_bit_length(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(value)); }

uint32_t qel_bit_length64(uint64_t value) {
  uint32_t high = static_cast<uint32_t>(value >> 32);
  return high != 0 ? qel_bit_length(high) + 32 : qel_bit_length(static_cast<uint32_t>(value));
}

uint32_t qel_prime_below_power_of_two(uint32_t n) {
  // 2^n minus the offset is the largest prime below 2^n (n = 0 and 1 aside).
  static const uint8_t kOffsets[32] = {0, 0, 1,  1, 3,  1,  3,  1, 5, 3,  3,  9,  3,  1, 3, 19,
                                       15, 1, 5, 1, 3, 9, 3, 15, 3, 39, 5, 39, 57, 3, 35, 1};
  // The table and the shift end at 31, so a larger n answers as 31 does, with 2^31 - 1. For n = 8
  // the result is 256 - 5 = 251.
  if (n > 31) n = 31;
  return (uint32_t{1} << n) - kOffsets[n];
}

// --- Flags and names ----------------------------------------------------------

uint32_t qel_translate_flags(uint32_t value, const QelFlagTranslation* table, size_t rows, bool direction,
                             bool honour_inversion) {
  uint32_t result = 0;
  for (size_t i = 0; i < rows; ++i) {
    const QelFlagTranslation& row = table[i];
    // True translates flag_b bits into flag_a bits, false the other way.
    uint32_t source = direction ? row.flag_b : row.flag_a;
    uint32_t target = direction ? row.flag_a : row.flag_b;
    // One matching bit is enough when a row's source has several. An inverted row, when inversion
    // is honoured, contributes its target while the source bits are clear.
    bool set = (value & source) != 0;
    if (honour_inversion && row.inverted) set = !set;
    if (set) result |= target;
  }
  return result;
}

// --- Byte order and raw reads ----------------------------------------------------

uint32_t qel_swap32(uint32_t value) { return __builtin_bswap32(value); }
uint64_t qel_swap64(uint64_t value) { return __builtin_bswap64(value); }

namespace {
template <typename T>
T load(const void* p) {
  // Copying the bytes lets p be unaligned and avoids reading memory through a pointer of the wrong
  // type.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

uint32_t qel_read_uint32_be(const void* p) { return __builtin_bswap32(load<uint32_t>(p)); }
uint64_t qel_read_uint64_be(const void* p) { return __builtin_bswap64(load<uint64_t>(p)); }

// Loads without swapping, which relies on a little-endian host; the big-endian readers swap for
// the same reason.
double qel_read_double_le(const void* p) { return load<double>(p); }
double qel_read_double_be(const void* p) {
  uint64_t bits = __builtin_bswap64(load<uint64_t>(p));
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
float qel_read_float_le(const void* p) { return load<float>(p); }
float qel_read_float_be(const void* p) {
  uint32_t bits = __builtin_bswap32(load<uint32_t>(p));
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void qel_read_half_float(const void* p, double& out, bool little_endian) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint32_t h = little_endian ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
  bool negative = (h & 0x8000) != 0;
  uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  double v;
  // Zero and subnormals have no implied leading bit: the value is mantissa * 2^-24.
  if (exponent == 0) {
    v = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa == 0 ? HUGE_VAL : std::nan("");
  } else {
    // The implied bit makes an 11-bit integer, so 10 more places come off besides the exponent
    // bias of 15. For 0x3C00 that is 1024 * 2^(15 - 25) = 1.
    v = std::ldexp(static_cast<double>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  out = negative ? -v : v;
}

int qel_compare_bytes(const void* a, const void* b, size_t n, size_t* index) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  size_t i = 0;
  while (i < n && x[i] == y[i]) ++i;
  if (index) *index = i;
  if (i == n) return 0;
  return x[i] < y[i] ? -1 : 1;
}

// Both pointers stand one past the last byte, and comparing runs towards lower addresses, so the
// difference nearest the end decides the order. The count is that of equal trailing bytes.
int qel_compare_bytes_backward(const void* a_end, const void* b_end, size_t n, size_t* count) {
  const auto* x = static_cast<const uint8_t*>(a_end);
  const auto* y = static_cast<const uint8_t*>(b_end);
  size_t i = 0;
  while (i < n && x[-1 - static_cast<ptrdiff_t>(i)] == y[-1 - static_cast<ptrdiff_t>(i)]) ++i;
  if (count) *count = i;
  if (i == n) return 0;
  return x[-1 - static_cast<ptrdiff_t>(i)] < y[-1 - static_cast<ptrdiff_t>(i)] ? -1 : 1;
}

// --- Globally unique identifiers -----------------------------------------------------

void qel_encode_hex16(const uint8_t* bytes, char* out) { encode_hex(bytes, 16, out); }

QelGuid QelGuid::from_hex(const char* digits) {
  QelGuid g;
  decode_hex(digits, g.bytes, 16);
  return g;
}

QelGuid QelGuid::from_hex(const char16_t* digits) {
  QelGuid g;
  decode_hex(digits, g.bytes, 16);
  return g;
}

int QelGuid::compare(const QelGuid& other) const { return qel_compare_bytes(bytes, other.bytes, 16); }

// Folds the 16 bytes into one word by exclusive or of four little-endian words; assembling them by
// shifts gives the same hash on any host.
uint32_t QelGuid::hash() const {
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) {
    h ^= static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
         static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return h;
}

// Accepts exactly 32 upper-case digits, with no braces or hyphens. The bytes are collected in a
// local, so out keeps its old value on failure.
QelError QelGuid::parse(const QelDescStr& text, QelGuid& out) {
  const QelMbcsTable* table = text.get_descriptor();
  const uint8_t* data = text.get_data();
  const uint64_t end = text.byte_length();
  uint64_t offset = 0;
  QelGuid g;
  auto next_digit = [&](int& value) {
    if (offset >= end) return false;
    uint32_t length = 0;
    uint32_t c = QelMbcsTool::CPIterator(table, data, offset).bounded_at(end, length);
    offset += length;
    if (!qel_is_hex_digit(c)) return false;
    value = qel_hex_value(c);
    return true;
  };
  bool ok = true;
  for (int i = 0; i < 16 && ok; ++i) {
    int high = 0, low = 0;
    ok = next_digit(high) && next_digit(low);
    g.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (!ok || offset < end) {
    return QelError(QEL_ERR_INCONSISTENT,
                    u"QelGuid::QelGuid wrong initialization, wrong character or wrong number of digits");
  }
  out = g;
  return QelError(QEL_OK);
}

QelGuid::QelGuid(const QelDescStr& text, QelError& result) : QelGuid() { result = parse(text, *this); }

QelDescStr QelGuid::to_string() const {
  char digits[32];
  qel_encode_hex16(bytes, digits);
  return QelDescStr(digits, 32, QelEncoding::us_ascii);
}

QelGuid QelGuid::create_new() {
  QelGuid g;
  int r = platform::random_bytes(g.bytes, sizeof g.bytes);
  if (r != 0) QelError::raise(qel_errno_error_code(r));
  // Version 4 (random) and the standard variant, where a system GUID keeps
  // them in memory: the high nibble of byte 7 and the top bits of byte 8.
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

// --- Hexadecimal strings ------------------------------------------------------------

namespace {

// Code points of a text by unit position; a code point of several units
// marks each of its units as no digit.
std::vector<uint32_t> units_as_code_points(const QelDescStr& text) {
  std::vector<uint32_t> out;
  const QelMbcsTable* table = text.get_descriptor();
  const uint8_t* data = text.get_data();
  const uint64_t end = text.byte_length();
  const uint32_t unit = text.unit_size();
  for (uint64_t offset = 0; offset < end;) {
    uint32_t n = 0;
    uint32_t c = QelMbcsTool::CPIterator(table, data, offset).bounded_at(end, n);
    if (n == unit) {
      out.push_back(c);
    } else {
      // A surrogate pair in UTF-16 fills two entries, which keeps later indexes equal to unit
      // positions; qel_hex_value answers -1 for the filler.
      out.insert(out.end(), n / unit, 0xFFFFFFFFu);
    }
    offset += n;
  }
  return out;
}

[[noreturn]] void raise_length_mismatch() {
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(qel_lit("decode_hexadecimal_string")));
}

template <typename Ch>
void encode_hexadecimal(const QelDescStr& bytes, Ch* out, size_t n) {
  if (n != 2 * static_cast<size_t>(bytes.byte_length())) raise_length_mismatch();
  encode_hex(bytes.get_data(), bytes.byte_length(), out);
}

}  // namespace

bool decode_hexadecimal_string(const QelDescStr& text, uint8_t* out, size_t n) {
  const int64_t length = text.length();
  if (static_cast<size_t>(length / 2) != n) raise_length_mismatch();
  std::vector<uint32_t> units = units_as_code_points(text);
  for (size_t i = 0; i < n; ++i) {
    int high = qel_hex_value(units[2 * i]), low = qel_hex_value(units[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // An odd length fails only after its whole pairs are decoded: "ABC" stores 0xAB and answers
  // false.
  return (length & 1) == 0;
}

void encode_hexadecimal_string(const QelDescStr& bytes, char* out, size_t n) { encode_hexadecimal(bytes, out, n); }
void encode_hexadecimal_string(const QelDescStr& bytes, char16_t* out, size_t n) {
  encode_hexadecimal(bytes, out, n);
}

bool qel_bytes_from_hex(const QelDescStr& text, QelDescStr& out) {
  const size_t n = static_cast<size_t>(text.length() / 2);
  QelDescStr bytes;
  bytes.set_encoding(QelEncoding::raw_bytes);
  uint8_t* buffer = nullptr;
  if (n > 0 && !bytes.get_write_buffer(0, n, &buffer)) QelError::raise(QEL_ERR_NO_MEMORY);
  if (!decode_hexadecimal_string(text, buffer, n)) return false;
  bytes.set_encoding(QelEncoding::raw_bytes);
  // Assigned last, so out is unchanged on failure and may be the same object as text.
  out = bytes;
  return true;
}

void qel_hex_from_bytes(const QelDescStr& bytes, QelDescStr& out) {
  const size_t n = bytes.byte_length();
  QelDescStr text;
  text.set_encoding(QelEncoding::us_ascii);
  uint8_t* buffer = nullptr;
  if (n > 0 && !text.get_write_buffer(0, 2 * n, &buffer)) QelError::raise(QEL_ERR_NO_MEMORY);
  encode_hex(bytes.get_data(), n, reinterpret_cast<char*>(buffer));
  text.set_encoding(QelEncoding::us_ascii);
  out = text;
}

// --- Colour text --------------------------------------------------------------------

QelDescStr QelColour::to_string() const {
  char text[10] = {'#'};
  uint8_t channels[4] = {red, green, blue, alpha};
  // An opaque colour is written as #RRGGBB, another as #RRGGBBAA; the longest takes 9 of the 10
  // characters.
  size_t n = alpha == 255 ? 3 : 4;
  encode_hex(channels, n, text + 1);
  return QelDescStr(text, static_cast<int64_t>(1 + 2 * n), QelEncoding::utf8);
}

QelError QelColour::parse(const QelDescStr& text) {
  std::vector<uint32_t> units = units_as_code_points(text);
  const size_t n = units.size();
  auto invalid = [&]() { return QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"invalid colour code"), text); };
  // Lengths include the '#': 4 and 5 mean one digit per channel, 7 and 9 two. Testing the length
  // first ensures that units[0] exists.
  if ((n != 4 && n != 5 && n != 7 && n != 9) || units[0] != '#') return invalid();
  // In the short form a digit stands for itself doubled, which multiplying by 17 does: 8 becomes 8
  // * 17 = 136, or 0x88.
  const bool short_form = n < 7;
  const size_t width = short_form ? 1 : 2;
  const bool with_alpha = n == 5 || n == 9;
  alpha = 0;
  uint8_t* targets[4] = {&red, &green, &blue, &alpha};
  for (size_t channel = 0; channel < (with_alpha ? 4u : 3u); ++channel) {
    uint32_t value = 0;
    for (size_t k = 0; k < width; ++k) {
      int digit = qel_hex_value(units[1 + channel * width + k]);
      if (digit < 0) return invalid();
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    *targets[channel] = static_cast<uint8_t>(short_form ? value * 17 : value);
  }
  if (!with_alpha) alpha = 255;
  return QelError(QEL_OK);
}

// --- Enumeration names ------------------------------------------------------------------

QelDescStr qel_enum_name(uint32_t value, const QelEnumNames& table) {
  if (table.count == 0) return QelDescStr();
  // A value beyond the table takes the name of row 0.
  return QelDescStr(table.rows[value < table.count ? value : 0]);
}

bool qel_enum_value(const QelDescStr& text, const QelEnumNames& table, uint32_t& value) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (text.compare(QelDescStr(table.rows[i]), 0) == 0) {
      value = i;
      return true;
    }
  }
  return false;
}

// --- Base64 --------------------------------------------------------------------------------

QelDescStr qel_base64_encode(const uint8_t* bytes, size_t count) {
  if (count == 0) {
    QelDescStr empty;
    empty.set_encoding(QelEncoding::us_ascii);
    return empty;
  }
  // Keeps the encoded length plus its terminator within kMaxBytes.
  if (count > (QelDescStr::kMaxBytes / 4) * 3 - 3) QelError::raise(QEL_ERR_NO_MEMORY);
  // Four characters per started group of three bytes, plus one for the NUL the library writes: 5
  // bytes give 4 * 2 + 1 = 9.
  unsigned long size = static_cast<unsigned long>(4 * ((count + 2) / 3) + 1);
  QelDescStr text;
  text.set_encoding(QelEncoding::us_ascii);
  uint8_t* buffer = nullptr;
  if (!text.get_write_buffer(0, size, &buffer)) QelError::raise(QEL_ERR_NO_MEMORY);
  if (base64_encode(bytes, static_cast<unsigned long>(count), buffer, &size) != CRYPT_OK) {
    QelError::raise(QEL_ERR_NO_MEMORY);
  }
  QelDescStr result;
  // The library has set size to the length without its NUL, so this cuts the NUL off.
  result.assign_left(text, static_cast<int64_t>(size));
  result.set_encoding(QelEncoding::us_ascii);
  return result;
}

size_t qel_base64_decode(const QelDescStr& text, uint8_t* bytes, size_t capacity, int32_t* error) {
  if (error) *error = QEL_OK;
  // The characters of the text, white space aside; anything beyond ASCII is
  // not base64.
  std::string compact;
  const uint32_t unit = text.unit_size();
  const uint8_t* data = text.get_data();
  const size_t n = text.byte_length() / unit;
  compact.reserve(n);
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) {
    uint32_t c = 0;
    std::memcpy(&c, data + i * unit, unit);  // little-endian units
    if (text.get_encoding() == QelEncoding::utf16_swapped) c = __builtin_bswap16(static_cast<uint16_t>(c));
    if (text.get_encoding() == QelEncoding::utf32_swapped) c = __builtin_bswap32(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Tested before the cast to char, which would turn 0x141 into 'A'. The offending character
    // ends the loop and makes the result a format error.
    if (c >= 0x80) ascii = false;
    compact.push_back(static_cast<char>(c));
  }
  // An empty or all-blank text is valid and decodes to 0 bytes; error stays QEL_OK, which tells it
  // from a failure that also answers 0.
  if (compact.empty() && ascii) return 0;
  unsigned long size = static_cast<unsigned long>(capacity);
  // size goes in as the capacity and comes back as the number of bytes decoded.
  int r = ascii ? base64_strict_decode(reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<unsigned long>(compact.size()), bytes, &size)
                : CRYPT_INVALID_PACKET;
  if (r != CRYPT_OK) {
    if (error) *error = r == CRYPT_BUFFER_OVERFLOW ? QEL_ERR_BUFFER_TOO_SMALL : QEL_ERR_BAD_FORMAT;
    return 0;
  }
  return size;
}
