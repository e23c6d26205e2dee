/*
 * Ties scripted objects, a feeder, a presenter and a view to one real management, so a test can
 * compare what the management holds with what it tells its views. Objects first go into the
 * scripted children lists; the feeder hands them over when the management asks for a listing, and
 * the rules then sort them and, if wanted, hide some. The view turns each notification it records
 * into a short text in its log. Expected states are read back as strings, either through the
 * management's sibling calls or straight from its nodes.
 */
#pragma once
// A scripted tree for the managed-tree tests: the objects of
// folder_test_objects.h under a management, a presenter that shows their
// names and a view that records what the management tells it.
#include <set>
#include <string>
#include <vector>

#include "documents/folders/doc_templated_management.h"
#include "folder_test_objects.h"

namespace folder_test {

// Gives null for an iterator without a node as well as for an object that is not a FakeObject.
inline FakeObject* fake(const QxObjectTreeIterator& item) {
  return item.node ? fake(item.node->item.object.get()) : nullptr;
}

// Shows the names; objects named in hidden are not shown.
class FakePresenter final : public QxTreePresenter {
 public:
  FakePresenter() {
    QxGuiObjectManagement::SColumn* name = columns.append_new();
    name->name = text("File name");
    // get_text fills in the name only for this id; another column leaves the text untouched.
    name->id = 7;
    name->tree_column = true;
    name->empty_row_text = text("(none)");
  }
  const QxGuiObjectManagement::Columns& get_columns(SPresentationContext*) override { return columns; }
  void fill_image_list(SPresentationContext*, std::vector<QxGuiObjectManagement::SImage>& images) override {
    // The number is the list's size before the push, so it is 0 in an empty list, the index
    // get_image returns.
    images.push_back({text("folder16.png"), int32_t(images.size())});
  }
  bool accepts_object(SPresentationContext*, QxObjectPtr object) override { return fake(object.get()) != nullptr; }
  void get_text(QelDescStr& out, SPresentationContext*, const QxObjectTreeIterator& item, int32_t column) override {
    if (FakeObject* o = fake(item); o && column == 7) out = text(o->name);
  }
  uint32_t get_style(SPresentationContext*, const QxObjectTreeIterator&, int32_t) override { return 0; }
  int32_t get_image(SPresentationContext*, const QxObjectTreeIterator&, int32_t) override { return 0; }

  QxGuiObjectManagement::Columns columns;
};

// Records what the management tells the view, one text per call.
class RecordingView final : public QxGuiObjectManagement::Events {
 public:
  void reset() override { log.push_back("reset"); }
  void reload() override { log.push_back("reload"); }
  void detach(QxGuiObjectManagement* management) override {
    log.push_back("detach " + tag);
    // The view takes itself off the management here, and only then adds its tag to order, which
    // several views can share to show the sequence of their detaching.
    management->detach_view(this);
    if (order) order->push_back(tag);
  }
  void display_mode_changed() override { log.push_back("display"); }
  void item_visibility_changed(QxItemKey item, QxItemKey, bool shown, QxItemKey previous) override {
    // Showing b behind a logs "show b after a"; a previous key of 0 gives "show b after -". Hiding
    // logs just "hide b".
    log.push_back((shown ? "show " : "hide ") + name_of(item) + (shown ? " after " + name_of(previous) : ""));
  }
  void item_changed(QxItemKey item) override { log.push_back("changed " + name_of(item)); }
  void freeze() override { log.push_back("freeze"); }
  void thaw() override { log.push_back("thaw"); }
  // Selection calls leave no log entry; the last selection set is simply handed back.
  void get_selection(QxSelectionList& out) override { out = selection; }
  void set_selection(const QxSelectionList& in) override { selection = in; }
  void children_reordered(QxItemKey, const std::vector<QxItemKey>& keys) override {
    std::string text = "order";
    for (QxItemKey key : keys) text += " " + name_of(key);
    log.push_back(text);
  }
  // A key is the address of a tree node, so it must belong to a node that still lives; 0 stands
  // for no item.
  static std::string name_of(QxItemKey key) {
    if (key == 0) return "-";
    FakeObject* o = fake(reinterpret_cast<QxObjectTreeNode*>(key)->item.object.get());
    return o ? o->name : "?";
  }

  std::string tag;
  std::vector<std::string>* order = nullptr;
  std::vector<std::string> log;
  QxSelectionList selection;
};

// The management over a scripted tree. Paths are "a", "a/b", ...; a name
// ending in "/" in make() is a folder.
class Tree {
 public:
  explicit Tree(bool with_visibility = false) {
    root_object = new FakeObject("root", true);
    root = QxObjectPtr(root_object);
    auto& rule = management.presentation_rules().item;
    rule.id = 1;
    rule.presenter = &presenter;
    rule.compare = &Tree::by_name;
    rule.recursive = true;
    if (with_visibility) {
      rule.visibility = &Tree::shown;
      // shown() gets this pointer back as its data and reads hidden through it. The management
      // also keeps addresses of other members, so a Tree must stay where it was built.
      rule.user_data = this;
    }
    management.feeding_rules().item = STreeFeedingRule(1, &feeder, true);
    management.set_root(root);
    management.attach_view(&view);
  }
  ~Tree() { management.detach_view(&view); }

  // Adds an object under the parent path ("" the root).
  FakeObject* add(const std::string& parent, const std::string& name, bool folder = false) {
    // The parent must already exist in the scripted tree, as find gives null for an unknown path.
    FakeObject* up = find(parent);
    auto* o = new FakeObject(name, folder);
    // Only the scripted list grows; the feeder reads it at the parent's next listing.
    up->children.push_back(QxObjectPtr(o));
    return o;
  }
  // Walks the scripted objects, not the management's items. For "a/b" the first part is "a" and
  // from becomes 2, then "b" ends the walk. Among siblings of one name the last wins.
  FakeObject* find(const std::string& path) {
    FakeObject* at = root_object;
    size_t from = 0;
    while (from < path.size()) {
      size_t slash = path.find('/', from);
      const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      FakeObject* next = nullptr;
      for (const QxObjectPtr& child : at->children)
        if (fake(child.get())->name == part) next = fake(child.get());
      if (!next) return nullptr;
      at = next;
      from = slash == std::string::npos ? path.size() : slash + 1;
    }
    return at;
  }
  QxObjectTreeIterator item(const std::string& path) {
    QxObjectTreeIterator found;
    if (path.empty()) return management.root_iterator();
    // Paths here start at the root's own name, so "a/b" is looked up as "root/a/b"; a failed
    // search gives an empty iterator.
    if (qel_is_error(management.find_by_path(text("root/" + path), &ui, 0, nullptr, found, 0, 0))) return {};
    return found;
  }
  // The visible children's names, as the views see them.
  std::string shown_children(QxItemKey key, int32_t mode = 0) {
    std::string out;
    QxItemKey child = 0;
    // An error at any step replaces the names gathered so far with "error".
    if (qel_is_error(management.get_first_child(nullptr, key, mode, &ui, child))) return "error";
    while (child) {
      out += (out.empty() ? "" : " ") + RecordingView::name_of(child);
      if (qel_is_error(management.get_next_sibling(nullptr, child, mode, &ui, child))) return "error";
    }
    return out;
  }
  // Every name of the items tree below node in pre-order, removed ones with "~".
  static std::string dump(const QxObjectTreeNode* node) {
    std::string out;
    // Reads the nodes directly, without asking the management. A folder a holding b and a removed
    // c gives "a(b ~c)"; the starting node's own name is left out.
    for (const QxObjectTreeNode* child = node->first_child(); child; child = child->next_sibling()) {
      FakeObject* o = fake(child->item.object.get());
      out += std::string(out.empty() ? "" : " ") + (child->item.removed ? "~" : "") + (o ? o->name : "?");
      if (child->first_child()) out += "(" + dump(child) + ")";
    }
    return out;
  }

  static int by_name(SPresentationContext*, const QxObjectTreeIterator& a, const QxObjectTreeIterator& b, void*) {
    // Compares by character code, so "B" sorts before "a".
    return fake(a)->name.compare(fake(b)->name);
  }
  static int shown(SPresentationContext*, const QxObjectTreeIterator& item, void* data) {
    auto* tree = static_cast<Tree*>(data);
    ++tree->visibility_calls;
    return tree->hidden.count(fake(item)->name) ? 0 : 1;
  }

  FakeFeeder feeder;
  FakePresenter presenter;
  RecordingView view;
  LoggingUi ui;
  FakeObject* root_object;
  QxObjectPtr root;
  std::set<std::string> hidden;
  int visibility_calls = 0;
  QxGuiTemplatedObjectManagement management;  // last: goes first
};

}  // namespace folder_test
