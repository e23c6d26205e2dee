#pragma once
// The viewer: what every pane of a document page carries (the text, image,
// folder and binary panes), the coordinator's view of it. The coordinator
// drives scrolling, editing, search, bookmarks and state display through
// it; the pane answers for its position and capabilities.
//
// Ready for every pane: the state panel shown over the pane while its
// source is loading, empty or in error (with a drop target that takes
// files and content), the contextual menu with the script hook
// "query_contextual_menu" and its "&Macros" sub-menu, the deferred opening
// of that menu, and the fly-by palette VqDCFlyByMenu shown by a
// difference group.
//
// The decisions themselves (the state views' kinds and texts, the help
// bit, the palette's side, anchor and alignment, the drop's output flag)
// are app/app_coordinator_rules.h.
#include <wx/dnd.h>
#include <wx/event.h>
#include <wx/weakref.h>

#include <cstdint>
#include <vector>

#include "documents/doc_interfaces.h"
#include "documents/doc_pane_sync.h"
#include "documents/text/doc_text_find_replace.h"
#include "gui/coordinators/gui_frames.h"
#include "gui/coordinators/gui_script_object.h"
#include "gui/widgets/gui_fly_by_menu.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_state_panel.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"

class QxBvSourceFileOrContentDataObject;
class QxDiffCoordinator;
class QelWxScriptingPopupHelper;
class SQxBivaneAllDocumentsOptions;
class VqDCFlyByMenu;
class wxMenu;

class QxDiffViewer : public VqHost, public QelInterpretGarbageCollectable, public IQxApplicativeObject {
 public:
  // The script object "View" of a pane (gui/coordinators/gui_scripters.cpp):
  // the read-only member "role" and, on the "View" prototype, the method
  // "focus" (the pane window takes the keyboard focus); a script's own
  // members are kept beside them. It points back at its viewer until that
  // goes; then "role" and "focus" raise the reference error "no more
  // viewer".
  class Scripter : public QxPageScriptObject {
   public:
    explicit Scripter(QxDiffViewer* viewer);
    // Collected first, it makes its viewer forget it.
    ~Scripter() override;
    QxDiffViewer* viewer() const noexcept { return m_viewer; }
    void forget_viewer() noexcept { m_viewer = nullptr; }

    // "View".
    QelDescStr get_class_name() const override;

   protected:
    bool has_owner() const override { return m_viewer != nullptr; }
    QelDescStr gone_message() const override;
    void read_native(int32_t id, QelInterpretStack& stack, QelVariant& out) override;
    // The registered "View" is declared without rows: "focus" joins it once.
    void prototype_adopted(QelInterpretRuntime& runtime, QelScriptableObject& prototype) override;

   private:
    QxDiffViewer* m_viewer;

    wxDECLARE_ABSTRACT_CLASS(Scripter);
  };

  // Receives the deferred contextual-menu event on the pane window.
  class DeferredEventCatcher : public wxEvtHandler {
   public:
    explicit DeferredEventCatcher(QxDiffViewer* viewer) : m_viewer(viewer) {}
    void on_deferred_menu(wxMouseEvent& event);

   private:
    QxDiffViewer* m_viewer;
  };

  // The scroll bars of has_scroll_bar.
  static constexpr int32_t kVerticalBar = 32;
  static constexpr int32_t kHorizontalBar = 128;
  // The first identifier of the macros' entries in contextual menus.
  static constexpr int32_t kFirstMacroId = 8634;

  QxDiffViewer();
  ~QxDiffViewer() override;
  QxDiffViewer(const QxDiffViewer&) = delete;
  QxDiffViewer& operator=(const QxDiffViewer&) = delete;

  // --- the state panel's host ---
  // Over the whole event window; the event window's size moves it.
  void get_placement(int panel_id, VqStatePanel* panel, wxRect& out) override;
  wxWindow* get_window(int panel_id, int flags) override { return get_event_window(panel_id, flags); }
  wxWindow* get_focus_window(int panel_id, VqStatePanel* panel) override;

  // --- virtual operations ---
  virtual wxRect get_window_rect(int a, int b, wxRect& out);
  virtual wxWindow* get_event_window(int /*a*/, int /*b*/) { return get_window(); }
  virtual wxWindow* get_content_window(int a, int b) { return get_event_window(a, b); }
  virtual int32_t get_pane_index() = 0;
  virtual QxDiffCoordinator* get_coordinator() = 0;
  virtual IQxApplicativeObject* get_applicative_object() = 0;
  virtual void set_scroll_position(const SQxScrollPosition& position) = 0;
  virtual SQxScrollPosition get_scroll_position() = 0;
  virtual int64_t get_line_count() = 0;
  virtual int64_t get_lines_on_screen() = 0;
  // While false the pane does not report its own scrolling.
  virtual void set_scroll_sync(bool on) = 0;
  virtual bool is_scroll_sync() = 0;
  // Marks where text would go in at the line (the text pane).
  virtual void mark_insertion_point(int64_t line) = 0;
  virtual void on_document_loaded(bool role_used) = 0;
  virtual void release_caches() {}
  virtual wxWindow* get_window() = 0;
  virtual bool has_scroll_bar(int32_t /*side*/) { return false; }
  virtual void clear_content() = 0;
  // The group's pixel extent in the pane, for the page's link graphs.
  virtual void get_group_extent(int32_t role, IQxDiffGroup* group, int64_t& top, int64_t& height, int64_t& top_visible,
                                int64_t& bottom_visible) = 0;
  virtual void apply_options(SQxBivaneAllDocumentsOptions* options, bool stacked) = 0;
  virtual int64_t get_current_line() = 0;
  virtual int64_t get_current_offset() { return -1; }
  virtual int64_t get_current_display_line() { return get_current_line(); }
  virtual void go_to_line(int64_t line, bool centred) = 0;
  virtual void go_to_offset(int64_t /*offset*/, bool /*centred*/) {}
  virtual void expand_row(int64_t /*row*/) {}
  virtual void collapse_row(int64_t /*row*/) {}
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void copy() = 0;
  virtual void cut() = 0;
  virtual void paste() = 0;
  virtual void select_all() = 0;
  virtual void collapse_selection() = 0;
  virtual void select_bookmarked() {}
  virtual bool can_undo() = 0;
  virtual bool can_redo() = 0;
  virtual bool is_selection_empty() = 0;
  virtual bool can_paste() = 0;
  virtual bool can_cut() = 0;
  virtual void get_selected_text(QelDescStr& text) = 0;
  // Kinds: 0 find, 1 replace, 2 mark all, 3 replace all.
  virtual bool can_find(int32_t kind, uint32_t options) = 0;
  // Runs the find dialog's action (kinds as can_find) with the options in
  // the pane, the state kept by the dialog between commands: 0, or the
  // code of the failure (QEL_ERR_NOT_FOUND when nothing matched). Here:
  // QEL_ERR_NOT_SUPPORTED, for panes without a search.
  virtual int32_t find(const QxFindReplaceEngine::SOptions& options, int32_t action,
                       QxFindReplaceEngine::SSearchState& state);
  // Find next (previous, search_backwards) with the last options: nothing,
  // and 0, while they were never filled. Here: QEL_ERR_NOT_SUPPORTED.
  virtual int32_t find_again(const QxFindReplaceEngine::SOptions& options, bool search_backwards,
                             QxFindReplaceEngine::SSearchState& state);
  // By line; -2 stands for the current line.
  virtual void toggle_bookmark(int64_t line) = 0;
  // The bookmark after (before) the line, wrapping round.
  virtual void next_bookmark(int64_t line) = 0;
  virtual void previous_bookmark(int64_t line) = 0;
  virtual void clear_bookmarks() = 0;
  virtual bool supports_bookmarks() { return true; }
  // The menu's shortcut texts, then the script hook's macros at its top
  // ("&Macros"); without a menu the macros' menu is the answer. A popup
  // helper is made when none is given. Script errors are reported and the
  // menu goes on without the macros.
  virtual wxMenu* build_contextual_menu(wxMenu* menu, QelWxScriptingPopupHelper*& popup);
  virtual void popup_contextual_menu(const wxPoint& point);
  // The window that takes the focus and hosts the fly-by palette.
  virtual wxWindow* get_focus_window() { return get_window(); }
  virtual void build_view_menu(wxMenu* /*menu*/, int32_t /*argument*/) {}
  virtual void build_edit_menu(wxMenu* /*menu*/, int32_t /*argument*/) {}
  virtual bool fly_by_allowed() { return true; }
  // Shows the group and takes the focus; nothing here.
  virtual void focus_at(IQxDiffGroup* /*group*/) {}
  // The horizontal span where the pane draws content (window x).
  struct STextSpan {
    int start = 0;
    int width = 0;
  };
  virtual STextSpan get_text_extent();
  virtual void show_error_view(const QelSavedError& result, const SVqHelpReference& help);
  virtual void show_loading_view(const QelDescStr& message, const SVqHelpReference& help);
  virtual void show_empty_view(const QelDescStr& message, const SVqHelpReference& help);
  virtual SVqHelpReference get_help_topic();
  virtual SVqHelpReference get_single_source_help_topic();
  // True after a state panel was shown, false after it went: the pane
  // hides its content while true.
  virtual void show_content(bool /*hide*/) {}
  virtual Scripter* create_scripter() = 0;

  // --- the command target ---
  QelVariant execute(int32_t command) override;
  bool query(int32_t command, int32_t* check) override;

  // --- non-virtual operations ---
  bool has_focus();
  bool is_showing_state() const { return m_state_panel.get() != nullptr; }
  VqStatePanel* state_panel() const { return m_state_panel.get(); }
  Scripter* get_script_object();
  bool has_script_object() const { return m_script_object != nullptr; }
  // Keeps a palette asked again alike (same tools, area and group); else
  // a new one. Whether the palette is shown.
  bool show_fly_by(const std::vector<VqFlyByMenu::SToolDescription>& tools, const wxRect& area, IQxDiffGroup* group);
  void close_fly_by();
  void hide_fly_by();
  VqDCFlyByMenu* fly_by() const { return m_fly_by.get(); }
  // Opens the contextual menu at the point (pane-window coordinates) once
  // the events queued now have been handled.
  void post_contextual_menu(const wxPoint& point);
  // The menu's items take the shortcuts of their commands.
  void update_menu_shortcuts(QxDiffCoordinator* coordinator, wxMenu* menu);

  // The viewer's script object.
  void mark_references(QelInterpretRuntime& runtime) override;

 protected:
  // The three views: kinds, message, help topic, art and animation.
  void show_state(int32_t kinds, const QelDescStr& message, const SVqHelpReference& help, const wxString& art,
                  const wxString& animation);

 private:
  friend class DeferredEventCatcher;
  // Reports a script failure through the application (empty title).
  void report_script_error(int32_t code);

  // Owned by the window tree, held weakly: the window it lies on may go
  // before the viewer, and the panel with it.
  wxWeakRef<VqStatePanel> m_state_panel;
  Scripter* m_script_object = nullptr;
  DeferredEventCatcher m_catcher;
  QxDiffViewer* m_catcher_connected = nullptr;
  wxWeakRef<wxWindow> m_catcher_window;
  wxWeakRef<VqDCFlyByMenu> m_fly_by;
};

// The fly-by palette of a pane: the viewer it belongs to, the area it was
// shown for (window coordinates) and the group it acts on. A tool's click
// shows the group in the pane (focus_at) and then goes on as the menu
// command of the same identifier; every tool is enabled.
class VqDCFlyByMenu : public VqFlyByMenu {
 public:
  VqDCFlyByMenu(QxDiffViewer* viewer, const std::vector<VqFlyByMenu::SToolDescription>& tools, const wxRect& area,
                IQxDiffGroup* group);

  // Shown at the group's anchor (qx_group_palette_anchor_x), at the top
  // of the area.
  bool Show(bool show = true) override;

  QxDiffViewer* viewer() const { return m_viewer; }
  // The viewer closed it: it no longer calls the viewer.
  void forget_viewer() { m_viewer = nullptr; }
  const wxRect& area() const { return m_area; }
  IQxDiffGroup* group() const { return m_group.get(); }
  const std::vector<VqFlyByMenu::SToolDescription>& described_tools() const { return m_described; }
  // The side flag the palette was made with (16 or 32).
  int side() const { return m_side; }
  // Where the last showing put it (screen) and with which alignment.
  const wxPoint& anchor() const { return m_anchor; }
  int alignment() const { return m_alignment; }

 private:
  void on_button(wxCommandEvent& event);
  void on_update_ui(wxUpdateUIEvent& event);
  // A right click on the palette opens the pane's contextual menu there.
  void on_right_click(wxMouseEvent& event);

  QxDiffViewer* m_viewer;
  wxRect m_area;
  IQxDiffGroupPtr m_group;
  std::vector<VqFlyByMenu::SToolDescription> m_described;
  int m_side = 32;
  wxPoint m_anchor;
  int m_alignment = 0;
  bool m_placing = false;
  bool m_buttons_bound = false;

  wxDECLARE_CLASS(VqDCFlyByMenu);
  wxDECLARE_EVENT_TABLE();
};

// The drop target of a state panel: files and content dropped on a pane
// become the source of its role (a forced source update of the page); a
// drop of several files goes to the main window.
class SourceFileOrContentDropTarget : public wxDropTarget {
 public:
  SourceFileOrContentDropTarget(QxFrame* frame, QxDiffCoordinator* coordinator, int32_t role);

  // The dropped data (refused when there are none), then take_data.
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;
  // What the received data object holds: one URL is posted as the role's
  // source (the output flag unless the document is a comparison), several
  // go to the main window, content is made into a source or its error
  // shown; wxDragCopy when taken, wxDragNone when refused.
  wxDragResult take_data();

  QxBvSourceFileOrContentDataObject* data() const;
  int32_t role() const { return m_role; }

 private:
  QxFrame* m_frame;
  // Held weakly: the page destroys its coordinator before its panes.
  wxWeakRef<QxDiffCoordinator> m_coordinator;
  int32_t m_role;
};

// The viewers' deferred contextual-menu event (a mouse event at the point).
wxDECLARE_EVENT(QX_EVT_DEFERRED_CONTEXT_MENU, wxMouseEvent);
