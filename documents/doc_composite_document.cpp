#include "documents/doc_composite_document.h"

#include "script/qel_runtime.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxGuiCompositeDocument, QxBvDocument);
wxIMPLEMENT_ABSTRACT_CLASS(QxBaseDocument, QxBvDocument);

QxGuiCompositeDocument::QxGuiCompositeDocument() : QxBvDocument(nullptr), m_source(new SSourceDescription) {
  m_cached.description = m_source.get();
}

QxGuiCompositeDocument::~QxGuiCompositeDocument() = default;

void QxGuiCompositeDocument::set_shared_options(SQxBivaneSharedDocumentsOptions* options, uint32_t preparation_word) {
  m_shared_options = options;
  m_preparation_word = preparation_word;
}

void QxGuiCompositeDocument::set_linked_object(IQelCounted* object) { m_linked_object = object; }

QelScriptableObject* QxGuiCompositeDocument::get_content_scripter() {
  if (!m_content_object) m_content_object = create_content_scripter();
  return m_content_object;
}

void QxGuiCompositeDocument::mark_references(QelInterpretRuntime& runtime) {
  if (m_content_object) runtime.mark_object(m_content_object);
  QxBvDocument::mark_references(runtime);
}
