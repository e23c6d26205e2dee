// Texts of web transfers: user and password, request paths, commands, the
// masked protocol trace, and the data-port list.
#include "vfs/web/web_commands.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/compiler_warnings.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_transfer.h"

namespace web_commands {

namespace {

std::string utf8_of(const QelDescStr& text) {
  // The length comes from the converted text, so a zero byte inside it survives;
  // check_command_text depends on that.
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

QelDescStr text_of(const std::string& bytes) {
  return QelDescStr(bytes.data(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]);
    const char b = static_cast<char>(prefix[i] >= 'A' && prefix[i] <= 'Z' ? prefix[i] + 32 : prefix[i]);
    if (a != b) return false;
  }
  return true;
}

// Each line of a trace piece with its secret values masked, its line end
// kept.
std::string masked(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, end - at);
    at = end;
    // For a line of nothing but CR and LF the search gives npos, and npos + 1 wraps to 0, so the
    // whole line becomes the ending. For "PASS x\r\n" content is 6 and the ending is "\r\n".
    const size_t content = line.find_last_not_of("\r\n") + 1;
    const std::string_view ending = line.substr(std::min(content, line.size()));
    std::string_view kept = line.substr(0, std::min(content, line.size()));
    std::string_view secret_of;
    if (kept.substr(0, 5) == "PASS ") {
      secret_of = "PASS";
    } else {
      // Neither header is a prefix of the other, so at most one matches. The whole value goes,
      // scheme included: "authorization: Basic abc" becomes "authorization: -------", with the
      // name spelled as in the trace.
      for (std::string_view header : {std::string_view("Authorization:"), std::string_view("Proxy-Authorization:")}) {
        if (starts_with_ignoring_case(kept, header)) secret_of = kept.substr(0, header.size());
      }
    }
    if (secret_of.empty()) {
      out.append(kept);
    } else {
      out.append(secret_of);
      out += " -------";
    }
    out.append(ending);
  }
  return out;
}

}  // namespace

std::string escape(std::string_view bytes, bool keep_slashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    // With a signed char a byte above 0x7F could give a negative index into kHex. 0xC3 becomes
    // "%C3"; a "%" is escaped too, so text that is already escaped gets escaped twice.
    const auto c = static_cast<unsigned char>(byte);
    if (unreserved(c) || (keep_slashes && c == '/')) {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string make_user_password(const QxFSCUrlSiteDefinition& site, const QxFSCUrlRemoteSiteOptions& options) {
  const std::string user = utf8_of(VqUri::unescape(QelDescStr(site.GetUser())));
  switch (site.authentication_kind) {
    case QxWebAuthentication::kAnonymous:
      if (site.protocol == QxWebProtocol::kFtp) return "anonymous:" + escape(utf8_of(options.anonymous_email));
      if (site.protocol == QxWebProtocol::kSftp) return "anonymous:";
      return std::string();
    case QxWebAuthentication::kPassword:
      // Tests whether the URL has user information at all: without it the result is empty, while
      // an empty name and password give ":".
      if ((site.fields() & VqUri::kUserInfo) == 0) return std::string();
      return user + ":" + utf8_of(VqUri::unescape(QelDescStr(site.GetPassword())));
    default:
      return user + ":";
  }
}

std::string escape_request_path(const QelDescStr& path) { return escape(utf8_of(path), true); }

int32_t check_command_text(const QelDescStr& text) {
  const std::string bytes = utf8_of(text);
  // The explicit length 3 keeps the zero character in the search set; a view built from the
  // literal alone would end before it.
  if (bytes.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) return QEL_OK;
  // Built for the description it leaves behind; just the code is returned. The name is escaped, so
  // a line feed shows as "%0A" in the message.
  const QelError error(QEL_ERR_BAD_NAME, QEL_STR(u"A line end or a zero character in the name $0"),
                       text_of(escape(bytes, true)));
  return error.code();
}

QelDescStr sftp_path(const QelDescStr& path) {
  const std::string bytes = utf8_of(path);
  // A path without blanks or line ends goes back untouched, quotes and backslashes included. With
  // a blank, /my "x" becomes "/my \"x\"".
  if (bytes.find_first_of(" \t\r\n") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : bytes) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return text_of(quoted);
}

QelDescStr fill_command(const QelDescStr& pattern, const QelDescStr& name) {
  QelDescStr command;
  pattern.parameterize_args(command, 1, name);
  return command;
}

QelDescStr modification_time_command(const QelDescStr& pattern, const QelDateTime& date, const QelDescStr& name) {
  // The value counts days, so the difference times 86400 is seconds since 1970. floor also rounds
  // down before 1970, where a cast would cut toward zero: -0.5 gives -1. The epoch plus 1.5 days
  // gives 129600 and the digits 197001021200.
  const time_t seconds = static_cast<time_t>(std::floor((date.value - QelDateTime::kUnixEpoch) * 86400.0));
  struct tm parts = {};
  char digits[32] = "";
  if (gmtime_r(&seconds, &parts)) strftime(digits, sizeof digits, "%Y%m%d%H%M", &parts);
  // "$$0" is the date, "$0" the name, read from the pattern only.
  const std::string text = utf8_of(pattern);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Consumed as one marker of three characters; copying the first "$" alone would leave "$0" to
    // be read as the name.
    if (text.compare(i, 3, "$$0") == 0) {
      out += digits;
      i += 2;
    } else if (text.compare(i, 2, "$0") == 0) {
      out += utf8_of(name);
      i += 1;
    } else {
      out += text[i];
    }
  }
  return text_of(out);
}

// GCC 12 takes the assignment of the one-letter markers for copies of 2^63
// bytes or more, overlapping their source.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
bool trace_text(int info_type, const char* data, size_t size, std::string& marker, QelDescStr& text) {
  switch (info_type) {
    case 0:
      marker = "c";
      break;
    case 1:
      marker = "<";
      break;
    case 2:
      marker = ">";
      break;
    default:
      return false;
  }
  std::string bytes = masked(std::string_view(data, size));
  const QelDescStr utf8(bytes.data(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
  if (!utf8.check_utf(nullptr)) bytes = "<cryptic data>";
  const size_t last = bytes.find_last_not_of(" \r\n");
  // A piece of nothing but spaces and line ends becomes empty and still returns true. In front,
  // only spaces are removed.
  bytes.erase(last == std::string::npos ? 0 : last + 1);
  const size_t first = bytes.find_first_not_of(' ');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  text = text_of(bytes);
  return true;
}
BIVANE_GCC12_FALSE_WARNING_END

QelDescStr trace_line(const QelDescStr& scheme, const QelDescStr& server, const std::string& marker,
                      const QelDescStr& text) {
  QelDescStr line;
  QEL_STR(u"$0 [$1]: $2 $3").parameterize_args(line, 4, scheme, server, text_of(marker), text);
  return line;
}

bool parse_server_port(std::string_view text, int32_t& port, bool& connecting) {
  constexpr std::string_view kPrefix = "Server port ";
  if (text.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t at = kPrefix.size();
  int64_t value = 0;
  const size_t digits_start = at;
  // Stops once the value passes 65535, so it stays below 655360 and a long run of digits cannot
  // overflow. "Server port 2021 connecting" gives 2021 and true.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 65535) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == digits_start || value > 65535) return false;
  port = static_cast<int32_t>(value);
  connecting = text.substr(at, 11) == " connecting";
  return true;
}

namespace {

// The last step of a path ("/a/b" gives "b").
QelDescStr last_step(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return text_of(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The folder part of a path, with its final "/".
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string parent_url(const std::string& url) { return url.substr(0, url.find_last_of('/') + 1); }

}  // namespace

int32_t command_request(int32_t kind, const QxFSCUrlSiteDefinition& site, const QelDescStr& path,
                        const QelDescStr& source_path, const QelDateTime& date, uint32_t features,
                        SCommandRequest& out) {
  // Cleared first, so a refused job leaves no commands of an earlier call in out.
  out = SCommandRequest();
  const bool ftp = site.protocol == QxWebProtocol::kFtp;
  const bool sftp = site.protocol == QxWebProtocol::kSftp;
  const bool known = kind == JobKind::kCreateFolder || kind == JobKind::kRemoveFolder ||
                     kind == JobKind::kDeleteFile || kind == JobKind::kRename ||
                     kind == JobKind::kSetModificationTime;
  if (!known || (!ftp && !sftp) || (sftp && kind == JobKind::kSetModificationTime)) {
    // Drops a description left by an earlier error, which would otherwise seem to belong to this
    // code.
    QelError::clear_thread_description();
    return QEL_ERR_NOT_SUPPORTED;
  }
  const bool two_paths = kind == JobKind::kRename;
  for (const QelDescStr* text : {&path, &source_path}) {
    if (text == &source_path && !two_paths) continue;
    const int32_t checked = check_command_text(*text);
    if (checked != QEL_OK) return checked;
  }
  const std::string item = utf8_of(path);
  // The parent folder's URL: after rm or rmdir the item is gone, and
  // libcurl, which looks the URL up once the commands ran, would report the
  // removal that worked as a failure.
  out.url = parent_url(qx_web_request_url(site, path, QelDescStr()));
  if (sftp) {
    // Indexed by job kind: 2 mkdir, 3 rmdir, 6 rm. The null entries are not reached, since the
    // check above refuses 0, 1, 4 and 5, and rename (7) takes the other branch.
    static const char16_t* const kPatterns[] = {nullptr, nullptr, u"mkdir $0", u"rmdir $0", nullptr, nullptr, u"rm $0"};
    QelDescStr command;
    if (two_paths) {
      QEL_STR(u"rename $0 $1").parameterize_args(command, 2, sftp_path(source_path), sftp_path(path));
    } else {
      command = fill_command(QelDescStr(kPatterns[kind]), sftp_path(path));
    }
    out.commands.push_back(utf8_of(command));
    return QEL_OK;
  }
  out.before_transfer = true;
  // FTP commands carry just the last step, because out.url opens the parent folder and the name is
  // taken relative to it.
  const QelDescStr name = last_step(item);
  switch (kind) {
    case JobKind::kCreateFolder:
      out.commands.push_back(utf8_of(fill_command(QEL_STR(u"MKD $0"), name)));
      break;
    case JobKind::kRemoveFolder:
      out.commands.push_back(utf8_of(fill_command(QEL_STR(u"RMD $0"), name)));
      break;
    case JobKind::kDeleteFile:
      out.commands.push_back(utf8_of(fill_command(QEL_STR(u"DELE $0"), name)));
      break;
    case JobKind::kRename: {
      const std::string source = utf8_of(source_path);
      // Both names are relative to the one folder in out.url, so the folders must match: /a/x to
      // /a/y gives RNFR x and RNTO y, while /a/x to /b/x is refused. RNFR has to come first, as
      // RNTO completes it.
      if (folder_of(source) != folder_of(item)) {
        QelError::clear_thread_description();
        return QEL_ERR_NOT_SUPPORTED;
      }
      out.commands.push_back(utf8_of(fill_command(QEL_STR(u"RNFR $0"), last_step(source))));
      out.commands.push_back(utf8_of(fill_command(QEL_STR(u"RNTO $0"), name)));
      break;
    }
    // Only date jobs get here, as the check at the top refuses unknown kinds. SITE UTIME is
    // preferred if either of its bits is set; features 0xC selects MDTM, and 0 leaves commands
    // empty with QEL_OK.
    default:
      if ((features & Feature::kSiteUtime) != 0) {
        out.commands.push_back(utf8_of(modification_time_command(QEL_STR(u"SITE UTIME $$0 $0"), date, name)));
      } else if ((features & Feature::kMdtm) != 0) {
        out.commands.push_back(utf8_of(modification_time_command(QEL_STR(u"MDTM $$0 $0"), date, name)));
      }
      break;
  }
  return QEL_OK;
}

}  // namespace web_commands

QxFtpDataPorts::Handle QxFtpDataPorts::track(Handle handle, int32_t port, bool connecting) {
  if (port < 0 || !connecting) {
    release(handle);
    return nullptr;
  }
  // Searched before the old pair is released, so on a clash the caller keeps its earlier pair. The
  // caller's own pair is no clash: if A holds 2021, A asking again gets null, while B gets A and
  // is not added.
  for (const Pair& pair : m_pairs) {
    if (pair.port == port && pair.handle != handle) return pair.handle;
  }
  // Releasing first keeps at most one pair for each handle; together with the search above, a port
  // has one holder.
  release(handle);
  m_pairs.push_back({handle, port});
  return nullptr;
}

void QxFtpDataPorts::release(Handle handle) {
  m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), [handle](const Pair& p) { return p.handle == handle; }),
                m_pairs.end());
}
