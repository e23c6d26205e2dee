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
#include "app/app_process.h"

class QxPipedProcess : public QxProcess {
 public:
  // The owner's ended flag, exit code and output text; each may be null.
  // The slot that makes the object owns it (no owner's process pointer).
  QxPipedProcess(bool* ended, int32_t* exit_code, QelDescStr* output) noexcept
      : QxProcess(ended, exit_code, nullptr), m_output(output) {}
  // A child still running is stopped with its group.
  ~QxPipedProcess() override = default;

  // Starts the arguments; the child's identifier, or 0 when it cannot
  // start, with what went wrong in launch_log.
  int32_t launch(const std::vector<std::string>& argv, QelDescStr& launch_log);
  // Moves what the child wrote so far (standard output dropped, standard
  // error kept for its lines).
  void pump_streams() override;
  // Takes one complete line of standard error into the line list; false
  // when none is waiting.
  virtual bool read_error_line();
  // Checks without waiting whether the child has ended; the first time it
  // finds it ended, the remaining error lines are taken and the owner's
  // fields written. True when ended.
  bool check_end();
  // SIGTERM to the child's group (the child and what it started); the
  // child is reaped. The owner's fields are written as at any end.
  void terminate();
  // Forgets the owner's fields: nothing is written into them any more.
  void detach() noexcept override {
    QxProcess::detach();
    m_output = nullptr;
  }
  // The error lines left, then the lines joined with "\n" into the owner's
  // text (under the process lock), then the notice of every process.
  void on_terminate(int32_t pid, int32_t status) override;

  bool has_ended() const noexcept { return m_reported; }
  const CQELList<QelDescStr>& error_lines() const noexcept { return m_lines; }

 private:
  QelDescStr* m_output;
  std::string m_error_bytes;  // standard error not yet cut into lines
  CQELList<QelDescStr> m_lines;
  bool m_reported = false;
};

// Text from bytes a program wrote: UTF-8 when they are valid UTF-8, else
// Windows-1252.
QelDescStr qx_decode_process_text(const std::string& bytes);
