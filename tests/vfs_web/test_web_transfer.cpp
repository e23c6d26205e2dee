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
#include "vfs/web/web_commands.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_transfer.h"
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

class FtpTransfer : public ::testing::Test {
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
    if (command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n") return;
    s_port = free_loopback_port();
    s_server = start_in_background("/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p " + std::to_string(s_port) +
                                       " -w -u alice -P " + shell_quoted(kPassword) + " -d " +
                                       shell_quoted(s_root + "/srv"),
                                   s_root + "/log");
    wait_for_port(s_port);
  }
  static void TearDownTestSuite() {
    if (s_server > 0) kill(s_server, SIGTERM);
    command_output("rm -rf " + shell_quoted(s_root));
    curl_global_cleanup();
  }
  void SetUp() override {
    if (s_server <= 0 || !connects(s_port)) GTEST_SKIP() << "python3-pyftpdlib missing or not started";
  }

  // One transfer of the path with the local file; libcurl's code.
  static CURLcode run(const std::string& path, CQELFile& file, bool upload, std::string& trace, int32_t& status) {
    const QxFSCUrlSiteDefinition ftp =
        site("ftp://alice:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s_port));
    const QxFSCUrlRemoteSiteOptions options;
    CURL* handle = curl_easy_init();
    EXPECT_EQ(qx_web_setup_handle(handle, ftp, options, collect_trace, &trace), QEL_OK);
    const std::string url = qx_web_request_url(ftp, text(path), QelDescStr());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    QxFSCUrlFileHandler handler(upload, file);
    handler.attach(handle);
    const CURLcode code = curl_easy_perform(handle);
    status = handler.status();
    curl_easy_cleanup(handle);
    return code;
  }

  static std::string s_root;
  static int s_port;
  static int s_server;
};

std::string FtpTransfer::s_root;
int FtpTransfer::s_port = 0;
int FtpTransfer::s_server = 0;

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

}  // namespace
