#pragma once
// The options that apply to a document type: the record by which documents
// and dialogs name them (a file-type reference), and the two lookups over
// an option set's file types and its default file-type options.
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/filetypes/options_file_types.h"
#include "xml/xml_config.h"

// Names the file-type options that apply: the document type, the user file
// type (none: all bits set, or all zero) and the option set whose default
// file-type options serve when there is no file type.
struct SQxBivaneFileTypeReference {
  QelDescStr document_type_key;
  QelGuid file_type = qx_null_guid();
  QelGuid options_set = qx_null_guid();
};

// Whether a file-type GUID names no file type: all bits set, or all zero.
bool qx_is_no_file_type(const QelGuid& guid) noexcept;

// With no file type, the member of default_file_types under the key
// (created from its declared class when create is set; else null when
// absent). Otherwise the file type with that GUID in the list; QelError
// QEL_ERR_INCONSISTENT (the thread's description cleared) when no entry
// has it.
QxConfig::ObjectRef find_document_options(QxFileTypeList& file_types, QxConfig& default_file_types,
                                          const QelDescStr& key, const QelGuid& file_type, bool create);
// find_document_options, a file type replaced by its options; when what
// that gives is not of the document type's file-type options class (a
// class of another type, none, or a type without such a class), the lookup
// is made again with no file type.
QxConfig::ObjectRef resolve_document_options(QxFileTypeList& file_types, QxConfig& default_file_types,
                                             const QelDescStr& key, const QelGuid& file_type, bool create);
