// The worker's listings, metadata queries and commands against pyftpdlib:
// what the server shows afterwards (ls), what the site's listing cache
// holds, the jobs the cache makes unneeded (no traffic), the SIZE fallback
// of a metadata query, a server that can set no date, the kinds HTTP
// lacks, and the protocol trace with the password masked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_plugin.h"
#include "vfs/web/web_worker.h"
#include "web_pyftpdlib.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

class WebWorkerJobs : public PyftpdlibSuite<WebWorkerJobs> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!s_ftp.prepare("bivane-jobs")) return;
    s_root = s_ftp.root;
    const std::string srv = shell_quoted(s_root + "/srv");
    command_output("mkdir -p " + srv + "/dir/sub " + srv + "/other && printf abc > " + srv + "/dir/a.txt && printf 12345 > " +
                   shell_quoted(s_root + "/srv/dir/name with space.txt") + " && printf x > " + srv + "/dir/sub/inner");
    const std::string script =
        "import sys, logging\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "logging.basicConfig(level=logging.DEBUG)\n"
        "a = DummyAuthorizer(); a.add_anonymous(sys.argv[2], perm='elradfmwM')\n"
        "a.add_user('tester', 'sEcr3t-pw', sys.argv[2], perm='elradfmwM')\n"
        "h = FTPHandler; h.authorizer = a\n"
        "FTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
    s_ftp.start(script, s_root + "/srv");
    s_port = s_ftp.port;
  }

  static std::shared_ptr<QxWebSite> make_site(const std::string& user_info = "") {
    return std::make_shared<QxWebSite>(QxFSCUrlSiteDefinition(
        VqUri(wxString::FromUTF8("ftp://" + user_info + "127.0.0.1:" + std::to_string(s_port)))));
  }
  // The item of the server path; its URL stands for the item in the
  // site's listing cache.
  static QxUrlPtr item(const std::string& path) { return make_local_url(text(path), false); }
  static QelSmartPtr<QxWebTransferJob> job(QxWebWorker& worker, QxWebJobKind kind,
                                           const std::shared_ptr<QxWebSite>& site, const std::string& path) {
    return QelSmartPtr<QxWebTransferJob>(new QxWebTransferJob(kind, site, item(path), worker.hooks()));
  }
  // Queued and waited for: its code.
  static int32_t run(QxWebWorker& worker, const QelSmartPtr<QxWebTransferJob>& job) {
    if (const int32_t queued = worker.queue_job(job); queued != QEL_OK) return queued;
    for (int i = 0; i < 3000; ++i) {
      if (job->is_ended()) return job->get_result().code();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // The cache's record of the item: 0 and the record, or the code.
  static int32_t cached(QxWebSite& site, const std::string& path, SQxFileMetaData& record) {
    return site.cache.get_metadata(item(path).get(), record).code();
  }
  static int count_in_log(const std::string& pattern) { return s_ftp.count_in_log(pattern); }
  static bool exists(const std::string& server_path) {
    struct stat info {};
    return stat((s_root + "/srv" + server_path).c_str(), &info) == 0;
  }

  static inline std::string s_root;
  static inline int s_port = 0;
};

// A listing fills the sink and the site's cache with names, kinds and
// sizes; asked again for a listing no older than the cached one, the
// cache answers without a second MLSD.
TEST_F(WebWorkerJobs, ListingFillsTheCacheOnce) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site();
  const int mlsd_before = count_in_log("<- MLSD");
  auto listing = job(worker, QxWebJobKind::list_folder, site, "/dir");
  listing->listing_sink = QelSmartPtr<IQxDCFolderContents>(new IQxDCFolderContents);
  ASSERT_EQ(run(worker, listing), QEL_OK) << description();
  ASSERT_EQ(listing->listing_sink->count(), 3u);
  SQxFileMetaData record;
  ASSERT_EQ(cached(*site, "/dir/name with space.txt", record), QEL_OK);
  EXPECT_FALSE(record.is_folder);
  EXPECT_EQ(record.size, 5.0);
  ASSERT_EQ(cached(*site, "/dir/sub", record), QEL_OK);
  EXPECT_TRUE(record.is_folder);
  // Absent from a complete listing: known to be absent.
  ASSERT_EQ(cached(*site, "/dir/missing", record), QEL_OK);
  EXPECT_TRUE(record.deleted);
  EXPECT_EQ(count_in_log("<- MLSD"), mlsd_before + 1);

  auto again = job(worker, QxWebJobKind::list_folder, site, "/dir");
  again->date = QelDateTime(QelDateTime::now().value - 1.0);
  again->listing_sink = QelSmartPtr<IQxDCFolderContents>(new IQxDCFolderContents);
  EXPECT_EQ(run(worker, again), QEL_OK);
  EXPECT_EQ(again->listing_sink->count(), 3u);
  EXPECT_EQ(count_in_log("<- MLSD"), mlsd_before + 1);
  // A date later than the listing lists again.
  auto fresh = job(worker, QxWebJobKind::list_folder, site, "/dir");
  fresh->date = QelDateTime(QelDateTime::now().value + 1.0);
  EXPECT_EQ(run(worker, fresh), QEL_OK);
  EXPECT_EQ(count_in_log("<- MLSD"), mlsd_before + 2);
  worker.stop();
}

// Folders made and removed, a file renamed within its folder and deleted,
// as ls sees them; the cache follows, and makes a second creation of a
// known folder end with 1049 without a MKD; a rename into another folder
// is refused (1091).
TEST_F(WebWorkerJobs, CommandsChangeTheServerAndTheCache) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site();
  command_output("printf hello > " + shell_quoted(s_root + "/srv/other/r.txt"));

  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::create_folder, site, "/other/new folder")), QEL_OK) << description();
  EXPECT_TRUE(exists("/other/new folder"));
  SQxFileMetaData record;
  ASSERT_EQ(cached(*site, "/other/new folder", record), QEL_OK);
  EXPECT_TRUE(record.is_folder);
  const int mkd = count_in_log("<- MKD");
  EXPECT_EQ(run(worker, job(worker, QxWebJobKind::create_folder, site, "/other/new folder")), QEL_ERR_EXISTS);
  EXPECT_EQ(count_in_log("<- MKD"), mkd);

  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::remove_folder, site, "/other/new folder")), QEL_OK) << description();
  EXPECT_FALSE(exists("/other/new folder"));
  ASSERT_EQ(cached(*site, "/other/new folder", record), QEL_OK);
  EXPECT_TRUE(record.deleted);
  EXPECT_EQ(run(worker, job(worker, QxWebJobKind::remove_folder, site, "/other/new folder")), QEL_ERR_NOT_FOUND);

  auto rename = job(worker, QxWebJobKind::rename, site, "/other/s.txt");
  rename->second_url = item("/other/r.txt");
  ASSERT_EQ(run(worker, rename), QEL_OK) << description();
  EXPECT_FALSE(exists("/other/r.txt"));
  EXPECT_EQ(command_output("cat " + shell_quoted(s_root + "/srv/other/s.txt")), "hello");
  ASSERT_EQ(cached(*site, "/other/r.txt", record), QEL_OK);
  EXPECT_TRUE(record.deleted);
  ASSERT_EQ(cached(*site, "/other/s.txt", record), QEL_OK);
  EXPECT_FALSE(record.deleted);

  auto across = job(worker, QxWebJobKind::rename, site, "/dir/s.txt");
  across->second_url = item("/other/s.txt");
  EXPECT_EQ(run(worker, across), QEL_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(exists("/other/s.txt"));

  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::delete_file, site, "/other/s.txt")), QEL_OK) << description();
  EXPECT_FALSE(exists("/other/s.txt"));
  // A deletion that the server refuses fails with the server's refusal.
  EXPECT_GE(run(worker, job(worker, QxWebJobKind::delete_file, site, "/other/never.txt")), 1000);
  EXPECT_EQ(worker.running(), 0);
  worker.stop();
}

// MLST answers for a file, a folder and a missing name; without MLST a
// file's folder test fails to change into it and is answered by SIZE, a
// folder's by its listing.
TEST_F(WebWorkerJobs, MetadataThroughMlstThenSize) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site();
  SQxFileMetaData record;
  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::get_metadata, site, "/dir/a.txt")), QEL_OK) << description();
  ASSERT_EQ(cached(*site, "/dir/a.txt", record), QEL_OK);
  EXPECT_FALSE(record.is_folder);
  EXPECT_EQ(record.size, 3.0);
  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::get_metadata, site, "/dir/sub")), QEL_OK);
  ASSERT_EQ(cached(*site, "/dir/sub", record), QEL_OK);
  EXPECT_TRUE(record.is_folder);
  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::get_metadata, site, "/dir/none")), QEL_OK);
  ASSERT_EQ(cached(*site, "/dir/none", record), QEL_OK);
  EXPECT_TRUE(record.deleted);

  const auto plain = make_site();
  plain->state.clear(QxWebFeature::mlst | QxWebFeature::mlsd);
  const int size_before = count_in_log("<- SIZE name with space.txt");
  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::get_metadata, plain, "/dir/name with space.txt")), QEL_OK)
      << description();
  EXPECT_EQ(count_in_log("<- SIZE name with space.txt"), size_before + 1);
  ASSERT_EQ(cached(*plain, "/dir/name with space.txt", record), QEL_OK);
  EXPECT_FALSE(record.is_folder);
  EXPECT_FALSE(record.deleted);
  EXPECT_EQ(record.size, 5.0);
  ASSERT_EQ(run(worker, job(worker, QxWebJobKind::get_metadata, plain, "/dir/sub")), QEL_OK);
  ASSERT_EQ(cached(*plain, "/dir/sub", record), QEL_OK);
  EXPECT_TRUE(record.is_folder);
  ASSERT_EQ(cached(*plain, "/dir/sub/inner", record), QEL_OK);  // listed on the way
  worker.stop();
}

// A server that has neither SITE UTIME nor MDTM with a date: SITE UTIME
// refused, the job tries MDTM, whose 550 ends it with the server's refusal;
// the next job ends with 1091 without a command.
TEST_F(WebWorkerJobs, DatesOnAServerThatSetsNone) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = make_site();
  auto date = job(worker, QxWebJobKind::set_modification_time, site, "/dir/a.txt");
  date->date = QelDateTime(QelDateTime::kUnixEpoch + 19000.5);
  EXPECT_EQ(run(worker, date), QEL_ERR_FAILED);
  EXPECT_GE(count_in_log("<- SITE UTIME 202201081200 a.txt"), 1);
  EXPECT_GE(count_in_log("<- MDTM 202201081200 a.txt"), 1);
  EXPECT_FALSE(site->state.may_try(QxWebFeature::site_utime));
  EXPECT_FALSE(site->state.may_try(QxWebFeature::mdtm));
  const int site_commands = count_in_log("<- SITE");
  auto next = job(worker, QxWebJobKind::set_modification_time, site, "/dir/a.txt");
  next->date = date->date;
  EXPECT_EQ(run(worker, next), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(count_in_log("<- SITE"), site_commands);
  worker.stop();
}

// HTTP lists, renames, copies and makes folders nowhere: 1091 before any
// connection (no server listens on the port).
TEST_F(WebWorkerJobs, KindsHttpLacks) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const auto site = std::make_shared<QxWebSite>(
      QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8("http://127.0.0.1:" + std::to_string(free_loopback_port())))));
  for (const QxWebJobKind kind : {QxWebJobKind::list_folder, QxWebJobKind::get_metadata, QxWebJobKind::rename,
                                  QxWebJobKind::copy, QxWebJobKind::create_folder, QxWebJobKind::delete_file}) {
    auto request = job(worker, kind, site, "/a.txt");
    request->second_url = item("/b.txt");
    EXPECT_EQ(run(worker, request), QEL_ERR_NOT_SUPPORTED) << static_cast<int>(kind);
  }
  worker.stop();
}

// A line end or a zero byte in a path is refused before libcurl builds
// any FTP or SFTP command from it (no server is asked).
TEST_F(WebWorkerJobs, LineEndsInPathsRefused) {
  QxWebWorker worker{QxFSCUrlRemoteSiteOptions()};
  const std::string port = std::to_string(free_loopback_port());
  for (const char* scheme : {"ftp://", "sftp://"}) {
    const auto site =
        std::make_shared<QxWebSite>(QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(scheme + ("127.0.0.1:" + port)))));
    for (const QxWebJobKind kind : {QxWebJobKind::download, QxWebJobKind::upload, QxWebJobKind::list_folder,
                                    QxWebJobKind::get_metadata}) {
      for (const std::string& path : {std::string("/a\r\nDELE b"), std::string("/a\0b", 4)}) {
        auto request = job(worker, kind, site, "/a");
        request->remote_path = QelDescStr(path.data(), static_cast<int64_t>(path.size()), QelEncoding::utf8);
        request->local_path = text("/nonexistent-folder/unused");
        EXPECT_EQ(run(worker, request), QEL_ERR_BAD_NAME) << scheme << static_cast<int>(kind);
      }
    }
  }
  worker.stop();
}

// With log_cmds the trace reaches the job's log, the login as
// "PASS -------"; the connection log collects until the first success.
TEST_F(WebWorkerJobs, TraceMasksThePassword) {
  QxFSCUrlRemoteSiteOptions options;
  options.log_cmds = true;
  QxWebWorker worker{options};
  const auto site = make_site("tester:sEcr3t-pw@");
  site->definition.authentication_kind = QxWebAuthentication::kPassword;
  auto listing = job(worker, QxWebJobKind::list_folder, site, "/dir");
  listing->ui_log = QelSmartPtr<VqUILog>(new VqUILog);
  ASSERT_EQ(run(worker, listing), QEL_OK) << description();
  CombStorage<VqUILog::SLogEntry> entries;
  listing->ui_log->copy_pending(entries);
  std::string all;
  for (uint32_t i = 0; i < entries.count(); ++i) all += std::string(entries.get(i)->message.utf8_str()) + "\n";
  EXPECT_NE(all.find("ftp [127.0.0.1]: > PASS -------"), std::string::npos) << all;
  EXPECT_NE(all.find("> USER tester"), std::string::npos);
  EXPECT_EQ(all.find("sEcr3t-pw"), std::string::npos);
  ASSERT_TRUE(site->connection_log);
  EXPECT_GT(site->connection_log->pending_count(), 0u);
  EXPECT_FALSE(site->state.collect_log);
  worker.stop();
}

// What the web file system asks of a site, through the plug-in: a fresh
// listing answered from the cache, fetching and storing, a move between
// sites refused, folder tests (the root without traffic, a missing item
// 1064, a stored login error at once), a removal of unknown kind (one
// query, then one DELE), a creation date refused without traffic.
TEST_F(WebWorkerJobs, SiteOperationsThroughThePlugin) {
  QxFSCUrlFileSystemPlugin plugin(nullptr);
  const auto site = plugin.create_file_system(make_site()->definition);
  command_output("printf 'to fetch' > " + shell_quoted(s_root + "/srv/other/fetch.txt") + " && printf 'to delete' > " +
                 shell_quoted(s_root + "/srv/other/gone.txt") + " && printf 'stored' > " +
                 shell_quoted(s_root + "/local.txt"));
  auto wait = [](const QelSmartPtr<QxWebTransferJob>& job) {
    for (int i = 0; i < 3000 && !job->is_ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return job->get_result().code();
  };
  QelSmartPtr<QxWebTransferJob> job;
  QelSmartPtr<IQxDCFolderContents> sink(new IQxDCFolderContents);
  ASSERT_EQ(plugin.request_listing(site, item("/dir"), QelDateTime(), nullptr, sink, false, job), QEL_OK);
  ASSERT_TRUE(job);
  EXPECT_EQ(wait(job), QEL_OK);
  EXPECT_EQ(sink->count(), 3u);
  QelSmartPtr<IQxDCFolderContents> cached(new IQxDCFolderContents);
  ASSERT_EQ(plugin.request_listing(site, item("/dir"), QelDateTime(QelDateTime::now().value - 1.0), nullptr, cached,
                                   false, job),
            QEL_OK);
  EXPECT_FALSE(job);
  EXPECT_EQ(cached->count(), 3u);

  ASSERT_EQ(plugin.get_or_put(false, site, item("/other/fetch.txt"), text(s_root + "/fetched.txt"), nullptr, job),
            QEL_OK);
  EXPECT_EQ(wait(job), QEL_OK);
  EXPECT_EQ(command_output("cat " + shell_quoted(s_root + "/fetched.txt")), "to fetch");
  ASSERT_EQ(plugin.get_or_put(true, site, item("/other/stored.txt"), text(s_root + "/local.txt"), nullptr, job),
            QEL_OK);
  EXPECT_EQ(wait(job), QEL_OK);
  EXPECT_EQ(command_output("cat " + shell_quoted(s_root + "/srv/other/stored.txt")), "stored");

  const auto other = plugin.create_file_system(site->definition);
  EXPECT_EQ(plugin.move_or_copy(QxWebJobKind::rename, other, item("/other/stored.txt"), site, item("/other/moved.txt"),
                                nullptr, job),
            QEL_ERR_NOT_SUPPORTED);
  EXPECT_FALSE(job);

  bool folder = false;
  const int mlst = count_in_log("<- MLST");
  EXPECT_EQ(plugin.folder_test(site, item("/"), nullptr, folder), QEL_OK);
  EXPECT_TRUE(folder);
  EXPECT_EQ(count_in_log("<- MLST"), mlst);
  EXPECT_EQ(plugin.folder_test(site, item("/dir/sub"), nullptr, folder), QEL_OK);
  EXPECT_TRUE(folder);
  EXPECT_EQ(plugin.folder_test(site, item("/other/fetch.txt"), nullptr, folder), QEL_OK);
  EXPECT_FALSE(folder);
  EXPECT_EQ(plugin.folder_test(site, item("/other/never.txt"), nullptr, folder), QEL_ERR_NOT_FOUND);

  const int dele = count_in_log("<- DELE");
  const int queries = count_in_log("<- MLST");
  EXPECT_EQ(plugin.remove_item(site, item("/other/gone.txt"), 2, nullptr), QEL_OK) << description();
  EXPECT_FALSE(exists("/other/gone.txt"));
  EXPECT_EQ(count_in_log("<- MLST") - queries, 1);
  EXPECT_EQ(count_in_log("<- DELE") - dele, 1);

  const int commands = count_in_log("<- ");
  EXPECT_EQ(plugin.set_dates(site, item("/other/stored.txt"), nullptr, QelDateTime::now(), QelDateTime(),
                             QelDateTime()),
            QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(plugin.set_dates(site, item("/other/stored.txt"), nullptr, QelDateTime(), QelDateTime(), QelDateTime()),
            QEL_OK);
  EXPECT_EQ(count_in_log("<- "), commands);

  // A cancelled credential prompt's error answers every folder test.
  {
    const std::lock_guard<std::mutex> guard(site->prompts.lock);
    site->prompts.login_error = QelSavedError(QelError(QEL_ERR_AUTHENTICATION));
  }
  EXPECT_EQ(plugin.folder_test(site, item("/dir/a.txt"), nullptr, folder), QEL_ERR_AUTHENTICATION);
  site->reset_connection();
  EXPECT_EQ(plugin.folder_test(site, item("/dir/a.txt"), nullptr, folder), QEL_OK);
  plugin.shutdown();
}

}  // namespace
