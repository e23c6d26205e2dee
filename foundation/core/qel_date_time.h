#pragma once
// Points in time as one double: days since 1899-12-30 00:00 UTC, NaN for no
// date, ±infinity for later or earlier than any date. The fraction is the
// time of day and runs forward also before 1899-12-30 (-0.75 is 1899-12-29
// 06:00), so the value is linear in time; 25569 is 1970-01-01 00:00 UTC.
//
// Conversions to wxDateTime, to the OLE Automation date (which differs below
// 0), to the 100-ns ticks since 1601 of file systems and archives, to a
// broken-down UTC time and to timespec; parsing and formatting of text; and
// the relative-date groups ("Today", "Yesterday", ... "Older") of history
// lists.
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

class wxDateTime;

// A broken-down UTC time (the fields of a system time record).
struct QelSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;        // 1-12
  uint16_t day_of_week = 0;  // 0 Sunday - 6 Saturday
  uint16_t day = 0;          // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

class QelDateTime {
 public:
  static constexpr double kUnixEpoch = 25569.0;
  static constexpr double kSecond = 1.0 / 86400.0;
  static constexpr double kMillisecond = 1.0 / 86400000.0;

  double value = std::numeric_limits<double>::quiet_NaN();

  QelDateTime() = default;
  explicit QelDateTime(double days) : value(days) {}

  // --- wxDateTime ---------------------------------------------------------
  // Milliseconds since 1970 / 86,400,000 + 25569; NaN for an invalid date.
  static QelDateTime from_wx(const wxDateTime& date);
  void assign_wx(const wxDateTime& date);
  // NaN gives wxDefaultDateTime; otherwise rounded to the nearest millisecond
  // (halves upward).
  wxDateTime to_wx() const;
  wxDateTime to_wx_date_time() const;

  // --- seconds since 1970 ----------------------------------------------------
  // direct: seconds / 86400 + 25569; otherwise through wxDateTime.
  void set(int64_t seconds, bool direct);
  int64_t get_ticks(bool direct) const;

  // --- OLE Automation dates, file times, system times, timespec ---------------
  double to_variant_time() const;
  static QelDateTime from_variant_time(double ole_date);
  // 100-ns intervals since 1601-01-01 00:00 UTC.
  static QelDateTime from_file_time(uint64_t file_time);
  // False for NaN, infinities and dates before 1601.
  [[nodiscard]] bool to_file_time(uint64_t& file_time) const;
  // Rounded to the millisecond; false for NaN, infinities and years outside
  // 1601-30827.
  [[nodiscard]] bool to_system_time(QelSystemTime& out) const;
  static QelDateTime from_system_time(const QelSystemTime& time);
  static QelDateTime from_timespec(const timespec& time);
  // False for NaN and infinities.
  [[nodiscard]] bool to_timespec(timespec& out) const;

  // --- time of day and arithmetic -------------------------------------------
  // The local time of day of a date, as a fraction of a day.
  static double time_of_day(const wxDateTime& date);
  // Stores hours/24 + minutes/1440 + seconds/86400 + ms/86,400,000.
  void set_time_of_day(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);
  double fraction() const { return value - std::floor(value); }
  double minus(const QelDateTime& other) const { return value - other.value; }
  void add(double days) { value += days; }
  QelDateTime plus(double days) const { return QelDateTime(value + days); }
  // -1 when less, 0 when equal, 1 otherwise (also when either is NaN).
  int compare(const QelDateTime& other) const;

  bool is_nan() const { return std::isnan(value); }
  static QelDateTime positive_infinity() { return QelDateTime(std::numeric_limits<double>::infinity()); }
  void set_negative_infinity() { value = -std::numeric_limits<double>::infinity(); }
  bool is_positive_infinity() const { return value == std::numeric_limits<double>::infinity(); }
  bool is_negative_infinity() const { return value == -std::numeric_limits<double>::infinity(); }

  // The current UTC time. Strictly increasing from one call to the next, in
  // one thread or across threads.
  static QelDateTime now();
  // The given time minus (now as UTC minus now).
  static wxDateTime shift_by_current_offset(const wxDateTime& date);

  // --- text --------------------------------------------------------------------
  // 0, or QEL_ERR_INVALID_PARAMETER with the value unchanged when no accepted form reads the text.
  [[nodiscard]] int32_t parse(const QelDescStr& text);
  [[nodiscard]] int32_t parse_format(const QelDescStr& format, const QelDescStr& text);
  [[nodiscard]] int32_t parse_date_time(const QelDescStr& text, bool from_utc);
  [[nodiscard]] int32_t parse_time(const QelDescStr& text);
  // wxDateTime::Format in UTC or in the local zone, the format followed by
  // " +HHMM" / " -HHMM" when asked (" +0000" in UTC). Empty for NaN.
  QelDescStr format(const QelDescStr& format, bool utc, bool with_zone) const;
  // Local "%Y-%m-%d %H:%M:%S.%l", with the zone suffix when asked: the
  // timestamp form of settings files, reports and scripts.
  QelDescStr format_timestamp(bool with_zone) const;

  bool operator==(const QelDateTime& o) const { return value == o.value; }
  bool operator<(const QelDateTime& o) const { return value < o.value; }
};

// One group of a relative-date list.
struct QelRelativeDateGroup {
  QelDescStr label;
  QelDateTime start;
  double length = -1;
};

// Appends the groups for `now` in the local zone, at most max_age days back
// (the week starts on Monday).
void qel_relative_date_groups(QelDateTime now, double max_age, CQELList<QelRelativeDateGroup>& out);
