// The text document type's data objects.
#include "documents/text/gui/doc_text_data_object.h"

#include <wx/dataobj.h>

#include "foundation/core/qel_encoding.h"

wxDataObject* qx_create_text_data_object() { return new wxTextDataObject(); }

bool qx_get_text_data_object_text(wxDataObject* data, QelDescStr& text) {
  auto* text_data = dynamic_cast<wxTextDataObject*>(data);
  // A dynamic_cast of null yields null, so a null pointer and a foreign data object leave by the
  // same return, before text is touched; the caller's string keeps its old value on false.
  if (!text_data) return false;
  text = QelDescStr(text_data->GetText(), QelEncoding::utf16);
  return true;
}

void qx_set_text_data_object_windows(SQxDocumentWindows& windows) {
  windows.create_data_object = &qx_create_text_data_object;
  windows.get_data_object_text = &qx_get_text_data_object_text;
}
