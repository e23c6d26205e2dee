// Colours texts with lexers of the styled text control and prints, one
// line per text, the style of every byte of it as decimal numbers
// separated by spaces:
//   stc_style_dump LEXER TEXT_FILE [LIST_INDEX WORDS_FILE]... [-- LEXER TEXT_FILE ...]...
// Each text file is read as UTF-8 bytes into a control of its own; each
// WORDS_FILE holds the words of one keyword list. The tests compare the
// report printer's headless colouring with it. Needs a display (xvfb-run in
// the tests).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stc/stc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/gui_leak_suppressions.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  out = bytes.str();
  return true;
}

// One text: the lexer, the text file, then (list index, words file) pairs.
bool colour(wxFrame* frame, const std::vector<char*>& job) {
  if (job.size() < 2 || job.size() % 2 != 0) {
    std::fprintf(stderr, "usage: stc_style_dump LEXER TEXT_FILE [LIST_INDEX WORDS_FILE]... [-- ...]...\n");
    return false;
  }
  std::string text;
  if (!read_file(job[1], text)) {
    std::fprintf(stderr, "stc_style_dump: cannot read %s\n", job[1]);
    return false;
  }
  wxStyledTextCtrl* control = new wxStyledTextCtrl(frame);
  control->SetCodePage(wxSTC_CP_UTF8);
  control->SetLexerLanguage(wxString::FromUTF8(job[0]));
  bool ok = true;
  for (size_t k = 2; ok && k + 1 < job.size(); k += 2) {
    std::string words;
    ok = read_file(job[k + 1], words);
    if (!ok)
      std::fprintf(stderr, "stc_style_dump: cannot read %s\n", job[k + 1]);
    else
      control->SetKeyWords(std::atoi(job[k]), wxString::FromUTF8(words.data(), words.size()));
  }
  if (ok) {
    // The bytes as they are: the control's UTF-8 buffer.
    control->AddTextRaw(text.data(), static_cast<int>(text.size()));
    control->Colourise(0, -1);
    const int length = control->GetLength();
    for (int position = 0; position < length; ++position)
      std::printf(position ? " %d" : "%d", control->GetStyleAt(position) & 0xFF);
    std::printf("\n");
  }
  control->Destroy();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<char*>> jobs(1);
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--") == 0)
      jobs.emplace_back();
    else
      jobs.back().push_back(argv[k]);
  }
  wxApp::SetInstance(new wxApp);
  int toolkit_argc = 1;
  if (!wxEntryStart(toolkit_argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "stc_style_dump: no display\n");
    return 2;
  }
  int status = 0;
  {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxT("stc_style_dump"));
    for (const std::vector<char*>& job : jobs)
      if (!colour(frame, job)) {
        status = 2;
        break;
      }
    frame->Destroy();
  }
  std::fflush(stdout);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
