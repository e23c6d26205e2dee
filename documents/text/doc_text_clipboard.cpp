// The writer the GUI installs for texts that go to the clipboard.
#include "documents/text/doc_text_clipboard.h"

#include <mutex>
#include <utility>

#include "foundation/core/qel_error_codes.h"

namespace {

// A static inside the function is made on first use, so a writer can be installed even during
// static initialisation.
std::mutex& writer_lock() {
  static std::mutex lock;
  return lock;
}

QxTextClipboardWriter& writer() {
  static QxTextClipboardWriter installed;
  return installed;
}

}  // namespace

void qx_set_text_clipboard_writer(QxTextClipboardWriter given) {
  std::lock_guard<std::mutex> guard(writer_lock());
  writer() = std::move(given);
}

QelError qx_copy_text_to_clipboard(const QelDescStr& text) {
  QxTextClipboardWriter current;
  {
    // The lock covers the copy only; the writer runs outside it and may itself install another
    // writer without a deadlock.
    std::lock_guard<std::mutex> guard(writer_lock());
    current = writer();
  }
  if (!current) return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"there is no clipboard"));
  return current(text);
}
