#pragma once
// The FTP listing parser: the lines of MLSD and MLST replies (facts lines)
// and of LIST replies (EPLF, Unix "ls -l", VMS and DOS/IIS forms, and the
// folder headers of recursive "LIST -lR" listings) become listing entries.
//
// One parser state per listing transfer, fed chunk by chunk by the list
// handler on one thread. Each chunk is read through a text reader in the
// raw-byte encoding (QelEncoding::raw_bytes): the unfinished tail of a
// chunk waits as bytes, so that a UTF-8 sequence split between two chunks
// joins again, and every complete line is decoded as UTF-8, or as
// Windows-1252 when it is not valid UTF-8 (VqUri::decode_bytes). A CR that
// ends one chunk and an LF that begins the next are one line end.
//
// Results of parse_next_line: 0 a line was consumed (has_entry tells
// whether the entry now describes an item), 1 no complete line is left in
// the chunk, QEL_ERR_BAD_FORMAT a line that a form claims but cannot read,
// with the thread's description "FTP listing line $0 not recognized:\n$1"
// (the line's number, counting headers and ignored lines, and its text).
// Lines that no form claims are dropped silently.
//
// All dates are UTC, stored with QelDateTime::set from seconds since 1970.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_listing_entry.h"

class QelTextStreamReader;

class QxFtpListingParser {
 public:
  static constexpr int32_t kListFormat = 0;
  static constexpr int32_t kFactsFormat = 4;
  static constexpr int32_t kNoCompleteLine = 1;
  // A year guess places a date without year in the last 350 days.
  static constexpr int64_t kYearGuessWindow = 30240000;

  // Seconds since 1970-01-01 00:00 UTC.
  using Clock = int64_t (*)();

  // LIST format, empty sub-folder, no line counted, no pending text.
  QxFtpListingParser();

  // For MLSD and MLST transfers, before the first line.
  void set_facts_format() noexcept { m_format = kFactsFormat; }
  int32_t format() const noexcept { return m_format; }

  // Reads the next line of the chunk from the reader, joins it with the
  // pending text and parses it (see the results above). more: further
  // chunks may follow (an unterminated tail then waits for them; without
  // more it is parsed as the last line). Call until the result is 1 or an
  // error.
  [[nodiscard]] int32_t parse_next_line(QelTextStreamReader& reader, bool more, bool& has_entry,
                                        SListingEntry& entry);

  // One complete line (UTF-16, without its line end): counted, parsed, the
  // error built. 0 or QEL_ERR_BAD_FORMAT.
  [[nodiscard]] int32_t parse_line_reporting(const QelDescStr& line, bool& has_entry, SListingEntry& entry);

  // The folder, relative to the listed one, of the lines now being read:
  // set by the headers of recursive listings ("./sub/dir:" gives
  // "sub/dir", "pub:" gives "pub", ".:" the listed folder itself).
  const QelDescStr& sub_folder() const noexcept { return m_sub_folder; }
  int32_t line_count() const noexcept { return m_line_count; }
  // The bytes waiting for the rest of their line.
  size_t pending_size() const noexcept { return m_pending.size(); }

  // The date of (month 0-11, day) in the year that puts it in the last 350
  // days, else in the nearest future year; the current year is taken from
  // the clock once.
  int64_t guess_year(int32_t month, int32_t day);
  // The platform clock by default.
  void set_clock(Clock clock) noexcept { m_clock = clock; }

 private:
  using View = std::u16string_view;

  int32_t parse_line(View line, bool& has_entry, SListingEntry& entry);
  int32_t parse_facts_line(View line, bool& has_entry, SListingEntry& entry);
  int32_t parse_eplf_line(View line, SListingEntry& entry);
  int32_t parse_unix_line(View line, SListingEntry& entry);
  int32_t parse_vms_line(View line, SListingEntry& entry);
  int32_t parse_dos_line(View line, SListingEntry& entry);

  int32_t m_format = kListFormat;
  QelDescStr m_sub_folder;
  int32_t m_current_year = -1;
  int32_t m_line_count = 0;
  std::string m_pending;
  // The last line ended with a CR at the end of its chunk: an LF that
  // begins the next chunk belongs to it.
  bool m_after_cr = false;
  Clock m_clock;
};

// The index 0-11 of a three-letter month abbreviation, any case; else -1.
int32_t ftp_month_index(std::u16string_view text);
// Seconds from 1970-01-01 to the day (month 0-11, day from 1) of the
// proleptic Gregorian calendar; fields are not validated (day 0 is the
// day before the first, month 12 the next year's January).
int64_t unix_time_of_date(int64_t year, int64_t month, int64_t day);
// The proleptic Gregorian year that holds the instant (also before 1970).
int64_t year_of_unix_time(int64_t seconds);
// Nine characters "rwxrwxrwx" with "-" for a bit not set: the mode bits of
// the flags are cleared, then set from the text; any other character, or
// another length, fails and leaves them 0.
bool parse_unix_permissions(std::u16string_view text, uint32_t& flags);
