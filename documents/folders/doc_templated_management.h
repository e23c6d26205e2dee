#pragma once
// The management that keeps a tree of items, one per object shown, filled
// from feeders that feeding rules choose and presented by the presenters of
// presentation rules. The tree is built lazily: an item is listed (its
// feeder asked for its children) when someone asks for its children, and the
// requests the feeders return keep the children up to date through request
// events afterwards. Items can be hidden without leaving the tree; views see
// only the visible ones. While the deferral depth is above 0 a removed item
// stays, hidden and marked, until the depth is back to 0.
//
// Keys are the nodes of the items tree (QxObjectTreeIterator::key).
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "documents/folders/doc_object_management.h"
#include "foundation/core/qel_rbtree.h"

class QxGuiTemplatedObjectManagement;
class QxTreePresenter;
struct STreePresentationRule;

// What presenters and presentation callbacks receive. view is the calling
// view's context; for calls made for no view it is null or an empty record.
struct SPresentationContext {
  QxGuiTemplatedObjectManagement* management = nullptr;
  const STreePresentationRule* rule = nullptr;
  QxGuiObjectManagement::ViewContext view = nullptr;
};

struct STreePresentationRule {
  // Orders two children (<0, 0 the same object, >0).
  using Compare = int (*)(SPresentationContext* context, const QxObjectTreeIterator& a,
                          const QxObjectTreeIterator& b, void* data);
  // Whether an item is shown: 1 shown, 0 hidden.
  using Visibility = int (*)(SPresentationContext* context, const QxObjectTreeIterator& item, void* data);
  using Notice = void (*)(SPresentationContext* context, const QxObjectTreeIterator& item, void* data);

  int32_t id = -1;
  QxTreePresenter* presenter = nullptr;
  Compare compare = nullptr;
  void* compare_data = nullptr;
  Visibility visibility = nullptr;
  Notice visibility_changed = nullptr;
  Notice children_listed = nullptr;
  void* user_data = nullptr;
  bool parent_follows_children = false;  // judge the item again when its shown children go 0 <-> 1
  bool second_flag = false;              // not read by the management
  bool list_at_once = false;             // list items of this rule while the tree is first built
  bool recursive = false;                // children match this rule and those after it first

  // Fills the image list once per distinct {id, presenter}.
  struct Key {
    int32_t id;
    const QxTreePresenter* presenter;
    static uint32_t hash(const Key& key) {
      return static_cast<uint32_t>(key.id) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key.presenter));
    }
    bool operator==(const Key& other) const { return id == other.id && presenter == other.presenter; }
  };
};

class QxTreeFeeder;

// A feeding rule: which feeder lists the children of items of this rule,
// with the context object the feeder works with. A value.
struct STreeFeedingRule {
  using ContextProvider = void (*)(QxObjectPtr& context, const QxObjectPtr& parent, const STreeFeedingRule& rule);

  int32_t id = -1;                      // -1: no rule
  QxTreeFeeder* feeder = nullptr;
  QxObjectPtr context_object;
  ContextProvider context_provider = nullptr;
  bool recursive = false;
  std::vector<STreeFeedingRule> further_rules;  // carried with the rule

  STreeFeedingRule() = default;
  STreeFeedingRule(int32_t rule_id, QxTreeFeeder* rule_feeder, bool is_recursive)
      : id(rule_id), feeder(rule_feeder), recursive(is_recursive) {}

  bool is_set() const { return feeder != nullptr && id != -1; }
  // The further rules take no part.
  bool operator==(const STreeFeedingRule& other) const;
  // The provider's answer for the parent, else a copy of the context object.
  QxObjectPtr get_context_object(const QxObjectPtr& parent) const;
};

using QxFeedingRuleNode = QelListTreeNode<STreeFeedingRule>;
using QxPresentationRuleNode = QelListTreeNode<STreePresentationRule>;

class QxTreePresenter {
 public:
  virtual const QxGuiObjectManagement::Columns& get_columns(SPresentationContext* context) = 0;
  virtual void fill_image_list(SPresentationContext* context, std::vector<QxGuiObjectManagement::SImage>& images) = 0;
  virtual bool accepts_object(SPresentationContext* context, QxObjectPtr object) = 0;
  virtual void get_text(QelDescStr& text, SPresentationContext* context, const QxObjectTreeIterator& item,
                        int32_t column_id) = 0;
  virtual uint32_t get_style(SPresentationContext* context, const QxObjectTreeIterator& item, int32_t column_id) = 0;
  virtual int32_t get_image(SPresentationContext* context, const QxObjectTreeIterator& item, int32_t column_id) = 0;
  virtual std::optional<QelColour> get_text_colour(SPresentationContext*, const QxObjectTreeIterator&, int32_t) {
    return {};
  }
  virtual std::optional<QelColour> get_background_colour(SPresentationContext*, const QxObjectTreeIterator&,
                                                         int32_t) {
    return {};
  }

 protected:
  ~QxTreePresenter() = default;
};

// One item of the tree.
struct SQxObjectTreeItem {
  QxObjectPtr object;    // receiver the management, cookie the item's node
  QxRequestPtr request;  // the same
  const QxFeedingRuleNode* feeding_rule = nullptr;  // null: no children
  const QxPresentationRuleNode* presentation_rule = nullptr;
  bool removed = false;
  bool extra_flag = false;  // not read by the management
  bool listed = false;
  bool listing = false;     // request events of this item are ignored meanwhile
  int32_t visible = 2;      // 1 shown, 0 hidden, 2 not evaluated
  int32_t may_have_children = 2;  // 1, 0, 2 not asked
  int32_t visible_children = -1;  // -1 before the first listing
};

// A node of the items tree: the item, its parent and its children sorted by
// the parent's presentation rule.
class QxObjectTreeNode {
 public:
  struct ChildOrder {
    QxGuiTemplatedObjectManagement* management = nullptr;
    QxObjectTreeNode* parent = nullptr;
    int compare(QxObjectTreeNode* a, QxObjectTreeNode* b) const;
  };
  using Children = QelRBTree<QxObjectTreeNode*, ChildOrder>;

  QxObjectTreeNode(QxGuiTemplatedObjectManagement* management, QxObjectTreeNode* parent)
      : m_parent(parent), m_children(ChildOrder{management, this}) {}
  ~QxObjectTreeNode();
  QxObjectTreeNode(const QxObjectTreeNode&) = delete;
  QxObjectTreeNode& operator=(const QxObjectTreeNode&) = delete;

  SQxObjectTreeItem item;

  QxObjectTreeNode* parent() const { return m_parent; }
  QxObjectTreeNode* first_child() const;
  QxObjectTreeNode* last_child() const;
  QxObjectTreeNode* next_sibling() const;
  QxObjectTreeNode* previous_sibling() const;
  uint32_t child_count() const { return m_children.count(); }
  // The next node in pre-order within the subtree of bound (null: the
  // whole tree); null at the end.
  QxObjectTreeNode* next_in_pre_order(const QxObjectTreeNode* bound = nullptr, bool into_children = true) const;

 private:
  friend class QxGuiTemplatedObjectManagement;

  QxObjectTreeNode* m_parent;
  Children m_children;
  Children::Node* m_place = nullptr;  // this node's place among its parent's children
};

class QxObjectTree {
 public:
  QxObjectTreeNode* root() const { return m_root.get(); }

 private:
  friend class QxGuiTemplatedObjectManagement;
  std::unique_ptr<QxObjectTreeNode> m_root;
};

class QxGuiTemplatedObjectManagement : public QxGuiObjectManagement {
 public:
  using Iterator = QxObjectTreeIterator;

  // Turns view events into controller calls on item iterators.
  class ViewEventsProxy final : public QxGuiObjectManagement::ViewEvents {
   public:
    ViewEventsProxy() = default;
    ViewEventsProxy(QxTreeController* controller, QxGuiTemplatedObjectManagement* management)
        : m_controller(controller), m_management(management) {}
    std::unique_ptr<SQxMenu> context_menu(ViewContext view, QxItemKey key) override;
    QelVariant execute_command(ViewContext view, int32_t id) override;
    bool is_command_enabled(ViewContext view, int32_t a, int32_t b) override;
    void item_expanded(ViewContext view, QxItemKey key, uintptr_t) override;
    void item_collapsed(ViewContext view, QxItemKey key, uintptr_t) override;
    void item_event(ViewContext view, QxItemKey key, uintptr_t) override;
    void selection_changed(ViewContext view, QxItemKey key, uintptr_t) override;
    void item_deleted(ViewContext view, QxItemKey key, uintptr_t) override;
    void get_tooltip(ViewContext view, QxItemKey key, uintptr_t, int32_t column, QelDescStr& text, bool& use_text,
                     bool& use_cell_text) override;
    void begin_label_edit(ViewContext view, QxItemKey key, uintptr_t, int32_t column, bool& allowed,
                          bool& skip) override;
    void end_label_edit(ViewContext view, QxItemKey key, uintptr_t, int32_t column, const QelDescStr& label,
                        bool& skip) override;
    void begin_drag(ViewContext view, QxItemKey key, uintptr_t, bool left, bool& allowed, bool& skip) override;
    void item_event_with_flags(ViewContext view, QxItemKey key, int32_t value, bool& first, bool& second) override;

   private:
    QxTreeController::SContext context(ViewContext view) const { return {m_management, view}; }
    int32_t column_id(ViewContext view, int32_t column) const;

    QxTreeController* m_controller = nullptr;
    QxGuiTemplatedObjectManagement* m_management = nullptr;
  };

  class Visitor;

  QxGuiTemplatedObjectManagement();
  QxGuiTemplatedObjectManagement(int32_t first_setting, int32_t second_setting);
  ~QxGuiTemplatedObjectManagement() override;

  // --- request events and property changes ---
  void on_property_changed(QelWatcherBase* link, int32_t property) override;
  void on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) override;
  void on_request_complete(QelWatcherBase* link) override;

  // --- the management's operations ---
  void clear() override;
  void resort_all() override { resort(root_iterator()); }
  const Columns& get_columns(ViewContext view) override;
  std::optional<QelColour> get_text_colour(ViewContext view, QxItemKey key, int32_t argument) override;
  std::optional<QelColour> get_background_colour(ViewContext view, QxItemKey key, int32_t argument) override;
  [[nodiscard]] int32_t unsupported_operation(int32_t, int32_t) override { return QEL_ERR_NOT_IMPLEMENTED; }
  [[nodiscard]] int32_t refresh(VqUserInterface* ui) override;
  void refresh_listings(const QxSelectionList* pairs, double date, QxObject* request_context,
                        VqUserInterface* ui) override;
  void set_layout_mode(ViewContext, int32_t mode) override { m_layout_mode = mode; }
  int32_t get_layout_mode(ViewContext) override { return m_layout_mode; }
  void set_display_mode(ViewContext, int32_t) override {}
  int32_t get_display_mode(ViewContext) override { return m_display_mode; }
  int32_t has_children(ViewContext view, QxItemKey key) override;
  bool may_have_children(ViewContext view, QxItemKey key) override;
  QxItemKey get_root(ViewContext) override { return root_iterator().key(); }
  QelDescStr get_cell_text(ViewContext view, QxItemKey key, int32_t column) override;
  int32_t get_cell_image(ViewContext view, QxItemKey key, int32_t column) override;
  [[nodiscard]] int32_t get_first_child(ViewContext view, QxItemKey key, int32_t mode, VqUserInterface* ui,
                                        QxItemKey& child) override;
  [[nodiscard]] int32_t get_next_sibling(ViewContext view, QxItemKey key, int32_t mode, VqUserInterface* ui,
                                         QxItemKey& sibling) override;
  QxItemKey get_parent(ViewContext view, QxItemKey key) override;
  uint32_t get_cell_style(ViewContext view, QxItemKey key, int32_t column) override;
  bool negative_query(int32_t, int32_t) override { return false; }
  int32_t compare(ViewContext view, QxItemKey a, QxItemKey b) override;
  void rebuild_images() override;

  // --- rules and root ---
  // The management's own rule trees (owners fill the root rules).
  QxFeedingRuleNode& feeding_rules() { return *m_feeding_rules; }
  QxPresentationRuleNode& presentation_rules() { return *m_presentation_rules; }
  // Takes the caller's feeding rules (the caller's tree gets a fresh default
  // root) and a copy of the root object; the tree takes them at the next
  // build. Call it only while the tree holds nothing but its unlisted root.
  void set_root(std::unique_ptr<QxFeedingRuleNode>& rules, const QxObjectPtr& root);
  void set_root(const QxObjectPtr& root);
  void set_presentation_rules(std::unique_ptr<QxPresentationRuleNode>& rules);
  static void reset_feeding_rules(std::unique_ptr<QxFeedingRuleNode>& rules);
  static void reset_presentation_rules(std::unique_ptr<QxPresentationRuleNode>& rules);

  // false: one more level of deferral; true: one level less (at 0 the
  // queued removals are erased in their order).
  // The freshness date the feeders are given when items are listed (no
  // date: whatever they hold may do).
  void set_listing_date(double date) { m_listing_date = date; }
  void defer_updates(bool end);
  int32_t deferral_depth() const { return m_deferral_depth; }
  uint32_t pending_removals() const { return m_removal_queue.count(); }

  // --- items ---
  const QxObjectTree& items() const { return m_items; }
  Iterator root_iterator() const { return {&m_items, m_items.root()}; }
  Iterator find_object(QxItemKey key) const { return {&m_items, reinterpret_cast<QxObjectTreeNode*>(key)}; }
  QxObjectPtr get_object_ptr(QxItemKey key) const;
  Iterator locate_object(QxObject* object) const;

  // Lists an item (modes as get_first_child's); a result code, errors of
  // the request in status. newly_listed tells whether this call started
  // the listing. A feeder's error is thrown as a QelError.
  [[nodiscard]] int32_t list_item(const Iterator& item, int32_t mode, VqUserInterface* ui, QxRequestStatus& status,
                                  QxObject* request_context = nullptr, bool* newly_listed = nullptr);
  // list_item on the item and every later item of its subtree (which grows
  // as they are listed); the first error code ends it.
  [[nodiscard]] int32_t list_subtree(const Iterator& item, int32_t mode, VqUserInterface* ui,
                                     QxObject* request_context = nullptr);
  // Whether a walk may go into the item's children without waiting.
  bool children_settled(const Iterator& item, int32_t mode, QxObject* request_context);
  // Components separated by "/"; with a separator the first one names the
  // root and is skipped. QEL_ERR_INCOMPLETE_PATH for a component without a
  // child whose text property equals it.
  [[nodiscard]] int32_t find_by_path(const QelDescStr& path, VqUserInterface* ui, int32_t mode,
                                     QxObject* request_context, Iterator& found, int32_t property, int32_t side);
  void reevaluate_visibility(bool post_order);
  void resort(const Iterator& item);
  // The menu of the selection of the view: the union of the items' commands
  // and of the selection's.
  std::unique_ptr<SQxMenu> popup_actions_menu(QxTreeController* controller, ViewContext view);

  // Visibility: see the header comment of the source.
  void set_visible(const Iterator& item, int32_t visible, bool notify);
  void evaluate_visibility(const Iterator& item, ViewContext view, bool forced, bool notify);
  // The column at a view's index, null when there is none.
  const SColumn* column_at(ViewContext view, int32_t column);
  // Inserts a child for the object; the end when the parent shows it already.
  Iterator insert_child(const Iterator& parent, const QxObjectPtr& object);

 protected:
  // Where the text of a removal that finds nothing goes (the debug log).
  virtual void debug_output(const wxString& text);

 private:
  friend class QxObjectTreeNode;

  void make_root();
  void erase(QxObjectTreeNode* node);
  void flush_removals();
  void revive(QxObjectTreeNode* parent, const QxObjectPtr& object);
  QxObjectTreeNode* child_showing(QxObjectTreeNode* parent, const QxObjectPtr& object);
  SFeedingContext feeding_context(const SQxObjectTreeItem& item, VqUserInterface* ui, QxObject* request_context);
  // list_item's own work for one item that has a feeding rule, once the
  // items above it are listed (status and newly_listed cleared by the caller).
  [[nodiscard]] int32_t list_one_item(const Iterator& item, int32_t mode, VqUserInterface* ui, QxRequestStatus& status,
                                      QxObject* request_context, bool* newly_listed);
  SPresentationContext presentation_context(const QxObjectTreeNode* node, ViewContext view);
  // The presenter of an item's rule with its context (null without one).
  QxTreePresenter* presenter_of(QxItemKey key, ViewContext view, SPresentationContext& context);
  QxItemKey first_shown(QxObjectTreeNode* candidate, ViewContext view);
  int compare_children(QxObjectTreeNode* parent, QxObjectTreeNode* a, QxObjectTreeNode* b);
  void assign_rules(QxObjectTreeNode* parent, QxObjectTreeNode* node);
  int32_t wait_for_listing(QxObjectTreeNode* node, VqUserInterface* ui, QxRequestStatus& status,
                           QxObject* request_context);
  Iterator it(QxObjectTreeNode* node) const { return {&m_items, node}; }
  static QxObjectTreeNode* node_of(QelWatcherBase* link) {
    return link ? reinterpret_cast<QxObjectTreeNode*>(link->owner_word) : nullptr;
  }

  int32_t m_layout_mode = 0;
  double m_listing_date = QX_NO_DATE;
  std::unique_ptr<QxFeedingRuleNode> m_feeding_rules = std::make_unique<QxFeedingRuleNode>();
  std::unique_ptr<QxPresentationRuleNode> m_presentation_rules = std::make_unique<QxPresentationRuleNode>();
  QxObjectTree m_items;
  QxObjectPtr m_root_object;
  int32_t m_deferral_depth = 0;
  CQELList<Iterator> m_removal_queue;
};

// Holds one deferral level of a management (none for null) for a scope.
class ObjectManagementUpdateGuard {
 public:
  explicit ObjectManagementUpdateGuard(QxGuiTemplatedObjectManagement* management = nullptr) { hold(management); }
  ~ObjectManagementUpdateGuard() { release(); }
  ObjectManagementUpdateGuard(const ObjectManagementUpdateGuard&) = delete;
  ObjectManagementUpdateGuard& operator=(const ObjectManagementUpdateGuard&) = delete;

  void hold(QxGuiTemplatedObjectManagement* management) {
    release();
    if (!management) return;
    management->defer_updates(false);
    m_management = management;
  }
  void release() {
    if (QxGuiTemplatedObjectManagement* management = std::exchange(m_management, nullptr))
      management->defer_updates(true);
  }
  bool holds() const { return m_management != nullptr; }

 private:
  QxGuiTemplatedObjectManagement* m_management = nullptr;
};
