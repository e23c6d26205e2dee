// Web site definitions and the global web options: the scheme table,
// folding URLs into a site, the XML forms judged by xmllint (key order,
// the enciphered password, no passphrase anywhere), the older
// anonymous_connection key, the "curl" record in the plug-in settings,
// reconnection switched off, and the proxy choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "web_test_util.h"
#include "xml/xml_config.h"

using namespace web_test;

namespace {

VqUri uri(const std::string& text) { return VqUri(wxString::FromUTF8(text.c_str())); }

std::string wx8(const wxString& s) { return std::string(s.utf8_str()); }

// A file of the test's own, removed at the end.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/bivane-web-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      static_cast<void>(write(fd, text.data(), text.size()));
      close(fd);
    }
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// The attribute names of the element at the path, in document order, as
// xmllint reads them.
std::vector<std::string> attribute_names(const TempFile& file, const std::string& path) {
  const std::string out = command_output("xmllint --xpath " + shell_quoted(path + "/@*") + " " + file.path);
  std::vector<std::string> names;
  const std::regex attribute(R"(\s([A-Za-z_0-9]+)=")");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), attribute); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

int xmllint_status(const TempFile& file) {
  int status = -1;
  command_output("xmllint --noout " + file.path + " 2>&1", &status);
  return status;
}

TEST(WebSchemes, TableAndLookUps) {
  struct Case {
    int32_t protocol, security;
    bool match;
    const char16_t* scheme;  // nullptr: QEL_ERR_NOT_FOUND
  };
  const Case cases[] = {{0, 0, true, u"ftp"},   {0, 1, true, u"ftps"},  {2, 1, true, u"https"}, {1, 0, true, u"http"},
                        {1, 1, true, u"https"}, {3, 1, true, u"sftp"},  {0, 1, false, u"ftps"}, {1, 0, false, u"http"},
                        {3, 1, false, nullptr}, {5, 0, false, nullptr}, {5, 0, true, nullptr}};
  for (const Case& c : cases) {
    const SWebScheme* row = nullptr;
    const int32_t result = find_web_scheme_by_kind(c.protocol, c.security, c.match, &row);
    if (!c.scheme) {
      EXPECT_EQ(result, QEL_ERR_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(result, QEL_OK);
    EXPECT_EQ(QelDescStr(row->scheme), QelDescStr(c.scheme));
  }
  const SWebScheme* row = nullptr;
  ASSERT_EQ(find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QEL_STR(u"sftp"), &row), QEL_OK);
  EXPECT_EQ(row->port, 22u);
  EXPECT_EQ(utf8(web_scheme_label(*row)), "Secure FTP (SSH)");
  EXPECT_EQ(find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QEL_STR(u"FTPS"), &row), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QEL_STR(u"ft"), &row), QEL_ERR_NOT_FOUND);
  ASSERT_EQ(find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QEL_STR(u"FTPS"), &row, true), QEL_OK);
  EXPECT_EQ(row->port, 990u);
  EXPECT_EQ(row->security, 1);

  int32_t kind = -1;
  for (int32_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(authentication_kind_from_text(authentication_kind_to_text(k), &kind));
    EXPECT_EQ(kind, k);
  }
  EXPECT_EQ(utf8(authentication_kind_to_text(2)), "private-key");
  EXPECT_FALSE(authentication_kind_from_text(QEL_STR(u"Password"), &kind));
}

TEST(WebSiteDefinition, FoldingUrls) {
  QxFSCUrlSiteDefinition site;
  site.set_uri(uri("sftp://user@host.example/some/path?q#f"));
  EXPECT_EQ(site.protocol, 3);
  EXPECT_EQ(site.security, 0);
  EXPECT_EQ(site.authentication_kind, QxWebAuthentication::kAgent);
  EXPECT_EQ(site.fields() & (VqUri::kPath | VqUri::kQuery | VqUri::kFragment), 0u);
  EXPECT_EQ(wx8(site.GetServer()), "host.example");

  QxFSCUrlSiteDefinition ftps(uri("ftps://host"));
  EXPECT_EQ(ftps.protocol, 0);
  EXPECT_EQ(ftps.security, 1);
  EXPECT_EQ(ftps.authentication_kind, QxWebAuthentication::kAnonymous);
  // Capitals match no row: protocol and security stay.
  QxFSCUrlSiteDefinition http(uri("http://h"));
  http.set_uri(uri("FTPS://other"));
  EXPECT_EQ(http.protocol, 2);
  EXPECT_EQ(http.security, 0);
  // ... but a definition made from such a URL still means TLS.
  QxFSCUrlSiteDefinition capitals(uri("FTPS://host"));
  EXPECT_EQ(capitals.protocol, 0);
  EXPECT_EQ(capitals.security, 1);

  // User information carried over, and the password kind kept.
  QxFSCUrlSiteDefinition carried(uri("ftp://u:secret@h1/a"));
  EXPECT_EQ(carried.authentication_kind, QxWebAuthentication::kPassword);
  carried.set_uri(uri("ftp://h2/b"));
  EXPECT_EQ(wx8(carried.GetUser()), "u");
  EXPECT_EQ(wx8(carried.GetPassword()), "secret");
  EXPECT_EQ(wx8(carried.GetServer()), "h2");
  EXPECT_EQ(carried.authentication_kind, QxWebAuthentication::kPassword);
  QxFSCUrlSiteDefinition user_only(uri("ftp://u@h"));
  EXPECT_EQ(user_only.authentication_kind, QxWebAuthentication::kPassword);
  QxFSCUrlSiteDefinition sftp_anonymous(uri("sftp://h"));
  EXPECT_EQ(sftp_anonymous.authentication_kind, QxWebAuthentication::kAgent);

  // reset leaves protocol and security.
  ftps.max_connections = 7;
  ftps.reset();
  EXPECT_EQ(ftps.security, 1);
  EXPECT_EQ(ftps.max_connections, 2);
  EXPECT_TRUE(ftps.uri().GetServer().empty());
}

TEST(WebSiteDefinition, HostKeyFingerprint) {
  QxFSCUrlSiteDefinition site;
  const char16_t* valid = u"0123456789abcdefABCDEF0123456789";
  EXPECT_EQ(QxFSCUrlSiteDefinition::is_valid_md5_fingerprint(QelDescStr(valid)), QEL_OK);
  for (const char16_t* bad : {u"", u"0123456789abcdefABCDEF012345678", u"0123456789abcdefABCDEF01234567890",
                              u"0123456789abcdefABCDEF012345678g", u"01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef"}) {
    EXPECT_EQ(QxFSCUrlSiteDefinition::is_valid_md5_fingerprint(QelDescStr(bad)), QEL_ERR_BAD_NAME);
  }
  site.ssh_server_pubkey_md5 = QelDescStr(valid);
  EXPECT_FALSE(site.uses_host_key_md5());
  site.ssh_verify_server_pubkey_md5 = true;
  EXPECT_TRUE(site.uses_host_key_md5());
  site.ssh_server_pubkey_md5 = QEL_STR(u"abc");
  EXPECT_FALSE(site.uses_host_key_md5());
}

std::string site_xml(const QxFSCUrlSiteDefinition& site, bool force) {
  XmlSerializer serializer;
  EXPECT_EQ(write_site_definition(serializer, nullptr, QEL_STR(u"site_definition"), site, force), QEL_OK);
  return utf8(serializer.to_text());
}

int32_t read_site(const std::string& xml, QxFSCUrlSiteDefinition& site) {
  XmlSerializer serializer;
  EXPECT_EQ(serializer.load_text(text(xml)), QEL_OK);
  return read_site_definition(serializer, nullptr, QEL_STR(u"site_definition"), site);
}

TEST(WebSiteDefinition, XmlRoundTripKeepsNoPassphrase) {
  QxFSCUrlSiteDefinition site(uri("sftp://alice:Pa55-word@files.example:2222/ignored"));
  site.authentication_kind = QxWebAuthentication::kPrivateKey;
  site.private_key_file_path = QEL_STR(u"/home/alice/.ssh/id_ed25519");
  site.private_key_passphrase = QEL_STR(u"TopSecretPassphrase");
  site.ssh_verify_server_pubkey_md5 = true;
  site.ssh_server_pubkey_md5 = QEL_STR(u"0123456789abcdef0123456789abcdef");
  site.max_connections = 4;
  site.passive_mode = false;

  for (bool force : {false, true}) {
    const std::string xml = site_xml(site, force);
    TempFile file(xml);
    EXPECT_EQ(xmllint_status(file), 0) << xml;
    EXPECT_EQ(attribute_names(file, "/site_definition"),
              (std::vector<std::string>{"protocol", "security", "passive_mode", "max_connections",
                                        "authentication_kind", "try_recursive", "no_proxy", "ssl_verify_host",
                                        "ssl_verify_peer", "explicit_auth", "ssh_verify_server_pubkey_md5",
                                        "ssh_server_pubkey_md5", "private_key_file_path"}));
    EXPECT_EQ(attribute_names(file, "/site_definition/uri"),
              (std::vector<std::string>{"scheme", "username", "password", "server", "port"}));
    EXPECT_EQ(command_output("grep -c TopSecretPassphrase " + file.path), "0\n");
    EXPECT_EQ(command_output("grep -c Pa55 " + file.path), "0\n");
    EXPECT_NE(xml.find("authentication_kind=\"private-key\""), std::string::npos);

    QxFSCUrlSiteDefinition back;
    back.private_key_passphrase = QEL_STR(u"other");
    ASSERT_EQ(read_site(xml, back), QEL_OK);
    EXPECT_TRUE(back.equals(site, false));
    EXPECT_FALSE(back.equals(site, true));
    EXPECT_EQ(wx8(back.GetPassword()), "Pa55-word");
    EXPECT_EQ(utf8(back.private_key_passphrase), "other");
  }

  // Without the save-password flag no password is written; the optional
  // keys at their defaults are left out unless forced.
  QxFSCUrlSiteDefinition plain(uri("ftp://bob:pw@h"));
  plain.set_save_password(false);
  TempFile file(site_xml(plain, false));
  EXPECT_EQ(attribute_names(file, "/site_definition").size(), 10u);
  EXPECT_EQ(attribute_names(file, "/site_definition/uri"), (std::vector<std::string>{"scheme", "username", "server"}));
  TempFile forced(site_xml(plain, true));
  EXPECT_EQ(attribute_names(forced, "/site_definition").size(), 13u);
}

TEST(WebSiteDefinition, ReadingOlderAndBrokenRecords) {
  const std::string uri_element = "<uri scheme=\"ftp\" server=\"h\"/>";
  auto record = [&](const std::string& attributes) {
    return "<site_definition protocol=\"2\" security=\"1\" passive_mode=\"yes\" max_connections=\"3\" " + attributes +
           ">" + uri_element + "</site_definition>";
  };
  QxFSCUrlSiteDefinition site;
  ASSERT_EQ(read_site(record("anonymous_connection=\"yes\""), site), QEL_OK);
  EXPECT_EQ(site.authentication_kind, QxWebAuthentication::kAnonymous);
  // Read as stored, not from the scheme.
  EXPECT_EQ(site.protocol, 2);
  EXPECT_EQ(site.security, 1);
  EXPECT_EQ(site.max_connections, 3);
  EXPECT_TRUE(site.try_recursive);
  EXPECT_TRUE(site.ssl_verify_peer);
  ASSERT_EQ(read_site(record("anonymous_connection=\"no\""), site), QEL_OK);
  EXPECT_EQ(site.authentication_kind, QxWebAuthentication::kPassword);
  EXPECT_EQ(read_site(record(""), site), QEL_ERR_XML_NODE);
  EXPECT_EQ(read_site(record("authentication_kind=\"kerberos\""), site), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(description(), "'kerberos' is not a valid value for 'authentication_kind'");
  EXPECT_EQ(read_site(record("authentication_kind=\"agent\" try_recursive=\"maybe\""), site), QEL_ERR_BAD_FORMAT);

  // Each required key missing.
  for (const char* key : {"protocol", "security", "passive_mode", "max_connections"}) {
    std::string xml = record("authentication_kind=\"agent\"");
    const size_t at = xml.find(std::string(key) + "=");
    xml.erase(at, xml.find('"', xml.find('"', at) + 1) + 1 - at);
    EXPECT_EQ(read_site(xml, site), QEL_ERR_XML_NODE) << key;
  }
  EXPECT_EQ(read_site("<site_definition protocol=\"0\" security=\"0\" passive_mode=\"yes\" max_connections=\"2\" "
                      "authentication_kind=\"agent\"/>",
                      site),
            QEL_ERR_XML_NODE);
  std::string not_a_number = record("authentication_kind=\"agent\"");
  not_a_number.replace(not_a_number.find("protocol=\"2\""), 12, "protocol=\"two\"");
  EXPECT_EQ(read_site(not_a_number, site), QEL_ERR_BAD_FORMAT);
}

TEST(WebRemoteSiteOptions, CurlRecordInThePluginSettings) {
  QelSerializableSmartPtr<QxConfig> plugins(new QxConfig);
  // None yet: the shared default, the same each time, nothing stored.
  EXPECT_EQ(get_web_options(plugins.get()).get(), get_web_options(nullptr).get());
  EXPECT_EQ(plugins->count(), 0u);

  QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> options = get_web_options_for_update(plugins.get());
  ASSERT_TRUE(options.get());
  EXPECT_EQ(get_web_options(plugins.get()).get(), options.get());
  EXPECT_EQ(get_web_options_for_update(plugins.get()).get(), options.get());
  EXPECT_EQ(options->automatic_reconnection_after, 10);
  EXPECT_EQ(options->max_reconnection_count, 20);
  EXPECT_TRUE(options->ftp_passive);
  EXPECT_TRUE(options->http_tunnel);

  options->set_reconnection(false, 10);
  EXPECT_EQ(options->automatic_reconnection_after, -11);
  options->anonymous_email = QEL_STR(u"guest@example.org");
  options->use_proxy = true;
  options->no_proxy_mask = QEL_STR(u"*.local;intranet");
  options->http_proxy = uri("http://proxy.example:3128");
  options->ftp_firewall = uri("ftp://firewall.example:2121");
  options->ssh_known_hosts_path = QEL_STR(u"/home/u/.ssh/known_hosts");

  XmlSerializer out;
  ASSERT_EQ(plugins->save(out, QEL_STR(u"plugins"), nullptr, false), QEL_OK);
  const std::string xml = utf8(out.to_text());
  TempFile file(xml);
  EXPECT_EQ(xmllint_status(file), 0) << xml;
  const std::string path = "//*[@class='QxFSCUrlRemoteSiteOptions']";
  const std::vector<std::string> names = attribute_names(file, path);
  const std::vector<std::string> keys = {"anonymous_email",   "automatic_reconnection_after",
                                         "max_reconnection_count", "log_actions",
                                         "log_cmds",          "ftp_passive",
                                         "http_tunnel",       "use_proxy",
                                         "use_no_proxy_mask", "no_proxy_mask",
                                         "ssh_known_hosts_path"};
  ASSERT_FALSE(names.empty()) << xml;
  EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(names.size() - keys.size()), names.end()),
            keys)
      << xml;
  EXPECT_EQ(attribute_names(file, path + "/http_proxy"), (std::vector<std::string>{"scheme", "server", "port"}));
  EXPECT_EQ(xml.find("firewall"), std::string::npos);

  XmlSerializer in;
  ASSERT_EQ(in.load_text(text(xml)), QEL_OK);
  QelSerializableSmartPtr<QxConfig> again(new QxConfig);
  ASSERT_EQ(again->load(in, QEL_STR(u"plugins"), nullptr), QEL_OK) << description();
  QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> read = get_web_options_for_update(again.get());
  ASSERT_TRUE(read.get());
  EXPECT_NE(read.get(), options.get());
  EXPECT_EQ(read->automatic_reconnection_after, -11);
  EXPECT_FALSE(read->reconnection_enabled());
  EXPECT_EQ(read->reconnection_delay(), 10);
  read->set_reconnection(true, read->reconnection_delay());
  EXPECT_EQ(read->automatic_reconnection_after, 10);
  read->set_reconnection(false, 10);
  // The firewall is not stored; everything else came back.
  EXPECT_FALSE(read->equals(*options));
  EXPECT_TRUE(read->ftp_firewall.GetServer().empty());
  read->ftp_firewall = options->ftp_firewall;
  EXPECT_TRUE(read->equals(*options));
  EXPECT_TRUE(read->is_equal(*options));
  EXPECT_TRUE(read->ssh_private_key_path.is_empty());

  // An entry of another class is none for update, and the default to read.
  QelSerializableSmartPtr<QxConfig> odd(new QxConfig);
  odd->set_member(QEL_STR(u"curl"), new QxConfig);
  EXPECT_EQ(get_web_options_for_update(odd.get()).get(), nullptr);
  EXPECT_EQ(get_web_options(odd.get()).get(), get_web_options(nullptr).get());
}

TEST(WebRemoteSiteOptions, RequiredKeys) {
  const QxFSCUrlRemoteSiteOptions defaults;
  XmlSerializer out;
  ASSERT_EQ(const_cast<QxFSCUrlRemoteSiteOptions&>(defaults).save(out, QEL_STR(u"curl"), nullptr, false), QEL_OK);
  const std::string xml = utf8(out.to_text());
  EXPECT_EQ(xml.find("ssh_"), std::string::npos) << xml;
  for (const char* key : {"anonymous_email", "automatic_reconnection_after", "max_reconnection_count", "log_actions",
                          "log_cmds", "ftp_passive", "http_tunnel", "use_proxy", "use_no_proxy_mask", "no_proxy_mask",
                          "http_proxy"}) {
    std::string broken = xml;
    const size_t at = broken.find(std::string(key) + (std::string(key) == "http_proxy" ? "" : "="));
    ASSERT_NE(at, std::string::npos) << key;
    broken.replace(at, 1, "X");
    XmlSerializer in;
    ASSERT_EQ(in.load_text(text(broken)), QEL_OK);
    QxFSCUrlRemoteSiteOptions read;
    EXPECT_EQ(read.load(in, QEL_STR(u"curl"), nullptr), QEL_ERR_XML_NODE) << key;
  }
}

TEST(WebRemoteSiteOptions, ProxyChoice) {
  QxFSCUrlRemoteSiteOptions options;
  options.use_proxy = true;
  options.http_tunnel = false;
  options.http_proxy = uri("//proxy.example:3128");
  options.ftp_firewall = uri("//firewall.example:2121");
  struct Case {
    const char* site;
    bool tunnel, masked;
    const char* proxy;  // "" none
  };
  const Case cases[] = {
      {"ftp://files.example", false, false, "ftp://firewall.example:2121"},
      {"ftps://files.example", false, false, "ftp://firewall.example:2121"},
      {"sftp://files.example", false, false, ""},
      {"http://www.example", false, false, "http://proxy.example:3128"},
      {"https://www.example", false, false, "http://proxy.example:3128"},
      {"ftp://files.example", true, false, "http://proxy.example:3128"},
      {"sftp://files.example", true, false, "http://proxy.example:3128"},
      {"http://build.local", false, true, ""},
      {"ftp://BUILD.LOCAL", false, true, ""},
      {"ftp://intranet", false, true, ""},
      {"ftp://intranet.example", false, true, "ftp://firewall.example:2121"},
      {"http://build.local", false, false, "http://proxy.example:3128"},
  };
  for (const Case& c : cases) {
    QxFSCUrlRemoteSiteOptions chosen(options);
    chosen.http_tunnel = c.tunnel;
    chosen.use_no_proxy_mask = c.masked;
    chosen.no_proxy_mask = QEL_STR(u"*.local;\nintranet");
    const QxFSCUrlSiteDefinition site(uri(c.site));
    VqUri proxy;
    const bool used = chosen.choose_proxy(site, proxy);
    EXPECT_EQ(used, *c.proxy != 0) << c.site;
    if (used) {
      EXPECT_EQ(wx8(proxy.BuildURI()), c.proxy) << c.site;
    }
  }
  QxFSCUrlRemoteSiteOptions off(options);
  off.use_proxy = false;
  VqUri proxy;
  EXPECT_FALSE(off.choose_proxy(QxFSCUrlSiteDefinition(uri("http://x")), proxy));
  // A mask of blanks only excludes nothing.
  QxFSCUrlRemoteSiteOptions blank(options);
  blank.use_no_proxy_mask = true;
  blank.no_proxy_mask = QEL_STR(u" ; ");
  EXPECT_FALSE(blank.is_excluded_from_proxy(QEL_STR(u"anything")));
}

TEST(WebRemoteSiteOptions, PagesAndProxyDifferences) {
  QxFSCUrlRemoteSiteOptions a;
  QxFSCUrlRemoteSiteOptions b;
  b.anonymous_email = QEL_STR(u"x@y");
  b.set_reconnection(false, 30);
  b.log_cmds = true;
  b.ftp_passive = false;
  b.ssh_private_key_path = QEL_STR(u"/k");
  b.http_proxy = uri("//p:1");
  EXPECT_TRUE(a.proxy_settings_differ(a) == false);
  // With use_proxy off on both sides the addresses do not count.
  EXPECT_FALSE(a.proxy_settings_differ(b));
  b.use_proxy = true;
  EXPECT_TRUE(a.proxy_settings_differ(b));
  a.copy_general_options(b);
  EXPECT_EQ(a.automatic_reconnection_after, -31);
  EXPECT_TRUE(a.log_cmds);
  EXPECT_TRUE(a.ftp_passive);
  EXPECT_TRUE(a.proxy_settings_differ(b));
  a.copy_connection_options(b);
  EXPECT_FALSE(a.ftp_passive);
  EXPECT_FALSE(a.proxy_settings_differ(b));
  EXPECT_FALSE(a.equals(b));
  a.copy_ssh_options(b);
  EXPECT_TRUE(a.equals(b));
  b.ftp_firewall = uri("//fw:2");
  EXPECT_TRUE(a.proxy_settings_differ(b));
  EXPECT_FALSE(a.equals(b));
}

}  // namespace
