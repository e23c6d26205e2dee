#pragma once
// The token renamer: turns a scan's token stream into a tiling of the text
// by token classes for a sink. Every class mark covers the text from the
// end of the previous mark to the end of the current token; the tokens of
// a bracketed region (a comment or string made of several tokens) merge
// into one mark with the opener's class; an ambiguous token (one with an
// alternative class) is classed when the next token arrives, by whether
// the DFA of the token before it goes on with the character that follows
// it. Ranges of token text selected by part extractions go to the sink as
// well.
//
// Nothing is flushed at the end of the text: a last ambiguous token or an
// unclosed region gives no mark.
#include <cstdint>

#include "compiler/qel_lexer.h"

namespace Qel::Compiler::GlobalObjectsScanner {

// One per token id.
struct SExecutableTokenRenaming {
  static constexpr uint16_t kNoClass = 0xFFFF;
  uint16_t klass = 0;
  uint16_t alternative_class = kNoClass;  // not none: the token is ambiguous
  bool part_only = false;                 // only the extracted part is reported as a range
  bool nestable = false;                  // the region's openers nest
  // Two ranges of the token-id list: [openers_start, closers_start) the
  // openers, [closers_start, closers_end) the closers; closers make the
  // token a region opener.
  uint16_t openers_start = 0;
  uint16_t closers_start = 0;
  uint16_t closers_end = 0;
  friend bool operator==(const SExecutableTokenRenaming&, const SExecutableTokenRenaming&) = default;
  // Writes or reads class, alternative class, the two flags and the three
  // range bounds.
  void transfer(QelBinaryArchive& archive);
};

// The renaming part of a scanner configuration (not owned).
struct SRenamingView {
  const SExecutableTokenRenaming* records = nullptr;
  uint32_t record_count = 0;
  const uint32_t* token_ids = nullptr;
  uint32_t token_id_count = 0;
  // Indexed by the decoded accept value of a token's match.
  const LexicalAnalysis::STokenPartExtraction* extractions = nullptr;
  uint32_t extraction_count = 0;
};

// Implemented by the caller.
class IRenamingSink {
 public:
  virtual ~IRenamingSink() = default;
  virtual void begin_range(uint64_t position) = 0;
  virtual void end_range(uint64_t position) = 0;
  virtual void mark(uint16_t klass, uint64_t position) = 0;
};

class UserInterfaceRenamer {
 public:
  struct SToken {
    int32_t value = -1;  // decoded accept value
    int32_t token = -1;  // -1: none
    int32_t state = 0;
    int32_t dfa_state = 0;
    uint64_t end = 0;
  };

  UserInterfaceRenamer(const SRenamingView& view, QelTextEnumerator* text, IRenamingSink* sink);
  virtual ~UserInterfaceRenamer() = default;

  void set_lexer(const LexicalAnalysis::MultiStateParser* lexer) { m_lexer = lexer; }
  // The lexer's token hook: what the token just recognized left.
  virtual void on_token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value);
  // One token, after the hook filled the current record. A token without a
  // record throws QelError QEL_ERR_INCONSISTENT.
  void handle_token(int32_t token);
  void emit_mark(uint16_t klass, uint64_t end) {
    m_sink->mark(klass, m_last_mark_end);
    m_sink->mark(klass, end);
    m_last_mark_end = end;
  }
  void emit_range(uint64_t start, uint64_t end) {
    m_sink->begin_range(start);
    m_sink->end_range(end);
  }

  const SToken& before() const { return m_before; }
  const SToken& pending() const { return m_pending; }
  const SToken& current() const { return m_current; }
  bool region_open() const { return m_region_open; }
  uint64_t last_mark_end() const { return m_last_mark_end; }

 private:
  const SExecutableTokenRenaming& record_of(int32_t token) const {
    if (token < 0 || static_cast<uint32_t>(token) >= m_view.record_count) no_record();
    return m_view.records[token];
  }
  [[noreturn]] static void no_record();
  bool listed(uint32_t from, uint32_t to, int32_t token) const;
  void emit_ranges(const SExecutableTokenRenaming& record);

  SRenamingView m_view;
  QelTextEnumerator::Ptr m_text;
  IRenamingSink* m_sink;
  const LexicalAnalysis::MultiStateParser* m_lexer = nullptr;
  bool m_region_open = false;
  int32_t m_region_token = -1;
  int32_t m_depth = 0;
  SToken m_before, m_pending, m_current;
  uint64_t m_last_mark_end = 0;
};

}  // namespace Qel::Compiler::GlobalObjectsScanner
