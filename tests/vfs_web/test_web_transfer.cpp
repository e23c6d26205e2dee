// Easy handles set up for a site against pyftpdlib on 127.0.0.1 (a login
// with a password, writable): a download and an upload judged by cmp, a
// name with a blank, "#" and "%" reaching the right file, a local write
// failure failing the transfer, and the protocol trace showing
// "PASS -------", never the password. Request URLs and the CA bundle rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_commands.h"
#include "vfs/web/web_list_handler.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_recovery.h"
#include "vfs/web/web_transfer.h"
#include "vfs/web/web_worker.h"
#include "web_sshd.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

constexpr uint32_t kDownloadMode = 0x60A;
constexpr uint32_t kUploadMode = 0x221;
constexpr const char* kPassword = "s3cr3t-Pw!";

QxFSCUrlSiteDefinition site(const std::string& url) { return QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(url))); }

TEST(WebTransfer, RequestUrlsAndCaBundle) {
  const QxFSCUrlSiteDefinition ftp = site("ftp://u:p@files.example:2121/ignored");
  EXPECT_EQ(qx_web_request_url(ftp, text("/dir with space/\xc3\xa9 #1%.txt"), QelDescStr()),
            "ftp://files.example:2121/dir%20with%20space/%C3%A9%20%231%25.txt");
  EXPECT_EQ(qx_web_request_url(site("https://www.example"), text("a?b"), text("x=1")),
            "https://www.example/a%3Fb?x=1");
  setenv("BIVANE_CA_BUNDLE", "/etc/chosen.pem", 1);
  EXPECT_EQ(qx_web_ca_bundle_path(), "/etc/chosen.pem");
  unsetenv("BIVANE_CA_BUNDLE");
  EXPECT_EQ(qx_web_ca_bundle_path(), "");  // none beside the test program: libcurl's default
}

// The trace of a handle, as the connection log takes it.
int collect_trace(CURL*, curl_infotype type, char* data, size_t size, void* log) {
  std::string marker;
  QelDescStr line;
  if (web_commands::trace_text(type, data, size, marker, line)) {
    *static_cast<std::string*>(log) +=
        utf8(web_commands::trace_line(QEL_STR(u"ftp"), QEL_STR(u"127.0.0.1"), marker, line)) + "\n";
  }
  return 0;
}

// One transfer of the site's path with the local file, set up as the
// plug-in sets it up; libcurl's code, and the handler's last status.
CURLcode perform(const QxFSCUrlSiteDefinition& target, const std::string& path, CQELFile& file, bool upload,
                 std::string* trace, int32_t* status,
                 const QxFSCUrlRemoteSiteOptions& options = QxFSCUrlRemoteSiteOptions()) {
  CURL* handle = curl_easy_init();
  EXPECT_EQ(qx_web_setup_handle(handle, target, options, trace ? collect_trace : nullptr, trace), QEL_OK);
  const std::string url = qx_web_request_url(target, text(path), QelDescStr());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  QxFSCUrlFileHandler handler(upload, file);
  handler.attach(handle);
  const CURLcode code = curl_easy_perform(handle);
  if (status) *status = handler.status();
  curl_easy_cleanup(handle);
  return code;
}

// A command job's request sent as the plug-in sends it: no body, the
// commands before the transfer (FTP) or after connecting (SFTP).
CURLcode send_commands(const QxFSCUrlSiteDefinition& target, int32_t kind, const std::string& path,
                       const std::string& source, const QxFSCUrlRemoteSiteOptions& options = QxFSCUrlRemoteSiteOptions(),
                       const QelDateTime& date = QelDateTime(), uint32_t features = 0) {
  web_commands::SCommandRequest request;
  EXPECT_EQ(web_commands::command_request(kind, target, text(path), text(source), date, features, request), QEL_OK);
  CURL* handle = curl_easy_init();
  EXPECT_EQ(qx_web_setup_handle(handle, target, options, nullptr, nullptr), QEL_OK);
  curl_slist* commands = nullptr;
  for (const std::string& command : request.commands) commands = curl_slist_append(commands, command.c_str());
  curl_easy_setopt(handle, request.before_transfer ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, commands);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  curl_slist_free_all(commands);
  return code;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A suite with one server of its own: its folder, port and pid.
template <class Suite>
class ServerSuite : public ::testing::Test {
 protected:
  static void end_suite() {
    if (s_server > 0) kill(s_server, SIGTERM);
    command_output("rm -rf " + shell_quoted(s_root));
    curl_global_cleanup();
  }
  static bool running() { return s_server > 0 && connects(s_port); }
  // A missing tool skips the suite; one installed whose server did not come
  // up fails it, with the server's log.
  static void require_server() {
    if (!s_missing.empty()) GTEST_SKIP() << s_missing << " missing (scripts/install-deps)";
    if (!running()) {
      FAIL() << "installed but not started: " << command_output("cd " + shell_quoted(s_root) + " && tail -n 20 *log 2>&1");
    }
  }

  static inline std::string s_missing;

  static inline std::string s_root;
  static inline int s_port = 0;
  static inline int s_server = 0;
};

class FtpTransfer : public ServerSuite<FtpTransfer> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char name[] = "/tmp/bivane-transfer-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    s_root = name;
    command_output("mkdir -p " + shell_quoted(s_root + "/srv/dir with space") + " && head -c 1048577 /dev/urandom > " +
                   shell_quoted(s_root + "/srv/dir with space/big #1%.bin") + " && printf other > " +
                   shell_quoted(s_root + "/srv/dir with space/big ") + " && head -c 300000 /dev/urandom > " +
                   shell_quoted(s_root + "/local.bin"));
    if (command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n") {
      s_missing = "python3-pyftpdlib";
      return;
    }
    s_port = free_loopback_port();
    s_server = start_in_background("/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p " + std::to_string(s_port) +
                                       " -w -u alice -P " + shell_quoted(kPassword) + " -d " +
                                       shell_quoted(s_root + "/srv"),
                                   s_root + "/log");
    wait_for_port(s_port);
  }
  static void TearDownTestSuite() { end_suite(); }
  void SetUp() override {
    require_server();
  }

  static CURLcode run(const std::string& path, CQELFile& file, bool upload, std::string& trace, int32_t& status) {
    const QxFSCUrlSiteDefinition ftp =
        site("ftp://alice:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s_port));
    return perform(ftp, path, file, upload, &trace, &status);
  }

};

TEST_F(FtpTransfer, DownloadUploadAndTrace) {
  const std::string downloaded = s_root + "/got.bin";
  {
    CQELFile file(text(downloaded));
    ASSERT_EQ(file.open(kDownloadMode).code(), QEL_OK);
    std::string trace;
    int32_t status = 0;
    EXPECT_EQ(run("/dir with space/big #1%.bin", file, false, trace, status), CURLE_OK) << trace;
    EXPECT_EQ(status, QEL_OK);
    ASSERT_EQ(file.Close().code(), QEL_OK);
    EXPECT_NE(trace.find("ftp [127.0.0.1]: > PASS -------"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ftp [127.0.0.1]: > USER alice"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(kPassword), std::string::npos) << trace;
  }
  int status = -1;
  command_output("cmp " + shell_quoted(downloaded) + " " + shell_quoted(s_root + "/srv/dir with space/big #1%.bin"),
                 &status);
  EXPECT_EQ(status, 0);

  {
    CQELFile file(text(s_root + "/local.bin"));
    ASSERT_EQ(file.open(kUploadMode).code(), QEL_OK);
    std::string trace;
    int32_t code = 0;
    EXPECT_EQ(run("/dir with space/up loaded.bin", file, true, trace, code), CURLE_OK) << trace;
    EXPECT_LT(code, QEL_ERR_FIRST);  // the end of the file is a status, no error
    ASSERT_EQ(file.Close().code(), QEL_OK);
  }
  command_output("cmp " + shell_quoted(s_root + "/local.bin") + " " +
                     shell_quoted(s_root + "/srv/dir with space/up loaded.bin"),
                 &status);
  EXPECT_EQ(status, 0);
}

// MKD, RNFR/RNTO, RMD and DELE on the folder with a blank, seen in the
// served tree.
TEST_F(FtpTransfer, FolderAndFileCommands) {
  namespace K = web_commands::JobKind;
  const QxFSCUrlSiteDefinition ftp =
      site("ftp://alice:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s_port));
  const std::string served = s_root + "/srv/dir with space/";
  EXPECT_EQ(send_commands(ftp, K::kCreateFolder, "/dir with space/new dir", ""), CURLE_OK);
  EXPECT_TRUE(exists(served + "new dir"));
  EXPECT_EQ(send_commands(ftp, K::kRename, "/dir with space/re named", "/dir with space/new dir"), CURLE_OK);
  EXPECT_FALSE(exists(served + "new dir"));
  EXPECT_TRUE(exists(served + "re named"));
  EXPECT_EQ(send_commands(ftp, K::kRemoveFolder, "/dir with space/re named", ""), CURLE_OK);
  EXPECT_FALSE(exists(served + "re named"));
  EXPECT_EQ(send_commands(ftp, K::kDeleteFile, "/dir with space/big ", ""), CURLE_OK);
  EXPECT_FALSE(exists(served + "big "));
  EXPECT_TRUE(exists(served + "big #1%.bin"));
  // A command the server refuses fails the job.
  EXPECT_NE(send_commands(ftp, K::kRemoveFolder, "/dir with space/never there", ""), CURLE_OK);
}

size_t take_reply(char* data, size_t size, size_t count, void* handler) {
  return static_cast<QxFSCUrlListHandler*>(handler)->take(data, size, count);
}

// A metadata job's MLST: the reply's lines come through the header
// function, and its indented facts line describes the item.
TEST_F(FtpTransfer, MlstThroughTheHeaderFunction) {
  const QxFSCUrlSiteDefinition ftp =
      site("ftp://alice:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s_port));
  const QxFSCUrlRemoteSiteOptions options;
  const QxUrlPtr base = make_local_url(text(s_root), false);
  QxFSCache cache;
  QxFSCUrlListHandler handler(base.get(), &cache, QxFSCUrlListHandler::kMlstFormat);
  CURL* handle = curl_easy_init();
  ASSERT_EQ(qx_web_setup_handle(handle, ftp, options, nullptr, nullptr), QEL_OK);
  curl_slist* commands = curl_slist_append(nullptr, "MLST /dir with space/big #1%.bin");
  curl_easy_setopt(handle, CURLOPT_QUOTE, commands);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, take_reply);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &handler);
  const std::string url = qx_web_request_url(ftp, text("/"), QelDescStr());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  curl_slist_free_all(commands);
  ASSERT_EQ(handler.flush(), QEL_OK) << description();
  ASSERT_TRUE(handler.last_entry().has_value());
  EXPECT_EQ(utf8(handler.last_entry()->name), "big #1%.bin");
  EXPECT_TRUE(handler.last_entry()->is_file());
  EXPECT_EQ(handler.last_entry()->size, 1048577);
}

// A local file that cannot be written fails the transfer, with the file's
// code kept.
TEST_F(FtpTransfer, LocalWriteFailureFailsTheTransfer) {
  CQELFile file(text(s_root + "/local.bin"));
  ASSERT_EQ(file.open(kUploadMode).code(), QEL_OK);  // open for reading only
  std::string trace;
  int32_t status = 0;
  EXPECT_EQ(run("/dir with space/big #1%.bin", file, false, trace, status), CURLE_WRITE_ERROR);
  EXPECT_GE(status, QEL_ERR_FIRST);
  ASSERT_EQ(file.Close().code(), QEL_OK);
  EXPECT_EQ(command_output("wc -c < " + shell_quoted(s_root + "/local.bin")), "300000\n");
}

// An attempt of a job's transfer through its local side; a positive cut
// fails the transfer once that many bytes have moved through the handler.
curl_off_t g_cut = 0;
curl_off_t g_moved = 0;

size_t cut_transfer(char* buffer, size_t size, size_t count, void* handler) {
  const bool upload = static_cast<QxFSCUrlFileHandler*>(handler)->is_upload();
  if (g_cut > 0 && g_moved >= g_cut) return upload ? CURL_READFUNC_ABORT : 0;
  const size_t moved = QxFSCUrlFileHandler::transfer(buffer, size, count, handler);
  g_moved += static_cast<curl_off_t>(moved);
  return moved;
}

CURLcode attempt(const QxFSCUrlSiteDefinition& target, const std::string& path, QxWebLocalTransfer& local,
                 bool upload, const std::string& local_path, bool may_resume, std::string& trace, curl_off_t cut = 0) {
  CURL* handle = curl_easy_init();
  EXPECT_EQ(qx_web_setup_handle(handle, target, QxFSCUrlRemoteSiteOptions(), collect_trace, &trace), QEL_OK);
  const std::string url = qx_web_request_url(target, text(path), QelDescStr());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 16384L);
  const int32_t set_up = local.setup(handle, upload, text(local_path), may_resume);
  g_cut = cut;
  g_moved = 0;
  curl_easy_setopt(handle, upload ? CURLOPT_READFUNCTION : CURLOPT_WRITEFUNCTION, cut_transfer);
  const CURLcode code = set_up == QEL_OK ? curl_easy_perform(handle) : CURLE_READ_ERROR;
  curl_easy_cleanup(handle);
  return code;
}

// A download cut halfway resumes at the local position (REST) and ends
// equal to the server's file; without resume it starts over. An upload
// resumed appends after what the server already holds (APPE).
TEST_F(FtpTransfer, AttemptsResume) {
  const QxFSCUrlSiteDefinition ftp = site("ftp://alice:" + std::string(kPassword) + "@127.0.0.1:" +
                                          std::to_string(s_port));
  const std::string remote = s_root + "/srv/dir with space/big #1%.bin";
  const std::string target = s_root + "/resumed.bin";
  int status = -1;
  {
    QxWebLocalTransfer local;
    std::string trace;
    EXPECT_EQ(attempt(ftp, "/dir with space/big #1%.bin", local, false, target, true, trace, 100000),
              CURLE_WRITE_ERROR);
    const uint64_t cut_at = local.position();
    ASSERT_GT(cut_at, 0u);
    ASSERT_LT(cut_at, 1048577u);
    trace.clear();
    EXPECT_EQ(attempt(ftp, "/dir with space/big #1%.bin", local, false, target, true, trace), CURLE_OK);
    EXPECT_NE(trace.find("REST " + std::to_string(cut_at)), std::string::npos) << trace;
    EXPECT_EQ(local.close(), QEL_OK);
    command_output("cmp " + shell_quoted(target) + " " + shell_quoted(remote), &status);
    EXPECT_EQ(status, 0);
  }
  {
    QxWebLocalTransfer local;
    std::string trace;
    EXPECT_EQ(attempt(ftp, "/dir with space/big #1%.bin", local, false, target, true, trace, 100000),
              CURLE_WRITE_ERROR);
    trace.clear();
    EXPECT_EQ(attempt(ftp, "/dir with space/big #1%.bin", local, false, target, false, trace), CURLE_OK);
    EXPECT_EQ(trace.find("REST "), std::string::npos) << trace;
    EXPECT_EQ(local.position(), 1048577u);
    EXPECT_EQ(local.close(), QEL_OK);
    command_output("cmp " + shell_quoted(target) + " " + shell_quoted(remote), &status);
    EXPECT_EQ(status, 0);
  }
  {
    // The server holds the first 120000 bytes of what is being uploaded.
    command_output("head -c 120000 " + shell_quoted(s_root + "/local.bin") + " > " +
                   shell_quoted(s_root + "/srv/appended.bin"));
    QxWebLocalTransfer local;
    std::string trace;
    EXPECT_EQ(attempt(ftp, "/appended.bin", local, true, s_root + "/local.bin", true, trace, 1),
              CURLE_ABORTED_BY_CALLBACK);
    command_output("head -c 120000 " + shell_quoted(s_root + "/local.bin") + " > " +
                   shell_quoted(s_root + "/srv/appended.bin"));
    trace.clear();
    EXPECT_EQ(attempt(ftp, "/appended.bin", local, true, s_root + "/local.bin", true, trace), CURLE_OK);
    EXPECT_NE(trace.find("APPE "), std::string::npos) << trace;
    EXPECT_EQ(local.close(), QEL_OK);
    command_output("cmp " + shell_quoted(s_root + "/srv/appended.bin") + " " + shell_quoted(s_root + "/local.bin"),
                   &status);
    EXPECT_EQ(status, 0) << command_output("wc -c " + shell_quoted(s_root + "/srv/appended.bin")) << trace;
  }
  // A local file that cannot be opened sets nothing up.
  QxWebLocalTransfer missing;
  CURL* handle = curl_easy_init();
  EXPECT_NE(missing.setup(handle, true, text(s_root + "/no such file"), true), QEL_OK);
  EXPECT_FALSE(missing.has_file());
  curl_easy_cleanup(handle);
  EXPECT_TRUE(qx_web_may_resume(true, true, 0xAAA, false));
  EXPECT_FALSE(qx_web_may_resume(false, true, 0xAAA, false));
  EXPECT_FALSE(qx_web_may_resume(true, false, 0xAAA, true));
  EXPECT_FALSE(qx_web_may_resume(true, true, 0xAAA & ~QxWebFeature::resume_download, false));
  EXPECT_TRUE(qx_web_may_resume(true, true, 0xAAA & ~QxWebFeature::resume_download, true));
}

}  // namespace

namespace {

// Implicit FTPS from vsftpd with a certificate of a CA made here: accepted
// with that CA as the bundle, refused with the system's store; the check
// switched off by the site accepts it.
class FtpsTransfer : public ServerSuite<FtpsTransfer> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char name[] = "/tmp/bivane-ftps-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    s_root = name;
    if (command_output("command -v vsftpd >/dev/null && command -v openssl >/dev/null && echo yes") != "yes\n") {
      s_missing = "vsftpd or openssl";
      return;
    }
    const std::string script =
        "set -e; cd " + shell_quoted(s_root) + "; mkdir -p tree chroot; head -c 200000 /dev/urandom > tree/f.bin; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=BivaneTestCA -days 2; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1; "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext; echo ok";
    if (command_output("bash -c " + shell_quoted(script) + " 2>/dev/null | tail -1") != "ok\n") return;
    s_port = free_loopback_port();
    s_server = start_vsftpd(s_port, "implicit_ssl=YES\n", "implicit");
    wait_for_port(s_port);
    // Plain FTP that demands TLS after connecting (AUTH TLS).
    s_explicit_port = free_loopback_port();
    s_explicit_server = start_vsftpd(
        s_explicit_port, "implicit_ssl=NO\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n", "explicit");
    wait_for_port(s_explicit_port);
  }
  static int start_vsftpd(int port, const std::string& tls, const std::string& name) {
    const std::string config =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + s_root +
        "/tree\nlocal_enable=NO\nwrite_enable=NO\nanon_world_readable_only=NO\nseccomp_sandbox=NO\n"
        "secure_chroot_dir=" + s_root + "/chroot\npasv_enable=YES\npasv_address=127.0.0.1\nxferlog_enable=NO\n"
        "ssl_enable=YES\nallow_anon_ssl=YES\nrsa_cert_file=" + s_root + "/server.pem\n"
        "rsa_private_key_file=" + s_root + "/server.key\nssl_ciphers=HIGH\nrequire_ssl_reuse=NO\n" + tls;
    const std::string path = s_root + "/" + name + ".conf";
    command_output("printf '%s' " + shell_quoted(config) + " > " + shell_quoted(path));
    return start_in_background("vsftpd " + shell_quoted(path), s_root + "/" + name + ".log");
  }
  static void TearDownTestSuite() {
    unsetenv("BIVANE_CA_BUNDLE");
    if (s_explicit_server > 0) kill(s_explicit_server, SIGTERM);
    end_suite();
  }
  void SetUp() override {
    require_server();
  }

  static CURLcode download(const QxFSCUrlSiteDefinition& ftps, const std::string& target) {
    CQELFile file(text(target));
    EXPECT_EQ(file.open(kDownloadMode).code(), QEL_OK);
    const CURLcode code = perform(ftps, "/f.bin", file, false, nullptr, nullptr);
    EXPECT_EQ(file.Close().code(), QEL_OK);
    return code;
  }

  static inline int s_explicit_port = 0;
  static inline int s_explicit_server = 0;
};

TEST_F(FtpsTransfer, CertificateOfTheGivenCaOnly) {
  const QxFSCUrlSiteDefinition ftps = site("ftps://127.0.0.1:" + std::to_string(s_port));
  ASSERT_EQ(ftps.security, QxWebSecurity::kTls);
  setenv("BIVANE_CA_BUNDLE", (s_root + "/ca.pem").c_str(), 1);
  EXPECT_EQ(download(ftps, s_root + "/got.bin"), CURLE_OK);
  int status = -1;
  command_output("cmp " + shell_quoted(s_root + "/got.bin") + " " + shell_quoted(s_root + "/tree/f.bin"), &status);
  EXPECT_EQ(status, 0);

  unsetenv("BIVANE_CA_BUNDLE");
  EXPECT_EQ(download(ftps, s_root + "/refused.bin"), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(command_output("wc -c < " + shell_quoted(s_root + "/refused.bin")), "0\n");

  QxFSCUrlSiteDefinition unchecked = ftps;
  unchecked.ssl_verify_peer = false;
  unchecked.ssl_verify_host = false;
  EXPECT_EQ(download(unchecked, s_root + "/unchecked.bin"), CURLE_OK);
}

// AUTH TLS on a plain FTP site with explicit_auth; without it the server's
// demand for TLS refuses the login.
TEST_F(FtpsTransfer, ExplicitTls) {
  ASSERT_TRUE(connects(s_explicit_port));
  setenv("BIVANE_CA_BUNDLE", (s_root + "/ca.pem").c_str(), 1);
  QxFSCUrlSiteDefinition ftp = site("ftp://127.0.0.1:" + std::to_string(s_explicit_port));
  EXPECT_NE(download(ftp, s_root + "/plain.bin"), CURLE_OK);
  ftp.explicit_auth = true;
  EXPECT_EQ(download(ftp, s_root + "/explicit.bin"), CURLE_OK);
  int status = -1;
  command_output("cmp " + shell_quoted(s_root + "/explicit.bin") + " " + shell_quoted(s_root + "/tree/f.bin"), &status);
  EXPECT_EQ(status, 0);
  unsetenv("BIVANE_CA_BUNDLE");
  EXPECT_EQ(download(ftp, s_root + "/foreign.bin"), CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace

namespace {

// HTTP from Python's http.server: a file downloads whole; a 404 fails the
// transfer and stores no error page as the file.
TEST(HttpTransfer, StatusesFrom400Fail) {
  char name[] = "/tmp/bivane-http-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string root = name;
  command_output("mkdir -p " + shell_quoted(root + "/srv") + " && head -c 70000 /dev/urandom > " +
                 shell_quoted(root + "/srv/a b.bin"));
  int port = 0;
  const int server = start_http_server(root, root + "/log", port);
  if (!wait_for_port(port)) {
    kill(server, SIGTERM);
    FAIL() << "python3 http.server not started: " << command_output("cat " + shell_quoted(root + "/log"));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const QxFSCUrlSiteDefinition http = site("http://127.0.0.1:" + std::to_string(port));
  for (const bool present : {true, false}) {
    const std::string target = root + (present ? "/got.bin" : "/missing.bin");
    CQELFile file(text(target));
    ASSERT_EQ(file.open(kDownloadMode).code(), QEL_OK);
    const CURLcode code = perform(http, present ? "/a b.bin" : "/no such file", file, false, nullptr, nullptr);
    ASSERT_EQ(file.Close().code(), QEL_OK);
    if (present) {
      EXPECT_EQ(code, CURLE_OK);
      int status = -1;
      command_output("cmp " + shell_quoted(target) + " " + shell_quoted(root + "/srv/a b.bin"), &status);
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(code, CURLE_HTTP_RETURNED_ERROR);
      EXPECT_EQ(command_output("wc -c < " + shell_quoted(target)), "0\n");
    }
  }
  curl_global_cleanup();
  kill(server, SIGTERM);
  command_output("rm -rf " + shell_quoted(root));
}

}  // namespace

namespace {

// SFTP against OpenSSH's sshd (a test configuration: internal-sftp, keys
// only): a key with a passphrase; the host key checked against the
// known-hosts file, or against its MD5 as ssh-keygen -l -E md5 prints it;
// an unknown or changed key refused, also when no known-hosts file is set
// (the user's own list is used then); a wrong passphrase refused.
class SftpTransfer : public ServerSuite<SftpTransfer> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    s_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    (void)s_sshd.start("bivane-sftp",
                       "mkdir -p 'data/dir with space'; head -c 50000 /dev/urandom > 'data/dir with space/f.bin'");
    s_root = s_sshd.root;
    s_port = s_sshd.port;
    s_server = s_sshd.pid;
    s_missing = s_sshd.missing;
  }
  static void TearDownTestSuite() { end_suite(); }
  void SetUp() override {
    require_server();
    // No known-hosts file of the user's own.
    setenv("HOME", (s_root + "/home").c_str(), 1);
  }
  void TearDown() override { setenv("HOME", s_home.c_str(), 1); }

  QxFSCUrlSiteDefinition sftp_site() const {
    QxFSCUrlSiteDefinition sftp = site("sftp://" + SshdServer::user() + "@127.0.0.1:" + std::to_string(s_port));
    sftp.authentication_kind = QxWebAuthentication::kPrivateKey;
    sftp.private_key_file_path = text(s_root + "/user");
    sftp.private_key_passphrase = text("my phrase");
    return sftp;
  }
  CURLcode download(const QxFSCUrlSiteDefinition& sftp, const QxFSCUrlRemoteSiteOptions& options,
                    const std::string& target) {
    CQELFile file(text(target));
    EXPECT_EQ(file.open(kDownloadMode).code(), QEL_OK);
    const CURLcode code =
        perform(sftp, s_root + "/data/dir with space/f.bin", file, false, nullptr, nullptr, options);
    EXPECT_EQ(file.Close().code(), QEL_OK);
    return code;
  }
  bool same_as_served(const std::string& target) {
    int status = -1;
    command_output("cmp " + shell_quoted(target) + " " + shell_quoted(s_root + "/data/dir with space/f.bin"), &status);
    return status == 0;
  }

  static inline std::string s_home;
  static inline SshdServer s_sshd;
};

// mkdir, rename, rmdir and rm with paths holding blanks and a quote.
TEST_F(SftpTransfer, FolderAndFileCommands) {
  namespace K = web_commands::JobKind;
  QxFSCUrlRemoteSiteOptions options;
  options.ssh_known_hosts_path = text(s_root + "/known_hosts");
  const QxFSCUrlSiteDefinition sftp = sftp_site();
  const std::string data = s_root + "/data/";
  EXPECT_EQ(send_commands(sftp, K::kCreateFolder, data + "new \"folder\"", "", options), CURLE_OK);
  EXPECT_TRUE(exists(data + "new \"folder\""));
  EXPECT_EQ(send_commands(sftp, K::kRename, data + "re named", data + "new \"folder\"", options), CURLE_OK);
  EXPECT_TRUE(exists(data + "re named"));
  EXPECT_EQ(send_commands(sftp, K::kRemoveFolder, data + "re named", "", options), CURLE_OK);
  EXPECT_FALSE(exists(data + "re named"));
  command_output("printf x > " + shell_quoted(data + "gone soon"));
  EXPECT_EQ(send_commands(sftp, K::kDeleteFile, data + "gone soon", "", options), CURLE_OK);
  EXPECT_FALSE(exists(data + "gone soon"));
}

TEST_F(SftpTransfer, HostKeysAndPassphrase) {
  QxFSCUrlRemoteSiteOptions options;
  options.ssh_known_hosts_path = text(s_root + "/known_hosts");
  EXPECT_EQ(download(sftp_site(), options, s_root + "/known.bin"), CURLE_OK);
  EXPECT_TRUE(same_as_served(s_root + "/known.bin"));

  options.ssh_known_hosts_path = text(s_root + "/changed");
  EXPECT_NE(download(sftp_site(), options, s_root + "/changed.bin"), CURLE_OK);
  EXPECT_FALSE(same_as_served(s_root + "/changed.bin"));

  // No known-hosts file set and none of the user's: refused.
  options.ssh_known_hosts_path = QelDescStr();
  EXPECT_NE(download(sftp_site(), options, s_root + "/unknown.bin"), CURLE_OK);
  EXPECT_FALSE(same_as_served(s_root + "/unknown.bin"));

  QxFSCUrlSiteDefinition pinned = sftp_site();
  pinned.ssh_verify_server_pubkey_md5 = true;
  const std::string md5 = command_output("cat " + shell_quoted(s_root + "/md5"));
  pinned.ssh_server_pubkey_md5 = text(md5.substr(0, 32));
  ASSERT_TRUE(pinned.uses_host_key_md5()) << md5;
  EXPECT_EQ(download(pinned, options, s_root + "/pinned.bin"), CURLE_OK);
  EXPECT_TRUE(same_as_served(s_root + "/pinned.bin"));
  pinned.ssh_server_pubkey_md5 = text(std::string(32, '0'));
  EXPECT_NE(download(pinned, options, s_root + "/wrong_md5.bin"), CURLE_OK);

  options.ssh_known_hosts_path = text(s_root + "/known_hosts");
  QxFSCUrlSiteDefinition wrong = sftp_site();
  wrong.private_key_passphrase = text("not my phrase");
  EXPECT_NE(download(wrong, options, s_root + "/denied.bin"), CURLE_OK);
  EXPECT_FALSE(same_as_served(s_root + "/denied.bin"));
}

// A login through ssh-agent (its key authorised, none given to the site);
// with the agent gone the login is refused.
TEST_F(SftpTransfer, AgentLogin) {
  const std::string agent = s_root + "/agent.sock";
  const int agent_pid = s_sshd.start_agent(agent);
  ASSERT_GT(agent_pid, 0);
  const char* before = std::getenv("SSH_AUTH_SOCK");
  const std::string kept = before ? before : "";
  setenv("SSH_AUTH_SOCK", agent.c_str(), 1);
  QxFSCUrlRemoteSiteOptions options;
  options.ssh_known_hosts_path = text(s_root + "/known_hosts");
  QxFSCUrlSiteDefinition sftp = sftp_site();
  sftp.authentication_kind = QxWebAuthentication::kAgent;
  sftp.private_key_file_path = QelDescStr();
  sftp.private_key_passphrase = QelDescStr();
  EXPECT_EQ(download(sftp, options, s_root + "/agent.bin"), CURLE_OK);
  EXPECT_TRUE(same_as_served(s_root + "/agent.bin"));
  kill(agent_pid, SIGTERM);
  for (int i = 0; i < 100 && access(agent.c_str(), F_OK) == 0; ++i) usleep(20000);
  EXPECT_NE(download(sftp, options, s_root + "/no_agent.bin"), CURLE_OK);
  if (before) {
    setenv("SSH_AUTH_SOCK", kept.c_str(), 1);
  } else {
    unsetenv("SSH_AUTH_SOCK");
  }
}

// The worker on SFTP: a folder with a space listed into the site's cache; a
// file's metadata from its folder's listing (SFTP lists no file), a missing
// name known absent; a folder made and removed.
TEST_F(SftpTransfer, WorkerListsAndQueriesMetadata) {
  QxFSCUrlRemoteSiteOptions options;
  options.ssh_known_hosts_path = text(s_root + "/known_hosts");
  QxWebWorker worker{options};
  const auto site = std::make_shared<QxWebSite>(sftp_site());
  const std::string folder = s_root + "/data/dir with space";
  auto run = [&](QxWebJobKind kind, const std::string& path) {
    QelSmartPtr<QxWebTransferJob> job(
        new QxWebTransferJob(kind, site, make_local_url(text(path), false), worker.hooks()));
    EXPECT_EQ(worker.queue_job(job), QEL_OK);
    for (int i = 0; i < 3000 && !job->is_ended(); ++i) usleep(10000);
    return job->get_result().code();
  };
  auto record = [&](const std::string& path, SQxFileMetaData& out) {
    return site->cache.get_metadata(make_local_url(text(path), false).get(), out).code();
  };
  SQxFileMetaData meta;
  ASSERT_EQ(run(QxWebJobKind::get_metadata, folder + "/f.bin"), QEL_OK) << description();
  ASSERT_EQ(record(folder + "/f.bin", meta), QEL_OK);
  EXPECT_FALSE(meta.is_folder);
  EXPECT_FALSE(meta.deleted);
  EXPECT_EQ(meta.size, 50000.0);
  ASSERT_EQ(run(QxWebJobKind::get_metadata, folder + "/none"), QEL_OK);
  ASSERT_EQ(record(folder + "/none", meta), QEL_OK);
  EXPECT_TRUE(meta.deleted);
  ASSERT_EQ(run(QxWebJobKind::list_folder, folder), QEL_OK) << description();
  ASSERT_EQ(record(folder + "/f.bin", meta), QEL_OK);
  EXPECT_EQ(meta.size, 50000.0);
  ASSERT_EQ(run(QxWebJobKind::create_folder, folder + "/made here"), QEL_OK) << description();
  EXPECT_TRUE(exists(folder + "/made here"));
  ASSERT_EQ(run(QxWebJobKind::remove_folder, folder + "/made here"), QEL_OK) << description();
  EXPECT_FALSE(exists(folder + "/made here"));
  worker.stop();
}

}  // namespace

namespace {

// An HTTP download through tinyproxy with BasicAuth: the right login passes
// and the sent Proxy-Authorization value is masked in the trace; a wrong
// one fails; an excluded host goes direct (the proxy sees no request).
TEST(ProxyTransfer, TinyproxyWithBasicAuth) {
  if (command_output("command -v tinyproxy").empty()) GTEST_SKIP() << "tinyproxy missing (scripts/install-deps)";
  char name[] = "/tmp/bivane-proxy-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string root = name;
  command_output("mkdir -p " + shell_quoted(root + "/srv") + " && head -c 40000 /dev/urandom > " +
                 shell_quoted(root + "/srv/f.bin"));
  const int proxy_port = free_loopback_port();
  int http_port = 0;
  command_output("printf 'Port " + std::to_string(proxy_port) +
                 "\\nListen 127.0.0.1\\nTimeout 30\\nAllow 127.0.0.1\\nBasicAuth proxyuser proxy-pw\\nLogLevel Info\\n' > " +
                 shell_quoted(root + "/tinyproxy.conf"));
  const int proxy = start_in_background("tinyproxy -d -c " + shell_quoted(root + "/tinyproxy.conf"), root + "/proxy.log");
  const int server = start_http_server(root, root + "/http.log", http_port);
  const bool up = wait_for_port(proxy_port) && wait_for_port(http_port);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const QxFSCUrlSiteDefinition http = site("http://127.0.0.1:" + std::to_string(http_port));
  auto fetch = [&](const QxFSCUrlRemoteSiteOptions& options, const std::string& target, std::string* trace) {
    CQELFile file(text(target));
    EXPECT_EQ(file.open(kDownloadMode).code(), QEL_OK);
    const CURLcode code = perform(http, "/f.bin", file, false, trace, nullptr, options);
    EXPECT_EQ(file.Close().code(), QEL_OK);
    return code;
  };
  auto proxy_requests = [&] {
    return command_output("grep -c 'Request (file descriptor' " + shell_quoted(root + "/proxy.log"));
  };
  if (up) {
    QxFSCUrlRemoteSiteOptions options;
    options.use_proxy = true;
    options.http_proxy = VqUri(wxString::FromUTF8("//proxyuser:proxy-pw@127.0.0.1:" + std::to_string(proxy_port)));
    std::string trace;
    EXPECT_EQ(fetch(options, root + "/got.bin", &trace), CURLE_OK);
    int status = -1;
    command_output("cmp " + shell_quoted(root + "/got.bin") + " " + shell_quoted(root + "/srv/f.bin"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(proxy_requests(), "1\n");
    EXPECT_NE(trace.find("Proxy-Authorization: -------"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("proxy-pw"), std::string::npos);
    EXPECT_EQ(trace.find("cHJveHl1c2VyOnByb3h5LXB3"), std::string::npos) << trace;  // base64 of the login

    QxFSCUrlRemoteSiteOptions wrong(options);
    wrong.http_proxy = VqUri(wxString::FromUTF8("//proxyuser:bad@127.0.0.1:" + std::to_string(proxy_port)));
    EXPECT_EQ(fetch(wrong, root + "/refused.bin", nullptr), CURLE_HTTP_RETURNED_ERROR);

    QxFSCUrlRemoteSiteOptions excluded(options);
    excluded.use_no_proxy_mask = true;
    excluded.no_proxy_mask = text("localhost;127.0.0.1");
    EXPECT_EQ(fetch(excluded, root + "/direct.bin", nullptr), CURLE_OK);
    EXPECT_EQ(proxy_requests(), "2\n");
  }
  curl_global_cleanup();
  kill(proxy, SIGTERM);
  kill(server, SIGTERM);
  command_output("rm -rf " + shell_quoted(root));
  if (!up) FAIL() << "tinyproxy or http.server installed but not started";
}

}  // namespace

namespace {

// SITE UTIME against ProFTPD (mod_site_misc): the file's time afterwards is
// the date rounded down to the minute; a name holding "$0" is sent as it is.
class ProftpdDates : public ServerSuite<ProftpdDates> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char name[] = "/tmp/bivane-proftpd-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    s_root = name;
    if (access("/usr/sbin/proftpd", X_OK) != 0) {
      s_missing = "proftpd-core (conflicts with vsftpd)";
      return;
    }
    s_port = free_loopback_port();
    const std::string script =
        "set -e; cd " + shell_quoted(s_root) + "; mkdir srv; printf x > 'srv/odd $0 name.txt'; "
        "printf 'tester:%s:%s:%s::%s:/bin/sh\\n' \"$(openssl passwd -6 pro-pw)\" \"$(id -u)\" \"$(id -g)\" "
        "\"$PWD/srv\" > passwd; chmod 600 passwd; echo ok";
    if (command_output("bash -c " + shell_quoted(script) + " 2>&1 | tail -1") != "ok\n") return;
    const std::string config = "ServerType standalone\nDefaultServer on\nPort " + std::to_string(s_port) +
                               "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUser " + trimmed("id -un") +
                               "\nGroup " + trimmed("id -gn") + "\nRootLogin on\nUseIPv6 off\nWtmpLog off\n"
                               "ScoreboardFile " + s_root + "/scoreboard\nPidFile " + s_root + "/proftpd.pid\n"
                               "DelayTable none\nLoadModule mod_site_misc.c\nAuthOrder mod_auth_file.c\n"
                               "AuthUserFile " + s_root + "/passwd\nRequireValidShell off\nDefaultRoot ~\n"
                               "TimesGMT on\n<Directory />\n  AllowOverwrite on\n</Directory>\n";
    command_output("printf '%s' " + shell_quoted(config) + " > " + shell_quoted(s_root + "/proftpd.conf"));
    s_server = start_in_background("/usr/sbin/proftpd -n -c " + shell_quoted(s_root + "/proftpd.conf"), s_root + "/log");
    wait_for_port(s_port);
  }
  static void TearDownTestSuite() { end_suite(); }
  void SetUp() override {
    require_server();
  }
  static std::string trimmed(const std::string& command) {
    std::string out = command_output(command);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(ProftpdDates, SiteUtimeRoundsToTheMinute) {
  const QxFSCUrlSiteDefinition ftp = site("ftp://tester:pro-pw@127.0.0.1:" + std::to_string(s_port));
  QelDateTime date;
  date.set(utc_seconds("2024-01-02 03:04:59"), true);
  EXPECT_EQ(send_commands(ftp, web_commands::JobKind::kSetModificationTime, "/odd $0 name.txt", "",
                          QxFSCUrlRemoteSiteOptions(), date, 0xFFF),
            CURLE_OK)
      << command_output("cat " + shell_quoted(s_root + "/log"));
  EXPECT_EQ(command_output("stat -c %Y " + shell_quoted(s_root + "/srv/odd $0 name.txt")),
            std::to_string(utc_seconds("2024-01-02 03:04:00")) + "\n");
}

}  // namespace
