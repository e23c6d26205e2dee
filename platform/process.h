#pragma once
// Child processes started from an argument vector (never through a shell),
// each the leader of a process group of its own, with its standard input
// on /dev/null and its standard output and standard error on pipes that
// the parent reads without blocking. The end is seen by waitpid; stopping
// sends SIGTERM to the whole group. Plain C++; texts are UTF-8 bytes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Splits a command line into arguments: blanks (space, tab, line ends)
// separate them, a double quote starts or ends a stretch in which blanks
// belong to the argument; the quotes themselves are dropped, and "" gives
// an empty argument. Nothing else is special.
std::vector<std::string> split_command_line(const std::string& command_line);

// Starts argv[0] (looked up in PATH when it holds no "/") in a session of
// its own, standard input on /dev/null and both outputs inherited, and does
// not wait for it: a detached thread reaps it when it ends. False when it
// cannot start, with the reason in `error`.
[[nodiscard]] bool spawn_detached(const std::vector<std::string>& argv, std::string& error);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is stopped (group SIGTERM) and reaped.
  ~ChildProcess();

  // Starts argv[0] (looked up in PATH when it holds no "/") with the
  // arguments. False when it cannot start, with the reason in `error` (a
  // text that names the program); nothing is left running then.
  [[nodiscard]] bool start(const std::vector<std::string>& argv, std::string& error);

  // The child's identifier (also its group's), -1 before a start.
  pid_t pid() const noexcept { return m_pid; }
  bool running() const noexcept { return m_pid > 0 && !m_ended; }
  bool ended() const noexcept { return m_ended; }
  // The exit status: the code of a normal exit, -1 after a signal.
  int32_t exit_code() const noexcept { return m_exit_code; }

  // Moves what the pipes hold now, without waiting: standard output to
  // `out` (dropped when null), standard error to `err` (dropped when
  // null). True when any byte moved.
  bool pump(std::string* out, std::string* err);
  // Checks, without waiting, whether the child has ended (waitpid); once
  // it has, the pipes are read to their end first. True when ended.
  bool poll(std::string* out, std::string* err);
  // SIGTERM to the child's group; then waits up to `grace_ms` for the
  // leader to end and for the group to empty, and sends SIGKILL to what
  // remains. The leader is reaped.
  void terminate_group(int32_t grace_ms = 3000);

 private:
  void close_pipes() noexcept;
  void reap_blocking() noexcept;

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_ended = false;
  int32_t m_exit_code = 0;
};

}  // namespace platform
