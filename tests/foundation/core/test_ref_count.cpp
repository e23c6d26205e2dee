// The reference count and the base of self-deleting objects: starting
// counts, the last release deleting once, counts never copied, concurrent
// holders, and the assertions on faulty holders.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

namespace {

// The start is the number of references a new count already stands for. From 0 the two drops after
// the two adds go 2, 1, 0; from 1 the count rises to 3 and needs a third drop.
template <class Count>
void expect_count_cycle(int32_t start) {
  Count c;
  EXPECT_EQ(c.load(), start);
  c.add();
  c.add();
  EXPECT_EQ(c.load(), start + 2);
  EXPECT_FALSE(c.drop());
  if (start == 1) {
    EXPECT_FALSE(c.drop());
  }
  EXPECT_TRUE(c.drop());  // the last reference
  EXPECT_EQ(c.load(), 0);
}

TEST(RefCount, FormsAndStartingCounts) {
  expect_count_cycle<Qel::RefCount<Qel::RefForm::atomic, 0>>(0);
  expect_count_cycle<Qel::RefCount<Qel::RefForm::atomic, 1>>(1);
  expect_count_cycle<Qel::RefCount<Qel::RefForm::plain, 0>>(0);
  expect_count_cycle<Qel::RefCount<Qel::RefForm::plain, 1>>(1);
}

TEST(RefCount, AddIfLiveRefusesAZeroCount) {
  Qel::RefCount<> c;
  EXPECT_FALSE(c.add_if_live());  // nobody holds it yet
  c.add();
  EXPECT_TRUE(c.add_if_live());
  EXPECT_EQ(c.load(), 2);
  EXPECT_FALSE(c.drop());
  EXPECT_TRUE(c.drop());
  EXPECT_FALSE(c.add_if_live());  // it reached zero: no one may hold it again
}

// Counts its deletions in a caller's counter.
class Tracked : public Qel::RefCounted<Tracked> {
 public:
  explicit Tracked(int* deletions) : m_deletions(deletions) {}
  void add_reference() { ref_add(); }
  bool release() { return ref_release(); }
  int32_t reference_count() const { return ref_load(); }

 private:
  // The base deletes the object and needs this friendship; the private destructor keeps stack
  // objects and outside deletes from compiling.
  friend class Qel::RefCounted<Tracked>;
  ~Tracked() { ++*m_deletions; }
  int* m_deletions;
};

TEST(RefCounted, LastReleaseDeletesOnceAndCopiesStartAfresh) {
  int deletions = 0;
  auto* a = new Tracked(&deletions);
  QelSmartPtr<Tracked> first(a);
  QelSmartPtr<Tracked> second = first;
  EXPECT_EQ(a->reference_count(), 2);

  // With a copied count of 2, the single release below would not delete the new object. The
  // counter pointer is copied, though, so both objects report to deletions.
  auto* copy = new Tracked(*a);
  EXPECT_EQ(copy->reference_count(), 0);
  copy->add_reference();
  EXPECT_TRUE(copy->release());
  EXPECT_EQ(deletions, 1);

  first.reset();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(a->reference_count(), 1);
  second.reset();
  EXPECT_EQ(deletions, 2);
}

TEST(RefCounted, HoldersOnEightThreadsDeleteExactlyOnce) {
  // A plain int is enough: one deletion happens per round, and joining the threads orders it
  // before the next round and the final read.
  int deletions = 0;
  for (int round = 0; round < 20; ++round) {
    QelSmartPtr<Tracked> shared(new Tracked(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The capture is made on this thread while shared still holds, so the count cannot reach
      // zero before the worker starts; the last release may then fall on any thread.
      threads.emplace_back([copy = shared]() mutable {
        for (int i = 0; i < 200; ++i) {
          QelSmartPtr<Tracked> more = copy;
          more.reset();
        }
      });
    }
    shared.reset();
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(deletions, 20);
}

#ifndef NDEBUG
TEST(RefCountDeathTest, FaultyHoldersTripAssertions) {
  // The threadsafe style runs the test program afresh for the child process, which matters when
  // threads have been used before a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using PlainFromOne = Qel::RefCount<Qel::RefForm::plain, 1>;
  using AtomicFromOne = Qel::RefCount<Qel::RefForm::atomic, 1>;
  EXPECT_DEATH(
      {
        Qel::RefCount<> c;
        (void)c.drop();
      },
      "released without one being held");
  EXPECT_DEATH(
      {
        PlainFromOne c;
        (void)c.drop();
        c.add();
      },
      "count reached zero");
  EXPECT_DEATH(
      {
        AtomicFromOne c;
        (void)c.drop();
        (void)c.drop();
      },
      "released without one being held");
}
#endif

}  // namespace
