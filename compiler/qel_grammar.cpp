/*
 * Builds grammars in memory and prepares them for table generation. Elements are strung into
 * rules, rules are gathered into rule sets, and a non-terminal element points to another set, so a
 * grammar is a graph that may contain cycles. RuleSet::walk goes through that graph, and
 * numbering, finding the largest numbers and reversing all rules run on it. The rule_alternatives
 * and rule_sequence functions return new objects, while add_alternatives and append_elements
 * change the one they are given.
 */
#include "compiler/qel_grammar.h"

#include <unordered_set>
#include <vector>

namespace Qel::Compiler {

// Priority and associativity travel with the element but take no part in StateRule's element
// comparison and hash.
Element Element::make_terminal(int16_t code, int16_t priority, int32_t associativity) {
  Element element;
  element.kind = 0;
  element.code = code;
  element.priority = priority;
  element.associativity = associativity;
  return element;
}

Element Element::make_non_terminal(RuleSet* rule_set) {
  Element element;
  element.kind = 2;
  element.rule_set = rule_set;
  return element;
}

// Kind goes into the low 16 bits and identity into the high 16. The step through uint16_t keeps a
// negative identity to its own half: kind 1 with identity -2 gives 0xFFFE0001.
uint32_t terminal_key(int32_t kind, int16_t identity) {
  return (static_cast<uint32_t>(kind) & 0xFFFFu) | (static_cast<uint32_t>(static_cast<uint16_t>(identity)) << 16);
}

uint32_t terminal_key(const Element& element) { return terminal_key(element.kind, element.identity()); }

// The halves are the other way round from terminal_key: kind 1 with identity 5 gives 0x00010005
// here and 0x00050001 there. The identity is sign-extended, so -2 gives 0xFFFFFFFE whatever the
// kind.
uint32_t table_code(int32_t kind, int16_t identity) {
  return (static_cast<uint32_t>(kind) << 16) | static_cast<uint32_t>(static_cast<int32_t>(identity));
}

uint32_t table_code(const Element& element) { return table_code(element.kind, element.identity()); }

// Unpacks a terminal_key and packs it again as a table code, restoring the identity's sign on the
// way: 0x00050001 becomes 0x00010005.
uint32_t table_code_of_key(uint32_t key) {
  return table_code(static_cast<int32_t>(key & 0xFFFFu), static_cast<int16_t>(static_cast<uint16_t>(key >> 16)));
}

// Swaps from both ends towards the middle; with an odd count the middle element stays where it is.
void Rule::reverse() {
  const uint32_t n = elements.count();
  if (n < 2) return;
  for (uint32_t i = 0; i < n / 2; ++i) std::swap(*elements.at(i), *elements.at(n - 1 - i));
}

// Marks only the sets named directly by this set's elements and does not follow them further.
// Elements without a rule set are skipped.
void RuleSet::mark_references(Qel::GC::Collector& collector) {
  for (uint32_t r = 0; r < rules.count(); ++r) {
    const Rule& rule = *rules.get(r);
    for (uint32_t e = 0; e < rule.elements.count(); ++e) {
      RuleSet* referenced = rule.elements.get(e)->rule_set;
      if (referenced) collector.mark(referenced);
    }
  }
}

// Depth-first with its own stack, so a deep grammar does not use up the call stack. Each reachable
// set is visited once; the visitor gets true before a set's references are followed and false
// after. If A and B refer to each other, a walk from A calls A, B on the way in and B, A on the
// way out.
void RuleSet::walk(const Visitor& visitor, bool pre, bool post) {
  struct Frame {
    RuleSet* set;
    uint32_t rule;
    uint32_t element;
  };
  std::unordered_set<const RuleSet*> visited(80);
  std::vector<Frame> stack;
  visited.insert(this);
  if (pre) visitor(this, true);
  stack.push_back({this, 0, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    RuleSet* child = nullptr;
    while (!child && frame.rule < frame.set->rules.count()) {
      const Rule& rule = *frame.set->rules.get(frame.rule);
      if (frame.element >= rule.elements.count()) {
        ++frame.rule;
        frame.element = 0;
        continue;
      }
      // The element index moves on before the descent, so the frame resumes behind this reference
      // when the child is finished.
      RuleSet* referenced = rule.elements.get(frame.element++)->rule_set;
      // Only the first insertion of a set succeeds, which is what ends the walk on cycles and
      // shared sets.
      if (referenced && visited.insert(referenced).second) child = referenced;
    }
    if (child) {
      if (pre) visitor(child, true);
      stack.push_back({child, 0, 0});  // frame is not used past this point
      continue;
    }
    // The set is copied out first because frame refers into the stack and is gone after pop_back.
    RuleSet* done = frame.set;
    stack.pop_back();
    if (post) visitor(done, false);
  }
}

// Numbers start at 1 and are given on the way out, so the set the walk starts from comes last. If
// A has two rules and refers to B, which has one, B gets set number 1 and rule 1, A set number 2
// and rules 2 and 3. A flag that is false leaves those numbers as they were.
void RuleSet::number(bool sets, bool rules_too) {
  int32_t next_set = 1;
  int32_t next_rule = 1;
  walk(
      [&](RuleSet* set, bool) {
        if (sets) set->m_number = next_set++;
        if (rules_too) {
          for (uint32_t r = 0; r < set->rules.count(); ++r) set->rules.at(r)->number = next_rule++;
        }
      },
      false, true);
}

// Both results are 0 when nothing has a positive number. max_rule may be null when only the set
// number is wanted.
int32_t RuleSet::max_numbers(int32_t* max_rule) {
  int32_t largest_set = 0;
  int32_t largest_rule = 0;
  walk(
      [&](RuleSet* set, bool) {
        if (set->m_number > largest_set) largest_set = set->m_number;
        for (uint32_t r = 0; r < set->rules.count(); ++r) {
          if (set->rules.get(r)->number > largest_rule) largest_rule = set->rules.get(r)->number;
        }
      },
      false, true);
  if (max_rule) *max_rule = largest_rule;
  return largest_set;
}

void RuleSet::reverse_rules() {
  for (uint32_t r = 0; r < rules.count(); ++r) rules.at(r)->reverse();
}

// Runs on the way out, so a set is reversed only after walk has finished stepping through its
// elements.
void RuleSet::reverse_all_rules() {
  walk([](RuleSet* set, bool) { set->reverse_rules(); }, false, true);
}

namespace {

Rule one_element_rule(const Element& element) {
  Rule rule;
  rule.push(element);
  return rule;
}

RuleSetPointer new_set() { return RuleSetPointer(new RuleSet); }

// Lets the rule_alternatives overloads that take a set extend it without changing x. The copy
// keeps x's number; a null x gives an empty set.
RuleSetPointer copy_of(const RuleSet* x) {
  RuleSetPointer result = new_set();
  if (x) {
    result->set_number(x->number());
    for (uint32_t r = 0; r < x->size(); ++r) result->push(x->at(r));
  }
  return result;
}

}  // namespace

RuleSetPointer rule_alternatives(const Element& x, const Element& y) {
  RuleSetPointer result = new_set();
  result->push(one_element_rule(x));
  result->push(one_element_rule(y));
  return result;
}

RuleSetPointer rule_alternatives(const Rule& x, const Element& y) {
  RuleSetPointer result = new_set();
  result->push(x);
  result->push(one_element_rule(y));
  return result;
}

RuleSetPointer rule_alternatives(const Element& x, const Rule& y) {
  RuleSetPointer result = new_set();
  result->push(one_element_rule(x));
  result->push(y);
  return result;
}

RuleSetPointer rule_alternatives(const Rule& x, const Rule& y) {
  RuleSetPointer result = new_set();
  result->push(x);
  result->push(y);
  return result;
}

RuleSetPointer rule_alternatives(const RuleSet* x, const Rule& y) {
  RuleSetPointer result = copy_of(x);
  result->push(y);
  return result;
}

RuleSetPointer rule_alternatives(const RuleSet* x, const Element& y) {
  RuleSetPointer result = copy_of(x);
  result->push(one_element_rule(y));
  return result;
}

// Extends the holder's set in place, so everyone else pointing to that set sees the new rule too;
// an empty holder gets a new set first.
RuleSetPointer add_alternatives(RuleSetPointer& holder, const Element& x) {
  if (!holder) holder = new RuleSet;
  holder->push(one_element_rule(x));
  return holder;
}

RuleSetPointer add_alternatives(RuleSetPointer& holder, const Rule& x) {
  if (!holder) holder = new RuleSet;
  holder->push(x);
  return holder;
}

RuleSetPointer add_alternatives(RuleSetPointer& holder, RuleSet* x) {
  if (!holder) {
    // The holder takes over x itself and not a copy, so later additions through the holder also
    // change x.
    holder = x;
    return holder;
  }
  if (x) {
    // A set added to itself appends the rules it had at the call once.
    const uint32_t count = x->size();
    for (uint32_t r = 0; r < count; ++r) {
      // Copied first because x may be the holder's own set, and the push would then change the
      // storage the rule is read from.
      const Rule copy = x->at(r);
      holder->push(copy);
    }
  }
  return holder;
}

Rule rule_sequence(const Element& x, const Element& y) {
  Rule rule;
  rule.push(x);
  rule.push(y);
  return rule;
}

Rule rule_sequence(const Rule& x, const Element& y) {
  Rule rule = x;
  rule.push(y);
  return rule;
}

Rule rule_sequence(const Rule& x, const Rule& y) {
  Rule rule = x;
  append_elements(rule, y);
  return rule;
}

void append_elements(Rule& rule, const Element& x) {
  const Element copy = x;  // x may be an element of the rule itself
  rule.push(copy);
}

// The count is fixed before the loop so that a rule appended to itself ends: {a, b} becomes {a, b,
// a, b}.
void append_elements(Rule& rule, const Rule& x) {
  const uint32_t count = x.size();
  for (uint32_t i = 0; i < count; ++i) {
    const Element copy = x.at(i);
    rule.push(copy);
  }
}

// Position 2 and rule 3 give 0x20003 before the set's address is mixed in. Because of the address,
// hashes can differ from run to run, so nothing lasting should depend on them.
size_t StateRule::hash() const {
  return (static_cast<size_t>(static_cast<uint32_t>(position)) << 16) ^ static_cast<uint32_t>(rule) ^
         reinterpret_cast<uintptr_t>(rule_set);
}

// Only the field that belongs to the kind is compared; elements of a kind other than 0, 1 and 2
// are equal as soon as their kinds are.
bool StateRule::ElementEqualNoAssocNoPrio::operator()(const Element& a, const Element& b) const {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case 0: return a.code == b.code;
    case 1: return a.error_code == b.error_code;
    case 2: return a.rule_set == b.rule_set;
    default: return true;
  }
}

// Uses just the fields the equality above compares, so equal elements hash alike. A field added to
// one has to be weighed for the other.
size_t StateRule::ElementHash::operator()(const Element& element) const {
  const size_t kind = static_cast<size_t>(static_cast<uint32_t>(element.kind)) << 27;
  switch (element.kind) {
    case 0: return kind ^ static_cast<uint16_t>(element.code);
    case 1: return kind ^ static_cast<uint16_t>(element.error_code);
    case 2: return kind ^ reinterpret_cast<uintptr_t>(element.rule_set);
    default: return kind;
  }
}

}  // namespace Qel::Compiler
