// The page's commands: one handler per event type dispatches by identifier
// in a fixed order, the specific commands first, then the catch-all that
// runs the document type's scripted commands on the focused viewer. The
// rules without a window are app/app_page_commands.h's.
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_message_box.h"
#include "app/app_browse_commands.h"
#include "app/app_page_commands.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_notebook.h"
#include "gui/widgets/gui_splitter.h"
#include "options/settings/options_client_configuration.h"

namespace {

// Turns an XRC name into the window identifier that the toolkit assigns at run time. The value is
// stable within one run but is no compile-time constant, which is why the handlers compare in if
// chains rather than in a switch.
int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

// The XRC name of an identifier, empty for a standard or unnamed one.
QelDescStr name_of(int id) {
  // The swap, save, navigation and resolution helpers decide by name, not by identifier. A command
  // missing from this list gets an empty name in on_menu, so those helpers have nothing to match
  // it by; a new one of their commands needs an entry here too.
  static const char* const kNames[] = {
      "ID_FILE_SWAP_L_A", "ID_FILE_SWAP_A_R", "ID_FILE_SWAP_L_R", "ID_FILE_SAVE", "ID_FILE_SAVEAS",
      "ID_FILE_SAVE_COMPARISON", "ID_FILE_SAVEAS_COMPARISON", "ID_FILE_SAVE_SOLVE", "ID_FILE_SAVEAS_PATCH",
      "ID_FILE_SAVEAS_GENERIC", "ID_FILE_SAVEAS_XML", "ID_FILE_SAVEAS_HTML", "ID_GOTO_NEXT_DIFF",
      "ID_GOTO_PREV_DIFF", "ID_GOTO_NEXT_CONFLICT", "ID_GOTO_PREV_CONFLICT", "ID_GOTO_NEXT_UNRESOLVED_CONFLICT",
      "ID_GOTO_PREV_UNRESOLVED_CONFLICT", "ID_MERGE_RESOLVE_CONFLICT_L", "ID_MERGE_RESOLVE_CONFLICT_O",
      "ID_MERGE_RESOLVE_CONFLICT_R", "ID_MERGE_RESOLVE_CONFLICT_LR", "ID_MERGE_RESOLVE_CONFLICT_RL",
      "ID_MERGE_RESOLVE_CONFLICT_NONE"};
  for (const char* name : kNames)
    if (xrc(name) == id) return QelDescStr(wxString::FromUTF8(name));
  return QelDescStr();
}

// Without application services the interface counts as not locked, so a save then leaves the
// window open.
bool locked_ui() {
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  return application && application->is_locked_ui();
}

// Null when the application services do not exist; callers test the result and fall back to a
// default of their own.
QxClientConfiguration* configuration() {
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  return application ? application->get_client_configuration() : nullptr;
}

// The toolkit's combo box holding the keyboard focus, or null.
wxComboBox* focused_combo_box() {
  // The focus may sit on a child window inside the combo box, so the search climbs from the
  // focused window through its parents. With no focused window the loop does not start and the
  // result is null.
  for (wxWindow* window = wxWindow::FindFocus(); window; window = window->GetParent())
    if (auto* combo = dynamic_cast<wxComboBox*>(window)) return combo;
  return nullptr;
}

}  // namespace

// Command events climb from child controls to their parents, so binding on the page also catches
// those of its bars and panes. Buttons and toggle buttons share one handler, while text, combo box
// and spin changes go straight to the catch-all.
void QxBivaneTextFrame::bind_commands() {
  Bind(wxEVT_MENU, &QxBivaneTextFrame::on_menu, this);
  Bind(wxEVT_BUTTON, &QxBivaneTextFrame::on_button, this);
  Bind(wxEVT_TOGGLEBUTTON, &QxBivaneTextFrame::on_button, this);
  Bind(wxEVT_TEXT_ENTER, &QxBivaneTextFrame::on_text_enter, this);
  Bind(wxEVT_TEXT, &QxBivaneTextFrame::on_any_command, this);
  Bind(wxEVT_COMBOBOX, &QxBivaneTextFrame::on_any_command, this);
  Bind(wxEVT_SPINCTRL, &QxBivaneTextFrame::on_any_command, this);
  Bind(wxEVT_UPDATE_UI, &QxBivaneTextFrame::on_update_ui, this);
  Bind(wxEVT_SET_FOCUS, &QxBivaneTextFrame::on_set_focus, this);
  Bind(wxEVT_SHOW, &QxBivaneTextFrame::on_show, this);
  Bind(wxEVT_CLOSE_WINDOW, &QxBivaneTextFrame::on_close_window, this);
  // Skipping keeps the default size handling alive; Layout then fits the children to the new size.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    Layout();
  });
  Bind(QX_EVT_SOURCE_UPDATE, &QxBivaneTextFrame::on_source_update, this);
}

// Falls back to the first shown viewer when none has the focus, so a command still has a target
// after the user clicked in a bar. The result can be null, without a coordinator or without a
// shown viewer, and callers must test it.
QxDiffViewer* QxBivaneTextFrame::focused_viewer() const {
  if (!m_coordinator) return nullptr;
  QxDiffViewer* viewer = m_coordinator->get_focused_viewer();
  return viewer ? viewer : m_coordinator->get_first_shown_viewer();
}

// Accepts a null viewer, and a viewer without a window, and then leaves the focus where it is.
// That lets callers pass the result of focused_viewer() untested.
void QxBivaneTextFrame::focus_viewer(QxDiffViewer* viewer) {
  if (wxWindow* window = viewer ? viewer->get_window() : nullptr) window->SetFocus();
}

void QxBivaneTextFrame::request_refresh(int32_t level) {
  if (m_main_frame) m_main_frame->request_async_update(level);
}

// --- the menu commands in their order ------------------------------------------------------------

void QxBivaneTextFrame::on_menu(wxCommandEvent& event) {
  const int id = event.GetId();
  // Without a coordinator there is no focused viewer, and without a document there is no type, so
  // in both cases the catch-all ends in Skip() and the event travels on to the parent handlers.
  if (!m_document || !m_coordinator) {
    on_any_command(event);
    return;
  }
  // The name is looked up once for the helpers that test it below. They also fill first, second
  // and navigation, which hold meaningful values just in the branch whose helper returned true.
  const QelDescStr name = name_of(id);
  int32_t first = -1;
  int32_t second = -1;
  SQxNavigation navigation;
  if (qx_page_swap_slots(name, first, second)) {
    // The swap runs between begin_work and end_work on the coordinator; a new exit added between
    // them must still reach end_work.
    m_coordinator->begin_work(0);
    (void)m_document->swap_source_roles(first, second, m_coordinator);
    m_coordinator->end_work();
  } else if (const SQxPageSave* save = qx_page_save_command(name)) {
    save_command(*save);
  } else if (id == xrc("ID_FILE_IMPORT_PATCH")) {
    QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
    // Declared ahead of the pointer so that it outlives the realize call when no application
    // services supply a user interface.
    VqNoUserInterface silent;
    VqUserInterface* ui = application ? &application->get_user_interface() : &silent;
    (void)m_document->realize(QX_DIRECTION_INPUT, 2, QxOutputFormat::report_choice, nullptr, ui, nullptr);
    // The page selected after the import need not be this one, so the focus goes to the viewer of
    // whichever text page the main window now shows.
    if (auto* main = dynamic_cast<QxBivaneMainFrame*>(m_main_frame))
      if (QxBivaneTextFrame* current = qx_text_page_of(main->selected_page())) current->focus_viewer(current->focused_viewer());
  } else if (id == wxID_UNDO || id == wxID_REDO) {
    if (QxDiffViewer* viewer = focused_viewer()) id == wxID_UNDO ? viewer->undo() : viewer->redo();
  } else if (id == wxID_COPY || id == wxID_CUT || id == wxID_SELECTALL || id == wxID_PASTE) {
    edit_command(id, event);
  } else if (id == xrc("ID_EDIT_WRITE_MODE")) {
    toggle_write_mode();
  } else if (id == xrc("ID_EDIT_SEARCH") || id == xrc("ID_EDIT_REPLACE") || id == xrc("ID_EDIT_SEARCHNEXT") ||
             id == xrc("ID_EDIT_SEARCHPREVIOUS") || id == xrc("ID_VIEW_MORE_LANGUAGES")) {
    // The find and languages dialogs come with their own windows.
    (void)m_coordinator->show_message(qel_translate(u"Operation not available in this view.", kBivaneTextDomain).to_wx_string(),
                                      wxS("Quenmoor"), wxOK);
  } else if (id == xrc("ID_CLOSE_FIND_BOX")) {
    // No find dialog to hide yet.
  } else if (qx_page_navigation(name, navigation)) {
    // The viewer is fetched once, so the one that receives the focus is also the one the move
    // starts from. It may be null here, and is passed on as such.
    QxDiffViewer* viewer = focused_viewer();
    focus_viewer(viewer);
    (void)m_coordinator->go_to_group_from_current(navigation.unresolved_only, navigation.conflicts_only,
                                                  navigation.next, viewer);
  } else if (id == xrc("ID_BOOKMARK_TOGGLE") || id == xrc("ID_BOOKMARK_NEXT") || id == xrc("ID_BOOKMARK_PREVIOUS") ||
             id == xrc("ID_BOOKMARK_CLEAR")) {
    QxDiffViewer* viewer = focused_viewer();
    // Returning without Skip() consumes the command, so no parent handler sees it.
    if (!viewer) return;
    focus_viewer(viewer);
    const int64_t line = viewer->get_current_line();
    if (id == xrc("ID_BOOKMARK_TOGGLE"))
      viewer->toggle_bookmark(-2);
    else if (id == xrc("ID_BOOKMARK_NEXT"))
      viewer->next_bookmark(line);
    else if (id == xrc("ID_BOOKMARK_PREVIOUS"))
      viewer->previous_bookmark(line);
    else
      viewer->clear_bookmarks();
  } else if (id == xrc("ID_EDIT_XMLPRETTYPRINT") || id == xrc("ID_EDIT_XMLCOMPACT") || (id >= 6000 && id <= 6199)) {
    (void)m_document->execute_command(id, m_coordinator);
  } else if (qx_page_resolution_sides(name, first, second)) {
    // The sides encode three cases: a negative first side undoes the resolution, a first side
    // alone takes that side, and two sides take both in the given order. With first 0 and second
    // 2, for example, resolve_conflict_with_both(0, 2) is called.
    if (first < 0)
      m_coordinator->unresolve_conflict();
    else if (second < 0)
      m_coordinator->resolve_conflict(first);
    else
      m_coordinator->resolve_conflict_with_both(first, second);
  } else if (id == xrc("ID_VIEW_HORIZONTAL")) {
    // The command flips the current split: a horizontal one turns the argument false, any other
    // turns it true. A missing splitter counts as not horizontal and therefore also gives true.
    wxProportionalSplitterWindow* panes = splitter(2);
    set_orientation(!(panes && panes->GetSplitMode() == wxSPLIT_HORIZONTAL));
    request_refresh(0);
  } else if (id == xrc("ID_VIEW_DIFF3")) {
    const bool result_shown = QxDocumentKind::is_comparison(m_kind) && m_output_notebook &&
                              m_output_notebook->is_page_shown(xrc("fnMergeFile3Pane"));
    set_display_mode(qx_kind_for(!result_shown, m_ancestor_shown ? 2 : 3));
    request_refresh(0);
  } else if (id == xrc("ID_VIEW_SWAP_2_3")) {
    swap_two_three();
  } else if (id == xrc("ID_VIEW_COMPARISON_STATS")) {
    (void)m_document->show_statistics(false, m_coordinator);
  } else if (id == xrc("ID_EDIT_SESSION_OPTIONS")) {
    (void)m_document->show_options_sets_dialog(m_coordinator, 0);
  } else if (qx_decode_source_command(id).in_range || id == kQxLastSourceCommand) {
    on_source_command(event);
  } else {
    on_any_command(event);
  }
}

// The catch-all for scripted commands. It consumes the event once a viewer's object has been asked
// to execute it, whatever the outcome. If the type does not know the command, or no viewer or
// object is there, the event is skipped on to the parents.
void QxBivaneTextFrame::on_any_command(wxCommandEvent& event) {
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  if (type && type->has_command(event.GetId())) {
    if (QxDiffViewer* viewer = focused_viewer())
      if (IQxApplicativeObject* object = viewer->get_applicative_object()) {
        (void)object->execute(event.GetId());
        return;
      }
  }
  event.Skip();
}

// Unlike on_menu, this handler does not try the scripted commands: a button that is neither the
// validation, a browse button nor a source command is skipped to the parents.
void QxBivaneTextFrame::on_button(wxCommandEvent& event) {
  const int id = event.GetId();
  if (id == xrc("ID_VALIDATE_URL")) {
    validate_source_fields();
    return;
  }
  // Builds the names ID_BROWSE_BTN0 to ID_BROWSE_BTN3, one for each of the four source slots, and
  // hands a match to the same handler as the source menu commands.
  for (int number = 0; number < 4; ++number)
    if (id == xrc(wxString::Format("ID_BROWSE_BTN%d", number).utf8_str())) {
      on_source_command(event);
      return;
    }
  if (qx_decode_source_command(id).in_range || id == kQxLastSourceCommand) {
    on_source_command(event);
    return;
  }
  event.Skip();
}

void QxBivaneTextFrame::on_text_enter(wxCommandEvent& event) {
  const int id = event.GetId();
  // Enter in one of the four file name fields has the same effect as the validation button; Enter
  // elsewhere may still be a scripted command.
  for (const char* name : {"ID_FILE1_NAME", "ID_FILE2_NAME", "ID_FILE0_NAME", "ID_FILE3_NAME"})
    if (id == xrc(name)) {
      validate_source_fields();
      return;
    }
  on_any_command(event);
}

// Questions and messages go to the coordinator, or to a silent interface when there is none. Note
// the order: this method takes mode before format and direction last, while realize wants
// direction first. The caller gets the plain error code.
int32_t QxBivaneTextFrame::save_document(int32_t mode, int32_t format, int32_t direction) {
  if (!m_document) return QEL_ERR_BAD_STATE;
  VqNoUserInterface silent;
  VqUserInterface* ui = m_coordinator ? static_cast<VqUserInterface*>(m_coordinator) : &silent;
  return m_document->realize(direction, mode, format, nullptr, ui, nullptr).code();
}

// Saves first and then acts on the window according to the command's entry in the save table. The
// closing calls come last in their branches, so no member of the page is touched after them.
void QxBivaneTextFrame::save_command(const SQxPageSave& save) {
  const int32_t result = save_document(save.mode, save.format);
  // A failed save stops here, so neither the page nor the window is closed over unsaved work.
  if (qel_is_error(result) || !m_main_frame) return;
  const bool locked = locked_ui();
  switch (save.after) {
    case QxAfterSave::nothing:
      break;
    case QxAfterSave::close_window_if_locked:
      if (locked) (void)m_main_frame->close();
      break;
    case QxAfterSave::close_window_or_update_titles:
      if (locked)
        (void)m_main_frame->close();
      else
        m_main_frame->update_titles(this);
      break;
    case QxAfterSave::close_page:
      (void)m_main_frame->close_view(this);
      break;
  }
}

void QxBivaneTextFrame::toggle_write_mode() {
  // The new state is the opposite of the document's own, not of the control's, so the two cannot
  // drift apart over repeated clicks. After a cancelled change the refresh lets the controls be
  // queried again.
  const bool read_only = QxDocumentKind::is_read_only(m_document->kind());
  const QelSavedError result = m_document->set_read_only(!read_only, m_coordinator);
  if (result.code() == QEL_ERR_CANCELED) request_refresh(0);
}

void QxBivaneTextFrame::edit_command(int32_t id, wxCommandEvent& event) {
  // A focused combo box takes priority over the viewers. Without this test, copying while typing a
  // path would act on a viewer, since focused_viewer() falls back to the first shown one.
  if (wxComboBox* combo = focused_combo_box()) {
    // The field's own handler does what the keys would.
    if (id == wxID_COPY)
      combo->Copy();
    else if (id == wxID_CUT)
      combo->Cut();
    else if (id == wxID_PASTE)
      combo->Paste();
    else
      combo->SelectAll();
    return;
  }
  QxDiffViewer* viewer = focused_viewer();
  if (!viewer) return;
  if (id == wxID_COPY) {
    viewer->copy();
  } else if (id == wxID_CUT) {
    viewer->cut();
  } else if (id == wxID_SELECTALL) {
    // The focus moves first so that the selection appears in the viewer that the next edit command
    // will address.
    focus_viewer(viewer);
    viewer->select_all();
  } else if (IQxApplicativeObject* object = viewer->get_applicative_object()) {
    (void)object->execute(wxID_PASTE);
  } else {
    // A viewer without an applicative object cannot paste, so the event is left to the parent
    // handlers.
    event.Skip();
  }
}

void QxBivaneTextFrame::swap_two_three() {
  QxClientConfiguration* settings = configuration();
  if (QxDocumentKind::is_single_source(m_kind)) {
    // A comparison of the remembered number of panes in this page.
    if (!m_main_frame) return;
    // A copy, so changing its kind below leaves the open document's options as they were.
    QxBivaneDocumentSOptions options = m_document->get_full_options().options;
    // Without settings the count starts from 0, which the helper maps to a usable number of
    // sources, and the new comparison starts as a merge.
    const int32_t count = qx_comparison_source_count(settings ? settings->open_merge_dlg_lu().last_nb_of_sources : 0);
    const bool merge = settings ? settings->app_options().start_comparisons_as_merge : true;
    options.kind = qx_kind_for(!merge, count);
    QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
    QelSmartPtr<QxBivaneDocument> made;
    int32_t result = application ? application->get_or_load_document(made, options, false,
                                                                     m_document->get_all_documents_options(),
                                                                     m_document->get_sources_cache())
                                 : QEL_ERR_BAD_STATE;
    // Showing another document in this view may destroy the page. The weak reference turns null in
    // that case, and the refresh, which reads members, is then skipped.
    wxWeakRef<wxWindow> alive(this);
    if (!qel_is_error(result) && made) result = m_main_frame->show_document_in_view(this, made.get(), true).code();
    if (alive && qel_is_error(result)) request_refresh(0);
    return;
  }
  // The count flips between two and three while the read-only or merge nature is kept: a read-only
  // three-way page asks for the read-only kind with 2 sources, and a two-way merge for the merge
  // kind with 3.
  const bool three = QxDocumentKind::is_three_way(m_kind);
  const int32_t count = three ? 2 : 3;
  // Remembered for the branch above, which reads it when a single-source page is turned into a
  // comparison.
  if (settings) settings->open_merge_dlg_lu().last_nb_of_sources = count;
  const int32_t kind = qx_kind_for(QxDocumentKind::is_read_only(m_kind), count);
  const QelSavedError changed = m_document->change_kind(kind, m_coordinator);
  // The display follows after the document has accepted the new kind. On failure the panes stay as
  // they are and the controls are just queried again.
  if (qel_is_error(changed.code()))
    request_refresh(0);
  else
    set_display_mode(kind);
}

// --- update UI -------------------------------------------------------------------------------

void QxBivaneTextFrame::on_update_ui(wxUpdateUIEvent& event) {
  // Update events sent by the page itself are ignored. CommandTarget::query sets no event object,
  // so its requests pass this test.
  if (event.GetEventObject() == this || !m_document_watch.is_attached() || !m_coordinator || !m_document) return;
  const int id = event.GetId();
  // Everything the rules need is gathered into one plain structure, so qx_page_update_ui can
  // decide without touching a window.
  SQxPageFacts facts;
  facts.has_document = true;
  facts.locked = locked_ui();
  facts.kind = m_document->kind();
  facts.folders = m_document->works_on_folders();
  // Plain file documents can be written whatever their kind; folder documents need a comparison
  // kind.
  facts.can_write = !facts.folders || QxDocumentKind::is_comparison(facts.kind);
  facts.ancestor_shown = m_ancestor_shown;
  wxProportionalSplitterWindow* panes = splitter(2);
  facts.stacked = panes && panes->GetSplitMode() == wxSPLIT_HORIZONTAL;
  QxClientConfiguration* settings = configuration();
  facts.show_logs = settings && settings->app_options().show_logs;
  for (int32_t slot = 0; slot < 4; ++slot) {
    facts.result_allowed[slot] = m_document->role_applies(slot);
    facts.is_output[slot] = m_document->get_full_options().options.source(slot).output;
  }
  QxPageUiCommand command = QxPageUiCommand::other;
  const SQxSourceCommand source = qx_decode_source_command(id);
  const QxBivaneDocumentType* type = m_document->get_document_type();
  // The order matters: the particular source items are tested before the general in_range test at
  // the end of the chain, which would otherwise claim them all as browse actions.
  if (source.in_range && source.item == QxSourceItem::kSelectAsResult) {
    command = QxPageUiCommand::result_location;
  } else if (source.in_range && source.item == QxSourceItem::kOutputOptions) {
    command = QxPageUiCommand::output_options;
  } else if (source.in_range && source.item >= 10) {
    command = QxPageUiCommand::other_source;
  } else if (id == xrc("ID_EDIT_WRITE_MODE")) {
    command = QxPageUiCommand::write_mode;
  } else if (id == xrc("ID_FILE_CLOSE")) {
    command = QxPageUiCommand::file_close;
  } else if (id == xrc("ID_VIEW_DIFF3")) {
    command = QxPageUiCommand::view_diff3;
  } else if (id == xrc("ID_VIEW_HORIZONTAL")) {
    command = QxPageUiCommand::view_horizontal;
  } else if (id == xrc("ID_VIEW_SWAP_2_3")) {
    command = QxPageUiCommand::view_swap_2_3;
  } else if (id == xrc("ID_VIEW_LOGS")) {
    command = QxPageUiCommand::view_logs;
  } else if (type && type->has_command(id)) {
    // A command of this document's type is answered by the viewer's own object, bypassing the
    // shared rules. Without such an object the command stays "other" and is judged by those rules.
    QxDiffViewer* viewer = focused_viewer();
    IQxApplicativeObject* object = viewer ? viewer->get_applicative_object() : nullptr;
    if (object) {
      // The value 2 means that the command has no check state. It is preset so that an object
      // leaving it alone does not put a check mark on the item; 1 means checked and 0 unchecked.
      int32_t check = 2;
      event.Enable(object->query(id, &check));
      if (check != 2) event.Check(check == 1);
      return;
    }
  } else if (any_type_has_command(id)) {
    command = QxPageUiCommand::other_type_script;
  } else if (source.in_range) {
    command = QxPageUiCommand::browse_action;
  }
  const SQxPageUiState state = qx_page_update_ui(command, source.slot, facts);
  event.Enable(state.enable);
  // A negative check leaves the item's mark untouched, and a null label leaves its text untouched.
  if (state.check >= 0) event.Check(state.check == 1);
  if (state.label) event.SetText(qel_translate(state.label, kBivaneTextDomain).to_wx_string());
}

// --- the window's own events -------------------------------------------------------------------

void QxBivaneTextFrame::on_set_focus(wxFocusEvent& event) {
  event.Skip();
  // The page holds no text of its own, so the focus it receives is passed on to a viewer. With no
  // viewer available it stays here.
  focus_viewer(focused_viewer());
}

void QxBivaneTextFrame::on_show(wxShowEvent& event) {
  event.Skip();
  // The show event also arrives when the page appears; the coordinator is told just about the
  // hiding.
  if (!event.IsShown() && m_coordinator) m_coordinator->page_hidden();
}

void QxBivaneTextFrame::on_close_window(wxCloseEvent& event) {
  // request_close runs first in every case. Its refusal stops the closing if the event may be
  // vetoed; a forced close goes on regardless, and the skipped event reaches the default handling.
  if (qel_is_error(request_close(nullptr)) && event.CanVeto()) {
    event.Veto();
    return;
  }
  event.Skip();
}

// --- the main window's questions -----------------------------------------------------------------

void QxBivaneTextFrame::update_accelerators(QxBivaneMainFrame* main_window) {
  // A document without a type still rebuilds the table, with null in place of the type's own
  // commands.
  if (!m_coordinator || !main_window || !m_document) return;
  const QxBivaneDocumentType* type = m_document->get_document_type();
  try {
    main_window->rebuild_accelerators(type ? &type->get_table() : nullptr);
  } catch (const QelError& error) {
    // The former table stays; the reason goes to the page's log.
    m_coordinator->log_error(QelSavedError(error), wxString(), wxDateTime::Now());
  }
}

// Sends a synthetic menu event through the page's handler, so a command run by code takes the same
// path through on_menu as a click. The result is true even if no handler took the event.
bool QxBivaneTextFrame::run_menu_command(int32_t id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  (void)GetEventHandler()->ProcessEvent(event);
  return true;
}

QelVariant QxBivaneTextFrame::CommandTarget::execute(int32_t command) {
  (void)m_page.run_menu_command(command);
  QelVariant none;
  none.reset();
  return none;
}

bool QxBivaneTextFrame::CommandTarget::query(int32_t command, int32_t* check) {
  wxUpdateUIEvent event(command);
  // Disabled is the starting answer, so a command that no handler judges, or one asked while the
  // page lacks its document, is reported as unavailable.
  event.Enable(false);
  (void)m_page.GetEventHandler()->ProcessEvent(event);
  // Uses the same three values as the viewers' objects: 2 when no handler set a check state,
  // otherwise 1 or 0.
  if (check) *check = !event.GetSetChecked() ? 2 : event.GetChecked() ? 1 : 0;
  return event.GetEnabled();
}

bool QxBivaneTextFrame::find_command_id(const QelDescStr& name, int32_t& id) const {
  // Set before the early return, so the caller finds -1 whenever the result is false.
  id = -1;
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  if (!type) return false;
  id = type->find_command(name);
  return id != -1;
}

int32_t QxBivaneTextFrame::search(const QxFindReplaceEngine::SOptions& options, int32_t action,
                                  QxFindReplaceEngine::SSearchState& state, wxWindow* dialog) {
  // Messages belong to the dialog while it is visible, so they appear over it; otherwise the page
  // is their parent.
  wxWindow* parent = dialog && dialog->IsShown() ? dialog : this;
  QxDiffViewer* viewer = focused_viewer();
  if (!viewer || !viewer->can_find(action, options.flags())) {
    (void)VqMessageBox(qel_translate(u"Operation not available in this view.", kBivaneTextDomain).to_wx_string(),
                       wxS("Quenmoor"), QX_MB_OK, parent);
    return QEL_ERR_NOT_SUPPORTED;
  }
  const int32_t result = viewer->find(options, action, state);
  // A cancelled search ends silently, while other errors show the message. The code is returned in
  // both cases, so the caller can tell them apart.
  if (qel_is_error(result) && result != QEL_ERR_CANCELED)
    (void)VqMessageBox(qel_translate(u"Not found", kBivaneTextDomain).to_wx_string(), wxS("Quenmoor"), QX_MB_OK,
                       parent);
  return result;
}

// --- the coordinator's requests ------------------------------------------------------------------

void QxBivaneTextFrame::current_pane_changed(int32_t) { request_refresh(1); }

// Both arguments are ignored: the question is the same for any conflict. An answer other than Yes
// returns false.
bool QxBivaneTextFrame::confirm_discard_hand_edits(int32_t, int32_t) {
  wxMessageDialog question(this,
                           qel_translate(u"You changed the result of one or more conflicts by hand, do you want to "
                                         u"loose these modifications and continue new resolution action?",
                                         kBivaneTextDomain)
                               .to_wx_string(),
                           qel_translate(u"Message", kBivaneTextDomain).to_wx_string(), wxYES_NO);
  return question.ShowModal() == wxID_YES;
}

void QxBivaneTextFrame::document_state_changed(bool) {
  if (!m_main_frame) return;
  m_main_frame->update_titles(this);
  // The titles are updated for a page in the background too, but the focus moves just for the
  // current view; otherwise a hidden page would pull it away from the one in use.
  if (m_main_frame->get_current_view() == this) {
    focus_viewer(focused_viewer());
    request_refresh(0);
  }
}

// --- the document's events -----------------------------------------------------------------------

void QxBivaneTextFrame::on_document_options_changed(QxBvDocument*, const QxBivaneDocumentDocOptionsChangedEvent& event) {
  if (!m_document) return;
  // Reloaded sources may have changed the document's kind, so the panes are arranged anew before
  // the bars and viewers are brought up to date.
  if (event.sources_reloaded) set_display_mode(m_document->kind());
  if (event.saving_settings_changed) fill_source_bars();
  request_refresh(0);
  // Repaints the viewers of the slots that the document's present kind uses, skipping slots whose
  // window does not exist.
  for (int32_t slot = 0; slot < 4; ++slot)
    if (m_viewer_windows[slot] && m_document->role_applies(slot)) m_viewer_windows[slot]->Refresh();
}

void QxBivaneTextFrame::on_document_reopened(QxBvDocument*, const QxBivaneDocumentReopenedEvent&) {
  fill_source_bars();
  if (m_main_frame) m_main_frame->update_titles(this);
  request_refresh(0);
}

// Applies the options to this page first, then lets the main window update its languages for it.
void QxBivaneTextFrame::on_display_options_changed(QxBvDocument*) {
  apply_display_options();
  if (m_main_frame) m_main_frame->update_languages(this);
}

void QxBivaneTextFrame::on_document_state_changed(QxBvDocument*) { request_refresh(2); }
