// Continuations: entering stages (new, resumed, already done), the results
// of the innermost continuation's jobs, waiting with and without a breaker,
// and an operation of two stages driven over pool runnables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/concurrency/qel_continuation.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using namespace std::chrono_literals;

// Runs its body on a worker and ends with the code the body leaves.
class Job : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit Job(std::function<int32_t(Job&)> action = {}, bool ended = false) : body(std::move(action)) {
    if (ended) signal_end();
  }
  ~Job() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    if (body) code = body(*this);
    signal_end();
  }
  QelError get_result() override { return QelError(code); }
  void request_stop() override { stop = true; }
  bool runs_on_worker() override { return true; }

  std::function<int32_t(Job&)> body;
  std::atomic<int32_t> code{0};
  std::atomic<bool> stop{false};
};

QelSmartPtr<QelRunnable> ended_job(int32_t code) {
  auto* job = new Job({}, true);
  job->code = code;
  return QelSmartPtr<QelRunnable>(job);
}

}  // namespace

TEST(QelContinuation, StagesEnteredAgainResumeAndEarlierOnesAreDone) {
  QelSmartPtr<QelContinuation> c(new QelContinuation);
  EXPECT_TRUE(QelContinuation::is_idle(c.get()));
  EXPECT_EQ(c->GetClassInfo()->GetClassName(), wxString("QelContinuation"));
  bool first = false;
  EXPECT_EQ(c->enter_stage(1, first), 0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(QelContinuation::is_idle(c.get()));
  // Results in list order: a status below the error range does not count.
  c->add_job(ended_job(QEL_OK));
  c->add_job(ended_job(5));
  c->add_job(ended_job(QEL_ERR_NOT_FOUND));
  c->add_job(ended_job(QEL_ERR_CANCELED));
  EXPECT_EQ(c->enter_stage(1, first), QEL_ERR_NOT_FOUND);
  EXPECT_FALSE(first);
  // A later stage drops the jobs; an earlier one afterwards is neither new
  // nor a failure, and the stage stays.
  EXPECT_EQ(c->enter_stage(3, first), 0);
  EXPECT_TRUE(first);
  EXPECT_TRUE(c->jobs().is_empty());
  EXPECT_EQ(c->enter_stage(2, first), 0);
  EXPECT_FALSE(first);
  EXPECT_EQ(c->stage(), 3);
  EXPECT_TRUE(c->is_before(4));
  EXPECT_FALSE(c->is_before(3));
  c->reset();
  EXPECT_TRUE(QelContinuation::is_idle(c.get()));
  int32_t result = 77;
  EXPECT_FALSE(QelContinuation::wait(c.get(), nullptr, result));
  EXPECT_EQ(result, 0);
  result = 77;
  EXPECT_FALSE(QelContinuation::wait(nullptr, nullptr, result));
  EXPECT_EQ(result, 0);
}

TEST(QelContinuation, TheInnermostContinuationsJobsCount) {
  QelSmartPtr<QelContinuation> outer(new QelContinuation);
  bool first = false;
  ASSERT_EQ(outer->enter_stage(0, first), 0);
  auto* running = new Job;  // never run: it does not end
  outer->add_job(QelSmartPtr<QelRunnable>(running));
  EXPECT_FALSE(outer->is_done());
  // A nested continuation without jobs: done at once, nothing failed.
  auto* inner = new QelContinuation;
  outer->set_nested(inner);
  EXPECT_EQ(inner->reference_count(), 1);
  EXPECT_TRUE(outer->is_done());
  int32_t result = 77;
  EXPECT_TRUE(QelContinuation::wait(outer.get(), nullptr, result));
  EXPECT_EQ(outer->enter_stage(0, first), 0);
  // Its failures are the resumed stage's.
  inner->add_job(ended_job(QEL_ERR_NO_MEMORY));
  EXPECT_EQ(outer->enter_stage(0, first), QEL_ERR_NO_MEMORY);
  // Moving on releases it.
  inner->add_reference();
  ASSERT_EQ(outer->enter_stage(1, first), 0);
  EXPECT_EQ(outer->nested(), nullptr);
  EXPECT_EQ(inner->reference_count(), 1);
  EXPECT_TRUE(inner->release());
}

TEST(QelContinuation, ACancelledWaitGivesCanceled) {
  QelSmartPtr<QelThreadPool> pool(new QelThreadPool(-1, 1));
  QelSmartPtr<QelContinuation> c(new QelContinuation);
  bool first = false;
  ASSERT_EQ(c->enter_stage(1, first), 0);
  QelSmartPtr<Job> spinning(new Job([](Job& j) {
    while (!j.stop) std::this_thread::sleep_for(1ms);
    return QEL_ERR_CANCELED;
  }));
  c->add_job(spinning);
  pool->submit(spinning);
  // The breaker says stop after a few polls.
  class Stopping final : public QelRunnableBreaker {
   public:
    bool keep_going() override { return ++polls < 5; }
    int polls = 0;
  } breaker;
  (void)QelError(QEL_ERR_NOT_FOUND, u"a stale text");
  int32_t result = 0;
  EXPECT_FALSE(QelContinuation::wait(c.get(), &breaker, result));
  EXPECT_EQ(result, QEL_ERR_CANCELED);
  EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
  EXPECT_EQ(breaker.polls, 5);
  EXPECT_FALSE(c->is_done());
  spinning->request_stop();
  QelRunnableNoBreaker patient;
  EXPECT_TRUE(QelContinuation::wait(c.get(), &patient, result));
  EXPECT_EQ(c->enter_stage(1, first), QEL_ERR_CANCELED);
  pool->request_stop();
}

namespace {

// An operation of two stages over pool jobs: stage 1 computes two halves
// on workers, stage 2 adds them on a worker, then the result is read and
// the continuation reset. A failing half ends the operation at stage 1.
struct Sum {
  QelThreadPool* pool = nullptr;
  std::atomic<int64_t> half[2] = {0, 0};
  std::atomic<int64_t> total{0};
  int32_t failing_half = -1;
  int calls = 0;
  int64_t answer = 0;

  int32_t operator()(QelContinuation*& c) {
    ++calls;
    if (!c) {
      c = new QelContinuation;
      c->add_reference();
    }
    bool first = false;
    int32_t code = c->enter_stage(1, first);
    if (code) return code;
    if (first) {
      for (int k = 0; k < 2; ++k) {
        QelSmartPtr<Job> job(new Job([this, k](Job&) {
          std::this_thread::sleep_for(5ms);
          if (k == failing_half) return QEL_ERR_BAD_FORMAT;
          int64_t s = 0;
          for (int64_t i = k * 500 + 1; i <= (k + 1) * 500; ++i) s += i;
          half[k] = s;
          return 0;
        }));
        c->add_job(job);
        pool->submit(job);
      }
      return 0;
    }
    code = c->enter_stage(2, first);
    if (code) return code;
    if (first) {
      QelSmartPtr<Job> job(new Job([this](Job&) {
        total = half[0] + half[1];
        return 0;
      }));
      c->add_job(job);
      pool->submit(job);
      return 0;
    }
    answer = total;
    c->reset();
    return 0;
  }
};

int32_t drive(Sum& operation) {
  QelContinuation* c = nullptr;
  int32_t code = operation(c);
  while (code < QEL_ERR_FIRST && QelContinuation::wait(c, nullptr, code)) code = operation(c);
  if (c) {
    EXPECT_TRUE(c->release());
  }
  return code;
}

}  // namespace

TEST(QelContinuation, ATwoStageOperationDrivenOverPoolRunnables) {
  QelSmartPtr<QelThreadPool> pool(new QelThreadPool(-1, 2));
  Sum ok;
  ok.pool = pool.get();
  EXPECT_EQ(drive(ok), 0);
  EXPECT_EQ(ok.calls, 3);
  EXPECT_EQ(ok.answer, 500500);
  Sum failing;
  failing.pool = pool.get();
  failing.failing_half = 1;
  EXPECT_EQ(drive(failing), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(failing.calls, 2);
  EXPECT_EQ(failing.answer, 0);
  pool->request_stop();
}
