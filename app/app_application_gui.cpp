// The application's part that needs the GUI toolkit: its display, image
// handlers, update events, resources, clipboard, help provider and windows.
// The windowless build (app_batch) leaves this file out for
// app_application_console.cpp.
#include <wx/apptrait.h>
#include <wx/clipbrd.h>
#include <wx/cshelp.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application.h"
#include "foundation/core/qel_error_codes.h"

namespace {

// The menu command that closes the main frame (its resource identifier).
const char kFileExitId[] = "ID_FILE_EXIT";

}  // namespace

void QxBivaneApp::set_up_toolkit() {
  wxInitAllImageHandlers();
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  wxUpdateUIEvent::SetUpdateInterval(-1);
}

void QxBivaneApp::connect_toolkit_commands() {
  Connect(wxXmlResource::GetXRCID(kFileExitId), wxEVT_MENU, wxCommandEventHandler(QxBivaneApp::on_file_exit));
}

void QxBivaneApp::on_file_exit(wxCommandEvent& /*event*/) { (void)close_main_frame(); }

bool QxBivaneApp::close_main_frame() {
  if (!main_frame_window()) return true;
  return static_cast<wxWindow*>(main_frame_window())->Close(false);
}

void QxBivaneApp::set_main_frame(IQxMainFrame* frame, wxWindow* window) { watch_main_frame(frame, window); }

wxWindow* QxBivaneApp::get_parent_window() {
  return get_main_frame() ? static_cast<wxWindow*>(main_frame_window()) : nullptr;
}

QelError QxBivaneApp::put_data_on_clipboard(wxDataObject* data, bool owned) {
  // A windowless run never opens the display for a clipboard.
  if (!is_windowless() && clipboard_hook()) return QxBivaneAppServices::put_data_on_clipboard(data, owned);
  if (owned) delete data;
  return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
}

void QxBivaneApp::flush_clipboard() {
  // A windowless run has no clipboard (making one would open the display).
  if (!is_windowless() && wxTheClipboard) (void)wxTheClipboard->Flush();
}

bool QxBivaneApp::is_window_creation(const wxEvent& event) { return event.GetEventType() == wxEVT_CREATE; }

wxAppTraits* QxBivaneApp::CreateTraits() {
  if (is_windowless()) return new wxConsoleAppTraits;
  return wxApp::CreateTraits();
}

bool QxBivaneApp::Initialize(int& argument_count, wxChar** arguments) {
  // Without a window the toolkit's display is never opened.
  if (is_windowless()) return wxAppBase::Initialize(argument_count, arguments);
  return wxApp::Initialize(argument_count, arguments);
}

void QxBivaneApp::WakeUpIdle() {
  if (is_windowless())
    wxAppConsole::WakeUpIdle();
  else
    wxApp::WakeUpIdle();
}

int QxBivaneApp::OnExit() {
  // The help provider the start-up installs goes with the toolkit's help.
  delete wxHelpProvider::Set(nullptr);
  return 0;
}

void QxBivaneApp::clean_up_toolkit() {
  if (is_windowless())
    wxAppBase::CleanUp();
  else
    wxApp::CleanUp();
}
