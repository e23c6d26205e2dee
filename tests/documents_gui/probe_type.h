#pragma once
// A document type whose content (a format of its own, which no file system
// takes) never makes a source: for the tests of data objects and drops.
#include <wx/dataobj.h>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"

namespace probe_test {

inline const wxDataFormat& probe_format() {
  static const wxDataFormat format("application/x-bivane-probe");
  return format;
}

class ProbeData : public wxCustomDataObject {
 public:
  ProbeData() : wxCustomDataObject(probe_format()) {}
};

class ProbeType : public QxBivaneDocumentType {
 public:
  explicit ProbeType(const QelDescStr& key = QEL_STR(u"probe")) : QxBivaneDocumentType(key, true, false) {}
  wxDataObject* create_data_object() const override { return new ProbeData; }
  QelSavedError make_source_from_data(wxDataObject*, SSourceDescription&) const override {
    return QelSavedError(QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"probe data make no source")));
  }
};

}  // namespace probe_test
