// Grammar analysis and LR states, on the documented cases and against
// bison's report of the same yacc text (LALR(1) and canonical LR(1)).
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
#include "compiler/qel_lalr.h"
#include "tools/yacc_grammar.h"

namespace {

using namespace Qel::Compiler;
using Qel::Compiler::LALR::TableGenerator;

// A grammar read from yacc text, analysed and turned into states.
struct Built {
  // Members are destroyed from last to first, so the build info goes before the start set and the
  // grammar whose rule sets its records point to. Keep this order when adding a member that holds
  // such pointers.
  yacc_grammar::Grammar grammar;
  RuleSetPointer start;
  std::unique_ptr<TableGenerator::STablesBuildInfo> info;

  // The order of the steps is fixed, as later ones build on what earlier ones left in `info`:
  // whether a set can be empty decides how far FIRST has to look into a rule, for instance. Mode 0
  // merges states that differ only in their look-aheads and mode 1 keeps them apart. With `states`
  // false only the analysis runs, and `signatures` would have nothing to report.
  Built(const std::string& text, int32_t mode, bool states = true) : grammar(yacc_grammar::read(text)) {
    start = TableGenerator::make_augmented_start(grammar.start.get());
    info = std::make_unique<TableGenerator::STablesBuildInfo>(false, mode);
    TableGenerator::prepare(*info, start.get());
    TableGenerator::compute_nullable(*info, start.get());
    TableGenerator::compute_first(*info, start.get());
    TableGenerator::compute_derivations(*info, start.get());
    if (states) TableGenerator::build_states(*info, start.get());
  }
  // A name the grammar does not have makes `at` throw, so a misspelt set ends the test instead of
  // yielding an empty record. The reference points into `info` and is good only as long as this
  // object.
  const TableGenerator::SNonTerminalDerivedInfo& nt(const std::string& name) {
    return info->info(grammar.sets.at(name).get());
  }
  // The names are sorted because the set iterates in discovery order, which bison's report does
  // not share. An empty set gives an empty text, so an item without look-aheads would print as
  // "[]".
  std::string names(const TableGenerator::SFirstTerminalsRules& set) const {
    std::vector<std::string> out;
    for (const auto& entry : set) out.push_back(grammar.terminal_name(entry.first));
    std::sort(out.begin(), out.end());
    std::string text;
    for (const auto& name : out) text += (text.empty() ? "" : " ") + name;
    return text;
  }
  // "rule text -> follow | end" per derivation, in order.
  std::vector<std::string> derivations(const std::string& name) {
    std::vector<std::string> out;
    // These are the rules reached by expanding the set at the front of its own rules, not just the
    // rules it owns: for E : E PLUS T | T the rule of T is listed as well. Position -1 asks for
    // the rule text without a dot.
    for (const auto& [key, record] : nt(name).derivations) {
      out.push_back(grammar.item_text(key.rule_set, key.rule, -1) + " -> " + names(record.follow) + " | " +
                    (record.reaches_end ? "1" : "0"));
    }
    return out;
  }
  // Each state's kernel items with the look-aheads of its complete ones.
  std::multiset<std::string> signatures() const {
    // A multiset, since canonical LR(1) can have several states with equal text: look-aheads are
    // printed for complete items only, so two states that differ just in those of an unfinished
    // item look the same here. A plain set would hide a wrong number of them.
    std::multiset<std::string> out;
    for (const auto& state : info->states) {
      std::vector<std::string> items;
      for (const auto& [position, record] : state->items) {
        std::string text = grammar.item_text(position.rule_set, position.rule, position.position);
        // The dot stands at the end when the position equals the rule's length. The augmented
        // start is left without look-aheads because bison's $accept line, once its $end is cut
        // away, carries none to compare with.
        if (position.rule_set != start.get() && position.position == static_cast<int32_t>(position.rule_of().size()))
          text += " [" + names(record->terminals) + "]";
        items.push_back(text);
      }
      // Items are sorted so that two states with the same kernel give the same text whatever order
      // their items were added in. The bison side does the same before it stores a signature.
      std::sort(items.begin(), items.end());
      std::string signature;
      for (const auto& item : items) signature += item + "\n";
      out.insert(signature);
    }
    return out;
  }
};

TEST(GrammarAnalysis, DocumentedCases) {
  {
    // A can only be rewritten to itself, so it derives neither the empty text nor any terminal.
    // The analysis has to settle on "not nullable" and an empty FIRST instead of waiting on itself
    // forever.
    Built b("%%\nA : A ;\n", 0);
    EXPECT_EQ(b.nt("A").nullable, 0);
    EXPECT_TRUE(b.nt("A").first.empty());
  }
  {
    Built b("%token c\n%%\nA : B c ;\nB : ;\n", 0);
    EXPECT_EQ(b.nt("A").nullable, 0);
    EXPECT_EQ(b.nt("B").nullable, 1);
    ASSERT_EQ(b.names(b.nt("A").first), "c");
    // Token codes start at 1 in order of declaration, so c is kind 0, code 1. B can be empty,
    // which lets FIRST look past it: the occurrence found is rule 0, position 1 of A, the place of
    // c itself.
    const auto occurrences = b.nt("A").first.occurrences(terminal_key(0, 1));
    ASSERT_TRUE(occurrences.has_value());
    ASSERT_EQ(occurrences->size(), 1u);
    EXPECT_EQ((*occurrences)[0], (StateRule{b.grammar.sets["A"].get(), 0, 1}));
  }
  {
    Built b("%token PLUS x\n%%\nE : E PLUS T | T ;\nT : x ;\n", 0);
    EXPECT_EQ(b.names(b.nt("E").first), "x");
    // The leading E in "E PLUS T" puts PLUS into the follow of both E rules, and E standing alone
    // lets the end of input follow too, hence "| 1". T is the last element of "E: T", so it
    // inherits both.
    const std::vector<std::string> expected = {"E: E PLUS T -> PLUS | 1", "E: T -> PLUS | 1", "T: x -> PLUS | 1"};
    EXPECT_EQ(b.derivations("E"), expected);
  }
  {
    Built b("%token a b x y\n%%\nA : B a | x ;\nB : A b | y ;\n", 0);
    EXPECT_EQ(b.names(b.nt("A").first), "x y");
    EXPECT_EQ(b.names(b.nt("B").first), "x y");
    std::vector<std::string> got = b.derivations("A");
    // Sorted because only the content matters here. A is followed by b inside B's rule and may
    // also end the input. B occurs only before a, so its two rules have a as their follow and 0
    // for the end.
    std::sort(got.begin(), got.end());
    const std::vector<std::string> expected = {"A: B a -> b | 1", "A: x -> b | 1", "B: A b -> a | 0",
                                               "B: y -> a | 0"};
    EXPECT_EQ(got, expected);
  }
  {
    // One terminal through two rules: listed once, two occurrences in
    // discovery order.
    Built b("%token t u\n%%\nS : A | B ;\nA : t ;\nB : t u ;\n", 0);
    // S owns neither occurrence: both places of t lie in the sets that S starts with, A and B. The
    // record names the rule where the terminal really stands, not the rule through which it was
    // reached.
    const auto occurrences = b.nt("S").first.occurrences(terminal_key(0, 1));
    ASSERT_TRUE(occurrences.has_value());
    ASSERT_EQ(occurrences->size(), 2u);
    EXPECT_EQ((*occurrences)[0].rule_set, b.grammar.sets["A"].get());
    EXPECT_EQ((*occurrences)[1].rule_set, b.grammar.sets["B"].get());
  }
  {
    // S and P wait on each other through T: every set still gets the whole
    // FIRST of what it starts with (s reaches P through S z, p and s reach
    // T through P q).
    Built b("%token x y s z w p q t\n%%\nS : P x | T y | s ;\nP : S z | T w | p ;\nT : P q | t ;\n", 0);
    EXPECT_EQ(b.names(b.nt("S").first), "p s t");
    EXPECT_EQ(b.names(b.nt("P").first), "p s t");
    EXPECT_EQ(b.names(b.nt("T").first), "p s t");
  }
  {
    // 3000 sets waiting on N0, each on the next: all decided once N0 is,
    // through a chain of re-evaluations far deeper than a call stack.
    std::string text = "%%\nN0 : A N1 N0 | ;\n";
    // Each Ni needs A, its successor and N0 to be nullable. A and N0 have empty rules and N3000 is
    // just A, so the answer runs back from N3000 through N2999 down to N1.
    for (int i = 1; i < 3000; ++i) text += "N" + std::to_string(i) + " : A N" + std::to_string(i + 1) + " N0 ;\n";
    text += "N3000 : A ;\nA : ;\nM : M ;\n";
    // States are not built, as this case is about the analysis alone.
    Built b(text, 0, false);
    EXPECT_EQ(b.nt("N0").nullable, 1);
    EXPECT_EQ(b.nt("N1").nullable, 1);
    EXPECT_EQ(b.nt("N2999").nullable, 1);
  }
}

TEST(GrammarAnalysis, SetsHashOverKeysAndUniteInOrder) {
  TableGenerator::SFirstTerminalsRules a, b;
  RuleSetPointer s(new RuleSet);
  // `add` reports whether the pair of key and occurrence is new. The same pair again gives false,
  // while another occurrence under the same key gives true, so a caller can iterate until nothing
  // changes any more.
  EXPECT_TRUE(a.add(terminal_key(0, 3), {s.get(), 0, 1}));
  EXPECT_FALSE(a.add(terminal_key(0, 3), {s.get(), 0, 1}));
  EXPECT_TRUE(a.add(terminal_key(0, 3), {s.get(), 1, 0}));
  // Uniting a set with itself must find nothing new, and must not grow the lists it is walking
  // through.
  EXPECT_FALSE(a.unite(a));
  EXPECT_TRUE(b.add(terminal_key(1, 2), {s.get(), 2, 0}));
  EXPECT_TRUE(b.unite(a));
  EXPECT_FALSE(b.unite(a));
  // 3 * 3 = 9; error 2: table code 0x10002 squared is 0x1_0004_0004.
  EXPECT_EQ(a.hash(), 9);
  // The square of a key needs 64 bits, and its two halves are both folded in: 9 ^ 0x00040004 ^ 0x1
  // = 0x0004000C. Key 3 has two occurrences but counts once, so the hash depends on the keys only.
  EXPECT_EQ(b.hash(), static_cast<int32_t>((9u) ^ 0x00040004u ^ 0x1u));
  // b had no key 3 before the union, so it takes over both occurrences in a's order: rule 0 first,
  // then rule 1.
  ASSERT_EQ(b.occurrences(terminal_key(0, 3))->size(), 2u);
  EXPECT_EQ((*b.occurrences(terminal_key(0, 3)))[1].rule, 1);
  EXPECT_TRUE(a.same_keys(a));
  EXPECT_FALSE(a.same_keys(b));
}

// The copy into an empty set, the pair-by-pair union and the hand-on from
// the log agree, past the growth of the pair index.
TEST(GrammarAnalysis, CopiedSetsKeepTheirPairsAndOrder) {
  RuleSetPointer s(new RuleSet);
  TableGenerator::SFirstTerminalsRules a;
  // The position i makes all 100 pairs distinct although they share seven keys. Key 0 gets i = 0,
  // 7, ... 98, which is 15 occurrences, the count checked at the end.
  for (int32_t i = 0; i < 100; ++i) a.add(terminal_key(0, static_cast<int16_t>(i % 7)), {s.get(), i % 11, i});
  // Keys and positions in iteration order are enough to compare two sets, because the position
  // also fixes the rule (i % 11) in this data.
  const auto lists = [](const TableGenerator::SFirstTerminalsRules& set) {
    std::vector<std::pair<uint32_t, std::vector<int32_t>>> out;
    for (const auto& [key, occurrences] : set) {
      out.emplace_back(key, std::vector<int32_t>());
      for (const StateRule& at : occurrences) out.back().second.push_back(at.position);
    }
    return out;
  };
  TableGenerator::SFirstTerminalsRules copied, united, handed;
  EXPECT_TRUE(copied.unite(a));
  // This pair is also in a (i = 3), so the union must recognise it and end with 100 pairs, not
  // 101. Since it was there first, key 3 comes to the front of `united`, unlike in the other
  // copies.
  united.add(terminal_key(0, 3), {s.get(), 3, 3});
  EXPECT_TRUE(united.unite(a));
  // Starting from log position 0 hands on everything `copied` ever received, and thereby also
  // checks that a copied set has a complete log.
  EXPECT_TRUE(handed.unite_from(copied, 0));
  EXPECT_EQ(copied.pair_count(), 100u);
  EXPECT_EQ(united.pair_count(), 100u);
  EXPECT_EQ(lists(copied), lists(a));
  EXPECT_EQ(lists(handed), lists(a));
  EXPECT_EQ(lists(united).front().first, terminal_key(0, 3));
  // The copy must bring its pair index along with its lists: without it these pairs would be taken
  // for new ones and stored twice.
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_FALSE(copied.add(terminal_key(0, static_cast<int16_t>(i % 7)), {s.get(), i % 11, i}));
  }
  EXPECT_FALSE(copied.unite(a));
  EXPECT_TRUE(copied.add(terminal_key(0, 0), {s.get(), 0, 100}));
  // The added occurrence shows up in the copy alone, 16 against 15, so the two sets share no
  // storage that a later change could reach.
  EXPECT_EQ(copied.occurrences(terminal_key(0, 0))->size(), 16u);
  EXPECT_EQ(a.occurrences(terminal_key(0, 0))->size(), 15u);
}

TEST(LRStates, DocumentedCases) {
  {
    Built b("%token a b\n%%\nS : a S | b ;\n", 0);
    // The five are the initial state, the ones after S, after a and after b, and the one after "a
    // S".
    ASSERT_EQ(b.info->states.size(), 5u);
    // The state after a is its own target on a.
    for (const auto& state : b.info->states) {
      for (const auto& transition : state->transitions) {
        // State 0 is excluded because its transition on a leads to the state after a. The only
        // other state with such a transition is that one, which must come back to itself.
        if (b.grammar.element_name(transition.element) == "a" && state->number != 0) {
          EXPECT_EQ(transition.target.get(), state.get());
        }
      }
    }
  }
  const std::string lr1 = "%token a b c d e\n%%\nS : a A d | b B d | a B e | b A e ;\nA : c ;\nB : c ;\n";
  // Counts the states in which two one-element rules outside S are complete together, that is,
  // where A: c . and B: c . meet.
  const auto reduce_states = [](const Built& b) {
    size_t both = 0;
    for (const auto& state : b.info->states) {
      size_t complete = 0;
      for (const auto& [position, record] : state->items)
        complete += position.position == static_cast<int32_t>(position.rule_of().size()) &&
                    position.rule_of().size() == 1 && b.grammar.set_name(position.rule_set) != "S";
      both += complete == 2;
    }
    return both;
  };
  {
    Built lalr(lr1, 0);
    EXPECT_EQ(reduce_states(lalr), 1u);  // merged: A: c . and B: c . on d and e
    Built canonical(lr1, 1);
    // After "a c" the look-aheads are d for A and e for B, and after "b c" they are the other way
    // round. Canonical states keep the two apart, while merging gives both rules d and e.
    EXPECT_EQ(reduce_states(canonical), 2u);
    EXPECT_GT(canonical.info->states.size(), lalr.info->states.size());
  }
  {
    // A grammar whose look-aheads never split a kernel: as many states in
    // both modes.
    const std::string same = "%token a b\n%%\nS : a b | b ;\n";
    EXPECT_EQ(Built(same, 0).info->states.size(), Built(same, 1).info->states.size());
  }
  {
    // An empty rule is never an item: the set that has only one adds no
    // transition of its own where it is expected (its reduction comes with
    // the parse actions); the goto over it is the rule that expects it.
    Built b("%token x\n%%\nS : E x ;\nE : ;\n", 0);
    size_t gotos = 0;
    for (const auto& state : b.info->states) {
      for (const auto& [position, record] : state->items) {
        EXPECT_FALSE(position.rule_of().is_empty());
        EXPECT_NE(b.grammar.set_name(position.rule_set), "E");
      }
      for (const auto& transition : state->transitions) gotos += b.grammar.element_name(transition.element) == "E";
    }
    EXPECT_EQ(gotos, 1u);
    // They are the initial state and those after S, after E and after "E x".
    EXPECT_EQ(b.info->states.size(), 4u);
  }
}

TEST(LRStates, OneTransitionForOccurrencesOfOneTerminal) {
  // S -> a(priority 1) x | a(priority 2) y: one shift over a, stored with
  // the first item's position and occurrence.
  RuleSetPointer s(new RuleSet);
  // The second argument is the priority of this occurrence. It differs between the two rules while
  // the terminal's code stays 1, so grouping transitions by whole elements would yield two shifts.
  s->push(rule_sequence(Element::make_terminal(1, 1), Element::make_terminal(2)));
  s->push(rule_sequence(Element::make_terminal(1, 2), Element::make_terminal(3)));
  s->number(true, true);
  RuleSetPointer start = TableGenerator::make_augmented_start(s.get());
  TableGenerator::STablesBuildInfo info(false, 0);
  bison_grammars::build_automaton(info, start.get());
  const auto& initial = info.states.at(0);
  int shifts = 0;
  for (const auto& transition : initial->transitions) {
    // Kind 0 is a terminal. The initial state also has a transition over S, which must not be
    // counted as a shift.
    if (transition.element.kind != 0) continue;
    ++shifts;
    EXPECT_EQ(transition.position, (StateRule{s.get(), 0, 0}));
    EXPECT_EQ(transition.element.priority, 1);
    // Both items move over the one terminal together, giving S: a . x and S: a . y in a single
    // target.
    EXPECT_EQ(transition.target->items.size(), 2u);
  }
  EXPECT_EQ(shifts, 1);
}

TEST(LRStates, LinksFollowMergedRecords) {
  TableGenerator::StateRuleLookAhead source, first, survivor, downstream;
  RuleSetPointer s(new RuleSet);
  source.terminals.add(terminal_key(0, 5), {s.get(), 0, 0});
  source.link_to(&first);
  first.link_to(&downstream);
  // Merging works in both directions: first's outgoing link to downstream moves to survivor, and
  // links pointing at first are turned to survivor. If either were missed, look-aheads would stop
  // at the merged record.
  survivor.merge_from(first);  // source's link now reaches survivor
  EXPECT_EQ(first.link_count(), 0u);
  EXPECT_EQ(survivor.link_count(), 1u);
  // `propagate` passes terminals over direct links only and tells whether a target gained
  // something. The key therefore needs two calls to reach downstream, and repeating the first call
  // returns false.
  EXPECT_TRUE(source.propagate());
  EXPECT_TRUE(survivor.terminals.contains(terminal_key(0, 5)));
  EXPECT_FALSE(first.terminals.contains(terminal_key(0, 5)));
  EXPECT_TRUE(survivor.propagate());
  EXPECT_TRUE(downstream.terminals.contains(terminal_key(0, 5)));
  EXPECT_FALSE(source.propagate());
  {
    // A record that goes away leaves its links empty, never dangling.
    TableGenerator::StateRuleLookAhead gone;
    source.link_to(&gone);
  }
  // The slot stays in the list and reads as null, so code that walks the targets has to expect
  // null entries.
  EXPECT_EQ(source.link_targets().back(), nullptr);
  EXPECT_FALSE(source.propagate());
}

// bison's states for the grammar: per state its kernel items (dots as
// ".", $accept's $end left out) with the look-aheads it reports on
// complete items; the state after shifting the end of input left out.
struct BisonReport {
  // Zero means that bison could not be run on the grammar. Otherwise it counts every state,
  // including the one after $end that has no signature.
  size_t state_count = 0;
  std::multiset<std::string> signatures;
};

BisonReport bison_states(const std::string& dir, const std::string& base, const std::string& text, bool canonical) {
  BisonReport report;
  const std::string grammar_path = dir + base + ".y";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // bison opens it.
  std::ofstream(grammar_path, std::ios::binary) << text;
  int status = 0;
  // Limiting default reductions to accepting states makes bison list the look-aheads of the other
  // reductions, which would otherwise be folded into $default and leave nothing to compare.
  const std::string command = "bison -v --report=lookaheads -Dlr.default-reduction=accepting " +
                              std::string(canonical ? "-Dlr.type=canonical-lr " : "") + "-o " +
                              shell_quoted(dir + base + ".c") + " " + shell_quoted(grammar_path) + " 2>/dev/null";
  (void)command_output(command, &status);
  if (status != 0) return report;
  std::ifstream in(dir + base + ".output", std::ios::binary);
  std::string line;
  std::vector<std::string> items;
  bool in_items = false;
  bool final_state = false;
  // Kept outside the loop because bison prints a bar instead of repeating the left side for
  // further rules of the same set.
  std::string lhs;
  // Stores the state read so far. It runs at each header and once more after the loop, as the last
  // state has no header behind it; before the first header there are no items and nothing is
  // stored.
  const auto flush = [&]() {
    if (!final_state && !items.empty()) {
      std::sort(items.begin(), items.end());
      std::string signature;
      for (const auto& item : items) signature += item + "\n";
      report.signatures.insert(signature);
    }
    items.clear();
    final_state = false;
  };
  while (std::getline(in, line)) {
    if (bison_grammars::bison_state_header(line)) {
      flush();
      ++report.state_count;
      in_items = false;
      // The blank line under the header has to be consumed here, or it would be taken for the one
      // that ends the items.
      std::getline(in, line);  // the blank line
      in_items = true;
      continue;
    }
    if (!in_items) continue;
    if (line.empty()) {
      in_items = false;
      continue;
    }
    std::string look_ahead;
    std::string rest = bison_grammars::bison_item(line, lhs, look_ahead);
    if (lhs == "$accept") {
      // The item " $end ." marks the state after the end of input has been shifted, for which our
      // automaton has no counterpart. In other states $end is cut out, so "S . $end" becomes "S ."
      // like our augmented rule.
      if (rest.size() >= 7 && rest.compare(rest.size() - 7, 7, " $end .") == 0) final_state = true;
      const size_t end = rest.find(" $end");
      if (end != std::string::npos) rest.erase(end, 5);
    } else if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, " .") == 0) {
      // "x, ',', y": names are separated by a comma and a blank.
      std::vector<std::string> names;
      // Splitting at the comma alone would break the terminal ','. In "x, ',', y" the comma inside
      // the quotes is followed by a quote, not a blank, so the parts are x, ',' and y.
      for (size_t from = 0; from < look_ahead.size();) {
        const size_t comma = look_ahead.find(", ", from);
        names.push_back(look_ahead.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        from = comma == std::string::npos ? look_ahead.size() : comma + 2;
      }
      std::sort(names.begin(), names.end());
      std::string sorted;
      for (const auto& name : names) sorted += (sorted.empty() ? "" : " ") + name;
      rest += " [" + sorted + "]";
    }
    items.push_back(rest);
  }
  flush();
  return report;
}

// Compares both modes with bison; an empty text when they agree.
std::string compare_with_bison(const std::string& dir, const std::string& name, const std::string& text) {
  std::string differences;
  for (const int32_t mode : {0, 1}) {
    const BisonReport bison = bison_states(dir, name, text, mode == 1);
    if (bison.state_count == 0) return "bison failed on " + name;
    const Built ours(text, mode);
    const std::multiset<std::string> mine = ours.signatures();
    // One more on bison's side, for the state after $end.
    if (bison.state_count != ours.info->states.size() + 1) {
      differences += name + " mode " + std::to_string(mode) + ": bison " + std::to_string(bison.state_count) +
                     " states, ours " + std::to_string(ours.info->states.size()) + "\n";
    }
    std::vector<std::string> only_bison, only_ours;
    // On multisets this respects multiplicity: a signature that bison has twice and we have once
    // is listed once as missing.
    std::set_difference(bison.signatures.begin(), bison.signatures.end(), mine.begin(), mine.end(),
                        std::back_inserter(only_bison));
    std::set_difference(mine.begin(), mine.end(), bison.signatures.begin(), bison.signatures.end(),
                        std::back_inserter(only_ours));
    for (const auto& s : only_bison) differences += name + " mode " + std::to_string(mode) + " bison only:\n" + s;
    for (const auto& s : only_ours) differences += name + " mode " + std::to_string(mode) + " ours only:\n" + s;
  }
  return differences;
}

bool have_bison() {
  int status = 0;
  (void)command_output("bison --version > /dev/null 2>&1", &status);
  return status == 0;
}

std::string read_data(const std::string& name) {
  // A file that cannot be opened gives an empty text and no error here.
  std::ifstream in(std::string(BIVANE_SOURCE_DIR) + "/tests/compiler/data/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LRStatesAgainstBison, WrittenGrammars) {
  if (!have_bison()) GTEST_SKIP() << "bison is not installed (scripts/install-deps)";
  const std::string dir = ::testing::TempDir();
  const std::map<std::string, std::string> grammars = {
      {"expressions",
       "%token NUM ID\n%%\ne : e '+' t | e '-' t | t ;\nt : t '*' f | t '/' f | f ;\n"
       "f : '(' e ')' | '-' f | NUM | ID | ID '(' args ')' ;\nargs : | arglist ;\narglist : e | arglist ',' e ;\n"},
      {"ambiguous_expressions", "%token NUM\n%%\ne : e '+' e | e '*' e | '(' e ')' | NUM ;\n"},
      {"json",
       "%token STRING NUMBER TRUE FALSE NUL\n%%\nvalue : object | array | STRING | NUMBER | TRUE | FALSE | NUL ;\n"
       "object : '{' '}' | '{' members '}' ;\nmembers : pair | members ',' pair ;\npair : STRING ':' value ;\n"
       "array : '[' ']' | '[' elements ']' ;\nelements : value | elements ',' value ;\n"},
      {"lr1_not_lalr", "%token a b c d e\n%%\nS : a A d | b B d | a B e | b A e ;\nA : c ;\nB : c ;\n"},
      {"empty_rules", "%token x y\n%%\nS : A B x | B ;\nA : | A y ;\nB : | x A ;\n"},
      {"statements", read_data("statements.y")},
  };
  for (const auto& [name, text] : grammars) EXPECT_EQ(compare_with_bison(dir, name, text), "") << name;
}

TEST(LRStatesAgainstBison, RandomGrammars) {
  if (!have_bison()) GTEST_SKIP() << "bison is not installed (scripts/install-deps)";
  const std::string dir = ::testing::TempDir();
  // The fixed seed gives the same grammars on each run, so a failure can be repeated.
  std::mt19937 random(20261219);
  int compared = 0;
  for (int i = 0; i < 500; ++i) {
    const std::string text = bison_grammars::random_grammar(random).text;
    const std::string differences = compare_with_bison(dir, "random", text);
    EXPECT_EQ(differences, "") << text;
    // Each round overwrites the same files, so stopping here leaves those of the differing grammar
    // in the temporary directory.
    if (!differences.empty()) break;
    ++compared;
  }
  EXPECT_EQ(compared, 500);
}

TEST(LRStates, CollectionsDuringAGenerationKeepTheGrammar) {
  Qel::GC::Collector& collector = Qel::GC::thread_collector();
  // Collecting first removes what earlier tests left behind, so that `before` does not include
  // garbage that would vanish later and upset the counts.
  collector.collect();
  const size_t before = collector.object_count();
  RuleSetPointer root;
  size_t sets = 0;
  {
    yacc_grammar::Grammar grammar = yacc_grammar::read(read_data("statements.y"));
    root = grammar.start;  // the only root: every other set is reached through elements
    sets = grammar.sets.size();
    // A second grammar nothing roots once it goes out of scope.
    yacc_grammar::Grammar lost = yacc_grammar::read("%token a\n%%\nS : a T | ;\nT : S a ;\n");
  }
  collector.collect();
  // Only the sets reached from `root` remain. S and T of the lost grammar refer to each other, so
  // they go away only if the collector handles cycles.
  EXPECT_EQ(collector.object_count(), before + sets);
  size_t state_count = 0;
  {
    RuleSetPointer start = TableGenerator::make_augmented_start(root.get());
    TableGenerator::STablesBuildInfo info(false, 0);
    TableGenerator::prepare(info, start.get());
    // Collecting between the steps checks that the half-filled build info does not depend on a set
    // that nothing keeps alive.
    collector.collect();
    TableGenerator::compute_nullable(info, start.get());
    TableGenerator::compute_first(info, start.get());
    collector.collect();
    TableGenerator::compute_derivations(info, start.get());
    TableGenerator::build_states(info, start.get());
    collector.collect();
    EXPECT_EQ(collector.object_count(), before + sets + 2);  // the augmented and end-of-input sets
    state_count = info.states.size();
  }
  // The difference of one is bison's state after the end of input.
  EXPECT_EQ(state_count, 339u);  // bison reports 340 for this grammar
  collector.collect();
  EXPECT_EQ(collector.object_count(), before + sets);
  root = nullptr;
  collector.collect();
  EXPECT_EQ(collector.object_count(), before);
}

TEST(LRStates, ToolPrintsAnalysisAndStates) {
#ifdef BIVANE_GRAMMAR_STATES
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "tool.y", std::ios::binary) << "%token a b\n%%\nS : a S | b ;\n";
  int status = 0;
  const std::string out = command_output(std::string(BIVANE_GRAMMAR_STATES) + " " + dir + "tool.y", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("nullable S 0\n"), std::string::npos) << out;
  // Each terminal is followed by its occurrence as set, rule and position: b starts rule 1 of S,
  // hence [S 1 0].
  EXPECT_NE(out.find("first S: a[S 0 0] b[S 1 0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("state 4\n"), std::string::npos) << out;
  // States are numbered from 0, so finding 4 but not 5 means there are exactly five.
  EXPECT_EQ(out.find("state 5\n"), std::string::npos) << out;
  const std::string lr1 = command_output(std::string(BIVANE_GRAMMAR_STATES) + " --lr1 " + dir + "tool.y", &status);
  EXPECT_EQ(status, 0);
  std::ofstream(dir + "bad.y", std::ios::binary) << "%%\nS : undefined ;\n";
  // The error stream is merged into the captured output because the message is looked for there.
  const std::string bad = command_output(std::string(BIVANE_GRAMMAR_STATES) + " " + dir + "bad.y 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("undefined is neither a token nor has rules"), std::string::npos) << bad;
#else
  GTEST_SKIP() << "built without the tools";
#endif
}

}  // namespace
