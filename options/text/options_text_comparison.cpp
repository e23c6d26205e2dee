// The text comparison options: XML form, script tables, equality and the
// flag commands of the text document.
#include "options/text/options_text_comparison.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/text/options_text_script_types.h"

namespace {

// Keys and script names alike.
#define QX_KEY(function, text)                   \
  const QelDescStr& function() {                 \
    static const QelDescStr key = QEL_STR(text); \
    return key;                                  \
  }
QX_KEY(ws_start_key, u"match_whitespaces_at_start")
QX_KEY(ws_middle_key, u"match_whitespaces_in_middle")
QX_KEY(ws_end_key, u"match_whitespaces_at_end")
QX_KEY(blank_lines_key, u"blank_lines_as_empty_lines")
QX_KEY(match_case_key, u"match_case")
QX_KEY(line_endings_key, u"match_line_endings")
QX_KEY(ignorable_key, u"ignore_ignorable_lines")
QX_KEY(side2_key, u"equivalent_texts_source_side2")
QX_KEY(side3_key, u"equivalent_texts_source_side3")
QX_KEY(security_key, u"security_space")
QX_KEY(line_level_key, u"line_level")
QX_KEY(word_level_key, u"word_level")
QX_KEY(char_level_key, u"char_level")
QX_KEY(join_key, u"join_if_nb_less")
#undef QX_KEY

// The six flags that are always written and must be present, in order.
struct SMandatoryFlag {
  const QelDescStr& (*key)();
  bool SQelTextOptions::*member;
};
const SMandatoryFlag kMandatoryFlags[] = {
    {&ws_start_key, &SQelTextOptions::match_whitespaces_at_start},
    {&ws_middle_key, &SQelTextOptions::match_whitespaces_in_middle},
    {&ws_end_key, &SQelTextOptions::match_whitespaces_at_end},
    {&blank_lines_key, &SQelTextOptions::blank_lines_as_empty_lines},
    {&match_case_key, &SQelTextOptions::match_case},
    {&line_endings_key, &SQelTextOptions::match_line_endings},
};

// A side number read with its default; one out of range is malformed and
// leaves the member as it was.
int32_t read_side(XmlSerializer& serializer, const XmlSerializer::Node* element, const QelDescStr& key,
                  int32_t& member, bool (*valid)(int32_t)) {
  int32_t value = 0;
  const int32_t result = serializer.read_int(element, key, value, 1);
  if (qel_is_error(result)) return result;
  if (!valid(value)) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  member = value;
  return QEL_OK;
}

// --- script types ------------------------------------------------------------------

bool parse_escapement(const QelDescStr& text, void* address) {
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
QelDescStr format_escapement(int32_t value) {
  return value == SInclusiveTextLookAndFeel::kEscapeXml ? QEL_STR(u"xml") : QEL_STR(u"none");
}
int32_t set_escapement(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_escapement);
}
int32_t get_escapement(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_escapement);
}
const SQelTypeDescription kEscapementType = {&set_escapement, &get_escapement};

bool parse_side2(const QelDescStr& text, void* address) {
  return options_text_script::parse_number_in(text, address, &text_comparison_side2_valid);
}
bool parse_side3(const QelDescStr& text, void* address) {
  return options_text_script::parse_number_in(text, address, &text_comparison_side3_valid);
}
int32_t set_side2(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_side2);
}
int32_t set_side3(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_side3);
}
const SQelTypeDescription kSide2Type = {&set_side2, &options_text_script::get_int32};
const SQelTypeDescription kSide3Type = {&set_side3, &options_text_script::get_int32};

using Look = SInclusiveTextLookAndFeel;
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

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");
static_assert(sizeof(Look::conflict_markers2) == sizeof(uint32_t), "the masks are seen as 32-bit unsigned numbers");

}  // namespace

const SQelTypeDescription qx_type_inclusive_text_look_and_feel = {nullptr, nullptr, nullptr, kLookRows,
                                                                  std::size(kLookRows)};
const SQelTypeDescription qx_type_text_comparison_options = {nullptr, nullptr, nullptr, kOptionsRows,
                                                             std::size(kOptionsRows)};

bool text_comparison_side2_valid(int32_t side) { return side == 1 || side == 2; }
bool text_comparison_side3_valid(int32_t side) { return side >= 0 && side <= 2; }

int32_t write_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const STextComparisonOptions& options,
                                      uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SMandatoryFlag& flag : kMandatoryFlags) {
    result = serializer.write_bool(element, flag.key(), options.*flag.member, true);
    if (qel_is_error(result)) return result;
  }
  const Options defaults;
  const auto write_flag = [&](const QelDescStr& key, bool value, bool default_value) {
    return serializer.write_bool(element, key, value, force, default_value);
  };
  const auto write_number = [&](const QelDescStr& key, int32_t value, int32_t default_value) {
    return serializer.write_int(element, key, value, force, default_value);
  };
  if (qel_is_error(result = write_flag(ignorable_key(), options.ignore_ignorable_lines,
                                       defaults.ignore_ignorable_lines)) ||
      qel_is_error(result = write_number(side2_key(), options.equivalent_texts_source_side2,
                                         defaults.equivalent_texts_source_side2)) ||
      qel_is_error(result = write_number(side3_key(), options.equivalent_texts_source_side3,
                                         defaults.equivalent_texts_source_side3)) ||
      qel_is_error(result = write_number(security_key(), options.security_space, defaults.security_space)) ||
      qel_is_error(result = write_flag(line_level_key(), options.line_level, defaults.line_level)) ||
      qel_is_error(result = write_flag(word_level_key(), options.word_level, defaults.word_level)) ||
      qel_is_error(result = write_flag(char_level_key(), options.char_level, defaults.char_level)) ||
      qel_is_error(result = write_number(join_key(), options.join_if_nb_less, defaults.join_if_nb_less)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, STextComparisonOptions& options) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const SMandatoryFlag& flag : kMandatoryFlags) {
    result = options_records::mandatory(serializer.read_bool(element, flag.key(), options.*flag.member));
    if (qel_is_error(result)) return result;
  }
  const Options defaults;
  if (qel_is_error(result = serializer.read_bool(element, ignorable_key(), options.ignore_ignorable_lines,
                                                 defaults.ignore_ignorable_lines)) ||
      qel_is_error(result = read_side(serializer, element, side2_key(), options.equivalent_texts_source_side2,
                                      &text_comparison_side2_valid)) ||
      qel_is_error(result = read_side(serializer, element, side3_key(), options.equivalent_texts_source_side3,
                                      &text_comparison_side3_valid)) ||
      qel_is_error(result = serializer.read_int(element, security_key(), options.security_space,
                                                defaults.security_space)) ||
      qel_is_error(result = serializer.read_bool(element, line_level_key(), options.line_level, defaults.line_level)) ||
      qel_is_error(result = serializer.read_bool(element, word_level_key(), options.word_level, defaults.word_level)) ||
      qel_is_error(result = serializer.read_bool(element, char_level_key(), options.char_level, defaults.char_level)) ||
      qel_is_error(result = serializer.read_int(element, join_key(), options.join_if_nb_less,
                                                defaults.join_if_nb_less)))
    return result;
  return QEL_OK;
}

bool text_comparison_options_equal(const STextComparisonOptions& first, const STextComparisonOptions& second) {
  return first.is_equal(second);
}

bool text_comparison_options_differ(const STextComparisonOptions& first, const STextComparisonOptions& second) {
  return !first.is_comparison_equal(second);
}

bool* text_comparison_command_flag(STextComparisonOptions& options, const QelDescStr& command) {
  static const char16_t* const kCommands[] = {
      u"ID_OPTIONS_IGNORE_WS_START", u"ID_OPTIONS_IGNORE_WS_MIDDLE",  u"ID_OPTIONS_IGNORE_WS_END",
      u"ID_OPTIONS_BLANK_LINES_EMPTY", u"ID_OPTIONS_IGNORE_CASE", u"ID_OPTIONS_IGNORE_EOL",
  };
  static_assert(std::size(kCommands) == std::size(kMandatoryFlags), "one command per matching flag");
  for (size_t i = 0; i < std::size(kCommands); ++i)
    if (command.compare(QelDescStr(kCommands[i])) == 0) return &(options.*kMandatoryFlags[i].member);
  return nullptr;
}

bool invert_text_comparison_flag(const STextComparisonOptions& options, const QelDescStr& command,
                                 STextComparisonOptions& copy) {
  copy = options;
  bool* flag = text_comparison_command_flag(copy, command);
  if (!flag) return false;
  *flag = !*flag;
  return true;
}
