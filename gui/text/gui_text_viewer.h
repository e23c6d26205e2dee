#pragma once
// The text pane of a comparison or merge page: one styled text editor that
// shows the text of one source or of the merge result. It paints the
// difference kinds of lines (markers 0 to 4), in-line differences
// (indicators 26 to 30 and text styles 1 to 5) and the outlines of the
// difference groups, keeps its scroll position in step with the other
// panes (deferred: one synchronisation per burst of scroll events), shows
// the fly-by palette of resolutions over the group under the mouse, and
// carries out what the text coordinator asks through TextEvents. Typed
// edits reach the coordinator as undoable commands; changes made for the
// coordinator or the document run inside the programmatic-edit guard and
// do not come back. The editor's own undo and redo keys are cleared: undo
// goes through the document's command processor.
//
// The editor is the result editor of the document (IQxResultEditor) for
// its pane. TextEnumerator reads its text in aligned blocks of 1024 bytes
// and outlives the pane, failing cleanly afterwards.
//
// Markers: 0 inserted, 1 deleted, 2 changed, 3 changed with in-line
// differences, 4 ignored, 6 conflict, 7 bookmark. Styles: 32 default, 33
// line numbers. Margins: 0 line numbers, 1 symbols.
#include <wx/panel.h>
#include <wx/stc/stc.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "documents/doc_windows.h"
#include "documents/text/doc_text_find_panes.h"
#include "documents/text/doc_text_interfaces.h"
#include "documents/text/doc_text_script.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/text/qel_text_enumerator.h"
#include "gui/text/gui_text_indicators.h"
#include "gui/text/qx_text_diff_coordinator.h"

class QxBivaneTextDocument;
class QxCommandProcessor;
class STextDisplayOptions;
struct STextDecoration;

// What the programmatic-edit guard saved.
struct SEditGuardRecord {
  bool requested_undo = false;
  bool previous_undo = false;
  bool read_only = false;
  int event_mask = 0;
};

class QxTextDiffViewer : public wxPanel,
                         public QelWatchableForward<QxTextDiffCoordinator::TextEvents> {
 public:
  // The pane's editor as the document's result editor (its own undo
  // history, the edit guard, the following enumerator). A part of its own:
  // the pane's undo and redo are the document's.
  class ResultEditor final : public IQxResultEditor {
   public:
    explicit ResultEditor(QxTextDiffViewer& viewer) : m_viewer(viewer) {}
    QelDescStr get_text() override;
    // Inside the guard of its caller (QxResultEditorChange); unguarded,
    // the change reaches the coordinator as typing does. QEL_ERR_INCONSISTENT
    // for a range outside the text; QEL_ERR_ACCESS_RIGHTS unguarded on a
    // read-only editor, which would ignore the change.
    int32_t replace_range(int64_t start, int64_t length, const QelDescStr& text) override;
    void undo() override;
    void redo() override;
    void set_save_point() override;
    bool is_modified() override;
    void freeze() override;
    void thaw() override;
    void begin_undo_action() override;
    void end_undo_action() override;
    void enter_edit_guard() override;
    void leave_edit_guard() override;
    QelTextEnumerator::Ptr create_following_enumerator() override;
    // Whether a caller holds the edit guard (enter_edit_guard).
    bool in_edit_guard() const noexcept { return m_guard_depth > 0; }
    int64_t line_from_position(int64_t position) override;
    int64_t position_from_line(int64_t line) override;

   private:
    QxTextDiffViewer& m_viewer;
    int m_freeze_depth = 0;
    int m_action_depth = 0;
    int m_guard_depth = 0;
    SEditGuardRecord m_guard;
  };

  // The styled text control with the pane's own event table.
  class EditorProxy : public wxStyledTextCtrl {
   public:
    EditorProxy(QxTextDiffViewer* viewer, wxWindow* parent);

    // The editor's undo and redo keys, cleared from its map: as the key
    // event gives them and as the editor's map names them.
    struct WithheldKey {
      int code;
      int modifiers;
      int editor_code;
      int editor_modifiers;
    };
    static constexpr WithheldKey kWithheldKeys[] = {
        {'Z', wxMOD_CONTROL, 'Z', wxSTC_KEYMOD_CTRL},
        {'Z', wxMOD_CONTROL | wxMOD_SHIFT, 'Z', wxSTC_KEYMOD_CTRL | wxSTC_KEYMOD_SHIFT},
        {'Y', wxMOD_CONTROL, 'Y', wxSTC_KEYMOD_CTRL},
        {WXK_BACK, wxMOD_ALT, wxSTC_KEY_BACK, wxSTC_KEYMOD_ALT},
        {WXK_BACK, wxMOD_ALT | wxMOD_SHIFT, wxSTC_KEY_BACK, wxSTC_KEYMOD_ALT | wxSTC_KEYMOD_SHIFT},
    };

   private:
    static bool is_withheld_key(const wxKeyEvent& event);
    // The enabled menu item whose shortcut the key is gets its command;
    // false when none.
    bool send_menu_accelerator(const wxKeyEvent& event);
    void on_scroll(wxScrollWinEvent& event);
    void on_key_down(wxKeyEvent& event);
    void on_right_down(wxMouseEvent& event);
    void on_paint(wxPaintEvent& event);
    void on_wheel(wxMouseEvent& event);

    QxTextDiffViewer* m_viewer;

    wxDECLARE_EVENT_TABLE();
  };

  // The pane's text for the find engine and scripts: UTF-8 in blocks of
  // 1024 bytes on multiples of 1024 (a block may cut a character), read
  // from the editor at each call. Once the pane is gone every read fails
  // with QelError QEL_ERR_BAD_STATE "backing viewer does not exist any
  // more"; the encoding stays UTF-8.
  class TextEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator>, public IQelWatcher {
   public:
    static constexpr uint64_t kBlock = 1024;
    explicit TextEnumerator(QxTextDiffViewer* viewer);
    ~TextEnumerator() override;

    // The text from the position to the end of its block.
    void read_piece(uint64_t position, QelDescStr& piece) override;
    // The whole block holding the position, and the position's offset in it.
    void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
    uint32_t get_block_size() const override { return uint32_t(kBlock); }
    // The start of the previous block (npos before the first); the start of
    // the next one (npos at or past the end).
    uint64_t previous_block_position(uint64_t position) override;
    uint64_t next_block_position(uint64_t position) override;
    uint64_t block_start(uint64_t position) override { return position - position % kBlock; }
    uint64_t get_length() const override;
    uint32_t get_encoding() const override;
    // The text as it is now, kept whatever later edits do.
    Ptr snapshot() override;

    QxTextDiffViewer* viewer() const { return m_viewer; }

   private:
    void on_watched_destroyed(QelWatcherBase* record) override;
    QxTextDiffViewer* checked_viewer() const;

    QxTextDiffViewer* m_viewer;
    QelWatcher<TextEnumerator> m_watch;
  };


  // The pane as the find adapters and the script object see it: the
  // editor's selection, caret, markers and in-line indicators, and the
  // document behind the pane (its text enumerator over the pane, its
  // replacement of the result, whether it computes in-line differences);
  // without a document, the pane's own enumerator and no replacement.
  class PaneAccess final : public IQxTextPaneAccess {
   public:
    explicit PaneAccess(QxTextDiffViewer& viewer) : m_viewer(viewer) {}
    void get_selection(int64_t& start, int64_t& length) override;
    // SetSelection (start, end): the caret at the end, scrolled into view.
    void set_selection(int64_t start, int64_t end) override;
    void go_to_position(int64_t position) override;
    int64_t position_before(int64_t position) override;
    void begin_undo_action() override;
    void end_undo_action() override;
    // A line already carrying the marker keeps its one (a line of several
    // matches is marked once, and one toggle takes the mark away).
    void add_marker(int64_t line, int32_t marker) override;
    int64_t line_from_position(int64_t position) override;
    int64_t position_from_line(int64_t line) override;
    int64_t find_marked_line(int64_t line, uint32_t mask, bool forwards) override;
    uint32_t markers_of_line(int64_t line) override;
    bool has_inline_highlight(int64_t position) override;
    QxBivaneTextDocument* document() override;
    int32_t pane_index() override { return m_viewer.m_pane; }
    VqUserInterface* user_interface() override;
    int32_t create_text_enumerator(QelTextEnumerator::Ptr& out) override;
    int32_t replace_text(int64_t start, int64_t length, const QelDescStr& text) override;
    bool has_inline_differences() override;

   private:
    QxTextDiffViewer& m_viewer;
  };

  // The adapters of one search (doc_text_find_panes.h), over PaneAccess.
  using FindReplaceNotifier = QxTextFindNotifier;
  using TextReplacer = QxTextReplacer;
  using TextSelection = QxTextFindSelection;
  using FindReplaceRangeEnumerator = QxTextFindRangeEnumerator;

  // The script object "TextDocument.View" (prototype parent "View"): the
  // base's members, and clone_selection, set_selection and navigate of the
  // text document's script classes over the pane while it lives.
  class TextScripter final : public Scripter, public IQxTextViewScriptTarget {
   public:
    explicit TextScripter(QxTextDiffViewer* viewer) : Scripter(viewer) {}
    QelDescStr get_class_name() const override;
    IQxTextPaneAccess* text_pane() override;
  };

  // The marker and style numbers.
  static constexpr int kConflictMarker = 6;
  static constexpr int kBookmarkMarker = 7;
  static constexpr int kDifferenceMarkers = 0x1f;
  static constexpr int kDefaultStyle = 32;
  static constexpr int kLineNumberStyle = 33;
  static constexpr int kNumberMargin = 0;
  static constexpr int kSymbolMargin = 1;
  // The modification flags the pane watches, and the guard's mask.
  static constexpr int kStartAction = 0x2000;
  // The deferred scroll notification's identifier.
  static constexpr int kDeferredScrollId = 1;
  // The first text the editor cannot hold (its positions are int).
  static constexpr int64_t kMaxEditorBytes = int64_t(1) << 31;

  QxTextDiffViewer(const SQxViewerCreation& record, wxWindow* parent, const wxString& name, long style = 0);
  ~QxTextDiffViewer() override;

  EditorProxy* editor() const { return m_editor; }
  QxBivaneTextDocument* text_document() const;

  // --- IQxTextDiffViewer and TextEvents ---
  void mark_lines(int32_t first_line, int32_t line_count, uint8_t kind, int32_t flag, uint8_t background_kind) override;
  void style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind, int32_t flag) override;
  void replace_lines(const QxTextDiffCoordinator::SLineReplacement& replacement) override;
  void read_line_kinds(int64_t first, int64_t count, QxTextDiffCoordinator::LineKindList& kinds) override;
  void write_line_kinds(int64_t first, const QxTextDiffCoordinator::LineKindList& kinds) override;
  QelDescStr get_lines_text(const QxTextDiffCoordinator::SLinesRequest& request) override;
  int64_t doc_line_from_visible(int64_t display_line) override;
  int64_t visible_from_doc_line(int64_t line) override;
  int64_t get_caret_position() override;
  void get_selection_range(int64_t& start, int64_t& length) override;
  void set_caret_position(int64_t position) override;
  void set_selection_range(int64_t start, int64_t length) override;

  // --- QxDiffViewer ---
  int32_t get_pane_index() override { return m_pane; }
  QxDiffCoordinator* get_coordinator() override;
  IQxApplicativeObject* get_applicative_object() override { return this; }
  void set_scroll_position(const SQxScrollPosition& position) override;
  SQxScrollPosition get_scroll_position() override;
  int64_t get_line_count() override { return m_editor->GetLineCount(); }
  int64_t get_lines_on_screen() override { return m_editor->LinesOnScreen(); }
  void set_scroll_sync(bool on) override { m_scroll_sync = on; }
  bool is_scroll_sync() override { return m_scroll_sync; }
  void mark_insertion_point(int64_t line) override;
  void on_document_loaded(bool role_used) override;
  void release_caches() override;
  wxWindow* get_window() override { return this; }
  bool has_scroll_bar(int32_t side) override;
  void clear_content() override;
  void get_group_extent(int32_t role, IQxDiffGroup* group, int64_t& top, int64_t& height, int64_t& top_visible,
                        int64_t& bottom_visible) override;
  void apply_options(SQxBivaneAllDocumentsOptions* options, bool stacked) override;
  int64_t get_current_line() override { return m_editor->GetCurrentLine(); }
  int64_t get_current_display_line() override { return m_editor->VisibleFromDocLine(m_editor->GetCurrentLine()); }
  void go_to_line(int64_t line, bool centred) override;
  void undo() override;
  void redo() override;
  void copy() override { m_editor->Copy(); }
  void cut() override { m_editor->Cut(); }
  void paste() override { m_editor->Paste(); }
  void select_all() override { m_editor->SelectAll(); }
  void collapse_selection() override;
  bool can_undo() override;
  bool can_redo() override;
  bool is_selection_empty() override { return m_editor->GetSelectionStart() == m_editor->GetSelectionEnd(); }
  bool can_paste() override { return m_editor->CanPaste(); }
  bool can_cut() override { return !m_read_only && !is_selection_empty(); }
  void get_selected_text(QelDescStr& text) override;
  bool can_find(int32_t kind, uint32_t options) override;
  // The engine over the pane (qx_text_pane_find, qx_text_pane_find_again).
  int32_t find(const QxFindReplaceEngine::SOptions& options, int32_t action,
               QxFindReplaceEngine::SSearchState& state) override;
  int32_t find_again(const QxFindReplaceEngine::SOptions& options, bool search_backwards,
                     QxFindReplaceEngine::SSearchState& state) override;
  void toggle_bookmark(int64_t line) override;
  void next_bookmark(int64_t line) override;
  void previous_bookmark(int64_t line) override;
  void clear_bookmarks() override { m_editor->MarkerDeleteAll(kBookmarkMarker); }
  wxMenu* build_contextual_menu(wxMenu* menu, QelWxScriptingPopupHelper*& popup) override;
  wxWindow* get_focus_window() override { return m_editor; }
  void build_view_menu(wxMenu* menu, int32_t argument) override;
  void build_edit_menu(wxMenu* menu, int32_t argument) override;
  void focus_at(IQxDiffGroup* group) override;
  STextSpan get_text_extent() override;
  void show_error_view(const QelSavedError& result, const SVqHelpReference& help) override;
  SVqHelpReference get_help_topic() override;
  SVqHelpReference get_single_source_help_topic() override;
  void show_content(bool hide) override;
  Scripter* create_scripter() override;

  // The result editor of the pane.
  IQxResultEditor* result_editor() { return &m_result_editor; }
  IQxTextPaneAccess& pane_access() { return m_pane_access; }
  bool in_edit_guard() const noexcept { return m_result_editor.in_edit_guard(); }

  // --- the editor's own operations ---
  void begin_programmatic_edit(SEditGuardRecord& guard, bool collect_undo);
  void end_programmatic_edit(const SEditGuardRecord& guard);
  // [start, end) replaced by the text; new_end the end of the new text.
  // Fails with QelError QEL_ERR_NOT_SUPPORTED (the error view shown) when
  // the text would reach 2^31 bytes.
  void replace_range(int64_t start, int64_t end, const QelDescStr& text, int64_t& new_end, bool already_guarded);
  // Both ends clamped to the text, swapped when reversed; UTF-8.
  QelDescStr text_of_range(int64_t start, int64_t end);
  void mark_inline_range(int64_t line, int64_t start_column, int64_t end_column, int32_t kind);
  // The line-number margin fitted to the line count.
  void update_margin_width();
  // Posts a deferred scroll notification (nothing without a coordinator or
  // with scroll-sync off).
  void post_deferred_scroll();
  int32_t pending_scrolls() const { return m_pending; }
  // Lowers the size the editor takes (never above kMaxEditorBytes): the
  // tests' seam.
  void set_size_limit(int64_t bytes) { m_size_limit = bytes < kMaxEditorBytes ? bytes : kMaxEditorBytes; }
  bool is_read_only() const { return m_read_only; }
  uint32_t inline_mask() const { return m_inline_mask; }
  const wxColour& outline_colour() const { return m_outline; }
  const wxColour& conflict_outline_colour() const { return m_conflict_outline; }
  // The rectangle of lines [first, last] (window coordinates of the
  // editor): from the top of the first to the bottom of the last line's
  // first display line, over the text area.
  wxRect lines_rectangle(int64_t first, int64_t last);
  QxTextIndicators& indicators() { return *m_indicators; }

  // The parts of applying options, for the tests.
  void apply_display_options(const STextDisplayOptions& display, const STextDecoration* decorations[6],
                             bool line_level_alone);

 private:
  friend class EditorProxy;

  void on_char_added(wxStyledTextEvent& event);
  void on_margin_click(wxStyledTextEvent& event);
  void on_modified(wxStyledTextEvent& event);
  void on_update_ui(wxStyledTextEvent& event);
  void on_double_click(wxStyledTextEvent& event);
  void on_dwell(wxStyledTextEvent& event);
  void on_read_only_modify_attempt(wxStyledTextEvent& event);
  void on_mouse(wxMouseEvent& event);
  void on_size(wxSizeEvent& event);
  void on_child_focus(wxChildFocusEvent& event);
  void on_deferred_scroll(wxCommandEvent& event);
  void on_show(wxShowEvent& event);
  // The layout cache back after release_caches (at the next show or paint).
  void restore_caches();
  void take_line_from_this_pane(int64_t line);
  // After the editor painted: the outlines, then the scroll check.
  void after_paint(wxDC& dc);
  void stamp_first_difference_paint();
  void draw_outlines(wxDC& dc);
  void apply_syntax_colouring();
  void refresh_menu_states(wxMenu* menu);
  bool is_current_object();
  bool Layout() override;
  // Positions of the editor (int) from 64-bit ones, clamped.
  int position(int64_t value) const;
  void check_editor_size(int64_t removed, int64_t added);

  EditorProxy* m_editor = nullptr;
  std::unique_ptr<QxTextIndicators> m_indicators;
  QxTextDiffCoordinator* m_coordinator = nullptr;
  bool m_read_only = false;
  bool m_conflict_mark_pane = false;
  int32_t m_pane = 5;
  int32_t m_presentation_kind = 3;
  bool m_scroll_sync = false;
  bool m_position_known = true;
  SQxScrollPosition m_last_position{0, 0};
  // The document line at the top of the pane and the wrapped sub-line of it
  // shown first (line -1: not known yet). Lines wrapped above the view
  // renumber the display lines without moving what the pane shows: the
  // anchor tells such a renumbering from a scroll.
  struct SLineAnchor {
    int64_t line = -1;
    int64_t sub_line = 0;
    bool operator==(const SLineAnchor&) const = default;
  };
  SLineAnchor m_last_anchor;
  SLineAnchor top_anchor() const;
  // Whether the pane shows what it showed at the last recorded position,
  // only numbered anew; then the new numbers are recorded.
  bool take_renumbering();
  // The caret keys the pane does itself (keys that move between or along
  // lines, with or without Shift): true when the key was taken.
  bool move_caret_by_key(const wxKeyEvent& event);
  // Brings the caret back into view once a paint has wrapped the lines it
  // shows, after a key that moved it out of the lines wrapped so far.
  void keep_caret_in_view();
  // A caret placed by the program: the next vertical move keeps the
  // horizontal place chosen before it.
  void keep_chosen_x_over(const std::function<void()>& move);
  // The caret's display line from its place on the screen, and the
  // position at a display line and a horizontal place.
  int64_t caret_display_line();
  int position_at_display_line(int64_t display, int x);
  // The horizontal place vertical moves keep, and the caret position it
  // was taken for (-1: take it anew from the caret).
  int m_chosen_x = 0;
  int m_chosen_for = -1;
  // Paints left that may bring the caret back into view.
  int m_caret_checks = 0;
  int32_t m_pending = 0;
  int32_t m_error_code = 0;
  bool m_show_line_numbers = true;
  uint32_t m_inline_mask = 0;
  bool m_colour_text[6] = {};
  bool m_whole_line[6] = {};
  wxColour m_outline = *wxBLACK;
  wxColour m_conflict_outline = *wxRED;
  ResultEditor m_result_editor{*this};
  PaneAccess m_pane_access{*this};
  bool m_deleting = false;
  bool m_caches_released = false;
  int64_t m_size_limit = kMaxEditorBytes;

  wxDECLARE_EVENT_TABLE();
};

// Registers the text panes as the viewers of the "texts" documents
// (merged with what else the GUI registers for that key).
void qx_register_text_viewers();
