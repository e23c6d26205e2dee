#pragma once
// One libcurl easy handle set up for a site, the request URL of an item,
// and the local side of a download or upload.
//
// Certificates: BIVANE_CA_BUNDLE in the environment, else "ca-bundle.crt"
// beside the program when it exists, else libcurl's default (the system's
// store). SFTP host keys: the global known-hosts file, else, without a
// usable MD5 of the site, the user's ~/.ssh/known_hosts; an unknown or
// changed key is refused. HTTP statuses from 400 fail the transfer.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/core/qel_desc_str.h"

class CQELFile;
class QxFSCUrlSiteDefinition;
class QxFSCUrlRemoteSiteOptions;

// The CA file to hand libcurl, or empty for its default.
std::string qx_web_ca_bundle_path();

// The options of every job on a site's handle: no signals, the trace to the
// debug function (with its data), the FTP file method, TLS and its checks,
// the user and password, SFTP authentication and host keys, the proxy.
// 0, or QEL_ERR_FAILED with libcurl's message for an option it refuses.
[[nodiscard]] int32_t qx_web_setup_handle(CURL* handle, const QxFSCUrlSiteDefinition& site,
                                          const QxFSCUrlRemoteSiteOptions& options, curl_debug_callback debug,
                                          void* debug_data);

// scheme "://" server [":" port] path ["?" query], UTF-8, without user
// information, the path escaped ("/" kept).
std::string qx_web_request_url(const QxFSCUrlSiteDefinition& site, const QelDescStr& path, const QelDescStr& query);

// The local file of a download (libcurl writes into it) or an upload
// (libcurl reads from it); the progress function hears the file position
// after every block.
class QxFSCUrlFileHandler {
 public:
  using Progress = std::function<void(uint64_t position)>;

  QxFSCUrlFileHandler(bool upload, CQELFile& file, Progress progress = nullptr);

  // CURLOPT_WRITEFUNCTION / CURLOPT_READFUNCTION with the handler as data:
  // a download writes all n bytes (a failure answers 0); an upload reads up
  // to n bytes (a failure answers CURL_READFUNC_ABORT).
  static size_t transfer(char* buffer, size_t size, size_t count, void* handler);
  // CURLOPT_SEEKFUNCTION of an upload: a resumed upload starts past what
  // the server holds (without it libcurl would append the whole file).
  static int seek(void* handler, curl_off_t offset, int origin);
  // Sets the write or read (and seek) function and data on the handle.
  void attach(CURL* handle);

  // The last code of the local file operation.
  int32_t status() const noexcept { return m_status; }
  bool is_upload() const noexcept { return m_upload; }

 private:
  bool m_upload;
  CQELFile& m_file;
  Progress m_progress;
  int32_t m_status = 0;
};

// Whether an attempt may continue what an earlier one moved: FTP and SFTP
// only, while the job allows it and the server has not shown it cannot
// (the site's resume feature of this direction).
bool qx_web_may_resume(bool ftp_or_sftp, bool resume_allowed, uint32_t features, bool upload) noexcept;

// The local side of one download or upload across its attempts: the file
// and handler of a failed attempt stay for the next when it may resume.
class QxWebLocalTransfer {
 public:
  QxWebLocalTransfer();
  ~QxWebLocalTransfer();

  // Sets the handle up for one attempt. Resuming, a download continues at
  // the local file's position and an upload starts again from the file's
  // beginning with libcurl appending after what the server holds. Otherwise
  // the local file is opened anew: a download's created or replaced, an
  // upload's an existing one for reading. 0, or the open's code (nothing set).
  [[nodiscard]] int32_t setup(CURL* handle, bool upload, const QelDescStr& local_path, bool may_resume,
                              QxFSCUrlFileHandler::Progress progress = nullptr);
  // Closes the local file and lets the handler go: the close's code.
  [[nodiscard]] int32_t close();

  bool has_file() const noexcept { return m_file != nullptr; }
  // The local file's position: what a download wrote, what an upload read.
  uint64_t position() const;
  const QxFSCUrlFileHandler* handler() const noexcept { return m_handler.get(); }

 private:
  std::unique_ptr<CQELFile> m_file;
  std::unique_ptr<QxFSCUrlFileHandler> m_handler;
};
