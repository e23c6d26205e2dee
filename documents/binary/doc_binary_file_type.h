#pragma once
// QxBvBinaryFileTypeOptions (wx class "QxBvBinaryFileTypeOptions",
// creatable by name): what a file type of the binary document type
// ("binaries") carries. It recognises files by a byte signature under a
// mask, tried at the offsets start, start + 1, ..., end - 1, and declares
// named fields (SField, wx class "QxBvBinaryFileTypeOptions::SField").
//
// A signature's mask and bytes are hexadecimal texts (two digits a byte,
// upper case when written, either case read). At each offset the file's
// byte o + i is compared with signature byte i under mask byte i, for the
// shorter of the two lengths (the mask's whenever it is not longer): a file
// that ends first fails there. An empty mask accepts at the first offset
// tried; empty signature bytes accept every source without reading it. An
// end at or below start (0 included) tries no offset.
//
// XML of the record's element, in this order:
//   signature              child: "mask", "signature", "start", "end",
//                          always written, all mandatory
//   dynamic_fields_script  attribute, always written; absent: unchanged
//   fields                 child: the keyed collection of the fields
//                          (emptied first; absent: empty)
// A field's element: "name" (mandatory), "role" (only when not empty;
// optional), "start" and "length" (mandatory), "dynamic" (only when set;
// optional). A missing mandatory member gives QEL_ERR_BAD_FORMAT; any other
// failure of 1000 or more ends the reading with its code.
//
// Scripts see "dynamic_fields_script", "fields" (the collection) and
// "signature" with "end", "mask", "signature" and "start"; a field
// "dynamic", "length", "name", "role" and "start".
#include <cstdint>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_mime.h"
#include "options/filetypes/options_file_types.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QxBvBinaryFileTypeOptions : public QxCountedObject<SQxBivaneSpecificFileTypeOptions> {
 public:
  struct SSignature {
    uint32_t start = 0;
    uint32_t end = 1;
    QelDescStr mask;
    QelDescStr signature;

    bool operator==(const SSignature& other) const;
    // Bytes of the signature (half its digits).
    uint32_t byte_length() const { return static_cast<uint32_t>(signature.length() / 2); }
    // How far into a file the signature may reach: end plus its bytes.
    uint64_t reach() const { return signature.is_empty() ? 0 : uint64_t(end) + byte_length(); }
  };

  class SField : public QxCountedObject<IQxConfigurationObject> {
   public:
    SField() = default;
    ~SField() override = default;

    QelDescStr get_class_name() const override { return QEL_STR(u"QxBvBinaryFileTypeOptions::SField"); }
    const SQelTypeDescription* get_member_table() const override;
    void* get_record() override { return this; }
    int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                 bool force) override;
    int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
    void assign(const IQxConfigurationObject& source) override;
    bool is_equal(const IQxConfigurationObject& other) const override;
    // The mode is ignored; another class: false.
    bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;

    uint32_t start = 0;
    uint32_t length = 0;
    QelDescStr name;
    QelDescStr role;
    bool dynamic = false;

   private:
    wxDECLARE_DYNAMIC_CLASS_NO_COPY(SField);
  };

  using FieldList = QxConstrainedConfig<SField>;

  QxBvBinaryFileTypeOptions();
  ~QxBvBinaryFileTypeOptions() override = default;

  QelDescStr get_class_name() const override { return QEL_STR(u"QxBvBinaryFileTypeOptions"); }
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // A change of the signature read drops the compiled entry.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // Fields, signature and script copied; the compiled entry dropped.
  void assign(const IQxConfigurationObject& source) override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  // Equal, whatever the mode; another class: false.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;

  // "binaries".
  QelDescStr get_document_type_key() const override;
  // Empty signature bytes: true. Otherwise the signature compiled when
  // needed (invalid hexadecimal: QelError QEL_ERR_INCONSISTENT
  // "compile_signature") and tried on the source's leading bytes.
  bool matches_content(IQxFileTypeSource& source) override;
  // 0 for empty signature bytes, else end plus the signature's bytes.
  uint64_t content_bytes_needed() const override;
  // Whether the bytes (a file's head) hold the signature, as above.
  bool matches_bytes(std::span<const uint8_t> head);

  // Stores a new signature and drops the compiled entry.
  void set_signature(const SSignature& value);
  const SSignature& get_signature() const { return signature; }
  // The compiled entry goes; the next test compiles the signature again.
  void invalidate_compiled();
  // An entry compiled from the signature as it is now. One written in
  // place (a script's member, the panel's record) no longer counts: the
  // next test compiles the new one.
  bool is_compiled() const { return m_compiled && m_compiled_from == signature; }

  // The entry of a signature: offsets start to end - 1 (none when end is
  // not above start), pattern and mask decoded and cut to the shorter of
  // their lengths. QelError QEL_ERR_INCONSISTENT "compile_signature" for an
  // odd length or a character that is no hexadecimal digit.
  static QelMime::SignatureExtensionRecognizer::SEntry compile_signature(const SSignature& signature,
                                                                           bool* tries_no_offset = nullptr);

  QelSerializableSmartPtr<FieldList> fields;
  QelDescStr dynamic_fields_script;
  SSignature signature;

 private:
  QelMime::SignatureExtensionRecognizer::SEntry m_entry;
  // The signature the entry was compiled from.
  SSignature m_compiled_from;
  // Holds exactly the compiled entry of the current signature, or none.
  QelSmartPtr<QelMime::SignatureExtensionRecognizer> m_recognizer;
  bool m_compiled = false;
  bool m_tries_no_offset = false;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBvBinaryFileTypeOptions);
};

// Hexadecimal text to bytes, either case; false for an odd length or a
// character that is no digit (the bytes then unspecified).
bool qx_decode_hex(const QelDescStr& text, std::vector<uint8_t>& bytes);
// Bytes to upper-case hexadecimal text.
QelDescStr qx_encode_hex(std::span<const uint8_t> bytes);
