/*
 * Relays changes of a managed tree to the attached views, and keeps a selection as a sparse tree
 * of include and exclude rules. set_state adds or changes rules, walking up the management's tree
 * for the nearest ancestor that has one; collect walks back down and turns the rules into pairs.
 * The index maps item keys to nodes owned by the rule tree, so both must change together.
 */
#include "documents/folders/doc_object_management.h"

#include <deque>

#include "foundation/io/qel_user_interface.h"

QxGuiObjectManagement::~QxGuiObjectManagement() {
  // Starts from the front each time instead of iterating, because detach is expected to remove the
  // view from this very list.
  while (!m_views.is_empty()) {
    Events* view = *m_views.begin();
    view->detach(this);
    // A view that did not remove itself is forgotten here.
    if (!m_views.is_empty() && *m_views.begin() == view) m_views.erase(m_views.begin());
  }
}

void QxGuiObjectManagement::clear() {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->reset();
}

void QxGuiObjectManagement::set_display_mode(ViewContext /*view*/, int32_t mode) {
  // During these calls m_display_mode still holds the old mode.
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->display_mode_changed();
  m_display_mode = mode;
}

void QxGuiObjectManagement::detach_view(Events* view) {
  // Only the first match goes, and the loop ends there because the iterator is spent; an unknown
  // view changes nothing.
  for (auto it = m_views.begin(); it != m_views.end(); ++it)
    if (*it == view) {
      m_views.erase(it);
      return;
    }
}

void QxGuiObjectManagement::notify_item_visibility(QxItemKey item, QxItemKey parent, bool shown,
                                                   QxItemKey previous) {
  for (auto it = m_views.begin(); it != m_views.end(); ++it)
    (*it)->item_visibility_changed(item, parent, shown, previous);
}

void QxGuiObjectManagement::notify_item_changed(QxItemKey item) {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->item_changed(item);
}

void QxGuiObjectManagement::notify_children_order(QxItemKey parent, const std::vector<QxItemKey>& children) {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->children_reordered(parent, children);
}

void QxGuiObjectManagement::freeze_views() {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->freeze();
}

void QxGuiObjectManagement::thaw_views() {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) (*it)->thaw();
}

// --- the dynamic selection ----------------------------------------------------------------------

const ObjectListDynamicSelection::RuleNode* ObjectListDynamicSelection::rule_of(QxItemKey key) const {
  RuleNode* const* rule = m_index.find_value(key);
  return rule ? *rule : nullptr;
}

// Index entries go before the nodes they point to are freed. The rule itself keeps its node and
// entry.
void ObjectListDynamicSelection::forget_below(RuleNode& rule) {
  for (auto it = rule.begin_children(); it != rule.end_children(); ++it) {
    RuleNode* child = RuleNode::of(*it);
    forget_below(*child);
    (void)m_index.remove(child->item.key);
  }
  while (rule.child_count() > 0) rule.detach_child(RuleNode::of(*rule.begin_children())).reset();
}

void ObjectListDynamicSelection::set_state(QxItemKey key, bool selected, bool recursive) {
  const bool recursive_selected = recursive && selected;
  if (RuleNode** own = m_index.find_value(key)) {
    (*own)->item.include_item = selected;
    if (recursive && (*own)->item.include_descendants != selected) {
      (*own)->item.include_descendants = selected;
      // Rules below are dropped since the new recursive state now speaks for all descendants.
      forget_below(**own);
    }
    return;
  }
  // The ancestors without a rule up to the nearest one with a rule, the
  // topmost first.
  const SPresentationView empty_view;
  std::deque<QxItemKey> ancestors;
  RuleNode* found = nullptr;
  for (QxItemKey up = m_management->get_parent(&empty_view, key); up != 0;
       up = m_management->get_parent(&empty_view, up)) {
    if (RuleNode** rule = m_index.find_value(up)) {
      found = *rule;
      break;
    }
    ancestors.push_front(up);
  }
  const bool inherited = found ? found->item.include_descendants : false;
  // The item already has this state by inheritance, so no rule is stored; deselecting in an empty
  // selection ends here.
  if (inherited == selected) return;
  RuleNode* parent = found;
  if (!found) {
    const QxItemKey top = ancestors.empty() ? key : ancestors.front();
    m_rules->item.key = top;
    *m_index.find_or_insert(top) = m_rules.get();
    if (top == key) {
      m_rules->item = {key, selected, recursive_selected};
      return;
    }
    ancestors.pop_front();
    parent = m_rules.get();
  }
  // Ancestors between get rules repeating what they inherited, so every rule hangs directly under
  // its parent item's rule, as collect_rule needs. Including B with its subtree in an empty
  // selection over R > A > B gives R and A (false, false) and B (true, true).
  for (QxItemKey ancestor : ancestors) {
    parent = parent->new_child({ancestor, inherited, inherited});
    *m_index.find_or_insert(ancestor) = parent;
  }
  RuleNode* own = parent->new_child({key, selected, recursive_selected});
  *m_index.find_or_insert(key) = own;
}

void ObjectListDynamicSelection::include_all(const QxSelectionList& pairs) {
  for (const SQxSelectedItem& pair : pairs) include(pair.key, pair.with_descendants);
}

void ObjectListDynamicSelection::clear() {
  // The index goes first, as it points into the tree replaced next.
  m_index.remove_all();
  m_rules = std::make_unique<RuleNode>();
}

void ObjectListDynamicSelection::collect(QxSelectionList& out, bool clear_first) const {
  if (clear_first) out.clear();
  // Without rules the root node has key 0, which names no item.
  if (m_index.is_empty()) return;
  collect_rule(*m_rules, out);
}

// Lists parents before children. If B is included with its subtree but its child C is excluded,
// the result is (B, false) and (D, true) for another child D.
void ObjectListDynamicSelection::collect_rule(const RuleNode& rule, QxSelectionList& out) const {
  const SInOrExclusion& r = rule.item;
  const bool has_child_rules = rule.child_count() > 0;
  const bool covered = r.include_descendants && !has_child_rules;
  if (r.include_item) out.push_back({r.key, covered});
  // A covered rule whose item is listed speaks for its whole subtree; one
  // whose item is excluded lists the item's children with their subtrees.
  const bool listed_whole = covered && r.include_item;
  const SPresentationView empty_view;
  VqUserInterface* silent = &vq_no_user_interface();
  QxItemKey child = 0;
  // Mode 0 starts no listing. On an error the pairs gathered so far stay in out.
  if (qel_is_error(m_management->get_first_child(&empty_view, r.key, 0, silent, child))) return;
  while (child != 0) {
    const RuleNode* child_rule = has_child_rules ? rule_of(child) : nullptr;
    if (child_rule)
      collect_rule(*child_rule, out);
    else if (!listed_whole && r.include_descendants)
      out.push_back({child, true});
    QxItemKey next = 0;
    if (qel_is_error(m_management->get_next_sibling(&empty_view, child, 0, silent, next))) return;
    child = next;
  }
}
