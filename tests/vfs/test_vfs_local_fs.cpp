// The local file system on real temporary trees: binding and metadata
// against stat, listings against find, the cache serving listings and
// knowing absent names, creating folders in every mode, renaming, copying,
// removing trees with read-only files and links, publication to watchers,
// the listing worker, and the refusals that need a user without rights.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/command_output.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"
#include "vfs_test_asker.h"
#include "vfs_test_fs.h"
#include "vfs_test_tree.h"
#include "vfs_test_util.h"

using vfs_test::TempTree;
using vfs_test::utf8;
using Meta = SQxFileMetaData;

namespace {

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }
// The URL comes back in an owning pointer, so url_of(x).get() points into a temporary that lives
// only to the end of the full expression. Pass it straight into a call and do not keep the raw
// pointer in a variable.
QxUrlPtr url_of(const std::string& path) { return make_local_url(text(path), false); }
// One instance serves the whole test program, so its cache and its worker switch carry over from
// one test to the next. Each test works below its own TempTree, and a test that turns the worker
// on must turn it off again.
FileSystemDataCollector& fs() { return *FileSystemDataCollector::get_instance(); }
// access() follows links, so a dangling link counts as absent. For a link whose target still
// stands, false means that the link itself went.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The description belongs to the calling thread. Read it right after the failed call or inside the
// catch, before another call on this thread can set a new one.
std::string description() { return utf8(QelError::get_thread_description().text); }

// The listing of the folder: "name kind size" lines sorted, links apart.
struct Listed {
  // A file of three bytes gives "plain.txt f 3" and a folder gives "sub d " with the blank at the
  // end, because its size is left out. list() and find_listing() must build exactly the same text,
  // or the sets differ for no real reason.
  std::set<std::string> lines;
  std::set<std::string> links;
};

// The default date is worked out anew at each call, so a plain list(folder) asks with the current
// time. Pass QelDateTime() to accept the cached listing, or a date in the future to force a new
// scan.
Listed list(const std::string& folder, VqUserInterface* ui = nullptr, QelDateTime freshness = QelDateTime::now()) {
  Listed out;
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(folder)->bind();
  EXPECT_TRUE(item && item->get_folder()) << folder;
  // The ASSERT macros cannot be used in a function that returns a value, and EXPECT goes on after
  // a failure. This return is what keeps a null item from being used below.
  if (!item || !item->get_folder()) return out;
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(contents, freshness, ui, runnable, 0);
  EXPECT_EQ(wait_for_runnable(runnable, ui, 10000).code(), QEL_OK);
  for (uint32_t i = 0; i < contents->count(); ++i) {
    Meta entry;
    contents->get(entry, i);
    const std::string name = utf8(entry.path.get_path());
    std::ostringstream line;
    // Folders have no size of their own here; find gives the block size.
    line << name << ' ' << (entry.is_folder ? 'd' : 'f') << ' ';
    // The cast keeps the size in plain digits, as find prints it. A floating-point 1234567 would
    // be streamed as 1.23457e+06 and never match.
    if (!entry.is_folder) line << static_cast<uint64_t>(entry.size);
    out.lines.insert(line.str());
    // Kind and size are those of a link's target, so only this flag tells a link from a plain
    // entry. That is why links go into a set of their own.
    if (entry.access_rights & QxFileAttr::kFileAttrSymLink) out.links.insert(name);
  }
  return out;
}

// Two runs of find are needed. With -L the kind and size are those of a link's target, as in
// list(), but links can then no longer be told apart; the second run leaves -L out and prints the
// links alone.
Listed find_listing(const std::string& folder) {
  Listed out;
  std::istringstream lines(command_output("find -L '" + folder + "' -mindepth 1 -maxdepth 1 -printf '%f %y %s\\n'"));
  // Extraction splits at white space, so a name with a blank would be torn apart and shift the
  // fields after it. Use this helper only on folders with simple names. A folder's size is read
  // too, to stay in step, and then dropped.
  for (std::string name, kind, size; lines >> name >> kind >> size;) {
    // A dangling link ("l") is a file entry.
    out.lines.insert(name + ' ' + (kind == "d" ? "d " : "f " + size));
  }
  std::istringstream links(command_output("find '" + folder + "' -mindepth 1 -maxdepth 1 -type l -printf '%f\\n'"));
  for (std::string name; links >> name;) out.links.insert(name);
  return out;
}

// A watcher's queue with every event it got.
QelRefPtr<IQxDCFileSystem::MetadataEventQueue> new_queue() {
  return QelRefPtr<IQxDCFileSystem::MetadataEventQueue>(new IQxDCFileSystem::MetadataEventQueue);
}

}  // namespace

TEST(VfsLocalFs, BindingAndMetadataAgainstStat) {
  TempTree tree;
  const std::string file = tree.file("a.txt", "12345");
  ::chmod(file.c_str(), 0640);
  const std::string folder = tree.folder("sub");
  const std::string dangling = tree.link("dangling", tree.at("nowhere"));
  tree.link("to-file", file);

  // An absent name, an absent parent and a file used as a folder all bind to a null item. None of
  // them is reported by an exception.
  EXPECT_FALSE(url_of(tree.at("missing"))->bind());
  EXPECT_FALSE(url_of(tree.at("missing/deeper"))->bind());
  EXPECT_FALSE(url_of(file + "/below-a-file")->bind());

  // The three paths share one set of checks. For the link, stat -L gives the target's dates and
  // mode, so the record must carry those as well, and only the link flag speaks of the link
  // itself.
  for (const std::string& path : {file, folder, tree.at("to-file")}) {
    QelSmartPtr<IQxDCFileSystemItem> item = url_of(path)->bind();
    ASSERT_TRUE(item) << path;
    Meta record;
    item->get_metadata(record, ~0u, false, nullptr);
    std::istringstream expected(command_output("stat -L -c '%Y %X %a' '" + path + "'"));
    int64_t modified = 0, accessed = 0;
    std::string mode;
    expected >> modified >> accessed >> mode;
    timespec ts{};
    ASSERT_TRUE(QelDateTime(record.modification_date).to_timespec(ts)) << path;
    EXPECT_EQ(ts.tv_sec, modified) << path;
    ASSERT_TRUE(QelDateTime(record.access_date).to_timespec(ts)) << path;
    EXPECT_EQ(ts.tv_sec, accessed) << path;
    // The mask leaves at most four octal digits, so eight characters hold them and the closing
    // zero.
    char octal[8];
    // The record keeps the Unix mode multiplied up, beside its own flags. Dividing brings it back
    // down and 07777 keeps the permission bits: mode 0640 becomes "640", the same text as stat's
    // %a.
    std::snprintf(octal, sizeof octal, "%o", (record.access_rights / QxFileAttr::kFileAttrUnixModesMultiplier) & 07777);
    EXPECT_EQ(octal, mode) << path;
    EXPECT_EQ(record.is_folder, path == folder);
    EXPECT_EQ(item->get_folder() != nullptr, path == folder);
    EXPECT_EQ((record.access_rights & QxFileAttr::kFileAttrSymLink) != 0, path == tree.at("to-file")) << path;
    // The mask says which fields of the record are filled in. These five must be among them;
    // further bits may be set and are not looked at.
    EXPECT_EQ(record.mask & (Meta::kPath | Meta::kIsFolder | Meta::kDeleted | Meta::kAccessRights | Meta::kSize),
              Meta::kPath | Meta::kIsFolder | Meta::kDeleted | Meta::kAccessRights | Meta::kSize);
    if (path != folder) {
      EXPECT_EQ(record.size, 5.0);
    }
    EXPECT_EQ(utf8(record.path.get_path()), path.substr(path.rfind('/') + 1));
  }
  // A dangling link is a file item of the link.
  QelSmartPtr<IQxDCFileSystemItem> link = url_of(dangling)->bind();
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->get_file());
  Meta record;
  link->get_metadata(record, Meta::kAccessRights, false, nullptr);
  EXPECT_TRUE(record.access_rights & QxFileAttr::kFileAttrSymLink);

  // After the file went, a forced refresh knows it is gone, and nothing else.
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(file)->bind();
  // The item has to be bound before the unlink, since binding an absent path gives no item at all.
  // The two calls below differ only in the third argument: false answers from what the item holds,
  // true looks at the disk again.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  item->get_metadata(record, ~0u, false, nullptr);
  EXPECT_FALSE(record.deleted);  // nothing fetched: all known
  item->get_metadata(record, ~0u, true, nullptr);
  EXPECT_TRUE(record.deleted);
  // Equality, not a bit test: once the file is gone no other field may be marked as known, so
  // callers must look at the mask before they use a size or a date.
  EXPECT_EQ(record.mask, Meta::kDeleted);

  EXPECT_EQ(fs().get_capabilities(), 0x2A83u);
  uint32_t settable = 0;
  EXPECT_EQ(fs().get_settable_attributes(url_of(folder).get(), settable).code(), QEL_OK);
  EXPECT_EQ(settable, QxFileAttr::kFileAttrReadWrite);
}

TEST(VfsLocalFs, ListingsAgainstFind) {
  TempTree tree;
  const std::string root = tree.folder("list");
  tree.file("list/plain.txt", "abc");
  tree.file("list/.hidden", "hidden!");
  tree.file("list/empty");
  tree.folder("list/sub");
  tree.folder("list/.hidden-folder");
  tree.link("list/link-to-sub", root + "/sub");
  tree.link("list/link-to-file", root + "/plain.txt");
  tree.link("list/dangling", root + "/nowhere");
  const Listed ours = list(root);
  const Listed theirs = find_listing(root);
  EXPECT_EQ(ours.lines, theirs.lines);
  EXPECT_EQ(ours.links, theirs.links);
  // The fixed count keeps the two comparisons above from passing when both sides come back empty.
  // It is five entries made as files and folders plus three links, so a new entry above changes
  // it.
  EXPECT_EQ(ours.lines.size(), 8u);

  // The machine lists its root as a folder.
  const QxUrlPtr machine(new IQxFileSystemDCUrl(SQxUrlCreation(), CQELFileName()));
  QelSmartPtr<IQxDCFileSystemItem> item(new IQxFileSystemDCFolder(static_cast<IQxFileSystemDCUrl*>(machine.get()), nullptr));
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  // An unfinished listing cannot be waited for without a user interface, as the status test
  // further down shows. This wait therefore depends on the worker being off, so that the listing
  // has ended when list_contents returns.
  ASSERT_EQ(wait_for_runnable(runnable, nullptr, -1).code(), QEL_OK);
  ASSERT_EQ(contents->count(), 1u);
  Meta drive;
  contents->get(drive, 0);
  EXPECT_EQ(utf8(drive.path.get_path()), "/");
  EXPECT_TRUE(drive.is_folder);
  // The directory flag stands alone here. Unlike the records checked against stat, this entry
  // carries no Unix mode bits.
  EXPECT_EQ(drive.access_rights, QxFileAttr::kFileAttrDirectory);

  // A folder that went away: the scan's error.
  QelSmartPtr<IQxDCFileSystemItem> gone = url_of(tree.folder("gone"))->bind();
  ::rmdir(tree.at("gone").c_str());
  // The item was bound while the folder still existed, so it still offers a folder to list. The
  // failure comes out of the wait, and any code from QEL_ERR_FIRST upwards will do, as the exact
  // one is not pinned here.
  gone->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  EXPECT_GE(wait_for_runnable(runnable, nullptr, -1).code(), QEL_ERR_FIRST);
}

TEST(VfsLocalFs, BindingFromTheParentsListingMatchesBindingAfresh) {
  TempTree tree;
  const std::string root = tree.folder("listed");
  tree.file("listed/plain.txt", "abc");
  tree.folder("listed/sub");
  tree.link("listed/link-to-sub", root + "/sub");
  tree.folder("listed/replaced");
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(root)->bind();
  ASSERT_TRUE(item && item->get_folder());
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  ASSERT_EQ(wait_for_runnable(runnable, nullptr, -1).code(), QEL_OK);
  ASSERT_EQ(contents->count(), 4u);
  for (uint32_t i = 0; i < contents->count(); ++i) {
    Meta entry;
    contents->get(entry, i);
    const std::string name = utf8(entry.path.get_path());
    const QxUrlPtr url = url_of(root + "/" + name);
    // bind_listed makes the item from an entry of the listing, while bind looks the path up anew.
    // Both must agree on kind, rights and date, or the same file would look different depending on
    // how it was reached.
    QelSmartPtr<IQxDCFileSystemItem> listed = url->bind_listed(entry);
    QelSmartPtr<IQxDCFileSystemItem> fresh = url->bind();
    ASSERT_TRUE(listed && fresh) << name;
    EXPECT_EQ(listed->get_folder() != nullptr, fresh->get_folder() != nullptr) << name;
    Meta a, b;
    listed->get_metadata(a, ~0u, false, nullptr);
    fresh->get_metadata(b, ~0u, false, nullptr);
    EXPECT_EQ(a.access_rights, b.access_rights) << name;
    // The dates are compared for exact equality, so both ways must convert the time stamp alike,
    // down to the last fraction.
    EXPECT_EQ(a.modification_date, b.modification_date) << name;
    EXPECT_EQ(utf8(a.path.get_path()), name);
  }
  // A folder the listing saw that is a file now: its listing fails, it is
  // never taken for an empty folder.
  Meta replaced;
  for (uint32_t i = 0; i < contents->count(); ++i) {
    contents->get(replaced, i);
    if (utf8(replaced.path.get_path()) == "replaced") break;
  }
  // The entry was taken out above, before the swap. From here on it says folder while the disk
  // says file, which is the disagreement this part needs.
  ASSERT_EQ(::rmdir(tree.at("listed/replaced").c_str()), 0);
  tree.file("listed/replaced", "now a file");
  QelSmartPtr<IQxDCFileSystemItem> stale = url_of(root + "/replaced")->bind_listed(replaced);
  // The item still has a folder interface, which shows that bind_listed takes the kind from the
  // entry. The mistake can only come to light when the folder is listed.
  ASSERT_TRUE(stale && stale->get_folder());
  stale->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  EXPECT_GE(wait_for_runnable(runnable, nullptr, -1).code(), QEL_ERR_FIRST);
}

TEST(VfsLocalFs, TheCacheServesListingsAndKnowsAbsentNames) {
  TempTree tree;
  const std::string root = tree.folder("cached");
  tree.file("cached/one");
  // Listed with the undefined date: stamped now, so the folder counts as
  // listed and an absent name is known absent.
  EXPECT_EQ(list(root, nullptr, QelDateTime()).lines.size(), 1u);
  Meta entry;
  // get_entry returns QEL_OK for a name known to be absent as well. The code says that the cache
  // has an answer; only the deleted flag says whether the file is there.
  EXPECT_EQ(fs().cache().get_entry(url_of(root).get(), QEL_STR(u"absent"), entry).code(), QEL_OK);
  EXPECT_TRUE(entry.deleted);
  EXPECT_EQ(entry.mask, Meta::kPath | Meta::kDeleted);
  // The helper writes straight to the disk, so the cache hears nothing of the second file. The
  // next listing still has one line because it comes from the cache, and the one after has two
  // because no cached listing can be as young as a future date.
  tree.file("cached/two");
  EXPECT_EQ(list(root, nullptr, QelDateTime()).lines.size(), 1u) << "the cached listing serves any date";
  EXPECT_EQ(list(root, nullptr, QelDateTime::now().plus(1)).lines.size(), 2u) << "a younger listing was asked";
}

TEST(VfsLocalFs, CreateFolderModes) {
  TempTree tree;
  const std::string path = tree.folder("made");
  tree.file("made/content", "c");
  const struct {
    uint32_t mode;
    // QEL_OK here means that create_folder threw nothing, since refusals arrive as exceptions and
    // not as return values.
    int32_t code;
    // Whether the file inside the folder is still there after the call, which shows if the folder
    // was emptied.
    bool kept;
  } rows[] = {
      {QxOpenMode::kOpenAlways, QEL_OK, true},
      {0, QEL_ERR_EXISTS, true},
      {QxOpenMode::kCreateNew, QEL_ERR_EXISTS, true},
      {QxOpenMode::kRead, QEL_ERR_INVALID_PARAMETER, true},
      {QxOpenMode::kCreateAlways, QEL_OK, false},
  };
  // The rows run against the same folder, so their order counts. kCreateAlways empties it and must
  // come last, or the rows after it would miss the content they expect to be kept.
  for (const auto& row : rows) {
    int32_t code = QEL_OK;
    try {
      QelSmartPtr<IQxDCFileSystemItem> item = fs().create_folder(url_of(path).get(), row.mode, 0, nullptr);
      EXPECT_TRUE(item && item->get_folder());
    } catch (const QelError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, row.code) << row.mode;
    EXPECT_EQ(exists(path + "/content"), row.kept) << row.mode;
    // Holds for the emptying mode too: the folder is there afterwards in every row.
    EXPECT_TRUE(exists(path));
  }
  try {
    (void)fs().create_folder(url_of(path).get(), QxOpenMode::kRead, 0, nullptr);
  } catch (const QelError&) {
    // Should nothing be thrown, this check would be skipped without a word. The kRead row in the
    // table above is what demands the exception.
    EXPECT_EQ(description(), "FileSystemDataCollector::create_folder invalid open_mode parameter");
  }
  // Parents, a file on the way, and a file of that name (kept).
  EXPECT_TRUE(fs().create_folder(url_of(tree.at("p/q/r")).get(), QxOpenMode::kCreateNew, 1, nullptr));
  EXPECT_TRUE(exists(tree.at("p/q/r")));
  const std::string file = tree.file("file", "keep me");
  // The second value asks for missing parents to be made. A parent that is a file is refused even
  // with it, and an absent parent is refused without it. The middle row shows that kCreateAlways,
  // which empties a folder, does not replace a file of that name.
  for (const auto& [target, parents, code] : {std::tuple{file + "/x/y", 1u, QEL_ERR_NOT_A_DIRECTORY},
                                              std::tuple{file, 0u, QEL_ERR_EXISTS},
                                              std::tuple{tree.at("none/x"), 0u, QEL_ERR_FIRST}}) {
    try {
      (void)fs().create_folder(url_of(target).get(), QxOpenMode::kCreateAlways, parents, nullptr);
      ADD_FAILURE() << target;
    } catch (const QelError& e) {
      // In this table QEL_ERR_FIRST stands for any error, so that row is compared by range and the
      // others exactly.
      if (code == QEL_ERR_FIRST)
        EXPECT_GE(e.code(), code) << target;
      else
        EXPECT_EQ(e.code(), code) << target;
    }
  }
  EXPECT_EQ(vfs_test::read_file(file), "keep me");
}

TEST(VfsLocalFs, RenameAndCopy) {
  TempTree tree;
  const std::string a = tree.file("a.txt", "a");
  QelSmartPtr<QelRunnable> runnable;
  // Renaming a file onto itself counts as done and must leave it whole, even though the replace
  // argument is 0 and the target name exists.
  EXPECT_EQ(fs().rename(url_of(a).get(), url_of(a).get(), 0, nullptr, runnable).code(), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(a), "a");
  EXPECT_EQ(fs().rename(url_of(a).get(), url_of(tree.at("A.txt")).get(), 0, nullptr, runnable).code(), QEL_OK);
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(tree.at("A.txt")));
  // The rename was complete when the call returned, so no runnable was handed out and there is
  // nothing to wait for.
  EXPECT_FALSE(runnable);
  const std::string b = tree.file("b.txt", "b");
  // The third argument decides about an existing target: 0 refuses with QEL_ERR_EXISTS and leaves
  // both files, 1 replaces it. After the second call b.txt holds "a".
  EXPECT_EQ(fs().rename_and_wait(url_of(tree.at("A.txt")).get(), url_of(b).get(), 0, nullptr).code(), QEL_ERR_EXISTS);
  EXPECT_NE(description().find("failed because of system error"), std::string::npos) << description();
  EXPECT_EQ(fs().rename_and_wait(url_of(tree.at("A.txt")).get(), url_of(b).get(), 1, nullptr).code(), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(b), "a");

  QelSmartPtr<vfs_test::TestFileSystem> other(new vfs_test::TestFileSystem);
  // copy_and_wait gives a foreign URL back as an error code. Calling copy itself with one throws,
  // as the table below shows, so callers of the two need different handling.
  EXPECT_EQ(fs().copy_and_wait(other->url("/x").get(), url_of(b).get(), nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(description(), "copy_file: source not valid or heterogeneous");
  EXPECT_EQ(fs().copy_and_wait(url_of(b).get(), url_of(tree.at("c.txt")).get(), nullptr).code(), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(tree.at("c.txt")), "a");
  EXPECT_GE(fs().copy_and_wait(url_of(tree.at("none")).get(), url_of(tree.at("d.txt")).get(), nullptr).code(),
            QEL_ERR_FIRST);

  // Foreign URLs: the named refusals.
  const struct {
    // Serves twice: as the exact description expected, and as the text from which the expected
    // code is chosen below.
    const char* what;
    std::function<void()> call;
  } rows[] = {
      {"FileSystemDataCollector::bind_url called with wrong URL", [&] { (void)fs().bind_url(other->url("/x").get()); }},
      {"FileSystemDataCollector::rename called with wrong URL",
       [&] { (void)fs().rename(url_of(b).get(), other->url("/x").get(), 0, nullptr, runnable); }},
      {"FileSystemDataCollector::copy called with wrong URL",
       [&] { (void)fs().copy(url_of(b).get(), other->url("/x").get(), nullptr, runnable); }},
      {"FileSystemDataCollector::create_file called with wrong URL",
       [&] { (void)fs().create_file(other->url("/x").get(), 10, 0, nullptr, nullptr, nullptr); }},
      {"FileSystemDataCollector::create_folder called with wrong URL",
       [&] { (void)fs().create_folder(other->url("/x").get(), 0, 0, nullptr); }},
      {"FileSystemDataCollector::watch_item called with wrong URL",
       [&] {
         QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
         (void)fs().watch_item(other->url("/x").get(), new_queue().get(), false, handle, 1);
       }},
      {"in IQxFileSystemDCFile::open, bad attr template name",
       [&] { (void)fs().create_file(url_of(tree.at("t")).get(), 10, 0, nullptr, nullptr, other->url("/x").get()); }},
  };
  for (const auto& row : rows) {
    try {
      row.call();
      ADD_FAILURE() << row.what;
    } catch (const QelError& e) {
      EXPECT_EQ(description(), row.what);
      // The code follows from the row's text. The one row with "open" in it, the bad template,
      // expects QEL_ERR_INVALID_PARAMETER and the others QEL_ERR_INCONSISTENT. A new row whose
      // text happens to contain "open" would be held to the wrong code.
      EXPECT_EQ(e.code(), std::string(row.what).find("open") != std::string::npos ? QEL_ERR_INVALID_PARAMETER
                                                                                  : QEL_ERR_INCONSISTENT);
    }
  }
}

TEST(VfsLocalFs, CopiesReplaceTheirTargetLikeEveryWriteFromEmptyContent) {
  TempTree tree;
  const std::string source = tree.file("source.txt", "new content");
  ::chmod(source.c_str(), 0640);
  const auto copy = [&](const std::string& target, VqUserInterface* ui = nullptr) {
    return fs().copy_and_wait(url_of(source).get(), url_of(target).get(), ui).code();
  };
  // The structure starts out zeroed, so a stat that fails shows up as mode 0 and inode 0 and not
  // as leftover values.
  const auto stat_of = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
  };
  // A new target takes the source's permission bits.
  EXPECT_EQ(copy(tree.at("fresh.txt")), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(tree.at("fresh.txt")), "new content");
  EXPECT_EQ(stat_of(tree.at("fresh.txt")).st_mode & 07777, 0640u);
  // An existing one is replaced whole and keeps its own mode.
  const std::string old = tree.file("old.txt", "old");
  ::chmod(old.c_str(), 0600);
  // The inode has to be noted before the copy. Equal content alone could not tell a file written
  // over in place from a new one renamed to the old name.
  const ino_t old_inode = stat_of(old).st_ino;
  EXPECT_EQ(copy(old), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(old), "new content");
  EXPECT_EQ(stat_of(old).st_mode & 07777, 0600u);
  EXPECT_NE(stat_of(old).st_ino, old_inode) << "written beside it and renamed over it";
  // A file with a second hard link is written in place: the link stays.
  const std::string linked = tree.file("linked.txt", "old");
  // Renaming a new file over linked.txt would leave second-name with the old inode and the old
  // text. Reading the new text through second-name, with the link count still 2, shows that the
  // shared inode was written.
  ASSERT_EQ(::link(linked.c_str(), tree.at("second-name").c_str()), 0);
  EXPECT_EQ(copy(linked), QEL_OK);
  EXPECT_EQ(vfs_test::read_file(tree.at("second-name")), "new content");
  EXPECT_EQ(stat_of(linked).st_nlink, 2u);
  // A copy stopped half way leaves the old target whole: 1001 with the
  // reason, and no hidden file.
  const std::string kept = tree.file("kept.txt", "old");
  // The asker is what stops the copy: with go set to false the copy is refused further progress
  // and returns QEL_ERR_FAILED.
  vfs_test::ScriptedAsker stop;
  stop.go = false;
  EXPECT_EQ(copy(kept, &stop), QEL_ERR_FAILED);
  EXPECT_EQ(vfs_test::read_file(kept), "old");
  // This looks for left-over work files by the pattern of their names, a leading dot and ".qel"
  // further on. If that naming changes, the search finds nothing and the check passes without
  // testing anything, so change both together.
  const std::string hidden = command_output("find '" + tree.root() + "' -name '.*.qel*'");
  EXPECT_EQ(hidden, "");
  // The source onto itself, by name or through another name, stays whole.
  EXPECT_GE(copy(source), QEL_ERR_FIRST);
  EXPECT_EQ(vfs_test::read_file(source), "new content");
  // Both names now lead to one inode, so comparing paths does not reveal that source and target
  // are the same. Emptying the target before reading would destroy the source. The copy's result
  // is left open; only the content counts.
  ASSERT_EQ(::link(source.c_str(), tree.at("same-file").c_str()), 0);
  (void)copy(tree.at("same-file"));
  EXPECT_EQ(vfs_test::read_file(source), "new content");
}

TEST(VfsLocalFs, RemovingATreeLeavesWhatItsLinksPointTo) {
  TempTree tree;
  const std::string outside = tree.folder("outside");
  tree.file("outside/kept.txt", "kept");
  const std::string root = tree.folder("doomed");
  tree.folder("doomed/sub");
  const std::string ro = tree.file("doomed/sub/read-only.txt", "r");
  ::chmod(ro.c_str(), 0444);
  tree.link("doomed/to-outside", outside);
  tree.link("doomed/dangling", tree.at("nowhere"));
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(root)->bind();
  ASSERT_TRUE(item);
  // Asked: no keeps everything below the first protected item.
  vfs_test::ScriptedAsker ui;
  ui.answers = {0};
  SVqUserSettings settings;
  // The answer 0 is a no to the question about read-only.txt. It ends the whole removal with
  // QEL_ERR_CANCELED, and exactly one question may have been asked by then.
  EXPECT_EQ(item->remove(true, &settings, VQ_QUESTION_CHECKOUT, &ui).code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(exists(ro));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].message, "The item " + ro + " is write protected, do you want to check it out?");
  // Without a user interface the question's default (yes) answers.
  EXPECT_EQ(item->remove(true, &settings, VQ_QUESTION_CHECKOUT, nullptr).code(), QEL_OK);
  EXPECT_FALSE(exists(root));
  // The tree held a link to this folder. Had the removal followed it, the file outside would be
  // gone as well.
  EXPECT_EQ(vfs_test::read_file(outside + "/kept.txt"), "kept");
  // A linked folder removed by itself is the link alone.
  const std::string link = tree.link("lone-link", outside);
  QelSmartPtr<IQxDCFileSystemItem> linked = url_of(link)->bind();
  // An item of a link to a folder offers the folder interface like a real one. Removal must
  // therefore go by the link and not by the kind of the item, or it would clear the target.
  ASSERT_TRUE(linked && linked->get_folder());
  EXPECT_EQ(linked->remove(true, nullptr, VQ_QUESTION_NONE, nullptr).code(), QEL_OK);
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(outside + "/kept.txt"));
}

TEST(VfsLocalFs, ChangesReachWatchers) {
  TempTree tree;
  const std::string root = tree.folder("watched");
  list(root);  // the cache knows the folder
  auto queue = new_queue();
  QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
  // The 7 is the cookie that comes back in each event, by which a queue can tell its watches
  // apart. The handle stays in scope until the test ends.
  ASSERT_EQ(fs().watch_item(url_of(root).get(), queue.get(), true, handle, 7).code(), QEL_OK);

  QelSmartPtr<IQxDCFileStream> stream;
  QelSmartPtr<IQxDCFileSystemItem> made =
      fs().create_file(url_of(root + "/new.txt").get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0, nullptr,
                       &stream, nullptr);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Write("hello", 5).code(), QEL_OK);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  stream.reset();
  EXPECT_EQ(vfs_test::read_file(root + "/new.txt"), "hello");
  Meta record;
  // Asked without a forced refresh, so the size of 5 must already be in the item. It was made
  // before anything was written, when the file had no content yet.
  made->get_metadata(record, Meta::kSize, false, nullptr);
  EXPECT_EQ(record.size, 5.0) << "the close refreshed the item";
  Meta cached;
  ASSERT_EQ(fs().cache().get_entry(url_of(root).get(), QEL_STR(u"new.txt"), cached).code(), QEL_OK);
  EXPECT_EQ(cached.size, 5.0);
  EXPECT_FALSE(cached.deleted);

  QelSmartPtr<QelRunnable> runnable;
  ASSERT_EQ(fs().rename(url_of(root + "/new.txt").get(), url_of(root + "/renamed.txt").get(), 0, nullptr, runnable)
                .code(),
            QEL_OK);
  // Nothing lists the folder again between the rename and these lookups. The rename itself must
  // have marked the old name as deleted in the cache and entered the new one.
  ASSERT_EQ(fs().cache().get_entry(url_of(root).get(), QEL_STR(u"new.txt"), cached).code(), QEL_OK);
  EXPECT_TRUE(cached.deleted);
  ASSERT_EQ(fs().cache().get_entry(url_of(root).get(), QEL_STR(u"renamed.txt"), cached).code(), QEL_OK);
  EXPECT_FALSE(cached.deleted);
  QelSmartPtr<IQxDCFileSystemItem> renamed = url_of(root + "/renamed.txt")->bind();
  ASSERT_EQ(renamed->remove(false, nullptr, VQ_QUESTION_NONE, nullptr).code(), QEL_OK);

  std::vector<std::string> seen;
  for (const auto& event : queue->take_all()) {
    EXPECT_EQ(event.cookie, 7u);
    seen.push_back(utf8(event.metadata.path.get_path()) + (event.metadata.deleted ? " gone" : ""));
  }
  // The last events: the rename and the removal.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "new.txt"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "new.txt gone"), seen.end());
  EXPECT_EQ(seen.back(), "renamed.txt gone");
  // An update-only publication of a folder the cache never knew adds nothing.
  const uint32_t folders = fs().cache().folder_count();
  const std::string unknown = tree.folder("unknown");
  tree.file("unknown/f", "1");
  QelSmartPtr<IQxDCFileSystemItem> f = url_of(unknown + "/f")->bind();
  ASSERT_EQ(f->remove(false, nullptr, VQ_QUESTION_NONE, nullptr).code(), QEL_OK);
  EXPECT_EQ(fs().cache().folder_count(), folders);
}

TEST(VfsLocalFs, ACreatedFileAppearsToWatchersOnceItIsInPlace) {
  TempTree tree;
  const std::string root = tree.folder("created");
  list(root);
  auto queue = new_queue();
  QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
  ASSERT_EQ(fs().watch_item(url_of(root).get(), queue.get(), true, handle, 3).code(), QEL_OK);
  // Taking the events also empties the queue, so each call returns only what came since the one
  // before. The exact comparisons below depend on that.
  const auto events = [&] {
    std::vector<std::string> seen;
    for (const auto& event : queue->take_all())
      seen.push_back(utf8(event.metadata.path.get_path()) + (event.metadata.deleted ? " gone" : ""));
    return seen;
  };
  const struct {
    const char* name;
    uint32_t mode;
    bool commit;  // else dropped by the discarding close
  } rows[] = {
      {"new.txt", QxOpenMode::kWrite | QxOpenMode::kCreateNew, true},
      {"always.txt", QxOpenMode::kWrite | QxOpenMode::kCreateAlways, true},
      {"dropped.txt", QxOpenMode::kWrite | QxOpenMode::kCreateNew | QxOpenMode::kAutoAbort, false},
  };
  for (const auto& row : rows) {
    QelSmartPtr<IQxDCFileStream> stream;
    QelSmartPtr<IQxDCFileSystemItem> made =
        fs().create_file(url_of(root + "/" + row.name).get(), row.mode, 0, nullptr, &stream, nullptr);
    ASSERT_TRUE(made && stream) << row.name;
    Meta record;
    // The item already reports an existing file, although no event has gone out. Whoever holds the
    // item and whoever watches the folder see the creation at different times.
    made->get_metadata(record, Meta::kDeleted, false, nullptr);
    EXPECT_FALSE(record.deleted) << row.name;
    EXPECT_EQ(events(), std::vector<std::string>()) << row.name << ": nothing is there yet";
    ASSERT_EQ(stream->Write("x", 1).code(), QEL_OK);
    // Close puts the file in place under its name and Abandon drops it. Both succeed, so the
    // return code does not show which of the two happened; the events and the disk do.
    ASSERT_EQ((row.commit ? stream->Close() : stream->Abandon()).code(), QEL_OK) << row.name;
    // The stream is let go before the events are read, so anything its release might publish would
    // be counted too. A committed file must give exactly one event and a dropped one none.
    stream.reset();
    EXPECT_EQ(events(), row.commit ? std::vector<std::string>{row.name} : std::vector<std::string>()) << row.name;
    EXPECT_EQ(exists(root + "/" + row.name), row.commit);
  }
  // Without a stream holder the file is in place at once: one publication.
  (void)fs().create_file(url_of(root + "/at-once.txt").get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0,
                         nullptr, nullptr, nullptr);
  EXPECT_EQ(events(), std::vector<std::string>{"at-once.txt"});
  // A parent folder the cache never knew: the deferred first publication is
  // full and adds its record.
  const std::string fresh_root = tree.folder("fresh");
  QelSmartPtr<IQxDCFileStream> stream;
  (void)fs().create_file(url_of(fresh_root + "/f").get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0, nullptr,
                         &stream, nullptr);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  Meta cached;
  // The folder was never listed, so this answer can only stem from the publication made when the
  // stream was closed.
  EXPECT_EQ(fs().cache().get_metadata(url_of(fresh_root + "/f").get(), cached).code(), QEL_OK);
  EXPECT_FALSE(cached.deleted);
}

TEST(VfsLocalFs, ListingsOnTheWorker) {
  TempTree tree;
  const std::string root = tree.folder("worker");
  // The sizes run from 0 to 19 bytes, a different one for each file, so an entry paired with
  // another file's size would show in the comparison.
  for (int i = 0; i < 20; ++i) tree.file("worker/f" + std::to_string(i), std::string(i, 'x'));
  fs().set_worker_for_main_thread(true);
  vfs_test::ScriptedAsker ui;
  // A user interface is passed because the listing now runs on the worker, and waiting for it
  // without one fails.
  const Listed on_worker = list(root, &ui);
  // The switch belongs to the shared instance. It goes back at once, because other tests wait with
  // no user interface and need their listings finished on return.
  fs().set_worker_for_main_thread(false);
  EXPECT_EQ(on_worker.lines, find_listing(root).lines);
  // From another thread the listing is done when list_contents returns.
  bool ended = false;
  uint32_t count = 0;
  std::thread([&] {
    QelSmartPtr<IQxDCFileSystemItem> item = url_of(root)->bind();
    QelSmartPtr<IQxDCFolderContents> contents;
    QelSmartPtr<QelRunnable> runnable;
    // The future date rules out the listing cached a moment ago, so this thread really scans the
    // folder.
    item->get_folder()->list_contents(contents, QelDateTime::now().plus(1), nullptr, runnable, 0);
    // No runnable at all counts as ended too: there is then nothing left to wait for.
    ended = !runnable || runnable->is_ended();
    // The results are stored in plain variables and checked only after join(), which orders these
    // writes before the reads, so no lock is needed.
    count = contents->count();
  }).join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(count, 20u);
}

namespace {

// The application's reporter of the next test: it records every result and
// holds the reporting thread until the gate opens.
struct StatusGate {
  // Guards both open and seen, which the reporting thread and the test thread touch in turn.
  std::mutex lock;
  std::condition_variable changed;
  // Open at the start, so a report gets through unless a test has closed the gate.
  bool open = true;
  std::vector<std::pair<int32_t, std::string>> seen;
};
StatusGate g_gate;

// The result is recorded before the wait, so it is in seen even while the gate is shut. Waiting
// gives up the lock, which lets the test take it to open the gate, and the condition is checked
// first, so a gate opened earlier does not block.
void gated_reporter(int32_t code, const QelDescStr& text, bool, const QelDescStr&) {
  std::unique_lock<std::mutex> locked(g_gate.lock);
  g_gate.seen.emplace_back(code, utf8(text));
  g_gate.changed.wait(locked, [] { return g_gate.open; });
}

}  // namespace

TEST(VfsLocalFs, TheListingStatusReachesTheApplicationAndAWaitWithoutUserInterfaceFails) {
  TempTree tree;
  const std::string root = tree.folder("status");
  tree.file("status/f", "1");
  // Undoes the global changes however the test ends, also when an ASSERT returns early. The gate
  // opens first, as the worker would otherwise stay stuck in the reporter; then the worker is
  // switched off and the former hook goes back. Being declared after the tree, it is destroyed
  // before the tree is.
  struct Restore {
    // Installing the hook returns the one in place before, which the destructor needs to put back.
    QxResultReporter before = set_result_report_hook(&gated_reporter);
    // Called by the test and once more by the destructor; opening an open gate does no harm.
    void open_gate() {
      std::lock_guard<std::mutex> locked(g_gate.lock);
      g_gate.open = true;
      g_gate.changed.notify_all();
    }
    ~Restore() {
      open_gate();
      fs().set_worker_for_main_thread(false);
      set_result_report_hook(before);
    }
  } restore;
  {
    // The braces end the lock before the listing begins. The reporter and open_gate() take the
    // same mutex, which is not recursive, so holding it any longer would block them.
    std::lock_guard<std::mutex> locked(g_gate.lock);
    g_gate.open = false;
    g_gate.seen.clear();
  }
  // On the main thread the listing goes to the worker, which the gate holds
  // in its status report: nobody to wait through is 1033.
  fs().set_worker_for_main_thread(true);
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(root)->bind();
  ASSERT_TRUE(item);
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  // The runnable must exist, because the worker is held and the listing cannot have finished by
  // the time the call returns.
  ASSERT_TRUE(runnable);
  EXPECT_EQ(wait_for_runnable(runnable, nullptr, -1).code(), QEL_ERR_NO_USER_INTERFACE);
  // The refused wait neither ended nor cancelled the listing. The same runnable can be waited for
  // again, which the second wait does once the gate is open.
  EXPECT_FALSE(runnable->is_ended());
  restore.open_gate();
  vfs_test::ScriptedAsker ui;
  EXPECT_EQ(wait_for_runnable(runnable, &ui, 10000).code(), QEL_OK);
  EXPECT_EQ(contents->count(), 1u);
  // This lock is declared after restore and so is released before its destructor runs, which needs
  // the same mutex to open the gate.
  std::lock_guard<std::mutex> locked(g_gate.lock);
  // Exactly one status is expected. The runnable was still unfinished while the reporter was held,
  // so the report comes before the end of the listing and is sure to be recorded once the wait has
  // succeeded.
  EXPECT_EQ(g_gate.seen, (std::vector<std::pair<int32_t, std::string>>{{QEL_OK, "getting list of local files for " + root}}));
}

TEST(VfsLocalFs, RefusalsAsNobody) {
  TempTree tree(true);
  const std::string closed = tree.folder("closed");
  tree.file("closed/secret", "s");
  ::chmod(closed.c_str(), 0700);
  const std::string readonly = tree.folder("readonly");
  ::chmod(readonly.c_str(), 0555);
  const std::string mine = tree.file("root-only", "r");
  ::chmod(mine.c_str(), 0600);
  // The checks in here answer with a number in place of EXPECT: 0 when all held, otherwise a
  // different number for each step, so the value compared at the end tells which one failed. Keep
  // the numbers distinct when adding steps.
  const int code = vfs_test::run_as_nobody(tree.root(), [&] {
    // A path that cannot be examined binds to nothing; an item of it
    // records the error without calling it deleted.
    if (url_of(closed + "/secret")->bind()) return 10;
    // Built by hand because bind, as just checked, gives no item for this path.
    QelSmartPtr<IQxDCFileSystemItem> item(new IQxFileSystemDCFile(
        static_cast<IQxFileSystemDCUrl*>(url_of(closed + "/secret").get()), nullptr));
    Meta record;
    item->get_metadata(record, Meta::kSize, true, nullptr);
    // The mask is kDeleted alone, just as for a file that really went. Only the deleted flag and
    // the error tell the two apart, so a caller that looks at the mask alone cannot say whether
    // the file is gone or merely out of reach.
    if (record.deleted || record.error.code() != QEL_ERR_ACCESS_DENIED || record.mask != Meta::kDeleted) return 11;
    // Opening a file closed to us: the file layer's refusal, raised.
    QelSmartPtr<IQxDCFileSystemItem> file = url_of(mine)->bind();
    // Binding succeeds although the file may not be read: examining a file takes rights on the
    // folders above it and none on the file itself.
    if (!file) return 12;
    try {
      QelSmartPtr<IQxDCFileStream> stream;
      // Success would go on to the return of 13, because a refusal must come as an exception here
      // and not as an empty stream.
      file->get_file()->open(stream, QxOpenMode::kRead | QxOpenMode::kOpenExisting, nullptr, nullptr);
      return 13;
    } catch (const QelError& e) {
      if (e.code() != QEL_ERR_ACCESS_DENIED) return 14;
    }
    // A folder refusing new folders, and a listing refused.
    try {
      (void)fs().create_folder(url_of(readonly + "/new").get(), QxOpenMode::kCreateNew, 0, nullptr);
      return 15;
    } catch (const QelError& e) {
      if (e.code() != QEL_ERR_ACCESS_DENIED) return 16;
    }
    // The closed folder can be bound for the same reason, as its parent may be searched. Its
    // rights come into play only when its entries are read.
    QelSmartPtr<IQxDCFileSystemItem> folder = url_of(closed)->bind();
    if (!folder) return 17;
    QelSmartPtr<IQxDCFolderContents> contents;
    QelSmartPtr<QelRunnable> runnable;
    folder->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
    // The refusal travels through the wait, unlike the two before it, which were thrown by the
    // call itself.
    if (wait_for_runnable(runnable, nullptr, -1).code() != QEL_ERR_ACCESS_DENIED) return 18;
    return 0;
  });
  // The value -2 means the change of user was not possible, so nothing was tested and the test is
  // skipped, not failed.
  if (code == -2) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(code, 0);
}

TEST(VfsLocalFs, SettersTemplatesAndNumberedNames) {
  TempTree tree;
  const std::string file = tree.file("f.txt", "abc");
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(file)->bind();
  ASSERT_TRUE(item);
  // Write protection off and on, as the system and the record see it.
  ASSERT_EQ(item->set_attributes(QxFileAttr::kFileAttrReadWrite, 0, nullptr).code(), QEL_OK);
  EXPECT_EQ(command_output("stat -c '%a' '" + file + "'"), "444\n");
  Meta record;
  // No refresh is forced, so the item must have updated its own record when it set the attribute.
  item->get_metadata(record, Meta::kAccessRights, false, nullptr);
  EXPECT_FALSE(record.access_rights & QxFileAttr::kFileAttrReadWrite);
  ASSERT_EQ(item->set_attributes(QxFileAttr::kFileAttrReadWrite, QxFileAttr::kFileAttrReadWrite, nullptr).code(),
            QEL_OK);
  EXPECT_EQ(command_output("stat -c '%a' '" + file + "'"), "644\n");
  // Dates: the modification date reaches the disk.
  const QelDateTime when(45000.5);  // 15 March 2023, noon
  ASSERT_EQ(item->set_dates(nullptr, nullptr, &when, nullptr).code(), QEL_OK);
  timespec ts{};
  ASSERT_TRUE(when.to_timespec(ts));
  EXPECT_EQ(command_output("stat -c '%Y' '" + file + "'"), std::to_string(ts.tv_sec) + "\n");
  // Forced this time, so the date is read back from the disk and is not just the value the item
  // was handed.
  item->get_metadata(record, Meta::kModificationDate, true, nullptr);
  EXPECT_DOUBLE_EQ(record.modification_date, when.value);

  // A file created with a template takes its permission bits.
  const std::string model = tree.file("model", "m");
  ::chmod(model.c_str(), 0604);
  QelSmartPtr<IQxDCFileStream> stream;
  (void)fs().create_file(url_of(tree.at("made")).get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0, nullptr,
                         &stream, url_of(model).get());
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  stream.reset();
  // With the usual masks of 022 or 027 a new file would get 644 or 640. The 604 can therefore only
  // come from the template.
  EXPECT_EQ(command_output("stat -c '%a' '" + tree.at("made") + "'"), "604\n");

  // New files under free numbered names.
  tree.file("new.txt");
  tree.file("new3.txt");
  int32_t number = 0;
  QelSmartPtr<IQxDCFileSystemItem> made;
  ASSERT_EQ(create_with_unique_name(url_of(tree.root()).get(), QEL_STR(u"new.txt"), false, &stream, nullptr, number,
                                    QX_UNIQUE_HIGHEST, made)
                .code(),
            QEL_OK);
  // QX_UNIQUE_HIGHEST goes one above the highest number in use. With new3.txt present that is 4,
  // although 1 and 2 are free.
  EXPECT_EQ(number, 4);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Write("4", 1).code(), QEL_OK);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  stream.reset();
  EXPECT_EQ(vfs_test::read_file(tree.at("new4.txt")), "4");
  // The third argument now asks for a folder, so no stream is passed. QX_UNIQUE_FIRST_FREE takes
  // the lowest free number: new.txt, new3.txt and new4.txt exist, which makes it 1.
  ASSERT_EQ(create_with_unique_name(url_of(tree.root()).get(), QEL_STR(u"new.txt"), true, nullptr, nullptr, number,
                                    QX_UNIQUE_FIRST_FREE, made)
                .code(),
            QEL_OK);
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(made && made->get_folder());
  // The cached listing served the second call; the folder it made is there.
  struct stat info {};
  // The number goes before the extension for a folder as well, so the folder is called new1.txt.
  // Checking its kind matters because the name looks like a file's.
  EXPECT_EQ(::stat(tree.at("new1.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(VfsLocalFs, ListedNamesOfEveryKindAreFoundInTheCache) {
  TempTree tree;
  const std::string root = tree.folder("names");
  // Cases, punctuation, accents, a character beyond the basic plane and
  // a name that is not UTF-8: the set is ordered as the cache finds names.
  const std::vector<std::string> plain = {"B", "a", "Z", "_x", "~", "\xc3\xa9", "\xe2\x82\xac", "0", "a.b", "a b"};
  for (const std::string& name : plain) tree.file("names/" + name);
  // The first pass lists ordinary names only; the second adds the two unusual ones and does
  // everything again. A failure in the second pass alone points to those two.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      tree.file("names/\xf0\x9f\x98\x80");  // U+1F600
      tree.file("names/bad\xff");           // no UTF-8
    }
    Listed listed = list(root);
    // Ten names in the first pass, twelve in the second. The second count also shows that the scan
    // was made anew and not taken from the listing of the first pass.
    EXPECT_EQ(listed.lines.size(), plain.size() + (pass == 1 ? 2 : 0));
    QelSmartPtr<IQxDCFileSystemItem> folder = url_of(root)->bind();
    QelSmartPtr<IQxDCFolderContents> contents;
    QelSmartPtr<QelRunnable> runnable;
    // The undefined date accepts the listing that list() has just put into the cache, so the
    // entries walked here are the cached ones in their stored order.
    folder->get_folder()->list_contents(contents, QelDateTime(), nullptr, runnable, 0);
    ASSERT_EQ(wait_for_runnable(runnable, nullptr, -1).code(), QEL_OK);
    for (uint32_t i = 0; i < contents->count(); ++i) {
      Meta entry, cached;
      contents->get(entry, i);
      // QEL_OK is also the answer for a name taken to be absent, so an entry missed by the search
      // would show as deleted and not as an error. That is why the flag is checked next.
      ASSERT_EQ(fs().cache().get_entry(url_of(root).get(), entry.path.get_path(), cached).code(), QEL_OK);
      EXPECT_FALSE(cached.deleted) << utf8(entry.path.get_path()) << " is not found by its own name";
      if (i > 0) {
        Meta previous;
        // Comparing each entry with the one before it is enough to prove the order of the whole
        // set. Strictly less also rules out the same name appearing twice.
        contents->get(previous, i - 1);
        EXPECT_LT(previous.path.get_path().compare(entry.path.get_path(), 0), 0) << "out of order at " << i;
      }
    }
  }
}
