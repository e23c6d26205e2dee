#include "app/app_cmdline_ui.h"

#include <cstdio>
#include <string>

#include <wx/evtloop.h>
#include <wx/msgout.h>
#include <wx/thread.h>

#include "documents/doc_app.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"

namespace {

constexpr int32_t kMessageClosed = 16;  // the toolkit's wxCANCEL answer
constexpr uint32_t kAnswerSetCodePage = 1252;

// The toolkit's message output; standard error when none is set up.
wxMessageOutput& message_output() {
  if (wxMessageOutput* output = wxMessageOutput::Get()) return *output;
  static wxMessageOutputStderr fallback;
  return fallback;
}

// Writes a question's prompt so that the answer is typed on its line. The
// toolkit's standard-error output ends every text with a line break, so a
// prompt meant for it goes to standard error here; another output (one set
// up by the application) takes the prompt as it is. Never standard output.
void write_prompt(const wxString& text) {
  wxMessageOutput* output = wxMessageOutput::Get();
  if (output && !dynamic_cast<wxMessageOutputStderr*>(output)) {
    output->Printf(wxS("%s"), text);
    return;
  }
  const wxScopedCharBuffer bytes = text.mb_str(wxConvWhateverWorks);
  std::fwrite(bytes.data(), 1, bytes.length(), stderr);
  std::fflush(stderr);
}

// The shortcut text of an answer set entry, translated (a text without a
// translation keeps what follows its context prefix).
wxString shortcut(const VqAnswerSet& set, int32_t which) {
  const char* key = set.shortcuts[which];
  if (!key || !*key) return wxString();
  return qel_translate_desc(QelDescStr(key, -1, kAnswerSetCodePage)).to_wx_string();
}

// Positions of the shortcuts in an answer set.
constexpr int32_t kNegative = 0;
constexpr int32_t kPositive = 1;
constexpr int32_t kCancel = 2;

// One line of standard input, without its line end; false at the end of
// input or on a read error. Only the first kMaxAnswerLength characters are
// kept; the rest of a longer line is read and dropped, so that it cannot
// answer the next question.
bool read_answer_line(wxString& line) {
  std::string bytes;
  int c = 0;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    bytes.push_back(static_cast<char>(c));
  }
  if (!any || std::ferror(stdin)) return false;
  line = wxString::FromUTF8(bytes.data(), bytes.size());
  if (line.empty() && !bytes.empty()) line = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
  if (line.length() > static_cast<size_t>(VqCmdLineUserInterface::kMaxAnswerLength))
    line.Truncate(VqCmdLineUserInterface::kMaxAnswerLength);
  return true;
}

}  // namespace

VqCmdLineUserInterface::VqCmdLineUserInterface(QxApp* app) : m_app(app), m_stderr_log(new wxLogStderr) {}

VqCmdLineUserInterface::~VqCmdLineUserInterface() {
  flush_log();
  m_stderr_log.reset();
}

QelError VqCmdLineUserInterface::ask_question(const QelDescStr& message, const VqAnswerSet* answer_set,
                                              int32_t default_answer, bool* remember, int32_t& answer,
                                              int32_t help_id) {
  if (!questions_enabled() || !wxThread::IsMain() || !answer_set)
    return VqUserInterface::ask_question(message, answer_set, default_answer, remember, answer, help_id);

  const wxString shortcuts[3] = {shortcut(*answer_set, kNegative), shortcut(*answer_set, kPositive),
                                 shortcut(*answer_set, kCancel)};
  wxString choices;
  for (int32_t which : {kPositive, kNegative, kCancel}) {
    if (shortcuts[which].empty()) continue;
    if (!choices.empty()) choices << wxS("/");
    choices << shortcuts[which];
  }
  const wxString& default_choice = shortcuts[default_answer == VQ_ANSWER_POSITIVE ? kPositive : kNegative];
  const wxString suffix = wxString::Format(wxS("(%s) [%s]"), choices, default_choice);
  write_prompt(message.to_wx_string() + suffix);

  auto no_answer = [&](const QelError& error) {
    answer = VQ_ANSWER_NONE;
    if (remember) *remember = false;
    return error;
  };
  wxString line;
  if (!read_answer_line(line)) {
    QelError::clear_thread_description();
    return no_answer(QelError(QEL_ERR_FAILED));
  }
  line.Trim(true).Trim(false);

  for (int32_t which : {kPositive, kNegative, kCancel}) {
    const wxString& text = shortcuts[which];
    if (text.empty() || line.CmpNoCase(text) != 0) continue;
    if (which == kCancel) {
      QelError::clear_thread_description();
      return no_answer(QelError(QEL_ERR_CANCELED));
    }
    answer = which == kPositive ? VQ_ANSWER_POSITIVE : VQ_ANSWER_NEGATIVE;
    if (remember) *remember = line == text;
    return QelError(QEL_OK);
  }
  return no_answer(QelError(QEL_ERR_NOT_IMPLEMENTED, QEL_STR(u"QxDevCmdLineClient::ask_question")));
}

bool VqCmdLineUserInterface::keep_going() {
  // The pending runnables are the main thread's to run, as the events are.
  if (wxThread::IsMain()) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->Yield(true);
    if (m_app) m_app->run_pending_runnables();
  }
  return true;
}

int32_t VqCmdLineUserInterface::show_message(const wxString& text, const wxString& /*caption*/,
                                             int32_t /*style*/, int32_t /*unused*/) {
  if (messages_enabled() && wxThread::IsMain()) message_output().Printf(wxS("%s\n"), text);
  return kMessageClosed;
}

void VqCmdLineUserInterface::set_status(const wxString& text, bool log) {
  if (log) log_text(QEL_LOG_INFO, text, wxString(), wxDateTime::UNow());
}

void VqCmdLineUserInterface::flush_log() {
  QelSmartPtr<VqUILog> log = get_ui_log();
  while (const VqUILog::SLogEntry* entry = log->next_pending())
    message_output().Printf(wxS("%s"), VqUILog::format_entry(*entry));
}

void VqCmdLineUserInterface::begin_work(int32_t /*kind*/) {
  if (m_work_depth++ == 0) become_log_target();
}

void VqCmdLineUserInterface::end_work() {
  if (m_work_depth <= 0) return;
  if (--m_work_depth == 0) restore_log_target();
}

void VqCmdLineUserInterface::suspend_logging(bool suspend) {
  if (suspend) {
    m_suspension.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // A resume without its suspension must not switch logging off for good.
  int32_t depth = m_suspension.load(std::memory_order_acquire);
  while (depth > 0 && !m_suspension.compare_exchange_weak(depth, depth - 1, std::memory_order_acq_rel)) {
  }
}

bool VqCmdLineUserInterface::is_logging_enabled() const {
  return m_suspension.load(std::memory_order_acquire) == 0;
}

void VqCmdLineUserInterface::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) {
  // Null between the destruction's end and the base's: the record is then
  // only forwarded.
  if (m_stderr_log) m_stderr_log->LogRecord(level, message, info);
  wxLog* previous = previous_log_target();
  if (level <= wxLog::GetLogLevel() && previous && forward_logs()) previous->LogRecord(level, message, info);
}
