// The comparison options of the folder document type and their entry in the
// options model's table of document types.
#include "documents/folders/doc_folder_options.h"

#include <cassert>
#include <iterator>

#include "options/records/options_record_members.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_scriptable.h"

// Holds the folder type's options as three by-value records and lets them be saved, loaded,
// copied, compared and reached by scripts. During static initialisation the type is entered in the
// document-type registry under one key, and the accessor at the end asks an option set for its
// member under that same key. Saving and loading walk the records in one shared order and stop at
// the first error, while assignment and comparison hand the work to each record in turn.
wxIMPLEMENT_DYNAMIC_CLASS(QxBvFoldersDiffOptions, IQxConfigurationObject);

namespace {

// Sorted by exact name.
const SQelTypeMember kRows[] = {
    {QEL_STR(u"comparison"), QEL_MEMBER_OFFSET(QxBvFoldersDiffOptions, comparison),
     &qx_type_folder_comparison_criteria, 0},
    {QEL_STR(u"display"), QEL_MEMBER_OFFSET(QxBvFoldersDiffOptions, display), &qx_type_folder_display_options, 0},
    {QEL_STR(u"reports"), QEL_MEMBER_OFFSET(QxBvFoldersDiffOptions, reports), &qx_type_folder_report_options, 0},
};
// Each row's offset counts from the start of QxBvFoldersDiffOptions, so the table fits only a
// record pointer to that class, which get_record() supplies. A new row must go in at its sorted
// place; std::size keeps the count in step.
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows, std::size(kRows)};

SQxRegisteredDocumentType folders_entry() {
  SQxRegisteredDocumentType entry;
  entry.key = qx_folders_options_key();
  entry.label = QEL_STR(u"Folder Document");
  entry.short_label = QEL_STR(u"Browser");
  entry.options_class = wxCLASSINFO(QxBvFoldersDiffOptions);
  entry.file_type_options_class = nullptr;
  entry.compares_collections = true;
  entry.kind = 1;
  return entry;
}

// Made by the static initialisation of this unit, before the program's
// option sets (which declare a key per registered type). A type registered
// under the key before keeps its entry.
const SQxRegisteredDocumentType* const g_folders_entry = [] {
  const SQxRegisteredDocumentType* existing = qx_find_document_type(qx_folders_options_key());
  // folders_entry() yields a temporary, so the pointer kept is the one the registry hands back.
  return existing ? existing : qx_register_document_type(folders_entry());
}();

}  // namespace

// The base is default-constructed, so nothing it holds for the other object passes to the copy.
QxBvFoldersDiffOptions::QxBvFoldersDiffOptions(const QxBvFoldersDiffOptions& other)
    : QxCountedObject<IQxConfigurationObject>(), comparison(other.comparison), display(other.display),
      reports(other.reports) {}

int32_t QxBvFoldersDiffOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The || chain stops at the first error: if "comparison" fails, "reports" is not written and
  // end_record is not reached.
  if (qel_is_error(result = write_folder_display_options(serializer, element, QEL_STR(u"display"), display, force)) ||
      qel_is_error(result =
                       write_folder_comparison_options(serializer, element, QEL_STR(u"comparison"), comparison, force)) ||
      qel_is_error(result = write_folder_report_options(serializer, element, QEL_STR(u"reports"), reports, force)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t QxBvFoldersDiffOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The readers fill the live members directly. A failure in "comparison" therefore leaves display
  // already read and reports untouched, with no rollback.
  if (qel_is_error(result = read_folder_display_options(serializer, element, QEL_STR(u"display"), display)) ||
      qel_is_error(result = read_folder_comparison_options(serializer, element, QEL_STR(u"comparison"), comparison)) ||
      qel_is_error(result = read_folder_report_options(serializer, element, QEL_STR(u"reports"), reports)))
    return result;
  return QEL_OK;
}

const SQelTypeDescription* QxBvFoldersDiffOptions::get_member_table() const { return &kType; }

void QxBvFoldersDiffOptions::assign(const IQxConfigurationObject& source) {
  // The class check comes before any member is written, so a throw here leaves the record as it
  // was.
  const QxBvFoldersDiffOptions& other = require_class<QxBvFoldersDiffOptions>(source);
  if (&other == this) return;
  // The criteria's assignment puts the rules into this record's own sets.
  comparison = other.comparison;
  display = other.display;
  reports = other.reports;
}

bool QxBvFoldersDiffOptions::is_equivalent(const IQxConfigurationObject& other_object, int32_t aspect) const {
  // The class test must precede the static_cast below. Aspect 2 answers false even for an object
  // compared with itself.
  if (aspect != 1 || !other_object.IsKindOf(wxCLASSINFO(QxBvFoldersDiffOptions))) return false;
  return comparison.equals_without_rules(static_cast<const QxBvFoldersDiffOptions&>(other_object).comparison);
}

bool QxBvFoldersDiffOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxBvFoldersDiffOptions& other = require_class<QxBvFoldersDiffOptions>(other_object);
  // Stricter than aspect 1: records differing only in display can be equivalent there but are
  // unequal here.
  return display.equals(other.display) && comparison.equals(other.comparison) && reports.equals(other.reports);
}

const QelDescStr& qx_folders_options_key() {
  // Built on the first call, so a static initialiser that runs early still gets a finished key.
  static const QelDescStr key = QEL_STR(u"folders");
  return key;
}

// Needs this unit's static initialisation to have run; until then the pointer is null.
const SQxRegisteredDocumentType& qx_folders_document_options_entry() { return *g_folders_entry; }

QxBvFoldersDiffOptions* get_folder_options_from_config(SQxBivaneAllDocumentsOptions& options) {
  QxConfig* collection = options.typed.get();
  if (!collection) {
    assert(!"an option set without its per-type collection");
    return nullptr;
  }
  // Made from the declared class on the first request; the set keeps its
  // own reference, so the object outlives this one.
  const QxConfig::ObjectRef found = collection->get_member(qx_folders_options_key(), true);
  QxBvFoldersDiffOptions* object = qel_object_cast<QxBvFoldersDiffOptions>(found.get());
  assert(object && "the option set holds no folder options of their class under \"folders\"");
  // The pointer is good only while the set holds this member, since found drops its reference on
  // return.
  return object;
}
