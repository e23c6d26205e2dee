// The annotation records: the hash and equality of annotation identities,
// the order of visual positions and their item indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "diff/presentation/txt_annotation_limits.h"

using namespace Qel::Text;

// The hash folds both 64-bit keys into 32-bit halves and xors them with the kind. For a below that
// is 3 ^ 5 ^ 0x10 ^ 1 ^ 0x41 = 0x56.
TEST(TxtAnnotationLimits, DefaultsHashAndEquality) {
  const SAnnotationInfo none;
  EXPECT_EQ(none.first_key, -1);
  EXPECT_EQ(none.kind, 0u);
  EXPECT_EQ(none.second_key, -1);
  EXPECT_EQ(SAnnotationInfo::Hash()(none), 0u) << "the halves of -1 cancel";
  const SAnnotationInfo a{0x0000000500000003, 0x41, 0x0000000100000010};
  EXPECT_EQ(SAnnotationInfo::Hash()(a), size_t(3u ^ 5u ^ 0x10u ^ 1u ^ 0x41u));
  SAnnotationInfo b = a;
  EXPECT_TRUE(SAnnotationInfo::Equality()(a, b));
  // Both keys stay equal here, so this difference is caught only if equality compares kind too.
  b.kind ^= 0x80;
  EXPECT_FALSE(SAnnotationInfo::Equality()(a, b));
  std::unordered_set<SAnnotationInfo, SAnnotationInfo::Hash, SAnnotationInfo::Equality> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);

  const SAnnotationLimit limit;
  EXPECT_EQ(limit.is_start + limit.is_end + limit.inside_folded_block, 0);
  EXPECT_EQ(limit.at.value, 0);
}

TEST(TxtAnnotationLimits, VisualPositionsOrderAndItems) {
  // The item index sits above the low 16 bits, which leaves room for positions within an item.
  EXPECT_EQ(SVisualPosition::of_item(3).value, 3 << 16);
  EXPECT_EQ(SVisualPosition{(3 << 16) | 0xFFFF}.item(), 3);
  // Shifting right rounds down, so -1 belongs to item -1; a division by 65536 would give item 0.
  EXPECT_EQ(SVisualPosition{-1}.item(), -1) << "arithmetic shift";
  std::vector<SAnnotationLimit> limits(3);
  limits[0].at = SVisualPosition{5 << 16};
  limits[1].at = SVisualPosition{-(1 << 16)};
  // This is 327679, the last position of item 4, one below the start of item 5. Signed comparison
  // must also put -65536 first.
  limits[2].at = SVisualPosition{(5 << 16) - 1};
  std::sort(limits.begin(), limits.end(), [](const SAnnotationLimit& x, const SAnnotationLimit& y) {
    return SVisualPosition::IncreasingOrder()(SAnnotationLimit::AtAccessor()(x), SAnnotationLimit::AtAccessor()(y));
  });
  EXPECT_EQ(limits[0].at.value, -(1 << 16));
  EXPECT_EQ(limits[1].at.value, (5 << 16) - 1);
  EXPECT_EQ(limits[2].at.value, 5 << 16);
}
