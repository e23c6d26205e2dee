// The pattern-hiding detector of the options dialogs, which rebuild it after
// every change of a file-type list: a build over 1000 patterns of
// realistic extension lists (200 file types of 5 patterns), the first build
// of a fresh detector (nothing cached: every pattern parsed, every hiding
// side's matcher compiled) against the rebuild after one edit of one entry
// (only the edited pattern is new). Both check every build's pair count
// against a fresh detector's over the same list, and the rebuild its last
// pair list as a whole; a difference fails the run (exit status 1).
#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_pattern_hiding.h"

namespace {

constexpr uint32_t kEntries = 200;
constexpr uint32_t kPatternsPerEntry = 5;

QelDescStr utf8(const std::string& s) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

// One file type's pattern text: mostly "*.ext" of a pool of extensions
// (some shared between types, so some patterns hide others), with a few
// named files, suffixed names, folder patterns and patterns with a folder.
std::string entry_text(std::mt19937& random, uint32_t entry) {
  static const char* const kNames[] = {"Makefile", "README", "CMakeLists.txt", "configure", "Dockerfile", ".gitignore"};
  static const char* const kFolders[] = {"src", "include", "test", "docs", "build"};
  std::string text;
  for (uint32_t k = 0; k < kPatternsPerEntry; ++k) {
    if (k) text += random() % 3 ? ";" : "; ";
    const uint32_t kind = random() % 20;
    std::string ext;
    const uint32_t letters = 1 + random() % 4;
    for (uint32_t l = 0; l < letters; ++l) ext += static_cast<char>('a' + random() % 16);
    if (kind < 13)
      text += "*." + ext;
    else if (kind < 15)
      text += kNames[random() % 6];
    else if (kind < 17)
      text += "*_" + ext + "." + ext.substr(0, 1);
    else if (kind < 18)
      text += std::string(kFolders[random() % 5]) + "/";
    else
      text += std::string(kFolders[random() % 5]) + "/*." + ext;
  }
  (void)entry;
  return text;
}

// Set by a benchmark whose pairs differ from the fresh detector's.
bool g_failed = false;

using PairList = std::vector<std::pair<uint32_t, uint32_t>>;

PairList pairs_of(const QxConfigPatternHidingDetector& detector) {
  PairList pairs;
  for (uint32_t k = 0; k < detector.pairs().count(); ++k)
    pairs.emplace_back(detector.pairs().address(k)->hiding, detector.pairs().address(k)->hidden);
  return pairs;
}

// Reports the first difference and stops the benchmark.
bool check(benchmark::State& state, const char* benchmark, bool same, const char* what) {
  if (same) return true;
  std::fprintf(stderr, "%s: %s differ from a fresh detector's\n", benchmark, what);
  g_failed = true;
  state.SkipWithError(what);
  return false;
}

QxConfigPatternHidingDetector::EscapeCallback plain_escape() {
  return [](QelDescStr& out, const QelDescStr& text) -> QelDescStr& { return out = text; };
}

QxConfigPatternHidingDetector::MarkCallback colour_mark() {
  return [](QelDescStr& out, bool, bool is_hidden, bool opening, const QelDescStr&, const QelDescStr&,
            const QelDescStr&, const QelDescStr&) -> QelDescStr& {
    return out = !opening ? QEL_STR(u"</s>") : is_hidden ? QEL_STR(u"<s f=#F00 >") : QEL_STR(u"<s f=#00F >");
  };
}

struct Fixture {
  Fixture() : list(qx_new_file_type_list()) {
    std::mt19937 random(42);
    for (uint32_t a = 0; a < kEntries; ++a) {
      QelSerializableSmartPtr<SQxBivaneFileTypesOptions> type(new SQxBivaneFileTypesOptions);
      type->label = utf8("type " + std::to_string(a));
      type->patterns = utf8(entry_text(random, a));
      list->set_member_by_number(a, type.get());
    }
  }
  void set_up(QxConfigPatternHidingDetector& detector) {
    detector.set_config(list.get(), qx_file_type_entry_name, qx_file_type_entry_patterns, plain_escape(),
                        colour_mark());
  }
  // The pairs of a detector without cache over the list as it is now.
  PairList fresh_pairs() {
    QxConfigPatternHidingDetector detector;
    set_up(detector);
    return pairs_of(detector);
  }
  QelSerializableSmartPtr<QxFileTypeList> list;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A fresh detector each time: the build without a cache.
void BM_FirstBuild(benchmark::State& state) {
  Fixture& f = fixture();
  const PairList expected = f.fresh_pairs();
  uint32_t pairs = 0;
  uint32_t patterns = 0;
  for (auto _ : state) {
    QxConfigPatternHidingDetector detector;
    f.set_up(detector);
    pairs = detector.pairs().count();
    patterns = detector.patterns().count();
    benchmark::DoNotOptimize(pairs);
    if (!check(state, "BM_FirstBuild", pairs == expected.size(), "pair counts")) return;
  }
  state.counters["patterns"] = patterns;
  state.counters["pairs"] = pairs;
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond);

// The dialog's rebuild after one edit: one entry's text alternates between
// two values, so each build parses one new pattern and prunes one.
void BM_RebuildAfterOneEdit(benchmark::State& state) {
  Fixture& f = fixture();
  QxConfigPatternHidingDetector detector;
  f.set_up(detector);
  SQxBivaneFileTypesOptions& edited = *f.list->at(kEntries / 2);
  const QelDescStr original = edited.patterns;
  QelDescStr changed = original;
  changed += QEL_STR(u";*.edited");
  // What a detector without cache finds in either state of the list.
  edited.patterns = changed;
  const PairList expected_changed = f.fresh_pairs();
  edited.patterns = original;
  const PairList expected_original = f.fresh_pairs();
  bool flip = false;
  uint32_t pairs = 0;
  for (auto _ : state) {
    flip = !flip;
    edited.patterns = flip ? changed : original;
    detector.build();
    pairs = detector.pairs().count();
    benchmark::DoNotOptimize(pairs);
    if (!check(state, "BM_RebuildAfterOneEdit", pairs == (flip ? expected_changed : expected_original).size(),
               "pair counts")) {
      edited.patterns = original;
      return;
    }
  }
  (void)check(state, "BM_RebuildAfterOneEdit", pairs_of(detector) == (flip ? expected_changed : expected_original),
              "pairs");
  edited.patterns = original;
  state.counters["patterns"] = detector.patterns().count();
  state.counters["pairs"] = pairs;
  state.counters["cached"] = detector.cache().count();
}
BENCHMARK(BM_RebuildAfterOneEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  if (!initializer.IsOk()) {
    std::fprintf(stderr, "wxWidgets did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
