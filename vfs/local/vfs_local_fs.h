#pragma once
// The local file system: FileSystemDataCollector is at once the fallback
// plug-in (it takes every non-empty text no other plug-in claimed, as a
// plain path or a "file://" URL) and the one local file system. Its items
// read their metadata from the system, its streams are plain files
// (IQxFileSystemDCFileStream), and its folder listings feed its listing
// cache: on the plug-in's one worker thread when asked on the GUI thread
// while its loop runs, inline otherwise.
//
// Every change the plug-in makes or notices is published to the listing
// cache as the entry of that name in its parent folder, so that watchers
// learn of it. The first publication of create_file and create_folder may
// create the parent folder's record (full); every other one only updates a
// record the cache already holds.
//
// Access rights are the foundation's portable attribute bits, the twelve
// mode bits times kFileAttrUnixModesMultiplier, and kFileAttrSymLink for a
// path that is itself a symbolic link (a dangling link is a file item of
// the link; removing a linked folder removes the link alone).
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_os.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class IQxFileSystemDCFileSystemItem;

class FileSystemDataCollector : public IQxDCFileSystem, public IQxDCFileSystemPlugin {
 public:
  class ListingRunnable;

  // Holds one reference on each of its parts: releasing references never
  // deletes it; only the plug-in clean-up does.
  explicit FileSystemDataCollector(QxApp* app);
  ~FileSystemDataCollector() override;

  // --- the single instance ---
  // The plug-in part, made on the first call (registered through
  // register_local_file_system_plugin).
  static IQxDCFileSystemPlugin* plugin_factory(QxApp* app);
  // Deletes the instance (its worker stopped) and clears the pointer.
  static void plugin_cleanup();
  // The instance, made with the file systems' application object when
  // missing.
  static FileSystemDataCollector* get_instance();

  // --- IQxDCFileSystemPlugin ---
  bool is_fallback() override { return true; }
  bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                QelScriptableObject* fields) override;
  // Appends, when files are wanted, "Select file ($0)..." (icon
  // "open-file-16", kind 0), then, when folders are wanted, "Select
  // directory ($0)..." (icon "open-16", kind 1); $0 is the plug-in's
  // display name, "{Filesystem}Local" translated in the default domain.
  void append_browse_menu_items(const std::pair<bool, bool>& kinds, CQELList<SQxBrowseMenuEntry>& entries) override;
  // The browse hook's answer (the GUI's file or folder chooser, set by
  // set_local_browse_hook); empty without a hook.
  QxUrlPtr browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                  bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) override;
  // The stopping flag, stop_worker, then the cache emptied.
  void shutdown() override;
  // Listings run on the caller's thread from now on; the pool is asked to stop.
  void stop_worker() override;

  // --- IQxDCFileSystem ---
  // ".." and names composed with the URL's path (QEL_ERR_BAD_PATH_JOIN
  // above the root); the new URL keeps no_mru and read_only, never
  // auto_delete, and a keeper.
  [[nodiscard]] QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) override;
  // The item of an existing file or folder; none (and no error) when the
  // path cannot be examined.
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  // A folder the listing read without error and not through a link is
  // made from its record (the listing stats what binding would); anything
  // else is bound afresh.
  QelSmartPtr<IQxDCFileSystemItem> bind_listed_url(IQxDCVFSUrl* url, const SQxFileMetaData& listed) override;
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  using IQxDCFileSystem::create_folder;
  // Modes: kCreateAlways, kCreateNew, kOpenAlways (0: kCreateNew).
  QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                                  VqUserInterface* ui) override;
  // Synchronous: never a runnable.
  [[nodiscard]] QelError rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface* ui,
                                QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                              QelSmartPtr<QelRunnable>& runnable) override;
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override;
  uint32_t get_capabilities() override { return QxCapability::kLocalFileSystem; }
  // The foundation's settable bits (kFileAttrReadWrite).
  [[nodiscard]] QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) override;
  [[nodiscard]] QelError watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                    QelRefPtr<KeepAlive>& handle, uint32_t cookie) override;

  // --- the plug-in's own ---
  QxFSCache& cache() noexcept { return m_cache; }
  QxApp* application() const noexcept { return m_app; }
  bool is_stopping() const noexcept { return m_stopping.load(); }
  bool is_worker_stopped() const noexcept { return m_worker_stopped.load(); }
  // The main thread sends listings to the worker even without a running
  // event loop (for hosts and tests that wait through a user interface).
  void set_worker_for_main_thread(bool on) noexcept { m_worker_for_main.store(on); }

  // The system's information of the path: stat, or for a dangling link the
  // link itself.
  [[nodiscard]] static QelError read_info(const QelDescStr& path, ALFindFileData& info);
  // The record from the outcome of read_info (the path left alone on
  // success): known, known absent, or in error.
  static void fill_metadata(SQxFileMetaData& record, const QelError& read, const ALFindFileData& info);
  // The record of the URL's path read afresh, its path the name.
  static SQxFileMetaData read_state(IQxFileSystemDCUrl* url);

  // Hands the record to the cache as the entry of its name in the parent
  // folder of url (full: the cache may add the folder's record).
  void publish(IQxFileSystemDCUrl* url, const SQxFileMetaData& record, bool full);
  // The name alone, deleted.
  void publish_deleted(IQxFileSystemDCUrl* url);
  // read_state, published.
  SQxFileMetaData publish_state(IQxFileSystemDCUrl* url, bool full);

  // A listing request of the folder URL: run inline (worker stopped, not
  // the GUI thread) or submitted to the worker. contents may be null.
  QelSmartPtr<QelRunnable> request_listing(IQxFileSystemDCUrl* folder, IQxDCFolderContents* contents,
                                           const QelDateTime& oldest, VqUserInterface* ui, bool refresh);

 private:
  bool listing_goes_to_worker() const;

  QxApp* m_app;
  QelCriticalSection m_pool_lock;
  QelSmartPtr<QelThreadPool> m_pool;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_worker_stopped{false};
  std::atomic<bool> m_worker_for_main{false};
  // Whole trees are listed into it (10^5 folders and more).
  static constexpr uint32_t kCacheBuckets = 131071;
  QxFSCache m_cache{0, kCacheBuckets};

  wxDECLARE_ABSTRACT_CLASS(FileSystemDataCollector);
};

// Registers the local plug-in's factory and clean-up with the plug-in
// registry (the application does it first, before the other plug-ins).
void register_local_file_system_plugin();

// The local plug-in's browse, which shows a modal chooser and so lives with
// the GUI (vfs/gui/vfs_local_browse.h registers it at start-up); null: browse
// answers an empty reference, as a cancelled chooser does.
using QxLocalBrowseHook = QxUrlPtr (*)(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder,
                                       bool choose_folder, bool for_saving, const QelDescStr& wildcard,
                                       int32_t& filter_index);
void set_local_browse_hook(QxLocalBrowseHook hook);

// A listing of one folder into the cache (and a listing object, when one
// waits for it); runs once.
class FileSystemDataCollector::ListingRunnable : public QelSingleCounted<QelWatchedRunnable> {
 public:
  ListingRunnable(IQxFileSystemDCUrl* folder, IQxDCFolderContents* contents, const QelDateTime& oldest,
                  bool refresh);
  ~ListingRunnable() override;

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  QelError get_result() override;
  bool is_done() const noexcept { return m_done.load(); }

 private:
  // The folder's entries into the set; 0 or the scan's error.
  [[nodiscard]] QelError read_folder(QxFSCache::Entries& entries);

  QelSerializableSmartPtr<IQxFileSystemDCUrl> m_folder;
  QelSmartPtr<IQxDCFolderContents> m_contents;
  QelDateTime m_oldest;
  bool m_refresh;
  QelCriticalSection m_result_lock;
  QelSavedError m_result;
  std::atomic<bool> m_done{false};
};

// --- Items ------------------------------------------------------------------------------

class IQxFileSystemDCFileSystemItem : public IQxDCFileSystemItem {
 public:
  // The record given (or the empty one) with the name as its path, the
  // kind and deleted false; QEL_ERR_INCONSISTENT without a URL.
  IQxFileSystemDCFileSystemItem(IQxFileSystemDCUrl* url, const SQxFileMetaData* record, bool folder);
  ~IQxFileSystemDCFileSystemItem() override;

  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override;
  void get_url(QxUrlPtr& out) override;
  [[nodiscard]] QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override;
  [[nodiscard]] QelError set_dates(VqUserInterface* ui, const QelDateTime* access, const QelDateTime* modification,
                                   const QelDateTime* creation) override;
  [[nodiscard]] QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                VqUserInterface* ui) override;

  IQxFileSystemDCUrl* local_url() const noexcept { return m_url.get(); }
  const SFileMetaData& record() const noexcept { return m_record; }
  // The path read afresh into the record when it differs, published
  // (update-only).
  // (The first one after defer_first_publication is full, and none when the
  // path is still absent.)
  void refresh_record();
  // create_file's first publication waits for the written close of a file
  // that appears only then.
  void defer_first_publication() noexcept { m_first_publication_due = true; }
  // The state of the path read afresh and published with the given form;
  // when it differs from the record it replaces it and is published once
  // more (update-only).
  void publish_fresh_state(bool full);

 protected:
  QelSerializableSmartPtr<IQxFileSystemDCUrl> m_url;
  SFileMetaData m_record;
  bool m_first_publication_due = false;

  wxDECLARE_ABSTRACT_CLASS(IQxFileSystemDCFileSystemItem);
};

class IQxFileSystemDCFile : public IQxDCFile, public IQxFileSystemDCFileSystemItem {
 public:
  IQxFileSystemDCFile(IQxFileSystemDCUrl* url, const SQxFileMetaData* record)
      : IQxFileSystemDCFileSystemItem(url, record, false) {}

  IQxDCFile* get_file() override { return this; }
  // A stream over the file (its close refreshes the record after a
  // write); the template must be a local URL.
  QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface* ui,
                                    IQxDCVFSUrl* attribute_template) override;

  wxDECLARE_ABSTRACT_CLASS(IQxFileSystemDCFile);
};

class IQxFileSystemDCFolder : public IQxDCFolder, public IQxFileSystemDCFileSystemItem {
 public:
  IQxFileSystemDCFolder(IQxFileSystemDCUrl* url, const SQxFileMetaData* record)
      : IQxFileSystemDCFileSystemItem(url, record, true) {}

  IQxDCFolder* get_folder() override { return this; }
  // From the cache when its listing is not older than freshness (the
  // undefined date takes any listing); else through a listing request.
  QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime& freshness,
                                                 VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                                                 uint32_t last) override;
  // Always a listing request that refreshes the cache.
  void start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                     uint32_t last) override;

  wxDECLARE_ABSTRACT_CLASS(IQxFileSystemDCFolder);
};
