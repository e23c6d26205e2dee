// URL values: parsing against python3's urllib.parse.urlsplit, setters and
// presence bits, masked equality and hashing, percent-decoding, and the XML
// form with the enciphered password judged by openssl's Blowfish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/text/qel_blowfish.h"
#include "foundation/text/qel_codecs.h"
#include "vfs/vfs_uri.h"
#include "vfs_test_util.h"

using vfs_test::utf8;
using vfs_test::wx;
using Node = XmlSerializer::Node;

namespace {

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// The value's XML text written as element "uri".
std::string xml_of(const VqUri& uri, bool force = false) {
  XmlSerializer serializer;
  EXPECT_EQ(uri.write_fields(serializer, QEL_STR(u"uri"), nullptr, force), QEL_OK);
  return utf8(serializer.to_text());
}

// The attribute of the element "uri" of the value's XML form, or "<absent>".
std::string attribute_of(const VqUri& uri, const char16_t* name) {
  XmlSerializer serializer;
  EXPECT_EQ(uri.write_fields(serializer, QEL_STR(u"uri"), nullptr, false), QEL_OK);
  Node* element = nullptr;
  EXPECT_EQ(serializer.open_element(nullptr, QEL_STR(u"uri"), &element), QEL_OK);
  QelDescStr value;
  if (serializer.read_attribute(element, QelDescStr(name), value) != QEL_OK) return "<absent>";
  return utf8(value);
}

// Reads the XML text into the value; the code of read_fields.
int32_t read_into(VqUri& uri, const std::string& xml) {
  XmlSerializer serializer;
  EXPECT_EQ(serializer.load_text(QelDescStr(xml.c_str(), -1, QelEncoding::utf8)), QEL_OK);
  return uri.read_fields(serializer, QEL_STR(u"uri"), nullptr);
}

std::string le64(uint64_t n) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(n >> (8 * i) & 0xFF);
  return out;
}

// Base64 of the plain bytes enciphered block by block with the key.
std::string encipher_raw(const std::string& plain, const char* key = "Tamar58!") {
  QelBlowfish::KeySchedule schedule;
  EXPECT_EQ(QelBlowfish::blowfish_setup(schedule, reinterpret_cast<const uint8_t*>(key), 8).code(), QEL_OK);
  QelDescStr cipher;
  EXPECT_EQ(QelBlowfish::blowfish_encrypt(
                schedule,
                QelDescStr(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int64_t>(plain.size()),
                           QelEncoding::raw_bytes),
                cipher)
                .code(),
            QEL_OK);
  return utf8(qel_base64_encode(cipher.get_data(), cipher.byte_length()));
}

std::string description() { return utf8(QelError::get_thread_description().text); }

}  // namespace

TEST(VqUri, BuiltFromPartsAndSetters) {
  // Port 0 is present and written; empty parts are absent.
  const VqUri parts(wxS("http"), wxString(), wxString(), wxS("host"), 0, wxString(), wxString(), wxString());
  EXPECT_EQ(parts.fields(), VqUri::kScheme | VqUri::kServer | VqUri::kPort);
  EXPECT_EQ(xml_of(parts), "<uri scheme=\"http\" server=\"host\" port=\"0\" />");

  VqUri uri;
  EXPECT_EQ(uri.fields(), 0u);
  // A user without password: "user:" present, no password, none written.
  uri.set_user_info(wxS("joe"), wxString());
  EXPECT_EQ(utf8(uri.GetUserInfo()), "joe:");
  EXPECT_TRUE(uri.HasUserInfo());
  EXPECT_FALSE(uri.has_password());
  EXPECT_EQ(xml_of(uri), "<uri username=\"joe\" />");
  // Both empty: ":" kept, the bit cleared.
  uri.set_user_info(wxString(), wxString());
  EXPECT_EQ(utf8(uri.GetUserInfo()), ":");
  EXPECT_FALSE(uri.HasUserInfo());

  uri.set_user_info(wxS("joe"), wxS("secret"));
  EXPECT_TRUE(uri.has_password());
  uri.clear_password();
  EXPECT_EQ(utf8(uri.GetUserInfo()), "joe:");
  EXPECT_TRUE(uri.HasUserInfo());
  uri.clear_user_info();
  EXPECT_FALSE(uri.HasUserInfo());

  uri.set_path(wxS("/p"));
  uri.set_query(wxS("q"));
  uri.set_fragment(wxS("f"));
  uri.set_port(8080);
  EXPECT_EQ(utf8(uri.GetPort()), "8080");
  uri.clear_path_query_fragment();
  EXPECT_EQ(uri.fields(), VqUri::kPort);
  EXPECT_TRUE(uri.GetPath().empty());
  uri.set_scheme(wxS("ftp"));
  uri.set_scheme(wxString());
  EXPECT_FALSE(uri.HasScheme());
}

TEST(VqUri, DisplayTextLeavesThePasswordOut) {
  VqUri uri(wxS("ftp"), wxS("joe"), wxS("s3cret"), wxS("example.org"), 21, wxS("/pub"), wxString(), wxString());
  EXPECT_NE(utf8(uri.BuildURI()).find("s3cret"), std::string::npos);
  EXPECT_EQ(utf8(uri.display_text()), "ftp://joe@example.org:21/pub");
  uri.set_user_info(wxString(), wxS("s3cret"));
  EXPECT_EQ(utf8(uri.display_text()), "ftp://example.org:21/pub");
}

TEST(VqUri, ComponentsOfRfc3986ExamplesAgreeWithPython) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  // RFC 3986 sections 1.1.2, 3 and 5.4 (the reference forms), a URN with
  // many colons, and a few with user information.
  const std::vector<std::string> texts = {
      "ftp://ftp.is.co.za/rfc/rfc1808.txt",
      "http://www.ietf.org/rfc/rfc2396.txt",
      "ldap://[2001:db8::7]/c=GB?objectClass?one",
      "mailto:John.Doe@example.com",
      "news:comp.infosystems.www.servers.unix",
      "tel:+1-816-555-1212",
      "telnet://192.0.2.16:80/",
      "urn:ietf:params:xml:ns:netconf:base:1.0",
      "foo://example.com:8042/over/there?name=ferret#nose",
      "g:h",
      "//g",
      "?y",
      "g;x?y#s",
      "../g",
      "#s",
      "http://user:pass@host:8080/p/a/t/h?query=1#frag",
      "https://user@Example.COM/%7Euser/%41",
      "file:///etc/hosts",
      // Bracketed hosts, which wxURI's own parser cannot read.
      "http://[::1]:80/x",
      "http://user:pw@[2001:db8::7]:8080/p?q=1#f",
      "https://[v1.fe]/x",
      "//[::ffff:192.0.2.1]",
  };
  std::string script =
      "import sys\nfrom urllib.parse import urlsplit\n"
      "for t in sys.stdin.read().split('\\n'):\n"
      "  if not t: continue\n"
      "  r = urlsplit(t)\n"
      "  userinfo, at, hostport = r.netloc.rpartition('@')\n"
      "  user = userinfo.partition(':')[0]\n"
      "  host, port = hostport, ''\n"
      "  if not hostport.endswith(']') and ':' in hostport: host, _, port = hostport.rpartition(':')\n"
      "  print('|'.join([r.scheme, user, host, port, r.path, r.query, r.fragment]))\n";
  std::string input;
  for (const std::string& t : texts) input += t + "\n";
  const std::string script_path = vfs_test::write_temp("urlsplit.py", script);
  const std::string input_path = vfs_test::write_temp("urls.txt", input);
  int status = -1;
  const std::string out = command_output("python3 " + script_path + " < " + input_path, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(lines.size(), texts.size());
  // Every component of every example agrees (urlsplit lower-cases the
  // scheme only, and these schemes are lower case already).
  std::vector<std::string> found;
  for (size_t i = 0; i < texts.size(); ++i) {
    const VqUri uri(wx(texts[i]));
    const std::string ours = utf8(uri.GetScheme()) + "|" + utf8(uri.GetUser()) + "|" + utf8(uri.GetServer()) + "|" +
                             utf8(uri.GetPort()) + "|" + utf8(uri.GetPath()) + "|" + utf8(uri.GetQuery()) + "|" +
                             utf8(uri.GetFragment());
    if (ours != lines[i]) found.push_back(texts[i] + " ours " + ours + " python " + lines[i]);
    // A bracketed host keeps its brackets, so the text builds back.
    if (texts[i].find('[') != std::string::npos) {
      EXPECT_EQ(utf8(uri.BuildURI()), texts[i]);
      EXPECT_EQ(uri.GetHostType(), texts[i].find("[v") != std::string::npos ? wxURI_IPVFUTURE : wxURI_IPV6ADDRESS)
          << texts[i];
    }
    // A parsed path is not percent-decoded.
    if (texts[i].find("%7E") != std::string::npos) {
      EXPECT_EQ(utf8(uri.GetPath()), "/%7Euser/%41");
    }
  }
  EXPECT_EQ(found, std::vector<std::string>());
}

TEST(VqUri, MaskedEqualityAndHash) {
  const VqUri parsed(wxS("http://joe:pw@Example.org:81/a/b?x=1#top"));
  const VqUri built(wxS("http"), wxS("joe"), wxS("pw"), wxS("Example.org"), 81, wxS("/a/b"), wxS("x=1"), wxS("top"));
  const VqUri lower(wxS("http://joe:pw@example.org:81/a/b?x=1#top"));
  const VqUri bare(wxS("http://example.org"));
  ASSERT_EQ(parsed.fields(), VqUri::kAll);
  for (uint32_t mask = 0; mask <= VqUri::kAll; ++mask) {
    EXPECT_TRUE(parsed.equals_on(built, mask)) << mask;
    EXPECT_EQ(parsed.hash_on(mask), built.hash_on(mask)) << mask;
    // Values that differ only in the server's case are equal exactly when
    // the mask leaves the server out.
    EXPECT_EQ(parsed.equals_on(lower, mask), (mask & VqUri::kServer) == 0) << mask;
    if (parsed.equals_on(lower, mask)) {
      EXPECT_EQ(parsed.hash_on(mask), lower.hash_on(mask)) << mask;
    }
    // Presence counts: the bare value agrees only where neither has a part
    // or the server alone (which differs in case).
    EXPECT_EQ(bare.equals_on(lower, mask), (mask & ~(VqUri::kScheme | VqUri::kServer)) == 0) << mask;
  }
  EXPECT_FALSE(parsed.equals_on(lower, VqUri::kServer));
  // The hash of the present bits alone when nothing of the mask is present.
  EXPECT_EQ(VqUri().hash_on(VqUri::kAll), 0u);
  // Copies are equal and keep the save-password flag.
  VqUri copy(parsed);
  EXPECT_TRUE(copy.equals_on(parsed, VqUri::kAll));
  copy.set_save_password(false);
  VqUri assigned;
  assigned = copy;
  EXPECT_FALSE(assigned.save_password());
  EXPECT_TRUE(VqUri().save_password());
}

TEST(VqUri, Unescape) {
  struct Row {
    const char* text;
    const char* expected;
  } rows[] = {
      {"a%2Fb%zz%4", "a/b%zz%4"},
      {"%C3%A9", "\xC3\xA9"},
      // E9 74 C3 A9 is no UTF-8: code page 1252 gives e-acute, t, A-tilde, copyright.
      {"%E9t%C3%A9", "\xC3\xA9t\xC3\x83\xC2\xA9"},
      // 1252's own letters in 0x80-0x9F: the euro sign and the trade mark.
      {"%80%99", "\xE2\x82\xAC\xE2\x84\xA2"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"", ""},
      // Other characters stand for themselves, as UTF-8.
      {"\xC3\xA9%20x", "\xC3\xA9 x"},
  };
  for (const Row& row : rows) {
    const QelDescStr out = VqUri::unescape(QelDescStr(row.text, -1, QelEncoding::utf8));
    EXPECT_EQ(out.get_encoding(), QelEncoding::utf16) << row.text;
    EXPECT_EQ(utf8(out), row.expected) << row.text;
  }
  // A lone surrogate goes into the bytes as it comes; bytes that are then
  // no UTF-8 read as Windows-1252, one character each.
  const char16_t lone[] = {0xD800, u'%', u'4', u'1'};
  EXPECT_EQ(utf8(VqUri::unescape(QelDescStr(lone, 4))), "\xC3\xAD\xC2\xA0\xE2\x82\xAC" "A");
  const char16_t last[] = {u'%', u'4', u'1', 0xDBFF};
  EXPECT_EQ(utf8(VqUri::unescape(QelDescStr(last, 4))), "A\xC3\xAD\xC2\xAF\xC2\xBF");
  EXPECT_EQ(utf8(VqUri::escape(QEL_STR(u"a b/c"), true, true, true)), "a%20b%2fc");
}

// Outside bytes: ASCII widened as it is, short or long; UTF-8 read as
// such; anything else as code page 1252, also after a long ASCII run.
TEST(VqUri, DecodedBytes) {
  const std::string run(600, 'a');
  const struct {
    std::string bytes;
    std::string expected;
  } rows[] = {
      {"", ""},
      {"-rw-r--r-- 1 0 0 7 Dec 19 15:28 a.txt", "-rw-r--r-- 1 0 0 7 Dec 19 15:28 a.txt"},
      {run, run},
      {run.substr(0, 511) + "\xC3\xA9", run.substr(0, 511) + "\xC3\xA9"},
      {run.substr(0, 511) + "\xE9", run.substr(0, 511) + "\xC3\xA9"},
      {run + "\x80", run + "\xE2\x82\xAC"},
      {"\xE9t", "\xC3\xA9t"},
  };
  for (const auto& row : rows) {
    const QelDescStr out = VqUri::decode_bytes(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(out.get_encoding(), QelEncoding::utf16) << row.bytes.size();
    EXPECT_EQ(utf8(out), row.expected) << row.bytes.size();
  }
}

TEST(VqUri, StoredPasswordsAgreeWithOpenssl) {
  if (!have_tool("openssl") || !have_tool("base64")) GTEST_SKIP() << "openssl or base64 is missing";
  // The 8-byte key written twice: Blowfish cycles its key bytes, so the
  // 16-byte key openssl wants is the same key.
  const std::string key_hex = "54616D6172353821" "54616D6172353821";
  const std::vector<std::string> passwords = {"x", "12345678", "123456789",
                                              "0123456789012345678901234567890123456789",
                                              "p\xC3\xA4ss\xE2\x82\xAC"};
  for (const std::string& password : passwords) {
    std::string plain = le64(password.size()) + password;
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    const std::string path = vfs_test::write_temp("plain.bin", plain);
    int status = -1;
    const std::string expected = command_output("openssl enc -bf-ecb -nopad -provider legacy -provider default -K " +
                                                     key_hex + " -in " + path + " | base64 -w0",
                                                 &status);
    ASSERT_EQ(status, 0);
    VqUri uri;
    uri.set_user_info(wxS("joe"), wx(password));
    EXPECT_EQ(attribute_of(uri, u"password"), expected) << password;
    // 1 to 8 bytes: two blocks, 24 characters.
    if (password.size() <= 8) {
      EXPECT_EQ(expected.size(), 24u);
    }
    // Read back: the same user and password.
    VqUri back;
    ASSERT_EQ(read_into(back, xml_of(uri)), QEL_OK);
    EXPECT_EQ(utf8(back.GetUser()), "joe");
    EXPECT_EQ(utf8(back.GetPassword()), password);
  }
  // Without the save-password flag nothing of the password is written.
  VqUri unsaved;
  unsaved.set_user_info(wxS("joe"), wxS("secret"));
  unsaved.set_save_password(false);
  EXPECT_EQ(xml_of(unsaved), "<uri username=\"joe\" />");
  const VqUri copy(unsaved);
  EXPECT_EQ(attribute_of(copy, u"password"), "<absent>");
}

TEST(VqUri, XmlRoundTripAndPartialReads) {
  const VqUri full(wxS("https"), wxS("joe"), wxS("pw"), wxS("example.org"), 8443, wxS("/a b"), wxS("q=1"),
                   wxS("frag"));
  const std::string xml = xml_of(full);
  EXPECT_EQ(xml.find("pw\""), std::string::npos);
  VqUri back;
  ASSERT_EQ(read_into(back, xml), QEL_OK);
  EXPECT_TRUE(back.equals_on(full, VqUri::kAll));
  // A forced write writes the same: the components have no defaults.
  EXPECT_EQ(xml_of(full, true), xml);

  // An element with only "server" changes the server alone.
  VqUri kept(full);
  ASSERT_EQ(read_into(kept, "<uri server=\"other\"/>"), QEL_OK);
  EXPECT_EQ(utf8(kept.GetServer()), "other");
  EXPECT_TRUE(kept.equals_on(full, VqUri::kAll & ~VqUri::kServer));
  // A port that is not a number fails the read; earlier parts stay read.
  VqUri bad_port;
  EXPECT_EQ(read_into(bad_port, "<uri scheme=\"s\" port=\"x\" path=\"/p\"/>"), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(bad_port.GetScheme()), "s");
  EXPECT_FALSE(bad_port.HasPath());
  // A missing element is the serializer's error.
  VqUri none;
  EXPECT_EQ(read_into(none, "<other/>"), QEL_ERR_XML_NODE);
  // A port text that is no decimal number is not written.
  VqUri odd(wxS("http://host:/p"));
  EXPECT_EQ(attribute_of(odd, u"port"), "<absent>");
}

TEST(VqUri, BadStoredPasswords) {
  struct Row {
    const char* what;
    std::string stored;
    int32_t code;
    const char* message;
  } rows[] = {
      {"length beyond the data", encipher_raw(le64(100) + "abcdefgh"), QEL_ERR_FAILED,
       "bad password length encrypted in buffer"},
      {"upper length word set", encipher_raw(le64(0x100000001ull) + "abcdefgh"), QEL_ERR_FAILED,
       "bad password length encrypted in buffer"},
      // Fewer than 8 bytes: no length field to read.
      {"three bytes", "AAAA", QEL_ERR_FAILED, "bad password length encrypted in buffer"},
      {"nine bytes", "AAAAAAAAAAAA", QEL_ERR_FAILED, "bad password length encrypted in buffer"},
      // Text that is no base64 gives no length either.
      {"not base64", "!!!!", QEL_ERR_FAILED, "bad password length encrypted in buffer"},
      {"base64 cut short", "AAAAAAAAAAA", QEL_ERR_FAILED, "bad password length encrypted in buffer"},
  };
  for (const Row& row : rows) {
    VqUri uri;
    const std::string xml = "<uri scheme=\"ftp\" username=\"joe\" password=\"" + row.stored + "\" server=\"s\"/>";
    EXPECT_EQ(read_into(uri, xml), row.code) << row.what;
    if (*row.message) {
      EXPECT_EQ(description(), row.message) << row.what;
    }
    // The scheme was read before the password, the server not.
    EXPECT_EQ(utf8(uri.GetScheme()), "ftp") << row.what;
    EXPECT_FALSE(uri.HasServer()) << row.what;
    EXPECT_FALSE(uri.HasUserInfo()) << row.what;
  }
  // Deciphered bytes that are no UTF-8: the string class's validation error.
  VqUri uri;
  const int32_t code = read_into(uri, "<uri password=\"" + encipher_raw(le64(2) + "\xFF\xFE") + "\"/>");
  EXPECT_GE(code, QEL_ERR_FIRST);
  EXPECT_NE(code, QEL_ERR_FAILED);
  // An empty stored form is an empty password.
  ASSERT_EQ(read_into(uri, "<uri username=\"u\" password=\"\"/>"), QEL_OK);
  EXPECT_EQ(utf8(uri.GetUserInfo()), "u:");
}

TEST(VqUri, CipherKeySetting) {
  VqUri uri;
  uri.set_user_info(wxS("joe"), wxS("secret"));
  const std::string with_default = xml_of(uri);
  ASSERT_EQ(VqUri::set_cipher_key(QEL_STR(u"Another!")).code(), QEL_OK);
  const std::string with_other = xml_of(uri);
  EXPECT_NE(with_other, with_default);
  VqUri back;
  ASSERT_EQ(read_into(back, with_other), QEL_OK);
  EXPECT_EQ(utf8(back.GetPassword()), "secret");
  // Another length, or characters outside ASCII, are refused; the key stays.
  for (const char16_t* key : {u"short", u"", u"ninechars", u"T\u00e4mar58!"}) {
    EXPECT_EQ(VqUri::set_cipher_key(QelDescStr(key)).code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(description().find("Another"), std::string::npos);
  }
  EXPECT_EQ(xml_of(uri), with_other);
  VqUri::reset_cipher_key();
  EXPECT_EQ(xml_of(uri), with_default);
  // What was stored under the other key does not read back as the password.
  VqUri wrong;
  const int32_t code = read_into(wrong, with_other);
  if (code == QEL_OK) {
    EXPECT_NE(utf8(wrong.GetPassword()), "secret");
  }
}
