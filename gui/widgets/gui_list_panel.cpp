/*
 * Builds the list panel from its XRC resource and keeps the rows, the key list and the keyed
 * collection in step while the user edits. List and button events go through the event tables to a
 * handler, which finds the first selected row, turns it into a key with key_at, asks the action
 * what to do, stores the answer in the collection and re-reads the affected cells. Rows and keys
 * are paired by position alone, so a change to one must be matched in the other before the next
 * lookup. The action and the collection are borrowed pointers, checked before the handlers use
 * them.
 */
#include "gui/widgets/gui_list_panel.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include "app/app_list_rules.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/widgets/gui_helpers.h"

// The class factory uses the default constructor, which loads no resource and creates no list.
wxIMPLEMENT_DYNAMIC_CLASS(QxAdvancedListPanel, wxPanel);

// XRCID gives the same number for the same name, so these entries match the list that create_list
// makes under "ID_LIST". The derived table below is searched first, then this one.
wxBEGIN_EVENT_TABLE(QxAdvancedListPanel, wxPanel)
  EVT_LIST_ITEM_ACTIVATED(XRCID("ID_LIST"), QxAdvancedListPanel::on_item_activated)
  EVT_LIST_ITEM_SELECTED(XRCID("ID_LIST"), QxAdvancedListPanel::update_buttons)
  EVT_LIST_ITEM_DESELECTED(XRCID("ID_LIST"), QxAdvancedListPanel::update_buttons)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(QxConfigAdvancedListPanel, QxAdvancedListPanel)
  EVT_LIST_ITEM_CHECKED(XRCID("ID_LIST"), QxConfigAdvancedListPanel::on_item_checked)
  EVT_LIST_ITEM_UNCHECKED(XRCID("ID_LIST"), QxConfigAdvancedListPanel::on_item_checked)
  EVT_BUTTON(XRCID("ID_NEW"), QxConfigAdvancedListPanel::on_new)
  EVT_BUTTON(XRCID("ID_IMPORT"), QxConfigAdvancedListPanel::on_import)
  EVT_BUTTON(XRCID("ID_EXPORT"), QxConfigAdvancedListPanel::on_export)
  EVT_BUTTON(XRCID("ID_EDIT"), QxConfigAdvancedListPanel::on_edit)
  EVT_BUTTON(XRCID("ID_REMOVE"), QxConfigAdvancedListPanel::on_remove)
  EVT_BUTTON(XRCID("ID_MOVE_UP"), QxConfigAdvancedListPanel::on_move)
  EVT_BUTTON(XRCID("ID_MOVE_DOWN"), QxConfigAdvancedListPanel::on_move)
  EVT_BUTTON(XRCID("ID_AUTO_DETECT"), QxConfigAdvancedListPanel::on_auto_detect)
wxEND_EVENT_TABLE()

namespace {

// The list's styles: multiple selection and full-row highlighting.
constexpr long kListStyle = 0x2020;
// Focused and selected.
constexpr long kFocusedSelected = wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED;

}  // namespace

// ---- the panel

QxAdvancedListPanel::QxAdvancedListPanel() = default;

QxAdvancedListPanel::QxAdvancedListPanel(wxWindow* parent, bool show_new, bool show_edit, bool show_remove,
                                         bool show_move, bool show_auto_detect, bool checkable, bool show_import,
                                         bool show_export)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              wxASCII_STR(wxPanelNameStr)),
      m_parentWindow(parent),
      m_showNew(show_new),
      m_showEdit(show_edit),
      m_showRemove(show_remove),
      m_showMove(show_move),
      m_showAutoDetect(show_auto_detect),
      m_checkable(checkable),
      m_showImport(show_import),
      m_showExport(show_export),
      m_editable(true) {
  // The resource must already be loaded into the global wxXmlResource. When a check here fails,
  // the constructor returns early and the panel stays without a list, which is why later code
  // tests get_list for null.
  wxPanel* loaded = wxXmlResource::Get()->LoadPanel(this, "fnAdvancedListPanel");
  wxCHECK_RET(loaded, "the resource fnAdvancedListPanel is not loaded");
  wxWindow* placeholder = find_control_by_name(loaded, "ID_PANEL");
  wxCHECK_RET(placeholder, "the resource fnAdvancedListPanel has no ID_PANEL");
  // The list is put into its placeholder before the sizer work, so that Fit below measures the
  // panel with the list in it.
  create_list(placeholder);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(loaded, 1, wxEXPAND, 0);
  SetSizer(sizer);
  // The resource must hold all eight buttons, including those to be hidden, since show_button
  // looks each one up before it shows or hides it.
  show_button("ID_NEW", m_showNew);
  show_button("ID_EDIT", m_showEdit);
  show_button("ID_REMOVE", m_showRemove);
  show_button("ID_MOVE_UP", m_showMove);
  show_button("ID_MOVE_DOWN", m_showMove);
  show_button("ID_AUTO_DETECT", m_showAutoDetect);
  show_button("ID_IMPORT", m_showImport);
  show_button("ID_EXPORT", m_showExport);
  // Fit comes after the buttons are hidden, so the panel's size leaves no room for them.
  Fit();
  Layout();
}

void QxAdvancedListPanel::show_button(const char* name, bool show) {
  wxWindow* button = find_control_by_name(this, name);
  wxCHECK_RET(button, "a button of the list panel is missing");
  // Going through the containing sizer hides the button and takes its space out of the layout. The
  // search need not be recursive, because this sizer holds the button directly.
  if (wxSizer* sizer = button->GetContainingSizer())
    sizer->Show(button, show, false);
  else
    button->Show(show);
}

void QxAdvancedListPanel::create_list(wxWindow* placeholder) {
  auto* list = new VqCheckedListCtrl;
  // The no-checkboxes flag is added to the common style only for a list that is not checkable.
  const long style = m_checkable ? kListStyle : kListStyle | VQ_CLC_NO_CHECKBOXES;
  list->Create(placeholder, XRCID("ID_LIST"), wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator,
               wxString());
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(list, 1, wxEXPAND, 0);
  placeholder->SetSizer(sizer);
  placeholder->Layout();
}

VqCheckedListCtrl* QxAdvancedListPanel::get_list() {
  return dynamic_cast<VqCheckedListCtrl*>(find_control_by_name(this, "ID_LIST"));
}

// The search starts before row 0 and stops at the first hit. With rows 2 and 5 selected it gives
// 2, so Edit, Remove, the moves and Export act on row 2 alone.
long QxAdvancedListPanel::get_selected_index() {
  VqCheckedListCtrl* list = get_list();
  return list ? list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
}

void QxAdvancedListPanel::fit_columns(VqCheckedListCtrl* list) {
  if (!list) return;
  for (int column = 0; column < list->GetColumnCount(); ++column) list->SetColumnWidth(column, 0);
}

void QxAdvancedListPanel::enable_control(const char* name, bool enable) { (void)enable_xrc_window(name, this, enable); }

// This sets the buttons without looking at the selection. A later update_buttons sets Edit and the
// moves again from the selection and m_editable, which is why load_items should follow this call.
void QxAdvancedListPanel::set_editable(bool editable) {
  if (m_showAutoDetect) enable_auto_detect(editable);
  if (m_showEdit) enable_edit(editable);
  if (m_showImport) enable_import(editable);
  if (m_showNew) enable_new(editable);
  if (m_showMove) enable_move(editable);
  m_editable = editable;
}

// Runs for selection events and also directly from load_items with a blank event. Skip lets other
// handlers see the event too.
void QxAdvancedListPanel::update_buttons(wxListEvent& event) {
  event.Skip();
  VqCheckedListCtrl* list = get_list();
  if (!list) return;
  const SQxListButtonStates states =
      qx_list_button_states(list->GetSelectedItemCount(), static_cast<int32_t>(get_selected_index()),
                            list->GetItemCount(), m_editable);
  enable_edit(states.edit);
  enable_export(states.export_);
  enable_remove(states.remove);
  // The two moves get separate answers here, while enable_move sets both alike.
  enable_control("ID_MOVE_UP", states.move_up);
  enable_control("ID_MOVE_DOWN", states.move_down);
}

// Sends the same event as a click on Edit, so a derived class needs only its ID_EDIT handler. It
// starts at GetEventHandler so that handlers pushed onto the window get it first.
void QxAdvancedListPanel::on_item_activated(wxListEvent&) {
  if (!m_editable) return;
  wxCommandEvent edit(wxEVT_BUTTON, XRCID("ID_EDIT"));
  edit.SetEventObject(this);
  GetEventHandler()->ProcessEvent(edit);
}

// ---- the owner's defaults

void QxConfigAdvancedListPanel::CALAction::prepare_column(QxConfigAdvancedListPanel*, int) {}
// False makes add_item return before anything is stored or a row is added; import_item's default
// works the same way.
bool QxConfigAdvancedListPanel::CALAction::create_item(QxConfigAdvancedListPanel*, Member&, QelDescStr&) {
  return false;
}
bool QxConfigAdvancedListPanel::CALAction::import_item(QxConfigAdvancedListPanel*, Member&, QelDescStr&) {
  return false;
}
// False leaves both the entry and its row in place, so removal needs an action that overrides
// this.
bool QxConfigAdvancedListPanel::CALAction::confirm_remove(QxConfigAdvancedListPanel*, const QelDescStr&) {
  return false;
}
// False ends on_item_checked before it stores or refreshes anything.
bool QxConfigAdvancedListPanel::CALAction::check_item(QxConfigAdvancedListPanel*, IQxConfigurationObject*, Member&,
                                                      const QelDescStr&, bool) {
  return false;
}
// False means nothing changed, so the list is not reloaded.
bool QxConfigAdvancedListPanel::CALAction::auto_detect(QxConfigAdvancedListPanel*, QxConfig&) { return false; }
void QxConfigAdvancedListPanel::CALAction::export_item(QxConfigAdvancedListPanel*, IQxConfigurationObject*,
                                                       const QelDescStr&) {}

// ---- the panel over a collection

QxConfigAdvancedListPanel::QxConfigAdvancedListPanel(wxWindow* parent, bool show_new, bool show_edit,
                                                     bool show_remove, bool show_move, bool show_auto_detect,
                                                     bool checkable, bool show_import, bool show_export,
                                                     CALAction* action)
    : QxAdvancedListPanel(parent, show_new, show_edit, show_remove, show_move, show_auto_detect, checkable,
                          show_import, show_export),
      m_action(action) {}

// Neither the action nor the collection is deleted here; their owner must keep them alive while
// the panel can still get events.
QxConfigAdvancedListPanel::~QxConfigAdvancedListPanel() {
  m_columns.clear();
  m_keys.clear();
}

// Walks from the front, so row i takes i + 1 comparisons. An index of -1 or one past the last key
// matches nothing and gives a default string. The key is returned by value and stays usable after
// m_keys changes.
QelDescStr QxConfigAdvancedListPanel::key_at(long index) const {
  long at = 0;
  for (const QelDescStr& key : m_keys)
    if (at++ == index) return key;
  return QelDescStr();
}

// Needs an action; the callers have checked for one before they get here.
wxString QxConfigAdvancedListPanel::cell_text(const QelDescStr& key, int column) {
  QelDescStr text;
  m_action->get_cell_text(this, key, column, text);
  return text.to_wx_string();
}

// Call this once, before load_items: it inserts columns and removes none, and rows get their texts
// by the list's column count. The result is QEL_OK even when the list or the action is absent.
void QxConfigAdvancedListPanel::load_columns(int32_t& result) {
  result = QEL_OK;
  VqCheckedListCtrl* list = get_list();
  if (!list || !m_action) return;
  m_columns.clear();
  m_action->get_columns(this, m_columns);
  for (size_t i = 0; i < m_columns.size(); ++i) {
    // The position in m_columns is also the list's column number and the number the action gets in
    // get_cell_text and prepare_column.
    const int column = static_cast<int>(i);
    list->InsertColumn(column, m_columns[i].title.to_wx_string(), 0, -1);
    list->SetColumnMarkup(column, m_columns[i].markup != 0);
  }
}

// Rebuilds the rows from a fresh set of keys, whose order becomes the row order. The columns must
// be there already. As in load_columns, the result is QEL_OK on every path.
void QxConfigAdvancedListPanel::load_items(int32_t& result) {
  result = QEL_OK;
  VqCheckedListCtrl* list = get_list();
  if (!list || !m_action) return;
  m_keys.clear();
  m_action->get_keys(this, m_keys);
  // Freeze must be paired with Thaw, so no return may be put between them.
  list->Freeze();
  list->DeleteAllItems();
  // append_row takes its key from the current row count, which runs 0, 1, 2 and so on from the
  // emptied list.
  for (uint32_t row = 0; row < m_keys.count(); ++row) append_row(list);
  fit_columns(list);
  if (m_keys.count() > 0) list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  wxListEvent none;
  // Called directly so that the buttons are also set when there are no keys and no row was
  // selected above.
  update_buttons(none);
  list->Thaw();
}

// The key must already be in m_keys at the position the row will take. With 3 rows the new one
// gets index 3 and the fourth key.
void QxConfigAdvancedListPanel::append_row(VqCheckedListCtrl* list) {
  const long index = list->GetItemCount();
  const QelDescStr key = key_at(index);
  list->InsertItem(index, cell_text(key, 0));
  fill_row_columns(index, key, list);
}

void QxConfigAdvancedListPanel::refresh_row(long index, VqCheckedListCtrl* list) {
  const QelDescStr key = key_at(index);
  list->SetItem(index, 0, cell_text(key, 0));
  fill_row_columns(index, key, list);
}

// Starts at column 1 because both callers have set column 0 themselves. The check state is asked
// from the action, not kept in the panel.
void QxConfigAdvancedListPanel::fill_row_columns(long index, const QelDescStr& key, VqCheckedListCtrl* list) {
  for (int column = 1; column < list->GetColumnCount(); ++column)
    list->SetItem(index, column, cell_text(key, column));
  list->Check(index, m_action->is_checked(this, key));
}

// Re-reads the columns marked refresh_on_change in every row, since a change to one entry may
// alter what others show. Keys and rows are walked side by side, so there must be a row for each
// key when this runs.
void QxConfigAdvancedListPanel::refresh_dynamic_columns() {
  VqCheckedListCtrl* list = get_list();
  if (!list || !m_action) return;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (!m_columns[i].refresh_on_change) continue;
    const int column = static_cast<int>(i);
    // Called once per column, before its cells are read, so the action can work out shared data
    // first.
    m_action->prepare_column(this, column);
    long row = 0;
    for (const QelDescStr& key : m_keys) {
      list->SetItem(row, column, cell_text(key, column));
      // The check box is refreshed along with column 0 and stays as it is when that column is not
      // marked.
      if (column == 0) list->Check(row, m_action->is_checked(this, key));
      ++row;
    }
  }
}

// Needs a collection; the handlers test m_config before they call this.
void QxConfigAdvancedListPanel::store(const QelDescStr& key, const Member& member) {
  if (member) m_config->set_member(key, member.get());
}

// Serves both checking and unchecking; the event's integer tells the action which. The veto comes
// first, so a panel that is not editable never reaches the action.
void QxConfigAdvancedListPanel::on_item_checked(wxListEvent& event) {
  if (!m_editable) {
    event.Veto();
    return;
  }
  VqCheckedListCtrl* list = get_list();
  const long row = get_selected_index();
  if (!list || !m_config || !m_action || row < 0) return;
  const QelDescStr key = key_at(row);
  Member member = m_config->get_member(key, true);
  Member replacement;
  if (!m_action->check_item(this, member.get(), replacement, key, event.GetInt() != 0)) return;
  store(key, replacement);
  // Re-reads the check state as well, so the box ends up showing what is_checked answers.
  refresh_row(row, list);
  refresh_dynamic_columns();
}

void QxConfigAdvancedListPanel::on_edit(wxCommandEvent&) {
  VqCheckedListCtrl* list = get_list();
  const long row = get_selected_index();
  if (!list || !m_config || !m_action || row < 0) return;
  const QelDescStr key = key_at(row);
  QelDescStr key_copy = key;
  Member member = m_config->get_member(key, true);
  Member replacement;
  if (!m_action->edit_item(this, member.get(), replacement, key, key_copy)) return;
  // The replacement goes under the original key, so the row keeps its place and its pairing in
  // m_keys.
  store(key, replacement);
  refresh_row(row, list);
  refresh_dynamic_columns();
  fit_columns(list);
}

void QxConfigAdvancedListPanel::add_item(bool import) {
  VqCheckedListCtrl* list = get_list();
  if (!list || !m_config || !m_action) return;
  QelDescStr key;
  Member member;
  const bool store_it =
      import ? m_action->import_item(this, member, key) : m_action->create_item(this, member, key);
  if (!store_it) return;
  store(key, member);
  // Refreshed before the key is added, while keys and rows still match. With 3 rows, a fourth key
  // at this point would make the refresh write to row 3, which does not exist yet.
  refresh_dynamic_columns();
  // The key goes in before append_row, which looks it up by position.
  m_keys.push_back(key);
  append_row(list);
  fit_columns(list);
}

void QxConfigAdvancedListPanel::on_new(wxCommandEvent&) { add_item(false); }
void QxConfigAdvancedListPanel::on_import(wxCommandEvent&) { add_item(true); }

void QxConfigAdvancedListPanel::on_remove(wxCommandEvent&) {
  VqCheckedListCtrl* list = get_list();
  const long row = get_selected_index();
  if (!list || !m_config || !m_action || row < 0) return;
  const QelDescStr key = key_at(row);
  if (!m_action->confirm_remove(this, key)) return;
  m_config->remove_member(key);
  long at = 0;
  for (auto it = m_keys.begin(); it != m_keys.end(); ++it, ++at)
    if (at == row) {
      // Erasing makes the iterator invalid, so the loop must end here.
      m_keys.erase(it);
      break;
    }
  list->DeleteItem(row);
  // Gets the count after the deletion, so the answer refers to the rows that are left. A negative
  // answer selects nothing.
  const int32_t next = qx_selection_after_remove(static_cast<int32_t>(row), list->GetItemCount());
  if (next >= 0) list->SetItemState(next, kFocusedSelected, kFocusedSelected);
  // Compacting can change the keys, so they are read again; otherwise later lookups would use keys
  // from before it.
  if (m_config->has_automatic_keys()) {
    m_config->compact();
    m_keys.clear();
    m_action->get_keys(this, m_keys);
  }
  refresh_dynamic_columns();
  fit_columns(list);
}

void QxConfigAdvancedListPanel::on_move(wxCommandEvent& event) {
  VqCheckedListCtrl* list = get_list();
  const long row = get_selected_index();
  if (!list || !m_config || !m_action || row < 0) return;
  // With 4 rows, moving row 0 up gives -1 and moving row 3 down gives 4; both are refused below.
  const long target = event.GetId() == XRCID("ID_MOVE_UP") ? row - 1 : row + 1;
  if (target < 0 || target >= list->GetItemCount()) return;
  // The collection swaps its entries while m_keys stays as it is, so both rows are read again
  // under their old keys.
  m_config->swap_members(key_at(row), key_at(target));
  refresh_dynamic_columns();
  refresh_row(row, list);
  refresh_row(target, list);
  list->SetItemState(target, kFocusedSelected, kFocusedSelected);
}

// Detection may change the set of keys, so the whole list is reloaded, which also selects the
// first row.
void QxConfigAdvancedListPanel::on_auto_detect(wxCommandEvent&) {
  if (!m_config || !m_action || !m_action->auto_detect(this, *m_config)) return;
  refresh_dynamic_columns();
  int32_t result = QEL_OK;
  load_items(result);
}

// Needs no list check of its own, because get_selected_index gives -1 without one. Nothing is
// stored or refreshed afterwards.
void QxConfigAdvancedListPanel::on_export(wxCommandEvent&) {
  const long row = get_selected_index();
  if (!m_config || !m_action || row < 0) return;
  const QelDescStr key = key_at(row);
  Member member = m_config->get_member(key, true);
  m_action->export_item(this, member.get(), key);
}
