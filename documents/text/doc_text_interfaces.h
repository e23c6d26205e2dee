#pragma once
// What the text document asks of the GUI that shows it: the result editor
// (the editor of the editable pane: the result pane in the comparison
// kinds, the single pane otherwise) and the text coordinator, of which the
// document asks its first for the groups and resolutions of the conflicts.
// The text viewer and the text coordinator implement them.
#include <cstdint>

#include "diff/text/qel_lcs_diff.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_merged_chunk.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_enumerator.h"

// An editor pane's text editor. Positions and lengths count the UTF-8 bytes
// of its text.
class IQxResultEditor {
 public:
  // The whole text, UTF-8.
  virtual QelDescStr get_text() = 0;
  // Replaces the range by the text as one step of the editor's own undo
  // history; 0, or the code of the failure (1003 for a range outside the
  // text), the text then unchanged.
  [[nodiscard]] virtual int32_t replace_range(int64_t start, int64_t length, const QelDescStr& text) = 0;
  // One step of the editor's own undo history back or forward.
  virtual void undo() = 0;
  virtual void redo() = 0;
  // Marks the current state as saved: is_modified is false until the next
  // change, undo or redo.
  virtual void set_save_point() = 0;
  virtual bool is_modified() = 0;
  // Stops and resumes the repainting of the editor (counted).
  virtual void freeze() = 0;
  virtual void thaw() = 0;
  // Brackets changes into one step of the editor's undo history (counted).
  virtual void begin_undo_action() = 0;
  virtual void end_undo_action() = 0;
  // Brackets programmatic changes, which the viewer does not take for
  // typing (counted).
  virtual void enter_edit_guard() = 0;
  virtual void leave_edit_guard() = 0;
  // An enumerator over the editor's text that follows its later changes.
  virtual QelTextEnumerator::Ptr create_following_enumerator() = 0;
  // The editor's line (from 0) holding a position, and the position of a
  // line's start, with the editor's own rules: a text ending with a line end
  // has a last, empty line; the line count gives the end of the text; a
  // position past the end is on the last line, a line past the count -1.
  // These defaults count the lines of get_text() so.
  virtual int64_t line_from_position(int64_t position);
  virtual int64_t position_from_line(int64_t line);

 protected:
  ~IQxResultEditor() = default;
};

// Programmatic changes of an editor as one undo step: freezes it, opens one
// undo action and enters the edit guard; the destructor undoes the three in
// reverse order. A null editor makes it do nothing.
class QxResultEditorChange {
 public:
  explicit QxResultEditorChange(IQxResultEditor* editor) : m_editor(editor) {
    if (!m_editor) return;
    m_editor->freeze();
    m_editor->begin_undo_action();
    m_editor->enter_edit_guard();
  }
  ~QxResultEditorChange() {
    if (!m_editor) return;
    m_editor->leave_edit_guard();
    m_editor->end_undo_action();
    m_editor->thaw();
  }
  QxResultEditorChange(const QxResultEditorChange&) = delete;
  QxResultEditorChange& operator=(const QxResultEditorChange&) = delete;

 private:
  IQxResultEditor* m_editor;
};

// A conflict as the result pane shows it: the range of its group in the
// result editor's text (UTF-8 byte offsets; the script view turns it into
// lines) and the resolution of the group's chunk.
struct SQxConflictGroup {
  int64_t start = 0;
  int64_t length = 0;
  SChunkResolution resolution;
  // The group's state: 2 while its sides conflict.
  int32_t state = 0;
};

// Where the focused viewer of a coordinator stands.
struct SQxFocusedViewer {
  int32_t pane = 0;
  int64_t line = 0;
  int64_t line_count = 0;
  int64_t column = 0;
};

class QxBivaneTextDocument;
class wxWindow;

// A text coordinator as the text document sees it.
class IQxTextCoordinator : public IQxCoordinator {
 public:
  // The editor of the pane that shows a role (0 left, 1 right, 2 ancestor,
  // 3 result), or null.
  virtual IQxResultEditor* get_pane_editor(int32_t role) = 0;
  // The group of conflict i of the merge context (in order) and its
  // resolution; false when the result pane has no group for it.
  virtual bool get_conflict_group(uint32_t conflict, SQxConflictGroup& group) = 0;
  // The conflicts the result pane counts, and those of them not resolved
  // (resolution code 0).
  virtual uint32_t get_conflict_count() = 0;
  virtual uint32_t get_unresolved_conflict_count() = 0;
  // Whether every conflict of the result is resolved.
  virtual bool is_merge_complete() = 0;
  // Fills the document's current work (emptied by the caller) from the
  // result pane: one merged chunk per difference group, in result order,
  // with its resolution and its lines in the result text.
  virtual void fill_current_work(QxBivaneTextDocument& document) = 0;
  // The window that parents the dialogs the document opens for it; none
  // here.
  virtual wxWindow* get_dialog_parent() { return nullptr; }
  // The focused viewer: its pane (0 left, 1 right, 2 ancestor, 3 result),
  // its current line (from 0) and line count, and the editor's column of
  // the current position (from 0); false without a focused viewer.
  virtual bool get_focused_viewer(SQxFocusedViewer& /*viewer*/) { return false; }
  // The source pane (0 or 1) focused last, whose pair the status bar shows
  // in three-way comparisons.
  virtual int32_t get_last_focused_source_pane() { return m_last_source_pane; }
  virtual void set_last_focused_source_pane(int32_t pane) { m_last_source_pane = pane; }
  // Rewrites a pane from a patch application's output script (pieces of
  // the pane's text, kind 0, and of the added lines, kind 1) as an edit of
  // the pane; false when the coordinator does not, the document then
  // writing the text itself.
  virtual bool apply_output_script(int32_t /*pane*/, const QelLCSDiff::OutputList& /*pieces*/,
                                   const CombStorage<QelDescStr>& /*added*/) {
    return false;
  }
  // Drops the difference data of every pane before the document exchanges
  // two sources; the next load rebuilds it.
  virtual void clear_difference_data() {}
  // Bracket the document's own changes of the result editor: the
  // coordinator closes the undo transaction before and after, so that the
  // change is one undo step of its own.
  virtual void begin_document_change() {}
  virtual void end_document_change() {}

 protected:
  ~IQxTextCoordinator() = default;

 private:
  int32_t m_last_source_pane = 0;
};
