#pragma once
// The document types of the document tests, registered at start-up as the
// program's are: "folder" (priority 0, the folder recogniser), "texts"
// (1000, the simple text recogniser, file-type options TestTextFileTypeOptions),
// "texts-late" (1000 too, registered after "texts": left out of content
// recognition), "binaries" (1000000, every file) and "plain" (no recogniser).
#include "documents/doc_document_type.h"
#include "options/filetypes/options_file_types.h"

// The file-type options of the test text type: nothing but the class.
class TestTextFileTypeOptions : public QxCountedObject<SQxBivaneSpecificFileTypeOptions> {
 public:
  QelDescStr get_document_type_key() const override { return QEL_STR(u"texts"); }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool) override {
    XmlSerializer::Node* element = nullptr;
    return serializer.begin_element(parent, element_name, &element);
  }
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return 0; }
  bool is_equal(const IQxConfigurationObject&) const override { return true; }
  void assign(const IQxConfigurationObject&) override {}
  wxDECLARE_DYNAMIC_CLASS(TestTextFileTypeOptions);
};

namespace doc_test {
QxBivaneDocumentType& folder_type();
QxBivaneDocumentType& text_type();
QxBivaneDocumentType& late_text_type();
QxBivaneDocumentType& binary_type();
QxBivaneDocumentType& plain_type();
// An active file type of the patterns and the document type of the key.
inline QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type(const char16_t* patterns,
                                                                    const char16_t* type_key) {
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry(new SQxBivaneFileTypesOptions);
  entry->patterns = QelDescStr(patterns);
  entry->set_document_type(qx_find_document_type(QelDescStr(type_key)));
  return entry;
}
// The text type's command identifier of "ID_EDIT_GOTO_LINE".
inline constexpr const char16_t* kGotoLineXrc = u"ID_EDIT_GOTO_LINE";
}  // namespace doc_test
