// The encoding record: copy, equality, XML form, writer set-up, the
// effective saving encoding and the fallbacks of an unspecified encoding.
#include "options/records/options_encoding.h"

#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "options/records/options_record_members.h"
#include "platform/ansi_code_page.h"
#include "script/host/qel_type_description.h"

// Registered under the configuration objects: collections make it by name.
wxIMPLEMENT_DYNAMIC_CLASS(SEncodingProperties, IQxConfigurationObject);

namespace {

// Rows come from the list in visit_members, so a member added there reaches scripts without a
// second table to keep in step.
const std::vector<SQelTypeMember> kRows = xml_members::script_rows<SEncodingProperties>();
// Keeps a bare pointer into kRows and its size, so kRows must be defined above it: objects of one
// source file are initialised in order of definition. Reversed, the description would be made from
// a vector not yet constructed.
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows.data(), static_cast<uint32_t>(kRows.size())};

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");

}  // namespace

SEncodingProperties::SEncodingProperties() { set_record(this, &kType); }

// The base is default-constructed rather than copied, so nothing of the other object's base state
// comes along by itself; the read-only flag is therefore carried over by hand.
SEncodingProperties::SEncodingProperties(const SEncodingProperties& other)
    : QxCountedObject<IQxConfigurationObject>() {
  assign_encoding(other);
  set_read_only(other.is_read_only(), false);
}

SEncodingProperties::~SEncodingProperties() { set_record(nullptr, nullptr); }

QelDescStr SEncodingProperties::get_class_name() const { return QEL_STR(u"EncodingProperties"); }

SEncodingProperties& SEncodingProperties::assign_encoding(const SEncodingProperties& other) {
  xml_members::copy(*this, other);
  return *this;
}

bool SEncodingProperties::same_values(const SEncodingProperties& other) const {
  return xml_members::equal(*this, other);
}

bool SEncodingProperties::is_equal(const IQxConfigurationObject& other) const {
  return same_values(require_class<SEncodingProperties>(other));
}

void SEncodingProperties::assign(const IQxConfigurationObject& source) {
  assign_encoding(require_class<SEncodingProperties>(source));
}

int32_t SEncodingProperties::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent, bool force) {
  // The force flag only picks the form of the encoding attribute (mode 1: name and description,
  // mode 0: decimal number). It does not decide which members are written, since the stored ones
  // are written either way.
  return write_encoding_properties(serializer, parent, element_name, *this, force ? 1 : 0);
}

int32_t SEncodingProperties::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent) {
  return read_encoding_properties(serializer, parent, element_name, *this);
}

const SQelTypeDescription* SEncodingProperties::get_member_table() const { return &kType; }

void SEncodingProperties::to_conversion_settings(QelTextStreamWriter& writer, bool allow_signature) const {
  writer.set_signature(use_signature && allow_signature);
  writer.set_strict(!allow_approximations);
  writer.set_encoding(encoding);
  // A delimiter text cached for the previous encoding must not outlast the change of encoding,
  // even when the early return below leaves the kind alone.
  writer.clear_delimiter_text();
  // Returning here does not switch line-end conversion off: a writer that already converts goes on
  // doing so with its own kind.
  if (line_delimiter == QxLineDelimiterKind::kKeepExisting) return;
  writer.set_kind(line_delimiter);
  writer.clear_delimiter_text();
  writer.set_convert_line_ends(true);
}

void SEncodingProperties::apply_default_encoding(const SEncodingProperties& default_record) {
  // A specified encoding also keeps its own signature flag; the two are replaced together or not
  // at all.
  if (encoding != QelEncoding::unspecified) return;
  encoding = default_record.encoding;
  use_signature = default_record.use_signature;
  // Acts only when the default record was unspecified too; the signature just copied from it is
  // then overwritten. With a default of 65001 the call returns at once and the copied pair stays.
  apply_ansi_fallback();
}

void SEncodingProperties::apply_ansi_fallback() {
  if (encoding != QelEncoding::unspecified) return;
  encoding = platform::ansi_code_page();
  // Tests the page assigned just above, so the order matters. Page 1252 gives true, 65001 gives
  // false.
  use_signature = !QelMbcsTool::is_unicode(encoding);
}

// --- XML ---------------------------------------------------------------------------

int32_t write_encoding_properties(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const SEncodingProperties& record, int32_t mode) {
  return xml_members::write_record(serializer, parent, element_name, record, static_cast<uint32_t>(mode));
}

// A number that names no encoding here is the record's error, never a
// label that strings would take for a descriptor's address.
int32_t read_encoding_properties(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, SEncodingProperties& record) {
  return xml_members::read_record(serializer, parent, element_name, record);
}

// --- the effective saving encoding ---------------------------------------------------

void make_effective_encoding(QelSerializableSmartPtr<SEncodingProperties>& result, const SEncodingProperties& loading,
                             const SEncodingProperties& saving, const SEncodingProperties* detected,
                             int32_t* origin) {
  // Filled aside and handed to result at the end, so the input records are still intact while they
  // are read even if result held one of them.
  QelSerializableSmartPtr<SEncodingProperties> made(new SEncodingProperties);
  // A detected record is ignored when the saving record does not keep coherent signatures; the
  // choice then falls to the two records below.
  if (detected && saving.keep_coherent_signatures) {
    made->assign_encoding(*detected);
    // The text keeps its line ends whatever delimiter the saving record asks for; approximations
    // too come from the detected record here.
    made->line_delimiter = QxLineDelimiterKind::kKeepExisting;
    if (origin) *origin = QxEncodingOrigin::kDetected;
    result = made;
    return;
  }
  // Encoding and signature are taken as a pair from one record. Saving 65535 with loading 65001
  // gives 65001, the loading record's signature and origin 0. If both are 65535 the result stays
  // unspecified, and apply_default_encoding can still resolve it.
  const SEncodingProperties& chosen = saving.encoding != QelEncoding::unspecified ? saving : loading;
  made->encoding = chosen.encoding;
  made->use_signature = chosen.use_signature;
  if (origin) *origin = &chosen == &saving ? QxEncodingOrigin::kSaving : QxEncodingOrigin::kLoading;
  made->line_delimiter = saving.line_delimiter;
  made->allow_approximations = loading.allow_approximations || saving.allow_approximations;
  result = made;
}

// --- labels --------------------------------------------------------------------------

QelDescStr encoding_line_delimiter_label(uint32_t kind, uint32_t encoding) {
  switch (kind) {
    case QxLineDelimiterKind::kSystemDefault: {
      // The delimiter's name is looked up per encoding, so an unspecified one is first replaced by
      // the page that apply_ansi_fallback would choose.
      const uint32_t resolved = encoding == QelEncoding::unspecified ? platform::ansi_code_page() : encoding;
      QelDescStr label;
      qel_translate(u"System default ($0)").parameterize_args(label, 1, qel_line_delimiter_name(kind, resolved));
      return label;
    }
    case QxLineDelimiterKind::kCrLf:
      return qel_translate(u"Windows/MS-DOS (CR LF)");
    case QxLineDelimiterKind::kCr:
      return qel_translate(u"Mac OS (CR)");
    case QxLineDelimiterKind::kLf:
      return qel_translate(u"Unix (LF)");
    case QxLineDelimiterKind::kKeepExisting:
      return qel_translate(u"Keeping existing");
    default:
      return QelDescStr();
  }
}
