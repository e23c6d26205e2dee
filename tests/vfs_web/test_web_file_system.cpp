// The web file system's URLs, file systems and items: what is answered
// without traffic (binding, composition, equality and containment, the
// XML form), and against a pyftpdlib server on 127.0.0.1 listings from the
// cache and again after a refresh, files written through the local-copy
// stream, reading, removal of an item of unknown kind and dates.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "common/command_output.h"
#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/web/web_file_system.h"
#include "web_pyftpdlib.h"
#include "web_test_util.h"
#include "xml/xml_serializer.h"

using namespace web_test;

namespace {

QelSerializableSmartPtr<QxFSCUrlUrl> web_url(const std::string& url_text) {
  return QelSerializableSmartPtr<QxFSCUrlUrl>(new QxFSCUrlUrl(text(url_text), SQxUrlCreation(), nullptr));
}

std::string display(IQxDCVFSUrl* url) {
  QelDescStr out;
  url->get_display_string(out);
  return utf8(out);
}

std::string full_text(IQxDCVFSUrl* url) {
  CQELFileName out;
  url->get_url_text(out);
  return utf8(out.get_path());
}

std::string path_of(IQxDCVFSUrl* url) {
  CQELFileName out;
  url->get_path(out);
  return utf8(out.get_path());
}

// Waits for the runnable's end (a job ends within the test's bound).
QelError finish(const QelSmartPtr<QelRunnable>& runnable) {
  if (!runnable) return QelError(QEL_OK);
  for (int i = 0; i < 3000 && !runnable->is_ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return runnable->get_result();
}

}  // namespace

TEST(WebFileSystem, TextPathsAndDisplay) {
  const auto root = web_url("ftp://user:pw@Example.org:2121");
  EXPECT_EQ(path_of(root.get()), "/");
  EXPECT_TRUE(root->is_root());
  EXPECT_EQ(display(root.get()), "ftp://Example.org:2121/");
  EXPECT_EQ(full_text(root.get()), "ftp://user:pw@Example.org:2121/");

  const auto file = web_url("ftp://user:pw@example.org/dir/a%20b%23c.txt?x=1");
  EXPECT_EQ(path_of(file.get()), "/dir/a b#c.txt");
  EXPECT_EQ(utf8(file->query()), "x=1");
  EXPECT_EQ(display(file.get()), "ftp://example.org/dir/a%20b%23c.txt?x=1");
  EXPECT_EQ(file->get_transfer_url(), "ftp://example.org/dir/a%20b%23c.txt?x=1");

  // The root is a folder without any traffic; nothing listed, so a child
  // binds with an unknown kind.
  const QelSmartPtr<IQxDCFileSystemItem> item = root->bind();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->is_object_folder(), 1);
  QxUrlPtr child;
  ASSERT_EQ(root->file_system()->get_relative_url(root.get(), text("x/y"), child).code(), QEL_OK);
  EXPECT_EQ(path_of(child.get()), "/x/y");
  EXPECT_EQ(child->bind()->is_object_folder(), 2);
  EXPECT_NE(child->bind()->get_file(), nullptr);
  EXPECT_NE(child->bind()->get_folder(), nullptr);

  QxUrlPtr above;
  EXPECT_EQ(root->file_system()->get_relative_url(root.get(), text(".."), above).code(),
            QEL_ERR_BAD_PATH_JOIN);
  EXPECT_NE(description().find("could not compose steps .. to path /"), std::string::npos) << description();
  EXPECT_EQ(root->file_system()->get_capabilities(), QxCapability::kWebFileSystem);
  EXPECT_EQ(web_url("https://h/x")->file_system()->get_capabilities(), QxCapability::kWebFileSystemTransferOnly);
}

TEST(WebFileSystem, SitesEqualityAndContainment) {
  const auto a = web_url("ftp://u:p@h.example/dir/f.txt");
  const auto b = web_url("ftp://u:p@h.example/dir/f.txt");
  EXPECT_FALSE(a->equals(b.get())) << "two texts made apart share no file system";
  EXPECT_TRUE(a->equals(a->clone().get()));
  EXPECT_EQ(a->hash(), b->hash());

  QelSmartPtr<QelRunnable> job;
  const QelError moved = a->file_system()->rename(a.get(), b.get(), 0, nullptr, job);
  EXPECT_EQ(moved.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_FALSE(job);

  // Adopted with the same login: the same file system, equal URLs.
  QxUrlPtr adopted;
  ASSERT_EQ(a->derive_url(b.get(), adopted).code(), QEL_OK);
  auto* shared = dynamic_cast<QxFSCUrlUrl*>(adopted.get());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->file_system(), a->file_system());
  EXPECT_TRUE(a->equals(adopted.get()));

  const struct {
    const char* other;
    bool or_equal;
    bool contained;
  } cases[] = {
      {"ftp://other:x@H.EXAMPLE/dir/f.txt/inner", false, true},  // users and case of the server ignored
      {"FTP://h.example/dir/f.txt", false, false},               // the same path only when allowed
      {"ftp://h.example/dir/f.txt", true, true},
      {"ftp://h.example/dir/f.txt2", false, false},  // not on a step boundary
      {"ftp://h.example:2121/dir/f.txt/inner", false, false},
      {"sftp://h.example/dir/f.txt/inner", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a->contains(web_url(c.other).get(), c.or_equal), c.contained) << c.other;
  }
  EXPECT_TRUE(web_url("ftp://h.example")->contains(a.get(), false));
  EXPECT_FALSE(a->contains(make_local_url(text("/dir/f.txt/inner"), false).get(), true));
}

TEST(WebFileSystem, WrongUrlsAndNoTrafficCases) {
  const auto root = web_url("ftp://127.0.0.1:1");
  QxFSCUrlFileSystem* fs = root->file_system();
  const QxUrlPtr local = make_local_url(text("/tmp/x"), false);
  const struct {
    const char* operation;
    std::function<void()> call;
  } calls[] = {
      {"bind_url", [&] { (void)fs->bind_url(local.get()); }},
      {"create_file", [&] { (void)fs->create_file(local.get(), 0, 0, nullptr, nullptr, nullptr); }},
      {"watch_item",
       [&] {
         QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
         (void)fs->watch_item(local.get(), nullptr, false, handle, 0);
       }},
      {"get_or_put",
       [&] {
         QelSmartPtr<QelRunnable> job;
         (void)fs->get(local.get(), text("/tmp/y"), nullptr, job);
       }},
  };
  for (const auto& c : calls) {
    try {
      c.call();
      ADD_FAILURE() << c.operation << ": no error";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT) << c.operation;
      EXPECT_EQ(description(), "QxFSCUrlFileSystem::" + std::string(c.operation) + " called with wrong URL");
    }
  }
  QxUrlPtr out;
  EXPECT_EQ(fs->get_relative_url(local.get(), text("a"), out).code(), QEL_ERR_INCONSISTENT);
  try {
    QxFSCUrlFileSystemItem item(nullptr, 0);
    ADD_FAILURE() << "an item without URL";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
  }

  // A creation or access date is refused before anything is sent (the
  // server at port 1 would refuse any connection).
  QxUrlPtr child;
  ASSERT_EQ(fs->get_relative_url(root.get(), text("f"), child).code(), QEL_OK);
  const QelDateTime date = QelDateTime::now();
  EXPECT_EQ(child->bind()->set_dates(nullptr, nullptr, nullptr, &date).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(child->bind()->set_dates(nullptr, &date, nullptr, nullptr).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(child->bind()->set_dates(nullptr, nullptr, nullptr, nullptr).code(), QEL_OK);
}

TEST(WebFileSystem, XmlFormReadsBackANewFileSystem) {
  const auto url = web_url("ftp://alice:S3cret@h.example:2121/dir/f.txt");
  for (bool force : {false, true}) {
    XmlSerializer out;
    ASSERT_EQ(url->save(out, QEL_STR(u"url"), nullptr, force), QEL_OK);
    const std::string xml = utf8(out.to_text());
    EXPECT_EQ(xml.find("query_string") != std::string::npos, force) << xml;
    EXPECT_EQ(xml.find("S3cret"), std::string::npos) << xml;
    EXPECT_NE(xml.find("/dir/f.txt"), std::string::npos) << xml;

    XmlSerializer in;
    ASSERT_EQ(in.load_text(text(xml)), QEL_OK);
    QelSerializableSmartPtr<QxFSCUrlUrl> read(new QxFSCUrlUrl);
    ASSERT_EQ(read->load(in, QEL_STR(u"url"), nullptr), QEL_OK) << description() << xml;
    ASSERT_NE(read->file_system(), nullptr);
    EXPECT_NE(read->file_system(), url->file_system());
    EXPECT_EQ(path_of(read.get()), "/dir/f.txt");
    EXPECT_TRUE(read->file_system()->site()->definition.equals(url->file_system()->site()->definition, false))
        << xml;
  }
  // Read back, the URL names the same item as the one it was written from:
  // equal to it on its file system, with the same hash, with a query or
  // none, whether the empty query was written or not.
  for (const char* written : {"ftp://h.example/d/f.txt", "ftp://h.example/d/f.txt?x=1&y"}) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(written) + (force ? " forced" : ""));
      const auto original = web_url(written);
      XmlSerializer out;
      ASSERT_EQ(original->save(out, QEL_STR(u"url"), nullptr, force), QEL_OK);
      XmlSerializer in;
      ASSERT_EQ(in.load_text(out.to_text()), QEL_OK);
      QelSerializableSmartPtr<QxFSCUrlUrl> read(new QxFSCUrlUrl);
      ASSERT_EQ(read->load(in, QEL_STR(u"url"), nullptr), QEL_OK) << description();
      const QelSerializableSmartPtr<QxFSCUrlUrl> same(
          new QxFSCUrlUrl(read->file_system(), original->path(), original->query(), SQxUrlCreation()));
      EXPECT_TRUE(read->equals(same.get()));
      EXPECT_TRUE(same->equals(read.get()));
      EXPECT_EQ(read->hash(), same->hash());
    }
  }
  // The class name is registered: the settings read a web URL back by it.
  EXPECT_NE(wxClassInfo::FindClass(wxT("QxFSCUrlUrl")), nullptr);
}

// --- against a server -------------------------------------------------------------------------

class WebFileSystemServer : public PyftpdlibSuite<WebFileSystemServer> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The local copies of remote files are local URLs made by text.
    static const bool registered = [] {
      register_local_file_system_plugin();
      return true;
    }();
    static_cast<void>(registered);
    if (!s_ftp.prepare("bivane-webfs")) return;
    const std::string srv = shell_quoted(s_ftp.root + "/srv");
    command_output("mkdir -p " + srv + "/dir/sub && printf abc > " + srv + "/dir/a.txt && printf 1234567 > " + srv +
                   "/dir/b.bin && printf gone > " + srv + "/dir/old.txt");
    const std::string script =
        "import sys, logging\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "logging.basicConfig(level=logging.DEBUG)\n"
        "a = DummyAuthorizer(); a.add_user('tester', 'pw-9', sys.argv[2], perm='elradfmwMT')\n"
        "h = FTPHandler; h.authorizer = a\n"
        "FTPServer(('127.0.0.1', int(sys.argv[1])), h).serve_forever()\n";
    s_ftp.start(script, s_ftp.root + "/srv");
  }
  static std::string base() { return "ftp://tester:pw-9@127.0.0.1:" + std::to_string(s_ftp.port); }
  static std::string srv(const std::string& path) { return s_ftp.root + "/srv" + path; }
  void writes_reads_and_removes();
};

TEST_F(WebFileSystemServer, ListingFromTheCacheUntilRefreshed) {
  const auto folder = web_url(base() + "/dir");
  const QelSmartPtr<IQxDCFileSystemItem> item = folder->bind();
  ASSERT_TRUE(item);
  ASSERT_NE(item->get_folder(), nullptr);
  const int listings_before = s_ftp.count_in_log("MLSD");

  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> job;
  item->get_folder()->list_contents(contents, QelDateTime(), nullptr, job, 0);
  ASSERT_TRUE(job);
  ASSERT_EQ(finish(job).code(), QEL_OK) << description();
  std::map<std::string, std::pair<bool, double>> seen;
  SQxFileMetaData record;
  for (uint32_t i = 0; contents->get(record, i); ++i) {
    seen[utf8(record.path.get_name(true))] = {record.is_folder, record.size};
  }
  // The names, kinds and sizes find gives for the served folder.
  std::map<std::string, std::pair<bool, double>> expected;
  std::istringstream found(
      command_output("find " + shell_quoted(srv("/dir")) + " -mindepth 1 -maxdepth 1 -printf '%y %s %f\\n'"));
  for (std::string kind, size, name; found >> kind >> size && std::getline(found >> std::ws, name);)
    expected[name] = {kind == "d", std::stod(size)};
  ASSERT_GE(expected.size(), 4u);
  EXPECT_EQ(seen.size(), expected.size());
  for (const auto& [name, kind] : expected) {
    ASSERT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(seen[name].first, kind.first) << name;
    if (!kind.first) {
      EXPECT_EQ(seen[name].second, kind.second) << name;
    }
  }

  // Again: answered from the cache, at once, with no job.
  QelSmartPtr<IQxDCFolderContents> again;
  QelSmartPtr<QelRunnable> no_job;
  item->get_folder()->list_contents(again, QelDateTime(), nullptr, no_job, 0);
  EXPECT_FALSE(no_job);
  EXPECT_EQ(again->count(), contents->count());
  EXPECT_EQ(s_ftp.count_in_log("MLSD"), listings_before + 1);

  // Bound now by the listing: kinds known, a name the complete listing
  // lacks gives no item.
  QxUrlPtr sub;
  ASSERT_EQ(folder->file_system()->get_relative_url(folder.get(), text("sub"), sub).code(), QEL_OK);
  EXPECT_EQ(sub->bind()->is_object_folder(), 1);
  QxUrlPtr missing;
  ASSERT_EQ(folder->file_system()->get_relative_url(folder.get(), text("none.txt"), missing).code(), QEL_OK);
  EXPECT_FALSE(missing->bind());

  // A refresh lists again.
  QelSmartPtr<QelRunnable> refreshed;
  item->get_folder()->start_listing(QelDateTime(), nullptr, refreshed, 0);
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(finish(refreshed).code(), QEL_OK) << description();
  EXPECT_EQ(s_ftp.count_in_log("MLSD"), listings_before + 2);
}

TEST_F(WebFileSystemServer, WritesReadsAndRemoves) {
  try {
    writes_reads_and_removes();
  } catch (const QelError& error) {
    FAIL() << error.code() << " " << description();
  }
}

void WebFileSystemServer::writes_reads_and_removes() {
  VqNoUserInterface ui;
  const auto folder = web_url(base() + "/dir");
  QxFSCUrlFileSystem* fs = folder->file_system();

  // Written through the local-copy stream: uploaded on the committing close.
  QxUrlPtr target;
  ASSERT_EQ(fs->get_relative_url(folder.get(), text("new file.txt"), target).code(), QEL_OK);
  QelSmartPtr<IQxDCFileStream> stream;
  (void)fs->create_file(target.get(), QxOpenMode::kCreateAlways | QxOpenMode::kWrite, 0, &ui, &stream,
                        nullptr);
  ASSERT_TRUE(stream);
  const std::string body = "line one\nline two\n";
  ASSERT_EQ(stream->Write(body.data(), body.size()).code(), QEL_OK);
  QelSmartPtr<QelRunnable> closing;
  stream->close_async_1(closing);
  ASSERT_EQ(finish(closing).code(), QEL_OK) << description();
  stream = QelSmartPtr<IQxDCFileStream>();
  EXPECT_EQ(command_output("cat " + shell_quoted(srv("/dir/new file.txt"))), body);

  // Into a folder the server lacks: the committing close reports it.
  QxUrlPtr lost;
  ASSERT_EQ(fs->get_relative_url(folder.get(), text("../no such folder/x.txt"), lost).code(), QEL_OK);
  QelSmartPtr<IQxDCFileStream> lost_stream;
  (void)fs->create_file(lost.get(), QxOpenMode::kCreateAlways | QxOpenMode::kWrite, 0, &ui, &lost_stream, nullptr);
  ASSERT_TRUE(lost_stream);
  ASSERT_EQ(lost_stream->Write(body.data(), body.size()).code(), QEL_OK);
  QelSmartPtr<QelRunnable> failing;
  lost_stream->close_async_1(failing);
  ASSERT_TRUE(failing);
  EXPECT_GE(finish(failing).code(), 1000);
  lost_stream = QelSmartPtr<IQxDCFileStream>();
  EXPECT_EQ(command_output("test -e " + shell_quoted(srv("/no such folder")) + " || echo absent"), "absent\n");

  // Read back through the item's file part.
  QxUrlPtr source;
  ASSERT_EQ(fs->get_relative_url(folder.get(), text("b.bin"), source).code(), QEL_OK);
  const QelSmartPtr<IQxDCFileSystemItem> item = source->bind();
  ASSERT_TRUE(item);
  ASSERT_NE(item->get_file(), nullptr);
  QelSmartPtr<IQxDCFileStream> reading;
  item->get_file()->open(reading, QxOpenMode::kRead | QxOpenMode::kOpenExisting, &ui, nullptr);
  char buffer[32] = {};
  uint64_t read = 0;
  const QelError got = reading->Read(buffer, sizeof buffer, &read);
  ASSERT_EQ(got.code(), QEL_OK) << description();
  EXPECT_EQ(std::string(buffer, read), "1234567");
  reading = QelSmartPtr<IQxDCFileStream>();

  // A get and a put hand back jobs whose progress source follows the local
  // file: at its end once the transfer has ended.
  QelSmartPtr<QelRunnable> fetching;
  ASSERT_EQ(fs->get(source.get(), text(s_ftp.root + "/got.bin"), &ui, fetching).code(), QEL_OK);
  ASSERT_TRUE(fetching);
  Qel::INoLockProgress* fetched = Qel::progress_of(*fetching);
  ASSERT_NE(fetched, nullptr);
  ASSERT_EQ(finish(fetching).code(), QEL_OK) << description();
  EXPECT_EQ(fetched->get_position(), 7u);
  QxUrlPtr sent_url;
  ASSERT_EQ(fs->get_relative_url(folder.get(), text("sent.bin"), sent_url).code(), QEL_OK);
  QelSmartPtr<QelRunnable> sending;
  ASSERT_EQ(fs->put(text(s_ftp.root + "/got.bin"), sent_url.get(), &ui, sending).code(), QEL_OK);
  ASSERT_TRUE(sending);
  ASSERT_EQ(finish(sending).code(), QEL_OK) << description();
  ASSERT_NE(Qel::progress_of(*sending), nullptr);
  EXPECT_EQ(Qel::progress_of(*sending)->get_position(), 7u);
  EXPECT_EQ(command_output("cat " + shell_quoted(srv("/dir/sent.bin"))), "1234567");

  // An item of unknown kind: one metadata query, then one DELE.
  const auto fresh = web_url(base() + "/dir/old.txt");
  const QelSmartPtr<IQxDCFileSystemItem> old = fresh->bind();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->is_object_folder(), 2);
  const int dele_before = s_ftp.count_in_log("DELE");
  EXPECT_EQ(old->remove(false, nullptr, 0, nullptr).code(), QEL_OK) << description();
  EXPECT_EQ(s_ftp.count_in_log("DELE"), dele_before + 1);
  EXPECT_NE(command_output("test -e " + shell_quoted(srv("/dir/old.txt")) + " || echo gone"), "");

  // A missing remote file: its folder test says so.
  const auto none = web_url(base() + "/dir/none.txt");
  bool is_folder = false;
  EXPECT_EQ(none->bind()->is_object_folder_safe(is_folder, nullptr, false).code(), QEL_ERR_NOT_FOUND);
  // A folder never listed: the metadata query tells it.
  const auto sub = web_url(base() + "/dir/sub");
  ASSERT_EQ(sub->bind()->is_object_folder_safe(is_folder, nullptr, false).code(), QEL_OK) << description();
  EXPECT_TRUE(is_folder);
  bool via_url = false;
  ASSERT_EQ(web_url(base() + "/dir/sub")->is_folder(via_url, &ui, false).code(), QEL_OK) << description();
  EXPECT_TRUE(via_url);
}
