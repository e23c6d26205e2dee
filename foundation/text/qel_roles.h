#pragma once
// Comparison roles: the numbering of the inputs of a comparison (left,
// right, ancestor, result), their keys in settings and scripts and their
// display names, the keys of the two-side comparison kinds and of the pane
// layouts, and the small tables and rules that map sides onto one another.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"

// Roles; 0 to 2 are also the sides.
namespace QelRole {
enum : int32_t { left = 0, right = 1, ancestor = 2, result = 3, unused = 4, undefined = 5 };
}  // namespace QelRole

// Comparison kinds: the pairs of sides compared.
namespace QelComparisonKind {
enum : int32_t { ancestor_left = 0, ancestor_right = 1, left_right = 2, none = 4 };
}  // namespace QelComparisonKind

// --- keys and names ------------------------------------------------------------
// Keys are UTF-16 strings compared exactly. A value outside a table gives an
// empty string.
QelDescStr qel_get_role_key(int32_t role);
// Tries 0, 1, 2, 3 and 5: "-unused-" is never accepted.
[[nodiscard]] bool qel_parse_role_key(const QelDescStr& text, int32_t& role);
// Translated; empty for roles other than 0 to 3.
QelDescStr qel_get_role_display_name(int32_t role);

QelDescStr qel_get_comparison_kind_key(int32_t kind);
[[nodiscard]] bool qel_parse_comparison_kind_key(const QelDescStr& text, int32_t& kind);
QelDescStr qel_get_comparison_kind_display_name(int32_t kind);

// Panes 0 to 5 and layouts 0 to 3; the parsers accept every key of their
// table, "-unused-" included.
QelDescStr qel_get_pane_key(int32_t pane);
[[nodiscard]] bool qel_parse_pane_key(const QelDescStr& text, int32_t& pane);
QelDescStr qel_get_layout_key(int32_t layout);
[[nodiscard]] bool qel_parse_layout_key(const QelDescStr& text, int32_t& layout);

// --- side mappings ------------------------------------------------------------------
// With the ancestor flag every side's opposite is the ancestor.
[[nodiscard]] int32_t qel_opposite_side(int32_t side, bool ancestor = false);
[[nodiscard]] int32_t qel_next_side(int32_t side);
[[nodiscard]] int32_t qel_previous_side(int32_t side);
[[nodiscard]] int32_t qel_side_to_role(int32_t side);
// Left <-> ancestor, right <-> result.
[[nodiscard]] inline int32_t qel_swap_role_row(int32_t role) { return role ^ 2; }
[[nodiscard]] int32_t qel_pane_role(int32_t pane, int32_t mode);

// --- role pairs ----------------------------------------------------------------------
struct SQelRolePair {
  int32_t first;
  int32_t second;
};

// The four-way merge pairs: 0 (left, right), 1 (result, left), 2 (ancestor,
// right), 3 (ancestor, result). An index of 4 or more gives no pair: the
// getters answer 4 (the unused role) and the pair table size.
inline constexpr uint32_t kQelRolePairCount = 4;
const SQelRolePair* qel_role_pairs();
// The second pair table: (left, right), (left, ancestor), (ancestor,
// result), (right, result).
const SQelRolePair* qel_alternate_role_pairs();
[[nodiscard]] int32_t qel_pair_first_role(uint32_t index);
[[nodiscard]] int32_t qel_pair_second_role(uint32_t index);
// The other role of pair index: its second role when role is its first,
// else its first.
[[nodiscard]] int32_t qel_pair_other_role(int32_t role, uint32_t index);
[[nodiscard]] inline bool qel_pair_contains_role(const SQelRolePair& pair, int32_t role) {
  return pair.first == role || pair.second == role;
}
// Scans pairs[start, end) (end -1: the count) for a pair containing the role;
// index follows the scan (the match, or the end).
[[nodiscard]] bool qel_find_pair_with_role(const SQelRolePair* pairs, uint32_t count, uint32_t start, int32_t role,
                             uint32_t& index, int32_t end = -1);
// The comparison kind of two roles, or 4; reversed tells whether the roles
// come in the opposite order of the kind's (left untouched for 4).
[[nodiscard]] int32_t qel_pair_index_of_roles(int32_t a, int32_t b, bool& reversed);

// --- presence tests and outcomes --------------------------------------------------------
// Flags indexed by side.
struct SQelSideFlags {
  bool flag[3];
  bool operator[](int32_t side) const { return flag[side]; }
};
struct SQelSideState {
  SQelSideFlags first;
  SQelSideFlags second;
};

[[nodiscard]] bool qel_side_missing(int32_t side, const SQelSideFlags& present, bool three_way);
[[nodiscard]] bool qel_side_alone(int32_t side, const SQelSideFlags& present, bool three_way);
[[nodiscard]] bool qel_not_all_others(const SQelSideFlags& flags, bool three_way);
// Outcome 0 to 3 of a side (see the comparison of folders).
[[nodiscard]] int32_t qel_side_outcome(int32_t side, const SQelSideFlags& present, const SQelSideState& state, bool three_way);
[[nodiscard]] bool qel_pair_merge_flags(bool a, bool b, bool c, int32_t mode, bool& o1, bool& o2, bool& o3, bool& o4);
