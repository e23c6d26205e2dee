#pragma once
// The folder listing cache of a file system (QxFSCache): for each folder
// URL, the metadata of the items listed in it, when it was last listed
// completely, and who wants to be told about changes. Binding and metadata
// queries answer from it when they can, listings are merged into it,
// operations that create, write or delete files update it, and every change
// of an entry goes as an event to the metadata event queues of the watchers
// of that item or folder.
//
// A ListFeederTool fills a private cache entry by entry (a listing parser
// needs no lock for that); merge_listings then moves it into the live cache
// one folder at a time.
//
// Locks, outermost first: the global cache lock (QxFSCacheModule; it guards
// the links between watch handles and caches), a cache's own lock (its
// table, every folder record and every watcher list), the VFS lock (one
// metadata event queue at a time: get_vfs_lock, vfs/vfs_registry.h).
// Operations that may detach watchers take the global lock before the
// cache's own.
#include <cstdint>
#include <limits>
#include <vector>

#include <wx/module.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_chunk_pool.h"
#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_locker.h"
#include "foundation/core/qel_smart_ptr.h"
#include "vfs/vfs_object_model.h"

// One change of an entry, as a watcher's queue receives it.
struct SQxMetadataEvent {
  QxUrlPtr folder;
  SQxFileMetaData metadata;
  // The watcher's own cookie, given to watch_item.
  uint32_t cookie = 0;
};

// The queue of a watcher. Reference counted (add_reference and release are
// its first two virtual operations); events arrive at its head, so the
// oldest is at its tail. Every operation takes the VFS lock for itself.
class IQxDCFileSystem::MetadataEventQueue {
 public:
  using Event = SQxMetadataEvent;

  MetadataEventQueue() = default;
  MetadataEventQueue(const MetadataEventQueue&) = delete;
  MetadataEventQueue& operator=(const MetadataEventQueue&) = delete;

  virtual void add_reference() { m_count.add(); }
  virtual void release() {
    if (m_count.drop()) delete this;
  }
  virtual ~MetadataEventQueue();

  // --- the producer side (the listing caches) ---
  // Puts a copy of the event at the head.
  void push(const Event& event);
  // Removes and destroys every event that carries the cookie.
  void purge(uint32_t cookie);

  // --- the consumer side ---
  // Takes the oldest event off; false when there is none.
  [[nodiscard]] bool take(Event& out);
  // Every event, oldest first, taken off in one step.
  std::vector<Event> take_all();
  uint32_t count() const;
  int32_t reference_count() const noexcept { return m_count.load(); }

 private:
  Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
  CQELList<Event> m_events;
};

class QxFSCache {
 public:
  class Folder;
  class KeepSinkAlive;
  class ListFeederTool;

  // The order of entry names: file names compared with the cache's name
  // flags (QelDescStr case modes).
  struct NameOrder {
    int32_t flags = 0;
    int compare(const SQxFileMetaData& a, const SQxFileMetaData& b) const;
    int compare_name(const QelDescStr& name, const SQxFileMetaData& entry) const;
  };
  // A folder's entries, one per name, in name order. Their nodes come from
  // the chunk pools: a large listing makes tens of thousands of them, which
  // then take a few huge pages rather than thousands of small ones (fewer
  // faults while they are made, less for the kernel to free at the end).
  using Entries = QelRBTree<SQxFileMetaData, NameOrder, QelPoolAllocator<QelBinaryTreeNode<SQxFileMetaData>>>;

  // One watcher of a folder: its queue, the handle that owns the
  // registration (not owned), its cookie and the watched name (empty: every
  // entry of the folder).
  struct Watcher {
    QelRefPtr<IQxDCFileSystem::MetadataEventQueue> sink;
    KeepSinkAlive* handle = nullptr;
    uint32_t cookie = 0;
    QelDescStr name;
  };
  using Watchers = CQELList<Watcher>;

  // A looked-up folder: the locker holds the cache lock when the lookup was
  // asked to lock, and keeps it until the handle's last copy goes; the
  // record (none when absent); whether this lookup created it.
  struct FolderHandle {
    QelRefPtr<QelSmartLocker> locker;
    Folder* folder = nullptr;
    bool needs_listing = false;
  };

  // name_flags: the case mode names are ordered and matched with (the owning
  // file system's case rule). A cache that may hold many folders asks for
  // buckets in proportion: its folder table starts small and is rehashed,
  // eight times larger each time, when it holds as many folders as buckets,
  // up to that count (a run that caches a few folders neither clears nor
  // walks a table for whole trees).
  explicit QxFSCache(int32_t name_flags = 0, uint32_t buckets = kBuckets);
  // clear, then the table and the lock go.
  ~QxFSCache();
  QxFSCache(const QxFSCache&) = delete;
  QxFSCache& operator=(const QxFSCache&) = delete;

  // The folder record of the URL, created (with the URL) when missing unless
  // lookup_only; the handle keeps the cache lock when lock is set.
  FolderHandle find_or_add_folder(IQxDCVFSUrl* url, bool lookup_only, bool lock);
  // The cached entry of the name in the folder. QEL_ERR_NOT_CACHED when the
  // folder has no record, or has no such entry and was never listed
  // completely; an entry absent from a completely listed folder gives the
  // known-absent record (the name, deleted, mask 0x101) and 0.
  [[nodiscard]] QelError get_entry(IQxDCVFSUrl* folder_url, const QelDescStr& name, SQxFileMetaData& metadata);
  // The cached record of the item the URL names: get_entry of its parent
  // and name; a root (its parent step gives QEL_ERR_BAD_PATH_JOIN) gives a
  // folder record (the name, folder, not deleted: mask 0x109) and 0.
  // QEL_ERR_INCONSISTENT without a URL; other failures of the parent step
  // are the result.
  [[nodiscard]] QelError get_metadata(IQxDCVFSUrl* url, SQxFileMetaData& metadata);
  // Registers the sink for the changes of the item (or, with folder_itself,
  // of every entry of the folder the URL names); the registration lasts
  // until keep_alive's last release. The failure of the parent step is the
  // result.
  [[nodiscard]] QelError watch_item(IQxDCVFSUrl* url, IQxDCFileSystem::MetadataEventQueue* sink, bool folder_itself,
                                    QelRefPtr<IQxDCFileSystem::KeepAlive>& keep_alive, uint32_t cookie);
  // Merges one item's record (its path names the entry) into its folder's
  // record (created when missing with add_record, else nothing happens) and
  // tells the watchers; an equal record changes nothing and tells nobody. A
  // removal (deleted, with its bit) from a completely listed folder erases
  // the entry and drops the removed folder's own record with its watchers;
  // a new folder entry with known_empty_folder is known, completely, to be
  // empty.
  void update_folder(IQxDCVFSUrl* folder_url, const SQxFileMetaData& metadata, bool add_record,
                     bool known_empty_folder);
  // update_folder of the item the URL names, its record's path the URL's;
  // with merge the fields the record knows (all but the path) go over the
  // cached entry of its name first. Nothing for a URL without a parent.
  void update_item(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record, bool add_record,
                   bool known_empty_folder);
  // Moves every folder record of the other cache (filled by a feeder) into
  // this one as a complete listing stamped with one current time; the other
  // cache is left empty.
  void merge_listings(QxFSCache& listed);
  // Drops every folder record that has no watcher.
  void forget_unwatched();
  // Drops every folder record and detaches every watcher.
  void clear();
  // An empty table with new name flags (the old records go as in clear).
  void reset(int32_t name_flags);

  int32_t name_flags() const;
  // The number of folder records (tests, diagnostics).
  uint32_t folder_count() const;
  // The folder table's buckets now (tests).
  uint32_t bucket_count() const;
  // Takes over what a listing fed into staged, a private cache of its own
  // (so that a listing that fails leaves this one untouched): a folder
  // this cache has no record of moves over whole (its entries re-sorted
  // when the two order names differently); the entries of one it has are
  // inserted unless an entry of their name is there, as the feeder inserts
  // them. A cache without folders that orders names as staged does takes
  // staged's table whole when it has at least as many buckets (this cache
  // then has its bucket count). Staged is left empty; it holds no watches.
  // Both caches are the caller's own, as for the feeder: no lock.
  void take_listing(QxFSCache& staged);

 private:
  friend class KeepSinkAlive;
  friend class ListFeederTool;
  struct Garbage;
  struct UrlHash {
    uint32_t operator()(const QxUrlPtr& url) const { return url_hash(url.get()); }
  };
  struct UrlEqual {
    bool operator()(const QxUrlPtr& a, const QxUrlPtr& b) const { return urls_equal(a.get(), b.get()); }
  };
  using Table = CQELDictionary<QxUrlPtr, Folder*, UrlHash, UrlEqual>;
  static constexpr uint32_t kBuckets = 11;

  // With the cache lock held (or on a private cache).
  Folder* lookup(IQxDCVFSUrl* url) const;
  Folder* lookup_or_create(IQxDCVFSUrl* url, bool* created);
  // With both locks held: each watcher's handle loses its cache, the
  // records go and their sinks wait in the garbage.
  static void detach_watchers(Folder& folder, Garbage& garbage);
  // With both locks held: the record's watchers are detached and the record
  // leaves the table; what must be freed goes to the garbage.
  void drop_folder(IQxDCVFSUrl* url, Garbage& garbage);
  void detach_all(Garbage& garbage);
  // Before an insertion: a full table is rehashed larger, up to m_max_buckets.
  void grow_if_full();

  mutable QelCriticalSection m_lock;
  uint32_t m_max_buckets;
  Table m_folders;
  NameOrder m_order;
};

// One known folder. Its accessors and operations are used with the cache
// lock held (a handle of find_or_add_folder that locks), or on a private
// cache.
class QxFSCache::Folder {
 public:
  Folder(IQxDCVFSUrl* url, const NameOrder& order);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  IQxDCVFSUrl* url() const { return m_url.get(); }
  const Entries& entries() const { return m_entries; }
  // When the folder was last listed completely; NaN while it never was.
  const QelDateTime& listed() const { return m_listed; }
  bool is_listed() const { return !m_listed.is_nan(); }
  void set_listed(const QelDateTime& date) { m_listed = date; }
  const Watchers& watchers() const { return m_watchers; }

  // The entry of the name, or null.
  const SQxFileMetaData* find_entry(const QelDescStr& name) const;
  // Inserts the record unless an entry of its name exists; whether it did.
  // Records coming in name order are appended without a search.
  bool insert_entry(const SQxFileMetaData& record);
  bool insert_entry(SQxFileMetaData&& record);
  // Appends a copy of every entry, in name order.
  void fill_contents(IQxDCFolderContents& contents) const;
  // Stores a complete listing taken over from entries (left empty). A
  // folder never listed takes them wholesale without events; otherwise the
  // old and new entries are walked in name order: a name only in the old
  // set is notified as removed, one only in the new set as added, one in
  // both only when its record changed. The listed date becomes listed_date.
  void set_listing(const QelDateTime& listed_date, Entries& entries);
  // Pushes {folder URL, the record, cookie} to every watcher whose name is
  // empty or the record's name, head to tail.
  void notify(const SQxFileMetaData& metadata) const;

 private:
  friend class QxFSCache;
  friend class KeepSinkAlive;

  QxUrlPtr m_url;
  Entries m_entries;
  QelDateTime m_listed;
  Watchers m_watchers;
};

// The handle of one watch. Its last release unregisters the watcher, unless
// the watcher was detached meanwhile (its folder record was dropped, the
// cache cleared or reset): then it does nothing.
class QxFSCache::KeepSinkAlive : public IQxDCFileSystem::KeepAlive {
 public:
  KeepSinkAlive(QxFSCache* cache, Watchers* watchers, Watchers::Node* record);
  ~KeepSinkAlive() override;

  void unregister() override;
  // Whether the watch still stands (false once detached or unregistered).
  bool is_attached() const;

 private:
  friend class QxFSCache;

  // Cleared under the global cache lock when the registration is detached.
  QxFSCache* m_cache;
  Watchers* m_watchers;
  Watchers::Node* m_record;
};

// Fills a private cache from a listing: entries go into the current folder,
// a path relative to the base URL.
class QxFSCache::ListFeederTool {
 public:
  // One parsed entry: dates are NaN when not known, a size of all bits set
  // is no size; attributes are the raw flags of the listing.
  struct Entry {
    QelDescStr name;
    uint32_t attributes = 0;
    double modification_date = std::numeric_limits<double>::quiet_NaN();
    double creation_date = std::numeric_limits<double>::quiet_NaN();
    double access_date = std::numeric_limits<double>::quiet_NaN();
    uint64_t size = ~uint64_t(0);
  };

  // Unless no_folder, the base URL's record becomes the current folder.
  ListFeederTool(IQxDCVFSUrl* base_url, QxFSCache* cache, bool no_folder);

  // The folder of the path (relative to the base) becomes the current one;
  // with create_parents a new record's parents get records and entries for
  // their child folders, up to the base or the first parent already known.
  // The failure of the relative URL is the result; QEL_ERR_FAILED "in
  // QxFSCUrlFileSystemPlugin::ListHandler" when no folder is current after.
  [[nodiscard]] QelError set_folder(const QelDescStr& path, bool create_parents);
  // set_folder of the current path and the name, without parents.
  [[nodiscard]] QelError enter_folder(const QelDescStr& name);
  // set_folder of the current path's folder.
  [[nodiscard]] QelError leave_folder();
  // The entry as a record in the current folder, unless one of its name is
  // there; its attributes only with with_attributes.
  void add_entry(const Entry& entry, bool with_attributes);
  // The same, taking the entry's name.
  void add_entry(Entry&& entry, bool with_attributes);

  const QelDescStr& current_path() const { return m_path; }
  Folder* current_folder() const { return m_folder; }

 private:
  QelDescStr m_path;
  QxUrlPtr m_base;
  Folder* m_folder = nullptr;
  QxFSCache* m_cache;
};

struct SListingEntry;
// One parsed entry into the feeder's current folder: its flags as the
// attributes (only when the permissions are known), dates, size.
void add_listed_entry(QxFSCache::ListFeederTool& feeder, const SListingEntry& entry);
// The same, taking the entry's name.
void add_listed_entry(QxFSCache::ListFeederTool& feeder, SListingEntry&& entry);

// Owns the global cache lock: OnInit creates it (true), OnExit destroys it.
class QxFSCacheModule : public wxModule {
 public:
  bool OnInit() override;
  void OnExit() override;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxFSCacheModule);
};
