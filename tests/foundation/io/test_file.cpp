// Files: open modes and their precedence, created-file removal, Abandon and
// Commit on real files, standard handles, pipes and the path operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_alloc.h"

using io_test::exists;
using io_test::last_text;
using io_test::read_file;
using io_test::str;
using io_test::write_file;

namespace {

constexpr uint32_t R = QelOpenMode::read;
constexpr uint32_t W = QelOpenMode::write;

struct OpenCase {
  uint32_t mode;
  bool exists_before;
  int32_t code;       // of open
  bool exists_after;  // right after open
  bool truncated;     // the old content is gone
  bool created;
};

}  // namespace

TEST(File, OpenModePrecedence) {
  // Of several creation bits the first of 0x20, 0x40, 0x10, 0x8, 0x80 wins;
  // share bits are accepted and change nothing.
  const OpenCase cases[] = {
      {W | R, false, 1023, false, false, false},  // no creation bit
      {W | R, true, 1023, true, false, false},
      {W | 0x28, false, 1064, false, false, false},  // open existing wins over create always
      {W | 0x28, true, 0, true, false, false},
      {W | 0x20, false, 1064, false, false, false},
      {W | 0x20, true, 0, true, false, false},
      {W | 0x40, false, 0, true, false, false},  // made, but never counted as created
      {W | 0x40, true, 0, true, false, false},
      {W | 0x10, false, 0, true, false, true},
      {W | 0x10, true, 1049, true, false, false},
      {W | 0x08, false, 0, true, false, true},
      {W | 0x08, true, 0, true, true, false},
      {W | 0x80, false, 1064, false, false, false},
      {W | 0x80, true, 0, true, true, false},
      {W | 0x50, true, 0, true, false, false},    // open always wins over create new
      {W | 0x18, true, 1049, true, false, false},  // create new wins over create always
      {W | 0x88, false, 0, true, false, true},     // create always wins over truncate
      {W | 0x88, true, 0, true, true, false},
      {W | 0xA0, true, 0, true, false, false},  // open existing wins over truncate
      {545, false, 1064, false, false, false},  // read, open existing, share read
      {545, true, 0, true, false, false},
      {0x621, true, 0, true, false, false},  // ... and share write
      {10, false, 0, true, false, true},     // write, create always
      {10, true, 0, true, true, false},
      {W | 0x08 | 0x600, true, 0, true, true, false},
  };
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int i = 0;
  for (const OpenCase& c : cases) {
    const std::string path = dir.file("f" + std::to_string(i++));
    if (c.exists_before) write_file(path, "old content");
    CQELFile f(str(path));
    const QelError e = f.open(c.mode);
    EXPECT_EQ(e.code(), c.code) << std::hex << c.mode << " existed " << c.exists_before;
    if (c.code == 1023) {
      EXPECT_EQ(last_text(), "no open mode specified at all");
    } else if (c.code >= QEL_ERR_FIRST) {
      EXPECT_NE(last_text().find(path), std::string::npos) << last_text();
    }
    EXPECT_EQ(f.is_open(), c.code == 0);
    EXPECT_EQ(exists(path), c.exists_after) << std::hex << c.mode;
    EXPECT_EQ(f.was_created(), c.created) << std::hex << c.mode;
    if (c.exists_before && c.exists_after) {
      EXPECT_EQ(read_file(path), c.truncated ? "" : "old content") << std::hex << c.mode;
    }
    EXPECT_EQ(f.Close().code(), 0);
    EXPECT_FALSE(f.was_created());
  }
}

TEST(File, RemoveIfCreatedAbandonAndCommit) {
  enum class Finish { close, abandon, commit };
  struct Case {
    uint32_t mode;
    bool exists_before;
    Finish finish;
    bool exists_after;
  };
  const uint32_t rm = QelOpenMode::remove_if_created;
  const Case cases[] = {
      {W | QelOpenMode::create_new | rm, false, Finish::close, false},
      {W | QelOpenMode::create_always | rm, false, Finish::close, false},
      {W | QelOpenMode::create_always | rm, true, Finish::close, true},  // a user's file is never "created"
      {W | QelOpenMode::open_always | rm, true, Finish::close, true},
      {W | QelOpenMode::open_always | rm, false, Finish::close, true},  // open always never "creates"
      {W | QelOpenMode::create_new, false, Finish::close, true},  // without the bit Close keeps it
      {W | QelOpenMode::create_new | rm, false, Finish::commit, true},
      {W | QelOpenMode::create_new, false, Finish::abandon, false},
      {W | QelOpenMode::open_existing, true, Finish::abandon, true},
      {W | QelOpenMode::open_always, true, Finish::abandon, true},
      {W | QelOpenMode::open_always, false, Finish::abandon, true},
      {W | QelOpenMode::create_always, true, Finish::abandon, true},  // kept, truncated
      {W | QelOpenMode::create_always, false, Finish::abandon, false},
      {W | QelOpenMode::truncate_existing, true, Finish::abandon, true},
  };
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("g" + std::to_string(i++));
    if (c.exists_before) write_file(path, "user data");
    CQELFile f(str(path));
    ASSERT_EQ(f.open(c.mode).code(), 0) << std::hex << c.mode;
    uint64_t n = 0;
    EXPECT_EQ(f.Write("new", 3, &n).code(), 0);
    QelError e = c.finish == Finish::close ? f.Close() : c.finish == Finish::abandon ? f.Abandon() : f.Commit();
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(exists(path), c.exists_after) << std::hex << c.mode << " finish " << static_cast<int>(c.finish);
    if (c.exists_after) {
      EXPECT_EQ(read_file(path).substr(0, 3), "new");
    }
    // Closing again changes nothing.
    EXPECT_EQ(f.Close().code(), 0);
    EXPECT_EQ(exists(path), c.exists_after);
  }
}

TEST(File, RemoveIfCreatedRemovesAReadOnlyCreatedFile) {
  io_test::TempDir dir;
  const std::string path = dir.file("ro");
  CQELFile f(str(path));
  ASSERT_EQ(f.open(W | QelOpenMode::create_new | QelOpenMode::remove_if_created).code(), 0);
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(f.Close().code(), 0);
  EXPECT_FALSE(exists(path));
}

TEST(File, ReadWriteSeekAndEnd) {
  io_test::TempDir dir;
  const std::string path = dir.file("rw");
  CQELFile f(str(path));
  ASSERT_EQ(f.open(R | W | QelOpenMode::create_new).code(), 0);
  EXPECT_TRUE(f.IsSeekable());
  uint64_t n = 0;
  EXPECT_EQ(f.Write("hello world", 11, &n).code(), 0);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(f.Length(), 11u);
  uint64_t pos = 0;
  EXPECT_EQ(f.Tell(&pos).code(), 0);
  EXPECT_EQ(pos, 11u);
  char buffer[32];
  EXPECT_EQ(f.Read(buffer, 10, &n).code(), 1);  // at the end: status 1, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Read(buffer, 0, &n).code(), 0);  // nothing asked: plain success
  EXPECT_EQ(f.Seek(-5, 2, &pos).code(), 0);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(f.Read(buffer, 32, &n).code(), 0);
  EXPECT_EQ(std::string(buffer, n), "world");
  EXPECT_EQ(f.ReadAt(0, buffer, 5, &n).code(), 0);
  EXPECT_EQ(std::string(buffer, n), "hello");
  EXPECT_EQ(f.Seek(0, 3).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_NE(f.Seek(-1, 0).code(), 0);  // before the start
  EXPECT_EQ(f.set_length(4).code(), 0);
  EXPECT_EQ(f.Length(), 4u);
  EXPECT_EQ(f.get_position(), 4u);
  EXPECT_EQ(f.Flush().code(), 0);
  EXPECT_EQ(f.Sync().code(), 0);
  EXPECT_GE(f.GetCrtDescriptor(), 0);
  uint64_t size = 0;
  EXPECT_EQ(f.get_size_by_path(&size).code(), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.Close().code(), 0);
  EXPECT_EQ(read_file(path), "hell");

  // A closed file says so, with its path.
  EXPECT_EQ(f.Read(buffer, 1, &n).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(last_text(), "trying to read from closed file " + path);
  EXPECT_EQ(f.Write(buffer, 1, &n).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(last_text(), "trying to write to closed file " + path);
  EXPECT_EQ(f.Seek(0, 0).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(last_text(), "trying to seek in closed file " + path);
  EXPECT_EQ(f.Length(), 0u);

  // Append mode writes at the end.
  ASSERT_EQ(f.open(W | QelOpenMode::open_existing | QelOpenMode::append).code(), 0);
  EXPECT_EQ(f.Write("o!", 2, &n).code(), 0);
  ASSERT_EQ(f.Close().code(), QEL_OK);
  EXPECT_EQ(read_file(path), "hello!");
}

// The file keeps the descriptor's offset so that a Tell, or a Seek to where
// it is, asks nothing of the system: every read after such a Seek must
// still find the bytes of that offset, also after a kernel copy moved it
// and once the descriptor was lent and moved by someone else.
TEST(File, KnownPositionsAreTheDescriptorsOwn) {
  io_test::TempDir dir;
  const std::string path = dir.file("positions");
  write_file(path, "0123456789");
  CQELFile f(str(path));
  ASSERT_EQ(f.open(R | W | QelOpenMode::open_existing).code(), 0);
  const auto tell = [&f]() {
    uint64_t at = 99;
    EXPECT_EQ(f.Tell(&at).code(), 0);
    return at;
  };
  const auto read = [&f](uint64_t count) {
    char buffer[16] = {};
    uint64_t n = 0;
    EXPECT_LE(f.Read(buffer, count, &n).code(), 1);
    return std::string(buffer, n);
  };
  EXPECT_EQ(tell(), 0u);
  EXPECT_EQ(read(3), "012");
  ASSERT_EQ(f.Seek(3, 0).code(), 0);
  EXPECT_EQ(read(2), "34");
  EXPECT_EQ(tell(), 5u);
  char two[2];
  uint64_t n = 0;
  ASSERT_EQ(f.ReadAt(1, two, 2, &n).code(), 0);
  EXPECT_EQ(std::string(two, n), "12");
  EXPECT_EQ(tell(), 3u);
  EXPECT_EQ(read(1), "3");
  ASSERT_EQ(f.Write("X", 1, &n).code(), 0);
  EXPECT_EQ(tell(), 5u);
  ASSERT_EQ(f.Seek(0, 0).code(), 0);
  EXPECT_EQ(read(16), "0123X56789");
  EXPECT_EQ(read(1), "");
  EXPECT_EQ(tell(), 10u);
  EXPECT_NE(f.Seek(-1, 0).code(), 0);
  EXPECT_EQ(tell(), 10u);

  // A kernel copy from the file's offset moves both files' offsets.
  CQELFile copy(str(dir.file("copy")));
  ASSERT_EQ(copy.open(R | W | QelOpenMode::create_new).code(), 0);
  ASSERT_EQ(f.Seek(3, 0).code(), 0);
  ASSERT_EQ(copy.copy_from(f, 3, &n).code(), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(tell(), 6u);
  EXPECT_EQ(read(1), "6");
  uint64_t at = 0;
  EXPECT_EQ(copy.Tell(&at).code(), 0);
  EXPECT_EQ(at, 3u);
  ASSERT_EQ(copy.Close().code(), 0);
  EXPECT_EQ(read_file(dir.file("copy")), "3X5");

  // Lent, the descriptor may move behind the file's back.
  const int fd = f.GetCrtDescriptor();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  EXPECT_EQ(tell(), 2u);
  EXPECT_EQ(read(1), "2");
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  ASSERT_EQ(f.Seek(3, 0).code(), 0);
  EXPECT_EQ(read(1), "3");
  ASSERT_EQ(f.Close().code(), 0);

  // Opened again, it starts at the start.
  ASSERT_EQ(f.open(R | QelOpenMode::open_existing).code(), 0);
  EXPECT_EQ(tell(), 0u);
  EXPECT_EQ(read(2), "01");
  ASSERT_EQ(f.Close().code(), 0);
}

// A device opened by its name keeps its own offsets (/dev/null and
// /dev/zero answer 0 whatever moved): the file asks it rather than counting.
TEST(File, DevicePositionsAreTheDevicesAnswer) {
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    CQELFile f(str(device));
    if (f.open(R | W | QelOpenMode::open_existing).code() != 0) continue;  // not reachable here
    char buffer[8] = {};
    uint64_t n = 0;
    ASSERT_EQ(f.Write("abcd", 4, &n).code(), 0) << device;
    EXPECT_LE(f.Read(buffer, sizeof buffer, &n).code(), 1) << device;
    uint64_t at = 99;
    ASSERT_EQ(f.Tell(&at).code(), 0) << device;
    ASSERT_EQ(f.Seek(static_cast<int64_t>(at), 0).code(), 0) << device;
    const int fd = f.GetCrtDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<int64_t>(at), ::lseek(fd, 0, SEEK_CUR)) << device;
    ASSERT_EQ(f.Close().code(), 0);
  }
}

TEST(File, FailuresCarryTheMappedCodeAndPath) {
  io_test::TempDir dir;
  const std::string missing = dir.file("missing");
  CQELFile f(str(missing));
  EXPECT_EQ(f.open(545).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(last_text(), "System error (File system item not found) for item " + missing);
  EXPECT_EQ(f.remove().code(), QEL_ERR_NOT_FOUND);
  CQELFile d(str(dir.path()));
  EXPECT_EQ(d.open(545).code(), QEL_ERR_ACCESS_DENIED);  // a folder is no file
  EXPECT_EQ(d.open(10).code(), QEL_ERR_ACCESS_DENIED);
  CQELFile empty;
  EXPECT_EQ(empty.open(545).code(), QEL_ERR_INCONSISTENT);
  const std::string tpl = dir.file("template");
  CQELFile t(str(dir.file("t")));
  const QelDescStr template_path = str(tpl);
  EXPECT_EQ(t.open(10, &template_path).code(), QEL_ERR_NOT_FOUND);
  EXPECT_NE(last_text().find(tpl), std::string::npos);
  EXPECT_FALSE(exists(dir.file("t")));
  write_file(tpl, "x");
  EXPECT_EQ(t.open(10, &template_path).code(), 0);
}

TEST(File, AFullDeviceFailsWithTheSystemsText) {
  // /dev/full answers every write with ENOSPC, which has no code of its own.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  CQELFile f(str("/dev/full"));
  ASSERT_EQ(f.open(QelOpenMode::write | QelOpenMode::open_existing).code(), QEL_OK);
  EXPECT_EQ(f.Write("abc", 3).code(), QEL_ERR_FAILED);
  EXPECT_EQ(last_text(), std::string("System error (") + std::strerror(ENOSPC) + ") for item /dev/full");
  static_cast<void>(f.Close());
}

TEST(File, TemporaryFilesGoAtClose) {
  CQELFile f;
  ASSERT_EQ(f.open(R | W | QelOpenMode::create_always | QelOpenMode::temporary).code(), 0);
  const std::string path = io_test::utf8(f.get_path());
  EXPECT_NE(path.find("/qel"), std::string::npos);
  EXPECT_TRUE(exists(path));
  uint64_t n = 0;
  EXPECT_EQ(f.Write("scratch", 7, &n).code(), 0);
  EXPECT_EQ(f.Length(), 7u);
  EXPECT_EQ(f.Close().code(), 0);
  EXPECT_FALSE(exists(path));

  io_test::TempDir dir;
  const std::string named = dir.file("named.tmp");
  CQELFile g(str(named));
  ASSERT_EQ(g.open(W | QelOpenMode::create_new | QelOpenMode::temporary).code(), 0);
  EXPECT_TRUE(exists(named));
  ASSERT_EQ(g.Close().code(), QEL_OK);
  EXPECT_FALSE(exists(named));
}

// A fallback candidate whose name cannot be appended is not opened as the
// bare folder path: the open fails for want of memory.
TEST(File, FallbackCandidateThatCannotBeMadeFails) {
  io_test::TempDir dir;
  std::string folder = dir.file("f");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (int level = 0; level < 7; ++level) {
    folder += "/" + std::string(200, char('a' + level));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string name(200, 'n');
  write_file(folder + "/" + name, "found");
  // UTF-16 already, so that no conversion allocates on the way.
  const std::vector<QelDescStr> fallback = {str(folder).get_converted(QelEncoding::utf16, 0)};
  CQELFile f(str(dir.file("nowhere/" + name)));
  f.set_fallback_directories(&fallback);
  {
    // The folder's path (about 2,850 bytes) can be copied; with the name
    // (about 3,250 bytes) it cannot.
    QelFailingAllocations fail(3100);
    EXPECT_EQ(f.open(545).code(), QEL_ERR_NO_MEMORY);
    EXPECT_GT(QelFailingAllocations::refused(), 0u);
  }
  EXPECT_FALSE(f.is_open());
  // With memory the file beside is found.
  ASSERT_EQ(f.open(545).code(), QEL_OK);
  EXPECT_EQ(io_test::utf8(f.get_path()), folder + "/" + name);
}

TEST(File, FallbackDirectoriesAndMoves) {
  io_test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0755), 0);
  write_file(dir.file("b/data.txt"), "found");
  const std::vector<QelDescStr> fallback = {str(dir.file("a")), str(dir.file("b") + "/")};
  CQELFile f(str(dir.file("nowhere/data.txt")));
  f.set_fallback_directories(&fallback);
  ASSERT_EQ(f.open(545 | QelOpenMode::append).code(), 0);
  EXPECT_EQ(io_test::utf8(f.get_path()), dir.file("b/data.txt"));
  EXPECT_EQ(f.get_position(), 0u);  // found beside: not moved to the end
  EXPECT_FALSE(f.was_created());

  // move_to closes, moves and keeps the stored path.
  EXPECT_EQ(f.move_to(str(dir.file("moved.txt"))).code(), 0);
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(exists(dir.file("b/data.txt")));
  EXPECT_EQ(read_file(dir.file("moved.txt")), "found");
  EXPECT_EQ(io_test::utf8(f.get_path()), dir.file("b/data.txt"));
  EXPECT_EQ(f.move_to(str(dir.file("again.txt"))).code(), QEL_ERR_NOT_FOUND);

  // Move assignment hands over the open file.
  CQELFile g(str(dir.file("moved.txt")));
  ASSERT_EQ(g.open(545).code(), 0);
  CQELFile h;
  h = std::move(g);
  EXPECT_TRUE(h.is_open());
  EXPECT_FALSE(g.is_open());
  EXPECT_TRUE(g.get_path().is_empty());
  EXPECT_EQ(g.get_mode(), 0u);
  EXPECT_EQ(h.get_mode(), 545u);
  char c[8];
  uint64_t n = 0;
  EXPECT_EQ(h.Read(c, 8, &n).code(), 0);
  EXPECT_EQ(std::string(c, n), "found");
  EXPECT_EQ(h.remove().code(), 0);
  EXPECT_FALSE(exists(dir.file("moved.txt")));
}

namespace {

class CountingBreaker final : public CQELIODesc::Breaker {
 public:
  bool keep_going() override { return go; }
  void on_progress(uint64_t position) override { positions.push_back(position); }
  bool go = true;
  std::vector<uint64_t> positions;
};

}  // namespace

TEST(File, BreakerStopsAndHearsProgress) {
  io_test::TempDir dir;
  CQELFile f(str(dir.file("b")));
  CountingBreaker breaker;
  EXPECT_EQ(f.set_breaker(&breaker).code(), 0);
  EXPECT_EQ(f.get_breaker(), &breaker);
  ASSERT_EQ(f.open(R | W | QelOpenMode::create_new).code(), 0);
  uint64_t n = 0;
  ASSERT_EQ(f.Write("12345", 5, &n).code(), QEL_OK);
  ASSERT_EQ(f.Write("678", 3, &n).code(), QEL_OK);
  ASSERT_EQ(f.Seek(2, 0).code(), QEL_OK);
  char c[4];
  ASSERT_EQ(f.Read(c, 4, &n).code(), QEL_OK);
  EXPECT_EQ(breaker.positions, (std::vector<uint64_t>{5, 8, 6}));
  // A read at a position hears where it ends and leaves the file there; at
  // the end it reads nothing (status 1) and hears the end.
  ASSERT_EQ(f.ReadAt(1, c, 3, &n).code(), QEL_OK);
  EXPECT_EQ(std::string(c, n), "234");
  ASSERT_EQ(f.Read(c, 2, &n).code(), QEL_OK);
  EXPECT_EQ(std::string(c, n), "56");
  EXPECT_EQ(f.ReadAt(8, c, 4, &n).code(), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(breaker.positions, (std::vector<uint64_t>{5, 8, 6, 4, 6, 8}));
  breaker.go = false;
  EXPECT_EQ(f.ReadAt(0, c, 1, &n).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(f.Read(c, 1, &n).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(f.Write(c, 1, &n).code(), QEL_ERR_CANCELED);
}

namespace {

// Puts `fd` in place of standard descriptor `which` while it lives.
class StandardSwap {
 public:
  StandardSwap(int which, int fd) : which_(which), saved_(::dup(which)) { ::dup2(fd, which); }
  ~StandardSwap() {
    ::dup2(saved_, which_);
    ::close(saved_);
  }

 private:
  int which_;
  int saved_;
};

}  // namespace

TEST(File, StandardInputFromAClosedPipeEnds) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  ::close(p[1]);
  CQELFile in;
  {
    StandardSwap swap(0, p[0]);
    ASSERT_EQ(in.open_standard(0).code(), 0);
  }
  ::close(p[0]);
  EXPECT_FALSE(in.IsSeekable());
  EXPECT_EQ(in.get_mode(), QelOpenMode::standard_handle | QelOpenMode::read);
  char c[8];
  uint64_t n = 0;
  EXPECT_EQ(in.Read(c, 8, &n).code(), 0);
  EXPECT_EQ(std::string(c, n), "abc");
  EXPECT_EQ(in.Read(c, 8, &n).code(), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(in.Close().code(), 0);
}

TEST(File, StandardOutputTakesABigWriteWhole) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  CQELFile out;
  {
    StandardSwap swap(1, p[1]);
    ASSERT_EQ(out.open_standard(1).code(), 0);
  }
  ::close(p[1]);
  EXPECT_EQ(out.get_mode(), QelOpenMode::standard_handle | QelOpenMode::write | QelOpenMode::append);
  std::string got;
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(p[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  const std::string data = io_test::pattern_bytes(100000);
  uint64_t n = 0;
  EXPECT_EQ(out.Write(data.data(), data.size(), &n).code(), 0);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(out.Write(data.data(), 0, &n).code(), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(out.Close().code(), QEL_OK);
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, data);
}

TEST(File, WritingToAPipeWithoutReaderFailsWithoutASignal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  CQELFile err;
  {
    StandardSwap swap(2, p[1]);
    ASSERT_EQ(err.open_standard(2).code(), 0);
  }
  ::close(p[1]);
  uint64_t n = 0;
  EXPECT_EQ(err.Write("lost", 4, &n).code(), QEL_ERR_BROKEN_PIPE);
  ASSERT_EQ(err.Close().code(), QEL_OK);

  io_test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  CQELFile f(str(fifo));
  ASSERT_EQ(f.open(W | QelOpenMode::open_existing).code(), 0);
  // Opened by its name, a FIFO still only goes forward.
  EXPECT_FALSE(f.IsSeekable());
  ::close(reader);
  EXPECT_EQ(f.Write("lost", 4, &n).code(), QEL_ERR_BROKEN_PIPE);
}

namespace {

// A copy_from into a new file of the folder, with both breakers hearing it.
struct CopyRun {
  QelError result{QEL_OK};
  uint64_t copied = 0;
  std::string bytes;  // what the target holds afterwards
};

CopyRun copy_into_new(CQELFile& source, const std::string& target_path, uint64_t count) {
  CopyRun run;
  CQELFile target(str(target_path));
  run.result = target.open(W | QelOpenMode::create_new);
  if (qel_is_error(run.result.code())) return run;
  run.result = target.copy_from(source, count, &run.copied);
  static_cast<void>(target.Close());
  run.bytes = read_file(target_path);
  return run;
}

}  // namespace

TEST(File, CopyFromMovesBytesBetweenFilesAndReportsBothPositions) {
  io_test::TempDir dir;
  const std::string data = io_test::pattern_bytes(300001);
  write_file(dir.file("source"), data);
  CQELFile source(str(dir.file("source")));
  ASSERT_EQ(source.open(R | QelOpenMode::open_existing).code(), QEL_OK);
  CQELFile target(str(dir.file("target")));
  ASSERT_EQ(target.open(W | QelOpenMode::create_new).code(), QEL_OK);
  CountingBreaker from, to;
  ASSERT_EQ(source.set_breaker(&from).code(), QEL_OK);
  ASSERT_EQ(target.set_breaker(&to).code(), QEL_OK);
  // A count below the rest, then more than the rest: the second copies what
  // is left and says so by a smaller count; then nothing is left.
  uint64_t copied = 0;
  ASSERT_EQ(target.copy_from(source, 100000, &copied).code(), QEL_OK);
  EXPECT_EQ(copied, 100000u);
  ASSERT_EQ(target.copy_from(source, 400000, &copied).code(), QEL_OK);
  EXPECT_EQ(copied, 200001u);
  ASSERT_EQ(target.copy_from(source, 10, &copied).code(), QEL_OK);
  EXPECT_EQ(copied, 0u);
  // A copy that moved nothing reports nothing.
  EXPECT_EQ(from.positions, (std::vector<uint64_t>{100000, 300001}));
  EXPECT_EQ(to.positions, from.positions);
  // Either breaker stops the copy before anything moves.
  ASSERT_EQ(source.Seek(0, 0).code(), QEL_OK);
  for (CountingBreaker* stopping : {&from, &to}) {
    stopping->go = false;
    EXPECT_EQ(target.copy_from(source, 10, &copied).code(), QEL_ERR_CANCELED);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(source.get_position(), 0u);
    stopping->go = true;
  }
  ASSERT_EQ(target.Close().code(), QEL_OK);
  EXPECT_EQ(read_file(dir.file("target")), data);
  // A closed side fails with the file's state error.
  EXPECT_EQ(target.copy_from(source, 10, &copied).code(), QEL_ERR_BAD_STATE);
  ASSERT_EQ(source.Close().code(), QEL_OK);
  CQELFile other(str(dir.file("other")));
  ASSERT_EQ(other.open(W | QelOpenMode::create_new).code(), QEL_OK);
  EXPECT_EQ(other.copy_from(source, 10, &copied).code(), QEL_ERR_BAD_STATE);
}

TEST(File, CopyFromFallsBackWhereTheKernelCannotCopy) {
  io_test::TempDir dir;
  const std::string data = io_test::pattern_bytes(200000);
  // A FIFO source: neither copy_file_range nor sendfile takes it.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  CQELFile from_fifo(str(fifo));
  ASSERT_EQ(from_fifo.open(R | QelOpenMode::open_existing).code(), QEL_OK);
  CopyRun run = copy_into_new(from_fifo, dir.file("from_fifo"), 1 << 20);
  writer.join();
  EXPECT_EQ(run.result.code(), QEL_OK);
  EXPECT_EQ(run.copied, data.size());
  EXPECT_EQ(run.bytes, data);

  // A file whose size says 0 while it has content: the kernel's end is
  // checked by a read.
  CQELFile maps(str("/proc/self/maps"));
  ASSERT_EQ(maps.open(R | QelOpenMode::open_existing).code(), QEL_OK);
  run = copy_into_new(maps, dir.file("maps"), 1 << 20);
  EXPECT_EQ(run.result.code(), QEL_OK);
  EXPECT_GT(run.copied, 0u);
  EXPECT_EQ(run.bytes.size(), run.copied);
  EXPECT_NE(run.bytes.find("[stack]"), std::string::npos);

  // A pipe target is written plainly, so that a closed reader is an error
  // and no signal.
  write_file(dir.file("plain"), data);
  CQELFile source(str(dir.file("plain")));
  ASSERT_EQ(source.open(R | QelOpenMode::open_existing).code(), QEL_OK);
  const std::string out_fifo = dir.file("out_fifo");
  ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = ::open(out_fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  });
  CQELFile to_fifo(str(out_fifo));
  ASSERT_EQ(to_fifo.open(W | QelOpenMode::open_existing).code(), QEL_OK);
  uint64_t copied = 0;
  EXPECT_EQ(to_fifo.copy_from(source, 1 << 20, &copied).code(), QEL_OK);
  EXPECT_EQ(copied, data.size());
  ASSERT_EQ(to_fifo.Close().code(), QEL_OK);
  reader.join();
  EXPECT_EQ(got, data);

  const int lone_reader = ::open(out_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(lone_reader, 0);
  ASSERT_EQ(to_fifo.open(W | QelOpenMode::open_existing).code(), QEL_OK);
  ::close(lone_reader);
  ASSERT_EQ(source.Seek(0, 0).code(), QEL_OK);
  EXPECT_EQ(to_fifo.copy_from(source, 1 << 20, &copied).code(), QEL_ERR_BROKEN_PIPE);
}
