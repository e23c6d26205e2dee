#pragma once
// Test bodies run in a child process: one that may be killed (a writer
// stopped by SIGKILL), or one that has become the user nobody (permissions
// do not stop root, as which CI runs).
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The body's exit code in a child process; -1 when the child did not end
// within ten seconds (it is killed then) or a signal ended it.
template <class Body>
int run_in_child(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  pid_t waited = 0;
  for (int i = 0; i < 1000 && (waited = ::waitpid(child, &status, WNOHANG)) == 0; ++i) ::usleep(10000);
  if (waited == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What run_as_nobody answers when it cannot be done here: not root, or
// nobody cannot reach the path it must.
inline constexpr int kCannotRunAsNobody = -2;

// The body's exit code (as run_in_child) in a child that has become nobody
// (user and group 65534, no other groups) and has the access (access(2)
// mode) to reachable that the body needs; kCannotRunAsNobody otherwise. The
// body's own codes stay below 120.
template <class Body>
int run_as_nobody(const std::string& reachable, int access_mode, Body body) {
  if (::geteuid() != 0) return kCannotRunAsNobody;
  const int code = run_in_child([&]() -> int {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 120;
    if (::access(reachable.c_str(), access_mode) != 0) return 121;
    return body();
  });
  return code == 120 || code == 121 ? kCannotRunAsNobody : code;
}
