// A directory scan of 100,000 files (100 folders of 1,000 small files)
// through QelDirectoryScan against find(1) printing the size and the
// modification time of every entry ("find -printf '%s %T@\n'", which stats
// every entry as the scan does), its output thrown away. Both run on a warm
// directory cache: the tree is walked once before the runs.
// BIVANE_BENCH_DIR chooses the folder of the tree ($TMPDIR or /tmp
// otherwise).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/init.h>

#include "foundation/io/qel_directory_scan.h"
#include "platform/os_services.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

std::string g_root;

std::string make_tree() {
  const char* dir = std::getenv("BIVANE_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  std::string root = std::string(dir && *dir ? dir : "/tmp") + "/bivane-bench-scan-" + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0755);
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = root + "/folder" + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::string path = folder + "/file-" + std::to_string(f) + ".txt";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        const std::string content(static_cast<size_t>(f % 50), 'x');
        if (::write(fd, content.data(), content.size()) < 0) std::perror("write");
        ::close(fd);
      }
    }
  }
  return root;
}

uint64_t count_entries(const QelDirectoryScan::Node& node) {
  uint64_t n = 0;
  for (auto it = node.begin_children(); it != node.end_children(); ++it)
    n += 1 + count_entries(*QelDirectoryScan::Node::of(*it));
  return n;
}

void BM_DirectoryScan(benchmark::State& state) {
  for (auto _ : state) {
    QelDirectoryScan scan(QelDescStr(g_root.c_str(), -1, QelEncoding::utf8));
    if (qel_is_error(scan.scan(100).code())) state.SkipWithError("scan failed");
    if (count_entries(scan.root_node()) != kFolders * (kFilesPerFolder + 1)) state.SkipWithError("entries missing");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * (kFilesPerFolder + 1));
}

void BM_FindPrintf(benchmark::State& state) {
  const std::string command = "find '" + g_root + "' -printf '%s %T@\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * (kFilesPerFolder + 1));
}

}  // namespace

BENCHMARK(BM_DirectoryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

int main(int argc, char** argv) {
  wxInitializer wx;
  ::benchmark::Initialize(&argc, argv);
  g_root = make_tree();
  // Warms the directory cache; the timings mean little without it.
  if (std::system(("find '" + g_root + "' -printf '%s %T@\\n' > /dev/null").c_str()) != 0)
    std::fprintf(stderr, "warning: find could not warm the directory cache\n");
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  if (platform::remove_tree(g_root) != 0)
    std::fprintf(stderr, "warning: the scanned tree %s was not removed whole\n", g_root.c_str());
  return 0;
}
