// The batch mode on remote files: a file on a pyftpdlib server on
// 127.0.0.1 compared with a local one (exit 0 when cmp finds them equal, 1
// when not), a missing remote file (255, its URL named without the
// password), a patch of a remote file that GNU patch applies, and a merge
// written to the server, byte for byte what the local output holds.
#include <gtest/gtest.h>

#include <string>

#include "app/program_sandbox.h"
#include "vfs_web/web_pyftpdlib.h"

using namespace program_sandbox;

namespace {

constexpr const char* kPassword = "pw-Secret9";

class BatchWeb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!s_ftp.prepare("bivane-batch-web")) return;
    const std::string script =
        "import sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "import logging; logging.basicConfig(level=logging.DEBUG)\n"
        "a = DummyAuthorizer(); a.add_user('u', '" + std::string(kPassword) + "', sys.argv[2], perm='elradfmwMT')\n"
        "h = FTPHandler; h.authorizer = a\n"
        "FTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
    command_output("mkdir -p " + shell_quoted(s_ftp.root + "/srv"));
    s_ftp.start(script, s_ftp.root + "/srv");
  }
  static void TearDownTestSuite() { s_ftp.stop(); }
  void SetUp() override {
    if (s_ftp.missing) GTEST_SKIP() << "python3-pyftpdlib missing (scripts/install-deps)";
    if (const std::string problem = s_ftp.problem(); !problem.empty()) FAIL() << problem;
  }
  static std::string remote(const std::string& name) {
    return "ftp://u:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s_ftp.port) + "/" + name;
  }
  static std::string served(const std::string& name) { return s_ftp.root + "/srv/" + name; }

  static inline web_test::PyftpdlibServer s_ftp;
  Sandbox box;
};

TEST_F(BatchWeb, ComparesARemoteFile) {
  write_file(served("a.txt"), "one\ntwo\nthree\n");
  write_file(box.work + "/same.txt", "one\ntwo\nthree\n");
  write_file(box.work + "/other.txt", "one\n2\nthree\n");
  const struct {
    const char* local;
    int status;
  } cases[] = {{"same.txt", 0}, {"other.txt", 1}};
  for (const auto& c : cases) {
    const int cmp = box.shell("cmp -s " + shell_quoted(served("a.txt")) + " " + c.local).status;
    EXPECT_EQ(cmp, c.status) << c.local;
    const ProcessRun run = box.bivane("-q " + shell_quoted(remote("a.txt")) + " " + c.local);
    EXPECT_EQ(run.status, c.status) << c.local << run.out << run.err;
    // The report names the remote source without user or password.
    EXPECT_NE(run.out.find("ftp://127.0.0.1:" + std::to_string(s_ftp.port) + "/a.txt"), std::string::npos) << run.out;
    EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("ftp://u"), std::string::npos) << run.out << run.err;
  }

  const ProcessRun missing = box.bivane("-q " + shell_quoted(remote("missing.txt")) + " same.txt");
  EXPECT_EQ(missing.status, 255) << missing.out << missing.err;
  const std::string said = missing.out + missing.err;
  EXPECT_NE(said.find("ftp://127.0.0.1:" + std::to_string(s_ftp.port) + "/missing.txt"), std::string::npos) << said;
  EXPECT_EQ(said.find(kPassword), std::string::npos) << said;
}

TEST_F(BatchWeb, PatchOfARemoteFileAndAMergeWrittenThere) {
  if (!have("patch")) GTEST_SKIP() << "GNU patch missing";
  write_file(served("old.txt"), "one\ntwo\nthree\n");
  write_file(box.work + "/new.txt", "one\nTWO\nthree\nfour\n");
  const ProcessRun patch = box.bivane("-q -u " + shell_quoted(remote("old.txt")) + " new.txt");
  EXPECT_EQ(patch.status, 1) << patch.err;
  write_file(box.work + "/p.diff", patch.out);
  box.shell("cp " + shell_quoted(served("old.txt")) + " local_old.txt");
  EXPECT_EQ(box.shell("patch -s -o patched.txt local_old.txt < p.diff").status, 0) << patch.out;
  EXPECT_EQ(box.shell("cmp patched.txt new.txt").status, 0) << patch.out;

  write_file(box.work + "/base.txt", "base\n1\n2\n");
  write_file(box.work + "/l.txt", "base\nL\n2\n");
  write_file(box.work + "/r.txt", "base\n1\n2\nR\n");
  const ProcessRun up = box.bivane("-q base.txt l.txt r.txt -o " + shell_quoted(remote("out.txt")));
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  const ProcessRun local = box.bivane("-q base.txt l.txt r.txt -o out.txt");
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(box.shell("cmp out.txt " + shell_quoted(served("out.txt"))).status, 0);
  EXPECT_EQ(read_file(served("out.txt")), "base\nL\n2\nR\n");
}

// An HTTPS server of Python's with a certificate made by openssl req,
// trusted through BIVANE_CA_BUNDLE: the same answers as over FTP.
TEST(BatchWebHttps, ComparesAFileOverHttpsWithTheTestCa) {
  if (!have("openssl")) GTEST_SKIP() << "openssl missing";
  Sandbox box;
  const std::string root = box.root + "/https";
  write_file(root + "/srv/a.txt", "one\ntwo\n");
  write_file(box.work + "/same.txt", "one\ntwo\n");
  write_file(box.work + "/other.txt", "one\n2\n");
  ASSERT_EQ(box.shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + shell_quoted(root + "/key.pem") +
                      " -out " + shell_quoted(root + "/cert.pem") +
                      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                .status,
            0);
  write_file(root + "/https.py",
             "import sys, ssl, http.server, functools\n"
             "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2] + '/srv')\n"
             "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), h)\n"
             "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
             "c.load_cert_chain(sys.argv[2] + '/cert.pem', sys.argv[2] + '/key.pem')\n"
             "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
             "s.serve_forever()\n");
  const int port = web_test::free_loopback_port();
  const int server = web_test::start_in_background(
      "/usr/bin/python3 " + shell_quoted(root + "/https.py") + " " + std::to_string(port) + " " + shell_quoted(root),
      root + "/log");
  ASSERT_TRUE(web_test::wait_for_port(port)) << read_file(root + "/log");
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/a.txt";
  const std::string ca = "BIVANE_CA_BUNDLE=" + shell_quoted(root + "/cert.pem") + " ";
  const struct {
    const char* local;
    int status;
  } cases[] = {{"same.txt", 0}, {"other.txt", 1}};
  for (const auto& c : cases) {
    const ProcessRun run = box.shell(ca + "bivane -q " + shell_quoted(url) + " " + c.local);
    EXPECT_EQ(run.status, c.status) << c.local << run.out << run.err;
  }
  // Without the test CA the server is not trusted: no comparison.
  EXPECT_EQ(box.bivane("-q " + shell_quoted(url) + " same.txt").status, 255);
  if (server > 0) kill(server, SIGTERM);
}

}  // namespace
