// Mark-all of the find and replace engine over a file, as a whole process:
//   bench_doc_text_find mark FILE PATTERN [i|e]
// prints the number of matches (grep -o -F PATTERN FILE | wc -l with match
// case; grep -o -i -P with "i"; "e": match case, the pattern escaped and
// searched by the expression, as before plain texts went by bytes). The engine reads the text as a text pane
// hands it out, in aligned blocks of 1024 bytes copied at each read, and
// marks lines through a replacer that finds the line of a position as an
// editor does (from the previous mark on).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "documents/text/doc_text_find_replace.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using Range = QxFindReplaceEngine::Range;

// The text in blocks of 1024 bytes on multiples of 1024, as the text pane's
// enumerator gives it.
class BlockText final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  static constexpr uint64_t kBlock = 1024;
  explicit BlockText(std::string_view bytes) : m_bytes(bytes) {}
  void read_piece(uint64_t at, QelDescStr& piece) override { piece = range(at, at - at % kBlock + kBlock); }
  void read_block(uint64_t at, QelDescStr& piece, uint64_t& offset) override {
    if (at >= m_bytes.size()) {
      piece = QelDescStr(QEL_STR(u""));
      offset = 0;
      return;
    }
    const uint64_t start = at - at % kBlock;
    piece = range(start, start + kBlock);
    offset = at % kBlock;
  }
  uint32_t get_block_size() const override { return uint32_t(kBlock); }
  uint64_t previous_block_position(uint64_t at) override {
    if (at % kBlock != 0) return at - at % kBlock;
    return at >= kBlock ? at - kBlock : npos;
  }
  uint64_t next_block_position(uint64_t at) override {
    return at >= m_bytes.size() ? npos : at - at % kBlock + kBlock;
  }
  uint64_t block_start(uint64_t at) override { return at - at % kBlock; }
  uint64_t get_length() const override { return m_bytes.size(); }
  uint32_t get_encoding() const override { return QelEncoding::utf8; }

 private:
  QelDescStr range(uint64_t start, uint64_t end) const {
    end = std::min<uint64_t>(end, m_bytes.size());
    if (start >= end) return QelDescStr(QEL_STR(u""));
    return QelDescStr(reinterpret_cast<const uint8_t*>(m_bytes.data() + start), int64_t(end - start),
                      QelEncoding::utf8);
  }
  std::string_view m_bytes;
};

// The line ends in the bytes, eight at a time.
int64_t count_line_ends(const char* bytes, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow = 0x7F7F7F7F7F7F7F7Full;
  int64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const uint64_t t = word ^ (kOnes * '\n');
    // The high bit of each byte of t that is zero, exactly.
    const uint64_t zero = ~(((t & kLow) + kLow) | t | kLow);
    count += int64_t(((zero >> 7) * kOnes) >> 56);
  }
  for (; i < size; ++i) count += bytes[i] == '\n';
  return count;
}

class Pane final : public QxFindReplaceEngine::Notifier,
                   public QxFindReplaceEngine::Replacer,
                   public QxFindReplaceEngine::Selection,
                   public QxFindReplaceEngine::RangeEnumerator {
 public:
  explicit Pane(std::string_view bytes) : m_bytes(bytes) {}
  void on_found() override {}
  void on_passed_end() override {}
  void on_count(uint64_t n) override { count = n; }
  void on_back_at_start() override {}
  int32_t replace(const Range&, const QxFindReplaceEngine::SOptions&, const Qel::RegularExpression::Results*,
                  int64_t&) override {
    return QEL_ERR_NOT_SUPPORTED;
  }
  void mark_line(int64_t position) override {
    const int64_t to = std::min<int64_t>(position, int64_t(m_bytes.size()));
    if (to > m_position) m_line += count_line_ends(m_bytes.data() + m_position, size_t(to - m_position));
    m_position = std::max(m_position, to);
    if (m_line != m_last_marked) {
      m_last_marked = m_line;
      ++marked_lines;
    }
  }
  void begin_replace_all() override {}
  void end_replace_all() override {}
  int64_t position_before(int64_t position) override { return position > 0 ? position - 1 : 0; }
  bool get_selection_after(int64_t, Range& selection, bool& ends_after) override {
    selection = Range{0, 0};
    ends_after = false;
    return true;
  }
  void get_selection(Range& selection) override { selection = Range{0, 0}; }
  void set_selection(const Range&) override {}
  Range next_range(const Range&, bool) override { return QxFindReplaceEngine::none_range; }

  uint64_t count = 0;
  uint64_t marked_lines = 0;

 private:
  std::string_view m_bytes;
  int64_t m_position = 0;
  int64_t m_line = 0;
  int64_t m_last_marked = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "mark") != 0) {
    std::fprintf(stderr, "usage: bench_doc_text_find mark FILE PATTERN [i]\n");
    return 2;
  }
  // The file mapped as the pane's text (an editor holds it in memory).
  const int fd = ::open(argv[2], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (size && mapped == MAP_FAILED) {
    std::fprintf(stderr, "cannot map %s\n", argv[2]);
    return 2;
  }
  const std::string_view bytes(static_cast<const char*>(mapped), size);
  QxFindReplaceEngine::SOptions options;
  options.text_to_find = QelDescStr(argv[3], -1, QelEncoding::utf8);
  options.match_case = !(argc > 4 && std::strcmp(argv[4], "i") == 0);
  if (argc > 4 && std::strcmp(argv[4], "e") == 0) {
    options.text_to_find = options.get_find_pattern();
    options.regular_expression = true;
  }
  options.valid = true;
  QelSmartPtr<BlockText> text(new BlockText(bytes));
  Pane pane(bytes);
  QxFindReplaceEngine engine;
  QxFindReplaceEngine::SSearchState state;
  Range found = QxFindReplaceEngine::none_range;
  const int32_t code = engine.search(options, found, QxFindReplaceEngine::mark_all, false, *text, state, pane, pane,
                                     pane, &pane);
  if (code != 0 && code != QEL_ERR_NOT_FOUND) {
    std::fprintf(stderr, "search failed: %d\n", code);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(pane.count));
  return 0;
}
