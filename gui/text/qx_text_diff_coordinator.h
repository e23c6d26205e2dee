#pragma once
// The text coordinator as its panes see it: the interface every text pane
// implements for it (TextEvents: how the coordinator paints differences,
// replaces lines and reads and writes line kinds in a pane) and the
// operations of the coordinator that a text pane calls (attaching itself,
// reporting typed edits, resolving the groups at a line from its own
// version, the groups under the mouse, the fly-by tools of a side and the
// context menu). The coordinator's model fills them; here they are only
// declared.
//
// Lines are numbered from 0; positions are character positions of the
// pane's editor (UTF-8 bytes), 64-bit at this boundary.
#include <cstdint>
#include <vector>

#include "documents/text/doc_text_printer.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/widgets/gui_fly_by_menu.h"

class wxMenu;

class QxTextDiffCoordinator : public QxDiffCoordinator {
 public:
  // The difference kinds of text lines.
  static constexpr int32_t kInserted = 0;
  static constexpr int32_t kDeleted = 1;
  static constexpr int32_t kChanged = 2;
  static constexpr int32_t kChangedInLine = 3;
  static constexpr int32_t kUnchanged = 4;
  static constexpr int32_t kIgnored = 5;
  static constexpr int32_t kConflictMark = 6;

  // One line's kind as read and written by the pane.
  struct SLineKind {
    int32_t kind = kUnchanged;
    bool conflict = false;
  };
  using LineKindList = std::vector<SLineKind>;

  // What replace_lines replaces: old_count lines from first by the text
  // (UTF-8, with its own line ends); the markers of the first line move
  // by marker_shift lines. With keep_undo the change joins the editor's
  // undo history; without, the history is emptied afterwards. old_kinds,
  // when given, receives the old lines' kinds first.
  struct SLineReplacement {
    int64_t first = 0;
    QelDescStr text;
    int64_t marker_shift = 0;
    int64_t old_count = 0;
    bool keep_undo = false;
    LineKindList* old_kinds = nullptr;
  };

  // What get_lines_text reads: count lines from first; with skip_deleted
  // the deleted lines (kind 1) are left out; taken, when given, receives
  // the number of lines read; with ensure_final_line_end a text that does
  // not end with a line end gets one in the editor's mode.
  struct SLinesRequest {
    int64_t first = 0;
    int64_t count = 0;
    bool skip_deleted = false;
    int64_t* taken = nullptr;
    bool ensure_final_line_end = false;
  };

  // A text pane. The first two operations are the painter's (the report
  // printer paints through them too): mark_lines (first line, count, kind,
  // flag, background kind: the kind whose decoration decides whether the
  // lines' text gets the kind's in-line decoration as well) and style_span
  // (line, start column, end column, kind, flag: the in-line range). Every
  // change a pane makes for the coordinator is a programmatic edit: it
  // does not come back as typing.
  class TextEvents : public IQxTextDiffViewer, public QxDiffViewer {
   public:
    // Fails with QelError QEL_ERR_INCONSISTENT when the first line does
    // not exist (once a line end was appended at the line count).
    virtual void replace_lines(const SLineReplacement& replacement) = 0;
    virtual void read_line_kinds(int64_t first, int64_t count, LineKindList& kinds) = 0;
    virtual void write_line_kinds(int64_t first, const LineKindList& kinds) = 0;
    virtual QelDescStr get_lines_text(const SLinesRequest& request) = 0;
    virtual int64_t doc_line_from_visible(int64_t display_line) = 0;
    virtual int64_t visible_from_doc_line(int64_t line) = 0;
    virtual int64_t get_caret_position() = 0;
    // (start, length).
    virtual void get_selection_range(int64_t& start, int64_t& length) = 0;
    virtual void set_caret_position(int64_t position) = 0;
    virtual void set_selection_range(int64_t start, int64_t length) = 0;

   protected:
    ~TextEvents() override = default;
  };

  using QxDiffCoordinator::QxDiffCoordinator;
  ~QxTextDiffCoordinator() override = default;

  // --- what the text panes call ---
  // The pane's record takes the viewer (the text document calls it right
  // after making the viewer).
  virtual void attach_view(TextEvents* events, int32_t pane) = 0;
  // The result editor starts an undo step of its own.
  virtual void on_editor_start_action() = 0;
  // Typed text inserted or removed lines at the line (lines_added
  // negative when removed); never for undo, redo or programmatic edits.
  virtual void on_lines_changed(int32_t pane, int64_t line, int64_t lines_added) = 0;
  // Resolves the groups of the pane at the line (-1: the selected lines)
  // by taking first then second (5: none), in line and inclusively as
  // asked, as one undoable step; orphan_mode 2 for ordinary requests.
  virtual void resolve_selection_in_pane(int32_t pane, int64_t line, int32_t first, int32_t second, bool in_line,
                                         bool inclusive, int32_t orphan_mode) = 0;
  // Whether a conflict group of the pane meets count lines from the line.
  virtual bool has_group_at(int32_t pane, int64_t line, int64_t count) = 0;
  // The resolution tools of one side (the pane's role) for its fly-by
  // palette.
  virtual void build_side_resolution_menu(int32_t side, std::vector<VqFlyByMenu::SToolDescription>& tools) = 0;
  // The pane's context menu items (a new menu when none is given).
  virtual wxMenu* build_context_menu(wxMenu* menu, bool without_editing_items) = 0;
};
