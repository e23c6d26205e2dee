#pragma once
// The multi-state lexer: cuts a text into tokens with several lexer states.
//
// One state is current at any moment. A table state recognizes its tokens
// with one DFA (longest match, the lowest accept value among equal
// lengths); a matcher state searches forward for a closing pattern with an
// NFA program compiled when the state is entered, which may hold text of
// the token that opened it (code points 0xE001, the token's text, and
// 0xE002, a part of it; the dynamic sets 0xE003/0xE004 test membership in
// those two strings, 0xE005/0xE006 their complements). A recognized token
// may carry an action: switch now, push and switch, return to the state on
// top of the stack, or queue a switch that a later token triggers or
// cancels.
//
// The text comes from a text enumerator, read chunk by chunk (never whole);
// positions are 64-bit code-unit indexes. Internal inconsistencies throw
// QelError QEL_ERR_INCONSISTENT (1003), among them tables whose matcher
// contents of no text keep entering matchers at one place, which would
// give tokens without end.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_nfa.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel::Compiler::LexicalAnalysis {

// Which part of a token's text is taken: offsets >= 0 count from the
// token's start, negative ones from its end (-1 is the end itself). The
// default (0, -1, no trim) is the whole token.
struct STokenPartExtraction {
  int32_t start = 0;
  int32_t end = -1;
  bool trim = false;
  QelDescStr trim_characters;  // empty: white space

  bool is_default() const { return start == 0 && end == -1 && !trim && trim_characters.is_empty(); }
  uint32_t hash() const;
  friend bool operator==(const STokenPartExtraction& a, const STokenPartExtraction& b) {
    return a.start == b.start && a.end == b.end && a.trim == b.trim && a.trim_characters == b.trim_characters;
  }

  // The positions the offsets select in the token range [token_start,
  // token_end), kept inside it; part_end <= part_start means an empty part.
  void resolve(uint64_t token_start, uint64_t token_end, uint64_t& part_start, uint64_t& part_end) const;
  // Writes or reads start, end, trim and the trim characters.
  void transfer(QelBinaryArchive& archive);
  // The selected text of the token range, trimmed as asked.
  QelDescStr extract(QelTextEnumerator& text, uint64_t token_start, uint64_t token_end) const;
  // The same over a string, the offsets counted in code points: QelError
  // QEL_ERR_INCONSISTENT "while extracting token data" when an offset steps
  // out of the string.
  QelDescStr extract(const QelDescStr& token) const;

 private:
  void trim_part(QelDescStr& part) const;
};

struct STokenAction {
  static constexpr int32_t kNoTarget = -1;
  static constexpr int32_t kPopTarget = -2;
  static constexpr uint32_t kSkippedToken = 0xFFFFFFFFu;

  int32_t target = kNoTarget;
  uint32_t token = kSkippedToken;
  int32_t kind = 0;  // 0 switch now, 1 queue at the tail, 2 at the head, 3 push then switch
  QelDescStr trigger_set;  // each code unit a token id
  QelDescStr cancel_set;
  bool action_flag = false;  // carried from the description, stored only
  STokenPartExtraction part;
  bool mirror_part = false;

  uint32_t hash() const;
  // Writes or reads target, kind, token, the two sets, the two flags and
  // the part.
  void transfer(QelBinaryArchive& archive);
  friend bool operator==(const STokenAction& a, const STokenAction& b) {
    return a.target == b.target && a.token == b.token && a.kind == b.kind && a.trigger_set == b.trigger_set &&
           a.cancel_set == b.cancel_set && a.action_flag == b.action_flag && a.part == b.part &&
           a.mirror_part == b.mirror_part;
  }
};

// Whether a set of token ids (one per code unit) holds the token.
bool token_set_holds(const QelDescStr& set, uint32_t token);

struct SExecutableLexerState {
  static constexpr int32_t kTable = 0;
  static constexpr int32_t kMatcher = 1;
  // Carried over from the description; stored, compared and serialized only.
  struct STrailingBlock {
    bool flag = false;
    int32_t values[3] = {0, 0, 0};
    friend bool operator==(const STrailingBlock&, const STrailingBlock&) = default;
  };

  int32_t kind = kTable;
  QelDescStr name;
  bool option_flag = false;  // stored only
  RegExpr::AFD::SAfdTables dfa;  // kind 0
  // Kind 1 only.
  bool has_start_pattern = false;
  bool has_end_pattern = false;  // capture group 0 is the end pattern
  bool keep_part_private = false;
  bool matcher_flag = false;  // stored only
  RegExpr::NFA::SProgram program;
  bool use_context = false;
  bool use_token_part = false;
  int32_t content_token = -1;
  int32_t end_token = -1;
  STrailingBlock trailing_block;

  friend bool operator==(const SExecutableLexerState& a, const SExecutableLexerState& b);
  // Writes or reads kind, name, the option flag and the trailing block (its
  // flag, then its first, third and second values), then for a table state
  // the DFA tables, for a matcher state the program template, its six
  // flags and its two tokens; other kinds carry nothing more. The tables
  // and the program read are checked (QelError QEL_ERR_BAD_FORMAT).
  void transfer(QelBinaryArchive& archive);
};

// The lexer's part of the scanner's parser configuration.
struct SLexerConfiguration {
  int32_t error_token = -1;  // -1: none
  bool report_failed_matches = false;
};

// The lexer tables: the state array and the action array (not owned).
struct SLexerTablesView {
  const SExecutableLexerState* states = nullptr;
  uint32_t state_count = 0;
  const STokenAction* actions = nullptr;
  uint32_t action_count = 0;
};

class MultiStateParser {
 public:
  // The tracing target; the base does nothing.
  class Dump {
   public:
    virtual ~Dump() = default;
    virtual void state_switched(uint64_t /*position*/, int32_t /*new_state*/) {}
    virtual void partial_accept(uint64_t /*position*/, int32_t /*accept_value*/) {}
    virtual int32_t trace_slice_length() { return -1; }
    virtual void token_recognized(uint64_t /*end*/, int32_t /*state*/, int32_t /*dfa_state*/, int32_t /*value*/) {}
    // Event kinds: 0 state switches, 1 tokens.
    virtual bool wants(int32_t /*event_kind*/) { return false; }
  };

  // Token kinds of next_token.
  static constexpr int32_t kTokenMatched = 0;
  static constexpr int32_t kTokenError = 1;
  static constexpr int32_t kTokenFailedMatch = 2;

  MultiStateParser();
  ~MultiStateParser();
  MultiStateParser(const MultiStateParser&) = delete;
  MultiStateParser& operator=(const MultiStateParser&) = delete;

  // Binds the tables (which must outlive the lexer) and the text, then
  // reset.
  void open(const SLexerConfiguration& configuration, const SLexerTablesView& tables, QelTextEnumerator* text);
  // State 0 at position 0, nothing pending or stacked.
  void reset();
  void set_dump(Dump* dump);

  // The next token: true with its id and kind, false once the end token
  // (0) has been returned. The caller sets kind to 0 before each call.
  bool next_token(int32_t& token, int32_t& kind);

  // Whether the DFA of a table state goes on from dfa_state with c; false
  // for a matcher state or a state outside the tables.
  bool table_state_accepts(int32_t state, int32_t dfa_state, uint32_t c) const;

  uint64_t position() const { return m_position; }
  // Where the token last returned starts (after the matches skipped).
  uint64_t token_start() const { return m_token_start; }
  int32_t state() const { return m_state; }
  uint64_t text_length() const { return m_length; }
  QelTextEnumerator* text() const { return m_text.get(); }
  size_t stack_depth() const { return m_stack.size(); }
  size_t pending_count() const { return m_pending.size(); }

 private:
  struct PendingNode {
    const STokenAction* action;
    uint64_t start;
    uint64_t end;
  };
  class ChunkCursor;

  // A match in the current state: its value, true on success.
  bool match_token(int32_t& value);
  bool match_table(const SExecutableLexerState& state, int32_t& value);
  // The DFA's run over the loaded chunk of one-byte code points from unit
  // `at`, as RegExpr::AFD::Parser::run does it; true when it stopped.
  bool run_bytes(RegExpr::AFD::Parser& dfa, uint64_t& at, uint64_t end, int64_t& budget) const;
  bool match_matcher(const SExecutableLexerState& state, int32_t& value);
  void apply_action(const STokenAction& action, uint64_t start, uint64_t end);
  void check_pending_action(int32_t token);
  void switch_state(const STokenAction& action, bool has_range, uint64_t start, uint64_t end);
  void enter_matcher(const SExecutableLexerState& state, const STokenAction* action, bool has_range, uint64_t start,
                     uint64_t end);
  void select_state(int32_t state);
  // Counts the tokens of no text at one place (from `start`, where the
  // token just matched began): QelError QEL_ERR_INCONSISTENT when more
  // follow one another than the states can give without a loop.
  void note_progress(uint64_t start);

  // The chunk holding the position (the next chunk when the position is at
  // the end of the chunk loaded); false at the end of the text.
  bool load_chunk_at(uint64_t position);
  // The code point at the position and its units; false at the end.
  bool code_point_at(uint64_t position, uint32_t& c, uint32_t& units);

  SLexerConfiguration m_configuration;
  SLexerTablesView m_tables;
  QelTextEnumerator::Ptr m_text;
  uint64_t m_length = 0;
  QelDescStr m_chunk;
  uint64_t m_chunk_start = 0;
  uint64_t m_chunk_units = 0;  // the chunk's length
  uint8_t m_chunk_form = 0;    // how its units read as code points
  // Per table state, the class of each byte value: the DFA's loop over
  // chunks of one-byte code points.
  std::vector<std::vector<uint16_t>> m_byte_classes;
  uint64_t m_position = 0;
  uint64_t m_token_start = 0;
  int32_t m_state = 0;
  std::vector<uint32_t> m_stack;
  std::list<PendingNode> m_pending;
  std::vector<RegExpr::AFD::Parser> m_dfas;  // one per state

  // The matcher state in use.
  int32_t m_matcher_state = -1;  // the state its program was prepared for
  int32_t m_prepared_state = -1;  // the state of the program made last
  uint32_t m_prepared_count = 0;  // the strings spliced into it
  RegExpr::NFA::SProgram m_program;
  std::unique_ptr<RegExpr::NFA::Parser> m_nfa;
  RegExpr::NFA::Parser::Lists m_lists;
  RegExpr::NFA::TrivialDynamicCharSetTest m_dynamic;
  QelDescStr m_context_text;
  QelDescStr m_token_part;
  bool m_content_delivered = false;
  int64_t m_matcher_end = -1;
  bool m_matcher_done = false;  // the end token was given, the state not left yet

  // Tokens of no text given in a row at m_still_position.
  uint64_t m_still_position = 0;
  uint64_t m_still_tokens = 0;

  bool m_end_reported = false;
  Dump* m_dump = nullptr;
  bool m_token_events = false;
  int32_t m_slice_length = -1;
};

}  // namespace Qel::Compiler::LexicalAnalysis
