#pragma once
// Repositories as the virtual file system sees them: the URL of one
// repository item (a path on a site), the file system of one site (its
// site definition, the driver of its scheme, its listing cache and its
// running jobs) and the bound item, file and folder at once.
//
// The file system is read-only: it lists folders, fetches files, tells
// folders from files and runs source-control actions; every writing
// operation answers (or throws) 1091 and runs no tool. What the listing
// cache answers runs no tool either; the rest becomes a job of the plug-in.
//
// A URL made from text or read from XML gets a file system of its own;
// every URL derived from it (parent, child, clone, composed, adopted with
// the same site and version) shares it, and so its cache and job limit.
// The first protected_path_steps steps of a path (the scheme's) are the
// root: composition never climbs into them.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "vfs/scc/scc_definitions.h"
#include "vfs/scc/scc_plugin.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_object_model.h"

class QxFSCliSccFileSystem;

class QxFSCliSccUrl : public IQxDCVFSUrl {
 public:
  // No file system, empty path (a URL about to be read).
  QxFSCliSccUrl();
  QxFSCliSccUrl(const QxFSCliSccUrl& other);
  // On the file system (counted); the path normalised.
  QxFSCliSccUrl(QxFSCliSccFileSystem* file_system, const QelDescStr& path, const SQxUrlCreation& creation);
  // From its text (with a script object's URL fields and site members): a
  // new file system of its own.
  QxFSCliSccUrl(const QelDescStr& text, const SQxUrlCreation& creation, QelScriptableObject* fields);
  ~QxFSCliSccUrl() override;

  // "flags", "url" (the display string, only when forced), "path" and
  // "site_definition".
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // "flags", "path" (normalised) and "site_definition" into a new file
  // system.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // The site URI with the path, user information included, and the
  // version parameters: two revisions of one file have two texts.
  void get_url_text(CQELFileName& out) const override;
  // The full text, the path lower-cased when the site ignores case (1).
  void get_key_text(CQELFileName& out) const override;
  // The repository path.
  void get_path(CQELFileName& out) const override;
  void get_browser_path(CQELFileName& out) const override;
  // The driver's text of the path on the site (no user information), or
  // "SCC definition not available any more" when no driver has the scheme.
  void get_display_string(QelDescStr& out) const override;
  // adopt_url: the same site and version share this file system; another
  // takes this site's options with the other's address and version.
  [[nodiscard]] QelError derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) override;
  void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const override;
  // The site members, "repository_path", the URL fields and "path".
  void fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) override;
  // The same file system object and path (ignoring case unless the site's
  // ignore_path_case is 0).
  bool equals(const IQxDCVFSUrl* other) const override;
  // Same scheme, server and port and the path a leading part on a step
  // boundary.
  bool contains(const IQxDCVFSUrl* other, bool or_equal) const override;
  uint32_t hash() const override;
  QxUrlPtr clone() const override;

  // The six steps: native UTF-16, the database part up to ";type=db" cut,
  // a leading "/", the last step's version parameters cut, percent-decoded,
  // no trailing separator but a lone "/".
  static QelDescStr normalize_path(const QelDescStr& path);
  // The characters of the protected steps (the root).
  int64_t get_protected_length() const;
  bool is_root() const { return get_protected_length() >= m_path.length(); }
  // The site's URL value with this path.
  VqUri get_site_uri() const;
  // The URL of the relative steps on the same file system; 1042 "could not
  // compose steps $1 to path $0, leading to wrong path." when ".." would
  // climb into the protected steps.
  [[nodiscard]] int32_t compose(const QelDescStr& steps, QxUrlPtr& out) const;
  // The URL of the root on the same file system.
  QxUrlPtr root_url() const;

  QxFSCliSccFileSystem* file_system() const noexcept { return m_file_system.get(); }
  const QelDescStr& path() const noexcept { return m_path; }
  // repository_path of a script object: replaces the path unchanged.
  void set_raw_path(const QelDescStr& path) { m_path = path; }

 private:
  QelSmartPtr<QxFSCliSccFileSystem> m_file_system;
  QelDescStr m_path = QEL_STR(u"/");

  wxDECLARE_DYNAMIC_CLASS(QxFSCliSccUrl);
};

class QxFSCliSccFileSystem : public IQxDCFileSystem {
 public:
  // A new site definition, no driver, a cache comparing names exactly.
  QxFSCliSccFileSystem();
  ~QxFSCliSccFileSystem() override;

  [[nodiscard]] QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) override;
  // By the listing cache alone (no tool runs).
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  // Writing: 1091 thrown or answered.
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                                  VqUserInterface* ui) override;
  using IQxDCFileSystem::create_folder;
  [[nodiscard]] QelError rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface* ui,
                                QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                              QelSmartPtr<QelRunnable>& runnable) override;
  // A "get" job, handed back.
  [[nodiscard]] QelError get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  void reset_connection() override {}
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override;
  // The driver's fs_capabilities of the scheme; 0 without driver.
  uint32_t get_capabilities() override;
  // The driver's available actions of the scheme (bit n: action n).
  uint32_t get_scc_capabilities() override;
  [[nodiscard]] QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) override;
  int32_t get_max_connections() override;
  [[nodiscard]] QelError watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                    QelRefPtr<KeepAlive>& handle, uint32_t cookie) override;
  // The record of the item the URL names stored in its folder's cached
  // listing (merged into a cached entry when asked).
  void update_cached_metadata(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record, bool add_record,
                              bool known_empty_folder) override;
  // An action job, handed back; argument: the target path; further: the
  // caller's SVqUserSettings (may be null: the comment is asked each time).
  // A comment the action takes is remembered there under 1000, else asked
  // (the comment dialog on a parent window, else the text prompt); a
  // cancelled dialog gives 1004 and makes no job.
  [[nodiscard]] QelError scc_do(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument, VqUserInterface* ui,
                                void* further, QelSmartPtr<QelRunnable>& runnable) override;

  // A "get" (kind 4) or "put" (5) job of the URL with the local path.
  [[nodiscard]] QelError get_or_put(int32_t kind, const QelDescStr& local_path, IQxDCVFSUrl* url,
                                    VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable);
  // A fresh cached listing (not older than date) goes to the sink (no job);
  // else a "list-dir" job is queued and handed back.
  [[nodiscard]] QelError request_listing(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                         QelSmartPtr<QelRunnable>& job, const QelSmartPtr<IQxDCFolderContents>& sink,
                                         bool recursive);
  // request_listing into a new contents object; errors thrown.
  QelSmartPtr<IQxDCFolderContents> list_contents(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                                 QelSmartPtr<QelRunnable>& job, bool recursive);
  // Whether the URL is a folder: the root is; else an "is-dir" job waited
  // for, then the cache's record (1003 "is_object_folder_safe, folderity
  // unknown!" when it still does not tell).
  [[nodiscard]] QelError folder_test(IQxDCVFSUrl* url, VqUserInterface* ui, bool& is_folder);

  // The definition copied in; the driver of its scheme found; an unknown
  // case rule taken from the capabilities (bit 14), the cache rebuilt.
  void set_site_definition(const SccSiteDefinition& definition);
  const SccSiteDefinition& site_definition() const noexcept { return m_site; }
  // A copy of the site definition that a case rule learnt meanwhile on the
  // worker cannot tear.
  SccSiteDefinition site_snapshot() const;
  // The site's ignore_path_case (200 while unknown), from any thread: the
  // worker learns it when it applies settings.
  int32_t ignore_path_case() const noexcept { return m_case_rule.load(std::memory_order_acquire); }
  IQxFSCliScc* driver() const noexcept { return m_driver; }
  // The protected steps of the site's scheme (asked once); -1 without driver.
  int32_t get_protected_path_steps();
  // Once the case rule is known (settings applied).
  void learn_case_rule();
  QxFSCache& cache() noexcept { return m_cache; }
  // The jobs of this site the worker runs (worker and dispatch only).
  int32_t active_jobs = 0;

  static QxFSCliSccFileSystemPlugin& plugin() { return *QxFSCliSccFileSystemPlugin::get_instance(); }

 private:
  static QxFSCliSccUrl* require_url(IQxDCVFSUrl* url, const char16_t* operation);
  // Under m_site_lock.
  void learn_case_rule_locked(const IQxFSCliScc::ToolList& active);

  // Guards the site definition's writes (a new definition, the case rule
  // learnt) against the settings job, which runs on the worker over every
  // file system, a new one included. Taken after the plug-in's lock, never
  // before it.
  mutable std::mutex m_site_lock;
  SccSiteDefinition m_site;
  std::atomic<int32_t> m_case_rule{200};
  IQxFSCliScc* m_driver = nullptr;
  std::atomic<int32_t> m_protected_steps{-1};
  QxFSCache m_cache;

  wxDECLARE_ABSTRACT_CLASS(QxFSCliSccFileSystem);
};

class QxFSCliSccFileSystemItem : public IQxDCFileSystemItem, public IQxDCFile, public IQxDCFolder {
 public:
  // Folderity 0 file, 1 folder, 2 unknown. No URL: 1003 "Wrong
  // initialization: url empty in QxFSCliSccFileSystemItem" thrown.
  QxFSCliSccFileSystemItem(QxFSCliSccUrl* url, int32_t folderity, const SQxFileMetaData* record = nullptr);
  ~QxFSCliSccFileSystemItem() override;

  // Without refresh a copy of the snapshot; with it the cached record, and
  // the folder test when the kind is wanted (its error thrown).
  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override;
  void get_url(QxUrlPtr& out) override;
  int32_t is_object_folder() override;
  [[nodiscard]] QelError is_object_folder_safe(bool& out, VqUserInterface* ui, bool force) override;
  IQxDCFolder* get_folder() override;
  IQxDCFile* get_file() override;
  [[nodiscard]] QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override;
  [[nodiscard]] QelError set_dates(VqUserInterface* ui, const QelDateTime* access, const QelDateTime* modification,
                                   const QelDateTime* creation) override;
  [[nodiscard]] QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                VqUserInterface* ui) override;

  // IQxDCFile: a local-copy stream fetched through get; the user interface
  // is its breaker.
  QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface* ui,
                                    IQxDCVFSUrl* attribute_template) override;

  // IQxDCFolder.
  QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime& freshness,
                                                 VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                                                 uint32_t last) override;
  void start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                     uint32_t last) override;

  QxFSCliSccUrl* scc_url() const noexcept { return m_url.get(); }

 private:
  QxFSCliSccFileSystem& file_system() const { return *m_url->file_system(); }

  QelSerializableSmartPtr<QxFSCliSccUrl> m_url;
  SQxFileMetaData m_metadata;

  wxDECLARE_ABSTRACT_CLASS(QxFSCliSccFileSystemItem);
};
