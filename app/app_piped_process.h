#pragma once
// The process object of one command that the runner waits for: it starts
// the command's argument vector as a child leading its own process group,
// drops what the child writes to its standard output and keeps the lines
// of its standard error. When the child ends it writes the exit code, the
// error lines (joined with "\n") and the ended flag into its owner's
// fields, which it receives at construction.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "platform/process.h"

class QxPipedProcess {
 public:
  // The owner's ended flag, exit code and output text; each may be null.
  QxPipedProcess(bool* ended, int32_t* exit_code, QelDescStr* output) noexcept
      : m_ended(ended), m_exit_code(exit_code), m_output(output) {}
  QxPipedProcess(const QxPipedProcess&) = delete;
  QxPipedProcess& operator=(const QxPipedProcess&) = delete;
  // A child still running is stopped with its group.
  ~QxPipedProcess() = default;

  // Starts the arguments; the child's identifier, or 0 when it cannot
  // start, with what went wrong in launch_log.
  int32_t launch(const std::vector<std::string>& argv, QelDescStr& launch_log);
  // Moves what the child wrote so far (standard output dropped).
  void pump_streams();
  // Takes one complete line of standard error into the line list; false
  // when none is waiting.
  bool read_error_line();
  // Checks without waiting whether the child has ended; the first time it
  // finds it ended, the remaining error lines are taken and the owner's
  // fields written. True when ended.
  bool check_end();
  // SIGTERM to the child's group (the child and what it started); the
  // child is reaped. The owner's fields are written as at any end.
  void terminate();
  // Forgets the owner's fields: nothing is written into them any more.
  void detach() noexcept { m_ended = nullptr, m_exit_code = nullptr, m_output = nullptr; }

  bool has_ended() const noexcept { return m_reported; }
  const CQELList<QelDescStr>& error_lines() const noexcept { return m_lines; }

 private:
  void finish();

  platform::ChildProcess m_child;
  bool* m_ended;
  int32_t* m_exit_code;
  QelDescStr* m_output;
  std::string m_error_bytes;  // standard error not yet cut into lines
  CQELList<QelDescStr> m_lines;
  bool m_reported = false;
};

// Text from bytes a program wrote: UTF-8 when they are valid UTF-8, else
// Windows-1252.
QelDescStr qx_decode_process_text(const std::string& bytes);
