// The FTP listing parser: line assembly over chunks, dispatch with folder
// headers, the facts, EPLF, Unix, VMS and DOS forms, and the date rules.
#include "vfs/web/web_ftp_listing.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "vfs/vfs_uri.h"

namespace {

using View = std::u16string_view;

// Inside the parser only: the line is not of this form, the next is tried.
constexpr int32_t kNotThisForm = QEL_ERR_INVALID_PARAMETER;

constexpr size_t npos = View::npos;

// This is the default clock, in whole seconds since 1970. The constructor stores it in m_clock,
// and guess_year is its only reader here.
int64_t system_clock() { return static_cast<int64_t>(std::time(nullptr)); }

// The view points into the string's own buffer, so the string must outlive it unchanged. The text
// must already be UTF-16, because the byte length is simply halved to count units.
View view_of(const QelDescStr& utf16) {
  return View(reinterpret_cast<const char16_t*>(utf16.get_data()), utf16.byte_length() / 2);
}

QelDescStr text_of(View v) { return QelDescStr(v.data(), static_cast<int64_t>(v.size())); }

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Only ASCII letters are folded. Other characters must match exactly, which is enough for the fact
// names, fact values and month names compared here.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool same_ignoring_case(View a, View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool starts_ignoring_case(View text, View prefix) {
  return text.size() >= prefix.size() && same_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The whole text as a number of the base (at least one digit, at most max).
bool whole_number(View text, uint32_t base, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c >= u'0' + base) return false;
    const uint64_t digit = c - u'0';
    // The test runs before the multiplication, so value * base + digit can neither wrap nor pass
    // max. With base 10 and max 999999999, a value of 99999999 still accepts a last digit 9, while
    // 100000000 is refused.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  out = value;
  return true;
}

bool decimal(View text, uint64_t& out, uint64_t max = std::numeric_limits<int64_t>::max()) {
  return whole_number(text, 10, max, out);
}

// A small decimal field of a date (day, hour, year...).
bool small_decimal(View text, int64_t& out) {
  uint64_t value = 0;
  // The limit of nine digits' worth keeps later sums in seconds far inside 64 bits: even the year
  // 999999999 gives only about 3.2e16 seconds.
  if (!decimal(text, value, 999999999)) return false;
  out = static_cast<int64_t>(value);
  return true;
}

// C++ division rounds towards zero, which would put moments before 1970 on the wrong day. Here
// floor_div(-1, 86400) is -1, so one second before the epoch belongs to the previous day.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the civil date (month 1-12), proleptic Gregorian.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

QelDateTime date_of(int64_t seconds) {
  QelDateTime date;
  date.set(seconds, true);
  return date;
}

// The position of the first of the delimiters at or after from, else npos.
size_t find_any(View line, size_t from, View delimiters) {
  for (size_t i = from; i < line.size(); ++i) {
    if (delimiters.find(line[i]) != npos) return i;
  }
  return npos;
}

size_t skip_all(View line, size_t from, char16_t c) {
  while (from < line.size() && line[from] == c) ++from;
  return from;
}

// The field from *at up to the first of the delimiters; *at moves to the
// delimiter. False when the line ends first.
bool field_until(View line, size_t* at, View delimiters, View& field) {
  // On success *at rests on the delimiter itself, not past it, so the caller can look at which one
  // ended the field; parse_vms_line relies on this to detect seconds. On failure *at is unchanged.
  // A field may be empty.
  const size_t end = find_any(line, *at, delimiters);
  if (end == npos) return false;
  field = line.substr(*at, end - *at);
  *at = end;
  return true;
}

// "first-second-year hour:" of the VMS and DOS forms, each part up to its
// delimiter, runs of "-", " " and ":" skipped; *at moves past the colons.
bool dashed_date_and_hour(View line, size_t* at, View& first, View& second, View& year, View& hour) {
  // The first two parts are returned without a meaning, since the forms disagree: parse_vms_line
  // reads day then month name, parse_dos_line month number then day. No part is checked to be a
  // number here; the callers do that.
  if (!field_until(line, at, u"-", first)) return false;
  *at = skip_all(line, *at, u'-');
  if (!field_until(line, at, u"-", second)) return false;
  *at = skip_all(line, *at, u'-');
  if (!field_until(line, at, u" ", year)) return false;
  *at = skip_all(line, *at, u' ');
  if (!field_until(line, at, u":", hour)) return false;
  *at = skip_all(line, *at, u':');
  return true;
}

// "YYYYMMDDHHMMSS", any fraction after it ignored.
bool facts_date(View value, QelDateTime& out) {
  if (value.size() < 14) return false;
  int64_t parts[6];
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const View digits = value.substr(at, widths[i]);
    uint64_t n = 0;
    if (!decimal(digits, n)) return false;
    parts[i] = static_cast<int64_t>(n);
    at += widths[i];
  }
  // The ranges are checked one by one, not against the month's length, so 20230231 passes and
  // becomes 3 March 2023. A second of 60 is accepted for leap seconds and runs into the next
  // minute.
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 || parts[4] > 59 ||
      parts[5] > 60) {
    return false;
  }
  out = date_of(unix_time_of_date(parts[0], parts[1] - 1, parts[2]) + parts[3] * 3600 + parts[4] * 60 + parts[5]);
  return true;
}

// A fact of a facts line: 0 applied or skipped, 1 the line gives no entry
// (current or parent folder), QEL_ERR_BAD_FORMAT a bad value.
int32_t apply_fact(View name, View value, SListingEntry& entry) {
  // The value itself contains "=", which works because parse_facts_line splits at the first "="
  // only: "type=OS.unix=slink:/data" gives the name "type", and "/data" becomes the link target.
  constexpr View kSlink = u"OS.unix=slink:";
  uint64_t number = 0;
  if (same_ignoring_case(name, u"type")) {
    if (same_ignoring_case(value, u"dir")) {
      entry.flags |= SListingEntry::kFolder;
    } else if (same_ignoring_case(value, u"file")) {
      entry.flags |= SListingEntry::kFile;
    } else if (same_ignoring_case(value, u"cdir") || same_ignoring_case(value, u"pdir")) {
      return 1;
    } else if (starts_ignoring_case(value, kSlink)) {
      entry.flags |= SListingEntry::kLink;
      entry.link_target = text_of(value.substr(kSlink.size()));
    }
  } else if (same_ignoring_case(name, u"size")) {
    if (!decimal(value, number)) return QEL_ERR_BAD_FORMAT;
    entry.size = static_cast<int64_t>(number);
  } else if (same_ignoring_case(name, u"modify")) {
    if (!facts_date(value, entry.modification_date)) return QEL_ERR_BAD_FORMAT;
  } else if (same_ignoring_case(name, u"create")) {
    if (!facts_date(value, entry.creation_date)) return QEL_ERR_BAD_FORMAT;
  } else if (same_ignoring_case(name, u"UNIX.mode")) {
    if (!whole_number(value, 8, std::numeric_limits<uint64_t>::max(), number)) return QEL_ERR_BAD_FORMAT;
    // Only the low twelve bits are kept, so file type bits above them are dropped: octal 100644 is
    // stored as 644.
    entry.set_mode(static_cast<uint32_t>(number & 0xFFF));
    entry.permissions_known = true;
  } else if (same_ignoring_case(name, u"UNIX.uid")) {
    entry.owner = text_of(value);
  } else if (same_ignoring_case(name, u"UNIX.gid")) {
    entry.group = text_of(value);
  }
  // Unknown fact names, and type values not listed above, also end here. Servers may send further
  // facts, and those must not make the line fail.
  return QEL_OK;
}

}  // namespace

// --- free functions -------------------------------------------------------------------

int32_t ftp_month_index(std::u16string_view text) {
  static constexpr const char16_t* kMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                                  u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
  // The index is zero-based, as unix_time_of_date expects. Full names such as "March" fail on
  // length alone, and parse_unix_line uses the -1 to tell a size field from the month.
  if (text.size() != 3) return -1;
  for (int32_t i = 0; i < 12; ++i) {
    if (same_ignoring_case(text, kMonths[i])) return i;
  }
  return -1;
}

// The month is zero-based and may lie outside 0 to 11; the surplus moves into the year. Month 12
// of 2023 is January 2024, and month -1 is December 2022. The year must be adjusted first, because
// the next statement overwrites the month it is computed from.
int64_t unix_time_of_date(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month, 12);
  month -= floor_div(month, 12) * 12;
  // Day 1 of the month, then the days past it (day 0 and day 32 count from
  // the month's start).
  return (days_from_civil(year, month + 1, 1) + day - 1) * 86400;
}

// The inverse of days_from_civil, reduced to the year. For 0 seconds, z is 719468, era 4, doe
// 135080, yoe 369 and doy 306, so mp is 10 and the month January. January and February belong to
// the next civil year, hence 369 + 1600 + 1 = 1970.
int64_t year_of_unix_time(int64_t seconds) {
  const int64_t z = floor_div(seconds, 86400) + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool parse_unix_permissions(std::u16string_view text, uint32_t& flags) {
  // The old mode bits are cleared before any check, so a refused text leaves no permissions rather
  // than stale ones.
  flags &= ~SListingEntry::kModeBits;
  if (text.size() != 9) return false;
  static constexpr char16_t kLetters[3] = {u'r', u'w', u'x'};
  uint32_t mode = 0;
  for (size_t i = 0; i < 9; ++i) {
    // Each position allows just its own letter or "-", the first position being the highest bit.
    // "rw-r--r--" sets bits 8, 7, 5 and 2, octal 644. Any other letter, such as the "s" in
    // "rwsr-xr-x", refuses the whole text.
    if (text[i] == kLetters[i % 3]) {
      mode |= 1u << (8 - i);
    } else if (text[i] != u'-') {
      return false;
    }
  }
  flags |= mode << SListingEntry::kModeShift;
  return true;
}

// --- the parser -----------------------------------------------------------------------

QxFtpListingParser::QxFtpListingParser() : m_clock(system_clock) {}

// Takes one line from the reader per call and joins lines that are split between chunks. With more
// set, a line without its end is stored in m_pending and kNoCompleteLine asks for the next chunk.
// Without it, the rest counts as the last line even if no line end follows.
int32_t QxFtpListingParser::parse_next_line(QelTextStreamReader& reader, bool more, bool& has_entry,
                                            SListingEntry& entry) {
  has_entry = false;
  for (;;) {
    QelDescStr piece;
    int delimiter = 0;
    const bool line_end = reader.read_line(piece, true, &delimiter);
    std::string bytes;
    // Single-byte text is taken as raw bytes and wider text is turned into UTF-8, so m_pending
    // holds bytes in either case.
    if (piece.unit_size() == 1) {
      bytes.assign(reinterpret_cast<const char*>(piece.get_data()), piece.byte_length());
    } else {
      const QelDescStr utf8 = piece.get_converted(QelEncoding::utf8, 0);
      bytes.assign(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
    }
    // The line end, taken off: CR LF, CR or LF.
    bool ended_by_cr = false;
    if (line_end) {
      if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      } else if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
        ended_by_cr = true;
      }
    }
    // Nothing left in this chunk.
    if (!line_end && bytes.empty() && more) return kNoCompleteLine;
    // The LF of a CR LF that two chunks split.
    if (m_after_cr && line_end && bytes.empty() && m_pending.empty() && delimiter == 1 && !ended_by_cr) {
      m_after_cr = false;
      continue;
    }
    // The flag is cleared only after the return for an exhausted chunk, so it survives until the
    // next chunk brings its first byte. Any line end or text other than the awaited LF makes it
    // void, and a true blank line later is not swallowed.
    m_after_cr = false;
    // An unfinished line waits for the next chunk, however the chunks fall.
    if (!line_end && more) {
      m_pending += bytes;
      return kNoCompleteLine;
    }
    if (!m_pending.empty()) {
      bytes.insert(0, m_pending);
      m_pending.clear();
    }
    if (!line_end && bytes.empty()) return kNoCompleteLine;
    m_after_cr = ended_by_cr;
    // Decoding waits until the whole line is joined. A multi-byte character cut in two by a chunk
    // border would be damaged if the pieces were decoded separately.
    const QelDescStr line = VqUri::decode_bytes(bytes.data(), bytes.size());
    return parse_line_reporting(line, has_entry, entry);
  }
}

int32_t QxFtpListingParser::parse_line_reporting(const QelDescStr& line, bool& has_entry, SListingEntry& entry) {
  // Every complete line is counted, including blank lines, folder headers and skipped text, so the
  // number in the error message matches the position in the listing.
  const int32_t number = ++m_line_count;
  // This copy must live until the end of the function: parse_line works on a view into it, and the
  // error message quotes it.
  const QelDescStr utf16 = line.to_wide();
  const int32_t result = parse_line(view_of(utf16), has_entry, entry);
  // A line that no form claims, such as "total 12", is passed over silently. Only a line that a
  // form claimed and then could not read becomes an error.
  if (!qel_is_error(result) || result == kNotThisForm) {
    if (result == kNotThisForm) has_entry = false;
    return QEL_OK;
  }
  has_entry = false;
  QelDescStr number_text;
  static_cast<void>(number_text.append_int64(number, 10));
  // Building the error sets the thread's description.
  const QelError error(QEL_ERR_BAD_FORMAT, qel_translate(u"FTP listing line $0 not recognized:\n$1"), number_text,
                       utf16, QelDescStr(), QelDescStr(), QelDescStr());
  return error.code();
}

int32_t QxFtpListingParser::parse_line(View line, bool& has_entry, SListingEntry& entry) {
  has_entry = false;
  entry.reset();
  // Facts lines take their own path first: they have no folder headers and never fall back to the
  // other forms.
  if (m_format == kFactsFormat) return parse_facts_line(line, has_entry, entry);
  if (line.size() < 2) return QEL_OK;
  // A folder header of a recursive listing; a whole Unix entry whose name
  // ends with ":" is no header.
  const bool prefixed = line.substr(0, 2) == u"./" || line.substr(0, 2) == u".\\";
  if (!prefixed && line.back() == u':') {
    // The attempt gets its own entry because parse_unix_line writes flags and fields before it can
    // fail. A header such as "data:" starts with a Unix type letter and would otherwise leave
    // traces in the caller's entry.
    SListingEntry candidate;
    if (parse_unix_line(line, candidate) == QEL_OK) {
      entry = candidate;
      has_entry = true;
      return QEL_OK;
    }
  }
  if (prefixed || line.back() == u':') {
    View folder = prefixed ? line.substr(2) : line;
    const size_t length = folder.size();
    while (!folder.empty() && folder.back() == u':') folder.remove_suffix(1);
    // The folder changes only if a ":" was really taken off, so "./src:" sets "src" while "./src"
    // alone is just skipped. The value then stays for the following lines until the next header;
    // "." resets it to the listed folder itself.
    if (folder.size() != length) m_sub_folder = folder == u"." ? QelDescStr() : text_of(folder);
    return QEL_OK;
  }
  has_entry = true;
  // The order matters, as the first form that claims the line decides, even when it ends in an
  // error. All four may share one entry because each returns kNotThisForm before writing to it; a
  // new form must keep to that.
  int32_t result = parse_eplf_line(line, entry);
  if (result == kNotThisForm) result = parse_unix_line(line, entry);
  if (result == kNotThisForm) result = parse_vms_line(line, entry);
  if (result == kNotThisForm) result = parse_dos_line(line, entry);
  if (result != QEL_OK) {
    has_entry = false;
    if (result == kNotThisForm) entry.reset();
  }
  return result;
}

int32_t QxFtpListingParser::parse_facts_line(View line, bool& has_entry, SListingEntry& entry) {
  entry.permissions_known = false;
  // One leading space is tolerated. If a second follows, the line has no facts and the name starts
  // right after it. Otherwise facts are read until a space directly follows a semicolon, and "at"
  // ends on that space.
  size_t at = !line.empty() && line[0] == u' ' ? 1 : 0;
  if (at >= line.size() || line[at] != u' ') {
    for (;;) {
      const size_t equals = line.find(u'=', at);
      if (equals == npos) return QEL_ERR_BAD_FORMAT;
      const size_t semicolon = line.find(u';', equals + 1);
      if (semicolon == npos) return QEL_ERR_BAD_FORMAT;
      const int32_t applied =
          apply_fact(line.substr(at, equals - at), line.substr(equals + 1, semicolon - equals - 1), entry);
      // The current or parent folder is a valid line without an entry: has_entry is still false
      // from parse_line, though the entry may already hold earlier facts.
      if (applied == 1) return QEL_OK;
      if (applied != QEL_OK) return applied;
      at = semicolon + 1;
      if (at < line.size() && line[at] == u' ') break;
    }
  }
  View name = line.substr(at + 1);
  // Some servers send a path instead of a bare name. One trailing separator is dropped and the
  // last step kept, so "/pub/docs/" becomes "docs".
  if (!name.empty() && (name.back() == u'/' || name.back() == u'\\')) name.remove_suffix(1);
  const size_t separator = name.find_last_of(u"/\\");
  if (separator != npos) name = name.substr(separator + 1);
  entry.name = text_of(name);
  entry.date_precision = SListingEntry::kSecondPrecision;
  has_entry = true;
  return QEL_OK;
}

// Facts are separated by commas and the name follows a tab. "+r,s1024,m0,\tnotes.txt" gives a file
// of 1024 bytes dated 1970-01-01 named "notes.txt". A fact is applied only at its closing comma,
// so text between the last comma and the tab is ignored. Without a tab the line is an error.
int32_t QxFtpListingParser::parse_eplf_line(View line, SListingEntry& entry) {
  if (line.empty() || line[0] != u'+') return kNotThisForm;
  size_t fact = 1;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == u'\t') {
      entry.name = text_of(line.substr(i + 1));
      return QEL_OK;
    }
    if (line[i] != u',') continue;
    const View text = line.substr(fact, i - fact);
    fact = i + 1;
    if (text.empty()) continue;
    uint64_t number = 0;
    switch (text[0]) {
      case u'/':
        entry.flags |= SListingEntry::kFolder;
        break;
      case u'r':
        entry.flags |= SListingEntry::kFile;
        break;
      case u's':
        entry.size = decimal(text.substr(1), number) ? static_cast<int64_t>(number) : -1;
        break;
      case u'm': {
        View digits = text.substr(1);
        // The sign is taken off here because decimal accepts digits alone. Its limit is the
        // largest signed 64-bit number, so negating the result cannot overflow.
        const bool negative = !digits.empty() && digits[0] == u'-';
        if (negative) digits.remove_prefix(1);
        if (decimal(digits, number)) {
          const int64_t seconds = static_cast<int64_t>(number);
          entry.modification_date = date_of(negative ? -seconds : seconds);
        }
        break;
      }
      default:
        break;
    }
  }
  return QEL_ERR_BAD_FORMAT;
}

// Reads space-separated fields through numbered states. "-rw-r--r-- 1 ann staff 1024 Mar 05 14:30
// a b.txt" passes rights, link count, owner, group, size, month, day and time; the rest, "a
// b.txt", is the name. State 8 means complete, and a line that ends earlier is an error.
int32_t QxFtpListingParser::parse_unix_line(View line, SListingEntry& entry) {
  if (line.empty() || View(u"-bcdlps").find(line[0]) == npos) return kNotThisForm;
  if (line[0] == u'-') entry.flags |= SListingEntry::kFile;
  if (line[0] == u'd') entry.flags |= SListingEntry::kFolder;
  if (line[0] == u'l') entry.flags |= SListingEntry::kLink;
  int state = 1;
  int64_t size = -1;
  int32_t month = 0;
  int64_t day = 0;
  size_t at = 0;
  while (state != 8) {
    at = skip_all(line, at, u' ');
    const size_t end = line.find(u' ', at);
    // A field at the very end of the line is never taken.
    if (end == npos) break;
    const View field = line.substr(at, end - at);
    at = end;
    uint64_t number = 0;
    switch (state) {
      case 1:
        // The result is ignored on purpose: unreadable rights cost the entry its mode bits, not
        // the whole line.
        static_cast<void>(parse_unix_permissions(field.substr(1), entry.flags));
        state = 2;
        break;
      case 2:
        // Without owner and group: the word "folder" stands where the link
        // count would.
        state = field.size() == 6 && field[0] == u'f' ? 4 : 3;
        break;
      case 3:
        entry.owner = text_of(field);
        state = 4;
        break;
      case 4:
        // A number here may be the size, when the group column is absent, or a numeric group. It
        // is taken as the size for now; if another number follows before the month, state 5
        // replaces it. "0 0 1024 Mar" therefore ends with size 1024 and no group.
        if (decimal(field, number)) {
          size = static_cast<int64_t>(number);
        } else {
          entry.group = text_of(field);
          size = -1;
        }
        state = 5;
        break;
      case 5: {
        const int32_t m = ftp_month_index(field);
        if (m >= 0) {
          month = m;
          state = 6;
        } else {
          // The state stays at 5 until a month name appears, so the last field before the month
          // decides the size; one that is no number gives -1.
          size = decimal(field, number) ? static_cast<int64_t>(number) : -1;
        }
        break;
      }
      case 6:
        if (!small_decimal(field, day)) return QEL_ERR_BAD_FORMAT;
        state = 7;
        break;
      default: {
        int64_t seconds = 0;
        int64_t hour = 0;
        int64_t minutes = 0;
        const bool short_time = field.size() == 4 && field[1] == u':';
        const bool long_time = field.size() == 5 && field[2] == u':';
        if (short_time || long_time) {
          const size_t colon = short_time ? 1 : 2;
          if (!small_decimal(field.substr(0, colon), hour) || !small_decimal(field.substr(colon + 1), minutes)) {
            return QEL_ERR_BAD_FORMAT;
          }
          // A listing with a time leaves out the year, so guess_year supplies midnight of the
          // likely date and the time of day is added.
          seconds = guess_year(month, static_cast<int32_t>(day)) + hour * 3600 + minutes * 60;
          entry.date_precision = SListingEntry::kMinutePrecision;
        } else {
          int64_t year = 0;
          if (field.size() < 4 || !small_decimal(field, year)) return QEL_ERR_BAD_FORMAT;
          seconds = unix_time_of_date(year, month, day);
          entry.date_precision = SListingEntry::kDayPrecision;
        }
        entry.modification_date = date_of(seconds);
        // Just one space is skipped, so the name keeps its inner spaces and any further leading
        // ones.
        entry.name = text_of(line.substr(end + 1));
        state = 8;
        break;
      }
    }
  }
  if (state != 8) return QEL_ERR_BAD_FORMAT;
  entry.size = size;
  if (entry.is_link()) {
    const View name = view_of(entry.name);
    // The first arrow splits the text: "lib -> usr/lib" gives the name "lib" and the target
    // "usr/lib". A link without an arrow keeps its whole name and has no target.
    const size_t arrow = name.find(u" -> ");
    if (arrow != npos) {
      entry.link_target = text_of(name.substr(arrow + 4));
      entry.name = text_of(name.substr(0, arrow));
    }
  }
  if (line.size() > 1 && (line[1] == u' ' || line[1] == u'[')) {
    View name = view_of(entry.name);
    // For a name of spaces alone the search returns npos, and the minimum turns that into the full
    // length, leaving an empty name.
    name.remove_prefix(std::min(name.size(), name.find_first_not_of(u' ')));
    entry.name = text_of(name);
  }
  return QEL_OK;
}

// "README.TXT;1 4 5-MAR-2024 14:30:15 " is cut at the semicolon for the name, then the version and
// size are stepped over and the date is read. The last time field must be followed by a space, so
// a line ending right after it is an error.
int32_t QxFtpListingParser::parse_vms_line(View line, SListingEntry& entry) {
  const size_t semicolon = line.find(u';');
  if (semicolon == npos) return kNotThisForm;
  View name = line.substr(0, semicolon);
  // Only an upper-case ".DIR" with something before it marks a folder, and the suffix is removed
  // from the name.
  if (name.size() > 4 && name.substr(name.size() - 4) == u".DIR") {
    entry.flags |= SListingEntry::kFolder;
    name.remove_suffix(4);
  } else {
    entry.flags |= SListingEntry::kFile;
  }
  entry.name = text_of(name);
  // The version, the size in blocks (not kept), then the date and time.
  size_t at = line.find(u' ', semicolon);
  if (at == npos) return QEL_ERR_BAD_FORMAT;
  at = skip_all(line, at, u' ');
  at = find_any(line, at, u" ");
  if (at == npos) return QEL_ERR_BAD_FORMAT;
  at = skip_all(line, at, u' ');
  View day_text, month_text, year_text, hour_text, minutes_text, seconds_text;
  if (!dashed_date_and_hour(line, &at, day_text, month_text, year_text, hour_text)) return QEL_ERR_BAD_FORMAT;
  if (!field_until(line, &at, u": ", minutes_text)) return QEL_ERR_BAD_FORMAT;
  int64_t seconds = 0;
  entry.date_precision = SListingEntry::kMinutePrecision;
  if (line[at] == u':') {
    at = skip_all(line, at, u':');
    if (!field_until(line, &at, u": ", seconds_text) || !small_decimal(seconds_text, seconds)) {
      return QEL_ERR_BAD_FORMAT;
    }
    entry.date_precision = SListingEntry::kSecondPrecision;
  }
  const int32_t month = ftp_month_index(month_text);
  int64_t day = 0, year = 0, hour = 0, minutes = 0;
  if (month < 0 || !small_decimal(day_text, day) || !small_decimal(year_text, year) ||
      !small_decimal(hour_text, hour) || !small_decimal(minutes_text, minutes)) {
    return QEL_ERR_BAD_FORMAT;
  }
  entry.modification_date = date_of(unix_time_of_date(year, month, day) + hour * 3600 + minutes * 60 + seconds);
  return QEL_OK;
}

// "03-05-24 02:30PM 1024 notes.txt" gives 5 March 2024, 14:30, size 1024. The minutes run up to
// the first "A" or "P" and must be digits only. A size field starting with "<" marks a folder,
// whose size is left as it was.
int32_t QxFtpListingParser::parse_dos_line(View line, SListingEntry& entry) {
  if (line.empty() || !is_digit(line[0])) return kNotThisForm;
  size_t at = 0;
  View month_text, day_text, year_text, hour_text;
  if (!dashed_date_and_hour(line, &at, month_text, day_text, year_text, hour_text)) return QEL_ERR_BAD_FORMAT;
  const size_t meridian = find_any(line, at, u"AP");
  if (meridian == npos) return QEL_ERR_BAD_FORMAT;
  const View minutes_text = line.substr(at, meridian - at);
  at = meridian + 1;
  if (at < line.size() && line[at] == u'M') ++at;
  at = skip_all(line, at, u' ');
  if (at >= line.size()) return QEL_ERR_BAD_FORMAT;
  const size_t field_end = line.find(u' ', at);
  if (field_end == npos) return QEL_ERR_BAD_FORMAT;
  if (line[at] == u'<') {
    entry.flags |= SListingEntry::kFolder;
  } else {
    uint64_t size = 0;
    entry.size = decimal(line.substr(at, field_end - at), size) ? static_cast<int64_t>(size) : -1;
    entry.flags |= SListingEntry::kFile;
  }
  at = skip_all(line, field_end, u' ');
  if (at >= line.size()) return QEL_ERR_BAD_FORMAT;
  entry.name = text_of(line.substr(at));
  int64_t month = 0, day = 0, year = 0, hour = 0, minutes = 0;
  if (!small_decimal(month_text, month) || !small_decimal(day_text, day) || !small_decimal(year_text, year) ||
      !small_decimal(hour_text, hour) || !small_decimal(minutes_text, minutes)) {
    return QEL_ERR_BAD_FORMAT;
  }
  // Two-digit years below 50 fall in this century: 24 becomes 2024 and 99 becomes 1999. The first
  // step's result is already above 1000, so the second leaves it alone, as it does four-digit
  // years.
  if (year < 50) year += 2000;
  if (year < 1000) year += 1900;
  // Twelve must become 0 before the afternoon is added: 12:15 AM is then 00:15 and 12:15 PM is
  // 12:15, not 24:15.
  if (hour == 12) hour = 0;
  if (line[meridian] == u'P') hour += 12;
  entry.modification_date = date_of(unix_time_of_date(year, month - 1, day) + hour * 3600 + minutes * 60);
  entry.date_precision = SListingEntry::kMinutePrecision;
  entry.permissions_known = false;
  return QEL_OK;
}

// Returns midnight of the first year, starting with last year, whose date is either in the future
// or less than kYearGuessWindow seconds old. An old date thus moves on to a later year. The month
// is zero-based.
int64_t QxFtpListingParser::guess_year(int32_t month, int32_t day) {
  const int64_t now = m_clock();
  // The year is read once and kept for the parser's life, while now is fresh on each call. If the
  // year turns in between, the loop still reaches the new one, since it runs well past the stored
  // year.
  if (m_current_year < 0) m_current_year = static_cast<int32_t>(year_of_unix_time(now));
  int64_t date = 0;
  for (int64_t year = m_current_year - 1; year <= m_current_year + 99; ++year) {
    date = unix_time_of_date(year, month, day);
    if (date > now || now - date < kYearGuessWindow) return date;
  }
  return date;
}
