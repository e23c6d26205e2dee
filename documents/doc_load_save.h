#pragma once
// Opening saved documents, writing documents in their output formats and
// the save and export entry (QxBivaneDocument::load_new_document,
// serialize_output, save_output, compare_and_report and the save target;
// documents/doc_load_save.cpp), with the hook of the reports dialog that
// the GUI registers.
#include <cstdint>
#include <functional>

#include "documents/doc_bivane_document.h"
#include "xml/xml_serializer.h"

class SQxBivaneAllDocumentsOptions;

// The reports dialog: shown for the document preset to a report format
// (3, 4, 5 or 8) with its all-documents options; the format the user chose
// goes to chosen, written tells that the dialog produced the report
// itself. QEL_ERR_CANCELED when cancelled. Without one, a save that would
// show it answers QEL_ERR_NOT_SUPPORTED.
using QxReportsDialog = QelSavedError (*)(QxBivaneDocument* document, VqUserInterface* ui, int32_t format,
                                          SQxBivaneAllDocumentsOptions* options, int32_t& chosen, bool& written);
void qx_set_reports_dialog(QxReportsDialog dialog);

// The child elements of that name of a saved document's part, in document
// order, each with the slot its "role" attribute names: a missing role is
// the serializer's code, a role that is no role key or above the last slot
// QEL_ERR_BAD_FORMAT; the first code from QEL_ERR_FIRST up (of the reading
// or of each) ends the walk. 0 when none is left.
QelSavedError qx_for_each_role_element(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& name, int32_t last_slot,
                                       const std::function<QelSavedError(XmlSerializer::Node*, int32_t)>& each);
QxReportsDialog qx_reports_dialog();
