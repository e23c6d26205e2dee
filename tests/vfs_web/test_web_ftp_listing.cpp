// The FTP listing parser over a table of listing lines of many servers
// (Unix ls -l forms, Windows/IIS, VMS, EPLF, MLSD and MLST facts), each
// line also fed in two and three chunks split at every byte; folder
// headers, error messages, the year guess and the date functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_ftp_listing.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

// Runs the parser on known listing text and compares the entries it collects with what is written
// down here. For the table tests, feed_row builds a fresh parser for each run, sets clock and
// format before the first byte goes in, and hands the collected Fed to check_row; the tests differ
// only in how they cut the bytes. The header, error and chunk-size tests drive a parser themselves
// because they need several lines in one listing. The remaining tests call the year, date, month
// and permission functions directly, without feeding text. A date the line does not give is
// compared as kNoDate, the value seconds_of must yield for it.
constexpr int64_t kNoDate = INT64_MIN;

// The clock of the table: 2026-06-01 12:00 UTC.
int64_t june_2026() { return utc_seconds("2026-06-01 12:00:00"); }

// check_row compares these with the entry's flags masked by kTypeBits, so exactly one type bit may
// be set, and kNone demands that none is, as for the character device "null" or a facts line
// without a type.
enum Kind : uint32_t { kNone = 0, kFile = SListingEntry::kFile, kFolder = SListingEntry::kFolder, kLink = SListingEntry::kLink };

// What one line must give. When result is not 0 or has_entry is false, check_row returns before it
// reads the fields from kind on, so those rows carry placeholders there.
struct Row {
  const char* line;
  // Selects the facts format in feed_row; otherwise the parser is left in its default mode.
  bool facts;
  int32_t result;  // 0 or QEL_ERR_BAD_FORMAT
  bool has_entry;
  uint32_t kind;
  const char* name;
  // -1 where the line gives no size, as for <DIR>, and also for VMS, whose block counts are not
  // taken as bytes.
  int64_t size;
  const char* date;  // UTC, or nullptr for none
  // -1 for the EPLF rows, whose time comes as Unix seconds. A facts row expects kSec even when it
  // has no modify fact and so no date.
  int32_t precision;
  int32_t mode;  // -1: not checked
  const char* owner;
  const char* group;
  const char* target;
  // True for the Unix, VMS and EPLF entries, false for the Windows ones. Among facts rows it is
  // true only when UNIX.mode is present; the perm fact alone does not count.
  bool permissions_known;
};

constexpr int32_t kMin = SListingEntry::kMinutePrecision;
constexpr int32_t kDay = SListingEntry::kDayPrecision;
constexpr int32_t kSec = SListingEntry::kSecondPrecision;
constexpr int32_t kBad = QEL_ERR_BAD_FORMAT;

// Dates without a year depend on june_2026: "Mar  5" becomes 2026, while "Dec 31" becomes 2025,
// which is 152 days back. Two-digit Windows years go both ways, 10 to 2010 and 99 to 1999, and
// 12:30AM is 00:30. An "s" in the permissions keeps the entry but gives mode 0. VMS names lose the
// version, and a folder also its ".DIR"; facts names keep only the last path part, so "dir/x.bin"
// gives "x.bin".
const Row kRows[] = {
    // Unix ls -l, as vsftpd, ProFTPD, Pure-FTPd and GNU ls write it.
    {"-rw-r--r--   1 ftp ftp 1234 Mar  5 09:41 a file.txt", false, 0, true, kFile, "a file.txt", 1234,
     "2026-03-05 09:41:00", kMin, 0644, "ftp", "ftp", "", true},
    {"drwxr-xr-x 2 owner 4096 Jan 1 2020 dir", false, 0, true, kFolder, "dir", 4096, "2020-01-01 00:00:00", kDay,
     0755, "owner", "", "", true},
    {"lrwxrwxrwx 1 o g 7 Jan 1 2020 lnk -> target", false, 0, true, kLink, "lnk", 7, "2020-01-01 00:00:00", kDay,
     0777, "o", "g", "target", true},
    {"drwxrwxr-x               folder        2 May 10  1996 network", false, 0, true, kFolder, "network", 2,
     "1996-05-10 00:00:00", kDay, 0775, "", "", "", true},
    {"drwsr-xr-x 2 o g 0 Jan 1 2020 d", false, 0, true, kFolder, "d", 0, "2020-01-01 00:00:00", kDay, 0, "o", "g",
     "", true},
    {"-rw-------    1 1000     1000   5000000000 Dec 31 23:59 big file", false, 0, true, kFile, "big file",
     5000000000LL, "2025-12-31 23:59:00", kMin, 0600, "1000", "", "", true},  // a numeric group reads as a size
    {"-rwxr-xr-x 1 user group 10 Jun  1  9:05 -dash", false, 0, true, kFile, "-dash", 10, "2026-06-01 09:05:00",
     kMin, 0755, "user", "group", "", true},
    {"-rw-r--r-- 1 o g 3 Jul  4 2015 caf\xc3\xa9 \xc3\xa9t\xc3\xa9.txt", false, 0, true, kFile,
     "caf\xc3\xa9 \xc3\xa9t\xc3\xa9.txt", 3, "2015-07-04 00:00:00", kDay, 0644, "o", "g", "", true},
    // Not UTF-8: read as Windows-1252.
    {"-rw-r--r-- 1 o g 3 Jul  4 2015 caf\xe9", false, 0, true, kFile, "caf\xc3\xa9", 3, "2015-07-04 00:00:00", kDay,
     0644, "o", "g", "", true},
    {"lrwxrwxrwx 1 o g 12 Nov 30 2021 to dir -> ../a -> b", false, 0, true, kLink, "to dir", 12,
     "2021-11-30 00:00:00", kDay, 0777, "o", "g", "../a -> b", true},
    {"crw-rw-rw- 1 root root 1, 3 Jan 1 2020 null", false, 0, true, kNone, "null", 3, "2020-01-01 00:00:00", kDay,
     0666, "root", "root", "", true},
    // Novell-style bracketed permissions: the name's leading blanks go.
    {"d [R----F--] supervisor            512       Jan 16 18:53    login", false, 0, true, kFolder, "login", 512,
     "2026-01-16 18:53:00", kMin, 0, "supervisor", "", "", true},
    {"-rw-r--r-- 1 o g 12 Jan 1", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"-rw-r--r-- 1 o g 12 Jan xx 2020 n", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"-rw-r--r-- 1 o g 12 Jan 1 20 n", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    // Lines no form claims.
    {"total 8", false, 0, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"", false, 0, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"x", false, 0, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    // Windows / IIS.
    {"02-25-10  09:05PM       <DIR>          Apps", false, 0, true, kFolder, "Apps", -1, "2010-02-25 21:05:00", kMin,
     0, "", "", "", false},
    {"12-01-99  12:30AM  512 x.txt", false, 0, true, kFile, "x.txt", 512, "1999-12-01 00:30:00", kMin, 0, "", "", "",
     false},
    {"01-02-2015  03:04AM           7000000000 name with  spaces.txt", false, 0, true, kFile,
     "name with  spaces.txt", 7000000000LL, "2015-01-02 03:04:00", kMin, 0, "", "", "", false},
    {"12-01-99  12:30  512 x.txt", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    // VMS.
    {"DATA.DIR;1   1/3   5-MAR-2008 10:11:12 [GROUP,OWNER] (RWED,RWED,,)", false, 0, true, kFolder, "DATA", -1,
     "2008-03-05 10:11:12", kSec, 0, "", "", "", true},
    {"LOGIN.COM;2  4  12-JAN-1999 08:05 [X]", false, 0, true, kFile, "LOGIN.COM", -1, "1999-01-12 08:05:00", kMin, 0,
     "", "", "", true},
    {"A.TXT;1 4 12-XYZ-1999 08:05 [X]", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    // EPLF.
    {"+i8388621.48594,m825718503,r,s280,\tdjb.html", false, 0, true, kFile, "djb.html", 280, "1996-03-01 22:15:03",
     -1, 0, "", "", "", true},
    {"+i8388621.50690,m824255907,/,\t514", false, 0, true, kFolder, "514", -1, "1996-02-13 23:58:27", -1, 0, "", "",
     "", true},
    {"+i8388621.48594,m825718503,r,s280,djb.html", false, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "",
     true},
    // MLSD facts (pyftpdlib, vsftpd-less servers), MLST's indented line.
    {"type=file;size=12;modify=20240102030405;UNIX.mode=0755; dir/x.bin", true, 0, true, kFile, "x.bin", 12,
     "2024-01-02 03:04:05", kSec, 0755, "", "", "", true},
    {"Type=DIR;Modify=20150101000000.123;perm=flcdmpe;UNIX.uid=1000;UNIX.gid=100; sub dir", true, 0, true, kFolder,
     "sub dir", -1, "2015-01-01 00:00:00", kSec, 0, "1000", "100", "", false},
    {" type=file;size=6000000000;modify=20261201101010; /pub/huge.iso", true, 0, true, kFile, "huge.iso",
     6000000000LL, "2026-12-01 10:10:10", kSec, 0, "", "", "", false},
    {"type=OS.unix=slink:/t; l", true, 0, true, kLink, "l", -1, nullptr, kSec, 0, "", "", "/t", false},
    {"type=cdir; .", true, 0, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"type=pdir;modify=bad; ..", true, 0, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"  only name", true, 0, true, kNone, "only name", -1, nullptr, kSec, 0, "", "", "", false},
    {"size=abc; f", true, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"modify=2024; f", true, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"UNIX.mode=0789; f", true, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
    {"type=file size=1 f", true, kBad, false, kNone, "", -1, nullptr, -1, -1, "", "", "", true},
};

std::string describe(const Row& row) { return std::string(row.facts ? "facts: " : "list: ") + row.line; }

// Expects the result of a run that was fed this one line and nothing else. A failing ASSERT here
// leaves only this function, not the test that called it, so callers that loop must check for
// failure themselves.
void check_row(const Row& row, const Fed& fed, const std::string& how) {
  SCOPED_TRACE(describe(row) + " " + how);
  ASSERT_EQ(fed.error, row.result);
  if (row.result != 0) {
    // The line number is 1 however the bytes were cut, and the quoted line must come back whole
    // and without its line end.
    EXPECT_EQ(fed.message, std::string("FTP listing line 1 not recognized:\n") + row.line);
    EXPECT_TRUE(fed.entries.empty());
    return;
  }
  // Must stay an ASSERT, since entries[0] is read below.
  ASSERT_EQ(fed.entries.size(), row.has_entry ? 1u : 0u);
  if (!row.has_entry) return;
  const SListingEntry& e = fed.entries[0];
  EXPECT_EQ(e.flags & SListingEntry::kTypeBits, row.kind);
  EXPECT_EQ(utf8(e.name), row.name);
  EXPECT_EQ(e.size, row.size);
  // A date must match to the second, so a form with less precision must leave the rest at zero: a
  // day-only date is midnight UTC.
  EXPECT_EQ(seconds_of(e.modification_date), row.date ? utc_seconds(row.date) : kNoDate);
  EXPECT_TRUE(e.access_date.is_nan());
  EXPECT_EQ(e.date_precision, row.precision);
  if (row.mode >= 0) {
    EXPECT_EQ(static_cast<int32_t>(e.mode()), row.mode);
  }
  // No bits beyond type and mode may be set, which catches a parser that leaves stray flags
  // behind.
  EXPECT_EQ(e.flags & ~(SListingEntry::kTypeBits | SListingEntry::kModeBits), 0u);
  EXPECT_EQ(utf8(e.owner), row.owner);
  EXPECT_EQ(utf8(e.group), row.group);
  EXPECT_EQ(utf8(e.link_target), row.target);
  EXPECT_EQ(e.permissions_known, row.permissions_known);
}

// A new parser for each call keeps the format, the line count and the remembered year of one run
// out of the next. Clock and format are set before feeding because the first line may already need
// both.
Fed feed_row(const Row& row, const std::vector<std::string>& chunks) {
  QxFtpListingParser parser;
  parser.set_clock(june_2026);
  if (row.facts) parser.set_facts_format();
  return feed(parser, chunks);
}

TEST(FtpListingParser, TableOfLinesWholeAndUnterminated) {
  for (const Row& row : kRows) {
    const std::string line = row.line;
    check_row(row, feed_row(row, {line + "\r\n"}), "CR LF");
    check_row(row, feed_row(row, {line + "\n"}), "LF");
    check_row(row, feed_row(row, {line + "\r"}), "CR");
    // An empty row without a line end would be no bytes at all rather than an empty line, so it is
    // left out.
    if (!line.empty()) check_row(row, feed_row(row, {line}), "no line end");
  }
}

// Every split into two and three chunks, at every byte (inside a UTF-8
// sequence and between CR and LF too): one line, parsed once, whole, and
// the text waiting never longer than the line.
TEST(FtpListingParser, TableOfLinesSplitIntoChunks) {
  // Both bounds are inclusive, so the first, middle or last chunk may be empty. A line of n bytes
  // with its CR LF takes n+1 runs in two chunks and (n+1)(n+2)/2 in three: "x" has n = 3, giving 4
  // and 10.
  for (const Row& row : kRows) {
    const std::string bytes = std::string(row.line) + "\r\n";
    for (size_t i = 0; i <= bytes.size(); ++i) {
      const Fed two = feed_row(row, {bytes.substr(0, i), bytes.substr(i)});
      check_row(row, two, "split at " + std::to_string(i));
      EXPECT_LE(two.largest_pending, bytes.size());
      // A cut between CR and LF must not make the LF count as a second, empty line.
      EXPECT_LE(two.lines, 1);
      for (size_t j = i; j <= bytes.size(); ++j) {
        const Fed three = feed_row(row, {bytes.substr(0, i), bytes.substr(i, j - i), bytes.substr(j)});
        check_row(row, three, "split at " + std::to_string(i) + " and " + std::to_string(j));
        // Stops at the first bad split; the remaining ones would mostly repeat the same failure,
        // thousands of times for a long line.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// ".:" stands for the top folder and gives "". "./x" has no colon, so it is no header and "still"
// stays in sub/dir. "pub::" loses both colons, while an item line ending in "named:" is still an
// item and keeps its colon. In ".\win\dir:" only the leading ".\" goes; the inner backslash stays.
TEST(FtpListingParser, RecursiveHeadersMoveTheSubFolder) {
  QxFtpListingParser parser;
  parser.set_clock(june_2026);
  const Fed fed = feed(parser, {".:\ntotal 4\n-rw-r--r-- 1 o g 1 Jan 1 2020 top\n\n./sub/dir:\n"
                                "-rw-r--r-- 1 o g 2 Jan 1 2020 deep\n./x\n-rw-r--r-- 1 o g 3 Jan 1 2020 still\n"
                                "pub::\n-rw-r--r-- 1 o g 4 Jan 1 2020 p\n-rw-r--r-- 1 o g 4 Jan 1 2020 named:\n"
                                ".\\win\\dir:\n-rw-r--r-- 1 o g 5 Jan 1 2020 w\n"});
  ASSERT_EQ(fed.error, 0);
  ASSERT_EQ(fed.entries.size(), 6u);
  EXPECT_EQ(fed.folders, (std::vector<std::string>{"", "sub/dir", "sub/dir", "pub", "pub", "win\\dir"}));
  EXPECT_EQ(utf8(fed.entries[4].name), "named:");
  // All 13 lines count, including the blank one, "total 4", the headers and "./x", though only six
  // give entries.
  EXPECT_EQ(fed.lines, 13);
}

// The number in the message counts headers and ignored lines; the
// listing ends at the bad line.
TEST(FtpListingParser, ErrorNamesTheLineNumber) {
  QxFtpListingParser parser;
  const Fed fed = feed(parser, {"total 8\r\n./a:\r\n-rw-r--r-- 1 o g 12 Jan 1\r\n-rw-r--r-- 1 o g 1 Jan 1 2020 z\r\n"});
  EXPECT_EQ(fed.error, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(fed.message, "FTP listing line 3 not recognized:\n-rw-r--r-- 1 o g 12 Jan 1");
  // The fourth line is well formed, so an empty list shows that the parser stops at the bad line
  // instead of skipping it.
  EXPECT_TRUE(fed.entries.empty());
}

// Many lines, in chunks of every size from 1 to 40 bytes: the same entries.
TEST(FtpListingParser, ListingInChunksOfEverySize) {
  std::string listing;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f\xc3\xa9 " + std::to_string(i);
    // LF and CR LF alternate, so the parser cannot settle on one line end for the whole listing.
    // The two-byte letter in each name gets cut at many widths, at width 1 in every line.
    listing += "type=file;size=" + std::to_string(i) + ";modify=20240102030405; " + name + (i % 2 ? "\r\n" : "\n");
    names.push_back(name);
  }
  // No clock is set, as each date here carries its year.
  for (size_t width = 1; width <= 40; ++width) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < listing.size(); at += width) chunks.push_back(listing.substr(at, width));
    QxFtpListingParser parser;
    parser.set_facts_format();
    const Fed fed = feed(parser, chunks);
    ASSERT_EQ(fed.error, 0) << fed.message;
    ASSERT_EQ(fed.entries.size(), names.size()) << width;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(utf8(fed.entries[i].name), names[i]);
      EXPECT_EQ(fed.entries[i].size, static_cast<int64_t>(i));
    }
  }
}

// The time that fixed_now returns. Being a global, it can be moved after the clock was given to a
// parser, which the end of YearGuess relies on.
int64_t g_now = 0;
int64_t fixed_now() { return g_now; }

// A date without year lies in the last 350 days, else in the nearest
// future year; the current year is taken once.
TEST(FtpListingParser, YearGuess) {
  // Months count from 0, so 2 is March and 11 is December; days count from 1.
  struct Case {
    const char* now;
    int32_t month, day;
    const char* expected;
  };
  const Case cases[] = {
      {"2026-03-01 00:00:00", 2, 5, "2026-03-05 00:00:00"},    // 361 days ago would be too old
      {"2026-03-01 00:00:00", 11, 25, "2025-12-25 00:00:00"},  // last December
      {"2026-03-01 00:00:00", 2, 1, "2026-03-01 00:00:00"},    // day 1 of March: now itself
      {"2026-03-20 00:00:00", 2, 31, "2026-03-31 00:00:00"},   // soon
      {"2026-01-01 00:00:00", 0, 20, "2025-01-20 00:00:00"},   // 346 days ago
      {"2024-03-10 00:00:00", 1, 29, "2024-02-29 00:00:00"},
  };
  for (const Case& c : cases) {
    g_now = utc_seconds(c.now);
    // A parser keeps the year it first computed, so each case needs its own; a shared one would
    // judge the 2024 case from 2026.
    QxFtpListingParser parser;
    parser.set_clock(fixed_now);
    EXPECT_EQ(parser.guess_year(c.month, c.day), utc_seconds(c.expected)) << c.now << " " << c.month << "/" << c.day;
  }
  g_now = utc_seconds("2026-12-31 23:59:00");
  QxFtpListingParser parser;
  parser.set_clock(fixed_now);
  EXPECT_EQ(parser.guess_year(11, 31), utc_seconds("2026-12-31 00:00:00"));
  // The parser still holds 2026. January 1 of that year is more than 350 days back, so the guess
  // moves on to 2027, which is right even though the kept year is out of date.
  g_now = utc_seconds("2027-01-01 01:00:00");  // the year stays the one first computed
  EXPECT_EQ(parser.guess_year(0, 1), utc_seconds("2027-01-01 00:00:00"));
}

TEST(FtpListingParser, DateFunctions) {
  // Months count from 0 here too, and a month or day outside its range carries over: day 0 of
  // January 2024 is 2023-12-31, day 32 is February 1, and month 12 is January 2025.
  struct Case {
    int64_t year, month, day;
    const char* expected;
  };
  const Case cases[] = {
      {1970, 0, 1, "1970-01-01 00:00:00"}, {2000, 1, 29, "2000-02-29 00:00:00"}, {1900, 2, 1, "1900-03-01 00:00:00"},
      {1969, 11, 31, "1969-12-31 00:00:00"}, {1601, 0, 1, "1601-01-01 00:00:00"}, {2024, 0, 0, "2023-12-31 00:00:00"},
      {2024, 0, 32, "2024-02-01 00:00:00"}, {2024, 12, 1, "2025-01-01 00:00:00"}, {9999, 11, 31, "9999-12-31 00:00:00"},
  };
  for (const Case& c : cases) {
    const int64_t seconds = unix_time_of_date(c.year, c.month, c.day);
    EXPECT_EQ(seconds, utc_seconds(c.expected)) << c.expected;
    // The year is taken from the expected text, not from c.year, because a carried date may land
    // in another year, as 2024 with month 12 does in 2025.
    EXPECT_EQ(year_of_unix_time(seconds), std::stoll(std::string(c.expected).substr(0, 4))) << c.expected;
  }
  // Negative times must round down: one second before 1970 belongs to 1969, where division that
  // truncates toward zero would give 1970.
  EXPECT_EQ(year_of_unix_time(-1), 1969);
  EXPECT_EQ(year_of_unix_time(utc_seconds("1969-01-01 00:00:00") - 1), 1968);
  EXPECT_EQ(year_of_unix_time(0), 1970);

  // Case does not matter, but the text must be exactly three letters: "sept" and "ja" give -1
  // rather than a match by prefix.
  EXPECT_EQ(ftp_month_index(u"jan"), 0);
  EXPECT_EQ(ftp_month_index(u"DEC"), 11);
  EXPECT_EQ(ftp_month_index(u"Sep"), 8);
  EXPECT_EQ(ftp_month_index(u"sept"), -1);
  EXPECT_EQ(ftp_month_index(u"ja"), -1);
}

TEST(FtpListingParser, UnixPermissions) {
  struct Case {
    const char16_t* text;
    bool ok;
    uint32_t mode;
  };
  // Only nine characters, each the expected letter or "-", are accepted: "rwxr-xr-x" is 7, 5, 5,
  // so 0755. Set-id and sticky letters, wrong order and eight or ten characters are refused with
  // mode 0.
  const Case cases[] = {{u"rwxr-xr-x", true, 0755}, {u"rw-------", true, 0600}, {u"---------", true, 0},
                        {u"rwsr-xr-x", false, 0},   {u"rwxrwxrwt", false, 0},  {u"rwxr-xr-", false, 0},
                        {u"wrxr-xr-x", false, 0},   {u"rwxr-xr-xx", false, 0}};
  for (const Case& c : cases) {
    // Starts with all twelve mode bits set, so the call must replace the old mode on success and
    // clear it on refusal; merely adding bits would show. The file bit beside them must survive
    // both.
    uint32_t flags = SListingEntry::kFile | (07777u << SListingEntry::kModeShift);
    EXPECT_EQ(parse_unix_permissions(c.text, flags), c.ok);
    EXPECT_EQ((flags & SListingEntry::kModeBits) >> SListingEntry::kModeShift, c.mode);
    EXPECT_EQ(flags & SListingEntry::kFile, SListingEntry::kFile);
  }
}

}  // namespace
