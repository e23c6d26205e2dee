// The shared documents options: file types and converter lists.
#include "options/filetypes/options_shared_documents.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_list_member.h"
#include "options/records/options_record_members.h"
#include "script/host/qel_type_description.h"

// Holds the file-type list and the loading and saving converter pair that document types share,
// and carries them between XML, scripts and option sets. Copying fills the file-type list a record
// already owns instead of replacing it. The save and load methods pass on to the free functions
// near the end, which treat the file types first and the filters second. An option set follows the
// application in two steps: compute_isolation records which lists differ, and
// apply_shared_options_isolation later overwrites those not marked as isolated.
wxIMPLEMENT_DYNAMIC_CLASS(SQxBivaneSharedDocumentsOptions, IQxConfigurationObject);

const SQelTypeDescription qx_type_file_type_list = {&options_records::set_list_member<QxFileTypeList>,
                                                    &options_records::get_list_member<QxFileTypeList>};

namespace {


const SQelTypeMember kSharedRows[] = {
    {QEL_STR(u"file_types"), QEL_MEMBER_OFFSET(SQxBivaneSharedDocumentsOptions, file_types), &qx_type_file_type_list},
    {QEL_STR(u"filters"), QEL_MEMBER_OFFSET(SQxBivaneSharedDocumentsOptions, filters), &qx_type_load_save_pair, 0},
};
const SQelTypeDescription kSharedType = {nullptr, nullptr, nullptr, kSharedRows, std::size(kSharedRows)};

// The XML name differs from the script name "file_types" in kSharedRows, so renaming one leaves
// the other alone. The string is built at the first call and then reused.
const QelDescStr& file_types_name() {
  static const QelDescStr name = QEL_STR(u"file_types_options");
  return name;
}
const QelDescStr& filters_name() {
  static const QelDescStr name = QEL_STR(u"filters");
  return name;
}

// The flag must match the real kind of both lists, since QxConfig does not show it: the callbacks
// chosen here handle the entries either as file types or as filters.
void merge_lists(QxConfig& target, QxConfig& source, bool mark_transient, bool file_types) {
  if (file_types)
    target.import_from(source, mark_transient, &file_type_clone_inactive, &file_type_label_of, &file_type_relabel,
                       &file_type_is_active, 1);
  else
    target.import_from(source, mark_transient, &filter_clone_inactive, &filter_name_of, &filter_rename,
                       &filter_is_active, 1);
}

}  // namespace

SQxBivaneSharedDocumentsOptions::SQxBivaneSharedDocumentsOptions() : file_types(qx_new_file_type_list()) {}

SQxBivaneSharedDocumentsOptions::SQxBivaneSharedDocumentsOptions(const SQxBivaneSharedDocumentsOptions& other)
    : filters(other.filters), file_types(qx_new_file_type_list()) {
  // The initializer list does not name the base class, so the base starts with its defaults and
  // the read-only flag has to be carried over by hand.
  set_read_only(other.is_read_only(), false);
  file_types->assign(*other.file_types);
}

const SQelTypeDescription* SQxBivaneSharedDocumentsOptions::get_member_table() const { return &kSharedType; }

int32_t SQxBivaneSharedDocumentsOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                              XmlSerializer::Node* parent, bool force) {
  return write_shared_documents_options(serializer, parent, element_name, *this, force);
}

int32_t SQxBivaneSharedDocumentsOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                              XmlSerializer::Node* parent) {
  return read_shared_documents_options(serializer, parent, element_name, *this);
}

void SQxBivaneSharedDocumentsOptions::assign(const IQxConfigurationObject& source) {
  assign(require_class<SQxBivaneSharedDocumentsOptions>(source));
}

void SQxBivaneSharedDocumentsOptions::assign(const SQxBivaneSharedDocumentsOptions& other) {
  if (&other == this) return;
  filters = other.filters;
  file_types->assign(*other.file_types);
}

bool SQxBivaneSharedDocumentsOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const SQxBivaneSharedDocumentsOptions& other = require_class<SQxBivaneSharedDocumentsOptions>(other_object);
  return filters == other.filters && file_types->is_equal(*other.file_types);
}

bool SQxBivaneSharedDocumentsOptions::compare(const SQxBivaneSharedDocumentsOptions& other, int32_t mode) const {
  // Only mode 1 is special; modes 0 and 2, for example, both end in the full comparison.
  if (mode != 1) return is_equal(other);
  return filters.compare(other.filters, 1) && file_types->is_equivalent(*other.file_types, 1);
}

void SQxBivaneSharedDocumentsOptions::take(SQxBivaneSharedDocumentsOptions& other) {
  // Needed before the clear below: assign returns at once for the same record, and clear would
  // then empty the lists that were meant to be kept.
  if (&other == this) return;
  assign(other);
  other.clear();
}

void SQxBivaneSharedDocumentsOptions::clear() {
  filters.clear();
  // Empties the list but keeps the list object, so the file_types pointer stays usable.
  file_types->clear();
}

void SQxBivaneSharedDocumentsOptions::merge_from(SQxBivaneSharedDocumentsOptions& other, bool mark_transient) {
  merge_lists(*file_types, *other.file_types, mark_transient, true);
  merge_lists(*filters.loading, *other.filters.loading, mark_transient, false);
  merge_lists(*filters.saving, *other.filters.saving, mark_transient, false);
}

void SQxBivaneSharedDocumentsOptions::compute_isolation(const SQxBivaneSharedDocumentsOptions& application,
                                                        SQxBivaneSharedOptionsIsolation& isolation) const {
  // The result is negated because a set flag means "differs". Filters that differ only in their
  // activations compare equal in mode 1, give false here, and so go on following the application.
  isolation.filters = !filters.compare(application.filters, 1);
  isolation.file_types_options = !file_types->is_equivalent(*application.file_types, 1);
}

int32_t write_shared_documents_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name, SQxBivaneSharedDocumentsOptions& options,
                                       bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = options.file_types->save(serializer, file_types_name(), element, force);
  if (qel_is_error(result)) return result;
  // The first failing step ends the writing, so end_record is reached only when both children were
  // written.
  result = write_load_save_pair(serializer, element, filters_name(), options.filters, force ? 1 : 0);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_shared_documents_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SQxBivaneSharedDocumentsOptions& options) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = options.file_types->load(serializer, file_types_name(), element);
  // Only a missing node is forgiven; other errors leave through the branch below, before the
  // filters are read.
  if (result == QEL_ERR_XML_NODE) {
    // Absent: no file types.
    QelError::clear_thread_description();
    // Drops entries the list held before the load, which would otherwise survive a document
    // without this element.
    options.file_types->clear();
  } else if (qel_is_error(result)) {
    return result;
  }
  result = options_records::mandatory(read_load_save_pair(serializer, element, filters_name(), options.filters));
  return qel_is_error(result) ? result : QEL_OK;
}

void apply_shared_options_isolation(SQxBivaneSharedDocumentsOptions& set_options,
                                    const SQxBivaneSharedOptionsIsolation& isolation,
                                    const SQxBivaneSharedDocumentsOptions& application) {
  if (&set_options == &application) return;
  // The copy must be made before the lists are overwritten, since it is the only place where the
  // set's own active flags survive the assignments below.
  const SQxBivaneSharedDocumentsOptions former(set_options);
  if (!isolation.file_types_options) {
    set_options.file_types->assign(*application.file_types);
    // For example, an entry active in the application but inactive in the set arrives active with
    // the assignment, and this call turns it inactive again.
    copy_file_type_active_flags(*set_options.file_types, *former.file_types);
  }
  if (!isolation.filters) {
    set_options.filters = application.filters;
    // Loading and saving are restored separately, each from its own former list, so a converter
    // may stay active for one direction and inactive for the other.
    copy_activation_states(*set_options.filters.loading, *former.filters.loading);
    copy_activation_states(*set_options.filters.saving, *former.filters.saving);
  }
}
