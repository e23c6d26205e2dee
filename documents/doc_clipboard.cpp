// The writer and reader the GUI installs for plain texts on the clipboard.
#include "documents/doc_clipboard.h"

#include <mutex>
#include <utility>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

// A function-local static is built on first use, so the setters also work when called from another
// file's static initialiser.
std::mutex& hook_lock() {
  static std::mutex lock;
  return lock;
}

QxTextClipboardWriter& writer() {
  static QxTextClipboardWriter installed;
  return installed;
}

QxTextClipboardReader& reader() {
  static QxTextClipboardReader installed;
  return installed;
}

}  // namespace

void qx_set_text_clipboard_writer(QxTextClipboardWriter given) {
  std::lock_guard<std::mutex> guard(hook_lock());
  writer() = std::move(given);
}

void qx_set_text_clipboard_reader(QxTextClipboardReader given) {
  std::lock_guard<std::mutex> guard(hook_lock());
  reader() = std::move(given);
}

QelError qx_copy_text_to_clipboard(const QelDescStr& text) {
  QxTextClipboardWriter current;
  {
    // The lock covers just the copy. The call below runs unlocked, so a writer may itself install
    // a new one without deadlocking on this non-recursive mutex; in turn, a replaced writer can
    // still be running after the setter returns.
    std::lock_guard<std::mutex> guard(hook_lock());
    current = writer();
  }
  if (!current) return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"there is no clipboard"));
  return current(text);
}

QelError qx_read_text_from_clipboard(QelDescStr& text, bool& offered) {
  // Both outputs are reset first, so without a reader the caller still gets empty text and false,
  // not stale values.
  text = QelDescStr();
  offered = false;
  QxTextClipboardReader current;
  {
    std::lock_guard<std::mutex> guard(hook_lock());
    current = reader();
  }
  if (!current) return QelError(QEL_ERR_BAD_STATE, qel_translate(u"could not open the clipboard"));
  return current(text, offered);
}
