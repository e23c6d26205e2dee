// DFA generation and the DFA matcher: the small automata whose states and
// classes are known by hand, the matcher's steps, the archive form with its
// checks, and random token sets judged by a brute force of python3's re.
#include <gtest/gtest.h>
#include <wx/string.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/table_round_trip.h"
#include "compiler/qel_afd.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace Qel::Compiler::RegExpr;
using namespace Qel::Compiler::RegExpr::AFD;
using Gen = TableGenerator;

NodeRef ch(char c) { return make_character(c); }
NodeRef cat(const NodeRef& a, const NodeRef& b) { return make_concat(a, b); }
NodeRef alt(const NodeRef& a, const NodeRef& b) { return make_alternation(a, b); }
NodeRef word(const char* text) {
  NodeRef n;
  for (const char* p = text; *p; ++p) n = cat(n, ch(*p));
  return n;
}
NodeRef token(const NodeRef& body, int32_t value, bool context = false) {
  return cat(body, make_accept(value, false, context));
}

SAfdTables generated(const NodeRef& tree, IGenerationObserver* observer = nullptr) {
  SAfdTables t;
  Gen::generate(tree, 2, t, observer);
  return t;
}

uint32_t rows(const SAfdTables& t) { return static_cast<uint32_t>(t.transitions.size() / (t.column_count + 1)); }
int32_t cell(const SAfdTables& t, uint32_t state, char c) {
  return t.transitions[state * (t.column_count + 1) + Gen::class_of(t.class_table, static_cast<uint8_t>(c))];
}
int32_t accept_of(const SAfdTables& t, uint32_t state) {
  return t.transitions[state * (t.column_count + 1) + t.column_count];
}

struct Recorder : IGenerationObserver {
  bool is_enabled(int32_t) override { return true; }
  void on_transition_built(int32_t, int32_t, bool, int32_t) override { ++built; }
  void on_transition(int32_t s, int32_t k, bool r, int32_t v) override { final_transitions.push_back({s, k, r, v}); }
  void on_state(int32_t s, int32_t a, int32_t p) override { states.push_back({s, a, p}); }
  void on_accept_conflict(int32_t, int32_t, int32_t a, int32_t b) override { conflicts.emplace_back(a, b); }
  void on_class(int32_t, uint64_t) override { ++classes; }
  void on_class_member(int32_t, uint32_t) override {}
  int built = 0, classes = 0;
  std::vector<std::vector<int32_t>> final_transitions, states;
  std::vector<std::pair<int32_t, int32_t>> conflicts;
};

TEST(AfdGeneration, SmallAutomataKnownByHand) {
  {  // a, then accept 5: one transition that ends the token.
    const SAfdTables t = generated(token(ch('a'), 5));
    ASSERT_EQ(rows(t), 1u);
    EXPECT_EQ(cell(t, 0, 'a'), -7);
    EXPECT_EQ(accept_of(t, 0), -7) << "nothing accepted yet, 5 the only value reachable";
    EXPECT_EQ(cell(t, 0, 'b'), -1);
  }
  {  // ab and ac.
    const SAfdTables t = generated(alt(token(word("ab"), 1), token(word("ac"), 2)));
    ASSERT_EQ(rows(t), 2u);
    EXPECT_EQ(cell(t, 0, 'a'), 1);
    EXPECT_EQ(cell(t, 1, 'b'), -3);
    EXPECT_EQ(cell(t, 1, 'c'), -4);
  }
  {  // x twice: the lower value, and the conflict reported.
    Recorder r;
    const SAfdTables t = generated(alt(token(ch('x'), 3), token(ch('x'), 4)), &r);
    EXPECT_EQ(cell(t, 0, 'x'), -5);
    EXPECT_EQ(r.conflicts, (std::vector<std::pair<int32_t, int32_t>>{{3, 4}}));
    EXPECT_EQ(r.final_transitions, (std::vector<std::vector<int32_t>>{{0, 0, 1, 3}}));
    EXPECT_EQ(r.states, (std::vector<std::vector<int32_t>>{{0, -1, -1}})) << "3 and 4 both reachable: no prediction";
    EXPECT_EQ(r.built, 1);
    EXPECT_EQ(r.classes, 1);
  }
  {  // a*: one state looping on a, accepting 0 and decided.
    const SAfdTables t = generated(token(make_star(ch('a'), true), 0));
    ASSERT_EQ(rows(t), 1u);
    EXPECT_EQ(cell(t, 0, 'a'), 0);
    EXPECT_EQ(accept_of(t, 0), 0x800000);
  }
  {  // Context marks: never at the start state, never on a token's end.
    const SAfdTables star = generated(token(make_star(ch('a'), true), 2, true));
    EXPECT_EQ(accept_of(star, 0) & 0x400000, 0);
    const SAfdTables one = generated(token(ch('a'), 7, true));
    EXPECT_EQ(cell(one, 0, 'a'), -9);
    const SAfdTables two = generated(token(cat(ch('a'), make_star(ch('b'), true)), 1, true));
    EXPECT_EQ(accept_of(two, static_cast<uint32_t>(cell(two, 0, 'a'))), 0x400000 | 0x800000 | 1);
  }
  {  // a and b with the same value: one class.
    const SAfdTables t = generated(alt(token(ch('a'), 1), token(ch('b'), 1)));
    EXPECT_EQ(Gen::class_of(t.class_table, 'a'), Gen::class_of(t.class_table, 'b'));
    EXPECT_EQ(t.column_count, 2u);
  }
  {  // ac and bc: the states after a and b merge, their classes do not.
    const SAfdTables t = generated(alt(token(word("ac"), 1), token(word("bc"), 1)));
    EXPECT_NE(Gen::class_of(t.class_table, 'a'), Gen::class_of(t.class_table, 'b'));
    EXPECT_EQ(rows(t), 2u);
    EXPECT_EQ(cell(t, 0, 'a'), cell(t, 0, 'b'));
    EXPECT_EQ(cell(t, 1, 'c'), -3);
  }
  {  // A set without codes matches no character, not the empty text.
    const SAfdTables t = generated(token(cat(ch('a'), cat(make_char_set(new CharSet), ch('b'))), 1));
    Parser p{TableView(t)};
    p.reset();
    EXPECT_FALSE(p.feed('a', 1));
    EXPECT_TRUE(p.feed('b', 1));
    EXPECT_FALSE(p.has_result());
    EXPECT_EQ(p.match.state, -1);
  }
  {  // An empty start set: no state.
    const SAfdTables t = generated(make_empty());
    EXPECT_TRUE(t.transitions.empty());
    EXPECT_TRUE(TableView(t).is_empty());
  }
  {  // Kinds that cannot be positions.
    try {
      NodeRef capture = make_capture(ch('a'), 0);
      number_nodes(capture);
      PropertiesComputer p(capture);
      FAIL();
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_NOT_A_POSITION);
    }
  }
}

TEST(AfdGeneration, LimitsEndWithAnError) {
  // Accept values that would reach the flag bits.
  for (const int32_t value : {-3, 0x400000}) {
    SAfdTables t;
    try {
      Gen::generate(token(ch('a'), value), 2, t, nullptr);
      ADD_FAILURE() << value;
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_INVALID_PARAMETER);
    }
  }
  // Repetitions that would expand past the bound.
  NodeRef nested = make_repeat(make_repeat(make_repeat(ch('a'), 1000, 1000, true), 1000, 1000, true), 2, 2, true);
  SAfdTables big;
  EXPECT_THROW(Gen::generate(token(nested, 1), 2, big, nullptr), QelError);
  // Positions that follow each other in great numbers: (a?){9000} has
  // 9000 * 8999 / 2 followpos members.
  try {
    Gen::generate(token(make_repeat(make_optional(ch('a'), true), 9000, 9000, true), 1), 2, big, nullptr);
    ADD_FAILURE();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NO_MEMORY);
  }

  NodeRef ab = make_char_set(CharSet::from_text(QelDescStr("ab", -1, QelEncoding::utf8), 0));
  NodeRef tree = cat(make_star(ab, true), ch('a'));
  for (int i = 0; i < 14; ++i) tree = cat(tree, make_char_set(ab->char_set));
  SAfdTables t;
  try {
    // (a|b)*a(a|b){14}: the subset construction needs 2^15 states.
    Gen::generate(token(tree, 1), 2, t, nullptr, 5000);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NO_MEMORY);
  }
}

TEST(AfdMatcher, FeedAndRun) {
  // ab* (value 1, context) | c (value 2) | dd (value 3)
  const SAfdTables t = generated(
      alt(alt(token(cat(ch('a'), make_star(ch('b'), true)), 1, true), token(ch('c'), 2)), token(word("dd"), 3)));
  Parser p{TableView(t)};
  // A code outside the table: the default class, no transition.
  p.reset();
  EXPECT_FALSE(p.feed('a', 1));
  EXPECT_TRUE(p.feed(0x10000, 1));
  EXPECT_EQ(p.match.state, -1);
  EXPECT_EQ(p.match.result, 0x800000 | 1) << "the accept of the state before, without bit 22";
  EXPECT_TRUE(Parser::has_context(p.match));
  EXPECT_EQ(p.match.counted, 2u);
  // A transition that ends the token leaves the context alone.
  p.reset();
  EXPECT_TRUE(p.feed('c', 1));
  EXPECT_EQ(p.match.result, 2);
  EXPECT_FALSE(Parser::has_context(p.match));
  EXPECT_EQ(p.match.counted, 0u);
  EXPECT_TRUE(Parser::has_result(p.match));
  // No transition from the start state: -1; from a state that predicts 3:
  // its prediction.
  p.reset();
  EXPECT_TRUE(p.feed('x', 1));
  EXPECT_EQ(p.match.result, -1);
  p.reset();
  EXPECT_FALSE(p.feed('d', 1));
  EXPECT_TRUE(p.feed('x', 1));
  EXPECT_EQ(p.match.result, -5);
  EXPECT_EQ(Parser::decoded_result(p.match), 3);
  EXPECT_TRUE(Parser::is_decided(p.match));

  const std::string text = "abbbc";
  Latin1Cursor in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int64_t budget = 0;
  // Consumed whole: false, the last state and its accept.
  p.reset();
  EXPECT_FALSE(p.run(in, 3, budget));
  EXPECT_EQ(in.position, 3u);
  EXPECT_EQ(p.match.result, 0x800000 | 1);
  EXPECT_GE(p.match.state, 0);
  // The mark is set on entering the context state; each later character adds.
  EXPECT_EQ(Parser::context_mark(p.match).value & 0x3FFFFF, 1);
  EXPECT_EQ(p.match.counted, 0u) << "every state after a carries the mark";
  // Stopped by c: the state before it, true.
  EXPECT_TRUE(p.run(in, text.size(), budget));
  EXPECT_EQ(in.position, 4u);
  // Budget 1 reads one character at most.
  in.position = 0;
  p.reset();
  budget = 1;
  EXPECT_FALSE(p.run(in, text.size(), budget));
  EXPECT_EQ(in.position, 1u);
  // A token-ending transition consumes its character.
  const std::string c = "cc";
  Latin1Cursor cin(reinterpret_cast<const uint8_t*>(c.data()), c.size());
  p.reset();
  budget = 0;
  EXPECT_TRUE(p.run(cin, c.size(), budget));
  EXPECT_EQ(cin.position, 1u);
  EXPECT_EQ(p.match.result, 2);
}

TEST(AfdMatcher, RunCountsUnitsAfterTheMark) {
  // "a" then any number of "b" (value 1, context), then "c" reaches no mark.
  const SAfdTables t = generated(alt(token(ch('a'), 1, true), token(word("abc"), 2, true)));
  Parser p{TableView(t)};
  const std::string text = "abx";
  Latin1Cursor in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int64_t budget = 0;
  p.reset();
  EXPECT_TRUE(p.run(in, text.size(), budget));
  EXPECT_EQ(in.position, 2u);
  EXPECT_EQ(Parser::context_mark(p.match).value & 0x3FFFFF, 1);
  EXPECT_EQ(p.match.counted, 1u) << "b read after the mark of a";
}

// --- archive -------------------------------------------------------------------

TEST(AfdArchive, TablesReadBackEqualAndDamageIsRefused) {
  // Two pages far apart, so that the page index is kept.
  SAfdTables t =
      generated(alt(token(cat(ch('a'), make_star(ch('b'), true)), 1, true), token(make_character(0x10041), 2)));
  ASSERT_FALSE(t.class_table.page_index.empty());
  for (const bool compact : {false, true}) {
    SAfdTables back;
    ASSERT_EQ(read_code(written(t, compact), compact, back), 0);
    EXPECT_TRUE(back.equals(t));
    Parser p{TableView(back)};
    p.reset();
    EXPECT_FALSE(p.feed('a', 1));
    EXPECT_TRUE(p.feed(0x10041, 1));
    EXPECT_EQ(p.match.result, 0x800000 | 1);
  }
  struct Damage {
    const char* what;
    void (*apply)(SAfdTables&);
  };
  const Damage damages[] = {
      {"page past the entries",
       [](SAfdTables& d) { d.class_table.page_index[1] = static_cast<uint32_t>(d.class_table.entries.size()) - 255; }},
      {"page index short", [](SAfdTables& d) { d.class_table.page_index.pop_back(); }},
      {"flat entries short", [](SAfdTables& d) { d.class_table.page_index.clear(); }},
      {"entry class", [](SAfdTables& d) { d.class_table.entries[3] = static_cast<uint16_t>(d.column_count); }},
      {"default class", [](SAfdTables& d) { d.class_table.default_class = static_cast<uint16_t>(d.column_count); }},
      {"range class",
       [](SAfdTables& d) {
         d.class_table.ranges.push_back({0x200000, 4, static_cast<uint16_t>(d.column_count)});
       }},
      {"transition count", [](SAfdTables& d) { d.transitions.push_back(-1); }},
      {"target", [](SAfdTables& d) { d.transitions[0] = static_cast<int32_t>(d.transitions.size()); }},
      {"base above lowest", [](SAfdTables& d) { d.class_table.base = d.class_table.lowest + 1; }},
  };
  for (const Damage& d : damages) {
    SAfdTables copy;
    ASSERT_EQ(read_code(written(t, false), false, copy), 0);
    d.apply(copy);
    SAfdTables back;
    EXPECT_EQ(read_code(written(copy, true), true, back), QEL_ERR_BAD_FORMAT) << d.what;
  }
  // A mapping range's class goes in the signed style: 0x40 takes two bytes.
  {
    SAfdTables ranged = t;
    ranged.column_count = 0x41;
    ranged.transitions.assign(2 * 0x42, -1);
    ranged.class_table.entries.assign(ranged.class_table.entries.size(), 0);
    ranged.class_table.ranges.push_back({0x200000, 4, 0x40});
    const auto bytes = written(ranged, true);
    const std::vector<uint8_t> range{0x80, 0x80, 0x80, 0x01, 0x04, 0xC0, 0x00};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), range.begin(), range.end()), bytes.end());
    SAfdTables back;
    ASSERT_EQ(read_code(bytes, true, back), 0);
    EXPECT_TRUE(back.equals(ranged));
  }
  // A newer version.
  auto bytes = written(t, false);
  bytes[1] = 2;
  SAfdTables back;
  EXPECT_EQ(read_code(bytes, false, back), QEL_ERR_BAD_FORMAT);
  // The empty automaton reads back.
  SAfdTables empty;
  EXPECT_EQ(read_code(written(empty, false), false, back), 0);
  EXPECT_TRUE(back.equals(empty));
}

// --- random token sets against python3's re ---------------------------------------

struct Rule {
  NodeRef node;
  std::string pattern;
  bool nullable = false;
};

Rule random_rule(std::mt19937& rng, int depth) {
  if (depth <= 0 || rng() % 4 == 0) {
    if (rng() % 3) {
      const char c = "abc"[rng() % 3];
      return {ch(c), std::string(1, c), false};
    }
    std::string members;
    for (const char c : {'a', 'b', 'c'})
      if (rng() % 2) members += c;
    if (members.empty()) members = "b";
    return {make_char_set(CharSet::from_text(QelDescStr(members.c_str(), -1, QelEncoding::utf8), 0)),
            "[" + members + "]", false};
  }
  switch (rng() % 5) {
    case 0:
    case 1: {
      Rule l = random_rule(rng, depth - 1), r = random_rule(rng, depth - 1);
      return {cat(l.node, r.node), "(?:" + l.pattern + r.pattern + ")", l.nullable && r.nullable};
    }
    case 2: {
      Rule l = random_rule(rng, depth - 1), r = random_rule(rng, depth - 1);
      return {alt(l.node, r.node), "(?:" + l.pattern + "|" + r.pattern + ")", l.nullable || r.nullable};
    }
    case 3: {
      Rule b = random_rule(rng, depth - 1);
      return {make_star(b.node, true), "(?:" + b.pattern + ")*", true};
    }
    default: {
      Rule b = random_rule(rng, depth - 1);
      return {make_repeat(b.node, 1, 2, true), "(?:" + b.pattern + "){1,2}", b.nullable};
    }
  }
}

// Bytes that remember the position of the last character read, so that a
// run that stopped can tell a token-ending transition (which consumed that
// character) from a missing one (which did not).
struct TrackingCursor : Latin1Cursor {
  using Latin1Cursor::Latin1Cursor;
  bool read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const override {
    last_read = at;
    return Latin1Cursor::read(at, code_point, bytes);
  }
  mutable uint64_t last_read = ~uint64_t(0);
};

// The longest token at the start of text: (length, value), (0, -1) for none.
std::pair<size_t, int32_t> longest(const SAfdTables& t, const std::string& text) {
  Parser p{TableView(t)};
  TrackingCursor in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int64_t budget = 0;
  p.reset();
  const bool stopped = p.run(in, text.size(), budget);
  if (stopped && in.position != in.last_read) return {in.position, Parser::decode_accept(p.match.result)};
  if (!Parser::has_context(p.match)) return {0, -1};
  const auto mark = Parser::context_mark(p.match);
  return {in.position - mark.counted, Parser::decode_accept(mark.value)};
}

TEST(AfdGeneration, RandomTokenSetsAgreeWithPythonRe) {
  std::mt19937 rng(116);
  std::ostringstream cases;
  std::vector<std::pair<size_t, int32_t>> ours;
  for (int set = 0; set < 2000; ++set) {
    const int count = 1 + static_cast<int>(rng() % 4);
    NodeRef all;
    std::string line;
    for (int v = 0; v < count; ++v) {
      Rule r = random_rule(rng, 3);
      // Tokens are never empty (the start state carries no context mark):
      // a rule that matches the empty text is made longer.
      if (r.nullable) {
        r.node = cat(r.node, ch('c'));
        r.pattern = "(?:" + r.pattern + "c)";
      }
      all = alt(all, token(r.node, v, true));
      line += r.pattern + "\t";
    }
    // The transitions as built, before any merging.
    struct Built : Recorder {
      void on_transition_built(int32_t s, int32_t k, bool r, int32_t v) override {
        columns[k].push_back({s, r ? -(v + 2) : v});
      }
      std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> columns;
    } built;
    SAfdTables t;
    Gen::generate(all, 4, t, &built);
    // No two states alike; the classes are the distinct columns of the
    // transitions as built (classes merge before states, so columns that
    // only the state merge makes equal stay apart).
    const uint32_t width = t.column_count + 1;
    std::set<std::vector<int32_t>> row_set;
    for (uint32_t s = 0; s < rows(t); ++s)
      row_set.emplace(t.transitions.begin() + s * width, t.transitions.begin() + (s + 1) * width);
    ASSERT_EQ(row_set.size(), rows(t)) << line;
    std::set<std::vector<std::pair<int32_t, int32_t>>> column_set;
    for (auto& [k, column] : built.columns) {
      std::sort(column.begin(), column.end());
      column_set.insert(column);
    }
    ASSERT_EQ(column_set.size(), t.column_count - 1) << line;
    for (int s = 0; s < 3; ++s) {
      std::string subject;
      const int length = static_cast<int>(rng() % 7);
      for (int i = 0; i < length; ++i) subject += "abcd"[rng() % 4];
      ours.push_back(longest(t, subject));
      cases << line << subject << "\n";
    }
  }
  const std::string dir = ::testing::TempDir();
  const std::string cases_path = dir + "afd_cases.txt", script_path = dir + "afd_brute.py";
  std::ofstream(cases_path) << cases.str();
  std::ofstream(script_path) << R"(import re, sys
for line in open(sys.argv[1]):
    *rules, subject = line.rstrip("\n").split("\t")
    rules = [re.compile(r) for r in rules]
    best = (0, -1)
    for n in range(len(subject), 0, -1):
        hit = next((v for v, r in enumerate(rules) if r.fullmatch(subject[:n])), None)
        if hit is not None:
            best = (n, hit)
            break
    print(best[0], best[1])
)";
  int status = 0;
  const std::string out = command_output("python3 " + script_path + " " + cases_path, &status);
  ASSERT_EQ(status, 0);
  std::istringstream expected(out);
  std::istringstream lines(cases.str());
  for (const auto& [length, value] : ours) {
    size_t want_length = 0;
    int32_t want_value = 0;
    expected >> want_length >> want_value;
    std::string line;
    std::getline(lines, line);
    ASSERT_EQ(length, want_length) << line;
    ASSERT_EQ(value, want_value) << line;
  }
}

#ifdef BIVANE_DFA_LEX
// C tokens, in flex's rule order (the value is the rule's number): the rule
// file of dfa_lex, turned into a flex scanner here; the same rules written
// for re2c by hand.
std::string data_file(const char* name) {
  std::ifstream in(std::string(BIVANE_SOURCE_DIR) + "/tests/compiler/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

TEST(AfdLexer, CTokensAgreeWithFlexAndRe2c) {
  if (!have("flex") || !have("cc")) GTEST_SKIP() << "flex or cc missing";
  const std::string dir = ::testing::TempDir() + "afd_lexer/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const std::string rules = data_file("c_rules.txt");
  std::ofstream(dir + "rules.txt") << rules;
  std::ostringstream l;
  l << "%option noyywrap 8bit nounput noinput\n%{\n#include <stdio.h>\nstatic long offset = 0;\n%}\n%%\n";
  std::istringstream lines(rules);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    l << line.substr(blank + 1) << " { printf(\"%ld %d " << line.substr(0, blank)
      << "\\n\", offset, (int)yyleng); offset += yyleng; }\n";
  }
  l << "%%\nint main(void) { yylex(); return 0; }\n";
  std::ofstream(dir + "c.l") << l.str();
  int status = 0;
  const std::string build = "cd " + dir + " && flex -o c.c c.l && cc -O2 -o cflex c.c 2>&1";
  const std::string built = command_output(build, &status);
  ASSERT_EQ(status, 0) << built;
  // The headers of /usr/include, about 30 MB of them.
  ASSERT_EQ(
      std::system(("find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 30000000 > " +
                   dir + "input.h")
                      .c_str()),
      0);
  (void)command_output("cd " + dir + " && ./cflex < input.h > flex.out", &status);
  ASSERT_EQ(status, 0);
  (void)command_output(std::string(BIVANE_DFA_LEX) + " " + dir + "rules.txt " + dir + "input.h > " + dir + "ours.out",
                       &status);
  ASSERT_EQ(status, 0);
  const std::string lines_out = command_output("wc -l < " + dir + "flex.out");
  EXPECT_GT(std::stol(lines_out), 1000000) << "too few tokens to judge";
  (void)command_output("cmp " + dir + "flex.out " + dir + "ours.out", &status);
  EXPECT_EQ(status, 0) << "dfa_lex and flex cut the headers differently";

  if (!have("re2c")) {
    std::printf("re2c is not installed: its comparison is left out\n");
    return;
  }
  std::ofstream(dir + "c.re") << data_file("c_rules.re");
  const std::string re2c = command_output("cd " + dir + " && re2c -o cre.c c.re && cc -O2 -o cre cre.c 2>&1", &status);
  ASSERT_EQ(status, 0) << re2c;
  (void)command_output("cd " + dir + " && ./cre < input.h > re2c.out && cmp re2c.out ours.out", &status);
  EXPECT_EQ(status, 0) << "dfa_lex and re2c cut the headers differently";
}

TEST(AfdLexer, ToolRefusesBadRulesAndReportsUnmatchedText) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "bad_rules.txt") << "0 (ab\n";
  int status = 0;
  const std::string bad =
      command_output(std::string(BIVANE_DFA_LEX) + " " + dir + "bad_rules.txt /dev/null 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("line 1"), std::string::npos) << bad;
  std::ofstream(dir + "ab_rules.txt") << "0 a+\n1 (?:ab)+\n";
  // After "ababab" the a that follows leads nowhere: the token rewinds to
  // the mark before it.
  std::ofstream(dir + "ab_input.txt") << "abababaax";
  const std::string out =
      command_output(std::string(BIVANE_DFA_LEX) + " " + dir + "ab_rules.txt " + dir + "ab_input.txt 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "0 6 1\n6 2 0\ndfa_lex: no token at offset 8\n");
}
#endif

}  // namespace
