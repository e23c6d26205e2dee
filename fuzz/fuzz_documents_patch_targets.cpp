// libFuzzer target: the input as a patch text whose first byte chooses the
// path steps to strip; its items' targets resolved on both sides over a
// memory base, a local folder that need not exist, and no base. Every
// step answers a code, never a crash, and every record names its item
// unless resolution stopped on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <wx/init.h>

#include "documents/doc_patch_import.h"
#include "foundation/core/qel_encoding.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "patch targets: %s\n", what);
  std::abort();
}

void check(const QxBivaneDocumentUnixPatchImportOptions::PatchData& data, IQxDCVFSUrl* base) {
  for (int32_t side = 0; side < 3; ++side) {
    QxPatchTargetList targets;
    const QelError resolved = data.resolve_targets(base, targets, side);
    if (side == 2) {
      if (resolved.code() != QEL_ERR_INCONSISTENT || !targets.is_empty()) fail("side 2 was accepted");
      continue;
    }
    if (targets.count() > data.items.count()) fail("more targets than items");
    const bool stopped = resolved.code() >= 1000;
    if (!stopped && targets.count() != data.items.count()) fail("a target is missing");
    uint32_t index = 0;
    for (const SQxPatchTarget& target : targets) {
      const bool last = ++index == targets.count();
      if (!target.item && !(stopped && last)) fail("a target without its item");
      if (!base && target.url) fail("a URL without a base");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static wxInitializer initializer;
  static QxUrlPtr base = [] {
    QxUrlPtr made;
    int32_t reserved = 0;
    (void)QxSpecialFsPlugin::get_instance()->make_url(QEL_STR(u"memory://patch"), SQxUrlCreation(), reserved, &made,
                                                      nullptr);
    return made;
  }();
  if (size == 0) return 0;
  QxBivaneDocumentUnixPatchImportOptions options;
  options.path_steps_to_remove = int32_t(bytes[0] % 8) - 1;
  QelSmartPtr<QxBivaneDocumentUnixPatchImportOptions::PatchData> data(
      new QxBivaneDocumentUnixPatchImportOptions::PatchData);
  data->options = &options;
  data->text = QelDescStr(reinterpret_cast<const char*>(bytes + 1), int64_t(size - 1), QelEncoding::utf8);
  if (data->build_items().code() >= 1000) return 0;
  static QxUrlPtr folder = make_local_url(QEL_STR(u"/nonexistent/bivane-patch-base"), false);
  check(*data, base.get());
  check(*data, folder.get());
  check(*data, nullptr);
  return 0;
}
