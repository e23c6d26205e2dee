/*
 * Sends errors to one replaceable hook, held in an atomic so that it can be swapped while another
 * thread shows an error.
 */
#include "options/options_error_display.h"

#include <atomic>

#include <wx/log.h>

namespace {

void log_error(const QelSavedError& error) noexcept {
  try {
    wxLogError("%s", error.get_message().to_wx_string());
  } catch (...) {
  }
}

std::atomic<QxOptionsErrorDisplay> g_display{&log_error};

}  // namespace

QxOptionsErrorDisplay set_options_error_display_hook(QxOptionsErrorDisplay hook) noexcept {
  // Null is replaced before the exchange, so g_display can be called unchecked.
  return g_display.exchange(hook ? hook : &log_error);
}

void options_show_error(const QelSavedError& error) noexcept { g_display.load()(error); }

void options_show_error(const QelError& error) noexcept {
  try {
    const QelSavedError saved(error);
    options_show_error(saved);
  } catch (...) {
  }
}
