// The find and replace engine over an in-memory pane, and against grep/sed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/text/doc_text_find_replace.h"
#include "documents/text/doc_text_find_replace_memory.h"
#include "tests/documents_text/find_test_options.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using Engine = QxFindReplaceEngine;
using Range = Engine::Range;

using find_test::options;

// The pane stands in for several of the engine's collaborators at once, the text included. A new
// Engine is made per call, so what carries over from one search to the next lives in the caller's
// state and in the pane (its text and selection). A series of searches must therefore pass the
// same state object again.
int32_t run(QxFindReplaceMemoryPane& pane, const Engine::SOptions& o, int32_t mode, Engine::SSearchState& state,
            Range& found) {
  Engine engine;
  return engine.search(o, found, mode, o.search_up, pane.text(), state, pane, pane, pane, &pane);
}

// Builds a pane of its own from the text, so nothing set on a caller's pane (differences,
// selection) has an effect here. The count is parsed from the last event, "count N", by skipping
// the six characters of "count ". A search that returns an error code gives 0 as well, so 0 does
// not tell a failure from no match.
uint64_t mark_count(const std::string& text, const Engine::SOptions& o) {
  QxFindReplaceMemoryPane pane(text);
  Engine::SSearchState state;
  Range found = Engine::none_range;
  if (run(pane, o, Engine::mark_all, state, found) != 0) return 0;
  return std::stoull(pane.events.back().substr(6));
}

std::string shell(const std::string& command) { return command_output(command); }

TEST(FindReplacePattern, EscapesTheFourteenAndControlCharacters) {
  Engine::SOptions o = options(".[]{}()\\*+?|^$\tq");
  // Fourteen characters get a backslash, the tab becomes the escape \x09, and the plain letter q
  // passes unchanged.
  EXPECT_EQ(o.get_find_pattern().to_wide(), QelDescStr("\\.\\[\\]\\{\\}\\(\\)\\\\\\*\\+\\?\\|\\^\\$\\x09q").to_wide());
  o.regular_expression = true;
  // With regular_expression set the pattern is the typed text itself, so anyone who wants the
  // escaped form has to ask for it before setting the flag.
  EXPECT_EQ(o.get_find_pattern().to_wide(), o.text_to_find.to_wide());
  Engine::SOptions a = options("x"), b = options("x");
  EXPECT_TRUE(a == b);
  b.wrap = true;
  EXPECT_FALSE(a == b);
  // Copying a back undoes the wrap difference, so the last check rests on the valid flag alone.
  b = a;
  b.valid = false;
  EXPECT_FALSE(a == b);
}

// Mark-all counts: literal vs regular expression, whole word, case.
TEST(FindReplaceSearch, MarkAllTable) {
  // Some rows share a text and differ in one flag, so the count shows that flag's effect: "a.b"
  // occurs twice literally, but as an expression its dot also takes "axb", which gives 3. With
  // whole word, the "cat" inside "concat" drops out while the one before the full stop stays.
  struct Case {
    const char* text;
    const char* find;
    bool regex, whole, match_case;
    uint64_t count;
  } cases[] = {
      {"a.b axb a.b", "a.b", false, false, true, 2},
      {"a.b axb a.b", "a.b", true, false, true, 3},
      {"x[1] x1", "x[1]", false, false, true, 1},
      {"c:\\d c:d", "c:\\d", false, false, true, 1},
      {"a\tb a b", "a\tb", false, false, true, 1},
      {"cat concat cat.", "cat", false, true, true, 2},
      {"Cat cAT cat", "cat", false, false, false, 3},
      {"Cat cAT cat", "cat", false, false, true, 1},
      {"one\ntwo\n\nthree", "^", true, false, true, 4},
      {"abc", "q", false, false, true, 0},
  };
  for (const Case& c : cases) {
    Engine::SOptions o = options(c.find);
    o.regular_expression = c.regex;
    o.whole_word = c.whole;
    o.match_case = c.match_case;
    EXPECT_EQ(mark_count(c.text, o), c.count) << c.text << " / " << c.find;
  }
  // "^" marks each line once.
  QxFindReplaceMemoryPane pane("one\ntwo\n\nthree");
  Engine::SSearchState state;
  Range found = Engine::none_range;
  Engine::SOptions o = options("^");
  o.regular_expression = true;
  ASSERT_EQ(run(pane, o, Engine::mark_all, state, found), 0);
  EXPECT_EQ(pane.marked_lines, (std::set<int64_t>{0, 1, 2, 3}));
  // The range handed back is the first mark: start 0 and length 0, as "^" takes no characters.
  EXPECT_EQ(found, (Range{0, 0}));
}

// A text read in blocks of a few bytes (three unless told), so that
// matches straddle blocks (and characters are cut, as in a text pane's
// blocks). It reads the bytes it is given as they change.
class SmallBlocks final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // Keeps a reference to the bytes, not a copy, so the string has to outlive this object. The size
  // must not be 0, as the positions are computed modulo it.
  explicit SmallBlocks(const std::string& bytes, uint64_t size = 3) : m_bytes(bytes), m_size(size) {}
  // Gives the block that holds the position and the position's offset inside it. With blocks of 3
  // over 8 bytes, position 7 gives offset 1 and a piece starting at 6 that is 2 bytes long,
  // because the last block is cut at the end of the text.
  void read_block(uint64_t at, QelDescStr& piece, uint64_t& offset) override {
    offset = at % m_size;
    // The clamp keeps the start inside the text for a position beyond the end, so the length
    // computed from it cannot wrap below zero.
    const uint64_t start = std::min<uint64_t>(at - offset, m_bytes.size());
    piece = QelDescStr(reinterpret_cast<const uint8_t*>(m_bytes.data() + start),
                       int64_t(std::min<uint64_t>(m_size, m_bytes.size() - start)), QelEncoding::utf8);
    // At this point the piece is empty, and an offset left over from the modulo would point
    // outside it. With 8 bytes and blocks of 3, position 11 would otherwise keep offset 2.
    if (start == m_bytes.size()) offset = 0;
  }
  uint32_t get_block_size() const override { return uint32_t(m_size); }
  // From inside a block this goes to that block's own start, and from a start to the block before.
  // With blocks of 3, position 7 gives 6, 6 gives 3, and 0 gives npos.
  uint64_t previous_block_position(uint64_t at) override {
    return at % m_size ? at - at % m_size : at >= m_size ? at - m_size : npos;
  }
  // The result may lie past the end of the text: with 8 bytes and blocks of 3, position 7 gives 9.
  // A call with that value then gives npos.
  uint64_t next_block_position(uint64_t at) override { return at >= m_bytes.size() ? npos : at - at % m_size + m_size; }
  uint64_t block_start(uint64_t at) override { return at - at % m_size; }
  uint64_t get_length() const override { return m_bytes.size(); }
  uint32_t get_encoding() const override { return QelEncoding::utf8; }

 private:
  const std::string& m_bytes;
  uint64_t m_size;
};

// A plain search goes by bytes: it finds what the expression finds (the
// same text escaped), across blocks, in ill-formed text too, with and
// without case (characters beyond ASCII that fold to a letter of the text
// to find included), and marks the same lines.
TEST(FindReplaceSearch, PlainSearchFindsWhatTheExpressionFinds) {
  struct Case {
    std::string text;
    const char* find;
    bool match_case = true;
  } cases[] = {
      {"abcabcabcab\ncab", "cab"},
      {"aaaaaaa\naaa", "aa"},
      {"x.y x.y\nx.yx.y", "x.y"},
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC\xC3 \xE2\x82\xAC\xAC\xE2\x82", "\xE2\x82\xAC"},
      {"\xFF\xFE" "ab\xC3" "ab\x80" "ab", "ab"},
      {"no match here", "zz"},
      {"ab", "abc"},
      {"Program PROGRAM\nprogRam prog", "program", false},
      {"aBcAbC\nabcab", "ABC", false},
      {"\xE2\x84\xAA\xE2\x84\xAA" "ey key\nKEY", "key", false},
      {"x\xC4\xB0n in IN", "in", false},
      {"\xC5\xBFun sun SUN \xC4\xB1n", "sun", false},
      {"\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89", "\xC3\xA9t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::set<int64_t>> lines;
    std::vector<std::vector<std::string>> events;
    // The first pass searches the plain text and the second the same text as an expression, so
    // index 0 of the collected results is the plain search and index 1 its reference.
    for (bool regular : {false, true}) {
      Engine::SOptions o = options(c.find);
      o.match_case = c.match_case;
      if (regular) {
        // Has to come before the flag is set: once regular_expression is true, get_find_pattern
        // returns the text unescaped, and a find text such as "x.y" would match more than the
        // plain search.
        o.text_to_find = o.get_find_pattern();
        o.regular_expression = true;
      }
      QxFindReplaceMemoryPane pane(c.text);
      QelSmartPtr<SmallBlocks> blocks(new SmallBlocks(pane.bytes()));
      Engine engine;
      Engine::SSearchState state;
      Range found = Engine::none_range;
      (void)engine.search(o, found, Engine::mark_all, false, *blocks, state, pane, pane, pane, &pane);
      lines.push_back(pane.marked_lines);
      events.push_back(pane.events);
      // Find next from each match on: the same ranges.
      std::vector<Range> series;
      // Puts the caret back at the start, so the series covers the text from its first match
      // wherever mark-all left the selection.
      pane.selection = Range{0, 0};
      // The options do not ask for wrapping here, so the series ends when a search finds nothing;
      // the bound of 20 stops a search that fails to advance.
      while (engine.search(o, found, Engine::find_next, false, *blocks, state, pane, pane, pane, &pane) == 0 &&
             series.size() < 20) {
        series.push_back(found);
        pane.selection = found;
      }
      // The length of the series and its ranges are appended to the recorded events, so the
      // comparison of events below covers find-next as well as mark-all.
      events.back().push_back(std::to_string(series.size()));
      for (const Range& r : series) events.back().push_back(std::to_string(r.start) + "+" + std::to_string(r.count));
    }
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(events[0], events[1]);
  }
}

// Random texts of letters of both cases, characters beyond ASCII (some
// folding to an ASCII letter, some not), ill-formed and cut sequences and
// line ends, read in blocks of several sizes: a plain text to find gives
// the marks, the find-next series and the replace-all result of the same
// text escaped as an expression.
TEST(FindReplaceSearch, PlainSearchAgreesWithTheExpressionOnRandomTexts) {
  static const char* const well_formed[] = {
      "a", "A", "b", "k", "K", "s", "S", "i", "I", " ", "\n", "\r\n",
      "\xE2\x84\xAA",      // KELVIN SIGN: lower case k
      "\xC4\xB0",          // I WITH DOT ABOVE: lower case i
      "\xC4\xB1",          // DOTLESS I
      "\xC5\xBF",          // LONG S
      "\xC3\xA9", "\xC3\x89", "\xF0\x9F\x98\x80",
  };
  // Neighbouring pieces can join: "\xC3" followed by "\x80" forms a well-formed character. Whether
  // a run of pieces is well formed can thus be told only from the joined bytes.
  static const char* const ill_formed[] = {"\xC3", "\x80", "\xE2\x84", "\xFF", "\xED\xA0\x80"};
  // The fixed seed repeats the same rounds from run to run with the same standard library, so a
  // round number in a failure message can be found again.
  std::mt19937 random(104);
  // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap for 0.
  auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  int plain_matches = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> pieces;
    const size_t count = 1 + pick(300);
    for (size_t i = 0; i < count; ++i)
      pieces.push_back(pick(8) == 0 ? ill_formed[pick(std::size(ill_formed))] : well_formed[pick(std::size(well_formed))]);
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    // The text to find: well-formed pieces, mostly a run of the text's own.
    std::string find;
    const size_t first = pick(pieces.size());
    // Takes 1 to 4 consecutive pieces, fewer if the text ends first. At least one is taken, as
    // first is a valid index, so the text to find is not empty.
    for (size_t i = first, n = 1 + pick(4); i < pieces.size() && i < first + n; ++i) find += pieces[i];
    // In about one round of four, and whenever the joined run does not convert cleanly, two
    // well-formed pieces replace it. They need not occur in the text, so rounds without a match
    // are covered too.
    if (pick(4) == 0 || QelDescStr(find).convert(QelEncoding::utf8, 1) != QEL_OK)
      find = std::string(well_formed[pick(std::size(well_formed))]) + well_formed[pick(std::size(well_formed))];
    const bool match_case = pick(2) == 0;
    // With blocks of 1 a character of several bytes is split over blocks, while a short text fits
    // whole into one block of 1024.
    const uint64_t block = std::vector<uint64_t>{1, 2, 3, 7, 1024}[pick(5)];
    SCOPED_TRACE(::testing::Message() << "round " << round << " block " << block << " case " << match_case);

    struct Outcome {
      std::set<int64_t> marked;
      std::vector<std::string> events;
      Range first_mark;
      std::vector<Range> series;
      std::string replaced;
    } outcomes[2];
    for (bool regular : {false, true}) {
      // The replacement holds neither "$" nor a backslash, so it reads the same as plain text and
      // as an expression's replacement. Neither of its characters occurs in the pieces, so what
      // was replaced can be told from the text.
      Engine::SOptions o = options(find.c_str(), "<>");
      o.match_case = match_case;
      if (regular) {
        o.text_to_find = o.get_find_pattern();
        o.regular_expression = true;
      }
      Outcome& out = outcomes[regular ? 1 : 0];
      Engine engine;
      {
        QxFindReplaceMemoryPane pane(text);
        QelSmartPtr<SmallBlocks> blocks(new SmallBlocks(pane.bytes(), block));
        Engine::SSearchState state;
        out.first_mark = Engine::none_range;
        (void)engine.search(o, out.first_mark, Engine::mark_all, false, *blocks, state, pane, pane, pane, &pane);
        out.marked = pane.marked_lines;
        // Copied before the find-next series starts, so these are the events of mark-all alone.
        out.events = pane.events;
        Range found = Engine::none_range;
        // The selection is not reset after mark-all, so the series goes on from where that left
        // it. The limit of 40 is tested before the search, which bounds the number of searches as
        // well as of ranges.
        while (out.series.size() < 40 &&
               engine.search(o, found, Engine::find_next, false, *blocks, state, pane, pane, pane, &pane) == 0) {
          out.series.push_back(found);
          pane.selection = found;
        }
      }
      // Replace-all gets a new pane and a new state, so neither the marks nor the anchor of the
      // searches above can influence it.
      QxFindReplaceMemoryPane pane(text);
      QelSmartPtr<SmallBlocks> blocks(new SmallBlocks(pane.bytes(), block));
      Engine::SSearchState state;
      Range found = Engine::none_range;
      (void)engine.search(o, found, Engine::replace_all, false, *blocks, state, pane, pane, pane, &pane);
      out.replaced = pane.bytes();
    }
    EXPECT_EQ(outcomes[0].marked, outcomes[1].marked);
    EXPECT_EQ(outcomes[0].events, outcomes[1].events);
    EXPECT_EQ(outcomes[0].first_mark, outcomes[1].first_mark);
    EXPECT_EQ(outcomes[0].series, outcomes[1].series);
    // Compared as a condition, so a failure does not print the two texts, which may hold
    // ill-formed bytes.
    EXPECT_TRUE(outcomes[0].replaced == outcomes[1].replaced);
    plain_matches += outcomes[0].series.empty() ? 0 : 1;
  }
  // Two searches that both find nothing agree trivially, so more than half of the 400 rounds must
  // have a match for the comparison to mean something.
  EXPECT_GT(plain_matches, 200);  // the rounds mostly find something
}

TEST(FindReplaceSearch, NothingFoundAndBadPattern) {
  QxFindReplaceMemoryPane pane("abc");
  Engine::SSearchState state;
  Range found = Engine::none_range;
  EXPECT_EQ(run(pane, options("z"), Engine::find_next, state, found), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(found, Engine::none_range);
  Engine::SOptions bad = options("(");
  bad.regular_expression = true;
  const int32_t code = run(pane, bad, Engine::find_next, state, found);
  EXPECT_NE(code, 0);
  // A pattern that does not compile must be told apart from one without a match, and it must leave
  // no anchor in the state.
  EXPECT_NE(code, QEL_ERR_NOT_FOUND);
  EXPECT_FALSE(state.anchor_set);
  EXPECT_EQ(run(pane, options("a"), 7, state, found), 0);
}

TEST(FindReplaceSearch, FindNextWrapsAndComesBackToItsAnchor) {
  QxFindReplaceMemoryPane pane("ab ab ab");
  pane.selection = Range{3, 0};
  Engine::SSearchState state;
  Engine::SOptions o = options("ab");
  o.wrap = true;
  Range found = Engine::none_range;
  ASSERT_EQ(run(pane, o, Engine::find_next, state, found), 0);
  EXPECT_EQ(found, (Range{3, 2}));
  std::vector<int64_t> starts;
  for (int i = 0; i < 3; ++i) {
    // The next search starts from the pane's selection, so the test moves it onto the match just
    // found, as a user's pane would show it.
    pane.selection = found;
    ASSERT_EQ(run(pane, o, Engine::find_next, state, found), 0);
    starts.push_back(found.start);
  }
  // The caret at 3 makes the match there the starting point. The series goes on to 6, passes the
  // end to 0 and is back at 3; that last step records "back at start" in place of "found", which
  // needs the anchor kept in the shared state.
  EXPECT_EQ(starts, (std::vector<int64_t>{6, 0, 3}));
  EXPECT_EQ(pane.events, (std::vector<std::string>{"found", "found", "passed end", "found", "back at start"}));
  // Searching up from the first match wraps to the last.
  Engine::SSearchState up_state;
  o.search_up = true;
  pane.selection = Range{0, 2};
  ASSERT_EQ(run(pane, o, Engine::find_next, up_state, found), 0);
  EXPECT_EQ(found, (Range{6, 2}));
}

TEST(FindReplaceSearch, EmptyMatchFindNextMoves) {
  QxFindReplaceMemoryPane pane("a\nb\nc");
  Engine::SSearchState state;
  Engine::SOptions o = options("^");
  o.regular_expression = true;
  Range found = Engine::none_range;
  std::vector<int64_t> starts;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run(pane, o, Engine::find_next, state, found), 0);
    pane.selection = found;
    starts.push_back(found.start);
  }
  // After the first match the selection is {0, 0}, and searching from there must not give the same
  // empty match again, or the series would stay at 0.
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 2, 4}));
}

TEST(FindReplaceSearch, ReplaceInsideAndOutsideTheSelection) {
  // A selection holding a match somewhere inside has it replaced.
  QxFindReplaceMemoryPane pane("xx foo yy foo");
  // The selection covers "xx foo y", wider than the match at 3, which is replaced all the same.
  pane.selection = Range{0, 8};
  Engine::SSearchState state;
  Range found = Engine::none_range;
  EXPECT_EQ(run(pane, options("foo", "barbar"), Engine::replace_and_find_next, state, found), 0) << pane.bytes();
  EXPECT_EQ(pane.bytes(), "xx barbar yy foo");
  // The range refers to the changed text: the second "foo" stood at 10 and has moved by the 3
  // characters "barbar" is longer.
  EXPECT_EQ(found, (Range{13, 3}));
  // A selection without a match only moves to the next one.
  QxFindReplaceMemoryPane other("ab foo");
  other.selection = Range{0, 2};
  Engine::SSearchState fresh;
  ASSERT_EQ(run(other, options("foo", "z"), Engine::replace_and_find_next, fresh, found), 0);
  EXPECT_EQ(other.bytes(), "ab foo");
  EXPECT_EQ(found, (Range{3, 3}));
  // A read-only pane refuses; nothing changes.
  other.read_only = true;
  other.selection = found;
  EXPECT_EQ(run(other, options("foo", "z"), Engine::replace_and_find_next, fresh, found), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(other.bytes(), "ab foo");
}

TEST(FindReplaceSearch, ReplaceAllInSelectionGrowsAndShrinks) {
  struct Case {
    const char* replace;
    const char* bytes;
    // The selection {3, 5} holds two matches of 2 characters. Replacing them with 4 characters
    // gives 5 + 2 * 2 = 9, and with nothing 5 - 2 * 2 = 1, the space between them. The start stays
    // at 3 as the "ab" before it is left alone.
    Range selection;
  } cases[] = {{"aaaa", "ab aaaa aaaa ab", {3, 9}}, {"", "ab   ab", {3, 1}}};
  for (const Case& c : cases) {
    QxFindReplaceMemoryPane pane("ab ab ab ab");
    pane.selection = Range{3, 5};
    Engine::SOptions o = options("ab", c.replace);
    o.selection_only = true;
    Engine::SSearchState state;
    Range found = Engine::none_range;
    ASSERT_EQ(run(pane, o, Engine::replace_all, state, found), 0);
    EXPECT_EQ(pane.bytes(), c.bytes);
    EXPECT_EQ(found, c.selection);
    EXPECT_EQ(pane.selection, c.selection);
    EXPECT_EQ(pane.events.back(), "count 2");
    EXPECT_EQ(pane.replace_all_brackets, 0);
  }
  // A refused replacement stops the replace-all with its code, bracket closed.
  QxFindReplaceMemoryPane pane("ab ab");
  pane.read_only = true;
  Engine::SSearchState state;
  Range found = Engine::none_range;
  EXPECT_EQ(run(pane, options("ab", "c"), Engine::replace_all, state, found), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(pane.bytes(), "ab ab");
  EXPECT_EQ(pane.replace_all_brackets, 0);
}

TEST(FindReplaceSearch, WithinDifferencesSkipsTheRest) {
  QxFindReplaceMemoryPane pane("ab ab ab ab");
  pane.differences = {Range{3, 2}, Range{9, 2}};
  Engine::SOptions o = options("ab");
  o.within_differences = true;
  // mark_count makes a new pane from the bytes, so the differences set above do not reach it.
  EXPECT_EQ(mark_count(pane.bytes(), o), 0u);  // a pane without differences has nothing to search
  Engine::SSearchState state;
  Range found = Engine::none_range;
  ASSERT_EQ(run(pane, o, Engine::mark_all, state, found), 0);
  EXPECT_EQ(pane.events.back(), "count 2");
  // Both matches, at 3 and 9, lie on the text's single line, and marked_lines is a set, so two
  // matches leave one entry.
  EXPECT_EQ(pane.marked_lines.size(), 1u);
}

TEST(FindReplaceSearch, EmptyMatchReplaceAllEqualsSed) {
  const std::string text = "axxb\nxc\n\nd";
  QxFindReplaceMemoryPane pane(text);
  Engine::SOptions o = options("x*", "-");
  o.regular_expression = true;
  Engine::SSearchState state;
  Range found = Engine::none_range;
  ASSERT_EQ(run(pane, o, Engine::replace_all, state, found), 0);
  // The first line becomes "-a-b-": an empty match before "a", then "xx", then an empty match at
  // the line's end. No empty match is taken between "xx" and "b", directly after a match that had
  // characters.
  EXPECT_EQ(pane.bytes(), shell("printf 'axxb\\nxc\\n\\nd' | sed 's/x*/-/g'"));
  // After an empty match the search goes on one character further, never
  // inside a character: the replacements go between characters.
  QxFindReplaceMemoryPane wide("\xC3\xA9\nx\xE2\x82\xAC\xC3\xA9");
  ASSERT_EQ(run(wide, o, Engine::replace_all, state, found), 0);
  EXPECT_EQ(wide.bytes(), "-\xC3\xA9-\n-\xE2\x82\xAC-\xC3\xA9-");
  QxFindReplaceMemoryPane caret("\xC3\xA9\xC3\xA9");
  Engine::SSearchState series;
  Engine::SOptions empty = options("x*", "", true);
  std::vector<int64_t> starts;
  for (int i = 0; i < 3 && run(caret, empty, Engine::find_next, series, found) == 0; ++i) {
    starts.push_back(found.start);
    caret.selection = found;
  }
  // Each character takes two bytes, so the positions go up by 2, and the empty match at the end of
  // the text, 4, counts as well.
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 2, 4}));
}

// Read in binary so that the engine gets the same bytes as grep and sed. A file that cannot be
// opened gives an empty string, which the caller has to check for.
std::string licence() {
  std::ifstream in("/usr/share/common-licenses/Apache-2.0", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FindReplaceSearch, RealTextAgreesWithGrepAndSed) {
  const std::string text = licence();
  ASSERT_FALSE(text.empty());
  const std::string file = "/usr/share/common-licenses/Apache-2.0";
  for (const char* word : {"License", "the", "Work"}) {
    Engine::SOptions o = options(word);
    // With -o grep prints each match on a line of its own, so wc counts matches and not lines that
    // hold one.
    EXPECT_EQ(mark_count(text, o), std::stoull(shell("grep -o -F '" + std::string(word) + "' " + file + " | wc -l")));
    o.match_case = false;
    EXPECT_EQ(mark_count(text, o), std::stoull(shell("grep -o -i -F '" + std::string(word) + "' " + file + " | wc -l")));
    // The options object is reused, so case must count again before the whole-word search, as grep
    // runs without -i there.
    o.match_case = true;
    o.whole_word = true;
    EXPECT_EQ(mark_count(text, o), std::stoull(shell("grep -o -w '" + std::string(word) + "' " + file + " | wc -l")));
  }
  QxFindReplaceMemoryPane pane(text);
  Engine::SOptions o = options("(\\w+) (\\w+)", "$2 $1");
  o.regular_expression = true;
  Engine::SSearchState state;
  Range found = Engine::none_range;
  ASSERT_EQ(run(pane, o, Engine::replace_all, state, found), 0);
  // Both sides take pairs from left to right without overlap, so "a b c" becomes "b a c". In the C
  // locale the bracket class covers ASCII letters, digits and the underscore.
  EXPECT_TRUE(pane.bytes() ==
              shell("LC_ALL=C sed -E 's/([[:alnum:]_]+) ([[:alnum:]_]+)/\\2 \\1/g' " + file));
}

}  // namespace
