// Difference groups: the overlap rule (both ends inclusive), is_in and
// differs over the group's own answers, and the interlocked count (the
// last release deletes, from several threads at once too).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "documents/doc_interfaces.h"

namespace {

// Lines [10, 10 + 5] in the left pane, nothing in the right one.
class LineGroup final : public IQxDiffGroup {
 public:
  explicit LineGroup(bool* deleted = nullptr, int32_t level_value = 1) : m_deleted(deleted), m_level(level_value) {}
  ~LineGroup() override {
    if (m_deleted) *m_deleted = true;
  }
  bool range_in(int32_t pane, int64_t& start, int64_t& length) const override {
    if (pane != 0) return false;
    start = 10;
    length = 5;
    return true;
  }
  int32_t relation(int32_t, int32_t) const override { return 2; }
  int32_t level() const override { return m_level; }
  bool equals(const IQxDiffGroup& other) const override { return other.level() == m_level; }

 private:
  bool* m_deleted;
  int32_t m_level;
};

}  // namespace

TEST(DiffGroup, OverlapIsInclusiveAtBothEnds) {
  IQxDiffGroupPtr group(new LineGroup);
  const struct {
    int64_t position, width;
    bool overlaps;
  } cases[] = {
      {10, 1, true}, {15, 1, true},  // the range's end (start + length) counts
      {16, 1, false}, {9, 1, true},  // position + width reaching the start counts
      {8, 1, false}, {0, 100, true}, {12, 0, true}, {-5, 15, true}, {-5, 14, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(group->overlaps(0, c.position, c.width), c.overlaps) << c.position << "+" << c.width;
  EXPECT_FALSE(group->overlaps(1, 10, 1)) << "no extent in that pane";
  EXPECT_TRUE(group->is_in(0));
  EXPECT_FALSE(group->is_in(1));
  IQxDiffGroupPtr same(new LineGroup(nullptr, 1)), other(new LineGroup(nullptr, 2));
  EXPECT_FALSE(group->differs(*same));
  EXPECT_TRUE(group->differs(*other));
}

TEST(DiffGroup, CountedWithTheLastReleaseDeleting) {
  bool deleted = false;
  auto* group = new LineGroup(&deleted);
  EXPECT_EQ(group->reference_count(), 0) << "a new group holds no reference";
  {
    IQxDiffGroupPtr held(group);
    EXPECT_EQ(group->reference_count(), 1);
    group->add_ref();
    EXPECT_FALSE(group->release());
    // Threads taking and dropping references at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([group] {
        for (int i = 0; i < 20000; ++i) {
          group->add_ref();
          (void)group->release();
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(group->reference_count(), 1);
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
  auto* direct = new LineGroup(&deleted);
  deleted = false;
  direct->add_ref();
  EXPECT_TRUE(direct->release()) << "the last one answers true";
  EXPECT_TRUE(deleted);
}
