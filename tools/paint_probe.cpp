// A window that paints two coloured panes after a delay, the yardstick of the
// main window benchmark (bench/gui/run.py): its framebuffer clock must report
// the delay itself, or it does not see what the user sees.
//
//   paint_probe [--equal] DELAY_MS [START_NS]
//
// The window (1200 x 900 at 0, 0) maps at once with two blank panes. When
// DELAY_MS have passed since START_NS (a CLOCK_MONOTONIC time in
// nanoseconds, the moment the caller executed the probe; without it, the
// start of main), both panes show a band of the probe's difference colour;
// with --equal they are repainted blank instead, which is what a comparison of
// equal files shows (the benchmark's calibration). It runs until its window
// is closed or it is killed.
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/gui_leak_suppressions.h"

namespace {

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool parse_int(const char* text, int64_t& value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 0) return false;
  value = parsed;
  return true;
}

// One pane: white, and once shown, a band of the difference colour across
// its middle.
class Pane : public wxWindow {
 public:
  explicit Pane(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Pane::on_paint, this);
  }
  void show_band(bool band) {
    m_band = band;
    Refresh();
    Update();
  }

 private:
  void on_paint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    if (m_band) {
      dc.SetBrush(wxBrush(wxColour(255, 160, 122)));
      dc.DrawRectangle(0, size.y / 3, size.x, size.y / 6);
    }
  }
  bool m_band = false;
};

class ProbeFrame : public wxFrame {
 public:
  ProbeFrame(bool equal, int64_t deadline_ns)
      : wxFrame(nullptr, wxID_ANY, wxT("paint_probe"), wxPoint(0, 0), wxSize(1200, 900)),
        m_equal(equal),
        m_deadline_ns(deadline_ns),
        m_timer(this) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    m_left = new Pane(this);
    m_right = new Pane(this);
    sizer->Add(m_left, 1, wxEXPAND | wxRIGHT, 4);
    sizer->Add(m_right, 1, wxEXPAND);
    SetSizer(sizer);
    Bind(wxEVT_TIMER, &ProbeFrame::on_timer, this);
    arm();
  }

 private:
  // The toolkit's timers wake late by up to a millisecond or so: the last
  // stretch is waited for in short steps.
  void arm() {
    const int64_t left_ns = m_deadline_ns - monotonic_ns();
    if (left_ns <= 0) {
      CallAfter([this] { paint_now(); });
      return;
    }
    const int64_t step_ms = left_ns > 20000000 ? (left_ns - 10000000) / 1000000 : 1;
    m_timer.StartOnce(int(step_ms));
  }
  void on_timer(wxTimerEvent&) { arm(); }
  void paint_now() {
    m_left->show_band(!m_equal);
    m_right->show_band(!m_equal);
  }

  bool m_equal;
  int64_t m_deadline_ns;
  wxTimer m_timer;
  Pane* m_left = nullptr;
  Pane* m_right = nullptr;
};

int usage() {
  std::fprintf(stderr, "usage: paint_probe [--equal] DELAY_MS [START_NS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t main_ns = monotonic_ns();
  int k = 1;
  bool equal = false;
  if (k < argc && std::strcmp(argv[k], "--equal") == 0) {
    equal = true;
    ++k;
  }
  int64_t delay_ms = 0;
  int64_t start_ns = main_ns;
  if (k >= argc || !parse_int(argv[k++], delay_ms)) return usage();
  if (k < argc && !parse_int(argv[k++], start_ns)) return usage();
  if (k != argc) return usage();

  wxApp::SetInstance(new wxApp);
  int toolkit_argc = 1;
  if (!wxEntryStart(toolkit_argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "paint_probe: no display\n");
    return 2;
  }
  auto* frame = new ProbeFrame(equal, start_ns + delay_ms * 1000000);
  frame->Show();
  const int status = wxTheApp->OnRun();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
