// 100 000 log entries moved from a UI log into a shown log window with
// add_pending_entries and repainted, against filling the toolkit's own
// wxListBox with the same texts (the peer). Reports the time of each and the
// memory the window's entries take (resident growth) against their text
// (each message's UTF-8 bytes and its stored wide characters). Needs a
// display: xvfb-run -a build/bench/bench/bench_gui_log_window
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listbox.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "gui/app/gui_log_window.h"

namespace {

constexpr int kEntries = 100000;

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

wxString message(int i) { return wxString::Format("Copied item number %d of the folder comparison", i); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void repaint(wxWindow* window) {
  window->Refresh();
  window->Update();
  wxTheApp->Yield(true);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "bench_gui_log_window needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(900, 600));
  auto* log = new VqLogWindow(frame, wxID_ANY, wxPoint(0, 0), wxSize(880, 580));
  frame->Show();
  repaint(frame);

  size_t utf8_bytes = 0;
  size_t wide_bytes = 0;
  auto* ui_log = new VqUILog;
  ui_log->add_reference();
  const wxDateTime now = wxDateTime::Now();
  for (int i = 0; i < kEntries; ++i) {
    const wxString text = message(i);
    utf8_bytes += text.utf8_str().length();
    wide_bytes += text.length() * sizeof(wxChar);
    ui_log->add(5, now, text, wxString());
  }
  const long before = resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  log->add_pending_entries(*ui_log);
  repaint(log);
  const double ours = seconds_since(start);
  ui_log->release();
  const long grown = resident_bytes() - before;

  auto* peer = new wxListBox(frame, wxID_ANY, wxPoint(0, 0), wxSize(880, 580));
  log->Hide();
  wxArrayString texts;
  for (int i = 0; i < kEntries; ++i) texts.Add(message(i));
  const auto peer_start = std::chrono::steady_clock::now();
  peer->Append(texts);
  repaint(peer);
  const double theirs = seconds_since(peer_start);

  std::printf("add_pending_entries + repaint of %d entries: %.3f s (wxListBox Append + repaint: %.3f s, ratio %.3f)\n",
              kEntries, ours, theirs, ours / theirs);
  std::printf("resident growth %ld bytes = %.1f bytes an entry; text %zu bytes UTF-8 (%.1f an entry), %zu stored "
              "wide (%.1f an entry); budget 2 x text + 100 an entry: %.1f (UTF-8) / %.1f (wide)\n",
              grown, double(grown) / kEntries, utf8_bytes, double(utf8_bytes) / kEntries, wide_bytes,
              double(wide_bytes) / kEntries, 2.0 * utf8_bytes / kEntries + 100, 2.0 * wide_bytes / kEntries + 100);
  frame->Destroy();
  wxEntryCleanup();
  return 0;
}
