#pragma once
// The status of one item (file or folder) of a folder comparison: which
// sides hold it, each side's metadata, which sides are identical to which,
// its class, the merge rules that apply to it and the action chosen, the
// user's marks and its comparison error. With it the pure decisions made on
// one status: identity tests, classification, the action analysis, the
// resolution of a rule into a concrete action, the least and most recent
// side and the order of sibling items.
//
// Sides are role indexes: 0 left, 1 right, 2 ancestor, 3 output; 5 is no
// side. Classes and actions are those of the merge rules set
// (options/folders/options_merge_rules.h), whose keys are their texts.
//
// Statuses are read and written on the GUI thread only.
#include <cstdint>
#include <memory>

#include <wx/variant.h>

#include "documents/folders/doc_managed_objects.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file_name.h"
#include "options/folders/options_folder_criteria.h"
#include "options/folders/options_merge_rules.h"
#include "vfs/vfs_metadata.h"

using FolderItemClass = int32_t;  // SQxBivaneRulesSet::MergeState, 0 "always" to 12 "unknown"
using FolderMergeAction = int32_t;  // SQxBivaneRulesSet::MergeAction, 0 "none" to 9 "auto-merge"
using SFolderMergeRule = SQxBivaneRulesSet::SRule;

namespace folder_status {
inline constexpr int32_t kSides = 4;
inline constexpr int32_t kNoSide = 5;
// Document kinds that compare three sides: the three-way comparison and
// the three-way merge.
inline constexpr int32_t kThreeWayComparisonKind = 4;
inline constexpr int32_t kThreeWayMergeKind = 6;
inline bool is_three_way_kind(int32_t kind) { return kind == kThreeWayComparisonKind || kind == kThreeWayMergeKind; }
// The text of a class ("" for 9) or an action, as files and rules write them.
QelDescStr class_text(FolderItemClass item_class);
QelDescStr action_text(FolderMergeAction action);
}  // namespace folder_status

// Which pairs of sides are identical, and which pairs are decided.
struct SIdentityMatrices {
  // The comparator of a pair of present sides: true when it decided,
  // identical then written.
  using Comparator = bool (*)(const SQxFileMetaData& meta_a, const SQxFileMetaData& meta_b, bool folder_a,
                              bool folder_b, int32_t side_a, int32_t side_b, uint8_t& identical,
                              const SFolderComparisonCriteria& options);

  uint8_t identical[folder_status::kSides][folder_status::kSides] = {};
  uint8_t known[folder_status::kSides][folder_status::kSides] = {};
  uint8_t complete = 0;

  // Quick identities from metadata: a missing side is known different from
  // every other (and from itself), a present side identical to itself, and
  // each later present side is asked of the comparator. complete: no pair
  // was left undecided; returned.
  bool compute(const uint8_t present[folder_status::kSides], const SQxFileMetaData metadata[folder_status::kSides],
               const uint8_t is_folder[folder_status::kSides], const SFolderComparisonCriteria& options,
               Comparator comparator);
  // When the output holds the item, every other present side whose pair
  // with it is unknown becomes known different from it (cells (i, 3) only);
  // complete is then recomputed over the present pairs. Returns complete.
  bool complete_with_output(const uint8_t present[folder_status::kSides]);
  // From the difference counts of the pairs (ancestor, left), (ancestor,
  // right), (left, right), in that order, as a folder's summary gives them:
  // roles says which side holds role 0, 1 and 2 (5 none). A present pair is
  // identical when its count is 0; a pair with a missing side differs.
  void set_from_difference_counts(const double pair_differences[3], const int32_t roles[folder_status::kSides],
                                  const uint8_t present[folder_status::kSides]);
  // The upper triangles of both matrices (not complete).
  bool is_equal(const SIdentityMatrices& other) const;
};

// The outcome of the action analysis.
struct SFolderItemResolution {
  bool need_two_way_merge = false;
  bool changed_on_both_sides = false;
  bool merge_clean = false;
  bool delete_or_keep = false;
  bool choose_side = false;
  int32_t side = 0;
  SFolderMergeRule action;

  bool is_conflict() const {
    return need_two_way_merge || (changed_on_both_sides && !merge_clean) || delete_or_keep || choose_side;
  }
  bool operator==(const SFolderItemResolution& other) const = default;
};

// The comparison record of an item.
struct SFolderItemIdentities {
  static constexpr uint32_t kPresenceListed = 0x1;
  static constexpr uint32_t kKindsListed = 0x2;
  static constexpr uint32_t kQuickComputed = 0x4;
  static constexpr uint32_t kContentCompared = 0x8;
  static constexpr uint32_t kMergeAttempted = 0x10;

  uint32_t flags = 0;
  uint8_t present[folder_status::kSides] = {};
  uint8_t is_folder[folder_status::kSides] = {};
  SIdentityMatrices quick;
  SIdentityMatrices detailed;
  uint8_t merge_failed = 0;

  // The detailed matrices when complete, else the quick ones when
  // complete, else null.
  const SIdentityMatrices* chosen() const;
  FolderItemClass classify(bool three_way) const;
  // False, out untouched, while no matrix set is complete.
  bool analyse(bool three_way, SFolderItemResolution& out, bool automatic) const;
  bool has_differences(bool three_way) const;
  // "keep" made concrete: delete when no side of left, right and ancestor
  // holds it, keep a folder that several hold (when allowed), else copy
  // from the first that holds it.
  SFolderMergeRule resolve_keep(bool is_folder_item, bool allow_keep) const;
  bool is_equal(const SFolderItemIdentities& other) const;
};

// The quick identities of an item from its metadata under the folder
// options' criteria: computed, completed with the output side when
// incomplete, flag 0x4 set. What the folder document does for each item.
void compute_quick_identities(SFolderItemIdentities& identities, const SQxFileMetaData metadata[folder_status::kSides],
                              const SFolderComparisonCriteria& options);

// The metadata comparator: a folder against anything is decided at once;
// a symbolic link on either side is left to the contents; then sizes, then
// dates, as the options say. True when decided.
bool compare_metadata_pair(const SQxFileMetaData& meta_a, const SQxFileMetaData& meta_b, bool folder_a,
                           bool folder_b, int32_t side_a, int32_t side_b, uint8_t& identical,
                           const SFolderComparisonCriteria& options);
// The two sides' modification dates (days) equal under the options' date
// rule for that pair (method, difference, shifts, precision compensation).
bool metadata_dates_equal(double date_a, double date_b, int32_t side_a, int32_t side_b,
                          const SFolderComparisonCriteria& options);
// Over sides 0 to 2, those dated and neither deleted nor folders: the
// least and the most recent (dates plus shifts); 5 when no side, fewer
// than two dated sides, or a tie was ever seen on that end.
void find_least_and_most_recent_sides(const SQxFileMetaData metadata[folder_status::kSides], int32_t& least,
                                      int32_t& most, const STimeShifts& shifts);
// Orders two metadata column values: null first, then dates, numbers and
// booleans by value, anything else by its text without case.
int32_t compare_metadata_values(const wxVariant& a, const wxVariant& b);
// "left", "right", "ancestor", "output", translated; any other side raises
// QelError 1003.
QelDescStr location_label_from_role(int32_t side);
// Difference type 0 inserted, 1 deleted, 2 changed, 3 nothing: colours 3,
// 2, 1, 0; any other raises QelError 1003.
int32_t fnBivaneColorIndexFrom3WayDifference(int32_t difference_type);

// The status of one item. Its watchers are told of its end; as a runnable
// watcher it takes runnable ends (code 50) and does nothing with them.
class SFolderItemDiffStatus : public QelWatchableForward<QelWatchable>, public IQelRunnableWatcher {
 public:
  SFolderItemDiffStatus();
  // Every field; a copied tree object is watched by the copy's own record.
  SFolderItemDiffStatus(const SFolderItemDiffStatus& other);
  SFolderItemDiffStatus& operator=(const SFolderItemDiffStatus& other);
  ~SFolderItemDiffStatus() override;

  // Some side's metadata has a valid is-folder member that is true.
  bool is_folder() const;
  // The error is a comparison failure (1112 or 1113).
  bool is_comparison_failure() const;
  // own_summary while the summary is dirty or the item hidden, else the
  // subtree's.
  const QelDataSet& current_summary() const;
  // Detailed identities when complete, else quick; neither raises
  // QelError 1003. A side that lacks the item is identical only to a side
  // that lacks it too.
  bool are_items_identical(int32_t side_a, int32_t side_b) const;
  // Takes (replace) or overlays the rules, then sets the resolution from
  // them unless a newer write or the user's choice stands in the way
  // (overrides aside). True when something that shows changed.
  bool apply_rules(const SQxBivaneRulesSet& new_rules, bool ignore, uint64_t stamp, bool override_resolution,
                   bool override_result, bool override_ignored, bool replace);
  void set_result_action(uint64_t stamp, const SFolderMergeRule& rule);
  // keep, mimic, most- and least-recent made concrete (the time shifts of
  // the folder options for the last two); other actions unchanged.
  SFolderMergeRule resolve_rule(const SFolderMergeRule& rule, const STimeShifts& shifts) const;
  // Back to an item still to be compared: path, marks, rules and actions
  // stay.
  void reset_comparison_state();
  // The object that shows the item (a new reference), null when none.
  QxObjectPtr get_tree_object() const;
  // Watches the object (a passive record: cleared when it dies).
  void attach_tree_object(QxObject* object);

  void on_runnable_event(QelWatchable* source, const QelRunnableEvent& event) override;
  void runnable_ended(QelWatchable* /*source*/, const QelRunnableEvent& /*event*/) {}

  // Sibling order: attached items first, among them by object identity
  // (std::less on the addresses: every pointer bit counts), unattached ones
  // by the last component of their paths.
  struct NameOrdering {
    static int32_t compare(const SFolderItemDiffStatus& a, const SFolderItemDiffStatus& b);
    bool operator()(const SFolderItemDiffStatus& a, const SFolderItemDiffStatus& b) const {
      return compare(a, b) < 0;
    }
  };

  // The MIME type detected for a side (empty while none was asked).
  const QelDescStr& mime_type(int32_t side) const;
  void set_mime_type(int32_t side, const QelDescStr& type);

  bool marked = false;
  CQELFileName path;
  QelWatcher<QxObject> tree_object;
  bool comparison_pending = false;
  bool comparison_suspended = true;
  FolderItemClass item_class = SQxBivaneRulesSet::kUnknown;
  SFolderMergeRule resolution_action;
  QxSubRecord<SQxBivaneRulesSet> rules;
  bool ignored = false;
  bool visible = false;
  bool counted = false;
  bool summary_dirty = false;
  bool listed = false;
  // With a listing error (error_state 1115): the sides whose listing
  // failed, a bit per side (1 << side); 0 when the error is no side's own
  // (a folder in a folder that could not be listed: none of its sides was).
  uint8_t unlisted_sides = 0;
  int32_t pending_descendants = 0;
  SFolderMergeRule result_action;
  uint64_t result_action_stamp = 0;
  SQxFileMetaData metadata[folder_status::kSides];
  SFolderItemIdentities identities;

 private:
  // The sides' MIME types (mime_type, set_mime_type), made at the first one
  // set: most items are never asked theirs.
  std::unique_ptr<QelDescStr[]> m_mime_types;

 public:
  QelDataSet subtree_summary;
  SFolderItemIdentities counted_identities;
  SFolderItemResolution counted_resolution;
  int32_t counted_error = 0;
  bool counted_listed = false;
  bool counted_is_folder = false;
  QelDataSet own_summary;
  QelSavedError error_state;

 private:
  void copy_from(const SFolderItemDiffStatus& other);
};
