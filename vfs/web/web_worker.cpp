#include "vfs/web/web_worker.h"

#include <algorithm>
#include <chrono>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/web/web_dispatch.h"

namespace {

std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

}  // namespace

QxWebTransferJob::QxWebTransferJob(bool upload, std::shared_ptr<QxWebSite> target, QelDescStr remote,
                                   QelDescStr local_file, Hooks hooks)
    : QxFSCUrlJob(upload ? QxWebJobKind::upload : QxWebJobKind::download, std::move(hooks),
                  target ? &target->prompts : nullptr),
      site(std::move(target)),
      remote_path(std::move(remote)),
      local_path(std::move(local_file)) {}

QxWebWorker::QxWebWorker(const QxFSCUrlRemoteSiteOptions& options) : m_options(options) {}

QxWebWorker::~QxWebWorker() { stop(); }

QxFSCUrlJob::Hooks QxWebWorker::hooks() {
  QxFSCUrlJob::Hooks hooks;
  hooks.requeue = [this](QxFSCUrlJob& job) {
    return queue_job(JobPtr(static_cast<QxWebTransferJob*>(&job)));
  };
  hooks.wake_worker = [this] { wake(); };
  return hooks;
}

int32_t QxWebWorker::queue_job(const JobPtr& job) {
  if (!job || !job->site) return QEL_ERR_INVALID_PARAMETER;
  const std::lock_guard<std::mutex> guard(m_lock);
  if (m_stopping.load()) return QEL_ERR_CANCELED;
  if (!m_thread.joinable()) m_thread = std::thread([this] { work_loop(); });
  m_pending.push_back(job);
  return QEL_OK;
}

void QxWebWorker::stop() {
  std::thread worker;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_stopping.store(true);
    worker = std::move(m_thread);
  }
  if (worker.joinable()) worker.join();
  std::deque<JobPtr> pending;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    pending.swap(m_pending);
  }
  for (const JobPtr& job : pending) job->finish(QEL_ERR_CANCELED);
}

int32_t QxWebWorker::apply_options(const QxFSCUrlRemoteSiteOptions& options) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_stopping.load()) return QEL_ERR_CANCELED;
  if (!m_thread.joinable()) {
    m_options.assign_options(options);
    return QEL_OK;
  }
  m_new_options = std::make_unique<QxFSCUrlRemoteSiteOptions>(options);
  m_wake.store(true);
  m_applied.wait(guard, [&] { return !m_new_options || m_stopping.load(); });
  return m_new_options ? QEL_ERR_CANCELED : QEL_OK;
}

void QxWebWorker::take_new_options(CURLM* multi) {
  std::unique_ptr<QxFSCUrlRemoteSiteOptions> options;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    options = std::move(m_new_options);
  }
  if (!options) return;
  if (!options->equals(m_options)) {
    for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
      while (!site->active.empty()) {
        const JobPtr job = site->active.back();
        curl_multi_remove_handle(multi, job->handle);
        --m_running;
        curl_easy_cleanup(job->handle);
        job->handle = nullptr;
        site->active.pop_back();
        QelError::clear_thread_description();
        job->finish_needing_attention(QEL_ERR_RETRY);
      }
    }
    m_options.assign_options(*options);
  }
  const std::lock_guard<std::mutex> guard(m_lock);
  m_applied.notify_all();
}

void QxWebWorker::work_loop() {
  CURLM* multi = curl_multi_init();
  while (!m_stopping.load()) {
    m_wake.store(false);
    take_new_options(multi);
    drop_cancelled(multi);
    dispatch(multi);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) transfer_done(multi, message->easy_handle, message->data.result);
    }
    if (m_wake.load()) continue;
    if (m_sites.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      curl_multi_wait(multi, nullptr, 0, 5, nullptr);
    }
  }
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_applied.notify_all();
  }
  // Stopped: every running transfer ends now, its job with 1004.
  for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
    while (!site->active.empty()) {
      const JobPtr job = site->active.back();
      take_out(multi, job, false);
      job->finish(QEL_ERR_CANCELED);
    }
    for (CURL* idle : site->idle) curl_easy_cleanup(idle);
    site->idle.clear();
  }
  m_sites.clear();
  curl_multi_cleanup(multi);
  QelError::cleanup();
}

std::vector<std::shared_ptr<QxWebSite>> QxWebWorker::active_sites() { return m_sites; }

// A cancelled download leaves at once, writing nothing more; a cancelled
// upload runs to its end, so that the server is not left half a file,
// unless the server stops taking it.
void QxWebWorker::drop_cancelled(CURLM* multi) {
  const auto now = std::chrono::steady_clock::now();
  for (const std::shared_ptr<QxWebSite>& site : active_sites()) {
    std::vector<JobPtr> cancelled;
    for (const JobPtr& job : site->active) {
      if (!job->is_finished()) continue;
      if (!job->is_upload()) {
        cancelled.push_back(job);
        continue;
      }
      curl_off_t sent = 0;
      curl_easy_getinfo(job->handle, CURLINFO_SIZE_UPLOAD_T, &sent);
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

void QxWebWorker::take_out(CURLM* multi, const JobPtr& job, bool keep_handle) {
  QxWebSite& site = *job->site;
  if (job->handle) {
    curl_multi_remove_handle(multi, job->handle);
    --m_running;
    if (keep_handle && !QxWebProtocol::is_http(site.definition.protocol)) {
      curl_easy_reset(job->handle);
      site.idle.push_back(job->handle);
    } else {
      curl_easy_cleanup(job->handle);
    }
    job->handle = nullptr;
  }
  if (!keep_handle) (void)job->local.close();
  const auto at = std::find(site.active.begin(), site.active.end(), job);
  if (at != site.active.end()) site.active.erase(at);
  if (site.active.empty()) {
    const auto it = std::find_if(m_sites.begin(), m_sites.end(),
                                 [&](const std::shared_ptr<QxWebSite>& s) { return s.get() == &site; });
    if (it != m_sites.end() && site.idle.empty()) m_sites.erase(it);
  }
}

void QxWebWorker::dispatch(CURLM* multi) {
  const std::lock_guard<std::mutex> guard(m_lock);
  const QelDateTime now = QelDateTime::now();
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    const JobPtr job = *it;
    // Cancelled while waiting: ended already, never started.
    if (job->is_finished()) {
      it = m_pending.erase(it);
      continue;
    }
    QxWebSite& site = *job->site;
    if (!site.state.reconnection_due(now, m_next_wake)) {
      ++it;
      continue;
    }
    std::vector<QxWebActiveItem> active;
    for (const JobPtr& running : site.active) active.push_back({running->attempt.kind, utf8_of(running->remote_path)});
    if (!qx_web_can_serve(site.state, active, site.definition.max_connections, job->attempt.kind,
                          utf8_of(job->remote_path))) {
      ++it;
      continue;
    }
    it = m_pending.erase(it);
    const int32_t served = service(multi, job);
    if (served >= 1000) job->finish(served);
  }
}

int32_t QxWebWorker::service(CURLM* multi, const JobPtr& job) {
  QxWebSite& site = *job->site;
  const bool reused = !site.idle.empty();
  CURL* handle = reused ? site.idle.front() : curl_easy_init();
  if (!handle) return QEL_ERR_NO_MEMORY;
  if (reused) site.idle.erase(site.idle.begin());
  auto fail = [&](int32_t code) {
    if (reused) {
      site.idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
    return code;
  };
  int32_t code = qx_web_setup_handle(handle, site.definition, m_options, nullptr, nullptr);
  if (qel_is_error(code)) return fail(code);
  job->url = qx_web_request_url(site.definition, job->remote_path, QelDescStr());
  const bool ftp_or_sftp = !QxWebProtocol::is_http(site.definition.protocol);
  code = job->local.setup(handle, job->is_upload(), job->local_path,
                          qx_web_may_resume(ftp_or_sftp, job->attempt.resume_allowed, site.state.features,
                                            job->is_upload()));
  if (qel_is_error(code)) return fail(code);
  curl_easy_setopt(handle, CURLOPT_URL, job->url.c_str());
  curl_easy_setopt(handle, CURLOPT_PRIVATE, job.get());
  job->handle = handle;
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    job->handle = nullptr;
    return fail(QEL_ERR_FAILED);
  }
  ++m_running;
  site.active.push_back(job);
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
  const JobPtr job(static_cast<QxWebTransferJob*>(data));
  QxWebSite& site = *job->site;
  const int32_t attempts_before = site.state.reconnect_attempts;
  long response = 0;
  long connect_code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (code == CURLE_OK) {
    site.state.collect_log = false;
    take_out(multi, job, true);
    job->finish(job->local.close());
  } else {
    job->attempt.ftp_site = site.definition.protocol == QxWebProtocol::kFtp;
    job->attempt.http_site = QxWebProtocol::is_http(site.definition.protocol);
    QxWebLoginCounts login{static_cast<int32_t>(site.active.size() - 1 + site.idle.size()), nullptr};
    const QxWebRecovery recovery =
        qx_web_recover(site.state, job->attempt, code, response, connect_code, m_options.automatic_reconnection_after,
                       m_options.max_reconnection_count, QelDateTime::now(), login);
    // The local file stays open for a resumed attempt.
    take_out(multi, job, true);
    switch (recovery.action) {
      case QxWebRecovery::Action::retry:
        if (const int32_t queued = queue_job(job); queued >= 1000) job->finish(queued);
        break;
      case QxWebRecovery::Action::finish:
      case QxWebRecovery::Action::record_absent:
        (void)job->local.close();
        QelError::clear_thread_description();
        job->finish(recovery.action == QxWebRecovery::Action::finish ? recovery.code : QEL_OK);
        break;
      case QxWebRecovery::Action::finish_needing_attention:
        QelError::clear_thread_description();
        job->finish_needing_attention(recovery.code);
        break;
      case QxWebRecovery::Action::not_taken: {
        (void)job->local.close();
        const QelDescStr url(job->url.c_str(), static_cast<int64_t>(job->url.size()), QelEncoding::utf8);
        job->finish(qx_web_transfer_error(code, url).code());
        break;
      }
    }
  }
  if (!site.state.reconnect_pending && site.state.reconnect_attempts == attempts_before) {
    site.state.reconnect_attempts = 0;
  }
}
