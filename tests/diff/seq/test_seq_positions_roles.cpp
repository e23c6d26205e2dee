// Point search over range arrays, and one-file role mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "diff/seq/seq_role_mapping.h"
#include "diff/seq/seq_views.h"
#include "foundation/core/qel_storage.h"

namespace {

using R = Qel::SRange1<uint64_t>;
using Qel::Differentiation::Seq::RoleMappingHolder;
using Qel::Differentiation::Seq::SingleFileToRoleMapping;

// Sorted points with runs of equal values (empty and touching ranges),
// searched with every hint, out-of-range ones included.
TEST(SeqPointFind, AgreesWithLowerBoundWhateverTheHint) {
  std::mt19937 rng(108);
  for (int round = 0; round < 60; ++round) {
    // A count of 0 occurs too: with no points, each search must answer index 0 and not found.
    const uint32_t n = rng() % 9;
    FixedStorage<R> ranges;
    ASSERT_TRUE(ranges.set_count(n));
    uint64_t p = rng() % 3;
    for (uint32_t i = 0; i < n; ++i) {
      // The running sum keeps the points in ascending order, and a step of 0 repeats the previous
      // point.
      ranges.item(i)->start = p += rng() % 3;
      ranges.item(i)->end = p += rng() % 3;
    }
    Qel::PointSideArrayOverRangeArray<uint64_t, uint32_t, R> points(ranges, 0);
    std::vector<uint64_t> flat;
    for (uint32_t i = 0; i < points.count(); ++i) flat.push_back(*points.item(i));
    // The last value, p + 1, lies past every point, so the expected index there is the number of
    // points.
    for (uint64_t value = 0; value <= p + 1; ++value)
      for (uint32_t hint = 0; hint <= points.count() + 1; ++hint) {
        bool found = true;
        const uint32_t got = points.find(value, hint, found);
        // In a run of equal points the first index is wanted: for points 1, 1, 3, value 1 gives 0,
        // value 2 gives 2 and not found, value 4 gives 3.
        const auto want = std::lower_bound(flat.begin(), flat.end(), value);
        ASSERT_EQ(got, uint32_t(want - flat.begin())) << "value " << value << " hint " << hint;
        ASSERT_EQ(found, want != flat.end() && *want == value);
      }
  }
}

TEST(SeqRoleMapping, SingleFileAndTheHolderCopy) {
  const SingleFileToRoleMapping m(4);
  EXPECT_EQ(m.get_file_role(4), 0u);
  EXPECT_EQ(m.get_file_role(3), ~0u);
  EXPECT_EQ(m.file_of_role(0), 4u);
  EXPECT_EQ(m.file_of_role(1), ~0u);

  RoleMappingHolder own(4);
  // Copying an owning holder yields a second mapping with equal content at its own address.
  RoleMappingHolder copy(own);
  EXPECT_TRUE(copy.owns_mapping());
  EXPECT_NE(&copy.mapping(), &own.mapping());
  EXPECT_EQ(copy.mapping().file_of_role(0), 4u);
  const SingleFileToRoleMapping other(9);
  // Built from an existing mapping, the holder refers to that object, and so does its copy.
  RoleMappingHolder shared(other);
  RoleMappingHolder shared_copy(shared);
  EXPECT_EQ(&shared_copy.mapping(), &other);
  // Assignment takes over the source's mode in both directions, owning or referring, whatever the
  // target held before.
  shared_copy = own;
  EXPECT_TRUE(shared_copy.owns_mapping());
  copy = shared;
  EXPECT_EQ(&copy.mapping(), &other);
}

}  // namespace
