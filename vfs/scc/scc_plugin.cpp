/*
 * Runs source-control tools for a virtual file system as queued jobs on one worker thread, started
 * when a job is first queued. queue_job fills m_pending; dispatch moves a job to the worker's
 * active list once its file system has a free slot, and work_loop then calls run_pass on it until
 * it has ended. A listing is gathered in a cache private to the job and merged into the file
 * system's cache on success. m_lock guards the queue, the settings and the file system list; a
 * job's end has a lock of its own, as it may be cancelled from another thread.
 */
#include "vfs/scc/scc_plugin.h"

#include <wx/utils.h>

#include <algorithm>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/scc/scc_auto_detect.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_file_system.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_config.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxFSCliSccFileSystemPlugin, IQxDCFileSystemPlugin);

namespace {

std::mutex g_hooks_lock;
std::atomic<QxFSCliSccFileSystemPlugin*> g_live{nullptr};
QxCliSccGuiHooks g_gui_hooks;

// Answers a copy, so that a hook is called with g_hooks_lock already released: the mutex is not
// recursive, and a hook calling set_gui_hooks under it would block itself.
QxCliSccGuiHooks gui_hooks() {
  const std::lock_guard<std::mutex> guard(g_hooks_lock);
  return g_gui_hooks;
}

// The scheme of a text: what comes before its first ":" (empty without one).
wxString scheme_of(const QelDescStr& text) {
  const wxString whole = text.to_wx_string();
  const int colon = whole.Find(':');
  return colon == wxNOT_FOUND ? wxString() : whole.Left(static_cast<size_t>(colon));
}

// The URL's item recorded in its file system's cache: not deleted, folder
// or file, the size when known.
void record_item(IQxDCVFSUrl* url, bool deleted, bool folder, int64_t size) {
  // A null URL, one of another class, one without a file system and the root are passed over
  // without an error.
  auto* scc = dynamic_cast<QxFSCliSccUrl*>(url);
  if (!scc || !scc->file_system() || scc->is_root()) return;
  SQxFileMetaData record;
  record.deleted = deleted;
  record.is_folder = folder;
  // The mask names the fields that carry a value. deleted is named even when false, since that the
  // item exists is itself a result; a negative size means unknown and stays out of the mask.
  record.mask |= SQxFileMetaData::kDeleted | SQxFileMetaData::kIsFolder;
  if (size >= 0) {
    record.size = static_cast<double>(size);
    record.mask |= SQxFileMetaData::kSize;
  }
  scc->file_system()->update_cached_metadata(scc, true, record, true, false);
}

}  // namespace

// --- the single instance ------------------------------------------------------------------

QxFSCliSccFileSystemPlugin* QxFSCliSccFileSystemPlugin::get_instance(QxApp* app) {
  return QxSinglePluginInstance<QxFSCliSccFileSystemPlugin>::get(app);
}

QxFSCliSccFileSystemPlugin* QxFSCliSccFileSystemPlugin::live_instance() noexcept { return g_live.load(); }

IQxDCFileSystemPlugin* QxFSCliSccFileSystemPlugin::plugin_factory(QxApp* app) { return get_instance(app); }

void QxFSCliSccFileSystemPlugin::plugin_cleanup() {
  QxSinglePluginInstance<QxFSCliSccFileSystemPlugin>::release();
}

void register_scc_file_system_plugin() {
  register_file_system_plugin(&QxFSCliSccFileSystemPlugin::plugin_factory,
                              &QxFSCliSccFileSystemPlugin::plugin_cleanup);
}

QxFSCliSccFileSystemPlugin::QxFSCliSccFileSystemPlugin(QxApp* app)
    : m_app(app), m_settings(new QxFSCliSccGlobalOptions) {
  // Only the registry's clean-up deletes the plug-in.
  add_reference();
  g_live.store(this);
  scc::set_item_metadata_sink(&QxFSCliSccFileSystemPlugin::set_item_metadata);
  // The lookup holds a bare this, so the destructor has to take it out again. current_settings
  // answers a counted pointer, which keeps the settings alive through the search even if others
  // are put in force meanwhile.
  scc::set_tool_path_lookup([this](const wxString& tool_id) {
    const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> settings = current_settings();
    const QelSerializableSmartPtr<QxFSCliSccGlobalOptions::STool> tool = settings->find_tool(QelDescStr(tool_id));
    return tool ? tool->app_path.to_wx_string() : wxString();
  });
}

QxFSCliSccFileSystemPlugin::~QxFSCliSccFileSystemPlugin() {
  // shutdown comes first, while g_live still points here: the jobs it cancels reach the plug-in
  // through live_instance to wake it. The lookup and the sink go after the worker has ended.
  shutdown();
  g_live.store(nullptr);
  scc::set_tool_path_lookup(nullptr);
  scc::set_item_metadata_sink(nullptr);
}

void QxFSCliSccFileSystemPlugin::set_gui_hooks(QxCliSccGuiHooks hooks) {
  const std::lock_guard<std::mutex> guard(g_hooks_lock);
  g_gui_hooks = std::move(hooks);
}

// --- the plug-in's slots -----------------------------------------------------------------------

bool QxFSCliSccFileSystemPlugin::make_url(const QelDescStr& text, const SQxUrlCreation& creation,
                                          int32_t& /*reserved*/, QxUrlPtr* out, QelScriptableObject* fields) {
  // An empty text resets out; the refusals below leave it untouched. A null out asks only whether
  // the text would be taken, and no URL is made for it.
  if (text.is_empty()) {
    if (out) *out = QxUrlPtr();
    return false;
  }
  const wxString scheme = scheme_of(text);
  if (scheme.empty() || !scc::find_driver_for_scheme(scheme)) return false;
  if ((creation.flags & QxUrlFlag::kAutoDelete) != 0) return false;
  if (!out) return true;
  const CQELFileName name(text);
  *out = QxUrlPtr(new QxFSCliSccUrl(name.without_trailing_separator(name.get_url_root_length()), creation, fields));
  return true;
}

bool QxFSCliSccFileSystemPlugin::translate_mapped_url(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out) {
  // A local file's own path; its text is a "file://" URL.
  QelDescStr local = text;
  if (url && (url->get_capabilities() & QxCapability::kLocalKind)) {
    CQELFileName path;
    url->get_path(path);
    local = path.get_path();
  }
  const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> settings = current_settings();
  return scc::translate_mapped_path(*settings, local, out);
}

void QxFSCliSccFileSystemPlugin::append_browse_menu_items(const std::pair<bool, bool>& kinds,
                                                          CQELList<SQxBrowseMenuEntry>& entries) {
  // kinds.first asks for files and kinds.second for directories besides them: (true, true) offers
  // both, (true, false) files alone, and without first the label is the directory one whatever
  // second says.
  const char16_t* label = !kinds.first ? u"Select directory ($0)..."
                          : kinds.second ? u"Select file or directory ($0)..."
                                         : u"Select file ($0)...";
  const QelDescStr name = qel_translate(u"{Filesystem}SCC", nullptr);
  SQxBrowseMenuEntry entry;
  qel_translate(label, nullptr).parameterize(entry.label, &name, 1);
  entry.icon = QEL_STR(u"scc-16");
  entry.kind = 0;
  entries.push_back(entry);
}

QxUrlPtr QxFSCliSccFileSystemPlugin::browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* /*default_folder*/,
                                            bool /*choose_folder*/, bool /*for_saving*/,
                                            const QelDescStr& /*wildcard*/, int32_t& /*filter_index*/) {
  const QxCliSccGuiHooks hooks = gui_hooks();
  return hooks.browse ? hooks.browse(parent, current) : QxUrlPtr();
}

void QxFSCliSccFileSystemPlugin::create_panel_provider(QelSmartPtr<IQxDCUnknown>& out) {
  const QxCliSccGuiHooks hooks = gui_hooks();
  if (hooks.create_panel_provider) {
    hooks.create_panel_provider(out);
  } else {
    out.reset();
  }
}

void QxFSCliSccFileSystemPlugin::load_settings(IQxConfigurationObject* source) {
  auto* dictionary = dynamic_cast<QxConfig*>(source);
  if (!dictionary) return;
  {
    // The lock covers this assignment alone. apply_settings at the end may wait for the worker,
    // whose dispatch needs m_lock, so holding it through the method would leave both waiting.
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_plugin_settings = dictionary;
  }
  // Asked before the stored settings are fetched for update, because that call may put settings
  // under the key, after which a first run could no longer be told from a later one.
  const bool first_run = !dictionary->get_member(QelDescStr(scc::kSettingsKey));
  const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> stored = scc::get_scc_settings_for_update(*dictionary);
  if (!stored) return;  // another class under the key: not ours to use
  // Settings made now have no tool paths: the installed tools are looked for.
  if (first_run) static_cast<void>(scc::auto_detect_tools(*dictionary));
  static_cast<void>(apply_settings(*stored, nullptr));
}

void QxFSCliSccFileSystemPlugin::save_settings(IQxConfigurationObject* target, int32_t /*mode*/) {
  auto* dictionary = dynamic_cast<QxConfig*>(target);
  if (!dictionary) return;
  const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> stored = scc::get_scc_settings_for_update(*dictionary);
  if (!stored) return;
  const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> settings = current_settings();
  // Writes into the object that the configuration already holds instead of replacing it, from a
  // counted snapshot, so m_lock is not held during the copying.
  stored->assign(*settings);
}

bool QxFSCliSccFileSystemPlugin::auto_detect(IQxConfigurationObject* plugin_settings, VqUserInterface* /*ui*/) {
  if (auto* dictionary = dynamic_cast<QxConfig*>(plugin_settings)) static_cast<void>(scc::auto_detect_tools(*dictionary));
  return true;
}

void QxFSCliSccFileSystemPlugin::get_plugin_id(QelDescStr& out) {
  out = QelDescStr(kPluginId).get_converted(QelEncoding::utf8, 0);
}

void QxFSCliSccFileSystemPlugin::stop_worker() {
  // The thread is moved out under the lock but stopped after it is released, since the worker
  // takes m_lock in its loop and could otherwise never reach its end. m_stopping is set in the
  // same locked step, so ensure_worker cannot start another thread once this one is taken.
  std::unique_ptr<WorkingThread> thread;
  {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_stopping.store(true);
    thread = std::move(m_thread);
  }
  if (thread) static_cast<void>(thread->stop(-1));
}

void QxFSCliSccFileSystemPlugin::shutdown() {
  stop_worker();
  // With the worker gone, nobody else would end the jobs still waiting. They are swapped out first
  // and cancelled without m_lock, because cancel signals whoever waits for the job.
  std::deque<JobRef> pending;
  std::vector<QelSmartPtr<QxFSCliSccFileSystem>> file_systems;
  {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    pending.swap(m_pending);
    file_systems.swap(m_file_systems);
  }
  for (const JobRef& job : pending) job->cancel();
  pending.clear();
  for (const QelSmartPtr<QxFSCliSccFileSystem>& file_system : file_systems) {
    file_system->cache().clear();
    file_system->active_jobs = 0;
  }
}

// --- file systems and jobs -----------------------------------------------------------------------

QelSmartPtr<QxFSCliSccFileSystem> QxFSCliSccFileSystemPlugin::create_file_system() {
  QelSmartPtr<QxFSCliSccFileSystem> made(new QxFSCliSccFileSystem);
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The plug-in keeps a reference of its own; when it is the last one left, dispatch drops the
  // file system.
  m_file_systems.push_back(made);
  return made;
}

size_t QxFSCliSccFileSystemPlugin::file_system_count() {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_file_systems.size();
}

IQxFSCliScc::ToolList QxFSCliSccFileSystemPlugin::active_tools() {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Worked out at the first request and kept until apply_settings_now clears m_active_known.
  if (!m_active_known) {
    m_active = scc::active_tools(*m_settings);
    m_active_known = true;
  }
  return m_active;
}

QelSerializableSmartPtr<QxFSCliSccGlobalOptions> QxFSCliSccFileSystemPlugin::current_settings() {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_settings;
}

QxConfig* QxFSCliSccFileSystemPlugin::plugin_settings() {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_plugin_settings;
}

bool QxFSCliSccFileSystemPlugin::has_worker() {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_thread != nullptr;
}

QelError QxFSCliSccFileSystemPlugin::ensure_worker() {
  // queue_job calls this with m_lock already held, which works because the mutex is recursive.
  // m_thread is set only after a successful start, so after a failure the next job tries again.
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_thread) return QelError(QEL_OK);
  if (m_stopping.load()) return QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user"));
  auto thread = std::make_unique<WorkingThread>(*this);
  wxThreadError made = thread->create();
  if (made == wxTHREAD_NO_ERROR) made = thread->start(WXTHREAD_DEFAULT_PRIORITY);
  if (made != wxTHREAD_NO_ERROR) {
    return QelError(QEL_ERR_FAILED, QEL_STR(u"the source-control worker thread cannot be started"));
  }
  m_thread = std::move(thread);
  return QelError(QEL_OK);
}

QelError QxFSCliSccFileSystemPlugin::queue_job(const QelSmartPtr<Job>& job) {
  if (!job) return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"Invalid parameter"));
  // One lock spans the check for a worker and the queueing. A job is thus either in m_pending
  // before stop_worker takes the thread, and shutdown cancels it if the worker has not taken it,
  // or it is refused here as cancelled.
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (const QelError started = ensure_worker(); started.code() >= QEL_ERR_FIRST) return started;
  m_pending.emplace_back(job.get());
  return QelError(QEL_OK);
}

QelError QxFSCliSccFileSystemPlugin::queue_job_and_wait(const QelSmartPtr<Job>& job, VqUserInterface* ui) {
  if (const QelError queued = queue_job(job); queued.code() >= QEL_ERR_FIRST) return queued;
  return wait_for_runnable(QelSmartPtr<QelRunnable>(job.get()), ui, -1);
}

QelError QxFSCliSccFileSystemPlugin::apply_settings(const QxFSCliSccGlobalOptions& settings, VqUserInterface* ui) {
  QelSmartPtr<Job> job;
  {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A run that never touches a repository starts no worker. Settings
    // equal to those in force change nothing when applied again: applied
    // without comparing them, which would complete their tools from the
    // tool definitions.
    if (!m_thread) {
      apply_settings_now(settings);
      return QelError(QEL_OK);
    }
    if (m_settings->is_equal(settings)) return QelError(QEL_OK);
    job = QelSmartPtr<Job>(new Job(kSettingsJob, QxUrlPtr(), ui));
    // The job gets its own copy, as the caller's object need not outlive a wait that ends early.
    // The lock is released before the waiting below, since dispatch needs it to apply the
    // settings.
    job->options = QelSerializableSmartPtr<QxFSCliSccGlobalOptions>(new QxFSCliSccGlobalOptions(settings));
  }
  if (const QelError queued = queue_job(job); queued.code() >= QEL_ERR_FIRST) return queued;
  if (ui) return wait_for_runnable(QelSmartPtr<QelRunnable>(job.get()), ui, -1);
  // The worker applies it at its next dispatch; a worker stopped meanwhile
  // never will.
  while (!job->has_ended()) {
    if (!has_worker()) {
      job->cancel();
      break;
    }
    wxMilliSleep(1);
  }
  return QelError(job->error());
}

// Both callers hold m_lock. The settings in force are replaced by a new object, not edited, so a
// pointer handed out earlier by current_settings goes on showing one consistent state.
void QxFSCliSccFileSystemPlugin::apply_settings_now(const QxFSCliSccGlobalOptions& settings) {
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> copy(new QxFSCliSccGlobalOptions(settings));
  m_settings = copy;
  m_active_known = false;
  for (const QelSmartPtr<QxFSCliSccFileSystem>& file_system : m_file_systems) file_system->learn_case_rule();
}

void QxFSCliSccFileSystemPlugin::set_item_metadata(const IQxFSCliScc::SActionInfo& request, bool deleted,
                                                   bool folder, int64_t size) {
  record_item(request.url.get(), deleted, folder, size);
}

// --- the worker --------------------------------------------------------------------------------

QxFSCliSccFileSystemPlugin::WorkingThread::~WorkingThread() { static_cast<void>(stop(-1)); }

int32_t QxFSCliSccFileSystemPlugin::WorkingThread::work() {
  m_plugin.work_loop(*this);
  return 0;
}

void QxFSCliSccFileSystemPlugin::work_loop(WorkingThread& thread) {
  // active belongs to the worker thread alone and needs no lock; the passes run without m_lock, so
  // other threads can queue jobs while a tool is being polled.
  std::vector<JobRef> active;
  size_t pending_seen = 0;
  m_wake.store(false);
  while (!thread.stop_requested()) {
    bool dispatch_now = m_wake.load();
    if (!dispatch_now) {
      const std::lock_guard<std::recursive_mutex> guard(m_lock);
      // queue_job sets no flag; a changed length gives the new job away. If dispatch left 2 jobs
      // waiting for a slot, pending_seen is 2, and a third makes 3 != 2. A slot that becomes free
      // does not change the length, which is why an ended job sets m_wake.
      dispatch_now = m_pending.size() != pending_seen;
    }
    if (dispatch_now) dispatch(active, pending_seen);
    qel_pump_messages();
    wxMilliSleep(1);
    for (size_t i = 0; i < active.size();) {
      // The active list's lifetime reference keeps the job through its pass
      // (a user reference could not be taken again once the last one went).
      Job& job = *active[i].get();
      bool again = false;
      job.run_pass(again);
      if (again) {
        ++i;
        continue;
      }
      // counted is set where start_job raises active_jobs and cleared with each decrease, so a job
      // gives its slot back exactly once.
      if (QxFSCliSccFileSystem* file_system = job.file_system(); file_system && job.counted) {
        --file_system->active_jobs;
        job.counted = false;
      }
      // A cancelled job's tools stop now, its hidden output goes.
      job.processes.clear();
      job.pending_fetch.drop();
      // May drop the last reference, so job must not be used after it. i stays as it is: with
      // three jobs and the one at 1 erased, the one from 2 is now at 1.
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
      m_wake.store(true);
    }
  }
  // The worker was told to stop: cancelling the jobs still active releases those who wait for
  // them. A job that has already ended keeps its result.
  for (JobRef& job : active) {
    job->cancel();
    if (QxFSCliSccFileSystem* file_system = job->file_system(); file_system && job->counted) {
      --file_system->active_jobs;
      job->counted = false;
    }
  }
  active.clear();
}

void QxFSCliSccFileSystemPlugin::dispatch(std::vector<JobRef>& active, size_t& pending_seen) {
  const std::lock_guard<std::recursive_mutex> guard(m_lock);
  // File systems that only the plug-in still holds.
  std::erase_if(m_file_systems,
                [](const QelSmartPtr<QxFSCliSccFileSystem>& file_system) { return file_system->ref_count() == 1; });
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Job& job = *it->get();
    // Settings jobs are applied right here and never take a slot, so they also pass jobs held back
    // by a full file system.
    if (job.fs_command == kSettingsJob) {
      if (!job.has_ended()) {
        if (job.options) {
          apply_settings_now(*job.options);
          job.finish(QEL_OK);
        } else {
          job.finish(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"invalid option structure type")));
        }
      }
      it = m_pending.erase(it);
      continue;
    }
    QxFSCliSccFileSystem* file_system = job.file_system();
    if (file_system) {
      // A limit of 0 or less counts as 1, or its jobs would never start. With a limit of 2 and 2
      // active, the job stays queued and the search goes on, so a busy file system does not hold
      // up the others. Its own jobs keep their order, as no slot is freed during a dispatch.
      const int32_t limit = std::max(1, file_system->site_definition().max_connections);
      if (file_system->active_jobs >= limit) {
        ++it;
        continue;
      }
    }
    // Erasing the queue's entry drops its reference; this one keeps job valid through start_job
    // and finish.
    JobRef taken(*it);
    it = m_pending.erase(it);
    if (const QelError started = start_job(job, active); started.code() >= QEL_ERR_FIRST) job.finish(started);
  }
  pending_seen = m_pending.size();
  m_wake.store(false);
}

QelError QxFSCliSccFileSystemPlugin::start_job(Job& job, std::vector<JobRef>& active) {
  QxFSCliSccFileSystem* file_system = job.file_system();
  // A job without a file system still becomes active: its first run_pass finds no driver and ends
  // it with an error.
  if (file_system) {
    job.site = &file_system->site_definition();
    auto* url = dynamic_cast<QxFSCliSccUrl*>(job.url.get());
    if (url) job.root_url = url->root_url();
    // A folder test of a tool without "is-dir" lists the parent instead.
    if (job.fs_command == 11 && file_system->driver() && !file_system->driver()->supports_command(job)) {
      QxUrlPtr parent;
      // Fails before folder_test_command is set, so finish reports this error instead of reading
      // it as "the item is a file".
      if (const QelError made = job.url->get_parent(parent); made.code() >= QEL_ERR_FIRST) return made;
      job.folder_test_command = 11;
      job.folder_test_url = job.url;
      job.url = parent;
      // From here on the job is a listing of the parent: path is taken from the new url, and the
      // private cache below is made for it as for a plain listing.
      job.fs_command = 1;
    }
    if (auto* listed = dynamic_cast<QxFSCliSccUrl*>(job.url.get())) job.path = listed->path().to_wx_string();
    if (job.fs_command == 1) {
      // Any value but 0 becomes 1, so the cache is given one of just two rules.
      const int32_t case_rule = file_system->ignore_path_case() == 0 ? 0 : 1;
      job.private_cache = std::make_unique<QxFSCache>(case_rule);
      job.cache = job.private_cache.get();
    }
    ++file_system->active_jobs;
    job.counted = true;
  }
  active.emplace_back(&job);
  return QelError(QEL_OK);
}

// --- lifetime references --------------------------------------------------------------------

QxFSCliSccFileSystemPlugin::JobRef::JobRef(Job* job) : m_job(job) {
  // Kind 1 is the lifetime reference, kept apart from the users' references; the destructor must
  // release the same kind.
  if (m_job) m_job->add_reference(1);
}

QxFSCliSccFileSystemPlugin::JobRef::JobRef(const JobRef& other) : JobRef(other.m_job) {}

QxFSCliSccFileSystemPlugin::JobRef::~JobRef() {
  if (m_job) m_job->release(1);
}

// --- the job ----------------------------------------------------------------------------------

QxFSCliSccFileSystemPlugin::Job::Job(int32_t kind, QxUrlPtr job_url, VqUserInterface* ui) : user_interface(ui) {
  fs_command = kind;
  url = std::move(job_url);
}

QxFSCliSccFileSystemPlugin::Job::~Job() {
  // The processes go while the job's other members still exist, not in the order of member
  // destruction.
  processes.clear();
  QelWatched::release_watchers();
}

QxFSCliSccFileSystem* QxFSCliSccFileSystemPlugin::Job::file_system() const {
  // A folder test has had its url replaced by the parent's; the item's own URL still names the
  // file system that the job counts against.
  const auto* scc = dynamic_cast<const QxFSCliSccUrl*>(folder_test_url ? folder_test_url.get() : url.get());
  return scc ? scc->file_system() : nullptr;
}

// Nothing is done here: the worker drives the job through run_pass, and a waiting thread only
// waits.
void QxFSCliSccFileSystemPlugin::Job::run(bool /*step*/, bool& more, QelRunnableBreaker* /*breaker*/) { more = false; }

QelSavedError QxFSCliSccFileSystemPlugin::Job::error() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_error;
}

void QxFSCliSccFileSystemPlugin::Job::cancel() {
  {
    // Cancelling and finishing compete under this lock, and the first to set m_finished decides
    // the result. The error is stored before the flag, so whoever sees the job ended finds its
    // error in place.
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished.load()) return;
    QelError::clear_thread_description();
    m_error = QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
    m_finished.store(true, std::memory_order_release);
  }
  if (QxFSCliSccFileSystemPlugin* plugin = QxFSCliSccFileSystemPlugin::live_instance()) plugin->wake();
  // Signalled after the lock is released: a listener that asks for error() takes the same lock,
  // which is not recursive.
  signal_end();
}

void QxFSCliSccFileSystemPlugin::Job::finish(int32_t code) {
  if (code >= QEL_ERR_FIRST) {
    // A bare code has its description on the thread where it failed, so this has to be called on
    // that thread, before other work changes it. Codes below QEL_ERR_FIRST all end as QEL_OK.
    finish(QelError(QelSavedError(QelError(code))));
    return;
  }
  finish(QelError(QEL_OK));
}

void QxFSCliSccFileSystemPlugin::Job::finish(const QelError& error) {
  // The check for an end comes twice: this early one keeps a cancelled folder test from being
  // recorded as a file, and the one under the lock settles a cancel that arrives in between.
  QelSavedError saved(error);
  if (has_ended()) return;  // cancelled meanwhile: its 1004 stays, nothing is recorded
  if (error.code() >= QEL_ERR_FIRST && folder_test_command == 11) {
    // A folder test that stood in for "is-dir": the item is a file.
    record_folder_test_as_file();
    saved = QelSavedError(QelError(QEL_OK));
  } else if (error.code() < QEL_ERR_FIRST) {
    saved = QelSavedError(QelError(QEL_OK));
  }
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished.load()) return;
    m_error = saved;
    m_finished.store(true, std::memory_order_release);
  }
  signal_end();
}

void QxFSCliSccFileSystemPlugin::Job::record_folder_test_as_file() {
  record_item(folder_test_url.get(), false, false, -1);
}

// Does one short step and never waits for a tool; again asks for another pass. With two processes,
// a first pass launches the one at 0; once that has finished, a pass moves current_process to 1
// and a later one launches it; when it is done, current_process is 2 and the output is parsed in
// that same pass. A failure at any step ends the job, and the processes after it are not launched.
void QxFSCliSccFileSystemPlugin::Job::run_pass(bool& again) {
  again = false;
  if (has_ended()) return;
  if (!m_prepared) {
    m_prepared = true;
    QxFSCliSccFileSystem* scc = file_system();
    const IQxFSCliScc* driver = scc ? scc->driver() : nullptr;
    if (!driver) {
      finish(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"plugin not found")));
      return;
    }
    // Clears what an earlier job may have left on the worker thread, so that finish(code) does not
    // pick up a foreign description.
    QelError::clear_thread_description();
    const IQxFSCliScc::ToolList active = QxFSCliSccFileSystem::plugin().active_tools();
    if (const int32_t code = driver->get_command_lines(*this, processes, &active); code >= QEL_ERR_FIRST) {
      finish(code);
      return;
    }
    if (processes.empty()) {
      finish(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no command line to execute (CliScc plugin job::run)")));
      return;
    }
    m_launched.assign(processes.size(), false);
    current_process = 0;
  }
  if (current_process < processes.size()) {
    scc::ProcessHolder& process = *processes[current_process];
    if (!m_launched[current_process]) {
      m_launched[current_process] = true;
      if (const QelError launched = process.launch(); launched.code() >= QEL_ERR_FIRST) {
        finish(launched);
        return;
      }
    }
    if (process.is_finished()) {
      if (const QelError status = process.get_status(); status.code() >= QEL_ERR_FIRST) {
        finish(status);
        return;
      }
      ++current_process;
    }
    if (current_process < processes.size()) {
      again = true;
      return;
    }
  }
  QxFSCliSccFileSystem* scc = file_system();
  QelError::clear_thread_description();
  if (const int32_t code = scc->driver()->parse_output(*this, processes); code >= QEL_ERR_FIRST) {
    finish(code);
    return;
  }
  if (fs_command == 1) end_listing();
  finish(QEL_OK);
}

void QxFSCliSccFileSystemPlugin::Job::end_listing() {
  QxFSCliSccFileSystem* scc = file_system();
  if (!scc || !private_cache) return;
  const QxFSCache::FolderHandle listed = private_cache->find_or_add_folder(url.get(), true, false);
  // For a folder test url is the listed parent. A listing without entries marks the item as a file
  // and returns, so nothing is merged into the shared cache.
  if (folder_test_command == 11 && (!listed.folder || listed.folder->entries().is_empty())) {
    record_folder_test_as_file();
    return;
  }
  if (listing_sink && listed.folder) listed.folder->fill_contents(*listing_sink);
  record_item(url.get(), false, true, -1);
  scc->cache().merge_listings(*private_cache);
  // cache pointed into private_cache and is cleared first, so that it never points to a deleted
  // object.
  cache = nullptr;
  private_cache.reset();
}
