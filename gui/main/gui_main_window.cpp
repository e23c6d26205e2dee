/*
 * Builds the application's main window and keeps its layout from one run to the next. Two docking
 * managers are nested: the frame's holds the toolbars around a central panel, and that panel's
 * holds the notebook, the log and the launcher. The toolbars are described once in
 * m_toolbar_infos, and the code that creates, sizes, lists and toggles them walks that list.
 * Toolbar layouts are stored per document type, the outgoing one being saved before the next is
 * loaded. Closing asks the pages first and deletes them, and the destructor then writes the layout
 * to the settings.
 */
#include "gui/main/gui_main_window.h"

#include <algorithm>

#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application.h"
#include "app/app_application_services.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_main_frame.h"
#include "gui/app/gui_progress_ui.h"
#include "gui/coordinators/gui_commands.h"
#include "gui/main/gui_command_registry.h"
#include "gui/main/gui_document_type_choice.h"
#include "gui/main/gui_event_redirector.h"
#include "gui/main/gui_text_page.h"
#include "gui/main/gui_toolbar.h"
#include "gui/widgets/gui_status_bar.h"
#include "gui/widgets/gui_tml_static_text.h"
#include "options/settings/options_client_configuration.h"

// clang-format off
wxBEGIN_EVENT_TABLE(QxBivaneMainFrame, wxFrame)
  EVT_SIZE(QxBivaneMainFrame::on_size)
  EVT_CLOSE(QxBivaneMainFrame::on_close)
  EVT_AUI_PANE_CLOSE(QxBivaneMainFrame::on_pane_close)
  EVT_MENU_RANGE(QxBivaneMainFrame::kFirstToolbarToggleId, QxBivaneMainFrame::kFirstToolbarToggleId + 255,
                 QxBivaneMainFrame::on_toggle_toolbar)
  EVT_UPDATE_UI_RANGE(QxBivaneMainFrame::kFirstToolbarToggleId, QxBivaneMainFrame::kFirstToolbarToggleId + 255,
                      QxBivaneMainFrame::on_update_toggle_toolbar)
  EVT_RIGHT_UP(QxBivaneMainFrame::on_right_up)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromAscii(name)); }

wxString tr(const char* text) { return wxGetTranslation(wxString::FromUTF8(text)); }

// The client configuration has to exist before the frame is constructed and must outlive it, since
// the destructor still writes the layout through this reference.
QxClientConfiguration& settings_of(QxBivaneAppServices& application) {
  return *application.get_client_configuration();
}

// Yields a pointer into the settings themselves, so assigning through it changes the stored
// layout. A type seen for the first time gets an empty entry, which apply_type_perspective takes
// as a request for the default layout.
QelDescStr* perspective_entry(QxClientConfiguration& settings, const QxBivaneDocumentType* type) {
  return settings.layout().per_doc_type_perspectives.find_or_insert(QelDescStrE<QelEncoding::utf8>(type->key()));
}

// The program's icon in the sizes the desktop asks for.
wxIconBundle program_icons() {
  wxIconBundle icons;
  for (int size : {16, 32, 48, 256}) {
    wxImage image;
    // A size whose image does not load is left out. If none loads the bundle stays empty, and the
    // constructor then sets no icon.
    if (!load_resource_image(wxString::Format(wxS("bivane-%d.png"), size), image)) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    icons.AddIcon(icon);
  }
  return icons;
}

}  // namespace

// The wxFrame base is default-constructed and Create is called later, so the background style and
// the toolbar descriptions are in place before the native window exists. The panes must all be
// added before the saved perspective is loaded, because a perspective only arranges panes that its
// manager already knows.
QxBivaneMainFrame::QxBivaneMainFrame(QxBivaneAppServices& application, bool locked)
    : m_application(application), m_locked(locked) {
  // 1.
  m_window_commands.assign_from_table(kQxMainWindowCommands, kQxMainWindowCommandCount);
  // 2.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Differs from the empty name a document may give, so the first refresh_doc_options_menu
  // compares two different names even then.
  m_doc_options_menu_name = wxS("not set");
  // 3. (4 is the Windows toolkit's only.)
  describe_toolbars();
  // 5.
  Create(nullptr, wxID_ANY, tr("Quenmoor"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
         wxASCII_STR(wxFrameNameStr));
  // These flags matter when the application limits idle and update-UI events to the windows that
  // ask for them.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE | wxWS_EX_PROCESS_UI_UPDATES);
  // 6.
  auto* main_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
  // The inner manager sends its pane events to the panel it manages, and they do not propagate to
  // parents as command events do. Without this binding the frame's own table entry would miss the
  // closing of the log and launcher panes.
  main_panel->Bind(wxEVT_AUI_PANE_CLOSE, &QxBivaneMainFrame::on_pane_close, this);
  // 7.
  m_frame_manager.SetManagedWindow(this);
  m_frame_manager.SetFlags(wxAUI_MGR_DEFAULT);
  // The second manager works inside the panel, so the log and the launcher dock around the
  // notebook while the toolbars stay outside, around the whole panel. That also lets the toolbar
  // layout change with the document type without moving the panels.
  m_panel_manager.SetManagedWindow(main_panel);
  m_panel_manager.SetFlags(wxAUI_MGR_DEFAULT);
  // 8.
  const wxIconBundle icons = program_icons();
  if (!icons.IsEmpty()) SetIcons(icons);
  // 9. A locked window takes no dropped files.
  if (!m_locked) SetDropTarget(new MainFileDropTarget(this));
  // 10.
  QxClientConfiguration& settings = settings_of(m_application);
  const SQxBivaneFrameLayout& layout = settings.layout();
  // The normal rectangle is set before the window is maximised: GTK keeps
  // it as the size the window is restored to.
  m_normal_rect = layout.has_recorded_size()
                      ? wxRect(layout.frame_x, layout.frame_y, layout.frame_width, layout.frame_height)
                      : wxRect(-1, -1, SQxBivaneFrameLayout::kDefaultWidth, SQxBivaneFrameLayout::kDefaultHeight);
  SetSize(m_normal_rect, wxSIZE_AUTO);
  SetAutoLayout(true);
  if (settings.app_options().maximize_at_startup || layout.maximized) {
    // Tells on_size that the sizes arriving until the window is really maximised must not replace
    // m_normal_rect.
    m_start_maximized = true;
    Maximize(true);
  }
  // 11-13.
  create_notebook(main_panel);
  // Comes after create_notebook, which makes the notebook whose pages these events concern.
  bind_page_events();
  create_toolbars();
  load_menu_bar(m_locked);
  // 15.
  m_log_window = new VqLogWindow(main_panel, wxID_ANY);
  // The pane names are keys: route_update_ui, on_pane_close and load_panels_perspective look panes
  // up by them, and the stored perspectives contain them. Renaming one would detach it from the
  // layouts users have saved.
  m_panel_manager.AddPane(m_log_window, wxAuiPaneInfo()
                                            .Name(wxS("logs"))
                                            .PinButton()
                                            .BestSize(-1, 150)
                                            .Bottom()
                                            .Caption(tr("Logs"))
                                            .Show(settings.app_options().show_logs));
  // 16. The launcher's content comes with the history panel.
  m_history_panel = new wxPanel(main_panel, wxID_ANY);
  m_panel_manager.AddPane(m_history_panel, wxAuiPaneInfo()
                                               .Name(wxS("history"))
                                               .PinButton()
                                               .BestSize(500, -1)
                                               .Left()
                                               .Caption(tr("Launcher"))
                                               .Hide());
  // 17.
  m_panel_manager.AddPane(m_notebook, wxAuiPaneInfo().Name(wxS("main_panel")).CenterPane().Show().PaneBorder(false));
  // Each manager has a pane called main_panel: the inner one holds the notebook, this one the
  // panel with everything in it. apply_type_perspective means this one.
  m_frame_manager.AddPane(main_panel, wxAuiPaneInfo().Name(wxS("main_panel")).CenterPane().Show().PaneBorder(false));
  // 18.
  m_redirector = new QxBivaneEventRedirector;
  // A pushed handler sees the frame's events before the frame does. It has to be taken off again
  // before the window is destroyed, which the destructor does.
  PushEventHandler(m_redirector);
  // 19.
  create_status_bar();
  // 20.
  load_panels_perspective();
  // The perspective was loaded without an update, so the panes take their places only now, in one
  // step.
  m_frame_manager.Update();
  m_panel_manager.Update();
  Bind(wxEVT_MENU, &QxBivaneMainFrame::on_reset_toolbars, this, xrc("ID_VIEW_RESET_TOOLBARS"));
  Bind(wxEVT_AUITOOLBAR_RIGHT_CLICK, &QxBivaneMainFrame::on_toolbar_right_click, this);
  Bind(wxEVT_TOOL_RCLICKED, &QxBivaneMainFrame::on_toolbar_right_click, this);
  bind_refresh_events();
}

QxBivaneMainFrame::~QxBivaneMainFrame() {
  m_closing = true;
  // 1. (No script popup is kept yet.) 2.
  if (auto* ui = dynamic_cast<VqProgressUserInterface*>(&m_application.get_user_interface()))
    ui->attach_log_window(nullptr);
  // 3.
  QxClientConfiguration& settings = settings_of(m_application);
  // The layout has to be written before the managers are uninitialised below, because
  // SavePerspective describes the panes they still hold.
  SQxBivaneFrameLayout& layout = settings.layout();
  // The normal rectangle is stored, not the current one. A window of 1000x700 maximised to
  // 1920x1080 is saved as 1000x700 with maximized set, so the next start can maximise it and still
  // know its restored size.
  layout.frame_width = m_normal_rect.width;
  layout.frame_height = m_normal_rect.height;
  layout.frame_x = m_normal_rect.x;
  layout.frame_y = m_normal_rect.y;
  layout.maximized = IsMaximized();
  layout.panels_perspective = QelDescStr(m_panel_manager.SavePerspective());
  save_document_type_perspective();
  // 4.
  m_panel_manager.UnInit();
  m_frame_manager.UnInit();
  // 5.
  if (m_redirector) {
    // True deletes the handler as well, so the pointer is cleared right after.
    PopEventHandler(true);
    m_redirector = nullptr;
  }
}

void QxBivaneMainFrame::create_notebook(wxWindow* parent) {
  long style = wxBORDER_NONE | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON;
  // The tabs of a locked window have no close button; they can still be moved, scrolled and
  // listed.
  if (!m_locked) style |= wxAUI_NB_CLOSE_BUTTON | wxAUI_NB_CLOSE_ON_ALL_TABS;
  m_notebook = new wxAuiNotebook(parent, xrc("ID_NOTEBOOK"), wxDefaultPosition, wxDefaultSize, style);
}

void QxBivaneMainFrame::create_status_bar() {
  // The old bar is detached from the frame first, so the frame never points to a bar that is being
  // destroyed.
  if (wxStatusBar* old = GetStatusBar()) {
    SetStatusBar(nullptr);
    old->Destroy();
  }
  auto* bar = new VqStatusBar(this, wxID_ANY, wxSTB_SIZEGRIP, wxString());
  const int height = bar->GetClientSize().GetHeight();
  // One document field, then the update indicator, the log indicator and the corner.
  // show_update_available finds its field as 4 - 3 = 1 and show_log_warning as 4 - 2 = 2, so the
  // order matters. The corner is as wide as the bar is high, or 16 if the height is not known yet.
  const int widths[4] = {-1, 16, 16, height > 0 ? height : 16};
  const int styles[4] = {wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL, wxSB_FLAT};
  bar->SetFieldsCount(4, widths);
  bar->SetStatusStyles(4, styles);
  SetStatusBar(bar);
}

void QxBivaneMainFrame::load_menu_bar(bool locked) {
  // 1.
  wxMenuBar* bar = wxXmlResource::Get()->LoadMenuBar(locked ? wxS("fnMergeLockedMenuBar") : wxS("fnMergeMainMenuBar"));
  // Has to precede rebuild_toolbars_menu, which finds the bar through GetMenuBar. If the resource
  // does not load, the frame keeps the bar it had.
  if (bar) SetMenuBar(bar);
  // 2. The macros' half comes with the macros; the keys are rebuilt by the
  // selected page.
  rebuild_toolbars_menu();
  // 3.
  if (bar) {
    // The top menus are found by their translated titles, so these texts must match the resource's
    // titles in the current language. A title that is not found gives a null pointer, as with the
    // View menu tested below.
    const auto menu_titled = [bar](const char* title) -> wxMenu* {
      const int position = bar->FindMenu(tr(title));
      return position == wxNOT_FOUND ? nullptr : bar->GetMenu(static_cast<size_t>(position));
    };
    m_side_menu = menu_titled("&Side");
    m_actions_menu = menu_titled("&Actions");
    m_view_menu = menu_titled("&View");
    m_goto_menu = menu_titled("&Go To");
  }
  // 4.
  if (m_view_menu) {
    const wxMenuItemList& items = m_view_menu->GetMenuItems();
    int32_t position = 0;
    // Counts all entries, separators included, so the result is an index into the View menu. If no
    // entry has the translated label, m_languages_item_position keeps its earlier value.
    for (wxMenuItem* item : items) {
      if (item->GetItemLabelText() == tr("Languages")) {
        m_languages_item_position = position;
        break;
      }
      ++position;
    }
  }
  m_view_items_count = 0;
  m_goto_items_position = 0;
  m_goto_items_count = 0;
}

void QxBivaneMainFrame::load_panels_perspective() {
  const QelDescStr& perspective = settings_of(m_application).layout().panels_perspective;
  // An empty string means that nothing has been saved yet, and the panes keep the places given in
  // the constructor. False postpones the layout to the Update calls there.
  if (!perspective.is_empty()) m_panel_manager.LoadPerspective(perspective.to_wx_string(), false);
  if (m_locked) {
    // The perspective may come from an unlocked session in which the launcher was open; a locked
    // window does not show it.
    wxAuiPaneInfo& history = m_panel_manager.GetPane(wxS("history"));
    if (history.IsOk() && history.IsShown()) history.Hide();
  }
}

void QxBivaneMainFrame::on_pane_close(wxAuiManagerEvent& event) {
  wxAuiPaneInfo* pane = event.GetPane();
  if (pane) {
    // show_logs is what the constructor reads for the log pane's initial visibility, so closing
    // the pane is recorded there.
    if (pane->name == wxS("logs")) settings_of(m_application).app_options().show_logs = false;
    // The size on screen becomes the best size, so a pane that is shown again comes back as large
    // as the user left it.
    if ((pane->name == wxS("logs") || pane->name == wxS("history")) && pane->window)
      pane->BestSize(pane->window->GetSize());
  }
  event.Skip();
}

void QxBivaneMainFrame::remember_normal_rect() {
  // A maximised or iconised window does not have its normal geometry, so the last good rectangle
  // is kept.
  if (!IsMaximized() && !IsIconized()) m_normal_rect = wxRect(GetPosition(), GetSize());
}

void QxBivaneMainFrame::on_size(wxSizeEvent& event) {
  // Until the window manager has maximised the window at the start, the
  // sizes it passes through are not normal ones.
  // Restored from the maximised start, the window manager gives back the
  // size it first saw; the window takes its normal rectangle instead.
  const bool maximized = IsMaximized();
  // The first size seen while maximised ends the start phase and arms a single correction for the
  // moment the window is restored.
  if (m_start_maximized && maximized) {
    m_start_maximized = false;
    m_restore_normal = true;
  } else if (m_restore_normal && !maximized && !IsIconized()) {
    m_restore_normal = false;
    // If the normal size is 1000x700 and the window manager restores to 800x600, the window is set
    // back to 1000x700. The early return keeps 800x600 from being recorded as the normal size.
    if (event.GetSize() != m_normal_rect.GetSize()) {
      // Captured by value, so the delayed call uses the rectangle of this moment even if
      // m_normal_rect changes before it runs.
      const wxRect normal = m_normal_rect;
      // Delayed until this size event has been dealt with, so that the resize does not nest inside
      // its own handler.
      CallAfter([this, normal] { SetSize(normal); });
      event.Skip();
      return;
    }
  }
  if (!m_start_maximized && !maximized && !IsIconized()) m_normal_rect = wxRect(GetPosition(), event.GetSize());
  event.Skip();
}

void QxBivaneMainFrame::on_close(wxCloseEvent& event) {
  // A close that cannot be refused asks nothing.
  if (!event.CanVeto()) {
    event.Skip();
    return;
  }
  // 2. The open documents are recorded by close_all_pages, in its batch.
  if (!close_all_pages(true, false)) {
    event.Veto();
    return;
  }
  // 3.
  if (wxWindow* page = selected_page()) {
    // Sent straight to the page, and processed at once, because the page is deleted a few lines
    // below.
    wxCommandEvent close_find_box(wxEVT_MENU, xrc("ID_CLOSE_FIND_BOX"));
    close_find_box.SetEventObject(page);
    (void)page->GetEventHandler()->ProcessEvent(close_find_box);
  }
  // 4.
  m_closing = true;
  // The pages of unmodified documents are still there: the selected one
  // goes last.
  if (m_notebook) {
    // Going down from the end keeps the remaining indices valid. With four pages and page 1
    // selected, pages 3, 2 and 0 go first, and the loop after it removes the one left. Deleting
    // the selected page earlier would make the notebook select another page each time.
    const int selected = m_notebook->GetSelection();
    for (int index = static_cast<int>(m_notebook->GetPageCount()) - 1; index >= 0; --index)
      if (index != selected) (void)m_notebook->DeletePage(static_cast<size_t>(index));
    while (m_notebook->GetPageCount() > 0) (void)m_notebook->DeletePage(0);
  }
  // The last chance to read the geometry before the skipped event lets the frame be destroyed; the
  // destructor stores this rectangle.
  remember_normal_rect();
  event.Skip();
}

// --- the layout per document type ------------------------------------------------------------

namespace {

// Stays null until qx_register_main_window installs the getter. Until then no page has a type and
// the toolbar layout is not changed per type.
QxPageTypeGetter g_page_type = nullptr;

}  // namespace

// Hands back the getter it replaces, so a caller can put that one back later.
QxPageTypeGetter qx_set_page_type_getter(QxPageTypeGetter getter) noexcept {
  const QxPageTypeGetter before = g_page_type;
  g_page_type = getter;
  return before;
}

void QxBivaneMainFrame::apply_document_type_perspective(bool only_if_changed) {
  // 1. The pages say their document's type.
  wxWindow* page = selected_page();
  // With no page, no getter or no type the current layout simply stays, which also holds when the
  // last page has closed.
  const QxBivaneDocumentType* type = page && g_page_type ? g_page_type(page) : nullptr;
  if (type) apply_type_perspective(type, only_if_changed);
}

void QxBivaneMainFrame::apply_type_perspective(const QxBivaneDocumentType* type, bool only_if_changed) {
  if (!type) return;
  // 2.
  if (only_if_changed) {
    // A page of the same type changes nothing, so toolbars the user has just moved are not reset
    // to the stored layout.
    if (type == m_current_document_type) return;
    // Must run before m_current_document_type changes, because the layout on screen is saved under
    // the type held there. With only_if_changed false nothing is saved, and forget_toolbar_layouts
    // relies on that.
    save_document_type_perspective();
  }
  // 3.
  m_current_document_type = type;
  QxClientConfiguration& settings = settings_of(m_application);
  QelDescStr* text = perspective_entry(settings, type);
  // 4.
  if (text->is_empty()) {
    // The default for a type without a stored layout: a toolbar appears if it is marked shown and
    // is either for all kinds or lists this one. The image tools appear for images but not for
    // folders, and the editing tools, marked not shown, stay hidden for both.
    for (const SToolBarInfo& info : m_toolbar_infos) {
      bool shown = info.shown && info.all_kinds;
      if (info.shown && !info.all_kinds)
        for (const QxBivaneDocumentType* kind : info.document_kinds) shown = shown || kind == type;
      m_frame_manager.GetPane(info.name).Show(shown);
    }
    reset_toolbar_positions();
    *text = QelDescStr(m_frame_manager.SavePerspective());
  }
  // 5.
  m_frame_manager.LoadPerspective(text->to_wx_string(), false);
  // The central pane is shown whatever the stored text says; hidden, it would take the notebook
  // with it.
  m_frame_manager.GetPane(wxS("main_panel")).Show();
  // A perspective carries the pane sizes of the time it was saved, perhaps with another icon size,
  // so the toolbars are measured again after loading.
  fit_toolbar_sizes(false);
  m_frame_manager.Update();
}

void QxBivaneMainFrame::save_document_type_perspective() {
  // Until a first type has been applied there is no key to store the layout under.
  if (!m_current_document_type) return;
  *perspective_entry(settings_of(m_application), m_current_document_type) =
      QelDescStr(m_frame_manager.SavePerspective());
}

void QxBivaneMainFrame::reset_toolbar_positions() {
  // Adding 100 keeps the order of the rows: 0 and 1 become 100 and 101. This only changes the pane
  // descriptions; the window follows at the manager's next Update.
  for (const SToolBarInfo& info : m_toolbar_infos)
    m_frame_manager.GetPane(info.name).Position(info.position).Row(info.row + 100).Top();
}

void QxBivaneMainFrame::fit_toolbar_sizes(bool update) {
  bool changed = false;
  for (const SToolBarInfo& info : m_toolbar_infos) {
    if (!info.toolbar) continue;
    wxSize hint = info.toolbar->GetHintSize(wxAUI_DOCK_TOP);
    // A wide toolbar asks for far more width than a window normally has, so that it fills its row
    // and its stretch spacers have room to share.
    if (info.wide) hint.SetWidth(10000);
    wxAuiPaneInfo& pane = m_frame_manager.GetPane(info.name);
    // Only real differences count as a change, so a call that finds every size right triggers no
    // new layout. A caller passing false has to call Update itself.
    if (pane.IsOk() && pane.best_size != hint) {
      pane.BestSize(hint);
      changed = true;
    }
  }
  if (update && changed) m_frame_manager.Update();
}

void QxBivaneMainFrame::forget_toolbar_layouts(bool update_first) {
  reset_toolbar_positions();
  fit_toolbar_sizes(false);
  // Once the stored layouts are gone, the type's entry is empty again and apply_type_perspective
  // builds the default. Calling it with false matters: saving first would write the old layout
  // straight back.
  settings_of(m_application).layout().per_doc_type_perspectives.remove_all();
  if (update_first) m_frame_manager.Update();
  // Kept in a local because apply_document_type_perspective does nothing without a selected page,
  // and the last type used is then applied directly.
  const QxBivaneDocumentType* type = m_current_document_type;
  apply_document_type_perspective(false);
  // Without a page the type shown stays the one to lay out again.
  if (type && !selected_page()) apply_type_perspective(type, false);
}

void QxBivaneMainFrame::reset_toolbar_layout() { forget_toolbar_layouts(true); }

void QxBivaneMainFrame::apply_icon_size() {
  // 1.
  QxDocumentCommandTable merged(m_window_commands);
  merged.merge(QxBivaneDocumentType::common_table());
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) merged.merge(type->get_table());
  // 2.
  std::map<int32_t, SAuiToolBarItemInToolBar> tools;
  // Gathers the tools of all toolbars by command id, so that each one can be matched with its
  // command's icon.
  collect_all_tools(tools);
  // 3.
  const int32_t size = settings_of(m_application).app_options().icon_size;
  // The size is set on every toolbar before any icon is set again, so that the icons are chosen
  // for the new size.
  for (SToolBarInfo& info : m_toolbar_infos)
    if (info.toolbar) info.toolbar->set_icon_size(size);
  // 4.
  for (const auto& [id, tool] : tools) {
    if (tool.item->GetWindow()) continue;  // a control
    // A tool whose command is unknown or names no icon keeps the picture it has.
    const SQxDocumentCommand* command = merged.find(id);
    if (command && !command->icon.is_empty())
      static_cast<QxBvToolBar*>(tool.toolbar)->set_tool_icon(id, command->icon.to_wx_string());
  }
  // 5.
  for (SToolBarInfo& info : m_toolbar_infos)
    if (info.toolbar) info.toolbar->Realize();
  // Measured after Realize, which works out the toolbars' new extents. No Update is done here;
  // apply_toolbar_settings does it once, after the optional reset.
  fit_toolbar_sizes(false);
}

void QxBivaneMainFrame::apply_toolbar_settings(bool reset_layout) {
  apply_icon_size();
  if (reset_layout) forget_toolbar_layouts(false);
  m_frame_manager.Update();
}

void QxBivaneMainFrame::on_document_type_changed(wxWindow* view) {
  wxWindow* page = selected_page();
  // The change may be reported by the page or by a window inside it. Any other view belongs to a
  // page in the background, whose type must not alter the toolbars on screen.
  if (!page || !view || (view != page && !page->IsDescendant(view))) return;
  const QxBivaneDocumentType* type = g_page_type ? g_page_type(page) : nullptr;
  (void)select_client_data_by_name(this, "ID_DIFF_TYPE", const_cast<QxBivaneDocumentType*>(type));
  apply_document_type_perspective(true);
}

// --- the toolbars ----------------------------------------------------------------------------

void QxBivaneMainFrame::describe_toolbars() {
  // The lookup happens during construction, so the document types have to be registered before the
  // frame is made. For a type that is not found, its toolbar gets an empty list of kinds and is
  // left out of the default layouts.
  const QxBivaneDocumentType* images = QxBivaneDocumentType::find_by_key(QEL_STR(u"images"));
  const QxBivaneDocumentType* folders = QxBivaneDocumentType::find_by_key(QEL_STR(u"folders"));
  const auto record = [](SToolBarInfo::Filler filler, const char* name, const char* caption, int32_t row,
                         int32_t position, bool user_managed, bool shown, bool wide, const QxBivaneDocumentType* kind,
                         bool all) {
    SToolBarInfo info;
    info.filler = filler;
    // The name identifies the pane in the stored perspectives, so it is plain text that is not
    // translated, unlike the caption.
    info.name = wxString::FromAscii(name);
    info.caption = tr(caption);
    info.row = row;
    info.position = position;
    info.user_managed = user_managed;
    info.shown = shown;
    info.wide = wide;
    info.all_kinds = all;
    if (kind) info.document_kinds.push_back(kind);
    return info;
  };
  m_toolbar_infos.clear();
  m_toolbar_infos.push_back(record(&QxBivaneMainFrame::fill_standard_tools, "common_tools", "Standard", 0, 0, false,
                                   true, true, nullptr, true));
  m_toolbar_infos.push_back(record(&QxBivaneMainFrame::fill_image_tools, "image_tools", "Image Diff", 1, 0, false,
                                   true, false, images, false));
  // The only toolbar the user manages: it can be moved, has a gripper and is listed in the
  // toolbars menu. It is third in the list, so its menu id is kFirstToolbarToggleId + 2;
  // reordering these records changes that id.
  m_toolbar_infos.push_back(record(&QxBivaneMainFrame::fill_editing_tools, "editing_tools", "Edit", 1, 1, true, false,
                                   false, nullptr, true));
  m_toolbar_infos.push_back(record(&QxBivaneMainFrame::fill_folder_merge_tools, "folder_merge_tools",
                                   "Folder Merging", 1, 0, false, true, false, folders, false));
}

std::vector<const QxDocumentCommandTable*> QxBivaneMainFrame::icon_lookup() {
  // The list holds pointers to the live tables, not copies, so it has to be built after the
  // document types are registered.
  std::vector<const QxDocumentCommandTable*> lookup = {&m_macro_commands, &m_window_commands,
                                                       &QxBivaneDocumentType::common_table()};
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) lookup.push_back(&type->get_table());
  return lookup;
}

void QxBivaneMainFrame::create_toolbars() {
  const int32_t size = settings_of(m_application).app_options().icon_size;
  const std::vector<const QxDocumentCommandTable*> lookup = icon_lookup();
  // 1.
  for (SToolBarInfo& info : m_toolbar_infos) {
    auto* toolbar = new QxBvToolBar(this, size);
    info.toolbar = toolbar;
    // The toolbar is given the address of this function's local list, which is only needed while
    // the filler adds tools. It is reset to null right after, before the list goes out of scope.
    toolbar->set_icon_lookup(&lookup);
    if (info.filler) (this->*info.filler)(toolbar);
    toolbar->set_icon_lookup(nullptr);
    toolbar->Realize();
    // A pane starts as its record says. These values are the base from which
    // apply_type_perspective later derives or loads the layout of each type.
    m_frame_manager.AddPane(toolbar, wxAuiPaneInfo()
                                         .Name(info.name)
                                         .Caption(info.caption)
                                         .Fixed()
                                         .ToolbarPane()
                                         .Top()
                                         .Row(info.row)
                                         .Position(info.position)
                                         .Show(info.shown)
                                         .Movable(info.user_managed)
                                         .Gripper(info.user_managed));
  }
  // 2.
  fit_toolbar_sizes(false);
  // 3.
  if (wxWindow* choice = FindWindow(xrc("ID_DIFF_TYPE"))) fill_document_type_choice(choice, true, tr("Auto"), true);
}

namespace {

void add_navigation_tools(QxBvToolBar* t) {
  t->add_tool(xrc("ID_GOTO_PREV_DIFF"), 0, tr("Previous difference"), tr("Moves the cursor to the previous difference"));
  t->add_tool(xrc("ID_GOTO_NEXT_DIFF"), 0, tr("Next difference"), tr("Moves the cursor to the next difference"));
  t->add_tool(xrc("ID_GOTO_PREV_CONFLICT"), 0, tr("Previous conflict"), tr("Moves the cursor to the previous conflict"));
  t->add_tool(xrc("ID_GOTO_NEXT_CONFLICT"), 0, tr("Next conflict"), tr("Moves the cursor to the next conflict"));
  t->add_tool(xrc("ID_GOTO_PREV_UNRESOLVED_CONFLICT"), 0, tr("Previous unresolved conflict"),
              tr("Moves the cursor to the previous unresolved conflict"));
  t->add_tool(xrc("ID_GOTO_NEXT_UNRESOLVED_CONFLICT"), 0, tr("Next unresolved conflict"),
              tr("Moves the cursor to the next unresolved conflict"));
}

void add_resolution_tools(QxBvToolBar* t) {
  // Each row holds the command id, the label and the help. The help may be an empty string but not
  // null, since its first character is tested below.
  static const char* const kTools[][3] = {
      {"ID_MERGE_RESOLVE_CONFLICT_L", "Resolve with left", "Resolves the currently selected conflicts with left"},
      {"ID_MERGE_RESOLVE_CONFLICT_O", "Resolve with ancestor",
       "Resolves the currently selected conflicts with ancestor"},
      {"ID_MERGE_RESOLVE_CONFLICT_R", "Resolve with right", "Resolves the currently selected conflicts with right"},
      {"ID_MERGE_RESOLVE_CONFLICT_LR", "Resolve with left then right",
       "Resolves the currently selected conflicts with left then right"},
      {"ID_MERGE_RESOLVE_CONFLICT_RL", "Resolve with right then left",
       "Resolves the currently selected conflicts with right then left"},
      {"ID_MERGE_RESOLVE_CONFLICT_INLINE", "Resolve with left and right in-line",
       "Uses in-line information to merge left and right version"},
      {"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS", "Keep orphans", ""},
      {"ID_MERGE_RESOLVE_CONFLICT_REMOVE_ORPHANS", "Remove orphans", ""},
      {"ID_MERGE_RESOLVE_CONFLICT_NONE", "Unresolve", "Unresolves the currently selected conflicts"},
  };
  for (const auto& tool : kTools)
    t->add_tool(xrc(tool[0]), 0, tr(tool[1]), tool[2][0] ? tr(tool[2]) : wxString());
}

// A control with its tool's short help.
void add_control(QxBvToolBar* t, wxControl* control, const wxString& short_help) {
  // The help is set twice because the pointer over a control belongs to the control, not to the
  // toolbar: the item's short help alone would not show there.
  wxAuiToolBarItem* item = t->AddControl(control, wxString());
  if (item && !short_help.empty()) item->SetShortHelp(short_help);
  if (!short_help.empty()) control->SetToolTip(short_help);
}

}  // namespace

void QxBivaneMainFrame::fill_standard_tools(QxBvToolBar* t) {
  // Serves the entries of the drop-down menu, which are made by make_menu_item; the toolbar's own
  // lookup set in create_toolbars is separate.
  const std::vector<const QxDocumentCommandTable*> lookup = icon_lookup();
  t->add_tool(xrc("ID_VIEW_HISTORY_PANEL"), 1, tr("Show/Hide launcher"), wxString());
  auto* menu = new wxMenu;
  const auto item = [&](const char* id, const char* label, const char* help) {
    menu->Append(make_menu_item(menu, xrc(id), tr(label), tr(help), wxString(), lookup));
  };
  item("ID_FILE_OPEN_DIFFMERGE_FILES_UI", "New &Comparison...", "Opens two or three files for differentiation or merge");
  item("ID_FILE_OPEN_DIFFMERGE_FILES", "New Text &File Comparison",
       "Opens two or three text files for differentiation or merge");
  item("ID_FILE_OPEN_DIFFMERGE_FOLDERS", "New F&older Comparison",
       "Opens two or three folders for differentiation or merge");
  item("ID_FILE_OPEN_DIFFMERGE_IMAGES", "New &Image Comparison", "Opens a new Image Comparison");
  item("ID_FILE_OPEN_DIFFMERGE_BINARIES", "New &Binary Comparison", "Opens a new Binary Comparison");
  menu->AppendSeparator();
  item("ID_FILE_NEW", "&New Text File", "Opens a new text file for editing or viewing");
  item("ID_FILE_NEW_BROWSER", "New &Browser", "Opens a browser");
  // The button has the same id as the menu's first entry, so pressing it does what New Comparison
  // does and the menu offers the special cases.
  t->add_tool_with_menu(xrc("ID_FILE_OPEN_DIFFMERGE_FILES_UI"), wxString(), false, menu, tr("New Comparison"),
                        wxString());
  t->AddSeparator();
  t->add_tool_with_menu(xrc("ID_FILE_SAVE"), wxString(), false, nullptr, tr("Save"), tr("Saves the result"));
  t->add_tool_with_menu(xrc("ID_FILE_SAVE_SOLVE"), wxString(), false, nullptr, tr("Save, solve conflict and close"),
                        tr("Saves the current merge, solves the conflict and closes the document"));
  t->add_tool_with_menu(xrc("ID_FILE_WRITE_ALL_TO_RESULT"), wxString(), false, nullptr,
                        tr("Write to result folder(s)"), wxString());
  t->AddSeparator();
  t->add_tool_with_menu(xrc("ID_VIEW_REFRESH"), wxString(), false, nullptr, tr("Scan for files updates"),
                        tr("Refreshes the current comparison when files changed"));
  t->AddSeparator();
  t->add_tool_with_menu(wxID_UNDO, wxString(), false, nullptr, tr("Undo"), tr("Undoes the last action"));
  t->add_tool_with_menu(wxID_REDO, wxString(), false, nullptr, tr("Redo"), tr("Redoes the previously undone action"));
  // This spacer and the one after the resolution tools share the free width equally, which keeps
  // the navigation and resolution tools between the left and right groups.
  t->AddStretchSpacer(1);
  add_navigation_tools(t);
  t->AddSeparator();
  add_resolution_tools(t);
  t->AddStretchSpacer(1);
  t->add_tool(xrc("ID_VIEW_HORIZONTAL"), 1, tr("Arrange panels horizontally/vertically"), wxString());
  t->add_tool(xrc("ID_VIEW_DIFF3"), 1, tr("Show/Hide ancestor for diff/merge"), wxString());
  t->AddSeparator();
  t->add_tool(xrc("ID_VIEW_SWAP_2_3"), 1, tr("Swap beetwen 2-way and 3-way Comparisons"), wxString());
  t->add_tool(xrc("ID_EDIT_WRITE_MODE"), 1, tr("Swap between view/edit modes"), wxString());
  t->AddSeparator();
  // Both choices start empty. create_toolbars fills this one once all the toolbars exist; the
  // options set is filled by fill_options_set_choice at each level 0 refresh.
  add_control(t, new wxChoice(t, xrc("ID_DIFF_TYPE"), wxDefaultPosition, wxSize(120, -1), 0, nullptr, 0),
              tr("Comparison Type"));
  add_control(t, new wxChoice(t, xrc("ID_OPTIONS_SET"), wxDefaultPosition, wxSize(100, -1), 0, nullptr, 0),
              tr("Options Set"));
  t->AddSeparator();
  t->add_tool_with_menu(xrc("ID_EDIT_SESSION_OPTIONS"), wxString(), false, nullptr,
                        tr("View and comparison options..."), tr("Changes the view and comparison options"));
  t->add_tool_with_menu(wxID_PREFERENCES, wxString(), false, nullptr, tr("Preferences"),
                        tr("Changes the application preferences"));
}

void QxBivaneMainFrame::fill_image_tools(QxBvToolBar* t) {
  t->add_tool(xrc("ID_IMAGE_MODE_MOVE_VIEWPORT"), 2, tr("Move image on screen"), wxString());
  t->add_tool(xrc("ID_IMAGE_MODE_SHIFT_IN_DIFF"), 2, tr("Change images alignment"), wxString());
  t->AddSeparator();
  t->add_tool(xrc("ID_IMAGE_STRETCH"), 0, tr("Stretch to Match"), tr("Stretch smallest image to match the largest size"));
  t->add_tool(xrc("ID_IMAGE_STRETCH_WIDTH"), 0, tr("Stretch to Match Width"), wxString());
  t->add_tool(xrc("ID_IMAGE_STRETCH_HEIGHT"), 0, tr("Stretch to Match Height"), wxString());
  t->AddSeparator();
  // Adds a label and a spin control with the same help. The value runs from 0 to 255 and wraps, so
  // stepping up from 255 gives 0.
  const auto threshold = [&](const char* label, const char* id, const char* help) {
    add_control(t, new VqTMLStaticText(t, wxID_ANY, tr(label), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
                tr(help));
    // 50 pixels wide, or as wide as GTK draws its spin buttons.
    auto* spin = new wxSpinCtrl(t, xrc(id), wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS | wxSP_WRAP,
                                0, 255, 0, wxS("wxSpinCtrl"));
    if (spin->GetBestSize().GetWidth() < 50) spin->SetSize(wxSize(50, -1));
    add_control(t, spin, tr(help));
  };
  threshold("Eq &l; :", "ID_IMAGE_EQ_UNDER", "Consider pixels as equal if difference is less than");
  threshold("Diff &g; :", "ID_IMAGE_DIFF_ABOVE", "Consider pixels as totally different if difference is greater than");
  t->AddSeparator();
  const wxString zooms[6] = {tr("Zoom to width"), tr("Zoom to height"), tr("Zoom to window"),
                             tr("50%"),           tr("100%"),           tr("200%")};
  // Without the read-only style the box also takes typed text, so its value need not be one of the
  // six entries.
  add_control(t, new wxComboBox(t, xrc("ID_IMAGE_ZOOM"), wxString(), wxDefaultPosition, wxDefaultSize, 6, zooms, 0),
              wxString());
  t->add_tool(xrc("ID_IMAGE_ZOOM_IN"), 0, tr("Zoom in"), wxString());
  t->add_tool(xrc("ID_IMAGE_ZOOM_OUT"), 0, tr("Zoom out"), wxString());
  t->add_tool(xrc("ID_IMAGE_ZOOM_1x1"), 0, tr("Normal viewing (1:1)"), tr("View the image normally, with no zoom factor"));
}

void QxBivaneMainFrame::fill_editing_tools(QxBvToolBar* t) {
  t->add_tool(wxID_CUT, 0, tr("Cut"), tr("Cuts the selection and puts it on the Clipboard"));
  t->add_tool(wxID_COPY, 0, tr("Copy"), tr("Copies the selection and puts it on the Clipboard"));
  t->add_tool(wxID_PASTE, 0, tr("Paste"), tr("Replaces the selection with the content of the Clipboard"));
  t->AddSeparator();
  t->add_tool(xrc("ID_EDIT_SEARCH"), 0, tr("Find..."), tr("Finds the specified text"));
  t->add_tool(xrc("ID_EDIT_SEARCHNEXT"), 0, tr("Find Next"), tr("Finds the next occurrence of the search text"));
  t->add_tool(xrc("ID_EDIT_SEARCHPREVIOUS"), 0, tr("Find Previous"),
              tr("Finds the previous occurrence of the search text"));
  t->add_tool(xrc("ID_EDIT_REPLACE"), 0, tr("Replace..."), tr("Replaces specific text with different text"));
  t->AddSeparator();
  t->add_tool(xrc("ID_BOOKMARK_TOGGLE"), 0, tr("Toggle Bookmark"), tr("Toggles a bookmark on/off for the current line"));
  t->add_tool(xrc("ID_BOOKMARK_NEXT"), 0, tr("Next Bookmark"), tr("Moves the cursor to the next bookmark"));
  t->add_tool(xrc("ID_BOOKMARK_PREVIOUS"), 0, tr("Previous Bookmark"), tr("Moves the cursor to the previous bookmark"));
  t->add_tool(xrc("ID_BOOKMARK_CLEAR"), 0, tr("Clear all Bookmarks"), tr("Clears all bookmarks in the current document"));
}

void QxBivaneMainFrame::fill_folder_merge_tools(QxBvToolBar* t) {
  t->add_tool(xrc("ID_OPTIONS_COMPARE_CONTENTS_IF_UNSURE"), 1, tr("Allow comparisons of files content in background"),
              tr("Allows comparisons of files content in background"));
  t->add_tool(xrc("ID_RUN_FOLDERS_VISIT"), 1, tr("Scan sub-folders"), tr("Lists sub-folders content recursively"));
  t->AddSeparator();
  t->add_tool(xrc("ID_EDIT_MERGE_DEFAULT"), 0, tr("Solve by merging files"), tr("Solves selected items by merging files"));
  t->add_tool(xrc("ID_MERGE_RESOLVE_CONFLICT_MOST_RECENT"), 0, tr("Keep the most recent file"),
              tr("Keeps the most recent file for selected items"));
  t->add_tool(xrc("ID_MERGE_RESOLVE_CONFLICT_LEAST_RECENT"), 0, tr("Keep the oldest file"),
              tr("Keeps the oldest file for selected items"));
  t->add_tool(xrc("ID_MERGE_ALGORITHMIC_SOLVE"), 0, tr("Solve conflicts with typical rules"),
              tr("Solves conflicts for selected items with typical rules"));
}

// The id encodes the toolbar's index in m_toolbar_infos, which the toggle handlers get back by
// subtraction. The event table covers 256 ids, so the index may not exceed 255. The caller takes
// over the menu.
wxMenu* QxBivaneMainFrame::build_toolbars_menu() {
  auto* menu = new wxMenu;
  for (size_t i = 0; i < m_toolbar_infos.size(); ++i)
    if (m_toolbar_infos[i].user_managed)
      menu->AppendCheckItem(kFirstToolbarToggleId + static_cast<int>(i), m_toolbar_infos[i].caption, wxString());
  return menu;
}

namespace {

// Adds to the menu it is given and returns that same menu, so ownership stays with the caller.
wxMenu* toolbars_menu_with_reset(wxMenu* menu) {
  menu->AppendSeparator();
  menu->Append(xrc("ID_VIEW_RESET_TOOLBARS"), tr("Reset toolbars"), tr("Displays all the toolbars"));
  return menu;
}

}  // namespace

void QxBivaneMainFrame::rebuild_toolbars_menu() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) return;
  const int id = xrc("ID_VIEW_TOOLBARS");
  wxMenu* owner = nullptr;
  wxMenuItem* item = bar->FindItem(id, &owner);
  if (!item || !owner) return;
  // The index is taken before the entry is removed, so that it can go back to the same place.
  size_t position = 0;
  for (wxMenuItem* entry : owner->GetMenuItems()) {
    if (entry == item) break;
    ++position;
  }
  // Remove only detaches the entry and leaves it to the caller. The submenu is exchanged while the
  // entry is in no menu, and the old one is deleted once nothing refers to it.
  owner->Remove(item);
  wxMenu* old = item->GetSubMenu();
  item->SetSubMenu(toolbars_menu_with_reset(build_toolbars_menu()));
  delete old;
  owner->Insert(position, item);
  item->Enable(true);
  bar->Enable(id, true);
}

void QxBivaneMainFrame::popup_toolbars_menu() {
  wxMenu* menu = toolbars_menu_with_reset(build_toolbars_menu());
  // Returns when the menu has been closed and does not take the menu over, so it is deleted here.
  PopupMenu(menu);
  delete menu;
}

void QxBivaneMainFrame::collect_all_tools(std::map<int32_t, SAuiToolBarItemInToolBar>& tools) {
  tools.clear();
  for (const SToolBarInfo& info : m_toolbar_infos) collect_tools(info.toolbar, tools);
}

void QxBivaneMainFrame::on_toggle_toolbar(wxCommandEvent& event) {
  const size_t index = static_cast<size_t>(event.GetId() - kFirstToolbarToggleId);
  // The id range is larger than the number of toolbars, so an id without a toolbar is ignored.
  if (index >= m_toolbar_infos.size()) return;
  // Only the pane on screen changes. The choice reaches the settings when the type's layout is
  // next saved, at a change of type or in the destructor.
  m_frame_manager.GetPane(m_toolbar_infos[index].name).Show(event.IsChecked());
  m_frame_manager.Update();
}

void QxBivaneMainFrame::on_update_toggle_toolbar(wxUpdateUIEvent& event) {
  const size_t index = static_cast<size_t>(event.GetId() - kFirstToolbarToggleId);
  if (index >= m_toolbar_infos.size()) return;
  // Reads the manager's state instead of keeping a flag, so the check mark stays right when a
  // perspective shows or hides the toolbar.
  event.Check(m_frame_manager.GetPane(m_toolbar_infos[index].name).IsShown());
}

void QxBivaneMainFrame::on_reset_toolbars(wxCommandEvent&) { reset_toolbar_layout(); }

void QxBivaneMainFrame::on_toolbar_right_click(wxCommandEvent&) { popup_toolbars_menu(); }

void QxBivaneMainFrame::on_right_up(wxMouseEvent&) { popup_toolbars_menu(); }

// --- shortcuts -------------------------------------------------------------------------------

void QxBivaneMainFrame::rebuild_accelerators(const QxDocumentCommandTable* type_commands) {
  // Menu entries and tools are collected afresh each time, because submenus are replaced while the
  // window runs and kept pointers could refer to deleted items.
  std::map<int32_t, wxMenuItem*> items;
  collect_menu_items(GetMenuBar(), items);
  std::map<int32_t, SAuiToolBarItemInToolBar> tools;
  collect_all_tools(tools);
  const std::vector<const QxDocumentCommandTable*> dictionaries = {&m_window_commands, &m_macro_commands, type_commands,
                                                                    &QxBivaneDocumentType::common_table()};
  // Filled by the call below and then set as a whole, so the shortcuts of the document type shown
  // before do not remain active.
  wxAcceleratorTable table;
  fnUpdateMenuAcceletators(items, tools, dictionaries, settings_of(m_application).app_options().shortcuts,
                           &m_macro_ids_by_name, &table, nullptr);
  SetAcceleratorTable(table);
}

// --- the frame's other operations ------------------------------------------------------------


// --- registration ----------------------------------------------------------------------------

namespace {

IQxGuiMainFrame* make_main_frame(QxBivaneApp& application, bool locked, int32_t) {
  // The frame is created on the heap, as wxWidgets expects of a top-level window: closing it
  // destroys it, so the caller must not delete it after that.
  return new QxBivaneMainFrame(application, locked);
}

}  // namespace

// Only installs hooks and creates no window. It has to run before the main frame is asked for,
// since the frame comes from the factory set here, and before pages are selected, since their type
// comes from the getter.
void qx_register_main_window() {
  (void)qx_set_main_frame_factory(make_main_frame);
  (void)qx_set_accelerator_update_hook(qx_update_accelerators);
  (void)qx_set_page_type_getter(qx_text_page_type);
  qx_register_status_bar_window();
}
