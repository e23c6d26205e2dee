/*
 * Hands each question about the document on to m_document and keeps no copy, so an answer reflects
 * the document at the time of the call. Only the merge template export writes something and can
 * report an error.
 */
#include "documents/doc_workspace_document.h"

#include "documents/doc_document_type.h"
#include "documents/doc_export_options.h"
#include "documents/doc_status.h"
#include "options/sets/options_all_documents.h"
#include "vfs/local/vfs_local_url.h"

QelDescStr QxBivaneWorkspaceDocument::document_type_key() const {
  const QxBivaneDocumentType* type = m_document->get_document_type();
  return type ? type->key() : QelDescStr();
}

const SSourceDescription* QxBivaneWorkspaceDocument::source(QxDocumentSourceRole role) const {
  const int32_t slot = static_cast<int32_t>(role);
  // Both ends are checked because the slot is a plain cast of the role: the last valid slot is
  // QX_SOURCE_SLOTS - 1, and anything outside gives null.
  if (slot < 0 || slot >= QX_SOURCE_SLOTS) return nullptr;
  return &m_document->get_full_options().options.source(slot);
}

QelDescStr QxBivaneWorkspaceDocument::options_set_preferred_name() const {
  const SQxBivaneAllDocumentsOptions* options_set = m_document->get_all_documents_options();
  return options_set ? options_set->preferred_name : QelDescStr();
}

QelDescStr QxBivaneWorkspaceDocument::build_title() const {
  QelDescStr title;
  m_document->get_full_options().options.get_sources_title(title, false);
  return title;
}

QelError QxBivaneWorkspaceDocument::export_merge_template(const QelDescStr& path, VqUserInterface* ui) {
  return QelError(qx_document_status([&] {
    // realize takes the options as a bare pointer, so this smart pointer has to outlive the call.
    QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> options(new QxBivaneDocumentStatusExportOptions);
    options->unique_format = QxOutputFormat::merge_template;
    options->output->set_url(make_local_url(path, false).get());
    options->output->output = true;
    return m_document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::merge_template, nullptr, ui, options.get());
  }));
}
