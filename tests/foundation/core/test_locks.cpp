// Locks: each primitive used as it is meant to be, across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <wx/thread.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_smart_locker.h"
#include "foundation/core/qel_smart_ptr.h"

namespace {

// Runs f in n threads and joins them.
template <class F>
void run_threads(int n, F f) {
  // Each thread gets its own copy of f and its index. A lambda capturing by reference still shares
  // the caller's variables, which stay alive because all threads are joined before the return.
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(f, i);
  for (auto& t : threads) t.join();
}

template <class Mechanism>
void counter_under(Mechanism& m) {
  constexpr int kThreads = 4, kRounds = 5000;
  long counter = 0;
  run_threads(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      // Declared inside the loop, so its destructor gives the lock back after every round.
      QelLocker lock(m);
      // The second argument is the number of non-blocking tries made before the blocking attempt.
      // It cycles through 0, 1 and 2, so both ways of getting the lock are exercised. A failed
      // assertion leaves only this thread's lambda, and the total then falls short of 4 * 5000 =
      // 20000.
      ASSERT_EQ(lock.lock(-1, i % 3), QEL_OK);
      ++counter;  // plain increment: only the lock keeps it exact
    }
  });
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

}  // namespace

TEST(QelLocks, CounterGuardedByCriticalSection) {
  QelCriticalSection cs;
  counter_under(cs);
}

TEST(QelLocks, CounterGuardedByMutex) {
  QelMutex m;
  counter_under(m);
}

TEST(QelLocks, CriticalSectionIgnoresTimeOut) {
  QelCriticalSection cs;
  EXPECT_EQ(cs.check(), QEL_OK);
  // The section is free each time, so even 0 succeeds. Every acquire is paired with a release
  // before the next value.
  for (int t : {0, 1, 50, -1}) {
    EXPECT_EQ(cs.acquire(t), QEL_OK);
    EXPECT_EQ(cs.release(), QEL_OK);
  }
}

TEST(QelLocks, CriticalSectionTryFailsOnlyWhileHeldElsewhere) {
  QelCriticalSection cs;
  // Free, and again by its holder.
  ASSERT_TRUE(cs.try_acquire());
  // Holds by one thread nest, so two successful tries need two releases before another thread can
  // enter.
  ASSERT_TRUE(cs.try_acquire());
  EXPECT_EQ(cs.release(), QEL_OK);
  EXPECT_EQ(cs.release(), QEL_OK);
  // The handshake between the threads: held tells that the holder is inside, done lets it leave.
  // Without the wait for held, the try below could come first and succeed.
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    EXPECT_EQ(cs.acquire(-1), QEL_OK);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Released by the thread that acquired it, as ownership belongs to a thread.
    EXPECT_EQ(cs.release(), QEL_OK);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(cs.try_acquire());
  done = true;
  // Joining makes sure that the release has happened before the next try.
  holder.join();
  ASSERT_TRUE(cs.try_acquire());
  EXPECT_EQ(cs.release(), QEL_OK);
}

TEST(QelLocks, MutexTryOnlyIsBusyWhileHeldElsewhere) {
  QelMutex m;
  ASSERT_EQ(m.check(), QEL_OK);
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    QelLocker lock(m);
    ASSERT_EQ(lock.lock(), QEL_OK);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // A zero time-out is a single try, and its failure is reported as busy, not as a time-out.
  EXPECT_EQ(m.acquire(0), QEL_ERR_BUSY);
  QelLocker tries(m);
  // No extra tries, and the final attempt has time-out 0, so this does not block either.
  EXPECT_EQ(tries.lock(0, 0), QEL_ERR_BUSY);
  EXPECT_FALSE(tries.is_locked());
  // The locker keeps the code of the failed attempt but does not count as locked, so its
  // destructor leaves the other thread's hold alone.
  EXPECT_EQ(tries.code(), QEL_ERR_BUSY);

  // A positive time-out blocks until the mutex is free.
  auto start = std::chrono::steady_clock::now();
  // Lets the holder go after 50 ms, while this thread is already waiting or about to.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
  });
  QelLocker waits(m);
  // The time-out of 10 ms is shorter than the 50 ms hold, yet the lock succeeds: for this mutex a
  // positive time-out is no upper limit on the wait. The elapsed time is checked against 40 ms to
  // leave some slack.
  EXPECT_EQ(waits.lock(10, 0), QEL_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  waits.unlock();
  EXPECT_EQ(waits.code(), QelLocker::not_held);
  holder.join();
  releaser.join();
}

TEST(QelLocks, RetriesOnBusyMechanismReturnLastBlockingAttempt) {
  // A mechanism that stays busy: every try fails with 1032, the blocking
  // attempt gives its time-out.
  struct Busy : QelLockingMechanism {
    // Records the time-out of each attempt in order, so the sequence itself can be checked.
    std::vector<int32_t> timeouts;
    int32_t check() override { return QEL_OK; }
    int32_t acquire(int32_t t) override {
      timeouts.push_back(t);
      // Two different failures show which attempt the locker's result came from.
      return t == 0 ? QEL_ERR_BUSY : QEL_ERR_TIMEOUT;
    }
    int32_t release() override { ADD_FAILURE() << "released without holding"; return QEL_OK; }
  } busy;
  {
    // The inner scope runs the destructor before the list is checked; a release after the failed
    // lock would be reported by the mechanism.
    QelLocker lock(busy);
    EXPECT_EQ(lock.lock(25, 5), QEL_ERR_TIMEOUT);
    EXPECT_EQ(lock.code(), QEL_ERR_TIMEOUT);
  }
  // Five tries, then one blocking attempt with the caller's 25.
  EXPECT_EQ(busy.timeouts, (std::vector<int32_t>{0, 0, 0, 0, 0, 25}));

  // A failing check returns at once and acquires nothing.
  struct Broken : QelLockingMechanism {
    int calls = 0;
    int32_t check() override { return QEL_ERR_FAILED; }
    int32_t acquire(int32_t) override { ++calls; return QEL_OK; }
    int32_t release() override { ++calls; return QEL_OK; }
  } broken;
  QelLocker lock(broken);
  EXPECT_EQ(lock.lock(-1, 3), QEL_ERR_FAILED);
  // A failed check leaves the initial state, unlike a failed acquire, whose code is kept.
  EXPECT_EQ(lock.code(), QelLocker::not_held);
  // Unlocking without holding must not reach the mechanism; the call count below covers acquire
  // and release alike.
  lock.unlock();
  EXPECT_EQ(broken.calls, 0);
}

TEST(QelLocks, LockerReleasesWhenAnExceptionLeavesItsScope) {
  QelMutex m;
  try {
    QelLocker lock(m);
    ASSERT_EQ(lock.lock(), QEL_OK);
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_CANCELED);
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_CANCELED);
  }
  // The mutex is not recursive, so this try succeeds only if unwinding has released it.
  EXPECT_EQ(m.acquire(0), QEL_OK);
  EXPECT_EQ(m.release(), QEL_OK);
}

TEST(QelLocks, SemaphoreTryAndTimeOut) {
  // One unit available and at most one: a second release in a row has to fail.
  QelSemaphore sem(1, 1);
  ASSERT_EQ(sem.check(), QEL_OK);
  EXPECT_EQ(sem.acquire(0), QEL_OK);
  EXPECT_EQ(sem.acquire(0), QEL_ERR_BUSY);
  auto start = std::chrono::steady_clock::now();
  // The count is still 0. A bounded wait that runs out gives the time-out code, while the zero
  // wait above gave busy.
  EXPECT_EQ(sem.acquire(30), QEL_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(sem.release(), QEL_OK);
  EXPECT_EQ(sem.release(), QEL_ERR_MALFORMED);  // past its maximum: overflow

  // Another thread's post ends a bounded wait.
  EXPECT_EQ(sem.acquire(-1), QEL_OK);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sem.release(), QEL_OK);
  });
  // 5000 ms is only a ceiling; the post comes after about 20 ms.
  EXPECT_EQ(sem.acquire(5000), QEL_OK);
  poster.join();
}

TEST(QelLocks, SemaphoreLimitsConcurrentHolders) {
  QelSemaphore sem(2, 2);
  std::atomic<int> inside{0}, most{0};
  run_threads(6, [&](int) {
    for (int i = 0; i < 200; ++i) {
      QelLocker lock(sem);
      ASSERT_EQ(lock.lock(-1, 2), QEL_OK);
      int now = ++inside;
      int seen = most.load();
      // Raises the maximum without a lock. When the exchange fails, seen is reloaded, so the loop
      // ends once this thread has stored its value or another has stored one at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {}
      std::this_thread::yield();
      // Must come before the locker leaves its scope. Otherwise a waiting thread could enter first
      // and the count would reach 3 with only two holders.
      --inside;
    }
  });
  // Only the upper limit is guaranteed; the scheduler may never let two threads overlap.
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
}

TEST(QelLocks, SyncEventIsAProducerConsumerCondition) {
  // The event is bound to this mutex, which also guards the queue and must be held by whoever
  // waits.
  QelMutex mutex;
  QelSyncEvent event(mutex);
  ASSERT_EQ(event.check(), QEL_OK);
  std::vector<int> queue;
  std::vector<int> taken;
  constexpr int kItems = 200;

  std::thread consumer([&] {
    QelLocker hold(mutex);
    ASSERT_EQ(hold.lock(), QEL_OK);
    while (static_cast<int>(taken.size()) < kItems) {
      // The queue is tested before and after each wait, under the mutex. A signal sent before the
      // consumer waits is lost, and a wait may end without an item being there.
      while (queue.empty()) {
        int32_t code = event.acquire(-1);  // mutex released during the wait
        ASSERT_EQ(code, QEL_OK);
      }
      // Takes everything at once, because several items may have been queued before this thread
      // got the mutex back.
      taken.insert(taken.end(), queue.begin(), queue.end());
      queue.clear();
    }
  });
  for (int i = 0; i < kItems; ++i) {
    QelLocker hold(mutex);
    ASSERT_EQ(hold.lock(-1, 5), QEL_OK);
    queue.push_back(i);
    // Signalled with the mutex held; the woken consumer goes on only after this round's locker has
    // released it.
    EXPECT_EQ(event.signal_one(), 0);
  }
  consumer.join();
  ASSERT_EQ(static_cast<int>(taken.size()), kItems);
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(taken[i], i);

  // With nobody signalling, a bounded wait (0 included) times out, and the
  // mutex is held again on return.
  QelLocker hold(mutex);
  ASSERT_EQ(hold.lock(), QEL_OK);
  EXPECT_EQ(event.acquire(0), QEL_ERR_TIMEOUT);
  EXPECT_EQ(event.acquire(20), QEL_ERR_TIMEOUT);
  EXPECT_EQ(event.release(), QEL_OK);
  EXPECT_EQ(event.broadcast(), wxCOND_NO_ERROR);
}

TEST(QelLocks, CodeMapping) {
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_NO_ERROR), 0);
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_INVALID), QEL_ERR_NOT_READY);
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_DEAD_LOCK), QEL_ERR_DEAD_LOCK);
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_BUSY), QEL_ERR_BUSY);
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_UNLOCKED), QEL_ERR_NOT_LOCKED);
  // wxMutex time-outs fall under the general failure, while those of conditions and semaphores
  // below have a code of their own.
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_TIMEOUT), QEL_ERR_FAILED);
  EXPECT_EQ(qel_mutex_error_code(wxMUTEX_MISC_ERROR), QEL_ERR_FAILED);
  EXPECT_EQ(qel_cond_error_code(wxCOND_NO_ERROR), 0);
  EXPECT_EQ(qel_cond_error_code(wxCOND_INVALID), QEL_ERR_NOT_READY);
  EXPECT_EQ(qel_cond_error_code(wxCOND_TIMEOUT), QEL_ERR_TIMEOUT);
  EXPECT_EQ(qel_cond_error_code(wxCOND_MISC_ERROR), QEL_ERR_FAILED);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_NO_ERROR), 0);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_INVALID), QEL_ERR_NOT_READY);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_BUSY), QEL_ERR_BUSY);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_TIMEOUT), QEL_ERR_TIMEOUT);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_OVERFLOW), QEL_ERR_MALFORMED);
  EXPECT_EQ(qel_sema_error_code(wxSEMA_MISC_ERROR), QEL_ERR_FAILED);
  EXPECT_EQ(qel_thread_error_code(wxTHREAD_NO_ERROR), 0);
  EXPECT_EQ(qel_thread_error_code(wxTHREAD_NO_RESOURCE), QEL_ERR_NO_RESOURCE);
  EXPECT_EQ(qel_thread_error_code(wxTHREAD_RUNNING), QEL_ERR_ALREADY_RUNNING);
  EXPECT_EQ(qel_thread_error_code(wxTHREAD_NOT_RUNNING), QEL_ERR_FAILED);
  EXPECT_EQ(qel_thread_error_code(wxTHREAD_KILLED), QEL_ERR_FAILED);
}

TEST(QelLocks, EnterHoldsUntilTheScopeEndsAndAssertsOnAFailure) {
  QelMutex m;
  {
    QelLocker lock(m);
    lock.enter(2);
    EXPECT_TRUE(lock.is_locked());
    // Even the holding thread gets busy here, which shows that this mutex does not nest.
    EXPECT_EQ(m.acquire(0), QEL_ERR_BUSY);
  }
  EXPECT_EQ(m.acquire(0), QEL_OK);
  EXPECT_EQ(m.release(), QEL_OK);

  // A mechanism that cannot be taken is a broken program, not a state.
  struct Broken : QelLockingMechanism {
    // Only the check fails; acquire would succeed, so the death has to come from the check.
    int32_t check() override { return QEL_ERR_FAILED; }
    int32_t acquire(int32_t) override { return QEL_OK; }
    int32_t release() override { return QEL_OK; }
  };
  // This style runs the test binary afresh for the child instead of just forking, which suits a
  // process whose tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Broken broken;
        QelLocker lock(broken);
        lock.enter();
      },
      "");
}

TEST(QelSmartLocker, HoldsTheLockUntilItsLastReferenceGoes) {
  QelMutex m;
  // Made unlocked: not holding, and the mutex stays free.
  QelRefPtr<QelSmartLocker> idle(new QelSmartLocker(m, false));
  // Before any lock attempt the code is "not held", which is neither success nor a mechanism's
  // failure.
  EXPECT_EQ(idle->code(), QEL_ERR_NOT_HELD);
  EXPECT_FALSE(idle->is_locked());
  idle.reset();
  ASSERT_EQ(m.acquire(0), QEL_OK);
  ASSERT_EQ(m.release(), QEL_OK);

  QelRefPtr<QelSmartLocker> held(new QelSmartLocker(m, true));
  EXPECT_EQ(held->code(), QEL_OK);
  // Copying the pointer adds a reference to the same locker and does not lock again.
  QelRefPtr<QelSmartLocker> copy = held;
  EXPECT_EQ(held->reference_count(), 2);
  // Tries from a second thread and gives the mutex back at once if it got it, so a probe leaves
  // the state as it was. The join makes reading the code safe.
  auto try_elsewhere = [&m] {
    int32_t code = QEL_OK;
    std::thread other([&] {
      code = m.acquire(0);
      if (code == QEL_OK) (void)m.release();
    });
    other.join();
    return code;
  };
  EXPECT_EQ(try_elsewhere(), QEL_ERR_BUSY);
  held.reset();
  EXPECT_EQ(try_elsewhere(), QEL_ERR_BUSY);  // the copy still holds it
  copy.reset();
  EXPECT_EQ(try_elsewhere(), QEL_OK);
}
