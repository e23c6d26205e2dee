// One download or upload through the web plug-in's worker, for timing as a
// whole process against the curl command on the same server and file:
//   bench_web_transfer get URL LOCAL   the item of the URL into LOCAL
//   bench_web_transfer put LOCAL URL   LOCAL to the item of the URL
// URL is the site and the item's path ("ftp://127.0.0.1:2121/big.bin").
// Exit 0 on success, 1 with the job's code on stderr otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_worker.h"

namespace {

QelDescStr utf8_text(const std::string& text) {
  return QelDescStr(text.c_str(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

}  // namespace

int main(int argc, char** argv) {
  const bool get = argc == 4 && std::strcmp(argv[1], "get") == 0;
  const bool put = argc == 4 && std::strcmp(argv[1], "put") == 0;
  if (!get && !put) {
    std::fprintf(stderr, "usage: bench_web_transfer get URL LOCAL | put LOCAL URL\n");
    return 2;
  }
  wxInitializer initializer;
  const std::string url = get ? argv[2] : argv[3];
  const std::string local = get ? argv[3] : argv[2];
  const size_t scheme = url.find("://");
  const size_t path_at = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  if (path_at == std::string::npos) {
    std::fprintf(stderr, "no item path in %s\n", url.c_str());
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int32_t code = 0;
  {
    QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
    auto site = std::make_shared<QxWebSite>(
        QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(url.substr(0, path_at).c_str()))));
    QelSmartPtr<QxWebTransferJob> job(
        new QxWebTransferJob(put, site, utf8_text(url.substr(path_at)), utf8_text(local), worker.hooks()));
    code = worker.queue_job(job);
    if (code == QEL_OK) {
      while (!job->is_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      code = job->get_result().code();
    }
    worker.stop();
  }
  curl_global_cleanup();
  if (code != QEL_OK) {
    std::fprintf(stderr, "job ended with %d\n", code);
    return 1;
  }
  return 0;
}
