#include "documents/doc_open_from_sources.h"

#include "documents/doc_bivane_document.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_document_type.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

// Neither type nor document: two or more sources with a URL cannot be told
// apart, one cannot be typed, none asks for nothing.
QelSavedError no_type_for(const QxBivaneDocumentSOptions& options) {
  int32_t with_url = 0;
  for (const int32_t slot : {QxSlot::kLeft, QxSlot::kRight, QxSlot::kAncestor})
    if (options.source(slot).url) ++with_url;
  if (with_url >= 2)
    return QelError(QEL_ERR_WRONG_TYPE,
                    QEL_STR(u"mixed objects types (folders and files) or no document type can handle these sources"));
  if (with_url == 1)
    return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"object type could not be determined from single source"));
  return QelSavedError();
}

// Steps 1 and 2 over records whose descriptions are set: prepared for no
// type, then the type (none: the preparation's failure, else no_type_for).
QelSavedError prepare_and_type(QxApp* application, const QxBivaneDocumentSOptions& options,
                               const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                               SQxBivaneAllDocumentsOptions& options_set, SSourceCachedInformation* records,
                               SSourcesCache::PointersProxy& proxy, QxBivaneDocumentType*& type) {
  type = nullptr;
  SQxPreparationContext untyped;
  untyped.as_sub_document = activity.as_sub_document != 0;
  const QelSavedError prepared = prepare_sources(application, options_set.shared, proxy, ui, untyped);
  if (qel_is_error(prepared.code())) return prepared;
  type = options.find_document_type(application, ui, proxy, &options_set, activity);
  if (type) return QelSavedError();
  // A source whose converter failed, or whose remote file could not be
  // fetched (missing, refused, an untrusted server), has nothing a type
  // could take: that failure is the reason to give.
  const QelSavedError failed = qx_sources_preparation_failure(records, QX_SOURCE_SLOTS);
  if (qel_is_error(failed.code())) return failed;
  return no_type_for(options);
}

}  // namespace

QelSavedError qx_open_document_from_sources(QxApp* application, const QxBivaneDocumentSOptions& options,
                                            const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                            SQxBivaneAllDocumentsOptions& options_set,
                                            SSourceCachedInformation* sources_cache,
                                            QelSmartPtr<QxBivaneDocument>& document) {
  document = QelSmartPtr<QxBivaneDocument>();
  QxBivaneDocumentSOptions copy(options);
  // 1. The records, prepared for no type.
  SSourceCachedInformation caches[QX_SOURCE_SLOTS];
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    if (sources_cache) caches[slot] = sources_cache[slot];
    caches[slot].description = &copy.source(slot);
  }
  SSourcesCache::PointersProxy proxy(caches, QX_SOURCE_SLOTS);
  // The lookup and the preparation's work arrays throw.
  return qx_document_status([&]() -> QelSavedError {
    // 2. The type.
    QxBivaneDocumentType* type = nullptr;
    const QelSavedError typed_sources =
        prepare_and_type(application, copy, activity, ui, options_set, caches, proxy, type);
    if (!type) return typed_sources;
    copy.document_type = type;
    SQxPreparationContext untyped;
    untyped.as_sub_document = activity.as_sub_document != 0;
    SQxPreparationContext typed = untyped;
    typed.type = type;
    qx_carry_preparation_over(options_set.shared, proxy, untyped, typed);

    // 3. The document of the type's class.
    QelSmartPtr<QxBivaneDocument> made(type->create_document());
    if (!made) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"document type $0 makes no document"), type->key());
    const QelSavedError initialised = made->initialise(application, copy, caches, &options_set, activity, 0, 0, ui);
    if (qel_is_error(initialised.code())) return initialised;
    document = made;
    return QelSavedError();
  });
}

QelSavedError qx_type_of_sources(QxApp* application, QxBivaneDocumentSOptions& options,
                                 const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                 SQxBivaneAllDocumentsOptions& options_set, SSourceCachedInformation* records,
                                 QxBivaneDocumentType*& type) {
  type = nullptr;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) records[slot].description = &options.source(slot);
  SSourcesCache::PointersProxy proxy(records, QX_SOURCE_SLOTS);
  return qx_document_status(
      [&] { return prepare_and_type(application, options, activity, ui, options_set, records, proxy, type); });
}
