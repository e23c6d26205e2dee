// Listing a local folder through the local file system: once from the disk
// (cold: the plug-in's cache empty) and then from the listing cache.
//   bench_vfs_listing list DIR     one listing; prints "size mtime" per entry
//                                  (the integer seconds find's %T@ starts with)
//   bench_vfs_listing cached DIR N one listing, then N served by the cache;
//                                  prints the median of those to stderr
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "vfs/local/vfs_local_fs.h"

namespace {

QelSmartPtr<IQxDCFolderContents> list_once(IQxDCFolder* folder, const QelDateTime& freshness) {
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  folder->list_contents(contents, freshness, nullptr, runnable, 0);
  if (qel_is_error(wait_for_runnable(runnable, nullptr, -1).code())) return QelSmartPtr<IQxDCFolderContents>();
  return contents;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (argc < 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "cached") != 0)) {
    std::fprintf(stderr, "usage: bench_vfs_listing list DIR | cached DIR N\n");
    return 2;
  }
  QxUrlPtr url = make_local_url(QelDescStr(argv[2], -1, QelEncoding::utf8), false);
  QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
  if (!item || !item->get_folder()) {
    std::fprintf(stderr, "not a folder: %s\n", argv[2]);
    return 1;
  }
  QelSmartPtr<IQxDCFolderContents> contents = list_once(item->get_folder(), QelDateTime::now());
  if (!contents) return 1;
  if (std::strcmp(argv[1], "list") == 0) {
    std::string out;
    out.reserve(contents->count() * 24);
    char line[64];
    for (uint32_t i = 0; i < contents->count(); ++i) {
      SQxFileMetaData entry;
      contents->get(entry, i);
      timespec ts{};
      (void)QelDateTime(entry.modification_date).to_timespec(ts);
      const int n = std::snprintf(line, sizeof line, "%llu %lld\n", static_cast<unsigned long long>(entry.size),
                                  static_cast<long long>(ts.tv_sec));
      out.append(line, static_cast<size_t>(n));
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      QelSmartPtr<IQxDCFolderContents> again = list_once(item->get_folder(), QelDateTime());
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!again || again->count() != contents->count()) return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::fprintf(stderr, "entries %u, median listing from the cache %.4f s\n", contents->count(),
                 seconds[seconds.size() / 2]);
  }
  FileSystemDataCollector::get_instance()->shutdown();
  FileSystemDataCollector::plugin_cleanup();
  return 0;
}
