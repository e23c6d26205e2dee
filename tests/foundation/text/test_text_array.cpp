// Token arrays: loading texts and pieces, direct and compact modes (compact
// forced with small steps must answer every lookup as direct mode does),
// text reading across pieces, and the 32-bit position limit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/desc_str_text.h"
#include "foundation/io_test_util.h"
#include "foundation/text/qel_text_array.h"

using QelTextBreaking::Algorithm;

namespace {

// One token as a test compares it: [start, end) in code units of the array's text, and its class.
// Equality covers all three fields, so a wrong class fails a comparison as surely as a wrong
// boundary.
struct Token {
  uint32_t start;
  uint32_t end;
  uint8_t type;
  friend bool operator==(const Token&, const Token&) = default;
};

std::vector<Token> tokens_of(const QelTextArray& a) {
  std::vector<Token> out;
  QelTextArray::UsageCtxt ctx;
  for (uint32_t i = 0; i < a.get_token_count(); ++i) {
    Token t{};
    a.get_token(ctx, i, &t.start, &t.end, &t.type);
    out.push_back(t);
  }
  return out;
}

// The length counts bytes, so positions in an array loaded from it are byte positions: é takes
// two.
QelDescStr utf8(const std::string& s) { return QelDescStr(s.data(), int64_t(s.size()), QelEncoding::utf8); }

// Each call builds a new algorithm, so two arrays under comparison never share scanning state.
QelSmartPtr<Algorithm> make(int which) {
  switch (which) {
    case 0:
      return QelSmartPtr<Algorithm>(new QelTextBreaking::LineAlgorithm(true));
    case 1:
      return QelSmartPtr<Algorithm>(new QelTextBreaking::DefaultWordAlgorithm());
    case 2:
      return QelSmartPtr<Algorithm>(new QelTextBreaking::XmlAlgorithm());
    default:
      return QelSmartPtr<Algorithm>(new QelTextBreaking::CharAlgorithm());
  }
}

// A text of this tree's sources with every kind of line end.
std::string sample_text() {
  std::string base = io_test::read_file(std::string(BIVANE_SOURCE_DIR) + "/foundation/text/qel_text_array.h");
  std::string out;
  int k = 0;
  for (char c : base) {
    if (c == '\n') {
      const char* ends[] = {"\n", "\r\n", "\r", "\n\n"};
      out += ends[k++ % 4];
    } else {
      out += c;
    }
  }
  // The tail exercises the XML states: a > inside quotes, CR LF in text, a comment, and a CDATA
  // section whose content ]] runs straight into its closing ]]>.
  for (int i = 0; i < 40; ++i) out += "<a x='1>'>é\r\n<!-- c --><![CDATA[]]]]></a>";
  return out;
}

}  // namespace

TEST(QelTextArray, LinesOfAText) {
  QelTextArray a;
  // No algorithm is set, so lines are the default, with a final empty line: the closing LF at 7
  // yields the extra token [8, 8).
  ASSERT_EQ(a.load(QEL_STR(u"a\r\nbb\rc\n")), 0);
  EXPECT_FALSE(a.is_compact());
  EXPECT_TRUE(a.is_contiguous());
  EXPECT_FALSE(a.is_typed());
  EXPECT_EQ(a.get_end_position(), 8u);
  EXPECT_EQ(tokens_of(a), (std::vector<Token>{{0, 3, 0}, {3, 6, 0}, {6, 8, 0}, {8, 8, 0}}));
  QelTextArray::UsageCtxt ctx;
  uint32_t offset = 99;
  EXPECT_EQ(a.find_token(ctx, 4, &offset), 1u);
  EXPECT_EQ(offset, 1u);
  // The empty token 3 also starts at 8, yet the end position maps to the token count, 4, not to 3.
  EXPECT_EQ(a.find_token(ctx, 8, &offset), 4u);  // the end position
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(a.find_token(ctx, 0, &offset), 0u);
  uint32_t s = 1, e = 1;
  a.get_token(ctx, 4, &s, &e);
  EXPECT_EQ(s, 8u);
  EXPECT_EQ(e, 8u);
  a.get_token_starts(ctx, 1, 3, &s, &e);
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(e, 8u);
  // Tokens 1 and 2 together cover [3, 8); were the 2 an exclusive end index, the text would stop
  // at bb and its CR.
  EXPECT_EQ(units_of(a.get_tokens_text(ctx, 1, 2)), u"bb\rc\n");
  EXPECT_TRUE(a.get_tokens_text(ctx, 1, 0).is_empty());
  QelDescStr text;
  a.get_token_text(ctx, 1, 1, text);
  EXPECT_EQ(units_of(text), u"b\r");
  a.get_token_text(ctx, 1, 0, text, 2);
  EXPECT_EQ(units_of(text), u"bb");
  EXPECT_EQ(units_of(a.get_whole_text()), u"a\r\nbb\rc\n");

  QelTextArray empty;
  EXPECT_TRUE(empty.get_whole_text().is_empty());
  ASSERT_EQ(empty.load(QelDescStr()), 0);
  EXPECT_EQ(tokens_of(empty), (std::vector<Token>{{0, 0, 0}}));
}

TEST(QelTextArray, CompactModeAnswersAsDirectMode) {
  const std::string sample = sample_text();
  std::mt19937 random(7);
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    QelTextArray direct;
    direct.set_algorithm(make(which));
    ASSERT_EQ(direct.load(utf8(sample)), 0);
    // The comparison means something only if this array stays direct; otherwise both sides would
    // go through the compact lookup.
    ASSERT_FALSE(direct.is_compact());
    const std::vector<Token> expected = tokens_of(direct);
    ASSERT_GT(expected.size(), 100u);
    const uint32_t end = direct.get_end_position();
    for (uint32_t step : {2u, 3u, 7u, 64u}) {
      SCOPED_TRACE(step);
      QelTextArray compact;
      compact.set_algorithm(make(which));
      compact.set_forced_step(step);
      ASSERT_EQ(compact.load(utf8(sample)), 0);
      ASSERT_TRUE(compact.is_compact());
      EXPECT_EQ(compact.get_token_index_step(), step);
      EXPECT_EQ(tokens_of(compact), expected);
      // Every position, in order and then at random, with one context each.
      QelTextArray::UsageCtxt cd, cc;
      for (uint32_t p = 0; p <= end; ++p) {
        uint32_t od = 0, oc = 0;
        ASSERT_EQ(compact.find_token(cc, p, &oc), direct.find_token(cd, p, &od)) << p;
        ASSERT_EQ(oc, od) << p;
      }
      // Random jumps reuse cc and cd, so whatever a context keeps from the last lookup must not
      // spoil the next answer. Position end and index expected.size() can be drawn too.
      for (int k = 0; k < 3000; ++k) {
        const uint32_t p = random() % (end + 1);
        uint32_t od = 0, oc = 0;
        ASSERT_EQ(compact.find_token(cc, p, &oc), direct.find_token(cd, p, &od)) << p;
        ASSERT_EQ(oc, od) << p;
        const uint32_t i = random() % (expected.size() + 1);
        Token a{}, b{};
        compact.get_token(cc, i, &a.start, &a.end, &a.type);
        direct.get_token(cd, i, &b.start, &b.end, &b.type);
        ASSERT_EQ(a, b) << i;
        // Backwards from the end with a fresh context each time.
        QelTextArray::UsageCtxt fresh;
        // Walks from the last token to the first and wraps: with 101 tokens, k = 100 gives j = 0
        // and k = 101 gives 100 again.
        const uint32_t j = static_cast<uint32_t>(expected.size() - 1 - (k % expected.size()));
        compact.get_token(fresh, j, &a.start, &a.end, &a.type);
        ASSERT_EQ(a, expected[j]) << j;
      }
      EXPECT_EQ(bytes_of(compact.get_text(10, 500)), sample.substr(10, 490));
    }
  }
}

TEST(QelTextArray, StepsFollowTheLength) {
  struct Case {
    uint32_t units;
    uint32_t step;
  };
  // One unit over 15728640 still gives step 1 and twice that length gives 2, so the step does not
  // round up.
  for (const Case& c : {Case{15728640, 1}, Case{15728641, 1}, Case{2 * 15728640, 2}}) {
    std::string text(c.units, 'x');
    // The first LF is at 1000, so token 0 has 1001 units and token i starts at 1000 * i + 1.
    for (size_t i = 1000; i < text.size(); i += 1000) text[i] = '\n';
    QelTextArray a;
    ASSERT_EQ(a.load(QelDescStr::attached(text.data(), int64_t(text.size()), QelEncoding::cp1252)), 0);
    EXPECT_EQ(a.get_token_index_step(), c.step) << c.units;
    EXPECT_EQ(a.get_piece_index_step(), c.step);
    // For 15728640 units there are 15728639 / 1000 = 15728 LFs, and the unfinished last line makes
    // 15729 tokens.
    EXPECT_EQ(a.get_token_count(), (text.size() - 1) / 1000 + 1);
    QelTextArray::UsageCtxt ctx;
    uint32_t offset = 0;
    // Position 777003 lies in token 777, which starts at 777001, hence offset 2.
    EXPECT_EQ(a.find_token(ctx, 1000 * 777 + 3, &offset), 777u);
    EXPECT_EQ(offset, 2u);
    EXPECT_EQ(a.find_token(ctx, c.units, &offset), a.get_token_count());
  }
}

TEST(QelTextArray, PiecesBorrowedCopiedOrTaken) {
  QelTextArray::Pieces pieces;
  for (const char16_t* p : {u"ab", u"", u"c\nd", u"", u"e\r"}) pieces.push_back(QelDescStr(p));
  QelTextArray a;
  // With true each piece is one token as it stands: the LF between c and d does not break it, and
  // an empty piece gives an empty token.
  ASSERT_EQ(a.load_pieces(pieces, true, QelTextArray::borrow), 0);
  EXPECT_FALSE(a.owns_text());
  EXPECT_EQ(tokens_of(a), (std::vector<Token>{{0, 2, 0}, {2, 2, 0}, {2, 5, 0}, {5, 5, 0}, {5, 7, 0}}));
  EXPECT_EQ(a.get_end_position(), 7u);

  ASSERT_EQ(a.load_pieces(pieces, false, QelTextArray::copy), 0);
  EXPECT_TRUE(a.owns_text());
  EXPECT_EQ(pieces.count(), 5u);
  EXPECT_EQ(a.get_piece(2).get_data(), pieces.get(2)->get_data());  // the strings share their buffers
  EXPECT_EQ(tokens_of(a), (std::vector<Token>{{0, 4, 0}, {4, 7, 0}, {7, 7, 0}}));

  // Ranges inside one piece share it; others are joined.
  const QelDescStr inside = a.get_text(3, 5);
  EXPECT_EQ(units_of(inside), u"\nd");
  int64_t at = 0;
  EXPECT_TRUE(inside.is_inside(a.get_piece(2), &at));
  EXPECT_EQ(units_of(a.get_text(1, 6)), u"bc\nde");
  EXPECT_EQ(units_of(a.get_text(2, 5)), u"c\nd");  // starts after the empty piece, ends at the piece end
  EXPECT_TRUE(a.get_text(5, 5).is_empty());
  EXPECT_EQ(units_of(a.get_whole_text()), u"abc\nde\r");
  EXPECT_EQ(a.get_piece_start(4), 5u);

  QelTextArray b;
  ASSERT_EQ(b.load_pieces(pieces, false, QelTextArray::take), 0);
  EXPECT_EQ(pieces.count(), 0u);
  EXPECT_EQ(b.get_piece_count(), 5u);
  b.append_piece(QEL_STR(u"f\n"));
  ASSERT_EQ(b.tokenize(), 0);
  EXPECT_EQ(units_of(b.get_whole_text()), u"abc\nde\rf\n");
  EXPECT_EQ(b.get_token_count(), 4u);

  // Appending to a borrowed text starts an owned one.
  QelTextArray::Pieces borrowed;
  borrowed.push_back(QEL_STR(u"x\n"));
  QelTextArray d;
  ASSERT_EQ(d.load_pieces(borrowed, false, QelTextArray::borrow), 0);
  d.append_piece(QEL_STR(u"y"));
  EXPECT_TRUE(d.owns_text());
  ASSERT_EQ(d.tokenize(), 0);
  EXPECT_EQ(units_of(d.get_whole_text()), u"y");
  EXPECT_EQ(borrowed.count(), 1u);

  QelTextArray c;
  c.take_over(b);
  EXPECT_EQ(b.get_piece_count(), 0u);
  EXPECT_EQ(b.get_token_count(), 0u);
  EXPECT_EQ(c.get_token_count(), 4u);
  EXPECT_TRUE(c.owns_text());
  EXPECT_EQ(units_of(c.get_text(6, 9)), u"\rf\n");
}

TEST(QelTextArray, TextIteratorCrossesPieces) {
  QelTextArray::Pieces pieces;
  // In units: a at 0, the emoji's surrogate pair at 1 and 2, b at 3, é at 4, LF at 5. The pieces
  // change at 3 and 4, with an empty one at 3.
  for (const char16_t* p : {u"a😀", u"", u"b", u"é\n"}) pieces.push_back(QelDescStr(p));
  QelTextArray a;
  ASSERT_EQ(a.load_pieces(pieces, false, QelTextArray::borrow), 0);
  QelTextArray::TextIterator it(a, 0, a.get_end_position());
  std::u32string seen;
  while (!it.at_end()) seen += char32_t(*it++);
  EXPECT_EQ(seen, U"a😀bé\n");
  EXPECT_EQ(*it, 0u);
  std::u32string back;
  while (!it.at_start()) back += char32_t(*--it);
  EXPECT_EQ(back, U"\néb😀a");
  // The bounds need not match pieces: 1 is in the middle of piece 0. One step passes both
  // surrogates, from 1 to 3, and over the empty piece to b; the next reaches the limit 4, short of
  // the text's end.
  QelTextArray::TextIterator mid(a, 1, 4);
  EXPECT_EQ(*mid, 0x1F600u);
  ++mid;
  EXPECT_EQ(mid.position(), 3u);
  EXPECT_EQ(*mid, uint32_t('b'));
  ++mid;
  EXPECT_TRUE(mid.at_end());
}

TEST(QelTextArray, TypedAndGappedTokens) {
  QelTextArray a;
  a.set_algorithm(QelSmartPtr<Algorithm>(new QelTextBreaking::DefaultWordAlgorithm()));
  ASSERT_EQ(a.load(QEL_STR(u"\u0001ab 12")), 0);
  EXPECT_TRUE(a.is_typed());
  EXPECT_EQ(tokens_of(a), (std::vector<Token>{{1, 3, 1}, {3, 4, 2}, {4, 6, 4}}));
  QelTextArray::UsageCtxt ctx;
  uint32_t offset = 9;
  EXPECT_EQ(a.find_token(ctx, 0, &offset), 0u);  // before the first token
  EXPECT_EQ(offset, 0u);

  QelTextArray x;
  x.set_algorithm(QelSmartPtr<Algorithm>(new QelTextBreaking::XmlAlgorithm(1)));
  EXPECT_EQ(x.load(QEL_STR(u"<a/>")), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(x.get_token_count(), 0u);
}

TEST(QelTextArray, TextsOf2To32UnitsAreRefused) {
  // 64 pieces of 64 MiB over one buffer: 2^32 units.
  std::vector<char> buffer(size_t(1) << 26, 'a');
  QelTextArray::Pieces pieces;
  // 2^32 is one more than a uint32_t can hold, so a 32-bit sum of the lengths would wrap to 0 and
  // pass for an empty text.
  for (int k = 0; k < 64; ++k) pieces.push_back(QelDescStr::attached(buffer.data(), int64_t(buffer.size()), QelEncoding::cp1252));
  QelTextArray a;
  // A refused take must leave the list alone: the checks below and the append loop after it still
  // use all 64 pieces.
  for (auto mode : {QelTextArray::borrow, QelTextArray::take}) {
    EXPECT_EQ(a.load_pieces(pieces, false, mode), QEL_ERR_NO_MEMORY);
    EXPECT_EQ(thread_text(), u"text too long for token positions (2^32 code units or more)");
    EXPECT_EQ(pieces.count(), 64u);  // the caller keeps its pieces
    EXPECT_EQ(a.get_token_count(), 0u);
  }
  // Appended pieces are measured when they are tokenized.
  QelTextArray b;
  for (int k = 0; k < 64; ++k) b.append_piece(*pieces.get(k));
  EXPECT_EQ(b.tokenize(), QEL_ERR_NO_MEMORY);
  EXPECT_EQ(b.get_piece_count(), 0u);
  EXPECT_EQ(b.get_end_position(), 0u);
}

TEST(QelTextArray, WordsAroundSkippedControlCharactersKeepTheirPlaces) {
  // Words leave control and format characters out of every item, although
  // the algorithm calls its items contiguous: both modes must give exactly
  // the algorithm's items.
  std::u16string text;
  // One block has 9 units and four items: ab at 0, cd at 3, the space at 5, e at 7; positions 2, 6
  // and 8 are the gaps. Only the very last U+0007 becomes an item, since it is pending at the end.
  for (int i = 0; i < 50; ++i) text += u"ab\u0001cd \u00ADe\u0007";
  QelTextBreaking::DefaultWordAlgorithm words;
  words.set_text(QelDescStr(text.data(), int64_t(text.size())), 0);
  std::vector<Token> expected;
  for (;;) {
    uint64_t s = 0, e = 0;
    uint8_t t = 0;
    if (words.get_next_item(s, e, t) != QelTextBreaking::kItem) break;
    expected.push_back({uint32_t(s), uint32_t(e), t});
  }
  ASSERT_EQ(expected[1].start, 3u);
  // 0 gives direct mode, 3 and 4 the compact one. With four items a block, every fourth token sits
  // at the same place in its block while every third drifts through it, so the gaps fall
  // differently.
  for (uint32_t step : {0u, 3u, 4u}) {
    SCOPED_TRACE(step);
    QelTextArray a;
    a.set_algorithm(QelSmartPtr<Algorithm>(new QelTextBreaking::DefaultWordAlgorithm()));
    a.set_forced_step(step);
    ASSERT_EQ(a.load(QelDescStr(text.data(), int64_t(text.size()))), 0);
    // The array judges by the items it received, not by the algorithm's is_contiguous, which is
    // true for words.
    EXPECT_FALSE(a.is_contiguous());
    EXPECT_EQ(tokens_of(a), expected);
    QelTextArray::UsageCtxt ctx;
    uint32_t offset = 9;
    EXPECT_EQ(a.find_token(ctx, 4, &offset), 1u);
    EXPECT_EQ(offset, 1u);
  }
  // A text without such characters keeps the contiguous form.
  QelTextArray plain;
  plain.set_algorithm(QelSmartPtr<Algorithm>(new QelTextBreaking::DefaultWordAlgorithm()));
  ASSERT_EQ(plain.load(QEL_STR(u"ab cd")), 0);
  EXPECT_TRUE(plain.is_contiguous());
}
