/*
 * Stores log entries compactly and serves them as the rows of a filtered list. add_entry packs
 * context and message as UTF-8 into text blocks and keeps a small record pointing there by block
 * number and offset; the readers find that record through stored_row and decode the text on
 * demand. m_shown lists the indexes of the entries that pass the filter, in log order, but is
 * filled only while the filter hides something; otherwise row and entry numbers are the same.
 * Entries, blocks and m_shown therefore have to change together, and a row number holds only until
 * the next clear or filter change.
 */
#include "app/app_log_view.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace {

// A wide character as a code point the encoder takes; what no UTF-8 form
// can hold shows as the replacement character.
uint32_t code_point(wchar_t c) {
  const auto cp = static_cast<uint32_t>(c);
  // Counting and writing both go through this mapping, so they see the same code points.
  return cp < platform::kUtf8EncodableEnd ? cp : 0xFFFD;
}

// Must agree with the encoder byte for byte, because add_entry reserves exactly this much and
// put_utf8 checks no bound.
size_t utf8_length(const wxString& text) {
  size_t bytes = 0;
  for (const wchar_t c : std::wstring_view(text.wc_str(), text.length())) {
    const uint32_t cp = code_point(c);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return bytes;
}

char* put_utf8(const wxString& text, char* out) {
  for (const wchar_t c : std::wstring_view(text.wc_str(), text.length()))
    out += platform::utf8_encode(code_point(c), reinterpret_cast<uint8_t*>(out));
  return out;
}

// Reads back what put_utf8 wrote (every form of one to four bytes).
wxString from_utf8(const char* bytes, uint32_t length) {
  std::wstring text;
  // The byte count is an upper bound for the number of characters.
  text.reserve(length);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + length;
  while (p < end) {
    uint32_t cp = *p;
    int more = cp < 0x80 ? 0 : cp < 0xE0 ? 1 : cp < 0xF0 ? 2 : 3;
    // Keeps the payload bits of the lead byte. For E2 82 AC, more is 2 and the mask 0x0F, leaving
    // 2; the next bytes make it 0x82 and then 0x20AC.
    if (more) cp &= 0x3F >> more;
    ++p;
    for (; more > 0 && p < end; --more, ++p) cp = (cp << 6) | (*p & 0x3F);
    text.push_back(static_cast<wchar_t>(cp));
  }
  return wxString(text);
}

// INT64_MIN stands for an invalid time, and shown_time turns it back into one.
int64_t stored_time(const wxDateTime& time) { return time.IsValid() ? time.GetValue().GetValue() : INT64_MIN; }

wxDateTime shown_time(int64_t time) { return time == INT64_MIN ? wxDateTime() : wxDateTime(wxLongLong(time)); }

}  // namespace

bool QxLogFilter::shows(int32_t level) const {
  const bool* shown = levels.find_value(level);
  return shown ? *shown : levels.default_value();
}

bool QxLogFilter::operator==(const QxLogFilter& other) const {
  // With equal counts, finding each of our levels on the other side is enough. Explicit entries
  // count even when they equal the default, so two filters that show the same levels can still
  // differ.
  if (levels.default_value() != other.levels.default_value() || levels.count() != other.levels.count()) return false;
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    const bool* theirs = other.levels.find_value(it.key());
    if (!theirs || *theirs != it.value()) return false;
  }
  return true;
}

QxLogFilter QxLogFilter::all() { return QxLogFilter(); }

QxLogFilter QxLogFilter::warnings_and_errors() {
  QxLogFilter filter;
  // Levels without an entry of their own follow the default, so 3 and above are hidden.
  filter.levels.set_default_value(false);
  for (int32_t level : {0, 1, 2}) *filter.levels.find_or_insert(level) = true;
  return filter;
}

// m_text_used describes the last block only, so space left in an earlier block is not used again.
// Callers keep block number and offset rather than a pointer.
char* QxLogView::reserve_text(uint32_t bytes, uint32_t& block, uint32_t& offset) {
  if (bytes > kTextBlock) {
    // A block of its own; the next text starts a new shared block.
    m_text_blocks.push_back(std::make_unique<char[]>(bytes));
    m_text_used = kTextBlock;
    block = static_cast<uint32_t>(m_text_blocks.size() - 1);
    offset = 0;
    return m_text_blocks.back().get();
  }
  // The test for no blocks matters even for 0 bytes, since stored_text looks up the block of an
  // empty text too.
  if (m_text_blocks.empty() || kTextBlock - m_text_used < bytes) {
    m_text_blocks.push_back(std::make_unique<char[]>(kTextBlock));
    m_text_used = 0;
  }
  block = static_cast<uint32_t>(m_text_blocks.size() - 1);
  offset = m_text_used;
  m_text_used += bytes;
  return m_text_blocks.back().get() + offset;
}

void QxLogView::add_entry(const VqUILog::SLogEntry& entry) {
  const size_t context_bytes = utf8_length(entry.context);
  const size_t message_bytes = utf8_length(entry.message);
  // Lengths are stored in 32 bits, so a larger sum would be cut and the reserved space would be
  // too small.
  if (context_bytes + message_bytes > UINT32_MAX) throw std::bad_alloc();
  SStoredEntry stored{entry.level, entry.count, stored_time(entry.time), stored_time(entry.last_time), 0, 0,
                      static_cast<uint32_t>(context_bytes), static_cast<uint32_t>(message_bytes)};
  // The state before the reservation is kept so that a failed push_back can be undone, whether or
  // not a block was added.
  const size_t blocks = m_text_blocks.size();
  const uint32_t used = m_text_used;
  char* text = reserve_text(static_cast<uint32_t>(context_bytes + message_bytes), stored.block, stored.offset);
  // The inner call writes the context and returns its end, where the message starts without a
  // separator.
  put_utf8(entry.message, put_utf8(entry.context, text));
  if (m_entries.push_back(stored) == CombStorageS<SStoredEntry>::npos) {
    m_text_blocks.resize(blocks);  // the text goes with the entry
    m_text_used = used;
    throw std::bad_alloc();
  }
  // The index of the entry just stored is appended, which keeps m_shown in log order. Under a
  // filter that shows all, m_shown is not read and stays empty.
  if (!m_filter.shows_all() && m_filter.shows(entry.level))
    if (m_shown.push_back(m_entries.count() - 1) == CombStorageS<uint32_t>::npos) throw std::bad_alloc();
  // Set whatever the filter says, so a hidden warning counts as well.
  if (entry.level <= 2) m_has_errors_or_warnings = true;
}

// Records point into the blocks and m_shown points at the records, so all of them go together; the
// filter stays.
void QxLogView::clear() {
  m_entries.remove(0, m_entries.count());
  m_shown.remove(0, m_shown.count());
  m_text_blocks.clear();
  m_text_used = 0;
  m_has_errors_or_warnings = false;
}

bool QxLogView::set_filter(const QxLogFilter& filter) {
  // False tells the caller that the rows are unchanged.
  if (filter == m_filter) return false;
  m_filter = filter;
  m_shown.remove(0, m_shown.count());
  if (!m_filter.shows_all())
    for (uint32_t i = 0; i < m_entries.count(); ++i)
      if (m_filter.shows(m_entries.item(i)->level))
        if (m_shown.push_back(i) == CombStorageS<uint32_t>::npos) throw std::bad_alloc();
  return true;
}

uint32_t QxLogView::row_count() const { return m_filter.shows_all() ? m_entries.count() : m_shown.count(); }

// The index must be below row_count(); nothing here checks it.
const QxLogView::SStoredEntry& QxLogView::stored_row(uint32_t index) const {
  return *m_entries.item(m_filter.shows_all() ? index : *m_shown.item(index));
}

wxString QxLogView::stored_text(const SStoredEntry& entry, bool message) const {
  const char* text = m_text_blocks[entry.block].get() + entry.offset;
  return message ? from_utf8(text + entry.context_bytes, entry.message_bytes) : from_utf8(text, entry.context_bytes);
}

VqUILog::SLogEntry QxLogView::row(uint32_t index) const {
  const SStoredEntry& stored = stored_row(index);
  VqUILog::SLogEntry entry;
  entry.level = stored.level;
  entry.count = stored.count;
  entry.time = shown_time(stored.time);
  entry.last_time = shown_time(stored.last_time);
  entry.context = stored_text(stored, false);
  entry.message = stored_text(stored, true);
  return entry;
}

wxString QxLogView::item_text(uint32_t index, int column) const {
  const SStoredEntry& entry = stored_row(index);
  switch (column) {
    case 1: return entry.time != kNoTime ? shown_time(entry.time).FormatISOTime() : wxString();
    case 2: return entry.count > 1 ? wxString::Format("%d", entry.count) : wxString();
    case 3: {
      const wxString message = stored_text(entry, true);
      wxString text = entry.context_bytes == 0 ? message : stored_text(entry, false) + ": " + message;
      // The cut comes before the line breaks are replaced, so the shown text can end up shorter
      // than kMessageCut.
      if (text.length() > kMessageCut) text.Truncate(kMessageCut);
      // Pairs go first; otherwise the carriage return of each would remain in the row.
      text.Replace("\r\n", " ");
      text.Replace("\n", " ");
      return text;
    }
    default: return wxString();
  }
}

int QxLogView::item_image(uint32_t index) const {
  const int32_t level = stored_row(index).level;
  // The bound for errors is the same as in item_is_red, so icon and colour agree.
  return level <= 1 ? kImageError : level == 2 ? kImageWarning : kImageInformation;
}

bool QxLogView::item_is_red(uint32_t index) const { return stored_row(index).level <= 1; }

wxString QxLogView::get_text() const {
  wxString text;
  // Takes the rows the filter shows, with their full messages instead of the shortened column
  // text.
  for (uint32_t i = 0; i < row_count(); ++i) text += VqUILog::format_entry(row(i));
  return text;
}

long QxLogView::row_to_select(long selected) const {
  const long rows = static_cast<long>(row_count());
  if (rows == 0) return -1;
  // Follows the log's end after one row was added: with 10 rows, a selection at 8 was on the last
  // row and moves to 9, while one at 4 gives -1, no new selection.
  if (selected == -1 || selected == rows - 2) return rows - 1;
  return -1;
}

int QxLogView::message_column_width(int client_width, int first_three, int scroll_bar) {
  // A client width of 800 with 300 for the columns and 17 for the scroll bar gives 483; a client
  // width of 350 would leave 33 and gets 100.
  const int width = client_width - first_three - scroll_bar;
  return width < 100 ? 100 : width;
}
