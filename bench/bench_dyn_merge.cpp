// A three-way merge of 16 MB files (left, base, right) in patching editors,
// compared positionally (minimal match 1), with about 10^4 zones of
// interest. Measured: one in-place overwrite of the left file through
// splice_edit, whose events update the merge at once (median and 99th
// percentile); the first run to a settled merge; and the statistics'
// compute over a merge with 10^5 changes per couple (median of runs).
//   bench_dyn_merge [megabytes] [edits] [changes for compute] [compute runs]   (default 16 1000 100000 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/dyn_bench_util.h"
#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_statistics.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/text/qel_text_editor.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using namespace dynbench;

namespace {

// Three files in editors under one diff controller and its merge.
struct Merge {
  Merge(const std::string (&bytes)[3]) {
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < 3; ++f) {
      bases[f] = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(bytes[f])));
      editors[f] = new PatchingTextEditor(bases[f].get(), QelEncoding::raw_bytes);
      texts[f] = QelTextEnumerator::Ptr(editors[f]);
      controller.set_file_source(f, texts[f]);
      controller.set_in_place_mode(int32_t(f), true);
    }
    FourWayMergeSchema::Description d;
    d.first_file = 0;
    d.first_base = 1;
    d.last_file = 2;
    schema.configure(d);
    merge.set_diff_controller(&controller);
    merge.set_schema(&schema);
  }
  ~Merge() {
    merge.set_diff_controller(nullptr);
    controller.disable_comparison();
  }
  void settle() {
    for (int round = 0; round < 1000; ++round) {
      bool pending = false;
      controller.run(false, pending, nullptr);
      merge.update(false, pending, nullptr);
      if (!pending && merge.is_merge_complete() && controller.running_providers().empty()) return;
    }
    std::printf("the merge did not settle\n");
  }
  uint32_t zones() const {
    const auto* a = static_cast<const DiffController::SAnnotatedTextAssociation*>(controller.find_object(0, 0));
    const MergeController::SMergeAnnotatedTextAssociation* record = merge.merge_record(a);
    return record ? record->zones.count() : 0;
  }

  Owner owner;
  DiffController controller;
  FourWayMergeSchema schema;
  MergeController merge;
  QelTextEnumerator::Ptr bases[3], texts[3];
  PatchingTextEditor* editors[3] = {nullptr, nullptr, nullptr};
};

// Base, left and right: `changes` single-byte changes on each side, at
// places of their own, or at the same places (every couple then has that
// many changes, each a conflicting zone).
void make_files(std::mt19937_64& rng, uint64_t size, int changes, bool same_places, std::string (&bytes)[3]) {
  bytes[1].resize(size);
  for (char& c : bytes[1]) c = char(rng());
  bytes[0] = bytes[2] = bytes[1];
  for (int i = 0; i < changes; ++i) {
    const uint64_t at = rng() % size;
    bytes[0][at] ^= 0x55;
    bytes[2][same_places ? at : rng() % size] ^= 0x33;
  }
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16) << 20;
  const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int compute_changes = argc > 3 ? std::atoi(argv[3]) : 100000;
  const int compute_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
  std::mt19937_64 rng(125);
  std::string bytes[3];
  make_files(rng, size, 5000, false, bytes);
  {
    Merge m(bytes);
    Clock::time_point start = Clock::now();
    m.settle();
    const double first = ms_since(start);
    std::printf("three files of %llu bytes: %u zones, settled in %.1f ms\n", static_cast<unsigned long long>(size),
                m.zones(), first);
    std::vector<double> splice_ms;
    for (int i = 0; i < edits; ++i) {
      const uint64_t at = rng() % size;
      const std::string one(1, char(rng()));
      m.editors[0]->splice({at, 1}, bytes_text(one));
      start = Clock::now();
      m.controller.splice_edit(0, DiffController::SEdit{int64_t(at), 1, 1});
      splice_ms.push_back(ms_since(start));
      if (i % 10 == 0) m.settle();
    }
    std::printf("splice_edit with its immediate merge update over %d edits: median %.4f ms, 99th percentile %.4f ms, "
                "max %.4f ms; %u zones\n",
                edits, percentile(splice_ms, 0.5), percentile(splice_ms, 0.99), percentile(splice_ms, 1.0), m.zones());
  }
  {
    make_files(rng, size, compute_changes, true, bytes);
    Merge m(bytes);
    m.settle();
    FileDiffStatistics statistics;
    statistics.attach(&m.merge);
    std::vector<double> compute_ms;
    for (int i = 0; i < compute_runs; ++i) {
      const Clock::time_point start = Clock::now();
      statistics.compute();
      compute_ms.push_back(ms_since(start));
    }
    std::printf("compute over %lld / %lld / %lld changes per couple, %u zones: median %.2f ms, max %.2f ms\n",
                static_cast<long long>(statistics.couple_counts(0).changes),
                static_cast<long long>(statistics.couple_counts(1).changes),
                static_cast<long long>(statistics.couple_counts(2).changes), m.zones(), percentile(compute_ms, 0.5),
                percentile(compute_ms, 1.0));
  }
  return 0;
}
