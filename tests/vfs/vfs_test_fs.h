#pragma once
// A small file system of the tests over the object model: a table of
// folders and files by absolute path ("/" the root, "/a/b" below it), URLs
// "test://<path>", items that are files or folders, listings from the table,
// and a rename that runs as a runnable on a thread pool behind a gate the
// test opens, so that the wait rule meets real runnables.
//
// Knobs: the capability word, whether the root can be bound (else binding
// it throws QEL_ERR_ACCESS_DENIED), entries marked deleted, and the pool
// rename runs on (none: rename works at once and hands back no runnable).
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_locks.h"
#include "vfs/vfs_object_model.h"

namespace vfs_test {

class TestFileSystem;

class TestUrl : public IQxDCVFSUrl {
 public:
  // A null file system makes a URL without one.
  TestUrl(TestFileSystem* file_system, const std::string& path, const SQxUrlCreation& creation = SQxUrlCreation());
  ~TestUrl() override;

  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  void get_url_text(CQELFileName& out) const override;
  void get_path(CQELFileName& out) const override;
  void get_browser_path(CQELFileName& out) const override;
  void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const override;
  bool equals(const IQxDCVFSUrl* other) const override;
  bool contains(const IQxDCVFSUrl* other, bool or_equal) const override;
  uint32_t hash() const override;
  QxUrlPtr clone() const override;

  const std::string& path() const { return m_path; }
  TestFileSystem* test_file_system() const;

 private:
  QelSmartPtr<IQxDCFileSystem> m_file_system;
  std::string m_path;
};

class TestFileSystem : public IQxDCFileSystem {
 public:
  struct Entry {
    bool folder = false;
    bool deleted = false;
    double size = 0;
    uint32_t attributes = 0;
  };

  TestFileSystem();
  ~TestFileSystem() override;

  // --- the table (missing parents are not made) ---
  void add_folder(const std::string& path);
  void add_file(const std::string& path, double size = 0);
  void mark_deleted(const std::string& path, bool deleted = true);
  void set_entry_attributes(const std::string& path, uint32_t attributes);
  bool has(const std::string& path) const;
  bool find(const std::string& path, Entry& out) const;
  void erase(const std::string& path);
  // The entries one step below the folder, by path.
  std::vector<std::pair<std::string, Entry>> children_of(const std::string& folder) const;

  void set_capabilities(uint32_t word) { m_capabilities = word; }
  void set_root_bindable(bool on) { m_root_bindable = on; }
  // rename's runnable goes to the pool and waits for the gate; null: rename
  // works at once.
  void set_pool(QelThreadPool* pool) { m_pool = pool; }
  void open_gate(bool open) { m_gate.store(open); }

  QxUrlPtr url(const std::string& path, uint32_t flags = 0);

  // "/a/b" with ".." and "." steps resolved; false past the root.
  static bool resolve(const std::string& base, const std::string& relative, std::string& out);
  static std::string parent_of(const std::string& path);

  // --- IQxDCFileSystem ---
  QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) override;
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  using IQxDCFileSystem::create_folder;
  QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                                  VqUserInterface* ui) override;
  QelError rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface* ui,
                  QelSmartPtr<QelRunnable>& runnable) override;
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override;
  uint32_t get_capabilities() override { return m_capabilities; }
  QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) override;

  // The move of rename: 0, QEL_ERR_NOT_FOUND or QEL_ERR_EXISTS.
  int32_t move(const std::string& from, const std::string& to, bool overwrite);
  bool gate_open() const { return m_gate.load(); }

 private:
  mutable QelCriticalSection m_lock;
  std::map<std::string, Entry> m_entries;
  uint32_t m_capabilities = QxCapability::kLocalFileSystem;
  bool m_root_bindable = true;
  QelThreadPool* m_pool = nullptr;
  std::atomic<bool> m_gate{true};

  wxDECLARE_ABSTRACT_CLASS(TestFileSystem);
};

class TestItem : public IQxDCFileSystemItem, public IQxDCFile, public IQxDCFolder {
 public:
  TestItem(TestUrl* url, const TestFileSystem::Entry& entry);
  ~TestItem() override;

  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override;
  void get_url(QxUrlPtr& out) override { out = m_url.get(); }
  IQxDCFolder* get_folder() override { return m_entry.folder ? this : nullptr; }
  IQxDCFile* get_file() override { return m_entry.folder ? nullptr : this; }
  QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override;
  QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id, VqUserInterface* ui) override;
  // No streams in this file system.
  QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface* ui,
                                    IQxDCVFSUrl* attribute_template) override;
  QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime& freshness,
                                                 VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                                                 uint32_t last) override;
  void start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                     uint32_t last) override;

 private:
  QelSerializableSmartPtr<TestUrl> m_url;
  TestFileSystem::Entry m_entry;

  wxDECLARE_ABSTRACT_CLASS(TestItem);
};

}  // namespace vfs_test
