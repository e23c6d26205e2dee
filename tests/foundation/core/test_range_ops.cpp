// Operations on one-sided ranges of unsigned 64-bit positions.
#include <gtest/gtest.h>

#include "foundation/core/qel_range.h"

namespace {

using R = Qel::SRange1<uint64_t>;
constexpr uint64_t kAll = ~uint64_t(0);

TEST(RangeOps, ContainsUniteIntersect) {
  const R r{10, 20};
  EXPECT_TRUE(r.contains(R{10, 20}));
  EXPECT_TRUE(r.contains(R{12, 12}));
  EXPECT_FALSE(r.contains(R{9, 15}));
  EXPECT_FALSE(r.contains(R{15, 21}));
  EXPECT_EQ(r.unite(R{30, 40}), (R{10, 40}));
  EXPECT_EQ(r.unite(R{5, 12}), (R{5, 20}));
  EXPECT_EQ(r.intersect(R{15, 40}), (R{15, 20}));
  // Disjoint: empty at the larger start, whichever comes first.
  EXPECT_EQ(r.intersect(R{30, 40}), (R{30, 30}));
  EXPECT_EQ((R{30, 40}).intersect(r), (R{30, 30}));
  // A whole-file window stays the largest.
  EXPECT_EQ(r.intersect(R{0, kAll}), r);
}

TEST(RangeOps, GrowAndClip) {
  struct Case {
    R range;
    uint64_t before, after;
    R clip, want;
  };
  for (const Case& c : {
           Case{{10, 20}, 3, 4, {0, 100}, {7, 24}},
           Case{{10, 20}, 30, 4, {5, 100}, {5, 24}},   // below zero: the clip's start
           Case{{10, 20}, 8, 4, {5, 100}, {5, 24}},    // before the clip
           Case{{10, 20}, 0, 500, {0, 100}, {10, 100}},
           Case{{10, kAll}, 2, 9, {0, kAll}, {8, kAll}},  // an all-ones end does not wrap
           Case{{10, 20}, 0, 0, {30, 40}, {30, 30}},
       }) {
    EXPECT_EQ(c.range.grow_and_clip(c.before, c.after, c.clip), c.want) << c.range.start << " " << c.before;
  }
}

TEST(RangeOps, ContextEnds) {
  const R clip{0, 1000};
  R first, second;
  // Long and not interesting: the context around each end.
  R{100, 200}.context_ends(false, 10, clip, first, second);
  EXPECT_EQ(first, (R{90, 110}));
  EXPECT_EQ(second, (R{190, 210}));
  // Near the file's start and end, clipped.
  R{3, 998}.context_ends(false, 10, clip, first, second);
  EXPECT_EQ(first, (R{0, 13}));
  EXPECT_EQ(second, (R{988, 1000}));
  // Exactly twice the context is not longer: one grown range.
  R{100, 120}.context_ends(false, 10, clip, first, second);
  EXPECT_EQ(first, (R{90, 130}));
  EXPECT_TRUE(second.is_empty());
  R{100, 121}.context_ends(false, 10, clip, first, second);
  EXPECT_EQ(first, (R{90, 110}));
  // Interesting: the whole range grown, however long.
  R{100, 900}.context_ends(true, 10, clip, first, second);
  EXPECT_EQ(first, (R{90, 910}));
  EXPECT_TRUE(second.is_empty());
}

}  // namespace
