// External processes: process objects, the pump and the holders. What this
// unit calls lies in small units (the common services, the log catcher), so
// that a program that links the processes alone, the benchmark, takes none of
// the application object and its toolkit libraries with it.
#include "app/app_process.h"

#include <wx/log.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_common.h"
#include "app/app_shell_extension.h"
#include "documents/doc_process_list.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "platform/ansi_code_page.h"
#include "xml/xml_records.h"

extern char** environ;

namespace {

// The room asked for each pipe of a child: a child that moves much data
// (a converter, `cat` of a large text) takes 16 times fewer transfers and
// process switches than with the system's 64 KiB.
constexpr int kPipeBytes = 1 << 20;
// The most moved by one read of a child's output or one write of its
// input: a pipe's room.
constexpr size_t kPumpBlock = kPipeBytes;
// The buffer of the transfers that cannot go straight from or to a memory
// stream (a file's window, no sink).
constexpr size_t kBufferBlock = 64 * 1024;
// How long one wait for a pipe lasts while input is written.
constexpr int32_t kInputWaitMs = 100;

bool g_pump_in_progress = false;  // guarded by the pump lock

// A thread's transfer buffer, made at its first use. A thread-local array
// would sit in the static TLS block, which the C library clears for the
// program's thread and every thread it starts, pumping or not (the two
// buffers were 128 KiB of every start).
enum class PumpBuffer { streams, outputs };
template <PumpBuffer>
uint8_t* pump_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer;
  if (!buffer) buffer.reset(new uint8_t[kBufferBlock]);
  return buffer.get();
}

void set_pump_in_progress(bool value) {
  QelLocker locker(qx_pump_lock());
  locker.enter();
  g_pump_in_progress = value;
}

std::string utf8_of(const QelDescStr& text) { return qx_utf8_bytes(text); }

// A program named without "/" in a child of its own environment is looked
// up in that environment's PATH (the system's default search path when it
// has none), as the child's shell would: a patched PATH finds its tools.
// The name unchanged when nothing executable is found (the start reports
// it).
std::string program_in_path_of(const std::string& program, const std::vector<std::string>& environment) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  std::string search = "/bin:/usr/bin";
  for (const std::string& variable : environment)
    if (variable.compare(0, 5, "PATH=") == 0) search = variable.substr(5);
  const QelDescStr found = qx_which(qx_from_utf8(program), search.c_str());
  return found.is_empty() ? program : utf8_of(found);
}

}  // namespace

QelCriticalSection& qx_process_lock() {
  static QelCriticalSection lock;
  return lock;
}

QelCriticalSection& qx_pump_lock() {
  static QelCriticalSection lock;
  return lock;
}

QelError qx_launch_failure(const QelDescStr& command_line, const QelDescStr& details) {
  QelDescStr text;
  qel_translate(u"Error while launching the following command: $0. Please see below for details.\n$1",
                kBivaneTextDomain)
      .parameterize_args(text, 2, command_line, details);
  return QelError(QEL_ERR_FAILED, text);
}

std::vector<std::string> qx_patched_environment(bool reset, const CQELList<QelDescStr>& patches,
                                                const char* const* current) {
  std::vector<std::string> variables;
  if (!reset && current)
    for (const char* const* v = current; *v; ++v) variables.emplace_back(*v);
  auto position_of = [&variables](const std::string& name) -> std::ptrdiff_t {
    for (size_t i = 0; i < variables.size(); ++i)
      if (variables[i].size() > name.size() && variables[i].compare(0, name.size(), name) == 0 &&
          variables[i][name.size()] == '=')
        return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  for (const QelDescStr& patch : patches) {
    const std::string text = utf8_of(patch);
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = text.substr(0, equals);
    const std::ptrdiff_t at = position_of(name);
    if (equals + 1 == text.size()) {
      if (at >= 0) variables.erase(variables.begin() + at);
    } else if (at >= 0) {
      variables[static_cast<size_t>(at)] = text;
    } else {
      variables.push_back(text);
    }
  }
  return variables;
}

// --- QxProcess ------------------------------------------------------------------------------

QxProcess::QxProcess(bool* owner_terminated, int32_t* owner_exit_code, QxProcess** owner_process) noexcept
    : m_owner_terminated(owner_terminated), m_owner_exit_code(owner_exit_code), m_owner_process(owner_process) {
  if (m_owner_process) *m_owner_process = this;
}

QxProcess::~QxProcess() = default;

void QxProcess::pump_streams() {
  if (m_child.pid() <= 0) return;
  uint8_t* const buffer = pump_buffer<PumpBuffer::streams>();
  while (m_child.read_output(buffer, kBufferBlock) > 0) {
  }
  while (m_child.read_error(buffer, kBufferBlock) > 0) {
  }
}

int32_t QxProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                         std::string& error) {
  platform::SpawnOptions options;
  options.input_pipe = wants_input_pipe();
  options.environment = environment;
  options.pipe_bytes = kPipeBytes;
  if (environment && !argv.empty()) {
    std::vector<std::string> located = argv;
    located[0] = program_in_path_of(argv[0], *environment);
    if (!m_child.start(located, error, options)) return 0;
    return static_cast<int32_t>(m_child.pid());
  }
  if (!m_child.start(argv, error, options)) return 0;
  return static_cast<int32_t>(m_child.pid());
}

void QxProcess::detach() noexcept {
  if (m_owner_process && *m_owner_process == this) *m_owner_process = nullptr;
  m_owner_terminated = nullptr;
  m_owner_exit_code = nullptr;
  m_owner_process = nullptr;
}

void QxProcess::on_terminate(int32_t, int32_t status) {
  auto record = [this, status] {
    if (m_owner_terminated) *m_owner_terminated = true;
    m_terminated = true;
    if (m_owner_exit_code) *m_owner_exit_code = status;
  };
  {
    QelLocker pump(qx_pump_lock());
    pump.enter();
    if (g_pump_in_progress) {
      record();
      return;
    }
  }
  QelLocker locker(qx_process_lock());
  locker.enter();
  record();
  if (m_owner_process) {
    pump_streams();
    QxProcess** owner = m_owner_process;
    detach();
    if (*owner == nullptr) {
      wxLogNull silence;
      delete this;
    }
  }
}

bool QxProcess::check_termination() {
  if (m_terminated) return true;
  if (!m_child.check_exit()) return false;
  on_terminate(static_cast<int32_t>(m_child.pid()), m_child.exit_code());
  return true;
}

void qx_pump_process(QxProcess*& process) {
  QelLocker locker(qx_process_lock());
  locker.enter();
  if (!process) return;
  set_pump_in_progress(true);
  process->pump_streams();
  (void)process->check_termination();
  set_pump_in_progress(false);
  if (process && process->is_terminated()) {
    QxProcess* ended = process;
    ended->detach();
    process = nullptr;
    wxLogNull silence;
    delete ended;
  }
}

// --- QxRedirectedProcess --------------------------------------------------------------------

void QxRedirectedProcess::read_outputs() {
  // The first read goes through a buffer, so that a pipe with little or
  // nothing in it costs no room in the sink; when it fills the buffer, the
  // rest is read straight into a memory sink's room (a file sink, or none,
  // takes it through the buffer).
  uint8_t* const buffer = pump_buffer<PumpBuffer::outputs>();
  auto drain = [buffer](QelByteStreamIter* sink, auto&& read) {
    bool direct = false;
    for (;;) {
      uint64_t room = 0;
      uint8_t* target = direct ? sink->get_room(&room, kPumpBlock) : nullptr;
      const int64_t n = target ? read(target, static_cast<size_t>(room)) : read(buffer, kBufferBlock);
      if (n <= 0) break;
      if (target) {
        sink->commit_room(static_cast<uint64_t>(n));
      } else if (sink) {
        sink->write(buffer, static_cast<uint64_t>(n));
        direct = static_cast<size_t>(n) == kBufferBlock;
      }
    }
  };
  drain(m_output, [this](uint8_t* to, size_t n) { return m_child.read_output(to, n); });
  drain(m_error, [this](uint8_t* to, size_t n) { return m_child.read_error(to, n); });
}

void QxRedirectedProcess::pump_streams() {
  read_outputs();
  if (!m_input || !m_child.input_open() || m_terminated) return;
  // Writes straight from the input's runs where they are long (memory:
  // blocks of up to 4 MiB, each write bounded by the pipe's room); short
  // runs (a file's 2 KiB window) gathered into writes of a buffer each.
  std::vector<uint8_t> block;
  bool open = true;
  while (open) {
    uint64_t length = 0;
    const uint8_t* data = m_input->get_run(&length, kPumpBlock, true);
    if (!data || length == 0) break;
    size_t filled = static_cast<size_t>(length);
    if (filled < kBufferBlock) {
      if (block.empty()) block.resize(kBufferBlock);
      std::memcpy(block.data(), data, filled);
      while (filled < kBufferBlock) {
        const uint8_t* run = m_input->get_run(&length, kBufferBlock - filled, true);
        if (!run || length == 0) break;
        std::memcpy(block.data() + filled, run, static_cast<size_t>(length));
        filled += static_cast<size_t>(length);
      }
      data = block.data();
    }
    size_t offset = 0;
    while (offset < filled) {
      const int64_t n = m_child.write_input(data + offset, filled - offset);
      if (n < 0) {
        // The child no longer reads: the rest of the input is dropped.
        open = false;
        break;
      }
      offset += static_cast<size_t>(n);
      read_outputs();
      if (n == 0) (void)m_child.wait_ready(kInputWaitMs, true);
    }
  }
  m_child.close_input();
  m_input = nullptr;
}

void QxRedirectedProcess::detach() noexcept {
  try {
    read_outputs();
  } catch (...) {
    // A sink that throws loses what it could not take.
  }
  m_child.close_input();
  QxProcess::detach();
  m_input = m_output = m_error = nullptr;
}

// --- QxProcessHolder ----------------------------------------------------------------------------

QxProcessHolder::QxProcessHolder() = default;

QxProcessHolder::~QxProcessHolder() { detach_and_kill(); }

QelDescStr QxProcessHolder::displayed_capture(const QelDescStr& text) const {
  QelDescStr shown = text;
  if (!display_command_line.is_empty() && !command_line.is_empty())
    (void)shown.replace(command_line, display_command_line);
  return shown;
}

QelError QxProcessHolder::launch() {
  const std::string native = utf8_of(command_line);
  m_terminated = false;
  // Nothing of an earlier run stays: a running child has no exit code and
  // no captured text yet.
  m_exit_code = 0;
  m_captured_text = QelDescStr();
  QelDescStr caught;
  int32_t pid = 0;
  {
    wxLogCatcher catcher;
    std::vector<std::string> environment;
    const bool patched = environment_reset || !patched_variables.is_empty();
    if (patched) environment = qx_patched_environment(environment_reset, patched_variables, environ);
    if (!m_process) new QxProcess(&m_terminated, &m_exit_code, &m_process);
    std::string error;
    pid = m_process->start(platform::split_command_line(native), patched ? &environment : nullptr, error);
    m_process_id = pid;
    set_started(true);
    if (pid == 0) wxLogError("Failed to execute '%s': %s", wxString::FromUTF8(native), wxString::FromUTF8(error));
    std::string text(catcher.GetBuffer().utf8_str());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    caught = qx_from_utf8(text);
  }
  if (pid != 0) return QelError(QEL_OK);
  delete m_process;
  m_process = nullptr;
  m_terminated = true;
  m_process_id = -1;
  m_exit_code = -1;
  QelDescStr captured = caught;
  if (!command_line.is_empty()) (void)captured.replace(command_line, shown_command());
  m_captured_text = captured;
  return qx_launch_failure(shown_command(), m_captured_text);
}

bool QxProcessHolder::is_finished() {
  const bool finished = m_terminated && (!command_line.is_empty() || m_process_id == -1);
  if (!finished && m_process) qx_pump_process(m_process);
  return finished;
}

void QxProcessHolder::wait_for_end(int32_t timeout_ms) {
  // The process object changes only where this holder is pumped, on this
  // thread, so it is looked at without the process lock, which a wait
  // must not hold.
  if (!m_process || m_terminated || m_process->is_terminated()) return;
  (void)m_process->child().wait_for_end(timeout_ms);
}

QelError QxProcessHolder::get_status() {
  if (m_process_id == -2) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"process was not started"));
  m_captured_text = displayed_capture(m_captured_text);
  const bool started = m_process_id != -1;
  const bool reported = m_exit_code != -1 || m_captured_text.compare(QEL_STR(u"execvp("), 0, true) != 0;
  const bool expected = !check_exit_code || m_exit_code == expected_exit_code;
  if (started && reported && expected) return QelError(QEL_OK);
  return qx_launch_failure(shown_command(), m_captured_text);
}

void QxProcessHolder::run(bool, bool& more, QelRunnableBreaker*) {
  more = false;
  m_launch_result = launch();
}

void QxProcessHolder::request_stop() {
  (void)is_finished();
  kill();
}

void QxProcessHolder::kill() {
  if (m_process && m_process_id > 0) {
    platform::ChildProcess& child = m_process->child();
    if (!child.signal_group(SIGTERM)) (void)child.signal_group(SIGKILL);
  }
  if (!m_terminated && m_process_id == -1) {
    m_exit_code = -1;
    m_terminated = true;
  }
}

void QxProcessHolder::detach_and_kill() {
  kill();
  QxProcess* process = nullptr;
  {
    QelLocker locker(qx_process_lock());
    locker.enter();
    process = m_process;
    if (process) process->detach();
    m_process = nullptr;
  }
  if (process) {
    // Nobody hears of this child any more: it goes with its group now. It
    // has ended once reaped, so the holder is finished with the status the
    // child was reaped with (-1 after a signal), and nothing waits for it.
    platform::ChildProcess& child = process->child();
    child.terminate_group();
    m_exit_code = child.ended() ? child.exit_code() : -1;
    m_terminated = true;
    delete process;
  }
  set_started(false);
}

int32_t QxProcessHolder::read_environment(XmlSerializer& serializer, XmlSerializer::Node* node) {
  int32_t result = serializer.read_bool(node, QEL_STR(u"reset"), environment_reset, false);
  if (!qel_is_error(result)) result = 0;
  const int32_t listed =
      read_string_list(serializer, node, QEL_STR(u"patched_variables"), patched_variables, QEL_STR(u"item"));
  if (qel_is_error(listed) && !qel_is_error(result)) result = listed;
  return qel_is_error(result) ? result : 0;
}

int32_t QxProcessHolder::write_environment(XmlSerializer& serializer, XmlSerializer::Node* node, bool force) {
  int32_t result = serializer.write_bool(node, QEL_STR(u"reset"), environment_reset, force);
  if (!qel_is_error(result)) result = 0;
  const int32_t listed = write_string_list(serializer, node, QEL_STR(u"patched_variables"), patched_variables,
                                           force ? 1u : 0u, QEL_STR(u"item"));
  if (qel_is_error(listed) && !qel_is_error(result)) result = listed;
  return qel_is_error(result) ? result : 0;
}

// --- QxRedirectedProcessHolder -----------------------------------------------------------------

QxRedirectedProcessHolder::~QxRedirectedProcessHolder() { detach_and_kill(); }

QelError QxRedirectedProcessHolder::launch() {
  detach_and_kill();
  // The outputs start empty, so that a shorter run leaves no tail of an
  // earlier one (streams on files are their openers').
  if (output_bytes.is_memory()) output_bytes.reset();
  if (error_bytes.is_memory()) error_bytes.reset();
  m_input_position = QelByteStreamIter(&input_bytes, 0);
  m_output_position = QelByteStreamIter(&output_bytes, 0);
  m_error_position = QelByteStreamIter(&error_bytes, 0);
  new QxRedirectedProcess(&m_terminated, &m_exit_code, &m_process, input_wanted ? &m_input_position : nullptr,
                          output_wanted ? &m_output_position : nullptr, &m_error_position);
  return QxProcessHolder::launch();
}

void QxRedirectedProcessHolder::rewind_output(bool release_room) {
  if (!output_bytes.is_memory()) return;
  // The pump writes through this cursor (and into the stream's room) under
  // the process lock.
  QelLocker locker(qx_process_lock());
  locker.enter();
  m_output_position.set_position(0);
  if (release_room) output_bytes.release_room_beyond(kPipeBytes);
}

bool QxRedirectedProcessHolder::is_finished() {
  const bool finished = m_terminated && (!command_line.is_empty() || m_process_id == -1);
  qx_pump_process(m_process);
  return finished;
}

QelError QxRedirectedProcessHolder::get_status() {
  // A child that started has its standard error as the captured text; a
  // failed launch keeps what the launch logged.
  // (Error bytes that go to a file are the file's, not read back here.)
  if (m_process_id > 0 && !error_bytes.is_descriptor()) {
    uint64_t length = 0;
    std::string bytes;
    if (error_bytes.get_length(&length) && length > 0) {
      bytes.resize(static_cast<size_t>(length));
      uint64_t got = 0;
      if (error_bytes.read_at(0, bytes.data(), length, &got))
        bytes.resize(static_cast<size_t>(got));
      else
        bytes.clear();
    }
    m_captured_text = bytes.empty() ? QelDescStr()
                                    : QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int64_t>(bytes.size()), platform::ansi_code_page());
  }
  return QxProcessHolder::get_status();
}
