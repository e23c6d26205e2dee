#pragma once
// The console user interface: questions are read from standard input,
// messages and log text go to the toolkit's message output (standard error
// in runs without a window; standard output carries patches and reports).
//
// It asks and shows only on the main thread: other threads get the default
// answer and see nothing shown. While the outermost work runs it is the
// toolkit's active log target; the records it receives are written by its
// own standard-error log and, when forwarding, passed on to the previous
// target unchanged.
#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/log.h>

#include "foundation/io/qel_user_interface.h"

class QxApp;

class VqCmdLineUserInterface : public VqUserInterface {
 public:
  // The application (may be null) runs its pending runnables when the work
  // asks whether to go on.
  explicit VqCmdLineUserInterface(QxApp* app = nullptr);
  // Writes the pending log entries first.
  ~VqCmdLineUserInterface() override;

  // The console question: the message and "($0) [$1]" (the shortcut texts
  // joined by "/", the default's) without a line end, so that the answer is
  // typed on the prompt's line, then one line of standard input
  // compared, ignoring case, with the positive, the negative and the cancel
  // shortcut. An exact-case match lets the answer be remembered. End of
  // input is QEL_ERR_FAILED, the cancel shortcut QEL_ERR_CANCELED, any other
  // line QEL_ERR_NOT_IMPLEMENTED "QxDevCmdLineClient::ask_question"; the
  // answer is then 2 and remember cleared.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;
  // On the main thread yields to pending events when needed and lets the
  // application run its pending runnables; goes on.
  bool keep_going() override;
  // The text and a line end, when messages are enabled and on the main
  // thread; 16 always.
  int32_t show_message(const wxString& text, const wxString& caption, int32_t style, int32_t unused = 0) override;
  using VqUserInterface::show_message;
  // Logged at information level when asked.
  void set_status(const wxString& text, bool log) override;
  // Writes every pending entry of the UI log.
  void flush_log() override;
  wxWindow* get_parent_window() override { return nullptr; }
  // Nest; the outermost level makes the interface the active log target
  // and its end restores the previous one.
  void begin_work(int32_t kind) override;
  void end_work() override;
  void suspend_logging(bool suspend) override;
  // True while logging is not suspended.
  bool is_logging_enabled() const override;

  int32_t work_depth() const noexcept { return m_work_depth; }

  // The longest answer line kept (the rest of the line is read and dropped).
  static constexpr int32_t kMaxAnswerLength = 255;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

 private:
  QxApp* m_app;
  int32_t m_work_depth = 0;
  std::atomic<int32_t> m_suspension{0};
  std::unique_ptr<wxLogStderr> m_stderr_log;
};
