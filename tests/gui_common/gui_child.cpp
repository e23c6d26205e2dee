/*
 * Runs a program with its standard streams on pipes and gathers what it prints while this process
 * goes on handling GUI events. The constructor spawns it and writes the input; wait_for_text and
 * finish then alternate non-blocking reads with short event pumps, so that neither a full output
 * pipe nor a child waiting for this process stalls the test. Both add to the same m_run, and m_pid
 * stays above zero until the child has been reaped.
 */
#include "gui_common/gui_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace gui_test {

bool program_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14: the last folder ends at the string's
  // end, and 14 ends the loop.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Child::Child(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies dup2 makes at 0, 1 and 2. If it inherited
  // in_pipe[1] as well, it would never see the end of its own input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc == 0) {
    m_pid = pid;
    // The input is small: it fits the pipe.
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  }
  ::close(in_pipe[1]);
  m_out = out_pipe[0];
  m_err = err_pipe[0];
  ::fcntl(m_out, F_SETFL, O_NONBLOCK);
  ::fcntl(m_err, F_SETFL, O_NONBLOCK);
  m_run.started = rc == 0;
}

Child::~Child() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_out >= 0) ::close(m_out);
  if (m_err >= 0) ::close(m_err);
}

void Child::read_available() {
  char buffer[4096];
  for (int fd : {m_out, m_err}) {
    if (fd < 0) continue;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // Zero is the end of the stream; a negative result is mostly an empty pipe, as the
      // descriptors are non-blocking.
      if (n <= 0) break;
      (fd == m_out ? m_run.out : m_run.err).append(buffer, static_cast<size_t>(n));
    }
  }
}

bool Child::wait_for_text(const std::string& needle, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    read_available();
    if (m_run.out.find(needle) != std::string::npos || m_run.err.find(needle) != std::string::npos) return true;
    pump_for(5);
  }
  return false;
}

ChildRun Child::finish(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (m_pid > 0) {
    read_available();
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // The id is free for reuse once reaped, so the destructor must not signal it.
      m_pid = -1;
      m_run.exited = true;
      // A child ended by a signal counts as exited, with status -1.
      m_run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
      break;
    }
    pump_for(5);
  }
  // Output written between the last read and the child's end is still in the pipes.
  read_available();
  return m_run;
}

}  // namespace gui_test
