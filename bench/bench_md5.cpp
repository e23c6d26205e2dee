// MD5 of a 1 GB file through QelMessageDigest::update_from_stream (a file
// stream copied in 16 MiB chunks to the null channel) against md5sum on the
// same file. Both read it from the page cache: the file is read once before
// the runs. BIVANE_BENCH_DIR chooses the folder of the file ($TMPDIR or /tmp
// otherwise).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_message_digest.h"

namespace {

constexpr uint64_t kSize = 1ull << 30;

std::string g_path;
std::string g_expected;

std::string make_file() {
  const char* dir = std::getenv("BIVANE_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bivane-bench-md5-" + std::to_string(::getpid());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  uint32_t x = 12345;
  for (uint64_t done = 0; done < kSize; done += block.size()) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

std::string md5sum_of(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("md5sum '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out.substr(0, 32);
}

std::string ours_of(const std::string& path) {
  QelByteStream stream;
  if (qel_is_error(stream.open_file(QelDescStr(path.c_str(), -1, QelEncoding::utf8), 545).code())) return "";
  QelMessageDigest digest;
  digest.update_from_stream(stream.begin(), kSize);
  digest.finalize();
  char hex[33];
  digest.to_hex(hex);
  return hex;
}

void BM_Md5_UpdateFromStream(benchmark::State& state) {
  for (auto _ : state) {
    const std::string d = ours_of(g_path);
    if (d != g_expected) state.SkipWithError("digest differs from md5sum");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Md5sum(benchmark::State& state) {
  for (auto _ : state) {
    if (md5sum_of(g_path) != g_expected) state.SkipWithError("md5sum changed its mind");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_Md5_UpdateFromStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  wxInitializer wx;
  ::benchmark::Initialize(&argc, argv);
  g_path = make_file();
  g_expected = md5sum_of(g_path);  // also brings the file into the page cache
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  std::remove(g_path.c_str());
  return 0;
}
