#pragma once
// The text comparison options in the settings and in scripts: the XML form
// of the engine's record (diff/text/qel_text_options.h), the script member
// tables of the record and of its look and feel, the two equality tests the
// text document relies on, and the menu commands that invert one of the
// six matching flags.
//
// XML form, in the element its owner names (the "comparison" section of the
// text document options; older saved documents "differentiation-options"):
//   match_whitespaces_at_start   bool, mandatory, always written
//   match_whitespaces_in_middle  bool, mandatory, always written
//   match_whitespaces_at_end     bool, mandatory, always written
//   blank_lines_as_empty_lines   bool, mandatory, always written
//   match_case                   bool, mandatory, always written
//   match_line_endings           bool, mandatory, always written
//   ignore_ignorable_lines       bool, "yes"
//   equivalent_texts_source_side2  int, 1: 1 left, 2 right
//   equivalent_texts_source_side3  int, 1: 0 ancestor, 1 left, 2 right
//   security_space               int, 0
//   line_level                   bool, "yes"
//   word_level                   bool, "yes"
//   char_level                   bool, "no"
//   join_if_nb_less              int, 3
// Members with a default are left out when equal to it unless the mode
// forces every member. The look and feel is not part of the form: a read
// leaves it as it was.
//
// Scripts see the record with the fifteen members above under their names
// plus "inclusive_text_look_and_feel", an object with the fifteen members of
// the look and feel ("text_escapement" as the words "none" and "xml"). A
// side number outside its range is refused with "invalid value '$0'".
#include <cstdint>

#include "diff/text/qel_text_options.h"
#include "foundation/core/qel_desc_str.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

// The valid side numbers: two-way 1 left and 2 right, three-way 0 ancestor,
// 1 left and 2 right.
bool text_comparison_side2_valid(int32_t side);
bool text_comparison_side3_valid(int32_t side);

// The members of the element in its order (the engine's record holds them;
// this view describes them once); the six matching flags first, in the
// order of their menu commands.
struct STextComparisonMembers {
  STextComparisonOptions& o;

  template <class V>
  void visit_members(V& v) {
    using xml_members::Presence;
    static const STextComparisonOptions defaults;
    v.mandatory(u"match_whitespaces_at_start", o.match_whitespaces_at_start);
    v.mandatory(u"match_whitespaces_in_middle", o.match_whitespaces_in_middle);
    v.mandatory(u"match_whitespaces_at_end", o.match_whitespaces_at_end);
    v.mandatory(u"blank_lines_as_empty_lines", o.blank_lines_as_empty_lines);
    v.mandatory(u"match_case", o.match_case);
    v.mandatory(u"match_line_endings", o.match_line_endings);
    v.optional(u"ignore_ignorable_lines", o.ignore_ignorable_lines, defaults.ignore_ignorable_lines);
    v.enumerated(u"equivalent_texts_source_side2", o.equivalent_texts_source_side2, Presence::optional,
                 text_comparison_side2_valid, defaults.equivalent_texts_source_side2);
    v.enumerated(u"equivalent_texts_source_side3", o.equivalent_texts_source_side3, Presence::optional,
                 text_comparison_side3_valid, defaults.equivalent_texts_source_side3);
    v.optional(u"security_space", o.security_space, defaults.security_space);
    v.optional(u"line_level", o.line_level, defaults.line_level);
    v.optional(u"word_level", o.word_level, defaults.word_level);
    v.optional(u"char_level", o.char_level, defaults.char_level);
    v.optional(u"join_if_nb_less", o.join_if_nb_less, defaults.join_if_nb_less);
  }
};

// Begins the element, writes the members in the order above and ends it;
// the first code of QEL_ERR_FIRST or more is returned with the element left
// open. A non-zero mode writes every member.
int32_t write_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const STextComparisonOptions& options,
                                      uint32_t mode);
// Opens the element (its failure returned as it is: QEL_ERR_XML_NODE when
// it is absent), then reads the members in order. A missing flag of the
// six mandatory ones gives QEL_ERR_BAD_FORMAT with the thread's description
// cleared; a missing optional member takes its default; a value that is
// not "yes"/"no" or a decimal number, or a side number out of its range,
// gives QEL_ERR_BAD_FORMAT with that member unchanged. Members read before
// a failure keep their new values.
int32_t read_text_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, STextComparisonOptions& options);

// Every member equal, the look and feel with its escapement included.
bool text_comparison_options_equal(const STextComparisonOptions& first, const STextComparisonOptions& second);
// Whether a change from one record to the other calls for a new comparison:
// a member other than the look and feel differs.
bool text_comparison_options_differ(const STextComparisonOptions& first, const STextComparisonOptions& second);

// The text document's menu commands that each invert one matching flag, by
// command name: "ID_OPTIONS_IGNORE_WS_START" (match_whitespaces_at_start),
// "ID_OPTIONS_IGNORE_WS_MIDDLE", "ID_OPTIONS_IGNORE_WS_END",
// "ID_OPTIONS_BLANK_LINES_EMPTY" (blank_lines_as_empty_lines),
// "ID_OPTIONS_IGNORE_CASE" (match_case), "ID_OPTIONS_IGNORE_EOL"
// (match_line_endings). The name is matched as text, whatever its
// encoding. The flag of the command in the record, null for another name.
bool* text_comparison_command_flag(STextComparisonOptions& options, const QelDescStr& command);
// A copy of the options with the command's flag inverted (the document is
// handed the copy); for an unknown command the copy is unchanged and false
// is answered.
bool invert_text_comparison_flag(const STextComparisonOptions& options, const QelDescStr& command,
                                 STextComparisonOptions& copy);

// Script member tables of the look and feel and of the whole record.
extern const SQelTypeDescription qx_type_inclusive_text_look_and_feel;
extern const SQelTypeDescription qx_type_text_comparison_options;
