// The find-and-replace pane held in memory (see the header).
#include "documents/text/doc_text_find_replace_memory.h"

#include <algorithm>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

// The pane's text as one block that follows every replacement.
class QxFindReplaceMemoryPane::Text final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  explicit Text(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool is_aligned() const override { return true; }
  // The text is a single block starting at 0, so the offset into the piece equals the position. A
  // position at or past the end, and so any position in an empty text, gets an empty piece with
  // offset 0.
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    piece = QelDescStr(m_bytes.data(), static_cast<int64_t>(m_bytes.size()), QelEncoding::utf8);
    if (position >= m_bytes.size()) {
      piece = QelDescStr("", 0, QelEncoding::utf8);
      offset = 0;
      return;
    }
    offset = position;
  }
  uint64_t previous_block_position(uint64_t) override { return npos; }
  uint64_t next_block_position(uint64_t) override { return npos; }
  uint64_t block_start(uint64_t) override { return 0; }
  uint64_t get_length() const override { return m_bytes.size(); }
  uint32_t get_encoding() const override { return QelEncoding::utf8; }
  std::string m_bytes;
};

QxFindReplaceMemoryPane::QxFindReplaceMemoryPane(std::string text) : m_enumerator(new Text(std::move(text))) {}

QxFindReplaceMemoryPane::~QxFindReplaceMemoryPane() = default;

QelTextEnumerator& QxFindReplaceMemoryPane::text() { return *m_enumerator; }

const std::string& QxFindReplaceMemoryPane::bytes() const { return m_enumerator->m_bytes; }

// new_end first takes the end of the old range, so a refused call leaves it just after the
// untouched match. The range must start within the text, because std::string::replace throws
// otherwise.
int32_t QxFindReplaceMemoryPane::replace(const Range& range, const QxFindReplaceEngine::SOptions& options,
                                         const Qel::RegularExpression::Results* groups, int64_t& new_end) {
  new_end = range.start + range.count;
  if (read_only) return QEL_ERR_NOT_SUPPORTED;
  // The expansion takes the enumerator's text along with the groups, so it has to see the bytes
  // the match was made in, before they change.
  const std::u16string wide = QxFindReplaceEngine::expand_replacement(options, *m_enumerator, groups);
  QelDescStr narrow(wide.data(), static_cast<int64_t>(wide.size()));
  const QelDescStr utf8 = narrow.get_converted(QelEncoding::utf8, 0);
  const std::string inserted(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
  m_enumerator->m_bytes.replace(static_cast<size_t>(range.start), static_cast<size_t>(range.count), inserted);
  // Counted in UTF-8 bytes, not UTF-16 units: an "é" put in at 4 is one unit but two bytes, giving
  // 6.
  new_end = range.start + static_cast<int64_t>(inserted.size());
  return 0;
}

void QxFindReplaceMemoryPane::mark_line(int64_t position) {
  const auto& b = m_enumerator->m_bytes;
  const auto end = b.begin() + std::min<int64_t>(position, static_cast<int64_t>(b.size()));
  marked_lines.insert(std::count(b.begin(), end, '\n'));
}

// For the selection {5, 4}, bound 5 gives true, bound 7 gives true with ends_after set since 9 >
// 7, and bound 9 gives false. The range is filled in even then.
bool QxFindReplaceMemoryPane::get_selection_after(int64_t bound, Range& out, bool& ends_after) {
  out = selection;
  ends_after = false;
  if (bound < 0 || out.start >= bound) return true;
  ends_after = out.start + out.count > bound;
  return ends_after;
}

// Both comparisons are strict, so a difference that merely touches the remaining range is passed
// over: for {10, 10}, {5, 5} is skipped, while {18, 6} is returned whole, not cut at 20. The first
// hit is the nearest only while differences stays ascending.
QxFindReplaceMemoryPane::Range QxFindReplaceMemoryPane::next_range(const Range& remaining, bool search_up) {
  const int64_t low = remaining.start;
  const int64_t high = remaining.start + remaining.count;
  if (!search_up) {
    for (const Range& d : differences)
      if (d.start + d.count > low && d.start < high) return d;
  } else {
    for (auto it = differences.rbegin(); it != differences.rend(); ++it)
      if (it->start < high && it->start + it->count > low) return *it;
  }
  return QxFindReplaceEngine::none_range;
}

// --- the pane for the adapters -----------------------------------------------------------------------

void QxTextMemoryPane::StatusLog::set_status(const wxString& text, bool emphasised) {
  log.push_back(std::string(text.utf8_str()) + (emphasised ? " !" : ""));
}

void QxTextMemoryPane::get_selection(int64_t& start, int64_t& length) {
  start = selection_start;
  length = selection_end - selection_start;
}

void QxTextMemoryPane::set_selection(int64_t start, int64_t end) {
  selection_start = start;
  selection_end = end;
}

void QxTextMemoryPane::begin_undo_action() {
  ++undo_actions;
  ++open_actions;
}

// Bit n stands for marker n, as in the mask of find_marked_line. Other numbers are ignored, since
// shifting a 32-bit value by 32 or more is undefined.
void QxTextMemoryPane::add_marker(int64_t line, int32_t marker) {
  if (marker >= 0 && marker < 32) markers[line] |= 1u << marker;
}

int64_t QxTextMemoryPane::line_from_position(int64_t position) {
  const std::string& t = text();
  return std::count(t.begin(), t.begin() + std::clamp<int64_t>(position, 0, int64_t(t.size())), '\n');
}

int64_t QxTextMemoryPane::position_from_line(int64_t line) {
  const std::string& t = text();
  int64_t at = 0;
  for (int64_t l = 0; l < line; ++l) {
    const size_t end = t.find('\n', size_t(at));
    if (end == std::string::npos) return int64_t(t.size());
    at = int64_t(end) + 1;
  }
  return at;
}

int64_t QxTextMemoryPane::find_marked_line(int64_t line, uint32_t mask, bool forwards) {
  const int64_t lines = line_from_position(int64_t(text().size())) + 1;
  if (line < 0 || line >= lines) return -1;
  if (forwards) {
    // Replacements do not move the markers, so entries can lie past the last line; the bound
    // leaves them out.
    for (auto it = markers.lower_bound(line); it != markers.end() && it->first < lines; ++it)
      if (it->second & mask) return it->first;
    return -1;
  }
  // upper_bound is the first entry after the line, so stepping back before the test makes the
  // search include the line itself, as it does forwards.
  for (auto it = markers.upper_bound(line); it != markers.begin();) {
    --it;
    if (it->first >= 0 && (it->second & mask)) return it->first;
  }
  return -1;
}

uint32_t QxTextMemoryPane::markers_of_line(int64_t line) {
  const auto found = markers.find(line);
  return found == markers.end() ? 0 : found->second;
}

int32_t QxTextMemoryPane::create_text_enumerator(QelTextEnumerator::Ptr& out) {
  out = QelTextEnumerator::Ptr(&memory.text());
  return QEL_OK;
}

// Refused calls are counted too. The options keep regular_expression false and the groups are
// null, so a "$1" in the replacement goes in as it stands.
int32_t QxTextMemoryPane::replace_text(int64_t start, int64_t length, const QelDescStr& replacement) {
  ++replacements;
  if (!editable) return QEL_ERR_NOT_SUPPORTED;
  QxFindReplaceEngine::SOptions literal;
  literal.text_to_replace = replacement;
  int64_t end = 0;
  const int32_t code = memory.replace(QxFindReplaceEngine::Range{start, length}, literal, nullptr, end);
  if (code != QEL_OK) return code;
  // The selection follows the edit as an editor's does: positions after the
  // replaced range move with its end, positions inside it go to its start.
  const int64_t delta = end - (start + length);
  // Replacing 3 bytes at 10 by 5 gives end 15 and delta 2: a selection end at 13 moves to 15, one
  // at 11 goes to 10, one at 10 stays. With length 0 a caret at the start moves behind the
  // inserted text.
  for (int64_t* position : {&selection_start, &selection_end}) {
    if (*position >= start + length)
      *position += delta;
    else if (*position > start)
      *position = start;
  }
  return QEL_OK;
}

void QxTextMemoryPane::highlight(int64_t start, int64_t end) {
  for (int64_t at = start; at < end; ++at) highlighted.insert(at);
}
