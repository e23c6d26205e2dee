// The quicksort of the pattern literals and the inclusion test of two
// sorted code-point sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "options/filetypes/options_sorted_values.h"

namespace {

enum class Shape { random, sorted, reversed, equal, organ_pipe };

std::vector<uint32_t> make_values(Shape shape, uint32_t n, uint32_t seed) {
  std::vector<uint32_t> values(n);
  std::mt19937 generator(seed);
  for (uint32_t k = 0; k < n; ++k) {
    switch (shape) {
      case Shape::random: values[k] = static_cast<uint32_t>(generator()); break;
      case Shape::sorted: values[k] = k; break;
      case Shape::reversed: values[k] = n - k; break;
      case Shape::equal: values[k] = 7; break;
      case Shape::organ_pipe: values[k] = std::min(k, n - 1 - k); break;
    }
  }
  return values;
}

void expect_sorted_like_std(Shape shape, uint32_t n, uint32_t seed = 1) {
  std::vector<uint32_t> values = make_values(shape, n, seed);
  std::vector<uint32_t> expected = values;
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(qel_quick_sort(values.data(), n, SQelUlongComparator{}))
      << "shape " << static_cast<int>(shape) << " n " << n;
  EXPECT_TRUE(values == expected) << "shape " << static_cast<int>(shape) << " n " << n;
}

}  // namespace

TEST(QelQuickSort, AgreesWithStdSortOnEveryShapeAndSize) {
  for (Shape shape : {Shape::random, Shape::sorted, Shape::reversed, Shape::equal})
    for (uint32_t n : {0u, 1u, 2u, 3u, 16u, 1000u, 1000000u}) expect_sorted_like_std(shape, n);
  // Small random arrays with many repeats, where the equal-to-pivot stops
  // and the last swap decide.
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::vector<uint32_t> values = make_values(Shape::random, 1 + seed % 23, seed);
    for (uint32_t& v : values) v %= 4;
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(qel_quick_sort(values.data(), static_cast<uint32_t>(values.size()), SQelUlongComparator{}));
    EXPECT_TRUE(values == expected) << "seed " << seed;
  }
}

TEST(QelQuickSort, OrganPipeArraysNearTenThousand) {
  // The middle pivot is the largest value of each range: quadratic, yet the
  // smaller part goes first, so the pending stack stays small.
  for (uint32_t n : {9999u, 10000u, 10001u}) expect_sorted_like_std(Shape::organ_pipe, n);
}

TEST(QelQuickSort, CallsTheComparatorWithItsUserData) {
  // A descending order through the user data.
  struct Order {
    int calls = 0;
  } order;
  const SQelUlongComparator descending{[](const uint32_t* a, const uint32_t* b, void* user) -> int32_t {
                                         ++static_cast<Order*>(user)->calls;
                                         return qel_compare_ulong(b, a, nullptr);
                                       },
                                       &order};
  std::vector<uint32_t> values = make_values(Shape::random, 500, 9);
  ASSERT_TRUE(qel_quick_sort(values.data(), 500, descending));
  EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
  EXPECT_GT(order.calls, 0);
}

TEST(QelSortedIncludes, FlagsAValueTheSecondLacks) {
  struct Case {
    std::u16string first, second;
    bool missing;
  };
  const Case cases[] = {
      {u"", u"", false},     {u"", u"abc", false},   {u"a", u"", true},       {u"ac", u"abc", false},
      {u"abc", u"abc", false}, {u"ad", u"abc", true}, {u"z", u"abc", true},    {u"0a", u"abc", true},
      {u"\U0001F600", u"a\U0001F600", false},  // code points, not units
  };
  for (const Case& c : cases) {
    const QelDescStr first(c.first.c_str(), static_cast<int64_t>(c.first.size()));
    const QelDescStr second(c.second.c_str(), static_cast<int64_t>(c.second.size()));
    bool missing = false;
    qel_sorted_includes(QelCodePointCursor(first), QelCodePointCursor(first, true), QelCodePointCursor(second),
                        QelCodePointCursor(second, true), missing, SQelUlongComparator{});
    EXPECT_EQ(missing, c.missing) << std::string(c.first.begin(), c.first.end());
  }
}
