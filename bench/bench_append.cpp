// Appending and long lines. In process: 10^7 one-byte appends to a
// QelDescStr against std::string::push_back, at three sizes to show the
// growth is linear. As a whole process ("bench_append read FILE"): reads
// FILE, one line of any length, with QelTextStreamReader::read_line and
// prints its byte count, to be timed against `wc -c FILE` (hyperfine).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

void BM_DescStrAppendByte(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    QelDescStr s;
    s.set_encoding(QelEncoding::utf8);
    for (int64_t i = 0; i < n; ++i) {
      const char c = static_cast<char>('a' + (i & 15));
      if (!s.append_raw(&c, 1, QelEncoding::utf8)) state.SkipWithError("append failed");
    }
    benchmark::DoNotOptimize(s.get_data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DescStrAppendByte)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_StdStringPushBack(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdStringPushBack)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

int read_file(const char* path) {
  QelByteStream stream;
  const QelError opened = stream.open_file(QelDescStr(path, -1, QelEncoding::utf8), 545);
  if (opened.code() != QEL_OK) {
    std::fprintf(stderr, "cannot open %s (%d)\n", path, opened.code());
    return 1;
  }
  QelTextStreamReader reader(stream.begin(), QelEncoding::utf8, false);
  QelDescStr line;
  uint64_t bytes = 0;
  // The last line may end without a line end: read_line answers false
  // with it, and false with nothing once the data is over.
  for (;;) {
    const bool ended = reader.read_line(line, true);
    bytes += line.byte_length();
    if (!ended) break;
  }
  if (!reader.is_ok()) {
    std::fprintf(stderr, "cannot read %s (%d)\n", path, reader.status_code());
    return 1;
  }
  std::printf("%llu %s\n", static_cast<unsigned long long>(bytes), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_file(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
