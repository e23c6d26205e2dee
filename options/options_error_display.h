#pragma once
// How the options model shows an error to the user. Readers of option files
// and every settings operation that shows its error call options_show_error;
// the application sets the hook at start-up (its message box, or its log in
// batch mode). The default logs the message with wxLogError.

#include "foundation/core/qel_error.h"

// A hook that shows an error: its code and the description it was thrown
// with. It must not throw.
using QxOptionsErrorDisplay = void (*)(const QelSavedError& error) noexcept;

// Sets the hook (nullptr restores the default) and answers the previous one.
QxOptionsErrorDisplay set_options_error_display_hook(QxOptionsErrorDisplay hook) noexcept;

// Shows the error caught last on this thread (its description is taken over).
void options_show_error(const QelError& error) noexcept;
// Shows a saved error.
void options_show_error(const QelSavedError& error) noexcept;
