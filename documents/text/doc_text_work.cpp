// The text document and the panes that show it: the result editor, the
// text enumerators, the result written with the coordinator's resolutions,
// and the current work of a merge (taken from the editor, its difference
// to the automatic merge text, its output records, the description of the
// work a replay could not restore).
#include <algorithm>
#include <new>

#include "documents/doc_status.h"
#include "documents/doc_write_targets.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelDescStr empty_text() {
  QelDescStr text;
  text.set_encoding(QelEncoding::utf8);
  return text;
}

// The bytes [start, end) of a UTF-8 text, as a new string.
QelDescStr utf8_range(const QelDescStr& text, int64_t start, int64_t end) {
  if (end <= start) return empty_text();
  return QelDescStr(text.get_data() + start, end - start, QelEncoding::utf8);
}

QelDescStr join_pieces(const CQELList<QelDescStr>& pieces) {
  QelDescStr out = empty_text();
  if (!pieces.is_empty()) QelDescStr::join(out, pieces, QelDescStr(), QelEncoding::utf8);
  return out;
}

void push(CQELList<QelDescStr>& pieces, const QelDescStr& piece) {
  if (!piece.is_empty()) pieces.push_back(piece);
}

// A step of the result editor, already done, as a command of the undo
// processor: undone and redone in the editor.
class QxEditorStepCommand final : public QxCommand {
 public:
  explicit QxEditorStepCommand(QxBivaneTextDocument& document) : m_document(document) {}
  bool Do() override {
    if (!m_document.get_result_editor()) return false;
    m_document.redo_editor();
    return true;
  }
  bool Undo() override {
    if (!m_document.get_result_editor()) return false;
    m_document.undo_editor();
    return true;
  }

 private:
  QxBivaneTextDocument& m_document;
};

}  // namespace

// --- editors ------------------------------------------------------------------------------------

int32_t QxBivaneTextDocument::editable_slot() const { return is_single_source() ? 0 : 3; }

IQxTextCoordinator* QxBivaneTextDocument::get_text_coordinator() const {
  return dynamic_cast<IQxTextCoordinator*>(first_coordinator());
}

IQxResultEditor* QxBivaneTextDocument::get_result_editor() {
  IQxTextCoordinator* coordinator = get_text_coordinator();
  return coordinator ? coordinator->get_pane_editor(editable_slot()) : nullptr;
}

QelDescStr QxBivaneTextDocument::get_editor_text() {
  IQxResultEditor* editor = get_result_editor();
  return editor ? editor->get_text() : empty_text();
}

bool QxBivaneTextDocument::write_result_text(QelDescStr& out) {
  if (IQxResultEditor* editor = get_result_editor()) {
    out = editor->get_text();
    return true;
  }
  const int32_t slot = editable_slot();
  if (!m_loaded[slot]) return false;
  out = m_texts[slot];
  return true;
}

int32_t QxBivaneTextDocument::replace_result_range(int32_t role, int64_t start, int64_t length, const QelDescStr& text,
                                                   std::unique_ptr<QxBaseCommand>* undo_command) {
  IQxResultEditor* editor = get_result_editor();
  if (!editor || role != editable_slot()) return QEL_ERR_NOT_SUPPORTED;
  const int32_t code = editor->replace_range(start, length, text);
  if (qel_is_error(code)) return code;
  if (undo_command) *undo_command = std::make_unique<QxEditorStepCommand>(*this);
  return QEL_OK;
}

void QxBivaneTextDocument::undo_editor() {
  if (IQxResultEditor* editor = get_result_editor()) editor->undo();
}

void QxBivaneTextDocument::redo_editor() {
  if (IQxResultEditor* editor = get_result_editor()) editor->redo();
}

int32_t QxBivaneTextDocument::create_text_enumerator(int32_t role, QelTextEnumerator::Ptr& out) {
  out = QelTextEnumerator::Ptr();
  if (IQxTextCoordinator* coordinator = get_text_coordinator()) {
    if (IQxResultEditor* editor = coordinator->get_pane_editor(role)) {
      out = editor->create_following_enumerator();
      if (out) return QEL_OK;
    }
  }
  // A copy: later changes of the slot do not reach it.
  return qx_document_status([&] { out = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(get_text(role))); })
      .code();
}

void QxBivaneTextDocument::on_command_processor_dirty(bool dirty) {
  if (dirty != is_modified()) set_modified_flags(dirty, kOutputKeep);
}

QelSavedError QxBivaneTextDocument::get_content_object(int32_t, void* argument) {
  if (!argument) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  QxUrlPtr& out = *static_cast<QxUrlPtr*>(argument);
  return create_memory_file(out);
}

// --- the result with the coordinator's resolutions ----------------------------------------------

QelSavedError QxBivaneTextDocument::build_result_from_coordinator(IQxTextCoordinator& coordinator,
                                                                  bool allow_conflicts, VqUserInterface* ui,
                                                                  QelDescStr& out) {
  const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
  if (!m_state.sources_loaded || !context)
    return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document is partially unloaded, cannot output result")));
  QelDescStr editor_text = get_editor_text();
  if (editor_text.get_encoding() != QelEncoding::utf8) {
    const int32_t code = editor_text.convert(QelEncoding::utf8, 0);
    if (qel_is_error(code)) return QelSavedError(QelError(code));
  }
  const int64_t size = editor_text.byte_length();
  CQELList<QelDescStr> pieces;
  int64_t position = 0;
  const uint32_t conflicts = context->conflicts_a.count();
  for (uint32_t i = 0; i < conflicts; ++i) {
    SQxConflictGroup group;
    if (!coordinator.get_conflict_group(i, group)) continue;
    // Resolved, merged or edited by hand: as the editor holds it.
    if (group.resolution.get_resolution_code() != QxChunkResolutionCode::kUnresolved) continue;
    if (!allow_conflicts) return QelSavedError(QelError(QEL_ERR_CONFLICT));
    if (group.start < position || group.length < 0 || group.start + group.length > size)
      return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"conflict group outside the result text")));
    push(pieces, utf8_range(editor_text, position, group.start));
    push(pieces, get_conflict_text(ui, int32_t(i), 10));
    position = group.start + group.length;
  }
  push(pieces, utf8_range(editor_text, position, size));
  out = join_pieces(pieces);
  return ok();
}

// --- texts derived from the merge ----------------------------------------------------------------

int32_t QxBivaneTextDocument::merge_text_of_range(QelRunnableBreaker* breaker, int32_t conflict, const bool* sides,
                                                  const QelLCSDiff::SConflict& region, bool& ends_with_delimiter,
                                                  bool final_delimiter, QelDescStr& out) {
  // The character-level merge's side codes are the slots' numbers.
  int32_t codes[3] = {QxSlot::kLeft, QxSlot::kRight, QxSlot::kAncestor};
  uint32_t count = is_three_way_kind(kind()) ? 3 : 2;
  if (sides) {
    count = 0;
    for (int32_t side = 0; side < 3; ++side)
      if (sides[side]) codes[count++] = side;
  }
  return merge_side_codes_of_range(breaker, conflict, codes, count, region, ends_with_delimiter, final_delimiter,
                                   out);
}

int32_t QxBivaneTextDocument::merge_text_of_range_ordered(QelRunnableBreaker* breaker, int32_t conflict,
                                                          const int32_t* roles, uint32_t count,
                                                          const QelLCSDiff::SConflict& region,
                                                          bool& ends_with_delimiter, bool final_delimiter,
                                                          QelDescStr& out) {
  const int32_t three[3] = {QxSlot::kLeft, QxSlot::kAncestor, QxSlot::kRight};
  const int32_t two[2] = {QxSlot::kLeft, QxSlot::kRight};
  if (count == 0 || !roles) {
    roles = is_three_way_kind(kind()) ? three : two;
    count = is_three_way_kind(kind()) ? 3 : 2;
  }
  if (count > 3) return QEL_ERR_INVALID_PARAMETER;
  return merge_side_codes_of_range(breaker, conflict, roles, count, region, ends_with_delimiter, final_delimiter, out);
}

int32_t QxBivaneTextDocument::merge_side_codes_of_range(QelRunnableBreaker* breaker, int32_t conflict,
                                                        const int32_t* codes, uint32_t count,
                                                        const QelLCSDiff::SConflict& region,
                                                        bool& ends_with_delimiter, bool final_delimiter,
                                                        QelDescStr& out) {
  ends_with_delimiter = false;
  out = empty_text();
  const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
  if (!context) return QEL_ERR_INCONSISTENT;
  QelLCSDiff::SConflict range = region;
  if (conflict != -1) {
    if (conflict < 0 || uint32_t(conflict) >= context->conflicts_a.count()) return QEL_ERR_INVALID_PARAMETER;
    range = *context->conflicts_a.get(uint32_t(conflict));
  }
  const SMergedTextSettings settings;
  QelTextDiffMerge::LineList lines;
  bool must_end = false;
  const int32_t code = qx_document_status([&] {
                         return m_state.engine.merge_region_inline_lines(breaker, codes, count, range, lines,
                                                                         must_end, &settings);
                       }).code();
  if (qel_is_error(code)) return code;
  ends_with_delimiter = must_end;
  if (must_end && final_delimiter && !lines.is_empty()) {
    uint32_t delimiter = get_line_delimiter(3);
    if (delimiter == QxLineDelimiterKind::kKeepExisting) delimiter = QxLineDelimiterKind::kSystemDefault;
    lines.push_back(QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf8, delimiter));
  }
  out = join_pieces(lines);
  return code;
}

int32_t QxBivaneTextDocument::diff_current_work(QelTextDiffMerge& engine, VqUserInterface* ui) {
  // The status's description stays the thread's, where this code's callers
  // read it.
  return qx_document_status([&]() -> int32_t {
    QelDescStr automatic;
    const QelSavedError built = make_automatic_merge_text(automatic, -1);
    if (qel_is_error(built.code())) return built.code();
    // A result no pane ever held is the automatic merge itself.
    const QelDescStr current = m_loaded[3] ? m_texts[3] : automatic;
    // Exact: every blank, the case and the line ends count; a blank line is
    // no empty line.
    STextComparisonOptions exact;
    static_cast<SQelTextOptions&>(exact) = QelUnixDiff::SApplyComparison().options;
    exact.ignore_ignorable_lines = false;
    // The chunks the user settled are changed lines of the automatic merge
    // text, whatever they hold now.
    QelSmartPtr<QelTextDiffMerge::SLCSAddendum> addendum(new QelTextDiffMerge::SLCSAddendum);
    for (uint32_t i = 0; i < m_work.merged_chunks.count(); ++i) {
      const SMergedChunk& chunk = *m_work.merged_chunks.item(i);
      if (chunk.conflict_level == QX_CHUNK_UNRESOLVED) continue;
      QelLCSDiff::SChange change;
      change.inserted = int32_t(chunk.inclusive_length);
      change.deleted = 0;
      change.line0 = 0;
      change.line1 = int32_t(chunk.inclusive_start);
      change.flags &= ~uint32_t(3);
      if (addendum->parameters.imposed_changes.push_back(change) == QelLCSDiff::ChangeList::npos)
        return QEL_ERR_NO_MEMORY;
    }
    return engine
        .realize_diff(current, automatic, 0, exact, ui, QelSmartPtr<QelTextDiffMerge::SAddendum>(addendum.get()),
                      QelSmartPtr<QelTextDiffMerge::SFileAddendum>(), QelSmartPtr<QelTextDiffMerge::SFileAddendum>())
        .code();
  }).code();
}

QelSavedError QxBivaneTextDocument::take_result_from_editor() {
  IQxResultEditor* editor = get_result_editor();
  if (!editor) return QelSavedError();
  const int32_t k = kind();
  if (!(QxDocumentKind::is_single_source(k) || is_comparison_kind(k)) || is_read_only_kind()) return QelSavedError();
  const int32_t slot = editable_slot();
  QelDescStr text = editor->get_text();
  if (text.get_encoding() != QelEncoding::utf8 && qel_is_error(text.convert(QelEncoding::utf8, 0)))
    return QelSavedError();
  m_texts[slot] = text;
  m_loaded[slot] = true;
  m_errors[slot] = QelSavedError();
  forget_guess(slot);
  m_work.clear();
  if (IQxTextCoordinator* coordinator = get_text_coordinator()) coordinator->fill_current_work(*this);
  const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
  if (!context) return QelSavedError();
  // Where each conflict stands in the automatic merge text: the lines a
  // settled chunk replaced there, which the saved work and its replay
  // refer to.
  SMergedTextSettings::ConflictRangeList ranges;
  if (m_work.merged_chunks.count()) {
    QelDescStr automatic;
    const QelSavedError built = make_automatic_merge_text(automatic, -1, &ranges);
    if (qel_is_error(built.code())) return built;
  }
  for (uint32_t i = 0; i < m_work.merged_chunks.count(); ++i) {
    SMergedChunk& chunk = *m_work.merged_chunks.item(i);
    QelLCSDiff::SConflict& record = m_work.append_conflict();
    if (i < context->conflicts_a.count()) record = *context->conflicts_a.get(i);
    record.first_output = int32_t(chunk.start);
    record.output_count = int32_t(chunk.length);
    if (i < ranges.count()) {
      const SMergedTextSettings::SConflictRange& range = *ranges.get(i);
      chunk.inclusive_start = range.first;
      chunk.inclusive_length = std::max<int32_t>(range.count, 0);
    }
  }
  return QelSavedError();
}

QxBivaneTextDocument::SCurrentWork* QxBivaneTextDocument::rebuild_current_work(VqUserInterface* ui) {
  if (m_work.outputs.count()) return &m_work;
  if (!m_loaded[3]) return nullptr;
  const QelSavedError rebuilt = qx_document_status([&]() -> int32_t {
    QelTextDiffMerge temporary;
    const int32_t compared = diff_current_work(temporary, ui);
    if (qel_is_error(compared)) return compared;
    // Side 1 the automatic merge text, side 2 the current result.
    const int32_t swapped = temporary.swap_sides(1, 2, ui);
    if (qel_is_error(swapped)) return swapped;
    const QelTextDiffMerge::SLCSMergeContext& context = *temporary.get_context();
    // The engine's output records over the automatic merge text (kind 0)
    // with every change shown from the current result (kind 1, each piece
    // naming its change); then the result's pieces become the work's
    // strings, one a line, their starts indexes into them.
    QelLCSDiff::OutputList outputs;
    QelLCSDiff::StringList strings;
    QelLCSDiff::make_outputs(context.changes[2], uint32_t(context.line_counts[1]), uint32_t(context.line_counts[2]),
                             outputs, 0, false, true, 0, nullptr, true);
    QelLCSDiff::collect_kind(1, outputs, context.texts[2], strings);
    m_work.outputs = std::move(outputs);
    m_work.strings = std::move(strings);
    temporary.release_context();
    return QEL_OK;
  });
  // No work to describe: the failure's text stays the thread's.
  return qel_is_error(rebuilt.code()) ? nullptr : &m_work;
}

int32_t QxBivaneTextDocument::describe_rejections(const CombStorage<SMergedChunk>& chunks,
                                                  const QelUnixDiff::SPatch& patch,
                                                  const QelUnixDiff::IndexList* offsets, QelDescStr& out) {
  const uint32_t hunks = patch.items.count();
  if (chunks.count() == 0 && hunks == 0) return QEL_OK;
  return qx_document_status([&]() -> int32_t {
    CQELList<QelDescStr> pieces;
    pieces.push_back(qel_translate_desc(QelDescStr(
        u"Rejections descriptions\n\n(conflicts and hand typed portions in their context)\n")));
    pieces.push_back(QEL_STR(u"\n"));
    QelUnixDiff::SPatchOptions options;
    options.format = QelUnixDiff::kFormatUnified;
    options.context_lines = 3;
    uint32_t next_chunk = 0;
    for (uint32_t first = 0; first < hunks;) {
      uint32_t end = first + 1;
      while (end < hunks && patch.items.get(end - 1)->joined_to_next) ++end;
      // The group ends where its last hunk ends in the text the chunks'
      // inclusive positions refer to (the patch's second side).
      const QelUnixDiff::SPatchSide& last = patch.items.get(end - 1)->sides[1];
      const int64_t group_end = int64_t(last.start) + last.count;
      const int64_t offset = offsets && first < offsets->count() ? *offsets->get(first) : 0;
      for (; next_chunk < chunks.count() && chunks.item(next_chunk)->inclusive_start < group_end; ++next_chunk) {
        pieces.push_back(SMergedChunk::describe(*chunks.item(next_chunk), offset));
        pieces.push_back(QEL_STR(u"\n\n"));
      }
      QelSavedError written;
      QelUnixDiff::LineList lines;
      QelUnixDiff::write_patch(written, options, patch, first, end, lines);
      if (qel_is_error(written.code())) return written.code();
      for (auto it = lines.begin(); it != lines.end(); ++it) pieces.push_back(*it);
      pieces.push_back(QEL_STR(u"\n\n"));
      first = end;
    }
    // Chunks after the last group (or with no hunk at all) are work that was
    // not restored too: described at the end rather than lost.
    for (; next_chunk < chunks.count(); ++next_chunk) {
      pieces.push_back(SMergedChunk::describe(*chunks.item(next_chunk), 0));
      pieces.push_back(QEL_STR(u"\n\n"));
    }
    QelDescStr text;
    QelDescStr::join(text, pieces, QelDescStr(), QelEncoding::utf8);
    out = text;
    return QEL_OK;
  }).code();
}
