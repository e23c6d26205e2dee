#pragma once
// One thread that drives every download and upload of every site through
// the libcurl multi interface: queued jobs are dispatched when their site
// has a connection free, failed transfers go through the retry rules, and
// a cancelled download leaves the multi handle at the worker's next pass
// (its handle destroyed, its local file closed, never reopened); a
// cancelled upload runs to its end unless it moves nothing for 30 s.
//
// Each pass waits at most 5 ms for socket activity (curl_multi_wait; select
// fails past FD_SETSIZE), so a cancel or a stop is seen within that time.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_smart_ptr.h"
#include "vfs/web/web_job.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_transfer.h"

class QxWebTransferJob;

// A site: its definition, its connection state and, for the worker only,
// its idle handles and running jobs.
struct QxWebSite {
  explicit QxWebSite(QxFSCUrlSiteDefinition site) : definition(std::move(site)) {}

  QxFSCUrlSiteDefinition definition;
  QxWebConnectionState state;
  QxWebPromptState prompts;
  std::vector<CURL*> idle;
  std::vector<QelSmartPtr<QxWebTransferJob>> active;
};

// A download or upload of one item of a site.
class QxWebTransferJob : public QxFSCUrlJob {
 public:
  QxWebTransferJob(bool upload, std::shared_ptr<QxWebSite> site, QelDescStr remote_path, QelDescStr local_path,
                   Hooks hooks = {});

  bool is_upload() const noexcept { return attempt.kind == QxWebJobKind::upload; }

  std::shared_ptr<QxWebSite> site;
  QelDescStr remote_path;
  QelDescStr local_path;
  // Worker only.
  QxWebLocalTransfer local;
  CURL* handle = nullptr;
  std::string url;
  // A cancelled upload's progress: the bytes sent and when they last grew.
  curl_off_t sent = -1;
  std::chrono::steady_clock::time_point sent_at;
};

class QxWebWorker {
 public:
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

  // How long a cancelled upload may move nothing before it is cut (30 s).
  void set_no_progress_limit(std::chrono::milliseconds limit) noexcept { m_no_progress = limit; }

  // Hooks for jobs of this worker: queueing again and waking it.
  QxFSCUrlJob::Hooks hooks();

 private:
  using JobPtr = QelSmartPtr<QxWebTransferJob>;

  void work_loop();
  void dispatch(CURLM* multi);
  [[nodiscard]] int32_t service(CURLM* multi, const JobPtr& job);
  void transfer_done(CURLM* multi, CURL* handle, CURLcode code);
  void take_out(CURLM* multi, const JobPtr& job, bool keep_handle);
  void drop_cancelled(CURLM* multi);
  void take_new_options(CURLM* multi);
  std::vector<std::shared_ptr<QxWebSite>> active_sites();

  QxFSCUrlRemoteSiteOptions m_options;
  std::mutex m_lock;  // the pending queue and the thread
  std::deque<JobPtr> m_pending;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_wake{false};
  std::atomic<int32_t> m_running{0};
  QelDateTime m_next_wake;
  std::chrono::milliseconds m_no_progress{30000};
  std::unique_ptr<QxFSCUrlRemoteSiteOptions> m_new_options;  // under m_lock
  std::condition_variable m_applied;
  std::vector<std::shared_ptr<QxWebSite>> m_sites;  // worker only: sites with running jobs
};
