#pragma once
// The encoding record of a text: in which encoding a source is read or a
// result written, whether a byte-order mark is looked for or written,
// whether a conversion may approximate characters, which line delimiter a
// written text gets, and whether an encoding detected at loading time wins
// when the text is saved. Source descriptions hold a loading and a saving
// record; the text file types a default saving record.
//
// XML form, in the element its owner names (empty: the owner's element):
//   encoding              attribute, mandatory, always written: the decimal
//                         identifier (65535 unspecified); in mode 1 its name
//                         and translated description, "$0 ($1)"; a number
//                         that names no encoding here (qel_is_known_encoding)
//                         is QEL_ERR_BAD_FORMAT, the member unchanged
//   line_delimiter        attribute, mandatory, always written: 0, 1, 2, 3, 100
//   use_signature         attribute, mandatory, always written: "yes"/"no"
//   allow_approximations  attribute, mandatory, always written: "yes"/"no"
// keep_coherent_signatures is neither written nor read.
//
// Scripts see the record as "EncodingProperties" with the five members
// "allow_approximations", "encoding" (the encoding's name; "" for none),
// "keep_coherent_signatures", "line_delimiter" (a number) and
// "use_signature".
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QelTextStreamWriter;

// Line-delimiter kinds of written text.
namespace QxLineDelimiterKind {
inline constexpr uint32_t kSystemDefault = 0;
inline constexpr uint32_t kCrLf = 1;
inline constexpr uint32_t kCr = 2;
inline constexpr uint32_t kLf = 3;
// Written text keeps its own delimiters; never a kind of the text writer.
inline constexpr uint32_t kKeepExisting = 100;
}  // namespace QxLineDelimiterKind

class SEncodingProperties : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Encoding unspecified, signature on, approximations off, delimiter 100,
  // keep-coherent on; writable.
  SEncodingProperties();
  // The five members and the other's read-only flag; no script prototype
  // yet (the record gets its member description when a script first sees
  // it).
  SEncodingProperties(const SEncodingProperties& other);
  ~SEncodingProperties() override;
  // Records are assigned with assign_encoding or assign.
  SEncodingProperties& operator=(const SEncodingProperties&) = delete;

  // "EncodingProperties".
  QelDescStr get_class_name() const override;

  // Copies the five members, without class test (also from a record of a
  // derived class); the record.
  SEncodingProperties& assign_encoding(const SEncodingProperties& other);
  // The five members equal, keep_coherent_signatures included.
  bool same_values(const SEncodingProperties& other) const;

  // Another object must be an SEncodingProperties (or derived from it),
  // else QelError QEL_ERR_TYPE is thrown.
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  // write_encoding_properties in mode 1 when forced, else mode 0.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // read_encoding_properties.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // Sets up a writer before its first text: its signature is asked for
  // when use_signature and the caller's permission are both set; strict
  // conversion unless approximations are allowed; its encoding (0xFFFF:
  // the first text's); its cached delimiter emptied; unless the kind is
  // 100, the writer converts every line end to this kind. With 100 the
  // writer's own delimiter settings stay.
  void to_conversion_settings(QelTextStreamWriter& writer, bool allow_signature) const;

  // The encoding an unspecified one stands for when saving: the default
  // record's encoding and signature, else the system's ANSI code page
  // (see apply_ansi_fallback). Nothing for a specified encoding.
  void apply_default_encoding(const SEncodingProperties& default_record);
  // An unspecified encoding becomes the system's ANSI code page. Windows
  // ANSI pages carry no byte-order mark: a Unicode one (65001 in UTF-8 and
  // C locales) is used without signature; another keeps the signature on
  // (which writes nothing for a page without a mark).
  void apply_ansi_fallback();

  uint32_t encoding = QelEncoding::unspecified;
  bool use_signature = true;
  bool allow_approximations = false;
  uint32_t line_delimiter = QxLineDelimiterKind::kKeepExisting;
  bool keep_coherent_signatures = true;

  // The record's one description: the XML form above, copy, equality and
  // the script members.
  template <class V>
  void visit_members(V& v) {
    v.encoding(u"encoding", encoding);
    v.enumerated(u"line_delimiter", line_delimiter, xml_members::Presence::mandatory,
                 {QxLineDelimiterKind::kSystemDefault, QxLineDelimiterKind::kCrLf, QxLineDelimiterKind::kCr,
                  QxLineDelimiterKind::kLf, QxLineDelimiterKind::kKeepExisting});
    v.mandatory(u"use_signature", use_signature);
    v.mandatory(u"allow_approximations", allow_approximations);
    v.unstored(u"keep_coherent_signatures", keep_coherent_signatures);
  }

 private:
  wxDECLARE_DYNAMIC_CLASS(SEncodingProperties);
};

// The record's element; codes as the record's convention says: 0, or the
// first serializer code of QEL_ERR_FIRST or more.
int32_t write_encoding_properties(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const SEncodingProperties& record, int32_t mode);
// The element's absence (QEL_ERR_XML_NODE) and other failures to open it
// are returned as they are; a missing member gives QEL_ERR_BAD_FORMAT with
// the thread's description cleared, a malformed one the serializer's
// QEL_ERR_BAD_FORMAT. Members read before a failure keep their new values.
int32_t read_encoding_properties(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, SEncodingProperties& record);

// Where the encoding of make_effective_encoding came from.
namespace QxEncodingOrigin {
inline constexpr int32_t kLoading = 0;
inline constexpr int32_t kSaving = 1;
inline constexpr int32_t kDetected = 2;
}  // namespace QxEncodingOrigin

// The encoding to save a source with. result gets a new record: the
// detected record's five members with delimiter 100 when one is given and
// the saving record keeps coherent signatures (origin 2); otherwise the
// saving record's encoding and signature when it names an encoding
// (origin 1), else the loading record's (origin 0), with the saving
// record's delimiter and approximations allowed when either record allows
// them. origin may be null.
void make_effective_encoding(QelSerializableSmartPtr<SEncodingProperties>& result, const SEncodingProperties& loading,
                             const SEncodingProperties& saving, const SEncodingProperties* detected,
                             int32_t* origin = nullptr);

// The user interface's label of a delimiter kind: "System default ($0)"
// with the encoding's default delimiter spelled with "CR" and "LF" (the
// ANSI code page's for 0xFFFF), "Windows/MS-DOS (CR LF)", "Mac OS (CR)",
// "Unix (LF)", "Keeping existing"; translated. An unknown kind gives an
// empty text.
QelDescStr encoding_line_delimiter_label(uint32_t kind, uint32_t encoding);
