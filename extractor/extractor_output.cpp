/*
 * Sends text to the program's message output, or to stderr without one.
 */
#include "extractor/extractor_output.h"

#include <wx/msgout.h>

void extractor_print(const wxString& text) {
  if (wxMessageOutput* out = wxMessageOutput::Get()) {
    out->Output(text);
    return;
  }
  wxMessageOutputStderr stderr_output;
  stderr_output.Output(text);
}
