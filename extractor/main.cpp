// The entry of cligraspel, the text extractor (extractor/extractor_app.h):
// no assertion handler, the information log level (debug and trace messages
// dropped), then the toolkit's entry, which makes the one VqExtractorApp.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "extractor/extractor_app.h"

wxIMPLEMENT_APP_NO_MAIN(VqExtractorApp);

int main(int argc, char** argv) {
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
