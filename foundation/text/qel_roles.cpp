/*
 * Translates role, kind, pane and layout numbers to and from text and decides, from constant
 * tables and small switches, how the sides of a comparison relate. The numbers are direct indexes
 * into the tables, so the order of the entries must agree with the enums in the header. Getters
 * check the range before indexing, while parsers write their output only on success. The outcome
 * rules at the end build on the side mappings: the opposite side feeds the missing and alone
 * tests, which feed the outcome. The tables are constant and the functions keep no state, so they
 * can be called in any order.
 */
#include "foundation/text/qel_roles.h"

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_error.h"

namespace {

const QelStrLiteral kRoleKeys[] = {qel_lit(u"left"),   qel_lit(u"right"),    qel_lit(u"ancestor"),
                                   qel_lit(u"result"), qel_lit(u"-unused-"), qel_lit(u"undefined")};
// Shorter than the keys: there is no display name for 4 and 5, so the getter's bound is the result
// role, not the size of kRoleKeys.
const char16_t* const kRoleNames[] = {u"left", u"right", u"ancestor", u"result"};

const QelStrLiteral kKindKeys[] = {qel_lit(u"ancestor-left"), qel_lit(u"ancestor-right"), qel_lit(u"left-right")};
const char16_t* const kKindNames[] = {u"ancestor/left", u"ancestor/right", u"left/right"};

// Agrees with the roles for 0 to 2 only: pane 3 is "right-ancestor", where role 3 is "result".
const QelStrLiteral kPaneKeys[] = {qel_lit(u"left"),     qel_lit(u"right"),    qel_lit(u"ancestor"),
                                   qel_lit(u"right-ancestor"), qel_lit(u"-unused-"), qel_lit(u"undefined")};
const QelStrLiteral kLayoutKeys[] = {qel_lit(u"left-right"), qel_lit(u"right-ancestor-left"),
                                     qel_lit(u"left-ancestor-right"), qel_lit(u"left-ancestor-right-ancestor")};

// The counts are written by hand and must follow the arrays when a key is added or removed.
const QelEnumNames kPaneTable{kPaneKeys, 6};
const QelEnumNames kLayoutTable{kLayoutKeys, 4};

const SQelRolePair kPairs[kQelRolePairCount] = {
    {QelRole::left, QelRole::right},
    {QelRole::result, QelRole::left},
    {QelRole::ancestor, QelRole::right},
    {QelRole::ancestor, QelRole::result},
};
const SQelRolePair kAlternatePairs[kQelRolePairCount] = {
    {QelRole::left, QelRole::right},
    {QelRole::left, QelRole::ancestor},
    {QelRole::ancestor, QelRole::result},
    {QelRole::right, QelRole::result},
};

// N is deduced from the array, so the bound follows the table. A kind of none (4) lies outside the
// three kind keys and gives an empty string.
template <std::size_t N>
QelDescStr key_of(const QelStrLiteral (&keys)[N], int32_t value) {
  if (value < 0 || value >= static_cast<int32_t>(N)) return QelDescStr();
  return QelDescStr(keys[value]);
}

bool exact(const QelDescStr& text, const QelStrLiteral& key) { return text.compare(QelDescStr(key)) == 0; }

[[nodiscard]] bool parse_in(const QelDescStr& text, const QelEnumNames& table, int32_t& out) {
  uint32_t value = 0;
  if (!qel_enum_value(text, table, value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

QelDescStr qel_get_role_key(int32_t role) { return key_of(kRoleKeys, role); }

// The key of role 4 does not survive a round trip: qel_get_role_key(4) gives "-unused-", which is
// refused here. On failure role keeps its value.
bool qel_parse_role_key(const QelDescStr& text, int32_t& role) {
  for (int32_t r : {QelRole::left, QelRole::right, QelRole::ancestor, QelRole::result, QelRole::undefined}) {
    if (exact(text, kRoleKeys[r])) {
      role = r;
      return true;
    }
  }
  return false;
}

QelDescStr qel_get_role_display_name(int32_t role) {
  if (role < 0 || role > QelRole::result) return QelDescStr();
  return qel_translate(kRoleNames[role]);
}

QelDescStr qel_get_comparison_kind_key(int32_t kind) { return key_of(kKindKeys, kind); }

bool qel_parse_comparison_kind_key(const QelDescStr& text, int32_t& kind) {
  for (int32_t k = 0; k < 3; ++k) {
    if (exact(text, kKindKeys[k])) {
      kind = k;
      return true;
    }
  }
  return false;
}

QelDescStr qel_get_comparison_kind_display_name(int32_t kind) {
  if (kind < 0 || kind > 2) return QelDescStr();
  return qel_translate(kKindNames[kind]);
}

QelDescStr qel_get_pane_key(int32_t pane) { return key_of(kPaneKeys, pane); }

bool qel_parse_pane_key(const QelDescStr& text, int32_t& pane) { return parse_in(text, kPaneTable, pane); }

QelDescStr qel_get_layout_key(int32_t layout) { return key_of(kLayoutKeys, layout); }

bool qel_parse_layout_key(const QelDescStr& text, int32_t& layout) { return parse_in(text, kLayoutTable, layout); }

// --- side mappings ----------------------------------------------------------------

int32_t qel_opposite_side(int32_t side, bool ancestor) {
  // Holds for side 2 as well, which becomes its own opposite; the missing and alone tests are
  // therefore false for the ancestor.
  if (ancestor) return QelRole::ancestor;
  switch (side) {
    case 0:
      return 1;
    case 1:
      return 0;
    case 2:
      return 2;
    default:
      return side;
  }
}

// Cycles 0, 1, 2, 0; a value outside the sides gives 2.
int32_t qel_next_side(int32_t side) {
  switch (side) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 0;
    default:
      return 2;
  }
}

// The reverse cycle 0, 2, 1, 0. A value outside the sides gives 4, the unused role, which is no
// valid index into SQelSideFlags.
int32_t qel_previous_side(int32_t side) {
  switch (side) {
    case 0:
      return 2;
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return 4;
  }
}

// Role 3 is no side, so 3 gives undefined (5) and not result.
int32_t qel_side_to_role(int32_t side) { return side >= 0 && side <= 2 ? side : QelRole::undefined; }

// Mode 0 shows ancestor and left in panes 0 and 1, mode 1 right and ancestor, any other mode right
// and left.
int32_t qel_pane_role(int32_t pane, int32_t mode) {
  switch (mode) {
    case 0:
      return pane == 0 ? 2 : 0;
    case 1:
      return pane == 1 ? 2 : 1;
    default:
      return pane == 0 ? 1 : 0;
  }
}

// --- role pairs ----------------------------------------------------------------------

const SQelRolePair* qel_role_pairs() { return kPairs; }
const SQelRolePair* qel_alternate_role_pairs() { return kAlternatePairs; }

int32_t qel_pair_first_role(uint32_t index) { return index < kQelRolePairCount ? kPairs[index].first : QelRole::unused; }

int32_t qel_pair_second_role(uint32_t index) {
  return index < kQelRolePairCount ? kPairs[index].second : QelRole::unused;
}

int32_t qel_pair_other_role(int32_t role, uint32_t index) {
  if (index >= kQelRolePairCount) return QelRole::unused;
  return kPairs[index].first == role ? kPairs[index].second : kPairs[index].first;
}

bool qel_find_pair_with_role(const SQelRolePair* pairs, uint32_t count, uint32_t start, int32_t role,
                             uint32_t& index, int32_t end) {
  // The sign is tested before the cast, so -1 means the count, and a larger end is cut to it. With
  // kPairs and role 0, a start of 1 stops at index 1 (result, left); a start of 2 runs to 4 and
  // returns false.
  const uint32_t stop = end < 0 || static_cast<uint32_t>(end) > count ? count : static_cast<uint32_t>(end);
  for (index = start; index < stop; ++index)
    if (qel_pair_contains_role(pairs[index], role)) return true;
  return false;
}

int32_t qel_pair_index_of_roles(int32_t a, int32_t b, bool& reversed) {
  // Rows a, columns b over the roles 0, 1, 2 and 4; {kind, reversed}.
  struct Cell {
    int8_t kind;
    bool reversed;
  };
  static const Cell kMatrix[4][4] = {
      {{4, false}, {2, false}, {0, true}, {0, true}},
      {{2, true}, {4, false}, {1, true}, {1, true}},
      {{0, false}, {1, false}, {4, false}, {1, false}},
      {{0, true}, {1, true}, {1, true}, {4, false}},
  };
  // Packs role 4 into slot 3, as the matrix has no row for result. Result, undefined and other
  // values give -1 and end as none before the matrix is read.
  auto slot = [](int32_t role) -> int32_t {
    if (role >= 0 && role <= 2) return role;
    return role == QelRole::unused ? 3 : -1;
  };
  const int32_t row = slot(a), column = slot(b);
  if (row < 0 || column < 0) return QelComparisonKind::none;
  const Cell& cell = kMatrix[row][column];
  // Roles 0 and 2 give kind 0 with reversed true, since the kind names the ancestor first; 2 and 0
  // give the same kind with false. Equal roles give none.
  if (cell.kind != QelComparisonKind::none) reversed = cell.reversed;
  return cell.kind;
}

// --- presence tests and outcomes --------------------------------------------------------

bool qel_side_missing(int32_t side, const SQelSideFlags& present, bool three_way) {
  const int32_t opp = qel_opposite_side(side, three_way);
  return present[opp] && !present[side];
}

bool qel_side_alone(int32_t side, const SQelSideFlags& present, bool three_way) {
  const int32_t opp = qel_opposite_side(side, three_way);
  return present[side] && !present[opp];
}

// flags[0] is not consulted: the others are side 1, plus side 2 in a three-way comparison.
bool qel_not_all_others(const SQelSideFlags& flags, bool three_way) {
  return three_way ? (!flags[1] || !flags[2]) : !flags[1];
}

// Codes: 0 the side is present without its opposite, 1 the opposite is present without it, 2
// neither but a state flag is clear, 3 nothing applies. The range test comes first because side
// indexes the flag arrays.
int32_t qel_side_outcome(int32_t side, const SQelSideFlags& present, const SQelSideState& state, bool three_way) {
  if (side < 0 || side > 2) return 3;
  if (!qel_not_all_others(state.first, three_way)) return 3;
  if (side == 0 || side == 1) {
    int32_t settled = 3;
    if (qel_side_missing(side, present, three_way))
      settled = 1;
    else if (qel_side_alone(side, present, three_way))
      settled = 0;
    if (!three_way && present[0] && present[1] && !state.first[1]) return 2;
    if (settled != 3) return settled;
  }
  if (three_way && present[side]) {
    // With left and right both present and first[1] set, only the ancestor can give 2; left and
    // right fall through to 3. In the remaining cases second[side] decides.
    if (present[0] && present[1] && state.first[1]) {
      if (side == 2 && !state.first[2]) return 2;
    } else if (!state.second[side]) {
      return 2;
    }
  }
  return 3;
}

// The tests run in order of precedence, so b hides c: with mode 0, a false and b and c true, o2
// and o4 are set and o3 stays false. Mode 1 sets o2 and o3 whatever the inputs.
bool qel_pair_merge_flags(bool a, bool b, bool c, int32_t mode, bool& o1, bool& o2, bool& o3, bool& o4) {
  o1 = o2 = o3 = o4 = false;
  if (mode == 1 || (a && b && c)) {
    o2 = o3 = true;
    o1 = a && b && c;
    return true;
  }
  if (b) {
    o2 = true;
    o4 = !a;
    return true;
  }
  if (c) {
    o3 = true;
    o4 = !a;
    return true;
  }
  // Reached with b and c both false and all four outputs false; a has no effect here, and only
  // mode 0 counts as success.
  return mode == 0;
}
