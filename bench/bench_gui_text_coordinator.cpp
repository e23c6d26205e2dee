// A compared pair of 100 MB (2,000,000 lines of 50 bytes, 1% of the lines
// changed in clusters of ten) in a text page of two panes: from the end of
// the comparison to the first painted differences (the coordinator fills
// both panes, builds the spans and groups and paints the line kinds; both
// panes painted). Target: at most 1 s. The peer is two plain styled text
// controls taking the same texts and marking the same changed lines from
// the engine's change list. Each side runs in a process of its own:
//   tests/common/xvfb_test_run build/bench/bench/bench_gui_text_coordinator ours|peer [lines]
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stc/stc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_application_services.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/gui_install.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "options/sets/options_all_documents.h"
#include "tests/gui/text/text_coordinator_stand_in.h"
#include "vfs/vfs_registry.h"

namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The second field of statm counts resident pages, so the page size turns it into bytes. The
// division drops the remainder and gives whole megabytes. If the file cannot be read, the result
// is 0.
long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The pair: every hundredth cluster of ten lines changed on the right.
void write_pair(const std::string& left, const std::string& right, long lines) {
  // Binary mode writes each newline as the single byte given here, whatever the platform.
  std::ofstream l(left, std::ios::binary), r(right, std::ios::binary);
  char line[96];
  // The line number at the front makes each line unique, so a line can match only its own
  // counterpart on the other side.
  for (long k = 0; k < lines; ++k) {
    std::snprintf(line, sizeof line, "%010ld the quick brown fox jumps over it %05ld\n", k, k % 100000);
    l << line;
    if ((k / 10) % 100 == 50) std::snprintf(line, sizeof line, "%010ld THE QUICK BROWN FOX CHANGED HERE %05ld\n", k,
                                            k % 100000);
    r << line;
  }
}

// Runs events until every editor has painted since the call (at most 5 s).
void wait_painted(wxEventLoop& loop, const std::vector<wxStyledTextCtrl*>& editors, std::vector<int>& paints) {
  // The counts only grow, so this snapshot tells paints made from here on from earlier ones. It
  // needs one count per editor, in the same order as the editors.
  const std::vector<int> before = paints;
  for (wxStyledTextCtrl* editor : editors) {
    editor->Refresh(false);
    editor->Update();
  }
  const auto waiting = std::chrono::steady_clock::now();
  // One repainted pane is not enough: each count has to have moved past its own snapshot.
  auto all = [&] {
    for (size_t i = 0; i < paints.size(); ++i)
      if (paints[i] == before[i]) return false;
    return true;
  };
  // The paint handlers raise the counts from inside Dispatch, so the condition can change only
  // while events run. If the time runs out, the function returns without telling the caller, and
  // the measured time then includes the whole wait.
  while (!all() && ms_since(waiting) < 5000) {
    while (loop.Pending()) loop.Dispatch();
    if (!all()) wxMilliSleep(0);
  }
}

class BenchApp : public wxApp {
 public:
  // The whole run happens here. Returning false at the end keeps wxWidgets from entering its main
  // loop, so the process ends once the figures are printed.
  bool OnInit() override {
    // Only the exact word "peer" selects the plain controls; no argument, or another word, runs
    // the coordinator.
    const bool ours = argc < 2 || wxString(argv[1]) != wxS("peer");
    long lines = 2000000;
    if (argc > 2) wxString(argv[2]).ToLong(&lines);
    // The process id keeps the files of two runs at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("bivane_bench_textcoord_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string left = (dir / "left.txt").string(), right = (dir / "right.txt").string();
    write_pair(left, right, lines);

    QxBivaneAppServices::set_windowless(false);
    auto services = std::make_unique<QxBivaneAppServices>();
    services->prepare_start();
    qx_install_gui();
    {
      // The objects of this block depend on the services, so the block closes before those are
      // shut down below.
      wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxS("bench"), wxPoint(0, 0), wxSize(1200, 800));
      frame->Show();
      text_test::Frame page(frame);
      QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
      QelSmartPtr<QxBivaneTextDocument> document =
          text_test::make_text_document(QxDocumentKind::kDiff2, {left, right}, options.get());
      VqNoUserInterface ui;
      // The comparison is timed by itself and runs for both sides, so ours and the peer start from
      // the same finished change list.
      const auto comparing = std::chrono::steady_clock::now();
      (void)document->ensure_loaded(0, &ui);
      const double compare_ms = ms_since(comparing);
      // The context can be null, which counts as no changes here and makes the peer skip its
      // marking loop.
      const QelTextDiffMerge::SLCSMergeContext* context = document->merge_context();
      const uint32_t changes = context ? context->changes[2].count() : 0;

      // OnInit runs before the application has a running main loop, so this one is made active and
      // its events are dispatched by hand.
      wxEventLoop loop;
      wxEventLoopActivator active(&loop);
      std::vector<wxStyledTextCtrl*> editors;
      std::vector<int> paints(2, 0);
      std::unique_ptr<QxTextDiffCoordinator> coordinator;
      // The index is captured by value because the handler outlives this call, while the counts
      // are captured by reference and must outlive the events dispatched below.
      auto count_paints = [&](wxStyledTextCtrl* editor, size_t index) {
        editor->Bind(wxEVT_PAINT, [&paints, index](wxPaintEvent& event) {
          ++paints[index];
          // Skip lets the control's own paint handler run as well; without it the editor would be
          // counted but not drawn.
          event.Skip();
        });
      };
      double shown_ms = 0;
      if (ours) {
        // The document is loaded already, so the coordinator is attached and given its panes
        // first, and is then told of the load by hand inside the timed part.
        coordinator = std::make_unique<QxTextDiffCoordinator>(&page, document);
        document->attach_coordinator(static_cast<QxDiffCoordinator*>(coordinator.get()));
        for (int32_t role = 0; role < 2; ++role) {
          QxTextDiffViewer* pane = text_test::make_text_pane(*document, *coordinator, frame, role);
          pane->SetSize(wxRect(wxPoint(role * 600, 0), wxSize(590, 780)));
          editors.push_back(pane->editor());
          count_paints(pane->editor(), size_t(role));
        }
        while (loop.Pending()) loop.Dispatch();
        // The clock starts after the pending events have run, which leaves the making and first
        // layout of the panes out of the figure.
        const auto start = std::chrono::steady_clock::now();
        coordinator->on_document_loaded(document.get());
        wait_painted(loop, editors, paints);
        shown_ms = ms_since(start);
      } else {
        for (int32_t role = 0; role < 2; ++role) {
          auto* editor = new wxStyledTextCtrl(frame, wxID_ANY, wxPoint(role * 600, 0), wxSize(590, 780));
          editor->SetUndoCollection(false);
          // No modification events, as the pane fills and marks inside its
          // edit guard.
          editor->SetModEventMask(0);
          editor->MarkerDefine(2, wxSTC_MARK_BACKGROUND, wxNullColour, wxColour(0xC6, 0xFF, 0xC6));
          editor->SetMarginType(0, wxSTC_MARGIN_NUMBER);
          editors.push_back(editor);
          count_paints(editor, size_t(role));
        }
        while (loop.Pending()) loop.Dispatch();
        const auto start = std::chrono::steady_clock::now();
        for (int32_t role = 0; role < 2; ++role) {
          // The conversion to UTF-8 is part of the peer's time. The local string keeps the bytes
          // alive while the control copies them.
          const QelDescStr text = document->get_slot_text(role).get_converted(QelEncoding::utf8, 0);
          editors[size_t(role)]->SetTextRaw(reinterpret_cast<const char*>(text.get_data()));
        }
        for (uint32_t k = 0; context && k < context->changes[2].count(); ++k) {
          const QelLCSDiff::SChange& change = *context->changes[2].get(k);
          for (int32_t n = 0; n < change.deleted; ++n) editors[0]->MarkerAdd(change.line0 + n, 2);
          for (int32_t n = 0; n < change.inserted; ++n) editors[1]->MarkerAdd(change.line1 + n, 2);
        }
        editors[0]->GotoLine(context && context->changes[2].count() ? context->changes[2].get(0)->line0 : 0);
        wait_painted(loop, editors, paints);
        shown_ms = ms_since(start);
      }
      std::printf("%s: %ld lines a side, %u changes, comparison %.0f ms; end of comparison to painted differences "
                  "%.0f ms; resident %ld MB\n",
                  ours ? "ours" : "peer", lines, changes, compare_ms, shown_ms, resident_mb());
      if (ours) {
        // Only our side has a model to ask. MarkerNext takes a bit mask, so 1 << 3 looks for
        // marker 3, and it returns -1 if no line carries it.
        const int64_t groups = int64_t(coordinator->model().difference_set(0, 1).size());
        std::printf("groups %lld, first marked line %d\n", static_cast<long long>(groups),
                    editors[0]->MarkerNext(0, 1 << 3));
      }
      std::fflush(stdout);
      // The coordinator was given the page and the document, so it goes while both still exist.
      coordinator.reset();
      frame->Destroy();
      document.reset();
    }
    services->shut_down();
    services->stop_thread_pool();
    services.reset();
    release_file_system_plugins();
    // With an error code, a directory that cannot be removed does not throw and end the run.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return false;
  }
};

}  // namespace

// The NO_MAIN form registers BenchApp for wxEntry to create and leaves the entry point to the main
// below.
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
