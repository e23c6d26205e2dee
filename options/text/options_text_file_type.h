#pragma once
// The options a text file type holds beside its loading and saving filters:
// the edition record (default encodings and tabs) and the ignorable-text
// record (lines, columns and spans that a comparison may ignore), their XML
// forms, the three sections of a text file type's element, the reading of
// the older layout and the script member tables.
//
// Sections, inside the file type's element, in this order:
//   edition         child element, mandatory (absent: QEL_ERR_BAD_FORMAT)
//   filters         child element, the loading and saving filter pair;
//                   absent: the pair is left as it was
//   ignorable_text  child element; absent: the record is left as it was
//
// Edition record:
//   default_encoding         attribute, mandatory, always written (decimal;
//                            in mode 1 the encoding's name and description)
//   default_saving_encoding  child element, the encoding record, always
//                            written; absent: the record is left as it was
//   tab_inserts_spaces       attribute, "no"
//   tabs_into_spaces         attribute, mandatory, always written
//
// Ignorable-text record, every member optional:
//   columns_to_ignore, ignore_lines_matching,
//   ignore_lines_covered_by_multiline_pattern, lines_filter
//                            attributes, empty by default
//   lines_filter_removes     attribute 0, 1 or 2, always written; default 2
//   lines_filter_use_sub_expression  attribute, "no"
//
// Readers answer 0, the failure of opening their element (QEL_ERR_XML_NODE
// when absent), QEL_ERR_BAD_FORMAT for a missing mandatory member (the
// thread's description cleared) or a malformed value (an enumeration
// outside its values included; the member then unchanged), or the first
// other code; members read before a failure keep their new values. Writers
// take a mode: 0 leaves out members equal to their defaults, any other mode
// writes every member; their first failing code is returned.
//
// Scripts see the edition record as "default_encoding" (the encoding's
// name), "default_saving_encoding" (the EncodingProperties object),
// "tab_inserts_spaces" and "tabs_into_spaces", and the ignorable record as
// "columns_to_ignore", "lines_covered_by_multiline_pattern", "lines_filter",
// "lines_filter_removes", "lines_filter_use_sub_expression" and
// "lines_matching" (the line patterns without the "ignore_" of their keys).
#include <cstdint>

#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_numeric_set.h"
#include "options/records/options_encoding.h"
#include "options/records/options_load_save_pair.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

// How texts of a file type are loaded, saved and edited.
struct STextEditionOptions {
  // Unspecified encoding, a new default saving record, tabs kept, width 4.
  STextEditionOptions();
  // The saving record is copied into a record of this one's own.
  STextEditionOptions(const STextEditionOptions& other);
  STextEditionOptions& operator=(const STextEditionOptions& other);
  ~STextEditionOptions() = default;

  // The default encoding, the five members of both saving records (compared
  // one by one, without the record's class test), both tab members.
  bool operator==(const STextEditionOptions& other) const;

  // Loading encoding of texts of this type; 0xFFFF none.
  uint32_t default_encoding = QelEncoding::unspecified;
  // Saving encoding of texts of this type; owned by this record alone.
  QxSubRecord<SEncodingProperties> default_saving_encoding;
  // The Tab key inserts spaces instead of a tab character.
  bool tab_inserts_spaces = false;
  // Tab width in columns.
  uint32_t tabs_into_spaces = 4;

  // The record's one description: the XML form above and equality (the
  // copies assign the saving record's values into this record's own).
  template <class V>
  void visit_members(V& v) {
    v.encoding(u"default_encoding", default_encoding);
    v.record(u"default_saving_encoding", *default_saving_encoding, xml_members::Presence::kept);
    v.optional(u"tab_inserts_spaces", tab_inserts_spaces, false);
    v.mandatory(u"tabs_into_spaces", tabs_into_spaces);
  }
};

// What a span expression does to the lines it matches.
namespace QxLinesFilterRemoves {
inline constexpr int32_t kKeepMatched = 0;    // only the matched spans are compared
inline constexpr int32_t kIgnoreMatched = 1;  // the matched spans are ignored
inline constexpr int32_t kUnused = 2;         // the expression is not used
}  // namespace QxLinesFilterRemoves

// Which text of a file type is ignorable when texts of that type are compared.
struct STextIgnorableOptions {
  // Regular expression: lines that match are ignorable.
  QelDescStr ignore_lines_matching;
  // Regular expression matched across lines: the lines a match covers are
  // ignorable.
  QelDescStr ignore_lines_covered_by_multiline_pattern;
  // Column ranges separated by ";": "a-b", "a", "a-" (to the largest
  // column), "-b" (from the smallest).
  QelDescStr columns_to_ignore;
  // Regular expression applied inside lines.
  QelDescStr lines_filter;
  int32_t lines_filter_removes = QxLinesFilterRemoves::kUnused;
  // The spans are those of the expression's sub-expressions.
  bool lines_filter_use_sub_expression = false;

  // All six members, the texts compared exactly (letter case included)
  // whatever their encodings.
  bool operator==(const STextIgnorableOptions& other) const { return xml_members::equal(*this, other); }

  // The record's one description: the XML form above and equality.
  template <class V>
  void visit_members(V& v);

  // The set of columns columns_to_ignore describes: QEL_ERR_BAD_FORMAT for
  // an item that is not made of numbers, QEL_ERR_BAD_NAME "in range '$0',
  // upper bound must be greater than or equal to lower bound" for an
  // inverted range; the set unchanged on failure.
  [[nodiscard]] QelError parse_columns(QelNumericSet<int32_t>& columns) const;
  // The record as the differencing engine takes it for one source.
  void to_file_addendum(QelTextDiffMerge::SFileAddendum& addendum) const;
};

bool text_lines_filter_removes_valid(int32_t value);

template <class V>
void STextIgnorableOptions::visit_members(V& v) {
  v.optional(u"columns_to_ignore", columns_to_ignore, QelDescStr());
  v.optional(u"ignore_lines_matching", ignore_lines_matching, QelDescStr());
  v.optional(u"ignore_lines_covered_by_multiline_pattern", ignore_lines_covered_by_multiline_pattern, QelDescStr());
  v.optional(u"lines_filter", lines_filter, QelDescStr());
  v.enumerated(u"lines_filter_removes", lines_filter_removes, xml_members::Presence::always,
               &text_lines_filter_removes_valid, QxLinesFilterRemoves::kUnused);
  v.optional(u"lines_filter_use_sub_expression", lines_filter_use_sub_expression, false);
}

inline constexpr auto& write_text_edition_options = xml_members::write_record<STextEditionOptions>;
// An incomplete "default_saving_encoding" fails with the encoding record's
// code.
inline constexpr auto& read_text_edition_options = xml_members::read_record<STextEditionOptions>;
inline constexpr auto& write_ignorable_text_options = xml_members::write_record<STextIgnorableOptions>;
inline constexpr auto& read_ignorable_text_options = xml_members::read_record<STextIgnorableOptions>;

// The three sections in the element named (empty: parent itself), in
// order "edition", "filters", "ignorable_text"; the first failure stops.
int32_t write_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, const SQxBivaneLoadSavePair& filters,
                                      const STextEditionOptions& edition, const STextIgnorableOptions& ignorable,
                                      uint32_t mode);
int32_t read_text_file_type_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable);

// The older layout kept the two line patterns as attributes of the file
// type's element. When the element carries "ignore_lines_matching" or
// "ignore_lines_covered_by_multiline_pattern", a child "ignorable_text" is
// appended to it in the document with both attributes (an absent one
// empty; both kept when both are present). 0, or QEL_ERR_NO_MEMORY when
// the tree cannot grow; *migrated tells whether the child was added.
int32_t migrate_older_text_file_type_layout(XmlSerializer& serializer, XmlSerializer::Node* element,
                                            bool* migrated = nullptr);
// The load of a text file type's options: the older layout migrated on
// parent, then the sections read from the element named inside it (empty:
// parent itself); the first failure is returned.
int32_t load_text_file_type_sections(XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, SQxBivaneLoadSavePair& filters,
                                     STextEditionOptions& edition, STextIgnorableOptions& ignorable);

// The plain comparison of two text file types' options: the edition records
// first, then the filter pairs, then the ignorable records.
bool text_file_type_sections_equal(const STextEditionOptions& first_edition, const SQxBivaneLoadSavePair& first_filters,
                                   const STextIgnorableOptions& first_ignorable,
                                   const STextEditionOptions& second_edition,
                                   const SQxBivaneLoadSavePair& second_filters,
                                   const STextIgnorableOptions& second_ignorable);

// Script member tables of the two records.
extern const SQelTypeDescription qx_type_text_edition_options;
extern const SQelTypeDescription qx_type_text_ignorable_options;
