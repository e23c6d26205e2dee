// The text comparison options: XML form, script tables, equality and the
// flag commands of the text document.
#include "options/text/options_text_comparison.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/text/options_text_script_types.h"
#include "xml/xml_members.h"

namespace {

// --- script types ------------------------------------------------------------------

bool parse_escapement(const QelDescStr& text, void* address) {
  // The member is written only once a word has matched, so a refused text leaves the old value in
  // place. The match is exact: "XML" is not "xml".
  int32_t& member = *static_cast<int32_t*>(address);
  if (text == QEL_STR(u"none")) {
    member = SInclusiveTextLookAndFeel::kEscapeNone;
    return true;
  }
  if (text == QEL_STR(u"xml")) {
    member = SInclusiveTextLookAndFeel::kEscapeXml;
    return true;
  }
  return false;
}
// Two-way choice with "none" as the fallback: a number other than kEscapeXml is shown to scripts
// as "none", not as an error.
QelDescStr format_escapement(int32_t value) {
  return value == SInclusiveTextLookAndFeel::kEscapeXml ? QEL_STR(u"xml") : QEL_STR(u"none");
}
// Adapter with the signature the type table calls for. The parser reports a refusal only by
// answering false; turning that into a script error is left to set_member_by_parser.
int32_t set_escapement(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_escapement);
}
int32_t get_escapement(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_escapement);
}
// Setter first, getter second. No member rows are given, because the value is a single word and
// not an object.
const SQelTypeDescription kEscapementType = {&set_escapement, &get_escapement};

// Uses the same range test as the XML member of this name, so scripts and files accept the same
// numbers.
bool parse_side2(const QelDescStr& text, void* address) {
  return options_text_script::parse_number_in(text, address, &text_comparison_side2_valid);
}
bool parse_side3(const QelDescStr& text, void* address) {
  return options_text_script::parse_number_in(text, address, &text_comparison_side3_valid);
}
// The setter receives no range from the table row, so each range needs a setter and a parser of
// its own.
int32_t set_side2(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_side2);
}
int32_t set_side3(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_side3);
}
// Only writing depends on the range, so both side types share one plain number getter.
const SQelTypeDescription kSide2Type = {&set_side2, &options_text_script::get_int32};
const SQelTypeDescription kSide3Type = {&set_side3, &options_text_script::get_int32};

using Look = SInclusiveTextLookAndFeel;
// The script name is made from the field name, so the two cannot drift apart: conflict_markers2
// becomes u"conflict_markers2". Renaming a field therefore also renames it for scripts.
#define QX_ROW(record, member, type) {QEL_STR(u## #member), QEL_MEMBER_OFFSET(record, member), &type}
// Sorted by exact name.
const SQelTypeMember kLookRows[] = {
    QX_ROW(Look, conflict_after_ancestor, qel_type_string),
    QX_ROW(Look, conflict_after_left, qel_type_string),
    QX_ROW(Look, conflict_after_right, qel_type_string),
    QX_ROW(Look, conflict_before_ancestor, qel_type_string),
    QX_ROW(Look, conflict_before_left, qel_type_string),
    QX_ROW(Look, conflict_before_right, qel_type_string),
    QX_ROW(Look, conflict_markers2, qel_type_uint32),
    QX_ROW(Look, conflict_markers3, qel_type_uint32),
    QX_ROW(Look, inline_conflict_after_ancestor, qel_type_string),
    QX_ROW(Look, inline_conflict_after_left, qel_type_string),
    QX_ROW(Look, inline_conflict_after_right, qel_type_string),
    QX_ROW(Look, inline_conflict_before_ancestor, qel_type_string),
    QX_ROW(Look, inline_conflict_before_left, qel_type_string),
    QX_ROW(Look, inline_conflict_before_right, qel_type_string),
    QX_ROW(Look, text_escapement, kEscapementType),
};

using Options = STextComparisonOptions;
// Rows follow the alphabet, not the XML order, so a new member goes to its sorted place. The look
// and feel row nests a whole object at its offset; only the address of its description is needed,
// which is why that description may be defined further down.
const SQelTypeMember kOptionsRows[] = {
    QX_ROW(Options, blank_lines_as_empty_lines, qel_type_bool),
    QX_ROW(Options, char_level, qel_type_bool),
    QX_ROW(Options, equivalent_texts_source_side2, kSide2Type),
    QX_ROW(Options, equivalent_texts_source_side3, kSide3Type),
    QX_ROW(Options, ignore_ignorable_lines, qel_type_bool),
    {QEL_STR(u"inclusive_text_look_and_feel"), QEL_MEMBER_OFFSET(Options, inclusive_text_look_and_feel),
     &qx_type_inclusive_text_look_and_feel, 0},
    QX_ROW(Options, join_if_nb_less, qel_type_int32),
    QX_ROW(Options, line_level, qel_type_bool),
    QX_ROW(Options, match_case, qel_type_bool),
    QX_ROW(Options, match_line_endings, qel_type_bool),
    QX_ROW(Options, match_whitespaces_at_end, qel_type_bool),
    QX_ROW(Options, match_whitespaces_at_start, qel_type_bool),
    QX_ROW(Options, match_whitespaces_in_middle, qel_type_bool),
    QX_ROW(Options, security_space, qel_type_int32),
    QX_ROW(Options, word_level, qel_type_bool),
};
#undef QX_ROW

// The table rows hold an offset and a type but no C++ field type, so a field of another width
// would not be noticed by the compiler without these checks.
static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");
static_assert(sizeof(Look::conflict_markers2) == sizeof(uint32_t), "the masks are seen as 32-bit unsigned numbers");

}  // namespace

// Has rows in place of a setter and getter: scripts reach the members one by one. The header's
// extern declaration is what gives this const object external linkage, so that include must stay.
const SQelTypeDescription qx_type_inclusive_text_look_and_feel = {nullptr, nullptr, nullptr, kLookRows,
                                                                  std::size(kLookRows)};
const SQelTypeDescription qx_type_text_comparison_options = {nullptr, nullptr, nullptr, kOptionsRows,
                                                             std::size(kOptionsRows)};

// These two predicates serve both the XML view and the script parsers; changing a range here
// changes both at once. Side 0 fails here but passes the three-way test below, and 3 fails both.
bool text_comparison_side2_valid(int32_t side) { return side == 1 || side == 2; }
bool text_comparison_side3_valid(int32_t side) { return side >= 0 && side <= 2; }

int32_t write_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const STextComparisonOptions& options,
                                      uint32_t mode) {
  // The member view holds a plain reference so that one visit_members can serve reading and
  // writing. The cast holds good only while the writing visitor leaves the members alone: changing
  // a record defined const would be undefined behaviour.
  const STextComparisonMembers members{const_cast<STextComparisonOptions&>(options)};
  return xml_members::write_record(serializer, parent, element_name, members, mode);
}

int32_t read_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, STextComparisonOptions& options) {
  // The view refers to the caller's record, so values land there as they are read. A caller that
  // needs all or nothing should read into a copy and assign it on success.
  STextComparisonMembers members{options};
  return xml_members::read_record(serializer, parent, element_name, members);
}

bool text_comparison_options_equal(const STextComparisonOptions& first, const STextComparisonOptions& second) {
  return first.is_equal(second);
}

// Not the opposite of the equality test above: two records that differ only in conflict_after_left
// are unequal, yet this answers false, as the look and feel does not affect the comparison.
bool text_comparison_options_differ(const STextComparisonOptions& first, const STextComparisonOptions& second) {
  return !first.is_comparison_equal(second);
}

// The pointer returned leads into the given record and is valid only as long as that record lives.
bool* text_comparison_command_flag(STextComparisonOptions& options, const QelDescStr& command) {
  static const char16_t* const kCommands[] = {
      u"ID_OPTIONS_IGNORE_WS_START", u"ID_OPTIONS_IGNORE_WS_MIDDLE",  u"ID_OPTIONS_IGNORE_WS_END",
      u"ID_OPTIONS_BLANK_LINES_EMPTY", u"ID_OPTIONS_IGNORE_CASE", u"ID_OPTIONS_IGNORE_EOL",
  };
  // Paired with kCommands by position. The assertion below checks only the lengths, so swapping
  // two entries would compile and invert the wrong flag. Most commands say "ignore" where the flag
  // says "match", so ignoring case is on when match_case is false.
  bool* const flags[] = {&options.match_whitespaces_at_start, &options.match_whitespaces_in_middle,
                         &options.match_whitespaces_at_end,   &options.blank_lines_as_empty_lines,
                         &options.match_case,                 &options.match_line_endings};
  static_assert(std::size(kCommands) == std::size(flags), "one command per matching flag");
  for (size_t i = 0; i < std::size(kCommands); ++i)
    if (command.compare(QelDescStr(kCommands[i])) == 0) return flags[i];
  return nullptr;
}

bool invert_text_comparison_flag(const STextComparisonOptions& options, const QelDescStr& command,
                                 STextComparisonOptions& copy) {
  // Copied before the lookup so that the flag found lies in the copy and the original stays as it
  // is. With match_case true, "ID_OPTIONS_IGNORE_CASE" gives a copy with match_case false.
  copy = options;
  bool* flag = text_comparison_command_flag(copy, command);
  if (!flag) return false;
  *flag = !*flag;
  return true;
}
