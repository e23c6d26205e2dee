// The script view of a folder comparison: the registration of the
// "FolderDocument" classes and the member keys of its scripters.
#include "documents/folders/doc_folders_script.h"

#include <iterator>
#include <unordered_map>

#include "documents/doc_document_script.h"
#include "documents/doc_document.h"
#include "documents/folders/doc_folder_copy.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"
#include "options/folders/options_merge_rules.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpret_object.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_user_settings.h"

using Doc = QxBivaneFoldersDocument;
using Position = QxObjectTreeIterator;

namespace {

namespace keys = qx_folder_script_keys;

// The last column is 1 for the members a script may write, ignored_by_user and marked.
// ItemScripter::put_own_member names the same two, so a new writable row needs a branch there as
// well.
const SQelSOI kItemRows[] = {
    {QEL_STR(u"metadata"), keys::kMetadata, 0, 0},
    {QEL_STR(u"error_state"), keys::kErrorState, 0, 0},
    {QEL_STR(u"ignored"), keys::kIgnored, 0, 0},
    {QEL_STR(u"ignored_by_user"), keys::kIgnoredByUser, 0, 1},
    {QEL_STR(u"action_class"), keys::kActionClass, 0, 0},
    {QEL_STR(u"summary_computed"), keys::kSummaryComputed, 0, 0},
    {QEL_STR(u"any_folder"), keys::kAnyFolder, 0, 0},
    {QEL_STR(u"complete"), keys::kComplete, 0, 0},
    {QEL_STR(u"marked"), keys::kMarked, 0, 1},
    {QEL_STR(u"name"), keys::kName, 0, 0},
    {QEL_STR(u"children"), keys::kChildren, 0, 0},
};
// The ids double as indices into the four sides held by ItemMetadataScripter, so they must stay 0
// to 3 and in the order of the sides.
const SQelSOI kRoleRows[] = {
    {QEL_STR(u"left"), 0, 0, 0},
    {QEL_STR(u"right"), 1, 0, 0},
    {QEL_STR(u"ancestor"), 2, 0, 0},
    {QEL_STR(u"result"), 3, 0, 0},
};
// The named members of an item's children. The children themselves are reached by index, which
// ChildrenScripter handles beside this table.
const SQelSOI kChildrenRows[] = {
    {QEL_STR(u"is_filled"), keys::kIsFilled, 0, 0},
    {QEL_STR(u"length"), keys::kLength, 0, 0},
};
// FolderRuntimeInfoScripter::get_own_member tells these apart with a single test for
// kBackgroundContentDiff and takes any other id for visiting_sub_folders, so a third row would
// need its own case there.
const SQelSOI kRuntimeRows[] = {
    {QEL_STR(u"background_content_diff"), keys::kBackgroundContentDiff, 0, 0},
    {QEL_STR(u"visiting_sub_folders"), keys::kVisitingSubFolders, 0, 0},
};
// The code here reaches these tables through use(runtime) at each access and never looks a name up
// in them directly.
SQelSOITable g_item(kItemRows, std::size(kItemRows));
SQelSOITable g_roles(kRoleRows, std::size(kRoleRows));
SQelSOITable g_children(kChildrenRows, std::size(kChildrenRows));
SQelSOITable g_runtime(kRuntimeRows, std::size(kRuntimeRows));

// Indexed by the number of an item's class, so the order is part of the contract: 0 gives
// "always", 7 gives "identical". The last entry also serves every number outside the table and has
// to stay last.
const QelStrLiteral kActionClassNames[] = {
    qel_lit(u"always"),    qel_lit(u"source-only"), qel_lit(u"target-only"),     qel_lit(u"diff-non-merge-able"),
    qel_lit(u"added"),     qel_lit(u"removed"),     qel_lit(u"diff-merge-able"), qel_lit(u"identical"),
    qel_lit(u"absent"),    qel_lit(u""),            qel_lit(u"different"),       qel_lit(u"orphans"),
    qel_lit(u"unknown"),
};

// Zero can serve as an id because a name the table does not hold gives a negative one.
constexpr int32_t kRootMember = 0;
const SQelSOI kDocumentRows[] = {{QEL_STR(u"root"), kRootMember, 0, 0}};
SQelSOITable g_document(kDocumentRows, std::size(kDocumentRows));

// --- helpers -------------------------------------------------------------------------------------

VqUserInterface* script_ui(QelInterpretStack& stack) { return qx_script_user_interface(stack); }

void raise_item_gone(int32_t& code, QelInterpretStack& stack) {
  stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, QEL_STR(u"no more item/document"));
}

// Callers pass successes through here too and test what comes back: zero means go on, anything
// else means that the script error is raised and the routine has to return.
int32_t raise_failure(int32_t& code, QelInterpretStack& stack, const QelSavedError& error) {
  return qx_script_raise_failure(code, stack, error);
}

// Runs an operation that may throw QelError, its failure raised.
template <class Body>
int32_t guarded(int32_t& code, QelInterpretStack& stack, Body&& body) {
  // A QelError must not travel through the interpreter, which works with codes, so it ends here as
  // a raised script error. Exceptions of another type are not caught.
  try {
    return body();
  } catch (const QelError& error) {
    return raise_failure(code, stack, QelSavedError(error));
  }
}

// A role key argument (absent or undefined: the fallback); 0 to 3, 5 for
// "undefined"; false with "invalid value '$0'" raised for another text.
bool role_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, int32_t fallback,
                   int32_t& role) {
  // Written first, so that an absent or undefined argument leaves the caller with its fallback.
  role = fallback;
  const QelVariant& value = stack.get_argument(k, argc);
  if (value.is_undefined()) return true;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return false;
  if (!qel_parse_role_key(text, role)) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
    return false;
  }
  return true;
}

// Null for an empty position, for an item that is itself flagged as removed and for an object of
// another class. The items above are not looked at; is_removed does that.
QxFolderDiffTreeObject* folder_object(const Position& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

// Whether the tree no longer holds the position: it or an item above it
// is removed (its removal queued).
bool is_removed(const Position& position) {
  // The whole chain up to the root is tested because an item below a removed folder need not carry
  // the flag itself. An empty position counts as not removed.
  for (const QxObjectTreeNode* at = position.node; at; at = at->parent())
    if (at->item.removed) return true;
  return false;
}

// The shown children of a position, in the tree's order.
std::vector<Position> shown_children(const Position& position) {
  // A copy of the positions as they are now. Nothing is listed here: a folder whose children were
  // not listed yet gives an empty vector, just as an empty folder does.
  std::vector<Position> out;
  if (!position.node) return out;
  for (QxObjectTreeNode* child = position.node->first_child(); child; child = child->next_sibling())
    if (!child->item.removed) out.push_back(Position{position.tree, child});
  return out;
}

// The item's children are listed and their listing settled.
bool children_filled(Doc& document, const Position& position, QxFolderDiffTreeObject* object) {
  // Both conditions are needed: the node may be marked as listed while the object's listing is
  // still under way.
  return position.node && position.node->item.listed && document.is_listing_settled(object);
}

// Whether an item takes part in a walk below it: it has a status that
// the document's item filter passes, and it is not a complete item
// without a folder side.
bool accepts_item(Doc& document, const Position& position) {
  QxFolderDiffTreeObject* object = folder_object(position);
  if (!object || !object->status || !document.is_listable(position)) return false;
  // A folder passes at once. An item without a folder side passes only while its listing is not
  // settled, since it may still turn out to have something below it.
  return object->is_folder() || !document.is_listing_settled(object);
}

// The item scripter of a tree object, stored in out (null without one).
void store_item(QelInterpretStack& stack, Doc& document, QxObject* object, QelVariant& out) {
  // A null object does not reach script_state(), so the document's script state is not created
  // just to answer null.
  Doc::ItemScripter* item = object ? document.script_state().item_scripter(&document, object) : nullptr;
  if (item)
    stack.runtime()->store_object(out, item);
  else
    out.set_null();
}

// The selection of argument k: a "FolderDocument.Selection" of this
// document, else the TypeError or Error raised.
Doc::SelectionScripter* selection_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k,
                                           Doc& document) {
  auto* selection = qel_object_cast<Doc::SelectionScripter>(stack.get_argument(k, argc).object());
  if (!selection) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected selection as parameter $0"),
                                      QelDescStr(wxString::Format("%d", k)));
    return nullptr;
  }
  // A selection that has lost its document has none to match and ends here as well, with the same
  // message.
  if (selection->folders_document() != &document) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"selection not for this document"));
    return nullptr;
  }
  return selection;
}

// The walk of a selection: its included entries first to last (first) or
// last to first, each recursive one with its descendants, breadth first
// when asked; the descent test says below which items the walk goes.
QelSmartPtr<Doc::ItemIterator> selection_walk(Doc& document, Doc::SelectionScripter& selection, bool first,
                                              bool breadth_first, Doc::ItemIterator::DescentTest test = nullptr,
                                              void* test_data = nullptr) {
  QelSmartPtr<Doc::VisualSelection> visual(new Doc::VisualSelection(&document));
  // The entries are computed once and copied into the walk. The filter routine relies on this: it
  // changes the marks of the selection while the walk over it is running.
  visual->entries = selection.entries();
  QelSmartPtr<Doc::ItemIterator> walk(new Doc::SelectionIterator(&document, first, visual, true, test, test_data));
  // The breadth-first iterator wraps the selection's own walk, so entries and descent test remain
  // those given above.
  if (breadth_first) walk = QelSmartPtr<Doc::ItemIterator>(new Doc::BreadthFirstIterator(&document, walk));
  return walk;
}

// --- the document's members ----------------------------------------------------------------------

// compare (19) and compare_content (20): each item of the walk brought up
// to date from its metadata; compare compares the contents where the
// metadata cannot tell, compare_content those of every file that two
// sides hold.
int32_t compare_walk(Doc& document, Doc::ItemIterator& walk, bool content, VqUserInterface* ui,
                     SVqUserSettings& settings) {
  // The step is a plain function pointer and can capture nothing, so its data travels through the
  // job as an untyped pointer. The record lives in this frame, which must therefore outlast the
  // job.
  struct Context {
    Doc* document;
    bool content;
  } context{&document, content};
  const QxFolderJobStep step = [](QelSmartPtr<QelContinuation>&, const Position&, QxFolderDiffTreeObject* object,
                                  SVqUserSettings*, VqUserInterface* asked, void* data) -> int32_t {
    auto& own = *static_cast<Context*>(data);
    // An item for which no status can be had is passed over with success, so that one such item
    // does not end the walk.
    QxFolderItemNode* node = own.document->get_item_status(object, true, false);
    if (!node) return QEL_OK;
    // The metadata is evaluated first, because the question whether the contents need a comparison
    // is answered from the item's refreshed state.
    own.document->recompute_item(object, false, false, false, asked);
    if (own.document->wants_content_comparison(node)) {
      // compare_content forces the comparison, also for an item compared before. Plain compare
      // leaves out an item whose comparison is finished and does not force the others.
      if (own.content)
        own.document->compare_item_now(node, true, asked);
      else if (!folder_states::is_comparison_finished(node->item, own.document->item_context()))
        own.document->compare_item_now(node, false, asked);
    }
    // The user interface is asked once per item, after its work, so a cancel takes effect between
    // two items. Without a user interface the walk cannot be canceled here.
    return asked && !asked->keep_going() ? QEL_ERR_CANCELED : QEL_OK;
  };
  const int32_t ran = folder_jobs::run_job_over_items(document, step, walk, 1, ui, &settings, &context);
  // Done after a canceled or failed walk too: the items already compared have queued work that
  // must be carried out before the script goes on.
  document.flush_pending_work();
  return ran;
}

// Declared ahead because document_operation passes the call data 21 and 22 on to this routine and
// the next one.
int32_t document_resolve(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool);
int32_t document_remove(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool);

// The item operations over a selection, by call data: recompare 16,
// reset_written_state 17, merge 18, compare 19, compare_content 20,
// resolve 21, remove 22.
int32_t document_operation(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                           QelVariant& result, int32_t operation, bool construct) {
  // These two check their arguments and reset code and result on their own, so they are called
  // before any of that happens here.
  if (operation == 21) return document_resolve(code, self, argc, stack, result, operation, construct);
  if (operation == 22) return document_remove(code, self, argc, stack, result, operation, construct);
  code = 0;
  result.reset();
  auto* document = qel_object_cast<Doc>(self);
  // Called on an object that is no folder document, the routine ends without an error and with an
  // undefined result.
  if (!document) return code;
  Doc::SelectionScripter* selection = selection_argument(code, stack, argc, 0, *document);
  if (!selection) return code;
  // Keeps the document alive until the operation has ended, whatever is released in the meantime
  // by the script or the user interface.
  QelSmartPtr<QxBivaneDocument> held(document);
  VqUserInterface* ui = script_ui(stack);
  SVqUserSettings answers;
  return guarded(code, stack, [&]() -> int32_t {
    switch (operation) {
      case 16: {  // recompare: the plain entries, resolved and written items reset
        // Both questions have an answer before the script's own answers are read, so recompare
        // does not have to ask about resolved or written items when the script says nothing on
        // them.
        answers.set_remembered_answer(QX_QUESTION_CHANGE_RESOLVED, 1);
        answers.set_remembered_answer(QX_QUESTION_CHANGE_WRITTEN, 1);
        if (!qx_script_answers_argument(code, stack, argc, 1, answers)) return code;
        // What the disk holds now: each entry listed again (with its
        // subtree when it includes it) and the folder above it, so that an
        // item gone from every side leaves the tree.
        const std::vector<Doc::VisualSelection::Entry> entries = selection->entries();
        QxSelectionList listings;
        // Adds an item once. A second request for the same key can only widen the first, from the
        // item alone to its whole subtree. Two files of one folder thus give three listings: their
        // folder once and each file.
        const auto listing = [&](QxItemKey key, bool with_descendants) {
          for (SQxSelectedItem& known : listings)
            if (known.key == key) {
              known.with_descendants = known.with_descendants || with_descendants;
              return;
            }
          listings.push_back({key, with_descendants});
        };
        for (const Doc::VisualSelection::Entry& entry : entries) {
          // The root has no parent and is listed by itself.
          if (QxObjectTreeNode* parent = entry.position.node->parent())
            listing(reinterpret_cast<QxItemKey>(parent), false);
          listing(entry.position.key(), entry.include_children);
        }
        const QelSavedError listed = document->list_again(ui, 5, listings);
        if (raise_failure(code, stack, listed)) return code;
        // The new comparison below has to work on the finished listing, so whatever the listing
        // started is waited for first.
        const QelSavedError idle = document->wait_until_idle(ui);
        if (raise_failure(code, stack, idle)) return code;
        std::vector<Doc::SCompareAgain> list;
        // The entries were collected before the listing, which may have found some items gone from
        // every side. These stay in the tree as removed until their queued removal is done, so
        // they can be tested here and left out.
        for (const Doc::VisualSelection::Entry& entry : entries)
          if (!is_removed(entry.position)) list.push_back({entry.position.key(), entry.include_children ? 1 : 0});
        const QelSavedError done = document->compare_items_again(list, &answers);
        // Flushed before the error is raised, so that a failure halfway still leaves the items
        // that were done up to date.
        document->flush_pending_work();
        return raise_failure(code, stack, done);
      }
      case 17: {  // reset_written_state: the plain entries
        // No walk is made here: the document receives the entries as they are, each with its own
        // flag for the subtree.
        QelSmartPtr<Doc::VisualSelection> visual(new Doc::VisualSelection(document));
        visual->entries = selection->entries();
        return raise_failure(code, stack, document->reset_written_state(*visual, ui));
      }
      case 18: {  // merge
        if (!qx_script_answers_argument(code, stack, argc, 1, answers)) return code;
        // Simulation is no argument of its own; it is asked for through the script's answers, like
        // any other remembered answer.
        const bool simulate = answers.get_remembered_answer(QX_QUESTION_SIMULATE) == 1;
        QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
        Doc::SJobPlan plan;
        const QelSavedError written = document->write_items(walk.get(), simulate, ui, &plan, &answers);
        if (raise_failure(code, stack, written)) return code;
        // An item the write left in error fails the call as it fails a
        // batch run (the item keeps its error).
        return raise_failure(code, stack, plan.first_item_error);
      }
      case 19:
      case 20: {
        QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
        // The call data alone tells the two apart: 20 forces the contents of every item that wants
        // a comparison, 19 does so where it is still open.
        return raise_failure(code, stack, qx_code_result(compare_walk(*document, *walk, operation == 20, ui, answers)));
      }
      default: return code;
    }
  });
}

// resolve (selection, rules, keep undo): one undoable resolution command;
// the undo history is cleared afterwards unless the document is shown and
// argument 2 is true.
int32_t document_resolve(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  Doc::SelectionScripter* selection = selection_argument(code, stack, argc, 0, *document);
  if (!selection) return code;
  auto* rules = qel_object_cast<SQxBivaneRulesSet>(stack.get_argument(1, argc).object());
  // The selection is checked before the rules, so a call with two wrong arguments reports the
  // selection.
  if (!rules) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected FolderDocument.MergeRulesSet as parameter 1"));
    return code;
  }
  bool keep_history = false;
  // Argument 2 is looked at only while the document has a coordinator. Without one the history is
  // cleared whatever the script passed.
  if (document->coordinator_count() != 0) {
    keep_history = qx_script_boolean_argument(code, stack, argc, 2, false);
    if (code) return code;
  }
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
    const QelSavedError applied =
        document->apply_rules_to_items(*walk, *rules, false, true, true, false, script_ui(stack));
    // Happens after a failed resolution too, as part of the items may have been changed by then.
    // SetMenuStrings follows clear_all so that the undo and redo menu entries no longer name
    // commands that are gone.
    if (!keep_history) {
      QxCommandProcessor* processor = document->get_command_processor();
      processor->clear_all();
      processor->SetMenuStrings();
    }
    document->flush_pending_work();
    return raise_failure(code, stack, applied);
  });
}

// remove (selection, role, answers): the side of every item of the walk
// deleted (a folder whole).
int32_t document_remove(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  Doc::SelectionScripter* selection = selection_argument(code, stack, argc, 0, *document);
  if (!selection) return code;
  int32_t role = 5;
  if (!role_argument(code, stack, argc, 1, 5, role)) return code;
  // A missing role argument arrives here as 5 and is refused like a role without a base folder: a
  // deletion never falls back to some default side.
  if (role < 0 || role >= 4 || !document->side_root(role)) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"expected a role with a set base folder as parameter 1"));
    return code;
  }
  SVqUserSettings answers;
  if (!qx_script_answers_argument(code, stack, argc, 2, answers)) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
    const QelSavedError deleted = document->delete_items(*walk, role, script_ui(stack), &answers);
    // Deleting queues changes to the tree; they are carried out before the error, if any, is
    // raised.
    document->flush_pending_work();
    return raise_failure(code, stack, deleted);
  });
}

// The copy modes' words, by code.
const char16_t* const kCopyModes[] = {u"copy", u"update", u"mirror", u"custom", u"binary-copy"};

// generic_copy (selection, source role, target role, mode, answers).
int32_t document_generic_copy(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                              QelVariant& result, int32_t, bool) {
  // Starts a copy from one role to another. The roles, the mode and the answers are read before
  // the selection, so their errors are reported first although the selection is argument 0.
  code = 0;
  result.reset();
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  SQxFolderCopyJob job;
  if (!role_argument(code, stack, argc, 1, 5, job.source) || !role_argument(code, stack, argc, 2, 5, job.target))
    return code;
  // The mode used when argument 3 is undefined.
  int32_t mode = folder_copy::kCopy;
  const QelVariant& mode_value = stack.get_argument(3, argc);
  if (!mode_value.is_undefined()) {
    QelDescStr text;
    stack.runtime()->to_string(code, stack, mode_value, text);
    if (code) return code;
    // -1 marks a word that matches no mode. A match stores the position in kCopyModes, so "mirror"
    // gives 2; the order of that table and the codes folder_copy expects must agree.
    mode = -1;
    for (int32_t i = 0; i < int32_t(std::size(kCopyModes)); ++i)
      if (text == QelDescStr(kCopyModes[i])) mode = i;
    if (mode < 0) {
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"unexpected mode parameter $0"), text);
      return code;
    }
  }
  SVqUserSettings answers;
  if (!qx_script_answers_argument(code, stack, argc, 4, answers)) return code;
  const bool simulate = answers.get_remembered_answer(QX_QUESTION_SIMULATE) == 1;
  // The mode is written into the job's statistics first and the remembered answers after it, so
  // the answers are applied to a job whose kind is already known.
  folder_copy::set_copy_kind(job.statistics, mode);
  folder_copy::apply_remembered_answers(job.statistics, answers);
  Doc::SelectionScripter* selection = selection_argument(code, stack, argc, 0, *document);
  if (!selection) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
    const QelSavedError copied = folder_copy::copy_items(*document, *walk, job, simulate, script_ui(stack), &answers);
    document->flush_pending_work();
    return raise_failure(code, stack, copied);
  });
}

// get_statistics (selection): the selection's figures as a new "Statistics".
int32_t document_statistics(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                            QelVariant& result, int32_t, bool) {
  code = 0;
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  Doc::SelectionScripter* selection = selection_argument(code, stack, argc, 0, *document);
  if (!selection) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  // The figures are turned into a script object only after they were computed without error, so a
  // failed call leaves no half-filled object behind.
  return guarded(code, stack, [&]() -> int32_t {
    QelSmartPtr<Doc::ItemIterator> walk = selection_walk(*document, *selection, true, false);
    QelDataSet statistics;
    SVqUserSettings answers;
    const QelSavedError computed = document->compute_statistics(statistics, walk.get(), script_ui(stack), &answers, 2);
    if (raise_failure(code, stack, computed)) return code;
    stack.runtime()->store_object(result, new QxScriptableDataSet(statistics));
    return code;
  });
}

// get_bookmarks_selection (): a new selection holding every marked item
// with its subtree, collected in one job.
int32_t document_bookmarks(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  auto* selection = new Doc::SelectionScripter(document);
  // Handed to the runtime before the job starts, so that the new object has an owner while marks
  // are added to it. If the job fails, the raised error counts, not the part collected so far.
  stack.runtime()->store_object(result, selection);
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    QelSmartPtr<Doc::ItemIterator> marked(new Doc::MarkerIterator(document, false, nullptr, nullptr));
    const QxFolderJobStep step = [](QelSmartPtr<QelContinuation>&, const Position&, QxFolderDiffTreeObject* object,
                                    SVqUserSettings*, VqUserInterface*, void* data) -> int32_t {
      // The mark is recursive, so it replaces marks set earlier on items below this one.
      static_cast<Doc::SelectionScripter*>(data)->mark(object, true, true);
      return QEL_OK;
    };
    SVqUserSettings answers;
    const int32_t ran = folder_jobs::run_job_over_items(*document, step, *marked, 1, script_ui(stack), &answers, selection);
    return raise_failure(code, stack, qx_code_result(ran));
  });
}

// get_item (URL, role): the item of the URL on the role's side (any side
// for "undefined"), undefined when none has it.
int32_t document_get_item(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* document = qel_object_cast<Doc>(self);
  if (!document) return code;
  auto* url = dynamic_cast<IQxDCVFSUrl*>(stack.get_argument(0, argc).object());
  if (!url) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected URL as parameter 0"));
    return code;
  }
  int32_t role = 5;
  if (!role_argument(code, stack, argc, 1, 5, role)) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    const Position found = document->find_item_by_url(url, role, script_ui(stack));
    // An item not found, or found but removed, leaves the result undefined as it was reset above.
    // store_item is not called for it, since that would answer null.
    if (QxFolderDiffTreeObject* object = folder_object(found)) store_item(stack, *document, object, result);
    return code;
  });
}

// Whether the item's comparison summary is there: its error (1000 and up)
// or identities that decide every pair.
bool summary_computed(const SFolderItemDiffStatus& status) {
  return qel_is_error(status.error_state.code()) || status.identities.chosen() != nullptr;
}

// --- the item's members --------------------------------------------------------------------------

// are_objects_identical (role, role).
int32_t item_identical(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                       QelVariant& result, int32_t, bool) {
  code = 0;
  auto* item = qel_object_cast<Doc::ItemScripter>(self);
  if (!item) return code;
  QxFolderDiffTreeObject* object = item->resolve(code, stack);
  if (!object) return code;
  int32_t a = 5, b = 5;
  if (!role_argument(code, stack, argc, 0, 5, a) || !role_argument(code, stack, argc, 1, 5, b)) return code;
  // Resolved a second time because turning the role arguments into text can run script code, and
  // that may have removed the item or closed the document. The pointer from before must not be
  // used any more.
  object = item->resolve(code, stack);
  if (!object) return code;
  const SFolderItemDiffStatus& status = object->status->item;
  // Without a decided summary the answer could be wrong in both directions, so the script gets an
  // error instead of a guess. An item in error does pass this test.
  if (!summary_computed(status)) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"summary not faithful"));
    return code;
  }
  // An undefined role is 5 and ends here: the comparison needs two definite sides.
  if (a >= 4 || b >= 4) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid side parameter"));
    return code;
  }
  result.set_boolean(status.are_items_identical(a, b));
  return code;
}

// get_url (role): the item's URL on the side, null when it has none there.
int32_t item_get_url(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                     QelVariant& result, int32_t, bool) {
  code = 0;
  auto* item = qel_object_cast<Doc::ItemScripter>(self);
  if (!item) return code;
  Doc* document = nullptr;
  QxFolderDiffTreeObject* object = item->resolve(code, stack, &document);
  if (!object) return code;
  int32_t role = 5;
  if (!role_argument(code, stack, argc, 0, 5, role)) return code;
  if (role >= 4) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid side parameter"));
    return code;
  }
  // The role's conversion to text may have run script code, so both the object and the document
  // are fetched anew before they are used.
  object = item->resolve(code, stack, &document);
  if (!object) return code;
  QxObjectPtr held(object);
  // A side that holds no item is an ordinary answer, null, and not an error; a role that names no
  // side is an error.
  if (!object->get_fsp_side(role)) {
    result.set_null();
    return code;
  }
  return guarded(code, stack, [&]() -> int32_t {
    QxUrlPtr url = document->get_item_url(object, role);
    if (url)
      stack.runtime()->store_object(result, url.get());
    else
      result.set_null();
    return code;
  });
}

// fill (all): the item's children listed, or with true every descendant
// not listed yet; a failing listing's code raised.
int32_t items_fill(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                   QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* items = qel_object_cast<Doc::ChildrenScripter>(self);
  if (!items) return code;
  const bool all = qx_script_boolean_argument(code, stack, argc, 0, false);
  if (code) return code;
  // The item scripter clears this link when it is destroyed. A script that kept the children
  // longer than the item gets the ReferenceError.
  if (!items->item()) {
    raise_item_gone(code, stack);
    return code;
  }
  Doc* document = nullptr;
  Position position;
  if (!items->item()->resolve(code, stack, &document, &position)) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&]() -> int32_t {
    QxGuiTemplatedObjectManagement& management = document->object_management();
    int32_t listed = QEL_OK;
    // Listing a subtree reports through its return value alone. Listing one item can fail in two
    // ways, by its return value or through the request status, and both are folded into listed so
    // that one check covers them.
    if (all) {
      listed = management.list_subtree(position, 2, script_ui(stack));
    } else {
      QxRequestStatus status;
      listed = management.list_item(position, 2, script_ui(stack), status);
      if (!qel_is_error(listed) && status.has_error()) listed = status.error.code();
    }
    // The new children queue work of their own. It is flushed before the script continues, so that
    // it sees them with their state brought up to date.
    document->flush_pending_work();
    return raise_failure(code, stack, qx_code_result(listed));
  });
}

// --- the selection's members ---------------------------------------------------------------------

int32_t selection_constructor(int32_t& code, QelScriptableObject*, int32_t argc, QelInterpretStack& stack,
                              QelVariant& result, int32_t, bool) {
  // Serves a plain call as well as one with new. Argument 1 asks for the whole tree; otherwise the
  // selection starts empty.
  code = 0;
  auto* document = qel_object_cast<Doc>(stack.get_argument(0, argc).object());
  if (!document) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected FolderDocument as parameter 0"));
    return code;
  }
  const bool whole = qx_script_boolean_argument(code, stack, argc, 1, false);
  if (code) return code;
  auto* selection = new Doc::SelectionScripter(document);
  stack.runtime()->store_object(result, selection);
  // Marking the root recursively selects everything below it with a single mark. A document that
  // has no root yet gives an empty selection.
  if (whole && document->root_object()) selection->mark(document->root_object(), true, true);
  return code;
}

// add (1) and remove (any other call data) (item, recursive).
int32_t selection_add_remove(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                             QelVariant& result, int32_t member_id, bool) {
  code = 0;
  result.reset();
  auto* selection = qel_object_cast<Doc::SelectionScripter>(self);
  if (!selection || !selection->require(code, stack)) return code;
  auto* item = qel_object_cast<Doc::ItemScripter>(stack.get_argument(0, argc).object());
  if (!item) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected FolderDocument.Item as parameter 0"));
    return code;
  }
  const bool recursive = qx_script_boolean_argument(code, stack, argc, 1, false);
  if (code) return code;
  // Resolved after the boolean argument was converted, so nothing runs between this check and the
  // marking.
  QxFolderDiffTreeObject* object = item->resolve(code, stack);
  if (!object) return code;
  // Removing does not delete a mark but sets an excluding one. This is how an item can be taken
  // out of a folder that was added with its subtree.
  selection->mark(object, member_id == 1, recursive);
  return code;
}

// What filter and for_each carry through their walk.
struct SScriptWalk {
  // The pointers are borrowed: selection_walk_routine fills them in and keeps both the record and
  // the document for as long as the job runs.
  Doc* document = nullptr;
  Doc::SelectionScripter* selection = nullptr;
  QelJavaScriptFunction* function = nullptr;
  QelInterpretStack* stack = nullptr;
  // True for filter, which takes refused items out of the selection; false for for_each, which
  // leaves the selection as it is.
  bool filter = false;
  // The item the function refused last: the walk does not go below it.
  const QxObject* refused = nullptr;
  // The script's failure (its exception pending), which ends the walk.
  int32_t script_code = 0;
};

// Asked by the iterator before it goes below an item. The record it reads is the one
// script_walk_step writes to, so the script's answer for an item decides whether its children are
// visited.
bool script_walk_descends(const Position& position, void* data) {
  auto& walk = *static_cast<SScriptWalk*>(data);
  if (!position.node || !position.node->item.object) return false;
  // Compared by address only; the refused object is never accessed through this pointer.
  if (position.node->item.object.get() == walk.refused) return false;
  return accepts_item(*walk.document, position);
}

int32_t script_walk_step(QelSmartPtr<QelContinuation>&, const Position&, QxFolderDiffTreeObject* object,
                         SVqUserSettings*, VqUserInterface*, void* data) {
  auto& walk = *static_cast<SScriptWalk*>(data);
  QelInterpretStack& stack = *walk.stack;
  int32_t code = 0;
  QelIGCVariant argument(stack);
  store_item(stack, *walk.document, object, argument);
  QelIGCVariant answer(stack);
  stack.push(code, argument);
  if (!code) code = call_script_function(*walk.function, walk.selection, 1, stack, answer, false);
  // The exception is already pending in the interpreter. The code is put aside and the job stopped
  // with QEL_ERR_CANCELED, which selection_walk_routine does not report as an error of its own.
  if (code) {
    walk.script_code = code;
    return QEL_ERR_CANCELED;
  }
  bool accepted = false;
  // An undefined answer, as from a function without a return, is not converted and leaves accepted
  // false; below it is told apart from a definite no.
  if (!answer.is_undefined()) {
    stack.runtime()->to_boolean(code, stack, answer, accepted);
    if (code) {
      walk.script_code = code;
      return QEL_ERR_CANCELED;
    }
  }
  if (accepted) return QEL_OK;
  // For filter, undefined takes out the item alone and the walk goes on below it, while false or 0
  // takes out the whole subtree. With for_each nothing is marked, and any answer that is not true,
  // undefined included, keeps the walk from going below the item.
  if (walk.filter) walk.selection->mark(object, false, !answer.is_undefined());
  if (!walk.filter || !answer.is_undefined()) walk.refused = object;
  return QEL_OK;
}

// filter (15) and for_each (14) (function, first, breadth first).
int32_t selection_walk_routine(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                               QelVariant& result, int32_t member_id, bool) {
  code = 0;
  result.reset();
  auto* selection = qel_object_cast<Doc::SelectionScripter>(self);
  if (!selection) return code;
  Doc* document = selection->require(code, stack);
  if (!document) return code;
  auto* function = qel_object_cast<QelJavaScriptFunction>(stack.get_argument(0, argc).object());
  // Unlike the other argument checks, this one goes through raise_failure with a type error code,
  // so the script sees it as a failure of that code.
  if (!function) {
    return raise_failure(code, stack,
                         QelSavedError(QelError(QEL_ERR_TYPE, QEL_STR(u"function object expected as parameter 0"))));
  }
  // Defaults to true, so a call with the function alone walks the entries from first to last and
  // depth first.
  const bool first = qx_script_boolean_argument(code, stack, argc, 1, true);
  if (code) return code;
  const bool breadth_first = qx_script_boolean_argument(code, stack, argc, 2, false);
  if (code) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  SScriptWalk walk;
  walk.document = document;
  walk.selection = selection;
  walk.function = function;
  walk.stack = &stack;
  walk.filter = member_id == 15;
  return guarded(code, stack, [&]() -> int32_t {
    // The same record is passed twice, to the iterator for the descent test and to the job for the
    // step; the two cooperate through its refused member.
    QelSmartPtr<Doc::ItemIterator> items =
        selection_walk(*document, *selection, first, breadth_first, &script_walk_descends, &walk);
    SVqUserSettings answers;
    const int32_t ran =
        folder_jobs::run_job_over_items(*document, &script_walk_step, *items, 1, script_ui(stack), &answers, &walk);
    document->flush_pending_work();
    // Looked at before the result of the job. The job then says canceled, but the script's
    // exception is already raised, so its code is passed on as it is and no second error is raised
    // over it.
    if (walk.script_code) {
      code = walk.script_code;
      return code;
    }
    return raise_failure(code, stack, qx_code_result(ran));
  });
}

// --- the registration ----------------------------------------------------------------------------

const SQelScriptMemberEntry kFolderDocumentNested[] = {
    {QEL_STR(u"Selection"), 0, 0, &selection_constructor, &selection_constructor, 1,
     QEL_STR(u"FolderDocument.Selection")},
    {QEL_STR(u"MergeRulesSet"), 0, 0, &qx_merge_rules_set_constructor, &qx_merge_rules_set_constructor, 1,
     QEL_STR(u"FolderDocument.MergeRulesSet")},
    {QEL_STR(u"View"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"FolderDocument.View")},
};

// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"FolderDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 1,
     QEL_STR(u"FolderDocument"), nullptr, kFolderDocumentNested, std::size(kFolderDocumentNested)},
};

#define QX_DOCUMENT_ROW(name, data, routine, count) \
  {QEL_STR(name), data, 0, routine, nullptr, count, QelDescStr(), wxCLASSINFO(QxBivaneFoldersDocument)}
// The number beside each name reaches the routine as its call data: 16 to 22 select the operation
// in document_operation and must match its cases. The routines registered with 0 do not read it.
const SQelScriptMemberEntry kDocumentMembers[] = {
    QX_DOCUMENT_ROW(u"recompare", 16, &document_operation, 1),
    QX_DOCUMENT_ROW(u"reset_written_state", 17, &document_operation, 1),
    QX_DOCUMENT_ROW(u"merge", 18, &document_operation, 1),
    QX_DOCUMENT_ROW(u"compare", 19, &document_operation, 1),
    QX_DOCUMENT_ROW(u"compare_content", 20, &document_operation, 1),
    QX_DOCUMENT_ROW(u"get_item", 0, &document_get_item, 1),
    QX_DOCUMENT_ROW(u"generic_copy", 0, &document_generic_copy, 3),
    QX_DOCUMENT_ROW(u"get_statistics", 0, &document_statistics, 1),
    QX_DOCUMENT_ROW(u"get_bookmarks_selection", 0, &document_bookmarks, 0),
    QX_DOCUMENT_ROW(u"resolve", 21, &document_operation, 1),
    QX_DOCUMENT_ROW(u"remove", 22, &document_operation, 2),
};
#undef QX_DOCUMENT_ROW

// These run with an ItemScripter as their object. The item may have left the tree since the script
// obtained it, so both routines resolve it first.
const SQelScriptMemberEntry kItemMembers[] = {
    {QEL_STR(u"are_objects_identical"), 0, 0, &item_identical, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::ItemScripter)},
    {QEL_STR(u"get_url"), 0, 0, &item_get_url, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::ItemScripter)},
};

// Reading length or an index never lists a folder; a script has to call fill for that.
const SQelScriptMemberEntry kItemsMembers[] = {
    {QEL_STR(u"fill"), 0, 0, &items_fill, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::ChildrenScripter)},
};

// The call data carries the meaning: 1 adds and any other value removes, 15 filters and otherwise
// the walk is for_each. A changed number here changes what the routine does.
const SQelScriptMemberEntry kSelectionMembers[] = {
    {QEL_STR(u"add"), 1, 0, &selection_add_remove, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::SelectionScripter)},
    {QEL_STR(u"remove"), -1, 0, &selection_add_remove, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::SelectionScripter)},
    {QEL_STR(u"filter"), 15, 0, &selection_walk_routine, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::SelectionScripter)},
    {QEL_STR(u"for_each"), 14, 0, &selection_walk_routine, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneFoldersDocument::SelectionScripter)},
};

// The first column has to equal what get_class_name returns for the item, its children and the
// selection. View and Coordinator bring no members of their own beyond the class named beside
// them.
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"FolderDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), kDocumentMembers,
     std::size(kDocumentMembers)},
    {QEL_STR(u"FolderDocument.Item"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kItemMembers,
     std::size(kItemMembers)},
    {QEL_STR(u"FolderDocument.Items"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kItemsMembers,
     std::size(kItemsMembers)},
    {QEL_STR(u"FolderDocument.Selection"), QEL_STR(u"Document.Selection"), wxCLASSINFO(QelInterpretObject),
     kSelectionMembers, std::size(kSelectionMembers)},
    {QEL_STR(u"FolderDocument.View"), QEL_STR(u"View"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"FolderDocument.Coordinator"), QEL_STR(u"Coordinator"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// Holds pointers to the arrays above and copies nothing; they are static, so the reference handed
// out stays valid while the program runs.
const SQelScriptRegistration kRegistration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};

}  // namespace

const SQelScriptRegistration& qx_folders_document_script_classes() { return kRegistration; }

namespace qx_folder_script_keys {

// The tables stay private to this namespace. Outside code gets them through these functions,
// already prepared for the runtime it passes.
const SQelSOITable& item(QelInterpretRuntime& runtime) { return g_item.use(runtime); }
const SQelSOITable& roles(QelInterpretRuntime& runtime) { return g_roles.use(runtime); }
const SQelSOITable& children(QelInterpretRuntime& runtime) { return g_children.use(runtime); }
const SQelSOITable& runtime_information(QelInterpretRuntime& runtime) { return g_runtime.use(runtime); }

}  // namespace qx_folder_script_keys

// A number outside the table is mapped to its last entry: -1 and 13 both become index 12,
// "unknown". The result is therefore a word of the table for any input.
QelDescStr qx_folder_action_class_name(int32_t index) {
  if (index < 0 || index >= int32_t(std::size(kActionClassNames))) index = int32_t(std::size(kActionClassNames)) - 1;
  return kActionClassNames[index];
}

// --- the item --------------------------------------------------------------------------------------

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFoldersDocument::ItemScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFoldersDocument::ChildrenScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFoldersDocument::ItemMetadataScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFoldersDocument::SelectionScripter, QxDocumentSelectionScripter);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFoldersDocument::FolderRuntimeInfoScripter,
                           QxBivaneDocument::RuntimeInfoScripter);

namespace {

// Adopted: the prototype of the class; let go: deleted.
void settle_or_delete(QelPrototypedScriptableObject& object, int32_t code, QelInterpretRuntime& runtime) {
  if (code == 0) {
    qx_settle_prototype(object);
    return;
  }
  // The call names the base class on purpose. The overrides of gc_notify lead to this function, so
  // a virtual call would come back here without end. The object may be deleted afterwards and must
  // not be used.
  object.QelPrototypedScriptableObject::gc_notify(code, runtime);
}

}  // namespace

// The scripter watches the document instead of owning it, so it can outlive it; document() then
// gives null. The object it does hold, and the deferral keeps the object management's pending
// removals in step with scripts that still refer to items.
QxBivaneFoldersDocument::ItemScripter::ItemScripter(QxBivaneFoldersDocument* document, QxObject* object)
    : m_object(object) {
  qx_watch_document(document, m_link);
  m_deferral.hold(&document->object_management());
}

QxBivaneFoldersDocument::ItemScripter::~ItemScripter() {
  // Both helpers keep a plain pointer back to this item. They can be held by the script for
  // longer, so they are told to drop it before it dangles.
  if (m_metadata) m_metadata->forget_item();
  if (m_children) m_children->forget_item();
  // Taken out of the document's table, so that the next request for this object creates a new
  // scripter instead of returning this one. After the document is gone there is no table to clean.
  if (QxBivaneFoldersDocument* live = document()) live->script_state().items.remove_wrapper(key(), this);
}

// Called when the document's script state goes away while the script still holds the item. Without
// document and object find() returns null from then on, and each use by the script ends in the
// ReferenceError.
void QxBivaneFoldersDocument::ItemScripter::detach() {
  m_deferral.release();
  m_link.detach();
  m_object.reset();
}

QxBivaneFoldersDocument* QxBivaneFoldersDocument::ItemScripter::document() const {
  // The cast holds because the constructor takes a folder document and nothing else sets the link
  // in this class's code here.
  return static_cast<QxBivaneFoldersDocument*>(qx_watched_document(m_link));
}

// The silent lookup: null when the document is closed, the item is not in the tree or it has been
// removed. The outputs are written on success only.
QxFolderDiffTreeObject* QxBivaneFoldersDocument::ItemScripter::find(QxBivaneFoldersDocument** document_out,
                                                                   QxObjectTreeIterator* position_out) const {
  QxBivaneFoldersDocument* live = document();
  if (!live || !m_object) return nullptr;
  // The place in the tree is looked up each time and not stored, since the tree may change between
  // two accesses by the script.
  const Position position = live->object_management().locate_object(m_object.get());
  if (position.at_end() || is_removed(position)) return nullptr;
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(QxObjectPtr::from_tree_iterator(position).get());
  // Callers read object->status without a test of their own, so an object that has none yet counts
  // as not found.
  if (!object || !object->status) return nullptr;
  if (document_out) *document_out = live;
  if (position_out) *position_out = position;
  return object;
}

// The same lookup with the error raised for the script. The pointer is good for the current step;
// after anything that may run script code or change the tree it has to be fetched again.
QxFolderDiffTreeObject* QxBivaneFoldersDocument::ItemScripter::resolve(int32_t& code, QelInterpretStack& stack,
                                                                      QxBivaneFoldersDocument** document_out,
                                                                      QxObjectTreeIterator* position_out) const {
  QxFolderDiffTreeObject* object = find(document_out, position_out);
  if (!object) raise_item_gone(code, stack);
  return object;
}

QelDescStr QxBivaneFoldersDocument::ItemScripter::get_class_name() const { return QEL_STR(u"FolderDocument.Item"); }

void QxBivaneFoldersDocument::ItemScripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                                  bool include_hidden) {
  g_item.use(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneFoldersDocument::ItemScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                           QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  const int32_t id = g_item.use(*stack.runtime()).id_of(key);
  // This code is no exception: it tells the interpreter that the object itself has no such member.
  // It is given before the item is resolved, so looking up a method such as get_url raises nothing
  // for an item that is gone.
  if (id < 0) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  QxBivaneFoldersDocument* document = nullptr;
  Position position;
  QxFolderDiffTreeObject* object = resolve(code, stack, &document, &position);
  if (!object) return;
  QxObjectPtr held(object);
  const SFolderItemDiffStatus& status = object->status->item;
  switch (id) {
    case keys::kMetadata:
      // Created at the first read and reused after that. It copies the item's records when it is
      // made, so a script that holds on to it does not see later changes of the files.
      if (!m_metadata) m_metadata = new ItemMetadataScripter(const_cast<ItemScripter*>(this), object);
      stack.runtime()->store_object(out, m_metadata);
      return;
    case keys::kErrorState:
      out.assign_string(qel_is_error(status.error_state.code()) ? status.error_state.get_message()
                                                               : QelDescStr(QEL_STR(u"Success")));
      return;
    case keys::kIgnored: {
      // Stays true if the rules throw; the raised error in code is then what counts for the
      // caller.
      bool passes = true;
      (void)guarded(code, stack, [&] {
        passes = document->item_passes_hiding_rules(object);
        return code;
      });
      out.set_boolean(!passes);
      return;
    }
    // The flag set by the user, as opposed to ignored above, which is worked out from the
    // document's hiding rules.
    case keys::kIgnoredByUser: out.set_boolean(status.ignored); return;
    case keys::kActionClass: out.assign_string(qx_folder_action_class_name(int32_t(status.item_class))); return;
    case keys::kSummaryComputed: out.set_boolean(summary_computed(status)); return;
    case keys::kAnyFolder: out.set_boolean(status.is_folder()); return;
    case keys::kComplete:
      // For an item without a folder side a settled listing is enough. A folder must also have had
      // its children listed, so it is not complete before that.
      out.set_boolean(document->is_listing_settled(object) && (!object->is_folder() || position.node->item.listed));
      return;
    case keys::kMarked: out.set_boolean(status.marked); return;
    case keys::kName: out.assign_string(object->get_file_name()); return;
    case keys::kChildren:
      // Unlike the metadata this is a live view: it stores the item and looks at the tree at every
      // access.
      if (!m_children) m_children = new ChildrenScripter(const_cast<ItemScripter*>(this));
      stack.runtime()->store_object(out, m_children);
      return;
    default: code = QEL_SCRIPT_UNKNOWN_MEMBER; return;
  }
}

void QxBivaneFoldersDocument::ItemScripter::put_own_member(int32_t& code, const SQelMemberName& key,
                                                           QelInterpretStack& stack, const QelVariant& value) {
  code = 0;
  const int32_t id = g_item.use(*stack.runtime()).id_of(key);
  // A write to another member is dropped without an error, before the item is even looked up, so
  // it does not raise anything for an item that is gone either.
  if (id != keys::kIgnoredByUser && id != keys::kMarked) return;
  QxBivaneFoldersDocument* document = nullptr;
  QxFolderDiffTreeObject* object = resolve(code, stack, &document);
  if (!object) return;
  bool flag = false;
  stack.runtime()->to_boolean(code, stack, value, flag);
  if (code) return;
  QxObjectPtr held(object);
  (void)guarded(code, stack, [&] {
    // The mark is set on the object itself. Ignoring an item goes through the document, which
    // queues work for it; the flush lets the script read the new state in its next statement.
    if (id == keys::kMarked) {
      object->set_status_flag(flag);
    } else {
      (void)document->set_ignored_by_user(object, flag);
      document->flush_pending_work();
    }
    return code;
  });
}

bool QxBivaneFoldersDocument::ItemScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                      QelInterpretStack& stack, bool* enumerable,
                                                                      bool* writable) {
  return g_item.use(*stack.runtime()).attributes_of(key, enumerable, writable);
}

// The two helpers are reachable through these pointers only as far as the collector is concerned
// once the script drops them. Without marking them they could be collected while the item still
// points to them.
void QxBivaneFoldersDocument::ItemScripter::mark_references(QelInterpretRuntime& runtime) {
  if (m_metadata) runtime.mark_object(m_metadata);
  if (m_children) runtime.mark_object(m_children);
  QelPrototypedScriptableObject::mark_references(runtime);
}

void QxBivaneFoldersDocument::ItemScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  settle_or_delete(*this, code, runtime);
}

// --- the children ------------------------------------------------------------------------------------

QxBivaneFoldersDocument::ChildrenScripter::~ChildrenScripter() {
  // Clears the item's pointer to this object, so that the next read of children creates a new one.
  if (m_item) m_item->forget_children();
}

QelDescStr QxBivaneFoldersDocument::ChildrenScripter::get_class_name() const {
  return QEL_STR(u"FolderDocument.Items");
}

// Names first, then an index for each shown child. With three children the list ends in 0, 1, 2.
// For an item that is gone even the names are left out, and no error is raised.
void QxBivaneFoldersDocument::ChildrenScripter::enumerate_own_members(QelInterpretStack& stack,
                                                                      QelMemberNameList& list, bool include_hidden) {
  if (!m_item) return;
  // An item gone lists no child.
  Position position;
  if (!m_item->find(nullptr, &position)) return;
  g_children.use(*stack.runtime()).enumerate(list, include_hidden);
  const size_t count = shown_children(position).size();
  for (size_t i = 0; i < count; ++i) list.push_back(SQelMemberName::from_index(static_cast<int32_t>(i)));
}

void QxBivaneFoldersDocument::ChildrenScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                               QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  const int32_t id = g_children.use(*stack.runtime()).id_of(key);
  // Tested before the item is resolved, so that looking up an inherited name such as fill does not
  // raise an error for an item that is gone.
  if (id < 0 && !key.is_index()) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  QxBivaneFoldersDocument* document = nullptr;
  Position position;
  QxFolderDiffTreeObject* object = nullptr;
  if (!m_item)
    raise_item_gone(code, stack);
  else
    object = m_item->resolve(code, stack, &document, &position);
  if (!object) return;
  // Removed children are skipped, so the indices have no gaps, and they can shift between two
  // reads when an item leaves the tree. A loop that deletes while counting upwards has to allow
  // for that.
  const std::vector<Position> children = shown_children(position);
  if (id == keys::kLength) {
    out.assign_double(static_cast<double>(children.size()));
    return;
  }
  if (id == keys::kIsFilled) {
    out.set_boolean(children_filled(*document, position, object));
    return;
  }
  // An index past the end is reported as an unknown member and not as an error. With three
  // children, 2 is the last index that answers.
  if (key.index() < 0 || static_cast<size_t>(key.index()) >= children.size()) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  QxFolderDiffTreeObject* child = folder_object(children[static_cast<size_t>(key.index())]);
  store_item(stack, *document, child, out);
}

// Children cannot be assigned; a write is ignored and leaves no error.
void QxBivaneFoldersDocument::ChildrenScripter::put_own_member(int32_t& code, const SQelMemberName&,
                                                               QelInterpretStack&, const QelVariant&) {
  code = 0;
}

bool QxBivaneFoldersDocument::ChildrenScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                          QelInterpretStack& stack, bool* enumerable,
                                                                          bool* writable) {
  if (g_children.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  if (!key.is_index() || !m_item) return false;
  Position position;
  if (!m_item->find(nullptr, &position)) return false;
  // The same bounds as in get_own_member, so that an index is said to exist exactly when reading
  // it gives an answer.
  if (key.index() < 0 || static_cast<size_t>(key.index()) >= shown_children(position).size()) return false;
  if (enumerable) *enumerable = true;
  if (writable) *writable = false;
  return true;
}

void QxBivaneFoldersDocument::ChildrenScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  settle_or_delete(*this, code, runtime);
}

// --- the metadata --------------------------------------------------------------------------------

QxBivaneFoldersDocument::ItemMetadataScripter::ItemMetadataScripter(ItemScripter* item,
                                                                    QxFolderDiffTreeObject* object)
    : m_item(item) {
  // One read-only record per side, copied from the item's status as it is at this moment.
  for (int32_t role = 0; role < 4; ++role) {
    SQxFileMetaData record;
    if (object->get_fsp_side(role) && object->status) {
      record = object->status->item.metadata[role];
    } else {
      // A side without an item: no size, no dates, in error.
      record.size = -1.0;
      record.modification_date = record.access_date = record.creation_date = -1.0;
      record.error = QelSavedError(QelError(QEL_ERR_NOT_FOUND));
      // The mask declares these fields as filled in, so that a script reads the -1 values and the
      // error and does not take them for unknown.
      record.mask = SQxFileMetaData::kSize | SQxFileMetaData::kModificationDate | SQxFileMetaData::kAccessDate |
                    SQxFileMetaData::kCreationDate | SQxFileMetaData::kError;
    }
    m_sides[role] = QelSerializableSmartPtr<IQxDCFileSystemItem::MetadataScripter>(
        new IQxDCFileSystemItem::MetadataScripter(record));
    m_sides[role]->set_read_only(true, true);
  }
}

QxBivaneFoldersDocument::ItemMetadataScripter::~ItemMetadataScripter() {
  // The item must not keep a pointer to a deleted object; it creates a new metadata object at the
  // next read.
  if (m_item) m_item->forget_metadata();
}

QelDescStr QxBivaneFoldersDocument::ItemMetadataScripter::get_class_name() const { return QEL_STR(u"Object"); }

void QxBivaneFoldersDocument::ItemMetadataScripter::enumerate_own_members(QelInterpretStack& stack,
                                                                          QelMemberNameList& list,
                                                                          bool include_hidden) {
  g_roles.use(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneFoldersDocument::ItemMetadataScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                                   QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  const int32_t role = g_roles.use(*stack.runtime()).id_of(key);
  if (role < 0) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  // The role ids are 0 to 3, so they index the four records directly, and the constructor has
  // filled each of them.
  stack.runtime()->store_object(out, m_sides[role].get());
}

void QxBivaneFoldersDocument::ItemMetadataScripter::put_own_member(int32_t& code, const SQelMemberName&,
                                                                   QelInterpretStack&, const QelVariant&) {
  code = 0;
}

bool QxBivaneFoldersDocument::ItemMetadataScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                              QelInterpretStack& stack,
                                                                              bool* enumerable, bool* writable) {
  return g_roles.use(*stack.runtime()).attributes_of(key, enumerable, writable);
}

void QxBivaneFoldersDocument::ItemMetadataScripter::mark_references(QelInterpretRuntime& runtime) {
  // Each side is a script object of its own and is marked here, so that a collection does not take
  // it while this object is in use.
  for (const auto& side : m_sides)
    if (side) runtime.mark_object(side.get());
  QelPrototypedScriptableObject::mark_references(runtime);
}

void QxBivaneFoldersDocument::ItemMetadataScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  settle_or_delete(*this, code, runtime);
}

// --- the selection ---------------------------------------------------------------------------------

QxBivaneFoldersDocument::SelectionScripter::SelectionScripter(QxBivaneFoldersDocument* document)
    : QxDocumentSelectionScripter(document) {
  // The marks refer to tree objects, so the selection also joins the object management's deferral
  // for as long as it is attached.
  m_deferral.hold(&document->object_management());
  // Entered in the document's set so that the document can detach the selection when its script
  // state is destroyed. The destructor takes it out again.
  document->script_state().selections.insert(this);
}

QxBivaneFoldersDocument::SelectionScripter::~SelectionScripter() {
  // Once the document is gone there is no set left to leave; script_state() must not be called
  // through a null pointer.
  if (QxBivaneFoldersDocument* live = folders_document()) live->script_state().selections.erase(this);
  m_marks.clear();
}

// Run when the document lets go of its selections. The references to its objects are dropped, and
// the script object lives on as an empty selection.
void QxBivaneFoldersDocument::SelectionScripter::detach() {
  m_marks.clear();
  m_deferral.release();
}

QxBivaneFoldersDocument* QxBivaneFoldersDocument::SelectionScripter::folders_document() const {
  return static_cast<QxBivaneFoldersDocument*>(document());
}

// The counterpart of folders_document() for use from scripts: it takes code and stack so that a
// missing document can be reported and not just returned as null.
QxBivaneFoldersDocument* QxBivaneFoldersDocument::SelectionScripter::require(int32_t& code,
                                                                             QelInterpretStack& stack) const {
  return static_cast<QxBivaneFoldersDocument*>(require_document(code, stack));
}

QelDescStr QxBivaneFoldersDocument::SelectionScripter::get_class_name() const {
  return QEL_STR(u"FolderDocument.Selection");
}

// The selection has no members of its own here; add, remove, filter and for_each are registered
// with the class, so the lookup has to go on there.
void QxBivaneFoldersDocument::SelectionScripter::get_own_member(int32_t& code, const SQelMemberName&,
                                                                QelInterpretStack&, QelVariant&) {
  code = QEL_SCRIPT_UNKNOWN_MEMBER;
}

// Decided by the entries and not by the marks: a selection whose marks all exclude, or whose items
// have left the tree, is empty.
bool QxBivaneFoldersDocument::SelectionScripter::is_empty() { return entries().empty(); }

// A linear search by address. The pointer is valid until a mark is added or erased.
QxBivaneFoldersDocument::SelectionScripter::Mark* QxBivaneFoldersDocument::SelectionScripter::find_mark(
    const QxObject* object) {
  for (Mark& mark : m_marks)
    if (mark.object.get() == object) return &mark;
  return nullptr;
}

void QxBivaneFoldersDocument::SelectionScripter::mark(QxObject* object, bool include, bool recursive) {
  QxBivaneFoldersDocument* document = folders_document();
  if (!document || !object) return;
  // A mark holds 1 for included, 2 for excluded and 0 for no statement of its own, in which case
  // the item takes over what its parent passes down.
  const uint8_t state = include ? 1 : 2;
  if (recursive) {
    // The subtree's mark replaces every mark below the item.
    QxGuiTemplatedObjectManagement& management = document->object_management();
    const Position at = management.locate_object(object);
    std::erase_if(m_marks, [&](const Mark& mark) {
      // The item's own mark is kept, as it is updated below. If the item is no longer in the tree,
      // nothing can be said to lie below it and all other marks stay.
      if (mark.object.get() == object || at.at_end()) return false;
      const Position other = management.locate_object(mark.object.get());
      for (const QxObjectTreeNode* up = other.node ? other.node->parent() : nullptr; up; up = up->parent())
        if (up == at.node) return true;
      return false;
    });
  }
  Mark* found = find_mark(object);
  // Looked up after the erasure, which may have moved the marks within the vector.
  if (!found) {
    m_marks.push_back(Mark{QxObjectPtr(object), 0, 0});
    found = &m_marks.back();
  }
  // Without recursive, only the statement about the item itself changes. What was said about its
  // subtree stays, so adding a folder with its subtree and then removing the folder alone keeps
  // its children selected.
  found->self = state;
  if (recursive) found->below = state;
}

// Replaces the selection by the given entries, in their order. Because a recursive entry erases
// the marks below it, a later entry for a folder swallows earlier ones inside it.
void QxBivaneFoldersDocument::SelectionScripter::assign(const std::vector<VisualSelection::Entry>& given) {
  m_marks.clear();
  for (const VisualSelection::Entry& entry : given)
    if (!entry.position.at_end() && entry.position.node->item.object)
      mark(entry.position.node->item.object.get(), true, entry.include_children);
}

std::vector<QxBivaneFoldersDocument::VisualSelection::Entry> QxBivaneFoldersDocument::SelectionScripter::entries() {
  std::vector<VisualSelection::Entry> out;
  QxBivaneFoldersDocument* document = folders_document();
  // A closed document and a selection without marks both give no entries.
  if (!document || m_marks.empty()) return out;
  QxGuiTemplatedObjectManagement& management = document->object_management();
  // The items with a mark below them.
  std::unordered_set<const QxObjectTreeNode*> holding;
  for (const Mark& mark : m_marks) {
    const Position at = management.locate_object(mark.object.get());
    if (at.at_end() || is_removed(at)) continue;
    // Climbs until it meets an item already noted: the items above that one were noted when it
    // was, so each ancestor is visited once however many marks lie below it.
    for (const QxObjectTreeNode* up = at.node->parent(); up && holding.insert(up).second; up = up->parent()) {
    }
  }
  const Position root = management.root_iterator();
  // The walk starts at the root with 0, not selected, so the entries come out in the order of the
  // tree and not in the order in which they were marked.
  if (root.node) collect(root.node, 0, holding, out);
  return out;
}

// Turns the marks into entries from the top down, inherited being what the parent says about its
// subtree. Example: folder F added with its subtree, then its child C removed alone. F has a mark
// below it, so F is entered without its subtree; its other children inherit 1 and are entered with
// theirs; C is left out but passes 1 on, so its children are entered.
void QxBivaneFoldersDocument::SelectionScripter::collect(QxObjectTreeNode* node, uint8_t inherited,
                                                         const std::unordered_set<const QxObjectTreeNode*>& holding,
                                                         std::vector<VisualSelection::Entry>& out) {
  QxBivaneFoldersDocument* document = folders_document();
  const Position position{&document->object_management().items(), node};
  const Mark* mark = node->item.object ? find_mark(node->item.object.get()) : nullptr;
  // The item and its subtree are decided separately, each by the item's own mark if it says
  // something and by the parent otherwise.
  const uint8_t self = mark && mark->self ? mark->self : inherited;
  const uint8_t below = mark && mark->below ? mark->below : inherited;
  // Nothing below this item differs from it, so one entry can stand for the whole subtree and the
  // walk need not go further down.
  if (!holding.count(node)) {
    if (self == 1) {
      out.push_back({position, below == 1});
    } else if (below == 1) {
      // The item left out, its subtree kept: each child with its own.
      QxRequestStatus status;
      (void)document->object_management().list_item(position, 2, nullptr, status);
      // These children carry no marks, otherwise the item would be in holding, so each can be
      // entered with its whole subtree.
      for (const Position& child : shown_children(position)) out.push_back({child, true});
    }
    return;
  }
  // Entered without its subtree, because some item below carries a mark of its own; the children
  // are decided one by one.
  if (self == 1) out.push_back({position, false});
  for (const Position& child : shown_children(position)) collect(child.node, below, holding, out);
}

// --- the runtime information -------------------------------------------------------------------------

void QxBivaneFoldersDocument::FolderRuntimeInfoScripter::enumerate_own_members(QelInterpretStack& stack,
                                                                               QelMemberNameList& list,
                                                                               bool include_hidden) {
  // The base class lists its names first and the folder's two follow.
  RuntimeInfoScripter::enumerate_own_members(stack, list, include_hidden);
  g_runtime.use(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneFoldersDocument::FolderRuntimeInfoScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                                        QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  const int32_t id = g_runtime.use(*stack.runtime()).id_of(key);
  if (id < 0) {
    // A name that is not one of the folder's is left to the base class, which also decides what an
    // unknown name gives.
    RuntimeInfoScripter::get_own_member(code, key, stack, out);
    return;
  }
  auto* document = static_cast<QxBivaneFoldersDocument*>(require_document(code, stack));
  if (!document) return;
  // The document keeps track of whether background comparisons are stopped; the script sees the
  // opposite, whether they may run.
  out.set_boolean(id == keys::kBackgroundContentDiff ? !document->background_comparisons_stopped()
                                                     : document->is_visiting_sub_folders());
}

bool QxBivaneFoldersDocument::FolderRuntimeInfoScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                                   QelInterpretStack& stack,
                                                                                   bool* enumerable, bool* writable) {
  if (g_runtime.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return RuntimeInfoScripter::get_own_member_attributes(key, stack, enumerable, writable);
}

// --- the document's script state -----------------------------------------------------------------------

QxBivaneFoldersDocument::SScriptState::~SScriptState() {
  // The scripters are collected first and the table is emptied before any of them is detached, so
  // that nothing detaching sets off can find a scripter in the table or disturb the loop over it.
  std::vector<ItemScripter*> live;
  for (auto it = items.entries().begin(); it != items.entries().end(); ++it)
    if (auto* item = static_cast<ItemScripter*>(it.value())) live.push_back(item);
  items.clear();
  for (ItemScripter* item : live) item->detach();
  // Moved into a local set for the same reason: the loop below runs over a set that nobody else
  // can change. A moved-from set has no defined contents, hence the clear() after it.
  const std::unordered_set<SelectionScripter*> open = std::move(selections);
  selections.clear();
  for (SelectionScripter* selection : open) selection->detach();
}

// Gives one scripter per object for as long as that scripter lives, so a script that gets the same
// item twice can compare the two results and find them equal.
QxBivaneFoldersDocument::ItemScripter* QxBivaneFoldersDocument::SScriptState::item_scripter(
    QxBivaneFoldersDocument* document, QxObject* object) {
  if (!object) return nullptr;
  bool created = false;
  // The key is the object's address. It cannot be reused for another object while the entry
  // exists, since the scripter holds a reference to the object and leaves the table when it is
  // destroyed.
  QelScriptableObject* found = items.get_or_create(
      [](QxObject* of) { return reinterpret_cast<uintptr_t>(of); },
      [document](QxObject* of) -> QelScriptableObject* { return new ItemScripter(document, of); }, object, created);
  return static_cast<ItemScripter*>(found);
}

// Created at the first use, so a document that no script touches has none. The members above rely
// on getting a reference that is never null.
QxBivaneFoldersDocument::SScriptState& QxBivaneFoldersDocument::script_state() {
  if (!m_script) m_script = std::make_unique<SScriptState>();
  return *m_script;
}

QxBivaneDocument::RuntimeInfoScripter* QxBivaneFoldersDocument::create_runtime_info_scripter() {
  return new FolderRuntimeInfoScripter(this);
}

void QxBivaneFoldersDocument::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                    bool include_hidden) {
  // The folder's own root comes before the members that every document has.
  g_document.use(*stack.runtime()).enumerate(list, include_hidden);
  QelWatchableForward<QxBivaneDocument>::enumerate_own_members(stack, list, include_hidden);
}

void QxBivaneFoldersDocument::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                             QelVariant& out) {
  code = 0;
  if (g_document.use(*stack.runtime()).id_of(key) != kRootMember) {
    QelWatchableForward<QxBivaneDocument>::get_own_member(code, key, stack, out);
    return;
  }
  // A document without a root object answers null here, not undefined.
  store_item(stack, *this, root_object(), out);
}

void QxBivaneFoldersDocument::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                             const QelVariant& value) {
  code = 0;
  // root cannot be written. The attempt is dropped here and not passed on, so the base class does
  // not get to see a write to a name this class owns.
  if (g_document.use(*stack.runtime()).id_of(key) == kRootMember) return;
  QelWatchableForward<QxBivaneDocument>::put_own_member(code, key, stack, value);
}

bool QxBivaneFoldersDocument::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                        bool* enumerable, bool* writable) {
  // The folder's table is asked first, as in get_own_member, so that both agree on which class
  // answers for a name.
  if (g_document.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return QelWatchableForward<QxBivaneDocument>::get_own_member_attributes(key, stack, enumerable, writable);
}
