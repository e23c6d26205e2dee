// User file types, their list, the choice of a source's file type and the
// isolation record of option sets.
#include "options/filetypes/options_file_types.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_list_walk.h"
#include "options/records/options_record_members.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_polymorphic.h"

// Decides which user file type a source belongs to, and stores, compares and copies such file
// types. choose_file_type walks a list in order and asks matches_source, which tests the name
// patterns first and the content second. document_type_id is the stored form of a type and
// document_type the pointer found from it; load and set_document_type set the one from the other.
// The compiled name_filter is a cache of the patterns, guarded by m_filter_filled. Further
// functions serve list merges and the isolation record.
wxIMPLEMENT_ABSTRACT_CLASS(SQxBivaneSpecificFileTypeOptions, IQxConfigurationObject);
wxIMPLEMENT_DYNAMIC_CLASS(SQxBivaneFileTypesOptions, IQxConfigurationObject);

// Options that do not override this leave the decision to the name patterns alone.
bool SQxBivaneSpecificFileTypeOptions::matches_content(IQxFileTypeSource&) { return true; }

namespace {

const QelDescStr& options_name() {
  static const QelDescStr name = QEL_STR(u"options");
  return name;
}

// The script view, rows in name order.
const SQelTypeMember kFileTypeRows[] = {
    {QEL_STR(u"active"), QEL_MEMBER_OFFSET(SQxBivaneFileTypesOptions, active), &qel_type_bool},
    {QEL_STR(u"document_type"), QEL_MEMBER_OFFSET(SQxBivaneFileTypesOptions, document_type_id), &qel_type_string},
    {QEL_STR(u"label"), QEL_MEMBER_OFFSET(SQxBivaneFileTypesOptions, label), &qel_type_string},
    {QEL_STR(u"options"), QEL_MEMBER_OFFSET(SQxBivaneFileTypesOptions, options), &qx_type_record_member},
    {QEL_STR(u"patterns"), QEL_MEMBER_OFFSET(SQxBivaneFileTypesOptions, patterns), &qel_type_string},
};
const SQelTypeDescription kFileTypeTable = {nullptr, nullptr, nullptr, kFileTypeRows, std::size(kFileTypeRows)};

SQxBivaneFileTypesOptions* as_file_type(IQxConfigurationObject* object) {
  return options_lists::as<SQxBivaneFileTypesOptions>(object);
}

}  // namespace

SQxBivaneFileTypesOptions::SQxBivaneFileTypesOptions() = default;

QelDescStr SQxBivaneFileTypesOptions::get_class_name() const { return QEL_STR(u"UserFileType"); }

// The script member "document_type" is the bare key. Writing it alone would leave document_type
// and the options belonging to the former type, so a change has to go through set_document_type.
bool SQxBivaneFileTypesOptions::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  static const QelDescStr document_type_member = QEL_STR(u"document_type");
  if (!key.is_index() && key.name().compare(document_type_member, 0) == 0) return false;
  return QxCountedObject<IQxConfigurationObject>::can_put(key, stack);
}

const SQelTypeDescription* SQxBivaneFileTypesOptions::get_member_table() const { return &kFileTypeTable; }

int32_t SQxBivaneFileTypesOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The element is already open, so the record gets an empty name and its attributes go onto this
  // element; load does the same.
  result = xml_members::write_record(serializer, element, QelDescStr(), *this, force ? 1 : 0);
  if (!qel_is_error(result)) result = write_polymorphic_object(serializer, element, options_name(), options.get(), force);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t SQxBivaneFileTypesOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // Dropped before anything is read, so that even a load that fails halfway leaves no filter
  // compiled from the former patterns.
  name_filter.clear();
  m_filter_filled = false;
  result = xml_members::read_record(serializer, element, QelDescStr(), *this);
  if (qel_is_error(result)) return result;
  QelSerializableSmartPtr<IQxConfigurationObject> read(options.object());
  result = read_polymorphic_object(serializer, element, options_name(), read);
  // Stored before the result is checked: after a failure the slot holds whatever the read left in
  // the pointer.
  options.reset(read.get());
  if (qel_is_error(result)) return result;
  // Looked up only after the options were read, because set_document_type replaces the options;
  // defaults may fill a gap but must not overwrite options from the XML.
  document_type = qx_find_document_type(document_type_id);
  // A type this program does not know keeps the record as read.
  if (!options && document_type) set_document_type(document_type);
  return QEL_OK;
}

void SQxBivaneFileTypesOptions::assign(const IQxConfigurationObject& source_object) {
  const SQxBivaneFileTypesOptions& source = require_class<SQxBivaneFileTypesOptions>(source_object);
  // Assigning an object to itself returns here and so keeps its compiled filter.
  if (&source == this) return;
  // The clone comes first: when it fails nothing has changed.
  QelSerializableSmartPtr<IQxConfigurationObject> copy;
  if (source.options) copy = IQxConfigurationObject::clone(*source.options);
  active = source.active;
  label = source.label;
  patterns = source.patterns;
  document_type_id = source.document_type_id;
  document_type = source.document_type;
  options.reset(copy.get());
  // The source's filter is not taken over; the first name test compiles the copied patterns anew.
  name_filter.clear();
  m_filter_filled = false;
}

bool SQxBivaneFileTypesOptions::equal_but_active(const SQxBivaneFileTypesOptions& other) const {
  // The key is compared besides the pointer because two different unknown keys both have a null
  // document_type.
  if (label.compare(other.label, 0) != 0 || patterns.compare(other.patterns, 0) != 0 ||
      document_type_id.compare(other.document_type_id, 0) != 0 || document_type != other.document_type)
    return false;
  if (!options || !other.options) return !options && !other.options;
  // Checked first because is_equal is meant for objects of one class; the one in this class, for
  // example, throws for another class.
  if (options->GetClassInfo() != other.options->GetClassInfo()) return false;
  return options->is_equal(*other.options);
}

bool SQxBivaneFileTypesOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const SQxBivaneFileTypesOptions& other = require_class<SQxBivaneFileTypesOptions>(other_object);
  return active == other.active && equal_but_active(other);
}

bool SQxBivaneFileTypesOptions::is_equivalent(const IQxConfigurationObject& other_object, int32_t mode) const {
  const SQxBivaneFileTypesOptions& other = require_class<SQxBivaneFileTypesOptions>(other_object);
  return mode == 1 ? equal_but_active(other) : is_equal(other);
}

// The new options are made before any member changes, so a throw leaves the file type as it was. A
// null type empties the key and drops the options.
void SQxBivaneFileTypesOptions::set_document_type(const SQxRegisteredDocumentType* type) {
  QelSerializableSmartPtr<IQxConfigurationObject> defaults;
  if (type && type->file_type_options_class) {
    wxObject* made = type->file_type_options_class->CreateObject();
    IQxConfigurationObject* object = wxDynamicCast(made, IQxConfigurationObject);
    // Also reached when CreateObject gave null; deleting null does nothing.
    if (!object) {
      delete made;
      QelError::clear_thread_description();
      throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"$0 cannot be created"),
                     QelDescStr(wxString(type->file_type_options_class->GetClassName())));
    }
    defaults = object;
  }
  document_type = type;
  document_type_id = type ? type->key : QelDescStr();
  options.reset(defaults.get());
}

SQxBivaneSpecificFileTypeOptions* SQxBivaneFileTypesOptions::specific_options() const {
  return options_lists::as<SQxBivaneSpecificFileTypeOptions>(options.object());
}

// With patterns "*.txt" the first test compiles them under the lock, sets the flag and matches
// after the lock; later tests find the flag set and only match. With empty patterns the flag stays
// unset, and each test goes through the lock again.
bool SQxBivaneFileTypesOptions::name_matches(const QelDescStr& path) const {
  // Filled under the lock; while the patterns give none (a script may give
  // them later) every test fills again.
  static std::mutex filling;
  bool matched = false, tested = false;
  m_filter_filled.make_once(filling, [&] {
    if (name_filter.is_empty()) name_filter.add_patterns(patterns, true);
    if (!name_filter.is_empty()) {
      m_filter_filled = true;
      return;
    }
    // Matched while still under the lock, because an unfinished filter may be filled by another
    // thread's next test.
    matched = name_filter.file_set().matches_file_name(path);
    tested = true;
  });
  // When tested is false the filter is complete and no test changes it any more, so threads can
  // read it side by side.
  return tested ? matched : name_filter.file_set().matches_file_name(path);
}

// The name test comes first, so content is examined only for sources whose path fits. No bytes are
// loaded here; choose_file_type asks for them before it calls this.
bool SQxBivaneFileTypesOptions::matches_source(IQxFileTypeSource& source) const {
  IQxDCVFSUrl* url = source.effective_url();
  if (!url) return false;
  CQELFileName path;
  url->get_path(path);
  if (!name_matches(path.get_path())) return false;
  SQxBivaneSpecificFileTypeOptions* specific = specific_options();
  return specific ? specific->matches_content(source) : true;
}

QelSerializableSmartPtr<QxFileTypeList> qx_new_file_type_list() {
  QelSerializableSmartPtr<QxFileTypeList> list(new QxFileTypeList(true, true, true));
  list->set_key_attribute_name(QEL_STR(u"key"));
  list->set_value_element_name(QEL_STR(u"value"));
  return list;
}

// List order is priority: the first match ends the search, even when its type is then refused.
QelGuid choose_file_type(QxFileTypeList& list, IQxFileTypeSource& source,
                         const SQxRegisteredDocumentType* required_type) {
  // The content is loaded before the first test that needs it, and again
  // only when a later entry needs more bytes than were asked for so far.
  uint64_t requested = 0;
  for (uint32_t n = 0; n < list.counter(); ++n) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry = list.at(n);
    if (!entry || !entry->active || !entry->document_type) continue;
    if (SQxBivaneSpecificFileTypeOptions* specific = entry->specific_options()) {
      const uint64_t needed = specific->content_bytes_needed();
      // Entries needing 100, 50 and 200 bytes cause two loads, of 100 and of 200; the 50 are
      // already covered. An entry needing 0 causes none.
      if (needed > requested) {
        source.load_leading_bytes(needed);
        requested = needed;
      }
    }
    if (!entry->matches_source(source)) continue;
    // Later entries are not tried: if the first match is of type A and B is required, the result
    // is null even when a B entry further down would match too.
    if (required_type && entry->document_type != required_type) return qx_null_guid();
    return list.get_member_guid_by_number(n);
  }
  return qx_null_guid();
}

void copy_file_type_active_flags(QxConfig& list, QxConfig& other) {
  options_lists::for_each_same_guid<SQxBivaneFileTypesOptions>(
      list, other, [](SQxBivaneFileTypesOptions& to, SQxBivaneFileTypesOptions& from) { to.active = from.active; });
}

// The flag is cleared on the clone, so the source list's own entry keeps its state.
QxConfig::ObjectRef file_type_clone_inactive(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  return options_lists::clone_inactive<SQxBivaneFileTypesOptions>(object,
                                                                  [](SQxBivaneFileTypesOptions& copy) { copy.active = false; });
}

// An object of another class gives an empty label here, is left alone by file_type_relabel and
// counts as inactive in file_type_is_active.
QelDescStr file_type_label_of(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  SQxBivaneFileTypesOptions* file_type = as_file_type(object);
  return file_type ? file_type->label : QelDescStr();
}

void file_type_relabel(QxConfig&, const QelDescStr&, IQxConfigurationObject* object, const QelDescStr& new_label) {
  if (SQxBivaneFileTypesOptions* file_type = as_file_type(object)) file_type->label = new_label;
}

bool file_type_is_active(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  SQxBivaneFileTypesOptions* file_type = as_file_type(object);
  return file_type && file_type->active;
}

// Takes the parent and the element's name, since no element has been opened yet, unlike the record
// call in the file type's load.
int32_t read_shared_options_isolation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SQxBivaneSharedOptionsIsolation& isolation) {
  return xml_members::read_record(serializer, parent, element_name, isolation);
}

int32_t write_shared_options_isolation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name,
                                       const SQxBivaneSharedOptionsIsolation& isolation) {
  return xml_members::write_record(serializer, parent, element_name, isolation, 0);
}
