/*
 * Runs a compiled description over a text and keeps enough state to go on after a throw.
 * make_configuration turns an executable into views, scan puts a ParsingState into the holder or
 * takes the one already there, and run pulls tokens from the lexer and passes them to handle.
 * There a token goes to the listener, the renamer, the running parses and then scope_step, which
 * may start new parses; accepted phrases queue up and are reported last. m_pending_stage and
 * m_report_step record how far this got, so their updates have to stay behind the calls they
 * account for.
 */
#include "compiler/qel_scanner.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Qel::Compiler::GlobalObjectsScanner {

namespace {

// Where renaming is asked for without a sink: the marks go nowhere.
class NullSink : public IRenamingSink {
 public:
  void begin_range(uint64_t) override {}
  void end_range(uint64_t) override {}
  void mark(uint16_t, uint64_t) override {}
};
NullSink g_null_sink;

}  // namespace

// The scope deductions are taken by pointer, so the executable must outlive the configuration and
// any parsing state made from it. The caller slots stay null here; set them before the first scan,
// because ParsingState works on its own copy.
Parser make_configuration(const SExecutableDescription& executable, int32_t error_token, bool report_failed_matches) {
  Parser p;
  p.lexer_configuration.error_token = error_token;
  p.lexer_configuration.report_failed_matches = report_failed_matches;
  p.renaming = executable.renaming_view();
  p.context_count = executable.context_count;
  p.start_at_text_begin = executable.phrase_flag;
  p.allow_overlap = executable.second_phrase_flag;
  p.lexer_tables = executable.lexer_view();
  p.pivot_automaton = RegExpr::AFD::TableView(executable.pivot_automaton);
  p.start_automaton = RegExpr::AFD::TableView(executable.start_automaton);
  p.context_automaton = RegExpr::AFD::TableView(executable.context_automaton);
  // The order matters: the pivot automaton's match result is the index into this list.
  for (const auto& pivot : executable.pivot_tables) p.pivot_tables.emplace_back(pivot.tables);
  p.phrase_tables = LALR::STablesView(executable.parser_tables);
  p.scope_deductions = executable.scope_deductions.data();
  p.scope_deduction_count = static_cast<uint32_t>(executable.scope_deductions.size());
  return p;
}

struct Parser::ParsingState::SRunningParse {
  GLR parser;
  CombStorage<SScopeOccurrence> occurrences{4};
  uint8_t tag = 0;
  uint64_t fed = 0;  // the serial of the last token the run loop fed it
};

// Holds the occurrences apart from the parser, so that feed_phrase can erase the parse before the
// listener has heard of the phrase.
struct Parser::ParsingState::SPendingPhrase {
  uint8_t tag = 0;
  CombStorage<SScopeOccurrence> occurrences{4};
};

// Records the scope occurrences of every reduced rule of one parse.
class Parser::ParsingState::Reducer : public GLR::IReducer {
 public:
  Reducer(const Parser& configuration, SRunningParse& parse) : m_configuration(configuration), m_parse(parse) {}
  virtual ~Reducer() = default;
  unsigned long long reduce_value(GLR& parser, uint32_t head, int32_t rule, int32_t /*token*/,
                                  unsigned long long position) override {
    const auto* first = m_configuration.scope_deductions;
    const auto* last = first + m_configuration.scope_deduction_count;
    // The binary search needs the deductions sorted by rule, then by scope. With entries for rules
    // 2, 5, 5, 7 and rule 5 reduced, it lands on index 1, and the loop below records two
    // occurrences and stops at 7.
    const auto* at = std::lower_bound(first, last, std::make_pair(rule, 0), [](const auto& d, const auto& key) {
      return d.rule < key.first || (d.rule == key.first && d.scope < key.second);
    });
    for (; at != last && at->rule == rule; ++at) {
      const unsigned long long start = parser.symbol_position(head, rule, at->first, position);
      const unsigned long long end = parser.symbol_position(head, rule, at->last, position);
      // Positions 12 and 20 give length 8. An end before the start gives 0, where the unsigned
      // subtraction would wrap to a huge length.
      const SScopeOccurrence occurrence{at->scope, start, end >= start ? end - start : 0};
      if (m_parse.occurrences.push_back(occurrence) == 0xFFFFFFFFu) throw std::bad_alloc();
    }
    return parser.symbol_position(head, rule, 0, position);
  }

 private:
  const Parser& m_configuration;
  SRunningParse& m_parse;
};

// scan uses this class information to recognize its own state in a holder. The macro creates
// objects through the default constructor, so that one has to exist.
wxIMPLEMENT_DYNAMIC_CLASS(Parser::ParsingState, QelContinuation);

Parser::ParsingState::ParsingState() = default;

Parser::ParsingState::ParsingState(const Parser& configuration, QelTextEnumerator* text, uint32_t flags)
    : m_context_count(configuration.context_count), m_configuration(configuration), m_flags(flags) {
  m_lexer.open(configuration.lexer_configuration, configuration.lexer_tables, text);
  m_renamer = std::make_unique<UserInterfaceRenamer>(
      configuration.renaming, text, configuration.renaming_sink ? configuration.renaming_sink : &g_null_sink);
  m_renamer->set_lexer(&m_lexer);
  m_pivot.parser.view = configuration.pivot_automaton;
  m_start.parser.view = configuration.start_automaton;
  m_context.parser.view = configuration.context_automaton;
  // A count -m below -1 takes m buffered tokens, which only a buffer
  // recorded for it holds (no automaton asks for them then); without the
  // pivot and context automata, which walk the whole buffer, the newest m
  // are all it keeps.
  m_record_tokens = m_pivot.present() || m_context.present() || m_context_count < -1;
  // A count of -3 keeps 3 tokens. Widening before the negation keeps the smallest int32_t from
  // overflowing.
  if (!m_pivot.present() && !m_context.present() && m_context_count < -1)
    m_kept_tokens = static_cast<size_t>(-int64_t(m_context_count));
  // When renaming is on, this object takes the lexer's dump slot and passes the events on to the
  // configured dump.
  m_lexer.set_dump((flags & kScanRename) ? static_cast<LexicalAnalysis::MultiStateParser::Dump*>(this)
                                         : configuration.dump);
}

Parser::ParsingState::~ParsingState() = default;

void Parser::ParsingState::state_switched(uint64_t position, int32_t new_state) {
  if (m_configuration.dump) m_configuration.dump->state_switched(position, new_state);
}

// This has to fill the renamer's current record before handle calls handle_token for the same
// token.
void Parser::ParsingState::token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value) {
  if (m_flags & kScanRename) m_renamer->on_token_recognized(end, state, dfa_state, value);
  if (m_configuration.dump) m_configuration.dump->token_recognized(end, state, dfa_state, value);
}

bool Parser::ParsingState::wants(int32_t event_kind) {
  if (event_kind == 1 && (m_flags & kScanRename)) return true;
  return m_configuration.dump && m_configuration.dump->wants(event_kind);
}

void Parser::ParsingState::run() {
  for (;;) {
    if (!m_has_pending) {
      if (m_finished) return;
      const uint64_t p0 = m_lexer.position();
      int32_t token = 0, kind = 0;
      if (!m_lexer.next_token(token, kind)) {
        m_finished = true;
        return;
      }
      // The end of the text is a plain token, whatever came before it.
      if (token == 0 && m_lexer.position() >= m_lexer.text_length()) kind = 0;
      // Set before handle runs and cleared after it returns, so a throw leaves the token here and
      // the next run handles it before asking the lexer for another.
      m_has_pending = true;
      m_pending_stage = 0;
      // Counts tokens taken, not attempts. A parse whose fed already equals it is skipped when the
      // token is handled again.
      ++m_serial;
      m_pending_token = token;
      m_pending_kind = kind;
      m_pending_start = p0;
      m_pending_end = m_lexer.position();
    }
    handle(m_pending_token, m_pending_kind, m_pending_start, m_pending_end);
    m_has_pending = false;
  }
}

// The stages let a token whose handling threw be handled again from the
// step that threw: the listener call that failed is made again, nothing
// before it is repeated.
void Parser::ParsingState::handle(int32_t token, int32_t kind, uint64_t start, uint64_t end) {
  if (m_pending_stage == 0) {
    if (m_configuration.listener) m_configuration.listener->token(token, start, end - start, kind);
    m_pending_stage = 1;
  }
  if (m_pending_stage == 1) {
    if (m_flags & kScanRename) m_renamer->handle_token(token);
    m_pending_stage = 2;
  }
  if (m_pending_stage == 2) {
    if (m_flags & kScanPhrases) {
      const SPositionedToken positioned{start, token};
      for (auto parse = m_parses.begin(); parse != m_parses.end();) {
        // Taken first because feed_phrase may erase the parse, which invalidates its iterator but
        // no other one of the list.
        const auto next = std::next(parse);
        if (parse->fed != m_serial) {
          parse->fed = m_serial;
          (void)feed_phrase(parse, positioned);
        }
        parse = next;
      }
      // Comes after the loop, so a parse started here gets this token through scope_step or not at
      // all, and gets the next one from the loop.
      scope_step(positioned, end);
    }
    m_pending_stage = 3;
  }
  report_pending();
}

// When no head shifts the token, the heads are put back in play and token 0, the end marker, is
// fed at the same position. A phrase that is complete before the token is thus accepted without
// it; if the end marker is refused as well, the parse is dropped. The iterator must not be used
// after a false result.
bool Parser::ParsingState::feed_phrase(std::list<SRunningParse>::iterator parse, const SPositionedToken& token) {
  GLR& parser = parse->parser;
  Reducer reducer(m_configuration, *parse);
  bool reduced = false;
  if (parser.feed(token.token, token.start, reducer, reduced) != 0) {
    // No head took it: the phrase may end here.
    for (uint32_t h = 0; h < parser.head_count(); ++h) parser.head(h).done = false;
    if (parser.feed(0, token.start, reducer, reduced) != 0) {
      m_parses.erase(parse);
      return false;
    }
  }
  if (reduced) parser.merge_heads();
  if (parser.is_accepted()) {
    accept(*parse);
    m_parses.erase(parse);
    return false;
  }
  return true;
}

void Parser::ParsingState::accept(SRunningParse& parse) {
  if (!m_configuration.listener) return;
  m_pending_phrases.emplace_back();
  m_pending_phrases.back().tag = parse.tag;
  m_pending_phrases.back().occurrences = std::move(parse.occurrences);
}

void Parser::ParsingState::report_pending() {
  IScannerListener* hearer = m_configuration.listener;
  while (!m_pending_phrases.empty()) {
    const SPendingPhrase& phrase = m_pending_phrases.front();
    const uint32_t count = phrase.occurrences.count();
    if (hearer) {
      // With two scopes the step goes 0, 1, 2, 3: begin_phrase, scope 0, scope 1, then end_phrase.
      // If scope 1 throws, the step stays 2 and the next attempt starts there, without a second
      // begin_phrase.
      if (m_report_step == 0) {
        hearer->begin_phrase(phrase.tag);
        m_report_step = 1;
      }
      for (; m_report_step <= count; ++m_report_step) {
        const SScopeOccurrence& o = *phrase.occurrences.get(m_report_step - 1);
        hearer->scope(o.scope, o.start, o.length);
      }
      hearer->end_phrase();
    }
    m_report_step = 0;
    m_pending_phrases.pop_front();
  }
}

std::list<Parser::ParsingState::SRunningParse>::iterator Parser::ParsingState::start_parse(
    const LALR::STablesView& tables) {
  m_parses.emplace_back();
  auto parse = std::prev(m_parses.end());
  parse->parser.init(tables, kMaxHeads);
  return parse;
}

void Parser::ParsingState::feed_buffered(std::list<SRunningParse>::iterator parse, size_t from, uint64_t end) {
  (void)end;  // a token's end is the next one's start; the parser takes starts only
  const size_t count = m_buffer.count();
  for (size_t i = from; i < count; ++i)
    if (!feed_phrase(parse, *m_buffer.item(static_cast<uint32_t>(i)))) return;
}

void Parser::ParsingState::scope_step(const SPositionedToken& token, uint64_t end) {
  // While a phrase is being parsed without overlap, its tokens are neither buffered nor shown to
  // the automata. The token that ended a parse does get past this test, since the parse is already
  // gone.
  if (!m_parses.empty() && !m_configuration.allow_overlap) return;
  if (m_record_tokens) {
    if (!m_buffer.insert(m_buffer.count(), &token, 1)) throw std::bad_alloc();
    if (m_kept_tokens && m_buffer.count() > m_kept_tokens)
      m_buffer.remove(0, static_cast<uint32_t>(m_buffer.count() - m_kept_tokens));
  }
  if (m_start.present()) {
    if (token.start == 0 && m_configuration.start_at_text_begin) {
      const auto parse = start_parse(m_configuration.phrase_tables);
      (void)feed_phrase(parse, token);
    }
    RegExpr::AFD::Parser::Match& match = m_start.parser.match;
    if (!m_start.parser.feed(static_cast<uint32_t>(token.token), 1)) return;
    // The token that made the match fail is not fed again; a new match begins with the next token.
    if (match.result < 0) {
      RegExpr::AFD::Parser::reset(match);
      return;
    }
    const size_t buffered = m_buffer.count();
    size_t k = 0;
    if (m_context_count == -1) {
      k = 0;
    } else if (m_context_count < 0) {
      k = static_cast<size_t>(-int64_t(m_context_count));
    } else {
      RegExpr::AFD::Parser::reset(m_context.parser.match);
      size_t counted = 0;
      for (size_t i = buffered; i-- > 0;) {
        ++counted;
        if (m_context.parser.feed(static_cast<uint32_t>(m_buffer.item(static_cast<uint32_t>(i))->token), 1)) break;
      }
      // The context automaton reads from the newest token backwards. If it stops after 4 tokens
      // and the count is 1, k is 3 and the parse starts with the 3 newest tokens.
      k = counted > static_cast<size_t>(m_context_count) ? counted - static_cast<size_t>(m_context_count) : 0;
    }
    k = std::min(k, buffered);  // never more than the buffer holds
    const auto parse = start_parse(m_configuration.phrase_tables);
    if (k > 0) feed_buffered(parse, buffered - k, end);
    RegExpr::AFD::Parser::reset(match);
    return;
  }
  if (m_pivot.present()) {
    if (!m_pivot.parser.feed(static_cast<uint32_t>(token.token), 1)) return;
    const int32_t pivot = m_pivot.parser.match.result;
    if (pivot >= 0) pivot_step(pivot, end);
    RegExpr::AFD::Parser::reset(m_pivot.parser.match);
  }
}

// The walk from the newest buffered token backwards through the pivot's
// parser: it goes on while no head shifts a token and stops at the first
// one shifted; a phrase starts when the parser had accepted alone after the
// last feed of the walk.
void Parser::ParsingState::pivot_step(int32_t pivot, uint64_t end) {
  if (static_cast<size_t>(pivot) >= m_configuration.pivot_tables.size()) return;
  GLR walker(m_configuration.pivot_tables[static_cast<size_t>(pivot)], kMaxHeads);
  const size_t buffered = m_buffer.count();
  size_t walked = 0;
  bool accepted = false;
  for (size_t i = buffered; i-- > 0;) {
    const SPositionedToken& t = *m_buffer.item(static_cast<uint32_t>(i));
    bool reduced = false;
    const int shifted = walker.feed_fixed(t.token, t.start, static_cast<unsigned long long>(-1), reduced);
    if (shifted == 0) break;
    ++walked;
    accepted = walker.accepted_single();
  }
  if (!accepted) return;
  // j tokens older than the phrase go; a walk past every buffered token
  // (j negative) found no start.
  const int64_t j = int64_t(buffered) - int64_t(walked) - 1;
  // With 10 tokens buffered and 3 walked before the fourth newest is shifted, j is 6. Removing 6
  // leaves 4 tokens, so the phrase starts with the shifted one at index 0.
  if (j < 0) return;
  m_buffer.remove(0, static_cast<uint32_t>(j));
  const auto parse = start_parse(m_configuration.phrase_tables);
  feed_buffered(parse, 0, end);
}

// The new reference is added before the old one is released, so passing the continuation already
// held cannot destroy it in between.
void ContinuationHolder::reset(QelContinuation* continuation) {
  if (continuation) continuation->add_reference();
  if (m_held) (void)m_held->release();
  m_held = continuation;
}

int32_t scan(const Parser& configuration, int32_t& result, QelTextEnumerator* text, uint32_t flags,
             ContinuationHolder& holder) {
  result = 0;
  QelContinuation* held = holder.get();
  // A state already held goes on with its own text, flags and configuration, and the arguments are
  // ignored. A finished one returns at once, so a new text needs an emptied holder. A continuation
  // of another kind is replaced.
  if (!held || !held->IsKindOf(wxCLASSINFO(Parser::ParsingState)))
    holder.reset(new Parser::ParsingState(configuration, text, flags));
  static_cast<Parser::ParsingState*>(holder.get())->run();
  return result;
}

}  // namespace Qel::Compiler::GlobalObjectsScanner
