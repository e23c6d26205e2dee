// The patch parser: normal, context and unified runs of one or several
// files, each error reported with its line number.
#include <string>
#include <vector>

#include "diff/text/qel_patch.h"

namespace QelUnixDiff {

namespace {

using Lines = std::vector<QelDescStr>;

// --- line tests ------------------------------------------------------------------------

// Whether the line's code points start with the ASCII text; units: the units they take.
bool starts_with(const QelDescStr& line, const char* ascii, int64_t* units = nullptr) {
  int64_t at = 0;
  for (const char* p = ascii; *p; ++p) {
    int64_t n = 0;
    // An n of zero or less means that nothing could be read there, so a line ending inside the
    // text does not match. at counts the line's own units, which rest_of needs for its cut.
    const uint32_t c = line.get_code_point(at, &n);
    if (n <= 0 || c != uint32_t(static_cast<unsigned char>(*p))) return false;
    at += n;
  }
  if (units) *units = at;
  return true;
}

// Gives 0 when nothing can be read. parse_unified_hunk uses the same 0 past the end of the text,
// and since 0 is no line prefix, both end the hunk.
uint32_t first_code_point(const QelDescStr& line) {
  int64_t n = 0;
  const uint32_t c = line.get_code_point(0, &n);
  return n > 0 ? c : 0;
}

// The line without its first code points (given as units).
QelDescStr rest_of(const QelDescStr& line, int64_t units) {
  QelDescStr rest;
  rest.assign_right(line, units);
  return rest;
}

QelDescStr trimmed(const QelDescStr& line) {
  QelDescStr out = line;
  out.trim_spaces();
  return out;
}

// The code points as 8-bit characters; anything outside ASCII becomes 1.
std::string ascii_of(const QelDescStr& text) {
  std::string out;
  const int64_t length = text.length();
  for (int64_t at = 0; at < length;) {
    int64_t n = 0;
    const uint32_t c = text.get_code_point(at, &n);
    if (n <= 0) {
      out.push_back('\x01');
      break;
    }
    out.push_back(c < 128 ? char(c) : '\x01');
    at += n;
  }
  return out;
}

// The last line of a text that does not end with a line end.
bool lacks_line_end(const QelDescStr& line) {
  if (line.is_empty()) return false;
  QelDescStr text = line;
  return !text.trim_eol();
}

bool is_blank_line(const QelDescStr& line) { return trimmed(line).is_empty(); }

bool is_hunk_separator(const QelDescStr& line) {
  const std::string text = ascii_of(trimmed(line));
  return !text.empty() && text.find_first_not_of('*') == std::string::npos;
}

// --- ranges and commands -------------------------------------------------------------------

struct Range {
  // Numbers as written in the patch, where lines count from 1. In normal and context ranges last
  // is a line number; parse_unified_hunk_header leaves a line count in it instead.
  int64_t first = 0;
  int64_t last = -1;  // -1 without a comma
  bool comma = false;
};

// One or two decimal numbers separated by one comma from position at;
// at is left where reading stopped.
bool parse_range(const std::string& text, size_t& at, Range& range) {
  size_t p = at;
  int64_t numbers[2] = {0, -1};
  int index = 0;
  bool digit = false;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c >= '0' && c <= '9') {
      if (numbers[index] < 0) numbers[index] = 0;
      numbers[index] = numbers[index] * 10 + (c - '0');
      // The limit is the largest int32_t, the type the sides store. Testing after each digit also
      // keeps the 64-bit product from overflowing on a long run of digits.
      if (numbers[index] > 0x7FFFFFFF) return false;
      digit = true;
    } else if (c == ',') {
      // A comma needs digits before it and may come once. Clearing digit makes the check after the
      // loop refuse "3," as well.
      if (!digit || index == 1) return false;
      index = 1;
      digit = false;
    } else {
      break;
    }
  }
  if (!digit) return false;
  // range and at are written only on success, so a failed read leaves the caller's position
  // unchanged. "12,15c8" gives first 12, last 15 and at on the 'c'.
  range.first = numbers[0];
  range.comma = index == 1;
  range.last = range.comma ? numbers[1] : -1;
  at = p;
  return true;
}

bool whole_range(const std::string& text, Range& range) {
  size_t at = 0;
  return parse_range(text, at, range) && at == text.size();
}

struct NormalCommand {
  char letter = 0;
  Range ranges[2];
};

// Reads commands such as "5,7c8,9", "4a5,6" or "3,4d2": left range, one letter, right range and
// nothing more. command may be partly filled when the result is false, so use it only after true.
bool parse_normal_command(const QelDescStr& line, NormalCommand& command) {
  const std::string text = ascii_of(trimmed(line));
  size_t at = 0;
  if (!parse_range(text, at, command.ranges[0]) || at >= text.size()) return false;
  command.letter = text[at++];
  if (command.letter != 'a' && command.letter != 'c' && command.letter != 'd') return false;
  if (!parse_range(text, at, command.ranges[1]) || at != text.size()) return false;
  // An added block has a single position on the left, a deleted one a single position on the
  // right, so a comma there is refused.
  if (command.letter == 'a' && command.ranges[0].comma) return false;
  if (command.letter == 'd' && command.ranges[1].comma) return false;
  // A side with lines names lines from 1 in ascending order.
  for (int s = 0; s < 2; ++s) {
    const Range& r = command.ranges[s];
    // The empty side names the line that the block follows, and 0 is valid there: "0a1,3" adds
    // three lines before the first line.
    const bool empty = (s == 0 && command.letter == 'a') || (s == 1 && command.letter == 'd');
    if (!empty && (r.first < 1 || (r.comma && r.last < r.first))) return false;
  }
  return true;
}

// --- messages ----------------------------------------------------------------------------

QelDescStr number_text(int64_t value) {
  const std::string text = std::to_string(value);
  return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8);
}
QelDescStr ascii_text(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }
QelDescStr side_name(int side) { return ascii_text(side == 0 ? "left" : "right"); }

// Fills the pattern's $0 to $4 and stores the text as a bad format error. It does not stop the
// parse: the callers return false themselves.
void fail(QelSavedError& result, const char16_t* pattern, const QelDescStr& p0 = QelDescStr(),
          const QelDescStr& p1 = QelDescStr(), const QelDescStr& p2 = QelDescStr(),
          const QelDescStr& p3 = QelDescStr(), const QelDescStr& p4 = QelDescStr()) {
  QelDescStr text;
  QelDescStr(pattern).parameterize_args(text, 5, p0, p1, p2, p3, p4);
  result = QelError(QEL_ERR_BAD_FORMAT, text);
}

// --- headers -----------------------------------------------------------------------------

// The name up to the first tab (or, without one, the first blank), the
// date after it; blanks around both dropped.
void read_name_and_date(QelDescStr text, QelDescStr& name, QelDateTime& date) {
  text.trim_spaces(true, false);
  int64_t cut = -1;
  // The tab is searched first, so blanks inside a name survive when a tab follows: "a b\tdate" is
  // cut after "a b", while "a b" without a tab is cut after "a".
  if (!text.find_char('\t', &cut) && !text.find_char(' ', &cut)) cut = -1;
  date = QelDateTime();
  if (cut < 0) {
    name = text;
  } else {
    name.assign_left(text, cut);
    QelDescStr when = rest_of(text, cut + 1);
    when.trim_spaces(true, false);
    if (date.parse(when) != QEL_OK) date = QelDateTime();
  }
  name.trim_spaces(false, true);
}

// Only the line end and leading blanks go before the name is cut: the tab
// after a name without a date ("--- a b\t", as the writers put it) ends the
// name, blanks and all.
bool parse_file_header(const QelDescStr& line, char header, QelDescStr& name, QelDateTime& date) {
  QelDescStr text = line;
  text.trim_eol();
  text.trim_spaces(true, false);
  int64_t at = 0, run = 0;
  for (;;) {
    int64_t n = 0;
    const uint32_t c = text.get_code_point(at, &n);
    if (n <= 0 || c != uint32_t(header)) break;
    at += n;
    ++run;
  }
  if (run < 3) return false;
  read_name_and_date(rest_of(text, at), name, date);
  return true;
}

// Tests each line until one opens a run, so other text before or between runs is passed over. The
// line found is not consumed; the run's parser reads it again. format and found change only on a
// hit, and from is a copy, so the caller may pass one variable as both from and found.
int find_run_header(const Lines& lines, size_t from, int32_t& format, size_t& found) {
  for (size_t k = from; k < lines.size(); ++k) {
    const QelDescStr line = trimmed(lines[k]);
    NormalCommand command;
    if (starts_with(line, "---")) {
      format = kFormatUnified;
    } else if (starts_with(line, "***")) {
      format = kFormatContext;
    } else if (parse_normal_command(line, command)) {
      format = kFormatNormal;
    } else {
      continue;
    }
    found = k;
    return 1;
  }
  return 0;
}

// A list's last line loses its CR and LF; the flag is set.
void strip_last(LineList& list, bool& flag) {
  if (list.is_empty()) return;
  list.tail()->value.trim_eol();
  flag = true;
}

SPatchItem& append_item(SPatch& patch) {
  SPatchItem* item = patch.items.append_new();
  if (!item) throw QelError(QEL_ERR_NO_MEMORY);
  return *item;
}

// The two file header lines of a run, with the characters of the two sides.
bool parse_header_pair(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch, const char* chars,
                       const char16_t* message) {
  const size_t n = lines.size();
  for (size_t s = 0; s < 2; ++s) {
    if (at + s >= n || !parse_file_header(lines[at + s], chars[s], patch.names[s], patch.dates[s])) {
      fail(result, message, number_text(int64_t(at + s < n ? at + s : at) + 1));
      return false;
    }
  }
  at += 2;
  return true;
}

// --- normal runs -----------------------------------------------------------------------------

bool parse_normal_run(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch) {
  const size_t n = lines.size();
  NormalCommand command;
  // The run lasts as long as commands follow directly. Another line ends it without an error, and
  // parse_patch searches on from there.
  while (at < n && parse_normal_command(lines[at], command)) {
    ++at;
    SPatchItem& item = append_item(patch);
    for (int s = 0; s < 2; ++s) {
      const Range& r = command.ranges[s];
      SPatchSide& side = item.sides[s];
      const bool empty = (s == 0 && command.letter == 'a') || (s == 1 && command.letter == 'd');
      if (empty) {
        // The number of the line before the block equals the index, counted from 0, of the line
        // after it: "5a6" gives start 5 and count 0 on the left.
        side.start = int32_t(r.first);
        side.count = 0;
      } else {
        side.start = int32_t(r.first - 1);
        // "2,4" becomes start 1 and count 3. parse_normal_command has checked order and limit, so
        // the count is at least 1 and fits int32_t.
        side.count = r.comma ? int32_t(r.last - r.first + 1) : 1;
      }
    }
    for (int s = 0; s < 2; ++s) {
      SPatchSide& side = item.sides[s];
      if (side.count == 0) continue;
      // The "---" line separates the two blocks of a change, so it is required only when the left
      // side had lines; an addition goes straight to its "> " lines.
      if (s == 1 && item.sides[0].count != 0) {
        if (at >= n || ascii_of(trimmed(lines[at])) != "---") {
          fail(result, u"Patch parsing error: in line $0, expected '---' separation line", number_text(int64_t(at) + 1));
          return false;
        }
        ++at;
      }
      const char* prefix = s == 0 ? "< " : "> ";
      for (int32_t k = 0; k < side.count; ++k, ++at) {
        int64_t units = 0;
        if (at >= n) {
          fail(result, u"Patch parsing error: expected $0 lines for $1 side, but reached end of patch",
               number_text(side.count), side_name(s));
          return false;
        }
        if (!starts_with(lines[at], prefix, &units)) {
          fail(result, u"Patch parsing error: expected line $0 to begin with $1", number_text(int64_t(at) + 1),
               ascii_text(prefix));
          return false;
        }
        side.lines.push_back(rest_of(lines[at], units));
      }
      // The text's last line without a line end ends the side as the marker does.
      if (lacks_line_end(lines[at - 1])) {
        side.no_eol_lines = true;
      } else if (at < n && starts_with(lines[at], "\\")) {
        // The marker means that the line end before it belongs to the patch and not to the file,
        // so it is taken off the last stored line. A line starting with a backslash counts,
        // whatever its wording.
        strip_last(side.lines, side.no_eol_lines);
        ++at;
      }
    }
  }
  return true;
}

// --- context runs ----------------------------------------------------------------------------

// The line stripped of CR, LF, blank, tab and the character at both ends must be a range.
bool parse_context_range_line(const QelDescStr& line, char c, Range& range) {
  std::string text = ascii_of(line);
  // "*** 1,5 ****" with '*' leaves "1,5", and "--- 3 ----" with '-' leaves "3"; whole_range
  // refuses whatever else remains.
  const std::string strip = std::string("\r\n \t") + c;
  const size_t b = text.find_first_not_of(strip);
  if (b == std::string::npos) return false;
  const size_t e = text.find_last_not_of(strip);
  return whole_range(text.substr(b, e - b + 1), range);
}

// The blank in the prefix matters: the right section's "--- 1,3 ----" does not start with "- ", so
// it ends the left section instead of counting as a deleted line.
bool is_body_line(const QelDescStr& line, int side) {
  return starts_with(line, "  ") || starts_with(line, "! ") || starts_with(line, side == 0 ? "- " : "+ ");
}

struct Section {
  Lines lines;  // with their prefixes
  int64_t first = 1;
  Range range;
  bool recognised = false;
  bool omitted = false;  // a range line without lines: the other side's context lines
  bool marker = false;
  size_t range_line = 0;
};

// Works in three steps: read both sections, fill in a section that was left out, then walk the two
// side by side and cut them into items. The second step needs both sections read, because the left
// one may have to borrow from the right one.
bool parse_context_hunk(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch) {
  const size_t n = lines.size();
  Section sections[2];
  for (int s = 0; s < 2; ++s) {
    Section& sec = sections[s];
    if (at >= n || !parse_context_range_line(lines[at], s == 0 ? '*' : '-', sec.range)) continue;
    sec.recognised = true;
    sec.range_line = at++;
    sec.first = sec.range.first;
    if (sec.range.comma && sec.range.last < sec.range.first) {
      fail(result, u"Patch parsing error: in line $0, the range's last line comes before its first",
           number_text(int64_t(sec.range_line) + 1));
      return false;
    }
    // This test comes before the announced count is used, since a section left out still gives a
    // range for lines that stand only in the other section.
    if (at >= n || !is_body_line(lines[at], s)) {
      sec.omitted = true;
      continue;
    }
    const int64_t announced = sec.range.comma ? sec.range.last - sec.range.first + 1 : 1;
    if (int64_t(n - at) < announced) {
      fail(result, u"Patch parsing error: in line $0, header implies more lines than remaining",
           number_text(int64_t(sec.range_line) + 1));
      return false;
    }
    for (int64_t k = 0; k < announced; ++k, ++at) {
      if (!is_body_line(lines[at], s)) {
        fail(result,
             u"Patch parsing error: in line $0, the $1 side's section announced in line $2 ends after $3 of its $4 lines",
             number_text(int64_t(at) + 1), side_name(s), number_text(int64_t(sec.range_line) + 1), number_text(k),
             number_text(announced));
        return false;
      }
      sec.lines.push_back(lines[at]);
    }
    // 0 is valid only for a section without lines; with lines, first - 1 would give a start of -1.
    if (sec.first < 1) {
      fail(result, u"Patch parsing error: in line $0, the range's last line comes before its first",
           number_text(int64_t(sec.range_line) + 1));
      return false;
    }
    // Only the last line of the whole text can lack its line end, and then no marker line can
    // follow it.
    if (lacks_line_end(lines[at - 1])) {
      sec.marker = true;
    } else if (at < n && starts_with(lines[at], "\\")) {
      sec.marker = true;
      ++at;
    }
  }
  // A section left out holds the context lines of the other one; a lone
  // number with no lines stands for the place after that line.
  int64_t starts[2];
  for (int s = 0; s < 2; ++s) {
    Section& sec = sections[s];
    starts[s] = sec.first - 1;
    if (!sec.omitted) continue;
    const Section& other = sections[1 - s];
    if (!other.omitted)
      for (const QelDescStr& line : other.lines)
        if (starts_with(line, "  ")) sec.lines.push_back(line);
    const int64_t count = int64_t(sec.lines.size());
    // "3,5" needs exactly three context lines from the other side. A lone number fits one line, or
    // none when it only names a position.
    const bool fits = sec.range.comma ? sec.range.last - sec.range.first + 1 == count : count <= 1;
    if (!fits) {
      fail(result, u"Patch parsing error: in line $0, the range does not match the $1 context lines of the $2 side",
           number_text(int64_t(sec.range_line) + 1), number_text(count), side_name(1 - s));
      return false;
    }
    if (count != 0 && sec.first < 1) {
      fail(result, u"Patch parsing error: in line $0, the range's last line comes before its first",
           number_text(int64_t(sec.range_line) + 1));
      return false;
    }
    starts[s] = count == 0 ? sec.first : sec.first - 1;
    // If the other section ends in a context line, that line is the last one here too, so it lacks
    // its line end on both sides.
    if (other.marker && !other.lines.empty() && starts_with(other.lines.back(), "  ")) sec.marker = true;
  }

  // The sections side by side.
  size_t pos[2] = {0, 0};
  const size_t sizes[2] = {sections[0].lines.size(), sections[1].lines.size()};
  int32_t current = -1;
  for (;;) {
    // Each pass takes the j context lines shared by both sides and then the change block behind
    // them. The prefixes are compared, not the texts.
    size_t j = 0;
    while (pos[0] < sizes[0] && pos[1] < sizes[1] && starts_with(sections[0].lines[pos[0]], "  ") &&
           starts_with(sections[1].lines[pos[1]], "  ")) {
      ++pos[0];
      ++pos[1];
      ++j;
    }
    bool change[2];
    for (int s = 0; s < 2; ++s) {
      change[s] = pos[s] < sizes[s] && (starts_with(sections[s].lines[pos[s]], s == 0 ? "- " : "+ ") ||
                                        starts_with(sections[s].lines[pos[s]], "! "));
    }
    const bool any = change[0] || change[1];
    // Context before the first change goes to that change, context after the last one to the last.
    // Between two changes it is split, the larger half going to the later item: five lines give 2
    // after and 3 before.
    const size_t to_after = current < 0 ? 0 : any ? j / 2 : j;
    if (current >= 0) {
      SPatchItem& item = *patch.items.at(uint32_t(current));
      for (int s = 0; s < 2; ++s)
        for (size_t k = pos[s] - j; k < pos[s] - j + to_after; ++k)
          item.sides[s].after.push_back(rest_of(sections[s].lines[k], 2));
    }
    if (!any) break;
    if (current >= 0) patch.items.at(uint32_t(current))->joined_to_next = true;
    SPatchItem& item = append_item(patch);
    current = int32_t(patch.items.count() - 1);
    uint32_t moved = 0;
    for (int s = 0; s < 2; ++s) {
      SPatchSide& side = item.sides[s];
      side.start = int32_t(starts[s] + int64_t(pos[s]));
      for (size_t k = pos[s] - j + to_after; k < pos[s]; ++k) side.before.push_back(rest_of(sections[s].lines[k], 2));
      if (!change[s]) continue;
      // If both sides change at this place, the lines must carry "! " in both sections; a
      // one-sided change uses "- " or "+ ". Lines with another prefix stay where they are.
      const char* prefix = change[0] && change[1] ? "! " : s == 0 ? "- " : "+ ";
      while (pos[s] < sizes[s] && starts_with(sections[s].lines[pos[s]], prefix)) {
        side.lines.push_back(rest_of(sections[s].lines[pos[s]], 2));
        ++pos[s];
        ++side.count;
        ++moved;
      }
    }
    // Lines in a mix the format does not have ("! " against "- ") end the
    // hunk rather than loop.
    if (!moved) {
      patch.items.remove(uint32_t(current), 1);
      // The appended item is gone again, so the one before it becomes current if it belongs to
      // this hunk. joined_to_next tells: it was set above in this pass, while the last item of an
      // earlier hunk does not have it.
      current = current > 0 && patch.items.count() > uint32_t(current - 1) &&
                        patch.items.get(uint32_t(current - 1))->joined_to_next
                    ? current - 1
                    : -1;
      if (current >= 0) patch.items.at(uint32_t(current))->joined_to_next = false;
      break;
    }
  }
  // Every line of both sections belongs to the hunk's items: a line left
  // over (context on one side only, a mix the format does not have) makes
  // the hunk malformed, and a marker would describe another line than its
  // section's last.
  for (int s = 0; s < 2; ++s) {
    if (pos[s] >= sizes[s] || sections[s].omitted) continue;
    const int64_t line = int64_t(sections[s].range_line) + 2 + int64_t(pos[s]);
    fail(result, u"Patch parsing error: in line $0, the $1 side's section does not match the other side's",
         number_text(line), side_name(s));
    return false;
  }
  if (current >= 0) {
    SPatchItem& item = *patch.items.at(uint32_t(current));
    for (int s = 0; s < 2; ++s) {
      if (!sections[s].marker) continue;
      SPatchSide& side = item.sides[s];
      // The section's last line sits in the last list that is not empty: context after, else
      // changed lines, else context before.
      if (!side.after.is_empty())
        strip_last(side.after, side.no_eol_after);
      else if (!side.lines.is_empty())
        strip_last(side.lines, side.no_eol_lines);
      else
        strip_last(side.before, side.no_eol_before);
    }
  }
  return true;
}

bool parse_context_run(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch) {
  const size_t n = lines.size();
  if (!parse_header_pair(result, lines, at, patch, "*-",
                         u"Patch parsing error: in line $0, could not parse contextual patch header line"))
    return false;
  // Blank lines between hunks are passed over. The first other line that is no separator ends the
  // run successfully, even when no hunk was read.
  for (;;) {
    while (at < n && is_blank_line(lines[at])) ++at;
    if (at >= n || !is_hunk_separator(lines[at])) return true;
    ++at;
    if (!parse_context_hunk(result, lines, at, patch)) return false;
  }
}

// --- unified runs ----------------------------------------------------------------------------

// "@@ -first[,count] +first[,count] @@" and any text after it (a function
// name): blanks or tabs after the opening "@@", optional ones between the
// ranges and before the closing "@", as GNU patch reads it. A count left
// out is 1; a side with lines starts at line 1 or later.
bool parse_unified_hunk_header(const QelDescStr& line, Range& left, Range& right) {
  const std::string text = ascii_of(trimmed(line));
  // Returns whether a blank was passed, which matters after the opening "@@" and is ignored at the
  // other places.
  auto blanks = [&](size_t& at) {
    const size_t from = at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at > from;
  };
  size_t at = 0;
  if (text.compare(0, 2, "@@") != 0) return false;
  at = 2;
  if (!blanks(at) || at >= text.size() || text[at] != '-') return false;
  ++at;
  if (!parse_range(text, at, left)) return false;
  blanks(at);
  if (at >= text.size() || text[at] != '+') return false;
  ++at;
  if (!parse_range(text, at, right)) return false;
  blanks(at);
  if (at >= text.size() || text[at] != '@') return false;
  for (Range* r : {&left, &right}) {
    if (!r->comma) {
      // From here on last is the line count, whether written or not: "-3" becomes first 3, last 1.
      // A first of 0 is accepted only with a count of 0, as in "-0,0" for an empty file.
      r->comma = true;
      r->last = 1;
    }
    if (r->last > 0 && r->first < 1) return false;
  }
  return true;
}

// "-- " alone on its line: the end of a patch mailed by git format-patch.
bool is_signature_separator(const QelDescStr& line) {
  QelDescStr text = line;
  text.trim_eol();
  return ascii_of(text) == "-- ";
}

// Both lines are required, since a single "--- " line can also be a deleted line whose text starts
// with "-- ".
bool is_unified_header_pair(const Lines& lines, size_t at) {
  return at + 1 < lines.size() && starts_with(lines[at], "--- ") && starts_with(lines[at + 1], "+++ ");
}

// Builds one item for each unbroken block of change lines. Context lines are held back until the
// next change or the end of the hunk decides which item gets them. The header's counts are
// compared after the loop, so a hunk that is too long is reported as well as one that is too
// short.
bool parse_unified_hunk(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch) {
  const size_t n = lines.size();
  Range ranges[2];
  if (!parse_unified_hunk_header(lines[at], ranges[0], ranges[1])) {
    fail(result, u"Patch parsing error: in line $0, unexpected patch run header format", number_text(int64_t(at) + 1));
    return false;
  }
  int64_t starts[2], counts[2];
  for (int s = 0; s < 2; ++s) {
    counts[s] = ranges[s].last;
    // "-4,2" gives start 3; "-4,0" names the line before the gap and gives start 4.
    starts[s] = counts[s] == 0 ? ranges[s].first : ranges[s].first - 1;
  }
  ++at;
  int64_t seen[2] = {0, 0};
  // The value of seen when the open item began; the difference at closing is the item's line
  // count.
  int64_t opened_at[2] = {0, 0};
  // open is the item still taking change lines, closed the last finished one of this hunk, -1 if
  // there is none. Indexes are kept instead of references, so nothing depends on items staying in
  // place when another is appended.
  int32_t open = -1, closed = -1;
  const uint32_t first_item = patch.items.count();
  Lines context;  // context lines since the last change line, without prefix
  enum { kNone, kChange, kContext } last = kNone;
  int last_side = 0;
  bool marker_after_context = false;

  auto close_open = [&]() {
    if (open < 0) return;
    SPatchItem& item = *patch.items.at(uint32_t(open));
    for (int s = 0; s < 2; ++s) item.sides[s].count = int32_t(seen[s] - opened_at[s]);
    closed = open;
    open = -1;
  };

  // The marker after a change line ends that line's side: the side must be
  // complete there.
  auto side_ends = [&](int s) {
    if (seen[s] == counts[s]) return true;
    fail(result, u"Patch parsing error: in line $0, missing end of line symbol (\\) before the last line of the $1 side",
         number_text(int64_t(at) + 1), side_name(s));
    return false;
  };

  // The end test comes before the prefixes are read, because "--- " and "-- " would otherwise
  // count as deleted lines. Meeting the counts alone does not end the loop, as a '\' line may
  // still belong to the last line.
  for (;; ++at) {
    // Both counts met and the next file's header pair or a mail's signature
    // separator following: the hunk is done.
    if (seen[0] == counts[0] && seen[1] == counts[1] &&
        (is_unified_header_pair(lines, at) || (at < n && is_signature_separator(lines[at]))))
      break;
    const uint32_t c = at < n ? first_code_point(lines[at]) : 0;
    if (c == '\\') {
      // The marker describes the line just above it, so last and last_side decide whether it ends
      // one side or, after context, both.
      if (last == kChange) {
        SPatchSide& side = patch.items.at(uint32_t(open >= 0 ? open : closed))->sides[last_side];
        if (side.no_eol_lines) {
          fail(result,
               u"Patch parsing error: in line $0, missing end of line symbol (\\) already encountered on $1 side",
               number_text(int64_t(at) + 1), side_name(last_side));
          return false;
        }
        if (!side_ends(last_side)) return false;
        strip_last(side.lines, side.no_eol_lines);
      } else if (last == kContext) {
        if (marker_after_context) {
          fail(result,
               u"Patch parsing error: in line $0, missing end of line symbol (\\) already encountered on $1 side",
               number_text(int64_t(at) + 1), side_name(0));
          return false;
        }
        marker_after_context = true;
      } else {
        fail(result, u"Patch parsing error: in line $0, missing context line", number_text(int64_t(at) + 1));
        return false;
      }
    } else if (c == ' ') {
      close_open();
      if (marker_after_context) {
        fail(result, u"Patch parsing error: in line $0, cannot have a context line after missing line end",
             number_text(int64_t(at) + 1));
        return false;
      }
      ++seen[0];
      ++seen[1];
      context.push_back(rest_of(lines[at], 1));
      last = kContext;
      if (lacks_line_end(lines[at])) marker_after_context = true;
    } else if (c == '-' || c == '+') {
      const int s = c == '-' ? 0 : 1;
      if (marker_after_context) {
        fail(result, u"Patch parsing error: in line $0, cannot have a change line after missing line end",
             number_text(int64_t(at) + 1));
        return false;
      }
      if (open < 0) {
        append_item(patch);
        open = int32_t(patch.items.count() - 1);
        size_t to_after = 0;
        if (closed >= 0) {
          // The same split as in parse_context_hunk: of five lines between two changes, 2 go to
          // the earlier item and 3 to the new one. Before the hunk's first change closed is -1,
          // and the whole context goes to the new item.
          to_after = context.size() / 2;
          SPatchItem& previous = *patch.items.at(uint32_t(closed));
          for (size_t k = 0; k < to_after; ++k)
            for (int t = 0; t < 2; ++t) previous.sides[t].after.push_back(context[k]);
          previous.joined_to_next = true;
        }
        SPatchItem& fresh = *patch.items.at(uint32_t(open));
        for (int t = 0; t < 2; ++t) {
          // seen already includes the context lines, so this is the place of the block itself:
          // starts 9 and three lines seen give 12.
          fresh.sides[t].start = int32_t(starts[t] + seen[t]);
          opened_at[t] = seen[t];
          for (size_t k = to_after; k < context.size(); ++k) fresh.sides[t].before.push_back(context[k]);
        }
        context.clear();
      }
      SPatchSide& side = patch.items.at(uint32_t(open))->sides[s];
      if (side.no_eol_lines) {
        fail(result, u"Patch parsing error: in line $0, a $1 line after the missing end of line of its side",
             number_text(int64_t(at) + 1), side_name(s));
        return false;
      }
      side.lines.push_back(rest_of(lines[at], 1));
      ++seen[s];
      last = kChange;
      last_side = s;
      if (lacks_line_end(lines[at])) side.no_eol_lines = true;
    } else {
      // Another first character ends the hunk, for example the "@@" of the next one; the counts
      // below decide whether it was complete.
      break;
    }
  }
  close_open();
  if (patch.items.count() == first_item) {
    fail(result, u"Patch parsing error: in line $0, patch ending before even starting!", number_text(int64_t(at) + 1));
    return false;
  }
  SPatchItem& item = *patch.items.at(patch.items.count() - 1);
  for (int t = 0; t < 2; ++t) {
    for (const QelDescStr& line : context) item.sides[t].after.push_back(line);
    if (marker_after_context) strip_last(item.sides[t].after, item.sides[t].no_eol_after);
  }
  for (int s = 0; s < 2; ++s) {
    if (seen[s] != counts[s]) {
      fail(result,
           u"Patch parsing error: in line $0, number of lines encountered different in patch than what was expect "
           u"from the header (side: $1, actual: $2, expected: $3",
           number_text(int64_t(at) + 1), side_name(s), number_text(seen[s]), number_text(counts[s]));
      return false;
    }
  }
  return true;
}

bool parse_unified_run(QelSavedError& result, const Lines& lines, size_t& at, SPatch& patch) {
  const size_t n = lines.size();
  if (!parse_header_pair(result, lines, at, patch, "-+",
                         u"Patch parsing error: in line $0, could not parse unified patch header line"))
    return false;
  // Hunks must follow each other directly. The first line without "@@" ends the run, and
  // parse_patch looks for the next header from there.
  while (at < n && starts_with(lines[at], "@@"))
    if (!parse_unified_hunk(result, lines, at, patch)) return false;
  return true;
}

// Cuts the text into lines that keep their line ends, which lacks_line_end and strip_last rely on.
// Returns the error code of a failed load, else QEL_OK.
int32_t split_lines(const QelDescStr& text, Lines& lines) {
  QelTextArray array;
  if (const int32_t code = array.load(text)) return code;
  QelTextArray::UsageCtxt context;
  const uint32_t n = array.get_token_count();
  lines.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t start = 0, end = 0;
    array.get_token(context, k, &start, &end);
    lines.push_back(array.get_text(start, end));
  }
  return QEL_OK;
}

}  // namespace

void parse_patch(QelSavedError& result, const QelDescStr& text, PatchList& out, SPatchOptions* options) {
  result = QelSavedError();
  if (options) {
    options->format = kFormatNone;
    options->context_lines = 0;
  }
  Lines lines;
  if (const int32_t code = split_lines(text, lines)) {
    QelError::clear_thread_description();
    result = QelError(code);
    return;
  }
  size_t at = 0;
  int32_t format = kFormatNone;
  try {
    while (find_run_header(lines, at, format, at)) {
      if (options) options->format = format;
      // Runs are added to what out already holds. The record is appended before it is filled, so
      // after an error out ends in the part that was read.
      out.push_back(SPatch());
      SPatch& patch = out.tail()->value;
      const size_t before = at;
      bool ok = false;
      if (format == kFormatNormal)
        ok = parse_normal_run(result, lines, at, patch);
      else if (format == kFormatContext)
        ok = parse_context_run(result, lines, at, patch);
      else
        ok = parse_unified_run(result, lines, at, patch);
      if (!ok) return;
      // Guarantees progress: a run that consumed nothing would be found again at the same line
      // without end.
      if (at == before) ++at;
    }
  } catch (const QelError& error) {
    result = error;
    return;
  }
  if (options) {
    // The context size is not stated in a patch, so the largest block of context on one side of an
    // item is taken. Lines between two joined items were split and count as halves.
    int32_t largest = 0;
    for (const SPatch& patch : out)
      for (uint32_t k = 0; k < patch.items.count(); ++k)
        for (const SPatchSide& side : patch.items.get(k)->sides)
          largest = std::max({largest, int32_t(side.before.count()), int32_t(side.after.count())});
    options->context_lines = largest;
  }
}

// A run can consist of its file headers alone, so a record in the list does not yet mean that
// there is a change.
bool holds_any_hunk(const PatchList& patches) {
  for (const SPatch& patch : patches)
    if (!patch.items.is_empty()) return true;
  return false;
}

}  // namespace QelUnixDiff
