#include <wx/string.h>

#include "foundation/core/qel_date_time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <wx/datetime.h>
#include <wx/log.h>

#include "foundation/core/qel_error.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMsPerDay = 86400000.0;
// 1601-01-01 00:00 UTC, the origin of file times, in days.
constexpr double kFileTimeOrigin = -109205.0;
constexpr double kFileTicksPerDay = 864000000000.0;

// Milliseconds since 1970 of a finite value in the range wxDateTime holds.
[[nodiscard]] bool to_unix_ms(double value, int64_t& ms) {
  if (!std::isfinite(value)) return false;
  double x = std::floor((value - QelDateTime::kUnixEpoch) * kMsPerDay + 0.5);
  if (!(x > -9.0e15 && x < 9.0e15)) return false;
  ms = static_cast<int64_t>(x);
  return true;
}

// Days from the civil date (proleptic Gregorian) to 1970-01-01.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local-zone offset from UTC, in seconds, at a time.
long local_offset_seconds(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

// --- wxDateTime ---------------------------------------------------------------

QelDateTime QelDateTime::from_wx(const wxDateTime& date) {
  if (!date.IsValid()) return QelDateTime(kNaN);
  return QelDateTime(static_cast<double>(date.GetValue().GetValue()) / kMsPerDay + kUnixEpoch);
}

void QelDateTime::assign_wx(const wxDateTime& date) { value = from_wx(date).value; }

wxDateTime QelDateTime::to_wx() const {
  int64_t ms;
  if (!to_unix_ms(value, ms)) return wxDefaultDateTime;
  return wxDateTime(wxLongLong(ms));
}

wxDateTime QelDateTime::to_wx_date_time() const { return to_wx(); }

// --- seconds since 1970 --------------------------------------------------------

void QelDateTime::set(int64_t seconds, bool direct) {
  if (direct) {
    value = static_cast<double>(seconds) / 86400.0 + kUnixEpoch;
  } else {
    assign_wx(wxDateTime(wxLongLong(seconds) * 1000));
  }
}

int64_t QelDateTime::get_ticks(bool direct) const {
  if (!std::isfinite(value)) return -1;
  if (direct) {
    double s = (value - kUnixEpoch) * 86400.0;
    if (!(s > -9.0e18 && s < 9.0e18)) return -1;
    return static_cast<int64_t>(s);
  }
  wxDateTime d = to_wx();
  if (!d.IsValid()) return -1;
  // GetTicks without its time_t range check: the milliseconds floored.
  return floor_div(d.GetValue().GetValue(), 1000);
}

// --- OLE Automation dates, file times, system times, timespec --------------------

double QelDateTime::to_variant_time() const {
  if (!(value < 0)) return value;
  double f = std::floor(value);
  return f + (f - value);
}

QelDateTime QelDateTime::from_variant_time(double ole_date) {
  if (!(ole_date < 0)) return QelDateTime(ole_date);
  double c = std::ceil(ole_date);
  return QelDateTime(c - (ole_date - c));
}

QelDateTime QelDateTime::from_file_time(uint64_t file_time) {
  // Whole days and the rest apart, so that the fraction keeps its precision.
  uint64_t days = file_time / 864000000000ULL;
  uint64_t rest = file_time % 864000000000ULL;
  return QelDateTime(kFileTimeOrigin + static_cast<double>(days) + static_cast<double>(rest) / kFileTicksPerDay);
}

bool QelDateTime::to_file_time(uint64_t& file_time) const {
  if (!std::isfinite(value) || value < kFileTimeOrigin) return false;
  double days = value - kFileTimeOrigin;
  if (days >= 1.8e19 / kFileTicksPerDay) return false;
  double whole = std::floor(days);
  // Rounded to the microsecond, the precision of the value.
  double micro = std::floor((days - whole) * 86400e6 + 0.5);
  file_time = static_cast<uint64_t>(whole) * 864000000000ULL + static_cast<uint64_t>(micro) * 10;
  return true;
}

bool QelDateTime::to_system_time(QelSystemTime& out) const {
  int64_t ms;
  if (!to_unix_ms(value, ms)) return false;
  int64_t days = floor_div(ms, 86400000);
  int64_t in_day = ms - days * 86400000;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 1601 || y > 30827) return false;
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  out.day_of_week = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out.hour = static_cast<uint16_t>(in_day / 3600000);
  out.minute = static_cast<uint16_t>(in_day / 60000 % 60);
  out.second = static_cast<uint16_t>(in_day / 1000 % 60);
  out.milliseconds = static_cast<uint16_t>(in_day % 1000);
  return true;
}

QelDateTime QelDateTime::from_system_time(const QelSystemTime& t) {
  int64_t days = days_from_civil(t.year, t.month, t.day);
  double ms = static_cast<double>(t.hour) * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.milliseconds;
  return QelDateTime(static_cast<double>(days) + kUnixEpoch + ms / kMsPerDay);
}

QelDateTime QelDateTime::from_timespec(const timespec& t) {
  // Whole days and the seconds into the day, without a product that could
  // leave the 64-bit range near its ends.
  int64_t days = t.tv_sec / 86400;
  int64_t rest = t.tv_sec % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const long nanoseconds = std::clamp<long>(t.tv_nsec, 0, 999999999);
  double seconds = static_cast<double>(rest) + static_cast<double>(nanoseconds) * 1e-9;
  return QelDateTime(static_cast<double>(days) + kUnixEpoch + seconds / 86400.0);
}

bool QelDateTime::to_timespec(timespec& out) const {
  if (!std::isfinite(value)) return false;
  double days = std::floor(value);
  // Rounded to the microsecond, the precision of the value.
  double micro = std::floor((value - days) * 86400e6 + 0.5);
  double whole_days = days - kUnixEpoch;
  if (!(whole_days > -1.0e14 && whole_days < 1.0e14)) return false;
  int64_t us = static_cast<int64_t>(micro);
  int64_t seconds = static_cast<int64_t>(whole_days) * 86400 + us / 1000000;
  out.tv_sec = static_cast<time_t>(seconds);
  out.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  return true;
}

// --- time of day and arithmetic ---------------------------------------------------

double QelDateTime::time_of_day(const wxDateTime& date) {
  if (!date.IsValid()) return kNaN;
  wxDateTime::Tm tm = date.GetTm(wxDateTime::Local);
  return tm.hour / 24.0 + tm.min / 1440.0 + tm.sec / 86400.0 + tm.msec / kMsPerDay;
}

void QelDateTime::set_time_of_day(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) {
  value = hour / 24.0 + minute / 1440.0 + second / 86400.0 + millisecond / kMsPerDay;
}

int QelDateTime::compare(const QelDateTime& other) const {
  if (value < other.value) return -1;
  if (value == other.value) return 0;
  return 1;
}

QelDateTime QelDateTime::now() {
  // The clock's reading, never below the last value given plus half a
  // microsecond (at least one step of the double), so that every caller, in
  // any thread, sees a strictly later time than the call before.
  static std::atomic<double> last{-std::numeric_limits<double>::infinity()};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const double clock = from_timespec(ts).value;
  double previous = last.load(std::memory_order_relaxed);
  double next;
  do {
    double floor_value = previous + 5.787037037037037e-12;
    if (!(floor_value > previous)) floor_value = std::nextafter(previous, std::numeric_limits<double>::infinity());
    next = clock > floor_value ? clock : floor_value;
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return QelDateTime(next);
}

wxDateTime QelDateTime::shift_by_current_offset(const wxDateTime& date) {
  if (!date.IsValid()) return date;
  long offset = local_offset_seconds(time(nullptr));
  return date + wxTimeSpan::Seconds(offset);
}

// --- text ------------------------------------------------------------------------

namespace {

[[nodiscard]] bool wx_parse_format(const wxString& text, const wxString& format, const wxDateTime& default_date,
                     wxDateTime& out, wxString::const_iterator* end = nullptr) {
  wxDateTime d;
  wxString::const_iterator stop;
  if (!d.ParseFormat(text, format, default_date, &stop)) return false;
  out = d;
  if (end) *end = stop;
  return true;
}

}  // namespace

int32_t QelDateTime::parse_format(const QelDescStr& format, const QelDescStr& text) {
  wxDateTime d;
  if (!wx_parse_format(text.to_wx_string(), format.to_wx_string(), wxDefaultDateTime, d)) return QEL_ERR_INVALID_PARAMETER;
  value = from_wx(d).value;
  return 0;
}

namespace {

// Up to max_digits decimal digits.
[[nodiscard]] bool read_number(const wxString& text, size_t& i, size_t max_digits, int& out) {
  size_t start = i;
  int v = 0;
  while (i < text.length() && i - start < max_digits && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<int>(text[i] - '0');
    ++i;
  }
  out = v;
  return i > start;
}

bool read_char(const wxString& text, size_t& i, wxUniChar c) {
  if (i < text.length() && text[i] == c) {
    ++i;
    return true;
  }
  return false;
}

size_t skip_blank_chars(const wxString& text, size_t i) {
  while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// "+HHMM", "-HHMM" or "+HH:MM": the offset east of UTC in minutes.
[[nodiscard]] bool read_zone(const wxString& text, size_t& i, int& minutes) {
  size_t j = i;
  if (j >= text.length() || (text[j] != '+' && text[j] != '-')) return false;
  int sign = text[j] == '-' ? -1 : 1;
  ++j;
  size_t digits = j;
  int hh = 0, mm = 0;
  if (!read_number(text, j, 2, hh) || j - digits != 2) return false;
  read_char(text, j, ':');  // the colon is optional
  digits = j;
  if (!read_number(text, j, 2, mm) || j - digits != 2 || mm > 59) return false;
  minutes = sign * (hh * 60 + mm);
  i = j;
  return true;
}

// The numeric forms: a date "%Y-%m-%d", then blanks and "%H:%M:%S" with
// optional ".%l", then blanks and an optional zone offset. Without a zone the
// fields are local time. Whatever follows is not read.
enum class Numeric { kNone, kBadDate, kDate };

Numeric parse_numeric(const wxString& text, double& value) {
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!read_number(text, i, 4, y) || !read_char(text, i, '-') || !read_number(text, i, 2, mo) ||
      !read_char(text, i, '-') || !read_number(text, i, 2, d))
    return Numeric::kNone;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return Numeric::kBadDate;
  if (d > 28) {
    // The day must exist in the month.
    unsigned cm, cd;
    int64_t cy;
    civil_from_days(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), cy, cm, cd);
    if (cd != static_cast<unsigned>(d)) return Numeric::kBadDate;
  }
  bool have_zone = false;
  int zone = 0;
  size_t j = skip_blank_chars(text, i);
  if (read_number(text, j, 2, h) && read_char(text, j, ':') && read_number(text, j, 2, mi) &&
      read_char(text, j, ':') && read_number(text, j, 2, s) && h < 24 && mi < 60 && s < 62) {
    if (read_char(text, j, '.') && !read_number(text, j, 3, ms)) ms = 0;
    size_t k = skip_blank_chars(text, j);
    have_zone = read_zone(text, k, zone);
  } else {
    h = mi = s = 0;
  }
  if (have_zone) {
    int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    double seconds = static_cast<double>(h * 3600 + mi * 60 + s - zone * 60);
    value = static_cast<double>(days) + QelDateTime::kUnixEpoch + seconds / 86400.0 + ms / kMsPerDay;
    return Numeric::kDate;
  }
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  errno = 0;
  time_t local_seconds = mktime(&t);
  if (local_seconds == static_cast<time_t>(-1) && errno != 0) return Numeric::kBadDate;
  QelDateTime v;
  v.set(static_cast<int64_t>(local_seconds), true);
  value = v.value + ms / kMsPerDay;
  return Numeric::kDate;
}

// The fields of a date read as local time, taken as UTC instead.
wxDateTime local_fields_as_utc(const wxDateTime& d) {
  wxDateTime::Tm tm = d.GetTm(wxDateTime::Local);
  int64_t days = days_from_civil(tm.year, static_cast<unsigned>(tm.mon) + 1, tm.mday);
  int64_t ms = days * 86400000 + (tm.hour * 3600 + tm.min * 60 + tm.sec) * int64_t{1000} + tm.msec;
  return wxDateTime(wxLongLong(ms));
}

}  // namespace

int32_t QelDateTime::parse(const QelDescStr& text) {
  wxString wide;
  try {
    wide = text.to_wx_string();
  } catch (const QelError& e) {
    if (qel_is_error(e.code())) return e.code();
  }
  // The numeric forms, with or without milliseconds and zone, are read here
  // rather than by wxDateTime, whose zone arithmetic keeps the offset of the
  // zone in force at its first use.
  // A text that starts as a year-month-day date is not handed to the
  // free-form readers, which would read a day that does not exist as some
  // other date.
  double numeric;
  switch (parse_numeric(wide, numeric)) {
    case Numeric::kDate:
      value = numeric;
      return 0;
    case Numeric::kBadDate:
      return QEL_ERR_INVALID_PARAMETER;
    case Numeric::kNone:
      break;
  }
  wxLogNull quiet;
  wxDateTime d;
  wxString::const_iterator stop;
  if (!wx_parse_format(wide, wxS("%x %X"), wxDefaultDateTime, d) &&
      !wx_parse_format(wide, wxASCII_STR(wxDefaultDateTimeFormat), wxDefaultDateTime, d) &&
      !d.ParseDateTime(wide, &stop) && !d.ParseRfc822Date(wide, &stop) &&
      !wx_parse_format(wide, wxS("%x"), wxDefaultDateTime, d) && !d.ParseDate(wide, &stop)) {
    return QEL_ERR_INVALID_PARAMETER;
  }
  if (!d.IsValid()) return QEL_ERR_INVALID_PARAMETER;
  value = from_wx(d).value;
  return 0;
}

int32_t QelDateTime::parse_date_time(const QelDescStr& text, bool from_utc) {
  wxDateTime d;
  wxString::const_iterator end;
  wxString wide = text.to_wx_string();
  if (!d.ParseDateTime(wide, &end) || !d.IsValid()) return QEL_ERR_INVALID_PARAMETER;
  if (from_utc) d = local_fields_as_utc(d);
  value = from_wx(d).value;
  return 0;
}

int32_t QelDateTime::parse_time(const QelDescStr& text) {
  wxDateTime d;
  wxString::const_iterator end;
  wxString wide = text.to_wx_string();
  if (!d.ParseTime(wide, &end) || !d.IsValid()) return QEL_ERR_INVALID_PARAMETER;
  value = time_of_day(d);
  return 0;
}

namespace {

// The conversions that wxWidgets' own formatter knows.
bool is_known_conversion(wxUniChar c) {
  static const char kKnown[] = "aAbBcdFgGHIjlmMpSTUVWwxXyYzZ%";
  return c.IsAscii() && c != 0 && std::strchr(kKnown, static_cast<char>(c.GetValue())) != nullptr;
}

// wxWidgets formats dates outside 1970-2038 with its own code, which reads
// past the end of a format that ends inside a conversion ("%", "%5", "%-")
// and asserts without end, and asserts on a conversion it does not know.
// Such a conversion is the user's text: its "%" is doubled, so that it is
// written as it stands whatever the date; so is a width above 99, which
// would only make a huge field.
wxString with_complete_conversions(const wxString& format) {
  wxString out;
  out.reserve(format.length() + 1);
  const size_t n = format.length();
  for (size_t i = 0; i < n;) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    size_t j = i + 1;
    // Flags and width, as wxWidgets reads them.
    while (j < n && (format[j] == '-' || format[j] == '+' || format[j] == ' ' || (format[j] >= '0' && format[j] <= '9'))) ++j;
    if (j == n) {
      out += wxS("%%");
      out.append(format, i + 1, wxString::npos);
      break;
    }
    size_t digits = 0;
    for (size_t k = i + 1; k < j; ++k) digits += format[k] >= '0' && format[k] <= '9';
    if (!is_known_conversion(format[j]) || digits > 2) {
      out += wxS("%%");
      ++i;
      continue;
    }
    out.append(format, i, j + 1 - i);
    i = j + 1;
  }
  return out;
}

}  // namespace

QelDescStr QelDateTime::format(const QelDescStr& format_text, bool utc, bool with_zone) const {
  wxDateTime d = to_wx();
  if (!d.IsValid()) return QelDescStr(wxString());
  wxString fmt = with_complete_conversions(format_text.to_wx_string());
  // Local time is UTC plus the offset the C library gives for the date: the
  // fields and the suffix agree in every year (wxWidgets' own local zone
  // leaves daylight saving out past 2037).
  const long offset =
      utc ? 0 : local_offset_seconds(static_cast<time_t>(floor_div(d.GetValue().GetValue(), 1000)));
  if (with_zone) {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    fmt += wxString::Format(wxS(" %c%02ld%02ld"), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return QelDescStr(d.Format(fmt, wxDateTime::TimeZone(offset)));
}

QelDescStr QelDateTime::format_timestamp(bool with_zone) const {
  // Reports write one per item side and date: the fields are made here,
  // without the toolkit's general formatter, for the years 1970 to 9999
  // (the toolkit's form for any other).
  int64_t ms = 0;
  if (to_unix_ms(value, ms) && ms >= 0) {
    const long offset = local_offset_seconds(static_cast<time_t>(ms / 1000));
    const int64_t local = ms + static_cast<int64_t>(offset) * 1000;
    const int64_t days = floor_div(local, 86400000);
    const int64_t in_day = local - days * 86400000;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    if (year >= 1970 && year <= 9999) {
      char text[48];
      int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(year),
                                 month, day, static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                                 static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
      if (with_zone && length > 0) {
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %c%02ld%02ld",
                                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
      }
      if (length > 0 && static_cast<size_t>(length) < sizeof text) return QelDescStr(text, length, QelEncoding::utf8);
    }
  }
  return format(QEL_STR(u"%Y-%m-%d %H:%M:%S.%l"), false, with_zone);
}

// --- relative-date groups ----------------------------------------------------------

namespace {

// Local midnight `offset` calendar days from the day of `base`.
QelDateTime local_midnight(const struct tm& base, int64_t offset, double fallback) {
  struct tm t = base;
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  if (offset < -4000000 || offset > 4000000) return QelDateTime(fallback);
  t.tm_mday += static_cast<int>(offset);
  errno = 0;
  time_t s = mktime(&t);
  if (s == static_cast<time_t>(-1) && errno != 0) return QelDateTime(fallback);
  QelDateTime d;
  d.set(static_cast<int64_t>(s), true);
  return d;
}

// Labels are translated in the default catalogue domain.
QelDescStr group_label(const char16_t* text) { return qel_translate(text, nullptr); }

}  // namespace

void qel_relative_date_groups(QelDateTime now, double max_age, CQELList<QelRelativeDateGroup>& out) {
  timespec ts;
  if (!now.to_timespec(ts)) return;
  time_t seconds = ts.tv_sec;
  struct tm local;
  if (!localtime_r(&seconds, &local)) return;
  const QelDateTime today = local_midnight(local, 0, std::floor(now.value));
  const int d = local.tm_mday;
  const int w = (local.tm_wday + 6) % 7;  // days since Monday
  const double age = max_age;
  auto day = [&](int64_t offset) { return local_midnight(local, offset, today.value + static_cast<double>(offset)); };

  auto add = [&](const char16_t* label, QelDateTime start, double length) {
    QelRelativeDateGroup g;
    g.label = group_label(label);
    g.start = start;
    g.length = length;
    out.push_back(std::move(g));
  };
  // Each group after the first ends where the one before it starts.
  QelDateTime previous_start;
  auto add_before = [&](const char16_t* label, QelDateTime start) {
    add(label, start, previous_start.value - start.value);
    previous_start = start;
  };

  if (!(age >= 0)) return;
  add(u"Today", today, 1);
  previous_start = today;
  if (age > 0 && w != 0) add_before(u"Yesterday", day(-1));
  if (age > 1 && w != 0 && w != 1) add_before(u"Day before yesterday", day(-2));
  if (age > 2) {
    if (w >= 3) add_before(u"Earlier this week", day(-w));
    if (age >= w && d >= w + 8) {
      add_before(u"Last week", day(-w - 7));
      if (age >= w + 7 && d >= w + 15) {
        add_before(u"2 weeks ago", day(-w - 14));
        if (age >= w + 14 && d >= w + 22) add_before(u"3 weeks ago", day(-w - 21));
      }
    }
  }
  if (age >= w + 21) {
    QelDateTime month_start = day(-(d - 1));
    if (month_start.value < previous_start.value) add_before(u"Earlier this month", month_start);
    if (age >= d) {
      struct tm first = local;
      first.tm_mday = 1;
      first.tm_mon -= 1;
      add_before(u"Last month", local_midnight(first, 0, month_start.value - 30));
      if (age >= d + 28) {
        QelDateTime oldest = age == std::floor(age) && age < 4.0e6 ? day(-static_cast<int64_t>(age))
                                                                    : QelDateTime(today.value - age);
        add_before(u"Older", oldest);
      }
    }
  }
}
