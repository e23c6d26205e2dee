// The plug-in registry over test plug-ins: the order in which texts are
// resolved (the fallback last, without the script object), the 1002 message,
// lazy creation once only (also with threads resolving at once), URLs
// edited in place, the walks at clean-up, the result-report hook, the VFS
// lock, and temporary URLs inside the private folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/log.h>

#include "common/command_output.h"
#include "script/qel_interpreter_instance.h"
#include "vfs/vfs_registry.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::TestUrl;
using vfs_test::utf8;

namespace {

// What happened, in order: "make web", "ask web fields", "shutdown local",
// "cleanup local", ...
// Threads may write at once.
struct Journal {
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    lines.clear();
  }
  std::string joined() {
    std::lock_guard<std::mutex> hold(lock);
    std::string all;
    for (const std::string& line : lines) all += (all.empty() ? "" : ", ") + line;
    return all;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

class TestPlugin;

// A test file system that reports its plug-in.
class PluginFileSystem final : public TestFileSystem {
 public:
  explicit PluginFileSystem(IQxDCFileSystemPlugin* plugin) : m_plugin(plugin) {}
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override { out = m_plugin; }

 private:
  IQxDCFileSystemPlugin* m_plugin;
};

// A URL that derives "<path>#derived" from the URL typed while it is
// current.
class DerivingUrl final : public TestUrl {
 public:
  using TestUrl::TestUrl;
  QelError derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) override {
    out = QxUrlPtr(new TestUrl(test_file_system(), static_cast<TestUrl*>(made)->path() + "#derived"));
    return QelError(QEL_OK);
  }
};

// Takes the texts that start with its prefix (the fallback: every text but
// the empty one, and the text "throw" makes it throw); the URL's path is
// the text after the prefix. "decline:" makes a URL and answers false.
class TestPlugin final : public IQxDCFileSystemPlugin {
 public:
  TestPlugin(std::string name, std::string prefix, bool fallback, Journal& journal)
      : m_name(std::move(name)), m_prefix(std::move(prefix)), m_fallback(fallback), m_journal(journal),
        m_file_system(new PluginFileSystem(this)) {}

  bool is_fallback() override { return m_fallback; }
  bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                QelScriptableObject* fields) override {
    const std::string t = utf8(text);
    m_journal.add("ask " + m_name + (fields ? " fields" : ""));
    EXPECT_EQ(reserved, 0);
    if (t == "throw" && m_fallback) throw QelError(QEL_ERR_BAD_FORMAT, u"malformed");
    if (t == "decline:" + m_name) {
      declined = QxUrlPtr(new TestUrl(m_file_system.get(), "/declined"));
      if (out) *out = declined;
      return false;
    }
    const bool mine = m_fallback ? !t.empty() : t.compare(0, m_prefix.size(), m_prefix) == 0;
    if (!mine) return false;
    if (out) *out = QxUrlPtr(new DerivingUrl(m_file_system.get(), t.substr(m_fallback ? 0 : m_prefix.size()), creation));
    return true;
  }
  bool translate_mapped_url(IQxDCVFSUrl*, const QelDescStr& text, QxUrlPtr& out) override {
    m_journal.add("translate " + m_name);
    if (utf8(text) != m_name) return false;
    out = QxUrlPtr(new TestUrl(m_file_system.get(), "/mapped"));
    return true;
  }
  void append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) override {}
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return QxUrlPtr();
  }
  void shutdown() override { m_journal.add("shutdown " + m_name); }
  void stop_worker() override { m_journal.add("stop " + m_name); }

  QxUrlPtr declined;

 private:
  std::string m_name;
  std::string m_prefix;
  bool m_fallback;
  Journal& m_journal;
  QelSmartPtr<PluginFileSystem> m_file_system;
};

// Registers a plug-in whose factory and cleanup write to the journal and
// count how often the factory ran.
struct Registration {
  std::atomic<int> made{0};
  TestPlugin* plugin = nullptr;
};

void register_test_plugin(Journal& journal, Registration& registration, const std::string& name,
                          const std::string& prefix, bool fallback, std::chrono::milliseconds delay = {}) {
  register_file_system_plugin(
      [&journal, &registration, name, prefix, fallback, delay](QxApp* app) -> IQxDCFileSystemPlugin* {
        EXPECT_EQ(app, get_file_system_application());
        if (delay.count()) std::this_thread::sleep_for(delay);
        ++registration.made;
        journal.add("make " + name);
        registration.plugin = new TestPlugin(name, prefix, fallback, journal);
        registration.plugin->add_reference();
        return registration.plugin;
      },
      [&journal, &registration, name] {
        journal.add("cleanup " + name);
        if (registration.plugin) registration.plugin->release();
        registration.plugin = nullptr;
      });
}

std::string path_of(const QxUrlPtr& url) { return url ? static_cast<TestUrl*>(url.get())->path() : "<none>"; }

std::string description() { return utf8(QelError::get_thread_description().text); }

// Any object stands for a script object of URL fields: the plug-ins only
// look at whether they got one.
QelScriptableObject* some_fields() {
  static int dummy = 0;
  return reinterpret_cast<QelScriptableObject*>(&dummy);
}

// The local (fallback), web and memory plug-ins in the application's order;
// released at the end of the scope.
struct Registered {
  Journal journal;
  Registration local, web, memory;
  Registered() {
    register_test_plugin(journal, local, "local", "", true);
    register_test_plugin(journal, web, "web", "web:", false);
    register_test_plugin(journal, memory, "memory", "memory:", false);
  }
  ~Registered() { release_file_system_plugins(); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
};

}  // namespace

TEST(VfsRegistry, ResolvesInOrderWithTheFallbackLast) {
  // Without a registry: empty, never an error.
  QxUrlPtr url;
  EXPECT_EQ(create_url_from_string(url, QEL_STR(u"web:/x"), SQxUrlCreation()), nullptr);

  Registered r;
  EXPECT_EQ(r.local.made + r.web.made + r.memory.made, 0);  // made on first use only
  SQxUrlCreation creation;
  creation.flags = QxUrlFlag::kNoMru;
  struct Case {
    const char16_t* text;
    const char* path;
    const char* journal;
  };
  const Case cases[] = {
      {u"web:/site/a", "/site/a", "make local, make web, make memory, ask web fields"},
      {u"memory:/m", "/m", "ask web fields, ask memory fields"},
      // The local plug-in is registered first but asked last, and without
      // the script object.
      {u"/home/u/f.txt", "/home/u/f.txt", "ask web fields, ask memory fields, ask local"},
      // A URL made by a plug-in that answers false is dropped.
      {u"decline:web", "decline:web", "ask web fields, ask memory fields, ask local"},
      // An empty text nobody takes: empty, no error.
      {u"", "<none>", "ask web fields, ask memory fields, ask local"},
  };
  for (const Case& c : cases) {
    r.journal.clear();
    IQxDCVFSUrl* made = create_url_from_string(url, QelDescStr(c.text), creation, some_fields());
    EXPECT_EQ(made, url.get());
    EXPECT_EQ(path_of(url), c.path) << utf8(QelDescStr(c.text));
    EXPECT_EQ(r.journal.joined(), c.journal) << utf8(QelDescStr(c.text));
    if (url) {
      EXPECT_EQ(url->reference_count(), 1);  // the caller's one reference
      EXPECT_EQ(url->flags(), QxUrlFlag::kNoMru);
    }
  }
  ASSERT_TRUE(r.web.plugin->declined);
  EXPECT_EQ(r.web.plugin->declined->reference_count(), 1);  // only the plug-in's own
  EXPECT_EQ(r.local.made + r.web.made + r.memory.made, 3);
  EXPECT_EQ(find_fallback_plugin(), r.local.plugin);

  // What a plug-in throws passes through; try_create_url_from_string
  // answers it and empties its holder.
  try {
    create_url_from_string(url, QEL_STR(u"throw"), SQxUrlCreation());
    ADD_FAILURE() << "no exception";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_BAD_FORMAT);
  }
  QxUrlPtr edited(new TestUrl(nullptr, "/kept"));
  EXPECT_EQ(try_create_url_from_string(nullptr, QEL_STR(u"throw"), edited).code(), QEL_ERR_BAD_FORMAT);
  EXPECT_FALSE(edited);
}

TEST(VfsRegistry, NobodyTakesTheText) {
  Journal journal;
  Registration web, memory;
  register_test_plugin(journal, web, "web", "web:", false);
  register_test_plugin(journal, memory, "memory", "memory:", false);
  QxUrlPtr url(new TestUrl(nullptr, "/old"));
  try {
    create_url_from_string(url, QEL_STR(u"ftp://host/x"), SQxUrlCreation());
    ADD_FAILURE() << "no exception";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(description(), "no file system plugin defined to handle url ftp://host/x");
  }
  EXPECT_FALSE(url);
  EXPECT_EQ(create_url_from_string(url, QelDescStr(u""), SQxUrlCreation()), nullptr);
  EXPECT_EQ(find_fallback_plugin(), nullptr);
  QxUrlPtr out;
  EXPECT_EQ(try_create_url_from_string(nullptr, QEL_STR(u"ftp://host/x"), out).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(description(), "no file system plugin defined to handle url ftp://host/x");
  release_file_system_plugins();
}

TEST(VfsRegistry, EditsUrlsInPlace) {
  Registered r;
  QxUrlPtr current;
  QxUrlPtr out(new TestUrl(nullptr, "/old"));
  // An empty text empties the holder.
  EXPECT_EQ(try_create_url_from_string(nullptr, QelDescStr(u""), out).code(), QEL_OK);
  EXPECT_FALSE(out);
  // Without a current URL: the new one.
  ASSERT_EQ(try_create_url_from_string(nullptr, QEL_STR(u"web:/site/a"), current).code(), QEL_OK);
  EXPECT_EQ(path_of(current), "/site/a");
  // The same plug-in: the current URL derives the new one.
  ASSERT_EQ(try_create_url_from_string(current.get(), QEL_STR(u"web:/site/b"), out).code(), QEL_OK);
  EXPECT_EQ(path_of(out), "/site/b#derived");
  // Another plug-in: the new URL as it is.
  ASSERT_EQ(try_create_url_from_string(current.get(), QEL_STR(u"memory:/m"), out).code(), QEL_OK);
  EXPECT_EQ(path_of(out), "/m");
  // A current URL whose file system has no plug-in is never the same one.
  QelSmartPtr<TestFileSystem> plain(new TestFileSystem);
  ASSERT_EQ(try_create_url_from_string(plain->url("/p").get(), QEL_STR(u"web:/c"), out).code(), QEL_OK);
  EXPECT_EQ(path_of(out), "/c");
}

TEST(VfsRegistry, CleanUpWalks) {
  Registered r;
  // Nothing made yet: translation makes nothing and finds nothing.
  QxUrlPtr out;
  EXPECT_FALSE(translate_mapped_url_any(nullptr, QEL_STR(u"memory"), out));
  EXPECT_EQ(r.journal.joined(), "");
  // The fallback is found with the plug-ins before it made, not those
  // after it.
  EXPECT_NE(find_fallback_plugin(), nullptr);
  EXPECT_EQ(r.journal.joined(), "make local");
  EXPECT_EQ(r.web.plugin, nullptr);
  r.journal.clear();
  QxUrlPtr url;
  create_url_from_string(url, QEL_STR(u"web:/x"), SQxUrlCreation());
  r.journal.clear();
  // Translation asks the made plug-ins in order, until one answers true.
  EXPECT_TRUE(translate_mapped_url_any(nullptr, QEL_STR(u"web"), out));
  EXPECT_EQ(path_of(out), "/mapped");
  EXPECT_EQ(r.journal.joined(), "translate local, translate web");
  r.journal.clear();
  stop_all_plugin_workers();
  EXPECT_EQ(r.journal.joined(), "stop local, stop web, stop memory");
  url.reset();
  out.reset();
  r.journal.clear();
  release_file_system_plugins();
  // Every plug-in made is shut down before the first cleanup; every entry
  // is cleaned up; the registry is gone.
  EXPECT_EQ(r.journal.joined(),
            "shutdown local, shutdown web, shutdown memory, cleanup local, cleanup web, cleanup memory");
  EXPECT_EQ(create_url_from_string(url, QEL_STR(u"web:/x"), SQxUrlCreation()), nullptr);
  EXPECT_EQ(find_fallback_plugin(), nullptr);
  r.journal.clear();
  stop_all_plugin_workers();
  release_file_system_plugins();
  EXPECT_EQ(r.journal.joined(), "");
}

TEST(VfsRegistry, ShutdownOnlyForPluginsMade) {
  Journal journal;
  Registration web;
  register_test_plugin(journal, web, "web", "web:", false);
  // A factory that makes nothing and an entry without factory: never made,
  // still cleaned up.
  int made_nothing = 0;
  register_file_system_plugin(
      [&made_nothing](QxApp*) -> IQxDCFileSystemPlugin* {
        ++made_nothing;
        return nullptr;
      },
      [&journal] { journal.add("cleanup nothing"); });
  register_file_system_plugin(nullptr, [&journal] { journal.add("cleanup bare"); });
  QxUrlPtr url;
  create_url_from_string(url, QEL_STR(u"web:/a"), SQxUrlCreation());
  EXPECT_EQ(path_of(url), "/a");
  url.reset();
  // A factory that made nothing is asked again next time.
  create_url_from_string(url, QEL_STR(u"web:/a"), SQxUrlCreation());
  url.reset();
  EXPECT_EQ(made_nothing, 2);
  EXPECT_EQ(web.made.load(), 1);
  journal.clear();
  stop_all_plugin_workers();
  release_file_system_plugins();
  EXPECT_EQ(journal.joined(), "stop web, shutdown web, cleanup web, cleanup nothing, cleanup bare");
}

TEST(VfsRegistry, ThreadsResolvingAtOnceMakeEachPluginOnce) {
  Journal journal;
  Registration local, web;
  // The factories take a while, so that the threads meet while they run.
  register_test_plugin(journal, local, "local", "", true, std::chrono::milliseconds(20));
  register_test_plugin(journal, web, "web", "web:", false, std::chrono::milliseconds(20));
  std::atomic<bool> go{false};
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      QxUrlPtr url;
      const std::string text = i % 2 ? "web:/t" + std::to_string(i) : "/local/t" + std::to_string(i);
      create_url_from_string(url, QelDescStr(text.c_str(), -1, QelEncoding::utf8), SQxUrlCreation());
      if (url && path_of(url).find("t" + std::to_string(i)) != std::string::npos) ++resolved;
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(resolved.load(), 6);
  EXPECT_EQ(local.made.load(), 1);
  EXPECT_EQ(web.made.load(), 1);
  release_file_system_plugins();
}

TEST(VfsRegistry, ResultReportHookAndVfsLock) {
  // The default: errors to the log at the error level, other codes nothing.
  struct Capture : wxLog {
    std::vector<std::string> errors;
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
      if (level == wxLOG_Error) errors.push_back(vfs_test::utf8(message));
    }
  };
  auto* capture = new Capture;
  wxLog* previous = wxLog::SetActiveTarget(capture);
  report_result(QelSavedError(QelError(QEL_ERR_NOT_FOUND, u"gone")), true, QEL_STR(u"Listing"));
  QelError::clear_thread_description();
  report_result(QelSavedError(QelError(QEL_OK)), true, QelDescStr());
  report_result(QEL_OK, QEL_STR(u"a status"), true, QelDescStr());
  report_result(1, QEL_STR(u"below the errors"), true, QelDescStr());
  wxLog::FlushActive();
  wxLog::SetActiveTarget(previous);
  ASSERT_EQ(capture->errors.size(), 1u);
  EXPECT_EQ(capture->errors[0], "Listing: gone");
  delete capture;

  // The application's hook sees every result with its text, a status of
  // code 0 included.
  static std::vector<std::pair<int32_t, std::string>> seen;
  seen.clear();
  const QxResultReporter before =
      set_result_report_hook([](int32_t code, const QelDescStr& text, bool, const QelDescStr&) {
        seen.emplace_back(code, vfs_test::utf8(text));
      });
  report_result(QEL_OK, QEL_STR(u"a status"), false, QelDescStr());
  report_result(QelSavedError(QelError(QEL_ERR_NOT_FOUND, u"gone")), false, QelDescStr());
  set_result_report_hook(before);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{QEL_OK, "a status"}, {QEL_ERR_NOT_FOUND, "gone"}}));

  // The module made the lock; it is recursive for the holder.
  ASSERT_NE(get_vfs_lock(), nullptr);
  QelLocker outer(get_vfs_lock());
  EXPECT_EQ(outer.lock(), QEL_OK);
  QelLocker inner(get_vfs_lock());
  EXPECT_EQ(inner.lock(0, 20), QEL_OK);
  EXPECT_EQ(get_application_interpreter(), get_thread_interpreter());
}

TEST(VfsRegistry, TemporaryUrlsInThePrivateFolder) {
  Registered r;
  const std::string folder = utf8(get_private_temp_directory());
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_EQ(utf8(get_private_temp_directory()), folder);  // made once

  // A folder: "<name>.dir" made beside its placeholder file, both inside
  // the private folder; the placeholder's URL goes with the result.
  QxUrlPtr url = make_temporary_url(true, QelDescStr());
  ASSERT_TRUE(url);
  const std::string path = path_of(url);
  ASSERT_GT(path.size(), folder.size() + 5);
  EXPECT_EQ(path.compare(0, folder.size() + 1, folder + "/"), 0) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".dir");
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(url->flags(), QxUrlFlag::kAutoDelete);
  ASSERT_EQ(url->attached_urls().count(), 1u);
  const QxUrlPtr placeholder = *url->attached_urls().begin();
  const std::string bare = path_of(placeholder);
  EXPECT_EQ(bare + ".dir", path);
  EXPECT_EQ(placeholder->flags(), QxUrlFlag::kAutoDelete);
  ASSERT_EQ(::stat(bare.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);

  // A file: only the placeholder exists; the suffixed name is not made.
  QxUrlPtr file = make_temporary_url(false, QEL_STR(u".txt"));
  ASSERT_TRUE(file);
  const std::string file_path = path_of(file);
  EXPECT_EQ(file_path.substr(file_path.size() - 4), ".txt");
  EXPECT_NE(::access(file_path.c_str(), F_OK), 0);
  const std::string file_bare = path_of(*file->attached_urls().begin());
  EXPECT_EQ(::access(file_bare.c_str(), F_OK), 0);
  EXPECT_NE(file_bare, bare);

  // The test URLs delete nothing: clean up by hand.
  EXPECT_EQ(::rmdir(path.c_str()), 0);
  EXPECT_EQ(::unlink(bare.c_str()), 0);
  EXPECT_EQ(::unlink(file_bare.c_str()), 0);
}

TEST(VfsRegistry, PrivateFolderIsRemadeWhenGoneOrNoLongerPrivate) {
  Registered r;
  const std::string first = utf8(get_private_temp_directory());
  // Gone (a cleaner of the temporary folder): a new one.
  ASSERT_EQ(::rmdir(first.c_str()), 0) << "left inside: " << command_output("ls -A " + first);
  QxUrlPtr url = create_temporary_url(QEL_STR(u".t"));
  ASSERT_TRUE(url);
  const std::string second = utf8(get_private_temp_directory());
  EXPECT_NE(second, first);
  EXPECT_EQ(path_of(url).compare(0, second.size() + 1, second + "/"), 0) << path_of(url);
  // The test URLs delete nothing: clean up by hand.
  EXPECT_EQ(::unlink(path_of(*url->attached_urls().begin()).c_str()), 0);
  url.reset();

  // Its name taken meanwhile by a link to a folder of someone else, or by
  // a folder others may enter: neither receives a name.
  const std::string elsewhere = second + ".elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
  } plants[] = {
      {"link", [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); }},
      {"open folder", [](const std::string& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
       }},
  };
  std::vector<std::string> planted;
  for (const auto& p : plants) {
    const std::string before = utf8(get_private_temp_directory());
    ASSERT_EQ(command_output("ls -A " + before), "") << p.what;
    ASSERT_EQ(::rmdir(before.c_str()), 0);
    p.plant(before);
    planted.push_back(before);
    QxUrlPtr made = make_temporary_url(true, QelDescStr());
    ASSERT_TRUE(made) << p.what;
    const std::string now = utf8(get_private_temp_directory());
    EXPECT_NE(now, before) << p.what;
    EXPECT_EQ(path_of(made).compare(0, now.size() + 1, now + "/"), 0) << p.what << " " << path_of(made);
    struct stat info {};
    ASSERT_EQ(::lstat(now.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u) << p.what;
    // The test URLs delete nothing: clean up by hand.
    const std::string folder = path_of(made);
    EXPECT_EQ(::rmdir(folder.c_str()), 0);
    EXPECT_EQ(::unlink(folder.substr(0, folder.size() - 4).c_str()), 0);
  }
  EXPECT_EQ(command_output("ls -A " + elsewhere), "");
  EXPECT_EQ(::unlink(planted[0].c_str()), 0);
  EXPECT_EQ(::rmdir(planted[1].c_str()), 0);
  EXPECT_EQ(::rmdir(elsewhere.c_str()), 0);
}

TEST(VfsRegistry, PrivateFolderGoesAtExitWhenEmpty) {
  // The child: makes its folder, tells its path, leaves a file in it when
  // asked, and exits normally.
  if (const char* report = std::getenv("BIVANE_TEST_PRIVATE_FOLDER_REPORT")) {
    const std::string folder = utf8(get_private_temp_directory());
    if (std::getenv("BIVANE_TEST_PRIVATE_FOLDER_KEEP")) {
      const int fd = ::open((folder + "/kept").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    FILE* out = std::fopen(report, "w");
    ASSERT_NE(out, nullptr);
    std::fputs(folder.c_str(), out);
    std::fclose(out);
    return;
  }
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  const std::string report = utf8(get_private_temp_directory()) + "/child-report";
  for (const bool keep : {false, true}) {
    const std::string command = std::string("BIVANE_TEST_PRIVATE_FOLDER_REPORT='") + report + "' " +
                                (keep ? "BIVANE_TEST_PRIVATE_FOLDER_KEEP=1 " : "") + "'" + self +
                                "' --gtest_filter=VfsRegistry.PrivateFolderGoesAtExitWhenEmpty >/dev/null 2>&1";
    int status = -1;
    (void)command_output(command, &status);
    ASSERT_EQ(status, 0) << keep;
    const std::string child = command_output("cat '" + report + "'");
    ASSERT_FALSE(child.empty());
    EXPECT_NE(child, utf8(get_private_temp_directory()));
    struct stat info {};
    if (keep) {
      // Not empty: it stays, with what was left in it.
      EXPECT_EQ(::lstat((child + "/kept").c_str(), &info), 0);
      EXPECT_EQ(::unlink((child + "/kept").c_str()), 0);
      EXPECT_EQ(::rmdir(child.c_str()), 0);
    } else {
      EXPECT_NE(::lstat(child.c_str(), &info), 0) << child;
    }
    EXPECT_EQ(::unlink(report.c_str()), 0);
  }
}

TEST(VfsRegistry, TemporaryUrlWithoutPluginLeavesNothing) {
  // No plug-in takes the name: an empty URL and no placeholder left.
  Journal journal;
  Registration web;
  register_test_plugin(journal, web, "web", "web:", false);
  const std::string folder = utf8(get_private_temp_directory());
  const auto count = [&folder] { return command_output("ls -A " + folder + " | wc -l"); };
  const std::string before = count();
  EXPECT_THROW(create_temporary_url(QEL_STR(u".x")), QelError);  // 1002 for the bare name
  EXPECT_EQ(count(), before);
  release_file_system_plugins();
  EXPECT_FALSE(create_temporary_url(QEL_STR(u".x")));
  EXPECT_EQ(count(), before);
}
