// Number and Number.prototype: the number text in every radix, toFixed,
// toExponential and toPrecision.
#include <cmath>
#include <limits>
#include <string>

#include "platform/compiler_warnings.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"
#include "script/qel_number_text.h"
#include "script/qel_script_errors.h"

namespace {

// Turns numbers into script text and makes Number objects. number_method serves the prototype's
// members by id: the radix texts go through radix_text, while the fixed, exponential and precision
// forms scale the magnitude by a power of ten in long double, round it there and lay out the
// digits. sign_and_specials runs before the digit work in each of these paths, so what follows it
// sees a finite magnitude that is not negative. number_construct covers both the plain call and
// new, and qel_install_number enters the class, its constructor row and the constants.
enum : int32_t {
  id_to_string = 0x63,
  id_to_source = 0x64,
  id_to_locale_string = 0x65,
  id_to_fixed = 0x8A,
  id_to_exponential = 0x8B,
  id_to_precision = 0x8C,
  id_value_of = 0xD4,
};

// Multiplies by repeated squaring, one step for each bit of the exponent: 13 is 1101 in binary, so
// the result is 10^1 * 10^4 * 10^8. A negative n is computed as its positive power and inverted
// once at the end, which keeps the rounding to one division.
long double power_of_ten(int32_t n) {
  long double result = 1, base = 10;
  for (int32_t m = n < 0 ? -n : n; m > 0; m >>= 1) {
    if (m & 1) result *= base;
    base *= base;
  }
  return n < 0 ? 1 / result : result;
}

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Fills from the right to a fixed width, so short values get leading zeros: 42 with a count of 4
// gives "0042". Digits beyond the count are dropped, so the caller has to pass a count that holds
// the value.
std::string decimal_digits(uint64_t value, int32_t count) {
  std::string text(static_cast<size_t>(count), '0');
  for (int32_t i = count - 1; i >= 0; --i, value /= 10) text[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  return text;
}

// Exactly p significant digits of a positive finite magnitude, rounded half
// up, with the exponent of the first digit.
std::string rounded_digits(double magnitude, int32_t p, int32_t& e) {
  // The logarithm is an estimate that the two branches below correct. The cast at the end needs p
  // to be 19 at most, as 10^19 still fits 64 unsigned bits; the callers cap their precision for
  // this.
  e = static_cast<int32_t>(std::floor(std::log10(magnitude)));
  long double scaled = std::floor(static_cast<long double>(magnitude) * power_of_ten(p - 1 - e) + 0.5L);
  const long double limit = power_of_ten(p);
  // Rounding may carry into one more digit: 9.96 with p = 2 scales to 99.6 and rounds to 100,
  // which becomes 10 with the exponent raised from 0 to 1. A logarithm one too small ends up here
  // as well.
  if (scaled >= limit) {
    scaled = std::floor(scaled / 10 + 0.5L);
    ++e;
  } else if (scaled < limit / 10) {
    // A logarithm one too large.
    --e;
    scaled = std::floor(static_cast<long double>(magnitude) * power_of_ten(p - 1 - e) + 0.5L);
  }
  return decimal_digits(static_cast<uint64_t>(scaled), p);
}

// The digits with "." after the first when more, then "e", the sign and
// the exponent, also when it is 0 ("1.5e+0").
// GCC 12 takes "." + the digits after the first for a copy of 2^63 bytes or
// more.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
std::string exponential_form(const std::string& digits, int32_t e) {
  std::string text(1, digits[0]);
  // A single digit takes no point: "5" with the exponent -7 becomes "5e-7".
  if (digits.size() > 1) text += "." + digits.substr(1);
  text += (e < 0 ? "e-" : "e+") + std::to_string(e < 0 ? -e : e);
  return text;
}
BIVANE_GCC12_FALSE_WARNING_END

// "NaN", the sign and "Infinity": true when the text is complete.
// GCC 12 takes the assignment of "-" to the text for a copy of 2^63 bytes or
// more.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
bool sign_and_specials(double value, std::u16string& text, double& magnitude) {
  // NaN returns before magnitude is set, so a caller may read magnitude only after false.
  if (std::isnan(value)) {
    text = u"NaN";
    return true;
  }
  // Negative zero is not below 0 and gets no sign. For other negative values the "-" stays in
  // text, and the callers append their digits to it.
  if (value < 0) text = u"-";
  magnitude = std::fabs(value);
  if (std::isinf(magnitude)) {
    text += u"Infinity";
    return true;
  }
  return false;
}
BIVANE_GCC12_FALSE_WARNING_END

std::u16string radix_text(double value, int32_t radix) {
  std::u16string text;
  double magnitude = 0;
  if (sign_and_specials(value, text, magnitude)) return text;
  if (magnitude == 0) return u"0";
  QelDescStr digits;
  number_to_text(magnitude, radix, digits);
  // Digit letters in upper case; the exponent part ("e+21", decimal) stays
  // as ToString writes it.
  const std::u16string units = qel_units(digits);
  // The search is for "e+" and "e-" because a bare "e" is also a digit from radix 15 up. With no
  // exponent the result is npos and the whole text is put in upper case: 255 in radix 16 gives
  // "FF".
  size_t exponent = units.find(u"e+");
  if (exponent == std::u16string::npos) exponent = units.find(u"e-");
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    text += i < exponent && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }
  return text;
}

// Hands back the code that raising the error left, so that callers can return it in one step.
int32_t unsupported_precision(int32_t& code, QelInterpretStack& stack) {
  stack.raise_error(code, QEL_SCRIPT_RANGE_ERROR, QEL_STR(u"unsupported precision"));
  return code;
}

int32_t number_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool construct) {
  code = 0;
  double value = 0;
  // Number() without an argument keeps the 0, where converting a missing argument is avoided.
  if (n > 0) qel_argument_number(code, stack, 0, n, value);
  if (code) return code;
  // A plain call gives the primitive number, while new wraps it in an object that gets the builtin
  // Number prototype.
  if (!construct) return result.number_result(value);
  auto* object = new QelJavaScriptNumber(*stack.runtime(), value);
  object->set_prototype_field(qel_builtin_prototype(stack, QelRuntimeClass::number));
  result.set_object(object);
  return 0;
}

int32_t number_method(int32_t& code, QelScriptableObject* self, int32_t n, QelInterpretStack& stack,
                      QelVariant& result, int32_t id, bool) {
  code = 0;
  // The cast is unchecked, so self must be a QelJavaScriptNumber, the class that each row of
  // kPrototypeMembers names.
  const double value = static_cast<QelJavaScriptNumber*>(self)->value();
  std::u16string text;
  double magnitude = 0;
  switch (id) {
    case id_to_string:
    case id_to_source:
    case id_to_locale_string: {
      int32_t radix = 10;
      if (n > 0) {
        qel_argument_int32(code, stack, 0, n, radix);
        if (code) return code;
        // A radix out of range falls back to decimal and raises no error.
        if (radix < 2 || radix > 36) radix = 10;
      }
      return result.string_result(qel_text(radix_text(value, radix)));
    }
    case id_value_of: return result.number_result(value);
    case id_to_fixed: {
      int32_t f = 0;
      if (n > 0) qel_argument_int32(code, stack, 0, n, f);
      if (code) return code;
      // The range is checked before the value is looked at, so a bad count raises an error even
      // for NaN. Counts of 19 and 20 are accepted and give 18 decimals.
      if (f < 0 || f > 20) return unsupported_precision(code, stack);
      if (f > 18) f = 18;
      if (sign_and_specials(value, text, magnitude)) break;
      // From 1e21 on the ordinary number text is used and the count of decimals has no effect.
      if (magnitude >= 1e21) {
        text += qel_units(QelInterpretRuntime::number_text(magnitude));
        break;
      }
      // Rounds half up on an integer scaled by 10^f: 12.345 with f = 1 becomes 123.45, then 123,
      // and the point goes back in as "12.3".
      const long double scaled = std::floor(static_cast<long double>(magnitude) * power_of_ten(f) + 0.5L);
      std::string digits = "0";
      if (scaled > 0) {
        QelNumberDigits standard = number_to_digits(static_cast<double>(scaled), 15, 10);
        digits = decimal_digits(standard.mantissa, standard.digit_count);
        // The exponent belongs to the first digit, so the integer has exponent + 1 places. Digits
        // "12" with the exponent 5 get four zeros and become "120000".
        if (standard.exponent + 1 > standard.digit_count)
          digits.append(static_cast<size_t>(standard.exponent + 1 - standard.digit_count), '0');
      }
      if (f > 0) {
        // Pads so that one digit stays before the point: 0.05 with f = 2 scales to 5, "5" becomes
        // "005" and then "0.05".
        if (digits.size() <= static_cast<size_t>(f)) digits.insert(0, static_cast<size_t>(f) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(f), ".");
      }
      text += ascii(digits);
      break;
    }
    case id_to_exponential: {
      // The -1 marks a missing argument; the digits then come from number_to_digits, asked for 15,
      // and not from a fixed count.
      int32_t f = -1;
      if (qel_argument_given(stack, 0, n)) {
        qel_argument_int32(code, stack, 0, n, f);
        if (code) return code;
        if (f < 0 || f > 20) return unsupported_precision(code, stack);
        if (f > 18) f = 18;
      }
      if (sign_and_specials(value, text, magnitude)) break;
      std::string digits;
      int32_t e = 0;
      if (f >= 0) {
        // Zero has no logarithm, so its digits are written directly and e stays 0. Otherwise one
        // digit before the point joins the f after it, which is why f stops at 18.
        digits = magnitude == 0 ? std::string(static_cast<size_t>(f) + 1, '0') : rounded_digits(magnitude, f + 1, e);
      } else if (magnitude == 0) {
        digits = "0";
      } else {
        QelNumberDigits standard = number_to_digits(magnitude, 15, 10);
        digits = decimal_digits(standard.mantissa, standard.digit_count);
        e = standard.exponent;
      }
      text += ascii(exponential_form(digits, e));
      break;
    }
    case id_to_precision: {
      if (!qel_argument_given(stack, 0, n)) return result.string_result(qel_text(radix_text(value, 10)));
      int32_t p = 0;
      qel_argument_int32(code, stack, 0, n, p);
      if (code) return code;
      if (p < 1 || p > 21) return unsupported_precision(code, stack);
      if (p > 19) p = 19;
      if (sign_and_specials(value, text, magnitude)) break;
      int32_t e = 0;
      const std::string digits = magnitude == 0 ? std::string(static_cast<size_t>(p), '0')
                                                : rounded_digits(magnitude, p, e);
      std::string out;
      // Picks the layout by the exponent. With p = 3, 1234 gives "1.23e+3", 0.00001234 gives
      // "0.0000123", 12.34 gives "12.3" and 123 gives "123", without a point as no digits are left
      // for it.
      if (e < -6 || e >= p)
        out = exponential_form(digits, e);
      else if (e < 0)
        out = "0." + std::string(static_cast<size_t>(-e - 1), '0') + digits;
      else if (p != e + 1)
        out = digits.substr(0, static_cast<size_t>(e) + 1) + "." + digits.substr(static_cast<size_t>(e) + 1);
      else
        out = digits;
      text += ascii(out);
      break;
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  return result.string_result(qel_text(text));
}

const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &number_method, nullptr, 1, {}, wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"toSource"), id_to_source, 0, &number_method, nullptr, 1, {}, wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"toLocaleString"), id_to_locale_string, 0, &number_method, nullptr, 0, {},
     wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"valueOf"), id_value_of, 0, &number_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"toFixed"), id_to_fixed, 0, &number_method, nullptr, 1, {}, wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"toExponential"), id_to_exponential, 0, &number_method, nullptr, 1, {},
     wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"toPrecision"), id_to_precision, 0, &number_method, nullptr, 1, {}, wxCLASSINFO(QelJavaScriptNumber)},
};

const SQelScriptConstant kConstants[] = {
    {QEL_STR(u"MAX_VALUE"), std::numeric_limits<double>::max()},
    {QEL_STR(u"MIN_VALUE"), std::numeric_limits<double>::denorm_min()},
    {QEL_STR(u"NaN"), std::numeric_limits<double>::quiet_NaN()},
    {QEL_STR(u"NEGATIVE_INFINITY"), -std::numeric_limits<double>::infinity()},
    {QEL_STR(u"POSITIVE_INFINITY"), std::numeric_limits<double>::infinity()},
};

}  // namespace

void qel_install_number(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::number) = {QEL_STR(u"Number"), QEL_STR(u"Object"),
                                              wxCLASSINFO(QelJavaScriptNumber), kPrototypeMembers,
                                              std::size(kPrototypeMembers)};
  SQelScriptMemberEntry& row = tables.row_of(QelRuntimeClass::number);
  row = {QEL_STR(u"Number"), 218, 0, &number_construct, &number_construct, 1, QEL_STR(u"Number")};
  // The constants go in after the assignment above, which replaces the whole row.
  row.constants = kConstants;
  row.constant_count = std::size(kConstants);
}
