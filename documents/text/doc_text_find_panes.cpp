// The find and replace engine on a text pane (see the header).
#include "documents/text/doc_text_find_panes.h"

#include <wx/string.h>

#include <algorithm>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_interpreter_instance.h"

using Range = QxFindReplaceEngine::Range;

// --- the notifier ------------------------------------------------------------------------------------

namespace {

QelDescStr translated(const char16_t* text) { return qel_translate(text, nullptr); }

}  // namespace

// Without a user interface the message is dropped, so a search on a pane that has none still runs
// to its end.
void QxTextFindNotifier::set_status(const QelDescStr& text, bool emphasised) {
  if (m_user_interface) m_user_interface->set_status(text.to_wx_string(), emphasised);
}

void QxTextFindNotifier::on_found() { set_status(QelDescStr(), false); }

void QxTextFindNotifier::on_passed_end() { set_status(translated(u"Search: passed end of document"), true); }

void QxTextFindNotifier::on_count(uint64_t count) {
  // The count goes in where the message has its "%lu"; a translation is
  // never used as a format, so a stray directive in it stays text.
  wxString text = translated(u"%lu occurrences").to_wx_string();
  // %llu with the cast fits a 64-bit count on every platform, while a long, which %lu stands for,
  // has only 32 bits on Windows.
  const wxString number = wxString::Format(wxS("%llu"), static_cast<unsigned long long>(count));
  // Replace with false changes just the first match and returns how many it changed; on 0 the
  // number goes in front, so a count of 12 and a message "hits" give "12 hits".
  if (!text.Replace(wxS("%lu"), number, false)) text = number + wxS(" ") + text;
  if (m_user_interface) m_user_interface->set_status(text, false);
}

void QxTextFindNotifier::on_back_at_start() {
  set_status(translated(u"Search: reached the starting point of the search"), true);
}

// --- the replacer ------------------------------------------------------------------------------------

QelDescStr QxTextReplacer::replacement_text(const QxFindReplaceEngine::SOptions& options, QelTextEnumerator& text,
                                            const Qel::RegularExpression::Results* groups) {
  // A plain replacement goes in as typed: backslashes and dollar signs in it have no meaning.
  if (!options.regular_expression) return options.text_to_replace;
  QxFindReplaceEngine::SOptions decoded = options;
  QelDescStr unescaped;
  // A replacement whose escapes do not decode is taken as it was typed.
  if (decode_script_string_escapes(options.text_to_replace, unescaped)) decoded.text_to_replace = unescaped;
  // Decoding comes before the groups go in, so backslashes in matched text are not read as
  // escapes.
  const std::u16string expanded = QxFindReplaceEngine::expand_replacement(decoded, text, groups);
  return QelDescStr(expanded.data(), int64_t(expanded.size()));
}

int32_t QxTextReplacer::replace(const Range& range, const QxFindReplaceEngine::SOptions& options,
                                const Qel::RegularExpression::Results* groups, int64_t& new_end) {
  // Set before anything can fail: the engine works out how far the text moved as new_end minus the
  // match end, and an early return or a refusal must give 0 there.
  new_end = range.start + std::max<int64_t>(range.count, 0);
  QelTextEnumerator::Ptr text;
  if (qel_is_error(m_pane.create_text_enumerator(text)) || !text) return QEL_OK;
  // Built before the text changes, since groups holds positions of the old text. UTF-8 makes
  // byte_length fit the pane's positions: a match at 10 replaced by a two-byte character ends at
  // 12.
  const QelDescStr utf8 = replacement_text(options, *text, groups).get_converted(QelEncoding::utf8, 0);
  if (!qel_is_error(m_pane.replace_text(range.start, std::max<int64_t>(range.count, 0), utf8)))
    new_end = range.start + utf8.byte_length();
  return QEL_OK;
}

void QxTextReplacer::mark_line(int64_t position) { m_pane.add_marker(m_pane.line_from_position(position), kMarkMarker); }

// --- the selection -----------------------------------------------------------------------------------

bool QxTextFindSelection::get_selection_after(int64_t bound, Range& selection, bool& ends_after) {
  get_selection(selection);
  ends_after = false;
  // The selection is filled in even when the answer is false. With bound 20, a selection from 15
  // with length 10 ends at 25 and gives true with ends_after; with length 5 it ends at 20 and
  // gives false.
  if (bound < 0 || selection.start >= bound) return true;
  ends_after = selection.start + selection.count > bound;
  return ends_after;
}

void QxTextFindSelection::get_selection(Range& selection) {
  int64_t start = 0, length = 0;
  m_pane.get_selection(start, length);
  selection = Range{start, length};
}

void QxTextFindSelection::set_selection(const Range& selection) {
  m_pane.set_selection(selection.start, selection.start + std::max<int64_t>(selection.count, 0));
}

// --- the range enumerator ----------------------------------------------------------------------------

Range QxTextFindRangeEnumerator::next_range(const Range& searched, bool search_up) {
  constexpr Range nothing{0, 0};
  if (searched.count <= 0) return nothing;
  const int64_t start = searched.start;
  const int64_t end = searched.start + searched.count;
  const int64_t first_line = m_pane.line_from_position(start);
  int64_t stop_line = m_pane.line_from_position(end);
  if (m_pane.position_from_line(stop_line) != end) ++stop_line;
  if (m_inline < 0) m_inline = m_pane.has_inline_differences() ? 1 : 0;

  // The part of a marked line inside the searched range; on a line of
  // in-line differences its first highlighted run in the direction.
  auto part_of = [&](int64_t line) -> Range {
    const int64_t from = std::max(m_pane.position_from_line(line), start);
    const int64_t to = std::min(m_pane.position_from_line(line + 1), end);
    if (to <= from) return nothing;
    const uint32_t markers = m_pane.markers_of_line(line) & kDifferenceMarkers;
    // Another difference marker beside the in-line one makes the whole part count; a line with the
    // in-line marker alone, in a document that computes such differences, is narrowed to one run.
    if ((markers & ~kInlineMarker) != 0 || m_inline == 0) return Range{from, to - from};
    if (!search_up) {
      // With highlights on 12-13 and 16-17 of a part from 10 to 20, forwards gives {12, 2} and
      // backwards {16, 2}. A later run of the line comes with the next call, whose range starts
      // behind this one. Without a highlight both ends meet and the count is 0.
      int64_t at = from;
      while (at < to && !m_pane.has_inline_highlight(at)) ++at;
      int64_t after = at;
      while (after < to && m_pane.has_inline_highlight(after)) ++after;
      return Range{at, after - at};
    }
    int64_t after = to;
    while (after > from && !m_pane.has_inline_highlight(after - 1)) --after;
    int64_t at = after;
    while (at > from && m_pane.has_inline_highlight(at - 1)) --at;
    return Range{at, after - at};
  };

  if (!search_up) {
    for (int64_t line = m_pane.find_marked_line(first_line, kDifferenceMarkers, true);
         line >= 0 && line < stop_line; line = m_pane.find_marked_line(line + 1, kDifferenceMarkers, true)) {
      const Range part = part_of(line);
      // An empty part, such as a line with the marker but no highlight in the range, moves on to
      // the next marked line.
      if (part.count > 0) return part;
    }
    return nothing;
  }
  // The guards on 0 keep a negative line number from reaching find_marked_line; -1 is below
  // first_line and ends the loop.
  for (int64_t line = stop_line > 0 ? m_pane.find_marked_line(stop_line - 1, kDifferenceMarkers, false) : -1;
       line >= first_line; line = line > 0 ? m_pane.find_marked_line(line - 1, kDifferenceMarkers, false) : -1) {
    const Range part = part_of(line);
    if (part.count > 0) return part;
  }
  return nothing;
}

// --- the pane's find ---------------------------------------------------------------------------------

namespace {

int32_t run_search(IQxTextPaneAccess& pane, const QxFindReplaceEngine::SOptions& options, int32_t action,
                   bool search_up, QxFindReplaceEngine::SSearchState& state) {
  QxTextFindNotifier notifier(pane.user_interface());
  QxTextReplacer replacer(pane);
  QxTextFindSelection selection(pane);
  QxTextFindRangeEnumerator ranges(pane);
  QelTextEnumerator::Ptr text;
  if (const int32_t code = pane.create_text_enumerator(text); qel_is_error(code)) return code;
  if (!text) return QEL_ERR_BAD_STATE;
  QxFindReplaceEngine engine(pane.user_interface());
  Range found = QxFindReplaceEngine::none_range;
  // The command's boundary: a read of a pane gone meanwhile, or a text
  // that does not convert, ends the command with its code.
  const int32_t code = qel_status_of([&] {
                         return engine.search(options, found, action, search_up, *text, state, notifier, replacer,
                                              selection, &ranges);
                       }).code();
  if (qel_is_error(code)) return code;
  // A command that found no single range (a replace-all of the whole
  // text) leaves the selection where it is.
  if (found.count >= 0) pane.set_selection(found.start, found.start + found.count);
  return QEL_OK;
}

}  // namespace

int32_t qx_text_pane_find(IQxTextPaneAccess& pane, const QxFindReplaceEngine::SOptions& options, int32_t action,
                          QxFindReplaceEngine::SSearchState& state) {
  return run_search(pane, options, action, options.search_up, state);
}

int32_t qx_text_pane_find_again(IQxTextPaneAccess& pane, const QxFindReplaceEngine::SOptions& options,
                                bool search_backwards, QxFindReplaceEngine::SSearchState& state) {
  if (!options.valid) return QEL_OK;
  // The direction travels beside the unchanged options, so turning round here does not make the
  // options differ from state.last_options, and the search keeps its anchor.
  return run_search(pane, options, QxFindReplaceEngine::find_next, search_backwards, state);
}
