#pragma once
// The window-free rules of the text coordinator, for the coordinator of the
// text page to call: how each line kind is drawn (markers, in-line
// indicators and styles), rewriting a pane from an output script, the
// lines a view's collections cover, and the saved visual state of the
// text panes with the decision whether a state applies to a document.
#include <cstdint>

#include "diff/text/qel_lcs_diff.h"
#include "documents/doc_interfaces.h"
#include "documents/text/doc_text_diff_model.h"
#include "foundation/core/qel_desc_str.h"

class QxBivaneDocument;

// How the text viewer draws a line kind (QxTextLineKind): the line marker,
// and for characters inside a line the indicator and the style; -1 none.
struct SQxLineKindDrawing {
  int32_t marker = -1;
  int32_t indicator = -1;
  int32_t style = -1;
};
inline constexpr int32_t QX_CONFLICT_MARKER = 6;
inline constexpr int32_t QX_BOOKMARK_MARKER = 7;
// Kinds 0 to 5; any other kind is drawn as none (4).
SQxLineKindDrawing qx_line_kind_drawing(int32_t kind);

// The pane an output script rewrites, as the coordinator's viewer edits it.
class IQxScriptedPane {
 public:
  virtual int64_t line_count() = 0;
  // `replaced` lines from `line` become the text of `new_lines` lines,
  // without keeping the editor's own undo history (emptied) and inside
  // the programmatic-edit guard.
  virtual void replace_lines(int64_t line, const QelDescStr& text, int64_t new_lines, int64_t replaced) = 0;

 protected:
  ~IQxScriptedPane() = default;
};

// Rewrites the pane by the script: a copy item (kind 1) inserts `count` of
// the lines from its start at the output position, a retain item (kind 0)
// keeps `count` lines that stood from its start before the script, the
// lines it passes over removed; the lines past the script's end are
// removed last. The model (when given) hears of every change as not typed
// (kind 4, aligned with nothing). A retain item that runs backward throws
// QelError QEL_ERR_INCONSISTENT "in load_views, output scripts goes
// backward!"; an item of another kind, a copy past the lines or a retain
// past the pane's lines throws QEL_ERR_INVALID_PARAMETER. What was written
// before a failure stays, and the model stays in step with it.
void qx_apply_output_script(IQxScriptedPane& pane, QxTextDiffModel* model, int32_t pane_index,
                            const QelLCSDiff::OutputList& script, const CombStorage<QelDescStr>& lines);

// The side panes in which the ancestor's removed lines are shown, as the
// coordinator's viewers edit and mark them.
class IQxAncestorLinePanes {
 public:
  // The left (0) or right (1) pane; null when the pane has no viewer.
  virtual IQxScriptedPane* side_pane(int32_t pane) = 0;
  // The text of lines of the ancestor pane, each with its line end.
  virtual QelDescStr ancestor_lines(int64_t line, int64_t count) = 0;
  // The lines take the line kind's marker.
  virtual void mark_lines(int32_t pane, int64_t line, int64_t count, int32_t kind) = 0;

 protected:
  ~IQxAncestorLinePanes() = default;
};

// Shows (hide false) or hides the ancestor lines that each side removed
// (the runs of its ancestor changes, replaced lines included) in the left
// and right panes of a three-way comparison or merge; `shown` is the
// page's state, which the call keeps. Showing inserts each run read from
// the ancestor pane at its place in the side pane, marked with line kind 1
// and known to the model as lines of that pane alone, then gives each
// conflict group found at a region's first ancestor line the region's
// range in each composed side pane. Hiding removes those lines again and
// gives every plain difference between the ancestor and a side its
// change's range in the side back. False, nothing done, when the state
// does not change, the kind is no three-way kind or there is no three-way
// context; else true. The composition's code from QEL_ERR_FIRST up is
// thrown as a QelError, the panes unchanged.
bool qx_set_ancestor_lines_hidden(bool hide, bool& shown, int32_t kind,
                                  const QelTextDiffMerge::SLCSMergeContext* context, QxTextDiffModel& model,
                                  IQxAncestorLinePanes& panes);

// The result pane of a merge brought to the document's current work, once
// the model was built with a current work (its result pane then stands
// for the automatic merge text, which the pane holds): the work's output
// script rewrites the pane, the result is linked with the sources
// conflict by conflict over the ranges of the work's merged chunks (chunk
// i for conflict i of the context), and each chunk's resolution goes to
// the unresolved group at its first line. The output script's QelError
// passes on, the pane and the model in step.
void qx_apply_current_work(IQxScriptedPane& result, QxTextDiffModel& model,
                           const QelTextDiffMerge::SLCSMergeContext& context, bool three_way,
                           const CombStorage<SMergedChunk>& chunks, const QelLCSDiff::OutputList& script,
                           const CombStorage<QelDescStr>& lines);

// The document lines the in-view collections cover: from the line before
// the first visible one over the visible lines and two more.
struct SQxViewLines {
  int64_t first = 0;
  int64_t count = 0;
};
inline SQxViewLines qx_view_collection_lines(int64_t first_visible_line, int64_t visible_lines) {
  return SQxViewLines{first_visible_line - 1, visible_lines + 2};
}

// The visual state of the text panes: the base's pane and view position
// (horizontal offset and first visible line, 64-bit each over the four
// values), the caret in the base's extra value, and the selection (length
// -1: none). The coordinator's name for it is
// "QxTextDiffCoordinator::TextVisualState".
class QxTextVisualState : public QxDiffVisualState {
 public:
  static constexpr const char16_t* kClassName = u"QxTextDiffCoordinator::TextVisualState";

  int64_t horizontal_offset() const { return join(position[0], position[1]); }
  int64_t first_visible_line() const { return join(position[2], position[3]); }
  void set_view_position(int64_t horizontal, int64_t first_line);
  int32_t caret() const { return value; }
  void set_caret(int32_t caret) { value = caret; }
  bool has_selection() const { return selection_length >= 0; }

  int64_t selection_start = 0;
  int64_t selection_length = -1;

 private:
  static int64_t join(int32_t low, int32_t high) {
    return int64_t((uint64_t(uint32_t(high)) << 32) | uint32_t(low));
  }
};

// What restoring a visual state into a text page does.
enum class EQxVisualStateRestore {
  kNothing,  // an empty reference: nothing happens (false)
  kRefused,  // not a text state, or its pane is no role of the document's kind (false)
  kApply,    // focus the pane, scroll, caret, then the selection when it has one (true)
};
// The decision; the state's pane when it applies.
EQxVisualStateRestore qx_decide_visual_state_restore(const QxDiffVisualState* state,
                                                     const QxBivaneDocument& document);
