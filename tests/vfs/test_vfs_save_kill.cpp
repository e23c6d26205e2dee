// A save killed part-way (SIGKILL at each fsync, rename, link and a sample
// of writes under strace, and after random delays) leaves the target with
// exactly its old or its new content, and beside it at most a backup equal
// to the old content or a hidden ".<name>.qelXXXXXX" file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "vfs_test_tree.h"

#ifdef BIVANE_VFS_SAVE_KILL

using vfs_test::read_file;
using vfs_test::TempTree;

namespace {

const std::string kTool = BIVANE_VFS_SAVE_KILL;

std::string content_of(char fill, size_t size) {
  std::string s(size, fill);
  for (size_t i = 0; i < size; i += 997) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class SaveKill : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tree.folder("work");
    target = folder + "/doc.txt";
    old_content = content_of('o', 300000);
    new_content = content_of('n', 400000);
    new_file = tree.file("new-content", new_content);
    reset();
  }
  void reset() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    tree.file("work/doc.txt", old_content);
  }
  std::string command(const std::string& mode, const std::string& prefix) const {
    return "ASAN_OPTIONS=detect_leaks=0 " + prefix + " '" + kTool + "' " + mode + " '" + target + "' '" + new_file +
           "' 2>/dev/null";
  }
  // The state after a run, killed or not: "" when sound, else what is wrong.
  std::string check() const {
    const std::string now = read_file(target);
    if (now != old_content && now != new_content) return "target holds neither content (" + std::to_string(now.size()) + " bytes)";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "doc.txt") continue;
      if (std::regex_match(name, std::regex("doc\\.txt\\.[0-9A-Z]+\\.vqbak"))) {
        if (read_file(entry.path().string()) != old_content) return "backup " + name + " differs from the old content";
        continue;
      }
      if (std::regex_match(name, std::regex("\\.doc\\.txt(\\.[0-9A-Z]+\\.vqbak)?\\.qel......"))) continue;
      return "stray file " + name;
    }
    return "";
  }

  TempTree tree;
  std::string folder, target, new_file, old_content, new_content;
};

bool strace_works() {
  int status = -1;
  command_output("strace -f -o /dev/null true 2>/dev/null", &status);
  return status == 0;
}

// The traced calls of a run, in order: "name args" per line.
std::vector<std::string> traced_calls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream in(read_file(log));
  std::string line;
  const std::regex call("^(?:\\[pid +\\d+\\] |\\d+ +)?([a-z0-9_]+)\\((.*)$");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, call)) calls.push_back(m[1].str() + " " + m[2].str());
  return calls;
}

TEST_F(SaveKill, KillsUnderStraceAtEachDurableStep) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here (missing, or ptrace refused): traced kills skipped";
  for (const std::string mode : {"replace", "text"}) {
    SCOPED_TRACE(mode);
    reset();
    const std::string log = tree.at("trace-" + mode);
    int status = -1;
    command_output(command(mode, "strace -f -qq -o '" + log +
                                     "' -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,write"),
                   &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(read_file(target), new_content);
    ASSERT_EQ(check(), "");
    // The new file's fsync, then its rename or link over the target, then
    // a folder fsync.
    const std::vector<std::string> calls = traced_calls(log);
    std::map<std::string, int> counts;
    int put_in_place = -1, synced_before = -1, synced_after = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string name = calls[i].substr(0, calls[i].find(' '));
      ++counts[name];
      const bool sync = name == "fsync" || name == "fdatasync";
      const bool moves = name.rfind("rename", 0) == 0 || name.rfind("link", 0) == 0;
      if (moves && calls[i].find(".doc.txt.qel") != std::string::npos &&
          calls[i].find("/doc.txt\"") != std::string::npos)
        put_in_place = static_cast<int>(i);
      if (sync && put_in_place < 0) synced_before = static_cast<int>(i);
      if (sync && put_in_place >= 0 && synced_after < 0) synced_after = static_cast<int>(i);
    }
    ASSERT_GE(put_in_place, 0) << "no rename or link of the hidden file over the target";
    EXPECT_GE(synced_before, 0) << "no fsync before the rename";
    EXPECT_GT(synced_after, put_in_place) << "no folder fsync after the rename";

    // A kill before each such call (N counts per thread), and before a
    // sample of writes: the first, the twentieth and the last.
    for (const auto& [name, count] : counts) {
      std::vector<int> points;
      if (name == "write") {
        for (int n : {1, 20, count})
          if (n <= count && (points.empty() || points.back() < n)) points.push_back(n);
      } else {
        for (int n = 1; n <= count; ++n) points.push_back(n);
      }
      for (int n : points) {
        SCOPED_TRACE(name + " #" + std::to_string(n));
        reset();
        command_output(command(mode, "strace -f -qq -o /dev/null -e inject=" + name + ":signal=KILL:when=" +
                                         std::to_string(n)));
        EXPECT_EQ(check(), "");
      }
    }
  }
}

// The hidden file is synced after its last write and before it is put in
// place, and only once when nothing was written after a Flush (a second
// fsync of a clean file still costs a journal commit).
TEST_F(SaveKill, SyncsTheHiddenFileOnceAfterItsLastWrite) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here (missing, or ptrace refused)";
  for (const std::string mode : {"text", "flushed", "replace"}) {
    SCOPED_TRACE(mode);
    reset();
    const std::string log = tree.at("paths-" + mode);
    int status = -1;
    command_output(command(mode, "strace -f -qq -y -o '" + log + "' -e trace=fsync,fdatasync,write,rename,renameat2"),
                   &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(read_file(target), new_content);
    int last_write = -1, put_in_place = -1;
    std::vector<int> syncs;
    const std::vector<std::string> calls = traced_calls(log);
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string& call = calls[i];
      const bool hidden = call.find("/.doc.txt.qel") != std::string::npos;
      if (call.rfind("rename", 0) == 0 && hidden && put_in_place < 0) put_in_place = static_cast<int>(i);
      if (!hidden || put_in_place >= 0) continue;
      if (call.rfind("write ", 0) == 0) last_write = static_cast<int>(i);
      if (call.rfind("fsync ", 0) == 0 || call.rfind("fdatasync ", 0) == 0) syncs.push_back(static_cast<int>(i));
    }
    ASSERT_GE(put_in_place, 0);
    ASSERT_GE(last_write, 0);
    const int after_last_write = static_cast<int>(
        std::count_if(syncs.begin(), syncs.end(), [&](int at) { return at > last_write && at < put_in_place; }));
    EXPECT_EQ(after_last_write, 1);
    if (mode != "flushed") {
      EXPECT_EQ(syncs.size(), 1u);
    }
  }
}

TEST_F(SaveKill, KillsAfterRandomDelays) {
  std::mt19937 random(12345);
  // The length of a whole save, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  command_output(command("replace", ""), &status);
  ASSERT_EQ(status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::uniform_int_distribution<int64_t> delay(0, std::max<int64_t>(whole.count(), 1000));
  // Up to 60 runs a mode; on a slow machine (two cores and sanitizers)
  // the runs of a mode stop after 12 s once 20 were made.
  for (const char* mode : {"replace", "text"}) {
    const auto mode_start = std::chrono::steady_clock::now();
    for (int run = 0; run < 60; ++run) {
      if (run >= 20 && std::chrono::steady_clock::now() - mode_start > std::chrono::seconds(12)) break;
      reset();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(kTool.c_str(), kTool.c_str(), mode, target.c_str(), new_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(child, SIGKILL);
      int waited = 0;
      ::waitpid(child, &waited, 0);
      const std::string problem = check();
      ASSERT_EQ(problem, "") << mode << " run " << run;
    }
  }
}

}  // namespace

#endif
