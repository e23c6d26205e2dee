/*
 * Writes a single timing value to the file given by an environment variable, replacing that file
 * whole through a temporary one.
 */
#include "app/app_bench_stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

QxBenchStamp::QxBenchStamp(const char* path) : m_path(path ? path : "") {}

int64_t QxBenchStamp::now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool QxBenchStamp::stamp(int64_t monotonic_ns) {
  if (!pending()) return true;
  // Set before any file work, so a failed attempt is not repeated and its message is not printed
  // again.
  m_done = true;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(monotonic_ns));
  const std::string temporary = m_path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    ok = ::write(fd, text, size_t(length)) == length;
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), m_path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
  }
  if (!ok) std::fprintf(stderr, "BIVANE_BENCH_STAMP: cannot write %s: %s\n", m_path.c_str(), std::strerror(errno));
  return ok;
}

QxBenchStamp& qx_first_paint_stamp() {
  // An unset variable gives null, which the constructor turns into the empty path that keeps
  // pending() false.
  static QxBenchStamp stamp(std::getenv("BIVANE_BENCH_STAMP"));
  return stamp;
}
