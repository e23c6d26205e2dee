// The comparison callback of sorts over unsigned 32-bit values.
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/core/qel_compare.h"

TEST(QelCompareUlong, OrdersTheWholeUnsignedRange) {
  struct Case {
    uint32_t first, second;
    int32_t expected;
  };
  // Values above 2^31 must not compare as negative numbers.
  const Case cases[] = {{0, 0, 0}, {1, 2, -1}, {2, 1, 1}, {0x80000000u, 1, 1}, {0, 0xFFFFFFFFu, -1},
                        {0xFFFFFFFFu, 0xFFFFFFFFu, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(qel_compare_ulong(&c.first, &c.second, nullptr), c.expected) << c.first << " " << c.second;
}
