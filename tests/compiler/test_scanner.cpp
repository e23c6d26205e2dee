// The scanner builder and the scanner run: descriptions built in memory,
// their failures and couplings, phrases with their scopes, resumption after
// a listener's failure, the archive; INI files judged by python3's
// configparser, and the C-like description against its hand-built lexer
// and the flex scanner of the same rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/qel_scanner.h"
#include "compiler/qel_scanner_builder.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/text/qel_text_enumerator.h"
#include "tools/scanner_descriptions.h"

namespace {

using namespace Qel::Compiler;
using namespace Qel::Compiler::GlobalObjectsScanner;
using Description = SScannerDescription;

QelDescStr utf8(const std::string& s) { return QelDescStr(s.data(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }
std::string text_of(const QelDescStr& s) {
  const wxString wide = s.to_wx_string();
  const wxScopedCharBuffer b = wide.utf8_str();
  return std::string(b.data(), b.length());
}

// Everything the listener hears, as lines.
struct Recorder : IScannerListener {
  std::vector<std::string> events;
  std::vector<std::string> tokens;
  std::string text;  // for the scopes' texts
  void begin_phrase(uint8_t tag) override { events.push_back("P" + std::to_string(tag)); }
  void end_phrase() override { events.push_back("E"); }
  void scope(int32_t scope, uint64_t start, uint64_t length) override {
    std::string line = "S" + std::to_string(scope) + " " + std::to_string(start) + " " + std::to_string(length);
    if (start + length <= text.size()) line += " '" + text.substr(start, length) + "'";
    events.push_back(line);
  }
  void token(int32_t token, uint64_t start, uint64_t length, int32_t kind) override {
    tokens.push_back(std::to_string(token) + " " + std::to_string(start) + " " + std::to_string(length) + " " +
                     std::to_string(kind));
  }
};

struct Marks : IRenamingSink {
  std::vector<std::pair<uint64_t, uint64_t>> marks;
  bool second = false;
  uint64_t from = 0;
  void begin_range(uint64_t) override {}
  void end_range(uint64_t) override {}
  void mark(uint16_t, uint64_t position) override {
    if (!second) from = position;
    else marks.emplace_back(from, position);
    second = !second;
  }
};

void run(const SExecutableDescription& x, const std::string& text, uint32_t flags, Recorder& recorder,
         IRenamingSink* sink = nullptr, int32_t error_token = -1) {
  Parser configuration = make_configuration(x, error_token);
  configuration.listener = &recorder;
  configuration.renaming_sink = sink;
  recorder.text = text;
  QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8(text)));
  ContinuationHolder holder;
  int32_t result = -1;
  EXPECT_EQ(scan(configuration, result, input.get(), flags, holder), 0);
  EXPECT_EQ(result, 0);
}

struct Built {
  scanner_descriptions::ini::Description ini = scanner_descriptions::ini::make();
  SExecutableDescription executable;
  Built() {
    QelSavedError result;
    EXPECT_EQ(build(result, ini.description, executable, nullptr, nullptr), 0);
  }
};

// A description of one lexer state whose tokens are single letters: a is
// token 1, b 2, c 3 (white space skipped), with a grammar and no phrases.
struct Letters {
  yacc_grammar::Grammar grammar;
  Description d;
  explicit Letters(const std::string& rules, int32_t states = 1) : grammar(yacc_grammar::read(rules)) {
    for (int32_t s = 0; s < states; ++s) {
      Description::SLexerState state;
      state.name = scanner_descriptions::text(("s" + std::to_string(s)).c_str());
      d.lexer_states.push_back(state);
      Description::SBaseState base;
      base.name = state.name;
      d.lexer.states.push_back(base);
    }
    const char* letters[] = {"a", "b", "c", "d"};
    d.lexer.terminals.resize(5);
    for (uint32_t t = 1; t <= 4; ++t) {
      LexicalAnalysis::STokenAction a;
      a.token = t;
      d.token_actions.push_back(a);
      const int32_t value = static_cast<int32_t>(t - 1);
      d.lexer_states[0].tokens.push_back({c_like_lexer::read(letters[t - 1]), value});
      d.lexer.terminals[t].entries.push_back(
          {c_like_lexer::read(letters[t - 1]), value, -1, scanner_descriptions::text(("line " + std::to_string(t)).c_str())});
      d.token_names.push_back(scanner_descriptions::text(letters[t - 1]));
    }
    d.token_names.insert(d.token_names.begin(), scanner_descriptions::text("end"));
    LexicalAnalysis::STokenAction skip;
    d.token_actions.push_back(skip);
    d.lexer_states[0].tokens.push_back({c_like_lexer::read("[ \\n]+"), 4});
    d.phrases.root = grammar.start;
    d.phrases.keep_conflicts = true;
  }
  RuleSet* set(const char* name) const { return grammar.sets.at(name).get(); }
};

// Writes with one transfer and reads the bytes back with another.
template <class Write, class Read>
void through_archive(Write&& write, Read&& read) {
  QelByteStream stream;
  {
    QelBinaryArchive out(&stream, true);
    write(out);
    ASSERT_TRUE(out.is_ok());
  }
  uint64_t length = 0;
  ASSERT_TRUE(stream.get_length(&length));
  std::vector<uint8_t> bytes(length);
  ASSERT_TRUE(stream.read_exactly_at(0, bytes.data(), length));
  QelByteStream source;
  source.attach_memory(bytes.data(), bytes.size());
  QelBinaryArchive in(&source, false);
  read(in);
  ASSERT_TRUE(in.is_ok());
}

// Coupling errors as the dump hears them, with the thread's message.
struct CouplingDump : LALR::TableGenerator::Dump {
  std::vector<std::pair<int32_t, std::string>> errors;
  bool wants(int32_t phase) override { return phase == 3; }
  void coupling_error(int32_t, int32_t& code) override {
    errors.emplace_back(code, text_of(QelSavedError(QelError(code)).get_message()));
  }
};

}  // namespace

TEST(ScannerBuilder, IniDescriptionBuildsWithGroupStatesAfterItsOwn) {
  Built b;
  const SExecutableDescription& x = b.executable;
  ASSERT_GT(x.lexer_states.size(), 4u);
  EXPECT_EQ(text_of(x.lexer_states[4].name), "line_0");
  for (size_t i = 4; i < x.lexer_states.size(); ++i) EXPECT_FALSE(x.lexer_states[i].dfa.transitions.empty()) << i;
  // Every parser state names a lexer state of the executable.
  for (uint32_t s = 0; s < x.parser_tables.lexer_states.count(); ++s)
    EXPECT_LT(*x.parser_tables.lexer_states.item(s), x.lexer_states.size());
  // Class names by first use, from 0.
  ASSERT_EQ(x.class_names.size(), 7u);
  EXPECT_EQ(text_of(x.class_names[0]), "white");
  EXPECT_EQ(text_of(x.class_names[1]), "punctuation");
  EXPECT_EQ(x.renamings[3].klass, 1);
  EXPECT_EQ(x.renamings[3].alternative_class, SExecutableTokenRenaming::kNoClass);
  // The classifier: letters 1, digits 2, the catch-all 0.
  const auto value_of = [&](uint32_t c) {
    return x.classifier.values[RegExpr::AFD::TableGenerator::class_of(x.classifier.classes, c)];
  };
  EXPECT_EQ(value_of('q'), 1);
  EXPECT_EQ(value_of('7'), 2);
  EXPECT_EQ(value_of('='), 0);
  EXPECT_FALSE(x.start_automaton.transitions.empty());
  EXPECT_FALSE(x.context_automaton.transitions.empty());
  EXPECT_TRUE(x.pivot_automaton.transitions.empty());
  // Sorted by (rule, scope).
  for (size_t i = 1; i < x.scope_deductions.size(); ++i) {
    const auto& p = x.scope_deductions[i - 1];
    const auto& q = x.scope_deductions[i];
    EXPECT_TRUE(p.rule < q.rule || (p.rule == q.rule && p.scope < q.scope));
  }
  EXPECT_EQ(x.scope_deductions.size(), 6u);
}

TEST(ScannerBuilder, EmptyTokenExpressionStopsTheBuildNamingItsToken) {
  Letters l("%token A B C D\n%%\ns : A ;\n");
  l.d.lexer_states[0].tokens.push_back({c_like_lexer::read("x*"), 2});  // the action of token 3
  SExecutableDescription x;
  QelSavedError result;
  std::vector<QelSavedError> errors;
  EXPECT_EQ(build(result, l.d, x, &errors, nullptr), QEL_ERR_FAILED);
  EXPECT_EQ(text_of(result.get_message()), "lexer accepts empty regular expression for 3 !");
  EXPECT_EQ(errors.size(), 1u);
  // A value past the actions is named by its distance from them.
  l.d.lexer_states[0].tokens.back().accept_value = 12;
  EXPECT_EQ(build(result, l.d, x, nullptr, nullptr), QEL_ERR_FAILED);
  EXPECT_EQ(text_of(result.get_message()), "lexer accepts empty regular expression for 7 !");
  // build_all stops at it: the executables before it and the failed one are listed.
  SExecutableDescription::List list;
  std::vector<Description> descriptions(1);
  EXPECT_EQ(build_all(result, descriptions, list, nullptr, nullptr), 0);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ScannerBuilder, TerminalsOfTwoStatesConflictInTheDumpOnly) {
  Letters l("%token A B C D\n%%\ns : A | B ;\n", 2);
  l.d.lexer.terminals[2].lexer_state = 1;
  CouplingDump dump;
  SExecutableDescription x;
  QelSavedError result;
  EXPECT_EQ(build(result, l.d, x, nullptr, &dump), 0);
  ASSERT_EQ(dump.errors.size(), 1u);
  EXPECT_EQ(dump.errors[0].first, QEL_ERR_CONFLICT);
  EXPECT_NE(dump.errors[0].second.find("Usage of terminal a (generated at line 1) conflicts with terminal b (generated "
                                       "at line 2) because they are not produced by same state (s0/s1)"),
            std::string::npos)
      << dump.errors[0].second;
  // The initial state's slot kept its value.
  EXPECT_EQ(*x.parser_tables.lexer_states.item(0), 0u);
}

TEST(ScannerBuilder, ExclusionClassConflictNamesBothValues) {
  Letters l("%token A B C D\n%%\ns : A | B ;\n");
  ASSERT_TRUE(l.d.lexer.exclusion_classes->add(10, utf8("mode"), utf8("fast")));
  ASSERT_TRUE(l.d.lexer.exclusion_classes->add(20, utf8("mode"), utf8("slow")));
  ASSERT_EQ(l.d.lexer.exclusion_classes->assign_bits().code(), 0);
  l.d.lexer.terminals[1].entries[0].exclusion_key = 10;
  l.d.lexer.terminals[2].entries[0].exclusion_key = 20;
  CouplingDump dump;
  SExecutableDescription x;
  QelSavedError result;
  EXPECT_EQ(build(result, l.d, x, nullptr, &dump), 0);
  ASSERT_EQ(dump.errors.size(), 1u);
  EXPECT_NE(dump.errors[0].second.find("conflicts with terminal b (generated at line 2) because they have different "
                                       "values (fast/slow) for exclusion class mode"),
            std::string::npos)
      << dump.errors[0].second;
  // A member whose key no terminal's first entry has (a terminal without
  // entries, key -1, that the classes give a value) is an internal fault.
  ASSERT_TRUE(l.d.lexer.exclusion_classes->add(0xFFFFFFFFu, utf8("mode"), utf8("fast")));
  ASSERT_EQ(l.d.lexer.exclusion_classes->assign_bits().code(), 0);
  l.d.lexer.terminals[1].entries.clear();
  l.d.lexer.terminals[3].entries[0].exclusion_key = 10;
  l.d.lexer.terminals[4].entries[0].exclusion_key = 10;
  Builder::TokenGroupStatesBuilder groups(l.d.token_names, l.d.lexer, 1);
  int32_t code = 0;
  uint32_t slot = 7;
  try {
    groups.lexer_state_for(code, {1, 2}, slot);
    ADD_FAILURE() << "no QelError";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(text_of(QelSavedError(e).get_message()), "invalid action index while searching for token");
  }
  EXPECT_EQ(slot, 7u);
}

TEST(ScannerBuilder, GroupStatesAreNumberedAfterTheDescriptionsAndShared) {
  // Parser states 0 and 2 accept a, state 1 b; a and b differ in an
  // exclusion class, c and d have no value: two groups, a's shared.
  Letters l("%token A B C D\n%%\ns : A B A ;\n", 2);
  Qel::ExclusionClasses& classes = *l.d.lexer.exclusion_classes;
  ASSERT_TRUE(classes.add(1, utf8("mode"), utf8("fast")));
  ASSERT_TRUE(classes.add(2, utf8("mode"), utf8("slow")));
  ASSERT_EQ(classes.assign_bits().code(), 0);
  for (int32_t t = 1; t <= 4; ++t) l.d.lexer.terminals[static_cast<size_t>(t)].entries[0].exclusion_key = t;
  SExecutableDescription x;
  QelSavedError result;
  ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
  ASSERT_EQ(x.lexer_states.size(), 4u);
  EXPECT_EQ(text_of(x.lexer_states[2].name), "s0_0");
  EXPECT_EQ(text_of(x.lexer_states[3].name), "s0_1");
  std::vector<uint32_t> slots;
  for (uint32_t s = 0; s < x.parser_tables.lexer_states.count(); ++s) slots.push_back(*x.parser_tables.lexer_states.item(s));
  EXPECT_EQ(std::count(slots.begin(), slots.end(), 2u), 2) << ::testing::PrintToString(slots);
  EXPECT_EQ(std::count(slots.begin(), slots.end(), 3u), 1) << ::testing::PrintToString(slots);
  // The groups' tables: a's takes a, c and d but not b.
  LexicalAnalysis::MultiStateParser lexer;
  QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8("acdb")));
  lexer.open({}, x.lexer_view(), input.get());
  std::vector<int32_t> seen;
  for (int32_t token = 0, kind = 0; lexer.next_token(token, kind); kind = 0) seen.push_back(token);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4, 2, 0}));
  const RegExpr::AFD::TableView group_a(x.lexer_states[2].dfa), group_b(x.lexer_states[3].dfa);
  EXPECT_NE(group_a.transition(0, 'a'), -1);
  EXPECT_NE(group_a.transition(0, 'c'), -1);
  EXPECT_EQ(group_a.transition(0, 'b'), -1);
  EXPECT_NE(group_b.transition(0, 'b'), -1);
  EXPECT_EQ(group_b.transition(0, 'a'), -1);
}

TEST(ScannerBuilder, NoTokenAutomataOutsidePhraseModeTwoAndTheirErrorKept) {
  Letters l("%token A B C D\n%%\ns : A ;\n");
  l.d.phrases.start_pattern = RegExpr::make_character(1);
  SExecutableDescription x;
  QelSavedError result;
  for (const int32_t mode : {0, 1, 3}) {
    l.d.phrases.mode = mode;
    ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
    EXPECT_TRUE(x.start_automaton.transitions.empty()) << mode;
    EXPECT_TRUE(x.context_automaton.transitions.empty()) << mode;
  }
  l.d.phrases.mode = 2;
  l.d.phrases.context_count = -1;
  ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
  EXPECT_FALSE(x.start_automaton.transitions.empty());
  EXPECT_TRUE(x.context_automaton.transitions.empty());
  // An accept value the automaton cannot hold: the build completes, then fails.
  l.d.phrases.start_pattern = RegExpr::make_concat(RegExpr::make_character(1), RegExpr::make_accept(0x7FFFFFF, true, false));
  l.d.scope_deductions = {{l.set("s"), -1, -1, 0, false}};
  EXPECT_GE(build(result, l.d, x, nullptr, nullptr), QEL_ERR_FIRST);
  EXPECT_EQ(x.scope_deductions.size(), 1u);
}

TEST(ScannerBuilder, ScopeDeductionsPerRuleAndFirstOfTwoKept) {
  Letters l("%token A B C D\n%%\ns : t | A t ;\nt : B C | D ;\n");
  l.d.scope_deductions = {{l.set("t"), -1, -1, 5, false},
                          {l.set("s"), 1, 1, 6, true},
                          {l.set("s"), 1, -1, 6, false}};
  SExecutableDescription x;
  QelSavedError result;
  ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
  const RuleSet* t = l.set("t");
  const RuleSet* s = l.set("s");
  ASSERT_EQ(x.scope_deductions.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& e : x.scope_deductions)
    seen.push_back(std::to_string(e.rule) + ":" + std::to_string(e.scope) + ":" + std::to_string(e.first) + "-" +
                   std::to_string(e.last) + (e.flag ? "f" : ""));
  std::vector<std::string> expected = {
      std::to_string(t->at(0).number) + ":5:0-2", std::to_string(t->at(1).number) + ":5:0-1",
      std::to_string(s->at(1).number) + ":6:1-2f"};
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  });
  EXPECT_EQ(seen, expected);
}

TEST(ScannerRun, EmptyTextGivesTheEndTokenAloneEvenAfterAnError) {
  Built b;
  Recorder r;
  run(b.executable, "", kScanRename | kScanPhrases, r);
  EXPECT_EQ(r.tokens, std::vector<std::string>{"0 0 0 0"});
  EXPECT_TRUE(r.events.empty());
  Recorder e;
  run(b.executable, "=", kScanRename | kScanPhrases, e, nullptr, scanner_descriptions::ini::error);
  EXPECT_EQ(e.tokens, (std::vector<std::string>{"9 0 1 1", "0 1 0 0"}));
}

TEST(ScannerRun, IniPhrasesGiveSectionsKeysAndValues) {
  Built b;
  const std::string text = "# top\n[ one ]  \nk = v w  \nbare\nempty :\n\n; c\n[two]\nx:y=z\n";
  Recorder r;
  Marks marks;
  run(b.executable, text, kScanRename | kScanPhrases, r, &marks);
  const std::vector<std::string> expected = {
      "P0", "S0 7 5 ' one '", "E", "P0", "S1 16 1 'k'", "S2 20 3 'v w'", "E",
      "P0", "S1 26 4 'bare'", "E", "P0", "S1 31 5 'empty'", "S3 36 2 ' :'", "E",
      "P0", "S0 45 3 'two'", "E", "P0", "S1 50 1 'x'", "S2 52 3 'y=z'", "E"};
  EXPECT_EQ(r.events, expected);
  // The marks tile the text up to the last token.
  ASSERT_FALSE(marks.marks.empty());
  EXPECT_EQ(marks.marks.front().first, 0u);
  for (size_t i = 1; i < marks.marks.size(); ++i) EXPECT_EQ(marks.marks[i].first, marks.marks[i - 1].second);
  // Both off: tokens only.
  Recorder t;
  Marks none;
  run(b.executable, text, 0, t, &none);
  EXPECT_TRUE(t.events.empty());
  EXPECT_TRUE(none.marks.empty());
  EXPECT_EQ(t.tokens, r.tokens);
}

TEST(ScannerRun, ContextCountAndOverlapDecideWhatAPhraseReceives) {
  struct Case {
    const char* grammar;
    int32_t context_count;
    bool overlap;
    const char* text;
    std::vector<std::string> events;
    size_t buffered;
  };
  const std::vector<Case> cases = {
      // -1: the parse starts empty, after the token that started it.
      {"%token A B C D\n%%\np : B C ;\n", -1, false, "abc", {"P0", "S7 1 2 'bc'", "E"}, 0},
      // 0: the start token begins the phrase; tokens during the parse are not buffered.
      {"%token A B C D\n%%\np : A B C ;\n", 0, false, "abcd", {"P0", "S7 0 3 'abc'", "E"}, 3},
      {"%token A B C D\n%%\np : A B C ;\n", 0, true, "abcd", {"P0", "S7 0 3 'abc'", "E"}, 5},
      // -3: the two tokens before the start token too, bounded by the buffer,
      // which keeps no more than three.
      {"%token A B C D\n%%\np : C D A B ;\n", -3, false, "cdab", {"P0", "S7 0 4 'cdab'", "E"}, 3},
      {"%token A B C D\n%%\np : C A B ;\n", -2, false, "ccccab", {"P0", "S7 3 3 'cab'", "E"}, 2},
      {"%token A B C D\n%%\np : A B ;\n", -9, false, "ab", {"P0", "S7 0 2 'ab'", "E"}, 2},
  };
  for (const Case& c : cases) {
    Letters l(c.grammar);
    l.d.phrases.mode = 2;
    l.d.phrases.start_pattern = RegExpr::make_character(1);
    l.d.phrases.context_count = c.context_count;
    l.d.scope_deductions = {{l.set("p"), -1, -1, 7, false}};
    SExecutableDescription x;
    QelSavedError result;
    ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
    Parser configuration = make_configuration(x);
    configuration.allow_overlap = c.overlap;
    Recorder r;
    configuration.listener = &r;
    r.text = c.text;
    QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8(c.text)));
    ContinuationHolder holder;
    int32_t code = -1;
    scan(configuration, code, input.get(), kScanPhrases, holder);
    EXPECT_EQ(r.events, c.events) << c.grammar << " " << c.context_count;
    EXPECT_EQ(static_cast<Parser::ParsingState*>(holder.get())->buffered_tokens(), c.buffered) << c.grammar;
  }
}

// A listener failing once, at its 1,000th token or while a phrase is
// reported: scan called again with the same holder makes the failed call
// again and repeats nothing before it.
TEST(ScannerRun, AListenerThrowingOnceResumesWhereItFailed) {
  Built b;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "[s" + std::to_string(i) + "]\nkey" + std::to_string(i) + " = v\nbare\n";
  Recorder whole;
  run(b.executable, text, kScanRename | kScanPhrases, whole);
  EXPECT_GT(whole.tokens.size(), 2000u);
  EXPECT_EQ(whole.events.size(), 400u * 10u);
  struct Thrower : Recorder {
    char where = 0;
    int at = 0, calls = 0;
    void fail(char kind) {
      if (kind == where && ++calls == at) throw std::runtime_error("listener failed");
    }
    void begin_phrase(uint8_t tag) override { fail('P'), Recorder::begin_phrase(tag); }
    void end_phrase() override { fail('E'), Recorder::end_phrase(); }
    void scope(int32_t scope, uint64_t start, uint64_t length) override {
      fail('S'), Recorder::scope(scope, start, length);
    }
    void token(int32_t token, uint64_t start, uint64_t length, int32_t kind) override {
      fail('T'), Recorder::token(token, start, length, kind);
    }
  };
  const std::vector<std::pair<char, int>> cases = {{'T', 1000}, {'P', 1},  {'P', 17},
                                                   {'S', 1},    {'S', 24}, {'E', 9}};
  for (const auto& [where, at] : cases) {
    Thrower thrower;
    thrower.where = where;
    thrower.at = at;
    thrower.text = text;
    Parser configuration = make_configuration(b.executable);
    configuration.listener = &thrower;
    QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8(text)));
    ContinuationHolder holder;
    int32_t result = 0;
    EXPECT_THROW(scan(configuration, result, input.get(), kScanRename | kScanPhrases, holder), std::runtime_error)
        << where << at;
    ASSERT_NE(holder.get(), nullptr);
    EXPECT_EQ(holder.get()->reference_count(), 1);
    EXPECT_EQ(holder.get()->GetClassInfo(), wxClassInfo::FindClass("Parser::ParsingState"));
    scan(configuration, result, input.get(), kScanRename | kScanPhrases, holder);
    EXPECT_EQ(thrower.tokens, whole.tokens) << where << at;
    EXPECT_EQ(thrower.events, whole.events) << where << at;
  }
}

// Written and read back, an executable scans the same. The parser states'
// lexer states are not read by a scan (its lexer follows its own actions),
// so values past the lexer state array, which an archive may hold, change
// nothing.
TEST(ScannerRun, ArchivedExecutableReadsBackAndScansTheSame) {
  Built b;
  const auto round_trip = [](SExecutableDescription& x, SExecutableDescription& back) {
    through_archive([&](QelBinaryArchive& out) { x.archive(out); }, [&](QelBinaryArchive& in) { back.archive(in); });
    EXPECT_TRUE(back.equals(x));
  };
  const std::string text = "[a]\nb=c\nd\n";
  Recorder one;
  run(b.executable, text, kScanRename | kScanPhrases, one);
  EXPECT_EQ(one.events.size(), 10u);
  SExecutableDescription back;
  round_trip(b.executable, back);
  SExecutableDescription odd = std::move(b.executable);
  auto& lexer_states = odd.parser_tables.lexer_states;
  ASSERT_GT(lexer_states.count(), 0u);
  for (uint32_t i = 0; i < lexer_states.count(); ++i) *lexer_states.item(i) = 0xFFFFFFF0u - i;
  SExecutableDescription odd_back;
  round_trip(odd, odd_back);
  for (const SExecutableDescription* x : {&back, &odd_back}) {
    Recorder two;
    run(*x, text, kScanRename | kScanPhrases, two);
    EXPECT_EQ(one.tokens, two.tokens);
    EXPECT_EQ(one.events, two.events);
  }
}

namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The phrases' scopes as the judge reads them.
struct IniItems : IScannerListener {
  std::string text, out;
  void begin_phrase(uint8_t) override {}
  void end_phrase() override {}
  void scope(int32_t scope, uint64_t start, uint64_t length) override {
    static const char* const kinds[] = {"S ", "K ", "V ", "E"};
    out += kinds[scope];
    if (scope != scanner_descriptions::ini::scope_empty_value) out += hex(text.substr(start, length));
    out += "\n";
  }
  void token(int32_t, uint64_t, uint64_t, int32_t) override {}
};

}  // namespace

// Generated INI files: the sections, keys and values the phrases give are
// those python3's configparser reads, in order.
TEST(ScannerRun, IniPhrasesAgreeWithConfigparser) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  const std::string dir = ::testing::TempDir() + "scanner_ini/";
  const std::string judge = std::string(BIVANE_SOURCE_DIR) + "/tests/compiler/data/ini_judge.py";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && python3 " + judge + " generate " + dir + " 2000").c_str()), 0);
  Built b;
  Parser configuration = make_configuration(b.executable, scanner_descriptions::ini::error);
  IniItems items;
  configuration.listener = &items;
  size_t scopes = 0;
  for (int n = 0; n < 2000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", n);
    items.text = read_file(dir + name + ".ini");
    items.out.clear();
    QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8(items.text)));
    ContinuationHolder holder;
    int32_t result = 0;
    scan(configuration, result, input.get(), kScanPhrases | kScanRename, holder);
    scopes += static_cast<size_t>(std::count(items.out.begin(), items.out.end(), '\n'));
    std::ofstream(dir + name + ".ours") << items.out;
  }
  EXPECT_GT(scopes, 20000u);
  EXPECT_EQ(command_output("python3 " + judge + " judge " + dir + " 2>&1 | tail -5"), "judged 2000\n");
}

#ifdef BIVANE_SCAN_FILE
// The C-like description that the builder compiles cuts headers into the
// tokens (whole headers, so that no comment is cut) of the hand-built lexer of tools/lex_file and of the flex scanner
// of the same rules (tests/compiler/data/c_states.l); its marks tile the
// text.
TEST(ScannerRun, CLikeDescriptionAgreesWithTheHandBuiltLexerAndFlex) {
  const std::string dir = ::testing::TempDir() + "scanner_c/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  ASSERT_EQ(std::system(("find /usr/include -name '*.h' -print0 | sort -z | head -z -n 600 | xargs -0 cat 2>/dev/null > " +
                         dir + "input.h")
                            .c_str()),
            0);
  int status = 0;
  // Ours as "end id kind", the end token (id 0) left out as lex_file does.
  const std::string ours_form = " | awk '$1 == \"T\" && $4 != 0 { print $2 + $3, $4, $5 }' > ";
  const std::string others_form = " | awk '{ print $1 + $2, $3, $4 }' > ";
  (void)command_output(std::string(BIVANE_SCAN_FILE) + " -d c " + dir + "input.h" + ours_form + dir + "ours.out",
                       &status);
  ASSERT_EQ(status, 0);
  (void)command_output(std::string(BIVANE_LEX_FILE) + " " + dir + "input.h" + others_form + dir + "hand.out",
                       &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(std::stol(command_output("wc -l < " + dir + "ours.out")), 300000) << "too few tokens to judge";
  EXPECT_EQ(command_output("diff " + dir + "hand.out " + dir + "ours.out | head -5"), "");
  if (have("flex") && have("cc")) {
    const std::string built = command_output("cd " + dir + " && flex -o c.c " + BIVANE_SOURCE_DIR +
                                                 "/tests/compiler/data/c_states.l && cc -O2 -o cflex c.c 2>&1",
                                             &status);
    ASSERT_EQ(status, 0) << built;
    (void)command_output("cd " + dir + " && ./cflex < input.h" + others_form + "flex.out", &status);
    EXPECT_EQ(command_output("diff " + dir + "flex.out " + dir + "ours.out | head -5"), "");
  }
  // Marks: each starts where the one before ended, the first at 0.
  const std::string gaps = command_output(std::string(BIVANE_SCAN_FILE) + " -d c -r " + dir +
                                          "input.h | awk '$1 == \"M\" { if ($3 != last) bad++; last = $4; n++ } END "
                                          "{ print (n > 100000), bad + 0 }'");
  EXPECT_EQ(gaps, "1 0\n");
}

// An executable written once (-w) scans as the description built at start;
// a damaged one is refused with its code and no scan.
TEST(ScannerRun, ScanFileWritesAndReadsExecutables) {
  const std::string dir = ::testing::TempDir() + "scanner_exe/";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  std::ofstream(dir + "a.ini") << "[s]\nk = v\nbare\n";
  const std::string tool = BIVANE_SCAN_FILE;
  int status = 0;
  for (const std::string which : {"ini", "c"}) {
    (void)command_output(tool + " -d " + which + " -w " + dir + which + ".exe", &status);
    ASSERT_EQ(status, 0);
    const std::string built = command_output(tool + " -d " + which + " -r -p " + dir + "a.ini", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(command_output(tool + " -d " + which + " -r -p -t " + dir + which + ".exe " + dir + "a.ini", &status),
              built);
    EXPECT_EQ(status, 0);
  }
  ASSERT_EQ(std::system(("head -c 300 " + dir + "ini.exe > " + dir + "cut.exe").c_str()), 0);
  const std::string refused = command_output(tool + " -t " + dir + "cut.exe " + dir + "a.ini 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(refused.rfind("scan_file: error 1090", 0), 0u) << refused;
  (void)command_output(tool + " -w /nonexistent/dir/x.exe 2>&1", &status);
  EXPECT_NE(status, 0);
}
#endif

// No builder fills the pivot automaton: an executable that has one (made
// by hand here and read back from its archive) buffers every token and
// walks its pivot parser over them where the automaton accepts, within the
// buffer, without starting a phrase the walk does not find.
TEST(ScannerRun, PivotWalkOfAHandMadeExecutableStaysInItsBuffer) {
  Letters l("%token A B C D\n%%\np : A B ;\n");
  SExecutableDescription x;
  QelSavedError result;
  ASSERT_EQ(build(result, l.d, x, nullptr, nullptr), 0);
  RegExpr::AFD::TableGenerator::generate(
      RegExpr::make_concat(RegExpr::make_character(3), RegExpr::make_accept(0, true, false)), 1, x.pivot_automaton,
      nullptr);
  x.pivot_tables.resize(1);
  through_archive([&](QelBinaryArchive& out) { x.parser_tables.transfer(out); },
                  [&](QelBinaryArchive& in) { x.pivot_tables[0].tables.transfer(in); });
  Parser configuration = make_configuration(x);
  Recorder r;
  configuration.listener = &r;
  QelTextEnumerator::Ptr input(new QelDescStrTextEnumerator(utf8("abcdabcc")));
  ContinuationHolder holder;
  int32_t code = -1;
  scan(configuration, code, input.get(), kScanPhrases, holder);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(static_cast<Parser::ParsingState*>(holder.get())->buffered_tokens(), 9u);
}
