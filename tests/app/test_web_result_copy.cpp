// The result copy from a file on an FTP server (pyftpdlib throttled to
// 64 KiB/s) into a new local file, stopped through its user interface once
// 100 KiB have arrived: the copy ends at once with 1004, no file is left at
// the target, and the download writes none there later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "documents/doc_result_copy.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_file_system.h"
#include "vfs_web/web_pyftpdlib.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Says stop once the watched file holds the given bytes and a second has
// passed (the server sends its first 128 KiB at once, then throttles: the
// stop falls in the middle of a running transfer), and records when.
class StoppingUi final : public VqUserInterface {
 public:
  StoppingUi(std::string watched, int64_t bytes) : m_watched(std::move(watched)), m_bytes(bytes) {}
  bool keep_going() override {
    if (!stopped.load() && Clock::now() - m_started > std::chrono::seconds(1) && size_of(m_watched) >= m_bytes) {
      stopped_at = Clock::now();
      stopped.store(true);
    }
    return !stopped.load();
  }
  std::atomic<bool> stopped{false};
  Clock::time_point stopped_at;

 private:
  std::string m_watched;
  int64_t m_bytes;
  Clock::time_point m_started = Clock::now();
};

QelDescStr text(const std::string& s) { return QelDescStr(wxString::FromUTF8(s)); }

TEST(WebResultCopy, AStoppedDownloadEndsAtOnceAndLeavesNoFile) {
  web_test::PyftpdlibServer ftp;
  if (!ftp.prepare("bivane-web-copy")) GTEST_SKIP() << "python3-pyftpdlib missing (scripts/install-deps)";
  const std::string script =
      "import sys\n"
      "from pyftpdlib.authorizers import DummyAuthorizer\n"
      "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
      "from pyftpdlib.servers import FTPServer\n"
      "d = ThrottledDTPHandler; d.read_limit = 64 * 1024; d.write_limit = 64 * 1024\n"
      "a = DummyAuthorizer(); a.add_user('u', 'p', sys.argv[2], perm='elr')\n"
      "h = FTPHandler; h.authorizer = a; h.dtp_handler = d\n"
      "FTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
  command_output("mkdir -p " + shell_quoted(ftp.root + "/srv") + " && head -c 1048576 /dev/urandom > " +
                 shell_quoted(ftp.root + "/srv/big.bin"));
  ftp.start(script, ftp.root + "/srv");
  ASSERT_EQ(ftp.problem(), "");

  const std::string target = ftp.root + "/copy.bin";
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  source->url = QxUrlPtr(new QxFSCUrlUrl(text("ftp://u:p@127.0.0.1:" + std::to_string(ftp.port) + "/big.bin"),
                                         SQxUrlCreation(), nullptr));
  QelSerializableSmartPtr<SSourceDescription> destination(new SSourceDescription);
  destination->url = make_local_url(text(target), false);
  SQxFileMetaData absent;
  absent.mask = SQxFileMetaData::kDeleted;
  absent.deleted = true;

  StoppingUi ui(target, 100 * 1024);
  const Clock::time_point started = Clock::now();
  const QelError copied =
      extended_file_copy(*source, *destination, SQxFileMetaData(), absent, nullptr, nullptr, &ui, false, nullptr, nullptr);
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(copied.code(), QEL_ERR_CANCELED);
  ASSERT_TRUE(ui.stopped.load()) << "the copy ended before 100 KiB arrived";
  // The whole file would take 15 s.
  EXPECT_LT(ui.stopped_at - started, std::chrono::seconds(5));
  EXPECT_LT(ended - ui.stopped_at, std::chrono::milliseconds(500)) << "the stop is not waited out";
  EXPECT_EQ(size_of(target), -1) << "a stopped download leaves no file";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(size_of(target), -1) << "the download wrote on after the stop";
  ftp.stop();
}

}  // namespace
