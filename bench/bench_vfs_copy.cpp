// Copying and saving files through the local file system, for timing as a
// whole process against cp followed by sync:
//   bench_vfs_copy copy SOURCE TARGET   IQxDCFileSystem::copy_file between
//       two local URLs, mode 3 (the target replaced or created), no preserve
//   bench_vfs_copy save TARGET MB       save_url_text of a text of MB
//       megabytes of ASCII lines (the pattern that "pattern" writes), made
//       in the text's own storage, in UTF-8 without mark, open mode 10
//   bench_vfs_copy pattern FILE MB      writes the same bytes with plain
//       stdio, as the peer's source
// Exit 0 on success, 1 with the error code on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_url_text.h"

namespace {

// 64-byte lines, so that the text is a whole number of lines.
constexpr char kLine[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\n";
static_assert(sizeof kLine == 65);

void fill_pattern(uint8_t* out, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 64) std::memcpy(out + at, kLine, 64);
}

std::string pattern(long megabytes) {
  std::string out(static_cast<size_t>(megabytes) << 20, '\0');
  fill_pattern(reinterpret_cast<uint8_t*>(out.data()), out.size());
  return out;
}

// The same bytes made in the text's own storage, as an editor's text is.
QelDescStr pattern_text(long megabytes) {
  QelDescStr text;
  uint8_t* at = nullptr;
  const uint64_t bytes = static_cast<uint64_t>(megabytes) << 20;
  if (!text.reserve(static_cast<int64_t>(bytes), QelEncoding::utf8) || !text.get_write_buffer(0, bytes, &at))
    QelError::raise(QEL_ERR_NO_MEMORY);
  fill_pattern(at, bytes);
  return text;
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
      const QelDescStr text = pattern_text(std::atol(argv[3]));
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
