// The scheme table, the authentication names, site definitions and their
// XML form.
#include "vfs/web/web_site_definition.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "vfs/web/web_remote_site_options.h"

// Maps URL schemes to protocol and security, keeps a site's address and connection options
// together, and moves them to and from XML. A definition built from a URL is first reset, then
// takes protocol and security from the scheme, and last folds the URL in, which also settles the
// authentication kind; that order matters because each stage reads what the one before it left.
// The XML functions run their members as a chain of steps sharing one result, so the first error
// skips the rest. The default for passive_mode comes from the global web options.
const SWebScheme web_scheme_table[kWebSchemeCount] = {
    {QxWebProtocol::kFtp, QxWebSecurity::kPlain, u"ftp", u"FTP", 21},
    {QxWebProtocol::kFtp, QxWebSecurity::kTls, u"ftps", u"FTP (over SSL)", 990},
    {QxWebProtocol::kHttp, QxWebSecurity::kPlain, u"http", u"HTTP", 80},
    {QxWebProtocol::kHttp, QxWebSecurity::kTls, u"https", u"HTTPS", 443},
    {QxWebProtocol::kSftp, QxWebSecurity::kPlain, u"sftp", u"Secure FTP (SSH)", 22},
};

namespace {

// Indexed by the QxWebAuthentication numbers, so the order must match them: entry 2 is
// "private-key", the value of kPrivateKey. These names are what the XML stores, so renaming one
// makes existing files unreadable.
constexpr const char16_t* kAuthenticationNames[] = {u"anonymous", u"password", u"private-key", u"agent"};
// Bounds both conversions below and has to grow together with the name list.
constexpr int32_t kAuthenticationCount = 4;

int32_t not_found() {
  // Finding nothing is an ordinary outcome here; clearing keeps the text of an earlier failure
  // from being shown with this code.
  QelError::clear_thread_description();
  return QEL_ERR_NOT_FOUND;
}

// The same text, whatever the encodings.
bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }

bool is_hex_digit(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

QelDescStr web_scheme_label(const SWebScheme& row) { return qel_translate(row.label); }

// The output is written only on success. Example: SFTP with TLS has no row, so with match_security
// the second pass yields the plain "sftp" row, and without it the result is QEL_ERR_NOT_FOUND.
int32_t find_web_scheme_by_kind(int32_t protocol, int32_t security, bool match_security, const SWebScheme** out) {
  // The table has no rows for the alternative HTTP number, so without this step it would never be
  // found.
  if (protocol == QxWebProtocol::kHttpAlternative) protocol = QxWebProtocol::kHttp;
  for (const SWebScheme& row : web_scheme_table) {
    if (row.protocol == protocol && row.security == security) {
      *out = &row;
      return QEL_OK;
    }
  }
  if (match_security) {
    // The first row of the protocol wins, so the table order matters: the plain row stands before
    // the TLS row, and FTP with an unknown security value gives "ftp", not "ftps".
    for (const SWebScheme& row : web_scheme_table) {
      if (row.protocol == protocol) {
        *out = &row;
        return QEL_OK;
      }
    }
  }
  return not_found();
}

int32_t find_web_scheme_by_name(const SWebScheme* table, size_t count, const QelDescStr& scheme,
                                const SWebScheme** out, bool ignore_case) {
  // Converted once before the loop, as the names in the table are wide text.
  const QelDescStr wanted = scheme.to_wide();
  for (size_t i = 0; i < count; ++i) {
    const QelDescStr name(table[i].scheme);
    if (wanted.compare(name, ignore_case ? 1 : 0) == 0) {
      *out = &table[i];
      return QEL_OK;
    }
  }
  return not_found();
}

QelDescStr authentication_kind_to_text(int32_t kind) {
  // Checked before indexing. The empty text returned here is no name in the table, so
  // authentication_kind_from_text does not turn it back into a kind.
  if (kind < 0 || kind >= kAuthenticationCount) return QelDescStr();
  return QelDescStr(kAuthenticationNames[kind]);
}

bool authentication_kind_from_text(const QelDescStr& text, int32_t* kind) {
  const QelDescStr wanted = text.to_wide();
  for (int32_t i = 0; i < kAuthenticationCount; ++i) {
    if (wanted == QelDescStr(kAuthenticationNames[i])) {
      *kind = i;
      return true;
    }
  }
  return false;
}

// --- the site definition ----------------------------------------------------------------

QxFSCUrlSiteDefinition::QxFSCUrlSiteDefinition() { reset(); }

QxFSCUrlSiteDefinition::QxFSCUrlSiteDefinition(const VqUri& uri) {
  reset();
  const SWebScheme* row = nullptr;
  if (find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QelDescStr(uri.GetScheme()), &row, true) ==
      QEL_OK) {
    protocol = row->protocol;
    security = row->security;
  }
  set_uri(uri);
}

QxFSCUrlSiteDefinition::~QxFSCUrlSiteDefinition() = default;

void QxFSCUrlSiteDefinition::reset() {
  // The cast assigns the URL part alone, so protocol and security stay. The old user and password
  // are gone afterwards, and a following set_uri has none to carry over.
  static_cast<VqUri&>(*this) = VqUri();
  // Sampled at this moment; a later change of the global default does not reach definitions that
  // already exist.
  passive_mode = qx_default_passive_mode();
  try_recursive = true;
  no_proxy = false;
  max_connections = 2;
  ssl_verify_peer = true;
  ssl_verify_host = true;
  explicit_auth = false;
  ssh_verify_server_pubkey_md5 = false;
  ssh_server_pubkey_md5 = QelDescStr();
  // set_uri adjusts the kind only while it is kPassword, so this default is what lets a URL choose
  // anonymous or agent.
  authentication_kind = QxWebAuthentication::kPassword;
  private_key_file_path = QelDescStr();
  private_key_passphrase = QelDescStr();
}

void QxFSCUrlSiteDefinition::set_uri(const VqUri& uri) {
  // Works on a copy because the argument may be this very object, as uri() returns it.
  VqUri value(uri);
  value.clear_path_query_fragment();
  if ((value.fields() & kUserInfo) == 0 && (fields() & kUserInfo) != 0) value.set_user_info(GetUser(), GetPassword());
  static_cast<VqUri&>(*this) = value;
  const SWebScheme* row = nullptr;
  if (find_web_scheme_by_name(web_scheme_table, kWebSchemeCount, QelDescStr(GetScheme()), &row) == QEL_OK) {
    protocol = row->protocol;
    security = row->security;
  }
  // A kind already changed from kPassword is kept, whatever login the new URL brings; callers who
  // want another kind set it themselves.
  if (authentication_kind != QxWebAuthentication::kPassword) return;
  const bool has_user = (fields() & kUserInfo) != 0 && !GetUser().empty();
  if (has_user && has_password()) return;
  if (protocol == QxWebProtocol::kSftp) {
    authentication_kind = QxWebAuthentication::kAgent;
  } else if (!has_user) {
    // A user without a password does not get here on FTP or HTTP: the kind stays kPassword and the
    // password is still missing.
    authentication_kind = QxWebAuthentication::kAnonymous;
  }
}

bool QxFSCUrlSiteDefinition::uses_host_key_md5() const {
  return ssh_verify_server_pubkey_md5 && is_valid_md5_fingerprint(ssh_server_pubkey_md5) == QEL_OK;
}

int32_t QxFSCUrlSiteDefinition::is_valid_md5_fingerprint(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  // Only bare digits pass: the form with a colon between bytes has 32 + 15 = 47 characters and is
  // refused. The exact length also keeps every index of the loop within the text.
  if (wide.length() != 32) return QEL_ERR_BAD_NAME;
  for (int64_t i = 0; i < 32; ++i) {
    if (!is_hex_digit(wide.get_code_point(i, nullptr))) return QEL_ERR_BAD_NAME;
  }
  return QEL_OK;
}

// The passphrase is not part of the XML form, so comparing with a definition read from a file
// normally needs with_passphrase off. A new member has to be added here as well as in reset and in
// both XML functions.
bool QxFSCUrlSiteDefinition::equals(const QxFSCUrlSiteDefinition& other, bool with_passphrase) const {
  return equals_on(other, kAll) && save_password() == other.save_password() && protocol == other.protocol &&
         security == other.security && passive_mode == other.passive_mode && try_recursive == other.try_recursive &&
         no_proxy == other.no_proxy && max_connections == other.max_connections &&
         ssl_verify_peer == other.ssl_verify_peer && ssl_verify_host == other.ssl_verify_host &&
         explicit_auth == other.explicit_auth && ssh_verify_server_pubkey_md5 == other.ssh_verify_server_pubkey_md5 &&
         same_text(ssh_server_pubkey_md5, other.ssh_server_pubkey_md5) &&
         authentication_kind == other.authentication_kind &&
         same_text(private_key_file_path, other.private_key_file_path) &&
         (!with_passphrase || same_text(private_key_passphrase, other.private_key_passphrase));
}

// --- XML ---------------------------------------------------------------------------------

// The attributes first, then the "uri" child: the same text, and a
// streaming serializer never sees an attribute after a child.
int32_t write_site_definition(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              const QxFSCUrlSiteDefinition& site, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  auto step = [&](auto write) {
    // Once a write fails, the later steps do nothing and its code is kept. This also covers a
    // failed begin_element, after which the element pointer must not be used.
    if (!qel_is_error(result)) result = write();
  };
  step([&] { return serializer.write_int(element, QEL_STR(u"protocol"), site.protocol); });
  step([&] { return serializer.write_int(element, QEL_STR(u"security"), site.security); });
  step([&] { return serializer.write_bool(element, QEL_STR(u"passive_mode"), site.passive_mode); });
  step([&] { return serializer.write_int(element, QEL_STR(u"max_connections"), site.max_connections); });
  step([&] {
    return serializer.write_enum_by_formatter(element, QEL_STR(u"authentication_kind"), site.authentication_kind,
                                              authentication_kind_to_text);
  });
  step([&] { return serializer.write_bool(element, QEL_STR(u"try_recursive"), site.try_recursive); });
  step([&] { return serializer.write_bool(element, QEL_STR(u"no_proxy"), site.no_proxy); });
  step([&] { return serializer.write_bool(element, QEL_STR(u"ssl_verify_host"), site.ssl_verify_host); });
  step([&] { return serializer.write_bool(element, QEL_STR(u"ssl_verify_peer"), site.ssl_verify_peer); });
  step([&] { return serializer.write_bool(element, QEL_STR(u"explicit_auth"), site.explicit_auth); });
  step([&] {
    return serializer.write_bool(element, QEL_STR(u"ssh_verify_server_pubkey_md5"), site.ssh_verify_server_pubkey_md5,
                                 force, false);
  });
  step([&] {
    return serializer.write_string(element, QEL_STR(u"ssh_server_pubkey_md5"), site.ssh_server_pubkey_md5, force,
                                   QelDescStr());
  });
  step([&] {
    return serializer.write_string(element, QEL_STR(u"private_key_file_path"), site.private_key_file_path, force,
                                   QelDescStr());
  });
  step([&] { return site.uri().write_fields(serializer, QEL_STR(u"uri"), element, force); });
  // With an empty name the members went into the parent itself, which the caller opened and has to
  // end.
  if (!qel_is_error(result) && !element_name.is_empty()) serializer.end_element(element);
  // Codes that are not errors are folded into QEL_OK, so callers can compare with it directly.
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t read_site_definition(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             QxFSCUrlSiteDefinition& site) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  // Nothing of the site has been changed at this point.
  if (qel_is_error(result)) return result;
  auto step = [&](auto read) {
    if (!qel_is_error(result)) result = read();
  };
  step([&] {
    // A fresh value: a component the file leaves out is absent, not kept.
    VqUri uri;
    const int32_t read = uri.read_fields(serializer, QEL_STR(u"uri"), element);
    // Assigned through the base class, not through set_uri: that would drop the path, derive
    // protocol and security from the scheme and perhaps change the authentication kind, whereas
    // the stored attributes below are to be taken as they are.
    if (!qel_is_error(read)) static_cast<VqUri&>(site) = uri;
    return read;
  });
  step([&] { return serializer.read_int(element, QEL_STR(u"protocol"), site.protocol); });
  step([&] { return serializer.read_int(element, QEL_STR(u"security"), site.security); });
  step([&] { return serializer.read_bool(element, QEL_STR(u"passive_mode"), site.passive_mode); });
  step([&] { return serializer.read_int(element, QEL_STR(u"max_connections"), site.max_connections); });
  step([&] {
    try {
      const int32_t read = serializer.read_enum_by_name(element, QEL_STR(u"authentication_kind"),
                                                        site.authentication_kind, authentication_kind_from_text);
      // Only a missing attribute goes on to the older boolean; success and every other code end
      // the step here.
      if (read != QEL_ERR_XML_NODE) return read;
    } catch (const QelError& error) {  // a name outside the table: the serializer's message stays
      // Turned into a code so that this failure stops the chain in the same way as the others.
      return error.code();
    }
    // Written before authentication kinds existed.
    bool anonymous = false;
    const int32_t read = serializer.read_bool(element, QEL_STR(u"anonymous_connection"), anonymous);
    // The kind changes only when the boolean was really read; if that is missing too, its error
    // ends the whole read.
    if (read == QEL_OK) {
      site.authentication_kind = anonymous ? QxWebAuthentication::kAnonymous : QxWebAuthentication::kPassword;
    }
    return read;
  });
  // From here on a missing attribute takes the value given last, not the one the site held before.
  // These values match those in reset, and the two should be changed together.
  step([&] { return serializer.read_bool(element, QEL_STR(u"try_recursive"), site.try_recursive, true); });
  step([&] { return serializer.read_bool(element, QEL_STR(u"no_proxy"), site.no_proxy, false); });
  step([&] { return serializer.read_bool(element, QEL_STR(u"ssl_verify_host"), site.ssl_verify_host, true); });
  step([&] { return serializer.read_bool(element, QEL_STR(u"ssl_verify_peer"), site.ssl_verify_peer, true); });
  step([&] { return serializer.read_bool(element, QEL_STR(u"explicit_auth"), site.explicit_auth, false); });
  step([&] {
    return serializer.read_bool(element, QEL_STR(u"ssh_verify_server_pubkey_md5"), site.ssh_verify_server_pubkey_md5,
                                false);
  });
  step([&] {
    return serializer.read_string(element, QEL_STR(u"ssh_server_pubkey_md5"), site.ssh_server_pubkey_md5,
                                  QelDescStr());
  });
  step([&] {
    return serializer.read_string(element, QEL_STR(u"private_key_file_path"), site.private_key_file_path,
                                  QelDescStr());
  });
  if (qel_is_error(result)) return result;
  // The attempt at "authentication_kind" may have left an error text although the older boolean
  // then succeeded; a successful read should not leave it behind.
  QelError::clear_thread_description();
  return QEL_OK;
}
