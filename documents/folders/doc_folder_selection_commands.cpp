// Commands of the folder view over its selection: ignore and unignore (and
// the scripts' "ignored_by_user": the one preset of make_ignore_rules,
// applied to the selection, undoable, or to one item), and forgetting what
// was written.
#include "documents/folders/doc_folder_jobs.h"
#include "foundation/io/qel_work_period.h"

// Only the two command names are accepted; any other text fails here, before the selection is
// touched. make_ignore_rules fills the rule set and both flags from the one bool, so ignoring and
// unignoring take the same path from there on.
QelSavedError QxBivaneFoldersDocument::run_ignore_command(const QelDescStr& command, ItemIterator& selection,
                                                          VqUserInterface* ui) {
  bool ignore = false;
  if (command == QEL_STR(u"ID_EDIT_IGNORE_CONFLICT"))
    ignore = true;
  else if (command != QEL_STR(u"ID_EDIT_UNIGNORE_CONFLICT"))
    return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  SQxBivaneRulesSet rules;
  bool ignored = false;
  bool include_ignored = false;
  make_ignore_rules(ignore, rules, ignored, include_ignored);
  return apply_rules_to_items(selection, rules, ignored, true, ignore, include_ignored, ui);
}

// False means that no status node was found for the object, a null object included, or that
// resolve_conflict returned 0. The preset comes from the same make_ignore_rules call as the menu
// command's, but goes to one node.
bool QxBivaneFoldersDocument::set_ignored_by_user(QxFolderDiffTreeObject* object, bool ignore) {
  QxFolderItemNode* node = object ? get_item_status(object, false, false) : nullptr;
  if (!node) return false;
  SQxBivaneRulesSet rules;
  bool ignored = false;
  bool include_ignored = false;
  make_ignore_rules(ignore, rules, ignored, include_ignored);
  return resolve_conflict(node, rules, ignored, true, ignore, include_ignored, nullptr, false,
                          m_undo.operation_counter(), false) != 0;
}

QelSavedError QxBivaneFoldersDocument::reset_written_state(const VisualSelection& selection, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    VqWorkPeriod work(ui);
    // The object is kept in a local pointer for as long as reset() runs on it. Nodes whose object
    // is of another type, or has no status, are passed over.
    const auto reset = [](QxFolderItemNode* node) {
      QxObjectPtr held = node->item.get_tree_object();
      if (auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get()); object && object->status) object->reset();
    };
    for (const VisualSelection::Entry& entry : selection.entries) {
      // An entry at the end has to be left out before position.node is read on the next line.
      if (entry.position.at_end()) continue;
      auto* object = dynamic_cast<QxFolderDiffTreeObject*>(entry.position.node->item.object.get());
      QxFolderItemNode* node = object ? object->status : nullptr;
      if (!node) continue;
      reset(node);
      if (!entry.include_children) continue;
      // The node itself was reset above, so this walk handles what next_depth_first gives after
      // it, until that is null.
      for (QxFolderItemNode* below = QxFolderItemTree::next_depth_first(node, true, node); below;
           below = QxFolderItemTree::next_depth_first(below, true, node))
        reset(below);
    }
    return QelSavedError(QelError(QEL_OK));
  });
}
