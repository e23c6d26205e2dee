#include "vfs/vfs_fs_cache.h"

#include "vfs/vfs_listing_entry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "vfs/vfs_registry.h"

namespace {

// The global cache lock: exists between QxFSCacheModule's OnInit and OnExit.
QelCriticalSection* g_cache_lock = nullptr;

// Takes the VFS lock as every queue operation does: tried without waiting,
// then retried after yielding the processor, up to 20 times, the last
// retry waiting without limit. Nothing is taken outside the lock's life.
class QxVfsLocker {
 public:
  static constexpr int32_t kRetries = 20;

  explicit QxVfsLocker(QelCriticalSection* lock = get_vfs_lock()) : m_lock(lock) {
    if (!m_lock || m_lock->try_acquire()) return;
    for (int32_t retry = 1; retry < kRetries; ++retry) {
      std::this_thread::yield();
      if (m_lock->try_acquire()) return;
    }
    std::this_thread::yield();
    (void)m_lock->acquire(-1);
  }
  ~QxVfsLocker() {
    if (m_lock) (void)m_lock->release();
  }
  QxVfsLocker(const QxVfsLocker&) = delete;
  QxVfsLocker& operator=(const QxVfsLocker&) = delete;

 private:
  QelCriticalSection* m_lock;
};

// Takes the global cache lock when it exists.
class GlobalCacheLocker {
 public:
  GlobalCacheLocker() : m_locker(g_cache_lock) {
    if (g_cache_lock) m_locker.enter();
  }

 private:
  QelLocker m_locker;
};

int32_t file_name_case_mode(int32_t flags) { return flags == 3 ? 0 : flags; }

// The last step of a record's path: the entry's name.
QelDescStr entry_name(const SQxFileMetaData& record) { return record.path.get_name(true); }

// The last component of a URL's path.
QelDescStr url_name(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return CQELFileName(path.without_trailing_separator()).get_name(true);
}

// The URL of the name in the folder, by the folder's file system; empty
// when it cannot be made.
QxUrlPtr child_url(IQxDCVFSUrl* folder, const QelDescStr& name) {
  QxUrlPtr out;
  QelSmartPtr<IQxDCFileSystem> file_system;
  folder->get_file_system(file_system);
  if (!file_system) return out;
  if (qel_is_error(file_system->get_relative_url(folder, name, out).code())) out.reset();
  return out;
}

QelError success() {
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

QelError not_cached() {
  QelError::clear_thread_description();
  return QelError(QEL_ERR_NOT_CACHED);
}

}  // namespace

// What an operation frees once it has let go of every lock: dropped folder
// records (their URLs and entries), detached watchers' sinks, URLs it made.
struct QxFSCache::Garbage {
  std::vector<Folder*> folders;
  std::vector<QelRefPtr<IQxDCFileSystem::MetadataEventQueue>> sinks;
  std::vector<QxUrlPtr> urls;

  Garbage() = default;
  Garbage(const Garbage&) = delete;
  Garbage& operator=(const Garbage&) = delete;
  ~Garbage() {
    // Freed in the order of their addresses, which is mostly the order
    // they were made in: a whole tree's records (10^5 folders and more)
    // then go through memory front to back instead of in the table's
    // order, which touches every page at random.
    std::sort(folders.begin(), folders.end(), std::less<Folder*>());
    for (Folder* folder : folders) delete folder;
  }
};

// --- metadata event queues ---------------------------------------------------------

IQxDCFileSystem::MetadataEventQueue::~MetadataEventQueue() = default;

void IQxDCFileSystem::MetadataEventQueue::push(const Event& event) {
  // The copy is made before the lock, so that only the link is made under it.
  CQELList<Event>::Node* node = m_events.new_node(event);
  QxVfsLocker locker;
  m_events.prepend_node(node);
}

void IQxDCFileSystem::MetadataEventQueue::purge(uint32_t cookie) {
  CQELList<Event> purged;
  QxVfsLocker locker;
  for (auto it = m_events.begin(); it != m_events.end();) {
    auto next = it;
    ++next;
    if (it->cookie == cookie) purged.append_node(m_events.unlink(it));
    it = next;
  }
}

bool IQxDCFileSystem::MetadataEventQueue::take(Event& out) {
  CQELList<Event>::Node* node = nullptr;
  {
    QxVfsLocker locker;
    if (m_events.is_empty()) return false;
    node = m_events.unlink(m_events.last());
  }
  out = std::move(node->value);
  m_events.delete_node(node);
  return true;
}

std::vector<IQxDCFileSystem::MetadataEventQueue::Event> IQxDCFileSystem::MetadataEventQueue::take_all() {
  CQELList<Event> taken;
  {
    QxVfsLocker locker;
    taken.swap(m_events);
  }
  std::vector<Event> out;
  out.reserve(taken.count());
  for (auto it = taken.last(); it != taken.end(); --it) out.push_back(std::move(*it));
  return out;
}

uint32_t IQxDCFileSystem::MetadataEventQueue::count() const {
  QxVfsLocker locker;
  return m_events.count();
}

// --- name order --------------------------------------------------------------------------

// Names hold no separator, so comparing them as file names is comparing
// the strings in the file names' case mode (the default mode is exact for
// file names).
namespace {

// Exact names of one wide encoding compare unit by unit up to their first
// difference, which decides unless a surrogate is involved (UTF-16 units
// above the surrogates sort before the pairs in code-point order); anything
// else is the general comparison.
int compare_names(const QelDescStr& a, const QelDescStr& b, int32_t case_mode) {
  const uint32_t encoding = a.get_encoding();
  if (case_mode == 0 && encoding == b.get_encoding() &&
      (encoding == QelEncoding::utf16 || encoding == QelEncoding::utf32)) {
    const auto first_difference = [&](const auto* pa, const auto* pb) -> int {
      const size_t na = a.byte_length() / sizeof(*pa);
      const size_t nb = b.byte_length() / sizeof(*pb);
      const size_t n = na < nb ? na : nb;
      // Eight bytes at a time over the common start (names in one folder
      // often share a long one), then unit by unit.
      constexpr size_t kPerWord = 8 / sizeof(*pa);
      size_t i = 0;
      for (; i + kPerWord <= n; i += kPerWord) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa + i, 8);
        std::memcpy(&wb, pb + i, 8);
        if (wa != wb) break;
      }
      while (i < n && pa[i] == pb[i]) ++i;
      if (i == n) return na == nb ? 0 : (na < nb ? -1 : 1);
      const uint32_t ua = static_cast<uint32_t>(pa[i]);
      const uint32_t ub = static_cast<uint32_t>(pb[i]);
      if (sizeof(*pa) == 2 && (ua - 0xD800u < 0x800u || ub - 0xD800u < 0x800u)) return 2;
      return ua < ub ? -1 : 1;
    };
    const int c = encoding == QelEncoding::utf16
                      ? first_difference(reinterpret_cast<const char16_t*>(a.get_data()),
                                         reinterpret_cast<const char16_t*>(b.get_data()))
                      : first_difference(reinterpret_cast<const char32_t*>(a.get_data()),
                                         reinterpret_cast<const char32_t*>(b.get_data()));
    if (c != 2) return c;
  }
  return a.compare(b, case_mode);
}

// An entry's path is normally its name: then it is compared in place. The
// path value remembers where its last separator is, so the search for it
// is made once per record, not at each comparison.
template <class Compare>
int with_entry_name(const SQxFileMetaData& entry, const Compare& compare) {
  if (entry.path.last_separator() == CQELFileName::kNone) return compare(entry.path.get_path());
  return compare(entry_name(entry));
}

}  // namespace

int QxFSCache::NameOrder::compare(const SQxFileMetaData& a, const SQxFileMetaData& b) const {
  const int32_t mode = file_name_case_mode(flags);
  return with_entry_name(a, [&](const QelDescStr& name_a) {
    return with_entry_name(b, [&](const QelDescStr& name_b) { return compare_names(name_a, name_b, mode); });
  });
}

int QxFSCache::NameOrder::compare_name(const QelDescStr& name, const SQxFileMetaData& entry) const {
  const int32_t mode = file_name_case_mode(flags);
  return with_entry_name(entry, [&](const QelDescStr& entry_text) { return compare_names(name, entry_text, mode); });
}

// --- folders -------------------------------------------------------------------------------

QxFSCache::Folder::Folder(IQxDCVFSUrl* url, const NameOrder& order) : m_url(url), m_entries(order) {}

QxFSCache::Folder::~Folder() = default;

const SQxFileMetaData* QxFSCache::Folder::find_entry(const QelDescStr& name) const {
  const NameOrder& order = m_entries.comparator();
  const auto it = m_entries.find_with(
      name, [&order](const QelDescStr& key, const SQxFileMetaData& entry) { return order.compare_name(key, entry); });
  return it.is_end() ? nullptr : &*it;
}

bool QxFSCache::Folder::insert_entry(const SQxFileMetaData& record) { return insert_entry(SQxFileMetaData(record)); }

bool QxFSCache::Folder::insert_entry(SQxFileMetaData&& record) {
  // Listings mostly come in name order: a name after the last one is
  // linked in as the new last entry with a single comparison.
  if (!m_entries.is_empty()) {
    const auto last = m_entries.last();
    const int order = m_entries.comparator().compare(record, *last);
    if (order == 0) return false;
    if (order > 0) {
      m_entries.insert_at(std::move(record), last.node(), false);
      return true;
    }
  }
  return m_entries.insert_unique(record).second;
}

void QxFSCache::Folder::fill_contents(IQxDCFolderContents& contents) const {
  for (const SQxFileMetaData& entry : m_entries) contents.add(entry);
}

void QxFSCache::Folder::set_listing(const QelDateTime& listed_date, Entries& entries) {
  const NameOrder& order = m_entries.comparator();
  Entries fresh(order);
  if (entries.comparator().flags == order.flags) {
    fresh.swap(entries);
  } else {
    // Listed under another case rule: put in this cache's order.
    for (const SQxFileMetaData& entry : entries) fresh.insert_unique(entry);
    entries.clear();
  }
  if (is_listed() && !m_watchers.is_empty()) {
    auto old_it = m_entries.begin();
    auto new_it = fresh.begin();
    while (!old_it.is_end() || !new_it.is_end()) {
      const int c = old_it.is_end() ? 1 : new_it.is_end() ? -1 : order.compare(*old_it, *new_it);
      if (c < 0) {
        SQxFileMetaData removed = *old_it;
        removed.mask |= SQxFileMetaData::kDeleted;
        removed.deleted = true;
        notify(removed);
        ++old_it;
      } else if (c > 0) {
        notify(*new_it);
        ++new_it;
      } else {
        if (!old_it->is_equal(*new_it)) notify(*new_it);
        ++old_it;
        ++new_it;
      }
    }
  }
  m_entries.swap(fresh);
  m_listed = listed_date;
  // The old entries go with fresh.
}

void QxFSCache::Folder::notify(const SQxFileMetaData& metadata) const {
  if (m_watchers.is_empty()) return;
  const QelDescStr name = entry_name(metadata);
  for (const Watcher& watcher : m_watchers) {
    if (!watcher.name.is_empty() && watcher.name.compare(name, 0) != 0) continue;
    if (!watcher.sink) continue;
    SQxMetadataEvent event;
    event.folder = m_url;
    event.metadata = metadata;
    event.cookie = watcher.cookie;
    watcher.sink->push(event);
  }
}

// --- watch handles -------------------------------------------------------------------------

QxFSCache::KeepSinkAlive::KeepSinkAlive(QxFSCache* cache, Watchers* watchers, Watchers::Node* record)
    : m_cache(cache), m_watchers(watchers), m_record(record) {}

QxFSCache::KeepSinkAlive::~KeepSinkAlive() { unregister(); }

void QxFSCache::KeepSinkAlive::unregister() {
  // Declared first: released after both locks.
  QelRefPtr<IQxDCFileSystem::MetadataEventQueue> sink;
  GlobalCacheLocker global;
  if (!m_cache) return;
  QelLocker locker(m_cache->m_lock);
  locker.enter();
  sink = std::move(m_record->value.sink);
  m_watchers->erase(Watchers::iterator(m_record));
  m_record = nullptr;
  m_watchers = nullptr;
  m_cache = nullptr;
}

bool QxFSCache::KeepSinkAlive::is_attached() const {
  GlobalCacheLocker global;
  return m_cache != nullptr;
}

// --- the cache -----------------------------------------------------------------------------

QxFSCache::QxFSCache(int32_t name_flags, uint32_t buckets)
    : m_max_buckets(std::max(buckets, kBuckets)), m_folders(std::min(buckets, kBuckets)) {
  m_order.flags = name_flags;
}

QxFSCache::~QxFSCache() { clear(); }

int32_t QxFSCache::name_flags() const {
  QelLocker locker(m_lock);
  locker.enter();
  return m_order.flags;
}

uint32_t QxFSCache::folder_count() const {
  QelLocker locker(m_lock);
  locker.enter();
  return m_folders.count();
}

uint32_t QxFSCache::bucket_count() const {
  QelLocker locker(m_lock);
  locker.enter();
  return m_folders.bucket_count();
}

void QxFSCache::grow_if_full() {
  const uint32_t buckets = m_folders.bucket_count();
  if (m_folders.count() < buckets || buckets >= m_max_buckets) return;
  const uint32_t larger = buckets > m_max_buckets / 8 ? m_max_buckets : buckets * 8;
  // The cells are made before any leaves the old table: without the memory
  // for them the old table stays as it is (slower, never wrong).
  try {
    Table grown(larger);
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
      bool existed = false;
      *grown.find_or_insert(it.key(), &existed) = it.value();
    }
    m_folders.swap(grown);
  } catch (const std::bad_alloc&) {
  }
}

void QxFSCache::take_listing(QxFSCache& staged) {
  if (&staged == this) return;
  // A cache with no folder yet takes the staged table itself when it has
  // at least as many buckets: what the folder-by-folder move would give,
  // without rehashing every folder's URL after the tool's end.
  if (staged.m_order.flags == m_order.flags && m_folders.is_empty() &&
      staged.m_folders.bucket_count() >= m_folders.bucket_count()) {
    m_folders.swap(staged.m_folders);
    return;
  }
  std::vector<std::unique_ptr<Folder>> folders;
  folders.reserve(staged.m_folders.count());
  staged.m_folders.drain([&folders](const QxUrlPtr&, Folder* folder) { folders.emplace_back(folder); });
  const bool same_order = staged.m_order.flags == m_order.flags;
  for (std::unique_ptr<Folder>& folder : folders) {
    const QxUrlPtr key(folder->url());
    if (same_order) {
      bool existed = false;
      grow_if_full();
      Folder** slot = m_folders.find_or_insert(key, &existed);
      if (!existed) {
        *slot = folder.release();
        continue;
      }
    }
    Folder* mine = lookup_or_create(key.get(), nullptr);
    for (const SQxFileMetaData& entry : folder->entries()) mine->insert_entry(entry);
  }
}

QxFSCache::Folder* QxFSCache::lookup(IQxDCVFSUrl* url) const {
  if (!url) return nullptr;
  Folder* const* found = m_folders.find_value(QxUrlPtr(url));
  return found ? *found : nullptr;
}

QxFSCache::Folder* QxFSCache::lookup_or_create(IQxDCVFSUrl* url, bool* created) {
  if (created) *created = false;
  if (!url) return nullptr;
  const QxUrlPtr key(url);
  bool existed = false;
  grow_if_full();
  Folder** slot = m_folders.find_or_insert(key, &existed);
  if (!existed) {
    try {
      *slot = new Folder(url, m_order);
    } catch (...) {
      m_folders.remove(key);
      throw;
    }
    if (created) *created = true;
  }
  return *slot;
}

QxFSCache::FolderHandle QxFSCache::find_or_add_folder(IQxDCVFSUrl* url, bool lookup_only, bool lock) {
  FolderHandle handle;
  if (lock) handle.locker = QelRefPtr<QelSmartLocker>(new QelSmartLocker(m_lock, true));
  if (lookup_only)
    handle.folder = lookup(url);
  else
    handle.folder = lookup_or_create(url, &handle.needs_listing);
  return handle;
}

QelError QxFSCache::get_entry(IQxDCVFSUrl* folder_url, const QelDescStr& name, SQxFileMetaData& metadata) {
  QelLocker locker(m_lock);
  locker.enter();
  const Folder* folder = lookup(folder_url);
  if (!folder) return not_cached();
  if (const SQxFileMetaData* entry = folder->find_entry(name)) {
    metadata = *entry;
    return success();
  }
  if (!folder->is_listed()) return not_cached();
  // Absent from a complete listing: known not to exist.
  metadata = SQxFileMetaData();
  metadata.path = name;
  metadata.deleted = true;
  metadata.mask = SQxFileMetaData::kPath | SQxFileMetaData::kDeleted;
  return success();
}

QelError QxFSCache::get_metadata(IQxDCVFSUrl* url, SQxFileMetaData& metadata) {
  if (!url) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_INCONSISTENT);
  }
  const QelDescStr name = url_name(url);
  QxUrlPtr parent;
  const QelError parent_result = url->get_parent(parent);
  if (parent_result.code() == QEL_ERR_BAD_PATH_JOIN) {
    // A root: a folder that exists.
    metadata = SQxFileMetaData();
    metadata.path = name;
    metadata.is_folder = true;
    metadata.deleted = false;
    metadata.mask = SQxFileMetaData::kPath | SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted;
    return success();
  }
  if (qel_is_error(parent_result.code())) return parent_result;
  return get_entry(parent.get(), name, metadata);
}

QelError QxFSCache::watch_item(IQxDCVFSUrl* url, IQxDCFileSystem::MetadataEventQueue* sink, bool folder_itself,
                               QelRefPtr<IQxDCFileSystem::KeepAlive>& keep_alive, uint32_t cookie) {
  if (!url) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_INCONSISTENT);
  }
  QxUrlPtr folder_url(url);
  QelDescStr name;
  if (!folder_itself) {
    QxUrlPtr parent;
    const QelError result = url->get_parent(parent);
    if (qel_is_error(result.code())) return result;
    folder_url = parent;
    name = url_name(url);
  }
  Watcher record;
  record.sink = sink;
  record.cookie = cookie;
  record.name = name;
  // The new handle reaches keep_alive after the lock: replacing a handle
  // there may unregister it, which takes the global lock first.
  QelRefPtr<IQxDCFileSystem::KeepAlive> made;
  {
    QelLocker locker(m_lock);
    locker.enter();
    Folder* folder = lookup_or_create(folder_url.get(), nullptr);
    Watchers::Node* node = folder->m_watchers.new_node(record);
    KeepSinkAlive* handle = nullptr;
    try {
      handle = new KeepSinkAlive(this, &folder->m_watchers, node);
    } catch (...) {
      folder->m_watchers.delete_node(node);
      throw;
    }
    node->value.handle = handle;
    folder->m_watchers.prepend_node(node);
    made = handle;
  }
  keep_alive = made;
  return success();
}

void QxFSCache::detach_watchers(Folder& folder, Garbage& garbage) {
  for (Watcher& watcher : folder.m_watchers) {
    if (watcher.handle) watcher.handle->m_cache = nullptr;
    garbage.sinks.push_back(std::move(watcher.sink));
  }
  folder.m_watchers.clear();
}

void QxFSCache::drop_folder(IQxDCVFSUrl* url, Garbage& garbage) {
  const QxUrlPtr key(url);
  Folder** slot = m_folders.find_value(key);
  if (!slot) return;
  Folder* folder = *slot;
  detach_watchers(*folder, garbage);
  m_folders.remove(key);
  garbage.folders.push_back(folder);
}

void QxFSCache::detach_all(Garbage& garbage) {
  if (m_folders.is_empty()) return;
  garbage.folders.reserve(garbage.folders.size() + m_folders.count());
  // One walk of the table (a whole tree's cache has 10^5 buckets and more);
  // the reserved room takes every record without a throw.
  m_folders.drain([&garbage](const QxUrlPtr&, Folder* folder) {
    garbage.folders.push_back(folder);
    detach_watchers(*folder, garbage);
  });
}

void QxFSCache::update_folder(IQxDCVFSUrl* folder_url, const SQxFileMetaData& metadata, bool add_record,
                              bool known_empty_folder) {
  const QelDescStr name = entry_name(metadata);
  // A record that names no entry has no place in a folder.
  if (!folder_url || name.is_empty()) return;
  const bool removal = (metadata.mask & SQxFileMetaData::kDeleted) != 0 && metadata.deleted;
  const bool new_folder = known_empty_folder && (metadata.mask & SQxFileMetaData::kIsFolder) != 0 && metadata.is_folder;
  // The item's URL, needed for a removal or a new empty folder, is made by
  // the file system before any lock is taken: the file system may take
  // locks of its own.
  Garbage garbage;
  QxUrlPtr item_url;
  if (removal || new_folder) {
    item_url = child_url(folder_url, name);
    if (item_url) garbage.urls.push_back(item_url);
  }
  GlobalCacheLocker global;
  QelLocker locker(m_lock);
  locker.enter();
  Folder* folder = add_record ? lookup_or_create(folder_url, nullptr) : lookup(folder_url);
  if (!folder) return;
  const bool complete = folder->is_listed();
  Entries& entries = folder->m_entries;
  const NameOrder& order = entries.comparator();
  auto it = entries.find_with(
      name, [&order](const QelDescStr& key, const SQxFileMetaData& entry) { return order.compare_name(key, entry); });
  bool inserted = false;
  if (it.is_end() && !(removal && complete)) {
    it = entries.insert(metadata);
    inserted = true;
  }
  if (!inserted && !it.is_end() && it->is_equal(metadata)) return;
  if (removal || inserted) {
    if (removal && complete) {
      if (!it.is_end()) entries.erase(it);
      it = entries.end();
      // The removed item was a folder: its own record goes with its watchers.
      if (item_url && lookup(item_url.get()) != folder) drop_folder(item_url.get(), garbage);
    } else if (inserted && new_folder && item_url) {
      // A folder just created is known, completely, to be empty.
      Folder* created = lookup_or_create(item_url.get(), nullptr);
      if (created != folder) created->set_listed(QelDateTime::now());
    }
  }
  if (!inserted && !it.is_end()) *it = metadata;
  folder->notify(metadata);
}

void QxFSCache::merge_listings(QxFSCache& listed) {
  if (&listed == this) return;
  const QelDateTime now = QelDateTime::now();
  // The fed cache is private to the caller: walked without its lock.
  for (auto it = listed.m_folders.begin(); it != listed.m_folders.end(); ++it) {
    Folder* source = it.value();
    QelLocker locker(m_lock);
    locker.enter();
    Folder* live = lookup_or_create(source->url(), nullptr);
    live->set_listing(now, source->m_entries);
  }
  listed.clear();
}

void QxFSCache::forget_unwatched() {
  Garbage garbage;
  QelLocker locker(m_lock);
  locker.enter();
  for (auto it = m_folders.begin(); it != m_folders.end();) {
    if (it.value()->m_watchers.is_empty()) {
      garbage.folders.push_back(it.value());
      it = m_folders.erase(it);
    } else {
      ++it;
    }
  }
}

void QxFSCache::clear() {
  // Two passes: the records (and with them the last references of their
  // URLs, which may end a file system whose cache takes these locks again)
  // are freed outside every lock; the second pass takes what was added
  // meanwhile.
  for (int pass = 0; pass < 2; ++pass) {
    Garbage garbage;
    GlobalCacheLocker global;
    QelLocker locker(m_lock);
    locker.enter();
    detach_all(garbage);
  }
}

void QxFSCache::update_item(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record, bool add_record,
                            bool known_empty_folder) {
  QxUrlPtr parent;
  if (!url || url->get_parent(parent).code() != QEL_OK || !parent) return;
  CQELFileName path;
  url->get_path(path);
  SQxFileMetaData update = record;
  update.path = path;
  update.mask |= SQxFileMetaData::kPath;
  if (merge) {
    SQxFileMetaData cached;
    if (get_entry(parent.get(), path.get_name(true), cached).code() == QEL_OK) {
      cached.merge_from(record, record.mask & ~SQxFileMetaData::kPath);
      cached.path = path;
      cached.mask |= SQxFileMetaData::kPath;
      update = cached;
    }
  }
  update_folder(parent.get(), update, add_record, known_empty_folder);
}

void QxFSCache::reset(int32_t name_flags) {
  Garbage garbage;
  GlobalCacheLocker global;
  QelLocker locker(m_lock);
  locker.enter();
  detach_all(garbage);
  m_order.flags = name_flags;
}

// --- the feeder ------------------------------------------------------------------------------

QxFSCache::ListFeederTool::ListFeederTool(IQxDCVFSUrl* base_url, QxFSCache* cache, bool no_folder)
    : m_base(base_url), m_cache(cache) {
  // The fed cache is the caller's own: no lock.
  if (!no_folder && m_cache) m_folder = m_cache->lookup_or_create(base_url, nullptr);
}

QelError QxFSCache::ListFeederTool::set_folder(const QelDescStr& path, bool create_parents) {
  m_path = path;
  m_folder = nullptr;
  if (m_base && m_cache) {
    QelSmartPtr<IQxDCFileSystem> file_system;
    m_base->get_file_system(file_system);
    QxUrlPtr url;
    if (path.is_empty()) {
      url = m_base;
    } else if (file_system) {
      const QelError result = file_system->get_relative_url(m_base.get(), path, url);
      if (qel_is_error(result.code())) return result;
    }
    bool created = false;
    m_folder = m_cache->lookup_or_create(url.get(), &created);
    if (m_folder && created && create_parents) {
      QxUrlPtr child = url;
      while (!urls_equal(child.get(), m_base.get())) {
        QxUrlPtr parent;
        if (qel_is_error(child->get_parent(parent).code()) || !parent) break;
        bool parent_created = false;
        Folder* parent_folder = m_cache->lookup_or_create(parent.get(), &parent_created);
        const QelDescStr name = url_name(child.get());
        if (!parent_folder->find_entry(name)) {
          SQxFileMetaData entry;
          entry.path = name;
          entry.is_folder = true;
          entry.deleted = false;
          entry.mask =
              SQxFileMetaData::kPath | SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted | SQxFileMetaData::kError;
          parent_folder->insert_entry(entry);
        }
        if (!parent_created) break;
        child = parent;
      }
    }
  }
  if (!m_folder) return QelError(QEL_ERR_FAILED, u"in QxFSCUrlFileSystemPlugin::ListHandler");
  return success();
}

QelError QxFSCache::ListFeederTool::enter_folder(const QelDescStr& name) {
  CQELFileName path(m_path);
  if (!path.append_component(name, '/')) throw std::bad_alloc();
  return set_folder(path.get_path(), false);
}

QelError QxFSCache::ListFeederTool::leave_folder() {
  return set_folder(CQELFileName(m_path).get_directory(false), false);
}

void QxFSCache::ListFeederTool::add_entry(const Entry& entry, bool with_attributes) {
  if (m_folder) add_entry(Entry(entry), with_attributes);
}

void QxFSCache::ListFeederTool::add_entry(Entry&& entry, bool with_attributes) {
  if (!m_folder) return;
  SQxFileMetaData record;
  record.path = std::move(entry.name);
  record.deleted = false;
  record.mask = SQxFileMetaData::kPath | SQxFileMetaData::kDeleted;
  if (with_attributes) {
    record.access_rights = entry.attributes;
    record.mask |= SQxFileMetaData::kAccessRights;
  }
  if (!std::isnan(entry.modification_date)) {
    record.modification_date = entry.modification_date;
    record.mask |= SQxFileMetaData::kModificationDate;
  }
  if (!std::isnan(entry.access_date)) {
    record.access_date = entry.access_date;
    record.mask |= SQxFileMetaData::kAccessDate;
  }
  if (!std::isnan(entry.creation_date)) {
    record.creation_date = entry.creation_date;
    record.mask |= SQxFileMetaData::kCreationDate;
  }
  if (entry.size != ~uint64_t(0)) {
    record.size = static_cast<double>(entry.size);
    record.mask |= SQxFileMetaData::kSize;
  }
  constexpr uint32_t kKindBits =
      QxFileAttr::kFileAttrDirectory | QxFileAttr::kFileAttrNormal | QxFileAttr::kFileAttrSymLink;
  if ((entry.attributes & kKindBits) != 0) {
    record.is_folder = (entry.attributes & QxFileAttr::kFileAttrDirectory) != 0;
    record.mask |= SQxFileMetaData::kIsFolder;
  }
  m_folder->insert_entry(std::move(record));
}

// --- the module --------------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(QxFSCacheModule, wxModule);

bool QxFSCacheModule::OnInit() {
  g_cache_lock = new QelCriticalSection;
  return true;
}

void QxFSCacheModule::OnExit() {
  delete g_cache_lock;
  g_cache_lock = nullptr;
}

namespace {

// The feeder's record of a parsed entry, but for its name.
QxFSCache::ListFeederTool::Entry feeder_entry(const SListingEntry& entry) {
  QxFSCache::ListFeederTool::Entry record;
  record.attributes = entry.flags;
  record.modification_date = entry.modification_date.value;
  record.creation_date = entry.creation_date.value;
  record.access_date = entry.access_date.value;
  record.size = entry.size < 0 ? ~uint64_t(0) : static_cast<uint64_t>(entry.size);
  return record;
}

}  // namespace

void add_listed_entry(QxFSCache::ListFeederTool& feeder, const SListingEntry& entry) {
  QxFSCache::ListFeederTool::Entry record = feeder_entry(entry);
  record.name = entry.name;
  feeder.add_entry(std::move(record), entry.permissions_known);
}

void add_listed_entry(QxFSCache::ListFeederTool& feeder, SListingEntry&& entry) {
  QxFSCache::ListFeederTool::Entry record = feeder_entry(entry);
  record.name = std::move(entry.name);
  feeder.add_entry(std::move(record), entry.permissions_known);
}
