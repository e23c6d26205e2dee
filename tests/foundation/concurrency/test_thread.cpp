// Worker threads: start, stop with and without a time-out, restart, the
// per-thread clean-up and the runtime slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/core/qel_error.h"
#include "foundation/concurrency/qel_thread.h"

namespace {

using namespace std::chrono_literals;

// Works until a stop is requested (or released), then returns its code.
class Worker : public QelThreadHelper {
 public:
  // Stops here rather than in the base destructor: work() reads the atomics below, so the thread
  // has to be gone before they are destroyed. After a test's own stop() this one finds no thread
  // and still returns true.
  ~Worker() override { EXPECT_TRUE(stop(-1)); }

  // When false, work() ignores should_stop() and leaves its loop only through release, which lets
  // a test keep the thread alive past a stop request.
  std::atomic<bool> obey_stop{true};
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  std::atomic<bool> throw_instead{false};
  std::atomic<uint32_t> tid{0};
  // Not atomic, so a test sets it before start().
  int32_t code = 7;

 protected:
  // The id is stored before running is set, so a test that has seen running can read a valid tid.
  int32_t work() override {
    tid = qel_current_thread_id();
    running = true;
    if (throw_instead) throw std::runtime_error("work failed");
    while (!(obey_stop && should_stop()) && !release) std::this_thread::sleep_for(1ms);
    return code;
  }
};

bool start(Worker& w) {
  return w.create(0) == wxTHREAD_NO_ERROR && w.start(50) == wxTHREAD_NO_ERROR;
}

// Returns void because ASSERT_TRUE needs it. A time-out fails the test but leaves only this
// helper, and the caller goes on.
void wait_for(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(flag);
}

std::atomic<int> g_hook_runs{0};
thread_local bool t_hook_ran = false;
// The flag is per thread, so a thread adds at most one to the counter however often the clean-up
// runs on it.
void counting_hook() {
  if (!t_hook_ran) ++g_hook_runs;
  t_hook_ran = true;
}

}  // namespace

TEST(QelThreadHelper, StopWithoutAThread) {
  Worker w;
  // Starts at 0 so that the -1 below shows stop() wrote the code although there was no thread.
  int32_t code = 0;
  EXPECT_TRUE(w.is_thread_gone());
  EXPECT_TRUE(w.stop(-1, &code));
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(w.stop(0));
}

TEST(QelThreadHelper, StopWaitsForTheThread) {
  Worker w;
  ASSERT_TRUE(start(w));
  wait_for(w.running);
  EXPECT_FALSE(w.is_thread_gone());
  EXPECT_NE(w.thread_id(), 0u);
  int32_t code = 0;
  EXPECT_TRUE(w.stop(-1, &code));
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(w.is_thread_gone());
  EXPECT_FALSE(w.is_ended());  // stop clears the flags
  EXPECT_NE(w.tid.load(), qel_current_thread_id());
}

TEST(QelThreadHelper, TimedStopReturnsFalseWhileTheThreadRuns) {
  Worker w;
  w.obey_stop = false;
  ASSERT_TRUE(start(w));
  wait_for(w.running);
  EXPECT_FALSE(w.stop(0));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.stop(30));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);
  EXPECT_TRUE(w.should_stop());  // the request stays
  // Has to come before the unlimited stop: with obey_stop false, the request alone would not end
  // work() and stop(-1) would keep waiting.
  w.release = true;
  EXPECT_TRUE(w.stop(-1));
  EXPECT_FALSE(w.should_stop());
}

TEST(QelThreadHelper, RestartsAfterAStop) {
  Worker w;
  for (int round = 0; round < 3; ++round) {
    // Still true from the previous round; without the reset wait_for() would return before the new
    // thread has run.
    w.running = false;
    ASSERT_TRUE(start(w));
    wait_for(w.running);
    EXPECT_EQ(w.create(0), wxTHREAD_RUNNING);  // not while the thread runs
    ASSERT_TRUE(w.stop(-1));
  }
}

TEST(QelThreadHelper, ThreadEndRunsTheCleanUp) {
  ASSERT_TRUE(qel_register_thread_cleanup(&counting_hook));
  ASSERT_TRUE(qel_register_thread_cleanup(&counting_hook));  // once only
  // The counter is global, so the test compares against its value before the start instead of a
  // fixed number.
  const int before = g_hook_runs;
  Worker w;
  w.code = 3;
  w.release = true;
  ASSERT_TRUE(start(w));
  int32_t code = 0;
  ASSERT_TRUE(w.stop(-1, &code));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(g_hook_runs, before + 1);
}

TEST(QelThreadHelper, AnExceptionFromWorkEndsOnlyTheThread) {
  Worker w;
  w.throw_instead = true;
  ASSERT_TRUE(start(w));
  int32_t code = 0;
  ASSERT_TRUE(w.stop(-1, &code));
  EXPECT_EQ(code, QEL_ERR_FAILED);
}

TEST(QelThreadHelper, StopFromItsOwnThreadRefuses) {
  struct SelfStopper : QelThreadHelper {
    std::atomic<int> answer{-1};
    ~SelfStopper() override { EXPECT_TRUE(stop(-1)); }
    int32_t work() override {
      // An unlimited wait for itself could not end, so stop() has to answer false here, stored as
      // 0. A value of -1 would mean work() did not get this far.
      answer = stop(-1) ? 1 : 0;
      return 0;
    }
  } w;
  ASSERT_EQ(w.create(0), wxTHREAD_NO_ERROR);
  ASSERT_EQ(w.start(50), wxTHREAD_NO_ERROR);
  ASSERT_TRUE(w.stop(-1));
  EXPECT_EQ(w.answer, 0);
}

TEST(QelThreadRuntimeSlot, IsPerThreadAndEmptyAtFirst) {
  QelInterpretRuntime** mine = get_thread_runtime_slot();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(*mine, nullptr);
  EXPECT_EQ(get_thread_runtime_slot(), mine);
  QelInterpretRuntime** other = nullptr;
  // A non-null marker that is not dereferenced: finding nullptr later proves that the new thread's
  // slot was read.
  QelInterpretRuntime* other_content = reinterpret_cast<QelInterpretRuntime*>(1);
  std::thread t([&] {
    other = get_thread_runtime_slot();
    other_content = *other;
  });
  t.join();
  // Only the addresses are compared. The other slot belonged to a thread that has ended, so its
  // content was copied inside that thread.
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_content, nullptr);
  EXPECT_NE(qel_current_thread_id(), 0u);
}

TEST(QelThreadCleanup, FreesTheThreadsErrorText) {
  std::atomic<bool> empty_after{false};
  std::thread t([&] {
    try {
      throw QelError(QEL_ERR_NOT_FOUND, u"lost item");
    } catch (const QelError&) {
    }
    // The text outlives the exception object: it is still there after the handler, until the
    // clean-up runs on this same thread.
    EXPECT_FALSE(QelError::get_thread_description().text.is_empty());
    qel_thread_cleanup();
    empty_after = QelError::get_thread_description().text.is_empty();
    qel_thread_cleanup();  // twice is harmless
  });
  t.join();
  EXPECT_TRUE(empty_after);
}
