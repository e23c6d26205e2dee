#pragma once
// The item tree of a folder comparison: one node per compared path, holding
// the item's status by value, its children in a red-black tree ordered by
// SFolderItemDiffStatus::NameOrdering; the path index from an item's
// relative path to its node; and the tree object that shows an item
// (QxFolderDiffTreeObject: a difference object of the folder comparison,
// with its relative path and a link back to its status).
//
// GUI thread only.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "documents/folders/doc_diff_feeder.h"
#include "documents/folders/doc_folder_status.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/core/qel_tree_node.h"

using QxFolderItemNode = QelSortedTreeNode<SFolderItemDiffStatus, SFolderItemDiffStatus::NameOrdering>;

class QxFolderDiffTreeObject;

// What a folder node asks of the document that owns it.
class IQxFolderNodeOwner {
 public:
  // The node goes: its status is forgotten. Called only on the thread that
  // owns the document (the GUI thread).
  virtual void on_node_destroyed(QxFolderDiffTreeObject* node) = 0;
  // Whether the calling thread is the document's.
  virtual bool on_owner_thread() const = 0;
  // The application's runner, through which the node posts its notices
  // (null: none are posted).
  virtual QelRunnableHandler* notice_runner() const = 0;
  // The name filters of the comparison (null: none).
  virtual const QxFspTreeCtxt* name_filters() const = 0;
  // The item's path relative to the side's root: the object's path
  // without as many leading components as the side's effective root has
  // (empty for the root itself, or when the side has no root).
  virtual QelDescStr relative_item_path(int32_t side, const QxFspTreeObject& item) const = 0;
  // A side of the node changed: the identities of its item are no longer
  // known (called on the owner thread for a bound node).
  virtual void on_node_sides_changed(QxFolderDiffTreeObject* node) = 0;

 protected:
  ~IQxFolderNodeOwner() = default;
};

// A folder comparison's difference object: the item's path relative to the
// roots (empty for the root) and the node of its status (null while none is
// bound). The document that owns the node clears the link before the node
// goes.
class QxFolderDiffTreeObject : public QxDiffTreeObject {
 public:
  QxFolderDiffTreeObject(QxDiffTreeFeeder* feeder, QxRequest* parent_request,
                         IQxFolderNodeOwner* owner_document = nullptr);
  // A bound node going on its document's thread tells the document, which
  // forgets its status.
  ~QxFolderDiffTreeObject() override;
  // The factory of the document's root feeding rule (data: the owning
  // document's IQxFolderNodeOwner, or null).
  static QxDiffTreeObject* make(QxDiffTreeFeeder* feeder, QxRequest* request, void* data);

  // Property 1, the item's name: the side object's on a side that holds
  // one, else the node's file name (side 5 included).
  bool get_text_property(int32_t& side, int32_t property, QelDescStr& text) override;
  // The side takes the object; the first file-system object names the
  // item (its path relative to the side's root). A bound item forgets its
  // identities; unless notices are suspended its result action is cleared
  // and a change of what it shows is posted (property 2).
  void set_side(int32_t side, const QxObjectPtr& object) override;
  // A side object changed: the item's identities are forgotten; unless
  // notices are suspended the change goes on as for any difference object,
  // and an item whose identities were known also tells its watchers at
  // once that what it shows changed (property 2).
  void on_property_changed(QelWatcherBase* link, int32_t property) override;
  // Each side's metadata read again (the mask and the deleted flag) into
  // the item's status; a side without an existing item is marked deleted
  // (once). True when some side's stored metadata changed; false without a
  // status.
  bool refresh_side_metadata(uint32_t mask);
  // The item's path is refused by the comparison's name filters: by the
  // file set for each side holding a file (or an item of unknown kind) and
  // by the folder set for each side holding a folder, refused by all of
  // them; computed once.
  bool is_filtered_out();
  // The item is refused, or shown for its file sides only while the folder
  // set refuses its folder sides: its folders are not to be listed.
  bool is_folder_filtered_out();
  // The item's mark; a change is told to the watchers at once (property 2).
  void set_status_flag(bool marked);
  // The item's result action cleared with its stamp; a cleared action is
  // posted (property 2). QelError 1003 "QxFolderDiffTreeObject::reset"
  // without a status.
  void reset();

  // The side's file-system object, null when the side does not hold one.
  QxFspTreeObject* get_fsp_side(int32_t side) const;
  // The name of the first side that holds the item (empty for none).
  QelDescStr get_file_name() const;
  // Some side holds a folder.
  bool is_folder() const;

  CQELFileName name;
  IQxFolderNodeOwner* document = nullptr;
  QxFolderItemNode* status = nullptr;
  // Set while the item is rebuilt: no property notices go out for it.
  bool notifications_suspended = false;
  // is_filtered_out's answer: 0 no, 1 yes, 2 not computed yet, 3 no but
  // the folder set refuses the item's folder sides.
  uint8_t filtered_out = 2;

 private:
  // The bound item's identities emptied through its document (on the
  // document's thread only).
  void forget_identities();

  wxDECLARE_ABSTRACT_CLASS(QxFolderDiffTreeObject);
};

namespace folder_document {
// The folder item behind a view item's object (what the folder coordinator
// acts on); any other object raises QelError 1003 "wrong type of object in
// QxFolderDiffCoordinator::get_diff_object" (a null one too).
QxFolderDiffTreeObject* get_diff_object(QxObject* view_object);
// How the name filters judge an item of that name that is a file on some
// side (file) and a folder on some side (folder): 0 shown, 1 left out, 3
// shown as the file it is on a side whose folder is not entered.
int32_t name_filter_verdict(const QxFspTreeCtxt& filters, const CQELFileName& name, bool file, bool folder);
}  // namespace folder_document

// The tree and its path index.
class QxFolderItemTree {
 public:
  static constexpr uint32_t kIndexBuckets = 7142;

  QxFolderItemTree();
  QxFolderItemTree(const QxFolderItemTree&) = delete;
  QxFolderItemTree& operator=(const QxFolderItemTree&) = delete;

  // The root item (path empty), made by reset.
  QxFolderItemNode* root() const { return m_root.get(); }
  // A new child holding a copy of the status; when the parent already has
  // a child of that name the copy is not kept and the answer is null (the
  // existing child is not replaced).
  QxFolderItemNode* add_child(QxFolderItemNode* parent, const SFolderItemDiffStatus& status);
  // The child whose name equals the status's, null when none.
  static QxFolderItemNode* find_child(const QxFolderItemNode* parent, const SFolderItemDiffStatus& status);
  // The next item of a depth-first walk in pre-order: the first child when
  // descend is set and there is one; else (unless node is the bound) the
  // next sibling, climbing to the parents' next siblings below the bound.
  static QxFolderItemNode* next_depth_first(const QxFolderItemNode* node, bool descend,
                                            const QxFolderItemNode* bound = nullptr);
  // Every item gone; a fresh empty root. The path index is emptied.
  void clear();
  uint32_t size() const;

  // The path index.
  QxFolderItemNode* find_path(const QelDescStr& path) const;
  // Records the node under its path unless the path is there.
  void index(QxFolderItemNode* node);
  // The node's path out of the index when it names that node.
  void forget(const QxFolderItemNode* node);
  void clear_index() { m_index.clear(); }
  uint32_t index_size() const { return static_cast<uint32_t>(m_index.size()); }

 private:
  struct Hash {
    size_t operator()(const QelDescStr& text) const noexcept { return QelDescStr::hash(text); }
  };
  std::unique_ptr<QxFolderItemNode> m_root;
  std::unordered_map<QelDescStr, QxFolderItemNode*, Hash> m_index;
};
