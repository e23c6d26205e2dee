#pragma once
// How text views mark each kind of difference and which syntax-colouring
// language they use (the "display" section of the text document options),
// and what text comparison reports contain (the "reports" section): the
// records, their XML forms and their script member tables.
//
// Decoration, in the element the display record names:
//   do_colour_text   attribute, bool, mandatory, always written
//   decoration_kind  attribute, 0 none, 1 background, 2 underline,
//                    3 strikethrough; mandatory, always written
//
// Display record, element named by its owner ("display"):
//   inserted_text_decorations, deleted_text_decorations,
//   changed_text_decorations, ignored_change_text_decorations
//                    child elements, always written; an absent one leaves
//                    its decoration as it was, one lacking an attribute
//                    fails with QEL_ERR_BAD_FORMAT
//   language         attribute, mandatory, always written (even empty)
// treat_changed_as_inserted_deleted is for scripts only, never in XML.
//
// Reports record, element named by its owner ("reports"): every member an
// attribute, mandatory and always written, except "no_syntax_colouring"
// ("no") and "identical_parts_as_single_column" ("yes"), which take their
// defaults when absent and are left out when equal to them unless the
// mode forces every member.
//
// Readers answer 0, the failure of opening their element (QEL_ERR_XML_NODE
// when absent), QEL_ERR_BAD_FORMAT for a missing mandatory member (the
// thread's description cleared) or a malformed value (a kind outside its
// four values included, the member then unchanged), or the first other
// code; members read before a failure keep their new values. A non-zero
// mode makes the writers write every member.
//
// Scripts see "decoration_kind" as the words "none", "background",
// "underline" and "strikethrough".
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

namespace QxTextDecorationKind {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kBackground = 1;
inline constexpr int32_t kUnderline = 2;
inline constexpr int32_t kStrikethrough = 3;
}  // namespace QxTextDecorationKind

// One of the four kinds.
bool text_decoration_kind_valid(int32_t kind);

// How the text of one kind of difference is marked.
struct STextDecoration {
  // The text is drawn in the colour of its kind of difference.
  bool do_colour_text = false;
  int32_t decoration_kind = QxTextDecorationKind::kBackground;

  bool operator==(const STextDecoration&) const = default;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"do_colour_text", do_colour_text);
    v.enumerated(u"decoration_kind", decoration_kind, xml_members::Presence::mandatory, text_decoration_kind_valid);
  }
};

// The display record of the text views.
struct STextDecorationOptions {
  // Syntax-colouring language; empty: the one found most often among the
  // present sources.
  QelDescStr language;
  STextDecoration inserted_text_decorations;
  STextDecoration deleted_text_decorations;
  STextDecoration changed_text_decorations;
  STextDecoration ignored_change_text_decorations;
  // In-line spans of the first side marked as deleted and of the second as
  // inserted instead of changed. Not persisted.
  bool treat_changed_as_inserted_deleted = false;

  // Every member, the unpersisted flag included; the language compared as
  // text, whatever its encoding.
  bool operator==(const STextDecorationOptions& other) const;

  template <class V>
  void visit_members(V& v) {
    using xml_members::Presence;
    v.record(u"inserted_text_decorations", inserted_text_decorations, Presence::kept);
    v.record(u"deleted_text_decorations", deleted_text_decorations, Presence::kept);
    v.record(u"changed_text_decorations", changed_text_decorations, Presence::kept);
    v.record(u"ignored_change_text_decorations", ignored_change_text_decorations, Presence::kept);
    v.mandatory(u"language", language);
  }
};

// What text comparison reports contain.
struct STextReportOptions {
  bool summary = true;
  bool details = true;
  bool no_syntax_colouring = false;
  bool identical_parts_as_single_column = true;
  bool unchanged_of_interest = false;
  bool ignored_of_interest = false;
  bool difference_of_interest = true;
  bool conflict_of_interest = true;
  // Lines of context around parts of interest.
  int32_t context_outside_of_interest = 3;
  // Blocks longer than these are shortened; 0 or less keeps them whole.
  int32_t unchanged_block_max_length = 5;
  int32_t inserted_block_max_length = 50;
  int32_t changed_block_max_length = 50;
  // Left-out lines are signalled where they were left out.
  bool show_skipped_lines = true;

  bool operator==(const STextReportOptions&) const = default;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"summary", summary);
    v.mandatory(u"details", details);
    v.optional(u"no_syntax_colouring", no_syntax_colouring, false);
    v.optional(u"identical_parts_as_single_column", identical_parts_as_single_column, true);
    v.mandatory(u"unchanged_of_interest", unchanged_of_interest);
    v.mandatory(u"ignored_of_interest", ignored_of_interest);
    v.mandatory(u"difference_of_interest", difference_of_interest);
    v.mandatory(u"conflict_of_interest", conflict_of_interest);
    v.mandatory(u"context_outside_of_interest", context_outside_of_interest);
    v.mandatory(u"unchanged_block_max_length", unchanged_block_max_length);
    v.mandatory(u"inserted_block_max_length", inserted_block_max_length);
    v.mandatory(u"changed_block_max_length", changed_block_max_length);
    v.mandatory(u"show_skipped_lines", show_skipped_lines);
  }
};

inline constexpr auto& write_text_decoration = xml_members::write_record<STextDecoration>;
inline constexpr auto& read_text_decoration = xml_members::read_record<STextDecoration>;
inline constexpr auto& write_text_decorations = xml_members::write_record<STextDecorationOptions>;
inline constexpr auto& read_text_decorations = xml_members::read_record<STextDecorationOptions>;
inline constexpr auto& write_text_report_options = xml_members::write_record<STextReportOptions>;
inline constexpr auto& read_text_report_options = xml_members::read_record<STextReportOptions>;

// Script member tables.
extern const SQelTypeDescription qx_type_text_decoration;
extern const SQelTypeDescription qx_type_text_decoration_options;
extern const SQelTypeDescription qx_type_text_report_options;
