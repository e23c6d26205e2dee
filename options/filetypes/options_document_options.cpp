// The lookups of the options that apply to a document type.
#include "options/filetypes/options_document_options.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_document_types.h"
#include "script/qel_scriptable.h"

bool qx_is_no_file_type(const QelGuid& guid) noexcept {
  if (qx_is_null_guid(guid)) return true;
  for (uint8_t byte : guid.bytes)
    if (byte != 0) return false;
  return true;
}

QxConfig::ObjectRef find_document_options(QxFileTypeList& file_types, QxConfig& default_file_types,
                                          const QelDescStr& key, const QelGuid& file_type, bool create) {
  // The list is not searched here, so create matters only on this path; a GUID that names a file
  // type is never added to the list.
  if (qx_is_no_file_type(file_type)) return default_file_types.get_member(key, create);
  QxConfig::ObjectRef found = file_types.find_member_by_guid(file_type);
  if (!found) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INCONSISTENT);
  }
  return found;
}

QxConfig::ObjectRef resolve_document_options(QxFileTypeList& file_types, QxConfig& default_file_types,
                                             const QelDescStr& key, const QelGuid& file_type, bool create) {
  QxConfig::ObjectRef found = find_document_options(file_types, default_file_types, key, file_type, create);
  // Options taken from the defaults are not such an entry and pass through unchanged. An entry
  // without options leaves found null, which the class check below turns into the default.
  if (auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(found.get())) found = entry->options.get();
  const SQxRegisteredDocumentType* type = qx_find_document_type(key);
  wxClassInfo* expected = type ? type->file_type_options_class : nullptr;
  // Without a file type the check is skipped, because the lookup has already answered the default
  // member and a second one would only repeat it.
  if (!qx_is_no_file_type(file_type) && !(found && expected && found->IsKindOf(expected)))
    return default_file_types.get_member(key, create);
  return found;
}
