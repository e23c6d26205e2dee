// Most-recently-used URL lists: the adding rule (the same URL again, a full
// list, a lowered maximum), sameness by display string (case-sensitive for
// local names), the URLs that may not be remembered, the newest folder, the
// merged set of several lists and copying from it, and a list of another
// element type with options of its own.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_mru.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::TestUrl;
using vfs_test::utf8;

namespace {

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }

QxUrlPtr local(const std::string& path, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  EXPECT_TRUE(qx_make_local_url(text(path), creation, &url, nullptr)) << path;
  return url;
}

// A URL of the test file system, whose capability word the test chooses.
QxUrlPtr test_url(const QelSmartPtr<TestFileSystem>& fs, const std::string& path, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  return QxUrlPtr(new TestUrl(fs.get(), path, creation));
}

QelSmartPtr<TestFileSystem> web_like_fs() {
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  fs->set_capabilities(QxCapability::kWebFileSystem);  // no local names
  return fs;
}

std::string shown(const IQxDCVFSUrl* url) {
  if (!url) return "<none>";
  QelDescStr s;
  url->get_display_string(s);
  return utf8(s);
}

SQxBivaneRecentUrl entry(const QxUrlPtr& url, double date) { return SQxBivaneRecentUrl{url, QelDateTime(date)}; }

// "display@date" of each entry, newest first.
std::vector<std::string> listed(const QxRecentUrlList& list) {
  std::vector<std::string> out;
  for (const SQxBivaneRecentUrl& e : list) out.push_back(shown(e.url.get()) + "@" + std::to_string(int(e.date.value)));
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(VfsMru, NewEntryStartsWithoutUrlAndTheUndefinedDate) {
  const SQxBivaneRecentUrl fresh;
  EXPECT_FALSE(fresh.url);
  EXPECT_TRUE(fresh.date.is_nan());
  EXPECT_EQ(std::bit_cast<uint64_t>(fresh.date.value), ~uint64_t{0});
  const QxRecentUrlList list;
  EXPECT_EQ(list.maximum(), 16);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.first(), nullptr);
}

TEST(VfsMru, TheSameUrlAgainMovesToTheHeadWithItsNewDate) {
  QxRecentUrlList list;
  SQxRecentUrlListOps::add(list, entry(local("/tmp/a.txt"), 1));
  SQxRecentUrlListOps::add(list, entry(local("/tmp/b.txt"), 2));
  SQxRecentUrlListOps::add(list, entry(local("/tmp/c.txt"), 3));
  // Another URL object of the same path is the same entry.
  SQxRecentUrlListOps::add(list, entry(local("/tmp/a.txt"), 4));
  EXPECT_EQ(listed(list), (Strings{"/tmp/a.txt@4", "/tmp/c.txt@3", "/tmp/b.txt@2"}));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.last()->date.value, 2);
}

TEST(VfsMru, AFullListDropsItsOldestForANewUrlAndKeepsItsCountForAListedOne) {
  QxRecentUrlList list(3);
  for (int i = 1; i <= 3; ++i) SQxRecentUrlListOps::add(list, entry(local("/f" + std::to_string(i)), i));
  SQxRecentUrlListOps::add(list, entry(local("/f4"), 4));
  EXPECT_EQ(listed(list), (Strings{"/f4@4", "/f3@3", "/f2@2"}));
  // Already listed, even the oldest: it moves first, nothing is dropped.
  SQxRecentUrlListOps::add(list, entry(local("/f2"), 5));
  EXPECT_EQ(listed(list), (Strings{"/f2@5", "/f4@4", "/f3@3"}));

  // Sixteen by default.
  QxRecentUrlList big;
  for (int i = 0; i < 20; ++i) SQxRecentUrlListOps::add(big, entry(local("/g" + std::to_string(i)), i));
  EXPECT_EQ(big.count(), 16);
  EXPECT_EQ(shown(big.first()->url.get()), "/g19");
  EXPECT_EQ(shown(big.last()->url.get()), "/g4");
}

TEST(VfsMru, ALoweredMaximumTrimsAtTheNextNewUrl) {
  QxRecentUrlList list(5);
  for (int i = 1; i <= 5; ++i) SQxRecentUrlListOps::add(list, entry(local("/f" + std::to_string(i)), i));
  list.set_maximum(3);
  EXPECT_EQ(list.count(), 5);  // kept until an insertion
  SQxRecentUrlListOps::add(list, entry(local("/f2"), 6));  // listed: moves, no trim
  EXPECT_EQ(list.count(), 5);
  SQxRecentUrlListOps::add(list, entry(local("/f9"), 7));  // new: down to 2, then 3
  EXPECT_EQ(listed(list), (Strings{"/f9@7", "/f2@6", "/f5@5"}));
  // Without trim a new URL is added above the maximum.
  SQxRecentUrlListOps::insert(list, entry(local("/f10"), 8), false);
  EXPECT_EQ(list.count(), 4);
  // A maximum below 1 counts as 1.
  list.set_maximum(0);
  EXPECT_EQ(list.maximum(), 1);
  SQxRecentUrlListOps::add(list, entry(local("/f11"), 9));
  EXPECT_EQ(listed(list), (Strings{"/f11@9"}));
}

TEST(VfsMru, SamenessByDisplayString) {
  QelSmartPtr<TestFileSystem> localish(new TestFileSystem);  // the local capability word, 0x800 included
  QelSmartPtr<TestFileSystem> web = web_like_fs();
  struct Row {
    const char* what;
    QxUrlPtr a;
    QxUrlPtr b;
    bool same;
  } rows[] = {
      {"local names differing in case", local("/a.txt"), local("/A.txt"), false},
      {"the same local path", local("/d/a.txt"), local("/d/a.txt"), true},
      {"a file:// text gives the same path", local("file:///d/a.txt"), local("/d/a.txt"), true},
      {"other file systems: case differs", test_url(web, "/x/Y"), test_url(web, "/x/y"), false},
      {"other file systems: the same text", test_url(web, "/x/y"), test_url(web, "/x/y"), true},
      {"different file systems, equal display strings", test_url(web, "/x/y"), test_url(localish, "/x/y"), true},
      {"a local and a test URL of one path", local("/x/y"), test_url(localish, "/x/y"), true},
      {"a URL and none", local("/x"), QxUrlPtr(), false},
      {"none and none", QxUrlPtr(), QxUrlPtr(), true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qx_recent_urls_same(row.a.get(), row.b.get()), row.same) << row.what;
    EXPECT_EQ(qx_compare_recent_urls(row.a.get(), row.b.get()) == 0, row.same) << row.what;
    EXPECT_EQ(qx_compare_recent_urls(row.a.get(), row.b.get()), -qx_compare_recent_urls(row.b.get(), row.a.get()))
        << row.what;
    QxRecentUrlList list;
    SQxRecentUrlListOps::insert(list, entry(row.a, 1), true);
    SQxRecentUrlListOps::insert(list, entry(row.b, 2), true);
    EXPECT_EQ(list.count(), row.same ? 1 : 2) << row.what;
    EXPECT_EQ(list.first()->date.value, 2) << row.what;
  }
}

TEST(VfsMru, AddKeepsOutUrlsThatMayNotBeRemembered) {
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  QxUrlPtr memory;
  int32_t reserved = 0;
  ASSERT_TRUE(QxSpecialFsPlugin::get_instance()->make_url(text("memory://mru"), SQxUrlCreation(), reserved, &memory,
                                                          nullptr));
  struct Row {
    const char* what;
    QxUrlPtr url;
  } rows[] = {
      {"no URL", QxUrlPtr()},
      {"no_mru", test_url(fs, "/n", QxUrlFlag::kNoMru)},
      {"auto_delete", test_url(fs, "/d", QxUrlFlag::kAutoDelete)},
      {"a memory URL", memory},
  };
  for (const Row& row : rows) {
    QxRecentUrlList list;
    SQxRecentUrlListOps::add(list, entry(local("/kept"), 1));
    SQxRecentUrlListOps::add(list, entry(row.url, 2));
    EXPECT_EQ(listed(list), (Strings{"/kept@1"})) << row.what;
  }
  // read_only does not keep a URL out.
  QxRecentUrlList list;
  SQxRecentUrlListOps::add(list, entry(test_url(fs, "/r", QxUrlFlag::kReadOnly), 3));
  EXPECT_EQ(list.count(), 1);
  // insert has no such test: two entries without a URL are one.
  SQxRecentUrlListOps::insert(list, entry(QxUrlPtr(), 4), true);
  SQxRecentUrlListOps::insert(list, entry(QxUrlPtr(), 5), true);
  EXPECT_EQ(listed(list), (Strings{"<none>@5", "/r@3"}));
}

TEST(VfsMru, PushBackAppendsWithoutAnyCheck) {
  QxRecentUrlList list(2);
  SQxRecentUrlListOps::add(list, entry(local("/a"), 5));
  SQxRecentUrlListOps::push_back(list, entry(local("/a"), 1));
  SQxRecentUrlListOps::push_back(list, entry(local("/b"), 2));
  EXPECT_EQ(listed(list), (Strings{"/a@5", "/a@1", "/b@2"}));
  // The next insertion takes the first listed /a away only.
  SQxRecentUrlListOps::add(list, entry(local("/a"), 6));
  EXPECT_EQ(listed(list), (Strings{"/a@6", "/a@1", "/b@2"}));
  // A reader appends a new entry and reads into the one given back.
  SQxBivaneRecentUrl& appended = list.push_back(SQxBivaneRecentUrl());
  appended.url = local("/read");
  appended.date = QelDateTime(7);
  EXPECT_EQ(listed(list), (Strings{"/a@6", "/a@1", "/b@2", "/read@7"}));
}

TEST(VfsMru, NewestFolder) {
  QxRecentUrlList list;
  EXPECT_FALSE(SQxRecentUrlListOps::newest_folder(list)) << "empty list";
  SQxRecentUrlListOps::add(list, entry(local("/old/x.txt"), 1));
  SQxRecentUrlListOps::add(list, entry(local("/srv/data/new.txt"), 2));
  EXPECT_EQ(shown(SQxRecentUrlListOps::newest_folder(list).get()), "/srv/data");
  SQxRecentUrlListOps::insert(list, entry(QxUrlPtr(), 3), true);
  EXPECT_FALSE(SQxRecentUrlListOps::newest_folder(list)) << "newest entry without a URL";
  SQxRecentUrlListOps::add(list, entry(local("/"), 4));
  EXPECT_FALSE(SQxRecentUrlListOps::newest_folder(list)) << "the root has no parent";
  EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
}

TEST(VfsMru, MergedSetOrdersByDateThenUrlAndKeepsOneOfEach) {
  QxRecentUrlList texts;
  SQxRecentUrlListOps::add(texts, entry(local("/t/one"), 10));
  SQxRecentUrlListOps::add(texts, entry(local("/t/two"), 30));
  QxRecentUrlList folders;
  SQxRecentUrlListOps::add(folders, entry(local("/f/b"), 20));
  SQxRecentUrlListOps::add(folders, entry(local("/f/a"), 20));    // the same date: ordered by URL
  SQxRecentUrlListOps::add(folders, entry(local("/t/one"), 40));  // another date: a second entry of /t/one

  QxMRUMergedSet set(&qx_mru_dates_newest_first);
  SQxRecentUrlListOps::merge_into(set, texts, text("texts"));
  SQxRecentUrlListOps::merge_into(set, folders, text("folders"));
  // The same list again adds nothing: same dates, same URLs.
  SQxRecentUrlListOps::merge_into(set, folders, text("again"));
  EXPECT_EQ(set.count(), 5u);
  Strings order;
  for (const SQxMRUSetEntry& e : set)
    order.push_back(shown(e.url.get()) + "@" + std::to_string(int(e.date.value)) + ":" + utf8(e.tag));
  EXPECT_EQ(order, (Strings{"/t/one@40:folders", "/t/two@30:texts", "/f/a@20:folders", "/f/b@20:folders",
                            "/t/one@10:texts"}));

  // Oldest first, and undefined dates (older than any) kept in one order.
  QxMRUMergedSet oldest(nullptr);
  SQxRecentUrlListOps::merge_into(oldest, texts, text("texts"));
  EXPECT_TRUE(oldest.insert(SQxMRUSetEntry{local("/u"), SQxBivaneRecentUrl::undefined_date(), text("x")}));
  EXPECT_FALSE(oldest.insert(SQxMRUSetEntry{local("/u"), SQxBivaneRecentUrl::undefined_date(), text("y")}));
  EXPECT_TRUE(oldest.insert(SQxMRUSetEntry{QxUrlPtr(), SQxBivaneRecentUrl::undefined_date(), text("x")}));
  EXPECT_FALSE(oldest.insert(SQxMRUSetEntry{QxUrlPtr(), SQxBivaneRecentUrl::undefined_date(), text("x")}));
  order.clear();
  for (const SQxMRUSetEntry& e : oldest) order.push_back(shown(e.url.get()));
  EXPECT_EQ(order, (Strings{"<none>", "/u", "/t/one", "/t/two"}));
}

TEST(VfsMru, CopyFromSet) {
  QxMRUMergedSet set(&qx_mru_dates_newest_first);
  QxRecentUrlList texts;
  QxRecentUrlList folders;
  for (int i = 1; i <= 3; ++i) SQxRecentUrlListOps::add(texts, entry(local("/t" + std::to_string(i)), i * 2));
  for (int i = 1; i <= 3; ++i) SQxRecentUrlListOps::add(folders, entry(local("/f" + std::to_string(i)), i * 2 + 1));
  SQxRecentUrlListOps::merge_into(set, texts, text("texts"));
  SQxRecentUrlListOps::merge_into(set, folders, text("folders"));

  struct Row {
    const char* what;
    int32_t maximum;
    Strings before;  // paths already in the target, dated 100
    const char* tag;  // null: every entry
    Strings after;
  } rows[] = {
      {"every entry, newest first", 16, {}, nullptr, {"/f3@7", "/t3@6", "/f2@5", "/t2@4", "/f1@3", "/t1@2"}},
      {"one group", 16, {}, "texts", {"/t3@6", "/t2@4", "/t1@2"}},
      {"no such group", 16, {}, "images", {}},
      {"the tag compared exactly", 16, {}, "Texts", {}},
      {"until the maximum", 4, {"/x"}, nullptr, {"/x@100", "/f3@7", "/t3@6", "/f2@5"}},
      {"a full list gets nothing", 2, {"/x", "/y"}, nullptr, {"/x@100", "/y@100"}},
      {"nor one above its maximum", 1, {"/x", "/y"}, nullptr, {"/x@100", "/y@100"}},
  };
  for (const Row& row : rows) {
    QxRecentUrlList target(16);
    for (const std::string& path : row.before) SQxRecentUrlListOps::push_back(target, entry(local(path), 100));
    target.set_maximum(row.maximum);
    const QelDescStr tag = row.tag ? text(row.tag) : QelDescStr();
    SQxRecentUrlListOps::copy_from_set(target, set, row.tag ? &tag : nullptr);
    EXPECT_EQ(listed(target), row.after) << row.what;
  }
  // The copied entries share the set's URL objects.
  QxRecentUrlList target;
  SQxRecentUrlListOps::copy_from_set(target, set, nullptr);
  EXPECT_EQ(target.first()->url.get(), set.begin()->url.get());
}

// Another element type plugs in with options of its own: texts compared
// under a case mode the list keeps.
namespace {
struct RecentText {
  QelDescStr text;
};
}  // namespace

template <>
struct QxMRUElementTraits<RecentText> {
  struct Options {
    int32_t case_mode = 0;
  };
  static bool same(const RecentText& a, const RecentText& b, const Options& options) {
    return a.text.compare(b.text, options.case_mode) == 0;
  }
};

TEST(VfsMru, AnotherElementTypeWithItsOwnOptions) {
  auto texts_of = [](const TQxMRUList<RecentText>& list) {
    Strings out;
    for (const RecentText& t : list) out.push_back(utf8(t.text));
    return out;
  };
  TQxMRUList<RecentText> exact;
  exact.add({text("abc")}, true);
  exact.add({text("ABC")}, true);
  EXPECT_EQ(texts_of(exact), (Strings{"ABC", "abc"}));

  TQxMRUList<RecentText> folded(2, QxMRUElementTraits<RecentText>::Options{1});
  folded.add({text("abc")}, true);
  folded.add({text("xyz")}, true);
  folded.add({text("ABC")}, true);
  EXPECT_EQ(texts_of(folded), (Strings{"ABC", "xyz"}));
  folded.add({text("new")}, true);
  EXPECT_EQ(texts_of(folded), (Strings{"new", "ABC"}));

  // Copies are element by element, the maximum with them.
  TQxMRUList<RecentText> copy = folded;
  folded.clear();
  EXPECT_EQ(texts_of(copy), (Strings{"new", "ABC"}));
  EXPECT_EQ(copy.maximum(), 2);
  EXPECT_TRUE(folded.is_empty());
}
