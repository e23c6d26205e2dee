// Resolution of items by hand with undo, resets, comparing again, the check
// before an item is written, and renaming an item on one side.
#include <wx/datetime.h>

#include "documents/doc_document.h"
#include "documents/doc_status.h"
#include "documents/folders/doc_folder_jobs.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Position = QxObjectTreeIterator;

// Marker in slot 0 of a rules set, not a rule to apply. resolve_conflict tests for it and puts the
// parent's rules in place of the set before any item sees it.
constexpr int32_t kParentRules = QxBivaneFoldersDocument::kTakeParentRules;

// The returned pointer is borrowed from held, so the caller keeps held alive for as long as it
// uses the object. A null node, an item without a tree object and an object of another class all
// give null, which callers must test.
QxFolderDiffTreeObject* node_object(const QxFolderItemNode* node, QxObjectPtr& held) {
  held = node ? node->item.get_tree_object() : QxObjectPtr();
  return dynamic_cast<QxFolderDiffTreeObject*>(held.get());
}

// Without a user interface the line is dropped, so callers in unattended runs need no test of
// their own.
void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

}  // namespace

// --- the node's part ---------------------------------------------------------------------------

bool QxBivaneFoldersDocument::resolve_node(QxFolderDiffTreeObject* object, const SQxBivaneRulesSet& rules, bool ignore,
                                           uint64_t stamp, bool override_resolution, bool override_result_action,
                                           bool include_ignored, bool restore) {
  // A missing object or node is an error of the caller here, not an item to pass over;
  // resolve_conflict filters such nodes out before it calls.
  if (!object || !object->status)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFolderDiffTreeObject::resolve_conflict"));
  QxFolderItemNode* node = object->status;
  SFolderItemDiffStatus& status = node->item;
  // When apply_rules returns false, presence, visibility and the notification are all left alone.
  // The false result also keeps the item out of resolve_conflict's count, unless the rules of a
  // folder differ.
  if (!status.apply_rules(rules, ignore, stamp, override_resolution, override_result_action, include_ignored, restore))
    return false;
  // Recomputed, shown again (queued when its visibility changed).
  refresh_presence(object, true);
  // Asked after refresh_presence, because the new action can change whether the item is to be
  // hidden.
  const bool visible = item_passes_hiding_rules(object);
  // The new visibility is compared with counted, not with the former visible. With visible true
  // and counted true the node is published at once; with visible false and counted true it goes
  // through the pending work instead.
  if (visible == status.counted) {
    status.visible = visible;
    publish(node, nullptr);
  } else {
    status.visible = visible;
    (void)queue_pending_work(node, true, false);
  }
  object->notify_property_changed(2);
  return true;
}

// Puts one item back to its state before any choice: no actions, no error, no rules, not ignored.
// Three tests come first and each leaves the item wholly unchanged: an outdated stamp, an ignored
// item not asked for, and an action whose override flag is not set.
void QxBivaneFoldersDocument::reset_item(QxFolderDiffTreeObject* object, uint64_t stamp, bool override_resolution,
                                         bool override_result_action, bool include_ignored) {
  if (!object || !object->status) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFolderDiffTreeObject::reset"));
  QxFolderItemNode* node = object->status;
  SFolderItemDiffStatus& status = node->item;
  // A reset older than the item's last change is dropped: stamp 7 leaves an item stamped 9 alone,
  // while stamp 9 still passes.
  if (stamp < status.result_action_stamp) return;
  if (status.ignored && !include_ignored) return;
  // The override flags protect only items that are not ignored. An ignored item let through by
  // include_ignored is reset whatever actions it holds.
  if (!status.ignored && ((!override_resolution && status.resolution_action.action != Rules::kNone) ||
                          (!override_result_action && status.result_action.action != Rules::kNone)))
    return;
  // Both actions go together, so an item with a resolution and a written result needs both
  // override flags to get this far.
  status.resolution_action = SFolderMergeRule();
  status.result_action = SFolderMergeRule();
  folder_states::clear_error(status);
  status.result_action_stamp = stamp;
  // The set is emptied in place and not replaced, so status.rules must already hold one.
  status.rules->clear();
  status.ignored = false;
  // The identities afresh from the metadata; the contents compared again
  // when they must tell.
  set_identities(node, SFolderItemIdentities());
  refresh_presence(object, false);
  // Visibility is worked out after the identities and the presence, as the hiding rules may depend
  // on both.
  update_visibility(node, true, true);
  object->notify_property_changed(2);
  // Comes last, when the identities have been emptied and recomputed, so the decision to compare
  // contents rests on the new state and not on the old result.
  schedule_comparison_if_wanted(node);
}

// Resets node alone or, with walk kind 1, node and everything below it. The result is false only
// for a null node; it does not tell whether any item was really reset.
bool QxBivaneFoldersDocument::reset_subtree(QxFolderItemNode* node, bool override_resolution,
                                            bool override_result_action, int32_t walk_kind) {
  if (!node) return false;
  // One stamp for the whole walk, so that all items reset by one command carry the same number.
  const uint64_t stamp = next_stamp();
  const bool descend = walk_kind == 1;
  for (QxFolderItemNode* at = node; at;
       at = QxFolderItemTree::next_depth_first(at, descend || at == node ? descend : false, node)) {
    QxObjectPtr held;
    QxFolderDiffTreeObject* object = node_object(at, held);
    // An ignored item keeps its state, but the walk still goes below it, so items under an ignored
    // folder that are not ignored themselves are reset.
    if (object && !at->item.ignored) reset_item(object, stamp, override_resolution, override_result_action, false);
    if (!descend) break;
  }
  return true;
}

// Asks first and changes afterwards: it finds out whether resolved or written items are concerned,
// puts the matching questions, then hands the answers to reset_subtree. An answer of no does not
// end the command; it only leaves the items concerned as they are.
QelSavedError QxBivaneFoldersDocument::compare_item_again(QxFolderDiffTreeObject* object, int32_t walk_kind,
                                                          VqUserInterface* ui, SVqUserSettings* settings) {
  return qx_document_status([&]() -> QelSavedError {
    QxFolderItemNode* node = get_item_status(object, false, false);
    if (!node) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
    bool resolved = false, written = false;
    // For a subtree the flags tell whether at least one item in it is resolved or written, so each
    // question is put once and not per item.
    if (walk_kind == 1) {
      (void)has_resolved_or_written_items(node, resolved, written);
    } else {
      resolved = node->item.resolution_action.action != Rules::kNone;
      written = node->item.result_action.action != Rules::kNone;
    }
    // Stands in when the caller passes no settings; answers remembered in it last for this call
    // only.
    SVqUserSettings made;
    SVqUserSettings& used = settings ? *settings : made;
    bool override_resolution = false, override_result = false;
    const QelError asked =
        folder_jobs::ask_override_questions(used, ui, resolved, written, override_resolution, override_result);
    // A failed or cancelled question ends the command before the first item is touched.
    if (qel_is_error(asked.code())) return QelSavedError(asked);
    (void)reset_subtree(node, override_resolution, override_result, walk_kind);
    return QelSavedError(QelError(QEL_OK));
  });
}

QelError folder_jobs::ask_override_questions(SVqUserSettings& settings, VqUserInterface* ui, bool resolved,
                                             bool written, bool& override_resolution, bool& override_result) {
  // A question that concerns no item is not put and leaves its flag untouched, so callers set both
  // flags to false beforehand. Otherwise only answer 1 sets the flag.
  const auto ask = [&](bool concerned, int32_t question, bool& yes) -> QelError {
    if (!concerned) return QelError(QEL_OK);
    int32_t answer = 0;
    const QelError asked =
        settings.validate_yesno_question(ui, question, answer, nullptr, 0, SVqUserSettings::kRememberAsQuestion);
    yes = answer == 1;
    return asked;
  };
  // The question about resolved items comes first; if it fails, the one about written items is not
  // put and override_result keeps its value.
  const QelError asked = ask(resolved, QX_QUESTION_CHANGE_RESOLVED, override_resolution);
  return qel_is_error(asked.code()) ? asked : ask(written, QX_QUESTION_CHANGE_WRITTEN, override_result);
}

// --- resolving ---------------------------------------------------------------------------------

int32_t QxBivaneFoldersDocument::resolve_conflict(QxFolderItemNode* node, const SQxBivaneRulesSet& rules, bool ignore,
                                                  bool override_resolution, bool override_result_action,
                                                  bool include_ignored, SFolderItemSavedState* saved, bool recursive,
                                                  uint64_t stamp, bool restore) {
  // 1. and 2.
  if (!node) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"invalid object in resolve_conflict"));
  // Lives until the function returns, so object stays valid while the children are resolved too.
  QxObjectPtr held;
  QxFolderDiffTreeObject* object = node_object(node, held);
  // A node without a tree object counts 0 and its children are not visited. Its saved state, if
  // any, is not marked recorded, so undo_state makes no change for it.
  if (!object || !object->status) return 0;
  SFolderItemDiffStatus& status = node->item;
  // 3.
  if (saved) {
    // Taken before anything changes, since undo_state rebuilds the item from these values. The
    // path is kept and not the node, so that undo can look the item up again.
    saved->path = status.path.get_path();
    saved->resolution_action = status.resolution_action;
    saved->rules.assign_rules(*status.rules);
    saved->ignored = status.ignored;
    // Marks the other fields as valid; undo_state restores nothing for a state without it.
    saved->recorded = true;
  }
  // 4. The parent's rules, when asked for (the root has none: the
  // document's rules of its kind).
  const SQxBivaneRulesSet* applied = &rules;
  // Only slot 0 is looked at. When neither a parent nor document rules exist, applied still points
  // to the set that was passed in.
  if (rules.slot(0).action == kParentRules) {
    if (const QxFolderItemNode* parent = node->parent())
      applied = parent->item.rules.get();
    else if (const SQxBivaneRulesSet* own = item_context().rules)
      applied = own;
  }
  // 5.
  const bool rules_differ = object->is_folder() && status.rules->would_change(*applied);
  // 6.
  int32_t count = resolve_node(object, *applied, ignore, stamp, override_resolution, override_result_action,
                               include_ignored, restore) ||
                          rules_differ
                      ? 1
                      : 0;
  // 7.
  if (recursive) {
    // Running the command again passes the same state, and without this the children would be
    // recorded a second time behind the first ones.
    if (saved) saved->children.clear();
    // The children are copied into a list first, so the loop does not depend on tree iterators
    // while resolving queues and publishes changes.
    std::vector<QxFolderItemNode*> children;
    for (auto it = node->begin_children(); it != node->end_children(); ++it)
      children.push_back(QxFolderItemNode::of(*it));
    for (QxFolderItemNode* child : children) {
      SFolderItemSavedState* child_state = nullptr;
      if (saved) {
        // A state is added for each child before it is resolved, also for one that then turns out
        // to have no tree object; that state simply stays unrecorded.
        saved->children.push_back(std::make_unique<SFolderItemSavedState>());
        child_state = saved->children.back().get();
      }
      // The original rules go down, not applied. With the parent marker, each child thus looks up
      // its own parent: for root/a/b, b takes the set a holds once a has been resolved.
      count += resolve_conflict(child, rules, ignore, override_resolution, override_result_action, include_ignored,
                                child_state, true, stamp, restore);
    }
  }
  // Counts the changed items of the whole visited subtree; QxBvFolderResolutionCommand::Do uses it
  // to tell whether the command did anything.
  return count;
}

// --- the command -------------------------------------------------------------------------------

QxBvFolderResolutionCommand::QxBvFolderResolutionCommand(QxBivaneFoldersDocument* document) : m_document(document) {}

// Copies the rules, so the caller's set may go away before the command runs. The stamp is taken
// here once, and every later run and undo of the command uses it again.
void QxBvFolderResolutionCommand::set_rules(const SQxBivaneRulesSet& rules, bool ignore) {
  m_rules.assign_rules(rules);
  m_ignore = ignore;
  m_stamp = m_document ? m_document->next_stamp() : 0;
}

// Notes which items the command is for without changing them. Each item the iterator meets at its
// own level becomes one entry, and whether its children belong to it is kept as the entry's
// recursive flag.
int32_t QxBvFolderResolutionCommand::record_items(QxBivaneFoldersDocument::ItemIterator& iterator,
                                                  bool override_resolution, bool override_result_action,
                                                  bool include_ignored, VqUserInterface* ui) {
  m_override_resolution = override_resolution;
  m_override_result_action = override_result_action;
  m_include_ignored = include_ignored;
  // Works on a copy, so the caller's iterator keeps its position and its descent test.
  QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> walk = iterator.clone();
  const auto descent = walk->descent_test();
  void* const descent_object = walk->descent_object();
  // The walk itself no longer descends, because resolve_conflict visits the children later. If
  // both did, an item below a recorded folder would be recorded and resolved twice.
  walk->set_descent_test([](const Position&, void*) { return false; }, nullptr);
  for (;;) {
    Position position;
    const int32_t result = walk->next(ui, position);
    // Entries recorded before the error stay in m_saved, so a caller that gets an error should not
    // run the command as if it were complete.
    if (qel_is_error(result)) return result;
    if (position.at_end()) return QEL_OK;
    auto* object = position.node ? dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get()) : nullptr;
    QxFolderItemNode* node = object ? m_document->get_item_status(object, false, false) : nullptr;
    // Positions without a folder item object or without a status are passed over; they do not end
    // the walk.
    if (!node) continue;
    // The iterator's former test decides here whether the item is taken with its children. An
    // iterator without a test descends everywhere, so its items are recursive.
    record_item(node, !descent || descent(position, descent_object));
  }
}

// Only the path and the recursive flag are known at this point; resolve_conflict fills in the rest
// when Do passes the state to it.
void QxBvFolderResolutionCommand::record_item(QxFolderItemNode* node, bool recursive) {
  auto state = std::make_unique<SFolderItemSavedState>();
  state->path = node->item.path.get_path();
  state->recursive = recursive;
  m_saved.children.push_back(std::move(state));
}

// Finds each recorded path again and resolves it, saving the former state on the way. An entry
// whose item has no node or tree object is left out and the others still run.
bool QxBvFolderResolutionCommand::Do() {
  int32_t count = 0;
  for (const std::unique_ptr<SFolderItemSavedState>& state : m_saved.children) {
    QxFolderItemNode* node = m_document->ensure_path_status(state->path, true, false);
    if (!node || !node->item.get_tree_object()) continue;
    count += m_document->resolve_conflict(node, m_rules, m_ignore, m_override_resolution, m_override_result_action,
                                          m_include_ignored, state.get(), state->recursive, m_stamp, false);
  }
  // A first run that changes nothing returns false. Once a run has changed something, later runs
  // return true even with a count of 0.
  if (count != 0) m_done_once = true;
  return count != 0 || m_done_once;
}

// Restores the parent before its children, so that a child's own saved values are put on top of
// whatever the parent's restoring did.
void QxBvFolderResolutionCommand::undo_state(SFolderItemSavedState& state) {
  if (state.recorded) {
    if (QxFolderItemNode* node = m_document->ensure_path_status(state.path, true, false)) {
      // The saved rules restored whole; the resolution action they give is
      // the one saved (the rules set of an item holds its own choice).
      (void)m_document->resolve_conflict(node, state.rules, state.ignored, m_override_resolution,
                                         m_override_result_action, m_include_ignored, nullptr,
                                         state.recursive && state.children.empty(), m_stamp, true);
      // Set directly after the rules, so that the saved action stands whatever the rules gave; the
      // item is then published again to show it.
      node->item.resolution_action = state.resolution_action;
      m_document->publish(node, nullptr);
    }
  }
  // Also runs when this state was not recorded or its node is not found, so the children do not
  // depend on it.
  for (const std::unique_ptr<SFolderItemSavedState>& child : state.children) undo_state(*child);
}

bool QxBvFolderResolutionCommand::Undo() {
  for (const std::unique_ptr<SFolderItemSavedState>& state : m_saved.children) undo_state(*state);
  return true;
}

// --- the check before a write ------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::check_item_resolved(QxFolderDiffTreeObject* object, bool& skip,
                                                           SVqUserSettings* settings, VqUserInterface* ui,
                                                           SQxFoldersWritePolicy* statistics, bool quiet,
                                                           bool simulate) {
  // Three outcomes: the item is handed to apply_item_write_actions and its result returned; skip
  // is true with QEL_OK, and the caller goes on to the next item; or an error comes back, which
  // includes the user's choice to stop.
  skip = false;
  return qx_document_status([&]() -> QelSavedError {
    QxFolderItemNode* node = get_item_status(object, true, false);
    if (!node) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
    SVqUserSettings made;
    SVqUserSettings& used = settings ? *settings : made;
    const QelDescStr path = node->item.path.get_path();
    const bool remembered_retry = used.get_remembered_answer(QX_QUESTION_STOP_ON_ERROR) == 1;
    // Counted only under a remembered Retry. The first failure finds 0, recomputes and leaves 1;
    // the second finds 1 and the item is skipped.
    int32_t retries = 0;
    for (;;) {
      SFolderItemDiffStatus& status = node->item;
      // 2.
      if (status.error_state.code() < QEL_ERR_FIRST || status.error_state.code() == QEL_ERR_WRITE_OUTPUT) {
        // Reached without a comparison error, but also after a failed write of the output: such an
        // item goes through the resolution check again and can be written once more.
        if (!folder_states::compute_resolution(status, item_context(), false).is_conflict())
          return apply_item_write_actions(object, &used, ui, simulate);
        // 3.
        log_line(ui, QEL_LOG_WARNING,
                 wxString::Format(qel_translate(u"Item %s is not resolved").to_wx_string(), path.to_wx_string()));
        if (statistics) statistics->count(SQxFoldersWritePolicy::kUnresolvedItem);
        // A quiet run puts no question and skips the item; the warning and the count above are
        // made all the same.
        if (!quiet) {
          int32_t answer = 0;
          const QelError asked = used.validate_yesno_question(ui, QX_QUESTION_STOP_ON_UNRESOLVED, answer, &path, 1,
                                                              SVqUserSettings::kRememberAsQuestion);
          if (qel_is_error(asked.code())) return QelSavedError(asked);
          // Answer 1 means stop, reported as a cancellation so that the caller ends the job and
          // does not take it for a fault of the item.
          if (answer == 1) return qx_code_result(QEL_ERR_CANCELED);
        }
        skip = true;
        return QelSavedError(QelError(QEL_OK));
      }
      // 4.
      log_line(ui, QEL_LOG_WARNING,
               wxString::Format(qel_translate(u"Item %s is in error (%s)").to_wx_string(), path.to_wx_string(),
                                status.error_state.get_message().to_wx_string()));
      if (statistics) statistics->count(SQxFoldersWritePolicy::kComparisonError);
      // Tested before the cancelled state, so a quiet run skips a cancelled item too and does not
      // return the cancellation.
      if (quiet) {
        skip = true;
        return QelSavedError(QelError(QEL_OK));
      }
      // A cancelled comparison is passed on without a question, as there is nothing to retry
      // against the user's wish.
      if (status.error_state.code() == QEL_ERR_CANCELED) return status.error_state;
      int32_t answer = 0;
      const QelDescStr arguments[2] = {path, status.error_state.get_message()};
      const QelError asked = used.validate_yesno_question(ui, QX_QUESTION_STOP_ON_ERROR, answer, arguments, 2,
                                                          SVqUserSettings::kRememberAsQuestion);
      if (qel_is_error(asked.code())) return QelSavedError(asked);
      // A remembered Retry retries once, then skips: a lasting error does
      // not hold the job for ever.
      if (answer == 1 && (!remembered_retry || retries++ < 1)) {
        // Compares the item afresh; the next round reads the error state again and may then find
        // the item resolved, unresolved or still in error.
        recompute_item(object, true, true, false, ui);
        continue;
      }
      skip = true;
      return QelSavedError(QelError(QEL_OK));
    }
  });
}

// --- renaming ----------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::rename_item_side(QxFolderDiffTreeObject* object, int32_t side,
                                                        const QelDescStr& new_name, bool overwrite,
                                                        SVqUserSettings* settings, VqUserInterface* ui) {
  // Renames one side of an item on its file system. Only a name that is refused, a failed question
  // and a failed rename are errors; a missing object, side or URL gives QEL_OK with nothing
  // renamed.
  if (!object) return QelSavedError(QelError(QEL_OK));
  // No name moves the item out of its folder: "/" always, "\\" too on a
  // file system without local paths (where it may separate).
  const wxString name = new_name.to_wx_string();
  const QxFspTreeObject* side_item = object->get_fsp_side(side);
  // Stays true when the side or its file system is not known, and the backslash is then let
  // through. With a known system, "a\b" is accepted only if it has kLocalNames.
  bool local_names = true;
  if (side_item) {
    QxUrlPtr side_url;
    side_item->get_url(side_url);
    QelSmartPtr<IQxDCFileSystem> side_system;
    if (side_url) side_url->get_file_system(side_system);
    local_names = !side_system || (side_system->get_capabilities() & QxCapability::kLocalNames);
  }
  // "." and ".." would name the folder itself or its parent, and a name with a null character
  // could be cut short at it.
  if (name.empty() || name == wxS(".") || name == wxS("..") || name.Find(wxS('/')) != wxNOT_FOUND ||
      name.Find(wxS('\0')) != wxNOT_FOUND || (!local_names && name.Find(wxS('\\')) != wxNOT_FOUND))
    return QelSavedError(
        QelError(QEL_ERR_NOT_IMPLEMENTED, QEL_STR(u"The name $0 cannot be given to an item"), new_name));
  return qx_document_status([&]() -> QelSavedError {
    const QxFspTreeObject* item = object->get_fsp_side(side);
    if (!item || !item->exists()) return QelSavedError(QelError(QEL_OK));
    QxUrlPtr url;
    item->get_url(url);
    if (!url) return QelSavedError(QelError(QEL_OK));
    QxUrlPtr parent;
    if (qel_is_error(url->get_parent(parent).code()) || !parent) return QelSavedError(QelError(QEL_OK));
    QelError::clear_thread_description();
    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    if (!file_system) return QelSavedError(QelError(QEL_OK));
    QxUrlPtr sibling;
    // The target is built from the parent's URL by the file system itself, so its own rules for
    // joining names apply.
    if (qel_is_error(file_system->get_relative_url(parent.get(), new_name, sibling).code()) || !sibling)
      return QelSavedError(QelError(QEL_OK));
    SVqUserSettings made;
    SVqUserSettings& used = settings ? *settings : made;
    QelDescStr current;
    url->get_display_string(current);
    const QelDescStr arguments[2] = {current, new_name};
    int32_t answer = 0;
    const QelError asked = used.validate_yesno_question(ui, QX_QUESTION_RENAME, answer, arguments, 2,
                                                        SVqUserSettings::kRememberAsQuestion);
    if (qel_is_error(asked.code())) return QelSavedError(asked);
    // Any answer but 1 leaves the file as it is and still counts as success.
    if (answer != 1) return QelSavedError(QelError(QEL_OK));
    const bool remembered_retry = used.get_remembered_answer(QX_QUESTION_STOP_ON_ERROR) == 1;
    int32_t retries = 0;
    for (;;) {
      // Turns the error thrown inside into a saved status that keeps its message, which the retry
      // question below shows.
      const QelSavedError renamed = qel_status_of([&] {
        const QelError moved = file_system->rename_and_wait(url.get(), sibling.get(),
                                                            overwrite ? IQxDCFileSystem::kRenameOverwrite : 0, ui);
        if (qel_is_error(moved.code())) throw moved;
      });
      if (!qel_is_error(renamed.code())) break;
      // A cancellation is returned at once; asking whether to retry would make no sense.
      if (renamed.code() == QEL_ERR_CANCELED) return renamed;
      int32_t retry = 0;
      const QelDescStr failed[2] = {current, renamed.get_message()};
      const QelError again = used.validate_yesno_question(ui, QX_QUESTION_STOP_ON_ERROR, retry, failed, 2,
                                                          SVqUserSettings::kRememberAsQuestion);
      if (qel_is_error(again.code())) return QelSavedError(again);
      // Giving up returns the rename's own error, where check_item_resolved would skip. With a
      // remembered Retry there are two attempts: the first failure finds retries at 0 and tries
      // again, the second finds 1 and returns.
      if (retry != 1 || (remembered_retry && retries++ >= 1)) return renamed;
    }
    // Only the file has been renamed at this point; this method does not recompute the item or its
    // node.
    return QelSavedError(QelError(QEL_OK));
  });
}
