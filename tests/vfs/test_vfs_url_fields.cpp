// URL values and plain script objects: a URL made from an object takes the
// members it finds and keeps the rest (its credentials in particular); the
// properties written from a value read back as an equal value, the port a
// number again.
#include <gtest/gtest.h>

#include <string>

#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpret_object.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "vfs/vfs_url_fields.h"
#include "vfs_test_interpreter.h"
#include "vfs_test_util.h"

using vfs_test::Interpreter;
using vfs_test::utf8;

namespace {

std::string parts(const VqUri& uri) {
  return utf8(uri.GetScheme()) + "|" + utf8(uri.GetUserInfo()) + "|" + utf8(uri.GetServer()) + "|" +
         utf8(uri.GetPort()) + "|" + utf8(uri.GetPath()) + "|" + utf8(uri.GetQuery()) + "|" +
         utf8(uri.GetFragment()) + "|" + std::to_string(uri.fields());
}

}  // namespace

TEST(VfsUrlFields, FromAnObject) {
  Interpreter interpreter;
  struct Row {
    const char16_t* object;
    const char* expected;
  } rows[] = {
      // Scheme, server and path: user and password stay.
      {u"({scheme: 'sftp', server: 'files.example', path: '/home'})",
       "sftp|joe:pw|files.example|21|/home|q=1|top|127"},
      // Absent and undefined members change nothing.
      {u"({scheme: undefined, query: undefined})", "ftp|joe:pw|host|21|/p|q=1|top|127"},
      // Numbers and booleans become their texts; the port a 32-bit integer.
      {u"({port: '8021', path: 42, fragment: true})", "ftp|joe:pw|host|8021|42|q=1|true|127"},
      {u"({port: 70.9})", "ftp|joe:pw|host|70|/p|q=1|top|127"},
      // Empty texts clear the component.
      {u"({query: '', fragment: ''})", "ftp|joe:pw|host|21|/p|||31"},
      // Credentials replace the value's own, each on its own.
      {u"({user: 'ann'})", "ftp|ann:pw|host|21|/p|q=1|top|127"},
      {u"({password: 'new'})", "ftp|joe:new|host|21|/p|q=1|top|127"},
      {u"({user: '', password: ''})", "ftp|:|host|21|/p|q=1|top|125"},
      // A member that cannot be converted is skipped, no exception escapes.
      {u"({server: {toString: function () { throw new Error('no'); }}, path: '/ok'})",
       "ftp|joe:pw|host|21|/ok|q=1|top|127"},
  };
  for (const Row& row : rows) {
    VqUri uri(wxS("ftp"), wxS("joe"), wxS("pw"), wxS("host"), 21, wxS("/p"), wxS("q=1"), wxS("top"));
    QelScriptableObject* object = interpreter.object_of(row.object);
    ASSERT_NE(object, nullptr);
    url_fields_from_script_object(interpreter.stack(), *object, uri);
    EXPECT_EQ(parts(uri), row.expected) << utf8(QelDescStr(row.object));
  }
}

TEST(VfsUrlFields, PropertiesReadBackAsAnEqualValue) {
  Interpreter interpreter;
  const VqUri uri(wxS("https"), wxS("joe"), wxS("pw"), wxS("example.org"), 8443, wxS("/a/b"), wxS("x=1"),
                  wxS("frag"));
  auto* object = new QelInterpretObject(interpreter.instance().runtime());
  QelIGCVariant hold(interpreter.stack());
  hold.set_object(object);
  EXPECT_EQ(url_fields_to_script_object(interpreter.stack(), uri, *object), 0);
  const struct {
    const char16_t* name;
    const char* text;
  } members[] = {{u"scheme", "'https'"}, {u"server", "'example.org'"}, {u"port", "'8443'"},
                 {u"path", "'/a/b'"},    {u"query", "'x=1'"},          {u"fragment", "'frag'"},
                 {u"password", "'pw'"},  {u"user", "'joe'"}};
  for (const auto& member : members) EXPECT_EQ(interpreter.member(*object, member.name), member.text);
  // Made back into a value: equal on every component, the port a number.
  VqUri back;
  url_fields_from_script_object(interpreter.stack(), *object, back);
  EXPECT_TRUE(back.equals_on(uri, VqUri::kAll)) << parts(back);
  EXPECT_EQ(utf8(back.GetPort()), "8443");
  // Absent components are written as empty texts.
  auto* bare = new QelInterpretObject(interpreter.instance().runtime());
  QelIGCVariant hold_bare(interpreter.stack());
  hold_bare.set_object(bare);
  EXPECT_EQ(url_fields_to_script_object(interpreter.stack(), VqUri(wxS("mailto:joe@example.org")), *bare), 0);
  EXPECT_EQ(interpreter.member(*bare, u"server"), "''");
  EXPECT_EQ(interpreter.member(*bare, u"path"), "'joe@example.org'");
}
