#pragma once
// One thread that drives every job of every site through the libcurl multi
// interface: listings, metadata queries, commands (folders, deletions,
// renames, dates), downloads and uploads. Queued jobs are dispatched when
// still needed and their site has a connection free, failed transfers go
// through the retry rules, and what a job learnt goes into its site's
// listing cache. A cancelled download, listing or metadata query leaves the
// multi handle at the worker's next pass (its handle destroyed, its local
// file closed, never reopened); a cancelled upload or command runs to its
// end unless it moves nothing for 30 s.
//
// Each pass waits at most 5 ms for socket activity (curl_multi_wait; select
// fails past FD_SETSIZE), so a cancel or a stop is seen within that time.
// Queueing a job wakes the worker, which dispatches at its next pass. A job
// it holds (queued, neither ended nor handed back to its waiter) while
// nothing is queued or running was lost: it ends with 1003 "The transfer of
// $0 ended without a result", so that no waiter waits for it forever.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_ui_log.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/web/web_commands.h"
#include "vfs/web/web_list_handler.h"
#include "vfs/web/web_job.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_transfer.h"

class QxWebTransferJob;

// A site: its definition, its connection state, its listing cache and, for
// the worker only, its idle handles, running jobs, the data ports being
// opened and the connection log.
struct QxWebSite {
  explicit QxWebSite(const QxFSCUrlSiteDefinition& site) : connection_log(new VqUILog) {
    set_site_definition(site);
  }
  ~QxWebSite();

  QxWebSite(const QxWebSite&) = delete;
  QxWebSite& operator=(const QxWebSite&) = delete;

  bool is_ftp() const noexcept { return definition.protocol == QxWebProtocol::kFtp; }
  bool is_sftp() const noexcept { return definition.protocol == QxWebProtocol::kSftp; }
  bool is_http() const noexcept { return QxWebProtocol::is_http(definition.protocol); }
  // A new definition; a site that is not FTP has neither MLST nor MLSD.
  void set_site_definition(const QxFSCUrlSiteDefinition& site);
  // The login is asked again: no prompt taken, no login error, the
  // connection log emptied and collected again.
  void reset_connection();
  // The limit learnt from a login refusal, else the definition's.
  int32_t get_max_connections() const noexcept;
  // Whether the URL names an item, by what the listing cache knows (no
  // traffic): the root is a folder; a name in its folder's record gives
  // that record (none when it says deleted; a name missing from a complete
  // listing comes back deleted); in a folder never listed the item exists
  // when its folder does, of unknown kind. Folderity: 0 file, 1 folder, 2
  // unknown.
  bool bind(IQxDCVFSUrl* url, int32_t& folderity, SQxFileMetaData& record);
  // The file system's capability bits: 0x2403 for FTP, FTPS and SFTP,
  // 0x400 for HTTP and HTTPS.
  uint32_t get_capabilities() const noexcept;
  // What a caller learnt of the item into the listing cache (the record's
  // path is set from the URL): with merge, a record the cache holds for
  // the name takes the given record's known fields (all but the path's)
  // and goes instead. A root has no entry: nothing happens.
  void update_cached_metadata(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record, bool add_record,
                              bool known_empty_folder);
  // Empties the listing cache's unwatched folders and destroys the idle
  // handles (worker only): how many there were.
  int32_t drop_idle_connections();

  QxFSCUrlSiteDefinition definition;
  QxWebConnectionState state;
  QxWebPromptState prompts;
  // What the site's jobs learnt of its items.
  QxFSCache cache;
  std::vector<CURL*> idle;
  std::vector<QelSmartPtr<QxWebTransferJob>> active;
  QxFtpDataPorts ports;
  // The trace of the site's jobs while it collects one (until the first
  // success): the log of the credential prompt. Made with the site, so
  // that any thread may read it.
  const QelSmartPtr<VqUILog> connection_log;
};

// One job on an item of a site: a download or upload between the item and
// a local file, a listing of the folder the URL names, a metadata query or
// a command. The URL (any class; its path is the item's path on the
// server) names the item in the site's listing cache; its path is the
// remote path unless one is given.
class QxWebTransferJob : public QxFSCUrlJob {
 public:
  QxWebTransferJob(bool upload, std::shared_ptr<QxWebSite> site, QelDescStr remote_path, QelDescStr local_path,
                   Hooks hooks = {});
  QxWebTransferJob(QxWebJobKind kind, std::shared_ptr<QxWebSite> site, QxUrlPtr url, Hooks hooks = {});
  ~QxWebTransferJob() override;

  bool is_upload() const noexcept { return attempt.kind == QxWebJobKind::upload; }
  QxWebJobKind kind() const noexcept { return attempt.kind; }
  // A download's or upload's progress source (none for other jobs).
  QelRefPtr<IQelCounted> get_held_object() override;

  std::shared_ptr<QxWebSite> site;
  QelDescStr remote_path;
  QelDescStr local_path;
  // The item (for a rename the new name), and a rename's source item.
  QxUrlPtr url;
  QxUrlPtr second_url;
  // A listing: the oldest acceptable one (undefined: always list); a date
  // job: the new modification time.
  QelDateTime date;
  // Ask the server for the whole tree below the folder (LIST -lR).
  bool recursive = false;
  // Handed the folder's entries when a listing ends.
  QelSmartPtr<IQxDCFolderContents> listing_sink;
  // A download or upload made for the file system: the local file's
  // position after every block (the progress source it holds).
  QelRefPtr<Qel::NoLockProgress> progress;
  // Where the protocol trace goes when the options log commands.
  QelSmartPtr<VqUILog> ui_log;
  // Worker only.
  QxWebLocalTransfer local;
  CURL* handle = nullptr;
  std::string url_text;
  QelSmartPtr<VqUILog> connection_log;
  std::unique_ptr<QxFSCache> private_cache;
  std::unique_ptr<QxFSCUrlListHandler> list_handler;
  curl_slist* commands = nullptr;
  // The size a SIZE reply gave (-1: none).
  int64_t reply_size = -1;
  // A cancelled upload's progress: the bytes sent and when they last grew.
  curl_off_t sent = -1;
  std::chrono::steady_clock::time_point sent_at;
};

class QxWebWorker {
 public:
  // The worker thread's name.
  static constexpr const char* kThreadName = "bivane-web";

  explicit QxWebWorker(const QxFSCUrlRemoteSiteOptions& options);
  ~QxWebWorker();

  QxWebWorker(const QxWebWorker&) = delete;
  QxWebWorker& operator=(const QxWebWorker&) = delete;

  // Appends the job to the pending queue, starting the worker on the first
  // one: 0, 1023 without a job, 1004 once stopped.
  [[nodiscard]] int32_t queue_job(const QelSmartPtr<QxWebTransferJob>& job);
  // Dispatch at once (a job was cancelled).
  void wake() noexcept { m_wake.store(true); }
  // Ends the worker: running transfers are taken out and their jobs end
  // with 1004; no job is queued afterwards.
  void stop();

  // New global options, applied by the worker between two passes: when
  // they differ, every running transfer is taken out and its job handed
  // back to its waiter with 1013, which queues it again under the new
  // options (a download then resumes). Waits until applied: 0, or 1004
  // once stopped.
  [[nodiscard]] int32_t apply_options(const QxFSCUrlRemoteSiteOptions& options);

  // The transfers running now (any thread may ask).
  int32_t running() const noexcept { return m_running.load(); }
  // The earliest reconnection time of any site (undefined when none), as
  // the last dispatch found it.
  QelDateTime next_wake();
  bool is_running();

  // The other sites of the same server (site URIs equal as text) let their
  // idle connections go and forget their unwatched folders: how many idle
  // connections they held (worker only).
  int32_t reset_site_connections(const QxWebSite& site);

  // How long a cancelled upload may move nothing before it is cut (30 s).
  void set_no_progress_limit(std::chrono::milliseconds limit) noexcept { m_no_progress = limit; }

  // Hooks for jobs of this worker: queueing again and waking it.
  QxFSCUrlJob::Hooks hooks();

  // Seams for the tests, called on the worker thread; set before the first
  // job is queued.
  struct TestHooks {
    // After each dispatch pass.
    std::function<void()> after_dispatch;
    // Asked before a queued job is served: false drops it from the queue
    // unserved and unended, as a fault would.
    std::function<bool(const QxWebTransferJob&)> serve;
  };
  void set_test_hooks(TestHooks hooks) { m_test_hooks = std::move(hooks); }

 private:
  using JobPtr = QelSmartPtr<QxWebTransferJob>;

  void work_loop();
  // Whether the running count changed.
  bool dispatch(CURLM* multi);
  void collect_restarted_jobs(CURLM* multi);
  [[nodiscard]] int32_t service(CURLM* multi, const JobPtr& job);
  [[nodiscard]] int32_t setup_request(const JobPtr& job, CURL* handle);
  [[nodiscard]] int32_t setup_listing(const JobPtr& job, CURL* handle, bool metadata);
  [[nodiscard]] int32_t setup_command(const JobPtr& job, CURL* handle);
  void complete(const JobPtr& job);
  [[nodiscard]] int32_t complete_listing(const JobPtr& job, bool item_itself);
  void transfer_done(CURLM* multi, CURL* handle, CURLcode code);
  // keep_local: the local file, listing handler and private cache stay for
  // the job's next attempt (by default with the handle).
  void take_out(CURLM* multi, const JobPtr& job, bool keep_handle, bool keep_local);
  void take_out(CURLM* multi, const JobPtr& job, bool keep_handle) { take_out(multi, job, keep_handle, keep_handle); }
  void drop_cancelled(CURLM* multi);
  void remember_site(const std::shared_ptr<QxWebSite>& site);
  static int debug_callback(CURL* handle, curl_infotype type, char* data, size_t size, void* worker);
  void take_new_options(CURLM* multi);
  // Ends the held jobs once nothing is queued or running (see above).
  void end_lost_jobs();
  std::vector<std::shared_ptr<QxWebSite>> active_sites();

  QxFSCUrlRemoteSiteOptions m_options;
  std::mutex m_lock;  // the pending queue and the thread
  std::deque<JobPtr> m_pending;
  // Every job the worker holds (and some it has let go since).
  std::vector<JobPtr> m_held;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_wake{false};
  std::atomic<int32_t> m_running{0};
  QelDateTime m_next_wake;
  std::chrono::milliseconds m_no_progress{30000};
  std::unique_ptr<QxFSCUrlRemoteSiteOptions> m_new_options;  // under m_lock
  std::condition_variable m_applied;
  std::vector<std::shared_ptr<QxWebSite>> m_sites;  // worker only: sites with running jobs
  std::vector<std::weak_ptr<QxWebSite>> m_known;    // worker only: every site served
  TestHooks m_test_hooks;
};

// Whether a queued job still has work to do, by what the site's listing
// cache knows: a listing not older than the job's date, a folder to create
// that exists or to remove that does not; a date job on a server that can
// set none. Other jobs are always needed.
bool qx_web_job_needed(QxWebTransferJob& job);
// Ends a job that is not needed: the listing hands the cached folder to its
// sink (0), a folder to create 1049, one to remove 1064, a date 1091 "The
// server does not support this feature".
void qx_web_end_unneeded_job(QxWebTransferJob& job);
// What a finished job learnt of an item, merged into the site's listing
// cache (size -1: unknown; kept only for files; an undefined date: none).
void qx_web_set_item_metadata(QxWebSite& site, IQxDCVFSUrl* url, bool deleted, bool is_folder, int64_t size,
                              const QelDateTime& modified = QelDateTime());
