// Child processes from an argument vector: splitting, launch failures, the
// exit status, both pipes drained while the child runs, and the stop of
// the whole process group.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

TEST(PlatformProcess, SplitsByTheUnixRule) {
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
      // Single quotes group too; the other quote is literal inside.
      {"'it\"s' \"it's\"", {"it\"s", "it's"}},
      // A backslash takes the next character, inside quotes as well.
      {"a\\ b \"q\\\"q\" \"b\\\\s\"", {"a b", "q\"q", "b\\s"}},
      {"'x\\'y'", {"x'y"}},
      {"end\\", {"end"}},
      // Line ends are no separators.
      {"a\nb c", {"a\nb", "c"}},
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

// Pipes asked to hold 1 MiB: a child writes 1,000,000 bytes and ends while
// nobody reads them, and one write takes far more than 64 KiB. With the
// system's 64 KiB the child would still be blocked.
TEST(PlatformProcess, LargerPipesHoldWhatTheyWereAskedFor) {
  platform::SpawnOptions options;
  options.input_pipe = true;
  options.pipe_bytes = 1 << 20;
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sh", "-c", "head -c 1000000 /dev/zero; sleep 0.5; head -c 3"}, error, options)) << error;
  const std::string input(1000000, 'i');
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (written == 0 && std::chrono::steady_clock::now() < deadline) {
    const int64_t n = child.write_input(input.data(), input.size());
    ASSERT_GE(n, 0);
    written = static_cast<size_t>(n);
  }
  EXPECT_GT(written, size_t{64 << 10});
  child.close_input();
  while (!child.check_exit() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(child.ended()) << "the child was blocked on its output";
  std::string out;
  char buffer[65536];
  for (int64_t n; (n = child.read_output(buffer, sizeof buffer)) != -1;)
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  ASSERT_EQ(out.size(), 1000003u);
  EXPECT_EQ(out.find_first_not_of('\0'), 1000000u);
  EXPECT_EQ(out.substr(1000000), "iii");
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

namespace {

// The milliseconds one wait_for_end takes, and its answer.
struct EndWait {
  int64_t ms;
  bool ended;
};

EndWait timed_wait(platform::ChildProcess& child, int32_t timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  const bool ended = child.wait_for_end(timeout_ms);
  return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
          ended};
}

}  // namespace

TEST(PlatformProcess, WaitForEndWakesAtTheExitNotAtTheBytes) {
  // A child that writes at once and ends later: the wait lasts until its
  // exit, not until its first bytes, and what it wrote is still there.
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sh", "-c", "echo first; sleep 0.3; echo last"}, error)) << error;
  EndWait waited = timed_wait(child, 10000);
  EXPECT_TRUE(waited.ended);
  EXPECT_GE(waited.ms, 250);
  EXPECT_LT(waited.ms, 5000);
  std::string out;
  ASSERT_TRUE(run_to_end(child, &out, nullptr));
  EXPECT_EQ(out, "first\nlast\n");
  // An ended child is answered at once.
  waited = timed_wait(child, 10000);
  EXPECT_TRUE(waited.ended);
  EXPECT_LT(waited.ms, 1000);

  // An early exit, long before the timeout.
  ASSERT_TRUE(child.start({"true"}, error)) << error;
  waited = timed_wait(child, 10000);
  EXPECT_TRUE(waited.ended);
  EXPECT_LT(waited.ms, 5000);
  EXPECT_TRUE(run_to_end(child, nullptr, nullptr));
  EXPECT_EQ(child.exit_code(), 0);
}

TEST(PlatformProcess, WaitForEndOfAChildThatClosesItsOutputsAndRunsOn) {
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sh", "-c", "echo bye; exec >&- 2>&-; sleep 0.4"}, error)) << error;
  // The outputs' end wakes the wait while the child still runs.
  EndWait waited = timed_wait(child, 10000);
  EXPECT_TRUE(waited.ended);
  EXPECT_LT(waited.ms, 300);
  EXPECT_FALSE(child.check_exit());
  // Read to their end, the pipes count no more: the next wait is for the
  // exit (no return at once, over and over, while the child runs on).
  std::string out;
  while (child.output_open() || child.error_open()) {
    child.pump(&out, nullptr);
    if (child.output_open() || child.error_open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(out, "bye\n");
  EXPECT_FALSE(child.check_exit());
  waited = timed_wait(child, 10000);
  EXPECT_TRUE(waited.ended);
  EXPECT_GE(waited.ms, 100);
  EXPECT_TRUE(child.check_exit());
  EXPECT_EQ(child.exit_code(), 0);
}

TEST(PlatformProcess, WaitForEndTimesOutAndWakesAtAStop) {
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"sleep", "60"}, error)) << error;
  EndWait waited = timed_wait(child, 50);
  EXPECT_FALSE(waited.ended);
  EXPECT_GE(waited.ms, 45);
  EXPECT_LT(waited.ms, 5000);
  // No timeout: no wait at all.
  waited = timed_wait(child, 0);
  EXPECT_FALSE(waited.ended);
  EXPECT_LT(waited.ms, 1000);
  // Stopped from another thread, the child's end wakes the waiting one.
  std::thread stopper([&child] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)child.signal_group(SIGTERM);
  });
  waited = timed_wait(child, 20000);
  stopper.join();
  EXPECT_TRUE(waited.ended);
  EXPECT_LT(waited.ms, 10000);
  EXPECT_TRUE(run_to_end(child, nullptr, nullptr));
  EXPECT_EQ(child.exit_code(), -1);
}

namespace {

// The descriptors of this process, and those of them that are process
// descriptors.
struct OpenDescriptors {
  size_t count = 0;
  std::vector<int> pidfds;
};

OpenDescriptors open_descriptors() {
  OpenDescriptors open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      ++open.count;
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == "anon_inode:[pidfd]") open.pidfds.push_back(fd);
    }
    ::closedir(dir);
  }
  return open;
}

}  // namespace

// The process descriptor of a wait is close-on-exec and goes with a new
// start and with the object; a child reaped behind the object's back ends
// the waits at once or at their timeout, never in a spin or never.
TEST(PlatformProcess, WaitForEndKeepsNoDescriptorAndSurvivesAReapElsewhere) {
  const OpenDescriptors before = open_descriptors();
  std::string error;
  {
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "0.1"}, error)) << error;
    EXPECT_TRUE(child.wait_for_end(10000));
    const OpenDescriptors waiting = open_descriptors();
    ASSERT_EQ(waiting.pidfds.size(), before.pidfds.size() + 1);
    for (const int fd : waiting.pidfds) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    ASSERT_TRUE(run_to_end(child, nullptr, nullptr));
    ASSERT_TRUE(child.start({"true"}, error)) << error;
    EXPECT_EQ(open_descriptors().pidfds.size(), before.pidfds.size()) << "a new start closes the old one";
    EXPECT_TRUE(child.wait_for_end(10000));
    ASSERT_TRUE(run_to_end(child, nullptr, nullptr));
  }
  EXPECT_EQ(open_descriptors().count, before.count);

  // Reaped before the first wait, and reaped after it.
  for (const bool opened_first : {false, true}) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "0.1"}, error)) << error;
    if (opened_first) (void)child.wait_for_end(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    const auto start = std::chrono::steady_clock::now();
    int waits = 0;
    do {
      (void)child.wait_for_end(10000);
      child.pump(nullptr, nullptr);
      ++waits;
    } while (!child.check_exit() && waits < 100);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << opened_first;
    EXPECT_LE(waits, 3) << opened_first;
    EXPECT_TRUE(child.ended()) << opened_first;
    EXPECT_EQ(child.exit_code(), -1) << opened_first;
    EXPECT_TRUE(child.wait_for_end(10000));
  }
  EXPECT_EQ(open_descriptors().count, before.count);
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

namespace {

// The entries of /proc/self/task: the threads of this process.
size_t thread_count() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// The state letter of a process ("Z" a zombie), empty when it is gone.
std::string process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::string();
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? std::string() : line.substr(close + 2, 1);
}

}  // namespace

// Children get standard input, output and error only: a descriptor the
// parent opened without close-on-exec stays behind, for piped and for
// detached children alike.
TEST(PlatformProcess, ChildrenInheritNoOtherDescriptor) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  platform::ChildProcess child;
  std::string error, out, err;
  ASSERT_TRUE(child.start({"/bin/ls", "/proc/self/fd"}, error)) << error;
  ASSERT_TRUE(run_to_end(child, &out, &err));
  // 0, 1, 2 and ls's own descriptor on the folder it lists.
  EXPECT_EQ(out, "0\n1\n2\n3\n");

  char folder_name[] = "/tmp/bivane-detached-XXXXXX";
  const std::string folder = ::mkdtemp(folder_name);
  const std::string listing = folder + "/fds";
  pid_t pid = -1;
  ASSERT_TRUE(platform::spawn_detached(
      {"/bin/sh", "-c", "ls /proc/$$/fd > \"$1.part\" && mv \"$1.part\" \"$1\"", "sh", listing}, error, &pid))
      << error;
  for (int i = 0; i < 500 && ::access(listing.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  std::ifstream file(listing);
  std::string fds((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The shell's 0, 1 and 2 and the redirection's own descriptor.
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
  ::close(leaked);
  std::system(("rm -rf " + folder).c_str());
}

// Detached children are reaped when they end, by one thread that ends
// with the last of them.
TEST(PlatformProcess, DetachedChildrenAreReapedByOneThreadThatEnds) {
  // A reaper left by an earlier test ends within its polling period.
  size_t before = thread_count();
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    before = std::min(before, thread_count());
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = -1;
    std::string error;
    ASSERT_TRUE(platform::spawn_detached({"sleep", "0.3"}, error, &pid)) << error;
    pids.push_back(pid);
  }
  EXPECT_LE(thread_count(), before + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (pid_t pid : pids) {
    while (!process_state(pid).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(process_state(pid), "") << pid;  // neither running nor a zombie
  }
  while (thread_count() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(thread_count(), before);
}

// A process that exits, its statics destroyed, while the reaper still waits
// between two rounds for a detached child ends as it meant to: the reaper's
// state outlives the exit.
TEST(PlatformProcess, ExitWhileADetachedChildRunsEndsCleanly) {
  // A reaper of an earlier test ends within its polling period: none is
  // left for the forked children to inherit the state of.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const int pause_ms : {0, 150, 190, 199, 250, 390}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      pid_t pid = -1;
      if (!platform::spawn_detached({"sleep", "2"}, error, &pid)) ::_exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      std::exit(0);
    }
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 1000 && (waited = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_NE(waited, 0) << "hung at its exit, after " << pause_ms << " ms";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pause_ms << " ms, status " << status;
  }
}

TEST(PlatformProcess, RunAndWaitGivesTheExitCodeAndTheEnvironmentAsked) {
  struct Case {
    Args argv;
    bool starts;
    int32_t exit_code;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, true, 3},
      {{"sh", "-c", "exit 0"}, true, 0},  // looked up in PATH
      {{"/bin/sh", "-c", "kill -9 $$"}, true, -1},
      {{"/nonexistent/bivane-no-such-program"}, false, -1},
      {{}, false, -1},
  };
  for (const Case& c : cases) {
    int32_t exit_code = 99;
    std::string error;
    EXPECT_EQ(platform::run_and_wait(c.argv, nullptr, exit_code, error), c.starts) << error;
    EXPECT_EQ(exit_code, c.exit_code) << (c.argv.empty() ? "" : c.argv.back());
    EXPECT_EQ(error.empty(), c.starts) << error;
    if (!c.argv.empty() && !c.starts) {
      EXPECT_NE(error.find(c.argv[0]), std::string::npos) << error;
    }
  }
  // The environment given is the child's whole environment.
  const std::vector<std::string> environment{"BIVANE_ONLY=1"};
  int32_t exit_code = 99;
  std::string error;
  ASSERT_TRUE(platform::run_and_wait({"/bin/sh", "-c", "[ \"$BIVANE_ONLY\" = 1 ] && [ -z \"$HOME\" ]"}, &environment,
                                     exit_code, error))
      << error;
  EXPECT_EQ(exit_code, 0);
}

TEST(PlatformProcess, ReplaceProcessRunsTheProgramInPlaceOrAnswersWhy) {
  struct Case {
    const char* path;
    int expected_status;
  };
  // The child ends with the program's code, or with 100 + the errno value
  // replace_process answered.
  for (const Case& c : {Case{"/bin/sh", 5}, Case{"/nonexistent/bivane-no-such-program", 100 + ENOENT},
                        Case{"sh", 100 + ENOENT}}) {  // no PATH search
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char name[] = "sh";
      char option[] = "-c";
      char command[] = "exit 5";
      char* argv[] = {name, option, command, nullptr};
      const int failed = platform::replace_process(c.path, argv);
      ::_exit(100 + failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expected_status) << c.path;
  }
}
