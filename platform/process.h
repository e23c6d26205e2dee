#pragma once
// Child processes started from an argument vector (never through a shell),
// each the leader of a process group of its own, with its standard input
// on /dev/null and its standard output and standard error on pipes that
// the parent reads without blocking, and no other descriptor of the parent.
// The end is seen by waitpid; stopping sends SIGTERM to the whole group.
// Plain C++; texts are UTF-8 bytes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Splits a command line into arguments by the Unix rule (the toolkit's,
// wxCMD_LINE_SPLIT_UNIX; no shell, no expansion): spaces and tabs outside
// quotes separate arguments; "..." and '...' group, their quotes dropped;
// a backslash, inside quotes too, takes the next character literally (a
// last lone backslash is dropped); "" gives an empty argument. This is
// the one splitter of every command template; `qel_quote_argument` and the
// application's `quote_argument` write what it reads back as one argument.
std::vector<std::string> split_command_line(const std::string& command_line);

// Starts argv[0] (looked up in PATH when it holds no "/") in a session of
// its own, standard input on /dev/null, both outputs inherited and no other
// descriptor, and does not wait for it: one reaping thread, which ends when
// no detached child is left, collects it when it ends. False when it cannot
// start, with the reason in `error`; `started` gets the child's identifier.
[[nodiscard]] bool spawn_detached(const std::vector<std::string>& argv, std::string& error,
                                  pid_t* started = nullptr);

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
