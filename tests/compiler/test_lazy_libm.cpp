// The lazily loaded maths functions that scan_file is linked with answer
// exactly what the maths library's own functions answer, argument order
// included, for ordinary values and the special ones (signed zeros,
// infinities, NaN, subnormals, domain errors).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tools/lazy_libm.h"

namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;  // any NaN payload
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(LazyLibm, AgreesWithTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, -7.25, 1e-300, 1e300, 3.0e10, 0.1, tiny, inf, -inf, nan};
  for (double x : values) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(same_bits(__wrap_log(x), std::log(x)));
    double whole_lazy = 0, whole = 0;
    EXPECT_TRUE(same_bits(__wrap_modf(x, &whole_lazy), std::modf(x, &whole)));
    EXPECT_TRUE(same_bits(whole_lazy, whole));
    for (double y : values) {
      SCOPED_TRACE(y);
      EXPECT_TRUE(same_bits(__wrap_fmod(x, y), std::fmod(x, y)));
      EXPECT_TRUE(same_bits(__wrap_pow(x, y), std::pow(x, y)));
    }
  }
  // Order of the arguments: 7 mod 3 and 2 to the 10th.
  EXPECT_EQ(__wrap_fmod(7.0, 3.0), 1.0);
  EXPECT_EQ(__wrap_pow(2.0, 10.0), 1024.0);
}

}  // namespace
