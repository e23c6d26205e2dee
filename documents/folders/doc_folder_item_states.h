#pragma once
// The states of a folder comparison's item, derived on demand: its
// resolution (the action that follows from its identities, its own action
// and the merge rules), its resolution summary, the small predicates, its
// error in the folder comparison's words, the side classification and the
// item's statistics (counters 1 to 7, 12 and 15 in the pair blocks 0, 10000
// and 20000 and the whole items' block 100000), and the status summary text
// of a document.
//
// Nothing here is cached: a resolution is computed whenever it is asked for.
// GUI thread only (the statuses are the document's).
#include <cstdint>

#include "documents/folders/doc_folder_status.h"
#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

// What the states of an item read of its document: the kind, the merge
// rules of that kind (three-way rules for kinds 4 and 6) and the time
// shifts of the folder options.
struct SFolderItemContext {
  int32_t kind = 3;
  const SQxBivaneRulesSet* rules = nullptr;  // none: every class's rule is "none"
  STimeShifts shifts;

  bool three_way() const { return folder_status::is_three_way_kind(kind); }
};

namespace folder_states {

// The item's error kinds and the codes they store.
enum ErrorKind : int32_t { kSummaryError = 2, kDetailError = 3, kWriteError = 4, kListingError = 5 };

// The resolution: the item's own action unless it is "none" or
// ignore_item_action is set, else the rule of its class; "none" and
// "auto-merge" let the identities' analysis decide (choose_side while they
// are not computed); then, unless a conflict, the action made concrete
// (keep, mimic, most- and least-recent), "none" giving choose_side.
SFolderItemResolution compute_resolution(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                                         bool ignore_item_action);
// The action of the resolution honouring the item's own action; false
// for a conflict (changed on both sides with a clean merge is none).
bool get_prescribed_action(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                           SFolderMergeRule& action);
// 2 for a conflict, 1 when the item has its own action, else 0; is_ignore
// tells whether the resolution's action is "ignore".
int32_t get_resolution_summary(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                               bool& is_ignore);
// Ignored by the user or by its resolution.
bool is_ignored(const SFolderItemDiffStatus& status, const SFolderItemContext& context);
// An error of 1000 or more, or identities that need nothing more (a
// three-way item changed on both sides waits for its detailed matrices).
bool is_comparison_finished(const SFolderItemDiffStatus& status, const SFolderItemContext& context);

// Stores the error in the item: below 1000 it is cleared; else its code
// becomes 1112 to 1115 by kind (2 to 5; another kind keeps it) and its text
// "$1, because the following error occured: $0 ($2)" ($0 the error's
// text, $1 the message of the stored code, $2 the role's display name
// unless the role is 5; " ($2)" only with a role; "$0 ($2)" or nothing
// when the code has no message).
// A listing error of a side's role marks that side unlisted
// (unlisted_sides); any other error, or none, clears the marks.
void set_error(SFolderItemDiffStatus& status, const QelSavedError& error, int32_t kind, int32_t role);
void clear_error(SFolderItemDiffStatus& status);

// The difference type of a side (0 inserted, 1 deleted, 2 changed, 3
// nothing) against its reference side: the ancestor in three-way, the
// other of left and right in two-way.
int32_t classify_side_change(int32_t side, const SFolderItemIdentities& identities, bool three_way);

// The pair's insertion, deletion and, both sides holding files, change or
// identity (pairs 0 left/ancestor, 1 right/ancestor, 2 left/right). With
// add a counter grows by one, else it is set to 1 when still unset.
void compute_pair_statistics(bool add, const SFolderItemIdentities& identities, QelDataSet& statistics, int32_t pair);
// An item's counts: pairs (all three in three-way, the left/right one in
// two-way), a conflict, identical or each side's insertion, deletion and
// change (changes (n + 1) / 2); without identities a comparison error or,
// for a file (add clear), not compared; a folder (add set) counts in 15
// and, unlisted, in 12.
void compute_item_statistics(bool add, const SFolderItemIdentities& identities,
                             const SFolderItemResolution& resolution, int32_t error_code, bool listed, bool three_way,
                             QelDataSet& statistics);
// The folder statistics profile of the folder document type (shared).
QelRefPtr<QelDataSetProfile> get_folder_statistics_profile();

// The colours of the summary squares.
struct SSummaryColours {
  QelColour identical;
  QelColour changes;
  QelColour insertions;
  QelColour deletions;
  QelColour conflicts;
};
// The status summary appended to text: "%ld %s (%ld to be listed)" with
// "folder" or "folders"; " - %ld %s " with the pending comparisons when
// any; for kinds 3 to 6 the changes, insertions, deletions and identical
// squares " - <S B='%s' P='%s'/> %ld %s "; for kinds 5 and 6
// " - <b><s f='%s'>%ld %s</s></b>" with the conflicts.
void format_status_summary(QelDescStr& text, const QelDataSet& statistics, int32_t kind, int64_t pending,
                           const SSummaryColours& colours);

}  // namespace folder_states
