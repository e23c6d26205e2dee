// The edition and ignorable-text records of text file types, the sections
// of a text file type's element and the older layout's migration.
#include "options/text/options_text_file_type.h"

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/text/options_text_script_types.h"

namespace {

// Defines a function holding one key, built on the first call and reused after it. Readers,
// writers and the migration share these functions, so a name can't differ between them.
#define QX_KEY(function, text)                   \
  const QelDescStr& function() {                 \
    static const QelDescStr key = QEL_STR(text); \
    return key;                                  \
  }
QX_KEY(filters_name, u"filters")
QX_KEY(ignorable_name, u"ignorable_text")
QX_KEY(lines_matching_key, u"ignore_lines_matching")
QX_KEY(multiline_key, u"ignore_lines_covered_by_multiline_pattern")
#undef QX_KEY

bool parse_removes(const QelDescStr& text, void* address) {
  // The validator is the one the XML record uses, so a change to the accepted values applies to
  // scripts and documents alike.
  return options_text_script::parse_number_in(text, address, &text_lines_filter_removes_valid);
}
int32_t set_removes(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_removes);
}
const SQelTypeDescription kRemovesType = {&set_removes, &options_text_script::get_int32};

// Takes the script name and the member apart, since they may differ: the rows "lines_matching" and
// "lines_covered_by_multiline_pattern" point to members that start with "ignore_".
#define QX_ROW(name, record, member, type) \
  { QEL_STR(name), QEL_MEMBER_OFFSET(record, member), &type }
// Sorted by exact name.
const SQelTypeMember kEditionRows[] = {
    QX_ROW(u"default_encoding", STextEditionOptions, default_encoding, qel_type_encoding),
    QX_ROW(u"default_saving_encoding", STextEditionOptions, default_saving_encoding, qx_type_record_member),
    QX_ROW(u"tab_inserts_spaces", STextEditionOptions, tab_inserts_spaces, qel_type_bool),
    QX_ROW(u"tabs_into_spaces", STextEditionOptions, tabs_into_spaces, qel_type_uint32),
};
const SQelTypeMember kIgnorableRows[] = {
    QX_ROW(u"columns_to_ignore", STextIgnorableOptions, columns_to_ignore, qel_type_string),
    QX_ROW(u"lines_covered_by_multiline_pattern", STextIgnorableOptions, ignore_lines_covered_by_multiline_pattern,
           qel_type_string),
    QX_ROW(u"lines_filter", STextIgnorableOptions, lines_filter, qel_type_string),
    QX_ROW(u"lines_filter_removes", STextIgnorableOptions, lines_filter_removes, kRemovesType),
    QX_ROW(u"lines_filter_use_sub_expression", STextIgnorableOptions, lines_filter_use_sub_expression, qel_type_bool),
    QX_ROW(u"lines_matching", STextIgnorableOptions, ignore_lines_matching, qel_type_string),
};
#undef QX_ROW

}  // namespace

// Only the rows are filled in; the null entries leave the record without a setter or getter as a
// whole.
const SQelTypeDescription qx_type_text_edition_options = {nullptr, nullptr, nullptr, kEditionRows,
                                                          std::size(kEditionRows)};
const SQelTypeDescription qx_type_text_ignorable_options = {nullptr, nullptr, nullptr, kIgnorableRows,
                                                            std::size(kIgnorableRows)};

// --- records -------------------------------------------------------------------------

STextEditionOptions::STextEditionOptions() : default_saving_encoding(new SEncodingProperties) {}

// The new saving record is allocated in the initializer list because the body assigns through it.
// A member added to the struct must be added here, in the assignment operator and in
// visit_members, or copies and comparisons will miss it.
STextEditionOptions::STextEditionOptions(const STextEditionOptions& other)
    : default_encoding(other.default_encoding),
      default_saving_encoding(new SEncodingProperties),
      tab_inserts_spaces(other.tab_inserts_spaces),
      tabs_into_spaces(other.tabs_into_spaces) {
  default_saving_encoding->assign_encoding(*other.default_saving_encoding);
}

STextEditionOptions& STextEditionOptions::operator=(const STextEditionOptions& other) {
  default_encoding = other.default_encoding;
  // Writes into the record already owned instead of replacing it, so a pointer to this object's
  // saving record stays good after an assignment. Both sides are dereferenced untested: a saving
  // record must never be null, which the constructors ensure.
  default_saving_encoding->assign_encoding(*other.default_saving_encoding);
  tab_inserts_spaces = other.tab_inserts_spaces;
  tabs_into_spaces = other.tabs_into_spaces;
  return *this;
}

bool STextEditionOptions::operator==(const STextEditionOptions& other) const {
  return xml_members::equal(*this, other);
}

QelError STextIgnorableOptions::parse_columns(QelNumericSet<int32_t>& columns) const {
  // Items are split at ";", so "1-3;7" describes columns 1, 2, 3 and 7.
  return columns.parse(columns_to_ignore, QEL_STR(u";"));
}

void STextIgnorableOptions::to_file_addendum(QelTextDiffMerge::SFileAddendum& addendum) const {
  // Every field is overwritten, and with the raw texts: the columns are passed on unparsed, so a
  // malformed list isn't reported here. A caller that wants to know beforehand calls
  // parse_columns.
  addendum.ignore_lines_matching = ignore_lines_matching;
  addendum.ignore_lines_covered_by_multiline_pattern = ignore_lines_covered_by_multiline_pattern;
  addendum.columns_to_ignore = columns_to_ignore;
  addendum.lines_filter = lines_filter;
  addendum.lines_filter_removes = lines_filter_removes;
  addendum.lines_filter_use_sub_expression = lines_filter_use_sub_expression;
}

bool text_lines_filter_removes_valid(int32_t value) {
  // A range test, good only while the constants stay contiguous with kKeepMatched lowest and
  // kUnused highest: 0, 1 and 2 pass, -1 and 3 don't. A value added above kUnused needs a new
  // upper bound.
  return value >= QxLinesFilterRemoves::kKeepMatched && value <= QxLinesFilterRemoves::kUnused;
}

// --- sections ------------------------------------------------------------------------

namespace {

// The three sections as one record over the owner's records: "edition"
// mandatory, then "filters" and "ignorable_text", each kept when absent;
// the filter lists keep their own reader and writer.
struct SFileTypeSections {
  // Bound to the caller's records, so sections read before a failure are already in place when the
  // code is returned.
  SQxBivaneLoadSavePair& filters;
  STextEditionOptions& edition;
  STextIgnorableOptions& ignorable;

  template <class V>
  void visit_members(V& v) {
    // Visited first, so a document without an edition section fails before the filters or the
    // ignorable texts are touched.
    v.record(u"edition", edition, xml_members::Presence::mandatory);
    v.custom(
        filters,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          // kept lets an absent "filters" element pass without ending the read, so the visit goes
          // on to the ignorable texts. The record calls around it get the same effect from their
          // Presence argument.
          return options_records::kept(read_load_save_pair(serializer, element, filters_name(), filters));
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return write_load_save_pair(serializer, element, filters_name(), filters, mode);
        });
    v.record(u"ignorable_text", ignorable, xml_members::Presence::kept);
  }
};

}  // namespace

int32_t write_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const SQxBivaneLoadSavePair& filters,
                                      const STextEditionOptions& edition, const STextIgnorableOptions& ignorable,
                                      uint32_t mode) {
  // The writer changes nothing it writes.
  const SFileTypeSections sections{const_cast<SQxBivaneLoadSavePair&>(filters), const_cast<STextEditionOptions&>(edition),
                                   const_cast<STextIgnorableOptions&>(ignorable)};
  return xml_members::write_record(serializer, parent, element_name, sections, mode);
}

int32_t read_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable) {
  SFileTypeSections sections{filters, edition, ignorable};
  return xml_members::read_record(serializer, parent, element_name, sections);
}

int32_t migrate_older_text_file_type_layout(XmlSerializer& serializer, XmlSerializer::Node* element, bool* migrated) {
  // Cleared before any return, so the caller's flag is set on every path, a null element and
  // failures included.
  if (migrated) *migrated = false;
  if (!element) return QEL_OK;
  QelDescStr matching;
  QelDescStr multiline;
  // An absent attribute is the normal case here, so a failed read only turns the flag off and its
  // code is dropped.
  const bool has_matching = serializer.read_attribute(element, lines_matching_key(), matching) == QEL_OK;
  const bool has_multiline = serializer.read_attribute(element, multiline_key(), multiline) == QEL_OK;
  // The failed reads may leave an error description on the thread. It is cleared so that a later
  // failure isn't reported with the text of an attribute that was merely absent.
  QelError::clear_thread_description();
  // Elements without either old attribute leave here with the document unchanged.
  if (!has_matching && !has_multiline) return QEL_OK;
  XmlSerializer::Node* child = nullptr;
  // Each step runs only if the one before succeeded. An element with ignore_lines_matching "^#"
  // alone gets a child with that pattern and an empty multiline pattern. The old attributes stay
  // on the element, so another call on it appends another child.
  int32_t result = serializer.create_child_element(element, ignorable_name(), &child);
  if (result == QEL_OK) result = serializer.write_attribute(child, lines_matching_key(), matching);
  if (result == QEL_OK) result = serializer.write_attribute(child, multiline_key(), multiline);
  // Any code but QEL_OK ends the migration, and migrated stays false even if the child was already
  // created.
  if (result != QEL_OK) return result;
  if (migrated) *migrated = true;
  return QEL_OK;
}

int32_t load_text_file_type_sections(XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable) {
  // Must come before the read: the reader looks for the patterns only in the "ignorable_text"
  // child, and since that section may be absent, patterns in the old place would be dropped
  // without an error. No flag is passed, as the read is the same whether or not a child was added.
  const int32_t result = migrate_older_text_file_type_layout(serializer, parent);
  if (qel_is_error(result)) return result;
  return read_text_file_type_sections(serializer, parent, element_name, filters, edition, ignorable);
}

bool text_file_type_sections_equal(const STextEditionOptions& first_edition, const SQxBivaneLoadSavePair& first_filters,
                                   const STextIgnorableOptions& first_ignorable,
                                   const STextEditionOptions& second_edition,
                                   const SQxBivaneLoadSavePair& second_filters,
                                   const STextIgnorableOptions& second_ignorable) {
  // Stops at the first pair that differs. Text patterns are compared as written, so two that match
  // the same lines but are spelled differently count as unequal.
  return first_edition == second_edition && first_filters == second_filters && first_ignorable == second_ignorable;
}
