// Settings saves killed with SIGKILL at random moments: the settings file
// always holds its old or its new content (the new one parsing, judged by
// xmllint), and a file the load did not read whole is kept in "<name>.bak"
// (judged by cmp) from the first save on, also after two saves in a row.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "vfs/vfs_test_tree.h"

#ifdef BIVANE_SETTINGS_SAVE_LOOP

using vfs_test::read_file;
using vfs_test::TempTree;

namespace {

const std::string kTool = BIVANE_SETTINGS_SAVE_LOOP;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

int run_to_end(const std::string& path, int count) {
  int status = -1;
  command_output("ASAN_OPTIONS=detect_leaks=0 " + quoted(kTool) + " " + quoted(path) + " " + std::to_string(count) +
                     " 2>/dev/null",
                 &status);
  return status;
}

bool same_bytes(const std::string& a, const std::string& b) {
  int status = -1;
  command_output("cmp -s " + quoted(a) + " " + quoted(b), &status);
  return status == 0;
}

bool xmllint_accepts(const std::string& path) {
  int status = -1;
  command_output("xmllint --noout " + quoted(path) + " 2>/dev/null", &status);
  return status == 0;
}

class SettingsSaveKill : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tree.folder("settings");
    target = folder + "/bivaneconfig.9.xml";
  }
  // The folder holds the old file only.
  void reset(const std::string& old_content) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    tree.file("settings/bivaneconfig.9.xml", old_content);
  }
  // What a whole run writes over the old content.
  std::string new_content_over(const std::string& old_content) {
    reset(old_content);
    EXPECT_EQ(run_to_end(target, 1), 0);
    return read_file(target);
  }
  // "" when the folder is sound after a run, else what is wrong.
  std::string check(const std::string& old_file, const std::string& new_file, bool unread) const {
    const bool is_old = same_bytes(target, old_file);
    const bool is_new = same_bytes(target, new_file);
    if (!is_old && !is_new) return "the file holds neither content";
    if (is_new && !xmllint_accepts(target)) return "the new file does not parse";
    bool backed_up = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "bivaneconfig.9.xml") continue;
      if (name == "bivaneconfig.9.xml.bak") {
        if (!unread) return "a backup of a file that was read whole";
        if (!same_bytes(entry.path().string(), old_file)) return "the backup differs from the unread file";
        backed_up = true;
        continue;
      }
      // A hidden file a killed save was writing.
      if (std::regex_match(name, std::regex("\\.bivaneconfig\\.9\\.xml(\\.bak)?\\.qel......"))) continue;
      return "stray file " + name;
    }
    if (unread && is_new && !backed_up) return "the unread file was replaced without a backup";
    return "";
  }

  void kill_at_random(const std::string& old_content, bool unread, uint32_t seed) {
    const std::string old_file = tree.file("old", old_content);
    // The length of one run, to spread the kills over its saves.
    const auto start = std::chrono::steady_clock::now();
    const std::string new_file = tree.file("new", new_content_over(old_content));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_NE(read_file(new_file), old_content);
    ASSERT_EQ(check(old_file, new_file, unread), "");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> delay(0, std::max<int64_t>(whole.count() * 3 / 2, 1000));
    int kept = 0, replaced = 0;
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      reset(old_content);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // The backup's warning is no output of the test.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 2);
        ::execl(kTool.c_str(), kTool.c_str(), target.c_str(), "0", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(child, SIGKILL);
      int waited = 0;
      ::waitpid(child, &waited, 0);
      ASSERT_EQ(check(old_file, new_file, unread), "");
      ++(same_bytes(target, new_file) ? replaced : kept);
      if (!unread) continue;
      // Two more saves in a row after the killed one: the backup stays the
      // unread file's.
      ASSERT_EQ(run_to_end(target, 2), 0);
      ASSERT_TRUE(same_bytes(target, new_file));
      ASSERT_EQ(check(old_file, new_file, unread), "");
    }
    std::printf("killed saves: %d kept the old file, %d had replaced it\n", kept, replaced);
  }

  TempTree tree;
  std::string folder, target;
};

// The plug-in entry carries its GUID: an entry without one gets a fresh
// GUID at each load, and every run must write the same content.
TEST_F(SettingsSaveKill, FileReadWhole) {
  kill_at_random("<configuration version=\"6\" default_session_name=\"Old\" scripts_settings=\"({old:1})\">"
                 "<plugins><item key=\"local\" guid=\"00112233445566778899AABBCCDDEEFF\"><value class=\"QxConfig\" /></item>"
                 "</plugins></configuration>",
                 false, 101);
}

TEST_F(SettingsSaveKill, UnparsableFileIsBackedUp) {
  kill_at_random("<configuration version=\"6\" default_session_name=\"Old\"><plugins></configuration>", true, 202);
}

TEST_F(SettingsSaveKill, NewerVersionIsBackedUp) {
  kill_at_random("<configuration version=\"7\" default_session_name=\"Future\" />", true, 303);
}

}  // namespace

#endif
