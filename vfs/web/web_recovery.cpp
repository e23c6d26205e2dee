#include "vfs/web/web_recovery.h"

#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

bool QxWebConnectionState::reconnection_due(const QelDateTime& now, QelDateTime& next_wake) noexcept {
  if (!reconnect_pending) return true;
  if (!(now < reconnect_time)) {
    reconnect_pending = false;
    reconnect_time = QelDateTime();
    return true;
  }
  if (next_wake.is_nan() || reconnect_time < next_wake) next_wake = reconnect_time;
  return false;
}

namespace {

using Action = QxWebRecovery::Action;

QxWebRecovery make(Action action, int32_t code = 0, int32_t detail = 0) { return QxWebRecovery{action, code, detail}; }

// A retry unless the server answered 550 (the item is not there or not ours).
QxWebRecovery retry_unless_550(long response) {
  return response == 550 ? make(Action::not_taken) : make(Action::retry);
}

bool is_network_failure(CURLcode code) {
  switch (code) {
    case CURLE_FTP_WEIRD_PASV_REPLY:  // 13
    case CURLE_PARTIAL_FILE:          // 18
    case CURLE_UPLOAD_FAILED:         // 25
    case CURLE_SEND_ERROR:            // 55
    case CURLE_RECV_ERROR:            // 56
      return true;
    default:
      return false;
  }
}

}  // namespace

QxWebRecovery qx_web_recover(QxWebConnectionState& site, QxWebJobAttempt& job, CURLcode code, long response,
                             long connect_code, int32_t reconnect_after, int32_t max_reconnections,
                             const QelDateTime& now, QxWebLoginCounts& login) {
  // A proxy asking for its login, whichever code libcurl chose for it (an
  // HTTP proxy's own 407 comes as the response of an HTTP site).
  if (connect_code == 407 || (job.http_site && response == 407)) {
    return make(Action::finish_needing_attention, QEL_ERR_AUTHENTICATION, kQxWebProxyLoginDetail);
  }
  if (is_network_failure(code)) {
    if (reconnect_after < 0 || site.reconnect_attempts >= max_reconnections) {
      return make(Action::finish, QEL_ERR_CONNECTION_LOST);
    }
    // The first failure retries at once, later ones after the delay.
    if (!site.reconnect_pending) {
      if (site.reconnect_attempts != 0) {
        site.reconnect_pending = true;
        site.reconnect_time = QelDateTime(now.value + static_cast<double>(reconnect_after) / 86400.0);
      }
      ++site.reconnect_attempts;
    }
    return retry_unless_550(response);
  }
  if (code == CURLE_LOGIN_DENIED) {
    job.resume_allowed = false;
    const int32_t others = login.reset_other_sites ? login.reset_other_sites() : 0;
    if (login.site_connections > 0) {
      site.max_connections_override = login.site_connections;
    } else if (others == 0) {
      return make(Action::finish_needing_attention, QEL_ERR_AUTHENTICATION);
    }
    return retry_unless_550(response);
  }
  const bool metadata = job.kind == QxWebJobKind::get_metadata;
  if (code == CURLE_FTP_COULDNT_RETR_FILE && (job.kind == QxWebJobKind::list_folder || metadata) &&
      site.may_try(QxWebFeature::mlsd)) {
    site.clear(QxWebFeature::mlsd);
    // The folder answered but not to MLSD: a metadata job lists it again
    // with LIST before it falls back to SIZE.
    if (metadata) job.size_query_next = false;
    return retry_unless_550(response);
  }
  if (code == CURLE_QUOTE_ERROR && job.kind == QxWebJobKind::set_modification_time) {
    site.clear(site.may_try(QxWebFeature::site_utime) ? QxWebFeature::site_utime : QxWebFeature::mdtm);
    return retry_unless_550(response);
  }
  if (code == CURLE_QUOTE_ERROR && metadata) {
    if ((site.may_try(QxWebFeature::mlst) && response == 550) || job.size_query_used) {
      return make(Action::record_absent);
    }
    site.clear(QxWebFeature::mlst);
    return make(Action::retry);
  }
  // A metadata job whose FTP listing failed, whatever the code (changing
  // into a file is refused): the next attempt asks SIZE.
  if (metadata && job.ftp_site && job.size_query_next && !job.size_query_used) return make(Action::retry);
  if (code == CURLE_FTP_COULDNT_USE_REST) {
    site.clear(QxWebFeature::resume_download);
    return retry_unless_550(response);
  }
  if (code == CURLE_BAD_DOWNLOAD_RESUME) {
    job.resume_allowed = false;
    return retry_unless_550(response);
  }
  return make(Action::not_taken);
}

QelError qx_web_transfer_error(CURLcode code, const QelDescStr& url_display) {
  const char* message = curl_easy_strerror(code);
  const QelDescStr curl_text(message, static_cast<int64_t>(std::strlen(message)), QelEncoding::utf8);
  return QelError(code == CURLE_REMOTE_ACCESS_DENIED ? QEL_ERR_ACCESS_DENIED : QEL_ERR_FAILED,
                  qel_translate(u"$1 ($0)"), url_display, curl_text, QelDescStr(), QelDescStr(), QelDescStr());
}
