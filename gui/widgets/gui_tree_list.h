#pragma once
// VqTreeListCtrl: the multi-column tree control, a composite of a header
// window (VqTreeListHeaderWindow, the column titles) above a scrolled
// items window (VqTreeListMainWindow, the rows). The items, columns and
// geometry are the headless model of app/app_tree_list_model.h; these
// windows measure, paint, send the events and call the hooks. Items are
// addressed by wxTreeItemId handles wrapping the model's VqTreeListItem.
// All three classes are creatable by name.
//
// The header is a wxHeaderCtrl (the generic one on GTK) owned by the header
// window: its columns are the shown columns, a shown column's native index
// being the number of shown columns before it. A divider drag ends with the
// header's width stored for that native column, then every shown column
// takes its native width, then wxEVT_LIST_COL_END_DRAG.
//
// Events go through the control's handler with its identifier: the tree
// events of the model's operations (deletion, expansion), the header's as
// wxListEvents (click, right click with column -1 outside every column,
// begin and end of a divider drag, the vetoable divider double click
// EVT_TREELIST_COL_DIVIDER_DCLICK, after which the column takes its best
// width unless vetoed), and wxEVT_SCROLLWIN_THUMBRELEASE after ScrollTo
// scrolled.
//
// Interaction (the items window): one mouse handler for focus, hover and
// tooltip events, clicks (the expand button, the image, the second click on
// the current item that starts editing 250 ms later), double clicks, drags
// (begun after 50 ms or 3 pixels, vetoed unless a handler allows them) and,
// in multiple-selection mode when no handler took the drag, the lasso; the
// key table with type-ahead (one second between letters); in-place editing
// with wxEditTextCtrl, ended by the vetoable end event.
//
// An item's colours and font are the toolkit's item attributes (wxItemAttr),
// made on first use.
//
// Misuse (a null item, a bad column) is reported through the toolkit's
// assertion mechanism and the call returns its neutral value.
#include <wx/brush.h>
#include <wx/control.h>
#include <wx/headerctrl.h>
#include <wx/imaglist.h>
#include <wx/itemattr.h>
#include <wx/listbase.h>
#include <wx/pen.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treebase.h>

#include <vector>

#include "app/app_tree_list_model.h"
#include "foundation/concurrency/qel_watched.h"

wxDECLARE_EXPORTED_EVENT(, EVT_TREELIST_ITEM_HOVER, wxTreeEvent);
wxDECLARE_EXPORTED_EVENT(, EVT_TREELIST_ITEM_UNHOVER, wxTreeEvent);
wxDECLARE_EXPORTED_EVENT(, EVT_TREELIST_COL_DIVIDER_DCLICK, wxListEvent);

class VqTreeListCtrl;
class VqTreeListMainWindow;

// A one-shot timer that is only asked whether it runs.
class VqTreeListWaitTimer : public wxTimer {
 public:
  void Notify() override {}
};

// Starts editing the current item's cell under the mouse when it fires.
class VqTreeListRenameTimer : public wxTimer {
 public:
  explicit VqTreeListRenameTimer(VqTreeListMainWindow* owner) : m_owner(owner) {}
  void Notify() override;

 private:
  VqTreeListMainWindow* m_owner;
};

// The in-place editor of a cell: Enter accepts (ending the edit only when
// the text changed), Escape cancels, losing the focus accepts; it grows
// with its text and deletes itself through the pending-delete list.
class wxEditTextCtrl : public wxTextCtrl {
 public:
  wxEditTextCtrl(wxWindow* parent, wxWindowID id, bool* accept, wxString* result, VqTreeListMainWindow* owner,
                 const wxString& value, const wxPoint& pos, const wxSize& size, long style);
  ~wxEditTextCtrl() override;
  bool IsFinished() const { return m_finished; }
  // The items window goes first: the editor, going with it as its child,
  // no longer reports to it nor schedules itself for deletion.
  void ForgetOwner() {
    m_owner = nullptr;
    m_finished = true;
  }

 private:
  void Finish(bool accept);
  void OnChar(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);

  bool* m_accept;
  wxString* m_result;
  VqTreeListMainWindow* m_owner;
  wxString m_startValue;
  bool m_finished = false;
};

// The header control of the header window: its columns are read from the
// model's shown columns with the widths it keeps per native column.
class VqTreeListNativeHeader : public wxHeaderCtrl {
 public:
  VqTreeListNativeHeader(wxWindow* parent, QxTreeListModel& model);
  const wxHeaderColumn& GetColumn(unsigned int idx) const override;
  // Brings the native columns in step with the model's.
  void Sync();
  // The width the native column has now.
  int NativeWidth(int native) const;
  void SetNativeWidth(int native, int width);

 private:
  QxTreeListModel& m_model;
  std::vector<int> m_widths;
  mutable wxHeaderColumnSimple m_column{wxString()};
};

class VqTreeListHeaderWindow : public wxWindow {
 public:
  VqTreeListHeaderWindow();
  VqTreeListHeaderWindow(wxWindow* parent, wxWindowID id, VqTreeListMainWindow* owner,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = wxTAB_TRAVERSAL, const wxString& name = wxASCII_STR("wxtreelistctrlcolumntitles"));
  bool Create(wxWindow* parent, wxWindowID id, VqTreeListMainWindow* owner, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
              const wxString& name = wxASCII_STR("wxtreelistctrlcolumntitles"));

  int GetColumnCount() const;
  const VqTreeListColumnInfo& GetColumn(int column) const;
  void AddColumn(const VqTreeListColumnInfo& info);
  void InsertColumn(int before, const VqTreeListColumnInfo& info);
  void RemoveColumn(int column);
  void SetColumn(int column, const VqTreeListColumnInfo& info);
  void SetColumnWidth(int column, int width);
  void SetColumnText(int column, const wxString& text);
  void SetColumnShown(int column, bool shown);
  int GetWidth() const;
  int GetClickedColumn() const { return m_clickedColumn; }
  // Every shown column takes its native width.
  void SynchroniseWidths();
  bool SetFont(const wxFont& font) override;
  // The header's best height (0 without a header).
  int GetHeaderHeight() const;
  VqTreeListNativeHeader* GetNativeHeader() const { return m_header; }
  // Places the header under the items window's horizontal scroll.
  void FollowScroll();

  // A header event for the clicked column; true when vetoed.
  bool SendListEvent(wxEventType type, const wxPoint& position);

 private:
  void ColumnsChanged(bool refresh);
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnHeaderClick(wxHeaderCtrlEvent& event);
  void OnHeaderRightClick(wxHeaderCtrlEvent& event);
  void OnHeaderBeginResize(wxHeaderCtrlEvent& event);
  void OnHeaderEndResize(wxHeaderCtrlEvent& event);
  void OnHeaderDividerDClick(wxHeaderCtrlEvent& event);
  void OnHeaderMouseRightUp(wxMouseEvent& event);

  VqTreeListMainWindow* m_owner = nullptr;
  int m_clickedColumn = -1;
  VqTreeListNativeHeader* m_header = nullptr;

  wxDECLARE_DYNAMIC_CLASS(VqTreeListHeaderWindow);
  wxDECLARE_EVENT_TABLE();
};

class VqTreeListMainWindow : public wxScrolledWindow, public IQxTreeListOwner {
 public:
  VqTreeListMainWindow();
  VqTreeListMainWindow(VqTreeListCtrl* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxValidator& validator = wxDefaultValidator,
                       const wxString& name = wxASCII_STR("wxtreelistmainwindow"));
  ~VqTreeListMainWindow() override;
  bool Create(VqTreeListCtrl* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
              const wxValidator& validator = wxDefaultValidator,
              const wxString& name = wxASCII_STR("wxtreelistmainwindow"));

  QxTreeListModel& Model() { return m_model; }
  const QxTreeListModel& Model() const { return m_model; }
  VqTreeListCtrl* GetOwner() const { return m_owner; }
  static VqTreeListItem* ItemOf(const wxTreeItemId& id) { return static_cast<VqTreeListItem*>(id.GetID()); }

  void SetWindowStyleFlag(long style) override;
  bool SetFont(const wxFont& font) override;
  bool SetBackgroundColour(const wxColour& colour) override;
  bool SetForegroundColour(const wxColour& colour) override;
  const wxFont& GetNormalFont() const { return m_normalFont; }
  const wxFont& GetBoldFont() const { return m_boldFont; }

  void SetIndent(unsigned int indent);
  void SetLineSpacing(unsigned int spacing);
  void SetImageList(wxImageList* list);
  void AssignImageList(wxImageList* list);
  void SetStateImageList(wxImageList* list);
  void AssignStateImageList(wxImageList* list);
  void SetButtonsImageList(wxImageList* list);
  void AssignButtonsImageList(wxImageList* list);
  wxImageList* GetImageList() const { return m_imageListNormal; }
  wxImageList* GetStateImageList() const { return m_imageListState; }
  wxImageList* GetButtonsImageList() const { return m_imageListButtons; }
  void RecalculateLineHeight();

  // Positions now when they are stale; the scrollbars after a change.
  void CalculatePositions();
  void AdjustMyScrollbars();
  SQxTlView View() const;
  bool HasFocusLook() const { return m_hasFocus; }

  void RefreshLine(VqTreeListItem* item);
  void RefreshSelected();
  void RefreshSubtree(VqTreeListItem* item);
  void ScrollTo(VqTreeListItem* item);
  void EnsureVisible(VqTreeListItem* item);
  bool SetFirstVisibleItem(VqTreeListItem* item, VqTreeListItem* last = nullptr);
  bool ScrollToLine(int line);
  void SetHighlightedItem(VqTreeListItem* item);
  int GetColumnsRightEdge() const;
  wxFont GetItemFont(VqTreeListItem* item, int column);
  wxItemAttr& Attributes(VqTreeListItem* item);
  bool HasAttributes(VqTreeListItem* item) const;

  // The model's owner.
  void tree_item_deleting(VqTreeListItem* item) override;
  bool tree_item_expanding(VqTreeListItem* item, bool expand) override;
  void tree_item_expanded(VqTreeListItem* item, bool expand) override;
  int compare_items(VqTreeListItem* a, VqTreeListItem* b) override;
  void expand_hook(VqTreeListItem* item) override;
  void expand_all_hook(VqTreeListItem* item) override;
  void expand_selection_hook(bool recursive, bool select_children) override;
  int cell_text_width(int column, VqTreeListItem* item) override;
  wxString virtual_item_text(wxClientData* data, int column) override;
  SQxTlSize measure_item_text(VqTreeListItem* item) override;
  void recalculate_line_height() override { RecalculateLineHeight(); }
  void refresh_item(VqTreeListItem* item) override { RefreshLine(item); }
  void data_set_item(wxClientData* data, VqTreeListItem* item) override;
  bool tree_selection_changing(VqTreeListItem* item, VqTreeListItem* old) override;
  void tree_selection_changed(VqTreeListItem* item, VqTreeListItem* old) override;
  void ensure_positions() override {
    if (m_model.m_positionsStale) CalculatePositions();
  }

  // Selects it (or not), makes it visible and current.
  void SetCurrentItem(VqTreeListItem* item, bool select);

  // In-place editing of a cell.
  void EditLabel(VqTreeListItem* item, int column);
  bool IsEditing() const { return m_model.m_editItem != nullptr; }
  wxEditTextCtrl* GetEditControl() const { return m_editor; }
  // The editor accepted a changed text: the vetoable end event, then the text.
  void OnRenameAccept();
  // The editor finished (and goes).
  void EditorFinished(wxEditTextCtrl* editor, bool focus_back);
  int GetCurrentColumn() const { return m_curColumn; }
  bool IsLassoMode() const { return m_lassoMode; }
  VqTreeListRenameTimer& GetRenameTimer() { return m_renameTimer; }

 private:
  void Init();
  void SetImageListOf(wxImageList*& slot, bool& owned, wxImageList* list, bool own);
  bool PaintLevel(wxDC& dc, VqTreeListItem* item, int depth, int column_start, int& bottom);
  void PaintItem(wxDC& dc, VqTreeListItem* item);
  wxColour RowBackground(VqTreeListItem* item);
  wxTreeItemData* DataOf(VqTreeListItem* item) const;

  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnScroll(wxScrollWinEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnChar(wxKeyEvent& event);
  void SendHover(wxEventType type, VqTreeListItem* item, const wxPoint& position);
  void HandleDrag(wxMouseEvent& event, VqTreeListItem* item, int column);
  void EndDrag(wxMouseEvent& event, VqTreeListItem* item);
  void HandleLasso(wxMouseEvent& event, VqTreeListItem* item);
  void HandleClick(wxMouseEvent& event, VqTreeListItem* item, int flags);
  void MoveTo(VqTreeListItem* target, VqTreeListItem* anchor, const wxKeyEvent& event);
  void Capture();
  void Release();

  // Told when the window goes, for a begin-drag handler that destroys it.
  QelWatchedObject m_lifeline;
  VqTreeListCtrl* m_owner = nullptr;
  QxTreeListModel m_model{*this};
  wxFont m_normalFont;
  wxFont m_boldFont;
  wxPen m_dottedPen;
  wxBrush m_hilightBrush;
  wxBrush m_hilightUnfocusedBrush;
  bool m_hasFocus = false;
  bool m_isDragging = false;
  bool m_ownsImageListNormal = false;
  bool m_ownsImageListState = false;
  bool m_ownsImageListButtons = false;
  wxImageList* m_imageListNormal = nullptr;
  wxImageList* m_imageListState = nullptr;
  wxImageList* m_imageListButtons = nullptr;
  wxDC* m_measureDC = nullptr;

  // Mouse and selection state.
  int m_curColumn = -1;
  bool m_dragPending = false;
  wxPoint m_dragStart;
  wxPoint m_lastDragPos;
  int m_dragCount = 0;
  bool m_pressedOnCurrent = false;
  bool m_selectedOnPress = false;
  bool m_lassoMode = false;
  VqTreeListWaitTimer m_dragTimer;
  VqTreeListRenameTimer m_renameTimer{this};
  // Editing and type-ahead.
  int m_editColumn = -1;
  bool m_editAccept = false;
  wxString m_editResult;
  wxEditTextCtrl* m_editor = nullptr;
  VqTreeListWaitTimer m_findTimer;

  wxDECLARE_DYNAMIC_CLASS(VqTreeListMainWindow);
  wxDECLARE_EVENT_TABLE();
};

class VqTreeListCtrl : public wxControl {
 public:
  VqTreeListCtrl() = default;
  VqTreeListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = kQxTrHasButtons,
                 const wxValidator& validator = wxDefaultValidator,
                 const wxString& name = wxASCII_STR("treelistctrl"));
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = kQxTrHasButtons,
              const wxValidator& validator = wxDefaultValidator, const wxString& name = wxASCII_STR("treelistctrl"));

  // ---- the overridable hooks
  virtual void DrawCellBackground(wxDC& dc, int column, const wxRect& cell, int text_x, const wxTreeItemId& item,
                                  int flags);
  virtual void DrawCellText(wxDC& dc, int column, const wxRect& cell, int text_x, const wxTreeItemId& item, int flags);
  virtual int GetCellTextWidth(int column, const wxTreeItemId& item);
  virtual void Expand(const wxTreeItemId& item);
  virtual void ExpandAll(const wxTreeItemId& item);
  virtual void ExpandSelection(bool recursive, bool select_children);
  virtual wxString GetVirtualItemText(wxTreeItemData* data, int column);
  virtual bool GetVirtualItemBold(wxTreeItemData* data, int column);
  virtual wxColour GetVirtualItemTextColour(wxTreeItemData* data, int column);
  virtual wxColour GetVirtualItemBackgroundColour(wxTreeItemData* data, int column);
  virtual int GetVirtualItemImage(wxTreeItemData* data, int column, int which);
  virtual int CompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2);

  VqTreeListHeaderWindow* GetHeaderWindow() const { return m_headerWin; }
  VqTreeListMainWindow* GetMainWindow() const { return m_mainWin; }
  bool IsVirtual() const { return m_mainWin && m_mainWin->Model().IsVirtual(); }

  // ---- composite
  void SetWindowStyleFlag(long style) override;
  long GetWindowStyleFlag() const override;
  bool SetFont(const wxFont& font) override;
  bool SetBackgroundColour(const wxColour& colour) override;
  bool SetForegroundColour(const wxColour& colour) override;
  void SetFocus() override;
  void SetDropTarget(wxDropTarget* target) override;
  wxDropTarget* GetDropTarget() const override;
  void Refresh(bool erase = true, const wxRect* rect = nullptr) override;
  void DoHeaderLayout();

  // ---- columns
  int GetColumnCount() const;
  void AddColumn(const VqTreeListColumnInfo& info);
  void AddColumn(const wxString& text, int width = 100, int alignment = VQ_TLA_LEFT, int image = -1,
                 bool shown = true, bool editable = false);
  void InsertColumn(int before, const VqTreeListColumnInfo& info);
  void InsertColumn(int before, const wxString& text, int width = 100, int alignment = VQ_TLA_LEFT, int image = -1,
                    bool shown = true, bool editable = false);
  void RemoveColumn(int column);
  void SetColumn(int column, const VqTreeListColumnInfo& info);
  const VqTreeListColumnInfo& GetColumn(int column) const;
  void SetMainColumn(int column);
  int GetMainColumn() const;
  void SetColumnText(int column, const wxString& text);
  wxString GetColumnText(int column) const;
  void SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  void SetColumnImage(int column, int image);
  int GetColumnImage(int column) const;
  void SetColumnShown(int column, bool shown = true);
  bool IsColumnShown(int column) const;
  void SetColumnEditable(int column, bool editable = true);
  bool IsColumnEditable(int column) const;
  void SetColumnAlignment(int column, int alignment);
  int GetColumnAlignment(int column) const;
  void SetSortingColumn(int column, bool ascending = true);
  int GetSortingColumn(bool* ascending = nullptr) const;
  int GetBestColumnWidth(int column);

  // ---- appearance
  unsigned int GetIndent() const;
  void SetIndent(unsigned int indent);
  unsigned int GetLineSpacing() const;
  void SetLineSpacing(unsigned int spacing);
  wxImageList* GetImageList() const;
  void SetImageList(wxImageList* list);
  void AssignImageList(wxImageList* list);
  wxImageList* GetStateImageList() const;
  void SetStateImageList(wxImageList* list);
  void AssignStateImageList(wxImageList* list);
  wxImageList* GetButtonsImageList() const;
  void SetButtonsImageList(wxImageList* list);
  void AssignButtonsImageList(wxImageList* list);

  // ---- item attributes
  wxString GetItemText(const wxTreeItemId& item) const;
  wxString GetItemText(const wxTreeItemId& item, int column) const;
  void SetItemText(const wxTreeItemId& item, const wxString& text);
  void SetItemText(const wxTreeItemId& item, int column, const wxString& text);
  int GetItemImage(const wxTreeItemId& item, wxTreeItemIcon which = wxTreeItemIcon_Normal) const;
  int GetItemImage(const wxTreeItemId& item, int column, wxTreeItemIcon which = wxTreeItemIcon_Normal) const;
  void SetItemImage(const wxTreeItemId& item, int image, wxTreeItemIcon which = wxTreeItemIcon_Normal);
  void SetItemImage(const wxTreeItemId& item, int column, int image, wxTreeItemIcon which = wxTreeItemIcon_Normal);
  wxTreeItemData* GetItemData(const wxTreeItemId& item) const;
  void SetItemData(const wxTreeItemId& item, wxTreeItemData* data);
  void SetItemHasChildren(const wxTreeItemId& item, bool has = true);
  bool GetItemHasChildren(const wxTreeItemId& item) const;
  bool HasChildren(const wxTreeItemId& item) const;
  void SetItemBold(const wxTreeItemId& item, bool bold = true);
  bool GetItemBold(const wxTreeItemId& item) const;
  bool IsBold(const wxTreeItemId& item) const { return GetItemBold(item); }
  void SetItemTextColour(const wxTreeItemId& item, const wxColour& colour);
  wxColour GetItemTextColour(const wxTreeItemId& item) const;
  void SetItemBackgroundColour(const wxTreeItemId& item, const wxColour& colour);
  wxColour GetItemBackgroundColour(const wxTreeItemId& item) const;
  void SetItemFont(const wxTreeItemId& item, const wxFont& font);
  wxFont GetItemFont(const wxTreeItemId& item, int column = -1) const;
  void RefreshItem(const wxTreeItemId& item);
  bool IsTextFitting(const wxTreeItemId& item, int column) const;

  // ---- structure
  wxTreeItemId AddRoot(const wxString& text, int image = -1, int selected_image = -1, wxTreeItemData* data = nullptr);
  wxTreeItemId PrependItem(const wxTreeItemId& parent, const wxString& text, int image = -1,
                           int selected_image = -1, wxTreeItemData* data = nullptr);
  wxTreeItemId InsertItem(const wxTreeItemId& parent, const wxTreeItemId& previous, const wxString& text,
                          int image = -1, int selected_image = -1, wxTreeItemData* data = nullptr);
  wxTreeItemId InsertItem(const wxTreeItemId& parent, size_t index, const wxString& text, int image = -1,
                          int selected_image = -1, wxTreeItemData* data = nullptr);
  wxTreeItemId AppendItem(const wxTreeItemId& parent, const wxString& text, int image = -1, int selected_image = -1,
                          wxTreeItemData* data = nullptr);
  wxTreeItemId InsertSortedItem(const wxTreeItemId& parent, const wxString& text, int image = -1,
                                int selected_image = -1, wxTreeItemData* data = nullptr);
  void Delete(const wxTreeItemId& item);
  void DeleteChildren(const wxTreeItemId& item);
  void DeleteRoot();
  void CollapseAndReset(const wxTreeItemId& item);
  void SortChildren(const wxTreeItemId& item, bool recursive = false);
  void ReOrderChildren(const wxTreeItemId& item, const std::vector<wxTreeItemId>& children, size_t count);
  size_t GetCount() const;
  size_t GetChildrenCount(const wxTreeItemId& item, bool recursively = true) const;

  // ---- navigation
  wxTreeItemId GetRootItem() const;
  wxTreeItemId GetItemParent(const wxTreeItemId& item) const;
  wxTreeItemId GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetPrevChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetLastChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetChildAt(const wxTreeItemId& item, size_t index) const;
  wxTreeItemId GetNextSibling(const wxTreeItemId& item) const;
  wxTreeItemId GetPrevSibling(const wxTreeItemId& item) const;
  wxTreeItemId GetNext(const wxTreeItemId& item, bool full_tree = true) const;
  wxTreeItemId GetPrev(const wxTreeItemId& item, bool full_tree = true, bool depth_first = true) const;
  wxTreeItemId GetNextExpanded(const wxTreeItemId& item) const;
  wxTreeItemId GetPrevExpanded(const wxTreeItemId& item) const;
  wxTreeItemId GetNextVisible(const wxTreeItemId& item, bool full_row = false) const;
  wxTreeItemId GetPrevVisible(const wxTreeItemId& item, bool full_row = false) const;
  wxTreeItemId GetFirstExpandedItem() const;
  wxTreeItemId GetFirstVisibleItem(bool full_row = false) const;
  wxTreeItemId GetLastVisibleItem(bool full_row = false) const;
  int GetItemLine(const wxTreeItemId& item) const;
  wxTreeItemId GetItemAtLine(int line) const;
  // The first item after `item` (or `item` itself with 0x40) whose main
  // text matches: 0x04 siblings only, else 0x02 visible items only, else
  // 0x01 expanded items only, else all; 0x10 prefix, 0x20 ignoring case.
  // Without `item` the search starts at the first item.
  wxTreeItemId FindItem(const wxTreeItemId& item, const wxString& text, int flags = 0);

  // ---- expansion
  void Collapse(const wxTreeItemId& item);
  void Toggle(const wxTreeItemId& item);
  bool IsExpanded(const wxTreeItemId& item) const;
  void CollapseSelection();
  void ToggleSelectionExpansion(bool recursive, bool select_children);
  bool IsSelectionExpanded() const;

  // ---- view
  bool IsVisible(const wxTreeItemId& item, bool full_row = false) const;
  bool IsFullyVisible(const wxTreeItemId& item) const;
  bool GetBoundingRect(const wxTreeItemId& item, wxRect& rect, bool text_only = false) const;
  void EnsureVisible(const wxTreeItemId& item);
  void ScrollTo(const wxTreeItemId& item);
  bool ScrollToLine(int line);
  bool SetFirstVisibleItem(const wxTreeItemId& item, const wxTreeItemId& last = wxTreeItemId());
  void SetHighlightedItem(const wxTreeItemId& item);
  int GetColumnsRightEdge() const;

  // ---- selection
  void SelectItem(const wxTreeItemId& item, const wxTreeItemId& last = wxTreeItemId(), bool unselect_others = true);
  void SelectAll();
  void Unselect();
  void UnselectAll();
  bool IsSelected(const wxTreeItemId& item) const;
  wxTreeItemId GetSelection() const;
  size_t GetSelections(wxArrayTreeItemIds& items) const;
  size_t GetSelectionCount() const;
  wxTreeItemId GetCurrentItem() const;
  void SetCurrentItem(const wxTreeItemId& item, bool select = true);

  // ---- editing
  void EditLabel(const wxTreeItemId& item, int column);
  bool IsEditing() const;

  // ---- hit test: a point of the control's client area
  wxTreeItemId HitTest(const wxPoint& point);
  wxTreeItemId HitTest(const wxPoint& point, int& flags);
  wxTreeItemId HitTest(const wxPoint& point, int& flags, int& column);

 protected:
  wxSize DoGetBestSize() const override { return wxSize(200, 200); }

 private:
  static wxTreeItemId Id(VqTreeListItem* item) { return wxTreeItemId(item); }
  static VqTreeListItem* ItemOf(const wxTreeItemId& id) { return VqTreeListMainWindow::ItemOf(id); }
  QxTreeListModel& Model() const { return m_mainWin->Model(); }
  void OnSize(wxSizeEvent& event);

  VqTreeListHeaderWindow* m_headerWin = nullptr;
  VqTreeListMainWindow* m_mainWin = nullptr;
  int m_headerHeight = 0;

  wxDECLARE_DYNAMIC_CLASS(VqTreeListCtrl);
  wxDECLARE_EVENT_TABLE();
};
