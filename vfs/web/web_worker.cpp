/*
 * Runs the web transfers on one thread that drives a libcurl multi handle. Jobs are queued from
 * other threads; each pass of the loop starts those their site can take, moves data, and finishes
 * or requeues the ones that ended. Starting a job ties it to an easy handle and lists it with its
 * site, and take_out is the single way back from that state. The queue, the held jobs, the new
 * options and the next wake time are shared under m_lock. The running transfers and the lists of
 * sites are changed only by the worker thread.
 */
#include "vfs/web/web_worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "vfs/web/web_curl_library.h"
#include "vfs/web/web_dispatch.h"

namespace {

std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

}  // namespace

QxWebSite::~QxWebSite() {
  // Only idle handles are left to free: a running job holds its site by a shared pointer, so the
  // site cannot go while one is active.
  for (CURL* handle : idle) curl_easy_cleanup(handle);
}

void QxWebSite::set_site_definition(const QxFSCUrlSiteDefinition& site) {
  definition = site;
  // is_ftp() has to see the new definition, so this follows the assignment; what was learnt about
  // an FTP server means nothing to another protocol.
  if (!is_ftp()) state.clear(QxWebFeature::ftp_only);
}

void QxWebSite::reset_connection() {
  prompts.reset();
  // service() hands the connection log to jobs while this is set, and the first successful
  // transfer clears it, so the log covers the connecting phase.
  state.collect_log = true;
  connection_log->clear();
}

int32_t QxWebSite::get_max_connections() const noexcept {
  return qx_web_max_connections(state, definition.max_connections);
}

// Answers from the cache alone whether the item exists. folderity is 1 for a folder, 0 for a file
// and 2 when that is not known.
bool QxWebSite::bind(IQxDCVFSUrl* url, int32_t& folderity, SQxFileMetaData& record) {
  folderity = 2;
  record = SQxFileMetaData();
  QxUrlPtr parent;
  if (!url) return false;
  // An item without a parent is the root, which exists and is a folder.
  if (url->get_parent(parent).code() != QEL_OK || !parent) {
    folderity = 1;
    return true;
  }
  CQELFileName path;
  url->get_path(path);
  const int32_t found = cache.get_entry(parent.get(), path.get_name(true), record).code();
  if (found == QEL_ERR_NOT_CACHED) {
    // Never listed: there when its folder is.
    record = SQxFileMetaData();
    int32_t parent_folderity = 2;
    SQxFileMetaData parent_record;
    // Climbs until a listed item or the root decides: for "/a/b/c" with nothing listed the answer
    // is true with folderity 2. The parent's results go into locals, so the caller's stay unknown
    // instead of taking the folder's values.
    return bind(parent.get(), parent_folderity, parent_record);
  }
  // Any other failure of the cache counts as existing, with the kind still unknown.
  if (found != QEL_OK) return true;
  // A field of the record counts only when its mask bit is set; without kIsFolder folderity stays
  // 2.
  if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) return false;
  if (record.mask & SQxFileMetaData::kIsFolder) folderity = record.is_folder ? 1 : 0;
  return true;
}

uint32_t QxWebSite::get_capabilities() const noexcept {
  if (is_ftp() || is_sftp()) return 0x2403;
  return is_http() ? 0x400 : 0;
}

void QxWebSite::update_cached_metadata(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record, bool add_record,
                                       bool known_empty_folder) {
  cache.update_item(url, merge, record, add_record, known_empty_folder);
}

// Only idle handles are closed, so running transfers go on. Returns how many were closed, which
// reset_site_connections adds up.
int32_t QxWebSite::drop_idle_connections() {
  cache.forget_unwatched();
  const auto count = static_cast<int32_t>(idle.size());
  for (CURL* handle : idle) curl_easy_cleanup(handle);
  idle.clear();
  return count;
}

// The base class is initialized before the members, so target->prompts is read before target is
// moved into site. A null target is accepted here and refused by queue_job.
QxWebTransferJob::QxWebTransferJob(bool upload, std::shared_ptr<QxWebSite> target, QelDescStr remote,
                                   QelDescStr local_file, Hooks hooks)
    : QxFSCUrlJob(upload ? QxWebJobKind::upload : QxWebJobKind::download, std::move(hooks),
                  target ? &target->prompts : nullptr),
      site(std::move(target)),
      remote_path(std::move(remote)),
      local_path(std::move(local_file)) {}

QxWebTransferJob::QxWebTransferJob(QxWebJobKind kind, std::shared_ptr<QxWebSite> target, QxUrlPtr item, Hooks hooks)
    : QxFSCUrlJob(kind, std::move(hooks), target ? &target->prompts : nullptr),
      site(std::move(target)),
      url(std::move(item)) {
  // Without a URL the remote path stays empty.
  if (url) {
    CQELFileName path;
    url->get_path(path);
    remote_path = path.get_path();
  }
}

QxWebTransferJob::~QxWebTransferJob() {
  // take_out and service clear the pointer when they free the list, so this frees only what is
  // still owned.
  if (commands) curl_slist_free_all(commands);
}

QelRefPtr<IQelCounted> QxWebTransferJob::get_held_object() {
  return QelRefPtr<IQelCounted>(static_cast<Qel::INoLockProgress*>(progress.get()));
}

QxWebWorker::QxWebWorker(const QxFSCUrlRemoteSiteOptions& options) : m_options(options) {}

QxWebWorker::~QxWebWorker() { stop(); }

// The hooks capture this worker, so it must outlive every job that can still call them.
QxFSCUrlJob::Hooks QxWebWorker::hooks() {
  QxFSCUrlJob::Hooks hooks;
  hooks.requeue = [this](QxFSCUrlJob& job) {
    // The JobPtr is made from a plain pointer and has to join the count the job already has.
    return queue_job(JobPtr(static_cast<QxWebTransferJob*>(&job)));
  };
  hooks.wake_worker = [this] { wake(); };
  return hooks;
}

int32_t QxWebWorker::queue_job(const JobPtr& job) {
  if (!job || !job->site) return QEL_ERR_INVALID_PARAMETER;
  const std::lock_guard<std::mutex> guard(m_lock);
  // Checked under the same lock in which stop() sets the flag, so no job enters the queue and no
  // thread starts after a stop.
  if (m_stopping.load()) return QEL_ERR_CANCELED;
  // The thread starts with the first job; a worker that is never used has none.
  if (!m_thread.joinable()) m_thread = std::thread([this] { work_loop(); });
  // m_held keeps the jobs the worker still owes a result; end_lost_jobs looks through it.
  if (job->take_for_worker()) m_held.push_back(job);
  m_pending.push_back(job);
  // Under the lock: a pass that has already looked for new jobs sees the
  // flag at the next one.
  m_wake.store(true);
  return QEL_OK;
}

void QxWebWorker::stop() {
  std::thread worker;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_stopping.store(true);
    // The thread is moved out under the lock but joined without it: the loop takes m_lock itself,
    // and joining while holding it would deadlock. A second stop() finds nothing to join.
    worker = std::move(m_thread);
  }
  if (worker.joinable()) worker.join();
  std::deque<JobPtr> pending;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    pending.swap(m_pending);
  }
  // Runs after the join, so the worker cannot start one of these meanwhile, and outside m_lock.
  for (const JobPtr& job : pending) job->finish(QEL_ERR_CANCELED);
  const std::lock_guard<std::mutex> guard(m_lock);
  m_held.clear();
}

// Must not be called on the worker thread: with the loop running it waits for that same thread to
// take the options.
int32_t QxWebWorker::apply_options(const QxFSCUrlRemoteSiteOptions& options) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_stopping.load()) return QEL_ERR_CANCELED;
  // Without a thread nothing else reads m_options, so they can be written directly.
  if (!m_thread.joinable()) {
    m_options.assign_options(options);
    return QEL_OK;
  }
  m_new_options = std::make_unique<QxFSCUrlRemoteSiteOptions>(options);
  m_wake.store(true);
  m_applied.wait(guard, [&] { return !m_new_options || m_stopping.load(); });
  // Options that are still there mean the worker stopped before taking them.
  return m_new_options ? QEL_ERR_CANCELED : QEL_OK;
}

void QxWebWorker::take_new_options(CURLM* multi) {
  std::unique_ptr<QxFSCUrlRemoteSiteOptions> options;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    options = std::move(m_new_options);
  }
  if (!options) return;
  // Equal options leave the running transfers alone; the waiting caller is still woken below.
  if (!options->equals(m_options)) {
    for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
      // take_out removes the job from active, which ends this loop. The JobPtr copy keeps the job
      // alive once the site has dropped it.
      while (!site->active.empty()) {
        const JobPtr job = site->active.back();
        // The handle goes (it was set up under the old options) with its
        // data port and quoted commands, which the next attempt builds
        // afresh; the local file stays for a resumed download.
        take_out(multi, job, false, true);
        QelError::clear_thread_description();
        job->finish_needing_attention(QEL_ERR_RETRY);
      }
    }
    m_options.assign_options(*options);
  }
  const std::lock_guard<std::mutex> guard(m_lock);
  m_applied.notify_all();
}

QelDateTime QxWebWorker::next_wake() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_next_wake;
}

bool QxWebWorker::is_running() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_thread.joinable();
}

void QxWebWorker::work_loop() {
  // Named for debuggers, top and the process tests (at most 15 characters).
  pthread_setname_np(pthread_self(), kThreadName);
  CURLM* multi = curl_multi_init();
  // No count is -1, so the first pass always dispatches.
  int32_t running_seen = -1;
  while (!m_stopping.load()) {
    take_new_options(multi);
    drop_cancelled(multi);
    bool due = false;
    {
      const std::lock_guard<std::mutex> guard(m_lock);
      // A NaN time means that no site is waiting for a reconnection.
      due = !m_next_wake.is_nan() && !(QelDateTime::now() < m_next_wake);
    }
    // New jobs wake the worker: taking the flag before the dispatch reads
    // the queue leaves a job queued meanwhile to the next pass.
    const bool woken = m_wake.exchange(false);
    bool changed = false;
    // The queue is looked through only when something could have changed: a wake-up, a
    // reconnection due, or another number of running transfers, since an ended one makes room for
    // a waiting job.
    if (woken || due || m_running.load() != running_seen) {
      changed = dispatch(multi);
      running_seen = m_running.load();
      if (m_test_hooks.after_dispatch) m_test_hooks.after_dispatch();
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      // Taking the handle out of the multi handle invalidates the message, so its handle and
      // result are passed on by value.
      if (message->msg == CURLMSG_DONE) transfer_done(multi, message->easy_handle, message->data.result);
    }
    // No waiting after a change: new transfers need curl_multi_perform at once, and a fresh
    // wake-up needs another dispatch.
    if (changed || m_wake.load()) continue;
    if (m_sites.empty()) {
      end_lost_jobs();
      // With no transfer there is no socket to wait on and curl_multi_wait could return at once,
      // so the sleep keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // Returns early on socket activity. The 5 ms limit bounds how long a new job, a cancel or a
      // stop goes unseen.
      curl_multi_wait(multi, nullptr, 0, 5, nullptr);
    }
  }
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    // stop() only sets the flag; this is what releases a caller still waiting in apply_options.
    m_applied.notify_all();
  }
  // Stopped: every running transfer ends now, its job with 1004.
  for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
    while (!site->active.empty()) {
      const JobPtr job = site->active.back();
      take_out(multi, job, false);
      job->finish(QEL_ERR_CANCELED);
    }
  }
  // Sites without a running transfer are no longer in m_sites but may still keep idle handles;
  // m_known reaches them.
  for (const std::weak_ptr<QxWebSite>& known : m_known) {
    if (const std::shared_ptr<QxWebSite> site = known.lock()) {
      for (CURL* idle : site->idle) curl_easy_cleanup(idle);
      site->idle.clear();
    }
  }
  m_sites.clear();
  m_known.clear();
  curl_multi_cleanup(multi);
  QelError::cleanup();
}

// Returns a copy, because the callers' loops run take_out, which removes sites from m_sites.
std::vector<std::shared_ptr<QxWebSite>> QxWebWorker::active_sites() { return m_sites; }

// Called when no site has a running transfer. A job still held while the queue is empty too can no
// longer get a result from anywhere, so it ends with an error instead of leaving its owner
// waiting.
void QxWebWorker::end_lost_jobs() {
  std::vector<JobPtr> lost;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    // Looked at under the lock, so a job queued in the meantime is not taken for a lost one.
    if (m_held.empty() || !m_pending.empty() || !m_sites.empty()) return;
    for (const JobPtr& job : m_held) {
      if (job->held_by_worker()) lost.push_back(job);
    }
    m_held.clear();
  }
  for (const JobPtr& job : lost) {
    QelDescStr shown;
    if (job->url) {
      job->url->get_display_string(shown);
    } else {
      shown = job->remote_path;
    }
    QelError::clear_thread_description();
    const QelError error(QEL_ERR_INCONSISTENT, qel_translate(u"The transfer of $0 ended without a result"), shown);
    job->finish(error.code());
  }
}

namespace {

// Jobs whose cancel may cut their transfer at once: what they move goes
// only to this side (a local file, the listing cache).
bool cut_when_cancelled(QxWebJobKind kind) {
  return kind == QxWebJobKind::download || kind == QxWebJobKind::list_folder ||
         kind == QxWebJobKind::get_metadata || kind == QxWebJobKind::copy;
}

}  // namespace

// A cancelled download, listing or metadata query leaves at once, writing
// nothing more; a cancelled upload or command runs to its end, so that the
// server is not left half a file or half a rename, unless it stops moving.
void QxWebWorker::drop_cancelled(CURLM* multi) {
  const auto now = std::chrono::steady_clock::now();
  for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
    // Collected first and taken out afterwards, because take_out erases from the list being
    // walked.
    std::vector<JobPtr> cancelled;
    for (const JobPtr& job : site->active) {
      // A job that is finished but still active was ended from outside while its transfer ran on.
      if (!job->is_finished()) continue;
      if (cut_when_cancelled(job->kind())) {
        cancelled.push_back(job);
        continue;
      }
      curl_off_t sent = 0;
      curl_easy_getinfo(job->handle, CURLINFO_SIZE_UPLOAD_T, &sent);
      // Every change in the uploaded byte count restarts the clock; the transfer is cut once the
      // count has stood still for m_no_progress.
      if (sent != job->sent) {
        job->sent = sent;
        job->sent_at = now;
      } else if (now - job->sent_at >= m_no_progress) {
        cancelled.push_back(job);
      }
    }
    for (const JobPtr& job : cancelled) take_out(multi, job, false);
  }
}

// Undoes what service() set up. job must not be a reference into site.active, because its entry
// there is erased before the end; callers pass their own JobPtr, which also keeps the site alive.
void QxWebWorker::take_out(CURLM* multi, const JobPtr& job, bool keep_handle, bool keep_local) {
  QxWebSite& site = *job->site;
  if (job->handle) {
    // A handle has to leave the multi handle before it is reset or freed.
    curl_multi_remove_handle(multi, job->handle);
    --m_running;
    site.ports.release(job->handle);
    if (keep_handle && !site.is_http()) {
      // Clears this job's options, including the private pointer to it, before another job gets
      // the handle. HTTP handles are freed instead of kept.
      curl_easy_reset(job->handle);
      site.idle.push_back(job->handle);
    } else {
      curl_easy_cleanup(job->handle);
    }
    job->handle = nullptr;
  }
  if (job->commands) {
    curl_slist_free_all(job->commands);
    job->commands = nullptr;
  }
  if (!keep_local) {
    (void)job->local.close();
    job->list_handler.reset();
    job->private_cache.reset();
  }
  const auto at = std::find(site.active.begin(), site.active.end(), job);
  if (at != site.active.end()) site.active.erase(at);
  // m_sites lists only sites with a running transfer; the loop's choice between sleeping and
  // waiting relies on that.
  if (site.active.empty()) {
    const auto it = std::find_if(m_sites.begin(), m_sites.end(),
                                 [&](const std::shared_ptr<QxWebSite>& s) { return s.get() == &site; });
    if (it != m_sites.end()) m_sites.erase(it);
  }
}

// Jobs two of whose transfers were given the same data port go back to the
// head of the queue and start over.
void QxWebWorker::collect_restarted_jobs(CURLM* multi) {
  for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
    std::vector<JobPtr> restarted;
    for (const JobPtr& job : site->active) {
      if (job->restart_requested) restarted.push_back(job);
    }
    for (const JobPtr& job : restarted) {
      // The flag is cleared only after the handle is gone: until then it makes transfer_done
      // ignore the job.
      take_out(multi, job, true);
      job->restart_requested = false;
      const std::lock_guard<std::mutex> guard(m_lock);
      m_pending.push_front(job);
    }
  }
}

bool QxWebWorker::dispatch(CURLM* multi) {
  const int32_t running_before = m_running.load();
  collect_restarted_jobs(multi);
  std::vector<JobPtr> unneeded;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    const QelDateTime now = QelDateTime::now();
    // Built anew on every pass: each site still waiting for its reconnection may set it through
    // reconnection_due.
    m_next_wake = QelDateTime();
    std::erase_if(m_held, [](const JobPtr& job) { return !job->held_by_worker(); });
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      const JobPtr job = *it;
      // Cancelled while waiting: ended already, never started.
      if (job->is_finished()) {
        it = m_pending.erase(it);
        continue;
      }
      if (!qx_web_job_needed(*job)) {
        // Only collected here; these jobs are ended after the lock is released.
        it = m_pending.erase(it);
        unneeded.push_back(job);
        continue;
      }
      QxWebSite& site = *job->site;
      if (!site.state.reconnection_due(now, m_next_wake)) {
        // The job keeps its place in the queue, and jobs behind it, perhaps for other sites, still
        // get their turn.
        ++it;
        continue;
      }
      // Rebuilt for every waiting job, since service() adds to site.active: a job started earlier
      // in this pass already counts against the site's limit.
      std::vector<QxWebActiveItem> active;
      for (const JobPtr& running : site.active) {
        active.push_back({running->attempt.kind, utf8_of(running->remote_path)});
      }
      if (!qx_web_can_serve(site.state, active, site.definition.max_connections, job->attempt.kind,
                            utf8_of(job->remote_path))) {
        ++it;
        continue;
      }
      it = m_pending.erase(it);
      if (m_test_hooks.serve && !m_test_hooks.serve(*job)) continue;
      const int32_t served = service(multi, job);
      // Codes from 1000 are failures, such as 1004 for a cancelled job; a started job gives 0 and
      // ends later in transfer_done.
      if (served >= 1000) job->finish(served);
    }
  }
  for (const JobPtr& job : unneeded) qx_web_end_unneeded_job(*job);
  return m_running.load() != running_before;
}

// Weak pointers let a site be found again without keeping it alive. Expired ones are dropped
// first, so the list does not grow with every site ever used.
void QxWebWorker::remember_site(const std::shared_ptr<QxWebSite>& site) {
  m_known.erase(std::remove_if(m_known.begin(), m_known.end(),
                               [](const std::weak_ptr<QxWebSite>& known) { return known.expired(); }),
                m_known.end());
  for (const std::weak_ptr<QxWebSite>& known : m_known) {
    if (known.lock() == site) return;
  }
  m_known.push_back(site);
}

// Closes the idle connections of other site objects with the same URI, which count against the
// same server's limit. The site itself is passed over, and the number closed goes to the login
// recovery.
int32_t QxWebWorker::reset_site_connections(const QxWebSite& site) {
  const wxString key = site.definition.BuildURI();
  int32_t total = 0;
  for (const std::weak_ptr<QxWebSite>& known : m_known) {
    const std::shared_ptr<QxWebSite> other = known.lock();
    if (!other || other.get() == &site || other->definition.BuildURI() != key) continue;
    total += other->drop_idle_connections();
  }
  return total;
}

int32_t QxWebWorker::service(CURLM* multi, const JobPtr& job) {
  QxWebSite& site = *job->site;
  remember_site(job->site);
  const bool reused = !site.idle.empty();
  // The front handle is the one idle longest, as take_out adds at the back.
  CURL* handle = reused ? site.idle.front() : curl_easy_init();
  if (!handle) {
    // libcurl is loaded at the first transfer: it may be missing.
    QelDescStr failure;
    if (!qx_curl_library_load(&failure))
      return QelError(QEL_ERR_NOT_SUPPORTED, qel_translate(u"libcurl could not be loaded: $0"), failure).code();
    return QEL_ERR_NO_MEMORY;
  }
  if (reused) site.idle.erase(site.idle.begin());
  // Other connections may stand in the folder to remove.
  if (job->kind() == QxWebJobKind::remove_folder) {
    for (CURL* idle : site.idle) curl_easy_cleanup(idle);
    site.idle.clear();
  }
  // Gives back the handle and any quoted commands. It does not touch m_running or the lists, so it
  // may be used only before those change below.
  auto fail = [&](int32_t code) {
    if (job->commands) {
      curl_slist_free_all(job->commands);
      job->commands = nullptr;
    }
    if (reused) {
      curl_easy_reset(handle);
      site.idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
    return code;
  };
  if (site.state.collect_log) {
    job->connection_log = site.connection_log;
  } else {
    job->connection_log = QelSmartPtr<VqUILog>();
  }
  int32_t code = qx_web_setup_handle(handle, site.definition, m_options, &QxWebWorker::debug_callback, this);
  if (qel_is_error(code)) return fail(code);
  code = setup_request(job, handle);
  if (qel_is_error(code)) return fail(code);
  curl_easy_setopt(handle, CURLOPT_URL, job->url_text.c_str());
  // A plain pointer, by which transfer_done and debug_callback find the job. The JobPtr in
  // site.active keeps it valid while the transfer runs.
  curl_easy_setopt(handle, CURLOPT_PRIVATE, job.get());
  job->handle = handle;
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    // fail() frees the handle or makes it idle again, so the job must not keep pointing to it.
    job->handle = nullptr;
    const QelError error(QEL_ERR_FAILED, QEL_STR(u"in QxFSCUrlFileSystemPlugin::service_job"));
    return fail(error.code());
  }
  ++m_running;
  site.active.push_back(job);
  // Each site is listed once; take_out removes a single entry, and a second one would make the
  // site look busy for good.
  if (std::find_if(m_sites.begin(), m_sites.end(), [&](const std::shared_ptr<QxWebSite>& s) {
        return s.get() == &site;
      }) == m_sites.end()) {
    m_sites.push_back(job->site);
  }
  return QEL_OK;
}

void QxWebWorker::transfer_done(CURLM* multi, CURL* handle, CURLcode code) {
  void* data = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &data);
  if (!data) return;
  // This reference keeps the job alive after take_out has dropped the site's own.
  const JobPtr job(static_cast<QxWebTransferJob*>(data));
  // Pulled back at the next dispatch.
  if (job->restart_requested) return;
  QxWebSite& site = *job->site;
  const int32_t attempts_before = site.state.reconnect_attempts;
  long response = 0;
  long connect_code = 0;
  // Both codes are read now because take_out resets or frees the handle.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (code == CURLE_OK) {
    site.state.collect_log = false;
    take_out(multi, job, true);
    complete(job);
  } else {
    job->attempt.ftp_site = site.is_ftp();
    job->attempt.http_site = site.is_http();
    // The site's connections besides this one: with 3 active and 2 idle the count is 3 - 1 + 2 =
    // 4.
    QxWebLoginCounts login{static_cast<int32_t>(site.active.size() - 1 + site.idle.size()),
                           [this, &site] { return reset_site_connections(site); }};
    const QxWebRecovery recovery =
        qx_web_recover(site.state, job->attempt, code, response, connect_code, m_options.automatic_reconnection_after,
                       m_options.max_reconnection_count, QelDateTime::now(), login);
    // The local file stays open for a resumed attempt.
    take_out(multi, job, true);
    // A login refused with connections open: the site keeps that many,
    // and starts the next ones afresh.
    if (code == CURLE_LOGIN_DENIED && site.state.max_connections_override >= 0) {
      for (CURL* idle : site.idle) curl_easy_cleanup(idle);
      site.idle.clear();
    }
    switch (recovery.action) {
      case QxWebRecovery::Action::retry:
        // The queue refuses jobs once the worker is stopping; the job then has to end here, or it
        // would never get a result.
        if (const int32_t queued = queue_job(job); queued >= 1000) job->finish(queued);
        break;
      case QxWebRecovery::Action::record_absent:
        // The absence is recorded and the job then ends with QEL_OK, not with the recovery's code.
        qx_web_set_item_metadata(site, job->url.get(), true, false, -1);
        [[fallthrough]];
      case QxWebRecovery::Action::finish:
        (void)job->local.close();
        QelError::clear_thread_description();
        job->finish(recovery.action == QxWebRecovery::Action::finish ? recovery.code : QEL_OK);
        break;
      // Unlike the neighbouring cases this one does not close the local file.
      case QxWebRecovery::Action::finish_needing_attention: {
        QelError::clear_thread_description();
        // The proxy's login (detail 100) rides as the secondary code.
        if (recovery.detail != 0) {
          QelError::Description detail;
          detail.secondary_code = recovery.detail;
          QelError::set_thread_description(detail);
        }
        job->finish_needing_attention(recovery.code);
        break;
      }
      case QxWebRecovery::Action::not_taken: {
        (void)job->local.close();
        const QelDescStr url(job->url_text.c_str(), static_cast<int64_t>(job->url_text.size()), QelEncoding::utf8);
        job->finish(qx_web_transfer_error(code, url).code());
        break;
      }
    }
    // Goes after every failure, a retry included, so the next attempt takes over nothing of it.
    job->list_handler.reset();
    job->private_cache.reset();
  }
  // Unless the recovery counted a new attempt or one is pending, the series is over: after two
  // failed attempts and a success the count goes from 2 back to 0.
  if (!site.state.reconnect_pending && site.state.reconnect_attempts == attempts_before) {
    site.state.reconnect_attempts = 0;
  }
}

// --- the protocol trace ----------------------------------------------------------------

int QxWebWorker::debug_callback(CURL* handle, curl_infotype type, char* data, size_t size, void* worker_data) {
  void* job_data = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &job_data);
  // service() sets the private pointer after most other options; until then there is no job to
  // trace for.
  if (!job_data) return 0;
  auto& worker = *static_cast<QxWebWorker*>(worker_data);
  auto& job = *static_cast<QxWebTransferJob*>(job_data);
  QxWebSite& site = *job.site;
  const QxWebJobKind kind = job.kind();
  if (type == CURLINFO_TEXT && site.is_ftp() &&
      (kind == QxWebJobKind::list_folder || kind == QxWebJobKind::download || kind == QxWebJobKind::upload)) {
    if (const QxFtpDataPorts::Handle other =
            qx_web_watch_data_port(site.ports, handle, std::string_view(data, size))) {
      void* other_job = nullptr;
      curl_easy_getinfo(const_cast<CURL*>(static_cast<const CURL*>(other)), CURLINFO_PRIVATE, &other_job);
      if (other_job) static_cast<QxWebTransferJob*>(other_job)->request_restart();
      // Both transfers are only flagged, since a handle must not be removed from inside a libcurl
      // callback. The wake-up brings on a dispatch, where collect_restarted_jobs pulls them back.
      job.request_restart();
      worker.wake();
    }
  }
  VqUILog* targets[2] = {worker.m_options.log_cmds ? job.ui_log.get() : nullptr, job.connection_log.get()};
  // Leaves before any text is converted when neither log wants the line.
  if (!targets[0] && !targets[1]) return 0;
  std::string marker;
  QelDescStr text;
  if (!web_commands::trace_text(static_cast<int>(type), data, size, marker, text)) return 0;
  const SWebScheme* scheme = nullptr;
  // The name is looked up by protocol and security; the scheme written in the site's URI serves
  // when there is no match.
  const QelDescStr scheme_name =
      find_web_scheme_by_kind(site.definition.protocol, site.definition.security, true, &scheme) == QEL_OK && scheme
          ? QelDescStr(scheme->scheme)
          : QelDescStr(site.definition.GetScheme());
  const QelDescStr line =
      web_commands::trace_line(scheme_name, QelDescStr(site.definition.GetServer()), marker, text);
  const wxString message = wxString::FromUTF8(utf8_of(line).c_str());
  const wxDateTime now = wxDateTime::Now();
  for (VqUILog* log : targets) {
    if (!log) continue;
    // libcurl's C code called this function, and an exception must not unwind through it.
    try {
      log->add(5, now, message, wxString());
    } catch (const std::bad_alloc&) {
      // A trace line lost to memory changes nothing of the transfer.
    }
  }
  // libcurl requires 0 from a debug function.
  return 0;
}
