#pragma once
// The host's user interface as the lower libraries see it: whether to go on
// (it is the breaker of transfers and of long waits), the start and end of a
// piece of work, and the log. The application's user-interface object
// implements it and adds the rest (messages, questions and progress).
#include <cstdint>

#include <wx/datetime.h>
#include <wx/string.h>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_io_desc.h"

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

class VqUserInterface : public CQELIODesc::Breaker, public QelRunnableBreaker {
 public:
  // False asks the running work to stop (a script run then ends with QEL_ERR_CANCELED).
  bool keep_going() override = 0;
  // Called when a piece of work starts (2: an evaluation context).
  virtual void begin_work(int32_t kind) = 0;
  // Called when that piece of work ends.
  virtual void end_work() = 0;
  // Records one log entry: its level, the message, a context shown before
  // the message (usually empty) and the time of the event.
  virtual void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) = 0;

  // log_text of the error's display text at the level of its code.
  void log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time);
  // log_error of an error made from the code, which takes over the calling
  // thread's last error description.
  void log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time);

 protected:
  ~VqUserInterface() = default;
};
