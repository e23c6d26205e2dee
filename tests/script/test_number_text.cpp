// Number text: the literal parsers, the 15-digit formatting and the
// decimal parser against python3's float().
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "script/qel_number_text.h"
#include "script/qel_runtime.h"
#include "script_test_util.h"

namespace {

// Converts numbers to text and back, and compares the results with fixed tables and with python3.
// text16 widens each char by itself, so the tables hold plain ASCII. The conversion calls are
// static or free functions, so no interpreter is set up. The last test goes a different way: it
// writes random decimals to a temporary file, lets python3 print the bits of each double, and
// compares them with the parser's own bits.
QelDescStr text16(const std::string& s) { return QelDescStr(std::u16string(s.begin(), s.end()).c_str()); }

std::string formatted(double value) { return utf8(QelInterpretRuntime::number_text(value)); }

}  // namespace

// This conversion accepts a comma as decimal point and reads a leading zero as decimal, so "012"
// is 12, while parse_number_literal below reads "017" as octal. Blank text counts as 0, not NaN.
TEST(ScriptNumberText, TextToNumber) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {" -12 ", -12}, {"", 0},        {"   ", 0},      {"1,5", 1.5},   {"0x1A", 26},   {"0X1a", 26},
      {"012", 12},    {"08", 8},      {"Infinity", INFINITY},        {"-Infinity", -INFINITY},
      {"+ 7", 7},     {".5", 0.5},    {"5.", 5},       {"1e3", 1000},  {"-0", -0.0},
  };
  for (const Case& c : cases) {
    double value = QelInterpretRuntime::text_to_number(text16(c.text));
    EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    // -0.0 equals 0.0 in the check above, so only the sign bit shows that "-0" keeps its sign.
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << '"' << c.text << '"';
  }
  // A sign, exponent mark or "0x" without digits gives NaN, and so does trailing text. Blanks may
  // follow a sign, as in "+ 7", but a second sign may not.
  for (const char* text : {"-", "+", "abc", "1e", "0x", "1.2.3", "Infinityx", "- -1"})
    EXPECT_TRUE(std::isnan(QelInterpretRuntime::text_to_number(text16(text)))) << '"' << text << '"';
}

// Values are rounded to 15 significant digits, which turns 0.30000000000000004 into "0.3" and
// 9007199254740991 into 900719925474099 followed by a filler 0. Exponent form starts at 1e21 and
// below 1e-6, and negative zero loses its sign.
TEST(ScriptNumberText, Formatting) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012346000000"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {123.456, "123.456"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {NAN, "NaN"},
      {-INFINITY, "-Infinity"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {5e-324, "4.94065645841247e-324"},
      {9.995, "9.995"},
      {0.5e-6, "5e-7"},
      // Whole numbers: up to 15 digits written directly, longer ones keep
      // the general form's 15 significant digits.
      {7, "7"},
      {-42, "-42"},
      {4294967295.0, "4294967295"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {1e15, "1000000000000000"},
      {1234567890123456.0, "1234567890123460"},
      {9007199254740991.0, "9007199254740990"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.value), c.text) << c.text;
}

TEST(ScriptNumberText, DigitsInOtherRadixes) {
  // These counts bound what survives a conversion: 13 hexadecimal digits carry at most 52 bits,
  // one fewer than a double's 53.
  EXPECT_EQ(number_digit_count(1, 10), 15);
  EXPECT_EQ(number_digit_count(1, 2), 53);
  EXPECT_EQ(number_digit_count(1, 16), 13);
  QelDescStr text;
  ASSERT_TRUE(number_to_text(255, 16, text));
  EXPECT_EQ(utf8(text), "ff");
  text = QelDescStr();
  ASSERT_TRUE(number_to_text(0.5, 2, text));
  EXPECT_EQ(utf8(text), "0.1");
  // 53 binary digits hold every double: the digits give the value back,
  // also where the logarithm of the value rounds up to the next power
  // (the largest double, 2^53 - 1).
  for (double v : {1.7976931348623157e308, 9007199254740991.0, 4503599627370495.5, 0x1p1023, 0x1.fffffffffffffp-1,
                   0x1.fffffffffffffp-1022, 5e-324, 0.1, 1.0 / 3, 1e23, 123456789.0}) {
    // The mantissa is a whole number of digit_count digits and the exponent belongs to its first
    // digit, so the last digit has the weight exponent - (digit_count - 1). For 2^53 - 1 that is
    // 52 - 52 = 0, and the mantissa is the value itself.
    const QelNumberDigits d = number_to_digits(v, 53, 2);
    EXPECT_EQ(std::ldexp(static_cast<double>(d.mantissa), d.exponent - (d.digit_count - 1)), v) << v;
  }
  // Rounding may carry into a new leading digit: 999999999999999.9 has 15 nines before the point
  // and becomes 10^15. In radix 16 the last value is 13 digits f and an 8, which rounds up to 1.
  // The exponent is written in decimal in radix 2 too.
  const struct {
    double value;
    int32_t radix;
    const char* text;
  } kRadixCases[] = {
      {9007199254740991.0, 2, "1.1111111111111111111111111111111111111111111111111111e+52"},
      {4503599627370495.5, 2, "1.1111111111111111111111111111111111111111111111111111e+51"},
      {9.999999999999999e22, 10, "1e+23"},
      {999999999999999.9, 10, "1000000000000000"},
      {1e21, 10, "1e+21"},
      {0x1.fffffffffffffp-1, 16, "1"},
  };
  for (const auto& c : kRadixCases) {
    text = QelDescStr();
    ASSERT_TRUE(number_to_text(c.value, c.radix, text));
    EXPECT_EQ(utf8(text), c.text) << c.value << " in radix " << c.radix;
  }
  // Zero has no leading digit to take an exponent from, so both fields must come out as 0.
  QelNumberDigits zero = number_to_digits(0, 15, 10);
  EXPECT_EQ(zero.mantissa, 0u);
  EXPECT_EQ(zero.exponent, 0);
}

// Radix -1 lets the prefix decide: "0x" is hexadecimal, a leading 0 octal, anything else decimal.
// "08" therefore fails, as 8 is no octal digit.
TEST(ScriptNumberText, Literals) {
  double value = 0;
  EXPECT_TRUE(parse_number_literal(text16("0x1F"), -1, value, false));
  EXPECT_EQ(value, 31);
  EXPECT_TRUE(parse_number_literal(text16("017"), -1, value, false));
  EXPECT_EQ(value, 15);
  EXPECT_TRUE(parse_number_literal(text16("0"), -1, value, false));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(parse_number_literal(text16("2147483648"), -1, value, false));
  EXPECT_EQ(value, 2147483648.0);
  EXPECT_TRUE(parse_number_literal(text16("ff"), 16, value, false));
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(parse_number_literal(text16("08"), -1, value, false));
  EXPECT_FALSE(parse_number_literal(text16("12a"), -1, value, false));
  // Reset first, so that the NaN below can only come from the failing call.
  value = 0;
  EXPECT_FALSE(parse_number_literal(text16("0x"), -1, value, true));
  EXPECT_TRUE(std::isnan(value));

  EXPECT_TRUE(parse_decimal_number(text16("08.5"), false, value));
  EXPECT_EQ(value, 8.5);
  // With the flag set, the longest valid start of the text is enough: "12e" gives 12. A lone "+"
  // has no such start and fails either way.
  EXPECT_TRUE(parse_decimal_number(text16("12e"), true, value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(parse_decimal_number(text16("12e"), false, value));
  EXPECT_TRUE(parse_decimal_number(text16("Infinityabc"), true, value));
  EXPECT_EQ(value, INFINITY);
  // Overflow is a success that yields infinity, not a parse failure.
  EXPECT_TRUE(parse_decimal_number(text16("1e400"), false, value));
  EXPECT_EQ(value, INFINITY);
  EXPECT_FALSE(parse_decimal_number(text16(""), false, value));
  EXPECT_FALSE(parse_decimal_number(text16("."), false, value));
  EXPECT_FALSE(parse_decimal_number(text16("+"), true, value));
}

// parse_decimal_number gives python3's float() for random decimal texts.
TEST(ScriptNumberText, DecimalParserAgreesWithPython) {
  if (std::system("python3 -c pass > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // The fixed seed produces the same texts in each run, so a mismatch can be reproduced.
  std::mt19937_64 random(20261215);
  std::vector<std::string> texts;
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    if (random() % 3 == 0) s += random() % 2 ? "-" : "+";
    s += digits(1 + static_cast<int>(random() % 20));
    // The fraction may have no digits at all, which also covers texts such as "5.".
    if (random() % 2) s += "." + digits(static_cast<int>(random() % 25));
    if (random() % 2) {
      s += random() % 2 ? "e" : "E";
      if (random() % 2) s += random() % 2 ? "-" : "+";
      // Exponents reach 329 in both directions, so some texts overflow to infinity or underflow to
      // zero.
      s += std::to_string(random() % 330);
    }
    texts.push_back(s);
  }
  // Near the ends of the range and halfway cases.
  texts.push_back("2.2250738585072011e-308");
  texts.push_back("4.9406564584124654e-324");
  texts.push_back("1.7976931348623157e308");
  // This is 2^53 + 1, exactly halfway between two doubles; ties go to the even mantissa,
  // 9007199254740992.
  texts.push_back("9007199254740993");
  texts.push_back("0.1000000000000000055511151231257827");
  const std::string input = ::testing::TempDir() + "script_decimal_texts.txt";
  const std::string output = ::testing::TempDir() + "script_decimal_bits.txt";
  {
    // The block closes the stream, so the whole text is on disk before python3 opens it.
    std::ofstream file(input);
    for (const std::string& s : texts) file << s << '\n';
  }
  // Printing each double as a 64-bit integer keeps decimal formatting out of the comparison.
  const std::string command = "python3 -c \"import sys, struct\nfor l in open(sys.argv[1]):\n print(struct.unpack('<Q', struct.pack('<d', float(l)))[0])\" " +
                              input + " > " + output;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream bits(output);
  size_t checked = 0;
  for (const std::string& s : texts) {
    unsigned long long expected = 0;
    ASSERT_TRUE(bits >> expected);
    double value = 0;
    ASSERT_TRUE(parse_decimal_number(text16(s), false, value)) << s;
    uint64_t actual = 0;
    // Comparing bits also tells -0 from 0, which a comparison of doubles would not.
    std::memcpy(&actual, &value, sizeof actual);
    EXPECT_EQ(actual, expected) << s;
    ++checked;
  }
  EXPECT_EQ(checked, texts.size());
  std::remove(input.c_str());
  std::remove(output.c_str());
}
