/*
 * Holds the state common to composite documents and opens a single source for the application. A
 * composite document owns its source description, borrows the shared options, and makes its
 * content script object on first request, marking it for the script runtime from then on.
 * QxApp::open_source_document reuses the current document or creates one by class name, then sets
 * the source and reloads it.
 */
#include "documents/doc_composite_document.h"

#include "documents/doc_app.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "script/qel_runtime.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxGuiCompositeDocument, QxBvDocument);
wxIMPLEMENT_ABSTRACT_CLASS(QxBaseDocument, QxBvDocument);

QxGuiCompositeDocument::QxGuiCompositeDocument() : QxBvDocument(nullptr), m_source(new SSourceDescription) {
  // Both members name one object, so a change made through source_description shows in the cached
  // information too.
  m_cached.description = m_source.get();
}

QxGuiCompositeDocument::~QxGuiCompositeDocument() = default;

void QxGuiCompositeDocument::set_shared_options(SQxBivaneSharedDocumentsOptions* options, uint32_t preparation_word) {
  m_shared_options = options;
  m_preparation_word = preparation_word;
}

void QxGuiCompositeDocument::set_linked_object(IQelCounted* object) { m_linked_object = object; }

QelScriptableObject* QxGuiCompositeDocument::get_content_scripter() {
  // A null from create_content_scripter is not remembered, so the next request asks again.
  if (!m_content_object) m_content_object = create_content_scripter();
  return m_content_object;
}

void QxGuiCompositeDocument::mark_references(QelInterpretRuntime& runtime) {
  if (m_content_object) runtime.mark_object(m_content_object);
  QxBvDocument::mark_references(runtime);
}

QelSavedError QxApp::open_source_document(const SSourceDescription& description, QxBaseDocument* current,
                                          const QelDescStr& class_name, VqUserInterface* ui,
                                          QelSmartPtr<QxBaseDocument>& out) {
  // Cleared first and filled only after the reload succeeded, so a failure leaves the caller with
  // no document.
  out = QelSmartPtr<QxBaseDocument>();
  return qx_document_status([&]() -> QelSavedError {
    QelSmartPtr<QxBaseDocument> document;
    // A match on the description is enough for reuse; class_name is not consulted then.
    if (current && current->source_description_equals(description)) {
      document = current;
    } else {
      const wxString name = class_name.is_empty() ? wxString(wxT("QxBinaryDocument")) : class_name.to_wx_string();
      // Gives null for an unregistered name; the cast then yields null as well, and deleting null
      // does nothing.
      wxObject* made = wxCreateDynamicObject(name);
      auto* base = dynamic_cast<QxBaseDocument*>(made);
      if (!base) {
        delete made;
        return QelSavedError(QelError(QEL_ERR_INCONSISTENT, u"no one-source document class"));
      }
      document = base;
      document->update(this, 0);
    }
    const QelSavedError set = document->set_source_description(description, ui);
    if (qel_is_error(set.code())) return set;
    // A plain load would return at once for a reused document that is already loaded.
    const QelSavedError reloaded = document->reload(ui);
    if (qel_is_error(reloaded.code())) return reloaded;
    out = document;
    return reloaded;
  });
}
