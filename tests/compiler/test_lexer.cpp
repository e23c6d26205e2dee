// The multi-state lexer over small lexers built by hand: the end of the
// text, unmatched characters, the rewind to a context mark (also over a
// surrogate pair and across chunks), skipped matches, the state stack,
// queued actions, matcher states and part extraction; the C-like lexer of
// tools/lex_file against raw strings and here-documents found by python3's
// re with a back-reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/lexer_fixture.h"
#include "compiler/table_round_trip.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace lexer_fixture;
using LexicalAnalysis::STokenPartExtraction;

int32_t thrown_code(const std::function<void()>& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const QelError& e) {
    if (text) {
      const QelSavedError saved(e);
      *text = static_cast<const char*>(saved.get_message().to_wx_string().utf8_str());
    }
    return e.code();
  }
  return 0;
}

// Letters (token 1) and digits (token 2); value 2 skips blanks.
void letters_and_digits(Lexer& l) {
  l.actions = {action(1), action(2), action(0xFFFFFFFFu)};
  l.states.push_back(table_state({{"[a-z]+", 0}, {"[0-9]+", 1}, {"[ ]+", 2}}));
}

TEST(MultiStateLexer, EmptyTextGivesTheEndTokenOnce) {
  Lexer l;
  letters_and_digits(l);
  l.open(u16(u""));
  int32_t token = 7, kind = 0;
  ASSERT_TRUE(l.lexer.next_token(token, kind));
  EXPECT_EQ(token, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(l.lexer.next_token(token, kind));
  EXPECT_FALSE(l.lexer.next_token(token, kind));
  // reset starts again.
  l.lexer.reset();
  EXPECT_TRUE(l.lexer.next_token(token, kind));
  EXPECT_FALSE(l.lexer.next_token(token, kind));
}

TEST(MultiStateLexer, SkippedMatchesAreNotReturned) {
  Lexer l;
  letters_and_digits(l);
  EXPECT_EQ(l.tokens(u"ab  12 c"), (std::vector<Seen>{{1, 0, 0, 2, 0}, {2, 0, 4, 6, 0}, {1, 0, 7, 8, 0}, {0, 0, 8, 8, 0}}));
}

TEST(MultiStateLexer, UnmatchedCharacterStepsOneCodePoint) {
  struct Case {
    std::u16string text;
    bool error_token;
    std::vector<Seen> want;
  };
  const std::vector<Case> cases = {
      {u"a#b", true, {{1, 0, 0, 1, 0}, {9, 1, 1, 2, 0}, {1, 0, 2, 3, 0}, {0, 0, 3, 3, 0}}},
      // A surrogate pair is stepped over whole.
      {u"a\U0001F600b", true, {{1, 0, 0, 1, 0}, {9, 1, 1, 3, 0}, {1, 0, 3, 4, 0}, {0, 0, 4, 4, 0}}},
      // Without an error token the scan ends there.
      {u"a#b", false, {{1, 0, 0, 1, 0}, {0, 0, 1, 1, 0}}},
  };
  for (const Case& c : cases) {
    Lexer l;
  letters_and_digits(l);
    l.configuration.error_token = c.error_token ? 9 : -1;
    EXPECT_EQ(l.tokens(c.text), c.want);
  }
}

TEST(MultiStateLexer, ErrorSelectsStateZeroAndDropsPendingActions) {
  // q queues a switch to state 1 that a letter would trigger; digits (state
  // 0) switch to state 1 at once, where only '!' matches.
  Lexer l;
  l.configuration.error_token = 9;
  l.actions = {action(1), action(2, 1, 0), action(3, 1, 1), action(4)};
  l.actions[2].trigger_set = u16(u"\x01");
  l.states.push_back(table_state({{"[a-p]", 0}, {"[0-9]", 1}, {"q", 2}}));
  l.states.push_back(table_state({{"!", 3}}));
  // q, then '#' (error: the queued switch is dropped), then a letter.
  EXPECT_EQ(l.tokens(u"q#a"), (std::vector<Seen>{{3, 0, 0, 1, 0}, {9, 1, 1, 2, 0}, {1, 0, 2, 3, 0}, {0, 0, 3, 3, 0}}));
  // Without the error, the letter triggers the switch.
  EXPECT_EQ(l.tokens(u"qa!"), (std::vector<Seen>{{3, 0, 0, 1, 0}, {1, 0, 1, 2, 1}, {4, 0, 2, 3, 1}, {0, 0, 3, 3, 1}}));
  // In state 1, a digit is an error: state 0 again.
  EXPECT_EQ(l.tokens(u"1!5a"), (std::vector<Seen>{{2, 0, 0, 1, 1}, {4, 0, 1, 2, 1}, {9, 1, 2, 3, 0}, {1, 0, 3, 4, 0},
                                                   {0, 0, 4, 4, 0}}));
}

TEST(MultiStateLexer, LongestMatchRewindsToTheContextMark) {
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    std::u16string text;
    std::vector<Seen> want;
  };
  const std::vector<Case> cases = {
      {"context a, abc on abx",
       {{"a", 0}, {"abc", 1}, {"(.|\\n)", 2}},
       u"abx",
       {{1, 0, 0, 1, 0}, {3, 0, 1, 2, 0}, {3, 0, 2, 3, 0}, {0, 0, 3, 3, 0}}},
      {"context a, abc on abc", {{"a", 0}, {"abc", 1}}, u"abc", {{2, 0, 0, 3, 0}, {0, 0, 3, 3, 0}}},
      // A plain accept leaves no mark: the longer attempt fails and no a is found.
      // (The failed attempt read two characters: the end token stands after them.)
      {"plain a on abx", {{"a", 0, false}, {"abc", 1}}, u"abx", {{0, 0, 0, 2, 0}}},
      // The character outside the Basic Multilingual Plane is stepped back over whole.
      {"context a, a-U+1F600-c",
       {{"a", 0}, {"a\\x{1F600}c", 1}, {"(.|\\n)", 2}},
       u"a\U0001F600x",
       {{1, 0, 0, 1, 0}, {3, 0, 1, 3, 0}, {3, 0, 3, 4, 0}, {0, 0, 4, 4, 0}}},
  };
  for (const Case& c : cases) {
    Lexer l;
    l.actions = {action(1), action(2), action(3)};
    l.states.push_back(table_state(c.rules));
    EXPECT_EQ(l.tokens(c.text), c.want) << c.name;
  }
}

TEST(MultiStateLexer, FailedMatchesAreReportedWhenAsked) {
  // "ab" predicts abc; "abx" fails after two characters.
  Lexer l;
  l.actions = {action(1), action(2)};
  l.states.push_back(table_state({{"abc", 0, false}, {"x", 1}}));
  l.configuration.report_failed_matches = true;
  EXPECT_EQ(l.tokens(u"abx"), (std::vector<Seen>{{1, 2, 0, 2, 0}, {2, 0, 2, 3, 0}, {0, 0, 3, 3, 0}}));
  // An attempt that read nothing is no token: without an error token, the end.
  EXPECT_EQ(l.tokens(u"#x"), (std::vector<Seen>{{0, 0, 0, 0, 0}}));
}

TEST(MultiStateLexer, StateStackPushesAndPops) {
  // state 0: '(' pushes state 1, ')' pops (on an empty stack: state 0);
  // state 1: '(' pushes state 1 again, ')' pops, letters.
  Lexer l;
  l.actions = {action(1, 1, 3), action(2, -2, 0), action(3)};
  l.states.push_back(table_state({{"\\(", 0}, {"\\)", 1}}));
  l.states.push_back(table_state({{"\\(", 0}, {"\\)", 1}, {"[a-z]", 2}}));
  l.open(u16(u"(a(b))))"));
  std::vector<std::pair<int32_t, size_t>> states;
  int32_t token = 0, kind = 0;
  while (l.lexer.next_token(token, kind) && token != 0) states.push_back({l.lexer.state(), l.lexer.stack_depth()});
  EXPECT_EQ(states, (std::vector<std::pair<int32_t, size_t>>{
                        {1, 1}, {1, 1}, {1, 2}, {1, 2}, {1, 1}, {0, 0}, {0, 0}, {0, 0}}));
}

TEST(MultiStateLexer, QueuedActionsFireOrCancelOnTheFirstNodeOnly) {
  // Token ids: q 1 (queues a switch to state 1 at the tail: trigger t=2,
  // cancel c=3), h 4 (queues a switch to state 2 at the head: trigger
  // u=5), then t, c, u and x=6. States 1 and 2 take the same rules.
  Lexer l;
  l.actions = {action(1, 1, 1), action(2), action(3), action(4, 2, 2), action(5), action(6)};
  l.actions[0].trigger_set = u16(u"\x02");
  l.actions[0].cancel_set = u16(u"\x03");
  l.actions[3].trigger_set = u16(u"\x05");
  const std::vector<Rule> rules = {{"q", 0}, {"t", 1}, {"c", 2}, {"h", 3}, {"u", 4}, {"x", 5}};
  for (int i = 0; i < 3; ++i) l.states.push_back(table_state(rules));
  const auto states_of = [&](const std::u16string& text) {
    std::string out;
    for (const Seen& s : l.tokens(text))
      if (s.token) out += static_cast<char>('0' + s.state);
    return out;
  };
  EXPECT_EQ(states_of(u"qxxt"), "0001");
  EXPECT_EQ(states_of(u"qct"), "000");
  // h goes to the head: t is not in its trigger set, and q behind it is not
  // examined; u fires h, then t fires q.
  EXPECT_EQ(states_of(u"qhtut"), "00021");
  EXPECT_EQ(l.lexer.pending_count(), 0u);
}

TEST(MultiStateLexer, UnexpectedActionKindAndStateKind) {
  Lexer l;
  l.actions = {action(1, 0, 4)};
  l.states.push_back(table_state({{"a", 0}}));
  std::string text;
  l.open(u16(u"a"));
  int32_t token = 0, kind = 0;
  EXPECT_EQ(thrown_code([&] { (void)l.lexer.next_token(token, kind); }, &text), QEL_ERR_INCONSISTENT);
  EXPECT_NE(text.find("Unexpected state usage"), std::string::npos) << text;

  Lexer odd;
  odd.actions = {action(1)};
  odd.states.push_back(table_state({{"a", 0}}));
  odd.states[0].kind = 2;
  odd.open(u16(u"a"));
  EXPECT_EQ(thrown_code([&] { (void)odd.lexer.next_token(token, kind); }), QEL_ERR_INCONSISTENT);

  Lexer none;
  EXPECT_EQ(thrown_code([&] { none.open(u16(u"a")); }), QEL_ERR_INCONSISTENT);
  MultiStateParser unopened;
  EXPECT_EQ(thrown_code([&] { (void)unopened.next_token(token, kind); }), QEL_ERR_INCONSISTENT);
}

// The C-like lexer of tools/lex_file over a text read as ISO-8859-1.
std::vector<Seen> c_seen(const c_like_lexer::Tables& tables, const std::string& text,
                         QelTextEnumerator* input = nullptr) {
  QelTextEnumerator::Ptr whole(new QelDescStrTextEnumerator(QelDescStr(text.c_str(), -1, 28591)));
  MultiStateParser lexer;
  LexicalAnalysis::SLexerConfiguration configuration;
  configuration.error_token = c_like_lexer::error;
  lexer.open(configuration, tables.view(), input ? input : whole.get());
  return run(lexer);
}
// Its tokens as (id, text).
std::vector<std::pair<int32_t, std::string>> c_tokens(const c_like_lexer::Tables& tables, const std::string& text,
                                                      QelTextEnumerator* input = nullptr) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const Seen& s : c_seen(tables, text, input)) out.push_back({s.token, text.substr(s.start, s.end - s.start)});
  return out;
}

TEST(MultiStateLexer, MatcherStatesGiveContentThenEndToken) {
  using namespace c_like_lexer;
  const Tables tables = build();
  EXPECT_EQ(c_tokens(tables, "a/* x **/b/**/"),
            (std::vector<std::pair<int32_t, std::string>>{{identifier, "a"},
                                                          {comment_open, "/*"},
                                                          {comment_text, " x *"},
                                                          {comment_close, "*/"},
                                                          {identifier, "b"},
                                                          {comment_open, "/*"},
                                                          {comment_text, ""},
                                                          {comment_close, "*/"},
                                                          {end_of_text, ""}}));
  // An unclosed comment: the matcher finds nothing, the error token steps
  // over one character in state 0.
  EXPECT_EQ(c_tokens(tables, "/* x"), (std::vector<std::pair<int32_t, std::string>>{{comment_open, "/*"},
                                                                                    {error, " "},
                                                                                    {identifier, "x"},
                                                                                    {end_of_text, ""}}));
  // The raw string's end is the opening token's delimiter.
  EXPECT_EQ(c_tokens(tables, "R\"ab()\")a\")ab\"x"),
            (std::vector<std::pair<int32_t, std::string>>{{raw_open, "R\"ab("},
                                                          {raw_text, ")\")a\""},
                                                          {raw_close, ")ab\""},
                                                          {identifier, "x"},
                                                          {end_of_text, ""}}));
  // Strings push their state and pop at the quote or the line end.
  EXPECT_EQ(c_tokens(tables, "\"a\\\"b\"\n\"c\nd"),
            (std::vector<std::pair<int32_t, std::string>>{{string_open, "\""},
                                                          {string_text, "a"},
                                                          {string_escape, "\\\""},
                                                          {string_text, "b"},
                                                          {string_close, "\""},
                                                          {string_open, "\""},
                                                          {string_text, "c"},
                                                          {string_close, "\n"},
                                                          {identifier, "d"},
                                                          {end_of_text, ""}}));
}

TEST(MultiStateLexer, MatcherEndTokenThatStaysReturnsToStateZero) {
  // '<' enters the matcher (content up to '>', end '>'); the end token has
  // no action, so the lexer goes back to state 0 by itself. Without an end
  // pattern the content runs to the match's end and the end token is empty.
  for (const bool end_pattern : {true, false}) {
    Lexer l;
    l.actions = {action(1, 1, 0), action(2), action(3), action(4)};
    l.states.push_back(table_state({{"<", 0}, {"[a-z]", 3}}));
    c_like_lexer::Tables matcher;
    l.states.push_back(std::move(matcher.matcher_state("m", "[^>]*", ">", 1, 2)));
    l.states[1].has_end_pattern = end_pattern;
    const std::vector<Seen> want =
        end_pattern ? std::vector<Seen>{{1, 0, 0, 1, 1}, {2, 0, 1, 3, 1}, {3, 0, 3, 4, 0}, {4, 0, 4, 5, 0}, {0, 0, 5, 5, 0}}
                    : std::vector<Seen>{{1, 0, 0, 1, 1}, {2, 0, 1, 4, 1}, {3, 0, 4, 4, 0}, {4, 0, 4, 5, 0}, {0, 0, 5, 5, 0}};
    EXPECT_EQ(l.tokens(u"<ab>c"), want) << end_pattern;
  }
}

TEST(MultiStateLexer, MatcherWithoutEndTokenGivesItsContentOnce) {
  // The end token is none (-1): after the content the match fails and the
  // error token covers the end pattern. The next entry of the matcher must
  // give its content once and keep the state, as the first one did.
  {
    // The matcher is state 0 itself: per '>', an empty content, then the error.
    Lexer l;
    l.configuration.error_token = 9;
    c_like_lexer::Tables matcher;
    l.states.push_back(std::move(matcher.matcher_state("m", "[^>]*", ">", 5, -1)));
    EXPECT_EQ(l.tokens(u">>"), (std::vector<Seen>{{5, 0, 0, 0, 0}, {9, 1, 0, 1, 0}, {5, 0, 1, 1, 0},
                                                  {9, 1, 1, 2, 0}, {0, 0, 2, 2, 0}}));
  }
  {
    // '<' enters the matcher from a table state that also knows '>': both
    // "<>" read alike.
    Lexer l;
    l.configuration.error_token = 9;
    l.actions = {action(1, 1, 0), action(2), action(3), action(4)};
    l.states.push_back(table_state({{"<", 0}, {"x", 2}, {">", 3}}));
    c_like_lexer::Tables matcher;
    l.states.push_back(std::move(matcher.matcher_state("m", "[^>]*", ">", 1, -1)));
    EXPECT_EQ(l.tokens(u"<>x<>"),
              (std::vector<Seen>{{1, 0, 0, 1, 1}, {2, 0, 1, 1, 1}, {9, 1, 1, 2, 0}, {3, 0, 2, 3, 0}, {1, 0, 3, 4, 1},
                                 {2, 0, 4, 4, 1}, {9, 1, 4, 5, 0}, {0, 0, 5, 5, 0}}));
  }
}

TEST(MultiStateLexer, EmptyContentThatEntersAMatcherAgainIsRefused) {
  // '<' enters matcher 1, whose content token switches to a matcher at
  // once, so that its end token never comes. Into matcher 2 (content, then
  // '>' back to state 0) the scan goes on; into matcher 1 itself it would
  // find the same empty content at the same place for ever, given or
  // skipped.
  const auto fill = [](Lexer& l, int32_t content_target, uint32_t content_token) {
    l.actions = {action(1, 1, 0), action(content_token, content_target, 0), action(3), action(4), action(5, 0, 0)};
    l.states.push_back(table_state({{"<", 0}}));
    c_like_lexer::Tables matchers;
    matchers.matcher_state("m1", "[^>]*", ">", 1, 2);
    matchers.matcher_state("m2", "[^>]*", ">", 3, 4);
    for (SExecutableLexerState& s : matchers.states) l.states.push_back(std::move(s));
  };
  Lexer chained;
  fill(chained, 2, 2);
  EXPECT_EQ(chained.tokens(u"<>"),
            (std::vector<Seen>{{1, 0, 0, 1, 1}, {2, 0, 1, 1, 2}, {4, 0, 1, 1, 2}, {5, 0, 1, 2, 0}, {0, 0, 2, 2, 0}}));
  for (const uint32_t token : {2u, 0xFFFFFFFFu}) {
    Lexer looping;
    fill(looping, 1, token);
    looping.open(u16(u"<>"));
    std::string message;
    EXPECT_EQ(thrown_code([&] { (void)run(looping.lexer, 100); }, &message), QEL_ERR_INCONSISTENT) << token;
    EXPECT_EQ(message, "lexer tokens stay at one position");
  }
}

TEST(MultiStateLexer, PartExtraction) {
  STokenPartExtraction inner;
  inner.start = 1;
  inner.end = -2;
  // Over a string, in code points.
  const auto text_of = [](const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); };
  EXPECT_EQ(text_of(inner.extract(u16(u"'abc'"))), "abc");
  EXPECT_EQ(text_of(inner.extract(u16(u"'\U0001F600'"))), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text_of(inner.extract(u16(u"''"))), "");
  STokenPartExtraction far;
  far.start = 4;
  std::string message;
  EXPECT_EQ(thrown_code([&] { (void)far.extract(u16(u"abc")); }, &message), QEL_ERR_INCONSISTENT);
  EXPECT_NE(message.find("while extracting token data"), std::string::npos) << message;
  far.start = 0;
  far.end = -5;
  EXPECT_EQ(thrown_code([&] { (void)far.extract(u16(u"abc")); }), QEL_ERR_INCONSISTENT);
  far.end = -4;  // steps back three code points: the start
  EXPECT_EQ(text_of(far.extract(u16(u"abc"))), "");
  // Over the text, in code units of the token range, trimmed as asked.
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(u16(u"x' ab 'y")));
  EXPECT_EQ(text_of(inner.extract(*text, 1, 7)), " ab ");
  inner.trim = true;
  EXPECT_EQ(text_of(inner.extract(*text, 1, 7)), "ab");
  inner.trim_characters = u16(u" a");
  EXPECT_EQ(text_of(inner.extract(*text, 1, 7)), "b");
  uint64_t from = 0, to = 0;
  far.start = 10;
  far.end = -10;
  far.resolve(1, 7, from, to);
  EXPECT_EQ(from, 7u);
  EXPECT_EQ(to, 1u);
}

TEST(MultiStateLexer, MirroredPartClosesTheBracket) {
  // q followed by a bracket enters a matcher whose end is the bracket
  // mirrored (the part: the bracket, from offset 1 to the end). Entered by
  // a push (kind 3, the end token popping back) the matcher is prepared
  // the same way.
  for (const bool push : {false, true})
  for (const std::u16string open : {u"(", u"[", u"{", u"<", u"\u00AB"}) {
    Lexer l;
    l.actions = {action(1, 1, push ? 3 : 0), action(2), action(3, push ? -2 : 0, 0), action(4)};
    l.actions[0].part.start = 1;
    l.actions[0].mirror_part = true;
    l.states.push_back(table_state({{"q[(\\[{<\\x{AB}]", 0}, {"[a-z]", 3}}));
    c_like_lexer::Tables matcher;
    l.states.push_back(std::move(matcher.matcher_state("m", "(.|\\n)*?", "\\x{E002}", 1, 2)));
    l.states[1].use_token_part = true;
    const std::u16string close = open == u"(" ? u")" : open == u"[" ? u"]" : open == u"{" ? u"}" : open == u"<" ? u">" : u"\u00BB";
    EXPECT_EQ(l.tokens(u"q" + open + u"a" + open + u"b" + close + u"c"),
              (std::vector<Seen>{{1, 0, 0, 2, 1}, {2, 0, 2, 5, 1}, {3, 0, 5, 6, 0}, {4, 0, 6, 7, 0}, {0, 0, 7, 7, 0}}));
  }
}

TEST(MultiStateLexer, RecordsHashAndCompareEveryField) {
  STokenAction a = action(3, 2, 1);
  a.trigger_set = u16(u"\x01\x02");
  a.part.start = 1;
  STokenAction b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  b.mirror_part = true;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.hash() ^ b.hash(), 0x40000000u);
  b = a;
  b.action_flag = true;
  EXPECT_EQ(a.hash() ^ b.hash(), 0x80000000u);
  b = a;
  b.part.trim = true;
  EXPECT_EQ(a.hash() ^ b.hash(), 0x80000000u);
  b = a;
  b.part.end = 0;  // -1 -> 0 flips the bits that -1 shifted by 16 sets
  EXPECT_EQ(a.hash() ^ b.hash(), 0xFFFF0000u);

  // The stored-only fields take part in equality; the matcher fields only
  // for a matcher state.
  const SExecutableLexerState s = table_state({{"a", 0}});
  SExecutableLexerState t = table_state({{"a", 0}});
  EXPECT_EQ(s, t);
  t.content_token = 5;
  EXPECT_EQ(s, t);
  t.kind = SExecutableLexerState::kMatcher;
  EXPECT_NE(s, t);
  const auto differs = [&](const std::function<void(SExecutableLexerState&)>& change) {
    SExecutableLexerState x = table_state({{"a", 0}}), y = table_state({{"a", 0}});
    x.kind = y.kind = SExecutableLexerState::kMatcher;
    change(y);
    return !(x == y);
  };
  EXPECT_TRUE(differs([](SExecutableLexerState& x) { x.content_token = 5; }));
  EXPECT_TRUE(differs([](SExecutableLexerState& x) { x.matcher_flag = true; }));
  EXPECT_TRUE(differs([](SExecutableLexerState& x) { x.option_flag = true; }));
  EXPECT_TRUE(differs([](SExecutableLexerState& x) { x.trailing_block.values[2] = 1; }));
  EXPECT_TRUE(differs([](SExecutableLexerState& x) { x.trailing_block.flag = true; }));
  EXPECT_FALSE(differs([](SExecutableLexerState&) {}));
}

TEST(MultiStateLexer, RecordsReadBackFromTheArchiveWithTheStoredOnlyFields) {
  const c_like_lexer::Tables tables = c_like_lexer::build();
  for (const bool compact : {false, true}) {
    for (const SExecutableLexerState& original : tables.states) {
      // The copy to write: the state's tables rebuilt, every stored-only
      // field set.
      SExecutableLexerState state;
      std::vector<uint8_t> bytes = written(const_cast<SExecutableLexerState&>(original), compact);
      ASSERT_EQ(read_code(bytes, compact, state), 0);
      EXPECT_EQ(state, original);
      state.option_flag = state.matcher_flag = state.keep_part_private = state.has_start_pattern = true;
      state.trailing_block = {true, {-7, 8, 0x7FFFFFFF}};
      state.name = u16(u"n\u00E9");
      bytes = written(state, compact);
      SExecutableLexerState back;
      ASSERT_EQ(read_code(bytes, compact, back), 0);
      EXPECT_EQ(back, state);
      EXPECT_EQ(back.trailing_block.values[0], -7);
      EXPECT_EQ(back.matcher_flag, state.kind == SExecutableLexerState::kMatcher);
      // Cut short: no record, never a crash.
      bytes.resize(bytes.size() / 2);
      SExecutableLexerState cut;
      EXPECT_NE(read_code(bytes, compact, cut), 0);
    }
    for (STokenAction action : tables.actions) {
      action.action_flag = true;
      action.mirror_part = true;
      action.trigger_set = u16(u"\x01\x02");
      action.part.trim_characters = u16(u" ");
      std::vector<uint8_t> bytes = written(action, compact);
      STokenAction back;
      ASSERT_EQ(read_code(bytes, compact, back), 0);
      EXPECT_EQ(back, action);
      EXPECT_EQ(back.hash(), action.hash());
    }
  }
}

// The dump's events: switches, tokens and partial accepts with a slice.
struct Events : MultiStateParser::Dump {
  std::vector<std::string> seen;
  int32_t slice = -1;
  void state_switched(uint64_t p, int32_t s) override { seen.push_back("S" + std::to_string(p) + ":" + std::to_string(s)); }
  void partial_accept(uint64_t p, int32_t v) override { seen.push_back("P" + std::to_string(p) + ":" + std::to_string(v)); }
  int32_t trace_slice_length() override { return slice; }
  void token_recognized(uint64_t e, int32_t s, int32_t d, int32_t v) override {
    seen.push_back("T" + std::to_string(e) + ":" + std::to_string(s) + ":" + std::to_string(d >= 0) + ":" +
                   std::to_string(v));
  }
  bool wants(int32_t) override { return true; }
};

TEST(MultiStateLexer, DumpSeesSwitchesTokensAndPartialAccepts) {
  // UTF-16 and one-byte text take two ways through the DFA: the same events.
  for (const QelDescStr& text : {u16(u"aaaab"), QelDescStr("aaaab", -1, 28591)}) {
    Lexer l;
    l.actions = {action(1, 1, 0), action(2, 0, 0)};
    l.states.push_back(table_state({{"a+", 0}}));
    l.states.push_back(table_state({{"b", 1}}));
    Events events;
    events.slice = 2;
    l.open(text);
    l.lexer.set_dump(&events);
    (void)run(l.lexer);
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"P2:0", "P4:0", "T4:0:1:0", "S4:1", "T5:1:1:1", "S5:0", "T5:0:1:-1"}));
  }
}

TEST(MultiStateLexer, Utf8TextsReadAsCodePoints) {
  // UTF-8 takes three bytes for U+20AC and four for U+1F600 (stepped over
  // whole as an error): positions are code units of the text's own encoding.
  struct Case {
    QelDescStr text;
    std::vector<Seen> want;
  };
  const std::vector<Case> cases = {
      {QelDescStr("a\xE2\x82\xAC" "#b", -1, QelEncoding::utf8),
       {{1, 0, 0, 1, 0}, {2, 0, 1, 4, 0}, {9, 1, 4, 5, 0}, {1, 0, 5, 6, 0}, {0, 0, 6, 6, 0}}},
      {QelDescStr("\xF0\x9F\x98\x80" "a", -1, QelEncoding::utf8), {{9, 1, 0, 4, 0}, {1, 0, 4, 5, 0}, {0, 0, 5, 5, 0}}},
      {QelDescStr("\xFF" "a", -1, QelEncoding::utf8), {{9, 1, 0, 1, 0}, {1, 0, 1, 2, 0}, {0, 0, 2, 2, 0}}},
  };
  for (const Case& c : cases) {
    Lexer l;
    l.configuration.error_token = 9;
    l.actions = {action(1), action(2)};
    l.states.push_back(table_state({{"[a-z]", 0}, {"\\x{20AC}", 1}}));
    l.open(c.text);
    EXPECT_EQ(run(l.lexer), c.want);
  }
}

// Small blocks: every chunk boundary, and rewinds that re-read the chunk
// before.
TEST(MultiStateLexer, ChunkedTextGivesTheSameTokens) {
  const c_like_lexer::Tables tables = c_like_lexer::build();
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "int f" + std::to_string(i) + "(a...b) { /* c */ return R\"d(x)\")d\" \"s\\n\" 1.5e+x ..; } // e\n";
  const auto whole = c_tokens(tables, text);
  for (const uint32_t block : {16u, 17u, 61u}) {
    QelTextEnumerator::Ptr base(new QelDescStrTextEnumerator(QelDescStr(text.c_str(), -1, 28591)));
    QelTextEnumerator::Ptr chunked(new QelTextAutoAlignEnumerator(base.get(), 0xFFFF, block));
    EXPECT_EQ(c_tokens(tables, text, chunked.get()), whole) << block;
  }
  // The same text as UTF-16, in blocks too, with characters outside the
  // Basic Multilingual Plane in a comment and a string: the same tokens.
  const std::u16string wide = std::u16string(text.begin(), text.end()) + u"/* \U0001F600 */\"\U0001F600\"";
  QelDescStr wide_text = u16(wide);
  QelTextEnumerator::Ptr one(new QelDescStrTextEnumerator(wide_text));
  MultiStateParser single;
  LexicalAnalysis::SLexerConfiguration configuration;
  configuration.error_token = c_like_lexer::error;
  single.open(configuration, tables.view(), one.get());
  const std::vector<Seen> wide_whole = run(single);
  ASSERT_GT(wide_whole.size(), whole.size());
  for (size_t i = 0; i + 1 < whole.size(); ++i) EXPECT_EQ(wide_whole[i].end - wide_whole[i].start, whole[i].second.size());
  for (const uint32_t block : {16u, 23u}) {
    QelTextEnumerator::Ptr chunked(new QelTextAutoAlignEnumerator(one.get(), 0xFFFF, block));
    MultiStateParser lexer;
    lexer.open(configuration, tables.view(), chunked.get());
    EXPECT_EQ(run(lexer), wide_whole) << block;
  }
  // "1.5e+x": the number rewinds to "1.5" over "e+" (two units back).
  bool found = false;
  for (size_t i = 0; i + 1 < whole.size(); ++i)
    found = found || (whole[i].second == "1.5" && whole[i + 1].second == "e");
  EXPECT_TRUE(found);
}

// python3's re finds the raw strings and here-documents with a
// back-reference; the lexer's token ranges must be the same.
std::string python_ranges(const std::string& pattern, const std::string& text) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "lexer_re_input.txt", std::ios::binary) << text;
  std::ofstream(dir + "lexer_re.py")
      << "import re,sys\n"
         "t=open(sys.argv[1],encoding='latin-1',newline='').read()\n"
         "for m in re.finditer(r'''" << pattern << "''',t,re.S):\n"
         "  print(m.start(),m.start(2),m.end(2),m.end())\n";
  int status = 0;
  const std::string out = command_output("python3 " + dir + "lexer_re.py " + dir + "lexer_re_input.txt", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(MultiStateLexer, RawStringsAgreeWithABackReference) {
  const c_like_lexer::Tables tables = c_like_lexer::build();
  std::mt19937 random(154);
  const std::string alphabet = "ab)\"(x ";
  std::string text;
  for (int i = 0; i < 300; ++i) {
    std::string delimiter;
    for (int n = static_cast<int>(random() % 4); n > 0; --n) delimiter += static_cast<char>('a' + random() % 2);
    // Near misses of the end (")" with a part of the delimiter and a quote)
    // but never the end itself, which would leave the rest outside.
    std::string body;
    do {
      body.clear();
      for (int n = static_cast<int>(random() % 12); n > 0; --n) body += alphabet[random() % alphabet.size()];
    } while ((body + ")").find(")" + delimiter + "\"") != std::string::npos);
    text += " R\"" + delimiter + "(" + body + ")" + delimiter + "\"";
  }
  std::ostringstream ours;
  const std::vector<Seen> seen = c_seen(tables, text);
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i].token == c_like_lexer::raw_open) {
      ASSERT_LT(i + 2, seen.size());
      ASSERT_EQ(seen[i + 1].token, c_like_lexer::raw_text);
      ASSERT_EQ(seen[i + 2].token, c_like_lexer::raw_close);
      ours << seen[i].start << " " << seen[i + 1].start << " " << seen[i + 1].end << " " << seen[i + 2].end << "\n";
    }
  EXPECT_EQ(ours.str(), python_ranges(R"(R"([^ ()\\\t\n"]{0,16})\((.*?)\)\1")", text));
}

TEST(MultiStateLexer, HereDocumentsAgreeWithABackReference) {
  // <<WORD queues a switch to the matcher that the line end triggers; the
  // matcher takes whole lines up to the one that is WORD (the part of the
  // queued token from offset 2), with the queued token's positions.
  Lexer l;
  l.actions = {action(1, 1, 1), action(2), action(0xFFFFFFFFu), action(3), action(4, 0, 0), action(5)};
  l.actions[0].trigger_set = u16(u"\x05");
  l.actions[0].part.start = 2;
  l.states.push_back(table_state({{"<<[a-z]+", 0}, {"[a-z]+", 1}, {"[ ]+", 2}, {"\\n", 5}}));
  c_like_lexer::Tables matcher;
  l.states.push_back(std::move(matcher.matcher_state("here", "([^\\n]*\\n)*?", "\\x{E002}\\n", 3, 4)));
  l.states[1].use_token_part = true;
  std::mt19937 random(1540);
  std::string text;
  for (int i = 0; i < 200; ++i) {
    std::string word;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) word += static_cast<char>('a' + random() % 3);
    text += "cat <<" + word + "\n";
    for (int lines = static_cast<int>(random() % 4); lines > 0; --lines) {
      std::string line;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) line += static_cast<char>('a' + random() % 3);
      text += line + "\n";
    }
    text += word + "\n";
  }
  std::u16string wide(text.begin(), text.end());
  std::ostringstream ours;
  const std::vector<Seen> seen = l.tokens(wide);
  for (size_t i = 0; i + 3 < seen.size(); ++i)
    if (seen[i].token == 1) {
      ASSERT_EQ(seen[i + 1].token, 5);
      ASSERT_EQ(seen[i + 2].token, 3);
      ASSERT_EQ(seen[i + 3].token, 4);
      ours << seen[i].start << " " << seen[i + 2].start << " " << seen[i + 2].end << " " << seen[i + 3].end << "\n";
    }
  EXPECT_EQ(ours.str(), python_ranges(R"(<<([a-z]+)\n((?:[^\n]*\n)*?)\1\n)", text));
}

}  // namespace

#ifdef BIVANE_LEX_FILE
namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// The C-like lexer written once more as a flex scanner with start
// conditions: over the headers of /usr/include (read as ISO-8859-1) both
// cut the same tokens.
TEST(MultiStateLexer, CLikeLexerAgreesWithFlexStartConditions) {
  if (!have("flex") || !have("cc")) GTEST_SKIP() << "flex or cc missing";
  const std::string dir = ::testing::TempDir() + "lexer_flex/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  int status = 0;
  const std::string built = command_output("cd " + dir + " && flex -o c.c " + BIVANE_SOURCE_DIR +
                                               "/tests/compiler/data/c_states.l && cc -O2 -o cflex c.c 2>&1",
                                           &status);
  ASSERT_EQ(status, 0) << built;
  ASSERT_EQ(
      std::system(("find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 10000000 > " +
                   dir + "input.h")
                      .c_str()),
      0);
  (void)command_output("cd " + dir + " && ./cflex < input.h > flex.out", &status);
  ASSERT_EQ(status, 0);
  (void)command_output(std::string(BIVANE_LEX_FILE) + " " + dir + "input.h > " + dir + "ours.out", &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(std::stol(command_output("wc -l < " + dir + "flex.out")), 1000000) << "too few tokens to judge";
  EXPECT_GT(std::stol(command_output("grep -c ' 10 0$' " + dir + "flex.out")), 1000) << "too few comments";
  const std::string differences = command_output("diff " + dir + "flex.out " + dir + "ours.out | head -20", &status);
  EXPECT_EQ(differences, "") << "lex_file and flex cut the headers differently";
}

// Tables written once (-w) and loaded (-t) cut and mark a text as the
// tables generated at start; a cut or newer tables file is refused whole.
TEST(MultiStateLexer, LexFileLoadsTheTablesItWrote) {
  const std::string dir = ::testing::TempDir() + "lexer_tables/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const std::string tool = BIVANE_LEX_FILE, tables = dir + "c.tables";
  ASSERT_EQ(std::system(("cat /usr/include/stdio.h /usr/include/stdlib.h > " + dir + "input.h").c_str()), 0);
  int status = 0;
  (void)command_output(tool + " -w " + tables, &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(std::ifstream(tables + ".part").good()) << "the partial file was left";
  for (const std::string options : {"", "-m "}) {
    const std::string generated = command_output(tool + " " + options + dir + "input.h", &status);
    ASSERT_EQ(status, 0);
    const std::string loaded = command_output(tool + " " + options + "-t " + tables + " " + dir + "input.h", &status);
    ASSERT_EQ(status, 0);
    EXPECT_GT(generated.size(), 10000u);
    EXPECT_EQ(loaded, generated) << options;
  }
  std::ifstream in(tables, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100u);
  std::string newer = bytes;
  newer[1] = 2;  // the version, big-endian
  const std::string cut_forms[] = {bytes.substr(0, 1), bytes.substr(0, 7), bytes.substr(0, bytes.size() / 2),
                                   bytes.substr(0, bytes.size() - 1), newer};
  for (const std::string& form : cut_forms) {
    const std::string path = dir + "bad.tables";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << form;
    const std::string out = command_output(tool + " -t " + path + " " + dir + "input.h 2>&1", &status);
    EXPECT_EQ(status, 2) << form.size();
    EXPECT_EQ(out.rfind("lex_file: error 1090", 0), 0u) << form.size() << ": " << out.substr(0, 200);
  }
}

TEST(MultiStateLexer, LexFileRefusesAMissingFile) {
  int status = 0;
  const std::string out = command_output(std::string(BIVANE_LEX_FILE) + " /nonexistent/file 2>&1", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("lex_file: error"), std::string::npos) << out;
}

}  // namespace
#endif
