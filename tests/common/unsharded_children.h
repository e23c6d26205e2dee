#pragma once
// A run split into shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) has chosen
// its tests before its environment is set up; the environment then drops
// the shard variables, so that a test that runs its own program again with
// a filter of one test (a child process of its own) runs that test instead
// of a shard of it, which may be none. Shared by the test programs' mains.
#include <gtest/gtest.h>

#include <cstdlib>

namespace bivane_test {
class UnshardedChildren : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    unsetenv("GTEST_SHARD_STATUS_FILE");
  }
};
}  // namespace bivane_test
