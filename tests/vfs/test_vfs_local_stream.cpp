// The local file stream on real files: forwarding to the file, the refresh
// after a written close, and the safe forms of writes that start a file
// from empty content (the hidden file beside the target, put in place or
// dropped by the closes, and what is written in place instead).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
