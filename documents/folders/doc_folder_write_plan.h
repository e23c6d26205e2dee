#pragma once
// The pure part of an item's write plan: from the action that applies to
// the item, which side receives what (copy from a side, the merge result,
// a deletion). Only sides marked as output receive an action; a side
// identical to the copy's source, or an output that already holds the
// item, receives nothing unless force asks for it (files only).
#include "documents/folders/doc_folder_status.h"

namespace folder_write_plan {
// action: read, and made concrete when it is "keep" (a delete when no side
// of left, right and ancestor holds the item, else a copy from the first
// that does). out: one action per side, {"none", 5} where nothing goes.
void plan_side_actions(SFolderMergeRule& action, const bool outputs[4], const SFolderItemIdentities& identities,
                       SFolderMergeRule out[4], bool force);
}  // namespace folder_write_plan
