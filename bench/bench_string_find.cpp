// Substring search over a 100 MB UTF-8 text: QelDescStr::find (byte path,
// both sides UTF-8, exact case) against std::string_view::find and glibc's
// memmem(3) on the same bytes. The needle occurs once, at the very end, so
// every search scans the whole text.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <string_view>

#include "foundation/core/qel_desc_str.h"

namespace {

constexpr size_t kTextBytes = 100u << 20;

// Prose with accented letters, CJK and emoji; many near-misses of the
// needle's first bytes.
const std::string& haystack() {
  static const std::string text = [] {
    const std::string line =
        "Die Stra\xC3\x9F" "e f\xC3\xBChrt zum Caf\xC3\xA9, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E and "
        "the needy needle-less neighbour needs \xF0\x9F\x98\x80 nothing; needles? nee, nei, ned.\n";
    std::string t;
    t.reserve(kTextBytes + 64);
    while (t.size() < kTextBytes) t += line;
    t.resize(kTextBytes);
    t += "needle in the haystack";
    return t;
  }();
  return text;
}

const std::string kNeedle = "needle in the haystack";
const std::string kShortNeedle = "\xF0\x9F\x98\x81";  // an emoji that never occurs
const std::string kOneByte = "#";
const std::string kCommonBytes = "need need";  // absent; every byte is common here

void ours(benchmark::State& state, const std::string& needle_text) {
  const std::string& text = haystack();
  QelDescStr hay(QelByteRange{text.data(), static_cast<uint32_t>(text.size())}, QelEncoding::utf8);
  QelDescStr needle(QelByteRange{needle_text.data(), static_cast<uint32_t>(needle_text.size())}, QelEncoding::utf8);
  for (auto _ : state) {
    int64_t at = -1;
    bool found = hay.find(needle, &at);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void string_view_find(benchmark::State& state, const std::string& needle_text) {
  std::string_view hay(haystack());
  std::string_view needle(needle_text);
  for (auto _ : state) {
    size_t at = hay.find(needle);
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hay.size()));
}

void raw_memmem(benchmark::State& state, const std::string& needle_text) {
  const std::string& text = haystack();
  for (auto _ : state) {
    const void* at = memmem(text.data(), text.size(), needle_text.data(), needle_text.size());
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Case-insensitive search walks code points: shown for scale, no peer.
void ours_ignoring_case(benchmark::State& state) {
  const std::string& text = haystack();
  QelDescStr hay(QelByteRange{text.data(), static_cast<uint32_t>(text.size())}, QelEncoding::utf8);
  QelDescStr needle(u"NEEDLE IN THE HAYSTACK");
  for (auto _ : state) {
    int64_t at = -1;
    bool found = hay.find(needle, &at, 1);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ours, sentence, kNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(string_view_find, sentence, kNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(raw_memmem, sentence, kNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, absent_emoji, kShortNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(string_view_find, absent_emoji, kShortNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(raw_memmem, absent_emoji, kShortNeedle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, absent_byte, kOneByte)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(string_view_find, absent_byte, kOneByte)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, common_bytes, kCommonBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(string_view_find, common_bytes, kCommonBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(raw_memmem, common_bytes, kCommonBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_ignoring_case)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
