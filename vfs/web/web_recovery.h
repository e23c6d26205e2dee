#pragma once
// What a site has learnt about its server and its connection, and what the
// worker does with a failed transfer: retry it (at once or after the
// reconnection delay), end it, or hand it back to its waiter for a prompt.
//
// The state lives in each web file system and is touched only by the worker
// thread. The decision is kept apart from the handles and the queue so that
// every row of it can be checked without a server.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "vfs/web/web_commands.h"

class QelError;

// The operations of a web job (the command texts' kinds).
enum class QxWebJobKind : int32_t {
  list_folder = web_commands::JobKind::kListFolder,
  create_folder = web_commands::JobKind::kCreateFolder,
  remove_folder = web_commands::JobKind::kRemoveFolder,
  download = web_commands::JobKind::kDownload,
  upload = web_commands::JobKind::kUpload,
  delete_file = web_commands::JobKind::kDeleteFile,
  rename = web_commands::JobKind::kRename,
  copy = web_commands::JobKind::kCopy,
  set_modification_time = web_commands::JobKind::kSetModificationTime,
  get_metadata = web_commands::JobKind::kGetMetadata,
  apply_options = web_commands::JobKind::kApplyOptions,
};

// Server features, two bits each in one word: 10 = may be tried, 0 = the
// server showed it lacks the feature.
namespace QxWebFeature {
inline constexpr uint32_t site_utime = web_commands::Feature::kSiteUtime;  // SITE UTIME sets a modification time
inline constexpr uint32_t mdtm = web_commands::Feature::kMdtm;  // MDTM with a date argument
inline constexpr uint32_t resume_download = 0x30;  // REST before RETR
inline constexpr uint32_t resume_upload = 0xC0;    // appending an upload (never cleared by a failure)
inline constexpr uint32_t mlst = 0x300;            // MLST for one item
inline constexpr uint32_t mlsd = 0xC00;            // MLSD for folder listings
inline constexpr uint32_t ftp_only = mlst | mlsd;
}  // namespace QxWebFeature

// A site's connection state.
struct QxWebConnectionState {
  // Every feature may be tried again (the low bit of each field cleared,
  // the high bit set).
  static uint32_t features_reset(uint32_t previous) noexcept { return (previous & ~0x555u) | 0xAAAu; }

  bool may_try(uint32_t feature) const noexcept { return (features & feature) != 0; }
  void clear(uint32_t feature) noexcept { features &= ~feature; }

  // At a dispatch: a reconnection whose time has come is no longer pending
  // (true); one still ahead moves next_wake earlier when it is sooner.
  bool reconnection_due(const QelDateTime& now, QelDateTime& next_wake) noexcept;

  uint32_t features = 0xAAA;
  int32_t max_connections_override = -1;  // -1: the site's own maximum
  bool reconnect_pending = false;
  QelDateTime reconnect_time;  // undefined when none
  int32_t reconnect_attempts = 0;
  // Set again by a connection reset on the caller's thread.
  std::atomic<bool> collect_log{true};
};

// The flags of a job that one attempt reads and the decision may change.
struct QxWebJobAttempt {
  QxWebJobKind kind = QxWebJobKind::download;
  bool ftp_site = true;   // FTP or FTPS
  bool http_site = false; // HTTP or HTTPS
  bool size_query_next = false;
  bool size_query_used = false;
  bool resume_allowed = true;
};

// What became of a failed transfer.
struct QxWebRecovery {
  enum class Action {
    not_taken,                 // the job fails with the transfer's error (qx_web_transfer_error)
    retry,                     // queue the job again, at the tail
    finish,                    // end the job with code
    finish_needing_attention,  // hand it to its waiter (code 1095: prompt; detail 100: the proxy's)
    record_absent,             // record the item as absent in the listing cache, then end with 0
  };
  Action action = Action::not_taken;
  int32_t code = 0;
  int32_t detail = 0;
};

// The connections a login refusal looks at: those of the site itself
// (idle and active), and a callback that resets the other file systems of
// the same server and answers how many idle connections they held.
struct QxWebLoginCounts {
  int32_t site_connections = 0;
  std::function<int32_t()> reset_other_sites;
};

// The detail value of a 1095 that asks for the proxy's login.
inline constexpr int32_t kQxWebProxyLoginDetail = 100;

// Decides what a failed transfer (CURLcode other than 0) leads to, with the
// HTTP or FTP response code and the proxy's CONNECT code. A retry is refused
// when the response was 550, except where the row says otherwise. Changes
// the site's state and the job's flags as the decision requires; with
// login_denied it may lower max_connections_override to the site's
// connections (the caller then destroys the site's idle handles).
QxWebRecovery qx_web_recover(QxWebConnectionState& site, QxWebJobAttempt& job, CURLcode code, long response,
                             long connect_code, int32_t reconnect_after, int32_t max_reconnections,
                             const QelDateTime& now, QxWebLoginCounts& login);

// The error of a transfer that was not taken over: 1025 for
// CURLE_REMOTE_ACCESS_DENIED, 1001 for the others, described as
// "$1 ($0)" with the URL's display text and libcurl's message.
QelError qx_web_transfer_error(CURLcode code, const QelDescStr& url_display);
