#pragma once
// The child processes of a source-control request, as the driver sees
// them: one counted holder per command line, made through a maker that
// the application registers at start (its redirected process holder,
// which lives above this library). Without a maker no request can run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

namespace scc {

class ProcessHolder {
 public:
  virtual void add_reference() const = 0;
  virtual void release() const = 0;

  // The command line, each argument quoted (qel_quote_argument) so that the
  // process layer's splitter gives back exactly the argument vector; the
  // display line is what logs and messages show (no password).
  wxString command_line;
  wxString display_line;
  wxString command_name;
  bool environment_reset = false;
  std::vector<wxString> patched_variables;
  bool check_exit_code = false;
  int32_t expected_exit_code = 0;
  // Standard input from an empty input; standard output captured (into
  // memory, or into the output file when one was set).
  bool input_wanted = false;
  bool output_wanted = false;

  // The child's standard output goes to this file, created or replaced now;
  // the code of a failed opening.
  [[nodiscard]] virtual int32_t set_output_file(const wxString& path) = 0;
  // Closes the output file (nothing without one).
  virtual void close_output_file() = 0;
  [[nodiscard]] virtual QelError launch() = 0;
  virtual bool is_finished() = 0;
  // Waits up to timeout_ms for the child's end (or its output's end), not
  // for its bytes; the next is_finished pumps what is left. A holder that
  // cannot tell sleeps the time.
  virtual void wait_for_end(int32_t timeout_ms);
  // Success, or the launch failure or unexpected exit code, with the
  // child's standard error.
  virtual QelError get_status() = 0;
  virtual int32_t exit_code() const = 0;
  // The captured standard output (empty with an output file).
  virtual std::string captured_output() const = 0;
  // Appends at most `most` bytes of the output captured from byte `from`
  // on, as far as it has arrived (pumped by is_finished); the number of
  // bytes appended.
  virtual uint64_t read_output(uint64_t from, std::string& appended, uint64_t most = ~uint64_t(0)) const = 0;
  // From now on until the next launch, the output read through
  // read_output is let go as soon as everything captured has been read, so
  // that a long output is never held whole (the positions stay those of
  // the whole output; bytes let go are not read again). captured_output
  // then answers nothing: a reader that needs the whole output runs the
  // command again.
  virtual void pass_output() = 0;
  virtual bool output_passed() const = 0;
  // Stops a running child.
  virtual void kill() = 0;

 protected:
  virtual ~ProcessHolder() = default;
};

using ProcessHolderPtr = QelRefPtr<ProcessHolder>;
using ProcessList = std::vector<ProcessHolderPtr>;

using ProcessHolderMaker = std::function<ProcessHolderPtr()>;
// Registered once at start; unset, make_process_holder answers null.
void set_process_holder_maker(ProcessHolderMaker maker);
ProcessHolderPtr make_process_holder();

// Launches every holder in order, each once the one before has ended with
// a good status, pumping it every millisecond and seeing its end at once; the first failure is the
// result. A runner for tools and tests: the plug-in's job does the same
// step by step on its worker.
[[nodiscard]] QelError run_processes(ProcessList& processes);

}  // namespace scc
