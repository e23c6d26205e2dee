// The questions asked of a comparison's statistics.
#include "documents/doc_comparison_statistics.h"

#include <iterator>
#include <limits>

namespace {

// The ids are the bare values 1 to 7, without a block offset. The same items sit at 10000 × k + id
// for pair k and at 100000 + id for the global block, so whoever reads them adds the offset.
const QelDataSetProfile::SMemberRecord kFileItems[] = {
    {QxComparisonStatistics::kFilesChanged, -1, qel_lit("granularity[@type='files']/@changed"), QelDataType::int64},
    {QxComparisonStatistics::kFilesConflicting, -1, qel_lit("granularity[@type='files']/@conflicting"),
     QelDataType::int64},
    {QxComparisonStatistics::kFilesUnchanged, -1, qel_lit("granularity[@type='files']/@unchanged"), QelDataType::int64},
    {QxComparisonStatistics::kFilesInserted, -1, qel_lit("granularity[@type='files']/@inserted"), QelDataType::int64},
    {QxComparisonStatistics::kFilesDeleted, -1, qel_lit("granularity[@type='files']/@deleted"), QelDataType::int64},
    {QxComparisonStatistics::kFilesInError, -1, qel_lit("granularity[@type='files']/@inerror"), QelDataType::int64},
    {QxComparisonStatistics::kFilesUnknown, -1, qel_lit("granularity[@type='files']/@unknown"), QelDataType::int64},
};
// file_items hands out a bare pointer, so kFileItemCount is the only length a caller has. A row
// added without raising the constant fails to build here.
static_assert(std::size(kFileItems) == QxComparisonStatistics::kFileItemCount);

// Must pass before pair_item is used with a caller's number: pair 10 would give 100000 + item and
// silently read the global block.
bool valid_pair(int32_t pair) { return pair >= 0 && pair < QxComparisonStatistics::kPairCount; }

// Pair 2 with kFilesInserted gives 20004; for pair 0 the id is the bare item.
int32_t pair_item(int32_t pair, int32_t item) { return QxComparisonStatistics::kPairBlock * pair + item; }

// Counters are not negative in practice; a sum beyond the range stays at
// its end rather than wrapping.
int64_t add_saturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  // The builtin reports overflow instead of wrapping, which plain signed addition may not be
  // relied on to do.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An overflow needs two operands of the same sign, so the sign of b alone tells which end was
  // passed: the maximum plus 1 stays the maximum.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

const QelDataSetProfile::SMemberRecord* QxComparisonStatistics::file_items() { return kFileItems; }

bool QxComparisonStatistics::get_value(const QelDataSet& statistics, int32_t id, int64_t& value) {
  value = 0;
  const QelDataSet::SDataDescription* member = statistics.member(id);
  // An item the profile lacks and an item that holds no value count alike as absent. A stored 0 is
  // not absent, and the callers build on that: 0 gives kYes or kNo, absence kUnknown or -1.
  if (!member || !statistics.has_value(*member)) return false;
  switch (member->type) {
    case QelDataType::int64: value = statistics.get_int64(*member); return true;
    case QelDataType::int32: value = statistics.get_int32(*member); return true;
    case QelDataType::boolean: value = statistics.get_bool(*member) ? 1 : 0; return true;
    default: return false;  // not a counter
  }
}

// Unlike get_value this does not ask has_value, since the item may not hold a value yet.
void QxComparisonStatistics::set_value(QelDataSet& statistics, int32_t id, int64_t value) {
  const QelDataSet::SDataDescription* member = statistics.member(id);
  if (!member) return;
  switch (member->type) {
    case QelDataType::int64: statistics.set_int64(*member, value); break;
    case QelDataType::int32: statistics.set_int32(*member, static_cast<int32_t>(value)); break;
    case QelDataType::boolean: statistics.set_bool(*member, value != 0); break;
    default: break;  // not a counter
  }
}

// Absent items are skipped rather than ending the sum. The result tells a true total of 0 from a
// set that holds none of the items.
bool QxComparisonStatistics::sum_present(const QelDataSet& statistics, const int32_t* ids, uint32_t count,
                                         int64_t& sum) {
  sum = 0;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t value = 0;
    if (!get_value(statistics, ids[i], value)) continue;
    sum = add_saturated(sum, value);
    any = true;
  }
  return any;
}

// An absent in-error item counts as no failure, so a set that never recorded one still gives its
// counts.
bool QxComparisonStatistics::load_failed(const QelDataSet& statistics) {
  int64_t value = 0;
  return get_value(statistics, kLoadError, value) && value != 0;
}

// The common path of the pair difference count and the conflict count. Because the failure is
// tested first, a counter that is present is still withheld after a load error.
int64_t QxComparisonStatistics::count_unless_failed(const QelDataSet& statistics, int32_t id) {
  if (!statistics.get_profile() || load_failed(statistics)) return -1;
  int64_t value = 0;
  return get_value(statistics, id, value) ? value : -1;
}

// A load error does not suppress this total, unlike get_pair_difference_count. For pair 1 the ids
// are 10001, 10002, 10004 and 10005; with 3 changed, 2 deleted and the other two absent the answer
// is 5.
int64_t QxComparisonStatistics::get_pair_change_total(const QelDataSet& statistics, int32_t pair) {
  if (!statistics.get_profile() || !valid_pair(pair)) return -1;
  const int32_t ids[] = {pair_item(pair, kFilesChanged), pair_item(pair, kFilesConflicting),
                         pair_item(pair, kFilesInserted), pair_item(pair, kFilesDeleted)};
  int64_t sum = 0;
  return sum_present(statistics, ids, std::size(ids), sum) ? sum : -1;
}

int64_t QxComparisonStatistics::get_difference_total(const QelDataSet& statistics) {
  if (!statistics.get_profile()) return -1;
  static constexpr int32_t kIds[] = {kGlobalBlock + kFilesChanged,  kGlobalBlock + kFilesConflicting,
                                     kGlobalBlock + kFilesInserted, kGlobalBlock + kFilesDeleted,
                                     kGlobalBlock + kFilesInError,  kGlobalBlock + kFilesUnknown};
  int64_t sum = 0;
  // Whether any item was present is deliberately dropped: the sum is then 0 already, which is the
  // answer wanted here, while -1 is kept for a set without profile.
  sum_present(statistics, kIds, std::size(kIds), sum);
  return sum;
}

int64_t QxComparisonStatistics::get_file_total(const QelDataSet& statistics) {
  // Tested here although get_difference_total tests it too: its -1 would otherwise enter the sum
  // as a number.
  if (!statistics.get_profile()) return -1;
  int64_t total = get_difference_total(statistics);
  int64_t unchanged = 0;
  if (get_value(statistics, kGlobalBlock + kFilesUnchanged, unchanged)) total = add_saturated(total, unchanged);
  return total;
}

// Keeps an absent item (kUnknown) apart from a stored 0 (kNo), which load_failed does not.
int32_t QxComparisonStatistics::has_load_error(const QelDataSet& statistics) {
  int64_t value = 0;
  if (!statistics.get_profile() || !get_value(statistics, kLoadError, value)) return kUnknown;
  return value != 0 ? kYes : kNo;
}

// Only the changed item decides, 20001 for pair 2; inserted and deleted files are not consulted.
// The load error is tested first, so a changed count of 0 is not taken for identity when a source
// did not load.
int32_t QxComparisonStatistics::get_pair_identity(const QelDataSet& statistics, int32_t pair) {
  if (!statistics.get_profile() || !valid_pair(pair) || load_failed(statistics)) return kUnknown;
  int64_t changed = 0;
  if (!get_value(statistics, pair_item(pair, kFilesChanged), changed)) return kUnknown;
  return changed == 0 ? kYes : kNo;
}

int64_t QxComparisonStatistics::get_pair_difference_count(const QelDataSet& statistics, int32_t pair) {
  // The pair is checked before its id is formed; pair 1 then reads item 19900.
  if (!valid_pair(pair)) return -1;
  return count_unless_failed(statistics, pair_item(pair, kPairDifferences));
}

int64_t QxComparisonStatistics::get_conflict_count(const QelDataSet& statistics) {
  return count_unless_failed(statistics, kConflicts);
}

// Reads the file-level item 100002, not the item 109901 that get_conflict_count reads, so one of
// the two can be known while the other is not.
int32_t QxComparisonStatistics::has_conflicts(const QelDataSet& statistics) {
  if (!statistics.get_profile() || load_failed(statistics)) return kUnknown;
  int64_t conflicting = 0;
  if (!get_value(statistics, kGlobalBlock + kFilesConflicting, conflicting)) return kUnknown;
  return conflicting != 0 ? kYes : kNo;
}

bool QxComparisonStatistics::is_empty_comparison(const QelDataSet& statistics, bool default_answer) {
  if (!statistics.get_profile()) return default_answer;
  // The total includes unchanged, in-error and unknown files, so a single file in one of those
  // states already makes the comparison not empty.
  if (get_file_total(statistics) > 0) return false;
  int64_t further = 0;
  // With no files counted, item 100012 decides: a value of 4 means not empty, while an absent item
  // leaves the comparison empty.
  return !get_value(statistics, kTypeCounter, further) || further == 0;
}

// The ids are relative to a pair block, so 2040 is item 12040 for pair 1. They skip 2035 and 2045,
// so a row's position cannot be worked out from its id. The last row is kPairDifferences, the item
// get_pair_difference_count reads.
const QelDataSetProfile::SMemberRecord* qx_byte_pair_statistics() {
  static const QelDataSetProfile::SMemberRecord kRows[] = {
      {2000, -1, qel_lit("granularity[@type='files-binary']/@changed"), QelDataType::int32},
      {2030, -1, qel_lit("granularity[@type='byteblocks']/@changed"), QelDataType::int64},
      {2031, -1, qel_lit("granularity[@type='byteblocks']/@inserted"), QelDataType::int64},
      {2032, -1, qel_lit("granularity[@type='byteblocks']/@deleted"), QelDataType::int64},
      {2033, -1, qel_lit("granularity[@type='byteblocks']/@unchanged"), QelDataType::int64},
      {2034, -1, qel_lit("granularity[@type='byteblocks']/@ignored"), QelDataType::int64},
      {2036, -1, qel_lit("granularity[@type='byteblocks']/@not-yet-compared"), QelDataType::int64},
      {2040, -1, qel_lit("granularity[@type='bytes']/@changed"), QelDataType::int64},
      {2041, -1, qel_lit("granularity[@type='bytes']/@inserted"), QelDataType::int64},
      {2042, -1, qel_lit("granularity[@type='bytes']/@deleted"), QelDataType::int64},
      {2043, -1, qel_lit("granularity[@type='bytes']/@unchanged"), QelDataType::int64},
      {2044, -1, qel_lit("granularity[@type='bytes']/@ignored"), QelDataType::int64},
      {2046, -1, qel_lit("granularity[@type='bytes']/@not-yet-compared"), QelDataType::int64},
      {9900, -1, qel_lit(""), QelDataType::int64},
  };
  static_assert(std::size(kRows) == kQxBytePairStatisticsCount);
  return kRows;
}
