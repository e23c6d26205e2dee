/*
 * Receives a transfer either as URLs or as content for one of the document types. The constructor
 * collects the data objects the types offer, the toolkit reads the formats and calls SetData(),
 * and m_received remembers which entry took the bytes until make_source_from_content() hands that
 * entry to its type. m_received and m_preferred are indices into m_entries, so the list must keep
 * its order after construction.
 */
#include "documents/gui/doc_source_data_object.h"

#include <exception>

#include "documents/doc_app.h"
#include "documents/doc_document.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"

QxBvSourceFileOrContentDataObject::QxBvSourceFileOrContentDataObject(QxBivaneDocumentType* preferred_type) {
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) {
    std::unique_ptr<wxDataObject> data(type->create_data_object());
    if (!data) continue;
    // Taken before push_back, so size() is the index this entry is about to get. A preferred type
    // without a data object is skipped above, and the URL formats are then preferred.
    if (type == preferred_type) m_preferred = m_entries.size();
    m_entries.push_back({type, std::move(data)});
  }
}

QxBvSourceFileOrContentDataObject::~QxBvSourceFileOrContentDataObject() { m_entries.clear(); }

wxDataFormat QxBvSourceFileOrContentDataObject::GetPreferredFormat(Direction direction) const {
  if (const Entry* preferred = preferred_entry()) return preferred->data->GetPreferredFormat(direction);
  return m_urls.GetPreferredFormat(direction);
}

size_t QxBvSourceFileOrContentDataObject::GetFormatCount(Direction direction) const {
  size_t count = m_urls.GetFormatCount(direction);
  for (const Entry& entry : m_entries) count += entry.data->GetFormatCount(direction);
  return count;
}

void QxBvSourceFileOrContentDataObject::GetAllFormats(wxDataFormat* formats, Direction direction) const {
  m_urls.GetAllFormats(formats, direction);
  // The caller's array holds GetFormatCount() elements, so both functions must count the same way:
  // with 2 URL formats, the first entry writes from index 2.
  formats += m_urls.GetFormatCount(direction);
  for (const Entry& entry : m_entries) {
    entry.data->GetAllFormats(formats, direction);
    formats += entry.data->GetFormatCount(direction);
  }
}

size_t QxBvSourceFileOrContentDataObject::GetDataSize(const wxDataFormat& /*format*/) const { return 0; }

bool QxBvSourceFileOrContentDataObject::GetDataHere(const wxDataFormat& /*format*/, void* /*buffer*/) const {
  return false;
}

bool QxBvSourceFileOrContentDataObject::SetData(const wxDataFormat& format, size_t length, const void* buffer) {
  // Called from the toolkit's C callbacks: nothing may leave it.
  try {
    if (m_urls.IsSupported(format, Set)) {
      m_received = kNone;
      return m_urls.SetData(format, length, buffer);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (!m_entries[i].data->IsSupported(format, Set)) continue;
      // A refusal ends the search; later entries that take the same format are not tried.
      if (!m_entries[i].data->SetData(format, length, buffer)) return false;
      m_received = i;
      return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  } catch (const QelError&) {
    return false;
  }
}

QelSavedError QxBvSourceFileOrContentDataObject::make_source_from_content(SSourceDescription& source,
                                                                          QxApp* application) const {
  const Entry* entry = received_entry();
  QelSavedError result = entry ? entry->type->make_source_from_data(entry->data.get(), source)
                               : qx_code_result(QEL_ERR_BAD_FORMAT);
  if (application && qel_is_error(result.code())) application->report_error(result, true, QelDescStr());
  return result;
}
