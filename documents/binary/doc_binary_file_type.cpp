// The binary file types: signature, mask and fields.
#include "documents/binary/doc_binary_file_type.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "documents/binary/doc_binary_steps.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/records/options_list_member.h"
#include "xml/xml_members.h"

// Holds a binary file type, made of a hex signature with its mask, a range of offsets, a list of
// fields and a script text, and decides whether a file's leading bytes belong to it. Save and load
// carry the type through XML, and the member tables expose the same data to scripts. For matching,
// the signature texts are decoded into a recogniser entry on first use and kept for later calls.
// Replacing the signature through load, assign or set_signature drops that compiled form, so the
// next match builds it again.
wxIMPLEMENT_DYNAMIC_CLASS(QxBvBinaryFileTypeOptions, SQxBivaneSpecificFileTypeOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBvBinaryFileTypeOptions::SField, IQxConfigurationObject);

namespace {

using binary_records::in_order;
using Node = XmlSerializer::Node;
using xml_members::mandatory_result;
using Options = QxBvBinaryFileTypeOptions;
using Field = QxBvBinaryFileTypeOptions::SField;
using Signature = QxBvBinaryFileTypeOptions::SSignature;

bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }

// Takes both letter cases, so 'b' and 'B' both give 11; -1 marks anything else, which
// qx_decode_hex turns into a failure.
int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The attribute and element names set here belong to the stored form of the list, so changing them
// affects how saved file types are read back.
QelSerializableSmartPtr<Options::FieldList> new_field_list() {
  QelSerializableSmartPtr<Options::FieldList> list(new Options::FieldList(true, true, true));
  list->set_key_attribute_name(QEL_STR(u"key"));
  list->set_value_element_name(QEL_STR(u"value"));
  return list;
}

// --- script views ----------------------------------------------------------------------------

const SQelTypeMember kFieldRows[] = {
    {QEL_STR(u"dynamic"), QEL_MEMBER_OFFSET(Field, dynamic), &qel_type_bool},
    {QEL_STR(u"length"), QEL_MEMBER_OFFSET(Field, length), &qel_type_uint32},
    {QEL_STR(u"name"), QEL_MEMBER_OFFSET(Field, name), &qel_type_string},
    {QEL_STR(u"role"), QEL_MEMBER_OFFSET(Field, role), &qel_type_string},
    {QEL_STR(u"start"), QEL_MEMBER_OFFSET(Field, start), &qel_type_uint32},
};
const SQelTypeDescription kFieldType{nullptr, nullptr, nullptr, kFieldRows, std::size(kFieldRows)};

// The offsets count from the start of the signature record, not of the file type; the signature
// row of kOptionsRows supplies the outer offset.
const SQelTypeMember kSignatureRows[] = {
    {QEL_STR(u"end"), QEL_MEMBER_OFFSET(Signature, end), &qel_type_uint32},
    {QEL_STR(u"mask"), QEL_MEMBER_OFFSET(Signature, mask), &qel_type_string},
    {QEL_STR(u"signature"), QEL_MEMBER_OFFSET(Signature, signature), &qel_type_string},
    {QEL_STR(u"start"), QEL_MEMBER_OFFSET(Signature, start), &qel_type_uint32},
};
const SQelTypeDescription kSignatureType{nullptr, nullptr, nullptr, kSignatureRows, std::size(kSignatureRows)};

// The list is reached by key through a setter and a getter, so it has no fixed rows as the records
// above have.
const SQelTypeDescription kFieldListType{options_records::set_list_member<Options::FieldList>,
                                         options_records::get_list_member<Options::FieldList>};

const SQelTypeMember kOptionsRows[] = {
    {QEL_STR(u"dynamic_fields_script"), QEL_MEMBER_OFFSET(Options, dynamic_fields_script), &qel_type_string},
    {QEL_STR(u"fields"), QEL_MEMBER_OFFSET(Options, fields), &kFieldListType},
    {QEL_STR(u"signature"), QEL_MEMBER_OFFSET(Options, signature), &kSignatureType, 0},
};
const SQelTypeDescription kOptionsType{nullptr, nullptr, nullptr, kOptionsRows, std::size(kOptionsRows)};

}  // namespace

// "1aF0" gives the bytes 0x1A and 0xF0, and an empty text succeeds with no bytes. An odd number of
// digits fails before the output is touched, but a bad digit fails after it was resized and partly
// filled, so the bytes mean nothing when the answer is false.
bool qx_decode_hex(const QelDescStr& text, std::vector<uint8_t>& bytes) {
  const QelDescStr wide = text.to_wide();
  const size_t n = static_cast<size_t>(wide.length());
  if (n % 2 != 0) return false;
  std::vector<char16_t> units(n);
  // The copy is skipped for an empty text, where there may be no data to point at.
  if (n) std::memcpy(units.data(), wide.get_data(), n * sizeof(char16_t));
  bytes.assign(n / 2, 0);
  for (size_t i = 0; i < n; i += 2) {
    const int high = hex_digit(units[i]);
    const int low = hex_digit(units[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Each byte gives its high half first and then its low half, in capitals: 0x3C becomes "3C" and
// 0x05 becomes "05". The leading zero keeps the digit count even, as qx_decode_hex requires.
QelDescStr qx_encode_hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::us_ascii);
}

// --- SSignature ------------------------------------------------------------------------------

bool QxBvBinaryFileTypeOptions::SSignature::operator==(const SSignature& other) const {
  // Mask and signature are compared as the texts they were given as, without decoding them.
  return start == other.start && end == other.end && same_text(mask, other.mask) &&
         same_text(signature, other.signature);
}

// --- SField ----------------------------------------------------------------------------------

const SQelTypeDescription* QxBvBinaryFileTypeOptions::SField::get_member_table() const { return &kFieldType; }

int32_t QxBvBinaryFileTypeOptions::SField::save(XmlSerializer& s, const QelDescStr& element_name, Node* parent,
                                                bool force) {
  Node* e = nullptr;
  const int32_t begun = s.begin_element(parent, element_name, &e);
  if (qel_is_error(begun)) return begun;
  // Name, start and length are written with the flag that forces them out, so they appear even
  // when empty or zero.
  const int32_t result = in_order([&] { return s.write_string(e, QEL_STR(u"name"), name, true); },
                                  [&] { return s.write_string(e, QEL_STR(u"role"), role, false, QelDescStr()); },
                                  [&] { return s.write_uint(e, QEL_STR(u"start"), start, true); },
                                  [&] { return s.write_uint(e, QEL_STR(u"length"), length, true); },
                                  [&] { return s.write_bool(e, QEL_STR(u"dynamic"), dynamic, false, false); });
  (void)force;  // role and dynamic are left out at their defaults in every mode
  if (qel_is_error(result)) return result;
  // With an empty element name the element is not ended here. After a failed write it is not ended
  // either, since the error returns first.
  if (!element_name.is_empty()) s.end_element(e);
  return QEL_OK;
}

int32_t QxBvBinaryFileTypeOptions::SField::load(XmlSerializer& s, const QelDescStr& element_name, Node* parent) {
  Node* e = nullptr;
  const int32_t opened = s.open_element(parent, element_name, &e);
  if (qel_is_error(opened)) return opened;
  // Role and dynamic are read with the defaults that save leaves out, an empty text and false, so
  // an omitted value comes back as it was.
  const int32_t result = in_order(
      [&] { return mandatory_result(s.read_string(e, QEL_STR(u"name"), name)); },
      [&] { return mandatory_result(s.read_string(e, QEL_STR(u"role"), role, QelDescStr())); },
      [&] { return mandatory_result(s.read_uint(e, QEL_STR(u"start"), start)); },
      [&] { return mandatory_result(s.read_uint(e, QEL_STR(u"length"), length)); },
      [&] { return mandatory_result(s.read_bool(e, QEL_STR(u"dynamic"), dynamic, false)); });
  if (qel_is_error(result)) return result;
  // A read that fell back to a default may leave an error description on the thread; clearing it
  // keeps it from showing up beside a later, unrelated error.
  QelError::clear_thread_description();
  return QEL_OK;
}

void QxBvBinaryFileTypeOptions::SField::assign(const IQxConfigurationObject& source) {
  const auto& o = require_class<SField>(source);
  start = o.start;
  length = o.length;
  name = o.name;
  role = o.role;
  dynamic = o.dynamic;
}

bool QxBvBinaryFileTypeOptions::SField::is_equal(const IQxConfigurationObject& other) const {
  const auto& o = require_class<SField>(other);
  return start == o.start && length == o.length && same_text(name, o.name) && same_text(role, o.role) &&
         dynamic == o.dynamic;
}

bool QxBvBinaryFileTypeOptions::SField::is_equivalent(const IQxConfigurationObject& other, int32_t) const {
  // The class is tested first because is_equal asks for an SField; an object of another class is
  // simply not equivalent. The second argument plays no part.
  return other.IsKindOf(wxCLASSINFO(SField)) && is_equal(other);
}

// --- the file type ---------------------------------------------------------------------------

QxBvBinaryFileTypeOptions::QxBvBinaryFileTypeOptions() : fields(new_field_list()) {}

const SQelTypeDescription* QxBvBinaryFileTypeOptions::get_member_table() const { return &kOptionsType; }

int32_t QxBvBinaryFileTypeOptions::save(XmlSerializer& s, const QelDescStr& element_name, Node* parent, bool force) {
  Node* e = nullptr;
  const int32_t begun = s.begin_element(parent, element_name, &e);
  if (qel_is_error(begun)) return begun;
  const int32_t result = in_order(
      [&] {
        Node* sig = nullptr;
        // The first step sets the node that the others write into, so it has to stay first.
        const int32_t r = in_order([&] { return s.begin_element(e, QEL_STR(u"signature"), &sig); },
                                   [&] { return s.write_string(sig, QEL_STR(u"mask"), signature.mask, true); },
                                   [&] { return s.write_string(sig, QEL_STR(u"signature"), signature.signature, true); },
                                   [&] { return s.write_uint(sig, QEL_STR(u"start"), signature.start, true); },
                                   [&] { return s.write_uint(sig, QEL_STR(u"end"), signature.end, true); });
        if (r == QEL_OK) s.end_element(sig);
        return r;
      },
      [&] { return s.write_string(e, QEL_STR(u"dynamic_fields_script"), dynamic_fields_script, true); },
      [&] { return fields->save(s, QEL_STR(u"fields"), e, force); });
  if (qel_is_error(result)) return result;
  // As with a field, only a named element is ended here.
  if (!element_name.is_empty()) s.end_element(e);
  return QEL_OK;
}

int32_t QxBvBinaryFileTypeOptions::load(XmlSerializer& s, const QelDescStr& element_name, Node* parent) {
  Node* e = nullptr;
  const int32_t opened = s.open_element(parent, element_name, &e);
  if (qel_is_error(opened)) return opened;
  // The values are read into a copy so that set_signature is the one place that stores them.
  // Loading an equal signature then keeps the compiled recogniser, while a changed one drops it.
  SSignature read = signature;
  Node* sig = nullptr;
  int32_t result = in_order([&] { return mandatory_result(s.open_element(e, QEL_STR(u"signature"), &sig)); },
                            [&] { return mandatory_result(s.read_string(sig, QEL_STR(u"mask"), read.mask)); },
                            [&] { return mandatory_result(s.read_string(sig, QEL_STR(u"signature"), read.signature)); },
                            [&] { return mandatory_result(s.read_uint(sig, QEL_STR(u"start"), read.start)); },
                            [&] { return mandatory_result(s.read_uint(sig, QEL_STR(u"end"), read.end)); });
  // What was read before a failure stays, as with every record.
  if (!(read == signature)) set_signature(read);
  // The error is tested only after the signature was stored, so a failed load can leave a new mask
  // beside the old signature text, but never a recogniser compiled from the former pair.
  if (qel_is_error(result)) return result;
  result = xml_members::kept_result(s.read_string(e, QEL_STR(u"dynamic_fields_script"), dynamic_fields_script));
  if (qel_is_error(result)) return result;
  // Cleared before the element is looked for, so a file type stored without fields ends with an
  // empty list instead of keeping its earlier one.
  fields->clear();
  Node* list = nullptr;
  // A missing list is no failure; only an error while reading one that is there ends the load. The
  // list's node is already open, hence the empty name passed on.
  if (s.open_element(e, QEL_STR(u"fields"), &list) == QEL_OK) {
    result = fields->load(s, QelDescStr(), list);
    if (qel_is_error(result)) return result;
  }
  QelError::clear_thread_description();
  return QEL_OK;
}

void QxBvBinaryFileTypeOptions::assign(const IQxConfigurationObject& source) {
  const auto& o = require_class<QxBvBinaryFileTypeOptions>(source);
  // Assigning an object to itself would otherwise copy the list onto itself and drop the compiled
  // form for nothing.
  if (&o == this) return;
  // The contents are copied into this object's own list, so the two file types do not come to
  // share one.
  fields->assign(*o.fields);
  signature = o.signature;
  dynamic_fields_script = o.dynamic_fields_script;
  invalidate_compiled();
}

// The compiled state is left out, so a type that has already matched a file still equals one that
// has not.
bool QxBvBinaryFileTypeOptions::is_equal(const IQxConfigurationObject& other) const {
  const auto& o = require_class<QxBvBinaryFileTypeOptions>(other);
  return signature == o.signature && same_text(dynamic_fields_script, o.dynamic_fields_script) &&
         fields->is_equal(*o.fields);
}

bool QxBvBinaryFileTypeOptions::is_equivalent(const IQxConfigurationObject& other, int32_t) const {
  return other.IsKindOf(wxCLASSINFO(QxBvBinaryFileTypeOptions)) && is_equal(other);
}

QelDescStr QxBvBinaryFileTypeOptions::get_document_type_key() const { return QEL_STR(u"binaries"); }

// Going through here rather than writing the member keeps the recogniser in step with the
// signature.
void QxBvBinaryFileTypeOptions::set_signature(const SSignature& value) {
  signature = value;
  invalidate_compiled();
}

// The entry, its source, the recogniser and both flags are reset together, since matches_bytes
// relies on them describing the same signature.
void QxBvBinaryFileTypeOptions::invalidate_compiled() {
  m_entry = QelMime::SignatureExtensionRecognizer::SEntry();
  m_compiled_from = SSignature();
  // The recogniser cannot drop an entry: a fresh one will hold the next.
  m_recognizer = QelSmartPtr<QelMime::SignatureExtensionRecognizer>();
  m_compiled = false;
  m_tries_no_offset = false;
}

QelMime::SignatureExtensionRecognizer::SEntry QxBvBinaryFileTypeOptions::compile_signature(
    const SSignature& signature, bool* tries_no_offset) {
  QelMime::SignatureExtensionRecognizer::SEntry entry;
  // Bad hex in either text throws, so a malformed signature is reported rather than treated as one
  // that does not match.
  if (!qx_decode_hex(signature.mask, entry.mask) || !qx_decode_hex(signature.signature, entry.pattern)) {
    throw QelError(QEL_ERR_INCONSISTENT, u"compile_signature");
  }
  // Compared over the shorter of the two: the recogniser compares the
  // pattern's length and reads the mask at each of its indices.
  const size_t n = std::min(entry.mask.size(), entry.pattern.size());
  entry.mask.resize(n);
  entry.pattern.resize(n);
  entry.first_offset = signature.start;
  // The end is exclusive: start 4 and end 8 try the offsets 4 to 7. An end at or below the start
  // tries none, and testing that first also keeps end - 1 from wrapping when end is 0. The entry
  // cannot express an empty range: start 4 with end 4 yields the same offsets as end 5, so a
  // caller that passes no tries_no_offset cannot tell the two apart.
  const bool none = signature.end <= signature.start;
  entry.last_offset = none ? signature.start : signature.end - 1;
  if (tries_no_offset) *tries_no_offset = none;
  return entry;
}

// A type without a signature accepts any content. Otherwise the first call compiles the signature
// and can throw the QelError of compile_signature; later calls reuse the result until the
// signature changes.
bool QxBvBinaryFileTypeOptions::matches_bytes(std::span<const uint8_t> head) {
  if (signature.signature.is_empty()) return true;
  if (!is_compiled()) {
    invalidate_compiled();
    m_entry = compile_signature(signature, &m_tries_no_offset);
    m_recognizer = QelSmartPtr<QelMime::SignatureExtensionRecognizer>(new QelMime::SignatureExtensionRecognizer);
    if (!m_tries_no_offset) m_recognizer->add_signature(m_entry);
    m_compiled_from = signature;
    // Set last, so a compile that throws leaves the type uncompiled and the next call tries again
    // instead of using a half-built state.
    m_compiled = true;
  }
  // This comes before the test for an empty pattern: with no offset to try, even a signature that
  // compares no bytes is refused.
  if (m_tries_no_offset) return false;
  // No byte to compare (an empty mask): the first offset tried accepts,
  // however short the file.
  if (m_entry.pattern.empty()) return true;
  QelByteStream stream;
  stream.attach_memory(head.data(), head.size());
  QelMime::SRecognitionContext context;
  // The certainty and the MIME type are required by the call but not used; only its result code
  // decides.
  int32_t certainty = QelMime::kNotRecognized;
  QelDescStr mime_type;
  return m_recognizer->recognize_content(stream.begin(), context, certainty, mime_type) == QEL_OK;
}

bool QxBvBinaryFileTypeOptions::matches_content(IQxFileTypeSource& source) {
  // Tested here as well as in matches_bytes, so that a type without a signature never asks the
  // source for its leading bytes.
  if (signature.signature.is_empty()) return true;
  return matches_bytes(source.leading_bytes());
}

// The bytes needed depend on the last offset as well as on the pattern. With end 8 the last offset
// is 7, so a pattern of two bytes can match up to and including byte 8, which takes nine bytes of
// the file.
uint64_t QxBvBinaryFileTypeOptions::content_bytes_needed() const { return signature.reach(); }
