// Two-state partitions over 32- and 64-bit values: the edge cases of
// set_range, shift_after and find_part, and random operations against a
// plain vector holding the state of every value.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "diff/seq/seq_partitioning.h"
#include "seq_test_util.h"

using Qel::Partitioning;
using seqtest::thrown;

namespace {

// The boundaries, then the parity as a last entry.
template <class T>
std::vector<uint64_t> shape(const Partitioning<T>& p) {
  // Boundaries are read only if there are parts, and then there is one more boundary than parts.
  // The states alternate from the parity on: {0, 3, 6, 10, 0} means [0, 3) in state 0, [3, 6) in
  // state 1 and [6, 10) in state 0.
  std::vector<uint64_t> v;
  if (p.count())
    for (uint32_t i = 0; i <= p.count(); ++i) v.push_back(p.boundary(i));
  v.push_back(p.parity() ? 1 : 0);
  return v;
}

// The state of every value of [start, start + states.size()).
struct Model {
  uint64_t start = 0;
  std::vector<bool> states;

  uint64_t end() const { return start + states.size(); }
  // Boundaries and parity as `shape` gives them.
  std::vector<uint64_t> shape() const {
    std::vector<uint64_t> v;
    // Without values there are no boundaries, so only a parity of 0 is given.
    if (states.empty()) return {0};
    v.push_back(start);
    // A boundary stands only where the state changes, so neighbouring values of one state form a
    // single part. The partition must keep the same form for the shapes to be equal.
    for (size_t i = 1; i < states.size(); ++i)
      if (states[i] != states[i - 1]) v.push_back(start + i);
    v.push_back(end());
    v.push_back(states[0] ? 1 : 0);
    return v;
  }
  // Takes the boundaries without the parity entry. Part i has state 1 if exactly one of "i is odd"
  // and the parity holds: {3, 6, 10} with parity 1 gives state 1 to 3..5 and state 0 to 6..9.
  void from_shape(const std::vector<uint64_t>& b, bool parity) {
    states.clear();
    // Fewer than two boundaries enclose no part, so the model is left without values.
    if (b.size() < 2) return;
    start = b[0];
    for (size_t i = 0; i + 1 < b.size(); ++i)
      for (uint64_t x = b[i]; x < b[i + 1]; ++x) states.push_back(((i & 1) != 0) != parity);
  }
};

// Each typed test runs once for 32-bit and once for 64-bit values.
template <class T>
class PartitioningTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<uint32_t, uint64_t>;
TYPED_TEST_SUITE(PartitioningTest, ValueTypes);

}  // namespace

// Each case starts from [0, 10) in state 0, applies the dirty ranges and then sets one range. The
// expected boundaries show that equal neighbours are merged, and the parity changes exactly when
// the first part's state does.
TYPED_TEST(PartitioningTest, SetRangeMergesSplitsAndFlipsTheParity) {
  using T = TypeParam;
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> dirty;  // applied in order, state 1
    std::pair<uint64_t, uint64_t> range;
    bool state;
    std::vector<uint64_t> expected;  // boundaries, then parity
    // Counted after the merge: joining [4, 6) to an earlier [2, 4) gives part 1, which is now [2,
    // 6).
    uint32_t part;                   // the part given for the range
  };
  const Case cases[] = {
      {"whole single part, other state: parity flips, one part", {}, {0, 10}, true, {0, 10, 1}, 0},
      {"same state: nothing changes", {}, {2, 5}, false, {0, 10, 0}, 0},
      {"inside a part of the other state: three parts", {}, {3, 6}, true, {0, 3, 6, 10, 0}, 1},
      {"at the start: two parts, parity flips", {}, {0, 4}, true, {0, 4, 10, 1}, 0},
      {"at the end: two parts", {}, {4, 10}, true, {0, 4, 10, 0}, 1},
      {"beyond the end is clipped", {}, {7, 99}, true, {0, 7, 10, 0}, 1},
      {"joins the part before it", {{2, 4}}, {4, 6}, true, {0, 2, 6, 10, 0}, 1},
      {"joins the part after it", {{6, 8}}, {4, 6}, true, {0, 4, 8, 10, 0}, 1},
      {"fills the gap between two parts", {{2, 4}, {6, 8}}, {4, 6}, true, {0, 2, 8, 10, 0}, 1},
      {"clears a part exactly", {{2, 4}, {6, 8}}, {6, 8}, false, {0, 2, 4, 10, 0}, 2},
      {"over several parts", {{1, 2}, {4, 5}, {7, 8}}, {1, 8}, false, {0, 10, 0}, 0},
      {"clears the first part: parity flips back", {{0, 3}}, {0, 3}, false, {0, 10, 0}, 0},
      {"over the first part and more", {{0, 3}, {5, 6}}, {0, 7}, false, {0, 10, 0}, 0},
      {"part of the first part", {{0, 3}}, {0, 2}, false, {0, 2, 3, 10, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Partitioning<T> p;
    p.reset(0, 10);
    for (const auto& d : c.dirty) p.set_range(T(d.first), T(d.second), true);
    // No case expects 77, so a part number that was never written would show.
    uint32_t part = 77;
    p.set_range(T(c.range.first), T(c.range.second), c.state, &part);
    EXPECT_EQ(shape(p), c.expected);
    EXPECT_EQ(part, c.part);
  }
  // An empty range, or one outside the partition, changes nothing and
  // gives -1.
  Partitioning<T> p;
  p.reset(5, 10);
  // Ranges are half-open: [0, 5) ends where the partition begins and [10, 20) begins where it
  // ends, so neither touches [5, 10). The reversed {8, 3} counts as empty.
  for (const auto& r : {std::pair<T, T>{7, 7}, {8, 3}, {0, 5}, {10, 20}}) {
    uint32_t part = 0;
    p.set_range(r.first, r.second, true, &part);
    EXPECT_EQ(part, Partitioning<T>::kNoPart);
    EXPECT_EQ(shape(p), (std::vector<uint64_t>{5, 10, 0}));
  }
  // Without parts nothing is set; reset(0, 0) gives no parts.
  p.reset(0, 0);
  EXPECT_EQ(p.count(), 0u);
  p.set_range(0, 4, true);
  EXPECT_EQ(p.count(), 0u);
}

// A shift moves the end of the given part and every later boundary by the delta, while the part's
// begin stays. A part emptied this way must vanish, as two equal boundaries would otherwise
// remain.
TYPED_TEST(PartitioningTest, ShiftAfterMovesLaterBoundariesAndDropsEmptiedParts) {
  using T = TypeParam;
  auto make = [] {
    Partitioning<T> p;
    p.reset(0, 20);
    p.set_range(4, 8, true);
    p.set_range(12, 16, true);
    return p;  // [0,4) 0, [4,8) 1, [8,12) 0, [12,16) 1, [16,20) 0
  };
  struct Case {
    const char* name;
    uint32_t part;
    int64_t delta;
    std::vector<uint64_t> expected;
  };
  // Emptying middle part 1 moves its end 8 onto its begin 4; both boundaries go and the two parts
  // of state 0 become [0, 8). Emptying the first part drops one boundary only, so the next part,
  // in state 1, comes first and the parity flips.
  const Case cases[] = {
      {"growth of a middle part", 1, 3, {0, 4, 11, 15, 19, 23, 0}},
      {"shrinking a middle part", 2, -2, {0, 4, 8, 10, 14, 18, 0}},
      {"a middle part emptied merges its neighbours", 1, -4, {0, 8, 12, 16, 0}},
      {"the first part emptied: parity flips", 0, -4, {0, 4, 8, 12, 16, 1}},
      {"the last part emptied", 4, -4, {0, 4, 8, 12, 16, 0}},
      {"the last part grows the partition", 4, 5, {0, 4, 8, 12, 16, 25, 0}},
      {"a part after the last changes nothing", 5, 3, {0, 4, 8, 12, 16, 20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Partitioning<T> p = make();
    p.shift_after(c.part, c.delta);
    EXPECT_EQ(shape(p), c.expected);
  }
  // Shorter than empty: refused, nothing changed.
  Partitioning<T> p = make();
  // Part 1 has four values, so a delta of -5 would put its end before its begin.
  EXPECT_EQ(thrown([&] { p.shift_after(1, -5); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(shape(p), shape(make()));
  // A single part emptied leaves no parts.
  p.reset(3, 5, true);
  p.shift_after(0, -2);
  EXPECT_EQ(p.count(), 0u);
}

// Covers the lookup and the operations that copy or cut boundaries, with the parity that each must
// leave.
TYPED_TEST(PartitioningTest, FindPartCopyRangeAndRemoveParts) {
  using T = TypeParam;
  Partitioning<T> p;
  p.reset(10, 30);
  p.set_range(15, 20, true);
  // [10,15) 0, [15,20) 1, [20,30) 0
  const std::pair<T, uint32_t> finds[] = {{9, Partitioning<T>::kNoPart}, {10, 0}, {14, 0}, {15, 1},
                                          {19, 1}, {20, 2}, {29, 2}, {30, 2}, {99, 2}};
  for (const auto& f : finds)
    for (uint32_t hint : {Partitioning<T>::kNoPart, 0u, 1u, 2u, 7u}) {
      SCOPED_TRACE(testing::Message() << f.first << " hint " << hint);
      EXPECT_EQ(p.find_part(f.first, hint), f.second);
    }
  // An empty part at the end: among equal boundaries the last one.
  Partitioning<T> e;
  // A reset to an empty range at 4 keeps one empty part, unlike the reset(0, 0) tested earlier,
  // which gives none.
  e.reset(4, 4);
  EXPECT_EQ(e.count(), 1u);
  EXPECT_EQ(e.find_part(4), 0u);
  EXPECT_EQ(e.find_part(3), Partitioning<T>::kNoPart);

  // Copying [12, 28) of p into q moved by 100.
  Partitioning<T> q;
  // The target is in state 1 throughout, so the copied states 0, 1, 0 show as 112, 115, 120 and
  // 128, and the values outside [112, 128) keep state 1.
  q.reset(100, 140, true);
  q.copy_range(p, 12, 28, 100);
  EXPECT_EQ(shape(q), (std::vector<uint64_t>{100, 112, 115, 120, 128, 140, 1}));

  // Removing boundaries: an odd number from index 0 flips the parity.
  Partitioning<T> r;
  r.reset(0, 10);
  r.set_range(3, 6, true);  // 0,3,6,10 parity 0
  // Without boundary 0 the first part is [3, 6), which was in state 1; the parity must flip for it
  // to stay so.
  r.remove_parts(0, 1);
  EXPECT_EQ(shape(r), (std::vector<uint64_t>{3, 6, 10, 1}));
  r.remove_parts(1, 2);  // one boundary left: no part
  EXPECT_EQ(shape(r), (std::vector<uint64_t>{1}));
  EXPECT_EQ(r.count(), 0u);

  // A moved partition leaves an empty one.
  Partitioning<T> moved(std::move(p));
  EXPECT_EQ(moved.count(), 3u);
  EXPECT_EQ(p.count(), 0u);
}

TYPED_TEST(PartitioningTest, RandomOperationsAgreeWithAVectorOfStates) {
  using T = TypeParam;
  // The fixed seed repeats the same sequence of operations on each run; only the number of rounds
  // depends on the machine's speed.
  std::mt19937 rng(2049);
  auto pick = [&](uint64_t n) { return n ? uint64_t(rng() % n) : 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  uint32_t rounds = 0;
  // Goes on until both the time is up and 200 rounds are done, so a slow machine still gets a
  // minimum of coverage.
  while (std::chrono::steady_clock::now() < deadline || rounds < 200) {
    ++rounds;
    // High values for the 64-bit partitions, past 32 bits.
    const uint64_t base = (sizeof(T) == 8 ? (uint64_t(1) << 40) : 0) + pick(50);
    Partitioning<T> p;
    Model m;
    const uint64_t length = 1 + pick(40);
    const bool parity = pick(2);
    p.reset(T(base), T(base + length), parity);
    m.start = base;
    m.states.assign(length, parity);
    for (int step = 0; step < 60 && !m.states.empty(); ++step) {
      const uint32_t op = uint32_t(pick(10));
      if (op < 5) {
        // set_range, sometimes reaching out of the partition.
        const uint64_t a = m.start - 3 + pick(m.states.size() + 6), b = a + pick(15);
        const bool s = pick(2);
        uint32_t part = 0;
        p.set_range(T(a), T(b), s, &part);
        // The model clips the range to its own values, as the partition must. If nothing is left,
        // lo is not below hi, the loop does not run and no part is expected.
        const uint64_t lo = std::max(a, m.start), hi = std::min(b, m.end());
        for (uint64_t x = lo; x < hi; ++x) m.states[x - m.start] = s;
        if (lo < hi)
          EXPECT_EQ(p.find_part(T(lo)), part);
        else
          EXPECT_EQ(part, Partitioning<T>::kNoPart);
      } else if (op < 8) {
        // shift_after of a part by a delta that keeps it at least empty.
        const std::vector<uint64_t> s = m.shape();
        // The shape has one entry more than the boundaries, for the parity, and there is one part
        // fewer than boundaries; hence the 2.
        const uint32_t parts = uint32_t(s.size() - 2);
        const uint32_t part = uint32_t(pick(parts));
        const uint64_t from = s[part], to = s[part + 1];
        // Runs from minus the part's length to 7 more values: a part of length 4 gets -4 to 7, so
        // it can be emptied but never made shorter than that.
        const int64_t delta = int64_t(pick(to - from + 8)) - int64_t(to - from);
        p.shift_after(part, delta);
        // Read before the vector changes, because new values take the state of the part that
        // grows.
        const bool state = m.states[from - m.start];
        if (delta >= 0)
          m.states.insert(m.states.begin() + (to - m.start), size_t(delta), state);
        else
          m.states.erase(m.states.begin() + (to - m.start) + delta, m.states.begin() + (to - m.start));
        if (m.states.empty()) {
          EXPECT_EQ(p.count(), 0u);
          break;
        }
      } else {
        // remove_parts of a few boundaries.
        std::vector<uint64_t> s = m.shape();
        const bool parity_now = s.back() != 0;
        s.pop_back();
        const uint32_t index = uint32_t(pick(s.size()));
        const uint32_t n = uint32_t(1 + pick(3));
        // The count may reach past the last boundary; the model then removes just the boundaries
        // that exist.
        const size_t removed = std::min<size_t>(n, s.size() - index);
        p.remove_parts(index, n);
        s.erase(s.begin() + index, s.begin() + index + removed);
        // Removing one inner boundary flips the states after it up to the end: {0, 3, 6, 10}
        // without 3 becomes [0, 6) and [6, 10). Only an odd number removed from index 0 changes
        // the parity.
        m.from_shape(s, parity_now != (index == 0 && (removed & 1)));
        if (s.size() < 2) {
          EXPECT_EQ(p.count(), 0u);
          break;
        }
      }
      ASSERT_EQ(shape(p), m.shape()) << "round " << rounds << " step " << step << " op " << op;
      // find_part of every value, with a random hint.
      for (uint64_t x = m.start; x < m.end(); ++x) {
        const std::vector<uint64_t> s = m.shape();
        const uint32_t parts = uint32_t(s.size() - 2);
        uint32_t expected = 0;
        while (expected + 1 < parts && s[expected + 1] <= x) ++expected;
        // The hint can be one or two past the last part's index, so hints out of range are tried
        // too.
        ASSERT_EQ(p.find_part(T(x), uint32_t(pick(s.size()))), expected);
      }
    }
  }
}

namespace {

// assign_range against a vector of states: random stretches cut at random
// increasing values, from either state, over random partitions.
TYPED_TEST(PartitioningTest, AssignRangeAgreesWithAVectorOfStates) {
  using T = TypeParam;
  std::mt19937 rng(134);
  auto pick = [&](uint64_t n) { return n ? uint64_t(rng() % n) : 0; };
  for (int round = 0; round < 2000; ++round) {
    const uint64_t base = (sizeof(T) == 8 ? (uint64_t(1) << 40) : 0) + pick(20);
    const uint64_t length = 2 + pick(40);
    Partitioning<T> p;
    Model m;
    p.reset(T(base), T(base + length), pick(2));
    m.start = base;
    // The parity was drawn inside the reset call, so it is read back from the partition.
    m.states.assign(length, p.parity());
    for (int k = 0; k < 4; ++k) {
      const uint64_t a = base + pick(length), b = a + pick(8);
      const bool s = pick(2);
      p.set_range(T(a), T(b), s);
      for (uint64_t x = a; x < std::min(b, m.end()); ++x) m.states[x - base] = s;
    }
    // The range has at least one value and ends within the partition, so the model needs no
    // clipping here.
    const uint64_t a = base + pick(length), b = std::min(base + length, a + 1 + pick(length));
    const bool state = pick(2);
    std::vector<T> cuts;
    // Cuts lie strictly between a and b and increase, as they are gathered in one upward pass.
    for (uint64_t x = a + 1; x < b; ++x)
      if (pick(3) == 0) cuts.push_back(T(x));
    p.assign_range(T(a), T(b), state, cuts.data(), uint32_t(cuts.size()));
    bool s = state;
    size_t next = 0;
    for (uint64_t x = a; x < b; ++x) {
      // The state flips at the cut itself: with a = 4, state 1 and cuts 6 and 7, values 4 and 5
      // get 1, 6 gets 0 and the rest 1 again.
      if (next < cuts.size() && uint64_t(cuts[next]) == x) {
        s = !s;
        ++next;
      }
      m.states[x - base] = s;
    }
    ASSERT_EQ(shape(p), m.shape()) << "round " << round;
  }
  Partitioning<T> p;
  p.reset(T(0), T(10), false);
  // A cut at the range's own start would make an empty first stretch, so it is refused.
  const T outside[] = {T(0)};
  EXPECT_EQ(thrown([&] { p.assign_range(T(0), T(5), true, outside, 1); }).first, QEL_ERR_INCONSISTENT);
}

}  // namespace
