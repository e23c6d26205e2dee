// The token renamer over small lexers: marks that cover the white space
// before each token, regions (nested or not), ambiguous tokens decided by
// the character that follows them, part ranges, and nothing flushed at the
// end; the C-like lexer's marks over real headers through tools/lex_file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/lexer_fixture.h"
#include "compiler/qel_renamer.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace lexer_fixture;
using GlobalObjectsScanner::SExecutableTokenRenaming;
using GlobalObjectsScanner::UserInterfaceRenamer;

// The sink's calls as text: "class:from-to" per mark, "[start,end)" per range.
struct Calls : GlobalObjectsScanner::IRenamingSink {
  std::string marks, ranges;
  bool second = false;
  uint64_t from = 0, range_start = 0;
  void begin_range(uint64_t p) override { range_start = p; }
  void end_range(uint64_t p) override {
    ranges += "[" + std::to_string(range_start) + "," + std::to_string(p) + ")";
  }
  void mark(uint16_t k, uint64_t p) override {
    if (!second) {
      from = p;
      second = true;
      return;
    }
    second = false;
    marks += std::to_string(k) + ":" + std::to_string(from) + "-" + std::to_string(p) + " ";
  }
};

struct Hook : MultiStateParser::Dump {
  UserInterfaceRenamer* renamer = nullptr;
  void token_recognized(uint64_t e, int32_t s, int32_t d, int32_t v) override {
    renamer->on_token_recognized(e, s, d, v);
  }
  bool wants(int32_t kind) override { return kind == 1; }
};

// Tokens: 1 letters, 2 digits, 3 '(', 4 ')', 5 ':', 6 quoted; blanks are
// skipped. Classes are the token ids unless a test changes the records.
struct Renaming {
  Lexer l;
  std::vector<SExecutableTokenRenaming> records = std::vector<SExecutableTokenRenaming>(7);
  std::vector<uint32_t> ids;
  std::vector<LexicalAnalysis::STokenPartExtraction> extractions;
  Calls calls;

  Renaming() {
    l.actions = {action(1), action(2), action(3), action(4), action(5), action(6), action(0xFFFFFFFFu)};
    l.states.push_back(table_state(
        {{"[a-z]+", 0}, {"[0-9]+", 1}, {"\\(", 2}, {"\\)", 3}, {":", 4}, {"'[a-z]*'", 5}, {"[ ]+", 6}}));
    for (uint16_t t = 0; t < records.size(); ++t) records[t].klass = t;
    extractions.resize(l.actions.size());
  }
  // Makes token 3 a region opener closed by 4 (nesting its own openers).
  void parentheses_region(bool nestable) {
    ids = {3, 4};
    records[3].nestable = nestable;
    records[3].openers_start = 0;
    records[3].closers_start = 1;
    records[3].closers_end = 2;
  }
  void run(const std::u16string& text) { run(QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(u16(text)))); }
  void run(const QelTextEnumerator::Ptr& text) {
    l.text = text;
    MultiStateParser& lexer = l.open(text.get());
    const GlobalObjectsScanner::SRenamingView view{records.data(),     static_cast<uint32_t>(records.size()),
                                                   ids.data(),         static_cast<uint32_t>(ids.size()),
                                                   extractions.data(), static_cast<uint32_t>(extractions.size())};
    UserInterfaceRenamer renamer(view, l.text.get(), &calls);
    renamer.set_lexer(&lexer);
    Hook hook;
    hook.renamer = &renamer;
    lexer.set_dump(&hook);
    int32_t token = 0, kind = 0;
    while (lexer.next_token(token, kind) && token != 0) renamer.handle_token(token);
  }
};

TEST(TokenRenamer, MarksCoverTheWhiteSpaceBeforeEachToken) {
  Renaming r;
  r.run(u"ab 12  c");
  EXPECT_EQ(r.calls.marks, "1:0-2 2:2-5 1:5-8 ");
  EXPECT_EQ(r.calls.ranges, "[0,2)[2,5)[5,8)");
}

TEST(TokenRenamer, RegionsGiveOneMarkWithTheOpenersClass) {
  struct Case {
    bool nestable;
    const char16_t* text;
    const char* marks;
  };
  const Case cases[] = {
      // Not nestable: the first closer ends the region; the second ')' is a
      // token of its own again.
      {false, u"a (b (c) d) e", "1:0-1 3:1-8 1:8-10 4:10-11 1:11-13 "},
      // Nestable: the inner opener needs its own closer.
      {true, u"a (b (c) d) e", "1:0-1 3:1-11 1:11-13 "},
      // An unclosed region gives no mark.
      {false, u"a (b c", "1:0-1 "},
  };
  for (const Case& c : cases) {
    Renaming r;
    r.parentheses_region(c.nestable);
    r.run(c.text);
    EXPECT_EQ(r.calls.marks, c.marks) << c.nestable << " " << std::string(c.text, c.text + 3);
  }
}

TEST(TokenRenamer, AmbiguousTokensAreDecidedByTheNextCharacter) {
  // ':' is ambiguous: class 7, else 8. It takes 7 when the DFA of the
  // token before it goes on with the character after it.
  struct Case {
    const char16_t* text;
    const char* marks;
  };
  const Case cases[] = {
      {u"ab:c", "1:0-2 7:2-3 1:3-4 "},   // letters go on with 'c'
      {u"ab:1", "1:0-2 8:2-3 2:3-4 "},   // not with '1'
      {u":c", "8:0-1 1:1-2 "},           // no token before it
      {u"ab:", "1:0-2 "},                // the last token: no mark
      // A blank follows the first ':': its alternative. The second is judged
      // against the token before the first, which goes on with 'c'.
      {u"ab: :c", "1:0-2 8:2-3 7:3-5 1:5-6 "},
  };
  for (const Case& c : cases) {
    Renaming r;
    r.records[5].klass = 7;
    r.records[5].alternative_class = 8;
    r.run(c.text);
    EXPECT_EQ(r.calls.marks, c.marks) << std::string(c.text, c.text + 3);
  }
}

// A UTF-16 text in blocks of four units, which may cut a surrogate pair.
class FourUnitBlocks final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  explicit FourUnitBlocks(const std::u16string& text) : m_text(u16(text)) {}
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    piece.release();
    offset = 0;
    if (position >= get_length()) return;
    const uint64_t start = position / 4 * 4;
    piece.assign_range(m_text, static_cast<int64_t>(start),
                       static_cast<int64_t>(std::min<uint64_t>(start + 4, get_length())));
    offset = position - start;
  }
  uint64_t get_length() const override { return static_cast<uint64_t>(m_text.length()); }
  uint32_t get_encoding() const override { return m_text.get_encoding(); }

 private:
  QelDescStr m_text;
};

TEST(TokenRenamer, AmbiguousTokenBeforeACutSurrogatePair) {
  // Letters take U+1F600 too; the ':' at 2 is followed by the pair at 3-4,
  // which the text's blocks cut: the letters go on with the whole code
  // point, so ':' takes its primary class.
  Renaming r;
  r.l.states[0] = table_state({{"[a-z\\x{1F600}]+", 0}, {"[0-9]+", 1}, {"\\(", 2}, {"\\)", 3}, {":", 4},
                               {"'[a-z]*'", 5}, {"[ ]+", 6}});
  r.records[5].klass = 7;
  r.records[5].alternative_class = 8;
  r.run(QelTextEnumerator::Ptr(new FourUnitBlocks(u"ab:\U0001F600c")));
  EXPECT_EQ(r.calls.marks, "1:0-2 7:2-3 1:3-6 ");
}

TEST(TokenRenamer, PartRangesOfAQuotedToken) {
  for (const bool part_only : {true, false}) {
    Renaming r;
    r.extractions[5].start = 1;
    r.extractions[5].end = -2;
    r.records[6].part_only = part_only;
    r.run(u"'abc'");
    EXPECT_EQ(r.calls.ranges, part_only ? "[1,4)" : "[0,1)[4,5)");
    EXPECT_EQ(r.calls.marks, "6:0-5 ");
  }
}

TEST(TokenRenamer, TokenWithoutRecord) {
  Renaming r;
  r.records.resize(3);
  EXPECT_EQ(([&] {
              try {
                r.run(u"(");
              } catch (const QelError& e) {
                return e.code();
              }
              return 0;
            }()),
            QEL_ERR_INCONSISTENT);
}

#ifdef BIVANE_LEX_FILE
// The headers of /usr/include, as the DFA lexer's test takes them.
std::string headers(const std::string& dir, long bytes) {
  const std::string path = dir + "headers.h";
  EXPECT_EQ(std::system(("find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c " +
                         std::to_string(bytes) + " > " + path)
                            .c_str()),
            0);
  return path;
}

TEST(TokenRenamer, MarksTileRealHeadersAndCommentsAreOneMark) {
  const std::string dir = ::testing::TempDir() + "renamer_headers/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const std::string input = headers(dir, 4000000);
  int status = 0;
  (void)command_output(std::string(BIVANE_LEX_FILE) + " -m " + input + " > " + dir + "out.txt", &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(dir + "out.txt");
  uint64_t last_end = 0;
  size_t marks = 0, comments = 0, bad_tiles = 0, bad_comments = 0;
  // The comments' spans from their opener's start to their closer's end.
  std::map<uint64_t, uint64_t> open_comments;
  uint64_t comment_start = 0;
  std::vector<std::pair<uint64_t, uint64_t>> comment_spans;
  std::map<uint64_t, std::pair<uint64_t, int>> mark_by_end;  // end -> (from, class)
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    if (line[0] == 'M') {
      char m;
      int klass;
      uint64_t from, to;
      fields >> m >> klass >> from >> to;
      if (from != last_end || to < from) ++bad_tiles;
      last_end = to;
      mark_by_end[to] = {from, klass};
      ++marks;
    } else if (line[0] != 'R') {
      uint64_t start, length;
      int token, kind;
      fields >> start >> length >> token >> kind;
      if (token == c_like_lexer::comment_open) comment_start = start;
      if (token == c_like_lexer::comment_close) comment_spans.push_back({comment_start, start + length});
    }
  }
  for (const auto& [start, end] : comment_spans) {
    ++comments;
    const auto at = mark_by_end.lower_bound(start + 1);
    if (at == mark_by_end.end() || at->first != end || at->second.second != c_like_lexer::c_comment ||
        at->second.first > start)
      ++bad_comments;
  }
  EXPECT_GT(marks, 100000u);
  EXPECT_GT(comments, 1000u);
  EXPECT_EQ(bad_tiles, 0u);
  EXPECT_EQ(bad_comments, 0u);
}
#endif

}  // namespace
