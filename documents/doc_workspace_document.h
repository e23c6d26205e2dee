#pragma once
// An open comparison document as the workspaces and sessions of the
// settings see it (options/workspaces/options_workspace_document.h): what
// recording it as a session or storing it in a workspace reads, and the
// merge template a session keeps. The view holds a reference on the
// document for its lifetime.
#include <cstdint>

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/workspaces/options_workspace_document.h"

class QxBivaneWorkspaceDocument final : public IQxWorkspaceDocument {
 public:
  explicit QxBivaneWorkspaceDocument(QxBivaneDocument& document) : m_document(&document) {}

  // A view and edit document (one source) is a single item.
  bool is_single_item() const override { return m_document->is_single_source(); }
  // Empty without a document type.
  QelDescStr document_type_key() const override;
  int32_t kind() const override { return m_document->kind(); }
  // The slot of the document's options; every role has one.
  const SSourceDescription* source(QxDocumentSourceRole role) const override;
  // Empty without an option set.
  QelDescStr options_set_preferred_name() const override;
  QxUrlPtr get_output_document_url() const override { return m_document->get_output_document_url(); }
  // The short sources title of the document's options: the left, ancestor
  // and right sources that have a URL, in that order.
  QelDescStr build_title() const override;
  // The document saved as a merge template (format 2) through its status
  // export options aimed at the local path, never asking where to write.
  [[nodiscard]] QelError export_merge_template(const QelDescStr& path, VqUserInterface* ui) override;

 private:
  QelSmartPtr<QxBivaneDocument> m_document;
};
