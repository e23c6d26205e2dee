// The floor of any program that reads git's listing through a pipe: git
// spawned into a 1 MiB pipe, its output read and thrown away.
//   scc_pipe_floor REPO [poll [PAUSE_US]]
// With "poll" the reads do not block and a read that finds nothing waits
// 1 ms (or PAUSE_US microseconds), as the driver's listing does; without
// it every read blocks (the reader is woken at each of git's writes, on
// git's processor, which it takes from git).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int usage(void) {
  fputs("usage: scc_pipe_floor REPO [poll [PAUSE_US]]  (PAUSE_US: a whole number of microseconds, 0 or more)\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4 || (argc > 2 && strcmp(argv[2], "poll") != 0)) return usage();
  long pause_us = 1000;
  if (argc > 3) {
    char* end = 0;
    errno = 0;
    pause_us = strtol(argv[3], &end, 10);
    // A negative pause makes a timespec that nanosleep refuses at once: the
    // reader would spin instead of pausing; a malformed number is no pause.
    if (errno != 0 || end == argv[3] || *end != 0 || pause_us < 0) return usage();
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return 1;
  (void)fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  char* args[] = {"git", "-C", argv[1], "-c", "core.quotepath=true", "ls-tree", "-l", "-r", "-t", "HEAD", "--", 0};
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/git", &actions, 0, args, environ) != 0) return 1;
  close(pipe_ends[1]);
  if (argc > 2) (void)fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  static char buffer[1 << 16];
  long total = 0;
  int failed = 0;
  for (;;) {
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      failed = 1;  // a read that fails ends the run, failed
      break;
    }
    const struct timespec pause = {pause_us / 1000000, (pause_us % 1000000) * 1000};
    nanosleep(&pause, 0);
  }
  // Closed, so that git does not wait on a full pipe after a failed read.
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return !failed && total > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
