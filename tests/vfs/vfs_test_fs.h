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
//
// Files keep bytes and dates. Streams (create_file, open) read and write a
// copy that a committing close, or a plain Close without kAutoAbort, puts in
// place; an abandoned one leaves the entry as it was (set_streams switches
// them on). Further knobs: writes
// that fail past a byte count, whether items take dates, and the record of
// the last create_file. A folder item's start_listing goes to the file
// system's start_listing_of, which does nothing here (file systems of the
// tests that derive from this one list into a cache).
#include <atomic>
#include <limits>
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
    std::string content;
    double modification = std::numeric_limits<double>::quiet_NaN();
    double access = std::numeric_limits<double>::quiet_NaN();
    double creation = std::numeric_limits<double>::quiet_NaN();
  };
  // What the last create_file was asked.
  struct CreateCall {
    std::string path;
    uint32_t open_mode = 0;
    std::string template_path;  // empty: none
  };

  TestFileSystem();
  ~TestFileSystem() override;

  // --- the table (missing parents are not made) ---
  void add_folder(const std::string& path);
  void add_file(const std::string& path, double size = 0);
  // A file of the bytes (its size theirs) with the dates (NaN: none).
  void add_file_with(const std::string& path, const std::string& content, double modification = 0,
                     double access = 0, double creation = 0);
  std::string content_of(const std::string& path) const;
  void store(const std::string& path, const Entry& entry);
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
  // Writes of streams fail with QEL_ERR_WRITE_OUTPUT once this many bytes
  // were written (-1: never).
  void set_write_limit(int64_t bytes) { m_write_limit.store(bytes); }
  std::atomic<int64_t>& write_limit() { return m_write_limit; }
  // Streams and set_dates are off until switched on: create_file, open and
  // set_dates then answer QEL_ERR_NOT_SUPPORTED as operations not offered.
  void set_streams(bool on) { m_streams = on; }
  bool streams() const { return m_streams; }
  void set_dates_supported(bool on) { m_dates_supported = on; }
  bool dates_supported() const { return m_dates_supported; }
  const std::vector<CreateCall>& create_calls() const { return m_create_calls; }
  // The stream of an open: the disposition rules of QxOpenMode.
  QelSmartPtr<IQxDCFileStream> open_stream(TestUrl* url, uint32_t open_mode, IQxDCVFSUrl* attribute_template);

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
  // What a folder item's start_listing does: nothing here (no runnable).
  virtual void start_listing_of(TestUrl* folder, const QelDateTime& freshness, VqUserInterface* ui,
                                QelSmartPtr<QelRunnable>& runnable);
  bool gate_open() const { return m_gate.load(); }

 private:
  mutable QelCriticalSection m_lock;
  std::map<std::string, Entry> m_entries;
  uint32_t m_capabilities = QxCapability::kLocalFileSystem;
  bool m_root_bindable = true;
  QelThreadPool* m_pool = nullptr;
  std::atomic<bool> m_gate{true};
  std::atomic<int64_t> m_write_limit{-1};
  bool m_streams = false;
  bool m_dates_supported = true;
  std::vector<CreateCall> m_create_calls;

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
  QelError set_dates(VqUserInterface* ui, const QelDateTime* access, const QelDateTime* modification,
                     const QelDateTime* creation) override;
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
