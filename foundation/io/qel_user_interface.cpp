#include "foundation/io/qel_user_interface.h"

void VqUserInterface::log_error(const QelSavedError& error, const wxString& detail, const wxDateTime& time) {
  log_text(log_level_for_code(error.code()), error.get_message().to_wx_string(), detail, time);
}

void VqUserInterface::log_error_at_time(int32_t code, const wxString& detail, const wxDateTime& time) {
  const QelSavedError error{QelError(code)};
  log_error(error, detail, time);
}
