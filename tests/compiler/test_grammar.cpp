// Grammar rule sets: elements and their identities, combinators, walks,
// numbering, reversal and the collector's view of a grammar.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/qel_grammar.h"

namespace {

using namespace Qel::Compiler;

// Builds small grammars by hand and compares what the rule-set code leaves in them with worked-out
// values; nothing is parsed here. Terminals come from this helper, while a non-terminal element
// points at another set, so grammars can share sets and form cycles. Walks, numbering and reversal
// start at one set and reach the rest through the elements of its rules. Set and rule numbers read
// -1 until they are assigned, and copied rules carry theirs along.
Element terminal(int16_t code, int16_t priority = -1) { return Element::make_terminal(code, priority); }

TEST(GrammarElements, KeysAndTableCodes) {
  struct Case {
    int32_t kind;
    int16_t identity;
    uint32_t key;
    uint32_t table;
  };
  // The key holds the identity in its high 16 bits and the kind in the low ones: kind 1 with
  // identity 3 gives 0x00030001. The table code puts the identity low and adds 0x10000 for kind 1,
  // giving 0x10003. Identity -1 becomes 0xFFFFFFFF for both kinds, so there the table code no
  // longer tells them apart, though the keys still differ.
  const Case cases[] = {
      {0, 5, 0x00050000u, 5u},
      {1, 3, 0x00030001u, 0x10003u},
      {0, -1, 0xFFFF0000u, 0xFFFFFFFFu},
      {1, -1, 0xFFFF0001u, 0xFFFFFFFFu},
      {0, 0, 0u, 0u},
  };
  for (const Case& c : cases) {
    Element element;
    // Only the field that matters for the kind is set; the other keeps its default of -1, so
    // reading the wrong one would put 0xFFFF into the key.
    element.kind = c.kind;
    (c.kind == 1 ? element.error_code : element.code) = c.identity;
    EXPECT_EQ(terminal_key(element), c.key) << c.kind << ' ' << c.identity;
    EXPECT_EQ(table_code(element), c.table) << c.kind << ' ' << c.identity;
    EXPECT_EQ(table_code_of_key(c.key), c.table);
  }
  // A default element has kind 3, which is neither a terminal (0 or 1) nor a set reference (2).
  const Element plain;
  EXPECT_EQ(plain.kind, 3);
  EXPECT_EQ(plain.error_code, -1);
  EXPECT_EQ(plain.code, -1);
  EXPECT_EQ(plain.priority, -1);
  EXPECT_EQ(plain.associativity, 4);
  EXPECT_EQ(plain.rule_set, nullptr);
  RuleSetPointer set(new RuleSet);
  const Element reference = Element::make_non_terminal(set.get());
  EXPECT_EQ(reference.kind, 2);
  EXPECT_EQ(reference.priority, -1);
  EXPECT_EQ(reference.associativity, 4);
  EXPECT_EQ(reference.rule_set, set.get());
}

TEST(GrammarElements, EqualityIgnoresPriorityAndAssociativity) {
  const StateRule::ElementEqualNoAssocNoPrio equal;
  const StateRule::ElementHash hash;
  const Element a1 = Element::make_terminal(7, 1, 0);
  const Element a2 = Element::make_terminal(7, 9, 2);
  EXPECT_TRUE(equal(a1, a2));
  // Elements that compare equal must also hash alike, or a hash lookup could miss one of them.
  EXPECT_EQ(hash(a1), hash(a2));
  EXPECT_EQ(a1.priority, 1);  // each occurrence keeps its own
  EXPECT_EQ(a2.priority, 9);
  EXPECT_FALSE(equal(a1, terminal(8)));
  Element error1;
  error1.kind = 1;
  error1.error_code = 7;
  EXPECT_FALSE(equal(a1, error1));  // same identity, another kind
  Element error2 = error1;
  error2.code = 99;  // not part of an error terminal's identity
  EXPECT_TRUE(equal(error1, error2));
  EXPECT_EQ(hash(error1), hash(error2));
  RuleSetPointer x(new RuleSet), y(new RuleSet);
  // A reference is identified by the set's address, not its contents: x and y are both empty yet
  // unequal.
  EXPECT_TRUE(equal(Element::make_non_terminal(x.get()), Element::make_non_terminal(x.get())));
  EXPECT_FALSE(equal(Element::make_non_terminal(x.get()), Element::make_non_terminal(y.get())));
  Element unset1, unset2;
  unset2.code = 4;
  EXPECT_TRUE(equal(unset1, unset2));
  EXPECT_EQ(hash(unset1), hash(unset2));
}

// A references B twice, B references A.
struct TwoSets {
  RuleSetPointer a{new RuleSet};
  RuleSetPointer b{new RuleSet};
  TwoSets() {
    // Both sets exist before any rule is built, because each rule needs the address of the other
    // set.
    Rule a0 = rule_sequence(Element::make_non_terminal(b.get()), terminal(1));
    Rule a1 = rule_sequence(terminal(2), Element::make_non_terminal(b.get()));
    a->push(a0);
    a->push(a1);
    Rule b0 = rule_sequence(Element::make_non_terminal(a.get()), terminal(3));
    b->push(b0);
    // An empty rule still counts as a rule and takes a number of its own.
    b->push(Rule());
  }
};

TEST(GrammarWalk, VisitsEachSetOnceAndNumbersPostOrder) {
  TwoSets g;
  std::vector<std::pair<RuleSet*, bool>> calls;
  // The flag is true on entering a set and false once the sets it references are finished. The
  // second reference to b and b's reference back to a add no calls, which is what ends the walk on
  // a cycle.
  g.a->walk([&](RuleSet* set, bool pre) { calls.emplace_back(set, pre); }, true, true);
  const std::vector<std::pair<RuleSet*, bool>> expected = {
      {g.a.get(), true}, {g.b.get(), true}, {g.b.get(), false}, {g.a.get(), false}};
  EXPECT_EQ(calls, expected);

  // This set points into the grammar but nothing in the grammar points to it, so numbering from a
  // must leave it at -1.
  RuleSetPointer unreachable(new RuleSet);
  unreachable->push(rule_sequence(Element::make_non_terminal(g.a.get()), terminal(1)));
  EXPECT_EQ(g.a->max_numbers(), 0);
  // Starts at 77 to show that the call overwrites it; with nothing numbered the maximum is 0, not
  // -1.
  int32_t max_rule = 77;
  EXPECT_EQ(g.a->max_numbers(&max_rule), 0);
  EXPECT_EQ(max_rule, 0);

  // b finishes first, so it becomes set 1 with rules 1 and 2; a follows as set 2 with rules 3 and
  // 4.
  g.a->number(true, true);
  EXPECT_EQ(g.b->number(), 1);
  EXPECT_EQ(g.a->number(), 2);
  EXPECT_EQ(g.b->at(0).number, 1);
  EXPECT_EQ(g.b->at(1).number, 2);
  EXPECT_EQ(g.a->at(0).number, 3);
  EXPECT_EQ(g.a->at(1).number, 4);
  EXPECT_EQ(unreachable->number(), -1);
  EXPECT_EQ(unreachable->at(0).number, -1);
  EXPECT_EQ(g.a->max_numbers(&max_rule), 2);
  EXPECT_EQ(max_rule, 4);

  // Sets only, then rules only.
  TwoSets h;
  h.a->number(true, false);
  EXPECT_EQ(h.a->number(), 2);
  EXPECT_EQ(h.a->at(0).number, -1);
  // The second pass fills in rule numbers and leaves the set numbers of the first pass alone.
  h.a->number(false, true);
  EXPECT_EQ(h.b->at(0).number, 1);
  EXPECT_EQ(h.a->number(), 2);
}

TEST(GrammarWalk, DeepChainsNeedNoDeepStack) {
  // 200 000 sets, each referencing the next: far deeper than a recursive
  // walk could go on a thread's stack.
  constexpr int kDepth = 200000;
  std::vector<RuleSetPointer> sets(kDepth);
  for (auto& set : sets) set = new RuleSet;
  for (int i = 0; i + 1 < kDepth; ++i) {
    sets[i]->push(rule_sequence(terminal(1), Element::make_non_terminal(sets[i + 1].get())));
  }
  sets.back()->push(Rule());
  // The last set finishes first and gets 1, the front one 200000. With one rule per set, rule
  // numbers match set numbers.
  sets.front()->number(true, true);
  EXPECT_EQ(sets.back()->number(), 1);
  EXPECT_EQ(sets.front()->number(), kDepth);
  EXPECT_EQ(sets.front()->at(0).number, kDepth);
  sets.front()->reverse_all_rules();
  EXPECT_EQ(sets.front()->at(0).at(1).kind, 0);
}

TEST(GrammarCombinators, BuildAsDescribed) {
  const Element x = terminal(1), y = terminal(2), z = terminal(3);
  {
    RuleSetPointer s = rule_alternatives(x, y);
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ(s->number(), -1);
    EXPECT_EQ(s->at(0).size(), 1u);
    EXPECT_EQ(s->at(1).at(0).code, 2);
    EXPECT_EQ(s->at(0).number, -1);
    EXPECT_EQ(s->at(0).priority, -1);
  }
  Rule r = rule_sequence(x, y);
  // Values other than the default -1 make it visible which operand a result took its number and
  // priority from.
  r.number = 5;
  r.priority = 3;
  {
    RuleSetPointer s = rule_alternatives(r, z);
    EXPECT_EQ(s->at(0).number, 5);  // a copy keeps its number
    EXPECT_EQ(s->at(0).size(), 2u);
    EXPECT_EQ(s->at(1).at(0).code, 3);
    RuleSetPointer t = rule_alternatives(z, r);
    EXPECT_EQ(t->at(0).at(0).code, 3);
    EXPECT_EQ(t->at(1).priority, 3);
    RuleSetPointer u = rule_alternatives(r, r);
    EXPECT_EQ(u->size(), 2u);
  }
  {
    RuleSetPointer s = rule_alternatives(x, y);
    s->set_number(9);
    // The result is a new set that inherits number 9 from s and holds its two rules plus r.
    RuleSetPointer t = rule_alternatives(s.get(), r);
    EXPECT_EQ(s->size(), 2u);  // unchanged
    EXPECT_EQ(t->number(), 9);
    ASSERT_EQ(t->size(), 3u);
    EXPECT_EQ(t->at(2).number, 5);
    RuleSetPointer u = rule_alternatives(s.get(), z);
    EXPECT_EQ(u->size(), 3u);
    // A null set acts as an empty, unnumbered one; the cast gives the null its pointer type for
    // overload resolution.
    RuleSetPointer v = rule_alternatives(static_cast<const RuleSet*>(nullptr), z);
    EXPECT_EQ(v->size(), 1u);
    EXPECT_EQ(v->number(), -1);
  }
  {
    RuleSetPointer holder;
    RuleSetPointer s = rule_alternatives(x, y);
    EXPECT_EQ(add_alternatives(holder, s.get()).get(), s.get());  // that very set
    EXPECT_EQ(holder.get(), s.get());
    // holder and s are now the same set, so the append must stop at the two rules present at the
    // start, giving 4.
    add_alternatives(holder, s.get());  // a set added to itself doubles once
    EXPECT_EQ(s->size(), 4u);
    RuleSetPointer empty;
    add_alternatives(empty, z);
    add_alternatives(empty, r);
    ASSERT_EQ(empty->size(), 2u);
    EXPECT_EQ(empty->number(), -1);
    EXPECT_EQ(empty->at(1).number, 5);
  }
  {
    const Rule s1 = rule_sequence(x, y);
    EXPECT_EQ(s1.number, -1);
    // The sequence extends a copy of its left operand, so number 5 and priority 3 carry over to
    // the result.
    const Rule s2 = rule_sequence(r, z);
    EXPECT_EQ(s2.number, 5);
    EXPECT_EQ(s2.priority, 3);
    EXPECT_EQ(s2.size(), 3u);
    const Rule s3 = rule_sequence(r, s1);
    EXPECT_EQ(s3.size(), 4u);
    EXPECT_EQ(s3.number, 5);
    Rule self = rule_sequence(x, y);
    // Source and target are the same rule: only the original two elements are appended, giving
    // codes 1, 2, 1, 2.
    append_elements(self, self);
    ASSERT_EQ(self.size(), 4u);
    EXPECT_EQ(self.at(2).code, 1);
    EXPECT_EQ(self.at(3).code, 2);
    append_elements(self, self.at(0));
    EXPECT_EQ(self.size(), 5u);
  }
}

TEST(GrammarReverse, WholeElementsOncePerSet) {
  Rule r;
  r.push(Element::make_terminal(1, 10, 0));
  r.push(Element::make_terminal(2, 20, 1));
  r.push(Element::make_terminal(3, 30, 2));
  r.reverse();
  EXPECT_EQ(r.at(0).code, 3);
  EXPECT_EQ(r.at(0).priority, 30);
  EXPECT_EQ(r.at(0).associativity, 2);
  EXPECT_EQ(r.at(1).code, 2);  // the middle stays
  EXPECT_EQ(r.at(2).code, 1);
  Rule one;
  one.push(terminal(4));
  one.reverse();
  EXPECT_EQ(one.at(0).code, 4);
  // In a cycle each set's rules are reversed exactly once.
  TwoSets g;
  // b is referenced twice from a; reversing it once per reference would restore its old order and
  // leave code 3 last.
  g.a->reverse_all_rules();
  EXPECT_EQ(g.a->at(0).at(0).code, 1);
  EXPECT_EQ(g.a->at(1).at(1).code, 2);
  EXPECT_EQ(g.b->at(0).at(0).code, 3);
}

TEST(GrammarCollector, RootedGrammarsSurviveAndOthersGo) {
  Qel::GC::Collector& collector = Qel::GC::thread_collector();
  // Garbage left by earlier tests on this thread must go first, or the later collections would
  // free it too and upset the counts.
  collector.collect();
  const size_t before = collector.object_count();
  RuleSetPointer root(new RuleSet);
  {
    // Rooted only through root's elements: kept.
    RuleSet* inner = new RuleSet;
    RuleSet* deeper = new RuleSet;
    deeper->push(rule_sequence(terminal(1), terminal(2)));
    inner->push(rule_sequence(Element::make_non_terminal(deeper), Element::make_non_terminal(root.get())));
    root->push(rule_sequence(Element::make_non_terminal(inner), terminal(3)));
    // An unrooted grammar of two sets referencing each other.
    RuleSetPointer lost_a(new RuleSet);
    RuleSet* lost_b = new RuleSet;
    lost_a->push(rule_sequence(Element::make_non_terminal(lost_b), terminal(1)));
    lost_b->push(rule_sequence(Element::make_non_terminal(lost_a.get()), terminal(1)));
  }
  // Root, inner, deeper and the two lost sets make five. Leaving the block dropped the pointer to
  // lost_a, but its cycle stays until a collection.
  EXPECT_EQ(collector.object_count(), before + 5);
  collector.collect();
  EXPECT_EQ(collector.object_count(), before + 3);
  // Numbering walks the survivors, proving them intact: deeper gets 1, inner 2 and root 3.
  root->number(true, true);
  EXPECT_EQ(root->number(), 3);
  EXPECT_EQ(root->at(0).at(0).rule_set->at(0).at(0).rule_set->at(0).size(), 2u);
  // inner still refers back to root, but a cycle without an outside pointer keeps nothing alive,
  // so all three go.
  root = nullptr;
  collector.collect();
  EXPECT_EQ(collector.object_count(), before);
}

}  // namespace
