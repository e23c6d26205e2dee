// The preparation task of one side: ready at once, prepares over its range,
// and a stop request reaches the preparation with or without the runner's
// breaker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_tasks.h"

namespace {

using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Task = DiffController::SPreparationTask;
using Clock = std::chrono::steady_clock;

// Its preparation waits for its breaker (10 s at most) unless `quick`;
// stopped, it answers QEL_ERR_CANCELED. Code 1 throws a QelError.
class WaitingInput final : public Seq::TextSeqInput {
 public:
  QelTextEnumerator::Ptr get_text() override { return {}; }
  uint32_t item_width() override { return 1; }
  Seq::CoordinateSpacePtr get_coordinate_space() override { return {}; }
  void set_source(Seq::Input*) override {}
  void set_text(QelTextEnumerator*, Seq::ICoordinateSpace*) override {}
  uint32_t input_kind() override { return 2; }
  QelSmartPtr<Seq::TextSeqInput> clone() override { return {}; }
  void prepare(int32_t& result, const Seq::SRange1& range, QelRunnableBreaker* breaker) override {
    prepared = range;
    started = true;
    if (fail) throw QelError(QEL_ERR_MALFORMED, u"unreadable");
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!quick && Clock::now() < limit && breaker->keep_going())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result = breaker->keep_going() ? QEL_OK : QEL_ERR_CANCELED;
  }
  bool quick = false;
  bool fail = false;
  std::atomic<bool> started{false};
  Seq::SRange1 prepared;
};

TEST(DynPreparationTask, ReadyAtOncePreparesItsRangeAndEnds) {
  QelSmartPtr<WaitingInput> input(new WaitingInput);
  input->quick = true;
  QelSmartPtr<Task> task(new Task(input.get(), Seq::SRange1{100, 250}));
  EXPECT_TRUE(task->is_ready()) << "nothing registered on its own dependencies";
  ASSERT_TRUE(task->dependencies);
  EXPECT_EQ(task->dependencies->registered_count(), 0u);
  bool pending = true;
  task->run(true, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_EQ(input->prepared, (Seq::SRange1{100, 250}));
  EXPECT_EQ(task->result.load(), QEL_OK);
  EXPECT_TRUE(task->is_ended());

  // A QelError of the input becomes the result; the task still ends.
  input->fail = true;
  QelSmartPtr<Task> failing(new Task(input.get(), Seq::SRange1{0, 1}));
  failing->run(true, pending, nullptr);
  EXPECT_EQ(failing->result.load(), QEL_ERR_MALFORMED);
  EXPECT_TRUE(failing->is_ended());
}

// A pool thread gives no breaker: the stop request alone must end a long
// preparation, and so must the runner's breaker alone.
TEST(DynPreparationTask, AStopReachesThePreparationWithOrWithoutTheRunnersBreaker) {
  for (const bool by_runner : {false, true}) {
    QelSmartPtr<WaitingInput> input(new WaitingInput);
    QelSmartPtr<Task> task(new Task(input.get(), Seq::SRange1{0, 10}));
    QelRunnableNoBreaker runner;
    std::thread worker([&] {
      bool pending = true;
      task->run(true, pending, by_runner ? &runner : nullptr);
    });
    while (!input->started.load()) std::this_thread::yield();
    const auto asked = Clock::now();
    if (by_runner)
      runner.set_keep_going(false);
    else
      task->request_stop();
    worker.join();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << (by_runner ? "runner" : "stop request");
    EXPECT_EQ(task->result.load(), QEL_ERR_CANCELED);
    EXPECT_TRUE(task->is_ended());
  }
}

TEST(DynComparisonRange, CoupleWordAndStatus) {
  DiffController::SComparisonRange range;
  range.set_couple(0xFFFF, true);
  EXPECT_EQ(range.couple_word, 0x1FFFFu);
  EXPECT_EQ(range.couple(), 0xFFFFu);
  EXPECT_TRUE(range.dependent());
  range.set_couple(3, false);
  EXPECT_EQ(range.couple_word, 3u);
  EXPECT_FALSE(range.dependent());
  EXPECT_THROW(range.set_couple(0x10000, false), QelError);
  EXPECT_EQ(range.couple_word, 3u);
  range.status_flags = DiffController::SDiffRangeStatus::kWholeComparison;
  EXPECT_TRUE(range.whole_comparison());
  range.first_change = 4;
  range.clear_status();
  EXPECT_FALSE(range.whole_comparison());
  EXPECT_EQ(range.first_change, 0u);
}

// Pool threads record failures while the controller's thread reads them.
TEST(DynRecordedErrors, ThreadsRecordUnderTheControllersLock) {
  DiffController c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) c.record_error(1000 + t, QelDescStr(u"failed"));
    });
  size_t seen = 0;
  while (seen < 1000) seen = c.recorded_errors().size();
  for (auto& t : threads) t.join();
  const auto errors = c.recorded_errors();
  ASSERT_EQ(errors.size(), 1000u);
  int per_code[4] = {};
  for (const auto& e : errors) ++per_code[e.code - 1000];
  EXPECT_EQ(per_code[0] + per_code[1] + per_code[2] + per_code[3], 1000);
  EXPECT_EQ(per_code[2], 250);
  c.clear_recorded_errors();
  EXPECT_TRUE(c.recorded_errors().empty());
}

}  // namespace
