#pragma once
// How the folder trees are shown and sorted and how the comparison runs
// (SFolderDisplayOptions, element "display"), and what a folder report
// contains (SFolderReportOptions, element "reports"): plain records that
// the folder comparison options own by value, with their XML readers and
// writers, equalities, the folder view's column commands and the report's
// choice of items.
//
// XML: every member is an attribute. The enumerations and the sorted role
// are stored as decimal numbers and read back as any number that parses;
// scripts see them as words ("none"/"top"/"bottom", "none"/"min"/"max",
// the role keys, the ten sort-column words). "use_font" reads as true
// when absent (the constructor's false is therefore always written).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_roles.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

struct SFolderDisplayOptions {
  enum MultiRoleSort : int32_t { kSortNone = 0, kSortMin = 1, kSortMax = 2 };
  enum FoldersGrouping : int32_t { kGroupNone = 0, kGroupTop = 1, kGroupBottom = 2 };
  enum SortColumn : int32_t {
    kMarker = 0,
    kFilename = 1,
    kSize = 2,
    kDate = 3,
    kMimeType = 4,
    kResult = 5,
    kAction = 6,
    kChangeCount = 7,
    kDateLabel = 8,
    kPath = 9,
  };

  // The folder view's column commands: identifiers from 9402 on, the offset
  // naming the column (0 marker, 2 size, 3 date, 4 MIME type, 7 count of
  // differences; 1, 5 and 6 are always shown).
  static constexpr int32_t kColumnCommandFirst = 9402;
  static constexpr int32_t kColumnCommandCount = 8;

  bool synchronize_selections = true;
  bool show_marker = true;
  bool show_size = true;
  bool show_date = true;
  bool show_mime = false;
  bool show_diffcount = true;
  bool show_oldestnewest = true;
  bool show_date_text = true;
  bool indent_non_left_trees = false;
  bool sort_ascending = true;
  int32_t multi_role_sort = kSortMax;
  int32_t folders_grouping = kGroupTop;
  int32_t high_order_role = QelRole::left;
  int32_t sort_column = kFilename;
  // wxWidgets' native font description; empty: the system's GUI font.
  QelDescStr font;
  bool use_font = false;
  bool compare_all = false;
  bool enter_orphaned_folders = false;
  bool asynchronous = true;

  // Every field (the font as text).
  bool equals(const SFolderDisplayOptions& other) const;
  // The sorting fields: order, multi-role sort, grouping, sorted role and
  // column.
  bool same_sorting(const SFolderDisplayOptions& other) const;

  // The column command's check state. diffcount_allowed: the view lets the
  // count of differences be shown (its command reads false otherwise).
  bool column_command_checked(int32_t command, bool diffcount_allowed) const;
  // Enabled for the marker, size, date and MIME-type columns, by the view's
  // permission for the count of differences, never otherwise.
  static bool column_command_enabled(int32_t command, bool diffcount_allowed);
  // Sets the column's flag; the columns always shown, and identifiers
  // outside the range, change nothing.
  void set_column_command(int32_t command, bool checked);

  // The entry points of the record as the child element of that name.
  int32_t save(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
               bool force) const;
  int32_t load(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);

  template <class V>
  void visit_members(V& v) {
    v.optional(u"use_font", use_font, true);
    v.mandatory(u"font", font);
    v.mandatory(u"synchronize_selections", synchronize_selections);
    v.optional(u"show_marker", show_marker, true);
    v.mandatory(u"show_size", show_size);
    v.mandatory(u"show_date", show_date);
    v.optional(u"show_oldestnewest", show_oldestnewest, true);
    v.optional(u"show_date_text", show_date_text, true);
    v.mandatory(u"show_mime", show_mime);
    v.mandatory(u"show_diffcount", show_diffcount);
    v.optional(u"indent_non_left_trees", indent_non_left_trees, false);
    v.mandatory(u"compare_all", compare_all);
    v.mandatory(u"asynchronous", asynchronous);
    v.optional(u"enter_orphaned_folders", enter_orphaned_folders, false);
    v.optional(u"sort_ascending", sort_ascending, true);
    v.always(u"multi_role_sort", multi_role_sort, kSortMax);
    v.always(u"folders_grouping", folders_grouping, kGroupTop);
    v.always(u"high_order_role", high_order_role, QelRole::left);
    v.optional(u"sort_column_id", sort_column, kFilename);
  }
};

struct SFolderReportOptions {
  // An item's comparison status for the report's choice.
  enum ItemStatus : int32_t { kIdentical = 0, kDifferent = 1, kConflict = 2 };

  bool summary = true;
  bool details = true;
  bool generate_binary_files_reports = true;
  bool generate_identical = false;
  bool generate_orphans = false;
  bool generate_different = true;
  bool generate_conflicts = true;

  bool equals(const SFolderReportOptions& other) const;
  // Whether an item gets a sub-report: never a file compared as bytes
  // without generate_binary_files_reports, nor an orphan (an item missing
  // on a side) without generate_orphans; otherwise by its status's flag
  // (an orphan that passes is judged by its status like any other item).
  bool is_reported(int32_t status, bool orphan, bool binary) const;

  int32_t save(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
               bool force) const;
  int32_t load(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"summary", summary);
    v.mandatory(u"details", details);
    v.mandatory(u"generate_binary_files_reports", generate_binary_files_reports);
    v.mandatory(u"generate_identical", generate_identical);
    v.mandatory(u"generate_orphans", generate_orphans);
    v.mandatory(u"generate_different", generate_different);
    v.mandatory(u"generate_conflicts", generate_conflicts);
  }
};

// The records' elements; codes as the records' convention says: 0, or the
// first serializer code of QEL_ERR_FIRST or more. The readers return the
// element's absence (QEL_ERR_XML_NODE), give a missing mandatory member
// QEL_ERR_BAD_FORMAT with the thread's description cleared, and keep the
// members read before a failure.
inline constexpr auto& write_folder_display_options = xml_members::write_forced_record<SFolderDisplayOptions>;
inline constexpr auto& read_folder_display_options = xml_members::read_record<SFolderDisplayOptions>;
inline constexpr auto& write_folder_report_options = xml_members::write_forced_record<SFolderReportOptions>;
inline constexpr auto& read_folder_report_options = xml_members::read_record<SFolderReportOptions>;

// The words of the enumerations; a value outside a list gives its decimal
// text, and a word outside it is refused.
QelDescStr folder_sort_column_word(int32_t column);
[[nodiscard]] bool parse_folder_sort_column_word(const QelDescStr& text, int32_t& column);

// The script views of the records (synchronize_selections, compare_all and
// asynchronous have no script name).
extern const SQelTypeDescription qx_type_folder_display_options;
extern const SQelTypeDescription qx_type_folder_report_options;
