// The display and report records of the text document options.
#include "options/text/options_text_decorations.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/text/options_text_script_types.h"

namespace {

#define QX_KEY(function, text)                   \
  const QelDescStr& function() {                 \
    static const QelDescStr key = QEL_STR(text); \
    return key;                                  \
  }
QX_KEY(colour_key, u"do_colour_text")
QX_KEY(kind_key, u"decoration_kind")
QX_KEY(language_key, u"language")
QX_KEY(inserted_name, u"inserted_text_decorations")
QX_KEY(deleted_name, u"deleted_text_decorations")
QX_KEY(changed_name, u"changed_text_decorations")
QX_KEY(ignored_name, u"ignored_change_text_decorations")
#undef QX_KEY

// The decorations in their written order.
struct SDecorationMember {
  const QelDescStr& (*name)();
  STextDecoration STextDecorationOptions::*member;
};
const SDecorationMember kDecorations[] = {
    {&inserted_name, &STextDecorationOptions::inserted_text_decorations},
    {&deleted_name, &STextDecorationOptions::deleted_text_decorations},
    {&changed_name, &STextDecorationOptions::changed_text_decorations},
    {&ignored_name, &STextDecorationOptions::ignored_change_text_decorations},
};

// The report members in their written order; a member with a default is
// optional, the others mandatory.
struct SReportMember {
  const char16_t* key;
  bool STextReportOptions::*flag;
  int32_t STextReportOptions::*number;
  bool optional;
};
const SReportMember kReportMembers[] = {
    {u"summary", &STextReportOptions::summary, nullptr, false},
    {u"details", &STextReportOptions::details, nullptr, false},
    {u"no_syntax_colouring", &STextReportOptions::no_syntax_colouring, nullptr, true},
    {u"identical_parts_as_single_column", &STextReportOptions::identical_parts_as_single_column, nullptr, true},
    {u"unchanged_of_interest", &STextReportOptions::unchanged_of_interest, nullptr, false},
    {u"ignored_of_interest", &STextReportOptions::ignored_of_interest, nullptr, false},
    {u"difference_of_interest", &STextReportOptions::difference_of_interest, nullptr, false},
    {u"conflict_of_interest", &STextReportOptions::conflict_of_interest, nullptr, false},
    {u"context_outside_of_interest", nullptr, &STextReportOptions::context_outside_of_interest, false},
    {u"unchanged_block_max_length", nullptr, &STextReportOptions::unchanged_block_max_length, false},
    {u"inserted_block_max_length", nullptr, &STextReportOptions::inserted_block_max_length, false},
    {u"changed_block_max_length", nullptr, &STextReportOptions::changed_block_max_length, false},
    {u"show_skipped_lines", &STextReportOptions::show_skipped_lines, nullptr, false},
};

// --- script types ------------------------------------------------------------------

const char16_t* const kKindWords[] = {u"none", u"background", u"underline", u"strikethrough"};

bool parse_kind(const QelDescStr& text, void* address) {
  for (size_t i = 0; i < std::size(kKindWords); ++i)
    if (text == QelDescStr(kKindWords[i])) {
      *static_cast<int32_t*>(address) = static_cast<int32_t>(i);
      return true;
    }
  return false;
}
// A kind outside the four (never read from a file) shows as its number.
QelDescStr format_kind(int32_t kind) {
  if (text_decoration_kind_valid(kind)) return QelDescStr(kKindWords[kind]);
  QelDescStr text;
  (void)text.append_int64(kind, 10);
  return text;
}
int32_t set_kind(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_kind);
}
int32_t get_kind(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_kind);
}
const SQelTypeDescription kKindType = {&set_kind, &get_kind};

#define QX_ROW(record, member, type) {QEL_STR(u## #member), QEL_MEMBER_OFFSET(record, member), &type}
#define QX_SUB(record, member, type) {QEL_STR(u## #member), QEL_MEMBER_OFFSET(record, member), &type, 0}
// Sorted by exact name.
const SQelTypeMember kDecorationRows[] = {
    QX_ROW(STextDecoration, decoration_kind, kKindType),
    QX_ROW(STextDecoration, do_colour_text, qel_type_bool),
};
const SQelTypeMember kDisplayRows[] = {
    QX_SUB(STextDecorationOptions, changed_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, deleted_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, ignored_change_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, inserted_text_decorations, qx_type_text_decoration),
    QX_ROW(STextDecorationOptions, language, qel_type_string),
    QX_ROW(STextDecorationOptions, treat_changed_as_inserted_deleted, qel_type_bool),
};
const SQelTypeMember kReportRows[] = {
    QX_ROW(STextReportOptions, changed_block_max_length, qel_type_int32),
    QX_ROW(STextReportOptions, conflict_of_interest, qel_type_bool),
    QX_ROW(STextReportOptions, context_outside_of_interest, qel_type_int32),
    QX_ROW(STextReportOptions, details, qel_type_bool),
    QX_ROW(STextReportOptions, difference_of_interest, qel_type_bool),
    QX_ROW(STextReportOptions, identical_parts_as_single_column, qel_type_bool),
    QX_ROW(STextReportOptions, ignored_of_interest, qel_type_bool),
    QX_ROW(STextReportOptions, inserted_block_max_length, qel_type_int32),
    QX_ROW(STextReportOptions, no_syntax_colouring, qel_type_bool),
    QX_ROW(STextReportOptions, show_skipped_lines, qel_type_bool),
    QX_ROW(STextReportOptions, summary, qel_type_bool),
    QX_ROW(STextReportOptions, unchanged_block_max_length, qel_type_int32),
    QX_ROW(STextReportOptions, unchanged_of_interest, qel_type_bool),
};
#undef QX_SUB
#undef QX_ROW

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");

}  // namespace

const SQelTypeDescription qx_type_text_decoration = {nullptr, nullptr, nullptr, kDecorationRows,
                                                     std::size(kDecorationRows)};
const SQelTypeDescription qx_type_text_decoration_options = {nullptr, nullptr, nullptr, kDisplayRows,
                                                             std::size(kDisplayRows)};
const SQelTypeDescription qx_type_text_report_options = {nullptr, nullptr, nullptr, kReportRows,
                                                         std::size(kReportRows)};

bool STextDecorationOptions::operator==(const STextDecorationOptions& other) const {
  return language.compare(other.language) == 0 && inserted_text_decorations == other.inserted_text_decorations &&
         deleted_text_decorations == other.deleted_text_decorations &&
         changed_text_decorations == other.changed_text_decorations &&
         ignored_change_text_decorations == other.ignored_change_text_decorations &&
         treat_changed_as_inserted_deleted == other.treat_changed_as_inserted_deleted;
}

bool text_decoration_kind_valid(int32_t kind) {
  return kind >= QxTextDecorationKind::kNone && kind <= QxTextDecorationKind::kStrikethrough;
}

// --- decoration ----------------------------------------------------------------------

int32_t write_text_decoration(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              const STextDecoration& record, uint32_t) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_bool(element, colour_key(), record.do_colour_text, true)) ||
      qel_is_error(result = serializer.write_int(element, kind_key(), record.decoration_kind, true)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_decoration(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             STextDecoration& record) {
  using options_records::mandatory;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(element, colour_key(), record.do_colour_text));
  if (qel_is_error(result)) return result;
  int32_t kind = 0;
  result = mandatory(serializer.read_int(element, kind_key(), kind));
  if (qel_is_error(result)) return result;
  if (!text_decoration_kind_valid(kind)) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  record.decoration_kind = kind;
  return QEL_OK;
}

// --- display -------------------------------------------------------------------------

int32_t write_text_decorations(XmlSerializer& serializer, XmlSerializer::Node* parent,
                               const QelDescStr& element_name, const STextDecorationOptions& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SDecorationMember& decoration : kDecorations) {
    result = write_text_decoration(serializer, element, decoration.name(), record.*decoration.member, mode);
    if (qel_is_error(result)) return result;
  }
  result = serializer.write_string(element, language_key(), record.language, true);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_decorations(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              STextDecorationOptions& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SDecorationMember& decoration : kDecorations) {
    result = options_records::kept(
        read_text_decoration(serializer, element, decoration.name(), record.*decoration.member));
    if (qel_is_error(result)) return result;
  }
  return options_records::mandatory(serializer.read_string(element, language_key(), record.language));
}

// --- reports -------------------------------------------------------------------------

int32_t write_text_report_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const STextReportOptions& record, uint32_t mode) {
  const STextReportOptions defaults;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SReportMember& member : kReportMembers) {
    const QelDescStr key(member.key);
    const bool force = !member.optional || mode != 0;
    if (member.flag)
      result = serializer.write_bool(element, key, record.*member.flag, force, defaults.*member.flag);
    else
      result = serializer.write_int(element, key, record.*member.number, force, defaults.*member.number);
    if (qel_is_error(result)) return result;
  }
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_report_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, STextReportOptions& record) {
  const STextReportOptions defaults;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SReportMember& member : kReportMembers) {
    const QelDescStr key(member.key);
    if (member.flag)
      result = member.optional ? serializer.read_bool(element, key, record.*member.flag, defaults.*member.flag)
                               : options_records::mandatory(serializer.read_bool(element, key, record.*member.flag));
    else
      result = options_records::mandatory(serializer.read_int(element, key, record.*member.number));
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}
