// Texts to and from the desktop's clipboard for the documents.
#include "documents/gui/doc_clipboard_gui.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "documents/doc_clipboard.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

// The text as the toolkit's text data object on the clipboard.
QelError write_text_to_clipboard(const QelDescStr& text) {
  wxClipboardLocker locker;
  if (!locker) return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
  if (!wxTheClipboard->SetData(new wxTextDataObject(text.to_wx_string())))
    return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
  return QelError(QEL_OK);
}

// The clipboard's text; none offered when it holds no text.
QelError read_text_from_clipboard(QelDescStr& text, bool& offered) {
  offered = false;
  wxClipboardLocker locker;
  if (!locker) return QelError(QEL_ERR_BAD_STATE, qel_translate(u"could not open the clipboard"));
  if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
    return QelError(QEL_OK);
  wxTextDataObject data;
  if (!wxTheClipboard->GetData(data)) return QelError(QEL_OK);
  text = QelDescStr(data.GetText(), QelEncoding::utf16);
  offered = true;
  return QelError(QEL_OK);
}

}  // namespace

void qx_install_clipboard_text_hooks() {
  qx_set_text_clipboard_writer(&write_text_to_clipboard);
  qx_set_text_clipboard_reader(&read_text_from_clipboard);
}
