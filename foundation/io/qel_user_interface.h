#pragma once
// The host's user interface as the lower libraries see it: questions (its
// first base), whether to go on (it is the breaker of transfers and of long
// waits), the log, the start and end of a piece of work and progress
// scales. The application's user-interface object implements it and adds
// the rest (messages, prompts and the progress display); VqNoUserInterface
// is the silent one.
#include <atomic>
#include <cstdint>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/string.h>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_ui_log.h"

class wxWindow;
// The main window as documents ask it to show a document; defined by the
// document library, implemented by the application's frame.
class IQxMainFrame;

// Log levels (the toolkit's): 0 fatal error, 1 error, 2 warning, 3 message,
// 4 status, 5 information, 6 debug.
inline constexpr int32_t QEL_LOG_FATAL = 0;
inline constexpr int32_t QEL_LOG_ERROR = 1;
inline constexpr int32_t QEL_LOG_WARNING = 2;
inline constexpr int32_t QEL_LOG_MESSAGE = 3;
inline constexpr int32_t QEL_LOG_STATUS = 4;
inline constexpr int32_t QEL_LOG_INFO = 5;
inline constexpr int32_t QEL_LOG_DEBUG = 6;

// The log level of a result code: error from QEL_ERR_FIRST up, warning for
// any other non-zero code, information for 0.
constexpr int32_t log_level_for_code(int32_t code) noexcept {
  return code >= QEL_ERR_FIRST ? QEL_LOG_ERROR : code != 0 ? QEL_LOG_WARNING : QEL_LOG_INFO;
}

// The buttons of a question: the type (0 Yes/No/Cancel, 1 OK/Cancel, 2
// Yes/No, 3 OK only), then the labels ("_" before the mnemonic letter) and
// the shortcut texts (translation keys), each negative, positive, cancel.
struct VqAnswerSet {
  int32_t type = 0;
  const char* labels[3] = {};
  const char* shortcuts[3] = {};
};

// Answers of questions: 1 the positive answer (Yes, OK, ...), 0 the
// negative one (No, Skip, ...), 2 none (only together with an error).
inline constexpr int32_t VQ_ANSWER_NEGATIVE = 0;
inline constexpr int32_t VQ_ANSWER_POSITIVE = 1;
inline constexpr int32_t VQ_ANSWER_NONE = 2;

// The asking side of the remembered answers of questions: one operation.
class VqQuestionAsker {
 public:
  // Asks the message with the answer set's buttons; the answer goes to
  // *answer, and *remember (when given) tells whether the answer may be
  // remembered. A code from QEL_ERR_FIRST up means no answer.
  virtual QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                                bool* remember, int32_t& answer, int32_t help_id) = 0;

 protected:
  ~VqQuestionAsker() = default;
};

// The progress scale handle of push_scale; 0 is the root scale.
using VqScale = uintptr_t;

// An object a progress scale may hold: it reports a position of its own,
// which the progress display adds to the scale's (a stream being read).
class VqScaleObject {
 public:
  virtual void add_reference() = 0;
  virtual void release() = 0;
  virtual int64_t get_position() const = 0;

 protected:
  ~VqScaleObject() = default;
};

// The one channel through which work talks to the person at the machine.
// Its bases, in order: the asking side of remembered answers, the breaker
// of transfers (keep_going, and progress that becomes set_position on the
// root scale), the breaker of long waits, and a toolkit log target (a
// record sent to it becomes log_text).
//
// The 28 virtual operations are declared in the order of the interface's
// slots. Each one's behaviour here is the base every implementation
// inherits unless it says otherwise.
class VqUserInterface : public VqQuestionAsker,
                        public CQELIODesc::Breaker,
                        public QelRunnableBreaker,
                        public wxLog {
 public:
  VqUserInterface();
  VqUserInterface(const VqUserInterface&) = delete;
  VqUserInterface& operator=(const VqUserInterface&) = delete;
  // Deletes a held previous log target (it is not made active again) and
  // releases the UI log. An interface still the toolkit's active target
  // leaves the toolkit without one rather than with a dangling target.
  ~VqUserInterface() override;

  // 0. The default: the default answer, remember set, success.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;
  // 1. False asks the running work to stop (a script run then ends with
  // QEL_ERR_CANCELED). True here.
  bool keep_going() override;
  // 2. Forgets the title the next work would show; nothing here.
  virtual void clear_work_title();
  // 3. A message box (the toolkit's style bits: wxOK 4, wxICON_ERROR ...;
  // 0x40000000 asks for the status line); the button that closed it: 4 OK,
  // 2 Yes, 8 No, 16 for any other way. The fourth argument is not read.
  // 16 here: nothing is shown.
  virtual int32_t show_message(const wxString& text, const wxString& caption, int32_t style, int32_t unused = 0);
  // 4. A status text, also logged when asked (by the console); nothing here.
  virtual void set_status(const wxString& text, bool log);
  // 5. Asks for a text; false here (nothing entered).
  virtual bool prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                           const QelDescStr& default_value);
  // 6. Asks for one of the choices: its index, and with a value pointer
  // the text of an editable choice. QEL_ERR_NOT_SUPPORTED here.
  [[nodiscard]] virtual QelError prompt_text_in_combo(const QelDescStr& message, const wxArrayString& choices,
                                                      int32_t& index, const QelDescStr& caption,
                                                      int32_t initial_selection, QelDescStr* value);
  // 7. Records one log entry: its level, the message, a context shown
  // before the message (usually empty) and the time of the event. Here:
  // while is_logging_enabled, the entry joins the UI log; with forward logs
  // on, the message also goes to a held previous target as an information
  // record stamped with the entry's time, whatever the entry's level and
  // even while logging is off.
  virtual void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time);
  // 8. flush_log, then the interface holds the given log (the same log
  // again changes nothing more).
  virtual void set_ui_log(VqUILog* log);
  // 9. The UI log, made on first need.
  virtual QelSmartPtr<VqUILog> get_ui_log();
  // 10. Shows the pending entries of the UI log; nothing here.
  virtual void flush_log();
  // 11. The window dialogs take as their parent: none here.
  virtual wxWindow* get_parent_window();
  // 12. Called when a piece of work starts (2: an evaluation context; 1
  // and 3 show the progress at once); nothing here.
  virtual void begin_work(int32_t kind);
  // 13. Called when that piece of work ends; nothing here.
  virtual void end_work();
  // 14. Restarts the delay before progress is shown; nothing here.
  virtual void start_timing();
  // 15, 16. The range and the position of a scale (0: the root); nothing here.
  virtual void set_range(VqScale scale, int64_t range);
  virtual void set_position(VqScale scale, int64_t position);
  // 17. A nested progress scale of the parent's (0: the root) covering
  // length of it from start. 0 here: every scale is the root.
  virtual VqScale push_scale(VqScale parent, int64_t length, int64_t second, int64_t start);
  // 18. Ends a scale of push_scale; nothing here.
  virtual void pop_scale(VqScale scale);
  // 19. The scale holds the object (counted) in place of its previous one;
  // nothing here.
  virtual void set_scale_object(VqScale scale, VqScaleObject* object);
  // 20, 21. The title and the detail line of the progress; nothing here.
  virtual void set_progress_message(const QelDescStr& text);
  virtual void set_progress_detail(const QelDescStr& text);
  // 22. Stops (true) and resumes the updates of the display; nothing here.
  virtual void suspend_updates(bool suspend);
  // 23. Stops (true) and resumes the logging; nothing here.
  virtual void suspend_logging(bool suspend);
  // 24. Whether log_text keeps entries; false here.
  virtual bool is_logging_enabled() const;
  // 25. Log entries are also passed to the previous log target.
  virtual void set_forward_logs(bool on);
  // 26. Deletes the target held so far and holds this one (owned) as the
  // previous log target. The interface itself is refused: it would delete
  // itself.
  virtual void keep_previous_log_target(wxLog* target);
  // 27. The main frame: none here.
  virtual IQxMainFrame* get_frame();

  // show_message of foundation strings.
  int32_t show_message(const QelDescStr& text, const QelDescStr& caption, int32_t style) {
    return show_message(text.to_wx_string(), caption.to_wx_string(), style, 0);
  }

  // The transfer's progress becomes the root scale's position.
  void on_progress(uint64_t position) override;

  // Makes this interface the toolkit's active log target; the target it
  // replaces goes to keep_previous_log_target. Already the active target,
  // it changes nothing (it never holds itself).
  void become_log_target();
  // Makes a held previous target active again and forgets it (it is not
  // deleted).
  void restore_log_target();

  // log_text of the error's display text at the level of its code.
  void log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time);
  // log_error of an error made from the code, which takes over the calling
  // thread's last error description.
  void log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time);

  bool messages_enabled() const noexcept { return m_messages_enabled; }
  void set_messages_enabled(bool on) noexcept { m_messages_enabled = on; }
  bool questions_enabled() const noexcept { return m_questions_enabled; }
  void set_questions_enabled(bool on) noexcept { m_questions_enabled = on; }
  bool forward_logs() const noexcept { return m_forward_logs; }
  // The held previous log target, or null.
  wxLog* previous_log_target() const noexcept { return m_previous_held ? m_previous : nullptr; }
  bool holds_previous_log_target() const noexcept { return m_previous_held; }

 protected:
  // A toolkit record becomes log_text with its level, its message, no
  // context and its time stamp.
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
  // The forwarding half of log_text: with forward logs on, the message goes
  // to a held previous target as an information record stamped with the
  // time (now when it is not valid).
  void forward_to_previous_target(const wxString& message, const wxDateTime& time);

 private:
  QelSmartPtr<VqUILog> m_ui_log;
  bool m_messages_enabled = true;
  bool m_questions_enabled = true;
  bool m_forward_logs = false;
  wxLog* m_previous = nullptr;
  bool m_previous_held = false;
};

// The record time of a log entry: its time, now when it is not valid.
wxLogRecordInfo vq_log_record_info(const wxDateTime& time);

// The silent user interface: every question gets its default answer (with
// the remember flag set, so that a remembered question keeps it), a message
// answers 16 (closed without a button), a prompt fails with
// QEL_ERR_NOT_SUPPORTED, push_scale gives 0, there is neither parent window
// nor frame, and the work stops only when the keep-going answer is cleared. Log entries go to
// the toolkit's log while logging is on (the default). The flags are
// atomic: the global instance serves every thread.
class VqNoUserInterface final : public VqUserInterface {
 public:
  VqNoUserInterface() = default;
  VqNoUserInterface(const VqNoUserInterface&) = delete;
  VqNoUserInterface& operator=(const VqNoUserInterface&) = delete;

  // Yields to pending events first (on the main thread with a running
  // event loop, when yield-on-keep-going is set), then the keep-going answer.
  bool keep_going() override;
  // With logging on, the entry goes to the toolkit's log at its level (a
  // fatal level as an error: a log entry never ends the process), the
  // context before the message, stamped with the time given (now when it
  // is not valid). With logging off it is dropped. Either way it is
  // forwarded as the base forwards it.
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override;
  void begin_work(int32_t) override {}
  void end_work() override {}
  wxWindow* get_parent_window() override { return nullptr; }
  IQxMainFrame* get_frame() override { return nullptr; }

  void set_keep_going(bool on) noexcept { m_keep_going.store(on, std::memory_order_release); }
  bool is_logging_enabled() const noexcept override { return m_logging_enabled.load(std::memory_order_acquire); }
  void set_logging_enabled(bool on) noexcept { m_logging_enabled.store(on, std::memory_order_release); }
  void set_yield_on_keep_going(bool on) noexcept { m_yield.store(on, std::memory_order_release); }

 private:
  std::atomic<bool> m_keep_going{true};
  std::atomic<bool> m_logging_enabled{true};
  std::atomic<bool> m_yield{true};
};

// The process-wide silent interface, for work that has none of its own.
VqNoUserInterface& vq_no_user_interface();
