// The texts of web transfers: the user and password option, escaped
// request paths, names that would end a command, SFTP quoting, the
// modification-time command filled in one pass, the masked protocol trace,
// and the data-port list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_commands.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "web_test_util.h"

using namespace web_test;
using namespace web_commands;

namespace {

QxFSCUrlSiteDefinition site(const std::string& url) { return QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(url))); }

TEST(WebCommands, UserAndPassword) {
  QxFSCUrlRemoteSiteOptions options;
  options.anonymous_email = text("me+you@example.org");
  struct Case {
    const char* url;
    int32_t kind;  // -1: as folded in
    const char* expected;
  };
  const Case cases[] = {
      {"ftp://files.example", -1, "anonymous:me%2Byou%40example.org"},
      {"sftp://files.example", 0, "anonymous:"},
      {"http://www.example", -1, ""},
      {"ftp://u%40x:p%3Aw%C3%A9@h", -1, "u@x:p:w\xc3\xa9"},
      {"sftp://bob@h", -1, "bob:"},
      {"sftp://bob:ignored@h", 2, "bob:"},
  };
  for (const Case& c : cases) {
    QxFSCUrlSiteDefinition s = site(c.url);
    if (c.kind >= 0) s.authentication_kind = c.kind;
    EXPECT_EQ(make_user_password(s, options), c.expected) << c.url;
  }
}

TEST(WebCommands, PathsAndNames) {
  EXPECT_EQ(escape_request_path(text("/dir/a b#c?d%e/\xc3\xa9~x-y_z.t")), "/dir/a%20b%23c%3Fd%25e/%C3%A9~x-y_z.t");
  EXPECT_EQ(escape("a/b c"), "a%2Fb%20c");

  EXPECT_EQ(check_command_text(text("a name with spaces and \"quotes\"")), QEL_OK);
  for (const std::string& bad : {std::string("x\r\nDELE y"), std::string("x\ny"), std::string("x\0y", 3)}) {
    EXPECT_EQ(check_command_text(text(bad)), QEL_ERR_BAD_NAME);
  }

  struct Quote {
    const char* path;
    const char* expected;
  };
  const Quote quotes[] = {{"/home/u/new folder", "\"/home/u/new folder\""},
                          {"/a \"b\"", "\"/a \\\"b\\\"\""},
                          {"/a\"b", "/a\"b"},
                          {"/tab\there\\x", "\"/tab\there\\\\x\""},
                          {"/plain", "/plain"}};
  for (const Quote& q : quotes) EXPECT_EQ(utf8(sftp_path(text(q.path))), q.expected) << q.path;
}

TEST(WebCommands, CommandsFilledOnce) {
  EXPECT_EQ(utf8(fill_command(text("MKD $0"), text("dir with $0 and $$"))), "MKD dir with $0 and $$");
  QelDateTime date;
  date.set(utc_seconds("2024-01-02 03:04:59"), true);
  date.add(0.9 / 86400.0);
  EXPECT_EQ(utf8(modification_time_command(text("SITE UTIME $$0 $0"), date, text("x $0 $$0.txt"))),
            "SITE UTIME 202401020304 x $0 $$0.txt");
  EXPECT_EQ(utf8(modification_time_command(text("MDTM $$0 $0"), date, text("n"))), "MDTM 202401020304 n");
}

TEST(WebCommands, CommandRequests) {
  QelDateTime date;
  date.set(utc_seconds("2024-01-02 03:04:05"), true);
  struct Case {
    const char* site;
    int32_t kind;
    const char* path;
    const char* source;
    uint32_t features;
    int32_t result;
    const char* url;
    std::vector<std::string> commands;
  };
  namespace K = web_commands::JobKind;
  const Case cases[] = {
      {"ftp://h", K::kCreateFolder, "/a/new dir", "", 0, QEL_OK, "ftp://h/a/", {"MKD new dir"}},
      {"ftp://h", K::kRemoveFolder, "/a/old", "", 0, QEL_OK, "ftp://h/a/", {"RMD old"}},
      {"ftp://h", K::kDeleteFile, "/f #1", "", 0, QEL_OK, "ftp://h/", {"DELE f #1"}},
      {"ftp://h", K::kRename, "/a/y", "/a/x", 0, QEL_OK, "ftp://h/a/", {"RNFR x", "RNTO y"}},
      {"ftp://h", K::kRename, "/b/y", "/a/x", 0, QEL_ERR_NOT_SUPPORTED, "", {}},
      {"ftp://h", K::kSetModificationTime, "/d/n", "", 0xFFF, QEL_OK, "ftp://h/d/", {"SITE UTIME 202401020304 n"}},
      {"ftp://h", K::kSetModificationTime, "/d/n", "", 0xFFC, QEL_OK, "ftp://h/d/", {"MDTM 202401020304 n"}},
      {"ftp://h", K::kSetModificationTime, "/d/n", "", 0xFF0, QEL_OK, "ftp://h/d/", {}},
      {"sftp://h", K::kCreateFolder, "/home/u/new folder", "", 0, QEL_OK, "sftp://h/home/u/",
       {"mkdir \"/home/u/new folder\""}},
      {"sftp://h", K::kDeleteFile, "/x\"y", "", 0, QEL_OK, "sftp://h/", {"rm /x\"y"}},
      {"sftp://h", K::kRename, "/a/y z", "/a/x", 0, QEL_OK, "sftp://h/a/", {"rename /a/x \"/a/y z\""}},
      {"sftp://h", K::kSetModificationTime, "/a", "", 0xFFF, QEL_ERR_NOT_SUPPORTED, "", {}},
      {"http://h", K::kCreateFolder, "/a", "", 0, QEL_ERR_NOT_SUPPORTED, "", {}},
      {"http://h", K::kRename, "/a", "/b", 0, QEL_ERR_NOT_SUPPORTED, "", {}},
      {"ftp://h", K::kDownload, "/a", "", 0, QEL_ERR_NOT_SUPPORTED, "", {}},
      {"ftp://h", K::kCreateFolder, "/a\r\nDELE b", "", 0, QEL_ERR_BAD_NAME, "", {}},
      {"sftp://h", K::kRename, "/a", "/b\n", 0, QEL_ERR_BAD_NAME, "", {}},
  };
  for (const Case& c : cases) {
    web_commands::SCommandRequest request;
    const int32_t result =
        command_request(c.kind, site(c.site), text(c.path), text(c.source), date, c.features, request);
    EXPECT_EQ(result, c.result) << c.site << " " << c.path;
    if (result != QEL_OK) continue;
    EXPECT_EQ(request.url, c.url) << c.path;
    EXPECT_EQ(request.commands, c.commands) << c.path;
    EXPECT_EQ(request.before_transfer, std::string(c.site).rfind("ftp:", 0) == 0);
  }
}

TEST(WebCommands, TraceMasksSecrets) {
  std::string marker;
  QelDescStr line;
  const std::string pass = "PASS s3cr3t\r\n";
  ASSERT_TRUE(trace_text(2, pass.data(), pass.size(), marker, line));
  EXPECT_EQ(marker, ">");
  EXPECT_EQ(utf8(line), "PASS -------");
  const std::string request =
      "GET /f HTTP/1.1\r\nHost: h\r\nauthorization: Basic dXNlcjpwYXNz\r\nProxy-Authorization: Basic cHJveHk=\r\n\r\n";
  ASSERT_TRUE(trace_text(2, request.data(), request.size(), marker, line));
  EXPECT_EQ(utf8(line),
            "GET /f HTTP/1.1\r\nHost: h\r\nauthorization: -------\r\nProxy-Authorization: -------");
  const std::string text_piece = "  Connected to h (127.0.0.1) port 21\n";
  ASSERT_TRUE(trace_text(0, text_piece.data(), text_piece.size(), marker, line));
  EXPECT_EQ(marker, "c");
  EXPECT_EQ(utf8(line), "Connected to h (127.0.0.1) port 21");
  const std::string bad = "220 caf\xe9\r\n";
  ASSERT_TRUE(trace_text(1, bad.data(), bad.size(), marker, line));
  EXPECT_EQ(utf8(line), "<cryptic data>");
  for (int data_type = 3; data_type <= 6; ++data_type) EXPECT_FALSE(trace_text(data_type, "x", 1, marker, line));
  EXPECT_EQ(utf8(trace_line(text("ftps"), text("h.example"), ">", text("PASS -------"))),
            "ftps [h.example]: > PASS -------");
}

TEST(WebCommands, DataPorts) {
  int32_t port = 0;
  bool connecting = false;
  ASSERT_TRUE(parse_server_port("Server port 40123 connecting", port, connecting));
  EXPECT_EQ(port, 40123);
  EXPECT_TRUE(connecting);
  ASSERT_TRUE(parse_server_port("Server port 21", port, connecting));
  EXPECT_FALSE(connecting);
  EXPECT_FALSE(parse_server_port("Server port x", port, connecting));
  EXPECT_FALSE(parse_server_port("Server port 99999999999", port, connecting));

  int a = 0, b = 0, c = 0;
  QxFtpDataPorts ports;
  EXPECT_EQ(ports.track(&a, 5000, true), nullptr);
  EXPECT_EQ(ports.track(&b, 5001, true), nullptr);
  // The same port for another handle: both restart, the list stays.
  EXPECT_EQ(ports.track(&c, 5000, true), &a);
  EXPECT_EQ(ports.count(), 2u);
  // The secondary connection of a is done: its pair goes.
  EXPECT_EQ(ports.track(&a, -1, false), nullptr);
  EXPECT_EQ(ports.track(&c, 5000, true), nullptr);
  EXPECT_EQ(ports.track(&c, 5002, true), nullptr);
  EXPECT_EQ(ports.count(), 2u);
  ports.release(&b);
  ports.release(&c);
  EXPECT_EQ(ports.count(), 0u);
}

}  // namespace
