/*
 * Joins the viewers of a text page to one model of line spans and difference groups, so that the
 * panes can be filled, painted, scrolled together and walked group by group. Text flows from the
 * document into the viewers, and the line counts the viewers then report go to the model; the
 * comparison's context turns that model into groups, from which marks, navigation and conflict
 * states are read. The pane records and the model are the shared state: lines changed in a viewer
 * must be changed in the model too, or later ranges point at the wrong lines. load_views() runs
 * the whole sequence, and its order matters: texts first, then the model, then the current work,
 * then paint.
 */
#include <wx/menu.h>
#include <wx/window.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "foundation/concurrency/qel_thread.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"

// wxWidgets class information in its abstract form: run-time type tests work for both classes, but
// neither can be created by name.
wxIMPLEMENT_ABSTRACT_CLASS(QxTextDiffCoordinator, QxDiffCoordinator);
wxIMPLEMENT_ABSTRACT_CLASS(QxTextDiffCoordinator::TextScripter, QxDiffCoordinator::Scripter);

namespace {

// The word and character levels a comparison left for later, completed on a
// thread of their own while the panes take their texts: nothing else reads
// or writes the engine's context until wait() (the destructor waits too,
// when loading the panes throws). Without a thread the caller completes them.
class LowerLevelsCompletion {
 public:
  explicit LowerLevelsCompletion(QelTextDiffMerge& engine) : m_engine(engine) {
    const auto* multi = engine.get_multi_level_context();
    // With no multi-level context, or nothing pending in it, no thread starts and m_pending stays
    // false, so wait() has nothing to do.
    if (!multi || !(multi->lower_levels_pending[0] || multi->lower_levels_pending[1] || multi->lower_levels_pending[2]))
      return;
    // Set before the thread is started: when the start fails, m_thread is not joinable and
    // m_pending is true, which is the state in which wait() does the work itself.
    m_pending = true;
    try {
      m_thread = std::thread([this] {
        complete();
        qel_thread_cleanup();
      });
    } catch (const std::system_error&) {
      // Completed by wait() on the calling thread.
    }
  }
  ~LowerLevelsCompletion() { wait(); }
  // Not copyable, and so not movable either: the thread's function holds this object's address.
  LowerLevelsCompletion(const LowerLevelsCompletion&) = delete;
  LowerLevelsCompletion& operator=(const LowerLevelsCompletion&) = delete;

  // May be called more than once. The first call joins the thread or does the work; after it the
  // thread is no longer joinable and m_pending is false, so the destructor's call passes straight
  // through.
  void wait() {
    if (m_thread.joinable())
      m_thread.join();
    else if (m_pending)
      complete();
    m_pending = false;
  }

 private:
  // A failure leaves the levels pending and the panes without in-line
  // differences, as the line changes alone show them.
  void complete() {
    // An exception leaving a thread's function ends the program through std::terminate, so
    // whatever the engine throws is stopped and logged here. An error code is dropped as well, and
    // its description cleared.
    try {
      if (qel_is_error(m_engine.complete_lower_levels(-1, nullptr))) QelError::clear_thread_description();
    } catch (...) {
      qel_log_current_exception("completing the word and character levels");
    }
  }

  // Not owned. The engine must outlive this object, whose destructor may still be waiting for a
  // thread at work on it.
  QelTextDiffMerge& m_engine;
  std::thread m_thread;
  bool m_pending = false;
};

// A pane's viewer as an output script rewrites it: whole-line replacements,
// the editor's history emptied or, for an undoable edit, kept.
class ScriptedPane final : public IQxScriptedPane {
 public:
  ScriptedPane(QxTextDiffCoordinator::TextEvents& events, bool keep_undo) : m_events(events), m_keep_undo(keep_undo) {}
  int64_t line_count() override { return m_events.get_line_count(); }
  // The number of new lines is not passed on: the viewer gets the text and the count of old lines
  // it takes the place of, and works out its own line count, which line_count() then reports.
  void replace_lines(int64_t line, const QelDescStr& text, int64_t /*new_lines*/, int64_t replaced) override {
    QxTextDiffCoordinator::SLineReplacement replacement;
    replacement.first = line;
    replacement.text = text;
    replacement.old_count = replaced;
    replacement.keep_undo = m_keep_undo;
    m_events.replace_lines(replacement);
  }

 private:
  QxTextDiffCoordinator::TextEvents& m_events;
  bool m_keep_undo;
};

// The side panes and the ancestor pane as the ancestor lines need them.
class AncestorPanes final : public IQxAncestorLinePanes {
 public:
  explicit AncestorPanes(QxTextDiffCoordinator& coordinator) : m_coordinator(coordinator) {
    // A side with no viewer keeps a null entry, which side_pane() hands out as it is. The viewers
    // are held by reference, so this object is made for one call and must not outlive them.
    for (int32_t pane = 0; pane < 2; ++pane)
      if (QxTextDiffCoordinator::TextEvents* events = coordinator.pane_events(pane))
        m_sides[pane] = std::make_unique<ScriptedPane>(*events, false);
  }
  IQxScriptedPane* side_pane(int32_t pane) override { return pane == 0 || pane == 1 ? m_sides[pane].get() : nullptr; }
  QelDescStr ancestor_lines(int64_t line, int64_t count) override {
    QxTextDiffCoordinator::TextEvents* ancestor = m_coordinator.pane_events(2);
    if (!ancestor) return QelDescStr();
    QxTextDiffCoordinator::SLinesRequest request;
    request.first = line;
    request.count = count;
    // The ancestor's last line may have no line end. Put into a side as it is, it would run
    // together with the side's line that follows it.
    request.ensure_final_line_end = true;
    return ancestor->get_lines_text(request);
  }
  // The kind goes in twice, as the kind shown and as the real one; paint_line_kinds() is where the
  // two can differ.
  void mark_lines(int32_t pane, int64_t line, int64_t count, int32_t kind) override {
    if (QxTextDiffCoordinator::TextEvents* events = m_coordinator.pane_events(pane))
      events->mark_lines(int32_t(line), int32_t(count), uint8_t(kind), 0, uint8_t(kind));
  }

 private:
  QxTextDiffCoordinator& m_coordinator;
  std::unique_ptr<ScriptedPane> m_sides[2];
};

// A pane the page does not show: what is painted for it goes nowhere.
class AbsentPane final : public IQxTextDiffViewer {
 public:
  void mark_lines(int32_t, int32_t, uint8_t, int32_t, uint8_t) override {}
  void style_span(int32_t, int32_t, int32_t, uint8_t, int32_t) override {}
};

// 1 when pane is the first text of a compared couple with other (left of
// left and right; the ancestor of the ancestor and a side), 0 when it is
// the second, -1 when the two panes are no compared couple of the kind.
int32_t couple_side(int32_t pane, int32_t other, bool three_way) {
  // In a three-way comparison left against right gives -1, since each side is there compared with
  // the ancestor; a changed block between the two sides therefore keeps its changed kind in
  // paint_line_kinds(). The result pane gives -1 in both modes.
  if (three_way) {
    if (pane == QxSlot::kAncestor && (other == QxSlot::kLeft || other == QxSlot::kRight)) return 1;
    if (other == QxSlot::kAncestor && (pane == QxSlot::kLeft || pane == QxSlot::kRight)) return 0;
    return -1;
  }
  if (pane == QxSlot::kLeft && other == QxSlot::kRight) return 1;
  if (pane == QxSlot::kRight && other == QxSlot::kLeft) return 0;
  return -1;
}

}  // namespace

QxTextDiffCoordinator::QxTextDiffCoordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document)
    : QxDiffCoordinator(frame, document) {
  for (STextView& record : m_panes) record.coordinator = this;
  m_model.reset();
}

QxTextDiffCoordinator::~QxTextDiffCoordinator() {
  // The result the user edited goes into the document while its editor is
  // still there; the records then release their spans and groups.
  if (QxBivaneTextDocument* document = text_document()) (void)document->take_result_from_editor();
  for (STextView& record : m_panes) record.reset();
}

// Null when the page has no document or one that is no text document, so callers test it before
// use.
QxBivaneTextDocument* QxTextDiffCoordinator::text_document() const {
  return dynamic_cast<QxBivaneTextDocument*>(document());
}

// --- what the panes call ----------------------------------------------------------------------------

void QxTextDiffCoordinator::attach_view(TextEvents* events, int32_t pane) {
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  STextView& record = m_panes[pane];
  // The old viewer's watch goes before the record is given another one, as a record watches one
  // viewer at a time. With null events the record ends up with no viewer and no watch, which the
  // other methods take as a pane that is not shown.
  record.watch.detach();
  record.viewer = events;
  record.events = events;
  record.role = pane;
  if (events) events->add_watcher(&record.watch, static_cast<QelWatchable*>(events));
}

bool QxTextDiffCoordinator::has_group_at(int32_t pane, int64_t line, int64_t count) {
  if (pane < 0 || pane >= QX_TEXT_PANES || line < 0 || line >= m_model.line_count(pane)) return false;
  // The panes count the lines; the model takes the lines from line to
  // line + count, both included.
  return m_model.has_group_at(pane, line, std::max<int64_t>(count - 1, 0));
}

// --- the slots ---------------------------------------------------------------------------------------

void QxTextDiffCoordinator::apply_options(SQxBivaneAllDocumentsOptions* options) {
  QxDiffCoordinator::apply_options(options);
  refresh_after_options();
}

// Empties the model's pane and the viewer's text together, so that no group is left over lines
// that are gone. The viewer stays attached and can be filled again.
void QxTextDiffCoordinator::clear_record(int32_t pane) {
  m_model.clear_pane(pane);
  if (TextEvents* events = m_panes[pane].events) events->clear_content();
}

void QxTextDiffCoordinator::reset_views() {
  for (int32_t pane = 0; pane < QX_TEXT_PANES; ++pane) {
    m_panes[pane].reset();
    m_model.clear_pane(pane);
  }
  clear_ui_listeners();
  m_ancestor_lines_shown = false;
  set_ancestor_lines_hidden_flag(true);
}

void QxTextDiffCoordinator::rebuild_views() { clear_difference_data(); }

void QxTextDiffCoordinator::clear_difference_data() {
  for (int32_t pane = 0; pane < QX_TEXT_PANES; ++pane) {
    clear_record(pane);
    // An emptied pane counts as one line, the same count load_source_pane() starts from for a pane
    // without a viewer.
    m_model.restart_pane(pane, 1);
  }
  m_ancestor_lines_shown = false;
}

// The count comes from the model, not from the viewer. The two agree because load_source_pane()
// restarts the model with the count the viewer reports.
int64_t QxTextDiffCoordinator::get_pane_end(int32_t pane) {
  return pane >= 0 && pane < QX_TEXT_PANES ? m_model.line_count(pane) : 0;
}

void QxTextDiffCoordinator::notify_views_loaded() {
  // Viewers of panes the document does not use are told as well, with false.
  for (int32_t pane = 0; pane < QX_TEXT_PANES; ++pane)
    if (QxDiffViewer* viewer = m_panes[pane].viewer) viewer->on_document_loaded(uses_pane(pane));
}

bool QxTextDiffCoordinator::has_pane_records() {
  return std::any_of(std::begin(m_panes), std::end(m_panes), [](const STextView& r) { return r.viewer != nullptr; });
}

// What a viewer shows on a row and the document's line numbers can differ, so a scroll position
// passes through here before it reaches the model, which counts document lines. Without a viewer
// the number is returned unchanged.
int64_t QxTextDiffCoordinator::doc_line(int32_t pane, int64_t visible) const {
  TextEvents* events = pane_events(pane);
  return events ? events->doc_line_from_visible(visible) : visible;
}

int64_t QxTextDiffCoordinator::visible_line(int32_t pane, int64_t line) const {
  TextEvents* events = pane_events(pane);
  return events ? events->visible_from_doc_line(line) : line;
}

// Goes from the pane's visible line to its document line, through the model to the matching line
// of each pane, and back to visible lines there. The caller's array must have room for
// QX_TEXT_PANES entries.
void QxTextDiffCoordinator::map_position(int32_t pane, int64_t position, int64_t out[4]) {
  // Filled first, so that the early returns for a bad pane or an empty model leave usable values
  // in out.
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) out[p] = position;
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  const int64_t total = m_model.line_count(pane);
  const int64_t line = std::clamp<int64_t>(doc_line(pane, position), 0, total > 0 ? total - 1 : 0);
  if (total == 0) return;
  int64_t lines[QX_TEXT_PANES];
  m_model.map_line_to_panes(pane, line, lines);
  // The pane asked about gets its own position back, not the clamped one, so the mapping does not
  // move the pane the user is scrolling.
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) out[p] = p == pane ? position : visible_line(p, lines[p]);
}

// Fills one pane from a text, or shows the error that kept the text from being read, and restarts
// the model's pane to match.
void QxTextDiffCoordinator::load_source_pane(int32_t pane, const QelDescStr& text, const QelSavedError& status) {
  TextEvents* events = pane_events(pane);
  int64_t lines = 1;
  if (events) {
    // Both tests must hold: an error code below QEL_ERR_FIRST does not bring up the error view,
    // and the text is loaded as usual.
    if (qel_is_error(status.code()) && status.code() >= QEL_ERR_FIRST) {
      events->show_error_view(status, events->get_help_topic());
    } else {
      SLineReplacement replacement;
      replacement.first = 0;
      replacement.old_count = events->get_line_count();
      replacement.text = text;
      events->replace_lines(replacement);
      // Asked again after the replacement, since the viewer decides how many lines the text makes.
      // A pane showing an error, or having no viewer, stays at one line.
      lines = events->get_line_count();
    }
  }
  m_model.restart_pane(pane, lines);
}

void QxTextDiffCoordinator::load_views(QxBivaneDocument* base_document) {
  auto* document = dynamic_cast<QxBivaneTextDocument*>(base_document);
  // 1. Empty panes, the document's options.
  rebuild_views();
  // A document of another class, or none, leaves the page with the panes just emptied.
  if (!document) return;
  // Called on the base class by name: this class's apply_options() would also tell the listeners
  // that the views have scrolled, while the panes are still empty.
  if (SQxBivaneAllDocumentsOptions* options = document->get_all_documents_options())
    QxDiffCoordinator::apply_options(options);
  const int32_t kind = document->kind();
  m_model.set_kind(kind);
  const bool compared = document->state().differences_computed && document->merge_context() && kind >= 3 && kind <= 6;
  std::unique_ptr<LowerLevelsCompletion> levels;
  // Started ahead of the sources so that both run at the same time. Until the wait() below,
  // nothing here may touch the engine's context.
  if (compared) levels = std::make_unique<LowerLevelsCompletion>(document->state().engine);
  // 2. The sources.
  for (int32_t pane = 0; pane < 3; ++pane) {
    // These are the left, right and ancestor panes. The result is loaded further down, because its
    // text is put together from the lines these panes hold or comes from the current work.
    if (!uses_pane(pane) || !document->has_source(pane)) continue;
    // The status, not the call's own return value, is what load_source_pane() looks at; it starts
    // as OK.
    QelSavedError status{QelError(QEL_OK)};
    (void)document->get_source_result(pane, status);
    load_source_pane(pane, document->get_slot_text(pane), status);
  }
  // The thread must have ended by now: m_model.build() reads the context and
  // paint_inline_changes() reads the in-line changes being completed.
  if (levels) levels->wait();
  // 3. The panes' states.
  update_state_views();
  // 4. The model from the comparison.
  const bool merge = kind == QxDocumentKind::kMerge2 || kind == QxDocumentKind::kMerge3;
  QxBivaneTextDocument::SCurrentWork* work = merge ? document->rebuild_current_work(this) : nullptr;
  // A current work without merged chunks counts as none: the result then starts as the plain merge
  // and no script is applied to it.
  const bool has_work = work && work->merged_chunks.count() > 0;
  // Fetched after rebuild_current_work(), so that the model is built from whatever that call
  // leaves in the document.
  const QelTextDiffMerge::SLCSMergeContext* context = document->merge_context();
  if (document->state().differences_computed && context && kind >= 3 && kind <= 6) {
    // The result pane holds the text the model's result stands for: the
    // marked merge a current work's script is based on, else the plain
    // merge, whose conflicts have no lines yet.
    if (merge)
      load_source_pane(QxSlot::kResult,
                       has_work ? document->get_text(QxBivaneTextDocument::kAutomaticMergeRole)
                                : plain_merge_text(context->outputs_a, kind == QxDocumentKind::kMerge3),
                       QelSavedError(QelError(QEL_OK)));
    // build() stands first in the condition because plain comparisons need the model too; with
    // merge in front they would get none. When it fails, the current work is not applied and the
    // undo history is kept.
    if (m_model.build(*context, kind, has_work) == QEL_OK && merge) {
      // 5. The result brought to the current work; unsettled conflicts
      // show no lines there.
      if (has_work) {
        if (TextEvents* result = pane_events(QxSlot::kResult)) {
          // Without undo: the current work returns as the state the page starts from, not as an
          // edit the user could take back.
          ScriptedPane pane(*result, false);
          qx_apply_current_work(pane, m_model, *context, kind == QxDocumentKind::kMerge3, work->merged_chunks,
                                work->outputs, work->strings);
        }
        clear_unsettled_result_lines();
      }
      // Older commands hold groups and line numbers of the model as it was before build(), and
      // undoing them would apply these to the new one.
      if (QxCommandProcessor* processor = document->get_command_processor()) processor->clear_all();
    }
  }
  // After the last change of text, as the marks are set by line number and clearing the unsettled
  // conflicts moves lines.
  paint_line_kinds();
  if (context && document->state().differences_computed && kind >= 3 && kind <= 6) paint_inline_changes(*context);
  // 6. Editable states.
  notify_views_loaded();
  // 7. The first unresolved conflict of a merge, else the first difference.
  if (kind >= 3 && kind <= 6) {
    QxDiffViewer* first = get_first_shown_viewer();
    if (first && frame()) frame()->set_current_object(first->get_applicative_object());
    if (first) {
      // For a read-only kind the search for a conflict is skipped and settled is false, so the
      // page opens at its first difference, just as when the search finds no unresolved conflict.
      const bool settled = !document->is_read_only_kind() && go_to_group(IQxDiffGroup::kUnresolvedConflict, true,
                                                                        -1, first);
      if (!settled) (void)go_to_group(IQxDiffGroup::kAnyDifference, true, -1, first);
    }
  }
}

// Builds the result text by walking the outputs in order and copying each piece's lines out of the
// source pane it names. The source panes must already be loaded, since the text is read from their
// viewers.
QelDescStr QxTextDiffCoordinator::plain_merge_text(const QelLCSDiff::OutputList& outputs, bool three_way) const {
  const int32_t mapping3[3] = {2, 0, 1}, mapping2[2] = {0, 1};
  const int32_t* mapping = three_way ? mapping3 : mapping2;
  // The pieces first, then the text in one block of their total size: a
  // text of a large pair grown piece by piece would be copied and its fresh
  // pages faulted in again at every growth.
  const QelDescStr marker(QEL_STR(u"\n"));
  std::vector<QelDescStr> pieces;
  pieces.reserve(outputs.count());
  uint64_t bytes = 0;
  for (uint32_t k = 0; k < outputs.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *outputs.get(k);
    // Fillers and empty pieces add no text. This comes before the marker test, so a marker with a
    // count of 0 is dropped too; one with a higher count still gives a single line end.
    if (piece.filler || piece.count == 0) continue;
    if (piece.kind == QelLCSDiff::SOutput::kMarker) {
      pieces.push_back(marker);
    } else if (TextEvents* source = piece.kind < (three_way ? 3u : 2u) ? pane_events(mapping[piece.kind]) : nullptr) {
      SLinesRequest request;
      request.first = piece.start;
      request.count = piece.count;
      pieces.push_back(source->get_lines_text(request));
    } else {
      // A kind with no source, or a pane without a viewer, adds no piece. Falling through instead
      // would count the previous piece's bytes twice, or call back() on an empty vector.
      continue;
    }
    bytes += pieces.back().byte_length();
  }
  QelDescStr text;
  // reserve() counts units, not bytes: 120 bytes of two-byte units reserve 60. The test for no
  // pieces must come first, as front() needs one.
  if (!pieces.empty() && !text.reserve(int64_t(bytes / pieces.front().unit_size()), pieces.front().get_encoding()))
    throw QelError(QEL_ERR_NO_MEMORY);
  for (QelDescStr& piece : pieces) {
    if (!text.append(piece)) throw QelError(QEL_ERR_NO_MEMORY);
    // Let go as soon as it is copied, so that the pieces do not all stay in memory until the text
    // is complete.
    piece = QelDescStr();
  }
  return text;
}

void QxTextDiffCoordinator::clear_unsettled_result_lines() {
  TextEvents* result = pane_events(QxSlot::kResult);
  if (!result) return;
  // Collected with references before anything changes: the loop below alters the model, which must
  // not happen while its conflict set is being walked, and a group must outlive the removal of its
  // lines.
  std::vector<QxDiffSpanGroupPtr> unsettled;
  for (QxDiffSpanGroup* group : m_model.conflict_set(QxSlot::kLeft))
    if (group->conflict_level != QX_CHUNK_RESOLVED) unsettled.emplace_back(group);
  for (const QxDiffSpanGroupPtr& group : unsettled) {
    int64_t start = 0, length = 0;
    if (!group->get_range(QxSlot::kResult, start, length) || length <= 0) continue;
    // A replacement without text removes the old lines. The viewer and the model are changed one
    // right after the other, by the same lines.
    SLineReplacement removal;
    removal.first = start;
    removal.old_count = length;
    result->replace_lines(removal);
    m_model.on_lines_changed_in_model(QxSlot::kResult, start, -length, false, nullptr, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kNone);
    // The group stays over the empty place of its lines.
    m_model.attach_group(group.get(), QxSlot::kResult, start, 0);
  }
}

bool QxTextDiffCoordinator::changed_shown_as_inserted_deleted() const {
  QxBivaneDocument* owner = document();
  SQxBivaneAllDocumentsOptions* all = owner ? owner->get_all_documents_options() : nullptr;
  QxBvTextDiffOptions* text = all ? get_text_document_options(*all) : nullptr;
  // A missing document, missing options or missing text options all count as the option being off.
  return text && text->display.treat_changed_as_inserted_deleted;
}

void QxTextDiffCoordinator::paint_line_kinds() {
  // Kind is the one shown and real_kind the one the lines have. Groups without lines are left out
  // here, though a conflict among them can still get its mark from mark_conflict_line().
  auto paint = [](TextEvents* events, int64_t start, int64_t length, uint8_t kind, uint8_t real_kind) {
    if (kind != QxTextLineKind::kNone && length > 0)
      events->mark_lines(int32_t(start), int32_t(length), kind, 0, real_kind);
  };
  // As the reports draw them: with the option, a changed block of a
  // compared couple is deleted in its first text and inserted in its
  // second.
  const bool as_inserted_deleted = changed_shown_as_inserted_deleted();
  const int32_t doc_kind = document_kind();
  const bool three_way = doc_kind == QxDocumentKind::kDiff3 || doc_kind == QxDocumentKind::kMerge3;
  const bool merge = doc_kind == QxDocumentKind::kMerge2 || doc_kind == QxDocumentKind::kMerge3;
  for (int32_t pane = 0; pane < QX_TEXT_PANES; ++pane) {
    TextEvents* events = m_panes[pane].events;
    if (!events) continue;
    // Lines of the pane's own kind (the ancestor's lines shown in a side).
    int64_t line = 0;
    for (SQxDiffSpan::Node* node = m_model.tree(pane).first(); node; node = node->successor()) {
      paint(events, line, node->value.length, node->value.span->kinds[pane], node->value.span->kinds[pane]);
      line += node->value.length;
    }
    // The plain differences with each other pane, then the conflicts.
    for (int32_t other = 0; other < QX_TEXT_PANES; ++other) {
      if (other == pane) continue;
      for (QxDiffSpanGroup* group : m_model.difference_set(pane, other)) {
        int64_t start = 0, length = 0;
        if (!group->get_range(pane, start, length)) continue;
        const uint8_t real = uint8_t(group->get_kind(pane, other));
        const int32_t side = couple_side(pane, other, three_way);
        // With the option on, a changed block between left and right shows as deleted on the left,
        // where side is 1, and as inserted on the right, where side is 0. The real kind is passed
        // along unchanged in both.
        const uint8_t shown = as_inserted_deleted && real == QxTextLineKind::kChanged && side >= 0
                                  ? (side == 1 ? QxTextLineKind::kDeleted : QxTextLineKind::kInserted)
                                  : real;
        paint(events, start, length, shown, real);
      }
    }
    // Every pane of a merge marks its unresolved conflicts alone; the marks
    // the building left there go first.
    if (merge) events->clear_conflict_marks();
    for (QxDiffSpanGroup* group : m_model.conflict_set(pane)) {
      int64_t start = 0, length = 0;
      if (!group->get_range(pane, start, length)) continue;
      // Level 2 and above counts as unresolved, the same limit as in settle_conflict_mark() and
      // get_conflict_group().
      const bool unresolved = group->conflict_level >= 2;
      if (unresolved) paint(events, start, length, QxTextLineKind::kConflict, QxTextLineKind::kConflict);
      // Outside a merge, resolved conflicts get the mark on their first line too, but not the
      // conflict kind on their lines.
      if (unresolved || !merge) mark_conflict_line(pane, start);
    }
  }
}

void QxTextDiffCoordinator::paint_inline_changes(const QelTextDiffMerge::SLCSMergeContext& context) {
  const auto* multi = dynamic_cast<const QelTextDiffMerge::SMultiLevelLCSMergeContext*>(&context);
  // A context without the word and character levels has nothing to colour, and the line kinds
  // stand alone.
  if (!multi) return;
  // The couples of the context with their panes: (ancestor, left) and
  // (ancestor, right) in three-way comparisons, (left, right) otherwise;
  // painted as the reports paint them.
  struct Couple {
    int32_t couple, first, second;
  };
  const bool three_way = context.side_count == 3;
  const Couple two[1] = {{2, QxSlot::kLeft, QxSlot::kRight}};
  const Couple three[2] = {{0, QxSlot::kAncestor, QxSlot::kLeft}, {1, QxSlot::kAncestor, QxSlot::kRight}};
  const bool as_inserted_deleted = changed_shown_as_inserted_deleted();
  // The colouring takes both viewers by reference, so this one fills in for a pane that is not
  // shown and the other half of the couple is still coloured.
  AbsentPane absent;
  for (const Couple& c : three_way ? std::vector<Couple>(three, three + 2) : std::vector<Couple>(two, two + 1)) {
    IQxTextDiffViewer* first = pane_events(c.first);
    IQxTextDiffViewer* second = pane_events(c.second);
    colour_inline_changes(multi->inline_changes[c.couple], first ? *first : absent, second ? *second : absent, 0,
                          as_inserted_deleted);
  }
}

void QxTextDiffCoordinator::mark_conflict_line(int32_t pane, int64_t line) {
  TextEvents* events = pane_events(pane);
  // A group without lines at the very end of a pane starts at the line count, where there is no
  // line to carry a mark.
  if (!events || line < 0 || line >= events->get_line_count()) return;
  LineKindList kinds;
  // Read, changed and written back, so that the kind already painted on the line is kept and the
  // conflict flag alone changes.
  events->read_line_kinds(line, 1, kinds);
  if (kinds.empty()) return;
  kinds[0].conflict = true;
  events->write_line_kinds(line, kinds);
}

// Sets or removes the line's mark according to what the model says now, so it can be called again
// at will after a resolution, an undo or a redo.
void QxTextDiffCoordinator::settle_conflict_mark(int32_t pane, int64_t line) {
  TextEvents* events = pane_events(pane);
  if (!events || line < 0 || line >= events->get_line_count()) return;
  bool starts_unresolved = false;
  std::vector<QxDiffSpanGroupPtr> near;
  m_model.collect_conflicts_in(pane, line, 0, near);
  for (const QxDiffSpanGroupPtr& group : near) {
    int64_t start = 0, length = 0;
    // A conflict that merely covers the line does not count, as the mark belongs on a group's
    // first line. When several groups start here, one unresolved among them is enough.
    if (group->conflict_level >= 2 && group->get_range(pane, start, length) && start == line) starts_unresolved = true;
  }
  LineKindList kinds;
  events->read_line_kinds(line, 1, kinds);
  if (kinds.empty() || kinds[0].conflict == starts_unresolved) return;
  kinds[0].conflict = starts_unresolved;
  events->write_line_kinds(line, kinds);
}

void QxTextDiffCoordinator::settle_conflict_marks(QxDiffSpanGroup* group) {
  if (!group) return;
  for (int32_t pane = 0; pane < QX_TEXT_PANES; ++pane) {
    int64_t start = 0, length = 0;
    if (!group->get_range(pane, start, length)) continue;
    settle_conflict_mark(pane, start);
    if (length > 0) settle_conflict_mark(pane, start + length);
  }
}

void QxTextDiffCoordinator::on_page_inserted() {
  if (QxDiffViewer* viewer = get_focused_viewer()) viewer->go_to_line(viewer->get_current_line(), true);
}

// --- navigation and collections ----------------------------------------------------------------------

SQxViewLines QxTextDiffCoordinator::view_lines(int32_t pane) const {
  // The callers check pane first. Without a viewer the whole pane is taken as being in view.
  QxDiffViewer* viewer = m_panes[pane].viewer;
  if (!viewer) return qx_view_collection_lines(0, m_model.line_count(pane));
  const SQxScrollPosition position = viewer->get_scroll_position();
  // The scroll position counts visible lines, the model document lines, hence the mapping before
  // the groups are collected.
  const int64_t first = doc_line(pane, std::max<int64_t>(position.vertical, 0));
  return qx_view_collection_lines(first, viewer->get_lines_on_screen());
}

void QxTextDiffCoordinator::collect_visible_groups(int32_t pane, std::vector<IQxDiffGroupPtr>& groups) {
  groups.clear();
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  const SQxViewLines lines = view_lines(pane);
  std::vector<QxDiffSpanGroupPtr> found;
  m_model.collect_conflicts_in(pane, lines.first, lines.count, found);
  for (const QxDiffSpanGroupPtr& group : found) groups.emplace_back(group.get());
}

void QxTextDiffCoordinator::collect_link_groups(int32_t first, int32_t second, std::vector<IQxDiffGroupPtr>& groups) {
  groups.clear();
  if (first < 0 || first >= QX_TEXT_PANES || second < 0 || second >= QX_TEXT_PANES) return;
  // The view of the first pane alone decides which lines are searched; where the second is
  // scrolled to plays no part.
  const SQxViewLines lines = view_lines(first);
  std::vector<QxDiffSpanGroupPtr> found;
  m_model.collect_differences_in(first, second, lines.first, lines.count, found);
  for (const QxDiffSpanGroupPtr& group : found) groups.emplace_back(group.get());
}

void QxTextDiffCoordinator::first_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) {
  next_group(group, -1, pane, kind);
}

void QxTextDiffCoordinator::next_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) {
  group.reset();
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  group = IQxDiffGroupPtr(m_model.find_next_group(pane, position, kind));
}

void QxTextDiffCoordinator::previous_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) {
  group.reset();
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  group = IQxDiffGroupPtr(m_model.find_previous_group(pane, position, kind));
}

void QxTextDiffCoordinator::last_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) {
  group.reset();
  if (pane < 0 || pane >= QX_TEXT_PANES) return;
  group = IQxDiffGroupPtr(m_model.find_last_group(pane, kind));
}

void QxTextDiffCoordinator::group_at(IQxDiffGroupPtr& group, int32_t pane, int64_t position, int32_t first,
                                     int32_t second) {
  group.reset();
  if (pane < 0 || pane >= QX_TEXT_PANES || position < 0 || position >= m_model.line_count(pane)) return;
  // The line alone (the model's count is the last line's offset).
  group = IQxDiffGroupPtr(m_model.get_group_at(pane, position, first, second, 0));
}

// --- repaint -----------------------------------------------------------------------------------------

void QxTextDiffCoordinator::deferred_refresh() {
  ++m_repaints;
  for (const STextView& record : m_panes)
    if (record.viewer)
      if (wxWindow* window = record.viewer->get_window()) window->Refresh(true);
}

void QxTextDiffCoordinator::refresh_after_options() {
  const int32_t kind = document_kind();
  if (kind < 3 || kind > 6) return;
  for (UiEvents* listener : ui_listeners()) listener->views_scrolled();
}

bool QxTextDiffCoordinator::set_ancestor_lines_hidden(bool hide) {
  QxBivaneTextDocument* document = text_document();
  if (!document || !document->state().differences_computed) return false;
  AncestorPanes panes(*this);
  const bool changed = qx_set_ancestor_lines_hidden(hide, m_ancestor_lines_shown, document->kind(),
                                                    document->merge_context(), m_model, panes);
  // The flag and the refresh follow a real change alone, so a call that alters nothing returns
  // false and leaves the hidden flag as it was.
  if (changed) {
    set_ancestor_lines_hidden_flag(hide);
    request_refresh();
  }
  return changed;
}

// --- the text document's questions -------------------------------------------------------------------

IQxResultEditor* QxTextDiffCoordinator::get_pane_editor(int32_t role) {
  if (role < 0 || role >= QX_TEXT_PANES || !m_panes[role].events) return nullptr;
  // Null as well when the pane's viewer is not a QxTextDiffViewer.
  auto* viewer = dynamic_cast<QxTextDiffViewer*>(m_panes[role].events);
  return viewer ? viewer->result_editor() : nullptr;
}

bool QxTextDiffCoordinator::get_conflict_group(uint32_t conflict, SQxConflictGroup& out) {
  QxDiffSpanGroup* group = m_model.find_group_by_conflict(int32_t(conflict));
  if (!group) return false;
  int64_t start = 0, length = 0;
  if (!group->get_range(QxSlot::kResult, start, length)) return false;
  out.resolution = group->resolution();
  out.state = group->conflict_level >= 2 ? 2 : 0;
  // Lines to the result editor's byte offsets.
  TextEvents* result = pane_events(QxSlot::kResult);
  // Without a result viewer there is no text to measure, and start and length are given in lines.
  if (!result) {
    out.start = start;
    out.length = length;
    return true;
  }
  SLinesRequest before;
  before.first = 0;
  before.count = start;
  SLinesRequest inside;
  inside.first = start;
  inside.count = length;
  out.start = start > 0 ? result->get_lines_text(before).byte_length() : 0;
  out.length = length > 0 ? result->get_lines_text(inside).byte_length() : 0;
  return true;
}

uint32_t QxTextDiffCoordinator::get_conflict_count() {
  return uint32_t(m_model.conflict_set(QxSlot::kResult).size());
}

void QxTextDiffCoordinator::fill_current_work(QxBivaneTextDocument& document) {
  std::vector<SMergedChunk> chunks;
  m_model.collect_conflict_states(chunks);
  // Appended to the chunks the current work already has; nothing is cleared here. When memory runs
  // out, the chunks added before the failure stay.
  for (const SMergedChunk& chunk : chunks)
    if (document.current_work().merged_chunks.push_back(chunk) == CombStorage<SMergedChunk>::npos)
      throw QelError(QEL_ERR_NO_MEMORY);
}

bool QxTextDiffCoordinator::get_focused_viewer(SQxFocusedViewer& out) {
  QxDiffViewer* viewer = get_focused_viewer();
  if (!viewer) return false;
  out.pane = viewer->get_pane_index();
  out.line = viewer->get_current_line();
  out.line_count = viewer->get_line_count();
  out.column = 0;
  if (TextEvents* events = pane_events(out.pane)) {
    // The caret counts from the start of the text, so the length of the lines before is taken off:
    // with 22 bytes ahead of the line and the caret at 25, the column is 3. A caret ahead of the
    // current line gives 0 instead of a negative column.
    const int64_t caret = events->get_caret_position();
    SLinesRequest before;
    before.first = 0;
    before.count = out.line;
    const int64_t line_start = out.line > 0 ? events->get_lines_text(before).byte_length() : 0;
    out.column = std::max<int64_t>(caret - line_start, 0);
  }
  return true;
}

bool QxTextDiffCoordinator::apply_output_script(int32_t pane, const QelLCSDiff::OutputList& pieces,
                                                const CombStorage<QelDescStr>& added) {
  TextEvents* events = pane_events(pane);
  if (!events) return false;
  auto* viewer = dynamic_cast<QxTextDiffViewer*>(events);
  IQxResultEditor* editor = viewer ? viewer->result_editor() : nullptr;
  // One step of the document's undo history of its own: the editor's step
  // becomes its command.
  begin_document_change();
  if (editor) editor->begin_undo_action();
  // Undo is kept here, unlike when a page is loaded: this edit is meant to be taken back by the
  // user.
  ScriptedPane scripted(*events, true);
  try {
    qx_apply_output_script(scripted, &m_model, pane, pieces, added);
  } catch (...) {
    // Closed in the reverse order of opening, on failure too; left open, they would draw later
    // edits into this same step.
    if (editor) editor->end_undo_action();
    end_document_change();
    throw;
  }
  if (editor) editor->end_undo_action();
  end_document_change();
  request_refresh();
  return true;
}

// --- visual state ------------------------------------------------------------------------------------

QelRefPtr<QxDiffVisualState> QxTextDiffCoordinator::get_visual_state() {
  QxDiffViewer* viewer = get_focused_viewer();
  if (!viewer) return {};
  QelRefPtr<QxTextVisualState> state(new QxTextVisualState);
  state->pane = viewer->get_pane_index();
  const SQxScrollPosition position = viewer->get_scroll_position();
  state->set_view_position(position.horizontal, position.vertical);
  if (TextEvents* events = pane_events(state->pane)) {
    state->set_caret(int32_t(events->get_caret_position()));
    int64_t start = 0, length = 0;
    events->get_selection_range(start, length);
    // An empty selection is not stored, the caret alone being enough to restore it.
    if (length > 0) {
      state->selection_start = start;
      state->selection_length = length;
    }
  }
  return QelRefPtr<QxDiffVisualState>(state.get());
}

bool QxTextDiffCoordinator::restore_visual_state(QxDiffVisualState* state) {
  QxBivaneDocument* owner = document();
  // The static_cast below rests on this answer: the type of the state is not tested again.
  if (!owner || qx_decide_visual_state_restore(state, *owner) != EQxVisualStateRestore::kApply) return false;
  const auto* text_state = static_cast<const QxTextVisualState*>(state);
  TextEvents* events = pane_events(text_state->pane);
  if (!events) return false;
  if (wxWindow* focus = events->get_focus_window()) focus->SetFocus();
  if (frame()) frame()->set_current_object(events->get_applicative_object());
  events->set_scroll_position(SQxScrollPosition{text_state->horizontal_offset(), text_state->first_visible_line()});
  events->set_caret_position(text_state->caret());
  // After the caret, because placing a caret normally drops the selection.
  if (text_state->has_selection()) events->set_selection_range(text_state->selection_start, text_state->selection_length);
  return true;
}

// --- registration ------------------------------------------------------------------------------------

void qx_register_text_coordinator() {
  // Only the coordinator's creation is filled in; the other members keep their defaults. The new
  // coordinator is handed to the caller and nothing here keeps hold of it.
  SQxDocumentWindows windows;
  windows.create_coordinator = [](QxBivaneDocument* document, QxFrame* frame) -> IQxCoordinator* {
    auto* coordinator = new QxTextDiffCoordinator(frame, QelSmartPtr<QxBivaneDocument>(document));
    return static_cast<QxDiffCoordinator*>(coordinator);
  };
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), windows);
}
