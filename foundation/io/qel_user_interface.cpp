#include "foundation/io/qel_user_interface.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/thread.h>

QelError VqUserInterface::ask_question(const QelDescStr& /*message*/, const VqAnswerSet* /*answer_set*/,
                                       int32_t default_answer, bool* remember, int32_t& answer,
                                       int32_t /*help_id*/) {
  answer = default_answer;
  if (remember) *remember = true;
  return QelError(QEL_OK);
}

VqScale VqUserInterface::push_scale(VqScale /*parent*/, int64_t /*length*/, int64_t /*second*/, int64_t /*start*/) {
  return 0;
}

void VqUserInterface::pop_scale(VqScale /*scale*/) {}

namespace {
constexpr int32_t kMessageClosed = 16;  // the toolkit's wxCANCEL answer
}  // namespace

int32_t VqUserInterface::show_message(const QelDescStr& /*message*/, const QelDescStr& /*title*/,
                                      int32_t /*style*/) {
  return kMessageClosed;
}

void VqUserInterface::suspend_updates(bool /*suspend*/) {}

QelError VqUserInterface::prompt_text_in_combo(const QelDescStr& /*prompt*/, const QelDescStr& /*title*/,
                                               const QelDescStr* /*choices*/, uint32_t /*choice_count*/,
                                               QelDescStr& /*text*/) {
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

wxWindow* VqUserInterface::get_parent_window() { return nullptr; }

IQxMainFrame* VqUserInterface::get_frame() { return nullptr; }

int32_t VqNoUserInterface::show_message(const QelDescStr& /*message*/, const QelDescStr& /*title*/,
                                        int32_t /*style*/) {
  return kMessageClosed;
}

QelError VqNoUserInterface::prompt_text_in_combo(const QelDescStr& /*prompt*/, const QelDescStr& /*title*/,
                                                 const QelDescStr* /*choices*/, uint32_t /*choice_count*/,
                                                 QelDescStr& /*text*/) {
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

void VqNoUserInterface::log_text(int32_t level, const wxString& message, const wxString& context,
                                 const wxDateTime& time) {
  if (!is_logging_enabled()) return;
  wxLogRecordInfo info;
  const wxDateTime stamp = time.IsValid() ? time : wxDateTime::UNow();
  info.timestampMS = stamp.GetValue().GetValue();
  info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
  const wxLogLevel wx_level = static_cast<wxLogLevel>(level <= QEL_LOG_ERROR ? QEL_LOG_ERROR : level);
  wxLog::OnLog(wx_level, context.empty() ? message : context + wxS(": ") + message, info);
}

bool VqNoUserInterface::keep_going() {
  if (m_yield.load(std::memory_order_acquire) && wxThread::IsMain()) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->Yield(true);
  }
  return m_keep_going.load(std::memory_order_acquire);
}

VqNoUserInterface& vq_no_user_interface() {
  static VqNoUserInterface instance;
  return instance;
}

void VqUserInterface::log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time) {
  log_text(log_level_for_code(error.code()), error.get_message().to_wx_string(), detail, time);
}

void VqUserInterface::log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time) {
  const QelSavedError error{QelError(code)};
  log_error(error, detail, time);
}
