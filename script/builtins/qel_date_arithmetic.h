#pragma once
// The day and time arithmetic of script dates: doubles in milliseconds since
// 1970-01-01 00:00:00 UTC, NaN for an invalid date. Local time follows the
// daylight-saving rules of the current zone (TZ, through the C library).
#include <cstdint>

class QelInterpretStack;

double date_day(double t);
double date_time_within_day(double t);
double date_days_in_year(double y);
double date_day_from_year(double y);
double date_year_from_time(double t);
bool date_in_leap_year(double t);
double date_day_within_year(double t);
double date_month_from_time(double t);
double date_date_from_time(double t);
double date_week_day(double t);
double date_hour_from_time(double t);
double date_min_from_time(double t);
double date_sec_from_time(double t);
double date_ms_from_time(double t);
double date_make_time(double hour, double minute, double second, double ms);
double date_make_day(double year, double month, double date);
double date_make_date(double day, double time);
// NaN beyond ±8.64e15, otherwise floor (not truncation).
double date_time_clip(double t);

// The zone's offset from UTC at the UTC time t, in milliseconds (daylight
// saving included).
double date_local_offset(double t);
// UTC to local time.
double date_to_local_time(double t);
// Local time to UTC. A repeated local hour takes its first occurrence; a
// local time skipped by a change is read with the offset before the change.
double date_to_utc(double t);

// The first min(n, argument count) arguments through ToNumber, each as
// sign·floor(|x|) (NaN and infinities kept); the rest up to n are 0. The
// first conversion failure is the code.
void date_integer_arguments(int32_t& code, int32_t n, QelInterpretStack& stack, int32_t argument_count,
                            double* out);

// Remainder in [0, divisor) for a positive divisor (a remainder with the
// divisor's sign).
double date_positive_modulo(double value, double divisor);
