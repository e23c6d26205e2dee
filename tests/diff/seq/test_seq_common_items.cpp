// Common items of couples of files and the compensated alignment built from
// them: rows, the merge cases, the errors that leave the table as it was,
// the gaps and the conversions between file and aligned positions.
#include <gtest/gtest.h>

#include <vector>

#include "diff/seq/seq_common_items.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

using Cell = AlignedItemsArray::SItemSide;

// A counted association list over plain ranges (bounds: the zone).
struct Assocs {
  explicit Assocs(std::vector<SRange2> v, SRange2 zone = {}) : ranges(std::move(v)) {
    list = new TAssociationListT<uint64_t>();
    for (const SRange2& r : ranges) list->push(r);
    list->set_bounds(zone);
  }
  std::vector<SRange2> ranges;
  QelSmartPtr<TAssociationListT<uint64_t>> list;
  const IAssociationListConst& operator*() const { return *list; }
};

// A row as text: per file "pos" or "-pos" (absent), then ":length".
std::string row_text(const CommonItemsArray& t, uint32_t r) {
  std::string s;
  for (uint32_t f = 0; f < t.file_count(); ++f) {
    const Cell c = t.cell(r, f);
    s += (c.is_absent() ? "-" : "") + std::to_string(c.position()) + " ";
  }
  return s + ":" + std::to_string(t.row_length(r));
}

std::vector<std::string> rows_of(const CommonItemsArray& t) {
  std::vector<std::string> v;
  for (uint32_t r = 0; r < t.row_count(); ++r) v.push_back(row_text(t, r));
  return v;
}

std::vector<std::pair<uint64_t, uint64_t>> entries_of(const CompensatedItemsArray& a, uint32_t f) {
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (uint32_t k = 0; k < a.entry_count(f); ++k) v.push_back({a.entry(f, k).aligned, a.entry(f, k).position});
  return v;
}

}  // namespace

TEST(SeqCommonItems, RowsCarryPositionsAndCumulativeEnds) {
  CommonItemsArray t;
  t.init(3);
  EXPECT_EQ(t.append_row(), 0u);
  t.set_cell(0, 0, Cell::present(4));
  t.set_cell(0, 2, Cell::present(1));
  t.set_row_length(0, 5);
  EXPECT_EQ(t.append_row(), 1u);
  t.set_row_length(1, 2);
  // File 0 and 2 held row 0: they stand at its end; file 1 stays at 0.
  EXPECT_EQ(rows_of(t), (std::vector<std::string>{"4 -0 1 :5", "-9 -0 -6 :2"}));
  EXPECT_EQ(t.row_end(1), 7u);

  CommonItemsArray u;
  u.init(3);
  u.copy_row(t, 0);
  u.copy_row_part(t, 0, 2, 3);
  EXPECT_EQ(rows_of(u), (std::vector<std::string>{"4 -0 1 :5", "6 -0 3 :3"}));

  CommonItemsArray bad;
  EXPECT_EQ(thrown([&] { bad.init(5); }).first, QEL_ERR_INCONSISTENT);
}

TEST(SeqCommonItems, CopyRowsCutsConsumedHeads) {
  CommonItemsArray t;
  t.init(2);
  const uint64_t rows[][3] = {{0, 0, 4}, {4, 6, 3}, {9, 10, 2}};
  for (const auto& r : rows) {
    const uint32_t i = t.append_row();
    t.set_cell(i, 0, Cell::present(r[0]));
    t.set_cell(i, 1, Cell::present(r[1]));
    t.set_row_length(i, r[2]);
  }
  struct Case {
    uint32_t first;
    uint64_t consumed_a, consumed_b;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, 0, {"0 0 :4", "4 6 :3", "9 10 :2"}},
      {0, 2, 0, {"2 2 :2", "4 6 :3", "9 10 :2"}},  // A's offset cuts the first row
      {0, 4, 0, {"4 6 :3", "9 10 :2"}},            // the first row wholly consumed
      {1, 0, 7, {"5 7 :2", "9 10 :2"}},            // B's offset applies where A's is not positive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consumed_a * 100 + c.consumed_b);
    CommonItemsArray out;
    out.init(2);
    t.copy_rows(0, 1, c.first, 3, c.consumed_a, c.consumed_b, out);
    EXPECT_EQ(rows_of(out), c.rows);
  }
}

TEST(SeqCommonItems, OneCoupleMakesOneRowPerAssociation) {
  CommonItemsArray t;
  t.init(3);
  Assocs a({r2(0, 0, 3, 3), r2(3, 5, 6, 8), r2(8, 10, 10, 12)});
  t.apply_associations(0, 2, *a, r2(0, 0, 10, 12));
  EXPECT_EQ(rows_of(t), (std::vector<std::string>{"0 -0 0 :3", "3 -0 5 :3", "8 -0 10 :2"}));
  EXPECT_EQ(t.limit(0), 10u);
  EXPECT_EQ(t.limit(1), 0u);
  EXPECT_EQ(t.limit(2), 12u);
  // The same associations again add nothing (already associated).
  t.apply_associations(0, 2, *a, r2(0, 0, 10, 12));
  EXPECT_EQ(rows_of(t), (std::vector<std::string>{"0 -0 0 :3", "3 -0 5 :3", "8 -0 10 :2"}));
  // Swapped sides find the same rows.
  Assocs b({r2(0, 0, 3, 3), r2(5, 3, 8, 6), r2(10, 8, 12, 10)});
  t.apply_associations(2, 0, *b, r2(0, 0, 12, 10));
  EXPECT_EQ(rows_of(t).size(), 3u);
}

TEST(SeqCommonItems, ThirdFileJoinsAndSplitsRows) {
  // A-B first, then B-C: B's rows gain C where C holds the same content,
  // split where C's run covers part of a row.
  CommonItemsArray t;
  t.init(3);
  Assocs ab({r2(0, 0, 6, 6), r2(8, 6, 12, 10)});
  t.apply_associations(0, 1, *ab, r2(0, 0, 12, 10));
  Assocs bc({r2(2, 0, 8, 6), r2(8, 9, 10, 11)});
  t.apply_associations(1, 2, *bc, r2(0, 0, 10, 11));
  EXPECT_EQ(rows_of(t), (std::vector<std::string>{"0 0 -0 :2", "2 2 0 :4", "8 6 4 :2", "10 8 9 :2"}));
  // C-A over a stretch joined through B already adds nothing.
  Assocs ca({r2(0, 2, 4, 6)});
  t.apply_associations(2, 0, *ca, r2(0, 0, 11, 12));
  EXPECT_EQ(rows_of(t).size(), 4u);
}

TEST(SeqCommonItems, CircularSewingIsLeftOutAndKeepsTheTable) {
  CommonItemsArray t;
  t.init(3);
  Assocs ab({r2(0, 0, 5, 5)});
  t.apply_associations(0, 1, *ab, r2(0, 0, 5, 15));
  Assocs bc({r2(10, 0, 15, 5)});
  t.apply_associations(1, 2, *bc, r2(0, 0, 15, 5));
  const std::vector<std::string> before = rows_of(t);
  ASSERT_EQ(before, (std::vector<std::string>{"0 0 -0 :5", "-5 10 0 :5"}));
  // A's row holds B at 0, C's row holds B at 10: joining them would sew B
  // to itself at two places. That join is left out and the rest of the
  // couple applied: its second association joins A and C after both rows.
  Assocs ac({r2(0, 0, 5, 5), r2(12, 7, 15, 10)});
  const auto e = thrown([&] { t.apply_associations(0, 2, *ac, r2(0, 0, 20, 20)); });
  EXPECT_EQ(e.first, 0) << e.second;
  EXPECT_EQ(rows_of(t), (std::vector<std::string>{"0 0 -0 :5", "-5 10 0 :5", "12 -15 7 :3"}));
  EXPECT_EQ(t.limit(0), 20u);  // the zone's ends are taken
  EXPECT_EQ(t.limit(2), 20u);
  // The alignment built from it lines every row up.
  CompensatedItemsArray al;
  al.build(t);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(al.end_point(f), t.limit(f));
  EXPECT_GT(al.aligned_end(), 20u);
}

TEST(SeqCommonItems, CompensationLinesUpRowsAndEnds) {
  // B = 0..10; A holds B[0,3) and B[6,8); C holds B[0,4) and B[8,10).
  CommonItemsArray t;
  t.init(3);
  Assocs ab({r2(0, 0, 3, 3), r2(3, 6, 5, 8)});
  t.apply_associations(0, 1, *ab, r2(0, 0, 5, 10));
  Assocs cb({r2(0, 0, 4, 4), r2(4, 8, 6, 10)});
  t.apply_associations(2, 1, *cb, r2(0, 0, 6, 10));

  CombStorageS<SOutput> gaps;
  t.compensate(gaps, false);
  std::vector<std::string> g;
  for (uint32_t i = 0; i < gaps.count(); ++i) {
    const SOutput& o = *gaps.get(i);
    g.push_back(std::to_string(o.file) + "@" + std::to_string(o.position) + "+" + std::to_string(o.length));
    EXPECT_EQ(o.field16, 0);
    EXPECT_EQ(o.field8, 0);
    EXPECT_EQ(o.field32, -1);
    // Never into a file that does not hold the row (or the end).
    bool holds = o.position == t.limit(o.file);
    for (uint32_t r = 0; r < t.row_count(); ++r)
      holds = holds || (t.holds(r, o.file) && t.cell(r, o.file).position() == o.position);
    EXPECT_TRUE(holds) << g.back();
  }
  EXPECT_EQ(g, (std::vector<std::string>{"0@3+3", "2@4+4", "0@5+2"}));
  CombStorageS<SOutput> with;
  t.compensate(with, true);
  EXPECT_EQ(with.get(2)->position, 8u);  // 5 plus the 3 inserted before it

  CompensatedItemsArray a;
  a.build(t);
  EXPECT_EQ(a.aligned_begin(), 0u);
  EXPECT_EQ(a.aligned_end(), 10u);
  using E = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(entries_of(a, 0), (E{{0, 0}, {6, 3}, {10, 5}}));
  EXPECT_EQ(entries_of(a, 1), (E{{0, 0}}));  // no gap: positions equal aligned ones
  EXPECT_EQ(entries_of(a, 2), (E{{0, 0}, {8, 4}}));
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(a.end_point(f), t.limit(f)) << f;
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(a.start_point(f), 0u) << f;

  uint32_t hint = 0;
  EXPECT_EQ(a.aligned_range_of(0, 3, hint), (SRange1{3, 6}));  // the gap before A's 3
  EXPECT_EQ(hint, 1u);
  EXPECT_EQ(a.aligned_range_of(0, 4, hint), (SRange1{7, 7}));
  EXPECT_EQ(a.aligned_range_of(0, 2, hint), (SRange1{2, 2}));
  EXPECT_EQ(a.aligned_range_of_range(2, 2, 4), (SRange1{2, 8}));

  // Narrowing a point: A at 3 and C at 4 lie in gaps [3,6) and [4,8).
  const uint64_t p[3] = {3, Qel::SPointDyn::kUnknown, 4};
  uint64_t out = 0;
  EXPECT_FALSE(a.narrow_point(p, 3, nullptr, out, 0));
  EXPECT_EQ(out, 6u);
  EXPECT_FALSE(a.narrow_point(p, 3, nullptr, out, 1));
  EXPECT_EQ(out, 4u);
  EXPECT_FALSE(a.narrow_point(p, 3, nullptr, out, 2));
  EXPECT_EQ(out, 5u);  // the middle of [4, 6)
  const uint64_t q[3] = {3, 5, 4};
  EXPECT_TRUE(a.narrow_point(q, 3, nullptr, out, 2));
  EXPECT_EQ(out, 5u);
  const uint32_t order[1] = {1};
  EXPECT_TRUE(a.narrow_point(q, 1, order, out, 0));
  EXPECT_EQ(out, 5u);
}

TEST(SeqCommonItems, BoundariesAndPoints) {
  // A = 0..5 with a gap of 3 before 3; B = 0..8 without gaps.
  CommonItemsArray t;
  t.init(2);
  Assocs ab({r2(0, 0, 3, 3), r2(3, 6, 5, 8)});
  t.apply_associations(0, 1, *ab, r2(0, 0, 5, 8));
  CompensatedItemsArray a;
  a.build(t);
  ASSERT_EQ(a.aligned_end(), 8u);
  const uint64_t F = CompensatedItemsArray::kAbsentFlag;
  struct Case {
    uint64_t aligned;
    uint64_t boundary;
    uint64_t a, b;
  } cases[] = {
      {0, 0, 0, 0}, {2, 0, 2, 2}, {3, 3, 3 | F, 3}, {5, 3, 3 | F, 5}, {6, 6, 3, 6}, {7, 6, 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aligned);
    const auto b = a.boundary_at(c.aligned);
    EXPECT_EQ(b.aligned, c.boundary);
    uint64_t p[2];
    a.point_at(b, c.aligned - b.aligned, p);
    EXPECT_EQ(p[0], c.a);
    EXPECT_EQ(p[1], c.b);
  }
  auto e = a.boundary_at(8);
  EXPECT_EQ(e.aligned, 8u);
  uint64_t p[2];
  a.point_at(e, 0, p);
  EXPECT_EQ(p[0], 5u);
  EXPECT_EQ(p[1], 8u);

  // Stepping visits 0, 3, 6 and stops before the end; back again.
  auto b = a.boundary_at(0);
  std::vector<uint64_t> seen{b.aligned};
  while (a.step_boundary(true, b)) seen.push_back(b.aligned);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 3, 6}));
  std::vector<uint64_t> back{b.aligned};
  while (a.step_boundary(false, b)) back.push_back(b.aligned);
  EXPECT_EQ(back, (std::vector<uint64_t>{6, 3, 0}));

  CompensatedItemsArray c;
  c.assign(a);
  EXPECT_EQ(c.aligned_end(), 8u);
  EXPECT_EQ(c.entry_count(0), 2u);
  c.make_single(4);
  EXPECT_EQ(c.file_count(), 1u);
  EXPECT_EQ(c.end_point(0), 4u);
  EXPECT_EQ(a.entry_count(0), 2u);
  CompensatedItemsArray empty;
  EXPECT_EQ(empty.end_boundary().file_count, 0u);
}

namespace {

// Associations of two token texts: the maximal runs of one longest common
// subsequence, increasing on both sides.
std::vector<SRange2> lcs_runs(const std::string& x, const std::string& y) {
  const size_t n = x.size(), m = y.size();
  std::vector<std::vector<int>> l(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) l[i][j] = x[i] == y[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
  std::vector<SRange2> runs;
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (x[i] == y[j]) {
      if (!runs.empty() && runs.back().end[0] == i && runs.back().end[1] == j) {
        ++runs.back().end[0];
        ++runs.back().end[1];
      } else {
        runs.push_back(r2(i, j, i + 1, j + 1));
      }
      ++i;
      ++j;
    } else if (l[i + 1][j] >= l[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return runs;
}

// What must hold of any table: on every file the present items follow each
// other without overlap, lie inside the limits, and every row's present
// cells hold equal content.
std::string table_fault(const CommonItemsArray& t, const std::vector<std::string>& text) {
  for (uint32_t f = 0; f < t.file_count(); ++f) {
    uint64_t stand = 0;
    for (uint32_t r = 0; r < t.row_count(); ++r) {
      if (!t.holds(r, f)) continue;
      const uint64_t p = t.cell(r, f).position();
      if (p < stand) return "file " + std::to_string(f) + " out of order at row " + std::to_string(r);
      stand = p + t.row_length(r);
      if (stand > t.limit(f)) return "file " + std::to_string(f) + " past its limit at row " + std::to_string(r);
    }
  }
  for (uint32_t r = 0; r < t.row_count(); ++r) {
    std::string first;
    bool seen = false;
    for (uint32_t f = 0; f < t.file_count(); ++f) {
      if (!t.holds(r, f)) continue;
      const std::string piece = text[f].substr(t.cell(r, f).position(), t.row_length(r));
      if (seen && piece != first) return "row " + std::to_string(r) + " joins unequal content";
      first = piece;
      seen = true;
    }
  }
  return "";
}

std::string dump(const std::vector<std::string>& text, const std::vector<std::pair<uint32_t, uint32_t>>& couples) {
  std::string s;
  for (const std::string& x : text) s += "\"" + x + "\" ";
  for (const auto& c : couples) s += std::to_string(c.first) + "-" + std::to_string(c.second) + " ";
  return s;
}

}  // namespace

TEST(SeqCommonItems, ClosingCouplesKeepEveryFileInOrder) {
  using Couples = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<std::string> text;
    Couples couples;
  } cases[] = {
      // A chain of four files closed by f0-f3, whose associations link rows
      // at places that contradict the chain.
      {{"abcab", "bcab", "cabb", "abcb"}, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}},
      // The closing couple joins f2 at 6 before f2's rows at 0 and 3.
      {{"aa", "aacab", "cccbcba"}, {{0, 1}, {1, 2}, {0, 2}}},
      // An association ending before the next row of its side: the new row
      // stops at the association's end.
      {{"bbbabbc", "ccbabcc", "baccabcb"}, {{0, 1}, {1, 2}, {0, 2}}},
      // A row after one wholly consumed is not copied again.
      {{"abcaca", "b", "a", "acbab"}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dump(c.text, c.couples));
    CommonItemsArray t;
    t.init(uint32_t(c.text.size()));
    for (const auto& couple : c.couples) {
      const uint32_t x = couple.first, y = couple.second;
      Assocs a(lcs_runs(c.text[x], c.text[y]));
      EXPECT_EQ(thrown([&] { t.apply_associations(x, y, *a, r2(0, 0, c.text[x].size(), c.text[y].size())); }).second,
                "");
      EXPECT_EQ(table_fault(t, c.text), "") << x << "-" << y;
    }
  }
}

TEST(SeqCommonItems, RandomCouplesKeepRowsInOrderOnEveryFile) {
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    const uint32_t files = 3 + rnd(2);
    std::vector<std::string> text(files);
    for (auto& x : text) {
      const uint32_t len = rnd(12);
      for (uint32_t i = 0; i < len; ++i) x += char('a' + rnd(3));
    }
    // The chain of neighbours, then closing couples in a random order.
    std::vector<std::pair<uint32_t, uint32_t>> couples;
    for (uint32_t f = 0; f + 1 < files; ++f) couples.push_back({f, f + 1});
    std::vector<std::pair<uint32_t, uint32_t>> extra;
    for (uint32_t x = 0; x < files; ++x)
      for (uint32_t y = x + 2; y < files; ++y)
        if (rnd(3)) extra.push_back(rnd(2) ? std::pair{x, y} : std::pair{y, x});
    for (size_t i = extra.size(); i > 1; --i) std::swap(extra[i - 1], extra[rnd(uint32_t(i))]);
    couples.insert(couples.end(), extra.begin(), extra.end());

    CommonItemsArray t;
    t.init(files);
    for (const auto& couple : couples) {
      const uint32_t x = couple.first, y = couple.second;
      Assocs a(lcs_runs(text[x], text[y]));
      const std::vector<std::string> before = rows_of(t);
      const auto e = thrown([&] { t.apply_associations(x, y, *a, r2(0, 0, text[x].size(), text[y].size())); });
      // Sewing a file to itself at two places, like every other
      // contradiction, is left out without an error.
      if (e.first != 0) {
        ADD_FAILURE() << dump(text, couples) << "at " << x << "-" << y << ": " << e.second << " | "
                      << testing::PrintToString(before);
        break;
      }
      const std::string fault = table_fault(t, text);
      if (!fault.empty()) {
        ADD_FAILURE() << dump(text, couples) << "at " << x << "-" << y << ": " << fault;
        break;
      }
    }
    CompensatedItemsArray al;
    al.build(t);
    for (uint32_t f = 0; f < files; ++f) EXPECT_EQ(al.end_point(f), t.limit(f)) << dump(text, couples);
    if (HasFailure()) break;
  }
}

TEST(SeqCommonItems, UnequalAssociationsUseTheCommonLength) {
  // Converted line associations may run longer on one side (a line wrapped
  // into two): the stretch both sides hold is applied, the rest of the
  // longer side stays unassociated instead of failing the merge.
  struct Case {
    std::vector<SRange2> first, second;
    std::vector<std::string> rows;
  } cases[] = {
      {{r2(0, 0, 6, 5)}, {}, {"0 0 -0 :5"}},
      {{r2(0, 0, 2, 4), r2(4, 6, 7, 8)}, {}, {"0 0 -0 :2", "4 6 -0 :2"}},
      // B-C longer on C over B's row: the row gains C for B's length.
      {{r2(0, 0, 4, 4)}, {r2(0, 0, 4, 6)}, {"0 0 0 :4"}},
      // Longer on B, reaching past B's row: the row joins C, the rest
      // makes a row of B and C alone.
      {{r2(0, 0, 3, 3)}, {r2(0, 1, 6, 6)}, {"0 0 1 :3", "-3 3 4 :2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.front());
    CommonItemsArray t;
    t.init(3);
    Assocs ab(c.first);
    EXPECT_EQ(thrown([&] { t.apply_associations(0, 1, *ab, r2(0, 0, 10, 10)); }).first, 0);
    Assocs bc(c.second);
    if (!c.second.empty()) {
      EXPECT_EQ(thrown([&] { t.apply_associations(1, 2, *bc, r2(0, 0, 10, 10)); }).first, 0);
    }
    EXPECT_EQ(rows_of(t), c.rows);
  }
}
