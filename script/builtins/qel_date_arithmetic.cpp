/*
 * Does calendar arithmetic on times held as doubles, in milliseconds from the start of 1970. One
 * direction splits a time into day number, year, month, date and clock fields; the other builds a
 * day and a time within the day, which date_make_date joins. NaN marks an invalid time and passes
 * through the conversions. Division is floored and remainders are made positive, so times before
 * 1970 follow the same path as later ones. Local time is reached through the platform's offset for
 * a given UTC time.
 */
#include "script/builtins/qel_date_arithmetic.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "script/qel_stack.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMsPerDay = 86400000;
// Zero-based day of the year on which each month starts; the second row is for leap years.
constexpr int kMonthStart[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool is_finite(double v) { return std::isfinite(v); }

int leap_index(double year) { return date_days_in_year(year) == 366 ? 1 : 0; }

}  // namespace

double date_positive_modulo(double value, double divisor) {
  double r = std::fmod(value, divisor);
  // fmod takes the sign of the value, so a negative remainder is moved into the divisor's range:
  // -1 modulo 86400000 becomes 86399999, the last millisecond of the day before.
  if (r != 0 && (r < 0) != (divisor < 0)) r += divisor;
  return r;
}

double date_day(double t) { return std::floor(t / kMsPerDay); }
double date_time_within_day(double t) { return date_positive_modulo(t, kMsPerDay); }

double date_days_in_year(double y) {
  if (!is_finite(y)) return 365;
  // The remainders of the whole year, exact for every double (a cast to a
  // 64-bit integer would overflow past 9.2e18).
  const double year = std::trunc(y);
  auto divisible = [year](double by) { return std::fmod(year, by) == 0; };
  // 1900 divides by 100 but not by 400 and has 365 days; 2000 divides by 400 and has 366.
  return (divisible(4) && !divisible(100)) || divisible(400) ? 366 : 365;
}

double date_day_from_year(double y) {
  // Day number of 1 January: 365 per year plus the leap days passed since 1970. For 2000 that is
  // 10950 + 7 - 0 + 0 = 10957.
  return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) + std::floor((y - 1601) / 400);
}

double date_year_from_time(double t) {
  if (!is_finite(t)) return kNaN;
  const double day = date_day(t);
  // Estimates the year from the 146097 days in 400 years; the guess can be one too high, which the
  // next line corrects. Day 46386 gives 2097, but 2097 starts on day 46387, so the year is 2096.
  const double y0 = std::floor((400 * day + 398) / 146097) + 1970;
  return date_day_from_year(y0) > day ? y0 - 1 : y0;
}

bool date_in_leap_year(double t) { return date_days_in_year(date_year_from_time(t)) == 366; }

double date_day_within_year(double t) { return date_day(t) - date_day_from_year(date_year_from_time(t)); }

double date_month_from_time(double t) {
  if (!is_finite(t)) return kNaN;
  const double d = date_day_within_year(t);
  // No month is longer than 31 days, so this guess is the right month or the one before. Day 59
  // gives 1; in a common year March starts at 59 and the result is 2, in a leap year it stays 1.
  // The m < 11 test below keeps m + 1 inside the table.
  const int m = static_cast<int>(d / 31);
  const int kind = date_in_leap_year(t) ? 1 : 0;
  return m < 11 && d >= kMonthStart[kind][m + 1] ? m + 1 : m;
}

double date_date_from_time(double t) {
  if (!is_finite(t)) return kNaN;
  const int month = static_cast<int>(date_month_from_time(t));
  return date_day_within_year(t) + 1 - kMonthStart[date_in_leap_year(t) ? 1 : 0][month];
}

// Day 0 was a Thursday, hence the 4; Sunday is 0.
double date_week_day(double t) { return date_positive_modulo(date_day(t) + 4, 7); }
double date_hour_from_time(double t) { return date_positive_modulo(std::floor(t / 3600000), 24); }
double date_min_from_time(double t) { return date_positive_modulo(std::floor(t / 60000), 60); }
double date_sec_from_time(double t) { return date_positive_modulo(std::floor(t / 1000), 60); }
double date_ms_from_time(double t) { return date_positive_modulo(t, 1000); }

double date_make_time(double hour, double minute, double second, double ms) {
  if (!is_finite(hour) || !is_finite(minute) || !is_finite(second) || !is_finite(ms)) return kNaN;
  // Fields are not limited to their usual ranges: hour 25 simply carries into the next day.
  return std::floor(hour) * 3600000 + std::floor(minute) * 60000 + std::floor(second) * 1000 + std::floor(ms);
}

double date_make_day(double year, double month, double date) {
  if (!is_finite(year) || !is_finite(month) || !is_finite(date)) return kNaN;
  const double mf = std::floor(month);
  // The exact remainder of a whole month count (mf - 12·floor(mf / 12)
  // loses it past 2^53 and leaves the table).
  double index = std::fmod(mf, 12);
  // A negative month must be brought into 0 to 11 before it indexes the table. Month -1 of 2024
  // gives index 11, and the next line moves the year to 2023; month 14 gives index 2 of the
  // following year.
  if (index < 0) index += 12;
  const double y1 = year + (mf - index) / 12;
  return date_day_from_year(y1) + kMonthStart[leap_index(y1)][static_cast<int>(index)] + std::floor(date) - 1;
}

double date_make_date(double day, double time) {
  if (!is_finite(day) || !is_finite(time)) return kNaN;
  return day * kMsPerDay + time;
}

double date_time_clip(double t) {
  // The limit is 100,000,000 days on either side of 1970; infinities fail the same test.
  if (std::isnan(t) || t < -8.64e15 || t > 8.64e15) return kNaN;
  return std::floor(t);
}

double date_local_offset(double t) {
  if (!is_finite(t)) return 0;
  // Floored, so that -1 ms falls in second -1 and not in second 0.
  const time_t seconds = static_cast<time_t>(std::floor(t / 1000));
  struct tm parts {};
  if (!localtime_r(&seconds, &parts)) return 0;
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time.
  return static_cast<double>(parts.tm_gmtoff) * 1000;
}

double date_to_local_time(double t) {
  if (std::isnan(t)) return kNaN;
  return t + date_local_offset(t);
}

double date_to_utc(double t) {
  if (std::isnan(t)) return kNaN;
  if (!is_finite(t)) return t;
  // The offsets a day before and after: a change between them is the only
  // one that can make a local time repeated or skipped.
  const double before = date_local_offset(t - kMsPerDay);
  const double after = date_local_offset(t + kMsPerDay);
  const double first = t - before, second = t - after;
  const bool first_valid = date_local_offset(first) == before;
  const bool second_valid = date_local_offset(second) == after;
  // A repeated local time takes the earlier instant: 02:30 with offsets of +2 h before and +1 h
  // after fits both 00:30 and 01:30 UTC, and 00:30 is returned.
  if (first_valid && second_valid) return first < second ? first : second;
  if (second_valid) return second;
  // Valid, or a skipped time read with the offset before the change.
  return first;
}

void date_integer_arguments(int32_t& code, int32_t n, QelInterpretStack& stack, int32_t argument_count,
                            double* out) {
  code = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Missing arguments stay 0. After a failed conversion the slots beyond this one are left
    // unwritten, so the caller must test code before reading out.
    out[i] = 0;
    if (i >= argument_count) continue;
    QelIGCVariant argument(stack, stack.get_argument(i, argument_count));
    double value = 0;
    stack.runtime()->to_number(code, stack, argument, value);
    if (code) return;
    // Cuts toward zero and keeps the sign: -3.7 becomes -3, where floor alone would give -4. NaN
    // and infinities pass unchanged for the date functions to reject.
    out[i] = std::isnan(value) || std::isinf(value) ? value : std::copysign(std::floor(std::fabs(value)), value);
  }
}
