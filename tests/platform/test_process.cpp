// Child processes from an argument vector: splitting, launch failures, the
// exit status, both pipes drained while the child runs, and the stop of
// the whole process group.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

using Args = std::vector<std::string>;

// Polls until the child ends (or ten seconds pass).
bool run_to_end(platform::ChildProcess& child, std::string* out, std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child.poll(out, err)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0; }

}  // namespace

TEST(PlatformProcess, SplitsOnBlanksWithDoubleQuotesGrouping) {
  const struct {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"/usr/bin/my prog\" -o \"out file\"", {"/usr/bin/my prog", "-o", "out file"}},
      {"a\"b c\"d", {"ab cd"}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unclosed quote", {"unclosed quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::split_command_line(c.line), c.args) << c.line;
}

TEST(PlatformProcess, ArgumentsReachTheProgramUnchanged) {
  // No shell between: every argument arrives as one, whatever it holds.
  const Args odd = {"with space", "a\"quote", "$(echo no)", "semi;colon", "-leading", ""};
  Args argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  argv.insert(argv.end(), odd.begin(), odd.end());
  platform::ChildProcess child;
  std::string error, out, err;
  ASSERT_TRUE(child.start(argv, error)) << error;
  ASSERT_TRUE(run_to_end(child, &out, &err));
  EXPECT_EQ(out, "[with space][a\"quote][$(echo no)][semi;colon][-leading][]");
  EXPECT_EQ(child.exit_code(), 0);
}

TEST(PlatformProcess, ExitCodesAndStandardError) {
  platform::ChildProcess child;
  std::string error, out, err;
  ASSERT_TRUE(child.start({"sh", "-c", "echo out; echo oops >&2; exit 3"}, error)) << error;
  EXPECT_GT(child.pid(), 0);
  ASSERT_TRUE(run_to_end(child, &out, &err));
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(err, "oops\n");
  EXPECT_EQ(child.exit_code(), 3);
  EXPECT_FALSE(child.running());

  // A signal gives -1.
  platform::ChildProcess killed;
  ASSERT_TRUE(killed.start({"sh", "-c", "kill -KILL $$"}, error)) << error;
  ASSERT_TRUE(run_to_end(killed, nullptr, nullptr));
  EXPECT_EQ(killed.exit_code(), -1);
}

TEST(PlatformProcess, MissingProgramFailsToStartWithItsName) {
  platform::ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.start({"/nonexistent/bivane-no-such-program", "x"}, error));
  EXPECT_NE(error.find("/nonexistent/bivane-no-such-program"), std::string::npos) << error;
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(child.start({}, error));
  EXPECT_FALSE(error.empty());
}

TEST(PlatformProcess, ChildWritingMuchToBothStreamsEndsNormally) {
  // 1 MiB on each stream: far more than a pipe holds, so the child only
  // ends when both are read while it runs.
  platform::ChildProcess child;
  std::string error, err;
  ASSERT_TRUE(child.start({"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"}, error))
      << error;
  ASSERT_TRUE(run_to_end(child, nullptr, &err));  // standard output dropped
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_EQ(err.size(), 1048576u);
}

TEST(PlatformProcess, TerminateStopsTheWholeGroup) {
  // The child starts a grandchild of its own; both belong to the group.
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sh", "-c", "sleep 30 & sleep 30; wait"}, error)) << error;
  const pid_t group = child.pid();
  EXPECT_EQ(::getpgid(group), group);
  EXPECT_NE(::getpgid(0), group);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(group_alive(group));
  const auto start = std::chrono::steady_clock::now();
  child.terminate_group();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(child.ended());
  EXPECT_FALSE(group_alive(group));
}

TEST(PlatformProcess, DestructorStopsARunningChild) {
  pid_t group = -1;
  {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start({"sleep", "30"}, error)) << error;
    group = child.pid();
  }
  EXPECT_FALSE(group_alive(group));
}
