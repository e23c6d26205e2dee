// Parse tables: rows from the ACTION and GOTO sets, the lexer coupling,
// comparison and the archive form with its checks; the generator's entry.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"

namespace Qel::Compiler::LALR {

using Generator = TableGenerator;

namespace {

[[noreturn]] void out_of_memory() { throw QelError(QEL_ERR_NO_MEMORY, u"out of memory"); }
[[noreturn]] void damaged() { QelError::raise(QEL_ERR_BAD_FORMAT); }

template <class T>
void size_storage(FixedStorageS<T>& storage, size_t count) {
  // Storage counts are 32 bits wide: without this test a count of 0x100000000 would be cast to 0.
  if (count > 0xFFFFFFFFu || !storage.allocate_zeroed(static_cast<uint32_t>(count))) out_of_memory();
}

template <class T>
bool same_items(const FixedStorageS<T>& a, const FixedStorageS<T>& b) {
  if (a.count() != b.count()) return false;
  for (uint32_t i = 0; i < a.count(); ++i) {
    if (!(*a.item(i) == *b.item(i))) return false;
  }
  return true;
}

}  // namespace

// Flattens the rows into one array and notes where each starts. Rows of 2, 0 and 3 entries give
// the starts 0, 2, 2 and 5 entries in all; equal neighbouring starts mean an empty row. The total
// is taken first because the storage is sized once, and its size check also keeps the 32-bit
// counter from wrapping.
void SParseTable::assign(const std::vector<std::vector<STableEntry>>& table) {
  size_t total = 0;
  for (const auto& row : table) total += row.size();
  size_storage(entries, total);
  size_storage(rows, table.size());
  uint32_t at = 0;
  for (size_t r = 0; r < table.size(); ++r) {
    *rows.item(static_cast<uint32_t>(r)) = at;
    for (const STableEntry& entry : table[r]) *entries.item(at++) = entry;
  }
}

// Both arrays matter: the same entries cut into rows at other points make a different table.
bool operator==(const SParseTable& a, const SParseTable& b) {
  return same_items(a.rows, b.rows) && same_items(a.entries, b.entries);
}

bool operator==(const SParseTables& a, const SParseTables& b) {
  return a.actions == b.actions && a.gotos == b.gotos && same_items(a.rule_lhs, b.rule_lhs) &&
         same_items(a.rule_lengths, b.rule_lengths) && same_items(a.lexer_states, b.lexer_states);
}

namespace {

// One routine serves both directions. The compact encoding ends with this function's scope, so the
// plain arrays that follow in SParseTables::transfer use the archive's own mode. The entries come
// before the row starts, since reading checks each start against the entry count.
void transfer_table(QelBinaryArchive& archive, SParseTable& table) {
  const QelBinaryArchive::CompactScope compact(archive, true);
  archive.transfer_record_array(table.entries, 2, [](QelBinaryArchive& a, STableEntry& entry) {
    a.transfer_u32(entry.key);
    a.transfer_u32(entry.value);
  });
  uint32_t count = archive.writing ? table.rows.count() : 0;
  archive.transfer_u32(count);
  if (archive.writing) {
    for (uint32_t r = 0; r < count && archive.is_ok(); ++r) {
      // Starts are 32 bits wide in memory but travel as 64-bit values, hence the copy.
      uint64_t start = *table.rows.item(r);
      archive.transfer_u64(start);
    }
    return;
  }
  // Read one by one, so that a count the data cannot hold allocates
  // nothing beyond what was read.
  std::vector<uint32_t> starts;
  uint64_t previous = 0;
  for (uint32_t r = 0; r < count && archive.is_ok(); ++r) {
    uint64_t start = 0;
    archive.transfer_u64(start);
    if (!archive.is_ok()) break;
    // Starts may repeat, for an empty row, and may equal the entry count, for an empty row at the
    // end: with 5 entries, 0, 2, 2, 5 passes and 0, 3, 2 does not. The upper bound also makes the
    // cast to 32 bits lossless.
    if (start > table.entries.count() || start < previous) damaged();
    previous = start;
    starts.push_back(static_cast<uint32_t>(start));
  }
  // Freed before the status test, so that a failed read leaves no rows from an earlier table.
  table.rows.free_array();
  if (!archive.is_ok()) return;
  size_storage(table.rows, starts.size());
  std::copy(starts.begin(), starts.end(), table.rows.data());
}

}  // namespace

void SParseTables::transfer(QelBinaryArchive& archive) {
  uint16_t version = 1;
  archive.transfer_u16(version);
  if (!archive.writing && archive.is_ok() && version > 1) damaged();
  transfer_table(archive, actions);
  transfer_table(archive, gotos);
  archive.transfer_u32_array(rule_lhs);
  archive.transfer_u32_array(rule_lengths);
  archive.transfer_u32_array(lexer_states);
  if (archive.writing || !archive.is_ok()) return;
  // What the parser relies on when it looks the tables up.
  if (rule_lhs.count() != rule_lengths.count()) damaged();
  // The left side of a reduced rule selects a GOTO row, so it must name an existing one.
  for (uint32_t r = 0; r < rule_lhs.count(); ++r) {
    if (*rule_lhs.item(r) >= gotos.row_count()) damaged();
  }
  const uint32_t states = actions.row_count();
  for (uint32_t i = 0; i < actions.entries.count(); ++i) {
    const STableEntry& entry = *actions.entries.item(i);
    if (entry.key == kNoActionKey && entry.value == 0) continue;
    // Bit 31 selects the meaning: 0x80000005 reduces rule 5, which must be below the rule count,
    // while 5 shifts to state 5, which must have an ACTION row.
    if (entry.value & kReduceBit) {
      if ((entry.value & ~kReduceBit) >= rule_lhs.count()) damaged();
    } else if (entry.value >= states) {
      damaged();
    }
  }
  // GOTO values are parser states, so the ACTION rows bound them, not the GOTO rows.
  for (uint32_t i = 0; i < gotos.entries.count(); ++i) {
    if (gotos.entries.item(i)->value >= states) damaged();
  }
}

// Turns the entries of one state into its row and appends it. The range must not be empty, as the
// state is read from its first entry, and entries for the same terminal must stand side by side.
void Generator::fill_action_row(const STablesBuildInfo& info, const SActionEntry* begin, const SActionEntry* end,
                                std::vector<std::vector<STableEntry>>& rows, Dump* dump) {
  const int32_t state = begin->state;
  // Gives states without entries empty rows, so that the push at the end lands at the state's own
  // index: with 3 rows made and state 5 next, rows 3 and 4 stay empty. States must therefore
  // arrive in ascending order; a lower one would cut off finished rows.
  rows.resize(static_cast<size_t>(state));
  const bool keep = info.keep_conflicts != 0;
  std::vector<STableEntry> row;
  bool has_shift = false;
  bool kept_conflict = false;
  for (const SActionEntry* i = begin; i != end; ++i) {
    has_shift |= !i->is_reduction();
    // A conflict shows as two neighbours with the same table code, and it matters only when
    // conflicts are to be kept.
    if (keep && i != begin && i->table_code() == (i - 1)->table_code()) kept_conflict = true;
  }
  // Only a state that does nothing but reduce, without a kept conflict, may reduce by default.
  // With a shift present, the default is the error entry or no action.
  const bool plain = !has_shift && !kept_conflict;
  int32_t default_rule = -1;
  if (plain) {
    std::unordered_set<int32_t> seen;
    for (const SActionEntry* i = begin; i != end; ++i) {
      const int32_t number = i->rule.rule_of().number;
      // The last rule to make its first appearance wins, not the most frequent one: rules 4, 7, 4
      // give 7.
      if (seen.insert(number).second) default_rule = number;
    }
  }
  bool error_written = false;
  STableEntry error_entry;
  for (const SActionEntry* i = begin; i != end; ++i) {
    const SActionEntry& entry = *i;
    const Element terminal = entry.terminal();
    if (terminal.kind == 1) {
      // Only the first error-terminal entry of a state with a shift enters the row, and it is
      // saved to serve as the default as well. Others are dropped and, if phase 6 is wanted,
      // reported.
      if (has_shift && !error_written) {
        error_entry = {entry.table_code(), entry.action_value()};
        row.push_back(error_entry);
        error_written = true;
      } else if (dump && dump->wants(6)) {
        dump->dropped_error_entry(state, terminal.error_code,
                                  entry.occurrence.rule_set ? entry.occurrence.rule_set->number() : -1,
                                  entry.occurrence.rule, entry.occurrence.position);
      }
      continue;
    }
    // Left out because the default at the end of the row gives the same reduction.
    if (plain && entry.is_reduction() && entry.rule.rule_of().number == default_rule) continue;
    row.push_back({entry.table_code(), entry.action_value()});
  }
  if (plain) {
    // Rule 7 gives the value 0x80000007. Since the range is not empty, a plain state has found a
    // rule, and default_rule is no longer -1 here.
    row.push_back({kDefaultKey, static_cast<uint32_t>(default_rule) | kReduceBit});
  } else if (error_written) {
    // The entry stands in the row twice: at its sorted place, and at the end, where it answers for
    // terminals the row does not list.
    row.push_back(error_entry);
  } else {
    row.push_back({kNoActionKey, 0});
  }
  rows.push_back(std::move(row));
}

namespace {

// The entries of one state from begin on in the ACTION set: its end.
size_t state_end(const std::vector<Generator::SActionEntry>& set, size_t begin) {
  // Needs begin inside the set; the result is then greater than begin, which keeps the callers'
  // loops moving.
  size_t end = begin;
  while (end < set.size() && set[end].state == set[begin].state) ++end;
  return end;
}

std::vector<std::vector<STableEntry>> reserved_rows(const Generator::STablesBuildInfo& info) {
  std::vector<std::vector<STableEntry>> rows;
  try {
    rows.reserve(static_cast<size_t>(info.state_count));
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  return rows;
}

}  // namespace

void Generator::fill_tables(STablesBuildInfo& info, SParseTable& gotos, SParseTable& actions, Dump* dump) {
  // ACTION rows, state by state.
  std::vector<std::vector<STableEntry>> rows = reserved_rows(info);
  const std::vector<SActionEntry>& set = info.action_set;
  for (size_t begin = 0; begin < set.size();) {
    const size_t end = state_end(set, begin);
    fill_action_row(info, set.data() + begin, set.data() + end, rows, dump);
    begin = end;
  }
  // States after the last one with entries get empty rows, so that there is one row per state.
  rows.resize(static_cast<size_t>(info.state_count));
  actions.assign(rows);
  fill_goto_table(info, gotos);
}

void Generator::fill_goto_table(STablesBuildInfo& info, SParseTable& gotos) {
  // GOTO rows, non-terminal by non-terminal; the default is the target that
  // first reaches the highest count.
  std::vector<std::vector<STableEntry>> rows;
  // Relies on the entries of a non-terminal standing together and on ascending numbers, because
  // the resize below must only pad and not cut.
  for (size_t begin = 0; begin < info.goto_set.size();) {
    const int32_t number = info.goto_set[begin].non_terminal->number();
    size_t end = begin;
    while (end < info.goto_set.size() && info.goto_set[end].non_terminal->number() == number) ++end;
    rows.resize(static_cast<size_t>(number));
    std::unordered_map<int32_t, uint32_t> counts;
    int32_t best = -1;
    uint32_t best_count = 0;
    for (size_t i = begin; i < end; ++i) {
      const uint32_t count = ++counts[info.goto_set[i].to];
      // The strict comparison keeps the earlier target on a tie: targets 5, 9, 9, 5 make 9 the
      // default, since 9 is the first to reach a count of two. The row then lists only the two
      // source states that lead to 5.
      if (count > best_count) {
        best_count = count;
        best = info.goto_set[i].to;
      }
    }
    std::vector<STableEntry> row;
    for (size_t i = begin; i < end; ++i) {
      if (info.goto_set[i].to != best)
        row.push_back({static_cast<uint32_t>(info.goto_set[i].from), static_cast<uint32_t>(info.goto_set[i].to)});
    }
    row.push_back({kDefaultKey, static_cast<uint32_t>(best)});
    rows.push_back(std::move(row));
    begin = end;
  }
  rows.resize(info.non_terminals.size());
  gotos.assign(rows);
}

namespace {

void size_lexer_states(const Generator::STablesBuildInfo& info, FixedStorageS<uint32_t>& lexer_states) {
  // Sized to the state count, keeping what the slots held.
  if (lexer_states.count() == static_cast<uint32_t>(info.state_count)) return;
  FixedStorageS<uint32_t> sized;
  size_storage(sized, static_cast<size_t>(info.state_count));
  // Slots beyond the old count keep the zero from size_storage; surplus old ones are dropped.
  for (uint32_t i = 0; i < std::min(sized.count(), lexer_states.count()); ++i) *sized.item(i) = *lexer_states.item(i);
  lexer_states = std::move(sized);
}

}  // namespace

void Generator::couple_state(const SActionEntry* begin, const SActionEntry* end,
                             FixedStorageS<uint32_t>& lexer_states, ILexerParserCoupling& coupling, Dump* dump) {
  const int32_t state = begin->state;
  std::vector<int32_t> codes;
  for (const SActionEntry* i = begin; i != end; ++i) {
    const Element terminal = i->terminal();
    // Only terminals of kind 0 go to the coupling. Error terminals are left out, and a terminal
    // with several entries appears once for each.
    if (terminal.kind == 0) codes.push_back(static_cast<int32_t>(terminal.code));
  }
  int32_t result = 0;
  // The slot is written in place, so the array must already have one for this state. A result of
  // 1000 or more is at most reported; it does not stop the generation.
  coupling.lexer_state_for(result, codes, *lexer_states.item(static_cast<uint32_t>(state)));
  if (result >= 1000 && dump && dump->wants(3)) dump->coupling_error(state, result);
}

// States without ACTION entries are not visited, so their slots keep the value they had, or zero
// if new.
void Generator::couple_lexer(STablesBuildInfo& info, FixedStorageS<uint32_t>& lexer_states,
                             ILexerParserCoupling& coupling, Dump* dump) {
  size_lexer_states(info, lexer_states);
  const std::vector<SActionEntry>& set = info.action_set;
  for (size_t begin = 0; begin < set.size();) {
    const size_t end = state_end(set, begin);
    couple_state(set.data() + begin, set.data() + end, lexer_states, coupling, dump);
    begin = end;
  }
}

namespace {

int32_t number_of(const RuleSet* set) { return set ? set->number() : -1; }

int32_t element_value(const Element& element) {
  if (element.kind == 1) return element.error_code;
  if (element.kind == 2) return number_of(element.rule_set);
  return element.code;
}

void dump_analysis(Generator::STablesBuildInfo& info, Generator::Dump& dump, int32_t phase) {
  if (!dump.wants(phase)) return;
  dump.phase(phase, true);
  for (size_t n = 0; n < info.non_terminals.size(); ++n) {
    const auto& record = info.non_terminals[n];
    const int32_t nt = static_cast<int32_t>(n);
    if (phase == 0) {
      dump.nullable(nt, record.nullable != 0);
    } else if (phase == 1) {
      dump.first_count(nt, static_cast<uint32_t>(record.first.size()));
      // The key packs two codes: the lower 16 bits hold the terminal code and the upper 16 the
      // signed error code, so 0x00030041 splits into 0x41 and 3.
      for (const auto& [key, occurrences] : record.first) {
        for (const StateRule& at : occurrences)
          dump.first_terminal(nt, static_cast<int32_t>(key & 0xFFFFu), static_cast<int16_t>(key >> 16),
                              number_of(at.rule_set), at.rule, at.position);
      }
    } else {
      dump.derivation_count(nt, static_cast<uint32_t>(record.derivations.size()));
      for (const auto& [rule, derivation] : record.derivations) {
        dump.derivation(nt, number_of(rule.rule_set), rule.rule, static_cast<uint32_t>(derivation.follow.size()),
                        derivation.reaches_end);
        for (const auto& [key, occurrences] : derivation.follow) {
          for (const StateRule& at : occurrences)
            dump.derivation_follow(nt, number_of(rule.rule_set), rule.rule, static_cast<int32_t>(key & 0xFFFFu),
                                   static_cast<int16_t>(key >> 16), number_of(at.rule_set), at.rule, at.position);
        }
      }
    }
  }
  dump.phase(phase, false);
}

void dump_states(Generator::STablesBuildInfo& info, Generator::Dump& dump) {
  if (!dump.wants(3)) return;
  dump.phase(3, true);
  for (const auto& state : info.states) {
    dump.state(state->number, static_cast<uint32_t>(state->items.size()),
               static_cast<uint32_t>(state->transitions.size()));
    for (const auto& [position, record] : state->items) {
      const int32_t set = number_of(position.rule_set);
      dump.item(state->number, set, position.rule, position.position,
                static_cast<uint32_t>(record->terminals.size()));
      for (const auto& [key, occurrences] : record->terminals) {
        for (const StateRule& at : occurrences)
          dump.item_look_ahead(state->number, set, position.rule, position.position,
                               static_cast<int32_t>(key & 0xFFFFu), static_cast<int16_t>(key >> 16),
                               at.rule_set ? at.rule_set->number() : -1, at.rule, at.position);
      }
    }
    for (const auto& transition : state->transitions) {
      dump.transition(state->number, number_of(transition.position.rule_set), transition.position.rule,
                      transition.position.position, transition.element.kind, element_value(transition.element),
                      transition.target->number);
    }
  }
  dump.phase(3, false);
}

}  // namespace

namespace {

// Holds the coupling errors and the dropped error entries reported while
// the rows are made, for the dump after the conflict reports.
class DeferredReports : public Generator::Dump {
 public:
  // A null target is accepted: wants then answers false, and replay uses the target only for
  // reports that were recorded.
  explicit DeferredReports(Generator::Dump* target) : m_target(target) {}

  bool wants(int32_t phase) override { return m_target && m_target->wants(phase); }
  // Stores the value rather than the reference, which refers to a local of couple_state.
  void coupling_error(int32_t state, int32_t& code) override { m_couplings.push_back({state, code}); }
  void dropped_error_entry(int32_t state, int32_t error_code, int32_t occurrence_set, int32_t occurrence_rule,
                           int32_t occurrence_position) override {
    m_dropped.push_back({state, error_code, occurrence_set, occurrence_rule, occurrence_position});
  }

  // Reports arrive mixed, state by state, but leave as all couplings and then all dropped entries,
  // the order that separate passes over the states would give.
  void replay() {
    for (auto [state, code] : m_couplings) m_target->coupling_error(state, code);
    for (const auto& d : m_dropped) m_target->dropped_error_entry(d[0], d[1], d[2], d[3], d[4]);
  }

 private:
  Generator::Dump* m_target;
  std::vector<std::pair<int32_t, int32_t>> m_couplings;
  std::vector<std::array<int32_t, 5>> m_dropped;
};

}  // namespace

void Generator::generate_lalr_tables(RuleSet* root, uint8_t keep_conflicts, int32_t mode, SParseTable& gotos,
                                     SParseTable& actions, FixedStorageS<uint32_t>& rule_lhs,
                                     FixedStorageS<uint32_t>& rule_lengths, FixedStorageS<uint32_t>& lexer_states,
                                     ILexerParserCoupling* coupling, Dump* dump) {
  if (!root) throw QelError(QEL_ERR_INVALID_PARAMETER, u"no grammar");
  // Occurrences past a terminal's first are read by the dumps of phases 1
  // to 3 alone.
  const SFirstTerminalsRules::FirstOccurrencesOnly first_only(!dump ||
                                                              !(dump->wants(1) || dump->wants(2) || dump->wants(3)));
  STablesBuildInfo info(keep_conflicts != 0, mode);
  // Holds the augmented grammar until the tables are done, since the item positions point into its
  // rule sets.
  const RuleSetPointer start = make_augmented_start(root);
  prepare(info, start.get());
  // The order is fixed: FIRST sets need the nullable flags, and the states read the derivations.
  // Each dump follows its own phase directly.
  compute_nullable(info, start.get());
  if (dump) dump_analysis(info, *dump, 0);
  compute_first(info, start.get());
  if (dump) dump_analysis(info, *dump, 1);
  compute_derivations(info, start.get());
  if (dump) dump_analysis(info, *dump, 2);
  build_states(info, start.get());
  if (dump) dump_states(info, *dump);
  // The actions read the look-ahead sets alone: the links go, and the sets
  // and the transitions shrink, before the ACTION set grows.
  for (const StatePtr& state : info.states) {
    for (const auto& [position, record] : state->items) record->finish();
    state->transitions.shrink_to_fit();
  }
  for (SNonTerminalDerivedInfo& record : info.non_terminals) {
    record.first.shrink_to_fit();
    for (auto& [rule, derivation] : record.derivations) derivation.follow.shrink_to_fit();
  }
  // Each state's entries become its row at once; the coupling's and the
  // rows' reports are held until the conflict reports are done, so the
  // dump reads as when the ACTION set is made first.
  if (coupling) size_lexer_states(info, lexer_states);
  DeferredReports deferred(dump);
  Dump* row_dump = dump ? &deferred : nullptr;
  std::vector<std::vector<STableEntry>> rows = reserved_rows(info);
  // The callback takes both the lexer state and the row from the range before it returns, and
  // keeps no pointer into it. Its reports go to row_dump, so they wait for the replay.
  build_actions(info, dump, [&](const SActionEntry* begin, const SActionEntry* end) {
    if (coupling) couple_state(begin, end, lexer_states, *coupling, row_dump);
    fill_action_row(info, begin, end, rows, row_dump);
  });
  deferred.replay();
  rows.resize(static_cast<size_t>(info.state_count));
  actions.assign(rows);
  fill_goto_table(info, gotos);
  // The arrays start zeroed, so a rule number the walk does not meet keeps 0 in both.
  size_storage(rule_lhs, static_cast<size_t>(info.rule_count));
  size_storage(rule_lengths, static_cast<size_t>(info.rule_count));
  start->walk(
      [&](RuleSet* set, bool) {
        for (uint32_t r = 0; r < set->size(); ++r) {
          const int32_t number = set->at(r).number;
          // A rule numbered outside the range has no slot, and writing it would run past both
          // arrays.
          if (number < 0 || number >= info.rule_count) continue;
          *rule_lhs.item(static_cast<uint32_t>(number)) = static_cast<uint32_t>(set->number());
          *rule_lengths.item(static_cast<uint32_t>(number)) = set->at(r).size();
        }
      },
      false, true);
}

void Generator::generate_lalr_tables(RuleSet* root, uint8_t keep_conflicts, int32_t mode, SParseTables& tables,
                                     ILexerParserCoupling* coupling, Dump* dump) {
  generate_lalr_tables(root, keep_conflicts, mode, tables.gotos, tables.actions, tables.rule_lhs,
                       tables.rule_lengths, tables.lexer_states, coupling, dump);
}

}  // namespace Qel::Compiler::LALR
