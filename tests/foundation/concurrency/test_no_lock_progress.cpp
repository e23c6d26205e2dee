// Lock-free progress: the shift that keeps a position within one 32-bit
// store, the list's sums under its scale, and readers summing while a
// writer adds children and moves positions.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/concurrency/qel_no_lock_progress.h"

namespace {

// A counted holder of the tests.
template <class T>
struct Held {
  // A new object starts with no reference, so the holder's is the first: a count of 1 means that
  // nobody else holds the object.
  explicit Held(T* p) : object(p) { object->add_reference(); }
  ~Held() { object->release(); }
  T* operator->() const { return object; }
  T* object;
};

TEST(NoLockProgress, PositionsKeepTheTotalsPrecisionInThirtyTwoBits) {
  struct Case {
    uint64_t total;
    uint32_t shift;
    uint64_t position;
    uint64_t read_back;
  };
  // The shift is the number of bits the total needs beyond 32, and reading back loses the bits
  // shifted out. A total of 2^32 needs 33 bits, so the shift is 1: position 2^32 + 3 is stored as
  // 2^31 + 1 and reads back as 2^32 + 2. The first row shows that a position above the total is
  // not clamped.
  const Case cases[] = {
      {0, 0, 12345, 12345},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {uint64_t(1) << 32, 1, (uint64_t(1) << 32) + 3, (uint64_t(1) << 32) + 2},
      {uint64_t(1024) << 32, 11, (uint64_t(1) << 42) - 1, (uint64_t(1) << 42) - 2048},
      {~uint64_t(0), 32, ~uint64_t(0), 0xFFFFFFFF00000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Held<Qel::NoLockProgress> p(new Qel::NoLockProgress(c.total));
    EXPECT_EQ(p->shift(), c.shift);
    EXPECT_EQ(p->get_position(), 0u);
    p->set_position(c.position);
    EXPECT_EQ(p->stored_position(), static_cast<uint32_t>(c.position >> c.shift));
    EXPECT_EQ(p->get_position(), c.read_back);
    EXPECT_EQ(p->get_total(), c.total);
  }
}

TEST(NoLockProgress, ResetTakesANewTotalFromZero) {
  Held<Qel::NoLockProgress> p(new Qel::NoLockProgress(100));
  p->set_position(60);
  p->reset(uint64_t(1) << 42);
  EXPECT_EQ(p->get_position(), 0u);
  EXPECT_EQ(p->get_total(), uint64_t(1) << 42);
  EXPECT_EQ(p->get_reference_count(), 1);
}

TEST(NoLockProgressList, SumsUnderItsScale) {
  Held<Qel::NoLockProgressList> list(new Qel::NoLockProgressList);
  EXPECT_EQ(list->get_total(), 0u);
  EXPECT_TRUE(list->is_scale_fixed());
  list->set_fixed_scale(0.5);
  auto* a = new Qel::NoLockProgress(100);
  auto* b = new Qel::NoLockProgress(300);
  list->add_child(a);
  list->add_child(b);
  list->add_child(nullptr);
  EXPECT_EQ(list->child_count(), 2u);
  // The list's reference is the sole one, so the raw pointers a and b stay usable just as long as
  // the list lives.
  EXPECT_EQ(a->get_reference_count(), 1);
  a->set_position(40);
  b->set_position(100);
  // The scale applies to the position, (40 + 100) * 0.5 = 70, but not to the children's total of
  // 100 + 300.
  EXPECT_EQ(list->get_position(), 70u);
  EXPECT_EQ(list->get_total(), 400u);
  EXPECT_DOUBLE_EQ(list->scale(), 0.5);  // fixed: children change nothing
  // An own total of 200 over children of 400: the scale follows once free.
  list->set_own_total(200);
  list->release_fixed_scale();
  EXPECT_DOUBLE_EQ(list->scale(), 0.5);
  EXPECT_EQ(list->get_total(), 200u);
  // The children now total 800, so the scale becomes 200 / 800 = 0.25 and the position (40 + 100 +
  // 400) * 0.25 = 135.
  auto* c = new Qel::NoLockProgress(400);
  list->add_child(c);
  EXPECT_DOUBLE_EQ(list->scale(), 0.25);
  c->set_position(400);
  EXPECT_EQ(list->get_position(), 135u);
}

TEST(NoLockProgressList, ReadersSumWhileTheWriterAddsChildren) {
  Held<Qel::NoLockProgressList> list(new Qel::NoLockProgressList);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint64_t last = 0;
    while (!done.load()) {
      const uint64_t now = list->get_position();
      // A child joins at position 0, so adding one cannot lower the sum.
      EXPECT_GE(now, last);  // positions only grow here
      last = now;
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto* child = new Qel::NoLockProgress(1000);
    list->add_child(child);
    for (uint64_t p = 0; p <= 1000; p += 250) child->set_position(p);
  }
  // The flag must be set before the join, because the reader loops until it sees it.
  done.store(true);
  reader.join();
  EXPECT_EQ(list->get_position(), 200000u);
  EXPECT_EQ(list->get_total(), 200000u);
}

}  // namespace
