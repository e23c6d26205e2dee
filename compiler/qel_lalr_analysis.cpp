// The analysis of a numbered grammar: nullability, FIRST sets, derivations.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"

namespace Qel::Compiler::LALR {

using SFirst = TableGenerator::SFirstTerminalsRules;

// Adds a pair to the shared log and links it to the end of its key's chain, so each key's
// positions keep insertion order although the log mixes keys. The caller must already have ruled
// out a duplicate and created the term.
void SFirst::append(size_t term, const StateRule& position, size_t hash) {
  const auto at = static_cast<uint32_t>(m_log.size());
  Chain& chain = m_terms.at(term).second;
  if (chain.count == 0) {
    chain.head = at;
  } else {
    m_log[chain.tail].next = at;
  }
  chain.tail = at;
  ++chain.count;
  m_log.push_back({position, static_cast<uint32_t>(term), kEnd});
  m_pairs.insert(hash, at, pair_hash_of());
}

// In first-only mode the log record's term field holds the key itself, not an index into m_terms
// as in append. The index entry goes in before the record, so m_log.size() is the slot the record
// is about to take.
void SFirst::append_first(SCodedErrorTerminal key, const StateRule& position) {
  m_pairs.insert(KeyHash()(key), static_cast<uint32_t>(m_log.size()),
                 [this](uint32_t entry) { return KeyHash()(m_log[entry].term); });
  // Growing by half rather than doubling: thousands of sets grow at once
  // while look-aheads propagate, and their spare room is the peak's.
  if (m_log.size() == m_log.capacity()) m_log.reserve(m_log.size() + m_log.size() / 2 + 2);
  m_log.push_back({position, key, kEnd});
  // -1 marks the cached hash as out of date; hash() computes it again on demand.
  m_hash = -1;
}

// Returns whether the set grew, which the fixed-point loops rely on to stop. In first-only mode a
// known key is refused whatever its position; otherwise the same terminal at another position
// counts as a new pair.
bool SFirst::add(SCodedErrorTerminal key, const StateRule& position) {
  if (m_first_only) {
    if (first_of(key)) return false;
    append_first(key, position);
    return true;
  }
  const size_t hash = pair_hash(key, position);
  const auto same = [&](uint32_t entry) { return m_log[entry].position == position && key_of(m_log[entry]) == key; };
  if (m_pairs.find(hash, same)) return false;
  bool inserted = false;
  const size_t term = m_terms.index_of(key, &inserted);
  // The hash covers keys only, so another position for a known key leaves it valid.
  if (inserted) m_hash = -1;
  append(term, position, hash);
  return true;
}

bool SFirst::unite(const SFirstTerminalsRules& other) {
  // Uniting a set with itself could add nothing, and would append to the log while walking it.
  if (&other == this) return false;
  if (m_first_only) {
    if (m_log.empty()) m_log.reserve(other.size());
    bool changed = false;
    for (const auto& [key, positions] : other) {
      if (first_of(key)) continue;
      // Only the first position of each key is taken over, in line with what this mode stores.
      append_first(key, positions.front());
      changed = true;
    }
    return changed;
  }
  if (m_log.empty() && !other.m_log.empty() && !other.m_first_only) {
    // Into an empty set nothing is a duplicate: the keys are copied and the
    // pairs logged as the loop below would add them, key by key.
    m_terms = other.m_terms;
    m_hash = -1;
    m_log.reserve(other.m_log.size());
    m_pairs.reserve(other.m_log.size(), pair_hash_of());
    for (size_t term = 0; term < m_terms.size(); ++term) {
      auto& [key, chain] = m_terms.at(term);
      // The copied chain holds indices into the other set's log. It is saved for the walk and
      // reset, since append builds new links for this log: pairs of the first key at 0 and 2 over
      // there land at 0 and 1 here.
      const Chain theirs = chain;
      chain = Chain();
      for (uint32_t at = theirs.head; at != kEnd; at = other.m_log[at].next) {
        const StateRule& position = other.m_log[at].position;
        append(term, position, pair_hash(key, position));
      }
    }
    return true;
  }
  bool changed = false;
  for (const auto& [key, positions] : other) {
    for (const StateRule& position : positions) changed |= add(key, position);
  }
  return changed;
}

// Takes over only the pairs logged at index from or later, so a caller that remembers the log
// length it last saw need not go through the older pairs again.
bool SFirst::unite_from(const SFirstTerminalsRules& other, size_t from) {
  if (&other == this) return false;
  bool changed = false;
  for (size_t i = from; i < other.m_log.size(); ++i) {
    changed |= add(other.key_of(other.m_log[i]), other.m_log[i].position);
  }
  return changed;
}

// XOR makes the result independent of key order, so sets with the same keys hash alike whatever
// their positions. Each code is squared in 64 bits and its halves folded: codes 3 and 5 give 9 and
// 25, and 9 ^ 25 = 16.
int32_t SFirst::hash() const {
  if (m_hash != -1) return m_hash;
  uint32_t hash = 0;
  for (const auto& entry : *this) {
    const uint64_t code = table_code_of_key(entry.first);
    const uint64_t square = code * code;
    hash ^= static_cast<uint32_t>(square) ^ static_cast<uint32_t>(square >> 32);
  }
  // A true result of -1 is moved to -2, as -1 would read as not computed.
  m_hash = static_cast<int32_t>(hash) == -1 ? -2 : static_cast<int32_t>(hash);
  return m_hash;
}

// Compares keys and ignores positions, matching what hash() covers. With equal sizes, a one-way
// containment check is enough.
bool SFirst::same_keys(const SFirstTerminalsRules& other) const {
  if (size() != other.size()) return false;
  for (const auto& entry : *this) {
    if (!other.contains(entry.first)) return false;
  }
  return true;
}

TableGenerator::STablesBuildInfo::STablesBuildInfo(bool keep, int32_t generation_mode)
    : registry(1000, StatePtrHash{generation_mode}, StatePtrEqual{generation_mode}),
      keep_conflicts(keep ? 1 : 0),
      mode(generation_mode) {
  // A set of one rule with a single terminal of code 0 gives end of input a rule position, as
  // other terminals have.
  RuleSetPointer set(new RuleSet);
  Rule rule;
  Element end;
  end.kind = 0;
  end.code = 0;
  end.priority = 0;
  end.associativity = 0;
  rule.push(end);
  set->push(rule);
  end_of_input = set;
}

// Wraps the root in a one-rule set; both the set and its rule take number 0.
RuleSetPointer TableGenerator::make_augmented_start(RuleSet* root) {
  RuleSetPointer start(new RuleSet);
  start->set_number(0);
  Rule rule;
  rule.number = 0;
  rule.push(Element::make_non_terminal(root));
  start->push(rule);
  return start;
}

// Builds the table that the later passes index by set number, so it has to run before them. The
// grammar must already be numbered.
void TableGenerator::prepare(STablesBuildInfo& info, RuleSet* start) {
  int32_t max_rule = 0;
  const int32_t max_set = start->max_numbers(&max_rule);
  info.rule_count = max_rule + 1;
  try {
    // Clearing first discards the results of an earlier run, which resize alone would keep.
    info.non_terminals.clear();
    // Numbers run from 0 to max_set inclusive, so a highest number of 7 needs 8 slots.
    info.non_terminals.resize(static_cast<size_t>(max_set) + 1);
  } catch (const std::bad_alloc&) {
    throw QelError(QEL_ERR_NO_MEMORY, u"out of memory");
  }
  bool numbered = true;
  start->walk(
      [&](RuleSet* set, bool) {
        // Guards the table index. The failure is only noted here and thrown once the walk has
        // ended.
        if (set->number() < 0 || set->number() > max_set) {
          numbered = false;
          return;
        }
        info.non_terminals[static_cast<size_t>(set->number())].rule_set = set;
      },
      false, true);
  if (!numbered) throw QelError(QEL_ERR_INCONSISTENT, u"the grammar is not numbered");
}

namespace {

// Per set, what the nullability pass keeps.
struct NullableState {
  // Until this is set, the nullable flag in info must not be read as an answer; evaluate treats
  // the set as unknown.
  bool decided = false;
  std::vector<RuleSet*> waiting;  // sets to evaluate again once this one is decided
};

}  // namespace

// Each set is evaluated once in the walk and again whenever a set it waits on is decided. A set
// whose only rule is itself, A -> A, never gets an answer, and its nullable flag stays as prepare
// left it.
void TableGenerator::compute_nullable(STablesBuildInfo& info, RuleSet* start) {
  std::vector<NullableState> states;
  try {
    states.resize(info.non_terminals.size());
  } catch (const std::bad_alloc&) {
    throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
  }
  const auto state_of = [&](const RuleSet* set) -> NullableState& {
    return states[static_cast<size_t>(set->number())];
  };
  // Three-valued: 0 no, 1 yes, 2 not known yet. Registers the set as
  // waiting on the undecided sets its unknown rules reference.
  const auto evaluate = [&](RuleSet* set) -> int {
    std::vector<int> values(set->size(), 0);
    int result = 0;
    for (uint32_t r = 0; r < set->size(); ++r) {
      const Rule& rule = set->at(r);
      // Starting at 1 makes a rule without elements nullable.
      int value = 1;
      for (uint32_t e = 0; e < rule.size() && value != 0; ++e) {
        const Element& element = rule.at(e);
        int element_value;
        if (element.is_terminal()) {
          element_value = 0;
        } else if (element.kind == 2 && element.rule_set) {
          const NullableState& other = state_of(element.rule_set);
          element_value = other.decided ? info.info(element.rule_set).nullable : 2;
        } else {
          continue;
        }
        // An unknown can only turn into a no: elements valued 1, 2, 1 leave the rule at 2, while
        // 2, 0 gives 0. One terminal thus rules a rule out even when the sets before it are
        // undecided.
        if (value == 1 || element_value == 0) value = element_value;
      }
      values[r] = value;
      // One nullable rule settles the set, whatever the others are.
      if (value == 1) {
        result = 1;
        break;
      }
      if (value == 2) result = 2;
    }
    if (result == 2) {
      for (uint32_t r = 0; r < set->size(); ++r) {
        if (values[r] != 2) continue;
        const Rule& rule = set->at(r);
        for (uint32_t e = 0; e < rule.size(); ++e) {
          RuleSet* other = rule.at(e).kind == 2 ? rule.at(e).rule_set : nullptr;
          // Waiting on itself could never bring a set forward, so it is left out. A set may be
          // registered more than once; decide skips the repeats by their decided flag.
          if (other && other != set && !state_of(other).decided) state_of(other).waiting.push_back(set);
        }
      }
    }
    return result;
  };
  // Deciding a set evaluates again, depth first and in registration order,
  // the undecided sets waiting on it (explicit frames: a long chain of
  // waiting sets cannot overflow the call stack).
  struct Frame {
    std::vector<RuleSet*> waiting;
    size_t next = 0;
  };
  // True only if the set has just received a final answer, which is when the sets waiting on it
  // are worth another look.
  const auto settle = [&](RuleSet* set, int value) -> bool {
    if (value == 2) return false;
    info.info(set).nullable = value == 1 ? 1 : 0;
    state_of(set).decided = true;
    return true;
  };
  const auto decide = [&](RuleSet* first, int value) {
    if (!settle(first, value)) return;
    std::vector<Frame> frames(1);
    frames.back().waiting.swap(state_of(first).waiting);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next >= frame.waiting.size()) {
        frames.pop_back();
        continue;
      }
      // The index moves on before the evaluation, so each waiting set is tried once per frame. One
      // that is still unknown registers again with the sets it lacks.
      RuleSet* waiting = frame.waiting[frame.next++];
      if (state_of(waiting).decided || !settle(waiting, evaluate(waiting))) continue;
      Frame inner;
      inner.waiting.swap(state_of(waiting).waiting);
      frames.push_back(std::move(inner));  // frame is not used past this point
    }
  };
  start->walk([&](RuleSet* set, bool) { decide(set, evaluate(set)); }, false, true);
}

// Needs the nullable flags. The passes end because the sets only grow and the grammar has finitely
// many terminal occurrences.
void TableGenerator::compute_first(STablesBuildInfo& info, RuleSet* start) {
  // The sets in post order; each pass scans every rule's leading elements
  // as far as they derive the empty string, until a pass changes nothing.
  std::vector<RuleSet*> order;
  start->walk([&](RuleSet* set, bool) { order.push_back(set); }, false, true);
  for (bool changed = true; changed;) {
    changed = false;
    for (RuleSet* set : order) {
      SFirst& first = info.info(set).first;
      for (uint32_t r = 0; r < set->size(); ++r) {
        const Rule& rule = set->at(r);
        for (uint32_t e = 0; e < rule.size(); ++e) {
          const Element& element = rule.at(e);
          if (element.is_terminal()) {
            changed |= first.add(terminal_key(element), {set, static_cast<int32_t>(r), static_cast<int32_t>(e)});
          } else if (element.kind == 2 && element.rule_set && element.rule_set != set) {
            changed |= first.unite(info.info(element.rule_set).first);
          }
          // A terminal has no rule set and so ends the scan. For S -> A B c with A nullable and B
          // not, S gains FIRST(A) and FIRST(B) but not c.
          if (!element.rule_set || !info.info(element.rule_set).nullable) break;
        }
      }
    }
  }
}

// Adds FIRST of the elements after position p to out, without clearing it, and returns whether
// they can all vanish. It is true as well when p is the last element: for X b, p = 0 gives {b} and
// false, p = 1 adds nothing and gives true.
bool TableGenerator::first_of_tail(STablesBuildInfo& info, const Rule& rule, int32_t p,
                                   const StateRule& rule_position, SFirstTerminalsRules& out) {
  for (uint32_t e = static_cast<uint32_t>(p) + 1; e < rule.size(); ++e) {
    const Element& element = rule.at(e);
    if (element.kind == 2 && element.rule_set) {
      out.unite(info.info(element.rule_set).first);
    } else {
      out.add(terminal_key(element), {rule_position.rule_set, rule_position.rule, static_cast<int32_t>(e)});
    }
    if (!element.rule_set || !info.info(element.rule_set).nullable) return false;
  }
  return true;
}

// Relies on the results of compute_nullable and compute_first through first_of_tail, so it comes
// after both.
void TableGenerator::compute_derivations(STablesBuildInfo& info, RuleSet* start) {
  // What a rule hands to the rules of its first element: FIRST of the rest
  // of the rule, and whether that rest derives the empty string.
  struct Tail {
    SFirst first;
    bool nullable = false;
  };
  std::unordered_map<RuleKey, Tail, RuleKey::Hash> tails;
  // A tail depends on the rule alone, so it is computed once and shared between all starting sets.
  // References to unordered_map elements survive later insertions.
  const auto tail_of = [&](const RuleKey& key) -> const Tail& {
    auto [found, added] = tails.try_emplace(key);
    if (added) {
      found->second.nullable =
          first_of_tail(info, key.rule_of(), 0, {key.rule_set, key.rule, 0}, found->second.first);
    }
    return found->second;
  };
  std::vector<RuleSet*> order;
  start->walk([&](RuleSet* set, bool) { order.push_back(set); }, false, true);
  for (RuleSet* x : order) {
    Derivations& derivations = info.info(x).derivations;
    // The least records closed under: every rule of X with reaches_end;
    // for R = Y -> Z b present with (F, E), every rule R' of Z gains
    // FIRST(b), F when b is nullable, and E when b is nullable.
    std::vector<RuleKey> queue;
    // Tells whether a rule is in the queue now, not whether it was ever there: a rule goes back in
    // when its record grows.
    std::unordered_map<RuleKey, bool, RuleKey::Hash> queued;
    const auto enqueue = [&](const RuleKey& key) {
      bool& flag = queued[key];
      if (!flag) {
        flag = true;
        queue.push_back(key);
      }
    };
    for (uint32_t r = 0; r < x->size(); ++r) {
      const RuleKey key{x, static_cast<int32_t>(r)};
      // The rules of X itself stand at its end, so whatever follows X can follow them.
      derivations.get_or_add(key).reaches_end = true;
      enqueue(key);
    }
    for (size_t next = 0; next < queue.size(); ++next) {
      const RuleKey key = queue[next];
      // Cleared before the rule is worked on, so that a left-recursive rule that extends its own
      // record is queued again.
      queued[key] = false;
      const Rule& rule = key.rule_of();
      if (rule.is_empty() || rule.at(0).kind != 2 || !rule.at(0).rule_set) continue;
      RuleSet* z = rule.at(0).rule_set;
      const Tail& tail = tail_of(key);
      const SDerivation* here = derivations.find(key);
      // A copy, as the shared tail must not change. The record behind here is read in full before
      // the loop below adds records to the same container. With E -> E + T and E -> T, the first
      // rule hands + to both rules of E, and the second, whose tail is empty, passes + and
      // reaches_end on to the rules of T.
      SFirst follow = tail.first;
      if (tail.nullable) follow.unite(here->follow);
      const bool reaches_end = tail.nullable && here->reaches_end;
      for (uint32_t r = 0; r < z->size(); ++r) {
        const RuleKey reached{z, static_cast<int32_t>(r)};
        bool inserted = false;
        SDerivation& record = derivations.get_or_add(reached, &inserted);
        // unite stands first so that it runs for new records too. A new record is queued even with
        // an empty follow, since its own first element may lead to further rules.
        bool changed = record.follow.unite(follow) || inserted;
        if (reaches_end && !record.reaches_end) {
          record.reaches_end = true;
          changed = true;
        }
        if (changed) enqueue(reached);
      }
    }
  }
}

}  // namespace Qel::Compiler::LALR
