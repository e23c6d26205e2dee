// The option classes of the text document type.
#include "documents/text/doc_text_options.h"

#include <cassert>
#include <iterator>

#include "options/filetypes/options_document_options.h"
#include "options/records/options_record_members.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_comparison.h"
#include "options/text/options_text_diff_sections.h"
#include "script/qel_scriptable.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBvTextDiffOptions, IQxConfigurationObject);
wxIMPLEMENT_DYNAMIC_CLASS(QxBvTextFileTypeOptions, SQxBivaneSpecificFileTypeOptions);

namespace {

const QelDescStr& texts_key() {
  static const QelDescStr key = QEL_STR(u"texts");
  return key;
}

// Sorted by exact name.
const SQelTypeMember kDiffRows[] = {
    {QEL_STR(u"comparison"), QEL_MEMBER_OFFSET(QxBvTextDiffOptions, comparison), &qx_type_text_comparison_options, 0},
    {QEL_STR(u"display"), QEL_MEMBER_OFFSET(QxBvTextDiffOptions, display), &qx_type_text_decoration_options, 0},
    {QEL_STR(u"reports"), QEL_MEMBER_OFFSET(QxBvTextDiffOptions, reports), &qx_type_text_report_options, 0},
};
const SQelTypeDescription kDiffType = {nullptr, nullptr, nullptr, kDiffRows, std::size(kDiffRows)};

const SQelTypeMember kFileTypeRows[] = {
    {QEL_STR(u"edition"), QEL_MEMBER_OFFSET(QxBvTextFileTypeOptions, edition), &qx_type_text_edition_options, 0},
    {QEL_STR(u"filters"), QEL_MEMBER_OFFSET(QxBvTextFileTypeOptions, filters), &qx_type_load_save_pair, 0},
    {QEL_STR(u"ignorable"), QEL_MEMBER_OFFSET(QxBvTextFileTypeOptions, ignorable), &qx_type_text_ignorable_options,
     0},
};
const SQelTypeDescription kFileTypeType = {nullptr, nullptr, nullptr, kFileTypeRows, std::size(kFileTypeRows)};

// The writers' mode of a force flag: the full form.
uint32_t mode_of(bool force) { return force ? 1u : 0u; }

// The member of the collection under "texts" as a T, or null.
template <class T>
T* texts_member(QxConfig* collection) {
  if (!collection) {
    assert(!"an option set without its collection");
    return nullptr;
  }
  // Made from the declared class on the first request; the set keeps its
  // own reference, so the object outlives this one.
  QxConfig::ObjectRef found = collection->get_member(texts_key(), true);
  if (T* object = qel_object_cast<T>(found.get())) return object;
  if (found) {
    // Another class under "texts" (reading a set already replaces one that
    // its file names; a set filled otherwise may hold one): that record
    // gives way to the declared class's defaults, which the set writes when
    // it is next saved.
    collection->set_member(texts_key(), nullptr);
    found = collection->get_member(texts_key(), true);
  }
  T* object = qel_object_cast<T>(found.get());
  assert(object && "the option set declares no text options of their class under \"texts\"");
  return object;
}

// Whether the converters of two pairs differ where it matters to a
// comparison: either list on its active converters, in order, compared by
// their class equality. The entries' identities do not count: two pairs made
// apart hold the same standard converters under identities of their own.
bool active_filters_differ(const SQxBivaneLoadSavePair& first, const SQxBivaneLoadSavePair& second) {
  const auto differ = [](QxBivaneFilterList* a, QxBivaneFilterList* b) {
    if (!a || !b) return a != b;
    return qx_filter_lists_differ(*a, *b);
  };
  return differ(first.loading.get(), second.loading.get()) || differ(first.saving.get(), second.saving.get());
}

}  // namespace

// --- the comparison options -------------------------------------------------------------

QxBvTextDiffOptions::QxBvTextDiffOptions(const QxBvTextDiffOptions& other)
    : QxCountedObject<IQxConfigurationObject>(), display(other.display), comparison(other.comparison),
      reports(other.reports) {}

int32_t QxBvTextDiffOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent, bool force) {
  return write_text_diff_sections(serializer, parent, element_name, display, comparison, reports, mode_of(force));
}

int32_t QxBvTextDiffOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent) {
  return read_text_diff_sections(serializer, parent, element_name, display, comparison, reports);
}

const SQelTypeDescription* QxBvTextDiffOptions::get_member_table() const { return &kDiffType; }

void QxBvTextDiffOptions::assign_except_language(const IQxConfigurationObject& source) {
  const QxBvTextDiffOptions& other = require_class<QxBvTextDiffOptions>(source);
  if (&other == this) return;
  const QelDescStr language = display.language;
  display = other.display;
  display.language = language;
  comparison = other.comparison;
  reports = other.reports;
}

bool QxBvTextDiffOptions::is_equivalent(const IQxConfigurationObject& other_object, int32_t aspect) const {
  const QxBvTextDiffOptions& other = require_class<QxBvTextDiffOptions>(other_object);
  return aspect == 1 && text_comparison_options_equal(comparison, other.comparison);
}

bool QxBvTextDiffOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxBvTextDiffOptions& other = require_class<QxBvTextDiffOptions>(other_object);
  return display == other.display && text_comparison_options_equal(comparison, other.comparison) &&
         reports == other.reports;
}

void QxBvTextDiffOptions::assign(const IQxConfigurationObject& source) {
  const QxBvTextDiffOptions& other = require_class<QxBvTextDiffOptions>(source);
  if (&other == this) return;
  display = other.display;
  comparison = other.comparison;
  reports = other.reports;
}

// --- the file-type options ---------------------------------------------------------------

QxBvTextFileTypeOptions::QxBvTextFileTypeOptions() { filters.ensure_xml_filters(); }

QxBvTextFileTypeOptions::QxBvTextFileTypeOptions(const QxBvTextFileTypeOptions& other)
    : QxCountedObject<SQxBivaneSpecificFileTypeOptions>(), edition(other.edition), filters(other.filters),
      ignorable(other.ignorable) {}

QelDescStr QxBvTextFileTypeOptions::get_document_type_key() const { return texts_key(); }

int32_t QxBvTextFileTypeOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, bool force) {
  return write_text_file_type_sections(serializer, parent, element_name, filters, edition, ignorable,
                                       mode_of(force));
}

int32_t QxBvTextFileTypeOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = migrate_older_text_file_type_layout(serializer, element);
  if (qel_is_error(result)) return result;
  return read_text_file_type_sections(serializer, element, QelDescStr(), filters, edition, ignorable);
}

const SQelTypeDescription* QxBvTextFileTypeOptions::get_member_table() const { return &kFileTypeType; }

void QxBvTextFileTypeOptions::assign(const IQxConfigurationObject& source) {
  const QxBvTextFileTypeOptions& other = require_class<QxBvTextFileTypeOptions>(source);
  if (&other == this) return;
  // The edition's copy takes the saving record by value into this one's own.
  edition = other.edition;
  filters = other.filters;
  ignorable = other.ignorable;
}

bool QxBvTextFileTypeOptions::is_equivalent(const IQxConfigurationObject& other_object, int32_t aspect) const {
  const QxBvTextFileTypeOptions& other = require_class<QxBvTextFileTypeOptions>(other_object);
  return aspect == 1 && !active_filters_differ(filters, other.filters);
}

bool QxBvTextFileTypeOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxBvTextFileTypeOptions& other = require_class<QxBvTextFileTypeOptions>(other_object);
  return text_file_type_sections_equal(edition, filters, ignorable, other.edition, other.filters, other.ignorable);
}

// --- lookups and questions ------------------------------------------------------------------

QxBvTextDiffOptions* get_text_document_options(SQxBivaneAllDocumentsOptions& options) {
  return texts_member<QxBvTextDiffOptions>(options.typed.get());
}

QxBvTextFileTypeOptions* get_text_file_type_options(SQxBivaneAllDocumentsOptions& options) {
  return texts_member<QxBvTextFileTypeOptions>(options.default_file_types.get());
}

QxBvTextFileTypeOptions* find_text_file_type_options(SQxBivaneAllDocumentsOptions& options, const QelGuid& file_type) {
  // A user file type gives the options it holds; one that holds none of
  // this class (or no file type) gives the set's default text options.
  try {
    if (options.shared.file_types && options.default_file_types) {
      const QxConfig::ObjectRef found =
          resolve_document_options(*options.shared.file_types, *options.default_file_types, texts_key(), file_type, true);
      if (auto* typed = qel_object_cast<QxBvTextFileTypeOptions>(found.get())) return typed;
    }
  } catch (const QelError&) {
    // A file type that is gone: the default text file-type options.
  }
  return get_text_file_type_options(options);
}

namespace QxTextDocumentOptions {

bool options_need_recompare(SQxBivaneAllDocumentsOptions& current, SQxBivaneAllDocumentsOptions& next) {
  const QxBvTextDiffOptions* current_text = get_text_document_options(current);
  const QxBvTextDiffOptions* next_text = get_text_document_options(next);
  if (!current_text || !next_text) return true;
  if (text_comparison_options_differ(current_text->comparison, next_text->comparison)) return true;
  if (!current.shared.is_equal(next.shared)) return true;
  const QxBvTextFileTypeOptions* current_type = get_text_file_type_options(current);
  const QxBvTextFileTypeOptions* next_type = get_text_file_type_options(next);
  if (!current_type || !next_type) return true;
  return active_filters_differ(current_type->filters, next_type->filters) ||
         !(current_type->ignorable == next_type->ignorable);
}

bool loading_converters_differ(SQxBivaneAllDocumentsOptions& current, SQxBivaneAllDocumentsOptions& next) {
  const QxBvTextFileTypeOptions* current_type = get_text_file_type_options(current);
  const QxBvTextFileTypeOptions* next_type = get_text_file_type_options(next);
  if (!current_type || !next_type) return current_type != next_type;
  QxBivaneFilterList* a = current_type->filters.loading.get();
  QxBivaneFilterList* b = next_type->filters.loading.get();
  if (!a || !b) return a != b;
  return qx_filter_lists_differ(*a, *b);
}

void make_file_addendum(QelSmartPtr<QelTextDiffMerge::SFileAddendum>& addendum,
                        SQxBivaneAllDocumentsOptions& options, const QxBvTextFileTypeOptions* source_file_type) {
  addendum = QelSmartPtr<QelTextDiffMerge::SFileAddendum>(new QelTextDiffMerge::SFileAddendum());
  const QxBvTextDiffOptions* text = get_text_document_options(options);
  if (text && text->comparison.ignore_ignorable_lines && source_file_type)
    source_file_type->ignorable.to_file_addendum(*addendum);
}

}  // namespace QxTextDocumentOptions
