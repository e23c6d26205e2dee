/*
 * Converts between raw bytes and other forms of the same data: hex digits, LEB128 integers,
 * floating-point values in either byte order, blended colour channels, flag words and identifiers.
 * No function keeps state between calls; an integer split over several buffers carries its
 * progress in the caller's resume_count. The narrow and wide hex overloads meet in one template
 * per direction, and both LEB128 readers go through read_groups, which does the bounds check. Hex
 * decoding checks neither length nor digits, so doubtful text has to be tested before the call.
 */
#include "foundation/qel_codecs.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <tomcrypt.h>

#include "platform/os_services.h"

// --- Hexadecimal -------------------------------------------------------------

namespace {

// Writes 2 * n characters, high nibble first and with no terminator, but returns n, the number of
// bytes read.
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

uint8_t qel_decode_hex_pair(uint32_t high, uint32_t low) {
  // The cast drops what the high digit leaves above bit 7, and the mask does the same for the low
  // digit. Lower-case letters therefore decode correctly too: 'a' gives 97 - 65 + 10 = 42 = 0x2A,
  // whose low nibble is 0xA.
  return static_cast<uint8_t>(unchecked_digit(high) << 4 | (unchecked_digit(low) & 0xF));
}

void qel_decode_hex(const char* text, uint8_t* out, size_t n) { decode_hex(text, out, n); }
void qel_decode_hex(const char16_t* text, uint8_t* out, size_t n) { decode_hex(text, out, n); }

// Accepts both letter cases, whereas qel_is_hex_digit rejects 'a' to 'f'. Test for -1 before
// narrowing the result to an unsigned type.
int qel_hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

bool qel_is_hex_digit(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool qel_is_octal_digit(uint32_t c) { return c >= '0' && c <= '7'; }

// --- Colours -------------------------------------------------------------------

uint8_t qel_blend_channel(uint32_t a, uint32_t b, uint32_t alpha) {
  if (alpha > 255) alpha = 255;
  // Weight 0 gives a and 255 gives b; the division truncates. With a = 10, b = 20 and alpha = 128
  // this is (2560 + 1270) / 255 = 15.
  uint32_t v = (b * alpha + a * (255 - alpha)) / 255;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

QelColour QelColour::blend(const QelColour& other, uint32_t a) const {
  QelColour c;
  c.red = qel_blend_channel(red, other.red, a);
  c.green = qel_blend_channel(green, other.green, a);
  c.blue = qel_blend_channel(blue, other.blue, a);
  // Opacity moves towards 255 by the weight, and the other colour's own alpha is not read.
  c.alpha = qel_blend_channel(alpha, 255, a);
  return c;
}

// --- Variable-length integers (LEB128) --------------------------------------------

size_t qel_write_varuint(uint8_t* buffer, uint64_t value) {
  size_t n = 0;
  // Low groups go first, with bit 7 set on each byte that has a successor: 300 becomes 0xAC 0x02.
  // The buffer needs room for up to 10 bytes.
  while (value >= 0x80) {
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value);
  return n;
}

size_t qel_write_varint(uint8_t* buffer, int64_t value) {
  size_t n = 0;
  // The loop ends only when the rest fits in seven signed bits, so that bit 6 of the last byte is
  // the sign. 64 therefore takes two bytes, 0xC0 0x00, because a lone 0x40 would read back as -64;
  // -65 becomes 0xBF 0x7F.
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
  // When resuming, the shift continues after the bytes already consumed, but value starts at zero
  // again. The caller has to OR the partial results of the calls together.
  uint32_t before = resume_count ? *resume_count : 0;
  uint64_t value = 0;
  uint32_t read = 0;
  complete = false;
  while (position < end) {
    uint8_t b = buffer[position++];
    uint32_t shift = 7 * (before + read);
    ++read;
    // Shifting by 64 or more is undefined, so groups beyond the tenth byte are consumed without
    // adding to the value.
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) {
      complete = true;
      break;
    }
  }
  total = before + read;
  if (!complete) {
    // Without a resume_count there is nowhere to record a partial value, so running out of bytes
    // is an error. By then position has already moved to the end.
    if (!resume_count) {
      throw QelError(1005, qel_translate(u"malformed data, needs to read after end of buffer", nullptr));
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
    // The sign bit is found from the total length, earlier calls included. A single byte 0x7F
    // gives bits = 7 and bit 6 set, so all bits from 7 up are filled and the result is -1. At 64
    // bits nothing is left to fill, and the shift would be undefined.
    uint32_t bits = 7 * total < 64 ? 7 * total : 64;
    if (bits < 64 && (value >> (bits - 1) & 1)) value |= ~uint64_t{0} << bits;
  }
  return static_cast<int64_t>(value);
}

// --- Bits and sizes -------------------------------------------------------------

uint32_t qel_bit_length(uint32_t value) { return value == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(value)); }

uint32_t qel_bit_length64(uint64_t value) {
  // The builtin is undefined for zero, so the high word is used only when it has a bit set: 1 <<
  // 32 gives 1 + 32 = 33.
  uint32_t high = static_cast<uint32_t>(value >> 32);
  return high != 0 ? qel_bit_length(high) + 32 : qel_bit_length(static_cast<uint32_t>(value));
}

uint32_t qel_prime_below_power_of_two(uint32_t n) {
  // 2^n minus the offset is the largest prime below 2^n (n = 0 and 1 aside).
  static const uint8_t kOffsets[32] = {0, 0, 1,  1, 3,  1,  3,  1, 5, 3,  3,  9,  3,  1, 3, 19,
                                       15, 1, 5, 1, 3, 9, 3, 15, 3, 39, 5, 39, 57, 3, 35, 1};
  // Keeps both the table index and the shift in range; larger n answers as 31 does, with 2^31 - 1.
  // For n = 4 the result is 16 - 3 = 13.
  if (n > 31) n = 31;
  return (uint32_t{1} << n) - kOffsets[n];
}

// --- Flags and names ----------------------------------------------------------

uint32_t qel_translate_flags(uint32_t value, const QelFlagTranslation* table, size_t rows, bool direction,
                             bool honour_inversion) {
  uint32_t result = 0;
  for (size_t i = 0; i < rows; ++i) {
    const QelFlagTranslation& row = table[i];
    uint32_t source = direction ? row.flag_b : row.flag_a;
    uint32_t target = direction ? row.flag_a : row.flag_b;
    // One matching bit is enough when a row's flag has several. An inverted row sets its target
    // when the source is clear, and value bits without a row are dropped.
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
  T v;
  // Copying instead of casting the pointer allows unaligned addresses and respects the aliasing
  // rules.
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

// The swap is unconditional, so the _be and _le names hold on a little-endian host.
uint32_t qel_read_uint32_be(const void* p) { return __builtin_bswap32(load<uint32_t>(p)); }
uint64_t qel_read_uint64_be(const void* p) { return __builtin_bswap64(load<uint64_t>(p)); }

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
  if (exponent == 0) {
    // Zero and subnormals have no implicit leading bit: the value is mantissa * 2^-24, so 0x0001
    // gives 2^-24.
    v = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa == 0 ? HUGE_VAL : std::nan("");
  } else {
    // Adds the implicit bit as 0x400; the 25 is the exponent bias 15 plus the 10 mantissa bits.
    // 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1.
    v = std::ldexp(static_cast<double>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  out = negative ? -v : v;
}

int qel_compare_bytes(const void* a, const void* b, size_t n, size_t* index) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  size_t i = 0;
  while (i < n && x[i] == y[i]) ++i;
  // Receives the length of the common prefix, which is n when the ranges are equal.
  if (index) *index = i;
  if (i == n) return 0;
  return x[i] < y[i] ? -1 : 1;
}

// Both pointers stand one past the last byte. The differing byte nearest the end decides the
// order, and count receives the length of the common suffix.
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

// Needs 32 digits without separators; they fill the bytes in text order.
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

uint32_t QelGuid::hash() const {
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) {
    // XORs the four words, built by shifts so that the hash does not depend on the host's byte
    // order.
    h ^= static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
         static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return h;
}
