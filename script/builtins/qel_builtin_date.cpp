// Date: construction, Date.UTC, Date.parse and the prototype's members.
#include "script/builtins/qel_builtin_date.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/builtins/qel_date_arithmetic.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"

// Implements the script's Date on top of a wxDateTime that holds milliseconds since 1970 in UTC,
// with an invalid wxDateTime standing for NaN. Construction, Date.UTC and the setters compose
// fields through the date arithmetic and clip the outcome; the getters split the stored value
// again, after a shift to local time where the member asks for it. Text comes from the wxWidgets
// formatter, or from the arithmetic for very early years. Script entry points refresh the time
// zone before they touch a date, and the installer at the end ties names, ids and functions
// together.
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptDate, QelInterpretObject);

namespace {

// The time value of an invalid date; it travels through getters and setters as an ordinary number
// instead of raising an error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The numeric order matters. date_method sends ids below 0xA0 to the text forms, those up to 0xB3
// to the getters and the rest to the setters. Where a member has a local and a UTC variant, the
// local one is odd and the UTC one follows it, as with 0xA1 and 0xA2; is_local and base_id depend
// on this.
enum : int32_t {
  id_constructor = 223,
  id_utc = 0x99,
  id_parse = 0x9A,
  id_to_string = 0x63,
  id_to_source = 0x64,
  id_to_locale_string = 0x65,
  id_to_date_string = 0x9B,
  id_to_time_string = 0x9C,
  id_to_locale_date_string = 0x9D,
  id_to_locale_time_string = 0x9E,
  id_to_utc_string = 0x9F,
  id_get_time = 0xA0,
  id_get_full_year = 0xA1,
  id_get_utc_full_year = 0xA2,
  id_get_year = 0xA3,
  id_get_month = 0xA5,
  id_get_utc_month = 0xA6,
  id_get_date = 0xA7,
  id_get_utc_date = 0xA8,
  id_get_day = 0xA9,
  id_get_utc_day = 0xAA,
  id_get_hours = 0xAB,
  id_get_utc_hours = 0xAC,
  id_get_minutes = 0xAD,
  id_get_utc_minutes = 0xAE,
  id_get_seconds = 0xAF,
  id_get_utc_seconds = 0xB0,
  id_get_milliseconds = 0xB1,
  id_get_utc_milliseconds = 0xB2,
  id_get_timezone_offset = 0xB3,
  id_set_time = 0xB4,
  id_set_hours = 0xB5,
  id_set_utc_hours = 0xB6,
  id_set_minutes = 0xB7,
  id_set_utc_minutes = 0xB8,
  id_set_seconds = 0xB9,
  id_set_utc_seconds = 0xBA,
  id_set_milliseconds = 0xBB,
  id_set_utc_milliseconds = 0xBC,
  id_set_full_year = 0xBD,
  id_set_utc_full_year = 0xBE,
  id_set_month = 0xBF,
  id_set_utc_month = 0xC0,
  id_set_date = 0xC1,
  id_set_utc_date = 0xC2,
  id_set_year = 0xC3,
  id_value_of = 0xD4,
};

// Odd ids from 0xA1 to 0xC1 (and setYear) work in local time.
bool is_local(int32_t id) { return (id >= 0xA1 && id <= 0xC1 && (id & 1)) || id == id_set_year; }
// The local and UTC variants of a member share the odd id.
int32_t base_id(int32_t id) { return id >= 0xA1 && id <= 0xC2 && !(id & 1) ? id - 1 : id; }

// UNow is used because wxDateTime::Now has a resolution of whole seconds only.
double now_ms() { return static_cast<double>(wxDateTime::UNow().GetValue().GetValue()); }

// wxWidgets reckons dates from 24 November 4714 BC on; earlier local
// dates are written from the date arithmetic (the locale forms as the
// ISO ones).
constexpr double kFirstFormattedYear = -4712;

// The ISO forms of a local time: date, blank, time, with ".mmm" and the
// offset ("+0100") as the timestamp form has them when asked.
QelDescStr iso_local_text(double t, bool date_part, bool time_part, bool timestamp) {
  // t is the UTC value and must not be NaN, since the fields are cast to integers. It is kept
  // beside the local value because their difference is the zone offset.
  const double local = date_to_local_time(t);
  // Whole fields (a field of -0 prints as 0).
  auto field = [](double value) { return static_cast<long long>(value); };
  // Each part is appended at length, so any combination of parts yields one terminated string; the
  // empty start covers a call that asks for none.
  char text[96] = "";
  int length = 0;
  // Months count from 0 in the arithmetic and from 1 in the text, hence the added 1.
  if (date_part)
    length += std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", field(date_year_from_time(local)),
                            field(date_month_from_time(local)) + 1, field(date_date_from_time(local)));
  if (date_part && time_part) text[length++] = ' ';
  if (time_part)
    length += std::snprintf(text + length, sizeof text - length, "%02lld:%02lld:%02lld",
                            field(date_hour_from_time(local)), field(date_min_from_time(local)),
                            field(date_sec_from_time(local)));
  // The sign is taken separately and the size from fabs, so offsets are cut toward zero on both
  // sides of UTC. An offset of 3208 seconds gives 53 minutes and "+0053", and -3208 seconds gives
  // "-0053".
  if (timestamp) {
    // Whole minutes of the offset's whole seconds, as the timestamp form
    // writes them (an offset of local mean time has seconds).
    const long long minutes = static_cast<long long>(std::fabs(local - t) / 1000) / 60;
    length += std::snprintf(text + length, sizeof text - length, ".%03lld %c%02lld%02lld",
                            field(date_ms_from_time(local)), local < t ? '-' : '+', minutes / 60, minutes % 60);
  }
  // The text is plain ASCII, so widening it character by character gives correct UTF-16.
  return qel_u16(std::u16string(text, text + length));
}

// Compares the local year, since that is the one printed. Year -4713 is 4714 BC, so that whole
// year takes the arithmetic path, including its last weeks, which wxWidgets could format.
bool before_formatted_range(const QelJavaScriptDate& date) {
  return date_year_from_time(date_to_local_time(date.time_value())) < kFirstFormattedYear;
}

// Formats by strftime-like codes; an invalid date gives an empty text and never reaches the
// formatter.
QelDescStr format_local(const QelJavaScriptDate& date, const QelDescStr& format) {
  if (!date.date_time().IsValid()) return QelDescStr(u"", 0);
  return qel_utf16(QelDateTime::from_wx(date.date_time()).format(format, false, false));
}

// The current TZ rules for this call.
void refresh_zone() { tzset(); }

// Creates a date without a time value yet; the caller sets one before handing it on. The object is
// owned through holder, and out is only a shortcut to it. On failed allocation code is set and
// false is returned.
bool new_date(int32_t& code, QelInterpretStack& stack, QelIGCVariant& holder, QelJavaScriptDate*& out) {
  out = new (std::nothrow) QelJavaScriptDate(*stack.runtime());
  if (!out) {
    qel_out_of_memory(code);
    return false;
  }
  holder.set_object(out);
  QelIGCVariant prototype(stack);
  stack.instance()->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::date));
  // If the lookup yields no object, the prototype field stays as the constructor left it.
  if (prototype.object()) out->set_prototype_field(prototype.object());
  return true;
}

// The time value of the constructor's and Date.UTC's field arguments, as a
// local (constructor) or UTC (Date.UTC) composition.
bool compose_fields(int32_t& code, QelInterpretStack& stack, int32_t argument_count, double& out) {
  double fields[7];
  // Converts all seven fields first, so a failing conversion ends the call before anything is
  // composed.
  date_integer_arguments(code, 7, stack, argument_count, fields);
  if (code) return false;
  // Days of the month count from 1, so a missing day means the first. The test is on the argument
  // count: an explicit undefined counts as given.
  if (argument_count < 3) fields[2] = 1;
  double year = fields[0];
  // Two-digit years belong to the 1900s: 99 becomes 1999, while 100 stays the year 100.
  // Date.UTC(99, 0) is thus composed from year 1999, month 0 and day 1.
  if (!std::isnan(year) && year >= 0 && year <= 99) year += 1900;
  out = date_time_clip(date_make_date(date_make_day(year, fields[1], fields[2]),
                                      date_make_time(fields[3], fields[4], fields[5], fields[6])));
  return true;
}

// Serves three uses: Date.UTC, told apart by its id, Date called as a function, and new Date. For
// the last, result is assigned only at the end, so a failing conversion leaves it untouched.
int32_t date_construct(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                       QelVariant& result, int32_t member_id, bool construct) {
  code = 0;
  refresh_zone();
  if (member_id == id_utc) {
    // Year and month are both required, as a single number would be ambiguous with a time value.
    if (argument_count < 2) {
      stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"not enough parameters for Date.UTC"));
      return code;
    }
    double t = 0;
    if (!compose_fields(code, stack, argument_count, t)) return code;
    return result.number_result(t);
  }
  QelIGCVariant holder(stack);
  QelJavaScriptDate* date = nullptr;
  if (!new_date(code, stack, holder, date)) return code;
  // Called as a function, Date ignores its arguments and answers the current time as text. The
  // object made above serves only to produce that text through default_value.
  if (!construct) {
    date_set_time_value(*date, now_ms());
    QelIGCVariant text(stack);
    date->default_value(code, stack, QEL_HINT_STRING, text);
    if (code) return code;
    result = text;
    return 0;
  }
  double t = 0;
  if (argument_count == 0) {
    t = now_ms();
  } else if (argument_count == 1) {
    // The argument is reduced to a primitive before its type is tested, so an object that yields a
    // string is parsed like one. new Date("0") goes to the parser, while new Date(0) is the start
    // of 1970.
    QelIGCVariant primitive(stack);
    stack.runtime()->to_primitive(code, stack, stack.get_argument(0, argument_count), primitive, QEL_HINT_NONE);
    if (code) return code;
    if (primitive.is_string()) {
      QelDateTime parsed;
      // Text that cannot be parsed gives an invalid date, not a script error.
      t = parsed.parse(primitive.string()) == QEL_OK
              ? static_cast<double>(parsed.to_wx().GetValue().GetValue())
              : kNaN;
    } else {
      stack.runtime()->to_number(code, stack, primitive, t);
      if (code) return code;
    }
    // 8.64e15 ms is 100 million days, the limit of script dates on either side of 1970. Fractions
    // are cut toward zero, so 1.9 becomes 1 and -1.9 becomes -1; infinities fail the limit and
    // become NaN.
    t = std::isnan(t) || std::fabs(t) > 8.64e15 ? kNaN : std::trunc(t);
  } else {
    // Two or more arguments are fields in local time, so the composed value still has to be
    // converted to UTC.
    if (!compose_fields(code, stack, argument_count, t)) return code;
    // Clipped again in UTC: a local time at the end of the range may lie
    // beyond it (the setters clip after their conversion too).
    t = date_time_clip(date_to_utc(t));
  }
  date_set_time_value(*date, t);
  result = holder;
  return 0;
}

// Answers a number, not a Date. Only a failed conversion of the argument to a string sets code;
// unreadable text answers NaN.
int32_t date_parse(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                   QelVariant& result, int32_t, bool) {
  code = 0;
  refresh_zone();
  QelDescStr text;
  if (!qel_read_string(code, stack, 0, argument_count, text)) return code;
  QelDateTime parsed;
  if (parsed.parse(text) != QEL_OK) return result.number_result(kNaN);
  return result.number_result(static_cast<double>(parsed.to_wx().GetValue().GetValue()));
}

int32_t date_text(QelJavaScriptDate& date, QelVariant& result, int32_t member_id) {
  // Handled before the validity test, so an invalid date still yields a source expression instead
  // of an empty text.
  if (member_id == id_to_source) {
    QelDescStr text(u"new Date(", 9);
    text += QelInterpretRuntime::number_text(date.time_value());
    text += QEL_STR(u")");
    return result.string_result(text);
  }
  if (!date.date_time().IsValid()) return result.string_result(QelDescStr(u"", 0));
  // Must come before the formatter calls below, which cannot be used for these years.
  if (before_formatted_range(date)) {
    // Each part is dropped only for the members that show the other part alone, so toString,
    // toLocaleString and toUTCString get both.
    const bool date_part = member_id != id_to_time_string && member_id != id_to_locale_time_string;
    const bool time_part = member_id != id_to_date_string && member_id != id_to_locale_date_string;
    return result.string_result(
        iso_local_text(date.time_value(), date_part, time_part, member_id == id_to_utc_string));
  }
  if (member_id == id_to_utc_string)
    return result.string_result(qel_utf16(QelDateTime::from_wx(date.date_time()).format_timestamp(true)));
  // What remains for the last branch is toLocaleString, with the default format of wxWidgets. The
  // %x and %X forms follow the current locale.
  const QelDescStr format = member_id == id_to_string               ? QEL_STR(u"%Y-%m-%d %H:%M:%S")
                            : member_id == id_to_date_string        ? QEL_STR(u"%Y-%m-%d")
                            : member_id == id_to_time_string        ? QEL_STR(u"%H:%M:%S")
                            : member_id == id_to_locale_date_string ? QEL_STR(u"%x")
                            : member_id == id_to_locale_time_string ? QEL_STR(u"%X")
                                                                    : QelDescStr(wxString(wxDefaultDateTimeFormat));
  return result.string_result(format_local(date, format));
}

double date_get(double t, int32_t member_id) {
  const bool local = is_local(member_id);
  // Minutes from local time to UTC, so zones east of Greenwich are negative: one hour ahead gives
  // (t - (t + 3600000)) / 60000 = -60. This has to precede the shift below, because the id is odd
  // and t would otherwise already be local.
  if (member_id == id_get_timezone_offset) return std::isnan(t) ? kNaN : (t - date_to_local_time(t)) / 60000;
  if (local) t = date_to_local_time(t);
  // t is now in the wanted zone, so a local member and its UTC twin can share one case: 0xA2 is
  // reduced to 0xA1.
  switch (base_id(member_id)) {
    case id_get_full_year: return date_year_from_time(t);
    case id_get_year: {
      const double year = date_year_from_time(t);
      // Only the 1900s are shortened: 1999 gives 99, but 1899 and 2005 come back in full.
      return year >= 1900 && year <= 1999 ? year - 1900 : year;
    }
    case id_get_month: return date_month_from_time(t);
    case id_get_date: return date_date_from_time(t);
    case id_get_day: return date_week_day(t);
    case id_get_hours: return date_hour_from_time(t);
    case id_get_minutes: return date_min_from_time(t);
    case id_get_seconds: return date_sec_from_time(t);
    case id_get_milliseconds: return date_ms_from_time(t);
    default: return kNaN;
  }
}

// Splits the present value into fields, replaces those given, and composes and stores the result.
// All arguments are converted before the date is read or changed, so a failure leaves it as it
// was. Four slots suffice, since setHours takes the most.
int32_t date_set(int32_t& code, QelJavaScriptDate& date, int32_t argument_count, QelInterpretStack& stack,
                 QelVariant& result, int32_t member_id) {
  double a[4];
  date_integer_arguments(code, 4, stack, argument_count, a);
  if (code) return code;
  double value;
  if (member_id == id_set_time) {
    // setTime replaces the whole value and needs no fields; without an argument the date becomes
    // invalid.
    value = !qel_argument_given(stack, 0, argument_count) ? kNaN : a[0];
  } else {
    const bool local = is_local(member_id);
    double t = date.time_value();
    if (local) t = date_to_local_time(t);
    // Optional arguments count by position only, so an explicit undefined replaces its field with
    // the converted value instead of keeping the old one.
    auto given = [&](int32_t i) { return i < argument_count; };
    double hour = date_hour_from_time(t), minute = date_min_from_time(t), second = date_sec_from_time(t),
           ms = date_ms_from_time(t);
    double year = date_year_from_time(t), month = date_month_from_time(t), day = date_date_from_time(t);
    bool time_fields = true;
    // The first argument always replaces its field, and later ones only when given. setHours(9,
    // 30) on 10:15:20.500 sets hour 9 and minute 30 and keeps second 20 and ms 500.
    switch (base_id(member_id)) {
      case id_set_milliseconds: ms = a[0]; break;
      case id_set_seconds:
        second = a[0];
        if (given(1)) ms = a[1];
        break;
      case id_set_minutes:
        minute = a[0];
        if (given(1)) second = a[1];
        if (given(2)) ms = a[2];
        break;
      case id_set_hours:
        hour = a[0];
        if (given(1)) minute = a[1];
        if (given(2)) second = a[2];
        if (given(3)) ms = a[3];
        break;
      case id_set_date:
        day = a[0];
        time_fields = false;
        break;
      case id_set_month:
        month = a[0];
        if (given(1)) day = a[1];
        time_fields = false;
        break;
      case id_set_full_year:
        year = a[0];
        if (given(1)) month = a[1];
        if (given(2)) day = a[2];
        time_fields = false;
        break;
      case id_set_year:
        year = a[0];
        // The same rule for two-digit years as in compose_fields; setFullYear does not apply it,
        // so there 99 means the year 99.
        if (!std::isnan(year) && year >= 0 && year <= 99) year += 1900;
        time_fields = false;
        break;
      default: break;
    }
    // Only one half is recomposed. A time setter keeps the day number of t and a date setter keeps
    // the time within the day, both taken in the zone the fields were split in.
    const double time = time_fields ? date_make_time(hour, minute, second, ms) : date_time_within_day(t);
    const double days = time_fields ? date_day(t) : date_make_day(year, month, day);
    // The NaN keeps an invalid date invalid whichever field is set; setTime is the way to give it
    // a value again.
    value = date_make_date(std::isnan(t) ? kNaN : days, time);
    // The fields were local, so the composed value is converted back before it is clipped and
    // stored in UTC.
    if (local) value = date_to_utc(value);
  }
  date_set_time_value(date, date_time_clip(value));
  // Read back after storing, so the script receives NaN when clipping made the date invalid.
  return result.number_result(date.time_value());
}

int32_t date_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                    QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // A script can call these members on any object, so the class is checked here and a mismatch
  // raises a TypeError.
  auto* date = qel_object_cast<QelJavaScriptDate>(self);
  if (!date) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  refresh_zone();
  // valueOf has to be caught first: its id 0xD4 lies above the getter range and would otherwise
  // end up in date_set.
  if (member_id == id_get_time || member_id == id_value_of) return result.number_result(date->time_value());
  if (member_id < id_get_time) return date_text(*date, result, member_id);
  if (member_id <= id_get_timezone_offset) return result.number_result(date_get(date->time_value(), member_id));
  return date_set(code, *date, argument_count, stack, result, member_id);
}

// UTC shares date_construct with the constructor and is told apart by its id alone. The
// constructor's row states the number of entries as a literal 2, which must follow any change
// here.
const SQelScriptMemberEntry kStatics[] = {
    {QEL_STR(u"UTC"), id_utc, 0, &date_construct, nullptr, 7},
    {QEL_STR(u"parse"), id_parse, 0, &date_parse, nullptr, 1},
};

}  // namespace

QelDescStr QelJavaScriptDate::get_class_name() const { return QEL_STR(u"Date"); }

// Gives the stored milliseconds as a double, exact for the whole range of script dates, which
// stays below 2^53.
double QelJavaScriptDate::time_value() const {
  return m_date.IsValid() ? static_cast<double>(m_date.GetValue().GetValue()) : kNaN;
}

// A value other than NaN must already be clipped, because converting a double beyond the 64-bit
// range is undefined. A default wxDateTime is invalid, which time_value reads back as NaN.
void QelJavaScriptDate::set_time_value(double t) {
  if (std::isnan(t))
    m_date = wxDateTime();
  else
    m_date = wxDateTime(wxLongLong(static_cast<wxLongLong_t>(t)));
}

void date_set_time_value(QelJavaScriptDate& date, double t) { date.set_time_value(t); }

void qel_install_date(QelBuiltinTables& tables) {
  wxClassInfo* date_class = wxCLASSINFO(QelJavaScriptDate);
// Binds every row to date_method and to the Date class, so a row states only its name, id and
// declared argument count.
#define QEL_DATE_ROW(name, id, length) {QEL_STR(name), id, 0, &date_method, nullptr, length, QelDescStr(), date_class}
  // Static, so the rows outlive this call for the table that refers to them. toGMTString has no id
  // of its own and behaves exactly as toUTCString.
  static const SQelScriptMemberEntry members[] = {
      QEL_DATE_ROW(u"toString", id_to_string, 0),
      QEL_DATE_ROW(u"toSource", id_to_source, 0),
      QEL_DATE_ROW(u"toDateString", id_to_date_string, 0),
      QEL_DATE_ROW(u"toTimeString", id_to_time_string, 0),
      QEL_DATE_ROW(u"toLocaleString", id_to_locale_string, 0),
      QEL_DATE_ROW(u"toLocaleDateString", id_to_locale_date_string, 0),
      QEL_DATE_ROW(u"toLocaleTimeString", id_to_locale_time_string, 0),
      QEL_DATE_ROW(u"toUTCString", id_to_utc_string, 0),
      QEL_DATE_ROW(u"toGMTString", id_to_utc_string, 0),
      QEL_DATE_ROW(u"getTime", id_get_time, 0),
      QEL_DATE_ROW(u"valueOf", id_value_of, 0),
      QEL_DATE_ROW(u"getFullYear", id_get_full_year, 0),
      QEL_DATE_ROW(u"getUTCFullYear", id_get_utc_full_year, 0),
      QEL_DATE_ROW(u"getYear", id_get_year, 0),
      QEL_DATE_ROW(u"getMonth", id_get_month, 0),
      QEL_DATE_ROW(u"getUTCMonth", id_get_utc_month, 0),
      QEL_DATE_ROW(u"getDate", id_get_date, 0),
      QEL_DATE_ROW(u"getUTCDate", id_get_utc_date, 0),
      QEL_DATE_ROW(u"getDay", id_get_day, 0),
      QEL_DATE_ROW(u"getUTCDay", id_get_utc_day, 0),
      QEL_DATE_ROW(u"getHours", id_get_hours, 0),
      QEL_DATE_ROW(u"getUTCHours", id_get_utc_hours, 0),
      QEL_DATE_ROW(u"getMinutes", id_get_minutes, 0),
      QEL_DATE_ROW(u"getUTCMinutes", id_get_utc_minutes, 0),
      QEL_DATE_ROW(u"getSeconds", id_get_seconds, 0),
      QEL_DATE_ROW(u"getUTCSeconds", id_get_utc_seconds, 0),
      QEL_DATE_ROW(u"getMilliseconds", id_get_milliseconds, 0),
      QEL_DATE_ROW(u"getUTCMilliseconds", id_get_utc_milliseconds, 0),
      QEL_DATE_ROW(u"getTimezoneOffset", id_get_timezone_offset, 0),
      QEL_DATE_ROW(u"setTime", id_set_time, 1),
      QEL_DATE_ROW(u"setMilliseconds", id_set_milliseconds, 1),
      QEL_DATE_ROW(u"setUTCMilliseconds", id_set_utc_milliseconds, 1),
      QEL_DATE_ROW(u"setSeconds", id_set_seconds, 2),
      QEL_DATE_ROW(u"setUTCSeconds", id_set_utc_seconds, 2),
      QEL_DATE_ROW(u"setMinutes", id_set_minutes, 3),
      QEL_DATE_ROW(u"setUTCMinutes", id_set_utc_minutes, 3),
      QEL_DATE_ROW(u"setHours", id_set_hours, 4),
      QEL_DATE_ROW(u"setUTCHours", id_set_utc_hours, 4),
      QEL_DATE_ROW(u"setDate", id_set_date, 1),
      QEL_DATE_ROW(u"setUTCDate", id_set_utc_date, 1),
      QEL_DATE_ROW(u"setMonth", id_set_month, 2),
      QEL_DATE_ROW(u"setUTCMonth", id_set_utc_month, 2),
      QEL_DATE_ROW(u"setFullYear", id_set_full_year, 3),
      QEL_DATE_ROW(u"setUTCFullYear", id_set_utc_full_year, 3),
      QEL_DATE_ROW(u"setYear", id_set_year, 1),
  };
#undef QEL_DATE_ROW
  tables.class_of(QelRuntimeClass::date) = {QEL_STR(u"Date"), QEL_STR(u"Object"), date_class, members,
                                            sizeof(members) / sizeof(members[0])};
  // The same function is entered twice; its construct argument tells a plain call from new.
  tables.row_of(QelRuntimeClass::date) = {QEL_STR(u"Date"), id_constructor, 0, &date_construct, &date_construct, 0,
                                          QEL_STR(u"Date"), nullptr, kStatics, 2};
}
