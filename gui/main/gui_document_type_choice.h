#pragma once
// The registered document types as labelled entries (value: the type) and
// the choice controls filled with them.
#include <wx/string.h>

#include "vfs/gui/vfs_choice_fill.h"

class wxWindow;

// Each registered type in registry order with its long label, translated;
// hidden types only with include_every_type; then, when asked, the extra
// entry without value.
void list_document_types(QxLabelledEntries& entries, bool add_extra_entry, const wxString& extra_label,
                         bool include_every_type);
// Appends that list to the choice (not cleared), entries without a value
// first, the others by label.
void fill_document_type_choice(wxWindow* choice, bool add_extra_entry, const wxString& extra_label,
                               bool include_every_type);
