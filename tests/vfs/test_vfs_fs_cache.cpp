// The folder listing cache over the test file system: entries, complete
// listings and their events, watches and their handles, the feeder, and a
// stress run of listings, watches, updates and clears on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_chunk_pool.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_registry.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using namespace vfs_test;

namespace {

using Event = SQxMetadataEvent;
using Queue = IQxDCFileSystem::MetadataEventQueue;
using Handle = QelRefPtr<IQxDCFileSystem::KeepAlive>;
using Meta = SQxFileMetaData;

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }

std::string description() { return utf8(QelError::get_thread_description().text); }

// A file record of the name and size, as a listing gives it.
Meta file(const std::string& name, double size = 1) {
  Meta m;
  m.path = text(name);
  m.size = size;
  m.mask = Meta::kPath | Meta::kIsFolder | Meta::kDeleted | Meta::kSize;
  return m;
}

Meta folder_entry(const std::string& name) {
  Meta m;
  m.path = text(name);
  m.is_folder = true;
  m.mask = Meta::kPath | Meta::kIsFolder | Meta::kDeleted;
  return m;
}

Meta removal(const std::string& name) {
  Meta m;
  m.path = text(name);
  m.deleted = true;
  m.mask = Meta::kPath | Meta::kDeleted;
  return m;
}

QxFSCache::Entries entries_of(const std::vector<Meta>& records, int32_t flags = 0) {
  QxFSCache::Entries entries(QxFSCache::NameOrder{flags});
  for (const Meta& m : records) entries.insert_unique(m);
  return entries;
}

// Stores a complete listing of the folder, as the local listing does.
void list(QxFSCache& cache, IQxDCVFSUrl* folder, const std::vector<Meta>& records, double date = 1.0) {
  QxFSCache::FolderHandle handle = cache.find_or_add_folder(folder, false, true);
  ASSERT_NE(handle.folder, nullptr);
  QxFSCache::Entries entries = entries_of(records, cache.name_flags());
  handle.folder->set_listing(QelDateTime(date), entries);
}

// "name:kind" for each event, oldest first: kind d (deleted), s<size>.
std::string events(Queue& queue) {
  std::string out;
  for (const Event& e : queue.take_all()) {
    if (!out.empty()) out += " ";
    out += utf8(e.metadata.path.get_path()) + ":";
    if ((e.metadata.mask & Meta::kDeleted) && e.metadata.deleted)
      out += "d";
    else
      out += "s" + std::to_string(static_cast<int>(e.metadata.size));
    out += "#" + std::to_string(e.cookie);
  }
  return out;
}

std::vector<std::string> names(const QxFSCache::Folder& folder) {
  QelSmartPtr<IQxDCFolderContents> contents(new IQxDCFolderContents);
  folder.fill_contents(*contents);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < contents->count(); ++i) {
    Meta m;
    EXPECT_TRUE(contents->get(m, i));
    out.push_back(utf8(m.path.get_path()));
  }
  return out;
}

class FSCache : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = new TestFileSystem;
    fs->add_folder("/d");
    queue = new Queue;
  }

  QelSmartPtr<TestFileSystem> fs;
  QelRefPtr<Queue> queue;
  QxFSCache cache;
};

}  // namespace

TEST(FSCacheModules, TheLocksExistWhileTheLibraryRuns) {
  EXPECT_NE(get_vfs_lock(), nullptr);
  EXPECT_NE(wxClassInfo::FindClass("QxFSCacheModule"), nullptr);
  EXPECT_NE(wxClassInfo::FindClass("FSDataCollectorInterfaceModule"), nullptr);
}

TEST_F(FSCache, QueuesWaitForTheVfsLockHeldElsewhere) {
  // Another thread holds the VFS lock: the push gives up trying and waits,
  // then delivers; the holder itself pushes at once (the lock is
  // recursive for it).
  QelCriticalSection* lock = get_vfs_lock();
  ASSERT_NE(lock, nullptr);
  std::atomic<bool> held{false}, release{false}, pushed{false};
  std::thread holder([&] {
    EXPECT_EQ(lock->acquire(-1), QEL_OK);
    Event own;
    own.metadata = file("own", 1);
    queue->push(own);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lock->release(), QEL_OK);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread pusher([&] {
    Event e;
    e.metadata = file("late", 2);
    e.cookie = 7;
    queue->push(e);
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(pushed.load());
  release = true;
  holder.join();
  pusher.join();
  EXPECT_EQ(events(*queue), "own:s1#0 late:s2#7");
}

TEST_F(FSCache, FindOrAddFolderCreatesOnceAndKeepsTheLockWhileHeld) {
  QxUrlPtr d = fs->url("/d");
  {
    QxFSCache::FolderHandle none = cache.find_or_add_folder(d.get(), true, false);
    EXPECT_EQ(none.folder, nullptr);
    EXPECT_FALSE(none.locker);
  }
  QxFSCache::FolderHandle first = cache.find_or_add_folder(d.get(), false, true);
  ASSERT_NE(first.folder, nullptr);
  EXPECT_TRUE(first.needs_listing);
  EXPECT_TRUE(first.folder->listed().is_nan());
  EXPECT_TRUE(first.folder->url()->equals(d.get()));
  ASSERT_TRUE(first.locker);
  EXPECT_EQ(first.locker->code(), QEL_OK);
  // Another thread waits for the lock until the handle goes.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    (void)cache.folder_count();
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  first = QxFSCache::FolderHandle();
  other.join();
  EXPECT_TRUE(entered.load());

  QxFSCache::FolderHandle again = cache.find_or_add_folder(fs->url("/d").get(), false, false);
  EXPECT_FALSE(again.needs_listing);
  EXPECT_FALSE(again.locker);
  EXPECT_EQ(cache.folder_count(), 1u);
}

// A cache sized for whole trees starts with a small folder table and grows
// it eight times at a time as folders come, up to the size asked for; every
// folder and its listing stay found across the growth, and a clear empties it.
TEST_F(FSCache, TheFolderTableGrowsToTheSizeAskedFor) {
  QxFSCache big(0, 131071);
  EXPECT_EQ(big.bucket_count(), 11u) << "nothing allocated for folders not yet seen";
  std::vector<uint32_t> sizes;
  for (int k = 0; k < 1000; ++k) {
    list(big, fs->url("/f" + std::to_string(k)).get(), {file("x" + std::to_string(k), k)});
    if (sizes.empty() || sizes.back() != big.bucket_count()) sizes.push_back(big.bucket_count());
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{11, 88, 704, 5632}));
  EXPECT_EQ(big.folder_count(), 1000u);
  for (int k = 0; k < 1000; k += 37) {
    Meta out;
    ASSERT_EQ(big.get_metadata(fs->url("/f" + std::to_string(k) + "/x" + std::to_string(k)).get(), out).code(), QEL_OK)
        << k;
    EXPECT_EQ(out.size, k);
  }
  big.clear();
  EXPECT_EQ(big.folder_count(), 0u);
  // A table asked small never grows past it; one between grows to it exactly.
  QxFSCache middle(0, 100);
  for (int k = 0; k < 300; ++k) list(middle, fs->url("/m" + std::to_string(k)).get(), {});
  EXPECT_EQ(middle.bucket_count(), 100u);
  EXPECT_EQ(middle.folder_count(), 300u);
  EXPECT_EQ(cache.bucket_count(), 11u);
}

TEST_F(FSCache, GetEntryIsNotCachedUntilTheFolderWasListedCompletely) {
  QxUrlPtr d = fs->url("/d");
  Meta out;
  EXPECT_EQ(cache.get_entry(d.get(), text("a"), out).code(), QEL_ERR_NOT_CACHED);  // no record
  cache.update_folder(d.get(), file("a", 5), true, false);
  EXPECT_EQ(cache.get_entry(d.get(), text("a"), out).code(), QEL_OK);
  EXPECT_EQ(out.size, 5);
  EXPECT_EQ(cache.get_entry(d.get(), text("b"), out).code(), QEL_ERR_NOT_CACHED);  // never listed

  list(cache, d.get(), {file("a", 5)});
  out = file("stale", 9);
  out.error = QelError(QEL_ERR_FAILED);
  ASSERT_EQ(cache.get_entry(d.get(), text("b"), out).code(), QEL_OK);
  EXPECT_EQ(utf8(out.path.get_path()), "b");
  EXPECT_TRUE(out.deleted);
  EXPECT_EQ(out.mask, 0x101u);
  EXPECT_TRUE(std::isnan(out.modification_date) && std::isnan(out.access_date) && std::isnan(out.creation_date));
  EXPECT_EQ(out.size, -1.0);
  EXPECT_EQ(out.error.code(), QEL_OK);
}

TEST_F(FSCache, GetMetadataOfRootsItemsAndNoUrl) {
  Meta out;
  ASSERT_EQ(cache.get_metadata(fs->url("/").get(), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x109u);
  EXPECT_TRUE(out.is_folder);
  EXPECT_FALSE(out.deleted);

  EXPECT_EQ(cache.get_metadata(nullptr, out).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(cache.get_metadata(fs->url("/d/a").get(), out).code(), QEL_ERR_NOT_CACHED);
  list(cache, fs->url("/d").get(), {file("a", 3)});
  ASSERT_EQ(cache.get_metadata(fs->url("/d/a").get(), out).code(), QEL_OK);
  EXPECT_EQ(out.size, 3);
  ASSERT_EQ(cache.get_metadata(fs->url("/d/zz").get(), out).code(), QEL_OK);
  EXPECT_TRUE(out.deleted);
  // A URL without a file system: its parent step's failure.
  QxUrlPtr orphan(new TestUrl(nullptr, "/d/a"));
  EXPECT_EQ(cache.get_metadata(orphan.get(), out).code(), QEL_ERR_INCONSISTENT);
}

TEST_F(FSCache, RelistingSendsOneEventPerChangeToTheWatchersOfItsName) {
  QxUrlPtr d = fs->url("/d");
  Handle all, of_b, of_c, of_x, of_z;
  ASSERT_EQ(cache.watch_item(d.get(), queue.get(), true, all, 1).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(fs->url("/d/b").get(), queue.get(), false, of_b, 2).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(fs->url("/d/c").get(), queue.get(), false, of_c, 3).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(fs->url("/d/x").get(), queue.get(), false, of_x, 4).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(fs->url("/d/z").get(), queue.get(), false, of_z, 5).code(), QEL_OK);

  // The first complete listing replaces what was known without events.
  list(cache, d.get(), {file("a", 1), file("c", 1), file("x", 1)});
  EXPECT_EQ(queue->count(), 0u);
  // An equal listing: none.
  list(cache, d.get(), {file("a", 1), file("c", 1), file("x", 1)}, 2.0);
  EXPECT_EQ(queue->count(), 0u);
  // a removed, b added, c changed, x the same.
  list(cache, d.get(), {file("b", 2), file("c", 7), file("x", 1)}, 3.0);
  // Events come in name order; the newest watcher is told first.
  EXPECT_EQ(events(*queue), "a:d#1 b:s2#2 b:s2#1 c:s7#3 c:s7#1");

  QxFSCache::FolderHandle handle = cache.find_or_add_folder(d.get(), true, true);
  EXPECT_EQ(handle.folder->listed().value, 3.0);
  EXPECT_EQ(names(*handle.folder), (std::vector<std::string>{"b", "c", "x"}));
}

TEST_F(FSCache, UpdatesNotifyChangesOnlyAndRemoveFromCompleteListings) {
  QxUrlPtr d = fs->url("/d");
  Handle all;
  ASSERT_EQ(cache.watch_item(d.get(), queue.get(), true, all, 7).code(), QEL_OK);
  // Without add_record and without a record: nothing.
  cache.update_folder(fs->url("/other").get(), file("a"), false, false);
  EXPECT_EQ(cache.find_or_add_folder(fs->url("/other").get(), true, false).folder, nullptr);

  cache.update_folder(d.get(), file("a", 1), false, false);
  cache.update_folder(d.get(), file("a", 1), false, false);  // equal: no event
  cache.update_folder(d.get(), file("a", 2), false, false);
  EXPECT_EQ(events(*queue), "a:s1#7 a:s2#7");

  // A removal from a folder never listed keeps the entry, marked deleted.
  cache.update_folder(d.get(), removal("a"), false, false);
  EXPECT_EQ(events(*queue), "a:d#7");
  Meta out;
  ASSERT_EQ(cache.get_entry(d.get(), text("a"), out).code(), QEL_OK);
  EXPECT_TRUE(out.deleted);

  // From a complete listing it erases the entry; a removal of an entry
  // that is not there is still told.
  list(cache, d.get(), {file("a", 2), file("b", 1)});
  cache.update_folder(d.get(), removal("b"), false, false);
  cache.update_folder(d.get(), removal("q"), false, false);
  EXPECT_EQ(events(*queue), "b:d#7 q:d#7");
  QxFSCache::FolderHandle handle = cache.find_or_add_folder(d.get(), true, true);
  EXPECT_EQ(names(*handle.folder), std::vector<std::string>{"a"});
}

TEST_F(FSCache, RemovingASubFolderDropsItsRecordAndDetachesItsWatchers) {
  QxUrlPtr d = fs->url("/d");
  QxUrlPtr sub = fs->url("/d/sub");
  list(cache, d.get(), {folder_entry("sub"), file("f")});
  list(cache, sub.get(), {file("inner")});
  Handle parent_watch, sub_watch, inner_watch;
  ASSERT_EQ(cache.watch_item(d.get(), queue.get(), true, parent_watch, 1).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(sub.get(), queue.get(), true, sub_watch, 2).code(), QEL_OK);
  ASSERT_EQ(cache.watch_item(fs->url("/d/sub/inner").get(), queue.get(), false, inner_watch, 3).code(), QEL_OK);
  const int32_t queue_refs = queue->reference_count();
  EXPECT_EQ(cache.folder_count(), 2u);

  cache.update_folder(d.get(), removal("sub"), false, false);
  EXPECT_EQ(events(*queue), "sub:d#1");
  EXPECT_EQ(cache.folder_count(), 1u);
  EXPECT_EQ(cache.find_or_add_folder(sub.get(), true, false).folder, nullptr);
  auto* detached = static_cast<QxFSCache::KeepSinkAlive*>(sub_watch.get());
  EXPECT_FALSE(detached->is_attached());
  EXPECT_FALSE(static_cast<QxFSCache::KeepSinkAlive*>(inner_watch.get())->is_attached());
  EXPECT_TRUE(static_cast<QxFSCache::KeepSinkAlive*>(parent_watch.get())->is_attached());
  // The detached records let their sinks go.
  EXPECT_EQ(queue->reference_count(), queue_refs - 2);
  // Their handles release without effect, the parent's still unregisters.
  sub_watch.reset();
  inner_watch.reset();
  parent_watch.reset();
  EXPECT_EQ(queue->reference_count(), queue_refs - 3);
  cache.update_folder(d.get(), file("f", 4), false, false);
  EXPECT_EQ(queue->count(), 0u);
}

TEST_F(FSCache, AKnownEmptyNewFolderIsListedAtOnce) {
  QxUrlPtr d = fs->url("/d");
  list(cache, d.get(), {});
  cache.update_folder(d.get(), folder_entry("new"), false, true);
  Meta out;
  ASSERT_EQ(cache.get_entry(fs->url("/d/new").get(), text("anything"), out).code(), QEL_OK);
  EXPECT_TRUE(out.deleted);
  // Without the flag the new folder stays unknown.
  cache.update_folder(d.get(), folder_entry("other"), false, false);
  EXPECT_EQ(cache.get_entry(fs->url("/d/other").get(), text("anything"), out).code(), QEL_ERR_NOT_CACHED);
}

TEST_F(FSCache, ClearAndResetDetachEveryWatcherAndDropEveryRecord) {
  QxUrlPtr d = fs->url("/d");
  list(cache, d.get(), {file("a")});
  Handle watch;
  ASSERT_EQ(cache.watch_item(fs->url("/d/a").get(), queue.get(), false, watch, 1).code(), QEL_OK);
  cache.clear();
  EXPECT_EQ(cache.folder_count(), 0u);
  EXPECT_FALSE(static_cast<QxFSCache::KeepSinkAlive*>(watch.get())->is_attached());
  EXPECT_EQ(queue->reference_count(), 1);
  watch.reset();  // nothing to do
  Meta out;
  EXPECT_EQ(cache.get_entry(d.get(), text("a"), out).code(), QEL_ERR_NOT_CACHED);

  // reset: a new case rule, an empty table.
  list(cache, d.get(), {file("B"), file("a")});
  EXPECT_EQ(names(*cache.find_or_add_folder(d.get(), true, true).folder), (std::vector<std::string>{"B", "a"}));
  ASSERT_EQ(cache.watch_item(d.get(), queue.get(), true, watch, 1).code(), QEL_OK);
  cache.reset(1);
  EXPECT_EQ(cache.name_flags(), 1);
  EXPECT_EQ(cache.folder_count(), 0u);
  EXPECT_FALSE(static_cast<QxFSCache::KeepSinkAlive*>(watch.get())->is_attached());
  list(cache, d.get(), {file("B"), file("a")});
  EXPECT_EQ(names(*cache.find_or_add_folder(d.get(), true, true).folder), (std::vector<std::string>{"a", "B"}));
  ASSERT_EQ(cache.get_entry(d.get(), text("b"), out).code(), QEL_OK);
  EXPECT_FALSE(out.deleted);

  // A handle outliving its cache.
  auto gone = std::make_unique<QxFSCache>();
  ASSERT_EQ(gone->watch_item(d.get(), queue.get(), true, watch, 1).code(), QEL_OK);
  gone.reset();
  EXPECT_EQ(queue->reference_count(), 1);
  watch.reset();
}

TEST_F(FSCache, ForgetUnwatchedKeepsOnlyWatchedFolders) {
  list(cache, fs->url("/d").get(), {file("a")});
  list(cache, fs->url("/e").get(), {file("a")});
  Handle watch;
  ASSERT_EQ(cache.watch_item(fs->url("/e/a").get(), queue.get(), false, watch, 1).code(), QEL_OK);
  cache.forget_unwatched();
  EXPECT_EQ(cache.folder_count(), 1u);
  EXPECT_NE(cache.find_or_add_folder(fs->url("/e").get(), true, false).folder, nullptr);
}

TEST_F(FSCache, WatchingAnItemWhoseParentCannotBeMadeFails) {
  Handle watch;
  QxUrlPtr orphan(new TestUrl(nullptr, "/d/a"));
  EXPECT_EQ(cache.watch_item(orphan.get(), queue.get(), false, watch, 1).code(), QEL_ERR_INCONSISTENT);
  EXPECT_FALSE(watch);
  EXPECT_EQ(cache.watch_item(fs->url("/").get(), queue.get(), false, watch, 1).code(), QEL_ERR_BAD_PATH_JOIN);
  EXPECT_EQ(cache.folder_count(), 0u);
}

TEST(MetadataEventQueue, PurgeRemovesTheCookiesEventsOnly) {
  QelRefPtr<Queue> queue(new Queue);
  for (uint32_t cookie : {1u, 2u, 1u, 3u}) {
    Event e;
    e.metadata = file("n" + std::to_string(cookie), cookie);
    e.cookie = cookie;
    queue->push(e);
  }
  queue->purge(1);
  EXPECT_EQ(events(*queue), "n2:s2#2 n3:s3#3");
  Event out;
  EXPECT_FALSE(queue->take(out));
}

// --- the feeder ---------------------------------------------------------------------

TEST_F(FSCache, FeederCreatesParentsAndMergesAsCompleteListings) {
  fs->add_folder("/r");
  QxUrlPtr base = fs->url("/r");
  QxFSCache fed;
  QxFSCache::ListFeederTool feeder(base.get(), &fed, false);
  ASSERT_NE(feeder.current_folder(), nullptr);
  ASSERT_EQ(feeder.set_folder(text("a/b"), true).code(), QEL_OK);
  EXPECT_EQ(fed.folder_count(), 3u);  // /r, /r/a, /r/a/b
  Meta out;
  ASSERT_EQ(fed.get_entry(fs->url("/r/a").get(), text("b"), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x309u);
  EXPECT_TRUE(out.is_folder);
  ASSERT_EQ(fed.get_entry(base.get(), text("a"), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x309u);

  // The raw entries of a listing, with and without attributes.
  QxFSCache::ListFeederTool::Entry folder;
  folder.name = text("dir");
  folder.attributes = QxFileAttr::kFileAttrDirectory;
  folder.modification_date = 40000.5;
  feeder.add_entry(folder, true);
  QxFSCache::ListFeederTool::Entry plain;
  plain.name = text("plain");
  plain.attributes = QxFileAttr::kFileAttrNormal | QxFileAttr::kFileAttrHidden;
  plain.size = 12;
  plain.access_date = 40001;
  plain.creation_date = 40002;
  feeder.add_entry(plain, false);
  QxFSCache::ListFeederTool::Entry bare;
  bare.name = text("bare");
  bare.size = 0;
  feeder.add_entry(bare, true);
  QxFSCache::ListFeederTool::Entry again = bare;
  again.size = 99;
  feeder.add_entry(again, true);  // the first of a name stays

  QxUrlPtr ab = fs->url("/r/a/b");
  ASSERT_EQ(fed.get_entry(ab.get(), text("dir"), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x101u | 0x4 | 0x2 | 0x8);
  EXPECT_TRUE(out.is_folder);
  EXPECT_EQ(out.access_rights, QxFileAttr::kFileAttrDirectory);
  EXPECT_EQ(out.modification_date, 40000.5);
  ASSERT_EQ(fed.get_entry(ab.get(), text("plain"), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x101u | 0x80 | 0x800 | 0x1000 | 0x8);
  EXPECT_FALSE(out.is_folder);
  EXPECT_EQ(out.access_rights, 0u);
  EXPECT_EQ(out.size, 12);
  ASSERT_EQ(fed.get_entry(ab.get(), text("bare"), out).code(), QEL_OK);
  EXPECT_EQ(out.mask, 0x101u | 0x4 | 0x80);
  EXPECT_EQ(out.size, 0);

  // enter and leave walk the current path.
  ASSERT_EQ(feeder.enter_folder(text("dir")).code(), QEL_OK);
  EXPECT_EQ(utf8(feeder.current_path()), "a/b/dir");
  feeder.add_entry(bare, false);
  ASSERT_EQ(feeder.leave_folder().code(), QEL_OK);
  ASSERT_EQ(feeder.leave_folder().code(), QEL_OK);
  EXPECT_EQ(utf8(feeder.current_path()), "a");
  ASSERT_EQ(feeder.leave_folder().code(), QEL_OK);
  EXPECT_TRUE(feeder.current_folder()->url()->equals(base.get()));

  // Merged: every fed folder is complete in the live cache, the fed one empty.
  Handle watch;
  ASSERT_EQ(cache.watch_item(ab.get(), queue.get(), true, watch, 9).code(), QEL_OK);
  const double before = QelDateTime::now().value;
  cache.merge_listings(fed);
  EXPECT_EQ(fed.folder_count(), 0u);
  EXPECT_EQ(cache.folder_count(), 4u);
  QxFSCache::FolderHandle merged = cache.find_or_add_folder(ab.get(), true, true);
  ASSERT_NE(merged.folder, nullptr);
  EXPECT_GE(merged.folder->listed().value, before);
  EXPECT_EQ(names(*merged.folder), (std::vector<std::string>{"bare", "dir", "plain"}));
  merged = QxFSCache::FolderHandle();
  EXPECT_EQ(queue->count(), 0u);  // the first complete listing
  ASSERT_EQ(cache.get_entry(fs->url("/r/a/b/dir").get(), text("nothing"), out).code(), QEL_OK);
  EXPECT_TRUE(out.deleted);
}

// Names fed in order are appended, others searched for: either way the
// folder holds each name once, in order, the first record of a name kept
// (also a repeat of the last name, which must not be appended).
TEST_F(FSCache, FeederKeepsNamesOrderedAndUniqueInAnyOrder) {
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, {"b", "d", "d", "a", "c", "c", "a"}, {"a", "a", "b", "b"}};
  int round = 0;
  for (const std::vector<std::string>& order : orders) {
    SCOPED_TRACE(round);
    const std::string path = "/o" + std::to_string(round++);
    fs->add_folder(path);
    QxFSCache fed;
    QxFSCache::ListFeederTool feeder(fs->url(path).get(), &fed, false);
    std::set<std::string> seen;
    for (const std::string& name : order) {
      QxFSCache::ListFeederTool::Entry entry;
      entry.name = text(name);
      entry.size = seen.insert(name).second ? 1 : 2;
      feeder.add_entry(entry, false);
    }
    std::vector<std::string> expected(seen.begin(), seen.end());
    EXPECT_EQ(names(*feeder.current_folder()), expected);
    for (const std::string& name : expected) {
      Meta out;
      ASSERT_EQ(fed.get_entry(fs->url(path).get(), text(name), out).code(), QEL_OK);
      EXPECT_EQ(out.size, 1) << name;
    }
  }
}

// Wide names that share long beginnings (differing at every place, one the
// other's start, a pair above the BMP against units beyond the surrogates)
// take the code points' order whatever their order of arrival.
TEST_F(FSCache, FeederOrdersWideNamesWithLongCommonStarts) {
  const std::vector<std::string> given = {
      "file 10000.txt", "file 1000.txt", "file 10000.txtx", "file 10001.txt", "abcdefgh", "abcdefg", "abcdefgi",
      "abcdefgh\xF0\x90\x80\x80", "abcdefgh\xEF\xBF\xBD", "abcdefgh\xEE\x80\x80", "abcdefghijklmnopq",
      "abcdefghijklmnopr", "bbcdefgh", "abcdefgh\xF0\x90\x80\x80z", "Abcdefgh", "abcdefgh"};
  const std::vector<std::string> reversed(given.rbegin(), given.rend());
  std::vector<std::string> in_order(given);
  std::sort(in_order.begin(), in_order.end());  // UTF-8 bytes: the code points' order
  const std::vector<std::string> sorted(in_order);
  std::vector<std::string> expected(sorted);
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  int round = 0;
  for (const uint32_t encoding : {QelEncoding::utf16, QelEncoding::utf32}) {
    for (const std::vector<std::string>* order : {&given, &reversed, &sorted}) {
      SCOPED_TRACE(round);
      const std::string path = "/w" + std::to_string(round++);
      fs->add_folder(path);
      QxFSCache fed;
      QxFSCache::ListFeederTool feeder(fs->url(path).get(), &fed, false);
      for (const std::string& name : *order) {
        QxFSCache::ListFeederTool::Entry entry;
        entry.name = text(name).get_converted(encoding, 0);
        ASSERT_EQ(entry.name.get_encoding(), encoding);
        feeder.add_entry(entry, false);
      }
      EXPECT_EQ(names(*feeder.current_folder()), expected);
    }
  }
}

TEST_F(FSCache, FeederWithoutAFolderAnswersFailed) {
  QxUrlPtr orphan(new TestUrl(nullptr, "/r"));
  QxFSCache fed;
  QxFSCache::ListFeederTool feeder(orphan.get(), &fed, true);
  EXPECT_EQ(feeder.current_folder(), nullptr);
  const QelError result = feeder.set_folder(text("x"), false);
  EXPECT_EQ(result.code(), QEL_ERR_FAILED);
  EXPECT_EQ(description(), "in QxFSCUrlFileSystemPlugin::ListHandler");
  // A path that climbs above the root: the relative URL's failure.
  QxFSCache::ListFeederTool climbing(fs->url("/").get(), &fed, true);
  EXPECT_EQ(climbing.set_folder(text("../x"), false).code(), QEL_ERR_BAD_PATH_JOIN);
  EXPECT_EQ(climbing.current_folder(), nullptr);
}

// --- many threads at once -------------------------------------------------------------

TEST_F(FSCache, ListingsWatchesUpdatesAndClearsOnSeveralThreads) {
  constexpr int kFolders = 4;
  std::vector<QxUrlPtr> folders;
  for (int i = 0; i < kFolders; ++i) {
    fs->add_folder("/s" + std::to_string(i));
    folders.push_back(fs->url("/s" + std::to_string(i)));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> merges{0}, watches{0}, updates{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);

  std::thread lister([&] {
    for (int round = 0; !stop.load(); ++round) {
      QxFSCache fed;
      for (int i = 0; i < kFolders; ++i) {
        QxFSCache::ListFeederTool feeder(folders[i].get(), &fed, false);
        for (int n = 0; n < 6; ++n) {
          if ((n + round) % 3 == 0) continue;
          QxFSCache::ListFeederTool::Entry entry;
          entry.name = text("n" + std::to_string(n));
          entry.size = static_cast<uint64_t>((round + n) % 4);
          feeder.add_entry(entry, false);
        }
      }
      cache.merge_listings(fed);
      ++merges;
    }
  });
  std::vector<std::thread> watchers;
  for (int t = 0; t < 2; ++t) {
    watchers.emplace_back([&, t] {
      QelRefPtr<Queue> own(new Queue);
      std::vector<Handle> held;
      for (int i = 0; !stop.load(); ++i) {
        Handle h;
        const std::string path = "/s" + std::to_string(i % kFolders) + (i % 2 ? "/n" + std::to_string(i % 6) : "");
        if (cache.watch_item(fs->url(path).get(), own.get(), i % 2 == 0, h, t).code() == QEL_OK) held.push_back(h);
        if (held.size() > 8) held.erase(held.begin(), held.begin() + 4);
        if (i % 5 == 0) {
          (void)own->take_all();
          own->purge(static_cast<uint32_t>(t));
        }
        ++watches;
      }
    });
  }
  std::thread updater([&] {
    for (int i = 0; !stop.load(); ++i) {
      IQxDCVFSUrl* folder = folders[i % kFolders].get();
      const std::string name = "n" + std::to_string(i % 6);
      if (i % 3 == 0)
        cache.update_folder(folder, removal(name), false, false);
      else
        cache.update_folder(folder, file(name, i % 5), true, i % 7 == 0);
      Meta out;
      (void)cache.get_entry(folder, text(name), out);
      if (i % 50 == 0) cache.clear();
      if (i % 77 == 0) cache.forget_unwatched();
      ++updates;
    }
  });
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  lister.join();
  for (std::thread& t : watchers) t.join();
  updater.join();
  EXPECT_GT(merges.load(), 0);
  EXPECT_GT(watches.load(), 0);
  EXPECT_GT(updates.load(), 0);
  cache.clear();
  EXPECT_EQ(cache.folder_count(), 0u);
}

TEST_F(FSCache, TakenListingMovesNewFoldersAndInsertsIntoKnownOnes) {
  fs->add_folder("/d/x");
  QxUrlPtr d = fs->url("/d");
  QxUrlPtr x = fs->url("/d/x");
  // The names of a folder's entries, in its order.
  const auto names = [](QxFSCache& in, IQxDCVFSUrl* url) {
    std::string out;
    const QxFSCache::FolderHandle handle = in.find_or_add_folder(url, true, false);
    if (!handle.folder) return std::string("none");
    for (const Meta& entry : handle.folder->entries()) out += utf8(entry.path) + ",";
    return out;
  };
  for (const int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    QxFSCache live(flags);
    live.find_or_add_folder(d.get(), false, false).folder->insert_entry(file("B", 7));
    QxFSCache staged;  // a listing of /d with its sub-folder /d/x
    staged.find_or_add_folder(d.get(), false, false).folder->insert_entry(file("b", 1));
    staged.find_or_add_folder(d.get(), false, false).folder->insert_entry(file("B", 1));
    staged.find_or_add_folder(x.get(), false, false).folder->insert_entry(file("Z"));
    staged.find_or_add_folder(x.get(), false, false).folder->insert_entry(file("a"));
    // The first entry of a name stays, the last one's too.
    EXPECT_FALSE(staged.find_or_add_folder(x.get(), false, false).folder->insert_entry(file("a", 5)));
    live.take_listing(staged);
    EXPECT_EQ(staged.folder_count(), 0u);
    EXPECT_EQ(live.folder_count(), 2u);
    // A known folder keeps its entry of a name ("B" of size 7; under the
    // case-blind order "b" is that name too); a new one arrives in the
    // live cache's order.
    EXPECT_EQ(names(live, d.get()), flags == 0 ? "B,b," : "B,");
    EXPECT_EQ(names(live, x.get()), flags == 0 ? "Z,a," : "a,Z,");
    Meta out;
    ASSERT_EQ(live.get_entry(d.get(), text("B"), out).code(), QEL_OK);
    EXPECT_EQ(out.size, 7);
    ASSERT_EQ(live.get_entry(x.get(), text("a"), out).code(), QEL_OK);
    EXPECT_EQ(out.size, 1);
  }
}

// Into a cache without folders the staged table may move whole; whichever
// way it goes, the live cache ends with the same folders and entries, finds
// and changes them, and the staged cache is empty and usable again.
TEST_F(FSCache, TakenListingIntoAnEmptyCacheEndsTheSameWhicheverWayItMoves) {
  constexpr int kFolders = 300;
  std::vector<QxUrlPtr> urls;
  for (int i = 0; i < kFolders; ++i) {
    const std::string path = "/r/f" + std::to_string(i);
    fs->add_folder(path);
    urls.push_back(fs->url(path));
  }
  struct Case {
    uint32_t live_buckets;
    uint32_t staged_buckets;
    int32_t live_flags;
  };
  for (const Case& c : {Case{11, 4096, 0}, Case{4096, 4096, 0}, Case{8191, 11, 0}, Case{11, 4096, 1}}) {
    SCOPED_TRACE(testing::Message() << c.live_buckets << "/" << c.staged_buckets << " flags " << c.live_flags);
    QxFSCache live(c.live_flags, c.live_buckets);
    auto staged = std::make_unique<QxFSCache>(0, c.staged_buckets);
    for (int i = 0; i < kFolders; ++i) {
      QxFSCache::Folder* folder = staged->find_or_add_folder(urls[i].get(), false, false).folder;
      folder->insert_entry(file("b" + std::to_string(i), i));
      folder->insert_entry(file("A", 1));
    }
    live.take_listing(*staged);
    EXPECT_EQ(staged->folder_count(), 0u);
    ASSERT_EQ(live.folder_count(), static_cast<uint32_t>(kFolders));
    for (int i = 0; i < kFolders; ++i) {
      Meta out;
      ASSERT_EQ(live.get_entry(urls[i].get(), text("b" + std::to_string(i)), out).code(), QEL_OK) << i;
      EXPECT_EQ(out.size, i);
      const QxFSCache::FolderHandle handle = live.find_or_add_folder(urls[i].get(), true, false);
      ASSERT_NE(handle.folder, nullptr);
      EXPECT_EQ(handle.folder->entries().count(), 2u);
    }
    // The staged cache takes a listing again and is gone before the live
    // one, whose folders it no longer holds.
    staged->find_or_add_folder(urls[0].get(), false, false).folder->insert_entry(file("later"));
    EXPECT_EQ(staged->folder_count(), 1u);
    staged.reset();
    live.update_folder(urls[1].get(), file("new", 3), true, false);
    Meta out;
    ASSERT_EQ(live.get_entry(urls[1].get(), text("new"), out).code(), QEL_OK);
    EXPECT_EQ(out.size, 3);
    EXPECT_NE(live.get_entry(urls[0].get(), text("later"), out).code(), QEL_OK);
  }
}

// A large listing's entries are pooled chunks: staged, taken over, cleared
// on another thread (as a cache is cleared outside the thread that listed),
// and listed again, they come back without the pool growing; every entry
// reads back as it was stored each time.
TEST_F(FSCache, ALargeListingsEntriesArePooledAndReusedOnceCleared) {
  using Node = QelBinaryTreeNode<SQxFileMetaData>;
  constexpr int kEntries = 30000;
  const QxUrlPtr folder = fs->url("/d");
  const auto fill = [&](QxFSCache& live, int round) {
    QxFSCache staged(0, 64);
    QxFSCache::Folder* record = staged.find_or_add_folder(folder.get(), false, false).folder;
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(record->insert_entry(file("n" + std::to_string(i), i + round)));
    live.take_listing(staged);
    for (int i = 0; i < kEntries; i += 997) {
      Meta out;
      ASSERT_EQ(live.get_entry(folder.get(), text("n" + std::to_string(i)), out).code(), QEL_OK) << i;
      EXPECT_EQ(out.size, i + round);
    }
  };
  QxFSCache live;
  fill(live, 0);
  const SQelChunkPoolStats listed = qel_chunk_pool_stats(sizeof(Node));
  EXPECT_GE(listed.slab_bytes, kEntries * sizeof(Node));
  EXPECT_GE(listed.large_slabs, 1u);
  std::thread([&] { live.clear(); }).join();
  EXPECT_EQ(live.folder_count(), 0u);
  EXPECT_GE(qel_chunk_pool_stats(sizeof(Node)).pooled_free, static_cast<size_t>(kEntries));
  fill(live, 5);
  EXPECT_EQ(qel_chunk_pool_stats(sizeof(Node)).slab_bytes, listed.slab_bytes);
}
