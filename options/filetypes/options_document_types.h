#pragma once
// The table of document types that the options model knows. The comparison
// documents register one entry per document type at start-up, in
// registration order, before any settings are read; file types resolve
// their document type key against it and make the type's default
// file-type options from it.
#include <cstdint>
#include <vector>

#include <wx/object.h>

#include "foundation/core/qel_desc_str.h"

struct SQxRegisteredDocumentType {
  QelDescStr key;                               // "texts", "binaries", "folders", ...
  QelDescStr label;                             // the display label
  QelDescStr short_label;                       // the short label of menus and lists
  wxClassInfo* options_class = nullptr;         // the document type's options record
  wxClassInfo* file_type_options_class = nullptr;  // its file types' options, or none
  bool compares_collections = false;            // a folder kind of comparison
  int32_t kind = 0;
};

// Registers the entry and answers the table's own copy, whose address stays
// valid for the process. A key registered before keeps its place and takes
// the new values.
const SQxRegisteredDocumentType* qx_register_document_type(const SQxRegisteredDocumentType& type);
// The entry of the key (exact comparison), or none; an empty key finds none.
const SQxRegisteredDocumentType* qx_find_document_type(const QelDescStr& key);
// The entries in registration order.
std::vector<const SQxRegisteredDocumentType*> qx_document_types();
