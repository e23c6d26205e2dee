/*
 * Holds the rows and columns of a multi-column tree and works out row positions, selection, hit
 * tests, sorting and text search, while a host behind m_owner measures text, repaints rows and may
 * refuse some changes. The model allocates the items and deletes them through raw pointers, so
 * removal has to go through its delete methods, which also keep the selected count and remembered
 * pointers such as m_curItem valid. Changes to the tree mark the layout stale; CalculatePositions
 * then stores coordinates in the displayed items. Visibility, scrolling and hit tests read those
 * stored coordinates, so the layout must have run before them. Many of the operations walk the
 * tree with GetNext, either in full or through expanded items alone.
 */
#include "app/app_tree_list_model.h"

#include <wx/debug.h>
#include <wx/wxcrt.h>

#include <algorithm>

// The model whose comparison is running, or null. tree_ctrl_compare_func takes two items and no
// context, so it finds its model here. It also works as a lock: SortChildren refuses to start
// while it is set, and InsertSortedItem then appends without comparing.
QxTreeListModel* s_treeBeingSorted = nullptr;

namespace {

// GetColumn returns a reference, so a bad index needs an object that outlives the call; this
// static one serves.
const VqTreeListColumnInfo& default_column() {
  static const VqTreeListColumnInfo column;
  return column;
}

}  // namespace

// ---------------------------------------------------------------- items

VqTreeListItem::VqTreeListItem(QxTreeListModel* owner, VqTreeListItem* parent, std::vector<wxString> texts, int image,
                               int selected_image, wxClientData* data)
    : m_owner(owner), m_texts(std::move(texts)), m_data(data), m_parent(parent) {
  // Image numbers are kept in 16 bits, with -1 meaning no image.
  m_images[0] = static_cast<int16_t>(image);
  m_images[1] = static_cast<int16_t>(selected_image);
  // The two images for the expanded state start unset, which makes GetCurrentImage fall back to
  // the first one.
  m_images[2] = m_images[3] = -1;
}

// The model empties m_children before it deletes an item, because freeing children here would
// bypass the selected count and the remembered pointers. The loop frees whatever is still attached
// if that was not done.
VqTreeListItem::~VqTreeListItem() {
  wxASSERT_MSG(m_children.empty(), "please call DeleteChildren() before destructor");
  for (VqTreeListItem* child : m_children) delete child;
}

// An item may hold fewer texts than there are columns, since adding a last column leaves existing
// items untouched. A missing text reads as empty.
wxString VqTreeListItem::GetText(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= m_texts.size()) return wxString();
  return m_texts[column];
}

void VqTreeListItem::SetText(int column, const wxString& text, int column_count) {
  if (column < 0 || column >= column_count) return;
  // Grows to the full column count at once, so later writes to other columns of this item need no
  // further resize.
  if (static_cast<size_t>(column) >= m_texts.size()) m_texts.resize(column_count);
  m_texts[column] = text;
}

int VqTreeListItem::GetColumnImage(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= m_columnImages.size()) return -1;
  return m_columnImages[column];
}

void VqTreeListItem::SetColumnImage(int column, int image, int column_count) {
  if (column < 0 || column >= column_count) return;
  // New entries are filled with -1 because 0 is a usable image number.
  if (static_cast<size_t>(column) >= m_columnImages.size()) m_columnImages.resize(column_count, -1);
  m_columnImages[column] = static_cast<int16_t>(image);
}

// Slots 0 and 1 are normal and selected while collapsed, 2 and 3 the same while expanded. An unset
// slot falls back to slot 0, not to the selected image: with {4, 5, -1, -1}, a selected expanded
// item shows 4. The result is still -1 if slot 0 is unset.
int VqTreeListItem::GetCurrentImage() const {
  int image;
  if (m_collapsed)
    image = m_selected ? m_images[1] : m_images[0];
  else
    image = m_selected ? m_images[3] : m_images[2];
  return image == -1 ? m_images[0] : image;
}

// The root has depth 0 and its children depth 1.
int VqTreeListItem::GetDepth() const {
  int depth = 0;
  for (const VqTreeListItem* up = m_parent; up; up = up->m_parent) ++depth;
  return depth;
}

// Follows the last child down until a leaf, or until a collapsed item when full_tree is false. An
// item with nothing to descend into returns itself, so GetNext on the result steps past the whole
// branch.
VqTreeListItem* VqTreeListItem::LastDescendant(bool full_tree) {
  VqTreeListItem* node = this;
  while (!node->m_children.empty() && (full_tree || node->IsExpanded())) node = node->m_children.back();
  return node;
}

// Leaves out the item itself. The subtree is walked on each call, so callers that need the size of
// a branch add 1 and pay for its length.
size_t VqTreeListItem::DescendantCount() const {
  size_t count = m_children.size();
  for (const VqTreeListItem* child : m_children) count += child->DescendantCount();
  return count;
}

// ---------------------------------------------------------------- model

QxTreeListModel::QxTreeListModel(IQxTreeListOwner& owner) : m_owner(owner) {}

// Items are raw pointers, so they have to be freed here; the false argument keeps
// tree_item_deleting from being called during destruction.
QxTreeListModel::~QxTreeListModel() { DeleteRoot(false); }

// ---- columns

const VqTreeListColumnInfo& QxTreeListModel::GetColumn(int column) const {
  wxCHECK_MSG(ValidColumn(column), default_column(), "Invalid column");
  return m_columns[column];
}

void QxTreeListModel::AddColumn(const VqTreeListColumnInfo& info) { InsertColumn(GetColumnCount(), info); }

void QxTreeListModel::InsertColumn(int before, const VqTreeListColumnInfo& info) {
  wxCHECK_RET((before >= 0) && (before <= GetColumnCount()), "Invalid column");
  // m_columns and m_shownInNative must stay the same length, since SyncShownInNative indexes both
  // with one counter. The new entry is false until that method copies the real state.
  m_columns.insert(m_columns.begin() + before, info);
  m_shownInNative.insert(m_shownInNative.begin() + before, false);
  // m_totalWidth sums the shown columns, so a hidden one adds nothing until it is shown.
  if (info.shown) m_totalWidth += info.width;
  // The texts and images of later columns move with their columns.
  if (before < GetColumnCount() - 1 && m_rootItem) {
    // The count already includes the new column, so an append never gets here. The walk covers
    // collapsed branches too. Inserting at 1 turns the texts {a, b, c} into {a, "", b, c}, while
    // an item that holds just {a} stays as it is, because its missing tail already reads as empty.
    for (VqTreeListItem* item = m_rootItem; item; item = GetNext(item, true)) {
      if (static_cast<size_t>(before) < item->m_texts.size())
        item->m_texts.insert(item->m_texts.begin() + before, wxString());
      if (static_cast<size_t>(before) < item->m_columnImages.size())
        item->m_columnImages.insert(item->m_columnImages.begin() + before, int16_t(-1));
    }
  }
  m_needsRefresh = true;
}

void QxTreeListModel::RemoveColumn(int column) {
  wxCHECK_RET(ValidColumn(column), "Invalid column");
  // The width has to be taken off before the erase, while the entry still exists.
  if (m_columns[column].shown) m_totalWidth -= m_columns[column].width;
  m_columns.erase(m_columns.begin() + column);
  m_shownInNative.erase(m_shownInNative.begin() + column);
  // Items in collapsed branches are included, or their texts would sit one column off once
  // expanded. Items with shorter lists have nothing to remove.
  for (VqTreeListItem* item = m_rootItem; item; item = GetNext(item, true)) {
    if (static_cast<size_t>(column) < item->m_texts.size()) item->m_texts.erase(item->m_texts.begin() + column);
    if (static_cast<size_t>(column) < item->m_columnImages.size())
      item->m_columnImages.erase(item->m_columnImages.begin() + column);
  }
  m_needsRefresh = true;
}

void QxTreeListModel::SetColumn(int column, const VqTreeListColumnInfo& info) {
  wxCHECK_RET(ValidColumn(column), "Invalid column");
  VqTreeListColumnInfo& now = m_columns[column];
  // The old values are copied first because the reference is overwritten as a whole below.
  const int old_width = now.width;
  const bool old_shown = now.shown;
  now = info;
  // Adjusts the total by the difference of what was and is counted. Hiding an 80 wide column gives
  // 0 - 80; showing it again at 100 gives 100 - 0; a width change on a column that stays hidden
  // changes nothing.
  if ((now.width != old_width && now.shown) || now.shown != old_shown)
    m_totalWidth += (now.shown ? now.width : 0) - (old_shown ? old_width : 0);
  m_needsRefresh = true;
}

void QxTreeListModel::SetColumnWidth(int column, int width) {
  wxCHECK_RET(ValidColumn(column), "Invalid column");
  VqTreeListColumnInfo& now = m_columns[column];
  // Old width out, new width in, and both steps are skipped for a hidden column, whose new width
  // is counted when it is next shown.
  if (now.shown) m_totalWidth -= now.width;
  now.width = width;
  if (now.shown) m_totalWidth += now.width;
  m_needsRefresh = true;
}

void QxTreeListModel::SetColumnText(int column, const wxString& text) {
  wxCHECK_RET(ValidColumn(column), "Invalid column");
  m_columns[column].text = text;
}

void QxTreeListModel::SetColumnShown(int column, bool shown) {
  wxCHECK_RET(ValidColumn(column), "Invalid column");
  if (column == m_mainColumn && !shown) {
    wxFAIL_MSG("The main column may not be hidden");
    // The request is turned into a show, so the main column stays displayed even where the failure
    // message is compiled out.
    shown = true;
  }
  // Works on a copy and hands it to SetColumn, because SetColumn compares the new state with the
  // stored one to correct the total width.
  VqTreeListColumnInfo info = m_columns[column];
  info.shown = shown;
  SetColumn(column, info);
}

// Counts the shown columns before this one. With the middle of three columns hidden, column 2 maps
// to 1. The hidden column 1 also gives 1, the place it would take if shown.
int QxTreeListModel::NativeIndex(int column) const {
  int native = 0;
  for (int i = 0; i < column && i < GetColumnCount(); ++i)
    if (m_columns[i].shown) ++native;
  return native;
}

// The inverse of NativeIndex for shown columns: with column 1 of three hidden, native 1 gives
// column 2. An index past the shown columns gives -1.
int QxTreeListModel::ColumnOfNative(int native) const {
  int seen = 0;
  for (int i = 0; i < GetColumnCount(); ++i) {
    if (!m_columns[i].shown) continue;
    if (seen == native) return i;
    ++seen;
  }
  return -1;
}

int QxTreeListModel::ShownColumnCount() const {
  return static_cast<int>(std::count_if(m_columns.begin(), m_columns.end(), [](const auto& c) { return c.shown; }));
}

void QxTreeListModel::SyncShownInNative() {
  for (int i = 0; i < GetColumnCount(); ++i) m_shownInNative[i] = m_columns[i].shown;
}

int QxTreeListModel::TitleAlignment(int alignment) {
  // Just one of the two bits may be set; with both or neither the result is 0.
  const int bits = alignment & 0x300;
  return bits == 0x100 || bits == 0x200 ? bits : 0;
}

// The main column marker is resolved at the time of the call, so the answer follows a later change
// of main column. Any other negative value becomes -1, whereas GetSortingColumn hands it back
// unchanged.
int QxTreeListModel::SortMarkColumn() const {
  if (m_sortColumn == kQxSortMainColumn) return m_mainColumn;
  return m_sortColumn >= 0 ? m_sortColumn : -1;
}

void QxTreeListModel::SetSortingColumn(int column, bool ascending) {
  wxASSERT_MSG(column >= -2 && column < GetColumnCount(), "Invalid column");
  m_sortColumn = column;
  m_sortAscending = ascending;
}

int QxTreeListModel::GetSortingColumn(bool* ascending) const {
  // The pointer may be null when the caller does not need the direction.
  if (ascending) *ascending = m_sortAscending;
  return m_sortColumn == kQxSortMainColumn ? m_mainColumn : m_sortColumn;
}

// ---- insertion

std::vector<wxString> QxTreeListModel::NewTexts(const wxString& text) const {
  std::vector<wxString> texts;
  // In virtual mode GetItemText asks the owner for the text, so the item stores none.
  if (IsVirtual()) return texts;
  texts.resize(m_columns.size());
  // The given text belongs to the main column, wherever that stands; the other columns start
  // empty.
  if (ValidColumn(m_mainColumn)) texts[m_mainColumn] = text;
  return texts;
}

// Takes over data in all cases: a refused call deletes it, so the caller must not use or free it
// after a null result.
VqTreeListItem* QxTreeListModel::AddRoot(const wxString& text, int image, int selected_image, wxClientData* data) {
  if (m_rootItem) {
    wxFAIL_MSG("tree can have only one root");
    delete data;
    return nullptr;
  }
  // The list of texts is sized from the columns, so they have to exist first.
  if (!GetColumnCount()) {
    wxFAIL_MSG("Add column(s) before adding the root item");
    delete data;
    return nullptr;
  }
  MarkDirty();
  std::vector<wxString> texts(m_columns.size());
  if (ValidColumn(m_mainColumn)) texts[m_mainColumn] = text;
  m_rootItem = new VqTreeListItem(this, nullptr, std::move(texts), image, selected_image, data);
  if (data) m_owner.data_set_item(data, m_rootItem);
  if (HasStyle(kQxTrHideRoot)) {
    m_rootItem->m_hasPlus = true;
    // A hidden root has no button to open it, and PositionLevel stops at a collapsed item, so it
    // must start expanded or none of its children would get a position.
    m_rootItem->m_collapsed = false;
    m_curItem = m_rootItem->m_children.empty() ? nullptr : m_rootItem->m_children.front();
  }
  return m_rootItem;
}

// Shared by the insert methods. Ownership of data passes in, and it is deleted if there is no
// parent. With insert false, the item knows its parent but is not yet in the parent's list;
// InsertSortedItem uses this to compare it before choosing its place.
VqTreeListItem* QxTreeListModel::DoInsert(VqTreeListItem* parent, size_t index, const wxString& text, int image,
                                          int selected_image, wxClientData* data, bool insert) {
  if (!parent) {
    wxFAIL_MSG("item must have a parent, at least root!");
    delete data;
    return nullptr;
  }
  // A new row moves others only if it can be displayed, so an insert into a collapsed or hidden
  // branch leaves the layout valid.
  if (parent == m_rootItem || (IsShown(parent) && parent->IsExpanded())) MarkDirty();
  auto* item = new VqTreeListItem(this, parent, NewTexts(text), image, selected_image, data);
  if (data) m_owner.data_set_item(data, item);
  if (insert) {
    // An index past the end means append.
    index = std::min(index, parent->m_children.size());
    parent->m_children.insert(parent->m_children.begin() + index, item);
    // Items before the index keep their numbers, so renumbering starts at the new one. An append
    // therefore renumbers a single item.
    Renumber(parent, index);
  }
  return item;
}

VqTreeListItem* QxTreeListModel::InsertItem(VqTreeListItem* parent, size_t index, const wxString& text, int image,
                                            int selected_image, wxClientData* data) {
  return DoInsert(parent, index, text, image, selected_image, data, true);
}

VqTreeListItem* QxTreeListModel::InsertItemAfter(VqTreeListItem* parent, VqTreeListItem* previous,
                                                 const wxString& text, int image, int selected_image,
                                                 wxClientData* data) {
  // Stays 0, the first place, when there is no previous item or when it belongs to another parent.
  size_t index = 0;
  if (parent && previous) {
    if (previous->m_parent != parent)
      wxFAIL_MSG("previous item in VqTreeListMainWindow::InsertItem() is not a sibling");
    else
      index = IndexInParent(previous) + 1;
  }
  return InsertItem(parent, index, text, image, selected_image, data);
}

VqTreeListItem* QxTreeListModel::PrependItem(VqTreeListItem* parent, const wxString& text, int image,
                                             int selected_image, wxClientData* data) {
  return InsertItem(parent, 0, text, image, selected_image, data);
}

VqTreeListItem* QxTreeListModel::AppendItem(VqTreeListItem* parent, const wxString& text, int image,
                                            int selected_image, wxClientData* data) {
  // The parent is tested before its list is read; a null parent is passed on so that DoInsert
  // reports it and frees data.
  return InsertItem(parent, parent ? parent->m_children.size() : 0, text, image, selected_image, data);
}

VqTreeListItem* QxTreeListModel::InsertSortedItem(VqTreeListItem* parent, const wxString& text, int image,
                                                  int selected_image, wxClientData* data) {
  VqTreeListItem* item = DoInsert(parent, 0, text, image, selected_image, data, false);
  if (!item) return nullptr;
  auto& children = parent->m_children;
  size_t index = children.size();
  // A comparison callback may insert items itself. The item then goes to the end, since the
  // running sort must keep its own model in s_treeBeingSorted.
  if (!s_treeBeingSorted) {
    s_treeBeingSorted = this;
    for (size_t i = 0; i < children.size(); ++i) {
      // Stops at the first child that must follow the new item, which puts it after equal ones: b
      // inserted into a, b, c compares above a, equal to b and below c, so it gets index 2. This
      // relies on the children being in sorted order already.
      if (tree_ctrl_compare_func(item, children[i]) < 0) {
        index = i;
        break;
      }
    }
    s_treeBeingSorted = nullptr;
  }
  children.insert(children.begin() + index, item);
  Renumber(parent, index);
  return item;
}

// ---- deletion

bool QxTreeListModel::InBranch(const VqTreeListItem* item, const VqTreeListItem* branch) const {
  // The walk starts at the item itself, so an item counts as part of its own branch.
  for (const VqTreeListItem* up = item; up; up = up->m_parent)
    if (up == branch) return true;
  return false;
}

// m_shiftItem is left out on purpose. The callers deal with it, because it may move to a surviving
// item instead of becoming null.
void QxTreeListModel::ClearReferences(VqTreeListItem* item) {
  for (VqTreeListItem** ref : {&m_curItem, &m_selectItem, &m_hoverItem, &m_lassoEnd, &m_highlightedItem, &m_editItem})
    if (*ref == item) *ref = nullptr;
}

void QxTreeListModel::DestroyItem(VqTreeListItem* item) {
  // The count must drop with the item. The zero test matters in DeleteRoot, which clears the count
  // first while items still carry their selected flag.
  if (item->m_selected && m_selectedCount) --m_selectedCount;
  delete item;
}

// Deletes everything below the item but not the item. The order matters: the owner hears of a
// child while it and its own children still exist, then the remembered pointers go, then its
// branch, then the child itself.
void QxTreeListModel::DeleteChildrenOf(VqTreeListItem* item, bool send_events) {
  std::vector<VqTreeListItem*> children;
  // The list is detached before the first callback, so code called from there finds the item
  // without children and the loop works on a list nobody else can change. It also satisfies the
  // assertion in the item's destructor.
  children.swap(item->m_children);
  for (VqTreeListItem* child : children) {
    if (send_events) m_owner.tree_item_deleting(child);
    ClearReferences(child);
    if (child == m_shiftItem) m_shiftItem = nullptr;
    DeleteChildrenOf(child, send_events);
    DestroyItem(child);
  }
}

// Unlinks the item first, then tells the owner, then frees the branch. The item's parent pointer
// stays valid during the callback.
void QxTreeListModel::Delete(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid tree item");
  wxCHECK_RET(item != m_rootItem, "invalid item, root may not be deleted this way!");
  VqTreeListItem* parent = item->m_parent;
  // The anchor may sit anywhere in the doomed branch; moving it to the parent keeps range
  // selection working from a nearby item.
  if (m_shiftItem && InBranch(m_shiftItem, item)) m_shiftItem = parent;
  if (parent == m_rootItem || (IsShown(parent) && parent->IsExpanded())) MarkDirty();
  auto& siblings = parent->m_children;
  const size_t at = IndexInParent(item);
  if (at >= siblings.size()) {
    wxFAIL_MSG("removing inexistent element in wxArray::Remove");
  } else {
    // A callback that walks the tree no longer meets the item, and the later siblings are
    // renumbered before it runs.
    siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(at));
    Renumber(parent, at);
  }
  m_owner.tree_item_deleting(item);
  // Comes after the callback, so a pointer to this item set by the callback is cleared as well.
  ClearReferences(item);
  DeleteChildrenOf(item, true);
  DestroyItem(item);
}

void QxTreeListModel::DeleteChildren(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid tree item");
  // The root counts even when collapsed; for other items the layout changes only if their children
  // were on display.
  if (item == m_rootItem || (item->IsExpanded() && IsShown(item))) MarkDirty();
  // The shift anchor must not outlive its item: it moves to the item whose
  // children go, as a deletion moves it to the parent.
  if (m_shiftItem && m_shiftItem != item && InBranch(m_shiftItem, item)) m_shiftItem = item;
  DeleteChildrenOf(item, true);
}

void QxTreeListModel::DeleteRoot(bool send_events) {
  if (!m_rootItem) return;
  MarkDirty();
  VqTreeListItem* root = m_rootItem;
  if (send_events) m_owner.tree_item_deleting(root);
  // Every item goes, so the pointers are cleared together, m_shiftItem included.
  m_curItem = m_shiftItem = m_selectItem = m_hoverItem = m_lassoEnd = m_highlightedItem = m_editItem = nullptr;
  m_selectedCount = 0;
  DeleteChildrenOf(root, send_events);
  // The flag is dropped so that DestroyItem does not touch the count for the root.
  root->m_selected = false;
  DestroyItem(root);
  m_rootItem = nullptr;
  // Repeated because a callback may have selected items while they were being deleted.
  m_selectedCount = 0;
}

void QxTreeListModel::CollapseAndReset(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid tree item");
  Collapse(item);
  // Runs even if the owner refused the collapse.
  DeleteChildren(item);
}

// ---- expansion

void QxTreeListModel::Expand(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid item in VqTreeListMainWindow::Expand");
  // An item without children, or one already open, causes no callbacks.
  if (!item->HasChildren() || item->IsExpanded()) return;
  // The owner may refuse, which leaves the item as it was. The matching expanded callback comes
  // after the flag has changed, so its handler sees the new state.
  if (!m_owner.tree_item_expanding(item, true)) return;
  item->m_collapsed = false;
  MarkDirty();
  m_owner.tree_item_expanded(item, true);
}

void QxTreeListModel::Collapse(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid item in VqTreeListMainWindow::Collapse");
  // Mirrors Expand: the item must have children and be open, and the owner is asked with false as
  // the direction.
  if (!item->HasChildren() || !item->IsExpanded()) return;
  if (!m_owner.tree_item_expanding(item, false)) return;
  item->m_collapsed = true;
  MarkDirty();
  m_owner.tree_item_expanded(item, false);
}

bool QxTreeListModel::IsExpanded(VqTreeListItem* item) const {
  wxCHECK_MSG(item, false, "invalid tree item");
  return item->IsExpanded();
}

// Collapsing is done here, but expanding goes through the owner's hook, so the owner can put its
// own behaviour in place of Expand.
void QxTreeListModel::Toggle(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid tree item");
  if (item->IsExpanded())
    Collapse(item);
  else
    m_owner.expand_hook(item);
}

void QxTreeListModel::ExpandAll(VqTreeListItem* item) {
  wxCHECK_RET(item, "invalid tree item");
  Expand(item);
  // An item still collapsed, for instance because the owner refused, ends the descent into its
  // branch.
  if (!item->IsExpanded()) return;
  // By index: a handler may delete children while they expand, and no
  // pointer to a deleted one is kept.
  for (size_t i = 0; i < item->m_children.size(); ++i) ExpandAll(item->m_children[i]);
}

// Covers the whole branch, collapsed parts included. It changes flags and the count without
// repainting or telling the owner.
void QxTreeListModel::SelectAllChildren(VqTreeListItem* item) {
  for (VqTreeListItem* child : item->m_children) {
    SetSelected(child, true);
    SelectAllChildren(child);
  }
}

void QxTreeListModel::SetSelected(VqTreeListItem* item, bool selected) {
  // Setting the same state twice must not count twice. m_selectItem is left to the callers.
  if (item->m_selected == selected) return;
  item->m_selected = selected;
  if (selected)
    ++m_selectedCount;
  else if (m_selectedCount)
    --m_selectedCount;
}

// Expands the selected items in tree order, leaving out the root. With both flags set, expand_hook
// opens one level, SelectAllChildren marks what is below, and the walk then meets those items as
// selected and opens them in turn. That is why expand_all_hook is needed just for the recursive
// case without selecting.
void QxTreeListModel::DefaultExpandSelection(bool recursive, bool select_children) {
  if (!m_rootItem) return;
  for (VqTreeListItem* item = GetNext(m_rootItem, true); item;) {
    if (!item->m_selected) {
      item = GetNext(item, true);
      continue;
    }
    if (recursive && !select_children)
      m_owner.expand_all_hook(item);
    else
      m_owner.expand_hook(item);
    // One item that has children but did not open ends the whole operation, not just its own
    // branch.
    if (item->HasChildren() && !item->IsExpanded()) return;
    if (select_children) SelectAllChildren(item);
    // Jumps to the end of the branch, so selected items further down are not opened.
    if (!recursive) item = item->LastDescendant(true);
    item = GetNext(item, true);
  }
}

void QxTreeListModel::CollapseSelection() {
  if (!m_rootItem) return;
  for (VqTreeListItem* item = GetNext(m_rootItem, false); item;) {
    if (item->m_selected) {
      Collapse(item);
      // Steps past the whole branch in both outcomes: after a collapse the last displayed
      // descendant is the item itself, and after a refusal it is the last row still shown under
      // it.
      item = GetNext(item->LastDescendant(false), false);
    } else {
      item = GetNext(item, false);
    }
  }
}

// True as soon as one selected item is open with children.
bool QxTreeListModel::IsSelectionExpanded() const {
  if (!m_selectedCount || !m_rootItem) return false;
  // A lone selection is known directly, which saves the walk.
  if (m_selectedCount == 1 && m_selectItem && m_selectItem->m_selected)
    return m_selectItem->HasChildren() && m_selectItem->IsExpanded();
  for (VqTreeListItem* item = m_rootItem; item;) {
    if (item->m_selected) {
      if (!item->m_children.empty() && item->IsExpanded()) return true;
      // A selected item that gets here is collapsed or has no children, so this step passes over
      // its hidden items. Unselected items are entered even when collapsed, since a selected one
      // may lie inside.
      item = GetNext(item, false);
    } else {
      item = GetNext(item, true);
    }
  }
  return false;
}

// One open selected item is enough to make this a collapse of the selection; it expands just when
// none is open.
void QxTreeListModel::ToggleSelectionExpansion(bool recursive, bool select_children) {
  if (IsSelectionExpanded())
    CollapseSelection();
  else
    m_owner.expand_selection_hook(recursive, select_children);
}

// ---- sorting

int tree_ctrl_compare_func(VqTreeListItem* a, VqTreeListItem* b) {
  // Needs the running model, so a call outside a sort or a sorted insert returns 0, meaning equal.
  wxCHECK_MSG(s_treeBeingSorted, 0, "bug in VqTreeListMainWindow::SortChildren()");
  // Goes through the owner, so that it can replace the order given by DefaultCompareItems.
  return s_treeBeingSorted->owner().compare_items(a, b);
}

// Compares the texts of the sort column by character value, so case matters. GetItemText is used
// because in virtual mode the items hold no texts.
int QxTreeListModel::DefaultCompareItems(VqTreeListItem* a, VqTreeListItem* b) {
  int column = m_sortColumn;
  // Any negative value, the main column marker included, sorts by the main column.
  if (column < 0) column = m_mainColumn;
  const int result = GetItemText(a, column).compare(GetItemText(b, column));
  // Reduced to -1, 0 or 1 first, so flipping the sign for descending order cannot overflow. Equal
  // texts stay 0 in both directions.
  const int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
  return m_sortAscending ? sign : -sign;
}

void QxTreeListModel::SortLevel(VqTreeListItem* item, bool recursive) {
  // A single child needs no sort, but the recursion below still has to visit it.
  if (item->m_children.size() > 1) {
    MarkDirty();
    s_treeBeingSorted = this;
    // A merge sort: a comparison that is not a strict order gives some
    // order, never a read outside the list.
    std::stable_sort(item->m_children.begin(), item->m_children.end(),
                     [](VqTreeListItem* a, VqTreeListItem* b) { return tree_ctrl_compare_func(a, b) < 0; });
    Renumber(item, 0);
    // Released before the recursion, which sets it again at the next level that has something to
    // sort.
    s_treeBeingSorted = nullptr;
  }
  if (recursive)
    for (VqTreeListItem* child : item->m_children) SortLevel(child, true);
}

void QxTreeListModel::SortChildren(VqTreeListItem* item, bool recursive) {
  wxCHECK_RET(item, "invalid tree item");
  // A comparison callback that asks for another sort would replace the running model and reorder
  // lists in use, so the call is refused.
  wxCHECK_RET(!s_treeBeingSorted, "VqTreeListMainWindow::SortChildren is not reentrant");
  SortLevel(item, recursive);
}

bool QxTreeListModel::ReOrderChildren(VqTreeListItem* item, const std::vector<VqTreeListItem*>& children,
                                      size_t count) {
  wxCHECK_MSG(item, false, "item must have a parent, at least root!");
  // Both the passed count and the present number of children have to agree with the list, or
  // nothing changes.
  wxCHECK_MSG(children.size() == count && count == item->m_children.size(), false,
              "children count mismatch while reordering");
  for (size_t idxc = 0; idxc < children.size(); ++idxc) wxCHECK_MSG(children[idxc], false, "invalid tree item");
  // The new order must hold the same children, each once.
  std::vector<VqTreeListItem*> sorted_new = children;
  std::vector<VqTreeListItem*> sorted_old = item->m_children;
  std::sort(sorted_new.begin(), sorted_new.end());
  std::sort(sorted_old.begin(), sorted_old.end());
  // Comparing sorted copies finds foreign items and repeats in one step: {a, a, c} against {a, b,
  // c} differs, so the order stays as it was.
  wxCHECK_MSG(sorted_new == sorted_old, false, "invalid tree item");
  if (IsShown(item)) MarkDirty();
  item->m_children = children;
  Renumber(item, 0);
  return true;
}

// ---- counts and lines

size_t QxTreeListModel::GetCount() const { return m_rootItem ? m_rootItem->DescendantCount() : 0; }

// Neither result counts the item itself.
size_t QxTreeListModel::GetChildrenCount(VqTreeListItem* item, bool recursively) const {
  wxCHECK_MSG(item, 0, "invalid tree item");
  return recursively ? item->DescendantCount() : item->m_children.size();
}

// The line number as if the whole tree were expanded, the root being 0; a null item gives -1. At
// each level up it adds 1 for the parent and the size of every earlier sibling's branch. If the
// root holds A with two children and then B, B is at 1 + (1 + 2) = 4.
int QxTreeListModel::GetItemLine(VqTreeListItem* item) const {
  if (!item) return -1;
  size_t line = 0;
  for (VqTreeListItem* node = item; node->m_parent; node = node->m_parent) {
    line += 1;
    for (VqTreeListItem* sibling : node->m_parent->m_children) {
      if (sibling == node) break;
      line += 1 + sibling->DescendantCount();
    }
  }
  return static_cast<int>(line);
}

VqTreeListItem* QxTreeListModel::GetItemAtLine(int line) const {
  wxCHECK_MSG(line >= 0, nullptr, "invalid item line");
  VqTreeListItem* node = m_rootItem;
  size_t rest = static_cast<size_t>(line);
  while (node) {
    if (rest == 0) return node;
    --rest;
    VqTreeListItem* next = nullptr;
    for (VqTreeListItem* child : node->m_children) {
      const size_t size = 1 + child->DescendantCount();
      if (rest < size) {
        next = child;
        break;
      }
      rest -= size;
    }
    node = next;
  }
  return nullptr;
}

// Tells whether the ancestors are open, whatever the scroll position. The root's own state is not
// looked at, so its children count as shown even if it is collapsed.
bool QxTreeListModel::IsShown(const VqTreeListItem* item) const {
  if (!item) return false;
  for (const VqTreeListItem* up = item->m_parent; up && up != m_rootItem; up = up->m_parent)
    if (!up->IsExpanded()) return false;
  return true;
}

// ---- navigation

VqTreeListItem* QxTreeListModel::GetItemParent(VqTreeListItem* item) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  return item->m_parent;
}

VqTreeListItem* QxTreeListModel::GetFirstChild(VqTreeListItem* item, long& cookie) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  // The cookie is the index of the child returned last, so inserting or deleting children during
  // such a loop shifts what comes next.
  cookie = 0;
  return item->m_children.empty() ? nullptr : item->m_children.front();
}

VqTreeListItem* QxTreeListModel::GetNextChild(VqTreeListItem* item, long& cookie) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  // At the end the cookie stays as it is, so repeating the call gives null again.
  if (cookie + 1 < 0 || static_cast<size_t>(cookie + 1) >= item->m_children.size()) return nullptr;
  return item->m_children[++cookie];
}

VqTreeListItem* QxTreeListModel::GetPrevChild(VqTreeListItem* item, long& cookie) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  if (cookie - 1 < 0 || static_cast<size_t>(cookie - 1) >= item->m_children.size()) return nullptr;
  return item->m_children[--cookie];
}

VqTreeListItem* QxTreeListModel::GetLastChild(VqTreeListItem* item, long& cookie) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  cookie = static_cast<long>(item->m_children.size());
  return item->m_children.empty() ? nullptr : item->m_children.back();
}

VqTreeListItem* QxTreeListModel::GetChildAt(VqTreeListItem* item, size_t index) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  return index < item->m_children.size() ? item->m_children[index] : nullptr;
}

// The item must have a parent. The stored index is used if it still points at this item; otherwise
// the list is searched. An item already unlinked, as during deletion, gives the number of
// siblings, which callers must treat as not found.
size_t QxTreeListModel::IndexInParent(const VqTreeListItem* item) {
  const auto& siblings = item->m_parent->m_children;
  if (item->m_index < siblings.size() && siblings[item->m_index] == item) return item->m_index;
  return static_cast<size_t>(std::find(siblings.begin(), siblings.end(), item) - siblings.begin());
}

// Keeps the stored indexes true after a change at `from`; without it, IndexInParent would fall
// back to a search each time.
void QxTreeListModel::Renumber(VqTreeListItem* parent, size_t from) {
  auto& children = parent->m_children;
  for (size_t i = from; i < children.size(); ++i) children[i]->m_index = static_cast<uint32_t>(i);
}

VqTreeListItem* QxTreeListModel::GetNextSibling(VqTreeListItem* item) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  if (!item->m_parent) return nullptr;
  const auto& siblings = item->m_parent->m_children;
  const size_t at = IndexInParent(item);
  // Also covers an item missing from the list, whose index equals the size.
  return at + 1 < siblings.size() ? siblings[at + 1] : nullptr;
}

VqTreeListItem* QxTreeListModel::GetPrevSibling(VqTreeListItem* item) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  if (!item->m_parent) return nullptr;
  const auto& siblings = item->m_parent->m_children;
  const size_t at = IndexInParent(item);
  // The upper test rejects an item that is no longer in the list, where the index would otherwise
  // lead to the last sibling.
  return at > 0 && at < siblings.size() ? siblings[at - 1] : nullptr;
}

// The next item in display order: the first child if it may be entered, otherwise the next sibling
// of the nearest ancestor that has one. With full_tree false, collapsed branches are passed over.
// Null marks the end of the tree.
VqTreeListItem* QxTreeListModel::GetNext(VqTreeListItem* item, bool full_tree) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  if (!item->m_children.empty() && (full_tree || item->IsExpanded())) return item->m_children.front();
  for (VqTreeListItem* node = item; node; node = node->m_parent)
    if (VqTreeListItem* next = GetNextSibling(node)) return next;
  return nullptr;
}

VqTreeListItem* QxTreeListModel::GetPrev(VqTreeListItem* item, bool full_tree, bool depth_first) const {
  // This order is the exact reverse of GetNext. A null item starts it from the last one.
  if (depth_first) {
    if (!item) return m_rootItem ? m_rootItem->LastDescendant(full_tree) : nullptr;
    if (VqTreeListItem* previous = GetPrevSibling(item)) return previous->LastDescendant(full_tree);
    return item->m_parent;
  }
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  // The other order mirrors GetNext from the right: last child first, then the nearest earlier
  // sibling going up. With A holding a1 and a2 and followed by B, it goes B, A, a2, a1, so parents
  // come before their children.
  if (!item->m_children.empty() && (full_tree || item->IsExpanded())) return item->m_children.back();
  for (VqTreeListItem* node = item; node; node = node->m_parent)
    if (VqTreeListItem* previous = GetPrevSibling(node)) return previous;
  return nullptr;
}

// ---- attributes

wxString QxTreeListModel::GetItemText(VqTreeListItem* item, int column) {
  wxCHECK_MSG(item, wxString(), "invalid tree item");
  // The owner recognises the item by its client data, not by its pointer.
  if (IsVirtual()) return m_owner.virtual_item_text(item->m_data.get(), column);
  return item->GetText(column);
}

void QxTreeListModel::SetItemText(VqTreeListItem* item, int column, const wxString& text) {
  wxCHECK_RET(item, "invalid tree item");
  if (!ValidColumn(column)) return;
  item->SetText(column, text, GetColumnCount());
  ItemChanged(item);
}

void QxTreeListModel::SetItemImage(VqTreeListItem* item, int column, int image, int which) {
  wxCHECK_RET(item, "invalid tree item");
  // The main column has a slot per state, chosen by `which`; the other columns have one image, and
  // `which` is ignored for them.
  if (column == m_mainColumn)
    item->SetMainImage(which, image);
  else if (ValidColumn(column))
    item->SetColumnImage(column, image, GetColumnCount());
  else
    return;
  ItemChanged(item);
}

void QxTreeListModel::SetItemData(VqTreeListItem* item, wxClientData* data) {
  wxCHECK_RET(item, "invalid tree item");
  // The caller owns the data replaced.
  (void)item->m_data.release();
  item->m_data.reset(data);
}

void QxTreeListModel::ItemChanged(VqTreeListItem* item) {
  // If the layout is stale, the next pass measures the item anyway, so measuring now would be
  // wasted.
  if (!m_positionsStale) CalculateSize(item);
  m_owner.refresh_item(item);
}

// ---- geometry

void QxTreeListModel::SetIndent(unsigned indent) {
  // Zero is kept as a request for no indent. Other values are raised to at least 16 and capped to
  // fit 16 bits, so 5 becomes 16.
  m_indent = static_cast<uint16_t>(indent == 0 ? 0 : std::max(16u, std::min(indent, 0xffffu)));
  MarkDirty();
}

void QxTreeListModel::SetLineSpacing(unsigned spacing) {
  m_lineSpacing = static_cast<uint16_t>(std::min(spacing, 0xffffu));
  MarkDirty();
}

int QxTreeListModel::ComputeLineHeight(int char_height, const std::vector<int>& image_heights) {
  // Takes the tallest of text and images with the spacing, then adds 2 pixels, or a tenth from 30
  // up. A text height of 14 with spacing 4 gives 18; an image 24 high raises it to 28, and the
  // result is 30.
  int height = char_height + m_lineSpacing;
  for (int image_height : image_heights)
    if (image_height > height) height = image_height + m_lineSpacing;
  height += height < 30 ? 2 : height / 10;
  m_lineHeight = height;
  return height;
}

void QxTreeListModel::CalculateDimensions(const SQxTlSize* button_image, const SQxTlSize* normal_image) {
  if (button_image) {
    m_btnWidth = button_image->width;
    m_btnHeight = button_image->height;
  } else if (HasButtons()) {
    // Buttons drawn without an image are 9 by 9.
    m_btnWidth = m_btnHeight = 9;
  }
  // Halves are rounded down, so code that needs the part right of the middle uses width minus
  // half: 9 splits into 4 and 5.
  m_btnWidth2 = m_btnWidth / 2;
  m_btnHeight2 = m_btnHeight / 2;
  m_hasImageList = normal_image != nullptr;
  if (normal_image) {
    m_imgWidth = normal_image->width;
    m_imgHeight = normal_image->height;
  }
  m_imgWidth2 = m_imgWidth / 2;
  m_imgHeight2 = m_imgHeight / 2;
  // A zero indent set by the user survives, but any other is replaced to suit the button. A button
  // image 20 wide gives 22; the drawn 9 wide button gives 16 with lines at the root and 9 without.
  if (m_indent != 0) {
    if (button_image)
      m_indent = static_cast<uint16_t>(std::max(16, m_btnWidth + 2));
    else if (HasButtons())
      m_indent = static_cast<uint16_t>(HasStyle(kQxTrLinesAtRoot) ? std::max(16, m_btnWidth + 5) : m_btnWidth);
  }
  // Items are not measured with uniform rows, so the common height has to be worked out
  // separately.
  if (HasStyle(VQ_TR_UNIFORM_ITEM_SIZE) && !HasStyle(kQxTrVariableRowHeight)) m_owner.recalculate_line_height();
}

void QxTreeListModel::CalculateSize(VqTreeListItem* item) {
  // Uniform rows avoid measuring text, which makes layout cheap for large trees. The width is then
  // that of the column, so code that needs the real label width has to measure it.
  if (HasStyle(VQ_TR_UNIFORM_ITEM_SIZE)) {
    item->m_height = static_cast<uint8_t>(m_lineHeight & 0xff);
    item->m_width = static_cast<uint16_t>(ValidColumn(m_mainColumn) ? m_columns[m_mainColumn].width : 0);
    return;
  }
  const SQxTlSize text = m_owner.measure_item_text(item);
  int h = std::max(text.height, m_imgHeight);
  // The same padding as in ComputeLineHeight: 16 becomes 18, and 40 becomes 44.
  h = h < 30 ? h + 2 : h + h / 10;
  item->m_height = static_cast<uint8_t>(std::min(h, 0xff));
  item->m_width = static_cast<uint16_t>(std::clamp(m_imgWidth + text.width + 2, 0, 0xffff));
  // Without variable heights all rows share m_lineHeight, so the tallest item measured so far sets
  // it.
  if (item->m_height > m_lineHeight) m_lineHeight = item->m_height;
}

int QxTreeListModel::RowHeight(const VqTreeListItem* item) const {
  return HasStyle(kQxTrVariableRowHeight) ? item->m_height : m_lineHeight;
}

// Hidden columns take no room, so they are left out of the sum.
int QxTreeListModel::MainColumnStart() const {
  int x = 0;
  for (int i = 0; i < m_mainColumn && i < GetColumnCount(); ++i)
    if (m_columns[i].shown) x += m_columns[i].width;
  return x;
}

// With the main column first, drawn 9 wide buttons, lines at the root and an indent of 16, an item
// at depth 1 starts at 0 + 5 + 2 + 5 + 16 = 28. With a hidden root the same item is at level 0 and
// starts at 12.
int QxTreeListModel::ItemX(int depth) const {
  const int node = HasButtons() ? m_btnWidth - m_btnWidth2 : m_indent - m_indent / 2;
  const int levels = HasStyle(kQxTrHideRoot) ? depth - 1 : depth;
  return MainColumnStart() + node + 2 + (HasStyle(kQxTrLinesAtRoot) ? 5 : 0) + m_indent * levels;
}

// Places the item and its open descendants from top to bottom; y is shared by the recursion and
// holds the top of the next free row. A hidden root gets no row, but its children still count from
// depth 1.
void QxTreeListModel::PositionLevel(VqTreeListItem* item, int depth, int& y) {
  if (!(depth == 0 && HasStyle(kQxTrHideRoot))) {
    // Has to come before RowHeight, which reads the item's measured height when heights vary.
    CalculateSize(item);
    item->m_x = ItemX(depth);
    item->m_y = y;
    // Where a left-aligned label starts; painting stores where it went.
    item->m_textX = MainTextX(item) + (m_hasImageList && item->GetCurrentImage() != -1 ? m_imgWidth + 2 : 0);
    y += RowHeight(item);
  }
  // Items under a collapsed one keep the coordinates of an earlier pass, so code that reads m_y
  // must first know that the item is shown.
  if (!item->IsExpanded()) return;
  for (VqTreeListItem* child : item->m_children) PositionLevel(child, depth + 1, y);
}

void QxTreeListModel::CalculatePositions(const SQxTlSize* button_image, const SQxTlSize* normal_image) {
  if (!m_rootItem) return;
  // Cleared before the pass, so that a callback which marks the layout stale meanwhile is not
  // overruled at its end.
  m_positionsStale = false;
  // Button size, image size and indent all go into the positions, so they come first.
  CalculateDimensions(button_image, normal_image);
  int y = 2;
  PositionLevel(m_rootItem, 0, y);
}

int QxTreeListModel::VirtualHeight(int y_unit) const {
  if (!m_rootItem) return 0;
  int bottom = 0;
  const bool root_shown = !HasStyle(kQxTrHideRoot);
  // A hidden root is given no position, so its coordinates must not be used.
  if (root_shown) bottom = m_rootItem->m_y + RowHeight(m_rootItem);
  if (HasStyle(VQ_TR_UNIFORM_ITEM_SIZE)) {
    // The lowest row is found by following last children, without visiting every item. Otherwise
    // all displayed items are walked.
    for (VqTreeListItem* node = m_rootItem; node->IsExpanded() && !node->m_children.empty();) {
      node = node->m_children.back();
      bottom = std::max(bottom, node->m_y + RowHeight(node));
    }
  } else {
    for (VqTreeListItem* item = GetNext(m_rootItem, false); item; item = GetNext(item, false))
      bottom = std::max(bottom, item->m_y + RowHeight(item));
  }
  // Leaves one scroll unit and 2 pixels below the last row: a bottom of 202 with a unit of 10
  // gives 214.
  return bottom + y_unit + 2;
}

// Where the content after the button starts, image included. An item at 28 with a 9 wide button
// and lines at the root gives 28 + 2 + 5 + 5 = 40; PositionLevel then adds 18 for an image 16
// wide, so the text starts at 58.
int QxTreeListModel::MainTextX(const VqTreeListItem* item) const {
  int x = item->m_x + 2 + (HasStyle(kQxTrLinesAtRoot) ? 5 : 0);
  return HasButtons() ? x + m_btnWidth - m_btnWidth2 : x - m_indent / 2;
}

QxTreeListModel::SQxTlCellPlace QxTreeListModel::PlaceCell(int alignment, int x0, int w, int x, int image_allowance,
                                                          int text_width) {
  // The room left in the cell, negative if the text is too wide. A 100 wide cell at 0 with x 2, an
  // image allowance of 18 and a text of 40 leaves 100 - 60 - 2 = 38.
  const int free = x0 + w - (x + image_allowance + text_width) - 2;
  SQxTlCellPlace place;
  int image_x = x;
  switch (alignment) {
    // Text that does not fit stays at the left edge, so its beginning remains readable. With 38
    // free, image and text move together and the text ends at 98.
    case VQ_TLA_RIGHT:
      if (free > 0) x += free;
      image_x = x;
      break;
    // The text follows the right edge even when too wide, so its end stays in view. The image
    // moves along just when there is room, so it is not pushed out on the left.
    case VQ_TLA_RIGHT_KEEP_END:
      x += free;
      if (free > 0) image_x = x;
      break;
    // Left-aligned while it fits. A text of 100 in the cell above leaves -22, so it starts at -2
    // and ends at 98, while the image stays at 2.
    case VQ_TLA_LEFT_KEEP_END:
      if (free < 0) x += free;
      break;
    case VQ_TLA_CENTER:
      if (free > 0) x += free / 2;
      image_x = x;
      break;
    default:
      break;
  }
  place.image_x = image_x;
  place.text_x = x + image_allowance;
  return place;
}

bool QxTreeListModel::GetBoundingRect(VqTreeListItem* item, const SQxTlView& view, SQxTlRect& out) const {
  if (!item) return false;
  // Positions are stored relative to the whole content, so subtracting the scroll offset gives
  // window coordinates. False means no item; it says nothing about visibility.
  out.x = item->m_x - view.x;
  out.y = item->m_y - view.y;
  out.width = item->m_width;
  out.height = RowHeight(item);
  return true;
}

// A partly visible item counts. With full_row the horizontal place and the width are ignored,
// because the row spans all columns.
bool QxTreeListModel::IsVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const {
  wxCHECK_MSG(item, false, "invalid tree item");
  // Must come first, since items in collapsed branches carry outdated positions.
  if (!IsShown(item)) return false;
  SQxTlRect rect;
  if (!GetBoundingRect(item, view, rect)) return false;
  if (rect.height == 0 || (!full_row && rect.width == 0)) return false;
  if (rect.y + rect.height - 1 < 0 || rect.y > view.client_height) return false;
  if (!full_row && (rect.x + rect.width - 1 < 0 || rect.x > view.client_width)) return false;
  return true;
}

bool QxTreeListModel::IsFullyVisible(VqTreeListItem* item, const SQxTlView& view) const {
  if (!IsVisible(item, true, view)) return false;
  // A hidden root has no row on screen, whatever its stored position says.
  if (item == m_rootItem && HasStyle(kQxTrHideRoot)) return false;
  const int top = item->m_y - view.y;
  return top >= 0 && top + RowHeight(item) <= view.client_height;
}

// The last child starting at or above y, which is the one whose row or branch covers y. Children
// at 2, 22 and 62 with y 40 give index 1. The binary search needs the children laid out in rising
// m_y; a y above the first gives 0.
size_t QxTreeListModel::ChildAtY(const VqTreeListItem* node, int y) {
  const auto& children = node->m_children;
  const auto after = std::upper_bound(children.begin(), children.end(), y,
                                      [](int value, const VqTreeListItem* child) { return value < child->m_y; });
  return after == children.begin() ? 0 : static_cast<size_t>(after - children.begin()) - 1;
}

VqTreeListItem* QxTreeListModel::GetFirstVisibleItem(bool full_row, const SQxTlView& view) const {
  if (!m_rootItem) return nullptr;
  // The label's horizontal place matters here and depends on depth, so items are tested one by
  // one. For whole rows the vertical position suffices and the search below descends level by
  // level.
  if (!full_row) {
    for (VqTreeListItem* item = GetNext(m_rootItem, true); item; item = GetNext(item, true))
      if (IsVisible(item, false, view)) return item;
    return nullptr;
  }
  if (!HasStyle(kQxTrHideRoot) && IsVisible(m_rootItem, true, view)) return m_rootItem;
  const int top = view.y;
  VqTreeListItem* node = m_rootItem;
  while (node) {
    const auto& children = node->m_children;
    if (children.empty() || !node->IsExpanded()) return nullptr;
    if (children.front()->m_y > top) return node;
    // If this child's own row covers the top edge, it is the answer. If it ends above, the edge
    // falls into its branch and the search goes on there.
    VqTreeListItem* child = children[ChildAtY(node, top)];
    if (child->m_y == top) return child;
    if (child->m_y + RowHeight(child) > top) return child;
    node = child;
  }
  return nullptr;
}

VqTreeListItem* QxTreeListModel::GetLastVisibleItem(bool full_row, const SQxTlView& view) const {
  VqTreeListItem* item = GetFirstVisibleItem(full_row, view);
  if (!item) return nullptr;
  // Stops at the first item out of view, so it costs as much as the rows on screen, not the whole
  // tree.
  for (VqTreeListItem* next = GetNext(item, false); next && IsVisible(next, full_row, view);
       next = GetNext(next, false))
    item = next;
  return item;
}

VqTreeListItem* QxTreeListModel::GetNextVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  // Items in collapsed branches are walked too, but IsVisible rejects them.
  for (VqTreeListItem* next = GetNext(item, true); next; next = GetNext(next, true))
    if (IsVisible(next, full_row, view)) return next;
  return nullptr;
}

VqTreeListItem* QxTreeListModel::GetPrevVisible(VqTreeListItem* item, bool full_row, const SQxTlView& view) const {
  wxCHECK_MSG(item, nullptr, "invalid tree item");
  for (VqTreeListItem* previous = GetPrev(item, true, false); previous; previous = GetPrev(previous, true, false))
    if (IsVisible(previous, full_row, view)) return previous;
  return nullptr;
}

// Gives a position in scroll units, or -1 when no scrolling is needed.
int QxTreeListModel::ScrollToPosition(VqTreeListItem* item, const SQxTlView& view) const {
  if (!item) return -1;
  // A unit of zero would divide by zero below.
  const int yu = std::max(1, view.y_unit);
  const int view_top = view.y;
  int position = -1;
  // An item above the view, or within 3 pixels of its top, is brought to the top. One reaching
  // below is brought to the bottom: row 200 to 220 in a view 100 high with unit 10 gives (220 + 10
  // - 100 + 2) / 10 = 13, so the view then covers 130 to 230.
  if (item->m_y < view_top + 3)
    position = item->m_y / yu;
  else if (item->m_y + RowHeight(item) > view_top + view.client_height)
    position = (item->m_y + RowHeight(item) + yu - view.client_height + 2) / yu;
  if (position == view_top / yu) return -1;
  return position;
}

QxTreeListModel::SQxTlScroll QxTreeListModel::FirstVisiblePosition(VqTreeListItem* item, VqTreeListItem* last,
                                                                   const SQxTlView& view) const {
  const int yu = std::max(1, view.y_unit);
  const int xu = std::max(1, view.x_unit);
  // The item must not be null. It goes to the top of the view unless `last` asks for something
  // else.
  int top = item->m_y;
  if (last) {
    if (last->m_y < top) {
      // With `last` above the item, the view starts at `last`. If `last` lies too far below to
      // fit, it is brought to the bottom instead, even if the item then leaves the view.
      top = last->m_y;
    } else if (last->m_y + RowHeight(last) > top + view.client_height) {
      top = last->m_y + 2 * yu - view.client_height - 1;
    }
  }
  const int virtual_height = VirtualHeight(yu);
  // Limits the offset to the end of the content first and to zero second. That order gives 0 when
  // the content is shorter than the view.
  top = std::min(top, virtual_height - view.client_height);
  top = std::max(top, 0);
  int x = std::min(view.x, m_totalWidth - view.client_width);
  x = std::max(x, 0);
  return {x / xu, top / yu};
}

int QxTreeListModel::GetCellWidth(VqTreeListItem* item, int column, bool has_image_list) {
  const int flags = GetColumn(column).flags;
  const int text = m_owner.cell_text_width(column, item);
  int width;
  // When the main column is drawn in the full cell, the indent and button take no room, so it is
  // measured like any other column.
  const bool full_cell = (flags & VQ_TLC_DRAW_TEXT) && (flags & VQ_TLC_DRAW_FULL_CELL);
  if (column == m_mainColumn && !full_cell) {
    // A text of 50 with lines at the root, a 9 wide button, an indent of 16 and two counted
    // ancestors needs 50 + 15 + 14 + 32 = 111, plus the image width if there is one.
    width = text + (HasStyle(kQxTrLinesAtRoot) ? 15 : 10);
    if (HasButtons()) width += m_btnWidth + 5;
    int ancestors = 0;
    for (VqTreeListItem* up = item->m_parent; up; up = up->m_parent)
      if (!(up == m_rootItem && HasStyle(kQxTrHideRoot))) ++ancestors;
    width += m_indent * ancestors;
  } else {
    width = text + 8;
  }
  // The no-image flag takes effect just together with the draw-text flag.
  if ((flags & VQ_TLC_DRAW_TEXT) && (flags & VQ_TLC_NO_IMAGE)) return width;
  const int image = column == m_mainColumn ? (has_image_list ? item->GetCurrentImage() : -1)
                                           : item->GetColumnImage(column);
  if (image != -1) width += m_imgWidth;
  return width;
}

bool QxTreeListModel::IsTextFitting(VqTreeListItem* item, int column, bool has_image_list) {
  wxCHECK_MSG(item, false, "invalid tree item");
  wxCHECK_MSG(ValidColumn(column), false, "Invalid column");
  return GetCellWidth(item, column, has_image_list) <= m_columns[column].width;
}

// Looks at the children and whatever is open below them, but not at the item itself. The widest
// cell so far travels in `best`, and the search stops once it exceeds max_width, since the result
// is capped anyway.
int QxTreeListModel::BestWidthOf(VqTreeListItem* item, int column, int max_width, bool has_image_list, int& best) {
  for (VqTreeListItem* child : item->m_children) {
    best = std::max(best, GetCellWidth(child, column, has_image_list));
    if (best > max_width) return max_width;
    // A return of max_width can also mean that the widest cell is exactly that wide; testing
    // `best` tells this apart from having gone over.
    if (child->IsExpanded() && BestWidthOf(child, column, max_width, has_image_list, best) == max_width &&
        best > max_width)
      return max_width;
  }
  return best;
}

int QxTreeListModel::GetBestColumnWidth(int column, int max_width, bool has_image_list) {
  wxCHECK_MSG(ValidColumn(column), 0, "Invalid column");
  if (!m_rootItem) return 0;
  int best = 0;
  // The root needs its own measurement because BestWidthOf starts with its children.
  if (!HasStyle(kQxTrHideRoot)) best = std::max(best, GetCellWidth(m_rootItem, column, has_image_list));
  if (best > max_width) return max_width;
  BestWidthOf(m_rootItem, column, max_width, has_image_list, best);
  return best > max_width ? max_width : best;
}

// ---- selection

void QxTreeListModel::Tag(VqTreeListItem* item) {
  if (!item->m_selected) {
    item->m_selected = true;
    ++m_selectedCount;
  }
  // Repaints even if the item was selected already.
  m_owner.refresh_item(item);
}

// Selects the item and its descendants in tree order, collapsed ones included, and stops at
// `last`. True means it was reached, which tells the callers to stop too.
bool QxTreeListModel::TagAllChildrenUntilLast(VqTreeListItem* item, VqTreeListItem* last) {
  Tag(item);
  if (item == last) return true;
  for (VqTreeListItem* child : item->m_children)
    if (TagAllChildrenUntilLast(child, last)) return true;
  return false;
}

// Continues a range after the branch of `item`: the later siblings first, then the same from the
// parent upwards. If it climbs to the root without meeting `last`, it selects from the root down
// until `last`.
bool QxTreeListModel::TagNextChildren(VqTreeListItem* item, VqTreeListItem* last) {
  VqTreeListItem* parent = item->m_parent;
  if (!parent) return TagAllChildrenUntilLast(m_rootItem, last);
  const auto& siblings = parent->m_children;
  for (size_t at = IndexInParent(item) + 1; at < siblings.size(); ++at)
    if (TagAllChildrenUntilLast(siblings[at], last)) return true;
  return TagNextChildren(parent, last);
}

void QxTreeListModel::SelectItem(VqTreeListItem* item, VqTreeListItem* last, bool unselect_others) {
  wxCHECK_RET(item, "invalid tree item");
  // Without multiple selection there is no range and the old selection has to go, whatever the
  // caller asked for.
  if (!HasStyle(kQxTrMultiple)) {
    last = item;
    unselect_others = true;
  }
  VqTreeListItem* old = m_curItem;
  // Asked before anything changes, so a refusal leaves the selection intact.
  if (!m_owner.tree_selection_changing(item, old)) return;
  if (unselect_others) {
    // With one selected item this clears it directly through m_selectItem and saves the walk of
    // the whole tree in UnselectAll.
    if (!HasStyle(kQxTrMultiple) || m_selectedCount == 1) Unselect();
    // A lone selected item that is not the selection item (left by a
    // shrinking lasso) goes as well.
    if (m_selectedCount) UnselectAll();
  }
  if (last && last != item) {
    // The two ends are ordered by m_y, so the layout must be up to date here.
    m_owner.ensure_positions();
    VqTreeListItem* first = item;
    VqTreeListItem* end = last;
    // The tagging runs downwards, so the upper end has to come first.
    if (end->m_y < first->m_y) std::swap(first, end);
    if (!TagAllChildrenUntilLast(first, end)) TagNextChildren(first, end);
  } else {
    // A toggle. If the others were just unselected, this item was too, so it ends up selected;
    // when adding to a selection, a second click takes it out again.
    SetSelected(item, !item->m_selected);
    m_owner.refresh_item(item);
    // m_selectItem stands for a lone selection, so it is not updated while several items are
    // selected.
    if (m_selectedCount <= 1) m_selectItem = item->m_selected ? item : nullptr;
  }
  m_owner.tree_selection_changed(item, old);
}

void QxTreeListModel::SelectAll() {
  wxCHECK_RET(HasStyle(kQxTrMultiple), "invalid tree style");
  if (!m_rootItem) return;
  VqTreeListItem* old = m_curItem;
  if (!m_owner.tree_selection_changing(m_rootItem, old)) return;
  // Starts after the root, which stays as it is although it is passed to the owner in both
  // callbacks.
  for (VqTreeListItem* item = GetNext(m_rootItem, true); item; item = GetNext(item, true)) Tag(item);
  m_owner.tree_selection_changed(m_rootItem, old);
}

void QxTreeListModel::Unselect() {
  if (!m_selectItem || !m_selectItem->m_selected) return;
  // Must run before the pointer is cleared, as it is the way to the item.
  SetSelected(m_selectItem, false);
  m_owner.refresh_item(m_selectItem);
  m_selectItem = nullptr;
}

void QxTreeListModel::UnselectAll() {
  if (!m_selectedCount || !m_rootItem) return;
  // Walks collapsed branches too, since items there can be selected.
  for (VqTreeListItem* item = m_rootItem; item; item = GetNext(item, true)) {
    if (!item->m_selected) continue;
    SetSelected(item, false);
    m_owner.refresh_item(item);
    if (item == m_selectItem) m_selectItem = nullptr;
  }
}

void QxTreeListModel::UnselectRange(VqTreeListItem* from, VqTreeListItem* to) {
  if (!from || !to || from == to) return;
  // The order comes from the stored positions, so both ends should have been laid out.
  const bool downwards = from->m_y < to->m_y;
  VqTreeListItem* upper = downwards ? from : to;
  VqTreeListItem* lower = downwards ? to : from;
  // From the upper to the lower in tree order, `to` kept.
  for (VqTreeListItem* item = upper; item; item = GetNext(item, true)) {
    if (item != to && item->m_selected) {
      SetSelected(item, false);
      m_owner.refresh_item(item);
      if (item == m_selectItem) m_selectItem = nullptr;
    }
    if (item == lower) break;
  }
}

std::vector<VqTreeListItem*> QxTreeListModel::GetSelections() const {
  std::vector<VqTreeListItem*> items;
  // A lone selection is returned without a walk. Otherwise the result is in tree order, hidden
  // items included.
  if (m_selectedCount == 1 && m_selectItem) {
    items.push_back(m_selectItem);
    return items;
  }
  for (VqTreeListItem* item = m_rootItem; item; item = GetNext(item, true))
    if (item->m_selected) items.push_back(item);
  return items;
}

// ---- hit testing

VqTreeListItem* QxTreeListModel::HitTestItem(VqTreeListItem* item, int depth, int x, int y, int& flags,
                                             int& column) {
  // A hidden root has no row to hit, so the search goes straight to its children.
  const bool hidden_root = depth == 0 && HasStyle(kQxTrHideRoot);
  if (!hidden_root) {
    // Cleared for each row tried, so nothing from a row that did not match remains.
    flags = 0;
    column = -1;
    if (x > m_totalWidth) return nullptr;
    const int h = RowHeight(item);
    if (y >= item->m_y && y <= item->m_y + h) {
      const int middle = item->m_y + h / 2;
      flags |= y < middle ? kQxHitUpperPart : kQxHitLowerPart;
      // The measured width is image plus text plus 2, so taking off the image width further down
      // leaves the extent of the text.
      int label = item->m_width;
      // With uniform rows the stored width is that of the column, so the label is measured now,
      // for the row that was hit.
      if (HasStyle(VQ_TR_UNIFORM_ITEM_SIZE)) label = m_imgWidth + m_owner.measure_item_text(item).width + 2;
      const int text_x = item->m_textX;
      int main_right = 0;
      for (int i = 0; i <= m_mainColumn && i < GetColumnCount(); ++i)
        if (m_columns[i].shown) main_right += m_columns[i].width;
      // The button is centred on m_x and on the middle of the row. It is tested before image,
      // label and indent, because those areas can overlap it.
      if (item->HasChildren() && HasButtons() && x >= item->m_x - m_btnWidth2 &&
          x <= item->m_x - m_btnWidth2 + m_btnWidth && y >= middle - m_btnHeight2 &&
          y <= middle - m_btnHeight2 + m_btnHeight) {
        flags |= kQxHitOnButton;
        column = m_mainColumn;
      } else if (m_imgWidth > 0 && x >= text_x - m_imgWidth - 2 && x <= text_x - 2 &&
                 y >= middle - m_imgHeight2 && y <= middle - m_imgHeight2 + m_imgHeight) {
        flags |= kQxHitOnImage;
        column = m_mainColumn;
      } else if (x >= text_x && x <= text_x + label - m_imgWidth) {
        flags |= kQxHitOnLabel;
        column = m_mainColumn;
      } else if (x < item->m_x) {
        flags |= kQxHitOnIndent;
      } else if (x <= text_x + label || x > main_right) {
        // Adds up shown widths until x falls inside one. Widths of 100, 80 and 60 with x 190 skip
        // 0 to 100 and 100 to 180 and give column 2. The main column is left out because its parts
        // were tested above.
        int start = 0;
        for (int i = 0; i < GetColumnCount(); ++i) {
          if (!m_columns[i].shown) continue;
          const int end = start + m_columns[i].width;
          if (i != m_mainColumn && x >= start && x < end) {
            flags |= kQxHitColumn;
            column = i;
            break;
          }
          start = end;
        }
      } else {
        flags |= kQxHitOnRight;
      }
      return item;
    }
    // Children of a collapsed item still hold old coordinates and must not be tested.
    if (!item->IsExpanded()) return nullptr;
  }
  for (VqTreeListItem* child : item->m_children)
    if (VqTreeListItem* hit = HitTestItem(child, depth + 1, x, y, flags, column)) return hit;
  return nullptr;
}

VqTreeListItem* QxTreeListModel::HitTest(int x, int y, const SQxTlView& view, int& flags, int& column) {
  flags = 0;
  column = -1;
  // A point can be outside on two sides at once, so these flags add up. Any of them ends the test
  // without an item.
  if (x < 0) flags |= kQxHitToLeft;
  if (x > view.client_width) flags |= kQxHitToRight;
  if (y < 0) flags |= kQxHitAbove;
  if (y > view.client_height) flags |= kQxHitBelow;
  if (flags) return nullptr;
  if (!m_rootItem) {
    flags = kQxHitNowhere;
    return nullptr;
  }
  // Window coordinates become content coordinates by adding the scroll offset, to match the stored
  // positions.
  VqTreeListItem* hit = HitTestItem(m_rootItem, 0, x + view.x, y + view.y, flags, column);
  if (!hit) {
    // The failed search leaves values from the last row it tried, so both outputs are set anew.
    flags = kQxHitNowhere;
    column = -1;
  }
  return hit;
}

// ---- search

VqTreeListItem* QxTreeListModel::FirstItem() const {
  if (!m_rootItem) return nullptr;
  // A hidden root cannot be found, so the search begins with its first child, if there is one.
  if (HasStyle(kQxTrHideRoot)) return m_rootItem->m_children.empty() ? nullptr : m_rootItem->m_children.front();
  return m_rootItem;
}

namespace {

// A walk in tree order that keeps each level's child index, so that a step
// never looks an item up among its siblings.
class TreeWalk {
 public:
  TreeWalk(VqTreeListItem* item, bool full_tree) : m_fullTree(full_tree) { reset(item); }
  // Builds the path from the item upwards and then reverses it. The second child of the root's
  // first child gives {0, 1}, and the root gives an empty path.
  void reset(VqTreeListItem* item) {
    m_path.clear();
    m_item = item;
    for (VqTreeListItem* node = item; node && node->m_parent; node = node->m_parent) {
      m_path.push_back(QxTreeListModel::IndexInParent(node));
    }
    std::reverse(m_path.begin(), m_path.end());
  }
  VqTreeListItem* item() const { return m_item; }
  // The next item as GetNext gives it, null at the end.
  VqTreeListItem* next() {
    if (!m_item) return nullptr;
    if (!m_item->m_children.empty() && (m_fullTree || m_item->IsExpanded())) {
      // Going down a level adds an entry, so the last entry stays the index of the current item.
      m_path.push_back(0);
      return m_item = m_item->m_children.front();
    }
    for (VqTreeListItem* node = m_item; node->m_parent; node = node->m_parent) {
      const auto& siblings = node->m_parent->m_children;
      // The last entry belongs to `node`: each step up removes one entry as `node` moves to its
      // parent. The stored indexes hold just as long as the tree does not change during the walk.
      if (m_path.back() + 1 < siblings.size()) {
        ++m_path.back();
        return m_item = siblings[m_path.back()];
      }
      m_path.pop_back();
    }
    return m_item = nullptr;
  }

 private:
  bool m_fullTree;
  VqTreeListItem* m_item = nullptr;
  // One child index per level below the root, from the top down.
  std::vector<size_t> m_path;
};

bool text_matches(const wxString& item_text, const wxString& text, bool prefix, bool no_case) {
  // A prefix needs enough characters, a full match exactly as many. This also keeps the first
  // iterator inside its text in the loop below. An empty prefix matches everything.
  if (prefix ? item_text.length() < text.length() : item_text.length() != text.length()) return false;
  auto a = item_text.begin();
  for (auto b = text.begin(); b != text.end(); ++a, ++b) {
    const wxUniChar x = *a, y = *b;
    // Equal characters pass without the costlier lower-case conversion.
    if (x == y) continue;
    if (!no_case || wxTolower(x) != wxTolower(y)) return false;
  }
  return true;
}

}  // namespace

// Looks from `start` to the end, wraps to the first item and stops on coming back. The start
// itself is tested first if asked for, otherwise not at all. A null start means one pass from the
// first item. The sibling flag takes precedence over the visible flag, and both over the plain
// walk.
VqTreeListItem* QxTreeListModel::FindItem(VqTreeListItem* start, const wxString& text, int flags,
                                          const SQxTlView& view) {
  TreeWalk walk(nullptr, !(flags & kFindExpanded));
  auto next = [&](VqTreeListItem* item) -> VqTreeListItem* {
    if (flags & kFindSiblings) return GetNextSibling(item);
    if (flags & kFindVisible) return GetNextVisible(item, false, view);
    // The walk remembers its place. It is set anew when the candidate came from elsewhere, as
    // after a wrap to the first item.
    if (walk.item() != item) walk.reset(item);
    return walk.next();
  };
  bool test_start = (flags & kFindStartFirst) != 0;
  VqTreeListItem* candidate = start ? (test_start ? start : next(start)) : nullptr;
  if (!candidate) candidate = FirstItem();
  // An order that never comes back to the start (siblings of another
  // level, a start not visible) ends after one wrap instead of going round.
  int wraps = 0;
  wxString virtual_text;
  while (candidate) {
    // Back at the start means all candidates were tried. The flag lets the start through once when
    // it is to be tested itself.
    if (candidate == start && !test_start) return nullptr;
    // Points at the stored text where there is one, which avoids copying a string for each item
    // passed.
    const wxString* item_text = &virtual_text;
    if (IsVirtual())
      virtual_text = GetItemText(candidate, m_mainColumn);
    else if (static_cast<size_t>(m_mainColumn) < candidate->m_texts.size())
      item_text = &candidate->m_texts[m_mainColumn];
    else
      virtual_text.clear();
    if (text_matches(*item_text, text, flags & kFindPrefix, flags & kFindNoCase)) return candidate;
    test_start = false;
    candidate = next(candidate);
    if (!candidate) {
      // Without a start the pass began at the first item, so there is nothing left to wrap to.
      if (!start || ++wraps > 1) return nullptr;
      candidate = FirstItem();
    }
  }
  return nullptr;
}

VqTreeListItem* QxTreeListModel::TypeAhead(wxUniChar letter, bool timer_running, const SQxTlView& view) {
  // Once the timer has run out, the letter begins a new word; before that it extends the current
  // one.
  if (!timer_running) m_searchText.clear();
  m_searchText += letter;
  const int flags = timer_running ? 0x71 : 0x31;
  VqTreeListItem* found = FindItem(m_curItem, m_searchText, flags, view);
  // Drops letters from the end until something matches or one letter is left: "abx" is retried as
  // "ab" and then as "a". The shortened text stays stored, so the next letter is added to what was
  // found.
  while (!found && m_searchText.length() >= 2) {
    m_searchText.RemoveLast();
    found = FindItem(m_curItem, m_searchText, flags, view);
  }
  return found;
}
