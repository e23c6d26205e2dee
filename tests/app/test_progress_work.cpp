// The GUI interface's work state: nesting, the dialog's style by kind, the
// pacing of keep_going and of the log's flushing on a clock the test moves,
// the range's divisor and the scales' values.
#include <gtest/gtest.h>

#include "app/app_progress_work.h"

namespace {

class CountedPosition final : public VqScaleObject {
 public:
  void add_reference() override { ++references; }
  void release() override { --references; }
  int64_t get_position() const override { return position; }
  int references = 0;
  int64_t position = 0;
};

}  // namespace

TEST(ProgressWork, NestingAndTheDialogsStyleByKind) {
  QxProgressWork work([] { return int64_t(0); });
  EXPECT_TRUE(work.begin(1));
  EXPECT_FALSE(work.begin(0));  // inner work only nests
  EXPECT_EQ(work.kind(), 1);
  EXPECT_TRUE(work.shows_at_once());
  EXPECT_FALSE(work.end());
  EXPECT_TRUE(work.end());
  EXPECT_FALSE(work.end());  // never below 0
  EXPECT_EQ(work.depth(), 0);
  const struct {
    int32_t kind;
    bool range_set;
    long style;
  } styles[] = {{1, false, 0x0D5B}, {3, false, 0x055B}, {0, false, 0x000B}, {0, true, 0x005B}, {2, true, 0x005B}};
  for (const auto& row : styles) EXPECT_EQ(QxProgressWork::dialog_style(row.kind, row.range_set), row.style) << row.kind;
}

TEST(ProgressWork, PacingWaitsASecondThenAFifthAndTheLogFiveSeconds) {
  int64_t now = 10000;
  QxProgressWork work([&] { return now; });
  ASSERT_TRUE(work.begin(0));
  now += 1000;
  EXPECT_FALSE(work.update_due());  // not beyond the first second yet
  now += 1;
  EXPECT_TRUE(work.update_due());
  now += 200;
  EXPECT_FALSE(work.update_due());
  now += 1;
  EXPECT_TRUE(work.update_due());
  // A restarted timing waits the whole first second again.
  work.start_timing();
  now += 500;
  EXPECT_FALSE(work.update_due());
  now += 501;
  EXPECT_TRUE(work.update_due());
  // The log's timer runs from the interface's making: 5000 ms, then 5000.
  QxProgressWork log([&] { return now; });
  now += 5000;
  EXPECT_FALSE(log.log_flush_due());
  now += 1;
  EXPECT_TRUE(log.log_flush_due());
  now += 4999;
  EXPECT_FALSE(log.log_flush_due());
  now += 2;
  EXPECT_TRUE(log.log_flush_due());
}

TEST(ProgressWork, RangeDivisorAndTheDisplayedValue) {
  QxProgressWork work([] { return int64_t(0); });
  ASSERT_TRUE(work.begin(0));
  const struct {
    int64_t range;
    int64_t divisor;
    int64_t maximum;
  } ranges[] = {{10000000000, 5, 2000000000}, {0, 1, 1}, {0x7fffffff, 2, 0x3fffffff}, {0x7ffffffe, 1, 0x7ffffffe}};
  for (const auto& row : ranges) {
    bool first = false;
    ASSERT_TRUE(work.set_range(0, row.range, first));
    EXPECT_EQ(work.divisor(), row.divisor) << row.range;
    EXPECT_EQ(work.maximum(), row.maximum) << row.range;
  }
  bool first = true;
  EXPECT_FALSE(work.set_range(1, 5, first));  // only the root has a range
  EXPECT_FALSE(first);
  ASSERT_TRUE(work.set_range(0, 1000, first));
  EXPECT_FALSE(first);  // the first during this work was above
  EXPECT_TRUE(work.range_set());
  EXPECT_EQ(work.dialog_style(), 0x005B);
  work.set_position(0, 400);
  EXPECT_EQ(work.display_value(), 400);
  work.set_position(0, 5000);  // overshoot stays below the end
  EXPECT_EQ(work.display_value(), 999);
  // The outermost begin forgets the range; the root's position is 1.
  ASSERT_TRUE(work.end());
  ASSERT_TRUE(work.begin(0));
  EXPECT_EQ(work.maximum(), 100);
  EXPECT_EQ(work.divisor(), 1);
  EXPECT_EQ(work.value_of(0), 1);
  EXPECT_TRUE(work.set_range(0, 10, first));
  EXPECT_TRUE(first);
}

TEST(ProgressWork, ScalesAddToTheirParentsAndHoldTheirObjects) {
  QxProgressWork work([] { return int64_t(0); });
  ASSERT_TRUE(work.begin(0));
  work.set_position(0, 0);
  const VqScale scale = work.push_scale(0, 100, 50);
  ASSERT_NE(scale, QxProgressWork::kNoScale);
  work.set_position(scale, 7);
  EXPECT_EQ(work.value_of(0), 57);
  const VqScale inner = work.push_scale(scale, 10, 3);
  CountedPosition object;
  object.position = 4;
  work.set_scale_object(inner, &object);
  work.set_scale_object(inner, &object);  // the same object changes nothing
  EXPECT_EQ(object.references, 1);
  EXPECT_EQ(work.value_of(inner), 7);
  EXPECT_EQ(work.value_of(0), 64);
  EXPECT_EQ(work.push_scale(12345, 1, 1), QxProgressWork::kNoScale);  // not a scale of the tree
  work.pop_scale(0);
  work.pop_scale(QxProgressWork::kNoScale);
  EXPECT_EQ(work.value_of(0), 64);
  // Popping a scale takes its descendants and their objects.
  work.pop_scale(scale);
  EXPECT_EQ(object.references, 0);
  EXPECT_EQ(work.value_of(0), 0);
  EXPECT_EQ(work.value_of(inner), 0);
  work.set_position(inner, 9);  // a handle gone is ignored
  EXPECT_EQ(work.value_of(0), 0);
  // A scale over a file of 6 GB, 5 GB read: the product of the two sizes
  // does not fit 64 bits, the value does.
  const int64_t size = 6000000000;
  const VqScale file = work.push_scale(0, size, 0);
  work.set_position(file, 5000000000);
  EXPECT_EQ(work.value_of(0), 5000000000);
  bool first = false;
  ASSERT_TRUE(work.set_range(0, size, first));
  EXPECT_EQ(work.display_value(), 5000000000 / work.divisor());
}
