#pragma once
// How the options model shows an error to the user. Readers of option files
// and every settings operation that shows its error call options_show_error;
// the application sets the hook at start-up (its message box, or its log in
// batch mode). The default logs the message with wxLogError.

#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

// A hook that shows an error: its code and the description it was thrown
// with. It must not throw.
using QxOptionsErrorDisplay = void (*)(const QelSavedError& error) noexcept;

// Sets the hook (nullptr restores the default) and answers the previous one.
QxOptionsErrorDisplay set_options_error_display_hook(QxOptionsErrorDisplay hook) noexcept;

// Shows the error caught last on this thread (its description is taken over).
void options_show_error(const QelError& error) noexcept;
// Shows a saved error.
void options_show_error(const QelSavedError& error) noexcept;

// Runs the step; a QelError it throws (an allocation failure as
// QEL_ERR_NO_MEMORY) is shown and answers false, else true.
template <class Step>
bool options_run_showing_errors(Step&& step) {
  try {
    step();
    return true;
  } catch (const QelError& error) {
    options_show_error(error);
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    options_show_error(QelError(QEL_ERR_NO_MEMORY));
  }
  return false;
}
