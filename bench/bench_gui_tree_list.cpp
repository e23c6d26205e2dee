// 1 000 000 items (1000 parents of 1000 children each) in a shown
// VqTreeListCtrl against the toolkit's wxTreeListCtrl on the same data in
// the same run: inserting, expanding every parent, the first painted screen
// and scrolling to the last item, with the resident memory each one's items
// take; then, in uniform-row mode, the time of one page-down repaint.
// Needs a display: xvfb-run -a build/bench/bench/bench_gui_tree_list [parents]
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/treelist.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/widgets/gui_tree_list.h"

namespace {

// Times the insert, expand, paint and scroll phases of a tree control and measures how much
// resident memory grows over them. Given a side's name, main runs that side in its own process.
// Otherwise it forks a child for each of three sides and reads the child's output through a pipe:
// readable lines are passed on, and one fixed-format line carries the total and the memory back.
// The closing ratio uses the first two sides; the uniform one is only printed.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  // The first two fields of statm are total and resident size, counted in pages: 1000 resident
  // pages of 4096 bytes give 4096000.
  return resident * sysconf(_SC_PAGESIZE);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void repaint(wxWindow* window) {
  // Refresh only marks the window dirty and Update paints it at once; Yield then handles pending
  // events, so work the control deferred falls inside the caller's timing.
  window->Refresh();
  window->Update();
  wxTheApp->Yield(true);
}

wxString parent_text(int i) { return wxString::Format("folder %04d", i); }
wxString child_text(int i, int j) { return wxString::Format("file %04d-%04d.txt", i, j); }

struct Figures {
  // The phases are in seconds, memory is in bytes.
  double insert = 0, expand = 0, paint = 0, scroll = 0;
  long memory = 0;
  double total() const { return insert + expand + paint + scroll; }
};

Figures run_ours(wxFrame* frame, int parents, int children, long style) {
  Figures figures;
  // Taken before the control exists, so its own cost counts as well as that of its items.
  const long before = resident_bytes();
  auto* tree = new VqTreeListCtrl(frame, wxID_ANY, wxPoint(0, 0), frame->GetClientSize(), style);
  tree->AddColumn("name", 300);
  tree->AddColumn("size", 100, VQ_TLA_RIGHT);
  const wxTreeItemId root = tree->AddRoot("root");
  auto start = std::chrono::steady_clock::now();
  wxTreeItemId last;
  for (int i = 0; i < parents; ++i) {
    const wxTreeItemId parent = tree->AppendItem(root, parent_text(i));
    for (int j = 0; j < children; ++j) {
      last = tree->AppendItem(parent, child_text(i, j));
      tree->SetItemText(last, 1, "1234");
    }
  }
  figures.insert = seconds_since(start);
  start = std::chrono::steady_clock::now();
  tree->ExpandAll(root);
  figures.expand = seconds_since(start);
  start = std::chrono::steady_clock::now();
  repaint(frame);
  figures.paint = seconds_since(start);
  start = std::chrono::steady_clock::now();
  tree->ScrollTo(last);
  repaint(frame);
  figures.scroll = seconds_since(start);
  // Read after the last timed phase, so whatever expanding and painting allocated is included.
  figures.memory = resident_bytes() - before;
  // The extra measurements below start once all figures are stored, so they print their own lines
  // without changing the totals.
  if (style & wxTR_MULTIPLE) {
    // Shift+End from the first row, then a letter only the last row starts with.
    VqTreeListMainWindow* window = tree->GetMainWindow();
    tree->SetItemText(last, "zebra.txt");
    wxTreeItemIdValue cookie = nullptr;
    const wxTreeItemId first = tree->GetFirstChild(root, cookie);
    tree->SetCurrentItem(first);
    repaint(frame);
    // Sends a made-up key event straight to the window and times its handling plus the repaint. It
    // reuses start, which is free by now.
    auto press = [&](int code, bool shift) {
      wxKeyEvent key(wxEVT_CHAR);
      key.m_keyCode = code;
      // Codes below WXK_START are characters and double as the Unicode value, as for 'z'; special
      // keys such as WXK_END carry none.
      key.m_uniChar = code < WXK_START ? code : WXK_NONE;
      key.m_shiftDown = shift;
      key.SetEventObject(window);
      start = std::chrono::steady_clock::now();
      window->GetEventHandler()->ProcessEvent(key);
      repaint(frame);
      return seconds_since(start);
    };
    const double range = press(WXK_END, true);
    std::printf("Shift+End from the first row: %zu selected in %.3f s (target 0.5 s)\n", tree->GetSelectionCount(),
                range);
    // Back to the first row, because Shift+End moved away from it and the search should have the
    // whole list to cross.
    tree->SetCurrentItem(first);
    repaint(frame);
    const double found = press('z', false);
    std::printf("type-ahead to the last row: %s in %.1f ms (target 100 ms)\n",
                tree->GetCurrentItem() == last ? "found" : "NOT found", found * 1000);
  }
  if (style & VQ_TR_UNIFORM_ITEM_SIZE) {
    VqTreeListMainWindow* window = tree->GetMainWindow();
    // The scroll phase left the view at the last item, so paging down has to begin from the top
    // again.
    window->Scroll(0, 0);
    repaint(frame);
    double worst = 0;
    for (int page = 0; page < 20; ++page) {
      start = std::chrono::steady_clock::now();
      window->ScrollPages(1);
      // Update alone paints what the scroll invalidated; the repaint helper would mark the whole
      // window dirty and add event handling to the time.
      window->Update();
      worst = std::max(worst, seconds_since(start));
    }
    std::printf("uniform rows: worst page-down repaint of 20: %.2f ms\n", worst * 1000);
  }
  tree->Destroy();
  wxTheApp->Yield(true);
  return figures;
}

Figures run_peer(wxFrame* frame, int parents, int children) {
  Figures figures;
  const long before = resident_bytes();
  auto* tree = new wxTreeListCtrl(frame, wxID_ANY, wxPoint(0, 0), frame->GetClientSize(), wxTL_SINGLE);
  tree->AppendColumn("name", 300);
  tree->AppendColumn("size", 100, wxALIGN_RIGHT);
  const wxTreeListItem root = tree->GetRootItem();
  auto start = std::chrono::steady_clock::now();
  // Keeps the parents' handles so that the expand phase times only the Expand calls, not a walk to
  // find them.
  std::vector<wxTreeListItem> folders;
  wxTreeListItem last;
  for (int i = 0; i < parents; ++i) {
    const wxTreeListItem parent = tree->AppendItem(root, parent_text(i));
    folders.push_back(parent);
    for (int j = 0; j < children; ++j) {
      last = tree->AppendItem(parent, child_text(i, j));
      tree->SetItemText(last, 1, "1234");
    }
  }
  figures.insert = seconds_since(start);
  start = std::chrono::steady_clock::now();
  for (const wxTreeListItem& folder : folders) tree->Expand(folder);
  figures.expand = seconds_since(start);
  start = std::chrono::steady_clock::now();
  repaint(frame);
  figures.paint = seconds_since(start);
  start = std::chrono::steady_clock::now();
  tree->EnsureVisible(last);
  repaint(frame);
  figures.scroll = seconds_since(start);
  figures.memory = resident_bytes() - before;
  tree->Destroy();
  wxTheApp->Yield(true);
  return figures;
}

void print(const char* who, const Figures& f) {
  std::printf("%-16s insert %.3f s  expand %.3f s  paint %.3f s  scroll %.3f s  total %.3f s  memory %.1f MB\n", who,
              f.insert, f.expand, f.paint, f.scroll, f.total(), f.memory / 1e6);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// One side in a process of its own (its freed memory would lower the
// other's growth): "ours", "peer" or "uniform" as the second argument;
// without one, each side in turn in a child.
int run_side(int argc, char** argv, const char* side, int parents, int children) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "bench_gui_tree_list needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(800, 600));
  frame->Show();
  repaint(frame);
  const std::string which = side;
  Figures figures;
  // Any name other than "ours" or "peer" ends up in the uniform-row run.
  if (which == "ours")
    figures = run_ours(frame, parents, children, wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_MULTIPLE);
  else if (which == "peer")
    figures = run_peer(frame, parents, children);
  else
    figures = run_ours(frame, parents, children, wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | VQ_TR_UNIFORM_ITEM_SIZE);
  print(which == "peer" ? "wxTreeListCtrl" : which == "ours" ? "VqTreeListCtrl" : "VqTreeListCtrl uniform", figures);
  // main parses this line, so its format must match the sscanf there: seconds, then bytes.
  std::printf("total %.6f memory %ld\n", figures.total(), figures.memory);
  frame->Destroy();
  wxEntryCleanup();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which is raised to 1 parent.
  const int parents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int children = 1000;
  if (argc > 2) return run_side(argc, argv, argv[2], parents, children);
  double totals[2] = {0, 0};
  long memories[2] = {0, 0};
  const char* sides[] = {"ours", "peer", "uniform"};
  for (int i = 0; i < 3; ++i) {
    // Each side in a child forked before the toolkit starts; its figures
    // come back through a pipe.
    int fds[2];
    if (pipe(fds) != 0) return 2;
    // Text still buffered at the fork would be copied into the child and come out twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      close(fds[0]);
      // From here on the child's printf output goes into the pipe.
      dup2(fds[1], STDOUT_FILENO);
      const int status = run_side(argc, argv, sides[i], parents, children);
      // _exit does not flush stdio, and output to a pipe is block-buffered, so without this the
      // figures would be lost.
      std::fflush(stdout);
      _exit(status);
    }
    // While the parent held its own copy of the write end, fgets would never see end of file and
    // the loop would hang.
    close(fds[1]);
    FILE* from_child = fdopen(fds[0], "r");
    char line[512];
    while (from_child && std::fgets(line, sizeof line, from_child)) {
      double total = 0;
      long memory = 0;
      // Both numbers must convert: "total 1.500000 memory 2000000" is kept as figures, while a
      // line starting with a control's name yields 0 and is echoed.
      if (std::sscanf(line, "total %lf memory %ld", &total, &memory) == 2) {
        if (i < 2) {
          totals[i] = total;
          memories[i] = memory;
        }
      } else {
        std::fputs(line, stdout);
      }
    }
    if (from_child) std::fclose(from_child);
    int status = 0;
    // Waiting comes after reading to the end, so a child cannot block on a full pipe while the
    // parent waits for it. A failed child, such as one without a display, ends the whole run with
    // status 2.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  }
  // Ours divided by the peer, so below 1 means faster or smaller: 2 s against 4 s prints 0.50. A
  // peer figure that is not positive prints 0.00 instead of dividing.
  std::printf("ratio time %.2f  memory %.2f\n", totals[1] > 0 ? totals[0] / totals[1] : 0.0,
              memories[1] > 0 ? static_cast<double>(memories[0]) / memories[1] : 0.0);
  return 0;
}
