// A three-way merge of 1,000,000 lines with 10,000 conflicts (every
// hundredth line changed on both sides) shown in a page of four text panes:
// everything selected in the result pane and resolved with left (one
// command per conflict, one undo step), then undone; each timed until the
// result pane has painted. Target: at most 2 s each. The peer is a plain
// styled text control holding the same result text that writes the same
// 10,000 left lines into it as one undo action, then undoes it. Each side
// runs in a process of its own:
//   tests/common/xvfb_test_run build/bench/bench/bench_gui_text_merge ours|peer [lines]
// Ours also checks its resolved result against git merge-file -p --ours.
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
#include "documents/doc_document_type.h"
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

// Resident pages, the second field of statm, times the page size, cut to whole megabytes; 0 if the
// file cannot be read.
long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The one rule for which lines conflict: 50, 150, 250 and so on. The files, the peer's starting
// text and its insertions all ask it, so they agree on the places.
bool conflicting(long k) { return k % 100 == 50; }

std::string base_line(long k) {
  char line[64];
  std::snprintf(line, sizeof line, "%07ld the base line of the merge\n", k);
  return line;
}
// Shared by the left file and the peer's insertions, so both sides write the same bytes for a
// conflict.
std::string left_line(long k) {
  char line[64];
  std::snprintf(line, sizeof line, "%07ld LEFT changed it\n", k);
  return line;
}

// A conflict needs both sides to change the same base line differently. Left replaces one line
// with one, so a result resolved with left has as many lines as the base; right replaces one line
// with two.
void write_triple(const fs::path& dir, long lines) {
  std::ofstream base(dir / "base.txt", std::ios::binary), left(dir / "left.txt", std::ios::binary),
      right(dir / "right.txt", std::ios::binary);
  char line[96];
  for (long k = 0; k < lines; ++k) {
    base << base_line(k);
    if (!conflicting(k)) {
      left << base_line(k);
      right << base_line(k);
      continue;
    }
    left << left_line(k);
    std::snprintf(line, sizeof line, "%07ld RIGHT changed it\n%07ld RIGHT added this\n", k, k);
    right << line;
  }
}

// Collects what the command prints, in blocks, until the pipe ends. The exit status is dropped,
// and a pipe that cannot be opened gives an empty string, which then shows up as a mismatch with
// the merged text.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
    (void)::pclose(pipe);
  }
  return out;
}

// Runs events until the editor has painted since the call (at most 10 s).
void wait_painted(wxEventLoop& loop, wxStyledTextCtrl* editor, int& paints) {
  // Only a paint after this point ends the wait. The count is a reference because the handler
  // bound to the editor raises it while Dispatch runs below.
  const int before = paints;
  editor->Refresh(false);
  editor->Update();
  const auto waiting = std::chrono::steady_clock::now();
  while (paints == before && ms_since(waiting) < 10000) {
    while (loop.Pending()) loop.Dispatch();
    if (paints == before) wxMilliSleep(0);
  }
}

class BenchApp : public wxApp {
 public:
  // Does the whole run and returns false, so the main loop of wxWidgets is never entered.
  bool OnInit() override {
    const bool ours = argc < 2 || wxString(argv[1]) != wxS("peer");
    long lines = 1000000;
    if (argc > 2) wxString(argv[2]).ToLong(&lines);
    const fs::path dir = fs::temp_directory_path() / ("bivane_bench_textmerge_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_triple(dir, lines);

    QxBivaneAppServices::set_windowless(false);
    auto services = std::make_unique<QxBivaneAppServices>();
    services->prepare_start();
    qx_install_gui();
    {
      // The frame and the loop serve both sides; this block ends before the services shut down.
      wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxS("bench"), wxPoint(0, 0), wxSize(1240, 800));
      frame->Show();
      wxEventLoop loop;
      wxEventLoopActivator active(&loop);
      // Both branches fill these and the one report at the end reads them. The peer has no
      // conflict model, so its two unresolved counts stay 0.
      int paints = 0;
      double resolve_ms = 0, undo_ms = 0;
      long conflicts = 0, unresolved_after = 0, unresolved_undone = 0;
      bool same_as_git = false;
      if (ours) {
        text_test::Frame page(frame);
        QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
        // The triple is written without this file; its path only fills the fourth place, after
        // left, right and base.
        const std::string out = (dir / "merged.txt").string();
        QelSmartPtr<QxBivaneTextDocument> document = text_test::make_text_document(
            QxDocumentKind::kMerge3,
            {(dir / "left.txt").string(), (dir / "right.txt").string(), (dir / "base.txt").string(), out},
            options.get());
        auto coordinator = std::make_unique<QxTextDiffCoordinator>(&page, document);
        VqNoUserInterface ui;
        QxTextDiffViewer* panes[4] = {};
        // The coordinator is attached before the load, and the panes exist with their options
        // applied before on_document_loaded is called.
        document->attach_coordinator(static_cast<QxDiffCoordinator*>(coordinator.get()));
        for (int32_t role = 0; role < 4; ++role) {
          panes[role] = text_test::make_text_pane(*document, *coordinator, frame, role);
          panes[role]->SetSize(wxRect(wxPoint(role * 310, 0), wxSize(300, 780)));
          panes[role]->apply_options(options.get(), false);
        }
        (void)document->ensure_loaded(0, &ui);
        coordinator->on_document_loaded(document.get());
        while (loop.Pending()) loop.Dispatch();
        // The slot number doubles as the index into the panes, which were made in role order.
        QxTextDiffViewer* result = panes[QxSlot::kResult];
        // Bound after the first fill has been dispatched, so the count covers the result pane from
        // here on. Skip passes the event on to the control, which does the drawing.
        result->editor()->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
          ++paints;
          event.Skip();
        });
        conflicts = long(coordinator->get_unresolved_conflict_count());
        // The result pane becomes the page's current object and its whole text is selected before
        // the clock starts, so that a single command covers all the conflicts.
        page.set_current_object(result->get_applicative_object());
        result->editor()->SelectAll();
        const int32_t left = qx_resolve_xrc_id(QelDescStr(u"ID_MERGE_RESOLVE_CONFLICT_L"));
        auto start = std::chrono::steady_clock::now();
        (void)coordinator->execute_command(QxSlot::kResult, left);
        wait_painted(loop, result->editor(), paints);
        resolve_ms = ms_since(start);
        // Read after the clock has stopped, so counting does not add to the resolve time.
        unresolved_after = long(coordinator->get_unresolved_conflict_count());
        // Taken before the undo below changes the text again, and converted to UTF-8 to be
        // compared byte for byte with what git prints.
        const QelDescStr resolved = result->result_editor()->get_text().get_converted(QelEncoding::utf8, 0);
        // git merge-file expects its own side, the base and the other side in that order, so
        // --ours means left here. With -p it prints the result and leaves left.txt as it is.
        const std::string git = command_output("git merge-file -p --ours " + (dir / "left.txt").string() + " " +
                                               (dir / "base.txt").string() + " " + (dir / "right.txt").string());
        same_as_git = git == std::string(reinterpret_cast<const char*>(resolved.get_data()),
                                         size_t(resolved.byte_length()));
        // One Undo is meant to take back all the resolutions; the count read afterwards equals the
        // number of conflicts if it did.
        start = std::chrono::steady_clock::now();
        (void)document->get_command_processor()->Undo();
        wait_painted(loop, result->editor(), paints);
        undo_ms = ms_since(start);
        unresolved_undone = long(coordinator->get_unresolved_conflict_count());
        // The coordinator goes first, then the panes, then the document they show. The frame
        // itself stays, as it is destroyed after the report.
        coordinator.reset();
        frame->DestroyChildren();
        document.reset();
      } else {
        auto* editor = new wxStyledTextCtrl(frame, wxID_ANY, wxPoint(0, 0), wxSize(1200, 780));
        editor->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
          ++paints;
          event.Skip();
        });
        // The peer starts from the text without its conflicting lines: 990,000 lines for the
        // default million.
        std::string text;
        text.reserve(size_t(lines) * 32);
        for (long k = 0; k < lines; ++k)
          if (!conflicting(k)) text += base_line(k);
        editor->SetTextRaw(text.c_str());
        // Drops the filling from the undo history, so the timed Undo takes back only the
        // insertions.
        editor->EmptyUndoBuffer();
        while (loop.Pending()) loop.Dispatch();
        auto start = std::chrono::steady_clock::now();
        // Groups the insertions into one action, which a single Undo reverses.
        editor->BeginUndoAction();
        // Each conflict's place: after the lines that stand before it.
        for (long k = 0; k < lines; ++k) {
          if (!conflicting(k)) continue;
          const std::string line = left_line(k);
          // The lines before it: the others, and the left lines written so
          // far, k in all.
          const int at = editor->PositionFromLine(int(k));
          // The text ends with a newline, so it becomes a line of its own and pushes the line that
          // stood there down.
          editor->InsertTextRaw(at, line.c_str());
          ++conflicts;
        }
        editor->EndUndoAction();
        wait_painted(loop, editor, paints);
        resolve_ms = ms_since(start);
        start = std::chrono::steady_clock::now();
        editor->Undo();
        wait_painted(loop, editor, paints);
        undo_ms = ms_since(start);
      }
      // The git comparison is made for our side only, so the peer prints a dash there.
      std::printf("%s: %ld lines, %ld conflicts; resolve all with left %.0f ms (unresolved after: %ld), undo %.0f ms "
                  "(unresolved after: %ld); same as git --ours: %s; resident %ld MB\n",
                  ours ? "ours" : "peer", lines, conflicts, resolve_ms, unresolved_after, undo_ms, unresolved_undone,
                  ours ? (same_as_git ? "yes" : "NO") : "-", resident_mb());
      std::fflush(stdout);
      frame->Destroy();
    }
    // By now the document and the coordinator are gone. The services shut down before their thread
    // pool stops, and the file system plugins are released last.
    services->shut_down();
    services->stop_thread_pool();
    services.reset();
    release_file_system_plugins();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return false;
  }
};

}  // namespace

// Registers BenchApp as the application that wxEntry creates, without defining a main.
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
