// What the worker does with a failed transfer: every row of the decision,
// the reconnection delays and counts, login refusals and the error text.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_recovery.h"
#include "web_test_util.h"

using namespace web_test;
using Action = QxWebRecovery::Action;
using K = QxWebJobKind;

namespace {

const QelDateTime kNow(46000.5);

struct Case {
  const char* name;
  K kind;
  bool ftp;
  bool size_next;
  bool size_used;
  uint32_t features;
  CURLcode code;
  long response;
  long connect;
  Action action;
  int32_t result_code;
  uint32_t features_after;
  bool size_next_after;
  bool resume_after;
};

TEST(WebRecovery, TableOfFailures) {
  const uint32_t all = 0xAAA;
  const Case cases[] = {
      {"MLSD refused: LIST from now on", K::list_folder, true, false, false, all, CURLE_FTP_COULDNT_RETR_FILE, 500, 0,
       Action::retry, 0, all & ~QxWebFeature::mlsd, false, true},
      {"MLSD refused with 550: not retried", K::list_folder, true, false, false, all, CURLE_FTP_COULDNT_RETR_FILE,
       550, 0, Action::not_taken, 0, all & ~QxWebFeature::mlsd, false, true},
      {"listing failure once MLSD is known absent", K::list_folder, true, false, false, all & ~QxWebFeature::mlsd,
       CURLE_FTP_COULDNT_RETR_FILE, 500, 0, Action::not_taken, 0, all & ~QxWebFeature::mlsd, false, true},
      {"metadata MLSD refused: listed again with LIST", K::get_metadata, true, true, false,
       all & ~QxWebFeature::mlst, CURLE_FTP_COULDNT_RETR_FILE, 500, 0, Action::retry, 0,
       all & ~QxWebFeature::mlst & ~QxWebFeature::mlsd, false, true},
      {"SITE UTIME refused: MDTM next", K::set_modification_time, true, false, false, all, CURLE_QUOTE_ERROR, 500, 0,
       Action::retry, 0, all & ~QxWebFeature::site_utime, false, true},
      {"MDTM refused too", K::set_modification_time, true, false, false, all & ~QxWebFeature::site_utime,
       CURLE_QUOTE_ERROR, 500, 0, Action::retry, 0, all & ~QxWebFeature::site_utime & ~QxWebFeature::mdtm, false,
       true},
      {"MLST 550: the item is absent", K::get_metadata, true, false, false, all, CURLE_QUOTE_ERROR, 550, 0,
       Action::record_absent, 0, all, false, true},
      {"MLST not understood: retried whatever the answer", K::get_metadata, true, false, false, all,
       CURLE_QUOTE_ERROR, 500, 0, Action::retry, 0, all & ~QxWebFeature::mlst, false, true},
      {"SIZE refused: the item is absent", K::get_metadata, true, true, true, all & ~QxWebFeature::mlst,
       CURLE_QUOTE_ERROR, 550, 0, Action::record_absent, 0, all & ~QxWebFeature::mlst, true, true},
      {"metadata listing of a file (CWD refused): SIZE next", K::get_metadata, true, true, false,
       all & ~QxWebFeature::mlst, CURLE_REMOTE_ACCESS_DENIED, 550, 0, Action::retry, 0, all & ~QxWebFeature::mlst,
       true, true},
      {"SFTP metadata failure is not taken over", K::get_metadata, false, false, false, all,
       CURLE_REMOTE_ACCESS_DENIED, 0, 0, Action::not_taken, 0, all, false, true},
      {"REST refused: downloads no longer resume", K::download, true, false, false, all,
       CURLE_FTP_COULDNT_USE_REST, 500, 0, Action::retry, 0, all & ~QxWebFeature::resume_download, false, true},
      {"bad resume: this job starts over", K::download, true, false, false, all, CURLE_BAD_DOWNLOAD_RESUME, 0, 0,
       Action::retry, 0, all, false, false},
      {"proxy CONNECT 407, whatever the code", K::download, true, false, false, all, CURLE_COULDNT_CONNECT, 0, 407,
       Action::finish_needing_attention, QEL_ERR_AUTHENTICATION, all, false, true},
      {"receive error with 550: not retried", K::download, true, false, false, all, CURLE_RECV_ERROR, 550, 0,
       Action::not_taken, 0, all, false, true},
      {"access denied: not taken over", K::download, true, false, false, all, CURLE_REMOTE_ACCESS_DENIED, 550, 0,
       Action::not_taken, 0, all, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QxWebConnectionState site;
    site.features = c.features;
    QxWebJobAttempt job;
    job.kind = c.kind;
    job.ftp_site = c.ftp;
    job.size_query_next = c.size_next;
    job.size_query_used = c.size_used;
    QxWebLoginCounts login;
    const QxWebRecovery got = qx_web_recover(site, job, c.code, c.response, c.connect, 10, 2, kNow, login);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.code, c.result_code);
    EXPECT_EQ(site.features, c.features_after);
    EXPECT_EQ(job.size_query_next, c.size_next_after);
    EXPECT_EQ(job.resume_allowed, c.resume_after);
  }
}

// A proxy's own 407 on an HTTP site comes as the response code, with the
// proxy detail; on FTP a 407-looking response means nothing.
TEST(WebRecovery, ProxyLoginOnHttpSites) {
  QxWebConnectionState site;
  QxWebJobAttempt job;
  job.ftp_site = false;
  job.http_site = true;
  QxWebLoginCounts login;
  const QxWebRecovery got = qx_web_recover(site, job, CURLE_HTTP_RETURNED_ERROR, 407, 0, 10, 2, kNow, login);
  EXPECT_EQ(got.action, Action::finish_needing_attention);
  EXPECT_EQ(got.code, QEL_ERR_AUTHENTICATION);
  EXPECT_EQ(got.detail, kQxWebProxyLoginDetail);
  EXPECT_EQ(qx_web_recover(site, job, CURLE_HTTP_RETURNED_ERROR, 404, 0, 10, 2, kNow, login).action,
            Action::not_taken);
}

// With a 10 s delay and two attempts: one immediate retry, one no earlier
// than 10 s later, and the third failure loses the connection. A pending
// reconnection holds the site until its time; a dispatch then frees it.
TEST(WebRecovery, ReconnectionDelaysAndCount) {
  QxWebConnectionState site;
  QxWebJobAttempt job;
  QxWebLoginCounts login;
  EXPECT_EQ(qx_web_recover(site, job, CURLE_RECV_ERROR, 0, 0, 10, 2, kNow, login).action, Action::retry);
  EXPECT_FALSE(site.reconnect_pending);
  EXPECT_EQ(site.reconnect_attempts, 1);
  QelDateTime next_wake;
  EXPECT_TRUE(site.reconnection_due(kNow, next_wake));

  EXPECT_EQ(qx_web_recover(site, job, CURLE_RECV_ERROR, 0, 0, 10, 2, kNow, login).action, Action::retry);
  ASSERT_TRUE(site.reconnect_pending);
  EXPECT_EQ(site.reconnect_attempts, 2);
  EXPECT_NEAR((site.reconnect_time.value - kNow.value) * 86400.0, 10.0, 1e-3);
  // Another transfer of the site failing meanwhile changes nothing.
  EXPECT_EQ(qx_web_recover(site, job, CURLE_SEND_ERROR, 0, 0, 10, 3, kNow, login).action, Action::retry);
  EXPECT_EQ(site.reconnect_attempts, 2);

  const QelDateTime early(kNow.value + 9.0 / 86400.0);
  EXPECT_FALSE(site.reconnection_due(early, next_wake));
  EXPECT_EQ(next_wake.value, site.reconnect_time.value);
  QelDateTime sooner(kNow.value + 1.0 / 86400.0);
  EXPECT_FALSE(site.reconnection_due(early, sooner));
  EXPECT_EQ(sooner.value, kNow.value + 1.0 / 86400.0);
  EXPECT_TRUE(site.reconnection_due(site.reconnect_time, next_wake));
  EXPECT_FALSE(site.reconnect_pending);
  EXPECT_TRUE(site.reconnect_time.is_nan());

  const QxWebRecovery third = qx_web_recover(site, job, CURLE_PARTIAL_FILE, 0, 0, 10, 2, kNow, login);
  EXPECT_EQ(third.action, Action::finish);
  EXPECT_EQ(third.code, QEL_ERR_CONNECTION_LOST);

  QxWebConnectionState off;
  const QxWebRecovery lost = qx_web_recover(off, job, CURLE_RECV_ERROR, 0, 0, -11, 20, kNow, login);
  EXPECT_EQ(lost.action, Action::finish);
  EXPECT_EQ(lost.code, QEL_ERR_CONNECTION_LOST);
}

// A login refusal while the site holds connections limits it to them; with
// none on the server the waiter prompts; other file systems of the server
// are reset either way.
TEST(WebRecovery, LoginRefusals) {
  struct Row {
    int32_t site_connections;
    int32_t others;
    Action action;
    int32_t override_after;
  };
  for (const Row& row : {Row{3, 0, Action::retry, 3}, Row{0, 2, Action::retry, -1},
                         Row{0, 0, Action::finish_needing_attention, -1}}) {
    SCOPED_TRACE(row.site_connections * 10 + row.others);
    QxWebConnectionState site;
    QxWebJobAttempt job;
    int resets = 0;
    QxWebLoginCounts login{row.site_connections, [&] {
                             ++resets;
                             return row.others;
                           }};
    const QxWebRecovery got = qx_web_recover(site, job, CURLE_LOGIN_DENIED, 530, 0, 10, 2, kNow, login);
    EXPECT_EQ(got.action, row.action);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(site.max_connections_override, row.override_after);
    EXPECT_FALSE(job.resume_allowed);
    if (row.action == Action::finish_needing_attention) {
      EXPECT_EQ(got.code, QEL_ERR_AUTHENTICATION);
      EXPECT_EQ(got.detail, 0);
    }
  }
}

TEST(WebRecovery, FeatureResetAndErrorText) {
  EXPECT_EQ(QxWebConnectionState::features_reset(0), 0xAAAu);
  EXPECT_EQ(QxWebConnectionState::features_reset(0x3F0), 0xAAAu);

  const QelError denied = qx_web_transfer_error(CURLE_REMOTE_ACCESS_DENIED, text("ftp://h/x"));
  EXPECT_EQ(denied.code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(description(), std::string(curl_easy_strerror(CURLE_REMOTE_ACCESS_DENIED)) + " (ftp://h/x)");
  EXPECT_EQ(qx_web_transfer_error(CURLE_COULDNT_CONNECT, text("u")).code(), QEL_ERR_FAILED);
}

}  // namespace
