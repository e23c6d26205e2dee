// Parse actions, conflict resolution, parse tables and the table
// generator: the documented cases, the archive form, and bison's reports
// and parsers on the same grammars.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/bison_grammars.h"
#include "compiler/table_round_trip.h"
#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"
#include "tools/lr_driver.h"
#include "tools/yacc_grammar.h"

namespace {

using namespace Qel::Compiler;
using namespace Qel::Compiler::LALR;
using bison_grammars::RandomGrammar;
using bison_grammars::random_grammar;

// The part of a conflict report that the tests look at. `kind` and `value` together name the
// terminal, as `terminal_key` takes them; the sets and rules belong to the two competing actions.
struct Conflict {
  int32_t state;
  bool existing_reduces;
  bool new_reduces;
  int32_t existing_set, existing_rule, new_set, new_rule;
  int32_t kind, value;
};

class RecordingDump : public TableGenerator::Dump {
 public:
  std::vector<Conflict> conflicts;
  std::vector<std::vector<int32_t>> dropped;
  std::vector<std::pair<int32_t, int32_t>> coupling_errors;
  std::vector<std::pair<int32_t, bool>> phases;
  bool all = true;

  // With `all` set the generator is asked to report every phase. That choice also affects how it
  // works, since look-ahead sets keep later occurrences only when phases 1 to 3 are wanted.
  bool wants(int32_t phase) override { return all || phase == 4; }
  // Called at the start and at the end of a phase, so a complete run leaves a true and a false
  // entry for each.
  void phase(int32_t phase, bool begin) override { phases.emplace_back(phase, begin); }
  void conflict(int32_t, int32_t state, bool existing_reduces, bool new_reduces, int32_t existing_set,
                int32_t existing_rule, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t new_set, int32_t new_rule,
                int32_t kind, int32_t value, int32_t, int32_t, int32_t) override {
    conflicts.push_back({state, existing_reduces, new_reduces, existing_set, existing_rule, new_set, new_rule, kind,
                         value});
  }
  void dropped_error_entry(int32_t state, int32_t error_code, int32_t set, int32_t rule, int32_t position) override {
    dropped.push_back({state, error_code, set, rule, position});
  }
  // The code comes by reference, so an implementation could change it. This one only copies it.
  void coupling_error(int32_t state, int32_t& code) override { coupling_errors.emplace_back(state, code); }
};

// A grammar's tables through the generator.
struct Generated {
  yacc_grammar::Grammar grammar;
  SParseTables tables;
  RecordingDump dump;

  // `grammar` is declared first because the tables are generated from its start set in the
  // constructor body. `keep` leaves conflicts in the tables for the generalized parser, and the
  // null coupling means that no lexer states are computed.
  Generated(const std::string& text, bool keep = false, int32_t mode = 0) : grammar(yacc_grammar::read(text)) {
    TableGenerator::generate_lalr_tables(grammar.start.get(), keep ? 1 : 0, mode, tables, nullptr, &dump);
  }
  // `row_end` points behind the last entry, so a state without entries gives an empty vector.
  std::vector<STableEntry> row(const SParseTable& table, uint32_t r) const {
    return std::vector<STableEntry>(table.row_begin(r), table.row_end(r));
  }
  bool accepts(const std::string& sentence) const {
    std::vector<uint32_t> codes;
    // Words are separated by blanks and must be spelled as in the grammar, quotes included: "x '+'
    // x". A word that is no terminal makes `at` throw, so a typing error is not mistaken for a
    // rejected sentence.
    std::stringstream words(sentence);
    for (std::string word; words >> word;) codes.push_back(static_cast<uint32_t>(grammar.codes.at(word)));
    return lr_driver::accepts(tables, codes);
  }
  // The rows that hold an entry with the key.
  std::vector<uint32_t> rows_with(uint32_t key) const {
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < tables.actions.row_count(); ++r) {
      for (const auto& entry : row(tables.actions, r)) {
        if (entry.key == key) {
          out.push_back(r);
          // One match is enough. A kept conflict stores two entries under one key, and without the
          // break its row would be listed twice.
          break;
        }
      }
    }
    return out;
  }
};

std::vector<STableEntry> entries(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
  std::vector<STableEntry> out;
  for (const auto& [key, value] : list) out.push_back({key, value});
  return out;
}

TEST(ParseActions, ShiftReduceAtEqualPriorities) {
  const std::string plain = "%token x\n%%\nE : E '+' E | x ;\n";
  Generated g(plain);
  ASSERT_EQ(g.dump.conflicts.size(), 1u);  // one state, reported once
  const Conflict& c = g.dump.conflicts[0];
  // In the state after "E '+' E" the shift over '+' is already entered when the completed rule
  // asks for a reduction on the same terminal, so the shift is the existing action and the
  // reduction the new one.
  EXPECT_FALSE(c.existing_reduces);
  EXPECT_TRUE(c.new_reduces);
  EXPECT_EQ(c.value, g.grammar.codes.at("'+'"));
  // The shift stays: no reduction on + in that state.
  for (const auto& entry : g.row(g.tables.actions, static_cast<uint32_t>(c.state))) {
    if (entry.key == static_cast<uint32_t>(c.value)) {
      // The bit separates the two kinds of action: set, the value holds a rule number; clear, it
      // holds the state to go to.
      EXPECT_EQ(entry.value & kReduceBit, 0u);
    }
  }
  // Keeping the shift groups to the right but accepts the same sentences, while a missing operand
  // must still be an error.
  EXPECT_TRUE(g.accepts("x '+' x '+' x"));
  EXPECT_FALSE(g.accepts("x '+'"));
  // Associativity 1 (or 2): the shift stays and nothing is reported.
  for (const char* declaration : {"%right '+'\n", "%nonassoc '+'\n"}) {
    Generated quiet("%token x\n" + std::string(declaration) + "%%\nE : E '+' E | x ;\n");
    EXPECT_TRUE(quiet.dump.conflicts.empty()) << declaration;
    // The declaration only silences the report. The choice is the one made without it, so the
    // tables must be equal entry for entry.
    EXPECT_TRUE(quiet.tables.actions == g.tables.actions) << declaration;
  }
  // Kept for the generalized parser: both entries, shift first, one report.
  Generated kept(plain, true);
  ASSERT_EQ(kept.dump.conflicts.size(), 1u);
  const auto row = kept.row(kept.tables.actions, static_cast<uint32_t>(kept.dump.conflicts[0].state));
  // Collected in row order, because that order is part of what is checked: the shift has to come
  // before the reduction.
  std::vector<uint32_t> on_plus;
  for (const auto& entry : row) {
    if (entry.key == static_cast<uint32_t>(kept.dump.conflicts[0].value)) on_plus.push_back(entry.value);
  }
  ASSERT_EQ(on_plus.size(), 2u);
  EXPECT_EQ(on_plus[0] & kReduceBit, 0u);
  EXPECT_NE(on_plus[1] & kReduceBit, 0u);
  // A default reduction would answer for terminals without an entry, so the row is closed with the
  // no-action key instead.
  EXPECT_EQ(row.back().key, kNoActionKey);  // no default reduction with a kept conflict
  Generated kept_quiet("%token x\n%right '+'\n%%\nE : E '+' E | x ;\n", true);
  EXPECT_TRUE(kept_quiet.dump.conflicts.empty());
  // A declared associativity decides the conflict even when conflicts are to be kept, so only one
  // entry remains and the tables equal the resolved ones.
  EXPECT_TRUE(kept_quiet.tables.actions == g.tables.actions);
}

// S -> A d | B d (or b B d), with A and B both complete before d.
struct TwoReductions {
  // The rule sets are held here as well as by the elements that refer to them, since the checks
  // read the rules of A and B after the tables are made.
  RuleSetPointer s{new RuleSet}, a{new RuleSet}, b{new RuleSet};
  SParseTables tables;
  RecordingDump dump;

  // d's occurrences in S's rules get the priorities; A and B's rules the
  // rule priorities; B's rule is "c" or, when longer, "c c" after "b".
  TwoReductions(int16_t occurrence_a, int16_t occurrence_b, int32_t priority_a, int32_t priority_b, bool longer) {
    // Codes are 2 for b, 3 for c and 4 for d. The two elements for d are the same terminal and
    // differ only in the priority of their occurrence.
    const Element c = Element::make_terminal(3), d_a = Element::make_terminal(4, occurrence_a),
                  d_b = Element::make_terminal(4, occurrence_b), bb = Element::make_terminal(2);
    if (!longer) {
      s->push(rule_sequence(Element::make_non_terminal(a.get()), d_a));
      s->push(rule_sequence(Element::make_non_terminal(b.get()), d_b));
      Rule ra;
      ra.push(c);
      // The priority of the rule is set apart from those of its elements: the first picks the
      // winner, while the occurrences of d decide whether the choice is reported.
      ra.priority = priority_a;
      a->push(ra);
      Rule rb;
      rb.push(c);
      rb.priority = priority_b;
      b->push(rb);
    } else {
      // S -> A d | b B d ; A -> b c ; B -> c
      s->push(rule_sequence(Element::make_non_terminal(a.get()), d_a));
      // The inner call joins b and B, the outer one adds d. After "b c" the parser has both A: b c
      // . and B: c . complete, with lengths 2 and 1 and d next for both.
      s->push(rule_sequence(rule_sequence(bb, Element::make_non_terminal(b.get())), d_b));
      a->push(rule_sequence(bb, c));
      Rule rb;
      rb.push(c);
      b->push(rb);
    }
    s->number(true, true);
    TableGenerator::generate_lalr_tables(s.get(), 0, 0, tables, nullptr, &dump);
  }
  // The rules of A and B reduced anywhere (on d, or as a row's default:
  // d is all they are reduced on).
  std::set<uint32_t> reduced_on_d() const {
    // Limited to the two competing rules, because S's own rules are reduced as well and can appear
    // as defaults in other rows.
    const std::set<uint32_t> candidates = {static_cast<uint32_t>(a->at(0).number),
                                           static_cast<uint32_t>(b->at(0).number)};
    std::set<uint32_t> rules;
    for (uint32_t r = 0; r < tables.actions.row_count(); ++r) {
      for (const auto* e = tables.actions.row_begin(r); e < tables.actions.row_end(r); ++e) {
        // The loser must not show up under either key. A row that reduces by a single rule holds
        // just a default entry, so looking for code 4 alone would miss the winner.
        if ((e->key == 4 || e->key == kDefaultKey) && (e->value & kReduceBit) &&
            candidates.count(e->value & ~kReduceBit))
          rules.insert(e->value & ~kReduceBit);
      }
    }
    return rules;
  }
};

TEST(ParseActions, ReduceReduceByRulePriorityThenLength) {
  {
    // Priorities 3 and 5, the occurrences ordering them the same way: the
    // priority-5 rule stays, silently.
    TwoReductions g(1, 2, 3, 5, false);
    // Rule priority 5 beats 3, so B's rule is the only one left. The occurrences, 1 for A and 2
    // for B, point the same way, which is why no report is made.
    EXPECT_EQ(g.reduced_on_d(), std::set<uint32_t>{static_cast<uint32_t>(g.b->at(0).number)});
    EXPECT_TRUE(g.dump.conflicts.empty());
  }
  {
    // The same rules, equal occurrence priorities: the same winner, reported.
    TwoReductions g(1, 1, 3, 5, false);
    EXPECT_EQ(g.reduced_on_d(), std::set<uint32_t>{static_cast<uint32_t>(g.b->at(0).number)});
    ASSERT_EQ(g.dump.conflicts.size(), 1u);
    // Both flags are set, as neither side is a shift. Equal occurrence priorities do not change
    // the winner; they only make the decision worth a report.
    EXPECT_TRUE(g.dump.conflicts[0].existing_reduces && g.dump.conflicts[0].new_reduces);
  }
  {
    // Equal priorities, lengths 2 and 1: the longer rule stays.
    TwoReductions g(-1, -1, -1, -1, true);
    // With all priorities at -1 the length decides: "b c" has two elements against one in "c", so
    // A's rule stays.
    EXPECT_EQ(g.reduced_on_d(), std::set<uint32_t>{static_cast<uint32_t>(g.a->at(0).number)});
  }
}

TEST(ParseActions, EmptyRuleAfterTheDotReducesOnItsFollow) {
  Generated g("%token x y\n%%\nS : E x | y ;\nE : ;\n");
  // State 0 reduces E -> (empty) on x, though no item of that rule exists.
  const auto row = g.row(g.tables.actions, 0);
  // The rule number is read from the grammar rather than written down, since the table stores the
  // rule under whatever number it was given.
  const uint32_t empty_rule = static_cast<uint32_t>(g.grammar.sets["E"]->at(0).number);
  bool found = false;
  // x is the first declared token, so its key is 1. The value is the rule number with the reduce
  // bit set.
  for (const auto& entry : row) found |= entry.key == 1 && entry.value == (empty_rule | kReduceBit);
  EXPECT_TRUE(found);
  EXPECT_TRUE(g.accepts("x"));
  EXPECT_TRUE(g.accepts("y"));
  EXPECT_FALSE(g.accepts("x x"));
}

// A build context whose ACTION and GOTO sets are written by hand, over a
// rule set T whose rule holds the terminals the entries name.
struct HandSets {
  // The entries name terminals by their position in T's one rule: positions 0 to 3 hold codes 1,
  // 2, 3 and 5, and positions 4 and 5 hold error terminals 7 and 8.
  RuleSetPointer t{new RuleSet};
  // A RuleKey holds a bare pointer to its set, so the sets made by `rule_numbered` are kept here
  // for as long as the build info refers to them.
  std::vector<RuleSetPointer> reduced;
  TableGenerator::STablesBuildInfo info{false, 0};
  RecordingDump dump;

  HandSets() {
    Rule rule;
    for (int16_t code : {1, 2, 3, 5}) rule.push(Element::make_terminal(code));
    for (int16_t error : {7, 8}) {
      Element e;
      // Kind 1 marks an error terminal. In a table key the kind stands above the 16-bit code, so
      // error 7 becomes 0x10007.
      e.kind = 1;
      e.error_code = error;
      rule.push(e);
    }
    t->push(rule);
    // This number selects the goto row of T, and it is also the set reported for a dropped entry.
    t->set_number(1);
    // The size gives the number of goto rows. Only row 1 belongs to a set here; the others must
    // come out empty.
    info.non_terminals.resize(4);
  }
  StateRule at(int32_t position) const { return {t.get(), 0, position}; }
  RuleKey rule_numbered(int32_t number) {
    RuleSetPointer set(new RuleSet);
    Rule rule;
    rule.number = number;
    set->push(rule);
    reduced.push_back(set);
    return {set.get(), 0};
  }
  // A reduction carries a rule and leaves `target` alone; `shift` below does the opposite. The
  // terminal is taken from the occurrence in both cases.
  void reduce(int32_t state, int32_t position, const RuleKey& rule) {
    TableGenerator::SActionEntry e;
    e.state = state;
    e.occurrence = at(position);
    e.rule = rule;
    info.action_set.push_back(e);
  }
  void shift(int32_t state, int32_t position, int32_t target) {
    TableGenerator::SActionEntry e;
    e.state = state;
    e.occurrence = at(position);
    e.target = target;
    info.action_set.push_back(e);
  }
};

TEST(ParseTables, RowsAndDefaults) {
  HandSets h;
  // The count is set by hand because no automaton was built. It fixes the number of action rows,
  // so state 4 gets one although nothing is entered for it.
  h.info.state_count = 6;
  const RuleKey r4 = h.rule_numbered(4), r6 = h.rule_numbered(6), r7 = h.rule_numbered(7);
  // State 0: only rule 7 on three look-aheads.
  h.reduce(0, 0, r7);
  h.reduce(0, 1, r7);
  h.reduce(0, 2, r7);
  // State 1: a shift on code 5 to state 9.
  h.shift(1, 3, 9);
  // State 2: a shift and two error-terminal entries.
  h.shift(2, 0, 4);
  h.reduce(2, 4, r4);
  h.reduce(2, 5, r6);
  // State 3: rules 4 on codes 1 and 2, 6 on code 3.
  h.reduce(3, 0, r4);
  h.reduce(3, 1, r4);
  h.reduce(3, 2, r6);
  // State 4 has no entries; state 5 reduces on the error terminal only.
  h.reduce(5, 4, r4);
  // Each entry is a set, the state it is left from and the state it leads to: T goes to 8 from
  // states 3 and 5 and to 2 from state 7.
  h.info.goto_set = {{h.t.get(), 3, 8}, {h.t.get(), 5, 8}, {h.t.get(), 7, 2}};
  SParseTable gotos, actions;
  TableGenerator::fill_tables(h.info, gotos, actions, &h.dump);
  const auto row = [](const SParseTable& table, uint32_t r) {
    return std::vector<STableEntry>(table.row_begin(r), table.row_end(r));
  };
  ASSERT_EQ(actions.row_count(), 6u);
  // One rule on all look-aheads needs no single entries: the whole row shrinks to the default key
  // 0xFFFFFFFF with the reduce bit and rule 7.
  EXPECT_EQ(row(actions, 0), entries({{0xFFFFFFFFu, 0x80000007u}}));
  // A row without reductions has no default, so it is closed by the no-action key with value 0.
  EXPECT_EQ(row(actions, 1), entries({{5, 9}, {0x0001FFFFu, 0}}));
  // The reduction on error terminal 7 is kept and also repeated as the closing entry of the row.
  // The one on error terminal 8 is dropped, which is reported below.
  EXPECT_EQ(row(actions, 2), entries({{1, 4}, {0x10007u, 0x80000004u}, {0x10007u, 0x80000004u}}));
  // Rule 6 becomes the default although rule 4 has more entries, so rule 4 keeps its two explicit
  // ones.
  EXPECT_EQ(row(actions, 3), entries({{1, 0x80000004u}, {2, 0x80000004u}, {0xFFFFFFFFu, 0x80000006u}}));
  EXPECT_TRUE(row(actions, 4).empty());
  // Reduce-only: the error-terminal entry is dropped, the default is its rule.
  EXPECT_EQ(row(actions, 5), entries({{0xFFFFFFFFu, 0x80000004u}}));
  ASSERT_EQ(h.dump.dropped.size(), 2u);
  // Read as state 2, error code 8, set 1, rule 0, position 5. The next record is state 5 with code
  // 7 at position 4.
  EXPECT_EQ(h.dump.dropped[0], (std::vector<int32_t>{2, 8, 1, 0, 5}));
  EXPECT_EQ(h.dump.dropped[1], (std::vector<int32_t>{5, 7, 1, 0, 4}));
  ASSERT_EQ(gotos.row_count(), 4u);
  EXPECT_TRUE(row(gotos, 0).empty());
  // State 8 is the target twice and state 2 once, so 8 becomes the default and only state 7 keeps
  // an entry of its own.
  EXPECT_EQ(row(gotos, 1), entries({{7, 2}, {0xFFFFFFFFu, 8}}));
  EXPECT_TRUE(row(gotos, 3).empty());
}

// The generator makes each state's row as soon as its entries are settled;
// the dump still reads phase by phase: every conflict, then the coupling's
// errors, then the dropped error entries, each in state order.
TEST(ParseTables, GeneratorReportsPhaseByPhase) {
  // S -> A error | B c | A c ; A -> a ; B -> a: after "a", A and B both
  // reduce on c (a conflict) and only A on the error terminal (dropped, no
  // shift there).
  RuleSetPointer s{new RuleSet}, a{new RuleSet}, b{new RuleSet};
  Element error;
  error.kind = 1;
  // Built by hand like this, the element is a real error terminal, which the tables treat
  // differently from the terminal c that follows A in another rule.
  error.error_code = 7;
  const Element ta = Element::make_terminal(1), tc = Element::make_terminal(3);
  s->push(rule_sequence(Element::make_non_terminal(a.get()), error));
  s->push(rule_sequence(Element::make_non_terminal(b.get()), tc));
  s->push(rule_sequence(Element::make_non_terminal(a.get()), tc));
  Rule ra;
  ra.push(ta);
  a->push(ra);
  Rule rb;
  rb.push(ta);
  b->push(rb);
  s->number(true, true);
  struct Sequence final : TableGenerator::Dump {
    // One letter for each kind of report with its state: c for a conflict, l for the coupling, d
    // for a dropped entry.
    std::vector<std::pair<char, int32_t>> events;
    bool wants(int32_t) override { return true; }
    void conflict(int32_t, int32_t state, bool, bool, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
      events.emplace_back('c', state);
    }
    void coupling_error(int32_t state, int32_t&) override { events.emplace_back('l', state); }
    void dropped_error_entry(int32_t state, int32_t, int32_t, int32_t, int32_t) override {
      events.emplace_back('d', state);
    }
  } dump;
  struct Coupling final : ILexerParserCoupling {
    // Returning 1001 for each call makes the coupling report errors in all states, so there is
    // something to be ordered between the conflicts and the dropped entries.
    void lexer_state_for(int32_t& result, const std::vector<int32_t>&, uint32_t&) override { result = 1001; }
  } coupling;
  SParseTables tables;
  TableGenerator::generate_lalr_tables(s.get(), 0, 0, tables, &coupling, &dump);
  std::string kinds;
  for (const auto& [kind, state] : dump.events) kinds += kind;
  // The order check would also pass if a kind were missing, so each of the three must have
  // occurred.
  ASSERT_NE(kinds.find('c'), std::string::npos);
  ASSERT_NE(kinds.find('l'), std::string::npos);
  ASSERT_NE(kinds.find('d'), std::string::npos);
  // The comparison ranks the letters by their place in "cld". "ccld" passes, while a conflict
  // reported after a coupling error would fail.
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end(), [](char x, char y) {
    const std::string order = "cld";
    return order.find(x) < order.find(y);
  })) << kinds;
  for (size_t i = 1; i < dump.events.size(); ++i) {
    // Neighbours of different kinds are skipped, because the state numbers start again with each
    // phase. Equal numbers are allowed: one state can have several reports.
    if (dump.events[i].first == dump.events[i - 1].first) {
      EXPECT_LE(dump.events[i - 1].second, dump.events[i].second);
    }
  }
}

TEST(ParseTables, KeptConflictKeepsBothAndNoDefault) {
  HandSets h;
  h.info.keep_conflicts = 1;
  h.info.state_count = 1;
  const RuleKey r4 = h.rule_numbered(4);
  // Both actions name position 3, so they compete for code 5: a shift to state 2 and a reduction
  // by rule 4.
  h.shift(0, 3, 2);
  h.reduce(0, 3, r4);
  SParseTable gotos, actions;
  // With no dump the conflict cannot be reported, but both entries have to be there all the same.
  TableGenerator::fill_tables(h.info, gotos, actions, nullptr);
  EXPECT_EQ(std::vector<STableEntry>(actions.row_begin(0), actions.row_end(0)),
            entries({{5, 2}, {5, 0x80000004u}, {0x0001FFFFu, 0}}));
}

TEST(ParseTables, GeneratorOutputsAndCoupling) {
  {
    Generated g("%token x\n%%\nS : x ;\n");
    ASSERT_EQ(g.tables.rule_lhs.count(), 2u);
    // Rule 0 is the augmented start, with left side 0 and length 1. Rule 1 is S : x, with left
    // side 1 and the same length.
    EXPECT_EQ(*g.tables.rule_lhs.item(0), 0u);
    EXPECT_EQ(*g.tables.rule_lengths.item(0), 1u);
    EXPECT_EQ(*g.tables.rule_lhs.item(1), 1u);
    EXPECT_EQ(*g.tables.rule_lengths.item(1), 1u);
    EXPECT_EQ(g.tables.gotos.row_count(), 2u);
    // No rule contains the augmented start, so nothing ever goes over it and its row stays empty.
    EXPECT_EQ(g.tables.gotos.row_begin(0), g.tables.gotos.row_end(0));
    // Phases bracketed in order 0 to 4.
    const std::vector<std::pair<int32_t, bool>> phases = {{0, true}, {0, false}, {1, true}, {1, false}, {2, true},
                                                          {2, false}, {3, true}, {3, false}, {4, true}, {4, false}};
    EXPECT_EQ(g.dump.phases, phases);
    // No dump, no coupling: the same tables, the lexer states untouched.
    SParseTables quiet;
    // Filled beforehand with a count that does not fit the grammar and a value of its own, so that
    // any writing to the lexer states would show.
    ASSERT_TRUE(quiet.lexer_states.allocate_zeroed(3));
    *quiet.lexer_states.item(1) = 77;
    TableGenerator::generate_lalr_tables(g.grammar.start.get(), 0, 0, quiet, nullptr, nullptr);
    EXPECT_TRUE(quiet.actions == g.tables.actions);
    EXPECT_TRUE(quiet.gotos == g.tables.gotos);
    EXPECT_EQ(quiet.lexer_states.count(), 3u);
    EXPECT_EQ(*quiet.lexer_states.item(1), 77u);
  }
  {
    // The coupling sees each state's coded terminals in entry order,
    // duplicates and the end of input included; 1000 and more is reported.
    struct Coupling final : ILexerParserCoupling {
      virtual ~Coupling() = default;
      std::vector<std::vector<int32_t>> calls;
      // There are two separate results: `slot` is what gets stored for the state, `result` is a
      // status that may be an error. The stored value is derived from the number of codes so that
      // it can be traced back to its call.
      void lexer_state_for(int32_t& result, const std::vector<int32_t>& codes, uint32_t& slot) override {
        calls.push_back(codes);
        slot = static_cast<uint32_t>(codes.size()) + 100;
        result = codes.size() > 1 ? 1001 : 0;
      }
    } coupling;
    yacc_grammar::Grammar grammar = yacc_grammar::read("%token a b\n%%\nS : a S | b ;\n");
    SParseTables tables;
    RecordingDump dump;
    TableGenerator::generate_lalr_tables(grammar.start.get(), 0, 0, tables, &coupling, &dump);
    ASSERT_EQ(tables.lexer_states.count(), tables.actions.row_count());
    EXPECT_EQ(coupling.calls.size(), tables.actions.row_count());
    EXPECT_EQ(coupling.calls[0], (std::vector<int32_t>{1, 2}));
    // State 0 offers a and b, two codes, which gives 2 + 100. Its status is 1001 at the same time,
    // so an error does not keep the slot from being stored.
    EXPECT_EQ(*tables.lexer_states.item(0), 102u);
    bool end_seen = false;
    // Code 0 is the end of input. A list holding nothing else comes from a state where only the
    // end can follow.
    for (const auto& call : coupling.calls) end_seen |= call == std::vector<int32_t>{0};
    EXPECT_TRUE(end_seen);
    EXPECT_FALSE(dump.coupling_errors.empty());
    EXPECT_EQ(dump.coupling_errors[0], (std::pair<int32_t, int32_t>{0, 1001}));
  }
  {
    // Canonical LR(1) never has fewer states.
    const std::string text = "%token a b c d e\n%%\nS : a A d | b B d | a B e | b A e ;\nA : c ;\nB : c ;\n";
    Generated lalr(text), canonical(text, false, 1);
    EXPECT_GE(canonical.tables.actions.row_count(), lalr.tables.actions.row_count());
    // Merging makes A: c . and B: c . compete for d and e in one state. The canonical automaton
    // has a separate state for each context, so nothing is left to report.
    EXPECT_FALSE(lalr.dump.conflicts.empty());
    EXPECT_TRUE(canonical.dump.conflicts.empty());
  }
}

TEST(ParseTables, ArchiveRoundTripAndChecks) {
  Generated g(
      "%token NUM\n%%\ne : e '+' t | t ;\nt : t '*' f | f ;\nf : '(' e ')' | NUM ;\n");
  for (const bool compact : {false, true}) {
    SParseTables back;
    // Written and read with the same setting of `compact`. A result of 0 means that the data was
    // accepted.
    ASSERT_EQ(read_code(written(g.tables, compact), compact, back), 0);
    EXPECT_TRUE(back == g.tables);
  }
  // Damaged records: each refused with 1090 before any lookup can go wrong.
  struct Damage {
    const char* what;
    std::function<void(SParseTables&)> apply;
  };
  const std::vector<Damage> damages = {
      {"row starts decrease",
       [](SParseTables& t) { *t.actions.rows.item(2) = *t.actions.rows.item(1) - 1; }},
      {"row start past the entries",
       [](SParseTables& t) { *t.gotos.rows.item(t.gotos.rows.count() - 1) = t.gotos.entries.count() + 1; }},
      {"left side beyond the goto rows", [](SParseTables& t) { *t.rule_lhs.item(1) = t.gotos.row_count(); }},
      {"shift beyond the states", [](SParseTables& t) { t.actions.entries.item(0)->value = t.actions.row_count(); }},
      {"goto beyond the states", [](SParseTables& t) { t.gotos.entries.item(0)->value = 1000000; }},
      {"reduced rule beyond the rules",
       [](SParseTables& t) { t.actions.entries.item(0)->value = kReduceBit | t.rule_lhs.count(); }},
      {"rule tables of unequal counts", [](SParseTables& t) { ASSERT_TRUE(t.rule_lengths.reallocate(1)); }},
  };
  // Each damage is applied to a fresh copy, obtained by writing and reading the good tables, so
  // the cases cannot influence each other.
  for (const Damage& damage : damages) {
    SParseTables copy;
    ASSERT_EQ(read_code(written(g.tables, false), false, copy), 0);
    damage.apply(copy);
    SParseTables read;
    // The damaged tables are still written without complaint; it is the reader that has to refuse
    // them.
    EXPECT_EQ(read_code(written(copy, false), false, read), QEL_ERR_BAD_FORMAT) << damage.what;
  }
  std::vector<uint8_t> version_2 = written(g.tables, false);
  version_2[1] = 2;  // the version, a fixed big-endian u16
  SParseTables read;
  EXPECT_EQ(read_code(version_2, false, read), QEL_ERR_BAD_FORMAT);
  // Truncated data fails the read and never allocates beyond it.
  std::vector<uint8_t> truncated = written(g.tables, false);
  // Any error code will do here, as where the data breaks off decides which read fails first.
  truncated.resize(truncated.size() / 2);
  EXPECT_NE(read_code(truncated, false, read), 0);
}

// --- bison -----------------------------------------------------------------

bool have_bison() {
  int status = 0;
  (void)command_output("bison --version > /dev/null 2>&1 && cc --version > /dev/null 2>&1", &status);
  return status == 0;
}

// The kernel signature of each state and its conflicting terminals, as
// bison's report shows them (bracketed actions); the state after shifting
// the end of input left out.
std::multiset<std::string> bison_conflicts(const std::string& dir, const std::string& text) {
  // The stream is a temporary, so the file is closed before bison is started on it.
  std::ofstream(dir + "conflicts.y", std::ios::binary) << text;
  int status = 0;
  (void)command_output("bison -v --report=lookaheads -Dlr.default-reduction=accepting -o " +
                           shell_quoted(dir + "conflicts.c") + " " + shell_quoted(dir + "conflicts.y") +
                           " 2>/dev/null",
                       &status);
  std::multiset<std::string> out;
  // A text that no signature can equal, so a failed run shows up as a difference even for a
  // grammar without conflicts.
  if (status != 0) return {"bison failed"};
  std::ifstream in(dir + "conflicts.output", std::ios::binary);
  std::string line, lhs;
  std::vector<std::string> items;
  std::set<std::string> terminals;
  enum { outside, in_items, in_actions } where = outside;
  // Adds one line for each conflicting terminal of the state just read, in front of it the kernel
  // items. A state without conflicts has no terminals and adds nothing, and repeated lines for one
  // terminal count once.
  const auto flush = [&]() {
    std::sort(items.begin(), items.end());
    std::string signature;
    for (const auto& item : items) signature += item + "\n";
    for (const auto& terminal : terminals) out.insert(signature + "| " + terminal);
    items.clear();
    terminals.clear();
  };
  while (std::getline(in, line)) {
    if (bison_grammars::bison_state_header(line)) {
      flush();
      // Skips the blank line below the header, which would otherwise end the items before the
      // first was read.
      std::getline(in, line);
      where = in_items;
      continue;
    }
    if (where == outside) continue;
    if (where == in_items) {
      if (line.empty()) {
        where = in_actions;
        continue;
      }
      std::string look_ahead;
      std::string rest = bison_grammars::bison_item(line, lhs, look_ahead);
      // Only $accept has an $end to remove. The rest then agrees with our augmented rule, which
      // does not contain the end of input.
      const size_t end = lhs == "$accept" ? rest.find(" $end") : std::string::npos;
      if (end != std::string::npos) rest.erase(end, 5);
      items.push_back(rest);
      continue;
    }
    // Anything that starts like this without being a state header ends the reading. The call after
    // the loop still stores the last state.
    if (line.rfind("State ", 0) == 0 || line.rfind("Grammar", 0) == 0) break;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const size_t gap = line.find(' ', first);
    // Bison puts the action it did not choose in brackets. The search starts behind the terminal's
    // name, because the name itself may be '[', as in the json grammar, where a plain shift would
    // otherwise count as a conflict.
    if (gap != std::string::npos && line.find('[', gap) != std::string::npos)
      terminals.insert(line.substr(first, gap - first));
  }
  flush();
  return out;
}

// Ours: the same signatures (kernel items only) with the terminals of the
// reported conflicts.
std::multiset<std::string> our_conflicts(const std::string& text) {
  // The grammar and the start set must outlive `info`, whose items point to their rule sets.
  yacc_grammar::Grammar grammar = yacc_grammar::read(text);
  RuleSetPointer start = TableGenerator::make_augmented_start(grammar.start.get());
  TableGenerator::STablesBuildInfo info(false, 0);
  bison_grammars::build_automaton(info, start.get());
  RecordingDump dump;
  TableGenerator::build_actions(info, &dump);
  // A set of names for each state, since one terminal can be reported more than once when several
  // rules compete for it. Bison's side counts each terminal once too.
  std::map<int32_t, std::set<std::string>> terminals;
  for (const Conflict& c : dump.conflicts)
    terminals[c.state].insert(grammar.terminal_name(terminal_key(c.kind, static_cast<int16_t>(c.value))));
  std::multiset<std::string> out;
  for (const auto& [state, names] : terminals) {
    std::vector<std::string> items;
    // The state number in a report is also its index in `states`. The items are printed without
    // look-aheads, matching what the other side collects.
    for (const auto& [position, record] : info.states[static_cast<size_t>(state)]->items)
      items.push_back(grammar.item_text(position.rule_set, position.rule, position.position));
    std::sort(items.begin(), items.end());
    std::string signature;
    for (const auto& item : items) signature += item + "\n";
    for (const auto& name : names) out.insert(signature + "| " + name);
  }
  return out;
}

const std::map<std::string, std::string>& written_grammars() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference while they iterate.
  static const std::map<std::string, std::string> grammars = {
      {"expressions",
       "%token NUM ID\n%%\ne : e '+' t | e '-' t | t ;\nt : t '*' f | t '/' f | f ;\n"
       "f : '(' e ')' | '-' f | NUM | ID | ID '(' args ')' ;\nargs : | arglist ;\narglist : e | arglist ',' e ;\n"},
      {"ambiguous", "%token NUM\n%%\ne : e '+' e | e '*' e | '(' e ')' | NUM ;\n"},
      {"json",
       "%token STRING NUMBER TRUE FALSE NUL\n%%\nvalue : object | array | STRING | NUMBER | TRUE | FALSE | NUL ;\n"
       "object : '{' '}' | '{' members '}' ;\nmembers : pair | members ',' pair ;\npair : STRING ':' value ;\n"
       "array : '[' ']' | '[' elements ']' ;\nelements : value | elements ',' value ;\n"},
      {"reduce_reduce", "%token a b c d e\n%%\nS : a A d | b B d | a B e | b A e ;\nA : c ;\nB : c | ;\n"},
      {"empty_rules", "%token x y\n%%\nS : A B x | B ;\nA : | A y ;\nB : | x A ;\n"},
  };
  return grammars;
}

// Every argument of every conflict report, occurrences included.
class ConflictArguments : public TableGenerator::Dump {
 public:
  // With `all` false only phase 4, the one that reports conflicts, is asked for. This is what lets
  // the generator work with the shorter look-ahead sets.
  explicit ConflictArguments(bool all) : m_all(all) {}
  std::vector<std::vector<int32_t>> reports;
  bool wants(int32_t phase) override { return m_all || phase == 4; }
  void conflict(int32_t unresolved, int32_t state, bool existing_reduces, bool new_reduces, int32_t a, int32_t b,
                int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j, int32_t k,
                int32_t l, int32_t m, int32_t n) override {
    // The two flags become 0 or 1, so a whole report can be compared as one list of numbers, the
    // occurrences among them.
    reports.push_back({unresolved, state, existing_reduces, new_reduces, a, b, c, d, e, f, g, h, i, j, k, l, m, n});
  }

 private:
  bool m_all;
};

// Without a dump of phases 1 to 3 the look-ahead sets keep only first
// occurrences: the tables and the conflict reports (whose occurrences
// decide priorities) must be those of full sets, in both modes, with
// conflicts resolved and kept, also with occurrence priorities in play.
TEST(ParseTables, FirstOccurrenceSetsGiveTheSameTablesAndReports) {
  std::vector<std::string> texts;
  for (const auto& [name, text] : written_grammars()) texts.push_back(text);
  texts.push_back("%token NUM\n%left '+' '-'\n%left '*'\n%right '^'\n%%\n"
                  "e : e '+' e | e '-' e | e '*' e | e '^' e | '-' e | '(' e ')' | NUM ;\n");
  std::ifstream statements(std::string(BIVANE_SOURCE_DIR) + "/tests/compiler/data/statements.y", std::ios::binary);
  std::stringstream statements_text;
  statements_text << statements.rdbuf();
  texts.push_back(statements_text.str());
  std::mt19937 random(20261220);
  for (int i = 0; i < 150; ++i) {
    std::string text = random_grammar(random).text;
    // Priorities on the first terminals, so that the occurrence a
    // conflict reads matters.
    if (i % 2 && text.find(" t1") != std::string::npos) text.insert(text.find("%%"), "%left t0\n%right t1\n");
    texts.push_back(text);
  }
  // The loops cover 157 grammars, each in both modes and with conflicts resolved and kept. Each
  // combination reads its grammar anew, so nothing a generation leaves in the rule sets can carry
  // over to the next.
  for (const std::string& text : texts)
    for (const int32_t mode : {0, 1})
      for (const uint8_t keep : {0, 1}) {
        const yacc_grammar::Grammar grammar = yacc_grammar::read(text);
        SParseTables full_tables, lean_tables;
        // The same recorder for both runs, so that the only difference is which phases they ask
        // for.
        ConflictArguments full(true), lean(false);
        TableGenerator::generate_lalr_tables(grammar.start.get(), keep, mode, full_tables, nullptr, &full);
        TableGenerator::generate_lalr_tables(grammar.start.get(), keep, mode, lean_tables, nullptr, &lean);
        EXPECT_TRUE(full_tables == lean_tables) << "mode " << mode << " keep " << int(keep) << "\n" << text;
        EXPECT_EQ(full.reports, lean.reports) << "mode " << mode << " keep " << int(keep) << "\n" << text;
        SParseTables plain;
        // A third run without any dump, because a dump that wants only phase 4 could still take
        // another path than none at all.
        TableGenerator::generate_lalr_tables(grammar.start.get(), keep, mode, plain, nullptr, nullptr);
        EXPECT_TRUE(full_tables == plain) << text;
      }
}

TEST(ParseTablesAgainstBison, ConflictsOfWrittenAndRandomGrammars) {
  if (!have_bison()) GTEST_SKIP() << "bison or cc is not installed (scripts/install-deps)";
  const std::string dir = ::testing::TempDir();
  for (const auto& [name, text] : written_grammars()) EXPECT_EQ(our_conflicts(text), bison_conflicts(dir, text)) << name;
  std::ifstream statements(std::string(BIVANE_SOURCE_DIR) + "/tests/compiler/data/statements.y", std::ios::binary);
  std::stringstream statements_text;
  statements_text << statements.rdbuf();
  EXPECT_EQ(our_conflicts(statements_text.str()), bison_conflicts(dir, statements_text.str())) << "statements";
  std::mt19937 random(20261219);
  int with_conflicts = 0;
  for (int i = 0; i < 500; ++i) {
    const RandomGrammar g = random_grammar(random);
    const std::multiset<std::string> ours = our_conflicts(g.text);
    const std::multiset<std::string> bison = bison_conflicts(dir, g.text);
    EXPECT_EQ(ours, bison) << g.text;
    // One grammar is enough to look into, and the files of the failing one stay in the directory.
    if (ours != bison) break;
    with_conflicts += !ours.empty();
  }
  // Without this the comparison could pass on grammars that all happen to be free of conflicts.
  EXPECT_GT(with_conflicts, 0);
}

// A sentence of the grammar: alternatives chosen at random while the depth
// allows, then those that end soonest.
void derive(const RandomGrammar& g, int symbol, int depth, const std::vector<int>& height, std::mt19937& random,
            std::vector<int>& out) {
  // Terminals are stored as negative numbers so that they can share a list with non-terminals: -1
  // is terminal 0, -4 is terminal 3.
  if (symbol < 0) {
    out.push_back(-symbol - 1);
    return;
  }
  const auto& alternatives = g.rules[static_cast<size_t>(symbol)];
  // A terminal adds no level, so a rule of terminals only, or an empty one, has height 1.
  const auto rule_height = [&](const std::vector<int>& rule) {
    int h = 0;
    for (int s : rule) h = std::max(h, s < 0 ? 0 : height[static_cast<size_t>(s)]);
    return h + 1;
  };
  size_t chosen = random() % alternatives.size();
  // Past either limit the lowest rule is taken. Its non-terminals are all lower than the one being
  // expanded, so each step comes closer to the end and recursion stops, provided that each of them
  // can derive a sentence at all.
  if (depth > 12 || out.size() > 60) {
    for (size_t a = 0; a < alternatives.size(); ++a) {
      if (rule_height(alternatives[a]) < rule_height(alternatives[chosen])) chosen = a;
    }
  }
  // All calls append to the same list from left to right, so its size also limits the siblings
  // that are still to be expanded.
  for (int s : alternatives[chosen]) derive(g, s, depth + 1, height, random, out);
}

// The fewest derivation levels from each non-terminal to a sentence.
std::vector<int> sentence_heights(const RandomGrammar& g) {
  // The start value stands for "no sentence known yet". A rule that contains such a set gives a
  // larger value still and is not taken, so heights can only come from sets already settled.
  std::vector<int> height(g.rules.size(), 1 << 20);
  // Repeats until a pass changes nothing, which must happen because heights only ever fall. For S
  // : t0 S | t1 the first rule is too high at first, the second gives 1, and the next pass finds
  // nothing lower.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t n = 0; n < g.rules.size(); ++n) {
      for (const auto& rule : g.rules[n]) {
        int h = 0;
        for (int s : rule) h = std::max(h, s < 0 ? 0 : height[static_cast<size_t>(s)]);
        if (h + 1 < height[n]) {
          height[n] = h + 1;
          changed = true;
        }
      }
    }
  }
  return height;
}

// 2,000 sentences of the grammar, then each of them mutated once (a
// terminal inserted, removed or replaced).
std::vector<std::vector<int>> sentences_of(const RandomGrammar& g, std::mt19937& random) {
  const std::vector<int> height = sentence_heights(g);
  std::vector<std::vector<int>> sentences;
  for (int i = 0; i < 2000; ++i) {
    std::vector<int> sentence;
    derive(g, 0, 0, height, random, sentence);
    sentences.push_back(sentence);
  }
  for (int i = 0; i < 2000; ++i) {
    // A copy, since the `push_back` below may move the sentences to new storage while this one is
    // in use.
    std::vector<int> sentence = sentences[static_cast<size_t>(i)];
    // The position may be one past the end, which is right for inserting there. Removing and
    // replacing check for it and then leave the sentence as it was, as they do for an empty one.
    const size_t at = sentence.empty() ? 0 : random() % (sentence.size() + 1);
    switch (random() % 3) {
      case 0: sentence.insert(sentence.begin() + static_cast<std::ptrdiff_t>(at), static_cast<int>(random() % g.terminals)); break;
      case 1:
        if (at < sentence.size()) sentence.erase(sentence.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        if (at < sentence.size()) sentence[at] = static_cast<int>(random() % g.terminals);
    }
    sentences.push_back(sentence);
  }
  return sentences;
}

// A bison parser of the grammar that answers "accept" or "reject" for each
// line of terminal names ("t0 t3 ...") on its input.
std::string bison_parser_text(const RandomGrammar& g) {
  // The grammar text is cut at its "%%" so that the C prologue can go in front and the lexer
  // behind; the 3 skips the marker and its line break. The lexer steps over the letter t, reads
  // the number and returns the matching token. At the end of a line it returns 0 without moving
  // on.
  std::string parser = "%{\n#include <stdio.h>\n#include <string.h>\nint yylex(void);\n"
                       "static void yyerror(const char* s) { (void)s; }\nstatic char* cursor;\n%}\n" +
                       g.text.substr(0, g.text.find("%%")) + "%%\n" + g.text.substr(g.text.find("%%") + 3) +
                       "%%\nint yylex(void) {\n  while (*cursor == ' ') ++cursor;\n"
                       "  if (*cursor == 0 || *cursor == '\\n') return 0;\n  int n = 0;\n  ++cursor;\n"
                       "  while (*cursor >= '0' && *cursor <= '9') n = n * 10 + (*cursor++ - '0');\n"
                       "  static const int codes[] = {";
  // The table translates a terminal's number into the token value bison assigned to its name, so
  // the parser does not rely on how bison counts.
  for (int t = 0; t < g.terminals; ++t) parser += (t ? ", t" : "t") + std::to_string(t);
  // Each input line gets exactly one answer, which keeps the output in step with the expected
  // text. A rejected line does not disturb the next, since the cursor is set anew.
  parser += "};\n  return codes[n];\n}\nint main(void) {\n  static char line[65536];\n"
            "  while (fgets(line, sizeof line, stdin)) {\n    cursor = line;\n"
            "    puts(yyparse() == 0 ? \"accept\" : \"reject\");\n  }\n  return 0;\n}\n";
  return parser;
}

TEST(ParseTablesAgainstBison, SentencesOfConflictFreeGrammars) {
  if (!have_bison()) GTEST_SKIP() << "bison or cc is not installed (scripts/install-deps)";
  const std::string dir = ::testing::TempDir() + "lalr_sentences/";
  (void)command_output("rm -rf " + shell_quoted(dir) + " && mkdir -p " + shell_quoted(dir));
  // 500 random conflict-free grammars: ours answer each sentence through
  // the driver; each grammar's bison parser is written beside its sentences.
  std::mt19937 random(19122026);
  std::vector<std::string> grammar_texts, expected_answers, bases;
  size_t accepted = 0, rejected = 0;
  // Grammars with conflicts are skipped and still use up a try. The limit ends the search if too
  // few turn up, and the count check after it then fails.
  for (int tries = 0; grammar_texts.size() < 500 && tries < 20000; ++tries) {
    const RandomGrammar g = random_grammar(random);
    // With conflicts, the answers would depend on how each side resolves them, not just on the
    // language.
    if (!our_conflicts(g.text).empty()) continue;
    Generated ours(g.text);
    std::string input, expected;
    for (const auto& sentence : sentences_of(g, random)) {
      std::vector<uint32_t> codes;
      for (size_t k = 0; k < sentence.size(); ++k) {
        input += (k ? " t" : "t") + std::to_string(sentence[k]);
        // Terminal t0 has code 1 because 0 is the end of input, hence the + 1.
        codes.push_back(static_cast<uint32_t>(sentence[k] + 1));
      }
      input += "\n";
      // A mutated sentence may still belong to the grammar, so nothing is assumed about it: our
      // answer is recorded and must equal that of bison's parser.
      const bool accepts = lr_driver::accepts(ours.tables, codes);
      expected += accepts ? "accept\n" : "reject\n";
      (accepts ? accepted : rejected) += 1;
    }
    // The number is the index the grammar gets in the lists below, so a base name, its text and
    // its expected answers stay together.
    const std::string base = dir + "g" + std::to_string(grammar_texts.size());
    std::ofstream(base + ".y", std::ios::binary) << bison_parser_text(g);
    std::ofstream(base + ".txt", std::ios::binary) << input;
    grammar_texts.push_back(g.text);
    expected_answers.push_back(expected);
    bases.push_back(base);
  }
  ASSERT_EQ(grammar_texts.size(), 500u);
  // Every parser built and run in one command, four at a time.
  std::ofstream(dir + "list", std::ios::binary) << [&] {
    std::string list;
    for (const auto& base : bases) list += base + "\n";
    return list;
  }();
  int status = 0;
  // Each line of the list becomes `$1` of its own shell, where the underscore fills `$0`. The
  // steps are joined by &&, so a failing bison, compiler or parser fails its shell, and xargs then
  // returns a status other than 0.
  const std::string built = command_output(
      "xargs -P 4 -I{} sh -c 'b=\"$1\"; bison -o \"$b.c\" \"$b.y\" 2>/dev/null && cc -w -O0 -o \"$b\" \"$b.c\" && "
      "\"$b\" < \"$b.txt\" > \"$b.out\"' _ {} < " +
          shell_quoted(dir + "list") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << built;
  for (size_t i = 0; i < bases.size(); ++i) {
    std::ifstream answers(bases[i] + ".out", std::ios::binary);
    std::stringstream bison_answers;
    bison_answers << answers.rdbuf();
    EXPECT_EQ(bison_answers.str(), expected_answers[i]) << grammar_texts[i];
    // Stops at the first grammar that differs, as each answer text holds 4000 lines.
    if (bison_answers.str() != expected_answers[i]) break;
  }
  // Both counts must be above zero, or a driver that gives the same answer to everything could go
  // unnoticed.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(rejected, 0u);
  (void)command_output("rm -rf " + shell_quoted(dir));
  // The written conflict-free grammars through the tool's driver too.
#ifdef BIVANE_GRAMMAR_TABLES
  const std::string json_dir = ::testing::TempDir();
  std::ofstream(json_dir + "json.y", std::ios::binary) << written_grammars().at("json");
  std::ofstream(json_dir + "json.txt", std::ios::binary)
      << "'{' STRING ':' '[' NUMBER ',' TRUE ']' '}'\n'{' STRING '}'\n'[' ']'\n'[' NUL ',' ']'\n";
  const std::string answers = command_output(std::string(BIVANE_GRAMMAR_TABLES) + " --tables-only --check " +
                                             shell_quoted(json_dir + "json.txt") + " " + shell_quoted(json_dir + "json.y"));
  // In order: a nested object, an object whose pair lacks its value, an empty array, and an array
  // with a comma but no element after it.
  EXPECT_NE(answers.find("conflicts 0\naccept\nreject\naccept\nreject\n"), std::string::npos) << answers;
  // The generalized parser answers the same; a count of heads that is no
  // number is refused.
  const std::string check = " --tables-only --check " + shell_quoted(json_dir + "json.txt") + " " +
                            shell_quoted(json_dir + "json.y");
  // The whole output is compared, so the conflict count has to agree as well as the four answers.
  EXPECT_EQ(command_output(std::string(BIVANE_GRAMMAR_TABLES) + " --glr 4" + check), answers);
  // A word, a negative number, and a number with something behind it, which a conversion that
  // stops at the first bad character would take for 4.
  for (const char* heads : {"four", "-1", "4x"}) {
    int refused_status = 0;
    const std::string refused =
        command_output(std::string(BIVANE_GRAMMAR_TABLES) + " --glr " + heads + check + " 2>&1", &refused_status);
    EXPECT_NE(refused_status, 0) << heads;
    EXPECT_NE(refused.find("--glr takes a number of heads"), std::string::npos) << refused;
  }
#endif
}

}  // namespace
