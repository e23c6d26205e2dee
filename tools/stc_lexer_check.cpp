// Tells a styled text control each lexer name of the command line and
// prints, one line per name, the name, a tab and the lexer number the
// control took (1, wxSTC_LEX_NULL, when it knows no such lexer). Needs a
// display (xvfb-run in the tests).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stc/stc.h>

#include <cstdio>

#include "common/gui_leak_suppressions.h"

int main(int argc, char** argv) {
  wxApp::SetInstance(new wxApp);
  // The toolkit sees the program name only: the names are ours.
  int toolkit_argc = 1;
  if (!wxEntryStart(toolkit_argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "stc_lexer_check: no display\n");
    return 2;
  }
  {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxT("stc_lexer_check"));
    wxStyledTextCtrl* control = new wxStyledTextCtrl(frame);
    for (int k = 1; k < argc; ++k) {
      // Start from another lexer each time, so a name the control ignores
      // cannot inherit the previous answer.
      control->SetLexer(wxSTC_LEX_CONTAINER);
      control->SetLexerLanguage(wxString::FromUTF8(argv[k]));
      std::printf("%s\t%d\n", argv[k], control->GetLexer());
    }
    frame->Destroy();
  }
  std::fflush(stdout);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
