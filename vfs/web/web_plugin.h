#pragma once
// The web file-system plug-in: the one object of the process that owns the
// worker thread, the global web options and the web file systems (sites),
// registered under the id "curl". Jobs are queued here and waited for by
// the caller; a job that needs its waiter (a retry after an options
// change, a credential or proxy prompt) is handled when the waiter polls.
//
// Windows come through hooks the GUI sets: browsing for a URL, the options
// panels and the two prompts (unset: no dialog; a prompt then acts as
// without a parent window, and the job ends with its error). URLs are made
// of the web file system's class (QxFSCUrlUrl) unless a maker is set.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vfs/vfs_object_model.h"
#include "vfs/web/web_job.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_worker.h"

class QxApp;
class VqUserInterface;
class wxWindow;

// Wakes the waiting thread: handed to the application's runnable handler,
// it runs there, ends with 0 and does nothing else.
class QxFSCUrlDummyRunnable : public QelSingleCounted<QelWatchedRunnable> {
 public:
  ~QxFSCUrlDummyRunnable() override;
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
};

// What the GUI lends the plug-in.
struct QxWebGuiHooks {
  // The source dialog from the current URL: the URL built on OK, else none.
  std::function<QxUrlPtr(wxWindow* parent, IQxDCVFSUrl* current)> browse;
  std::function<void(QelSmartPtr<IQxDCUnknown>& out)> create_panel_provider;
  // The credential prompt (or, with detail 100, the proxy's) of a job
  // whose login failed, shown on the interface's parent window: true on OK
  // (the site or the options changed as the dialog says).
  std::function<bool(QxFSCUrlJob& job, VqUserInterface* ui)> prompt;
};

// Makes the URL of a recognised text in place of the web file system's
// class (tests stand other URLs in).
using QxWebUrlMaker = std::function<QxUrlPtr(const QelDescStr& text, const SQxUrlCreation& creation,
                                             QelScriptableObject* fields)>;

class QxFSCUrlFileSystemPlugin : public IQxDCFileSystemPlugin {
 public:
  static constexpr const char16_t* kPluginId = u"curl";

  // --- the single instance ---
  // Made when absent (libcurl initialised with it).
  static QxFSCUrlFileSystemPlugin* get_instance(QxApp* app = nullptr);
  // The registry's factory and clean-up (the clean-up deletes the
  // instance, which shuts it down first).
  static IQxDCFileSystemPlugin* plugin_factory(QxApp* app);
  static void plugin_cleanup();

  explicit QxFSCUrlFileSystemPlugin(QxApp* app);
  ~QxFSCUrlFileSystemPlugin() override;

  static void set_gui_hooks(QxWebGuiHooks hooks);
  static void set_url_maker(QxWebUrlMaker maker);

  // --- IQxDCFileSystemPlugin ---
  bool is_fallback() override { return false; }
  // Texts that begin, ignoring case, with "ftp://", "ftps://", "http://",
  // "https://" or "sftp://"; bit 0 of the flags set declines. The URL is
  // made (through the maker) from the text without a trailing "/" unless
  // that "/" ends the root: a QxFSCUrlUrl unless another maker is set.
  bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                QelScriptableObject* fields) override;
  bool translate_mapped_url(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out) override;
  // One entry: "Select file or directory ($0)...", "Select file ($0)..." or
  // "Select directory ($0)..." by the kinds wanted, $0 "{Filesystem}Web";
  // icon "ftp-16", kind 0.
  void append_browse_menu_items(const std::pair<bool, bool>& kinds, CQELList<SQxBrowseMenuEntry>& entries) override;
  QxUrlPtr browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                  bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) override;
  void create_panel_provider(QelSmartPtr<IQxDCUnknown>& out) override;
  // Applies the web options of the plug-in settings (made with defaults
  // when absent) when they differ from the current ones.
  void load_settings(IQxConfigurationObject* source) override;
  // Copies the current options into the plug-in settings' record.
  void save_settings(IQxConfigurationObject* target, int32_t mode) override;
  bool auto_detect(IQxConfigurationObject* plugin_settings, VqUserInterface* ui) override;
  void get_plugin_id(QelDescStr& out) override;
  // Stops the worker, then every site forgets its listings and lets its
  // connections go; the plug-in holds no site afterwards.
  void shutdown() override;
  // No worker runs or starts afterwards; jobs then end with 1004.
  void stop_worker() override;

  // --- sites and jobs ---
  // A new site, kept until shut down or no longer used elsewhere.
  std::shared_ptr<QxWebSite> create_file_system(QxFSCUrlSiteDefinition definition);
  // The hooks of a job that the given interface waits for.
  QxFSCUrlJob::Hooks job_hooks(VqUserInterface* ui);
  // Queues the job (its log the interface's): 0, 1023 without a job, 1004
  // once stopped.
  [[nodiscard]] int32_t queue_job(const QelSmartPtr<QxWebTransferJob>& job, VqUserInterface* ui);
  // Queues it and waits for its end through the interface (without one,
  // polls): the job's error, or the wait's (1004 when the user stopped it).
  [[nodiscard]] QelSavedError queue_job_and_wait(const QelSmartPtr<QxWebTransferJob>& job, VqUserInterface* ui);
  // New global options; running transfers restart under them. 0, or 1004
  // once stopped.
  [[nodiscard]] int32_t apply_options(const QxFSCUrlRemoteSiteOptions& options, VqUserInterface* ui);
  QxFSCUrlRemoteSiteOptions current_options();

  // --- what the web file system asks of a site (its URLs name the items) ---
  // A fresh cached listing (not older than date) goes to the sink at once
  // and makes no job (0, job empty); else a list_folder job (recursive when
  // asked and the site tries recursive listings) is queued and handed back.
  [[nodiscard]] int32_t request_listing(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& folder,
                                        const QelDateTime& date, VqUserInterface* ui,
                                        const QelSmartPtr<IQxDCFolderContents>& sink, bool recursive,
                                        QelSmartPtr<QxWebTransferJob>& job);
  // A rename or copy of source to target on one site, queued and handed
  // back; sites that differ give 1091 "cannot move from a site to another
  // with a simple move".
  [[nodiscard]] int32_t move_or_copy(QxWebJobKind kind, const std::shared_ptr<QxWebSite>& source_site,
                                     const QxUrlPtr& source, const std::shared_ptr<QxWebSite>& target_site,
                                     const QxUrlPtr& target, VqUserInterface* ui, QelSmartPtr<QxWebTransferJob>& job);
  // A download (get) or upload of the item, queued and handed back.
  [[nodiscard]] int32_t get_or_put(bool put, const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url,
                                   const QelDescStr& local_path, VqUserInterface* ui,
                                   QelSmartPtr<QxWebTransferJob>& job);
  // Whether the item is a folder: the site's stored login error (1000 and
  // up) at once; the root is one; else a metadata query waited for, then
  // the cache's record: deleted 1064, kind still unknown 1003
  // "is_object_folder_safe, folderity unknown!".
  [[nodiscard]] int32_t folder_test(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url, VqUserInterface* ui,
                                    bool& is_folder);
  // Removes a file or an empty folder (its kind asked first when unknown:
  // folderity 2), waited for.
  [[nodiscard]] int32_t remove_item(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url, int32_t folderity,
                                    VqUserInterface* ui);
  // A modification date set on the server, waited for; a creation or
  // access date 1002 (nothing sent); none at all 0.
  [[nodiscard]] int32_t set_dates(const std::shared_ptr<QxWebSite>& site, const QxUrlPtr& url, VqUserInterface* ui,
                                  const QelDateTime& creation, const QelDateTime& modification,
                                  const QelDateTime& access);
  QxWebWorker& worker() noexcept { return m_worker; }
  size_t file_system_count();
  QxApp* application() const noexcept { return m_app; }

 private:
  void forget_unused_sites();

  QxApp* m_app;
  std::mutex m_lock;  // the options copy and the sites
  QxFSCUrlRemoteSiteOptions m_options;
  std::vector<std::shared_ptr<QxWebSite>> m_sites;
  QxWebWorker m_worker;

  wxDECLARE_ABSTRACT_CLASS(QxFSCUrlFileSystemPlugin);
};

// Registers the plug-in's factory and clean-up with the file-system
// registry (the application puts it between the local and the memory one).
void register_web_file_system_plugin();
