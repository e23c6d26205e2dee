// Date: the arithmetic, construction, Date.UTC and Date.parse, getters,
// setters and text forms, all under a zone with daylight saving time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "builtins_run_util.h"
#include "script/builtins/qel_date_arithmetic.h"

namespace {

// Central European time: UTC+1, summer time UTC+2 from the last Sunday of
// March 02:00 to the last Sunday of October 03:00.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Runs each Date test under a fixed time zone, so the expected local hours do not depend on the
// machine. The framework calls SetUp before each test and TearDown after it, which also undoes
// zones a test sets itself, as TimestampOffsetsWithSeconds does. Arithmetic and
// LocalTimeFollowsDaylightSaving call the date functions directly; the other tests pass scripts to
// run_with_builtins and compare the printed text. TZ belongs to the whole process, so these tests
// must not run beside other threads that use local time.
class ScriptDate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // An unset TZ differs from an empty one, so the flag is kept apart from the text; TearDown
    // then removes the variable instead of setting it to "".
    m_had_zone = old != nullptr;
    // Copied at once, because the pointer from getenv need not survive the setenv below.
    if (old) m_old_zone = old;
    setenv("TZ", kZone, 1);
    // The C library keeps the zone it has parsed; tzset makes it read the new TZ.
    tzset();
  }
  void TearDown() override {
    if (m_had_zone)
      setenv("TZ", m_old_zone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had_zone = false;
  std::string m_old_zone;
};

struct Row {
  // UTF-16, the form in which run_with_builtins takes a script.
  const char16_t* source;
  // The whole printed text: values of one print call are parted by a space and each call ends with
  // a newline.
  const char* output;
};

// N is deduced from the array, so a row can be added without changing a count.
template <size_t N>
void check(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    std::u16string source(row.source);
    // The source is narrowed unit by unit only to label a failure; the script that runs is the
    // UTF-16 text.
    EXPECT_EQ(run_with_builtins(source), row.output) << std::string(source.begin(), source.end());
  }
}

// 24 * 60 * 60 * 1000 milliseconds, a double like the time values it is combined with.
constexpr double kDay = 86400000;

}  // namespace

TEST_F(ScriptDate, Arithmetic) {
  // Both sides of the year borders: 1970 has 365 days, so its last millisecond is 365 * kDay - 1,
  // and -1 already lies in 1969.
  EXPECT_EQ(date_year_from_time(0), 1970);
  EXPECT_EQ(date_year_from_time(365 * kDay - 1), 1970);
  EXPECT_EQ(date_year_from_time(365 * kDay), 1971);
  EXPECT_EQ(date_year_from_time(-1), 1969);
  // Months count from 0, so month 2 is March. One millisecond earlier must be February 29, as 2000
  // is a leap year.
  const double march_2000 = date_make_date(date_make_day(2000, 2, 1), 0);
  EXPECT_EQ(date_month_from_time(march_2000), 2);
  EXPECT_EQ(date_date_from_time(march_2000), 1);
  EXPECT_EQ(date_month_from_time(march_2000 - 1), 1);
  EXPECT_EQ(date_date_from_time(march_2000 - 1), 29);
  // Months outside 0 to 11 carry into the year: -1 is December of the year before, 12 is January
  // of the year after.
  EXPECT_EQ(date_make_day(2000, -1, 1), date_make_day(1999, 11, 1));
  EXPECT_EQ(date_make_day(2000, 12, 1), date_make_day(2001, 0, 1));
  // The C++ remainder of a negative number is negative or zero, so times before 1970 show whether
  // the weekday is brought back into 0 to 6.
  for (double t : {-1.0, -kDay, -400 * kDay - 5, -1e15}) {
    const double day = date_week_day(t);
    EXPECT_TRUE(day >= 0 && day <= 6) << t;
  }
  // 1970-01-01 was a Thursday, which is 4 when Sunday is 0.
  EXPECT_EQ(date_week_day(0), 4);
  // The limit is 100000000 days, 8.64e15 ms, and is itself valid. One more is still exact in a
  // double (below 2^53), so the test meets the border precisely.
  EXPECT_TRUE(std::isnan(date_time_clip(8.64e15 + 1)));
  EXPECT_EQ(date_time_clip(8.64e15), 8.64e15);
  EXPECT_EQ(date_time_clip(-0.5), -1);
  // A century year is a leap year only when 400 divides it: 1900 is not, 2000 is. The same rule
  // holds for negative years below.
  EXPECT_EQ(date_days_in_year(1900), 365);
  EXPECT_EQ(date_days_in_year(2000), 366);
  EXPECT_EQ(date_days_in_year(2024), 366);
  EXPECT_EQ(date_days_in_year(-400), 366);
  EXPECT_EQ(date_days_in_year(-100), 365);
  // 1e20 is a multiple of 400 and 16384 leaves 84 after division by 100, so the sum is divisible
  // by 4 but not by 100.
  EXPECT_EQ(date_days_in_year(1e20 + 16384), 366);  // beyond 64-bit integers
  EXPECT_TRUE(std::isnan(date_make_time(1, NAN, 0, 0)));
  EXPECT_EQ(date_make_time(-0.5, 0, 0, 0), -3600000);
  // -1 is 23:59:59.999 of the day before, so the fields count up from midnight even for negative
  // times.
  EXPECT_EQ(date_hour_from_time(-1), 23);
  EXPECT_EQ(date_ms_from_time(-1), 999);
  // Month counts far past 2^53 still name a month of the table.
  for (double month : {-1.036716396241303e49, 4.0917945052563633e263, -1.6165022445631e240, 1e300}) {
    const double day = date_make_day(2000, month, 1);
    // The clip turns a day far out of range into NaN as well as a day that is NaN already, so
    // either result of date_make_day passes.
    EXPECT_TRUE(std::isnan(date_time_clip(date_make_date(day, 0)))) << month;
  }
  // -13 is two years back plus month 11, which is December 1998.
  EXPECT_EQ(date_make_day(2000, -13, 1), date_make_day(1998, 11, 1));
}

// The same huge months arrive here through Date.UTC, the constructor and two setters.
TEST_F(ScriptDate, HugeMonthsGiveInvalidDates) {
  const Row rows[] = {
      {u"print(Date.UTC(2000, -1.036716396241303e49), new Date(2000, 4.0917945052563633e263).getTime(),"
       u" new Date(0).setMonth(2.0502115409308416e267), new Date(0).setUTCFullYear(2000, -1.6165022445631e240))",
       "NaN NaN NaN NaN\n"},
  };
  check(rows);
}

// A zone offset with seconds (as local mean time has) is written in whole
// minutes by every date's timestamp form, before 4713 BC as after.
TEST_F(ScriptDate, TimestampOffsetsWithSeconds) {
  // In TZ a positive offset lies west of Greenwich. "LMT-0:19:32" is therefore ahead of UTC, and
  // 12:00 becomes 12:19:32; "LMT3:30:52" is behind, 08:29:08. The clock keeps the seconds, while
  // the printed offset drops them: +0019 and -0330.
  const struct {
    const char* zone;
    const char* output;
  } zones[] = {
      {"LMT-0:19:32", "-5000-01-01 12:19:32.000 +0019 1890-01-01 12:19:32.000 +0019\n"},
      {"LMT3:30:52", "-5000-01-01 08:29:08.000 -0330 1890-01-01 08:29:08.000 -0330\n"},
  };
  for (const auto& zone : zones) {
    setenv("TZ", zone.zone, 1);
    tzset();
    EXPECT_EQ(run_with_builtins(u"print(new Date(Date.UTC(-5000, 0, 1, 12)).toUTCString(),"
                                u" new Date(Date.UTC(1890, 0, 1, 12)).toGMTString())"),
              zone.output)
        << zone.zone;
  }
}

// Away from the two changes the conversions undo each other; the hours that are skipped or
// repeated need a fixed choice, checked at the end.
TEST_F(ScriptDate, LocalTimeFollowsDaylightSaving) {
  // 2024-07-01 12:00 UTC is 14:00 summer time; 2024-01-01 12:00 UTC is 13:00.
  const double summer = date_make_date(date_make_day(2024, 6, 1), date_make_time(12, 0, 0, 0));
  const double winter = date_make_date(date_make_day(2024, 0, 1), date_make_time(12, 0, 0, 0));
  EXPECT_EQ(date_hour_from_time(date_to_local_time(summer)), 14);
  EXPECT_EQ(date_hour_from_time(date_to_local_time(winter)), 13);
  EXPECT_EQ(date_to_utc(date_to_local_time(summer)), summer);
  EXPECT_EQ(date_to_utc(date_to_local_time(winter)), winter);
  // 2024-03-31 02:30 does not exist: read with the winter offset, 01:30 UTC.
  const double skipped = date_make_date(date_make_day(2024, 2, 31), date_make_time(2, 30, 0, 0));
  EXPECT_EQ(date_to_utc(skipped), skipped - 3600000);
  // 2024-10-27 02:30 happens twice: the first, in summer time, 00:30 UTC.
  const double repeated = date_make_date(date_make_day(2024, 9, 27), date_make_time(2, 30, 0, 0));
  EXPECT_EQ(date_to_utc(repeated), repeated - 7200000);
}

// Called without new, Date ignores its arguments and returns the current time as text, 19
// characters as in "2024-02-01 10:05:03". Year 99 means 1999, and month 13 of 2024 is February
// 2025. getYear takes off 1900 only for years of that century: 1995 gives 95, 2024 stays 2024.
// Text without an offset is parsed as local time.
TEST_F(ScriptDate, ConstructionAndText) {
  const Row rows[] = {
      {u"var s = Date(1, 2, 3); print(typeof s, s.length, typeof new Date())", "string 19 object\n"},
      {u"var d = new Date(2024, 1, 1, 10, 5, 3); print(d); print(d.toDateString(), d.toTimeString(), d.toUTCString(), d.toGMTString())",
       "2024-02-01 10:05:03\n2024-02-01 10:05:03 2024-02-01 10:05:03.000 +0100 2024-02-01 10:05:03.000 +0100\n"},
      {u"print(new Date(0).toSource(), new Date(0).getTime(), new Date(0) + '', new Date(1e81).toSource())",
       "new Date(0) 0 1970-01-01 01:00:00 new Date(NaN)\n"},
      {u"var d = new Date(99, 0); print(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()); print(new Date(2024, 13, 1))",
       "1999 0 1 0\n2025-02-01 00:00:00\n"},
      {u"try { Date.UTC(2000) } catch (e) { print(e.name, e.message) } print(Date.UTC(2000, 0), Date.UTC(2000, 0, 1, 0, 0, 0, 5))",
       "Error not enough parameters for Date.UTC\n946684800000 946684800005\n"},
      {u"print(new Date(2024, 5).getYear(), new Date(1995, 5).getYear(), new Date(1900, 0, 1, 12).getYear(), new Date(2000, 0).getYear())",
       "2024 95 0 2000\n"},
      {u"print(new Date(-1.9).getTime(), new Date(8.64e15 + 1).getTime(), new Date('2024-02-01 10:05:03 +0000').getTime())",
       "-1 NaN 1706781903000\n"},
      // The first local hour of the range lies before it in UTC (zone UTC+1).
      {u"print(new Date(-271821, 3, 20, 1).getTime(), new Date(-271821, 3, 20, 0, 59).getTime(),"
       u" new Date(275760, 8, 13, 0, 1).getTime())",
       "-8640000000000000 NaN NaN\n"},
      {u"print(Date.parse('2024-02-01') == new Date(2024, 1, 1).getTime(), Date.parse('no date'), Date.parse())",
       "true NaN NaN\n"},
      {u"print(Date.parse('2024-07-01 12:00:00.250 +0200'), Date.parse('2024-07-01 12:00:00') == new Date(2024, 6, 1, 12).getTime())",
       "1719828000250 true\n"},
      {u"var d = new Date(2024, 6, 1, 12); print(d.toLocaleString().length > 0, d.toLocaleDateString().length > 0, d.toLocaleTimeString().length > 0)",
       "true true true\n"},
      {u"var o = new String('x'); o.getTime = Date.prototype.getTime; try { o.getTime() } catch (e) { print(e.name) }",
       "TypeError\n"},
      {u"print(Date.length, Date.UTC.length, Date.parse.length, Date.prototype.setHours.length, typeof Date.prototype.getTime())",
       "0 7 1 4 number\n"},
  };
  check(rows);
}

// Setters work on the fields and carry over: setDate(0) on January 31 gives December 31, February
// 29 of 2023 becomes March 1, and hour 25 is 01:00 the next day. Fields not passed stay as they
// are, and local setters keep the local hour across a change of offset.
TEST_F(ScriptDate, GettersAndSettersInSummerAndWinter) {
  // getTimezoneOffset is UTC minus local time in minutes, so UTC+2 gives -120. An invalid date
  // prints as an empty text, and the setters tried on it, setFullYear included, leave it NaN;
  // setTime with a valid number makes a date valid again.
  const Row rows[] = {
      // Summer: the getters and the text agree (daylight saving applies to both).
      {u"var d = new Date(Date.UTC(2024, 6, 1, 12, 0, 0)); print(d.getHours(), d.getUTCHours(), d, d.getTimezoneOffset())",
       "14 12 2024-07-01 14:00:00 -120\n"},
      {u"var d = new Date(Date.UTC(2024, 0, 1, 12, 0, 0)); print(d.getHours(), d, d.getTimezoneOffset(), d.toUTCString())",
       "13 2024-01-01 13:00:00 -60 2024-01-01 13:00:00.000 +0100\n"},
      // Past 2037 the texts keep daylight saving as the getters do; before
      // 4713 BC they are written from the fields.
      {u"var d = new Date(Date.UTC(2100, 6, 1, 12)); print(d.getHours(), d, d.toUTCString(), d.getTimezoneOffset())",
       "14 2100-07-01 14:00:00 2100-07-01 14:00:00.000 +0200 -120\n"},
      {u"var d = new Date(Date.UTC(-5000, 0, 1, 12, 30, 15, 7)); print(d.getHours(), d, d.toDateString(), d.toTimeString(),"
       u" d.toUTCString(), d.toLocaleString() == d + '', d.toLocaleDateString(), new Date(-8.64e15).toGMTString())",
       "13 -5000-01-01 13:30:15 -5000-01-01 13:30:15 -5000-01-01 13:30:15.007 +0100 true -5000-01-01"
       " -271821-04-20 01:00:00.000 +0100\n"},
      {u"print(new Date(2024, 2, 31, 2, 30)); var d = new Date(2024, 9, 27, 2, 30); print(d.getTime() == Date.UTC(2024, 9, 27, 0, 30), d.getTimezoneOffset())",
       "2024-03-31 03:30:00\ntrue -120\n"},
      {u"var d = new Date(2024, 0, 15, 12); d.setMonth(6); print(d, d.getHours()); d.setYear(95); print(d.getFullYear(), d.getMonth())",
       "2024-07-15 12:00:00 12\n1995 6\n"},
      {u"var d = new Date(2024, 0, 1, 10, 20, 30, 400); d.setMinutes(30); print(d.getMinutes(), d.getSeconds(), d.getMilliseconds());"
       u" d.setMinutes(31, 0); print(d.getMinutes(), d.getSeconds(), d.getMilliseconds())",
       "30 30 400\n31 0 400\n"},
      {u"var d = new Date(2024, 0, 31); d.setDate(0); print(d); d.setFullYear(2023, 1, 29); print(d); d.setHours(25, 1, 2, 3); print(d, d.getMilliseconds())",
       "2023-12-31 00:00:00\n2023-03-01 00:00:00\n2023-03-02 01:01:02 3\n"},
      {u"var d = new Date(0); print(d.setUTCHours(5), d.setUTCFullYear(2000), d.getUTCFullYear(), d.getUTCHours(), d.setUTCDate(2), d.getUTCDay())",
       "18000000 946702800000 2000 5 946789200000 0\n"},
      {u"var d = new Date(0); print(d.setMilliseconds(-1)); d.setTime(0);"
       u" print(d.setUTCMilliseconds(7), d.setUTCSeconds(1, 500), d.setUTCMinutes(2), d.setUTCMonth(1))",
       "-1\n7 1500 121500 2678521500\n"},
      {u"var d = new Date(0); d.setTime(); print(d.getTime(), '[' + d + ']', d.setHours(1), d.setFullYear(2000), d.getDay(), d.toUTCString() === '')",
       "NaN [] NaN NaN NaN true\n"},
      {u"var d = new Date(0); print(d.setTime(8.64e15 + 1), d.setTime('5'), d.valueOf())", "NaN 5 5\n"},
  };
  check(rows);
}
