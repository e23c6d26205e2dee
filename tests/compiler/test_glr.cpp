// The generalized LR parser: heads, forks and their cap, merging, the
// accepted stack and the completeness test, the reducer's positions, the
// merge table's bound over a long parse; sentences judged by python3 and by
// a bison %glr-parser built from the same grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/qel_glr.h"
#include "compiler/qel_lalr.h"
#include "tools/yacc_grammar.h"

namespace {

using namespace Qel::Compiler;
using namespace Qel::Compiler::LALR;
using Parser = GeneralizedParser<unsigned long long>;

// A grammar's tables with its conflicts kept.
struct Tables {
  yacc_grammar::Grammar grammar;
  SParseTables tables;
  STablesView view;

  explicit Tables(const std::string& text) : grammar(yacc_grammar::read(text)) {
    TableGenerator::generate_lalr_tables(grammar.start.get(), 1, 0, tables, nullptr, nullptr);
    view = STablesView(tables);
  }
  int32_t code(const std::string& name) const { return grammar.codes.at(name); }
  std::vector<int32_t> codes(const std::string& sentence) const {
    std::vector<int32_t> out;
    std::stringstream words(sentence);
    for (std::string word; words >> word;) out.push_back(code(word));
    return out;
  }
};

const char* const kPalindromes = "%token a b\n%%\nS : a S a | b S b | ;\n";
const char* const kExpressions = "%token x plus times\n%%\nE : E plus E | E times E | x ;\n";

// Records the reductions and answers the position of the rule's first
// symbol, as the scanner's reducer does.
class RecordingReducer final : public Parser::IReducer {
 public:
  struct Call {
    uint32_t head;
    int32_t rule;
    int32_t token;
    unsigned long long position;
  };
  std::vector<Call> calls;
  bool record = true;

  unsigned long long reduce_value(Parser& parser, uint32_t head, int32_t rule, int32_t token,
                                  unsigned long long position) override {
    const unsigned long long start = parser.symbol_position(head, rule, 0, position);
    if (record) calls.push_back({head, rule, token, start});
    return start;
  }
};

// Feeds the tokens (positions 0, 1, ...) merging after reductions as the
// scanner does, then the end of input: whether the sentence was accepted.
// The most heads seen go to max_heads.
bool parse(Parser& parser, const std::vector<int32_t>& tokens, uint32_t* max_heads = nullptr, bool merge = true) {
  RecordingReducer reducer;
  reducer.record = false;
  bool reduced = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (parser.feed(tokens[i], i, reducer, reduced) != 0) return false;
    if (reduced && merge) parser.merge_heads();
    if (max_heads) *max_heads = std::max(*max_heads, parser.head_count());
  }
  return parser.feed(0, tokens.size(), reducer, reduced) == 0;
}

std::vector<const Parser::Node*> tops(const Parser& parser) {
  std::vector<const Parser::Node*> out;
  for (uint32_t i = 0; i < parser.head_count(); ++i) out.push_back(parser.head(i).top.get());
  return out;
}

TEST(GeneralizedParser, HeadsAtStart) {
  const Tables t(kPalindromes);
  Parser parser(t.view, 256);
  ASSERT_EQ(parser.head_count(), 1u);
  EXPECT_EQ(parser.head(0).pending_rule, -1);
  EXPECT_FALSE(parser.head(0).done);
  EXPECT_EQ(parser.head(0).top->entry().state, 0);
  EXPECT_EQ(parser.head(0).top->entry().hash, 0);
  EXPECT_EQ(parser.head(0).top->parent(), nullptr);
  EXPECT_FALSE(parser.is_accepted());

  // No heads: every token is refused, the end of input too.
  Parser none(t.view, 0);
  EXPECT_EQ(none.head_count(), 0u);
  bool reduced = true;
  for (const int32_t token : {t.code("a"), t.code("b"), 0}) {
    EXPECT_EQ(none.feed_fixed(token, 0, 0, reduced), 1);
    EXPECT_FALSE(reduced);
  }
  Parser empty;
  EXPECT_EQ(empty.head_count(), 0u);
  empty.init(t.view, 3);
  EXPECT_EQ(empty.head_count(), 1u);
  EXPECT_TRUE(parse(empty, t.codes("a b b a")));
  EXPECT_TRUE(empty.is_accepted());
  empty.reset();
  EXPECT_FALSE(empty.is_accepted());
  EXPECT_EQ(empty.head_count(), 1u);
  EXPECT_EQ(empty.live_nodes(), 1u);  // the root alone
}

TEST(GeneralizedParser, NodeHashesChainParentTimesMinusNine) {
  const Tables t("%token x y\n%%\nS : x y ;\n");
  Parser parser(t.view, 4);
  bool reduced = false;
  ASSERT_EQ(parser.feed_fixed(t.code("x"), 5, 0, reduced), 0);
  ASSERT_EQ(parser.feed_fixed(t.code("y"), 9, 0, reduced), 0);
  const Parser::Node* top = parser.head(0).top.get();
  const Parser::Node* below = top->parent();
  EXPECT_EQ(below->entry().hash, below->entry().state);  // 0 * -9 XOR state
  EXPECT_EQ(static_cast<uint32_t>(top->entry().hash),
            static_cast<uint32_t>(below->entry().hash) * 0xFFFFFFF7u ^ static_cast<uint32_t>(top->entry().state));
  EXPECT_EQ(top->entry().position, 9u);
  EXPECT_EQ(below->entry().position, 5u);
}

TEST(GeneralizedParser, NoConflictsNoSecondHead) {
  const Tables t("%token n lp rp plus\n%%\nE : E plus T | T ;\nT : n | lp E rp ;\n");
  std::mt19937 random(157);
  const char* const words[] = {"n", "lp", "rp", "plus"};
  size_t accepted = 0;
  for (int k = 0; k < 300; ++k) {
    std::string sentence;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) sentence += std::string(words[random() % 4]) + " ";
    Parser parser(t.view, 256);
    uint32_t most = 0;
    accepted += parse(parser, t.codes(sentence), &most) ? 1 : 0;
    EXPECT_LE(most, 1u) << sentence;
  }
  EXPECT_GT(accepted, 0u);
}

TEST(GeneralizedParser, ShiftReduceForkReducesThenShiftsTheSameToken) {
  const Tables t(kExpressions);
  Parser parser(t.view, 256);
  RecordingReducer reducer;
  bool reduced = false;
  const std::vector<int32_t> tokens = t.codes("x plus x");
  for (size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(parser.feed(tokens[i], 10 * i, reducer, reduced), 0);
  ASSERT_EQ(parser.head_count(), 1u);
  reducer.calls.clear();
  // E plus E . plus: shift, or reduce E -> E plus E and then shift.
  ASSERT_EQ(parser.feed(t.code("plus"), 30, reducer, reduced), 0);
  EXPECT_TRUE(reduced);
  ASSERT_EQ(parser.head_count(), 2u);
  // The head reduced E -> x, then forked: the fork reduced E -> E plus E.
  ASSERT_EQ(reducer.calls.size(), 2u);
  EXPECT_EQ(reducer.calls[0].head, 0u);
  EXPECT_EQ(reducer.calls[0].rule, 3);
  EXPECT_EQ(reducer.calls[0].position, 20u);
  EXPECT_EQ(reducer.calls[1].head, 1u);
  EXPECT_EQ(reducer.calls[1].rule, 1);
  EXPECT_EQ(reducer.calls[1].position, 0u);  // the first symbol's position
  // Both took the token: the head atop E plus E, the fork atop the new E.
  for (uint32_t h = 0; h < 2; ++h) EXPECT_EQ(parser.head(h).top->entry().position, 30u);
  const Parser::Node* fork = parser.head(1).top.get();
  EXPECT_EQ(fork->parent()->entry().position, 0u);
  EXPECT_EQ(fork->parent()->parent(), parser.head(0).top->parent()->parent()->parent()->parent());
  EXPECT_EQ(fork->parent()->parent()->parent(), nullptr);  // the root
}

TEST(GeneralizedParser, HeadsCappedAtTheMaximum) {
  const Tables t(kExpressions);
  for (const int32_t cap : {1, 7, 256}) {
    Parser parser(t.view, cap);
    uint32_t most = 0;
    std::string sentence = "x";
    for (int i = 0; i < 40; ++i) sentence += " plus x";
    EXPECT_TRUE(parse(parser, t.codes(sentence), &most, false));
    EXPECT_EQ(most, static_cast<uint32_t>(cap));
  }
}

TEST(GeneralizedParser, EqualStacksMergeIntoTheFirst) {
  const Tables t(kExpressions);
  Parser parser(t.view, 256);
  bool reduced = false;
  for (const int32_t token : t.codes("x plus x plus x plus x plus"))
    ASSERT_EQ(parser.feed_fixed(token, 0, 0, reduced), 0);
  const std::vector<const Parser::Node*> before = tops(parser);
  ASSERT_GT(before.size(), 4u);
  // Survivors: each head whose stack equals no earlier one, in order.
  std::vector<const Parser::Node*> expected;
  for (size_t i = 0; i < before.size(); ++i) {
    bool earlier = false;
    for (size_t j = 0; j < i && !earlier; ++j) earlier = Parser::stacks_equal(before[j], before[i]);
    if (!earlier) expected.push_back(before[i]);
  }
  ASSERT_LT(expected.size(), before.size());
  parser.merge_heads();
  EXPECT_EQ(tops(parser), expected);
  EXPECT_EQ(parser.merge_used(), 0u);  // no used slot outlives the merge
  parser.merge_heads();
  EXPECT_EQ(tops(parser), expected);
}

TEST(GeneralizedParser, AcceptedStackTakesOnlyTheEnd) {
  const Tables t("%token x y\n%%\nS : x y ;\n");
  Parser parser(t.view, 256);
  RecordingReducer reducer;
  bool reduced = false;
  ASSERT_EQ(parser.feed(t.code("x"), 10, reducer, reduced), 0);
  ASSERT_EQ(parser.feed(t.code("y"), 20, reducer, reduced), 0);
  ASSERT_EQ(parser.feed(0, 30, reducer, reduced), 0);
  EXPECT_TRUE(parser.is_accepted());
  EXPECT_TRUE(parser.accepted_single());
  ASSERT_EQ(reducer.calls.size(), 2u);
  EXPECT_EQ(reducer.calls[0].rule, 1);
  EXPECT_EQ(reducer.calls[0].position, 10u);  // S -> x y starts at x
  EXPECT_EQ(reducer.calls[1].rule, 0);
  EXPECT_EQ(reducer.calls[1].position, 10u);
  EXPECT_EQ(parser.head(0).top->entry().position, 10u);
  // The end again: still accepted; any other token kills the head.
  EXPECT_EQ(parser.feed(0, 30, reducer, reduced), 0);
  EXPECT_FALSE(reduced);
  EXPECT_EQ(parser.feed(t.code("x"), 30, reducer, reduced), 1);
  ASSERT_EQ(parser.head_count(), 1u);
  EXPECT_TRUE(parser.head(0).done);
  EXPECT_TRUE(parser.is_accepted());  // stays set until reset
}

TEST(GeneralizedParser, CompletenessAfterARefusedToken) {
  const Tables t("%token x y z\n%%\nS : x | x y ;\n");
  Parser parser(t.view, 256);
  RecordingReducer reducer;
  bool reduced = false;
  ASSERT_EQ(parser.feed(t.code("x"), 0, reducer, reduced), 0);
  EXPECT_EQ(parser.feed(t.code("z"), 1, reducer, reduced), 1);
  ASSERT_EQ(parser.head_count(), 1u);
  EXPECT_TRUE(parser.head(0).done);
  EXPECT_FALSE(parser.is_accepted());
  parser.head(0).done = false;
  EXPECT_EQ(parser.feed(0, 1, reducer, reduced), 0);
  EXPECT_TRUE(parser.is_accepted());

  // Nothing read is no phrase.
  Parser other(t.view, 256);
  ASSERT_EQ(other.feed(t.code("y"), 0, reducer, reduced), 1);
  other.head(0).done = false;
  EXPECT_EQ(other.feed(0, 0, reducer, reduced), 1);
  EXPECT_FALSE(other.is_accepted());
}

TEST(GeneralizedParser, EmptyRuleTakesTheTokenPosition) {
  const Tables t(kPalindromes);
  Parser parser(t.view, 256);
  RecordingReducer reducer;
  bool reduced = false;
  ASSERT_EQ(parser.feed(t.code("a"), 100, reducer, reduced), 0);
  ASSERT_EQ(parser.feed(t.code("a"), 200, reducer, reduced), 0);
  ASSERT_EQ(parser.feed(0, 300, reducer, reduced), 0);
  ASSERT_GE(reducer.calls.size(), 3u);
  // S -> (empty) at the second a, S -> a S a from the first, then rule 0.
  EXPECT_EQ(reducer.calls[0].rule, 3);
  EXPECT_EQ(reducer.calls[0].position, 200u);
  EXPECT_EQ(reducer.calls[0].token, t.code("a"));
  const auto outer = std::find_if(reducer.calls.begin(), reducer.calls.end(),
                                  [](const RecordingReducer::Call& c) { return c.rule == 1; });
  ASSERT_NE(outer, reducer.calls.end());
  EXPECT_EQ(outer->position, 100u);
  EXPECT_EQ(outer->token, 0);
}

TEST(GeneralizedParser, NodesFreedWithTheirHeads) {
  const Tables t(kPalindromes);
  Parser parser(t.view, 256);
  std::mt19937 random(5);
  std::vector<int32_t> tokens;
  for (int i = 0; i < 2000; ++i) tokens.push_back(random() % 2 ? t.code("a") : t.code("b"));
  (void)parse(parser, tokens);
  parser.reset();
  EXPECT_EQ(parser.live_nodes(), 1u);
  // A deep stack goes without recursion.
  std::vector<int32_t> deep(200000, t.code("a"));
  Parser big(t.view, 1);
  uint32_t most = 0;
  EXPECT_FALSE(parse(big, deep, &most));  // one head cannot find the middle
  EXPECT_EQ(most, 1u);
}

// Tables read from outside: a state whose only action reduces an empty rule
// that leads back to it, and a rule longer than the stack.
TEST(GeneralizedParser, TablesThatNeverShiftKillTheHead) {
  for (const uint32_t length : {0u, 5u}) {
    SParseTables tables;
    tables.actions.assign({{{kDefaultKey, kReduceBit | 1}}});
    tables.gotos.assign({{}, {{kDefaultKey, 0}}});
    ASSERT_TRUE(tables.rule_lengths.allocate_zeroed(2));
    ASSERT_TRUE(tables.rule_lhs.allocate_zeroed(2));
    *tables.rule_lengths.item(1) = length;
    *tables.rule_lhs.item(1) = 1;
    Parser parser(STablesView(tables), 4);
    bool reduced = false;
    EXPECT_EQ(parser.feed_fixed(3, 0, 0, reduced), 1) << length;
    EXPECT_TRUE(reduced);
    ASSERT_EQ(parser.head_count(), 1u);
    EXPECT_TRUE(parser.head(0).done);
    parser.reset();
    EXPECT_EQ(parser.live_nodes(), 1u);
  }
}

// The merge table stays small over a long parse with a merge at every
// token: two derivations of each x meet again in the same states.
TEST(GeneralizedParser, MergeTableBoundedOverALongParse) {
  const Tables t("%token x\n%%\nS : S A | ;\nA : x | B ;\nB : x ;\n");
  Parser parser(t.view, 256);
  RecordingReducer reducer;
  reducer.record = false;
  uint32_t capacity = 0, merges = 0;
  bool reduced = false;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(parser.feed(t.code("x"), static_cast<unsigned long long>(i), reducer, reduced), 0) << i;
    const uint32_t before = parser.head_count();
    if (reduced) parser.merge_heads();
    merges += parser.head_count() < before ? 1 : 0;
    capacity = std::max(capacity, parser.merge_capacity());
    ASSERT_LE(parser.merge_taken(), parser.merge_capacity() / 2 + 1);
  }
  EXPECT_GT(merges, 99000u);
  EXPECT_EQ(capacity, Parser::kInitialMergeSlots);
  EXPECT_EQ(parser.merge_used(), 0u);
  EXPECT_EQ(parser.feed(0, 100000, reducer, reduced), 0);
  EXPECT_LT(parser.live_nodes(), 16u);  // merged stacks went with their heads
}

bool have_bison() {
  int status = 0;
  (void)command_output("bison --version > /dev/null 2>&1 && cc --version > /dev/null 2>&1", &status);
  return status == 0;
}

// Judges our answers (one "accept" or "reject" per line of the input) with
// a python3 predicate `good(l)` on each line: the number of lines judged
// otherwise and the number of good lines.
std::pair<int, int> python_judged(const std::string& dir, const std::string& input, const std::string& answers,
                                  const std::string& predicate) {
  std::ofstream(dir + "judged_input.txt", std::ios::binary) << input;
  std::ofstream(dir + "judged_answers.txt", std::ios::binary) << answers;
  int status = 0;
  const std::string judged = command_output(
      "python3 -c 'import re, sys\n"
      "lines = open(sys.argv[1]).read().split(\"\\n\")[:-1]\n"
      "answers = open(sys.argv[2]).read().split()\n"
      "assert len(lines) == len(answers)\n" +
          predicate +
          "\nbad = [l for l, a in zip(lines, answers) if (a == \"accept\") != good(l)]\n"
          "print(len(bad), sum(1 for l in lines if good(l)))' " +
          shell_quoted(dir + "judged_input.txt") + " " + shell_quoted(dir + "judged_answers.txt"),
      &status);
  EXPECT_EQ(status, 0) << judged;
  std::istringstream counts(judged);
  int bad = -1, good = 0;
  counts >> bad >> good;
  return {bad, good};
}

// 5000 strings over {a, b}: palindromes (even and odd) and random strings.
std::vector<std::string> palindrome_samples() {
  std::mt19937 random(2026);
  std::vector<std::string> samples;
  for (int i = 0; i < 5000; ++i) {
    const size_t length = random() % 201;
    std::string s;
    for (size_t k = 0; k < length; ++k) s += random() % 2 ? 'a' : 'b';
    if (i % 3 == 0) std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.rbegin());
    if (i % 7 == 0 && !s.empty()) s[random() % s.size()] ^= 'a' ^ 'b';
    samples.push_back(s);
  }
  return samples;
}

std::string palindrome_answers(const Tables& t, const std::vector<std::string>& samples) {
  std::string answers;
  for (const std::string& s : samples) {
    std::vector<int32_t> tokens;
    for (const char c : s) tokens.push_back(t.code(std::string(1, c)));
    Parser parser(t.view, 256);
    answers += parse(parser, tokens) ? "accept\n" : "reject\n";
  }
  return answers;
}

TEST(GeneralizedParserJudged, EvenPalindromesByPythonAndBison) {
  const Tables t(kPalindromes);
  const std::vector<std::string> samples = palindrome_samples();
  const std::string ours = palindrome_answers(t, samples);
  const std::string dir = ::testing::TempDir() + "glr_palindromes/";
  (void)command_output("rm -rf " + shell_quoted(dir) + " && mkdir -p " + shell_quoted(dir));
  std::string input;
  for (const std::string& s : samples) input += s + "\n";
  const auto [bad, even] = python_judged(dir, input, ours, "good = lambda l: l == l[::-1] and len(l) % 2 == 0");
  EXPECT_EQ(bad, 0);
  EXPECT_GT(even, 500);
  if (!have_bison()) GTEST_SKIP() << "bison or cc is not installed (scripts/install-deps)";
  std::ofstream(dir + "p.y", std::ios::binary)
      << "%{\n#include <stdio.h>\nint yylex(void);\nstatic void yyerror(const char* s) { (void)s; }\n"
         "static const char* cursor;\n%}\n%glr-parser\n%expect 2\n%token A B\n%%\nS : A S A | B S B | %empty ;\n%%\n"
         "int yylex(void) {\n  char c = *cursor;\n  if (c == 'a') { ++cursor; return A; }\n"
         "  if (c == 'b') { ++cursor; return B; }\n  return 0;\n}\n"
         "int main(void) {\n  static char line[4096];\n  while (fgets(line, sizeof line, stdin)) {\n"
         "    cursor = line;\n    puts(yyparse() == 0 ? \"accept\" : \"reject\");\n  }\n  return 0;\n}\n";
  int status = 0;
  const std::string built = command_output(
      "cd " + shell_quoted(dir) + " && bison -o p.c p.y && cc -w -O1 -o p p.c && ./p < judged_input.txt", &status);
  ASSERT_EQ(status, 0) << built.substr(0, 2000);
  EXPECT_TRUE(built == ours) << "bison's answers differ";
  (void)command_output("rm -rf " + shell_quoted(dir));
}

TEST(GeneralizedParserJudged, AmbiguousExpressionsByPython) {
  const Tables t(kExpressions);
  std::mt19937 random(31);
  const char* const words[] = {"x", "plus", "times"};
  std::string input, ours;
  for (int i = 0; i < 3000; ++i) {
    std::string sentence;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      // Mostly well formed: x and operators alternate, with slips.
      const int word = random() % 10 == 0 ? static_cast<int>(random() % 3) : (k % 2 == 0 ? 0 : 1 + random() % 2);
      sentence += std::string(k ? " " : "") + words[word];
    }
    Parser parser(t.view, 256);
    input += sentence + "\n";
    ours += parse(parser, t.codes(sentence)) ? "accept\n" : "reject\n";
  }
  const auto [bad, good] =
      python_judged(::testing::TempDir(), input, ours, "good = lambda l: re.fullmatch(r\"x(( plus| times) x)*\", l) is not None");
  EXPECT_EQ(bad, 0);
  EXPECT_GT(good, 300);
}

}  // namespace
