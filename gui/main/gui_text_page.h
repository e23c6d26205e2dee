#pragma once
// A document page of the main window's notebook: one open document, whatever
// its type, in one pane (a single file) or in the comparison layout, whose
// splitters hold the panes left, ancestor, right over an output notebook
// with the merge result and the "Logs" page. Each pane comes from the
// resources ("fnMergeFile%dPane", numbered 1, 2, 0, 3 for slots 0 to 3: see
// app/app_page_layout.h) with a source bar over the document's viewer: the
// location field, the browse button and the result-location toggle
// (gui_source_bar.h). Text pages have overview bars beside the side panes
// and link graphs between neighbours. The page is the coordinator's frame:
// it makes the coordinator through the document, owns it and lets it go
// before its panes; it watches the document for new display options.
#include <wx/panel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_merge_events.h"
#include "documents/text/doc_text_find_replace.h"
#include "foundation/core/qel_error.h"
#include "options/records/options_source_description.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_frames.h"
#include "vfs/gui/vfs_url_data_object.h"
#include "vfs/vfs_mru.h"

class QxBivaneDocumentType;
class QxBivaneMainFrame;
struct SQxPageSave;
class QxBvTFSelectOutputLocationButton;
class QxDiffGraphFrame;
class QxDiffViewer;
class QxNotebook;
struct SVqUserSettings;
class VqUrlComboBox;
class VqUserInterface;
class wxBrowseMenuButton;
class wxMenu;
class wxProportionalSplitterWindow;

class QxBivaneTextFrame : public wxPanel,
                          public QxDiffCoordinator::UiEvents,
                          public QxFrame,
                          public IQxMergeDocumentEvents {
 public:
  // The drop target of a location field: one URL replaces the slot's
  // source; several go to the main window's own drop.
  class SourceFileDropTarget : public FSDCUrlDropTarget {
   public:
    SourceFileDropTarget(QxBivaneTextFrame* page, int32_t slot) : m_page(page), m_slot(slot) {}
    bool on_drop_urls(wxCoord x, wxCoord y, CQELList<QxUrlPtr>& urls, int32_t source_tag) override;

   private:
    QxBivaneTextFrame* m_page;
    int32_t m_slot;
  };

  static constexpr int32_t kResultSlot = 3;
  // The graphs by their place (app/app_page_layout.h's kGraphPlaces).
  static constexpr int32_t kLeftOverview = 0;
  static constexpr int32_t kRightOverview = 1;
  static constexpr int32_t kLinkGraph01 = 2;
  static constexpr int32_t kLinkGraph02 = 3;

  QxBivaneTextFrame(wxWindow* parent, QxMainFrame* main_frame);
  ~QxBivaneTextFrame() override;

  // The first document of a new page: its layout, coordinator, panes and
  // first load and comparison (a failure's code; the main window then
  // destroys the page), the page watching it.
  [[nodiscard]] QelError show_document(QelSmartPtr<QxBivaneDocument> document);
  // Another document in this page: 1007 while the coordinator works;
  // otherwise the old one detached (the layout kept within one family),
  // the new one shown, the page refreshed and laid out.
  [[nodiscard]] QelError attach_document(QelSmartPtr<QxBivaneDocument> document);
  // Builds the layout, coordinator and panes and runs the first load;
  // throws a QelError of the failure.
  void setup_layout(QxBivaneDocument* document, bool keep_ancestor);
  // Lets the document go: the coordinator first, then the panes; the
  // layout stays for a document of the same family as the old one.
  void detach_document(int32_t new_kind = 0);
  // Two or three panes, the result page for merges (kinds 3 to 6).
  void set_display_mode(int32_t kind);
  // Panes stacked (true) or side by side.
  void set_orientation(bool horizontal);
  // Shows or hides a page of the output notebook and splits the notebook
  // in while it has a visible page, out when it has none.
  void show_output_page(int id, bool show);
  // The document's all-documents options to the coordinator, their colours
  // to the graphs.
  void apply_display_options();
  // The main window's command states, the graphs, the coordinator's views.
  void refresh_views();
  // Whether the document may close: recorded first in the application's
  // recent session, then its close query over the page (the coordinator's
  // questions) with the answers (null: none remembered; question 38 for a modified
  // document: save through its save, close without saving, or cancel).
  // 0 without a document or when it agreed, else the refusal's code.
  [[nodiscard]] int32_t request_close(SVqUserSettings* answers);

  // --- the source bars (gui_source_bar.cpp) ---
  // The slot's location field from the resources, its drop target and its
  // recent list.
  void attach_source_field(int32_t slot);
  // The browse button in place of the placeholder; throws 1003 "could not
  // create browse button control $0".
  void create_source_browse_button(wxWindow* pane_panel, const wxString& placeholder, int32_t slot);
  // The result-location toggle in place of "ID_CHOOSE_OUTPUT_LOCATION";
  // throws 1003 "could not create set result location button $0".
  void create_result_toggle(wxWindow* pane_panel, int32_t slot);
  void show_source_bar(int32_t slot);
  // Every used slot's field from the document: URL, title and history.
  void fill_source_bars();
  // Every used slot's field takes its recent list again (another page may
  // have added to it); the text shown stays.
  void refresh_source_histories();
  void fill_source_bar(int32_t slot, QxRecentUrlList* mru, IQxDCVFSUrl* url, const QelDescStr& title);
  // The source menu of a slot (first: its first identifier), into the
  // given menu or a new one.
  wxMenu* build_source_menu(int32_t first, int32_t slot, bool output_slot, wxMenu* menu = nullptr);

  QxBivaneDocument* document() const noexcept { return m_document.get(); }
  QxDiffCoordinator* coordinator() const noexcept { return m_coordinator; }
  // The pane of a slot, or null.
  QxDiffViewer* pane(int32_t slot) const noexcept { return slot >= 0 && slot < 4 ? m_panes[slot] : nullptr; }
  // The location field over a slot's pane, or null.
  VqUrlComboBox* source_field(int32_t slot) const noexcept { return slot >= 0 && slot < 4 ? m_fields[slot] : nullptr; }
  wxBrowseMenuButton* browse_button(int32_t slot) const noexcept {
    return slot >= 0 && slot < 4 ? m_browse_buttons[slot] : nullptr;
  }
  QxBvTFSelectOutputLocationButton* result_toggle(int32_t slot) const noexcept {
    return slot >= 0 && slot < 4 ? m_result_toggles[slot] : nullptr;
  }
  int32_t default_browse_id(int32_t slot) const noexcept {
    return slot >= 0 && slot < 4 ? m_default_browse_ids[slot] : 0;
  }
  // The graphs made, in the order of their places.
  const std::vector<QxDiffGraphFrame*>& graphs() const noexcept { return m_graph_list; }
  QxDiffGraphFrame* graph(int32_t place) const noexcept { return place >= 0 && place < 4 ? m_graphs[place] : nullptr; }
  // The slots whose panes are shown, left to right, then the result when
  // its page is shown.
  std::vector<int32_t> shown_slots() const;
  bool is_ancestor_shown() const noexcept { return m_ancestor_shown; }
  // Whether the output notebook is split in below the panes.
  bool is_output_shown() const;
  wxWindow* main_panel() const noexcept { return m_main_panel; }
  QxNotebook* output_notebook() const noexcept { return m_output_notebook; }
  wxProportionalSplitterWindow* splitter(int32_t number) const;
  // The document's short or long name, then "*" when it is modified,
  // joined by a space and trimmed.
  wxString get_title(bool long_form) const;
  // The document's name in its short or long form; empty without one.
  QelDescStr get_document_name(bool long_form) const;
  // The name of the resources' menu of the document's options; empty
  // without a document or such a menu.
  QelDescStr get_options_menu_name() const;
  // The main window shows the document's type in its type choice.
  void show_document_type();
  // Shows the help section through the application.
  virtual void show_help(int32_t section);

  // --- QxFrame ---
  wxWindow* page_window() override { return this; }
  QxMainFrame* main_frame() override { return m_main_frame; }
  // Queues a QxBvSourceUpdateEvent on the page: the change runs after the
  // command that caused it has returned (process_source_update).
  void post_source_update(int32_t role, const SSourceDescription& source, bool forced) override;
  // The clipboard's one file URL becomes the role's location, else its
  // content a source of the document's type (gui_source_updates.cpp); an
  // unreadable or empty clipboard changes nothing.
  [[nodiscard]] QelError fill_from_clipboard(int32_t role) override;

  // --- commands (gui_page_commands.cpp) ---
  // The main window's menu-bar items and macros to the coordinator's
  // accelerators, on the main window: done when the page becomes current.
  void update_accelerators(QxBivaneMainFrame* main_window);
  // Sends a menu command of the identifier to the page's own handler.
  bool run_menu_command(int32_t id);
  // The identifier of a scripted command of the document's type by name;
  // false (and -1) without a document or such a command.
  bool find_command_id(const QelDescStr& name, int32_t& id) const;
  // The document's save or load operation with the page's user interface:
  // its result code (the operation shows its own errors).
  [[nodiscard]] int32_t save_document(int32_t mode, int32_t format, int32_t direction = 1);
  // The find dialog's action (0 find, 1 replace, 2 mark all, 3 replace
  // all) in the focused pane with the options and the dialog's state: its
  // result, "Not found" shown over the dialog (when shown, else the page)
  // for a failure other than a cancel. A pane that refuses the action
  // shows "Operation not available in this view." and answers 1091.
  [[nodiscard]] int32_t search(const QxFindReplaceEngine::SOptions& options, int32_t action,
                               QxFindReplaceEngine::SSearchState& state, wxWindow* dialog = nullptr);
  // The focused viewer, else the first shown one, or null.
  QxDiffViewer* focused_viewer() const;
  // The page as a command target, which the main window makes its active
  // target while the page is selected: commands run through the page's
  // menu handler (the empty script value), their states are the page's
  // update rules.
  IQxApplicativeObject* command_target() noexcept { return &m_command_target; }

  // --- the source updates (gui_source_updates.cpp) ---
  // The handler of the source buttons, menus and toggles (6249-8377).
  void on_source_command(wxCommandEvent& event);
  // Every used field's text committed; each slot with a URL (typed, or
  // already the source's) set again, forced.
  void validate_source_fields();
  // A copy of the slot's description with the URL and title; its output
  // flag set (slot 3, or slot 0 of a single-file document) when it had no
  // URL before; then posted.
  void set_source_location(const QxUrlPtr& url, const QelDescStr& title, int32_t slot, bool forced);
  // Applies one queued update (queued again while another one runs), then
  // the type detected anew when no source loads.
  void process_source_update(const SSourceDescription& source, int32_t slot, bool forced);
  bool is_updating_sources() const noexcept { return m_updating_sources; }
  size_t pending_source_updates() const noexcept { return m_pending_updates.size(); }

  // --- the coordinator's requests ---
  void current_pane_changed(int32_t pane) override;
  bool confirm_discard_hand_edits(int32_t first, int32_t second) override;
  void document_state_changed(bool modified) override;

  // --- the document's events ---
  void on_document_options_changed(QxBvDocument* document,
                                   const QxBivaneDocumentDocOptionsChangedEvent& event) override;
  void on_document_reopened(QxBvDocument* document, const QxBivaneDocumentReopenedEvent& event) override;
  void on_display_options_changed(QxBvDocument* document) override;
  void on_document_state_changed(QxBvDocument* document) override;
  void on_object_destroyed(QelWatcherBase* record) override;

 private:
  class CommandTarget final : public QelWatchableForward<IQxApplicativeObject> {
   public:
    explicit CommandTarget(QxBivaneTextFrame& page) : m_page(page) {}
    ~CommandTarget() override { release_watchers(); }
    QelVariant execute(int32_t command) override;
    bool query(int32_t command, int32_t* check) override;

   private:
    QxBivaneTextFrame& m_page;
  };
  struct SPendingUpdate {
    SSourceDescription source;
    int32_t slot;
    bool forced;
  };
  void bind_commands();
  void on_menu(wxCommandEvent& event);
  void on_any_command(wxCommandEvent& event);
  void on_update_ui(wxUpdateUIEvent& event);
  void on_set_focus(wxFocusEvent& event);
  void on_show(wxShowEvent& event);
  void on_close_window(wxCloseEvent& event);
  void on_source_update(wxEvent& event);
  void on_text_enter(wxCommandEvent& event);
  void on_button(wxCommandEvent& event);
  void save_command(const SQxPageSave& save);
  void swap_two_three();
  void toggle_write_mode();
  void edit_command(int32_t id, wxCommandEvent& event);
  void request_refresh(int32_t level);
  void focus_viewer(QxDiffViewer* viewer);
  void browse(int32_t slot, int32_t action);
  void redetect_type();
  void process_one_update(const SSourceDescription& source, int32_t slot, bool forced);
  // setup_layout, then the document watched; the failure's code.
  QelError set_up_and_watch(QelSmartPtr<QxBivaneDocument> document);
  void choose_layout(int32_t layout);
  void create_pane(int32_t slot);
  void create_result_page();
  void create_graphs();
  void connect_graphs(bool three_panes);
  // Shows or hides the window named name + "_container" under the page in
  // its sizer; nothing when there is none.
  void show_container(const wxString& name, bool show);
  void update_sashes(int32_t kind);
  wxWindow* pane_panel(int32_t slot) const;
  void stop_watching();

  QxMainFrame* m_main_frame;
  QelSmartPtr<QxBivaneDocument> m_document;
  QxDiffCoordinator* m_coordinator = nullptr;
  QelWatcherBase m_document_watch;
  wxWindow* m_viewer_windows[4] = {};
  QxDiffViewer* m_panes[4] = {};
  wxBrowseMenuButton* m_browse_buttons[4] = {};
  QxBvTFSelectOutputLocationButton* m_result_toggles[4] = {};
  VqUrlComboBox* m_fields[4] = {};
  int32_t m_default_browse_ids[4] = {};
  bool m_ancestor_shown = false;
  bool m_source_bars_shown = true;
  QxDiffGraphFrame* m_graphs[4] = {};
  std::vector<QxDiffGraphFrame*> m_graph_list;
  wxWindow* m_main_panel = nullptr;
  QxNotebook* m_output_notebook = nullptr;
  int32_t m_kind = 0;
  bool m_updating_sources = false;
  std::vector<SPendingUpdate> m_pending_updates;
  CommandTarget m_command_target{*this};
};

// A queued change of one source of a page: a copy of the new description,
// the slot and whether it applies even when nothing differs.
class QxBvSourceUpdateEvent : public wxEvent {
 public:
  QxBvSourceUpdateEvent(int id, const SSourceDescription& source, int32_t slot, bool forced);
  wxEvent* Clone() const override { return new QxBvSourceUpdateEvent(GetId(), source, slot, forced); }

  SSourceDescription source;
  int32_t slot;
  bool forced;
};
wxDECLARE_EVENT(QX_EVT_SOURCE_UPDATE, QxBvSourceUpdateEvent);

// The page of a notebook page window, or null when it is none.
QxBivaneTextFrame* qx_text_page_of(wxWindow* window);
// The document type of a text page's document, null for other windows
// (the main window's page type getter).
const QxBivaneDocumentType* qx_text_page_type(wxWindow* page);
