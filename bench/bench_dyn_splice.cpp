// Edits of a compared pair: two 16 MB texts in patching editors with 10^3
// changes between them, compared positionally (minimal match 1) through a
// controller. Measured: splice_edit while the comparison runs (median and
// 99th percentile of single-byte overwrites in place, a hex editor's
// keystrokes: insertions would misalign a positional comparison), the time to
// idle after one edit against `cmp -l` of the same two files in the same
// run, and the cost of an editor's snapshot (what every comparison of an
// edited file takes).
//   bench_dyn_splice [megabytes] [edits] [repeats]   (default 16 1000 11)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/dyn_bench_util.h"
#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/text/qel_text_editor.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using namespace dynbench;

namespace {

void run_until_idle(DiffController& controller) {
  bool pending = true;
  controller.run(false, pending, nullptr);
}


}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16) << 20;
  const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  std::mt19937_64 rng(124);
  std::string bytes[2];
  bytes[0].resize(size);
  for (char& c : bytes[0]) c = char(rng());
  bytes[1] = bytes[0];
  for (int i = 0; i < 1000; ++i) bytes[1][rng() % size] ^= 0x55;

  Owner owner;
  DiffController controller;
  controller.set_algorithms_controller(&owner);
  QelTextEnumerator::Ptr bases[2], texts[2];
  PatchingTextEditor* editors[2];
  for (uint32_t f = 0; f < 2; ++f) {
    bases[f] = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(bytes[f])));
    editors[f] = new PatchingTextEditor(bases[f].get(), QelEncoding::raw_bytes);
    texts[f] = QelTextEnumerator::Ptr(editors[f]);
    controller.set_file_source(f, texts[f]);
  }
  controller.add_couple(SCouple{0, 1}, false);
  controller.set_in_place_mode(1, true);
  Clock::time_point start = Clock::now();
  run_until_idle(controller);
  const double first_idle = ms_since(start);

  // Edits while the comparison runs: each one starts it again.
  std::vector<double> splice_ms, snapshot_ms;
  for (int i = 0; i < edits; ++i) {
    const uint64_t at = rng() % (editors[1]->get_length() - 1);
    const bool overwrite = true;
    const std::string one(1, char(rng()));
    editors[1]->splice({at, overwrite ? 1u : 0u}, bytes_text(one));
    start = Clock::now();
    controller.splice_edit(1, DiffController::SEdit{int64_t(at), overwrite ? 1 : 0, 1});
    splice_ms.push_back(ms_since(start));
    bool pending = false;
    controller.run(true, pending, nullptr);
    if (i % 50 == 0) {
      start = Clock::now();
      const QelTextEnumerator::Ptr frozen = editors[1]->snapshot();
      snapshot_ms.push_back(ms_since(start));
    }
  }
  run_until_idle(controller);

  // One more edit at a time, then the time to idle (the median of several),
  // against cmp -l of the two texts (the median of as many runs).
  std::vector<double> idle_ms;
  for (int i = 0; i < repeats; ++i) {
    const uint64_t at = rng() % (editors[0]->get_length() - 1);
    editors[0]->splice({at, 1}, bytes_text(std::string(1, char(rng()))));
    controller.splice_edit(0, DiffController::SEdit{int64_t(at), 1, 1});
    start = Clock::now();
    run_until_idle(controller);
    idle_ms.push_back(ms_since(start));
  }
  const double idle_after_edit = percentile(idle_ms, 0.5);
  std::string final_bytes[2];
  const char* paths[2] = {"/tmp/bench_dyn_splice_0", "/tmp/bench_dyn_splice_1"};
  for (int f = 0; f < 2; ++f) {
    final_bytes[f].resize(texts[f]->get_length());
    uint64_t read = 0;
    texts[f]->read(0, final_bytes[f].data(), final_bytes[f].size(), read);
    std::ofstream(paths[f], std::ios::binary).write(final_bytes[f].data(), std::streamsize(read));
    if (read != final_bytes[f].size()) std::printf("short read of file %d: %llu\n", f, static_cast<unsigned long long>(read));
  }
  std::vector<double> cmp_runs;
  int status = 0;
  for (int i = 0; i < repeats; ++i) {
    start = Clock::now();
    status = std::system("cmp -l /tmp/bench_dyn_splice_0 /tmp/bench_dyn_splice_1 > /dev/null");
    cmp_runs.push_back(ms_since(start));
  }
  const double cmp_ms = percentile(cmp_runs, 0.5);
  // The controller's changes against cmp -l's offsets.
  std::vector<uint64_t> ours;
  if (const auto* whole = static_cast<const DiffController::SAnnotatedTextAssociation*>(controller.find_object(0, 0)))
    for (const DiffController::SBuiltInDiffExcerpt& e : whole->built_in_excerpts)
      if (e.couple == 0 && e.changes)
        for (uint32_t i = 0; i < e.changes->count(); ++i) {
          const Seq::SChange c = e.changes->item(i);
          for (uint64_t p = c.start[0]; p < c.end[0]; ++p) ours.push_back(p);
        }
  std::vector<uint64_t> theirs;
  for (uint64_t p = 0; p < final_bytes[0].size() && p < final_bytes[1].size(); ++p)
    if (final_bytes[0][p] != final_bytes[1][p]) theirs.push_back(p);
  for (const char* p : paths) std::remove(p);

  std::printf("pair of %llu bytes, 1000 changes: first time to idle %.1f ms\n", static_cast<unsigned long long>(size),
              first_idle);
  std::printf("splice_edit over %d edits: median %.4f ms, 99th percentile %.4f ms, max %.4f ms\n", edits,
              percentile(splice_ms, 0.5), percentile(splice_ms, 0.99), percentile(splice_ms, 1.0));
  std::printf("snapshot of the edited editor (%zu samples): median %.4f ms, max %.4f ms\n", snapshot_ms.size(),
              percentile(snapshot_ms, 0.5), percentile(snapshot_ms, 1.0));
  std::printf("time to idle after one edit (median of %d) %.2f ms; cmp -l %.2f ms (status %d); ratio %.2f\n",
              repeats, idle_after_edit, cmp_ms, status, idle_after_edit / cmp_ms);
  std::printf("changed offsets %s cmp's (%zu)\n", ours == theirs ? "equal" : "DIFFER from", theirs.size());
  controller.disable_comparison();
  return 0;
}
