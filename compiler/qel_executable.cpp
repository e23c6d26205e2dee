// Executable descriptions: their archive form, its checks on reading, and
// their comparison.
#include "compiler/qel_executable.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace Qel::Compiler::GlobalObjectsScanner {

namespace {

using LexicalAnalysis::SExecutableLexerState;
using LexicalAnalysis::STokenAction;
using LexicalAnalysis::STokenPartExtraction;

// The newest format number that reading accepts, and the one that writing stores.
constexpr uint16_t kVersion = 1;

template <size_t N>
[[noreturn]] void damaged(const char16_t (&what)[N]) {
  throw QelError(QEL_ERR_BAD_FORMAT, what);
}

// Older versions pass and the number read is not kept, so the fields that follow are read alike
// for each accepted version. The archive's state is tested before the number, since after a failed
// read the number means nothing.
void transfer_version(QelBinaryArchive& archive) {
  uint16_t version = kVersion;
  archive.transfer_u16(version);
  if (!archive.writing && archive.is_ok() && version > kVersion) QelError::raise(QEL_ERR_BAD_FORMAT);
}

// The smallest forms of the records, for the check of the counts read.
uint64_t string_bytes(const QelBinaryArchive& a) { return 2 * a.min_integer_bytes(4); }
// Two integers, one byte and a string. This must stay a lower bound: an estimate above the true
// minimum could make a valid count look too large for the data left.
uint64_t extraction_bytes(const QelBinaryArchive& a) { return 2 * a.min_integer_bytes(4) + 1 + string_bytes(a); }

void transfer_strings(QelBinaryArchive& archive, std::vector<QelDescStr>& strings) {
  archive.transfer_record_array(strings, string_bytes(archive),
                                [](QelBinaryArchive& a, QelDescStr& s) { a.transfer_string(s); });
}

void transfer_extractions(QelBinaryArchive& archive, std::vector<STokenPartExtraction>& extractions) {
  archive.transfer_record_array(extractions, extraction_bytes(archive),
                                [](QelBinaryArchive& a, STokenPartExtraction& e) { e.transfer(a); });
}

// Carries a signed value through the unsigned transfer bit for bit: -1 travels as 4294967295 and
// comes back as -1. When writing, the value ends up as it was.
void transfer_as_u32(QelBinaryArchive& archive, int32_t& value) {
  uint32_t item = static_cast<uint32_t>(value);
  archive.transfer_u32(item);
  value = static_cast<int32_t>(item);
}

// Element order counts, and the sizes are compared first so that b is never indexed past its end.
template <class T, class Same>
bool same_arrays(const std::vector<T>& a, const std::vector<T>& b, Same&& same) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

}  // namespace

// One routine serves both directions, so the order of the statements is the format itself: moving,
// adding or dropping a transfer changes the layout for writer and reader alike. Each record array
// gets the smallest size of one record, computed from the archive's current integer encoding.
void SExecutableDescription::archive(QelBinaryArchive& a) {
  transfer_version(a);
  a.transfer_u32(identifier);
  a.transfer_bool(flag);
  const uint64_t i4 = a.min_integer_bytes(4);
  a.transfer_record_array(lexer_states, i4 + string_bytes(a) + 2 + 3 * i4,
                          [](QelBinaryArchive& x, SExecutableLexerState& s) { s.transfer(x); });
  a.transfer_record_array(token_actions, 3 * i4 + 2 * string_bytes(a) + 2 + extraction_bytes(a),
                          [](QelBinaryArchive& x, STokenAction& t) { t.transfer(x); });
  transfer_strings(a, token_names);
  a.transfer_record_array(renamings, 5 * a.min_integer_bytes(2) + 2,
                          [](QelBinaryArchive& x, SExecutableTokenRenaming& r) { r.transfer(x); });
  a.transfer_u32_array(renaming_token_ids);
  transfer_extractions(a, part_extractions);
  transfer_strings(a, class_names);
  a.transfer_s32(phrase_mode);
  a.transfer_bool(phrase_flag);
  pivot_automaton.transfer(a);
  // A parse-table record takes its version, two compact tables of at least
  // two counts each and three arrays.
  a.transfer_record_array(pivot_tables, a.min_integer_bytes(2) + 4 + 3 * i4,
                          [](QelBinaryArchive& x, SPerPivot& p) { p.tables.transfer(x); });
  start_automaton.transfer(a);
  a.transfer_s32(context_count);
  a.transfer_bool(second_phrase_flag);
  context_automaton.transfer(a);
  // The same count is transferred a second time, and on reading the later value is the one that
  // stays. Both places belong to the layout; without one of them, everything after it would be
  // read from the wrong position.
  a.transfer_s32(context_count);
  parser_tables.transfer(a);
  {
    // The compact form holds for this block only, and the names after it use the archive's former
    // setting. The minimum of 4 stands for one byte for each of the four integers.
    QelBinaryArchive::CompactScope compact(a, true);
    a.transfer_record_array(scope_deductions, 4, [](QelBinaryArchive& x, SScopeDeduction& d) {
      transfer_as_u32(x, d.rule);
      transfer_as_u32(x, d.scope);
      transfer_as_u32(x, d.first);
      transfer_as_u32(x, d.last);
      // The flag is not stored: writing leaves it as it is, reading clears it.
      d.flag = x.writing && d.flag;
    });
  }
  transfer_strings(a, scope_names);
  // The checks index one array by values from another, so they wait until all fields have been
  // read without error. They report by throwing, not through the archive's state.
  if (!a.writing && a.is_ok()) check();
}

// Tests the cross-references between the arrays and throws QEL_ERR_BAD_FORMAT at the first that
// does not hold, so that code using a description read from data can index by them.
void SExecutableDescription::check() const {
  const size_t states = lexer_states.size();
  for (const STokenAction& action : token_actions) {
    // Negative targets down to kPopTarget name no state and pass. The sign is tested before the
    // cast, which would turn a negative target into a huge index. With 3 states, targets 0 to 2
    // pass and 3 is refused.
    if (action.target < STokenAction::kPopTarget || (action.target >= 0 && static_cast<size_t>(action.target) >= states))
      damaged(u"lexer action targets no state");
  }
  const size_t ids = renaming_token_ids.size();
  for (const SExecutableTokenRenaming& r : renamings) {
    // These are positions between ids, so one equal to the size is accepted: with 5 ids, 5 passes
    // as an end and 6 does not.
    if (r.openers_start > ids || r.closers_start > ids || r.closers_end > ids)
      damaged(u"renaming range outside the token-id list");
  }
  // A rule must have an entry in both tables, so the shorter one sets the limit.
  const uint32_t rules = std::min(parser_tables.rule_lengths.count(), parser_tables.rule_lhs.count());
  for (const SScopeDeduction& d : scope_deductions) {
    if (d.rule < 0 || static_cast<uint32_t>(d.rule) >= rules) damaged(u"scope deduction of no rule");
    // Held as a signed 64-bit number so that the comparisons with the signed positions below are
    // not made in unsigned arithmetic.
    const int64_t length = *parser_tables.rule_lengths.item(static_cast<uint32_t>(d.rule));
    // Positions may equal the length: in a rule of length 3, 0 to 3 are accepted.
    if (d.first < 0 || d.first > length || d.last < 0 || d.last > length)
      damaged(u"scope deduction outside its rule");
  }
}

// The list has a version of its own ahead of the count, besides the one each executable carries.
void SExecutableDescription::archive_list(QelBinaryArchive& archive, List& list) {
  transfer_version(archive);
  uint32_t count = archive.writing ? static_cast<uint32_t>(list.size()) : 0;
  archive.transfer_u32(count);
  if (archive.writing) {
    for (SExecutableDescription& executable : list) executable.archive(archive);
    return;
  }
  // The executables are read aside and handed over only when all have
  // read; every executable takes bytes of its own, so the count is bounded
  // by the data as they are read.
  List read;
  // Each element is created in place and then filled. A failed archive ends the loop, and an
  // exception from check leaves the caller's list as it was.
  for (uint32_t i = 0; i < count && archive.is_ok(); ++i) read.emplace_back().archive(archive);
  // Appends after whatever the caller's list already holds, moving the elements over without
  // copying them.
  if (archive.is_ok()) list.splice(list.end(), read);
}

// The single fields come first, so that many differing descriptions are told apart before the
// automata and parser tables are compared. Arrays must agree in order as well as in content, so
// the same renamings in another order count as different.
bool SExecutableDescription::equals(const SExecutableDescription& o) const {
  const auto same = [](const auto& x, const auto& y) { return x == y; };
  const auto same_tables = [](const RegExpr::AFD::SAfdTables& x, const RegExpr::AFD::SAfdTables& y) {
    return x.equals(y);
  };
  return identifier == o.identifier && flag == o.flag && same_arrays(lexer_states, o.lexer_states, same) &&
         same_arrays(token_actions, o.token_actions, same) && same_arrays(renamings, o.renamings, same) &&
         renaming_token_ids == o.renaming_token_ids && same_arrays(class_names, o.class_names, same) &&
         same_arrays(part_extractions, o.part_extractions, same) && phrase_mode == o.phrase_mode &&
         phrase_flag == o.phrase_flag && same_tables(pivot_automaton, o.pivot_automaton) &&
         same_arrays(pivot_tables, o.pivot_tables,
                     [](const SPerPivot& x, const SPerPivot& y) { return x.tables == y.tables; }) &&
         same_tables(start_automaton, o.start_automaton) && same_tables(context_automaton, o.context_automaton) &&
         context_count == o.context_count && second_phrase_flag == o.second_phrase_flag &&
         parser_tables == o.parser_tables &&
         same_arrays(scope_deductions, o.scope_deductions,
                     [](const SScopeDeduction& x, const SScopeDeduction& y) { return x.same_as(y); }) &&
         same_arrays(scope_names, o.scope_names, same);
}

}  // namespace Qel::Compiler::GlobalObjectsScanner
