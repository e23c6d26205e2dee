#pragma once
// The tree-list control's model, without a display: the column
// descriptions with their total width and native-header bookkeeping, the
// item tree with its operations (insertion, deletion with its events,
// expansion, sorting, line numbers, navigation, attributes), and the
// geometry the items window paints by (line height, indentation, item
// positions, the virtual height, visibility and the scroll targets). The
// windows (gui/widgets/gui_tree_list.h) keep one model each and give it
// what needs the toolkit's GUI through IQxTreeListOwner: text measures,
// the events, the overridable hooks.
//
// Misuse (a null item, a bad column or line) is reported through the
// toolkit's assertion mechanism and the call returns its neutral value; the
// model never throws.
//
// Geometry. Rows start at y = 2. An item's x is the centre of its node in
// the main column (its button and its children's vertical line), in
// unscrolled pixels. Marking dirty sets needs-refresh and positions-stale;
// nothing is recomputed on a change: CalculatePositions runs once, at idle
// or before a call that needs fresh positions.
#include <wx/clntdata.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

// Column alignments (cells; the header maps the bits 0x300 alone).
inline constexpr int VQ_TLA_LEFT = 0;
inline constexpr int VQ_TLA_RIGHT = 0x200;
inline constexpr int VQ_TLA_CENTER = 0x900;
inline constexpr int VQ_TLA_LEFT_KEEP_END = 0x10;
inline constexpr int VQ_TLA_RIGHT_KEEP_END = 0x210;

// Column flags.
inline constexpr int VQ_TLC_DRAW_TEXT = 0x1;
inline constexpr int VQ_TLC_DRAW_FULL_CELL = 0x2;
inline constexpr int VQ_TLC_NO_IMAGE = 0x4;
inline constexpr int VQ_TLC_DRAW_BACKGROUND = 0x8;
inline constexpr int VQ_TLC_SELECTED = 0x10;
inline constexpr int VQ_TLC_MARKUP = 0x100;

// Style bits (the toolkit's tree styles keep their values; two are ours).
inline constexpr long kQxTrHasButtons = 0x0001;
inline constexpr long kQxTrNoLines = 0x0004;
inline constexpr long kQxTrLinesAtRoot = 0x0008;
inline constexpr long kQxTrTwistButtons = 0x0010;
inline constexpr long kQxTrMultiple = 0x0020;
inline constexpr long kQxTrVariableRowHeight = 0x0080;
inline constexpr long kQxTrRowLines = 0x0400;
inline constexpr long kQxTrHideRoot = 0x0800;
inline constexpr long VQ_TR_VIRTUAL = 0x1000;
inline constexpr long kQxTrFullRowHighlight = 0x2000;
inline constexpr long VQ_TR_UNIFORM_ITEM_SIZE = 0x4000;

// Sorting columns: the main column, no column.
inline constexpr int kQxSortMainColumn = -1;
inline constexpr int kQxSortNone = -2;

struct SQxTlSize {
  int width = 0;
  int height = 0;
};
struct SQxTlRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One column: fields in this order, 100 pixels, left, shown by default.
struct VqTreeListColumnInfo {
  VqTreeListColumnInfo() = default;
  explicit VqTreeListColumnInfo(const wxString& title, int pixels = 100, int align = VQ_TLA_LEFT, int image_index = -1,
                                bool is_shown = true, bool is_editable = false, int column_flags = 0)
      : text(title),
        width(pixels),
        alignment(align),
        image(image_index),
        shown(is_shown),
        editable(is_editable),
        flags(column_flags) {}

  wxString text;
  int width = 100;
  int alignment = VQ_TLA_LEFT;
  int image = -1;
  int selected_image = -1;
  bool shown = true;
  bool editable = false;
  int flags = 0;
};

class QxTreeListModel;

// One item. Texts are indexed by column (empty in virtual mode); the data
// and the attributes record are owned and deleted with the item.
class VqTreeListItem {
 public:
  VqTreeListItem(QxTreeListModel* owner, VqTreeListItem* parent, std::vector<wxString> texts, int image,
                 int selected_image, wxClientData* data);
  ~VqTreeListItem();
  VqTreeListItem(const VqTreeListItem&) = delete;
  VqTreeListItem& operator=(const VqTreeListItem&) = delete;

  // The text of the column, "" beyond the stored ones.
  wxString GetText(int column) const;
  // Stores it, filling the texts up to column_count first; a column outside
  // 0 to column_count - 1 is ignored.
  void SetText(int column, const wxString& text, int column_count);
  // The image of a non-main column, -1 beyond the stored ones.
  int GetColumnImage(int column) const;
  void SetColumnImage(int column, int image, int column_count);
  // The main column's image for the state (0 normal, 1 selected, 2
  // expanded, 3 selected and expanded).
  int GetMainImage(int which) const { return which >= 0 && which < 4 ? m_images[which] : -1; }
  void SetMainImage(int which, int image) {
    if (which >= 0 && which < 4) m_images[which] = static_cast<int16_t>(image);
  }
  // The image the item shows now (falls back to the normal one).
  int GetCurrentImage() const;

  bool HasChildren() const { return m_hasPlus || !m_children.empty(); }
  bool IsExpanded() const { return !m_collapsed; }
  int GetDepth() const;
  // The last item of the branch (expanded branches only unless full_tree).
  VqTreeListItem* LastDescendant(bool full_tree);
  // Number of all descendants, collapsed branches included.
  size_t DescendantCount() const;

  QxTreeListModel* m_owner;
  std::vector<wxString> m_texts;
  std::unique_ptr<wxClientData> m_data;
  std::vector<VqTreeListItem*> m_children;  // owned
  VqTreeListItem* m_parent;
  // The toolkit's attributes record, kept by the windows.
  std::unique_ptr<wxClientData> m_attributes;
  int16_t m_images[4];
  std::vector<int16_t> m_columnImages;
  int m_x = 0;
  int m_y = 0;
  int m_textX = 0;
  uint16_t m_width = 0;
  uint8_t m_height = 0;
  // The item's place among its parent's children (kept by the model).
  uint32_t m_index = 0;
  bool m_collapsed = true;
  bool m_selected = false;
  bool m_hasPlus = false;
  bool m_bold = false;
  bool m_ownsAttributes = true;
};

// What the model needs of its windows.
class IQxTreeListOwner {
 public:
  virtual ~IQxTreeListOwner() = default;
  // A delete event for the item (not yet destroyed).
  virtual void tree_item_deleting(VqTreeListItem* item) = 0;
  // The vetoable expanding or collapsing event: false when vetoed.
  virtual bool tree_item_expanding(VqTreeListItem* item, bool expand) = 0;
  virtual void tree_item_expanded(VqTreeListItem* item, bool expand) = 0;
  // The overridable hooks.
  virtual int compare_items(VqTreeListItem* a, VqTreeListItem* b) = 0;
  virtual void expand_hook(VqTreeListItem* item) = 0;
  virtual void expand_all_hook(VqTreeListItem* item) = 0;
  virtual void expand_selection_hook(bool recursive, bool select_children) = 0;
  virtual int cell_text_width(int column, VqTreeListItem* item) = 0;
  virtual wxString virtual_item_text(wxClientData* data, int column) = 0;
  // The main-column text in the item's font (width, height).
  virtual SQxTlSize measure_item_text(VqTreeListItem* item) = 0;
  // The line height from the current font and image lists.
  virtual void recalculate_line_height() = 0;
  // The item's row changed.
  virtual void refresh_item(VqTreeListItem* item) = 0;
  // The data learns its item (toolkit data keeps its item's handle).
  virtual void data_set_item(wxClientData* data, VqTreeListItem* item) = 0;
  // The vetoable selection-changing event (false when vetoed), the
  // changed one; old is the current item.
  virtual bool tree_selection_changing(VqTreeListItem* item, VqTreeListItem* old) = 0;
  virtual void tree_selection_changed(VqTreeListItem* item, VqTreeListItem* old) = 0;
  // Item positions fresh now.
  virtual void ensure_positions() = 0;
};

// Hit-test flags: the toolkit's tree values, and this control's cell of
// another column.
inline constexpr int kQxHitAbove = 0x0001;
inline constexpr int kQxHitBelow = 0x0002;
inline constexpr int kQxHitNowhere = 0x0004;
inline constexpr int kQxHitOnButton = 0x0008;
inline constexpr int kQxHitOnImage = 0x0010;
inline constexpr int kQxHitOnIndent = 0x0020;
inline constexpr int kQxHitOnLabel = 0x0040;
inline constexpr int kQxHitOnRight = 0x0080;
inline constexpr int kQxHitToLeft = 0x0200;
inline constexpr int kQxHitToRight = 0x0400;
inline constexpr int kQxHitUpperPart = 0x0800;
inline constexpr int kQxHitLowerPart = 0x1000;
inline constexpr int kQxHitColumn = 0x2000;

// The view the geometry is asked about: the scroll origin in pixels, the
// client size, the pixels per scroll unit.
struct SQxTlView {
  int x = 0;
  int y = 0;
  int client_width = 0;
  int client_height = 0;
  int x_unit = 1;
  int y_unit = 1;
};

class QxTreeListModel {
 public:
  explicit QxTreeListModel(IQxTreeListOwner& owner);
  // Deletes every item without events.
  ~QxTreeListModel();
  QxTreeListModel(const QxTreeListModel&) = delete;
  QxTreeListModel& operator=(const QxTreeListModel&) = delete;

  // ---- styles and flags
  long GetStyle() const { return m_style; }
  void SetStyle(long style) {
    m_style = style;
    MarkDirty();
  }
  bool HasStyle(long bit) const { return (m_style & bit) != 0; }
  bool IsVirtual() const { return HasStyle(VQ_TR_VIRTUAL); }
  bool HasButtons() const { return HasStyle(kQxTrHasButtons | kQxTrTwistButtons); }
  void MarkDirty() { m_needsRefresh = m_positionsStale = true; }
  bool m_needsRefresh = false;
  bool m_positionsStale = false;

  // ---- columns
  int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
  // The column, or the default one after "Invalid column".
  const VqTreeListColumnInfo& GetColumn(int column) const;
  bool ValidColumn(int column) const { return column >= 0 && column < GetColumnCount(); }
  void AddColumn(const VqTreeListColumnInfo& info);
  void InsertColumn(int before, const VqTreeListColumnInfo& info);
  void RemoveColumn(int column);
  void SetColumn(int column, const VqTreeListColumnInfo& info);
  void SetColumnWidth(int column, int width);
  void SetColumnText(int column, const wxString& text);
  void SetColumnShown(int column, bool shown);
  int GetTotalWidth() const { return m_totalWidth; }
  // Native header items: a shown column's index among the shown ones;
  // the column of a native index (-1 when none).
  int NativeIndex(int column) const;
  int ColumnOfNative(int native) const;
  int ShownColumnCount() const;
  const std::vector<bool>& ShownInNative() const { return m_shownInNative; }
  void SyncShownInNative();
  // The header title's alignment (0 left, 0x100 centred, 0x200 right).
  static int TitleAlignment(int alignment);
  // The column carrying the sort mark, -1 none.
  int SortMarkColumn() const;

  int GetMainColumn() const { return m_mainColumn; }
  void SetMainColumn(int column) {
    if (ValidColumn(column)) m_mainColumn = column;
  }
  void SetSortingColumn(int column, bool ascending);
  // The main column for -1; -2 as is.
  int GetSortingColumn(bool* ascending = nullptr) const;

  // ---- the tree
  VqTreeListItem* GetRootItem() const { return m_rootItem; }
  VqTreeListItem* AddRoot(const wxString& text, int image, int selected_image, wxClientData* data);
  VqTreeListItem* InsertItem(VqTreeListItem* parent, size_t index, const wxString& text, int image,
                             int selected_image, wxClientData* data);
  VqTreeListItem* InsertItemAfter(VqTreeListItem* parent, VqTreeListItem* previous, const wxString& text,
                                  int image, int selected_image, wxClientData* data);
  VqTreeListItem* PrependItem(VqTreeListItem* parent, const wxString& text, int image, int selected_image,
                              wxClientData* data);
  VqTreeListItem* AppendItem(VqTreeListItem* parent, const wxString& text, int image, int selected_image,
                             wxClientData* data);
  // After the last child CompareItems does not put after the new one.
  VqTreeListItem* InsertSortedItem(VqTreeListItem* parent, const wxString& text, int image, int selected_image,
                                   wxClientData* data);
  void Delete(VqTreeListItem* item);
  void DeleteChildren(VqTreeListItem* item);
  void DeleteRoot(bool send_events = true);
  void CollapseAndReset(VqTreeListItem* item);

  void Expand(VqTreeListItem* item);
  void Collapse(VqTreeListItem* item);
  bool IsExpanded(VqTreeListItem* item) const;
  void Toggle(VqTreeListItem* item);
  void ExpandAll(VqTreeListItem* item);
  void DefaultExpandSelection(bool recursive, bool select_children);
  void CollapseSelection();
  bool IsSelectionExpanded() const;
  void ToggleSelectionExpansion(bool recursive, bool select_children);

  void SortChildren(VqTreeListItem* item, bool recursive);
  int DefaultCompareItems(VqTreeListItem* a, VqTreeListItem* b);
  bool ReOrderChildren(VqTreeListItem* item, const std::vector<VqTreeListItem*>& children, size_t count);

  size_t GetCount() const;
  size_t GetChildrenCount(VqTreeListItem* item, bool recursively) const;
  int GetItemLine(VqTreeListItem* item) const;
  VqTreeListItem* GetItemAtLine(int line) const;
  // Every ancestor below the root expanded.
  bool IsShown(const VqTreeListItem* item) const;

  // ---- navigation
  VqTreeListItem* GetItemParent(VqTreeListItem* item) const;
  VqTreeListItem* GetFirstChild(VqTreeListItem* item, long& cookie) const;
  VqTreeListItem* GetNextChild(VqTreeListItem* item, long& cookie) const;
  VqTreeListItem* GetPrevChild(VqTreeListItem* item, long& cookie) const;
  VqTreeListItem* GetLastChild(VqTreeListItem* item, long& cookie) const;
  VqTreeListItem* GetChildAt(VqTreeListItem* item, size_t index) const;
  VqTreeListItem* GetNextSibling(VqTreeListItem* item) const;
  VqTreeListItem* GetPrevSibling(VqTreeListItem* item) const;
  VqTreeListItem* GetNext(VqTreeListItem* item, bool full_tree) const;
  VqTreeListItem* GetPrev(VqTreeListItem* item, bool full_tree, bool depth_first) const;
  VqTreeListItem* GetNextExpanded(VqTreeListItem* item) const { return GetNext(item, false); }
  VqTreeListItem* GetPrevExpanded(VqTreeListItem* item) const { return GetPrev(item, false, false); }
  VqTreeListItem* GetFirstExpandedItem() const { return m_rootItem ? GetNextExpanded(m_rootItem) : nullptr; }

  // ---- attributes
  wxString GetItemText(VqTreeListItem* item, int column);
  void SetItemText(VqTreeListItem* item, int column, const wxString& text);
  void SetItemImage(VqTreeListItem* item, int column, int image, int which);
  void SetItemData(VqTreeListItem* item, wxClientData* data);
  // Measures the item again and refreshes its row.
  void ItemChanged(VqTreeListItem* item);
  void ClearReferences(VqTreeListItem* item);
  // Marks the item selected or not, keeping the count.
  void SetSelected(VqTreeListItem* item, bool selected);
  void SelectAllChildren(VqTreeListItem* item);
  size_t GetSelectedCount() const { return m_selectedCount; }

  // ---- selection (events through the owner)
  void SelectItem(VqTreeListItem* item, VqTreeListItem* last, bool unselect_others);
  void SelectAll();
  void Unselect();
  void UnselectAll();
  // The selection item alone while exactly one is selected, else every
  // selected item in tree order.
  std::vector<VqTreeListItem*> GetSelections() const;
  // Clears the selected bits from `from` (included) to `to` (excluded) in
  // tree order, no event.
  void UnselectRange(VqTreeListItem* from, VqTreeListItem* to);

  // ---- search
  // FindItem flags: siblings only, visible only, expanded only, prefix
  // match, ignore case, the start item first.
  static constexpr int kFindSiblings = 0x04;
  static constexpr int kFindVisible = 0x02;
  static constexpr int kFindExpanded = 0x01;
  static constexpr int kFindPrefix = 0x10;
  static constexpr int kFindNoCase = 0x20;
  static constexpr int kFindStartFirst = 0x40;
  // The first item after start (or start itself with kFindStartFirst) whose
  // main-column text matches, wrapping to the first item once.
  VqTreeListItem* FindItem(VqTreeListItem* start, const wxString& text, int flags, const SQxTlView& view);
  // Type-ahead: the letter extends the search text while the search timer
  // runs, else starts it anew; while nothing is found the last letter of a
  // text of two or more goes.
  VqTreeListItem* TypeAhead(wxUniChar letter, bool timer_running, const SQxTlView& view);
  const wxString& SearchText() const { return m_searchText; }
  // The root, or its first child when it is hidden.
  VqTreeListItem* FirstItem() const;

  // The item under a client point of the view (positions fresh), with the
  // hit-test flags and the column.
  VqTreeListItem* HitTest(int x, int y, const SQxTlView& view, int& flags, int& column);

  // ---- geometry
  int GetIndent() const { return m_indent; }
  void SetIndent(unsigned indent);
  int GetLineSpacing() const { return m_lineSpacing; }
  void SetLineSpacing(unsigned spacing);
  int GetLineHeight() const { return m_lineHeight; }
  void SetLineHeight(int height) { m_lineHeight = height; }
  // From the character height of the normal font and the heights of the
  // images of the normal and buttons image lists.
  int ComputeLineHeight(int char_height, const std::vector<int>& image_heights);
  // Button size from image 0 of the buttons list (or 9 x 9 with a buttons
  // style), image size from image 0 of the normal list.
  void CalculateDimensions(const SQxTlSize* button_image, const SQxTlSize* normal_image);
  void CalculateSize(VqTreeListItem* item);
  void CalculatePositions(const SQxTlSize* button_image, const SQxTlSize* normal_image);
  int RowHeight(const VqTreeListItem* item) const;
  // x of the main column's start, y of the first row.
  int MainColumnStart() const;
  // x of an item at that depth.
  int ItemX(int depth) const;
  // Largest row bottom + one y unit + 2 (0 without a root).
  int VirtualHeight(int y_unit) const;
  int VirtualWidth() const { return m_totalWidth + 2; }
  // The main-column cell's text start before alignment.
  int MainTextX(const VqTreeListItem* item) const;

  // Views (positions assumed fresh).
  bool GetBoundingRect(VqTreeListItem* item, const SQxTlView& view, SQxTlRect& out) const;
  bool IsVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const;
  bool IsFullyVisible(VqTreeListItem* item, const SQxTlView& view) const;
  VqTreeListItem* GetFirstVisibleItem(bool full_row, const SQxTlView& view) const;
  VqTreeListItem* GetLastVisibleItem(bool full_row, const SQxTlView& view) const;
  VqTreeListItem* GetNextVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const;
  VqTreeListItem* GetPrevVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const;
  // The vertical scroll position (units) ScrollTo moves to, -1 when the item
  // is shown already.
  int ScrollToPosition(VqTreeListItem* item, const SQxTlView& view) const;
  // The scroll position (units) SetFirstVisibleItem moves to.
  struct SQxTlScroll {
    int x = 0;
    int y = 0;
  };
  SQxTlScroll FirstVisiblePosition(VqTreeListItem* item, VqTreeListItem* last, const SQxTlView& view) const;
  // The item's place among its parent's children (size when it is not there).
  static size_t IndexInParent(const VqTreeListItem* item);
  // The child of the node whose row holds y (the last starting above it).
  static size_t ChildAtY(const VqTreeListItem* node, int y);

  // Cell widths and the best width of a column (at most max_width).
  int GetCellWidth(VqTreeListItem* item, int column, bool has_image_list);
  int GetBestColumnWidth(int column, int max_width, bool has_image_list);
  bool IsTextFitting(VqTreeListItem* item, int column, bool has_image_list);

  // Cell alignment: where image and text go in a cell of x0 and width w
  // whose content starts at x.
  struct SQxTlCellPlace {
    int image_x = 0;
    int text_x = 0;
  };
  static SQxTlCellPlace PlaceCell(int alignment, int x0, int w, int x, int image_allowance, int text_width);

  // Button and image sizes (after CalculateDimensions).
  int m_btnWidth = 0, m_btnWidth2 = 0, m_btnHeight = 0, m_btnHeight2 = 0;
  int m_imgWidth = 0, m_imgWidth2 = 0, m_imgHeight = 0, m_imgHeight2 = 0;

  // Item references kept valid across deletions.
  VqTreeListItem* m_curItem = nullptr;
  VqTreeListItem* m_shiftItem = nullptr;
  VqTreeListItem* m_selectItem = nullptr;
  VqTreeListItem* m_hoverItem = nullptr;
  VqTreeListItem* m_lassoEnd = nullptr;
  VqTreeListItem* m_highlightedItem = nullptr;
  VqTreeListItem* m_editItem = nullptr;

  IQxTreeListOwner& owner() { return m_owner; }

 private:
  VqTreeListItem* DoInsert(VqTreeListItem* parent, size_t index, const wxString& text, int image,
                           int selected_image, wxClientData* data, bool insert);
  void DeleteChildrenOf(VqTreeListItem* item, bool send_events);
  void DestroyItem(VqTreeListItem* item);
  bool InBranch(const VqTreeListItem* item, const VqTreeListItem* branch) const;
  void PositionLevel(VqTreeListItem* item, int depth, int& y);
  int BestWidthOf(VqTreeListItem* item, int column, int max_width, bool has_image_list, int& best);
  void SortLevel(VqTreeListItem* item, bool recursive);
  void Tag(VqTreeListItem* item);
  static void Renumber(VqTreeListItem* parent, size_t from);
  bool TagAllChildrenUntilLast(VqTreeListItem* item, VqTreeListItem* last);
  bool TagNextChildren(VqTreeListItem* item, VqTreeListItem* last);
  VqTreeListItem* HitTestItem(VqTreeListItem* item, int depth, int x, int y, int& flags, int& column);
  std::vector<wxString> NewTexts(const wxString& text) const;

  IQxTreeListOwner& m_owner;
  long m_style = 0;
  std::vector<VqTreeListColumnInfo> m_columns;
  std::vector<bool> m_shownInNative;
  int m_totalWidth = 0;
  int m_mainColumn = 0;
  int m_sortColumn = kQxSortNone;
  bool m_sortAscending = true;
  VqTreeListItem* m_rootItem = nullptr;
  size_t m_selectedCount = 0;
  uint16_t m_indent = 16;
  uint16_t m_lineSpacing = 4;
  int m_lineHeight = 10;
  bool m_hasImageList = false;
  wxString m_searchText;
};

// The model whose children are being sorted, null otherwise.
extern QxTreeListModel* s_treeBeingSorted;
// The comparison the sort uses: the sorted model's owner's CompareItems.
int tree_ctrl_compare_func(VqTreeListItem* a, VqTreeListItem* b);
