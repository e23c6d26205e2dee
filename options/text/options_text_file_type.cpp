// The edition and ignorable-text records of text file types, the sections
// of a text file type's element and the older layout's migration.
#include "options/text/options_text_file_type.h"

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/text/options_text_script_types.h"

namespace {

#define QX_KEY(function, text)                   \
  const QelDescStr& function() {                 \
    static const QelDescStr key = QEL_STR(text); \
    return key;                                  \
  }
QX_KEY(edition_name, u"edition")
QX_KEY(filters_name, u"filters")
QX_KEY(ignorable_name, u"ignorable_text")
QX_KEY(default_encoding_key, u"default_encoding")
QX_KEY(saving_encoding_name, u"default_saving_encoding")
QX_KEY(tab_inserts_key, u"tab_inserts_spaces")
QX_KEY(tab_width_key, u"tabs_into_spaces")
QX_KEY(columns_key, u"columns_to_ignore")
QX_KEY(lines_matching_key, u"ignore_lines_matching")
QX_KEY(multiline_key, u"ignore_lines_covered_by_multiline_pattern")
QX_KEY(lines_filter_key, u"lines_filter")
QX_KEY(removes_key, u"lines_filter_removes")
QX_KEY(sub_expression_key, u"lines_filter_use_sub_expression")
#undef QX_KEY

bool parse_removes(const QelDescStr& text, void* address) {
  return options_text_script::parse_number_in(text, address, &text_lines_filter_removes_valid);
}
int32_t set_removes(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_removes);
}
const SQelTypeDescription kRemovesType = {&set_removes, &options_text_script::get_int32};

#define QX_ROW(name, record, member, type) {QEL_STR(name), QEL_MEMBER_OFFSET(record, member), &type}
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

const SQelTypeDescription qx_type_text_edition_options = {nullptr, nullptr, nullptr, kEditionRows,
                                                          std::size(kEditionRows)};
const SQelTypeDescription qx_type_text_ignorable_options = {nullptr, nullptr, nullptr, kIgnorableRows,
                                                            std::size(kIgnorableRows)};

// --- records -------------------------------------------------------------------------

STextEditionOptions::STextEditionOptions() : default_saving_encoding(new SEncodingProperties) {}

STextEditionOptions::STextEditionOptions(const STextEditionOptions& other)
    : default_encoding(other.default_encoding),
      default_saving_encoding(new SEncodingProperties),
      tab_inserts_spaces(other.tab_inserts_spaces),
      tabs_into_spaces(other.tabs_into_spaces) {
  default_saving_encoding->assign_encoding(*other.default_saving_encoding);
}

STextEditionOptions& STextEditionOptions::operator=(const STextEditionOptions& other) {
  default_encoding = other.default_encoding;
  default_saving_encoding->assign_encoding(*other.default_saving_encoding);
  tab_inserts_spaces = other.tab_inserts_spaces;
  tabs_into_spaces = other.tabs_into_spaces;
  return *this;
}

bool STextEditionOptions::operator==(const STextEditionOptions& other) const {
  return default_encoding == other.default_encoding &&
         default_saving_encoding->same_values(*other.default_saving_encoding) &&
         tab_inserts_spaces == other.tab_inserts_spaces && tabs_into_spaces == other.tabs_into_spaces;
}

bool STextIgnorableOptions::operator==(const STextIgnorableOptions& other) const {
  return ignore_lines_matching.compare(other.ignore_lines_matching) == 0 &&
         ignore_lines_covered_by_multiline_pattern.compare(other.ignore_lines_covered_by_multiline_pattern) == 0 &&
         columns_to_ignore.compare(other.columns_to_ignore) == 0 && lines_filter.compare(other.lines_filter) == 0 &&
         lines_filter_removes == other.lines_filter_removes &&
         lines_filter_use_sub_expression == other.lines_filter_use_sub_expression;
}

QelError STextIgnorableOptions::parse_columns(QelNumericSet<int32_t>& columns) const {
  return columns.parse(columns_to_ignore, QEL_STR(u";"));
}

void STextIgnorableOptions::to_file_addendum(QelTextDiffMerge::SFileAddendum& addendum) const {
  addendum.ignore_lines_matching = ignore_lines_matching;
  addendum.ignore_lines_covered_by_multiline_pattern = ignore_lines_covered_by_multiline_pattern;
  addendum.columns_to_ignore = columns_to_ignore;
  addendum.lines_filter = lines_filter;
  addendum.lines_filter_removes = lines_filter_removes;
  addendum.lines_filter_use_sub_expression = lines_filter_use_sub_expression;
}

bool text_lines_filter_removes_valid(int32_t value) {
  return value >= QxLinesFilterRemoves::kKeepMatched && value <= QxLinesFilterRemoves::kUnused;
}

// --- edition -------------------------------------------------------------------------

int32_t write_text_edition_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, const STextEditionOptions& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const int32_t encoding_mode = static_cast<int32_t>(mode);
  if (qel_is_error(result = serializer.write_encoding(element, default_encoding_key(), record.default_encoding,
                                                      encoding_mode)) ||
      qel_is_error(result = write_encoding_properties(serializer, element, saving_encoding_name(),
                                                      *record.default_saving_encoding, encoding_mode)) ||
      qel_is_error(result = serializer.write_bool(element, tab_inserts_key(), record.tab_inserts_spaces, mode != 0,
                                                  false)) ||
      qel_is_error(result = serializer.write_uint(element, tab_width_key(), record.tabs_into_spaces, true)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_edition_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, STextEditionOptions& record) {
  using options_records::mandatory;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = mandatory(serializer.read_encoding(element, default_encoding_key(),
                                                               record.default_encoding))) ||
      qel_is_error(result = options_records::kept(read_encoding_properties(
                       serializer, element, saving_encoding_name(), *record.default_saving_encoding))) ||
      qel_is_error(result = serializer.read_bool(element, tab_inserts_key(), record.tab_inserts_spaces, false)) ||
      qel_is_error(result = mandatory(serializer.read_uint(element, tab_width_key(), record.tabs_into_spaces))))
    return result;
  return QEL_OK;
}

// --- ignorable text ------------------------------------------------------------------

int32_t write_ignorable_text_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, const STextIgnorableOptions& record,
                                     uint32_t mode) {
  const bool force = mode != 0;
  const QelDescStr empty;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_string(element, columns_key(), record.columns_to_ignore, force, empty)) ||
      qel_is_error(result = serializer.write_string(element, lines_matching_key(), record.ignore_lines_matching,
                                                    force, empty)) ||
      qel_is_error(result = serializer.write_string(element, multiline_key(),
                                                    record.ignore_lines_covered_by_multiline_pattern, force, empty)) ||
      qel_is_error(result = serializer.write_string(element, lines_filter_key(), record.lines_filter, force, empty)) ||
      qel_is_error(result = serializer.write_int(element, removes_key(), record.lines_filter_removes, true)) ||
      qel_is_error(result = serializer.write_bool(element, sub_expression_key(),
                                                  record.lines_filter_use_sub_expression, force, false)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_ignorable_text_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, STextIgnorableOptions& record) {
  const QelDescStr empty;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.read_string(element, columns_key(), record.columns_to_ignore, empty)) ||
      qel_is_error(result = serializer.read_string(element, lines_matching_key(), record.ignore_lines_matching,
                                                   empty)) ||
      qel_is_error(result = serializer.read_string(element, multiline_key(),
                                                   record.ignore_lines_covered_by_multiline_pattern, empty)) ||
      qel_is_error(result = serializer.read_string(element, lines_filter_key(), record.lines_filter, empty)))
    return result;
  int32_t removes = 0;
  result = serializer.read_int(element, removes_key(), removes, QxLinesFilterRemoves::kUnused);
  if (qel_is_error(result)) return result;
  if (!text_lines_filter_removes_valid(removes)) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  record.lines_filter_removes = removes;
  return serializer.read_bool(element, sub_expression_key(), record.lines_filter_use_sub_expression, false);
}

// --- sections ------------------------------------------------------------------------

int32_t write_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const SQxBivaneLoadSavePair& filters,
                                      const STextEditionOptions& edition, const STextIgnorableOptions& ignorable,
                                      uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = write_text_edition_options(serializer, element, edition_name(), edition, mode)) ||
      qel_is_error(result = write_load_save_pair(serializer, element, filters_name(), filters, mode)) ||
      qel_is_error(result = write_ignorable_text_options(serializer, element, ignorable_name(), ignorable, mode)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable) {
  using options_records::kept;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = options_records::mandatory(
                       read_text_edition_options(serializer, element, edition_name(), edition))) ||
      qel_is_error(result = kept(read_load_save_pair(serializer, element, filters_name(), filters))) ||
      qel_is_error(result = kept(read_ignorable_text_options(serializer, element, ignorable_name(), ignorable))))
    return result;
  return QEL_OK;
}

int32_t migrate_older_text_file_type_layout(XmlSerializer& serializer, XmlSerializer::Node* element,
                                            bool* migrated) {
  if (migrated) *migrated = false;
  if (!element) return QEL_OK;
  QelDescStr matching;
  QelDescStr multiline;
  const bool has_matching = serializer.read_attribute(element, lines_matching_key(), matching) == QEL_OK;
  const bool has_multiline = serializer.read_attribute(element, multiline_key(), multiline) == QEL_OK;
  QelError::clear_thread_description();
  if (!has_matching && !has_multiline) return QEL_OK;
  XmlSerializer::Node* child = nullptr;
  int32_t result = serializer.create_child_element(element, ignorable_name(), &child);
  if (result == QEL_OK) result = serializer.write_attribute(child, lines_matching_key(), matching);
  if (result == QEL_OK) result = serializer.write_attribute(child, multiline_key(), multiline);
  if (result != QEL_OK) return result;
  if (migrated) *migrated = true;
  return QEL_OK;
}

int32_t load_text_file_type_sections(XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable) {
  const int32_t result = migrate_older_text_file_type_layout(serializer, parent);
  if (qel_is_error(result)) return result;
  return read_text_file_type_sections(serializer, parent, element_name, filters, edition, ignorable);
}

bool text_file_type_sections_equal(const STextEditionOptions& first_edition,
                                   const SQxBivaneLoadSavePair& first_filters,
                                   const STextIgnorableOptions& first_ignorable,
                                   const STextEditionOptions& second_edition,
                                   const SQxBivaneLoadSavePair& second_filters,
                                   const STextIgnorableOptions& second_ignorable) {
  return first_edition == second_edition && first_filters == second_filters && first_ignorable == second_ignorable;
}
