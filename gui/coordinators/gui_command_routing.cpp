// The commands every coordinator kind shares: executed and enabled by
// identifier (an XRC identifier or a standard one), the question before
// resolutions are overwritten and the resolution and edit commands'
// labels and icons.
#include <wx/defs.h>
#include <wx/window.h>

#include <iterator>

#include "documents/doc_app.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_work_period.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"

namespace {

// The XRC identifiers the base table names, resolved once: the GUI start
// makes the resources' identifiers the tables' before any command arrives.
struct RoutedIds {
  // The order must match the initialiser list in routed_ids, which fills the members by position.
  // They share one type, so a swapped pair compiles and silently sends one command to the other's
  // branch.
  int32_t refresh, full_refresh, search, search_next, search_previous, replace, bookmark_toggle, bookmark_next,
      bookmark_previous, bookmark_clear, swap_l_r, swap_l_a, swap_a_r, save, save_as, save_comparison,
      save_as_comparison, save_as_xml, save_as_patch, comparison_stats, save_as_html, save_as_generic, save_solve,
      xml_pretty_print, xml_compact, file_type_options, more_languages, import_patch, session_options;
};

// Uses the same resolver as the command tables, so the result compares equal to the identifier a
// table holds for that name.
int32_t id_of(const char16_t* name) { return qx_resolve_xrc_id(QelDescStr(name)); }

// The static is filled on the first call and kept for the life of the process. A call before
// qx_register_xrc_ids could therefore freeze identifiers that no menu item carries.
const RoutedIds& routed_ids() {
  static const RoutedIds ids = {id_of(u"ID_VIEW_REFRESH"),
                                id_of(u"ID_VIEW_FULL_REFRESH"),
                                id_of(u"ID_EDIT_SEARCH"),
                                id_of(u"ID_EDIT_SEARCHNEXT"),
                                id_of(u"ID_EDIT_SEARCHPREVIOUS"),
                                id_of(u"ID_EDIT_REPLACE"),
                                id_of(u"ID_BOOKMARK_TOGGLE"),
                                id_of(u"ID_BOOKMARK_NEXT"),
                                id_of(u"ID_BOOKMARK_PREVIOUS"),
                                id_of(u"ID_BOOKMARK_CLEAR"),
                                id_of(u"ID_FILE_SWAP_L_R"),
                                id_of(u"ID_FILE_SWAP_L_A"),
                                id_of(u"ID_FILE_SWAP_A_R"),
                                id_of(u"ID_FILE_SAVE"),
                                id_of(u"ID_FILE_SAVEAS"),
                                id_of(u"ID_FILE_SAVE_COMPARISON"),
                                id_of(u"ID_FILE_SAVEAS_COMPARISON"),
                                id_of(u"ID_FILE_SAVEAS_XML"),
                                id_of(u"ID_FILE_SAVEAS_PATCH"),
                                id_of(u"ID_VIEW_COMPARISON_STATS"),
                                id_of(u"ID_FILE_SAVEAS_HTML"),
                                id_of(u"ID_FILE_SAVEAS_GENERIC"),
                                id_of(u"ID_FILE_SAVE_SOLVE"),
                                id_of(u"ID_EDIT_XMLPRETTYPRINT"),
                                id_of(u"ID_EDIT_XMLCOMPACT"),
                                id_of(u"ID_EDIT_FILE_TYPE_OPTIONS"),
                                id_of(u"ID_VIEW_MORE_LANGUAGES"),
                                id_of(u"ID_FILE_IMPORT_PATCH"),
                                id_of(u"ID_EDIT_SESSION_OPTIONS")};
  return ids;
}

// The fixed range the base never enables.
constexpr int32_t kFirstDisabledFixed = 6000;
constexpr int32_t kLastDisabledFixed = 6199;

// Maps one command to its label and icon. With a name set, id is ignored and the name is resolved
// at lookup; with a null name, id is compared directly.
struct SResolutionDescription {
  const char16_t* xrc_name;  // null: the standard identifier
  int32_t id;
  const char16_t* label;
  const char16_t* icon;
};

// Labels stay untranslated here and are translated when a row is picked, so building the table
// needs no translations. An ampersand marks the menu mnemonic: "Cu&t" underlines the t.
const SResolutionDescription kDescriptions[] = {
    {u"ID_MERGE_RESOLVE_CONFLICT_L", 0, u"Resolve with left", u"resolve-conflict-left-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_R", 0, u"Resolve with right", u"resolve-conflict-right-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_O", 0, u"Resolve with ancestor", u"resolve-conflict-original-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_LR", 0, u"Resolve with left then right", u"resolve-conflict-left-right-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_RL", 0, u"Resolve with right then left", u"resolve-conflict-right-left-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_NONE", 0, u"Unresolve", u"resolve-conflict-none-16"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE", 0, u"Resolve with left and right in-line", u"resolve-conflict-inline-16"},
    {nullptr, wxID_UNDO, u"&Undo", u"undo-16"},
    {nullptr, wxID_REDO, u"&Redo", u"redo-16"},
    {nullptr, wxID_CUT, u"Cu&t", u"cut-16"},
    {nullptr, wxID_COPY, u"&Copy", u"copy-16"},
    {nullptr, wxID_PASTE, u"&Paste", u"paste-16"},
    {nullptr, wxID_SELECTALL, u"Select &All", u""},
};

}  // namespace

// Handles refresh and paste; other commands fall through. The answer is reset and never filled, so
// it does not tell the caller whether anything was done.
QelVariant QxDiffCoordinator::execute_command(int32_t pane, int32_t command) {
  QelVariant answer;
  answer.reset();
  const RoutedIds& ids = routed_ids();
  if (command == ids.refresh || command == ids.full_refresh) {
    if (!m_document) return answer;
    // The work ends on every path; a failed reload has already reported
    // itself through the document.
    VqWorkPeriod work(this, 0);
    (void)m_document->reload_sources_mode(command == ids.refresh, 5, this);
    return answer;
  }
  if (command == wxID_PASTE) {
    QxDiffViewer* viewer = viewer_of(pane);
    if (!viewer) return answer;
    // The same test closes query_command_state, where it enables paste; keep the two in step. Here
    // it sends the paste to the frame, and without a frame nothing happens.
    if (viewer->is_showing_state()) {
      if (m_frame) (void)m_frame->fill_from_clipboard(pane);
    } else {
      viewer->paste();
    }
  }
  return answer;
}

// Gathers facts about the viewer, the document kind and the lock, then lets the first matching
// branch decide. An identifier that no branch knows stays disabled. The result is the return value
// alone; check receives 2 whatever the command is.
bool QxDiffCoordinator::query_command_state(int32_t pane, int32_t command, int32_t* check) {
  int32_t local_check = 2;
  // Pointing a null check at a local lets the store below run unconditionally. That store comes
  // before the document test, so the caller gets 2 even when there is no document.
  if (!check) check = &local_check;
  *check = 2;
  if (!m_document) return false;
  QxDiffViewer* viewer = viewer_of(pane);
  const int32_t kind = document_kind();
  const QxApp* app = m_document->context();
  const bool locked = app && app->is_locked_ui();
  // Relies on the numeric order of the kind constants: a kind inserted between kDiff2 and kMerge3
  // would count as a comparison and gain the swap and save-comparison commands.
  const bool comparison = kind >= QxDocumentKind::kDiff2 && kind <= QxDocumentKind::kMerge3;
  const bool three_way = kind == QxDocumentKind::kDiff3 || kind == QxDocumentKind::kMerge3;
  const bool comparison_only =
      kind == QxDocumentKind::kShow || kind == QxDocumentKind::kDiff2 || kind == QxDocumentKind::kDiff3;
  const bool folder = m_document->is_folder_comparison();
  // True implies a viewer, so branches may dereference it once focused has been tested. Undo and
  // redo require the focus; cut, copy and paste stay enabled without it and consult the viewer
  // only when it has the focus.
  const bool focused = viewer && viewer->has_focus();
  const RoutedIds& ids = routed_ids();
  const int32_t c = command;

  // Example for save_as: with kDiff2, comparison and comparison_only are both true, so the command
  // is disabled; with kMerge3, comparison_only is false, so it is enabled unless folders are
  // compared. Outside the comparison kinds only the folder test counts.
  bool enabled = false;
  if (c == wxID_UNDO)
    enabled = focused && viewer->can_undo();
  else if (c == ids.search || c == ids.search_next || c == ids.search_previous)
    enabled = viewer && viewer->can_find(0, 0);
  else if (c == ids.replace)
    enabled = viewer && viewer->can_find(1, 0);
  else if (c == wxID_REDO)
    enabled = focused && viewer->can_redo();
  else if (c == wxID_CUT)
    enabled = !focused || viewer->can_cut();
  else if (c == wxID_COPY)
    enabled = !focused || !viewer->is_selection_empty();
  else if (c == wxID_PASTE)
    enabled = !focused || viewer->can_paste();
  else if (c == ids.bookmark_toggle || c == ids.bookmark_next || c == ids.bookmark_previous || c == ids.bookmark_clear)
    enabled = viewer && viewer->supports_bookmarks();
  else if (c == ids.swap_l_r)
    enabled = !locked && comparison;
  else if (c == ids.swap_l_a || c == ids.swap_a_r)
    enabled = !locked && three_way;
  else if (c == ids.save)
    enabled = !folder && !comparison_only;
  else if (c == ids.save_as)
    enabled = !folder && (!comparison || !comparison_only);
  else if (c == ids.save_comparison || c == ids.save_as_comparison || c == ids.save_as_xml || c == ids.save_as_patch ||
           c == ids.comparison_stats || c == ids.save_as_html || c == ids.save_as_generic)
    enabled = comparison;
  else if (c == ids.save_solve)
    enabled = !locked && m_document->get_output_document_url() && !comparison_only;
  else if (c == ids.xml_pretty_print || c == ids.xml_compact)
    enabled = !folder && !comparison;
  else if (c >= kFirstDisabledFixed && c <= kLastDisabledFixed)
    enabled = false;
  else if (c == ids.file_type_options)
    enabled = !folder;
  else if (c == ids.more_languages || c == ids.import_patch || c == ids.refresh || c == ids.full_refresh ||
           c == ids.session_options)
    enabled = true;

  // Paste over a state panel fills the pane's source from the clipboard.
  if (c == wxID_PASTE && viewer && viewer->is_showing_state()) enabled = true;
  return enabled;
}

// Passes on the flags the document type gives for the command. The answer is -1 when there is no
// document, no type, or the type itself answers -1.
int32_t QxDiffCoordinator::own_command_flags(int32_t pane, int32_t command, bool executing) const {
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  const int32_t flags = type ? type->get_command_kind(command) : -1;
  if (flags == -1) return -1;
  // Over a state panel, execution gets -1 while a query still gets the real flags. A command with
  // flags 3 thus answers 3 when queried and -1 when executed.
  if (executing) {
    const QxDiffViewer* viewer = viewer_of(pane);
    if (viewer && viewer->is_showing_state()) return -1;
  }
  return flags;
}

// Has three outcomes: success with proceed true, success with proceed false, or QEL_ERR_CANCELED
// with proceed left as the caller had it. Check the error before reading proceed.
QelError QxDiffCoordinator::confirm_overwrite_resolutions(bool reset_all, bool& proceed) {
  if (!has_resolved_groups()) {
    proceed = true;
    return QelError(QEL_OK);
  }
  QxDiffViewer* first = get_first_shown_viewer();
  wxWindow* parent = first ? first->get_window() : nullptr;
  const QelDescStr question =
      reset_all
          ? qel_translate(u"Some conflicts were already resolved, all of them will be reset, do you want to continue?")
          : qel_translate(u"Some conflicts were already resolved, do you want to overwrite them?");
  // A full reset offers just OK and Cancel, so the answer No, which succeeds without proceeding,
  // belongs to the overwrite question alone.
  const long buttons = reset_all ? (wxOK | wxCANCEL) : (wxYES_NO | wxCANCEL);
  const int answer = VqMessageBox(question.to_wx_string(), qel_translate(u"Question").to_wx_string(),
                                  buttons | wxICON_QUESTION, parent);
  if (answer == wxOK || answer == wxYES) {
    proceed = true;
    return QelError(QEL_OK);
  }
  if (answer == wxNO) {
    proceed = false;
    return QelError(QEL_OK);
  }
  return QelError(QEL_ERR_CANCELED, QelDescStr());
}

// Leaves label and icon untouched when no row matches, so the caller needs its own defaults. Names
// are resolved again on each call, unlike the cached identifiers of routed_ids.
void QxDiffCoordinator::describe_resolution_command(int32_t command, QelDescStr& label, QelDescStr& icon) {
  for (const SResolutionDescription& row : kDescriptions) {
    const int32_t id = row.xrc_name ? id_of(row.xrc_name) : row.id;
    if (id != command) continue;
    label = qel_translate(row.label);
    icon = QelDescStr(row.icon);
    return;
  }
}
