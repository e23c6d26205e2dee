// The folder display and report options: equalities, column commands, the
// report's choice of items, the XML forms and the script views.
#include "options/folders/options_folder_display.h"

#include <iterator>
#include <optional>
#include <string>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_export_options.h"
#include "options/records/options_record_members.h"
#include "xml/xml_record_list.h"

using options_records::mandatory;

// --- display ---------------------------------------------------------------------------

bool SFolderDisplayOptions::equals(const SFolderDisplayOptions& o) const {
  return synchronize_selections == o.synchronize_selections && show_marker == o.show_marker &&
         show_size == o.show_size && show_date == o.show_date && show_mime == o.show_mime &&
         show_diffcount == o.show_diffcount && show_oldestnewest == o.show_oldestnewest &&
         show_date_text == o.show_date_text && indent_non_left_trees == o.indent_non_left_trees &&
         same_sorting(o) && font.compare(o.font) == 0 && use_font == o.use_font && compare_all == o.compare_all &&
         enter_orphaned_folders == o.enter_orphaned_folders && asynchronous == o.asynchronous;
}

bool SFolderDisplayOptions::same_sorting(const SFolderDisplayOptions& o) const {
  return sort_ascending == o.sort_ascending && multi_role_sort == o.multi_role_sort &&
         folders_grouping == o.folders_grouping && high_order_role == o.high_order_role &&
         sort_column == o.sort_column;
}

namespace {

// The flag of a column command that has one (offsets 0, 2, 3, 4 and 7).
template <class Record>
auto* column_flag(Record& record, int32_t command) {
  switch (command - SFolderDisplayOptions::kColumnCommandFirst) {
    case 0:
      return &record.show_marker;
    case 2:
      return &record.show_size;
    case 3:
      return &record.show_date;
    case 4:
      return &record.show_mime;
    case 7:
      return &record.show_diffcount;
    default:
      return static_cast<decltype(&record.show_marker)>(nullptr);
  }
}

bool is_always_shown(int32_t command) {
  const int32_t offset = command - SFolderDisplayOptions::kColumnCommandFirst;
  return offset == 1 || offset == 5 || offset == 6;
}

bool is_diffcount(int32_t command) { return command - SFolderDisplayOptions::kColumnCommandFirst == 7; }

}  // namespace

bool SFolderDisplayOptions::column_command_checked(int32_t command, bool diffcount_allowed) const {
  if (is_always_shown(command)) return true;
  if (is_diffcount(command) && !diffcount_allowed) return false;
  const bool* flag = column_flag(*this, command);
  return flag && *flag;
}

bool SFolderDisplayOptions::column_command_enabled(int32_t command, bool diffcount_allowed) {
  if (is_diffcount(command)) return diffcount_allowed;
  const int32_t offset = command - SFolderDisplayOptions::kColumnCommandFirst;
  return offset == 0 || offset == 2 || offset == 3 || offset == 4;
}

void SFolderDisplayOptions::set_column_command(int32_t command, bool checked) {
  if (bool* flag = column_flag(*this, command)) *flag = checked;
}

int32_t SFolderDisplayOptions::save(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, bool force) const {
  return write_folder_display_options(serializer, parent, element_name, *this, force);
}

int32_t SFolderDisplayOptions::load(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name) {
  return read_folder_display_options(serializer, parent, element_name, *this);
}

// --- reports ---------------------------------------------------------------------------

bool SFolderReportOptions::equals(const SFolderReportOptions& o) const {
  return summary == o.summary && details == o.details &&
         generate_binary_files_reports == o.generate_binary_files_reports &&
         generate_identical == o.generate_identical && generate_orphans == o.generate_orphans &&
         generate_different == o.generate_different && generate_conflicts == o.generate_conflicts;
}

bool SFolderReportOptions::is_reported(int32_t status, bool orphan, bool binary) const {
  if (binary && !generate_binary_files_reports) return false;
  if (orphan && !generate_orphans) return false;
  switch (status) {
    case kDifferent:
      return generate_different;
    case kConflict:
      return generate_conflicts;
    case kIdentical:
      return generate_identical;
    default:
      return false;
  }
}

int32_t SFolderReportOptions::save(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, bool force) const {
  return write_folder_report_options(serializer, parent, element_name, *this, force);
}

int32_t SFolderReportOptions::load(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name) {
  return read_folder_report_options(serializer, parent, element_name, *this);
}

// --- XML ---------------------------------------------------------------------------------

namespace {

// One bool attribute: none, mandatory and always written; otherwise the
// reader's fallback, which the writer also leaves out unless forced.
struct BoolMember {
  QelStrLiteral key;
  bool SFolderDisplayOptions::*field;
  std::optional<bool> fallback;
};

const BoolMember kDisplayFlags[] = {
    {qel_lit(u"synchronize_selections"), &SFolderDisplayOptions::synchronize_selections, std::nullopt},
    {qel_lit(u"show_marker"), &SFolderDisplayOptions::show_marker, true},
    {qel_lit(u"show_size"), &SFolderDisplayOptions::show_size, std::nullopt},
    {qel_lit(u"show_date"), &SFolderDisplayOptions::show_date, std::nullopt},
    {qel_lit(u"show_oldestnewest"), &SFolderDisplayOptions::show_oldestnewest, true},
    {qel_lit(u"show_date_text"), &SFolderDisplayOptions::show_date_text, true},
    {qel_lit(u"show_mime"), &SFolderDisplayOptions::show_mime, std::nullopt},
    {qel_lit(u"show_diffcount"), &SFolderDisplayOptions::show_diffcount, std::nullopt},
    {qel_lit(u"indent_non_left_trees"), &SFolderDisplayOptions::indent_non_left_trees, false},
    {qel_lit(u"compare_all"), &SFolderDisplayOptions::compare_all, std::nullopt},
    {qel_lit(u"asynchronous"), &SFolderDisplayOptions::asynchronous, std::nullopt},
    {qel_lit(u"enter_orphaned_folders"), &SFolderDisplayOptions::enter_orphaned_folders, false},
    {qel_lit(u"sort_ascending"), &SFolderDisplayOptions::sort_ascending, true},
};

// The enumerations after the flags; none: always written.
struct EnumMember {
  QelStrLiteral key;
  int32_t SFolderDisplayOptions::*field;
  int32_t fallback;
  bool skipped_when_fallback;
};

const EnumMember kDisplayEnums[] = {
    {qel_lit(u"multi_role_sort"), &SFolderDisplayOptions::multi_role_sort, SFolderDisplayOptions::kSortMax, false},
    {qel_lit(u"folders_grouping"), &SFolderDisplayOptions::folders_grouping, SFolderDisplayOptions::kGroupTop, false},
    {qel_lit(u"high_order_role"), &SFolderDisplayOptions::high_order_role, QelRole::left, false},
    {qel_lit(u"sort_column_id"), &SFolderDisplayOptions::sort_column, SFolderDisplayOptions::kFilename, true},
};

bool SFolderReportOptions::*const kReportFlags[] = {
    &SFolderReportOptions::summary,
    &SFolderReportOptions::details,
    &SFolderReportOptions::generate_binary_files_reports,
    &SFolderReportOptions::generate_identical,
    &SFolderReportOptions::generate_orphans,
    &SFolderReportOptions::generate_different,
    &SFolderReportOptions::generate_conflicts,
};
const QelStrLiteral kReportKeys[] = {
    qel_lit(u"summary"),           qel_lit(u"details"),          qel_lit(u"generate_binary_files_reports"),
    qel_lit(u"generate_identical"), qel_lit(u"generate_orphans"), qel_lit(u"generate_different"),
    qel_lit(u"generate_conflicts"),
};
static_assert(std::size(kReportFlags) == std::size(kReportKeys));

}  // namespace

int32_t write_folder_display_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, const SFolderDisplayOptions& r, bool force) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  // An absent "use_font" reads as true: only true is left out.
  result = serializer.write_bool(e, QEL_STR(u"use_font"), r.use_font, force, true);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(e, QEL_STR(u"font"), r.font, force);
  if (qel_is_error(result)) return result;
  for (const BoolMember& member : kDisplayFlags) {
    result = serializer.write_bool(e, QelDescStr(member.key), r.*member.field, force, member.fallback);
    if (qel_is_error(result)) return result;
  }
  for (const EnumMember& member : kDisplayEnums) {
    std::optional<int32_t> skipped;
    if (member.skipped_when_fallback) skipped = member.fallback;
    result = serializer.write_int(e, QelDescStr(member.key), r.*member.field, force, skipped);
    if (qel_is_error(result)) return result;
  }
  return options_records::end_record(serializer, element_name, e);
}

int32_t read_folder_display_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, SFolderDisplayOptions& r) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  result = serializer.read_bool(e, QEL_STR(u"use_font"), r.use_font, true);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(e, QEL_STR(u"font"), r.font));
  if (qel_is_error(result)) return result;
  for (const BoolMember& member : kDisplayFlags) {
    result = mandatory(serializer.read_bool(e, QelDescStr(member.key), r.*member.field, member.fallback));
    if (qel_is_error(result)) return result;
  }
  for (const EnumMember& member : kDisplayEnums) {
    result = read_enum_member(serializer, e, QelDescStr(member.key), r.*member.field, member.fallback);
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

int32_t write_folder_report_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, const SFolderReportOptions& r, bool force) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  for (size_t i = 0; i < std::size(kReportFlags); ++i) {
    result = serializer.write_bool(e, QelDescStr(kReportKeys[i]), r.*kReportFlags[i], force);
    if (qel_is_error(result)) return result;
  }
  return options_records::end_record(serializer, element_name, e);
}

int32_t read_folder_report_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, SFolderReportOptions& r) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  for (size_t i = 0; i < std::size(kReportFlags); ++i) {
    result = mandatory(serializer.read_bool(e, QelDescStr(kReportKeys[i]), r.*kReportFlags[i]));
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

// --- words and script views ---------------------------------------------------------------

namespace {

const char16_t* const kSortColumnWords[] = {u"marker", u"filename",    u"size",      u"date", u"mime-type",
                                            u"result", u"action",      u"changeCount", u"dateLabel", u"path"};
const char16_t* const kGroupingWords[] = {u"none", u"top", u"bottom"};
const char16_t* const kMultiRoleWords[] = {u"none", u"min", u"max"};

template <size_t N>
QelDescStr word_of(const char16_t* const (&words)[N], int32_t value) {
  if (value >= 0 && value < static_cast<int32_t>(N)) return QelDescStr(words[value]);
  return QelDescStr(std::to_string(value).c_str(), -1, QelEncoding::utf8);
}

template <size_t N>
bool parse_word(const char16_t* const (&words)[N], const QelDescStr& text, int32_t& value) {
  for (size_t i = 0; i < N; ++i)
    if (text.compare(QelDescStr(words[i])) == 0) {
      value = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

template <const auto& Words>
bool parse_at(const QelDescStr& text, void* address) {
  return parse_word(Words, text, *static_cast<int32_t*>(address));
}
template <const auto& Words>
QelDescStr format_value(int32_t value) {
  return word_of(Words, value);
}
template <const auto& Words>
int32_t set_word(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_at<Words>);
}
template <const auto& Words>
int32_t get_word(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_value<Words>);
}

const SQelTypeDescription kSortColumnType = {&set_word<kSortColumnWords>, &get_word<kSortColumnWords>};
const SQelTypeDescription kGroupingType = {&set_word<kGroupingWords>, &get_word<kGroupingWords>};
const SQelTypeDescription kMultiRoleType = {&set_word<kMultiRoleWords>, &get_word<kMultiRoleWords>};

using Display = SFolderDisplayOptions;
using Reports = SFolderReportOptions;

// Rows sorted by exact name.
const SQelTypeMember kDisplayRows[] = {
    {QEL_STR(u"enter_orphaned_folders"), QEL_MEMBER_OFFSET(Display, enter_orphaned_folders), &qel_type_bool},
    {QEL_STR(u"folders_grouping"), QEL_MEMBER_OFFSET(Display, folders_grouping), &kGroupingType},
    {QEL_STR(u"font"), QEL_MEMBER_OFFSET(Display, font), &qel_type_string},
    {QEL_STR(u"high_order_role"), QEL_MEMBER_OFFSET(Display, high_order_role), &qx_type_role},
    {QEL_STR(u"indent_non_left_trees"), QEL_MEMBER_OFFSET(Display, indent_non_left_trees), &qel_type_bool},
    {QEL_STR(u"multi_role_sort"), QEL_MEMBER_OFFSET(Display, multi_role_sort), &kMultiRoleType},
    {QEL_STR(u"show_date"), QEL_MEMBER_OFFSET(Display, show_date), &qel_type_bool},
    {QEL_STR(u"show_date_text"), QEL_MEMBER_OFFSET(Display, show_date_text), &qel_type_bool},
    {QEL_STR(u"show_diffcount"), QEL_MEMBER_OFFSET(Display, show_diffcount), &qel_type_bool},
    {QEL_STR(u"show_marker"), QEL_MEMBER_OFFSET(Display, show_marker), &qel_type_bool},
    {QEL_STR(u"show_mime"), QEL_MEMBER_OFFSET(Display, show_mime), &qel_type_bool},
    {QEL_STR(u"show_oldestnewest"), QEL_MEMBER_OFFSET(Display, show_oldestnewest), &qel_type_bool},
    {QEL_STR(u"show_size"), QEL_MEMBER_OFFSET(Display, show_size), &qel_type_bool},
    {QEL_STR(u"sort_ascending"), QEL_MEMBER_OFFSET(Display, sort_ascending), &qel_type_bool},
    {QEL_STR(u"sort_column"), QEL_MEMBER_OFFSET(Display, sort_column), &kSortColumnType},
    {QEL_STR(u"use_font"), QEL_MEMBER_OFFSET(Display, use_font), &qel_type_bool},
};

const SQelTypeMember kReportRows[] = {
    {QEL_STR(u"details"), QEL_MEMBER_OFFSET(Reports, details), &qel_type_bool},
    {QEL_STR(u"generate_binary_files_reports"), QEL_MEMBER_OFFSET(Reports, generate_binary_files_reports),
     &qel_type_bool},
    {QEL_STR(u"generate_conflicts"), QEL_MEMBER_OFFSET(Reports, generate_conflicts), &qel_type_bool},
    {QEL_STR(u"generate_different"), QEL_MEMBER_OFFSET(Reports, generate_different), &qel_type_bool},
    {QEL_STR(u"generate_identical"), QEL_MEMBER_OFFSET(Reports, generate_identical), &qel_type_bool},
    {QEL_STR(u"generate_orphans"), QEL_MEMBER_OFFSET(Reports, generate_orphans), &qel_type_bool},
    {QEL_STR(u"summary"), QEL_MEMBER_OFFSET(Reports, summary), &qel_type_bool},
};

}  // namespace

QelDescStr folder_sort_column_word(int32_t column) { return word_of(kSortColumnWords, column); }

bool parse_folder_sort_column_word(const QelDescStr& text, int32_t& column) {
  return parse_word(kSortColumnWords, text, column);
}

const SQelTypeDescription qx_type_folder_display_options = {nullptr, nullptr, nullptr, kDisplayRows,
                                                            std::size(kDisplayRows)};
const SQelTypeDescription qx_type_folder_report_options = {nullptr, nullptr, nullptr, kReportRows,
                                                           std::size(kReportRows)};
