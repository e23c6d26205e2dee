// The table-driven scanner over outside text: well-formed automaton tables
// (states in range, classes mapped to columns, any accepts, mode switches)
// drawn from the input's first bytes, then the rest of the input as a text
// of some encoding, read through an enumerator in pieces of an outside size
// that may split code points. Every token's text must be the text between
// the reader positions before and after it.
#include <cstring>
#include <vector>

#include "foundation/text/qel_scanner.h"
#include "foundation/text/qel_text_enumerator.h"
#include "fuzz/fuzz_foundation_input.h"

namespace {

// The text as pieces of a fixed number of units, each its own heap block.
class Pieces final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  Pieces(std::vector<QelDescStr> pieces, uint32_t encoding, bool aligned)
      : m_pieces(std::move(pieces)), m_encoding(encoding), m_aligned(aligned) {}
  bool is_aligned() const override { return m_aligned; }
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    uint64_t start = 0;
    for (const QelDescStr& p : m_pieces) {
      const uint64_t n = static_cast<uint64_t>(p.length());
      if (position < start + n) {
        piece = p;
        offset = position - start;
        return;
      }
      start += n;
    }
    piece.release();
    piece.set_encoding(m_encoding);
    offset = 0;
  }
  uint64_t get_length() const override {
    uint64_t n = 0;
    for (const QelDescStr& p : m_pieces) n += static_cast<uint64_t>(p.length());
    return n;
  }
  uint32_t get_encoding() const override { return m_encoding; }

 private:
  std::vector<QelDescStr> m_pieces;
  uint32_t m_encoding;
  bool m_aligned;
};

struct Tables {
  uint32_t rows = 1, width = 2, descriptor_count = 1;
  std::vector<int8_t> transitions[3];
  uint8_t class_map[3][256] = {};
  QelScanMode modes[3] = {};
  std::vector<QelScanTokenDescriptor> descriptors;
  QelScanTables tables = {};

  explicit Tables(fuzz::Input& in) {
    const uint8_t shape = in.byte();
    const uint32_t mode_count = 1 + shape % 3;
    rows = 1 + (shape >> 2) % 8;
    width = 2 + in.byte() % 8;
    descriptor_count = 1 + in.byte() % 8;
    for (uint32_t m = 0; m < mode_count; ++m) {
      for (uint32_t s = 0; s < rows; ++s) {
        for (uint32_t c = 0; c + 1 < width; ++c) {
          const uint8_t b = in.byte();
          int8_t v;
          if (b < 0x80)
            v = static_cast<int8_t>(b % rows);  // a move
          else if (b < 0xA0)
            v = -1;  // no move
          else
            v = static_cast<int8_t>(-2 - static_cast<int>(b % descriptor_count));  // accept with the character
          transitions[m].push_back(v);
        }
        // What the state accepts when the input stops there.
        transitions[m].push_back(static_cast<int8_t>(static_cast<int>(in.byte() % (descriptor_count + 1)) - 1));
      }
      uint8_t key[16];
      for (uint8_t& k : key) k = in.byte();
      for (int c = 0; c < 256; ++c) class_map[m][c] = static_cast<uint8_t>((key[c % 16] ^ (c >> 4)) % (width - 1));
      modes[m] = {transitions[m].data(), class_map[m], width};
    }
    for (uint32_t d = 0; d < descriptor_count; ++d) {
      const uint8_t b = in.byte();
      descriptors.push_back({static_cast<uint8_t>(b & QelScanTokenDescriptor::switch_mode),
                             static_cast<uint8_t>(b % 4), static_cast<uint16_t>(d), 0});
    }
    tables = {modes, mode_count, in.byte() % mode_count, descriptors.data(), descriptor_count};
  }
};

uint8_t classify(uint32_t code_point, void* salt) {
  return static_cast<uint8_t>(code_point * 31 + *static_cast<uint8_t*>(salt));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const uint32_t encoding = fuzz::encoding_of(options);
  const uint64_t piece_units = 1 + in.byte() % 32;
  const int64_t limit = (options & 0x80) ? in.byte() % 8 : -1;
  uint8_t salt = in.byte();
  const uint32_t highest_direct = in.byte();
  Tables tables(in);

  // The text: whole units only, cut into pieces, each an exact heap copy.
  const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(encoding));
  const uint64_t units = in.left() / unit;
  const QelDescStr whole = in.text(units * unit, encoding);
  std::vector<QelDescStr> pieces;
  for (uint64_t at = 0; at < units; at += piece_units) {
    const uint64_t n = std::min(piece_units, units - at);
    QelDescStr piece;
    piece.attach(reinterpret_cast<const char*>(in.copy(whole.get_data() + at * unit, n * unit)),
                 static_cast<int64_t>(n * unit), encoding);
    pieces.push_back(piece);
  }
  // Pieces of one unit never split a code point of a single-unit encoding.
  const bool aligned = (options & 0x40) && QelMbcsTool::get_encoding_kind(encoding) == QelEncodingKind::single_byte;
  QelSmartPtr<QelTextEnumerator> source(new Pieces(std::move(pieces), encoding, aligned));

  QelTableScanner scanner;
  scanner.automaton().bind_tables(&tables.tables, (options & 0x20) ? classify : nullptr, &salt, highest_direct);
  scanner.set_source(source.get());
  for (int guard = 0; guard < 20000; ++guard) {
    const uint64_t before = scanner.get_position();
    int32_t descriptor = -1;
    const int32_t r = scanner.next_token(descriptor, limit);
    if (r == QelTableScanner::end_of_text) break;
    if (r == QelTableScanner::no_storage) __builtin_trap();
    const uint64_t after = scanner.get_position();
    const uint64_t length = scanner.get_token_length();
    const QelDescStr text = scanner.get_token_text();
    // The token is the text between the two positions, byte for byte.
    if (after != before + length || static_cast<uint64_t>(text.length()) != length) __builtin_trap();
    if (after > units) __builtin_trap();
    if (length && std::memcmp(text.get_data(), whole.get_data() + before * unit, length * unit) != 0)
      __builtin_trap();
    uint64_t last_line = 0;
    if (scanner.count_token_lines(&last_line) > length || last_line > length) __builtin_trap();
    if (r == QelTableScanner::token) {
      if (descriptor < 0 || static_cast<uint32_t>(descriptor) >= tables.descriptor_count) __builtin_trap();
      uint32_t mode = 0;
      if (scanner.automaton().mode_switch_of(descriptor, mode)) scanner.automaton().select_mode(mode);
    }
    // A caller steps over what no token takes, and over an empty token.
    if (after == before) scanner.set_position(after + 1);
    if (salt & 1) scanner.drop_last_token_parts(salt >> 5);
    salt = static_cast<uint8_t>(salt * 5 + 1);
  }
  return 0;
}
