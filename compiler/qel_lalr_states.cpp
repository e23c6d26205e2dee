// The LR automaton of a grammar: kernel states, their look-aheads and
// transitions.
#include <unordered_map>
#include <vector>

#include "compiler/qel_lalr.h"

namespace Qel::Compiler::LALR {

using Generator = TableGenerator;
using LookAhead = TableGenerator::StateRuleLookAhead;
using State = TableGenerator::State;

// A null target is ignored. The link holds a watcher registered with the target rather than a
// plain pointer, so that move_watchers can redirect it when the target is merged into another
// record.
void LookAhead::link_to(StateRuleLookAhead* target) {
  if (!target) return;
  auto link = std::make_unique<QelWatcher<StateRuleLookAhead>>();
  target->add_watcher(link.get(), target);
  // Most records keep a few links: room grows by half, not by doubling.
  if (m_links.size() == m_links.capacity()) m_links.reserve(m_links.size() + m_links.size() / 2 + 1);
  m_links.push_back({std::move(link), 0});
}

// Merging with itself must stop here, since the loop would append to the list it walks. Links
// taken over restart at 0 because their counts referred to the other record's set. A link that led
// from one record to the other ends up pointing at this record itself, which propagate skips.
void LookAhead::merge_from(StateRuleLookAhead& other) {
  if (&other == this) return;
  terminals.unite(other.terminals);
  for (auto& link : other.m_links) m_links.push_back({std::move(link.target), 0});
  other.m_links.clear();
  // Every link to the other record now reaches this one.
  other.move_watchers(this);
}

// Hands each target only the pairs added since the last call: with 5 pairs now and 3 handed
// before, unite_from starts at 3. Returns true when some target's set changed, so another pass is
// needed.
bool LookAhead::propagate() const {
  bool changed = false;
  const size_t pairs = terminals.pair_count();
  for (Link& link : m_links) {
    StateRuleLookAhead* target = link.target->get();
    if (!target || target == this || link.handed == pairs) continue;
    changed |= target->terminals.unite_from(terminals, link.handed);
    link.handed = pairs;
  }
  return changed;
}

// Swapping with an empty vector releases the storage, which clear() would keep. Propagation has no
// links to follow afterwards, so the look-aheads must be complete first.
void LookAhead::finish() {
  std::vector<Link>().swap(m_links);
  terminals.shrink_to_fit();
}

std::vector<const LookAhead*> LookAhead::link_targets() const {
  std::vector<const StateRuleLookAhead*> targets;
  targets.reserve(m_links.size());
  for (const auto& link : m_links) targets.push_back(link.target->get());
  return targets;
}

// Records live on the heap, so the returned reference stays valid while more items are added. A
// new position drops the cached hash.
LookAhead& State::item(const StateRule& position) {
  bool inserted = false;
  std::unique_ptr<StateRuleLookAhead>& record = items.get_or_add(position, &inserted);
  if (inserted) {
    record = std::make_unique<StateRuleLookAhead>();
    m_hash = -1;
  }
  return *record;
}

void State::merge_from(State& other) {
  if (&other == this) return;
  for (auto& [position, record] : other.items) {
    if (!record) continue;
    bool inserted = false;
    std::unique_ptr<StateRuleLookAhead>& mine = items.get_or_add(position, &inserted);
    // The move leaves a null record behind in the other state, which must therefore not be hashed
    // or compared by look-ahead afterwards.
    if (inserted) {
      mine = std::move(record);  // the record itself moves: its links stay
      m_hash = -1;
    } else {
      mine->merge_from(*record);
    }
  }
}

Generator::Transition* State::find_transition(const Element& element) {
  const StateRule::ElementEqualNoAssocNoPrio equal;
  for (Transition& transition : transitions) {
    if (equal(transition.element, element)) return &transition;
  }
  return nullptr;
}

// XOR makes the result independent of the order of the items. The value is cached whatever the
// mode, and new terminals do not reset it, so in mode 1 the look-aheads must be complete before
// the first call. -1 marks an empty cache, so a result of -1 is stored as -2.
int64_t State::hash(int32_t mode) const {
  if (m_hash != -1) return m_hash;
  uint64_t hash = items.size();
  for (const auto& [position, record] : items) {
    hash ^= position.hash();
    if (mode == 1) hash ^= static_cast<uint32_t>(record->terminals.hash());
  }
  m_hash = static_cast<int64_t>(hash) == -1 ? -2 : static_cast<int64_t>(hash);
  return m_hash;
}

// With equal counts, finding each position in the other state proves the position sets equal.
// Look-aheads count in mode 1 alone.
bool State::equals(const State& other, int32_t mode) const {
  if (items.size() != other.items.size()) return false;
  for (const auto& [position, record] : items) {
    const std::unique_ptr<StateRuleLookAhead>* theirs = other.items.find(position);
    if (!theirs) return false;
    if (mode == 1 && ((*theirs)->terminals.hash() != record->terminals.hash() ||
                      !(*theirs)->terminals.same_keys(record->terminals))) {
      return false;
    }
  }
  return true;
}

Generator::STablesBuildInfo::~STablesBuildInfo() {
  // Transitions point from state to state and can form loops; clearing them breaks the cycles that
  // would keep the states alive.
  for (const StatePtr& state : states) state->transitions.clear();
}

// Callers must go on with the returned state, not the one passed in. A match is still merged,
// because states equal by position can differ in look-aheads and links.
Generator::StatePtr Generator::register_state(STablesBuildInfo& info, const StatePtr& state) {
  auto found = info.registry.find(state);
  if (found != info.registry.end()) {
    const StatePtr& registered = found->first;
    registered->merge_from(*state);
    // Whatever watched the new state now watches the registered one.
    state->move_watchers(registered.get());
    return registered;
  }
  state->number = info.state_count++;
  info.registry.emplace(state, 0u);
  info.states.push_back(state);
  return state;
}

namespace {

// The targets a state's items lead to, grouped by element (priority and
// associativity ignored): the first producing item's position and element.
class TransitionGroup {
 public:
  State& target_for(const Element& element, const StateRule& position) {
    auto found = m_index.find(element);
    if (found != m_index.end()) return *m_entries[found->second].target;
    m_index.emplace(element, m_entries.size());
    m_entries.push_back({position, element, Generator::StatePtr(new State)});
    return *m_entries.back().target;
  }
  std::vector<Generator::Transition>& entries() { return m_entries; }

 private:
  std::vector<Generator::Transition> m_entries;
  std::unordered_map<Element, size_t, StateRule::ElementHash, StateRule::ElementEqualNoAssocNoPrio> m_index;
};

}  // namespace

void Generator::expand_state(STablesBuildInfo& info, State& state) {
  auto flag = info.registry.find(StatePtr(&state));
  if (flag != info.registry.end()) flag->second |= 1u;
  const int32_t mode = info.mode;
  TransitionGroup group;
  for (auto& [position, record] : state.items) {
    const Rule& rule = position.rule_of();
    if (position.position >= static_cast<int32_t>(rule.size())) continue;
    const Element& element = rule.at(static_cast<uint32_t>(position.position));
    // The kernel item advanced over the element.
    LookAhead& advanced =
        group.target_for(element, position).item({position.rule_set, position.rule, position.position + 1});
    // Mode 1 copies the look-aheads at once, while mode 0 records a link, because the source may
    // still gain terminals from later merges.
    if (mode == 1) {
      advanced.terminals.unite(record->terminals);
    } else if (mode == 0) {
      record->link_to(&advanced);
    }
    if (element.kind != 2 || !element.rule_set) continue;
    // The rules that start after the non-terminal, advanced over their
    // first element, straight from its derivations.
    SFirstTerminalsRules rest;
    bool rest_known = false;
    bool rest_nullable = false;
    for (const auto& [key, derivation] : info.info(element.rule_set).derivations) {
      const Rule& derived = key.rule_of();
      if (derived.is_empty()) continue;
      LookAhead& target = group.target_for(derived.at(0), {key.rule_set, key.rule, 0}).item({key.rule_set, key.rule, 1});
      target.terminals.unite(derivation.follow);
      // The follow set covers what comes from inside the derivation. Where the derived rule can
      // end the non-terminal, whatever follows the non-terminal counts too. With A: x . B c and B:
      // y, the item B: y . receives c; with A: x . B the rest is nullable, so it receives the
      // look-aheads of A's item.
      if (!derivation.reaches_end) continue;
      if (!rest_known) {
        rest_nullable = first_of_tail(info, rule, position.position, position, rest);
        rest_known = true;
      }
      target.terminals.unite(rest);
      if (!rest_nullable) continue;
      if (mode == 1) {
        target.terminals.unite(record->terminals);
      } else if (mode == 0) {
        record->link_to(&target);
      }
    }
  }
  // Into the state's transitions (expanded once: the group is all there is,
  // so the room is taken at its size rather than by doubling).
  state.transitions.reserve(state.transitions.size() + group.entries().size());
  for (Transition& entry : group.entries()) {
    if (Transition* existing = state.find_transition(entry.element)) {
      existing->target->merge_from(*entry.target);
    } else {
      state.transitions.push_back(std::move(entry));
    }
  }
  // Registration waits until the targets are complete, since the registry finds states by content.
  // It may also merge into this very state, which must not happen during the loop over its items.
  for (Transition& transition : state.transitions) {
    if (transition.target->number < 0) transition.target = register_state(info, transition.target);
  }
}

// Passes repeat because a link may lead back to a state already visited. They end because the sets
// only grow and the terminals are finite.
void Generator::propagate_look_aheads(STablesBuildInfo& info) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const StatePtr& state : info.states) {
      for (const auto& [position, record] : state->items) changed |= record->propagate();
    }
  }
}

void Generator::build_states(STablesBuildInfo& info, RuleSet* start) {
  StatePtr initial(new State);
  initial->item({start, 0, 0}).terminals.add(terminal_key(0, 0), info.end_of_input_position());
  const StatePtr first = register_state(info, initial);
  // Depth first, each state once, its targets in the order of its
  // transitions; explicit frames so that thousands of states cannot
  // overflow the call stack.
  std::vector<StatePtr> pending{first};
  while (!pending.empty()) {
    StatePtr state = pending.back();
    pending.pop_back();
    auto flag = info.registry.find(state);
    if (flag != info.registry.end() && (flag->second & 1u)) continue;
    expand_state(info, *state);
    // Pushed last to first, so that of targets 0, 1 and 2 the stack returns 0 first.
    for (size_t t = state->transitions.size(); t-- > 0;) pending.push_back(state->transitions[t].target);
  }
  if (info.mode == 0) propagate_look_aheads(info);
}

}  // namespace Qel::Compiler::LALR
