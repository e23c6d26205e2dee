#pragma once
// Parse tables of the compiler toolkit: what the table generator produces
// and the generalized LR parser runs.
//
// A table is rows of short sorted lists of entries ending with a default
// entry; rows are slices of one contiguous array (a row may be empty, not
// even a default). Within a non-empty row every entry but the last is
// sorted by key (unsigned); several entries may share a key (the kept
// conflicts of the generalized parser, a shift before its reductions).
//
// ACTION table, row i = state i: key = the terminal's table code (the
// coded terminal's code, 0x10000 + an error terminal's code, 0 for the end
// of input); value = a shift's target state (bit 31 clear) or a reduced
// rule's number with bit 31 set. The default entry: {0xFFFFFFFF, default
// rule | bit 31} in a reduce-only state without kept conflicts; else a copy
// of the row's error-terminal entry; else {0x0001FFFF, 0} (no action).
//
// GOTO table, row n = non-terminal n (row 0, the augmented start, empty):
// key = the state the non-terminal was recognised in, value = the state to
// go to; the default {0xFFFFFFFF, most frequent target}, entries to that
// target left out.
//
// Rule 0 is the augmented start rule: its reduction is acceptance.
#include <cstdint>
#include <vector>

#include "compiler/qel_binary_archive.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Compiler::LALR {

struct STableEntry {
  uint32_t key = 0;
  uint32_t value = 0;

  friend bool operator==(const STableEntry& a, const STableEntry& b) { return a.key == b.key && a.value == b.value; }
};

inline constexpr uint32_t kDefaultKey = 0xFFFFFFFFu;
inline constexpr uint32_t kNoActionKey = 0x0001FFFFu;
inline constexpr uint32_t kReduceBit = 0x80000000u;

struct SParseTable {
  FixedStorageS<STableEntry> entries;
  // Per row the index of its first entry in entries; a row ends where the
  // next one starts (the last at the end of entries).
  FixedStorageS<uint32_t> rows;

  uint32_t row_count() const { return rows.count(); }
  // The entries of a row: [begin, end).
  const STableEntry* row_begin(uint32_t row) const { return entries.data() + *rows.item(row); }
  const STableEntry* row_end(uint32_t row) const {
    return entries.data() + (row + 1 < rows.count() ? *rows.item(row + 1) : entries.count());
  }
  // Fills from rows of entries (each row's entries in order).
  void assign(const std::vector<std::vector<STableEntry>>& table);

  friend bool operator==(const SParseTable& a, const SParseTable& b);
};

struct SParseTables {
  SParseTable actions;
  SParseTable gotos;
  FixedStorageS<uint32_t> rule_lhs;
  FixedStorageS<uint32_t> rule_lengths;
  FixedStorageS<uint32_t> lexer_states;

  friend bool operator==(const SParseTables& a, const SParseTables& b);

  // Read and written by the same routine: version (u16, 1), the ACTION and
  // GOTO tables in the compact encoding (entry count, keys and values, row
  // count, row starts as u64), then the three arrays in the archive's mode.
  // Reading checks what the tables promise their users (QEL_ERR_BAD_FORMAT
  // otherwise): a version of at most 1, row starts ascending within the
  // entries, rule tables of equal counts with left sides within the GOTO
  // rows, shift and goto targets below the ACTION row count, reduced rules
  // below the rule count. An array that cannot be sized: QEL_ERR_NO_MEMORY.
  void transfer(QelBinaryArchive& archive);
};

// Tells the generator which lexer state a parser state needs.
class ILexerParserCoupling {
 public:
  // codes: the coded terminals (16-bit codes, sign-extended) of the state's
  // ACTION entries in entry order, duplicates and the end of input (0)
  // included. Writes the lexer state into slot and a result code into
  // result: 1000 or more when no single lexer state fits.
  virtual void lexer_state_for(int32_t& result, const std::vector<int32_t>& codes, uint32_t& slot) = 0;

 protected:
  ~ILexerParserCoupling() = default;
};

}  // namespace Qel::Compiler::LALR
