// The progress dialog's arithmetic and states: the range scaled to 16 bits
// and the values mapped onto it, the time text, the estimate's smoothing on
// a clock of the test's own, cancel, skip and resume, and the refit sizes.
#include <gtest/gtest.h>

#include "app/app_progress_state.h"

TEST(ProgressState, RangeAndValues) {
  uint32_t now = 1000;
  QxProgressState state(200000, true, [&] { return now; });
  EXPECT_EQ(state.factor(), 4);
  EXPECT_EQ(state.maximum(), 50000u);
  EXPECT_EQ(state.map_value(200000), 50000);
  EXPECT_EQ(state.map_value(199999), 49999);
  EXPECT_EQ(state.gauge_position(49999), 50000);  // the gauge full, not finished
  EXPECT_EQ(state.gauge_position(50000), 50000);
  EXPECT_EQ(state.map_value(7), 1);
  EXPECT_EQ(state.map_value(250000), 250000);
  EXPECT_EQ(state.gauge_position(250000), -1);
  QxProgressState small(100, true, [&] { return now; });
  EXPECT_EQ(small.factor(), 1);
  EXPECT_EQ(small.maximum(), 100u);
  QxProgressState none(0, true, [&] { return now; });
  EXPECT_EQ(none.maximum(), 0u);
  EXPECT_EQ(none.map_value(0), 0);  // value 0 is already the end
  // A negative value moves no gauge and leaves the estimate as it was.
  EXPECT_EQ(small.gauge_position(small.map_value(-1)), 0);
  now = 1005;
  small.update_times(small.map_value(-1));
  EXPECT_EQ(small.elapsed(), 5u);
  EXPECT_EQ(small.displayed_estimate(), 0u);
  EXPECT_EQ(small.remaining(), 0u);
  state.set_range(65536);
  EXPECT_EQ(state.factor(), 2);
  EXPECT_EQ(state.maximum(), 32768u);
}

TEST(ProgressState, TimeText) {
  EXPECT_EQ(QxProgressState::time_text(0), "0:00:00");
  EXPECT_EQ(QxProgressState::time_text(3725), "1:02:05");
  EXPECT_EQ(QxProgressState::time_text(360000), "100:00:00");
}

TEST(ProgressState, EstimateRisesOnlyAfterThreeConfirmations) {
  uint32_t now = 0;
  QxProgressState state(1000, true, [&] { return now; });
  // The first three seconds show every estimate: 10 s at 10 %.
  now = 1;
  state.update_times(100);
  EXPECT_EQ(state.displayed_estimate(), 10u);
  EXPECT_EQ(state.remaining(), 9u);
  // Slower from second 4 on: a rising estimate waits for three seconds
  // that confirm it.
  now = 4;
  state.update_times(120);
  EXPECT_EQ(state.displayed_estimate(), 10u);
  now = 5;
  state.update_times(125);
  EXPECT_EQ(state.displayed_estimate(), 10u);
  state.update_times(126);  // the same second: not recomputed
  EXPECT_EQ(state.displayed_estimate(), 10u);
  now = 6;
  state.update_times(130);
  EXPECT_EQ(state.displayed_estimate(), 46u);
  // Elapsed past the estimate shows the new one at once.
  now = 50;
  state.update_times(500);
  EXPECT_EQ(state.displayed_estimate(), 100u);
  EXPECT_EQ(state.elapsed(), 50u);
  // The end shows the estimate whatever the counter.
  now = 60;
  state.update_times(1000);
  EXPECT_EQ(state.displayed_estimate(), 60u);
  EXPECT_EQ(state.remaining(), 0u);
}

TEST(ProgressState, CancelSkipResumeAndFinish) {
  uint32_t now = 10;
  QxProgressState state(100, true, [&] { return now; });
  EXPECT_EQ(state.state(), QxProgressState::kContinuing);
  bool skip = false;
  EXPECT_FALSE(state.take_skip(&skip));
  state.request_skip();
  EXPECT_FALSE(state.take_skip(nullptr));
  EXPECT_TRUE(state.take_skip(&skip));
  EXPECT_TRUE(skip);
  EXPECT_TRUE(state.cancel());
  EXPECT_EQ(state.state(), QxProgressState::kCancelled);
  now = 30;  // twenty seconds stopped count as a break
  state.resume();
  EXPECT_EQ(state.state(), QxProgressState::kContinuing);
  now = 40;
  state.update_times(50);
  EXPECT_EQ(state.displayed_estimate(), 20u + 10u * 100u / 50u);
  EXPECT_TRUE(state.finish());
  EXPECT_FALSE(state.finish());
  EXPECT_FALSE(state.cancel());  // finished: the close goes on
  QxProgressState fixed(100, false, [&] { return now; });
  EXPECT_EQ(fixed.state(), QxProgressState::kUncancellable);
  EXPECT_FALSE(fixed.cancel());
}

TEST(ProgressState, RefitSizes) {
  int w = 0;
  int h = 0;
  QxProgressState::refit_size(true, 300, 200, 150, w, h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 400);
  QxProgressState::refit_size(true, 700, 200, 650, w, h);
  EXPECT_EQ(w, 716);
  EXPECT_EQ(h, 650);
  QxProgressState::refit_size(false, 100, 50, 120, w, h);
  EXPECT_EQ(w, 240);  // 3 * max(100, 160) / 2
  EXPECT_EQ(h, 120);
}
