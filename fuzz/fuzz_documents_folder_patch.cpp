// libFuzzer target: the input as a patch text whose first byte chooses the
// path steps to strip; every item's name on both sides mapped onto the
// folders a folder application writes into: a `memory://` base and a local
// folder that need not exist. Every mapping answers 0 or a code from 1000,
// never a crash, and a URL it gives lies strictly inside its base, free of
// "." and ".." steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <wx/init.h>

#include "documents/doc_patch_import.h"
#include "documents/folders/doc_folder_patch.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_file_name.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "folder patch: %s\n", what);
  std::abort();
}

bool has_dot_step(const QelDescStr& path) {
  const QelDescStr utf8 = path.get_converted(QelEncoding::utf8, 0);
  const char* data = reinterpret_cast<const char*>(utf8.get_data());
  const uint32_t length = utf8.byte_length();
  uint32_t start = 0;
  for (uint32_t at = 0; at <= length; ++at) {
    if (at < length && data[at] != '/') continue;
    const uint32_t size = at - start;
    if ((size == 1 && data[start] == '.') || (size == 2 && data[start] == '.' && data[start + 1] == '.')) return true;
    start = at + 1;
  }
  return false;
}

void check(IQxDCVFSUrl* base, const QelDescStr& name, int32_t steps) {
  QxUrlPtr url;
  const QelSavedError mapped = folder_patch::map_item_url(base, name, steps, url);
  const int32_t code = mapped.code();
  if (code != 0 && code < 1000) fail("a code below 1000 that is no success");
  if (code != 0) {
    if (url) fail("a URL with a failure");
    return;
  }
  if (!url) fail("success without URL");
  if (!base->contains(url.get(), false)) fail("a URL outside its base");
  CQELFileName path;
  url->get_path(path);
  if (has_dot_step(path.get_path())) fail("a URL with a dot step");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static wxInitializer initializer;
  static QxUrlPtr memory = [] {
    QxUrlPtr made;
    int32_t reserved = 0;
    (void)QxSpecialFsPlugin::get_instance()->make_url(QEL_STR(u"memory://folder-patch"), SQxUrlCreation(), reserved,
                                                      &made, nullptr);
    return made;
  }();
  static QxUrlPtr folder = make_local_url(QEL_STR(u"/nonexistent/bivane-folder-patch/base"), false);
  if (size == 0) return 0;
  const int32_t steps = int32_t(bytes[0] % 8) - 1;
  QelSmartPtr<QxBivaneDocumentUnixPatchImportOptions::PatchData> data(
      new QxBivaneDocumentUnixPatchImportOptions::PatchData);
  data->text = QelDescStr(reinterpret_cast<const char*>(bytes + 1), int64_t(size - 1), QelEncoding::utf8);
  if (data->build_items().code() >= 1000) return 0;
  for (const QelUnixDiff::SPatch& item : data->items) {
    for (int32_t side = 0; side < 2; ++side) {
      const QelDescStr& name = qx_patch_item_name(item, side);
      if (memory) check(memory.get(), name, steps);
      check(folder.get(), name, steps);
    }
  }
  return 0;
}
