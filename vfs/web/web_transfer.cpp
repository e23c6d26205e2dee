// Handle set-up for a site, request URLs and the local side of transfers.
#include "vfs/web/web_transfer.h"

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_os.h"
#include "platform/compiler_warnings.h"
#include "vfs/web/web_commands.h"
#include "vfs/web/web_recovery.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"

namespace {

// The byte length goes with the pointer, so the copy does not depend on a closing zero in the
// converted data.
std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

std::string utf8_of(const wxString& text) { return std::string(text.utf8_str()); }

// stat follows symbolic links, so a link to a regular file counts; a folder, a device or a failed
// stat answers false.
bool is_file(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Sets options in order until one is refused.
class Options {
 public:
  explicit Options(CURL* handle) : m_handle(handle) {}
  template <class T>
  void set(CURLoption option, T value) {
    // Once an option is refused m_code stays set, so the later calls do nothing and result()
    // reports the first refusal, not the last.
    if (m_code == CURLE_OK) m_code = curl_easy_setopt(m_handle, option, value);
  }
  // libcurl copies string options, which is why callers may pass temporaries that are gone after
  // this call.
  void text(CURLoption option, const std::string& value) { set(option, value.c_str()); }
  int32_t result() const {
    if (m_code == CURLE_OK) return QEL_OK;
    const QelError error(QEL_ERR_FAILED, QelDescStr(curl_easy_strerror(m_code), -1, QelEncoding::utf8));
    return error.code();
  }

 private:
  CURL* m_handle;
  CURLcode m_code = CURLE_OK;
};

}  // namespace

std::string qx_web_ca_bundle_path() {
  // A variable that is set but empty counts as unset. A path given here is returned without
  // checking that the file exists.
  if (const char* chosen = std::getenv("BIVANE_CA_BUNDLE"); chosen && *chosen) return chosen;
  std::string program = utf8_of(qel_get_executable_path());
  const size_t slash = program.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // slash + 1 keeps the separator: a program at "/opt/app/tool" looks for
  // "/opt/app/ca-bundle.crt".
  const std::string beside = program.substr(0, slash + 1) + "ca-bundle.crt";
  return is_file(beside) ? beside : std::string();
}

int32_t qx_web_setup_handle(CURL* handle, const QxFSCUrlSiteDefinition& site, const QxFSCUrlRemoteSiteOptions& options,
                            curl_debug_callback debug, void* debug_data) {
  Options o(handle);
  // Transfers run on a worker thread; signals belong to the whole process, so libcurl must not use
  // them for its timeouts.
  o.set(CURLOPT_NOSIGNAL, 1L);
  if (debug) {
    // libcurl calls the debug function only while the verbose option is on.
    o.set(CURLOPT_VERBOSE, 1L);
    o.set(CURLOPT_DEBUGFUNCTION, debug);
    o.set(CURLOPT_DEBUGDATA, debug_data);
  }
  const bool ftp = site.protocol == QxWebProtocol::kFtp;
  // One CWD straight to the item's folder, instead of one for each level of the path.
  if (ftp) o.set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // Explicit authentication needs the TLS settings too, even when the site's security is not kTls.
  if (site.security == QxWebSecurity::kTls || site.explicit_auth) {
    const std::string bundle = qx_web_ca_bundle_path();
    if (!bundle.empty()) o.text(CURLOPT_CAINFO, bundle);
    o.set(CURLOPT_SSL_VERIFYPEER, site.ssl_verify_peer ? 1L : 0L);
    // The host check is switched on with 2, unlike the peer check, which takes 1.
    o.set(CURLOPT_SSL_VERIFYHOST, site.ssl_verify_host ? 2L : 0L);
    if (ftp) {
      // TLS is required for the control and the data connection: a server that declines it fails
      // the transfer instead of getting the login in the clear.
      o.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      if (site.explicit_auth) o.set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    }
  }
  const std::string user_password = web_commands::make_user_password(site, options);
  if (!user_password.empty()) o.text(CURLOPT_USERPWD, user_password);
  if (site.protocol == QxWebProtocol::kSftp) {
    if (site.authentication_kind == QxWebAuthentication::kPrivateKey) {
      // The site's own key file wins over the one in the global options.
      const QelDescStr& key =
          site.private_key_file_path.is_empty() ? options.ssh_private_key_path : site.private_key_file_path;
      o.text(CURLOPT_SSH_PUBLIC_KEYFILE, "");
      o.text(CURLOPT_SSH_PRIVATE_KEYFILE, utf8_of(key));
      o.text(CURLOPT_KEYPASSWD, utf8_of(site.private_key_passphrase));
      o.set(CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
    } else if (site.authentication_kind == QxWebAuthentication::kAgent) {
      o.set(CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_AGENT));
    } else {
      // Every other authentication kind ends here. Keyboard-interactive is offered as well because
      // some servers ask for the password only that way.
      o.set(CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    }
    // With a usable MD5 and no global known-hosts file the MD5 is the only check set; with both,
    // both are set.
    const bool md5 = site.uses_host_key_md5();
    if (md5) o.text(CURLOPT_SSH_HOST_PUBLIC_KEY_MD5, utf8_of(site.ssh_server_pubkey_md5));
    if (!options.ssh_known_hosts_path.is_empty()) {
      o.text(CURLOPT_SSH_KNOWNHOSTS, utf8_of(options.ssh_known_hosts_path));
    } else if (!md5) {
      // Never an unchecked host key: the user's own list.
      const char* home = std::getenv("HOME");
      // Without HOME this becomes "/.ssh/known_hosts", so the option is still set.
      o.text(CURLOPT_SSH_KNOWNHOSTS, std::string(home ? home : "") + "/.ssh/known_hosts");
    }
  }
  // Without this a 404 would end as CURLE_OK, with its error page written to the local file as if
  // it were the item.
  if (QxWebProtocol::is_http(site.protocol)) o.set(CURLOPT_FAILONERROR, 1L);
  VqUri proxy;
  if (options.choose_proxy(site, proxy)) {
    if (!QxWebProtocol::is_http(site.protocol)) o.set(CURLOPT_HTTPPROXYTUNNEL, options.http_tunnel ? 1L : 0L);
    o.text(CURLOPT_PROXY, utf8_of(proxy.BuildURI()));
  }
  return o.result();
}

// GCC 12 takes the joined "://", ":" and "?" for copies of 2^63 bytes or
// more, overlapping their source.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
std::string qx_web_request_url(const QxFSCUrlSiteDefinition& site, const QelDescStr& path, const QelDescStr& query) {
  std::string url = utf8_of(site.GetScheme()) + "://" + utf8_of(site.GetServer());
  // A port that is present but empty is left out, or the server would be followed by a bare ":".
  if (site.HasPort() && !site.GetPort().empty()) url += ":" + utf8_of(site.GetPort());
  std::string escaped = web_commands::escape_request_path(path);
  // "docs/x" becomes "/docs/x" and an empty path "/"; otherwise the path would run into the server
  // or port.
  if (escaped.empty() || escaped[0] != '/') escaped.insert(0, "/");
  url += escaped;
  // The query is appended as it stands; only the path is escaped here.
  if (!query.is_empty()) url += "?" + utf8_of(query);
  return url;
}
BIVANE_GCC12_FALSE_WARNING_END

// --- the local side -------------------------------------------------------------------

namespace {
constexpr long kReceiveBlock = 100 * 1024;
}  // namespace

// Only a reference to the file is kept, so the file must outlive the handler.
QxFSCUrlFileHandler::QxFSCUrlFileHandler(bool upload, CQELFile& file, Progress progress)
    : m_upload(upload), m_file(file), m_progress(std::move(progress)) {}

// libcurl's read and write callbacks have the same signature, so one function serves both and
// m_upload picks the direction.
size_t QxFSCUrlFileHandler::transfer(char* buffer, size_t size, size_t count, void* data) {
  auto& handler = *static_cast<QxFSCUrlFileHandler*>(data);
  const size_t n = size * count;
  if (handler.m_upload) {
    uint64_t read = 0;
    handler.m_status = handler.m_file.Read(buffer, n, &read).code();
    // Answering 0 here would mean the end of the file, and a failed read would pass for a
    // complete, shorter upload.
    if (qel_is_error(handler.m_status)) return CURL_READFUNC_ABORT;
    if (handler.m_progress) handler.m_progress(handler.m_file.get_position());
    return static_cast<size_t>(read);
  }
  handler.m_status = handler.m_file.WriteExactly(buffer, n).code();
  if (qel_is_error(handler.m_status)) return 0;
  if (handler.m_progress) handler.m_progress(handler.m_file.get_position());
  return n;
}

int QxFSCUrlFileHandler::seek(void* data, curl_off_t offset, int origin) {
  auto& handler = *static_cast<QxFSCUrlFileHandler*>(data);
  // CANTSEEK lets libcurl get to the offset by reading and discarding; the FAIL below ends the
  // transfer.
  if (!handler.m_upload || !handler.m_file.IsSeekable()) return CURL_SEEKFUNC_CANTSEEK;
  handler.m_status = handler.m_file.Seek(offset, origin).code();
  return qel_is_error(handler.m_status) ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// The handle keeps the plain pointer to this handler, which must stay alive and in place until the
// transfer has left the handle.
void QxFSCUrlFileHandler::attach(CURL* handle) {
  if (m_upload) {
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &QxFSCUrlFileHandler::transfer);
    curl_easy_setopt(handle, CURLOPT_READDATA, this);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &QxFSCUrlFileHandler::seek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    // A known length: HTTP sends it instead of chunked encoding, and a
    // resumed FTP upload sends only what follows the server's part.
    if (m_file.IsSeekable()) {
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_file.Length()));
    }
  } else {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &QxFSCUrlFileHandler::transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // Blocks of 100 KiB: a sixth of the writes of libcurl's default 16 KiB.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBlock);
  }
}

// --- attempts of one transfer -------------------------------------------------------

namespace {
constexpr uint32_t kDownloadOpenMode = 0x60A;  // created or replaced, for writing
constexpr uint32_t kUploadOpenMode = 0x221;    // an existing file, for reading
}  // namespace

// The bit must match the direction: with only resume_download set, an upload may not resume.
bool qx_web_may_resume(bool ftp_or_sftp, bool resume_allowed, uint32_t features, bool upload) noexcept {
  const uint32_t feature = upload ? QxWebFeature::resume_upload : QxWebFeature::resume_download;
  return ftp_or_sftp && resume_allowed && (features & feature) != 0;
}

QxWebLocalTransfer::QxWebLocalTransfer() = default;

QxWebLocalTransfer::~QxWebLocalTransfer() {
  // The close's code is lost here; whoever needs it calls close() first.
  if (m_file) (void)m_file->Close();
}

int32_t QxWebLocalTransfer::setup(CURL* handle, bool upload, const QelDescStr& local_path, bool may_resume,
                                  QxFSCUrlFileHandler::Progress progress) {
  // The kept file serves only the direction it was opened for. On this branch local_path and
  // progress are not used: the handler keeps the function it was made with.
  if (may_resume && m_file && m_handler && m_handler->is_upload() == upload) {
    if (upload) {
      const int32_t rewound = m_file->Seek(0, SEEK_SET).code();
      if (qel_is_error(rewound)) return rewound;
      // With -1 libcurl asks the server for the size it holds and skips that much of the file
      // through the seek callback, hence the rewind above.
      curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(-1));
    } else if (const uint64_t at = m_file->get_position(); at > 0) {
      curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(at));
    }
    m_handler->attach(handle);
    return QEL_OK;
  }
  // Opened in a local pointer first, so a failed open leaves the members and the handle as they
  // were.
  auto file = std::make_unique<CQELFile>(local_path);
  const int32_t opened = file->open(upload ? kUploadOpenMode : kDownloadOpenMode).code();
  if (qel_is_error(opened)) return opened;
  if (m_file) (void)m_file->Close();
  // The old handler refers to the old file and has to go before that file is replaced.
  m_handler.reset();
  m_file = std::move(file);
  m_handler = std::make_unique<QxFSCUrlFileHandler>(upload, *m_file, std::move(progress));
  m_handler->attach(handle);
  return QEL_OK;
}

int32_t QxWebLocalTransfer::close() {
  m_handler.reset();
  if (!m_file) return QEL_OK;
  const int32_t closed = m_file->Close().code();
  // The file is let go even when closing failed, so a second close() answers QEL_OK and position()
  // 0.
  m_file.reset();
  return closed;
}

uint64_t QxWebLocalTransfer::position() const { return m_file ? m_file->get_position() : 0; }
