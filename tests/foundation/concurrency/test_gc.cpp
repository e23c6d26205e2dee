// The generic collector: registration, roots, rooted pointers and their
// copies, cycles, and the per-thread context's clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/concurrency/qel_gc.h"
#include "foundation/concurrency/qel_thread.h"

namespace {

thread_local int t_live = 0;
thread_local int t_notices = 0;

class Node : public Qel::GC::Object {
 public:
  Node() { ++t_live; }
  ~Node() override { --t_live; }
  void notify(int32_t code) override {
    if (code == 0) ++t_notices;
    Qel::GC::Object::notify(code);
  }
  void mark_references(Qel::GC::Collector& collector) override { collector.mark(next); }
  Node* next = nullptr;
};

}  // namespace

TEST(QelGC, RootsPointersAndCycles) {
  Qel::GC::Collector& collector = Qel::GC::thread_collector();
  collector.collect();
  t_live = 0;
  t_notices = 0;
  auto* a = new Node;
  auto* b = new Node;
  a->next = b;
  b->next = a;  // an unreachable cycle
  const size_t registered = collector.object_count();
  EXPECT_NE(a->gc_flags() & Qel::GC::Object::gc_adopted, 0);
  collector.adopt(a);  // a second adoption is ignored
  EXPECT_EQ(collector.object_count(), registered);
  EXPECT_EQ(t_notices, 0);  // notify(0) ran in the base, before Node existed
  collector.collect();
  EXPECT_EQ(t_live, 0);

  auto* kept = new Node;
  kept->next = new Node;
  {
    Qel::GC::Pointer pointer(kept);
    Qel::GC::Pointer copy(pointer);  // linked just before its source
    EXPECT_EQ(copy.next_handle(), &pointer);
    pointer = nullptr;
    collector.collect();
    EXPECT_EQ(t_live, 2);  // the copy keeps both
  }
  collector.collect();
  EXPECT_EQ(t_live, 0);

  // An object reached through a root of its own.
  struct OwnRoot : Qel::GC::Root {
    Node* held = nullptr;
    void mark_references(Qel::GC::Collector& c) override {
      Qel::GC::Root::mark_references(c);
      c.mark(held);
    }
  } root;
  root.held = new Node;
  collector.set_root(&root, true);
  collector.collect();
  EXPECT_EQ(t_live, 1);
  collector.set_root(&root, false);
  collector.collect();
  EXPECT_EQ(t_live, 0);
}

TEST(QelGC, WorkerContextIsFreedAtThreadEnd) {
  std::atomic<int> live_after{-1};
  std::atomic<bool> slot_cleared{false};
  std::thread worker([&] {
    Qel::GC::Pointer keep(new Node);
    new Node;
    EXPECT_NE(*qel_get_thread_collector_slot(), nullptr);
    keep = nullptr;
    qel_thread_cleanup();  // what every worker runs last
    live_after = t_live;
    slot_cleared = *qel_get_thread_collector_slot() == nullptr;
  });
  worker.join();
  EXPECT_EQ(live_after, 0);
  EXPECT_TRUE(slot_cleared);
}
