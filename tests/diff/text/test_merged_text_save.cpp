// Saving the merged text: the file is replaced only once the whole text is
// written, keeps its permissions and links, and the open flags keep their
// meaning.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"

namespace {

using Merge = QelTextDiffMerge;

class SaveMerged : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/merged_save_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { static_cast<void>(std::system(("rm -rf '" + m_dir + "'").c_str())); }

  std::string path(const char* name) const { return m_dir + "/" + name; }
  static void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The names in the folder, to see that no temporary file stays.
  int entries() const {
    int n = 0;
    DIR* d = opendir(m_dir.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) ++n;
    closedir(d);
    return n;
  }
  static int32_t save(const Merge& merge, const std::string& path, uint32_t flags,
                      const SMergedTextSettings* settings = nullptr, uint32_t encoding = QelEncoding::unspecified,
                      bool mark = false) {
    return merge.save_merged_text(utf8_text(path), flags, encoding, mark, settings);
  }

  std::string m_dir;
};

constexpr uint32_t kCreateAlways = QelOpenMode::create_always;

void merge_of(Merge& merge, const std::string& left, const std::string& right) {
  ASSERT_EQ(merge.realize_3ways_merge(utf8_text("a\nb\n"), utf8_text(left), utf8_text(right), 0,
                                      STextComparisonOptions(), nullptr, Merge::SMergeAddenda()).code(),
            0);
}

TEST_F(SaveMerged, ReplacesTheFileKeepingModeAndLinks) {
  Merge merge;
  merge_of(merge, "a\nL\n", "a\nb\n");
  const std::string target = path("target.txt");
  write(target, "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(save(merge, target, kCreateAlways), 0);
  EXPECT_EQ(read(target), "a\nL\n");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A link stays a link; the file it points to gets the text.
  const std::string link = path("link.txt");
  ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
  Merge other;
  merge_of(other, "a\nb\n", "a\nR\n");
  ASSERT_EQ(save(other, link, kCreateAlways), 0);
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read(target), "a\nR\n");
  EXPECT_EQ(entries(), 2);
  // A new file is made; with a byte-order mark and a delimiter kind.
  SMergedTextSettings settings;
  settings.line_delimiter = 1;
  ASSERT_EQ(save(other, path("new.txt"), kCreateAlways, &settings, QelEncoding::unspecified, true), 0);
  EXPECT_EQ(read(path("new.txt")), "\xEF\xBB\xBF" "a\r\nR\r\n");
  ASSERT_EQ(save(other, path("utf16.txt"), kCreateAlways, nullptr, QelEncoding::utf16), 0);
  EXPECT_EQ(read(path("utf16.txt")), std::string("a\0\n\0R\0\n\0", 8));
}

TEST_F(SaveMerged, APipeIsRefusedAndStaysInPlace) {
  Merge merge;
  merge_of(merge, "a\nL\n", "a\nb\n");
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(save(merge, fifo, kCreateAlways), QEL_ERR_NOT_SUPPORTED);
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "no file renamed over the pipe";
  EXPECT_EQ(entries(), 1);
}

TEST_F(SaveMerged, OpenFlagsKeepTheirMeaning) {
  Merge merge;
  merge_of(merge, "a\nL\n", "a\nb\n");
  const std::string target = path("t.txt");
  write(target, "old\n");
  // 16: the file must not exist.
  EXPECT_EQ(save(merge, target, QelOpenMode::create_new), QEL_ERR_EXISTS);
  EXPECT_EQ(read(target), "old\n");
  // 32: it must.
  EXPECT_EQ(save(merge, path("missing.txt"), QelOpenMode::open_existing), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(access(path("missing.txt").c_str(), F_OK), -1);
  // 4: the old content first.
  ASSERT_EQ(save(merge, target, QelOpenMode::open_existing | QelOpenMode::append), 0);
  EXPECT_EQ(read(target), "old\na\nL\n");
  ASSERT_EQ(save(merge, path("fresh.txt"), QelOpenMode::create_new), 0);
  EXPECT_EQ(read(path("fresh.txt")), "a\nL\n");
  // No creation bit at all, and conflicts that are not allowed.
  EXPECT_EQ(save(merge, target, 0), QEL_ERR_INVALID_PARAMETER);
  Merge conflict;
  ASSERT_EQ(conflict.realize_3ways_merge(utf8_text("a\n"), utf8_text("L\n"), utf8_text("R\n"), 0,
                                         STextComparisonOptions(), nullptr, Merge::SMergeAddenda()).code(),
            QEL_ERR_CONFLICT);
  EXPECT_EQ(save(conflict, target, kCreateAlways), QEL_ERR_CONFLICT);
  EXPECT_EQ(read(target), "old\na\nL\n");
  EXPECT_EQ(entries(), 2);
}

TEST_F(SaveMerged, AFailedSaveKeepsTheOldFile) {
  // A merged text far above the file size limit of the child process.
  std::string big;
  for (int k = 0; k < 20000; ++k) big += "line " + std::to_string(k) + "\n";
  Merge merge;
  merge_of(merge, "a\nL\n" + big, "a\nb\n");
  const std::string target = path("kept.txt");
  const std::string copy = path("copy.txt");
  std::string old;
  for (int k = 0; k < 100; ++k) old += "old content " + std::to_string(k) + "\n";
  write(target, old);
  write(copy, old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past the limit fail with EFBIG instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int32_t code = save(merge, target, kCreateAlways);
    _exit(code == 0 ? 0 : code >= QEL_ERR_FIRST ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save must fail with an error";
  EXPECT_EQ(std::system(("cmp -s '" + target + "' '" + copy + "'").c_str()), 0);
  EXPECT_EQ(entries(), 2) << "no temporary file stays";
  // Without the limit the same save succeeds.
  ASSERT_EQ(save(merge, target, kCreateAlways), 0);
  EXPECT_EQ(read(target), "a\nL\n" + big);
}

}  // namespace
