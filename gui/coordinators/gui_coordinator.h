#pragma once
// The coordinator: the controller of one open comparison document in one
// document page. The document makes it for the page (which owns and
// destroys it); it ties the document to up to four panes by role (0 left,
// 1 right, 2 ancestor, 3 result; one viewer each, QxDiffViewer), keeps
// their scroll positions in step (qx_sync_panes_from), navigates between
// difference groups, shows in each pane whether its source is loading,
// empty or in error, and is the user interface of the work started from
// the page: its dialogs open over the page window, its status text goes
// to the main window's status bar and a logged warning lights the main
// window's log-warning indicator.
//
// Abstract: the text, binary, folder and image coordinators derive from
// it. The base keeps every hook of the document events at its default.
// Refreshes that panes ask for (request_refresh) are coalesced: one
// deferred-refresh event is queued at a time, and deferred_refresh runs
// when it is handled. Everything runs on the GUI thread.
#include <wx/event.h>

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_pane_sync.h"
#include "gui/app/gui_progress_ui.h"
#include "gui/coordinators/gui_frames.h"
#include "gui/coordinators/gui_script_object.h"
#include "gui/widgets/gui_helpers.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"

class QxDiffViewer;
class wxAcceleratorTable;
class wxMenu;
class wxMenuItem;
class wxAuiToolBar;
class wxAuiToolBarItem;
class wxWindow;

// The macros' command identifiers by macro name (names in the order of
// their exact comparison).
struct QxDescStrLess {
  bool operator()(const QelDescStr& a, const QelDescStr& b) const { return a.compare(b) < 0; }
};
using QxMacroIdsByName = std::map<QelDescStr, int32_t, QxDescStrLess>;

// A tool of one of the main window's toolbars, with its toolbar.
struct SAuiToolBarItemInToolBar {
  wxAuiToolBarItem* item = nullptr;
  wxAuiToolBar* toolbar = nullptr;
};

// What the main window's accelerator update receives from a coordinator:
// the menu items by command identifier, the tools, the dictionaries in
// their order of precedence (the main window's commands, the macros', the
// document type's and the common document commands), the macros' names
// with their identifiers, and the table to build (null: none asked).
struct SQxAcceleratorUpdate {
  const std::multimap<int32_t, wxMenuItem*>* items = nullptr;
  const std::vector<SAuiToolBarItemInToolBar>* tools = nullptr;
  const QxDocumentCommandTable* window_commands = nullptr;
  const QxDocumentCommandTable* macro_commands = nullptr;
  const QxDocumentCommandTable* type_commands = nullptr;
  const QxDocumentCommandTable* common_commands = nullptr;
  const QxMacroIdsByName* macro_names = nullptr;
  wxAcceleratorTable* table = nullptr;
};
// The command registry's update of shortcut texts and accelerators (it
// reads the user's shortcuts setting itself; may throw QelError).
using QxAcceleratorUpdateHook = void (*)(SQxAcceleratorUpdate& update);
// Returns the hook it replaces; null: update_accelerators does nothing.
QxAcceleratorUpdateHook qx_set_accelerator_update_hook(QxAcceleratorUpdateHook hook) noexcept;

class QxDiffCoordinator : public wxEvtHandler,
                          public VqProgressUserInterface,
                          public QelInterpretGarbageCollectable,
                          public IQxMergeDocumentEvents,
                          public IQxCoordinator {
 public:
  class ViewsArrayScripter;
  // The script object "Coordinator" (gui_scripters.cpp): the read-only
  // members "current_view" (the focused viewer's object, null without
  // one), "views" (the views array, made once) and "document" (the
  // document's object, null without one); a script's own members are kept
  // beside them. It points back at its coordinator until that goes; then
  // every read raises the reference error "Coordinator object does not
  // exist any more".
  class Scripter : public QxPageScriptObject {
   public:
    explicit Scripter(QxDiffCoordinator* coordinator);
    // Collected first, it makes its coordinator forget it.
    ~Scripter() override;
    QxDiffCoordinator* coordinator() const noexcept { return m_coordinator; }
    void forget_coordinator() noexcept { m_coordinator = nullptr; }

    // "Coordinator".
    QelDescStr get_class_name() const override;
    void mark_references(QelInterpretRuntime& runtime) override;
    // The views array, made on first use.
    ViewsArrayScripter* views(QelInterpretRuntime& runtime);

   protected:
    bool has_owner() const override { return m_coordinator != nullptr; }
    QelDescStr gone_message() const override;
    void read_native(int32_t id, QelInterpretStack& stack, QelVariant& out) override;

   private:
    QxDiffCoordinator* m_coordinator;
    ViewsArrayScripter* m_views = nullptr;

    wxDECLARE_ABSTRACT_CLASS(Scripter);
  };

  // The views array: "left", "right", "ancestor" and "result", each the
  // object of the viewer of that role or null; the same reference error as
  // the coordinator's once the coordinator is gone. A plain "Object".
  class ViewsArrayScripter : public QxPageScriptObject {
   public:
    explicit ViewsArrayScripter(QxDiffCoordinator* coordinator);
    ~ViewsArrayScripter() override;
    QxDiffCoordinator* coordinator() const noexcept { return m_coordinator; }
    void forget_coordinator() noexcept { m_coordinator = nullptr; }

   protected:
    bool has_owner() const override { return m_coordinator != nullptr; }
    QelDescStr gone_message() const override;
    void read_native(int32_t id, QelInterpretStack& stack, QelVariant& out) override;

   private:
    QxDiffCoordinator* m_coordinator;

    wxDECLARE_ABSTRACT_CLASS(ViewsArrayScripter);
  };

  // How the coordinator speaks to its page and the page's difference
  // graphs (registered with add_ui_events, not owned).
  class UiEvents {
   public:
    // At least one source pane moved during a synchronisation.
    virtual void views_scrolled() {}
    virtual void current_pane_changed(int32_t /*pane*/) {}
    // Before a resolution overwrites results edited by hand.
    virtual bool confirm_discard_hand_edits(int32_t /*first*/, int32_t /*second*/) { return true; }
    virtual void document_state_changed(bool /*modified*/) {}

   protected:
    ~UiEvents() = default;
  };

  // The record of one pane (the subclasses keep four, by role, and derive
  // their own records).
  struct SView {
    virtual ~SView() = default;
    // Back to the initial values; the subclasses' records add their own.
    virtual void reset() {
      viewer = nullptr;
      role = 5;
      position = SQxScrollPosition();
    }
    QxDiffViewer* viewer = nullptr;
    int32_t role = 5;
    QxDiffCoordinator* coordinator = nullptr;
    // The last synchronised scroll position (all -1: none known yet).
    SQxScrollPosition position;
  };

  // The status markup around an escaped text (field 0).
  static constexpr const char* kStatusMarkupStart = "<P B=#00F ><s f=#FFF >";
  static constexpr const char* kStatusMarkupEnd = "</s></P>";

  QxDiffCoordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document);
  ~QxDiffCoordinator() override;
  QxDiffCoordinator(const QxDiffCoordinator&) = delete;
  QxDiffCoordinator& operator=(const QxDiffCoordinator&) = delete;

  // --- the document's notifications (IQxCoordinator) ---
  // QX_COORDINATOR_MODIFIED goes to notify_document_state.
  void notify(int32_t code, int32_t value) override;
  int32_t on_document_loaded(QxBivaneDocument* document) override;
  // The views loaded again with the first shown viewer's window frozen, so
  // a patched text shows once, whole.
  int32_t reload_views_frozen(QxBivaneDocument* document) override;
  void on_document_unloaded(QxBivaneDocument* document) override;
  QelRefPtr<QxDiffVisualState> get_view_state() override { return get_visual_state(); }

  // --- non-virtual operations ---
  // A listener once (a second registration changes nothing); removed, it
  // hears nothing more.
  void add_ui_events(UiEvents* listener);
  void remove_ui_events(UiEvents* listener);
  // The viewer of the first pane (roles 0 to 3) whose applicative object
  // is the frame's current object and whose role the document uses; else
  // the first shown viewer, made the frame's current object.
  QxDiffViewer* get_focused_viewer();
  QxDiffViewer* get_first_shown_viewer();
  QxDiffViewer* get_viewer_of_window(wxWindow* window);
  // Whether the document's type (or the common document commands) knows
  // the command; false without a document.
  bool handles_command(int32_t command) const;
  // Queues one deferred refresh unless one is pending.
  void request_refresh();
  bool is_refresh_pending() const noexcept { return m_refresh_pending; }
  void notify_views_scrolled();
  void notify_document_state(int32_t unused, bool modified);
  void sync_from_focused_pane();
  // Kind 1 with conflicts only, else 2 with unresolved only, else 0, from
  // the viewer's current offset or line. Unresolved conflicts go round:
  // past the last one the search starts again from the other end.
  bool go_to_group_from_current(bool unresolved_only, bool conflicts_only, bool forward, QxDiffViewer* viewer);
  // The viewer's caret to the group's start in its pane (centred), the
  // group let go; false without a group.
  bool show_group(IQxDiffGroupPtr& group, QxDiffViewer* viewer);
  void get_group_extent(int32_t pane, IQxDiffGroup* group, int64_t& top, int64_t& height, int64_t& top_visible,
                        int64_t& bottom_visible);
  void show_help();
  // Shortcut texts and accelerators through the command registry's hook
  // (nothing without one); a QelError there is logged here, and the
  // target keeps its former table.
  void update_accelerators(const std::multimap<int32_t, wxMenuItem*>& items,
                           const std::vector<SAuiToolBarItemInToolBar>& tools,
                           const QxMacroIdsByName* macro_names, wxWindow* target);
  // A popup menu's items take the shortcuts of their commands (the main
  // menus' keys): update_accelerators without tools, names or target.
  void update_menu_shortcuts(wxMenu* menu);
  // The script object, made on first use.
  Scripter* get_script_object();

  QxFrame* frame() const noexcept { return m_frame; }
  QxBivaneDocument* document() const noexcept { return m_document.get(); }
  bool is_stacked_layout() const noexcept { return m_stacked; }
  bool are_source_bars_shown() const noexcept { return m_source_bars_shown; }
  // Whether the ancestor's lines that a side removed are kept out of the
  // side panes (the view command's check mark); hidden until a coordinator
  // shows them, and again once its panes are released.
  bool are_ancestor_lines_hidden() const noexcept { return m_ancestor_lines_hidden; }
  void set_ancestor_lines_hidden_flag(bool hidden) noexcept { m_ancestor_lines_hidden = hidden; }
  const std::list<UiEvents*>& ui_listeners() const noexcept { return m_listeners; }
  // Forgets every registered listener (the panes' release).
  void clear_ui_listeners() noexcept { m_listeners.clear(); }
  // The document's kind (0 without a document).
  int32_t document_kind() const;
  bool uses_pane(int32_t role) const;

  // --- virtual operations ---
  virtual void reset_views() = 0;
  virtual void rebuild_views() = 0;
  virtual int64_t get_pane_end(int32_t /*pane*/) { return 0; }
  virtual void freeze_views();
  virtual void thaw_views();
  virtual void page_hidden();
  virtual void notify_views_loaded() = 0;
  virtual void set_source_bars_shown(bool shown) { m_source_bars_shown = shown; }
  // The commands of every kind (gui_command_routing.cpp). Executing:
  // "ID_VIEW_REFRESH" and "ID_VIEW_FULL_REFRESH" reload every source
  // (checked or not) inside one work of the page's interface; paste over a
  // pane's state panel fills the pane's source from the clipboard, else the
  // pane pastes; the answer is undefined. Querying sets *check to 2 (a null
  // check is a local one), answers false without a document, else the
  // first matching row of the base table, and paste over a state panel is
  // enabled. A kind's coordinator overrides both: its type's flag word -1
  // (not its command) goes here, and so does executing over a state panel.
  virtual QelVariant execute_command(int32_t pane, int32_t command);
  virtual bool query_command_state(int32_t pane, int32_t command, int32_t* check);
  // What a kind's overrides of the two start with: the command's flag word
  // in the document type's own table, or -1 when the base operation is to
  // answer (not one of the type's own commands, no document, or executed
  // over a pane showing a state panel, so that paste there still works).
  int32_t own_command_flags(int32_t pane, int32_t command, bool executing) const;
  // Before resolutions overwrite resolved groups: without any, proceed; else
  // the question over the first shown viewer (reset all: OK/Cancel, else
  // Yes/No/Cancel). OK or Yes: proceed; No: not; anything else
  // QEL_ERR_CANCELED with an empty description, proceed unchanged.
  [[nodiscard]] QelError confirm_overwrite_resolutions(bool reset_all, bool& proceed);
  // The label (translated) and icon name of a resolution or edit command;
  // both unchanged for another command.
  static void describe_resolution_command(int32_t command, QelDescStr& label, QelDescStr& icon);
  virtual void map_position(int32_t pane, int64_t position, int64_t out[4]) = 0;
  virtual bool panes_share_positions(int32_t a, int32_t b) = 0;
  virtual bool has_fixed_panes() { return false; }
  virtual void sync_scroll_from(int32_t pane);
  virtual void set_current_pane(int32_t pane);
  virtual void resolve_conflict_with_both(int32_t first, int32_t second) = 0;
  virtual void resolve_conflict(int32_t side) = 0;
  virtual void unresolve_conflict() = 0;
  virtual bool all_groups_settled() { return false; }
  virtual bool has_resolved_groups() { return true; }
  virtual bool has_pane_records() { return true; }
  virtual bool go_to_group(int32_t kind, bool forward, int64_t start, QxDiffViewer* viewer);
  virtual bool uses_offsets() { return false; }
  virtual void load_views(QxBivaneDocument* document) = 0;
  virtual void on_document_contents_changed(QxBivaneDocument* /*document*/) {}
  virtual void on_page_inserted() {}
  virtual void update_state_views();
  // Each pane whose role the document uses takes the options.
  void apply_options(SQxBivaneAllDocumentsOptions* options) override;
  virtual void set_three_pane_layout(bool /*shown*/) {}
  virtual void set_stacked_layout(bool stacked) { m_stacked = stacked; }
  virtual bool draws_graphs() { return false; }
  virtual void page_activated(QxMainFrame* /*main_frame*/) {}
  virtual QelRefPtr<QxDiffVisualState> get_visual_state() { return {}; }
  void apply_visual_state(QxDiffVisualState* /*state*/) override {}
  virtual void collect_visible_groups(int32_t pane, std::vector<IQxDiffGroupPtr>& groups);
  virtual void collect_link_groups(int32_t first, int32_t second, std::vector<IQxDiffGroupPtr>& groups);
  virtual void first_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) = 0;
  virtual void next_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) = 0;
  virtual void previous_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) = 0;
  virtual void last_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) = 0;
  virtual void group_at(IQxDiffGroupPtr& group, int32_t pane, int64_t position, int32_t first, int32_t second) = 0;
  virtual void deferred_refresh() {}
  virtual const SView& view(int32_t pane) const = 0;
  virtual SView& view(int32_t pane) = 0;
  virtual Scripter* create_scripter() = 0;

  // --- the user interface's replaced operations ---
  // Field 0 of the main window's status bar (a VqStatusBar): the text as
  // it is, or with markup escaped inside the blue status markup.
  void set_status(const wxString& text, bool markup) override;
  wxWindow* get_parent_window() override;
  IQxMainFrame* get_frame() override;
  void show_log_warning() override;

  // The script object, the document's and each pane viewer's.
  void mark_references(QelInterpretRuntime& runtime) override;

 private:
  void on_deferred_refresh(wxCommandEvent& event);
  // The viewer of a role, null when the pane has none (or out of range).
  QxDiffViewer* viewer_of(int32_t role) const;

  bool m_refresh_pending = false;
  std::list<UiEvents*> m_listeners;
  Scripter* m_script_object = nullptr;
  ViewsArrayScripter* m_views_object = nullptr;
  QxFrame* m_frame;
  QelSmartPtr<QxBivaneDocument> m_document;
  QelWatcherBase m_document_watch;
  bool m_stacked = false;
  bool m_source_bars_shown = false;
  bool m_ancestor_lines_hidden = true;

  wxDECLARE_ABSTRACT_CLASS(QxDiffCoordinator);
};

// The coordinator's own deferred-refresh event.
wxDECLARE_EVENT(QX_EVT_DEFERRED_REFRESH, wxCommandEvent);
