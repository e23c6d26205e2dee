// The local file stream on real files: forwarding to the file, the refresh
// after a written close, and the safe forms of writes that start a file
// from empty content (the hidden file beside the target, put in place or
// dropped by the closes, and what is written in place instead).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "vfs/local/vfs_local_stream.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::utf8;
using namespace QxOpenMode;

namespace {

std::string description() { return utf8(QelError::get_thread_description().text); }

QelDescStr str(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A fresh folder of the test's own below the run's temporary folder, with
// the items its streams hold.
class LocalStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/s31w_streamXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    fs = new TestFileSystem;
    fs->add_file("/item");
    item = fs->bind_url(fs->url("/item").get());
    ASSERT_TRUE(item);
  }
  void TearDown() override { static_cast<void>(std::system(("rm -rf '" + dir + "'").c_str())); }

  std::string at(const std::string& name) const { return dir + "/" + name; }

  // A stream on the path whose refreshes are counted.
  QelSmartPtr<IQxFileSystemDCFileStream> make(const std::string& path) {
    return QelSmartPtr<IQxFileSystemDCFileStream>(
        new IQxFileSystemDCFileStream(item.get(), str(path), [this](IQxDCFileSystemItem&) { ++refreshes; }));
  }

  // Opens path with the mode; the open's code.
  int32_t open(QelSmartPtr<IQxFileSystemDCFileStream>& s, const std::string& path, uint32_t mode,
               const std::string* template_path = nullptr) {
    s = make(path);
    const QelDescStr t = template_path ? str(*template_path) : QelDescStr();
    return s->open(mode, template_path ? &t : nullptr, nullptr).code();
  }

  // Names in the folder that are hidden staging files.
  std::vector<std::string> staging_files() const {
    std::vector<std::string> out;
    const std::string listing = read_all_names();
    std::istringstream in(listing);
    for (std::string name; std::getline(in, name);)
      if (name.size() > 1 && name[0] == '.' && name.find(".qel") != std::string::npos) out.push_back(name);
    return out;
  }

  std::string read_all_names() const {
    std::string names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) names += std::string(e->d_name) + "\n";
      ::closedir(d);
    }
    return names;
  }

  std::string dir;
  QelSmartPtr<TestFileSystem> fs;
  QelSmartPtr<IQxDCFileSystemItem> item;
  int refreshes = 0;
};

int32_t write(IQxFileSystemDCFileStream& s, const std::string& bytes) {
  return s.WriteExactly(bytes.data(), bytes.size()).code();
}

}  // namespace

TEST_F(LocalStream, ForwardsToTheFileAndRefreshesAfterAWrittenClose) {
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  ASSERT_EQ(open(s, at("f.txt"), kReadWrite | kCreateAlways), QEL_OK) << description();
  EXPECT_TRUE(s->IsOpen());
  EXPECT_EQ(write(*s, "hello world"), QEL_OK);
  EXPECT_EQ(s->Length(), 11u);
  uint64_t at_pos = 0;
  EXPECT_EQ(s->Seek(6, 0, &at_pos).code(), QEL_OK);
  EXPECT_EQ(at_pos, 6u);
  EXPECT_EQ(s->Tell(&at_pos).code(), QEL_OK);
  EXPECT_EQ(at_pos, 6u);
  char buf[8] = {};
  uint64_t n = 0;
  EXPECT_EQ(s->ReadAt(0, buf, 5, &n).code(), QEL_OK);
  EXPECT_EQ(std::string(buf, n), "hello");
  EXPECT_EQ(s->Flush().code(), QEL_OK);

  // The stream answers its item and the item's URL.
  QelSmartPtr<IQxDCFileSystemItem> got;
  s->get_item(got);
  EXPECT_EQ(got.get(), item.get());
  QxUrlPtr url;
  s->get_url(url);
  QxUrlPtr item_url;
  item->get_url(item_url);
  EXPECT_EQ(url.get(), item_url.get());

  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(refreshes, 1) << "one refresh per opening";
  EXPECT_TRUE(exists(at("f.txt")));
  EXPECT_EQ(read_all(at("f.txt")), "hello world");

  // A read-only stream does not refresh, neither closed nor destroyed.
  ASSERT_EQ(open(s, at("f.txt"), kRead | kOpenExisting), QEL_OK);
  s.reset();
  EXPECT_EQ(refreshes, 1);

  // The destructor refreshes a written stream and keeps the thread's
  // description.
  ASSERT_EQ(open(s, at("g.txt"), kWrite | kCreateAlways), QEL_OK);
  const QelError marker(QEL_ERR_FAILED, u"the caller's error");
  s.reset();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(description(), "the caller's error");
}

namespace {

struct stat stat_of(const std::string& path) {
  struct stat st{};
  static_cast<void>(::stat(path.c_str(), &st));
  return st;
}

uint32_t mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

constexpr uid_t kNobody = 65534;

}  // namespace

TEST_F(LocalStream, WritesFromEmptyContentGoBesideTheTargetUntilTheClose) {
  const struct Row {
    const char* what;
    uint32_t mode;
    bool existing;
  } rows[] = {
      {"create always over a file", kWrite | kCreateAlways, true},
      {"create always, missing", kWrite | kCreateAlways, false},
      {"create new, missing", kReadWrite | kCreateNew, false},
      {"truncate existing", kWrite | kTruncateExisting, true},
      {"open always, missing", kWrite | kOpenAlways, false},
      {"create always with append", kWrite | kCreateAlways | kAppend, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string target = at("f.txt");
    ::unlink(target.c_str());
    if (row.existing) std::ofstream(target, std::ios::binary) << "old content";
    QelSmartPtr<IQxFileSystemDCFileStream> s;
    ASSERT_EQ(open(s, target, row.mode), QEL_OK) << description();
    EXPECT_TRUE(s->get_file().is_staged());
    EXPECT_EQ(write(*s, "new"), QEL_OK);
    EXPECT_EQ(exists(target), row.existing);
    if (row.existing) {
      EXPECT_EQ(read_all(target), "old content");
    }
    const std::vector<std::string> hidden = staging_files();
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].rfind(".f.txt.qel", 0), 0u) << hidden[0];
    EXPECT_EQ(hidden[0].size(), std::string(".f.txt.qel").size() + 6);
    EXPECT_EQ(s->Close().code(), QEL_OK) << description();
    EXPECT_EQ(read_all(target), "new");
    EXPECT_TRUE(staging_files().empty());
  }
}

TEST_F(LocalStream, WritesThatKeepContentOrCannotBeStagedGoInPlace) {
  const std::string target = at("f.txt");
  std::ofstream(target, std::ios::binary) << "abc";
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  // Open always on an existing file keeps its content; append adds to it.
  ASSERT_EQ(open(s, target, kWrite | kOpenAlways | kAppend), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "def"), QEL_OK);
  EXPECT_EQ(read_all(target), "abcdef");
  EXPECT_EQ(s->Close().code(), QEL_OK);
  // The first disposition bit of 32, 64, 16, 8, 128 applies: open existing
  // before create always keeps the file, before create new gives no 1049.
  ASSERT_EQ(open(s, target, kWrite | kOpenExisting | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(s->Length(), 6u);
  ASSERT_EQ(open(s, target, kRead | kOpenAlways | kCreateNew), QEL_OK);
  EXPECT_EQ(s->Length(), 6u);
  EXPECT_EQ(open(s, at("missing"), kWrite | kOpenExisting | kCreateAlways), QEL_ERR_NOT_FOUND);
  EXPECT_FALSE(exists(at("missing")));
  // Opening only to read never stages, whatever the disposition says.
  ASSERT_EQ(open(s, at("r.txt"), kRead | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  s.reset();

  // A temporary file is the file itself and goes at its close.
  ASSERT_EQ(open(s, at("t.tmp"), kWrite | kCreateAlways | kTemporary), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_TRUE(exists(at("t.tmp")));
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_FALSE(exists(at("t.tmp")));

  // A scratch file is written at its name and stays after the committing
  // close; the discarding close removes it as it removes any file it made.
  for (const bool commit : {true, false}) {
    const std::string name = at(commit ? "kept.xml" : "dropped.xml");
    ASSERT_EQ(open(s, name, kWrite | kCreateAlways | kAutoAbort | kScratch), QEL_OK);
    EXPECT_FALSE(s->get_file().is_staged());
    EXPECT_EQ(write(*s, "<r/>"), QEL_OK);
    EXPECT_EQ(s->Flush().code(), QEL_OK);
    EXPECT_EQ(read_all(name), "<r/>");
    EXPECT_EQ((commit ? s->Commit() : s->Abandon()).code(), QEL_OK);
    EXPECT_EQ(exists(name), commit);
  }

  // No disposition at all.
  EXPECT_EQ(open(s, target, kWrite), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(description(), "no open mode specified at all");
  EXPECT_EQ(read_all(target), "abcdef");

  // Errors of the folder are reported, not written around.
  EXPECT_EQ(open(s, at("no/such/f.txt"), kWrite | kCreateAlways), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(open(s, target, kWrite | kCreateNew), QEL_ERR_EXISTS);
  EXPECT_TRUE(staging_files().empty());
}

TEST_F(LocalStream, AutoAbortPutsInPlaceOnlyThroughTheCommittingClose) {
  enum Close { kPlain, kCommit, kAbandon, kDestroy };
  const struct Row {
    const char* what;
    bool auto_abort;
    Close close;
    bool replaced;  // the new content is in place
  } rows[] = {
      {"auto-abort, committing close", true, kCommit, true},
      {"auto-abort, plain close", true, kPlain, false},
      {"auto-abort, discarding close", true, kAbandon, false},
      {"auto-abort, destroyed", true, kDestroy, false},
      {"plain close", false, kPlain, true},
      {"committing close", false, kCommit, true},
      {"discarding close", false, kAbandon, false},
      {"destroyed", false, kDestroy, true},
  };
  for (const bool existing : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (existing ? ", over a file" : ", missing target"));
      const std::string target = at("r.txt");
      ::unlink(target.c_str());
      if (existing) {
        std::ofstream(target, std::ios::binary) << "old";
      }
      QelSmartPtr<IQxFileSystemDCFileStream> s;
      ASSERT_EQ(open(s, target, kWrite | kCreateAlways | (row.auto_abort ? kAutoAbort : 0)), QEL_OK);
      EXPECT_EQ(write(*s, "new"), QEL_OK);
      const int before = refreshes;
      QelSmartPtr<QelRunnable> runnable;
      switch (row.close) {
        case kPlain: s->close_async_2(runnable); break;
        case kCommit: s->close_async_1(runnable); break;
        case kAbandon: EXPECT_EQ(s->Abandon().code(), QEL_OK); break;
        case kDestroy: s.reset(); break;
      }
      EXPECT_FALSE(runnable) << "a close that succeeds hands back no runnable";
      EXPECT_EQ(refreshes, before + 1);
      if (row.replaced) {
        EXPECT_EQ(read_all(target), "new");
      } else if (existing) {
        EXPECT_EQ(read_all(target), "old");
      } else {
        EXPECT_FALSE(exists(target));
      }
      EXPECT_TRUE(staging_files().empty());
    }
  }
}

TEST_F(LocalStream, ANameThatAppearsBeforeACreateNewIsPutInPlaceGives1049) {
  const std::string target = at("n.txt");
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  ASSERT_EQ(open(s, target, kWrite | kCreateNew), QEL_OK);
  EXPECT_EQ(write(*s, "ours"), QEL_OK);
  std::ofstream(target, std::ios::binary) << "theirs";
  const int32_t closed = s->Close().code();
  EXPECT_EQ(closed, QEL_ERR_EXISTS);
  EXPECT_EQ(read_all(target), "theirs");
  EXPECT_TRUE(staging_files().empty());

  // Through the asynchronous close the error comes back as a runnable
  // born ended with it.
  ::unlink(target.c_str());
  ASSERT_EQ(open(s, target, kWrite | kCreateNew | kAutoAbort), QEL_OK);
  std::ofstream(target, std::ios::binary) << "theirs";
  QelSmartPtr<QelRunnable> runnable;
  s->close_async_1(runnable);
  ASSERT_TRUE(runnable);
  EXPECT_EQ(runnable->get_result().code(), QEL_ERR_EXISTS);
  EXPECT_EQ(read_all(target), "theirs");
}

TEST_F(LocalStream, ModesOfNewAndReplacedFiles) {
  const mode_t old_mask = ::umask(027);
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  // A new file: 0666 less the umask, staged or not.
  ASSERT_EQ(open(s, at("new.txt"), kWrite | kCreateAlways), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(mode_of(at("new.txt")), 0640u);
  // A template gives a created file its permission bits exactly.
  const std::string tpl = at("template");
  std::ofstream(tpl) << "t";
  ASSERT_EQ(::chmod(tpl.c_str(), 0604), 0);
  ASSERT_EQ(open(s, at("from_template.txt"), kWrite | kCreateNew, &tpl), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(mode_of(at("from_template.txt")), 0604u);
  // A replaced file keeps its own mode, template or not.
  ASSERT_EQ(::chmod(at("new.txt").c_str(), 0751), 0);
  ASSERT_EQ(open(s, at("new.txt"), kWrite | kCreateAlways, &tpl), QEL_OK);
  EXPECT_TRUE(s->get_file().is_staged());
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(mode_of(at("new.txt")), 0751u);
  // A template that cannot be read fails the open and creates nothing.
  const std::string missing = at("no_template");
  EXPECT_EQ(open(s, at("x.txt"), kWrite | kCreateAlways, &missing), QEL_ERR_NOT_FOUND);
  EXPECT_FALSE(exists(at("x.txt")));
  // Written in place (the file itself, no safe replacement), a created file
  // takes the template's bits too.
  CQELFile plain(str(at("plain.txt")));
  const QelDescStr t = str(tpl);
  ASSERT_EQ(plain.open(kWrite | kCreateNew, &t).code(), QEL_OK);
  EXPECT_EQ(plain.Close().code(), QEL_OK);
  EXPECT_EQ(mode_of(at("plain.txt")), 0604u);
  ::umask(old_mask);
}

TEST_F(LocalStream, HardLinksFifosLinksAndOwnersAreKept) {
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  // A file with a second hard link is written in place: both names see the
  // new content.
  const std::string linked = at("linked.txt");
  std::ofstream(linked) << "old";
  ASSERT_EQ(::link(linked.c_str(), at("second").c_str()), 0);
  ASSERT_EQ(open(s, linked, kWrite | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "new"), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(stat_of(linked).st_nlink, 2u);
  EXPECT_EQ(stat_of(linked).st_ino, stat_of(at("second")).st_ino);
  EXPECT_EQ(read_all(at("second")), "new");

  // A symbolic link to a regular file: the file is replaced, the link stays.
  const std::string real = at("real.txt");
  std::ofstream(real) << "old";
  ASSERT_EQ(::symlink("real.txt", at("alias").c_str()), 0);
  ASSERT_EQ(open(s, at("alias"), kWrite | kCreateAlways), QEL_OK);
  EXPECT_TRUE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "new"), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  struct stat st;
  ASSERT_EQ(::lstat(at("alias").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_all(real), "new");

  // A dangling link is written through, as the file system does.
  ASSERT_EQ(::symlink("target_of_dangling", at("dangling").c_str()), 0);
  ASSERT_EQ(open(s, at("dangling"), kWrite | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_TRUE(exists(at("target_of_dangling")));

  // A FIFO stays a FIFO: a reader gets what was written.
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(open(s, fifo, kWrite | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "piped"), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "piped");
  ::close(reader);
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A device: root could rename over /dev/null; it is written in place.
  ASSERT_EQ(open(s, "/dev/null", kWrite | kCreateAlways), QEL_OK);
  EXPECT_FALSE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "gone"), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A file of another owner keeps owner, group and mode.
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const std::string owned = at("owned.txt");
  std::ofstream(owned) << "old";
  ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(owned.c_str(), 0604), 0);
  ASSERT_EQ(open(s, owned, kWrite | kCreateAlways), QEL_OK);
  EXPECT_TRUE(s->get_file().is_staged());
  EXPECT_EQ(write(*s, "new"), QEL_OK);
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(read_all(owned), "new");
  EXPECT_EQ(stat_of(owned).st_uid, kNobody);
  EXPECT_EQ(stat_of(owned).st_gid, static_cast<gid_t>(kNobody));
  EXPECT_EQ(mode_of(owned), 0604u);
}

TEST_F(LocalStream, WithoutRightsForTheHiddenFileTheWriteGoesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  // A folder nobody cannot add to, holding a file nobody may write; and a
  // folder open to all holding root's writable file, whose owner a hidden
  // file of nobody's could not take.
  const std::string closed = at("closed");
  const std::string open_dir = at("open");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // The run's own folder is passed through, not listed, while the child runs.
  const std::string run_folder = ::testing::TempDir();
  const uint32_t run_mode = mode_of(run_folder);
  ASSERT_EQ(::chmod(run_folder.c_str(), run_mode | 0111), 0);
  const std::string theirs = closed + "/f.txt";
  const std::string roots = open_dir + "/g.txt";
  std::ofstream(theirs) << "old";
  std::ofstream(roots) << "old";
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
  // (A parent folder closed to nobody cannot be run here.)
  const int code = run_as_nobody(closed, X_OK, [&]() -> int {
    for (const std::string& path : {theirs, roots}) {
      CQELFile f(str(path));
      f.set_safe_replace(true);
      if (f.open(kWrite | kCreateAlways).code() != QEL_OK) return 10;
      if (f.is_staged()) return 11;
      if (f.WriteExactly("new", 3).code() != QEL_OK) return 12;
      if (f.Close().code() != QEL_OK) return 13;
    }
    // A new file in the closed folder is refused, not written elsewhere.
    CQELFile g(str(closed + "/new.txt"));
    g.set_safe_replace(true);
    if (g.open(kWrite | kCreateAlways).code() != QEL_ERR_ACCESS_DENIED) return 14;
    return 0;
  });
  ::chmod(run_folder.c_str(), run_mode);
  if (code == kCannotRunAsNobody) GTEST_SKIP() << "cannot write as nobody here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_all(theirs), "new");
  EXPECT_EQ(read_all(roots), "new");
  EXPECT_EQ(stat_of(roots).st_uid, 0u);
  EXPECT_EQ(stat_of(theirs).st_uid, kNobody);
  EXPECT_FALSE(exists(closed + "/new.txt"));
}

TEST_F(LocalStream, AWriterKilledBeforeItsCloseLeavesTheOldFile) {
  const std::string target = at("k.txt");
  std::ofstream(target) << "old content";
  const int code = run_in_child([&]() -> int {
    QelSmartPtr<IQxFileSystemDCFileStream> s = make(target);
    if (s->open(kWrite | kCreateAlways, nullptr, nullptr).code() != QEL_OK) return 10;
    if (s->WriteExactly("half", 4).code() != QEL_OK) return 11;
    if (s->Flush().code() != QEL_OK) return 12;
    ::raise(SIGKILL);
    return 13;
  });
  EXPECT_EQ(code, -1) << "the child should have been killed";
  EXPECT_EQ(read_all(target), "old content");
  // The hidden file stays behind, out of sight, with what was written.
  const std::vector<std::string> hidden = staging_files();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(read_all(at(hidden[0])), "half");
}

TEST_F(LocalStream, ARefreshThatFailsIsSwallowed) {
  QelSmartPtr<IQxFileSystemDCFileStream> s(new IQxFileSystemDCFileStream(
      item.get(), str(at("f.txt")), [](IQxDCFileSystemItem&) { throw QelError(QEL_ERR_FAILED, u"refresh failed"); }));
  ASSERT_EQ(s->open(kWrite | kCreateAlways, nullptr, nullptr).code(), QEL_OK);
  const QelError marker(QEL_ERR_FAILED, u"the caller's error");
  EXPECT_EQ(s->Close().code(), QEL_OK);
  EXPECT_EQ(description(), "the caller's error");
  EXPECT_TRUE(exists(at("f.txt")));

  // A breaker given to the stream is the file's; the descriptor answers none.
  struct Stop final : CQELIODesc::Breaker {
    bool keep_going() override { return false; }
  } stop;
  ASSERT_EQ(s->open(kWrite | kOpenExisting, nullptr, nullptr).code(), QEL_OK);
  EXPECT_EQ(s->set_breaker(&stop).code(), QEL_OK);
  EXPECT_EQ(s->get_file_breaker(), &stop);
  EXPECT_EQ(s->get_breaker(), nullptr);
  EXPECT_EQ(write(*s, "x"), QEL_ERR_CANCELED);
}

TEST_F(LocalStream, ACloseThatCannotPutTheFileInPlaceSaysSoAndLeavesNoHiddenFile) {
  // The target became a folder while the stream was written: the rename
  // fails, the error is the close's, the folder is untouched.
  const std::string target = at("became_folder");
  std::ofstream(target) << "old";
  QelSmartPtr<IQxFileSystemDCFileStream> s;
  ASSERT_EQ(open(s, target, kWrite | kCreateAlways), QEL_OK);
  EXPECT_EQ(write(*s, "new"), QEL_OK);
  ASSERT_EQ(::unlink(target.c_str()), 0);
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  EXPECT_EQ(s->Close().code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_NE(description().find(target), std::string::npos) << description();
  EXPECT_TRUE(S_ISDIR(stat_of(target).st_mode));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_EQ(refreshes, 1) << "the item reads what is there now";
}
