// The batch mode on remote files, on a pyftpdlib server and on OpenSSH's
// sshd (SFTP) on 127.0.0.1: a remote file compared with a local one (exit 0
// when cmp finds them equal, 1 when not), a missing remote file (255, its
// URL named without user or password), a patch of a remote file that GNU
// patch applies, and a merge written to the server, byte for byte what the
// local output holds; a remote folder against a local copy (pairing as
// diff -rq's); over HTTPS, the fetch's own error when it fails.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "app/program_sandbox.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "documents_folders/folders_comparing_app.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/web/web_file_system.h"
#include "vfs/web/web_worker.h"
#include "vfs_web/web_pyftpdlib.h"
#include "vfs_web/web_sshd.h"

using namespace program_sandbox;

namespace {

constexpr const char* kPassword = "pw-Secret9";

// A server's side of the scenarios: the URL of a name on it (its login in
// it), where the server keeps that name, the URL's text in messages (no user
// information) and what the bivane command line needs before it.
struct Remote {
  std::function<std::string(const std::string&)> url;
  std::function<std::string(const std::string&)> served;
  std::function<std::string(const std::string&)> shown;
  std::string environment;
  std::string secret;  // never in the output
};

// Equal and different files (exit 0 and 1, as cmp says), the report naming
// the remote side without user or password; a missing remote file 255, the
// message naming its URL.
void compare_remote_file(const Sandbox& box, const Remote& remote, const std::string& user_info) {
  write_file(remote.served("a.txt"), "one\ntwo\nthree\n");
  write_file(box.work + "/same.txt", "one\ntwo\nthree\n");
  write_file(box.work + "/other.txt", "one\n2\nthree\n");
  const struct {
    const char* local;
    int status;
  } cases[] = {{"same.txt", 0}, {"other.txt", 1}};
  for (const auto& c : cases) {
    const int cmp = box.shell("cmp -s " + shell_quoted(remote.served("a.txt")) + " " + c.local).status;
    EXPECT_EQ(cmp, c.status) << c.local;
    const ProcessRun run =
        box.shell(remote.environment + "bivane -q " + shell_quoted(remote.url("a.txt")) + " " + c.local);
    EXPECT_EQ(run.status, c.status) << c.local << run.out << run.err;
    EXPECT_NE(run.out.find(remote.shown("a.txt")), std::string::npos) << run.out;
    EXPECT_EQ((run.out + run.err).find(remote.secret), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find(user_info), std::string::npos) << run.out << run.err;
  }

  const ProcessRun missing =
      box.shell(remote.environment + "bivane -q " + shell_quoted(remote.url("missing.txt")) + " same.txt");
  EXPECT_EQ(missing.status, 255) << missing.out << missing.err;
  const std::string said = missing.out + missing.err;
  EXPECT_NE(said.find(remote.shown("missing.txt")), std::string::npos) << said;
  EXPECT_EQ(said.find(remote.secret), std::string::npos) << said;
}

// A patch of a remote file that GNU patch applies to a local copy of it, and
// a three-way merge written to the server: the bytes -o writes locally.
void patch_and_merge_remote(const Sandbox& box, const Remote& remote) {
  write_file(remote.served("old.txt"), "one\ntwo\nthree\n");
  write_file(box.work + "/new.txt", "one\nTWO\nthree\nfour\n");
  const ProcessRun patch = box.shell(remote.environment + "bivane -q -u " + shell_quoted(remote.url("old.txt")) + " new.txt");
  EXPECT_EQ(patch.status, 1) << patch.err;
  write_file(box.work + "/p.diff", patch.out);
  box.shell("cp " + shell_quoted(remote.served("old.txt")) + " local_old.txt");
  EXPECT_EQ(box.shell("patch -s -o patched.txt local_old.txt < p.diff").status, 0) << patch.out;
  EXPECT_EQ(box.shell("cmp patched.txt new.txt").status, 0) << patch.out;

  write_file(box.work + "/base.txt", "base\n1\n2\n");
  write_file(box.work + "/l.txt", "base\nL\n2\n");
  write_file(box.work + "/r.txt", "base\n1\n2\nR\n");
  const ProcessRun up =
      box.shell(remote.environment + "bivane -q base.txt l.txt r.txt -o " + shell_quoted(remote.url("out.txt")));
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  const ProcessRun local = box.bivane("-q base.txt l.txt r.txt -o out.txt");
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(box.shell("cmp out.txt " + shell_quoted(remote.served("out.txt"))).status, 0);
  EXPECT_EQ(read_file(remote.served("out.txt")), "base\nL\n2\nR\n");
}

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
  static Remote server() {
    return Remote{remote, served,
                  [](const std::string& name) { return "ftp://127.0.0.1:" + std::to_string(s_ftp.port) + "/" + name; },
                  "", kPassword};
  }

  static inline web_test::PyftpdlibServer s_ftp;
  Sandbox box;
};

TEST_F(BatchWeb, ComparesARemoteFile) { compare_remote_file(box, server(), "ftp://u"); }

TEST_F(BatchWeb, PatchOfARemoteFileAndAMergeWrittenThere) {
  if (!have("patch")) GTEST_SKIP() << "GNU patch missing";
  patch_and_merge_remote(box, server());
}

// A comparison of two local files starts no web worker; one of a remote
// file does (the worker thread names itself, which strace sees).
TEST_F(BatchWeb, OnlyARunThatReachesAServerStartsTheWebWorker) {
  if (!have("strace")) GTEST_SKIP() << "strace missing";
  write_file(served("w.txt"), "w\n");
  write_file(box.work + "/w.txt", "w\n");
  write_file(box.work + "/v.txt", "v\n");
  const std::string named = std::string("PR_SET_NAME, \"") + QxWebWorker::kThreadName + "\"";
  const struct {
    std::string sources;
    bool worker;
  } runs[] = {{"w.txt v.txt", false}, {shell_quoted(remote("w.txt")) + " w.txt", true}};
  for (const auto& r : runs) {
    const ProcessRun run = box.shell("strace -f -qq -e trace=prctl -o trace.txt bivane -q " + r.sources);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << r.sources << run.err;
    const std::string trace = read_file(box.work + "/trace.txt");
    EXPECT_EQ(trace.find(named) != std::string::npos, r.worker) << r.sources << trace;
  }
}

// The same over SFTP: OpenSSH's sshd with a test host key listed in the
// test home's known_hosts, the login through ssh-agent (the URL names the
// user only).
class BatchWebSftp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_started = s_sshd.start("bivane-batch-sftp", "mkdir -p srv");
    if (s_started) s_agent = s_sshd.start_agent(s_sshd.root + "/agent.sock");
  }
  static void TearDownTestSuite() {
    if (s_agent > 0) kill(s_agent, SIGTERM);
    s_sshd.stop();
  }
  void SetUp() override {
    if (!s_sshd.missing.empty()) GTEST_SKIP() << s_sshd.missing << " missing (scripts/install-deps)";
    ASSERT_TRUE(s_started) << read_file(s_sshd.root + "/log");
    ASSERT_GT(s_agent, 0);
    write_file(box.home + "/.ssh/known_hosts", read_file(s_sshd.root + "/known_hosts"));
  }
  static Remote server() {
    const std::string place = "127.0.0.1:" + std::to_string(s_sshd.port) + s_sshd.root + "/srv/";
    return Remote{[place](const std::string& name) { return "sftp://" + web_test::SshdServer::user() + "@" + place + name; },
                  [](const std::string& name) { return s_sshd.root + "/srv/" + name; },
                  [place](const std::string& name) { return "sftp://" + place + name; },
                  "SSH_AUTH_SOCK=" + shell_quoted(s_sshd.root + "/agent.sock") + " ", "PRIVATE KEY"};
  }

  static inline web_test::SshdServer s_sshd;
  static inline bool s_started = false;
  static inline int s_agent = 0;
  Sandbox box;
};

TEST_F(BatchWebSftp, ComparesARemoteFile) {
  compare_remote_file(box, server(), "sftp://" + web_test::SshdServer::user() + "@");
}

TEST_F(BatchWebSftp, PatchOfARemoteFileAndAMergeWrittenThere) {
  if (!have("patch")) GTEST_SKIP() << "GNU patch missing";
  patch_and_merge_remote(box, server());
}

// Without the agent the login is refused: the login error, no comparison.
TEST_F(BatchWebSftp, ALoginRefusedEndsWith255) {
  write_file(s_sshd.root + "/srv/a.txt", "one\n");
  write_file(box.work + "/a.txt", "one\n");
  const ProcessRun run = box.shell("SSH_AUTH_SOCK= bivane -q " + shell_quoted(server().url("a.txt")) + " a.txt");
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_NE(run.err.find("error 1095: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Comparison report"), std::string::npos) << run.out;
}

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// diff -rq's lines for the pairing of a folder document's sides 0 and 1:
// one-sided items, files against folders (content lines are not pairing's).
void pairing_lines(const QxFolderItemNode* node, const std::string& a, const std::string& b,
                   std::set<std::string>& lines) {
  for (auto it = node->begin_children(); it != node->end_children(); ++it) {
    const QxFolderItemNode* child = QxFolderItemNode::of(*it);
    const SFolderItemIdentities& ids = child->item.identities;
    const std::string name = utf8(child->item.path.get_name(true));
    if (!ids.present[1]) {
      lines.insert("Only in " + a + ": " + name);
    } else if (!ids.present[0]) {
      lines.insert("Only in " + b + ": " + name);
    } else if (ids.is_folder[0] != ids.is_folder[1]) {
      lines.insert("File " + a + "/" + name + " is a " + (ids.is_folder[0] ? "directory" : "regular file") +
                   " while file " + b + "/" + name + " is a " + (ids.is_folder[1] ? "directory" : "regular file"));
    } else if (ids.is_folder[0]) {
      pairing_lines(child, a + "/" + name, b + "/" + name, lines);
    }
  }
}

// A folder on the server against a local copy of it that differs in a few
// places: the batch run takes the pair for a folder comparison (not "mixed
// objects types"); the folder document lists the remote tree through the
// web file system and pairs it as diff -rq pairs the served tree and the
// copy; a file whose size differs is known different from the listing; the
// files of equal sizes are compared by content (the remote side fetched),
// each verdict cmp's.
TEST_F(BatchWeb, ARemoteFolderAgainstALocalCopy) {
  for (const char* name : {"same.txt", "sub/deep/both.txt", "sub/gone.txt", "sp ace/x", "grows.txt", "kind",
                           "changed.txt"})
    write_file(served(std::string("tree/") + name), "content\n");
  box.shell("cp -r " + shell_quoted(served("tree")) + " copy && rm copy/sub/gone.txt copy/kind && mkdir copy/kind"
            " && printf 'content and more\\n' > copy/grows.txt && printf 'new\\n' > copy/sub/only-local.txt"
            " && printf 'CONTENT\\n' > copy/changed.txt");
  const std::string copy = box.work + "/copy";

  const ProcessRun run = box.bivane("-q " + shell_quoted(remote("tree")) + " copy");
  const std::string said = run.out + run.err;
  // The text report of the differences, the remote side named without its
  // password.
  EXPECT_EQ(run.status, 1) << said;
  EXPECT_NE(run.out.find("Only in "), std::string::npos) << said;
  EXPECT_NE(run.out.find(" differ"), std::string::npos) << said;
  EXPECT_EQ(said.find("mixed objects"), std::string::npos) << said;
  EXPECT_EQ(said.find(kPassword), std::string::npos) << said;

  // The local copies of the remote files are local URLs made by text: the
  // local plug-in for this test only.
  register_local_file_system_plugin();
  struct Released {
    ~Released() { release_file_system_plugins(); }
  } released;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
  folders_test::ComparingApp app;
  app.all_documents_options = options.get();
  // Sizes decide when they differ, dates never: equal sizes are compared.
  SFolderComparisonCriteria& criteria = get_folder_options_from_config(*options)->comparison;
  criteria.use_size = true;
  criteria.different_date_mean_different_files = false;
  criteria.equal_date_mean_equal_files = false;
  VqNoUserInterface ui;
  ui.set_logging_enabled(false);
  QxBivaneDocumentSOptions sources(3);
  QelSerializableSmartPtr<QxFSCUrlUrl> left(
      new QxFSCUrlUrl(QelDescStr(wxString::FromUTF8(remote("tree"))), SQxUrlCreation(), nullptr));
  sources.source(0).set_url(left.get());
  sources.source(1).set_url(make_local_url(QelDescStr(wxString::FromUTF8(copy)), false).get());
  QelSmartPtr<QxBivaneFoldersDocument> document(
      dynamic_cast<QxBivaneFoldersDocument*>(qx_folders_document_type().create_document()));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->initialise(&app, sources, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui).code(),
            QEL_OK);
  const QelSavedError loaded = document->load_and_compare(&ui);
  ASSERT_EQ(loaded.code(), QEL_OK) << utf8(loaded.get_message());
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);

  std::set<std::string> ours;
  pairing_lines(document->items().root(), served("tree"), copy, ours);
  std::istringstream diff(box.shell("diff -rq " + shell_quoted(served("tree")) + " copy").out);
  std::set<std::string> theirs;
  for (std::string line; std::getline(diff, line);) {
    const std::string::size_type at = line.find(" copy");
    if (at != std::string::npos) line.replace(at + 1, 4, copy);
    if (line.rfind("Files ", 0) != 0) theirs.insert(line);
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(theirs.size(), 3u) << "gone.txt, only-local.txt and kind";
  const QxFolderItemNode* grows = document->find_item(QEL_STR(u"grows.txt"));
  ASSERT_NE(grows, nullptr);
  EXPECT_TRUE(grows->item.identities.quick.complete);
  EXPECT_FALSE(grows->item.are_items_identical(0, 1));
  const QxFolderItemNode* deep = document->find_item(QEL_STR(u"sub/deep"));
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(deep->item.identities.is_folder[0] && deep->item.identities.is_folder[1]);
  for (const char* name : {"same.txt", "sub/deep/both.txt", "sp ace/x", "changed.txt"}) {
    SCOPED_TRACE(name);
    const QxFolderItemNode* node = document->find_item(QelDescStr(wxString::FromUTF8(name)));
    ASSERT_NE(node, nullptr);
    const int cmp = box.shell("cmp -s " + shell_quoted(served(std::string("tree/") + name)) + " " +
                              shell_quoted("copy/" + std::string(name)))
                        .status;
    ASSERT_TRUE(node->item.identities.detailed.complete) << utf8(node->item.error_state.get_message());
    EXPECT_EQ(node->item.are_items_identical(0, 1), cmp == 0);
  }
  EXPECT_EQ(app.opened.load(), 4) << "one item document per file of equal sizes";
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
  // A missing file, and without the test CA a server that is not trusted:
  // no comparison, and the fetch's own error reaches the user (not the
  // document lookup's "mixed objects types"), with or without a fixed type.
  const std::string missing = "https://127.0.0.1:" + std::to_string(port) + "/missing.txt";
  const struct {
    std::string command;
    const char* said;
  } failures[] = {
      {ca + "bivane -q " + shell_quoted(missing) + " same.txt", "HTTP response code said error"},
      {ca + "bivane -q --doc-type texts " + shell_quoted(missing) + " same.txt", "HTTP response code said error"},
      {"bivane -q " + shell_quoted(url) + " same.txt", "SSL"},
  };
  for (const auto& f : failures) {
    const ProcessRun run = box.shell(f.command);
    EXPECT_EQ(run.status, 255) << f.command;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find("error 1001: "), std::string::npos) << f.command << said;
    EXPECT_NE(said.find(f.said), std::string::npos) << f.command << said;
    EXPECT_EQ(said.find("mixed objects"), std::string::npos) << f.command << said;
  }
  if (server > 0) kill(server, SIGTERM);
}

}  // namespace
