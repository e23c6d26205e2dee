// Line tokenising of a 1 GB text file into a token array (the file mapped
// and attached to one string, then cut into lines with their terminators)
// against `wc -l` counting the line feeds of the same file. Both read the
// file from the page cache. The file is made under $TMPDIR (or /tmp) and
// removed at the end unless BIVANE_BENCH_KEEP is set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_array.h"

namespace {

constexpr size_t kFileBytes = size_t(1) << 30;

// Source-like lines of 0 to 120 bytes, mostly LF, some CR LF.
std::string make_file() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/bivane-bench-tokens.txt";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && size_t(st.st_size) == kFileBytes) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const std::string words = "  int32_t value = compute(left, right); // the sum of both sides, checked\t";
  std::string chunk;
  uint32_t x = 12345;
  size_t written = 0;
  while (written < kFileBytes) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      x = x * 1103515245u + 12345u;
      const size_t length = (x >> 16) % 121;
      for (size_t i = 0; i < length; ++i) chunk += words[(i + (x >> 8)) % words.size()];
      chunk += (x & 0x700) == 0 ? "\r\n" : "\n";
    }
    const size_t n = std::min(chunk.size(), kFileBytes - written);
    std::fwrite(chunk.data(), 1, n, f);
    written += n;
  }
  std::fclose(f);
  return path;
}

const std::string& file_path() {
  static const std::string path = make_file();
  return path;
}

void BM_TextArrayLines(benchmark::State& state) {
  const std::string& path = file_path();
  if (path.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  uint32_t lines = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* map = ::mmap(nullptr, kFileBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    {
      QelTextArray array;
      const int32_t code = array.load(QelDescStr::attached(map, int64_t(kFileBytes), QelEncoding::utf8));
      if (code != 0) state.SkipWithError("load failed");
      lines = array.get_token_count();
      benchmark::DoNotOptimize(lines);
    }
    ::munmap(map, kFileBytes);
  }
  state.counters["lines"] = lines;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_WcL(benchmark::State& state) {
  const std::string& path = file_path();
  if (path.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  const std::string command = "wc -l '" + path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("wc failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_TextArrayLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Warm the page cache before the first measurement.
  const std::string& path = file_path();
  if (!path.empty()) std::system(("cat '" + path + "' > /dev/null").c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!path.empty() && !std::getenv("BIVANE_BENCH_KEEP")) ::unlink(path.c_str());
  return 0;
}
