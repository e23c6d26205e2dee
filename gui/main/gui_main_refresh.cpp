// The main window's refresh: requests queue one VqAsyncUpdateUIEvt each and
// only the last one acts, at the most complete level asked for meanwhile
// (app/app_page_commands.h's QxAsyncUpdateQueue); the update-UI events of
// the menus and toolbars go to the selected page for document commands;
// the status bar takes the selected document's fields.
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "app/app_page_commands.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_menu_adapter.h"
#include "gui/widgets/gui_status_bar.h"

wxDEFINE_EVENT(QX_EVT_ASYNC_UPDATE_UI, VqAsyncUpdateUIEvt);

VqAsyncUpdateUIEvt::VqAsyncUpdateUIEvt(int32_t update_level)
    : wxEvent(0, QX_EVT_ASYNC_UPDATE_UI), level(update_level) {}

namespace {

int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

constexpr int kIndicatorWidth = 16;
constexpr int kTextMargin = 16;

}  // namespace

void QxBivaneMainFrame::bind_refresh_events() {
  Bind(QX_EVT_ASYNC_UPDATE_UI, &QxBivaneMainFrame::on_async_update, this);
  Bind(wxEVT_UPDATE_UI, &QxBivaneMainFrame::route_update_ui, this);
}

void QxBivaneMainFrame::refresh() { request_async_update(0); }

void QxBivaneMainFrame::request_async_update(int32_t level) {
  m_updates.request(level);
  auto* event = new VqAsyncUpdateUIEvt(level);
  event->SetEventObject(this);
  QueueEvent(event);
}

void QxBivaneMainFrame::on_async_update(VqAsyncUpdateUIEvt& event) {
  int32_t level = event.level;
  if (!m_updates.deliver(level)) return;
  event.level = level;
  ++m_refresh_count;
  m_last_refresh_level = level;
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page) return;
  attach(page->command_target());
  if (level == 0) {
    page->fill_source_bars();
    refresh_languages_menu();
    // Until macros come: the page's accelerators only.
    page->update_accelerators(this);
  }
  if (level <= 1) {
    UpdateWindowUI(wxUPDATE_UI_RECURSE);
    update_titles(page);
  }
  update_status(page);
}

void QxBivaneMainFrame::route_update_ui(wxUpdateUIEvent& event) {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page || event.GetEventObject() == this) {
    event.Skip();
    return;
  }
  const int id = event.GetId();
  if (any_type_has_command(id) || (id >= kQxFirstSourceCommand && id <= kQxLastSourceCommand)) {
    event.Enable(false);
    (void)page->GetEventHandler()->ProcessEvent(event);
    return;
  }
  for (const char* name : {"ID_FILE_CLOSE", "ID_FILE_OPEN_DIFFMERGE_FILES", "ID_FILE_OPEN_DIFFMERGE_FILES_UI",
                           "ID_FILE_OPEN_DIFFMERGE_IMAGES", "ID_FILE_OPEN_DIFFMERGE_FOLDERS",
                           "ID_FILE_OPEN_DIFFMERGE_BINARIES"})
    if (id == xrc(name)) {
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
  wxMenuItem* item = page && page->document() && bar ? bar->FindItem(xrc("ID_VIEW_LANGUAGES")) : nullptr;
  if (!item || !item->GetSubMenu()) return;
  QxMenuAdapter menu(*item->GetSubMenu());
  page->document()->fill_languages_menu(&menu);
}

void QxBivaneMainFrame::update_languages(wxWindow* view) {
  if (view && view == selected_page()) refresh_languages_menu();
}

void QxBivaneMainFrame::update_status(wxWindow* view) {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page || (view && view != page) || !page->document() || !dynamic_cast<VqStatusBar*>(GetStatusBar())) return;
  VqNoUserInterface silent;
  VqUserInterface* ui = page->coordinator() ? static_cast<VqUserInterface*>(page->coordinator()) : &silent;
  (void)page->document()->update_status_bar(ui);
}

void QxBivaneMainFrame::show_status_fields(const std::vector<QelDescStr>& texts) {
  auto* bar = dynamic_cast<VqStatusBar*>(GetStatusBar());
  if (!bar) return;
  // The document's fields, then the update and log indicators and the
  // square corner.
  const int count = static_cast<int>(texts.size()) + 3;
  std::vector<int> widths(static_cast<size_t>(count), kIndicatorWidth);
  std::vector<int> styles(static_cast<size_t>(count), wxSB_NORMAL);
  widths[0] = -1;
  for (size_t i = 1; i < texts.size(); ++i)
    widths[i] = bar->GetTextExtent(texts[i].to_wx_string()).GetWidth() + kTextMargin;
  const int height = bar->GetClientSize().GetHeight();
  widths.back() = height > 0 ? height : kIndicatorWidth;
  styles.back() = wxSB_FLAT;
  if (bar->GetFieldsCount() != count) {
    bar->SetFieldsCount(count, widths.data());
    bar->SetStatusStyles(count, styles.data());
  } else {
    bar->SetStatusWidths(count, widths.data());
  }
  if (texts.empty()) bar->SetStatusText(wxString(), 0);
  for (size_t i = 0; i < texts.size(); ++i) bar->SetStatusText(texts[i].to_wx_string(), static_cast<int>(i));
}

void qx_register_status_bar_window() {
  SQxDocumentWindows windows;
  windows.open_window = [](const QelDescStr& window, const SQxDocumentWindowRequest& request) -> QelError {
    if (window != QelDescStr(u"status_bar")) return QelError(QEL_ERR_NOT_SUPPORTED);
    QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
    auto* frame = application ? dynamic_cast<QxBivaneMainFrame*>(application->get_main_frame()) : nullptr;
    if (!frame) return QelError(QEL_ERR_NOT_SUPPORTED);
    frame->show_status_fields(request.texts);
    return QelError(QEL_OK);
  };
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), windows);
}
