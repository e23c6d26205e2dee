#pragma once
// The texts a web transfer hands to libcurl and to its logs: the user and
// password option, the escaped path of a request URL, FTP and SFTP command
// texts, the protocol trace with its secrets masked, and the list of FTP
// data ports being opened.
//
// A name or path that holds CR, LF or NUL never becomes a command: it would
// end the command and start another one on the control connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"

class QxFSCUrlSiteDefinition;
class QxFSCUrlRemoteSiteOptions;

namespace web_commands {

// The bytes with every byte but the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~") written "%XX" (upper-case), as
// libcurl's curl_easy_escape does; keep_slashes also keeps "/".
std::string escape(std::string_view bytes, bool keep_slashes = false);

// The CURLOPT_USERPWD value, UTF-8, by the site's authentication kind:
// anonymous: "anonymous:" and the escaped anonymous e-mail on FTP,
// "anonymous:" on SFTP, nothing on HTTP; password: the URL's user name and
// password, percent-decoded, joined by ":"; private key and agent: the user
// name and ":". Empty: no option.
std::string make_user_password(const QxFSCUrlSiteDefinition& site, const QxFSCUrlRemoteSiteOptions& options);

// The path of a request URL: its UTF-8 bytes escaped, "/" kept.
std::string escape_request_path(const QelDescStr& path);

// 0, or QEL_ERR_BAD_NAME (description set) when the text holds CR, LF or
// NUL.
[[nodiscard]] int32_t check_command_text(const QelDescStr& text);

// An SFTP path as a quote command takes it: between double quotes, a
// backslash before every backslash and double quote, when it holds a
// space, tab, CR or LF; else as it is.
QelDescStr sftp_path(const QelDescStr& path);

// The pattern with "$0" the name, "$$" a "$" (one pass).
QelDescStr fill_command(const QelDescStr& pattern, const QelDescStr& name);
// "SITE UTIME $$0 $0" or "MDTM $$0 $0" in one pass: "$$0" the date as
// "%Y%m%d%H%M" in UTC (the minute the date lies in), "$0" the name; a name
// that holds "$0" stays as it is.
QelDescStr modification_time_command(const QelDescStr& pattern, const QelDateTime& date, const QelDescStr& name);

// One piece of libcurl's protocol trace as a log text, or false when it is
// not logged. Info types: 0 text ("c"), 1 received header ("<"), 2 sent
// header (">"); data (3 to 6) is never logged. "PASS <password>" becomes
// "PASS -------", the value of every sent "Authorization:" and
// "Proxy-Authorization:" line "-------". Bytes that are not UTF-8 become
// "<cryptic data>". Line ends and blanks at both ends are taken off.
bool trace_text(int info_type, const char* data, size_t size, std::string& marker, QelDescStr& text);
// "$0 [$1]: $2 $3": scheme, server, marker, text.
QelDescStr trace_line(const QelDescStr& scheme, const QelDescStr& server, const std::string& marker,
                      const QelDescStr& text);

// A "Server port N" trace text: the port and whether " connecting" follows
// it; false for other texts.
bool parse_server_port(std::string_view text, int32_t& port, bool& connecting);

// The kinds of web jobs.
namespace JobKind {
inline constexpr int32_t kListFolder = 1;
inline constexpr int32_t kCreateFolder = 2;
inline constexpr int32_t kRemoveFolder = 3;
inline constexpr int32_t kDownload = 4;
inline constexpr int32_t kUpload = 5;
inline constexpr int32_t kDeleteFile = 6;
inline constexpr int32_t kRename = 7;
inline constexpr int32_t kCopy = 8;
inline constexpr int32_t kSetModificationTime = 9;
inline constexpr int32_t kGetMetadata = 11;
inline constexpr int32_t kApplyOptions = 12;
}  // namespace JobKind

// The server features a site has not shown it lacks (two bits each).
namespace Feature {
inline constexpr uint32_t kSiteUtime = 0x3;
inline constexpr uint32_t kMdtm = 0xC;
}  // namespace Feature

// The request of a command job: the URL libcurl opens (the parent
// folder's, for both protocols) and the commands sent with no body; FTP
// sends them before the transfer (CURLOPT_PREQUOTE), SFTP after connecting
// (CURLOPT_QUOTE).
struct SCommandRequest {
  std::string url;
  std::vector<std::string> commands;
  bool before_transfer = false;
};

// The command request of a create_folder, remove_folder, delete_file,
// rename (source_path the item renamed) or set_modification_time job on
// the item's path. QEL_ERR_NOT_SUPPORTED for a kind the site's protocol
// cannot do (HTTP: all of them; SFTP: dates) and for an FTP rename into
// another folder; QEL_ERR_BAD_NAME for a name or path with CR, LF or NUL.
// A date job on a site that lacks both date commands gets no command
// (nothing to run).
[[nodiscard]] int32_t command_request(int32_t kind, const QxFSCUrlSiteDefinition& site, const QelDescStr& path,
                                      const QelDescStr& source_path, const QelDateTime& date, uint32_t features,
                                      SCommandRequest& out);

}  // namespace web_commands

// The FTP data connections a site's handles are opening, as (handle, port)
// pairs. Two handles connecting to the same port of one site would cross
// their data: both must restart.
class QxFtpDataPorts {
 public:
  using Handle = const void*;

  // A handle connecting to a port: when another handle holds that port,
  // its handle is returned (both restart) and the list stays; else the
  // pair is appended (a handle's earlier pair replaced) and null returned.
  // A handle that reports no connection (port -1 or connecting false)
  // loses its pair.
  Handle track(Handle handle, int32_t port, bool connecting);
  // A released handle loses its pair.
  void release(Handle handle);
  size_t count() const noexcept { return m_pairs.size(); }

 private:
  struct Pair {
    Handle handle;
    int32_t port;
  };
  std::vector<Pair> m_pairs;
};
