// A work period ends on every path, with the kind it began with.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/io/qel_work_period.h"

namespace {

class Counting final : public VqUserInterface {
 public:
  bool keep_going() override { return true; }
  void begin_work(int32_t kind) override { calls.push_back(kind); }
  void end_work() override { calls.push_back(-1); }
  std::vector<int32_t> calls;
};

TEST(WorkPeriod, EndsOnEveryPath) {
  Counting ui;
  {
    VqWorkPeriod outer(&ui);
    VqWorkPeriod inner(&ui, 2);
  }
  EXPECT_EQ(ui.calls, (std::vector<int32_t>{0, 2, -1, -1}));

  ui.calls.clear();
  EXPECT_THROW(
      {
        VqWorkPeriod work(&ui, 1);
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  EXPECT_EQ(ui.calls, (std::vector<int32_t>{1, -1}));

  VqWorkPeriod none(nullptr);  // no interface: nothing to tell
}

}  // namespace
