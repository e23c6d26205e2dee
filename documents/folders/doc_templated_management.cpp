/*
 * Keeps a tree of objects that views address by key, and fills it on demand from feeders. Two rule
 * trees steer it: as an item is inserted it is matched to a feeding rule, which says where its
 * children come from, and to a presentation rule, which says how it looks, sorts and shows. Rules
 * and root object have to be set before refresh(), which hands them to the root item and starts
 * the listing. Later changes arrive as request events and pass through the same inserting and
 * visibility code. Removals that come during a deferral wait in a shared queue. View events go
 * through a proxy that turns keys into items for a controller.
 */
#include "documents/folders/doc_templated_management.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_user_interface.h"

namespace {

// Stands in where a decision belongs to the tree and not to one view, such as sorting children or
// matching rules. Some callbacks get a null view instead, so a rule's callbacks must cope with
// both.
const QxGuiObjectManagement::SViewContext kEmptyView;

// Static because get_columns() returns a reference, which must outlive the call.
const QxGuiObjectManagement::Columns& no_columns() {
  static const QxGuiObjectManagement::Columns columns;
  return columns;
}

VqUserInterface* or_silent(VqUserInterface* ui) { return ui ? ui : &vq_no_user_interface(); }

// Without a user interface nobody can cancel, so the work goes on.
bool keeps_going(VqUserInterface* ui) { return !ui || ui->keep_going(); }

// The rules an item may take: with a recursive parent rule the parent's and
// those after it at its level, else the parent rule's children.
template <class Node>
std::vector<const Node*> candidate_rules(const Node* parent_rule) {
  // An empty result means no rule can match, and assign_rules() then leaves the item without one.
  std::vector<const Node*> candidates;
  if (!parent_rule) return candidates;
  // For rules A, B, C at one level with B recursive, an item below a B item may take B or C, but
  // not A. The parent's own rule comes first and so wins when several accept the object.
  if (parent_rule->item.recursive) {
    const Node* level = parent_rule->parent();
    // A recursive rule at the top of its tree has no level to search, so it is its own single
    // candidate.
    if (!level) return {parent_rule};
    bool from_here = false;
    for (auto it = level->begin_children(); it != level->end_children(); ++it) {
      const Node* rule = Node::of(*it);
      from_here = from_here || rule == parent_rule;
      if (from_here) candidates.push_back(rule);
    }
  } else {
    for (auto it = parent_rule->begin_children(); it != parent_rule->end_children(); ++it)
      candidates.push_back(Node::of(*it));
  }
  return candidates;
}

}  // namespace

// --- feeding rules ------------------------------------------------------------------------------

bool STreeFeedingRule::operator==(const STreeFeedingRule& other) const {
  // Two unset rules are equal whatever their other fields hold, and an unset rule never equals a
  // set one.
  if (!is_set() || !other.is_set()) return !is_set() && !other.is_set();
  // Context objects are compared by identity, not by content.
  return id == other.id && feeder == other.feeder && context_object.get() == other.context_object.get() &&
         context_provider == other.context_provider && recursive == other.recursive;
}

QxObjectPtr STreeFeedingRule::get_context_object(const QxObjectPtr& parent) const {
  // A provider takes precedence over the fixed context object and can derive the context from the
  // parent; it is asked anew on every call.
  if (!context_provider) return context_object;
  QxObjectPtr context;
  context_provider(context, parent, *this);
  return context;
}

// --- nodes --------------------------------------------------------------------------------------

int QxObjectTreeNode::ChildOrder::compare(QxObjectTreeNode* a, QxObjectTreeNode* b) const {
  // The order of the children lies with the management, because it depends on the parent's
  // presentation rule. When the outcome of that comparison changes, resort() has to rebuild the
  // container.
  return management->compare_children(parent, a, b);
}

// A node owns its children, though the container holds plain pointers. Deleting a child runs this
// destructor again, so the whole subtree goes.
QxObjectTreeNode::~QxObjectTreeNode() {
  for (auto it = m_children.begin(); !it.is_end(); ++it) delete *it;
}

QxObjectTreeNode* QxObjectTreeNode::first_child() const {
  auto it = m_children.begin();
  return it.is_end() ? nullptr : *it;
}

QxObjectTreeNode* QxObjectTreeNode::last_child() const {
  auto it = m_children.last();
  return it.is_end() ? nullptr : *it;
}

QxObjectTreeNode* QxObjectTreeNode::next_sibling() const {
  // A node has a place only once it is in its parent's container. The root and the probe made by
  // child_showing() have none and therefore no siblings.
  if (!m_place) return nullptr;
  auto* next = m_place->successor();
  return next ? next->value : nullptr;
}

QxObjectTreeNode* QxObjectTreeNode::previous_sibling() const {
  if (!m_place) return nullptr;
  auto* previous = m_place->predecessor();
  return previous ? previous->value : nullptr;
}

// Steps through a subtree without a stack, by climbing to the nearest ancestor that has a next
// sibling. In root(A(C, D), B) the walk from A goes C, D, B; with A as the bound it ends after D,
// because the climb stops at A before A's siblings are tried. With into_children false the node's
// own subtree is skipped.
QxObjectTreeNode* QxObjectTreeNode::next_in_pre_order(const QxObjectTreeNode* bound, bool into_children) const {
  if (into_children)
    if (QxObjectTreeNode* child = first_child()) return child;
  for (const QxObjectTreeNode* node = this; node && node != bound; node = node->parent())
    if (QxObjectTreeNode* next = node->next_sibling()) return next;
  return nullptr;
}

// --- construction -------------------------------------------------------------------------------

QxGuiTemplatedObjectManagement::QxGuiTemplatedObjectManagement() { make_root(); }

QxGuiTemplatedObjectManagement::QxGuiTemplatedObjectManagement(int32_t first_setting, int32_t second_setting)
    : QxGuiObjectManagement(first_setting, second_setting) {
  make_root();
}

QxGuiTemplatedObjectManagement::~QxGuiTemplatedObjectManagement() {
  // The queue refers to nodes and the nodes' pointers name this management as their watcher, so
  // both are emptied in this order while the management is still whole.
  m_removal_queue.clear();
  m_root_object.reset();
  m_items.m_root.reset();
}

void QxGuiTemplatedObjectManagement::make_root() {
  // The old tree is destroyed before the new root is allocated. Every key and iterator into the
  // old tree is void from here on.
  m_items.m_root.reset();
  m_items.m_root = std::make_unique<QxObjectTreeNode>(this, nullptr);
  QxObjectTreeNode* root = m_items.root();
  // An item's key is the address of its node, so it stays valid exactly as long as the node lives.
  const auto key = reinterpret_cast<uintptr_t>(root);
  // Both pointers start out null but already carry the watcher and the key, so an object or
  // request set later is tied to this item.
  root->item.object = QxObjectPtr(nullptr, this, key);
  root->item.request = QxRequestPtr(nullptr, this, key);
}

void QxGuiTemplatedObjectManagement::reset_feeding_rules(std::unique_ptr<QxFeedingRuleNode>& rules) {
  rules = std::make_unique<QxFeedingRuleNode>();
}

void QxGuiTemplatedObjectManagement::reset_presentation_rules(std::unique_ptr<QxPresentationRuleNode>& rules) {
  rules = std::make_unique<QxPresentationRuleNode>();
}

void QxGuiTemplatedObjectManagement::clear() {
  // The base class goes first, then the rules, the queue and the tree. What remains is an unlisted
  // root without an object, ready for new rules and a new refresh().
  QxGuiObjectManagement::clear();
  reset_feeding_rules(m_feeding_rules);
  reset_presentation_rules(m_presentation_rules);
  m_removal_queue.clear();
  make_root();
  m_root_object.reset();
}

void QxGuiTemplatedObjectManagement::set_root(std::unique_ptr<QxFeedingRuleNode>& rules, const QxObjectPtr& root) {
  // The caller's rules are taken over and the caller gets a fresh empty tree back, so its pointer
  // is not left null. Passing the management's own pointer changes nothing; moving it onto itself
  // and then resetting it would lose the rules.
  if (rules.get() != m_feeding_rules.get()) {
    m_feeding_rules = std::move(rules);
    reset_feeding_rules(rules);
  }
  set_root(root);
}

// Only remembers the object. The tree takes it on in refresh(), provided the root has not been
// listed yet.
void QxGuiTemplatedObjectManagement::set_root(const QxObjectPtr& root) { m_root_object.reset(root.get()); }

void QxGuiTemplatedObjectManagement::set_presentation_rules(std::unique_ptr<QxPresentationRuleNode>& rules) {
  if (rules.get() != m_presentation_rules.get()) {
    m_presentation_rules = std::move(rules);
    reset_presentation_rules(rules);
  }
  // The image list is put together from the presenters in the rules, so new rules need new images.
  rebuild_images();
}

// --- contexts -----------------------------------------------------------------------------------

SFeedingContext QxGuiTemplatedObjectManagement::feeding_context(const SQxObjectTreeItem& item, VqUserInterface* ui,
                                                                 QxObject* request_context) {
  SFeedingContext context;
  context.receiver = this;
  // Null while the item has no feeding rule yet; assign_rules() therefore puts in the candidate it
  // is testing.
  context.rule = item.feeding_rule ? &item.feeding_rule->item : nullptr;
  // Feeders get the address of the management's own listing date, not a copy, so the context must
  // not outlive the management.
  context.date = &m_listing_date;
  context.argument = ui;
  context.request_context = request_context;
  return context;
}

SPresentationContext QxGuiTemplatedObjectManagement::presentation_context(const QxObjectTreeNode* node,
                                                                          ViewContext view) {
  SPresentationContext context;
  context.management = this;
  // The rule is null for a null node as well as for an item without a presentation rule;
  // presenter_of() relies on that test.
  context.rule = node && node->item.presentation_rule ? &node->item.presentation_rule->item : nullptr;
  context.view = view;
  return context;
}

int QxGuiTemplatedObjectManagement::compare_children(QxObjectTreeNode* parent, QxObjectTreeNode* a,
                                                     QxObjectTreeNode* b) {
  const STreePresentationRule* rule = parent->item.presentation_rule ? &parent->item.presentation_rule->item : nullptr;
  // A result of 0 means more than "no preference": insert_child() then refuses the new object as a
  // duplicate, and child_showing() finds an item by it. A rule's compare must return 0 only for
  // objects that may share one row.
  if (rule && rule->compare) {
    SPresentationContext context{this, rule, &kEmptyView};
    return rule->compare(&context, it(a), it(b), rule->compare_data);
  }
  // Without an order of its own a parent keeps one row per object.
  const QxObject* x = a->item.object.get();
  const QxObject* y = b->item.object.get();
  // std::less gives a total order even for pointers to unrelated objects, which the built-in <
  // does not promise.
  return x == y ? 0 : (std::less<const QxObject*>()(x, y) ? -1 : 1);
}

// --- inserting and erasing ------------------------------------------------------------------------

void QxGuiTemplatedObjectManagement::assign_rules(QxObjectTreeNode* parent, QxObjectTreeNode* node) {
  // The two searches are independent, and in both the first rule that accepts the object wins. An
  // item may end up with a presentation rule but no feeding rule, or the other way round. The item
  // keeps plain pointers into the rule trees, so those must outlive it.
  SQxObjectTreeItem& item = node->item;
  for (const QxPresentationRuleNode* rule : candidate_rules(parent->item.presentation_rule)) {
    SPresentationContext context{this, &rule->item, &kEmptyView};
    if (rule->item.presenter && rule->item.presenter->accepts_object(&context, item.object)) {
      item.presentation_rule = rule;
      break;
    }
  }
  // A rule without a visibility callback shows its items at once. With a callback the item starts
  // hidden until evaluate_visibility() asks it, and an item without a presentation rule stays
  // hidden.
  item.visible = item.presentation_rule && !item.presentation_rule->item.visibility ? 1 : 0;
  for (const QxFeedingRuleNode* rule : candidate_rules(parent->item.feeding_rule)) {
    if (!rule->item.feeder) continue;
    SFeedingContext context = feeding_context(item, nullptr, nullptr);
    // The item has no feeding rule of its own yet, so the context must name the candidate for the
    // feeder to judge by.
    context.rule = &rule->item;
    if (rule->item.feeder->tf_is_own_object(&context, item.object)) {
      item.feeding_rule = rule;
      break;
    }
  }
}

// Returns the end iterator when the parent's order finds an equal child already there; callers
// count or revive on that answer.
QxGuiTemplatedObjectManagement::Iterator QxGuiTemplatedObjectManagement::insert_child(const Iterator& parent,
                                                                                     const QxObjectPtr& object) {
  QxObjectTreeNode* up = parent.node;
  auto node = std::make_unique<QxObjectTreeNode>(this, up);
  const auto key = reinterpret_cast<uintptr_t>(node.get());
  node->item.object = QxObjectPtr(object.get(), this, key);
  node->item.request = QxRequestPtr(nullptr, this, key);
  // The unique_ptr still owns the node during the insertion, so a refused duplicate is freed on
  // return. The order is applied before assign_rules() runs, so a compare callback sees the new
  // node without rules of its own.
  auto [place, inserted] = up->m_children.insert_unique(node.get());
  if (!inserted) return it(nullptr);
  // Remembering the place lets siblings be reached and the node be erased without a search by
  // order.
  node->m_place = place.node();
  QxObjectTreeNode* child = node.release();
  assign_rules(up, child);
  return it(child);
}

void QxGuiTemplatedObjectManagement::erase(QxObjectTreeNode* node) {
  // The root is never taken away, only replaced by an empty one, since other methods use it
  // without a null test.
  if (node == m_items.root()) {
    make_root();
    return;
  }
  QxObjectTreeNode* parent = node->m_parent;
  // The node leaves the parent's container before it is deleted, so the container is not left with
  // a dangling pointer.
  parent->m_children.erase(parent->m_children.iterator_of(node->m_place));
  delete node;
}

void QxGuiTemplatedObjectManagement::flush_removals() {
  CQELList<Iterator> queue;
  // The queue is swapped out first, so a removal queued while this loop runs goes into the fresh
  // queue and does not disturb the iteration.
  queue.swap(m_removal_queue);
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    // An item below another removed one goes with it.
    bool below_removed = false;
    for (const QxObjectTreeNode* up = entry->node->parent(); up && !below_removed; up = up->parent())
      below_removed = up->item.removed;
    if (!below_removed) erase(entry->node);
  }
}

void QxGuiTemplatedObjectManagement::defer_updates(bool end) {
  // Deferrals nest. With two open, the first end lowers the depth from 2 to 1 and does nothing
  // more; the second reaches 0 and erases what was queued. An end without a matching start is
  // ignored.
  if (!end) {
    ++m_deferral_depth;
    return;
  }
  if (m_deferral_depth > 0 && --m_deferral_depth == 0) flush_removals();
}

// --- visibility ---------------------------------------------------------------------------------

void QxGuiTemplatedObjectManagement::set_visible(const Iterator& item, int32_t visible, bool notify) {
  // The one path for changes of visibility that have to be counted and announced: it stores the
  // value, adjusts the parent's count, may judge the parent again, and then tells the views and
  // the rule.
  QxObjectTreeNode* node = item.node;
  const int32_t before = node->item.visible;
  node->item.visible = visible;
  // Any nonzero value counts as shown, so going from 1 to 2 stores the value but changes no count
  // and sends no notice.
  if ((before != 0) == (visible != 0)) return;
  QxObjectTreeNode* parent = node->parent();
  if (parent) {
    const int32_t count_before = parent->item.visible_children;
    parent->item.visible_children += visible != 0 ? 1 : -1;
    const STreePresentationRule* parent_rule =
        parent->item.presentation_rule ? &parent->item.presentation_rule->item : nullptr;
    // A parent that follows its children is judged again only when the count leaves or reaches
    // zero: 0 to 1 and 1 to 0 do so, 1 to 2 does not. The call can climb further, because judging
    // the parent may change the count one level up.
    if (parent_rule && parent_rule->parent_follows_children &&
        (count_before == 0 || parent->item.visible_children == 0))
      evaluate_visibility(it(parent), &kEmptyView, true, notify);
  }
  // The parent was dealt with above, so one that has just become visible is announced before the
  // child that belongs below it.
  if (notify && parent) {
    if (visible != 0) {
      // Views know only shown rows, so hidden siblings are passed over. With a shown, b hidden and
      // c now appearing, the notice names a as the row before c.
      QxObjectTreeNode* previous = node->previous_sibling();
      while (previous && previous->item.visible == 0) previous = previous->previous_sibling();
      notify_item_visibility(item.key(), it(parent).key(), true, it(previous).key());
    } else {
      notify_item_visibility(item.key(), it(parent).key(), false, 0);
    }
  }
  // The rule's callback hears of the change even when notify is false, and also for an item
  // without a parent.
  if (const auto* rule = node->item.presentation_rule; rule && rule->item.visibility_changed) {
    SPresentationContext context{this, &rule->item, nullptr};
    rule->item.visibility_changed(&context, item, rule->item.user_data);
  }
}

void QxGuiTemplatedObjectManagement::evaluate_visibility(const Iterator& item, ViewContext view, bool forced,
                                                         bool notify) {
  QxObjectTreeNode* node = item.node;
  // The root is not judged. An item marked as removed must stay hidden until it is erased or
  // revived, or it would reappear in the views.
  if (!node || node == m_items.root() || node->item.removed) return;
  // Unless forced, only an item still in state 2, not yet decided, is judged; a settled 0 or 1 is
  // kept.
  if (!forced && node->item.visible != 2) return;
  int32_t visible = 0;
  if (const auto* rule = node->item.presentation_rule) {
    // Shown by default once there is a rule; the callback, if set, replaces that answer with its
    // own value. Without a rule the answer stays 0.
    visible = 1;
    if (rule->item.visibility) {
      SPresentationContext context{this, &rule->item, view};
      visible = rule->item.visibility(&context, item, rule->item.user_data);
    }
  }
  set_visible(item, visible, notify);
}

void QxGuiTemplatedObjectManagement::reevaluate_visibility(bool post_order) {
  // Removals that arrive from callbacks are queued while the guard lives, so the node pointers
  // collected below stay usable to the end.
  ObjectManagementUpdateGuard guard(this);
  QxObjectTreeNode* root = m_items.root();
  // The root receives its presentation rule in refresh(); before that there is nothing to judge.
  if (!root->item.presentation_rule) return;
  std::vector<QxObjectTreeNode*> order;
  // The nodes are collected before any is judged, so the walk does not depend on what the
  // visibility callbacks do to the tree.
  for (QxObjectTreeNode* node = root; node; node = node->next_in_pre_order()) order.push_back(node);
  if (post_order) {
    // Children before their parents: the reversed pre-order of the mirrored
    // tree is the post-order.
    order.clear();
    std::vector<std::pair<QxObjectTreeNode*, bool>> stack{{root, false}};
    while (!stack.empty()) {
      auto [node, expanded] = stack.back();
      stack.pop_back();
      if (expanded) {
        order.push_back(node);
        continue;
      }
      // Each node is pushed twice: first to expand it, then to emit it after its children. For
      // root(A(C), B) the order comes out as C, A, B, root. A parent whose visibility depends on
      // its children then sees their new state.
      stack.push_back({node, true});
      for (QxObjectTreeNode* child = node->last_child(); child; child = child->previous_sibling())
        stack.push_back({child, false});
    }
  }
  // An item may have been marked as removed since the nodes were collected, so the mark is tested
  // at each step.
  for (QxObjectTreeNode* node : order)
    if (node != root && !node->item.removed) evaluate_visibility(it(node), &kEmptyView, true, true);
}

// --- building and listing -----------------------------------------------------------------------

int32_t QxGuiTemplatedObjectManagement::refresh(VqUserInterface* ui) {
  // Views stay frozen during the build. The thaw sits in a destructor because the function has
  // several exits, and list_one_item() can also leave it by an exception.
  freeze_views();
  struct Thaw {
    QxGuiTemplatedObjectManagement* management;
    ~Thaw() { management->thaw_views(); }
  } thaw{this};
  // A root already listed ends the call here, so repeated calls cost little and rebuild nothing.
  if (m_items.root()->item.listed) return QEL_OK;
  // A fresh root (the unlisted one keeps its node, so its key stays valid).
  if (m_items.root()->child_count() > 0) make_root();
  QxObjectTreeNode* root = m_items.root();
  // Reset even if the node is kept, so that nothing from an earlier attempt remains. Keeping the
  // node keeps the key that views may already hold.
  root->item = SQxObjectTreeItem();
  root->item.object = QxObjectPtr(nullptr, this, reinterpret_cast<uintptr_t>(root));
  root->item.request = QxRequestPtr(nullptr, this, reinterpret_cast<uintptr_t>(root));
  root->item.object.reset(m_root_object.get());
  // The root is not matched against candidates: it takes the top rule of both trees directly, and
  // the items below are matched starting from there.
  root->item.presentation_rule = m_presentation_rules.get();
  root->item.feeding_rule = m_feeding_rules.get();
  // Children are inserted while their parent is visited, so the walk reaches them next. A chain of
  // rules marked list_at_once is thus listed in depth, while other items wait until they are asked
  // for. Mode 1 does not wait for requests to finish.
  for (QxObjectTreeNode* node = root; node; node = node->next_in_pre_order()) {
    const auto* rule = node->item.presentation_rule;
    if (node != root && !(rule && rule->item.list_at_once)) continue;
    QxRequestStatus scratch;
    const int32_t result = list_item(it(node), 1, ui, scratch);
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

int32_t QxGuiTemplatedObjectManagement::wait_for_listing(QxObjectTreeNode* node, VqUserInterface* ui,
                                                         QxRequestStatus& status, QxObject* request_context) {
  // Holds the request itself, so it lives through the wait even if the item's pointer changes
  // meanwhile. An item without a request has nothing to wait for.
  QelSmartPtr<QxRequest> request(node->item.request.get());
  if (!request) return QEL_OK;
  struct Poll {
    QxRequest* request;
    QxObject* context;
    static bool done(void* data) {
      auto* poll = static_cast<Poll*>(data);
      // Polls write into a scratch status. The caller's status is filled by one more is_complete()
      // after the wait has ended.
      QxRequestStatus scratch;
      if (poll->request->is_complete(scratch, poll->context)) return true;
      // Each unsuccessful poll lets the feeder work off what it has pending, so a listing that
      // depends on this thread can move on during the wait.
      if (QxFeeder* feeder = poll->request->feeder())
        if (auto* tree_feeder = dynamic_cast<QxTreeFeeder*>(feeder)) (void)tree_feeder->tf_process_pending();
      return false;
    }
  } poll{request.get(), request_context};
  if (!or_silent(ui)->wait_until(&Poll::done, &poll, -1)) return QEL_ERR_CANCELED;
  (void)request->is_complete(status, request_context);
  return QEL_OK;
}

int32_t QxGuiTemplatedObjectManagement::list_item(const Iterator& item, int32_t mode, VqUserInterface* ui,
                                                  QxRequestStatus& status, QxObject* request_context,
                                                  bool* newly_listed) {
  // Mode 0 only settles whether the item may have children. Mode 1 starts the listing without
  // waiting, and modes 2 and 3 also wait for the request. Mode 3 furthermore judges the item's
  // visibility if that is still open.
  status.clear();
  if (newly_listed) *newly_listed = false;
  QxObjectTreeNode* node = item.node;
  if (!node || !node->item.feeding_rule) return QEL_OK;
  if (QxObjectTreeNode* parent = node->parent()) {
    // The items above are listed first, from the top down (each in mode 2,
    // or 0 for mode 0, without the request context): the first that fails,
    // or whose request holds an error, ends the walk with that code. An
    // item without a feeding rule answers for the items above it. Walked
    // in a loop, not a call per level: a deep chain of folders needs no
    // stack as deep as itself.
    std::vector<QxObjectTreeNode*> above;
    // Collected from the bottom up and worked through from the back. For root > A > B > item the
    // vector holds B, A, root, and the loop lists root, A, B.
    for (QxObjectTreeNode* at = parent; at && at->item.feeding_rule; at = at->parent()) above.push_back(at);
    int32_t result = QEL_OK;
    QxRequestStatus scratch;
    // Each turn first checks the outcome of the level above, so the outcome of the last level is
    // checked after the loop.
    for (size_t level = above.size(); level-- > 0;) {
      if (qel_is_error(result)) break;
      if (scratch.has_error()) {
        result = scratch.error.code();
        scratch.clear();
        continue;
      }
      scratch.clear();
      result = list_one_item(it(above[level]), mode != 0 ? 2 : 0, ui, scratch, nullptr, nullptr);
    }
    if (qel_is_error(result)) return result;
    if (scratch.has_error()) return scratch.error.code();
    // Judged only now, when the items above have been listed, and only if the state is still 2.
    if (mode == 3 && node->item.visible == 2) evaluate_visibility(item, &kEmptyView, false, true);
  }
  return list_one_item(item, mode, ui, status, request_context, newly_listed);
}

int32_t QxGuiTemplatedObjectManagement::list_one_item(const Iterator& item, int32_t mode, VqUserInterface* ui,
                                                      QxRequestStatus& status, QxObject* request_context,
                                                      bool* newly_listed) {
  QxObjectTreeNode* node = item.node;
  SQxObjectTreeItem& entry = node->item;
  // Needs an item that has a feeding rule. list_item() makes sure of that both for the item and
  // for those above it.
  QxTreeFeeder* feeder = entry.feeding_rule->item.feeder;
  if (!feeder) return QEL_OK;
  SFeedingContext context = feeding_context(entry, ui, request_context);
  // The value 2 means not asked yet. The feeder's answer is stored as 1 or 0, so later calls do
  // not ask again.
  if (entry.may_have_children == 2) entry.may_have_children = feeder->tf_may_have_children(&context, entry.object) ? 1 : 0;
  if (mode == 0 || entry.may_have_children != 1) return QEL_OK;
  // An item listed before is not fed again. If its request is done or absent, the call ends
  // without the rule's callback; otherwise the request is updated and the code goes on to wait as
  // for a first listing.
  if (entry.listed) {
    if (!entry.request || entry.request->is_complete(status, request_context)) return QEL_OK;
    const int32_t result = entry.request->update(ui, request_context);
    if (qel_is_error(result)) return result;
  } else {
    struct Listing {
      SQxObjectTreeItem& item;
      ~Listing() { item.listing = false; }
    } listing{entry};
    // While the flag is set, events about children of this item are ignored, because the children
    // returned by the feeder are inserted here. The destructor clears it on an exception too;
    // otherwise the item would stay deaf to later events.
    entry.listing = true;
    QxObjectList children;
    const int32_t code = feeder->tf_get_children(&context, entry.object, children, entry.request);
    // A feeder's failure is thrown, unlike the other errors here, which are returned. The item is
    // not marked as listed, so a later call asks the feeder again.
    if (qel_is_error(code)) throw QelError(code);
    // The request reports to this management, about this item.
    entry.request.rebind(this, item.key());
    int32_t inserted = 0;
    // Objects the parent's order takes for duplicates are dropped and not counted.
    for (auto child = children.begin(); child != children.end(); ++child)
      if (!insert_child(item, *child).at_end()) ++inserted;
    entry.listed = true;
    const auto* rule = entry.presentation_rule;
    entry.visible_children = rule && rule->item.visibility ? 0 : inserted;
    // Cancelling keeps the children already inserted. The item is marked as listed, so the next
    // call goes through the branch for listed items.
    if (!keeps_going(ui)) return QEL_ERR_CANCELED;
  }
  // Also set for an item listed earlier whose request was still incomplete and has been updated
  // now.
  if (newly_listed) *newly_listed = true;
  if (mode == 2 || mode == 3) {
    // Removals that arrive while waiting stay queued until the wait is over.
    ObjectManagementUpdateGuard guard(this);
    const int32_t result = wait_for_listing(node, ui, status, request_context);
    if (qel_is_error(result)) return result;
  }
  // In mode 1 the request may still be running at this point; on_request_complete() calls the same
  // callback again when it ends.
  if (const auto* rule = node->item.presentation_rule; rule && rule->item.children_listed) {
    SPresentationContext presentation{this, &rule->item, nullptr};
    rule->item.children_listed(&presentation, item, rule->item.user_data);
  }
  return QEL_OK;
}

int32_t QxGuiTemplatedObjectManagement::list_subtree(const Iterator& item, int32_t mode, VqUserInterface* ui,
                                                     QxObject* request_context) {
  // Children inserted by list_item() are visited in the next steps, so the walk goes as deep as
  // the feeders deliver. The bound keeps it within the item's subtree, and the first error code
  // ends it.
  for (QxObjectTreeNode* node = item.node; node; node = node->next_in_pre_order(item.node)) {
    QxRequestStatus scratch;
    const int32_t result = list_item(it(node), mode, ui, scratch, request_context);
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

// Tells whether nothing more is expected below the item, without starting a listing. The iterator
// must point to an item. A caller that polls this also drives the feeder along.
bool QxGuiTemplatedObjectManagement::children_settled(const Iterator& item, int32_t mode, QxObject* request_context) {
  SQxObjectTreeItem& entry = item.node->item;
  if (mode == 0 || !entry.object || !entry.feeding_rule || !entry.feeding_rule->item.feeder) return true;
  QxRequestStatus scratch;
  if (!entry.request) {
    // While the parent's own request is running, what is known about this item may still change.
    if (QxObjectTreeNode* parent = item.node->parent())
      if (parent->item.request && !parent->item.request->is_complete(scratch, request_context)) return false;
    // Without a request and without a request context the stored answer will do: 0 means no
    // children will come, 1 means some may come but have not been fetched, so the item is not
    // settled.
    if (!request_context && entry.may_have_children != 2) return entry.may_have_children != 1;
    SFeedingContext context = feeding_context(entry, nullptr, request_context);
    const bool may = entry.feeding_rule->item.feeder->tf_may_have_children(&context, entry.object);
    // An answer given for a particular request context is not stored, since it need not hold for
    // other callers.
    if (!request_context) entry.may_have_children = may ? 1 : 0;
    return !may;
  }
  if (mode == 1 || entry.request->is_complete(scratch, request_context)) return true;
  // The answer is still "not settled", but the feeder gets to process its pending work, so a later
  // call may find the request complete.
  if (auto* feeder = dynamic_cast<QxTreeFeeder*>(entry.request->feeder())) (void)feeder->tf_process_pending();
  return false;
}

void QxGuiTemplatedObjectManagement::refresh_listings(const QxSelectionList* pairs, double date,
                                                      QxObject* request_context, VqUserInterface* ui) {
  // Refreshing can trigger removals. The guard queues them, so the node the walk stands on is not
  // deleted under it.
  ObjectManagementUpdateGuard guard(this);
  QxSelectionList starts;
  if (pairs)
    starts = *pairs;
  else
    starts.push_back({root_iterator().key(), true});
  for (const SQxSelectedItem& start : starts) {
    // From the item to the end of the whole tree, in pre-order.
    for (QxObjectTreeNode* node = find_object(start.key).node; node; node = node->next_in_pre_order()) {
      // A request refreshes its whole listing; only an item without one has its object refreshed
      // directly.
      if (node->item.request)
        node->item.request->refresh(date, ui, request_context);
      else if (auto* object = dynamic_cast<QxTreeObject*>(node->item.object.get()))
        object->refresh(date, ui, request_context);
      // Cancelling returns without an error code, and what was refreshed so far stays.
      if (!keeps_going(ui)) return;
    }
  }
}

// --- request events -------------------------------------------------------------------------------

void QxGuiTemplatedObjectManagement::on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) {
  QxObjectTreeNode* parent = node_of(link);
  // During a listing list_one_item() inserts the returned children itself; handling the event as
  // well would do the work twice.
  if (!parent || parent->item.listing) return;
  if (added) {
    const Iterator child = insert_child(it(parent), object);
    if (child.at_end()) {
      // A refused insertion means an equal item is already there. That matters only if the item
      // was waiting to be removed.
      revive(parent, object);
      return;
    }
    // assign_rules() has already set an item without a visibility callback to 1. Put back to 0,
    // the judging below sees a change from 0 to 1, so set_visible() counts the child and tells the
    // views; otherwise it would return early.
    if (!child.node->item.presentation_rule || !child.node->item.presentation_rule->item.visibility)
      child.node->item.visible = 0;
    evaluate_visibility(child, &kEmptyView, true, true);
    return;
  }
  QxObjectTreeNode* child = child_showing(parent, object);
  if (!child) {
    // The removal of an object that has no item is harmless to the tree; it is only logged,
    // together with the children that are there.
    const auto text_of = [](QxObject* o) {
      QelDescStr text;
      int32_t side = 0;
      if (auto* tree_object = dynamic_cast<QxTreeObject*>(o)) (void)tree_object->get_text_property(side, 0, text);
      return text.to_wx_string();
    };
    debug_output(wxString::Format("a diff object was removed (%s), but it was not there anymore already!\n",
                                  text_of(object.get())));
    debug_output("current state of the tree:\n");
    for (QxObjectTreeNode* other = parent->first_child(); other; other = other->next_sibling())
      if (other->item.object) debug_output(wxString::Format("%s\n", text_of(other->item.object.get())));
    return;
  }
  // Hidden first, while the item still has its key and its place: the views are told, and the
  // parent's count goes down before the node disappears.
  set_visible(it(child), 0, true);
  if (m_deferral_depth > 0) {
    // The mark keeps a second removal event from queueing the same node twice, which would erase
    // it twice.
    if (!child->item.removed) {
      child->item.removed = true;
      m_removal_queue.push_back(it(child));
    }
  } else {
    erase(child);
  }
}

// The child that the parent's order finds equal to an item of the object.
QxObjectTreeNode* QxGuiTemplatedObjectManagement::child_showing(QxObjectTreeNode* parent, const QxObjectPtr& object) {
  // A temporary node, never put into the container, serves as the search key. Its object pointer
  // names no watcher or key, so the probe does not pass for a real item.
  QxObjectTreeNode probe(this, parent);
  probe.item.object = QxObjectPtr(object.get());
  auto found = parent->m_children.find_iterator(&probe);
  return found.is_end() ? nullptr : *found;
}

// An object added again while its removal waits for the deferral to end
// stays: its item leaves the queue and is judged again.
void QxGuiTemplatedObjectManagement::revive(QxObjectTreeNode* parent, const QxObjectPtr& object) {
  QxObjectTreeNode* child = child_showing(parent, object);
  // A child that is not marked as removed is a plain duplicate, and nothing needs to be done.
  if (!child || !child->item.removed) return;
  for (auto entry = m_removal_queue.begin(); entry != m_removal_queue.end(); ++entry)
    if (entry->node == child) {
      m_removal_queue.erase(entry);
      // Erasing makes the loop's iterator unusable, and a node is queued at most once, so the
      // search ends here.
      break;
    }
  child->item.removed = false;
  // The object added again is equal by the parent's order but may be another instance, so the item
  // switches to the new one.
  child->item.object.reset(object.get());
  evaluate_visibility(it(child), &kEmptyView, true, true);
}

void QxGuiTemplatedObjectManagement::on_request_complete(QelWatcherBase* link) {
  QxObjectTreeNode* node = node_of(link);
  // If the request ends while the item is still being listed, list_one_item() makes this callback
  // itself.
  if (!node || node->item.listing) return;
  if (const auto* rule = node->item.presentation_rule; rule && rule->item.children_listed) {
    SPresentationContext context{this, &rule->item, nullptr};
    rule->item.children_listed(&context, it(node), rule->item.user_data);
  }
}

void QxGuiTemplatedObjectManagement::on_property_changed(QelWatcherBase* link, int32_t property) {
  QxObjectTreeNode* node = node_of(link);
  // Here the link leads to the changed item itself, so it is the parent's listing that has to be
  // over.
  if (!node || (node->parent() && node->parent()->item.listing)) return;
  evaluate_visibility(it(node), &kEmptyView, true, true);
  // Tested after the judging above, so an item that has just been hidden sends no change notice.
  if (node->item.visible != 0 && property == 2) notify_item_changed(it(node).key());
}

// The text goes in as an argument and not as the format, so a percent sign in an object's name is
// printed as it is.
void QxGuiTemplatedObjectManagement::debug_output(const wxString& text) { wxLogDebug("%s", text); }

// --- navigation and cells -------------------------------------------------------------------------

// From the candidate on, the first sibling shown (judged anew, the views not told).
QxItemKey QxGuiTemplatedObjectManagement::first_shown(QxObjectTreeNode* candidate, ViewContext view) {
  // Views are not notified, because one of them is asking for a row at this moment and gets the
  // answer as the return value. Removed items are not judged again and are passed over as hidden.
  for (; candidate; candidate = candidate->next_sibling()) {
    if (!candidate->item.removed) evaluate_visibility(it(candidate), view, true, false);
    if (candidate->item.visible != 0) return it(candidate).key();
  }
  return 0;
}

int32_t QxGuiTemplatedObjectManagement::get_first_child(ViewContext view, QxItemKey key, int32_t mode,
                                                        VqUserInterface* ui, QxItemKey& child) {
  // The key 0 stands for "no child". It is also what the caller finds after an error or for an
  // unknown key.
  child = 0;
  const Iterator item = find_object(key);
  if (item.at_end()) return QEL_OK;
  QxRequestStatus scratch;
  // Opening a row is what fetches its children. In mode 1 the answer rests on the children
  // delivered so far.
  const int32_t result = list_item(item, mode, ui, scratch);
  if (qel_is_error(result)) return result;
  child = first_shown(item.node->first_child(), view);
  return QEL_OK;
}

int32_t QxGuiTemplatedObjectManagement::get_next_sibling(ViewContext view, QxItemKey key, int32_t /*mode*/,
                                                         VqUserInterface* /*ui*/, QxItemKey& sibling) {
  // Siblings exist in the tree only after their parent was listed, so nothing is fetched here and
  // mode and user interface go unused.
  sibling = 0;
  const Iterator item = find_object(key);
  if (item.at_end()) return QEL_OK;
  sibling = first_shown(item.node->next_sibling(), view);
  return QEL_OK;
}

QxItemKey QxGuiTemplatedObjectManagement::get_parent(ViewContext /*view*/, QxItemKey key) {
  const Iterator item = find_object(key);
  return item.at_end() ? 0 : it(item.node->parent()).key();
}

int32_t QxGuiTemplatedObjectManagement::has_children(ViewContext /*view*/, QxItemKey key) {
  const Iterator item = find_object(key);
  // The value 2 means not known before the item is listed. Afterwards hidden children count too,
  // so 1 does not promise a visible row.
  if (item.at_end() || !item.node->item.listed) return 2;
  return item.node->first_child() ? 1 : 0;
}

bool QxGuiTemplatedObjectManagement::may_have_children(ViewContext /*view*/, QxItemKey key) {
  const Iterator item = find_object(key);
  if (item.at_end() || !item.node->item.feeding_rule || !item.node->item.feeding_rule->item.feeder) return false;
  // Asks the feeder on each call and neither reads nor updates the answer stored in the item.
  SFeedingContext context = feeding_context(item.node->item, nullptr, nullptr);
  return item.node->item.feeding_rule->item.feeder->tf_may_have_children(&context, item.node->item.object);
}

const QxGuiObjectManagement::Columns& QxGuiTemplatedObjectManagement::get_columns(ViewContext view) {
  // The columns come from the top presentation rule and so are the same for all items, whatever
  // rules those have.
  QxTreePresenter* presenter = m_presentation_rules->item.presenter;
  if (!presenter) return no_columns();
  SPresentationContext context{this, &m_presentation_rules->item, view};
  return presenter->get_columns(&context);
}

// Fills the caller's context along with finding the presenter. For an unknown key it returns null
// and leaves the context as it was.
QxTreePresenter* QxGuiTemplatedObjectManagement::presenter_of(QxItemKey key, ViewContext view,
                                                              SPresentationContext& context) {
  const Iterator item = find_object(key);
  if (item.at_end()) return nullptr;
  context = presentation_context(item.node, view);
  return context.rule ? context.rule->presenter : nullptr;
}

const QxGuiObjectManagement::SColumn* QxGuiTemplatedObjectManagement::column_at(ViewContext view, int32_t column) {
  const Columns& columns = get_columns(view);
  // The sign is tested before the cast, since -1 would become 4294967295 as an unsigned number.
  return column >= 0 && static_cast<uint32_t>(column) < columns.count() ? columns.item(static_cast<uint32_t>(column))
                                                                         : nullptr;
}

QelDescStr QxGuiTemplatedObjectManagement::get_cell_text(ViewContext view, QxItemKey key, int32_t column) {
  const SColumn* described = column_at(view, column);
  // Key 0 is no item but the row a view shows when it has none; its text belongs to the column.
  if (key == 0) return described ? described->empty_row_text : QelDescStr();
  QelDescStr text;
  SPresentationContext context;
  if (QxTreePresenter* presenter = presenter_of(key, view, context))
    presenter->get_text(text, &context, find_object(key), described ? described->id : -1);
  return text;
}

int32_t QxGuiTemplatedObjectManagement::get_cell_image(ViewContext view, QxItemKey key, int32_t column) {
  const SColumn* described = column_at(view, column);
  // The result -1 means no image. It is given for the empty row, an unknown column and a column
  // that shows none, before any presenter is asked.
  if (key == 0 || !described || !described->shows_image) return -1;
  SPresentationContext context;
  QxTreePresenter* presenter = presenter_of(key, view, context);
  return presenter ? presenter->get_image(&context, find_object(key), described->id) : -1;
}

uint32_t QxGuiTemplatedObjectManagement::get_cell_style(ViewContext view, QxItemKey key, int32_t column) {
  SPresentationContext context;
  QxTreePresenter* presenter = presenter_of(key, view, context);
  if (!presenter) return 0;
  const SColumn* described = column_at(view, column);
  // Presenters work with the column's id, not its position in the view; -1 tells them that there
  // is no such column.
  return presenter->get_style(&context, find_object(key), described ? described->id : -1);
}

std::optional<QelColour> QxGuiTemplatedObjectManagement::get_text_colour(ViewContext view, QxItemKey key,
                                                                         int32_t argument) {
  SPresentationContext context;
  // Key 0 is not looked up, so the empty row has no colour of its own.
  QxTreePresenter* presenter = key ? presenter_of(key, view, context) : nullptr;
  return presenter ? presenter->get_text_colour(&context, find_object(key), argument) : std::nullopt;
}

std::optional<QelColour> QxGuiTemplatedObjectManagement::get_background_colour(ViewContext view, QxItemKey key,
                                                                               int32_t argument) {
  SPresentationContext context;
  QxTreePresenter* presenter = key ? presenter_of(key, view, context) : nullptr;
  return presenter ? presenter->get_background_colour(&context, find_object(key), argument) : std::nullopt;
}

int32_t QxGuiTemplatedObjectManagement::compare(ViewContext view, QxItemKey a, QxItemKey b) {
  const Iterator first = find_object(a);
  const Iterator second = find_object(b);
  // The rule of the first item's parent decides for both, so the two are expected to be siblings.
  QxObjectTreeNode* parent = first.at_end() ? nullptr : first.node->parent();
  const auto* rule = parent ? parent->item.presentation_rule : nullptr;
  if (rule && rule->item.compare) {
    SPresentationContext context{this, &rule->item, view};
    return rule->item.compare(&context, first, second, rule->item.compare_data);
  }
  // Without a compare callback the text of the first column decides, while compare_children()
  // falls back on object identity. The order shown can therefore differ from the order in the
  // tree.
  return get_cell_text(view, a, 0).compare(get_cell_text(view, b, 0));
}

void QxGuiTemplatedObjectManagement::rebuild_images() {
  // Without a presenter at the top the present images stay as they are.
  if (!m_presentation_rules->item.presenter) return;
  images().clear();
  // Several rules may share an id and a presenter; remembering the pair lets each combination add
  // its images once.
  CQELDictionary<STreePresentationRule::Key, bool> met(11);
  std::vector<const QxPresentationRuleNode*> pending{m_presentation_rules.get()};
  while (!pending.empty()) {
    const QxPresentationRuleNode* rule = pending.back();
    pending.pop_back();
    std::vector<const QxPresentationRuleNode*> children;
    for (auto child = rule->begin_children(); child != rule->end_children(); ++child)
      children.push_back(QxPresentationRuleNode::of(*child));
    // Pushed in reverse, so the first child is popped first: top(A(C), B) is handled as top, A, C,
    // B. The children go in before the test below, so those of a rule without a presenter are
    // still reached.
    pending.insert(pending.end(), children.rbegin(), children.rend());
    if (!rule->item.presenter || !met.insert_if_absent({rule->item.id, rule->item.presenter}, true)) continue;
    SPresentationContext context{this, &rule->item, nullptr};
    rule->item.presenter->fill_image_list(&context, images());
  }
}

// --- objects, paths, order ----------------------------------------------------------------------

QxObjectPtr QxGuiTemplatedObjectManagement::get_object_ptr(QxItemKey key) const {
  const Iterator item = find_object(key);
  if (item.at_end()) return QxObjectPtr();
  // The copy carries the key but no watcher, so it does not register as another link of this
  // management to the object.
  return QxObjectPtr(item.node->item.object.get(), nullptr, key);
}

QxGuiTemplatedObjectManagement::Iterator QxGuiTemplatedObjectManagement::locate_object(QxObject* object) const {
  if (!object) return it(nullptr);
  FixedStorage<QelWatcherBase*> links;
  if (!object->get_watchers(links)) return it(nullptr);
  for (uint32_t i = 0; i < links.count(); ++i) {
    QelWatcherBase* link = *links.item(i);
    // An object can have several watchers. The cast compares the same base class address that the
    // link stores, and the first link of this management decides if the object appears in more
    // than one item.
    if (link->watcher() == static_cast<const IQelWatcher*>(this)) return it(node_of(link));
  }
  return it(nullptr);
}

int32_t QxGuiTemplatedObjectManagement::find_by_path(const QelDescStr& path, VqUserInterface* ui, int32_t mode,
                                                     QxObject* request_context, Iterator& found, int32_t property,
                                                     int32_t side) {
  // Cleared first, so that each early return leaves the caller with the end iterator.
  found = it(nullptr);
  const wxString text = path.to_wx_string();
  std::vector<wxString> components;
  size_t from = 0;
  // "root/a/b" splits into root, a and b; the first is dropped unchecked and the search goes from
  // the root item to a, then b. A text without a separator, such as "a", is kept and sought
  // directly below the root.
  for (size_t at = text.find('/'); at != wxString::npos; at = text.find('/', from)) {
    components.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  components.push_back(text.substr(from));
  // With a separator the first component names the root.
  if (components.size() > 1) components.erase(components.begin());
  QxObjectTreeNode* current = m_items.root();
  for (const wxString& component : components) {
    QxRequestStatus status;
    // Each level is listed before it is searched. In a mode that does not wait, a child not
    // delivered yet counts as missing and the path as incomplete.
    const int32_t result = list_item(it(current), mode, ui, status, request_context);
    if (qel_is_error(result)) return result;
    if (status.has_error()) return status.error.code();
    QxObjectTreeNode* match = nullptr;
    // The first child in tree order with the wanted text wins if several share it.
    for (QxObjectTreeNode* child = current->first_child(); child && !match; child = child->next_sibling()) {
      auto* object = dynamic_cast<QxTreeObject*>(child->item.object.get());
      QelDescStr name;
      int32_t which = side;
      if (object && object->get_text_property(which, property, name) && name.to_wx_string() == component)
        match = child;
    }
    if (!match) return QEL_ERR_INCOMPLETE_PATH;
    current = match;
  }
  found = it(current);
  return QEL_OK;
}

void QxGuiTemplatedObjectManagement::resort(const Iterator& item) {
  QxObjectTreeNode* node = item.node;
  if (!node) return;
  std::vector<QxObjectTreeNode*> children;
  for (QxObjectTreeNode* child = node->first_child(); child; child = child->next_sibling()) children.push_back(child);
  // The stable sort keeps children that compare equal in their former sequence.
  std::stable_sort(children.begin(), children.end(), [this, node](QxObjectTreeNode* a, QxObjectTreeNode* b) {
    return compare_children(node, a, b) < 0;
  });
  // Empties only the container; the nodes live on in the vector and are put back below.
  node->m_children.clear();
  for (QxObjectTreeNode* child : children) {
    auto last = node->m_children.last();
    // Each child goes next to the last one, in the order just computed and without being compared
    // again. Its place must be renewed, because the old one went with the cleared container.
    child->m_place = node->m_children.insert_at(child, last.node(), false);
  }
  // Hidden children are left out, since views have no rows for them.
  std::vector<QxItemKey> shown;
  for (QxObjectTreeNode* child : children)
    if (child->item.visible != 0) shown.push_back(it(child).key());
  notify_children_order(item.key(), shown);
  for (QxObjectTreeNode* child : children) resort(it(child));
}

std::unique_ptr<SQxMenu> QxGuiTemplatedObjectManagement::popup_actions_menu(QxTreeController* controller,
                                                                           ViewContext view) {
  QxSelectionList selection;
  // A view without events has no selection, and only the actions for an empty selection remain.
  if (view && view->events) view->events->get_selection(selection);
  QxTreeController::SContext context{this, view};
  QxCommandCombiner combiner(QxCommandCombiner::Mode::union_of);
  for (const SQxSelectedItem& selected : selection) {
    // A new command tree for each selected item, so the combiner can weigh them against one
    // another before merging.
    QxCommandNode commands;
    controller->add_item_actions(context, find_object(selected.key), commands);
    combiner.add(commands);
  }
  QxCommandNode commands;
  controller->add_selection_actions(context, selection, commands);
  combiner.add(commands);
  return build_actions_menu(combiner.tree(), combiner.trees_added() > 1);
}

// --- the view events' proxy -----------------------------------------------------------------------

int32_t QxGuiTemplatedObjectManagement::ViewEventsProxy::column_id(ViewContext view, int32_t column) const {
  // Views count columns by position while the controller works with ids; -1 says that the position
  // has no column.
  const SColumn* described = m_management->column_at(view, column);
  return described ? described->id : -1;
}

std::unique_ptr<SQxMenu> QxGuiTemplatedObjectManagement::ViewEventsProxy::context_menu(ViewContext view,
                                                                                     QxItemKey key) {
  // Like the handlers below, it replaces the view's key by an item and passes the view along in
  // the context. A key without an item reaches the controller as the end iterator.
  return m_controller->context_menu(context(view), m_management->find_object(key));
}

QelVariant QxGuiTemplatedObjectManagement::ViewEventsProxy::execute_command(ViewContext view, int32_t id) {
  return m_controller->execute_command(context(view), id);
}

bool QxGuiTemplatedObjectManagement::ViewEventsProxy::is_command_enabled(ViewContext view, int32_t a, int32_t b) {
  return m_controller->is_command_enabled(context(view), a, b);
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::item_expanded(ViewContext view, QxItemKey key, uintptr_t) {
  m_controller->item_expanded(context(view), m_management->find_object(key));
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::item_collapsed(ViewContext view, QxItemKey key, uintptr_t) {
  m_controller->item_collapsed(context(view), m_management->find_object(key));
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::item_event(ViewContext view, QxItemKey key, uintptr_t) {
  m_controller->item_event(context(view), m_management->find_object(key));
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::selection_changed(ViewContext view, QxItemKey key, uintptr_t) {
  m_controller->selection_changed(context(view), m_management->find_object(key));
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::item_deleted(ViewContext view, QxItemKey key, uintptr_t) {
  m_controller->item_deleted(context(view), m_management->find_object(key));
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::get_tooltip(ViewContext view, QxItemKey key, uintptr_t,
                                                                  int32_t column, QelDescStr& text, bool& use_text,
                                                                  bool& use_cell_text) {
  // The text and both flags are the caller's own variables, so what the controller sets reaches
  // the view directly.
  m_controller->get_tooltip(context(view), m_management->find_object(key), column_id(view, column), text, use_text,
                            use_cell_text);
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::begin_label_edit(ViewContext view, QxItemKey key, uintptr_t,
                                                                       int32_t column, bool& allowed, bool& skip) {
  // The controller decides through the two flags whether editing starts; their values on entry
  // stand if it leaves them alone.
  m_controller->begin_label_edit(context(view), m_management->find_object(key), column_id(view, column), allowed,
                                 skip);
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::end_label_edit(ViewContext view, QxItemKey key, uintptr_t,
                                                                     int32_t column, const QelDescStr& label,
                                                                     bool& skip) {
  m_controller->end_label_edit(context(view), m_management->find_object(key), column_id(view, column), label, skip);
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::begin_drag(ViewContext view, QxItemKey key, uintptr_t,
                                                                 bool left, bool& allowed, bool& skip) {
  m_controller->begin_drag(context(view), m_management->find_object(key), left, allowed, skip);
}

void QxGuiTemplatedObjectManagement::ViewEventsProxy::item_event_with_flags(ViewContext view, QxItemKey key,
                                                                            int32_t value, bool& first,
                                                                            bool& second) {
  m_controller->item_event_with_flags(context(view), m_management->find_object(key), value, first, second);
}
