#pragma once
// Executable descriptions: the compiled form of one scanner description,
// everything a scan needs at run time (lexer states and actions, the
// renaming block, the token automata that find phrases, the parse tables,
// the scope deductions) and nothing of the source. The scanner builder makes
// them; they are written to and read from the toolkit's binary archive so
// that descriptions need not be compiled at every start.
//
// Reading checks everything a scan would index with (after the nested DFA,
// NFA and parse-table readers' own checks), so that an executable read from
// outside can drive the lexer and the parser safely: a lexer action whose
// target is below -2 or at or above the state count, a renaming range
// beyond the token-id list, a scope deduction whose rule lies beyond the
// rule tables or whose first or last symbol lies outside 0 to the rule's
// length give QelError QEL_ERR_BAD_FORMAT. A lexer state of another kind than
// a table or a matcher stays readable (the lexer refuses it when entered).
#include <cstdint>
#include <list>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_lalr_tables.h"
#include "compiler/qel_lexer.h"
#include "compiler/qel_renamer.h"
#include "foundation/core/qel_desc_str.h"

namespace Qel::Compiler::GlobalObjectsScanner {

struct SExecutableDescription {
  using List = std::list<SExecutableDescription>;

  struct SPerPivot {
    LALR::SParseTables tables;
  };

  // A name given by the description to symbols of a reduced rule: the text
  // from symbol `first` to symbol `last` (0-based on the right-hand side; the
  // rule's length stands for the look-ahead token) is an occurrence of the
  // scope. Sorted by rule, then scope.
  struct SScopeDeduction {
    int32_t rule = 0;
    int32_t scope = 0;
    int32_t first = 0;
    int32_t last = 0;
    bool flag = false;  // not archived: reads as false
    // The comparison leaves the flag out.
    bool same_as(const SScopeDeduction& o) const {
      return rule == o.rule && scope == o.scope && first == o.first && last == o.last;
    }
  };

  // Paired tokens; kept with the executable only (not archived, not
  // compared, not filled by the builder).
  struct STokensPair {
    int32_t opener = -1;
    int32_t closer = -1;
  };

  // The class coding of the description's character classes and one value
  // per class (not archived, not compared).
  struct SCharacterClassifier {
    RegExpr::AFD::TableGenerator::SCharSetsTable classes;
    std::vector<int32_t> values;
  };

  static constexpr uint32_t kNoIdentifier = 0xFFFFFFFFu;

  uint32_t identifier = kNoIdentifier;
  bool flag = false;
  std::vector<LexicalAnalysis::SExecutableLexerState> lexer_states;
  std::vector<LexicalAnalysis::STokenAction> token_actions;
  SCharacterClassifier classifier;
  std::vector<QelDescStr> token_names;
  // The renaming block.
  std::vector<SExecutableTokenRenaming> renamings;
  std::vector<uint32_t> renaming_token_ids;
  std::vector<QelDescStr> class_names;
  std::vector<LexicalAnalysis::STokenPartExtraction> part_extractions;
  // The token pairs.
  std::vector<STokensPair> token_pairs;
  std::vector<QelDescStr> pair_names[3];
  int32_t phrase_mode = 0;
  bool phrase_flag = false;
  RegExpr::AFD::SAfdTables pivot_automaton;
  std::vector<SPerPivot> pivot_tables;
  RegExpr::AFD::SAfdTables start_automaton;
  RegExpr::AFD::SAfdTables context_automaton;
  int32_t context_count = 0;
  bool second_phrase_flag = false;  // false unless read from an archive
  LALR::SParseTables parser_tables;
  std::vector<SScopeDeduction> scope_deductions;
  std::vector<QelDescStr> scope_names;

  // Writes or reads one executable (format version 1), depending on the
  // archive's direction. A newer version or damaged contents give QelError
  // QEL_ERR_BAD_FORMAT, an array that cannot be sized QEL_ERR_NO_MEMORY;
  // data that end early leave the archive failed. The scope deductions are
  // always written compact, whatever the archive's mode.
  void archive(QelBinaryArchive& archive);
  // Writes a list (version 1, the count, each executable) or reads one,
  // appending the executables read to the list.
  static void archive_list(QelBinaryArchive& archive, List& list);

  // Everything but the token names, the classifier and the token pairs.
  bool equals(const SExecutableDescription& other) const;

  // The views a scan runs with (they refer to this executable's arrays).
  LexicalAnalysis::SLexerTablesView lexer_view() const {
    return {lexer_states.data(), static_cast<uint32_t>(lexer_states.size()), token_actions.data(),
            static_cast<uint32_t>(token_actions.size())};
  }
  SRenamingView renaming_view() const {
    return {renamings.data(),         static_cast<uint32_t>(renamings.size()),
            renaming_token_ids.data(), static_cast<uint32_t>(renaming_token_ids.size()),
            part_extractions.data(),  static_cast<uint32_t>(part_extractions.size())};
  }

 private:
  // QelError QEL_ERR_BAD_FORMAT when something read would index outside
  // its arrays.
  void check() const;
};

}  // namespace Qel::Compiler::GlobalObjectsScanner
