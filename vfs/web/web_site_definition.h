#pragma once
// Web sites: the table of the five schemes (protocol kind, security, default
// port), the authentication kinds, and QxFSCUrlSiteDefinition, the address
// and connection options that every web URL carries.
//
// Protocol kinds: 0 FTP, 2 HTTP, 3 SFTP (1 is never produced, and every test
// for HTTP takes 1 and 2 alike). Security: 0 plain, 1 TLS from the start of
// the connection.
//
// XML form of a site definition (the element its owner names): the
// attributes "protocol", "security", "passive_mode", "max_connections",
// "authentication_kind" (by name), "try_recursive", "no_proxy",
// "ssl_verify_host", "ssl_verify_peer", "explicit_auth", always written;
// "ssh_verify_server_pubkey_md5", "ssh_server_pubkey_md5",
// "private_key_file_path" only when not false, empty and empty, or forced;
// then the child "uri" with the URL value's fields (VqUri::write_fields: the
// password enciphered, and only with the save-password flag). The key's
// passphrase has no key: it is never written, exported or logged.
//
// Plain values without locks.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_uri.h"
#include "xml/xml_serializer.h"

namespace QxWebProtocol {
inline constexpr int32_t kFtp = 0;
inline constexpr int32_t kHttpAlternative = 1;
inline constexpr int32_t kHttp = 2;
inline constexpr int32_t kSftp = 3;
inline bool is_http(int32_t protocol) { return protocol == kHttpAlternative || protocol == kHttp; }
}  // namespace QxWebProtocol

namespace QxWebSecurity {
inline constexpr int32_t kPlain = 0;
inline constexpr int32_t kTls = 1;
}  // namespace QxWebSecurity

// Stored by name: "anonymous", "password", "private-key", "agent" (the last
// two meaningful for SFTP only).
namespace QxWebAuthentication {
inline constexpr int32_t kAnonymous = 0;
inline constexpr int32_t kPassword = 1;
inline constexpr int32_t kPrivateKey = 2;
inline constexpr int32_t kAgent = 3;
}  // namespace QxWebAuthentication

struct SWebScheme {
  int32_t protocol;
  int32_t security;
  const char16_t* scheme;
  // Shown translated (web_scheme_label).
  const char16_t* label;
  uint32_t port;
};

// "ftp" 21, "ftps" 990 (TLS), "http" 80, "https" 443 (TLS), "sftp" 22.
inline constexpr size_t kWebSchemeCount = 5;
extern const SWebScheme web_scheme_table[kWebSchemeCount];

QelDescStr web_scheme_label(const SWebScheme& row);
// The first row of the protocol (1 taken as 2) and security; when none and
// match_security, the first row of the protocol. QEL_ERR_NOT_FOUND when none
// (without match_security: when no row has both).
[[nodiscard]] int32_t find_web_scheme_by_kind(int32_t protocol, int32_t security, bool match_security,
                                              const SWebScheme** out);
// The row whose scheme equals the text, with case unless ignore_case;
// QEL_ERR_NOT_FOUND when none.
[[nodiscard]] int32_t find_web_scheme_by_name(const SWebScheme* table, size_t count, const QelDescStr& scheme,
                                              const SWebScheme** out, bool ignore_case = false);

// The name of a kind (empty for a number outside the table), and back.
QelDescStr authentication_kind_to_text(int32_t kind);
bool authentication_kind_from_text(const QelDescStr& text, int32_t* kind);

class QxFSCUrlSiteDefinition : public VqUri {
 public:
  // reset; protocol and security 0 (FTP, plain) until a URL is folded in.
  QxFSCUrlSiteDefinition();
  QxFSCUrlSiteDefinition(const QxFSCUrlSiteDefinition&) = default;
  // Every member, the passphrase included.
  QxFSCUrlSiteDefinition& operator=(const QxFSCUrlSiteDefinition&) = default;
  // reset, the protocol and security of the scheme's row found ignoring
  // case ("FTPS://host" still means TLS), then set_uri.
  explicit QxFSCUrlSiteDefinition(const VqUri& uri);
  ~QxFSCUrlSiteDefinition() override;

  // The defaults of every member but protocol and security, which stay;
  // passive_mode from the global options' ftp_passive
  // (qx_default_passive_mode).
  void reset();
  // Folds a URL value in: its path, query and fragment dropped; without
  // user information it takes the definition's user and password; it
  // replaces the URL; the scheme's row (compared with case) gives protocol
  // and security, an unknown scheme leaves them; a password kind without
  // user or password becomes anonymous (no user) or stays password (user
  // without password), agent for SFTP in both cases.
  void set_uri(const VqUri& uri);
  const VqUri& uri() const noexcept { return *this; }

  // Checking the SFTP host key: the switch on and the MD5 text valid.
  bool uses_host_key_md5() const;
  // 0 for exactly 32 hexadecimal digits, else QEL_ERR_BAD_NAME.
  [[nodiscard]] static int32_t is_valid_md5_fingerprint(const QelDescStr& text);

  // Every member equal (the URL by all its components and the
  // save-password flag); the passphrase only when asked.
  bool equals(const QxFSCUrlSiteDefinition& other, bool with_passphrase) const;

  int32_t protocol = QxWebProtocol::kFtp;
  int32_t security = QxWebSecurity::kPlain;
  bool passive_mode = true;
  // List a folder tree with one "LIST -lR" where the server offers no MLSD.
  bool try_recursive = true;
  bool no_proxy = false;
  int32_t max_connections = 2;
  bool ssl_verify_peer = true;
  bool ssl_verify_host = true;
  // On a plain FTP site, switch to TLS after connecting.
  bool explicit_auth = false;
  bool ssh_verify_server_pubkey_md5 = false;
  QelDescStr ssh_server_pubkey_md5;
  int32_t authentication_kind = QxWebAuthentication::kPassword;
  // Empty: the global ssh_private_key_path.
  QelDescStr private_key_file_path;
  // In memory only.
  QelDescStr private_key_passphrase;
};

// The element (empty name: parent itself); 0 or the first serializer code.
int32_t write_site_definition(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              const QxFSCUrlSiteDefinition& site, bool force);
// "uri", "protocol", "security", "passive_mode" and "max_connections" are
// required (QEL_ERR_XML_NODE when missing); without "authentication_kind"
// the boolean "anonymous_connection" is required instead (yes: anonymous,
// no: password); a kind's name outside the table is QEL_ERR_BAD_FORMAT
// "'$0' is not a valid value for '$1'"; the others take their defaults.
// Protocol and security are read as stored. The first failing member ends
// the read with its code, the members before it keeping their new values.
// The passphrase stays as it was.
int32_t read_site_definition(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             QxFSCUrlSiteDefinition& site);
