// Copies one file-system object to another through the virtual file system:
// "-" names the process's standard input (as source) or standard output (as
// target), any other text is resolved by the plug-ins (the memory plug-in,
// then the local one). With no arguments standard input goes to standard
// output. The tests drive it through pipes.
//
//   vfs_stream_copy [source [target]]
//
// Exit status 0 on success; otherwise 1 and "error <code>: <description>"
// on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace {

QxUrlPtr url_of(const char* text, bool source) {
  if (std::strcmp(text, "-") == 0)
    return qx_make_standard_object_url(source ? QxSpecialKind::kStdin : QxSpecialKind::kStdout);
  QxUrlPtr url;
  create_url_from_string(url, QelDescStr(text, -1, QelEncoding::utf8), SQxUrlCreation());
  return url;
}

QelError copy(const char* source_text, const char* target_text) {
  const QxUrlPtr source = url_of(source_text, true);
  const QxUrlPtr target = url_of(target_text, false);
  QelSmartPtr<IQxDCFileSystemItem> item = source->bind();
  if (!item || !item->get_file()) return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"no file at the source"));
  QelSmartPtr<IQxDCFileStream> in;
  item->get_file()->open(in, QxOpenMode::kRead | QxOpenMode::kOpenExisting, &vq_no_user_interface(), nullptr);
  QelSmartPtr<IQxDCFileSystem> target_fs;
  target->get_file_system(target_fs);
  QelSmartPtr<IQxDCFileStream> out;
  static_cast<void>(target_fs->create_file(target.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0,
                                           &vq_no_user_interface(), &out, nullptr));
  char buffer[4096];
  for (;;) {
    uint64_t got = 0;
    const QelError read = in->Read(buffer, sizeof buffer, &got);
    if (qel_is_error(read.code())) return read;
    if (got == 0) break;
    const QelError written = out->Write(buffer, got);
    if (qel_is_error(written.code())) return written;
  }
  const QelError flushed = out->Flush();
  if (qel_is_error(flushed.code())) return flushed;
  const QelError committed = out->Commit();
  return committed.code() == QEL_ERR_NOT_SUPPORTED ? out->Close() : committed;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  if (!initializer.IsOk()) return 2;
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  int status = 0;
  try {
    const QelError result = copy(argc > 1 ? argv[1] : "-", argc > 2 ? argv[2] : "-");
    if (qel_is_error(result.code())) {
      std::fprintf(stderr, "error %d: %s\n", result.code(),
                   std::string(QelError::get_thread_description().text.to_wx_string().utf8_str()).c_str());
      status = 1;
    }
  } catch (const QelError& error) {
    std::fprintf(stderr, "error %d: %s\n", error.code(),
                 std::string(QelError::get_thread_description().text.to_wx_string().utf8_str()).c_str());
    status = 1;
  }
  stop_all_plugin_workers();
  release_file_system_plugins();
  return status;
}
