#pragma once
// VqCheckedListCtrl: a single-level list with a check box in front of every
// row, over the markup tree-list. It is called as a report-mode list control
// is (rows by zero-based index, columns with list formats, list events with
// an item index) while the rows are the children of a hidden root item,
// made by the first InsertItem. Every row carries an enabled and a checked
// flag (SItemData); a click on the check box of an enabled row toggles it
// and sends the vetoable wxEVT_LIST_ITEM_CHECKED or
// wxEVT_LIST_ITEM_UNCHECKED (integer value 1 or 0); a veto puts the box
// back. Check, Enable, CheckAll and EnableAll send nothing.
//
// The list's events go through the control's handler with its identifier
// and an item index (the row's display line minus the hidden root's):
// wxEVT_LIST_ITEM_SELECTED and wxEVT_LIST_ITEM_ACTIVATED for the tree's
// selection change and activation (the tree event goes on when no handler
// takes the list event), wxEVT_LIST_ITEM_DESELECTED with index -1 when
// DeleteItem or DeleteAllItems drop a selected row.
//
// Columns are fitted (FitColumn) at every insertion into column 0 and every
// SetItem, unless the list is frozen by this class's Freeze; every Thaw,
// inner ones too, fits every column. An index that names no row asserts
// "invalid tree item" and changes nothing. Made in two steps: construction,
// then Create.
#include <wx/imaglist.h>
#include <wx/listbase.h>
#include <wx/treebase.h>

#include "app/app_list_rules.h"
#include "gui/widgets/gui_tml_tree_list.h"

class VqCheckedListCtrl : public VqTMLTreeListCtrl {
 public:
  // A row's client data, owned by its tree-list item.
  class SItemData : public wxTreeItemData {
   public:
    bool enabled = true;
    bool checked = false;
  };

  VqCheckedListCtrl() = default;
  ~VqCheckedListCtrl() override;
  // The tree-list window with kQxCheckedListAddedStyle added; unless
  // VQ_CLC_NO_CHECKBOXES, the four check-box images (index = state code,
  // qx_check_box_image) and the click on them. False when the window is not
  // made.
  bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator,
              const wxString& name = wxASCII_STR("VqCheckedListCtrl"));

  // Format 0 left, 1 right, 2 centre (others left); no image, shown, not
  // editable; a width of 0 or less fits the column.
  long InsertColumn(long column, const wxString& heading, int format = 0, int width = -1);
  long InsertItem(long index, const wxString& label);
  // Column 0's image is the check box and is never set here; -1 for an
  // invalid index.
  long SetItem(long index, int column, const wxString& text, int image = -1);
  // 0x0002 focused: current and selected alone; 0x0004 selected: selected
  // alone, or the last selected item unselected.
  bool SetItemState(long index, long state, long state_mask);
  int GetItemCount() const;
  int GetSelectedItemCount() const;
  // The first selected row after index (-1: from the top), -1 when none;
  // geometry and state are ignored.
  long GetNextItem(long index, int geometry = wxLIST_NEXT_ALL, int state = wxLIST_STATE_DONTCARE) const;
  bool DeleteItem(long index);
  bool DeleteAllItems();
  void Check(long index, bool checked = true);
  using VqTreeListCtrl::Enable;
  void Enable(long index, bool enabled);
  void CheckAll(bool checked = true);
  void EnableAll(bool enabled = true);
  bool IsChecked(long index) const;
  // 0 or less fits the column.
  void SetColumnWidth(int column, int width);
  void FitColumn(int column);
  void Freeze();
  void Thaw();
  bool IsFrozen() const { return m_freeze > 0; }
  bool HasCheckBoxes() const { return (GetWindowStyleFlag() & VQ_CLC_NO_CHECKBOXES) == 0; }
  using VqTreeListCtrl::GetItemData;
  SItemData* GetItemData(long index) const;
  using VqTreeListCtrl::SetItemImage;
  void SetItemImage(long index, int image, wxTreeItemIcon which = wxTreeItemIcon_Normal);
  // The check-box images (empty without check boxes).
  const wxImageList& GetCheckBoxImages() const { return m_checkBoxes; }
  // The row's item, invalid (after the assertion) when it names none.
  wxTreeItemId RowItem(long index) const;
  // The row index of an item: its display line minus one.
  long RowIndex(const wxTreeItemId& item) const;

 private:
  void UpdateItemImage(const wxTreeItemId& item);
  SItemData* DataOf(const wxTreeItemId& item) const;
  // Step 2.2 of a box click: the old selection's line refreshed, the row
  // current and selected alone.
  void SelectClicked(const wxTreeItemId& item);
  void SendDeselected();
  void OnLeftDown(wxMouseEvent& event);
  void OnTreeSelChanged(wxTreeEvent& event);
  void OnTreeActivated(wxTreeEvent& event);
  // The tree event as a list event of that type; skipped on when no
  // handler took it.
  void ForwardAsListEvent(wxTreeEvent& event, wxEventType type);

  int m_freeze = 0;
  wxImageList m_checkBoxes;

  wxDECLARE_DYNAMIC_CLASS(VqCheckedListCtrl);
  wxDECLARE_EVENT_TABLE();
};

// The four check-box images, 16 x 16 with a mask, in state-code order.
void qx_make_check_box_images(wxImageList& list);
