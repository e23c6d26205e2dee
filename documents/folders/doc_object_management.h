#pragma once
// The model side of managed tree-list views. A view asks its management for
// the root, the children of an item, each cell's text, image, colours and
// style and the columns, and reports what the user does through ViewEvents;
// the management tells every attached view what changed through Events.
//
// Items are named by keys: pointer-sized values (the node of the item in the
// management's tree), valid while the item stays in the tree; 0 is no item.
// Keys are uintptr_t throughout so that no caller truncates a node address.
//
// Colours are QelColour; "the default colour" is an empty optional. Menus
// are descriptions (documents/doc_actions_menu.h). Everything here runs on
// the GUI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "documents/doc_actions_menu.h"
#include "documents/folders/doc_feeders.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_storage.h"
#include "foundation/core/qel_tree_node.h"
#include "foundation/text/qel_codecs.h"
#include "script/qel_variant.h"

using QxItemKey = uintptr_t;

// What a command answers when it has no answer of its own.
inline QelVariant qx_undefined_variant() {
  QelVariant value;
  value.reset();
  return value;
}

class QxGuiObjectManagement;
class QxObjectTree;
class QxObjectTreeNode;

// A position of a managed object tree: the tree and the node (null: the end).
struct QxObjectTreeIterator {
  const QxObjectTree* tree = nullptr;
  QxObjectTreeNode* node = nullptr;

  bool at_end() const { return node == nullptr; }
  QxItemKey key() const { return reinterpret_cast<QxItemKey>(node); }
  friend bool operator==(const QxObjectTreeIterator& a, const QxObjectTreeIterator& b) { return a.node == b.node; }
};

// One selected row: its key and whether its whole subtree is meant.
struct SQxSelectedItem {
  QxItemKey key = 0;
  bool with_descendants = false;
  friend bool operator==(const SQxSelectedItem& a, const SQxSelectedItem& b) {
    return a.key == b.key && a.with_descendants == b.with_descendants;
  }
};
using QxSelectionList = std::vector<SQxSelectedItem>;

class QxGuiObjectManagement : public IQxRequestEvents {
 public:
  // What a view tells the management about itself: the first argument of
  // every call made for a view (null for calls made for none).
  struct Events;
  struct SViewContext {
    int32_t owner = 0;
    Events* events = nullptr;
  };
  using ViewContext = const SViewContext*;

  // A column: the view lays its header out from it (a width unit is 5
  // pixels, -1 is 100 pixels).
  struct SColumn {
    static constexpr int32_t pixels_per_unit = 5;
    static constexpr int32_t default_pixels = 100;

    QelDescStr header;
    QelDescStr name;
    QelDescStr empty_row_text;  // the text of the column when no item is asked about
    int32_t width = -1;
    int32_t id = 0;
    bool shows_image = false;
    bool tree_column = false;
    bool editable = false;
    int32_t format = 0;         // alignment flags of the view's column (512: right)

    int32_t width_in_pixels() const { return width == -1 ? default_pixels : width * pixels_per_unit; }
  };
  using Columns = CombStorage<SColumn>;

  // One per attached view.
  struct Events {
    virtual void reset() = 0;
    virtual void reload() = 0;
    // The management goes: remove yourself from its views and forget it.
    virtual void detach(QxGuiObjectManagement* management) = 0;
    virtual void display_mode_changed() = 0;
    // Shown: insert the row under the parent right after the previous
    // sibling's row (first under the parent when it is 0); else remove it.
    virtual void item_visibility_changed(QxItemKey item, QxItemKey parent, bool shown, QxItemKey previous) = 0;
    virtual void item_changed(QxItemKey item) = 0;
    virtual void freeze() = 0;
    virtual void thaw() = 0;
    virtual void get_selection(QxSelectionList& selection) = 0;
    virtual void set_selection(const QxSelectionList& selection) = 0;
    virtual void children_reordered(QxItemKey parent, const std::vector<QxItemKey>& children) = 0;

   protected:
    ~Events() = default;
  };

  // What a view sends; every operation has its default.
  struct ViewEvents {
    virtual std::unique_ptr<SQxMenu> context_menu(ViewContext, QxItemKey) { return nullptr; }
    // -1 activates the item, 5038 is the Delete key.
    virtual QelVariant execute_command(ViewContext, int32_t) { return qx_undefined_variant(); }
    virtual bool is_command_enabled(ViewContext, int32_t, int32_t) { return false; }
    virtual void item_expanded(ViewContext, QxItemKey, uintptr_t /*view_item*/) {}
    virtual void item_collapsed(ViewContext, QxItemKey, uintptr_t) {}
    virtual void item_event(ViewContext, QxItemKey, uintptr_t) {}
    virtual void selection_changed(ViewContext, QxItemKey, uintptr_t) {}
    virtual void item_deleted(ViewContext, QxItemKey, uintptr_t) {}
    virtual void get_tooltip(ViewContext, QxItemKey, uintptr_t, int32_t /*column*/, QelDescStr& /*text*/,
                             bool& use_text, bool& use_cell_text) {
      use_text = false;
      use_cell_text = true;
    }
    virtual void begin_label_edit(ViewContext, QxItemKey, uintptr_t, int32_t, bool& allowed, bool& skip) {
      allowed = false;
      skip = true;
    }
    virtual void end_label_edit(ViewContext, QxItemKey, uintptr_t, int32_t, const QelDescStr&, bool& skip) {
      skip = true;
    }
    virtual void begin_drag(ViewContext, QxItemKey, uintptr_t, bool /*left*/, bool& allowed, bool& skip) {
      allowed = false;
      skip = true;
    }
    virtual void item_event_with_flags(ViewContext, QxItemKey, int32_t, bool& first, bool& second) {
      first = false;
      second = true;
    }

   protected:
    ~ViewEvents() = default;
  };

  QxGuiObjectManagement() = default;
  QxGuiObjectManagement(int32_t first_setting, int32_t second_setting)
      : m_first_setting(first_setting), m_second_setting(second_setting) {}
  // Detaches the views, first attached first (each removes itself).
  virtual ~QxGuiObjectManagement();
  QxGuiObjectManagement(const QxGuiObjectManagement&) = delete;
  QxGuiObjectManagement& operator=(const QxGuiObjectManagement&) = delete;

  // Every view resets.
  virtual void clear();
  virtual void resort_all() = 0;
  virtual const Columns& get_columns(ViewContext view) = 0;
  virtual std::optional<QelColour> get_text_colour(ViewContext, QxItemKey, int32_t /*argument*/) { return {}; }
  virtual std::optional<QelColour> get_background_colour(ViewContext, QxItemKey, int32_t) { return {}; }
  [[nodiscard]] virtual int32_t unsupported_operation(int32_t first, int32_t second) = 0;
  // Builds the tree the first time; a result code.
  [[nodiscard]] virtual int32_t refresh(VqUserInterface* ui) = 0;
  // Null pairs: the whole tree.
  virtual void refresh_listings(const QxSelectionList* pairs, double date, QxObject* request_context,
                                VqUserInterface* ui) = 0;
  virtual void set_layout_mode(ViewContext view, int32_t mode) = 0;
  virtual int32_t get_layout_mode(ViewContext view) = 0;
  // Every view hears of it, then the mode is stored.
  virtual void set_display_mode(ViewContext view, int32_t mode);
  virtual int32_t get_display_mode(ViewContext view) = 0;
  // 0 no, 1 yes, 2 not known yet.
  virtual int32_t has_children(ViewContext view, QxItemKey key) = 0;
  virtual bool may_have_children(ViewContext view, QxItemKey key) = 0;
  virtual QxItemKey get_root(ViewContext view) = 0;
  virtual QelDescStr get_cell_text(ViewContext view, QxItemKey key, int32_t column) = 0;
  virtual int32_t get_cell_image(ViewContext view, QxItemKey key, int32_t column) = 0;
  // Listing modes: 0 only find out whether the item may have children, 1
  // start listing, 2 list and wait, 3 as 2 and judge visibility.
  [[nodiscard]] virtual int32_t get_first_child(ViewContext view, QxItemKey key, int32_t mode, VqUserInterface* ui,
                                                QxItemKey& child) = 0;
  [[nodiscard]] virtual int32_t get_next_sibling(ViewContext view, QxItemKey key, int32_t mode, VqUserInterface* ui,
                                                 QxItemKey& sibling) = 0;
  virtual QxItemKey get_parent(ViewContext view, QxItemKey key) = 0;
  virtual uint32_t get_cell_style(ViewContext view, QxItemKey key, int32_t column) = 0;
  virtual bool negative_query(int32_t first, int32_t second) = 0;
  virtual int32_t compare(ViewContext view, QxItemKey a, QxItemKey b) = 0;
  virtual void rebuild_images() {}
  virtual void reserved() {}

  // The views, in attachment order.
  void attach_view(Events* view) { m_views.push_back(view); }
  void detach_view(Events* view);
  const CQELList<Events*>& views() const { return m_views; }

  // Each calls one Events operation on every view, in attachment order.
  void notify_item_visibility(QxItemKey item, QxItemKey parent, bool shown, QxItemKey previous);
  void notify_item_changed(QxItemKey item);
  void notify_children_order(QxItemKey parent, const std::vector<QxItemKey>& children);
  void freeze_views();
  void thaw_views();

  // The image list the views share: image names with their indexes.
  struct SImage {
    QelDescStr name;
    int32_t index = 0;
  };
  std::vector<SImage>& images() { return m_images; }

  int32_t first_setting() const { return m_first_setting; }
  int32_t second_setting() const { return m_second_setting; }
  bool third_setting() const { return m_third_setting; }

 protected:
  int32_t m_display_mode = 2;

 private:
  int32_t m_first_setting = 0;
  CQELList<Events*> m_views;
  std::vector<SImage> m_images;
  int32_t m_second_setting = 0;
  bool m_third_setting = false;
};

using SPresentationView = QxGuiObjectManagement::SViewContext;

// The receiver of view events (the folder coordinator, the history panel).
class QxTreeController {
 public:
  struct SContext {
    QxGuiObjectManagement* management = nullptr;
    QxGuiObjectManagement::ViewContext view = nullptr;
  };
  using It = const QxObjectTreeIterator&;

  virtual void item_expanded(const SContext&, It) {}
  virtual void item_collapsed(const SContext&, It) {}
  virtual void item_event(const SContext&, It) {}
  virtual void selection_changed(const SContext&, It) {}
  virtual void item_deleted(const SContext&, It) {}
  virtual void get_tooltip(const SContext&, It, int32_t /*column_id*/, QelDescStr& /*text*/, bool& use_text,
                           bool& use_cell_text) {
    use_text = false;
    use_cell_text = true;
  }
  virtual void begin_label_edit(const SContext&, It, int32_t, bool& /*allowed*/, bool& skip) { skip = true; }
  virtual void end_label_edit(const SContext&, It, int32_t, const QelDescStr&, bool& skip) { skip = true; }
  virtual void begin_drag(const SContext&, It, bool /*left*/, bool& allowed, bool& skip) {
    allowed = false;
    skip = true;
  }
  virtual void item_event_with_flags(const SContext&, It, int32_t, bool& first, bool& second) {
    first = false;
    second = true;
  }
  virtual std::unique_ptr<SQxMenu> context_menu(const SContext&, It) { return nullptr; }
  virtual QelVariant execute_command(const SContext&, int32_t) { return qx_undefined_variant(); }
  virtual bool is_command_enabled(const SContext&, int32_t, int32_t) { return false; }
  // Four operations no view calls.
  virtual void get_counts(const SContext&, int32_t& a, int32_t& b, int32_t& c, int32_t& d) { a = b = c = d = 0; }
  [[nodiscard]] virtual int32_t unsupported_query(const SContext&) { return QEL_ERR_NOT_SUPPORTED; }
  virtual void unused_notification(const SContext&) {}
  virtual QxObjectPtr object_query(const SContext&) { return QxObjectPtr(); }
  // The commands of one item, and of a whole selection.
  virtual void add_item_actions(const SContext& context, It item, QxCommandNode& commands) = 0;
  virtual void add_selection_actions(const SContext& context, const QxSelectionList& selection,
                                     QxCommandNode& commands) = 0;

 protected:
  ~QxTreeController() = default;
};

// A selection kept as rules over the management's tree, so that it stays
// right while rows are listed, hidden or listed again. A rule node's children
// are the rules of descendants (ancestors between get rules of their own).
class ObjectListDynamicSelection {
 public:
  struct SInOrExclusion {
    QxItemKey key = 0;
    bool include_item = false;
    bool include_descendants = false;
  };
  using RuleNode = QelListTreeNode<SInOrExclusion>;

  explicit ObjectListDynamicSelection(QxGuiObjectManagement* management) : m_management(management) {}
  ObjectListDynamicSelection(const ObjectListDynamicSelection&) = delete;
  ObjectListDynamicSelection& operator=(const ObjectListDynamicSelection&) = delete;

  void set_state(QxItemKey key, bool selected, bool recursive);
  void include(QxItemKey key, bool recursive) { set_state(key, true, recursive); }
  void include_all(const QxSelectionList& pairs);
  void clear();
  // The selection as (key, whole subtree) pairs. A rule that excludes its
  // item but includes its descendants and has no child rules lists each
  // known child of its item with its whole subtree.
  void collect(QxSelectionList& out, bool clear_first) const;

  const RuleNode& rules() const { return *m_rules; }
  const RuleNode* rule_of(QxItemKey key) const;

 private:
  void collect_rule(const RuleNode& rule, QxSelectionList& out) const;
  void forget_below(RuleNode& rule);

  QxGuiObjectManagement* m_management;
  std::unique_ptr<RuleNode> m_rules = std::make_unique<RuleNode>();
  CQELDictionary<QxItemKey, RuleNode*> m_index{11};
};
