// The result space of one comparison: a log of the zones compared and, after
// each, the changes found inside it. Changes that need details stay in the
// log as requests, which detailing tasks take one by one; the finer changes
// found for a request are stored as its details. Listeners learn of new
// requests (kind 1) and, once, of the end of all work (kind 2). Every
// operation takes the space's one critical section; listeners are called
// outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "diff/seq/seq_input.h"
#include "diff/seq/seq_zone.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_range.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

class ResultSpace final : public IResultSpace, public RefCounted<ResultSpace> {
 public:
  struct SResultSpaceEvent {
    static constexpr uint32_t kNewRequests = 1;
    static constexpr uint32_t kFinished = 2;
    ResultSpace* space = nullptr;
    uint32_t kind = 0;
  };
  using EventTraits = Qel::SignalerTraitsConstRef<SResultSpaceEvent>;
  using Listener = Qel::Signaler<EventTraits>;
  using ListenerRef = Qel::WeakSignalerRef<EventTraits>;

  // A task that details one request; its amount of work so far.
  class DetailingTask {
   public:
    virtual uint64_t work_done() = 0;

   protected:
    ~DetailingTask() = default;
  };

  // The leaf changes of one first-level entry.
  struct SDrainedZone {
    SChange zone;
    std::vector<SChange> leaves;
  };

  using SEntryRange = Qel::SRange1<uint32_t>;
  static constexpr SEntryRange kNoDetails{kNoIndex, kNoIndex};

  ResultSpace() = default;
  ResultSpace(const ResultSpace&) = delete;
  ResultSpace& operator=(const ResultSpace&) = delete;

  bool is_active() override { return active_.load(std::memory_order_acquire); }
  QelRunnableBreaker* get_breaker() override { return &breaker_; }
  // Steps: dropped while inactive; the zone's entry (or a new one when it
  // was handed out) gets the batch as its details; the first and last
  // stored changes that need details are marked taken and named when their
  // address is given. An index that names no entry raises QEL_ERR_INCONSISTENT.
  uint32_t store_changes(const SComparedZone& state, const IArrayConst<SChange>& batch, int32_t* first,
                         int32_t* last) override;
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  uint32_t count() const { return static_cast<uint32_t>(ref_load()); }

  void set_active(bool active) { active_.store(active, std::memory_order_release); }
  // A completion listener added after the completion fired is signalled at
  // once.
  void add_completion_listener(const ListenerRef& listener);
  void add_request_listener(const ListenerRef& listener);

  // The zones to compare: the changes [first, last) of `changes` that need
  // details, each as a request with its details cleared; the request cursor,
  // the count of entries handed out and the work totals restart.
  void fill(const IChangeListConst& changes, uint32_t first, uint32_t last);
  // The next request: marks it taken, writes its algorithm and its entry
  // (index and recorded positions) and keeps the task as running. False,
  // after the finish test, when none is left.
  bool take_request(uint32_t& algorithm, SComparedZone& zone, DetailingTask* task);
  // The task no longer runs; its work joins the total.
  void end_task(DetailingTask* task, bool aborted);
  // No further first-level results will come.
  void close();
  // Ends the work early: the space becomes inactive (results are dropped,
  // no request is handed out any more), its breaker tells every running
  // task to stop, and it closes, so the completion fires once no task runs.
  void stop();
  // (Work of the ended tasks + work of the running ones) / divisor.
  uint64_t progress();
  // 0 is taken as 1.
  void set_progress_divisor(uint32_t divisor);

  // Once the completion fired: hands out, per first-level entry not yet
  // returned, its leaf changes (details replace the entry that has them,
  // at any depth), marking every visited entry returned; with `compact`,
  // keeps in the log only the entries that still wait for details. False,
  // and nothing done, before the completion.
  bool drain(std::vector<SDrainedZone>& out, bool compact);
  // While the work goes on: hands out what is settled (nothing in it waits
  // for details or is being detailed) and was not handed out yet, marking
  // it returned: a first-level entry whole, else each run of settled
  // neighbours inside its details as one zone from the first one's start
  // to the last one's end. The drain after the completion still gives a
  // first-level entry handed out in part whole. False, and nothing done,
  // once the completion fired (the drain gives the rest).
  bool take_settled(std::vector<SDrainedZone>& out);

  // State, read under the lock (diagnostics and tests).
  uint32_t log_count() const;
  SChange entry(uint32_t index) const;
  SEntryRange detail_range(uint32_t index) const;
  int32_t handed_out() const;
  uint32_t next_request() const;
  uint64_t work_total() const;
  bool is_closed() const;
  bool is_aborted() const;
  bool completion_fired() const { return fired_.load(std::memory_order_acquire); }
  uint32_t running_count() const;

  // The work of a batch of level `level` over `zone` (recorded positions):
  // each change below the level counts its size on both sides times
  // (level - its level - 1), each equal stretch between the changes its
  // size times the level. Saturating 64-bit arithmetic.
  static uint64_t batch_work(uint32_t level, const IArrayConst<SChange>& batch, const SComparedZone& zone);

 private:
  friend class RefCounted<ResultSpace>;
  ~ResultSpace() override;

  // Under the lock held by `locker`; fires the completion once, releasing
  // the lock before the listeners run.
  void finish_test(QelLocker& locker);
  // Adds the batch's work (batch_work) to the work total; under the lock.
  void account_work(uint32_t level, const IArrayConst<SChange>& batch, const SComparedZone& zone);
  uint32_t append_entry(const SChange& change, const SEntryRange& range);
  // Under the lock: which entries detail another one (not first-level).
  std::vector<bool> detail_marks() const;
  // Under the lock: the leaves of the entry at `from`, in order, every
  // entry visited marked returned; `stack` is working space.
  void collect_leaves(uint32_t from, std::vector<SChange>& leaves, std::vector<SEntryRange>& stack);

  mutable QelCriticalSection lock_;
  std::atomic<bool> active_{true};
  bool closed_ = false;
  bool stopped_ = false;
  bool aborted_ = false;
  uint32_t next_request_ = 0;
  int32_t handed_out_ = 0;
  CombStorage<SChange> entries_;
  CombStorage<SEntryRange> ranges_;
  QelRunnableNoBreaker breaker_;
  CombStorage<DetailingTask*> running_;
  uint64_t work_total_ = 0;
  uint32_t divisor_ = 1;
  std::atomic<bool> fired_{false};
  Qel::SignalerList<EventTraits> completion_{&lock_, true, &fired_};
  Qel::SignalerList<EventTraits> requests_{&lock_, false};
};

using ResultSpacePtr = QelSmartPtr<ResultSpace>;

}  // namespace Qel::Differentiation::Seq
