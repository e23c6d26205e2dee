// The folder comparison's item tree, its path index and its tree objects.
#include "documents/folders/doc_folder_item_tree.h"

#include "documents/folders/doc_templated_management.h"
#include "foundation/core/qel_error_codes.h"

// Links the items of a folder comparison, kept as nodes of a sorted tree, to the difference
// objects that show them. A change of a side runs through set_side or on_property_changed, which
// first have the document forget the item's identities and then tell the watchers. The first side
// object also gives the item its relative path, which the name filters judge. The tree and its
// path index are filled separately: add_child does not index the new node, and a node must be
// forgotten while its path is still the one it was indexed under.
wxIMPLEMENT_ABSTRACT_CLASS(QxFolderDiffTreeObject, QxDiffTreeObject);

// --- tree objects ----------------------------------------------------------------------------

QxFolderDiffTreeObject::QxFolderDiffTreeObject(QxDiffTreeFeeder* feeder, QxRequest* parent_request,
                                               IQxFolderNodeOwner* owner_document)
    : QxDiffTreeObject(feeder, parent_request), document(owner_document) {}

QxFolderDiffTreeObject::~QxFolderDiffTreeObject() {
  // A node let go on another thread (the last reference a finished
  // comparison task held) leaves its status to the next reload.
  if (document && status && document->on_owner_thread()) document->on_node_destroyed(this);
  // Cleared only after the document was told, so that on_node_destroyed still finds the link.
  status = nullptr;
}

QxDiffTreeObject* QxFolderDiffTreeObject::make(QxDiffTreeFeeder* feeder, QxRequest* request, void* data) {
  // The cast from void* adjusts nothing, so data must have been an IQxFolderNodeOwner pointer when
  // it was turned into void*. A pointer to the document's own class could point to a different
  // base.
  return new QxFolderDiffTreeObject(feeder, request, static_cast<IQxFolderNodeOwner*>(data));
}

bool QxFolderDiffTreeObject::get_text_property(int32_t& side, int32_t property, QelDescStr& text) {
  if (property != 1) return false;
  // Side 5 skips the side objects and goes straight to the node's own name.
  if (side != 5)
    if (auto* item = dynamic_cast<QxTreeObject*>(this->side(side)); item && item->get_text_property(side, 1, text))
      return true;
  // The root has an empty path, so it shows the name of its first side object instead.
  text = name.get_path().is_empty() ? get_file_name() : name.get_name(true);
  return true;
}

void QxFolderDiffTreeObject::forget_identities() {
  if (status && document && document->on_owner_thread()) document->on_node_sides_changed(this);
}

void QxFolderDiffTreeObject::set_side(int32_t side, const QxObjectPtr& object) {
  QxDiffTreeObject::set_side(side, object);
  // Only an unnamed item takes a name, so later sides do not rename it. With a root of two
  // components, "a/b/c/d.txt" becomes "c/d.txt".
  if (name.get_path().is_empty() && document)
    if (const auto* item = dynamic_cast<const QxFspTreeObject*>(object.get()))
      if (const QelDescStr relative = document->relative_item_path(side, *item); !relative.is_empty())
        name = CQELFileName(relative);
  // Done even while notifications are suspended: a rebuild may silence notices, but must not keep
  // identities computed for the old side.
  forget_identities();
  if (notifications_suspended) return;
  // The test is needed because reset throws without a status. If reset clears an action it posts a
  // notice of its own, besides the one below.
  if (status) reset();
  if (document) post_property_changed(document->notice_runner(), 2);
}

void QxFolderDiffTreeObject::on_property_changed(QelWatcherBase* link, int32_t property) {
  // Taken before the identities go: an item that showed a verdict shows
  // another one now.
  const bool had_identities = status && status->item.identities.flags != 0;
  forget_identities();
  if (notifications_suspended) return;
  QxDiffTreeObject::on_property_changed(link, property);
  // For property 2 the base call has already handled that very change, so the extra notice is sent
  // only for other properties.
  if (property != 2 && had_identities) notify_property_changed(2);
}

bool QxFolderDiffTreeObject::refresh_side_metadata(uint32_t mask) {
  if (!status) return false;
  bool changed = false;
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    SQxFileMetaData& stored = status->item.metadata[side];
    const QxFspTreeObject* item = get_fsp_side(side);
    // Stays null when the side has no file-system object or the object cannot be bound; both cases
    // then go on to the deleted mark below.
    if (const QelSmartPtr<IQxDCFileSystemItem> bound = item ? item->bind_item() : QelSmartPtr<IQxDCFileSystemItem>()) {
      SQxFileMetaData read;
      (void)bound->get_metadata(read, mask | SQxFileMetaData::kDeleted, true, nullptr);
      // The deleted flag counts only when its mask bit says that it was read.
      if (!((read.mask & SQxFileMetaData::kDeleted) && read.deleted)) {
        // Stored only on a difference, so reading unchanged metadata again does not report a
        // change.
        if (read.path.get_path() != stored.path.get_path() || !read.is_equal(stored)) {
          stored = read;
          changed = true;
        }
        continue;
      }
    }
    // A side already marked is skipped, so a second call reports no change for it.
    if ((stored.mask & SQxFileMetaData::kDeleted) && stored.deleted) continue;
    // Everything else is wiped, so no old size or time outlives the item.
    stored = SQxFileMetaData();
    stored.mask = SQxFileMetaData::kDeleted;
    stored.deleted = true;
    changed = true;
  }
  return changed;
}

bool QxFolderDiffTreeObject::is_filtered_out() {
  // The root is not subject to the filters, and nothing is cached for it.
  if (name.get_path().is_empty()) return false;
  if (filtered_out == 2) {
    const QxFspTreeCtxt* filters = document ? document->name_filters() : nullptr;
    // The answer stays at 2 here, so filters that appear later are still applied. Once computed,
    // it is kept until the field is set back to 2.
    if (!filters) return false;
    // Each kind the item has on its sides is judged by its own set: an
    // item that is a file on one side and a folder on another stays shown
    // while its name passes the file set, though the folder set (as with
    // every folder left out) refuses it; its folder side is then not entered.
    bool file = false;
    bool folder = false;
    for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
      if (const QxFspTreeObject* item = get_fsp_side(side)) {
        // An item whose kind was not read counts as a file.
        const bool known = (item->metadata.mask & SQxFileMetaData::kIsFolder) != 0;
        (known && item->metadata.is_folder ? folder : file) = true;
      }
    }
    filtered_out = static_cast<decltype(filtered_out)>(folder_document::name_filter_verdict(*filters, name, file, folder));
  }
  return filtered_out == 1;
}

int32_t folder_document::name_filter_verdict(const QxFspTreeCtxt& filters, const CQELFileName& name, bool file,
                                             bool folder) {
  const bool file_out = !filters.name_filter.file_set().matches_file_name(name.get_path());
  const bool folder_out = folder && !filters.name_filter.directory_set().matches_file_name(name.get_path());
  // A passing folder settles it, whatever the file set says. For an item that is both, a refused
  // folder with a passing file gives 3, and both refused give 1. With neither kind set the answer
  // is 1.
  if (folder && !folder_out) return 0;
  if (file && !file_out) return folder ? 3 : 0;
  return 1;
}

bool QxFolderDiffTreeObject::is_folder_filtered_out() {
  // The order matters: is_filtered_out replaces an uncomputed 2 before the field is compared with
  // 3.
  return is_filtered_out() || filtered_out == 3;
}

void QxFolderDiffTreeObject::set_status_flag(bool marked) {
  if (!status || status->item.marked == marked) return;
  status->item.marked = marked;
  notify_property_changed(2);
}

void QxFolderDiffTreeObject::reset() {
  if (!status) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFolderDiffTreeObject::reset"));
  SFolderItemDiffStatus& item = status->item;
  // Read before the action is cleared, since it decides whether there is a change to post.
  const bool had_action = item.result_action.action != SQxBivaneRulesSet::kNone;
  item.result_action = SFolderMergeRule{SQxBivaneRulesSet::kNone, 5};
  item.result_action_stamp = 0;
  if (had_action && document) post_property_changed(document->notice_runner(), 2);
}

QxFspTreeObject* QxFolderDiffTreeObject::get_fsp_side(int32_t side) const {
  if (side < 0 || side >= QX_DIFF_SIDES) return nullptr;
  return dynamic_cast<QxFspTreeObject*>(this->side(side));
}

QelDescStr QxFolderDiffTreeObject::get_file_name() const {
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side)
    if (QxFspTreeObject* item = get_fsp_side(side)) return item->name();
  return QelDescStr();
}

bool QxFolderDiffTreeObject::is_folder() const {
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    const QxFspTreeObject* item = get_fsp_side(side);
    if (item && (item->metadata.mask & SQxFileMetaData::kIsFolder) && item->metadata.is_folder) return true;
  }
  return false;
}

QxFolderDiffTreeObject* folder_document::get_diff_object(QxObject* view_object) {
  // The cross-cast reaches the wx class information; a null object stays null and takes the throw.
  auto* item = dynamic_cast<wxObject*>(view_object);
  if (!item || !item->IsKindOf(wxCLASSINFO(QxFolderDiffTreeObject)))
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"wrong type of object in QxFolderDiffCoordinator::get_diff_object"));
  return static_cast<QxFolderDiffTreeObject*>(item);
}

// Only folder items are answered: the folder comparison walks its shown
// tree through them.
QxObjectPtr QxObjectPtr::from_tree_iterator(const QxObjectTreeIterator& position) {
  QxObject* object = position.node ? position.node->item.object.get() : nullptr;
  const auto* item = dynamic_cast<wxObject*>(object);
  if (!item || !item->IsKindOf(wxCLASSINFO(QxFolderDiffTreeObject))) return QxObjectPtr();
  return QxObjectPtr(object);
}

// --- the tree ---------------------------------------------------------------------------------

QxFolderItemTree::QxFolderItemTree() : m_index(kIndexBuckets) { clear(); }

QxFolderItemNode* QxFolderItemTree::add_child(QxFolderItemNode* parent, const SFolderItemDiffStatus& status) {
  // Siblings are unique under the name ordering, which find_child relies on to give one answer.
  if (!parent || find_child(parent, status)) return nullptr;
  return parent->new_child(status);
}

QxFolderItemNode* QxFolderItemTree::find_child(const QxFolderItemNode* parent, const SFolderItemDiffStatus& status) {
  return parent ? parent->find_child(status) : nullptr;
}

namespace {

// The sibling after the node in its parent's children, null when last.
QxFolderItemNode* next_sibling(const QxFolderItemNode* node) {
  const QxFolderItemNode* parent = node->parent();
  if (!parent) return nullptr;
  auto* key = const_cast<QxFolderItemNode*>(node);
  // The search lands on the first child not ordered before the node, then steps on until the
  // pointer itself matches. The const_cast only makes a key of the right type; the node is not
  // changed.
  auto it = parent->children().lower_bound(key);
  while (it != parent->end_children() && *it != key) ++it;
  if (it == parent->end_children()) return nullptr;
  ++it;
  return it == parent->end_children() ? nullptr : QxFolderItemNode::of(*it);
}

}  // namespace

QxFolderItemNode* QxFolderItemTree::next_depth_first(const QxFolderItemNode* node, bool descend,
                                                     const QxFolderItemNode* bound) {
  if (!node) return nullptr;
  if (descend && node->child_count() != 0) return QxFolderItemNode::of(*node->begin_children());
  // Reached when the bound has no children or is not to be entered; its own siblings lie outside
  // the walk.
  if (bound && node == bound) return nullptr;
  // For a root with children a (holding a1) and b, the walk goes root, a, a1, b: a1 has no
  // sibling, so the climb to a finds b. Climbing onto the bound ends the walk, which keeps it
  // inside that subtree.
  for (const QxFolderItemNode* at = node; at;) {
    if (QxFolderItemNode* sibling = next_sibling(at)) return sibling;
    at = at->parent();
    if (!at || at == bound) return nullptr;
  }
  return nullptr;
}

void QxFolderItemTree::clear() {
  // Emptied first, because the index holds plain pointers to nodes that the next line destroys.
  m_index.clear();
  m_root = std::make_unique<QxFolderItemNode>();
}

uint32_t QxFolderItemTree::size() const {
  uint32_t count = 0;
  // Walks the whole tree on each call and counts the root, so a cleared tree has size 1.
  for (const QxFolderItemNode* node = m_root.get(); node; node = next_depth_first(node, true)) ++count;
  return count;
}

QxFolderItemNode* QxFolderItemTree::find_path(const QelDescStr& path) const {
  const auto found = m_index.find(path);
  // Knows only indexed nodes: one that was added but not indexed gives null.
  return found == m_index.end() ? nullptr : found->second;
}

void QxFolderItemTree::index(QxFolderItemNode* node) {
  if (node) m_index.emplace(node->item.path.get_path(), node);
}

void QxFolderItemTree::forget(const QxFolderItemNode* node) {
  if (!node) return;
  const auto found = m_index.find(node->item.path.get_path());
  // The pointer is compared because index keeps the first node of a path; forgetting a second node
  // with that path must not remove the first one's entry.
  if (found != m_index.end() && found->second == node) m_index.erase(found);
}
