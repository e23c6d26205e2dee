// The display and report records of the text document options.
#include "options/text/options_text_decorations.h"

#include <iterator>
#include <vector>

#include "options/text/options_text_script_types.h"

namespace {

// --- script types ------------------------------------------------------------------

const char16_t* const kKindWords[] = {u"none", u"background", u"underline", u"strikethrough"};

// The position of the word is the stored number, so kKindWords must keep the order of the
// QxTextDecorationKind constants: "underline" is at index 2, which is kUnderline.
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
  // The test guards the array index: kind 7 would otherwise read past the four words, and is shown
  // as "7" instead.
  if (text_decoration_kind_valid(kind)) return QelDescStr(kKindWords[kind]);
  QelDescStr text;
  (void)text.append_int64(kind, 10);
  return text;
}
// Only the four words are parsed; a number shown by format_kind for an unknown kind is not taken
// back by parse_kind.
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
// The four decorations share one description and differ only in offset. The last row is a flag
// that visit_members leaves out, so it is listed by hand here.
const SQelTypeMember kDisplayRows[] = {
    QX_SUB(STextDecorationOptions, changed_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, deleted_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, ignored_change_text_decorations, qx_type_text_decoration),
    QX_SUB(STextDecorationOptions, inserted_text_decorations, qx_type_text_decoration),
    QX_ROW(STextDecorationOptions, language, qel_type_string),
    QX_ROW(STextDecorationOptions, treat_changed_as_inserted_deleted, qel_type_bool),
};
#undef QX_SUB
#undef QX_ROW

// Built from the record's visit_members when the program starts. It must stay above
// qx_type_text_report_options, which takes its pointer and count: objects in one source file are
// initialized in order of definition. Being const, the vector never reallocates, so that pointer
// stays good.
const std::vector<SQelTypeMember> kReportRows = xml_members::script_rows<STextReportOptions>();

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");

}  // namespace

const SQelTypeDescription qx_type_text_decoration = {nullptr, nullptr, nullptr, kDecorationRows,
                                                     std::size(kDecorationRows)};
const SQelTypeDescription qx_type_text_decoration_options = {nullptr, nullptr, nullptr, kDisplayRows,
                                                             std::size(kDisplayRows)};
const SQelTypeDescription qx_type_text_report_options = {nullptr, nullptr, nullptr, kReportRows.data(),
                                                         static_cast<uint32_t>(kReportRows.size())};

// The flag is compared separately because visit_members does not visit it, so the member-wise
// comparison cannot see it. Another member kept out of the XML form would need its own test here.
bool STextDecorationOptions::operator==(const STextDecorationOptions& other) const {
  return treat_changed_as_inserted_deleted == other.treat_changed_as_inserted_deleted &&
         xml_members::equal(*this, other);
}

// Relies on the constants being contiguous from 0 to 3: -1 and 4 are refused. The XML reader and
// format_kind both depend on this test.
bool text_decoration_kind_valid(int32_t kind) {
  return kind >= QxTextDecorationKind::kNone && kind <= QxTextDecorationKind::kStrikethrough;
}
