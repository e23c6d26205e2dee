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

// Starts argv[0] (looked up in PATH when it holds no "/") with standard
// input on /dev/null, both outputs inherited and no other descriptor, with
// the environment given ("NAME=value" each; null: the parent's), and waits
// for it. False when it cannot start, with the reason in `error`; otherwise
// `exit_code` is its code, or -1 when a signal ended it.
[[nodiscard]] bool run_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                                int32_t& exit_code, std::string& error);

// Replaces this process by the program at `path` (no PATH search) with the
// arguments given (null-terminated, argv[0] among them) and the same
// environment. Returns only when that fails: the errno value.
[[nodiscard]] int replace_process(const std::string& path, char* const* argv);

// How a child starts beyond its arguments.
struct SpawnOptions {
  // Standard input on a pipe the parent writes without blocking
  // (write_input), instead of /dev/null.
  bool input_pipe = false;
  // The child's whole environment, "NAME=value" each; null: the parent's.
  const std::vector<std::string>* environment = nullptr;
  // When not 0, the room asked of the kernel for the input and output pipes
  // (a child that moves much data then takes fewer, larger transfers); the
  // system's room stays where it refuses.
  int pipe_bytes = 0;
};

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
  [[nodiscard]] bool start(const std::vector<std::string>& argv, std::string& error, const SpawnOptions& options);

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
  // Checks, without waiting and without reading the pipes, whether the
  // child has ended (waitpid). True when ended.
  bool check_exit();

  // The pipes one at a time, never blocking. The readers answer the count
  // read, 0 when nothing is waiting, -1 at the end of the stream (the pipe
  // is closed then).
  int64_t read_output(void* buffer, size_t count) { return read_pipe(m_out, buffer, count); }
  int64_t read_error(void* buffer, size_t count) { return read_pipe(m_err, buffer, count); }
  bool output_open() const noexcept { return m_out >= 0; }
  bool error_open() const noexcept { return m_err >= 0; }
  // What the input pipe takes now: the count written, 0 when it is full,
  // -1 when the child no longer reads it (the pipe is closed then). No
  // SIGPIPE reaches the process.
  int64_t write_input(const void* bytes, size_t count);
  bool input_open() const noexcept { return m_in >= 0; }
  void close_input() noexcept;
  // Waits up to timeout_ms (0: not at all) until the input pipe takes
  // bytes (when `for_input`) or an output pipe has bytes or has ended.
  // True when one is ready.
  bool wait_ready(int32_t timeout_ms, bool for_input) const;
  // Waits up to timeout_ms (0: not at all) until the child ends or one of
  // its output pipes reaches its end (every writer gone), but not for bytes
  // arriving: a reader that pauses between its reads sees the end at once.
  // An output already at its end counts only until it is read to the end
  // (the pipe is closed then), so a child that closes its output and runs
  // on is waited for by its exit. Without a process descriptor from the
  // kernel (pidfd_open) the child's exit is seen at the timeout. True when
  // the child has ended or a pipe is at its end.
  bool wait_for_end(int32_t timeout_ms);
  // Sends the signal to the child's group; true when it was delivered.
  bool signal_group(int signal_number) const;

  // SIGTERM to the child's group; then waits up to `grace_ms` for the
  // leader to end and for the group to empty, and sends SIGKILL to what
  // remains. The leader is reaped.
  void terminate_group(int32_t grace_ms = 3000);

 private:
  void close_pipes() noexcept;
  // The child's process descriptor, opened at the first wait_for_end.
  int process_descriptor() noexcept;
  void reap_blocking() noexcept;
  static int64_t read_pipe(int& fd, void* buffer, size_t count);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  // -1 not opened yet, -2 not available.
  int m_pidfd = -1;
  bool m_ended = false;
  int32_t m_exit_code = 0;
};

}  // namespace platform
