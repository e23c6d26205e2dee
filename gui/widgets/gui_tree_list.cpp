/*
 * Puts a tree with columns together from three windows: the control is a frame that stacks a
 * header window above a scrolled items window, and hands nearly all its public calls to them or to
 * the model inside the items window. That one model holds the items, columns, selection and row
 * positions, and calls back into the items window to send events, measure text and reach the
 * control's overridable hooks. Changes mostly set flags in the model; the next idle event
 * recomputes positions, repaints and resizes the scrollbars. Code that needs positions earlier
 * computes them first. Mouse and key input enters at the items window, which also owns the
 * in-place editor.
 */
#include "gui/widgets/gui_tree_list.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/settings.h>

#include <algorithm>

// The two hover events are raised by the items window with its own id and itself as event object,
// not the control's. The divider event is sent in the control's name, and a handler that vetoes it
// replaces the automatic column fit.
wxDEFINE_EVENT(EVT_TREELIST_ITEM_HOVER, wxTreeEvent);
wxDEFINE_EVENT(EVT_TREELIST_ITEM_UNHOVER, wxTreeEvent);
wxDEFINE_EVENT(EVT_TREELIST_COL_DIVIDER_DCLICK, wxListEvent);

// The model tests the kQxTr constants while callers pass wxTR styles. A window style is handed to
// the model by masking alone, with no translation, so each pair has to be the same bit.
static_assert(kQxTrHasButtons == wxTR_HAS_BUTTONS && kQxTrNoLines == wxTR_NO_LINES &&
              kQxTrLinesAtRoot == wxTR_LINES_AT_ROOT && kQxTrTwistButtons == wxTR_TWIST_BUTTONS &&
              kQxTrMultiple == wxTR_MULTIPLE && kQxTrVariableRowHeight == wxTR_HAS_VARIABLE_ROW_HEIGHT &&
              kQxTrRowLines == wxTR_ROW_LINES && kQxTrHideRoot == wxTR_HIDE_ROOT &&
              kQxTrFullRowHighlight == wxTR_FULL_ROW_HIGHLIGHT);

namespace {

// The attributes record an item keeps below the GUI.
struct AttributesHolder : wxClientData {
  // An item holds this record through a wxClientData pointer, so the item type needs no knowledge
  // of GUI attributes; Attributes() makes the record and casts back to it.
  wxItemAttr attr;
};

// Replaces the clip rather than narrowing it: SetClippingRegion() intersects with the region
// already set, so without the reset a second cell's clip would be cut down by the first one's and
// come out empty. A negative size, as when an image is wider than its cell, becomes 0.
void clip(wxDC& dc, int x, int y, int width, int height) {
  dc.DestroyClippingRegion();
  dc.SetClippingRegion(x, y, std::max(0, width), std::max(0, height));
}

// The first image's size stands for the whole list. Image 0 has to exist, so callers test
// GetImageCount() first.
SQxTlSize size_of(const wxImageList* list) {
  int width = 0, height = 0;
  list->GetSize(0, width, height);
  return {width, height};
}

}  // namespace

// ================================================================ native header

VqTreeListNativeHeader::VqTreeListNativeHeader(wxWindow* parent, QxTreeListModel& model)
    : wxHeaderCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0), m_model(model) {}

// Builds the description on demand in m_column and returns a reference to it, so the result holds
// until the next call. The index counts shown columns; the model turns it into a column number,
// and an index without a column gives a blank description.
const wxHeaderColumn& VqTreeListNativeHeader::GetColumn(unsigned int idx) const {
  const int column = m_model.ColumnOfNative(static_cast<int>(idx));
  // Starting afresh drops the previous column's title and sort mark, which would otherwise show on
  // a column that sets none.
  m_column = wxHeaderColumnSimple(wxString());
  if (column < 0) return m_column;
  const VqTreeListColumnInfo& info = m_model.GetColumn(column);
  m_column.SetTitle(info.text);
  // The width comes from the header's own copy, not from the model, so a width just dragged counts
  // before SynchroniseWidths() has stored it.
  m_column.SetWidth(NativeWidth(static_cast<int>(idx)));
  m_column.SetResizeable(true);
  const int title = QxTreeListModel::TitleAlignment(info.alignment);
  m_column.SetAlignment(title == 0x100 ? wxALIGN_CENTRE : title == 0x200 ? wxALIGN_RIGHT : wxALIGN_LEFT);
  bool ascending = true;
  m_model.GetSortingColumn(&ascending);
  if (column == m_model.SortMarkColumn()) m_column.SetSortOrder(ascending);
  return m_column;
}

// An index outside the cached widths yields 0, so a caller need not check whether the column has a
// place in the native header.
int VqTreeListNativeHeader::NativeWidth(int native) const {
  return native >= 0 && static_cast<size_t>(native) < m_widths.size() ? m_widths[native] : 0;
}

// Changes the cached width alone. The model learns of it when SynchroniseWidths() runs; a Sync()
// before that would overwrite it with the model's old value.
void VqTreeListNativeHeader::SetNativeWidth(int native, int width) {
  if (native >= 0 && static_cast<size_t>(native) < m_widths.size()) m_widths[native] = width;
}

// Carries the model's columns to the native header. Hidden columns are left out, so a position in
// m_widths is a native index: columns of 100, hidden and 60 pixels give {100, 60}, and column 2
// becomes native column 1.
void VqTreeListNativeHeader::Sync() {
  m_widths.clear();
  for (int column = 0; column < m_model.GetColumnCount(); ++column)
    if (m_model.GetColumn(column).shown) m_widths.push_back(m_model.GetColumn(column).width);
  // The widths and the model are settled before the native control hears of a change, because
  // setting its count or updating a column makes it ask GetColumn(), which reads both.
  m_model.SyncShownInNative();
  const unsigned count = static_cast<unsigned>(m_widths.size());
  if (GetColumnCount() != count)
    SetColumnCount(count);
  // An unchanged count says nothing about titles, widths, alignment or the sort mark, so each
  // column is updated even when SetColumnCount() was not needed.
  for (unsigned i = 0; i < count; ++i) UpdateColumn(i);
  Refresh();
}

// ================================================================ header window

wxIMPLEMENT_DYNAMIC_CLASS(VqTreeListHeaderWindow, wxWindow);

wxBEGIN_EVENT_TABLE(VqTreeListHeaderWindow, wxWindow)
  EVT_PAINT(VqTreeListHeaderWindow::OnPaint)
  EVT_SIZE(VqTreeListHeaderWindow::OnSize)
  EVT_SET_FOCUS(VqTreeListHeaderWindow::OnSetFocus)
wxEND_EVENT_TABLE()

VqTreeListHeaderWindow::VqTreeListHeaderWindow() = default;

VqTreeListHeaderWindow::VqTreeListHeaderWindow(wxWindow* parent, wxWindowID id, VqTreeListMainWindow* owner,
                                               const wxPoint& pos, const wxSize& size, long style,
                                               const wxString& name) {
  Create(parent, id, owner, pos, size, style, name);
}

// The owner has to be a created items window: the native header takes a reference to its model,
// and FollowScroll() reads its scroll position. If the window itself cannot be created, neither
// the owner nor the native header is set up and false is returned.
bool VqTreeListHeaderWindow::Create(wxWindow* parent, wxWindowID id, VqTreeListMainWindow* owner, const wxPoint& pos,
                                    const wxSize& size, long style, const wxString& name) {
  if (!wxWindow::Create(parent, id, pos, size, style, name)) return false;
  m_owner = owner;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  // As a child of this window the native header is destroyed by wx along with it, so no destructor
  // here deletes it.
  m_header = new VqTreeListNativeHeader(this, owner->Model());
  m_header->Bind(wxEVT_HEADER_CLICK, &VqTreeListHeaderWindow::OnHeaderClick, this);
  m_header->Bind(wxEVT_HEADER_RIGHT_CLICK, &VqTreeListHeaderWindow::OnHeaderRightClick, this);
  m_header->Bind(wxEVT_HEADER_BEGIN_RESIZE, &VqTreeListHeaderWindow::OnHeaderBeginResize, this);
  m_header->Bind(wxEVT_HEADER_END_RESIZE, &VqTreeListHeaderWindow::OnHeaderEndResize, this);
  m_header->Bind(wxEVT_HEADER_SEPARATOR_DCLICK, &VqTreeListHeaderWindow::OnHeaderDividerDClick, this);
  m_header->Bind(wxEVT_RIGHT_UP, &VqTreeListHeaderWindow::OnHeaderMouseRightUp, this);
  m_header->SetFont(GetFont());
  FollowScroll();
  return true;
}

int VqTreeListHeaderWindow::GetColumnCount() const { return m_owner->Model().GetColumnCount(); }
const VqTreeListColumnInfo& VqTreeListHeaderWindow::GetColumn(int column) const {
  return m_owner->Model().GetColumn(column);
}
int VqTreeListHeaderWindow::GetWidth() const { return m_owner->Model().GetTotalWidth(); }

// The common tail of each column change, run after the model has been altered. The native header
// is rebuilt, the scroll range follows the new total width, and the header is moved last, once the
// scroll position is settled. The argument decides about repainting this window only.
void VqTreeListHeaderWindow::ColumnsChanged(bool refresh) {
  if (m_header) m_header->Sync();
  m_owner->AdjustMyScrollbars();
  // The rows are not repainted here. The flag leaves it to OnIdle(), so ten column changes in a
  // row cost one pass over the positions instead of ten.
  m_owner->Model().m_needsRefresh = true;
  if (refresh) Refresh();
  FollowScroll();
}

void VqTreeListHeaderWindow::AddColumn(const VqTreeListColumnInfo& info) {
  m_owner->Model().AddColumn(info);
  ColumnsChanged(false);
}

void VqTreeListHeaderWindow::InsertColumn(int before, const VqTreeListColumnInfo& info) {
  m_owner->Model().InsertColumn(before, info);
  ColumnsChanged(true);
}

void VqTreeListHeaderWindow::RemoveColumn(int column) {
  m_owner->Model().RemoveColumn(column);
  ColumnsChanged(false);
}

void VqTreeListHeaderWindow::SetColumn(int column, const VqTreeListColumnInfo& info) {
  m_owner->Model().SetColumn(column, info);
  ColumnsChanged(true);
}

void VqTreeListHeaderWindow::SetColumnWidth(int column, int width) {
  m_owner->Model().SetColumnWidth(column, width);
  ColumnsChanged(true);
}

void VqTreeListHeaderWindow::SetColumnText(int column, const wxString& text) {
  m_owner->Model().SetColumnText(column, text);
  ColumnsChanged(true);
}

void VqTreeListHeaderWindow::SetColumnShown(int column, bool shown) {
  m_owner->Model().SetColumnShown(column, shown);
  ColumnsChanged(true);
}

// The way back from header to model: the cached native widths become the model's column widths.
// All are read before the first is written, so no lookup of a native index runs on a half-updated
// model. Hidden columns keep the width they had.
void VqTreeListHeaderWindow::SynchroniseWidths() {
  if (!m_header) return;
  QxTreeListModel& model = m_owner->Model();
  std::vector<std::pair<int, int>> widths;
  for (int column = 0; column < model.GetColumnCount(); ++column)
    if (model.GetColumn(column).shown)
      widths.emplace_back(column, m_header->NativeWidth(model.NativeIndex(column)));
  for (auto [column, width] : widths) model.SetColumnWidth(column, width);
  ColumnsChanged(true);
}

// The native header takes the font as well, since GetHeaderHeight() asks for its best size and the
// control sets the header's height from that.
bool VqTreeListHeaderWindow::SetFont(const wxFont& font) {
  if (m_header) m_header->SetFont(font);
  return wxWindow::SetFont(font);
}

// Without a native header the height is 0, and the items window then starts at the control's top
// edge.
int VqTreeListHeaderWindow::GetHeaderHeight() const { return m_header ? m_header->GetBestSize().y : 0; }

// Scrolls the header by moving it: the native control is shifted left by the items' scroll offset
// and widened by as much. Scrolled 120 pixels in a window 400 wide, it sits at x = -120 with width
// 520, so its right end still reaches 400 and the titles stay above their cells.
void VqTreeListHeaderWindow::FollowScroll() {
  if (!m_header) return;
  int scroll_x = 0;
  m_owner->CalcUnscrolledPosition(0, 0, &scroll_x, nullptr);
  // The items window can be narrower than this one, as a vertical scrollbar takes some of its
  // client width; the larger value keeps the header covering the strip above that scrollbar.
  const int width = std::max(m_owner->GetClientSize().x, GetClientSize().x);
  m_header->SetSize(-scroll_x, 0, width + scroll_x, GetClientSize().y);
  m_header->Show();
}

// Draws nothing itself, as the native child shows the titles. The wxPaintDC must still be created:
// it marks the area as painted, and without it some platforms would send the paint event again and
// again.
void VqTreeListHeaderWindow::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  FollowScroll();
}

void VqTreeListHeaderWindow::OnSize(wxSizeEvent& event) {
  FollowScroll();
  event.Skip();
}

// The header takes no keys, so focus landing on it is passed on and keyboard control stays with
// the rows.
void VqTreeListHeaderWindow::OnSetFocus(wxFocusEvent&) { m_owner->SetFocus(); }

// Sends a list event in the control's name about m_clickedColumn, which callers set beforehand.
// The result is true only when a handler processed the event and also vetoed it, so both an
// unhandled event and a handled but allowed one let the default action go on.
bool VqTreeListHeaderWindow::SendListEvent(wxEventType type, const wxPoint& position) {
  wxWindow* control = GetParent();
  wxListEvent event(type, control->GetId());
  event.SetEventObject(control);
  event.SetColumn(m_clickedColumn);
  // The y is counted from the header's lower edge, so points in the header are negative: with a
  // header 24 high, y = 10 becomes -14, and the default position's -1 becomes -25.
  event.SetPoint(wxPoint(position.x, position.y - GetClientSize().y));
  event.Allow();
  const bool processed = control->GetEventHandler()->ProcessEvent(event);
  return processed && !event.IsAllowed();
}

// A click only reports the model's column number. Nothing is sorted here; a handler that wants
// sorting sets the sorting column and sorts the items itself.
void VqTreeListHeaderWindow::OnHeaderClick(wxHeaderCtrlEvent& event) {
  m_clickedColumn = m_owner->Model().ColumnOfNative(event.GetColumn());
  SendListEvent(wxEVT_LIST_COL_CLICK, wxDefaultPosition);
}

void VqTreeListHeaderWindow::OnHeaderRightClick(wxHeaderCtrlEvent& event) {
  m_clickedColumn = m_owner->Model().ColumnOfNative(event.GetColumn());
  SendListEvent(wxEVT_LIST_COL_RIGHT_CLICK, wxDefaultPosition);
}

void VqTreeListHeaderWindow::OnHeaderMouseRightUp(wxMouseEvent& event) {
  // The header reports clicks on its columns only; one right of them
  // names no column (the header is as wide as the columns' unscrolled x).
  if (event.GetX() >= GetWidth()) {
    m_clickedColumn = -1;
    SendListEvent(wxEVT_LIST_COL_RIGHT_CLICK, wxDefaultPosition);
  }
  // Skipped in both cases, so the native header still does its own work for the right button.
  event.Skip();
}

void VqTreeListHeaderWindow::OnHeaderBeginResize(wxHeaderCtrlEvent& event) {
  m_clickedColumn = m_owner->Model().ColumnOfNative(event.GetColumn());
  SendListEvent(wxEVT_LIST_COL_BEGIN_DRAG, wxDefaultPosition);
}

// The order matters. The new width goes into the header's cache first, because SynchroniseWidths()
// copies that cache to the model and then rebuilds it from there. The end-drag event comes last,
// so a handler that asks for the column width gets the new one.
void VqTreeListHeaderWindow::OnHeaderEndResize(wxHeaderCtrlEvent& event) {
  m_clickedColumn = m_owner->Model().ColumnOfNative(event.GetColumn());
  m_header->SetNativeWidth(event.GetColumn(), std::max(0, event.GetWidth()));
  SynchroniseWidths();
  SendListEvent(wxEVT_LIST_COL_END_DRAG, wxDefaultPosition);
}

// Fits the column to its content unless a handler vetoes the event. The event is sent even when
// the native index maps to no column, and the width is left alone in that case.
void VqTreeListHeaderWindow::OnHeaderDividerDClick(wxHeaderCtrlEvent& event) {
  m_clickedColumn = m_owner->Model().ColumnOfNative(event.GetColumn());
  if (SendListEvent(EVT_TREELIST_COL_DIVIDER_DCLICK, wxDefaultPosition)) return;
  if (m_clickedColumn < 0) return;
  // The cast relies on this window being created as a direct child of a VqTreeListCtrl, as the
  // control's Create() does.
  auto* control = static_cast<VqTreeListCtrl*>(GetParent());
  control->SetColumnWidth(m_clickedColumn, control->GetBestColumnWidth(m_clickedColumn));
}

// ================================================================ items window

wxIMPLEMENT_DYNAMIC_CLASS(VqTreeListMainWindow, wxScrolledWindow);

wxBEGIN_EVENT_TABLE(VqTreeListMainWindow, wxScrolledWindow)
  EVT_PAINT(VqTreeListMainWindow::OnPaint)
  EVT_ERASE_BACKGROUND(VqTreeListMainWindow::OnEraseBackground)
  EVT_IDLE(VqTreeListMainWindow::OnIdle)
  EVT_SCROLLWIN(VqTreeListMainWindow::OnScroll)
  EVT_SET_FOCUS(VqTreeListMainWindow::OnSetFocus)
  EVT_KILL_FOCUS(VqTreeListMainWindow::OnKillFocus)
  EVT_MOUSE_EVENTS(VqTreeListMainWindow::OnMouse)
  EVT_CHAR(VqTreeListMainWindow::OnChar)
wxEND_EVENT_TABLE()

VqTreeListMainWindow::VqTreeListMainWindow() { Init(); }

VqTreeListMainWindow::VqTreeListMainWindow(VqTreeListCtrl* parent, wxWindowID id, const wxPoint& pos,
                                           const wxSize& size, long style, const wxValidator& validator,
                                           const wxString& name) {
  Init();
  Create(parent, id, pos, size, style, validator, name);
}

// Shared by both constructors and limited to what needs no window yet: fonts and brushes.
// Everything that measures waits for Create().
void VqTreeListMainWindow::Init() {
  m_normalFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  m_boldFont = m_normalFont.Bold();
  m_hilightBrush = wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  m_hilightUnfocusedBrush = wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
}

VqTreeListMainWindow::~VqTreeListMainWindow() {
  // Comes first so that HandleDrag(), if it is still on the stack because its handler destroyed
  // the window, finds its watcher detached and returns without touching a member.
  m_lifeline.release_watchers();
  // A handler may destroy the control while a drag holds the mouse.
  if (HasCapture()) ReleaseMouse();
  // A pending rename would otherwise call EditLabel() on a window that is gone.
  m_renameTimer.Stop();
  // An editor waiting in the pending-delete list goes with this window
  // (its child) now: the list must not delete it again.
  if (m_editor) {
    wxPendingDelete.DeleteObject(m_editor);
    // Cuts the editor's way back. Its destructor runs when wx destroys the child windows, after
    // this body, and would otherwise call EditorFinished() on a window whose own part is already
    // destroyed.
    m_editor->ForgetOwner();
    m_editor = nullptr;
  }
  m_model.DeleteRoot(false);
  // Lists given by the Assign methods are deleted here; those given by the Set methods remain the
  // caller's.
  if (m_ownsImageListNormal) delete m_imageListNormal;
  if (m_ownsImageListState) delete m_imageListState;
  if (m_ownsImageListButtons) delete m_imageListButtons;
}

bool VqTreeListMainWindow::Create(VqTreeListCtrl* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                  long style, const wxValidator& validator, const wxString& name) {
  // wxWANTS_CHARS makes keys such as the arrows and Enter reach OnChar() instead of being used for
  // dialog navigation.
  long window_style = style | wxWANTS_CHARS | wxHSCROLL | wxVSCROLL;
  if (style & wxALWAYS_SHOW_SB) window_style |= wxALWAYS_SHOW_SB;
  // Nothing is painted that the paint handler does not paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (!wxScrolledWindow::Create(parent, id, pos, size, window_style, name)) return false;
  if (style & wxALWAYS_SHOW_SB) AlwaysShowScrollbars();
  SetValidator(validator);
  // The low 16 bits carry the tree styles; wx window styles such as wxHSCROLL lie above them and
  // mean nothing to the model.
  m_model.SetStyle(style & 0xffff);
  wxScrolledWindow::SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  m_dottedPen = wxPen(wxColour("grey"), 0, wxPENSTYLE_SOLID);
  m_owner = parent;
  // A scroll unit of 0 stands for "not chosen yet": AdjustMyScrollbars() and View() each replace
  // it with the character width or the line height.
  SetScrollRate(0, 0);
  RecalculateLineHeight();
  return true;
}

void VqTreeListMainWindow::SetWindowStyleFlag(long style) {
  // The window keeps what it was created with: the keys and both scrollbars.
  wxScrolledWindow::SetWindowStyleFlag(style | wxWANTS_CHARS | wxHSCROLL | wxVSCROLL);
  m_model.SetStyle(style & 0xffff);
}

// Both fonts are replaced together because GetItemFont() hands out one or the other for
// neighbouring rows. The line height is worked out last, since it is measured with the new normal
// font.
bool VqTreeListMainWindow::SetFont(const wxFont& font) {
  wxScrolledWindow::SetFont(font);
  m_normalFont = font;
  m_boldFont = wxFont(wxFontInfo(font.GetFractionalPointSize())
                          .Family(font.GetFamily())
                          .Style(font.GetStyle())
                          .Bold()
                          .Underlined(font.GetUnderlined())
                          .FaceName(font.GetFaceName()));
  RecalculateLineHeight();
  return true;
}

// The base class returns false when the colour is already set, and the repaint is then saved.
bool VqTreeListMainWindow::SetBackgroundColour(const wxColour& colour) {
  if (!wxScrolledWindow::SetBackgroundColour(colour)) return false;
  Refresh();
  return true;
}

bool VqTreeListMainWindow::SetForegroundColour(const wxColour& colour) {
  if (!wxScrolledWindow::SetForegroundColour(colour)) return false;
  Refresh();
  return true;
}

void VqTreeListMainWindow::SetIndent(unsigned int indent) { m_model.SetIndent(indent); }

void VqTreeListMainWindow::SetLineSpacing(unsigned int spacing) {
  m_model.SetLineSpacing(spacing);
  RecalculateLineHeight();
}

// Swaps one list slot together with its ownership flag, both passed by reference. The old list is
// deleted only if it was owned and is not the very list coming in: assigning a list and then
// setting the same one gives it back to the caller undeleted. A null list empties the slot.
void VqTreeListMainWindow::SetImageListOf(wxImageList*& slot, bool& owned, wxImageList* list, bool own) {
  if (owned && slot != list) delete slot;
  slot = list;
  owned = own;
}

// Image size enters both the row height and the text positions, so the model is marked dirty and
// the line height worked out again. The same goes for the button images.
void VqTreeListMainWindow::SetImageList(wxImageList* list) {
  SetImageListOf(m_imageListNormal, m_ownsImageListNormal, list, false);
  m_model.MarkDirty();
  RecalculateLineHeight();
}
void VqTreeListMainWindow::AssignImageList(wxImageList* list) {
  SetImageListOf(m_imageListNormal, m_ownsImageListNormal, list, true);
  m_model.MarkDirty();
  RecalculateLineHeight();
}
void VqTreeListMainWindow::SetButtonsImageList(wxImageList* list) {
  SetImageListOf(m_imageListButtons, m_ownsImageListButtons, list, false);
  m_model.MarkDirty();
  RecalculateLineHeight();
}
void VqTreeListMainWindow::AssignButtonsImageList(wxImageList* list) {
  SetImageListOf(m_imageListButtons, m_ownsImageListButtons, list, true);
  m_model.MarkDirty();
  RecalculateLineHeight();
}
// State images enter neither the line height nor the row positions, so nothing is measured again
// here.
void VqTreeListMainWindow::SetStateImageList(wxImageList* list) {
  SetImageListOf(m_imageListState, m_ownsImageListState, list, false);
}
void VqTreeListMainWindow::AssignStateImageList(wxImageList* list) {
  SetImageListOf(m_imageListState, m_ownsImageListState, list, true);
}

// Gives the model the height of the normal font and the height of each image in the normal and
// button lists; the model works out the line height from them. It opens a client DC, so the window
// has to exist.
void VqTreeListMainWindow::RecalculateLineHeight() {
  wxClientDC dc(this);
  dc.SetFont(m_normalFont);
  std::vector<int> heights;
  for (wxImageList* list : {m_imageListNormal, m_imageListButtons}) {
    if (!list) continue;
    for (int i = 0; i < list->GetImageCount(); ++i) {
      int width = 0, height = 0;
      list->GetSize(i, width, height);
      heights.push_back(height);
    }
  }
  m_model.ComputeLineHeight(dc.GetCharHeight(), heights);
}

// Has the model lay out all rows, with the text measured by this window. A null size tells the
// model that there are no button or normal images. Without a root it returns at once and leaves
// the stale mark as it was.
void VqTreeListMainWindow::CalculatePositions() {
  if (!m_model.GetRootItem()) return;
  wxClientDC dc(this);
  dc.SetFont(m_normalFont);
  // While the model runs, measure_item_text() uses this one DC instead of measuring through the
  // window for each item. The pointer refers to a local object, so it is cleared again before
  // returning.
  m_measureDC = &dc;
  SQxTlSize buttons{}, images{};
  if (m_imageListButtons && m_imageListButtons->GetImageCount()) buttons = size_of(m_imageListButtons);
  if (m_imageListNormal && m_imageListNormal->GetImageCount()) images = size_of(m_imageListNormal);
  const bool has_buttons = m_imageListButtons && m_imageListButtons->GetImageCount();
  const bool has_images = m_imageListNormal && m_imageListNormal->GetImageCount();
  m_model.CalculatePositions(has_buttons ? &buttons : nullptr, has_images ? &images : nullptr);
  m_measureDC = nullptr;
}

// Takes a snapshot of scroll offset, client size and scroll units, which lets the model answer
// questions on visibility and hits without knowing a window. The units are at least 1, so they can
// be divided by.
SQxTlView VqTreeListMainWindow::View() const {
  SQxTlView view;
  int xu = 0, yu = 0;
  GetScrollPixelsPerUnit(&xu, &yu);
  view.x_unit = xu > 0 ? xu : std::max(1, GetCharWidth());
  view.y_unit = yu > 0 ? yu : std::max(1, m_model.GetLineHeight());
  CalcUnscrolledPosition(0, 0, &view.x, &view.y);
  GetClientSize(&view.client_width, &view.client_height);
  return view;
}

// Fits the scroll range to the model's size and keeps the present scroll position. Range and
// position are counted in units, not pixels: a width of 805 with a unit of 8 gives 100. Without a
// root the scrollbars are removed.
void VqTreeListMainWindow::AdjustMyScrollbars() {
  if (!m_model.GetRootItem()) {
    SetScrollbars(0, 0, 0, 0);
    return;
  }
  int xu = 0, yu = 0;
  GetScrollPixelsPerUnit(&xu, &yu);
  if (xu == 0) xu = std::max(1, GetCharWidth());
  if (yu == 0) yu = std::max(1, m_model.GetLineHeight());
  const int height = m_model.VirtualHeight(yu);
  const int width = m_model.VirtualWidth();
  int x_pos = 0, y_pos = 0;
  GetViewStart(&x_pos, &y_pos);
  // Once all columns fit the window there is nothing to scroll sideways, so an old offset is
  // dropped; otherwise the columns would stay shifted left.
  if (width < GetClientSize().x) x_pos = 0;
  // The final argument suppresses the repaint that SetScrollbars() would do; callers that need one
  // ask for it themselves.
  SetScrollbars(xu, yu, width / xu, height / yu, x_pos, y_pos, true);
}

// Repaints one row. While a layout is pending the item's y cannot be relied on, and OnIdle() will
// repaint everything anyway, so nothing is done. Null is accepted, which lets callers pass a
// former current item without a test.
void VqTreeListMainWindow::RefreshLine(VqTreeListItem* item) {
  if (!item || m_model.m_needsRefresh || m_model.m_positionsStale) return;
  if (!m_model.IsShown(item)) return;
  int x = 0, y = 0;
  CalcScrolledPosition(0, item->m_y, &x, &y);
  RefreshRect(wxRect(0, y, std::max(m_model.GetTotalWidth(), GetClientSize().x), m_model.RowHeight(item)), false);
}

// Walks the full tree, collapsed branches included; RefreshLine() then drops the rows that are not
// shown. It is used when focus or dragging changes the colour of the selection.
void VqTreeListMainWindow::RefreshSelected() {
  if (!m_model.GetRootItem()) return;
  for (VqTreeListItem* item = m_model.GetRootItem(); item; item = m_model.GetNext(item, true))
    if (item->m_selected) RefreshLine(item);
}

// Repaints from two pixels above the item to the bottom of the window, because a change in a
// subtree moves all rows under it. With the item at device y 40 in a window 300 high, the area
// starts at 38 and is 262 high. A start below the window gives height 0.
void VqTreeListMainWindow::RefreshSubtree(VqTreeListItem* item) {
  if (!item || m_model.m_needsRefresh || m_model.m_positionsStale) return;
  int x = 0, y = 0;
  CalcScrolledPosition(0, item->m_y - 2, &x, &y);
  const wxSize client = GetClientSize();
  RefreshRect(wxRect(0, y, client.x, std::max(0, client.y - y)), false);
  AdjustMyScrollbars();
}

// Scrolls just as far as the model asks; a negative answer means that no scrolling is needed. The
// positions and the scroll range are brought up to date first, since the target is counted in the
// units of that range.
void VqTreeListMainWindow::ScrollTo(VqTreeListItem* item) {
  if (!item) return;
  if (m_model.m_positionsStale) CalculatePositions();
  AdjustMyScrollbars();
  const int position = m_model.ScrollToPosition(item, View());
  if (position < 0) return;
  int x_pos = 0, y_pos = 0;
  GetViewStart(&x_pos, &y_pos);
  Scroll(x_pos, position);
  // Scrolling done by code tells the control's handlers the same way as a user's release of the
  // thumb. The event goes straight to the control, so this window's OnScroll() does not see it.
  wxScrollWinEvent event(wxEVT_SCROLLWIN_THUMBRELEASE, 0, 0);
  event.SetEventObject(m_owner);
  m_owner->GetEventHandler()->ProcessEvent(event);
}

// Opens the item's ancestors from the root downwards, then scrolls to it. The parents are
// collected from the item upwards, hence the reversed walk. The item itself is not expanded.
void VqTreeListMainWindow::EnsureVisible(VqTreeListItem* item) {
  if (!item) return;
  std::vector<VqTreeListItem*> ancestors;
  for (VqTreeListItem* up = item->m_parent; up; up = up->m_parent) ancestors.push_back(up);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) m_model.Expand(*it);
  if (m_model.m_positionsStale) CalculatePositions();
  ScrollTo(item);
  RefreshLine(item);
}

// Returns true only if the view was scrolled. The vertical position alone is compared, so a target
// that differs just in x counts as already reached.
bool VqTreeListMainWindow::SetFirstVisibleItem(VqTreeListItem* item, VqTreeListItem* last) {
  if (!item) return false;
  if (m_model.m_positionsStale) CalculatePositions();
  AdjustMyScrollbars();
  const auto target = m_model.FirstVisiblePosition(item, last, View());
  int x_pos = 0, y_pos = 0;
  GetViewStart(&x_pos, &y_pos);
  if (target.y == y_pos) return false;
  Scroll(target.x, target.y);
  return true;
}

bool VqTreeListMainWindow::ScrollToLine(int line) {
  return SetFirstVisibleItem(m_model.GetItemAtLine(line), nullptr);
}

// Both the row that loses the look and the row that gains it are repainted. Either may be null,
// which is how the highlight is cleared.
void VqTreeListMainWindow::SetHighlightedItem(VqTreeListItem* item) {
  VqTreeListItem* old = m_model.m_highlightedItem;
  m_model.m_highlightedItem = item;
  RefreshLine(old);
  RefreshLine(item);
}

// The result is in window coordinates and so moves with scrolling: columns 600 wide, scrolled by
// 150, end at 450.
int VqTreeListMainWindow::GetColumnsRightEdge() const {
  int x = 0, y = 0;
  CalcScrolledPosition(m_model.GetTotalWidth(), 0, &x, &y);
  return x;
}

// The model keeps item data as plain wxClientData. The cast holds because the control's methods
// take nothing but wxTreeItemData for it; a null pointer stays null.
wxTreeItemData* VqTreeListMainWindow::DataOf(VqTreeListItem* item) const {
  return static_cast<wxTreeItemData*>(item->m_data.get());
}

bool VqTreeListMainWindow::HasAttributes(VqTreeListItem* item) const { return item->m_attributes != nullptr; }

// Creates the record on first use, so a call is more than a read: afterwards the item has
// attributes. Code that only looks, such as painting, asks HasAttributes() first.
wxItemAttr& VqTreeListMainWindow::Attributes(VqTreeListItem* item) {
  if (!item->m_attributes) {
    item->m_attributes = std::make_unique<AttributesHolder>();
    item->m_ownsAttributes = true;
  }
  return static_cast<AttributesHolder*>(item->m_attributes.get())->attr;
}

// An item's own font wins, even in virtual mode. Failing that, the choice is between the bold and
// the normal font, by the control's hook in virtual mode and by the item's flag otherwise. Column
// -1 asks for the row as a whole.
wxFont VqTreeListMainWindow::GetItemFont(VqTreeListItem* item, int column) {
  if (!item) return wxNullFont;
  if (HasAttributes(item) && Attributes(item).HasFont()) return Attributes(item).GetFont();
  const bool bold = m_model.IsVirtual() ? m_owner->GetVirtualItemBold(DataOf(item), column) : item->m_bold;
  return bold ? m_boldFont : m_normalFont;
}

// ---- the model's owner

void VqTreeListMainWindow::tree_item_deleting(VqTreeListItem* item) {
  wxTreeEvent event(wxEVT_TREE_DELETE_ITEM, m_owner->GetId());
  event.SetEventObject(m_owner);
  event.SetItem(wxTreeItemId(item));
  m_owner->GetEventHandler()->ProcessEvent(event);
}

// The result is the handlers' verdict: false when one vetoed the event. With no handler it stays
// allowed, so expansion goes on.
bool VqTreeListMainWindow::tree_item_expanding(VqTreeListItem* item, bool expand) {
  wxTreeEvent event(expand ? wxEVT_TREE_ITEM_EXPANDING : wxEVT_TREE_ITEM_COLLAPSING, m_owner->GetId());
  event.SetEventObject(m_owner);
  event.SetItem(wxTreeItemId(item));
  m_owner->GetEventHandler()->ProcessEvent(event);
  return event.IsAllowed();
}

void VqTreeListMainWindow::tree_item_expanded(VqTreeListItem* item, bool expand) {
  wxTreeEvent event(expand ? wxEVT_TREE_ITEM_EXPANDED : wxEVT_TREE_ITEM_COLLAPSED, m_owner->GetId());
  event.SetEventObject(m_owner);
  event.SetItem(wxTreeItemId(item));
  // The expanded event goes directly to the control's handlers. The collapsed one enters at this
  // window's own handlers and climbs to the control from there, as command events do.
  if (expand)
    m_owner->GetEventHandler()->ProcessEvent(event);
  else
    ProcessWindowEvent(event);
}

// Goes through the control's virtual CompareItems(), so a derived class can change the sort order.
// The control's default calls the model's DefaultCompareItems(), not the method that came here,
// and so the round trip ends.
int VqTreeListMainWindow::compare_items(VqTreeListItem* a, VqTreeListItem* b) {
  return m_owner->CompareItems(wxTreeItemId(a), wxTreeItemId(b));
}

// These hooks lead the model's own expansions through the control's virtual methods, so an
// override sees expansions started by keys or by the model as well as those started by a caller.
void VqTreeListMainWindow::expand_hook(VqTreeListItem* item) { m_owner->Expand(wxTreeItemId(item)); }
void VqTreeListMainWindow::expand_all_hook(VqTreeListItem* item) { m_owner->ExpandAll(wxTreeItemId(item)); }
void VqTreeListMainWindow::expand_selection_hook(bool recursive, bool select_children) {
  m_owner->ExpandSelection(recursive, select_children);
}

int VqTreeListMainWindow::cell_text_width(int column, VqTreeListItem* item) {
  return m_owner->GetCellTextWidth(column, wxTreeItemId(item));
}

wxString VqTreeListMainWindow::virtual_item_text(wxClientData* data, int column) {
  wxCHECK_MSG(m_model.IsVirtual(), wxString(), "can be used only with virtual control");
  return m_owner->GetVirtualItemText(static_cast<wxTreeItemData*>(data), column);
}

// Measures the main column's text in the row's font. Inside CalculatePositions() the shared DC is
// used, and its font is set on each call because the previous item may have left another one
// there; at other times the window measures.
SQxTlSize VqTreeListMainWindow::measure_item_text(VqTreeListItem* item) {
  const wxString text = m_model.GetItemText(item, m_model.GetMainColumn());
  const wxFont font = GetItemFont(item, -1);
  int width = 0, height = 0;
  if (m_measureDC) {
    m_measureDC->SetFont(font);
    m_measureDC->GetTextExtent(text, &width, &height);
  } else {
    GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
  }
  return {width, height};
}

// Writes the item's id into its data, so that code holding only the wxTreeItemData can find its
// item.
void VqTreeListMainWindow::data_set_item(wxClientData* data, VqTreeListItem* item) {
  static_cast<wxTreeItemData*>(data)->SetId(wxTreeItemId(item));
}

// Asks before a selection change: a veto gives false. The old item can be null when nothing was
// selected.
bool VqTreeListMainWindow::tree_selection_changing(VqTreeListItem* item, VqTreeListItem* old) {
  wxTreeEvent event(wxEVT_TREE_SEL_CHANGING, m_owner->GetId());
  event.SetEventObject(m_owner);
  event.SetItem(wxTreeItemId(item));
  event.SetOldItem(wxTreeItemId(old));
  m_owner->GetEventHandler()->ProcessEvent(event);
  return event.IsAllowed();
}

void VqTreeListMainWindow::tree_selection_changed(VqTreeListItem* item, VqTreeListItem* old) {
  wxTreeEvent event(wxEVT_TREE_SEL_CHANGED, m_owner->GetId());
  event.SetEventObject(m_owner);
  event.SetItem(wxTreeItemId(item));
  event.SetOldItem(wxTreeItemId(old));
  m_owner->GetEventHandler()->ProcessEvent(event);
}

// Makes the item both current and visible, and selects it alone if asked. The current item is set
// whatever became of the selection; the old and the new row are both repainted because the current
// row can carry a frame.
void VqTreeListMainWindow::SetCurrentItem(VqTreeListItem* item, bool select) {
  wxCHECK_RET(item, "invalid tree item");
  if (select) m_model.SelectItem(item, nullptr, true);
  EnsureVisible(item);
  VqTreeListItem* old = m_model.m_curItem;
  m_model.m_curItem = item;
  RefreshLine(old);
  RefreshLine(item);
}

// ---- painting

wxColour VqTreeListMainWindow::RowBackground(VqTreeListItem* item) {
  // The order is the virtual hook or the item's attributes, then the window's background. An
  // invalid colour from either means "no colour of its own".
  wxColour colour;
  if (m_model.IsVirtual())
    colour = m_owner->GetVirtualItemBackgroundColour(DataOf(item), -1);
  else if (HasAttributes(item))
    colour = Attributes(item).GetBackgroundColour();
  return colour.IsOk() ? colour : GetBackgroundColour();
}

// Paints one row in logical coordinates: first the empty area right of it, then the row's
// background, then each shown column with background, image and text. The order counts, as each
// step covers the one before. The clip is reset for each cell, and the DC leaves with the normal
// font.
void VqTreeListMainWindow::PaintItem(wxDC& dc, VqTreeListItem* item) {
  const int h = m_model.RowHeight(item);
  const int y = item->m_y;
  // With row lines on, the row's rectangle starts one pixel lower, so that the line PaintLevel()
  // has just drawn along the top edge is not painted over.
  const int offset = m_model.HasStyle(kQxTrRowLines) ? 1 : 0;
  const int total = m_model.GetTotalWidth();
  const int main = m_model.GetMainColumn();
  const bool virtual_mode = m_model.IsVirtual();
  // A full-row look is the row's across the width in view, not only under
  // the columns: columns narrower than the window leave no plain strip on
  // the right of a selected row.
  int row_width = total;
  if (m_model.HasStyle(kQxTrFullRowHighlight)) {
    int view_right = 0;
    CalcUnscrolledPosition(GetClientSize().x, 0, &view_right, nullptr);
    row_width = std::max(total, view_right);
  }
  clip(dc, 0, y, 10000, h);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  // Nothing is erased before painting, so the area beyond the row has to be filled here or old
  // pixels would remain.
  dc.DrawRectangle(row_width, y, 10000, h);

  const wxFont main_font = GetItemFont(item, main);
  int text_w = 0, text_h = 0;
  // Measured once, in the main column's font; the height centres the text of every column painted
  // below, and the width sizes the main column's selection box.
  dc.GetTextExtent(m_model.GetItemText(item, main), &text_w, &text_h, nullptr, nullptr, &main_font);

  const bool highlighted = item == m_model.m_highlightedItem;
  // During a drag the selection is drawn as if the window had no focus.
  const bool focused_look = m_hasFocus && !m_isDragging;
  const wxColour highlight_text = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  wxBrush row_brush(RowBackground(item));
  wxPen row_pen = *wxTRANSPARENT_PEN;
  // Set when the whole row is in highlight colours. From then on no cell may put its own text
  // colour back, or its text could vanish against the highlight brush.
  bool highlight_look = false;
  wxColour text_colour;
  if (m_model.HasStyle(kQxTrFullRowHighlight)) {
    if (highlighted) {
      row_brush = m_hilightBrush;
      row_pen = *wxBLACK_PEN;
      text_colour = highlight_text;
      highlight_look = true;
    } else if (item->m_selected) {
      row_brush = focused_look ? m_hilightBrush : m_hilightUnfocusedBrush;
      text_colour = highlight_text;
      highlight_look = true;
    } else if (item == m_model.m_curItem) {
      row_pen = m_hasFocus ? *wxBLACK_PEN : *wxTRANSPARENT_PEN;
    }
  }
  dc.SetBrush(row_brush);
  dc.SetPen(row_pen);
  dc.DrawRectangle(0, y + offset, row_width, h - offset);

  if (!virtual_mode) {
    // An ordinary row uses one font for all its cells and sets it once. In virtual mode the font
    // can differ by column and is set for each cell in the loop.
    dc.SetFont(GetItemFont(item, -1));
    if (!highlight_look) {
      wxColour colour;
      if (HasAttributes(item)) colour = Attributes(item).GetTextColour();
      dc.SetTextForeground(colour.IsOk() ? colour : GetForegroundColour());
    }
  }
  if (highlight_look) dc.SetTextForeground(text_colour);

  // Centres by half the spare height: a row of 20 with text 14 high starts the text 3 pixels down.
  // Content taller than the row starts at its top and is clipped.
  const int text_offset = text_h < h ? (h - text_h) / 2 : 0;
  const int image_offset = m_model.m_imgHeight < h ? (h - m_model.m_imgHeight) / 2 : 0;

  int x0 = 0;
  for (int column = 0; column < m_model.GetColumnCount(); ++column) {
    const VqTreeListColumnInfo& info = m_model.GetColumn(column);
    if (!info.shown) continue;
    const int w = info.width;
    clip(dc, x0, y, w, h);
    // A copy, so the selected mark reaches the drawing hooks without being stored in the column.
    int flags = info.flags;
    if (item->m_selected) flags |= VQ_TLC_SELECTED;
    int x;
    int image = -1;
    if (column == main) {
      x = m_model.MainTextX(item);
      if (m_imageListNormal) {
        if (virtual_mode) {
          // The state's image, else the normal one.
          const int state = (item->IsExpanded() ? 2 : 0) + (item->m_selected ? 1 : 0);
          // The state counts 0 normal, 1 selected, 2 expanded, 3 both, matching wxTreeItemIcon. If
          // the hook has no image for the state it is asked again for state 0, so a control may
          // supply just one image per item.
          image = m_owner->GetVirtualItemImage(DataOf(item), column, state);
          if (image == -1 && state != 0) image = m_owner->GetVirtualItemImage(DataOf(item), column, 0);
        } else {
          image = item->GetCurrentImage();
        }
      }
    } else {
      x = x0 + 2;
      image = virtual_mode ? m_owner->GetVirtualItemImage(DataOf(item), column, 0) : item->GetColumnImage(column);
    }
    // Room for the image and a gap of 2 pixels: an image 16 wide moves the text by 18. Cells
    // without an image reserve nothing.
    const int allowance = image != -1 ? m_model.m_imgWidth + 2 : 0;
    if (virtual_mode) dc.SetFont(GetItemFont(item, column));
    const wxString text = m_model.GetItemText(item, column);
    int cell_text_w = 0;
    const int alignment = info.alignment;
    // Only these alignments need the text's width to place it. For plain left alignment measuring
    // is spared and the width stays 0.
    if (alignment == VQ_TLA_RIGHT || alignment == VQ_TLA_RIGHT_KEEP_END || alignment == VQ_TLA_LEFT_KEEP_END ||
        alignment == VQ_TLA_CENTER)
      cell_text_w = dc.GetTextExtent(text).x;
    const auto place = QxTreeListModel::PlaceCell(alignment, x0, w, x, allowance, cell_text_w);
    const int image_x = place.image_x;
    const int text_x = place.text_x;
    // Painting records where the main text begins, and EditLabel() reads it to place the editor.
    // That is why an edit with a repaint pending has to paint first.
    if (column == main) item->m_textX = image_x + allowance;
    const wxRect cell(x0, y, w, h);
    // Columns that carry both flags leave their background, selection look included, to the
    // control. Otherwise, without full-row highlight, the main column shows selection and focus
    // itself.
    if ((flags & VQ_TLC_DRAW_TEXT) && (flags & VQ_TLC_DRAW_BACKGROUND)) {
      m_owner->DrawCellBackground(dc, column, cell, text_x, wxTreeItemId(item), flags);
    } else if (!m_model.HasStyle(kQxTrFullRowHighlight) && column == main) {
      wxBrush brush(RowBackground(item));
      wxPen pen = *wxTRANSPARENT_PEN;
      if (highlighted) {
        brush = m_hilightBrush;
        pen = *wxBLACK_PEN;
        dc.SetTextForeground(highlight_text);
      } else if (item->m_selected) {
        brush = focused_look ? m_hilightBrush : m_hilightUnfocusedBrush;
        dc.SetTextForeground(highlight_text);
      } else if (item == m_model.m_curItem) {
        pen = m_hasFocus ? *wxBLACK_PEN : *wxTRANSPARENT_PEN;
      }
      dc.SetBrush(brush);
      dc.SetPen(pen);
      // This box is as wide as the text, not the cell, so a short label gets a short highlight.
      dc.DrawRectangle(image_x + allowance, y + offset, text_w, h - offset);
    }
    // A cell in the selection's look keeps the highlight-text colour; any
    // other cell of a virtual row takes its own.
    const bool cell_look = highlight_look || (column == main && !m_model.HasStyle(kQxTrFullRowHighlight) &&
                                              (highlighted || item->m_selected));
    if (virtual_mode && !cell_look) {
      const wxColour colour = m_owner->GetVirtualItemTextColour(DataOf(item), column);
      dc.SetTextForeground(colour.IsOk() ? colour : GetForegroundColour());
    }
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The no-image flag hides only the picture; the room reserved for it stays, so the text does
    // not move. An index past the end of the list is skipped.
    if (!(flags & VQ_TLC_NO_IMAGE) && image != -1 && m_imageListNormal && image < m_imageListNormal->GetImageCount())
      m_imageListNormal->Draw(image, dc, image_x, y + image_offset, wxIMAGELIST_DRAW_TRANSPARENT);
    if (flags & VQ_TLC_DRAW_TEXT) {
      // The DC already has the cell's font, text colour and clip when the hook is called.
      // VqTMLTreeListCtrl overrides this hook to draw markup.
      m_owner->DrawCellText(dc, column, cell, text_x, wxTreeItemId(item), flags);
    } else {
      // The clip starts after the image, so text shifted left by its alignment cannot cover it. A
      // cell from 100, 80 wide, with its image at 102 and an allowance of 18, leaves text the 60
      // pixels from 120 to 180.
      clip(dc, image_x + allowance, y, x0 + w - (image_x + allowance), h);
      dc.DrawText(text, text_x, y + text_offset);
    }
    // The row's colour again for the next cell, after the main column's look.
    if (!highlight_look && !virtual_mode) {
      wxColour colour;
      if (HasAttributes(item)) colour = Attributes(item).GetTextColour();
      dc.SetTextForeground(colour.IsOk() ? colour : GetForegroundColour());
    }
    // Reached for shown columns only, because hidden ones leave the loop body early; they take no
    // width.
    x0 += w;
  }
  dc.SetFont(m_normalFont);
}

// Paints an item, then its children by recursion. False means that the row reaches the lower edge
// of the window, and the caller then stops with its remaining children, which lie lower still. The
// bottom argument collects the lowest painted edge, from which OnPaint() fills the rest.
bool VqTreeListMainWindow::PaintLevel(wxDC& dc, VqTreeListItem* item, int depth, int column_start, int& bottom) {
  const int h = m_model.RowHeight(item);
  const int y = item->m_y;
  const int y_mid = y + h / 2;
  const bool hidden_root = item == m_model.GetRootItem() && m_model.HasStyle(kQxTrHideRoot);
  int device_x = 0, device_y = 0, device_bottom = 0;
  CalcScrolledPosition(0, y, &device_x, &device_y);
  CalcScrolledPosition(0, y + h, &device_x, &device_bottom);
  // Rows outside the damaged area are not drawn, yet their children may still be: the recursion
  // does not depend on this value.
  const bool exposed = !hidden_root && IsExposed(0, device_y, 10000, h);
  const bool room_below = device_bottom < GetClientSize().y;
  // Children come below their parent, so a parent at the lower edge needs no look at them. A
  // hidden root has no visible row of its own and always lets its children through.
  const bool paint_children = !item->m_children.empty() && item->IsExpanded() && (room_below || hidden_root);
  const int main_width = m_model.ValidColumn(m_model.GetMainColumn())
                             ? m_model.GetColumn(m_model.GetMainColumn()).width
                             : 0;
  const int indent = m_model.GetIndent();
  const bool lines = !m_model.HasStyle(kQxTrNoLines);
  const bool lines_at_root = m_model.HasStyle(kQxTrLinesAtRoot);
  const int bw = m_model.m_btnWidth, bw2 = m_model.m_btnWidth2, bh = m_model.m_btnHeight, bh2 = m_model.m_btnHeight2;
  const int x = item->m_x;
  if (exposed) {
    if (m_model.HasStyle(kQxTrRowLines)) {
      dc.DestroyClippingRegion();
      dc.SetPen(GetBackgroundColour() == *wxWHITE ? *wxMEDIUM_GREY_PEN : *wxWHITE_PEN);
      dc.DrawLine(0, y, m_model.GetTotalWidth(), y);
      dc.DrawLine(0, y + h, m_model.GetTotalWidth(), y + h);
    }
    PaintItem(dc, item);
    clip(dc, column_start, y, main_width, 10000);
    dc.SetPen(m_dottedPen);
    if (lines) {
      const int x_start = std::max(x - indent, column_start + 2);
      if (!m_model.HasButtons() && !m_imageListButtons) {
        dc.DrawLine(x_start, y_mid, x - indent / 2, y_mid);
      } else if (!item->HasChildren()) {
        dc.DrawLine(x_start, y_mid, x + bw - bw2 + (lines_at_root ? 5 : 0), y_mid);
      } else {
        dc.DrawLine(x_start, y_mid, x - bw2, y_mid);
        if (lines_at_root) dc.DrawLine(x + bw - bw2, y_mid, x + bw - bw2 + 5, y_mid);
      }
    }
    if (item->HasChildren()) {
      if (m_imageListButtons && m_imageListButtons->GetImageCount()) {
        // Button images come in the order collapsed, collapsed and selected, expanded, expanded
        // and selected. A list with fewer images simply draws none for the missing states.
        const int index = (item->IsExpanded() ? 2 : 0) + (item->m_selected ? 1 : 0);
        clip(dc, x - bw2, y_mid - bh2, bw, bh);
        if (index < m_imageListButtons->GetImageCount())
          m_imageListButtons->Draw(index, dc, x - bw2 + 2, y_mid - bh2, wxIMAGELIST_DRAW_TRANSPARENT);
        clip(dc, column_start, y, main_width, 10000);
      } else if (m_model.HasStyle(kQxTrTwistButtons)) {
        dc.SetPen(*wxBLACK_PEN);
        dc.SetBrush(m_hilightBrush);
        wxPoint points[3];
        // An expanded item gets a triangle pointing down, a collapsed one a triangle pointing
        // right.
        if (item->IsExpanded()) {
          points[0] = wxPoint(x - bw2 - 1, y_mid - bh / 3);
          points[1] = wxPoint(x + bw2 + 1, points[0].y);
          points[2] = wxPoint(x, points[0].y + bh2 + 1);
        } else {
          points[0] = wxPoint(x - bw / 3, y_mid - bh2 - 1);
          points[1] = wxPoint(points[0].x, y_mid + bh2 + 1);
          points[2] = wxPoint(points[0].x + bw2 + 1, y_mid);
        }
        dc.DrawPolygon(3, points);
      } else if (m_model.HasStyle(kQxTrHasButtons)) {
        dc.SetPen(*wxGREY_PEN);
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(x - bw2, y_mid - bh2, bw, bh);
        dc.SetPen(*wxBLACK_PEN);
        // A horizontal bar alone is the minus of an expanded item; the vertical bar that follows
        // makes it the plus of a collapsed one.
        dc.DrawLine(x - bw2 + 2, y_mid, x + bw2 - 1, y_mid);
        if (!item->IsExpanded()) dc.DrawLine(x, y_mid - bh2 + 2, x, y_mid + bh2 - 1);
      }
    }
    bottom = std::max(bottom, y + h);
  }
  if (paint_children) {
    // The connecting line starts beneath the item's image when there are images, since it would
    // otherwise run through the picture; without images it starts at the row's lower edge.
    int line_top = m_model.m_imgWidth ? y_mid + m_model.m_imgHeight2 : y + h;
    size_t first = 0;
    // If the row itself is not drawn, painting starts at the child found at the top of the view,
    // and the siblings scrolled out above are passed over. This spares a long list from being
    // walked from its start.
    if (!exposed) {
      int top = 0;
      CalcUnscrolledPosition(0, 0, nullptr, &top);
      first = QxTreeListModel::ChildAtY(item, top);
      line_top = item->m_children[first]->m_y;
    }
    bool stopped = false;
    for (size_t i = first; i < item->m_children.size(); ++i) {
      if (!PaintLevel(dc, item->m_children[i], depth + 1, column_start, bottom)) {
        stopped = true;
        break;
      }
    }
    if (!hidden_root) {
      // Drawn after the children, because each child fills its row from x = 0 and would paint over
      // the line. The clip ends at the lowest painted row, while the line aims at the middle of
      // the last child's row, which may lie further down.
      clip(dc, column_start, y, main_width, bottom + 1 - y);
      if (lines) {
        VqTreeListItem* last = item->m_children.back();
        dc.SetPen(m_dottedPen);
        dc.DrawLine(x, line_top, x, last->m_y + m_model.RowHeight(last) / 2);
      }
    }
    if (stopped) return false;
  }
  return room_below;
}

// The paint DC is made before any early return, so the area counts as painted even when there is
// no root or no column to show.
void VqTreeListMainWindow::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PrepareDC(dc);
  if (!m_model.GetRootItem() || !m_model.GetColumnCount()) return;
  // Stale positions are not computed inside a paint. Waking the idle loop makes OnIdle() lay out
  // the rows and ask for a new paint.
  if (m_model.m_positionsStale) {
    wxWakeUpIdle();
    return;
  }
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  dc.DrawRectangle(0, 0, 10000, 2);
  dc.SetFont(m_normalFont);
  dc.SetPen(m_dottedPen);
  int bottom = 0;
  PaintLevel(dc, m_model.GetRootItem(), 0, m_model.MainColumnStart(), bottom);
  dc.DestroyClippingRegion();
  int logical_bottom = 0;
  CalcUnscrolledPosition(0, GetClientSize().y, nullptr, &logical_bottom);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  // Fills what is left between the last painted row and the window's lower edge, where nothing
  // else would clear old rows after items are removed.
  if (logical_bottom > bottom) dc.DrawRectangle(0, bottom, 10000, logical_bottom - bottom);
}

// Taking the event without skipping it stops the default erase. Painting covers the whole area
// itself, and an erase before it would flicker.
void VqTreeListMainWindow::OnEraseBackground(wxEraseEvent&) {}

// Where pending changes take effect. The flag is cleared before the layout runs, so that a change
// flagged by a hook during measuring is kept for the next idle. The scrollbars come last, as they
// need the new positions.
void VqTreeListMainWindow::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (!m_model.m_needsRefresh && !m_model.m_positionsStale) return;
  m_model.m_needsRefresh = false;
  CalculatePositions();
  Refresh();
  AdjustMyScrollbars();
}

// The base handler scrolls first, so that the header reads the new offset. Update() then paints
// the header at once; otherwise its titles would trail behind the cells while the thumb is
// dragged.
void VqTreeListMainWindow::OnScroll(wxScrollWinEvent& event) {
  HandleOnScroll(event);
  if (event.GetOrientation() == wxHORIZONTAL && m_owner && m_owner->GetHeaderWindow()) {
    m_owner->GetHeaderWindow()->FollowScroll();
    m_owner->GetHeaderWindow()->Refresh();
    m_owner->GetHeaderWindow()->Update();
  }
  if (m_owner) {
    // Handlers bound to the control get a copy with the control as event object, and the original
    // event goes on unchanged.
    wxScrollWinEvent copy(event);
    copy.SetEventObject(m_owner);
    m_owner->GetEventHandler()->ProcessEvent(copy);
  }
}

// Focus decides between the two highlight brushes and whether the current row shows its frame, so
// the selected rows and the current one are repainted. Losing the focus does the same.
void VqTreeListMainWindow::OnSetFocus(wxFocusEvent& event) {
  m_hasFocus = true;
  RefreshSelected();
  RefreshLine(m_model.m_curItem);
  event.Skip();
}

void VqTreeListMainWindow::OnKillFocus(wxFocusEvent& event) {
  m_hasFocus = false;
  RefreshSelected();
  RefreshLine(m_model.m_curItem);
  event.Skip();
}

// ================================================================ the control

wxIMPLEMENT_DYNAMIC_CLASS(VqTreeListCtrl, wxControl);

wxBEGIN_EVENT_TABLE(VqTreeListCtrl, wxControl)
  EVT_SIZE(VqTreeListCtrl::OnSize)
wxEND_EVENT_TABLE()

VqTreeListCtrl::VqTreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                               const wxValidator& validator, const wxString& name) {
  Create(parent, id, pos, size, style, validator, name);
}

// The validator goes to the items window and the control itself gets the default one. The items
// window is made before the header, which needs its model, and the header height is then asked
// from the finished header.
bool VqTreeListCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                            const wxValidator& validator, const wxString& name) {
  if (!wxControl::Create(parent, id, pos, size, style & ~0xc0000000L, wxDefaultValidator, name)) return false;
  m_mainWin = new VqTreeListMainWindow(this, -1, wxPoint(0, 0), size, style & 0xe0ffffffL, validator);
  m_headerWin = new VqTreeListHeaderWindow(this, -1, m_mainWin, wxPoint(0, 0), wxDefaultSize, wxTAB_TRAVERSAL);
  const int height = m_headerWin->GetHeaderHeight();
  if (height != m_headerHeight) {
    m_headerHeight = height;
    DoHeaderLayout();
  }
  return true;
}

// The header keeps its own height across the full width and the rows take the rest: a control 300
// high with a header of 24 gives them 276 from y = 24. If the control is lower than the header the
// rows get height 0. Both windows are tested because a size event can come before they exist.
void VqTreeListCtrl::DoHeaderLayout() {
  int w = 0, h = 0;
  GetClientSize(&w, &h);
  if (m_headerWin) {
    m_headerWin->SetSize(0, 0, w, m_headerHeight);
    m_headerWin->Refresh();
  }
  if (m_mainWin) m_mainWin->SetSize(0, m_headerHeight, w, std::max(0, h - m_headerHeight));
}

void VqTreeListCtrl::OnSize(wxSizeEvent&) { DoHeaderLayout(); }

// ---- hooks

void VqTreeListCtrl::DrawCellBackground(wxDC&, int, const wxRect&, int, const wxTreeItemId&, int) {}
// The default draws nothing. A column flagged VQ_TLC_DRAW_TEXT therefore shows text only if a
// derived class overrides this, because PaintItem() then leaves out its own text.
void VqTreeListCtrl::DrawCellText(wxDC&, int, const wxRect&, int, const wxTreeItemId&, int) {}

// Measures in the font the cell is drawn with. A class that draws cells its own way overrides this
// together with DrawCellText(), or the best column width will not fit what it draws.
int VqTreeListCtrl::GetCellTextWidth(int column, const wxTreeItemId& item) {
  const wxFont font = m_mainWin->GetItemFont(ItemOf(item), column);
  int width = 0, height = 0;
  m_mainWin->GetTextExtent(GetItemText(item, column), &width, &height, nullptr, nullptr, &font);
  return width;
}

// These three are the overridable ends of the model's expansion hooks; an override that still
// wants the item to open has to call the base method.
void VqTreeListCtrl::Expand(const wxTreeItemId& item) { Model().Expand(ItemOf(item)); }
void VqTreeListCtrl::ExpandAll(const wxTreeItemId& item) { Model().ExpandAll(ItemOf(item)); }
void VqTreeListCtrl::ExpandSelection(bool recursive, bool select_children) {
  Model().DefaultExpandSelection(recursive, select_children);
}
// Defaults for a virtual control that overrides only part of the hooks. An invalid colour makes
// painting fall back to the window's colours, and an image of -1 means none.
wxString VqTreeListCtrl::GetVirtualItemText(wxTreeItemData*, int) { return wxString(); }
bool VqTreeListCtrl::GetVirtualItemBold(wxTreeItemData*, int) { return false; }
wxColour VqTreeListCtrl::GetVirtualItemTextColour(wxTreeItemData*, int) { return wxColour(); }
wxColour VqTreeListCtrl::GetVirtualItemBackgroundColour(wxTreeItemData*, int) { return wxColour(); }
int VqTreeListCtrl::GetVirtualItemImage(wxTreeItemData*, int, int) { return -1; }
int VqTreeListCtrl::CompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) {
  return Model().DefaultCompareItems(ItemOf(item1), ItemOf(item2));
}

// ---- composite

void VqTreeListCtrl::SetWindowStyleFlag(long style) {
  wxControl::SetWindowStyleFlag(style);
  if (m_mainWin) m_mainWin->SetWindowStyleFlag(style & 0xe0ffffffL);
}

// The styles are split between the control and the items window, so the answer joins both. The
// test covers calls made while the control is still being created.
long VqTreeListCtrl::GetWindowStyleFlag() const {
  long style = wxControl::GetWindowStyleFlag();
  if (m_mainWin) style |= m_mainWin->GetWindowStyleFlag();
  return style;
}

// Before the header exists the font goes to the base class alone. Afterwards the header is done
// first, since a new font can change its height and with it the place of the rows.
bool VqTreeListCtrl::SetFont(const wxFont& font) {
  if (!m_headerWin) return wxControl::SetFont(font);
  m_headerWin->SetFont(font);
  const int height = m_headerWin->GetHeaderHeight();
  if (height != m_headerHeight) {
    m_headerHeight = height;
    DoHeaderLayout();
  }
  m_headerWin->Refresh();
  return m_mainWin->SetFont(font);
}

// Colours belong to the rows; the header keeps its own. The result is false when the items window
// is not there or its colour did not change.
bool VqTreeListCtrl::SetBackgroundColour(const wxColour& colour) {
  return m_mainWin ? m_mainWin->SetBackgroundColour(colour) : false;
}
bool VqTreeListCtrl::SetForegroundColour(const wxColour& colour) {
  return m_mainWin ? m_mainWin->SetForegroundColour(colour) : false;
}
void VqTreeListCtrl::SetFocus() {
  if (m_mainWin) m_mainWin->SetFocus();
}
void VqTreeListCtrl::SetDropTarget(wxDropTarget* target) {
  if (m_mainWin) m_mainWin->SetDropTarget(target);
}
wxDropTarget* VqTreeListCtrl::GetDropTarget() const { return m_mainWin ? m_mainWin->GetDropTarget() : nullptr; }
// The rectangle is passed on as one in the items window's coordinates; the header is repainted
// whole.
void VqTreeListCtrl::Refresh(bool erase, const wxRect* rect) {
  if (m_mainWin) m_mainWin->Refresh(erase, rect);
  if (m_headerWin) m_headerWin->Refresh(erase);
}

// ---- columns

int VqTreeListCtrl::GetColumnCount() const { return Model().GetColumnCount(); }

void VqTreeListCtrl::AddColumn(const VqTreeListColumnInfo& info) {
  m_headerWin->AddColumn(info);
  DoHeaderLayout();
}

void VqTreeListCtrl::AddColumn(const wxString& text, int width, int alignment, int image, bool shown, bool editable) {
  AddColumn(VqTreeListColumnInfo(text, width, alignment, image, shown, editable));
}

void VqTreeListCtrl::InsertColumn(int before, const VqTreeListColumnInfo& info) {
  m_headerWin->InsertColumn(before, info);
  m_headerWin->Refresh();
}

void VqTreeListCtrl::InsertColumn(int before, const wxString& text, int width, int alignment, int image, bool shown,
                                  bool editable) {
  InsertColumn(before, VqTreeListColumnInfo(text, width, alignment, image, shown, editable));
}

void VqTreeListCtrl::RemoveColumn(int column) { m_headerWin->RemoveColumn(column); }
void VqTreeListCtrl::SetColumn(int column, const VqTreeListColumnInfo& info) { m_headerWin->SetColumn(column, info); }
const VqTreeListColumnInfo& VqTreeListCtrl::GetColumn(int column) const { return Model().GetColumn(column); }
void VqTreeListCtrl::SetMainColumn(int column) { Model().SetMainColumn(column); }
int VqTreeListCtrl::GetMainColumn() const { return Model().GetMainColumn(); }
void VqTreeListCtrl::SetColumnText(int column, const wxString& text) { m_headerWin->SetColumnText(column, text); }
wxString VqTreeListCtrl::GetColumnText(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), wxString(), "Invalid column");
  return Model().GetColumn(column).text;
}
void VqTreeListCtrl::SetColumnWidth(int column, int width) { m_headerWin->SetColumnWidth(column, width); }
int VqTreeListCtrl::GetColumnWidth(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), -1, "Invalid column");
  return Model().GetColumn(column).width;
}

// GetColumn() gives a constant reference, so a copy is altered and stored back. It goes through
// the header window, whose ColumnsChanged() brings header and scrollbars in step.
void VqTreeListCtrl::SetColumnImage(int column, int image) {
  wxCHECK_RET(Model().ValidColumn(column), "Invalid column");
  VqTreeListColumnInfo info = Model().GetColumn(column);
  info.image = image;
  m_headerWin->SetColumn(column, info);
}
int VqTreeListCtrl::GetColumnImage(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), -1, "Invalid column");
  return Model().GetColumn(column).image;
}
void VqTreeListCtrl::SetColumnShown(int column, bool shown) { m_headerWin->SetColumnShown(column, shown); }
bool VqTreeListCtrl::IsColumnShown(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), true, "Invalid column");
  return Model().GetColumn(column).shown;
}
// Written straight to the model, because whether a column can be edited changes neither the header
// nor the painted rows.
void VqTreeListCtrl::SetColumnEditable(int column, bool editable) {
  wxCHECK_RET(Model().ValidColumn(column), "Invalid column");
  VqTreeListColumnInfo info = Model().GetColumn(column);
  info.editable = editable;
  Model().SetColumn(column, info);
}
bool VqTreeListCtrl::IsColumnEditable(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), false, "Invalid column");
  return Model().GetColumn(column).editable;
}
void VqTreeListCtrl::SetColumnAlignment(int column, int alignment) {
  wxCHECK_RET(Model().ValidColumn(column), "Invalid column");
  VqTreeListColumnInfo info = Model().GetColumn(column);
  info.alignment = alignment;
  m_headerWin->SetColumn(column, info);
}
int VqTreeListCtrl::GetColumnAlignment(int column) const {
  wxCHECK_MSG(Model().ValidColumn(column), 0, "Invalid column");
  return Model().GetColumn(column).alignment;
}

// Marks the column in the header but moves no items; SortChildren() does that. Writing the
// unchanged widths back serves to rebuild the native header, which then shows the new sort mark.
void VqTreeListCtrl::SetSortingColumn(int column, bool ascending) {
  Model().SetSortingColumn(column, ascending);
  m_headerWin->SynchroniseWidths();
}
int VqTreeListCtrl::GetSortingColumn(bool* ascending) const { return Model().GetSortingColumn(ascending); }

// Positions are brought up to date first, since the main column's width depends on how far its
// items are indented.
int VqTreeListCtrl::GetBestColumnWidth(int column) {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Model().GetBestColumnWidth(column, m_mainWin->GetClientSize().x, m_mainWin->GetImageList() != nullptr);
}

// ---- appearance

unsigned int VqTreeListCtrl::GetIndent() const { return static_cast<unsigned>(Model().GetIndent()); }
void VqTreeListCtrl::SetIndent(unsigned int indent) { m_mainWin->SetIndent(indent); }
unsigned int VqTreeListCtrl::GetLineSpacing() const { return static_cast<unsigned>(Model().GetLineSpacing()); }
void VqTreeListCtrl::SetLineSpacing(unsigned int spacing) { m_mainWin->SetLineSpacing(spacing); }
wxImageList* VqTreeListCtrl::GetImageList() const { return m_mainWin->GetImageList(); }
void VqTreeListCtrl::SetImageList(wxImageList* list) { m_mainWin->SetImageList(list); }
void VqTreeListCtrl::AssignImageList(wxImageList* list) { m_mainWin->AssignImageList(list); }
wxImageList* VqTreeListCtrl::GetStateImageList() const { return m_mainWin->GetStateImageList(); }
void VqTreeListCtrl::SetStateImageList(wxImageList* list) { m_mainWin->SetStateImageList(list); }
void VqTreeListCtrl::AssignStateImageList(wxImageList* list) { m_mainWin->AssignStateImageList(list); }
wxImageList* VqTreeListCtrl::GetButtonsImageList() const { return m_mainWin->GetButtonsImageList(); }
void VqTreeListCtrl::SetButtonsImageList(wxImageList* list) { m_mainWin->SetButtonsImageList(list); }
void VqTreeListCtrl::AssignButtonsImageList(wxImageList* list) { m_mainWin->AssignButtonsImageList(list); }

// ---- item attributes

wxString VqTreeListCtrl::GetItemText(const wxTreeItemId& item) const { return GetItemText(item, GetMainColumn()); }
wxString VqTreeListCtrl::GetItemText(const wxTreeItemId& item, int column) const {
  return Model().GetItemText(ItemOf(item), column);
}
void VqTreeListCtrl::SetItemText(const wxTreeItemId& item, const wxString& text) {
  SetItemText(item, GetMainColumn(), text);
}
void VqTreeListCtrl::SetItemText(const wxTreeItemId& item, int column, const wxString& text) {
  Model().SetItemText(ItemOf(item), column, text);
}

int VqTreeListCtrl::GetItemImage(const wxTreeItemId& item, wxTreeItemIcon which) const {
  return GetItemImage(item, GetMainColumn(), which);
}
// A virtual control is always asked through its hook. Otherwise the icon kind matters in the main
// column alone; other columns keep a single image.
int VqTreeListCtrl::GetItemImage(const wxTreeItemId& item, int column, wxTreeItemIcon which) const {
  VqTreeListItem* node = ItemOf(item);
  wxCHECK_MSG(node, -1, "invalid tree item");
  if (IsVirtual()) return const_cast<VqTreeListCtrl*>(this)->GetVirtualItemImage(
                              static_cast<wxTreeItemData*>(node->m_data.get()), column, which);
  if (column == GetMainColumn()) return node->GetMainImage(which);
  return node->GetColumnImage(column);
}
void VqTreeListCtrl::SetItemImage(const wxTreeItemId& item, int image, wxTreeItemIcon which) {
  SetItemImage(item, GetMainColumn(), image, which);
}
void VqTreeListCtrl::SetItemImage(const wxTreeItemId& item, int column, int image, wxTreeItemIcon which) {
  Model().SetItemImage(ItemOf(item), column, image, which);
}

wxTreeItemData* VqTreeListCtrl::GetItemData(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), nullptr, "invalid tree item");
  return static_cast<wxTreeItemData*>(ItemOf(item)->m_data.get());
}
void VqTreeListCtrl::SetItemData(const wxTreeItemId& item, wxTreeItemData* data) {
  Model().SetItemData(ItemOf(item), data);
}

// Lets an item show an expand button before it has any children, so that they can be added when
// the expanding event arrives.
void VqTreeListCtrl::SetItemHasChildren(const wxTreeItemId& item, bool has) {
  wxCHECK_RET(ItemOf(item), "invalid tree item");
  ItemOf(item)->m_hasPlus = has;
  m_mainWin->RefreshLine(ItemOf(item));
}
// Reports the flag only, not whether child items are there; HasChildren() asks the item itself.
bool VqTreeListCtrl::GetItemHasChildren(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), false, "invalid tree item");
  return ItemOf(item)->m_hasPlus;
}
bool VqTreeListCtrl::HasChildren(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), false, "invalid tree item");
  return ItemOf(item)->HasChildren();
}

bool VqTreeListCtrl::GetItemBold(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), false, "invalid tree item");
  if (IsVirtual())
    return const_cast<VqTreeListCtrl*>(this)->GetVirtualItemBold(GetItemData(item), -1);
  return ItemOf(item)->m_bold;
}
// An unchanged value ends early and saves a repaint. In a virtual control the comparison is with
// the hook's answer, not with the stored flag.
void VqTreeListCtrl::SetItemBold(const wxTreeItemId& item, bool bold) {
  wxCHECK_RET(ItemOf(item), "invalid tree item");
  if (GetItemBold(item) == bold) return;
  ItemOf(item)->m_bold = bold;
  m_mainWin->RefreshLine(ItemOf(item));
}

void VqTreeListCtrl::SetItemTextColour(const wxTreeItemId& item, const wxColour& colour) {
  wxCHECK_RET(ItemOf(item), "invalid tree item");
  m_mainWin->Attributes(ItemOf(item)).SetTextColour(colour);
  m_mainWin->RefreshLine(ItemOf(item));
}
wxColour VqTreeListCtrl::GetItemTextColour(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), wxColour(), "invalid tree item");
  return m_mainWin->Attributes(ItemOf(item)).GetTextColour();
}
void VqTreeListCtrl::SetItemBackgroundColour(const wxTreeItemId& item, const wxColour& colour) {
  wxCHECK_RET(ItemOf(item), "invalid tree item");
  m_mainWin->Attributes(ItemOf(item)).SetBackgroundColour(colour);
  m_mainWin->RefreshLine(ItemOf(item));
}
wxColour VqTreeListCtrl::GetItemBackgroundColour(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), wxColour(), "invalid tree item");
  return m_mainWin->Attributes(ItemOf(item)).GetBackgroundColour();
}
void VqTreeListCtrl::SetItemFont(const wxTreeItemId& item, const wxFont& font) {
  wxCHECK_RET(ItemOf(item), "invalid tree item");
  m_mainWin->Attributes(ItemOf(item)).SetFont(font);
  m_mainWin->RefreshLine(ItemOf(item));
}
wxFont VqTreeListCtrl::GetItemFont(const wxTreeItemId& item, int column) const {
  wxCHECK_MSG(ItemOf(item), wxNullFont, "invalid tree item");
  return m_mainWin->GetItemFont(ItemOf(item), column);
}
void VqTreeListCtrl::RefreshItem(const wxTreeItemId& item) { m_mainWin->RefreshLine(ItemOf(item)); }
bool VqTreeListCtrl::IsTextFitting(const wxTreeItemId& item, int column) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Model().IsTextFitting(ItemOf(item), column, GetImageList() != nullptr);
}

// ---- structure

wxTreeItemId VqTreeListCtrl::AddRoot(const wxString& text, int image, int selected_image, wxTreeItemData* data) {
  return Id(Model().AddRoot(text, image, selected_image, data));
}
// The structure calls share one pattern: ItemOf() unwraps the id, the model does the work and
// sends the events, and Id() wraps the resulting item.
wxTreeItemId VqTreeListCtrl::PrependItem(const wxTreeItemId& parent, const wxString& text, int image,
                                         int selected_image, wxTreeItemData* data) {
  return Id(Model().PrependItem(ItemOf(parent), text, image, selected_image, data));
}
wxTreeItemId VqTreeListCtrl::InsertItem(const wxTreeItemId& parent, const wxTreeItemId& previous,
                                        const wxString& text, int image, int selected_image, wxTreeItemData* data) {
  return Id(Model().InsertItemAfter(ItemOf(parent), ItemOf(previous), text, image, selected_image, data));
}
wxTreeItemId VqTreeListCtrl::InsertItem(const wxTreeItemId& parent, size_t index, const wxString& text, int image,
                                        int selected_image, wxTreeItemData* data) {
  return Id(Model().InsertItem(ItemOf(parent), index, text, image, selected_image, data));
}
wxTreeItemId VqTreeListCtrl::AppendItem(const wxTreeItemId& parent, const wxString& text, int image,
                                        int selected_image, wxTreeItemData* data) {
  return Id(Model().AppendItem(ItemOf(parent), text, image, selected_image, data));
}
wxTreeItemId VqTreeListCtrl::InsertSortedItem(const wxTreeItemId& parent, const wxString& text, int image,
                                              int selected_image, wxTreeItemData* data) {
  return Id(Model().InsertSortedItem(ItemOf(parent), text, image, selected_image, data));
}
void VqTreeListCtrl::Delete(const wxTreeItemId& item) { Model().Delete(ItemOf(item)); }
void VqTreeListCtrl::DeleteChildren(const wxTreeItemId& item) { Model().DeleteChildren(ItemOf(item)); }
void VqTreeListCtrl::DeleteRoot() { Model().DeleteRoot(); }
void VqTreeListCtrl::CollapseAndReset(const wxTreeItemId& item) { Model().CollapseAndReset(ItemOf(item)); }
void VqTreeListCtrl::SortChildren(const wxTreeItemId& item, bool recursive) {
  Model().SortChildren(ItemOf(item), recursive);
}
// The ids are unwrapped in the order given, which is the new order asked for; the count goes to
// the model as it is.
void VqTreeListCtrl::ReOrderChildren(const wxTreeItemId& item, const std::vector<wxTreeItemId>& children,
                                     size_t count) {
  std::vector<VqTreeListItem*> items;
  items.reserve(children.size());
  for (const wxTreeItemId& child : children) items.push_back(ItemOf(child));
  Model().ReOrderChildren(ItemOf(item), items, count);
}
size_t VqTreeListCtrl::GetCount() const { return Model().GetCount(); }
size_t VqTreeListCtrl::GetChildrenCount(const wxTreeItemId& item, bool recursively) const {
  return Model().GetChildrenCount(ItemOf(item), recursively);
}

// ---- navigation

namespace {

// The caller's cookie is a pointer-sized value that wx leaves to the control. The model keeps its
// child index right in that storage, so nothing has to be allocated or freed. The assertion admits
// only platforms where a long is as wide as a pointer.
long& cookie_index(wxTreeItemIdValue& cookie) {
  static_assert(sizeof(wxTreeItemIdValue) == sizeof(long));
  return reinterpret_cast<long&>(cookie);
}

}  // namespace

wxTreeItemId VqTreeListCtrl::GetRootItem() const { return Id(Model().GetRootItem()); }
wxTreeItemId VqTreeListCtrl::GetItemParent(const wxTreeItemId& item) const {
  return Id(Model().GetItemParent(ItemOf(item)));
}
// Begin a walk here, or at GetLastChild() for the way back, and pass the same cookie on to the
// next call, as with wxTreeCtrl.
wxTreeItemId VqTreeListCtrl::GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const {
  return Id(Model().GetFirstChild(ItemOf(item), cookie_index(cookie)));
}
wxTreeItemId VqTreeListCtrl::GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const {
  return Id(Model().GetNextChild(ItemOf(item), cookie_index(cookie)));
}
wxTreeItemId VqTreeListCtrl::GetPrevChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const {
  return Id(Model().GetPrevChild(ItemOf(item), cookie_index(cookie)));
}
wxTreeItemId VqTreeListCtrl::GetLastChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const {
  return Id(Model().GetLastChild(ItemOf(item), cookie_index(cookie)));
}
wxTreeItemId VqTreeListCtrl::GetChildAt(const wxTreeItemId& item, size_t index) const {
  return Id(Model().GetChildAt(ItemOf(item), index));
}
wxTreeItemId VqTreeListCtrl::GetNextSibling(const wxTreeItemId& item) const {
  return Id(Model().GetNextSibling(ItemOf(item)));
}
wxTreeItemId VqTreeListCtrl::GetPrevSibling(const wxTreeItemId& item) const {
  return Id(Model().GetPrevSibling(ItemOf(item)));
}
wxTreeItemId VqTreeListCtrl::GetNext(const wxTreeItemId& item, bool full_tree) const {
  return Id(Model().GetNext(ItemOf(item), full_tree));
}
wxTreeItemId VqTreeListCtrl::GetPrev(const wxTreeItemId& item, bool full_tree, bool depth_first) const {
  return Id(Model().GetPrev(ItemOf(item), full_tree, depth_first));
}
wxTreeItemId VqTreeListCtrl::GetNextExpanded(const wxTreeItemId& item) const {
  return Id(Model().GetNextExpanded(ItemOf(item)));
}
wxTreeItemId VqTreeListCtrl::GetPrevExpanded(const wxTreeItemId& item) const {
  return Id(Model().GetPrevExpanded(ItemOf(item)));
}
// Visibility depends on row positions, so stale ones are computed at once instead of waiting for
// the idle event. The pending refresh flag is left set, and the repaint still follows. The other
// queries on visibility work likewise.
wxTreeItemId VqTreeListCtrl::GetNextVisible(const wxTreeItemId& item, bool full_row) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Id(Model().GetNextVisible(ItemOf(item), full_row, m_mainWin->View()));
}
wxTreeItemId VqTreeListCtrl::GetPrevVisible(const wxTreeItemId& item, bool full_row) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Id(Model().GetPrevVisible(ItemOf(item), full_row, m_mainWin->View()));
}
wxTreeItemId VqTreeListCtrl::GetFirstExpandedItem() const { return Id(Model().GetFirstExpandedItem()); }
wxTreeItemId VqTreeListCtrl::GetFirstVisibleItem(bool full_row) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Id(Model().GetFirstVisibleItem(full_row, m_mainWin->View()));
}
wxTreeItemId VqTreeListCtrl::GetLastVisibleItem(bool full_row) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Id(Model().GetLastVisibleItem(full_row, m_mainWin->View()));
}
int VqTreeListCtrl::GetItemLine(const wxTreeItemId& item) const { return Model().GetItemLine(ItemOf(item)); }
wxTreeItemId VqTreeListCtrl::GetItemAtLine(int line) const { return Id(Model().GetItemAtLine(line)); }
wxTreeItemId VqTreeListCtrl::FindItem(const wxTreeItemId& item, const wxString& text, int flags) {
  m_mainWin->ensure_positions();
  return Id(Model().FindItem(ItemOf(item), text, flags, m_mainWin->View()));
}

// ---- expansion

void VqTreeListCtrl::Collapse(const wxTreeItemId& item) { Model().Collapse(ItemOf(item)); }
void VqTreeListCtrl::Toggle(const wxTreeItemId& item) { Model().Toggle(ItemOf(item)); }
bool VqTreeListCtrl::IsExpanded(const wxTreeItemId& item) const { return Model().IsExpanded(ItemOf(item)); }
void VqTreeListCtrl::CollapseSelection() { Model().CollapseSelection(); }
void VqTreeListCtrl::ToggleSelectionExpansion(bool recursive, bool select_children) {
  Model().ToggleSelectionExpansion(recursive, select_children);
}
bool VqTreeListCtrl::IsSelectionExpanded() const { return Model().IsSelectionExpanded(); }

// ---- view

bool VqTreeListCtrl::IsVisible(const wxTreeItemId& item, bool full_row) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Model().IsVisible(ItemOf(item), full_row, m_mainWin->View());
}
bool VqTreeListCtrl::IsFullyVisible(const wxTreeItemId& item) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  return Model().IsFullyVisible(ItemOf(item), m_mainWin->View());
}
// The last parameter, unnamed here, has no effect: the rectangle is the one the model gives. On
// false the caller's rectangle is left untouched.
bool VqTreeListCtrl::GetBoundingRect(const wxTreeItemId& item, wxRect& rect, bool) const {
  if (Model().m_positionsStale) m_mainWin->CalculatePositions();
  SQxTlRect out;
  if (!Model().GetBoundingRect(ItemOf(item), m_mainWin->View(), out)) return false;
  rect = wxRect(out.x, out.y, out.width, out.height);
  return true;
}
void VqTreeListCtrl::EnsureVisible(const wxTreeItemId& item) { m_mainWin->EnsureVisible(ItemOf(item)); }
void VqTreeListCtrl::ScrollTo(const wxTreeItemId& item) { m_mainWin->ScrollTo(ItemOf(item)); }
bool VqTreeListCtrl::ScrollToLine(int line) { return m_mainWin->ScrollToLine(line); }
bool VqTreeListCtrl::SetFirstVisibleItem(const wxTreeItemId& item, const wxTreeItemId& last) {
  return m_mainWin->SetFirstVisibleItem(ItemOf(item), ItemOf(last));
}
void VqTreeListCtrl::SetHighlightedItem(const wxTreeItemId& item) { m_mainWin->SetHighlightedItem(ItemOf(item)); }
int VqTreeListCtrl::GetColumnsRightEdge() const { return m_mainWin->GetColumnsRightEdge(); }

bool VqTreeListCtrl::IsSelected(const wxTreeItemId& item) const {
  wxCHECK_MSG(ItemOf(item), false, "invalid tree item");
  return ItemOf(item)->m_selected;
}
size_t VqTreeListCtrl::GetSelectionCount() const { return Model().GetSelectedCount(); }

void VqTreeListCtrl::SelectItem(const wxTreeItemId& item, const wxTreeItemId& last, bool unselect_others) {
  Model().SelectItem(ItemOf(item), ItemOf(last), unselect_others);
}
void VqTreeListCtrl::SelectAll() { Model().SelectAll(); }
void VqTreeListCtrl::Unselect() { Model().Unselect(); }
void VqTreeListCtrl::UnselectAll() { Model().UnselectAll(); }
wxTreeItemId VqTreeListCtrl::GetSelection() const { return Id(Model().m_selectItem); }
// The array is emptied first, so it holds just the present selection, and the result is its size.
size_t VqTreeListCtrl::GetSelections(wxArrayTreeItemIds& items) const {
  items.clear();
  for (VqTreeListItem* item : Model().GetSelections()) items.push_back(Id(item));
  return items.size();
}
wxTreeItemId VqTreeListCtrl::GetCurrentItem() const { return Id(Model().m_curItem); }
void VqTreeListCtrl::SetCurrentItem(const wxTreeItemId& item, bool select) {
  m_mainWin->SetCurrentItem(ItemOf(item), select);
}

wxTreeItemId VqTreeListCtrl::HitTest(const wxPoint& point) {
  int flags = 0, column = 0;
  return HitTest(point, flags, column);
}
wxTreeItemId VqTreeListCtrl::HitTest(const wxPoint& point, int& flags) {
  int column = 0;
  return HitTest(point, flags, column);
}
// The point is in the control's coordinates, while the model counts from the items window. Going
// by way of the screen takes off the header: with a header 24 high, (10, 30) becomes (10, 6).
wxTreeItemId VqTreeListCtrl::HitTest(const wxPoint& point, int& flags, int& column) {
  const wxPoint at = m_mainWin->ScreenToClient(ClientToScreen(point));
  m_mainWin->ensure_positions();
  return Id(Model().HitTest(at.x, at.y, m_mainWin->View(), flags, column));
}

// ================================================================ interaction

namespace {

bool is_key(int code, int ascii, int keypad, int legacy) { return code == ascii || code == keypad || code == legacy; }

}  // namespace

// Runs a moment after the second click on a label. It takes the item and column that are current
// at that time; EditLabel() ignores a null item or an invalid column.
void VqTreeListRenameTimer::Notify() {
  m_owner->EditLabel(m_owner->Model().m_curItem, m_owner->GetCurrentColumn());
}

// Capture and release are both guarded, because wx asserts when a window releases a mouse it does
// not hold, and several paths may end the same drag.
void VqTreeListMainWindow::Capture() {
  if (!HasCapture()) CaptureMouse();
}

void VqTreeListMainWindow::Release() {
  if (HasCapture()) ReleaseMouse();
}

// The point is translated to the control's coordinates, though the event itself starts at the
// items window.
void VqTreeListMainWindow::SendHover(wxEventType type, VqTreeListItem* item, const wxPoint& position) {
  wxTreeEvent event(type, GetId());
  event.SetEventObject(this);
  event.SetItem(wxTreeItemId(item));
  event.SetPoint(m_owner->ScreenToClient(ClientToScreen(position)));
  GetEventHandler()->ProcessEvent(event);
}

// Each mouse event passes through fixed stages: hit test, hover, tooltip, then one of lasso, drag,
// end of drag or click. Hover and tooltip come first so that they follow the pointer whatever mode
// is on.
void VqTreeListMainWindow::OnMouse(wxMouseEvent& event) {
  if (!m_model.GetRootItem()) return;
  const bool wanted = event.LeftDown() || event.LeftUp() || event.RightDown() || event.RightUp() ||
                      event.LeftDClick() || event.Dragging() || event.GetWheelRotation() != 0 || event.Moving();
  if (!wanted) {
    if (event.Leaving() && m_model.m_hoverItem) {
      SendHover(EVT_TREELIST_ITEM_UNHOVER, m_model.m_hoverItem, event.GetPosition());
      m_model.m_hoverItem = nullptr;
    }
    event.Skip();
    return;
  }
  if (event.LeftDown() || event.RightDown()) SetFocus();
  ensure_positions();
  const wxPoint position = event.GetPosition();
  int flags = 0, column = -1;
  VqTreeListItem* item = nullptr;
  const wxSize client = GetClientSize();
  // With the mouse captured, events also arrive from outside the window; these count as hitting no
  // item.
  if (position.x >= 0 && position.y >= 0 && position.x < client.x && position.y < client.y)
    item = m_model.HitTest(position.x, position.y, View(), flags, column);
  // Compared before the hover item is updated, because the tooltip stage below needs to know
  // whether the pointer has moved to another cell.
  const bool changed = item != m_model.m_hoverItem || column != m_curColumn;
  m_curColumn = column;

  VqTreeListItem* target = item;
  // With the left button down, a drag going on or a rename about to start, no item counts as
  // hovered, and the previous one gets its unhover event.
  if (event.LeftIsDown() || m_isDragging || m_renameTimer.IsRunning()) target = nullptr;
  if (target != m_model.m_hoverItem) {
    if (m_model.m_hoverItem) {
      VqTreeListItem* old = m_model.m_hoverItem;
      // Cleared before the event is sent, so a handler that calls back into the control does not
      // find the old item still marked.
      m_model.m_hoverItem = nullptr;
      SendHover(EVT_TREELIST_ITEM_UNHOVER, old, position);
    }
    m_model.m_hoverItem = target;
    if (target) SendHover(EVT_TREELIST_ITEM_HOVER, target, position);
  }
  // The tooltip is asked for when the cell changes, not on each move. It is set only if a handler
  // processed the event, left it allowed and gave a text; otherwise the old tip is removed.
  if (changed && item && !m_isDragging && !m_renameTimer.IsRunning()) {
    wxTreeEvent tip(wxEVT_TREE_ITEM_GETTOOLTIP, GetId());
    tip.SetEventObject(this);
    tip.SetItem(wxTreeItemId(item));
    tip.SetPoint(m_owner->ScreenToClient(ClientToScreen(position)));
    const bool processed = GetEventHandler()->ProcessEvent(tip);
    if (processed && tip.IsAllowed() && !tip.GetLabel().empty())
      SetToolTip(tip.GetLabel());
    else
      UnsetToolTip();
  }
  // Tested before dragging, because a lasso is itself a movement with the button down and would
  // start a new drag.
  if (m_lassoMode) {
    HandleLasso(event, item);
    return;
  }
  if (event.Dragging()) {
    HandleDrag(event, item, column);
    return;
  }
  // A press that never grew into a drag falls through and is treated as an ordinary click. The
  // release that ends a real drag stops here, so dropping does not alter the selection.
  if (m_dragPending || m_isDragging) {
    const bool was_dragging = m_isDragging;
    EndDrag(event, item);
    if (was_dragging) return;
  }
  if (!item) {
    event.Skip();
    return;
  }
  HandleClick(event, item, flags);
}

// Selection is split between press and release. A press on an unselected item selects it at once;
// a press on a selected one leaves the selection alone, so that several selected items can be
// dragged, and the release then does the selecting.
void VqTreeListMainWindow::HandleClick(wxMouseEvent& event, VqTreeListItem* item, int flags) {
  const bool multiple = m_model.HasStyle(kQxTrMultiple);
  // The shift item is the fixed end of a range. The first click with Shift takes the current item,
  // later ones keep it, and a click without Shift drops it.
  if (!event.ShiftDown())
    m_model.m_shiftItem = nullptr;
  else if (!m_model.m_shiftItem)
    m_model.m_shiftItem = m_model.m_curItem;
  // Shift and Ctrl keep the other items selected only in a multiple-selection control; in a
  // single-selection one each click replaces the selection.
  const bool unselect_others = !(event.ShiftDown() || event.ControlDown()) || !multiple;
  auto make_current = [&] {
    VqTreeListItem* old = m_model.m_curItem;
    m_model.m_curItem = item;
    RefreshLine(old);
  };
  // The release of the right button only sends the event, as the press has already selected the
  // item.
  if (event.RightUp()) {
    SetFocus();
    wxTreeEvent right(wxEVT_TREE_ITEM_RIGHT_CLICK, m_owner->GetId());
    right.SetEventObject(m_owner);
    right.SetItem(wxTreeItemId(item));
    right.SetInt(m_curColumn);
    right.SetPoint(event.GetPosition());
    m_owner->GetEventHandler()->ProcessEvent(right);
    return;
  }
  if (event.LeftUp()) {
    // A rename needs press and release on the item that was already current, over an editable
    // column. It waits 250 ms, so that a double click can still cancel it.
    if (m_pressedOnCurrent && item == m_model.m_curItem && m_curColumn != -1 &&
        m_model.GetColumn(m_curColumn).editable && (flags & (kQxHitOnLabel | kQxHitColumn)))
      m_renameTimer.StartOnce(250);
    m_pressedOnCurrent = false;
    // The press has already toggled the item, so the release on its button or image must not
    // select it.
    if ((flags & (kQxHitOnButton | kQxHitOnImage)) && m_model.HasButtons() && item->HasChildren()) return;
    // The press has done the selecting; a second pass with Ctrl held would work on the item just
    // selected.
    if (m_selectedOnPress) {
      m_selectedOnPress = false;
      return;
    }
    m_model.SelectItem(item, m_model.m_shiftItem, unselect_others);
    EnsureVisible(item);
    make_current();
    return;
  }
  if (event.LeftDown() || event.RightDown() || event.LeftDClick()) {
    if (event.LeftDown() || event.RightDown()) {
      SetFocus();
      m_pressedOnCurrent = item == m_model.m_curItem;
    }
    if ((flags & (kQxHitOnButton | kQxHitOnImage)) && item->HasChildren()) {
      if (event.LeftDown()) m_model.Toggle(item);
      // A hit on the button alone ends here, so opening a branch leaves the selection as it is. A
      // hit on the image goes on and selects the item too.
      if ((flags & kQxHitOnButton) && !(flags & kQxHitOnImage)) return;
    }
    if (!item->m_selected) {
      m_model.SelectItem(item, m_model.m_shiftItem, unselect_others);
      EnsureVisible(item);
      make_current();
      m_selectedOnPress = true;
    }
    if (event.LeftDClick()) {
      // The first click may have started the rename timer; stopped here, it cannot open an editor
      // after the activation.
      m_renameTimer.Stop();
      m_pressedOnCurrent = false;
      wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, m_owner->GetId());
      activated.SetEventObject(m_owner);
      activated.SetItem(wxTreeItemId(item));
      activated.SetInt(m_curColumn);
      activated.SetPoint(event.GetPosition());
      // Toggling is the default action: it takes place only if no handler processed the
      // activation.
      if (!m_owner->GetEventHandler()->ProcessEvent(activated) && item->HasChildren()) m_model.Toggle(item);
    }
    return;
  }
  event.Skip();
}

// Called for each movement with a button down. The first call only prepares, and later ones decide
// when the movement is a drag. The begin event then settles whether it becomes a drag, a lasso or
// nothing.
void VqTreeListMainWindow::HandleDrag(wxMouseEvent& event, VqTreeListItem* item, int column) {
  if (m_isDragging || !item) return;
  const wxPoint position = event.GetPosition();
  if (!m_dragPending) {
    m_dragTimer.StartOnce(50);
    m_dragStart = m_lastDragPos = position;
    m_dragPending = true;
    m_dragCount = 0;
    Capture();
  }
  // Adds up the path, not the distance from the start: two pixels right and one pixel down make 3.
  m_dragCount += std::abs(position.x - m_lastDragPos.x) + std::abs(position.y - m_lastDragPos.y);
  m_lastDragPos = position;
  // The drag begins once 50 ms have gone by or the path reaches 3 pixels, whichever is first; a
  // shaky click falls under both limits.
  if (m_dragTimer.IsRunning() && m_dragCount < 3) return;
  m_dragCount = 0;
  m_isDragging = true;
  m_dragPending = false;
  // The handler may destroy this window. The watcher lives on the stack and tells so afterwards,
  // without a look at any member.
  QelWatcher<QelWatchable> alive;
  m_lifeline.add_watcher(&alive, &m_lifeline);
  wxTreeEvent begin(event.LeftIsDown() ? wxEVT_TREE_BEGIN_DRAG : wxEVT_TREE_BEGIN_RDRAG, m_owner->GetId());
  begin.SetEventObject(m_owner);
  begin.SetItem(wxTreeItemId(item));
  // The point is where the button went down, not where the movement was recognised.
  begin.SetPoint(m_owner->ScreenToClient(ClientToScreen(m_dragStart)));
  // Only a handler that allows it lets the drag go on.
  begin.Veto();
  const bool processed = m_owner->GetEventHandler()->ProcessEvent(begin);
  if (!alive.is_attached()) return;  // a handler destroyed the window
  alive.detach();
  // The drag is on: the flag and the captured mouse stay until EndDrag() gets the release.
  if (begin.IsAllowed()) return;
  m_isDragging = false;
  m_lassoMode = false;
  // The lasso is the fallback when no handler took the event at all, so a handler that processes
  // it without allowing it gets neither. It also needs multiple selection and a start outside
  // column 0.
  if (!processed && m_model.HasStyle(kQxTrMultiple) && column != 0) {
    // Anchor and moving end both start at the current item, so the first move extends the range
    // from there.
    m_model.m_lassoEnd = m_model.m_shiftItem = m_model.m_curItem;
    m_lassoMode = true;
    if (!HasCapture()) {
      CaptureMouse();
      wxLogDebug("captured mouse");
    }
    wxLogDebug("entering lasso mode");
    event.Skip();
  } else if (!m_lassoMode) {
    Release();
  }
}

// Flags and capture are cleared before the event, so its handler finds the window out of drag
// mode. The selected rows are repainted because they get their focused colour back. A drag that
// was only prepared sends no event.
void VqTreeListMainWindow::EndDrag(wxMouseEvent& event, VqTreeListItem* item) {
  const bool was_dragging = m_isDragging;
  m_dragCount = 0;
  m_isDragging = m_dragPending = false;
  Release();
  RefreshSelected();
  if (!was_dragging) return;
  wxTreeEvent end(wxEVT_TREE_END_DRAG, m_owner->GetId());
  end.SetEventObject(m_owner);
  end.SetItem(wxTreeItemId(item));
  end.SetPoint(event.GetPosition());
  m_owner->GetEventHandler()->ProcessEvent(end);
}

// The selection runs from a fixed anchor to a moving end. Each movement changes just the
// difference between the old and the new end; any other mouse event closes the lasso.
void VqTreeListMainWindow::HandleLasso(wxMouseEvent& event, VqTreeListItem* item) {
  VqTreeListItem* anchor = m_model.m_shiftItem;
  VqTreeListItem* old_end = m_model.m_lassoEnd;
  // Either end may be null by now; without both there is no range, so the mode ends and the mouse
  // is let go.
  if (!old_end || !anchor) {
    m_lassoMode = false;
    wxLogDebug("leaving lasso mode, no lasso item any more");
    Release();
    return;
  }
  if (event.Moving() || event.Dragging()) {
    // Off the items the range keeps its last end.
    VqTreeListItem* new_end = item ? item : old_end;
    const bool old_above = old_end->m_y < anchor->m_y;
    const bool new_above = new_end->m_y < anchor->m_y;
    // The end has crossed the anchor, so nothing of the old range fits and it is selected anew.
    // The model gets the upper item first.
    if (old_above != new_above) {
      VqTreeListItem* upper = new_above ? new_end : anchor;
      m_model.SelectItem(upper, upper == new_end ? anchor : new_end, !(event.ShiftDown() || event.ControlDown()));
    } else if (std::abs(new_end->m_y - anchor->m_y) > std::abs(old_end->m_y - anchor->m_y)) {
      VqTreeListItem* upper = new_end->m_y < old_end->m_y ? new_end : old_end;
      m_model.SelectItem(upper, upper == new_end ? old_end : new_end, false);
    } else {
      m_model.UnselectRange(old_end, new_end);
    }
    m_model.m_lassoEnd = new_end;
    event.Skip();
    return;
  }
  Release();
  wxLogDebug("releasing mouse");
  // The last end becomes the current item, so that keys go on from where the lasso stopped.
  m_model.m_curItem = m_model.m_lassoEnd;
  m_model.m_lassoEnd = nullptr;
  m_lassoMode = false;
  wxLogDebug("leaving lasso mode");
  event.Skip();
}

// ---- keys

void VqTreeListMainWindow::MoveTo(VqTreeListItem* target, VqTreeListItem* anchor, const wxKeyEvent& event) {
  // Common end of the moving keys. With Ctrl held the current item moves and the selection stays;
  // Shift in a multiple-selection control selects from the anchor; otherwise the target is
  // selected alone.
  EnsureVisible(target);
  if (!event.ControlDown()) {
    const bool unselect_others = !(event.ShiftDown() && m_model.HasStyle(kQxTrMultiple));
    m_model.SelectItem(target, anchor, unselect_others);
  }
  VqTreeListItem* old = m_model.m_curItem;
  m_model.m_curItem = target;
  RefreshLine(old);
  RefreshLine(target);
}

// The control's handlers see each key first, and one that processes it ends the matter. Otherwise
// the key either acts directly and returns, or names a target that MoveTo() visits at the end.
void VqTreeListMainWindow::OnChar(wxKeyEvent& event) {
  wxTreeEvent key(wxEVT_TREE_KEY_DOWN, m_owner->GetId());
  key.SetEventObject(m_owner);
  key.SetKeyEvent(event);
  if (m_owner->GetEventHandler()->ProcessEvent(key)) return;
  // With no current item the first one is taken. The flag makes Down stop on that item instead of
  // moving past it.
  bool just_chosen = false;
  if (!m_model.m_curItem) {
    m_model.m_curItem = m_model.FirstItem();
    if (!m_model.m_curItem) {
      event.Skip();
      return;
    }
    just_chosen = true;
  }
  const bool multiple = m_model.HasStyle(kQxTrMultiple);
  if (!multiple || !event.ShiftDown())
    m_model.m_shiftItem = nullptr;
  else if (!m_model.m_shiftItem)
    m_model.m_shiftItem = m_model.m_curItem;
  VqTreeListItem* current = m_model.m_curItem;
  VqTreeListItem* root = m_model.GetRootItem();
  const bool hidden_root = m_model.HasStyle(kQxTrHideRoot);
  VqTreeListItem* target = nullptr;
  const int code = event.GetKeyCode();
  if (code == WXK_BACK) {
    target = current->m_parent;
    // A hidden root cannot be current, so an item at the top level goes to its previous sibling
    // instead. Left does the same.
    if (target == root && hidden_root) target = m_model.GetPrevSibling(current);
  } else if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
    wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, m_owner->GetId());
    activated.SetEventObject(m_owner);
    activated.SetItem(wxTreeItemId(current));
    m_owner->GetEventHandler()->ProcessEvent(activated);
    return;
  } else if (code == WXK_SPACE) {
    // Space acts on the current item without touching the others, which goes with moving by Ctrl
    // and the arrows.
    m_model.SelectItem(current, nullptr, false);
    return;
  } else if (is_key(code, '*', WXK_NUMPAD_MULTIPLY, WXK_MULTIPLY)) {
    m_model.ToggleSelectionExpansion(true, multiple);
    return;
  } else if (is_key(code, '+', WXK_NUMPAD_ADD, WXK_ADD)) {
    // Goes through the control rather than the model, so an overridden ExpandSelection() is used.
    m_owner->ExpandSelection(false, true);
    return;
  } else if (is_key(code, '-', WXK_NUMPAD_SUBTRACT, WXK_SUBTRACT)) {
    m_model.CollapseSelection();
    return;
  } else if (code == WXK_END || code == WXK_NUMPAD_END) {
    target = m_model.GetPrev(nullptr, false, true);
  } else if (code == WXK_HOME || code == WXK_NUMPAD_HOME) {
    target = m_model.FirstItem();
  } else if (code == WXK_LEFT || code == WXK_NUMPAD_LEFT) {
    // Left first closes an open item; only a further press moves to the parent.
    if (current->IsExpanded() && current->HasChildren()) {
      m_model.Collapse(current);
      return;
    }
    target = current->m_parent;
    if (target == root && hidden_root) target = m_model.GetPrevSibling(current);
  } else if (code == WXK_UP || code == WXK_NUMPAD_UP) {
    // The row above is the previous sibling or, if that is open, its last open descendant. With A
    // open over A1 and A2 and followed by B, Up from B reaches A2. A first child goes to its
    // parent.
    target = m_model.GetPrevSibling(current);
    if (target) {
      while (target->IsExpanded() && !target->m_children.empty()) target = target->m_children.back();
    } else {
      target = current->m_parent;
      if (target == root && hidden_root) target = nullptr;
    }
  } else if (code == WXK_RIGHT || code == WXK_NUMPAD_RIGHT) {
    // Right first opens the item; only a further press moves to its first child.
    if (current->HasChildren() && !current->IsExpanded()) {
      m_owner->Expand(wxTreeItemId(current));
      return;
    }
    if (current->IsExpanded() && !current->m_children.empty()) target = current->m_children.front();
    if (!target) return;
  } else if (code == WXK_DOWN || code == WXK_NUMPAD_DOWN) {
    if (just_chosen) {
      target = current;
    } else if (current->IsExpanded() && !current->m_children.empty()) {
      target = current->m_children.front();
    } else {
      // The last child has no next sibling, so the search climbs until an ancestor has one. At the
      // end of the tree none is found and the key does nothing.
      for (VqTreeListItem* node = current; node && !target; node = node->m_parent) target = m_model.GetNextSibling(node);
    }
    if (!target) return;
  } else if (code == WXK_PAGEUP || code == WXK_PAGEDOWN || code == WXK_NUMPAD_PAGEUP || code == WXK_NUMPAD_PAGEDOWN) {
    // Skipped so that the scrolled window does the paging; the current item stays where it is.
    event.Skip();
    return;
  } else if (code < 32 || code >= WXK_START) {
    event.Skip();
    return;
  } else {
    // Read before the timer is started again: it tells whether this letter came within a second of
    // the previous one, and TypeAhead() gets that along with the letter.
    const bool running = m_findTimer.IsRunning();
    m_findTimer.StartOnce(1000);
    const wxUniChar letter = event.GetUnicodeKey() != WXK_NONE ? wxUniChar(event.GetUnicodeKey()) : wxUniChar(code);
    target = m_model.TypeAhead(letter, running, View());
    event.Skip();
  }
  if (target) MoveTo(target, m_model.m_shiftItem, event);
}

// ---- editing

wxEditTextCtrl::wxEditTextCtrl(wxWindow* parent, wxWindowID id, bool* accept, wxString* result,
                               VqTreeListMainWindow* owner, const wxString& value, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style | wxBORDER_SIMPLE | wxTE_PROCESS_ENTER),
      m_accept(accept),
      m_result(result),
      m_owner(owner),
      m_startValue(value) {
  *m_accept = false;
  // The text goes into storage owned by the items window, where OnRenameAccept() reads it. It is
  // emptied at the start so that nothing of an earlier edit remains.
  m_result->clear();
  Bind(wxEVT_CHAR, &wxEditTextCtrl::OnChar, this);
  Bind(wxEVT_KEY_UP, &wxEditTextCtrl::OnKeyUp, this);
  Bind(wxEVT_KILL_FOCUS, &wxEditTextCtrl::OnKillFocus, this);
}

// Covers an editor that is destroyed without finishing. The window is told only if this is still
// its editor, so one already replaced changes nothing.
wxEditTextCtrl::~wxEditTextCtrl() {
  if (m_owner && m_owner->GetEditControl() == this) m_owner->EditorFinished(this, false);
}

// Runs inside the editor's own event handlers, so the editor cannot be deleted on the spot; wx
// does it later from the pending list. The test keeps it from being listed twice. The window lets
// go of it at once and is free for the next edit.
void wxEditTextCtrl::Finish(bool focus_back) {
  if (!wxPendingDelete.Member(this)) wxPendingDelete.Append(this);
  m_owner->EditorFinished(this, focus_back);
}

void wxEditTextCtrl::OnChar(wxKeyEvent& event) {
  if (m_finished || !m_owner) {
    event.Skip();
    return;
  }
  if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
    m_finished = true;
    *m_accept = true;
    *m_result = GetValue();
    // An unchanged text sends no event. This has to come after the result is stored, which the
    // window reads, and before Finish(), which clears the item being edited.
    if (*m_result != m_startValue) m_owner->OnRenameAccept();
    Finish(true);
    return;
  }
  if (event.GetKeyCode() == WXK_ESCAPE) {
    // Set before Finish(), because giving the focus back makes this editor lose it. Without the
    // mark OnKillFocus() would then accept the text that Escape has just thrown away.
    m_finished = true;
    *m_accept = false;
    m_result->clear();
    Finish(true);
    return;
  }
  event.Skip();
}

// Widens the field with its text, with an M's width to spare for the next letter. It stops at the
// window's right edge and does not shrink: at x = 50 in a window 300 wide, text needing 280 gives
// 250, and a field already 100 wide stays at least 100.
void wxEditTextCtrl::OnKeyUp(wxKeyEvent& event) {
  if (!m_finished && m_owner) {
    int width = 0, height = 0;
    GetTextExtent(GetValue() + wxS("M"), &width, &height);
    const wxPoint pos = GetPosition();
    width = std::min(width, m_owner->GetClientSize().x - pos.x);
    width = std::max(width, GetSize().x);
    SetSize(width, GetSize().y);
  }
  event.Skip();
}

// Leaving the field accepts the text, just as Enter does. The focus is not pulled back, as it has
// already gone where the user wanted it.
void wxEditTextCtrl::OnKillFocus(wxFocusEvent& event) {
  if (!m_finished && m_owner) {
    m_finished = true;
    *m_accept = true;
    *m_result = GetValue();
    if (*m_result != m_startValue) m_owner->OnRenameAccept();
    Finish(false);
  }
  event.Skip();
}

// A call from an editor that is no longer the current one is ignored. The pointer is cleared
// before the focus moves, so handlers set off by the move already find no edit in progress.
void VqTreeListMainWindow::EditorFinished(wxEditTextCtrl* editor, bool focus_back) {
  if (m_editor != editor) return;
  m_editor = nullptr;
  m_model.m_editItem = nullptr;
  if (focus_back) SetFocus();
}

// Asks the handlers, brings the row into view, works out the cell's place and opens the editor
// over it. The steps between may send events, so the positions are checked again just before they
// are used.
void VqTreeListMainWindow::EditLabel(VqTreeListItem* item, int column) {
  if (!item || !m_model.ValidColumn(column)) return;
  // Recorded before the event, so the model can tell whether the item is still there when the
  // handler returns; a changed value calls the edit off.
  m_model.m_editItem = item;
  wxTreeEvent begin(wxEVT_TREE_BEGIN_LABEL_EDIT, m_owner->GetId());
  begin.SetEventObject(m_owner);
  begin.SetItem(wxTreeItemId(item));
  begin.SetInt(column);
  m_owner->GetEventHandler()->ProcessEvent(begin);
  // The item may have gone with a handler.
  if (!begin.IsAllowed() || m_model.m_editItem != item) {
    m_model.m_editItem = nullptr;
    return;
  }
  m_editColumn = column;
  EnsureVisible(item);
  // The main column's text position is a by-product of painting. With a refresh pending it may be
  // out of date, so the rows are laid out and painted at once before it is read.
  if (m_model.m_needsRefresh && column == m_model.GetMainColumn()) {
    ensure_positions();
    Refresh();
    Update();
  }
  ensure_positions();
  int x = 0, width = 0;
  int alignment = wxTE_LEFT;
  if (column == m_model.GetMainColumn()) {
    x = item->m_textX - 2;
    // The item's width, but no more than is left up to the right edge of the columns.
    width = std::min<int>(item->m_width, m_model.GetTotalWidth() - x);
  } else {
    // Other columns start after the shown columns before them: with widths 100, a hidden one and
    // 60, column 3 starts at 160.
    for (int i = 0; i < column; ++i)
      if (m_model.GetColumn(i).shown) x += m_model.GetColumn(i).width;
    width = m_model.GetColumn(column).width;
    const int cell_alignment = m_model.GetColumn(column).alignment;
    alignment = cell_alignment == VQ_TLA_RIGHT ? wxTE_RIGHT : cell_alignment == VQ_TLA_CENTER ? wxTE_CENTRE : wxTE_LEFT;
  }
  int device_x = 0, device_y = 0;
  CalcScrolledPosition(x, item->m_y + 1, &device_x, &device_y);
  if (m_editor) {
    // The open editor goes without a word: its text is not the new cell's.
    wxEditTextCtrl* previous = m_editor;
    // Detached before it is destroyed: losing the focus or running its destructor, the old editor
    // then neither stores its text nor reports back to this window.
    m_editor = nullptr;
    previous->ForgetOwner();
    previous->Destroy();
  }
  // Set once more, because the events sent on the way may have closed an earlier edit, and
  // EditorFinished() clears this field.
  m_model.m_editItem = item;
  m_editor = new wxEditTextCtrl(this, -1, &m_editAccept, &m_editResult, this, m_model.GetItemText(item, column),
                                wxPoint(device_x, device_y), wxSize(std::max(width, 10), item->m_height), alignment);
  m_editor->SetFocus();
}

// Stores the text unless a handler vetoes the event; with no handler it is stored. The item is
// compared again afterwards, because the handler may have deleted it or begun another edit.
void VqTreeListMainWindow::OnRenameAccept() {
  VqTreeListItem* item = m_model.m_editItem;
  if (!item) return;
  wxTreeEvent end(wxEVT_TREE_END_LABEL_EDIT, m_owner->GetId());
  end.SetEventObject(m_owner);
  end.SetItem(wxTreeItemId(item));
  end.SetLabel(m_editResult);
  end.SetInt(m_editColumn);
  m_owner->GetEventHandler()->ProcessEvent(end);
  if (end.IsAllowed() && m_model.m_editItem == item) m_model.SetItemText(item, m_editColumn, m_editResult);
}

void VqTreeListCtrl::EditLabel(const wxTreeItemId& item, int column) { m_mainWin->EditLabel(ItemOf(item), column); }
bool VqTreeListCtrl::IsEditing() const { return m_mainWin->IsEditing(); }
