#pragma once
// What a web URL holds besides its file system, made from its text: the
// site's definition (the URL's scheme, user information, server and port,
// with the connection options), the item's path and its query; and the
// request URL that libcurl is given for the item.
//
// The path is percent-decoded and always begins with "/" ("" and "/" are
// the site's root); the query is kept as written. A script object may give
// the URL's fields and the site's connection options (as a URL's
// properties carry them, without the key's passphrase on the way out).
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "vfs/web/web_site_definition.h"

class QelInterpretStack;
class QelScriptableObject;

struct SQxWebUrlText {
  QxFSCUrlSiteDefinition site;
  QelDescStr path;
  QelDescStr query;
};

// The path with "/" in front when it has none.
QelDescStr qx_web_normalize_path(const QelDescStr& path);
// "" and "/".
bool qx_web_is_root(const QelDescStr& path);

// The path with the relative steps ("/" between them; "." dropped, ".."
// removing the step before it): 0 and out; a ".." above the root gives
// 1042 "could not compose steps $1 to path $0, leading to wrong path."
// (out unchanged). The root's parent therefore cannot be made.
[[nodiscard]] int32_t qx_web_compose_path(const QelDescStr& path, const QelDescStr& steps, QelDescStr& out);

// The text parsed as a URI; with a script object its URL fields, then its
// members "authentication_kind" (a name; absent or undefined:
// "anonymous_connection" decides, true giving agent on SFTP and anonymous
// elsewhere, false password), the booleans "explicit_auth", "no_proxy",
// "passive_mode", "ssl_verify_host", "ssl_verify_peer", "try_recursive",
// "ssh_verify_server_pubkey_md5", the integer "max_connections" and the
// texts "ssh_server_pubkey_md5", "private_key_file_path" and
// "private_key_passphrase", each only when present. A member that cannot
// be read or converted is passed over.
SQxWebUrlText qx_web_url_from_text(const QelDescStr& text, QelInterpretStack* stack = nullptr,
                                   QelScriptableObject* fields = nullptr);

// A web URL's properties on a script object: the site URI's fields with
// the URL's path and query (scheme, server, port, path, query, fragment,
// password, user), then "anonymous_connection", "authentication_kind" (its
// name), "explicit_auth", "max_connections", "no_proxy", "passive_mode",
// "ssl_verify_host", "ssl_verify_peer", "try_recursive",
// "ssh_verify_server_pubkey_md5", "ssh_server_pubkey_md5",
// "private_key_file_path" and last "path" again. Never the key's
// passphrase. The first failure code, or 0 (every member written).
int32_t qx_web_export_url_fields(QelInterpretStack& stack, const SQxWebUrlText& url, QelScriptableObject& object);

// Whether two site URIs name the same server: scheme and server compared
// without regard to case, the port as written; the user information when
// with_user (then exactly).
bool qx_web_same_server(const VqUri& a, const VqUri& b, bool with_user);

// A URL made in the context of one of this site's (a text typed where this
// URL was): true when the other names this site with the same user (it
// then shares this URL's file system). Otherwise the other site takes this
// site's connection options with its own URI; this site's user name and
// password come with them only when the other names the same server
// (scheme, server and port) and has no user information of its own.
bool qx_web_adopt_site(const QxFSCUrlSiteDefinition& mine, const QxFSCUrlSiteDefinition& other,
                       QxFSCUrlSiteDefinition& adopted);

// The request URL of the item (the transfer URL of a web URL): the site's
// scheme, server and port, the path escaped, the query; no user
// information (the login goes through its own option).
std::string qx_web_transfer_url(const QxFSCUrlSiteDefinition& site, const QelDescStr& path, const QelDescStr& query);
