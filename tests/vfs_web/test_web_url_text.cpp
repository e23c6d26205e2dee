// A web URL's parts from its text: the site (with its login kind), the
// decoded path always from "/", the query as written, the request URL
// without user information and with the path escaped again; a script
// object's URL fields and connection options over the text's.
#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_test_interpreter.h"
#include "vfs/web/web_url_text.h"
#include "web_test_util.h"

namespace {

TEST(WebUrlText, PartsAndRequestUrl) {
  const struct {
    const char* text;
    const char* path;
    const char* query;
    int32_t kind;
    const char* request;
  } cases[] = {
      {"ftp://u:p%40ss@h:2121/dir/a%20b.txt?x=1", "/dir/a b.txt", "x=1", QxWebAuthentication::kPassword,
       "ftp://h:2121/dir/a%20b.txt?x=1"},
      {"ftp://h", "/", "", QxWebAuthentication::kAnonymous, "ftp://h/"},
      {"sftp://joe@h/home/joe/", "/home/joe/", "", QxWebAuthentication::kAgent, "sftp://h/home/joe/"},
      {"https://h/%23name%3F", "/#name?", "", QxWebAuthentication::kAnonymous, "https://h/%23name%3F"},
      {"http://h/a%25b?q=%20", "/a%b", "q=%20", QxWebAuthentication::kAnonymous, "http://h/a%25b?q=%20"},
  };
  for (const auto& c : cases) {
    const SQxWebUrlText made = qx_web_url_from_text(web_test::text(c.text));
    EXPECT_EQ(web_test::utf8(made.path), c.path) << c.text;
    EXPECT_EQ(web_test::utf8(made.query), c.query) << c.text;
    EXPECT_EQ(made.site.authentication_kind, c.kind) << c.text;
    EXPECT_EQ(qx_web_transfer_url(made.site, made.path, made.query), c.request) << c.text;
  }
  EXPECT_TRUE(qx_web_is_root(QelDescStr()));
  EXPECT_TRUE(qx_web_is_root(web_test::text("/")));
  EXPECT_FALSE(qx_web_is_root(web_test::text("/a")));
  EXPECT_EQ(web_test::utf8(qx_web_normalize_path(web_test::text("a/b"))), "/a/b");
}

TEST(WebUrlText, ScriptObjectOverrides) {
  vfs_test::Interpreter interpreter;
  QelScriptableObject* object = interpreter.object_of(
      u"({server: 'other', path: '/from/object', max_connections: 5, passive_mode: false, try_recursive: false,"
      u" ssh_server_pubkey_md5: '0123456789abcdef0123456789abcdef', ssh_verify_server_pubkey_md5: true,"
      u" private_key_file_path: '/keys/id', anonymous_connection: true})");
  ASSERT_NE(object, nullptr);
  const SQxWebUrlText sftp =
      qx_web_url_from_text(web_test::text("sftp://u:pw@h/a"), &interpreter.stack(), object);
  EXPECT_EQ(web_test::utf8(QelDescStr(sftp.site.GetServer())), "other");
  EXPECT_EQ(web_test::utf8(sftp.path), "/from/object");
  EXPECT_EQ(sftp.site.max_connections, 5);
  EXPECT_FALSE(sftp.site.passive_mode);
  EXPECT_FALSE(sftp.site.try_recursive);
  EXPECT_TRUE(sftp.site.uses_host_key_md5());
  EXPECT_EQ(web_test::utf8(sftp.site.private_key_file_path), "/keys/id");
  // Anonymous on SFTP is the agent's login.
  EXPECT_EQ(sftp.site.authentication_kind, QxWebAuthentication::kAgent);

  QelScriptableObject* named = interpreter.object_of(u"({authentication_kind: 'password', anonymous_connection: true})");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(qx_web_url_from_text(web_test::text("ftp://h/"), &interpreter.stack(), named).site.authentication_kind,
            QxWebAuthentication::kPassword);
  QelScriptableObject* anonymous = interpreter.object_of(u"({anonymous_connection: true})");
  EXPECT_EQ(qx_web_url_from_text(web_test::text("ftp://u:p@h/"), &interpreter.stack(), anonymous).site.authentication_kind,
            QxWebAuthentication::kAnonymous);
  // Neither member: a password login.
  QelScriptableObject* none = interpreter.object_of(u"({})");
  EXPECT_EQ(qx_web_url_from_text(web_test::text("ftp://h/"), &interpreter.stack(), none).site.authentication_kind,
            QxWebAuthentication::kPassword);
}

TEST(WebUrlText, ComposedPaths) {
  const struct {
    const char* path;
    const char* steps;
    const char* composed;  // null: 1042
  } cases[] = {{"/a/b", "..", "/a"},     {"/a", "..", "/"},          {"/", "..", nullptr},
               {"/a/b", "../../..", nullptr}, {"/a", "b/./c", "/a/b/c"}, {"/a/b", "../c", "/a/c"},
               {"", "x", "/x"}};
  for (const auto& c : cases) {
    QelDescStr out = web_test::text("unchanged");
    const int32_t code = qx_web_compose_path(web_test::text(c.path), web_test::text(c.steps), out);
    if (!c.composed) {
      EXPECT_EQ(code, QEL_ERR_BAD_PATH_JOIN) << c.path << " + " << c.steps;
      EXPECT_EQ(web_test::utf8(out), "unchanged");
      EXPECT_NE(web_test::description().find(std::string("could not compose steps ") + c.steps), std::string::npos);
      continue;
    }
    EXPECT_EQ(code, QEL_OK) << c.path << " + " << c.steps;
    EXPECT_EQ(web_test::utf8(out), c.composed) << c.path << " + " << c.steps;
  }
}

// The properties read back into an equal URL and site; the passphrase
// never goes out.
TEST(WebUrlText, PropertiesReadBack) {
  vfs_test::Interpreter interpreter;
  QelScriptableObject* made = interpreter.object_of(u"({private_key_passphrase: 'my phrase', max_connections: 4})");
  ASSERT_NE(made, nullptr);
  SQxWebUrlText url = qx_web_url_from_text(web_test::text("sftp://joe:pw@h:2222/home/a%20b?x=1"), &interpreter.stack(),
                                           made);
  url.site.authentication_kind = QxWebAuthentication::kPrivateKey;
  url.site.private_key_file_path = web_test::text("/keys/id");
  ASSERT_EQ(web_test::utf8(url.site.private_key_passphrase), "my phrase");
  QelScriptableObject* object = interpreter.object_of(u"({})");
  ASSERT_EQ(qx_web_export_url_fields(interpreter.stack(), url, *object), 0);
  EXPECT_EQ(interpreter.member(*object, u"path"), "'/home/a b'");
  EXPECT_EQ(interpreter.member(*object, u"query"), "'x=1'");
  EXPECT_EQ(interpreter.member(*object, u"authentication_kind"), "'private-key'");
  EXPECT_EQ(interpreter.member(*object, u"anonymous_connection"), "false");
  EXPECT_EQ(interpreter.member(*object, u"max_connections"), "4");
  EXPECT_EQ(interpreter.member(*object, u"private_key_passphrase"), "<undefined>");
  const SQxWebUrlText back =
      qx_web_url_from_text(web_test::text("sftp://other/"), &interpreter.stack(), object);
  EXPECT_EQ(web_test::utf8(back.path), "/home/a b");
  EXPECT_EQ(web_test::utf8(back.query), "x=1");
  EXPECT_EQ(web_test::utf8(QelDescStr(back.site.GetServer())), "h");
  EXPECT_EQ(back.site.authentication_kind, QxWebAuthentication::kPrivateKey);
  EXPECT_EQ(back.site.max_connections, 4);
  EXPECT_EQ(web_test::utf8(back.site.private_key_file_path), "/keys/id");
}

// A text typed where a web URL was: the same site and user share it; the
// same server (any case) without a user of its own takes this login; any
// other server keeps its own user or none, never this site's password. The
// connection options carry over in every case.
TEST(WebUrlText, AdoptedSites) {
  QxFSCUrlSiteDefinition mine = qx_web_url_from_text(web_test::text("ftp://joe:secret@Host.example:21/a")).site;
  mine.max_connections = 7;
  const struct {
    const char* other;
    bool shared;
    const char* user;      // of the adopted site
    bool has_password;
  } cases[] = {{"ftp://joe:secret@Host.example:21/b", true, "", false},
               {"FTP://host.EXAMPLE:21/b", false, "joe", true},
               {"ftp://ann:pw@host.example:21/b", false, "ann", true},
               {"ftp://elsewhere.example/b", false, "", false},
               {"ftp://host.example:2121/b", false, "", false},
               {"sftp://host.example/b", false, "", false},
               {"ftp://bob@elsewhere.example/b", false, "bob", false}};
  for (const auto& c : cases) {
    const QxFSCUrlSiteDefinition other = qx_web_url_from_text(web_test::text(c.other)).site;
    QxFSCUrlSiteDefinition adopted;
    EXPECT_EQ(qx_web_adopt_site(mine, other, adopted), c.shared) << c.other;
    if (c.shared) continue;
    EXPECT_EQ(web_test::utf8(QelDescStr(adopted.GetUser())), c.user) << c.other;
    EXPECT_EQ(adopted.has_password(), c.has_password) << c.other;
    EXPECT_EQ(web_test::utf8(QelDescStr(adopted.GetServer())), web_test::utf8(QelDescStr(other.GetServer())));
    EXPECT_EQ(adopted.max_connections, 7) << c.other;
    EXPECT_EQ(adopted.protocol, other.protocol) << c.other;
  }
}

}  // namespace
