/*
 * Offers command events of the main window to the selected notebook page before the window's own
 * table sees them. forward_event looks up the frame, the notebook and the page anew for each
 * event, so it keeps no state and copes with a missing one. An event the page does not take is
 * skipped, which lets wxWidgets go on to the next handler in the chain.
 */
#include "gui/main/gui_event_redirector.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "gui/app/gui_main_frame.h"

// clang-format off
wxBEGIN_EVENT_TABLE(QxBivaneEventRedirector, wxEvtHandler)
  EVT_CUSTOM_RANGE(wxEVT_MENU, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_TEXT, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_SPINCTRL, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_SPIN, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_SPIN_UP, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_SPIN_DOWN, -1, -1, QxBivaneEventRedirector::forward_event)
  EVT_CUSTOM_RANGE(wxEVT_COMBOBOX, -1, -1, QxBivaneEventRedirector::forward_event)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// The level the event came with, back on every way out.
class PropagationKept {
 public:
  // StopPropagation answers the level it replaces, which the destructor needs.
  explicit PropagationKept(wxEvent& event) : m_event(event), m_level(event.StopPropagation()) {}
  ~PropagationKept() { m_event.ResumePropagation(m_level); }
  PropagationKept(const PropagationKept&) = delete;
  PropagationKept& operator=(const PropagationKept&) = delete;

 private:
  wxEvent& m_event;
  int m_level;
};

}  // namespace

void QxBivaneEventRedirector::forward_event(wxEvent& event) {
  // 1.
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  auto* frame = services ? dynamic_cast<IQxGuiMainFrame*>(services->get_main_frame()) : nullptr;
  wxWindow* window = frame ? frame->window() : nullptr;
  // Without this an event the page leaves would climb through the page's parents to the main
  // window and enter this handler again.
  PropagationKept kept(event);
  // 2.
  if (!window) {
    event.Skip();
    return;
  }
  // 3.
  auto* notebook = dynamic_cast<wxAuiNotebook*>(window->FindWindow(wxXmlResource::GetXRCID(wxS("ID_NOTEBOOK"))));
  const int selection = notebook ? notebook->GetSelection() : wxNOT_FOUND;
  wxWindow* page = selection != wxNOT_FOUND ? notebook->GetPage(static_cast<size_t>(selection)) : nullptr;
  if (!page || !page->GetEventHandler()->ProcessEvent(event)) event.Skip();
}
