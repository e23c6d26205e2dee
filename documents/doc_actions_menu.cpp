/*
 * Collects commands into sorted trees, merges the trees of several objects and turns the outcome
 * into menu entries. QxCommandCombiner::add copies the first tree whole; later ones are merged in
 * or strike out what they lack. The combiner's counts are keyed by pointers into its own tree, so
 * nodes and counts must change together. build_actions_menu walks a finished tree through
 * append_commands, which calls itself for sub-menus.
 */
#include "documents/doc_actions_menu.h"

#include <vector>

#include "foundation/core/qel_translate.h"

namespace {

QelDescStr upper_case(const QelDescStr& text) {
  QelDescStr folded(text);
  if (!folded.make_upper()) return text;  // no memory for the folded copy: compare as it is
  return folded;
}

}  // namespace

// Labels are folded only when the sort weights tie. With equal weights and ids, "Open" and "OPEN"
// give 0, so the sorted tree takes them for one entry even if their flags or bitmaps differ.
int SQxCommand::Comparator::compare(const SQxCommand& a, const SQxCommand& b) {
  if (a.order != b.order) return a.order < b.order ? -1 : 1;
  if (const int32_t by_label = upper_case(a.label).compare(upper_case(b.label)); by_label != 0) return by_label;
  if (a.id != b.id) return a.id < b.id ? -1 : 1;
  return 0;
}

QxCommandNode* qx_add_command(QxCommandNode& parent, const SQxCommand& command) {
  // An equal entry already there stays as it is: its flags and bitmap are not updated from the new
  // command.
  if (parent.find_child(command)) return nullptr;
  return parent.new_child(command);
}

// --- combining --------------------------------------------------------------------------------

void QxCommandCombiner::count_all(const QxCommandNode& node, uint32_t count) {
  for (auto it = node.begin_children(); it != node.end_children(); ++it) {
    const QxCommandNode* child = QxCommandNode::of(*it);
    (void)m_counts.insert_if_absent(Key{child}, count);
    count_all(*child, count);
  }
}

void QxCommandCombiner::copy_below(QxCommandNode& into, const QxCommandNode& from) {
  // Walks from the target up to the root, as copying a node below itself would keep adding to what
  // is still being copied.
  for (const QxCommandNode* up = &into; up; up = up->parent())
    if (up == &from) throw 1;
  QxCommandNode* copy = into.new_child(from.item);
  (void)m_counts.insert_if_absent(Key{copy}, 1);
  for (auto it = from.begin_children(); it != from.end_children(); ++it) copy_below(*copy, *QxCommandNode::of(*it));
}

void QxCommandCombiner::combine(QxCommandNode& into, const QxCommandNode& from) {
  std::vector<const QxCommandNode*> children;
  // The children are listed before anything is inserted, so new nodes cannot disturb the walk.
  for (auto it = from.begin_children(); it != from.end_children(); ++it) children.push_back(QxCommandNode::of(*it));
  for (const QxCommandNode* child : children) {
    if (QxCommandNode* same = into.find_child(child->item))
      combine(*same, *child);
    else
      copy_below(into, *child);
  }
}

void QxCommandCombiner::intersect(const QxCommandNode& from) {
  // Each entry of the combined tree counts once per tree that has it.
  std::vector<const QxCommandNode*> pending{&from};
  CQELDictionary<const QxCommandNode*, bool> seen(11);
  while (!pending.empty()) {
    const QxCommandNode* node = pending.back();
    pending.pop_back();
    for (auto it = node->begin_children(); it != node->end_children(); ++it) {
      const QxCommandNode* child = QxCommandNode::of(*it);
      pending.push_back(child);
      // The lookup ignores the position in the tree, so a command in another sub-menu counts too.
      // Two separators of one tree find the same cell, and seen lets it rise only once.
      auto* cell = m_counts.find(Key{child});
      if (cell && seen.insert_if_absent(cell->key.node, true)) ++cell->value;
    }
  }
}

void QxCommandCombiner::prune(QxCommandNode& node, uint32_t wanted, std::vector<std::unique_ptr<QxCommandNode>>& removed) {
  std::vector<QxCommandNode*> children;
  for (auto it = node.begin_children(); it != node.end_children(); ++it) children.push_back(QxCommandNode::of(*it));
  for (QxCommandNode* child : children) {
    const uint32_t* count = m_counts.find_value(Key{child});
    // A node that falls short takes its whole subtree with it, common commands included.
    if (!count || *count != wanted)
      removed.push_back(node.detach_child(child));
    else
      prune(*child, wanted, removed);
  }
}

void QxCommandCombiner::add(const QxCommandNode& tree) {
  if (m_trees_added == 0) {
    m_tree.item = tree.item;
    for (auto it = tree.begin_children(); it != tree.end_children(); ++it) copy_below(m_tree, *QxCommandNode::of(*it));
  } else if (m_mode == Mode::union_of) {
    combine(m_tree, tree);
  } else {
    // After the first tree the counts are 1. Entries the second tree has rise to 2, the count
    // wanted; the others stay at 1 and are pruned. The rebuild writes 2 again, ready for a third
    // tree.
    intersect(tree);
    // Entries that share a key (the separators, a command in two sub-menus)
    // share one count: the dictionary is rebuilt from what stays, so that
    // removing one of them keeps the count of the others. The removed nodes
    // live until then, as the dictionary's keys may point into them.
    std::vector<std::unique_ptr<QxCommandNode>> removed;
    prune(m_tree, m_trees_added + 1, removed);
    m_counts.remove_all();
    count_all(m_tree, m_trees_added + 1);
  }
  ++m_trees_added;
}

// --- menus ------------------------------------------------------------------------------------

void append_commands(SQxMenu& menu, const QxCommandNode& node, bool several) {
  bool after_separator = false;
  for (auto it = node.begin_children(); it != node.end_children(); ++it) {
    const QxCommandNode* child = QxCommandNode::of(*it);
    const SQxCommand& command = child->item;
    SQxMenuEntry entry;
    entry.id = command.id;
    entry.text = several ? command.label_several : command.label;
    // Children are tested before the label, so a node with children becomes a sub-menu even when
    // its label is empty.
    if (child->child_count() > 0) {
      entry.submenu = std::make_unique<SQxMenu>();
      append_commands(*entry.submenu, *child, several);
      entry.bitmap = command.bitmap;
    } else if (command.label.is_empty()) {
      if (after_separator) continue;
      entry.kind = SQxMenuEntry::Kind::separator;
      entry.text = QelDescStr();
    } else {
      entry.kind = command.check_item   ? SQxMenuEntry::Kind::check
                   : command.radio_item ? SQxMenuEntry::Kind::radio
                                        : SQxMenuEntry::Kind::normal;
      if (entry.kind == SQxMenuEntry::Kind::normal) entry.bitmap = command.bitmap;
      entry.enabled = command.enabled;
      entry.checked = entry.kind == SQxMenuEntry::Kind::check && command.checked;
    }
    after_separator = entry.kind == SQxMenuEntry::Kind::separator;
    menu.entries.push_back(std::move(entry));
  }
}

void build_actions_menu(const QxCommandNode& tree, bool several, SQxMenu& menu) {
  append_commands(menu, tree, several);
  // A menu that came in with entries gets no placeholder, even if the tree added nothing.
  if (!menu.entries.empty()) return;
  SQxMenuEntry entry;
  entry.text = qel_translate(several ? u"No common action available" : u"No action available");
  menu.entries.push_back(std::move(entry));
}

std::unique_ptr<SQxMenu> build_actions_menu(const QxCommandNode& tree, bool several) {
  auto menu = std::make_unique<SQxMenu>();
  build_actions_menu(tree, several, *menu);
  return menu;
}
