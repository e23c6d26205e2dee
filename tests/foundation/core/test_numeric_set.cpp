/*
 * Exercises a set of integers that is kept as separate inclusive intervals, with the lower and the
 * upper bounds in two ordered containers that run in step. Intervals that overlap or touch are
 * joined, so equal sets have equal interval lists, and the tests build a set from a list, edit it
 * and compare the list read back. Tables of chosen cases cover the edges of the value range,
 * lookups, whole-set operations and the parsing of range texts. Random edits are also checked step
 * by step against a simple list-based model in wider integers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_numeric_set.h"

namespace {

using Signed = QelNumericSet<int32_t>;
using Unsigned = QelNumericSet<uint32_t>;
// The ends of the value range, where computing the neighbour lo - 1 or hi + 1 would overflow.
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
constexpr uint32_t kUMax = UINT32_MAX;

// Both ends of a pair belong to the interval, so {9, 9} is a single value.
template <class T>
using Intervals = std::vector<std::pair<T, T>>;

// The intervals in ascending order, walking both bound containers together.
template <class T>
Intervals<T> intervals(const QelNumericSet<T>& set) {
  Intervals<T> out;
  // One iterator for the lower bounds and one for the upper; each step reads the current item and
  // moves on, so the n-th start is paired with the n-th end.
  auto [s, e] = set.begin();
  while (!s.is_end()) {
    const T lo = *QelNumericSet<T>::iterator_next(s);
    const T hi = *QelNumericSet<T>::iterator_next(e);
    out.emplace_back(lo, hi);
  }
  // A start without its end, or the reverse, would mean that the two containers have drifted
  // apart.
  EXPECT_TRUE(e.is_end());
  EXPECT_EQ(set.starts().count(), set.ends().count());
  return out;
}

template <class T>
QelNumericSet<T> make(const Intervals<T>& list) {
  // The list may be unsorted or overlapping, as adding brings it into order.
  QelNumericSet<T> set;
  for (auto [lo, hi] : list) set.add_interval(lo, hi);
  return set;
}

TEST(QelNumericSet, AddAndRemoveIntervals) {
  // Each row gives a set, one edit with inclusive bounds and the expected intervals. Adding 6 to
  // {1-5, 7-9} touches both neighbours and leaves 1-9; removing 3-5 from 1-10 leaves 1-2 and 6-10.
  // The rows with kMin and kMax have no neighbour beyond the edge to look at.
  struct Case {
    const char* what;
    Intervals<int32_t> before;
    bool add;
    int32_t lo, hi;
    Intervals<int32_t> after;
  } cases[] = {
      {"fills the gap", {{1, 5}, {7, 9}}, true, 6, 6, {{1, 9}}},
      {"inside", {{1, 5}}, true, 3, 4, {{1, 5}}},
      {"touches below", {{5, 9}}, true, 1, 4, {{1, 9}}},
      {"apart", {{5, 9}}, true, 1, 3, {{1, 3}, {5, 9}}},
      {"swallows", {{2, 3}, {5, 6}, {9, 9}}, true, 1, 10, {{1, 10}}},
      {"bridges with overlap", {{1, 4}, {8, 12}}, true, 3, 9, {{1, 12}}},
      {"top value", {{0, kMax - 1}}, true, kMax, kMax, {{0, kMax}}},
      {"bottom value", {{kMin + 1, 0}}, true, kMin, kMin, {{kMin, 0}}},
      {"inverted adds nothing", {{1, 2}}, true, 5, 4, {{1, 2}}},
      {"splits", {{1, 10}}, false, 3, 5, {{1, 2}, {6, 10}}},
      {"from the bottom", {{-5, 5}}, false, kMin, 0, {{1, 5}}},
      {"to the top", {{-5, 5}, {7, kMax}}, false, 3, kMax, {{-5, 2}}},
      {"over a gap", {{1, 2}, {4, 10}}, false, 2, 5, {{1, 1}, {6, 10}}},
      {"between singles", {{1, 1}, {3, 3}}, false, 2, 2, {{1, 1}, {3, 3}}},
      {"exact", {{1, 1}, {3, 3}}, false, 3, 3, {{1, 1}}},
      {"everything", {{kMin, kMax}}, false, kMin, kMax, {}},
  };
  for (const auto& c : cases) {
    Signed set = make(c.before);
    if (c.add)
      set.add_interval(c.lo, c.hi);
    else
      set.remove_interval(c.lo, c.hi);
    EXPECT_EQ(intervals(set), c.after) << c.what;
  }
}

TEST(QelNumericSet, UnsignedEdges) {
  Unsigned all(0u, kUMax);
  EXPECT_EQ(all.member_count(), 0u);  // 2^32 modulo 2^32
  // A count of 0 is therefore no proof of an empty set; is_empty() has to be asked.
  EXPECT_FALSE(all.is_empty());
  // Removes the lowest value, below which there is no upper bound to leave behind. The 2^32 - 1
  // values that remain just fit the count.
  all.remove_interval(0, 0);
  EXPECT_EQ(all.member_count(), kUMax);
  EXPECT_EQ(intervals(all), (Intervals<uint32_t>{{1, kUMax}}));
  Unsigned top = make<uint32_t>({{10, kUMax - 1}});
  // The result tells whether the value was new, so the second call with the same value gives
  // false.
  EXPECT_TRUE(top.add_value(kUMax));
  EXPECT_FALSE(top.add_value(kUMax));
  EXPECT_EQ(intervals(top), (Intervals<uint32_t>{{10, kUMax}}));
  EXPECT_TRUE(top.contains(kUMax));
  EXPECT_FALSE(top.contains(9));
  EXPECT_EQ(Unsigned::min_value(), 0u);
  EXPECT_EQ(Unsigned::max_value(), kUMax);
  EXPECT_EQ(Signed::min_value(), kMin);
  EXPECT_EQ(Signed::unit(), 1);
}

TEST(QelNumericSet, ConstructorsAndCounts) {
  // A range is a start and a count, not two bounds: {5, 3} means 5-7. A zero or negative count
  // gives the empty set.
  EXPECT_TRUE(Signed(SQelRangeT<int32_t>{5, 0}).is_empty());
  EXPECT_TRUE(Signed(SQelRangeT<int32_t>{5, -3}).is_empty());
  EXPECT_TRUE(Unsigned(SQelRangeT<uint32_t>{5, 0}).is_empty());
  EXPECT_EQ(intervals(Signed(SQelRangeT<int32_t>{5, 3})), (Intervals<int32_t>{{5, 7}}));
  // The count would run past the top of the type, so the interval is cut off there instead of
  // wrapping.
  EXPECT_EQ(intervals(Unsigned(SQelRangeT<uint32_t>{7, kUMax})), (Intervals<uint32_t>{{7, kUMax}}));  // ends at the top
  // Two plain arguments are inclusive bounds, unlike the start and count of a range.
  EXPECT_EQ(intervals(Signed(kMax - 1, kMax)), (Intervals<int32_t>{{kMax - 1, kMax}}));
  EXPECT_TRUE(Signed(3, 2).is_empty());

  const Signed set = make<int32_t>({{1, 3}, {10, 10}, {-4, -2}});
  // 3 + 1 + 3 values.
  EXPECT_EQ(set.member_count(), 7u);
  EXPECT_EQ(Signed(kMin, kMax).member_count(), 0u);
  FixedStorageS<SQelRangeT<int32_t>> ranges;
  set.to_ranges(ranges);
  ASSERT_EQ(ranges.count(), 3u);
  // The ranges come in ascending order, whatever the order of adding: -4 to -2 becomes start -4,
  // count 3.
  EXPECT_EQ(*ranges.item(0), (SQelRangeT<int32_t>{-4, 3}));
  EXPECT_EQ(*ranges.item(1), (SQelRangeT<int32_t>{1, 3}));
  EXPECT_EQ(*ranges.item(2), (SQelRangeT<int32_t>{10, 1}));
  // The storage still holds three ranges here; an empty set has to clear it, not leave it alone.
  Signed().to_ranges(ranges);
  EXPECT_EQ(ranges.count(), 0u);
}

TEST(QelNumericSet, LookupModes) {
  const Signed set = make<int32_t>({{10, 20}, {30, 30}, {40, 45}});
  // The lookup searches the bounds, not the members. So 41 with kAtOrAbove finds nothing, although
  // it lies inside 40-45, because no start follows it.
  const auto& starts = set.starts();  // 10, 30, 40
  struct Case {
    int32_t v;
    int mode;
    bool found;
    int32_t value;
  } cases[] = {
      {30, Signed::kBelow, true, 10},     {30, Signed::kAtOrBelow, true, 30}, {30, Signed::kEqual, true, 30},
      {30, Signed::kAtOrAbove, true, 30}, {30, Signed::kAbove, true, 40},     {35, Signed::kEqual, false, 0},
      {10, Signed::kBelow, false, 0},     {5, Signed::kAtOrBelow, false, 0},  {41, Signed::kAtOrAbove, false, 0},
      {40, Signed::kAbove, false, 0},     {99, Signed::kBelow, true, 40},     {kMin, Signed::kAtOrAbove, true, 10},
  };
  for (const auto& c : cases) {
    auto it = starts.find(c.v, c.mode);
    // Fatal on a mismatch, so that an end iterator is not dereferenced below. The value 0 in rows
    // without a hit is not compared.
    ASSERT_EQ(!it.is_end(), c.found) << c.v << " mode " << c.mode;
    if (c.found) {
      EXPECT_EQ(*it, c.value) << c.v << " mode " << c.mode;
    }
  }
  // Among the ends 20, 30 and 45, the first at or above 25 is 30.
  EXPECT_EQ(*set.ends().find(25, Signed::kAtOrAbove), 30);
}

TEST(QelNumericSet, DisjointAddsAndSetOperations) {
  Signed set = make<int32_t>({{10, 20}});
  // Refused if even one value is already present, here 10; a refused call leaves the set
  // unchanged. Touching without sharing a value, as 21-25 does after 20, is allowed.
  EXPECT_FALSE(set.add_disjoint_interval(5, 10));   // reaches the start
  EXPECT_FALSE(set.add_disjoint_interval(15, 16));  // inside
  EXPECT_FALSE(set.add_disjoint_interval(1, 30));   // covers it
  EXPECT_TRUE(set.add_disjoint_interval(21, 25));   // touches: joins it
  EXPECT_EQ(intervals(set), (Intervals<int32_t>{{10, 25}}));

  const Signed other = make<int32_t>({{0, 3}, {24, 40}});
  // united() gives a new set and leaves both operands as they are, so the copy taken next still
  // starts from 10-25.
  EXPECT_EQ(intervals(set.united(other)), (Intervals<int32_t>{{0, 3}, {10, 40}}));
  Signed cut = set;
  cut.remove_set(other);
  EXPECT_EQ(intervals(cut), (Intervals<int32_t>{{10, 23}}));
  // The set is its own argument here and in the removal below, so it is read while it is being
  // changed.
  cut.add_set(cut);
  EXPECT_EQ(intervals(cut), (Intervals<int32_t>{{10, 23}}));
  cut.remove_set(cut);
  EXPECT_TRUE(cut.is_empty());

  Signed target = make<int32_t>({{100, 200}});
  // Moving replaces the target's content, so 100-200 is gone, and empties the source.
  set.move_to(target);
  EXPECT_TRUE(set.is_empty());
  EXPECT_EQ(intervals(target), (Intervals<int32_t>{{10, 25}}));
  set.take_from(target);
  EXPECT_TRUE(target.is_empty());
  EXPECT_EQ(intervals(set), (Intervals<int32_t>{{10, 25}}));
  // Moving a set onto itself must not empty it: 10-25 still has 16 values.
  set.move_to(set);
  EXPECT_EQ(set.member_count(), 16u);
}

// Random edits against a plain list of merged intervals, in 64-bit values.
template <class T>
void random_against_model(uint32_t seed) {
  using Wide = int64_t;
  std::vector<Wide> points;
  // Thirteen points each at the bottom, the top and around the middle of the type. With so few
  // values, random intervals often touch, coincide or reach the limits.
  for (int d = 0; d <= 12; ++d) {
    points.push_back(Wide(std::numeric_limits<T>::min()) + d);
    points.push_back(Wide(std::numeric_limits<T>::max()) - d);
    points.push_back(Wide(std::numeric_limits<T>::min() / 2 + std::numeric_limits<T>::max() / 2) + d - 6);
  }
  std::sort(points.begin(), points.end());
  std::vector<std::pair<Wide, Wide>> model;
  auto normalise = [&] {
    std::sort(model.begin(), model.end());
    std::vector<std::pair<Wide, Wide>> merged;
    for (auto iv : model) {
      // The + 1 also joins neighbours without a shared value, as 1-5 and 6-9 become 1-9. The
      // maximum below keeps the longer end when one interval lies inside another.
      if (!merged.empty() && iv.first <= merged.back().second + 1)
        merged.back().second = std::max(merged.back().second, iv.second);
      else
        merged.push_back(iv);
    }
    model = merged;
  };
  QelNumericSet<T> set;
  // A fixed seed gives the same sequence on each run, so a reported step can be reached again.
  std::mt19937 rng(seed);
  for (int step = 0; step < 3000; ++step) {
    Wide lo = points[rng() % points.size()], hi = points[rng() % points.size()];
    if (hi < lo) std::swap(lo, hi);
    if (rng() % 2) {
      set.add_interval(T(lo), T(hi));
      model.emplace_back(lo, hi);
      normalise();
    } else {
      set.remove_interval(T(lo), T(hi));
      std::vector<std::pair<Wide, Wide>> rest;
      for (auto [a, b] : model) {
        // Keeps the part below the removed interval, and the next line the part above it. Removing
        // 3-5 from 1-10 meets both conditions and gives 1-2 and 6-10; an interval wholly to one
        // side passes through one of them unchanged.
        if (a < lo) rest.emplace_back(a, std::min(b, lo - 1));
        if (b > hi) rest.emplace_back(std::max(a, hi + 1), b);
      }
      model = rest;
    }
    std::vector<std::pair<Wide, Wide>> got;
    for (auto [a, b] : intervals(set)) got.emplace_back(a, b);
    // Compared after every edit and fatal, so the step named is the first one that differs.
    ASSERT_EQ(got, model) << "step " << step;
    const Wide probe = points[rng() % points.size()];
    // The model's answer comes from a plain scan, independent of the ordered lookup in the set.
    const bool held = std::any_of(model.begin(), model.end(), [&](auto iv) { return iv.first <= probe && probe <= iv.second; });
    ASSERT_EQ(set.contains(T(probe)), held) << probe;
    uint64_t members = 0;
    // Summed in 64 bits and cut to 32 only in the comparison, which matches the set's count modulo
    // 2^32.
    for (auto [a, b] : model) members += uint64_t(b - a + 1);
    ASSERT_EQ(set.member_count(), uint32_t(members));
  }
}

TEST(QelNumericSet, RandomEditsMatchAModel) {
  random_against_model<int32_t>(11);
  random_against_model<uint32_t>(12);
}

TEST(QelNumericSet, ParseRangeLists) {
  // A missing bound means the end of the type, so "-5" is everything up to 5 and not minus five.
  // Blanks are accepted around an item but not beside its dash. In "3--1" the first dash splits 3
  // from -1, which are both numbers but in the wrong order, hence 1093 instead of 1090.
  struct Case {
    const char* text;
    int32_t code;
    Intervals<int32_t> result;
  } cases[] = {
      {"", 0, {}},
      {"1-8;20;72-", 0, {{1, 8}, {20, 20}, {72, kMax}}},
      {"-", 0, {{kMin, kMax}}},
      {"5-", 0, {{5, kMax}}},
      {"-5", 0, {{kMin, 5}}},
      {" \t7  ", 0, {{7, 7}}},
      {"1;2;3", 0, {{1, 3}}},
      {"5;1-2", 0, {{1, 2}, {5, 5}}},
      {"1-5;3-8", 0, {{1, 8}}},
      {"+4; 2147483647", 0, {{4, 4}, {kMax, kMax}}},
      {"-3--1", 1090, {}},  // the first dash splits: "3--1" is no number
      {"1;", 1090, {}},
      {"1;;3", 1090, {}},
      {"7 -9", 1090, {}},
      {"1- 5", 1090, {}},
      {"x", 1090, {}},
      {"2147483648", 1090, {}},
      {"1-2-3", 1090, {}},
      {"3-1", 1093, {}},
      {"3--1", 1093, {}},
  };
  for (const auto& c : cases) {
    // Starting from a filled set shows both outcomes: success replaces the old content, and
    // failure leaves it in place.
    Signed set = make<int32_t>({{100, 200}});
    const QelError result = set.parse(QelDescStr(c.text, -1, 65001), QelDescStr(";", -1, 65001));
    EXPECT_EQ(result.code(), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(intervals(set), c.result) << c.text;
    } else {
      EXPECT_EQ(intervals(set), (Intervals<int32_t>{{100, 200}})) << c.text << ": unchanged";
    }
  }
}

TEST(QelNumericSet, ParseErrorsAndTheFieldCheck) {
  Signed set;
  // The blanks around the item are gone in the quoted range of the message.
  ASSERT_EQ(set.parse(QelDescStr(" 3-1 ", -1, 65001), QelDescStr(";", -1, 65001)).code(), QEL_ERR_BAD_NAME);
  const QelDescStr expected("in range '3-1', upper bound must be greater than or equal to lower bound", -1, 65001);
  EXPECT_EQ(QelError::get_thread_description().text.compare(expected), 0);
  ASSERT_EQ(set.parse(QelDescStr("1;;2", -1, 65001), QelDescStr(";", -1, 65001)).code(), QEL_ERR_BAD_FORMAT);
  // A format error carries no text, and the description of the failure before it must not linger.
  EXPECT_TRUE(QelError::get_thread_description().text.is_empty());

  // Another separator, as in the list form of settings.
  ASSERT_EQ(set.parse(QelDescStr("1-3, 5", -1, 65001), QelDescStr(",", -1, 65001)).code(), 0);
  EXPECT_EQ(intervals(set), (Intervals<int32_t>{{1, 3}, {5, 5}}));
  EXPECT_EQ(set.member_count(), 4u);

  QelSavedError result;
  // Needs no set of its own, and hands the error back both as the return value and, with its
  // description, in the saved error.
  EXPECT_EQ(Signed::check_range_list(result, QelDescStr("1-8;20;72-", -1, 65001)).code(), 0);
  EXPECT_EQ(Signed::check_range_list(result, QelDescStr("8-1", -1, 65001)).code(), QEL_ERR_BAD_NAME);
  ASSERT_NE(result.description(), nullptr);
  EXPECT_EQ(result.description()->text.compare(QelDescStr(
                "in range '8-1', upper bound must be greater than or equal to lower bound", -1, 65001)),
            0);
  // The check splits at semicolons only, so the comma makes the item an invalid number.
  EXPECT_EQ(Signed::check_range_list(result, QelDescStr("1,2", -1, 65001)).code(), QEL_ERR_BAD_FORMAT);
  QelError::clear_thread_description();

  // An empty separator splits nothing: returned as 1090, the set unchanged.
  ASSERT_EQ(set.parse(QelDescStr("1-3, 5", -1, 65001), QelDescStr()).code(), QEL_ERR_BAD_FORMAT);
  // Still the intervals of the last successful parse; the checks in between did not touch this
  // set.
  EXPECT_EQ(intervals(set), (Intervals<int32_t>{{1, 3}, {5, 5}}));
}

}  // namespace
