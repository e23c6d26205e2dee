// Exclusion classes: values per token and class, the bit fields, packed
// values, compatibility, conflicts and token groups.
#include <gtest/gtest.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "compiler/qel_exclusion_classes.h"

namespace {

using Qel::ExclusionClasses;

std::string utf8(const QelDescStr& t) { return std::string(t.to_wx_string().utf8_str()); }
QelDescStr str(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }

const ExclusionClasses::SClass& class_named(const ExclusionClasses& x, const char* name) {
  const auto* cls = x.classes().find_value(ExclusionClasses::Name(str(name)));
  EXPECT_NE(cls, nullptr) << name;
  return *cls;
}

TEST(ExclusionClasses, ValuesPerTokenAndClass) {
  ExclusionClasses x;
  EXPECT_TRUE(x.add(1, str("mode"), str("x")));
  EXPECT_FALSE(x.add(1, str("mode"), str("y")));  // another value of the class
  EXPECT_TRUE(x.add(1, str("mode"), str("x")));   // the same again: listed twice
  EXPECT_TRUE(x.add(2, str("mode"), str("z")));
  EXPECT_TRUE(x.add(2, str("side"), QelDescStr(u"gauche")));  // any encoding of a name
  ASSERT_EQ(x.assign_bits().code(), QEL_OK);

  // The refused "y" still became the class's second value: x 1, y 2, z 3.
  const auto& mode = class_named(x, "mode");
  EXPECT_EQ(mode.values.count(), 3u);
  EXPECT_EQ(mode.values.find_value(ExclusionClasses::Name(str("z")))->index, 3);
  const uint32_t width = mode.mask >> mode.shift;
  EXPECT_EQ(width, 3u);  // a 2-bit field
  const auto& side = class_named(x, "side");
  EXPECT_EQ(side.mask >> side.shift, 1u);  // one value: one bit, index 1
  EXPECT_EQ(side.mask & mode.mask, 0u);

  EXPECT_EQ(x.packed(1), 1u << mode.shift);  // listed twice, packed once
  EXPECT_EQ(x.packed(2), (3u << mode.shift) | (1u << side.shift));
  EXPECT_EQ(x.packed(99), 0u);

  uint32_t merged = 0;
  EXPECT_FALSE(x.compatible(x.packed(1), x.packed(2), merged));
  QelDescStr va, vb, cn;
  ASSERT_TRUE(x.describe_conflict(x.packed(1), x.packed(2), va, vb, cn));
  EXPECT_EQ(utf8(va), "x");
  EXPECT_EQ(utf8(vb), "z");
  EXPECT_EQ(utf8(cn), "mode");
  EXPECT_FALSE(x.describe_conflict(x.packed(1), x.packed(1), va, vb, cn));

  // compatible(a, 0) holds for every a, merged = a.
  for (const uint32_t a : {0u, 1u, x.packed(2), 0xFFFFFFFFu}) {
    merged = 7;
    EXPECT_TRUE(x.compatible(a, 0, merged));
    EXPECT_EQ(merged, a);
  }
  EXPECT_TRUE(x.compatible(1u << side.shift, 1u << mode.shift, merged));
  EXPECT_EQ(merged, (1u << side.shift) | (1u << mode.shift));
}

TEST(ExclusionClasses, FieldWidthsFollowTheValueCounts) {
  // 0 values would take no bits; 1 one, 2-3 two, 4-7 three, 8 four.
  for (const auto& [count, width] :
       std::vector<std::pair<int, uint32_t>>{{1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}}) {
    ExclusionClasses x;
    for (int v = 0; v < count; ++v) ASSERT_TRUE(x.add(uint32_t(v), str("c"), str(std::to_string(v).c_str())));
    ASSERT_EQ(x.assign_bits().code(), QEL_OK);
    const auto& c = class_named(x, "c");
    EXPECT_EQ(c.mask, (1u << width) - 1) << count;
    EXPECT_EQ(x.packed(uint32_t(count - 1)), uint32_t(count));
  }
}

TEST(ExclusionClasses, ThirtyThreeBitsNameTheFirstClassThatDoesNotFit) {
  // Eleven classes of 4 values (3 bits each): the eleventh in dictionary
  // order reaches bit 33.
  ExclusionClasses x;
  for (int c = 0; c < 11; ++c)
    for (int v = 0; v < 4; ++v)
      ASSERT_TRUE(x.add(uint32_t(c * 4 + v), str(("class" + std::to_string(c)).c_str()),
                        str(("v" + std::to_string(v)).c_str())));
  std::string expected;
  uint32_t used = 0;
  for (auto it = x.classes().begin(); it != x.classes().end(); ++it) {
    used += 3;
    if (used > 32 && expected.empty()) expected = utf8(it->key);
  }
  const QelSavedError result = x.assign_bits();
  EXPECT_EQ(result.code(), QEL_ERR_MALFORMED);
  ASSERT_NE(result.description(), nullptr);
  EXPECT_EQ(utf8(result.description()->text),
            "too many bits required to store classes, reached while treating class: " + expected);

  // Exactly 32 bits fit: 32 one-value classes.
  ExclusionClasses full;
  for (int c = 0; c < 32; ++c) ASSERT_TRUE(full.add(uint32_t(c), str(("k" + std::to_string(c)).c_str()), str("on")));
  ASSERT_EQ(full.assign_bits().code(), QEL_OK);
  uint32_t all = 0;
  for (int c = 0; c < 32; ++c) all |= full.packed(uint32_t(c));
  EXPECT_EQ(all, 0xFFFFFFFFu);
}

TEST(ExclusionClasses, TokenGroupRejectsAnotherValueOfAClassItHolds) {
  ExclusionClasses x;
  ASSERT_TRUE(x.add(10, str("first"), str("x")));
  ASSERT_TRUE(x.add(11, str("second"), str("y")));
  ASSERT_TRUE(x.add(12, str("first"), str("x")));
  ASSERT_TRUE(x.add(13, str("first"), str("other")));
  ASSERT_EQ(x.assign_bits().code(), QEL_OK);

  ExclusionClasses::TokenGroup group(x);
  int32_t conflicting = -1;
  EXPECT_TRUE(group.add_token(10, conflicting));
  EXPECT_TRUE(group.add_token(11, conflicting));
  EXPECT_TRUE(group.add_token(14, conflicting));  // no values at all
  EXPECT_TRUE(group.add_token(12, conflicting));
  EXPECT_EQ(group.packed, x.packed(10) | x.packed(11));
  EXPECT_FALSE(group.add_token(13, conflicting));
  EXPECT_EQ(conflicting, 10);
  EXPECT_EQ(group.tokens.count(), 4u);
  EXPECT_EQ(group.packed, x.packed(10) | x.packed(11));
}

}  // namespace
