/*
 * Runs child processes from task lists, several lists at a time, and builds the single-command and
 * XSLT calls on top of that. The runner gives each list to a state, which takes one task at a
 * time, launches it, waits for its end and writes the result back to the list before it asks for
 * the next. A list therefore runs in order, while different lists run side by side, up to the
 * number of slots. The default XSLT transformation is first tried inside this process and goes to
 * the runner only if that is declined.
 */
#include "app/app_process_lists.h"

#include <wx/log.h>

#include "app/app_common.h"
#include "app/app_piped_process.h"
#include "app/app_process.h"
#include "app/app_xslt_library.h"
#include "documents/doc_export_options.h"
#include "platform/process.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"


// --- QxFixedProcessList --------------------------------------------------------

void QxFixedProcessList::next(QxProcessParams& params) {
  // Empty parameters are the end mark: run_next_task drops the list when both the command line and
  // the arguments are empty. An entry with both empty would thus end the list early.
  if (m_handed_out >= m_entries.size()) {
    params = QxProcessParams();
    return;
  }
  params = m_entries[m_handed_out++];
}

// The result goes to the entry handed out last, so it must be set before next() is called again.
// With nothing handed out, the index m_handed_out - 1 would wrap around, hence the throw.
void QxFixedProcessList::set_error(const QxProcessResult& result) {
  if (m_handed_out == 0) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in QxFixedProcessList::set_error"));
  QxProcessParamsWithReturn& entry = m_entries[m_handed_out - 1];
  entry.error = result.error;
  entry.return_code = result.exit_code;
  entry.output = result.output;
}

// --- QxServerState ---------------------------------------------------------------

QxServerState::QxServerState() = default;

QxServerState::~QxServerState() { release(); }

void QxServerState::release() {
  stop();
  m_list = nullptr;
  m_process.reset();
}

void QxServerState::run_next_task() {
  if (!m_list) return;
  QxProcessParams params;
  m_list->next(params);
  m_params = params;
  m_last_report = QelSavedError();
  // The list has no more tasks. Clearing m_list makes the state idle, which the runner counts as a
  // finished list.
  if (m_params.command_line.is_empty() && m_params.arguments.empty()) {
    stop();
    m_list = nullptr;
    m_process.reset();
    return;
  }
  // The process gets pointers to these members, so the state must stay at its address while the
  // process lives; the runner keeps its states behind unique_ptr.
  m_process = std::make_unique<QxPipedProcess>(&m_ended, &m_exit_code, &m_output);
  if (wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT)) {
    const QelDescStr& logged = m_params.logged_command.is_empty() ? m_params.command_line : m_params.logged_command;
    wxLogGeneric(wxLOG_Debug, "About to execute: %s", wxString::FromUTF8(qx_utf8_bytes(logged)));
  }
  m_ended = false;
  m_exit_code = 0;
  m_output = QelDescStr();
  // Set before the launch, so that a failed launch also waits for report_end and reaches the list
  // as a result.
  m_end_pending = true;
  QelDescStr launch_log;
  const int32_t pid = m_process->launch(qx_process_argv(m_params), launch_log);
  // A launch that gives pid 0 is recorded as an ended process with id -1 and exit code -1, and the
  // launch log takes the place of its output.
  if (pid == 0) {
    m_process.reset();
    m_ended = true;
    m_exit_code = -1;
    m_process_id = -1;
    m_output = launch_log;
    return;
  }
  m_process_id = pid;
}

bool QxServerState::pump() {
  if (m_process && !m_ended) {
    m_process->pump_streams();
    if (m_process->check_end()) {
      // The child is gone: the state drops the process object, as the
      // end notice of the process does.
      m_process.reset();
      m_process_id = -2;
    }
  }
  return m_ended;
}

// The id tells the stage: above 0 a launched process, -1 a failed launch, -2 a process already
// gone, for which nothing is left to pump.
void QxServerState::refresh() {
  if (m_ended) return;
  if (m_process_id == -1) {
    m_exit_code = -1;
    m_ended = true;
  } else if (m_process_id > 0) {
    pump();
  }
}

void QxServerState::stop() {
  if (m_process && m_process_id > 0 && !m_ended) {
    m_process->terminate();
    m_process.reset();
    m_process_id = -2;
    // The list learns of the cancellation here with exit code -1. The pending mark is cleared
    // first, since no report_end is to follow for this task.
    if (m_list) {
      m_end_pending = false;
      const QelSavedError cancelled{QelError(QEL_ERR_CANCELED)};
      m_last_report = cancelled;
      m_list->set_error({cancelled, -1, QelDescStr()});
    }
  }
  refresh();
}

void QxServerState::report_end() {
  refresh();
  m_end_pending = false;
  if (!m_list) return;
  // A failed launch is an error even when the exit code is not checked. Otherwise only a checked
  // code that differs from the expected one is: with 0 expected, an exit of 2 fails.
  if (m_process_id == -1 || (m_params.check_exit_code && m_exit_code != m_params.expected_exit_code))
    m_last_report = QelSavedError(qx_launch_failure(m_params.command_line, m_output));
  else
    m_last_report = QelSavedError();
  m_list->set_error({m_last_report, m_exit_code, m_output});
}

// --- the runner ----------------------------------------------------------------------

namespace {

using States = std::vector<std::unique_ptr<QxServerState>>;

// Some state that serves a list has ended with its end still to report.
bool some_state_ended(void* data) {
  // No early exit from the loop: each call has to pump the streams of every running process, not
  // just those up to the first that ended.
  bool ended = false;
  for (auto& state : *static_cast<States*>(data)) {
    if (state->idle()) continue;
    if (state->pump() && state->end_pending()) ended = true;
  }
  return ended;
}

}  // namespace

// Lists must outlive the call's states: on an early return the destructors stop what still runs
// and report the cancellation to those lists.
QelError run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error, uint32_t slots,
                           QelRunnableBreaker* breaker) {
  if (count == 0) return QelError(QEL_OK);
  if (slots == 0) slots = 1;
  States states;
  states.reserve(slots);
  for (uint32_t i = 0; i < slots; ++i) states.push_back(std::make_unique<QxServerState>());
  uint32_t next_list = 0;
  uint32_t finished = 0;
  for (;;) {
    bool some_idle;
    // Repeated because a list without tasks finishes at once and frees its state. With one slot
    // and three lists, the first empty, the second pass serves the second list before any waiting.
    do {
      some_idle = false;
      for (auto& state : states) {
        if (state->idle() && next_list < count) state->serve(lists[next_list++]);
        // A state whose end is still to report waits for the report: only
        // then does it go on with its list.
        if (!state->idle() && state->has_ended() && !state->end_pending()) {
          state->run_next_task();
          if (state->idle()) ++finished;
        }
        if (state->idle()) some_idle = true;
      }
    } while (some_idle && next_list < count);
    if (finished == count) return QelError(QEL_OK);

    // The breaker is needed only once something has to be waited for; lists that are all empty
    // succeed without one.
    if (!breaker) return QelError(QEL_ERR_NO_USER_INTERFACE);
    if (!breaker->wait_until(&some_state_ended, &states, -1)) return QelError(QEL_ERR_CANCELED);

    for (auto& state : states) {
      if (state->idle() || !state->has_ended() || !state->end_pending()) continue;
      state->report_end();
      if (!state->failed()) continue;
      if (stop_on_first_error) return QelError(state->last_report());
      // A failed list counts as finished with its remaining tasks not run. Releasing the state
      // lets the next round give it another list.
      ++finished;
      state->release();
    }
    if (finished == count) return QelError(QEL_OK);
  }
}

QelError run_command(const QelDescStr& command_line, const std::vector<QelDescStr>& arguments, VqUserInterface* ui,
                     int32_t& exit_code, QelDescStr& output) {
  QxProcessParamsWithReturn entry;
  entry.command_line = command_line;
  entry.arguments = arguments;
  // A nonzero exit is not an error here; the caller reads it from exit_code.
  entry.check_exit_code = false;
  std::vector<QxProcessParamsWithReturn> entries;
  entries.push_back(std::move(entry));
  QxFixedProcessList list(std::move(entries));
  IQxProcessList* lists[] = {&list};
  const QelSavedError result = run_process_lists(lists, 1, true, 1, ui);
  // The results are in the list's own entries, as the local ones were moved into it.
  const QxProcessParamsWithReturn& ran = list.entries().front();
  exit_code = ran.return_code;
  output = ran.output;
  if (!qel_is_error(result.code())) return QelError(result);
  // An error that has its own text keeps it; one without text takes the process output as its
  // description.
  if (result.description() && !result.description()->text.is_empty()) return QelError(result);
  return QelError(result.code(), output);
}

void qx_build_xslt_command(const QelDescStr& input, const QelDescStr& stylesheet, const QelDescStr& output,
                           const QelDescStr& command_template, const QelDescStr& application_directory,
                           QelDescStr& command_line, std::vector<QelDescStr>& arguments) {
  QelDescStr pattern;
  QelDescStr program;
  if (command_template.is_empty()) {
    pattern = QelDescStr(kQxDefaultXsltTemplate);
    program = QEL_STR(u"xsltproc");
  } else {
    pattern = command_template;
    (void)pattern.replace(QEL_STR(u"$(input)"), QEL_STR(u"$1"));
    (void)pattern.replace(QEL_STR(u"$(xsl)"), QEL_STR(u"$2"));
    (void)pattern.replace(QEL_STR(u"$(output)"), QEL_STR(u"$3"));
    program = application_directory;
  }
  const QelDescStr raw[4] = {program, input, stylesheet, output};
  // Arguments first, then the raw paths inside them.
  arguments.clear();
  // The pattern is split before the paths go in, so a path with spaces stays one argument. The
  // template "tool $(input)" with the input "a b.xml" gives the arguments tool and a b.xml, and
  // the command line tool "a b.xml".
  for (const std::string& piece : platform::split_command_line(qx_utf8_bytes(pattern))) {
    QelDescStr argument;
    qx_from_utf8(piece).parameterize(argument, raw, 4);
    arguments.push_back(argument);
  }
  QelDescStr quoted[4];
  for (int i = 0; i < 4; ++i) quoted[i] = QEL_STR(u"\"") + raw[i] + QEL_STR(u"\"");
  pattern.parameterize(command_line, quoted, 4);
}

QelError run_xslt_transformation(const QelDescStr& input, const QelDescStr& stylesheet, const QelDescStr& output,
                                 VqUserInterface* ui, int32_t& exit_code, const QelDescStr& command_template,
                                 const QelDescStr& application_directory) {
  // The default processor runs here, over the same libraries, without a
  // process of its own.
  if (command_template.is_empty()) {
    // The program's own text stylesheet, unedited, over a folder report:
    // the text is written as the XML streams by, without the
    // transformation's copy of the whole document. An edited copy runs.
    bool written = false;
    // Both the call and its written flag must be true; otherwise the full transformation below
    // does the work.
    if (qx_is_shipped_text_report_stylesheet(stylesheet) &&
        qx_write_folder_text_report(qx_utf8_bytes(input), qx_utf8_bytes(output), written) && written) {
      exit_code = 0;
      return QelError(QEL_OK);
    }
    std::string messages;
    int status = 0;
    // False means that the transformation was not run here, and the command below takes over. A
    // nonzero status is a failed run, returned with its messages and not tried again.
    if (qx_run_xslt_in_process(qx_utf8_bytes(input), qx_utf8_bytes(stylesheet), qx_utf8_bytes(output), status,
                               messages)) {
      exit_code = status;
      if (status != 0) return QelError(QEL_ERR_REPORT, qx_from_utf8(messages));
      return QelError(QEL_OK);
    }
  }
  QelDescStr command_line;
  std::vector<QelDescStr> arguments;
  qx_build_xslt_command(input, stylesheet, output, command_template, application_directory, command_line,
                        arguments);
  QelDescStr text;
  const QelSavedError ran = run_command(command_line, arguments, ui, exit_code, text);
  if (qel_is_error(ran.code())) return QelError(ran);
  // run_command lets nonzero exits pass, so they become errors here, with the process output as
  // the text.
  if (exit_code != 0) return QelError(QEL_ERR_REPORT, text);
  return QelError(QEL_OK);
}
