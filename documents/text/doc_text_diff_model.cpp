// The difference model of a text comparison page: span trees, groups and
// their sets, the edits that move them, the builders and the queries.
#include "documents/text/doc_text_diff_model.h"

#include <algorithm>
#include <unordered_set>

#include "diff/text/qel_pane_composition.h"
#include "foundation/core/qel_error.h"

namespace {

using Node = SQxDiffSpan::Node;

// Positions outside a pane surface as this exception, so callers of the line-based functions must
// be ready for a throw rather than an error code.
[[noreturn]] void outside(int64_t position) { throw QelPosTreeException<int64_t>{0, position}; }

// Takes out a single occurrence. A span shared by two panes can begin the same group in both, so
// the group stands in the list twice, and ending one pane's hold must leave the other entry in
// place.
void remove_one(std::vector<QxDiffSpanGroup*>& list, QxDiffSpanGroup* group) {
  auto it = std::find(list.begin(), list.end(), group);
  if (it != list.end()) list.erase(it);
}

bool valid_pane(int32_t pane) { return pane >= 0 && pane < QX_TEXT_PANES; }

// The line kind of a change: lines on both sides (or none) 3, on the
// first only deleted (1), on the second only inserted (0).
uint8_t kind_of(const QelLCSDiff::SChange& change) {
  if (change.deleted > 0 && change.inserted == 0) return QxTextLineKind::kDeleted;
  if (change.deleted == 0 && change.inserted > 0) return QxTextLineKind::kInserted;
  return QxTextLineKind::kChanged;
}

// Copies the changes in rising line order whatever the list's own direction. The optional indexes
// give the place of each copy in the original list: a descending list of three yields entries 2,
// 1, 0. Callers need that to look up flags kept by original index.
std::vector<QelLCSDiff::SChange> ascending(const QelLCSDiff::ChangeList& list, std::vector<int32_t>* indexes) {
  std::vector<QelLCSDiff::SChange> out;
  const bool descending = QelLCSDiff::get_direction(list) < 0;
  for (uint32_t k = 0; k < list.count(); ++k) {
    const uint32_t i = descending ? list.count() - 1 - k : k;
    out.push_back(*list.get(i));
    if (indexes) indexes->push_back(int32_t(i));
  }
  return out;
}

}  // namespace

// --- spans ----------------------------------------------------------------------------------

bool SQxDiffSpan::links_panes(int32_t p, int32_t q) const {
  if (p == q) return true;
  // The links are followed through other panes, as a growing bit mask. With 0 linked to 1 and 1 to
  // 2, the reach from pane 0 goes from binary 001 to 011 to 111, so 0 and 2 count as linked though
  // neither names the other. Bits are only added, so the loop ends.
  uint8_t reach = uint8_t(1u << p);
  for (;;) {
    uint8_t next = reach;
    for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
      if (reach & (1u << x)) next |= links[x];
    if (next == reach) break;
    reach = next;
  }
  return (reach & (1u << q)) != 0;
}

// --- span trees -----------------------------------------------------------------------------

void QxSpanTree::add_along_path(Node* from, int64_t delta) {
  // A null start does nothing, which is the case of the first node put into an empty tree.
  for (Node* n = from; n; n = n->parent) n->value.total += delta;
}

// Finds the span holding a line by descending on subtree totals. The position just past the last
// line is valid and gives null with offset 0, which callers read as the end of the pane; beyond
// that, or below zero, it throws.
Node* QxSpanTree::find(int64_t line, int64_t* offset) const {
  if (line < 0 || line > total()) outside(line);
  int64_t position = line;
  for (Node* n = m_tree.root(); n;) {
    // With 5 lines in the left subtree and 3 in this node, position 6 is offset 1 here, while
    // position 9 goes right and becomes position 1 there.
    const int64_t left = n->left ? n->left->value.total : 0;
    if (position < left) {
      n = n->left;
    } else if (position < left + n->value.length) {
      if (offset) *offset = position - left;
      return n;
    } else {
      position -= left + n->value.length;
      n = n->right;
    }
  }
  if (offset) *offset = 0;
  return nullptr;
}

// Works upwards, the reverse of find(). The node's own left subtree comes first; then, whenever
// the path climbs out of a right child, the parent's lines and those of the parent's left subtree
// lie before the node too.
int64_t QxSpanTree::start_of(const Node* node) const {
  int64_t position = node->left ? node->left->value.total : 0;
  for (const Node *child = node, *parent = node->parent; parent; child = parent, parent = parent->parent)
    if (child == parent->right) position += parent->value.length + (parent->left ? parent->left->value.total : 0);
  return position;
}

// A null next appends at the end. The tree takes one reference of its own on the span and records
// the node in it, so a newly made span may be passed without a reference held by the caller.
Node* QxSpanTree::insert_before(Node* next, SQxDiffSpan* span, int64_t length) {
  Node* parent = nullptr;
  bool as_left = false;
  if (!m_tree.root()) {
  } else if (!next) {
    parent = m_tree.root()->rightmost();
  } else if (!next->left) {
    parent = next;
    as_left = true;
  } else {
    // The left place is taken, so the new node goes behind the last node of that left subtree,
    // which is the direct predecessor of next.
    parent = next->left->rightmost();
  }
  SQxDiffSpan::SEntry entry{span, length, length};
  // The new lines counted above the node before the colours are restored:
  // the rotations then recompute totals from consistent children.
  add_along_path(parent, length);
  Node* node = nullptr;
  try {
    node = m_tree.insert_at(entry, parent, as_left);
  } catch (...) {
    // Without a node the ancestors must not count its lines, so the totals go back to what they
    // were before the exception passes on.
    add_along_path(parent, -length);
    throw;
  }
  span->add_reference();
  span->nodes[m_pane] = node;
  return node;
}

Node* QxSpanTree::insert_after(Node* previous, SQxDiffSpan* span, int64_t length) {
  // A null previous inserts at the front. After the last node the successor is null, which
  // insert_before() takes as an append.
  return insert_before(previous ? previous->successor() : first(), span, length);
}

// Touches this pane's node alone. The span carries its own length, which the caller has to keep
// equal, in the nodes of other panes as well; check() tests for that.
void QxSpanTree::set_length(Node* node, int64_t length) {
  const int64_t delta = length - node->value.length;
  node->value.length = length;
  add_along_path(node, delta);
}

// Drops the node and the tree's reference on its span, which may destroy the span. With two
// children it is the successor's node that disappears, so node pointers held across a call may
// afterwards stand for another span.
void QxSpanTree::remove(Node* node) {
  Node* target = node;
  if (node->left && node->right) {
    // The tree's removal would move the successor's node into this one's
    // place with its subtree total: the payloads change places instead and
    // the successor's node, which has at most one child, goes.
    Node* successor = node->successor();
    std::swap(node->value.span, successor->value.span);
    const int64_t a = node->value.length, b = successor->value.length;
    node->value.length = b;
    successor->value.length = a;
    // The successor lies in this node's subtree, so the two corrections cancel from this node
    // upwards. With a = 3 and b = 5, the path from the successor up to just below this node loses
    // 2, while this node and its ancestors gain 2 and lose 2.
    add_along_path(node, b - a);
    add_along_path(successor, a - b);
    // The spans point back at their nodes, so both pointers follow the exchanged payloads.
    // start_of() would otherwise give the position of the wrong span.
    node->value.span->nodes[m_pane] = node;
    successor->value.span->nodes[m_pane] = successor;
    target = successor;
  }
  SQxDiffSpan* span = target->value.span;
  // Shrinking to zero first takes the lines out of the totals of the node and its ancestors, so
  // the erase starts from totals that no longer count them.
  set_length(target, 0);
  // Cleared before the release, which may be the last one. A span that lives on, in another pane
  // or as the end of a group, must not point at a freed node.
  span->nodes[m_pane] = nullptr;
  m_tree.erase(m_tree.iterator_of(target));
  span->release();
}

void QxSpanTree::clear() {
  // The spans are noted first because the nodes that lead to them are gone once the tree is
  // cleared; releasing them waits until no node refers to them.
  std::vector<SQxDiffSpan*> spans;
  for (auto it = m_tree.begin(); !it.is_end(); ++it) spans.push_back(it->span);
  m_tree.clear();
  for (SQxDiffSpan* span : spans) {
    span->nodes[m_pane] = nullptr;
    span->release();
  }
}

bool QxSpanTree::check(std::string& why) const {
  for (auto it = m_tree.begin(); !it.is_end(); ++it) {
    const Node* n = it.node();
    const int64_t expected =
        n->value.length + (n->left ? n->left->value.total : 0) + (n->right ? n->right->value.total : 0);
    if (n->value.total != expected) {
      why = "pane " + std::to_string(m_pane) + ": subtree total off";
      return false;
    }
    // Empty nodes are not allowed: find() could not return one, since no line lies in it. The
    // node's copy of the length must match the span, which may serve several panes at once.
    if (n->value.length <= 0 || !n->value.span || n->value.span->length != n->value.length) {
      why = "pane " + std::to_string(m_pane) + ": node length differs from its span's";
      return false;
    }
    if (n->value.span->nodes[m_pane] != n) {
      why = "pane " + std::to_string(m_pane) + ": span does not know its node";
      return false;
    }
  }
  return true;
}

// --- groups ---------------------------------------------------------------------------------

QxDiffSpanGroup::QxDiffSpanGroup(QxTextDiffModel* owner) : model(owner) {
  // None has to be written out, because zero already has a meaning as a kind: it stands for
  // inserted lines.
  for (auto& row : kinds)
    for (uint8_t& k : row) k = QxTextLineKind::kNone;
}

QxDiffSpanGroup::~QxDiffSpanGroup() {
  // The spans list their groups by plain pointer. Giving up both ends in every pane takes the
  // group out of those lists and returns the references it held on the spans.
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    QxTextDiffModel::set_first(this, p, nullptr);
    QxTextDiffModel::set_last(this, p, nullptr);
  }
}

// Computes the range from the current trees, so lines inserted or removed above the group shift it
// without any update to the group. It returns false, with start and length untouched, if the group
// is absent from the pane.
bool QxDiffSpanGroup::get_range(int32_t pane, int64_t& start, int64_t& length) const {
  if (!is_present(pane)) return false;
  const SPaneRange& r = panes[pane];
  const QxSpanTree& tree = model->tree(pane);
  // A null first end stands for the end of the pane, where there is no span to point at.
  start = r.first && r.first->nodes[pane] ? tree.start_of(r.first->nodes[pane]) : tree.total();
  length = 0;
  if (r.last && r.last->nodes[pane]) {
    const int64_t end = tree.start_of(r.last->nodes[pane]) + r.last->length;
    // An empty range has no last span, or one that ends where the first begins. After a deletion
    // the last span may lie before the first, and the clamp keeps the length from going negative.
    length = std::max<int64_t>(end - start, 0);
  }
  return true;
}

int32_t QxDiffSpanGroup::get_kind(int32_t pane, int32_t other_pane) const {
  if (!valid_pane(pane) || !valid_pane(other_pane)) return QxTextLineKind::kNone;
  return kinds[pane][other_pane];
}

SChunkResolution QxDiffSpanGroup::resolution() const {
  SChunkResolution r;
  r.hand_edited = hand_edited;
  r.merged_inline = merged_in_line;
  r.merged_inclusively = merged_inclusively;
  r.conflict_level = conflict_level;
  r.resolved_by = resolved_by;
  r.resolved_by_second = resolved_by_second;
  return r;
}

// Copies the state and moves the group between the conflict and difference sets if needed. That
// happens when the level passes to or from zero; a change from one nonzero level to another leaves
// it in the same sets.
void QxDiffSpanGroup::set_resolution(const SChunkResolution& r) {
  hand_edited = r.hand_edited;
  merged_in_line = r.merged_inline;
  merged_inclusively = r.merged_inclusively;
  resolved_by = r.resolved_by;
  resolved_by_second = r.resolved_by_second;
  const bool was_conflict = conflict_level != 0;
  conflict_level = r.conflict_level;
  if (was_conflict != (conflict_level != 0)) model->refresh_membership(this);
}

// --- the model ------------------------------------------------------------------------------

int QxTextDiffModel::GroupOrder::compare(const QxDiffSpanGroup* a, const QxDiffSpanGroup* b) const {
  // Keys are read from the trees at the moment of comparison and not stored. Edits that shift
  // whole groups together keep the order, but whoever changes a group's ends or conflict index
  // must refresh its membership.
  if (a == b) return 0;
  int64_t sa = 0, ea = 0, sb = 0, eb = 0;
  model->key_of(a, pane, sa, ea);
  model->key_of(b, pane, sb, eb);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (ea != eb) return ea < eb ? -1 : 1;
  if (a->conflict_index != b->conflict_index) return a->conflict_index < b->conflict_index ? -1 : 1;
  // The address decides last, so two different groups with the same range and index do not compare
  // equal and can both stand in one set. std::less gives a total order even for unrelated
  // pointers.
  return std::less<const QxDiffSpanGroup*>()(a, b) ? -1 : 1;
}

// The trees start with no lines; restart_pane() or reset() fills them. The listener may be null.
QxTextDiffModel::QxTextDiffModel(IQxTextDiffModelListener* listener) : m_listener(listener) {
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    m_trees[p] = std::make_unique<QxSpanTree>(p);
    m_conflict_sets[p] = std::make_unique<GroupSet>(GroupOrder{this, p});
    for (int32_t q = 0; q < QX_TEXT_PANES; ++q) m_difference_sets[p][q] = std::make_unique<GroupSet>(GroupOrder{this, p});
  }
}

QxTextDiffModel::~QxTextDiffModel() {
  // The groups are detached while trees and sets still exist. Each clear also notifies the
  // listener, so a listener must outlive the model.
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) clear_pane(p);
}

// Absent groups get the key (0, 0), so the comparison stays defined for them too.
void QxTextDiffModel::key_of(const QxDiffSpanGroup* group, int32_t pane, int64_t& start, int64_t& end) const {
  int64_t length = 0;
  if (!group->get_range(pane, start, length)) start = length = 0;
  end = start + length;
}

namespace {

// One end of the group's range in the pane moved to the span, which lists
// the group among those it begins (ends).
void set_end(QxDiffSpanGroup* group, SQxDiffSpan* QxDiffSpanGroup::SPaneRange::*end,
             std::vector<QxDiffSpanGroup*> SQxDiffSpan::*list, int32_t pane, SQxDiffSpan* span) {
  SQxDiffSpan* old = group->panes[pane].*end;
  if (old == span) return;
  // The new span is referenced and listed before the old one is let go. The old one leaves its
  // list entry first, because its release may destroy it.
  if (span) {
    span->add_reference();
    (span->*list).push_back(group);
  }
  group->panes[pane].*end = span;
  if (old) {
    remove_one(old->*list, group);
    old->release();
  }
}

}  // namespace

// Moves the end without touching the sets or the present flag. If the range changes by it, the
// caller has to call refresh_membership() afterwards. The same holds for set_last().
void QxTextDiffModel::set_first(QxDiffSpanGroup* group, int32_t pane, SQxDiffSpan* span) {
  set_end(group, &QxDiffSpanGroup::SPaneRange::first, &SQxDiffSpan::first_of, pane, span);
}

void QxTextDiffModel::set_last(QxDiffSpanGroup* group, int32_t pane, SQxDiffSpan* span) {
  set_end(group, &QxDiffSpanGroup::SPaneRange::last, &SQxDiffSpan::last_of, pane, span);
}

// Every set entry holds a reference, returned here one by one. The caller must hold the group
// itself, or the loop could go on reading a group that its last release has destroyed.
void QxTextDiffModel::leave_sets(QxDiffSpanGroup* group) {
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    // Erased by the stored node and not by a search, because the group's ends may have moved
    // already and a search by key would then go astray.
    if (QxDiffSpanGroup::SetNode* n = std::exchange(group->m_conflict_node[p], nullptr)) {
      conflicts(p).erase(conflicts(p).iterator_of(n));
      group->release();
    }
    for (int32_t q = 0; q < QX_TEXT_PANES; ++q)
      if (QxDiffSpanGroup::SetNode* n = std::exchange(group->m_difference_node[p][q], nullptr)) {
        differences(p, q).erase(differences(p, q).iterator_of(n));
        group->release();
      }
  }
}

void QxTextDiffModel::refresh_membership(QxDiffSpanGroup* group) {
  // Held while it leaves the sets, which may hold its only references.
  QxDiffSpanGroupPtr hold(group);
  leave_sets(group);
  // A conflict goes into the conflict set of each pane it is present in. A plain difference goes
  // into one set per ordered pair of its panes: present in 0 and 1, it stands in (0,1) and (1,0).
  // Present in a single pane it enters no set, and it lives on only if someone else holds it.
  const bool conflict = group->conflict_level != 0;
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    if (!group->panes[p].present) continue;
    if (conflict) {
      group->m_conflict_node[p] = conflicts(p).insert(group).node();
      group->add_reference();
      continue;
    }
    for (int32_t q = 0; q < QX_TEXT_PANES; ++q) {
      if (q == p || !group->panes[q].present) continue;
      group->m_difference_node[p][q] = differences(p, q).insert(group).node();
      group->add_reference();
    }
  }
}

// Takes the group out of sets, spans and panes. Unless the caller holds a reference, it is
// destroyed when the local hold ends.
void QxTextDiffModel::dispose(QxDiffSpanGroup* group) {
  QxDiffSpanGroupPtr hold(group);
  leave_sets(group);
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    set_first(group, p, nullptr);
    set_last(group, p, nullptr);
    group->panes[p].present = false;
  }
}

void QxTextDiffModel::clear_pane(int32_t pane) {
  // Collected before anything changes, since refresh_membership() alters the very sets being
  // walked. A group may be collected several times; the later passes find its ends already null.
  std::vector<QxDiffSpanGroupPtr> groups;
  for (auto it = conflicts(pane).begin(); !it.is_end(); ++it) groups.emplace_back(*it);
  for (int32_t q = 0; q < QX_TEXT_PANES; ++q)
    for (auto it = differences(pane, q).begin(); !it.is_end(); ++it) groups.emplace_back(*it);
  // The groups leave this pane; those present elsewhere stay there.
  for (const QxDiffSpanGroupPtr& g : groups) {
    set_first(g.get(), pane, nullptr);
    set_last(g.get(), pane, nullptr);
    g->panes[pane].present = false;
    refresh_membership(g.get());
  }
  // Groups still naming spans of this pane through other panes keep them
  // alive; the pane's nodes go.
  std::vector<QxDiffSpanGroup*> ending;
  // Some groups may have ends in this pane without standing in one of its sets, so the spans' own
  // lists are gathered too. They are copied first because set_first() and set_last() edit them.
  for (Node* n = m_trees[pane]->first(); n; n = n->successor()) {
    for (QxDiffSpanGroup* g : n->value.span->first_of) ending.push_back(g);
    for (QxDiffSpanGroup* g : n->value.span->last_of) ending.push_back(g);
  }
  for (QxDiffSpanGroup* g : ending) {
    if (g->panes[pane].first && g->panes[pane].first->nodes[pane]) set_first(g, pane, nullptr);
    if (g->panes[pane].last && g->panes[pane].last->nodes[pane]) set_last(g, pane, nullptr);
  }
  m_trees[pane]->clear();
  changed();
}

// The pane becomes one span of the given length, without links or groups; zero lines leave it
// empty. What the other panes hold stays, but groups lose their part in this pane.
void QxTextDiffModel::restart_pane(int32_t pane, int64_t lines) {
  clear_pane(pane);
  if (lines > 0) m_trees[pane]->insert_before(nullptr, new SQxDiffSpan(lines), lines);
}

void QxTextDiffModel::reset() {
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) clear_pane(p);
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) restart_pane(p, 1);
}

// Null at the position just past the last line; positions outside the pane throw.
SQxDiffSpan* QxTextDiffModel::span_at(int32_t pane, int64_t line, int64_t* offset) const {
  Node* n = m_trees[pane]->find(line, offset);
  return n ? n->value.span : nullptr;
}

// A null span, or one without a node in this pane, counts as the end of the pane, matching the
// meaning of a null first end in a group.
int64_t QxTextDiffModel::span_start(int32_t pane, const SQxDiffSpan* span) const {
  return span && span->nodes[pane] ? m_trees[pane]->start_of(span->nodes[pane]) : m_trees[pane]->total();
}

void QxTextDiffModel::changed() {
  if (m_listener) m_listener->model_changed();
}

// --- model operations -----------------------------------------------------------------------

void QxTextDiffModel::split_spans_at(int32_t pane, int64_t line) {
  int64_t offset = 0;
  Node* n = m_trees[pane]->find(line, &offset);
  // The line already starts a span or is the end of the pane, so there is nothing to cut. Callers
  // may therefore ask for the same border repeatedly.
  if (!n || offset == 0) return;
  SQxDiffSpan* head = n->value.span;
  auto* tail = new SQxDiffSpan(head->length - offset);
  tail->add_reference();  // held while the panes take it
  std::copy(std::begin(head->kinds), std::end(head->kinds), tail->kinds);
  std::copy(std::begin(head->links), std::end(head->links), tail->links);
  head->length = offset;
  // The span has one length for all its panes, so the cut is made in each pane that holds it, not
  // just in the one asked for.
  for (int32_t x = 0; x < QX_TEXT_PANES; ++x) {
    Node* node = head->nodes[x];
    if (!node) continue;
    m_trees[x]->set_length(node, offset);
    m_trees[x]->insert_after(node, tail, tail->length);
  }
  // The groups ending in the head end in the tail now.
  std::vector<QxDiffSpanGroup*> ending = head->last_of;
  // Groups that begin in the head still begin there. With the last ends moved to the tail, the
  // ranges come out as before, so the sets stay in order and need no refresh.
  for (QxDiffSpanGroup* g : ending)
    for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
      if (g->panes[x].last == head) set_last(g, x, tail);
  tail->release();
}

SQxDiffSpan* QxTextDiffModel::span_ending_at(int32_t pane, int64_t line) const {
  if (line <= 0) return nullptr;
  int64_t offset = 0;
  Node* n = m_trees[pane]->find(line - 1, &offset);
  return n ? n->value.span : nullptr;
}

// Makes one span out of two of equal length, which the caller ensures, by pointing the absorbed
// span's nodes at the survivor. It refuses if both occur in one pane, as a span can have one node
// per pane.
bool QxTextDiffModel::absorb(SQxDiffSpan* absorbed, SQxDiffSpan* survivor) {
  for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
    if (absorbed->nodes[x] && survivor->nodes[x]) return false;
  // Held because giving up its nodes and group ends below may drop the other references while its
  // fields are still being read.
  absorbed->add_reference();
  for (int32_t x = 0; x < QX_TEXT_PANES; ++x) {
    if (Node* node = absorbed->nodes[x]) {
      // The node stays where it is in the tree, and since both lengths agree no total changes.
      node->value.span = survivor;
      survivor->nodes[x] = node;
      survivor->add_reference();
      absorbed->nodes[x] = nullptr;
      absorbed->release();
    }
    if (absorbed->kinds[x] != QxTextLineKind::kNone) survivor->kinds[x] = absorbed->kinds[x];
    survivor->links[x] |= absorbed->links[x];
  }
  // Copies of the lists, because moving an end removes the group from the original. The ranges
  // stay the same, so the groups need not be sorted anew.
  std::vector<QxDiffSpanGroup*> firsts = absorbed->first_of, lasts = absorbed->last_of;
  for (QxDiffSpanGroup* g : firsts)
    for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
      if (g->panes[x].first == absorbed) set_first(g, x, survivor);
  for (QxDiffSpanGroup* g : lasts)
    for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
      if (g->panes[x].last == absorbed) set_last(g, x, survivor);
  absorbed->release();
  return true;
}

void QxTextDiffModel::link_equal_runs(int32_t a, int64_t line_a, int32_t b, int64_t line_b, int64_t count,
                                      bool link) {
  // Callers may pass a negative count computed from mismatched changes; it is treated as nothing
  // to link.
  if (count <= 0 || a == b) return;
  // Cutting at both borders in both panes makes the run consist of whole spans, so lines outside
  // it are not drawn into the sharing. A run that reaches past the end of a pane throws here.
  split_spans_at(a, line_a);
  split_spans_at(a, line_a + count);
  split_spans_at(b, line_b);
  split_spans_at(b, line_b + count);
  for (int64_t done = 0; done < count;) {
    SQxDiffSpan* sa = span_at(a, line_a + done);
    SQxDiffSpan* sb = span_at(b, line_b + done);
    // The longer of the two spans is cut to the shorter. Runs of 4 and 6 lines against 7 and 3 are
    // worked off in steps of 4, 3 and 3, so that each step pairs spans of equal length.
    if (sa->length > sb->length) {
      split_spans_at(a, line_a + done + sb->length);
      sa = span_at(a, line_a + done);
    } else if (sb->length > sa->length) {
      split_spans_at(b, line_b + done + sa->length);
      sb = span_at(b, line_b + done);
    }
    const int64_t step = sa->length;
    SQxDiffSpan* kept = sb;
    // Spans already shared need just their links changed. If the two cannot become one, they stay
    // apart with their links unchanged and the loop goes on behind them.
    if (sa != sb && !absorb(sa, sb)) kept = nullptr;
    if (kept) {
      if (link) {
        // Links are kept in both directions, which check_invariants() demands. Clearing them below
        // leaves the span shared, but links_panes() then no longer joins the two panes directly.
        kept->links[a] |= uint8_t(1u << b);
        kept->links[b] |= uint8_t(1u << a);
      } else {
        kept->links[a] &= uint8_t(~(1u << b));
        kept->links[b] &= uint8_t(~(1u << a));
      }
    }
    done += step;
  }
}

void QxTextDiffModel::add_lines(int32_t pane, int32_t other_pane, int64_t line, int64_t other_line, int64_t count,
                                uint8_t kind, bool link) {
  // A positive count inserts, a negative one removes, and zero does nothing. No listener is
  // notified here; on_lines_changed_in_model() does that for its callers.
  if (count > 0) {
    // The cut makes room between two spans; at the end of the pane next is null and the new span
    // is appended. The lines of the other pane must already exist to be linked with it.
    split_spans_at(pane, line);
    Node* next = m_trees[pane]->find(line);
    auto* span = new SQxDiffSpan(count);
    span->kinds[pane] = kind;
    m_trees[pane]->insert_before(next, span, count);
    if (valid_pane(other_pane) && other_pane != pane) link_equal_runs(other_pane, other_line, pane, line, count, link);
    return;
  }
  if (count == 0) return;
  const int64_t n = -count;
  if (line + n > line_count(pane)) outside(line + n);
  std::vector<QxDiffSpanGroup*> moved;
  // Group ends leave the doomed spans first, so that no group is left ending on a span this pane
  // no longer holds.
  move_ends_out(pane, line, n, false, nullptr, moved);
  for (int64_t removed = 0; removed < n;) {
    // Looked up anew at the same line each time, because removal pulls the following lines up, and
    // the tree may have moved payloads between nodes.
    Node* node = m_trees[pane]->find(line);
    removed += node->value.length;
    m_trees[pane]->remove(node);
  }
  // Done after the removal, so that the groups are sorted by their final positions.
  for (QxDiffSpanGroup* g : moved) refresh_membership(g);
}

void QxTextDiffModel::record(QxAffectedGroups* affected, QxDiffSpanGroup* group, int32_t pane) const {
  if (!affected) return;
  // The first record of a group and pane stands. Further moves during the same edit must not
  // replace the range from before it with one from the middle.
  for (const SQxAffectedGroup& r : *affected)
    if (r.group.get() == group && r.pane == pane) return;
  SQxAffectedGroup r;
  r.group = group;
  r.pane = pane;
  r.present = group->get_range(pane, r.start, r.length);
  affected->push_back(r);
}

void QxTextDiffModel::move_ends_out(int32_t pane, int64_t line, int64_t count, bool typed,
                                    QxAffectedGroups* affected, std::vector<QxDiffSpanGroup*>& moved) {
  // With both borders cut, the spans in between cover exactly the lines to go. Nothing is removed
  // here; the ends are just moved off them.
  split_spans_at(pane, line);
  split_spans_at(pane, line + count);
  Node* first = m_trees[pane]->find(line);
  // Null when the lines start the pane, as is the span after them when they end it. A group lying
  // wholly inside gets its first end behind and its last end before the gap, which reads as an
  // empty range.
  SQxDiffSpan* before = span_ending_at(pane, line);
  SQxDiffSpan* after = span_at(pane, line + count);
  int64_t covered = 0;
  for (Node* n = first; n && covered < count; n = n->successor()) {
    SQxDiffSpan* span = n->value.span;
    covered += span->length;
    std::vector<QxDiffSpanGroup*> firsts = span->first_of, lasts = span->last_of;
    for (QxDiffSpanGroup* g : firsts) {
      // The list names the group for whichever pane it begins here, so this pane's own end has to
      // be checked before it is moved.
      if (g->panes[pane].first != span) continue;
      record(affected, g, pane);
      set_first(g, pane, after);
      if (typed) g->hand_edited = true;
      moved.push_back(g);
    }
    for (QxDiffSpanGroup* g : lasts) {
      if (g->panes[pane].last != span) continue;
      record(affected, g, pane);
      set_last(g, pane, before);
      if (typed) g->hand_edited = true;
      moved.push_back(g);
    }
  }
  // A group with both ends inside was added twice; afterwards each is listed once, so one refresh
  // per group is enough.
  std::sort(moved.begin(), moved.end());
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
}

// Looks for a group with exactly this range and these end spans. The spans are compared too,
// because several groups can have the same start and end.
QxDiffSpanGroup* QxTextDiffModel::find_bounded(int32_t pane, int32_t other_pane, bool conflict, SQxDiffSpan* first,
                                               SQxDiffSpan* last, int64_t start, int64_t end) const {
  const GroupSet* set = conflict ? &conflicts(pane) : (valid_pane(other_pane) ? &differences(pane, other_pane) : nullptr);
  if (!set) return nullptr;
  // The first group whose key is not below (start, end).
  QxDiffSpanGroup::SetNode* found = nullptr;
  // A lower bound by hand: the set compares groups, and there is no group yet to search with. The
  // loop after it checks the groups with an equal key, which stand next to each other.
  for (QxDiffSpanGroup::SetNode* n = set->root(); n;) {
    int64_t s = 0, e = 0;
    key_of(n->value, pane, s, e);
    if (s > start || (s == start && e >= end)) {
      found = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  for (QxDiffSpanGroup::SetNode* n = found; n; n = n->successor()) {
    QxDiffSpanGroup* g = n->value;
    int64_t s = 0, e = 0;
    key_of(g, pane, s, e);
    if (s != start || e != end) break;
    if (g->panes[pane].first != first || g->panes[pane].last != last) continue;
    if ((g->conflict_level != 0) != conflict) continue;
    if (!conflict && !g->is_present(other_pane)) continue;
    return g;
  }
  return nullptr;
}

QxDiffSpanGroup* QxTextDiffModel::link_ranges(int32_t pane_a, int32_t pane_b, int64_t start_a, int64_t length_a,
                                              int64_t start_b, int64_t length_b, uint8_t kind_ab, uint8_t kind_ba,
                                              int32_t level, int32_t output_pane, int32_t conflict_index) {
  // A change that belongs to a conflict gets no group of its own here; build() relies on this when
  // it passes the conflict kind.
  if (kind_ab == QxTextLineKind::kConflict || kind_ba == QxTextLineKind::kConflict) return nullptr;
  if (!valid_pane(pane_a) || !valid_pane(pane_b) || pane_a == pane_b) return nullptr;
  const bool conflict = level != 0;
  // All four cuts come before any span pointer is taken. Panes can share spans, so a cut in the
  // second pane may also shorten a span in the first and make a last end found earlier wrong.
  split_spans_at(pane_a, start_a);
  split_spans_at(pane_a, start_a + length_a);
  split_spans_at(pane_b, start_b);
  split_spans_at(pane_b, start_b + length_b);
  SQxDiffSpan* first_a = span_at(pane_a, start_a);
  SQxDiffSpan* first_b = span_at(pane_b, start_b);
  // An empty range has a first span, the one at its position, but no last one.
  SQxDiffSpan* last_a = length_a > 0 ? span_ending_at(pane_a, start_a + length_a) : nullptr;
  SQxDiffSpan* last_b = length_b > 0 ? span_ending_at(pane_b, start_b + length_b) : nullptr;
  QxDiffSpanGroupPtr ga(find_bounded(pane_a, pane_b, conflict, first_a, last_a, start_a, start_a + length_a));
  QxDiffSpanGroupPtr gb(find_bounded(pane_b, pane_a, conflict, first_b, last_b, start_b, start_b + length_b));
  QxDiffSpanGroupPtr group;
  if (ga && gb && ga != gb) {
    // The second merged into the first.
    for (int32_t x = 0; x < QX_TEXT_PANES; ++x) {
      if (!gb->panes[x].present) continue;
      set_first(ga.get(), x, gb->panes[x].first);
      set_last(ga.get(), x, gb->panes[x].last);
      ga->panes[x].present = true;
    }
    for (int32_t p = 0; p < QX_TEXT_PANES; ++p)
      for (int32_t q = 0; q < QX_TEXT_PANES; ++q)
        if (gb->kinds[p][q] != QxTextLineKind::kNone) ga->kinds[p][q] = gb->kinds[p][q];
    ga->conflict_level = std::max(ga->conflict_level, gb->conflict_level);
    ga->hand_edited = ga->hand_edited || gb->hand_edited;
    ga->output_pane = gb->output_pane;
    // Its ends have been taken over by now. The local pointer keeps the group alive until the
    // function returns.
    dispose(gb.get());
    group = ga;
  } else if (ga || gb) {
    // One existing group is widened by the pane it lacks. If both searches found the same group,
    // neither attach runs and just the kinds and attributes below are written.
    group = ga ? ga : gb;
    if (!ga) attach_group(group.get(), pane_a, start_a, length_a);
    if (!gb) attach_group(group.get(), pane_b, start_b, length_b);
  } else {
    group = new QxDiffSpanGroup(this);
    // Set before attaching, since attach_group() sorts the group into sets by its level.
    group->conflict_level = level;
    attach_group(group.get(), pane_b, start_b, length_b);
    attach_group(group.get(), pane_a, start_a, length_a);
  }
  group->kinds[pane_a][pane_b] = kind_ab;
  group->kinds[pane_b][pane_a] = kind_ba;
  // The level is not lowered by a later link. The conflict index is part of the sort order, so the
  // refresh below has to come after these assignments.
  group->conflict_level = std::max(group->conflict_level, level);
  group->conflict_index = conflict_index;
  group->output_pane = output_pane;
  refresh_membership(group.get());
  changed();
  if (conflict && m_listener) {
    m_listener->mark_conflict_line(pane_a, start_a);
    m_listener->mark_conflict_line(pane_b, start_b);
  }
  // The sets hold it.
  return group.get();
}

void QxTextDiffModel::attach_group(QxDiffSpanGroup* group, int32_t pane, int64_t start, int64_t count,
                                   QxAffectedGroups* affected) {
  // A difference present in one pane stands in no set, so the refresh could otherwise drop its
  // last reference while it is still in use.
  QxDiffSpanGroupPtr hold(group);
  split_spans_at(pane, start);
  split_spans_at(pane, start + count);
  // Records the old range before the ends move. The cuts above do not alter it.
  record(affected, group, pane);
  set_first(group, pane, span_at(pane, start));
  set_last(group, pane, count > 0 ? span_ending_at(pane, start + count) : nullptr);
  group->panes[pane].present = true;
  refresh_membership(group);
  changed();
}

void QxTextDiffModel::restore_groups(const QxAffectedGroups& affected) {
  // Walked backwards, so the last change is undone first. The ranges are those from before the
  // edit, so the lines must be back in the trees before this is called.
  for (auto it = affected.rbegin(); it != affected.rend(); ++it) {
    QxDiffSpanGroup* g = it->group.get();
    if (it->present) {
      attach_group(g, it->pane, it->start, it->length);
      continue;
    }
    // The group was not in this pane before, so it is taken out of it again. The record holds a
    // reference, which keeps the group alive even if it leaves its last set.
    set_first(g, it->pane, nullptr);
    set_last(g, it->pane, nullptr);
    g->panes[it->pane].present = false;
    refresh_membership(g);
    changed();
  }
}

void QxTextDiffModel::on_lines_changed_in_model(int32_t pane, int64_t line, int64_t count, bool typed,
                                                QxAffectedGroups* affected, int32_t other_pane, int64_t other_line,
                                                bool link, uint8_t kind) {
  // The kind is set by build(), and outside 3 to 6 no groups are followed.
  if (m_kind < 3 || m_kind > 6) return;
  // A change within a line moves no ends. Typing into a resolved conflict marks it as edited by
  // hand.
  if (count == 0) {
    if (!typed) return;
    if (QxDiffSpanGroup* g = get_group_at(pane, line, 1, QX_NO_PANE, 0))
      if (g->conflict_level == QX_CHUNK_RESOLVED) g->hand_edited = true;
    return;
  }
  if (count > 0) {
    const int64_t total = line_count(pane);
    if (line < 0 || line > total) outside(line);
    std::vector<QxDiffSpanGroupPtr> collected;
    if (line < total) {
      int64_t offset = 0;
      SQxDiffSpan* span = span_at(pane, line, &offset);
      // Groups that begin exactly at the line must be caught, or the insertion would push them
      // down. Inside a span nothing has to be collected, since a group covering both halves keeps
      // its ends and grows by itself.
      if (offset == 0)
        for (QxDiffSpanGroup* g : span->first_of)
          if (g->panes[pane].first == span) collected.emplace_back(g);
    } else {
      // Past the last span: the groups with an empty range at the end.
      auto take_end = [&](const GroupSet& set) {
        // Groups without a first span start at the end of the pane and so stand last in the set.
        // Walking backwards, the first one with a span ends the search.
        for (auto it = set.last(); !it.is_end(); --it) {
          QxDiffSpanGroup* g = *it;
          if (g->panes[pane].first) break;
          collected.emplace_back(g);
        }
      };
      take_end(conflicts(pane));
      for (int32_t q = 0; q < QX_TEXT_PANES; ++q) take_end(differences(pane, q));
    }
    std::sort(collected.begin(), collected.end(),
              [](const QxDiffSpanGroupPtr& x, const QxDiffSpanGroupPtr& y) { return x.get() < y.get(); });
    // A group can stand in several difference sets, and in a span's list once per pane, so
    // duplicates are removed by address.
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
    // Recorded before the insertion, while the trees still give the old ranges.
    for (const QxDiffSpanGroupPtr& g : collected) record(affected, g.get(), pane);
    if (typed)
      add_lines(pane, QX_NO_PANE, line, 0, count, QxTextLineKind::kChanged, link);
    else
      add_lines(pane, other_pane, line, other_line, count, kind, link);
    SQxDiffSpan* fresh = span_at(pane, line);
    for (const QxDiffSpanGroupPtr& g : collected) {
      set_first(g.get(), pane, fresh);
      if (typed) g->hand_edited = true;
      refresh_membership(g.get());
    }
    changed();
    return;
  }
  const int64_t n = -count;
  if (line < 0 || line + n > line_count(pane)) outside(line + n);
  std::vector<QxDiffSpanGroup*> moved;
  // Keeps the moved groups alive until the last refresh, whatever the steps in between release.
  std::vector<QxDiffSpanGroupPtr> hold;
  move_ends_out(pane, line, n, typed, affected, moved);
  for (QxDiffSpanGroup* g : moved) hold.emplace_back(g);
  // The ends have been moved out above, with their records, so the same step inside add_lines()
  // finds nothing left to move. The refresh is therefore done here.
  add_lines(pane, QX_NO_PANE, line, 0, count, kind);
  for (QxDiffSpanGroup* g : moved) refresh_membership(g);
  changed();
}

// --- building ---------------------------------------------------------------------------------

int32_t QxTextDiffModel::build(const QelTextDiffMerge::SLCSMergeContext& context, int32_t kind, bool current_work) {
  if (kind < 3 || kind > 6) return QEL_ERR_INCONSISTENT;
  // Kinds 3 and 4 compare two and three texts; 5 and 6 merge two and three. The side count must
  // agree with the kind.
  const bool three_way = kind == 4 || kind == 6;
  const bool merge = kind == 5 || kind == 6;
  if (context.side_count != (three_way ? 3 : 2)) return QEL_ERR_INCONSISTENT;
  const int64_t lines[3] = {context.line_counts[0], context.line_counts[1], context.line_counts[2]};
  // Panes of the engine's sides: 0 ancestor, 1 left, 2 right.
  static const int32_t kPaneOfSide[3] = {2, 0, 1};
  // Two-way kinds have no ancestor and start at side 1. The source panes must already hold at
  // least the engine's line counts, as they are not filled here.
  for (int32_t side = three_way ? 0 : 1; side < 3; ++side)
    if (line_count(kPaneOfSide[side]) < lines[side]) return QEL_ERR_INCONSISTENT;
  // Every record is checked before anything changes: a context that does
  // not fit its texts builds nothing.
  auto fits = [&](int32_t couple, int32_t side0, int32_t side1) {
    for (uint32_t i = 0; i < context.changes[couple].count(); ++i) {
      const QelLCSDiff::SChange& c = *context.changes[couple].get(i);
      // The sums are formed in 64 bits, so a large start and length cannot overflow before the
      // comparison.
      if (c.line0 < 0 || c.line1 < 0 || c.deleted < 0 || c.inserted < 0 ||
          int64_t(c.line0) + c.deleted > lines[side0] || int64_t(c.line1) + c.inserted > lines[side1])
        return false;
    }
    return true;
  };
  if (three_way ? !fits(0, 0, 1) || !fits(1, 0, 2) : !fits(2, 1, 2)) return QEL_ERR_INCONSISTENT;
  const QelLCSDiff::OutputList& chunks = current_work ? context.outputs_b : context.outputs_a;
  const uint32_t sources = three_way ? 3 : 2;
  std::vector<int64_t> result_line(chunks.count() + 1, 0);
  for (uint32_t k = 0; merge && k < chunks.count(); ++k) {
    const QelLCSDiff::SOutput& chunk = *chunks.get(k);
    // Running sums give the first result line of each chunk. Counts of 3, a filler of 2, and 4
    // give 0, 3, 3, 7: a filler takes no lines in the result, and the last entry is the total.
    result_line[k + 1] = result_line[k] + (chunk.filler ? 0 : int64_t(chunk.count));
    if (chunk.kind != QelLCSDiff::SOutput::kMarker && !chunk.filler &&
        (chunk.kind >= sources || int64_t(chunk.start) + chunk.count > lines[three_way ? chunk.kind : chunk.kind + 1]))
      return QEL_ERR_INCONSISTENT;
  }
  // From here on the model is being changed. A context rejected above leaves the previous kind in
  // force.
  m_kind = kind;
  const auto* multi = dynamic_cast<const QelTextDiffMerge::SMultiLevelLCSMergeContext*>(&context);
  const QelLCSDiff::ConflictList& regions = current_work ? context.conflicts_b : context.conflicts_a;

  // In merges, a change of a region that stayed a conflict is shown by its
  // conflict group, not as a plain difference.
  auto conflict_changes = [&](int32_t couple) {
    // One flag per change in the list's own order. Couple 1 uses the regions' second range of
    // changes, the others the first. Plain comparisons leave the flags unset.
    std::vector<bool> flags(context.changes[couple].count(), false);
    if (!merge) return flags;
    for (uint32_t r = 0; r < context.conflicts_a.count(); ++r) {
      const QelLCSDiff::SConflict& region = *context.conflicts_a.get(r);
      const int32_t first = couple == 1 ? region.first_b : region.first_a;
      const int32_t end = couple == 1 ? region.end_b : region.end_a;
      for (int32_t i = std::max(first, 0); i < end && uint32_t(i) < flags.size(); ++i) flags[size_t(i)] = true;
    }
    return flags;
  };
  auto align_and_link = [&](int32_t couple, int32_t side0, int32_t side1) -> int32_t {
    const int32_t pane0 = kPaneOfSide[side0], pane1 = kPaneOfSide[side1];
    QelLCSDiff::ChangeList combined;
    // The combined list also takes in the inline changes of a multi-level context, so that lines
    // can be paired more finely than the plain changes allow.
    const int32_t code = combine_change_lists(context.changes[couple], multi ? &multi->inline_changes[couple] : nullptr,
                                              lines[side0], lines[side1], combined);
    if (qel_is_error(code)) return QEL_ERR_INCONSISTENT;
    int64_t at0 = 0, at1 = 0;
    for (uint32_t i = 0; i < combined.count(); ++i) {
      const QelLCSDiff::SChange& c = *combined.get(i);
      link_equal_runs(pane0, at0, pane1, at1, std::min<int64_t>(c.line0 - at0, c.line1 - at1));
      at0 = int64_t(c.line0) + c.deleted;
      at1 = int64_t(c.line1) + c.inserted;
    }
    link_equal_runs(pane0, at0, pane1, at1, std::min(lines[side0] - at0, lines[side1] - at1));
    const std::vector<bool> in_conflict = conflict_changes(couple);
    std::vector<int32_t> indexes;
    // Groups come from the plain changes, not the combined list, in rising order and with the
    // original index to find the conflict flag.
    const std::vector<QelLCSDiff::SChange> changes = ascending(context.changes[couple], &indexes);
    for (size_t k = 0; k < changes.size(); ++k) {
      const QelLCSDiff::SChange& c = changes[k];
      const uint8_t line_kind = in_conflict[size_t(indexes[k])] ? QxTextLineKind::kConflict : kind_of(c);
      link_ranges(pane0, pane1, c.line0, c.deleted, c.line1, c.inserted, line_kind, line_kind, 0, QX_NO_PANE, -1);
    }
    return QEL_OK;
  };

  if (three_way) {
    if (const int32_t code = align_and_link(0, 0, 1); qel_is_error(code)) return code;
    if (const int32_t code = align_and_link(1, 0, 2); qel_is_error(code)) return code;
  } else if (const int32_t code = align_and_link(2, 1, 2); qel_is_error(code)) {
    return code;
  }
  // Comparisons have no result pane and are finished here.
  if (!merge) return QEL_OK;

  // The result pane from the merged chunks: the pieces of the sources
  // (item kinds index the mapping: ancestor, left, right; or left, right)
  // linked with their lines, a marker one line of no source.
  const int32_t mapping3[3] = {2, 0, 1}, mapping2[2] = {0, 1};
  const int32_t* mapping = three_way ? mapping3 : mapping2;
  const int64_t total = result_line.back();
  // A result pane with too few lines is rebuilt as one span, which drops its groups and links. One
  // with enough lines is kept as it is.
  if (line_count(3) < total) restart_pane(3, total);
  std::vector<bool> in_conflict(chunks.count(), false);
  for (uint32_t r = 0; r < regions.count(); ++r) {
    const QelLCSDiff::SConflict& region = *regions.get(r);
    for (int32_t k = std::max(region.first_output, 0);
         k < region.first_output + region.output_count && uint32_t(k) < chunks.count(); ++k)
      in_conflict[size_t(k)] = true;
  }
  for (uint32_t k = 0; k < chunks.count(); ++k) {
    const QelLCSDiff::SOutput& chunk = *chunks.get(k);
    if (chunk.kind == QelLCSDiff::SOutput::kMarker || chunk.filler || chunk.count == 0) continue;
    // Sharing the span with its source is what later lets map_line_to_panes() go from a result
    // line to the source and back.
    link_equal_runs(mapping[chunk.kind], chunk.start, 3, result_line[k], chunk.count);
  }
  if (kind == 6) {
    // The changes the result took from a side.
    for (uint32_t k = 0; k < chunks.count(); ++k) {
      const QelLCSDiff::SOutput& chunk = *chunks.get(k);
      // Chunks inside a conflict region are left to the conflict's group, and a negative change
      // means that there is no change to show.
      if (in_conflict[k] || chunk.filler || chunk.count == 0 || chunk.change < 0) continue;
      if (chunk.kind != 1 && chunk.kind != 2) continue;
      // Left chunks have kind 1 and use the first list, right chunks kind 2 and the second.
      // Ancestor chunks were passed over above.
      const QelLCSDiff::ChangeList& list = context.changes[chunk.kind - 1];
      if (uint32_t(chunk.change) >= list.count()) continue;
      const uint8_t line_kind = kind_of(*list.get(uint32_t(chunk.change)));
      link_ranges(mapping[chunk.kind], 3, chunk.start, chunk.count, result_line[k], chunk.count, line_kind,
                  line_kind, 0, QX_NO_PANE, -1);
    }
  }
  if (!current_work) {
    std::vector<int64_t> starts, lengths;
    for (uint32_t r = 0; r < regions.count(); ++r) {
      const QelLCSDiff::SConflict& region = *regions.get(r);
      const size_t first = size_t(std::clamp<int64_t>(region.first_output, 0, chunks.count()));
      const size_t end = size_t(std::clamp<int64_t>(int64_t(first) + region.output_count, int64_t(first),
                                                    chunks.count()));
      starts.push_back(result_line[first]);
      lengths.push_back(result_line[end] - result_line[first]);
    }
    link_result_by_conflict(regions, three_way, starts, lengths);
  }
  return QEL_OK;
}

void QxTextDiffModel::link_result_by_conflict(const QelLCSDiff::ConflictList& conflicts, bool three_way,
                                              const std::vector<int64_t>& starts,
                                              const std::vector<int64_t>& lengths) {
  const int32_t mapping3[3] = {2, 0, 1}, mapping2[2] = {0, 1};
  const int32_t* mapping = three_way ? mapping3 : mapping2;
  // The kind of a conflict side depends on whether it has lines: 1 for an empty side, 0 otherwise.
  auto empty = [](int64_t length) { return uint8_t(length == 0 ? 1 : 0); };
  for (uint32_t i = 0; i < conflicts.count() && i < starts.size() && i < lengths.size(); ++i) {
    const QelLCSDiff::SConflict& c = *conflicts.get(i);
    const int64_t s[3] = {c.start0, c.start1, c.start2};
    const int64_t n[3] = {c.end0 - c.start0, c.end1 - c.start1, c.end2 - c.start2};
    bool fits = true;
    for (uint32_t k = 0; k < (three_way ? 3u : 2u); ++k)
      if (s[k] < 0 || n[k] < 0 || s[k] + n[k] > line_count(mapping[k])) fits = false;
    // A region that does not fit its panes is passed over without failing the others. The index
    // stays the region's place in the list, so the remaining numbers do not shift.
    if (!fits || starts[i] < 0 || lengths[i] < 0 || starts[i] + lengths[i] > line_count(3)) continue;
    const int32_t index = int32_t(i);
    // For a three-way region new to the model, this call makes the group in panes 2 and 0. The
    // next finds it by its pane 2 range and adds pane 1, the third finds it in pane 0 and adds the
    // result. The last finds it on both sides and just sets kinds.
    link_ranges(mapping[0], mapping[1], s[0], n[0], s[1], n[1], empty(n[0]), empty(n[1]), 2, 3, index);
    if (three_way) link_ranges(mapping[0], mapping[2], s[0], n[0], s[2], n[2], empty(n[0]), empty(n[2]), 2, 3, index);
    link_ranges(mapping[1], 3, s[1], n[1], starts[i], lengths[i], empty(n[1]), 1, 2, 3, index);
    if (three_way) link_ranges(mapping[2], 3, s[2], n[2], starts[i], lengths[i], empty(n[2]), 1, 2, 3, index);
  }
}

void QxTextDiffModel::apply_chunk_resolutions(const CombStorage<SMergedChunk>& chunks) {
  for (uint32_t i = 0; i < chunks.count(); ++i) {
    const SMergedChunk& chunk = *chunks.item(i);
    if (chunk.start < 0 || chunk.start > line_count(3)) continue;
    // Matches groups whose level is at least the unresolved one, by their line in the result pane.
    // Entries that find no such group are ignored.
    QxDiffSpanGroup* g = get_group_at(3, chunk.start, QX_CHUNK_UNRESOLVED, QX_NO_PANE, 0);
    if (g) g->set_resolution(chunk);
  }
  changed();
}

// --- queries ---------------------------------------------------------------------------------

const QxTextDiffModel::GroupSet* QxTextDiffModel::set_for(int32_t pane, int32_t minimum_level,
                                                          int32_t other_pane) const {
  // A nonzero minimum level asks for conflicts, which need no second pane. Level zero asks for
  // differences, which do, so it gives null without a valid other pane.
  if (!valid_pane(pane)) return nullptr;
  if (minimum_level != 0) return &conflicts(pane);
  return valid_pane(other_pane) ? &differences(pane, other_pane) : nullptr;
}

QxDiffSpanGroup* QxTextDiffModel::get_group_at(int32_t pane, int64_t line, int32_t minimum_level, int32_t other_pane,
                                               int64_t count) const {
  const GroupSet* set = set_for(pane, minimum_level, other_pane);
  if (!set || set->is_empty()) return nullptr;
  // The last group starting at or before the line, else the first.
  QxDiffSpanGroup::SetNode* at = start_bound(*set, pane, line, false, true);
  if (!at) at = set->begin().node();
  // Tries the candidate and its successor: a range given by count may miss the group starting at
  // or before the line and still reach the next one.
  for (int tries = 0; at && tries < 2; ++tries, at = at->successor()) {
    QxDiffSpanGroup* g = at->value;
    if (g->overlaps(pane, line, count) && g->conflict_level >= minimum_level) return g;
  }
  return nullptr;
}

// A search by start line alone. With after set it returns the first group starting beyond the
// line, else the last one starting before it, or also on it if inclusive. Null if there is none.
QxDiffSpanGroup::SetNode* QxTextDiffModel::start_bound(const GroupSet& set, int32_t pane, int64_t line, bool after,
                                                       bool inclusive) const {
  QxDiffSpanGroup::SetNode* at = nullptr;
  for (QxDiffSpanGroup::SetNode* n = set.root(); n;) {
    int64_t s = 0, e = 0;
    key_of(n->value, pane, s, e);
    const bool take = after ? s > line : (inclusive ? s <= line : s < line);
    if (take) at = n;
    // A hit when looking for the first group goes left, for a possibly earlier one. A hit when
    // looking for the last goes right, and misses do the opposite.
    n = take == after ? n->left : n->right;
  }
  return at;
}

QxDiffSpanGroup* QxTextDiffModel::walk(const GroupSet& set, int64_t line, bool forward, int32_t minimum_level,
                                       int32_t pane) const {
  // A group starting on the line itself is skipped in both directions, so stepping from a group's
  // start moves on to a neighbour.
  for (QxDiffSpanGroup::SetNode* at = start_bound(set, pane, line, forward, false); at;
       at = forward ? at->successor() : at->predecessor())
    if (at->value->conflict_level >= minimum_level) return at->value;
  return nullptr;
}

QxDiffSpanGroup* QxTextDiffModel::nearest_group(int32_t pane, int64_t line, int32_t filter, bool forward) const {
  if (!valid_pane(pane)) return nullptr;
  // Any other filter is a minimum conflict level, and one ordered set is enough. Differences are
  // spread over a set per other pane, so the results of several walks have to be compared.
  if (filter != kAnyDifference) return walk(conflicts(pane), line, forward, filter, pane);
  // Each difference set's nearest; the nearest start wins, the first pane
  // on a tie.
  QxDiffSpanGroup* best = nullptr;
  int64_t best_start = 0;
  for (int32_t q = 0; q < QX_TEXT_PANES; ++q) {
    QxDiffSpanGroup* g = walk(differences(pane, q), line, forward, 0, pane);
    if (!g) continue;
    int64_t s = 0, e = 0;
    key_of(g, pane, s, e);
    if (!best || (forward ? s < best_start : s > best_start)) {
      best = g;
      best_start = s;
    }
  }
  return best;
}

QxDiffSpanGroup* QxTextDiffModel::find_next_group(int32_t pane, int64_t line, int32_t filter) const {
  return nearest_group(pane, line, filter, true);
}

QxDiffSpanGroup* QxTextDiffModel::find_previous_group(int32_t pane, int64_t line, int32_t filter) const {
  return nearest_group(pane, line, filter, false);
}

QxDiffSpanGroup* QxTextDiffModel::find_last_group(int32_t pane, int32_t filter) const {
  if (!valid_pane(pane)) return nullptr;
  // An empty group at the end of the pane starts at the line count, and the backward search
  // excludes its own line; one more is needed to reach that group.
  return find_previous_group(pane, line_count(pane) + 1, filter);
}

QxDiffSpanGroup* QxTextDiffModel::find_group_by_conflict(int32_t conflict_index) const {
  // Conflict indexes grow with the position in the result pane.
  for (QxDiffSpanGroup::SetNode* n = conflicts(3).root(); n;) {
    if (n->value->conflict_index == conflict_index) return n->value;
    n = conflict_index < n->value->conflict_index ? n->left : n->right;
  }
  // Edits by hand may have put two conflicts out of that order.
  for (auto it = conflicts(3).begin(); !it.is_end(); ++it)
    if ((*it)->conflict_index == conflict_index) return *it;
  return nullptr;
}

uint32_t QxTextDiffModel::count_unresolved_conflicts() const {
  // A conflict stands in the set of each pane it is present in, so the groups are gathered by
  // address and counted once.
  std::unordered_set<const QxDiffSpanGroup*> seen(1000);
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p)
    for (auto it = conflicts(p).begin(); !it.is_end(); ++it)
      if ((*it)->conflict_level == QX_CHUNK_UNRESOLVED) seen.insert(*it);
  return uint32_t(seen.size());
}

bool QxTextDiffModel::any_conflict_group(bool (*test)(const QxDiffSpanGroup&)) const {
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p)
    for (auto it = conflicts(p).begin(); !it.is_end(); ++it)
      if (test(**it)) return true;
  return false;
}

bool QxTextDiffModel::all_groups_settled() const {
  // Looks at conflicts alone; plain differences have level zero and do not stand in these sets.
  // Without conflicts the answer is true.
  return !any_conflict_group(
      [](const QxDiffSpanGroup& g) { return g.conflict_level != 0 && g.conflict_level != QX_CHUNK_RESOLVED; });
}

bool QxTextDiffModel::has_resolved_groups() const {
  return any_conflict_group([](const QxDiffSpanGroup& g) { return g.conflict_level == QX_CHUNK_RESOLVED; });
}

void QxTextDiffModel::collect_conflict_states(std::vector<SMergedChunk>& out) const {
  for (auto it = conflicts(3).begin(); !it.is_end(); ++it) {
    SMergedChunk chunk;
    // Copies the shared resolution part of the chunk; the position in the result pane is filled in
    // separately. Start and resolution are the fields that apply_chunk_resolutions() reads.
    static_cast<SChunkResolution&>(chunk) = (*it)->resolution();
    (*it)->get_range(3, chunk.start, chunk.length);
    out.push_back(chunk);
  }
}

void QxTextDiffModel::map_line_to_panes(int32_t pane, int64_t line, int64_t out[QX_TEXT_PANES]) const {
  for (int32_t d = 0; d < QX_TEXT_PANES; ++d) out[d] = 0;
  const int64_t total = line_count(pane);
  if (total == 0) return;
  // Lines outside the pane are brought to its first or last line, so unlike the other lookups this
  // one does not throw for them. An empty pane yields zero for every target.
  line = std::clamp<int64_t>(line, 0, total - 1);
  int64_t offset = 0;
  Node* at = m_trees[pane]->find(line, &offset);
  for (int32_t d = 0; d < QX_TEXT_PANES; ++d) {
    const int64_t d_total = line_count(d);
    // The fallback when nothing from here on is linked with the target pane: its last line, or
    // zero if it is empty.
    out[d] = d_total > 0 ? d_total - 1 : 0;
    for (Node* n = at; n; n = n->successor()) {
      const SQxDiffSpan* span = n->value.span;
      if (!span->nodes[d] || !span->links_panes(pane, d)) continue;
      out[d] = m_trees[d]->start_of(span->nodes[d]) + (n == at ? offset : 0);
      break;
    }
  }
}

void QxTextDiffModel::collect_overlapping(const GroupSet& set, int32_t pane, int64_t first, int64_t count,
                                          std::vector<QxDiffSpanGroupPtr>& out) const {
  for (auto it = set.begin(); !it.is_end(); ++it) {
    int64_t s = 0, e = 0;
    key_of(*it, pane, s, e);
    // The set is sorted by start, so the scan can stop here. A group starting exactly at the end
    // is still passed to the overlap test, which decides about touching and empty ranges.
    if (s > first + count) break;
    if ((*it)->overlaps(pane, first, count)) out.emplace_back(*it);
  }
}

void QxTextDiffModel::collect_conflicts_in(int32_t pane, int64_t first, int64_t count,
                                           std::vector<QxDiffSpanGroupPtr>& out) const {
  if (valid_pane(pane)) collect_overlapping(conflicts(pane), pane, first, count, out);
}

void QxTextDiffModel::collect_differences_in(int32_t pane, int32_t other_pane, int64_t first, int64_t count,
                                             std::vector<QxDiffSpanGroupPtr>& out) const {
  if (valid_pane(pane) && valid_pane(other_pane))
    collect_overlapping(differences(pane, other_pane), pane, first, count, out);
}

// A snapshot in set order, without references taken: the pointers last as long as the groups do.
// The pane is not checked here, and the same goes for difference_set().
std::vector<QxDiffSpanGroup*> QxTextDiffModel::conflict_set(int32_t pane) const {
  std::vector<QxDiffSpanGroup*> out;
  for (auto it = conflicts(pane).begin(); !it.is_end(); ++it) out.push_back(*it);
  return out;
}

std::vector<QxDiffSpanGroup*> QxTextDiffModel::difference_set(int32_t pane, int32_t other_pane) const {
  std::vector<QxDiffSpanGroup*> out;
  for (auto it = differences(pane, other_pane).begin(); !it.is_end(); ++it) out.push_back(*it);
  return out;
}

bool QxTextDiffModel::has_no_differences(int32_t pane) const {
  // Conflicts do not count, since they are kept in their own sets; has_no_conflicts() answers for
  // those.
  for (int32_t q = 0; q < QX_TEXT_PANES; ++q)
    if (!differences(pane, q).is_empty()) return false;
  return true;
}

bool QxTextDiffModel::has_no_conflicts(int32_t pane) const { return conflicts(pane).is_empty(); }

// Returns an empty string if the structure is consistent, else the first mismatch found. It walks
// every tree and set and changes nothing.
std::string QxTextDiffModel::check_invariants() const {
  std::string why;
  for (int32_t p = 0; p < QX_TEXT_PANES; ++p) {
    if (!m_trees[p]->check(why)) return why;
    for (Node* n = m_trees[p]->first(); n; n = n->successor()) {
      const SQxDiffSpan* span = n->value.span;
      for (int32_t x = 0; x < QX_TEXT_PANES; ++x)
        for (int32_t y = 0; y < QX_TEXT_PANES; ++y)
          if (((span->links[x] >> y) & 1) != ((span->links[y] >> x) & 1)) return "links not symmetric";
      // A group must be listed as often as it has panes beginning on this span, not just once.
      // That is why set_end() adds and removes single entries.
      for (const QxDiffSpanGroup* g : span->first_of)
        if (std::count(span->first_of.begin(), span->first_of.end(), g) !=
            std::count_if(std::begin(g->panes), std::end(g->panes),
                          [span](const QxDiffSpanGroup::SPaneRange& r) { return r.first == span; }))
          return "first-of list out of step";
      for (const QxDiffSpanGroup* g : span->last_of)
        if (std::count(span->last_of.begin(), span->last_of.end(), g) !=
            std::count_if(std::begin(g->panes), std::end(g->panes),
                          [span](const QxDiffSpanGroup::SPaneRange& r) { return r.last == span; }))
          return "last-of list out of step";
    }
    auto check_set = [&](const GroupSet& set, int32_t q, bool conflict) -> std::string {
      const QxDiffSpanGroup* previous = nullptr;
      for (auto it = set.begin(); !it.is_end(); ++it) {
        const QxDiffSpanGroup* g = *it;
        if (!g->panes[p].present) return "a set holds a group absent from its pane";
        if ((g->conflict_level != 0) != conflict) return "a group in the set of the other sort";
        if (!conflict && !g->panes[q].present) return "a difference set holds a group absent from the other pane";
        // Null ends are allowed, for empty ranges and the end of the pane. A span that has lost
        // its node here would make get_range() report the end of the pane.
        for (const SQxDiffSpan* s : {g->panes[p].first, g->panes[p].last})
          if (s && !s->nodes[p]) return "a group ends on a span its pane no longer holds";
        // Order is tested with the live keys, so this finds a group whose ends were moved without
        // a refresh of its membership.
        if (previous && set.comparator().compare(previous, g) >= 0)
          return "set out of order in pane " + std::to_string(p);
        previous = g;
      }
      return "";
    };
    if (std::string s = check_set(conflicts(p), p, true); !s.empty()) return s;
    for (int32_t q = 0; q < QX_TEXT_PANES; ++q)
      if (std::string s = check_set(differences(p, q), q, false); !s.empty()) return s;
  }
  return "";
}
