#pragma once
// Opening saved documents, writing documents in their output formats and
// the save and export entry (QxBivaneDocument::load_new_document,
// serialize_output, save_output, compare_and_report and the save target;
// documents/doc_load_save.cpp), with the hook of the reports dialog that
// the GUI registers.
#include <cstdint>

#include "documents/doc_bivane_document.h"

class SQxBivaneAllDocumentsOptions;

// The reports dialog: shown for the document preset to a report format
// (3, 4, 5 or 8) with its all-documents options; the format the user chose
// goes to chosen, written tells that the dialog produced the report
// itself. QEL_ERR_CANCELED when cancelled. Without one, a save that would
// show it answers QEL_ERR_NOT_SUPPORTED.
using QxReportsDialog = QelSavedError (*)(QxBivaneDocument* document, VqUserInterface* ui, int32_t format,
                                          SQxBivaneAllDocumentsOptions* options, int32_t& chosen, bool& written);
void qx_set_reports_dialog(QxReportsDialog dialog);
QxReportsDialog qx_reports_dialog();
