#pragma once
// The scanner run: a compiled description over a text. The multi-state
// lexer cuts the text into tokens, each reported to a listener; the token
// renamer may turn them into class marks for a sink; and the scanner may
// look for phrases: token automata tell where a phrase may start, a GLR
// parser (at most 256 heads) parses from there, and each accepted phrase is
// reported with its scope occurrences, the text ranges of the grammar
// symbols the description names.
//
// A run's state lives in a Parser::ParsingState, a continuation held by the
// caller: when the listener or the lexer throws, scan called again with the
// same holder goes on with the next token.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "compiler/qel_executable.h"
#include "compiler/qel_glr.h"
#include "compiler/qel_lexer.h"
#include "compiler/qel_renamer.h"
#include "foundation/concurrency/qel_continuation.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Compiler::GlobalObjectsScanner {

// Implemented by the caller; slots in order.
class IScannerListener {
 public:
  virtual ~IScannerListener() = default;
  virtual void begin_phrase(uint8_t tag) = 0;  // tag is always 0
  virtual void end_phrase() = 0;
  virtual void scope(int32_t scope, uint64_t start, uint64_t length) = 0;
  virtual void reserved() {}  // not called by the scanner
  virtual void token(int32_t token, uint64_t start, uint64_t length, int32_t kind) = 0;
};

// Scan flags: byte 1 renames tokens, byte 2 finds phrases.
inline constexpr uint32_t kScanRename = 0x0000FF00u;
inline constexpr uint32_t kScanPhrases = 0x00FF0000u;

class Parser {
 public:
  using GLR = LALR::GeneralizedParser<unsigned long long>;
  static constexpr int32_t kMaxHeads = 256;

  struct SPositionedToken {
    uint64_t start = 0;
    int32_t token = 0;
  };
  struct SScopeOccurrence {
    int32_t scope = 0;
    uint64_t start = 0;
    uint64_t length = 0;
  };

  class ParsingState;

  // The run configuration (the tables belong to an executable).
  LexicalAnalysis::SLexerConfiguration lexer_configuration;
  SRenamingView renaming;
  int32_t context_count = -1;
  bool start_at_text_begin = false;
  bool allow_overlap = false;
  LexicalAnalysis::SLexerTablesView lexer_tables;
  RegExpr::AFD::TableView pivot_automaton;
  RegExpr::AFD::TableView start_automaton;
  RegExpr::AFD::TableView context_automaton;
  std::vector<LALR::STablesView> pivot_tables;
  LALR::STablesView phrase_tables;
  const SExecutableDescription::SScopeDeduction* scope_deductions = nullptr;
  uint32_t scope_deduction_count = 0;
  // Caller slots.
  IScannerListener* listener = nullptr;
  LexicalAnalysis::MultiStateParser::Dump* dump = nullptr;
  IRenamingSink* renaming_sink = nullptr;
};

// The configuration of an executable: its arrays as views,
// start_at_text_begin from the phrase flag, allow_overlap from the second
// phrase flag.
Parser make_configuration(const SExecutableDescription& executable, int32_t error_token = -1,
                          bool report_failed_matches = false);

class Parser::ParsingState : public QelContinuation, public LexicalAnalysis::MultiStateParser::Dump {
 public:
  ParsingState();  // for the class information only: no tables, no text
  ParsingState(const Parser& configuration, QelTextEnumerator* text, uint32_t flags);
  ~ParsingState() override;

  // Runs to the end of the text (again from where an interrupted call
  // stopped).
  void run();

  // The lexer's tracing target when renaming is on.
  void state_switched(uint64_t position, int32_t new_state) override;
  void token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value) override;
  bool wants(int32_t event_kind) override;

  size_t buffered_tokens() const { return m_buffer.count(); }
  size_t running_parses() const { return m_parses.size(); }

 private:
  struct SRunningParse;
  struct SPendingPhrase;
  class Reducer;

  struct Automaton {
    RegExpr::AFD::Parser parser{RegExpr::AFD::TableView()};
    bool present() const { return !parser.view.is_empty(); }
  };

  // One token: the listener, the renamer, the phrases.
  void handle(int32_t token, int32_t kind, uint64_t start, uint64_t end);
  // false when the parse ended (accepted or failed); it is gone then.
  bool feed_phrase(std::list<SRunningParse>::iterator parse, const SPositionedToken& token);
  void scope_step(const SPositionedToken& token, uint64_t end);
  std::list<SRunningParse>::iterator start_parse(const LALR::STablesView& tables);
  // Feeds buffered tokens from index `from` on, the newest with end.
  void feed_buffered(std::list<SRunningParse>::iterator parse, size_t from, uint64_t end);
  void pivot_step(int32_t pivot, uint64_t end);
  // An accepted phrase waits here until the token's phrase work is done;
  // the listener hears it from report_pending, which a throwing listener
  // leaves at the call that threw.
  void accept(SRunningParse& parse);
  void report_pending();

  LexicalAnalysis::MultiStateParser m_lexer;
  std::unique_ptr<UserInterfaceRenamer> m_renamer;
  GapStorage<SPositionedToken> m_buffer;
  Automaton m_pivot, m_start, m_context;
  int32_t m_context_count = -1;
  bool m_record_tokens = false;
  size_t m_kept_tokens = 0;  // the buffer's bound (0: none)
  std::list<SRunningParse> m_parses;
  std::list<SPendingPhrase> m_pending_phrases;
  uint32_t m_report_step = 0;  // of the first pending phrase: 0 begin, 1 + i scope i, then end
  uint64_t m_serial = 0;       // of the token being handled
  Parser m_configuration;
  uint32_t m_flags = 0;
  // A token taken from the lexer but not handled yet (its handling threw).
  bool m_has_pending = false;
  int32_t m_pending_stage = 0;  // 0 the listener, 1 the renamer, 2 the phrases, 3 their reports
  int32_t m_pending_token = 0, m_pending_kind = 0;
  uint64_t m_pending_start = 0, m_pending_end = 0;
  bool m_finished = false;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(ParsingState);
};

// A continuation holder: one reference to whatever continuation it holds.
class ContinuationHolder {
 public:
  ContinuationHolder() = default;
  ContinuationHolder(const ContinuationHolder&) = delete;
  ContinuationHolder& operator=(const ContinuationHolder&) = delete;
  ~ContinuationHolder() { reset(nullptr); }
  QelContinuation* get() const { return m_held; }
  void reset(QelContinuation* continuation);

 private:
  QelContinuation* m_held = nullptr;
};

// Creates the parsing state in the holder when it holds none, then runs to
// the end of the text; result 0. Errors of the lexer and of the listener
// propagate; the state stays in the holder.
int32_t scan(const Parser& configuration, int32_t& result, QelTextEnumerator* text, uint32_t flags,
             ContinuationHolder& holder);

}  // namespace Qel::Compiler::GlobalObjectsScanner
