// Parse actions of the finished automaton: gotos, shifts and reductions,
// and the settling of conflicts between them.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "compiler/qel_lalr.h"

namespace Qel::Compiler::LALR {

using Generator = TableGenerator;
using Entry = TableGenerator::SActionEntry;

// An entry with no occurrence set gives a default Element. Otherwise the terminal is read back
// from the grammar at the recorded rule position, so its priority and associativity are those of
// that occurrence.
Element Entry::terminal() const {
  if (!occurrence.rule_set) return Element();
  return occurrence.rule_of().at(static_cast<uint32_t>(occurrence.position));
}

uint32_t Entry::table_code() const {
  if (!occurrence.rule_set) return 0xFFFFFFFFu;
  return Qel::Compiler::table_code(terminal());
}

// A shift yields its target state number, a reduction its rule number with kReduceBit set. The bit
// is what tells the two apart, so neither kind of number may reach it.
uint32_t Entry::action_value() const {
  if (!is_reduction()) return static_cast<uint32_t>(target);
  return static_cast<uint32_t>(rule.rule_of().number) | kReduceBit;
}

namespace {

// Takes 64 bits so that the difference of two 32-bit priorities cannot overflow before its sign is
// taken.
int32_t sign(int64_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int32_t element_value(const Element& element) {
  if (element.kind == 1) return element.error_code;
  if (element.kind == 2) return element.rule_set ? element.rule_set->number() : -1;
  return element.code;
}

int32_t set_number(const RuleSet* set) { return set ? set->number() : -1; }

// Costs nothing beyond the test unless the dump wants level 4. A shift is written with -1 for its
// rule, while the occurrence of its terminal is given for both sides.
void report_conflict(Generator::Dump* dump, int32_t state, const Entry& existing, const Entry& added) {
  if (!dump || !dump->wants(4)) return;
  const Element a = existing.terminal();
  const Element b = added.terminal();
  dump->conflict(0, state, existing.is_reduction(), added.is_reduction(), set_number(existing.rule.rule_set),
                 existing.is_reduction() ? existing.rule.rule : -1, a.kind, element_value(a),
                 set_number(existing.occurrence.rule_set), existing.occurrence.rule, existing.occurrence.position,
                 set_number(added.rule.rule_set), added.is_reduction() ? added.rule.rule : -1, b.kind,
                 element_value(b), set_number(added.occurrence.rule_set), added.occurrence.rule,
                 added.occurrence.position);
}

// The decision table. Kinds: true = must be a reduction, false = either.
// c and d: 2 = any. Associativity: 0 = any. Result 2: the new action.
struct DecisionRow {
  bool existing_reduces;
  bool new_reduces;
  // Sign of the existing terminal's priority minus the new one's: 1 means the existing action
  // ranks higher, -1 the new one.
  int32_t c;
  // Sign of the comparison between the two rules, which exists only when both actions are
  // reductions.
  int32_t d;
  // Compared with the existing entry's terminal only; the new entry's associativity is not looked
  // at.
  int32_t associativity;
  int32_t result;
  // Such a row applies only when the caller asks for reporting; for other callers it is passed
  // over and the search goes on below it.
  bool report;
};

constexpr int32_t kAny = 2;
// The first matching row wins, so order matters. With two reductions and c = 0, d = 1, rows 1 to 3
// fail and row 4 keeps the existing one and reports it. With equal priorities and associativity 0,
// row 13 takes a new shift over a reduction and row 14 keeps an existing shift, so the shift wins
// whichever came first.
constexpr DecisionRow kDecisionRows[] = {
    {true, true, -1, -1, 0, 2, false},       // 1
    {true, true, 1, 1, 0, 1, false},         // 2
    {true, true, kAny, -1, 0, 2, true},      // 3
    {true, true, kAny, 1, 0, 1, true},       // 4
    {true, false, -1, kAny, 0, 2, false},    // 5
    {false, true, -1, kAny, 0, 2, false},    // 6
    {true, false, 1, kAny, 0, 1, false},     // 7
    {false, true, 1, kAny, 0, 1, false},     // 8
    {true, false, 0, kAny, 1, 2, false},     // 9
    {false, true, 0, kAny, 1, 1, false},     // 10
    {true, false, 0, kAny, 2, 2, false},     // 11
    {false, true, 0, kAny, 2, 1, false},     // 12
    {true, false, 0, kAny, 0, 2, true},      // 13
    {false, true, 0, kAny, 0, 1, true},      // 14
};

}  // namespace

// Returns 1 to keep the existing action, 2 to take the new one and 0 when no row settles the pair.
// Both entries are expected to share a state and a table code; only the existing entry's state
// goes into the report.
int32_t Generator::decide(const SActionEntry& existing, const SActionEntry& added, bool report, Dump* dump) {
  const bool existing_reduces = existing.is_reduction();
  const bool new_reduces = added.is_reduction();
  // Two entries that lead to the same action are no conflict: answering 1 here drops the duplicate
  // without a report.
  if (!existing_reduces && !new_reduces && existing.target == added.target) return 1;
  if (existing_reduces && new_reduces && existing.rule.rule_of().number == added.rule.rule_of().number) return 1;
  const Element existing_terminal = existing.terminal();
  const Element new_terminal = added.terminal();
  const int32_t c = sign(static_cast<int64_t>(existing_terminal.priority) - new_terminal.priority);
  bool has_d = false;
  int32_t d = 0;
  if (existing_reduces && new_reduces) {
    const Rule& a = existing.rule.rule_of();
    const Rule& b = added.rule.rule_of();
    d = sign(static_cast<int64_t>(a.priority) - b.priority);
    // Equal rule priorities fall back on length, the longer rule ranking higher: an existing rule
    // of 3 elements against a new one of 1 gives d = 1.
    if (d == 0) d = sign(static_cast<int64_t>(a.size()) - b.size());
    has_d = true;
  }
  for (const DecisionRow& row : kDecisionRows) {
    if (row.existing_reduces && !existing_reduces) continue;
    if (row.new_reduces && !new_reduces) continue;
    if (row.c != kAny && row.c != c) continue;
    if (row.d != kAny && (!has_d || row.d != d)) continue;
    if (row.associativity != 0 && row.associativity != existing_terminal.associativity) continue;
    if (row.report && !report) continue;
    if (row.report) report_conflict(dump, existing.state, existing, added);
    return row.result;
  }
  // Reached by two shifts with different targets, which no row covers, and by pairs that only a
  // skipped report row would have matched.
  return 0;
}

namespace {

// Ordered as the ACTION set: entries without an occurrence set first, then
// the table code (unsigned); stable, so equal keys keep insertion order.
void sort_state_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool a_set = a.occurrence.rule_set != nullptr;
    const bool b_set = b.occurrence.rule_set != nullptr;
    // The set-less entries need this explicit test: their table code is 0xFFFFFFFF, which would
    // otherwise put them last.
    if (a_set != b_set) return !a_set;
    return a.table_code() < b.table_code();
  });
}

}  // namespace

// Reads the nullable flags, FIRST sets and derivations in info, so those analyses must have run
// before. Each state's entries are gathered, sorted and settled on their own, then appended to
// action_set or handed to the sink; with a sink, action_set stays empty.
void Generator::build_actions(STablesBuildInfo& info, Dump* dump, const StateActionsSink& sink) {
  const bool keep = info.keep_conflicts != 0;
  const bool traced = dump && dump->wants(4);
  if (traced) dump->phase(4, true);
  // Gotos.
  info.goto_set.clear();
  for (const StatePtr& state : info.states) {
    for (const Transition& transition : state->transitions) {
      if (transition.element.kind != 2 || !transition.element.rule_set) continue;
      info.goto_set.push_back({transition.element.rule_set, state->number, transition.target->number});
    }
  }
  std::stable_sort(info.goto_set.begin(), info.goto_set.end(), [](const SGotoEntry& a, const SGotoEntry& b) {
    if (a.non_terminal->number() != b.non_terminal->number())
      return a.non_terminal->number() < b.non_terminal->number();
    return a.from < b.from;
  });
  // Shifts and reductions, state by state.
  info.action_set.clear();
  // Room for the shifts and the reductions of complete items (the
  // reductions of empty rules come on top): growing by doubling would
  // copy the set, both copies resident at once.
  if (!sink) {
    size_t expected = 0;
    for (const StatePtr& state : info.states) {
      expected += state->transitions.size();
      for (const auto& [position, record] : state->items) expected += record->terminals.size();
    }
    info.action_set.reserve(expected);
  }
  for (const StatePtr& state : info.states) {
    std::vector<Entry> entries;
    // Maps a table code to the index of its first entry. An index is kept rather than a pointer
    // because the vector may reallocate as entries are added.
    std::unordered_map<uint32_t, size_t> first_with_code;
    for (const Transition& transition : state->transitions) {
      if (transition.element.kind == 2) continue;
      Entry shift;
      shift.state = state->number;
      shift.occurrence = transition.position;
      shift.target = transition.target->number;
      first_with_code.try_emplace(shift.table_code(), entries.size());
      entries.push_back(shift);
    }
    // Without keep, a clash is settled at once, so a reduction never adds a second entry for a
    // code. With keep, every candidate is stored and the grouping after the sort judges them.
    const auto add_reduction = [&](const StateRule& occurrence, const RuleKey& rule) {
      Entry reduction;
      reduction.state = state->number;
      reduction.occurrence = occurrence;
      reduction.rule = rule;
      const auto [found, added] = first_with_code.try_emplace(reduction.table_code(), entries.size());
      if (added || keep) {
        entries.push_back(reduction);
        return;
      }
      Entry& existing = entries[found->second];
      // The winner overwrites the slot in place. Both have the same table code, so the index in
      // first_with_code stays right. A result of 0 leaves the existing entry.
      if (decide(existing, reduction, true, dump) == 2) existing = reduction;
    };
    for (const auto& [position, record] : state->items) {
      const Rule& rule = position.rule_of();
      // The item is complete, so its rule is reduced on each of its look-aheads. The first
      // recorded occurrence stands for the terminal and supplies its priority and associativity.
      if (position.position == static_cast<int32_t>(rule.size())) {
        for (const auto& [key, occurrences] : record->terminals)
          add_reduction(occurrences.front(), {position.rule_set, position.rule});
        continue;
      }
      const Element& element = rule.at(static_cast<uint32_t>(position.position));
      if (element.kind != 2 || !element.rule_set) continue;
      SFirstTerminalsRules rest;
      bool rest_known = false;
      bool rest_nullable = false;
      // Empty rules reachable through the element after the dot are reduced straight from this
      // item. For S -> . A b with A -> (empty), the derivation of A's rule reaches the end, the
      // rest gives {b} and is not nullable, so A's rule is reduced on b alone.
      for (const auto& [key, derivation] : info.info(element.rule_set).derivations) {
        if (!key.rule_of().is_empty()) continue;
        // A copy, because the stored derivation is shared by the items that stand before this set
        // and must not take on one item's look-aheads.
        SFirstTerminalsRules follow = derivation.follow;
        if (derivation.reaches_end) {
          // The rest depends on the item alone, so it is computed at most once, and only if some
          // empty rule reaches the end.
          if (!rest_known) {
            rest_nullable = first_of_tail(info, rule, position.position, position, rest);
            rest_known = true;
          }
          follow.unite(rest);
          if (rest_nullable) follow.unite(record->terminals);
        }
        for (const auto& [terminal, occurrences] : follow) add_reduction(occurrences.front(), key);
      }
    }
    sort_state_entries(entries);
    if (keep) {
      // Each group of equal keys: every pair judged (report rows skipped),
      // the losers removed, each surviving pair after the first reported.
      std::vector<Entry> kept;
      for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].table_code() == entries[begin].table_code()) ++end;
        // Losers are only marked while the pairs are compared, so an entry already beaten can
        // still beat others and no index shifts under the loops.
        std::vector<bool> removed(end - begin, false);
        for (size_t i = begin; i < end; ++i) {
          for (size_t j = i + 1; j < end; ++j) {
            const int32_t result = decide(entries[i], entries[j], false, dump);
            if (result == 1) removed[j - begin] = true;
            if (result == 2) removed[i - begin] = true;
          }
        }
        const Entry* previous = nullptr;
        for (size_t i = begin; i < end; ++i) {
          if (removed[i - begin]) continue;
          kept.push_back(entries[i]);
          // Neighbouring survivors are reported, not all pairs: three survivors give two reports.
          if (previous) report_conflict(dump, state->number, *previous, entries[i]);
          previous = &entries[i];
        }
        begin = end;
      }
      entries.swap(kept);
    }
    // The sink gets pointers into this state's local vector, valid only during the call, and is
    // not called for a state without entries.
    if (!sink)
      info.action_set.insert(info.action_set.end(), entries.begin(), entries.end());
    else if (!entries.empty())
      sink(entries.data(), entries.data() + entries.size());
  }
  if (traced) dump->phase(4, false);
}

}  // namespace Qel::Compiler::LALR
