// The worker against more real servers on 127.0.0.1: lighttpd with WebDAV
// (download, PUT, a missing page, the kinds HTTP lacks), tinyproxy asking
// for its login (1095 with detail 100), and a forking pyftpdlib whose
// session process is killed mid-download (one immediate retry resumes
// with REST) and which counts the sessions a site opens at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_worker.h"
#include "web_pyftpdlib.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

// mkdtemp rewrites the X's in place, so it gets a writable, null-terminated copy rather than the
// string itself. The result is empty when no folder could be made. Callers assert on that first,
// because an empty root would turn root + "/srv" into a path at the top of the file system.
std::string make_root(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// cmp exits with 0 only when both files can be read and hold the same bytes, so a missing file
// counts as different.
bool same_file(const std::string& a, const std::string& b) {
  int status = -1;
  command_output("cmp " + shell_quoted(a) + " " + shell_quoted(b), &status);
  return status == 0;
}

// A file that does not exist yet gives -1, which is below any threshold, so a loop waiting for
// growth simply goes on.
int64_t size_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Polled as a waiter does: the job's code, -1 when it did not end within
// the time.
int32_t wait_for(const QelSmartPtr<QxWebTransferJob>& job, int seconds = 60) {
  // Each second is 100 polls of 10 ms, so the default of 60 allows 6000 polls.
  for (int i = 0; i < seconds * 100; ++i) {
    if (job->is_ended()) return job->get_result().code();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A job the queue refuses is not waited for. The refusal comes back in place of the job's code, so
// one comparison covers both.
int32_t run(QxWebWorker& worker, const QelSmartPtr<QxWebTransferJob>& job) {
  if (const int32_t queued = worker.queue_job(job); queued != QEL_OK) return queued;
  return wait_for(job);
}

// Every call makes a separate site. Jobs share idle connections and the connection limit only when
// they are given the same pointer.
std::shared_ptr<QxWebSite> site_of(const std::string& url) {
  return std::make_shared<QxWebSite>(QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(url))));
}

// The local path is the target of a download and the source of an upload. The hooks come from the
// worker the job is to be queued on, and nothing runs until queue_job.
QelSmartPtr<QxWebTransferJob> transfer(QxWebWorker& worker, bool upload, const std::shared_ptr<QxWebSite>& site,
                                       const std::string& remote, const std::string& local) {
  return QelSmartPtr<QxWebTransferJob>(new QxWebTransferJob(upload, site, text(remote), text(local), worker.hooks()));
}

// lighttpd serving root/srv with WebDAV writes allowed.
TEST(WebWorkerLighttpd, DownloadPutAndWhatHttpLacks) {
  // The module is checked apart from the program because the configuration below loads it, and
  // lighttpd does not start when a listed module is missing.
  if (access("/usr/sbin/lighttpd", X_OK) != 0 || access("/usr/lib/lighttpd/mod_webdav.so", F_OK) != 0) {
    GTEST_SKIP() << "lighttpd or lighttpd-mod-webdav missing (scripts/install-deps)";
  }
  const std::string root = make_root("bivane-lighttpd");
  ASSERT_FALSE(root.empty());
  const int port = free_loopback_port();
  // Random bytes make a shifted or repeated block show up in the comparison. The folder up must
  // exist beforehand, since a WebDAV PUT does not create missing parents.
  command_output("mkdir -p " + shell_quoted(root + "/srv/up") + " && head -c 300000 /dev/urandom > " +
                 shell_quoted(root + "/srv/f.bin") + " && head -c 200000 /dev/urandom > " +
                 shell_quoted(root + "/local.bin"));
  const std::string config = "server.document-root = \"" + root + "/srv\"\nserver.bind = \"127.0.0.1\"\n"
                             "server.port = " + std::to_string(port) + "\nserver.modules += (\"mod_webdav\")\n"
                             "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n"
                             "server.errorlog = \"" + root + "/error.log\"\n";
  // The text is an argument to %s and not the format itself, so printf writes its quotes and any
  // percent signs or backslashes unchanged.
  command_output("printf '%s' " + shell_quoted(config) + " > " + shell_quoted(root + "/lighttpd.conf"));
  // With -D lighttpd stays in the foreground instead of detaching from the process started here.
  const int server = start_in_background("/usr/sbin/lighttpd -D -f " + shell_quoted(root + "/lighttpd.conf"),
                                         root + "/log");
  // Kept in a flag rather than asserted, because a fatal assertion would return before the server
  // is ended and the folder removed.
  const bool up = wait_for_port(port);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (up) {
    // The worker lives inside this block so that it is destroyed before curl_global_cleanup runs.
    QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
    const auto site = site_of("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(run(worker, transfer(worker, false, site, "/f.bin", root + "/got.bin")), QEL_OK) << description();
    EXPECT_TRUE(same_file(root + "/got.bin", root + "/srv/f.bin"));
    // The space in the name has to be escaped in the URL and arrive as a plain space on disk,
    // which the next comparison checks.
    EXPECT_EQ(run(worker, transfer(worker, true, site, "/up/put name.bin", root + "/local.bin")), QEL_OK)
        << description();
    EXPECT_TRUE(same_file(root + "/srv/up/put name.bin", root + "/local.bin"));
    const int32_t missing = run(worker, transfer(worker, false, site, "/none.bin", root + "/none.bin"));
    EXPECT_EQ(missing, QEL_ERR_FAILED);
    EXPECT_NE(description().find("/none.bin"), std::string::npos) << description();
    // WebDAV is enabled on this server, yet both kinds must still end as not supported when the
    // site's URL is http.
    for (const QxWebJobKind kind : {QxWebJobKind::list_folder, QxWebJobKind::rename}) {
      QelSmartPtr<QxWebTransferJob> job(
          new QxWebTransferJob(kind, site, make_local_url(text("/up/moved.bin"), false), worker.hooks()));
      job->second_url = make_local_url(text("/up/put name.bin"), false);
      EXPECT_EQ(run(worker, job), QEL_ERR_NOT_SUPPORTED);
    }
    // The refused rename must have left the uploaded file where it was, with its contents.
    EXPECT_TRUE(same_file(root + "/srv/up/put name.bin", root + "/local.bin"));
    // HTTP handles are never kept.
    EXPECT_TRUE(site->idle.empty());
    worker.stop();
  }
  curl_global_cleanup();
  kill(server, SIGTERM);
  command_output("rm -rf " + shell_quoted(root));
  if (!up) FAIL() << "lighttpd installed but not started";
}

// The proxy asks for its login (407): the job ends with 1095, its detail
// 100 (the proxy's login, which a prompt would ask for); the right login
// passes. A wrong one tinyproxy answers with 401, as an origin server would:
// the transfer fails.
TEST(WebWorkerProxy, LoginRefusedByTheProxy) {
  if (command_output("command -v tinyproxy").empty()) GTEST_SKIP() << "tinyproxy missing (scripts/install-deps)";
  const std::string root = make_root("bivane-wproxy");
  ASSERT_FALSE(root.empty());
  command_output("mkdir -p " + shell_quoted(root + "/srv") + " && head -c 40000 /dev/urandom > " +
                 shell_quoted(root + "/srv/f.bin"));
  const int proxy_port = free_loopback_port();
  // Here the text is the printf format, so the doubled backslashes reach the shell as \n and
  // become line ends. The BasicAuth line is what makes tinyproxy demand a login.
  command_output("printf 'Port " + std::to_string(proxy_port) +
                 "\\nListen 127.0.0.1\\nTimeout 30\\nAllow 127.0.0.1\\nBasicAuth proxyuser proxy-pw\\n' > " +
                 shell_quoted(root + "/tinyproxy.conf"));
  const int proxy = start_in_background("tinyproxy -d -c " + shell_quoted(root + "/tinyproxy.conf"), root + "/proxy.log");
  int http_port = 0;
  const int server = start_http_server(root, root + "/http.log", http_port);
  const bool up = wait_for_port(proxy_port) && wait_for_port(http_port);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (up) {
    const auto site = site_of("http://127.0.0.1:" + std::to_string(http_port));
    // The same options serve three workers in turn. The proxy address is changed only after the
    // previous worker has been stopped and destroyed.
    QxFSCUrlRemoteSiteOptions options;
    options.use_proxy = true;
    options.http_proxy = VqUri(wxString::FromUTF8("//127.0.0.1:" + std::to_string(proxy_port)));
    {
      QxWebWorker worker{options};
      const auto job = transfer(worker, false, site, "/f.bin", root + "/refused.bin");
      EXPECT_EQ(run(worker, job), QEL_ERR_AUTHENTICATION);
      const QelSavedError error = job->error();
      // Fatal, since the next line dereferences the description.
      ASSERT_TRUE(error.description());
      EXPECT_EQ(error.description()->secondary_code, kQxWebProxyLoginDetail);
      worker.stop();
    }
    {
      options.http_proxy = VqUri(wxString::FromUTF8("//proxyuser:bad@127.0.0.1:" + std::to_string(proxy_port)));
      QxWebWorker worker{options};
      EXPECT_EQ(run(worker, transfer(worker, false, site, "/f.bin", root + "/wrong.bin")), QEL_ERR_FAILED);
      worker.stop();
    }
    options.http_proxy = VqUri(wxString::FromUTF8("//proxyuser:proxy-pw@127.0.0.1:" + std::to_string(proxy_port)));
    QxWebWorker worker{options};
    EXPECT_EQ(run(worker, transfer(worker, false, site, "/f.bin", root + "/got.bin")), QEL_OK) << description();
    EXPECT_TRUE(same_file(root + "/got.bin", root + "/srv/f.bin"));
    worker.stop();
  }
  curl_global_cleanup();
  kill(proxy, SIGTERM);
  kill(server, SIGTERM);
  command_output("rm -rf " + shell_quoted(root));
  if (!up) FAIL() << "tinyproxy or http.server installed but not started";
}

// pyftpdlib forking a process per session, data throttled to 64 KiB/s.
class WebWorkerForking : public PyftpdlibSuite<WebWorkerForking> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!s_ftp.prepare("bivane-forking")) return;
    s_root = s_ftp.root;
    // At 65536 bytes a second long.bin takes about 9 seconds, enough to kill its session midway.
    // short.bin takes about 2.3 seconds, long enough for parallel sessions to be seen by polling.
    command_output("mkdir -p " + shell_quoted(s_root + "/srv") + " && head -c 600000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/long.bin") + " && head -c 150000 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/short.bin"));
    // The script takes the port and the root as arguments. Debug logging records the received
    // commands, which the REST checks search for. Sendfile is turned off because it would bypass
    // the handler's own send, where the throttling is done.
    const std::string script =
        "import sys, os, logging\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
        "from pyftpdlib.servers import MultiprocessFTPServer\n"
        "logging.basicConfig(level=logging.DEBUG)\n"
        "a = DummyAuthorizer(); a.add_anonymous(sys.argv[2] + '/srv', perm='elradfmw')\n"
        "class Slow(ThrottledDTPHandler):\n"
        "    def use_sendfile(self):\n"
        "        return False\n"
        "Slow.read_limit = Slow.write_limit = 65536\n"
        "h = FTPHandler; h.authorizer = a; h.dtp_handler = Slow\n"
        "MultiprocessFTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
    s_ftp.start(script, s_root);
    s_port = s_ftp.port;
    s_server = s_ftp.pid;
  }
  static std::shared_ptr<QxWebSite> make_site(int32_t max_connections) {
    auto site = site_of("ftp://127.0.0.1:" + std::to_string(s_port));
    site->definition.max_connections = max_connections;
    return site;
  }
  // The pids of the live session processes: the children of the server's
  // (ended ones not yet reaped left out).
  static std::vector<std::string> sessions() {
    std::vector<std::string> pids;
    // The server is itself a child of s_server, so the sessions are two levels down: pgrep finds
    // the server, then ps lists its children.
    const std::string server = command_output("pgrep -P " + std::to_string(s_server));
    const std::string listed = command_output("ps --ppid " + std::to_string(std::atoi(server.c_str())) +
                                              " -o pid=,stat= | awk '$2 !~ /Z/ {print $1}'");
    size_t at = 0;
    // Works with or without a final line end. For "101\n102" the first round takes 101 and moves
    // to 4; the second finds no line end, takes the rest and stops.
    while (at < listed.size()) {
      const size_t end = listed.find('\n', at);
      pids.push_back(listed.substr(at, end - at));
      at = end == std::string::npos ? listed.size() : end + 1;
    }
    return pids;
  }

  static inline std::string s_root;
  static inline int s_port = 0;
  static inline int s_server = 0;
};

// Five downloads on a site of two connections: the server never holds
// more than two of its sessions at once, and all arrive whole.
TEST_F(WebWorkerForking, SessionsWithinTheConnectionLimit) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(2);
  std::vector<QelSmartPtr<QxWebTransferJob>> jobs;
  for (int i = 0; i < 5; ++i) {
    jobs.push_back(transfer(worker, false, site, "/short.bin", s_root + "/short" + std::to_string(i) + ".bin"));
    ASSERT_EQ(worker.queue_job(jobs.back()), QEL_OK);
  }
  size_t most = 0;
  const auto all_ended = [&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->is_ended(); });
  };
  // Two at a time, five files need three rounds of about 2.3 seconds, some 7 in all, well within
  // the 30 seconds or more this loop allows.
  for (int i = 0; i < 3000 && !all_ended(); ++i) {
    most = std::max(most, sessions().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(all_ended());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(jobs[i]->get_result().code(), QEL_OK);
    EXPECT_TRUE(same_file(s_root + "/short" + std::to_string(i) + ".bin", s_root + "/srv/short.bin"));
  }
  // Kept open for the next jobs: the idle connections are the sessions
  // still there.
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(site->idle.size(), 2u);
  worker.stop();
}

// The session's server process killed mid-download: one immediate retry
// opens a new session, asks REST at what the local file holds, and the
// file arrives whole.
TEST_F(WebWorkerForking, KilledSessionResumes) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site(1);
  const std::string local = s_root + "/long.bin";
  const auto job = transfer(worker, false, site, "/long.bin", local);
  // Taken before queueing, as sessions from an earlier test may still be alive. The victim is a
  // pid not in this list.
  const std::vector<std::string> before = sessions();
  ASSERT_EQ(worker.queue_job(job), QEL_OK);
  for (int i = 0; i < 3000 && size_of(local) < 100000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(size_of(local), 100000);
  std::string victim;
  for (const std::string& pid : sessions()) {
    if (std::find(before.begin(), before.end(), pid) == before.end()) victim = pid;
  }
  ASSERT_FALSE(victim.empty());
  // Read before the kill. More bytes may still arrive afterwards, so this is a lower bound for the
  // resume offset and not its exact value.
  const int64_t at_kill = size_of(local);
  ASSERT_EQ(kill(std::atoi(victim.c_str()), SIGKILL), 0);
  EXPECT_EQ(wait_for(job), QEL_OK) << description();
  EXPECT_TRUE(same_file(local, s_root + "/srv/long.bin"));
  // The pattern wants a nonzero first digit, so REST 0 is not counted. The log spans the whole
  // suite, so a resumed download in another test would raise this count.
  const int rest = std::atoi(command_output("grep -c '<- REST [1-9]' " + shell_quoted(s_root + "/log")).c_str());
  EXPECT_EQ(rest, 1);
  const std::string offset = command_output("grep -o '<- REST [0-9]*' " + shell_quoted(s_root + "/log") + " | tail -1");
  // "<- REST 131072" is cut after its last space to 131072. Without a match rfind gives npos,
  // adding 1 wraps to 0, and the empty text reads as 0, which fails the check.
  EXPECT_GE(std::atoll(offset.substr(offset.rfind(' ') + 1).c_str()), at_kill);
  EXPECT_EQ(site->state.reconnect_attempts, 0);
  worker.stop();
}

}  // namespace
