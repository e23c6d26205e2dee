// The folder display and report options: equalities, column commands, the
// report's choice of items, the XML forms and the script views.
#include "options/folders/options_folder_display.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_export_options.h"

// --- display ---------------------------------------------------------------------------

bool SFolderDisplayOptions::equals(const SFolderDisplayOptions& o) const { return xml_members::equal(*this, o); }

// Columns shown, font and the comparison flags are left out on purpose: two records that differ
// only in show_size have the same sorting though equals tells them apart.
bool SFolderDisplayOptions::same_sorting(const SFolderDisplayOptions& o) const {
  return sort_ascending == o.sort_ascending && multi_role_sort == o.multi_role_sort &&
         folders_grouping == o.folders_grouping && high_order_role == o.high_order_role &&
         sort_column == o.sort_column;
}

namespace {

// The flag of a column command that has one (offsets 0, 2, 3, 4 and 7).
template <class Record>
auto* column_flag(Record& record, int32_t command) {
  // The command less 9402 gives the offset, so 9405 becomes 3 and yields show_date. As a template
  // this one mapping serves both the const reader, which gets a const bool*, and the setter, which
  // gets a bool*.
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
      // The cast keeps the deduced return type the same in every branch; a bare nullptr would have
      // a type of its own and not compile.
      return static_cast<decltype(&record.show_marker)>(nullptr);
  }
}

// These three columns (9403, 9407 and 9408) have no flag in the record, so column_flag gives null
// for them and they need this separate test.
bool is_always_shown(int32_t command) {
  const int32_t offset = command - SFolderDisplayOptions::kColumnCommandFirst;
  return offset == 1 || offset == 5 || offset == 6;
}

bool is_diffcount(int32_t command) { return command - SFolderDisplayOptions::kColumnCommandFirst == 7; }

}  // namespace

// The order matters. Columns without a flag must be answered first, or the null pointer below
// would make them read as unchecked. The permission comes before the flag, so 9409 reads false
// without it even while show_diffcount is true. An unknown identifier has no flag and reads false.
bool SFolderDisplayOptions::column_command_checked(int32_t command, bool diffcount_allowed) const {
  if (is_always_shown(command)) return true;
  if (is_diffcount(command) && !diffcount_allowed) return false;
  const bool* flag = column_flag(*this, command);
  return flag && *flag;
}

// Needs no record, since the answer never depends on the current flags. A column that is always
// shown is checked yet disabled: 9403 gives true above and false here. Apart from 7, the offsets
// listed must match the cases of column_flag.
bool SFolderDisplayOptions::column_command_enabled(int32_t command, bool diffcount_allowed) {
  if (is_diffcount(command)) return diffcount_allowed;
  const int32_t offset = command - SFolderDisplayOptions::kColumnCommandFirst;
  return offset == 0 || offset == 2 || offset == 3 || offset == 4;
}

// The permission for the count of differences is not consulted here: the flag is stored as given,
// and column_command_checked applies the permission when it is read.
void SFolderDisplayOptions::set_column_command(int32_t command, bool checked) {
  if (bool* flag = column_flag(*this, command)) *flag = checked;
}

int32_t SFolderDisplayOptions::save(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, bool force) const {
  return write_folder_display_options(serializer, parent, element_name, *this, force);
}

// Reads straight into this record, so a failed load can leave it partly changed; a caller that
// needs the old values must load into a copy.
int32_t SFolderDisplayOptions::load(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name) {
  return read_folder_display_options(serializer, parent, element_name, *this);
}

// --- reports ---------------------------------------------------------------------------

bool SFolderReportOptions::equals(const SFolderReportOptions& o) const { return xml_members::equal(*this, o); }

// The binary and orphan tests can only refuse; an item that passes both still needs its status's
// flag. With the defaults a different orphan is refused because generate_orphans is off; once that
// is on, generate_different decides and it is reported. An unknown status is never reported.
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

// --- words and script views ---------------------------------------------------------------

namespace {

// A word's position is its SortColumn value, for example "changeCount" at 7 for kChangeCount. The
// XML stores that number, so reordering the words would change what scripts see for existing
// settings; a new word belongs at the end, together with its enumerator.
const char16_t* const kSortColumnWords[] = {u"marker", u"filename",    u"size",      u"date", u"mime-type",
                                            u"result", u"action",      u"changeCount", u"dateLabel", u"path"};
const char16_t* const kGroupingWords[] = {u"none", u"top", u"bottom"};
const char16_t* const kMultiRoleWords[] = {u"none", u"min", u"max"};

// Stored numbers are not checked against the list when read, so a value may lie outside it: 3 with
// the three grouping words gives the text "3" instead of reading past the array.
template <size_t N>
QelDescStr word_of(const char16_t* const (&words)[N], int32_t value) {
  if (value >= 0 && value < static_cast<int32_t>(N)) return QelDescStr(words[value]);
  return QelDescStr(std::to_string(value).c_str(), -1, QelEncoding::utf8);
}

// On failure the value is left untouched. Only the listed words are accepted, so the decimal text
// that word_of gives for an outside value is refused here.
template <size_t N>
bool parse_word(const char16_t* const (&words)[N], const QelDescStr& text, int32_t& value) {
  for (size_t i = 0; i < N; ++i)
    if (text.compare(QelDescStr(words[i])) == 0) {
      value = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

// Taking the word list as a template argument makes each instance a plain function whose address
// can be passed on without any state. The address must be that of an int32_t, which is why the
// record's enumeration fields are declared as int32_t.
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

// The setter and getter are both bound to the same list, so a word read by a script can be
// assigned back.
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

// Made from visit_members, so a member added there appears here too. The vector must stay
// unchanged and be defined before qx_type_folder_report_options, which keeps a pointer to its
// elements and takes their count while being initialised.
const std::vector<SQelTypeMember> kReportRows = xml_members::script_rows<Reports>();

}  // namespace

QelDescStr folder_sort_column_word(int32_t column) { return word_of(kSortColumnWords, column); }

bool parse_folder_sort_column_word(const QelDescStr& text, int32_t& column) {
  return parse_word(kSortColumnWords, text, column);
}

// The rows are written by hand because they depart from the XML form: "sort_column" is stored as
// "sort_column_id", and the numbers appear as words. A new member therefore needs a row of its own
// to be visible to scripts.
const SQelTypeDescription qx_type_folder_display_options = {nullptr, nullptr, nullptr, kDisplayRows,
                                                            std::size(kDisplayRows)};
// The count is known only at run time, so the braces require the explicit cast; the array's
// constant size above does not.
const SQelTypeDescription qx_type_folder_report_options = {nullptr, nullptr, nullptr, kReportRows.data(),
                                                           static_cast<uint32_t>(kReportRows.size())};
