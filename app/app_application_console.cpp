// The application without a GUI toolkit (the windowless build, app_batch):
// the toolkit's application is its console one, every run is windowless,
// and there is no clipboard, help provider or window to look after.
#include <wx/apptrait.h>

#include "app/app_application.h"
#include "foundation/core/qel_error_codes.h"

void QxBivaneApp::set_up_toolkit() {}

// No resources: no menu command to connect.
void QxBivaneApp::connect_toolkit_commands() {}

// No window is ever opened: nothing to close.
bool QxBivaneApp::close_main_frame() { return true; }

wxWindow* QxBivaneApp::get_parent_window() { return nullptr; }

// The clipboard's data objects are the GUI toolkit's: none is ever made
// here, and there is no clipboard to reach.
QelError QxBivaneApp::put_data_on_clipboard(wxDataObject* /*data*/, bool /*owned*/) {
  return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
}

void QxBivaneApp::flush_clipboard() {}

bool QxBivaneApp::is_window_creation(const wxEvent& /*event*/) { return false; }

wxAppTraits* QxBivaneApp::CreateTraits() { return new wxConsoleAppTraits; }

bool QxBivaneApp::Initialize(int& argument_count, wxChar** arguments) {
  return wxAppConsole::Initialize(argument_count, arguments);
}

void QxBivaneApp::WakeUpIdle() { wxAppConsole::WakeUpIdle(); }

int QxBivaneApp::OnExit() { return 0; }

void QxBivaneApp::clean_up_toolkit() { wxAppConsole::CleanUp(); }
