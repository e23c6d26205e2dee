#pragma once
// The text document type's data objects of the clipboard and of drag and
// drop: the toolkit's text data object, made empty and read back as text.
// The GUI fills the window registry's "texts" entry with them
// (documents/doc_windows.h), through which the type answers
// create_data_object and make_source_from_data.
#include "documents/doc_windows.h"
#include "foundation/core/qel_desc_str.h"

class wxDataObject;

// A new, empty wxTextDataObject, owned by the caller.
wxDataObject* qx_create_text_data_object();
// The text of a wxTextDataObject (the wide characters converted to
// UTF-16); false for null or another kind of data object.
bool qx_get_text_data_object_text(wxDataObject* data, QelDescStr& text);
// Sets the two data-object members of the windows record of "texts"; the
// GUI registers the record with the rest of its windows.
void qx_set_text_data_object_windows(SQxDocumentWindows& windows);
