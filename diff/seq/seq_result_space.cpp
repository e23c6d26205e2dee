/*
 * Keeps the changes of a comparison in two parallel arrays, one holding the changes and one
 * holding, for each, the index range of its finer details further down the log. Requests flow in
 * through fill and store_changes, out through take_request, and come back as details when a later
 * store_changes names their index. Indexes given to callers are log positions plus handed_out_, so
 * numbering goes on after drain has compacted the log. A call that can end the work finishes with
 * finish_test, which fires the completion at most once; drain gives results only after that,
 * take_settled only before.
 */
#include "diff/seq/seq_result_space.h"

#include <new>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

// Compares against the maximum minus b, because a + b itself would already have wrapped. A sum
// past 64 bits sticks at the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > ~uint64_t(0) - b ? ~uint64_t(0) : a + b; }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? ~uint64_t(0) : product;
}

// A reversed range counts as 0; the unsigned subtraction would otherwise wrap to a huge size.
uint64_t size_of(uint64_t begin, uint64_t end) { return end > begin ? end - begin : 0; }

}  // namespace

ResultSpace::~ResultSpace() {
  completion_.clear();
  requests_.clear();
}


// Both arrays must keep the same length, since one index addresses both. If the second append
// fails, the first is undone before the exception leaves.
uint32_t ResultSpace::append_entry(const SChange& change, const SEntryRange& range) {
  if (entries_.push_back(change) == CombStorage<SChange>::npos) throw std::bad_alloc();
  if (ranges_.push_back(range) == CombStorage<SEntryRange>::npos) {
    entries_.remove(entries_.count() - 1, 1);
    throw std::bad_alloc();
  }
  return entries_.count() - 1;
}

// Example at level 2: a zone of 0 to 10 on both sides with one level 0 change at 4 to 6 on both.
// The stretches before and after give 8 * 2 each, the change gives 4 * (2 - 0 - 1), in total 36.
uint64_t ResultSpace::batch_work(uint32_t level, const IArrayConst<SChange>& batch, const SComparedZone& zone) {
  uint64_t work = 0;
  uint64_t at[2] = {zone.recorded_begin[0], zone.recorded_begin[1]};
  const uint32_t n = batch.count();
  // Runs one round more than there are changes, so that the stretch after the last one is counted
  // too. With an empty batch the whole zone is a single equal stretch.
  for (uint32_t i = 0; i <= n; ++i) {
    // The equal stretch before change i (before the zone's end for i = n).
    const uint64_t to0 = i < n ? batch.item(i)->start[0] : zone.recorded_end[0];
    const uint64_t to1 = i < n ? batch.item(i)->start[1] : zone.recorded_end[1];
    const uint64_t stretch = saturating_add(size_of(at[0], to0), size_of(at[1], to1));
    work = saturating_add(work, saturating_mul(stretch, level));
    if (i == n) break;
    const SChange& c = *batch.item(i);
    // The test also protects the unsigned subtraction below: for a change at or above the level it
    // would wrap. A change just one level below adds 0.
    if (c.level() < level) {
      const uint64_t size = saturating_add(size_of(c.start[0], c.end[0]), size_of(c.start[1], c.end[1]));
      work = saturating_add(work, saturating_mul(size, level - c.level() - 1));
    }
    at[0] = c.end[0];
    at[1] = c.end[1];
  }
  return work;
}

void ResultSpace::account_work(uint32_t level, const IArrayConst<SChange>& batch, const SComparedZone& zone) {
  work_total_ = saturating_add(work_total_, batch_work(level, batch, zone));
}

uint32_t ResultSpace::store_changes(const SComparedZone& state, const IArrayConst<SChange>& batch, int32_t* first,
                                    int32_t* last) {
  if (!is_active()) {
    if (first) *first = -1;
    if (last) *last = -1;
    return 0;
  }
  QelLocker locker(lock_);
  locker.enter();
  const uint32_t n = batch.count();
  const uint32_t c = entries_.count();
  uint32_t level = 1;
  // An index below handed_out_ belongs to an entry that compaction has removed. A first-level
  // entry for the zone is appended in its place, already marked as asked and detailed, so that no
  // task takes it. With 2 entries in the log and 4 changes, it lands at position 2 and its details
  // at 3 to 6, range {3, 7}.
  if (state.index < handed_out_) {
    SChange zone;
    zone.start = {{state.recorded_begin[0], state.recorded_begin[1]}};
    zone.end = {{state.recorded_end[0], state.recorded_end[1]}};
    zone.set_needs_details(true);
    zone.set_has_details(true);
    zone.set_details_asked(true);
    zone.set_level(1);
    static_cast<void>(append_entry(zone, {c + 1, c + 1 + n}));
  } else {
    // The index is at least handed_out_ here, so the difference can't wrap.
    const uint64_t local = static_cast<uint64_t>(state.index) - static_cast<uint64_t>(handed_out_);
    if (local >= c)
      throw QelError(QEL_ERR_INCONSISTENT, u"in ResultSpace::store_changes, the zone's index names no entry");
    SChange& entry = *entries_.item(static_cast<uint32_t>(local));
    entry.set_has_details(true);
    level = entry.level();
    *ranges_.item(static_cast<uint32_t>(local)) = {c, c + n};
  }
  // Equals c when the zone's entry was in the log, and c + 1 when a new one was just appended.
  const uint32_t stored_from = entries_.count();
  uint32_t needing = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Only the need for details is kept from the caller's flags. Whether an entry has details or
    // was asked for is the log's own state and starts cleared.
    SChange change = *batch.item(i);
    change.set_has_details(false);
    change.set_details_asked(false);
    if (change.needs_details()) ++needing;
    static_cast<void>(append_entry(change, kNoDetails));
  }
  account_work(level, batch, state);
  // Gives a stored change straight back to the caller, marked as asked so that take_request passes
  // over it. With a single change, first and last name the same entry: the first call takes it and
  // the second gets -1.
  auto open = [&](int32_t* address, uint32_t which) {
    if (!address) return;
    SChange& change = *entries_.item(which);
    if (n && needing && change.needs_details() && !change.details_asked()) {
      change.set_details_asked(true);
      // What remains in needing is the requests left for others; at 0 the request listeners are
      // not signalled.
      --needing;
      *address = static_cast<int32_t>(which + static_cast<uint32_t>(handed_out_));
    } else {
      *address = -1;
    }
  };
  if (n) {
    open(first, stored_from);
    open(last, stored_from + n - 1);
  } else {
    if (first) *first = -1;
    if (last) *last = -1;
  }
  // Read before the signal, because the listeners run outside the lock and the log may change
  // meanwhile.
  const uint32_t total = entries_.count() + static_cast<uint32_t>(handed_out_);
  if (needing) {
    const SResultSpaceEvent event{this, SResultSpaceEvent::kNewRequests};
    requests_.signal_all(&event, locker);
  }
  return total;
}

void ResultSpace::add_completion_listener(const ListenerRef& listener) {
  const SResultSpaceEvent event{this, SResultSpaceEvent::kFinished};
  // The event goes along because a listener that comes after the completion is signalled at once
  // and needs something to receive.
  completion_.add(listener, &event);
}

void ResultSpace::add_request_listener(const ListenerRef& listener) { requests_.add(listener, nullptr); }

// Only the log, its cursor and its counts restart. The closed, stopped, aborted and fired states
// stay as they are, so a space that has fired doesn't fire again for the new contents.
void ResultSpace::fill(const IChangeListConst& changes, uint32_t first, uint32_t last) {
  QelLocker locker(lock_);
  locker.enter();
  entries_.remove(0, entries_.count());
  ranges_.remove(0, ranges_.count());
  next_request_ = 0;
  handed_out_ = 0;
  work_total_ = 0;
  // A last beyond the list is cut to its length; a first at or past last leaves the log empty.
  last = std::min(last, changes.count());
  for (uint32_t i = first; i < last; ++i) {
    SChange change = changes.item(i);
    if (!change.needs_details()) continue;
    change.set_has_details(false);
    change.set_details_asked(false);
    static_cast<void>(append_entry(change, kNoDetails));
  }
}

bool ResultSpace::take_request(uint32_t& algorithm, SComparedZone& zone, DetailingTask* task) {
  QelLocker locker(lock_);
  locker.enter();
  const uint32_t n = entries_.count();
  // A stopped space hands out nothing more.
  for (uint32_t i = next_request_; i < n && !stopped_; ++i) {
    SChange& e = *entries_.item(i);
    if (!e.needs_details() || e.details_asked()) continue;
    // The task is registered before the entry is marked: if this append fails, the request is
    // still open for another caller.
    if (task && running_.push_back(task) == CombStorage<DetailingTask*>::npos) throw std::bad_alloc();
    e.set_details_asked(true);
    // Nothing before the cursor can become a request again, since new entries are appended at the
    // end and the asked mark stays set. Later searches can therefore start here.
    next_request_ = i + 1;
    algorithm = e.diff_algo();
    zone.index = static_cast<int32_t>(i + static_cast<uint32_t>(handed_out_));
    for (int s = 0; s < 2; ++s) {
      zone.recorded_begin[s] = e.start[s];
      zone.recorded_end[s] = e.end[s];
    }
    return true;
  }
  // Also reached at once when the space is stopped, whatever requests are left.
  next_request_ = n;
  finish_test(locker);
  return false;
}

void ResultSpace::end_task(DetailingTask* task, bool aborted) {
  QelLocker locker(lock_);
  locker.enter();
  // A null task was never registered by take_request, so it matches nothing here and adds no work
  // below.
  for (uint32_t i = 0; i < running_.count(); ++i) {
    if (*running_.item(i) == task) {
      running_.remove(i, 1);
      break;
    }
  }
  // Leaving the running list and joining the total happen under one lock, so progress counts the
  // task's work neither twice nor not at all.
  if (task) work_total_ = saturating_add(work_total_, task->work_done());
  if (aborted) aborted_ = true;
  finish_test(locker);
}

void ResultSpace::close() {
  QelLocker locker(lock_);
  locker.enter();
  closed_ = true;
  finish_test(locker);
}

void ResultSpace::stop() {
  // Both switches are atomic or separate from the log and are set before waiting for the lock, so
  // running tasks can notice the stop while another thread holds it.
  set_active(false);
  breaker_.set_keep_going(false);
  QelLocker locker(lock_);
  locker.enter();
  stopped_ = true;
  closed_ = true;
  finish_test(locker);
}

void ResultSpace::finish_test(QelLocker& locker) {
  // Entries that ask for nothing (a task's finished changes) are passed
  // over here as a request would pass them: the last task's end then
  // completes the space at once, not at the next request.
  const uint32_t n = entries_.count();
  while (next_request_ < n) {
    const SChange& e = *entries_.item(next_request_);
    if (e.needs_details() && !e.details_asked()) break;
    ++next_request_;
  }
  const bool idle = running_.count() == 0;
  // Once closed, only running tasks hold back the completion; requests nobody took don't. A
  // compacting drain keeps those in the log.
  const bool finished = idle && (closed_ || next_request_ >= entries_.count());
  if (!finished || fired_.load(std::memory_order_acquire)) return;
  const SResultSpaceEvent event{this, SResultSpaceEvent::kFinished};
  // The list sets its state (fired) under the lock, moves its listeners
  // out, leaves the lock and signals them.
  fired_.store(true, std::memory_order_release);
  // The lock is released in this call, so neither this method nor its callers touch the space's
  // state afterwards.
  completion_.signal_all(&event, locker);
}

uint64_t ResultSpace::progress() {
  QelLocker locker(lock_);
  locker.enter();
  uint64_t total = work_total_;
  for (uint32_t i = 0; i < running_.count(); ++i) total = saturating_add(total, (*running_.item(i))->work_done());
  return total / divisor_;
}

void ResultSpace::set_progress_divisor(uint32_t divisor) {
  QelLocker locker(lock_);
  locker.enter();
  divisor_ = divisor ? divisor : 1;
}

bool ResultSpace::drain(std::vector<SDrainedZone>& out, bool compact) {
  QelLocker locker(lock_);
  locker.enter();
  if (!fired_.load(std::memory_order_acquire)) return false;
  const uint32_t n = entries_.count();
  // First-level entries are the ones no range covers; details are reached through their parent and
  // must not be listed twice.
  const std::vector<bool> is_detail = detail_marks();
  std::vector<SEntryRange> stack;
  for (uint32_t top = 0; top < n; ++top) {
    if (is_detail[top] || entries_.item(top)->returned()) continue;
    SDrainedZone drained;
    drained.zone = *entries_.item(top);
    collect_leaves(top, drained.leaves, stack);
    out.push_back(std::move(drained));
  }
  if (compact) {
    CombStorage<SChange> kept;
    for (uint32_t i = 0; i < n; ++i) {
      const SChange& e = *entries_.item(i);
      // Keeps requests that were never taken. Their parents go, so each becomes a first-level
      // entry with no details.
      if (e.needs_details() && !e.details_asked() && !e.has_details())
        if (kept.push_back(e) == CombStorage<SChange>::npos) throw std::bad_alloc();
    }
    const uint32_t removed = n - kept.count();
    entries_.take_over(kept);
    ranges_.remove(0, ranges_.count());
    for (uint32_t i = 0; i < entries_.count(); ++i)
      if (ranges_.push_back(kNoDetails) == CombStorage<SEntryRange>::npos) throw std::bad_alloc();
    // With 8 entries of which 2 are kept, this grows by 6: the kept ones are then numbered 6 and 7
    // above the former base, and the next appended entry is 8.
    handed_out_ += static_cast<int32_t>(removed);
    next_request_ = 0;
  }
  return true;
}

std::vector<bool> ResultSpace::detail_marks() const {
  const uint32_t n = entries_.count();
  std::vector<bool> is_detail(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    const SEntryRange r = *ranges_.item(i);
    if (r.start == kNoIndex) continue;
    for (uint32_t j = r.start; j < r.end && j < n; ++j) is_detail[j] = true;
  }
  return is_detail;
}

void ResultSpace::collect_leaves(uint32_t from, std::vector<SChange>& leaves, std::vector<SEntryRange>& stack) {
  // Depth first without recursion: a frame is a range of entries still to
  // visit; a range whose last entry is being opened is dropped first, so
  // that the nesting of the rests of a run keeps the stack flat.
  const uint32_t n = entries_.count();
  stack.assign(1, SEntryRange{from, from + 1});
  while (!stack.empty()) {
    // The reference is used only up to the pop; a later push may move the stack's storage.
    SEntryRange& frame = stack.back();
    const uint32_t i = frame.start++;
    if (frame.start >= frame.end) stack.pop_back();
    if (i >= n) continue;
    SChange& e = *entries_.item(i);
    e.set_returned(true);
    if (e.has_details()) {
      // An entry whose details are an empty range yields no leaf at all. As an example, entry 0
      // with range {1, 4} and entry 2 with range {4, 6} give the leaves 1, 4, 5, 3.
      const SEntryRange r = *ranges_.item(i);
      if (r.start != kNoIndex && r.start < r.end) stack.push_back(r);
    } else {
      leaves.push_back(e);
    }
  }
}

bool ResultSpace::take_settled(std::vector<SDrainedZone>& out) {
  QelLocker locker(lock_);
  locker.enter();
  if (fired_.load(std::memory_order_acquire)) return false;
  const uint32_t n = entries_.count();
  const std::vector<bool> is_detail = detail_marks();
  // Details come after the entry they detail: settled from the end back.
  std::vector<bool> settled(n, false);
  for (uint32_t i = n; i-- > 0;) {
    const SChange& e = *entries_.item(i);
    if (!e.has_details()) {
      // A request is unsettled whether it still waits or has been taken, until its details are
      // stored.
      settled[i] = !e.needs_details();
      continue;
    }
    const SEntryRange r = *ranges_.item(i);
    bool all = true;
    if (r.start != kNoIndex)
      for (uint32_t j = r.start; j < r.end && j < n && all; ++j) all = settled[j];
    settled[i] = all;
  }
  std::vector<SEntryRange> inner;
  std::vector<SEntryRange> stack;
  for (uint32_t top = 0; top < n; ++top) {
    if (is_detail[top] || entries_.item(top)->returned()) continue;
    stack.assign(1, SEntryRange{top, top + 1});
    while (!stack.empty()) {
      const SEntryRange frame = stack.back();
      stack.pop_back();
      SDrainedZone group;
      bool open = false;
      // Ends the current run, if one is open, and starts afresh, as the moved-from group can't be
      // reused as it is.
      auto flush = [&]() {
        if (open) out.push_back(std::move(group));
        group = SDrainedZone();
        open = false;
      };
      for (uint32_t i = frame.start; i < frame.end && i < n; ++i) {
        // A copy, because collect_leaves changes the flags of the logged entry.
        const SChange e = *entries_.item(i);
        // An entry handed out earlier splits the run, so that no new zone stretches across it.
        if (e.returned()) {
          flush();
          continue;
        }
        if (settled[i]) {
          // The first entry of a run gives the zone its start and flags, and each further one only
          // moves the end. With details A and B settled, C waiting and D settled, the zones are A
          // to B, and D.
          if (!open) group.zone = e;
          group.zone.end = e.end;
          open = true;
          collect_leaves(i, group.leaves, inner);
          continue;
        }
        flush();
        const SEntryRange r = *ranges_.item(i);
        if (e.has_details() && r.start != kNoIndex && r.start < r.end) {
          // Its details first, then the rest of this run.
          if (i + 1 < frame.end) stack.push_back(SEntryRange{i + 1, frame.end});
          // Pushed last and so visited first, which keeps the zones in order.
          stack.push_back(r);
          break;
        }
      }
      flush();
    }
  }
  return true;
}

uint32_t ResultSpace::log_count() const {
  QelLocker locker(lock_);
  locker.enter();
  return entries_.count();
}

// The index is a position in the current log, without handed_out_, and must be below the entry
// count. The copy stays valid after the lock is left.
SChange ResultSpace::entry(uint32_t index) const {
  QelLocker locker(lock_);
  locker.enter();
  return *entries_.item(index);
}

ResultSpace::SEntryRange ResultSpace::detail_range(uint32_t index) const {
  QelLocker locker(lock_);
  locker.enter();
  return *ranges_.item(index);
}

int32_t ResultSpace::handed_out() const {
  QelLocker locker(lock_);
  locker.enter();
  return handed_out_;
}

uint32_t ResultSpace::next_request() const {
  QelLocker locker(lock_);
  locker.enter();
  return next_request_;
}

// Leaves out the tasks still running and is not divided, unlike progress.
uint64_t ResultSpace::work_total() const {
  QelLocker locker(lock_);
  locker.enter();
  return work_total_;
}

bool ResultSpace::is_closed() const {
  QelLocker locker(lock_);
  locker.enter();
  return closed_;
}

// Set only by a task that ended as aborted; stop alone doesn't set it.
bool ResultSpace::is_aborted() const {
  QelLocker locker(lock_);
  locker.enter();
  return aborted_;
}

uint32_t ResultSpace::running_count() const {
  QelLocker locker(lock_);
  locker.enter();
  return running_.count();
}

}  // namespace Qel::Differentiation::Seq
