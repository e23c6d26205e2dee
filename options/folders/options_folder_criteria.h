#pragma once
// How a folder comparison decides that two files are equal or different,
// which items it leaves out of the view, and which merge rules it applies:
// SFolderComparisonCriteria with its SFolderFilterOptions and its two rules
// sets, plain records that the folder comparison options own by value.
//
// XML: the criteria are the element "comparison" (scalars as attributes,
// then the children "filters_options", "two_way_rules", "three_way_rules");
// the filters hold "names_filters" ("include_list", "exclude_list") and
// their flags. Older files may carry "use_date" (the fallback of the three
// date rules) and the name-pattern pairs "two_way" and "three_way", which
// are read, joined into "names_filters" when that is empty, and never
// written. Unforced, members equal to their defaults are left out where
// the format allows it; "day_cutoff" is then the sixteen hexadecimal digits
// of its eight bytes ("FFFFFFFFFFFFFFFF" when unset).
//
// The script views (the type descriptions below) name the members as the
// folder options' scripts know them: "different_size_mean_different_files"
// for use_size, "background_comparison" for compare_contents_if_unsure,
// "hide_missing_in_source" ... for the ignore flags, "hide_system_hidden"
// for ignore_hidden; use_crc32, use_md5, date_comparison_method and
// relax_different_size_rule_for_encoding have none.
#include <cstdint>
#include <optional>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "options/folders/options_merge_rules.h"
#include "script/host/qel_type_description.h"
#include "vfs/vfs_metadata.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

// Seconds added to each side's modification dates, in role order.
struct STimeShifts {
  int32_t left = 0;
  int32_t right = 0;
  int32_t ancestor = 0;
  int32_t result = 0;

  // The shift of role 0 to 3; 0 for any other.
  int32_t for_role(int32_t role) const;
  bool operator==(const STimeShifts& other) const = default;
};

namespace folder_members {

// An unsigned number as an attribute; the stored format's code for one that
// is no number is QEL_ERR_NO_MEMORY (1024), the code of a member that cannot
// be made. With a default: absent reads as it, left out at it unless
// forced; without: mandatory and always written.
template <class V>
void unsigned_number(V& v, const char16_t* name, uint32_t& field, std::optional<uint32_t> default_value = {}) {
  v.custom(
      field,
      [name, &field, default_value](XmlSerializer& serializer, XmlSerializer::Node* element) {
        const int32_t result = serializer.read_uint(element, QelDescStr(name), field, default_value);
        return xml_members::mandatory_result(result == QEL_ERR_BAD_FORMAT ? QEL_ERR_NO_MEMORY : result);
      },
      [name, &field, default_value](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return serializer.write_uint(element, QelDescStr(name), field, mode != 0, default_value);
      });
}

}  // namespace folder_members

// Name patterns separated by ";".
struct SNamesFilters {
  QelDescStr include_list;
  QelDescStr exclude_list;

  // Both texts exactly equal.
  bool equals(const SNamesFilters& other) const { return xml_members::equal(*this, other); }

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"include_list", include_list);
    v.mandatory(u"exclude_list", exclude_list);
  }
};

struct SFolderFilterOptions {
  // The sides in role order, as is_filtered_out takes them.
  static constexpr uint32_t kSides = 4;
  using Metadata = SQxFileMetaData[kSides];
  using SideFlags = bool[kSides];

  // Read from older files only.
  SNamesFilters two_way;
  SNamesFilters three_way;
  SNamesFilters names_filters;
  bool ignore_missing_in_source = false;
  bool ignore_missing_in_target = false;
  bool ignore_missing_in_ancestor = false;
  bool ignore_missing_in_result = false;
  bool ignore_present_in_source = false;
  bool ignore_present_in_target = false;
  bool ignore_present_in_ancestor = false;
  bool ignore_present_in_result = false;
  bool ignore_hidden = false;
  bool hide_empty_identical_folders = false;
  bool show_hidden_items = false;
  bool display_identical = true;
  bool display_different = true;
  bool display_conflicts = true;
  bool hide_identical_source_target = false;
  bool hide_identical_source_ancestor = false;
  bool hide_identical_target_ancestor = false;
  bool use_date_filter = false;
  bool date_filter_exclude_files_before = true;
  bool date_filter_use_calendar = false;
  uint32_t days_number = 10;
  // A day number (QelDateTime); every bit set: no date.
  double day_cutoff = unset_day_cutoff();
  bool date_filter_if_all_sources = true;

  static double unset_day_cutoff();

  // The display flags disagree, or identical or different items are shown
  // and one of the hide-identical flags is set.
  bool status_filter_active() const;

  // True when the item is to be left out of the view. metadata: the item
  // on each side (left, right, ancestor, result); participating: the sides
  // the comparison has; shifts: the seconds added to each side's dates, or
  // none. A side counts as present when it takes part and its metadata
  // does not say deleted (mask kDeleted and the flag): an item present on
  // no side, a hidden one (ignore_hidden: the hidden attribute bit on every
  // side where it is present), one that excluded_by_presence excludes, or
  // one that excluded_by_date excludes.
  bool is_filtered_out(const Metadata& metadata, const SideFlags& participating, const STimeShifts* shifts) const;
  // A participating side where the item is missing while its ignore-missing
  // flag is set, or a side where a file (not a folder) is present while its
  // ignore-present flag is set.
  bool excluded_by_presence(const SideFlags& present, const Metadata& metadata, const SideFlags& participating) const;
  // With the date filter on: every present side other than the result
  // holds a file with a valid date (shifted when shifts are given) on the
  // excluded side of the cutoff. An item missing from a participating side
  // is kept while date_filter_if_all_sources is set; a folder is never
  // excluded by date.
  bool excluded_by_date(const SideFlags& present, const Metadata& metadata, const SideFlags& participating,
                        const STimeShifts* shifts) const;
  // day_cutoff with the calendar; otherwise local midnight of the day
  // days_number - 1 days before now's local day (now's day itself for 0
  // and 1), as a day number.
  QelDateTime date_cutoff(QelDateTime now = QelDateTime::now()) const;

  // The flags, the date filter (whole days of day_cutoff with the
  // calendar, else days_number) and names_filters; not the older pairs.
  bool equals(const SFolderFilterOptions& other) const;

  // The entry points of the record as the child element of that name.
  int32_t save(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
               bool force) const;
  int32_t load(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);

  // The XML form of "filters_options", in its order: the older pairs (read
  // when present, never written), "names_filters" (absent: kept), the
  // flags (without default: mandatory and always written), "days_number"
  // (an unsigned number; one that is no number gives QEL_ERR_NO_MEMORY),
  // "day_cutoff" (mandatory and always written) and the last flag. The
  // copies and equals stay hand-written: equals compares the date filter
  // by what it means.
  template <class V>
  void visit_members(V& v) {
    older_pair(v, u"two_way", two_way);
    older_pair(v, u"three_way", three_way);
    v.record(u"names_filters", names_filters, xml_members::Presence::kept);
    v.mandatory(u"ignore_missing_in_source", ignore_missing_in_source);
    v.mandatory(u"ignore_missing_in_target", ignore_missing_in_target);
    v.optional(u"ignore_missing_in_ancestor", ignore_missing_in_ancestor, false);
    v.optional(u"ignore_missing_in_result", ignore_missing_in_result, false);
    v.optional(u"ignore_present_in_source", ignore_present_in_source, false);
    v.optional(u"ignore_present_in_target", ignore_present_in_target, false);
    v.optional(u"ignore_present_in_ancestor", ignore_present_in_ancestor, false);
    v.optional(u"ignore_present_in_result", ignore_present_in_result, false);
    v.mandatory(u"display_identical", display_identical);
    v.mandatory(u"display_different", display_different);
    v.optional(u"display_conflicts", display_conflicts, true);
    v.optional(u"hide_identical_source_target", hide_identical_source_target, false);
    v.optional(u"hide_identical_source_ancestor", hide_identical_source_ancestor, false);
    v.optional(u"hide_identical_target_ancestor", hide_identical_target_ancestor, false);
    v.mandatory(u"ignore_hidden", ignore_hidden);
    v.optional(u"hide_empty_identical_folders", hide_empty_identical_folders, false);
    v.optional(u"show_hidden_items", show_hidden_items, false);
    v.optional(u"use_date_filter", use_date_filter, false);
    v.optional(u"date_filter_exclude_files_before", date_filter_exclude_files_before, true);
    v.optional(u"date_filter_use_calendar", date_filter_use_calendar, false);
    folder_members::unsigned_number(v, u"days_number", days_number, 10u);
    v.mandatory(u"day_cutoff", day_cutoff);
    v.optional(u"date_filter_if_all_sources", date_filter_if_all_sources, true);
  }

 private:
  // A pair of the older layout: read when present (absent: kept), never
  // written.
  template <class V>
  static void older_pair(V& v, const char16_t* name, SNamesFilters& pair) {
    v.custom(
        pair,
        [name, &pair](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return xml_members::kept_result(xml_members::read_record(serializer, element, QelDescStr(name), pair));
        },
        [](XmlSerializer&, XmlSerializer::Node*, uint32_t) { return int32_t{QEL_OK}; });
  }
};

// The record's element; codes as the records' convention says: 0, or the
// first serializer code of QEL_ERR_FIRST or more. Readers return the
// element's absence (QEL_ERR_XML_NODE) as it is, give a missing mandatory
// member QEL_ERR_BAD_FORMAT with the thread's description cleared, and
// keep the members read before a failure.
inline constexpr auto& write_names_filters = xml_members::write_forced_record<SNamesFilters>;
inline constexpr auto& read_names_filters = xml_members::read_record<SNamesFilters>;
inline constexpr auto& write_folder_filter_options = xml_members::write_forced_record<SFolderFilterOptions>;
// After a successful read, an empty names_filters is made of the older
// pairs: each list the join of two_way's and three_way's with ";".
int32_t read_folder_filter_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, SFolderFilterOptions& record);
// What the date comparison of two sides is given.
struct SFolderDateRule {
  int32_t method = 2;
  uint32_t date_diff = 3600;
  int32_t shift1 = 0;
  int32_t shift2 = 0;
  bool compensate_fs_precision_loss = true;

  // qel_compare_file_times of the two dates under this rule: -1, 0, 1.
  int compare(const QelDateTime& date1, const QelDateTime& date2) const;
};

struct SFolderComparisonCriteria {
  // The defaults; both rules sets made with their default rules.
  SFolderComparisonCriteria();
  // Every member; the rules sets' contents, in sets of the copy's own.
  SFolderComparisonCriteria(const SFolderComparisonCriteria& other);
  // Every member; the rules are assigned into this record's own sets.
  SFolderComparisonCriteria& operator=(const SFolderComparisonCriteria& other);
  ~SFolderComparisonCriteria() = default;

  // The default rules of two-way and three-way comparisons.
  static void set_default_two_way_rules(SQxBivaneRulesSet& set);
  static void set_default_three_way_rules(SQxBivaneRulesSet& set);

  // The comparison rules only: the flags, the date method and difference,
  // and the time shifts while a date rule is on.
  bool equals_without_rules(const SFolderComparisonCriteria& other) const;
  // The time shifts, equals_without_rules, the filters, both rules sets,
  // compare_names_sensitively and compare_contents_if_unsure.
  bool equals(const SFolderComparisonCriteria& other) const;
  // The rule of the date comparison of two roles (0 to 3).
  SFolderDateRule date_rule_for_pair(int32_t role1, int32_t role2) const;

  bool use_size = false;
  int32_t date_comparison_method = 2;
  uint32_t date_diff = 3600;
  STimeShifts time_shifts;
  bool compensate_fs_precision_loss = true;
  bool use_crc32 = true;
  bool use_md5 = true;
  SFolderFilterOptions filters_options;
  QxSubRecord<SQxBivaneRulesSet> two_way_rules;
  QxSubRecord<SQxBivaneRulesSet> three_way_rules;
  bool relax_different_size_rule_for_encoding = false;
  bool equal_size_mean_equal_files = false;
  bool different_date_mean_different_files = false;
  bool equal_date_mean_equal_files = true;
  bool equal_date_and_size_mean_equal_files = true;
  bool compare_contents_if_unsure = true;
  // Linux names are case-sensitive; not persisted.
  bool compare_names_sensitively = true;

  // The XML form of "comparison", in its order: "use_size", then older
  // files' "use_date" (read, never written: what the three date rules read
  // as when absent), "date_diff" (an unsigned number), the flags (without
  // default: mandatory; the date rules always written), the method, the
  // filters (mandatory) and the rules sets (absent: emptied). time_shifts
  // and compare_names_sensitively are not stored. The copies and equals
  // are the description's (the rules assigned into the record's own sets,
  // the filters compared by their equals); equals_without_rules stays
  // hand-written: it compares the time shifts only where a date rule uses
  // them.
  template <class V>
  void visit_members(V& v) {
    bool use_date = true;
    v.custom(
        use_size,
        [this, &use_date](XmlSerializer& serializer, XmlSerializer::Node* element) {
          const int32_t result =
              xml_members::mandatory_result(serializer.read_bool(element, QEL_STR(u"use_size"), use_size));
          if (qel_is_error(result)) return result;
          return serializer.read_bool(element, QEL_STR(u"use_date"), use_date, true);
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return serializer.write_bool(element, QEL_STR(u"use_size"), use_size, mode != 0);
        });
    folder_members::unsigned_number(v, u"date_diff", date_diff);
    v.mandatory(u"compensate_fs_precision_loss", compensate_fs_precision_loss);
    v.mandatory(u"use_crc32", use_crc32);
    v.mandatory(u"use_md5", use_md5);
    v.optional(u"relax_different_size_rule_for_encoding", relax_different_size_rule_for_encoding, false);
    v.optional(u"equal_size_mean_equal_files", equal_size_mean_equal_files, false);
    v.always(u"different_date_mean_different_files", different_date_mean_different_files, use_date);
    v.always(u"equal_date_mean_equal_files", equal_date_mean_equal_files, use_date);
    v.always(u"equal_date_and_size_mean_equal_files", equal_date_and_size_mean_equal_files, use_date);
    v.optional(u"compare_contents_if_unsure", compare_contents_if_unsure, true);
    v.mandatory(u"date_comparison_method", date_comparison_method);
    v.custom(
        filters_options,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return xml_members::mandatory_result(
              read_folder_filter_options(serializer, element, QEL_STR(u"filters_options"), filters_options));
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return write_folder_filter_options(serializer, element, QEL_STR(u"filters_options"), filters_options,
                                             mode != 0);
        });
    rules_member(v, u"two_way_rules", *two_way_rules);
    rules_member(v, u"three_way_rules", *three_way_rules);
    v.unstored(u"time_shifts", time_shifts);
    v.unstored(u"compare_names_sensitively", compare_names_sensitively);
  }

 private:
  // A rules set as the child element of that name (its own save and load).
  template <class V>
  static void rules_member(V& v, const char16_t* name, SQxBivaneRulesSet& set) {
    v.custom(
        set,
        [name, &set](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return set.load(serializer, QelDescStr(name), element);
        },
        [name, &set](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return set.save(serializer, QelDescStr(name), element, mode != 0);
        });
  }
};

// The criteria's element (the codes as for the filters above). An absent
// "filters_options" fails with QEL_ERR_BAD_FORMAT; absent rules elements
// empty their sets.
inline constexpr auto& write_folder_comparison_options = xml_members::write_forced_record<SFolderComparisonCriteria>;
inline constexpr auto& read_folder_comparison_options = xml_members::read_record<SFolderComparisonCriteria>;

// The script views of the records, for the folder options' members.
extern const SQelTypeDescription qx_type_folder_filter_options;
extern const SQelTypeDescription qx_type_folder_comparison_criteria;
