#pragma once
// The web file system as the virtual file system sees it: the URL of a
// remote item (a path and a query on a site), the file system of one site
// (its definition, listing cache and connection state, a QxWebSite) and
// the bound item, at once file and folder.
//
// A URL made from text or read back from XML gets a file system of its
// own; every URL derived from it (parent, child, clone, composed, adopted
// with the same login) shares that file system, and so its connections,
// listing cache and prompts. What the listing cache answers costs no
// traffic; everything else is a job of the plug-in.
#include <memory>

#include "vfs/vfs_object_model.h"
#include "vfs/web/web_plugin.h"
#include "vfs/web/web_url_text.h"

class QxFSCUrlFileSystem;

class QxFSCUrlUrl : public IQxDCVFSUrl {
 public:
  // No file system, empty path and query (a URL about to be read).
  QxFSCUrlUrl();
  QxFSCUrlUrl(const QxFSCUrlUrl& other);
  // On the file system (counted); the path normalised.
  QxFSCUrlUrl(QxFSCUrlFileSystem* file_system, const QelDescStr& path, const QelDescStr& query,
              const SQxUrlCreation& creation);
  // From its text (with a script object's URL fields and connection
  // options): a new file system of its own.
  QxFSCUrlUrl(const QelDescStr& text, const SQxUrlCreation& creation, QelScriptableObject* fields);
  ~QxFSCUrlUrl() override;

  // "flags", "url" (the display text, only when forced), "path",
  // "query_string" (when not empty or forced) and "site_definition".
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The same members (never "url"); a new file system takes the read
  // definition.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // The site URI with the path and query, user name and password included.
  void get_url_text(CQELFileName& out) const override;
  // The path on the server ("/" separated).
  void get_path(CQELFileName& out) const override;
  // The display text.
  void get_browser_path(CQELFileName& out) const override;
  // The URI text without user information.
  void get_display_string(QelDescStr& out) const override;
  // A text typed in this URL's context: the same site and user share this
  // file system; another site takes this one's connection options (its
  // login only on the same server).
  [[nodiscard]] QelError derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) override;
  void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const override;
  // The URL fields and the site's connection options, never the key's
  // passphrase.
  void fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) override;
  // Same file system object, path and query.
  bool equals(const IQxDCVFSUrl* other) const override;
  // Same scheme, server and port (ignoring case and users) and the path a
  // leading part on a step boundary.
  bool contains(const IQxDCVFSUrl* other, bool or_equal) const override;
  uint32_t hash() const override;
  QxUrlPtr clone() const override;

  static QelDescStr normalize_path(const QelDescStr& path) { return qx_web_normalize_path(path); }
  // The query in native UTF-16 (an empty one the empty text), whatever
  // text or XML it came from: equality and the hash compare its text.
  static QelDescStr normalize_query(const QelDescStr& query) {
    return query.is_empty() ? QelDescStr() : query.to_wide();
  }
  bool is_root() const { return qx_web_is_root(m_path); }
  // The site URI with this URL's path (escaped) and query.
  VqUri get_site_uri() const;
  // The request URL given to libcurl.
  std::string get_transfer_url() const;
  // The URL of the relative steps on the same file system (empty query);
  // 1042 above the root.
  [[nodiscard]] int32_t compose(const QelDescStr& steps, QxUrlPtr& out) const;

  QxFSCUrlFileSystem* file_system() const noexcept { return m_file_system.get(); }
  const QelDescStr& path() const noexcept { return m_path; }
  const QelDescStr& query() const noexcept { return m_query; }

 private:
  QelSmartPtr<QxFSCUrlFileSystem> m_file_system;
  QelDescStr m_path = QEL_STR(u"/");
  QelDescStr m_query;

  wxDECLARE_DYNAMIC_CLASS(QxFSCUrlUrl);
};

class QxFSCUrlFileSystem : public IQxDCFileSystem {
 public:
  // A new site of the plug-in with the definition (MLST and MLSD dropped
  // when it is not FTP).
  explicit QxFSCUrlFileSystem(const QxFSCUrlSiteDefinition& definition);
  ~QxFSCUrlFileSystem() override;

  [[nodiscard]] QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) override;
  // By the listing cache alone (no traffic).
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  // A local-copy stream of the remote file, uploaded on its committing
  // close.
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  // A create_folder job, queued and handed back.
  void create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents, VqUserInterface* ui,
                     QelSmartPtr<QelRunnable>& runnable) override;
  // The same, waited for; the folder's item.
  QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                                  VqUserInterface* ui) override;
  [[nodiscard]] QelError rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface* ui,
                                QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                              QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] QelError put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  // The login asked again, the connection log emptied.
  void reset_connection() override;
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override;
  uint32_t get_capabilities() override;
  // None: access rights change only in the item's record.
  [[nodiscard]] QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) override;
  int32_t get_max_connections() override;
  [[nodiscard]] QelError watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                    QelRefPtr<KeepAlive>& handle, uint32_t cookie) override;
  void update_cached_metadata(IQxDCVFSUrl* folder, bool merge, const SQxFileMetaData& record, bool add_record,
                              bool known_empty_folder) override;
  [[nodiscard]] QelError scc_do(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument, VqUserInterface* ui,
                                void* further, QelSmartPtr<QelRunnable>& runnable) override;

  // A fresh cached listing goes to the sink at once (no job); else a
  // list_folder job is queued and handed back.
  [[nodiscard]] int32_t request_listing(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                        QelSmartPtr<QelRunnable>& job, const QelSmartPtr<IQxDCFolderContents>& sink,
                                        bool recursive);
  // The login asked again and the folder listed anew.
  [[nodiscard]] int32_t refresh(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                QelSmartPtr<QelRunnable>& job, bool recursive);
  void set_site_definition(const QxFSCUrlSiteDefinition& definition);

  const std::shared_ptr<QxWebSite>& site() const noexcept { return m_site; }
  static QxFSCUrlFileSystemPlugin& plugin() { return *QxFSCUrlFileSystemPlugin::get_instance(); }

 private:
  // The URL as a web URL of this class, else 1003 "<operation> called with
  // wrong URL" thrown.
  static QxFSCUrlUrl* require_web_url(IQxDCVFSUrl* url, const char16_t* operation);
  // A rename or copy within this site; another site's URL gives 1091.
  [[nodiscard]] QelError move_or_copy(QxWebJobKind kind, IQxDCVFSUrl* source, IQxDCVFSUrl* target,
                                      VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable);

  std::shared_ptr<QxWebSite> m_site;

  wxDECLARE_ABSTRACT_CLASS(QxFSCUrlFileSystem);
};

class QxFSCUrlFileSystemItem : public IQxDCFileSystemItem, public IQxDCFile, public IQxDCFolder {
 public:
  // Folderity 0 file, 1 folder, 2 unknown. No URL: 1003 "Wrong
  // initialization: url empty in QxFSCUrlFileSystemItem" thrown.
  QxFSCUrlFileSystemItem(QxFSCUrlUrl* url, int32_t folderity, const SQxFileMetaData* record = nullptr);
  ~QxFSCUrlFileSystemItem() override;

  // Without refresh a copy of the snapshot; with it the cached record, and
  // the folder test when the kind is wanted (errors but 1064 thrown).
  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override;
  void get_url(QxUrlPtr& out) override;
  // 1 or 0 by the folder flag when known, else 2.
  int32_t is_object_folder() override;
  [[nodiscard]] QelError is_object_folder_safe(bool& out, VqUserInterface* ui, bool force) override;
  IQxDCFolder* get_folder() override;
  IQxDCFile* get_file() override;
  // In the record only, when the rights are known; nothing is sent.
  [[nodiscard]] QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override;
  [[nodiscard]] QelError set_dates(VqUserInterface* ui, const QelDateTime* access, const QelDateTime* modification,
                                   const QelDateTime* creation) override;
  [[nodiscard]] QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                VqUserInterface* ui) override;

  // IQxDCFile: a local-copy stream of the remote file.
  QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface* ui,
                                    IQxDCVFSUrl* attribute_template) override;

  // IQxDCFolder: the contents, filled at once from a fresh cache, else when
  // the listing job (the runnable) ends; errors thrown.
  QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime& freshness,
                                                 VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                                                 uint32_t last) override;
  void start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                     uint32_t last) override;

  QxFSCUrlUrl* web_url() const noexcept { return m_url.get(); }

 private:
  QxFSCUrlFileSystem& file_system() const { return *m_url->file_system(); }

  QelSerializableSmartPtr<QxFSCUrlUrl> m_url;
  SQxFileMetaData m_metadata;

  wxDECLARE_ABSTRACT_CLASS(QxFSCUrlFileSystemItem);
};
