#pragma once
// Where every text of the extractor goes: wxWidgets' message output, the
// standard error stream of a console program.
#include <wx/string.h>

// Writes the text as it is (callers end their lines with "\n"); without an
// application's message output, to the standard error stream.
void extractor_print(const wxString& text);
