// Finding, marking and renaming items by name; deleting items; the item of
// a URL; what the items' resolutions and write actions leave to do.
#include "documents/folders/doc_folder_search.h"

#include "documents/folders/doc_folder_options.h"

#include <limits>

#include "documents/doc_document.h"
#include "documents/doc_status.h"
#include "foundation/io/qel_name_pattern.h"
#include "foundation/io/qel_work_period.h"
#include "foundation/text/qel_regex.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Doc = QxBivaneFoldersDocument;
using Position = QxObjectTreeIterator;
using Qel::RegularExpression;

// Start or count of a group that has no text in the match; mid turns it into an empty string.
constexpr uint64_t kNoGroup = std::numeric_limits<uint64_t>::max();

// Null for an end position, a removed node or an object of another type, so callers need this one
// test before they use the item.
QxFolderDiffTreeObject* folder_node(const Position& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

QelDescStr mid(const QelDescStr& text, uint64_t start, uint64_t count) {
  QelDescStr out;
  if (start == kNoGroup || count == kNoGroup) return out;
  out.assign_mid(text, static_cast<int64_t>(start), static_cast<int64_t>(count));
  return out;
}

}  // namespace

namespace folder_search {

// Copies the pattern and replaces each $ form with a part of the name. With name "ab.txt" and
// groups {0,6}, {0,2}, {3,3}, the pattern "$2_$1" gives "txt_ab".
QelDescStr expand_replacement(const QelDescStr& pattern, const QelDescStr& name, const std::vector<Range>& groups) {
  const uint64_t length = static_cast<uint64_t>(name.length());
  // Without groups the whole name counts as the match, so $& gives the full name and the texts
  // before and after it are empty.
  const Range whole = groups.empty() ? Range{0, length} : groups[0];
  const wxString text = pattern.to_wx_string();
  wxString out;
  for (size_t i = 0; i < text.length(); ++i) {
    const wxUniChar c = text[i];
    // A $ at the very end has nothing to introduce and is copied as it is.
    if (c != '$' || i + 1 == text.length()) {
      out += c;
      continue;
    }
    const wxUniChar next = text[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '&') {
      out += mid(name, whole.start, whole.count).to_wx_string();
      ++i;
    } else if (next == '`') {
      out += mid(name, 0, whole.start).to_wx_string();
      ++i;
    } else if (next == '\'') {
      out += mid(name, whole.start + whole.count, length - whole.start - whole.count).to_wx_string();
      // Everything behind the match: for "a_b.txt" (7 characters) with the match {1,1}, it starts
      // at 2 and takes 7 - 1 - 1 = 5 characters, "b.txt".
      ++i;
    } else if (next >= '0' && next <= '9') {
      size_t group = static_cast<size_t>(next.GetValue() - '0');
      ++i;
      // A second digit is taken only if the two-digit group exists. With 3 groups "$12" is group 1
      // followed by a literal 2; with 13 groups it is group 12.
      if (i + 1 < text.length() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
          group * 10 + (text[i + 1].GetValue() - '0') < groups.size()) {
        group = group * 10 + (text[i + 1].GetValue() - '0');
        ++i;
      }
      // Group 0 and numbers beyond the last group insert nothing, though their digits are
      // consumed; the whole match is written $&, not $0.
      if (group > 0 && group < groups.size()) out += mid(name, groups[group].start, groups[group].count).to_wx_string();
    } else {
      // Only the $ is copied here; the next character is handled by the next pass, so "$x" stays
      // "$x".
      out += c;
    }
  }
  return QelDescStr(out);
}

}  // namespace folder_search

// --- the search state --------------------------------------------------------------------------

struct QxBivaneFoldersDocument::SSearchState {
  Doc* document = nullptr;
  const SQxFolderSearchCriteria* criteria = nullptr;
  VqUserInterface* ui = nullptr;
  QelNamePatternSet patterns{0, false};
  RegularExpression expression;
  // The groups of the last successful match, filled by matches and read by replace. replace must
  // therefore follow matches on the same position, with no other item tested in between.
  std::vector<folder_search::Range> ranges;
  int32_t side = 0;
  Position first;
  uint32_t count = 0;
  int32_t mode = 0;
  QelDescStr replacement;
  // One settings object for the whole search, handed to each rename, so what a rename stores there
  // is still present for the next one.
  SVqUserSettings settings;

  // The match test of an item.
  bool matches(const Position& position) {
    // Tests run from cheap to costly: first the known comparison state, then the name, and only
    // for a matching name the preparation, which may compare contents.
    ranges.clear();
    QxFolderDiffTreeObject* object = folder_node(position);
    if (!object) return false;
    const bool three_way = document->is_three_way();
    // True only when the search is limited to differences and the item's comparison is finished
    // without any. An item without a status or with an unfinished comparison is not ruled out.
    const auto no_difference = [&] {
      QxFolderItemNode* node = object->status;
      return criteria->within_differences && node &&
             folder_states::is_comparison_finished(node->item, document->item_context()) &&
             !node->item.identities.has_differences(three_way);
    };
    if (no_difference()) return false;
    const QelDescStr name = object->get_file_name();
    if (criteria->regular_expression) {
      // Whole word: the whole name; else anywhere in it.
      RegularExpression::Results results;
      // Both calls fill results, whose groups become the ranges used for $ forms in the
      // replacement.
      const bool found =
          criteria->whole_word ? expression.match(name, &results, 0) : expression.search(name, &results, 0);
      if (!found) return false;
      for (uint32_t group = 0; group < results.count(); ++group) {
        const RegularExpression::Range& range = *results.item(group);
        ranges.push_back({range.start, range.count});
      }
    } else {
      if (!patterns.matches_file_name(name)) return false;
      // A name pattern has no groups, so the full name is the single range and the replacement
      // takes the place of the whole name.
      ranges.push_back({0, static_cast<uint64_t>(name.length())});
    }
    if (qel_is_error(document->prepare_item_for_search(object, ui).code())) return false;
    // Must follow the preparation, which brings the item's visibility up to date.
    if (!document->item_passes_hiding_rules(object)) return false;
    // Asked a second time because the preparation may just have finished the comparison, and the
    // item may have turned out to be equal.
    return !no_difference();
  }
  // The item's name replaced on the side.
  QelSavedError replace(const Position& position) {
    QxFolderDiffTreeObject* object = folder_node(position);
    if (!object) return QelSavedError(QelError(QEL_OK));
    const QelDescStr name = object->get_file_name();
    // Uses the ranges left by matches, so $ forms refer to this very name.
    const QelDescStr renamed = folder_search::expand_replacement(replacement, name, ranges);
    return document->rename_item_side(object, side, renamed, false, &settings, ui);
  }
};

QelSavedError QxBivaneFoldersDocument::prepare_item_for_search(QxFolderDiffTreeObject* object, VqUserInterface* ui) {
  if (!object) return QelSavedError(QelError(QEL_OK));
  QxFolderItemNode* node = get_item_status(object, true, true);
  if (!node) return QelSavedError(QelError(QEL_OK));
  const QxBvFoldersDiffOptions* folders = folder_options();
  // With a status filter active, whether an item is shown depends on its comparison result, so an
  // unfinished comparison is done now. Without such a filter that cost is avoided.
  if (folders && folders->comparison.filters_options.status_filter_active() &&
      !folder_states::is_comparison_finished(node->item, item_context()) && wants_content_comparison(node))
    compare_item_now(node, false, ui);
  // Comes after the comparison, so that the visibility is worked out from its result.
  update_visibility(node, true, true);
  return QelSavedError(QelError(QEL_OK));
}

// Mode 0 finds the next match, 1 replaces at the position and then finds the next, 2 marks all
// matches and 3 replaces in all of them. Modes 0 and 1 start from position; 2 and 3 ignore it and
// walk the iterator's whole scope, with found set to the first match.
QelSavedError QxBivaneFoldersDocument::search_items(int32_t side, const SQxFolderSearchCriteria& criteria,
                                                    const Position& position, ItemIterator& iterator, int32_t mode,
                                                    Position& found, VqUserInterface* ui) {
  found = Position();
  // An unknown mode is not an error: the call succeeds with found at the end.
  if (mode < 0 || mode > 3) return QelSavedError(QelError(QEL_OK));
  return qx_document_status([&]() -> QelSavedError {
    SSearchState state;
    state.document = this;
    state.criteria = &criteria;
    state.ui = ui;
    state.side = side;
    state.mode = mode;
    if (criteria.regular_expression) {
      // Compiled once here and used for each item of the walk; a bad expression ends the search
      // before any item is touched.
      const int32_t compiled =
          state.expression.compile(criteria.find, criteria.match_case ? 0 : RegularExpression::case_insensitive);
      if (qel_is_error(compiled)) throw QelError(compiled);
    } else {
      state.patterns = QelNamePatternSet(criteria.match_case ? 0 : 1, criteria.whole_word);
      state.patterns.add_pattern(criteria.find, true, false);
    }
    if (mode == 1 || mode == 3) state.replacement = criteria.replace;
    VqWorkPeriod work(ui);
    // Finds the first match after from, or from the beginning of the scope when from is the end
    // position. It gives up at stop, if there is one, and leaves out at the end when nothing
    // matches.
    const auto walk_from = [&](const Position& from, const Position& stop, Position& out) -> int32_t {
      out = Position();
      // A clone, because set_scope below would otherwise change the caller's iterator, which the
      // second walk has to clone again.
      QelSmartPtr<ItemIterator> walk = iterator.clone();
      if (!from.at_end()) walk->set_scope(from, false, stop);
      for (;;) {
        Position at;
        const int32_t moved = walk->next(ui, at);
        if (qel_is_error(moved)) return moved;
        if (at.at_end()) return QEL_OK;
        // The test comes before matches, so the stop item itself is never reported.
        if (!stop.at_end() && at == stop) return QEL_OK;
        if (state.matches(at)) {
          out = at;
          return QEL_OK;
        }
      }
    };
    if (mode == 0 || mode == 1) {
      // The current item is replaced only if it still matches. This call also fills the ranges
      // that replace needs, so it cannot be dropped even when the caller knows that the item
      // matches.
      if (mode == 1 && !position.at_end() && state.matches(position)) {
        const QelSavedError replaced = state.replace(position);
        if (qel_is_error(replaced.code())) return replaced;
      }
      const int32_t first = walk_from(position, Position(), found);
      if (qel_is_error(first)) return qx_code_result(first);
      // Wraps only if the first walk started at an item; from the end position it has already
      // covered the whole scope. The second walk runs from the beginning up to the starting item.
      if (found.at_end() && criteria.wrap && !position.at_end()) {
        if (ui) ui->set_status(qel_translate(u"Search: passed end of document").to_wx_string(), false);
        const int32_t second = walk_from(Position(), position, found);
        if (qel_is_error(second)) return qx_code_result(second);
      }
      return QelSavedError(QelError(QEL_OK));
    }
    // 2 mark all, 3 replace all.
    QelSmartPtr<ItemIterator> walk = iterator.clone();
    for (;;) {
      Position at;
      const int32_t moved = walk->next(ui, at);
      if (qel_is_error(moved)) return qx_code_result(moved);
      if (at.at_end()) break;
      if (!state.matches(at)) continue;
      // The counter doubles as the test for the first match, which becomes found once the walk is
      // complete.
      if (state.count++ == 0) state.first = at;
      if (mode == 2) {
        folder_node(at)->set_status_flag(true);
      } else {
        const QelSavedError replaced = state.replace(at);
        // Ends the run at the first failed rename: found stays at the end position, and renames
        // made before it are not taken back here.
        if (qel_is_error(replaced.code())) return replaced;
      }
    }
    found = state.first;
    if (ui)
      ui->set_status(
          wxString::Format(qel_translate(u"%lu occurrences").to_wx_string(), static_cast<unsigned long>(state.count)),
          false);
    return QelSavedError(QelError(QEL_OK));
  });
}

QelSavedError QxBivaneFoldersDocument::find_items(int32_t side, const SQxFolderSearchCriteria& criteria,
                                                  const Position& position, int32_t mode, Position& found,
                                                  VqUserInterface* ui) {
  // Here selection_only decides the scope through the iterator, so search_items does not look at
  // that flag itself.
  QelSmartPtr<ItemIterator> iterator = make_scope_iterator(criteria.selection_only ? 2 : 0);
  if (!iterator) return qx_code_result(QEL_ERR_INCONSISTENT);
  return search_items(side, criteria, position, *iterator, mode, found, ui);
}

void QxBivaneFoldersDocument::clear_marks() {
  // Walks the document's entire item tree, not a search scope, so marks set by searches over
  // different scopes are all cleared.
  for (QxFolderItemNode* at = m_items.root(); at; at = QxFolderItemTree::next_depth_first(at, true)) {
    if (!at->item.marked) continue;
    at->item.marked = false;
    // Held during the notification. An item may have no tree object, in which case just its flag
    // is cleared.
    QxObjectPtr held = at->item.get_tree_object();
    if (held) held->notify_property_changed(2);
  }
}

// --- deleting ----------------------------------------------------------------------------------

namespace {

// Lives on the stack of delete_items and reaches the step as its data pointer, so it must outlast
// the job.
struct DeleteRequest {
  Doc* document;
  int32_t side;
  bool several;
  // The failure that ended the job, with its message.
  QelSavedError failure;
};

// The delete job's step: the item's side deleted, the removal questions
// asked as the settings remember them.
int32_t delete_step(QelSmartPtr<QelContinuation>& /*continuation*/, const Position& /*position*/,
                    QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui, void* data) {
  auto& request = *static_cast<DeleteRequest*>(data);
  // An item without a path has nothing to delete; it counts as done and the job goes on.
  if (object->name.get_path().is_empty()) return QEL_OK;
  const QelSavedError deleted = request.document->delete_item_side(object, request.side, request.several, settings, ui);
  // The job passes on only a number, so the full error with its message is kept here for
  // delete_items to return.
  if (qel_is_error(deleted.code())) request.failure = deleted;
  return deleted.code();
}

}  // namespace

QelSavedError QxBivaneFoldersDocument::delete_items(ItemIterator& iterator, int32_t side, VqUserInterface* ui,
                                                    SVqUserSettings* settings, bool show_progress) {
  return qx_document_status([&]() -> QelSavedError {
    // A selected folder goes whole: its contents are not visited.
    QelSmartPtr<ItemIterator> walk = iterator.clone();
    // Without this the walk would go on to children of a folder that has just been deleted.
    walk->set_descent_test([](const Position&, void*) { return false; }, nullptr);
    // Several items: the removal questions offer to skip.
    bool several = false;
    {
      // A clone looks ahead, so walk itself still stands at its start when the job begins. Two
      // items are enough to decide, however long the selection is.
      QelSmartPtr<ItemIterator> probe = walk->clone();
      int32_t found = 0;
      for (int32_t i = 0; i < 3 && found < 2; ++i) {
        Position at;
        const int32_t moved = probe->next(ui, at);
        if (qel_is_error(moved)) return qx_code_result(moved);
        if (at.at_end()) break;
        ++found;
      }
      several = found >= 2;
    }
    DeleteRequest request{this, side, several, QelSavedError()};
    const int32_t deleted =
        show_progress
            ? folder_jobs::run_job_with_progress(*this, delete_step, qel_translate(u"Deleting..."), *walk, ui, settings,
                                                 &request)
            : folder_jobs::run_job_over_items(*this, delete_step, *walk, job_slot_count(), ui, settings, &request);
    // When the job ended with the code the step recorded, the saved error is returned because it
    // has the message. Any other code, for example from the walk itself, is returned bare.
    if (deleted == request.failure.code()) return request.failure;
    return qx_code_result(deleted);
  });
}

// --- the item of a URL -------------------------------------------------------------------------

QxObjectTreeIterator QxBivaneFoldersDocument::find_item_by_url(IQxDCVFSUrl* url, int32_t& role, VqUserInterface* ui) {
  if (!url) return Position();
  const auto path_of = [](IQxDCVFSUrl* of) {
    // Display strings are compared without trailing slashes, so "/data/left/" equals "/data/left";
    // a lone "/" is kept.
    QelDescStr text;
    of->get_display_string(text);
    wxString path = text.to_wx_string();
    while (path.length() > 1 && path.EndsWith(wxS("/"))) path.RemoveLast();
    return path;
  };
  const wxString wanted = path_of(url);
  const auto relative_under = [&](int32_t side, wxString& relative) {
    if (side < 0 || side >= kSides || !has_url(side)) return false;
    // The effective URL is preferred; the one from the options stands in while there is none.
    IQxDCVFSUrl* root = m_cache[side].get_effective_url();
    if (!root) root = m_full.options.source(side).url.get();
    if (!root) return false;
    const wxString base = path_of(root);
    // The URL is the root itself, so the relative path is empty.
    if (wanted == base) {
      relative.clear();
      return true;
    }
    // The added slash makes the match end at a component: with base "/data/left",
    // "/data/left/src/a.c" gives "src/a.c", while "/data/left2/a.c" is refused.
    if (!wanted.StartsWith(base + wxS("/"), &relative)) return false;
    return true;
  };
  wxString relative;
  int32_t taken = -1;
  if (role != kAllSides && relative_under(role, relative)) taken = role;
  // The other sides are tried in ascending order and the first that fits wins; the requested side
  // was tried above and is skipped.
  for (int32_t side = 0; side < kSides && taken < 0; ++side)
    if (side != role && relative_under(side, relative)) taken = side;
  if (taken < 0) return Position();
  role = taken;
  Position found;
  const QelSavedError followed = qel_status_of([&] {
    // Each component against the taken side's names, no request context.
    // A leading separator: the path starts at the root's children.
    if (qel_is_error(
            m_management.find_by_path(QelDescStr(wxS("/") + relative), ui, ui ? 2 : 0, nullptr, found, 1, taken)))
      found = Position();
  });
  if (qel_is_error(followed.code())) return Position();
  return found;
}

// --- what is left to do ------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::all_items_done(ItemIterator& iterator, VqUserInterface* ui, bool& done) {
  done = false;
  // Running work could still change the items, so nothing is judged until it has ended. If the
  // wait fails, done stays false.
  const QelSavedError idle = wait_until_idle(ui);
  if (qel_is_error(idle.code())) return idle;
  // Assumed true until an item proves otherwise, so an empty walk counts as done. After a failed
  // walk the value means nothing: the returned status has to be checked first.
  done = true;
  return qx_document_status([&]() -> QelSavedError {
    QelSmartPtr<ItemIterator> walk = iterator.clone();
    while (done) {
      Position at;
      const int32_t moved = walk->next(ui, at);
      if (qel_is_error(moved)) return qx_code_result(moved);
      if (at.at_end()) break;
      QxFolderDiffTreeObject* object = folder_node(at);
      // Items that have no status or are hidden by the rules do not hold up the answer.
      if (!object || !object->status || !item_passes_hiding_rules(object)) continue;
      bool is_ignore = false;
      // A summary of 2 settles the matter without working out the write actions.
      if (folder_states::get_resolution_summary(object->status->item, item_context(), is_ignore) == 2) {
        done = false;
        break;
      }
      SWriteActions actions;
      const QelSavedError planned = determine_write_actions(object, actions, false);
      if (qel_is_error(planned.code())) return planned;
      for (const SFolderMergeRule& action : actions)
        if (action.action != Rules::kNone) done = false;
    }
    return QelSavedError(QelError(QEL_OK));
  });
}

// Called once per item to build up a common state: 0 or 1 when all items so far agree, 2 when they
// differ. Values 1, 1, 0 give 1, 1, 2, and a 2 stays, since it equals neither possible value.
void QxBivaneFoldersDocument::resolution_state_of_items(SResolutionState& state, QxFolderDiffTreeObject* object) {
  QxFolderItemNode* node = get_item_status(object, true, false);
  // Items without a status are not counted, so the first one that has a status sets the starting
  // values.
  if (!node) return;
  const uint8_t written = node->item.result_action.action != Rules::kNone ? 1 : 0;
  bool is_ignore = false;
  const uint8_t own = folder_states::get_resolution_summary(node->item, item_context(), is_ignore) == 1 ? 1 : 0;
  if (state.count++ == 0) {
    state.has_result_action = written;
    state.has_own_resolution = own;
    return;
  }
  if (state.has_result_action != written) state.has_result_action = 2;
  if (state.has_own_resolution != own) state.has_own_resolution = 2;
}

void QxBivaneFoldersDocument::make_ignore_rules(bool ignore, SQxBivaneRulesSet& rules, bool& ignored_out,
                                                bool& include_ignored_out) {
  // The two outputs are opposites: when ignoring is being lifted, the items now ignored must be
  // included, or the new rules would never reach them.
  ignored_out = ignore;
  include_ignored_out = !ignore;
  rules.clear();
  // After the clearing, slot 0 tells the item to take its parent's rules again; when ignoring, the
  // set stays empty.
  if (!ignore) rules.slot(0).action = static_cast<Rules::MergeAction>(kTakeParentRules);
}

QelSavedError QxBivaneFoldersDocument::apply_rules_to_items(ItemIterator& iterator, const SQxBivaneRulesSet& rules,
                                                            bool ignore, bool override_resolution,
                                                            bool override_result_action, bool include_ignored,
                                                            VqUserInterface* ui) {
  // The unique_ptr owns the command until it is released to the undo processor, so a failed
  // recording destroys it and leaves no undo step.
  auto command = std::make_unique<QxBvFolderResolutionCommand>(this);
  command->set_rules(rules, ignore);
  // Collects the items to be changed before the command is submitted.
  const int32_t recorded =
      command->record_items(iterator, override_resolution, override_result_action, include_ignored, ui);
  if (qel_is_error(recorded)) return qx_code_result(recorded);
  // The processor keeps a command that changed something, for undo.
  (void)m_undo.Submit(command.release());
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBivaneFoldersDocument::compare_items_again(const std::vector<SCompareAgain>& list,
                                                           SVqUserSettings* settings) {
  for (const SCompareAgain& entry : list) {
    // The key is looked up anew, and an entry whose object is gone or of another type is passed
    // over. Results of the single comparisons are dropped, so one failure does not stop the rest
    // and the call reports success.
    QxObjectPtr object = get_view_item_object(entry.key);
    if (auto* node = dynamic_cast<QxFolderDiffTreeObject*>(object.get()))
      (void)compare_item_again(node, entry.walk_kind, nullptr, settings);
  }
  return QelSavedError(QelError(QEL_OK));
}
