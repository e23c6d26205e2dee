// Local copies of remote files: QxVFSLocalStream over a file system that
// moves whole files on worker threads (get and put behind latches, with
// injected failures), its listing cache and its re-listing after a failed
// or discarded upload.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/io/qel_os.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_local_copy_stream.h"
#include "vfs/vfs_registry.h"
#include "vfs_test_transfer_fs.h"
#include "vfs_test_util.h"

using vfs_test::TransferFileSystem;
using vfs_test::utf8;
using namespace QxOpenMode;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string description() { return utf8(QelError::get_thread_description().text); }

// Waits (at most ten seconds) for the runnable to end.
bool ended(const QelSmartPtr<QelRunnable>& runnable) {
  for (int i = 0; i < 10000; ++i) {
    if (!runnable || runnable->is_ended()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A remote folder "/site" holding "a.txt" ("remote bytes"), over the local
// plug-in, which makes the URLs of the copies.
class LocalCopyStream : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    pool = new QelThreadPool(-1, 3);
    fs = new TransferFileSystem(pool.get());
    fs->add_folder("/site");
    fs->add_file_with("/site/a.txt", "remote bytes");
  }
  void TearDown() override {
    fs->get_gate().set(true);
    fs->put_gate().set(true);
    fs->list_gate().set(true);
    pool.reset();  // its threads end with what they run
    fs->cache().clear();
    fs.reset();
    release_file_system_plugins();
  }

  // A stream opened on the path (bound to its item when it has one); the
  // open's code in *code, or an expectation of success.
  QelSmartPtr<QxVFSLocalStream> open(const std::string& path, uint32_t mode, bool known_to_exist,
                                     VqUserInterface* with = nullptr, int32_t* code = nullptr, uint32_t flags = 0) {
    QelSmartPtr<QxVFSLocalStream> stream(new QxVFSLocalStream);
    QxUrlPtr url = fs->url(path, flags);
    const int32_t result = stream->open(url.get(), nullptr, mode, with, known_to_exist).code();
    if (code)
      *code = result;
    else
      EXPECT_EQ(result, QEL_OK) << path << ": " << description();
    return stream;
  }

  std::string read_all(QxVFSLocalStream& stream, int32_t* code = nullptr) {
    std::string out;
    char buffer[64];
    for (;;) {
      uint64_t got = 0;
      const int32_t result = stream.Read(buffer, sizeof buffer, &got).code();
      if (code) *code = result;
      if (result != QEL_OK || got == 0) return out;
      out.append(buffer, got);
    }
  }

  int32_t write(QxVFSLocalStream& stream, const std::string& bytes) {
    uint64_t written = 0;
    const int32_t code = stream.Write(bytes.data(), bytes.size(), &written).code();
    if (code == QEL_OK) {
      EXPECT_EQ(written, bytes.size());
    }
    return code;
  }

  // The cached entry of the path; its size, or -2 when the cache has no
  // entry, -3 when it knows the file is absent.
  double cached_size(const std::string& path) {
    SQxFileMetaData record;
    if (fs->cached(path, record) != QEL_OK) return -2;
    if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) return -3;
    return record.size;
  }

  QelSmartPtr<QelThreadPool> pool;
  QelSmartPtr<TransferFileSystem> fs;
  VqNoUserInterface ui;
};

TEST_F(LocalCopyStream, OpeningStartsTheDownloadAndTheFirstUseWaitsForIt) {
  fs->get_gate().set(false);
  // Both opens return while their downloads wait: they overlap.
  QelSmartPtr<QxVFSLocalStream> first = open("/site/a.txt", kRead | kOpenExisting, true, &ui);
  QelSmartPtr<QxVFSLocalStream> second = open("/site/a.txt", kRead | kOpenExisting, true);
  EXPECT_EQ(fs->gets(), 2);
  QelSmartPtr<QelRunnable> pending;
  first->get_pending_runnable(pending);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->is_ended());
  // The copy is a fresh "qel" file of the system's temporary folder.
  const std::string copy = utf8(first->get_local_path().get_path());
  EXPECT_EQ(copy.rfind(utf8(qel_get_temp_directory()) + "/qel", 0), 0u) << copy;
  EXPECT_TRUE(exists(copy));
  QxUrlPtr local;
  first->get_url(local);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->is_auto_delete());

  // Without a user interface an unfinished download is not waited for.
  char byte = 0;
  EXPECT_EQ(second->Read(&byte, 1).code(), QEL_ERR_NO_USER_INTERFACE);

  // The first read waits for the download through the user interface.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs->get_gate().set(true);
  });
  EXPECT_EQ(read_all(*first), "remote bytes");
  opener.join();
  first->get_pending_runnable(pending);
  EXPECT_FALSE(pending);  // released once it succeeded
  EXPECT_EQ(first->Length(), 12u);
  uint64_t at = 99;
  EXPECT_EQ(first->Tell(&at).code(), QEL_OK);
  EXPECT_EQ(at, 12u);

  // The ended download is taken without a user interface too.
  second->get_pending_runnable(pending);
  ASSERT_TRUE(ended(pending));
  EXPECT_EQ(read_all(*second), "remote bytes");

  // A read-only stream uploads nothing and tells the cache nothing.
  EXPECT_EQ(first->Close().code(), QEL_OK);
  EXPECT_EQ(first->Close().code(), QEL_OK);  // a second close does nothing
  EXPECT_EQ(fs->puts(), 0);
  EXPECT_EQ(cached_size("/site/a.txt"), -2);

  // The copy goes with its stream (and its URL).
  first.reset();
  EXPECT_TRUE(exists(copy));
  local.reset();
  EXPECT_FALSE(exists(copy));
}

TEST_F(LocalCopyStream, ClosingAStreamThatWasNeverUsed) {
  // The download runs; nothing is uploaded and the close has nothing to
  // close.
  QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kReadWrite | kOpenExisting, true, &ui);
  QelSmartPtr<QelRunnable> runnable;
  stream->close_async_2(runnable);
  EXPECT_FALSE(runnable);
  EXPECT_EQ(stream->Close().code(), QEL_OK);
  EXPECT_EQ(fs->gets(), 1);
  EXPECT_EQ(fs->puts(), 0);
  EXPECT_EQ(fs->content_of("/site/a.txt"), "remote bytes");
}

TEST_F(LocalCopyStream, ModesThatStartEmptyShowTheFileAtOnceAndUploadOnClose) {
  struct Case {
    const char* path;
    uint32_t mode;
    bool known_to_exist;
  } cases[] = {
      {"/site/a.txt", kWrite | kCreateAlways, true},
      {"/site/new.txt", kWrite | kCreateNew, false},
      {"/site/a.txt", kReadWrite | kTruncateExisting, true},
      {"/site/b.txt", kWrite | kOpenAlways, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" mode ") + std::to_string(c.mode));
    fs->add_file_with("/site/a.txt", "remote bytes");
    const int32_t gets = fs->gets();
    QelSmartPtr<QxVFSLocalStream> stream = open(c.path, c.mode, c.known_to_exist, &ui);
    EXPECT_EQ(fs->gets(), gets);  // nothing to fetch
    // The cache shows the file with size 0 at once, and its item is bound.
    SQxFileMetaData record;
    ASSERT_EQ(fs->cached(c.path, record), QEL_OK);
    EXPECT_EQ(record.mask & 0x18Bu, 0x18Bu);
    EXPECT_EQ(record.size, 0);
    EXPECT_FALSE(record.deleted);
    EXPECT_FALSE(record.is_folder);
    QelSmartPtr<IQxDCFileSystemItem> item;
    stream->get_item(item);
    EXPECT_TRUE(item);
    EXPECT_EQ(stream->Length(), 0u);

    ASSERT_EQ(write(*stream, "new content"), QEL_OK);
    // The upload waits at its latch: the close task is not done, the remote
    // file and the cache are as they were.
    fs->put_gate().set(false);
    QelSmartPtr<QelRunnable> closing;
    stream->close_async_2(closing);
    ASSERT_TRUE(closing);
    EXPECT_FALSE(closing->is_ended());
    EXPECT_EQ(cached_size(c.path), 0);
    fs->put_gate().set(true);
    ASSERT_TRUE(ended(closing));
    EXPECT_EQ(closing->get_result().code(), QEL_OK);
    EXPECT_EQ(fs->content_of(c.path), "new content");
    EXPECT_EQ(cached_size(c.path), 11);
  }
  EXPECT_EQ(fs->puts(), 4);
}

TEST_F(LocalCopyStream, OpenAlwaysOnAMissingRemoteFileWritesAnEmptyCopy) {
  // Known to exist, so the download runs and finds nothing.
  QelSmartPtr<QxVFSLocalStream> stream = open("/site/gone.txt", kReadWrite | kOpenAlways, true, &ui);
  EXPECT_EQ(fs->gets(), 1);
  EXPECT_EQ(write(*stream, "fresh"), QEL_OK);
  EXPECT_EQ(cached_size("/site/gone.txt"), 0);  // told when the download missed
  QelSmartPtr<QelRunnable> pending;
  stream->get_pending_runnable(pending);
  EXPECT_FALSE(pending);
  EXPECT_EQ(stream->Close().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/site/gone.txt"), "fresh");
  EXPECT_EQ(cached_size("/site/gone.txt"), 5);

  // The same download failure without open always is the answer of every
  // operation; the copy is never opened, so nothing is uploaded.
  QelSmartPtr<QxVFSLocalStream> missing = open("/site/gone2.txt", kReadWrite | kOpenExisting, true, &ui);
  char byte = 0;
  EXPECT_EQ(missing->Read(&byte, 1).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(write(*missing, "x"), QEL_ERR_NOT_FOUND);
  EXPECT_THROW(static_cast<void>(missing->Length()), QelError);
  missing->get_pending_runnable(pending);
  EXPECT_TRUE(pending);  // the failed download stays
  EXPECT_EQ(missing->Close().code(), QEL_OK);
  EXPECT_FALSE(fs->has("/site/gone2.txt"));
  EXPECT_EQ(fs->puts(), 1);

  // A get that knows at once that the file is missing is the same under
  // open always; any other refusal at once fails the open.
  fs->set_get_refusal(QEL_ERR_NOT_FOUND);
  QelSmartPtr<QxVFSLocalStream> known = open("/site/gone3.txt", kWrite | kOpenAlways, true, &ui);
  EXPECT_EQ(write(*known, "made"), QEL_OK);
  EXPECT_EQ(cached_size("/site/gone3.txt"), 0);
  EXPECT_EQ(known->Close().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/site/gone3.txt"), "made");
  int32_t code = 0;
  QelSmartPtr<QxVFSLocalStream> plain = open("/site/gone4.txt", kWrite | kOpenExisting, true, &ui, &code);
  EXPECT_EQ(code, QEL_ERR_NOT_FOUND);
  fs->set_get_refusal(QEL_ERR_ACCESS_DENIED);
  plain = open("/site/a.txt", kWrite | kOpenAlways, true, &ui, &code);
  EXPECT_EQ(code, QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(description(), "injected refusal");
  fs->set_get_refusal(0);

  // Any other failure of the download is not a missing file, open always
  // or not.
  fs->set_get_failure(QEL_ERR_ACCESS_DENIED);
  QelSmartPtr<QxVFSLocalStream> refused = open("/site/a.txt", kReadWrite | kOpenAlways, true, &ui);
  EXPECT_EQ(write(*refused, "x"), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(description(), "injected failure");
}

TEST_F(LocalCopyStream, WritesToAnExistingFileKeepWhatWasFetched) {
  // Overwriting from the start, and appending after the fetched bytes.
  QelSmartPtr<QxVFSLocalStream> over = open("/site/a.txt", kReadWrite | kOpenExisting, true, &ui);
  EXPECT_EQ(write(*over, "REMOTE"), QEL_OK);
  EXPECT_EQ(over->Close().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/site/a.txt"), "REMOTE bytes");
  EXPECT_EQ(cached_size("/site/a.txt"), 12);

  QelSmartPtr<QxVFSLocalStream> append = open("/site/a.txt", kWrite | kAppend | kOpenExisting, true, &ui);
  EXPECT_EQ(write(*append, "+more"), QEL_OK);
  EXPECT_EQ(append->Commit().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/site/a.txt"), "REMOTE bytes+more");
  EXPECT_EQ(cached_size("/site/a.txt"), 17);
}

TEST_F(LocalCopyStream, DiscardedClosesAnswerCanceledUploadNothingAndListAgain) {
  struct Case {
    const char* what;
    uint32_t mode;
    int how;  // 0 Close, 1 Abandon, 2 Commit
    int32_t result;
  } cases[] = {
      {"auto-abort and Close", kWrite | kCreateAlways | kAutoAbort, 0, QEL_ERR_CANCELED},
      {"Abandon", kWrite | kCreateAlways, 1, QEL_ERR_CANCELED},
      {"auto-abort and Commit", kWrite | kCreateAlways | kAutoAbort, 2, QEL_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs->erase("/site/d.txt");
    const int32_t puts = fs->puts();
    const int32_t listings = fs->listings();
    QelSmartPtr<QxVFSLocalStream> stream = open("/site/d.txt", c.mode, false, &ui);
    EXPECT_EQ(cached_size("/site/d.txt"), 0);
    ASSERT_EQ(write(*stream, "draft"), QEL_OK);
    const QelError closed = c.how == 0 ? stream->Close() : c.how == 1 ? stream->Abandon() : stream->Commit();
    EXPECT_EQ(closed.code(), c.result);
    if (c.result == QEL_ERR_CANCELED) {
      EXPECT_EQ(fs->puts(), puts);
      EXPECT_FALSE(fs->has("/site/d.txt"));
      // The listing made again knows the file is not there.
      EXPECT_EQ(fs->listings(), listings + 1);
      EXPECT_EQ(cached_size("/site/d.txt"), -3);
      EXPECT_EQ(cached_size("/site/a.txt"), 12);
    } else {
      EXPECT_EQ(fs->puts(), puts + 1);
      EXPECT_EQ(fs->content_of("/site/d.txt"), "draft");
      EXPECT_EQ(fs->listings(), listings);
      EXPECT_EQ(cached_size("/site/d.txt"), 5);
    }
  }
}

TEST_F(LocalCopyStream, AFailedUploadIsTheResultOfCloseAndTheFolderIsListedAgain) {
  QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kWrite | kCreateAlways, true, &ui);
  ASSERT_EQ(write(*stream, "lost"), QEL_OK);
  fs->set_put_failure(QEL_ERR_WRITE_OUTPUT);
  fs->list_gate().set(false);
  QelSmartPtr<QelRunnable> closing;
  stream->close_async_2(closing);
  ASSERT_TRUE(closing);
  // The upload failed, the listing waits at its latch: not done yet, and the
  // cache still shows what the stream told it.
  for (int i = 0; i < 10000 && fs->listing_requests() == 0; ++i) {
    EXPECT_FALSE(closing->is_ended());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(fs->listing_requests(), 1);
  EXPECT_FALSE(closing->is_ended());
  EXPECT_EQ(cached_size("/site/a.txt"), 0);
  fs->list_gate().set(true);
  ASSERT_TRUE(ended(closing));
  const QelError result = closing->get_result();
  EXPECT_EQ(result.code(), QEL_ERR_WRITE_OUTPUT);
  EXPECT_EQ(description(), "injected failure");
  // The server kept its file, and the listing made again shows it.
  EXPECT_EQ(fs->content_of("/site/a.txt"), "remote bytes");
  EXPECT_EQ(fs->listings(), 1);
  EXPECT_EQ(cached_size("/site/a.txt"), 12);
  // Listed with the current time as the freshness asked for.
  EXPECT_NEAR(fs->last_freshness(), QelDateTime::now().value, 60 * QelDateTime::kSecond);

  // The synchronous close gives the same code, and a new file that never
  // reached the server is known to be absent afterwards.
  QelSmartPtr<QxVFSLocalStream> other = open("/site/new.txt", kWrite | kCreateNew, false, &ui);
  ASSERT_EQ(write(*other, "never stored"), QEL_OK);
  EXPECT_EQ(other->Close().code(), QEL_ERR_WRITE_OUTPUT);
  EXPECT_FALSE(fs->has("/site/new.txt"));
  EXPECT_EQ(cached_size("/site/new.txt"), -3);
}

TEST_F(LocalCopyStream, WaitsOfTheClose) {
  // Without a user interface an unfinished close answers canceled; the
  // upload itself goes on and its task, once ended, tells the cache.
  QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kWrite | kCreateAlways, true);
  ASSERT_EQ(write(*stream, "later"), QEL_OK);
  fs->put_gate().set(false);
  QelSmartPtr<QelRunnable> closing;
  stream->close_async_2(closing);
  ASSERT_TRUE(closing);
  EXPECT_EQ(stream->Close().code(), QEL_OK);  // already closed: nothing to wait for
  const std::string copy = utf8(stream->get_local_path().get_path());
  stream.reset();  // the task keeps the copy until the upload is over
  EXPECT_TRUE(exists(copy));
  fs->put_gate().set(true);
  ASSERT_TRUE(ended(closing));
  EXPECT_EQ(closing->get_result().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/site/a.txt"), "later");
  EXPECT_EQ(cached_size("/site/a.txt"), 5);
  closing.reset();
  EXPECT_FALSE(exists(copy));

  fs->put_gate().set(false);
  QelSmartPtr<QxVFSLocalStream> unwaited = open("/site/a.txt", kWrite | kCreateAlways, true);
  ASSERT_EQ(write(*unwaited, "x"), QEL_OK);
  EXPECT_EQ(unwaited->Close().code(), QEL_ERR_CANCELED);
  // A user interface that stops the wait cancels it too.
  VqNoUserInterface stopping;
  stopping.set_keep_going(false);
  QelSmartPtr<QxVFSLocalStream> stopped = open("/site/a.txt", kWrite | kCreateAlways, true, &stopping);
  ASSERT_EQ(write(*stopped, "y"), QEL_OK);
  EXPECT_EQ(stopped->Close().code(), QEL_ERR_CANCELED);
  fs->put_gate().set(true);
}

TEST_F(LocalCopyStream, ACopyOutlivesACloseNobodyWaitedFor) {
  // A close without a user interface answers canceled while the upload
  // still runs; the stream then goes, explicitly closed or closed by its
  // destruction. The upload must still find the whole copy.
  for (const bool closed_first : {true, false}) {
    SCOPED_TRACE(closed_first ? "Close, then dropped" : "dropped");
    fs->put_gate().set(false);
    QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kWrite | kCreateAlways, true);
    const std::string bytes = closed_first ? "uploaded after Close" : "uploaded after the stream";
    ASSERT_EQ(write(*stream, bytes), QEL_OK);
    const std::string copy = utf8(stream->get_local_path().get_path());
    if (closed_first) {
      EXPECT_EQ(stream->Close().code(), QEL_ERR_CANCELED);
    }
    stream.reset();
    EXPECT_TRUE(exists(copy));
    fs->put_gate().set(true);
    for (int i = 0; i < 10000 && exists(copy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(exists(copy));  // gone once the upload ended
    EXPECT_EQ(fs->content_of("/site/a.txt"), bytes);
  }
}

TEST_F(LocalCopyStream, AStreamDroppedDuringItsDownloadLeavesNoCopy) {
  // The download still writes the copy after the stream went: the copy is
  // removed once it ended, not before (it would be made again and stay).
  fs->get_gate().set(false);
  QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kRead | kOpenExisting, true, &ui);
  QelSmartPtr<QelRunnable> download;
  stream->get_pending_runnable(download);
  const std::string copy = utf8(stream->get_local_path().get_path());
  stream.reset();
  fs->get_gate().set(true);
  ASSERT_TRUE(ended(download));
  download.reset();
  for (int i = 0; i < 10000 && exists(copy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(exists(copy));
}

TEST_F(LocalCopyStream, TheFirstUseWaitsByTheWaitRule) {
  fs->get_gate().set(false);
  VqNoUserInterface stopping;
  stopping.set_keep_going(false);
  struct Case {
    const char* what;
    VqUserInterface* with;
    int32_t code;
  } cases[] = {
      {"no user interface", nullptr, QEL_ERR_NO_USER_INTERFACE},
      {"a stopped wait", &stopping, QEL_ERR_CANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", kRead | kOpenExisting, true, c.with);
    char byte = 0;
    EXPECT_EQ(stream->Read(&byte, 1).code(), c.code);
    EXPECT_EQ(stream->Seek(0, 0).code(), c.code);
    EXPECT_THROW(static_cast<void>(stream->Length()), QelError);
    // The download is still held, and not taken for the opened copy.
    QelSmartPtr<QelRunnable> pending;
    stream->get_pending_runnable(pending);
    EXPECT_TRUE(pending);
  }
}

TEST_F(LocalCopyStream, RefusedOpenings) {
  struct Case {
    const char* what;
    uint32_t capabilities;
    uint32_t url_flags;
    uint32_t mode;
    int32_t code;
    const char* message;
  } cases[] = {
      {"no get/put", QxCapability::kLocalFileSystem, 0, kRead | kOpenExisting, QEL_ERR_INCONSISTENT,
       "using QxVFSLocalStream, on a filesystem without get/put (/site/a.txt)"},
      {"transfers only, writing", QxCapability::kWebFileSystemTransferOnly, 0, kWrite | kOpenExisting,
       QEL_ERR_NOT_SUPPORTED, "Write operations not supported on this file system (/site/a.txt)"},
      {"read-only URL, creating", QxCapability::kWebFileSystem, QxUrlFlag::kReadOnly, kRead | kOpenAlways,
       QEL_ERR_NOT_SUPPORTED, "Write operations not supported on this file system (/site/a.txt)"},
      {"read-only URL, appending", QxCapability::kWebFileSystem, QxUrlFlag::kReadOnly, kAppend | kOpenExisting,
       QEL_ERR_NOT_SUPPORTED, "Write operations not supported on this file system (/site/a.txt)"},
      {"read-only URL, reading", QxCapability::kWebFileSystem, QxUrlFlag::kReadOnly, kRead | kOpenExisting, QEL_OK,
       ""},
      {"transfers only, reading", QxCapability::kWebFileSystemTransferOnly, 0, kRead | kOpenExisting, QEL_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs->set_capabilities(c.capabilities);
    const int32_t gets = fs->gets();
    int32_t code = -1;
    QelSmartPtr<QxVFSLocalStream> stream = open("/site/a.txt", c.mode, true, &ui, &code, c.url_flags);
    EXPECT_EQ(code, c.code);
    if (code == QEL_OK) {
      EXPECT_EQ(read_all(*stream), "remote bytes");
    } else {
      EXPECT_EQ(description(), c.message);
      EXPECT_EQ(fs->gets(), gets);
      QxUrlPtr local;
      stream->get_url(local);
      EXPECT_FALSE(local);  // no copy was made
    }
  }
}

TEST_F(LocalCopyStream, AnItemGivenByTheOpenerNamesTheRemoteFile) {
  QelSmartPtr<IQxDCFileSystemItem> item = fs->bind_url(fs->url("/site/a.txt").get());
  ASSERT_TRUE(item);
  QelSmartPtr<QxVFSLocalStream> stream(new QxVFSLocalStream);
  // The URL given is another one: the item's own is the remote file.
  ASSERT_EQ(stream->open(fs->url("/elsewhere").get(), item.get(), kRead | kOpenExisting, &ui, true).code(), QEL_OK);
  EXPECT_EQ(read_all(*stream), "remote bytes");
  QelSmartPtr<IQxDCFileSystemItem> held;
  stream->get_item(held);
  EXPECT_EQ(held.get(), item.get());
}

TEST_F(LocalCopyStream, CopyingALocalFileToTheRemoteFileSystem) {
  // The generic copy writes through the stream that create_file makes and
  // commits it; a copy that fails leaves nothing on the server.
  const std::string source = vfs_test::write_temp("s34a_copy_source.txt", "copied through a local copy");
  QxUrlPtr from;
  create_url_from_string(from, QelDescStr(source.c_str(), static_cast<int64_t>(source.size()), QelEncoding::utf8),
                         SQxUrlCreation());
  ASSERT_TRUE(from);
  EXPECT_EQ(IQxDCFileSystem::copy_file(from, fs->url("/site/copy.txt"), 0, false, &ui, 0).code(), QEL_OK)
      << description();
  EXPECT_EQ(fs->content_of("/site/copy.txt"), "copied through a local copy");
  EXPECT_EQ(cached_size("/site/copy.txt"), 27);

  fs->set_put_failure(QEL_ERR_WRITE_OUTPUT);
  EXPECT_EQ(IQxDCFileSystem::copy_file(from, fs->url("/site/copy2.txt"), 0, false, &ui, 0).code(),
            QEL_ERR_WRITE_OUTPUT);
  EXPECT_FALSE(fs->has("/site/copy2.txt"));
  EXPECT_EQ(cached_size("/site/copy2.txt"), -3);
}

}  // namespace

namespace {

// A breaker whose answer the test sets; counts how often it was asked.
class SwitchBreaker final : public CQELIODesc::Breaker {
 public:
  explicit SwitchBreaker(bool go) : m_go(go) {}
  bool keep_going() override {
    ++asked;
    return m_go.load();
  }
  void set(bool go) { m_go.store(go); }
  std::atomic<int> asked{0};

 private:
  std::atomic<bool> m_go;
};

}  // namespace

TEST_F(LocalCopyStream, TheBreakerRulesTheWaitsOfTheTransfers) {
  // A stopping breaker ends the download's wait at once, also with a user
  // interface that would go on; the download stays held.
  fs->get_gate().set(false);
  SwitchBreaker stop(false);
  QelSmartPtr<QxVFSLocalStream> stopped = open("/site/a.txt", kRead | kOpenExisting, true, &ui);
  ASSERT_EQ(stopped->set_breaker(&stop).code(), QEL_OK);
  EXPECT_EQ(stopped->get_breaker(), &stop);
  char byte = 0;
  EXPECT_EQ(stopped->Read(&byte, 1).code(), QEL_ERR_CANCELED);
  QelSmartPtr<QelRunnable> pending;
  stopped->get_pending_runnable(pending);
  EXPECT_TRUE(pending);

  // With a breaker that goes on and no user interface, the first use waits
  // for the download instead of answering that nobody can wait.
  SwitchBreaker go(true);
  QelSmartPtr<QxVFSLocalStream> waiting = open("/site/a.txt", kRead | kWrite | kOpenExisting, true);
  ASSERT_EQ(waiting->set_breaker(&go).code(), QEL_OK);
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs->get_gate().set(true);
  });
  EXPECT_EQ(read_all(*waiting), "remote bytes");
  opener.join();
  EXPECT_GT(go.asked.load(), 0);

  // The upload's wait, too: the close ends once the put did, or at once
  // canceled when the breaker stops it.
  ASSERT_EQ(write(*waiting, " and more"), QEL_OK);
  fs->put_gate().set(false);
  std::thread uploader([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs->put_gate().set(true);
  });
  EXPECT_EQ(waiting->Close().code(), QEL_OK);
  uploader.join();
  EXPECT_EQ(fs->content_of("/site/a.txt"), "remote bytes and more");

  fs->put_gate().set(false);
  QelSmartPtr<QxVFSLocalStream> abandoned = open("/site/a.txt", kWrite | kCreateAlways, true, &ui);
  ASSERT_EQ(abandoned->set_breaker(&stop).code(), QEL_OK);
  EXPECT_EQ(write(*abandoned, "x"), QEL_ERR_CANCELED);  // the copy asks the breaker too
  ASSERT_EQ(abandoned->set_breaker(&go).code(), QEL_OK);
  ASSERT_EQ(write(*abandoned, "x"), QEL_OK);
  ASSERT_EQ(abandoned->set_breaker(&stop).code(), QEL_OK);
  EXPECT_EQ(abandoned->Close().code(), QEL_ERR_CANCELED);
  fs->put_gate().set(true);
}
