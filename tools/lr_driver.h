#pragma once
// A small deterministic LR driver over the compiler toolkit's parse tables,
// for its tools and tests: the first action of an entry's key wins (kept
// conflicts take the shift). A sentence is a list of terminal codes; the
// end of input (0) is added.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/qel_lalr_tables.h"

namespace lr_driver {

using namespace Qel::Compiler::LALR;

// The value of the row's first entry with the key, else its default's
// (found false when the row has no action for it).
inline uint32_t look_up(const SParseTable& table, uint32_t row, uint32_t key, bool& found) {
  found = false;
  if (row >= table.row_count()) return 0;
  const STableEntry* begin = table.row_begin(row);
  const STableEntry* end = table.row_end(row);
  if (begin == end) return 0;
  const STableEntry* last = end - 1;
  for (const STableEntry* entry = begin; entry < last; ++entry) {
    if (entry->key == key) {
      found = true;
      return entry->value;
    }
    if (entry->key > key) break;
  }
  if (last->key == kDefaultKey) {
    found = true;
    return last->value;
  }
  return 0;
}

// True when the tables accept the sentence.
inline bool accepts(const SParseTables& tables, const std::vector<uint32_t>& sentence) {
  std::vector<uint32_t> stack{0};
  size_t next = 0;
  // Each step shifts or reduces; reductions between two shifts are bounded
  // by the tables, a runaway loop is cut.
  const size_t limit =
      std::min<size_t>(1000000, 1000 + 100 * (sentence.size() + 1) * (tables.rule_lhs.count() + 1));
  for (size_t step = 0; step < limit; ++step) {
    const uint32_t terminal = next < sentence.size() ? sentence[next] : 0;
    bool found = false;
    const uint32_t action = look_up(tables.actions, stack.back(), terminal, found);
    if (!found) return false;
    if (!(action & kReduceBit)) {
      if (next >= sentence.size()) return false;  // the end of input is never shifted
      stack.push_back(action);
      ++next;
      continue;
    }
    const uint32_t rule = action & ~kReduceBit;
    if (rule == 0) return next >= sentence.size();
    if (rule >= tables.rule_lengths.count()) return false;
    const uint32_t length = *tables.rule_lengths.item(rule);
    if (length >= stack.size()) return false;
    stack.resize(stack.size() - length);
    const uint32_t target = look_up(tables.gotos, *tables.rule_lhs.item(rule), stack.back(), found);
    if (!found) return false;
    stack.push_back(target);
  }
  return false;
}

}  // namespace lr_driver
