#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// The blanks that separate arguments outside quotes (the Unix rule has no
// others: a line end belongs to its argument).
bool is_separator(char c) { return c == ' ' || c == '\t'; }

// Reads what the descriptor holds now; true when any byte came. At the
// end of the stream or on an error the descriptor is closed.
bool drain(int& fd, std::string* sink) {
  if (fd < 0) return false;
  bool moved = false;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      moved = true;
      if (sink) sink->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return moved;
    ::close(fd);
    fd = -1;
    return moved;
  }
}

int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int32_t decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Closes both ends of a pipe that were opened.
void close_pair(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& command_line) {
  std::vector<std::string> args;
  const size_t end = command_line.size();
  size_t i = 0;
  for (;;) {
    while (i < end && is_separator(command_line[i])) ++i;
    if (i == end) break;
    std::string arg;
    bool escaped = false;
    char quote = '\0';
    for (; i < end; ++i) {
      const char c = command_line[i];
      if (escaped) {
        escaped = false;
      } else if (quote != '\0' && c == quote) {
        quote = '\0';
        continue;
      } else if (quote == '\0' && (c == '"' || c == '\'')) {
        quote = c;
        continue;
      } else if (quote == '\0' && is_separator(c)) {
        ++i;
        break;
      } else if (c == '\\') {
        escaped = true;
        continue;
      }
      arg += c;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

// posix_spawnp of the arguments with standard input on /dev/null, the
// outputs on the given descriptors (-1: inherited), no signal blocked and
// every signal at its default action (an ignored SIGPIPE would be
// inherited); the child leads a group of its own, or a session of its own
// when asked. 0 or the errno value.
int spawn_child(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd, bool new_session,
                const std::vector<std::string>* environment, pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  if (in_fd >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Nothing else of ours reaches the child: whatever the process opened
  // without close-on-exec (files, sockets, the other children's pipes).
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  if (!new_session) ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, (new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                              POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> variables;
  if (environment) {
    variables.reserve(environment->size() + 1);
    for (const std::string& v : *environment) variables.push_back(const_cast<char*>(v.c_str()));
    variables.push_back(nullptr);
  }
  pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(),
                                    environment ? variables.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return failed;
}

}  // namespace

namespace {

// The detached children not reaped yet, and whether the reaper runs. Never
// destroyed: the reaper may still be between two rounds while the process
// exits and its statics go.
struct DetachedChildren {
  std::mutex lock;
  std::vector<pid_t> pids;
  bool reaper_running = false;
};

DetachedChildren& detached_children() {
  static DetachedChildren* const children = new DetachedChildren;
  return *children;
}

void reap_detached_children() {
  DetachedChildren& children = detached_children();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(children.lock);
      std::vector<pid_t> still;
      for (const pid_t pid : children.pids) {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0) still.push_back(pid);  // running; an error means gone
      }
      children.pids.swap(still);
      if (children.pids.empty()) {
        children.reaper_running = false;
        return;
      }
    }
    sleep_ms(200);
  }
}

}  // namespace

namespace {

// spawn_child with standard input on /dev/null and both outputs inherited;
// false with the reason in `error` when there is nothing to start or it
// cannot start.
bool spawn_inheriting(const std::vector<std::string>& argv, bool new_session,
                      const std::vector<std::string>* environment, pid_t& pid, std::string& error) {
  error.clear();
  if (argv.empty() || argv[0].empty()) {
    error = "no program to start";
    return false;
  }
  if (const int failed = spawn_child(argv, -1, -1, -1, new_session, environment, pid)) {
    error = "cannot start \"" + argv[0] + "\": " + ::strerror(failed);
    return false;
  }
  return true;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv, std::string& error, pid_t* started) {
  pid_t pid = -1;
  if (!spawn_inheriting(argv, true, nullptr, pid, error)) return false;
  if (started) *started = pid;
  // Reaped when it ends, so that no zombie stays behind: one thread for all
  // the detached children, which ends once none is left.
  DetachedChildren& children = detached_children();
  std::lock_guard<std::mutex> lock(children.lock);
  children.pids.push_back(pid);
  if (!children.reaper_running) {
    children.reaper_running = true;
    std::thread(reap_detached_children).detach();
  }
  return true;
}

bool run_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                  int32_t& exit_code, std::string& error) {
  exit_code = -1;
  pid_t pid = -1;
  if (!spawn_inheriting(argv, false, environment, pid, error)) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = "cannot wait for \"" + argv[0] + "\": " + ::strerror(errno);
      return false;
    }
  }
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int replace_process(const std::string& path, char* const* argv) {
  ::execv(path.c_str(), argv);
  return errno;
}

ChildProcess::~ChildProcess() {
  if (running()) terminate_group();
  close_pipes();
}

void ChildProcess::close_pipes() noexcept {
  close_input();
  if (m_out >= 0) ::close(m_out);
  if (m_err >= 0) ::close(m_err);
  m_out = m_err = -1;
  if (m_pidfd >= 0) ::close(m_pidfd);
  m_pidfd = -1;
}

int ChildProcess::process_descriptor() noexcept {
#ifdef SYS_pidfd_open
  // The child is ours and not yet reaped (or a zombie): its identifier
  // cannot have been taken by another process. The descriptor is
  // close-on-exec.
  if (m_pidfd == -1 && m_pid > 0 && !m_ended) {
    const long fd = ::syscall(SYS_pidfd_open, m_pid, 0);
    m_pidfd = fd >= 0 ? static_cast<int>(fd) : -2;
  }
#else
  m_pidfd = -2;
#endif
  return m_pidfd;
}

bool ChildProcess::wait_for_end(int32_t timeout_ms) {
  if (m_pid <= 0 || m_ended) return true;
  pollfd fds[3];
  nfds_t count = 0;
  const int process = process_descriptor();
  if (process >= 0) fds[count++] = {process, POLLIN, 0};
  // No events asked of the pipes: poll reports their hang-up (and errors)
  // whatever is asked, never their bytes.
  if (m_out >= 0) fds[count++] = {m_out, 0, 0};
  if (m_err >= 0) fds[count++] = {m_err, 0, 0};
  if (count == 0) {
    if (timeout_ms > 0) sleep_ms(timeout_ms);
    return false;
  }
  int ready;
  do {
    ready = ::poll(fds, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void ChildProcess::close_input() noexcept {
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error) {
  return start(argv, error, SpawnOptions());
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error, const SpawnOptions& options) {
  error.clear();
  if (m_pid > 0 && !m_ended) {
    error = "a process is already running";
    return false;
  }
  close_pipes();
  m_pid = -1;
  m_ended = false;
  m_exit_code = 0;
  if (argv.empty() || argv[0].empty()) {
    error = "no program to start";
    return false;
  }
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if ((options.input_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + ::strerror(errno);
    close_pair(in_pipe);
    close_pair(out_pipe);
    close_pair(err_pipe);
    return false;
  }
  pid_t pid = -1;
  const int failed =
      spawn_child(argv, in_pipe[0], out_pipe[1], err_pipe[1], false, options.environment, pid);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (failed != 0) {
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    error = "cannot start \"" + argv[0] + "\": " + ::strerror(failed);
    return false;
  }
  m_pid = pid;
  m_in = in_pipe[1];
  m_out = out_pipe[0];
  m_err = err_pipe[0];
  for (const int fd : {m_in, m_out, m_err})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
  if (options.pipe_bytes > 0)
    for (const int fd : {m_in, m_out})
      if (fd >= 0) static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, options.pipe_bytes));
#endif
  return true;
}

int64_t ChildProcess::read_pipe(int& fd, void* buffer, size_t count) {
  if (fd < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    ::close(fd);
    fd = -1;
    return -1;
  }
}

int64_t ChildProcess::write_input(const void* bytes, size_t count) {
  if (m_in < 0) return -1;
  if (count == 0) return 0;
  // A child that closed its input would send this process SIGPIPE: the
  // signal is blocked on this thread for the write and a pending one it
  // caused is taken back, so that only the error remains.
  sigset_t pipe_signal, previous;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  ::sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t n;
  do {
    n = ::write(m_in, bytes, count);
  } while (n < 0 && errno == EINTR);
  const int failure = n < 0 ? errno : 0;
  if (failure == EPIPE && !was_pending) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n >= 0) return n;
  if (failure == EAGAIN || failure == EWOULDBLOCK) return 0;
  close_input();
  return -1;
}

bool ChildProcess::wait_ready(int32_t timeout_ms, bool for_input) const {
  pollfd fds[3];
  nfds_t count = 0;
  if (for_input && m_in >= 0) fds[count++] = {m_in, POLLOUT, 0};
  if (m_out >= 0) fds[count++] = {m_out, POLLIN, 0};
  if (m_err >= 0) fds[count++] = {m_err, POLLIN, 0};
  if (count == 0) return false;
  int ready;
  do {
    ready = ::poll(fds, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool ChildProcess::signal_group(int signal_number) const {
  if (m_pid <= 0) return false;
  return ::kill(-m_pid, signal_number) == 0 || (!m_ended && ::kill(m_pid, signal_number) == 0);
}

bool ChildProcess::check_exit() {
  if (m_pid <= 0) return false;
  if (m_ended) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(m_pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  m_ended = true;
  m_exit_code = got == m_pid ? decode_status(status) : -1;
  return true;
}

bool ChildProcess::pump(std::string* out, std::string* err) {
  const bool moved_out = drain(m_out, out);
  const bool moved_err = drain(m_err, err);
  return moved_out || moved_err;
}

bool ChildProcess::poll(std::string* out, std::string* err) {
  if (m_pid <= 0) return false;
  if (m_ended) return true;
  pump(out, err);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(m_pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  // What the child wrote before it ended is in the pipes already.
  pump(out, err);
  m_ended = true;
  m_exit_code = got == m_pid ? decode_status(status) : -1;
  return true;
}

void ChildProcess::reap_blocking() noexcept {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(m_pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  m_ended = true;
  m_exit_code = got == m_pid ? decode_status(status) : -1;
}

void ChildProcess::terminate_group(int32_t grace_ms) {
  if (m_pid <= 0) return;
  const pid_t group = m_pid;
  if (::kill(-group, SIGTERM) != 0 && !m_ended) ::kill(group, SIGTERM);
  const int64_t deadline = now_ms() + grace_ms;
  for (;;) {
    if (!m_ended) poll(nullptr, nullptr);
    const bool group_empty = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (m_ended && group_empty) break;
    if (now_ms() >= deadline) {
      ::kill(-group, SIGKILL);
      if (!m_ended) reap_blocking();
      break;
    }
    sleep_ms(2);
  }
  close_pipes();
}

}  // namespace platform
