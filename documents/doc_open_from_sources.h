#pragma once
// Opening a comparison document from the sources its options name: the
// sources prepared, the document type chosen, a document of the type's
// class made and initialised with the records prepared. The application's
// command line, its default documents and its scripts open documents
// through it (app/app_cmdline_sources.h); opening a saved document and
// entering the new one among the open documents are the application's.
#include "documents/doc_options.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

class QxApp;
class QxBivaneDocument;
class QxBivaneDocumentType;
class SQxBivaneAllDocumentsOptions;
class SSourceCachedInformation;
class VqUserInterface;

// The document for the options (their encodings settled by the caller):
//  1. four cached records over the options' sources, copied from
//     sources_cache when given, prepared for no document type with the
//     activity's sub-document flag (converters run, local copies made,
//     file types settled);
//  2. the type: the options' own when it serves the activity, else the one
//     the records are recognised as (documents/doc_document_type.h);
//  3. a document of the type's class, initialised with the options, the
//     records, the option set and the activity.
// The records go to the document as they were prepared: when no converter
// of the option set can tell the chosen type from none
// (qx_carry_preparation_over), they count as prepared for the type, and
// the document's first load reads them, the converters' outputs included,
// without preparing them again.
// No type for two or more sources is QEL_ERR_WRONG_TYPE "mixed objects
// types ...", for one QEL_ERR_INVALID_PARAMETER "object type could not be
// determined from single source"; without sources, success and no
// document. A failure of the preparation, of the lookup or of the
// initialisation is the result with its description; document is then
// null.
[[nodiscard]] QelSavedError qx_open_document_from_sources(QxApp* application, const QxBivaneDocumentSOptions& options,
                                                          const QxBivaneDocumentSActivity& activity,
                                                          VqUserInterface* ui,
                                                          SQxBivaneAllDocumentsOptions& options_set,
                                                          SSourceCachedInformation* sources_cache,
                                                          QelSmartPtr<QxBivaneDocument>& document);

// Steps 1 and 2 alone, for a caller that needs the type and the prepared
// records without a document: records (QX_SOURCE_SLOTS of them, over the
// sources of options, which must outlive them) are prepared and the type
// chosen as above; no type is the same failure as above.
[[nodiscard]] QelSavedError qx_type_of_sources(QxApp* application, QxBivaneDocumentSOptions& options,
                                               const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                               SQxBivaneAllDocumentsOptions& options_set,
                                               SSourceCachedInformation* records, QxBivaneDocumentType*& type);
