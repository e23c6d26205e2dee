// The result space: batches and their entries, requests, completion from
// several threads, the work totals and the drain.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diff/seq/seq_test_util.h"
#include "seq_engine_util.h"

namespace {

using namespace seqtest;

class CountingListener final : public ResultSpace::Listener {
 public:
  void signal(const ResultSpace::SResultSpaceEvent& event) override {
    kinds[event.kind].fetch_add(1);
    last_space = event.space;
  }
  std::atomic<int> kinds[3] = {0, 0, 0};
  ResultSpace* last_space = nullptr;
};

using ListenerPtr = QelRefPtr<CountingListener>;

constexpr uint32_t kNeeds = SChange::kNeedsDetailsMask;

QelSmartPtr<ResultSpace> filled_space(const std::vector<SChange>& zones) {
  QelSmartPtr<ResultSpace> space(new ResultSpace);
  TChangeList list;
  for (const SChange& z : zones) static_cast<void>(list.append(z));
  space->fill(list, 0, list.count());
  return space;
}

SComparedZone zone_of(const SChange& c, int32_t index) {
  SComparedZone z;
  for (int s = 0; s < 2; ++s) {
    z.begin[s] = z.recorded_begin[s] = c.start[s];
    z.end[s] = z.recorded_end[s] = c.end[s];
  }
  z.index = index;
  return z;
}

TEST(ResultSpace, BatchesBecomeDetailsOfTheirZone) {
  auto space = filled_space({ch(0, 0, 100, 100, kNeeds | (1u << SChange::kLevelShift)), ch(200, 200, 210, 220, 0)});
  EXPECT_EQ(space->log_count(), 1u) << "fill keeps only the zones to detail";
  ListenerPtr requests(new CountingListener);
  space->add_request_listener(ResultSpace::ListenerRef(requests.get()));

  // An inactive space drops the batch.
  CombStorage<SChange> batch;
  fill(batch, {ch(10, 10, 20, 20, kNeeds), ch(30, 30, 40, 40, kNeeds)});
  int32_t first = 5, last = 5;
  space->set_active(false);
  EXPECT_EQ(space->store_changes(zone_of(ch(0, 0, 100, 100), 0), batch, &first, &last), 0u);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(space->log_count(), 1u);
  space->set_active(true);

  // Both ends open for details, marked taken; the request listener hears of
  // none left (both were taken).
  EXPECT_EQ(space->store_changes(zone_of(ch(0, 0, 100, 100), 0), batch, &first, &last), 3u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  EXPECT_TRUE(space->entry(0).has_details());
  EXPECT_EQ(space->detail_range(0), (ResultSpace::SEntryRange{1, 3}));
  EXPECT_TRUE(space->entry(1).details_asked());
  EXPECT_TRUE(space->entry(2).details_asked());
  EXPECT_EQ(space->detail_range(1), ResultSpace::kNoDetails);
  EXPECT_EQ(requests->kinds[1].load(), 0);

  // Without addresses the changes stay requests and the listener is told.
  CombStorage<SChange> one;
  fill(one, {ch(50, 50, 60, 60, kNeeds | SChange::kHasDetailsMask | SChange::kDetailsAskedMask)});
  EXPECT_EQ(space->store_changes(zone_of(ch(10, 10, 20, 20), 1), one, nullptr, nullptr), 4u);
  EXPECT_FALSE(space->entry(3).has_details()) << "stored with its details labels cleared";
  EXPECT_FALSE(space->entry(3).details_asked());
  EXPECT_EQ(requests->kinds[1].load(), 1);
  EXPECT_EQ(requests->last_space, space.get());

  // An empty batch still marks its zone.
  CombStorage<SChange> none;
  EXPECT_EQ(space->store_changes(zone_of(ch(30, 30, 40, 40), 2), none, &first, &last), 4u);
  EXPECT_TRUE(space->entry(2).has_details());
  EXPECT_EQ(space->detail_range(2), (ResultSpace::SEntryRange{4, 4}));
  EXPECT_EQ(first, -1);

  // An index that names no entry is refused; nothing is written.
  EXPECT_EQ(thrown([&] { space->store_changes(zone_of(ch(0, 0, 1, 1), 4), one, nullptr, nullptr); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(space->log_count(), 4u);
}

TEST(ResultSpace, RequestsAreTakenOnceAndCompletionFiresOnce) {
  auto space = filled_space({ch(0, 0, 10, 10, kNeeds | (7u << SChange::kDiffAlgoShift)), ch(10, 10, 20, 20, kNeeds)});
  ListenerPtr done(new CountingListener);
  space->add_completion_listener(ResultSpace::ListenerRef(done.get()));
  uint32_t algo = 0;
  SComparedZone zone;
  ASSERT_TRUE(space->take_request(algo, zone, nullptr));
  EXPECT_EQ(algo, 7u);
  EXPECT_EQ(zone.index, 0);
  EXPECT_EQ(zone.recorded_end[1], 10u);
  ASSERT_TRUE(space->take_request(algo, zone, nullptr));
  EXPECT_EQ(zone.index, 1);
  EXPECT_FALSE(space->take_request(algo, zone, nullptr));
  EXPECT_EQ(done->kinds[2].load(), 1) << "every request handed out and no task running";
  space->close();
  space->end_task(nullptr, false);
  EXPECT_EQ(done->kinds[2].load(), 1);
  // A listener added after the completion hears of it at once.
  ListenerPtr late(new CountingListener);
  space->add_completion_listener(ResultSpace::ListenerRef(late.get()));
  EXPECT_EQ(late->kinds[2].load(), 1);
}

class Task final : public ResultSpace::DetailingTask {
 public:
  uint64_t work_done() override { return work.load(); }
  std::atomic<uint64_t> work{0};
};

// The only task stores finished changes and ends: the space completes at
// its end, with no further request (a provider that waits for more
// requests would otherwise learn of the end only when it next asks).
TEST(ResultSpace, TheLastTasksEndCompletesASpaceOfFinishedChanges) {
  auto space = filled_space({ch(0, 0, 100, 100, kNeeds)});
  ListenerPtr done(new CountingListener);
  space->add_completion_listener(ResultSpace::ListenerRef(done.get()));
  Task task;
  uint32_t algo = 0;
  SComparedZone zone;
  ASSERT_TRUE(space->take_request(algo, zone, &task));
  CombStorage<SChange> batch;
  fill(batch, {ch(10, 10, 20, 20, 0), ch(30, 30, 40, 40, 0)});
  static_cast<void>(space->store_changes(zone, batch, nullptr, nullptr));
  EXPECT_EQ(done->kinds[2].load(), 0) << "the task still runs";
  space->end_task(&task, false);
  EXPECT_EQ(done->kinds[2].load(), 1);
  EXPECT_TRUE(space->completion_fired());
}

// A stop while a task runs: the breaker and the keep-going answer turn
// false, nothing more is handed out, and the completion fires once, when
// the running task ends. A stop of an idle space fires at once.
TEST(ResultSpace, StopEndsTheWorkOnceNoTaskRuns) {
  auto space = filled_space({ch(0, 0, 10, 10, kNeeds), ch(10, 10, 20, 20, kNeeds), ch(20, 20, 30, 30, kNeeds)});
  ListenerPtr done(new CountingListener);
  space->add_completion_listener(ResultSpace::ListenerRef(done.get()));
  Task task;
  uint32_t algo = 0;
  SComparedZone zone;
  ASSERT_TRUE(space->take_request(algo, zone, &task));
  space->stop();
  EXPECT_FALSE(space->is_active());
  EXPECT_FALSE(space->get_breaker()->keep_going());
  EXPECT_TRUE(space->is_closed());
  EXPECT_EQ(done->kinds[2].load(), 0) << "a task still runs";
  EXPECT_FALSE(space->take_request(algo, zone, &task));
  EXPECT_EQ(space->running_count(), 1u);
  space->end_task(&task, false);
  EXPECT_EQ(done->kinds[2].load(), 1);
  EXPECT_FALSE(space->is_aborted()) << "a stop is no failure";
  space->stop();
  EXPECT_EQ(done->kinds[2].load(), 1);

  auto idle = filled_space({ch(0, 0, 10, 10, kNeeds)});
  ListenerPtr idle_done(new CountingListener);
  idle->add_completion_listener(ResultSpace::ListenerRef(idle_done.get()));
  idle->stop();
  EXPECT_EQ(idle_done->kinds[2].load(), 1);
  EXPECT_FALSE(idle->take_request(algo, zone, nullptr));
}

// Threads take requests, store batches with new requests among them and end
// their tasks while the main thread closes: every entry is handed out once
// and the completion fires exactly once.
TEST(ResultSpace, SeveralThreadsTakeStoreEndAndClose) {
  for (int round = 0; round < 20; ++round) {
    std::vector<SChange> zones;
    for (uint64_t i = 0; i < 200; ++i) zones.push_back(ch(10 * i, 10 * i, 10 * i + 10, 10 * i + 10, kNeeds));
    auto space = filled_space(zones);
    ListenerPtr done(new CountingListener);
    space->add_completion_listener(ResultSpace::ListenerRef(done.get()));
    constexpr int kThreads = 4;
    std::vector<std::vector<int32_t>> taken(kThreads);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Task task;
        task.work = 1;
        uint32_t algo = 0;
        SComparedZone zone;
        started.fetch_add(1);
        while (space->take_request(algo, zone, &task)) {
          taken[t].push_back(zone.index);
          const uint64_t b = zone.recorded_begin[0];
          CombStorage<SChange> batch;
          // Zones of the first level give one further request each.
          if (zone.recorded_end[0] - b == 10) fill(batch, {ch(b, b, b + 1, b + 1), ch(b + 2, b + 2, b + 3, b + 3, kNeeds)});
          static_cast<void>(space->store_changes(zone, batch, nullptr, nullptr));
          space->end_task(&task, false);
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    space->close();
    for (auto& th : threads) th.join();
    EXPECT_EQ(done->kinds[2].load(), 1);
    EXPECT_EQ(space->running_count(), 0u);
    std::vector<int> seen(space->log_count(), 0);
    for (const auto& list : taken)
      for (int32_t i : list) ++seen[static_cast<size_t>(i)];
    for (size_t i = 0; i < seen.size(); ++i) {
      const SChange e = space->entry(static_cast<uint32_t>(i));
      ASSERT_LE(seen[i], 1) << "entry " << i << " handed out twice";
      if (e.needs_details() && seen[i] == 0) {
        // Only what was still waiting when the last task ended after close.
        EXPECT_FALSE(e.details_asked());
      }
    }
    EXPECT_GE(space->work_total(), 1u);
  }
}

TEST(ResultSpace, WorkTotalsUseFullSizesAndProgressDivides) {
  const uint64_t five_gib = 5ull << 30;
  // A zone with no change inside, level 1: its size on both sides.
  SComparedZone zone = zone_of(ch(0, 0, five_gib, five_gib), 0);
  CombStorage<SChange> none;
  EXPECT_EQ(ResultSpace::batch_work(1, none, zone), 2 * five_gib);
  // Changes below the level count (level - their level - 1) times their size;
  // the stretches between them the level times theirs.
  CombStorage<SChange> batch;
  fill(batch, {ch(10, 10, 20, 30), ch(40, 50, 40, 50, 2u << SChange::kLevelShift)});
  zone = zone_of(ch(0, 0, 100, 100), 0);
  EXPECT_EQ(ResultSpace::batch_work(3, batch, zone), (10 + 20) * 2 + (10 + 10 + 20 + 20) * 3 + (60 + 50) * 3);
  const uint64_t huge = ~uint64_t(0) / 2;
  zone = zone_of(ch(0, 0, huge, huge), 0);
  EXPECT_EQ(ResultSpace::batch_work(3, none, zone), ~uint64_t(0)) << "saturates";

  auto space = filled_space({ch(0, 0, 10, 10, kNeeds)});
  Task task;
  task.work = 90;
  uint32_t algo = 0;
  SComparedZone taken;
  ASSERT_TRUE(space->take_request(algo, taken, &task));
  EXPECT_EQ(space->progress(), 90u) << "the divisor starts at 1";
  space->set_progress_divisor(0);
  EXPECT_EQ(space->progress(), 90u) << "0 is taken as 1";
  space->set_progress_divisor(30);
  EXPECT_EQ(space->progress(), 3u);
  space->end_task(&task, true);
  EXPECT_TRUE(space->is_aborted());
  EXPECT_EQ(space->work_total(), 90u);
}

// A run reports n equal zones: each leaves its rest open as the next entry,
// so the details nest n levels deep; the drain walks them without recursion.
TEST(ResultSpace, DrainWalksDeeplyNestedDetailsInOrder) {
  constexpr uint64_t n = 200000;
  auto space = filled_space({ch(0, 0, 2 * n + 1, 2 * n + 1, kNeeds)});
  uint32_t algo = 0;
  SComparedZone state;
  ASSERT_TRUE(space->take_request(algo, state, nullptr));
  std::vector<ResultSpace::SDrainedZone> early;
  EXPECT_FALSE(space->drain(early, true)) << "nothing before the completion";
  EXPECT_TRUE(early.empty());
  CombStorage<SChange> batch;
  for (uint64_t i = 0; i < n; ++i) {
    // The differing item 2i, the equal item 2i + 1, the rest from 2i + 2.
    batch.remove(0, batch.count());
    fill(batch, {ch(2 * i, 2 * i, 2 * i + 1, 2 * i + 1), ch(2 * i + 2, 2 * i + 2, 2 * n + 1, 2 * n + 1, kNeeds)});
    int32_t last = -1;
    static_cast<void>(space->store_changes(state, batch, nullptr, &last));
    ASSERT_GE(last, 0);
    state.index = last;
  }
  batch.remove(0, batch.count());
  fill(batch, {ch(2 * n, 2 * n, 2 * n + 1, 2 * n + 1)});
  static_cast<void>(space->store_changes(state, batch, nullptr, nullptr));
  space->end_task(nullptr, false);
  space->close();
  ASSERT_TRUE(space->completion_fired());
  std::vector<ResultSpace::SDrainedZone> drained;
  ASSERT_TRUE(space->drain(drained, true));
  ASSERT_EQ(drained.size(), 1u);
  ASSERT_EQ(drained[0].leaves.size(), n + 1);
  for (uint64_t i = 0; i <= n; ++i) ASSERT_EQ(drained[0].leaves[i].start[0], 2 * i);
  EXPECT_TRUE(drained[0].leaves[5].returned());
  // Compaction keeps nothing (no entry waits) and restarts the numbering.
  EXPECT_EQ(space->log_count(), 0u);
  EXPECT_EQ(space->handed_out(), static_cast<int32_t>(2 * n + 2));
  EXPECT_EQ(space->next_request(), 0u);

  // A zone whose entry was handed out gets a new entry of its own.
  CombStorage<SChange> late;
  fill(late, {ch(3, 3, 4, 4)});
  EXPECT_EQ(space->store_changes(zone_of(ch(1, 1, 9, 9), 0), late, nullptr, nullptr),
            static_cast<uint32_t>(2 * n + 4));
  const SChange made = space->entry(0);
  EXPECT_TRUE(made.needs_details() && made.has_details() && made.details_asked());
  EXPECT_EQ(made.level(), 1u);
  EXPECT_EQ(space->detail_range(0), (ResultSpace::SEntryRange{1, 2}));
  std::vector<ResultSpace::SDrainedZone> again;
  ASSERT_TRUE(space->drain(again, false));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].leaves.size(), 1u);
  std::vector<ResultSpace::SDrainedZone> twice;
  ASSERT_TRUE(space->drain(twice, false));
  EXPECT_TRUE(twice.empty()) << "returned entries go out once";
}

// While the work goes on, what is settled goes out once: runs of settled
// neighbours as one zone, nothing that waits for details or is detailed;
// the drain at the end still gives the whole first-level zone.
TEST(ResultSpace, SettledZonesGoOutWhileTheWorkGoesOn) {
  auto space = filled_space({ch(0, 0, 100, 100, kNeeds), ch(200, 200, 300, 300, kNeeds)});
  uint32_t algo = 0;
  SComparedZone first, second;
  ASSERT_TRUE(space->take_request(algo, first, nullptr));
  ASSERT_TRUE(space->take_request(algo, second, nullptr));
  std::vector<ResultSpace::SDrainedZone> out;
  ASSERT_TRUE(space->take_settled(out));
  EXPECT_TRUE(out.empty()) << "both zones are being compared";
  // The first zone: two plain changes, one to detail, one plain.
  CombStorage<SChange> batch;
  fill(batch, {ch(10, 10, 12, 12), ch(20, 20, 22, 23), ch(40, 41, 50, 50, kNeeds), ch(60, 60, 61, 62)});
  static_cast<void>(space->store_changes(first, batch, nullptr, nullptr));
  // The second: only plain changes, settled whole.
  batch.remove(0, batch.count());
  fill(batch, {ch(210, 210, 211, 211)});
  static_cast<void>(space->store_changes(second, batch, nullptr, nullptr));
  space->end_task(nullptr, false);
  space->end_task(nullptr, false);
  ASSERT_TRUE(space->take_settled(out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].zone.start[0], 10u);
  EXPECT_EQ(out[0].zone.start[1], 10u);
  EXPECT_EQ(out[0].zone.end[0], 22u);
  EXPECT_EQ(out[0].zone.end[1], 23u);
  EXPECT_EQ(out[0].leaves.size(), 2u);
  EXPECT_EQ(out[1].zone.start[0], 60u);
  EXPECT_EQ(out[1].zone.start[1], 60u);
  ASSERT_EQ(out[1].leaves.size(), 1u);
  EXPECT_EQ(out[2].zone.start[0], 200u);
  EXPECT_EQ(out[2].zone.start[1], 200u);
  EXPECT_EQ(out[2].zone.end[0], 300u);
  EXPECT_EQ(out[2].zone.end[1], 300u);
  ASSERT_EQ(out[2].leaves.size(), 1u);
  out.clear();
  ASSERT_TRUE(space->take_settled(out));
  EXPECT_TRUE(out.empty()) << "what went out goes out once";
  // The change to detail gets its details: the completion, then the drain
  // gives the first zone whole, and the second no more.
  SComparedZone detail;
  ASSERT_TRUE(space->take_request(algo, detail, nullptr));
  batch.remove(0, batch.count());
  fill(batch, {ch(45, 46, 46, 46)});
  static_cast<void>(space->store_changes(detail, batch, nullptr, nullptr));
  space->end_task(nullptr, false);
  space->close();
  ASSERT_TRUE(space->completion_fired());
  EXPECT_FALSE(space->take_settled(out)) << "after the completion the drain gives the rest";
  std::vector<ResultSpace::SDrainedZone> drained;
  ASSERT_TRUE(space->drain(drained, false));
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].zone.start[0], 0u);
  std::vector<uint64_t> starts;
  for (const SChange& c : drained[0].leaves) starts.push_back(c.start[0]);
  EXPECT_EQ(starts, (std::vector<uint64_t>{10, 20, 45, 60}));
}

}  // namespace
