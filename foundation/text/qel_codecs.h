#pragma once
// Small value codecs: hexadecimal digits and strings, colours, LEB128
// variable-length integers, bit lengths and hash-table primes, flag
// translation and enumeration-name tables, byte order and raw IEEE reads
// (half floats included), globally unique identifiers and base64.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

// --- Hexadecimal -------------------------------------------------------------

// Upper-case digit of the low 4 bits.
inline char qel_hex_digit(uint32_t value) { return "0123456789ABCDEF"[value & 0xF]; }

// Writes 2n upper-case digits, high nibble first; returns n.
size_t qel_encode_hex(const uint8_t* bytes, size_t n, char* out);
size_t qel_encode_hex(const uint8_t* bytes, size_t n, char16_t* out);

// Reads n pairs of upper-case digits, high nibble first, without validation.
void qel_decode_hex(const char* text, uint8_t* out, size_t n);
void qel_decode_hex(const char16_t* text, uint8_t* out, size_t n);
uint8_t qel_decode_hex_pair(uint32_t high, uint32_t low);

// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', -1 otherwise.
int qel_hex_value(uint32_t code_point);
// '0'-'9' and 'A'-'F' only.
[[nodiscard]] bool qel_is_hex_digit(uint32_t code_point);
[[nodiscard]] bool qel_is_octal_digit(uint32_t code_point);

// Half the text's length (rounded down) must be n, else QelError QEL_ERR_INCONSISTENT is
// raised. Digits of either case; false on an invalid digit or an odd length.
[[nodiscard]] bool decode_hexadecimal_string(const QelDescStr& text, uint8_t* out, size_t n);
// n must be twice the byte length of the bytes, else QelError QEL_ERR_INCONSISTENT is raised.
void encode_hexadecimal_string(const QelDescStr& bytes, char* out, size_t n);
void encode_hexadecimal_string(const QelDescStr& bytes, char16_t* out, size_t n);

// Raw bytes (65568) from hexadecimal text; false on invalid digits. QEL_ERR_NO_MEMORY is
// raised when the buffer cannot be allocated.
[[nodiscard]] bool qel_bytes_from_hex(const QelDescStr& text, QelDescStr& out);
// Upper-case hexadecimal (US-ASCII) of the bytes of a string.
void qel_hex_from_bytes(const QelDescStr& bytes, QelDescStr& out);

// --- Colours -------------------------------------------------------------------

// (b × alpha + a × (255 − alpha)) / 255 in signed arithmetic, truncated toward
// zero and clamped to 0..255. Weights above 255 extrapolate beyond b (1016 lands
// about four times as far from a as b is).
uint8_t qel_blend_channel(uint32_t a, uint32_t b, uint32_t alpha);

struct QelColour {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t alpha = 255;

  QelColour() = default;
  QelColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) : blue(b), green(g), red(r), alpha(a) {}

  // "#RRGGBB", or "#RRGGBBAA" when alpha is not 255 (UTF-8).
  QelDescStr to_string() const;
  // "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA"; QEL_ERR_BAD_FORMAT "invalid colour code".
  [[nodiscard]] QelError parse(const QelDescStr& text);
  // Each colour channel by qel_blend_channel towards the other's; the alpha
  // channel towards 255 with the same weight.
  QelColour blend(const QelColour& other, uint32_t alpha) const;

  bool operator==(const QelColour& o) const {
    return blue == o.blue && green == o.green && red == o.red && alpha == o.alpha;
  }
  bool operator!=(const QelColour& o) const { return !(*this == o); }

  struct Hash {
    size_t operator()(const QelColour& c) const {
      return static_cast<uint32_t>(c.blue) | static_cast<uint32_t>(c.green) << 8 |
             static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.alpha) << 24;
    }
  };
  struct Equality {
    bool operator()(const QelColour& a, const QelColour& b) const { return a == b; }
  };
};

// --- Variable-length integers (LEB128) --------------------------------------------

constexpr size_t kQelVarIntMaxBytes = 10;

// Unsigned LEB128; returns the number of bytes written (at most 10).
size_t qel_write_varuint(uint8_t* buffer, uint64_t value);
// Signed LEB128; returns the number of bytes written (at most 10).
size_t qel_write_varint(uint8_t* buffer, int64_t value);

// Reads from buffer[position] up to buffer[end]; the position advances past
// the bytes read. When the buffer ends before the last byte: with a resume
// count, the count of bytes consumed so far (earlier calls included) is
// stored and the partial value returned (the caller ORs it with the next
// call's result); without one QelError QEL_ERR_MALFORMED is raised. A complete read sets
// the resume count to 0.
uint64_t qel_read_varuint(const uint8_t* buffer, size_t end, size_t& position, uint32_t* resume_count = nullptr);
// The same, sign-extended once the value is complete.
int64_t qel_read_varint(const uint8_t* buffer, size_t end, size_t& position, uint32_t* resume_count = nullptr);

// --- Bits and sizes -------------------------------------------------------------

uint32_t qel_bit_length(uint32_t value);
uint32_t qel_bit_length64(uint64_t value);
// The largest prime below 2^n for n from 2 to 31 (1 for 0, 2 for 1); larger
// n answer as 31.
uint32_t qel_prime_below_power_of_two(uint32_t n);

// --- Flags and names ----------------------------------------------------------

struct QelFlagTranslation {
  uint32_t flag_a;
  uint32_t flag_b;
  bool inverted;
};

// For each row the source flag is B when direction is true, A otherwise; a row
// whose source flag is set (or, honouring inversion on an inverted row, clear)
// adds the other column's flag.
uint32_t qel_translate_flags(uint32_t value, const QelFlagTranslation* table, size_t rows, bool direction,
                             bool honour_inversion);

// Row i names value i.
struct QelEnumNames {
  const QelStrLiteral* rows;
  uint32_t count;
};

// Row `value`, attached; a value at or beyond the row count gives row 0.
QelDescStr qel_enum_name(uint32_t value, const QelEnumNames& table);
// The first row equal to the text (case mode 0).
[[nodiscard]] bool qel_enum_value(const QelDescStr& text, const QelEnumNames& table, uint32_t& value);

// --- Byte order and raw reads ----------------------------------------------------

uint32_t qel_swap32(uint32_t value);
uint64_t qel_swap64(uint64_t value);
uint32_t qel_read_uint32_be(const void* p);
uint64_t qel_read_uint64_be(const void* p);
double qel_read_double_le(const void* p);
double qel_read_double_be(const void* p);
float qel_read_float_le(const void* p);
float qel_read_float_be(const void* p);
// IEEE 754 binary16 at p, converted exactly.
void qel_read_half_float(const void* p, double& out, bool little_endian);

// −1, 0 or 1 by unsigned byte order at the first difference; index gets the
// number of equal leading bytes.
int qel_compare_bytes(const void* a, const void* b, size_t n, size_t* index = nullptr);
// The n bytes that end at a_end and b_end, compared from the last one back;
// count gets the number of equal trailing bytes.
int qel_compare_bytes_backward(const void* a_end, const void* b_end, size_t n, size_t* count = nullptr);

// --- Globally unique identifiers -----------------------------------------------------

// 32 upper-case digits of 16 bytes.
void qel_encode_hex16(const uint8_t* bytes, char* out);

class QelGuid {
 public:
  uint8_t bytes[16] = {};

  QelGuid() = default;
  // From 32 hexadecimal digits ('0'-'9', 'A'-'F'); result 0, or QEL_ERR_INCONSISTENT (the
  // identifier is then unspecified).
  QelGuid(const QelDescStr& text, QelError& result);
  [[nodiscard]] static QelError parse(const QelDescStr& text, QelGuid& out);
  // 32 upper-case digits, unchecked.
  static QelGuid from_hex(const char* digits);
  static QelGuid from_hex(const char16_t* digits);

  QelDescStr to_string() const;  // US-ASCII
  int compare(const QelGuid& other) const;
  uint32_t hash() const;
  // A new random (version 4) identifier from the system; QelError on failure.
  static QelGuid create_new();

  bool operator==(const QelGuid& o) const { return compare(o) == 0; }
  bool operator!=(const QelGuid& o) const { return compare(o) != 0; }
  bool operator<(const QelGuid& o) const { return compare(o) < 0; }

  struct Hash {
    size_t operator()(const QelGuid& g) const { return g.hash(); }
  };
};

// --- Base64 (RFC 4648, "=" padding, no line breaks) -----------------------------------------

// US-ASCII text; QelError QEL_ERR_NO_MEMORY when the output cannot be made.
QelDescStr qel_base64_encode(const uint8_t* bytes, size_t count);
// Decodes into at most capacity bytes and returns the number decoded. ASCII
// white space is skipped. Text that is not base64 gives 0 and, when asked,
// QEL_ERR_BAD_FORMAT in *error; a capacity too small gives 0 and QEL_ERR_BUFFER_TOO_SMALL (0 otherwise).
size_t qel_base64_decode(const QelDescStr& text, uint8_t* bytes, size_t capacity, int32_t* error = nullptr);
