// Saves one file the way the document layer does, for the tests that kill
// the process part-way through the save:
//   vfs_save_kill replace TARGET NEWFILE   a replacement by copy with
//       ".vqbak", the new content through create_file 0x80A and the
//       committing close, then commit_all;
//   vfs_save_kill text TARGET NEWFILE      save_url_text of NEWFILE's bytes
//       (read as UTF-8) in UTF-8, open mode 10;
//   vfs_save_kill flushed TARGET NEWFILE   create_file mode 10, half of
//       NEWFILE written, a Flush, the rest written, a plain close.
// Exit 0 when the save succeeded, 1 with the error on stderr otherwise.
#include <wx/init.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_replacement.h"
#include "vfs/vfs_url_text.h"

namespace {

QelDescStr utf8_text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

QelError save_replacing(const QxUrlPtr& url, const std::string& content) {
  VqUserInterface& ui = vq_no_user_interface();
  QxReplacementList list;
  QelSmartPtr<IQxDCReplacement> replacement(new IQxDCReplacement(&ui, url, true, IQxDCReplacement::kStrategyCopy,
                                                                 QEL_STR(u".vqbak")));
  const QelError status = replacement->get_status();
  if (qel_is_error(status.code())) return status;
  list.append(replacement.get());
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  QelSmartPtr<IQxDCFileStream> stream;
  try {
    file_system->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways | QxOpenMode::kAutoAbort, 0,
                             &ui, &stream, nullptr);
  } catch (const QelError& e) {
    return e;
  }
  const QelError written = stream->WriteExactly(content.data(), content.size());
  if (qel_is_error(written.code())) return written;
  QelSmartPtr<QelRunnable> closing;
  stream->close_async_1(closing);
  const QelError closed = wait_for_runnable(closing, &ui, -1);
  if (qel_is_error(closed.code())) return closed;
  stream.reset();
  return list.commit_all();
}

// A write after a Flush must still be on the disk before the file is put
// in place.
QelError save_flushed(const QxUrlPtr& url, const std::string& content) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  QelSmartPtr<IQxDCFileStream> stream;
  try {
    file_system->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0, nullptr, &stream, nullptr);
  } catch (const QelError& e) {
    return e;
  }
  const size_t half = content.size() / 2;
  QelError status = stream->WriteExactly(content.data(), half);
  if (!qel_is_error(status.code())) status = stream->Flush();
  if (!qel_is_error(status.code())) status = stream->WriteExactly(content.data() + half, content.size() - half);
  if (qel_is_error(status.code())) {
    static_cast<void>(stream->Abandon());
    return status;
  }
  return stream->Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vfs_save_kill replace|text|flushed TARGET NEWFILE\n");
    return 2;
  }
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  const std::string mode = argv[1];
  std::ifstream in(argv[3], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QelError result(QEL_OK);
  try {
    const QxUrlPtr url = make_local_url(utf8_text(argv[2]), false);
    if (mode == "replace")
      result = save_replacing(url, content);
    else if (mode == "flushed")
      result = save_flushed(url, content);
    else if (mode == "text")
      result = save_url_text(url.get(), nullptr, utf8_text(content), QelEncoding::utf8, false, 10);
    else
      result = QelError(QEL_ERR_INVALID_PARAMETER);
  } catch (const QelError& e) {
    result = e;
  }
  if (qel_is_error(result.code())) {
    std::fprintf(stderr, "save failed: %d\n", result.code());
    return 1;
  }
  return 0;
}
