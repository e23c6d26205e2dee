#pragma once
// The host's user interface as the lower libraries see it: questions (its
// first base), whether to go on (it is the breaker of transfers and of long
// waits), the log, the start and end of a piece of work and progress
// scales. The application's user-interface object implements it and adds
// the rest (messages, prompts and the progress display); VqNoUserInterface
// is the silent one.
#include <atomic>
#include <cstdint>

#include <wx/datetime.h>
#include <wx/string.h>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_io_desc.h"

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

// The virtual operations keep the order of the user interface's slots:
// ask_question, keep_going, log_text, begin_work, end_work, push_scale,
// pop_scale (the application's object adds the others in between).
class VqUserInterface : public VqQuestionAsker, public CQELIODesc::Breaker, public QelRunnableBreaker {
 public:
  // The default: the default answer, remember set, success.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;
  // False asks the running work to stop (a script run then ends with QEL_ERR_CANCELED).
  bool keep_going() override = 0;
  // Records one log entry: its level, the message, a context shown before
  // the message (usually empty) and the time of the event.
  virtual void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) = 0;
  // Called when a piece of work starts (2: an evaluation context).
  virtual void begin_work(int32_t kind) = 0;
  // Called when that piece of work ends.
  virtual void end_work() = 0;
  // A nested progress scale of the parent's (0: the root) covering length
  // of it from start; the progress implementation gives the values their
  // meaning. 0 here: every scale is the root.
  virtual VqScale push_scale(VqScale parent, int64_t length, int64_t second, int64_t start);
  // Ends a scale of push_scale; nothing here.
  virtual void pop_scale(VqScale scale);
  // A message box (the toolkit's style bits: wxOK 4, wxICON_ERROR ...);
  // the button that closed it: 4 OK, 2 Yes, 8 No, 16 for any other way
  // (the toolkit's answers). 16 here: nothing is shown.
  virtual int32_t show_message(const QelDescStr& message, const QelDescStr& title, int32_t style);
  // Stops (true) and resumes the updates of the display; nothing here.
  virtual void suspend_updates(bool suspend);
  // A text typed or chosen among the choices; QEL_ERR_NOT_SUPPORTED here.
  [[nodiscard]] virtual QelError prompt_text_in_combo(const QelDescStr& prompt, const QelDescStr& title,
                                                      const QelDescStr* choices, uint32_t choice_count,
                                                      QelDescStr& text);
  // The window dialogs take as their parent, and the main frame: none here.
  virtual wxWindow* get_parent_window();
  virtual IQxMainFrame* get_frame();

  // log_text of the error's display text at the level of its code.
  void log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time);
  // log_error of an error made from the code, which takes over the calling
  // thread's last error description.
  void log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time);

 protected:
  ~VqUserInterface() = default;
};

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
  // is not valid). With logging off it is dropped.
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override;
  void begin_work(int32_t) override {}
  void end_work() override {}
  int32_t show_message(const QelDescStr& message, const QelDescStr& title, int32_t style) override;
  [[nodiscard]] QelError prompt_text_in_combo(const QelDescStr& prompt, const QelDescStr& title,
                                              const QelDescStr* choices, uint32_t choice_count,
                                              QelDescStr& text) override;
  wxWindow* get_parent_window() override { return nullptr; }
  IQxMainFrame* get_frame() override { return nullptr; }

  void set_keep_going(bool on) noexcept { m_keep_going.store(on, std::memory_order_release); }
  bool is_logging_enabled() const noexcept { return m_logging_enabled.load(std::memory_order_acquire); }
  void set_logging_enabled(bool on) noexcept { m_logging_enabled.store(on, std::memory_order_release); }
  void set_yield_on_keep_going(bool on) noexcept { m_yield.store(on, std::memory_order_release); }

 private:
  std::atomic<bool> m_keep_going{true};
  std::atomic<bool> m_logging_enabled{true};
  std::atomic<bool> m_yield{true};
};

// The process-wide silent interface, for work that has none of its own.
VqNoUserInterface& vq_no_user_interface();
