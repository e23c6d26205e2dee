// A Mirror copy between two folders, killed with SIGKILL at random points,
// never leaves a partial file: each target holds its old or its new bytes,
// beside at most the copy's hidden temporary files; run again, it finishes
// the tree (diff -r).
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"

#ifdef BIVANE_FOLDER_MIRROR

namespace {

const std::string kTool = BIVANE_FOLDER_MIRROR;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ per file: every 991st one is a letter shifted by the seed. Seed 3 puts 'd' at
// offset 0 and 'g' at 991, so bytes written to the wrong file are noticed too.
std::string content(char fill, size_t size, int seed) {
  std::string s(size, fill);
  for (size_t i = 0; i < size; i += 991) s[i] = static_cast<char>('a' + (i + seed) % 26);
  return s;
}

struct MirrorKill : ::testing::Test {
  MirrorKill() {
    std::string pattern = ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/mirrorkill_XXXXXX";
    // mkdtemp fills in the X's within pattern itself, so pattern then holds the name of the
    // created folder.
    if (::mkdtemp(pattern.data())) base = pattern;
  }
  ~MirrorKill() override {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
  // Below 26, the period of the letters in content(), so no two files share their bytes.
  static constexpr int kFiles = 24;
  std::string name(int i) const { return "f" + std::to_string(i) + ".bin"; }
  void write(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so all bytes are on file before
    // the callers set dates with touch.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The target with its old files (older, smaller), the source newer.
  void reset() const {
    std::error_code ignored;
    // Also clears temporary files left by a killed round; write() makes the folder again.
    std::filesystem::remove_all(base + "/right", ignored);
    for (int i = 0; i < kFiles; ++i) write(base + "/right/" + name(i), content('o', 150000, i));
    write(base + "/right/stale.txt", "only on the target\n");
    (void)command_output("touch -d '2024-01-01 10:00' " + shell_quoted(base) + "/right/*");
  }
  void make_source() const {
    for (int i = 0; i < kFiles; ++i) write(base + "/left/" + name(i), content('n', 400000, i));
    (void)command_output("touch -d '2024-02-01 10:00' " + shell_quoted(base) + "/left/*");
  }
  // The prefix stands between the variable and the tool, so a "timeout ..." there starts the tool
  // and hands the variable on.
  std::string run(const std::string& prefix, int* status) const {
    return command_output("ASAN_OPTIONS=detect_leaks=0 " + prefix + " " + shell_quoted(kTool) + " " +
                              shell_quoted(base + "/left") + " " + shell_quoted(base + "/right") + " 2>&1",
                          status);
  }
  // "" when every target is whole, else what is wrong.
  std::string check() const {
    for (const auto& entry : std::filesystem::directory_iterator(base + "/right")) {
      const std::string file = entry.path().filename().string();
      // A killed run may or may not have got to removing this file, so both states pass.
      if (file == "stale.txt") continue;
      if (std::regex_match(file, std::regex("\\.f[0-9]+\\.bin\\.qel......"))) continue;
      const std::smatch m = [&] {
        std::smatch found;
        std::regex_match(file, found, std::regex("f([0-9]+)\\.bin"));
        return found;
      }();
      if (m.empty()) return "stray file " + file;
      // The number in the name is the seed: "f7.bin" is compared with content(..., 7).
      const int i = std::stoi(m[1].str());
      const std::string now = read_bytes(entry.path().string());
      if (now != content('o', 150000, i) && now != content('n', 400000, i))
        return file + " holds neither content (" + std::to_string(now.size()) + " bytes)";
    }
    return "";
  }
  std::string base;
};

TEST_F(MirrorKill, KilledAtRandomEachTargetIsOldOrNew) {
  make_source();
  reset();
  // A whole run first: how long it takes, and what it leaves.
  int status = -1;
  const auto start = std::chrono::steady_clock::now();
  const std::string said = run("", &status);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(status, 0) << said;
  // Hidden names count here: a run that ends by itself must leave no temporary file, and stale.txt
  // must be gone.
  EXPECT_EQ(command_output("diff -r " + shell_quoted(base + "/left") + " " + shell_quoted(base + "/right"), &status),
            "");
  EXPECT_EQ(status, 0);
  // With a fixed seed the same fractions of the run are drawn each time; the delays scale with the
  // measured time.
  std::mt19937 random(20261219);
  std::uniform_real_distribution<double> at(0.0, seconds);
  for (int round = 0; round < 12; ++round) {
    reset();
    const double delay = at(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " s");
    (void)run("timeout -s KILL " + std::to_string(delay), &status);
    // Checked before the second run, which would replace a damaged target and hide it.
    EXPECT_EQ(check(), "");
    // Run again, the copy ends the work.
    const std::string again = run("", &status);
    EXPECT_EQ(status, 0) << again;
    (void)command_output("diff -r -x '.*' " + shell_quoted(base + "/left") + " " + shell_quoted(base + "/right"),
                         &status);
    // Only the status counts here; -x '.*' passes over temporary files the killed run left behind.
    EXPECT_EQ(status, 0);
  }
}

}  // namespace

#endif
