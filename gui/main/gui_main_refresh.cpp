// The main window's refresh: requests queue one VqAsyncUpdateUIEvt each and
// only the last one acts, at the most complete level asked for meanwhile
// (app/app_page_commands.h's QxAsyncUpdateQueue); the update-UI events of
// the menus and toolbars go to the selected page for document commands;
// the status bar takes the selected document's fields.
#include <wx/animate.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_page_commands.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_menu_adapter.h"
#include "gui/widgets/gui_status_bar.h"
#include "options/settings/options_client_configuration.h"

wxDEFINE_EVENT(QX_EVT_ASYNC_UPDATE_UI, VqAsyncUpdateUIEvt);

VqAsyncUpdateUIEvt::VqAsyncUpdateUIEvt(int32_t update_level)
    : wxEvent(0, QX_EVT_ASYNC_UPDATE_UI), level(update_level) {}

namespace {

// Resource ids are numbered at run time, with the same number for the same name, so they cannot be
// case labels; route_update_ui therefore compares them one after another.
int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

// The update and log indicators and the square corner.
constexpr int kTrailingStatusFields = 3;

}  // namespace

void QxBivaneMainFrame::bind_refresh_events() {
  Bind(QX_EVT_ASYNC_UPDATE_UI, &QxBivaneMainFrame::on_async_update, this);
  // Bound without an id, so every update-UI event that reaches the frame comes here. Handlers
  // added with Bind run before the static event table, so the toolbar toggles' range handler there
  // gets its turn only when route_update_ui calls Skip.
  Bind(wxEVT_UPDATE_UI, &QxBivaneMainFrame::route_update_ui, this);
}

// Level 0 asks for the fullest refresh; a higher number asks for less.
void QxBivaneMainFrame::refresh() { request_async_update(0); }

// Nothing is redrawn during the call. The level is recorded before the event is queued, so
// m_updates knows of the request by the time on_async_update asks it whether to act.
void QxBivaneMainFrame::request_async_update(int32_t level) {
  m_updates.request(level);
  auto* event = new VqAsyncUpdateUIEvt(level);
  event->SetEventObject(this);
  // QueueEvent takes ownership of the event, so it has to come from the heap and must not be
  // touched afterwards.
  QueueEvent(event);
}

void QxBivaneMainFrame::on_async_update(VqAsyncUpdateUIEvt& event) {
  int32_t level = event.level;
  // deliver may change level as well as turn the event down. With requests 0 and then 2 pending,
  // the first event returns here, and the second, though it carries 2, goes on with 0. The final
  // level is written back to the event below.
  if (!m_updates.deliver(level)) return;
  event.level = level;
  // The count and the last level are updated before the page is looked up, so they also move when
  // no text page is selected.
  ++m_refresh_count;
  m_last_refresh_level = level;
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page) return;
  attach(page->command_target());
  // The blocks add up: level 0 runs all three parts, level 1 skips this one, and level 2 or more
  // only updates the status bar.
  if (level == 0) {
    page->refresh_source_histories();
    page->show_document_type();
    refresh_languages_menu();
    // Until macros come: the page's accelerators only.
    page->update_accelerators(this);
    fill_options_set_choice();
    // What the application logs meanwhile joins the page's log.
    if (QxDiffCoordinator* coordinator = page->coordinator())
      m_application.get_user_interface().set_ui_log(coordinator->get_ui_log().get());
  }
  if (level <= 1) {
    if (QxDiffCoordinator* coordinator = page->coordinator()) coordinator->page_activated(this);
    refresh_doc_options_menu();
    // Sends the update-UI events at once instead of at the next idle time. It follows the swap of
    // the options submenu so that the new entries are asked about too.
    UpdateWindowUI(wxUPDATE_UI_RECURSE);
    update_titles(page);
  }
  update_status(page);
}

void QxBivaneMainFrame::route_update_ui(wxUpdateUIEvent& event) {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  // Without a text page there is nobody to ask, and an event about the frame itself is not about a
  // command; both go on to the other handlers.
  if (!page || event.GetEventObject() == this) {
    event.Skip();
    return;
  }
  const int id = event.GetId();
  if (any_type_has_command(id) || (id >= kQxFirstSourceCommand && id <= kQxLastSourceCommand)) {
    // Starts from disabled, so the entry becomes available only if the page's handlers enable it.
    // The event is not skipped afterwards, which makes the page's answer final.
    event.Enable(false);
    (void)page->GetEventHandler()->ProcessEvent(event);
    return;
  }
  for (const char* name : {"ID_FILE_CLOSE", "ID_FILE_OPEN_DIFFMERGE_FILES", "ID_FILE_OPEN_DIFFMERGE_FILES_UI",
                           "ID_FILE_OPEN_DIFFMERGE_IMAGES", "ID_FILE_OPEN_DIFFMERGE_FOLDERS",
                           "ID_FILE_OPEN_DIFFMERGE_BINARIES"})
    if (id == xrc(name)) {
      // The commands that open a comparison depend on the application's lock, not on the state of
      // the selected page.
      event.Enable(!m_application.is_locked_ui());
      return;
    }
  if (id == xrc("ID_VIEW_LOGS")) {
    event.Check(m_panel_manager.GetPane(wxS("logs")).IsShown());
    return;
  }
  if (id == xrc("ID_VIEW_HISTORY_PANEL")) {
    event.Enable(!m_application.is_locked_ui());
    event.Check(m_panel_manager.GetPane(wxS("history")).IsShown());
    return;
  }
  event.Skip();
}

void QxBivaneMainFrame::refresh_languages_menu() {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  wxMenuBar* bar = GetMenuBar();
  // Any missing link, be it page, document, menu bar or entry, ends as a null item, so the single
  // test below covers them all.
  wxMenuItem* item = page && page->document() && bar ? bar->FindItem(xrc("ID_VIEW_LANGUAGES")) : nullptr;
  if (!item || !item->GetSubMenu()) return;
  QxMenuAdapter menu(*item->GetSubMenu());
  page->document()->fill_languages_menu(&menu);
}

void QxBivaneMainFrame::update_languages(wxWindow* view) {
  // The menu shows the selected page's languages only, so a change in a background page, or a null
  // view, leaves it alone.
  if (view && view == selected_page()) refresh_languages_menu();
}

void QxBivaneMainFrame::refresh_doc_options_menu() {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page || !page->coordinator() || !page->document()) return;
  const QelDescStr name = page->get_options_menu_name();
  const SQxOptionsMenuChange change = qx_options_menu_change(QelDescStr(m_doc_options_menu_name), name);
  if (!change.changes) return;
  const int id = xrc("ID_MENU_EDIT_DOC_OPTIONS");
  wxMenuBar* bar = GetMenuBar();
  wxMenu* parent = nullptr;
  wxMenuItem* item = bar ? bar->FindItem(id, &parent) : nullptr;
  if (!item || !parent) return;
  // Remembered only once the menu entry has been found. If the menu bar or the entry is missing,
  // the old name stays and the next refresh tries again.
  m_doc_options_menu_name = name.to_wx_string();
  // Insert takes an index, so the entry's place is counted while it is still in its parent menu.
  int position = 0;
  for (wxMenuItem* entry : parent->GetMenuItems()) {
    if (entry == item) break;
    ++position;
  }
  // Copied now because Destroy deletes the item that holds them.
  const wxString label = item->GetItemLabel();
  const wxString help = item->GetHelp();
  wxMenu* options = nullptr;
  if (!name.is_empty()) {
    // A name the resources lack leaves the item empty and disabled.
    wxLogNull quiet;
    options = wxXmlResource::Get()->LoadMenu(name.to_wx_string());
  }
  // The old item goes with its submenu; the new one takes its place.
  parent->Destroy(item);
  (void)parent->Insert(static_cast<size_t>(position), id, label, options ? options : new wxMenu, help);
  // Enabled only if the change asks for it and a menu was really loaded. An empty name leaves
  // options null, so the entry gets an empty submenu and is disabled.
  parent->Enable(id, change.enabled && options);
}

void QxBivaneMainFrame::fill_options_set_choice() {
  auto* choice = dynamic_cast<wxChoice*>(FindWindow(xrc("ID_OPTIONS_SET")));
  if (!choice) return;
  QxClientConfiguration* settings = m_application.get_client_configuration();
  QxConfig::KeyList keys;
  if (settings) settings->list_options_set_keys(keys);
  QelDescStr document_key;
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  // Options without an identity yet belong to no set.
  if (settings && page && page->coordinator() && page->document() &&
      page->document()->get_options_set_key() != qx_null_guid())
    document_key = settings->find_options_set_key_by_guid(page->document()->get_options_set_key());
  // The list and its selection are worked out together: selection is an index into items, so the
  // entries must be appended in exactly that order.
  const SQxOptionSetChoice filled =
      qx_option_set_choice(keys, document_key, qel_translate(u"[temporary copy]", kBivaneTextDomain));
  choice->Clear();
  for (const SQxOptionSetChoiceItem& item : filled.items) {
    // The control owns the client data and deletes it on Clear. Entries without a value carry
    // none, so code reading the selection must allow for a null object.
    if (item.has_value)
      choice->Append(item.text.to_wx_string(), new wxStringClientData(item.key.to_wx_string()));
    else
      choice->Append(item.text.to_wx_string());
  }
  choice->SetSelection(filled.selection);
}

void QxBivaneMainFrame::update_status(wxWindow* view) {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  // A null view means whichever page is selected; any other view must be the selected page itself,
  // so background documents cannot overwrite the fields.
  if (!page || (view && view != page) || !page->document() || !dynamic_cast<VqStatusBar*>(GetStatusBar())) return;
  // Serves a page that has no coordinator. It lives on this stack frame, so it is only good for
  // the length of the call below.
  VqNoUserInterface silent;
  VqUserInterface* ui = page->coordinator() ? static_cast<VqUserInterface*>(page->coordinator()) : &silent;
  (void)page->document()->update_status_bar(ui);
}

void QxBivaneMainFrame::show_status_fields(const std::vector<QelDescStr>& texts, const std::vector<bool>& markup) {
  auto* bar = dynamic_cast<VqStatusBar*>(GetStatusBar());
  if (!bar) return;
  // The document's fields from the first one, then the update and log
  // indicators and the square corner, which keep their controls.
  const int fields = std::max(1, static_cast<int>(texts.size()));
  // The four-field bar made by create_status_bar has 4 - 3 = 1 document field. Five texts replace
  // that one field with five, giving eight in all, with the trailing three at 5, 6 and 7.
  const int document_fields = bar->GetFieldsCount() - kTrailingStatusFields;
  // With an unchanged number of fields the layout is left as it is and only the texts are
  // replaced.
  if (document_fields != fields) {
    // The first field takes the room left; the others fit their content.
    std::vector<int> widths(static_cast<size_t>(fields), -1);
    std::unique_ptr<bool[]> auto_sized(new bool[static_cast<size_t>(fields)]);
    for (int i = 0; i < fields; ++i) auto_sized[static_cast<size_t>(i)] = i != 0;
    if (document_fields >= 0) {
      bar->SpliceFields(0, document_fields, fields, widths.data(), nullptr, auto_sized.get());
    } else {
      // Reached when the bar has fewer than three fields, so there is no trailing group to keep
      // and the whole set is built anew.
      bar->SetFieldsCount(fields + kTrailingStatusFields);
      for (int i = 1; i < fields; ++i) bar->SetStatusFieldAutoSized(true, i);
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const int field = static_cast<int>(i);
    // markup may be shorter than texts; a field without a flag is shown as plain text.
    if (i < markup.size() && markup[i])
      bar->SetFieldText(texts[i].to_wx_string(), field);
    else
      bar->SetFieldStatusText(texts[i].to_wx_string(), field);
  }
  // One document field remains even without texts, and it is emptied so that the previous
  // document's text does not linger.
  if (texts.empty()) bar->SetFieldStatusText(wxString(), 0);
  bar->SetStatusText(wxString(), bar->GetFieldsCount() - 1);
  bar->Layout();
  bar->Refresh();
}

namespace {

// Turns an indicator on or off: off empties the field; on plays the
// animation of the resources in the field unless keep says the control
// there stays. A left press on it sends the command.
void show_indicator(wxWindow* frame, VqStatusBar* bar, int field, bool on, const char16_t* animation,
                    bool (*keep)(wxWindow* control), int command) {
  // The callers count the field back from the end, so a bar with too few fields gives a negative
  // number: 2 fields minus 3 is -1.
  if (!bar || field < 0) return;
  if (!on) {
    bar->SetFieldControl(nullptr, field, true);
    bar->SetStatusText(wxString(), field);
    return;
  }
  // Keeping the control avoids restarting its animation and binding a second press handler, which
  // would send the command twice.
  if (wxWindow* control = bar->GetFieldControl(field); control && keep(control)) return;
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  if (!application) return;
  bar->SetFieldAnimation((application->get_resources_location() + QelDescStr(animation)).to_wx_string(), field);
  wxWindow* player = bar->GetFieldControl(field);
  if (!player) return;
  player->Bind(wxEVT_LEFT_DOWN, [frame, command](wxMouseEvent& press) {
    // Queued rather than processed here, so the command runs after the mouse handler has returned
    // and may then replace the very control that was pressed.
    auto* event = new wxCommandEvent(wxEVT_MENU, command);
    event->SetEventObject(frame);
    frame->GetEventHandler()->QueueEvent(event);
    press.Skip();
  });
}

}  // namespace

void QxBivaneMainFrame::show_log_warning(bool on) {
  auto* bar = dynamic_cast<VqStatusBar*>(GetStatusBar());
  if (!bar) return;
  // Second field from the end, which is field 2 of the initial four. Only an animation already in
  // the field is kept; another kind of control is replaced.
  show_indicator(
      this, bar, bar->GetFieldsCount() - 2, on, u"logs-warning-16.gif",
      [](wxWindow* control) { return dynamic_cast<wxAnimationCtrl*>(control) != nullptr; }, xrc("ID_VIEW_LOGS"));
}

void QxBivaneMainFrame::show_update_available(bool on) {
  auto* bar = dynamic_cast<VqStatusBar*>(GetStatusBar());
  if (!bar) return;
  // Third field from the end, field 1 of the initial four. Unlike the log warning, it keeps
  // whatever control is already there.
  show_indicator(
      this, bar, bar->GetFieldsCount() - 3, on, u"webupdate-warning-16.gif", [](wxWindow*) { return true; },
      xrc("ID_HELP_VQ_UPDATES"));
}

void qx_register_status_bar_window() {
  // A window of its own name, so the text type's other windows, merged in
  // later, leave it in place.
  qx_register_document_window(QelDescStr(QEL_STR(u"texts")), QelDescStr(u"status_bar"),
                              [](const SQxDocumentWindowRequest& request) -> QelError {
                                // The frame is looked up at each request instead of being
                                // captured, so the registration can run before any main window
                                // exists. Until there is one, requests are answered with
                                // QEL_ERR_NOT_SUPPORTED.
                                QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
                                auto* frame = application
                                                  ? dynamic_cast<QxBivaneMainFrame*>(application->get_main_frame())
                                                  : nullptr;
                                if (!frame) return QelError(QEL_ERR_NOT_SUPPORTED);
                                frame->show_status_fields(request.texts, request.markup);
                                return QelError(QEL_OK);
                              });
}
