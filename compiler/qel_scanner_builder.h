#pragma once
// The scanner builder: compiles scanner descriptions (lexer states and
// their tokens as regular expressions, token actions, renaming classes, a
// grammar for phrases, the token pattern that starts a phrase, scope
// deductions) into executable descriptions that GlobalObjectsScanner runs.
//
// Descriptions have no text form: callers build them in memory. The build
// numbers the grammar, generates its LALR(1) or LR(1) tables and, while the
// generator runs, couples every parser state to a lexer state made for
// exactly the terminals that state accepts (TokenGroupStatesBuilder). Then
// every lexer state becomes a DFA table or a matcher program, the phrase
// start pattern becomes token automata and the scope deductions a sorted
// table.
//
// Results: build answers 0 or an error code with its message in the saved
// error: 1001 "lexer accepts empty regular expression for $0 !" stops the
// build at once; a QelError raised while the token automata are built is
// kept and answered once the build is complete. A terminal conflict found
// by the coupling (1088) goes only to the dump (its message is the
// thread's last error description when the dump hears of it); the build
// still answers 0. Internal faults of the coupling (1003), of the table
// generator and of the DFA and NFA compilers propagate as QelError.
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/qel_exclusion_classes.h"
#include "compiler/qel_executable.h"
#include "compiler/qel_grammar.h"
#include "compiler/qel_lalr.h"
#include "compiler/qel_regexpr.h"
#include "foundation/core/qel_error.h"

namespace Qel::Compiler::GlobalObjectsScanner {

struct SScannerDescription {
  // One way of writing a terminal: its expression with the accept value
  // (the token action's index) it ends in, the token number under which
  // the exclusion classes hold its values (-1: none) and where it was
  // written, for messages.
  struct STerminalEntry {
    RegExpr::NodeRef expression;
    int32_t accept_value = 0;
    int32_t exclusion_key = -1;
    QelDescStr generated_at;
  };
  // Indexed by terminal code: the lexer state producing it and its entries
  // (the first entry's key and text stand for the terminal).
  struct STerminalDefinition {
    int32_t lexer_state = 0;
    std::vector<STerminalEntry> entries;
  };
  struct SBaseState {
    QelDescStr name;
    bool option_flag = false;
    uint32_t universe = 2;
  };
  struct SLexerDefinition {
    std::vector<STerminalDefinition> terminals;
    std::vector<SBaseState> states;
    // Shared by copies of the description; assign_bits done by the caller.
    std::shared_ptr<ExclusionClasses> exclusion_classes = std::make_shared<ExclusionClasses>();
  };
  // A character class; an empty set without a category as the last entry
  // is the catch-all that gives the default value.
  struct SCharacterClass {
    RegExpr::CharSet::Ref set;
    int32_t category = RegExpr::kNoCategory;
    int32_t value = -1;
  };
  struct SToken {
    RegExpr::NodeRef expression;
    int32_t accept_value = 0;
  };
  struct SLexerState {
    int32_t kind = LexicalAnalysis::SExecutableLexerState::kTable;
    QelDescStr name;
    bool option_flag = false;
    uint32_t universe = 2;
    std::vector<SToken> tokens;  // kind 0
    // Kind 1.
    bool keep_part_private = false;
    bool matcher_flag = false;
    RegExpr::NodeRef start_pattern;  // either may be absent
    RegExpr::NodeRef end_pattern;
    bool use_context = false;
    bool use_token_part = false;
    int32_t content_token = -1;
    int32_t end_token = -1;
    LexicalAnalysis::SExecutableLexerState::STrailingBlock trailing_block;
  };
  struct SRenamingDefinition {
    QelDescStr class_name;
    QelDescStr alternative_class_name;  // empty: none
    bool part_only = false;
    uint16_t openers_start = 0;
    uint16_t closers_start = 0;
    uint16_t closers_end = 0;
    bool nestable = false;
  };
  struct SPhraseOptions {
    int32_t mode = 0;  // 2: phrases start where the start pattern matches
    bool flag = false;  // phrase parses also start at the text's first token
    RuleSetPointer root;
    bool keep_conflicts = false;
    int32_t table_mode = 0;  // 0 LALR(1), 1 canonical LR(1)
    RegExpr::NodeRef start_pattern;  // over token ids
    int32_t context_count = -1;
  };
  // rule -1: every rule of the non-terminal (else its index in the set);
  // symbol -1: the whole rule.
  struct SScopeDeductionDefinition {
    RuleSet* non_terminal = nullptr;
    int32_t rule = -1;
    int32_t symbol = -1;
    int32_t scope = 0;
    bool flag = false;
  };

  uint32_t identifier = SExecutableDescription::kNoIdentifier;
  bool flag = false;
  SLexerDefinition lexer;
  std::vector<SCharacterClass> character_classes;
  std::vector<SLexerState> lexer_states;
  std::vector<LexicalAnalysis::STokenAction> token_actions;  // by accept value
  std::vector<QelDescStr> token_names;                        // by terminal code
  std::vector<uint32_t> renaming_token_ids;
  std::vector<SRenamingDefinition> renamings;  // by token id
  SPhraseOptions phrases;
  std::vector<int32_t> reserved;  // only tested for emptiness
  std::vector<SScopeDeductionDefinition> scope_deductions;
  std::vector<QelDescStr> scope_names;
};

namespace Builder {

// The lexer coupling of the table generator: one lexer state per group of
// terminals that parser states accept together, made from the terminal
// definitions of their common base state.
class TokenGroupStatesBuilder : public LALR::ILexerParserCoupling {
 public:
  struct SStateInfo {
    int32_t base_state = 0;
    int32_t exclusion_mask = 0;
  };

  TokenGroupStatesBuilder(const std::vector<QelDescStr>& token_names,
                          const SScannerDescription::SLexerDefinition& lexer, uint32_t description_state_count)
      : m_token_names(token_names), m_lexer(lexer), m_description_states(description_state_count) {}
  virtual ~TokenGroupStatesBuilder() = default;

  // Writes the group's lexer state number into slot (result 0), or leaves
  // the slot and answers 1088 with its message (kept in last_conflict).
  // The end of input (code 0) is produced by every state and takes no part.
  void lexer_state_for(int32_t& result, const std::vector<int32_t>& codes, uint32_t& slot) override;

  const std::vector<SScannerDescription::SLexerState>& group_states() const { return m_groups; }
  const std::vector<SStateInfo>& infos() const { return m_infos; }
  const QelSavedError& last_conflict() const { return m_last_conflict; }

 private:
  const SScannerDescription::STerminalDefinition* definition(int32_t code) const;
  QelDescStr token_name(int32_t code) const;
  QelDescStr state_name(int32_t state) const;
  void conflict(int32_t& result, int32_t conflicting, int32_t offending, const QelDescStr& reason);

  const std::vector<QelDescStr>& m_token_names;
  const SScannerDescription::SLexerDefinition& m_lexer;
  uint32_t m_description_states;
  std::vector<SScannerDescription::SLexerState> m_groups;
  std::vector<SStateInfo> m_infos;
  QelSavedError m_last_conflict;
};

}  // namespace Builder

// Appends one executable per description and builds it; the first code of
// 1000 or more stops the list and is answered (its message in result).
int32_t build_all(QelSavedError& result, const std::vector<SScannerDescription>& descriptions,
                  SExecutableDescription::List& executables, std::vector<QelSavedError>* errors,
                  LALR::TableGenerator::Dump* dump);
// Builds the executable of one description; errors of 1000 or more also go
// to the collector when one is given.
int32_t build(QelSavedError& result, const SScannerDescription& description, SExecutableDescription& executable,
              std::vector<QelSavedError>* errors, LALR::TableGenerator::Dump* dump);

}  // namespace Qel::Compiler::GlobalObjectsScanner
