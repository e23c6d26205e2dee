#pragma once
// Numbers read from and written as script text: the literal parsers that the
// scanner and the string-to-number conversion share, and the 15-digit number
// formatting of the runtime and of Number's methods.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"

// An integer literal. Radix -1 or 16: a text of two characters or more that
// starts with "0x" or "0X" is read in base 16 after the prefix; radix -1: a
// text of two characters or more that starts with "0" is read in base 8;
// otherwise in base 10 (-1) or in the given radix (2 to 36). Any number of
// digits is accumulated into the double. A bad digit gives false; a text in
// which no digit was read gives false, with strict the value NaN.
bool parse_number_literal(const QelDescStr& text, int32_t radix, double& value, bool strict);

// A decimal number: "Infinity", or an optional sign, digits with an optional
// "." and fraction (at least one digit in all) and an optional exponent ("e"
// or "E", optional sign, at least one digit). With allow_trailing the longest
// such prefix is read (a text that starts with "Infinity" is infinity);
// without it anything left over gives false. Empty text gives false. The
// value is the correctly rounded double of the text.
bool parse_decimal_number(const QelDescStr& text, bool allow_trailing, double& value);

// Significant digits that a double holds in the radix (2 to 36): 15 for
// radix 10, 53 for radix 2, 13 for radix 16.
int32_t number_digit_count(double value, int32_t radix);

// A positive finite value as at most digit_count digits of the radix,
// rounded half away from zero: the mantissa (without trailing zeros), the
// number of its digits and the exponent of its first digit. Zero gives the
// digit 0 with exponent 0.
struct QelNumberDigits {
  uint64_t mantissa = 0;
  int32_t digit_count = 1;
  int32_t exponent = 0;
};
QelNumberDigits number_to_digits(double value, int32_t digit_count, int32_t radix);

// Appends a positive finite non-zero value in the layout of ECMAScript's
// number-to-string (plain notation for exponents from -6 to 20), digits
// above 9 as lower-case letters. Signs, NaN, infinities and zero belong to
// the caller.
bool number_to_text(double value, int32_t radix, QelDescStr& output);
// Appends the exponent form of the digits: the first digit, "." and the
// other digits when there are more, "e", the sign and the decimal exponent.
bool append_exponent_form(const QelNumberDigits& digits, int32_t radix, QelDescStr& output);
