#pragma once
// The program's one top-level window in interactive mode: the notebook of
// document pages, the logs pane, the history ("Launcher") pane, the
// toolbars laid out per document type, the menu bar of the resources, the
// status bar and the event redirector first in its handler chain. It reads
// its geometry and layouts from the settings when built and puts them back
// when destroyed (the application writes the file).
//
// Documents shown here open in text pages (gui_text_page.h) through
// open_document (gui_main_documents.cpp); the history panel's content
// comes later.
#include <wx/aui/aui.h>
#include <wx/frame.h>

#include <cstdint>
#include <map>
#include <vector>

#include "app/app_page_commands.h"
#include "documents/doc_document_type.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_frames.h"
#include "vfs/gui/vfs_url_data_object.h"

class QxBivaneAppServices;
class QxBivaneDocumentSOptions;
class SQxBivaneAllDocumentsOptions;
class SSourceCachedInformation;
class QxBivaneEventRedirector;
class QxBivaneTextFrame;
class QxBvToolBar;
class VqLogWindow;
class VqStatusBar;
class wxAuiNotebook;
class wxAuiNotebookEvent;
struct SVqUserSettings;
class wxPanel;

// The main window's asynchronous refresh: level 0 full, 1 menus, toolbar
// states and titles, 2 status only.
class VqAsyncUpdateUIEvt : public wxEvent {
 public:
  explicit VqAsyncUpdateUIEvt(int32_t update_level);
  wxEvent* Clone() const override { return new VqAsyncUpdateUIEvt(*this); }

  int32_t level;
};
wxDECLARE_EVENT(QX_EVT_ASYNC_UPDATE_UI, VqAsyncUpdateUIEvt);

class QxBivaneMainFrame : public wxFrame, public QxMainFrame {
 public:
  struct SToolBarInfo {
    using Filler = void (QxBivaneMainFrame::*)(QxBvToolBar* toolbar);
    Filler filler = nullptr;
    wxString name;
    wxString caption;
    int32_t row = 0;
    int32_t position = 0;
    bool user_managed = false;
    bool shown = false;
    bool wide = false;
    // The types whose default layout shows the pane; empty with all_kinds.
    bool all_kinds = true;
    std::vector<const QxBivaneDocumentType*> document_kinds;
    QxBvToolBar* toolbar = nullptr;
  };
  static constexpr int32_t kBuiltinToolbarCount = 4;
  static constexpr int32_t kFirstToolbarToggleId = 15999;

  QxBivaneMainFrame(QxBivaneAppServices& application, bool locked);
  ~QxBivaneMainFrame() override;

  // --- the frame as the start and the pages see it ---
  // The landed entry of documents: show_document, selected unless value is
  // 0, at the position page holds; page receives the page's index.
  QelError show_document(QxBvDocument* document, int32_t value, int32_t& page, void* options) override;
  // request_async_update(0).
  void refresh() override;
  // One more refresh event queued; the last one pending refreshes at the
  // most complete level asked for since the queue was empty.
  void request_async_update(int32_t level) override;
  // The selected page's document writes its status fields.
  void update_status(wxWindow* view) override;
  // The selected page's document fills the submenu of "ID_VIEW_LANGUAGES"
  // (nothing without that item or a document).
  void refresh_languages_menu();
  // refresh_languages_menu when the view is the selected page.
  void update_languages(wxWindow* view) override;
  // The selected document's options menu (the resources' menu of the name
  // its page gives) under "ID_MENU_EDIT_DOC_OPTIONS", at the item's place,
  // when the name changed; the item enabled only with a menu. Nothing
  // without that item or a page with a document.
  void refresh_doc_options_menu();
  // The name last loaded there ("not set" at first).
  const wxString& doc_options_menu_name() const noexcept { return m_doc_options_menu_name; }
  // The choice "ID_OPTIONS_SET": the temporary copy's item first, then
  // the settings' option sets by key, the selected document's set chosen
  // (the temporary copy without one).
  void fill_options_set_choice();
  // The document's status texts as the bar's first fields (markup where
  // the flag says so, else plain), before the update and log indicators
  // and the square corner, whose controls stay; the corner's text emptied.
  void show_status_fields(const std::vector<QelDescStr>& texts, const std::vector<bool>& markup = {});
  // The refreshes that acted and the level of the last one.
  int32_t refresh_count() const noexcept { return m_refresh_count; }
  int32_t last_refresh_level() const noexcept { return m_last_refresh_level; }
  wxWindow* window() override { return this; }
  // The start's documents with sources (an empty one waits for the start
  // page) through show_documents at -10, the prepared one selected (else
  // the last). 0: failures are reported as they happen.
  QelError open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents,
                          QelSmartPtr<QxBivaneDocument> document) override;
  VqLogWindow* logs_pane() override { return m_log_window; }
  wxWindow* selected_page() override;
  // The selected page's coordinator, or null.
  VqUserInterface* selected_page_interface() override;
  // The log-warning indicator shown (show_log_warning(true)).
  void show_log_warning() override { show_log_warning(true); }
  // The status bar's indicators, addressed from its end: the log warning
  // (field count - 2) and the available update (count - 3), each an
  // animation from the resources that a click answers by queuing
  // "ID_VIEW_LOGS" (the update: "ID_HELP_VQ_UPDATES"). Off empties
  // the field. The log warning leaves an animation already there in place,
  // the update any control.
  void show_log_warning(bool on);
  void show_update_available(bool on);
  bool has_single_empty_page() override { return is_single_empty_page(); }
  void open_comparison_dialog() override {}
  wxStatusBar* status_bar() override { return GetStatusBar(); }
  // Two or three URLs, none exactly a saved comparison, ask question 44
  // (its answer kept in "open_diff_on_drag"): yes compares them (left,
  // right, ancestor). Otherwise each opens by its extension in drop order,
  // the last one selected. Always taken.
  bool drop_urls(const CQELList<QxUrlPtr>& urls) override;
  const QxDocumentCommandTable* window_commands() override { return &m_window_commands; }
  const QxDocumentCommandTable* macro_commands() override { return &m_macro_commands; }
  QxBivaneAppServices* get_application() override { return &m_application; }
  // Views are page windows.
  QelError show_document_in_view(wxWindow* view, QxBivaneDocument* document, bool select) override;
  QelError close_view(wxWindow* view) override { return close_view(view, true); }
  // 0, the page selected when the notebook holds it.
  QelError select_view(wxWindow* view) override;
  wxWindow* get_current_view() override { return selected_page(); }
  QelError close() override;
  void update_titles(wxWindow* view) override;
  void show_logs_request(bool show) override;

  // --- documents in pages (gui_main_documents.cpp) ---
  // The one way a document gets a page. The document (the slot's, else
  // found or loaded for the options: a failure is reported and returned)
  // already shown: its page selected (with select), 0. Shown in pages: a
  // new page inserted at the position with the short title abbreviated to
  // 50 characters and the long title as tooltip; a failure leaves no page
  // and is reported ("Could not open document") and returned. A document
  // without pages (the equality test) reports its comparison when selected
  // and answers QEL_ERR_HANDLED_WITHOUT_PAGE. view receives the page window.
  [[nodiscard]] QelError open_document(const QxBivaneDocumentSOptions* options, QelSmartPtr<QxBivaneDocument> document,
                                       bool select, int32_t insert_position, SQxBivaneAllDocumentsOptions* options_set,
                                       wxWindow** view, SSourceCachedInformation* sources_cache);
  // open_document of the document with its own options.
  [[nodiscard]] QelError show_document(QxBivaneDocument* document, bool select, int32_t insert_position,
                                       wxWindow** view);
  // Each document in order at the position (growing by one), the one to
  // select selected; the start page when no page is left.
  void show_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents, QxBivaneDocument* selected,
                      int32_t insert_position);
  // A different document into the page, once the page's document agreed to
  // close; a page that cannot take it reports why and closes, except a page
  // at work (1007), which keeps its document. Documents without pages go to
  // open_document.
  [[nodiscard]] QelError show_document_in_page(wxWindow* page, const QxBivaneDocumentSOptions& options,
                                               QelSmartPtr<QxBivaneDocument> document, bool select,
                                               SQxBivaneAllDocumentsOptions* options_set,
                                               SSourceCachedInformation* sources_cache);
  [[nodiscard]] QelError replace_page_document(wxWindow* page, QxBivaneDocument* document, bool select);
  // One URL: a plain file (mode 0: edited, written back), a saved
  // comparison (mode 1: ".zphs", ".zpht", put first in "zph_mru"), or by
  // its extension (mode 2); into the page when one is given.
  [[nodiscard]] QelError open_url(const QxUrlPtr& url, int32_t mode, bool select, wxWindow* page);
  // A comparison (a merge when "start_comparisons_as_merge") of two or
  // three URLs (ancestor null: two).
  [[nodiscard]] QelError compare_urls(const QxUrlPtr& left, const QxUrlPtr& right, const QxUrlPtr& ancestor,
                                      bool select);
  // An empty document of the registered type, selected.
  [[nodiscard]] QelError new_document_of_type(const QelDescStr& key);
  // Makes the history's workspace current with its documents in new pages
  // after the last; asks first (question 47) whether to close the open
  // documents when no workspace is current and more than the untouched
  // start page is open.
  void open_workspace(const QelDescStr& name);
  // The page's index, or -1; the selected page and its index.
  int32_t page_index_of(wxWindow* page) const;
  wxWindow* current_page(int32_t& index) const;
  void select_page(wxWindow* page);
  int32_t page_count() const;
  wxWindow* page_at(int32_t index) const;

  // --- pages ---
  // The document's page: the one already showing it (selected with
  // select), else a new one inserted at the position; its index. A failure
  // adds no page and keeps the page's code, its text prefixed by "Could not
  // open document: " (logged, no message box).
  [[nodiscard]] QelError open_text_page(QelSmartPtr<QxBivaneDocument> document, int32_t& index, bool select = true,
                                        int32_t insert_position = -6);
  int32_t resolve_insert_position(int32_t position) const;
  // Closes the page at the index once its document agreed (the answers
  // shared, null: none); a page whose document is not modified stays with
  // keep_unmodified. With start_page, an emptied notebook gets the start
  // page. Whether the document agreed.
  bool close_page(int32_t index, SVqUserSettings* answers, bool keep_unmodified, bool start_page);
  // close_page of the page's index: 0, 1004 when refused, 1003 "in
  // close_view" when the page is not in the notebook.
  [[nodiscard]] QelError close_view(wxWindow* page, bool start_page);
  // In one close batch of the history, the pages' documents recorded as
  // one group, then every page from the last down, the selected one last,
  // with one set of answers; the first refusal stops. Whether every page
  // agreed.
  bool close_all_pages(bool keep_unmodified, bool start_page);
  // The pages' documents in page order recorded in the history as one
  // group.
  void record_open_documents();
  // A page for a new document of the default options (the start page),
  // selected.
  [[nodiscard]] QelError open_start_page();
  // One page, selected, whose document has no source (the start page
  // untouched).
  bool is_single_empty_page();
  // The text when it fits the maximum, else its first (maximum - 1) / 2
  // characters, "..." and its last ones up to the maximum.
  static wxString abbreviate_middle(size_t maximum, const wxString& text);
  // The window's title for a page title ("$0 - " then the product's name).
  static wxString window_title(const wxString& page_title);
  // The window's title after the selected text page's, set only when it
  // changes.
  void update_window_title();

  // The main window's drop target: files and URLs dropped on the window.
  class MainFileDropTarget : public FSDCUrlDropTarget {
   public:
    explicit MainFileDropTarget(QxBivaneMainFrame* frame) : m_frame(frame) {}
    // Always a copy.
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    bool on_drop_urls(wxCoord x, wxCoord y, CQELList<QxUrlPtr>& urls, int32_t source_tag) override;

   private:
    QxBivaneMainFrame* m_frame;
  };

  // --- layout ---
  void on_pane_close(wxAuiManagerEvent& event);
  // The selected page's document type's layout (nothing without one).
  void apply_document_type_perspective(bool only_if_changed);
  // The type's layout: its saved perspective, or its default one made and
  // saved.
  void apply_type_perspective(const QxBivaneDocumentType* type, bool only_if_changed);
  void save_document_type_perspective();
  void reset_toolbar_positions();
  void fit_toolbar_sizes(bool update);
  void reset_toolbar_layout();
  void apply_icon_size();
  void apply_toolbar_settings(bool reset_layout);
  void on_document_type_changed(wxWindow* view) override;

  // --- toolbars ---
  void describe_toolbars();
  void create_toolbars();
  void fill_standard_tools(QxBvToolBar* toolbar);
  void fill_image_tools(QxBvToolBar* toolbar);
  void fill_editing_tools(QxBvToolBar* toolbar);
  void fill_folder_merge_tools(QxBvToolBar* toolbar);
  wxMenu* build_toolbars_menu();
  void rebuild_toolbars_menu();
  void popup_toolbars_menu();
  void collect_all_tools(std::map<int32_t, SAuiToolBarItemInToolBar>& tools);

  // --- shortcuts ---
  // The keys of the menus, tooltips and accelerator table from the main
  // window's, the macros', the type's (null: none) and the common commands
  // with the user's shortcuts, as a page does when it becomes current.
  // Throws the rebuild's QelError; the former table then stays.
  void rebuild_accelerators(const QxDocumentCommandTable* type_commands);

  // --- state ---
  bool is_locked() const noexcept { return m_locked; }
  wxAuiNotebook* notebook() const noexcept { return m_notebook; }
  wxAuiManager& frame_manager() noexcept { return m_frame_manager; }
  wxAuiManager& panel_manager() noexcept { return m_panel_manager; }
  const std::vector<SToolBarInfo>& toolbar_infos() const noexcept { return m_toolbar_infos; }
  const wxRect& normal_rect() const noexcept { return m_normal_rect; }
  const QxBivaneDocumentType* current_document_type() const noexcept { return m_current_document_type; }
  wxMenu* side_menu() const noexcept { return m_side_menu; }
  wxMenu* actions_menu() const noexcept { return m_actions_menu; }
  wxMenu* view_menu() const noexcept { return m_view_menu; }
  wxMenu* goto_menu() const noexcept { return m_goto_menu; }
  int32_t languages_item_position() const noexcept { return m_languages_item_position; }

 private:
  std::vector<const QxDocumentCommandTable*> icon_lookup();
  void create_notebook(wxWindow* parent);
  void create_status_bar();
  void load_menu_bar(bool locked);
  void load_panels_perspective();
  // Positions reset, sizes fitted, every type's layout forgotten and the
  // current type's default one built again.
  void forget_toolbar_layouts(bool update_first);
  void remember_normal_rect();
  void on_size(wxSizeEvent& event);
  void on_close(wxCloseEvent& event);
  void on_page_close(wxAuiNotebookEvent& event);
  void on_page_closed(wxAuiNotebookEvent& event);
  void on_page_changed(wxAuiNotebookEvent& event);
  // The page's show_document (first: a new page) or attach_document, an
  // error it throws answered; a failure leaves the page empty.
  [[nodiscard]] QelError attach_to_page(QxBivaneTextFrame& page, const QelSmartPtr<QxBivaneDocument>& document,
                                        bool first);
  // Steps 3.1-3.7 of open_document: a new page for the document inserted
  // and its index; a failure leaves no page and returns its reason.
  [[nodiscard]] QelError insert_new_page(const QelSmartPtr<QxBivaneDocument>& document, bool select,
                                         int32_t insert_position, int32_t& index);
  // The page showing the document, or -1.
  int32_t page_of_document(const QxBivaneDocument* document) const;
  // The logs pane shown with "show_logs" or while requests are pending.
  void update_logs_pane();
  void bind_page_events();
  // The refresh core (gui_main_refresh.cpp).
  void bind_refresh_events();
  void on_async_update(VqAsyncUpdateUIEvt& event);
  // Document commands and the pages' browse entries to the selected page
  // (disabled first); the window's own rules for the rest.
  void route_update_ui(wxUpdateUIEvent& event);
  void on_toggle_toolbar(wxCommandEvent& event);
  void on_update_toggle_toolbar(wxUpdateUIEvent& event);
  void on_reset_toolbars(wxCommandEvent& event);
  void on_toolbar_right_click(wxCommandEvent& event);
  void on_right_up(wxMouseEvent& event);

  QxBivaneAppServices& m_application;
  bool m_closing = false;
  bool m_closing_page = false;
  // While open_document inserts a new page: its document was just made
  // with its set's options, so the selection change asks nothing.
  bool m_inserting_page = false;
  bool m_locked;
  bool m_start_maximized = false;
  bool m_restore_normal = false;
  wxAuiNotebook* m_notebook = nullptr;
  VqLogWindow* m_log_window = nullptr;
  wxPanel* m_history_panel = nullptr;
  int32_t m_logs_requests = 0;
  wxString m_doc_options_menu_name;
  wxAuiManager m_frame_manager;
  wxAuiManager m_panel_manager;
  wxRect m_normal_rect;
  std::vector<SToolBarInfo> m_toolbar_infos;
  const QxBivaneDocumentType* m_current_document_type = nullptr;
  wxMenu* m_side_menu = nullptr;
  wxMenu* m_actions_menu = nullptr;
  wxMenu* m_view_menu = nullptr;
  wxMenu* m_goto_menu = nullptr;
  int32_t m_languages_item_position = -1;
  int32_t m_view_items_count = 0;
  int32_t m_goto_items_position = 0;
  int32_t m_goto_items_count = 0;
  QxDocumentCommandTable m_window_commands;
  QxDocumentCommandTable m_macro_commands{200};
  QxMacroIdsByName m_macro_ids_by_name;
  std::map<int32_t, QelDescStr> m_macro_names_by_id;
  QxBivaneEventRedirector* m_redirector = nullptr;
  QxAsyncUpdateQueue m_updates;
  int32_t m_refresh_count = 0;
  int32_t m_last_refresh_level = -1;

  wxDECLARE_EVENT_TABLE();
};

// How the main window learns a page's document type (the pages register
// it; null: the pages say none). Returns the getter it replaces.
using QxPageTypeGetter = const QxBivaneDocumentType* (*)(wxWindow* page);
QxPageTypeGetter qx_set_page_type_getter(QxPageTypeGetter getter) noexcept;

// Registers the main window's factory with the GUI start and the command
// registry's accelerator update with the coordinators.
void qx_register_main_window();
// The text type's "status_bar" window: its texts to the main window's bar.
void qx_register_status_bar_window();
