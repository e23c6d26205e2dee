/*
 * Copies one side of a folder comparison onto another, item by item, within the kinds of operation
 * that the job's flags permit. copy_items checks the sides, turns permitted kinds into remembered
 * answers and hands copy_step to the shared listing and estimating driver. For an item, copy_step
 * works out the kind of operation from what the two sides hold, counts it, and writes only when
 * the run is real and the flags allow it. The job carries the shared state: flags, counts and the
 * first item failure. Flags are set before the run, by a copy kind and then by remembered answers.
 */
#include "documents/folders/doc_folder_copy.h"

#include <wx/datetime.h>

#include "documents/doc_document.h"
#include "documents/doc_status.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Policy = SQxFoldersWritePolicy;
using Rules = SQxBivaneRulesSet;
using Doc = QxBivaneFoldersDocument;

// Looked up by position, so the order must follow the Policy constants. A row left out would be
// filled with zeros, giving a null label and question 0, which counts as a real question because
// only negative values mean none.
const folder_copy::SOperationKind kKinds[Policy::kKinds] = {
    {0, u"Folder creations", 25},
    {1, u"File creations", 26},
    {2, u"Overwriting older files", 27},
    {3, u"Overwriting newer files", 28},
    {4, u"Overwriting files with same date", 29},
    {5, u"Overwriting files (no date available)", 30},
    {6, u"Folder deletions", 17},
    {7, u"File deletions", 21},
    {8, u"Folder unlocks", -1},
    {9, u"File unlocks", 11},
    {10, u"Access errors", -1},
    {11, u"Plain text file recognitions and conversions", 31},
    {12, u"Content comparisons", 32},
    {13, u"Metadata comparisons", 33},
    {14, u"Text conversions", -1},
    {15, u"Merge result writes", -1},
    {16, u"Operations on masked items", 34},
    {17, u"Unresolved items", -1},
    {18, u"Comparison errors", -1},
    {19, u"Report generations", -1},
};

// Reaches copy_step as an untyped pointer, so copy_items must pass exactly this type. It owns
// nothing and lives on the stack of copy_items for the length of the run.
struct CopyContext {
  Doc* document;
  SQxFolderCopyJob* job;
  bool dry;
};

void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

// One item of the copy: what it needs, counted, and (running) done.
// The copy's execution, resumed while its copy waits (the slot keeps the
// item), and its failure told.
int32_t run_copy(QxFolderItemWrite& item, Doc& document, SQxFolderCopyJob& job, const SFolderItemDiffStatus& status,
                 QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui) {
  bool pending = false;
  const QelSavedError done = item.write(document, object, settings, ui, false, pending);
  // The item is left unfinished here, so that the next copy_step call with the same continuation
  // resumes it instead of judging the item again.
  if (pending) return QEL_OK;
  item.finish();
  if (qel_is_error(done.code())) {
    log_line(ui, QEL_LOG_ERROR,
             wxString::Format(qel_translate(u"While writing for %s: %s").to_wx_string(),
                              status.path.get_path().to_wx_string(), done.get_message().to_wx_string()));
    // Only the first failure is kept; later ones reach the log alone.
    if (job.first_item_error.code() < QEL_ERR_FIRST) job.first_item_error = done;
    // Cancellation keeps its own code. Other failures come back as declined, with their real
    // status left in the log and possibly in first_item_error.
    return done.code() == QEL_ERR_CANCELED ? QEL_ERR_CANCELED : QEL_ERR_DECLINED;
  }
  return ui && !ui->keep_going() ? QEL_ERR_CANCELED : QEL_OK;
}

int32_t copy_step(QelSmartPtr<QelContinuation>& continuation, const QxObjectTreeIterator& /*position*/,
                  QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui, void* data) {
  auto& context = *static_cast<CopyContext*>(data);
  Doc& document = *context.document;
  SQxFolderCopyJob& job = *context.job;
  Policy& statistics = job.statistics;
  if (object->name.get_path().is_empty()) return QEL_OK;
  QxFolderItemNode* node = document.get_item_status(object, true, true);
  if (!node) return QEL_OK;
  // A copy that waited goes on.
  if (auto* item = dynamic_cast<QxFolderItemWrite*>(continuation.get()); item && item->writing())
    return run_copy(*item, document, job, node->item, object, settings, ui);
  // A hidden item is counted even when it is then left alone; with its kind permitted it goes
  // through the same steps as a visible one.
  if (!document.item_passes_hiding_rules(object)) {
    statistics.count(Policy::kMaskedItem);
    if (!statistics.is_enabled(Policy::kMaskedItem)) return QEL_OK;
  }
  const SFolderItemDiffStatus& status = node->item;
  const int32_t s = job.source, t = job.target;
  // Nothing tells whether the sides are the same: an item in error.
  if (!status.identities.chosen() || status.error_state.code() >= QEL_ERR_FIRST) {
    statistics.count(Policy::kComparisonError);
    // The item's own error is preferred to the general message, and neither replaces a failure
    // recorded earlier.
    if (job.first_item_error.code() < QEL_ERR_FIRST)
      job.first_item_error = status.error_state.code() >= QEL_ERR_FIRST
                                 ? status.error_state
                                 : QelSavedError(QelError(QEL_ERR_DETAIL, QEL_STR(u"The item $0 could not be compared"),
                                                          status.path.get_path()));
    return QEL_ERR_DECLINED;
  }
  const bool on_source = status.identities.present[s] != 0;
  const bool on_target = status.identities.present[t] != 0;
  statistics.count(Policy::kMetadataComparison);
  Doc::SWriteActions actions;
  SFolderMergeRule derived;
  int32_t kind = -1;
  if (on_source) {
    const bool kinds_differ = on_target && status.identities.is_folder[s] != status.identities.is_folder[t];
    // Folders on both sides need nothing themselves, and identical files are left alone. A file
    // facing a folder gets past this test, since one must replace the other.
    if (on_target && !kinds_differ && (status.identities.is_folder[s] || status.are_items_identical(s, t)))
      return QEL_OK;
    // For a clash the kind names the removal on the target, while the action stays a copy. A
    // source file over a target folder thus counts as a folder deletion.
    kind = kinds_differ ? (status.identities.is_folder[t] ? Policy::kDeleteFolder : Policy::kDeleteFile)
                        : folder_jobs::copy_kind(status, s, t);
    derived = SFolderMergeRule{Rules::kCopy, s};
  } else if (on_target) {
    kind = status.identities.is_folder[t] ? Policy::kDeleteFolder : Policy::kDeleteFile;
    derived = SFolderMergeRule{Rules::kDelete, 5};
  } else {
    return QEL_OK;
  }
  actions[t] = derived;
  // Counted before any permission is looked at, so the totals include refused operations and those
  // of a dry run.
  statistics.count(kind);
  if (derived.action == Rules::kCopy && !status.identities.is_folder[s] &&
      (status.metadata[s].mask & SQxFileMetaData::kSize))
    statistics.add_bytes(kind, static_cast<uint64_t>(status.metadata[s].size));
  // Not permitted: counted only. A folder in the way of a file (or the
  // reverse) needs its removal permitted too.
  const int32_t needed = derived.action == Rules::kCopy && kind >= Policy::kDeleteFolder
                             ? (status.identities.is_folder[s] ? Policy::kCreateFolder : Policy::kCopyTargetMissing)
                             : kind;
  if (job.estimating || context.dry || !statistics.is_enabled(kind) || !statistics.is_enabled(needed)) return QEL_OK;
  QxFolderItemWrite* item = QxFolderItemWrite::of(continuation);
  item->start_writing(derived, actions);
  return run_copy(*item, document, job, status, object, settings, ui);
}

}  // namespace

namespace folder_copy {

// Throws for an index outside the table, such as -1, where operation_kind_question answers -1
// instead.
const SOperationKind& operation_kind(int32_t index) {
  if (index < 0 || index >= Policy::kKinds) throw QelError(QEL_ERR_INVALID_PARAMETER);
  return kKinds[index];
}

int32_t operation_kind_question(int32_t index) {
  return index >= 0 && index < Policy::kKinds ? kKinds[index].question : -1;
}

// Each known kind writes all the flags, so nothing set earlier survives and remembered answers
// must be applied afterwards.
void set_copy_kind(SQxFoldersWritePolicy& flags, int32_t kind) {
  static constexpr int32_t kCopyFlags[] = {0, 1, 2, 3, 4, 5, 11, 13};
  switch (kind) {
    case kCopy:
    case kBinaryCopy:
      for (int32_t index = 0; index < Policy::kKinds; ++index) flags.set_allowed(index, false);
      for (const int32_t index : kCopyFlags)
        if (kind == kCopy || index != 11) flags.set_allowed(index, true);
      break;
    case kMirror:
      for (int32_t index = 0; index < Policy::kKinds; ++index) flags.set_allowed(index, index != 16);
      break;
    case kUpdate:
      for (int32_t index = 0; index < Policy::kKinds; ++index) flags.set_allowed(index, index == 2 || index == 11);
      break;
    case kCustom:
      for (int32_t index = 0; index < Policy::kKinds; ++index) flags.set_allowed(index, false);
      break;
    // kLastUsed ends here too, leaving the flags as they were.
    default: break;
  }
}

void apply_remembered_answers(SQxFoldersWritePolicy& flags, const SVqUserSettings& settings) {
  for (int32_t index = 0; index < Policy::kKinds; ++index) {
    const int32_t question = kKinds[index].question;
    if (question < 0) continue;
    const int32_t answer = settings.get_remembered_answer(question);
    // Any answer other than 0 or 1 leaves the flag as the copy kind set it.
    if (answer == 0 || answer == 1) flags.set_allowed(index, answer == 1);
  }
}

QelSavedError copy_items(QxBivaneFoldersDocument& document, QxBivaneFoldersDocument::ItemIterator& items,
                         SQxFolderCopyJob& job, bool dry, VqUserInterface* ui, SVqUserSettings* settings) {
  // A job whose sides were never chosen still holds 5 and 5, so it fails here and not with the
  // same-panel message below.
  if (job.source < 0 || job.source >= 4 || job.target < 0 || job.target >= 4)
    return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  if (job.source == job.target)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"Cannot copy from and to the same panel")));
  return qx_document_status([&]() -> QelSavedError {
    // A permitted kind is the answer to the questions that stand for it
    // (unless the caller's settings already answer them); the caller's
    // settings get back only what they had.
    SVqUserSettings local = settings ? *settings : SVqUserSettings();
    SVqUserSettings* used = &local;
    static constexpr struct {
      int32_t kind;
      int32_t questions[4];
    } kAnswered[] = {
        {Policy::kDeleteFolder,
         {QX_QUESTION_REMOVE_FOLDER, QX_QUESTION_REMOVE_FOLDER + 1, QX_QUESTION_REMOVE_FULL_FOLDER,
          QX_QUESTION_REMOVE_FULL_FOLDER + 1}},
        {Policy::kDeleteFile, {QX_QUESTION_REMOVE_FILE, QX_QUESTION_REMOVE_FILE + 1, -1, -1}},
        {Policy::kUnprotectFile,
         {QX_QUESTION_UNPROTECT, QX_QUESTION_UNPROTECT + 1, QX_QUESTION_REMOVE_PROTECTED_FILE,
          QX_QUESTION_REMOVE_PROTECTED_FILE + 1}},
    };
    for (const auto& entry : kAnswered) {
      if (!job.statistics.is_enabled(entry.kind)) continue;
      // Only an answer of 2 is replaced, so a remembered 0 stands even when the kind is permitted.
      // The -1 entries are padding.
      for (const int32_t question : entry.questions)
        if (question >= 0 && local.get_remembered_answer(question) == 2) local.set_remembered_answer(question, 1);
    }
    CopyContext context{&document, &job, dry};
    job.mode = 2;
    job.estimate_phase = true;
    job.run_phase = !dry;
    const QelSavedError ran = folder_jobs::list_and_estimate(document, copy_step, items, job, &context, ui, used);
    if (qel_is_error(ran.code())) return ran;
    // A failure of the run itself has already been returned. A dry run reports success even if
    // items failed, and leaves their first failure in the job.
    return job.run_phase ? job.first_item_error : QelSavedError(QelError(QEL_OK));
  });
}

}  // namespace folder_copy

// Counts, phases and the first failure are not taken over. The other job must be a different
// object, because the reset comes before its flags are read.
void SQxFolderCopyJob::copy_permission_flags(const SQxFolderCopyJob& other) {
  statistics.reset();
  for (int32_t index = 0; index < Policy::kKinds; ++index)
    if (other.statistics.is_enabled(index)) statistics.set_allowed(index, true);
  source = other.source;
  target = other.target;
  estimating = other.estimating;
}
