// keep_going of the windowed user interface inside work, between dialog
// updates (within the first second: no dialog yet), on the main thread and
// on a worker, against the least such a call can cost: reading the
// monotonic clock (main thread, which paces by it) and an atomic flag's
// load (worker, which only reads the cancelled flag). Needs a display:
// tests/common/xvfb_test_run build/bench/bench/bench_gui_keep_going
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gui/app/gui_progress_ui.h"

namespace {

constexpr long kCalls = 20000000;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

template <class F>
double ns_per_call(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  long kept = 0;
  for (long i = 0; i < kCalls; ++i) kept += call() ? 1 : 0;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (kept != kCalls) std::fprintf(stderr, "a call answered false\n");
  return ns / kCalls;
}

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "bench_gui_keep_going needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  double main_ours = 0;
  double main_peer = 0;
  double worker_ours = 0;
  double worker_peer = 0;
  {
    VqAttachedProgressUserInterface ui(nullptr);
    ui.begin_work(0);
    // The first second never passes: a clock that stands still.
    ui.set_clock([] { return int64_t(0); });
    main_ours = ns_per_call([&] { return ui.keep_going(); });
    main_peer = ns_per_call([] { return std::chrono::steady_clock::now().time_since_epoch().count() != 0; });
    ui.set_clock(QxProgressWork::steady_milliseconds);
    std::atomic<bool> flag{true};
    std::thread worker([&] {
      worker_ours = ns_per_call([&] { return ui.keep_going(); });
      worker_peer = ns_per_call([&] { return flag.load(std::memory_order_acquire); });
    });
    worker.join();
    ui.end_work();
  }
  // The main thread's pacing reads the real clock too.
  double main_real = 0;
  {
    VqAttachedProgressUserInterface ui(nullptr);
    ui.begin_work(0);
    const auto start = std::chrono::steady_clock::now();
    long calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(800)) {
      for (int i = 0; i < 100000; ++i) (void)ui.keep_going();
      calls += 100000;
    }
    main_real = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
    ui.end_work();
  }
  std::printf("main thread: %.1f ns a call on the real clock, %.1f on a still clock (clock read alone %.1f, ratio "
              "%.2f); target 50\n",
              main_real, main_ours, main_peer, main_real / main_peer);
  std::printf("worker: %.1f ns a call (atomic load alone %.1f, ratio %.2f); target 20\n", worker_ours, worker_peer,
              worker_ours / worker_peer);
  wxEntryCleanup();
  return 0;
}
