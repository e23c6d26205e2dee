// The generalized LR parser: action lookup, heads and their forks, the
// reductions over the graph-structured stack, and the merging of equal
// stacks through an open-addressing table.
#include "compiler/qel_glr.h"

#include <algorithm>
#include <new>

namespace Qel::Compiler::LALR {

namespace {

// Rows with at most this many searchable entries are scanned linearly.
constexpr uint32_t kLinearScanEntries = 9;

// Row r covers the entries from rows[r] up to the next row's start, or up to entry_count for the
// last row: with starts {0, 3} and 5 entries, row 1 is entries 3 and 4. An empty row counts as no
// row, so callers may rely on end - 1 being a real entry. The 64-bit row lets state -1 and large
// unsigned non-terminals both reach the range check without wrapping.
bool row_of(const STableEntry* entries, uint32_t entry_count, const uint32_t* rows, uint32_t row_count, int64_t row,
            const STableEntry*& begin, const STableEntry*& end) {
  if (row < 0 || row >= row_count) return false;
  const uint32_t from = rows[row];
  const uint32_t to = row + 1 < row_count ? rows[row + 1] : entry_count;
  if (from >= to || to > entry_count) return false;
  begin = entries + from;
  end = entries + to;
  return true;
}

// The first searchable entry whose key is not below the key.
const STableEntry* search(const STableEntry* begin, const STableEntry* searchable_end, uint32_t key) {
  // Both ways need the keys in ascending order and may return searchable_end, so the caller has to
  // compare the key before using the entry.
  if (static_cast<uint32_t>(searchable_end - begin) <= kLinearScanEntries) {
    while (begin < searchable_end && begin->key < key) ++begin;
    return begin;
  }
  return std::lower_bound(begin, searchable_end, key,
                          [](const STableEntry& entry, uint32_t k) { return entry.key < k; });
}

}  // namespace

// The smaller of the two rule array sizes is taken, so one check against rule_count covers an
// index into both rule_lengths and rule_lhs.
STablesView::STablesView(const SParseTables& tables)
    : action_entries(tables.actions.entries.data()),
      action_entry_count(tables.actions.entries.count()),
      action_rows(tables.actions.rows.data()),
      action_row_count(tables.actions.rows.count()),
      goto_entries(tables.gotos.entries.data()),
      goto_entry_count(tables.gotos.entries.count()),
      goto_rows(tables.gotos.rows.data()),
      goto_row_count(tables.gotos.rows.count()),
      rule_lengths(tables.rule_lengths.data()),
      rule_lhs(tables.rule_lhs.data()),
      rule_count(std::min(tables.rule_lengths.count(), tables.rule_lhs.count())) {}

bool STablesView::actions(int32_t state, uint32_t key, const STableEntry*& first, const STableEntry*& last) const {
  const STableEntry *begin = nullptr, *end = nullptr;
  if (!row_of(action_entries, action_entry_count, action_rows, action_row_count, state, begin, end)) return false;
  // The row's last entry is kept out of the search because it is the default, whose key does not
  // follow the sort order the search depends on.
  const STableEntry* searchable_end = end - 1;
  const STableEntry* found = search(begin, searchable_end, key);
  if (found < searchable_end && found->key == key) {
    first = found;
    last = found;
    while (last < searchable_end && last->key == key) ++last;
    return true;
  }
  if (searchable_end->key != kDefaultKey) return false;
  first = searchable_end;
  last = end;
  return true;
}

bool STablesView::goto_target(uint32_t non_terminal, int32_t state, uint32_t& target) const {
  const STableEntry *begin = nullptr, *end = nullptr;
  if (!row_of(goto_entries, goto_entry_count, goto_rows, goto_row_count, non_terminal, begin, end)) return false;
  const STableEntry* searchable_end = end - 1;
  const STableEntry* found = search(begin, searchable_end, static_cast<uint32_t>(state));
  // Unlike in an ACTION row, the default is taken here without looking at its key, so a row with a
  // single entry gives that target for every state.
  target = found < searchable_end && found->key == static_cast<uint32_t>(state) ? found->value : searchable_end->value;
  return true;
}

// Each record is cleared before it is removed, so that no record past the count keeps a reference
// to a stack node.
template <class Position>
void GeneralizedParser<Position>::release_heads() {
  for (uint32_t i = 0; i < m_heads.count(); ++i) {
    TOneParserState& h = *m_heads.at(i);
    h.pending_rule = -1;
    h.done = false;
    h.top.reset();
  }
  m_heads.remove(0, m_heads.count());
}

// The new bottom has state 0 and hash 0, the values the hashes of later nodes build on. With a
// maximum of 0 or less no head is added, and feeding a token then finds nothing to run and returns
// 1.
template <class Position>
void GeneralizedParser<Position>::reset() {
  release_heads();
  m_dag.set_root(m_dag.make(StackEntry{0, 0, Position(0)}, nullptr));
  m_accepted = false;
  if (m_max_heads > 0) append_head(m_dag.root());
}

// run keeps its reference to the current head across this call, and top may itself belong to that
// head, so both rely on append_new leaving existing records where they are.
template <class Position>
typename GeneralizedParser<Position>::TOneParserState& GeneralizedParser<Position>::append_head(const NodeRef& top) {
  TOneParserState* h = m_heads.append_new();
  if (!h) throw std::bad_alloc();
  // Records past the count are always reset ones.
  h->pending_rule = -1;
  h->done = false;
  h->top = top;
  return *h;
}

// The hash is built in unsigned arithmetic so that it wraps without signed overflow. On the
// bottom, state 5 gives 0 XOR 5 = 5; state 3 on top of that gives 5 * -9 = -45, XOR 3 = -48. The
// new node is made before the old top is let go, because parent may be reachable only through that
// top.
template <class Position>
void GeneralizedParser<Position>::push(TOneParserState& head, Node* parent, int32_t state, Position position) {
  const uint32_t parent_hash = parent ? static_cast<uint32_t>(parent->entry().hash) : 0u;
  const int32_t hash = static_cast<int32_t>(parent_hash * 0xFFFFFFF7u ^ static_cast<uint32_t>(state));
  head.top.assign(m_dag.make(StackEntry{state, hash, position}, parent));
}

// Takes the pending rule off the head first, so that on every way out the head is either done or
// ready for its next action lookup. A rule outside the tables ends the head.
template <class Position>
void GeneralizedParser<Position>::reduce(TOneParserState& head, Position position) {
  const int32_t rule = std::exchange(head.pending_rule, -1);
  if (rule < 0 || static_cast<uint32_t>(rule) >= m_tables.rule_count) {
    head.done = true;
    return;
  }
  Node* exposed = head.top.get();
  // Steps one parent per right-hand-side symbol: a rule of length 2 exposes the node two below the
  // top, and an empty rule exposes the top itself. Nothing is popped here; push replaces the top
  // afterwards.
  for (uint32_t k = m_tables.rule_lengths[rule]; k > 0 && exposed; --k) exposed = exposed->parent();
  if (!exposed) {  // the rule is longer than the stack
    head.done = true;
    return;
  }
  // Rule 0 is acceptance: it has no goto lookup, and state -1 marks the stack instead. The
  // accepted flag stays set until reset, even if this head dies later.
  if (rule == 0) {
    push(head, exposed, -1, position);
    m_accepted = true;
    return;
  }
  uint32_t target = 0;
  if (!m_tables.goto_target(m_tables.rule_lhs[rule], exposed->entry().state, target)) {
    head.done = true;
    return;
  }
  push(head, exposed, static_cast<int32_t>(target), position);
}

// Works on one head at a time until it shifts, accepts or dies. The head count is read anew on
// each turn, so forks appended on the way are handled in the same call, and dead heads go only at
// the end, which keeps the indexes given to position_of valid meanwhile.
template <class Position>
template <class PositionOf>
int GeneralizedParser<Position>::run(int32_t token, Position position, PositionOf&& position_of, bool& reduced) {
  reduced = false;
  const uint32_t entry_count = m_heads.count();
  int result = 1;
  const uint32_t key = static_cast<uint32_t>(token);
  // Tables of a sound grammar reduce a head, between two tokens, at most
  // (stack depth + 1) x (states + 1) times; tables read from outside may
  // loop (an empty rule whose goto comes back to its state): such a head
  // dies at that budget.
  const uint64_t budget = (uint64_t(m_dag.live_nodes()) + 2) * (uint64_t(m_tables.action_row_count) + 2);
  for (uint32_t i = 0; i < m_heads.count(); ++i) {
    TOneParserState& h = *m_heads.at(i);
    // A head forked during this call without a pending rule has shifted.
    if (i >= entry_count && h.pending_rule == -1) continue;
    bool stop = false;
    uint64_t reductions = 0;
    while (!h.done) {
      if (h.pending_rule != -1) {
        if (++reductions > budget) {
          h.pending_rule = -1;
          h.done = true;
          break;
        }
        // The position is worked out before reduce runs, while the pending rule and the symbols it
        // covers are still on the head.
        reduce(h, position_of(i, h.pending_rule));
        reduced = true;
        continue;
      }
      // Tested after the pending rule, so stop ends the loop only for a head with no reduction
      // left to run.
      if (stop) break;
      const int32_t state = h.top->entry().state;
      // An accepted stack has no ACTION row. It can only meet the end of input, token 0; with any
      // other token following, the head dies.
      if (state == -1) {
        stop = true;
        if (token != 0)
          h.done = true;
        else
          result = 0;
        continue;
      }
      const STableEntry *first = nullptr, *last = nullptr;
      if (!m_tables.actions(state, key, first, last)) {
        h.done = true;
        continue;
      }
      bool fork_shifted = false;
      // Forks are made before the head's own stack changes, so each starts from the same top. A
      // fork that shifts is finished for this token; one that reduces only gets its pending rule
      // and is run when the outer loop reaches it.
      for (const STableEntry* alternative = first + 1; alternative < last; ++alternative) {
        // Clamping to 0 keeps a negative maximum from turning into a huge unsigned one.
        if (m_heads.count() >= static_cast<uint32_t>(std::max(m_max_heads, 0))) break;
        TOneParserState& fork = append_head(h.top);
        if (alternative->value & kReduceBit) {
          fork.pending_rule = static_cast<int32_t>(alternative->value & ~kReduceBit);
        } else {
          push(fork, fork.top.get(), static_cast<int32_t>(alternative->value), position);
          fork_shifted = true;
        }
      }
      if (fork_shifted) {
        stop = true;
        result = 0;
        continue;
      }
      if (first->value & kReduceBit) {
        h.pending_rule = static_cast<int32_t>(first->value & ~kReduceBit);
        continue;
      }
      push(h, h.top.get(), static_cast<int32_t>(first->value), position);
      stop = true;
      result = 0;
    }
  }
  compact();
  return result;
}

// The reducer is called from inside run, which holds a reference to the head and its index, so it
// may read the stacks, for instance through symbol_position, but must not add or remove heads.
template <class Position>
int GeneralizedParser<Position>::feed(int32_t token, Position position, IReducer& reducer, bool& reduced) {
  return run(
      token, position,
      [&](uint32_t head, int32_t rule) { return reducer.reduce_value(*this, head, rule, token, position); },
      reduced);
}

template <class Position>
int GeneralizedParser<Position>::feed_fixed(int32_t token, Position position, Position reduction_position,
                                            bool& reduced) {
  return run(token, position, [&](uint32_t, int32_t) { return reduction_position; }, reduced);
}

// Closes the gaps left by done heads and keeps the order of the others, which merge_heads needs to
// tell earlier from later. With heads live, done, live, the third moves into record 1 and two
// remain. When all are done the count stays 1, and that head, still marked done, is skipped by
// later calls to run.
template <class Position>
void GeneralizedParser<Position>::compact() {
  const uint32_t count = m_heads.count();
  uint32_t kept = 0;
  // The heads before the first done one stay where they are.
  while (kept < count && !m_heads.address(kept)->done) ++kept;
  for (uint32_t i = kept; i < count; ++i) {
    TOneParserState& h = *m_heads.at(i);
    if (h.done) continue;
    if (i != kept) {
      TOneParserState& to = *m_heads.at(kept);
      to.pending_rule = h.pending_rule;
      // The record written to may have belonged to a done head, so its flag has to be cleared.
      to.done = false;
      to.top = std::move(h.top);
    }
    ++kept;
  }
  // With every head done, the first record stays as it is.
  if (kept == 0 && count > 0) kept = 1;
  for (uint32_t i = kept; i < count; ++i) {
    TOneParserState& h = *m_heads.at(i);
    h.pending_rule = -1;
    h.done = false;
    h.top.reset();
  }
  m_heads.remove(kept, count - kept);
}

// Differing hashes settle most cases at once; equal ones may be a collision, so the states are
// compared as well. Stacks of different depth end with one pointer null and are unequal, while two
// separate stacks of the same states reach null together and are equal. Positions are not
// compared.
template <class Position>
bool GeneralizedParser<Position>::stacks_equal(const Node* a, const Node* b) {
  if (a == b) return true;
  if (!a || !b || a->entry().hash != b->entry().hash) return false;
  while (a != b) {
    if (!a || !b || a->entry().state != b->entry().state) return false;
    a = a->parent();
    b = b->parent();
  }
  return true;
}

// Carries over only the used slots, so the deleted ones vanish and m_taken equals m_used again.
// The slots hold distinct stacks, so the first free place will do without comparing. Slot indexes
// change here, which m_rebuilds lets merge_heads notice.
template <class Position>
void GeneralizedParser<Position>::rebuild_merge_table(uint32_t capacity) {
  std::vector<SMergeSlot> slots(capacity);
  uint32_t used = 0;
  for (const SMergeSlot& slot : m_slots) {
    if (slot.state != 1) continue;
    uint32_t at = static_cast<uint32_t>(slot.node->entry().hash) % capacity;
    while (slots[at].state != 0) at = at + 1 == capacity ? 0 : at + 1;
    slots[at] = slot;
    ++used;
  }
  m_slots.swap(slots);
  m_taken = m_used = used;
  ++m_rebuilds;
}

template <class Position>
std::pair<uint32_t, bool> GeneralizedParser<Position>::look_up_or_insert(const Node* node, uint32_t head) {
  uint32_t capacity = static_cast<uint32_t>(m_slots.size());
  // With 200 slots this happens once 101 are taken: more than 50 in use gives 400 slots, otherwise
  // 200 fresh ones. It also leaves free slots in the table, without which the probe below might
  // not end.
  if (m_taken > capacity / 2) {
    rebuild_merge_table(m_used > capacity / 4 ? capacity * 2 : capacity);
    capacity = static_cast<uint32_t>(m_slots.size());
  }
  uint32_t at = static_cast<uint32_t>(node->entry().hash) % capacity;
  for (;;) {
    SMergeSlot& slot = m_slots[at];
    if (slot.state == 0) {
      slot = SMergeSlot{node, head, 1};
      ++m_taken;
      ++m_used;
      return {at, true};
    }
    // A deleted slot is stepped over, not reused or taken as the end, because an equal stack may
    // have been placed beyond it.
    if (slot.state == 1 && slot.node->entry().hash == node->entry().hash && stacks_equal(slot.node, node))
      return {at, false};
    at = at + 1 == capacity ? 0 : at + 1;
  }
}

// The first pass gives each distinct stack to the earliest head holding it and marks later ones
// done; the second empties the table again.
template <class Position>
void GeneralizedParser<Position>::merge_heads() {
  const uint32_t count = m_heads.count();
  // A single head merges with nothing, and its slot would be deleted again.
  if (count < 2) return;
  m_head_slots.resize(count);
  const uint64_t rebuilds = m_rebuilds;
  for (uint32_t i = 0; i < count; ++i) {
    TOneParserState& h = *m_heads.at(i);
    if (!h.top) continue;
    const auto [at, inserted] = look_up_or_insert(h.top.get(), i);
    m_head_slots[i] = at;
    if (!inserted) h.done = true;
  }
  // No used slot may outlive this call: its node could go with its head.
  // Each head is looked up again and its slot deleted; a head that kept its
  // own slot finds that slot again, so while the table was not rebuilt the
  // slot is taken as it is.
  for (uint32_t i = 0; i < count; ++i) {
    TOneParserState& h = *m_heads.at(i);
    if (!h.top) continue;
    // A duplicate's survivor comes earlier and has had its slot deleted by now, so this lookup
    // inserts a new slot that is deleted at once. For two equal heads m_used goes 1, 0, 1, 0 and
    // two slots end up taken.
    const uint32_t at =
        !h.done && rebuilds == m_rebuilds ? m_head_slots[i] : look_up_or_insert(h.top.get(), i).first;
    m_slots[at].state = 2;
    --m_used;
  }
  compact();
}

// With a rule of length 3, symbol 2 is the top node, symbol 0 lies two below it, and symbol 3
// gives the token's position. This holds only while the rule has not yet been reduced.
template <class Position>
Position GeneralizedParser<Position>::symbol_position(uint32_t head, int32_t rule, int32_t symbol,
                                                     Position token_position) const {
  if (head >= m_heads.count() || rule < 0 || static_cast<uint32_t>(rule) >= m_tables.rule_count || symbol < 0)
    return token_position;
  const int64_t length = m_tables.rule_lengths[rule];
  if (symbol >= length) return token_position;
  const Node* node = m_heads.get(head)->top.get();
  for (int64_t k = length - 1 - symbol; k > 0 && node; --k) node = node->parent();
  return node ? node->entry().position : token_position;
}

// The method bodies are in this file and the header declares this instantiation extern, so another
// Position type needs its own instantiation here.
template class GeneralizedParser<unsigned long long>;

}  // namespace Qel::Compiler::LALR
