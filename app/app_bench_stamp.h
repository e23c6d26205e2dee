#pragma once
// The benchmark's stamp of the first painted differences (bench/gui/run.py):
// when the environment variable BIVANE_BENCH_STAMP names a file, the text
// viewer writes into it, once per process, the CLOCK_MONOTONIC time in
// nanoseconds (decimal, then a line end) of the first paint that showed a
// difference span. Without the variable nothing is looked at or written:
// the program behaves as it always does.
#include <cstdint>
#include <string>

class QxBenchStamp {
 public:
  // path: the file to write; empty (or null) disables the stamp.
  explicit QxBenchStamp(const char* path);

  // Whether a stamp is still to be written.
  bool pending() const { return !m_path.empty() && !m_done; }
  // Writes the time once (into PATH.tmp, renamed over PATH, so that a
  // reader finds a whole number or none); later calls do nothing. False
  // when the file could not be written, which is said once on stderr.
  bool stamp(int64_t monotonic_ns);

  // CLOCK_MONOTONIC now, in nanoseconds.
  static int64_t now_ns();

 private:
  std::string m_path;
  bool m_done = false;
};

// The process's stamp, from BIVANE_BENCH_STAMP as it was at the first call
// (GUI thread only).
QxBenchStamp& qx_first_paint_stamp();
