// Copying and saving files through the local file system, for timing as a
// whole process against cp followed by sync:
//   bench_vfs_copy copy SOURCE TARGET   IQxDCFileSystem::copy_file between
//       two local URLs, mode 3 (the target replaced or created), no preserve
//   bench_vfs_copy save TARGET MB       save_url_text of a text of MB
//       megabytes of ASCII lines (the pattern that "pattern" writes) in
//       UTF-8 without mark, open mode 10
//   bench_vfs_copy pattern FILE MB      writes the same bytes with plain
//       stdio, as the peer's source
// Exit 0 on success, 1 with the error code on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_url_text.h"

namespace {

std::string pattern(long megabytes) {
  // 64-byte lines, so that the text is a whole number of lines.
  static const char line[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\n";
  static_assert(sizeof line == 65);
  std::string out;
  const size_t bytes = static_cast<size_t>(megabytes) << 20;
  out.reserve(bytes);
  while (out.size() < bytes) out.append(line, 64);
  return out;
}

QxUrlPtr local_url(const char* path) { return make_local_url(QelDescStr(path, -1, QelEncoding::utf8), false); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "save") != 0 &&
                    std::strcmp(argv[1], "pattern") != 0)) {
    std::fprintf(stderr, "usage: bench_vfs_copy copy SOURCE TARGET | save TARGET MB | pattern FILE MB\n");
    return 2;
  }
  if (std::strcmp(argv[1], "pattern") == 0) {
    const std::string bytes = pattern(std::atol(argv[3]));
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 1;
    return 0;
  }
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  QelError result(QEL_OK);
  try {
    if (std::strcmp(argv[1], "copy") == 0) {
      result = IQxDCFileSystem::copy_file(local_url(argv[2]), local_url(argv[3]), 3, false, nullptr, 0);
    } else {
      const std::string bytes = pattern(std::atol(argv[3]));
      const QelDescStr text(bytes.data(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
      result = save_url_text(local_url(argv[2]).get(), nullptr, text, QelEncoding::utf8, false, 10);
    }
  } catch (const QelError& e) {
    result = e;
  }
  FileSystemDataCollector::get_instance()->shutdown();
  FileSystemDataCollector::plugin_cleanup();
  if (qel_is_error(result.code())) {
    std::fprintf(stderr, "failed: %d\n", result.code());
    return 1;
  }
  return 0;
}
