// The controller's life cycle, run loop and scheduling, and the application
// of the results its comparisons give.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <new>
#include <thread>

#include <wx/thread.h>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_tasks.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t saturating_add(int64_t a, uint64_t b) {
  return b > uint64_t(INT64_MAX - a) ? INT64_MAX : a + int64_t(b);
}

constexpr uint32_t kWorkFlags = DiffController::SDiffRangeStatus::kRedetail |
                                DiffController::SDiffRangeStatus::kWholeComparison;

// A run needs work: not in comparison, re-detail or whole comparison asked,
// and its bits 0-1 are not 01.
bool needs_work(uint32_t status) {
  return (status & DiffController::SDiffRangeStatus::kInComparison) == 0 && (status & kWorkFlags) != 0 &&
         (status & 3u) != 1u;
}

// A run's comparison gave its results: it needs no more work, unless an
// imposition asked for details after the comparison had read its changes.
void finish_run(DiffController::SDiffRangeStatus& run) {
  run.status &= ~kWorkFlags;
  if (run.status & DiffController::SDiffRangeStatus::kDetailsAskedSinceStart)
    run.status |= DiffController::SDiffRangeStatus::kRedetail;
}

// The span of two lists of changes, on each file.
std::array<SPositionRange, 2> change_span(const std::vector<Seq::SChange>& a, const std::vector<Seq::SChange>& b) {
  std::array<SPositionRange, 2> ranges{};
  for (size_t s = 0; s < 2; ++s) {
    bool any = false;
    for (const std::vector<Seq::SChange>* list : {&a, &b})
      for (const Seq::SChange& c : *list) {
        ranges[s].start = any ? std::min(ranges[s].start, c.start[s]) : c.start[s];
        ranges[s].end = any ? std::max(ranges[s].end, c.end[s]) : c.end[s];
        any = true;
      }
  }
  return ranges;
}

// The first change of the list whose end on the first file is not before
// the zone's start there.
uint32_t first_reaching(const Seq::IChangeListConst& list, const Seq::SRange2& zone) {
  uint32_t lo = 0, hi = list.count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (list.item(mid).end[0] < zone.start[0])
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first change of the list that is not before the zone on both files:
// from the first whose end on the first file reaches the zone, back past
// any whose second file still reaches it (a list brought up to date with
// edits may hold changes of unequal extents on the two files).
uint32_t first_not_before(const Seq::IChangeListConst& list, const Seq::SRange2& zone) {
  uint32_t lo = first_reaching(list, zone);
  while (lo > 0 && list.item(lo - 1).end[1] > zone.start[1]) --lo;
  return lo;
}

// The changes [out[0], out[1]) of the list that lie in the zone; false when
// one crosses the zone's limits. The stretches before the zone need not be
// as long on both sides: an association's ranges start where they do on
// each file.
bool replacement_span(const Seq::IChangeListConst& list, const Seq::SRange2& zone, uint32_t out[2]) {
  const uint32_t lo = first_not_before(list, zone);
  out[0] = out[1] = lo;
  bool inside_met = false;
  for (uint32_t i = lo; i < list.count(); ++i) {
    const Seq::SChange c = list.item(i);
    const bool before = c.end[0] <= zone.start[0] && c.end[1] <= zone.start[1];
    const bool after = c.start[0] >= zone.end[0] && c.start[1] >= zone.end[1];
    const bool inside = c.start[0] >= zone.start[0] && c.start[1] >= zone.start[1] && c.end[0] <= zone.end[0] &&
                        c.end[1] <= zone.end[1];
    if (inside) {
      if (!inside_met) out[0] = i;
      inside_met = true;
      out[1] = i + 1;
    } else if (before && !inside_met) {
      out[0] = out[1] = i + 1;
    } else if (after) {
      if (!inside_met) out[0] = out[1] = i;
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// The change lies inside the zone on both files.
bool lies_inside(const Seq::SRange2& c, const Seq::SRange2& zone) {
  return c.start[0] >= zone.start[0] && c.start[1] >= zone.start[1] && c.end[0] <= zone.end[0] &&
         c.end[1] <= zone.end[1];
}

// The changes [out[0], out[1]) of the list that are neither wholly before
// nor wholly after the zone on both files.
void meeting_span(const Seq::IChangeListConst& list, const Seq::SRange2& zone, uint32_t out[2]) {
  uint32_t lo = first_not_before(list, zone);
  auto before = [&](const Seq::SChange& c) { return c.end[0] <= zone.start[0] && c.end[1] <= zone.start[1]; };
  auto after = [&](const Seq::SChange& c) { return c.start[0] >= zone.end[0] && c.start[1] >= zone.end[1]; };
  while (lo < list.count() && before(list.item(lo))) ++lo;
  uint32_t hi = lo;
  while (hi < list.count() && !after(list.item(hi))) ++hi;
  out[0] = lo;
  out[1] = hi;
}

Seq::SRange2 unite(const Seq::SRange2& a, const Seq::SRange2& b) {
  Seq::SRange2 u;
  for (int s = 0; s < 2; ++s) {
    u.start[s] = std::min(a.start[s], b.start[s]);
    u.end[s] = std::max(a.end[s], b.end[s]);
  }
  return u;
}

}  // namespace

// --- life cycle ------------------------------------------------------------------

DiffController::DiffController() : DiffController(SetUpProbe()) {}

DiffController::DiffController(const SetUpProbe& probe) {
  try {
    init();
    set_up_providers(probe);
  } catch (...) {
    // What was built goes in reverse order: the provider task leaves the
    // pool before the pool stops, and nothing is left running.
    tear_down();
    throw;
  }
}

DiffController::~DiffController() { tear_down(); }

void DiffController::tear_down() {
  stop_tasks(-1);
  if (provider_task_) provider_task_->finish();
  if (pool_) pool_->request_stop();
  pool_.reset();
  provider_task_.reset();
  preparation_.reset();
  end_signaler_.reset();
  running_.clear();
  demand_queue_.clear();
  associations_.clear();
  QelWatched::release_watchers();
}

void DiffController::set_up_providers(const SetUpProbe& probe) {
  auto done = [&](SetUpStep step) {
    if (probe) probe(step);
  };
  associations_.clear();
  algorithms_controller_ = nullptr;
  pool_ = new QelThreadPool(-1, uint32_t(worker_threads_ > 0 ? worker_threads_ : 1));
  done(SetUpStep::pool);
  const int processors = wxThread::GetCPUCount();
  provider_task_ = new QelRunnableProviderTask(pool_.get(), uint32_t(processors < 1 ? 1 : processors), false);
  pool_->submit(QelSmartPtr<QelRunnable>(provider_task_.get()));
  done(SetUpStep::provider_task);
  end_signaler_ = new QelSemaphoreRunnableEndSignaler(0, 0x7FFFFFFF);
  done(SetUpStep::end_signaler);
  preparation_ = new PreparationTasksProvider(this);
  preparation_->set_file_count(file_count());
  done(SetUpStep::preparation_provider);
  provider_task_->add_provider(QelRefPtr<QelRunnableProvider>(preparation_.get()));
  done(SetUpStep::providers_added);
}

bool DiffController::set_comparison_enabled(bool enabled) {
  const bool was = comparison_enabled_;
  if (was == enabled) return was;
  comparison_enabled_ = enabled;
  if (enabled)
    schedule_comparisons();
  else
    stop_tasks(-1);
  return was;
}

bool DiffController::is_idle() const {
  for (const SFilesPair& pair : couples_)
    if (!pair.active_demands.empty()) return false;
  return true;
}

void DiffController::forget_file_preparation(int32_t file_number) {
  stop_tasks(file_number);
  if (preparation_) preparation_->forget_file(file_number);
}

void DiffController::stop_tasks(int32_t file_number) {
  if (!preparation_) return;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> prepared(new QelSemaphoreRunnableEndSignaler(0, 0x7FFFFFFF));
  stop_providers([&](const ComparisonTasksProvider& provider) {
    const uint32_t couple = provider.range().couple();
    return file_number == -1 || (couple < couples_.size() && couples_[couple].contains(file_number));
  });
  uint32_t preparations = 0;
  preparation_->stop_file_preparation(file_number, QelRefPtr<QelRunnable::Signaler>(prepared.get()), preparations);
  for (uint32_t i = 0; i < preparations; ++i)
    while (prepared->semaphore().acquire(100) != QEL_OK) {
    }
  // A stopped comparison gives no results: its files' logs are not needed.
  release_edit_logs();
}

void DiffController::stop_providers(const std::function<bool(const ComparisonTasksProvider&)>& which) {
  std::vector<QelRefPtr<ComparisonTasksProvider>> stopped;
  for (size_t i = 0; i < running_.size();) {
    ComparisonTasksProvider& provider = *running_[i];
    if (!which(provider)) {
      ++i;
      continue;
    }
    provider.stop();
    static_cast<void>(provider_task_->remove_provider(&provider));
    // No request comes any more: its result space completes once the tasks
    // it handed out have ended.
    provider.result_space().stop();
    stopped.push_back(running_[i]);
    remove_provider(i);
  }
  for (const QelRefPtr<ComparisonTasksProvider>& provider : stopped)
    while (!provider->result_space().completion_fired())
      static_cast<void>(end_signaler_->semaphore().acquire(100));
}

void DiffController::impose_differentiation_master(SAnnotatedTextAssociation& association, uint32_t couple,
                                                   const SPositionRange ranges[2],
                                                   const std::vector<Seq::SChange>& changes, Seq::SRange2& changed) {
  if (couple >= couples_.size() || couples_[couple].is_free() || couples_[couple].master < 0)
    throw QelError(QEL_ERR_INCONSISTENT, u"pair without master in impose_differentiation_master");
  Seq::SRange2 zone;
  for (int s = 0; s < 2; ++s) {
    zone.start[s] = ranges[s].start;
    zone.end[s] = ranges[s].end;
  }
  changed = Seq::SRange2();
  for (const Seq::SChange& c : changes)
    for (int s = 0; s < 2; ++s)
      if (c.start[s] < zone.start[s] || c.end[s] > zone.end[s] || c.start[s] > c.end[s])
        QelError::raise(QEL_ERR_INCONSISTENT);
  SDependentDiffExcerpt& dependent = dependent_excerpt(association, uint32_t(couples_[couple].master));
  uint32_t span[2] = {0, 0};
  if (!dependent.changes->find_replacement_range(zone, 0, span)) QelError::raise(QEL_ERR_INCONSISTENT);
  std::vector<Seq::SChange> old;
  for (uint32_t i = span[0]; i < span[1]; ++i) old.push_back(dependent.changes->item(i));
  // Against the couple's own list: a given difference over which the
  // couple's own changes are all matched (or none) is imposed matched.
  Seq::SingleChangeList single;
  const Seq::IChangeListConst& own = couple_change_list(association, couple, single);
  std::vector<Seq::SChange> imposed = changes;
  const bool own_known = !awaits_whole_comparison(association, couple);
  uint32_t from = first_change_not_before(own, zone);
  std::vector<bool> own_pending(imposed.size(), !own_known);
  for (size_t k = 0; k < imposed.size(); ++k) {
    Seq::SChange& c = imposed[k];
    // Matched where the couple's own changes all are (or there are none);
    // to compare first where they are not known yet (the couple not
    // compared, or a change of its own still to compare).
    bool matched = own_known, pending = !own_known;
    while (own_known && from < own.count() && own.item(from).end[0] <= c.start[0] &&
           own.item(from).end[1] <= c.start[1] &&
           !(own.item(from).start[0] == c.start[0] && own.item(from).start[1] == c.start[1]))
      ++from;
    for (uint32_t i = from; own_known && i < own.count(); ++i) {
      const Seq::SChange o = own.item(i);
      if (o.start[0] >= c.end[0] && o.start[1] >= c.end[1] && !(o.start[0] == c.start[0] && o.start[1] == c.start[1]))
        break;
      if (o.ignored()) continue;
      matched = false;
      if (o.needs_details()) pending = true;
    }
    own_pending[k] = pending;
    if (c.ignored() || c.needs_details()) continue;
    if (matched)
      c.set_ignored(true);
    else if (pending && c.start[0] < c.end[0] && c.start[1] < c.end[1])
      c.set_needs_details(true);
  }
  // A given change in the zone of an old one keeps the old one (with what
  // its detailing left on it).
  // Its own changes there still to compare, it asks again.
  {
    size_t j = 0;
    for (size_t k = 0; k < imposed.size(); ++k) {
      Seq::SChange& c = imposed[k];
      while (j < old.size() && (old[j].start[0] < c.start[0] || (old[j].start[0] == c.start[0] && old[j].start[1] < c.start[1])))
        ++j;
      if (j >= old.size() || !old[j].same_zone(c)) continue;
      const bool ask = c.needs_details() && own_pending[k];
      c = old[j];
      if (ask) c.set_needs_details(true);
    }
  }
  // The runs over the range leave the whole comparison an edit asked for
  // (the merge decides there); those holding a change still to compare are
  // detailed, even when nothing changed.
  const bool to_detail = std::any_of(imposed.begin(), imposed.end(), [](const Seq::SChange& c) { return c.needs_details(); });
  for (uint32_t r = 0; r < dependent.statuses.count(); ++r) {
    SDiffRangeStatus& run = dependent.statuses.at(r);
    run.status &= ~SDiffRangeStatus::kWholeComparison;
    if (to_detail) run.status |= SDiffRangeStatus::kRedetail | SDiffRangeStatus::kDetailsAskedSinceStart;
  }
  if (old == imposed) {
    if (to_detail) activate_demands_in_couple_range(couple, ranges);
    return;
  }
  // The changed range spans the changes that differ.
  size_t head = 0;
  while (head < old.size() && head < imposed.size() && old[head] == imposed[head]) ++head;
  size_t tail = 0;
  while (tail < old.size() - head && tail < imposed.size() - head &&
         old[old.size() - 1 - tail] == imposed[imposed.size() - 1 - tail])
    ++tail;
  const std::vector<Seq::SChange> old_differing(old.begin() + ptrdiff_t(head), old.end() - ptrdiff_t(tail));
  const std::vector<Seq::SChange> new_differing(imposed.begin() + ptrdiff_t(head), imposed.end() - ptrdiff_t(tail));
  CombStorage<Seq::SChange> fresh;
  for (const Seq::SChange& c : imposed)
    if (fresh.push_back(c) == CombStorage<Seq::SChange>::npos) throw std::bad_alloc();
  Seq::SReplaceResult replaced;
  dependent.changes->splice(zone, fresh, replaced);
  const std::array<SPositionRange, 2> span_of = change_span(old_differing, new_differing);
  for (int s = 0; s < 2; ++s) {
    changed.start[s] = span_of[size_t(s)].start;
    changed.end[s] = span_of[size_t(s)].end;
  }
  // The couple's differences over the zone become the imposed ones.
  SResult result;
  result.range.association = &association;
  result.range.set_couple(couple, false);
  result.range.excerpt_index = 0;
  result.batch = zone;
  result.changes = std::move(imposed);
  update_couple(result);
  // A comparison of the association's own first run there is now moot.
  stop_providers([&](const ComparisonTasksProvider& provider) {
    const SComparisonRange& r = provider.range();
    return r.association == &association && r.couple() == couple && !r.dependent() && r.excerpt_index == 0;
  });
  activate_demands_in_couple_range(couple, ranges);
}

// --- run loop -----------------------------------------------------------------------

void DiffController::run(bool step, bool& pending, QelRunnableBreaker* breaker) {
  QelRunnableNoBreaker none;
  if (!breaker) breaker = &none;
  set_started();
  if (!comparison_enabled_) set_comparison_enabled(true);
  for (;;) {
    integrate_results();
    schedule_comparisons();
    pending = !demand_queue_.empty() || !running_.empty();
    if (step || !pending) return;
    if (!wait_for_progress(breaker)) return;
  }
}

bool DiffController::wait_for_progress(QelRunnableBreaker* breaker) {
  int64_t deadline = INT64_MAX;
  for (const QelRefPtr<ComparisonTasksProvider>& provider : running_) {
    if (provider->is_finished()) return true;
    deadline = std::min(deadline, saturating_add(provider->last_result_time(), intermediate_results_delay_));
  }
  if (now_ms() >= deadline) return true;
  QelSemaphore& ends = end_signaler_->semaphore();
  static_cast<void>(ends.acquire(100));
  if (breaker && !breaker->keep_going()) return false;
  while (ends.acquire(0) == QEL_OK) {
  }
  return true;
}

void DiffController::reap_finished_providers() {
  // A provider that finished since the results were last taken still holds
  // its last batches: they are applied before it goes. Taking the results
  // removes every provider it found finished, once drained; one whose
  // comparison ends on its thread after that keeps its results, and stays,
  // until the next taking (removed here, its batches would be lost and its
  // run left to compare with no demand looking for it).
  for (const QelRefPtr<ComparisonTasksProvider>& provider : running_)
    if (provider->is_finished()) {
      integrate_results();
      break;
    }
  if (running_.empty()) running_priority_ = -1000;
}

void DiffController::schedule_comparisons() {
  if (!comparison_enabled_) return;
  reap_finished_providers();
  if (!running_.empty() && !demand_queue_.empty() && (*demand_queue_.begin())->priority < running_priority_) return;
  uint32_t couples = 0;
  for (const SFilesPair& pair : couples_) couples += pair.is_free() ? 0 : 1;
  int64_t free = int64_t(couples) - int64_t(running_.size());
  if (free <= 0) return;
  int32_t floor = -1000;
  for (const bool first_pass : {true, false}) {
    const std::vector<SAnnotatedDemandForDifferences*> queue(demand_queue_.begin(), demand_queue_.end());
    for (SAnnotatedDemandForDifferences* demand : queue) {
      if (free <= 0 || demand->priority < floor) break;
      floor = demand->priority;
      if (demand->inactive) continue;
      SComparisonRange range;
      SPositionedTextItem::Coordinate* reached = nullptr;
      const bool found = !demand->held && find_next_range(*demand, range, reached);
      if (!found) {
        if (reached) demand->progress_marker = reinterpret_cast<uintptr_t>(reached) | 1u;
        if (demand->one_shot) deactivate_demand(*demand);
        continue;
      }
      const SFilesPair& pair = couples_[range.couple()];
      const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
      QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
      SSideInput sides[2];
      int32_t code = QEL_OK;
      QelRefPtr<ComparisonTasksProvider> provider;
      try {
        build_side_inputs(range, sides);
        if (!preparation_->prepare_couple(files, sides, dependencies, first_pass)) continue;
        for (int s = 0; s < 2; ++s) {
          const SFileInformation* info = file(s == 0 ? pair.first_file : pair.second_file);
          range.logged_edits[s] = info ? uint32_t(info->pending_edits.actions.size()) : 0;
        }
        provider = new ComparisonTasksProvider;
        code = provider->start(this, range, sides, dependencies, QelRefPtr<QelRunnable::Signaler>(end_signaler_.get()));
      } catch (const QelError& error) {
        code = error.code();
      }
      if (code < QEL_ERR_FIRST) {
        SDiffRangeStatuses& statuses = range_statuses(range);
        if (range.excerpt_index < statuses.count()) {
          SDiffRangeStatus& run = statuses.at(range.excerpt_index);
          run.status = (run.status | SDiffRangeStatus::kInComparison) & ~SDiffRangeStatus::kDetailsAskedSinceStart;
        }
        count_running_comparison(range.couple(), true);
        running_.push_back(provider);
        provider_task_->add_provider(QelRefPtr<QelRunnableProvider>(provider.get()));
        --free;
      } else {
        record_error(code, QelError::get_thread_description().text);
      }
      if (reached) demand->progress_marker = reinterpret_cast<uintptr_t>(reached) | 1u;
    }
  }
}

DiffController::SAnnotatedTextAssociation* DiffController::association_of_key(uint64_t key) const {
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_)
    if (a->key == key) return a.get();
  return nullptr;
}

DiffController::SBuiltInDiffExcerpt& DiffController::built_in_excerpt(SAnnotatedTextAssociation& association,
                                                                      uint32_t couple) {
  for (SBuiltInDiffExcerpt& e : association.built_in_excerpts)
    if (e.couple == couple) {
      if (!e.changes) e.changes = new Seq::TChangeList;
      return e;
    }
  association.built_in_excerpts.push_back(SBuiltInDiffExcerpt{couple, new Seq::TChangeList, {}});
  return association.built_in_excerpts.back();
}

DiffController::SDependentDiffExcerpt& DiffController::dependent_excerpt(SAnnotatedTextAssociation& association,
                                                                        uint32_t master) {
  for (SDependentDiffExcerpt& e : association.dependent_excerpts)
    if (e.master == master) {
      if (!e.changes) e.changes = new Seq::TChangeList;
      return e;
    }
  association.dependent_excerpts.push_back(SDependentDiffExcerpt{master, new Seq::TChangeList, {}});
  return association.dependent_excerpts.back();
}

DiffController::SDiffRangeStatuses& DiffController::range_statuses(const SComparisonRange& range) {
  auto* association = const_cast<SAnnotatedTextAssociation*>(range.association);
  const int32_t master = range.couple() < couples_.size() ? couples_[range.couple()].master : -1;
  if (range.dependent() && master >= 0) return dependent_excerpt(*association, uint32_t(master)).statuses;
  return built_in_excerpt(*association, range.couple()).statuses;
}

bool DiffController::find_next_range(SAnnotatedDemandForDifferences& demand, SComparisonRange& range,
                                     SPositionedTextItem::Coordinate*& reached) {
  reached = &demand.end;
  if (demand.couple >= couples_.size()) return false;
  const SFilesPair& pair = couples_[demand.couple];
  if (pair.is_free()) return false;
  const SPositionedTextItem::Coordinate* marker = demand.progress_coordinate();
  const uint64_t from = SPositionedTextItem::position_of(marker ? *marker : demand.begin);
  const uint64_t to = SPositionedTextItem::position_of(demand.end);
  const int32_t file_number = demand.file;
  // The applicable associations met on the demand's file, in position order.
  std::vector<SAnnotatedTextAssociation*> met;
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    if (!a->has_applicable_side(file_number)) continue;
    const SPositionRange r = get_side_range(*a->side(file_number));
    if (r.end < from || r.start > to || (r.start == to && to > from)) continue;
    met.push_back(a.get());
  }
  std::stable_sort(met.begin(), met.end(), [&](const SAnnotatedTextAssociation* x, const SAnnotatedTextAssociation* y) {
    return get_side_range(*x->side(file_number)).start < get_side_range(*y->side(file_number)).start;
  });
  for (SAnnotatedTextAssociation* a : met) {
    if ((a->flags & (STextAssociation::kNotCompared | STextAssociation::kIgnored)) != 0) continue;
    SBuiltInDiffExcerpt& excerpt = built_in_excerpt(*a, demand.couple);
    const SPositionRange side = get_side_range(*a->side(file_number));
    // With a master, the dependent excerpt's run is looked at first: one
    // that needs work is compared unless it asks for a whole comparison
    // (then the association needs none there); else the own run decides.
    SDependentDiffExcerpt* dependent = pair.master >= 0 ? &dependent_excerpt(*a, uint32_t(pair.master)) : nullptr;
    for (uint32_t run = 0; run < excerpt.statuses.count(); ++run) {
      const SDiffRangeStatus& status = excerpt.statuses.at(run);
      const uint64_t run_end = run + 1 < excerpt.statuses.count() ? excerpt.statuses.at(run + 1).start : side.end;
      if (run_end < from) continue;
      bool from_dependent = false;
      uint32_t word = status.status;
      if (dependent && run < dependent->statuses.count() && needs_work(dependent->statuses.at(run).status)) {
        if (dependent->statuses.at(run).status & SDiffRangeStatus::kWholeComparison) continue;
        from_dependent = true;
        word = dependent->statuses.at(run).status;
      }
      if (!from_dependent && !needs_work(word)) continue;
      range = SComparisonRange();
      range.association = a;
      range.set_couple(demand.couple, from_dependent);
      range.excerpt_index = run;
      range.status_flags = word;
      range.first_change = 0;
      range.end_change = from_dependent ? dependent->changes->count() : excerpt.changes->count();
      // The last run of the association: the search goes on after it.
      // After the association's last run the search goes on past it; else
      // it looks at the association again (runs in comparison are passed).
      if (run + 1 == excerpt.statuses.count())
        reached = &a->side(file_number)->end;
      else
        reached = const_cast<SPositionedTextItem::Coordinate*>(marker ? marker : &demand.begin);
      return true;
    }
  }
  return false;
}

void DiffController::build_side_inputs(const SComparisonRange& range, SSideInput sides[2]) {
  const SFilesPair& pair = couples_[range.couple()];
  const int32_t files[2] = {pair.first_file, pair.second_file};
  for (int s = 0; s < 2; ++s) {
    SSideInput& side = sides[s];
    side = SSideInput();
    side.association = range.association;
    if (range.association->has_applicable_side(files[s])) {
      side.start = &range.association->side(files[s])->begin;
      side.end = &range.association->side(files[s])->end;
    }
    if (algorithms_controller_)
      algorithms_controller_->get_impoverishments(*range.association, files[s], side.impoverishments);
    const bool closed = !side.impoverishments.empty() && side.impoverishments.back().key == -1 &&
                        !side.impoverishments.back().filter;
    if (!closed) side.impoverishments.emplace_back();
    side.algorithm_code = range.association->category;
  }
}

// --- results ---------------------------------------------------------------------

void DiffController::remove_provider(size_t index) {
  if (index >= running_.size()) return;
  const QelRefPtr<ComparisonTasksProvider> provider = running_[index];
  const SComparisonRange& range = provider->range();
  if (range.association && range.couple() < couples_.size()) {
    SDiffRangeStatuses& statuses = range_statuses(range);
    if (range.excerpt_index < statuses.count()) {
      SDiffRangeStatus& run = statuses.at(range.excerpt_index);
      run.status &= ~SDiffRangeStatus::kInComparison;
      // A failed comparison is not started again by itself: its error is
      // listed, and a new invalidation or edit asks again.
      if (provider->result_space().is_aborted() && !provider->is_stopping()) finish_run(run);
    }
    ask_again_for_work_left(range);
  }
  count_running_comparison(range.couple(), false);
  running_.erase(running_.begin() + ptrdiff_t(index));
}

void DiffController::ask_again_for_work_left(const SComparisonRange& range) {
  if (!range.association || range.couple() >= couples_.size() || couples_[range.couple()].is_free()) return;
  const SDiffRangeStatuses& statuses = range_statuses(range);
  if (range.excerpt_index >= statuses.count()) return;
  const uint32_t status = statuses.at(range.excerpt_index).status;
  if (!needs_work(status) || (status & SDiffRangeStatus::kDetailsAskedSinceStart) == 0) return;
  const SFilesPair& pair = couples_[range.couple()];
  const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
  activate_demands_in_couple_range(range.couple(), get_couple_ranges(*range.association, files).data());
}

void DiffController::count_running_comparison(uint32_t couple, bool started) {
  if (couple >= couples_.size()) return;
  const SFilesPair& pair = couples_[couple];
  for (const int32_t f : {pair.first_file, pair.second_file}) {
    SFileInformation* info = file(f);
    if (!info) continue;
    if (started) {
      ++info->running_comparisons;
      info->pending_edits.in_use = true;
    } else if (info->running_comparisons > 0) {
      --info->running_comparisons;
    }
  }
}

void DiffController::release_edit_logs() {
  for (const std::unique_ptr<SFileInformation>& info : files_) {
    if (!info || info->running_comparisons != 0) continue;
    info->pending_edits.actions.clear();
    info->pending_edits.combined = SAction();
    info->pending_edits.in_use = false;
  }
}

bool DiffController::take_results(std::vector<SResult>& results) {
  results.clear();
  const int64_t now = now_ms();
  bool keyed = false;
  uint32_t key = 0;
  for (size_t i = 0; i < running_.size();) {
    ComparisonTasksProvider& provider = *running_[i];
    if (keyed && provider.range().couple() != key) {
      ++i;
      continue;
    }
    const bool finished = provider.is_finished();
    if (!finished) {
      if (now < saturating_add(provider.last_result_time(), intermediate_results_delay_)) {
        ++i;
        continue;
      }
      provider.set_last_result_time(now);
    }
    if (provider.result_space().is_aborted()) {
      remove_provider(i);
      continue;
    }
    std::vector<Seq::ResultSpace::SDrainedZone> drained;
    // A comparison that still runs gives what it settled so far.
    const bool intermediate = !finished && !provider.result_space().completion_fired();
    if (intermediate ? provider.result_space().take_settled(drained) : provider.result_space().drain(drained, false)) {
      for (Seq::ResultSpace::SDrainedZone& zone : drained) {
        SResult result;
        result.range = provider.range();
        result.batch = zone.zone;
        result.changes = std::move(zone.leaves);
        result.intermediate = intermediate;
        results.push_back(std::move(result));
      }
      if (!drained.empty() && !keyed) {
        keyed = true;
        key = provider.range().couple();
      }
    }
    if (finished)
      remove_provider(i);
    else
      ++i;
  }
  return !results.empty();
}

bool DiffController::apply_result(SResult& result) {
  const SFilesPair& pair = couples_[result.range.couple()];
  const int32_t files[2] = {pair.first_file, pair.second_file};
  bool replayed = false;
  Seq::TChangeList working;
  for (int side = 0; side < 2; ++side) {
    const SFileInformation* info = file(files[side]);
    if (!info) continue;
    const SEditLog& log = info->pending_edits;
    // Every result is kept: the edits made since its range started are
    // replayed on its changes, in the order they were made.
    const size_t first = std::min<size_t>(result.range.logged_edits[side], log.actions.size());
    if (first == log.actions.size()) continue;
    result.edited_since = true;
    if (!replayed) {
      for (const Seq::SChange& c : result.changes) working.append(c);
      replayed = true;
    }
    for (size_t i = first; i < log.actions.size(); ++i)
      result.touched_by_edits |= apply_edit(side, log.actions[i], result, working);
  }
  if (replayed) {
    result.changes.clear();
    for (uint32_t i = 0; i < working.count(); ++i) result.changes.push_back(working.item(i));
  }
  return true;
}

bool DiffController::apply_edit(int side, const SAction& action, SResult& result, Seq::TChangeList& changes) {
  if (action.removed == 0 && action.inserted == 0) return false;
  Seq::SRange2& batch = result.batch;
  const uint64_t action_end = action.position + action.removed;
  // Where the edit ends beside the batch: -1 before it, 1 after it, else 0.
  int at_end = action_end > batch.end[side] ? 1 : 0;
  // With an anchor still there, where it lies beside the association's
  // boundaries on the file decides: before its start (the start itself
  // excepted) -1, after its end 1, else 0.
  const int32_t file_number =
      side == 0 ? couples_[result.range.couple()].first_file : couples_[result.range.couple()].second_file;
  const SPositionedTextItem::Coordinate* anchor = resolve_anchor(file_number, action.anchor);
  const SAnnotatedTextAssociationSide* own =
      result.range.association ? result.range.association->side(file_number) : nullptr;
  if (anchor && own) {
    if (anchor != &own->begin && comes_before(file_number, *anchor, own->begin))
      at_end = -1;
    else if (anchor != &own->end && comes_before(file_number, own->end, *anchor))
      at_end = 1;
    else
      at_end = 0;
  }
  const Seq::SSplice edit{action.position, action.removed, action.inserted};
  const uint32_t range[2] = {0, changes.count()};
  Seq::SReplaceResult replaced;
  uint32_t removal_point = 0, insertion_point = 0;
  Seq::SRange2 zone;
  changes.replace_for_edit(side, edit, range, at_end, batch, replaced, removal_point, insertion_point, zone);
  changes.splice_positions(side, edit, removal_point, insertion_point);
  // The batch's limits on the side move with the edit: a limit at or after
  // the removed stretch's end by the difference of the lengths, one inside
  // it to the inserted stretch's start (its end for the batch's end). Units
  // inserted at the batch's start join it, as the changes see them.
  const int64_t delta = int64_t(action.inserted) - int64_t(action.removed);
  auto moved = [&](uint64_t x, bool is_end) {
    if (!is_end && action.removed == 0 && x == action.position) return x;
    if (x >= action_end) return uint64_t(int64_t(x) + delta);
    if (x <= action.position) return x;
    return is_end ? action.position + action.inserted : action.position;
  };
  const bool inside = action.position < batch.end[side] && action_end > batch.start[side];
  batch.start[side] = moved(batch.start[side], false);
  batch.end[side] = moved(batch.end[side], true);
  return inside || replaced.removed != 0 || replaced.inserted != 0;
}

void DiffController::update_couple(SResult& result) {
  auto* association = const_cast<SAnnotatedTextAssociation*>(result.range.association);
  const uint32_t couple = result.range.couple();
  SBuiltInDiffExcerpt& excerpt = built_in_excerpt(*association, couple);
  uint32_t span[2] = {0, 0};
  SDiffRangeStatuses& statuses = range_statuses(result.range);
  SDiffRangeStatus* run =
      result.range.excerpt_index < statuses.count() ? &statuses.at(result.range.excerpt_index) : nullptr;
  if (!replacement_span(*excerpt.changes, result.batch, span)) {
    // The zone cuts a change. A run of the couple's own list is compared
    // whole again (a batch taken while its comparison runs waits for the
    // whole zone at its end); a dependent run, compared only through the
    // master's changes to detail, which an imposition made since its
    // comparison started has cut, details those again as they are now.
    if (run && !result.intermediate) {
      if (result.range.dependent() && !result.touched_by_edits && realign_dependent_result(result, excerpt, *run))
        return;
      if (result.range.dependent())
        run->status |= SDiffRangeStatus::kRedetail | SDiffRangeStatus::kDetailsAskedSinceStart;
      else
        run->mark_for_whole_comparison();
    }
    return;
  }
  if (result.intermediate) run = nullptr;
  std::vector<Seq::SChange> old;
  for (uint32_t i = span[0]; i < span[1]; ++i) old.push_back(excerpt.changes->item(i));
  CombStorage<Seq::SChange> fresh;
  for (const Seq::SChange& c : result.changes)
    if (fresh.push_back(c) == CombStorage<Seq::SChange>::npos) throw std::bad_alloc();
  if (run) finish_run(*run);
  // Edits met the compared stretch: its changes there are to be compared
  // again. A run of the couple's own list is compared whole; a dependent
  // run details again the master's changes there, which kept asking (a
  // whole comparison would wait for an imposition that may have come
  // already, while the comparison ran).
  if (run && result.touched_by_edits) {
    if (result.range.dependent())
      run->status |= SDiffRangeStatus::kRedetail | SDiffRangeStatus::kDetailsAskedSinceStart;
    else
      run->mark_for_whole_comparison();
  }
  if (old != result.changes) excerpt.changes->replace(span[0], span[1] - span[0], &fresh, nullptr);
  // Edits elsewhere in the run while it was compared left changes of their
  // own to detail: the run is not done with.
  if (run && result.edited_since && !result.range.dependent() && (run->status & kWorkFlags) == 0) {
    for (uint32_t i = 0; i < excerpt.changes->count(); ++i) {
      const Seq::SChange c = excerpt.changes->item(i);
      if (c.needs_details() && std::find(result.changes.begin(), result.changes.end(), c) == result.changes.end()) {
        run->status |= SDiffRangeStatus::kRedetail;
        break;
      }
    }
  }
  if (old == result.changes) return;
  const std::array<SPositionRange, 2> ranges = change_span(old, result.changes);
  std::vector<SNewDifferencesEvent> records{
      SNewDifferencesEvent{association, couple, ranges[0].start, ranges[0].end, ranges[1].start, ranges[1].end}};
  report_batch(records);
  activate_demands_in_couple_range(couple, ranges.data());
}

bool DiffController::realign_dependent_result(SResult& result, SBuiltInDiffExcerpt& excerpt, SDiffRangeStatus& run) {
  auto* association = const_cast<SAnnotatedTextAssociation*>(result.range.association);
  const uint32_t couple = result.range.couple();
  if (couple >= couples_.size() || couples_[couple].master < 0) return false;
  Seq::TChangeList& master = *dependent_excerpt(*association, uint32_t(couples_[couple].master)).changes;
  Seq::TChangeList& own = *excerpt.changes;
  const Seq::SRange2& batch = result.batch;
  // The batch is still one of the master's changes to detail: the result is
  // what detailing it gives now (no edit met it since). Otherwise the
  // master's changes moved on, and the run details them again as they are.
  uint32_t at[2] = {0, 0};
  meeting_span(master, batch, at);
  if (at[1] - at[0] != 1) return false;
  const Seq::SChange detailed = master.item(at[0]);
  if (!detailed.needs_details() || detailed.start != batch.start || detailed.end != batch.end) return false;
  // Widened until neither list has a change that crosses the zone's limits.
  const Seq::IChangeListConst& own_view = own;
  const Seq::IChangeListConst& master_view = master;
  Seq::SRange2 zone = batch;
  for (bool widened = true; widened;) {
    widened = false;
    for (const Seq::IChangeListConst* list : {&own_view, &master_view}) {
      uint32_t span[2] = {0, 0};
      meeting_span(*list, zone, span);
      for (uint32_t i = span[0]; i < span[1]; ++i) {
        const Seq::SChange c = list->item(i);
        if (lies_inside(c, zone)) continue;
        zone = unite(zone, c);
        widened = true;
      }
    }
  }
  // The own list over the zone: the result in the batch; around it, each
  // master change with what the own list holds inside it (its details, or
  // itself), or the change itself when the own list cuts it, holds
  // nothing there or still asks for details. What the own list held of
  // such a change is lost: unless matched, it is detailed again (else it
  // would stay whole for good where its details were). Own changes
  // outside every master change go.
  std::vector<Seq::SChange> fresh;
  bool asks = false, placed = false;
  auto place_result = [&] {
    if (placed) return;
    fresh.insert(fresh.end(), result.changes.begin(), result.changes.end());
    placed = true;
  };
  uint32_t span[2] = {0, 0};
  meeting_span(master, zone, span);
  for (uint32_t i = span[0]; i < span[1]; ++i) {
    if (i == at[0]) {
      place_result();
      continue;
    }
    Seq::SChange c = master.item(i);
    if (i > at[0]) place_result();
    uint32_t inner[2] = {0, 0};
    bool kept = !c.needs_details() && replacement_span(own, c, inner) && inner[0] < inner[1];
    for (uint32_t k = inner[0]; kept && k < inner[1]; ++k) kept = !own.item(k).needs_details();
    if (kept) {
      for (uint32_t k = inner[0]; k < inner[1]; ++k) fresh.push_back(own.item(k));
      continue;
    }
    if (!c.ignored() && !c.needs_details() && c.start[0] < c.end[0] && c.start[1] < c.end[1]) {
      c.set_needs_details(true);
      master.set(i, c);
    }
    fresh.push_back(c);
    asks = asks || c.needs_details();
  }
  place_result();
  uint32_t replaced[2] = {0, 0};
  meeting_span(own, zone, replaced);
  CombStorage<Seq::SChange> stored;
  for (const Seq::SChange& c : fresh)
    if (stored.push_back(c) == CombStorage<Seq::SChange>::npos) throw std::bad_alloc();
  own.replace(replaced[0], replaced[1] - replaced[0], &stored, nullptr);
  update_master_excerpt(*association, couple, batch);
  finish_run(run);
  if (asks) run.status |= SDiffRangeStatus::kRedetail;
  std::vector<SNewDifferencesEvent> records{
      SNewDifferencesEvent{association, couple, zone.start[0], zone.end[0], zone.start[1], zone.end[1]}};
  report_batch(records);
  const SPositionRange ranges[2] = {{zone.start[0], zone.end[0]}, {zone.start[1], zone.end[1]}};
  activate_demands_in_couple_range(couple, ranges);
  return true;
}

void DiffController::update_master_excerpt(SAnnotatedTextAssociation& association, uint32_t couple,
                                           const Seq::SRange2& batch) {
  if (couple >= couples_.size() || couples_[couple].master < 0) return;
  const SFilesPair& pair = couples_[couple];
  const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
  const std::array<SPositionRange, 2> ranges = get_couple_ranges(association, files);
  SDependentDiffExcerpt& excerpt = dependent_excerpt(association, uint32_t(pair.master));
  // Only the changes the result detailed (inside its batch) are compared:
  // others imposed to compare since its range started keep asking.
  for (uint32_t i = first_change_not_before(*excerpt.changes, batch); i < excerpt.changes->count(); ++i) {
    Seq::SChange c = excerpt.changes->item(i);
    if (c.start[0] > batch.end[0] && c.start[1] > batch.end[1]) break;
    if (c.start[0] < ranges[0].start || c.end[0] > ranges[0].end || c.start[1] < ranges[1].start ||
        c.end[1] > ranges[1].end || !c.needs_details())
      continue;
    if (c.start[0] < batch.start[0] || c.end[0] > batch.end[0] || c.start[1] < batch.start[1] ||
        c.end[1] > batch.end[1])
      continue;
    c.set_needs_details(false);
    excerpt.changes->set(i, c);
  }
  // The runs over the batch need no more work.
  for (uint32_t run = 0; run < excerpt.statuses.count(); ++run) {
    const uint64_t start = excerpt.statuses.at(run).start;
    const uint64_t end = run + 1 < excerpt.statuses.count() ? excerpt.statuses.at(run + 1).start : ranges[0].end;
    if (end >= batch.start[0] && start <= batch.end[0]) finish_run(excerpt.statuses.at(run));
  }
}

void DiffController::integrate_results() {
  std::vector<SResult> results;
  while (take_results(results)) {
    for (SResult& result : results) {
      if (!result.range.association || result.range.couple() >= couples_.size()) continue;
      auto* association = const_cast<SAnnotatedTextAssociation*>(result.range.association);
      if (apply_result(result)) {
        // The master's changes are detailed only where the couple's list
        // takes the result: a batch that cuts one of its changes is not,
        // nor one edits met while it was compared (its changes there were
        // not read as they are now).
        uint32_t span[2] = {0, 0};
        if (couples_[result.range.couple()].master >= 0 && !result.touched_by_edits &&
            replacement_span(*built_in_excerpt(*association, result.range.couple()).changes, result.batch, span))
          update_master_excerpt(*association, result.range.couple(), result.batch);
        update_couple(result);
        ask_again_for_work_left(result.range);
      } else {
        SDiffRangeStatuses& statuses = range_statuses(result.range);
        if (result.range.excerpt_index < statuses.count())
          statuses.at(result.range.excerpt_index).mark_for_whole_comparison();
        const SFilesPair& pair = couples_[result.range.couple()];
        const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
        activate_demands_in_couple_range(result.range.couple(), get_couple_ranges(*association, files).data());
      }
    }
  }
  // The results of every ended comparison are in: the logs of files that no
  // comparison reads any more start afresh.
  release_edit_logs();
}

}  // namespace Qel::Differentiation::DynamicText
