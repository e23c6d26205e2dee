// DFA generation, DFA tables and their matcher.
#include "compiler/qel_afd.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "foundation/core/qel_error.h"

namespace Qel::Compiler::RegExpr {

// ---------------------------------------------------------------------------
// Position sets

uint32_t node_pointer_hash(uint32_t p) { return p ^ ((p >> ((p >> 7) & 7)) * 2039u); }

// Members are combined with exclusive or, so the result does not depend on their order. A null set
// and an empty set both give 0, which the map of known states needs because Equal treats the two
// as the same key.
size_t NodeSet::Hash::operator()(const Ref& set) const {
  uint32_t h = 0;
  if (set)
    for (const int32_t m : *set) h ^= node_pointer_hash(static_cast<uint32_t>(m));
  return h;
}

// Null and empty sets compare equal; otherwise the members are compared, not the pointers, so that
// two separately built unions can name the same DFA state.
bool NodeSet::Equal::operator()(const Ref& a, const Ref& b) const {
  const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  return na == nb && (na == 0 || *a == *b);
}

// Both operands must be sorted. An operand that already holds the other is returned itself,
// without a copy: {1,3,5} with {3} gives back the first set, while {1,3} with {3,5} builds a new
// {1,3,5}. Callers rely on this sharing: follow_all compares pointers to see whether a set
// changed. The result is null when both operands are null.
NodeSet::Ref NodeSet::unite(const Ref& a, const Ref& b) {
  if (!a || a->empty()) return b;
  if (!b || b->empty() || a == b) return a;
  if (std::includes(a->begin(), a->end(), b->begin(), b->end())) return a;
  if (std::includes(b->begin(), b->end(), a->begin(), a->end())) return b;
  auto out = std::make_shared<std::vector<int32_t>>();
  out->reserve(a->size() + b->size());
  std::set_union(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(*out));
  return out;
}

// The arguments are a count of 1 and the member's value, so this is a one-element vector.
NodeSet::Ref NodeSet::single(int32_t member) { return std::make_shared<const std::vector<int32_t>>(1, member); }

namespace AFD {

namespace {

[[noreturn]] void not_a_position() { QelError::raise(QEL_ERR_NOT_A_POSITION); }

// Folds two accepts into one summary. Equal low 22 bits keep a, with its own upper bits. Differing
// values under the same upper bits set every value bit, so plain 5 and 7 give 4194303; if the
// upper bits differ too, the result is -1. Both outcomes have all value bits set, which generate
// reads as ambiguous.
int32_t merge_accepts(int32_t a, int32_t b) {
  if ((a & kAcceptValueMask) == (b & kAcceptValueMask)) return a;
  if ((a >> 22) == (b >> 22)) return a | kAcceptValueMask;
  return -1;
}

// Packs an accept value into the negative numbers, leaving -1 free to mean nothing: 0 becomes -2
// and 5 becomes -7. The function is its own inverse, so -7 gives 5 again, and -1 maps to itself.
int32_t encoded_end(int32_t value) { return static_cast<int32_t>(-(int64_t(value) + 2)); }

}  // namespace

// ---------------------------------------------------------------------------
// Properties

PropertiesComputer::PropertiesComputer(const NodeRef& tree) {
  // Computes the position sets bottom-up, then hands accepts down from the root. A null tree
  // leaves infos and start empty, from which generate builds no states.
  if (!tree) return;
  const int32_t highest = max_node_number(tree);
  if (highest < 0) throw QelError(QEL_ERR_INCONSISTENT, u"the tree is not numbered");
  // Records are indexed by node number, so a node shared by several parents has a single record.
  infos.resize(static_cast<size_t>(highest) + 1);

  // Post-order without recursion: children before their parent. Walked
  // twice rather than kept (a pointer a node).
  const auto post_order = [&tree](const auto& visit) {
    // A node is pushed back marked as expanded beneath its children and visited when it surfaces
    // again. The right child goes in first so that the left one is visited first. A shared subtree
    // is walked once for each time it is reached.
    std::vector<std::pair<const Node*, bool>> stack{{tree.get(), false}};
    while (!stack.empty()) {
      auto [n, expanded] = stack.back();
      stack.pop_back();
      if (expanded) {
        visit(n);
        continue;
      }
      stack.push_back({n, true});
      if (n->right) stack.push_back({n->right.get(), false});
      if (n->left) stack.push_back({n->left.get(), false});
    }
  };
  // The followpos sets are bounded as a whole: an expression whose
  // positions follow each other in great numbers has no DFA worth building.
  uint64_t members = 0;
  // The positions of one lastpos set mostly share their followpos set (the
  // codes of a character set, say), and receive the same firstpos set: the
  // union is made once per distinct set before and shared by all of them,
  // instead of one copy per position (quadratic in the set's size). The
  // members are still counted per position, so that the bound is that of
  // the sets as seen, whatever they share.
  std::unordered_map<const std::vector<int32_t>*, std::pair<NodeSet::Ref, NodeSet::Ref>> united;
  // Adds the set more to the followpos of each given position. For example, positions 1 and 2
  // without a followpos and more = {3} both end up sharing the {3} passed in.
  const auto follow_all = [&](const NodeSet::Ref& positions, const NodeSet::Ref& more) {
    if (!positions) return;
    united.clear();
    for (const int32_t p : *positions) {
      NodeSet::Ref& set = infos[static_cast<size_t>(p)].followpos;
      auto [at, added] = united.try_emplace(set.get());
      // The old set is stored next to the union to keep it alive. The key is its bare address, and
      // if the last position dropped the set, a new one could be allocated there and be mistaken
      // for it.
      if (added) at->second = {set, NodeSet::unite(set, more)};
      const NodeSet::Ref before = set;
      set = at->second.second;
      // Only a set that changed and is not simply the shared more is counted. The count never goes
      // down, so it bounds the growth over the whole tree rather than the size at the end.
      if (set != before && set != more) members += set->size();
      if (members > kMaxFollowMembers) throw QelError(QEL_ERR_NO_MEMORY, u"too many positions for a DFA");
    }
    united.clear();
  };
  // Looks up a child's record and rejects a null child or a number out of range, so an operator
  // lacking an operand raises here instead of indexing outside infos.
  const auto info = [&](const NodeRef& n) -> NodeInfo& {
    if (!n || n->number < 0 || n->number > highest) throw QelError(QEL_ERR_INCONSISTENT, u"a node without its number");
    return infos[static_cast<size_t>(n->number)];
  };
  // firstpos and lastpos of each node, by number, while its parents need
  // them.
  struct Ends {
    NodeSet::Ref firstpos, lastpos;
  };
  // Only those of nodes whose parents are still to come are held (about
  // the tree's depth of them at a time), by number.
  std::unordered_map<int32_t, Ends> ends;
  static const Ends none;
  const auto ends_of = [&](const NodeRef& n) -> const Ends& {
    const auto at = ends.find(static_cast<int32_t>(&info(n) - infos.data()));
    return at == ends.end() ? none : at->second;
  };
  // How many times each node is read as a child.
  std::vector<uint32_t> uses(infos.size(), 0);
  // This count must be complete before the second walk starts. Both walks reach nodes equally
  // often, so the decrements there come to zero exactly at the last read.
  post_order([&](const Node* n) {
    for (const NodeRef* child : {&n->left, &n->right})
      if (*child) ++uses[static_cast<size_t>(&info(*child) - infos.data())];
  });
  post_order([&](const Node* n) {
    if (n->number < 0 || n->number > highest) throw QelError(QEL_ERR_INCONSISTENT, u"a node without its number");
    NodeInfo& self = infos[static_cast<size_t>(n->number)];
    // The reference stays valid while other entries are looked up or erased, since unordered_map
    // does not move its elements.
    Ends& own = ends[n->number];
    self.kind = static_cast<int8_t>(n->kind);
    self.code = n->code;
    self.value = n->value;
    self.flag = n->flag;
    switch (n->kind) {
      // Both pass their child's sets through. A star may also repeat, so whatever can end the
      // child is followed by whatever can begin it: for a* with a at position 1, followpos(1)
      // gains 1.
      case NodeKind::group:
      case NodeKind::star: {
        const NodeInfo& child = info(n->left);
        const Ends& c = ends_of(n->left);
        self.nullable = n->kind == NodeKind::star || child.nullable;
        own = c;
        self.accepts = child.accepts;
        if (n->kind == NodeKind::star) follow_all(c.lastpos, c.firstpos);
        break;
      }
      // A nullable side lets the other side's ends show through. With an optional a at position 1
      // followed by b at 2, firstpos is {1,2}, lastpos is {2}, and followpos(1) gains 2.
      case NodeKind::concat: {
        const NodeInfo& l = info(n->left);
        const NodeInfo& r = info(n->right);
        const Ends& le = ends_of(n->left);
        const Ends& re = ends_of(n->right);
        self.nullable = l.nullable && r.nullable;
        own.firstpos = l.nullable ? NodeSet::unite(le.firstpos, re.firstpos) : le.firstpos;
        own.lastpos = r.nullable ? NodeSet::unite(re.lastpos, le.lastpos) : re.lastpos;
        self.accepts = NodeSet::unite(l.accepts, r.accepts);
        follow_all(le.lastpos, re.firstpos);
        break;
      }
      // One branch never follows the other, so only the ends are joined and no followpos changes.
      case NodeKind::alternation: {
        const NodeInfo& l = info(n->left);
        const NodeInfo& r = info(n->right);
        const Ends& le = ends_of(n->left);
        const Ends& re = ends_of(n->right);
        self.nullable = l.nullable || r.nullable;
        own.firstpos = NodeSet::unite(le.firstpos, re.firstpos);
        own.lastpos = NodeSet::unite(le.lastpos, re.lastpos);
        self.accepts = NodeSet::unite(l.accepts, r.accepts);
        break;
      }
      case NodeKind::empty: self.nullable = true; break;
      case NodeKind::character: own.firstpos = own.lastpos = NodeSet::single(n->number); break;
      // Accepts are positions like characters. They travel through the followpos sets into the DFA
      // states, where select_accept finds them.
      case NodeKind::accept:
      case NodeKind::accept_context:
      case NodeKind::accept_final: own.firstpos = own.lastpos = self.accepts = NodeSet::single(n->number); break;
      default: not_a_position();
    }
    // A child's firstpos and lastpos serve its parents alone: released once
    // the last of them has used them.
    for (const NodeRef* child : {&n->left, &n->right})
      if (*child && --uses[static_cast<size_t>((*child)->number)] == 0) ends.erase((*child)->number);
  });

  // The root is nobody's child, so its entry has not been released by the walk above.
  start = ends[tree->number].firstpos;
  ends = {};

  // The accepts reachable from each position: from the root, a
  // concatenation hands its own accepts to every node of its left subtree.
  std::vector<const Node*> walk{tree.get()};
  while (!walk.empty()) {
    const Node* n = walk.back();
    walk.pop_back();
    switch (n->kind) {
      case NodeKind::group:
      case NodeKind::star: walk.push_back(n->left.get()); break;
      case NodeKind::alternation:
        walk.push_back(n->right.get());
        walk.push_back(n->left.get());
        break;
      case NodeKind::concat: {
        // The accepts of the whole concatenation replace those of each node on its left, since
        // reading on from there leads into the right side. The right subtree is not entered and
        // keeps what the bottom-up walk gave it.
        const NodeSet::Ref own = infos[n->number].accepts;
        std::vector<const Node*> left{n->left.get()};
        while (!left.empty()) {
          const Node* m = left.back();
          left.pop_back();
          infos[m->number].accepts = own;
          if (m->left) left.push_back(m->left.get());
          if (m->right) left.push_back(m->right.get());
        }
        break;
      }
      default: break;
    }
  }
}

// Decides what a set of positions accepts. The highest flag wins; among equal flags the smallest
// value wins, so values 7 and 3 give 3. A set without an accept gives -1, and an empty set gives a
// final 0.
SAcceptChoice select_accept(int32_t state, int32_t klass, const std::vector<int32_t>& positions,
                            const std::vector<PropertiesComputer::NodeInfo>& infos, IGenerationObserver* observer) {
  const PropertiesComputer::NodeInfo* best = nullptr;
  bool other_than_accepts = false;
  const bool report = observer && observer->is_enabled(3);
  for (const int32_t p : positions) {
    const PropertiesComputer::NodeInfo* n = &infos[p];
    if (!n->is_accept()) {
      other_than_accepts = true;
      continue;
    }
    if (!best || n->flag > best->flag) {
      best = n;
      continue;
    }
    if (n->flag < best->flag) continue;
    // A conflict is measured against the best accept so far, so one can be reported even if an
    // accept with a higher flag later overrides both.
    if (n->value != best->value && report) observer->on_accept_conflict(state, klass, best->value, n->value);
    if (static_cast<uint32_t>(n->value) < static_cast<uint32_t>(best->value)) best = n;
  }
  SAcceptChoice choice;
  // Final means that reading further is pointless: either the winner demands an immediate end, or
  // no character position is left to continue from.
  choice.final = (best && best->kind == NodeKind::accept_final) || !other_than_accepts;
  choice.context = best && best->kind == NodeKind::accept_context;
  choice.value = best ? best->value : positions.empty() ? 0 : -1;
  return choice;
}

// ---------------------------------------------------------------------------
// Merging

int32_t TableGenerator::TransitionsDynTable::MappingEffect::mapped_target(const STransition& t,
                                                                          const std::vector<uint32_t>&) const {
  // Merging classes does not renumber states, so the targets are compared as they stand.
  return t.target;
}

int32_t TableGenerator::TransitionsDynTable::StateMappingEffect::mapped_target(
    const STransition& t, const std::vector<uint32_t>& mapping) const {
  // Negative targets are ends, not states, and pass through unchanged, so two ends match only when
  // their values are equal.
  if (t.target < 0) return t.target;
  // The mapping reaches only to the highest state that has a transition; a target beyond it has no
  // row to be mapped to.
  if (static_cast<size_t>(t.target) >= mapping.size())
    throw QelError(QEL_ERR_INCONSISTENT, u"a transition to a state without transitions");
  return static_cast<int32_t>(mapping[static_cast<size_t>(t.target)]);
}

void TableGenerator::TransitionsDynTable::merge(bool by_state, std::vector<uint32_t>& mapping,
                                                std::vector<uint8_t>& representative) {
  const MappingEffect class_effect;
  const StateMappingEffect state_effect;
  const MappingEffect& effect = by_state ? static_cast<const MappingEffect&>(state_effect) : class_effect;
  const auto row_of = [by_state](const STransition& t) { return by_state ? t.state : t.klass; };
  const auto column_of = [by_state](const STransition& t) { return by_state ? t.klass : t.state; };
  // Sorting makes each row one contiguous run with ascending columns, which lets same_row compare
  // two rows index by index.
  std::sort(transitions.begin(), transitions.end(), [&](const STransition& a, const STransition& b) {
    return row_of(a) != row_of(b) ? row_of(a) < row_of(b) : column_of(a) < column_of(b);
  });
  mapping.clear();
  representative.clear();
  // Without transitions both outputs stay empty; generate tests for this and then leaves the
  // states as they are.
  if (transitions.empty()) return;
  const uint32_t rows = static_cast<uint32_t>(row_of(transitions.back())) + 1;
  try {
    mapping.assign(rows, 0);
    representative.assign(rows, 0);
  } catch (const std::bad_alloc&) {
    QelError::raise(QEL_ERR_NO_MEMORY);
  }
  std::vector<TransitionsSet> sets(rows);
  std::vector<Group> groups(1);
  // Starts the partition with all rows that have transitions in group 0, in ascending order. A row
  // without any joins no group and keeps mapping 0 and representative 0, so mapping alone cannot
  // tell it from a member of group 0.
  for (uint32_t i = 0; i < transitions.size();) {
    const uint32_t r = static_cast<uint32_t>(row_of(transitions[i]));
    TransitionsSet& s = sets[r];
    s.first = i;
    while (i < transitions.size() && static_cast<uint32_t>(row_of(transitions[i])) == r) ++i;
    s.end = i;
    s.count = s.end - s.first;
    // States with different accept entries must stay apart even when their transitions agree.
    // Classes have no accept, so theirs is 0.
    s.accept = by_state && r < accepts.size() ? accepts[r] : 0;
    groups[0].rows.push_back(r);
  }

  // A row's signature under the mapping of the previous pass.
  // A row's signature under the mapping of the previous pass: its accept
  // value and its (column, mapped target) pairs. Rows are hashed as whole
  // rows (each pair folded in, the accept value last) and compared only on
  // equal hashes.
  std::vector<uint32_t> previous;
  const auto row_hash = [&](uint32_t r) {
    uint32_t h = 0;
    for (uint32_t i = sets[r].first; i < sets[r].end; ++i)
      h = static_cast<uint32_t>(effect.mapped_target(transitions[i], previous)) ^ ((h << 23) | (h >> 9)) ^
          (static_cast<uint32_t>(column_of(transitions[i])) << 16);
    return h ^ static_cast<uint32_t>(sets[r].accept);
  };
  const auto same_row = [&](uint32_t a, uint32_t b) {
    const TransitionsSet &x = sets[a], &y = sets[b];
    if (x.accept != y.accept || x.count != y.count) return false;
    for (uint32_t i = 0; i < x.count; ++i) {
      const STransition &s = transitions[x.first + i], &t = transitions[y.first + i];
      if (column_of(s) != column_of(t) || effect.mapped_target(s, previous) != effect.mapped_target(t, previous))
        return false;
    }
    return true;
  };

  std::unordered_multimap<uint32_t, std::pair<uint32_t, uint32_t>> met;  // hash -> (first row, group)
  for (;;) {
    // Each pass compares rows under the mapping left by the pass before, so the order in which
    // groups are split does not matter. In the first pass all states map to 0, and state rows
    // differ only by accept entry, columns and ends.
    previous = mapping;
    bool opened = false;
    // Groups opened during this pass are appended behind this count and are first examined in the
    // next one.
    const size_t group_count = groups.size();
    for (size_t g = 0; g < group_count; ++g) {
      if (groups[g].done) continue;
      met.clear();
      std::vector<uint32_t> kept;
      for (const uint32_t r : groups[g].rows) {
        const uint32_t h = row_hash(r);
        uint32_t target = static_cast<uint32_t>(-1);
        for (auto [at, end] = met.equal_range(h); at != end; ++at)
          if (same_row(at->second.first, r)) {
            target = at->second.second;
            break;
          }
        if (target == static_cast<uint32_t>(-1)) {
          // The first row keeps the group's number and each further distinct row opens a new
          // group. As rows stay in ascending order, the start state remains row 0 of group 0, and
          // so is still state 0 after merging.
          target = kept.empty() ? static_cast<uint32_t>(g) : static_cast<uint32_t>(groups.size());
          if (target != g) {
            groups.push_back(Group());
            opened = true;
          }
          met.emplace(h, std::make_pair(r, target));
        }
        if (target == g)
          kept.push_back(r);
        else
          groups[target].rows.push_back(r);
      }
      groups[g].rows = std::move(kept);
    }
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t k = 0; k < groups[g].rows.size(); ++k) {
        mapping[groups[g].rows[k]] = static_cast<uint32_t>(g);
        // The first row of each group stands for it; generate keeps only the transitions of these
        // rows.
        representative[groups[g].rows[k]] = k == 0;
      }
    // No group was split, so another pass would see the same mapping and change nothing.
    if (!opened) break;
    // Groups whose rows can no longer split are done.
    bool open = true;
    // The sweep repeats while it marks something, because a group that leads into another one can
    // settle only after that other group is done.
    for (bool marked = true; marked && open;) {
      marked = false;
      open = false;
      for (size_t g = 0; g < groups.size(); ++g) {
        Group& group = groups[g];
        if (group.done) continue;
        bool settled = group.rows.size() == 1 || !effect.applies();
        if (!settled) {
          settled = true;
          const TransitionsSet& first = sets[group.rows[0]];
          for (const uint32_t r : group.rows) {
            const TransitionsSet& s = sets[r];
            for (uint32_t i = 0; i < s.count && settled; ++i) {
              const int32_t t = transitions[s.first + i].target;
              // Ends need no check here: they do not depend on the mapping, and the split above
              // already compared them exactly.
              if (t < 0) continue;
              const uint32_t tg = mapping[static_cast<uint32_t>(t)];
              if (tg == g) continue;
              const int32_t ft = i < first.count ? transitions[first.first + i].target : -1;
              settled = groups[tg].done && ft >= 0 && mapping[static_cast<uint32_t>(ft)] == tg;
            }
          }
        }
        if (settled) {
          group.done = true;
          marked = true;
        } else {
          open = true;
        }
      }
    }
    if (!open) break;
  }
}

// ---------------------------------------------------------------------------
// Generation

void TableGenerator::generate(const NodeRef& tree, uint32_t universe, SAfdTables& tables, IGenerationObserver* observer,
                              uint32_t state_limit) {
  // Turns the numbered tree into compact tables: character classes, position sets, subset
  // construction, merging, then layout. The size is checked before anything walks the tree, as the
  // walks visit a shared subtree again for each use.
  if (expanded_node_count(tree) > kMaxExpandedNodes)
    throw QelError(QEL_ERR_NO_MEMORY, u"expression too large once its repetitions are expanded");
  Node::CharSetMap map(universe);
  map.collect(tree);
  map.compute_classes();
  TransitionsDynTable table;
  {
    std::optional<PropertiesComputer> properties;
    {
      NodeRef canonical = map.map_canonical(tree);
      // PropertiesComputer indexes its records by these numbers and refuses a tree without them.
      number_nodes(canonical);
      properties.emplace(canonical);
      // The tree in class codes goes here: the infos hold what the subset
      // construction reads of its nodes.
    }
    const auto& infos = properties->infos;
    // Values must fit the low bits because flags are or-ed in above them, and must not be negative
    // because negative entries stand for ends and for no accept.
    for (const auto& info : infos)
      if (info.is_accept() && (info.value < 0 || info.value > kAcceptValueMask))
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"an accept value outside 0..4194303");

    std::vector<NodeSet::Ref> states;
    const NodeSet::Ref start = properties->start;
    if (start && !start->empty()) {
      // Grown with the states (a C-like lexer state has about 130; ten
      // thousand buckets up front were 80 KB of every build).
      std::unordered_map<NodeSet::Ref, int32_t, NodeSet::Hash, NodeSet::Equal> known;
      std::vector<int32_t> stack{0};
      states.push_back(start);
      known.emplace(start, 0);
      // The start set becomes state 0 whatever select_accept says about it being final. A nullable
      // expression thus gives state 0 an accept value, and any other gives it -1.
      table.accepts.push_back(select_accept(-1, -1, *start, infos, nullptr).value);
      uint64_t members = start->size();
      const bool built = observer && observer->is_enabled(1);
      while (!stack.empty()) {
        const int32_t s = stack.back();
        stack.pop_back();
        // A copy of the reference, since states grows inside this loop and may move its elements.
        const NodeSet::Ref positions = states[static_cast<size_t>(s)];
        // An ordered map, so that new states are numbered by ascending class and the same tree
        // gives the same numbering each time.
        std::map<int32_t, NodeSet::Ref> by_class;
        for (const int32_t p : *positions) {
          const PropertiesComputer::NodeInfo& n = infos[p];
          if (n.kind != NodeKind::character) continue;
          NodeSet::Ref& next = by_class[n.code];
          // All positions of one class advance together: if positions 1 and 4 have class 2 and
          // followpos {2} and {5}, class 2 leads to {2,5}.
          next = NodeSet::unite(next, infos[p].followpos);
        }
        for (auto& [klass, next] : by_class) {
          static const std::vector<int32_t> nothing;
          const SAcceptChoice choice = select_accept(s, klass, next ? *next : nothing, infos, observer);
          int32_t target;
          // A final choice creates no state; the transition itself carries the accept, so value 5
          // is stored as target -7. Any state made below therefore still has a character position,
          // and with it at least one transition.
          if (choice.final) {
            target = encoded_end(choice.value);
          } else {
            // The next free number is only a proposal: if an equal set is already known, emplace
            // keeps the old entry and its number is used.
            auto [at, added] = known.emplace(next, static_cast<int32_t>(states.size()));
            if (added) {
              members += next->size();
              // Bounds both the number of states and the positions they hold, because few states
              // with huge sets can use as much memory as many small ones.
              if (states.size() >= state_limit || members > uint64_t(64) * state_limit)
                throw QelError(QEL_ERR_NO_MEMORY, u"too many DFA states");
              states.push_back(next);
              table.accepts.push_back(choice.context ? choice.value | kAcceptContext : choice.value);
              stack.push_back(at->second);
            }
            target = at->second;
          }
          table.transitions.push_back({s, klass, target});
          if (built) observer->on_transition_built(s, klass, target < -1, target < -1 ? encoded_end(target) : target);
        }
      }
      // Predictions: what every state can still reach.
      for (size_t s = 0; s < states.size(); ++s) {
        // Collects the accepts reachable from the state's positions and folds them with
        // merge_accepts, to learn whether the outcome is already settled.
        NodeSet::Ref reachable;
        for (const int32_t p : *states[s]) reachable = NodeSet::unite(reachable, infos[p].accepts);
        int32_t f = -1;
        if (reachable && !reachable->empty()) {
          const auto value_of = [&](int32_t p) {
            const PropertiesComputer::NodeInfo& n = infos[p];
            return n.kind == NodeKind::accept_context ? n.value | kAcceptContext : n.value;
          };
          f = value_of(reachable->front());
          for (size_t i = 1; i < reachable->size(); ++i) f = merge_accepts(f, value_of((*reachable)[i]));
        }
        const bool ambiguous = (f & kAcceptValueMask) == kAcceptValueMask;
        int32_t& value = table.accepts[s];
        // When one value alone remains reachable, an accepting state gets the decided flag and a
        // non-accepting one gets that value as an encoded prediction: 3 is stored as -5. Otherwise
        // the entry stays as it was.
        if (value != -1 && !ambiguous)
          value |= kAcceptDecided;
        else if (value == -1 && f != -1 && !ambiguous)
          value = encoded_end(f & kAcceptValueMask);
      }
    }
    // The positions' records and sets go before the merging.
  }

  // Classes first, then states.
  std::vector<uint32_t> class_groups, state_groups;
  std::vector<uint8_t> class_kept, state_kept;
  // Taken before the merge, while klass still holds the map's own class numbers; afterwards it
  // holds group numbers.
  std::vector<uint8_t> class_used(map.class_count(), 0);
  for (const STransition& t : table.transitions)
    if (static_cast<uint32_t>(t.klass) < class_used.size()) class_used[static_cast<size_t>(t.klass)] = 1;
  // Merging classes first leaves shorter state rows to compare. Classes in one group have
  // identical columns, so keeping the representative's transitions loses nothing.
  table.merge(false, class_groups, class_kept);
  {
    std::vector<STransition> kept;
    for (const STransition& t : table.transitions)
      if (class_kept[static_cast<size_t>(t.klass)])
        kept.push_back({t.state, static_cast<int32_t>(class_groups[static_cast<size_t>(t.klass)]), t.target});
    table.transitions = std::move(kept);
  }
  // The predictions and flags are already in accepts, so states that differ only in those are not
  // merged.
  table.merge(true, state_groups, state_kept);
  uint32_t state_count = static_cast<uint32_t>(table.accepts.size());
  if (!state_groups.empty()) {
    const TransitionsDynTable::StateMappingEffect effect;
    std::vector<STransition> kept;
    std::vector<int32_t> accepts;
    for (size_t s = 0; s < state_groups.size(); ++s)
      if (state_kept[s]) {
        if (accepts.size() <= state_groups[s]) accepts.resize(state_groups[s] + 1, -1);
        // The representative's entry serves the whole group, as merge joins only states with equal
        // entries.
        accepts[state_groups[s]] = table.accepts[s];
      }
    for (const STransition& t : table.transitions)
      if (state_kept[static_cast<size_t>(t.state)])
        kept.push_back({static_cast<int32_t>(state_groups[static_cast<size_t>(t.state)]), t.klass,
                        effect.mapped_target(t, state_groups)});
    // Renumbering disturbs the order; sorting again gives the observer below its transitions by
    // state, then class.
    std::sort(kept.begin(), kept.end(), [](const STransition& a, const STransition& b) {
      return a.state != b.state ? a.state < b.state : a.klass < b.klass;
    });
    table.transitions = std::move(kept);
    table.accepts = std::move(accepts);
    state_count = static_cast<uint32_t>(table.accepts.size());
  }

  if (observer && observer->is_enabled(2))
    for (const STransition& t : table.transitions)
      observer->on_transition(t.state, t.klass, t.target < -1, t.target < -1 ? encoded_end(t.target) : t.target);
  if (observer && observer->is_enabled(4))
    for (uint32_t s = 0; s < state_count; ++s) {
      const int32_t v = table.accepts[s];
      // The last two arguments separate an accept from a prediction: an entry of -5 is reported as
      // -1 and 3, and an entry of -1 as -1 and -1.
      observer->on_state(static_cast<int32_t>(s), v >= 0 ? v : -1, v < -1 ? encoded_end(v) : -1);
    }

  // Every class of the map: its group, or the default class when it has no
  // transition anywhere.
  uint32_t group_count = 0;
  // There is one representative per group, so the sum is the number of groups, and that number
  // serves as the default class.
  for (const uint8_t k : class_kept) group_count += k;
  std::vector<uint32_t> class_mapping(map.class_count(), group_count);
  // An unused class below the highest used one also reads 0 from the mapping; without the
  // class_used test it would be taken for group 0.
  for (size_t k = 0; k < class_groups.size() && k < class_mapping.size(); ++k)
    if (class_used[k]) class_mapping[k] = class_groups[k];
  SAfdTables out;
  // Stands in when there are no groups, so that a real address is passed along with the count of
  // 0.
  const uint8_t none = 0;
  build_class_table(map, class_mapping.data(), static_cast<uint32_t>(class_mapping.size()),
                    class_kept.empty() ? &none : class_kept.data(), static_cast<uint32_t>(class_kept.size()),
                    out.class_table, observer);

  int32_t highest_class = -1;
  for (const STransition& t : table.transitions) highest_class = std::max(highest_class, t.klass);
  // One column per class group and one for the default class, which stays -1 throughout. With
  // groups 0 to 2 there are 4 columns and a width of 5, so the accept entry of state 2 lies at 2 *
  // 5 + 4 = 14.
  out.column_count = static_cast<uint32_t>(highest_class + 2);
  const uint64_t width = uint64_t(out.column_count) + 1;
  // The product is formed in 64 bits, so it cannot wrap before it is compared with the largest
  // 32-bit signed index.
  if (width * state_count > 0x7FFFFFFF) throw QelError(QEL_ERR_NO_MEMORY, u"too many DFA states");
  out.transitions.assign(width * state_count, -1);
  for (const STransition& t : table.transitions)
    out.transitions[static_cast<size_t>(t.state) * width + static_cast<size_t>(t.klass)] = t.target;
  for (uint32_t s = 0; s < state_count; ++s) out.transitions[s * width + out.column_count] = table.accepts[s];
  // The caller's tables are replaced only here, so an exception thrown earlier leaves them
  // untouched.
  tables = std::move(out);
}

}  // namespace AFD
}  // namespace Qel::Compiler::RegExpr
