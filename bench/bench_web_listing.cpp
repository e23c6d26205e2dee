// One folder listing through the web file system, for timing as a whole
// process against the curl command on the same server and folder:
//   bench_web_listing URL   the folder of the URL listed through its item's
//                           list_contents (the LIST or MLSD transfer, the
//                           parse, the site's listing cache, the contents)
// URL names the folder ("ftp://127.0.0.1:2121/dir"). Prints the number of
// entries; exit 0 on success, 1 with the job's code on stderr otherwise.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <wx/init.h>

#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_file_system.h"
#include "vfs/web/web_plugin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_web_listing URL\n");
    return 2;
  }
  wxInitializer initializer;
  int32_t code = QEL_OK;
  uint32_t entries = 0;
  {
    QelSerializableSmartPtr<QxFSCUrlUrl> folder(
        new QxFSCUrlUrl(QelDescStr(wxString::FromUTF8(argv[1])), SQxUrlCreation(), nullptr));
    const QelSmartPtr<IQxDCFileSystemItem> item = folder->bind();
    IQxDCFolder* listed = item ? item->get_folder() : nullptr;
    if (!listed) {
      std::fprintf(stderr, "%s names no folder\n", argv[1]);
      return 1;
    }
    try {
      QelSmartPtr<IQxDCFolderContents> contents;
      QelSmartPtr<QelRunnable> job;
      listed->list_contents(contents, QelDateTime(), nullptr, job, 0);
      if (job) {
        while (!job->is_ended()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        code = job->get_result().code();
      }
      if (code == QEL_OK) entries = contents->count();
    } catch (const QelError& error) {
      code = error.code();
    }
  }
  QxFSCUrlFileSystemPlugin::get_instance()->shutdown();
  if (code != QEL_OK) {
    std::fprintf(stderr, "listing ended with %d\n", code);
    return 1;
  }
  std::printf("%u entries\n", entries);
  return 0;
}
