// The folder document's write actions, hiding rules, option toggles, output
// folder and batch write.
#include <wx/datetime.h>

#include "documents/doc_events.h"
#include "documents/doc_result_copy.h"
#include "documents/doc_status.h"
#include "documents/doc_write_targets.h"
#include "documents/folders/doc_folder_jobs.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folder_write_plan.h"
#include "foundation/io/qel_work_period.h"
#include "options/sets/options_all_documents.h"
#include "options/records/options_export_options.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Doc = QxBivaneFoldersDocument;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

// A null URL gives an empty text, so messages can be built for a side without testing its URL
// first.
QelDescStr display_of(IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}

// Without a user interface the line is dropped silently, so callers log without testing `ui`
// themselves.
void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

// The planning and writing code compares the result with `kNone` to skip a side, so a
// default-constructed rule has to read as "nothing to do".
SFolderMergeRule no_action() { return SFolderMergeRule(); }

// Whether the URL's item exists now (what a listing said may be stale).
bool still_there(IQxDCVFSUrl* url) {
  // Binding asks the file system again instead of using the stored listing. A null URL counts as
  // absent.
  QelSmartPtr<IQxDCFileSystemItem> present = url ? url->bind() : QelSmartPtr<IQxDCFileSystemItem>();
  // An absent item is an expected answer here, so whatever description the bind left on the thread
  // is cleared before a later error could pick it up.
  QelError::clear_thread_description();
  return static_cast<bool>(present);
}

}  // namespace

// --- planning ----------------------------------------------------------------------------------

namespace folder_write_plan {

// Turns one action for the item into one action per side. `action` is also an output: a keep is
// rewritten in place as a copy or a delete, and `determine_write_actions` hands that concrete form
// on to the execution, which takes the copy's source from it.
void plan_side_actions(SFolderMergeRule& action, const bool outputs[4], const SFolderItemIdentities& identities,
                       SFolderMergeRule out[4], bool force) {
  // 1. keep made concrete from presence.
  if (action.action == Rules::kKeep) {
    // 5 stands for "no side" here. Sides 0 to 2 are searched in order and side 3 is left out, so
    // an item present in the output alone does not count as something to keep.
    int32_t first = 5;
    for (int32_t side = 0; side < 3 && first == 5; ++side)
      if (identities.present[side]) first = side;
    // With the item present on sides 1 and 2, `first` is 1 and the keep becomes a copy from side
    // 1. Present on none of the three, it becomes a delete.
    action = first == 5 ? SFolderMergeRule{Rules::kDelete, 5} : SFolderMergeRule{Rules::kCopy, first};
  }
  // 2.
  const SIdentityMatrices* matrices = identities.detailed.complete ? &identities.detailed
                                      : identities.quick.complete  ? &identities.quick
                                                                   : nullptr;
  // 3.
  for (int32_t i = 0; i < 4; ++i) {
    // The slot is cleared before the output test, so a side that is no output ends with no action
    // whatever the array held before.
    out[i] = no_action();
    if (!outputs[i]) continue;
    switch (action.action) {
      case Rules::kCopy: {
        const int32_t s = action.source;
        // A source outside 0 to 3 plans nothing, and neither does the source side itself. A copy
        // from side 1 with outputs 1 and 3 therefore leaves side 1 alone and can touch side 3
        // only.
        if (s < 0 || s >= 4 || s == i) break;
        const bool both_folders = identities.is_folder[s] && identities.is_folder[i];
        // Force skips the identity and presence checks below, so a file is copied even over an
        // identical one. Two folders still go through those checks.
        if (force && !both_folders) {
          out[i] = action;
          break;
        }
        // A pair may be recorded in one direction only, so both [s][i] and [i][s] are asked, and
        // an entry counts only where it is known. When neither matrix set is complete nothing
        // passes as identical, and the copy is planned rather than skipped on partial knowledge.
        const bool identical = matrices && identities.present[s] && identities.present[i] &&
                               ((matrices->known[s][i] && matrices->identical[s][i]) ||
                                (matrices->known[i][s] && matrices->identical[i][s]));
        if (identical) break;
        // An item already present in side 3 is left as it is by an unforced plan, even when it is
        // not known to be identical to the source.
        if (i == 3 && identities.present[3]) break;
        out[i] = action;
        break;
      }
      // Each output side gets the merge action. `execute_write_actions` gathers them into a single
      // write of the merge result.
      case Rules::kMerge: out[i] = SFolderMergeRule{Rules::kMerge, 5}; break;
      case Rules::kDelete:
        // A side that does not hold the item needs no delete, so it stays without action.
        if (identities.present[i]) out[i] = SFolderMergeRule{Rules::kDelete, 5};
        break;
      default: break;
    }
  }
}

}  // namespace folder_write_plan

// A side marked as output still counts as none while the comparison does not use it, so leftover
// option flags cannot cause a write.
void QxBivaneFoldersDocument::output_flags(bool outputs[kSides]) const {
  for (int32_t side = 0; side < kSides; ++side) outputs[side] = uses_side(side) && m_full.options.source(side).output;
}

// Plans what writing the item would do on each side, without touching any file. On an error return
// `actions` holds no action and `derived` is not set. It can also throw, so callers wrap it in a
// status helper.
QelSavedError QxBivaneFoldersDocument::determine_write_actions(QxFolderDiffTreeObject* object, SWriteActions& actions,
                                                               bool force, SFolderMergeRule* derived) {
  // Cleared before the first return, so a caller never sees actions from an earlier item.
  for (SFolderMergeRule& action : actions) action = no_action();
  if (!object || !object->status) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  const SFolderItemDiffStatus& status = object->status->item;
  // 1.
  if (!force && status.error_state.code() >= QEL_ERR_FIRST) return status.error_state;
  // 2.
  const SFolderItemContext context = item_context();
  const SFolderItemResolution resolution = folder_states::compute_resolution(status, context, false);
  // Force does not get past this point: a conflict has no agreed content that could be written.
  if (resolution.is_conflict()) return QelSavedError(QelError(QEL_ERR_CONFLICT, QEL_STR(u"Conflict detected")));
  // 3.
  SFolderMergeRule action = status.result_action;
  // A merge already recorded as the item's result is not planned again unless forced: `derived`
  // reports it while `actions` stays empty. A merge that is merely prescribed has `kNone` as its
  // result action and goes on to the planning below.
  if (action.action == Rules::kMerge && !force) {
    if (derived) *derived = action;
    return ok();
  }
  // A recorded result action wins over the prescribed one. The prescription is asked for only when
  // nothing is recorded, and it fills `action` in place.
  if (action.action == Rules::kNone && !folder_states::get_prescribed_action(status, context, action))
    throw QelError(QEL_ERR_INCONSISTENT,
                   QEL_STR(u"in QxBivaneFoldersDocument::determine_write_actions, no prescribed action?"));
  // 4. and 5.
  bool outputs[kSides];
  output_flags(outputs);
  // `action` may change in this call, a keep becoming a copy or a delete, so `derived` must be set
  // after it.
  folder_write_plan::plan_side_actions(action, outputs, status.identities, actions, force);
  if (derived) *derived = action;
  return ok();
}

// Answers whether writing the item would change something. Hidden items and items whose planning
// fails, in conflict for instance, give false, so a caller that needs the reason has to call
// `determine_write_actions` itself.
bool QxBivaneFoldersDocument::has_write_actions(QxFolderDiffTreeObject* object) {
  if (!object || !object->status || !item_passes_hiding_rules(object)) return false;
  SWriteActions actions;
  QelSavedError planned;
  // The planning can fail in two ways, by its return value or by throwing. Both are caught and
  // tested.
  const QelSavedError thrown = qel_status_of([&] { planned = determine_write_actions(object, actions, false); });
  if (qel_is_error(thrown.code()) || qel_is_error(planned.code())) return false;
  for (const SFolderMergeRule& action : actions)
    if (action.action != Rules::kNone) return true;
  return false;
}

// Job kinds other than 4 get false. The test reads the prescribed action alone, not the recorded
// result or the output flags, so true does not promise that a side will be written.
bool QxBivaneFoldersDocument::needs_merge_write(int32_t job_kind, QxFolderDiffTreeObject* object) {
  if (job_kind != 4 || !object || !object->status || !item_passes_hiding_rules(object)) return false;
  SFolderMergeRule action;
  // `action` is looked at only after the call has returned true and so filled it.
  return folder_states::get_prescribed_action(object->status->item, item_context(), action) &&
         action.action == Rules::kMerge;
}

// --- executing ---------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::apply_item_write_actions(QxFolderDiffTreeObject* object,
                                                                SVqUserSettings* settings, VqUserInterface* ui,
                                                                bool simulate) {
  // Writes the item in one go: no progress is passed on, so copies run to their end before this
  // returns. The wrapper is needed because the planning can throw.
  return qx_document_status([&]() -> QelSavedError {
    SWriteActions actions;
    SFolderMergeRule derived;
    const QelSavedError planned = determine_write_actions(object, actions, false, &derived);
    if (qel_is_error(planned.code())) return planned;
    return execute_write_actions(derived, actions, object, settings, ui, simulate);
  });
}

namespace {

// What a copy knows of one side of the item.
SQxFileMetaData side_metadata(QxFolderDiffTreeObject* object, int32_t side) {
  // A side without an item is described as deleted, with the mask naming that one field as known,
  // so the copy still gets metadata for a target that does not exist yet.
  if (const QxFspTreeObject* item = object->get_fsp_side(side)) return item->metadata;
  SQxFileMetaData none;
  none.mask = SQxFileMetaData::kDeleted;
  none.deleted = true;
  return none;
}

}  // namespace

// Nulling the pointer makes a second call harmless. It also matters to the write loop, which takes
// a non-null `copy` as a sign that the current side is being resumed.
void QxBivaneFoldersDocument::SWriteProgress::release_copy() {
  if (copy) copy->release();
  copy = nullptr;
}

// Carries out planned actions side by side. Without `progress` it runs to the end. With it, the
// call may return ok while a copy is still running: `at.copy` is then set, and the caller must
// call again with the same progress, object and actions. `next_side` tells where to go on, and
// kSides + 1 marks the item as finished.
QelSavedError QxBivaneFoldersDocument::execute_write_actions(const SFolderMergeRule& derived,
                                                             const SWriteActions& actions,
                                                             QxFolderDiffTreeObject* object, SVqUserSettings* settings,
                                                             VqUserInterface* ui, bool simulate,
                                                             SWriteProgress* progress) {
  if (!object || !object->status) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  SWriteProgress whole;
  // A call without progress works on a local state that starts at its defaults, so the loop below
  // needs no second form.
  SWriteProgress& at = progress ? *progress : whole;
  const QelSavedError result = qx_document_status([&]() -> QelSavedError {
    SVqUserSettings temporary;
    // Without settings from the caller, answers given during this call are kept for its remaining
    // sides and then forgotten.
    SVqUserSettings& used = settings ? *settings : temporary;
    // The merge result is written by the item's own comparison document,
    // once for every side that takes it.
    for (; at.next_side < kSides; ++at.next_side) {
      // The loop has no start value, so a resumed call enters at the side it left. Each `continue`
      // below ends the work on a side and moves `next_side` on.
      const int32_t side = at.next_side;
      const SFolderMergeRule& action = actions[side];
      if (action.action == Rules::kNone) continue;
      // `target` is built on this URL's raw pointer and `targets` holds the address of `target`,
      // so the three have to stay in scope together until the side is done.
      QxUrlPtr target_url = get_item_url(object, side);
      SSourceDescription target(target_url.get(), false, m_full.options.source(side).loading(),
                                m_full.options.source(side).saving());
      CQELList<SSourceDescription*> targets;
      targets.push_back(&target);
      // The side's item deleted. Gone already (with a folder deleted before
      // it): nothing to do, and nothing made again on its path.
      const auto remove_target = [&]() -> QelSavedError {
        // The listing may be older than deletes made earlier in the same run, so presence is asked
        // again right before the target is prepared.
        if (!still_there(target_url.get())) return ok();
        bool skipped = false;
        const bool folder = object->status->item.identities.is_folder[side] != 0;
        return prepare_write_targets(targets, !folder, true, false, skipped, &used, ui, false, simulate, nullptr);
      };
      if (action.action == Rules::kDelete) {
        const QelSavedError removed = remove_target();
        if (qel_is_error(removed.code())) return removed;
        continue;
      }
      if (action.action == Rules::kMerge) {
        // Noted in the progress rather than in a local, because a copy on a later side may
        // interrupt the call and the merge is written after the last side.
        at.merge_wanted = true;
        continue;
      }
      // A copy: a folder is made, a file copied whole (the copy writes a
      // new file and puts it in place only once it is complete).
      const int32_t source = derived.action == Rules::kCopy ? derived.source : action.source;
      // The placeholder 5 used by merge and delete rules fails this test, so it can never index a
      // side.
      if (source < 0 || source >= kSides) return qx_code_result(QEL_ERR_INCONSISTENT);
      // A copy of a side that does not hold the item leaves the target
      // without it: what the target holds is deleted, and no folder is made
      // on its way.
      if (const QxFspTreeObject* from = object->get_fsp_side(source); !at.copy && (!from || !from->exists())) {
        // For example, a copy from side 0 that lacks the item, onto a side 3 that has it, ends
        // with the item removed from side 3. A resumed copy skips this test, since its source was
        // checked when it began.
        const QelSavedError removed = remove_target();
        if (qel_is_error(removed.code())) return removed;
        continue;
      }
      // An answer other than 0 counts as a folder here, provided the side has an item.
      const bool folder =
          get_known_flag_tristate(object->get_fsp_side(source)) != 0 && object->get_fsp_side(source) != nullptr;
      // A fifo, a socket or a device has no contents to copy: reading one
      // may wait for ever (a fifo without writer) or read without end (a
      // device). Refused before the target is touched.
      if (const SQxFileMetaData from = side_metadata(object, source);
          !at.copy && !folder && from.special_kind() != SQxFileMetaData::kNotSpecial)
        return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"$0 is a $1, which has no contents to copy"),
                                      display_of(get_item_url(object, source).get()),
                                      QelDescStr(wxString(SQxFileMetaData::special_name(from.special))),
                                      QelDescStr(), QelDescStr(), QelDescStr()));
      // A copy resumed has made its way already.
      if (!at.copy) {
        // Runs once per copy. On the later calls `at.copy` is set, and preparing again would
        // disturb a target that is already being written.
        bool skipped = false;
        const QelSavedError prepared =
            prepare_write_targets(targets, folder, false, false, skipped, &used, ui, false, simulate, nullptr);
        if (qel_is_error(prepared.code())) return prepared;
        if (folder) {
          // A dry run logs the folder it would make and goes on to the next side, so no path is
          // created.
          if (simulate) {
            log_line(ui, QEL_LOG_INFO,
                     wxString::Format(qel_translate(u"Creating folder %s").to_wx_string(),
                                      display_of(target_url.get()).to_wx_string()));
            continue;
          }
          // With false as third argument the whole path is made, the folder itself included, which
          // completes the copy of a folder.
          const QelSavedError made = ensure_path_to_url_exists(target_url.get(), ui, false, simulate, nullptr);
          if (qel_is_error(made.code())) return made;
          continue;
        }
        if (!simulate) {
          // With true only the parents are made, as the file itself comes from the copy. In a dry
          // run this is skipped, so that no folders are left behind.
          const QelSavedError parents = ensure_path_to_url_exists(target_url.get(), ui, true, simulate, nullptr);
          if (qel_is_error(parents.code())) return parents;
        }
      }
      QxUrlPtr source_url = get_item_url(object, source);
      const SSourceDescription from(source_url.get(), false, m_full.options.source(source).loading(),
                                    m_full.options.source(source).saving());
      // Without progress nobody could resume the copy, so the blocking form is used and the loop
      // goes straight on.
      if (!progress) {
        const QelError copied = extended_file_copy(from, target, side_metadata(object, source),
                                                   side_metadata(object, side), context(), &used, ui, simulate,
                                                   nullptr, nullptr);
        if (qel_is_error(copied.code())) return QelSavedError(copied);
        continue;
      }
      // `at.copy` goes in and out: null starts a copy, non-null continues it. Once it comes back
      // null without an error, the side is finished and the loop takes the next one. On an error
      // it is released after the lambda.
      const QelError copied =
          extended_file_copy_async(at.copy, from, target, side_metadata(object, source), side_metadata(object, side),
                                   context(), &used, ui, simulate, nullptr, nullptr);
      if (qel_is_error(copied.code())) return QelSavedError(copied);
      // Still copying: the caller waits for the copy's jobs, then calls
      // again for the same side.
      if (at.copy) return ok();
    }
    // `next_side` equals kSides when the loop has just ended and kSides + 1 once this point was
    // passed. One more call on a finished item therefore does nothing and cannot write the merge
    // twice. The mark is set before the merge, so a failed merge is not repeated with the same
    // progress either.
    if (at.next_side > kSides) return ok();
    at.next_side = kSides + 1;
    if (!at.merge_wanted) return ok();
    // The item's merge: its comparison document, loaded and merged, saves
    // its result onto the output side it names.
    if (simulate) {
      // A dry run stops at the log line, before the comparison document is opened.
      log_line(ui, QEL_LOG_INFO,
               wxString::Format(qel_translate(u"Writing merge results for %s").to_wx_string(),
                                object->name.get_path().to_wx_string()));
      return ok();
    }
    QelSmartPtr<QxBivaneDocument> document;
    const int32_t roles[4] = {5, 5, 5, 5};
    const QelSavedError opened =
        open_item_comparison(object->status, roles, false, true, false, 0, nullptr, document, ui, nullptr);
    if (qel_is_error(opened.code())) return opened;
    // Opening can succeed and still deliver no document, so the pointer is tested apart from the
    // status.
    if (!document)
      return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document at hand to save merge result!")));
    log_line(ui, QEL_LOG_INFO,
             wxString::Format(qel_translate(u"Writing merge results for %s").to_wx_string(),
                              object->name.get_path().to_wx_string()));
    // The item's document gets settings of its own, so answers remembered in `used` do not steer
    // how it saves.
    SVqUserSettings fresh;
    const QelSavedError written =
        document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &fresh, ui, nullptr);
    (void)document->close(&fresh, nullptr, false);
    // The document has been closed whether or not the save worked. What closing returned is
    // dropped, so the caller sees the outcome of the save.
    return written;
  });
  // A failed copy leaves nothing to wait for.
  if (qel_is_error(result.code())) at.release_copy();
  return result;
}

// Deletes the item on one side, outside of a planned write. An item that is missing, in the
// listing or by now on disk, counts as success, so deleting a selection that holds both a folder
// and its contents does not fail on the contents.
QelSavedError QxBivaneFoldersDocument::delete_item_side(QxFolderDiffTreeObject* object, int32_t side, bool several,
                                                        SVqUserSettings* settings, VqUserInterface* ui) {
  const QxFspTreeObject* item = object ? object->get_fsp_side(side) : nullptr;
  if (!item || !item->exists()) return ok();
  QxUrlPtr url;
  item->get_url(url);
  // Gone with a folder deleted before it: nothing made again on its path.
  if (!still_there(url.get())) return ok();
  SSourceDescription target(url.get(), false, m_full.options.source(side).loading(),
                            m_full.options.source(side).saving());
  CQELList<SSourceDescription*> targets;
  targets.push_back(&target);
  SVqUserSettings temporary;
  SVqUserSettings& used = settings ? *settings : temporary;
  // There is no parameter for a dry run: it is taken from the answer remembered in the settings,
  // where 1 means simulate. Without settings from the caller the fresh temporary ones are asked.
  const bool simulate = used.get_remembered_answer(QX_QUESTION_SIMULATE) == 1;
  // Only a known 1 makes it a folder; an unknown answer is handled as a file.
  const bool folder = get_known_flag_tristate(item) == 1;
  bool skipped = false;
  return prepare_write_targets(targets, !folder, true, several, skipped, &used, ui, false, simulate, nullptr);
}

// --- hiding rules ------------------------------------------------------------------------------

bool QxBivaneFoldersDocument::item_passes_hiding_rules(QxFolderDiffTreeObject* object, bool* counts_for_parent) {
  // Each return goes through `answer`, which copies the current value of `counts` to the caller. A
  // rule that changes `counts` must therefore do so before it answers; the rules that leave it
  // alone report true.
  bool counts = true;
  const auto answer = [&](bool shown) {
    if (counts_for_parent) *counts_for_parent = counts;
    return shown;
  };
  if (!object) return answer(false);
  // 1.
  if (!is_listing_settled(object)) return answer(true);
  // Once the listing has settled, an item without a status node is shown, as there is nothing to
  // judge it by.
  QxFolderItemNode* node = object->status;
  if (!node) return answer(true);
  SFolderItemDiffStatus& status = node->item;
  // May be null. The filter rules are then skipped and the item is shown unless it is filtered out
  // or ignored.
  const QxBvFoldersDiffOptions* folders = folder_options();
  const SFolderItemContext context = item_context();
  // 2.
  if (object->is_filtered_out()) return answer(false);
  if (folders) {
    bool participating[kSides];
    // A side that is in use but has no URL yet takes no part, so its missing item cannot influence
    // the filters.
    for (int32_t side = 0; side < kSides; ++side) participating[side] = uses_side(side) && has_url(side);
    if (folders->comparison.filters_options.is_filtered_out(status.metadata, participating, &context.shifts))
      return answer(false);
  }
  // 3.
  if (folder_states::is_ignored(status, context)) return answer(false);
  // 4.
  if (QxDocumentKind::is_single_source(kind()) || !folders) return answer(true);
  const SFolderFilterOptions& filters = folders->comparison.filters_options;
  // 5.
  if (object->is_folder()) {
    // Without this option folders are shown whatever the file filters say, and their contents are
    // not looked at.
    if (!filters.hide_empty_identical_folders) return answer(true);
    // A folder's answer is final once it is listed and nothing below it is pending. With three
    // descendants still pending, `counts` is false.
    counts = status.pending_descendants == 0 && status.listed;
    bool empty = true;
    // A folder counts as empty when none of the summary members below holds a value other than 0.
    // A summary without profile has nothing to read and also counts as empty.
    const QelDataSet& summary = status.current_summary();
    if (summary.get_profile()) {
      static constexpr int32_t kIds[] = {100001, 100002, 100003, 100004, 100005, 100006, 100007, 100012};
      for (const int32_t id : kIds)
        if (const auto* member = summary.member(id))
          if (summary.has_value(*member) && summary.get_double(*member) != 0) empty = false;
    }
    // The conditions must hold together, so a folder stays visible while its contents are still
    // being compared. One summary value of 2 is enough to keep it shown, even when no difference
    // was found.
    const bool hidden = !status.identities.has_differences(context.three_way()) && status.pending_descendants == 0 &&
                        status.listed && empty;
    return answer(!hidden);
  }
  // 6.
  const bool all_equal =
      filters.display_identical == filters.display_different && filters.display_different == filters.display_conflicts;
  // These three flags hide by pairs of sides, on top of the display flags.
  const bool any_hide_identical = filters.hide_identical_source_target || filters.hide_identical_source_ancestor ||
                                  filters.hide_identical_target_ancestor;
  // A shortcut that needs no comparison result. With the three display flags off the file is
  // hidden; with them on and no pair flag set it is shown. In both cases `counts` stays true,
  // since a later comparison cannot change the answer.
  if (all_equal && (!filters.display_identical || !any_hide_identical)) return answer(filters.display_identical);
  // From here on the answer depends on the comparison, so it counts for the parent only when that
  // has finished.
  counts = folder_states::is_comparison_finished(status, context);
  if (context.three_way()) {
    if (const SIdentityMatrices* matrices = status.identities.chosen()) {
      // The order matches `flags`: source with ancestor, target with ancestor, source with target,
      // where 0 is the source, 1 the target and 2 the ancestor. The two arrays must be changed
      // together.
      static constexpr int32_t kPairs[3][2] = {{0, 2}, {1, 2}, {0, 1}};
      const bool flags[3] = {filters.hide_identical_source_ancestor, filters.hide_identical_target_ancestor,
                             filters.hide_identical_source_target};
      for (int32_t pair = 0; pair < 3; ++pair) {
        const int32_t a = kPairs[pair][0], b = kPairs[pair][1];
        // One flagged pair is enough to hide the file. If source and ancestor are identical and
        // their flag is set, it is hidden even though the target differs and different files are
        // displayed. A pair not yet known hides nothing.
        if (flags[pair] && matrices->known[a][b] && matrices->identical[a][b]) return answer(false);
      }
    }
  }
  const bool differs = status.identities.has_differences(context.three_way());
  const bool conflict = folder_states::compute_resolution(status, context, true).is_conflict();
  // Conflicts are excluded here so that they obey their own flag: a file that differs and is in
  // conflict is shown by `display_conflicts` alone. A conflict without differences can also be
  // shown by the identical flag on the next line.
  if (filters.display_different && differs && !conflict) return answer(true);
  if (filters.display_identical && !differs) return answer(true);
  if (filters.display_conflicts && conflict) return answer(true);
  return answer(false);
}

// --- options -----------------------------------------------------------------------------------

namespace {

// The folder option a menu command toggles.
bool* option_of_command(QxBvFoldersDiffOptions& options, const QelDescStr& command) {
  // The returned pointer leads into the `options` passed in, so it is valid only as long as they
  // are.
  SFolderFilterOptions& f = options.comparison.filters_options;
  SFolderComparisonCriteria& c = options.comparison;
  struct Entry {
    const char16_t* command;
    bool* member;
  };
  // The first three commands are named for hiding but map to display flags. Toggling
  // ID_OPTIONS_HIDE_IDENTICAL_FILES while `display_identical` is true sets it to false, which
  // hides those files. The table is rebuilt on each call because it holds addresses inside this
  // call's options.
  const Entry entries[] = {
      {u"ID_OPTIONS_HIDE_IDENTICAL_FILES", &f.display_identical},
      {u"ID_OPTIONS_HIDE_DIFFERENT_FILES", &f.display_different},
      {u"ID_OPTIONS_HIDE_CONFLICTING_FILES", &f.display_conflicts},
      {u"ID_OPTIONS_HIDE_IDENTICAL_LEFT_RIGHT_FILES", &f.hide_identical_source_target},
      {u"ID_OPTIONS_HIDE_IDENTICAL_LEFT_ANCESTOR_FILES", &f.hide_identical_source_ancestor},
      {u"ID_OPTIONS_HIDE_IDENTICAL_ANCESTOR_RIGHT_FILES", &f.hide_identical_target_ancestor},
      {u"ID_OPTIONS_IGNORE_SYSTEM_HIDDEN_FILES", &f.ignore_hidden},
      {u"ID_OPTIONS_SHOW_HIDDEN_ITEMS", &f.show_hidden_items},
      {u"ID_OPTIONS_IGNORE_MISSING_SOURCE", &f.ignore_missing_in_source},
      {u"ID_OPTIONS_IGNORE_MISSING_TARGET", &f.ignore_missing_in_target},
      {u"ID_OPTIONS_IGNORE_MISSING_ANCESTOR", &f.ignore_missing_in_ancestor},
      {u"ID_OPTIONS_IGNORE_MISSING_RESULT", &f.ignore_missing_in_result},
      {u"ID_OPTIONS_IGNORE_PRESENT_SOURCE", &f.ignore_present_in_source},
      {u"ID_OPTIONS_IGNORE_PRESENT_TARGET", &f.ignore_present_in_target},
      {u"ID_OPTIONS_IGNORE_PRESENT_ANCESTOR", &f.ignore_present_in_ancestor},
      {u"ID_OPTIONS_IGNORE_PRESENT_RESULT", &f.ignore_present_in_result},
      {u"ID_OPTIONS_CHECK_FILE_SIZES", &c.use_size},
      {u"ID_OPTIONS_DIFFERENT_DATE_MEAN_DIFFERENT_FILES", &c.different_date_mean_different_files},
      {u"ID_OPTIONS_EQUAL_DATE_MEAN_EQUAL_FILES", &c.equal_date_mean_equal_files},
      {u"ID_OPTIONS_EQUAL_DATE_AND_SIZE_MEAN_EQUAL_FILES", &c.equal_date_and_size_mean_equal_files},
      {u"ID_OPTIONS_CRC32", &c.use_crc32},
      {u"ID_OPTIONS_MD5", &c.use_md5},
  };
  for (const Entry& entry : entries)
    if (command == QelDescStr(entry.command)) return entry.member;
  // Null for a command that is not in the table; `toggle_option` then changes no flag.
  return nullptr;
}

}  // namespace

// Flips the flag in a copy and hands the copy to `apply_options`, so the current options are not
// edited behind the document's back. The result is ok in each case, even when there are no options
// or applying them failed.
QelSavedError QxBivaneFoldersDocument::toggle_option(const QelDescStr& command, VqUserInterface* ui) {
  SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  if (!current) return ok();
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> copy(new SQxBivaneAllDocumentsOptions);
  copy->assign(*current);
  if (QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*copy))
    if (bool* member = option_of_command(*folders, command)) *member = !*member;
  (void)apply_options(copy.get(), false, 0, ui);
  return ok();
}

// Looks from `start`, or from the root when it is null, up to but not including `end`. A
// resolution action marks an item as resolved and a result action marks it as written. The walk
// stops early once both have been found.
bool QxBivaneFoldersDocument::has_resolved_or_written_items(const QxFolderItemNode* start, bool& resolved,
                                                            bool& written, const QxFolderItemNode* end) const {
  resolved = written = false;
  const QxFolderItemNode* from = start ? start : m_items.root();
  for (const QxFolderItemNode* at = from; at && at != end && !(resolved && written);
       at = QxFolderItemTree::next_depth_first(at, true, start)) {
    if (at->item.resolution_action.action != Rules::kNone) resolved = true;
    if (at->item.result_action.action != Rules::kNone) written = true;
  }
  return resolved || written;
}

void QxBivaneFoldersDocument::reset_name_filter_states() {
  for (QxFolderItemNode* at = m_items.root(); at; at = QxFolderItemTree::next_depth_first(at, true)) {
    // `held` keeps the object alive while the raw pointer from the cast is used. Nodes without an
    // object of the folder difference kind are passed over.
    QxObjectPtr held = at->item.get_tree_object();
    if (auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get())) object->filtered_out = 2;
  }
}

// Without folder options the answer is false, so contents are not compared on the strength of a
// missing setting.
bool QxBivaneFoldersDocument::compare_contents_if_unsure() const {
  const QxBvFoldersDiffOptions* folders = folder_options();
  return folders && folders->comparison.compare_contents_if_unsure;
}

// Without folder options the answer is true, in line with `item_passes_hiding_rules`, which does
// not apply the display flags then either.
bool QxBivaneFoldersDocument::display_different() const {
  const QxBvFoldersDiffOptions* folders = folder_options();
  return !folders || folders->comparison.filters_options.display_different;
}

bool QxBivaneFoldersDocument::display_conflicts() const {
  const QxBvFoldersDiffOptions* folders = folder_options();
  return !folders || folders->comparison.filters_options.display_conflicts;
}

// The three flags being off together is the case in which `item_passes_hiding_rules` hides files
// without looking at their comparison.
bool QxBivaneFoldersDocument::shows_no_files() const {
  const QxBvFoldersDiffOptions* folders = folder_options();
  if (!folders) return false;
  const SFolderFilterOptions& f = folders->comparison.filters_options;
  return !f.display_identical && !f.display_different && !f.display_conflicts;
}

// --- outputs -----------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::check_output_folders() {
  // No path returns ok. A missing or unwritable folder gives QEL_ERR_BAD_STATE, while
  // QEL_ERR_NOT_IMPLEMENTED means the folders are defined, so callers have to tell the two codes
  // apart.
  for (int32_t side = 0; side < kSides; ++side) {
    if (!uses_side(side)) continue;
    // With sides 0, 1 and 3 in use, each needs a URL, and side 3 also needs capability bit 0.
    // Sides not in use were skipped above.
    const SSourceDescription& source = m_full.options.source(side);
    // The output must also be on a file system that takes writes.
    const bool defined = source.url && (side != 3 || (source.url->get_capabilities() & 1u) != 0);
    if (!defined) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"Output folders not defined")));
  }
  // Defined: the write job writes a folder document's result, not this.
  return qx_code_result(QEL_ERR_NOT_IMPLEMENTED);
}

// Must not be called for a dry run, as it can create the output folder for real; `export_batch`
// tests for that first. It has to come before the items are written, because it may replace the
// output's root.
QelSavedError QxBivaneFoldersDocument::prepare_output_folder(SVqUserSettings* settings, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. Where the result goes: without a writable output the user is told
    // to choose one first, which ends the write (1004). A comparison
    // without output writes no result and is not asked.
    if (uses_side(3)) {
      // Both variables are there to receive what `save_output` reports. The returned status alone
      // decides whether to go on.
      int32_t format = QxOutputFormat::result;
      bool handled = false;
      const QelSavedError located = QxBivaneDocument::save_output(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::result,
                                                                  settings, ui, format, nullptr, handled);
      if (qel_is_error(located.code())) return located;
    }
    // 2.
    const SSourceDescription& output = m_full.options.source(3);
    // Looked at after the step above, which may have settled where the output lies. A side 3 that
    // is unused, no output or without URL leaves nothing to create.
    if (!uses_side(3) || !output.output || !output.url) return ok();
    const QxFspTreeObject* root = dynamic_cast<QxFspTreeObject*>(m_side_roots[3].get());
    if (root && root->exists()) return ok();
    const QelSavedError made = ensure_path_to_url_exists(output.url.get(), ui, false, false, nullptr);
    if (qel_is_error(made.code())) return made;
    // The new folder's root replaces the one of the missing folder. This
    // runs before any item is written, so the identities it makes the
    // items forget are found again by the write's listing.
    const QelSavedError attached = reapply_sources_info(ui);
    if (qel_is_error(attached.code())) return attached;
    // 3.
    return is_loaded() ? wait_until_idle(ui) : ok();
  });
}

// --- the batch ---------------------------------------------------------------------------------

bool QxBivaneFoldersDocument::all_items_resolved(SVqUserSettings* /*settings*/, VqUserInterface* ui) {
  // Right after a batch write its own outcome answers: the write changed
  // the output, whose items are read again only as its changes come in.
  if (m_batch_outcome != 0) return m_batch_outcome == 1;
  // Resolution is judged on settled items, so running work has to end first. If the wait fails the
  // answer is false, as nothing can be vouched for.
  if (qel_is_error(wait_until_idle(ui).code())) return false;
  bool resolved = true;
  const SFolderItemContext context = item_context();
  // A root folder that cannot be listed: its error is the root item's, and
  // nothing of that side is known.
  if (const QxFolderItemNode* root = m_items.root(); root && root->item.error_state.code() >= QEL_ERR_FIRST) {
    log_line(ui, QEL_LOG_WARNING,
             wxString::Format(qel_translate(u"The comparison is in error (%s)").to_wx_string(),
                              root->item.error_state.get_message().to_wx_string()));
    // The walk goes on after a problem, here and below, so the log names the troubled items in one
    // pass instead of just the first.
    resolved = false;
  }
  // Starts behind the root, whose error was reported above.
  for (QxFolderItemNode* at = QxFolderItemTree::next_depth_first(m_items.root(), true); at;
       at = QxFolderItemTree::next_depth_first(at, true)) {
    QxObjectPtr held = at->item.get_tree_object();
    auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
    // Items hidden by the rules do not hold up the answer, even in conflict.
    if (!object || !item_passes_hiding_rules(object)) continue;
    const SFolderItemDiffStatus& status = at->item;
    const QelDescStr path = status.path.get_path();
    if (status.error_state.code() >= QEL_ERR_FIRST) {
      log_line(ui, QEL_LOG_WARNING,
               wxString::Format(qel_translate(u"Item %s is in error (%s)").to_wx_string(), path.to_wx_string(),
                                status.error_state.get_message().to_wx_string()));
      resolved = false;
      // An item in error gets one line; its resolution is not examined as well.
      continue;
    }
    if (folder_states::compute_resolution(status, context, false).is_conflict()) {
      log_line(ui, QEL_LOG_WARNING,
               wxString::Format(qel_translate(u"Item %s is not resolved").to_wx_string(), path.to_wx_string()));
      resolved = false;
    }
  }
  return resolved;
}

// Loads if needed, prepares the output folder, writes the items and turns the plan's statistics
// into a result. The order matters: the items are enumerated after the output folder exists and
// its root is attached.
QelSavedError QxBivaneFoldersDocument::export_batch(SVqUserSettings* settings, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    // 1.
    if (!is_loaded()) {
      const QelSavedError loaded = load_and_compare(ui);
      if (qel_is_error(loaded.code())) return loaded;
    }
    // 3.
    m_batch_outcome = 0;
    // Shared by the preparation and the item writes, so an answer given in the first is still
    // known in the second.
    SVqUserSettings temporary;
    SVqUserSettings& used = settings ? *settings : temporary;
    // A dry run writes nothing, not even the output folder.
    const bool dry_run = used.get_remembered_answer(QX_QUESTION_SIMULATE) == 1;
    if (!dry_run) {
      const QelSavedError prepared = prepare_output_folder(&used, ui);
      if (qel_is_error(prepared.code())) return prepared;
    }
    QelSmartPtr<ItemIterator> iterator = make_scope_iterator(0);
    if (!iterator) return qx_code_result(QEL_ERR_INCONSISTENT);
    // Filled by `write_items`. It is needed afterwards because errors and conflicts of single
    // items are reported here and not only through the returned status.
    SJobPlan plan;
    const QelSavedError written = write_items(iterator.get(), dry_run, ui, &plan, &used);
    if (qel_is_error(written.code())) return written;
    // 4. The write's own outcome: an item it left in error is the run's
    // failure, an unresolved one its conflict.
    notify_watchers(QxBivaneDocumentSavedEvent(2));
    // 1 means no unresolved item and no item error, 2 means either occurred. `all_items_resolved`
    // answers from this value until it is 0 again. A run that fails before this line leaves the 0
    // set above, so the items are then examined afresh.
    m_batch_outcome = plan.statistics.counter(SQxFoldersWritePolicy::kUnresolvedItem) == 0 &&
                              plan.first_item_error.code() < QEL_ERR_FIRST
                          ? 1
                          : 2;
    // An item's error takes precedence over conflicts: with one failed item and three unresolved
    // ones the caller gets the failed item's error.
    if (plan.first_item_error.code() >= QEL_ERR_FIRST) return plan.first_item_error;
    if (m_batch_outcome != 1) return QelSavedError(QelError(QEL_ERR_CONFLICT, QEL_STR(u"Conflict detected")));
    return ok();
  });
}

// Saving the output in the result format means writing the folders themselves, so it goes to the
// batch, where `mode` and `export_options` play no part. Other directions and formats are left to
// the base class.
QelSavedError QxBivaneFoldersDocument::realize(int32_t direction, int32_t mode, int32_t format,
                                               SVqUserSettings* settings, VqUserInterface* ui,
                                               QxBivaneDocumentExportOptions* export_options) {
  if (direction == QX_DIRECTION_OUTPUT && format == QxOutputFormat::result) {
    // A scoped object: it lasts until `export_batch` has returned, on success and on failure
    // alike.
    VqWorkPeriod work(ui);
    return export_batch(settings, ui);
  }
  return QxBivaneDocument::realize(direction, mode, format, settings, ui, export_options);
}
