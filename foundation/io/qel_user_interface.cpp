/*
 * Gives the user interface its base behaviour, in which questions, prompts and progress do nothing
 * or return a fixed answer, together with the working parts that derived interfaces share: the UI
 * log and the chain of toolkit log targets. A toolkit record enters through DoLogRecord and
 * becomes log_text, which stores it in the UI log when logging is on and may pass it to the
 * previous target. That target is owned from the moment it is held until it is made active again.
 * The silent interface sends its entries to the toolkit's log instead.
 */
#include "foundation/io/qel_user_interface.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "foundation/core/qel_locks.h"

namespace {
constexpr int32_t kMessageClosed = 16;  // the toolkit's wxCANCEL answer
}  // namespace

wxLogRecordInfo vq_log_record_info(const wxDateTime& time) {
  wxLogRecordInfo info;
  const wxDateTime stamp = time.IsValid() ? time : wxDateTime::UNow();
  // The first GetValue gives a wxLongLong of milliseconds since 1970, the second its native
  // integer. 1700000000123 ms leaves 1700000000 in the seconds field below.
  info.timestampMS = stamp.GetValue().GetValue();
  info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
  return info;
}

VqUserInterface::VqUserInterface() = default;

VqUserInterface::~VqUserInterface() {
  // Still the active target: the toolkit must not keep a pointer to it.
  if (wxThread::IsMain()) {
    // SetActiveTarget returns the target it replaces, so the active one is found by taking it out
    // and putting it back when it is another. GetActiveTarget could create a default target just
    // by being asked.
    wxLog* active = wxLog::SetActiveTarget(nullptr);
    if (active != this) wxLog::SetActiveTarget(active);
  }
  // After restore_log_target the flag is false and the toolkit has the target again, so it is not
  // deleted here.
  if (m_previous_held) delete m_previous;
}

QelError VqUserInterface::ask_question(const QelDescStr& /*message*/, const VqAnswerSet* /*answer_set*/,
                                       int32_t default_answer, bool* remember, int32_t& answer,
                                       int32_t /*help_id*/) {
  answer = default_answer;
  if (remember) *remember = true;
  return QelError(QEL_OK);
}

bool VqUserInterface::keep_going() { return true; }

void VqUserInterface::clear_work_title() {}

int32_t VqUserInterface::show_message(const wxString& /*text*/, const wxString& /*caption*/, int32_t /*style*/,
                                      int32_t /*unused*/) {
  return kMessageClosed;
}

void VqUserInterface::set_status(const wxString& /*text*/, bool /*log*/) {}

bool VqUserInterface::prompt_text(const QelDescStr& /*message*/, QelDescStr& /*value*/,
                                  const QelDescStr& /*caption*/, const QelDescStr& /*default_value*/) {
  return false;
}

QelError VqUserInterface::prompt_text_in_combo(const QelDescStr& /*message*/, const wxArrayString& /*choices*/,
                                               int32_t& /*index*/, const QelDescStr& /*caption*/,
                                               int32_t /*initial_selection*/, QelDescStr* /*value*/) {
  // A bare code: the text of an earlier error must not go with it.
  QelError::clear_thread_description();
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

void VqUserInterface::log_text(int32_t level, const wxString& message, const wxString& context,
                               const wxDateTime& time) {
  // The returned smart pointer holds the log during add, even if another thread gives the
  // interface a different log meanwhile.
  if (is_logging_enabled()) get_ui_log()->add(level, time, message, context);
  forward_to_previous_target(message, time);
}

void VqUserInterface::forward_to_previous_target(const wxString& message, const wxDateTime& time) {
  // A target can be held and still be null, when the toolkit had none to replace, so both are
  // tested.
  if (m_previous_held && m_previous && m_forward_logs)
    m_previous->LogRecord(wxLOG_Info, message, vq_log_record_info(time));
}

void VqUserInterface::set_ui_log(VqUILog* log) {
  // Runs before the lock is taken and before the swap, so an override can still show what is
  // pending in the old log.
  flush_log();
  QelLocker locker(VqUILog::process_lock());
  locker.enter();
  if (m_ui_log.get() != log) m_ui_log = log;
}

QelSmartPtr<VqUILog> VqUserInterface::get_ui_log() {
  QelLocker locker(VqUILog::process_lock());
  locker.enter();
  // The test and the creation are under the same lock, so two threads asking at once get the same
  // log.
  if (!m_ui_log) m_ui_log = new VqUILog;
  return m_ui_log;
}

void VqUserInterface::flush_log() {}

wxWindow* VqUserInterface::get_parent_window() { return nullptr; }

void VqUserInterface::begin_work(int32_t /*kind*/) {}

void VqUserInterface::end_work() {}

void VqUserInterface::start_timing() {}

void VqUserInterface::set_range(VqScale /*scale*/, int64_t /*range*/) {}

void VqUserInterface::set_position(VqScale /*scale*/, int64_t /*position*/) {}

VqScale VqUserInterface::push_scale(VqScale /*parent*/, int64_t /*length*/, int64_t /*second*/, int64_t /*start*/) {
  return 0;
}

void VqUserInterface::pop_scale(VqScale /*scale*/) {}

void VqUserInterface::set_scale_object(VqScale /*scale*/, VqScaleObject* /*object*/) {}

void VqUserInterface::set_progress_message(const QelDescStr& /*text*/) {}

void VqUserInterface::set_progress_detail(const QelDescStr& /*text*/) {}

void VqUserInterface::suspend_updates(bool /*suspend*/) {}

void VqUserInterface::suspend_logging(bool /*suspend*/) {}

bool VqUserInterface::is_logging_enabled() const { return false; }

void VqUserInterface::set_forward_logs(bool on) { m_forward_logs = on; }

void VqUserInterface::keep_previous_log_target(wxLog* target) {
  if (target == this) return;
  // Holding the same target a second time must not delete it, as it is stored again just below.
  if (m_previous_held && m_previous != target) delete m_previous;
  m_previous = target;
  m_previous_held = true;
}

IQxMainFrame* VqUserInterface::get_frame() { return nullptr; }

void VqUserInterface::on_progress(uint64_t position) { set_position(0, static_cast<int64_t>(position)); }

void VqUserInterface::become_log_target() {
  wxLog* replaced = wxLog::SetActiveTarget(this);
  if (replaced != this) keep_previous_log_target(replaced);
}

void VqUserInterface::restore_log_target() {
  if (!m_previous_held) return;
  // The toolkit gets the target back before the flag is cleared; from then on neither the
  // destructor nor keep_previous_log_target deletes it.
  wxLog::SetActiveTarget(m_previous);
  m_previous = nullptr;
  m_previous_held = false;
}

void VqUserInterface::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) {
  log_text(static_cast<int32_t>(level), message, wxString(), wxDateTime(wxLongLong(info.timestampMS)));
}

void VqNoUserInterface::log_text(int32_t level, const wxString& message, const wxString& context,
                                 const wxDateTime& time) {
  if (is_logging_enabled()) {
    const wxLogRecordInfo info = vq_log_record_info(time);
    const wxLogLevel wx_level = static_cast<wxLogLevel>(level <= QEL_LOG_ERROR ? QEL_LOG_ERROR : level);
    wxLog::OnLog(wx_level, context.empty() ? message : context + wxS(": ") + message, info);
  }
  forward_to_previous_target(message, time);
}

bool VqNoUserInterface::keep_going() {
  if (m_yield.load(std::memory_order_acquire) && wxThread::IsMain()) {
    // True makes a nested Yield return quietly instead of raising an assertion. Event handlers run
    // inside this call, so callers must expect state to change across keep_going.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->Yield(true);
  }
  // Read after the yield, so that a handler that has just cleared the answer stops the work at
  // once.
  return m_keep_going.load(std::memory_order_acquire);
}

VqNoUserInterface& vq_no_user_interface() {
  // Made on the first call; the language guarantees a single construction even when several
  // threads arrive together.
  static VqNoUserInterface instance;
  return instance;
}

void VqUserInterface::log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time) {
  // The detail takes the place of the context, so it is shown in front of the error's message.
  log_text(log_level_for_code(error.code()), error.get_message().to_wx_string(), detail, time);
}

void VqUserInterface::log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time) {
  const QelSavedError error{QelError(code)};
  log_error(error, detail, time);
}
