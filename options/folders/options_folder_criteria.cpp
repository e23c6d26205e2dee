// The folder comparison criteria and filters: defaults, copies, equality,
// the date rule of two sides, the item filter and the XML forms.
#include "options/folders/options_folder_criteria.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <iterator>
#include <vector>

#include <wx/datetime.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_directory_scan.h"
#include "foundation/text/qel_roles.h"
#include "vfs/vfs_object_model.h"

// --- small records -------------------------------------------------------------------

int32_t STimeShifts::for_role(int32_t role) const {
  // An unknown role gets a shift of 0, so its dates are used as they stand.
  switch (role) {
    case QelRole::left: return left;
    case QelRole::right: return right;
    case QelRole::ancestor: return ancestor;
    case QelRole::result: return result;
    default: return 0;
  }
}

// --- filters ---------------------------------------------------------------------------

double SFolderFilterOptions::unset_day_cutoff() { return std::bit_cast<double>(~uint64_t{0}); }

// Tells whether the display settings can hide an item because of its comparison status. It looks
// at the settings alone and not at an item.
bool SFolderFilterOptions::status_filter_active() const {
  // True as soon as the three display flags are not all equal. With identical and different on and
  // conflicts off, the second test finds the difference.
  if (display_identical != display_different || display_different != display_conflicts) return true;
  // Here the three flags are equal, so testing two of them separates "all on" from "all off". All
  // on is a filter only if one of the hide flags is set; all off answers false whatever the hide
  // flags say.
  return (display_identical || display_different) &&
         (hide_identical_source_target || hide_identical_source_ancestor || hide_identical_target_ancestor);
}

namespace {

// The mask says which metadata fields are filled in. Without the kDeleted bit the deleted field is
// ignored and the side counts as not deleted; is_folder reads its own bit the same way.
bool is_deleted(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted;
}
bool is_folder(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kIsFolder) && metadata.is_folder;
}
// A NaN or infinite date counts as no date, which makes excluded_by_date keep the item.
bool has_date(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kModificationDate) && !std::isnan(metadata.modification_date) &&
         !std::isinf(metadata.modification_date);
}

}  // namespace

// Works out which sides really have the item, then applies the hidden, presence and date tests in
// turn; the first one that excludes it decides. Name patterns and comparison status play no part
// here.
bool SFolderFilterOptions::is_filtered_out(const Metadata& metadata, const SideFlags& participating,
                                           const STimeShifts* shifts) const {
  // A side that does not take part has no item to show: it counts as
  // absent, so that its ignore-present flag and its (default) metadata
  // cannot hide the items of the others.
  SideFlags present = {};
  bool any = false;
  for (uint32_t side = 0; side < kSides; ++side) {
    present[side] = participating[side] && !is_deleted(metadata[side]);
    any = any || present[side];
  }
  // Reached when the item is deleted on each participating side, or when no side takes part. The
  // hidden test below relies on this exit: it starts from true and needs at least one present side
  // to be meaningful.
  if (!any) return true;
  if (ignore_hidden) {
    bool hidden = true;
    for (uint32_t side = 0; side < kSides && hidden; ++side) {
      if (!present[side]) continue;
      // The item is hidden only if it is hidden on each side that has it. A side whose access
      // rights are not in the mask counts as visible, so it keeps the item.
      hidden = (metadata[side].mask & SQxFileMetaData::kAccessRights) &&
               (metadata[side].access_rights & QxFileAttr::kFileAttrHidden);
    }
    if (hidden) return true;
  }
  if (excluded_by_presence(present, metadata, participating)) return true;
  return excluded_by_date(present, metadata, participating, shifts);
}

bool SFolderFilterOptions::excluded_by_presence(const SideFlags& present, const Metadata& metadata,
                                                const SideFlags& participating) const {
  // Both arrays are indexed by side and must keep the order source, target, ancestor, result that
  // the metadata and the side flags use.
  const bool ignore_missing[kSides] = {ignore_missing_in_source, ignore_missing_in_target, ignore_missing_in_ancestor,
                                       ignore_missing_in_result};
  const bool ignore_present[kSides] = {ignore_present_in_source, ignore_present_in_target, ignore_present_in_ancestor,
                                       ignore_present_in_result};
  for (uint32_t side = 0; side < kSides; ++side) {
    // A side that does not take part never counts as missing, so a two-way comparison is not
    // affected by the ancestor or result flags.
    if (participating[side] && !present[side] && ignore_missing[side]) return true;
    // Folders are exempt from the ignore-present flags. With ignore_present_in_source set, a file
    // in the source is excluded even if the target has it too, while a folder there stays.
    if (!is_folder(metadata[side]) && present[side] && ignore_present[side]) return true;
  }
  return false;
}

// Excludes an item only if the dates of all its present sides, the result left out, fall on the
// excluded side of the cutoff. The first loop looks for reasons to keep the item without comparing
// dates, the second compares them.
bool SFolderFilterOptions::excluded_by_date(const SideFlags& present, const Metadata& metadata,
                                            const SideFlags& participating, const STimeShifts* shifts) const {
  if (!use_date_filter) return false;
  // Stops before the result role, so a result file's date has no influence. This relies on the
  // source roles being numbered below QelRole::result.
  for (uint32_t side = 0; side < QelRole::result; ++side) {
    if (!participating[side]) continue;
    if (!present[side]) {
      // With this flag the filter needs a date from each participating source, so one missing side
      // keeps the item. Without it the missing side is passed over.
      if (date_filter_if_all_sources) return false;
      continue;
    }
    // One folder or one side without a usable date is enough to keep the whole item, whatever the
    // other sides hold.
    if (!has_date(metadata[side]) || is_folder(metadata[side])) return false;
  }
  const double cutoff = date_cutoff().value;
  for (uint32_t side = 0; side < QelRole::result; ++side) {
    if (!present[side]) continue;
    double date = metadata[side].modification_date;
    // Shifts are in seconds and dates in days: a shift of 3600 adds 3600 / 86400, about 0.0417
    // day, which is one hour.
    if (shifts) date += shifts->for_role(static_cast<int32_t>(side)) / 86400.0;
    // Both comparisons are strict, so a date equal to the cutoff is kept in either direction. An
    // unset calendar cutoff is a NaN, for which both comparisons are false, so it excludes
    // nothing.
    const bool excluded = date_filter_exclude_files_before ? date < cutoff : date > cutoff;
    // One side within the limits keeps the item. When files before the cutoff are excluded, an old
    // source beside a recent target still shows.
    if (!excluded) return false;
  }
  return true;
}

// Gives the limit used by excluded_by_date, in the same day units as the file dates. The now
// argument matters only when days are counted back from today.
QelDateTime SFolderFilterOptions::date_cutoff(QelDateTime now) const {
  if (date_filter_use_calendar) return QelDateTime(day_cutoff);
  // Local midnight of the day, back as many local days (mktime keeps
  // midnight across a change of daylight saving time).
  const time_t seconds = static_cast<time_t>(std::floor((now.value - QelDateTime::kUnixEpoch) * 86400.0));
  struct tm local {};
  localtime_r(&seconds, &local);
  // Clearing the time of day gives the local midnight at which today began; the days are then
  // taken off the calendar day, not as blocks of 86400 seconds.
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Days back, at most some ten thousand years: a larger count would not fit
  // the calendar's day field (and wrapped, it would reach into the future).
  constexpr uint32_t kMostDaysBack = 3650000;
  // Today counts as the first day, so 0 and 1 both mean today's midnight and 7 goes back 6 days.
  // On the 3rd of a month that gives day -3, which mktime normalizes into the previous month: the
  // 28th if that month has 31 days. The limit is applied before the cast, so the value fits an
  // int.
  if (days_number > 1) local.tm_mday -= static_cast<int>(std::min(days_number - 1, kMostDaysBack));
  // Makes mktime find out itself whether daylight saving time holds on the target day. The value
  // left by localtime_r belongs to today and could move the result by an hour.
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  // Reverses the conversion above: seconds since the Unix epoch become days, and the epoch's own
  // day number is added.
  return QelDateTime(static_cast<double>(midnight) / 86400.0 + QelDateTime::kUnixEpoch);
}

// Compares the settings in effect, not each stored field. The two_way and three_way pattern lists,
// which read_folder_filter_options may join into names_filters, are not looked at.
bool SFolderFilterOptions::equals(const SFolderFilterOptions& o) const {
  const bool flags = ignore_missing_in_source == o.ignore_missing_in_source &&
                     ignore_missing_in_target == o.ignore_missing_in_target &&
                     ignore_missing_in_ancestor == o.ignore_missing_in_ancestor &&
                     ignore_missing_in_result == o.ignore_missing_in_result &&
                     ignore_present_in_source == o.ignore_present_in_source &&
                     ignore_present_in_target == o.ignore_present_in_target &&
                     ignore_present_in_ancestor == o.ignore_present_in_ancestor &&
                     ignore_present_in_result == o.ignore_present_in_result && ignore_hidden == o.ignore_hidden &&
                     hide_empty_identical_folders == o.hide_empty_identical_folders &&
                     show_hidden_items == o.show_hidden_items && display_identical == o.display_identical &&
                     display_different == o.display_different && display_conflicts == o.display_conflicts &&
                     hide_identical_source_target == o.hide_identical_source_target &&
                     hide_identical_source_ancestor == o.hide_identical_source_ancestor &&
                     hide_identical_target_ancestor == o.hide_identical_target_ancestor;
  if (!flags) return false;
  // The date settings are compared even when the date filter is off in both, so a change to an
  // unused cutoff still makes the options differ.
  if (use_date_filter != o.use_date_filter || date_filter_exclude_files_before != o.date_filter_exclude_files_before ||
      date_filter_use_calendar != o.date_filter_use_calendar ||
      date_filter_if_all_sources != o.date_filter_if_all_sources)
    return false;
  // Only the kind of cutoff in use counts: days_number is ignored in calendar mode, and day_cutoff
  // otherwise. Both sides use the same kind here, as the test above made sure.
  if (date_filter_use_calendar) {
    // Two unset cutoffs are the same day.
    const bool unset = std::isnan(day_cutoff), other_unset = std::isnan(o.day_cutoff);
    // NaN never equals itself, so the unset state has to be compared before the values.
    if (unset != other_unset) return false;
    // Only the day matters: 45000.25 and 45000.75 both round down to 45000 and are equal.
    if (!unset && std::floor(day_cutoff) != std::floor(o.day_cutoff)) return false;
  } else if (days_number != o.days_number) {
    return false;
  }
  return names_filters.equals(o.names_filters);
}

int32_t SFolderFilterOptions::save(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, bool force) const {
  return write_folder_filter_options(serializer, parent, element_name, *this, force);
}

int32_t SFolderFilterOptions::load(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name) {
  return read_folder_filter_options(serializer, parent, element_name, *this);
}

// --- criteria ----------------------------------------------------------------------------

int SFolderDateRule::compare(const QelDateTime& date1, const QelDateTime& date2) const {
  // The rule holds everything but the dates. shift1 goes with date1 and shift2 with date2, so the
  // dates must come in the role order given to date_rule_for_pair.
  return qel_compare_file_times(date1, date2, static_cast<uint32_t>(method), date_diff, shift1, shift2,
                                compensate_fs_precision_loss);
}

SFolderComparisonCriteria::SFolderComparisonCriteria()
    : two_way_rules(new SQxBivaneRulesSet), three_way_rules(new SQxBivaneRulesSet) {
  // A new object starts with these default actions; the copy constructor skips them because its
  // assignment brings the other object's rules.
  set_default_two_way_rules(*two_way_rules);
  set_default_three_way_rules(*three_way_rules);
}

SFolderComparisonCriteria::SFolderComparisonCriteria(const SFolderComparisonCriteria& other)
    : two_way_rules(new SQxBivaneRulesSet), three_way_rules(new SQxBivaneRulesSet) {
  *this = other;
}

SFolderComparisonCriteria& SFolderComparisonCriteria::operator=(const SFolderComparisonCriteria& other) {
  // The copy constructor also comes through here, so construction and assignment copy the same
  // members.
  xml_members::copy(*this, other);
  return *this;
}

void SFolderComparisonCriteria::set_default_two_way_rules(SQxBivaneRulesSet& set) {
  using Set = SQxBivaneRulesSet;
  // Clearing has to come first, since it would wipe the actions set below. Rules not named here
  // keep what clear leaves.
  set.clear();
  set.rules[Set::kIdentical].action = Set::kKeep;
  set.rules[Set::kAbsent].action = Set::kIgnore;
}

void SFolderComparisonCriteria::set_default_three_way_rules(SQxBivaneRulesSet& set) {
  using Set = SQxBivaneRulesSet;
  set.clear();
  set.rules[Set::kAdded].action = Set::kKeep;
  // Unlike the two-way defaults, these also give actions to added, removed and mergeable items.
  set.rules[Set::kRemoved].action = Set::kDelete;
  set.rules[Set::kDiffMergeable].action = Set::kAutoMerge;
  set.rules[Set::kIdentical].action = Set::kKeep;
  set.rules[Set::kAbsent].action = Set::kIgnore;
}

// Compares the settings for size, date and checksum tests. Besides the rule sets it also leaves
// out the filters, compare_names_sensitively and compare_contents_if_unsure, so a true answer does
// not mean that equals would agree.
bool SFolderComparisonCriteria::equals_without_rules(const SFolderComparisonCriteria& o) const {
  if (use_size != o.use_size || relax_different_size_rule_for_encoding != o.relax_different_size_rule_for_encoding ||
      equal_size_mean_equal_files != o.equal_size_mean_equal_files ||
      different_date_mean_different_files != o.different_date_mean_different_files ||
      equal_date_mean_equal_files != o.equal_date_mean_equal_files ||
      equal_date_and_size_mean_equal_files != o.equal_date_and_size_mean_equal_files ||
      date_comparison_method != o.date_comparison_method || date_diff != o.date_diff ||
      compensate_fs_precision_loss != o.compensate_fs_precision_loss || use_crc32 != o.use_crc32 ||
      use_md5 != o.use_md5)
    return false;
  // Time shifts count only while one of these two date tests is on. With both off, shifts of 3600
  // and 0 still compare equal. Testing this object's flags is enough, because the other's were
  // found equal above.
  if (different_date_mean_different_files || equal_date_mean_equal_files) return time_shifts == o.time_shifts;
  return true;
}

bool SFolderComparisonCriteria::equals(const SFolderComparisonCriteria& o) const {
  return xml_members::equal(*this, o);
}

// Collects the date settings for one pair of sides. Left and ancestor, for instance, take
// time_shifts.left as shift1 and time_shifts.ancestor as shift2; swapping the roles swaps the
// shifts.
SFolderDateRule SFolderComparisonCriteria::date_rule_for_pair(int32_t role1, int32_t role2) const {
  SFolderDateRule rule;
  rule.method = date_comparison_method;
  rule.date_diff = date_diff;
  rule.shift1 = time_shifts.for_role(role1);
  rule.shift2 = time_shifts.for_role(role2);
  rule.compensate_fs_precision_loss = compensate_fs_precision_loss;
  return rule;
}

// --- XML ---------------------------------------------------------------------------------

namespace {

// The join of two pattern lists.
QelDescStr join_patterns(const QelDescStr& first, const QelDescStr& second) {
  // Empty lists are handled first so that no separator stands at an end or alone. "*.o" and
  // "*.obj" give "*.o;*.obj"; a pattern found in both lists appears twice.
  if (first.is_empty()) return second;
  if (second.is_empty()) return first;
  return first + QEL_STR(u";") + second;
}

}  // namespace

int32_t read_folder_filter_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, SFolderFilterOptions& r) {
  const int32_t result = xml_members::read_record(serializer, parent, element_name, r);
  if (qel_is_error(result)) return result;
  // The joined lists are a fallback for records whose names_filters came out empty. A single
  // pattern in either of its lists blocks both joins, so patterns stored there are not mixed with
  // the two_way and three_way ones.
  if (r.names_filters.include_list.is_empty() && r.names_filters.exclude_list.is_empty()) {
    // With "*.c" in two_way and "*.h" in three_way the include list becomes "*.c;*.h", which then
    // applies whatever the number of sides.
    r.names_filters.include_list = join_patterns(r.two_way.include_list, r.three_way.include_list);
    r.names_filters.exclude_list = join_patterns(r.two_way.exclude_list, r.three_way.exclude_list);
  }
  return QEL_OK;
}

// --- script views -------------------------------------------------------------------------

namespace {

using Filters = SFolderFilterOptions;
using Criteria = SFolderComparisonCriteria;

// The calendar cutoff as a script Date (an unset one reads as an invalid
// date; an invalid date writes the unset cutoff back).
int32_t set_day_cutoff(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                       const QelDescStr& path) {
  wxDateTime date;
  // The value is converted into a local date first, so a failed conversion returns its code and
  // leaves the stored cutoff unchanged.
  const int32_t code = qel_type_date.setter(stack, &date, value, record, path);
  if (code) return code;
  *static_cast<double*>(address) = date.IsValid() ? QelDateTime::from_wx(date).value : Filters::unset_day_cutoff();
  return 0;
}
int32_t get_day_cutoff(QelInterpretStack& stack, void* address, QelVariant& out, void* record, const QelDescStr& path) {
  // The field is a plain double, while the date type's getter works on a wxDateTime, so a local
  // one is built for the call.
  wxDateTime date = QelDateTime(*static_cast<const double*>(address)).to_wx();
  return qel_type_date.getter(stack, &date, out, record, path);
}
const SQelTypeDescription kDayCutoffType = {&set_day_cutoff, &get_day_cutoff};

// Rows sorted by exact name.
const std::vector<SQelTypeMember> kNamesRows = xml_members::script_rows<SNamesFilters>();
// Must stay below kNamesRows: objects in one source file are initialized in the order of their
// definition, and data() and size() are read here just once. The vector is const, so the pointer
// stays valid afterwards.
const SQelTypeDescription kNamesType = {nullptr, nullptr, nullptr, kNamesRows.data(),
                                        static_cast<uint32_t>(kNamesRows.size())};

// Several script names differ from the fields behind them: the hide_missing and hide_present rows
// reach the ignore_missing and ignore_present fields, and hide_system_hidden reaches
// ignore_hidden. The rows are in ascending name order, and a new one belongs in its place there.
const SQelTypeMember kFilterRows[] = {
    {QEL_STR(u"date_filter_exclude_files_before"), QEL_MEMBER_OFFSET(Filters, date_filter_exclude_files_before),
     &qel_type_bool},
    {QEL_STR(u"date_filter_if_all_sources"), QEL_MEMBER_OFFSET(Filters, date_filter_if_all_sources), &qel_type_bool},
    {QEL_STR(u"date_filter_use_calendar"), QEL_MEMBER_OFFSET(Filters, date_filter_use_calendar), &qel_type_bool},
    {QEL_STR(u"day_cutoff"), QEL_MEMBER_OFFSET(Filters, day_cutoff), &kDayCutoffType},
    {QEL_STR(u"days_number"), QEL_MEMBER_OFFSET(Filters, days_number), &qel_type_uint32},
    {QEL_STR(u"display_conflicts"), QEL_MEMBER_OFFSET(Filters, display_conflicts), &qel_type_bool},
    {QEL_STR(u"display_different"), QEL_MEMBER_OFFSET(Filters, display_different), &qel_type_bool},
    {QEL_STR(u"display_identical"), QEL_MEMBER_OFFSET(Filters, display_identical), &qel_type_bool},
    {QEL_STR(u"hide_empty_identical_folders"), QEL_MEMBER_OFFSET(Filters, hide_empty_identical_folders),
     &qel_type_bool},
    {QEL_STR(u"hide_identical_source_ancestor"), QEL_MEMBER_OFFSET(Filters, hide_identical_source_ancestor),
     &qel_type_bool},
    {QEL_STR(u"hide_identical_source_target"), QEL_MEMBER_OFFSET(Filters, hide_identical_source_target),
     &qel_type_bool},
    {QEL_STR(u"hide_identical_target_ancestor"), QEL_MEMBER_OFFSET(Filters, hide_identical_target_ancestor),
     &qel_type_bool},
    {QEL_STR(u"hide_missing_in_ancestor"), QEL_MEMBER_OFFSET(Filters, ignore_missing_in_ancestor), &qel_type_bool},
    {QEL_STR(u"hide_missing_in_result"), QEL_MEMBER_OFFSET(Filters, ignore_missing_in_result), &qel_type_bool},
    {QEL_STR(u"hide_missing_in_source"), QEL_MEMBER_OFFSET(Filters, ignore_missing_in_source), &qel_type_bool},
    {QEL_STR(u"hide_missing_in_target"), QEL_MEMBER_OFFSET(Filters, ignore_missing_in_target), &qel_type_bool},
    {QEL_STR(u"hide_present_in_ancestor"), QEL_MEMBER_OFFSET(Filters, ignore_present_in_ancestor), &qel_type_bool},
    {QEL_STR(u"hide_present_in_result"), QEL_MEMBER_OFFSET(Filters, ignore_present_in_result), &qel_type_bool},
    {QEL_STR(u"hide_present_in_source"), QEL_MEMBER_OFFSET(Filters, ignore_present_in_source), &qel_type_bool},
    {QEL_STR(u"hide_present_in_target"), QEL_MEMBER_OFFSET(Filters, ignore_present_in_target), &qel_type_bool},
    {QEL_STR(u"hide_system_hidden"), QEL_MEMBER_OFFSET(Filters, ignore_hidden), &qel_type_bool},
    {QEL_STR(u"names_filters"), QEL_MEMBER_OFFSET(Filters, names_filters), &kNamesType, 0},
    {QEL_STR(u"show_hidden_items"), QEL_MEMBER_OFFSET(Filters, show_hidden_items), &qel_type_bool},
    {QEL_STR(u"use_date_filter"), QEL_MEMBER_OFFSET(Filters, use_date_filter), &qel_type_bool},
};

// Scripts give these shifts in seconds, the unit that excluded_by_date divides by 86400.
const SQelTypeMember kShiftRows[] = {
    {QEL_STR(u"ancestor"), QEL_MEMBER_OFFSET(STimeShifts, ancestor), &qel_type_int32},
    {QEL_STR(u"left"), QEL_MEMBER_OFFSET(STimeShifts, left), &qel_type_int32},
    {QEL_STR(u"result"), QEL_MEMBER_OFFSET(STimeShifts, result), &qel_type_int32},
    {QEL_STR(u"right"), QEL_MEMBER_OFFSET(STimeShifts, right), &qel_type_int32},
};
const SQelTypeDescription kShiftType = {nullptr, nullptr, nullptr, kShiftRows, std::size(kShiftRows)};

// Two names differ from their fields: background_comparison sets compare_contents_if_unsure, and
// different_size_mean_different_files sets use_size. The checksum flags, date_comparison_method
// and relax_different_size_rule_for_encoding have no row, so this table does not show them to
// scripts.
const SQelTypeMember kCriteriaRows[] = {
    {QEL_STR(u"background_comparison"), QEL_MEMBER_OFFSET(Criteria, compare_contents_if_unsure), &qel_type_bool},
    {QEL_STR(u"compare_names_sensitively"), QEL_MEMBER_OFFSET(Criteria, compare_names_sensitively), &qel_type_bool},
    {QEL_STR(u"compensate_fs_precision_loss"), QEL_MEMBER_OFFSET(Criteria, compensate_fs_precision_loss),
     &qel_type_bool},
    {QEL_STR(u"date_diff"), QEL_MEMBER_OFFSET(Criteria, date_diff), &qel_type_uint32},
    {QEL_STR(u"different_date_mean_different_files"), QEL_MEMBER_OFFSET(Criteria, different_date_mean_different_files),
     &qel_type_bool},
    {QEL_STR(u"different_size_mean_different_files"), QEL_MEMBER_OFFSET(Criteria, use_size), &qel_type_bool},
    {QEL_STR(u"equal_date_and_size_mean_equal_files"),
     QEL_MEMBER_OFFSET(Criteria, equal_date_and_size_mean_equal_files), &qel_type_bool},
    {QEL_STR(u"equal_date_mean_equal_files"), QEL_MEMBER_OFFSET(Criteria, equal_date_mean_equal_files), &qel_type_bool},
    {QEL_STR(u"equal_size_mean_equal_files"), QEL_MEMBER_OFFSET(Criteria, equal_size_mean_equal_files), &qel_type_bool},
    {QEL_STR(u"filters_options"), QEL_MEMBER_OFFSET(Criteria, filters_options), &qx_type_folder_filter_options, 0},
    {QEL_STR(u"three_way_rules"), QEL_MEMBER_OFFSET(Criteria, three_way_rules), &qx_type_record_member},
    {QEL_STR(u"time_shifts"), QEL_MEMBER_OFFSET(Criteria, time_shifts), &kShiftType, 0},
    {QEL_STR(u"two_way_rules"), QEL_MEMBER_OFFSET(Criteria, two_way_rules), &qx_type_record_member},
};

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");

}  // namespace

// The filters_options row of kCriteriaRows points to this description, so a row added to
// kFilterRows also appears in the filters nested in the criteria.
const SQelTypeDescription qx_type_folder_filter_options = {nullptr, nullptr, nullptr, kFilterRows,
                                                           std::size(kFilterRows)};
const SQelTypeDescription qx_type_folder_comparison_criteria = {nullptr, nullptr, nullptr, kCriteriaRows,
                                                                std::size(kCriteriaRows)};
