// Small value codecs: hexadecimal, colours, LEB128, primes, flags, byte
// order, half floats (against Python's struct 'e'), GUIDs and base64.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/string.h>

#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_codecs.h"

namespace {

// Copies the string's raw bytes by byte length, without transcoding, so zero bytes inside survive
// and a comparison sees exactly what the codec stored in its own encoding.
std::string bytes_of(const QelDescStr& s) {
  return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length());
}

// Goes through wxString to UTF-8, so expected messages can be plain literals whatever encoding the
// description has. Call it straight after the failing call, before another error can set a new
// description.
std::string thread_text() {
  QelDescStr t = QelError::get_thread_description().text;
  return std::string(t.to_wx_string().utf8_str());
}

TEST(Hex, DigitsAndValues) {
  EXPECT_EQ(qel_hex_digit(10), 'A');
  // Only the low four bits choose the digit: 0x1F & 0xF is 15, hence 'F'.
  EXPECT_EQ(qel_hex_digit(0x1F), 'F');
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7C};
  // Eight digits and a zero from the initializer, which EXPECT_STREQ needs. The encoder's result
  // counts the source bytes (4), not the characters written.
  char text[9] = {};
  EXPECT_EQ(qel_encode_hex(bytes, 4, text), 4u);
  EXPECT_STREQ(text, "0AFF007C");
  uint8_t back[4];
  qel_decode_hex(text, back, 4);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  // Exactly eight units, with no room for a terminator, so the encoder must not append one and the
  // comparison passes the length itself.
  char16_t wide[8];
  qel_encode_hex(bytes, 4, wide);
  EXPECT_EQ(std::u16string(wide, 8), u"0AFF007C");
  EXPECT_EQ(qel_decode_hex_pair('7', 'C'), 0x7C);
  EXPECT_EQ(qel_hex_value('f'), 15);
  EXPECT_EQ(qel_hex_value('G'), -1);
  EXPECT_TRUE(qel_is_hex_digit('F'));
  // The digit test takes upper case alone, although qel_hex_value above reads 'f' as 15. The two
  // are not interchangeable as a check before decoding.
  EXPECT_FALSE(qel_is_hex_digit('f'));
  EXPECT_TRUE(qel_is_octal_digit('7'));
  EXPECT_FALSE(qel_is_octal_digit('8'));
}

TEST(Hex, HexadecimalStrings) {
  uint8_t out[2] = {};
  EXPECT_TRUE(decode_hexadecimal_string(QEL_STR(u"0aFf"), out, 2));
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // An odd digit count has two outcomes. Three digits with a byte count of 1 return false, as a
  // bad digit does, while the same text with a count of 2 throws further down.
  EXPECT_FALSE(decode_hexadecimal_string(QEL_STR(u"0aF"), out, 1));
  EXPECT_FALSE(decode_hexadecimal_string(QEL_STR("0g"), out, 1));
  try {
    static_cast<void>(decode_hexadecimal_string(QEL_STR(u"0aF"), out, 2));
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(thread_text(), "decode_hexadecimal_string");
  }
  char text[4];
  // The length is given explicitly because these are raw bytes, not text. 65568 is the same
  // encoding that qel_bytes_from_hex gives its result below.
  encode_hexadecimal_string(QelDescStr(reinterpret_cast<const uint8_t*>("\x01\xAB"), 2, 65568), text, 4);
  EXPECT_EQ(std::string(text, 4), "01AB");
  // Two bytes need four characters, so room for three throws rather than writing a shortened text.
  EXPECT_THROW(encode_hexadecimal_string(QEL_STR("ab"), text, 3), QelError);

  QelDescStr raw;
  ASSERT_TRUE(qel_bytes_from_hex(QEL_STR(u8"00ff10"), raw));
  EXPECT_EQ(raw.get_encoding(), 65568u);
  // The explicit 3 matters: built from the literal alone, the string would end at its leading zero
  // byte and be empty.
  EXPECT_EQ(bytes_of(raw), std::string("\x00\xFF\x10", 3));
  EXPECT_FALSE(qel_bytes_from_hex(QEL_STR("zz"), raw));
  QelDescStr hex;
  qel_hex_from_bytes(QelDescStr(reinterpret_cast<const uint8_t*>("\x00\xFF\x10"), 3, 65568), hex);
  EXPECT_EQ(hex.get_encoding(), 20127u);
  EXPECT_EQ(bytes_of(hex), "00FF10");
}

TEST(Colour, TextForms) {
  // An alpha of 255, the default for three channels, is left out of the text; another value such
  // as 64 is appended as two more digits (40).
  EXPECT_EQ(bytes_of(QelColour(255, 128, 0).to_string()), "#FF8000");
  EXPECT_EQ(bytes_of(QelColour(255, 128, 0, 64).to_string()), "#FF800040");
  EXPECT_EQ(QelColour().to_string().get_encoding(), 65001u);

  // Short forms double each digit: #f80 gives FF, 88, 00, that is 255, 136, 0. Four digits include
  // alpha, so #FF80 is not a cut-off long form but red FF, green FF, blue 88 and alpha 00.
  struct Case {
    QelDescStr text;
    int r, g, b, a;
  } good[] = {
      {QEL_STR(u"#f80"), 255, 136, 0, 255},      {QEL_STR(u"#FF800040"), 255, 128, 0, 64},
      {QEL_STR(u"#F80A"), 255, 136, 0, 170},     {QEL_STR("#FF80"), 255, 255, 136, 0},
      {QEL_STR(u8"#00ff7f"), 0, 255, 127, 255},
  };
  for (const Case& c : good) {
    QelColour colour;
    ASSERT_EQ(colour.parse(c.text).code(), 0) << bytes_of(c.text);
    EXPECT_EQ(colour, QelColour(c.r, c.g, c.b, c.a)) << bytes_of(c.text);
  }
  // One text for each way to fail: no '#', five digits, letters outside hexadecimal, nothing at
  // all, and three non-ASCII characters whose count alone would be acceptable.
  for (QelDescStr bad : {QEL_STR(u"FF8000"), QEL_STR(u"#FF800"), QEL_STR(u"#GG0000"), QEL_STR(u""),
                         QEL_STR(u"#\u00e9\u00e9\u00e9")}) {
    QelColour colour(1, 2, 3, 4);
    QelError e = colour.parse(bad);
    EXPECT_EQ(e.code(), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(thread_text(), "invalid colour code");
  }
  // Channels read before the failure keep their values; alpha is cleared.
  QelColour colour(1, 2, 3, 4);
  EXPECT_EQ(colour.parse(QEL_STR(u"#1122zz")).code(), QEL_ERR_BAD_FORMAT);
  // 11 and 22 were stored before "zz" failed, so blue still has its initial 3.
  EXPECT_EQ(colour, QelColour(0x11, 0x22, 3, 0));

  // The weight counts in 255ths of the way from the first value to the second: 0 keeps the first,
  // 255 gives the second, and 128 of 255 steps from 0 to 255 is 128.
  EXPECT_EQ(qel_blend_channel(0, 255, 128), 128);
  EXPECT_EQ(qel_blend_channel(100, 200, 255), 200);
  EXPECT_EQ(qel_blend_channel(100, 200, 0), 100);
  // 51 is a fifth of 255, so each colour channel moves from 0 to 51. Alpha is blended towards 255
  // by the same weight and also ends at 51.
  QelColour mixed = QelColour(0, 0, 0, 0).blend(QelColour(255, 255, 255), 51);
  EXPECT_EQ(mixed, QelColour(51, 51, 51, 51));
  EXPECT_TRUE(QelColour::Equality()(QelColour(1, 2, 3), QelColour(1, 2, 3)));
  EXPECT_NE(QelColour::Hash()(QelColour(1, 2, 3)), QelColour::Hash()(QelColour(3, 2, 1)));
}

TEST(Colour, WeightsAboveFullExtrapolate) {
  // (b * w + a * (255 - w)) / 255, truncated toward zero, clamped to 0..255.
  struct Case {
    // The inputs are unsigned, but 255 - weight goes negative above 255 and b * weight can pass 32
    // bits (255 * 0xFFFFFFFF), so the blend needs signed arithmetic wider than that.
    uint32_t a, b, weight;
    int expected;
  } cases[] = {
      {255, 0xE8, 1016, 163},  // 41657 / 255 = 163.4
      {255, 0xD5, 1016, 87},   // 22353 / 255 = 87.7
      {255, 0xB6, 1016, 0},    // -9143: below 0, clamped
      {0, 10, 1016, 39},       // 10160 / 255 = 39.8, not rounded
      {0, 200, 1016, 255},     // above 255, clamped
      {100, 100, 5000, 100},   // no distance, nowhere to go
      {255, 0, 256, 0},        // the first weight past full: just beyond b, clamped
      {10, 20, 256, 20},       // 5110 / 255 = 20.04
      {0, 255, 0xFFFFFFFF, 255},
      {255, 0, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel_blend_channel(c.a, c.b, c.weight), c.expected) << c.a << " " << c.b << " " << c.weight;
  // Weights up to 255 keep their results (the formula stays non-negative there).
  for (uint32_t w : {0u, 1u, 64u, 128u, 254u, 255u})
    for (uint32_t a : {0u, 17u, 255u})
      for (uint32_t b : {0u, 200u, 255u})
        EXPECT_EQ(qel_blend_channel(a, b, w), (b * w + a * (255 - w)) / 255) << a << " " << b << " " << w;
  // The alpha moves towards 255 with the same weight.
  EXPECT_EQ(QelColour(255, 255, 255).blend(QelColour(0xB6, 0xD5, 0xE8), 1016), QelColour(0, 0x57, 0xA3));
  EXPECT_EQ(QelColour(0, 0, 0, 100).blend(QelColour(0, 0, 0, 0), 1016).alpha, 255);
  // (255 * 128 + 100 * 127) / 255 = 45340 / 255 = 177.8, truncated to 177. The other colour's
  // alpha of 0 has no part in it.
  EXPECT_EQ(QelColour(0, 0, 0, 100).blend(QelColour(0, 0, 0, 0), 128).alpha, 177);
}

TEST(VarInt, WritesTheListedForms) {
  // Seven bits a byte, lowest group first, with the top bit set while more follow. 300 is 0x12C:
  // the low group 0x2C becomes AC, then 300 >> 7 leaves 02. Nine groups hold 63 bits, so the
  // largest value needs a tenth byte for its last bit.
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } unsigned_cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~0ULL, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : unsigned_cases) {
    uint8_t buffer[kQelVarIntMaxBytes];
    size_t n = qel_write_varuint(buffer, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), c.bytes) << c.value;
    size_t position = 0;
    EXPECT_EQ(qel_read_varuint(buffer, n, position), c.value);
    // The reader must stop exactly where the writer did, since callers find the next value by this
    // position.
    EXPECT_EQ(position, n);
  }
  // Bit 6 of the last byte is the sign. 64 therefore cannot be the single byte 40, which reads as
  // -64, and takes a second group: C0 00. Likewise -65 leaves 3F in its low group, written BF, and
  // then -1, written 7F.
  struct SignedCase {
    int64_t value;
    std::vector<uint8_t> bytes;
  } signed_cases[] = {
      {0, {0x00}},   {-1, {0x7F}},          {63, {0x3F}},
      {64, {0xC0, 0x00}}, {-64, {0x40}},     {-65, {0xBF, 0x7F}},
      {INT64_MIN, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}},
      {INT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
  };
  for (const SignedCase& c : signed_cases) {
    uint8_t buffer[kQelVarIntMaxBytes];
    size_t n = qel_write_varint(buffer, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), c.bytes) << c.value;
    size_t position = 0;
    EXPECT_EQ(qel_read_varint(buffer, n, position), c.value);
    EXPECT_EQ(position, n);
  }
}

TEST(VarInt, ResumesAcrossBuffers) {
  const uint8_t first[] = {0x80};
  const uint8_t second[] = {0x01};
  uint32_t resume = 0;
  size_t position = 0;
  // With a resume counter, running out of input in the middle of a value is no error. The call
  // returns the bits so far and sets the counter to 1, so that the next call places its group at
  // bit 7: 1 << 7 is 128. Completing the value resets the counter to 0, ready for the next one.
  uint64_t partial = qel_read_varuint(first, 1, position, &resume);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(resume, 1u);
  EXPECT_EQ(position, 1u);
  // The position belongs to the buffer, not to the value, so it restarts with each new piece while
  // the resume counter carries on.
  position = 0;
  uint64_t rest = qel_read_varuint(second, 1, position, &resume);
  EXPECT_EQ(partial | rest, 128u);
  EXPECT_EQ(resume, 0u);

  // A signed value split in two: -200 is B8 7E.
  const uint8_t a[] = {0xB8};
  const uint8_t b[] = {0x7E};
  position = 0;
  int64_t low = qel_read_varint(a, 1, position, &resume);
  position = 0;
  int64_t high = qel_read_varint(b, 1, position, &resume);
  // The first piece gives 0x38 = 56. The second has its sign bit set and gives -2 << 7 = -256; 56
  // | -256 is -200.
  EXPECT_EQ(low | high, -200);

  position = 0;
  try {
    // The same cut-off byte without a resume counter throws, because the caller has no means to
    // continue.
    qel_read_varuint(first, 1, position);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_MALFORMED);
    EXPECT_EQ(thread_text(), "malformed data, needs to read after end of buffer");
  }
  // Groups beyond bit 63 are dropped.
  const uint8_t long_form[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  position = 0;
  EXPECT_EQ(qel_read_varuint(long_form, sizeof long_form, position), ~0ULL);
  // The dropped groups are still consumed, so the position ends after the eleventh byte and a
  // following value would be read from the right place.
  EXPECT_EQ(position, sizeof long_form);
}

TEST(Bits, LengthsAndPrimes) {
  EXPECT_EQ(qel_bit_length(0), 0u);
  EXPECT_EQ(qel_bit_length(1), 1u);
  EXPECT_EQ(qel_bit_length(255), 8u);
  EXPECT_EQ(qel_bit_length(0x80000000u), 32u);
  EXPECT_EQ(qel_bit_length64(1ULL << 40), 41u);
  EXPECT_EQ(qel_bit_length64(5), 3u);
  // The two smallest arguments are special: 0 gives 1, which is no prime, and 1 gives 2, which is
  // not below 2^1. The search further down therefore starts at 2.
  EXPECT_EQ(qel_prime_below_power_of_two(0), 1u);
  EXPECT_EQ(qel_prime_below_power_of_two(1), 2u);
  EXPECT_EQ(qel_prime_below_power_of_two(2), 3u);
  EXPECT_EQ(qel_prime_below_power_of_two(8), 251u);
  EXPECT_EQ(qel_prime_below_power_of_two(10), 1021u);
  EXPECT_EQ(qel_prime_below_power_of_two(31), 2147483647u);
  // Plain trial division, independent of the code under test. The 64-bit type keeps d * d from
  // overflowing for values near 2^31.
  auto is_prime = [](uint64_t n) {
    if (n < 2) return false;
    for (uint64_t d = 2; d * d <= n; ++d)
      if (n % d == 0) return false;
    return true;
  };
  for (uint32_t n = 2; n <= 31; ++n) {
    uint64_t p = qel_prime_below_power_of_two(n);
    ASSERT_TRUE(is_prime(p)) << n;
    // Being prime is not enough: no number between the result and 2^n may be prime either, which
    // makes it the largest one.
    for (uint64_t q = p + 1; q < (1ULL << n); ++q) ASSERT_FALSE(is_prime(q)) << n;
  }
}

TEST(Flags, TranslationAndNames) {
  // The third member marks an inverted flag. For 0x2, the missing 0x1 yields 0x100 and the present
  // 0x2 yields 0x200, together 0x300.
  const QelFlagTranslation table[] = {{0x1, 0x100, true}, {0x2, 0x200, false}, {0x4, 0x400, false}};
  EXPECT_EQ(qel_translate_flags(0x2, table, 3, false, true), 0x300u);
  EXPECT_EQ(qel_translate_flags(0x3, table, 3, false, true), 0x200u);
  // With the last argument false, inversion is ignored and 0x1 maps straight to 0x100.
  EXPECT_EQ(qel_translate_flags(0x3, table, 3, false, false), 0x300u);
  // The fourth argument turns the direction round: 0x400 gives 0x4, and the absent 0x100, being
  // inverted, gives 0x1.
  EXPECT_EQ(qel_translate_flags(0x400, table, 3, true, true), 0x5u);

  static const QelStrLiteral rows[] = {qel_lit(u""), qel_lit(u"exact"), qel_lit(u"fixed-diff")};
  QelEnumNames names{rows, 3};
  EXPECT_EQ(std::string(qel_enum_name(1, names).to_wx_string().utf8_str()), "exact");
  EXPECT_TRUE(qel_enum_name(3, names).is_empty());
  // An index past the last row gives an empty string that still counts as attached, so callers
  // can't tell it from row 0 by emptiness.
  EXPECT_TRUE(qel_enum_name(3, names).is_attached());
  uint32_t value = 99;
  ASSERT_TRUE(qel_enum_value(QEL_STR(u8"fixed-diff"), names, value));
  EXPECT_EQ(value, 2u);
  // Empty text is a valid name here because row 0 is empty; it succeeds with 0 instead of
  // reporting no match.
  ASSERT_TRUE(qel_enum_value(QEL_STR(""), names, value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(qel_enum_value(QEL_STR(u"Exact"), names, value));
}

TEST(ByteOrder, SwapsAndReads) {
  EXPECT_EQ(qel_swap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(qel_swap64(0x1122334455667788ULL), 0x8877665544332211ULL);
  // 1.0 as an IEEE double is 0x3FF0000000000000, so the same eight bytes serve the floating-point
  // and the integer readers.
  const uint8_t be[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(qel_read_double_be(be), 1.0);
  EXPECT_EQ(qel_read_uint32_be(be), 0x3FF00000u);
  EXPECT_EQ(qel_read_uint64_be(be), 0x3FF0000000000000ULL);
  const uint8_t le[] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(qel_read_double_le(le), 1.0);
  const uint8_t f_be[] = {0xC0, 0x00, 0x00, 0x00};
  const uint8_t f_le[] = {0x00, 0x00, 0x00, 0xC0};
  EXPECT_EQ(qel_read_float_be(f_be), -2.0f);
  EXPECT_EQ(qel_read_float_le(f_le), -2.0f);

  size_t index = 99;
  EXPECT_EQ(qel_compare_bytes("abcd", "abzd", 4, &index), -1);
  EXPECT_EQ(index, 2u);
  // Bytes compare as unsigned: 0xF0 is greater than 0x10, while as signed characters it would be
  // negative and the result -1.
  EXPECT_EQ(qel_compare_bytes("ab\xF0", "ab\x10", 3, &index), 1);
  EXPECT_EQ(qel_compare_bytes("abc", "abc", 3, &index), 0);
  // For equal input the index is the full length, not an untouched or zero value.
  EXPECT_EQ(index, 3u);
  const char* a = "xxabc";
  const char* b = "yzabc";
  // The pointers stand one past the last byte. The index counts equal bytes from the end: c, b and
  // a match, then 'x' against 'z' decides, so it is 3.
  EXPECT_EQ(qel_compare_bytes_backward(a + 5, b + 5, 5, &index), -1);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(qel_compare_bytes_backward(a + 5, b + 5, 3, &index), 0);
}

TEST(HalfFloat, ListedValues) {
  double v = 0;
  const uint8_t one_le[] = {0x00, 0x3C}, one_be[] = {0x3C, 0x00}, minus_two[] = {0x00, 0xC0}, inf[] = {0x00, 0x7C};
  qel_read_half_float(one_le, v, true);
  EXPECT_EQ(v, 1.0);
  qel_read_half_float(one_be, v, false);
  EXPECT_EQ(v, 1.0);
  qel_read_half_float(minus_two, v, true);
  EXPECT_EQ(v, -2.0);
  qel_read_half_float(inf, v, true);
  EXPECT_TRUE(std::isinf(v) && v > 0);
}

TEST(HalfFloat, EveryPatternAgreesWithPythonStruct) {
  std::string command = std::string("python3 ") + BIVANE_TOOLS_DIR + "/half_floats.py";
  FILE* p = popen(command.c_str(), "r");
  if (!p) GTEST_SKIP() << "python3 not available";
  char line[64];
  int checked = 0;
  while (fgets(line, sizeof line, p)) {
    unsigned bits = 0;
    char expected[32] = {};
    // Lines that don't hold a pattern and a value are passed over without being counted, so the
    // total at the end reveals them.
    if (std::sscanf(line, "%4x %31s", &bits, expected) != 2) continue;
    const uint8_t le[2] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
    const uint8_t be[2] = {le[1], le[0]};
    double from_le = 0, from_be = 0;
    qel_read_half_float(le, from_le, true);
    qel_read_half_float(be, from_be, false);
    // A NaN has many bit patterns, so it is checked by kind. Other values are compared by their 64
    // bits, which also tells -0.0 from 0.0.
    if (std::string(expected) == "nan") {
      ASSERT_TRUE(std::isnan(from_le) && std::isnan(from_be)) << line;
    } else {
      uint64_t want = std::stoull(expected, nullptr, 16), got_le, got_be;
      std::memcpy(&got_le, &from_le, 8);
      std::memcpy(&got_be, &from_be, 8);
      ASSERT_EQ(got_le, want) << line;
      ASSERT_EQ(got_be, want) << line;
    }
    ++checked;
  }
  int status = pclose(p);
  // popen starts a shell and can succeed even where python3 is absent, so that case shows here as
  // no lines and a failing status. Output that breaks off halfway is not skipped but fails the
  // count of 2^16 patterns.
  if (checked == 0 && status != 0) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(checked, 65536);
}

TEST(Guid, TextForms) {
  const char16_t* digits = u"00112233445566778899AABBCCDDEEFF";
  QelError result(QEL_OK);
  QelGuid g(QelDescStr(digits), result);
  ASSERT_EQ(result.code(), 0);
  EXPECT_EQ(g.bytes[0], 0x00);
  EXPECT_EQ(g.bytes[15], 0xFF);
  EXPECT_EQ(bytes_of(g.to_string()), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(g.to_string().get_encoding(), 20127u);
  EXPECT_EQ(QelGuid::from_hex(digits), g);
  EXPECT_EQ(QelGuid::from_hex("00112233445566778899AABBCCDDEEFF"), g);
  // The hash is the XOR of the four 32-bit words, each taken low byte first: bytes 00 11 22 33
  // form 0x33221100.
  EXPECT_EQ(g.hash(), 0x33221100u ^ 0x77665544u ^ 0xBBAA9988u ^ 0xFFEEDDCCu);

  // 31 digits, 33 digits, a hyphen within the right total of 32 characters, lower-case digits, and
  // nothing. Unlike decode_hexadecimal_string, the parser refuses lower case.
  for (QelDescStr bad : {QEL_STR(u"00112233445566778899AABBCCDDEEF"), QEL_STR(u"00112233445566778899AABBCCDDEEFF0"),
                         QEL_STR(u"00112233-445566778899AABBCCDDEEF"), QEL_STR(u"00112233445566778899aabbccddeeff"),
                         QEL_STR(u"")}) {
    QelGuid other;
    QelError e = QelGuid::parse(bad, other);
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(thread_text(), "QelGuid::QelGuid wrong initialization, wrong character or wrong number of digits");
  }
  QelGuid smaller = QelGuid::from_hex("00112233445566778899AABBCCDDEEFE");
  EXPECT_EQ(smaller.compare(g), -1);
  EXPECT_EQ(g.compare(smaller), 1);
  EXPECT_TRUE(smaller < g);
}

TEST(Guid, NewIdentifiersAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    QelGuid g = QelGuid::create_new();
    // The version digit is in byte 7, not 6, because the third field is stored low byte first. The
    // top two bits of byte 8 hold the variant, binary 10.
    EXPECT_EQ(g.bytes[7] >> 4, 4);
    EXPECT_EQ(g.bytes[8] & 0xC0, 0x80);
    seen.insert(bytes_of(g.to_string()));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Base64, EncodesAndDecodes) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
               {std::string("\x00\xFF\xFE", 3), "AP/+"}};
  for (const Case& c : cases) {
    QelDescStr text = qel_base64_encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(text.get_encoding(), 20127u);
    EXPECT_EQ(bytes_of(text), c.text);
    uint8_t out[16];
    // Starts at -1 so that the check for 0 proves the decoder sets it on success too.
    int32_t error = -1;
    size_t n = qel_base64_decode(text, out, sizeof out, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
  }
  // 600 bytes give 800 characters.
  std::vector<uint8_t> chunk(600, 0x5A);
  // Each three bytes become four characters, 200 * 4 = 800, so no line breaks are inserted into
  // long output.
  EXPECT_EQ(qel_base64_encode(chunk.data(), chunk.size()).length(), 800);

  uint8_t out[16];
  int32_t error = 0;
  // White space is skipped both between groups and at the end.
  EXPECT_EQ(qel_base64_decode(QEL_STR(u"Zm9v\nYmFy "), out, sizeof out, &error), 6u);
  EXPECT_EQ(error, 0);
  // A bad character voids the whole result: the count is 0 even though "Zm9v" before it was valid.
  EXPECT_EQ(qel_base64_decode(QEL_STR("Zm9v*mFy"), out, sizeof out, &error), 0u);
  EXPECT_EQ(error, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(qel_base64_decode(QEL_STR(u"Zm9v\u00e9"), out, sizeof out, &error), 0u);
  EXPECT_EQ(error, QEL_ERR_BAD_FORMAT);
  // Six decoded bytes don't fit in three. The count is 0 rather than 3, so a caller can't take a
  // partial result for a complete one.
  EXPECT_EQ(qel_base64_decode(QEL_STR("Zm9vYmFy"), out, 3, &error), 0u);
  EXPECT_EQ(error, QEL_ERR_BUFFER_TOO_SMALL);
}

}  // namespace
