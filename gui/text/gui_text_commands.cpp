// The text coordinator's commands: executing and enabling the commands of a
// text page by identifier, resolving the selection of a pane as one undo
// step, and turning typed edits and the result editor's own steps into
// commands of the document's undo processor.
#include "gui/text/gui_text_commands.h"

#include <wx/defs.h>
#include <wx/window.h>

#include <algorithm>
#include <iterator>

#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "gui/text/gui_goto_line_dialog.h"
#include "gui/text/gui_text_viewer.h"
#include "options/sets/options_all_documents.h"

namespace {

// The identifiers of the text commands, resolved once (the GUI start makes
// the resources' identifiers the tables' before any command arrives).
struct TextCommandIds {
  // The fields are filled by position in ids(), and all of them are plain integers. A field added
  // or moved here without the same change there still compiles, but ties commands to the wrong
  // identifiers.
  int32_t resolve_l, resolve_o, resolve_r, resolve_lr, resolve_rl, resolve_inline, resolve_inline_l, resolve_inline_r,
      resolve_inline_lr, resolve_inline_rl, keep_orphans, remove_orphans, resolve_none;
  int32_t prev_diff, next_diff, prev_conflict, next_conflict, prev_unresolved, next_unresolved;
  int32_t ignore_ws_start, ignore_ws_middle, ignore_ws_end, blank_lines_empty, ignore_case, ignore_eol, show_spaces,
      show_eol, show_line_numbers, wrap_lines;
  int32_t goto_line, refresh, comparison_stats;
};

int32_t id_of(const char16_t* name) { return qx_resolve_xrc_id(QelDescStr(name)); }

const TextCommandIds& ids() {
  // Filled on the first call and kept for the rest of the run, so a call made before the resource
  // identifiers are registered would fix wrong numbers for good.
  static const TextCommandIds table = {id_of(u"ID_MERGE_RESOLVE_CONFLICT_L"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_O"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_R"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_LR"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_RL"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_INLINE"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_R"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_LR"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_RL"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_REMOVE_ORPHANS"),
                                       id_of(u"ID_MERGE_RESOLVE_CONFLICT_NONE"),
                                       id_of(u"ID_GOTO_PREV_DIFF"),
                                       id_of(u"ID_GOTO_NEXT_DIFF"),
                                       id_of(u"ID_GOTO_PREV_CONFLICT"),
                                       id_of(u"ID_GOTO_NEXT_CONFLICT"),
                                       id_of(u"ID_GOTO_PREV_UNRESOLVED_CONFLICT"),
                                       id_of(u"ID_GOTO_NEXT_UNRESOLVED_CONFLICT"),
                                       id_of(u"ID_OPTIONS_IGNORE_WS_START"),
                                       id_of(u"ID_OPTIONS_IGNORE_WS_MIDDLE"),
                                       id_of(u"ID_OPTIONS_IGNORE_WS_END"),
                                       id_of(u"ID_OPTIONS_BLANK_LINES_EMPTY"),
                                       id_of(u"ID_OPTIONS_IGNORE_CASE"),
                                       id_of(u"ID_OPTIONS_IGNORE_EOL"),
                                       id_of(u"ID_OPTIONS_SHOW_SPACES"),
                                       id_of(u"ID_OPTIONS_SHOW_EOL"),
                                       id_of(u"ID_OPTIONS_SHOW_LINE_NUMBERS"),
                                       id_of(u"ID_OPTIONS_WRAP_LINES"),
                                       id_of(u"ID_EDIT_GOTO_LINE"),
                                       id_of(u"ID_VIEW_REFRESH"),
                                       id_of(u"ID_VIEW_COMPARISON_STATS")};
  return table;
}

// A resolution request: first and second role, in line, inclusive, orphan
// mode (0 remove, 1 keep, 2 no orphan request).
struct Request {
  int32_t first, second;
  bool in_line, inclusive;
  int32_t orphan_mode;
};

// Translates a command into the arguments of a resolution; out is left untouched when the command
// is none of these. Three rows have no role and are neither in line nor inclusive: only the orphan
// mode tells resolve_none (2), keep_orphans (1) and remove_orphans (0) apart. resolve_inline also
// has no role, but its inclusive flag makes it a real resolution.
bool request_of(int32_t command, Request& out) {
  const TextCommandIds& c = ids();
  const int32_t L = QxSlot::kLeft, R = QxSlot::kRight, O = QxSlot::kAncestor, N = QX_NO_PANE;
  const struct {
    int32_t id;
    Request request;
  } rows[] = {
      {c.resolve_l, {L, N, false, false, 2}},        {c.resolve_o, {O, N, false, false, 2}},
      {c.resolve_r, {R, N, false, false, 2}},        {c.resolve_lr, {L, R, false, false, 2}},
      {c.resolve_rl, {R, L, false, false, 2}},       {c.resolve_inline, {N, N, true, true, 2}},
      {c.resolve_inline_l, {L, N, true, false, 2}},  {c.resolve_inline_r, {R, N, true, false, 2}},
      {c.resolve_inline_lr, {L, R, true, false, 2}}, {c.resolve_inline_rl, {R, L, true, false, 2}},
      {c.resolve_none, {N, N, false, false, 2}},     {c.keep_orphans, {N, N, false, false, 1}},
      {c.remove_orphans, {N, N, false, false, 0}},
  };
  for (const auto& row : rows)
    if (row.id == command) {
      out = row.request;
      return true;
    }
  return false;
}

// These bits are tested against the result of own_command_flags and choose the branch in
// execute_command and query_command_state.
constexpr int32_t kResolutionFlag = 8;
constexpr int32_t kNavigationFlag = 4;
constexpr int32_t kViewOptionFlag = 16;
// Either of the two bits is enough to limit a command to comparison documents.
constexpr int32_t kComparisonFlags = 1 | 2;
// The standard select-all identifier of the command tables.
constexpr int32_t kSelectAll = 5037;

bool is_three_way(int32_t kind) { return kind == QxDocumentKind::kDiff3 || kind == QxDocumentKind::kMerge3; }
// Relies on the comparison kinds being numbered without a gap from kDiff2 to kMerge3; a kind
// numbered in between counts as a comparison as well.
bool is_comparison(int32_t kind) { return kind >= QxDocumentKind::kDiff2 && kind <= QxDocumentKind::kMerge3; }

// Resolved by exactly that role alone.
bool resolved_alone_by(const QxDiffSpanGroup& group, int32_t role) {
  return group.conflict_level == QX_CHUNK_RESOLVED && group.resolved_by == role &&
         group.resolved_by_second == QX_NO_PANE;
}

// True when exactly one of the two sides has no lines. Left 3 and right 0 is an orphan; 3 and 2,
// or 0 and 0, is not, and neither is a group that lacks a range on one side.
bool is_orphan(const QxDiffSpanGroup& group) {
  int64_t start = 0, left = 0, right = 0;
  const bool has_left = group.get_range(QxSlot::kLeft, start, left);
  const bool has_right = group.get_range(QxSlot::kRight, start, right);
  if (!has_left || !has_right) return false;
  return (left == 0) != (right == 0);
}

// The undo commands keep the document and ask for the coordinator on each run, so they fail
// quietly when the document has no text coordinator at that moment.
QxTextDiffCoordinator* coordinator_of(QxBivaneTextDocument* document) {
  return document ? dynamic_cast<QxTextDiffCoordinator*>(document->get_text_coordinator()) : nullptr;
}

}  // namespace

// --- executing ---------------------------------------------------------------------------------------

QelVariant QxTextDiffCoordinator::execute_command(int32_t pane, int32_t command) {
  // The answer -1 means the command is not one of this coordinator's own, and the base class
  // handles it.
  const int32_t flags = own_command_flags(pane, command, true);
  if (flags == -1) return QxDiffCoordinator::execute_command(pane, command);
  QelVariant answer;
  // The answer starts as success and changes only when a view option or the go-to-line dialog
  // reports a code. A resolution or a jump that finds nothing to do still answers QEL_OK.
  answer.set_int32(QEL_OK);
  const TextCommandIds& c = ids();
  QxDiffViewer* focused = get_focused_viewer();
  Request request{};
  if ((flags & kResolutionFlag) && request_of(command, request)) {
    // A resolution works on the pane that has the focus, not on the pane argument. Line -1 asks
    // for that pane's selection.
    if (focused)
      resolve_selection_in_pane(focused->get_pane_index(), -1, request.first, request.second, request.in_line,
                                request.inclusive, request.orphan_mode);
    return answer;
  }
  if (flags & kNavigationFlag) {
    // Any navigation command not listed here goes backwards, and one that is neither for conflicts
    // nor for unresolved conflicts visits all differences. ID_GOTO_PREV_DIFF, for example, gives
    // false for all three.
    const bool forward = command == c.next_diff || command == c.next_conflict || command == c.next_unresolved;
    const bool conflicts = command == c.next_conflict || command == c.prev_conflict;
    const bool unresolved = command == c.next_unresolved || command == c.prev_unresolved;
    // The viewer of the given pane goes first and the focused one is the fallback.
    // query_command_state chooses the same way, so a command is enabled for the viewer it will
    // move.
    QxDiffViewer* viewer = view(pane).viewer ? view(pane).viewer : focused;
    (void)go_to_group_from_current(unresolved, conflicts, forward, viewer);
    return answer;
  }
  if (flags & kViewOptionFlag) {
    if (QxBivaneTextDocument* document = text_document()) {
      const QelSavedError toggled = document->toggle_view_option(command, this);
      answer.set_int32(toggled.code());
    }
    return answer;
  }
  if (command == c.goto_line) {
    if (!focused) return answer;
    if (wxWindow* window = focused->get_focus_window()) window->SetFocus();
    QxGoToLineDialog dialog(frame(), document() ? document()->context() : nullptr, focused);
    // A dialog whose resource or controls are missing is not shown; its error code becomes the
    // answer.
    if (qel_is_error(dialog.status().code())) {
      answer.set_int32(dialog.status().code());
      return answer;
    }
    (void)dialog.ShowModal();
    return answer;
  }
  // Own commands without a branch above, such as a refresh, are carried out by the base class.
  return QxDiffCoordinator::execute_command(pane, command);
}

// --- enabling ----------------------------------------------------------------------------------------

bool QxTextDiffCoordinator::query_command_state(int32_t pane, int32_t command, int32_t* check) {
  const int32_t flags = own_command_flags(pane, command, false);
  if (flags == -1) return QxDiffCoordinator::query_command_state(pane, command, check);
  // A local stands in for a null check, so the code below can write the state freely. The value 2
  // means no tick state; only view options replace it, with 1 or 0.
  int32_t local_check = 2;
  if (!check) check = &local_check;
  *check = 2;
  const int32_t kind = document_kind();
  if ((flags & kComparisonFlags) && !is_comparison(kind)) return false;
  const TextCommandIds& c = ids();
  QxDiffViewer* focused = get_focused_viewer();
  Request request{};
  if ((flags & kResolutionFlag) && request_of(command, request)) {
    if (!focused) return false;
    // The state follows the groups under the focused pane's selection, so it has to be asked again
    // whenever the selection moves.
    const SResolutionEnableSet set = resolution_enable_set(focused->get_pane_index());
    // The ancestor needs the three-way test on top of its flag, which is why it is answered before
    // the table.
    if (command == c.resolve_o) return is_three_way(kind) && set.ancestor;
    const struct {
      int32_t id;
      bool entry;
    } entries[] = {{c.resolve_l, set.left},
                   {c.resolve_r, set.right},
                   {c.resolve_lr, set.left_right},
                   {c.resolve_rl, set.right_left},
                   {c.resolve_inline, set.in_line},
                   {c.resolve_inline_l, set.in_line_left},
                   {c.resolve_inline_r, set.in_line_right},
                   {c.resolve_inline_lr, set.in_line_left_right},
                   {c.resolve_inline_rl, set.in_line_right_left},
                   {c.keep_orphans, set.keep_orphans},
                   {c.remove_orphans, set.remove_orphans},
                   {c.resolve_none, set.none}};
    for (const auto& entry : entries)
      if (entry.id == command) return entry.entry;
    return false;
  }
  if (flags & kNavigationFlag) {
    QxDiffViewer* viewer = view(pane).viewer ? view(pane).viewer : focused;
    if (!viewer) return false;
    const int32_t at = viewer->get_pane_index();
    if (at < 0 || at >= QX_TEXT_PANES) return false;
    const int64_t line = viewer->get_current_line();
    // The model's filter: 0 for any difference, 1 for conflicts, 2 for unresolved conflicts.
    const int32_t filter = command == c.next_diff || command == c.prev_diff           ? 0
                           : command == c.next_conflict || command == c.prev_conflict ? 1
                                                                                      : 2;
    const bool forward = command == c.next_diff || command == c.next_conflict || command == c.next_unresolved;
    // Unresolved conflicts go round (go_to_group_from_current): any one will do.
    if (filter == 2) return m_model.find_next_group(at, -1, filter) != nullptr;
    // The other two filters do not go round, so Next is off when the search from the current line
    // finds nothing further, and Previous likewise towards the top.
    return forward ? m_model.find_next_group(at, line, filter) != nullptr
                   : m_model.find_previous_group(at, line, filter) != nullptr;
  }
  // These need no selection or group. The comparison test above has already turned away documents
  // they do not apply to.
  if (command == c.refresh || command == c.comparison_stats || command == c.goto_line || command == kSelectAll)
    return true;
  if (flags & kViewOptionFlag) {
    QxBivaneDocument* owner = document();
    SQxBivaneAllDocumentsOptions* all = owner ? owner->get_all_documents_options() : nullptr;
    // Without options the command stays enabled, but the state remains 2, neither ticked nor
    // unticked.
    if (!all) return true;
    const QxBvTextDiffOptions* text = get_text_document_options(*all);
    const STextDisplayOptions& display = all->display;
    // The commands say "ignore" while most comparison options say "match", so those are negated:
    // with match_case true, ID_OPTIONS_IGNORE_CASE gives 0. Blank lines are stored the way the
    // command says and are not negated. Without text options the comparison commands are unticked,
    // while the display ones are still read.
    bool ticked = false;
    if (command == c.ignore_ws_start)
      ticked = text && !text->comparison.match_whitespaces_at_start;
    else if (command == c.ignore_ws_middle)
      ticked = text && !text->comparison.match_whitespaces_in_middle;
    else if (command == c.ignore_ws_end)
      ticked = text && !text->comparison.match_whitespaces_at_end;
    else if (command == c.blank_lines_empty)
      ticked = text && text->comparison.blank_lines_as_empty_lines;
    else if (command == c.ignore_case)
      ticked = text && !text->comparison.match_case;
    else if (command == c.ignore_eol)
      ticked = text && !text->comparison.match_line_endings;
    else if (command == c.show_spaces)
      ticked = display.display_white_spaces;
    else if (command == c.show_eol)
      ticked = display.display_line_endings;
    else if (command == c.show_line_numbers)
      ticked = display.show_line_numbers;
    else if (command == c.wrap_lines)
      ticked = display.wrap_lines;
    *check = ticked ? 1 : 0;
    return true;
  }
  return QxDiffCoordinator::query_command_state(pane, command, check);
}

std::vector<QxDiffSpanGroupPtr> QxTextDiffCoordinator::conflicts_meeting(int32_t pane, int64_t first,
                                                                        int64_t last) const {
  // Ends included both ways: an empty group meets the line it stands at.
  std::vector<QxDiffSpanGroupPtr> found;
  if (pane >= 0 && pane < QX_TEXT_PANES && last >= first) m_model.collect_conflicts_in(pane, first, last - first, found);
  return found;
}

void QxTextDiffCoordinator::selected_lines(int32_t pane, int64_t& first, int64_t& last) const {
  first = last = 0;
  auto* viewer = dynamic_cast<QxTextDiffViewer*>(pane_events(pane));
  if (!viewer) return;
  wxStyledTextCtrl* editor = viewer->editor();
  first = editor->LineFromPosition(editor->GetSelectionStart());
  last = editor->LineFromPosition(editor->GetSelectionEnd());
}

// Gathers what can be done over all groups the selection meets. Flags are only ever set, so a
// command is enabled as soon as one group would change by it, even when the others already have
// that state.
QxTextDiffCoordinator::SResolutionEnableSet QxTextDiffCoordinator::resolution_enable_set(int32_t pane) {
  SResolutionEnableSet set;
  int64_t first = 0, last = 0;
  selected_lines(pane, first, last);
  const int32_t kind = document_kind();
  const bool three_way = is_three_way(kind);
  const bool two_way = kind == QxDocumentKind::kDiff2 || kind == QxDocumentKind::kMerge2;
  for (const QxDiffSpanGroupPtr& held : conflicts_meeting(pane, first, last)) {
    const QxDiffSpanGroup& g = *held;
    // A group of level 0 is no conflict and offers nothing to resolve.
    if (g.conflict_level == 0) continue;
    const bool resolved = g.conflict_level == QX_CHUNK_RESOLVED;
    // The single sides, by the mapping {ancestor, left, right}.
    if (g.is_present(QxSlot::kAncestor) && !resolved_alone_by(g, QxSlot::kAncestor)) set.ancestor = true;
    // A side is offered unless the group is already resolved by it alone. A group resolved by left
    // and then right still offers left.
    if (g.is_present(QxSlot::kLeft) && !resolved_alone_by(g, QxSlot::kLeft)) set.left = true;
    if (g.is_present(QxSlot::kRight) && !resolved_alone_by(g, QxSlot::kRight)) set.right = true;
    if (two_way && is_orphan(g)) {
      int64_t start = 0, left = 0;
      (void)g.get_range(QxSlot::kLeft, start, left);
      // With 4 lines on the left and none on the right, full is left and empty is right: keeping
      // the orphan means resolving by the left, removing it by the right. make_resolution_commands
      // makes the same choice.
      const int32_t full = left > 0 ? QxSlot::kLeft : QxSlot::kRight;
      const int32_t empty = left > 0 ? QxSlot::kRight : QxSlot::kLeft;
      if (!(resolved && resolved_alone_by(g, full))) set.keep_orphans = true;
      if (!(resolved && resolved_alone_by(g, empty))) set.remove_orphans = true;
    }
    if (resolved) set.none = true;
    // In-line requests are offered unless the group already has exactly that in-line result. One
    // merged in line by left then right does not offer that order again, but does offer right then
    // left.
    const bool in_line_resolved = resolved && g.merged_in_line;
    if (!(in_line_resolved && g.merged_inclusively)) set.in_line = true;
    auto in_line_by = [&](int32_t a, int32_t b) {
      return in_line_resolved && !g.merged_inclusively && g.resolved_by == a && g.resolved_by_second == b;
    };
    // Merging a single side in line is offered only in three-way documents.
    if (three_way) {
      if (!in_line_by(QxSlot::kLeft, QX_NO_PANE)) set.in_line_left = true;
      if (!in_line_by(QxSlot::kRight, QX_NO_PANE)) set.in_line_right = true;
    }
    // Whether a pair can be joined is left to can_resolve_with_pair, asked once for each order
    // because the order of the sides matters.
    if (can_resolve_with_pair(held.get(), QxSlot::kLeft, QxSlot::kRight, nullptr)) set.left_right = true;
    if (can_resolve_with_pair(held.get(), QxSlot::kRight, QxSlot::kLeft, nullptr)) set.right_left = true;
    if (!in_line_by(QxSlot::kLeft, QxSlot::kRight)) set.in_line_left_right = true;
    if (!in_line_by(QxSlot::kRight, QxSlot::kLeft)) set.in_line_right_left = true;
  }
  return set;
}

// --- resolving the selection -------------------------------------------------------------------------

void QxTextDiffCoordinator::resolve_with_side(int32_t role) { resolve_selection(role, QX_NO_PANE, false, false); }

void QxTextDiffCoordinator::resolve_with_pair(int32_t first, int32_t second) {
  resolve_selection(first, second, false, false);
}

// Acts on the focused viewer's selection and does nothing when no viewer has the focus. The final
// 2 means no orphan request.
void QxTextDiffCoordinator::resolve_selection(int32_t first, int32_t second, bool in_line, bool inclusive) {
  if (QxDiffViewer* viewer = get_focused_viewer())
    resolve_selection_in_pane(viewer->get_pane_index(), -1, first, second, in_line, inclusive, 2);
}

// No role, not in line and not inclusive is the same request as the resolve_none command, which
// makes_resolution_commands turns into the unresolved state.
void QxTextDiffCoordinator::unresolve_selection() { resolve_selection(QX_NO_PANE, QX_NO_PANE, false, false); }

// Checks the request, finds the groups and asks for consent, all before any command is made, so
// each early return leaves the document and the undo history unchanged. A line of -1 stands for
// the selection; any other value is a single line.
void QxTextDiffCoordinator::resolve_selection_in_pane(int32_t pane, int64_t line, int32_t first, int32_t second,
                                                      bool in_line, bool inclusive, int32_t orphan_mode) {
  QxBivaneDocument* owner = document();
  if (!owner || pane < 0 || pane >= QX_TEXT_PANES) return;
  // 1. A role the kind lacks (or the result) asks for nothing.
  if (first == QxSlot::kResult) return;
  if (first != QX_NO_PANE && !owner->role_applies(first)) return;
  if (second != QX_NO_PANE && (second == QxSlot::kResult || !owner->role_applies(second))) return;
  // 2. The lines.
  int64_t from = line, to = line;
  if (line == -1) selected_lines(pane, from, to);
  // 3. The groups.
  const std::vector<QxDiffSpanGroupPtr> groups = conflicts_meeting(pane, from, to);
  // 4. Results changed by hand are only overwritten when every sink agrees;
  // asked once.
  for (const QxDiffSpanGroupPtr& group : groups) {
    // The first group edited by hand triggers the question to all listeners and ends the loop. One
    // refusal drops the whole request, including groups that were not edited by hand. For a
    // selection the listeners receive line -1.
    if (!group->hand_edited) continue;
    for (UiEvents* listener : ui_listeners())
      if (!listener->confirm_discard_hand_edits(pane, int32_t(line))) return;
    break;
  }
  // 5.
  if (!groups.empty()) make_resolution_commands(groups, first, second, true, in_line, inclusive, orphan_mode);
}

void QxTextDiffCoordinator::make_resolution_commands(const std::vector<QxDiffSpanGroupPtr>& groups, int32_t first,
                                                     int32_t second, bool overwrite, bool in_line, bool inclusive,
                                                     int32_t orphan_mode) {
  QxBivaneTextDocument* document = text_document();
  QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr;
  if (!processor) return;
  // 1. One step for the whole request: restarted at the top, nested below.
  if (++m_command_depth == 1)
    processor->restart_transaction();
  else
    processor->BeginTransaction();
  // Cleared so that a mark left from earlier is not taken for an editor step of this request.
  m_editor_action_during_command = false;
  // Runs on every way out, so the transaction and the depth stay balanced. The depth is compared
  // before it is lowered: at 1 this is the outermost request, which closes the step, while nested
  // ones only commit their own part.
  struct DepthGuard {
    QxTextDiffCoordinator& coordinator;
    QxCommandProcessor& processor;
    ~DepthGuard() {
      // 3.
      if (coordinator.m_command_depth == 1)
        processor.restart_transaction();
      else
        processor.CommitTransaction();
      --coordinator.m_command_depth;
    }
  } depth{*this, *processor};
  // 2.
  for (const QxDiffSpanGroupPtr& group : groups) {
    // Without overwrite, groups that are already resolved keep their result.
    if (group->conflict_level == QX_CHUNK_RESOLVED && !overwrite) continue;
    const bool orphan_request = orphan_mode == 0 || orphan_mode == 1;
    // An orphan request passes over groups that have lines on both sides, so a mixed selection
    // changes only its orphans.
    if (orphan_request && !is_orphan(*group)) continue;
    SChunkResolution resolution;
    resolution.hand_edited = false;
    resolution.merged_inline = in_line;
    resolution.merged_inclusively = inclusive;
    resolution.resolved_by_second = second;
    resolution.resolved_by = first;
    if (orphan_request) {
      int64_t start = 0, left = 0;
      (void)group->get_range(QxSlot::kLeft, start, left);
      // With 0 lines on the left and 5 on the right, keeping (mode 1) resolves by the right and
      // removing (mode 0) by the left. The roles passed in do not count for the first side here.
      const int32_t empty = left == 0 ? QxSlot::kLeft : QxSlot::kRight;
      const int32_t full = empty == QxSlot::kLeft ? QxSlot::kRight : QxSlot::kLeft;
      resolution.resolved_by = orphan_mode == 1 ? full : empty;
    }
    // Only a request with no role, not inclusive and without an orphan mode takes a resolution
    // back. Keeping orphans also comes without a role, but its mode 1 makes the group resolved.
    resolution.conflict_level =
        first == QX_NO_PANE && !inclusive && orphan_mode == 2 ? QX_CHUNK_UNRESOLVED : QX_CHUNK_RESOLVED;
    // The processor runs the first Do and drops a command that failed.
    (void)processor->Submit(new QxBvTDResolutionCommand(document, group.get(), resolution));
  }
}

// --- typed edits -------------------------------------------------------------------------------------

bool QxTextDiffCoordinator::editor_change_guarded() const {
  // A guard on any pane counts, whichever editor sent the notification.
  for (const STextView& record : m_panes)
    if (auto* viewer = dynamic_cast<QxTextDiffViewer*>(record.events))
      if (viewer->in_edit_guard()) return true;
  return false;
}

// Called when the editor begins an undo step of its own. While a command runs, the step belongs to
// that command, so it is only marked, and QxBvTDResolutionCommand::Do reads the mark to know that
// undoing must also undo the editor. Otherwise the step gets its own entry in the document's undo
// processor.
void QxTextDiffCoordinator::on_editor_start_action() {
  if (m_command_depth > 0) {
    m_editor_action_during_command = true;
    return;
  }
  // A caller holding the edit guard stores its own step.
  if (editor_change_guarded()) return;
  QxBivaneTextDocument* document = text_document();
  QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr;
  if (!processor) return;
  // The restart ends the previous step first, so that this edit is undone on its own. Typing
  // commands submitted afterwards join the same step until the next restart.
  processor->restart_transaction();
  (void)processor->Submit(new QxBvTDScintillaAction(document));
}

void QxTextDiffCoordinator::on_lines_changed(int32_t pane, int64_t line, int64_t lines_added) {
  // A running command brings the model's line counts up to date itself. Counting the editor's
  // notifications as well would apply the same change twice.
  if (m_command_depth > 0 || pane < 0 || pane >= QX_TEXT_PANES) return;
  QxAffectedGroups affected;
  try {
    // The editor already holds the new text, so only the model follows. The affected list receives
    // the groups' ranges for a later undo.
    m_model.on_lines_changed_in_model(pane, line, lines_added, true, &affected, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kChanged);
  } catch (const QelPosTreeException<int64_t>&) {
    // An edit the model does not know the lines of: it starts the pane
    // again from what the editor holds, its groups there dropped.
    if (TextEvents* events = m_panes[pane].events) m_model.restart_pane(pane, events->get_line_count());
    // No command is submitted, since the ranges needed to undo it are gone.
    return;
  }
  // An edit that neither moved lines nor touched a group leaves the model nothing to undo; the
  // editor's own step covers the text.
  if (affected.empty() && lines_added == 0) return;
  QxBivaneTextDocument* document = text_document();
  if (QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr)
    (void)processor->Submit(new QxBvTDTypingCommand(document, std::move(affected), pane, line, lines_added));
}

// Starting and ending a change do the same: each closes the open step, so what is done in between
// cannot merge with edits before or after it.
void QxTextDiffCoordinator::begin_document_change() {
  QxBivaneTextDocument* document = text_document();
  if (QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr)
    processor->restart_transaction();
}

void QxTextDiffCoordinator::end_document_change() { begin_document_change(); }

// --- the commands ------------------------------------------------------------------------------------

QxBvTDResolutionCommand::QxBvTDResolutionCommand(QxBivaneTextDocument* document, QxDiffSpanGroup* group,
                                                 const SChunkResolution& resolution)
    : m_document(document), m_group(group), m_new(resolution) {}

// The first run applies the resolution and records what is needed to reverse it; later runs are
// redos and only exchange saved and present state. m_done_once takes the result, so a failed first
// run is not followed by a swap over incomplete records.
bool QxBvTDResolutionCommand::Do() {
  QxTextDiffCoordinator* coordinator = coordinator_of(m_document);
  if (!coordinator || !m_group) return false;
  if (m_done_once) return swap(true);
  // The counters live in the coordinator because notifications arrive there while apply_resolution
  // runs. They are zeroed before and after, so only this command's editor step and end lines are
  // recorded.
  coordinator->m_editor_action_during_command = false;
  coordinator->m_end_lines_during_command = 0;
  m_done_once = coordinator->apply_resolution(m_group.get(), m_new, &m_previous, m_affected, m_decorations);
  m_editor_step = coordinator->m_editor_action_during_command;
  m_end_lines = coordinator->m_end_lines_during_command;
  coordinator->m_editor_action_during_command = false;
  coordinator->m_end_lines_during_command = 0;
  return m_done_once;
}

bool QxBvTDResolutionCommand::Undo() { return swap(false); }

// Goes either way by exchanging the saved state with the present one, so each call prepares the
// opposite one. The present ranges and line kinds have to be read before anything is restored,
// since restoring overwrites them.
bool QxBvTDResolutionCommand::swap(bool redo) {
  QxTextDiffCoordinator* coordinator = coordinator_of(m_document);
  if (!coordinator || !m_group) return false;
  QxTextDiffModel& model = coordinator->model();
  QxDiffSpanGroup* group = m_group.get();
  const int32_t output = coordinator->output_pane_of(group);
  // With the depth raised, the editor's undo or redo below cannot record new commands or change
  // the model a second time. The destructor lowers it on every way out.
  ++coordinator->m_command_depth;
  struct Depth {
    int32_t& depth;
    ~Depth() { --depth; }
  } depth{coordinator->m_command_depth};
  // 1.
  if (redo) m_previous = group->resolution();
  // 2. The present ranges of the affected groups.
  QxAffectedGroups present;
  // A copy of where each affected group stands now. It replaces m_affected below and becomes what
  // the next call in the other direction restores.
  for (const SQxAffectedGroup& record : m_affected) {
    SQxAffectedGroup now;
    now.group = record.group;
    now.pane = record.pane;
    now.present = record.group->get_range(record.pane, now.start, now.length);
    present.push_back(now);
  }
  // 3. The kinds of the group's present result lines.
  int64_t start = 0, length = 0;
  const bool has_range = group->get_range(output, start, length);
  QxTextDiffCoordinator::LineKindList now_kinds;
  QxTextDiffCoordinator::TextEvents* events = coordinator->pane_events(output);
  // Read before the editor changes its text, as the lines and their kinds may be gone afterwards.
  if (events && has_range && length > 0) events->read_line_kinds(start, length, now_kinds);
  // 4. The model's lines brought to the saved count.
  for (const SQxAffectedGroup& record : m_affected) {
    if (record.group.get() != group || record.pane != output || !has_range) continue;
    // With 7 lines saved and 4 present the model gains 3; with a saved state that had no range it
    // loses all 4. Only the line count changes here, the ranges follow with restore_groups.
    const int64_t delta = (record.present ? record.length : 0) - length;
    if (delta != 0)
      model.on_lines_changed_in_model(output, start, delta, false, nullptr, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kNone);
    // One record for this group in the output pane is enough; a second would change the count
    // again.
    break;
  }
  // The empty line after a final line end at the output's end, made or
  // taken as the resolution did (redo) or the other way round (undo).
  if (const int64_t end_lines = redo ? m_end_lines : -m_end_lines; end_lines > 0)
    model.on_lines_changed_in_model(output, model.line_count(output), end_lines, false, nullptr, QX_NO_PANE, 0, false,
                                    QxTextLineKind::kNone);
  else if (end_lines < 0)
    model.on_lines_changed_in_model(output, model.line_count(output) + end_lines, end_lines, false, nullptr,
                                    QX_NO_PANE, 0, false, QxTextLineKind::kNone);
  // 5, 6.
  model.restore_groups(m_affected);
  // Must follow restore_groups, which still needs the old records.
  m_affected = std::move(present);
  // 7.
  group->set_resolution(redo ? m_new : m_previous);
  // Only a resolution that made an editor step replays one. Without this test, undoing it would
  // take back some earlier edit in the editor.
  if (m_editor_step)
    if (IQxResultEditor* editor = m_document->get_result_editor()) {
      if (redo)
        editor->redo();
      else
        editor->undo();
    }
  // 8.
  int64_t restored_start = 0, restored_length = 0;
  // The range is asked for again because it may have moved since the kinds were read. The saved
  // kinds are written only now, when the editor holds the text they belong to.
  if (events && !m_decorations.empty() && group->get_range(output, restored_start, restored_length))
    events->write_line_kinds(restored_start, m_decorations);
  // The kinds read at the start are kept for the call in the other direction.
  m_decorations = std::move(now_kinds);
  coordinator->request_refresh();
  return true;
}

QxBvTDTypingCommand::QxBvTDTypingCommand(QxBivaneTextDocument* document, QxAffectedGroups affected, int32_t pane,
                                         int64_t line, int64_t count)
    : m_document(document), m_affected(std::move(affected)), m_pane(pane), m_line(line), m_count(count) {}

// The first run comes from submitting the command, when on_lines_changed has already updated the
// model, so it only notes that. A redo repeats the line change and collects the affected groups
// anew, since their ranges may differ from the first time.
bool QxBvTDTypingCommand::Do() {
  if (!m_done_once) {
    m_done_once = true;
    return true;
  }
  QxTextDiffCoordinator* coordinator = coordinator_of(m_document);
  if (!coordinator) return false;
  m_affected.clear();
  try {
    coordinator->model().on_lines_changed_in_model(m_pane, m_line, m_count, true, &m_affected, QX_NO_PANE, 0, false,
                                                   QxTextLineKind::kChanged);
  } catch (const QelPosTreeException<int64_t>&) {
    // The model does not know these lines, so the redo is reported as failed and the exception
    // does not leave the command.
    return false;
  }
  return true;
}

bool QxBvTDTypingCommand::Undo() {
  QxTextDiffCoordinator* coordinator = coordinator_of(m_document);
  if (!coordinator) return false;
  try {
    coordinator->model().on_lines_changed_in_model(m_pane, m_line, -m_count, true, nullptr, QX_NO_PANE, 0, false,
                                                   QxTextLineKind::kChanged);
  } catch (const QelPosTreeException<int64_t>&) {
    return false;
  }
  coordinator->model().restore_groups(m_affected);
  return true;
}

// Stands for one step of the result editor's own history. The editor has already made the change
// when the command is submitted, so the first run does nothing and later ones ask the editor to
// redo it.
bool QxBvTDScintillaAction::Do() {
  if (!m_done_once) {
    m_done_once = true;
    return true;
  }
  IQxResultEditor* editor = m_document ? m_document->get_result_editor() : nullptr;
  if (!editor) return false;
  editor->redo();
  return true;
}

// The text goes back through the editor's own undo, so the editor's history and the document's
// have to stay in step, one entry here for each step there.
bool QxBvTDScintillaAction::Undo() {
  IQxResultEditor* editor = m_document ? m_document->get_result_editor() : nullptr;
  if (!editor) return false;
  editor->undo();
  return true;
}
