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

int32_t QxFindReplaceMemoryPane::replace(const Range& range, const QxFindReplaceEngine::SOptions& options,
                                         const Qel::RegularExpression::Results* groups, int64_t& new_end) {
  new_end = range.start + range.count;
  if (read_only) return QEL_ERR_NOT_SUPPORTED;
  const std::u16string wide = QxFindReplaceEngine::expand_replacement(options, *m_enumerator, groups);
  QelDescStr narrow(wide.data(), static_cast<int64_t>(wide.size()));
  const QelDescStr utf8 = narrow.get_converted(QelEncoding::utf8, 0);
  const std::string inserted(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
  m_enumerator->m_bytes.replace(static_cast<size_t>(range.start), static_cast<size_t>(range.count), inserted);
  new_end = range.start + static_cast<int64_t>(inserted.size());
  return 0;
}

void QxFindReplaceMemoryPane::mark_line(int64_t position) {
  const auto& b = m_enumerator->m_bytes;
  const auto end = b.begin() + std::min<int64_t>(position, static_cast<int64_t>(b.size()));
  marked_lines.insert(std::count(b.begin(), end, '\n'));
}

bool QxFindReplaceMemoryPane::get_selection_after(int64_t bound, Range& out, bool& ends_after) {
  out = selection;
  ends_after = false;
  if (bound < 0 || out.start >= bound) return true;
  ends_after = out.start + out.count > bound;
  return ends_after;
}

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
