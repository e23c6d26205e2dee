#pragma once
// Actions menus: the commands a selection of managed objects offers, as a
// sorted tree of SQxCommand, combined over several objects and turned into a
// menu description. The description draws nothing: the GUI makes its menu
// from the entries (ids, texts, bitmap names, kinds, flags, sub-menus).
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_tree_node.h"

// One entry of an actions menu; an empty label makes a separator, a node
// with children a sub-menu (id -1 when the header has no command).
struct SQxCommand {
  int32_t id = -1;
  QelDescStr label;           // the text when one object is concerned
  QelDescStr label_several;   // the text when several are
  QelDescStr bitmap;          // a bitmap resource name, empty for none
  bool enabled = true;
  bool checked = false;       // the state of a check item
  bool check_item = false;
  bool radio_item = false;
  double order = 0;           // sort weight

  SQxCommand() = default;
  SQxCommand(int32_t command_id, double sort_order) : id(command_id), order(sort_order) {}

  // By order, then by label with the case folded to upper case, then by id.
  // Entries that compare equal are one entry.
  struct Comparator {
    static int compare(const SQxCommand& a, const SQxCommand& b);
  };
};

using QxCommandNode = QelSortedTreeNode<SQxCommand, SQxCommand::Comparator>;

// Adds the command below the parent unless an equal entry is there: the new
// node, or null when the command was not added.
QxCommandNode* qx_add_command(QxCommandNode& parent, const SQxCommand& command);

// Combines the command trees of several objects: their union (an entry any
// of them offers) or their intersection (the entries every one offers,
// matched by id and label for several).
class QxCommandCombiner {
 public:
  enum class Mode { union_of, intersection };

  explicit QxCommandCombiner(Mode mode) : m_mode(mode) {}
  QxCommandCombiner(const QxCommandCombiner&) = delete;
  QxCommandCombiner& operator=(const QxCommandCombiner&) = delete;

  // Adds one object's tree. Throws the integer 1 when a union would insert
  // a node below itself (a tree combined into its own subtree).
  void add(const QxCommandNode& tree);

  const QxCommandNode& tree() const { return m_tree; }
  uint32_t trees_added() const { return m_trees_added; }

 private:
  // The dictionary's key: a position of the tree, hashed and compared by
  // its id and label for several.
  struct Key {
    const QxCommandNode* node;
    static uint32_t hash(const Key& key) {
      return QelDescStr::hash(key.node->item.label_several) ^ static_cast<uint32_t>(key.node->item.id);
    }
    bool operator==(const Key& other) const {
      return node->item.id == other.node->item.id && node->item.label_several == other.node->item.label_several;
    }
  };

  void count_all(const QxCommandNode& node, uint32_t count);
  void combine(QxCommandNode& into, const QxCommandNode& from);
  void copy_below(QxCommandNode& into, const QxCommandNode& from);
  void intersect(const QxCommandNode& from);
  void prune(QxCommandNode& node, uint32_t wanted, std::vector<std::unique_ptr<QxCommandNode>>& removed);

  Mode m_mode;
  QxCommandNode m_tree;
  CQELDictionary<Key, uint32_t> m_counts{11};
  uint32_t m_trees_added = 0;
};

// --- menu descriptions --------------------------------------------------------------------------

struct SQxMenu;

struct SQxMenuEntry {
  enum class Kind { normal, check, radio, separator };

  int32_t id = -1;
  QelDescStr text;
  QelDescStr help;
  QelDescStr bitmap;           // a bitmap resource name, empty for none
  Kind kind = Kind::normal;
  bool enabled = true;
  bool checked = false;
  std::unique_ptr<SQxMenu> submenu;  // set for a sub-menu entry
};

struct SQxMenu {
  std::vector<SQxMenuEntry> entries;
};

// Appends the children of node in their order: a child with children as a
// sub-menu, an empty label as a separator (never two in a row at one
// level), every other as an item of its kind with its enabled and check
// state. The texts are the labels for several when several is true.
void append_commands(SQxMenu& menu, const QxCommandNode& node, bool several);

// The menu of a command tree; when it stays empty, one entry -1 with the
// translated "No common action available" (several) or "No action
// available".
void build_actions_menu(const QxCommandNode& tree, bool several, SQxMenu& menu);
std::unique_ptr<SQxMenu> build_actions_menu(const QxCommandNode& tree, bool several);
