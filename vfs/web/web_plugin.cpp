/*
 * Claims web addresses as URLs and carries out site operations as jobs on one worker. A request
 * builds a QxWebTransferJob with the hooks from job_hooks and queues it; listings, moves and
 * transfers hand the job back to the caller, while folder tests, removals and date changes wait in
 * queue_job_and_wait. Metadata jobs leave their findings in the site's cache, where folder_test
 * reads them. m_lock guards the site list and the options, g_hooks_lock the GUI callbacks. At the
 * end the worker stops first, then the sites' handles go, then libcurl's global state.
 */
#include "vfs/web/web_plugin.h"

#include <chrono>
#include <thread>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_registry.h"
#include "vfs/web/web_file_system.h"
#include "xml/xml_config.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxFSCUrlFileSystemPlugin, IQxDCFileSystemPlugin);

namespace {

std::mutex g_hooks_lock;
QxWebGuiHooks g_gui_hooks;
QxWebUrlMaker g_url_maker;

// Returns a copy so that callers run a hook without g_hooks_lock held; a hook that called
// set_gui_hooks under the lock would deadlock.
QxWebGuiHooks gui_hooks() {
  const std::lock_guard<std::mutex> guard(g_hooks_lock);
  return g_gui_hooks;
}

// Whether the text begins, ignoring case, with one of the web schemes and
// "://" (compared as US-ASCII).
bool is_web_text(const QelDescStr& text) {
  static constexpr const char* kPrefixes[] = {"ftp://", "ftps://", "http://", "https://", "sftp://"};
  for (const char* prefix : kPrefixes) {
    const auto length = static_cast<int64_t>(std::char_traits<char>::length(prefix));
    if (text.length() < length) continue;
    bool same = true;
    for (int64_t i = 0; i < length && same; ++i) {
      uint32_t c = text.get_code_point(i, nullptr);
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      same = c == static_cast<unsigned char>(prefix[i]);
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

QxFSCUrlDummyRunnable::~QxFSCUrlDummyRunnable() { QelWatched::release_watchers(); }

// Does no work: job_hooks hands such a runnable to the runnable handler merely to make a waiting
// loop turn and poll its job again.
void QxFSCUrlDummyRunnable::run(bool /*step*/, bool& more, QelRunnableBreaker* /*breaker*/) {
  more = false;
  signal_end();
}

// --- the single instance ------------------------------------------------------------

QxFSCUrlFileSystemPlugin* QxFSCUrlFileSystemPlugin::get_instance(QxApp* app) {
  return QxSinglePluginInstance<QxFSCUrlFileSystemPlugin>::get(app);
}

IQxDCFileSystemPlugin* QxFSCUrlFileSystemPlugin::plugin_factory(QxApp* app) { return get_instance(app); }

void QxFSCUrlFileSystemPlugin::plugin_cleanup() { QxSinglePluginInstance<QxFSCUrlFileSystemPlugin>::release(); }

void register_web_file_system_plugin() {
  register_file_system_plugin(&QxFSCUrlFileSystemPlugin::plugin_factory, &QxFSCUrlFileSystemPlugin::plugin_cleanup);
}

namespace {
// libcurl's global state lives as long as the plug-in: made before the
// worker exists, cleaned after it has gone.
QxFSCUrlRemoteSiteOptions init_curl_and_copy(const QxFSCUrlRemoteSiteOptions& options) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return options;
}
}  // namespace

// libcurl is initialized inside the initializer of m_options, so that member must stay declared
// before m_worker: members are built in declaration order, whatever the order written here.
QxFSCUrlFileSystemPlugin::QxFSCUrlFileSystemPlugin(QxApp* app)
    : m_app(app), m_options(init_curl_and_copy(QxFSCUrlRemoteSiteOptions())), m_worker(m_options) {
  // The plug-in holds itself: releases of its references never delete it,
  // only the registry's clean-up does.
  add_reference();
}

// shutdown has already stopped the worker, so stop must accept a second call. The idle handles are
// freed in shutdown, before curl_global_cleanup ends the library they belong to.
QxFSCUrlFileSystemPlugin::~QxFSCUrlFileSystemPlugin() {
  shutdown();
  m_worker.stop();
  curl_global_cleanup();
}

void QxFSCUrlFileSystemPlugin::set_gui_hooks(QxWebGuiHooks hooks) {
  const std::lock_guard<std::mutex> guard(g_hooks_lock);
  g_gui_hooks = std::move(hooks);
}

void QxFSCUrlFileSystemPlugin::set_url_maker(QxWebUrlMaker maker) {
  const std::lock_guard<std::mutex> guard(g_hooks_lock);
  g_url_maker = std::move(maker);
}

// --- the plug-in's slots ----------------------------------------------------------------

bool QxFSCUrlFileSystemPlugin::make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& /*reserved*/,
                                        QxUrlPtr* out, QelScriptableObject* fields) {
  // Empty text clears *out but still answers false, as no scheme matches it. Any other text that
  // is not claimed leaves *out untouched.
  if (text.is_empty() && out) *out = QxUrlPtr();
  if (!is_web_text(text) || (creation.flags & 1u) != 0) return false;
  // Without out the call only asks whether the text would be claimed; nothing is built.
  if (!out) return true;
  const CQELFileName name(text);
  const QelDescStr trimmed = name.without_trailing_separator(name.get_url_root_length());
  QxWebUrlMaker maker;
  {
    // The maker is copied under the lock and called outside it, so it may take its time or call
    // set_url_maker itself.
    const std::lock_guard<std::mutex> guard(g_hooks_lock);
    maker = g_url_maker;
  }
  *out = maker ? maker(trimmed, creation, fields) : QxUrlPtr(new QxFSCUrlUrl(trimmed, creation, fields));
  return true;
}

bool QxFSCUrlFileSystemPlugin::translate_mapped_url(IQxDCVFSUrl* /*url*/, const QelDescStr& /*text*/,
                                                    QxUrlPtr& /*out*/) {
  return false;
}

void QxFSCUrlFileSystemPlugin::append_browse_menu_items(const std::pair<bool, bool>& kinds,
                                                        CQELList<SQxBrowseMenuEntry>& entries) {
  // Both kinds give the combined label, one kind its own, and neither gives null, which adds no
  // entry. $0 is replaced below by the translated name.
  const char16_t* label = kinds.first && kinds.second ? u"Select file or directory ($0)..."
                          : kinds.first               ? u"Select file ($0)..."
                          : kinds.second              ? u"Select directory ($0)..."
                                                      : nullptr;
  if (!label) return;
  const QelDescStr name = qel_translate(u"{Filesystem}Web", nullptr);
  SQxBrowseMenuEntry entry;
  qel_translate(label, nullptr).parameterize(entry.label, &name, 1);
  entry.icon = QEL_STR(u"ftp-16");
  entry.kind = 0;
  entries.push_back(entry);
}

QxUrlPtr QxFSCUrlFileSystemPlugin::browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* /*default_folder*/,
                                          bool /*choose_folder*/, bool /*for_saving*/, const QelDescStr& /*wildcard*/,
                                          int32_t& /*filter_index*/) {
  const QxWebGuiHooks hooks = gui_hooks();
  return hooks.browse ? hooks.browse(parent, current) : QxUrlPtr();
}

void QxFSCUrlFileSystemPlugin::create_panel_provider(QelSmartPtr<IQxDCUnknown>& out) {
  const QxWebGuiHooks hooks = gui_hooks();
  if (hooks.create_panel_provider) hooks.create_panel_provider(out);
}

// A configuration object of another class is ignored. Equal options are not applied again, which
// spares the worker a needless change.
void QxFSCUrlFileSystemPlugin::load_settings(IQxConfigurationObject* source) {
  auto* settings = dynamic_cast<QxConfig*>(source);
  if (!settings) return;
  const QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> stored = get_web_options_for_update(settings);
  if (!stored.get()) return;  // another class under the key: not ours to use
  if (stored->equals(current_options())) return;
  (void)apply_options(*stored, nullptr);
}

void QxFSCUrlFileSystemPlugin::save_settings(IQxConfigurationObject* target, int32_t /*mode*/) {
  auto* settings = dynamic_cast<QxConfig*>(target);
  if (!settings) return;
  const QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> stored = get_web_options_for_update(settings);
  if (stored.get()) stored->assign_options(current_options());
}

bool QxFSCUrlFileSystemPlugin::auto_detect(IQxConfigurationObject* /*plugin_settings*/, VqUserInterface* /*ui*/) {
  return false;
}

void QxFSCUrlFileSystemPlugin::get_plugin_id(QelDescStr& out) {
  out = QelDescStr(kPluginId).get_converted(QelEncoding::utf8, 0);
}

void QxFSCUrlFileSystemPlugin::stop_worker() { m_worker.stop(); }

// The list is swapped out under m_lock and emptied outside it. Others may still hold a site
// through its shared_ptr, so its cache and handles are cleared explicitly rather than left to its
// destructor. A second call finds no sites.
void QxFSCUrlFileSystemPlugin::shutdown() {
  stop_worker();
  std::vector<std::shared_ptr<QxWebSite>> sites;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    sites.swap(m_sites);
  }
  // The worker has ended: nothing else touches the sites' handles now.
  for (const std::shared_ptr<QxWebSite>& site : sites) {
    site->cache.clear();
    site->active.clear();
    for (CURL* idle : site->idle) curl_easy_cleanup(idle);
    site->idle.clear();
  }
}

// --- sites and jobs -----------------------------------------------------------------------

void QxFSCUrlFileSystemPlugin::forget_unused_sites() {
  // The caller must hold m_lock. A count of 1 means that only m_sites holds the site, and with the
  // list locked nobody can take a new reference from it; a site that a job also holds counts at
  // least 2 and stays.
  std::erase_if(m_sites, [](const std::shared_ptr<QxWebSite>& site) { return site.use_count() == 1; });
}

std::shared_ptr<QxWebSite> QxFSCUrlFileSystemPlugin::create_file_system(QxFSCUrlSiteDefinition definition) {
  auto site = std::make_shared<QxWebSite>(std::move(definition));
  const std::lock_guard<std::mutex> guard(m_lock);
  forget_unused_sites();
  m_sites.push_back(site);
  return site;
}

// Includes sites that nobody else holds any more; the next create_file_system drops those.
size_t QxFSCUrlFileSystemPlugin::file_system_count() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_sites.size();
}

QxFSCUrlJob::Hooks QxFSCUrlFileSystemPlugin::job_hooks(VqUserInterface* ui) {
  QxFSCUrlJob::Hooks hooks = m_worker.hooks();
  hooks.wake_waiters = [] { hand_to_runnable_handler(QelSmartPtr<QelRunnable>(new QxFSCUrlDummyRunnable)); };
  // Only with a parent window to show the dialog on and a dialog to show
  // (without one the job ends with its error, taking no prompt of the site
  // and leaving no login error behind).
  if (ui && ui->get_parent_window() && gui_hooks().prompt) {
    // ui is captured as a plain pointer, so it must outlive the job's use of this hook.
    hooks.prompt = [ui](QxFSCUrlJob& job) {
      // Fetched anew because the hooks may have been replaced since the job was made. If the
      // dialog is gone, false counts as a cancelled prompt, and has_ended then records the site's
      // login error.
      const QxWebGuiHooks gui = gui_hooks();
      return gui.prompt ? gui.prompt(job, ui) : false;
    };
  }
  return hooks;
}

int32_t QxFSCUrlFileSystemPlugin::queue_job(const QelSmartPtr<QxWebTransferJob>& job, VqUserInterface* ui) {
  if (!job) return QelError(QEL_ERR_INVALID_PARAMETER).code();
  // The log is attached before queueing, since the worker may start on the job at once.
  if (ui) {
    if (QelSmartPtr<VqUILog> log = ui->get_ui_log()) job->ui_log = log;
  }
  return m_worker.queue_job(job);
}

QelSavedError QxFSCUrlFileSystemPlugin::queue_job_and_wait(const QelSmartPtr<QxWebTransferJob>& job,
                                                           VqUserInterface* ui) {
  const int32_t queued = queue_job(job, ui);
  if (queued >= 1000) return QelSavedError(QelError(queued));
  if (ui) {
    const QelError waited = wait_for_runnable(QelSmartPtr<QelRunnable>(job.get()), ui, -1);
    // A wait can fail just as the job ends; a finished job then answers with its own result below.
    // Otherwise the caller gets the wait's code, not the 1004 that cancel stores.
    if (waited.code() != QEL_OK && !job->is_finished()) {
      // The user stopped the wait: the job ends now, its transfer soon.
      job->cancel();
      return QelSavedError(waited);
    }
    return job->error();
  }
  // No interface to wait through: the job always ends (its transfer's
  // result, a stop, or the worker's end).
  while (!job->is_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return job->error();
}

// The options are stored under m_lock, but the worker is told after its release, so
// current_options is not blocked meanwhile. The result is the worker's code.
int32_t QxFSCUrlFileSystemPlugin::apply_options(const QxFSCUrlRemoteSiteOptions& options, VqUserInterface* /*ui*/) {
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_options.assign_options(options);
  }
  qx_set_default_passive_mode(options.ftp_passive);
  return m_worker.apply_options(options);
}

QxFSCUrlRemoteSiteOptions QxFSCUrlFileSystemPlugin::current_options() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_options;
}

// --- what the web file system asks of a site ----------------------------------------------

namespace {

QelSmartPtr<QxWebTransferJob> make_job(QxFSCUrlFileSystemPlugin& plugin, QxWebJobKind kind,
                                       const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                       VqUserInterface* ui) {
  return QelSmartPtr<QxWebTransferJob>(new QxWebTransferJob(kind, site, url, plugin.job_hooks(ui)));
}

// The error's code, its description made the thread's.
int32_t publish(const QelSavedError& error) {
  const QelError rethrown(error);
  return rethrown.code();
}

// A null URL, a failed parent lookup and a missing parent all count as the root.
bool is_root_url(IQxDCVFSUrl* url) {
  QxUrlPtr parent;
  return !url || url->get_parent(parent).code() != QEL_OK || !parent;
}

}  // namespace

// QEL_OK with a null job means that the cache answered and the sink, if given, is already filled.
// With a job set, the listing is still to come and the caller waits for it. On an error job stays
// null.
int32_t QxFSCUrlFileSystemPlugin::request_listing(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& folder,
                                                  const QelDateTime& date, VqUserInterface* ui,
                                                  const QelSmartPtr<IQxDCFolderContents>& sink, bool recursive,
                                                  QelSmartPtr<QxWebTransferJob>& job) {
  job = QelSmartPtr<QxWebTransferJob>();
  {
    const QxFSCache::FolderHandle cached = site->cache.find_or_add_folder(folder.get(), false, true);
    // A listing as old as date or newer will do: with date 12:00, one made at 12:05 is used, while
    // one from 11:55 leads to a new job. The inner block ends the handle's life before anything is
    // queued.
    if (cached.folder && cached.folder->is_listed() && !(cached.folder->listed() < date)) {
      if (sink) cached.folder->fill_contents(*sink);
      return QEL_OK;
    }
  }
  QelSmartPtr<QxWebTransferJob> made = make_job(*this, QxWebJobKind::list_folder, site, folder, ui);
  made->date = date;
  made->listing_sink = sink;
  made->recursive = recursive && site->definition.try_recursive;
  if (const int32_t queued = queue_job(made, ui); queued >= 1000) return queued;
  job = made;
  return QEL_OK;
}

int32_t QxFSCUrlFileSystemPlugin::move_or_copy(QxWebJobKind kind, const std::shared_ptr<QxWebSite>& source_site,
                                               const QxUrlPtr& source, const std::shared_ptr<QxWebSite>& target_site,
                                               const QxUrlPtr& target, VqUserInterface* ui,
                                               QelSmartPtr<QxWebTransferJob>& job) {
  job = QelSmartPtr<QxWebTransferJob>();
  // Compares the site objects, not their addresses: two objects made for the same server count as
  // different sites and are refused.
  if (source_site != target_site) {
    return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"cannot move from a site to another with a simple move")).code();
  }
  QelSmartPtr<QxWebTransferJob> made = make_job(*this, kind, target_site, target, ui);
  // The job's main URL is the target; the source travels as second_url.
  made->second_url = source;
  if (const int32_t queued = queue_job(made, ui); queued >= 1000) return queued;
  job = made;
  return QEL_OK;
}

// local_path is the file read for an upload and the file written for a download. Path and progress
// are set before queueing, because the worker may begin before this method returns; job is set
// only once queueing succeeded.
int32_t QxFSCUrlFileSystemPlugin::get_or_put(bool put, const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                             const QelDescStr& local_path, VqUserInterface* ui,
                                             QelSmartPtr<QxWebTransferJob>& job) {
  job = QelSmartPtr<QxWebTransferJob>();
  QelSmartPtr<QxWebTransferJob> made =
      make_job(*this, put ? QxWebJobKind::upload : QxWebJobKind::download, site, url, ui);
  made->local_path = local_path;
  made->progress = new Qel::NoLockProgress(0);
  made->progress->set_position(0);
  if (const int32_t queued = queue_job(made, ui); queued >= 1000) return queued;
  job = made;
  return QEL_OK;
}

// Writes is_folder only when it answers QEL_OK. The job's own result tells no more than whether
// the query worked; the answer itself is read from the site's cache afterwards.
int32_t QxFSCUrlFileSystemPlugin::folder_test(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                              VqUserInterface* ui, bool& is_folder) {
  // After a cancelled prompt, further queries fail at once with the same error instead of each
  // trying the server again, until the site's prompt state is reset.
  if (const QelSavedError login = site->prompts.get_login_error(); login.code() >= 1000) return publish(login);
  // The root has no parent folder whose listing could describe it, so it is taken as a folder
  // without a request.
  if (is_root_url(url.get())) {
    is_folder = true;
    return QEL_OK;
  }
  const QelSavedError waited = queue_job_and_wait(make_job(*this, QxWebJobKind::get_metadata, site, url, ui), ui);
  if (waited.code() >= 1000) return publish(waited);
  SQxFileMetaData record;
  if (site->cache.get_metadata(url.get(), record).code() == QEL_OK) {
    // mask tells which fields of the record are known, so a field counts only when its bit is set.
    // A known deletion outranks the folder flag.
    if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) return QelError(QEL_ERR_NOT_FOUND).code();
    if (record.mask & SQxFileMetaData::kIsFolder) {
      is_folder = record.is_folder;
      return QEL_OK;
    }
  }
  return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"is_object_folder_safe, folderity unknown!")).code();
}

// folderity 0 means a file and 1 a folder; any other value costs a query first, and if that fails
// nothing is removed. Codes below 1000 count as success.
int32_t QxFSCUrlFileSystemPlugin::remove_item(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                              int32_t folderity, VqUserInterface* ui) {
  bool folder = folderity == 1;
  if (folderity != 0 && folderity != 1) {
    if (const int32_t tested = folder_test(site, url, ui, folder); tested >= 1000) return tested;
  }
  const QelSavedError removed = queue_job_and_wait(
      make_job(*this, folder ? QxWebJobKind::remove_folder : QxWebJobKind::delete_file, site, url, ui), ui);
  return removed.code() >= 1000 ? publish(removed) : QEL_OK;
}

int32_t QxFSCUrlFileSystemPlugin::set_dates(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                            VqUserInterface* ui, const QelDateTime& creation,
                                            const QelDateTime& modification, const QelDateTime& access) {
  // A NaN date means "leave unchanged". A creation or access date refuses the whole call before
  // any job is made, even when a modification date is given too; three NaN dates succeed without
  // contacting the server.
  if (!creation.is_nan() || !access.is_nan()) return QelError(QEL_ERR_NOT_IMPLEMENTED).code();
  if (modification.is_nan()) return QEL_OK;
  QelSmartPtr<QxWebTransferJob> job = make_job(*this, QxWebJobKind::set_modification_time, site, url, ui);
  job->date = modification;
  const QelSavedError set = queue_job_and_wait(job, ui);
  return set.code() >= 1000 ? publish(set) : QEL_OK;
}
