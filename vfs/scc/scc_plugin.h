#pragma once
// The source-control file-system plug-in, id "cliscc": the one object of
// the process that owns the worker thread, the current source-control
// settings (tools and mappings), the list of active tools and the file
// systems it made. Every repository operation is a Job: the file system
// fills its request, queues it here and waits (or hands it back); the
// worker thread builds the tool's command lines through the driver, runs
// the processes one after another, has the driver read their output and
// ends the job with its result.
//
// Jobs are counted twice (QelTwoLevelCounted): callers hold user
// references, the pending queue and the worker's active list hold lifetime
// references. When the last user reference goes the job is cancelled
// (1004); the worker drops it at its next pass, and its tool processes
// and a fetch's hidden output go with it.
//
// Windows come through hooks the GUI sets (browsing, the options panels);
// unset, browse gives no URL and there is no panel provider.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/core/qel_error.h"
#include "vfs/scc/scc_definitions.h"
#include "vfs/scc/scc_process.h"
#include "vfs/scc/scc_settings.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QxFSCliSccFileSystem;
class VqUserInterface;
class wxWindow;

// What the GUI lends the plug-in.
struct QxCliSccGuiHooks {
  // The source dialog from the initial URL: the URL on OK, else none.
  std::function<QxUrlPtr(wxWindow* parent, IQxDCVFSUrl* initial)> browse;
  std::function<void(QelSmartPtr<IQxDCUnknown>& out)> create_panel_provider;
};

class QxFSCliSccFileSystemPlugin : public IQxDCFileSystemPlugin {
 public:
  class Job;
  class WorkingThread;

  static constexpr const char16_t* kPluginId = u"cliscc";
  // The job kind that applies settings (never a file-system command).
  static constexpr int32_t kSettingsJob = 12;

  // --- the single instance ---
  static QxFSCliSccFileSystemPlugin* get_instance(QxApp* app = nullptr);
  // The instance while it lives (none made here).
  static QxFSCliSccFileSystemPlugin* live_instance() noexcept;
  // The registry's factory and clean-up (deletes the instance, which shuts
  // down first).
  static IQxDCFileSystemPlugin* plugin_factory(QxApp* app);
  static void plugin_cleanup();

  explicit QxFSCliSccFileSystemPlugin(QxApp* app);
  ~QxFSCliSccFileSystemPlugin() override;

  static void set_gui_hooks(QxCliSccGuiHooks hooks);

  // --- IQxDCFileSystemPlugin ---
  bool is_fallback() override { return false; }
  // A text whose part before its first ":" is a scheme some driver serves;
  // auto_delete (bit 0) declines. The URL is made from the text without a
  // trailing separator. An empty text empties out and answers false.
  bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                QelScriptableObject* fields) override;
  // The local path (a local URL's own path, else the text) through the active mappings: the mapping whose
  // local folder covers the most whole leading steps wins (the first of
  // equal lengths); local paths compare case-sensitively. The rest of the
  // path is made relative to the mapping's repository URL.
  bool translate_mapped_url(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out) override;
  // One entry: "Select directory ($0)...", "Select file or directory
  // ($0)..." or "Select file ($0)..." by the kinds wanted, $0
  // "{Filesystem}SCC", icon "scc-16", kind 0.
  void append_browse_menu_items(const std::pair<bool, bool>& kinds, CQELList<SQxBrowseMenuEntry>& entries) override;
  QxUrlPtr browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                  bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) override;
  void create_panel_provider(QelSmartPtr<IQxDCUnknown>& out) override;
  // The "cliscc" settings of the plug-in settings (made when absent, and
  // then filled by auto-detection: a first run finds the installed tools)
  // applied when they differ from the current ones: without a worker at
  // once, else through a settings job waited for.
  void load_settings(IQxConfigurationObject* source) override;
  // The current mappings and tools into the "cliscc" member (made when
  // absent).
  void save_settings(IQxConfigurationObject* target, int32_t mode) override;
  // Runs every tool definition's detection script over the "cliscc"
  // settings; a failing script is reported with the caption "CLISCC Plugin
  // Auto-detection" and leaves its tool as it was. True.
  bool auto_detect(IQxConfigurationObject* plugin_settings, VqUserInterface* ui) override;
  void get_plugin_id(QelDescStr& out) override;
  // stop_worker; the pending jobs released; every file system's cache
  // emptied and its jobs released; the file systems released.
  void shutdown() override;
  // No worker runs or starts afterwards; queueing then gives 1004.
  void stop_worker() override;

  // --- file systems and jobs ---
  // A new file system, kept in the plug-in's list.
  QelSmartPtr<QxFSCliSccFileSystem> create_file_system();
  size_t file_system_count();
  // 1023 without a job; the worker's failure to start; else the job joins
  // the pending queue: 0.
  [[nodiscard]] QelError queue_job(const QelSmartPtr<Job>& job);
  // queue_job, then the wait rule through ui (no time-out): the job's
  // result; without ui a job that has not ended gives 1033.
  [[nodiscard]] QelError queue_job_and_wait(const QelSmartPtr<Job>& job, VqUserInterface* ui);
  // 0 when a worker runs; 1004 once stopping; else a new worker thread, or
  // its failure.
  [[nodiscard]] QelError ensure_worker();
  // Settings applied (now or by the worker): 0, or the queueing's code.
  [[nodiscard]] QelError apply_settings(const QxFSCliSccGlobalOptions& settings, VqUserInterface* ui);
  // Copies under the lock; the active tools are worked out from the
  // settings at the first ask after they were applied (the tool
  // definitions are read then, not when the settings are).
  IQxFSCliScc::ToolList active_tools();
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> current_settings();
  bool has_worker();
  // The plug-in settings dictionary last loaded (the application's), or none.
  QxConfig* plugin_settings();
  QxApp* application() const noexcept { return m_app; }

  // The request's URL recorded in its file system's listing cache (the
  // driver's item-metadata sink): a folder or a file, not deleted.
  static void set_item_metadata(const IQxFSCliScc::SActionInfo& request, bool deleted, bool folder, int64_t size);

 private:
  friend class WorkingThread;
  friend class Job;

  // A lifetime reference to a job (index 1): what the queue and the active
  // list hold, so that a caller's last release still cancels the job.
  class JobRef {
   public:
    explicit JobRef(Job* job);
    JobRef(const JobRef& other);
    JobRef& operator=(JobRef other) noexcept {
      std::swap(m_job, other.m_job);
      return *this;
    }
    ~JobRef();
    Job* get() const noexcept { return m_job; }
    Job* operator->() const noexcept { return m_job; }

   private:
    Job* m_job;
  };

  // The worker thread's loop, until it is asked to stop.
  void work_loop(WorkingThread& thread);
  // Under the lock: unused file systems released, settings jobs applied,
  // the others started within their sites' connection limits.
  void dispatch(std::vector<JobRef>& active, size_t& pending_seen);
  [[nodiscard]] QelError start_job(Job& job, std::vector<JobRef>& active);
  // The settings job's steps (under the lock).
  void apply_settings_now(const QxFSCliSccGlobalOptions& settings);
  void wake() noexcept { m_wake.store(true); }

  QxApp* m_app;
  std::recursive_mutex m_lock;  // pending queue, worker pointer, settings, file systems
  std::atomic<bool> m_wake{false};
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<WorkingThread> m_thread;
  std::vector<QelSmartPtr<QxFSCliSccFileSystem>> m_file_systems;
  std::deque<JobRef> m_pending;
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> m_settings;
  IQxFSCliScc::ToolList m_active;
  bool m_active_known = false;  // m_active is that of m_settings
  QxConfig* m_plugin_settings = nullptr;

  wxDECLARE_ABSTRACT_CLASS(QxFSCliSccFileSystemPlugin);
};

// One request of the plug-in: a file-system command (1 list-dir, 4 get,
// 5 put, 11 is-dir), an action (kind 0, the action in `action`) or the
// settings job (kind 12).
class QxFSCliSccFileSystemPlugin::Job : public QelTwoLevelCounted<QelWatchedRunnable>,
                                        public IQxFSCliScc::SActionInfo {
 public:
  // kind: fs_command (0 for an action).
  Job(int32_t kind, QxUrlPtr url, VqUserInterface* ui);
  ~Job() override;

  // --- the worker ---
  // One pass: the command lines built on the first, then each process
  // launched once the one before has ended and been checked, then the
  // output read; again is set while there is more to do.
  void run_pass(bool& again);
  // Ends the job with the code and the thread's description (a folder
  // test standing in for "is-dir" records a file instead and ends with 0).
  void finish(int32_t code);
  void finish(const QelError& error);

  // --- the caller ---
  // Ends the job with 1004 unless it has ended; the worker is woken.
  void cancel();
  bool has_ended() const noexcept { return m_finished.load(std::memory_order_acquire); }
  QelSavedError error() const;

  // --- the runnable: the worker drives the job, so run does nothing ---
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  void request_stop() override { cancel(); }
  bool is_ended() override { return has_ended(); }
  QelError get_result() override { return QelError(error()); }

  QxFSCliSccFileSystem* file_system() const;

  // Set when a folder test became a listing of the parent.
  int32_t folder_test_command = 0;
  QxUrlPtr folder_test_url;
  VqUserInterface* user_interface = nullptr;
  QelSmartPtr<IQxDCFolderContents> listing_sink;
  // The settings job's settings.
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> options;
  scc::ProcessList processes;
  size_t current_process = 0;
  // A listing's private cache, merged into the file system's at its end.
  std::unique_ptr<QxFSCache> private_cache;
  // The date a listing must not be older than.
  QelDateTime listing_date;
  bool recursive = false;
  // The file system started the job (it counts against its limit).
  bool counted = false;

 private:
  // The listing's end: the sink filled, the folder recorded, the private
  // cache merged.
  void end_listing();
  // The folder test's URL recorded as a file.
  void record_folder_test_as_file();

  std::vector<bool> m_launched;
  bool m_prepared = false;
  mutable std::mutex m_lock;
  QelSavedError m_error;
  std::atomic<bool> m_finished{false};
};

// The worker thread: runs the plug-in's work loop.
class QxFSCliSccFileSystemPlugin::WorkingThread : public QelThreadHelper {
 public:
  explicit WorkingThread(QxFSCliSccFileSystemPlugin& plugin) : m_plugin(plugin) {}
  ~WorkingThread() override;
  bool stop_requested() const { return should_stop(); }

 protected:
  int32_t work() override;

 private:
  QxFSCliSccFileSystemPlugin& m_plugin;
};

// Registers the plug-in's factory and clean-up (the application puts it
// after the web plug-in).
void register_scc_file_system_plugin();
