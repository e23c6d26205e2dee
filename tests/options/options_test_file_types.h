#pragma once
// Document types and file-type options of the option tests, and a source
// of file-type matching over a local path and a few bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "vfs/local/vfs_local_url.h"
#include "xml/xml_test_util.h"

// Options of the "texts" test type: one attribute "tab".
class QxBvTextFileTypeOptions : public QxCountedObject<SQxBivaneSpecificFileTypeOptions> {
 public:
  QelDescStr get_document_type_key() const override { return QEL_STR(u"texts"); }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  bool is_equal(const IQxConfigurationObject& other) const override {
    return tab == require_class<QxBvTextFileTypeOptions>(other).tab;
  }
  void assign(const IQxConfigurationObject& source) override { tab = require_class<QxBvTextFileTypeOptions>(source).tab; }

  int32_t tab = 4;
  wxDECLARE_DYNAMIC_CLASS(QxBvTextFileTypeOptions);
};

// Options of the "binaries" test type: the content must start with "SIG!".
class TestSignatureFileTypeOptions : public QxCountedObject<SQxBivaneSpecificFileTypeOptions> {
 public:
  QelDescStr get_document_type_key() const override { return QEL_STR(u"binaries"); }
  bool matches_content(IQxFileTypeSource& source) override;
  uint64_t content_bytes_needed() const override { return 4; }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool) override {
    XmlSerializer::Node* element = nullptr;
    return serializer.begin_element(parent, element_name, &element);
  }
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject& other) const override {
    (void)require_class<TestSignatureFileTypeOptions>(other);
    return true;
  }
  void assign(const IQxConfigurationObject& source) override {
    (void)require_class<TestSignatureFileTypeOptions>(source);
  }
  wxDECLARE_DYNAMIC_CLASS(TestSignatureFileTypeOptions);
};

// The options of a test document type: "level" (compared in every mode)
// and "note" (not compared in mode 1); other children are ignored.
class TestDocumentTypeOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  bool is_equal(const IQxConfigurationObject& other) const override {
    const auto& o = require_class<TestDocumentTypeOptions>(other);
    return level == o.level && note.compare(o.note) == 0;
  }
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override {
    if (mode != 1) return is_equal(other);
    return level == require_class<TestDocumentTypeOptions>(other).level;
  }
  void assign(const IQxConfigurationObject& source) override {
    const auto& o = require_class<TestDocumentTypeOptions>(source);
    level = o.level;
    note = o.note;
  }

  int32_t level = 0;
  QelDescStr note{u"", 0};
  wxDECLARE_DYNAMIC_CLASS(TestDocumentTypeOptions);
};

// "texts", "binaries", "folders" (a collection comparison without
// file-type options) and "images" (without file-type options), each with
// TestDocumentTypeOptions as its options, registered once.
struct TestDocumentTypes {
  const SQxRegisteredDocumentType* texts;
  const SQxRegisteredDocumentType* binaries;
  const SQxRegisteredDocumentType* folders;
  const SQxRegisteredDocumentType* images;
};
const TestDocumentTypes& test_document_types();

// A source at a path with some content; counts its content loads.
class TestFileTypeSource : public IQxFileTypeSource {
 public:
  explicit TestFileTypeSource(const std::string& path, const std::string& content = std::string())
      : m_content(content.begin(), content.end()) {
    if (!path.empty()) m_url = make_local_url(xml_test::utf8(path), false);
  }
  IQxDCVFSUrl* effective_url() override { return m_url.get(); }
  SSourceDescription* description() override { return nullptr; }
  void load_leading_bytes(uint64_t count) override {
    ++loads;
    m_loaded = std::min<uint64_t>(std::max<uint64_t>(m_loaded, count), m_content.size());
  }
  std::span<const uint8_t> leading_bytes() override { return {m_content.data(), static_cast<size_t>(m_loaded)}; }

  int loads = 0;

 private:
  QxUrlPtr m_url;
  std::vector<uint8_t> m_content;
  uint64_t m_loaded = 0;
};

// A new file type of the document type with the patterns.
QelSerializableSmartPtr<SQxBivaneFileTypesOptions> make_file_type(const SQxRegisteredDocumentType* type,
                                                                  const std::string& patterns,
                                                                  const std::string& label = "label",
                                                                  bool active = true);
