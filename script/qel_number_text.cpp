/*
 * Turns script text into doubles and doubles into digit text. Integer literals take their base
 * from a prefix or the caller and accumulate digits, while decimal numbers are first cut to their
 * longest well-formed prefix and then converted. In the other direction a value is scaled to an
 * integer mantissa with a fixed digit count, stripped of trailing zeros, and laid out according to
 * the digit count and exponent. The digit form drops the sign, so callers write it themselves.
 * Calls share no state beyond a constant string.
 */
#include "script/qel_number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/compiler_warnings.h"

namespace {

// The text as ASCII; false when it holds a code point above 127.
bool ascii_of(const QelDescStr& text, std::string& out) {
  int64_t length = text.length();
  out.clear();
  out.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length;) {
    int64_t units = 1;
    uint32_t cp = text.get_code_point(i, &units);
    // A count of zero units would leave i in place and loop forever, so it ends the scan as a
    // failure. The characters read before it stay in out.
    if (cp > 127 || units <= 0) return false;
    out.push_back(static_cast<char>(cp));
    i += units;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest decimal-number prefix of s (0 when none).
size_t decimal_prefix(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    size_t j = i + 1, fraction = 0;
    while (j < n && is_digit(s[j])) ++j, ++fraction;
    // A point counts only with a digit on at least one side: "5." and ".5" are taken whole, a lone
    // "." yields 0.
    if (digits + fraction > 0) i = j, digits += fraction;
  }
  if (digits == 0) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exponent = 0;
    while (j < n && is_digit(s[j])) ++j, ++exponent;
    // An exponent mark without digits stays outside the number: "3e+" gives length 1.
    if (exponent) i = j;
  }
  return i;
}

// radix to the power n (n >= 0) by repeated squaring, in extended precision
// so that the scaled value rounds like the exact one.
long double power_of(long double radix, int32_t n) {
  long double result = 1, base = radix;
  while (n > 0) {
    // For n = 5 (binary 101) the result takes base^1, skips base^2 and takes base^4.
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// value * radix^power, in two steps when radix^|power| exceeds a double.
long double scaled(long double value, int32_t radix, int32_t power) {
  const int32_t largest = static_cast<int32_t>(std::floor(std::log(std::numeric_limits<double>::max()) / std::log(radix)));
  int32_t magnitude = power < 0 ? -power : power;
  if (magnitude > largest) {
    // The smallest double, about 4.9e-324, with 15 decimal digits needs 10^338: it is multiplied
    // by 10^30 and then by 10^308, so neither factor exceeds a double.
    long double first = power_of(radix, magnitude - largest), second = power_of(radix, largest);
    return power < 0 ? value / first / second : value * first * second;
  }
  long double factor = power_of(radix, magnitude);
  return power < 0 ? value / factor : value * factor;
}

char digit_char(uint32_t d) { return static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)); }

bool append_ascii(QelDescStr& output, const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  QelDescStr piece(wide.data(), static_cast<int64_t>(wide.size()));
  if (output.is_empty()) {
    output = piece;
    return true;
  }
  return output.append(piece);
}

std::string digits_text(const QelNumberDigits& digits, int32_t radix) {
  std::string text(static_cast<size_t>(digits.digit_count), '0');
  uint64_t m = digits.mantissa;
  // The remainder yields the lowest digit first, so the text is filled from its end. digit_count
  // must match the mantissa, or digits are lost or zeros lead.
  for (int32_t i = digits.digit_count - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = digit_char(static_cast<uint32_t>(m % static_cast<uint64_t>(radix)));
    m /= static_cast<uint64_t>(radix);
  }
  return text;
}

}  // namespace

bool parse_number_literal(const QelDescStr& text, int32_t radix, double& value, bool strict) {
  int64_t length = text.length();
  int64_t start = 0;
  uint32_t base = radix == -1 ? 10 : static_cast<uint32_t>(radix);
  if (radix != -1 && (radix < 2 || radix > 36)) return false;
  // The length test keeps a plain "0" in base 10 and leaves it its only digit.
  if (length >= 2 && text.get_code_point(0, nullptr) == '0') {
    uint32_t second = text.get_code_point(1, nullptr);
    if ((radix == -1 || radix == 16) && (second == 'x' || second == 'X')) {
      base = 16;
      start = 2;
    } else if (radix == -1) {
      base = 8;
      start = 1;
    }
  }
  QelDescStr digits;
  digits.assign_right(text, start);
  if (digits.is_empty()) {
    // Reached by a bare "0x" as well as by empty text. Without strict, value keeps what the caller
    // had in it.
    if (strict) value = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  double result = 0;
  if (!digits.parse_digits(base, &result, nullptr)) return false;
  // Past 2^53 the accumulation rounds at every digit; decimal and
  // hexadecimal digits are read again to the nearest double.
  if (result >= 9007199254740992.0 && (base == 10 || base == 16)) {
    std::string ascii;
    if (ascii_of(digits, ascii)) {
      // The prefix was cut off above, and strtod needs it to read hexadecimal. The p0 multiplies
      // by 2^0 and changes nothing.
      if (base == 16) ascii = "0x" + ascii + "p0";
      result = std::strtod(ascii.c_str(), nullptr);
    }
  }
  value = result;
  return true;
}

bool parse_decimal_number(const QelDescStr& text, bool allow_trailing, double& value) {
  std::string s;
  if (!ascii_of(text, s)) {
    if (!allow_trailing) return false;
    // Only the ASCII head can be a number.
    s.clear();
    for (int64_t i = 0, n = text.length(); i < n;) {
      int64_t units = 1;
      uint32_t cp = text.get_code_point(i, &units);
      if (cp > 127 || units <= 0) break;
      s.push_back(static_cast<char>(cp));
      i += units;
    }
  }
  if (s.empty()) return false;
  static const std::string kInfinity = "Infinity";
  // Only the unsigned word matches; "-Infinity" goes on to the digit scan, finds no digit and
  // fails.
  if (s == kInfinity || (allow_trailing && s.compare(0, kInfinity.size(), kInfinity) == 0)) {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  size_t end = decimal_prefix(s);
  // "12px" has a prefix of 2: it reads as 12 with allow_trailing and fails without it.
  if (end == 0 || (!allow_trailing && end != s.size())) return false;
  const char* first = s.data();
  const char* last = s.data() + end;
  // from_chars accepts a leading minus but no plus. A digit or point is sure to follow, since the
  // prefix is not empty.
  if (*first == '+') ++first;
  double result = 0;
  auto parsed = std::from_chars(first, last, result, std::chars_format::general);
  // from_chars leaves result untouched when out of range, so the value has to be chosen here.
  if (parsed.ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity and underflow as zero, as atof gives.
    bool negative = *first == '-';
    size_t e = s.find_first_of("eE");
    bool tiny = e != std::string::npos && e < end && s.find('-', e) != std::string::npos && s.find('-', e) < end;
    result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    // Negating keeps the sign of zero too: "-1e-400" gives -0.
    if (negative) result = -result;
  } else if (parsed.ec != std::errc() || parsed.ptr != last) {
    return false;
  }
  value = result;
  return true;
}

int32_t number_digit_count(double /*value*/, int32_t radix) {
  // For radix 10 the quotient is about 15.95; rounding down keeps only digits that fit in full.
  return static_cast<int32_t>(std::floor(36.7368005697 / std::log(static_cast<double>(radix))));
}

QelNumberDigits number_to_digits(double value, int32_t digit_count, int32_t radix) {
  QelNumberDigits result;
  if (value == 0 || !std::isfinite(value)) return result;
  if (value < 0) value = -value;
  const uint64_t r = static_cast<uint64_t>(radix);
  uint64_t limit = 1;  // radix^digit_count
  // radix^digit_count must fit in 64 bits, which allows at most 19 digits in radix 10.
  for (int32_t i = 0; i < digit_count; ++i) limit *= r;
  int32_t e = static_cast<int32_t>(radix == 10 ? std::floor(std::log10(value))
                                                : std::floor(std::log(value) / std::log(static_cast<double>(radix))));
  // The logarithm may come out one off either way (log2 of the largest
  // double rounds to 1024): the exponent is corrected on the value scaled
  // but not yet rounded, so that the rounding keeps every digit.
  long double raw = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Puts the wanted digits before the point: 1234.5 with 15 digits has e = 3, is scaled by 10^11
    // and gives 123450000000000, which lies between 10^14 and 10^15.
    raw = scaled(value, radix, digit_count - e - 1);
    if (raw >= static_cast<long double>(limit)) {
      ++e;
    } else if (raw < static_cast<long double>(limit / r)) {
      --e;
    } else {
      break;
    }
  }
  const long double rounded = std::round(raw);
  uint64_t mantissa = rounded >= 18446744073709551615.0L ? limit : static_cast<uint64_t>(rounded);
  // With two digits, 9.99 scales to 99.9 and rounds to 100, the limit; it becomes 10 with exponent
  // 1.
  while (mantissa >= limit) {
    // Rounding carried into a digit more: 9.99... became 10.
    mantissa /= r;
    ++e;
  }
  int32_t k = digit_count;
  // Dropping zeros leaves the exponent alone, as it belongs to the first digit: 123450000000000
  // becomes 12345 with k = 5.
  while (k > 1 && mantissa % r == 0) {
    mantissa /= r;
    --k;
  }
  result.mantissa = mantissa;
  result.digit_count = k;
  result.exponent = e;
  return result;
}

// GCC 12 takes "." + the digits after the first for a copy of 2^63 bytes or
// more.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
bool append_exponent_form(const QelNumberDigits& digits, int32_t radix, QelDescStr& output) {
  std::string all = digits_text(digits, radix);
  std::string text(1, all[0]);
  if (digits.digit_count > 1) text += "." + all.substr(1);
  text += 'e';
  text += digits.exponent < 0 ? '-' : '+';
  // The exponent is a power of the radix, written in decimal. Widening before the negation keeps
  // the lowest int32_t from overflowing.
  text += std::to_string(digits.exponent < 0 ? -int64_t(digits.exponent) : int64_t(digits.exponent));
  return append_ascii(output, text);
}
BIVANE_GCC12_FALSE_WARNING_END

bool number_to_text(double value, int32_t radix, QelDescStr& output) {
  QelNumberDigits digits = number_to_digits(value, number_digit_count(value, radix), radix);
  // n is the number of digits before the point when e is not negative.
  const int32_t k = digits.digit_count, e = digits.exponent, n = e + 1;
  std::string all = digits_text(digits, radix);
  std::string text;
  if (k <= n && n <= 21) {
    // 1200 has digits "12" and n = 4, so two zeros are added.
    text = all + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 <= e && e <= 20 && n < k) {
    // 12.5 has digits "125" and n = 2, so the point goes after "12".
    text = all.substr(0, static_cast<size_t>(n)) + "." + all.substr(static_cast<size_t>(n));
  } else if (-6 <= e && e <= -1) {
    // 0.00125 has e = -3, so two zeros stand between the point and "125".
    text = "0." + std::string(static_cast<size_t>(-e - 1), '0') + all;
  } else {
    // 1.5e21 has e = 21 and comes out as "1.5e+21"; 1e-7 falls below the plain range and stays
    // "1e-7".
    return append_exponent_form(digits, radix, output);
  }
  return append_ascii(output, text);
}
