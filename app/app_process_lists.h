#pragma once
// The runner of command lists: several lists served at once through a few
// parallel slots, each slot running the commands of one list in turn, and
// its two users, one command line and one XSLT transformation. The runner
// waits on its caller's thread through the breaker of a user interface,
// which keeps that interface responsive and can cancel the wait; children
// still running when it returns are stopped with their process groups.
#include <cstdint>
#include <memory>
#include <vector>

#include "documents/doc_process_list.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class QxPipedProcess;
class VqUserInterface;

// A list of commands given in advance, handed out in order.
class QxFixedProcessList final : public IQxProcessList {
 public:
  using QxProcessParamsWithReturn = ::QxProcessParamsWithReturn;

  explicit QxFixedProcessList(std::vector<QxProcessParamsWithReturn> entries) : m_entries(std::move(entries)) {}

  // The next entry's parameters, or an empty record once all were handed
  // out; the count of entries handed out grows by one per entry.
  void next(QxProcessParams& params) override;
  // Into the entry handed out last; QelError QEL_ERR_INCONSISTENT before
  // any was handed out.
  void set_error(const QxProcessResult& result) override;

  const std::vector<QxProcessParamsWithReturn>& entries() const noexcept { return m_entries; }
  uint32_t handed_out() const noexcept { return m_handed_out; }

 private:
  std::vector<QxProcessParamsWithReturn> m_entries;
  uint32_t m_handed_out = 0;
};

// One parallel slot of the runner: idle (no list), running a command of
// its list, or ended until it starts the list's next command.
class QxServerState {
 public:
  QxServerState();
  QxServerState(const QxServerState&) = delete;
  QxServerState& operator=(const QxServerState&) = delete;
  // Stops a running command (its list is told QEL_ERR_CANCELED), forgets
  // the list and releases the process object.
  ~QxServerState();

  void serve(IQxProcessList* list) noexcept { m_list = list; }
  // Starts the list's next command; an exhausted list makes the state idle.
  void run_next_task();
  // Stops a running command: SIGTERM to its group and, when a list is
  // served, QEL_ERR_CANCELED to the list. Then refreshes the state.
  void stop();
  // For a state whose command has ended: its outcome to the list, a
  // failure (launch failed, or a checked exit code not the expected one)
  // as QEL_ERR_FAILED "Error while launching the following command: ...".
  void report_end();
  // Stops, forgets the list and releases the process object.
  void release();

  bool idle() const noexcept { return m_list == nullptr; }
  bool has_ended() const noexcept { return m_ended; }
  // The end of the command started last is still to be told to the list.
  bool end_pending() const noexcept { return m_end_pending; }
  // The outcome told to the list last was a failure.
  bool failed() const noexcept { return qel_is_error(m_last_report.code()); }
  const QelSavedError& last_report() const noexcept { return m_last_report; }
  // Moves the running child's output and notices its end; true when ended.
  bool pump();

  int32_t process_id() const noexcept { return m_process_id; }

 private:
  void refresh();

  QxProcessParams m_params;
  IQxProcessList* m_list = nullptr;
  std::unique_ptr<QxPipedProcess> m_process;
  int32_t m_process_id = -2;  // -2 none or ended, -1 launch failed
  bool m_ended = true;
  int32_t m_exit_code = 0;
  QelDescStr m_output;
  bool m_end_pending = false;
  QelSavedError m_last_report;
};

// Runs the lists through `slots` parallel slots (at least one). Without
// stop_on_first_error a failed command skips the rest of its list while
// the other lists go on; with it the run ends with that failure. 0 when
// every list is finished; QEL_ERR_NO_USER_INTERFACE when the runner must
// wait and has no breaker; QEL_ERR_CANCELED when the breaker cancels.
[[nodiscard]] QelError run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error,
                                         uint32_t slots, QelRunnableBreaker* breaker);

// Runs one command (its arguments, or the command line split) with its
// exit code not checked; the exit code and the standard error come back.
// The result is the run's, with the output as its description when it has
// none of its own.
[[nodiscard]] QelError run_command(const QelDescStr& command_line, const std::vector<QelDescStr>& arguments,
                                   VqUserInterface* ui, int32_t& exit_code, QelDescStr& output);
[[nodiscard]] inline QelError run_command(const QelDescStr& command_line, VqUserInterface* ui, int32_t& exit_code,
                                          QelDescStr& output) {
  return run_command(command_line, {}, ui, exit_code, output);
}

// The template of the XSLT processor when none is configured: xsltproc
// from PATH, "$0" the program, "$1" the input, "$2" the stylesheet, "$3"
// the output.
inline constexpr char16_t kQxDefaultXsltTemplate[] = u"$0 --nonet -o $3 $2 $1";

// The command of an XSLT run: the template ("$(input)", "$(xsl)",
// "$(output)" stand for "$1", "$2", "$3" and "$0" for the program folder;
// empty: the default above with "xsltproc") split into arguments first,
// then each argument filled with the raw paths, so that no path can
// change what runs. The command line is the same filled with the paths in
// double quotes, for messages.
void qx_build_xslt_command(const QelDescStr& input, const QelDescStr& stylesheet, const QelDescStr& output,
                           const QelDescStr& command_template, const QelDescStr& application_directory,
                           QelDescStr& command_line, std::vector<QelDescStr>& arguments);

// Runs the XSLT processor over the input with the stylesheet into the
// output. The run's failure as it is; an exit code other than 0 gives
// QEL_ERR_REPORT with the processor's standard error as its description.
// The default processor (an empty template) runs in this process
// (app/app_xslt_library.h) when its libraries load, else as the program.
[[nodiscard]] QelError run_xslt_transformation(const QelDescStr& input, const QelDescStr& stylesheet,
                                               const QelDescStr& output, VqUserInterface* ui, int32_t& exit_code,
                                               const QelDescStr& command_template,
                                               const QelDescStr& application_directory);
