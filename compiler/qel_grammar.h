#pragma once
// Context-free grammars of the compiler toolkit.
//
// A grammar is a graph of rule sets: each RuleSet is one non-terminal, an
// ordered list of alternatives (Rule), each an ordered list of symbols
// (Element). A symbol is a terminal or a reference to another rule set, so a
// grammar is whatever a root rule set reaches. Rule sets are objects of the
// thread's generic collector (Qel::GC): made on the heap, referenced from
// elements without ownership, kept alive by rooted holders (RuleSetPointer)
// and reclaimed by a collection once nothing rooted reaches them. Rules and
// elements are plain values copied into their containers.
//
// Element kinds: 0 coded terminal (the lexer's code), 1 error terminal
// (its error code), 2 non-terminal reference, 3 unset. Priority and
// associativity belong to one occurrence of a terminal, never to the
// terminal: they take no part in element equality.
//
// Terminal identities, for elements that are not references (kinds 0, 1;
// the identity is the error code for kind 1, the code otherwise):
// - the terminal key: the kind in the low 16 bits, the identity in the high
//   16 bits; it keys look-ahead and FIRST sets;
// - the table code: the kind shifted left by 16, OR the identity
//   sign-extended to 32 bits; it keys the action table.
// The end of input is the coded terminal with code 0.
//
// Walks, numbering and reversal are depth-first with explicit stacks, so a
// deep grammar (long chains of rule sets) cannot overflow the call stack.
// Containers that cannot grow drop the item silently; combinators never
// report errors.
#include <cstdint>
#include <functional>

#include "foundation/concurrency/qel_gc.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Compiler {

class RuleSet;

struct Element {
  int32_t kind = 3;
  int16_t error_code = -1;
  int16_t code = -1;
  int16_t priority = -1;
  int32_t associativity = 4;
  RuleSet* rule_set = nullptr;

  // {0, -1, code, priority, associativity, none}.
  static Element make_terminal(int16_t code, int16_t priority = -1, int32_t associativity = 4);
  // {2, -1, -1, -1, 4, the set}.
  static Element make_non_terminal(RuleSet* rule_set);

  bool is_terminal() const { return kind == 0 || kind == 1; }
  // The identity of a terminal: the error code for kind 1, the code otherwise.
  int16_t identity() const { return kind == 1 ? error_code : code; }
};

// The terminal key and the table code of an element that is not a
// reference, and of a (kind, identity) pair.
uint32_t terminal_key(int32_t kind, int16_t identity);
uint32_t terminal_key(const Element& element);
uint32_t table_code(int32_t kind, int16_t identity);
uint32_t table_code(const Element& element);
// The table code of a terminal key.
uint32_t table_code_of_key(uint32_t key);

struct Rule {
  int32_t number = -1;
  int32_t priority = -1;
  CombStorageC<Element> elements;

  uint32_t size() const { return elements.count(); }
  bool is_empty() const { return elements.count() == 0; }
  const Element& at(uint32_t index) const { return *elements.get(index); }
  // Appends an element; dropped silently when the rule cannot grow.
  void push(const Element& element) { (void)elements.push_back(&element); }
  // Exchanges element i with element n - 1 - i while i is below n / 2.
  void reverse();
};

class RuleSet : public Qel::GC::Object {
 public:
  // The visitor of a walk: the set and whether this is the pre-visit.
  using Visitor = std::function<void(RuleSet* set, bool pre)>;

  RuleSet() = default;

  // The non-terminal number numbering gives (-1 before; 0 is the table
  // generator's augmented start set).
  int32_t number() const { return m_number; }
  void set_number(int32_t number) { m_number = number; }
  CombStorageC<Rule> rules;

  uint32_t size() const { return rules.count(); }
  const Rule& at(uint32_t index) const { return *rules.get(index); }
  Rule& at(uint32_t index) { return *rules.at(index); }
  // Appends a copy of the rule; dropped silently when the set cannot grow.
  void push(const Rule& rule) { (void)rules.push_back(&rule); }

  // Marks every referenced rule set of every rule, in order.
  void mark_references(Qel::GC::Collector& collector) override;

  // Depth-first: a set already visited in this walk is skipped; otherwise
  // marked, the pre-visit (when pre), every referenced set of every rule in
  // order walked, then the post-visit (when post). The visited set is the
  // walk's own.
  void walk(const Visitor& visitor, bool pre, bool post);
  // Post-order numbering from 1: on a set's post-visit it receives the next
  // set number (when sets), then each of its rules in order the next rule
  // number (when rules).
  void number(bool sets, bool rules);
  // The largest set number reached (0 when none is positive); the largest
  // rule number into max_rule when given (0 when none).
  int32_t max_numbers(int32_t* max_rule = nullptr);
  // Reverses every rule of this set.
  void reverse_rules();
  // Reverses every rule of every reachable set once.
  void reverse_all_rules();

 private:
  int32_t m_number = -1;
};

// A rooted holder of a rule set.
class RuleSetPointer : public Qel::GC::Pointer {
 public:
  RuleSetPointer() = default;
  explicit RuleSetPointer(RuleSet* set) : Qel::GC::Pointer(set) {}
  RuleSetPointer(const RuleSetPointer& other) = default;
  RuleSetPointer& operator=(const RuleSetPointer& other) = default;
  RuleSetPointer& operator=(RuleSet* set) {
    Qel::GC::Pointer::operator=(set);
    return *this;
  }
  RuleSet* get() const noexcept { return static_cast<RuleSet*>(Qel::GC::Pointer::get()); }
  RuleSet* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }
};

// A new rule set (number -1) whose rules are x then y: an element becomes a
// one-element rule, a rule is copied. With a set first, the new set starts
// as a copy of it (number and rules) and y is appended; a null set adds
// nothing.
RuleSetPointer rule_alternatives(const Element& x, const Element& y);
RuleSetPointer rule_alternatives(const Rule& x, const Element& y);
RuleSetPointer rule_alternatives(const Element& x, const Rule& y);
RuleSetPointer rule_alternatives(const Rule& x, const Rule& y);
RuleSetPointer rule_alternatives(const RuleSet* x, const Rule& y);
RuleSetPointer rule_alternatives(const RuleSet* x, const Element& y);

// Adds to the set the holder holds, making an empty one when it holds none:
// an element as a one-element rule, a rule as a copy. A set operand appends
// its rules in order; into an empty holder it becomes the holder's set
// itself. Returns the holder's set.
RuleSetPointer add_alternatives(RuleSetPointer& holder, const Element& x);
RuleSetPointer add_alternatives(RuleSetPointer& holder, const Rule& x);
RuleSetPointer add_alternatives(RuleSetPointer& holder, RuleSet* x);

// A new rule of x's elements then y's: number and priority -1 for two
// elements, those of the first rule otherwise.
Rule rule_sequence(const Element& x, const Element& y);
Rule rule_sequence(const Rule& x, const Element& y);
Rule rule_sequence(const Rule& x, const Rule& y);

// Appends an element, or another rule's elements in order; a rule appended
// to itself appends the elements it had at the call once.
void append_elements(Rule& rule, const Element& x);
void append_elements(Rule& rule, const Rule& x);

// A grammar position: rule set, rule index within it, element position.
struct StateRule {
  RuleSet* rule_set = nullptr;
  int32_t rule = 0;
  int32_t position = 0;

  friend bool operator==(const StateRule& a, const StateRule& b) {
    return a.rule_set == b.rule_set && a.rule == b.rule && a.position == b.position;
  }
  // Position shifted left by 16, exclusive-or the rule index, exclusive-or
  // the set's identity.
  size_t hash() const;
  const Rule& rule_of() const { return rule_set->at(static_cast<uint32_t>(rule)); }

  struct Hash {
    size_t operator()(const StateRule& position) const { return position.hash(); }
  };
  // Element equality without priority and associativity: same kind and,
  // for kind 0 the code, for kind 1 the error code, for kind 2 the set.
  struct ElementEqualNoAssocNoPrio {
    bool operator()(const Element& a, const Element& b) const;
  };
  // Agrees with ElementEqualNoAssocNoPrio: the kind shifted left by 27,
  // exclusive-or the identity field.
  struct ElementHash {
    size_t operator()(const Element& element) const;
  };
};

// A rule by its set and index.
struct RuleKey {
  RuleSet* rule_set = nullptr;
  int32_t rule = 0;

  friend bool operator==(const RuleKey& a, const RuleKey& b) {
    return a.rule_set == b.rule_set && a.rule == b.rule;
  }
  const Rule& rule_of() const { return rule_set->at(static_cast<uint32_t>(rule)); }
  struct Hash {
    size_t operator()(const RuleKey& key) const {
      return reinterpret_cast<uintptr_t>(key.rule_set) ^ static_cast<uint32_t>(key.rule);
    }
  };
};

}  // namespace Qel::Compiler
