#pragma once
// External processes: the process objects that move a child's standard
// streams and hear of its end, and the holders, runnables that start a
// command line with a patched environment and redirected streams and
// report the outcome as a QelError.
//
// A command line is split into arguments by the Unix rule
// (`platform::split_command_line`) and started by the posix_spawn layer,
// never through a shell, the child leading its own process group; kill
// signals go to the whole group, so that a killed `sh -c` takes what it
// started with it. Nothing waits for an event loop: the end of a child is
// seen by waitpid without waiting wherever a process is pumped or a holder
// asked whether it has finished, and the termination notice runs there,
// on that thread, under the process lock.
//
// Locks: the process lock serialises pumping with the termination notice;
// the pump lock guards only the pump-in-progress flag. The process lock is
// always taken before the pump lock, never the reverse.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_byte_stream.h"
#include "platform/process.h"
#include "xml/xml_serializer.h"

QelCriticalSection& qx_process_lock();
QelCriticalSection& qx_pump_lock();

// QEL_ERR_FAILED "Error while launching the following command: $0. Please
// see below for details.\n$1" (translated).
QelError qx_launch_failure(const QelDescStr& command_line, const QelDescStr& details);

// The environment of a child: empty with `reset`, else a copy of the
// given one ("NAME=value" each); then the patches in order: a text without
// "=" is ignored, "NAME=" removes NAME, "NAME=value" sets it to everything
// after the first "=".
std::vector<std::string> qx_patched_environment(bool reset, const CQELList<QelDescStr>& patches,
                                                const char* const* current);

// The process object of one child. The owner's terminated flag, exit code
// and process pointer may each be null; the constructor stores the new
// object in the owner's process pointer.
class QxProcess {
 public:
  QxProcess(bool* owner_terminated, int32_t* owner_exit_code, QxProcess** owner_process) noexcept;
  QxProcess(const QxProcess&) = delete;
  QxProcess& operator=(const QxProcess&) = delete;
  // A child still running is stopped with its group and reaped.
  virtual ~QxProcess();

  // The termination notice: the child ended with the status. During a
  // pump it records the outcome only (the pumping thread deletes the
  // object); otherwise, under the process lock, it records it, pumps a
  // last time and, for an object its owner's process pointer holds,
  // clears that pointer and deletes the object.
  virtual void on_terminate(int32_t pid, int32_t status);
  // Moves the stream data that is waiting. Here nobody keeps the child's
  // outputs: what waits in them is read and dropped, so that a child that
  // writes more than a pipe holds is never stopped by a full pipe.
  virtual void pump_streams();
  // Forgets the owner's pointers, clearing the owner's process pointer.
  virtual void detach() noexcept;

  // Starts the arguments; the child's identifier, or 0 when it cannot
  // start, with what went wrong in `error`.
  int32_t start(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                std::string& error);
  // Looks, without waiting, whether the child has ended; when it has, the
  // termination notice runs (this object may be gone after a true answer
  // outside a pump).
  bool check_termination();

  bool is_terminated() const noexcept { return m_terminated; }
  platform::ChildProcess& child() noexcept { return m_child; }

 protected:
  // Whether the child gets its standard input on a pipe.
  virtual bool wants_input_pipe() const { return false; }

  bool* m_owner_terminated;
  int32_t* m_owner_exit_code;
  QxProcess** m_owner_process;
  bool m_terminated = false;
  platform::ChildProcess m_child;
};

// Moves the streams of the process the pointer holds (nothing when it is
// null), notices its end, and deletes an ended object (the pointer
// cleared); under the process lock.
void qx_pump_process(QxProcess*& process);

// A child whose standard input is fed from a byte stream and whose
// standard output and error go to byte streams (each may be null: no input
// (standard input closed at once), output not read, error not kept).
class QxRedirectedProcess : public QxProcess {
 public:
  QxRedirectedProcess(bool* owner_terminated, int32_t* owner_exit_code, QxProcess** owner_process,
                      QelByteStreamIter* input, QelByteStreamIter* output, QelByteStreamIter* error) noexcept
      : QxProcess(owner_terminated, owner_exit_code, owner_process), m_input(input), m_output(output), m_error(error) {}

  // The output and the error that are waiting; then, the first time, the
  // whole input, the outputs read between its writes; then standard input
  // closed.
  void pump_streams() override;
  // Reads the outputs that are waiting, then forgets the owner's pointers
  // and the streams. A child let go gets no more of its input (its
  // standard input is closed): one that neither reads it nor ends on
  // SIGTERM would otherwise hold the detaching thread as long as it lives.
  void detach() noexcept override;

 protected:
  bool wants_input_pipe() const override { return m_input != nullptr; }

 private:
  void read_outputs();

  QelByteStreamIter* m_input;
  QelByteStreamIter* m_output;
  QelByteStreamIter* m_error;
};

// --- holders ------------------------------------------------------------------------------

// A runnable that starts a command line asynchronously. It is the base of
// the redirected holder and of those of other subsystems; its counting is
// the derived class's.
class QxProcessHolder : public QelWatchedRunnable {
 public:
  QxProcessHolder();
  // Detaches and kills a running child.
  ~QxProcessHolder() override;

  // Starts the command line; QEL_ERR_FAILED with the launch message when it
  // cannot start (the holder then counts as terminated, identifier -1).
  virtual QelError launch();
  // The child has ended (or its launch failed, which an empty command line
  // does).
  virtual bool is_finished();
  // Waits up to timeout_ms for the child's end or its outputs' end (not for
  // its bytes: a caller that pumps between its waits reads them as before),
  // returning at once when there is no running child. On the thread that
  // pumps this holder; the pump then moves what is left and hears the end.
  void wait_for_end(int32_t timeout_ms);
  // QEL_ERR_BAD_STATE "process was not started" before a launch; the launch
  // message for a failed launch or an unexpected exit code; else success.
  virtual QelError get_status();

  // The runnable: run launches (without waiting), started once a launch was
  // tried, finished and result as above, a stop request kills.
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  bool is_started() override { return m_process_id != -2; }
  bool is_ended() override { return is_finished(); }
  QelError get_result() override { return get_status(); }
  void request_stop() override;

  // SIGTERM to the child's group (SIGKILL when that fails).
  void kill();
  // Kills, then detaches and stops the process object (its group gone and
  // the child reaped), and marks the runnable as not running. A child that
  // was running leaves the holder finished, with the exit code it was
  // reaped with (-1 after a signal).
  void detach_and_kill();

  // "reset" (yes/no) and "patched_variables" (items "item") on the node;
  // the first code of QEL_ERR_FIRST or more.
  int32_t read_environment(XmlSerializer& serializer, XmlSerializer::Node* node);
  int32_t write_environment(XmlSerializer& serializer, XmlSerializer::Node* node, bool force = false);

  QelDescStr command_line;
  QelDescStr display_command_line;
  bool environment_reset = false;
  CQELList<QelDescStr> patched_variables;
  bool check_exit_code = false;
  int32_t expected_exit_code = 0;

  bool terminated() const noexcept { return m_terminated; }
  int32_t exit_code() const noexcept { return m_exit_code; }
  int32_t process_id() const noexcept { return m_process_id; }
  const QelDescStr& captured_text() const noexcept { return m_captured_text; }
  bool has_process() const noexcept { return m_process != nullptr; }

 protected:
  // The shown form of the command line.
  const QelDescStr& shown_command() const noexcept {
    return display_command_line.is_empty() ? command_line : display_command_line;
  }
  // The captured text with the command line replaced by the shown one.
  QelDescStr displayed_capture(const QelDescStr& text) const;

  bool m_terminated = false;
  int32_t m_exit_code = 0;
  QxProcess* m_process = nullptr;
  int32_t m_process_id = -2;
  QelDescStr m_captured_text;
  QelSavedError m_launch_result;
};

// A holder whose child's standard streams are redirected into its three
// byte streams: the input bytes written to the child (when wanted), the
// output bytes filled (when wanted), the error bytes always.
class QxRedirectedProcessHolder : public QxProcessHolder {
 public:
  QxRedirectedProcessHolder() = default;
  // Detaches and kills a running child before the streams it pumps into
  // go.
  ~QxRedirectedProcessHolder() override;

  // Detaches and kills any earlier child, empties the output and error
  // bytes held in memory, then launches with the streams.
  QelError launch() override;
  // The finished test, then one pump.
  bool is_finished() override;
  // The captured text is what the child wrote to its standard error
  // (decoded in the system's code page) once it was started.
  QelError get_status() override;

  // Memory output: where the pump writes the next bytes of standard
  // output, which is the number taken in since the launch or the last
  // rewind (the stream's length can be larger after a rewind).
  uint64_t output_written() const noexcept { return m_output_position.position(); }
  // Memory output: the bytes that follow are written from the start
  // again, over those already there, in the room the stream already has,
  // so that a reader that has taken everything so far keeps the stream
  // small; what was there is lost. With release_room, the stream's memory
  // beyond a pipe's worth (what one pump mostly takes in) goes too: an
  // output that grew it while it was kept whole does not hold it to the end.
  void rewind_output(bool release_room = false);

  bool input_wanted = false;
  bool output_wanted = false;
  bool error_redirected = false;
  QelByteStream input_bytes;
  QelByteStream output_bytes;
  QelByteStream error_bytes;

 protected:
  QelByteStreamIter m_input_position;
  QelByteStreamIter m_output_position;
  QelByteStreamIter m_error_position;
};
