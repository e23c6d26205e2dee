// The worker thread against pyftpdlib with its data connections throttled
// to 64 KiB/s: downloads of one site within its connection limit, a
// stopped download that writes nothing more, a stopped job waiting behind
// another that never starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_worker.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

class WebWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char name[] = "/tmp/bivane-worker-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    s_root = name;
    if (command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n") {
      s_missing = true;
      return;
    }
    command_output("mkdir -p " + shell_quoted(s_root + "/srv") + " && head -c 100000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/small.bin") + " && head -c 4194304 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/big.bin") + " && head -c 400000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/cut.bin") + " && head -c 300000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/mid.bin") + " && head -c 1000000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/lost.bin") + " && head -c 1000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/tiny.bin"));
    const std::string script =
        "import sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "a = DummyAuthorizer(); a.add_anonymous(sys.argv[2], perm='elradfmw')\n"
        "import socket\n"
        "class Cut(ThrottledDTPHandler):\n"
        "    # The first download of cut.bin, and every one of lost.bin, loses its\n"
        "    # data connection after 100000 bytes.\n"
        "    done = False\n"
        "    def use_sendfile(self):\n"
        "        return False\n"
        "    def send(self, data):\n"
        "        name = self.file_obj.name if self.file_obj is not None else ''\n"
        "        if self.tot_bytes_sent >= 100000 and (name.endswith('lost.bin') or\n"
        "                                              (name.endswith('cut.bin') and not Cut.done)):\n"
        "            Cut.done = Cut.done or name.endswith('cut.bin')\n"
        "            self.socket.shutdown(socket.SHUT_RDWR)\n"
        "        return super().send(data)\n"
        "Cut.read_limit = Cut.write_limit = 65536\n"
        "h = FTPHandler; h.authorizer = a; h.dtp_handler = Cut\n"
        "FTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
    command_output("printf '%s' " + shell_quoted(script) + " > " + shell_quoted(s_root + "/server.py"));
    s_port = free_loopback_port();
    s_server = start_in_background("/usr/bin/python3 " + shell_quoted(s_root + "/server.py") + " " +
                                       std::to_string(s_port) + " " + shell_quoted(s_root + "/srv"),
                                   s_root + "/log");
    wait_for_port(s_port);
  }
  static void TearDownTestSuite() {
    if (s_server > 0) kill(s_server, SIGTERM);
    command_output("rm -rf " + shell_quoted(s_root));
    curl_global_cleanup();
  }
  void SetUp() override {
    if (s_missing) GTEST_SKIP() << "python3-pyftpdlib missing (scripts/install-deps)";
    if (!connects(s_port)) FAIL() << "pyftpdlib installed but not started: " << command_output("cat " + shell_quoted(s_root + "/log"));
  }

  static std::shared_ptr<QxWebSite> make_site(int32_t max_connections) {
    auto site = std::make_shared<QxWebSite>(
        QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8("ftp://127.0.0.1:" + std::to_string(s_port)))));
    site->definition.max_connections = max_connections;
    return site;
  }
  static QelSmartPtr<QxWebTransferJob> download(QxWebWorker& worker, const std::shared_ptr<QxWebSite>& site,
                                                const std::string& remote, const std::string& local) {
    return QelSmartPtr<QxWebTransferJob>(new QxWebTransferJob(false, site, text(remote), text(local), worker.hooks()));
  }
  // Polls as a waiting caller does, for at most the given time.
  static bool wait_ended(QxFSCUrlJob& job, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (job.is_ended()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static int64_t size_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
  }
  static int retr_count(const std::string& name) {
    return std::atoi(command_output("grep -c 'RETR .*/" + name + " completed' " + shell_quoted(s_root + "/log")).c_str());
  }

  static inline std::string s_root;
  static inline int s_port = 0;
  static inline int s_server = 0;
  static inline bool s_missing = false;
};

// Three downloads on a site of two connections: all arrive whole.
TEST_F(WebWorker, DownloadsWithinTheConnectionLimit) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(2);
  std::vector<QelSmartPtr<QxWebTransferJob>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(download(worker, site, "/small.bin", s_root + "/got" + std::to_string(i) + ".bin"));
    ASSERT_EQ(worker.queue_job(jobs.back()), QEL_OK);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_ended(*jobs[i], 60));
    EXPECT_EQ(jobs[i]->get_result().code(), QEL_OK);
    int status = -1;
    command_output("cmp " + shell_quoted(s_root + "/got" + std::to_string(i) + ".bin") + " " +
                       shell_quoted(s_root + "/srv/small.bin"),
                   &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(worker.queue_job(QelSmartPtr<QxWebTransferJob>()), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(worker.running(), 0);
  worker.stop();
  EXPECT_EQ(worker.queue_job(jobs[0]), QEL_ERR_CANCELED);
}

// Ten downloads of one site on one connection log in once: the handle and
// its connection are kept between jobs.
TEST_F(WebWorker, TenJobsOneLogin) {
  const auto logins = [] {
    return std::atoi(command_output("grep -c 'logged in' " + shell_quoted(s_root + "/log")).c_str());
  };
  const int before = logins();
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  std::vector<QelSmartPtr<QxWebTransferJob>> jobs;
  for (int i = 0; i < 10; ++i) {
    jobs.push_back(download(worker, site, "/tiny.bin", s_root + "/tiny" + std::to_string(i) + ".bin"));
    ASSERT_EQ(worker.queue_job(jobs.back()), QEL_OK);
  }
  for (const auto& job : jobs) {
    ASSERT_TRUE(wait_ended(*job, 60));
    EXPECT_EQ(job->get_result().code(), QEL_OK);
  }
  worker.stop();
  EXPECT_EQ(logins() - before, 1);
  EXPECT_EQ(size_of(s_root + "/tiny9.bin"), 1000);
}

// A 4 MiB download stopped after 100 KiB answers 1004 at once and its file
// grows no more; a job stopped while it waits behind it (one connection)
// sends no RETR and makes no file.
TEST_F(WebWorker, StoppedJobsWriteNothingMore) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  const std::string big = s_root + "/big-part.bin";
  const std::string waiting = s_root + "/never.bin";
  const auto running = download(worker, site, "/big.bin", big);
  const auto behind = download(worker, site, "/small.bin", waiting);
  const int retr_before = retr_count("small.bin");
  ASSERT_EQ(worker.queue_job(running), QEL_OK);
  ASSERT_EQ(worker.queue_job(behind), QEL_OK);
  for (int i = 0; i < 3000 && size_of(big) < 100 * 1024; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(size_of(big), 100 * 1024);
  behind->cancel();
  running->cancel();
  EXPECT_TRUE(running->is_ended());
  EXPECT_EQ(running->get_result().code(), QEL_ERR_CANCELED);
  EXPECT_EQ(behind->get_result().code(), QEL_ERR_CANCELED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t stopped_at = size_of(big);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(size_of(big), stopped_at);
  EXPECT_LT(stopped_at, 4194304);
  EXPECT_EQ(size_of(waiting), -1);
  EXPECT_EQ(retr_count("small.bin"), retr_before);
  worker.stop();
}

// A data connection lost mid-download: one immediate retry resumes where
// the local file ends (the two RETRs moved the file's size between them),
// and the file arrives whole; the site's reconnection count is back to 0.
TEST_F(WebWorker, LostConnectionResumes) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  const std::string local = s_root + "/cut.bin";
  const auto job = download(worker, site, "/cut.bin", local);
  ASSERT_EQ(worker.queue_job(job), QEL_OK);
  ASSERT_TRUE(wait_ended(*job, 60));
  EXPECT_EQ(job->get_result().code(), QEL_OK);
  int status = -1;
  command_output("cmp " + shell_quoted(local) + " " + shell_quoted(s_root + "/srv/cut.bin"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(retr_count("cut.bin"), 2) << command_output("cat " + shell_quoted(s_root + "/log"));
  // The second RETR sent only what the first did not (it began after REST).
  EXPECT_EQ(command_output("grep -o 'cut.bin completed=. bytes=[0-9]*' " + shell_quoted(s_root + "/log") +
                           " | awk -F= '{s += $3} END {print s}'"),
            "400000\n");
  worker.stop();
  EXPECT_EQ(site->state.reconnect_attempts, 0);
}

// With a 1 s delay and two attempts: the first loss retries at once, the
// second a second later, and the third ends the job with 1060.
TEST_F(WebWorker, ReconnectionAttemptsRunOut) {
  QxFSCUrlRemoteSiteOptions options;
  options.automatic_reconnection_after = 1;
  options.max_reconnection_count = 2;
  QxWebWorker worker{options};
  const auto site = make_site(1);
  const auto job = download(worker, site, "/lost.bin", s_root + "/lost.bin");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(worker.queue_job(job), QEL_OK);
  ASSERT_TRUE(wait_ended(*job, 60));
  EXPECT_EQ(job->get_result().code(), QEL_ERR_CONNECTION_LOST);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(retr_count("lost.bin"), 3);
  worker.stop();
}

// Two downloads running when the options change are handed back to their
// waiters (1013), wait there however long the waiters take, are queued
// again under the new options and end whole.
TEST_F(WebWorker, DownloadsSurviveAnOptionsChange) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(2);
  const auto first = download(worker, site, "/mid.bin", s_root + "/mid1.bin");
  const auto second = download(worker, site, "/mid.bin", s_root + "/mid2.bin");
  ASSERT_EQ(worker.queue_job(first), QEL_OK);
  ASSERT_EQ(worker.queue_job(second), QEL_OK);
  for (int i = 0; i < 3000 && (size_of(s_root + "/mid1.bin") < 40000 || size_of(s_root + "/mid2.bin") < 40000); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QxFSCUrlRemoteSiteOptions changed;
  changed.max_reconnection_count = 7;
  ASSERT_EQ(worker.apply_options(changed), QEL_OK);
  EXPECT_TRUE(first->needs_attention() || first->is_finished());
  EXPECT_EQ(worker.apply_options(changed), QEL_OK);  // the same again: nothing interrupted
  // The worker idles while the jobs wait for their waiter: handed back,
  // they are not lost ones, and go on when polled.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(first->needs_attention() || first->is_finished());
  for (const auto* job : {&first, &second}) {
    ASSERT_TRUE(wait_ended(**job, 60));
    EXPECT_EQ((*job)->get_result().code(), QEL_OK);
  }
  for (const char* name : {"/mid1.bin", "/mid2.bin"}) {
    int status = -1;
    command_output("cmp " + shell_quoted(s_root + name) + " " + shell_quoted(s_root + "/srv/mid.bin"), &status);
    EXPECT_EQ(status, 0) << name;
  }
  EXPECT_EQ(retr_count("mid.bin"), 4);
  worker.stop();
  EXPECT_EQ(worker.apply_options(QxFSCUrlRemoteSiteOptions()), QEL_ERR_CANCELED);
}

// Stopping the worker ends a running download with 1004 at once; queued
// jobs end with it too, and nothing is queued afterwards.
TEST_F(WebWorker, StopEndsRunningAndQueuedJobs) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  const std::string part = s_root + "/stopped.bin";
  const auto running = download(worker, site, "/big.bin", part);
  const auto queued = download(worker, site, "/small.bin", s_root + "/queued.bin");
  ASSERT_EQ(worker.queue_job(running), QEL_OK);
  ASSERT_EQ(worker.queue_job(queued), QEL_OK);
  for (int i = 0; i < 3000 && size_of(part) < 50000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto started = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(running->is_ended());
  EXPECT_EQ(running->get_result().code(), QEL_ERR_CANCELED);
  EXPECT_EQ(queued->get_result().code(), QEL_ERR_CANCELED);
  const int64_t at = size_of(part);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(size_of(part), at);
  EXPECT_EQ(worker.queue_job(queued), QEL_ERR_CANCELED);
}

// An upload stopped halfway answers 1004 at once, yet its transfer runs to
// the end: the server holds the whole file, not half of it.
TEST_F(WebWorker, StoppedUploadEndsWhole) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  const std::string local = s_root + "/up.bin";
  const std::string remote = s_root + "/srv/up.bin";
  command_output("head -c 250000 /dev/urandom > " + shell_quoted(local));
  const QelSmartPtr<QxWebTransferJob> job(new QxWebTransferJob(true, site, text("/up.bin"), text(local), worker.hooks()));
  ASSERT_EQ(worker.queue_job(job), QEL_OK);
  for (int i = 0; i < 3000 && size_of(remote) < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(size_of(remote), 60000);
  ASSERT_LT(size_of(remote), 250000);
  job->cancel();
  EXPECT_TRUE(job->is_ended());
  EXPECT_EQ(job->get_result().code(), QEL_ERR_CANCELED);
  int status = -1;
  for (int i = 0; i < 3000 && status != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    command_output("cmp -s " + shell_quoted(local) + " " + shell_quoted(remote), &status);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(job->get_result().code(), QEL_ERR_CANCELED);
  worker.stop();
}

// A stopped upload whose server takes nothing more (the server paused)
// is cut at the no-progress limit; the job keeps 1004.
TEST_F(WebWorker, StoppedUploadCutWhenNothingMoves) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  worker.set_no_progress_limit(std::chrono::milliseconds(1500));
  const auto site = make_site(1);
  const std::string local = s_root + "/stalled.bin";
  const std::string remote = s_root + "/srv/stalled.bin";
  command_output("head -c 8000000 /dev/urandom > " + shell_quoted(local));
  const QelSmartPtr<QxWebTransferJob> job(
      new QxWebTransferJob(true, site, text("/stalled.bin"), text(local), worker.hooks()));
  ASSERT_EQ(worker.queue_job(job), QEL_OK);
  for (int i = 0; i < 3000 && size_of(remote) < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(size_of(remote), 60000);
  kill(s_server, SIGSTOP);
  // Let the socket buffers fill, then stop the job.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  job->cancel();
  const auto stopped = std::chrono::steady_clock::now();
  bool out = false;
  for (int i = 0; i < 1000 && !out; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = worker.running() == 0;
  }
  const auto waited = std::chrono::steady_clock::now() - stopped;
  kill(s_server, SIGCONT);
  EXPECT_TRUE(out);
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
  EXPECT_EQ(job->get_result().code(), QEL_ERR_CANCELED);
  worker.stop();
}

}  // namespace

namespace {

// HTTP through the worker (python's http.server): a download arrives whole,
// a 404 fails with 1001; HTTP handles are not kept between jobs.
TEST(WebWorkerHttp, DownloadAndMissingPage) {
  char name[] = "/tmp/bivane-worker-http-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string root = name;
  command_output("mkdir -p " + shell_quoted(root + "/srv") + " && head -c 70000 /dev/urandom > " +
                 shell_quoted(root + "/srv/page.bin"));
  int port = 0;
  const int server = start_http_server(root, root + "/log", port);
  const bool up = wait_for_port(port);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (up) {
    QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
    auto site = std::make_shared<QxWebSite>(
        QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8("http://127.0.0.1:" + std::to_string(port)))));
    const QelSmartPtr<QxWebTransferJob> page(
        new QxWebTransferJob(false, site, text("/page.bin"), text(root + "/got.bin"), worker.hooks()));
    const QelSmartPtr<QxWebTransferJob> missing(
        new QxWebTransferJob(false, site, text("/missing.bin"), text(root + "/missing.bin"), worker.hooks()));
    ASSERT_EQ(worker.queue_job(page), QEL_OK);
    ASSERT_EQ(worker.queue_job(missing), QEL_OK);
    for (int i = 0; i < 3000 && !(page->is_ended() && missing->is_ended()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(page->get_result().code(), QEL_OK);
    EXPECT_EQ(missing->get_result().code(), QEL_ERR_FAILED);
    worker.stop();
    EXPECT_TRUE(site->idle.empty());
    int status = -1;
    command_output("cmp " + shell_quoted(root + "/got.bin") + " " + shell_quoted(root + "/srv/page.bin"), &status);
    EXPECT_EQ(status, 0);
  }
  curl_global_cleanup();
  kill(server, SIGTERM);
  const std::string log = command_output("cat " + shell_quoted(root + "/log"));
  command_output("rm -rf " + shell_quoted(root));
  if (!up) FAIL() << "python3 http.server not started: " << log;
}

}  // namespace
