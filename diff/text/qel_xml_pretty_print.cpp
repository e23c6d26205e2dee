// The XML pretty-print text filter and its analysis.
#include "diff/text/qel_xml_pretty_print.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_text_break.h"

namespace {

// Cuts an XML text into items, decides which of them start a line and how deep, and hands out the
// result as alternating gaps and items. The filter gathers chunks until the end of input is set;
// prepare then runs one analysis, which fills lines by replaying the tags on a stack of open
// elements. The white space around trimmed items falls into the gaps, and piece computes what a
// gap becomes. get_next_piece and get_next_replacement advance the same m_next_piece, and reset
// starts again with a new base.
constexpr uint32_t kSpaces[] = {0x20, 0x09, 0x0D, 0x0A};

// With a start position of 0, rfind tests the beginning alone and does not search the rest of the
// text.
bool starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool ends(const std::string& text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  // The size test comes first because size() - n is unsigned and would wrap for a text shorter
  // than the suffix.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The element name of a start tag: from its second code point to the first
// blank, tab, CR, LF, ">" or "/".
std::string element_name(const std::string& tag) {
  // The search starts at 1 to step over the "<", so the tag needs at least one character. For <a:b
  // x="1"> it stops at 4 and the name is "a:b"; without a stop character the whole rest is the
  // name.
  const size_t end = tag.find_first_of(" \t\r\n>/", 1);
  return tag.substr(1, (end == std::string::npos ? tag.size() : end) - 1);
}

}  // namespace

// --- analysis ------------------------------------------------------------------------------

std::string QelXmlPrettyPrint::item_text(const Line& item) const {
  QelDescStr part;
  part.assign_range(text, int64_t(item.start), int64_t(item.end));
  // Tag tests and element names work on UTF-8 whatever the input's encoding, so that they match
  // the keys of untouched.
  if (part.get_encoding() != QelEncoding::utf8) part = part.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(part.get_data()), part.byte_length());
}

void QelXmlPrettyPrint::trim(Line& item) const {
  QelDescStr part;
  part.assign_range(text, int64_t(item.start), int64_t(item.end));
  const int64_t length = part.length();
  // The two ends are trimmed separately because the number of units lost in front has to be known
  // to move start. A range 10 to 16 holding two blanks, "ab", a blank and a LF gets lead 2 and
  // length 2, thus 12 to 14.
  part.trim(true, false, kSpaces, std::size(kSpaces));
  const int64_t lead = length - part.length();
  if (part.is_empty()) {
    item.end = item.start;
    return;
  }
  part.trim(false, true, kSpaces, std::size(kSpaces));
  item.start += uint64_t(lead);
  item.end = item.start + uint64_t(part.length());
}

bool QelXmlPrettyPrint::has_outer_space(const Line& item) const {
  if (item.end <= item.start) return false;
  QelDescStr part;
  part.assign_range(text, int64_t(item.start), int64_t(item.end));
  QelDescStr copy = part;
  // The result of trim serves as the answer here; the shortened copy is dropped and the item keeps
  // its range.
  return copy.trim(true, true, kSpaces, std::size(kSpaces));
}

int QelXmlPrettyPrint::update_stack(std::vector<SXmlPrettyPrintStackLine>& stack, uint32_t line_index,
                                    const Line& item) const {
  // The stack must not be empty. Its bottom entry stands for the document itself and is never
  // popped, so a surplus end tag is merely counted there.
  SXmlPrettyPrintStackLine& top = stack.back();
  if (item.kind != QelTextBreaking::XmlItem::markup) {
    ++top.item_count;
    return 0;
  }
  const std::string tag = item_text(item);
  // An item starting with "]" closes what a "<![" or a "<!DOCTYPE ... [" opened, just as an end
  // tag closes its element.
  if (starts(tag, "</") || starts(tag, "]")) {
    if (stack.size() > 1) {
      stack.pop_back();
      return -1;
    }
    ++top.item_count;
    return 0;
  }
  // Counted for the parent before the new entry is pushed: push_back may move the entries, after
  // which top must not be used.
  ++top.child_tag_count;
  ++top.item_count;
  // <!ELEMENT ...> and <!DOCTYPE a> open nothing. <![ and a DOCTYPE ending in "[" are no
  // declarations in this sense and open a level.
  const bool declaration = starts(tag, "<!") && !(tag.size() > 2 && tag[2] == '[') &&
                           !(starts(tag, "<!DOCTYPE") && ends(tag, "["));
  if (ends(tag, "/>") || starts(tag, "<?") || declaration) return 0;
  SXmlPrettyPrintStackLine opened;
  opened.line = line_index;
  opened.name = element_name(tag);
  // The element's own name decides; the flag is not taken over from the enclosing element.
  opened.untouched = is_untouched(opened.name);
  stack.push_back(std::move(opened));
  return 1;
}

int32_t QelXmlPrettyPrint::cut_items(const QelDescStr& input, const QelDescStr& untouched_tags) {
  text = input;
  untouched.clear();
  detected.clear();
  largest_level = 0;
  lines.reset_empty(4);
  if (!untouched_tags.is_empty()) {
    CQELList<QelDescStr> names;
    untouched_tags.split(names, QEL_STR(u","));
    for (QelDescStr name : names) {
      name.trim_spaces();
      // The list "a, b,,c" yields a, b and c. The empty name belongs to the document level, so a
      // stray comma must not enter it.
      if (name.is_empty()) continue;
      const QelDescStr utf8 = name.get_converted(QelEncoding::utf8, 0);
      untouched[std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length())] = true;
    }
  }
  QelTextBreaking::XmlAlgorithm algorithm;
  algorithm.set_text(input, 0);
  for (;;) {
    Line line;
    const int32_t code = algorithm.get_next_item(line.start, line.end, line.kind);
    if (code == 1) break;
    // The algorithm was given the whole text, so a request for more is an inconsistency. Passed on
    // as it is, the filter's caller would read it as a wish for another chunk.
    if (code != 0) return code == QEL_ERR_NEED_MORE ? QEL_ERR_INCONSISTENT : code;
    if (lines.push_back(line) == LineList::npos) throw std::bad_alloc();
  }
  return QEL_OK;
}

int32_t QelXmlPrettyPrint::analyse_pretty(const QelDescStr& input, const QelDescStr& untouched_tags, bool detect) {
  if (const int32_t code = cut_items(input, untouched_tags)) return code;
  const uint32_t n = lines.count();
  // The single entry is the document level, with an empty name.
  std::vector<SXmlPrettyPrintStackLine> stack(1);
  if (detect) {
    for (uint32_t i = 0; i < n; ++i) {
      const Line& line = *lines.get(i);
      // Tested before update_stack counts the item, so an item count of 0 means that this text is
      // the first item of its element.
      if (line.kind == QelTextBreaking::XmlItem::text && stack.back().item_count == 0 && has_outer_space(line)) {
        const std::string& name = stack.back().name;
        // emplace leaves a name that is already there alone, so a listed name stays true and
        // detected receives a name once at most.
        if (untouched.emplace(name, false).second) detected.push_back(name);
      }
      update_stack(stack, i, line);
    }
  }
  // The second pass needs a fresh stack: an element's flag is set when it opens, before its first
  // text could have detected it. The bottom entry is never opened by a tag, so its flag is set by
  // hand.
  stack.assign(1, SXmlPrettyPrintStackLine());
  stack.back().untouched = is_untouched(std::string());
  for (uint32_t i = 0; i < n; ++i) {
    Line& line = *lines.at(i);
    const uint32_t kind = line.kind;
    if (kind == QelTextBreaking::XmlItem::text) {
      if (!stack.back().untouched) {
        trim(line);
        // A text of white space alone gets no break. It is still counted as an item, and its white
        // space ends up in the gap that follows.
        if (line.end > line.start) {
          line.break_before = true;
          line.level = uint32_t(stack.size() - 1);
        }
      }
      update_stack(stack, i, line);
    } else if (kind <= QelTextBreaking::XmlItem::comment) {
      // These values describe the element before the item is applied. They are copied out first
      // because update_stack may pop or move the entry e refers to.
      const SXmlPrettyPrintStackLine& e = stack.back();
      const bool forced = !e.untouched && (e.item_count >= 2 || e.child_tag_count >= 1);
      const bool single = !e.untouched && e.item_count == 1 && e.child_tag_count == 0;
      const bool container_untouched = e.untouched;
      const int r = update_stack(stack, i, line);
      const uint32_t depth = uint32_t(stack.size());
      line.break_before = (r >= 0 && !container_untouched) || forced;
      // An opened element is already on the stack, so it is taken off again. A root start tag
      // gives 2 - 1 - 1 = 0, an empty tag inside the root 2 - 0 - 1 = 1, and the root's end tag 1
      // - 1 = 0.
      line.level = r >= 0 ? depth - uint32_t(r) - 1 : depth - 1;
      // The one item of the element is then the line before the end tag. In <a>x</a> the text had
      // a break at level 1; both breaks are withdrawn and the element stays on one line.
      if (r < 0 && single && i > 0) {
        Line& previous = *lines.at(i - 1);
        previous.break_before = false;
        previous.level = 0;
        line.break_before = false;
        line.level = 0;
      }
    } else {
      continue;
    }
    // May stay above the levels in use when a break was withdrawn; the separator is then just
    // longer than needed.
    largest_level = std::max(largest_level, line.level);
  }
  if (n) {
    lines.at(0)->break_before = false;
    const Line& last = *lines.get(n - 1);
    // The output ends with a line end. An empty line at the end of the text carries it, unless the
    // last item is a text trimmed to nothing, which can do so itself.
    if (last.kind != QelTextBreaking::XmlItem::text || last.end > last.start) {
      Line final_line;
      final_line.break_before = true;
      final_line.start = final_line.end = uint64_t(text.length());
      if (lines.push_back(final_line) == LineList::npos) throw std::bad_alloc();
    } else {
      lines.at(n - 1)->break_before = true;
    }
  }
  return QEL_OK;
}

int32_t QelXmlPrettyPrint::analyse_compact(const QelDescStr& input, const QelDescStr& untouched_tags, bool detect) {
  if (const int32_t code = cut_items(input, untouched_tags)) return code;
  const uint32_t n = lines.count();
  std::vector<SXmlPrettyPrintStackLine> stack(1);
  for (uint32_t i = 0; i < n; ++i) {
    Line& line = *lines.at(i);
    // Here detect finds no names: it makes the listed elements count. Without it all texts are
    // trimmed and no stack is kept.
    if (line.kind == QelTextBreaking::XmlItem::text && (!detect || !stack.back().untouched)) trim(line);
    if (detect) update_stack(stack, i, line);
  }
  return QEL_OK;
}

// --- the filter ---------------------------------------------------------------------------------

QelXmlPrettyPrintTextFilter::QelXmlPrettyPrintTextFilter(bool pretty_print, bool detect_untouched,
                                                         const QelDescStr& untouched_tags, bool do_not_indent,
                                                         QelDescStr* found_tags)
    : m_pretty_print(pretty_print),
      m_detect_untouched(detect_untouched),
      m_untouched_tags(untouched_tags),
      m_do_not_indent(do_not_indent),
      m_found_tags(found_tags) {
  reset(0);
}

void QelXmlPrettyPrintTextFilter::reset(uint64_t base) {
  m_base = base;
  m_pending.clear();
  m_next_piece = 0;
  m_delta = 0;
  m_end_of_input = false;
  m_analysed = false;
  m_analysis = QelXmlPrettyPrint();
  m_separator.release();
  m_line_end_units = 0;
}

void QelXmlPrettyPrintTextFilter::take(QelDescStr& chunk) {
  if (chunk.is_empty()) return;
  m_pending.push_back(chunk);
  // The released chunk shows the caller that its content was taken.
  chunk.release();
}

int32_t QelXmlPrettyPrintTextFilter::prepare() {
  if (!m_end_of_input) return QEL_ERR_NEED_MORE;
  if (m_analysed) return QEL_OK;
  QelDescStr input;
  if (m_pending.count() == 1)
    input = m_pending.head()->value;
  else if (!m_pending.is_empty())
    QelDescStr::join(input, m_pending, QelDescStr());
  m_pending.clear();
  // An empty input leaves the analysis without lines, hence without pieces.
  if (!input.is_empty()) {
    const int32_t code = m_pretty_print
                             ? m_analysis.analyse_pretty(input, m_untouched_tags, m_detect_untouched)
                             : m_analysis.analyse_compact(input, m_untouched_tags, m_detect_untouched);
    if (code) return code;
    if (m_pretty_print && m_found_tags) {
      std::string names;
      for (size_t k = 0; k < m_analysis.detected.size(); ++k) names += (k ? "," : "") + m_analysis.detected[k];
      *m_found_tags = QelDescStr(names.data(), int64_t(names.size()), QelEncoding::utf8);
    }
    const uint32_t encoding = input.get_encoding();
    m_separator = QelTextStreamIter::get_line_delimiter_text(encoding, 0);
    m_line_end_units = m_separator.length();
    QelDescStr tab(qel_lit(u8"\t"));
    if (encoding != QelEncoding::utf8) tab = tab.get_converted(encoding, 0);
    // Holds the line end and the deepest indentation once, so that a break of any level is a
    // prefix of it. With a line end of 1 unit, level 2 takes the first 3 units.
    if (m_analysis.largest_level && !m_separator.append(tab, m_analysis.largest_level))
      throw std::bad_alloc();
  }
  m_analysed = true;
  return QEL_OK;
}

uint64_t QelXmlPrettyPrintTextFilter::piece_count() const {
  const uint64_t n = m_analysis.lines.count();
  // Around n items lie n + 1 gaps: 3 items make 7 pieces, even numbers being gaps and odd ones
  // items.
  return n ? 2 * n + 1 : 0;
}

void QelXmlPrettyPrintTextFilter::piece(uint64_t k, QelDescStr& text, uint64_t& start, uint64_t& end,
                                        bool& unchanged) const {
  const QelXmlPrettyPrint::LineList& lines = m_analysis.lines;
  const uint64_t n = lines.count();
  const QelDescStr& input = m_analysis.text;
  text.release();
  if (k % 2 == 1) {
    const QelXmlPrettyPrint::Line& line = *lines.get(uint32_t(k / 2));
    start = line.start;
    end = line.end;
    text.assign_range(input, int64_t(start), int64_t(end));
    unchanged = true;
    return;
  }
  const uint64_t i = k / 2;
  // Gap i reaches from the end of item i - 1 to the start of item i; piece 4 is the gap between
  // items 1 and 2.
  start = i == 0 ? 0 : lines.get(uint32_t(i - 1))->end;
  if (i == n) {
    end = uint64_t(input.length());
    text.set_encoding(input.get_encoding());
    // What follows the last item is dropped, so this piece is unchanged only if nothing is there.
    unchanged = end == start;
    return;
  }
  const QelXmlPrettyPrint::Line& line = *lines.get(uint32_t(i));
  end = line.start;
  if (line.break_before)
    text.assign_left(m_separator, m_line_end_units + (m_do_not_indent ? 0 : int64_t(line.level)));
  else
    text.set_encoding(input.get_encoding());
  QelDescStr source;
  source.assign_range(input, int64_t(start), int64_t(end));
  // Compared byte for byte, so a gap that already has the wanted break and tabs causes no edit.
  unchanged = text.byte_length() == source.byte_length() &&
              (text.is_empty() || std::memcmp(text.get_data(), source.get_data(), text.byte_length()) == 0);
}

int32_t QelXmlPrettyPrintTextFilter::get_next_piece(QelDescStr& text, QelDescStr& chunk, uint64_t& source_start,
                                                    uint64_t& source_end, uint32_t& unchanged) {
  take(chunk);
  if (const int32_t code = prepare()) return code;
  if (m_next_piece >= piece_count()) return kNoMore;
  bool same = false;
  piece(m_next_piece++, text, source_start, source_end, same);
  source_start += m_base;
  source_end += m_base;
  unchanged = same ? 1 : 0;
  return kPiece;
}

int32_t QelXmlPrettyPrintTextFilter::get_next_replacement(uint64_t& start, uint64_t& end, QelDescStr& replacement,
                                                          int64_t& delta_before, QelDescStr& chunk) {
  take(chunk);
  if (const int32_t code = prepare()) return code;
  const uint64_t count = piece_count();
  // Items never change, so only the even pieces are visited; after get_next_piece the counter may
  // stand on an item.
  if (m_next_piece % 2) ++m_next_piece;
  for (; m_next_piece < count; m_next_piece += 2) {
    QelDescStr text;
    uint64_t from = 0, to = 0;
    bool same = false;
    piece(m_next_piece, text, from, to, same);
    if (same) continue;
    // Advanced by hand because the return skips the loop's own step; otherwise the same gap would
    // come again.
    m_next_piece += 2;
    // Positions are those of the text with the earlier replacements already made. If a gap of 4
    // units became 1, m_delta is 3 and a gap at 20 is reported at 17.
    start = uint64_t(int64_t(from + m_base) - m_delta);
    end = uint64_t(int64_t(to + m_base) - m_delta);
    replacement = text;
    delta_before = m_delta;
    m_delta += int64_t(to - from) - text.length();
    return kPiece;
  }
  return kNoMore;
}
