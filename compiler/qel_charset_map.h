#pragma once
// Character-set maps.
//
// Automata of the toolkit test classes, not characters. A CharSetMap splits
// a universe into the coarsest disjoint classes such that every owner (a
// code point, a CharSet, a Unicode category or an SCharSetSpec record that
// the trees use) is a union of classes; map_tree rewrites a tree in class
// codes. The class tables built from a map are in compiler/qel_afd.h.
//
// Owner keys keep their kind in the two low bits: a set's identity (low
// bits 0), a category i as i * 4 + 1, a code point c as c * 4 + 2, a record's
// identity OR 3. Keys are 64 bits wide, so that code points above 2^30
// (universe 1) keep keys of their own; the identities of sets and SCharSetSpec records are
// numbers the map gives them in the order it meets them.
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "compiler/qel_regexpr.h"

namespace Qel::Compiler::RegExpr {

class Node::CharSetMap {
 public:
  // One entry of the owner sets: the entry stands for the owners met by
  // following the parent indexes down to entry 0 (the empty set, {-1, -1}).
  struct SOwnerSetEntry {
    int64_t owner;
    int32_t parent;
  };
  struct SOwner {
    int64_t key = 0;
    std::vector<uint32_t> classes;  // ascending once the classes are computed
  };

  explicit CharSetMap(uint32_t universe);

  // Register an owner; a key already registered is ignored. Codes beyond
  // the covered range are cut off.
  void add_code(uint32_t c);
  void add_char_set(const CharSet::Ref& set);
  void add_category(uint32_t index);
  // Every flagged category and the record's set (it must hold one), under the
  // record's one key.
  void add_spec(const SCharSetSpec& spec);
  // Adds every character, set and category of a tree (post-order).
  void collect(const NodeRef& tree);

  // Numbers the classes in the order of their lowest code, fills each
  // owner's class list and frees the owner sets.
  void compute_classes();
  uint32_t class_count() const { return m_class_count; }

  // The class of a code point registered with add_code; QelError
  // QEL_ERR_INCONSISTENT when the code has none (never registered, or
  // outside the universe).
  uint32_t class_of_code(uint32_t c) const;
  // The tree in class codes: characters become their class, sets and
  // categories the balanced alternation of their classes; a set or
  // category without a code in the universe becomes class_count(), which
  // no code has.
  NodeRef map_tree(const NodeRef& tree) const;
  // canonicalize(map_tree(tree)), node for node and with the same errors,
  // made in one pass: the mapped tree, as large as the canonical one, is
  // never held beside it.
  NodeRef map_canonical(const NodeRef& tree) const;

  // Keys of the owners.
  static int64_t code_key(uint32_t c) { return int64_t(c) * 4 + 2; }
  static int64_t category_key(uint32_t i) { return int64_t(i) * 4 + 1; }
  int64_t set_key(const CharSet* set) { return identity(set); }
  int64_t spec_key(const SCharSetSpec* spec) { return identity(spec) | 3; }
  const SOwner* owner(int64_t key) const;

  // The intervals after compute_classes: start -> class (-1: no owner);
  // each runs to the next start, the last to covered_end().
  const std::map<uint32_t, int32_t>& intervals() const { return m_intervals; }
  uint64_t covered_end() const { return m_end ? m_end : 2147483647u; }
  uint32_t stored_end() const { return m_end; }
  size_t owner_set_count() const { return m_owner_sets.size(); }

 private:
  // The balanced alternation of the classes of a set or category node.
  NodeRef balanced_classes(const Node& set) const;
  // A node without children in class codes; QelError QEL_ERR_INCONSISTENT
  // for a kind that has children or is not mapped.
  NodeRef mapped_leaf(const Node& leaf) const;
  // Raises what map_tree would raise for the tree, in its order.
  void check_mappable(const NodeRef& tree) const;
  NodeRef canonical_mapped(const NodeRef& tree, bool& mapped_empty) const;
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // [lo, hi)
  // Registers key and gives true when it is new.
  bool register_owner(int64_t key);
  int64_t identity(const void* object);
  void add_intervals(int64_t key, const Ranges& ranges);
  void split_at(uint64_t at);
  void category_ranges(uint32_t index, Ranges& out) const;
  static void set_ranges(const QelNumericSet<uint32_t>& set, Ranges& out);
  const std::vector<uint32_t>& classes_of(int64_t key) const;

  uint32_t m_end;  // highest code + 1 as 32 bits (0 for universe 1)
  std::vector<SOwnerSetEntry> m_owner_sets{{-1, -1}};
  std::map<uint32_t, int32_t> m_intervals;
  std::unordered_map<int64_t, SOwner> m_owners;
  std::unordered_map<const void*, int64_t> m_identities;
  std::vector<CharSet::Ref> m_kept;  // the sets met, kept alive with their identities
  int64_t m_next_identity = 4;
  std::vector<int32_t> m_memo;
  std::vector<int32_t> m_memo_set;
  uint32_t m_class_count = 0;
  bool m_computed = false;
};

// What generation reports to a caller that asks for it (slots in order).
class IGenerationObserver {
 public:
  virtual ~IGenerationObserver() = default;
  // Topics: 0 class members, 1 transitions as built, 2 transitions of the
  // final table, 3 accept conflicts, 4 states.
  virtual bool is_enabled(int32_t topic) = 0;
  virtual void on_transition_built(int32_t state, int32_t klass, bool is_result, int32_t value) = 0;
  virtual void on_transition(int32_t state, int32_t klass, bool is_result, int32_t value) = 0;
  virtual void on_state(int32_t state, int32_t accept, int32_t prediction) = 0;
  virtual void on_accept_conflict(int32_t state, int32_t klass, int32_t current, int32_t other) = 0;
  virtual void on_class(int32_t klass, uint64_t member_count) = 0;
  virtual void on_class_member(int32_t klass, uint32_t code) = 0;
};

}  // namespace Qel::Compiler::RegExpr
