// Listing a whole local tree through the file-system tree feeder, as a
// folder comparison lists one side: every folder object's children asked
// of the feeder (each listed folder watched), depth first, and one line per
// entry: "size seconds kind path" (kind d or f; the integer seconds that
// find's %T@ starts with; folders print "-" for their size).
//   bench_folders_tree DIR
// Prints the peak resident set to stderr at the end.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/io/qel_os.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

struct Walk {
  QxFspTreeFeeder feeder;
  STreeFeedingRule rule{QxFspTreeFeeder::kPlainListing, &feeder, false};
  std::string out;
  uint64_t entries = 0;

  // The path of the folder being listed; each child's name is appended
  // in place and cut off again (no string made per entry).
  std::string path;
  std::string name;

  void list(const QxObjectPtr& folder) {
    SFeedingContext context{nullptr, &rule, nullptr, nullptr, nullptr};
    QxObjectList children;
    QxRequestPtr request;
    if (qel_is_error(feeder.tf_get_children(&context, folder, children, request))) return;
    while (feeder.tf_process_pending()) {
    }
    const size_t folder_length = path.size();
    for (auto it = children.begin(); it != children.end(); ++it) {
      auto* item = static_cast<QxFspTreeObject*>(it->get());
      (void)qel_native_path_bytes(item->name(), name);
      const bool folder_kind = get_known_flag_tristate(item) == 1;
      timespec ts{};
      (void)QelDateTime(item->metadata.modification_date).to_timespec(ts);
      // "size seconds kind ", formatted without printf (as find writes
      // its own numbers).
      char head[64];
      char* at = head;
      if (folder_kind) {
        *at++ = '-';
      } else {
        at = std::to_chars(at, head + 24, static_cast<unsigned long long>(item->metadata.size)).ptr;
      }
      *at++ = ' ';
      at = std::to_chars(at, head + 48, static_cast<long long>(ts.tv_sec)).ptr;
      *at++ = ' ';
      *at++ = folder_kind ? 'd' : 'f';
      *at++ = ' ';
      path.push_back('/');
      path.append(name);
      out.append(head, static_cast<size_t>(at - head));
      out.append(path);
      out.push_back('\n');
      ++entries;
      if (out.size() > (1u << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      if (folder_kind) list(*it);
      path.resize(folder_length);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_folders_tree DIR\n");
    return 2;
  }
  {
    Walk walk;
    const QxUrlPtr url = make_local_url(qel_path_from_native_bytes(std::string(argv[1])), false);
    const QxObjectPtr root = QxFspTreeObject::make_root(url.get(), 0);
    walk.path = argv[1];
    walk.list(root);
    std::fwrite(walk.out.data(), 1, walk.out.size(), stdout);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "entries %llu, peak RSS %ld KB (%.0f bytes an entry)\n",
                 static_cast<unsigned long long>(walk.entries), usage.ru_maxrss,
                 walk.entries ? usage.ru_maxrss * 1024.0 / static_cast<double>(walk.entries) : 0.0);
  }
  FileSystemDataCollector::get_instance()->shutdown();
  FileSystemDataCollector::plugin_cleanup();
  return 0;
}
