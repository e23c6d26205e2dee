// Waiting for the worker's jobs never lasts forever: a job queued while a
// dispatch pass is ending is served at the next pass, and a job the worker
// lost (dropped from its queue unended, through the test seam) ends with
// 1003 once the worker has nothing else, naming its path. The server is a
// loopback one of the test's own that answers every request with 404 at
// once, as a missing file's server does.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_worker.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

// Answers each connection's request with an empty 404 and closes it.
class NotFoundServer {
 public:
  NotFoundServer() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 8) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~NotFoundServer() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    close(m_listener);
  }
  NotFoundServer(const NotFoundServer&) = delete;
  NotFoundServer& operator=(const NotFoundServer&) = delete;

  int port() const { return m_port; }
  int answered() const { return m_answered.load(); }

 private:
  void serve() {
    while (!m_stop.load()) {
      pollfd ready{m_listener, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const int connection = accept(m_listener, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[1024];
      // Up to the end of the headers, for at most a second.
      for (int i = 0; i < 50 && request.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 20) <= 0) continue;
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      static constexpr char kAnswer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(connection, kAnswer, sizeof kAnswer - 1);
      close(connection);
      ++m_answered;
    }
  }

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_answered{0};
  std::thread m_thread;
};

// Polled as a waiter does: the job's code, -1 when it did not end in time.
int32_t wait_for(const QelSmartPtr<QxWebTransferJob>& job, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (job->is_ended()) return job->get_result().code();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

class WebWorkerWaits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
  void SetUp() override {
    ASSERT_NE(m_server.port(), 0);
    char name[] = "/tmp/bivane-waits-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    m_root = name;
    m_site = std::make_shared<QxWebSite>(
        QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8("http://127.0.0.1:" + std::to_string(m_server.port())))));
  }
  void TearDown() override { command_output("rm -rf " + shell_quoted(m_root)); }

  QelSmartPtr<QxWebTransferJob> download(const std::string& remote) {
    return QelSmartPtr<QxWebTransferJob>(
        new QxWebTransferJob(false, m_site, text(remote), text(m_root + remote), m_worker.hooks()));
  }

  NotFoundServer m_server;
  std::string m_root;
  std::shared_ptr<QxWebSite> m_site;
  QxWebWorker m_worker{QxFSCUrlRemoteSiteOptions()};
};

// The missing file's second fetch, queued right after the pass that saw
// the first one's 404 had dispatched: served, failing with its own error.
TEST_F(WebWorkerWaits, JobQueuedAsADispatchEndsIsServed) {
  const auto first = download("/missing.txt");
  const auto second = download("/missing-again.txt");
  std::atomic<bool> queued{false};
  std::atomic<int32_t> second_queued{-1};
  QxWebWorker::TestHooks hooks;
  hooks.after_dispatch = [&] {
    if (first->is_finished() && !queued.exchange(true)) second_queued.store(m_worker.queue_job(second));
  };
  m_worker.set_test_hooks(hooks);
  ASSERT_EQ(m_worker.queue_job(first), QEL_OK);
  EXPECT_EQ(wait_for(first, 30), QEL_ERR_FAILED);
  EXPECT_NE(description().find("HTTP response code said error"), std::string::npos) << description();
  EXPECT_EQ(wait_for(second, 30), QEL_ERR_FAILED) << "queued: " << second_queued.load();
  EXPECT_EQ(second_queued.load(), QEL_OK);
  EXPECT_NE(description().find("/missing-again.txt"), std::string::npos) << description();
  EXPECT_EQ(m_server.answered(), 2);
  m_worker.stop();
}

// A job dropped unserved ends with 1003 naming its path once the worker is
// idle; the worker goes on serving the next one.
TEST_F(WebWorkerWaits, LostJobEndsWithAnError) {
  QxWebWorker::TestHooks hooks;
  hooks.serve = [](const QxWebTransferJob& job) { return web_test::utf8(job.remote_path) != "/lost.txt"; };
  m_worker.set_test_hooks(hooks);
  const auto lost = download("/lost.txt");
  ASSERT_EQ(m_worker.queue_job(lost), QEL_OK);
  EXPECT_EQ(wait_for(lost, 30), QEL_ERR_INCONSISTENT);
  EXPECT_NE(description().find("The transfer of /lost.txt ended without a result"), std::string::npos)
      << description();
  const auto next = download("/next.txt");
  ASSERT_EQ(m_worker.queue_job(next), QEL_OK);
  EXPECT_EQ(wait_for(next, 30), QEL_ERR_FAILED);
  EXPECT_EQ(m_server.answered(), 1);
  m_worker.stop();
}

// A download cancelled after the dispatch took it from the queue and before
// it is served opens no local file: its waiter may have deleted the file
// already, and one made now would belong to nobody.
TEST_F(WebWorkerWaits, ADownloadCancelledAsItIsServedMakesNoFile) {
  const auto late = download("/late.txt");
  std::atomic<bool> served{false};
  std::atomic<int> file_after_dispatch{-1};
  QxWebWorker::TestHooks hooks;
  hooks.serve = [&](const QxWebTransferJob&) {
    late->cancel();
    served.store(true);
    return true;
  };
  hooks.after_dispatch = [&] {
    if (served.load() && file_after_dispatch.load() < 0)
      file_after_dispatch.store(std::filesystem::exists(m_root + "/late.txt") ? 1 : 0);
  };
  m_worker.set_test_hooks(hooks);
  ASSERT_EQ(m_worker.queue_job(late), QEL_OK);
  EXPECT_EQ(wait_for(late, 30), QEL_ERR_CANCELED);
  for (int i = 0; i < 3000 && file_after_dispatch.load() < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(file_after_dispatch.load(), 0);
  // Nor is it served later: the next download is the server's only request.
  const auto next = download("/next.txt");
  ASSERT_EQ(m_worker.queue_job(next), QEL_OK);
  EXPECT_EQ(wait_for(next, 30), QEL_ERR_FAILED);
  EXPECT_FALSE(std::filesystem::exists(m_root + "/late.txt"));
  EXPECT_EQ(m_server.answered(), 1);
  m_worker.stop();
}

}  // namespace
