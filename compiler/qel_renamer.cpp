/*
 * Turns scanned tokens into class marks and text ranges for a sink, holding a mark back while the
 * token's class or region is still undecided. For each token the lexer hook fills m_current first,
 * then handle_token adds the id and reports; called the other way round, an id would be paired
 * with the previous token's end. Outside a region the pending token is settled before the new one
 * is marked, so marks go out in text order.
 */
#include "compiler/qel_renamer.h"

#include "foundation/core/qel_error.h"

namespace Qel::Compiler::GlobalObjectsScanner {

UserInterfaceRenamer::UserInterfaceRenamer(const SRenamingView& view, QelTextEnumerator* text, IRenamingSink* sink)
    : m_view(view), m_sink(sink) {
  if (!sink) throw QelError(QEL_ERR_INCONSISTENT, u"renamer without a sink");
  if (!text) throw QelError(QEL_ERR_INCONSISTENT, u"renamer without a text");
  // Aligned, so that the code point after an ambiguous token is never cut
  // at a block's end.
  m_text = text->get_aligned();
}

void UserInterfaceRenamer::on_token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value) {
  m_current.end = end;
  m_current.state = state;
  m_current.dfa_state = dfa_state;
  m_current.value = value;
}

void UserInterfaceRenamer::no_record() {
  throw QelError(QEL_ERR_INCONSISTENT, u"token without a renaming record");
}

// Order and widths are the stored layout, for reading and writing alike; moving a field would
// misread existing archives.
void SExecutableTokenRenaming::transfer(QelBinaryArchive& archive) {
  archive.transfer_u16(klass);
  archive.transfer_u16(alternative_class);
  archive.transfer_bool(part_only);
  archive.transfer_bool(nestable);
  archive.transfer_u16(openers_start);
  archive.transfer_u16(closers_start);
  archive.transfer_u16(closers_end);
}

bool UserInterfaceRenamer::listed(uint32_t from, uint32_t to, int32_t token) const {
  if (to > m_view.token_id_count) to = m_view.token_id_count;
  for (uint32_t i = from; i < to; ++i)
    if (m_view.token_ids[i] == static_cast<uint32_t>(token)) return true;
  return false;
}

void UserInterfaceRenamer::emit_ranges(const SExecutableTokenRenaming& record) {
  const uint64_t start = m_pending.end, end = m_current.end;
  uint64_t part_start = 0, part_end = 0;
  const int32_t value = m_current.value;
  if (value >= 0 && static_cast<uint32_t>(value) < m_view.extraction_count &&
      !m_view.extractions[value].is_default() && start <= end)
    m_view.extractions[value].resolve(start, end, part_start, part_end);
  const bool has_part = part_start < part_end;
  // For a token from 10 to 20 with a part from 12 to 15, part_only reports 12 to 15; otherwise the
  // ranges are 10 to 12 and 15 to 20. Without a part, part_only reports nothing.
  if (record.part_only) {
    if (has_part) emit_range(part_start, part_end);
    return;
  }
  if (!has_part) {
    emit_range(start, end);
    return;
  }
  if (start < part_start) emit_range(start, part_start);
  if (part_end < end) emit_range(part_end, end);
}

void UserInterfaceRenamer::handle_token(int32_t token) {
  m_current.token = token;
  const SExecutableTokenRenaming& record = record_of(token);
  if (record.alternative_class == SExecutableTokenRenaming::kNoClass) emit_ranges(record);

  if (m_region_open) {
    const SExecutableTokenRenaming& opener = record_of(m_region_token);
    // With a nestable opener, the sequence opener, opener, closer, closer takes m_depth through 1,
    // 2, 1, 0, so the mark comes at the second closer.
    if (opener.nestable && listed(opener.openers_start, opener.closers_start, token)) {
      ++m_depth;
    } else if (listed(opener.closers_start, opener.closers_end, token)) {
      if (--m_depth == 0) {
        emit_mark(opener.klass, m_current.end);
        m_before.token = -1;
        m_region_open = false;
        m_pending = m_current;
      }
    }
    return;
  }

  // Settle the pending token.
  if (m_pending.token < 0 || record_of(m_pending.token).alternative_class == SExecutableTokenRenaming::kNoClass) {
    m_before = m_pending;
  } else {
    const SExecutableTokenRenaming& ambiguous = record_of(m_pending.token);
    bool primary = false;
    // The character after the token decides. At the end of the text, or with no token before it,
    // the alternative class is taken.
    if (m_before.token >= 0 && m_pending.end != m_text->get_length()) {
      QelDescStr piece = m_text->read_piece(m_pending.end);
      int64_t units = 0;
      const uint32_t c = piece.is_empty() ? 0 : piece.get_code_point(0, &units);
      primary = units > 0 && m_lexer && m_lexer->table_state_accepts(m_before.state, m_before.dfa_state, c);
    }
    if (primary) {
      emit_mark(ambiguous.klass, m_pending.end);
      m_before = m_pending;
    } else {
      emit_mark(ambiguous.alternative_class, m_pending.end);
      // m_before stays as it was, so a following ambiguous token is tested against the same
      // earlier token.
      m_pending.token = -1;
    }
  }

  if (record.closers_start < record.closers_end) {
    m_region_open = true;
    m_region_token = token;
    m_depth = 1;
    return;
  }
  if (record.alternative_class == SExecutableTokenRenaming::kNoClass) emit_mark(record.klass, m_current.end);
  m_pending = m_current;
}

}  // namespace Qel::Compiler::GlobalObjectsScanner
