// The text document type's data objects.
#include "documents/text/gui/doc_text_data_object.h"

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

// The clipboard's text, as GTK offers it (UTF-8, in the toolkit's string).
QelError read_text_from_clipboard(QelDescStr& text, bool& offered) {
  wxClipboardLocker locker;
  if (!locker) return QelError(QEL_ERR_BAD_STATE, qel_translate(u"could not open the clipboard"));
  offered = false;
  if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
    return QelError(QEL_OK);
  wxTextDataObject data;
  if (!wxTheClipboard->GetData(data)) return QelError(QEL_OK);
  text = QelDescStr(data.GetText(), QelEncoding::utf16);
  offered = true;
  return QelError(QEL_OK);
}

}  // namespace

wxDataObject* qx_create_text_data_object() { return new wxTextDataObject(); }

bool qx_get_text_data_object_text(wxDataObject* data, QelDescStr& text) {
  auto* text_data = dynamic_cast<wxTextDataObject*>(data);
  if (!text_data) return false;
  text = QelDescStr(text_data->GetText(), QelEncoding::utf16);
  return true;
}

void qx_set_text_data_object_windows(SQxDocumentWindows& windows) {
  windows.create_data_object = &qx_create_text_data_object;
  windows.get_data_object_text = &qx_get_text_data_object_text;
  qx_set_text_clipboard_writer(&write_text_to_clipboard);
  qx_set_text_clipboard_reader(&read_text_from_clipboard);
}
