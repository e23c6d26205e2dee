// A text pane over a large text: 1% of its lines marked as changed (a line
// background) and outlined as one-line groups, 200 PageDown steps, each
// painted at once; the time of each repaint (mean, p95, worst) and the
// process's resident memory, against a plain styled text control with the
// same text and markers (no outlines, no pane). Target: p95 at most 16 ms.
// Each side runs in a process of its own:
//   tests/common/xvfb_test_run build/bench/bench/bench_gui_text_viewer ours|peer [MB]
// (1024 MB by default: the text is made in memory, lines of 60 bytes).
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stc/stc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "options/sets/options_all_documents.h"
#include "tests/gui/text/text_coordinator_stand_in.h"

namespace {

constexpr int kSteps = 200;
constexpr int kLineBytes = 60;
constexpr int kMarkEvery = 100;

long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string make_text(long megabytes) {
  const size_t bytes = size_t(megabytes) * 1024 * 1024;
  std::string text;
  text.reserve(bytes + kLineBytes);
  char line[kLineBytes + 1];
  for (long number = 0; text.size() < bytes; ++number) {
    std::snprintf(line, sizeof line, "%010ld the quick brown fox %06ld ", number, number % 1000000);
    const size_t length = std::min(std::strlen(line), size_t(kLineBytes - 1));
    std::memset(line + length, '.', kLineBytes - 1 - length);
    line[kLineBytes - 1] = '\n';
    text.append(line, kLineBytes);
  }
  return text;
}

// Hands out the groups of the pane's visible lines, as the text
// coordinator does.
class Coordinator final : public text_test::StandInCoordinator {
 public:
  Coordinator(QxFrame* frame, int64_t lines) : StandInCoordinator(frame, QelSmartPtr<QxBivaneDocument>()) {
    for (int64_t line = 0; line < lines; line += kMarkEvery)
      m_groups.push_back(IQxDiffGroupPtr(new text_test::Group(line, 1, 2)));
  }
  QxTextDiffViewer* viewer = nullptr;

  void collect_visible_groups(int32_t, std::vector<IQxDiffGroupPtr>& out) override {
    out.clear();
    if (!viewer) return;
    const int64_t first = viewer->editor()->GetFirstVisibleLine();
    const int64_t last = first + viewer->editor()->LinesOnScreen() + 1;
    for (size_t i = size_t(std::max<int64_t>(first / kMarkEvery, 0)); i < m_groups.size(); ++i) {
      int64_t start = 0, length = 0;
      m_groups[i]->range_in(0, start, length);
      if (start > last) break;
      out.push_back(m_groups[i]);
    }
  }
  void sync_scroll_from(int32_t) override {}

 private:
  std::vector<IQxDiffGroupPtr> m_groups;
};

void report(const char* side, long megabytes, double load_ms, std::vector<double> times, long memory) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  const double p95 = times[std::min(times.size() - 1, size_t(times.size() * 95 / 100))];
  std::printf(
      "%s: %ld MB, load %.0f ms, %d PageDown repaints: mean %.2f ms, p95 %.2f ms, worst %.2f ms; "
      "resident %ld MB\n",
      side, megabytes, load_ms, int(times.size()), sum / double(times.size()), p95, times.back(), memory);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    const bool ours = argc < 2 || wxString(argv[1]) != wxS("peer");
    long megabytes = 1024;
    if (argc > 2) wxString(argv[2]).ToLong(&megabytes);
    const std::string text = make_text(megabytes);
    const int64_t lines = int64_t(text.size() / kLineBytes) + 1;

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxS("bench"), wxPoint(0, 0), wxSize(1000, 800));
    frame->Show();
    text_test::Frame page(frame);
    Coordinator coordinator(&page, lines);
    wxStyledTextCtrl* editor = nullptr;
    const auto loading = std::chrono::steady_clock::now();
    if (ours) {
      SQxViewerCreation creation;
      creation.coordinator = static_cast<QxDiffCoordinator*>(&coordinator);
      creation.slot = 0;
      auto* viewer = new QxTextDiffViewer(creation, frame, wxS("pane"), 0);
      coordinator.viewer = viewer;
      viewer->SetSize(frame->GetClientSize());
      QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
      // Wrapping off, as in the peer: a wrapped text is wrapped up to the
      // line shown first (NOTES.md).
      options->display.wrap_lines = false;
      viewer->apply_options(options.get(), false);
      QxTextDiffCoordinator::SLineReplacement fill;
      fill.old_count = 1;
      fill.text = QelDescStr(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()), QelEncoding::utf8);
      viewer->replace_lines(fill);
      for (int64_t line = 0; line < lines; line += kMarkEvery)
        viewer->mark_lines(int32_t(line), 1, QxTextDiffCoordinator::kChanged, 0, QxTextDiffCoordinator::kChanged);
      viewer->update_margin_width();
      editor = viewer->editor();
    } else {
      editor = new wxStyledTextCtrl(frame, wxID_ANY, wxPoint(0, 0), frame->GetClientSize());
      editor->SetUndoCollection(false);
      editor->SetTextRaw(text.c_str());
      editor->MarkerDefine(2, wxSTC_MARK_BACKGROUND, wxNullColour, wxColour(0xC6, 0xFF, 0xC6));
      editor->SetMarginType(0, wxSTC_MARGIN_NUMBER);
      editor->SetMarginWidth(0, 9 * editor->TextWidth(wxSTC_STYLE_LINENUMBER, wxS("9")) + 4);
      for (int64_t line = 0; line < lines; line += kMarkEvery) editor->MarkerAdd(int(line), 2);
    }
    // Each step waits for the editor's paint: the events run until it has
    // painted (at most a second).
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    int paints = 0;
    editor->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
      ++paints;
      event.Skip();
    });
    auto painted = [&]() {
      const int before = paints;
      editor->Refresh(false);
      editor->Update();
      const auto waiting = std::chrono::steady_clock::now();
      while (paints == before && ms_since(waiting) < 1000) {
        while (loop.Pending()) loop.Dispatch();
        if (paints == before) wxMilliSleep(0);
      }
    };
    editor->SetFocus();
    painted();
    const double load_ms = ms_since(loading);
    std::vector<double> times;
    // The middle of the text, where the line index is deepest.
    editor->GotoLine(int(lines / 2));
    painted();
    for (int step = 0; step < kSteps; ++step) {
      const auto start = std::chrono::steady_clock::now();
      editor->PageDown();
      painted();
      times.push_back(ms_since(start));
    }
    std::printf("paints: %d\n", paints);
    report(ours ? "ours" : "peer", megabytes, load_ms, times, resident_mb());
    std::fflush(stdout);
    frame->Destroy();
    return false;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
