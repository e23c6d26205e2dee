// The object model over the test file system: the nearest existing
// ancestor, capabilities of read-only URLs, make_read_only, URL flags in
// XML, the wait rule with runnables on a thread pool, the defaults of the
// interfaces (the operations not offered, streams, plug-ins, counting) and
// the URL helpers (bind, parents, siblings, children, equality).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/command_output.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::TestUrl;
using vfs_test::utf8;
using Node = XmlSerializer::Node;

namespace {

// The description belongs to the calling thread and can outlast the error that set it, so tests
// that expect new or empty text clear it first.
std::string description() { return utf8(QelError::get_thread_description().text); }

std::string path_of(const QxUrlPtr& url) { return url ? static_cast<TestUrl*>(url.get())->path() : "<none>"; }

// The root is not added here, yet the tests find "/" as an existing folder. Each caller gets its
// own tree, so marks and renames in one do not reach another.
QelSmartPtr<TestFileSystem> make_file_system() {
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  fs->add_folder("/a");
  fs->add_folder("/a/b");
  fs->add_file("/a/b/f.txt", 12);
  return fs;
}

// A user interface that stops the work once told to.
class Stopping final : public VqUserInterface {
 public:
  bool keep_going() override { return go.load(); }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
  // Atomic, so keep_going may be called on another thread than the one that changes the answer.
  std::atomic<bool> go{true};
};

}  // namespace

TEST(VfsObjectModel, FindExistingAncestor) {
  struct Row {
    const char* what;
    const char* start;
    // Decides whether the start URL may be the answer itself; without it the search begins at the
    // parent.
    bool include_self;
    // The mark counts for the named path alone: with "/" marked, "/a/b" is still found as itself,
    // but "/x" has no ancestor left and fails with QEL_ERR_NOT_FOUND.
    const char* deleted;     // marked deleted first, or null
    // The root is the last candidate, so its binding error is handed to the caller, as for "/x/y"
    // with QEL_ERR_ACCESS_DENIED, where the missing "/x" is merely passed over.
    bool root_bindable;
    int32_t code;
    const char* found;
  } rows[] = {
      {"parent chain up to an existing folder", "/a/x/y", false, nullptr, true, QEL_OK, "/a"},
      {"an existing URL is its own with include_self", "/a/b", true, nullptr, true, QEL_OK, "/a/b"},
      {"without include_self the parent", "/a/b", false, nullptr, true, QEL_OK, "/a"},
      {"a missing URL with include_self", "/a/b/missing", true, nullptr, true, QEL_OK, "/a/b"},
      {"nothing below the root exists", "/x/y/z", false, nullptr, true, QEL_OK, "/"},
      {"a deleted folder is passed over", "/a/b/g", false, "/a/b", true, QEL_OK, "/a"},
      {"the root of itself", "/", true, nullptr, true, QEL_OK, "/"},
      {"the root's parent is the root", "/", false, nullptr, true, QEL_OK, "/"},
      {"a root that cannot be bound", "/x/y", false, nullptr, false, QEL_ERR_ACCESS_DENIED, "<none>"},
      {"a root marked deleted", "/x", false, "/", true, QEL_ERR_NOT_FOUND, "<none>"},
      {"everything deleted", "/a/b", true, "/", true, QEL_OK, "/a/b"},
  };
  for (const Row& row : rows) {
    QelSmartPtr<TestFileSystem> fs = make_file_system();
    if (row.deleted) fs->mark_deleted(row.deleted);
    fs->set_root_bindable(row.root_bindable);
    QxUrlPtr found;
    // For "/a/x/y" the parent "/a/x" does not exist, so the search climbs once more and stops at
    // "/a".
    const QelError e = fs->url(row.start)->find_existing_ancestor(found, row.include_self);
    EXPECT_EQ(e.code(), row.code) << row.what;
    EXPECT_EQ(path_of(found), row.found) << row.what;
  }
  // A binding error below the root only means absence.
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  fs->set_root_bindable(false);
  QxUrlPtr found;
  ASSERT_EQ(fs->url("/a/b/missing")->find_existing_ancestor(found, false).code(), QEL_OK);
  EXPECT_EQ(path_of(found), "/a/b");
  // A URL without a file system.
  QxUrlPtr orphan(new TestUrl(nullptr, "/a"));
  EXPECT_EQ(orphan->find_existing_ancestor(found, true).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(description(), "URL with no file system associated in bind");
}

TEST(VfsObjectModel, ReadOnlyUrlsAndMakeReadOnly) {
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  // Read-only takes away the two lowest bits: 0x2A83 becomes 0x2A80 and 0x401 becomes 0x400, while
  // 0x400 has neither of them and stays as it is.
  struct Row {
    uint32_t file_system, writable, read_only;
  } rows[] = {{QxCapability::kLocalFileSystem, 0x2A83, 0x2A80},
              {QxCapability::kMemoryFileSystem, 0x401, 0x400},
              {QxCapability::kWebFileSystem, 0x2403, 0x2400},
              {QxCapability::kWebFileSystemTransferOnly, 0x400, 0x400}};
  for (const Row& row : rows) {
    fs->set_capabilities(row.file_system);
    EXPECT_EQ(fs->url("/a")->get_capabilities(), row.writable);
    EXPECT_EQ(fs->url("/a", QxUrlFlag::kReadOnly)->get_capabilities(), row.read_only);
  }
  EXPECT_EQ(QxUrlPtr(new TestUrl(nullptr, "/a"))->get_capabilities(), 0u);

  // Held once: it becomes read-only.
  fs->set_capabilities(QxCapability::kLocalFileSystem);
  QxUrlPtr url = fs->url("/a");
  url->make_read_only();
  EXPECT_TRUE(url->is_read_only());
  EXPECT_EQ(url->get_capabilities(), 0x2A80u);
  // A second holder: refused, nothing changes.
  QxUrlPtr shared = fs->url("/a/b");
  // The second holder raises the count to two, which is what make_read_only refuses, since the
  // change would reach the other holder too.
  QxUrlPtr second = shared;
  try {
    shared->make_read_only();
    ADD_FAILURE() << "a shared URL became read-only";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(description(), "calling IQxDCVFSUrl::make_read_only on URL already in use");
  }
  EXPECT_EQ(shared->flags(), 0u);
  // With one holder left the same URL may be changed after all; the refusal is not remembered.
  second.reset();
  shared->make_read_only();
  EXPECT_TRUE(shared->is_read_only());
}

TEST(VfsObjectModel, FlagsInXml) {
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  QxUrlPtr all = fs->url("/a/b", QxUrlFlag::kAll);
  XmlSerializer serializer;
  ASSERT_EQ(all->save(serializer, QEL_STR(u"url"), nullptr, false), QEL_OK);
  const std::string xml = utf8(serializer.to_text());
  EXPECT_EQ(xml, "<url url=\"/a/b\" ><flags auto_delete=\"yes\" no_mru=\"yes\" read_only=\"yes\" /></url>");
  // xmllint reads the same three flags.
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    const std::string file = vfs_test::write_temp("flags.xml", xml);
    EXPECT_EQ(command_output("xmllint --xpath 'concat(/url/flags/@auto_delete, \",\", /url/flags/@no_mru, \",\", "
                             "/url/flags/@read_only, \",\", /url/@url)' " +
                             file),
              "yes,yes,yes,/a/b\n");
  }
  // Read back: no_mru and read_only, never auto_delete; the attached URLs go.
  SQxUrlCreation creation;
  // The URL starts with a flag and an attached URL that the XML must not leave in place, so the
  // checks after load show both being dropped.
  creation.flags = QxUrlFlag::kAutoDelete;
  creation.attached.push_back(fs->url("/tmp-name"));
  QxUrlPtr loaded(new TestUrl(fs.get(), "/", creation));
  XmlSerializer reader;
  ASSERT_EQ(reader.load_text(QelDescStr(xml.c_str(), -1, QelEncoding::utf8)), QEL_OK);
  ASSERT_EQ(loaded->load(reader, QEL_STR(u"url"), nullptr), QEL_OK);
  // The XML has auto_delete="yes", but reading passes over it, and the flag given at creation is
  // gone as well.
  EXPECT_EQ(loaded->flags(), QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly);
  EXPECT_TRUE(loaded->attached_urls().is_empty());
  // The two differ in the auto-delete flag and are still equal, so equality does not look at it;
  // the path "/a/b" has replaced the initial "/".
  EXPECT_TRUE(loaded->equals(all.get()));
  // Flags left at false are left out; forced, all three are written.
  XmlSerializer plain, forced;
  ASSERT_EQ(fs->url("/p", QxUrlFlag::kNoMru)->write_flags(plain, nullptr, false), QEL_OK);
  EXPECT_EQ(utf8(plain.to_text()), "<flags no_mru=\"yes\" />");
  ASSERT_EQ(fs->url("/p")->write_flags(forced, nullptr, true), QEL_OK);
  EXPECT_EQ(utf8(forced.to_text()), "<flags auto_delete=\"no\" no_mru=\"no\" read_only=\"no\" />");
  // No "flags" element: success, no flag.
  XmlSerializer bare;
  ASSERT_EQ(bare.load_text(QEL_STR(u"<url url=\"/q\"/>")), QEL_OK);
  // Starting with the three flags set shows that a missing element clears them and does not just
  // leave them.
  QxUrlPtr unflagged = fs->url("/", QxUrlFlag::kAll);
  ASSERT_EQ(unflagged->load(bare, QEL_STR(u"url"), nullptr), QEL_OK);
  EXPECT_EQ(unflagged->flags(), 0u);
  EXPECT_EQ(path_of(unflagged), "/q");
  // A flag that is no boolean fails the read.
  XmlSerializer bad;
  ASSERT_EQ(bad.load_text(QEL_STR(u"<url><flags read_only=\"maybe\"/></url>")), QEL_OK);
  Node* element = nullptr;
  ASSERT_EQ(bad.open_element(nullptr, QEL_STR(u"url"), &element), QEL_OK);
  // read_flags takes the element that contains "flags", not "flags" itself.
  EXPECT_EQ(unflagged->read_flags(bad, element), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(unflagged->flags(), 0u);
}

TEST(VfsObjectModel, WaitRuleWithRunnablesOnThePool) {
  QelSmartPtr<QelThreadPool> pool(new QelThreadPool(-1, 2));
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  fs->set_pool(pool.get());
  VqNoUserInterface& silent = vq_no_user_interface();

  // 0: the runnable ends with success and the rename happened.
  fs->open_gate(true);
  // The gate decides whether the runnables of this file system can end: open, a rename runs
  // through; closed, it stays pending until the gate opens.
  EXPECT_EQ(fs->rename_and_wait(fs->url("/a/b/f.txt").get(), fs->url("/a/g.txt").get(), 0, &silent).code(), QEL_OK);
  EXPECT_TRUE(fs->has("/a/g.txt"));
  // The runnable's own failure comes through.
  EXPECT_EQ(fs->rename_and_wait(fs->url("/none").get(), fs->url("/a/h").get(), 0, &silent).code(),
            QEL_ERR_NOT_FOUND);
  // What rename tells at once is returned without a runnable.
  EXPECT_EQ(fs->rename_and_wait(fs->url("/a/g.txt").get(), fs->url("/a/b").get(), 0, &silent).code(),
            QEL_ERR_EXISTS);

  // 1033: no user interface, a runnable that has not ended.
  fs->open_gate(false);
  // The holder is kept to the end of the test: the same pending rename serves the checks for a
  // missing user interface, the time-out, the stop and at last the success.
  QelSmartPtr<QelRunnable> pending;
  ASSERT_EQ(fs->rename(fs->url("/a/g.txt").get(), fs->url("/a/i.txt").get(), 0, nullptr, pending).code(), QEL_OK);
  ASSERT_TRUE(pending);
  // The call must come back although the runnable cannot end, as this same thread opens the gate
  // only further down.
  EXPECT_EQ(wait_for_runnable(pending, nullptr, -1).code(), QEL_ERR_NO_USER_INTERFACE);
  EXPECT_EQ(fs->rename_and_wait(fs->url("/a/b").get(), fs->url("/a/c").get(), 0, nullptr).code(),
            QEL_ERR_NO_USER_INTERFACE);
  // 1030: a time-out while the user interface lets the work go on.
  EXPECT_EQ(wait_for_runnable(pending, &silent, 30).code(), QEL_ERR_TIMEOUT);
  // 1004: the breaker says stop.
  Stopping stopping;
  stopping.go = false;
  // A stop, like the time-out above, ends the wait and not the runnable: the same rename still
  // succeeds once the gate is open.
  EXPECT_EQ(wait_for_runnable(pending, &stopping, -1).code(), QEL_ERR_CANCELED);
  // A file of its own is needed, since "/a/g.txt" is already the source of the pending rename.
  fs->add_file("/other");
  EXPECT_EQ(fs->rename_and_wait(fs->url("/other").get(), fs->url("/other2").get(), 0, &stopping).code(),
            QEL_ERR_CANCELED);
  // Once the gate opens the pending rename ends; without a user interface
  // an ended runnable gives its result.
  fs->open_gate(true);
  Stopping patient;
  // This wait lasts until the rename has ended, and the next line relies on it: with no user
  // interface, only an ended runnable gives its result.
  EXPECT_EQ(wait_for_runnable(pending, &patient, -1).code(), QEL_OK);
  EXPECT_EQ(wait_for_runnable(pending, nullptr, 0).code(), QEL_OK);
  EXPECT_TRUE(fs->has("/a/i.txt"));
  // An empty holder is 0; a runnable born ended with an error gives it at
  // once, with its description, also without a user interface.
  EXPECT_EQ(wait_for_runnable(QelSmartPtr<QelRunnable>(), nullptr, -1).code(), QEL_OK);
  QelSmartPtr<QelRunnable> failed(new QelDummyRunnable(QelError(QEL_ERR_BROKEN_PIPE, QEL_STR(u"pipe closed"))));
  // Building the error may have set the text already; clearing it here shows that the wait puts it
  // in place.
  QelError::clear_thread_description();
  EXPECT_EQ(wait_for_runnable(failed, nullptr, -1).code(), QEL_ERR_BROKEN_PIPE);
  EXPECT_EQ(description(), "pipe closed");
  pool->request_stop();
}

TEST(VfsObjectModel, OperationsNotOfferedAnswer1091) {
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  QxUrlPtr a = fs->url("/a"), b = fs->url("/a/b");
  QelSmartPtr<QelRunnable> runnable;
  // A braced list is evaluated from left to right, so the index printed on a failure is the place
  // of the call in this list.
  const QelError results[] = {
      fs->copy(a.get(), b.get(), nullptr, runnable),
      fs->copy_and_wait(a.get(), b.get(), nullptr),
      fs->reserved_1(nullptr, nullptr, nullptr),
      fs->reserved_2(nullptr, nullptr, nullptr),
      fs->get(a.get(), QEL_STR(u"/tmp/x"), nullptr, runnable),
      fs->put(QEL_STR(u"/tmp/x"), a.get(), nullptr, runnable),
      [&] {
        // watch_item needs a holder for its handle, so a lambda called at once supplies one and
        // hands back just the error.
        QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
        return fs->watch_item(a.get(), nullptr, true, handle, 7);
      }(),
      fs->scc_do(a.get(), 1, QelDescStr(), nullptr, nullptr, runnable),
      fs->scc_do_and_wait(a.get(), 1, QelDescStr(), nullptr, nullptr),
      fs->reserved_3(nullptr),
      fs->reserved_4(nullptr),
      fs->reserved_5(nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i].code(), QEL_ERR_NOT_SUPPORTED) << i;
  // The text is emptied first, so the check after the call shows that this refusal comes with a
  // code and no text.
  QelError::set_thread_description(QelError::Description());
  EXPECT_EQ(fs->reserved_5(nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(description(), "");
  EXPECT_FALSE(runnable);
  EXPECT_EQ(fs->get_scc_capabilities(), 0u);
  EXPECT_EQ(fs->get_max_connections(), 0);
  // The default create_folder with a holder leaves it as it was and is
  // done when it returns.
  QelSmartPtr<QelRunnable> kept(new QelDummyRunnable);
  QelRunnable* before = kept.get();
  // Neither "/n" nor "/n/m" was in the tree, so finding the folder right after the call shows that
  // the work was not put off.
  fs->create_folder(fs->url("/n/m").get(), QxOpenMode::kOpenAlways, 1, nullptr, kept);
  EXPECT_EQ(kept.get(), before);
  EXPECT_TRUE(fs->has("/n/m"));
  // A URL of another file system is refused by name.
  QelSmartPtr<TestFileSystem> other = make_file_system();
  try {
    static_cast<void>(fs->bind_url(other->url("/a").get()));
    ADD_FAILURE() << "another file system's URL was bound";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(description(), "TestFileSystem::bind_url called with wrong URL");
  }
}

TEST(VfsObjectModel, UrlMembersAndHelpers) {
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  QxUrlPtr folder = fs->url("/a/b"), file = fs->url("/a/b/f.txt"), missing = fs->url("/a/z");
  EXPECT_EQ(utf8(folder->get_class_name()), "URL");
  EXPECT_TRUE(folder->is_regular_object());
  // Both start as true, so the default must set them to false and not merely return false.
  bool in = true, out = true;
  EXPECT_FALSE(folder->get_stream_kind(in, out));
  EXPECT_FALSE(in || out);
  // Remembered lists take none of the auto-delete or no_mru URLs.
  EXPECT_TRUE(folder->is_mru_eligible());
  EXPECT_FALSE(fs->url("/a", QxUrlFlag::kAutoDelete)->is_mru_eligible());
  EXPECT_FALSE(fs->url("/a", QxUrlFlag::kNoMru)->is_mru_eligible());
  EXPECT_TRUE(fs->url("/a", QxUrlFlag::kReadOnly)->is_mru_eligible());
  EXPECT_TRUE(fs->url("/a", QxUrlFlag::kAutoDelete)->is_auto_delete());
  EXPECT_FALSE(folder->is_transient());
  CQELFileName text;
  folder->get_key_text(text);
  EXPECT_EQ(utf8(text.get_path()), "test:///a/b");
  QelDescStr display;
  folder->get_display_string(display);
  EXPECT_EQ(utf8(display), "/a/b");
  QxUrlPtr derived;
  EXPECT_EQ(folder->derive_url(file.get(), derived).code(), QEL_ERR_NOT_IMPLEMENTED);

  // Folders, files and what is missing.
  bool is_folder = false;
  EXPECT_EQ(folder->is_folder(is_folder, nullptr, false).code(), QEL_OK);
  EXPECT_TRUE(is_folder);
  // The flag is still true from the folder, so the file must turn it back to false. A missing
  // item, next, is an error and not a plain false.
  EXPECT_EQ(file->is_folder(is_folder, nullptr, false).code(), QEL_OK);
  EXPECT_FALSE(is_folder);
  EXPECT_EQ(missing->is_folder(is_folder, nullptr, false).code(), QEL_ERR_NOT_FOUND);
  // The answer has three values: 1 for a folder, 0 for a file or a missing item, 2 when the item
  // cannot be bound and so nothing can be told. is_folder returns the error in that last case.
  EXPECT_EQ(folder->is_object_folder(), 1);
  EXPECT_EQ(file->is_object_folder(), 0);
  EXPECT_EQ(missing->is_object_folder(), 0);
  fs->set_root_bindable(false);
  EXPECT_EQ(fs->url("/")->is_object_folder(), 2);
  EXPECT_EQ(fs->url("/")->is_folder(is_folder, nullptr, false).code(), QEL_ERR_ACCESS_DENIED);
  fs->set_root_bindable(true);

  // Without a file system: bind throws, the others return 1003.
  QxUrlPtr orphan(new TestUrl(nullptr, "/a"));
  try {
    static_cast<void>(orphan->bind());
    ADD_FAILURE() << "bound without a file system";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(description(), "URL with no file system associated in bind");
  }
  QxUrlPtr parent;
  EXPECT_EQ(orphan->get_parent(parent).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(description(), "URL with no file system associated in bind");
  EXPECT_EQ(orphan->is_folder(is_folder, nullptr, false).code(), QEL_ERR_INCONSISTENT);
  orphan->reset_connection();

  // Parents, siblings and children.
  ASSERT_EQ(file->get_parent(parent).code(), QEL_OK);
  EXPECT_EQ(path_of(parent), "/a/b");
  // Asked directly, the root has no parent, although find_existing_ancestor gives the root for the
  // same start.
  EXPECT_EQ(fs->url("/")->get_parent(parent).code(), QEL_ERR_BAD_PATH_JOIN);
  QxUrlPtr sibling;
  // "/a/c" is not in the tree: a sibling is formed from the name without the item having to exist.
  ASSERT_EQ(fs->get_sibling(folder.get(), QEL_STR(u"c"), sibling).code(), QEL_OK);
  EXPECT_EQ(path_of(sibling), "/a/c");
  QelSmartPtr<IQxDCFileSystemItem> item = fs->url("/a")->bind();
  ASSERT_TRUE(item);
  // A bound item shows its kind by which side it offers: a folder has get_folder and a null
  // get_file.
  ASSERT_NE(item->get_folder(), nullptr);
  EXPECT_EQ(item->get_file(), nullptr);
  QelSmartPtr<IQxDCFolderContents> listing;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(listing, QelDateTime(), nullptr, runnable, 0);
  ASSERT_TRUE(listing);
  // Only "/a/b" is counted; "/a/b/f.txt" lies one level deeper. Index 1 is therefore past the end,
  // and get answers false for it.
  ASSERT_EQ(listing->count(), 1u);
  IQxDCFileSystemItem::SFileMetaData record;
  ASSERT_TRUE(listing->get(record, 0));
  EXPECT_FALSE(listing->get(record, 1));
  QxUrlPtr child;
  ASSERT_EQ(item->get_child_url(record, child).code(), QEL_OK);
  EXPECT_TRUE(child->equals(folder.get()));
  // Settable attributes come from the file system; a file's size from its
  // metadata.
  uint32_t settable = 0;
  ASSERT_EQ(item->get_settable_attributes(settable).code(), QEL_OK);
  EXPECT_EQ(settable, QxFileAttr::kFileAttrReadWrite | QxFileAttr::kFileAttrHidden);
  QelSmartPtr<IQxDCFileSystemItem> file_item = file->bind();
  ASSERT_NE(file_item->get_file(), nullptr);
  EXPECT_EQ(file_item->get_file()->get_size(), 12.0);
  EXPECT_EQ(file_item->set_dates(nullptr, nullptr, nullptr, nullptr).code(), QEL_ERR_NOT_SUPPORTED);

  // Equality and hash of dictionary keys.
  EXPECT_TRUE(urls_equal(nullptr, nullptr));
  // Null is a permitted key: two nulls are equal, a null equals no URL from either side, and its
  // hash is 0.
  EXPECT_FALSE(urls_equal(nullptr, folder.get()));
  EXPECT_FALSE(urls_equal(folder.get(), nullptr));
  EXPECT_TRUE(urls_equal(folder.get(), fs->url("/a/b").get()));
  EXPECT_FALSE(urls_equal(folder.get(), file.get()));
  EXPECT_EQ(url_hash(nullptr), 0u);
  // Two separate objects for one path must hash alike, or a dictionary would miss a key that
  // urls_equal accepts.
  EXPECT_EQ(url_hash(folder.get()), url_hash(fs->url("/a/b").get()));
  // The second argument tells whether a URL counts as containing itself; it does not turn the
  // relation round, so a file still does not contain its folder.
  EXPECT_TRUE(folder->contains(file.get(), false));
  EXPECT_FALSE(folder->contains(folder.get(), false));
  EXPECT_TRUE(folder->contains(folder.get(), true));
  EXPECT_FALSE(file->contains(folder.get(), true));
}

TEST(VfsObjectModel, CopiesCountsAndAttachedUrls) {
  QelSmartPtr<TestFileSystem> fs = make_file_system();
  QxUrlPtr attached = fs->url("/bare-name");
  SQxUrlCreation creation;
  // 0x10 is not one of the known flags, and the check below finds it masked out.
  creation.flags = QxUrlFlag::kAutoDelete | QxUrlFlag::kNoMru | 0x10;
  creation.attached.push_back(attached);
  QxUrlPtr url(new TestUrl(fs.get(), "/a/tmp", creation));
  EXPECT_EQ(url->flags(), QxUrlFlag::kAutoDelete | QxUrlFlag::kNoMru);
  EXPECT_EQ(url->reference_count(), 1);
  // The creation record and the URL each hold the attached URL.
  EXPECT_EQ(attached->reference_count(), 3);
  QxUrlPtr copy = url->clone();
  EXPECT_TRUE(copy->equals(url.get()));
  EXPECT_EQ(copy->flags(), url->flags());
  EXPECT_EQ(copy->attached_urls().count(), 1u);
  // Four holders now: the variable attached, the creation record, the URL and its clone, which has
  // its own copy of the list.
  EXPECT_EQ(attached->reference_count(), 4);
  copy.reset();
  url.reset();
  creation.attached.clear();
  EXPECT_EQ(attached->reference_count(), 1);

  // The counted root deletes at zero.
  struct Probe : IQxDCFolderContents {
    explicit Probe(bool& gone) : flag(gone) {}
    ~Probe() override { flag = true; }
    bool& flag;
  };
  // Declared outside the block, because Probe writes to it from its destructor and the check comes
  // after the object is gone.
  bool gone = false;
  {
    QelSmartPtr<IQxDCFolderContents> held(new Probe(gone));
    EXPECT_EQ(held->ref_count(), 1);
    QelSmartPtr<IQxDCFolderContents> again = held;
    EXPECT_EQ(held->ref_count(), 2);
  }
  EXPECT_TRUE(gone);
  struct Handle : IQxDCFileSystem::KeepAlive {
    explicit Handle(int& n) : ended(n) {}
    void unregister() override { ++ended; }
    // The destructor calls Handle's own unregister, so dropping the last reference is enough to
    // end the registration, and it counts one end.
    ~Handle() override { unregister(); }
    int& ended;
  };
  int ended = 0;
  {
    QelRefPtr<IQxDCFileSystem::KeepAlive> handle(new Handle(ended));
    EXPECT_EQ(handle->reference_count(), 1);
  }
  EXPECT_EQ(ended, 1);
  // The search parameters are a class name that can be made.
  wxObject* made = wxCreateDynamicObject("IQxDCFileSystemSearchParameters");
  EXPECT_NE(made, nullptr);
  delete made;
}

namespace {

// A stream that keeps the defaults but Close, whose answer the test sets.
class DefaultStream final : public IQxDCFileStream {
 public:
  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override { out.reset(); }
  QelError Close() override {
    if (close_code == QEL_OK) return QelError(QEL_OK);
    return QelError(close_code, QEL_STR(u"close failed"));
  }
  int32_t close_code = QEL_OK;
};

// A plug-in that keeps the defaults.
class DefaultPlugin final : public IQxDCFileSystemPlugin {
 public:
  bool make_url(const QelDescStr&, const SQxUrlCreation&, int32_t&, QxUrlPtr*, QelScriptableObject*) override {
    return false;
  }
  void append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) override {}
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return nullptr;
  }
};

}  // namespace

TEST(VfsObjectModel, StreamAndPluginDefaults) {
  QelSmartPtr<DefaultStream> stream(new DefaultStream);
  EXPECT_EQ(stream->set_breaker(nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(description(), "set_breaker not supported");
  // These defaults throw a QelError where set_breaker, Abandon and Commit return one, so each call
  // is wrapped to run inside a try block.
  const struct {
    const char* message;
    std::function<void()> call;
  } throwing[] = {
      {"CQELIODesc does not have Length", [&] { static_cast<void>(stream->Length()); }},
      {"CQELIODesc does not have Seek", [&] { static_cast<void>(stream->Seek(0, 0)); }},
      // Tell is a Seek by 0 from the current position.
      {"CQELIODesc does not have Seek", [&] {
         uint64_t at = 0;
         static_cast<void>(stream->Tell(&at));
       }},
  };
  for (const auto& row : throwing) {
    try {
      row.call();
      ADD_FAILURE() << row.message;
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_NOT_SUPPORTED);
      EXPECT_EQ(description(), row.message);
    }
  }
  // The throwing calls above left text behind; it is emptied so that an empty text after Abandon
  // and Commit means they set none.
  QelError::set_thread_description(QelError::Description());
  EXPECT_EQ(stream->Abandon().code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(stream->Commit().code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(description(), "");
  // The holder starts filled, so finding it empty shows that the default resets it.
  QelSmartPtr<QelRunnable> pending(new QelDummyRunnable);
  stream->get_pending_runnable(pending);
  EXPECT_FALSE(pending);
  QxUrlPtr url;
  stream->get_url(url);
  EXPECT_FALSE(url);
  // The committing close fails here (Commit answers 1091): a runnable born
  // ended carries it; a plain close that succeeds hands back none, one that
  // fails its error with its description.
  QelSmartPtr<QelRunnable> closing;
  stream->close_async_1(closing);
  ASSERT_TRUE(closing);
  EXPECT_TRUE(closing->is_ended());
  EXPECT_EQ(wait_for_runnable(closing, nullptr, -1).code(), QEL_ERR_NOT_SUPPORTED);
  // closing still holds the failed runnable of the call before, so an empty holder here shows a
  // reset, and that this close does not go through Commit.
  stream->close_async_2(closing);
  EXPECT_FALSE(closing);
  stream->close_code = QEL_ERR_BROKEN_PIPE;
  stream->close_async_2(closing);
  ASSERT_TRUE(closing);
  // Cleared after the close, so the text read below must have been set by get_result.
  QelError::clear_thread_description();
  EXPECT_EQ(closing->get_result().code(), QEL_ERR_BROKEN_PIPE);
  EXPECT_EQ(description(), "close failed");

  QelSmartPtr<DefaultPlugin> plugin(new DefaultPlugin);
  EXPECT_FALSE(plugin->is_fallback());
  QxUrlPtr mapped;
  EXPECT_FALSE(plugin->translate_mapped_url(nullptr, QelDescStr(), mapped));
  EXPECT_FALSE(plugin->auto_detect(nullptr, nullptr));
  // The id and the provider below start filled for the same reason as the holders above: the
  // defaults must empty them.
  QelDescStr id = QEL_STR(u"x");
  plugin->get_plugin_id(id);
  EXPECT_TRUE(id.is_empty());
  QelSmartPtr<IQxDCUnknown> provider(new IQxDCFolderContents);
  plugin->create_panel_provider(provider);
  EXPECT_FALSE(provider);
  // These calls have nothing to return; the test only needs them to come back, with a null
  // argument too.
  plugin->load_settings(nullptr);
  plugin->save_settings(nullptr, 0);
  plugin->shutdown();
  plugin->stop_worker();
}
