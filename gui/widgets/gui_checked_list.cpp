/*
 * Presents a tree-list as a flat list of check-box rows: calls by row index are turned into items
 * under one hidden root, and the tree's events are sent on as list events. A row's flags live in
 * its item's data and its image is derived from them, so a change of flag is followed by a refresh
 * of the image. A click on a box takes the same path and then asks the handlers, which can veto
 * it. Create must succeed before rows are used, as the images and the click handler are set up
 * there.
 */
#include "gui/widgets/gui_checked_list.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(VqCheckedListCtrl, VqTreeListCtrl);

wxBEGIN_EVENT_TABLE(VqCheckedListCtrl, VqTMLTreeListCtrl)
  EVT_TREE_SEL_CHANGED(wxID_ANY, VqCheckedListCtrl::OnTreeSelChanged)
  EVT_TREE_ITEM_ACTIVATED(wxID_ANY, VqCheckedListCtrl::OnTreeActivated)
wxEND_EVENT_TABLE()

namespace {

// The colour outside the box, masked out.
const wxColour kTransparent(255, 0, 255);

// One image: the sunken 12 x 12 box at (2, 2), its face, and the tick.
wxBitmap check_box_image(bool checked, bool enabled) {
  // At 24 bits the bitmap has no alpha channel, so the part outside the box is painted in a key
  // colour that becomes the mask at the end.
  wxBitmap bitmap(16, 16, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kTransparent));
    dc.Clear();
    const wxColour grey(0x80, 0x80, 0x80);
    const wxColour light(0xc0, 0xc0, 0xc0);
    dc.SetPen(wxPen(grey));
    // DrawLine leaves out its end point, so this line covers x from 2 to 13, twelve pixels.
    dc.DrawLine(2, 2, 14, 2);
    dc.DrawLine(2, 2, 2, 14);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(3, 3, 13, 3);
    dc.DrawLine(3, 3, 3, 13);
    dc.SetPen(wxPen(light));
    dc.DrawLine(3, 13, 14, 13);
    dc.DrawLine(13, 3, 13, 14);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(enabled ? *wxWHITE : light));
    dc.DrawRectangle(4, 4, 9, 9);
    if (checked) {
      dc.SetPen(wxPen(enabled ? *wxBLACK : grey));
      // A tick two pixels thick: down from (5, 7) to (7, 9), up to (11, 5).
      for (int thick = 0; thick < 2; ++thick) {
        dc.DrawLine(5, 7 + thick, 7, 9 + thick);
        dc.DrawLine(7, 9 + thick, 12, 4 + thick);
      }
    }
  }
  // The mask is made after the memory DC has gone out of scope, since a bitmap still selected into
  // a DC must not be used elsewhere. The bitmap takes ownership of the mask.
  bitmap.SetMask(new wxMask(bitmap, kTransparent));
  return bitmap;
}

}  // namespace

void qx_make_check_box_images(wxImageList& list) {
  list.Create(16, 16, true, 0);
  // Bit 0 of the code means checked and bit 1 disabled, so image 2 is empty and disabled, image 3
  // ticked and disabled. The order must agree with qx_check_box_image, which picks the index.
  for (int code = 0; code < 4; ++code) list.Add(check_box_image((code & 1) != 0, (code & 2) == 0));
}

VqCheckedListCtrl::~VqCheckedListCtrl() {
  // The tree-list only borrows the images: it must not paint with them
  // after they went.
  if (GetMainWindow()) SetImageList(nullptr);
}

bool VqCheckedListCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                               const wxValidator& validator, const wxString& name) {
  if (!VqTMLTreeListCtrl::Create(parent, id, pos, size, style | kQxCheckedListAddedStyle, validator, name))
    return false;
  // The style is read from the window, so this test has to follow its creation. Without check
  // boxes no images are set and no click is caught.
  if (!HasCheckBoxes()) return true;
  qx_make_check_box_images(m_checkBoxes);
  SetImageList(&m_checkBoxes);
  // Mouse presses on the rows arrive at the inner main window, not at this control, so the handler
  // is bound there.
  GetMainWindow()->Bind(wxEVT_LEFT_DOWN, &VqCheckedListCtrl::OnLeftDown, this);
  return true;
}

long VqCheckedListCtrl::InsertColumn(long column, const wxString& heading, int format, int width) {
  VqTreeListCtrl::InsertColumn(static_cast<int>(column), heading, width, qx_list_format_alignment(format), -1, true,
                               false);
  // A list column's width of -1 or 0 asks for a fitted column (a width the
  // tree-list could not show).
  if (width <= 0) FitColumn(static_cast<int>(column));
  return column;
}

wxTreeItemId VqCheckedListCtrl::RowItem(long index) const {
  const wxTreeItemId root = GetRootItem();
  wxTreeItemId item;
  // The range is tested first, counting direct children only, so that GetChildAt is not asked for
  // a child that does not exist.
  if (root.IsOk() && index >= 0 && static_cast<size_t>(index) < GetChildrenCount(root, false))
    item = GetChildAt(root, static_cast<size_t>(index));
  wxCHECK_MSG(item.IsOk(), item, "invalid tree item");
  return item;
}

long VqCheckedListCtrl::RowIndex(const wxTreeItemId& item) const {
  return item.IsOk() ? GetItemLine(item) - 1 : -1;
}

VqCheckedListCtrl::SItemData* VqCheckedListCtrl::DataOf(const wxTreeItemId& item) const {
  // An item without such data, the root for instance, gives null, which the callers treat as a row
  // without flags.
  return item.IsOk() ? dynamic_cast<SItemData*>(VqTreeListCtrl::GetItemData(item)) : nullptr;
}

VqCheckedListCtrl::SItemData* VqCheckedListCtrl::GetItemData(long index) const {
  const wxTreeItemId item = RowItem(index);
  return item.IsOk() ? DataOf(item) : nullptr;
}

void VqCheckedListCtrl::SetItemImage(long index, int image, wxTreeItemIcon which) {
  const wxTreeItemId item = RowItem(index);
  if (item.IsOk()) VqTreeListCtrl::SetItemImage(item, image, which);
}

void VqCheckedListCtrl::UpdateItemImage(const wxTreeItemId& item) {
  const SItemData* data = DataOf(item);
  const int image = data ? qx_check_box_image(HasCheckBoxes(), data->enabled, data->checked) : -1;
  VqTreeListCtrl::SetItemImage(item, image, wxTreeItemIcon_Normal);
}

long VqCheckedListCtrl::InsertItem(long index, const wxString& label) {
  wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) root = AddRoot(wxString());
  const size_t count = GetChildrenCount(root, false);
  // A negative index means the top and one past the end means append: index 9 in a list of three
  // rows inserts at 3. The negative case is taken out first because the cast would turn -1 into a
  // huge number.
  const size_t at = index < 0 ? 0 : std::min(static_cast<size_t>(index), count);
  const wxTreeItemId item = VqTreeListCtrl::InsertItem(root, at, label, -1, -1, new SItemData);
  if (!item.IsOk()) return 0;
  UpdateItemImage(item);
  if (!IsFrozen()) FitColumn(0);
  return index;
}

long VqCheckedListCtrl::SetItem(long index, int column, const wxString& text, int image) {
  const wxTreeItemId item = RowItem(index);
  if (!item.IsOk()) return -1;
  SetItemText(item, column, text);
  if (column != 0) VqTreeListCtrl::SetItemImage(item, column, image);
  if (!IsFrozen()) FitColumn(column);
  return index;
}

bool VqCheckedListCtrl::SetItemState(long index, long state, long state_mask) {
  const wxTreeItemId item = RowItem(index);
  if (!item.IsOk()) return false;
  // Clearing the focus bit has no effect; only setting it moves the current row.
  if ((state_mask & wxLIST_STATE_FOCUSED) && (state & wxLIST_STATE_FOCUSED)) SetCurrentItem(item, true);
  if (state_mask & wxLIST_STATE_SELECTED) {
    if (state & wxLIST_STATE_SELECTED)
      SelectItem(item, wxTreeItemId(), true);
    else
      Unselect();
  }
  return true;
}

int VqCheckedListCtrl::GetItemCount() const {
  const wxTreeItemId root = GetRootItem();
  return root.IsOk() ? static_cast<int>(GetChildrenCount(root, true)) : 0;
}

int VqCheckedListCtrl::GetSelectedItemCount() const {
  wxArrayTreeItemIds selections;
  return static_cast<int>(GetSelections(selections));
}

long VqCheckedListCtrl::GetNextItem(long index, int, int) const {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return -1;
  const long count = static_cast<long>(GetChildrenCount(root, false));
  // Starting at the row after index lets a caller begin with -1 and pass each result back in to
  // visit the selected rows.
  for (long row = std::max(index + 1, 0L); row < count; ++row)
    if (IsSelected(GetChildAt(root, static_cast<size_t>(row)))) return row;
  return -1;
}

void VqCheckedListCtrl::SendDeselected() {
  wxListEvent event(wxEVT_LIST_ITEM_DESELECTED, GetId());
  event.SetEventObject(this);
  event.m_itemIndex = -1;
  GetEventHandler()->ProcessEvent(event);
}

bool VqCheckedListCtrl::DeleteItem(long index) {
  const wxTreeItemId item = RowItem(index);
  if (!item.IsOk()) return false;
  // The row is unselected and the event sent before the deletion, so a handler that reads the list
  // still finds every row at its old index.
  if (IsSelected(item)) {
    Unselect();
    SendDeselected();
  }
  Delete(item);
  return true;
}

bool VqCheckedListCtrl::DeleteAllItems() {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return true;
  // One event goes out however many rows were selected. The root itself stays, and the next
  // InsertItem reuses it.
  if (GetSelectedItemCount() > 0) {
    UnselectAll();
    SendDeselected();
  }
  DeleteChildren(root);
  return true;
}

void VqCheckedListCtrl::Check(long index, bool checked) {
  const wxTreeItemId item = RowItem(index);
  if (SItemData* data = DataOf(item)) {
    data->checked = checked;
    UpdateItemImage(item);
  }
}

void VqCheckedListCtrl::Enable(long index, bool enabled) {
  const wxTreeItemId item = RowItem(index);
  if (SItemData* data = DataOf(item)) {
    data->enabled = enabled;
    UpdateItemImage(item);
  }
}

void VqCheckedListCtrl::CheckAll(bool checked) {
  for (int row = 0; row < GetItemCount(); ++row) Check(row, checked);
}

void VqCheckedListCtrl::EnableAll(bool enabled) {
  for (int row = 0; row < GetItemCount(); ++row) Enable(row, enabled);
}

bool VqCheckedListCtrl::IsChecked(long index) const {
  const SItemData* data = DataOf(RowItem(index));
  return data && data->checked;
}

void VqCheckedListCtrl::SetColumnWidth(int column, int width) {
  if (width <= 0)
    FitColumn(column);
  else
    VqTreeListCtrl::SetColumnWidth(column, width);
}

void VqCheckedListCtrl::FitColumn(int column) {
  wxCHECK_RET(column >= 0 && column < GetColumnCount(), "Invalid column");
  // The heading is measured with two extra Ms as room beside its text.
  const int heading = GetTextExtent(GetColumnText(column) + "MM").x;
  VqTreeListCtrl::SetColumnWidth(column, qx_fitted_column_width(GetBestColumnWidth(column), heading));
}

void VqCheckedListCtrl::Freeze() {
  // This count is kept beside the base class's freezing because InsertItem and SetItem consult it
  // before fitting columns. Every Freeze needs its Thaw, or the columns stay unfitted.
  ++m_freeze;
  VqTreeListCtrl::Freeze();
}

void VqCheckedListCtrl::Thaw() {
  --m_freeze;
  // The columns are fitted while the base is still frozen, so new rows and new widths appear
  // together.
  for (int column = 0; column < GetColumnCount(); ++column) FitColumn(column);
  VqTreeListCtrl::Thaw();
}

void VqCheckedListCtrl::SelectClicked(const wxTreeItemId& item) {
  const wxTreeItemId selected = GetSelection();
  if (selected.IsOk()) RefreshItem(selected);
  SetCurrentItem(item, true);
}

void VqCheckedListCtrl::OnLeftDown(wxMouseEvent& event) {
  // The event's position is relative to the inner window but HitTest is asked in this control's
  // coordinates. Going through the screen accounts for the offset between the two.
  const wxPoint at = ScreenToClient(GetMainWindow()->ClientToScreen(event.GetPosition()));
  int flags = 0, column = -1;
  const wxTreeItemId item = HitTest(at, flags, column);
  SItemData* data = DataOf(item);
  if (data && (flags & kQxHitOnImage) && column == 0 && data->enabled) {
    // Flag, image and selection are set before the event goes out, so a handler that calls
    // IsChecked already sees the new state. A veto puts the flag and the image back, but the row
    // stays selected.
    data->checked = !data->checked;
    UpdateItemImage(item);
    SelectClicked(item);
    wxListEvent checked(data->checked ? wxEVT_LIST_ITEM_CHECKED : wxEVT_LIST_ITEM_UNCHECKED, GetId());
    checked.SetEventObject(this);
    checked.m_itemIndex = RowIndex(item);
    checked.SetInt(data->checked ? 1 : 0);
    GetEventHandler()->ProcessEvent(checked);
    if (!checked.IsAllowed()) {
      data->checked = !data->checked;
      UpdateItemImage(item);
      SelectClicked(item);
    }
  }
  // Skipped in every case, so that the tree-list still does its own handling of the press.
  event.Skip();
}

void VqCheckedListCtrl::ForwardAsListEvent(wxTreeEvent& event, wxEventType type) {
  wxListEvent list(type, GetId());
  list.SetEventObject(this);
  list.m_itemIndex = RowIndex(event.GetItem());
  if (!GetEventHandler()->ProcessEvent(list)) event.Skip();
}

void VqCheckedListCtrl::OnTreeSelChanged(wxTreeEvent& event) { ForwardAsListEvent(event, wxEVT_LIST_ITEM_SELECTED); }

void VqCheckedListCtrl::OnTreeActivated(wxTreeEvent& event) { ForwardAsListEvent(event, wxEVT_LIST_ITEM_ACTIVATED); }
