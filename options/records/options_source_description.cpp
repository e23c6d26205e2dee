// Source descriptions: copies, comparisons, the XML form in its three
// shapes (settings and status files, exports, the older layout) and the
// script classes of the option records.
#include "options/records/options_source_description.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "options/records/options_record_members.h"
#include "platform/ansi_code_page.h"
#include "script/host/qel_type_description.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"
#include "vfs/vfs_url_script.h"
#include "xml/xml_config.h"
#include "xml/xml_polymorphic.h"

// Keeps one source's settings as a value: copies fill the description's own two encoding records
// in place, while the URL object is shared by reference. The virtual methods of the configuration
// interface check the other object's class and forward to typed methods, which differ in how many
// members they cover. Saving picks one of two XML forms by the force flag, and loading accepts the
// unforced form or the older layout. The end of the code registers constructors through which
// scripts create such records.
wxIMPLEMENT_DYNAMIC_CLASS(SSourceDescription, IQxConfigurationObject);

namespace {

// The key functions build their string on the first call, so they do not depend on the order in
// which static objects are initialised. Where save and load both use a name, they take it from the
// same function and cannot drift apart.
const QelDescStr& output_key() {
  static const QelDescStr key = QEL_STR(u"output");
  return key;
}
const QelDescStr& title_key() {
  static const QelDescStr key = QEL_STR(u"title");
  return key;
}
const QelDescStr& url_key() {
  static const QelDescStr key = QEL_STR(u"url");
  return key;
}
const QelDescStr& file_type_key() {
  static const QelDescStr key = QEL_STR(u"file_type_id");
  return key;
}
const QelDescStr& loading_element() {
  static const QelDescStr key = QEL_STR(u"loading-encoding-props");
  return key;
}
const QelDescStr& saving_element() {
  static const QelDescStr key = QEL_STR(u"saving-encoding-props");
  return key;
}
const QelDescStr& ansi_key() {
  static const QelDescStr key = QEL_STR(u"prefered-ansi-encoding");
  return key;
}
const QelDescStr& old_encoding_key() {
  static const QelDescStr key = QEL_STR(u"encoding");
  return key;
}
const QelDescStr& old_saving_encoding_key() {
  static const QelDescStr key = QEL_STR(u"saving-encoding");
  return key;
}
const QelDescStr& old_saving_signature_key() {
  static const QelDescStr key = QEL_STR(u"saving-use-signature");
  return key;
}

// Sorted by exact name.
const SQelTypeMember kRows[] = {
    {QEL_STR(u"loading_encoding"), QEL_MEMBER_OFFSET(SSourceDescription, loading_encoding), &qx_type_record_member},
    {QEL_STR(u"output"), QEL_MEMBER_OFFSET(SSourceDescription, output), &qel_type_bool},
    {QEL_STR(u"saving_encoding"), QEL_MEMBER_OFFSET(SSourceDescription, saving_encoding), &qx_type_record_member},
    {QEL_STR(u"title"), QEL_MEMBER_OFFSET(SSourceDescription, title), &qel_type_string},
    {QEL_STR(u"url"), QEL_MEMBER_OFFSET(SSourceDescription, url), &qx_type_url},
};
// The rows are what scripts reach of a description. file_type_id has no row, so it is not visible
// through this table; a new row has to go in at its sorted place.
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows, std::size(kRows)};

bool same_url_object(const QxUrlPtr& a, const QxUrlPtr& b) {
  // Equal pointers also cover the case of two missing URLs. Past this line at most one is null,
  // and the test of both below gives false for that before a is dereferenced.
  if (a.get() == b.get()) return true;
  return a && b && a->equals(b.get());
}

}  // namespace

SSourceDescription::SSourceDescription()
    : file_type_id(qx_null_guid()),
      loading_encoding(new SEncodingProperties),
      saving_encoding(new SEncodingProperties) {
  set_record(this, &kType);
}

// The delegated default constructor has already created both encoding records, so the body can
// fill them through their pointers.
SSourceDescription::SSourceDescription(IQxDCVFSUrl* url_object, bool output_flag, const SEncodingProperties& loading,
                                       const SEncodingProperties& saving)
    : SSourceDescription() {
  url = url_object;
  output = output_flag;
  loading_encoding->assign_encoding(loading);
  saving_encoding->assign_encoding(saving);
}

SSourceDescription::SSourceDescription(IQxDCVFSUrl* url_object, const SSourceDescription& model)
    : SSourceDescription() {
  title = model.title;
  url = url_object;
  loading_encoding->assign_encoding(*model.loading_encoding);
  saving_encoding->assign_encoding(*model.saving_encoding);
  output = model.output;
}

// The base is default-constructed, so nothing of the other object's base state is taken over. Both
// encoding records are new and receive values only; sharing them would let a change in one
// description show up in the other.
SSourceDescription::SSourceDescription(const SSourceDescription& other)
    : QxCountedObject<IQxConfigurationObject>(),
      title(other.title),
      url(other.url),
      file_type_id(other.file_type_id),
      loading_encoding(new SEncodingProperties),
      saving_encoding(new SEncodingProperties),
      output(other.output) {
  loading_encoding->assign_encoding(*other.loading_encoding);
  saving_encoding->assign_encoding(*other.saving_encoding);
}

SSourceDescription::~SSourceDescription() { set_record(nullptr, nullptr); }

QelDescStr SSourceDescription::get_class_name() const { return QEL_STR(u"SourceDescription"); }

void SSourceDescription::set_url(IQxDCVFSUrl* url_object) {
  // The pointer takes the new reference before it drops the old one, and
  // does nothing for the same object.
  url = url_object;
}

// The encodings are copied into the existing records and not by replacing the pointers, so
// references handed out by loading() and saving() stay valid.
void SSourceDescription::assign_configuration(const SSourceDescription& other) {
  if (this == &other) return;
  title = other.title;
  loading_encoding->assign_encoding(*other.loading_encoding);
  saving_encoding->assign_encoding(*other.saving_encoding);
  output = other.output;
}

SSourceDescription& SSourceDescription::operator=(const SSourceDescription& other) {
  if (this == &other) return *this;
  assign_configuration(other);
  file_type_id = other.file_type_id;
  url = other.url;
  return *this;
}

void SSourceDescription::move_from(SSourceDescription& other) {
  // Without this test a self-move would wipe the object: operator= would return at once and the
  // lines below would then reset the encodings, the output flag, the file type and the URL.
  if (this == &other) return;
  *this = other;
  const SEncodingProperties defaults;
  other.loading_encoding->assign_encoding(defaults);
  other.saving_encoding->assign_encoding(defaults);
  other.output = false;
  other.file_type_id = qx_null_guid();
  other.url.reset();
}

void SSourceDescription::reset() {
  const QelSerializableSmartPtr<SSourceDescription> defaults(new SSourceDescription);
  *this = *defaults;
}

// The saving encoding takes no part here, nor in same_source, which builds on this. Two
// descriptions that differ only in saving_encoding->encoding are therefore equal by both, and by
// is_equal.
bool SSourceDescription::equal(const SSourceDescription& other) const {
  return same_url_object(url, other.url) && loading_encoding->same_values(*other.loading_encoding) &&
         file_type_id == other.file_type_id;
}

bool SSourceDescription::same_source(const SSourceDescription& other) const {
  return title.compare(other.title, 0) == 0 && equal(other) && output == other.output;
}

bool SSourceDescription::same_url(const SSourceDescription& other, int32_t mode) const {
  // Any mode but 1 gives false even when a description is compared with itself.
  return mode == 1 && same_url_object(url, other.url);
}

// Copies less than assign: URL and file type keep the values of the receiving object. A shallow
// copy made through transfer into a new description thus has the title, the encodings and the
// output flag but no URL.
void SSourceDescription::transfer(const IQxConfigurationObject& source) {
  assign_configuration(require_class<SSourceDescription>(source));
}

void SSourceDescription::assign(const IQxConfigurationObject& source) {
  *this = require_class<SSourceDescription>(source);
}

bool SSourceDescription::is_equal(const IQxConfigurationObject& other) const {
  return same_source(require_class<SSourceDescription>(other));
}

bool SSourceDescription::is_equivalent(const IQxConfigurationObject& other, int32_t mode) const {
  return same_url(require_class<SSourceDescription>(other), mode);
}

const SQelTypeDescription* SSourceDescription::get_member_table() const { return &kType; }

// --- XML ---------------------------------------------------------------------------

int32_t SSourceDescription::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                 XmlSerializer::Node* parent, bool force) {
  const int32_t mode = force ? 1 : 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, output_key(), output, true);
  if (qel_is_error(result)) return result;
  // The forced form leaves out the saving record, and load refuses a document with just one of the
  // two encoding elements. What is written with force is thus not meant to be read back by load.
  if (force) {
    result = write_encoding_properties(serializer, element, loading_element(), *loading_encoding, mode);
    if (qel_is_error(result)) return result;
    // An unspecified encoding names no code page, so the export adds the one of the writing
    // machine. If ansi_code_page() returns 1252, the attribute describes 1252 while the loading
    // record itself stays unspecified. load does not read this attribute.
    if (loading_encoding->encoding == QelEncoding::unspecified) {
      result = serializer.write_encoding(element, ansi_key(), platform::ansi_code_page(), 1);
      if (qel_is_error(result)) return result;
    }
  } else {
    result = write_encoding_properties(serializer, element, saving_element(), *saving_encoding, mode);
    if (qel_is_error(result)) return result;
    result = write_encoding_properties(serializer, element, loading_element(), *loading_encoding, mode);
    if (qel_is_error(result)) return result;
  }
  result = serializer.write_string(element, title_key(), title, true);
  if (qel_is_error(result)) return result;
  result = write_polymorphic_object(serializer, element, url_key(), url.get(), force);
  if (qel_is_error(result)) return result;
  // load passes the same default to read_guid, so an unset file type that was left out of an
  // unforced document comes back as unset.
  result = serializer.write_guid(element, file_type_key(), file_type_id, force, qx_null_guid());
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t SSourceDescription::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                 XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.read_bool(element, output_key(), output);
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, title_key(), title);
  if (qel_is_error(result)) return result;

  bool saving_present = false, loading_present = false;
  // An absent element is no error yet: kept turns it into a normal result and records in the flag
  // whether the element was there. The two flags together then decide which layout this is.
  result = options_records::kept(read_encoding_properties(serializer, element, saving_element(), *saving_encoding),
                                 &saving_present);
  if (qel_is_error(result)) return result;
  result = options_records::kept(
      read_encoding_properties(serializer, element, loading_element(), *loading_encoding), &loading_present);
  if (qel_is_error(result)) return result;
  if (saving_present != loading_present) {
    // One record without the other is the export form, not a description.
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  // The flags are equal at this point, so testing one is enough: both true skips this block, both
  // false means the older layout. Only the members assigned here change; the others in the two
  // records keep what they held before the load.
  if (!saving_present) {
    uint32_t loading_page = 0;
    result = serializer.read_encoding(element, old_encoding_key(), loading_page);
    if (qel_is_error(result)) return result;
    loading_encoding->encoding = loading_page;
    uint32_t saving_page = 0;
    // The loading page is the default, so it has to be read first. If "encoding" gives 1252 and
    // "saving-encoding" is absent, both records end up with 1252.
    result = serializer.read_encoding(element, old_saving_encoding_key(), saving_page, loading_page);
    if (qel_is_error(result)) return result;
    saving_encoding->encoding = saving_page;
    result = serializer.read_bool(element, old_saving_signature_key(), saving_encoding->use_signature, true);
    if (qel_is_error(result)) return result;
  }

  result = create_serializable_from_xml(url, serializer, url_key(), element);
  if (qel_is_error(result)) return result;
  result = serializer.read_guid(element, file_type_key(), file_type_id, qx_null_guid());
  if (qel_is_error(result)) return result;
  // Returns QEL_OK and not the last result, so a code that qel_is_error does not count as an error
  // is not passed on to the caller.
  return QEL_OK;
}

// --- script classes ------------------------------------------------------------------

namespace {

template <class Record>
int32_t record_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  // The smart pointer holds the new record for the length of this call; its reference is dropped
  // on return, after store_object has put the object into the result.
  QelSerializableSmartPtr<Record> record(new Record);
  stack.runtime()->store_object(result, record.get());
  return 0;
}

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"EncodingProperties"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"SourceDescription"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// Both function columns of an entry name the same constructor, so the calls with and without new
// build the record in the same way.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"EncodingProperties"), 0, 0, &record_constructor<SEncodingProperties>,
     &record_constructor<SEncodingProperties>, 0, QEL_STR(u"EncodingProperties")},
    {QEL_STR(u"SourceDescription"), 0, 0, &record_constructor<SSourceDescription>,
     &record_constructor<SSourceDescription>, 0, QEL_STR(u"SourceDescription")},
};

}  // namespace

int32_t install_option_record_classes(QelInterpreterInstance& instance, QelInterpretObject* target) {
  // The counts are taken from the arrays, so a row added to either table is registered without a
  // change here.
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}
