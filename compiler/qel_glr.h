#pragma once
// The generalized LR parser: runs parse tables whose ACTION rows may hold
// several actions for one state and terminal (the conflicts the table
// generator keeps). Every alternative is a head with its own stack top; the
// stacks share their common parts in a graph-structured stack (QelDAG).
// Tokens are fed one at a time with their text position; semantic work is
// done by a reducer the caller passes with each token.
//
// No errors are reported: a token a head cannot take kills that head, and
// alternatives beyond the maximum of heads are dropped. Tables that promise
// more than they hold (a rule longer than the stack, a state outside the
// rows, a goto row without a target, reductions that never end) kill the
// head that meets them. An allocation failure throws std::bad_alloc.
//
// Merging (merge_heads) drops every head whose stack holds the same states
// as an earlier head's, down to where the two stacks join; the survivor
// keeps its own top, position included. The merge table is rebuilt when
// more than half of its slots have been taken (used or deleted); it doubles
// only when more than a quarter are in use, else it is rebuilt at the same
// size, so that the deleted slots of a long parse never make it grow.
#include <cstdint>
#include <utility>
#include <vector>

#include "compiler/qel_dag.h"
#include "compiler/qel_lalr_tables.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Compiler::LALR {

// What the parser reads of the parse tables (copied by value; the arrays
// belong to the tables).
struct STablesView {
  const STableEntry* action_entries = nullptr;
  uint32_t action_entry_count = 0;
  const uint32_t* action_rows = nullptr;  // one row start per LR state
  uint32_t action_row_count = 0;
  const STableEntry* goto_entries = nullptr;
  uint32_t goto_entry_count = 0;
  const uint32_t* goto_rows = nullptr;  // one row start per non-terminal
  uint32_t goto_row_count = 0;
  const uint32_t* rule_lengths = nullptr;  // right-hand-side lengths
  const uint32_t* rule_lhs = nullptr;      // left-hand non-terminals
  uint32_t rule_count = 0;

  STablesView() = default;
  explicit STablesView(const SParseTables& tables);

  // The actions of the ACTION row for the key: the run of entries with that
  // key among the searchable ones (all but the row's last, its default),
  // else the default when its key has all bits set; false when none.
  bool actions(int32_t state, uint32_t key, const STableEntry*& first, const STableEntry*& last) const;
  // The GOTO target of the non-terminal from the state: the entry with the
  // state as key, else the row's default; false for an empty row.
  bool goto_target(uint32_t non_terminal, int32_t state, uint32_t& target) const;
};

template <class Position>
class GeneralizedParser {
 public:
  // One node of the graph-structured stack.
  struct StackEntry {
    int32_t state = 0;  // -1: an accepted stack
    int32_t hash = 0;   // parent's hash * -9 XOR state (0 for the bottom)
    Position position = 0;
  };
  using DAG = QelDAG<StackEntry, QelAllocator<QelDAGNode<StackEntry>>>;
  using Node = QelDAGNode<StackEntry>;
  using NodeRef = QelDAGRef<StackEntry>;

  // One head.
  struct TOneParserState {
    int32_t pending_rule = -1;  // -1: none
    bool done = false;
    NodeRef top;
  };

  class IReducer {
   public:
    // The position of the non-terminal that reducing `rule` on the head
    // makes; called before the head's stack is popped.
    virtual Position reduce_value(GeneralizedParser& parser, uint32_t head, int32_t rule, int32_t token,
                                  Position position) = 0;

   protected:
    ~IReducer() = default;
  };

  static constexpr uint32_t kInitialMergeSlots = 200;

  // Without tables (and without a maximum) the parser has a maximum of 0
  // heads: no head at all.
  GeneralizedParser() { reset(); }
  explicit GeneralizedParser(const STablesView& tables, int32_t max_heads = 0)
      : m_tables(tables), m_max_heads(max_heads) {
    reset();
  }
  GeneralizedParser(const GeneralizedParser&) = delete;
  GeneralizedParser& operator=(const GeneralizedParser&) = delete;
  ~GeneralizedParser() { release_heads(); }

  void init(const STablesView& tables, int32_t max_heads) {
    m_tables = tables;
    m_max_heads = max_heads;
    reset();
  }
  // Releases the heads, makes a new bottom node the root, clears the
  // accepted flag and adds one head on the root when the maximum allows.
  void reset();

  // 0 when a head shifted the token (or reached acceptance on the end of
  // input, token 0), 1 when none did; reduced tells whether a reduction ran.
  int feed(int32_t token, Position position, IReducer& reducer, bool& reduced);
  // The same without reducer: every non-terminal takes reduction_position.
  int feed_fixed(int32_t token, Position position, Position reduction_position, bool& reduced);
  // Drops the heads whose stacks equal an earlier head's, then compacts.
  void merge_heads();

  bool accepted_single() const {
    return m_heads.count() == 1 && m_heads.get(0)->top && m_heads.get(0)->top->entry().state == -1;
  }
  bool is_accepted() const { return m_accepted; }

  uint32_t head_count() const { return m_heads.count(); }
  TOneParserState& head(uint32_t index) { return *m_heads.at(index); }
  const TOneParserState& head(uint32_t index) const { return *m_heads.get(index); }
  const STablesView& tables() const { return m_tables; }
  int32_t max_heads() const { return m_max_heads; }

  // The position of symbol `symbol` (0-based) of the rule about to be
  // reduced on the head: the node length - 1 - symbol below its top, or
  // the token position for the symbol just past the right-hand side (and
  // for any symbol the stack does not hold). Symbol 0 gives the position
  // of the rule's first symbol, the token's for an empty rule.
  Position symbol_position(uint32_t head, int32_t rule, int32_t symbol, Position token_position) const;

  // Whether two stacks hold the same states down to where they join.
  static bool stacks_equal(const Node* a, const Node* b);

  uint32_t merge_capacity() const { return static_cast<uint32_t>(m_slots.size()); }
  uint32_t merge_taken() const { return m_taken; }
  uint32_t merge_used() const { return m_used; }
  size_t live_nodes() const { return m_dag.live_nodes(); }

 private:
  struct SMergeSlot {
    const Node* node = nullptr;  // not counted: the heads hold the nodes while slots are used
    uint32_t head = 0;
    uint8_t state = 0;  // 0 free, 1 used, 2 deleted
  };

  template <class PositionOf>
  int run(int32_t token, Position position, PositionOf&& position_of, bool& reduced);
  void push(TOneParserState& head, Node* parent, int32_t state, Position position);
  void reduce(TOneParserState& head, Position position);
  TOneParserState& append_head(const NodeRef& top);
  void compact();
  void release_heads();
  std::pair<uint32_t, bool> look_up_or_insert(const Node* node, uint32_t head);
  void rebuild_merge_table(uint32_t capacity);

  STablesView m_tables;
  DAG m_dag;
  CombStorage<TOneParserState> m_heads{4};
  int32_t m_max_heads = 0;
  std::vector<SMergeSlot> m_slots = std::vector<SMergeSlot>(kInitialMergeSlots);
  uint32_t m_taken = 0;
  uint32_t m_used = 0;
  bool m_accepted = false;
  uint64_t m_rebuilds = 0;               // merge table rebuilds so far
  std::vector<uint32_t> m_head_slots;  // merge_heads: each head's slot
};

extern template class GeneralizedParser<unsigned long long>;

}  // namespace Qel::Compiler::LALR
