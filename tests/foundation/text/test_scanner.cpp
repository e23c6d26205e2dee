// The table-driven scanner over texts read in pieces, the string arena and
// the code-pair lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/text/qel_scanner.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/qel_test_thrown.h"

namespace {

// A small language: identifiers (0), numbers (1), white space (2), any other
// character alone (3), "#...#" comments (4, which switch to mode 1); mode 1
// takes every character alone (5).
// Columns: letter, digit, space, hash, other; the last column accepts.
constexpr uint32_t W = 6;
const int8_t kNormal[] = {
    1,  2,  3,  4,  -5, -1,  // 0 start
    1,  1,  -1, -1, -1, 0,   // 1 identifier
    -1, 2,  -1, -1, -1, 1,   // 2 number
    -1, -1, 3,  -1, -1, 2,   // 3 spaces
    4,  4,  4,  -6, 4,  -1,  // 4 inside a comment: accepts nothing
};
const int8_t kSingle[] = {-7, -7, -7, -7, -7, -1};

constexpr uint8_t kLetterClass = 200;  // the callback's class for letters above 254

struct ClassMap {
  uint8_t map[256];
  ClassMap() {
    for (int c = 0; c < 256; ++c) {
      uint8_t column = 4;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xFE)) column = 0;
      if (c >= '0' && c <= '9') column = 1;
      if (c == ' ' || c == '\n' || c == '\r') column = 2;
      if (c == '#') column = 3;
      map[c] = column;
    }
    map[kLetterClass] = 0;
    map[QelScanAutomaton::default_class] = 4;
  }
};
const ClassMap kClasses;

const QelScanMode kModes[] = {{kSingle, kClasses.map, W}, {kNormal, kClasses.map, W}};
const QelScanTokenDescriptor kDescriptors[] = {
    {0, 0, 10, 0}, {0, 0, 11, 0}, {0, 0, 12, 0}, {0, 0, 13, 0}, {QelScanTokenDescriptor::switch_mode, 0, 14, 0},
    {QelScanTokenDescriptor::switch_mode, 1, 15, 0},
};
const QelScanTables kTables = {kModes, 2, 1, kDescriptors, 6};

// Letters above 254 are letters; every other code point there is "other".
// The code points asked about are recorded.
std::vector<uint32_t>* g_classified = nullptr;
uint8_t classify(uint32_t code_point, void*) {
  if (g_classified) g_classified->push_back(code_point);
  return code_point == 0x20AC || (code_point >= 0x4E00 && code_point <= 0x9FFF) ? kLetterClass
                                                                                : QelScanAutomaton::default_class;
}

std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

QelDescStr u8(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }

struct Token {
  int32_t descriptor;
  std::string text;
  uint32_t parts;
  bool operator==(const Token&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Token& t) {
  return o << "{" << t.descriptor << ", \"" << t.text << "\", " << t.parts << "}";
}

// A text given as its pieces, each a block.
class PiecesEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  PiecesEnumerator(const QelDescStr& text, uint64_t block_units, bool aligned = true) : m_aligned(aligned) {
    const int64_t length = text.length();
    for (int64_t at = 0; at < length; at += static_cast<int64_t>(block_units)) {
      QelDescStr piece;
      piece.assign_mid(text, at, static_cast<int64_t>(block_units));
      m_pieces.push_back(piece);
    }
    m_encoding = text.get_encoding();
  }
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

// Every token of the text (block size 0: the text is one piece), switching
// modes as the descriptors ask. A failed token is recorded as -1.
std::vector<Token> scan(const QelDescStr& text, uint32_t block_size = 0, int64_t limit = -1) {
  QelSmartPtr<QelTextEnumerator> source(block_size ? static_cast<QelTextEnumerator*>(new PiecesEnumerator(text, block_size))
                                                   : new QelDescStrTextEnumerator(text));
  QelTableScanner scanner;
  scanner.automaton().bind_tables(&kTables, classify, nullptr);
  scanner.set_source(source.get());
  std::vector<Token> tokens;
  for (int guard = 0; guard < 1000; ++guard) {
    int32_t d = -1;
    const int32_t r = scanner.next_token(d, limit);
    if (r == QelTableScanner::end_of_text) break;
    if (r != QelTableScanner::token) {
      tokens.push_back({-1, utf8(scanner.get_token_text()), scanner.token_parts().count()});
      continue;
    }
    tokens.push_back({d, utf8(scanner.get_token_text()), scanner.token_parts().count()});
    uint32_t mode = 0;
    if (scanner.automaton().mode_switch_of(d, mode)) scanner.automaton().select_mode(mode);
  }
  return tokens;
}

}  // namespace

TEST(Scanner, LongestMatchTokensInOnePiece) {
  const std::vector<Token> expected = {{0, "abc", 1}, {2, " ", 1}, {1, "123", 1}, {3, "+", 1},
                                       {0, "x9", 1},  {2, "  ", 1}, {1, "7", 1}};
  EXPECT_EQ(scan(u8("abc 123+x9  7")), expected);
}

TEST(Scanner, TokenSpanningPiecesIsDeliveredOnceWithItsParts) {
  // Blocks of four units: "hell" "o wo" "rld1" "2".
  const std::vector<Token> expected = {{0, "hello", 2}, {2, " ", 1}, {0, "world12", 3}};
  EXPECT_EQ(scan(u8("hello world12"), 4), expected);
  // The same over UTF-16 pieces.
  EXPECT_EQ(scan(QEL_STR(u"hello world12"), 4), expected);
  // A comment over four pieces ("ab#c" "d ef" "gh i" "j#kl"); it switches
  // to the mode of single characters, whose token switches back.
  const std::vector<Token> comment = {{0, "ab", 1}, {4, "#cd efgh ij#", 4}, {5, "k", 1}, {0, "l", 1}};
  EXPECT_EQ(scan(u8("ab#cd efgh ij#kl"), 4), comment);
}

TEST(Scanner, PiecesThatSplitCodePointsAreReadAligned) {
  // Blocks of three bytes cut every other é in two; the scanner reads
  // through an aligned view and never sees half a code point.
  QelSmartPtr<QelTextEnumerator> source(new PiecesEnumerator(u8("ééé€ 1"), 3, false));
  QelTableScanner scanner;
  scanner.automaton().bind_tables(&kTables, classify, nullptr);
  scanner.set_source(source.get());
  int32_t d = -1;
  ASSERT_EQ(scanner.next_token(d), QelTableScanner::token);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(utf8(scanner.get_token_text()), "ééé€");
  EXPECT_EQ(scanner.get_position(), 9u);
}

TEST(Scanner, EndOfTextAcceptsWhatTheStateReached) {
  EXPECT_EQ(scan(u8("abc")), (std::vector<Token>{{0, "abc", 1}}));
  // A comment that never ends: the state accepts nothing.
  EXPECT_EQ(scan(u8("x #open")), (std::vector<Token>{{0, "x", 1}, {2, " ", 1}, {-1, "#open", 1}}));
  EXPECT_EQ(scan(u8("")), std::vector<Token>{});
}

TEST(Scanner, MultiUnitCodePointsMakeOneTransitionWithTheirWholeClass) {
  std::vector<uint32_t> classified;
  g_classified = &classified;
  // é is at most 254 and its own class; € is classified as a letter, 😀 as
  // other. Each is one token character whatever its units.
  const std::vector<Token> expected = {{0, "é€ab", 1}, {3, "😀", 1}, {0, "c", 1}};
  EXPECT_EQ(scan(u8("é€ab😀c")), expected);
  EXPECT_EQ(scan(QEL_STR(u"é€ab😀c")), expected);
  EXPECT_EQ(scan(QEL_STR(U"é€ab😀c")), expected);
  g_classified = nullptr;
  // Only whole code points above 254 reach the callback: 😀 once where it
  // ends the identifier and once as its own token.
  const std::vector<uint32_t> once = {0x20AC, 0x1F600, 0x1F600};
  std::vector<uint32_t> three_times;
  for (int i = 0; i < 3; ++i) three_times.insert(three_times.end(), once.begin(), once.end());
  EXPECT_EQ(classified, three_times);

  // The limit counts transitions: two of them take é and € (5 bytes).
  QelScanAutomaton automaton;
  automaton.bind_tables(&kTables, classify, nullptr);
  const QelDescStr text = u8("é€ab");
  automaton.set_encoding(text.get_descriptor());
  uint64_t position = 0;
  int64_t limit = 2;
  EXPECT_EQ(automaton.run(text.get_data(), position, text.byte_length(), limit), 1);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(limit, 0);
  EXPECT_EQ(automaton.result(), 0);

  // A surrogate pair split over two runs moves once, at its second unit.
  const QelDescStr pair = QEL_STR(u"a😀");
  automaton.set_encoding(pair.get_descriptor());
  automaton.reset();
  position = 0;
  limit = -1;
  EXPECT_EQ(automaton.run(pair.get_data(), position, 2, limit), 0);
  EXPECT_EQ(automaton.state(), 1);  // inside the identifier, the pair half read
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(automaton.run(pair.get_data(), position, 3, limit), 1);
  EXPECT_EQ(position, 2u);  // not consumed, not split: the next token starts at it
  EXPECT_EQ(automaton.result(), 0);
}

TEST(Scanner, LimitedTokensStopBeforeWideCodePoints) {
  const QelDescStr text = QEL_STR(u"ab中文cd");
  EXPECT_EQ(scan(text), (std::vector<Token>{{0, "ab中文cd", 1}}));
  EXPECT_EQ(scan(text, 0, 10), (std::vector<Token>{{0, "ab", 1}, {0, "中", 1}, {0, "文", 1}, {0, "cd", 1}}));
  EXPECT_EQ(scan(u8("abcdef"), 0, 4), (std::vector<Token>{{0, "abcd", 1}, {0, "ef", 1}}));
}

TEST(Scanner, PositionsLinesAndParts) {
  QelSmartPtr<QelTextEnumerator> source(new PiecesEnumerator(u8("ab #x\ny\r\nzz# c"), 4));
  QelTableScanner scanner;
  scanner.automaton().bind_tables(&kTables, classify, nullptr);
  EXPECT_EQ(scanner.get_token_encoding(), QelEncoding::unspecified);
  scanner.set_source(source.get());
  EXPECT_EQ(scanner.get_position(), 0u);
  int32_t d = -1;
  ASSERT_EQ(scanner.next_token(d), QelTableScanner::token);
  EXPECT_EQ(scanner.get_position(), 2u);
  EXPECT_EQ(scanner.count_token_lines(), 0u);
  scanner.set_position(3);
  ASSERT_EQ(scanner.next_token(d), QelTableScanner::token);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(scanner.get_position(), 12u);
  EXPECT_EQ(scanner.get_token_length(), 9u);
  EXPECT_EQ(scanner.get_token_encoding(), QelEncoding::utf8);
  uint64_t last = 0;
  EXPECT_EQ(scanner.count_token_lines(&last), 2u);
  EXPECT_EQ(last, 3u);  // "zz#"
  const uint32_t parts = scanner.token_parts().count();
  ASSERT_EQ(parts, 3u);
  scanner.drop_last_token_parts(1);
  EXPECT_EQ(utf8(scanner.get_token_text()), "#x\ny\r");  // pieces "ab #" "x\ny\r" "\nzz#" " c"
  EXPECT_EQ(scanner.count_token_lines(&last), 2u);
  EXPECT_EQ(last, 0u);
  scanner.reset_token();
  EXPECT_EQ(scanner.get_token_length(), 0u);
  scanner.set_position(14);
  EXPECT_EQ(scanner.next_token(d), QelTableScanner::end_of_text);
}

// --- the string arena ---------------------------------------------------------------------

namespace {

bool in_block(const QelStringArena& arena, const QelDescStr& s, int64_t* offset = nullptr) {
  return s.is_inside(arena.current_block(), offset);
}

}  // namespace

TEST(StringArena, ShortStringsShareABlockEachFollowedByAZeroUnit) {
  QelStringArena arena(512, true);
  QelDescStr a = QEL_STR(u"alpha");
  QelDescStr b(std::string("beta").c_str(), 4, QelEncoding::utf8);
  arena.pack_string(a, true);
  arena.pack_string(b, true);
  int64_t at_a = -1, at_b = -1;
  ASSERT_TRUE(in_block(arena, a, &at_a));
  ASSERT_TRUE(in_block(arena, b, &at_b));
  EXPECT_EQ(at_a, 0);
  EXPECT_EQ(at_b, 12);  // 10 bytes and a zero unit of 2
  EXPECT_EQ(arena.used(), 17u);
  EXPECT_EQ(std::memcmp(a.get_data() + 10, "\0\0", 2), 0);
  EXPECT_EQ(b.get_data()[4], 0);
  EXPECT_TRUE(a.has_terminator(2));
  EXPECT_EQ(a, QEL_STR(u"alpha"));
  EXPECT_EQ(a.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(b.get_encoding(), QelEncoding::utf8);
  // Packing again leaves a string where it is.
  arena.pack_string(a, true);
  EXPECT_EQ(arena.used(), 17u);

  // Alignment above 8 is taken as 8; without zero-fill nothing follows.
  QelDescStr c = QEL_STR(u"c");
  arena.pack(c, 64, true, false);
  int64_t at_c = -1;
  ASSERT_TRUE(in_block(arena, c, &at_c));
  EXPECT_EQ(at_c, 24);
  EXPECT_EQ(arena.used(), 26u);
}

TEST(StringArena, OverflowingStringsOwnTheirBufferAndBlocksOutliveTheArena) {
  QelDescStr big;
  QelDescStr small_one = QEL_STR(u"x");
  {
    QelStringArena arena(512, true);
    // 300 UTF-16 units: 600 bytes do not fit a block.
    std::u16string units(300, u'q');
    big = QelDescStr(units.c_str(), 300);
    QelDescStr shared = big;  // a second holder: the pack must copy
    arena.pack_string(big, true);
    EXPECT_FALSE(in_block(arena, big));
    ASSERT_NE(big.get_buffer(), nullptr);
    EXPECT_EQ(big.get_buffer()->ref_count.load(), 1);
    EXPECT_NE(big.get_data(), shared.get_data());
    EXPECT_TRUE(big.has_terminator(2));
    EXPECT_EQ(big, shared);

    // Strings that reach a block's end start a new block.
    std::vector<QelDescStr> many;
    for (int i = 0; i < 40; ++i) {
      many.push_back(QelDescStr(u"twenty-byte name", 16));
      arena.pack_string(many.back(), true);
    }
    EXPECT_TRUE(in_block(arena, many.back()));
    EXPECT_FALSE(in_block(arena, many.front()));
    EXPECT_EQ(many.front(), QelDescStr(u"twenty-byte name", 16));
    arena.pack_string(small_one, true);

    // Without force, an unshared buffer of more than 16 bytes is left alone.
    QelDescStr owned(u"an unshared buffer", 18);
    const uint8_t* before = owned.get_data();
    arena.pack_string(owned, false);
    EXPECT_EQ(owned.get_data(), before);
    arena.set_block_size(64);
    EXPECT_EQ(arena.current_block().byte_length(), 0u);
  }
  // The block is counted: the packed string outlives the arena.
  EXPECT_EQ(small_one, QEL_STR(u"x"));
}

TEST(CodePair, FirstLastBetweenAndOutside) {
  const QelCodePair table[] = {{0x20, 1}, {0x41, 2}, {0x100, 3}, {0x2000, 4}, {0x20AC, 5}, {0xFFFF, 6}};
  struct Case {
    uint32_t code;
    int32_t value;
  };
  const Case cases[] = {{0x20, 1},  {0xFFFF, 6}, {0x41, 2},  {0x100, 3},  {0x2000, 4}, {0x20AC, 5},
                        {0x42, -1}, {0x1F, -1},  {0x0, -1},  {0x10000, -1}, {0x20AB, -1}};
  for (const Case& c : cases) EXPECT_EQ(qel_lookup_code_pair(c.code, table, 6, -1), c.value) << c.code;
  EXPECT_EQ(qel_lookup_code_pair(0x20, table, 0, 9), 9);
  EXPECT_EQ(qel_lookup_code_pair(0x20, table, 1, 9), 1);
  EXPECT_EQ(qel_lookup_code_pair(0x41, table, 1, 9), 9);
  EXPECT_EQ(qel_lookup_code_pair(0x41, table, 2, 9), 2);
}
