// What idle time and the collapse-all command ask of the full presentation
// over a big compared pair: a sparse pair (zeros with single-byte changes
// scattered, none adjacent) compared positionally, merged and settled, then
// presented with foldings on and 16 bytes a line. Measured: each step of
// `advance_folding_proposals` under a 16 ms breaker, the steps until nothing
// is pending, and `fold_all_proposals` (then `unfold_all`). Checked: the
// proposals are what the folding rule gives from the changed bytes (3 bytes
// kept around each change's limits and at the file's ends, 3 lines at
// least), and folding all gives one block per proposal.
//   bench_txt_full_presentation [megabytes] [changes]   (default 1024 100000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/dyn_bench_util.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_merge_schema.h"
#include "diff/presentation/txt_full_presentation.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/text/qel_text_editor.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using namespace dynbench;

namespace {

// Says stop once its budget since the last reset has passed; remembers
// when it first said so and the longest time between two questions.
class TimeBreaker final : public QelRunnableBreaker {
 public:
  explicit TimeBreaker(double budget_ms) : budget_ms_(budget_ms) {}
  void reset() {
    start_ = last_ = Clock::now();
    said_stop_ = false;
    longest_gap_ms_ = 0;
  }
  bool keep_going() override {
    const Clock::time_point now = Clock::now();
    longest_gap_ms_ = std::max(longest_gap_ms_, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
    const bool go = std::chrono::duration<double, std::milli>(now - start_).count() < budget_ms_;
    if (!go && !said_stop_) {
      said_stop_ = true;
      stop_ = now;
    }
    return go;
  }
  bool said_stop() const { return said_stop_; }
  Clock::time_point stop_time() const { return stop_; }
  double longest_gap_ms() const { return longest_gap_ms_; }

 private:
  double budget_ms_;
  Clock::time_point start_ = Clock::now(), last_ = start_, stop_ = start_;
  bool said_stop_ = false;
  double longest_gap_ms_ = 0;
};

// The folding rule over single-byte changes: limits at the file's ends and
// at both ends of each change, 3 bytes kept on each side, parts of 48 bytes
// or more proposed.
std::vector<SRange1<uint64_t>> expected_proposals(const std::set<uint64_t>& places, uint64_t size) {
  std::vector<uint64_t> limits = {0, size};
  for (uint64_t p : places) {
    limits.push_back(p);
    limits.push_back(p + 1);
  }
  std::sort(limits.begin(), limits.end());
  std::vector<SRange1<uint64_t>> kept;
  for (uint64_t p : limits) {
    const uint64_t s = p >= 3 ? p - 3 : 0, e = std::min(p + 3, size);
    if (!kept.empty() && s <= kept.back().end)
      kept.back().end = std::max(kept.back().end, e);
    else
      kept.push_back({s, e});
  }
  kept.push_back({size, size});
  std::vector<SRange1<uint64_t>> out;
  uint64_t at = 0;
  for (const auto& k : kept) {
    if (k.start > at && (k.start - at) / 16 >= 3) out.push_back({at, k.start});
    at = std::max(at, k.end);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
  const int changes = argc > 2 ? std::atoi(argv[2]) : 100000;
  std::mt19937_64 rng(134);

  std::string a, b;
  std::set<uint64_t> places;
  sparse_pair(size, changes, rng, a, b, places);

  Owner owner;
  DiffController controller;
  controller.set_algorithms_controller(&owner);
  QelTextEnumerator::Ptr bases[2] = {QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(a))),
                                     QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(b)))};
  PatchingTextEditor* editors[2];
  QelTextEnumerator::Ptr texts[2];
  for (int f = 0; f < 2; ++f) {
    editors[f] = new PatchingTextEditor(bases[f].get(), QelEncoding::raw_bytes);
    texts[f] = QelTextEnumerator::Ptr(editors[f]);
    controller.set_file_source(uint32_t(f), texts[f]);
  }
  FourWayMergeSchema::Description description;
  description.first_file = 0;
  description.last_file = 1;
  FourWayMergeSchema schema(description);
  int status = 0;
  {
    MergeController merge;
    merge.set_diff_controller(&controller);
    merge.set_schema(&schema);
    Clock::time_point start = Clock::now();
    bool settled = false;
    for (int round = 0; round < 100000 && !settled; ++round) {
      bool pending = false;
      controller.run(false, pending, nullptr);
      merge.update(false, pending, nullptr);
      settled = !pending && merge.is_merge_complete() && controller.is_idle() && controller.running_providers().empty();
    }
    if (!settled) {
      std::printf("the comparison did not settle\n");
      merge.set_diff_controller(nullptr);
      controller.disable_comparison();
      return 1;
    }
    std::printf("%llu bytes a file, %d changes: compared and merged in %.0f ms\n",
                static_cast<unsigned long long>(size), changes, ms_since(start));

    TextsFullPresentation presentation;
    presentation.set_up(merge, {0, 1}, {editors[0], editors[1]},
                        {&controller.file(0)->segmentation, &controller.file(1)->segmentation}, false);
    presentation.set_foldings_enabled(true);
    presentation.set_line_layout(0, 16);

    TimeBreaker breaker(16);
    std::vector<double> steps;
    double after_stop_ms = 0, longest_gap_ms = 0;
    bool more = true;
    start = Clock::now();
    while (more && steps.size() < 100000) {
      breaker.reset();
      const Clock::time_point step = Clock::now();
      presentation.advance_folding_proposals(0, more, &breaker);
      steps.push_back(ms_since(step));
      if (breaker.said_stop()) after_stop_ms = std::max(after_stop_ms, ms_since(breaker.stop_time()));
      longest_gap_ms = std::max(longest_gap_ms, breaker.longest_gap_ms());
    }
    const double whole = ms_since(start);
    std::printf("proposals: %zu steps under a 16 ms breaker, %.0f ms in all; a step: median %.2f ms, max %.2f ms\n",
                steps.size(), whole, percentile(steps, 0.5), percentile(steps, 1.0));
    // A step cannot end before the breaker first says stop; what it adds
    // is the wait for the next question (every 512 limits) and the work
    // after the answer.
    std::printf("  the breaker asked at most %.3f ms apart; a step returned at most %.3f ms after its stop\n",
                longest_gap_ms, after_stop_ms);

    const std::vector<SRange1<uint64_t>> expected = expected_proposals(places, size);
    for (uint32_t key = 0; key < 2 && status == 0; ++key) {
      std::vector<SRange1<uint64_t>> proposed;
      presentation.proposer().propose(key, {0, size}, proposed);
      if (proposed.size() != expected.size() || !std::equal(proposed.begin(), proposed.end(), expected.begin())) {
        std::printf("file %u: %zu proposals, the rule gives %zu\n", key, proposed.size(), expected.size());
        status = 1;
      }
    }
    if (status == 0) std::printf("both files: the %zu proposals the rule gives\n", expected.size());

    start = Clock::now();
    presentation.fold_all_proposals();
    const double fold_ms = ms_since(start);
    const uint32_t blocks = presentation.placer().side(0).folds.block_count();
    start = Clock::now();
    presentation.unfold_all();
    std::printf("fold_all_proposals: %u blocks a side in %.1f ms; unfold_all %.1f ms\n", blocks, fold_ms,
                ms_since(start));
    if (blocks != expected.size()) {
      std::printf("folding all gave %u blocks for %zu proposals\n", blocks, expected.size());
      status = 1;
    }
    const auto verdict = [](bool met) { return met ? "met" : "missed"; };
    std::printf("targets: a step within 16 ms %s, all steps <= 2 s %s, fold all <= 100 ms %s\n",
                verdict(percentile(steps, 1.0) <= 16.0), verdict(whole <= 2000.0), verdict(fold_ms <= 100.0));
  }
  controller.disable_comparison();
  return status;
}
