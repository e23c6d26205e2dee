// Throughput of whole-text conversions through our conversion contexts
// (measure, then convert into a new buffer of exactly that size) against raw
// iconv(3) converting into a new buffer of the worst-case size, on a 100 MB
// Western European text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/qel_conversion.h"
#include "foundation/core/qel_encoding.h"

namespace {

constexpr size_t kTextBytes = 100u << 20;

// Mostly ASCII prose with the accented letters, quotes and dashes of 1252.
const std::string& text_1252() {
  static const std::string text = [] {
    const std::string line =
        "Le c\xE9l\xE8" "bre \x93" "caf\xE9\x94 de la Place \x96 Stra\xDF" "e, M\xFC" "nchen, 42 \x80; na\xEF" "ve "
        "fa\xE7" "ade, \xC6sop \x85 the quick brown fox jumps over the lazy dog.\r\n";
    std::string t;
    t.reserve(kTextBytes + line.size());
    while (t.size() < kTextBytes) t += line;
    t.resize(kTextBytes);
    return t;
  }();
  return text;
}

std::string convert_with_iconv(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  out.resize(out.size() - ol);
  iconv_close(cd);
  return out;
}

const std::string& text_utf8() {
  static const std::string text = convert_with_iconv(text_1252(), "CP1252", "UTF-8");
  return text;
}

void ours(benchmark::State& state, const std::string& in, uint32_t from, uint32_t to) {
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, from, to, true, 2);
  if (!h) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) {
    size_t need = 0;
    h->measure(reinterpret_cast<const uint8_t*>(in.data()), in.size(), need);
    // A fresh buffer each time, as a string's conversion allocates one.
    std::unique_ptr<uint8_t[]> out(new uint8_t[need]);
    size_t len = need, lost = 0;
    h->convert(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.get(), len, lost);
    benchmark::DoNotOptimize(out.get());
    if (len != need) state.SkipWithError("length differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Raw iconv into new memory: a buffer of the worst-case size, allocated for
// each conversion as ours is (only the pages written are touched).
void raw_iconv(benchmark::State& state, const std::string& in, const char* from, const char* to, size_t growth) {
  iconv_t cd = iconv_open(to, from);
  for (auto _ : state) {
    std::unique_ptr<char[]> out(new char[in.size() * growth]);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.get();
    size_t ol = in.size() * growth;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.get());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Ours_1252_to_Utf8(benchmark::State& s) { ours(s, text_1252(), 1252, 65001); }
void BM_Iconv_1252_to_Utf8(benchmark::State& s) { raw_iconv(s, text_1252(), "CP1252", "UTF-8", 3); }
void BM_Ours_Utf8_to_Utf16(benchmark::State& s) { ours(s, text_utf8(), 65001, 65563); }
void BM_Iconv_Utf8_to_Utf16(benchmark::State& s) { raw_iconv(s, text_utf8(), "UTF-8", "UTF-16LE", 2); }

}  // namespace

BENCHMARK(BM_Ours_1252_to_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Iconv_1252_to_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ours_Utf8_to_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Iconv_Utf8_to_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
