// Sorted position stores with a lazy shift: one-sided stores of the three
// value types and the multi-side store, against plain vectors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "diff/seq/seq_position_store.h"
#include "seq_test_util.h"
#include "seq_vector_models.h"

using Qel::SPointDyn;
using Qel::PositionArray::kNone;
using Qel::PositionArray::Store;
using Qel::PositionArray::StoreDyn;
using seqtest::thrown;

namespace {

template <class T>
std::vector<T> values(const Store<T>& s) {
  std::vector<T> v;
  for (uint32_t i = 0; i < s.count(); ++i) v.push_back(s.at(i));
  return v;
}

template <class T>
void fill_store(Store<T>& s, const std::vector<T>& v) {
  for (T x : v) s.insert_at(s.count(), x);
}

std::vector<std::vector<uint64_t>> points(const StoreDyn& s) {
  std::vector<std::vector<uint64_t>> v;
  for (uint32_t i = 0; i < s.count(); ++i) {
    const SPointDyn p = s.at(i);
    v.emplace_back(p.data(), p.data() + p.count());
  }
  return v;
}

SPointDyn pt(std::initializer_list<uint64_t> positions) { return SPointDyn(positions); }

}  // namespace

TEST(PositionStore, FindLastNotAboveAndItsHints) {
  Store<uint64_t> s;
  EXPECT_EQ(s.find_last_not_above(5), kNone);
  EXPECT_EQ(s.find_last_not_above(5, 0), kNone);
  fill_store<uint64_t>(s, {2, 5, 5, 5, 9, 12});
  struct Case {
    uint64_t key;
    uint32_t hint;
    uint32_t expected;
  } cases[] = {
      {1, kNone, kNone}, {1, 0, kNone}, {1, 3, kNone},  // below every value, with or without hint
      {2, kNone, 0},     {5, kNone, 3}, {5, 0, 3},      // equal values: the last of them
      {5, 4, 3},         {6, 3, 3},     {6, 0, 3},      // hint right on, before, after the answer
      {9, 3, 4},         {11, 4, 4},    {12, 4, 5},     // the value after the hint is the match
      {12, 5, 5},        {99, 5, 5},    {99, 77, 5},    // the last index as hint, a hint past the end
      {3, 5, 0},         {2, 2, 0},                     // a stale hint far after the answer
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.find_last_not_above(c.key, c.hint), c.expected) << "key " << c.key << " hint " << c.hint;
}

TEST(PositionStore, SignedValuesOrderAsSigned) {
  Store<int32_t> s;
  for (int32_t x : {3, -5, -1, 3, -7}) s.insert(x);
  EXPECT_EQ(values(s), (std::vector<int32_t>{-7, -5, -1, 3, 3}));
  EXPECT_EQ(s.find_last_not_above(-2), 1u);
  EXPECT_EQ(s.find_last_not_above(-8), kNone);
  // A removal that spans zero.
  s.splice_values(-6, 2, 0, kNone);
  EXPECT_EQ(values(s), (std::vector<int32_t>{-7, -6, -6, -5, -5}));
  Store<uint32_t> u;
  for (uint32_t x : {0x80000000u, 1u}) u.insert(x);
  EXPECT_EQ(values(u), (std::vector<uint32_t>{1u, 0x80000000u}));
}

TEST(PositionStore, SpliceValues) {
  struct Case {
    std::vector<uint64_t> before;
    uint64_t start, end, inserted;
    uint32_t insertion;
    std::vector<uint64_t> after;
    uint32_t index;
  } cases[] = {
      // Each value is read after the drops of the values before it.
      {{2, 5, 7, 12}, 4, 9, 0, 99, {2, 4, 4, 7}, 0},
      // An empty removed range only adds the inserted count from the index on.
      {{2, 5, 7, 12}, 6, 6, 3, 2, {2, 5, 10, 15}, 1},
      {{2, 5, 7, 12}, 6, 6, 3, 4, {2, 5, 7, 12}, 1},
      // A value at the start stays; one at the end lands on the start.
      {{4, 6, 9, 10}, 4, 9, 2, 1, {4, 6, 6, 7}, 0},
      // A removal before every value; one after every value.
      {{5, 6}, 0, 3, 0, 0, {2, 3}, kNone},
      {{5, 6}, 7, 9, 1, 2, {5, 6}, 1},
      // Removal and insertion at once: the removed stretch replaced.
      {{1, 3, 5, 8}, 2, 6, 1, 1, {1, 3, 3, 5}, 0},
  };
  for (const Case& c : cases) {
    Store<uint64_t> s;
    fill_store(s, c.before);
    uint32_t index = 12345;
    s.splice_values(c.start, c.end, c.inserted, c.insertion, kNone, &index);
    EXPECT_EQ(values(s), c.after) << "[" << c.start << ", " << c.end << ") +" << c.inserted;
    EXPECT_EQ(index, c.index);
  }
}

TEST(PositionStore, InsertAndRemoveAroundThePendingShift) {
  Store<uint64_t> s;
  fill_store<uint64_t>(s, {10, 20, 30, 40});
  s.splice_values(25, 25, 5, 2);  // pending 5 from index 2
  ASSERT_EQ(s.shift().boundary, 2u);
  s.insert_at(2, 27);  // at the boundary: it moves on, the new value owes nothing
  s.insert_at(4, 41);  // after it: the new value owes the shift
  s.insert(5);
  EXPECT_EQ(values(s), (std::vector<uint64_t>{5, 10, 20, 27, 35, 41, 45}));
  ASSERT_EQ(s.shift().boundary, 4u);
  s.remove(3, 2);  // the boundary lay inside: it becomes the first removed index
  EXPECT_EQ(s.shift().boundary, 3u);
  EXPECT_EQ(values(s), (std::vector<uint64_t>{5, 10, 20, 41, 45}));
  s.remove(0);  // before it: it moves back
  EXPECT_EQ(s.shift().boundary, 2u);
  s.move_boundary(99);
  EXPECT_EQ(s.shift().boundary, 4u);
  EXPECT_EQ(values(s), (std::vector<uint64_t>{10, 20, 41, 45}));
  s.remove(3, 99);
  EXPECT_EQ(values(s), (std::vector<uint64_t>{10, 20, 41}));
}

// Random inserts, removals, splices and boundary walks of each value type
// against a sorted vector.
template <class T>
void random_store_run(uint64_t seed, T low) {
  std::mt19937_64 rng(seed);
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  for (int round = 0; round < 20; ++round) {
    Store<T> s;
    std::vector<T> m;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      const int op = int(rnd(10));
      if (op < 3 || m.empty()) {
        const T x = T(low + T(rnd(200)));
        s.insert(x);
        m.insert(std::upper_bound(m.begin(), m.end(), x), x);
      } else if (op < 4) {
        const uint32_t i = uint32_t(rnd(m.size())), n = uint32_t(rnd(3));
        s.remove(i, n);
        m.erase(m.begin() + i, m.begin() + std::min<size_t>(m.size(), i + n));
      } else if (op < 8) {
        const T start = T(low + T(rnd(220)));
        const T end = T(start + T(rnd(30)));
        const T n = T(rnd(20));
        const uint32_t before = seqmodel::last_not_above(m, start);
        // The insertion follows the edit's start, as the callers choose it.
        const uint32_t insertion = before + 1 + uint32_t(rnd(2));
        const uint32_t hint = rnd(3) ? kNone : uint32_t(rnd(m.size()));
        uint32_t index = 0;
        s.splice_values(start, end, n, insertion, hint, &index);
        ASSERT_EQ(index, before);
        seqmodel::splice_sorted(m, start, end, n, insertion);
      } else if (op < 9) {
        const std::vector<T> seen = values(s);
        s.move_boundary(uint32_t(rnd(m.size() + 2)));
        ASSERT_EQ(values(s), seen);
      } else {
        const T key = T(low + T(rnd(260)));
        const uint32_t hint = rnd(2) ? kNone : uint32_t(rnd(m.size() + 1));
        ASSERT_EQ(s.find_last_not_above(key, hint), seqmodel::last_not_above(m, key)) << key << " " << hint;
      }
      ASSERT_EQ(values(s), m);
    }
  }
}

TEST(PositionStore, AgreesWithSortedVector) {
  random_store_run<int32_t>(1, -100);
  random_store_run<uint32_t>(2, 0);
  random_store_run<uint64_t>(3, uint64_t(1) << 40);
}

// --- the multi-side store ----------------------------------------------------

TEST(PositionStoreDyn, SpliceSideMovesPointsOfOneSide) {
  StoreDyn s(2);
  for (uint64_t x : {10, 20, 22, 25, 30}) s.insert_point(s.count(), pt({x, x + 100}));
  // Removing [18, 26) of side 0: the three points inside end at 18, in order.
  uint32_t index = 0;
  s.splice_side(0, 18, 8, 0, 99, &index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{10, 110}, {18, 120}, {18, 122}, {18, 125}, {22, 130}}));
  // Inserting 5 at 18, where points lie: only the points from the given
  // following point on move.
  s.splice_side(0, 18, 0, 5, 2, &index);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{10, 110}, {18, 120}, {23, 122}, {23, 125}, {27, 130}}));
  EXPECT_EQ(s.last_point_at_or_before(0, 23), 3u);
  EXPECT_EQ(s.last_point_at_or_before(0, 23, 1), 3u);
  EXPECT_EQ(s.last_point_at_or_before(0, 9), kNone);
  EXPECT_EQ(s.last_point_at_or_before(1, 124, 4), 2u);
  // The same positions, read again after every boundary walk.
  const auto seen = points(s);
  for (uint32_t t : {0u, 5u, 2u, 9u, 1u}) {
    s.move_boundary(0, t);
    EXPECT_EQ(points(s), seen) << t;
  }
  // A removed stretch that ends at the top of the 64-bit range.
  const uint64_t top = ~uint64_t(0);
  StoreDyn high(1);
  for (uint64_t x : {top - 9, top - 3, top - 1}) high.insert_point(high.count(), pt({x}));
  high.splice_side(0, top - 7, 8, 0, 99);
  EXPECT_EQ(points(high), (std::vector<std::vector<uint64_t>>{{top - 9}, {top - 7}, {top - 7}}));
}

TEST(PositionStoreDyn, EditsOfTheStore) {
  StoreDyn s(2);
  for (uint64_t x : {10, 20, 30, 40, 50}) s.insert_point(s.count(), pt({x, x}));
  s.splice_side(1, 25, 0, 1, 2);  // side 1 pending from point 2
  ASSERT_EQ(s.side(1).shift().boundary, 2u);
  // A boundary inside removed points becomes their first index.
  s.remove_points(1, 2);
  EXPECT_EQ(s.side(1).shift().boundary, 1u);
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{10, 10}, {40, 41}, {50, 51}}));
  s.splice_side(0, 45, 0, 7, 2);  // side 0 pending from point 2
  // One after them moves back by the count.
  s.remove_points(0, 1);
  EXPECT_EQ(s.side(0).shift().boundary, 1u);
  EXPECT_EQ(s.side(1).shift().boundary, 0u);
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{40, 41}, {57, 51}}));

  // Replacing by another store's points: each stored against this side's shift.
  StoreDyn other(2);
  other.insert_point(0, pt({42, 43}));
  other.insert_point(1, pt({44, 45}));
  other.translate(pt({1, 2}));
  s.replace_points(1, 1, other);
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{40, 41}, {43, 45}, {45, 47}, {57, 51}}));
  s.replace_points(0, 3, s);  // by itself: a copy is taken first
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{
                           {40, 41}, {43, 45}, {45, 47}, {57, 51}, {57, 51}}));

  // Another side count: QEL_ERR_INCONSISTENT and nothing changed.
  const auto seen = points(s);
  StoreDyn three(3);
  three.insert_point(0, pt({1, 2, 3}));
  const auto error = thrown([&] { s.replace_points(0, 2, three); });
  EXPECT_EQ(error.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(error.second, "splicing in store with different sides count");
  EXPECT_EQ(points(s), seen);
  EXPECT_EQ(thrown([&] { s.insert_point(0, pt({1, 2, 3})); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { s.translate(pt({1})); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(points(s), seen);

  // Taking the points over leaves the other store empty with fresh sides.
  StoreDyn taker(2);
  taker.take_from(s);
  EXPECT_EQ(points(taker), seen);
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.side(0).shift().boundary, 0u);
  EXPECT_EQ(s.side(0).shift().pending, 0);
  s.insert_point(0, pt({1, 1}));
  EXPECT_EQ(points(s), (std::vector<std::vector<uint64_t>>{{1, 1}}));
  taker.take_from(taker);
  EXPECT_EQ(points(taker), seen);
  EXPECT_EQ(taker.side(1).count(), 5u);
}

TEST(PositionStoreDyn, PointsShareTheirBufferUntilWritten) {
  SPointDyn a(3);
  EXPECT_FALSE(a.is_known(1));
  EXPECT_FALSE(a.any_known());
  SPointDyn b = a;
  EXPECT_TRUE(b.shares_buffer_with(a));
  EXPECT_EQ(a.reference_count(), 2u);
  b.set(1, 7);
  EXPECT_FALSE(b.shares_buffer_with(a));
  EXPECT_EQ(a[1], SPointDyn::kUnknown);
  EXPECT_EQ(b[1], 7u);
  EXPECT_EQ(a.reference_count(), 1u);
  b.resize(4, 0);
  EXPECT_EQ(b, pt({SPointDyn::kUnknown, 7, SPointDyn::kUnknown, 0}));
  EXPECT_FALSE(b == a);
  SPointDyn none;
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(none, SPointDyn());
}

// Random splices of each side, inserts, removals, replacements and
// translations against plain vectors of points.
TEST(PositionStoreDyn, AgreesWithVectorOfPoints) {
  std::mt19937_64 rng(131);
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  using Points = std::vector<std::vector<uint64_t>>;
  for (uint32_t sides = 1; sides <= 4; ++sides) {
    StoreDyn s(sides);
    Points m;
    // A point between two neighbours (or beyond the ends) on every side.
    auto between = [&](const Points& v, uint32_t a) {
      std::vector<uint64_t> p(sides);
      for (uint32_t k = 0; k < sides; ++k) {
        const uint64_t lo = a ? v[a - 1][k] : 0, hi = a < v.size() ? v[a][k] : lo + 40;
        p[k] = lo + rnd(hi - lo + 1);
      }
      return p;
    };
    auto to_point = [&](const std::vector<uint64_t>& p) {
      SPointDyn q(sides);
      for (uint32_t k = 0; k < sides; ++k) q.set(k, p[k]);
      return q;
    };
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(testing::Message() << "sides " << sides << " step " << step);
      const int op = int(rnd(12));
      if (op < 2 || m.empty()) {
        const uint32_t a = uint32_t(rnd(m.size() + 1));
        const std::vector<uint64_t> p = between(m, a);
        ASSERT_EQ(s.insert_point(a, to_point(p)), m.size() + 1);
        m.insert(m.begin() + a, p);
      } else if (op < 3) {
        const uint32_t a = uint32_t(rnd(m.size())), n = uint32_t(rnd(3));
        s.remove_points(a, n);
        m.erase(m.begin() + a, m.begin() + std::min<size_t>(m.size(), a + n));
      } else if (op < 4) {
        // Points [first, end) replaced by a few that fit between the neighbours.
        const uint32_t first = uint32_t(rnd(m.size() + 1));
        const uint32_t end = first + uint32_t(rnd(m.size() - first + 1));
        Points outside = m;
        outside.erase(outside.begin() + first, outside.begin() + end);
        StoreDyn other(sides);
        Points room = outside;
        for (uint32_t i = 0, n = uint32_t(rnd(4)); i < n; ++i) {
          const std::vector<uint64_t> p = between(room, first + i);
          room.insert(room.begin() + first + i, p);
          // Stored 3 below on side 0, then shifted up: its real positions count.
          std::vector<uint64_t> low = p;
          low[0] -= 3;
          other.insert_point(other.count(), to_point(low));
        }
        other.splice_side(0, 0, 0, 3, 0);
        other.move_boundary(0, uint32_t(rnd(other.count() + 1)));
        s.replace_points(first, end, other);
        m = room;
      } else if (op < 9) {
        const uint32_t k = uint32_t(rnd(sides));
        const uint64_t position = rnd(m.back()[k] + 10);
        const uint64_t removed = rnd(15), inserted = rnd(15);
        uint32_t before = 0;
        for (uint32_t i = 0; i < m.size(); ++i)
          if (m[i][k] <= position) before = i + 1;
        const uint32_t following = before + uint32_t(rnd(2));
        uint32_t index = 0;
        s.splice_side(k, position, removed, inserted, following, &index);
        ASSERT_EQ(index, before - 1);
        std::vector<uint64_t> side;
        for (const auto& p : m) side.push_back(p[k]);
        seqmodel::splice_sorted<uint64_t>(side, position, position + removed, inserted, following);
        for (uint32_t i = 0; i < m.size(); ++i) m[i][k] = side[i];
      } else if (op < 10) {
        // Translation by a signed amount per side that keeps positions >= 0.
        std::vector<uint64_t> d(sides);
        for (uint32_t k = 0; k < sides; ++k) {
          d[k] = rnd(2) ? rnd(30) : uint64_t(0) - rnd(m.front()[k] + 1);
          for (auto& p : m) p[k] += d[k];
        }
        s.translate(to_point(d));
      } else if (op < 11) {
        const Points seen = points(s);
        s.move_boundary(uint32_t(rnd(sides)), uint32_t(rnd(m.size() + 2)));
        ASSERT_EQ(points(s), seen);
      } else {
        const uint32_t k = uint32_t(rnd(sides));
        const uint64_t key = rnd(m.back()[k] + 5);
        uint32_t expected = kNone;
        for (uint32_t i = 0; i < m.size(); ++i)
          if (m[i][k] <= key) expected = i;
        const uint32_t hint = rnd(2) ? kNone : uint32_t(rnd(m.size()));
        ASSERT_EQ(s.last_point_at_or_before(k, key, hint), expected);
      }
      ASSERT_EQ(s.count(), m.size());
      ASSERT_EQ(points(s), m);
      for (uint32_t k = 0; k < sides; ++k)
        for (uint32_t i = 0; i < m.size(); ++i) ASSERT_EQ(s.side(k).item(i), m[i][k]);
    }
  }
}
