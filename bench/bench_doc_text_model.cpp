// The text page's difference model under editing: a two-way comparison of
// N lines against N lines with one changed line in a hundred (the engine's
// real context), then 10 000 random typed edits of the left pane (lines
// inserted, removed, changed in place) followed by the model. Measured:
// the mean time of an edit at 1 000 000 lines against the same at 10 000
// lines, in the same run (target: at most 3 times, the edits costing a
// logarithmic update); the build of each model is reported apart.
//   bench_doc_text_model [big lines] [small lines] [edits] [repeats]   (default 1000000 10000 10000 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <wx/init.h>

#include "diff/text/qel_text_diff_merge.h"
#include "documents/text/doc_text_diff_model.h"
#include "foundation/core/qel_encoding.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

QelDescStr text_of(int64_t lines, bool changed) {
  std::string s;
  s.reserve(size_t(lines) * 14);
  for (int64_t i = 0; i < lines; ++i) {
    s += "line ";
    s += std::to_string(i);
    if (changed && i % 100 == 50) s += " changed";
    s += '\n';
  }
  return QelDescStr(s.data(), int64_t(s.size()), QelEncoding::utf8);
}

struct Round {
  double build = 0;
  double per_edit = 0;
  size_t groups = 0;
};

Round run(int64_t lines, int edits, uint32_t seed) {
  QelTextDiffMerge engine;
  STextComparisonOptions options;
  const int32_t code = engine.realize_diff(text_of(lines, false), text_of(lines, true), 0, options, nullptr, {}, {}, {})
                           .code();
  if (code != 0 && code != 1088) {
    std::fprintf(stderr, "comparison failed: %d\n", code);
    std::exit(1);
  }
  const QelTextDiffMerge::SLCSMergeContext& context = *engine.get_context();
  Round round;
  QxTextDiffModel model;
  const Clock::time_point built = Clock::now();
  model.restart_pane(0, context.line_counts[1]);
  model.restart_pane(1, context.line_counts[2]);
  if (model.build(context, 3, false) != 0) {
    std::fprintf(stderr, "build failed\n");
    std::exit(1);
  }
  round.build = seconds_since(built);
  round.groups = model.difference_set(0, 1).size();
  std::mt19937_64 random(seed);
  int64_t count = model.line_count(0);
  const Clock::time_point start = Clock::now();
  for (int e = 0; e < edits; ++e) {
    const int op = int(random() % 3);
    const int64_t n = 1 + int64_t(random() % 3);
    if (op == 0 || count <= n) {
      model.on_lines_changed_in_model(0, int64_t(random() % uint64_t(count + 1)), n, true, nullptr, QX_NO_PANE, 0,
                                      true, QxTextLineKind::kChanged);
      count += n;
    } else if (op == 1) {
      model.on_lines_changed_in_model(0, int64_t(random() % uint64_t(count - n + 1)), -n, true, nullptr, QX_NO_PANE,
                                      0, true, QxTextLineKind::kChanged);
      count -= n;
    } else {
      model.on_lines_changed_in_model(0, int64_t(random() % uint64_t(count)), 0, true, nullptr, QX_NO_PANE, 0, true,
                                      QxTextLineKind::kChanged);
    }
  }
  round.per_edit = seconds_since(start) / edits;
  if (model.line_count(0) != count) {
    std::fprintf(stderr, "line count off\n");
    std::exit(1);
  }
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const int64_t big = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t small = argc > 2 ? std::atoll(argv[2]) : 10000;
  const int edits = argc > 3 ? std::atoi(argv[3]) : 10000;
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  std::vector<double> ratios, big_edit, small_edit;
  for (int r = 0; r < repeats; ++r) {
    const Round s = run(small, edits, 7 + uint32_t(r));
    const Round b = run(big, edits, 7 + uint32_t(r));
    std::printf("round %d: %lld lines %.2f us an edit (build %.3f s, %zu groups); %lld lines %.2f us an edit (build %.3f s, %zu groups); ratio %.2f\n",
                r, static_cast<long long>(big), b.per_edit * 1e6, b.build, b.groups, static_cast<long long>(small),
                s.per_edit * 1e6, s.build, s.groups, b.per_edit / s.per_edit);
    ratios.push_back(b.per_edit / s.per_edit);
    big_edit.push_back(b.per_edit);
    small_edit.push_back(s.per_edit);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(big_edit.begin(), big_edit.end());
  std::sort(small_edit.begin(), small_edit.end());
  std::printf("median: %.2f us / %.2f us an edit, ratio %.2f (range %.2f-%.2f; target at most 3)\n",
              big_edit[big_edit.size() / 2] * 1e6, small_edit[small_edit.size() / 2] * 1e6, ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
  return ratios[ratios.size() / 2] <= 3.0 ? 0 : 1;
}
