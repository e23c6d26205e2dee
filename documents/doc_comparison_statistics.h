#pragma once
// The questions that reports, the comparison summary, the folder comparison
// and the binary document ask of a comparison's statistics, a data set laid
// out by its document type's statistics profile (`get_statistics_profile`):
// is the pair of sources identical, how many differences or conflicts, did
// a source fail to load, was anything compared at all.
//
// Pairs of sources are numbered 0 (ancestor and left), 1 (ancestor and
// right) and 2 (left and right); pair k's items sit at 10000 × k + n. The
// global items sit at 100000 + n. A data set without profile knows nothing:
// totals and counts answer -1, the three-valued answers kUnknown.
#include <cstdint>

#include "foundation/core/qel_data_set.h"

class QxComparisonStatistics {
 public:
  // The file-level items every document type's pair and global blocks
  // start with (their names follow "granularity[@type='files']/@").
  enum : int32_t {
    kFilesChanged = 1,
    kFilesConflicting = 2,
    kFilesUnchanged = 3,
    kFilesInserted = 4,
    kFilesDeleted = 5,
    kFilesInError = 6,
    kFilesUnknown = 7,
  };
  static constexpr int32_t kFileItemCount = 7;
  // The file-level items as a member table, in id order.
  static const QelDataSetProfile::SMemberRecord* file_items();

  // Blocks and the items read outside the file-level ones.
  static constexpr int32_t kPairBlock = 10000;
  static constexpr int32_t kGlobalBlock = 100000;
  static constexpr int32_t kPairDifferences = 9900;  // within a pair block
  static constexpr int32_t kLoadError = kGlobalBlock + kFilesInError;
  static constexpr int32_t kTypeCounter = kGlobalBlock + 12;  // a further global counter of the type
  static constexpr int32_t kConflicts = kGlobalBlock + 9901;
  static constexpr int32_t kPairCount = 3;

  // The three-valued answers.
  enum : int32_t { kNo = 0, kYes = 1, kUnknown = 2 };

  // The item's value, read as a signed 64-bit number, and true, when the
  // set's profile defines the item as a number (32- or 64-bit integer or
  // flag) and the set holds a value for it; false otherwise (value 0).
  static bool get_value(const QelDataSet& statistics, int32_t id, int64_t& value);
  // Sets the item in its member's type (32- or 64-bit integer, or a flag
  // set for any value but 0); nothing when the set's profile has no such
  // counter.
  static void set_value(QelDataSet& statistics, int32_t id, int64_t value);

  // The sum of pair k's changed, conflicting, inserted and deleted items
  // that are present; -1 when none of them is (or for a pair other than 0
  // to 2).
  static int64_t get_pair_change_total(const QelDataSet& statistics, int32_t pair);
  // The sum of the global items of every state but unchanged (changed,
  // conflicting, inserted, deleted, in error, unknown) that are present; 0
  // when none is.
  static int64_t get_difference_total(const QelDataSet& statistics);
  // get_difference_total plus the global unchanged item when present.
  static int64_t get_file_total(const QelDataSet& statistics);
  // kYes when the global in-error item is set and not 0, kNo when it is 0,
  // kUnknown when absent.
  static int32_t has_load_error(const QelDataSet& statistics);
  // kYes when pair k's changed item is 0, kNo when it is not; kUnknown when
  // it is absent or a source failed to load.
  static int32_t get_pair_identity(const QelDataSet& statistics, int32_t pair);
  // Pair k's number of differences; -1 when absent or a source failed to
  // load.
  static int64_t get_pair_difference_count(const QelDataSet& statistics, int32_t pair);
  // The number of conflicts; -1 when absent or a source failed to load.
  static int64_t get_conflict_count(const QelDataSet& statistics);
  // kYes when the global conflicting item is not 0, kNo when it is 0;
  // kUnknown when absent or a source failed to load.
  static int32_t has_conflicts(const QelDataSet& statistics);
  // True when no file was counted in any state and the type's further
  // global counter is absent or 0; the default without profile.
  static bool is_empty_comparison(const QelDataSet& statistics, bool default_answer);

 private:
  // True when the global in-error item is present and not 0.
  static bool load_failed(const QelDataSet& statistics);
  // The item's value, or -1 when absent, without profile or after a load
  // error.
  static int64_t count_unless_failed(const QelDataSet& statistics, int32_t id);
  // The sum of the present items among the ids; whether any was present.
  static bool sum_present(const QelDataSet& statistics, const int32_t* ids, uint32_t count, int64_t& sum);
};

// The per-pair items of the byte comparisons (the binary and the
// equality-test document types), in order: the whole-file flag 2000 (the
// files differ), the byte-block counters 2030 to 2036 and the byte counters
// 2040 to 2046 (changed, inserted, deleted, unchanged, ignored, not yet
// compared), then 9900 (the pair's differences) without a name.
inline constexpr uint32_t kQxBytePairStatisticsCount = 14;
const QelDataSetProfile::SMemberRecord* qx_byte_pair_statistics();
