// Local URLs: texts made into paths, the text form, equality, hash and
// containment (case-sensitive), composition with its error, the flags and
// keepers a composed URL takes, the XML form, and the deletion of
// auto_delete files and folders kept alive by the URLs made inside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/command_output.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs_test_fs.h"
#include "vfs_test_interpreter.h"
#include "vfs_test_tree.h"
#include "vfs_test_util.h"

using vfs_test::TempTree;
using vfs_test::utf8;

namespace {

// The size of the string is not passed on, only its c_str() and -1, so this suits texts without an
// embedded NUL.
QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }

// A refused text is recorded but does not stop the test, and the result is then null. path_of()
// copes with that, while callers that use -> directly need a text that is accepted.
QxUrlPtr local(const std::string& s, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  EXPECT_TRUE(qx_make_local_url(text(s), creation, &url, nullptr)) << s;
  return url;
}

std::string path_of(const QxUrlPtr& url) {
  if (!url) return "<none>";
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

// Gives an empty string when getcwd() fails, which includes a directory whose path does not fit
// the buffer with its terminator.
std::string cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// access() follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(VfsLocalUrl, TextsMadeIntoPaths) {
  const struct {
    std::string text;
    std::string path;
  } rows[] = {
      {"/tmp/x", "/tmp/x"},
      {"file:///tmp/x", "/tmp/x"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},  // the scheme and its colon alone
      {"/tmp/x/", "/tmp/x"},
      {"/", "/"},
      {"/a/./b/../c", "/a/c"},
      {"file:///tmp/My%20Files", "/tmp/My%20Files"},  // taken literally
      {"/tmp/back\\slash", "/tmp/back\\slash"},      // a name character here
      {"a.txt", cwd() + "/a.txt"},
      {"fil", cwd() + "/fil"},
  };
  // Each row makes two checks: local() expects the text to be accepted, and the path must come out
  // normalized. Relative rows are joined to the working directory read when the table was built.
  for (const auto& row : rows) EXPECT_EQ(path_of(local(row.text)), row.path) << row.text;
  QxUrlPtr none;
  EXPECT_FALSE(qx_make_local_url(QelDescStr(), SQxUrlCreation(), &none, nullptr));
  // Asked only whether the text is handled: nothing is built.
  EXPECT_TRUE(qx_make_local_url(QEL_STR(u"x"), SQxUrlCreation(), nullptr, nullptr));

  CQELFileName browser;
  local("/tmp/My Files/a.txt")->get_browser_path(browser);
  EXPECT_EQ(utf8(browser.get_path()), "file:///tmp/My Files/a.txt");
  QelDescStr display;
  local("/tmp/a")->get_display_string(display);
  EXPECT_EQ(utf8(display), "/tmp/a");
  // The two masks differ by 0x3: a read-only URL loses the two lowest bits and keeps the others.
  EXPECT_EQ(local("/tmp/a")->get_capabilities(), 0x2A83u);
  EXPECT_EQ(local("/tmp/a", QxUrlFlag::kReadOnly)->get_capabilities(), 0x2A80u);
}

TEST(VfsLocalUrl, EqualityHashAndContainment) {
  // Held for the whole test. The URLs it is compared with are temporaries, which live until the
  // end of their full expression, long enough for the raw pointer from get().
  const QxUrlPtr work = local("/w/Work");
  EXPECT_TRUE(work->equals(local("/w/Work/").get()));
  // Equal URLs must have equal hashes, so the scheme has to be gone before the path is hashed.
  EXPECT_EQ(work->hash(), local("file:///w/Work").get()->hash());
  EXPECT_FALSE(work->equals(local("/w/work").get()));  // case-sensitive, like the file system
  // or_equal matters only for the same path: "/w/Work" is contained with true and not with false.
  // "/w/Workshop" starts with the same characters but does not continue with a separator, so a
  // plain prefix comparison would wrongly accept it.
  const struct {
    const char* inner;
    bool or_equal;
    bool contained;
  } rows[] = {
      {"/w/Work/a.txt", false, true}, {"/w/Work", false, false}, {"/w/Work", true, true},
      {"/w/Workshop", true, false},   {"/w/work/a.txt", true, false}, {"/w", true, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(work->contains(local(row.inner).get(), row.or_equal), row.contained) << row.inner;
  // The root already ends in a separator, so adding another before comparing would look for "//"
  // and miss "/a".
  EXPECT_TRUE(local("/")->contains(local("/a").get(), false));
  // Another kind of URL is neither equal nor contained.
  QelSmartPtr<vfs_test::TestFileSystem> other(new vfs_test::TestFileSystem);
  EXPECT_FALSE(work->equals(other->url("/w/Work").get()));
  EXPECT_FALSE(work->contains(other->url("/w/Work/a").get(), true));
  EXPECT_FALSE(work->equals(nullptr));
}

TEST(VfsLocalUrl, Composition) {
  FileSystemDataCollector* fs = FileSystemDataCollector::get_instance();
  QxUrlPtr out;
  const struct {
    const char* base;
    const char* steps;
    const char* path;
  } rows[] = {
      {"/w/a.txt", "../b.txt", "/w/b.txt"},
      {"/w", "sub/./f", "/w/sub/f"},
      {"/w/a", "..", "/w"},
      {"/w", "..", "/"},
      {"/w", "", "/w"},
  };
  // The last name of the base counts as a step of its own, even when it looks like a file:
  // "/w/a.txt" with "../b.txt" first goes up to "/w" and then down to "/w/b.txt".
  for (const auto& row : rows) {
    // This stops at the first failure because out is shared by the rows, and path_of() could
    // otherwise look at what an earlier row left there.
    ASSERT_EQ(fs->get_relative_url(local(row.base).get(), text(row.steps), out).code(), QEL_OK) << row.steps;
    EXPECT_EQ(path_of(out), row.path) << row.base << " + " << row.steps;
  }
  // Going up from "/w" to "/" is accepted above; one step more has nowhere to go. The code is
  // returned, while the text is read from the thread's description, before another error can
  // replace it.
  EXPECT_EQ(fs->get_relative_url(local("/").get(), QEL_STR(u".."), out).code(), QEL_ERR_BAD_PATH_JOIN);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "could not compose steps .. to path /, leading to wrong path.");
  QelSmartPtr<vfs_test::TestFileSystem> other(new vfs_test::TestFileSystem);
  EXPECT_EQ(fs->get_relative_url(other->url("/a").get(), QEL_STR(u"b"), out).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "URL not supported by this file system");

  // no_mru and read_only pass on, auto_delete never.
  ASSERT_EQ(fs->get_relative_url(local("/w", QxUrlFlag::kAll).get(), QEL_STR(u"f"), out).code(), QEL_OK);
  EXPECT_EQ(out->flags(), QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly);
  EXPECT_TRUE(out->is_transient());  // kept by the auto_delete folder it lies in
  EXPECT_FALSE(out->is_mru_eligible());
  // "/w/x" with "../y" gives "/w/y", beside the auto_delete folder, so the new URL has no reason
  // to keep it alive.
  ASSERT_EQ(fs->get_relative_url(local("/w/x", QxUrlFlag::kAutoDelete).get(), QEL_STR(u"../y"), out).code(), QEL_OK);
  EXPECT_FALSE(out->is_transient());  // a sibling is not inside it
  QxUrlPtr derived;
  // A URL of the same file system comes back as the same object, not as an equal copy, hence the
  // comparison of pointers.
  ASSERT_EQ(local("/w")->derive_url(out.get(), derived).code(), QEL_OK);
  EXPECT_EQ(derived.get(), out.get());
}

TEST(VfsLocalUrl, AutoDeleteFoldersOutliveTheUrlsInsideThem) {
  TempTree tree;
  const std::string folder = tree.folder("temp.dir");
  tree.folder("temp.dir/sub");
  const std::string inner = tree.file("temp.dir/sub/f.txt", "x");
  ::chmod(inner.c_str(), 0444);  // a read-only file goes too
  const std::string lone = tree.file("lone.tmp", "y");
  const std::string outside = tree.folder("outside");
  tree.file("outside/kept.txt", "k");
  // The link lies inside the folder to be deleted and points out of it. The deletion has to remove
  // the link itself; following it would take kept.txt along.
  tree.link("temp.dir/to-outside", outside);

  // Declared outside the block so that it outlives temp and becomes the last URL that holds the
  // folder.
  QxUrlPtr composed;
  {
    QxUrlPtr temp = make_local_url(text(folder), true);
    // The second argument of make_local_url() asks for auto_delete, and no_mru comes with it.
    EXPECT_EQ(temp->flags(), QxUrlFlag::kAutoDelete | QxUrlFlag::kNoMru);
    ASSERT_EQ(FileSystemDataCollector::get_instance()->get_relative_url(temp.get(), QEL_STR(u"sub/f.txt"), composed)
                  .code(),
              QEL_OK);
  }
  EXPECT_TRUE(exists(inner)) << "the folder went while a URL inside it lived";
  // Cleared first, so that the text found after the deletion can only be the one set by the next
  // error.
  QelError::clear_thread_description();
  { const QelError keep(QEL_ERR_EXISTS, QEL_STR(u"travelling")); }
  // Dropping the last URL inside the folder is what triggers the deletion, with all of its
  // contents.
  composed.reset();
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "travelling");  // the deletion kept it
  EXPECT_EQ(vfs_test::read_file(outside + "/kept.txt"), "k");
  { QxUrlPtr temp = make_local_url(text(lone), true); }
  EXPECT_FALSE(exists(lone));
  // A URL that lost its object deletes nothing and says nothing.
  { QxUrlPtr gone = make_local_url(text(tree.at("never")), true); }
}

TEST(VfsLocalUrl, XmlForm) {
  // The ampersand has to be escaped in the XML and come back unchanged, and kAll offers every flag
  // to the writer.
  const QxUrlPtr url = local("/tmp/My Files/a&b.txt", QxUrlFlag::kAll);
  XmlSerializer serializer;
  ASSERT_EQ(url->save(serializer, QEL_STR(u"url"), nullptr, false), QEL_OK);
  const std::string xml = utf8(serializer.to_text());
  // The check by an outside parser runs only where xmllint is installed; the round trip below runs
  // everywhere.
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    const std::string file = vfs_test::write_temp("local_url.xml", xml);
    EXPECT_EQ(command_output("xmllint --xpath 'concat(/url/@url, \",\", /url/flags/@read_only)' " + file),
              "/tmp/My Files/a&b.txt,yes\n");
  }
  QxUrlPtr loaded(new IQxFileSystemDCUrl);
  XmlSerializer reader;
  ASSERT_EQ(reader.load_text(QelDescStr(xml.c_str(), -1, QelEncoding::utf8)), QEL_OK);
  // The element name must be the one given to save(), and the text has to be parsed by load_text()
  // before.
  ASSERT_EQ(loaded->load(reader, QEL_STR(u"url"), nullptr), QEL_OK);
  EXPECT_TRUE(loaded->equals(url.get()));
  EXPECT_EQ(loaded->hash(), url->hash());
  EXPECT_EQ(loaded->flags(), QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly);  // never auto_delete
  QelSmartPtr<IQxDCFileSystem> file_system;
  loaded->get_file_system(file_system);
  // The cast picks the same base class as the smart pointer, since the class is also used as an
  // IQxDCFileSystemPlugin.
  EXPECT_EQ(file_system.get(), static_cast<IQxDCFileSystem*>(FileSystemDataCollector::get_instance()));
}

TEST(VfsLocalUrl, TheFallbackPluginAndTemporaryFolders) {
  register_local_file_system_plugin();
  ASSERT_EQ(find_fallback_plugin(), static_cast<IQxDCFileSystemPlugin*>(FileSystemDataCollector::get_instance()));
  QxUrlPtr url;
  ASSERT_TRUE(create_url_from_string(url, QEL_STR(u"file:///tmp/x/"), SQxUrlCreation()));
  EXPECT_EQ(path_of(url), "/tmp/x");
  EXPECT_FALSE(create_url_from_string(url, QelDescStr(), SQxUrlCreation()));
  {
    // These references end with the block, before the plug-ins are released at the end of the
    // test.
    QelSmartPtr<IQxDCFileSystemPlugin> plugin;
    QelSmartPtr<IQxDCFileSystem> file_system;
    local("/tmp")->get_file_system(file_system);
    file_system->get_plugin(plugin);
    EXPECT_TRUE(plugin->is_fallback());
    // Starts non-empty, so that an empty result shows that get_plugin_id() really wrote to it.
    QelDescStr id = QEL_STR(u"x");
    plugin->get_plugin_id(id);
    EXPECT_TRUE(id.is_empty());
  }

  // A temporary folder: an existing ".dir" folder inside a 0700 folder of
  // ours, deleted with its URL.
  std::string folder;
  {
    QxUrlPtr temp = make_temporary_url(true, QelDescStr());
    ASSERT_TRUE(temp);
    // The path is kept as text because it is needed after the URL, and the folder with it, has
    // gone.
    folder = path_of(temp);
    EXPECT_EQ(folder.substr(folder.size() - 4), ".dir");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    ASSERT_EQ(::stat(parent.c_str(), &info), 0);
    // The mask 07777 also keeps the set-user-ID, set-group-ID and sticky bits, so any of these
    // would fail the check as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Gives the deletion a folder that is not empty. The temporary stream is closed at the end of
    // the statement, before the URL goes.
    std::ofstream(folder + "/inside.txt") << "x";
  }
  EXPECT_FALSE(exists(folder));
  url.reset();
  release_file_system_plugins();  // the instance goes; the next use makes a new one
}

TEST(VfsLocalUrl, ScriptFields) {
  vfs_test::Interpreter interpreter;
  // The properties of a local URL: its path and the scheme "file".
  QelScriptableObject* object = interpreter.object_of(u"({})");
  ASSERT_NE(object, nullptr);
  local("/tmp/a b")->fill_script_object(interpreter.instance(), object);
  // The inner quotes are part of the expected text: they show that the member is a string.
  EXPECT_EQ(interpreter.member(*object, u"path"), "'/tmp/a b'");
  EXPECT_EQ(interpreter.member(*object, u"scheme"), "'file'");
  // URL fields with a path replace the text, percent-decoded (the registry
  // gives none to this fallback plug-in).
  QelScriptableObject* fields = interpreter.object_of(u"({path: '/tmp/from%20fields'})");
  ASSERT_NE(fields, nullptr);
  QxUrlPtr url;
  ASSERT_TRUE(qx_make_local_url(QEL_STR(u"/ignored"), SQxUrlCreation(), &url, fields));
  EXPECT_EQ(path_of(url), "/tmp/from fields");
  // Fields without a path leave the text in force, so "/kept" is used here while "/ignored" was
  // not.
  QelScriptableObject* empty = interpreter.object_of(u"({scheme: 'file'})");
  ASSERT_TRUE(qx_make_local_url(QEL_STR(u"/kept"), SQxUrlCreation(), &url, empty));
  EXPECT_EQ(path_of(url), "/kept");
}
