/*
 * Turns the text of a web URL, with an optional script object, into a site definition, a decoded
 * path and a query, and writes these back to a script object. Reading goes from the URI to the
 * site and only then to the object's connection options, because the default login depends on the
 * protocol. Paths pass through one normalizing function, so those made here begin with "/". The
 * comparisons at the end decide whether two URLs share a site and whether a login may pass from
 * one to the other.
 */
#include "vfs/web/web_url_text.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "script/qel_gc.h"
#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"
#include "vfs/vfs_url_fields.h"
#include "vfs/web/web_transfer.h"

namespace {

// The result is dropped on purpose: a member that cannot be read leaves the site's value as it
// was.
void read_bool(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, bool& out) {
  static_cast<void>(read_bool_member(stack, object, name, out));
}

void read_int(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, int32_t& out) {
  static_cast<void>(read_int32_member(stack, object, name, out));
}

void read_site_members(QelInterpretStack& stack, QelScriptableObject& object, QxFSCUrlSiteDefinition& site) {
  QelDescStr kind_name;
  int32_t kind = 0;
  if (read_text_member(stack, object, u"authentication_kind", kind_name)) {
    // A name that is present but unknown leaves the kind unchanged; it does not fall back to
    // "anonymous_connection".
    if (authentication_kind_from_text(kind_name, &kind)) site.authentication_kind = kind;
  } else {
    bool anonymous = false;
    read_bool(stack, object, u"anonymous_connection", anonymous);
    // Reads site.protocol, so the site must already have been made from its URI.
    site.authentication_kind = !anonymous                                 ? QxWebAuthentication::kPassword
                               : site.protocol == QxWebProtocol::kSftp ? QxWebAuthentication::kAgent
                                                                          : QxWebAuthentication::kAnonymous;
  }
  read_bool(stack, object, u"explicit_auth", site.explicit_auth);
  read_bool(stack, object, u"no_proxy", site.no_proxy);
  read_bool(stack, object, u"passive_mode", site.passive_mode);
  read_bool(stack, object, u"ssl_verify_host", site.ssl_verify_host);
  read_bool(stack, object, u"ssl_verify_peer", site.ssl_verify_peer);
  read_bool(stack, object, u"try_recursive", site.try_recursive);
  read_bool(stack, object, u"ssh_verify_server_pubkey_md5", site.ssh_verify_server_pubkey_md5);
  read_int(stack, object, u"max_connections", site.max_connections);
  read_text_member(stack, object, u"ssh_server_pubkey_md5", site.ssh_server_pubkey_md5);
  read_text_member(stack, object, u"private_key_file_path", site.private_key_file_path);
  read_text_member(stack, object, u"private_key_passphrase", site.private_key_passphrase);
}

}  // namespace

QelDescStr qx_web_normalize_path(const QelDescStr& path) {
  const QelDescStr wide = path.to_wide();
  // One slash is added at most: "a/b" becomes "/a/b", "" becomes "/", and "/a" is returned without
  // a change.
  if (!wide.is_empty() && wide.get_code_point(0, nullptr) == '/') return wide;
  return QelDescStr(u"/") + wide;
}

// Works on the text as given: "//" is not taken for the root.
bool qx_web_is_root(const QelDescStr& path) {
  return path.is_empty() || (path.length() == 1 && path.get_code_point(0, nullptr) == '/');
}

int32_t qx_web_compose_path(const QelDescStr& path, const QelDescStr& steps, QelDescStr& out) {
  CQELFileName composed(qx_web_normalize_path(path));
  // Steps "../c" from "/a/b" give "/a/c". out is assigned only after this has succeeded.
  if (!composed.normalize(steps, 1, '/', false)) {
    return QelError(QEL_ERR_BAD_PATH_JOIN, qel_translate(u"could not compose steps $1 to path $0, leading to wrong path."),
                    path, steps, QelDescStr(), QelDescStr(), QelDescStr())
        .code();
  }
  out = qx_web_normalize_path(composed.get_path());
  return QEL_OK;
}

SQxWebUrlText qx_web_url_from_text(const QelDescStr& text, QelInterpretStack* stack, QelScriptableObject* fields) {
  VqUri value(text.to_wx_string());
  // The object's fields go into the URI before the site, path and query are taken from it, so they
  // override what the text says.
  if (stack && fields) url_fields_from_script_object(*stack, *fields, value);
  SQxWebUrlText made{QxFSCUrlSiteDefinition(value), QelDescStr(), QelDescStr()};
  // Only the path is unescaped: "/a%20b" is held as "/a b", while a "%20" in the query stays.
  if (value.HasPath()) made.path = VqUri::unescape(QelDescStr(value.GetPath()));
  if (value.HasQuery()) made.query = QelDescStr(value.GetQuery());
  // Also covers a URI without a path, which becomes "/".
  made.path = qx_web_normalize_path(made.path);
  if (stack && fields) read_site_members(*stack, *fields, made.site);
  return made;
}

int32_t qx_web_export_url_fields(QelInterpretStack& stack, const SQxWebUrlText& url, QelScriptableObject& object) {
  // Works on a copy of the site's URI, because the path and query belong to the item and not to
  // the site.
  VqUri value(url.site.uri());
  value.set_path(url.path.to_wx_string());
  if (!url.query.is_empty()) value.set_query(url.query.to_wx_string());
  int32_t first = url_fields_to_script_object(stack, value, object);
  // A member that fails does not stop the ones after it; only the first failure code is kept for
  // the caller.
  const auto put = [&](const char16_t* name, const auto& fill) {
    QelIGCVariant member(stack);
    fill(member);
    int32_t code = 0;
    object.put_member(code, SQelMemberName::from_text(QelDescStr(name)), stack, member);
    if (code && !first) first = code;
  };
  const auto flag = [&](const char16_t* name, bool on) { put(name, [on](QelIGCVariant& v) { v.set_boolean(on); }); };
  const auto words = [&](const char16_t* name, const QelDescStr& text) {
    put(name, [&text](QelIGCVariant& v) { v.assign_string(text); });
  };
  const QxFSCUrlSiteDefinition& site = url.site;
  flag(u"anonymous_connection", site.authentication_kind == QxWebAuthentication::kAnonymous);
  words(u"authentication_kind", authentication_kind_to_text(site.authentication_kind));
  flag(u"explicit_auth", site.explicit_auth);
  put(u"max_connections", [&site](QelIGCVariant& v) { v.set_int32(site.max_connections); });
  flag(u"no_proxy", site.no_proxy);
  flag(u"passive_mode", site.passive_mode);
  flag(u"ssl_verify_host", site.ssl_verify_host);
  flag(u"ssl_verify_peer", site.ssl_verify_peer);
  flag(u"try_recursive", site.try_recursive);
  flag(u"ssh_verify_server_pubkey_md5", site.ssh_verify_server_pubkey_md5);
  words(u"ssh_server_pubkey_md5", site.ssh_server_pubkey_md5);
  words(u"private_key_file_path", site.private_key_file_path);
  // Replaces the path that the URI's fields wrote with the decoded text held in url.path.
  words(u"path", url.path);
  return first;
}

bool qx_web_same_server(const VqUri& a, const VqUri& b, bool with_user) {
  // Lower-cased copies: the masked comparison of the URI keeps case.
  VqUri lower_a(a);
  VqUri lower_b(b);
  lower_a.set_scheme(a.GetScheme().Lower());
  lower_a.set_server(a.GetServer().Lower());
  lower_b.set_scheme(b.GetScheme().Lower());
  lower_b.set_server(b.GetServer().Lower());
  // Only scheme and server were lower-cased, so "FTP" equals "ftp", but a missing port differs
  // from one written out, even if it is the default.
  const uint32_t mask = VqUri::kScheme | VqUri::kServer | VqUri::kPort | (with_user ? VqUri::kUserInfo : 0);
  return lower_a.equals_on(lower_b, mask);
}

bool qx_web_adopt_site(const QxFSCUrlSiteDefinition& mine, const QxFSCUrlSiteDefinition& other,
                       QxFSCUrlSiteDefinition& adopted) {
  // This comparison keeps case: a server typed in other capitals is not the same site here, yet
  // still counts as the same server below and may keep the login. On true, adopted is not touched.
  if (mine.uri().equals_on(other.uri(), VqUri::kScheme | VqUri::kUserInfo | VqUri::kServer | VqUri::kPort)) {
    return true;
  }
  adopted = mine;
  // Another server never receives this site's login: without a URI of its
  // own to keep, the copy takes the other's as it is.
  if (!qx_web_same_server(mine.uri(), other.uri(), false)) static_cast<VqUri&>(adopted) = VqUri();
  adopted.set_uri(other.uri());
  return false;
}

std::string qx_web_transfer_url(const QxFSCUrlSiteDefinition& site, const QelDescStr& path, const QelDescStr& query) {
  return qx_web_request_url(site, path, query);
}
