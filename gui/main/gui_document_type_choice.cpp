/*
 * Turns the document type registry into labelled entries and fills a choice from them; the choice
 * goes through the sorted filler, so registry order matters only to callers that take the bare
 * list.
 */
#include "gui/main/gui_document_type_choice.h"

#include "documents/doc_document_type.h"
#include "gui/widgets/gui_helpers.h"

void list_document_types(QxLabelledEntries& entries, bool add_extra_entry, const wxString& extra_label,
                         bool include_every_type) {
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) {
    // A type without a viewer counts as hidden here.
    if (!include_every_type && !type->has_viewer()) continue;
    entries.push_back(SQxLabelledEntry{type->get_label(true).to_wx_string(), type});
  }
  if (add_extra_entry) entries.push_back(SQxLabelledEntry{extra_label, nullptr});
}

void fill_document_type_choice(wxWindow* choice, bool add_extra_entry, const wxString& extra_label,
                               bool include_every_type) {
  QxLabelledEntries entries;
  list_document_types(entries, add_extra_entry, extra_label, include_every_type);
  fill_choice_sorted(choice, entries, compare_entries, nullptr, false);
}
