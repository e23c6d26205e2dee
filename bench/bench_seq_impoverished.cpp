// Sequential reading of a 1 GiB file through an impoverished input that
// keeps 10^4 ranges covering nearly all of it (gaps of 1 to 64 bytes),
// piece by piece from its combined store, against reading the same ranges
// piece by piece straight from the file's enumerator, in the same run. Both
// sum every byte read and must agree. The file (page cache: read once
// before the runs) goes to BIVANE_BENCH_DIR, $TMPDIR or /tmp and is deleted
// at the end. `bench_seq_impoverished [benchmark options]`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <wx/init.h>

#include "diff/seq/seq_impoverished_input.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"

namespace {

using namespace Qel::Differentiation::Seq;

constexpr uint64_t kSize = 1ull << 30;
constexpr uint32_t kRanges = 10000;
constexpr uint32_t kBlock = 1u << 16;

std::string g_path;
std::vector<SRange1> g_ranges;
uint64_t g_kept = 0;

std::string make_file() {
  const char* dir = std::getenv("BIVANE_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bivane-bench-impoverished-" + std::to_string(::getpid());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = 4242;
  for (uint64_t done = 0; done < kSize; done += block.size() * 4) {
    for (uint32_t& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
  }
  return path;
}

// 10^4 ranges between gaps of 1 to 64 bytes, one gap at a random point of
// each 1/10^4 of the file after the first.
void make_ranges() {
  std::mt19937_64 rng(146);
  const uint64_t step = kSize / kRanges;
  uint64_t begin = 0;
  for (uint32_t k = 1; k < kRanges; ++k) {
    const uint64_t gap = k * step + rng() % (step / 2);
    g_ranges.push_back({begin, gap});
    begin = gap + 1 + rng() % 64;
  }
  g_ranges.push_back({begin, kSize});
  for (const SRange1& r : g_ranges) g_kept += r.end - r.start;
}

uint64_t sum(const QelDescStr& piece, uint64_t from, uint64_t to) {
  const uint8_t* d = piece.get_data();
  uint64_t s = 0;
  for (uint64_t i = from; i < to; ++i) s += d[i];
  return s;
}

struct Opened {
  CQELFile file{QelDescStr(g_path.c_str(), -1, QelEncoding::utf8)};
  QelTextEnumerator::Ptr text;
  Opened() {
    if (file.open(545).code() != 0) std::abort();
    text = new QelIODescTextEnumerator(&file, kBlock);
  }
};

// Through the store of an impoverished input (prepared outside the timing).
void BM_Impoverished(benchmark::State& state) {
  Opened opened;
  STextImpoverishment list[2];
  list[1].child = 0;
  list[1].restricted = 1;
  list[1].subset.assign_ranges(g_ranges.data(), static_cast<uint32_t>(g_ranges.size()));
  QelSmartPtr<TextImpoverishmentSeqInput> input(new TextImpoverishmentSeqInput);
  input->set_impoverishments(list, 2);
  CoordinateSpacePtr file_space(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  input->set_text(opened.text.get(), file_space.get());
  int32_t result = -1;
  input->prepare(result, {0, kSize}, nullptr);
  if (result != 0) state.SkipWithError("prepare failed");
  QelTextEnumerator::Ptr store = input->get_text();
  if (store->get_length() != g_kept) state.SkipWithError("wrong impoverished length");
  uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    QelDescStr piece;
    for (uint64_t p = 0;;) {
      uint64_t offset = 0;
      store->read_block(p, piece, offset);
      const uint64_t n = static_cast<uint64_t>(piece.length());
      if (n == 0) break;
      total += sum(piece, offset, n);
      p += n - offset;
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["sum"] = static_cast<double>(total);
  state.counters["ranges"] = static_cast<double>(g_ranges.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_kept));
}

// The same ranges straight from the file's enumerator.
void BM_Direct(benchmark::State& state) {
  Opened opened;
  uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    QelDescStr piece;
    for (const SRange1& r : g_ranges) {
      for (uint64_t p = r.start; p < r.end;) {
        uint64_t offset = 0;
        opened.text->read_block(p, piece, offset);
        const uint64_t n = static_cast<uint64_t>(piece.length());
        if (n == 0) break;
        const uint64_t to = std::min<uint64_t>(n, offset + (r.end - p));
        total += sum(piece, offset, to);
        p += to - offset;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["sum"] = static_cast<double>(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_kept));
}

}  // namespace

BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Impoverished)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  wxInitializer wx;
  ::benchmark::Initialize(&argc, argv);
  g_path = make_file();
  make_ranges();
  {
    std::ifstream warm(g_path, std::ios::binary);  // into the page cache
    std::vector<char> buffer(1 << 20);
    while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  std::remove(g_path.c_str());
  return 0;
}
