// The ignore and unignore commands of the folder view and the scripts'
// "ignored_by_user": the one preset of make_ignore_rules, applied to the
// selection (undoable) or to one item.
#include "documents/folders/doc_folder_jobs.h"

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
