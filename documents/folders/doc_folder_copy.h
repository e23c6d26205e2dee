#pragma once
// Copies between two sides of a folder document: the 20 operation kinds of
// the work statistics with their labels and questions, the copy kinds that
// set their permission flags (Copy, Binary Copy, Mirror, Update, Custom),
// the copy job description, and the copy job itself (each item of the
// source side copied onto the target, what the target alone holds deleted
// when permitted).
#include <cstdint>

#include "documents/folders/doc_folder_jobs.h"

namespace folder_copy {

// Copy kinds (the codes the dialog and the scripts pass; 6 the kind used
// last).
inline constexpr int32_t kCopy = 0;
inline constexpr int32_t kUpdate = 1;
inline constexpr int32_t kMirror = 2;
inline constexpr int32_t kCustom = 3;
inline constexpr int32_t kBinaryCopy = 4;
inline constexpr int32_t kLastUsed = 6;

struct SOperationKind {
  int32_t index;
  const char16_t* label;  // translated through the catalogue when shown
  int32_t question;       // the remembered question standing for it, -1 none
};
// The 20 kinds, by index.
const SOperationKind& operation_kind(int32_t index);
// The question of a kind; -1 for none or an index out of range.
int32_t operation_kind_question(int32_t index);

// Clears every permission flag (Mirror: sets every one) and sets those of
// the kind: Copy 0-5, 11, 13; Binary Copy the same without 11; Mirror all
// but 16; Update 2 and 11; Custom none. Another code changes nothing.
void set_copy_kind(SQxFoldersWritePolicy& flags, int32_t kind);

// For each kind that has a question with a remembered answer, the flag
// becomes whether that answer is yes (what a script's copy does after
// set_copy_kind).
void apply_remembered_answers(SQxFoldersWritePolicy& flags, const SVqUserSettings& settings);

}  // namespace folder_copy

// A copy job: a plan and the two sides (5 before a choice).
struct SQxFolderCopyJob : QxBivaneFoldersDocument::SJobPlan {
  SQxFolderCopyJob() {
    estimating = false;
    statistics.reset();
  }
  // The destination's statistics reset, then the 20 permission flags, the
  // sides and the estimating flag taken from the other job.
  void copy_permission_flags(const SQxFolderCopyJob& other);

  int32_t source = 5;
  int32_t target = 5;
};

namespace folder_copy {
// Runs the copy over the iterator's items: a listing phase (items compared
// where their metadata cannot tell), an estimate, then unless dry the
// copies. Per item: a source folder the target lacks is made (kind 0); a
// source file copied onto a missing target (1) or over a different one
// (2 to 5 by the dates), never over an identical one; an item only on the
// target deleted (6, 7). A kind whose flag is clear is counted, not done.
// Hidden items only with kind 16. 0, 1004, or the first failure; 1023
// "Cannot copy from and to the same panel" for one side twice, before
// anything is listed.
[[nodiscard]] QelSavedError copy_items(QxBivaneFoldersDocument& document, QxBivaneFoldersDocument::ItemIterator& items,
                                       SQxFolderCopyJob& job, bool dry, VqUserInterface* ui, SVqUserSettings* settings);
}  // namespace folder_copy
