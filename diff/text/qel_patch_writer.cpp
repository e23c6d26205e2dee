// Patch records, their preparation from a change list, and the writers of
// the normal, context and unified formats.
#include <algorithm>
#include <vector>

#include "diff/text/qel_patch.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"

namespace QelUnixDiff {

// --- formats -----------------------------------------------------------------------

QelDescStr get_format_names(int32_t code) {
  switch (code) {
    case kFormatNormal:
      return qel_translate(u"normal");
    case kFormatContext:
      return qel_translate(u"context, both sides");
    case kFormatUnified:
      return qel_translate(u"context, unified");
    default:
      return QelDescStr(u"", 0);
  }
}

namespace {
// The index is the format code, so the order must follow the kFormat values. Unlike the names
// above, the keys are not translated, so that parse_format_key can read them back.
const char* const kFormatKeys[3] = {"unix-diff-normal", "unix-diff-context", "unix-diff-unified"};
}  // namespace

QelDescStr get_format_key(int32_t code) {
  if (code < 0 || code > 2) return QelDescStr();
  return QelDescStr(kFormatKeys[code], -1, QelEncoding::utf8);
}

bool parse_format_key(const QelDescStr& text, int32_t& code) {
  for (int32_t k = 0; k < 3; ++k) {
    if (text.compare_raw(kFormatKeys[k], -1, QelEncoding::utf8) == 0 &&
        text.length() == int64_t(std::char_traits<char>::length(kFormatKeys[k]))) {
      code = k;
      return true;
    }
  }
  return false;
}

// --- preparation ---------------------------------------------------------------------

namespace {

// A text cut into lines, without the empty remainder after a final line end.
struct LineSource {
  // Only a reference is held, so the array must outlive this object. The context is mutable
  // because line() is const and still has to hand it to get_token.
  const QelTextArray& array;
  mutable QelTextArray::UsageCtxt context;
  int32_t lines = 0;

  explicit LineSource(const QelTextArray& text) : array(text) {
    const uint32_t n = text.get_token_count();
    lines = int32_t(n);
    if (n) {
      uint32_t start = 0, end = 0;
      text.get_token(context, n - 1, &start, &end);
      // "a\nb\n" has an empty last token after its final line end; dropping it gives 2 lines.
      if (start == end) --lines;
    }
  }
  QelDescStr line(int32_t index) const {
    uint32_t start = 0, end = 0;
    array.get_token(context, uint32_t(index), &start, &end);
    return array.get_text(start, end);
  }
};

bool has_line_end(const QelDescStr& line) {
  QelDescStr stripped = line;
  return stripped.trim_eol();
}

// Lines [start, start + count) into the list; flag: the last one read has no line end.
void read_lines(int32_t start, const LineSource& text, int32_t count, LineList& list, bool& flag, bool after) {
  // Only the last line read can be the last of the text, so it alone decides the flag. With count
  // 0 the list stays as it is and the flag is false.
  flag = false;
  for (int32_t k = 0; k < count; ++k) {
    const QelDescStr line = text.line(start + k);
    const bool eol = has_line_end(line);
    if (k == count - 1) {
      // An empty line without a line end is the remainder after the text's final line end, not a
      // line to show as context.
      if (after && !eol && line.is_empty()) return;
      flag = !eol;
    }
    list.push_back(line);
  }
}

// The changes in ascending order, with the empty remainder of either text
// left out of their counts; changes left with no line go.
std::vector<QelLCSDiff::SChange> ascending_changes(const QelLCSDiff::ChangeList& changes, int32_t lines0,
                                                   int32_t lines1) {
  std::vector<QelLCSDiff::SChange> out;
  const uint32_t n = changes.count();
  out.reserve(n);
  // A list running backwards is read from its back, so that the later steps can compare each
  // change with the one before it in the text.
  const bool backwards = QelLCSDiff::get_direction(changes) < 0;
  for (uint32_t k = 0; k < n; ++k) {
    QelLCSDiff::SChange c = *changes.get(backwards ? n - 1 - k : k);
    // A change may cover the empty remainder as well: with 2 lines, line0 1 and deleted 2, a count
    // of 1 is left. The outer max holds the count at 0 for a change starting past the last line.
    c.deleted = std::max(0, std::min(c.deleted, lines0 - c.line0));
    c.inserted = std::max(0, std::min(c.inserted, lines1 - c.line1));
    if (c.deleted == 0 && c.inserted == 0) continue;
    out.push_back(c);
  }
  return out;
}

// Unchanged lines between the end of a and the start of b, in the smaller of the two texts.
int64_t gap(const QelLCSDiff::SChange& a, const QelLCSDiff::SChange& b, int side) {
  return side == 0 ? int64_t(b.line0) - (int64_t(a.line0) + a.deleted)
                   : int64_t(b.line1) - (int64_t(a.line1) + a.inserted);
}
bool within(const QelLCSDiff::SChange& a, const QelLCSDiff::SChange& b, int64_t limit) {
  return gap(a, b, 0) <= limit || gap(a, b, 1) <= limit;
}

// Which changes enter: every change not ignored, and the ignored ones
// chained to one that entered at most C lines away.
std::vector<uint8_t> select_changes(const std::vector<QelLCSDiff::SChange>& changes, int32_t context) {
  const size_t n = changes.size();
  std::vector<uint8_t> entered(n);
  // The forward pass carries the mark down a chain of ignored changes, the backward pass up.
  // Between them they reach the chains on both sides of a change that is not ignored.
  for (size_t k = 0; k < n; ++k) entered[k] = !changes[k].ignored();
  for (size_t k = 1; k < n; ++k)
    if (!entered[k] && entered[k - 1] && within(changes[k - 1], changes[k], context)) entered[k] = 1;
  for (size_t k = n; k-- > 1;)
    if (!entered[k - 1] && entered[k] && within(changes[k - 1], changes[k], context)) entered[k - 1] = 1;
  return entered;
}

}  // namespace

// Fills patch.items from the change list, one item per change, with neighbouring changes grouped
// into hunks; names, dates and encoding are not set here. Without hunk_ready all hunks stay in
// patch; with it the patch holds one hunk at a time.
void prepare_patch(QelSavedError& result, const QelTextArray& left, const QelTextArray& right,
                   const QelLCSDiff::ChangeList& changes, const SPatchOptions& options, bool reversed,
                   SPatch& patch, const std::function<bool(SPatch&)>& hunk_ready) {
  result = QelSavedError();
  patch.items.reset_empty(4);
  const LineSource texts[2] = {LineSource(left), LineSource(right)};
  // The normal format has no context, and a negative setting counts as 0.
  const int32_t context = options.format == kFormatNormal ? 0 : std::max(0, options.context_lines);
  std::vector<QelLCSDiff::SChange> list;
  std::vector<uint8_t> entered;
  try {
    list = ascending_changes(changes, texts[0].lines, texts[1].lines);
    entered = select_changes(list, context);
  } catch (const std::bad_alloc&) {
    result = QelError(QEL_ERR_NO_MEMORY, QEL_STR(u"while preparing patch"));
    return;
  }
  const int s0 = reversed ? 1 : 0;  // the patch side of the left text
  const size_t n = list.size();
  size_t k = 0;
  while (k < n) {
    if (!entered[k]) {
      ++k;
      continue;
    }
    // The hunk: the next changes that entered, at most 2 C lines apart.
    size_t end = k + 1;
    while (end < n && entered[end] && within(list[end - 1], list[end], int64_t(2) * context)) ++end;
    // The hunk now holds the changes k to end - 1. With a context of 3, changes up to 6 unchanged
    // lines apart share a hunk, because their context would touch or overlap.
    for (size_t c = k; c < end; ++c) {
      const QelLCSDiff::SChange& change = list[c];
      SPatchItem* item = patch.items.append_new();
      if (!item) {
        QelError::clear_thread_description();
        result = QelError(QEL_ERR_NO_MEMORY);
        return;
      }
      const int32_t starts[2] = {change.line0, change.line1};
      const int32_t counts[2] = {change.deleted, change.inserted};
      for (int t = 0; t < 2; ++t) {
        // t is the text and s0 maps it to a patch side, so reversed swaps the sides while each
        // text stays paired with its own change fields.
        SPatchSide& side = item->sides[t == 0 ? s0 : 1 - s0];
        side.start = starts[t];
        side.count = counts[t];
        read_lines(side.start, texts[t], side.count, side.lines, side.no_eol_lines, false);
      }
      if (context == 0) continue;
      int64_t before, after;
      if (c == k) {
        // Both sides get the same number of lines, so the side nearer to the start of its text
        // limits both: a context of 3 with line0 1 and line1 5 gives 1.
        before = std::min<int64_t>({context, change.line0, change.line1});
      } else {
        // Lines between two changes are split without overlap: of a gap of 5, the earlier change
        // takes 2 after it and the later one 3 before it, as in the parser.
        const int64_t g0 = gap(list[c - 1], change, 0), g1 = gap(list[c - 1], change, 1);
        before = std::min((g0 + 1) / 2, (g1 + 1) / 2);
      }
      if (c + 1 == end) {
        after = std::min<int64_t>({context, int64_t(texts[0].lines) - change.line0 - change.deleted,
                                   int64_t(texts[1].lines) - change.line1 - change.inserted});
      } else {
        const int64_t g0 = gap(change, list[c + 1], 0), g1 = gap(change, list[c + 1], 1);
        after = std::min(g0 / 2, g1 / 2);
        item->joined_to_next = true;
      }
      before = std::max<int64_t>(before, 0);
      after = std::max<int64_t>(after, 0);
      for (int t = 0; t < 2; ++t) {
        SPatchSide& side = item->sides[t == 0 ? s0 : 1 - s0];
        read_lines(int32_t(starts[t] - before), texts[t], int32_t(before), side.before, side.no_eol_before, false);
        read_lines(starts[t] + counts[t], texts[t], int32_t(after), side.after, side.no_eol_after, true);
      }
    }
    k = end;
    if (hunk_ready) {
      // A false return stops the preparation without an error. Otherwise the items are dropped
      // before the next hunk, so the callback must use them during the call.
      if (!hunk_ready(patch)) return;
      patch.items.reset_empty(4);
    }
  }
}

// --- writing ----------------------------------------------------------------------------

namespace {

// The generated texts of one write, in the patch's encoding.
class Writer {
 public:
  Writer(const SPatch& patch, LineList& output) : m_patch(patch), m_output(output) {
    m_line_end = QelTextStreamIter::get_line_delimiter_text(patch.encoding, 0);
  }
  // 0 or the first conversion failure.
  int32_t code() const { return m_code; }
  const QelDescStr& line_end() const { return m_line_end; }

  // An ASCII text converted into the patch's encoding.
  QelDescStr ascii(const char* text, int64_t length = -1) {
    QelDescStr out(text, length, QelEncoding::utf8);
    if (out.is_empty()) {
      out.set_encoding(m_patch.encoding);
      return out;
    }
    const int32_t code = out.convert(m_patch.encoding, 0);
    // Only the first failure is kept and writing goes on, so whoever uses the writer must look at
    // code() at the end.
    if (qel_is_error(code) && !m_code) m_code = code;
    return out;
  }
  void put(const QelDescStr& text) {
    if (!text.is_empty()) m_output.push_back(text);
  }
  void put_ascii(const char* text) { put(ascii(text)); }
  void put_line(const std::string& text) {
    put(ascii(text.data(), int64_t(text.size())));
    put(m_line_end);
  }
  const QelDescStr& marker() {
    if (m_marker.is_empty()) {
      // The marker opens with a line end because the line it follows has none of its own.
      m_marker = m_line_end + ascii("\\ No newline at end of file") + m_line_end;
    }
    return m_marker;
  }
  void write_lines(const LineList& list, const QelDescStr& prefix, bool no_eol) {
    for (const QelDescStr& line : list) {
      put(prefix);
      put(line);
    }
    if (no_eol && !list.is_empty()) put(marker());
  }
  const QelDescStr& prefix(int k, const char* text) {
    // Texts are converted once and kept by slot, so a slot number must go with the same text at
    // each call. The writers below use slots 0 to 8.
    if (m_prefixes[k].is_empty()) m_prefixes[k] = ascii(text);
    return m_prefixes[k];
  }

 private:
  const SPatch& m_patch;
  LineList& m_output;
  QelDescStr m_line_end;
  QelDescStr m_marker;
  QelDescStr m_prefixes[9];
  int32_t m_code = 0;
};

std::string range_text(int64_t start, int64_t count, bool unified) {
  // start counts from 0. Start 4 with 3 lines gives "5,3" unified and "5,7" otherwise; one line
  // gives "5,1" and "5". Without lines the number names the line before the gap: "4,0" and "4".
  const int64_t first = count > 0 ? start + 1 : start;
  if (unified) return std::to_string(first) + "," + std::to_string(count);
  if (count == 0) return std::to_string(start);
  if (count == 1) return std::to_string(first);
  return std::to_string(first) + "," + std::to_string(start + count);
}

// Parsed items may name any line: 64-bit sums.
void group_range(int side, const SPatch& patch, uint32_t first, uint32_t n, int64_t& start, int64_t& count) {
  // Spans from the first item's leading context to the last item's trailing context, so n must be
  // at least 1. A first item at 10 with 3 lines before it and a last one at 15 with 2 lines and 3
  // after it give start 7 and count 13.
  const SPatchSide& a = patch.items.get(first)->sides[side];
  const SPatchSide& b = patch.items.get(first + n - 1)->sides[side];
  start = int64_t(a.start) - int64_t(a.before.count());
  count = int64_t(b.start) + b.count + int64_t(b.after.count()) - start;
}

std::string group_range_text(int side, const SPatch& patch, uint32_t first, uint32_t n, bool unified) {
  int64_t start = 0, count = 0;
  group_range(side, patch, first, n, start, count);
  return range_text(start, count, unified);
}

void write_normal(Writer& w, const SPatch& patch, uint32_t first, uint32_t end) {
  for (uint32_t k = first; k < end; ++k) {
    const SPatchItem& item = *patch.items.get(k);
    const SPatchSide& a = item.sides[0];
    const SPatchSide& b = item.sides[1];
    const bool has_a = !a.lines.is_empty(), has_b = !b.lines.is_empty();
    // A start of 4 on both sides with two added lines gives "4a5,6". The numbers come from the
    // stored lines, not from the count field.
    const char* letter = !has_a ? "a" : has_b ? "c" : "d";
    w.put_line(range_text(a.start, int64_t(a.lines.count()), false) + letter +
               range_text(b.start, int64_t(b.lines.count()), false));
    if (has_a) w.write_lines(a.lines, w.prefix(0, "< "), a.no_eol_lines);
    if (has_a && has_b) w.put_line("---");
    if (has_b) w.write_lines(b.lines, w.prefix(1, "> "), b.no_eol_lines);
  }
}

void write_context(Writer& w, const SPatch& patch, uint32_t first, uint32_t end) {
  w.put_line("***************");
  for (int s = 0; s < 2; ++s) {
    bool holds = false;
    for (uint32_t k = first; k < end && !holds; ++k) {
      const SPatchSide& side = patch.items.get(k)->sides[s];
      holds = !side.before.is_empty() || !side.lines.is_empty() || !side.after.is_empty();
    }
    // A side without lines keeps its range line ("*** 0 ****" into an empty
    // file), as GNU diff writes it and GNU patch expects it.
    const std::string range = group_range_text(s, patch, first, end - first, false);
    w.put_line(s == 0 ? "*** " + range + " ****" : "--- " + range + " ----");
    if (!holds) continue;
    for (uint32_t k = first; k < end; ++k) {
      const SPatchItem& item = *patch.items.get(k);
      const SPatchSide& side = item.sides[s];
      // Lines are marked "! " when the other side of the same item has lines too; otherwise they
      // are a plain deletion or addition.
      const bool both = !item.sides[1 - s].lines.is_empty();
      w.write_lines(side.before, w.prefix(2, "  "), side.no_eol_before);
      w.write_lines(side.lines, both ? w.prefix(3, "! ") : s == 0 ? w.prefix(4, "- ") : w.prefix(5, "+ "),
                    side.no_eol_lines);
      w.write_lines(side.after, w.prefix(2, "  "), side.no_eol_after);
    }
  }
}

void write_unified(Writer& w, const SPatch& patch, uint32_t first, uint32_t end) {
  w.put_line("@@ -" + group_range_text(0, patch, first, end - first, true) + " +" +
             group_range_text(1, patch, first, end - first, true) + " @@");
  for (uint32_t k = first; k < end; ++k) {
    const SPatchItem& item = *patch.items.get(k);
    const SPatchSide& a = item.sides[0];
    const SPatchSide& b = item.sides[1];
    // Unified hunks show context once; it is taken from the left side, with that side's markers.
    w.write_lines(a.before, w.prefix(6, " "), a.no_eol_before);
    w.write_lines(a.lines, w.prefix(7, "-"), a.no_eol_lines);
    w.write_lines(b.lines, w.prefix(8, "+"), b.no_eol_lines);
    w.write_lines(a.after, w.prefix(6, " "), a.no_eol_after);
  }
}

void write_items(Writer& w, int32_t format, const SPatch& patch, uint32_t first, uint32_t end) {
  // Normal commands stand alone per item. The other formats write a header over the whole group,
  // and group_range needs at least one item for it.
  if (format == kFormatNormal) {
    write_normal(w, patch, first, end);
  } else if (format == kFormatContext) {
    if (first < end) write_context(w, patch, first, end);
  } else if (first < end) {
    write_unified(w, patch, first, end);
  }
}

bool is_known_format(int32_t format) { return format >= kFormatNormal && format <= kFormatUnified; }

}  // namespace

QelDescStr format_range(int32_t start, int32_t count, bool unified) {
  const std::string text = range_text(start, count, unified);
  return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8);
}

QelDescStr format_group_range(int side, const SPatch& patch, uint32_t first, uint32_t n, bool unified) {
  const std::string text = group_range_text(side, patch, first, n, unified);
  return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8);
}

int32_t write_file_headers(int32_t format, uint32_t header_encoding, const QelDescStr& line_end,
                           const SPatch& patch, LineList& output) {
  // The tab stays even when the date is empty; parse_file_header then ends the name there, so
  // blanks in a name survive.
  static const char16_t* const kPatterns[3][2] = {{u"Left file: $0\t$1", u"Right file: $0\t$1"},
                                                  {u"*** $0\t$1", u"--- $0\t$1"},
                                                  {u"--- $0\t$1", u"+++ $0\t$1"}};
  // An unknown format writes nothing and gives no error here; write_patch_end reports it after
  // this call.
  if (!is_known_format(format)) return QEL_OK;
  for (int s = 0; s < 2; ++s) {
    QelDescStr pattern(kPatterns[format][s]);
    QelDescStr name = patch.names[s];
    QelDescStr date = patch.dates[s].is_nan() ? QelDescStr() : patch.dates[s].format_timestamp(true);
    int32_t code = pattern.convert(header_encoding, 0);
    // Names the encoding cannot hold are approximated.
    if (!qel_is_error(code) && !name.is_empty() && name.get_encoding() != header_encoding)
      code = name.convert(header_encoding, 0);
    if (!qel_is_error(code) && !date.is_empty()) code = date.convert(header_encoding, 0);
    if (qel_is_error(code)) return code;
    QelDescStr line;
    pattern.parameterize_args(line, 2, name, date);
    if (line.get_encoding() != patch.encoding) {
      code = line.convert(patch.encoding, 0);
      if (qel_is_error(code)) return code;
    }
    output.push_back(line);
    output.push_back(line_end);
  }
  return QEL_OK;
}

// Writes the items from first up to end as one group, without file headers and without looking at
// joined_to_next, so the caller picks the limits. An end past the last item means up to the last.
void write_patch(QelSavedError& result, const SPatchOptions& options, const SPatch& patch, uint32_t first,
                 uint32_t end, LineList& output) {
  result = QelSavedError();
  if (!is_known_format(options.format)) {
    QelError::clear_thread_description();
    result = QelError(QEL_ERR_NOT_IMPLEMENTED);
    return;
  }
  end = std::min(end, patch.items.count());
  Writer w(patch, output);
  write_items(w, options.format, patch, first, end);
  if (w.code()) {
    QelError::clear_thread_description();
    result = QelError(w.code());
  }
}

void write_patch_end(QelSavedError& result, const SPatchOptions& options, const SPatch& patch, LineList& output) {
  result = QelSavedError();
  const uint32_t encoding = patch.encoding;
  // Headers are put together in a Unicode encoding, so that names and dates fit whatever they
  // contain; write_file_headers then converts the finished line to the patch's encoding.
  const uint32_t header_encoding = QelMbcsTool::is_unicode(encoding) ? encoding : QelEncoding::utf8;
  Writer w(patch, output);
  if (const int32_t code = write_file_headers(options.format, header_encoding, w.line_end(), patch, output)) {
    QelError::clear_thread_description();
    result = QelError(code);
    return;
  }
  if (!is_known_format(options.format)) {
    QelError::clear_thread_description();
    result = QelError(QEL_ERR_NOT_IMPLEMENTED);
    return;
  }
  const uint32_t n = patch.items.count();
  if (options.format == kFormatNormal) {
    write_items(w, options.format, patch, 0, n);
  } else {
    // A group runs on while the item before has joined_to_next, so changes parsed or prepared as
    // one hunk get one header.
    for (uint32_t k = 0; k < n;) {
      uint32_t end = k + 1;
      while (end < n && patch.items.get(end - 1)->joined_to_next) ++end;
      write_items(w, options.format, patch, k, end);
      if (w.code()) break;
      k = end;
    }
  }
  if (w.code()) {
    QelError::clear_thread_description();
    result = QelError(w.code());
  }
}

void copy_selected_items(const SPatch& patch, const IndexList& indexes, SPatch& out) {
  out.encoding = patch.encoding;
  for (int s = 0; s < 2; ++s) {
    out.names[s] = patch.names[s];
    out.dates[s] = patch.dates[s];
  }
  out.items.reset_empty(4);
  const uint32_t n = indexes.count();
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t index = *indexes.get(k);
    // Indexes outside the patch are skipped without an error; the others are copied in the order
    // given, which is also the order of writing.
    if (index < 0 || uint32_t(index) >= patch.items.count()) continue;
    if (out.items.push_back(*patch.items.get(uint32_t(index))) == ItemList::npos) throw std::bad_alloc();
    SPatchItem& copy = *out.items.at(out.items.count() - 1);
    // The flag holds only if the next selected item is the direct neighbour. With indexes 2, 3 and
    // 5, item 3 loses it; otherwise write_patch_end would put 3 and 5 under one header whose range
    // also spans the lines of item 4.
    if (copy.joined_to_next && (k + 1 >= n || *indexes.get(k + 1) != index + 1)) copy.joined_to_next = false;
  }
}

}  // namespace QelUnixDiff
