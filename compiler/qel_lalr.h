#pragma once
// The LR(1) side of the compiler toolkit: the analysis of a numbered
// grammar and its LR automaton, as the table generator builds them.
//
// Analysis, once per grammar, from the generator's augmented start set:
// per non-terminal (indexed by set number) whether it derives the empty
// string, its FIRST terminals, and its derivations: the rules reached from
// it by leftmost expansion of first symbols, each with the terminals that
// can follow that rule's set inside the non-terminal (`follow`) and whether
// whatever follows the non-terminal follows it too (`reaches_end`). Every
// terminal carries its occurrences, the grammar positions it was reached
// through, in first-insertion order: conflict resolution reads priority and
// associativity from the first one.
//
// The automaton holds kernel items only: the derivations say which rules
// start after a non-terminal and with which look-aheads, so the advanced
// items of those rules go straight into the target states. In mode 0
// (LALR(1)) states with the same items merge and look-aheads flow along
// propagation links (watched references, redirected when their record is
// merged into another) to a fixed point; in mode 1 (canonical LR(1)) the
// look-ahead key sets are part of a state's identity and are copied. Any
// other mode builds the states of mode 0 without look-ahead flowing from an
// item to the items it produces.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compiler/qel_grammar.h"
#include "compiler/qel_lalr_tables.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_smart_ptr.h"

namespace Qel::Compiler::LALR {

// An open-addressing index over the entries of an outside array: it stores
// entry numbers with a part of their hash in 32-bit slots, so adding one
// allocates nothing but the occasional doubling, and a lookup reads the
// array (through a callback) only for entries whose stored hash part
// matches. A table of 2^k slots holds entry numbers below 2^k (it is never
// fuller than three quarters) in the low k bits and the upper 32 - k bits
// of the mixed hash above them; growing asks the caller for the entries'
// hashes again (hash_of).
class FlatIndex {
 public:
  // The entry number equal to the probe (same hash), or absent.
  template <class Equal>
  std::optional<uint32_t> find(size_t hash, Equal&& equal) const {
    if (m_slots.empty()) return std::nullopt;
    const uint32_t mixed = mix(hash);
    const uint32_t tag = tag_part(mixed);
    for (size_t i = slot_of(mixed);; i = (i + 1) & (m_slots.size() - 1)) {
      const uint32_t slot = m_slots[i];
      if (slot == 0) return std::nullopt;
      if ((slot & ~m_entry_mask) == tag && equal((slot & m_entry_mask) - 1)) return (slot & m_entry_mask) - 1;
    }
  }
  // Records the entry number under the hash; the caller has checked that
  // no equal entry is present.
  template <class HashOf>
  void insert(size_t hash, uint32_t entry, HashOf&& hash_of) {
    if ((m_count + 1) * 4 > m_slots.size() * 3) grow(m_count + 1, hash_of);
    place(mix(hash), entry);
    ++m_count;
  }
  void clear() {
    m_slots.clear();
    m_count = 0;
  }
  // Room for the given number of entries without growing.
  template <class HashOf>
  void reserve(size_t entries, HashOf&& hash_of) {
    if (entries * 4 > m_slots.size() * 3) grow(entries, hash_of);
  }

 private:
  // Fibonacci mixing (the callers' hashes are often plain identities); the
  // upper half is kept, and its top bits choose the slot.
  static uint32_t mix(size_t hash) {
    return static_cast<uint32_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32);
  }
  uint32_t tag_part(uint32_t mixed) const { return mixed & ~m_entry_mask; }
  size_t slot_of(uint32_t mixed) const { return static_cast<size_t>(static_cast<uint64_t>(mixed) >> m_shift); }
  void place(uint32_t mixed, uint32_t entry) {
    size_t i = slot_of(mixed);
    while (m_slots[i] != 0) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = tag_part(mixed) | (entry + 1);
  }
  // Room for the given count, every entry placed again from its hash.
  template <class HashOf>
  void grow(size_t entries, HashOf& hash_of) {
    size_t capacity = m_slots.empty() ? 8 : m_slots.size() * 2;
    while (entries * 4 > capacity * 3) capacity *= 2;
    const auto bits = static_cast<unsigned>(std::countr_zero(capacity));
    m_slots.assign(capacity, 0);
    m_shift = 32 - bits;
    m_entry_mask = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
    for (uint32_t entry = 0; entry < m_count; ++entry) place(mix(hash_of(entry)), entry);
  }

  // The hash part above m_entry_mask, entry number + 1 within; 0 is free.
  std::vector<uint32_t> m_slots;
  size_t m_count = 0;
  unsigned m_shift = 32;
  uint32_t m_entry_mask = 0;
};

// A dictionary that keeps its keys in insertion order.
template <class K, class V, class H>
class OrderedMap {
 public:
  // The value of the key, made default when absent (inserted: true then).
  V& get_or_add(const K& key, bool* inserted = nullptr) { return m_items[index_of(key, inserted)].second; }
  // The same by its place in insertion order.
  size_t index_of(const K& key, bool* inserted = nullptr) {
    const size_t hash = H()(key);
    if (auto found = lookup(hash, key)) {
      if (inserted) *inserted = false;
      return *found;
    }
    m_index.insert(hash, static_cast<uint32_t>(m_items.size()), hash_of());
    m_items.emplace_back(key, V());
    if (inserted) *inserted = true;
    return m_items.size() - 1;
  }
  const std::pair<K, V>& at(size_t index) const { return m_items[index]; }
  std::pair<K, V>& at(size_t index) { return m_items[index]; }
  V* find(const K& key) {
    auto found = lookup(H()(key), key);
    return found ? &m_items[*found].second : nullptr;
  }
  const V* find(const K& key) const {
    auto found = lookup(H()(key), key);
    return found ? &m_items[*found].second : nullptr;
  }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  auto begin() { return m_items.begin(); }
  auto end() { return m_items.end(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }
  void clear() {
    m_items.clear();
    m_index.clear();
  }
  // Gives back the items' room beyond their count.
  void shrink_to_fit() { m_items.shrink_to_fit(); }
  void reserve(size_t count) {
    m_items.reserve(count);
    m_index.reserve(count, hash_of());
  }

 private:
  auto hash_of() const {
    return [this](uint32_t entry) { return H()(m_items[entry].first); };
  }
  std::optional<uint32_t> lookup(size_t hash, const K& key) const {
    return m_index.find(hash, [&](uint32_t entry) { return m_items[entry].first == key; });
  }

  std::vector<std::pair<K, V>> m_items;
  FlatIndex m_index;
};

class TableGenerator {
 public:
  // The terminal key of Qel::Compiler::terminal_key.
  using SCodedErrorTerminal = uint32_t;

  struct KeyHash {
    size_t operator()(uint32_t key) const { return key; }
  };

  // Terminals with their occurrences: per terminal key the grammar
  // positions it was reached through, in insertion order without
  // duplicates; keys in insertion order too.
  class SFirstTerminalsRules {
    // One pair: the position, its terminal's place in m_terms (with first
    // occurrences only: the terminal key itself) and the next pair of the
    // same terminal.
    struct Logged {
      StateRule position;
      uint32_t term;
      uint32_t next;
    };
    static constexpr uint32_t kEnd = 0xFFFFFFFFu;
    // A terminal's chain through the log.
    struct Chain {
      uint32_t head = kEnd;
      uint32_t tail = kEnd;
      uint32_t count = 0;
    };

   public:
    // While one lives on a thread, the sets made there keep each terminal's
    // first occurrence only (the one conflict resolution reads): a
    // generation whose dump lists no occurrences needs no more, and its
    // keys, their order and their first occurrences are those of full
    // sets, since a terminal's first occurrence in a set is the first one
    // of the set that handed it over. Scopes nest.
    class FirstOccurrencesOnly {
     public:
      explicit FirstOccurrencesOnly(bool on) : m_before(t_first_only) { t_first_only = on; }
      ~FirstOccurrencesOnly() { t_first_only = m_before; }
      FirstOccurrencesOnly(const FirstOccurrencesOnly&) = delete;
      FirstOccurrencesOnly& operator=(const FirstOccurrencesOnly&) = delete;

     private:
      bool m_before;
    };

    // The positions of one terminal in insertion order (the set keeps them
    // free of duplicates): a view of the set, valid while it is unchanged.
    class Occurrences {
     public:
      class Iterator {
       public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = StateRule;
        using difference_type = std::ptrdiff_t;
        using pointer = const StateRule*;
        using reference = const StateRule&;
        Iterator() = default;
        Iterator(const std::vector<Logged>* log, uint32_t at) : m_log(log), m_at(at) {}
        const StateRule& operator*() const { return (*m_log)[m_at].position; }
        const StateRule* operator->() const { return &(*m_log)[m_at].position; }
        Iterator& operator++() {
          m_at = (*m_log)[m_at].next;
          return *this;
        }
        Iterator operator++(int) {
          Iterator before = *this;
          ++*this;
          return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }

       private:
        const std::vector<Logged>* m_log = nullptr;
        uint32_t m_at = kEnd;
      };

      Occurrences(const std::vector<Logged>* log, const Chain& chain) : m_log(log), m_chain(chain) {}
      size_t size() const { return m_chain.count; }
      bool empty() const { return m_chain.count == 0; }
      const StateRule& front() const { return (*m_log)[m_chain.head].position; }
      // Walks the chain: for dumps and checks, not for loops.
      const StateRule& operator[](size_t i) const {
        uint32_t at = m_chain.head;
        while (i-- > 0) at = (*m_log)[at].next;
        return (*m_log)[at].position;
      }
      Iterator begin() const { return {m_log, m_chain.head}; }
      Iterator end() const { return {m_log, kEnd}; }

     private:
      const std::vector<Logged>* m_log;
      Chain m_chain;
    };

    // The keys in insertion order, each with its occurrences.
    class Iterator {
     public:
      Iterator(const SFirstTerminalsRules* set, size_t at) : m_set(set), m_at(at) {}
      std::pair<SCodedErrorTerminal, Occurrences> operator*() const {
        if (m_set->m_first_only) {
          const auto at = static_cast<uint32_t>(m_at);
          return {m_set->m_log[m_at].term, Occurrences(&m_set->m_log, Chain{at, at, 1})};
        }
        const auto& [key, chain] = m_set->m_terms.at(m_at);
        return {key, Occurrences(&m_set->m_log, chain)};
      }
      Iterator& operator++() {
        ++m_at;
        return *this;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }

     private:
      const SFirstTerminalsRules* m_set;
      size_t m_at;
    };

    // Adds the position to the key's list; true when anything changed.
    bool add(SCodedErrorTerminal key, const StateRule& position);
    // Every key of the other set with its positions not yet present, in the
    // other list's order; true when anything changed. A set united with
    // itself is unchanged.
    bool unite(const SFirstTerminalsRules& other);
    bool contains(SCodedErrorTerminal key) const {
      return m_first_only ? first_of(key).has_value() : m_terms.find(key) != nullptr;
    }
    // The number of (terminal, position) pairs: it only grows, so an equal
    // count means an unchanged set.
    size_t pair_count() const { return m_log.size(); }
    // The other set's pairs from the given count on (in the order they
    // came), as unite does with all of them; true when anything changed.
    bool unite_from(const SFirstTerminalsRules& other, size_t from);
    std::optional<Occurrences> occurrences(SCodedErrorTerminal key) const {
      if (m_first_only) {
        const auto at = first_of(key);
        if (!at) return std::nullopt;
        return Occurrences(&m_log, Chain{*at, *at, 1});
      }
      const Chain* chain = m_terms.find(key);
      if (!chain) return std::nullopt;
      return Occurrences(&m_log, *chain);
    }
    size_t size() const { return m_first_only ? m_log.size() : m_terms.size(); }
    bool empty() const { return size() == 0; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }
    // Over the keys only: from 0, per key its table code squared as an
    // unsigned 32-bit number into 64 bits, both halves exclusive-or'ed in.
    // Cached; a computed -1 is kept as -2.
    int32_t hash() const;
    // The same keys (occurrences are not compared).
    bool same_keys(const SFirstTerminalsRules& other) const;
    // Gives back the room reserved for more pairs.
    void shrink_to_fit() {
      m_log.shrink_to_fit();
      m_terms.shrink_to_fit();
    }

   private:
    static size_t pair_hash(SCodedErrorTerminal key, const StateRule& position) {
      // StateRule::hash, written out so that it inlines.
      const size_t hash = (static_cast<size_t>(static_cast<uint32_t>(position.position)) << 16) ^
                          static_cast<uint32_t>(position.rule) ^ reinterpret_cast<uintptr_t>(position.rule_set);
      return hash ^ (static_cast<size_t>(key) << 24);
    }
    SCodedErrorTerminal key_of(const Logged& pair) const {
      return m_first_only ? pair.term : m_terms.at(pair.term).first;
    }
    // With first occurrences only: the log holds one pair per key, in key
    // order, and m_pairs indexes it by key.
    std::optional<uint32_t> first_of(SCodedErrorTerminal key) const {
      return m_pairs.find(KeyHash()(key), [&](uint32_t entry) { return m_log[entry].term == key; });
    }
    // Appends a key known to be absent with its first occurrence.
    void append_first(SCodedErrorTerminal key, const StateRule& position);
    auto pair_hash_of() const {
      return [this](uint32_t entry) { return pair_hash(key_of(m_log[entry]), m_log[entry].position); };
    }
    // Appends a pair known to be absent.
    void append(size_t term, const StateRule& position, size_t hash);

    static inline thread_local bool t_first_only = false;

    // Per terminal key its chain, keys in insertion order (empty with first
    // occurrences only).
    OrderedMap<SCodedErrorTerminal, Chain, KeyHash> m_terms;
    // Every pair in the order it came, one block for the whole set; m_pairs
    // indexes it, so that the duplicate test of a pair is one probe of a
    // flat table.
    std::vector<Logged> m_log;
    // With first occurrences only, indexes the keys instead.
    FlatIndex m_pairs;
    mutable int32_t m_hash = -1;
    bool m_first_only = t_first_only;
  };

  struct SDerivation {
    SFirstTerminalsRules follow;
    bool reaches_end = false;
  };

  using Derivations = OrderedMap<RuleKey, SDerivation, RuleKey::Hash>;

  struct SNonTerminalDerivedInfo {
    RuleSet* rule_set = nullptr;
    uint8_t nullable = 0;
    SFirstTerminalsRules first;
    Derivations derivations;
  };

  // One item's look-ahead terminals and, in mode 0, its propagation links:
  // the records that receive everything this one holds. A link is a
  // watcher on its target: merging a record into another moves the links
  // that point to it onto the survivor.
  class StateRuleLookAhead : public QelWatchedObject {
   public:
    SFirstTerminalsRules terminals;

    void link_to(StateRuleLookAhead* target);
    // The other's terminals united in, its links taken over, and every link
    // to it redirected here.
    void merge_from(StateRuleLookAhead& other);
    // Each link's target receives this record's terminals (skipped when
    // they did not change since the last time); true when a set changed.
    bool propagate() const;
    size_t link_count() const { return m_links.size(); }
    // Once look-aheads have flowed: the links dropped and the terminals'
    // spare room given back.
    void finish();
    // The targets of the links (null for one whose target is gone).
    std::vector<const StateRuleLookAhead*> link_targets() const;

   private:
    struct Link {
      std::unique_ptr<QelWatcher<StateRuleLookAhead>> target;
      size_t handed = 0;  // the pair count of this record last handed on
    };
    mutable std::vector<Link> m_links;
  };

  class State;
  using StatePtr = QelSmartPtr<State>;

  struct Transition {
    StateRule position;  // of the first item that produced the transition
    Element element;     // that item's element (its occurrence)
    StatePtr target;
  };

  // Reference-counted (an atomic count) and watched.
  class State : public QelWatchedObject, public Qel::RefCounted<State> {
   public:
    using Items = OrderedMap<StateRule, std::unique_ptr<StateRuleLookAhead>, StateRule::Hash>;

    int32_t number = -1;
    Items items;
    std::vector<Transition> transitions;

    void add_reference() { ref_add(); }
    void release() { (void)ref_release(); }

    // The item's record, made empty when absent.
    StateRuleLookAhead& item(const StateRule& position);
    // The other state's items merged in: missing ones added (their records
    // moved), present ones united and their links merged.
    void merge_from(State& other);
    // The transition over an element (priority and associativity ignored).
    Transition* find_transition(const Element& element);
    // The item count exclusive-or each item's hash; in mode 1 also each
    // look-ahead set's hash. Cached; a computed -1 is kept as -2.
    int64_t hash(int32_t mode) const;
    bool equals(const State& other, int32_t mode) const;
    void forget_hash() { m_hash = -1; }

   private:
    mutable int64_t m_hash = -1;
  };

  // One action of the ACTION set: a state's shift (no rule) or reduction
  // (target -1) on the terminal at the occurrence.
  // The two numbers last, so that they fill one 8-byte word (40 bytes an
  // entry, not 48).
  struct SActionEntry {
    StateRule occurrence;
    RuleKey rule;  // null set for a shift
    int32_t state = -1;
    int32_t target = -1;

    bool is_reduction() const { return rule.rule_set != nullptr; }
    // The terminal element at the occurrence (a default element without one).
    Element terminal() const;
    // The terminal's table code (0xFFFFFFFF without an occurrence).
    uint32_t table_code() const;
    // The target, or the reduced rule's number with bit 31 set.
    uint32_t action_value() const;
  };

  // One goto: from-state to to-state over the non-terminal.
  struct SGotoEntry {
    RuleSet* non_terminal = nullptr;
    int32_t from = -1;
    int32_t to = -1;
  };

  // The generator's trace, phase by phase (0 nullability, 1 FIRST sets,
  // 2 derivations, 3 states and the lexer coupling's errors, 4 conflicts,
  // 6 dropped error entries; 5 is not used). Every operation may do
  // nothing; wants is asked before each phase and each single report of
  // phases 3, 4 and 6, and once for phases 1 to 3 at the start (with none
  // of them wanted the look-ahead sets keep first occurrences only).
  class Dump {
   public:
    virtual ~Dump() = default;
    virtual bool wants(int32_t /*phase*/) { return false; }
    // Brackets the output of phases 0 to 4.
    virtual void phase(int32_t /*phase*/, bool /*begin*/) {}
    // Not called by the generator.
    virtual void unused() {}
    virtual void nullable(int32_t /*non_terminal*/, bool /*flag*/) {}
    virtual void first_count(int32_t /*non_terminal*/, uint32_t /*count*/) {}
    virtual void first_terminal(int32_t /*non_terminal*/, int32_t /*kind*/, int32_t /*identity*/,
                                int32_t /*occurrence_set*/, int32_t /*occurrence_rule*/,
                                int32_t /*occurrence_position*/) {}
    virtual void derivation_count(int32_t /*non_terminal*/, uint32_t /*count*/) {}
    virtual void derivation(int32_t /*non_terminal*/, int32_t /*set*/, int32_t /*rule*/, uint32_t /*follow_count*/,
                            bool /*reaches_end*/) {}
    virtual void derivation_follow(int32_t /*non_terminal*/, int32_t /*set*/, int32_t /*rule*/, int32_t /*kind*/,
                                   int32_t /*identity*/, int32_t /*occurrence_set*/, int32_t /*occurrence_rule*/,
                                   int32_t /*occurrence_position*/) {}
    virtual void state(int32_t /*state*/, uint32_t /*items*/, uint32_t /*transitions*/) {}
    virtual void item(int32_t /*state*/, int32_t /*set*/, int32_t /*rule*/, int32_t /*position*/,
                      uint32_t /*look_aheads*/) {}
    // The occurrence's set is -1 when it has none.
    virtual void item_look_ahead(int32_t /*state*/, int32_t /*set*/, int32_t /*rule*/, int32_t /*position*/,
                                 int32_t /*kind*/, int32_t /*identity*/, int32_t /*occurrence_set*/,
                                 int32_t /*occurrence_rule*/, int32_t /*occurrence_position*/) {}
    // The value: the error code (kind 1), the set's number (kind 2), the code.
    virtual void transition(int32_t /*state*/, int32_t /*set*/, int32_t /*rule*/, int32_t /*position*/,
                            int32_t /*kind*/, int32_t /*value*/, int32_t /*target*/) {}
    virtual void coupling_error(int32_t /*state*/, int32_t& /*code*/) {}
    // For the existing and then the new action: the reduced rule's set
    // number (-1 for a shift) and index, the terminal's kind and value, the
    // occurrence's set number, rule index and position.
    virtual void conflict(int32_t /*unresolved*/, int32_t /*state*/, bool /*existing_reduces*/,
                          bool /*new_reduces*/, int32_t /*existing_set*/, int32_t /*existing_rule*/,
                          int32_t /*existing_kind*/, int32_t /*existing_value*/, int32_t /*existing_occurrence_set*/,
                          int32_t /*existing_occurrence_rule*/, int32_t /*existing_occurrence_position*/,
                          int32_t /*new_set*/, int32_t /*new_rule*/, int32_t /*new_kind*/, int32_t /*new_value*/,
                          int32_t /*new_occurrence_set*/, int32_t /*new_occurrence_rule*/,
                          int32_t /*new_occurrence_position*/) {}
    virtual void dropped_error_entry(int32_t /*state*/, int32_t /*error_code*/, int32_t /*occurrence_set*/,
                                     int32_t /*rule*/, int32_t /*position*/) {}
  };

  struct StatePtrHash {
    int32_t mode = 0;
    size_t operator()(const StatePtr& state) const { return static_cast<size_t>(state->hash(mode)); }
  };
  struct StatePtrEqual {
    int32_t mode = 0;
    bool operator()(const StatePtr& a, const StatePtr& b) const { return a->equals(*b, mode); }
  };

  // What one generation shares (the state and analysis parts).
  struct STablesBuildInfo {
    STablesBuildInfo(bool keep_conflicts, int32_t mode);
    // Transitions go round in loops: they are cut first so that every
    // state is released.
    ~STablesBuildInfo();
    STablesBuildInfo(const STablesBuildInfo&) = delete;
    STablesBuildInfo& operator=(const STablesBuildInfo&) = delete;

    int32_t state_count = 0;
    int32_t rule_count = 0;
    std::vector<SNonTerminalDerivedInfo> non_terminals;
    // Registered states and their flag words (bit 0: expanded).
    std::unordered_map<StatePtr, uint32_t, StatePtrHash, StatePtrEqual> registry;
    // Ordered by non-terminal number, then from-state.
    std::vector<SGotoEntry> goto_set;
    // Ordered by state, entries without an occurrence set first, table code
    // (unsigned); equal keys in insertion order.
    std::vector<SActionEntry> action_set;
    uint8_t keep_conflicts = 0;
    int32_t mode = 0;
    // The end-of-input set (number -1, one rule of the element {0, -1, 0,
    // 0, 0, none}): its position is the end of input's occurrence.
    RuleSetPointer end_of_input;
    // The registered states by number.
    std::vector<StatePtr> states;

    StateRule end_of_input_position() const { return {end_of_input.get(), 0, 0}; }
    SNonTerminalDerivedInfo& info(const RuleSet* set) {
      return non_terminals[static_cast<size_t>(set->number())];
    }
  };

  // The augmented start set: number 0, one rule numbered 0 holding the root
  // as its one element.
  static RuleSetPointer make_augmented_start(RuleSet* root);

  // Sizes the records to the largest set number reached plus one (1024
  // when that cannot be allocated), sets the rule count, records each
  // reachable set under its number.
  static void prepare(STablesBuildInfo& info, RuleSet* start);
  // The three passes, in order.
  static void compute_nullable(STablesBuildInfo& info, RuleSet* start);
  static void compute_first(STablesBuildInfo& info, RuleSet* start);
  static void compute_derivations(STablesBuildInfo& info, RuleSet* start);
  // FIRST of the rule's elements after position p into out; true when that
  // tail derives the empty string (so for an empty tail).
  static bool first_of_tail(STablesBuildInfo& info, const Rule& rule, int32_t p, const StateRule& rule_position,
                            SFirstTerminalsRules& out);

  // The automaton from the augmented start set: state 0, every state
  // expanded, look-aheads propagated in mode 0.
  static void build_states(STablesBuildInfo& info, RuleSet* start);
  // Registers the state or merges it into its registered equal; the state
  // that stays.
  static StatePtr register_state(STablesBuildInfo& info, const StatePtr& state);
  static void expand_state(STablesBuildInfo& info, State& state);
  // Passes over every item's links until nothing changes (mode 0).
  static void propagate_look_aheads(STablesBuildInfo& info);

  // Receives the ACTION entries of one state with entries, in state order.
  using StateActionsSink = std::function<void(const SActionEntry* begin, const SActionEntry* end)>;
  // The gotos, shifts and reductions of the finished automaton, conflicts
  // resolved (or kept and pruned), within dump phase 4. With a sink, each
  // state's entries go to it and the ACTION set stays empty: the caller
  // makes the rows at once, and the entries of every state are never held
  // together.
  static void build_actions(STablesBuildInfo& info, Dump* dump, const StateActionsSink& sink = {});
  // Between an existing action and a new one for the same key: 0 or 1 the
  // existing stays, 2 the new one replaces it. report: rows marked for
  // report apply (and report when the dump wants phase 4).
  static int32_t decide(const SActionEntry& existing, const SActionEntry& added, bool report, Dump* dump);
  // ACTION rows from the ACTION set, then GOTO rows (phase 6 reports).
  static void fill_tables(STablesBuildInfo& info, SParseTable& gotos, SParseTable& actions, Dump* dump);
  // The ACTION row of one state's entries (ordered as the ACTION set),
  // appended to rows after empty rows for the states before it that have
  // no entries (phase 6 reports).
  static void fill_action_row(const STablesBuildInfo& info, const SActionEntry* begin, const SActionEntry* end,
                              std::vector<std::vector<STableEntry>>& rows, Dump* dump);
  // The GOTO rows from the goto set.
  static void fill_goto_table(STablesBuildInfo& info, SParseTable& gotos);
  // The lexer state of each state with ACTION entries (phase 3 reports).
  static void couple_lexer(STablesBuildInfo& info, FixedStorageS<uint32_t>& lexer_states,
                           ILexerParserCoupling& coupling, Dump* dump);
  // couple_lexer for one state's entries; lexer_states is sized already.
  static void couple_state(const SActionEntry* begin, const SActionEntry* end,
                           FixedStorageS<uint32_t>& lexer_states, ILexerParserCoupling& coupling, Dump* dump);

  // LALR(1) (mode 0) or canonical LR(1) (mode 1) tables of a numbered
  // grammar; conflicts resolved, or kept for the generalized parser. The
  // five outputs are the parts of one SParseTables record; lexer_states is
  // left as it was without a coupling. Failures are QelError (1024 for an
  // array that cannot be sized).
  static void generate_lalr_tables(RuleSet* root, uint8_t keep_conflicts, int32_t mode, SParseTable& gotos,
                                   SParseTable& actions, FixedStorageS<uint32_t>& rule_lhs,
                                   FixedStorageS<uint32_t>& rule_lengths, FixedStorageS<uint32_t>& lexer_states,
                                   ILexerParserCoupling* coupling, Dump* dump);
  // The same into a record.
  static void generate_lalr_tables(RuleSet* root, uint8_t keep_conflicts, int32_t mode, SParseTables& tables,
                                   ILexerParserCoupling* coupling, Dump* dump);
};

}  // namespace Qel::Compiler::LALR
