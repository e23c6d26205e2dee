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

#include "documents/text/doc_text_diff_model.h"
#include "foundation/concurrency/qel_watched.h"
#include "documents/text/doc_text_interfaces.h"
#include "documents/text/doc_text_pane_rules.h"
#include "documents/text/doc_text_printer.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/widgets/gui_fly_by_menu.h"

class wxMenu;

class QxBivaneTextDocument;
class QxBvTDResolutionCommand;
class QxBvTDTypingCommand;

class QxTextDiffCoordinator : public QxDiffCoordinator,
                              public IQxTextCoordinator,
                              private IQxTextDiffModelListener {
 public:
  // The names the panes' model goes by here.
  using SDiffSpan = SQxDiffSpan;
  using SDiffSpanGroup = QxDiffSpanGroup;
  using TextVisualState = QxTextVisualState;

  // The script object of a text coordinator: the base's "Coordinator",
  // told apart by its class.
  class TextScripter : public QxDiffCoordinator::Scripter {
   public:
    explicit TextScripter(QxTextDiffCoordinator* coordinator) : Scripter(coordinator) {}

   private:
    wxDECLARE_ABSTRACT_CLASS(TextScripter);
  };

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
    // Each line's kind and conflict mark as its record says.
    virtual void write_line_kinds(int64_t first, const LineKindList& kinds) = 0;
    // Every line's conflict mark taken off.
    virtual void clear_conflict_marks() = 0;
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

  // One pane's record: the base's and the pane's viewer as TextEvents,
  // watched so that a pane destroyed first leaves the record empty.
  struct STextView : SView, IQelWatcher {
    STextView() : watch(this) {}
    void reset() override {
      SView::reset();
      events = nullptr;
      watch.detach();
    }
    void on_watched_destroyed(QelWatcherBase*) override {
      viewer = nullptr;
      events = nullptr;
    }
    TextEvents* events = nullptr;
    QelWatcherBase watch;
  };

  QxTextDiffCoordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document);
  // The document takes the result from the result editor first.
  ~QxTextDiffCoordinator() override;

  // --- what the text panes call ---
  // The pane's record takes the viewer (the text document calls it right
  // after making the viewer); its model stays.
  virtual void attach_view(TextEvents* events, int32_t pane);
  // The result editor starts an undo step of its own.
  virtual void on_editor_start_action();
  // Typed text inserted or removed lines at the line (lines_added
  // negative when removed); never for undo, redo or programmatic edits.
  virtual void on_lines_changed(int32_t pane, int64_t line, int64_t lines_added);
  // Resolves the groups of the pane at the line (-1: the selected lines)
  // by taking first then second (5: none), in line and inclusively as
  // asked, as one undoable step; orphan_mode 2 for ordinary requests.
  virtual void resolve_selection_in_pane(int32_t pane, int64_t line, int32_t first, int32_t second, bool in_line,
                                         bool inclusive, int32_t orphan_mode);
  // Whether a conflict group of the pane meets count lines from the line
  // (count 0 or 1: the line alone).
  virtual bool has_group_at(int32_t pane, int64_t line, int64_t count);
  // The resolution tools of one side (the pane's role) for its fly-by
  // palette.
  virtual void build_side_resolution_menu(int32_t side, std::vector<VqFlyByMenu::SToolDescription>& tools);
  // The pane's context menu items (a new menu when none is given).
  virtual wxMenu* build_context_menu(wxMenu* menu, bool without_editing_items);

  // --- merge commands (gui_text_commands.cpp) ---
  // The text commands by identifier: resolutions on the focused pane,
  // navigation, view options and go to line; others (and every command of
  // a pane showing a state panel) are the base's. Undefined when the base
  // did not handle it; else the status code as an integer (0 done).
  QelVariant execute_command(int32_t pane, int32_t command) override;
  bool query_command_state(int32_t pane, int32_t command, int32_t* check) override;
  // The selection of the focused pane resolved with one role, with first
  // then second, in line as asked, or unresolved.
  void resolve_with_side(int32_t role);
  void resolve_with_pair(int32_t first, int32_t second);
  void resolve_selection(int32_t first, int32_t second, bool in_line, bool inclusive);
  void unresolve_selection();
  // One resolution command per group (skipping resolved groups without
  // overwrite and, for orphan requests, groups that are no orphans), all
  // one step of the document's undo history.
  void make_resolution_commands(const std::vector<QxDiffSpanGroupPtr>& groups, int32_t first, int32_t second,
                                bool overwrite, bool in_line, bool inclusive, int32_t orphan_mode);
  // Which resolution commands the selection of a pane (its conflict groups
  // meeting the selected lines) offers.
  struct SResolutionEnableSet {
    bool left = false, ancestor = false, right = false, left_right = false, right_left = false;
    bool in_line = false, in_line_left = false, in_line_right = false, in_line_left_right = false,
         in_line_right_left = false;
    bool keep_orphans = false, remove_orphans = false, none = false;
  };
  SResolutionEnableSet resolution_enable_set(int32_t pane);
  // The conflict groups of the pane that meet the lines [first, last].
  std::vector<QxDiffSpanGroupPtr> conflicts_meeting(int32_t pane, int64_t first, int64_t last) const;
  // The document's own changes of the result editor: each end restarts the
  // undo transaction, so that what the change records is one step of its
  // own. Editor steps made inside the result editor's edit guard
  // (QxResultEditorChange) submit no command: their caller stores one.
  void begin_document_change() override;
  void end_document_change() override;
  int32_t command_depth() const noexcept { return m_command_depth; }

  // --- resolution methods (gui_text_resolution.cpp) ---
  // One piece of lines to write: count lines of a pane from a line.
  struct SOutputPiece {
    int32_t pane = QX_NO_PANE;
    int64_t line = 0;
    int64_t count = 0;
  };
  // Rewrites the group's result lines for the resolution as one step of
  // the result editor's undo history; the previous resolution is copied
  // out first when asked. affected receives the groups the model moved
  // (with their former ranges) and decorations the removed lines' kinds.
  // False, nothing changed, when the resolution cannot be applied.
  bool apply_resolution(QxDiffSpanGroup* group, const SChunkResolution& resolution, SChunkResolution* previous,
                        QxAffectedGroups& affected, LineKindList& decorations);
  bool write_single_side_result(QxDiffSpanGroup* group, int32_t role, QxAffectedGroups& affected,
                                LineKindList& decorations);
  // Present in both roles' panes and not already resolved by first then
  // second without in-line merge; pieces, when given, receive the lines
  // of first and then of second (lines of line kind 1 left out).
  bool can_resolve_with_pair(QxDiffSpanGroup* group, int32_t first, int32_t second,
                             std::vector<SOutputPiece>* pieces) const;
  bool write_pair_result(QxDiffSpanGroup* group, int32_t first, int32_t second, QxAffectedGroups& affected,
                         LineKindList& decorations);
  bool write_in_line_result(QxDiffSpanGroup* group, int32_t first, int32_t second, bool inclusive,
                            QxAffectedGroups& affected, LineKindList& decorations);
  bool clear_group_result(QxDiffSpanGroup* group, QxAffectedGroups& affected, LineKindList& decorations);
  // The pane that shows the group's merged lines (the result in merges,
  // the single pane in single-text documents).
  int32_t output_pane_of(const QxDiffSpanGroup* group) const;

  // --- the document's notifications (both bases' one operation each) ---
  void notify(int32_t code, int32_t value) override { QxDiffCoordinator::notify(code, value); }
  int32_t on_document_loaded(QxBivaneDocument* document) override {
    return QxDiffCoordinator::on_document_loaded(document);
  }
  int32_t reload_views_frozen(QxBivaneDocument* document) override {
    return QxDiffCoordinator::reload_views_frozen(document);
  }
  void on_document_unloaded(QxBivaneDocument* document) override {
    QxDiffCoordinator::on_document_unloaded(document);
  }
  void apply_options(SQxBivaneAllDocumentsOptions* options) override;
  QelRefPtr<QxDiffVisualState> get_view_state() override { return get_visual_state(); }
  void handle_command_event(wxCommandEvent& event) override { QxDiffCoordinator::handle_command_event(event); }

  // --- the coordinator's slots ---
  // Every record detached from its viewer and cleared, the event sinks
  // forgotten, the ancestor lines not shown.
  void reset_views() override;
  // clear_difference_data: every record cleared, each pane one line.
  void rebuild_views() override;
  int64_t get_pane_end(int32_t pane) override;
  void notify_views_loaded() override;
  // Visible line of a pane to the visible line of every pane.
  void map_position(int32_t pane, int64_t position, int64_t out[4]) override;
  bool panes_share_positions(int32_t a, int32_t b) override { return a == b; }
  void resolve_conflict_with_both(int32_t first, int32_t second) override { resolve_with_pair(first, second); }
  void resolve_conflict(int32_t side) override { resolve_with_side(side); }
  void unresolve_conflict() override { unresolve_selection(); }
  bool all_groups_settled() override { return m_model.all_groups_settled(); }
  bool has_resolved_groups() override { return m_model.has_resolved_groups(); }
  bool has_pane_records() override;
  // Text pages have overview bars and link graphs.
  bool draws_graphs() override { return true; }
  // Steps 1 to 7 of filling the panes after the document's comparison.
  void load_views(QxBivaneDocument* document) override;
  // The focused viewer goes to its own current line again (centred).
  void on_page_inserted() override;
  QelRefPtr<QxDiffVisualState> get_visual_state() override;
  void apply_visual_state(QxDiffVisualState* state) override { (void)restore_visual_state(state); }
  // Whether the state was applied.
  bool restore_visual_state(QxDiffVisualState* state);
  void collect_visible_groups(int32_t pane, std::vector<IQxDiffGroupPtr>& groups) override;
  void collect_link_groups(int32_t first, int32_t second, std::vector<IQxDiffGroupPtr>& groups) override;
  void first_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) override;
  void next_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) override;
  void previous_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) override;
  void last_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) override;
  void group_at(IQxDiffGroupPtr& group, int32_t pane, int64_t position, int32_t first, int32_t second) override;
  // Repaints every attached viewer's window once, whatever number of
  // model changes asked for it.
  void deferred_refresh() override;
  const SView& view(int32_t pane) const override { return m_panes[pane]; }
  SView& view(int32_t pane) override { return m_panes[pane]; }
  Scripter* create_scripter() override { return new TextScripter(this); }

  // --- IQxTextCoordinator ---
  IQxResultEditor* get_pane_editor(int32_t role) override;
  bool get_conflict_group(uint32_t conflict, SQxConflictGroup& group) override;
  uint32_t get_conflict_count() override;
  uint32_t get_unresolved_conflict_count() override { return m_model.count_unresolved_conflicts(); }
  bool is_merge_complete() override { return all_groups_settled(); }
  void fill_current_work(QxBivaneTextDocument& document) override;
  wxWindow* get_dialog_parent() override { return get_parent_window(); }
  bool get_focused_viewer(SQxFocusedViewer& viewer) override;
  using QxDiffCoordinator::get_focused_viewer;
  // One undoable edit of the pane (not typing); false without its viewer.
  bool apply_output_script(int32_t pane, const QelLCSDiff::OutputList& pieces,
                           const CombStorage<QelDescStr>& added) override;
  // Asks nothing: the swap that calls it asked already.
  void clear_difference_data() override;

  // --- the coordinator's own operations ---
  // The pane shows the source text, or its error view when the status is
  // an error (the pane then counts one line); the pane's tree restarts
  // with one span of the pane's lines.
  void load_source_pane(int32_t pane, const QelDescStr& text, const QelSavedError& status);
  // Shows or hides the ancestor's removed lines in the side panes; false
  // when nothing changed.
  bool set_ancestor_lines_hidden(bool hide);
  bool are_ancestor_lines_shown() const noexcept { return m_ancestor_lines_shown; }
  // The event sinks hear their first notification when the document
  // compares texts and its options ask for it.
  void refresh_after_options();
  // Every pane's line kinds painted again from the model.
  void paint_line_kinds();
  // The in-line differences of the context's couples styled in their panes.
  void paint_inline_changes(const QelTextDiffMerge::SLCSMergeContext& context);
  TextEvents* pane_events(int32_t pane) const {
    return pane >= 0 && pane < QX_TEXT_PANES ? m_panes[pane].events : nullptr;
  }
  QxTextDiffModel& model() noexcept { return m_model; }
  const QxTextDiffModel& model() const noexcept { return m_model; }
  QxBivaneTextDocument* text_document() const;
  // How many deferred repaints ran (tests).
  uint64_t repaint_count() const noexcept { return m_repaints; }

 protected:
  // The model's listener.
  void mark_conflict_line(int32_t pane, int64_t line) override;
  void model_changed() override { request_refresh(); }

 private:
  friend class QxBvTDResolutionCommand;
  friend class QxBvTDTypingCommand;
  // Each pane of a merge marks where unresolved conflicts stand: a line
  // carries the conflict mark exactly when an unresolved conflict group of
  // that pane starts on it. Set again, in every pane the group is present
  // in, on the first line of its range and on the line after it, where a
  // resolution in the output pane leaves the mark that stood at its place.
  void settle_conflict_marks(QxDiffSpanGroup* group);
  void settle_conflict_mark(int32_t pane, int64_t line);
  // Removes the group's lines from its output pane (their kinds into the
  // store); start receives where they stood. False without a range there.
  bool remove_group_result(QxDiffSpanGroup* group, QxAffectedGroups& affected, LineKindList& decorations,
                           int64_t& start);
  // Whether the group's lines in its output pane end the text: nothing but
  // the empty line after a final line end follows them, or their last line
  // is the text's unterminated last line. What is written there keeps the
  // sources' final line end or its absence.
  bool group_ends_output(QxDiffSpanGroup* group) const;
  // Writes the pieces at the output line of the output pane, each with its
  // line kind, as the sources hold them: a piece without a final line end
  // gets one when more follows it, also the last when ends_output is false;
  // the lines written.
  int64_t write_pieces(int32_t output, int64_t at, const std::vector<std::pair<SOutputPiece, uint8_t>>& pieces,
                       bool ends_output, QxAffectedGroups& affected);
  // Writes UTF-8 text at the output line with the line kind; the lines
  // written. A text without a final line end ends the output: its last
  // line takes the place of the empty line after the former final line end.
  int64_t write_output_text(int32_t output, int64_t at, const QelDescStr& text, uint8_t kind,
                            QxAffectedGroups& affected);
  // Whether a pane's editor is inside the edit guard of a caller that
  // records its own undo step.
  bool editor_change_guarded() const;
  // The pane's selected lines, first and last.
  void selected_lines(int32_t pane, int64_t& first, int64_t& last) const;
  // The pane's document line of a visible line and back (the identity
  // without a viewer).
  int64_t doc_line(int32_t pane, int64_t visible) const;
  int64_t visible_line(int32_t pane, int64_t line) const;
  // Each pane's first visible document line and visible line count.
  SQxViewLines view_lines(int32_t pane) const;
  void clear_record(int32_t pane);
  // Whether the text options draw changed blocks as deleted in the first
  // text and inserted in the second.
  bool changed_shown_as_inserted_deleted() const;
  // Step 5's last part: the result lines of unsettled conflicts cleared.
  void clear_unsettled_result_lines();
  // The merge of the outputs from the source panes' lines.
  QelDescStr plain_merge_text(const QelLCSDiff::OutputList& outputs, bool three_way) const;

  STextView m_panes[QX_TEXT_PANES];
  QxTextDiffModel m_model{this};
  int32_t m_command_depth = 0;
  bool m_editor_action_during_command = false;
  // Lines a resolution added (+) or took (-) after its group at the end of
  // the output: the empty line after a final line end, made when the
  // group's unterminated last line went, taken when one was written. Its
  // command keeps the count to redo and undo the same.
  int64_t m_end_lines_during_command = 0;
  bool m_ancestor_lines_shown = false;
  uint64_t m_repaints = 0;

  wxDECLARE_ABSTRACT_CLASS(QxTextDiffCoordinator);
};

// Registers the text coordinator as the coordinator of the "texts"
// documents.
void qx_register_text_coordinator();
