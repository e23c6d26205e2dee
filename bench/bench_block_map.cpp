// The common head of two 1 GB files through QelByteStreamMap (file streams,
// 64 KiB blocks, a 1 MiB cache on each side) against cmp(1) on the same two
// files, which differ only in their last megabyte. Both read from the page
// cache: the files are read once before the runs. BIVANE_BENCH_DIR chooses
// the folder of the files ($TMPDIR or /tmp otherwise).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "foundation/io/qel_block_map.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

constexpr uint64_t kSize = 1ull << 30;
constexpr uint64_t kDifference = kSize - (1u << 20) + 12345;

std::string g_a;
std::string g_b;

std::string make_file(const char* tag, bool changed) {
  const char* dir = std::getenv("BIVANE_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir && *dir ? dir : "/tmp") + "/bivane-bench-map-" + tag + "-" + std::to_string(::getpid());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  uint32_t x = 987654;
  for (uint64_t done = 0; done < kSize; done += block.size()) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    if (changed && done <= kDifference && kDifference < done + block.size()) block[kDifference - done] ^= 1;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

// The count of equal leading bytes that cmp reports.
uint64_t cmp_prefix() {
  std::string out;
  FILE* p = ::popen(("cmp '" + g_a + "' '" + g_b + "'").c_str(), "r");
  if (!p) return 0;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  const size_t at = out.find("differ: byte ");
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + 13)) - 1;
}

uint64_t ours() {
  QelByteStream s1, s2;
  if (qel_is_error(s1.open_file(QelDescStr(g_a.c_str(), -1, QelEncoding::utf8), 545).code())) return 0;
  if (qel_is_error(s2.open_file(QelDescStr(g_b.c_str(), -1, QelEncoding::utf8), 545).code())) return 0;
  QelByteStreamMap m1(&s1, 1u << 20, 65536, 0);
  QelByteStreamMap m2(&s2, 1u << 20, 65536, 0);
  return m1.common_prefix_length(0, m2, 0);
}

void BM_BlockMap_CommonPrefix(benchmark::State& state) {
  for (auto _ : state) {
    if (ours() != kDifference) state.SkipWithError("wrong common prefix");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDifference * 2));
}

void BM_Cmp(benchmark::State& state) {
  for (auto _ : state) {
    if (cmp_prefix() != kDifference) state.SkipWithError("cmp reports another difference");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDifference * 2));
}

}  // namespace

BENCHMARK(BM_BlockMap_CommonPrefix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  wxInitializer wx;
  ::benchmark::Initialize(&argc, argv);
  g_a = make_file("a", false);
  g_b = make_file("b", true);
  cmp_prefix();  // brings both files into the page cache
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  std::remove(g_a.c_str());
  std::remove(g_b.c_str());
  return 0;
}
