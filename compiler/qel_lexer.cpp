/*
 * Cuts a text into tokens under a current lexer state, either by running a DFA's tables or by
 * searching forward with an NFA for a closing pattern. open binds tables and text and must come
 * before next_token, which loops: match in the current state, turn the match value into a token or
 * an action, then let that token fire or cancel a queued switch. Both matchers pull code points
 * from one loaded chunk through load_chunk_at and move the shared m_position, counted in code
 * units. The record types at the top serialize, hash and compare the tables and cut out the part
 * of a token that a matcher state is given.
 */
#include "compiler/qel_lexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/core/qel_error.h"

namespace Qel::Compiler::LexicalAnalysis {

using RegExpr::AFD::Parser;
using RegExpr::AFD::TableView;

namespace {

// How the units of a chunk read as code points.
enum class Form : uint8_t { bytes, utf8, utf16, utf16_swapped, utf32, utf32_swapped, other };

// The result picks the reading path: Form::bytes lets the matchers index the chunk directly, the
// UTF forms go through decode, and Form::other falls back on the string's own get_code_point.
Form form_of(const QelDescStr& text) {
  switch (text.get_encoding()) {
    case QelEncoding::raw_bytes:
    case QelEncoding::us_ascii:
    case 28591:  // ISO-8859-1: each byte is its code point
      return Form::bytes;
    case QelEncoding::utf8: return Form::utf8;
    case QelEncoding::utf16: return Form::utf16;
    case QelEncoding::utf16_swapped: return Form::utf16_swapped;
    case QelEncoding::utf32: return Form::utf32;
    case QelEncoding::utf32_swapped: return Form::utf32_swapped;
    default: return Form::other;
  }
}

// memcpy because a chunk's bytes need not be aligned for a 16-bit load. The cast drops what the
// shift moves above bit 15: 0x3DD8 swapped becomes 0xD83D, not 0x3DD83D.
uint32_t load16(const uint8_t* p, bool swapped) {
  uint16_t u;
  std::memcpy(&u, p, 2);
  return swapped ? static_cast<uint16_t>((u >> 8) | (u << 8)) : u;
}

// The code point at byte offset `at` of the chunk and its length in bytes;
// false at the end. Ill-formed units read as U+FFFD (UTF-8, one byte) or as
// themselves (a lone surrogate), so that every position moves on.
bool decode(Form form, const QelDescStr& chunk, const uint8_t* d, uint64_t n, uint64_t at, uint32_t& c,
            uint32_t& bytes) {
  if (at >= n) return false;
  switch (form) {
    case Form::bytes:
      c = d[at];
      bytes = 1;
      return true;
    case Form::utf8:
      return RegExpr::AFD::Utf8Cursor(d, n).read(at, c, bytes);
    case Form::utf16:
    case Form::utf16_swapped: {
      // One byte left over at the end is no unit and reads as the end of the chunk.
      if (n - at < 2) return false;
      const bool swapped = form == Form::utf16_swapped;
      c = load16(d + at, swapped);
      bytes = 2;
      // A pair needs four bytes inside the chunk, so a high surrogate in the last unit reads as
      // itself. For D83D DE00 the result is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes
      // long.
      if (c >= 0xD800 && c < 0xDC00 && n - at >= 4) {
        const uint32_t low = load16(d + at + 2, swapped);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          bytes = 4;
        }
      }
      return true;
    }
    case Form::utf32:
    case Form::utf32_swapped: {
      if (n - at < 4) return false;
      uint32_t u;
      std::memcpy(&u, d + at, 4);
      c = form == Form::utf32 ? u : __builtin_bswap32(u);
      bytes = 4;
      return true;
    }
    // The string counts in units while this function counts in bytes, hence the division going in
    // and the multiplication coming out. A length of zero or less is replaced by one unit,
    // otherwise the caller would stay at the same offset.
    case Form::other: {
      const uint32_t unit = chunk.unit_size();
      int64_t units = 0;
      c = chunk.get_code_point(static_cast<int64_t>(at / unit), &units);
      if (units <= 0) {
        c = 0xFFFD;
        units = 1;
      }
      bytes = static_cast<uint32_t>(units) * unit;
      return true;
    }
  }
  return false;
}

// The text as UTF-16, the form the program's strings are spliced and
// tested in; raw bytes and ISO-8859-1 widen byte by byte.
QelDescStr as_utf16(const QelDescStr& text) {
  if (text.is_empty() || text.get_encoding() == QelEncoding::utf16) return text;
  if (form_of(text) != Form::bytes) return text.get_converted(QelEncoding::utf16, 0);
  // The iterator constructor zero-extends byte by byte, so 0xE9 becomes U+00E9. US-ASCII text
  // takes this path too.
  std::u16string wide(text.get_data(), text.get_data() + text.byte_length());
  return QelDescStr(wide.data(), static_cast<int64_t>(wide.size()));
}

[[noreturn]] void extraction_failed() { throw QelError(QEL_ERR_INCONSISTENT, u"while extracting token data"); }

}  // namespace

// The DFA's input over the chunk loaded; positions are bytes of the chunk.
class MultiStateParser::ChunkCursor final : public RegExpr::AFD::InputCursor {
 public:
  // Keeps a reference to the chunk and a pointer into its data, so a cursor is good only until the
  // next chunk is loaded; match_table builds a new one on each turn of its loop. An empty chunk
  // gets unit 1 because the caller divides by the unit.
  explicit ChunkCursor(const QelDescStr& chunk)
      : m_chunk(chunk), m_data(chunk.get_data()), m_size(chunk.byte_length()), m_form(form_of(chunk)),
        m_unit(chunk.is_empty() ? 1 : chunk.unit_size()) {}
  bool read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const override {
    // The same answer as decode for this form, given here to spare the switch on each code point.
    if (m_form == Form::bytes) {
      if (at >= m_size) return false;
      code_point = m_data[at];
      bytes = 1;
      return true;
    }
    return decode(m_form, m_chunk, m_data, m_size, at, code_point, bytes);
  }
  uint32_t unit_size() const override { return m_unit; }
  uint64_t size() const { return m_size; }

 private:
  const QelDescStr& m_chunk;
  const uint8_t* m_data;
  uint64_t m_size;
  Form m_form;
  uint32_t m_unit;
};

// ---------------------------------------------------------------------------
// Records

uint32_t STokenPartExtraction::hash() const {
  // Mixes in the fields that operator== compares, so equal records hash alike.
  return QelDescStr::hash(trim_characters) ^ (trim ? 0x80000000u : 0u) ^ (static_cast<uint32_t>(end) << 16) ^
         static_cast<uint32_t>(start);
}

// Offsets count code units here. In the token [10, 15), start 1 gives 11, end -1 gives 15 and end
// -2 gives 14. Offsets that overshoot are clamped: 9 gives 15 and -7 gives 10.
void STokenPartExtraction::resolve(uint64_t token_start, uint64_t token_end, uint64_t& part_start,
                                   uint64_t& part_end) const {
  // A reversed range yields an empty part; the unsigned subtraction below would wrap around on it.
  if (token_end < token_start) {
    part_start = part_end = token_start;
    return;
  }
  const auto at = [&](int32_t offset) {
    if (offset >= 0) return std::min(token_end, token_start + static_cast<uint64_t>(offset));
    const uint64_t back = static_cast<uint64_t>(-(int64_t(offset) + 1));
    return back >= token_end - token_start ? token_start : token_end - back;
  };
  part_start = at(start);
  part_end = at(end);
}

// The flag alone decides: trim characters without trim have no effect.
void STokenPartExtraction::trim_part(QelDescStr& part) const {
  if (!trim) return;
  if (trim_characters.is_empty())
    part.trim_spaces(true, true);
  else
    part.trim_set(true, true, trim_characters);
}

QelDescStr STokenPartExtraction::extract(QelTextEnumerator& text, uint64_t token_start, uint64_t token_end) const {
  uint64_t from = 0, to = 0;
  resolve(token_start, token_end, from, to);
  if (from >= to) return QelDescStr();
  QelDescStr part = QelTextEnumerator::read_text(text, from, to);
  trim_part(part);
  return part;
}

// Code points can span several units, so the boundaries are collected first and the offsets index
// them. A UTF-16 string of a letter, a surrogate pair and a letter has bounds 0, 1, 3, 4 and count
// 3; start 1 and end -2 then select units 1 to 3, the pair.
QelDescStr STokenPartExtraction::extract(const QelDescStr& token) const {
  // The unit index of every code point boundary, the end included.
  std::vector<int64_t> bounds{0};
  const int64_t n = token.length();
  for (int64_t i = 0; i < n;) {
    int64_t units = 0;
    (void)token.get_code_point(i, &units);
    // At least one unit per turn, so that the loop ends even where no length is reported.
    i += units > 0 ? units : 1;
    bounds.push_back(std::min(i, n));
  }
  const uint64_t count = bounds.size() - 1;
  const auto at = [&](int32_t offset) -> int64_t {
    if (offset >= 0) {
      // An offset equal to count is the end of the string and allowed; one more throws, where the
      // overload over a text range clamps.
      if (uint64_t(offset) > count) extraction_failed();
      return bounds[static_cast<size_t>(offset)];
    }
    const uint64_t back = static_cast<uint64_t>(-(int64_t(offset) + 1));
    if (back > count) extraction_failed();
    return bounds[static_cast<size_t>(count - back)];
  };
  const int64_t from = at(start), to = at(end);
  QelDescStr part;
  if (from < to) part.assign_range(token, from, to);
  trim_part(part);
  return part;
}

// The order of the calls is the stored layout: changing it makes archives written before
// unreadable.
void STokenPartExtraction::transfer(QelBinaryArchive& archive) {
  archive.transfer_s32(start);
  archive.transfer_s32(end);
  archive.transfer_bool(trim);
  archive.transfer_string(trim_characters);
}

// kind goes ahead of token, unlike the order in which the fields are declared.
void STokenAction::transfer(QelBinaryArchive& archive) {
  archive.transfer_s32(target);
  archive.transfer_s32(kind);
  archive.transfer_u32(token);
  archive.transfer_string(trigger_set);
  archive.transfer_string(cancel_set);
  archive.transfer_bool(action_flag);
  archive.transfer_bool(mirror_part);
  part.transfer(archive);
}

namespace {

// Keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and comes back as -1. The assignment after
// the transfer is what delivers the value when the archive is reading.
void transfer_as_u32(QelBinaryArchive& archive, int32_t& value) {
  uint32_t item = static_cast<uint32_t>(value);
  archive.transfer_u32(item);
  value = static_cast<int32_t>(item);
}

}  // namespace

// kind has to come first: when reading, the value just received decides which of the branches
// below follows.
void SExecutableLexerState::transfer(QelBinaryArchive& archive) {
  archive.transfer_s32(kind);
  archive.transfer_string(name);
  archive.transfer_bool(option_flag);
  archive.transfer_bool(trailing_block.flag);
  transfer_as_u32(archive, trailing_block.values[0]);
  transfer_as_u32(archive, trailing_block.values[2]);
  transfer_as_u32(archive, trailing_block.values[1]);
  if (kind == kTable) {
    dfa.transfer(archive);
  } else if (kind == kMatcher) {
    program.transfer(archive);
    archive.transfer_bool(matcher_flag);
    archive.transfer_bool(keep_part_private);
    archive.transfer_bool(has_start_pattern);
    archive.transfer_bool(has_end_pattern);
    archive.transfer_bool(use_context);
    archive.transfer_bool(use_token_part);
    transfer_as_u32(archive, content_token);
    transfer_as_u32(archive, end_token);
  }
}

// Covers the same fields as operator==, which keeps hash and equality consistent. Fields share
// bits under the XOR, so different actions may collide and equality must still be tested.
uint32_t STokenAction::hash() const {
  return part.hash() ^ QelDescStr::hash(cancel_set) ^ QelDescStr::hash(trigger_set) ^
         ((((static_cast<uint32_t>(kind) << 8) ^ token) << 8)) ^ (mirror_part ? 0x40000000u : 0u) ^
         (action_flag ? 0x80000000u : 0u) ^ static_cast<uint32_t>(target);
}

// The width of the set's units bounds the ids it can hold; a token too large for one unit is not
// found.
bool token_set_holds(const QelDescStr& set, uint32_t token) {
  if (set.is_empty()) return false;
  const uint8_t* d = set.get_data();
  const uint32_t n = set.byte_length();
  switch (set.unit_size()) {
    case 1:
      // memchr looks at the low byte only, so without the range test token 0x141 would be found in
      // a set holding 0x41.
      return token < 256 && std::memchr(d, static_cast<int>(token), n) != nullptr;
    case 4:
      for (uint32_t i = 0; i + 4 <= n; i += 4) {
        uint32_t u;
        std::memcpy(&u, d + i, 4);
        if (u == token) return true;
      }
      return false;
    // The 16-bit unit is widened for the comparison, so a token above 0xFFFF matches nothing here.
    default:
      for (uint32_t i = 0; i + 2 <= n; i += 2) {
        uint16_t u;
        std::memcpy(&u, d + i, 2);
        if (u == token) return true;
      }
      return false;
  }
}

// The DFA tables are compared for both kinds. The matcher fields count only for matcher states,
// and testing a.kind is enough because the kinds are already known to be equal.
bool operator==(const SExecutableLexerState& a, const SExecutableLexerState& b) {
  if (a.kind != b.kind || a.name != b.name || a.option_flag != b.option_flag || !a.dfa.equals(b.dfa) ||
      a.trailing_block != b.trailing_block)
    return false;
  if (a.kind != SExecutableLexerState::kMatcher) return true;
  return a.has_start_pattern == b.has_start_pattern && a.has_end_pattern == b.has_end_pattern &&
         a.keep_part_private == b.keep_part_private && a.matcher_flag == b.matcher_flag && a.program == b.program &&
         a.use_context == b.use_context && a.use_token_part == b.use_token_part &&
         a.content_token == b.content_token && a.end_token == b.end_token;
}

// ---------------------------------------------------------------------------
// The lexer

MultiStateParser::MultiStateParser() = default;
MultiStateParser::~MultiStateParser() = default;

void MultiStateParser::open(const SLexerConfiguration& configuration, const SLexerTablesView& tables,
                            QelTextEnumerator* text) {
  // These checks run before any member changes, so a call they refuse leaves the earlier binding
  // in place.
  if (!text) throw QelError(QEL_ERR_INCONSISTENT, u"lexer opened without a text");
  if (tables.state_count == 0 || !tables.states) throw QelError(QEL_ERR_INCONSISTENT, u"lexer without states");
  if (tables.action_count && !tables.actions) throw QelError(QEL_ERR_INCONSISTENT, u"lexer actions missing");
  m_configuration = configuration;
  m_tables = tables;
  m_text = text->get_aligned();
  m_length = m_text->get_length();
  // The prepared program belongs to the old tables, where the same state number may mean another
  // pattern. reset() leaves it alone, so starting over on the same tables can still reuse it.
  m_nfa.reset();
  m_lists = RegExpr::NFA::Parser::Lists();
  m_prepared_state = -1;
  m_dfas.clear();
  m_dfas.reserve(tables.state_count);
  m_byte_classes.assign(tables.state_count, {});
  for (uint32_t s = 0; s < tables.state_count; ++s) {
    const SExecutableLexerState& state = tables.states[s];
    // Matcher states get an empty view, so that m_dfas and m_byte_classes can be indexed by the
    // state number itself.
    m_dfas.emplace_back(state.kind == SExecutableLexerState::kTable ? TableView(state.dfa) : TableView());
    const TableView& view = m_dfas.back().view;
    if (view.is_empty()) continue;
    std::vector<uint16_t>& classes = m_byte_classes[s];
    classes.resize(256);
    // Capped to fit 16 bits; run_bytes takes a class at or past the column count as having no
    // transition.
    for (uint32_t c = 0; c < 256; ++c) classes[c] = static_cast<uint16_t>(std::min<uint32_t>(view.class_of(c), 0xFFFF));
  }
  reset();
}

// Zero chunk units make the next load_chunk_at read again, and a matcher state of -1 makes
// match_matcher prepare before its first search. Tables, text and dump stay bound.
void MultiStateParser::reset() {
  m_pending.clear();
  m_stack.clear();
  m_state = 0;
  m_position = 0;
  m_chunk_start = 0;
  m_chunk_units = 0;
  m_chunk.release();
  m_end_reported = false;
  m_content_delivered = false;
  m_matcher_end = -1;
  m_matcher_state = -1;
  m_matcher_done = false;
  m_still_tokens = 0;
}

// wants(1) and the slice length are asked once, here: a dump that changes its answers must be set
// again. m_token_events is true only with a dump present, which is why the matchers call
// token_recognized without a null test.
void MultiStateParser::set_dump(Dump* dump) {
  m_dump = dump;
  m_token_events = dump && dump->wants(1);
  m_slice_length = dump ? dump->trace_slice_length() : -1;
}

// With a chunk at 100 of 50 units, position 149 is served from it and 150 loads another. Loading
// replaces m_chunk, so pointers into its data must be fetched again after a call.
bool MultiStateParser::load_chunk_at(uint64_t position) {
  if (position >= m_chunk_start && position - m_chunk_start < m_chunk_units) return true;
  // A length of npos gives no bound to test; then only an attempt to read shows where the text
  // ends.
  if (m_length != QelTextEnumerator::npos && position >= m_length) return false;
  uint64_t offset = 0;
  m_text->read_block(position, m_chunk, offset);
  // read_block may return a block that begins before the position; offset says how far in the
  // position lies.
  m_chunk_start = position - offset;
  m_chunk_units = m_chunk.is_empty() ? 0 : static_cast<uint64_t>(m_chunk.length());
  m_chunk_form = static_cast<uint8_t>(m_chunk.is_empty() ? Form::bytes : form_of(m_chunk));
  // An empty block has no units, so even offset 0 counts as the end.
  return offset < m_chunk_units;
}

bool MultiStateParser::code_point_at(uint64_t position, uint32_t& c, uint32_t& units) {
  if (!load_chunk_at(position)) return false;
  if (static_cast<Form>(m_chunk_form) == Form::bytes) {
    c = m_chunk.get_data()[position - m_chunk_start];
    units = 1;
    return true;
  }
  const uint32_t unit = m_chunk.unit_size();
  uint32_t bytes = 0;
  // Text positions count units and decode counts bytes. At unit 3 of a UTF-16 chunk the byte
  // offset is 6, and a surrogate pair's 4 bytes turn back into 2 units.
  if (!decode(form_of(m_chunk), m_chunk, m_chunk.get_data(), m_chunk.byte_length(),
              (position - m_chunk_start) * unit, c, bytes))
    return false;
  units = std::max<uint32_t>(1, bytes / unit);
  return true;
}

bool MultiStateParser::table_state_accepts(int32_t state, int32_t dfa_state, uint32_t c) const {
  if (state < 0 || static_cast<uint32_t>(state) >= m_dfas.size()) return false;
  if (m_tables.states[state].kind != SExecutableLexerState::kTable) return false;
  return m_dfas[static_cast<size_t>(state)].has_transition(dfa_state, c);
}

// kind is written for matched, failed and error tokens but not for the end token 0, which is why
// the caller clears it beforehand.
bool MultiStateParser::next_token(int32_t& token, int32_t& kind) {
  if (!m_tables.states) throw QelError(QEL_ERR_INCONSISTENT, u"lexer not opened");
  if (m_end_reported) return false;
  uint64_t start = m_position;
  for (;;) {
    // Set anew on each turn, so skipped matches are not part of the token finally returned.
    start = m_token_start = m_position;
    int32_t value = -1;
    const bool matched = match_token(value);
    if (matched) {
      kind = kTokenMatched;
    } else if (value < 0 || !m_configuration.report_failed_matches) {
      // Nothing matched, or a failed match that is not to be reported: the code after the loop
      // turns it into the error token or the end.
      break;
    } else {
      kind = kTokenFailedMatch;
    }
    note_progress(start);
    int32_t t;
    // One number space serves both: values below action_count index the actions, the rest are
    // token ids moved up by it. With 5 actions, value 3 is action 3 and value 7 is plain token 2.
    if (static_cast<uint32_t>(value) < m_tables.action_count) {
      const STokenAction& action = m_tables.actions[value];
      t = static_cast<int32_t>(action.token);
      // Runs before the pending check, so a switch queued by this token can be triggered by the
      // same token if it stands at the head of the queue.
      apply_action(action, start, m_position);
    } else {
      t = static_cast<int32_t>(static_cast<int64_t>(value) - m_tables.action_count);
    }
    if (t != -1) check_pending_action(t);
    // A matcher state whose end token did not leave it: back to state 0,
    // so that the end token is never given twice.
    if (m_matcher_done) {
      m_matcher_done = false;
      // switch_state clears m_matcher_done, so this point is reached only when neither the action
      // nor a pending switch took place. The state test spares a state already changed.
      if (m_state == m_matcher_state) select_state(0);
    }
    if (t == -1) continue;
    token = t;
    return true;
  }
  // No token: a matcher state whose end token is none (a negative value)
  // is left here, and its mark must not make the next match leave a state.
  m_matcher_done = false;
  uint32_t c = 0, units = 0;
  // Looks at where the match began, not at m_position, which a failed match may have moved.
  // Without an error token the lexer ends here even with text left.
  const bool at_end = !code_point_at(start, c, units);
  if (m_configuration.error_token < 0 || at_end) {
    m_end_reported = true;
    token = 0;
    return true;
  }
  // If the failed match consumed text, the error token covers that text; otherwise it takes one
  // whole code point, so that the next call starts further on.
  if (m_position == start) m_position += units;
  token = m_configuration.error_token;
  kind = kTokenError;
  // After an error the lexer restarts in state 0 with no queued switches. The stack of pushed
  // states is kept.
  select_state(0);
  m_pending.clear();
  return true;
}

// With 3 states the limit is 2 * 3 + 2 = 8 tokens at one position; the ninth throws. Any token
// that moves the position clears the count.
void MultiStateParser::note_progress(uint64_t start) {
  if (m_position != start) {
    m_still_tokens = 0;
    return;
  }
  if (m_still_tokens == 0 || m_still_position != start) {
    m_still_position = start;
    m_still_tokens = 0;
  }
  // Only an empty matcher content is a token of no text. Each state gives
  // at most two in a row at one place (an empty end, then the next
  // matcher's empty content) before the text moves on; more means that
  // content tokens enter matchers that find the same empty content again.
  if (++m_still_tokens > 2 * uint64_t(m_tables.state_count) + 2)
    throw QelError(QEL_ERR_INCONSISTENT, u"lexer tokens stay at one position");
}

// For changes that no action asked for: unlike switch_state it sends no state_switched event and
// does not touch the stack.
void MultiStateParser::select_state(int32_t state) {
  m_state = state;
  if (static_cast<uint32_t>(state) < m_tables.state_count &&
      m_tables.states[state].kind == SExecutableLexerState::kMatcher)
    m_matcher_state = -1;  // entered without a token: prepared afresh without strings
}

bool MultiStateParser::match_token(int32_t& value) {
  const SExecutableLexerState& state = m_tables.states[m_state];
  switch (state.kind) {
    case SExecutableLexerState::kTable: return match_table(state, value);
    case SExecutableLexerState::kMatcher: return match_matcher(state, value);
    default: break;
  }
  // open does not check the kinds, so a state of another kind is refused here, when it first has
  // to match.
  QelError::raise(QEL_ERR_INCONSISTENT);
}

// The DFA object keeps its state from one run to the next, so a token may cross chunks and slices.
// A plain accept is preferred, then a context mark with the text after it given back; failing
// both, the decoded value is still passed on for next_token to report.
bool MultiStateParser::match_table(const SExecutableLexerState&, int32_t& value) {
  Parser& dfa = m_dfas[static_cast<size_t>(m_state)];
  dfa.reset();
  const uint64_t start = m_position;
  // A run also returns when this many steps are used up. A dump can ask for short slices to see
  // partial accepts; otherwise the slice is 2^30 steps.
  const int64_t slice = m_slice_length > 0 ? m_slice_length : int64_t(1) << 30;
  while (load_chunk_at(m_position)) {
    if (static_cast<Form>(m_chunk_form) == Form::bytes && !m_byte_classes[static_cast<size_t>(m_state)].empty()) {
      uint64_t at = m_position - m_chunk_start;
      int64_t budget = slice;
      const bool stopped = run_bytes(dfa, at, m_chunk_units, budget);
      m_position = m_chunk_start + at;
      if (stopped) break;
      // Reported when the budget ended inside the chunk; running out at the chunk's end is no
      // event.
      if (at < m_chunk_units && dfa.match.result != -1 && m_dump)
        m_dump->partial_accept(m_position, Parser::decode_accept(dfa.match.result));
      continue;
    }
    ChunkCursor cursor(m_chunk);
    const uint32_t unit = cursor.unit_size();
    // The cursor counts bytes: with a chunk at 100 and 2-byte units, position 103 is byte 6. The
    // division after the run turns it back.
    cursor.position = (m_position - m_chunk_start) * unit;
    int64_t budget = slice;
    const bool stopped = dfa.run(cursor, cursor.size(), budget);
    m_position = m_chunk_start + cursor.position / unit;
    if (stopped) break;
    if (cursor.position < cursor.size() && dfa.match.result != -1 && m_dump)
      m_dump->partial_accept(m_position, Parser::decode_accept(dfa.match.result));
  }
  // finish_table_match
  bool success = false;
  if (dfa.has_result()) {
    value = dfa.decoded_result();
    success = true;
  } else if (dfa.has_context()) {
    // The token ends at the mark and the text after it was only looked at. For a start of 10, a
    // position of 16 and 2 units counted, the token ends at 14 and the next match begins there.
    const Parser::ContextMark mark = dfa.context_mark();
    if (mark.counted > m_position - start) throw QelError(QEL_ERR_INCONSISTENT, u"lexer rewind before the token");
    // Back over whole code points: the units counted since the mark.
    m_position -= mark.counted;
    value = Parser::decode_accept(mark.value);
    success = true;
  } else {
    value = dfa.decoded_result();
  }
  // A match of nothing would be found again at the same place for ever:
  // it counts as no match.
  if (m_position == start) {
    success = false;
    value = -1;
  }
  if (m_token_events) m_dump->token_recognized(m_position, m_state, dfa.match.state, value);
  return success;
}

// A row of the table holds one transition per class and then the state's accept value. With 4
// columns, state 2 on class 1 reads entry 2 * 5 + 1 = 11, and its accept value is entry 14. The
// loop stays inside the loaded chunk, so the raw pointers remain good throughout.
bool MultiStateParser::run_bytes(Parser& dfa, uint64_t& at, uint64_t end, int64_t& budget) const {
  const uint16_t* classes = m_byte_classes[static_cast<size_t>(m_state)].data();
  const TableView& view = dfa.view;
  const uint32_t columns = view.column_count;
  const uint64_t width = uint64_t(columns) + 1;
  const int32_t* transitions = view.transitions;
  const uint8_t* data = m_chunk.get_data();
  Parser::Match& m = dfa.match;
  int32_t last = m.state, t = 0;
  bool stopped = false;
  while (at != end) {
    const uint32_t k = classes[data[at]];
    // -1 means no transition, with the byte left unread; lower values take the byte and finish the
    // match at once.
    t = k < columns ? transitions[uint64_t(m.state) * width + k] : -1;
    m.state = t;
    if (t < 0) {
      stopped = true;
      break;
    }
    last = t;
    ++at;
    const int32_t a = transitions[uint64_t(t) * width + columns];
    m.result = a;
    // The sign is tested first because a negative value such as -1 has the context bit set as
    // well.
    if (a >= 0 && (a & RegExpr::kAcceptContext)) {
      m.context = a;
      // A newer mark replaces the older and restarts the count, so the rewind goes back to the
      // last mark passed.
      m.counted = 0;
    } else if (m.context >= 0) {
      ++m.counted;
    }
    // Moving end to the current place leaves the loop without setting stopped, so the caller knows
    // it may go on.
    if (--budget == 0) end = at;
  }
  // The finishing transition carries its accept value: -2 stands for 0 and -5 for 3. The byte that
  // led to it belongs to the token.
  if (stopped && t < -1) {
    ++at;
    m.result = static_cast<int32_t>(-(int64_t(t) + 2));
  } else {
    // The accept value of the last state reached counts, without its context bit. If no byte was
    // taken, that is the state the run began in.
    const int32_t a = transitions[uint64_t(last) * width + columns];
    m.result = a > 0 ? a & ~RegExpr::kAcceptContext : a;
  }
  // The failed step left a negative number in m.state; the last real state is put back for whoever
  // reads the match afterwards.
  if (stopped) m.state = last;
  return stopped;
}

// Takes two calls per visit. The first searches for the closing pattern and returns the content
// token; the second moves to the end of that match and returns the end token. m_content_delivered
// tells them apart.
bool MultiStateParser::match_matcher(const SExecutableLexerState& state, int32_t& value) {
  // True after reset or select_state, which change the state without a token; the program is then
  // prepared with no strings.
  if (m_matcher_state != m_state) enter_matcher(state, nullptr, false, 0, 0);
  if (!m_content_delivered) {
    const uint64_t from = m_position;
    m_nfa->start(m_lists, static_cast<int64_t>(from));
    RegExpr::NFA::Parser::Thread best;
    int64_t end = -1;
    bool over = false;
    uint64_t p = from;
    uint32_t c = 0, units = 0;
    RegExpr::NFA::Parser::Thread hit;
    // A hit reported by a step ended before the code point just fed, so its end is p, taken before
    // p advances. A later hit replaces an earlier one, and the search goes on until step says it
    // is over.
    const auto feed = [&] {
      over = m_nfa->step(static_cast<int64_t>(p + units), c, hit, m_lists);
      if (hit.captures) {
        best = std::move(hit);
        hit = RegExpr::NFA::Parser::Thread();
        end = static_cast<int64_t>(p);
      }
      if (!over) p += units;
    };
    while (!over && load_chunk_at(p)) {
      if (static_cast<Form>(m_chunk_form) == Form::bytes) {
        // The chunk's bytes in one loop.
        const uint8_t* data = m_chunk.get_data();
        units = 1;
        while (!over && p - m_chunk_start < m_chunk_units) {
          c = data[p - m_chunk_start];
          feed();
        }
        continue;
      }
      if (!code_point_at(p, c, units)) break;
      feed();
    }
    // At the end of the text no code point is left to reveal a match ending there, so finish is
    // asked for it.
    if (!over && m_nfa->finish(best, m_lists)) end = static_cast<int64_t>(p);
    // No match, or one of nothing (found again for ever): no token.
    if (end < 0 || static_cast<uint64_t>(end) == from) {
      value = -1;
      if (m_token_events) m_dump->token_recognized(m_position, m_state, -1, -1);
      return false;
    }
    m_matcher_end = end;
    m_position = static_cast<uint64_t>(end);
    // Group 0 is where the closing pattern begins. Searching from 10 with a match ending at 20 and
    // the group at 17, the content is [10, 17) and the end token [17, 20). A group at 10 gives
    // content of no text, the case note_progress counts.
    if (state.has_end_pattern && best.captures && !best.captures->slots.empty()) {
      const int64_t group_start = best.captures->slots[0];
      if (group_start >= static_cast<int64_t>(from) && group_start <= end)
        m_position = static_cast<uint64_t>(group_start);
    }
    m_content_delivered = true;
    value = state.content_token;
  } else {
    // Skips the closing pattern found by the first call, without searching again.
    m_position = static_cast<uint64_t>(m_matcher_end);
    m_content_delivered = false;
    m_matcher_done = true;
    value = state.end_token;
  }
  if (m_token_events) m_dump->token_recognized(m_position, m_state, -1, -1);
  return value >= 0;
}

void MultiStateParser::apply_action(const STokenAction& action, uint64_t start, uint64_t end) {
  if (action.target == STokenAction::kNoTarget) return;
  switch (action.kind) {
    case 0:
    case 3: switch_state(action, true, start, end); break;
    // The node points into the action array, so the tables must stay in place while switches are
    // queued. The range is that of the token that queued the switch.
    case 1: m_pending.push_back({&action, start, end}); break;
    case 2: m_pending.push_front({&action, start, end}); break;
    default: throw QelError(QEL_ERR_INCONSISTENT, u"Unexpected state usage");
  }
}

// Only the head of the queue is looked at; later nodes wait until it is triggered or cancelled. A
// token in both sets triggers, since that set is tested first.
void MultiStateParser::check_pending_action(int32_t token) {
  if (token == -1 || m_pending.empty()) return;
  // Copied, because pop_front destroys the list's node before its range is used.
  const PendingNode node = m_pending.front();
  if (token_set_holds(node.action->trigger_set, static_cast<uint32_t>(token))) {
    m_pending.pop_front();
    switch_state(*node.action, true, node.start, node.end);
  } else if (token_set_holds(node.action->cancel_set, static_cast<uint32_t>(token))) {
    m_pending.pop_front();
  }
}

// A return with an empty stack goes to state 0. The current state is pushed only for kind 3 with a
// real target, so returning pushes nothing.
void MultiStateParser::switch_state(const STokenAction& action, bool has_range, uint64_t start, uint64_t end) {
  int32_t next;
  if (action.target == STokenAction::kPopTarget) {
    if (m_stack.empty()) {
      next = 0;
    } else {
      next = static_cast<int32_t>(m_stack.back());
      m_stack.pop_back();
    }
  } else {
    if (action.kind == 3) m_stack.push_back(static_cast<uint32_t>(m_state));
    next = action.target;
  }
  if (next < 0 || static_cast<uint32_t>(next) >= m_tables.state_count)
    throw QelError(QEL_ERR_INCONSISTENT, u"lexer action targets no state");
  m_state = next;
  // Tells next_token that the matcher state was left, even when the switch leads back to the same
  // state.
  m_matcher_done = false;
  if (m_dump && m_dump->wants(0)) m_dump->state_switched(m_position, next);
  const SExecutableLexerState& state = m_tables.states[next];
  if (state.kind != SExecutableLexerState::kMatcher) return;
  if (!has_range) throw QelError(QEL_ERR_INCONSISTENT, u"matcher state entered without a token");
  enter_matcher(state, &action, true, start, end);
}

// Collects the opening token's text and part, then builds the program or keeps the one already
// made. Without a range, both strings stay empty and nothing is spliced in.
void MultiStateParser::enter_matcher(const SExecutableLexerState& state, const STokenAction* action, bool has_range,
                                     uint64_t start, uint64_t end) {
  // Emptied first, so that a state using neither string is compared and run with empty ones, not
  // with those of the last entry.
  m_context_text.release();
  m_token_part.release();
  RegExpr::NFA::SStringItem items[2];
  uint32_t count = 0;
  if (has_range && state.use_context) {
    m_context_text = as_utf16(QelTextEnumerator::read_text(*m_text, start, end));
    items[count].code = 0xE001;
    items[count++].text = m_context_text;
  }
  if (has_range && action && state.use_token_part) {
    m_token_part = as_utf16(action->part.extract(*m_text, start, end));
    // Done before the splice and the comparison below, so the program and the dynamic sets see the
    // same mirrored text.
    if (action->mirror_part && !m_token_part.is_empty()) m_token_part.mirror_glyphs();
    // A private part is left out of the program but still stored in m_dynamic, where the set codes
    // can test against it.
    if (!state.keep_part_private) {
      items[count].code = 0xE002;
      items[count++].text = m_token_part;
    }
  }
  // The same state entered with the same strings runs the program made
  // last time, with the matcher's caches.
  const bool same = m_nfa && m_prepared_state == m_state && m_prepared_count == count &&
                    m_dynamic.strings.size() == 2 && m_dynamic.strings[0] == m_context_text &&
                    m_dynamic.strings[1] == m_token_part;
  if (!same) {
    // The parser holds the address of m_dynamic, so it is dropped before the strings there are
    // replaced.
    m_nfa.reset();
    m_lists = RegExpr::NFA::Parser::Lists();
    RegExpr::NFA::expand_strings(state.program, items, count, m_program);
    // The order matters: 0xE003 and 0xE005 refer to the first string, the token's text, and 0xE004
    // and 0xE006 to the second, its part.
    m_dynamic.strings = {m_context_text, m_token_part};
    m_dynamic.first_code = 0xE003;
    m_dynamic.complement_base = 0xE005;
    m_nfa = std::make_unique<RegExpr::NFA::Parser>(m_program, &m_dynamic);
    m_prepared_state = m_state;
    m_prepared_count = count;
  }
  // Marks the state as prepared, so match_matcher does not enter it a second time without the
  // strings.
  m_matcher_state = m_state;
  m_content_delivered = false;
  m_matcher_end = -1;
}

}  // namespace Qel::Compiler::LexicalAnalysis
