// Date values: conversions, the OLE form below 0, the clock, text and the
// relative-date groups of history lists, under more than one time zone.
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include <wx/string.h>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_date_time.h"

namespace {

// Sets TZ for the test and puts the previous value back.
class ZoneGuard {
 public:
  // TZ belongs to the whole process, so a guard must not be alive while other threads read the
  // environment or convert local times. Guards are scoped to a test or a loop body, which makes
  // each zone end before the next one begins.
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The text is copied before setenv() runs, because that call may overwrite or free the storage
    // getenv() pointed to.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps its zone rules cached; tzset() makes it read TZ again, so that mktime()
    // and the formatters see the new zone at once.
    tzset();
  }
  ~ZoneGuard() {
    // An unset TZ and an empty one are different states to the C library, so had_ records which it
    // was and an unset variable is removed again rather than set to "".
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Works on a copy because the non-const wc_str() may replace the string's buffer with a terminated
// one. It terminates without converting, so the text must already be UTF-16 for the unit count
// from length() to fit the pointer.
std::u16string text_of(const QelDescStr& s) {
  QelDescStr copy(s);
  const char16_t* p = copy.wc_str();
  return std::u16string(p, static_cast<size_t>(copy.length()));
}

std::string utf8_of(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// Values count days from 1899-12-30, and 25569 is 1970-01-01 on that scale. For example
// 951782400000 ms is 11016 days, which gives 36585.0, midnight UTC on 2000-02-29.
QelDateTime utc_ms(int64_t ms) { return QelDateTime(static_cast<double>(ms) / 86400000.0 + 25569.0); }

// Local date and time as a value, through mktime.
QelDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // mktime() brings fields outside their range back into the calendar, and the group tests rely on
  // it: day 20 - 36500 of March becomes the local midnight 36500 calendar days earlier, whatever
  // summer-time changes lie between.
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // -1 lets mktime() work out from the zone rules whether summer time applies; 0 would shift
  // summer dates by the length of the change.
  t.tm_isdst = -1;
  QelDateTime v;
  v.set(static_cast<int64_t>(mktime(&t)), true);
  return v;
}

TEST(DateTime, WxConversions) {
  wxDateTime epoch(wxLongLong(0));
  EXPECT_EQ(QelDateTime::from_wx(epoch).value, 25569.0);
  // NaN stands for "no date" and matches the invalid wxDateTime in both directions. Infinity has
  // no wx counterpart, so it becomes invalid as well.
  EXPECT_TRUE(QelDateTime::from_wx(wxDefaultDateTime).is_nan());
  EXPECT_FALSE(QelDateTime().to_wx().IsValid());
  EXPECT_FALSE(QelDateTime::positive_infinity().to_wx().IsValid());
  // Rounded to the nearest millisecond.
  EXPECT_EQ(QelDateTime(25569.0 + 1.6 / 86400000.0).to_wx().GetValue().GetValue(), 2);
  EXPECT_EQ(QelDateTime(25569.0 + 1.4 / 86400000.0).to_wx().GetValue().GetValue(), 1);
  // A negative offset shows rounding to nearest rather than cutting off: -1.6 ms gives -2, where
  // truncation would give -1.
  EXPECT_EQ(QelDateTime(25569.0 - 1.6 / 86400000.0).to_wx().GetValue().GetValue(), -2);
  QelDateTime v;
  v.set(86400, true);
  EXPECT_EQ(v.value, 25570.0);
  v.set(-86400, false);
  EXPECT_EQ(v.value, 25568.0);
  // 25570.5 is a day and a half after 1970-01-01, so 1.5 * 86400 = 129600 seconds. A NaN date
  // gives -1 instead of a count.
  EXPECT_EQ(QelDateTime(25570.5).get_ticks(true), 129600);
  EXPECT_EQ(QelDateTime(25570.5).get_ticks(false), 129600);
  EXPECT_EQ(QelDateTime().get_ticks(true), -1);
}

// In the OLE form the whole part carries the sign and the fraction still counts forward from
// midnight. Linear -0.75 is day -1 plus 0.25, written -1.25; -366.125 is day -367 plus 0.875,
// written -367.875. Whole days and values from 0 up are the same in both forms.
TEST(DateTime, OleDatesBelowZeroKeepAPositiveTimeOfDay) {
  struct Case {
    double linear, ole;
  } cases[] = {{-0.75, -1.25}, {2.5, 2.5}, {0.0, 0.0}, {-1.0, -1.0}, {-1.5, -2.5}, {-0.25, -1.75}, {-366.125, -367.875}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(QelDateTime(c.linear).to_variant_time(), c.ole) << c.linear;
    EXPECT_DOUBLE_EQ(QelDateTime::from_variant_time(c.ole).value, c.linear) << c.ole;
  }
  EXPECT_TRUE(std::isnan(QelDateTime().to_variant_time()));
}

TEST(DateTime, FileTimesSystemTimesAndTimespecs) {
  // File times count 100 ns steps from 1601-01-01, which is 109205 days before day 0.
  // 116444736000000000 steps are 134774 days, and 134774 - 109205 = 25569.
  EXPECT_EQ(QelDateTime::from_file_time(0).value, -109205.0);
  EXPECT_EQ(QelDateTime::from_file_time(116444736000000000ULL).value, 25569.0);
  uint64_t ft = 0;
  ASSERT_TRUE(QelDateTime(25569.0).to_file_time(ft));
  EXPECT_EQ(ft, 116444736000000000ULL);
  // Day -200000 lies before 1601, and the unsigned count cannot hold a negative number, so the
  // conversion reports failure. NaN fails in the same way.
  EXPECT_FALSE(QelDateTime(-200000.0).to_file_time(ft));
  EXPECT_FALSE(QelDateTime().to_file_time(ft));

  QelSystemTime st;
  st.year = 2024, st.month = 2, st.day = 29, st.hour = 13, st.minute = 45, st.second = 30, st.milliseconds = 250;
  QelDateTime d = QelDateTime::from_system_time(st);
  QelSystemTime back;
  ASSERT_TRUE(d.to_system_time(back));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.day_of_week, 4);  // a Thursday
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.minute, 45);
  EXPECT_EQ(back.second, 30);
  EXPECT_EQ(back.milliseconds, 250);
  // -0.75 is 06:00 on the day before 1899-12-30: the date comes from rounding down to day -1 and
  // the time from the remaining 0.25.
  ASSERT_TRUE(QelDateTime(-0.75).to_system_time(back));
  EXPECT_EQ(back.year, 1899);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 6);

  // Near 45000 days a double moves in steps of about 0.6 microseconds, so the cases use whole
  // microseconds, and the exact match depends on the way back rounding to them. The last case is
  // one microsecond before 1970: the seconds go to -1 while tv_nsec stays positive.
  for (timespec ts : {timespec{1200000000, 0}, timespec{1700000000, 123456000}, timespec{-1, 999999000}}) {
    timespec out;
    ASSERT_TRUE(QelDateTime::from_timespec(ts).to_timespec(out));
    EXPECT_EQ(out.tv_sec, ts.tv_sec);
    EXPECT_EQ(out.tv_nsec, ts.tv_nsec);
  }
}

TEST(DateTime, ArithmeticAndComparison) {
  QelDateTime a(100.25), b(99.75);
  EXPECT_EQ(a.minus(b), 0.5);
  EXPECT_EQ(a.plus(1).value, 101.25);
  // The fraction is measured from the day below, so it is not negative: -0.75 - (-1) = 0.25.
  EXPECT_DOUBLE_EQ(QelDateTime(-0.75).fraction(), 0.25);
  EXPECT_EQ(a.compare(b), 1);
  EXPECT_EQ(b.compare(a), -1);
  EXPECT_EQ(a.compare(a), 0);
  EXPECT_EQ(a.compare(QelDateTime()), 1);
  // compare() answers 1 whenever the right side is NaN, even for NaN against NaN. It is therefore
  // no consistent order for values that may be NaN, and such dates need an is_nan() test before
  // sorting or matching.
  EXPECT_EQ(QelDateTime().compare(QelDateTime()), 1);
  EXPECT_TRUE(QelDateTime().plus(1).is_nan());
  EXPECT_EQ(QelDateTime::positive_infinity().compare(a), 1);
  QelDateTime n;
  n.set_negative_infinity();
  EXPECT_TRUE(n.is_negative_infinity());
  EXPECT_TRUE(QelDateTime::positive_infinity().is_positive_infinity());
  // Setting a time of day replaces the whole value, here an infinity, with a fraction on day 0:
  // 6.5 / 24 = 0.2708333.
  n.set_time_of_day(6, 30, 0, 0);
  EXPECT_DOUBLE_EQ(n.value, 0.2708333333333333);
}

// now() promises more than a clock reading: two calls must not return the same value, even from
// different threads within one clock tick. Order is checked inside each thread, uniqueness over
// all of them together.
TEST(DateTime, NowIsStrictlyIncreasingAcrossThreads) {
  double wall = static_cast<double>(time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_NEAR(QelDateTime::now().value, wall, 5.0 / 86400.0);

  constexpr int kThreads = 4, kCalls = 20000;
  // The outer vector has its full size before any thread starts, and each thread appends only to
  // its own element, so no lock is needed. The results are read after the joins.
  std::vector<std::vector<double>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      seen[t].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(QelDateTime::now().value);
    });
  }
  for (auto& th : threads) th.join();
  std::set<double> all;
  for (const auto& values : seen) {
    for (size_t i = 1; i < values.size(); ++i) ASSERT_LT(values[i - 1], values[i]);
    all.insert(values.begin(), values.end());
  }
  // The set drops equal values, so a size of 4 * 20000 = 80000 proves that no two calls shared a
  // result.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(DateTime, ParseAcceptedForms) {
  // Texts with an offset must give the same instant in each zone, while texts without one must
  // follow TZ.
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    ZoneGuard guard(zone);
    QelDateTime d;
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20 10:11:12.345 +0200")), 0) << zone;
    // 10:11:12.345 at +0200 is 08:11:12.345 UTC; the offset is subtracted. With -0130 below, the
    // result is later instead: 11:41:12 UTC.
    EXPECT_EQ(d.to_wx().GetValue().GetValue(), 1710922272345LL) << zone;
    // Seconds and a zone but no milliseconds: the second form.
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20 10:11:12 -0130")), 0) << zone;
    EXPECT_EQ(d.to_wx().GetValue().GetValue(), 1710934872000LL) << zone;
    // A date alone is local midnight.
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20")), 0) << zone;
    EXPECT_EQ(d.value, local(2024, 3, 20).value) << zone;
    // Date and time without zone: local time.
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20 10:11:12")), 0) << zone;
    EXPECT_EQ(d.value, local(2024, 3, 20, 10, 11, 12).value) << zone;
    // Spaces and tabs between the parts, text after them.
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20 \t10:11:12.5  +0200 trailing")), 0) << zone;
    // The digits after the point are a number of milliseconds, not a decimal fraction: ".5" adds 5
    // ms, not 500, hence the ending 005.
    EXPECT_EQ(d.to_wx().GetValue().GetValue(), 1710922272005LL) << zone;
    // A time that does not read leaves the date at midnight.
    ASSERT_EQ(d.parse(QEL_STR(u"2024-03-20 10:11")), 0) << zone;
    EXPECT_EQ(d.value, local(2024, 3, 20).value) << zone;
    // The locale's forms (C locale here).
    ASSERT_EQ(d.parse(QEL_STR(u"03/20/24 10:11:12")), 0) << zone;
    EXPECT_EQ(d.value, local(2024, 3, 20, 10, 11, 12).value) << zone;
    ASSERT_EQ(d.parse(QEL_STR(u"Wed Mar 20 10:11:12 2024")), 0) << zone;
    EXPECT_EQ(d.value, local(2024, 3, 20, 10, 11, 12).value) << zone;

    // A failed parse must leave the old value alone, so one object goes through all the failing
    // calls and has to stay at 42.
    QelDateTime kept(42.0);
    EXPECT_EQ(kept.parse(QEL_STR(u"no date here")), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kept.value, 42.0);
    EXPECT_EQ(kept.parse(QelDescStr()), QEL_ERR_INVALID_PARAMETER);
    // An impossible day is refused, not carried over into March as mktime() would do.
    EXPECT_EQ(kept.parse(QEL_STR(u"2024-02-30")), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kept.parse_format(QEL_STR(u"%Y/%m/%d"), QEL_STR(u"2024-03-20")), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kept.value, 42.0);
    EXPECT_EQ(kept.parse_time(QEL_STR(u"not a time")), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kept.parse_date_time(QEL_STR(u"###"), false), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kept.value, 42.0);
  }
}

TEST(DateTime, ParseFormatTimeAndFreeForm) {
  ZoneGuard guard("Asia/Tokyo");
  QelDateTime d;
  // Text left over after the format has been matched is ignored, as it is in parse().
  ASSERT_EQ(d.parse_format(QEL_STR(u"%d/%m/%Y"), QEL_STR(u"20/03/2024 and more")), 0);
  EXPECT_EQ(d.value, local(2024, 3, 20).value);
  // parse_time() drops the date held before: the result is the bare fraction of day 0, not 06:30
  // on 20 March.
  ASSERT_EQ(d.parse_time(QEL_STR(u"06:30:00")), 0);
  EXPECT_DOUBLE_EQ(d.value, 0.2708333333333333);
  // With true the text is read as UTC, with false as local time, so under Tokyo the same text
  // gives two instants nine hours apart.
  ASSERT_EQ(d.parse_date_time(QEL_STR(u"2024-03-20 10:11:12"), true), 0);
  EXPECT_EQ(d.to_wx().GetValue().GetValue(), 1710929472000LL);
  ASSERT_EQ(d.parse_date_time(QEL_STR(u"2024-03-20 10:11:12"), false), 0);
  EXPECT_EQ(d.value, local(2024, 3, 20, 10, 11, 12).value);
}

TEST(DateTime, FormatWithZoneSuffix) {
  QelDateTime d = utc_ms(1710929472345LL);  // 2024-03-20 10:11:12.345 UTC
  EXPECT_TRUE(QelDateTime().format(QEL_STR(u"%Y"), true, true).is_empty());
  // The empty result for NaN still has an encoding set, unlike a default-constructed string, which
  // reports 0xFFFF.
  EXPECT_EQ(QelDateTime().format(QEL_STR(u"%Y"), true, true).get_encoding(), 65563u);
  // No ZoneGuard is active yet, so this line runs in whatever zone the machine has. The UTC
  // argument makes the text and its +0000 suffix independent of that.
  EXPECT_EQ(utf8_of(d.format(QEL_STR(u"%Y-%m-%d %H:%M:%S.%l"), true, true)), "2024-03-20 10:11:12.345 +0000");
  struct Case {
    const char* zone;
    const char* with_zone;
  } cases[] = {
      {"UTC", "2024-03-20 10:11:12.345 +0000"},
      {"Asia/Kolkata", "2024-03-20 15:41:12.345 +0530"},
      {"America/New_York", "2024-03-20 06:11:12.345 -0400"},
      {"America/St_Johns", "2024-03-20 07:41:12.345 -0230"},
  };
  for (const Case& c : cases) {
    ZoneGuard guard(c.zone);
    EXPECT_EQ(utf8_of(d.format_timestamp(true)), c.with_zone);
    // The first 23 characters are the date, a space and the time with milliseconds (10 + 1 + 12),
    // so both forms must agree up to the suffix.
    EXPECT_EQ(utf8_of(d.format_timestamp(false)), std::string(c.with_zone, 23));
    // Read back.
    QelDateTime back;
    // Writing and reading must be exact inverses, also for half-hour offsets west of UTC: 07:41:12
    // at -0230 leads back to 10:11:12 UTC.
    ASSERT_EQ(back.parse(d.format_timestamp(true)), 0);
    EXPECT_EQ(back.to_wx().GetValue().GetValue(), 1710929472345LL);
  }
  // The offset is the one in force at the date: winter in New York.
  ZoneGuard guard("America/New_York");
  EXPECT_EQ(utf8_of(utc_ms(1705745472000LL).format_timestamp(true)), "2024-01-20 05:11:12.000 -0500");
  // Past 2037 the time agrees with its suffix: summer time in 2100.
  EXPECT_EQ(utf8_of(utc_ms(4118126400000LL).format_timestamp(true)), "2100-07-01 08:00:00.000 -0400");
  EXPECT_EQ(utf8_of(utc_ms(4118126400000LL).format(QEL_STR(u"%H:%M"), false, false)), "08:00");
}

// The timestamp is the general formatter's text for the same pattern, at
// every kind of date: leap days, the ends of years, summer-time changes,
// fractions of a second, zones east and west, past 2038.
TEST(DateTime, TimestampsAreTheFormattersText) {
  // The list includes both edges of 2000-02-29, the last millisecond of 2023, the instants at
  // which Berlin changes its clocks in 2024 and the end of the year 9999.
  const int64_t dates[] = {0LL,           951782400000LL, 951868799999LL, 1711846799999LL, 1711846800000LL,
                           1729990800000LL, 1730000000123LL, 1704067199999LL, 4118126400000LL, 7258118399999LL,
                           253402300799999LL};
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    ZoneGuard guard(zone);
    for (const int64_t ms : dates) {
      // The shifts step one millisecond to either side of each edge and almost a full hour past
      // it. From the end of 9999 they also lead into a five-digit year.
      for (const int64_t shift : {-1LL, 0LL, 1LL, 3599999LL}) {
        const QelDateTime d = utc_ms(ms + shift);
        for (const bool zoned : {false, true}) {
          EXPECT_EQ(utf8_of(d.format_timestamp(zoned)),
                    utf8_of(d.format(QEL_STR(u"%Y-%m-%d %H:%M:%S.%l"), false, zoned)))
              << zone << " " << ms + shift;
        }
      }
    }
  }
}

TEST(DateTime, FormatEndingInsideAConversionWritesItAsText) {
  // Dates outside 1970-2038 are formatted by wxWidgets itself, which reads
  // past the end of such a format; inside the range strftime does the work.
  // Both read the cut conversion as its own text.
  struct Case {
    const char16_t* format;
    const char* text;
  } cases[] = {
      {u"%", "%"}, {u"Y%", "Y%"}, {u"%5", "%5"}, {u"%-", "%-"}, {u"%Y%", "1968%"}, {u"%Y %+ 0", "1968 %+ 0"},
  };
  ZoneGuard guard("UTC");
  // Day 25000 falls in June 1968 and day 51000 in 2039, one on each side of the range. The
  // expected texts are written for 1968, and the year is swapped for the later date.
  for (double date : {25000.0, 51000.0}) {
    for (const Case& c : cases) {
      std::string want = c.text;
      if (date == 51000.0) {
        const size_t y = want.find("1968");
        if (y != std::string::npos) want.replace(y, 4, "2039");
      }
      const QelDescStr format(c.format, -1, QelEncoding::utf16);
      EXPECT_EQ(utf8_of(QelDateTime(date).format(format, true, false)), want) << date;
      // The zone suffix must still follow a format that ends in a cut conversion, without being
      // taken into it.
      EXPECT_EQ(utf8_of(QelDateTime(date).format(format, true, true)), want + " +0000") << date;
      EXPECT_EQ(utf8_of(QelDateTime(date).format(format, false, false)), want) << date;
    }
  }
  // Conversions wxWidgets does not know, a NUL after "%" and huge widths are
  // text too (they made it assert, slowly, for dates outside the range).
  const struct {
    // A u16string built with an explicit length can hold the NUL inside "%\0x"; the size is also
    // passed on below, since a length of -1 would stop at the NUL.
    std::u16string format;
    const char* text;
  } unknown[] = {{u"%{:11", "%{:11"}, {u"a%q", "a%q"}, {std::u16string(u"%\0x", 3), "%"}, {u"%999d", "%999d"}};
  for (const auto& c : unknown) {
    for (double date : {25000.0, 30000.0}) {
      const QelDescStr format(c.format.data(), static_cast<int64_t>(c.format.size()), QelEncoding::utf16);
      // Going through c_str() cuts the result at its first NUL, so for that row only the "%"
      // before it is compared.
      EXPECT_EQ(std::string(utf8_of(QelDateTime(date).format(format, true, false)).c_str()), c.text) << date;
    }
  }
  // A complete conversion with a width is left to wxWidgets.
  EXPECT_EQ(utf8_of(QelDateTime(25000.0).format(QEL_STR(u"%%%4d"), true, false)), "%  11");
}

TEST(DateTime, TimespecsAtTheEndsOfTheRange) {
  // Seconds this large overflow 64 bits once they are scaled to milliseconds or finer. At about
  // 1e14 days a double moves in steps of 1/64 day, so a tolerance of one day is enough to show
  // that nothing wrapped round.
  const QelDateTime lowest = QelDateTime::from_timespec(timespec{INT64_MIN, 0});
  EXPECT_NEAR(lowest.value, 25569.0 + static_cast<double>(INT64_MIN) / 86400.0, 1.0);
  const QelDateTime highest = QelDateTime::from_timespec(timespec{INT64_MAX, 999999999});
  EXPECT_NEAR(highest.value, 25569.0 + static_cast<double>(INT64_MAX) / 86400.0, 1.0);
  EXPECT_EQ(QelDateTime::from_timespec(timespec{-86401, 0}).value, 25569.0 - 86401.0 / 86400.0);
}

struct Group {
  std::u16string label;
  QelDateTime start;
  double length;
};

// Copies the groups out of the library's list into plain values, with labels as u16string so that
// they compare and print easily.
std::vector<Group> groups_of(QelDateTime now, double age) {
  CQELList<QelRelativeDateGroup> out;
  qel_relative_date_groups(now, age, out);
  std::vector<Group> g;
  for (const auto& e : out) g.push_back({text_of(e.label), e.start, e.length});
  return g;
}

void expect_groups(const std::vector<Group>& got, const std::vector<std::pair<std::u16string, QelDateTime>>& want) {
  // A failed ASSERT leaves only this helper, not the calling test; it is here to keep want[i]
  // within bounds below.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].first) << i;
    EXPECT_EQ(got[i].start.value, want[i].second.value) << i;
    // Groups run from newest to oldest without gaps, so each one ends where the one before it
    // starts: "Last week" from 11 to 18 March is 7 days. The first has no predecessor and counts
    // as 1.0, even on 31 March in Paris, when the day has only 23 hours.
    double expected_length = i == 0 ? 1.0 : want[i - 1].second.value - want[i].second.value;
    EXPECT_NEAR(got[i].length, expected_length, 1e-9) << i;
  }
}

TEST(RelativeDateGroups, WednesdayTwentiethOfMarch) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    ZoneGuard guard(zone);
    auto g = groups_of(local(2024, 3, 20, 15, 30), 36500);
    // Weeks start on Monday. On this Wednesday the day before yesterday is already Monday the
    // 18th, so "Earlier this week" has nothing left and is missing. A third week back would start
    // in February, so the days from 1 to 3 March go to "Earlier this month".
    expect_groups(g, {{u"Today", local(2024, 3, 20)},
                      {u"Yesterday", local(2024, 3, 19)},
                      {u"Day before yesterday", local(2024, 3, 18)},
                      {u"Last week", local(2024, 3, 11)},
                      {u"2 weeks ago", local(2024, 3, 4)},
                      {u"Earlier this month", local(2024, 3, 1)},
                      {u"Last month", local(2024, 2, 1)},
                      {u"Older", local(2024, 3, 20 - 36500)}});
  }
  // New York changed to summer time on 10 March: that week is an hour short.
  ZoneGuard guard("America/New_York");
  auto g = groups_of(local(2024, 3, 20, 15, 30), 36500);
  EXPECT_NEAR(g[4].length, 7.0 - 1.0 / 24.0, 1e-9);
}

// The dates pick out which groups disappear. On a Monday, yesterday belongs to last week and gets
// no group of its own; on a Sunday the week is at its longest and "Earlier this week" covers 25 to
// 28 March.
TEST(RelativeDateGroups, MondaysSundaysAndShortAges) {
  ZoneGuard guard("Europe/Paris");
  // Monday 18 March: straight to last week.
  expect_groups(groups_of(local(2024, 3, 18, 9), 36500), {{u"Today", local(2024, 3, 18)},
                                                           {u"Last week", local(2024, 3, 11)},
                                                           {u"2 weeks ago", local(2024, 3, 4)},
                                                           {u"Earlier this month", local(2024, 3, 1)},
                                                           {u"Last month", local(2024, 2, 1)},
                                                           {u"Older", local(2024, 3, 18 - 36500)}});
  // Sunday 31 March (the clocks change that night in Paris).
  expect_groups(groups_of(local(2024, 3, 31, 12), 36500), {{u"Today", local(2024, 3, 31)},
                                                           {u"Yesterday", local(2024, 3, 30)},
                                                           {u"Day before yesterday", local(2024, 3, 29)},
                                                           {u"Earlier this week", local(2024, 3, 25)},
                                                           {u"Last week", local(2024, 3, 18)},
                                                           {u"2 weeks ago", local(2024, 3, 11)},
                                                           {u"3 weeks ago", local(2024, 3, 4)},
                                                           {u"Earlier this month", local(2024, 3, 1)},
                                                           {u"Last month", local(2024, 2, 1)},
                                                           {u"Older", local(2024, 3, 31 - 36500)}});
  // Tuesday 2 January: no week group in the month, last month is December.
  expect_groups(groups_of(local(2024, 1, 2, 12), 400), {{u"Today", local(2024, 1, 2)},
                                                         {u"Yesterday", local(2024, 1, 1)},
                                                         {u"Last month", local(2023, 12, 1)},
                                                         {u"Older", local(2024, 1, 2 - 400)}});
  // The age limits how many days back the groups reach: 0 leaves only today, 1 adds a single
  // group, and a negative age or a NaN date gives an empty list.
  EXPECT_EQ(groups_of(local(2024, 3, 20, 12), 0).size(), 1u);
  EXPECT_EQ(groups_of(local(2024, 3, 20, 12), 1).size(), 2u);
  EXPECT_EQ(groups_of(local(2024, 3, 20, 12), -1).size(), 0u);
  EXPECT_EQ(groups_of(QelDateTime(), 36500).size(), 0u);
}

}  // namespace
