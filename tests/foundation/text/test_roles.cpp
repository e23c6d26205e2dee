// Comparison roles: keys, names, side mappings, the pair tables and the
// outcome rules.
#include <gtest/gtest.h>

#include "foundation/desc_str_text.h"
#include "foundation/text/qel_roles.h"

// Checks the role helpers against tables of literal expected values, with plain integers for
// roles, sides, panes, layouts and comparison kinds. The role numbers link the tests: 0 is left, 1
// right, 2 ancestor, 3 result, 4 a placeholder and 5 undefined, and the side, pane and pair
// helpers answer with them. Arguments out of range belong to the tables too, since callers get an
// empty string or a fixed number for them. Several output arguments start from a value that shows
// whether the call wrote them.
TEST(Roles, KeysAndParsing) {
  const char16_t* role_keys[] = {u"left", u"right", u"ancestor", u"result", u"-unused-", u"undefined"};
  for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(units_of(qel_get_role_key(r)), role_keys[r]);
  EXPECT_TRUE(qel_get_role_key(6).is_empty());
  EXPECT_TRUE(qel_get_role_key(-1).is_empty());

  struct Parse {
    const char16_t* text;
    bool ok;
    int32_t value;
  };
  // A match takes the whole text and its case, so "Left" and "left " are refused. So is
  // "-unused-", although it is the key of role 4: keys do not round-trip there.
  for (const Parse& p : {Parse{u"left", true, 0}, Parse{u"right", true, 1}, Parse{u"ancestor", true, 2},
                         Parse{u"result", true, 3}, Parse{u"undefined", true, 5}, Parse{u"-unused-", false, -7},
                         Parse{u"Left", false, -7}, Parse{u"", false, -7}, Parse{u"left ", false, -7}}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(p.text));
    // -7 is no role number, so finding it afterwards proves that a refused text leaves the output
    // as it was.
    int32_t role = -7;
    EXPECT_EQ(qel_parse_role_key(QelDescStr(p.text), role), p.ok);
    EXPECT_EQ(role, p.value);
  }
  // Keys compare by text whatever the encoding of the argument.
  int32_t role = -1;
  EXPECT_TRUE(qel_parse_role_key(QEL_STR("ancestor"), role));
  EXPECT_EQ(role, 2);

  int32_t pane = -1;
  // Panes have their own numbering, and "-unused-" does parse here, to 4, while the role parser
  // refuses the same text.
  EXPECT_TRUE(qel_parse_pane_key(QEL_STR(u"-unused-"), pane));
  EXPECT_EQ(pane, 4);
  EXPECT_TRUE(qel_parse_pane_key(QEL_STR(u"right-ancestor"), pane));
  EXPECT_EQ(pane, 3);
  EXPECT_FALSE(qel_parse_pane_key(QEL_STR(u"result"), pane));
  EXPECT_EQ(units_of(qel_get_pane_key(5)), u"undefined");

  const char16_t* layouts[] = {u"left-right", u"right-ancestor-left", u"left-ancestor-right",
                               u"left-ancestor-right-ancestor"};
  for (int32_t l = 0; l < 4; ++l) {
    EXPECT_EQ(units_of(qel_get_layout_key(l)), layouts[l]);
    int32_t parsed = -1;
    EXPECT_TRUE(qel_parse_layout_key(QelDescStr(layouts[l]), parsed));
    EXPECT_EQ(parsed, l);
  }
  EXPECT_TRUE(qel_get_layout_key(4).is_empty());

  const char16_t* kinds[] = {u"ancestor-left", u"ancestor-right", u"left-right"};
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(units_of(qel_get_comparison_kind_key(k)), kinds[k]);
    int32_t parsed = -1;
    EXPECT_TRUE(qel_parse_comparison_kind_key(QelDescStr(kinds[k]), parsed));
    EXPECT_EQ(parsed, k);
  }
  int32_t kind = -1;
  // The order of the words counts: "ancestor-left" is kind 0, but the same words turned round name
  // nothing.
  EXPECT_FALSE(qel_parse_comparison_kind_key(QEL_STR(u"left-ancestor"), kind));
}

TEST(Roles, DisplayNames) {
  EXPECT_EQ(units_of(qel_get_role_display_name(0)), u"left");
  EXPECT_EQ(units_of(qel_get_role_display_name(3)), u"result");
  // Roles 4 and 5 have keys but no name to show, so a caller must be ready for an empty string.
  EXPECT_TRUE(qel_get_role_display_name(4).is_empty());
  EXPECT_TRUE(qel_get_role_display_name(5).is_empty());  // not "undefined"
  EXPECT_EQ(units_of(qel_get_comparison_kind_display_name(0)), u"ancestor/left");
  EXPECT_EQ(units_of(qel_get_comparison_kind_display_name(2)), u"left/right");
  EXPECT_TRUE(qel_get_comparison_kind_display_name(3).is_empty());
}

TEST(Roles, SideMappings) {
  // side: opposite, opposite with ancestor, next, previous, role
  const int32_t rows[][6] = {
      {0, 1, 2, 1, 2, 0}, {1, 0, 2, 2, 0, 1}, {2, 2, 2, 0, 1, 2}, {3, 3, 2, 2, 4, 5}, {-1, -1, 2, 2, 4, 5},
  };
  // Next and previous walk the ring 0, 1, 2: next of 2 is 0, previous of 0 is 2. Rows 3 and -1 fix
  // the answers outside the ring: opposite hands its argument back, opposite with ancestor and
  // next give 2, previous gives 4 and the role is 5.
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(qel_opposite_side(r[0]), r[1]);
    EXPECT_EQ(qel_opposite_side(r[0], true), r[2]);
    EXPECT_EQ(qel_next_side(r[0]), r[3]);
    EXPECT_EQ(qel_previous_side(r[0]), r[4]);
    EXPECT_EQ(qel_side_to_role(r[0]), r[5]);
  }
  EXPECT_EQ(qel_swap_role_row(0), 2);
  EXPECT_EQ(qel_swap_role_row(1), 3);
  EXPECT_EQ(qel_swap_role_row(3), 1);
  // pane, mode -> role
  const int32_t panes[][3] = {{0, 0, 2}, {1, 0, 0}, {2, 0, 0}, {1, 1, 2}, {0, 1, 1},
                              {0, 2, 1}, {1, 2, 0}, {0, 7, 1}, {3, -1, 0}};
  // The mode decides as much as the pane: pane 0 is role 2 in mode 0 but role 1 in modes 1 and 2.
  // Mode 7 answers for pane 0 as mode 2 does.
  for (const auto& p : panes) EXPECT_EQ(qel_pane_role(p[0], p[1]), p[2]) << p[0] << "," << p[1];
}

TEST(Roles, PairTables) {
  const int32_t pairs[][2] = {{0, 1}, {3, 0}, {2, 1}, {2, 3}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(qel_pair_first_role(i), pairs[i][0]);
    EXPECT_EQ(qel_pair_second_role(i), pairs[i][1]);
    // Each role of a pair must lead to the other: in pair 1, (3, 0), role 3 gives 0 and role 0
    // gives 3.
    EXPECT_EQ(qel_pair_other_role(pairs[i][0], i), pairs[i][1]);
    EXPECT_EQ(qel_pair_other_role(pairs[i][1], i), pairs[i][0]);
  }
  // An index past the four pairs gives 4, a number that no pair contains.
  EXPECT_EQ(qel_pair_first_role(4), 4);
  EXPECT_EQ(qel_pair_other_role(0, 9), 4);
  EXPECT_EQ(qel_alternate_role_pairs()[3].first, 1);
  EXPECT_EQ(qel_alternate_role_pairs()[3].second, 3);

  uint32_t index = 99;
  // Both roles must be in the pair: pair 0, (0, 1), has the 0 but not the result, so the answer is
  // pair 1, (3, 0).
  EXPECT_TRUE(qel_find_pair_with_role(qel_role_pairs(), 4, 0, QelRole::result, index));
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(qel_find_pair_with_role(qel_role_pairs(), 4, 2, QelRole::result, index));
  EXPECT_EQ(index, 3u);
  EXPECT_FALSE(qel_find_pair_with_role(qel_role_pairs(), 4, 2, QelRole::result, index, 3));
  EXPECT_EQ(index, 3u);
  // index holds 3 before this call, so 4 shows that a failed search writes the pair count instead
  // of leaving the old value.
  EXPECT_FALSE(qel_find_pair_with_role(qel_role_pairs(), 4, 1, QelRole::undefined, index));
  EXPECT_EQ(index, 4u);
}

TEST(Roles, PairIndexMatrix) {
  // a, b, kind, reversed (-1: untouched)
  const int32_t cases[][4] = {
      {0, 0, 4, -1}, {0, 1, 2, 0}, {0, 2, 0, 1}, {0, 4, 0, 1}, {1, 0, 2, 1}, {1, 1, 4, -1},
      {1, 2, 1, 1},  {1, 4, 1, 1}, {2, 0, 0, 0}, {2, 1, 1, 0}, {2, 2, 4, -1}, {2, 4, 1, 0},
      {4, 0, 0, 1},  {4, 1, 1, 1}, {4, 2, 1, 1}, {4, 4, 4, -1}, {0, 3, 4, -1}, {3, 1, 4, -1},
      {5, 0, 4, -1}, {2, 9, 4, -1},
  };
  // Kinds 0 to 2 are numbered as in the key table, and 4 means that the roles make no pair.
  // Swapping (0, 2) to (2, 0) flips reversed, but (0, 4) and (4, 0) are both kind 0 and both
  // reversed.
  for (const auto& c : cases) {
    // With a single start value, a call that writes that value would look like one that writes
    // nothing. (0, 0) must keep both starts, (0, 1) must end at false from either.
    for (bool start : {false, true}) {
      bool reversed = start;
      EXPECT_EQ(qel_pair_index_of_roles(c[0], c[1], reversed), c[2]) << c[0] << "," << c[1];
      EXPECT_EQ(reversed, c[3] < 0 ? start : c[3] == 1) << c[0] << "," << c[1];
    }
  }
}

TEST(Roles, PresenceAndOutcomes) {
  auto flags = [](bool a, bool b, bool c) { return SQelSideFlags{{a, b, c}}; };
  EXPECT_TRUE(qel_side_missing(0, flags(false, true, false), false));
  EXPECT_FALSE(qel_side_missing(0, flags(true, true, false), false));
  EXPECT_TRUE(qel_side_alone(1, flags(false, true, false), false));
  EXPECT_TRUE(qel_side_missing(0, flags(false, true, true), true));  // three-way: against the ancestor
  EXPECT_FALSE(qel_side_missing(2, flags(false, false, true), true));
  // In these four cases the answer turns on one flag: flag 1 in two-way mode, flag 2 in three-way
  // mode, and it is true when that flag is clear.
  EXPECT_TRUE(qel_not_all_others(flags(true, false, true), false));
  EXPECT_FALSE(qel_not_all_others(flags(false, true, false), false));
  EXPECT_TRUE(qel_not_all_others(flags(true, true, false), true));
  EXPECT_FALSE(qel_not_all_others(flags(false, true, true), true));

  struct Case {
    int32_t side;
    SQelSideFlags present;
    SQelSideState state;
    bool three_way;
    int32_t outcome;
  };
  const SQelSideFlags none = flags(false, false, false);
  // The first state outranks presence: side 0 alone gives 3 when the other side's flag is set
  // there, and 0 when both states are clear.
  const Case cases[] = {
      // All others set in the first state: 3.
      {0, flags(true, false, false), {flags(false, true, false), none}, false, 3},
      // Two-way: missing gives 1, alone 0.
      {0, flags(false, true, false), {none, none}, false, 1},
      {0, flags(true, false, false), {none, none}, false, 0},
      // Two-way, both present, first-state[1] clear: 2.
      {1, flags(true, true, false), {none, none}, false, 2},
      // Three-way, side 2 present with both sides and first-state[1]: 2 when first-state[2] is clear.
      {2, flags(true, true, true), {flags(false, true, false), none}, true, 2},
      {0, flags(true, true, true), {flags(false, true, false), none}, true, 3},
      // Three-way otherwise: 2 when second-state[side] is clear.
      {2, flags(false, true, true), {none, none}, true, 2},
      {2, flags(false, true, true), {none, flags(false, false, true)}, true, 3},
      {0, flags(true, true, true), {none, flags(false, false, false)}, true, 2},
      // Nothing present in three-way mode: 3.
      {2, flags(true, true, false), {none, none}, true, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(qel_side_outcome(c.side, c.present, c.state, c.three_way), c.outcome)
                                  << "side " << c.side << " three-way " << c.three_way;
}

TEST(Roles, PairMergeFlags) {
  // a, b, c, mode -> result, o1..o4
  const int32_t cases[][9] = {
      {1, 1, 1, 0, 1, 1, 1, 1, 0}, {0, 1, 0, 1, 1, 0, 1, 1, 0}, {0, 1, 0, 0, 1, 0, 1, 0, 1},
      {1, 1, 0, 2, 1, 0, 1, 0, 0}, {0, 0, 1, 2, 1, 0, 0, 1, 1}, {0, 0, 0, 2, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 3, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // All four start true, so each expected 0 proves that the call clears its outputs and does not
    // only set them.
    bool o[4] = {true, true, true, true};
    // The result is not just the outputs combined: with a, b and c all 0, mode 0 returns true and
    // mode 2 false, though all four outputs are false in both.
    EXPECT_EQ(qel_pair_merge_flags(c[0], c[1], c[2], c[3], o[0], o[1], o[2], o[3]), c[4] == 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(o[k], c[5 + k] == 1) << c[0] << c[1] << c[2] << " mode " << c[3];
  }
}
