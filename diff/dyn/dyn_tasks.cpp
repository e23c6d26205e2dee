/*
 * Compares the two sides of a couple in two stages: each side's text is filtered and prepared,
 * then windows of it are run through diff algorithms. PreparationTasksProvider::prepare_couple
 * reuses or creates the inputs, submits the preparation tasks and registers them as dependencies.
 * ComparisonTasksProvider::start then fills a result space with the changes to work on, and its
 * take_next turns the open requests of that space into comparison tasks once the dependencies have
 * ended. Every comparison task reports back to the same result space, whose events wake the
 * waiting consumer until the space is complete or the provider is stopped.
 */
#include "diff/dyn/dyn_tasks.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_reparse_points.h"
#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_filtered_input.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

// Steady, so that intervals taken from it are not disturbed when the wall clock is set.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The code and text of the QelError just caught.
DiffController::SRecordedError caught(const QelError& error) {
  // The text comes from the thread's description and not from the error object, so this belongs at
  // the start of a catch block, before other code on the thread can raise another error.
  DiffController::SRecordedError out;
  out.code = error.code();
  out.text = QelError::get_thread_description().text;
  return out;
}

}  // namespace

void DiffController::SComparisonRange::set_couple(uint32_t couple, bool is_dependent) {
  // The index shares its word with the dependent flag. The check comes before the assignment, so a
  // rejected index leaves the old word as it was.
  if (couple > kCoupleMask) throw QelError(QEL_ERR_INCONSISTENT, u"couple index beyond 16 bits in a comparison range");
  couple_word = couple | (is_dependent ? kDependentFlag : 0);
}

// A side lacking either bound gives the default range, so callers need no check of their own.
SPositionRange DiffController::SSideInput::position_range() const {
  if (!start || !end) return {};
  return {SPositionedTextItem::position_of(*start), SPositionedTextItem::position_of(*end)};
}

// Defaulted here and not in the class body, so that the member-wise copy, move and destruction are
// generated in this one file.
DiffController::SPreparedInput::SPreparedInput() = default;
DiffController::SPreparedInput::SPreparedInput(const SPreparedInput&) = default;
DiffController::SPreparedInput::SPreparedInput(SPreparedInput&&) noexcept = default;
DiffController::SPreparedInput& DiffController::SPreparedInput::operator=(const SPreparedInput&) = default;
DiffController::SPreparedInput& DiffController::SPreparedInput::operator=(SPreparedInput&&) noexcept = default;
DiffController::SPreparedInput::~SPreparedInput() = default;

// Fills in just what the side lacks: a filtered input already there is kept, and so is a prepared
// one. That is how prepare_couple passes reused inputs through unchanged. A prepared input created
// here sets needs_preparation, which is also the result; the input cannot be compared until its
// prepare() has run.
bool DiffController::complete_side_input(int32_t file_number, SSideInput& side) {
  SFileInformation* info = file(file_number);
  // The side's own ranges: its range less the applicable sides nested in it.
  auto own = std::make_shared<std::vector<SPositionRange>>();
  // Without an association or without both bounds the list stays empty.
  if (side.association && side.start && side.end)
    static_cast<void>(get_own_ranges(*this, *side.association, file_number, *side.start, *side.end, *own));
  if (!side.filtered_input) {
    QelSmartPtr<Seq::TextImpoverishmentSeqInput> filtered(new Seq::TextImpoverishmentSeqInput);
    std::vector<Seq::STextImpoverishment> filters = side.impoverishments;
    const SPositionRange whole = side.position_range();
    // True unless the own ranges are exactly the side's range. For a side 0..100, own ranges
    // {0..40, 60..100} count as nested and {0..100} does not. An empty list counts as nested too,
    // except when the side itself is empty.
    const bool nested = !(own->size() == 1 && (*own)[0] == whole) && !(own->empty() && whole.start == whole.end);
    if (nested && filters.size() == 1 && !filters[0].filter && filters[0].key == -1) {
      // The nested sides are compared on their own: the text keeps only the
      // own ranges (the root over the file, its child the file's changes).
      std::vector<Seq::SRange1> keep;
      for (const SPositionRange& r : *own) keep.push_back({r.start, r.end});
      Seq::STextImpoverishment root;
      // An index into the filters: the root is appended after the caller's single filter, which
      // therefore stays at 0. This is why the branch requires exactly one filter.
      root.child = 0;
      root.restricted = 1;
      root.subset.assign_ranges(keep.data(), uint32_t(keep.size()));
      filters.push_back(std::move(root));
    }
    filtered->set_impoverishments(filters.data(), uint32_t(filters.size()));
    // Tasks read the text on pool threads while the file may be edited:
    // they get the text as it is now.
    const QelTextEnumerator::Ptr frozen = info && info->text_source ? info->text_source->snapshot() : nullptr;
    filtered->set_text(frozen.get(), coordinate_space_.get());
    side.filtered_input = filtered;
  }
  if (!side.prepared_input) {
    if (!algorithms_controller_) throw QelError(QEL_ERR_INCONSISTENT, u"no algorithms controller");
    // Three outcomes: a text input is used as it is, no input at all falls back to
    // TextFilteredInput, and an input of another type is an error, since it could not take the
    // filtered text as its source.
    const Seq::InputPtr given = algorithms_controller_->get_input(side.algorithm_code);
    QelSmartPtr<Seq::TextSeqInput> prepared(dynamic_cast<Seq::TextSeqInput*>(given.get()));
    if (given && !prepared)
      throw QelError(QEL_ERR_INCONSISTENT, u"the input of an algorithm code reads no text in complete_side_input");
    if (!prepared) prepared = new Seq::TextFilteredInput;
    side.ranges = own;
    prepared->set_source(side.filtered_input.get());
    if (info && side.association) {
      const ReparsePointsHandlerRef handler = reparse_points_handler(uint32_t(file_number), info->preparation,
                                                                     side.association->key);
      prepared->set_restart_states(handler.get());
    }
    side.prepared_input = prepared;
    side.needs_preparation = true;
  }
  return side.needs_preparation;
}

// --- the preparation task ------------------------------------------------------

DiffController::SPreparationTask::SPreparationTask(Seq::TextSeqInput* task_input, const Seq::SRange1& task_range)
    : dependencies(new QelRunnableDependencies(weak_reference())), input(task_input), range(task_range) {}

// Errors do not leave the task: they end up in result and failure, where
// ComparisonTasksProvider::equip finds them and fails the windows that depend on this side.
void DiffController::SPreparationTask::run(bool, bool& pending, QelRunnableBreaker* breaker) {
  pending = false;
  set_started();
  int32_t code = QEL_OK;
  // Joins the breaker of whoever runs the task with the task's own, so that prepare() has one
  // breaker to watch for both.
  EitherBreaker either(breaker, &stop_breaker);
  try {
    if (input) input->prepare(code, range, &either);
    // prepare() can report an error through the code without throwing, so the text is fetched on
    // this path as well.
    if (code >= QEL_ERR_FIRST) failure = QelError::get_thread_description().text;
  } catch (const QelError& error) {
    code = error.code();
    failure = QelError::get_thread_description().text;
  } catch (const std::bad_alloc&) {
    code = QEL_ERR_NO_MEMORY;
  }
  // The failure text is written before this release store and equip() loads the result with
  // acquire, so a reader that sees an error code also sees its text. The end is signalled last
  // because equip() skips preparations that have not ended.
  result.store(code, std::memory_order_release);
  signal_end();
}

// --- the comparison task -------------------------------------------------------

DiffController::SComparisonTask::SComparisonTask(DiffController* task_controller, const SComparisonRange& task_range,
                                                 Seq::ResultSpace* space)
    : controller(task_controller), range(task_range), result_space(space), progress(new Qel::NoLockProgress) {}

uint64_t DiffController::SComparisonTask::work_done() {
  return uint64_t(double(progress->get_position()) * item_ratio.load(std::memory_order_acquire));
}

// Prepares the sides that still need it, converts the window from text positions to input items
// and runs the algorithm. An error comes back as a code or as an exception; run() handles both.
int32_t DiffController::SComparisonTask::compare() {
  QelRunnableBreaker* space_breaker = result_space->get_breaker();
  int32_t status = QEL_OK;
  for (int s = 0; s < 2; ++s) {
    // Set by equip() for algorithms other than the couple's own. Their inputs are prepared here,
    // over the window alone and not over the whole side.
    if (!needs_preparation[s]) continue;
    // The error is built for its code and not thrown; run() takes the text from the thread's
    // description.
    if (!inputs[s]) return QelError(QEL_ERR_INCONSISTENT, u"comparison side without input").code();
    inputs[s]->prepare(status, Seq::SRange1{window.recorded_begin[s], window.recorded_end[s]}, space_breaker);
    if (status >= QEL_ERR_FIRST) return status;
  }
  if (!inputs[0] || !inputs[1] || !algorithm || !match_space)
    return QelError(QEL_ERR_INCONSISTENT, u"comparison task without algorithm or inputs").code();
  const Seq::CoordinateSpacePtr space0 = inputs[0]->get_coordinate_space();
  const Seq::CoordinateSpacePtr space1 = inputs[1]->get_coordinate_space();
  // The match space must know both coordinate spaces before it can convert the zone below. The two
  // local pointers hold the spaces until the algorithm has returned.
  match_space->set_inputs(space0.get(), space1.get());
  Seq::SRange2 zone{{{window.recorded_begin[0], window.recorded_begin[1]}},
                    {{window.recorded_end[0], window.recorded_end[1]}}};
  match_space->to_input_positions(zone);
  uint64_t items = 0, positions = 0;
  for (int s = 0; s < 2; ++s) {
    window.begin[s] = zone.start[s];
    window.end[s] = zone.end[s];
    items += zone.end[s] - zone.start[s];
    positions += window.recorded_end[s] - window.recorded_begin[s];
  }
  item_ratio.store(positions ? double(items) / double(positions) : 0.0, std::memory_order_release);
  // The progress runs up to the items of both sides together: windows of 10..30 and 12..20 after
  // the conversion give 20 + 8 = 28.
  progress->reset(items);
  Seq::Input* const pair[2] = {inputs[0].get(), inputs[1].get()};
  algorithm->run(&status, pair, window, *match_space, *result_space, progress.get(), space_breaker);
  return status;
}

// The runner's breaker is not used: compare() watches the breaker of the result space, so the
// provider's stop() reaches all its running tasks through one object. Whatever happens in
// compare(), the task must reach end_task() and signal_end().
void DiffController::SComparisonTask::run(bool, bool& pending, QelRunnableBreaker*) {
  pending = false;
  set_started();
  int32_t status = QEL_OK;
  SRecordedError failure;
  try {
    status = compare();
    if (status >= QEL_ERR_FIRST) failure = SRecordedError{status, QelError::get_thread_description().text};
  } catch (const QelError& error) {
    failure = caught(error);
    status = failure.code;
  } catch (const std::bad_alloc&) {
    status = failure.code = QEL_ERR_NO_MEMORY;
  }
  status_.store(status, std::memory_order_release);
  // Recorded before the end: whoever waits for the result space's
  // completion finds the error listed.
  if (status >= QEL_ERR_FIRST && status != QEL_ERR_CANCELED && controller) {
    // Running out of memory while recording loses the entry in the error list but must not keep
    // the task from ending below.
    try {
      controller->record_error(failure.code, failure.text);
    } catch (const std::bad_alloc&) {
    }
  }
  // Closes the window that take_next() took in this task's name; the flag tells the result space
  // that it failed.
  result_space->end_task(this, status >= QEL_ERR_FIRST);
  signal_end();
}

// --- the comparison provider --------------------------------------------------

DiffController::ComparisonTasksProvider::ComparisonTasksProvider()
    : last_result_time_(now_ms()), result_space_(new Seq::ResultSpace) {
  range_.clear_status();
  // Held weakly through the signaler face's count block.
  const Seq::ResultSpace::ListenerRef self(static_cast<Seq::ResultSpace::Listener*>(this));
  // New requests and the completion both arrive in signal(), which just wakes the waiter. The next
  // take_next() finds out which of the two it was.
  result_space_->add_request_listener(self);
  result_space_->add_completion_listener(self);
}

DiffController::ComparisonTasksProvider::~ComparisonTasksProvider() {
  {
    QelLocker locker(lock_);
    locker.enter();
    // Dropped without being signalled; the end is announced by fire_end() alone.
    end_signalers_.clear();
    waiter_.reset();
  }
  dependencies_.reset();
  sides_[1] = SSideInput();
  sides_[0] = SSideInput();
  chain_.clear();
  result_space_.reset();
}

// Stores the couple's sides and range, then fills the result space either with one change over
// everything or with a stretch of an existing change list. A QelError is returned as its code,
// while std::bad_alloc passes through to the caller. Nothing is compared here: the work begins
// with the requests that take_next() takes.
int32_t DiffController::ComparisonTasksProvider::start(DiffController* controller, const SComparisonRange& range,
                                                       const SSideInput sides[2],
                                                       const QelRefPtr<QelRunnableDependencies>& dependencies,
                                                       const QelRefPtr<QelRunnable::Signaler>& end_signaler) {
  sides_[0] = sides[0];
  sides_[1] = sides[1];
  dependencies_ = dependencies;
  range_ = range;
  controller_ = controller;
  if (end_signaler) {
    QelLocker locker(lock_);
    locker.enter();
    // Kept as a weak reference, so the caller has to hold the signaler for as long as it wants to
    // hear of the end.
    end_signalers_.emplace_back(end_signaler.get());
  }
  try {
    // equip() later looks up the algorithm of each request in this chain by its code.
    controller->build_algorithm_chain(sides_[0].algorithm_code, true, chain_);
    const SPositionRange r0 = sides_[0].position_range();
    const SPositionRange r1 = sides_[1].position_range();
    if (range_.whole_comparison()) {
      Seq::TChangeList whole;
      Seq::SChange change({{r0.start, r1.start}}, {{r0.end, r1.end}}, false, 0, true);
      // The step through 16 bits keeps a negative code from filling the whole word: -1 becomes
      // 65535 and not 4294967295.
      change.set_diff_algo(uint32_t(uint16_t(sides_[0].algorithm_code)));
      // Keeps the low two bits of the chain's length, so a chain of 2 gives level 2 and one of 5
      // gives level 1.
      change.set_level(uint32_t(chain_.size()) & 3u);
      // append() reports failure through its index, which is turned into an exception here because
      // a result space filled from an empty list would have nothing to compare.
      if (whole.append(change) == Seq::kNoIndex) throw std::bad_alloc();
      result_space_->fill(whole, 0, whole.count());
    } else {
      const Seq::IChangeListConst* changes = nullptr;
      const SAnnotatedTextAssociation* a = range_.association;
      if (a && range_.dependent()) {
        // A couple index beyond the controller's couples gives -1, and with -1 no excerpt below
        // matches.
        const int32_t master = range_.couple() < controller->couples().size()
                                   ? controller->couples()[range_.couple()].master
                                   : -1;
        for (const SDependentDiffExcerpt& e : a->dependent_excerpts)
          if (master >= 0 && e.master == uint32_t(master) && e.changes) changes = e.changes.get();
      } else if (a) {
        for (const SBuiltInDiffExcerpt& e : a->built_in_excerpts)
          if (e.couple == range_.couple() && e.changes) changes = e.changes.get();
      }
      // Stands in when the range has no association or no excerpt matched, so that fill() still
      // gets a list.
      const Seq::NullChangeList none;
      result_space_->fill(changes ? *changes : none, range_.first_change, range_.end_change);
    }
  } catch (const QelError& error) {
    return error.code();
  }
  return QEL_OK;
}

bool DiffController::ComparisonTasksProvider::dependencies_ended() const {
  // Compares the counts as they stand now and does not rely on a notification, which may have come
  // while dependencies were still being registered: 1 ended of 2 registered is still false. No
  // dependencies at all count as ended.
  return !dependencies_ || dependencies_->ended_count() == dependencies_->registered_count();
}

// Gives the task its algorithm, match space and inputs for the requested code. A failed
// preparation of either side is thrown again with its own code and text, and take_next() then
// fails the window.
void DiffController::ComparisonTasksProvider::equip(SComparisonTask& task, uint32_t code) {
  for (const SSideInput& side : sides_) {
    SPreparationTask* preparation = side.preparation_task.get();
    if (!preparation || !preparation->is_ended()) continue;
    const int32_t prepared = preparation->result.load(std::memory_order_acquire);
    if (prepared >= QEL_ERR_FIRST) throw QelError(prepared, preparation->failure);
  }
  const SIdentifiedDiffAlgorithm& entry = find_in_chain(chain_, int32_t(code));
  task.algorithm = entry.algorithm;
  // Each task gets a match space of its own, since compare() binds it to the inputs of that task.
  entry.match_space->create_same_kind(task.match_space);
  // The couple's own algorithm shares the inputs that the preparation tasks made ready. Another
  // algorithm of the chain needs inputs of its own kind, built below over the same filtered text
  // and prepared later by compare().
  if (int32_t(code) == sides_[0].algorithm_code) {
    for (int s = 0; s < 2; ++s) {
      task.inputs[s] = sides_[s].prepared_input;
      task.needs_preparation[s] = false;
    }
    return;
  }
  auto* model = dynamic_cast<Seq::TextSeqInput*>(entry.input.get());
  for (int s = 0; s < 2; ++s) {
    // The chain's input serves as a model only and is cloned, so tasks running at the same time do
    // not share it. Without a text model the plain filtered input is used.
    QelSmartPtr<Seq::TextSeqInput> fresh = model ? model->clone() : nullptr;
    if (!fresh) fresh = new Seq::TextFilteredInput;
    fresh->set_source(sides_[s].filtered_input.get());
    task.inputs[s] = fresh;
    task.needs_preparation[s] = true;
  }
}

// Three outcomes: true with a task in `next`; false with `finished` unset, when the waiter is kept
// and will be signalled; false with `finished` set, once the space is complete or the provider was
// stopped.
bool DiffController::ComparisonTasksProvider::take_next(QelSmartPtr<QelRunnable>& next, bool& finished,
                                                        const QelRefPtr<QelRunnable::Signaler>& waiter) {
  finished = false;
  if (!stopping_.load(std::memory_order_acquire) && dependencies_ended()) {
    for (;;) {
      QelSmartPtr<SComparisonTask> task(new SComparisonTask(controller_, range_, result_space_.get()));
      uint32_t code = 0;
      // The task is created before a request is known because the request is taken in its name.
      // When none is open, the unused task is simply released.
      if (!result_space_->take_request(code, task->window, task.get())) break;
      try {
        equip(*task, code);
      } catch (const QelError& error) {
        // The window cannot be compared: it fails in the result space, which
        // drops the range's results.
        const SRecordedError failure = caught(error);
        if (controller_ && failure.code != QEL_ERR_CANCELED) controller_->record_error(failure.code, failure.text);
        result_space_->end_task(task.get(), true);
        continue;
      }
      next = QelSmartPtr<QelRunnable>(task.get());
      return true;
    }
    // No open request does not mean the end: tasks still running may lead to further ones, so the
    // completion decides.
    if (!result_space_->completion_fired()) {
      QelLocker locker(lock_);
      locker.enter();
      waiter_ = waiter;
      return false;
    }
  } else if (!stopping_.load(std::memory_order_acquire)) {
    {
      QelLocker locker(lock_);
      locker.enter();
      waiter_ = waiter;
    }
    // The last preparation's end wakes the waiter (at once when it came).
    // Dependencies that notified while they were still being registered
    // (an earlier preparation had ended by then) would wake it at once on
    // every request until the last one ends: the provider task's regular
    // requests find that end instead.
    if (dependencies_ && !dependencies_->has_all_ended())
      dependencies_->set_waiter(QelRunnable::WeakSignalerRef(waiter.get()));
    return false;
  }
  // Reached after completion as well as after a stop, and possibly more than once; fire_end() acts
  // on the first call alone.
  if (stopping_.load(std::memory_order_acquire)) result_space_->stop();
  finished = true;
  fire_end();
  return false;
}

void DiffController::ComparisonTasksProvider::fire_end() {
  QelLocker locker(lock_);
  locker.enter();
  // The exchange lets a single caller through. The list is then swapped out and signalled after
  // the unlock, so a signaler that calls back into the provider does not meet the held lock.
  // Signalers that no longer exist are skipped.
  if (end_fired_.exchange(true, std::memory_order_acq_rel)) return;
  std::vector<QelRunnable::WeakSignalerRef> taken;
  taken.swap(end_signalers_);
  locker.unlock();
  for (const QelRunnable::WeakSignalerRef& ref : taken)
    if (auto strong = ref.lock()) strong->signal(nullptr);
}

void DiffController::ComparisonTasksProvider::detach_consumer(const QelRefPtr<QelRunnable::Signaler>&) {
  // Carries the waiter's reference past the unlock, so that a last release, and whatever it
  // destroys, does not happen under the lock. The argument is not looked at: there is one waiter
  // at a time, and it is the one dropped.
  QelRefPtr<QelRunnable::Signaler> dropped;
  QelLocker locker(lock_);
  locker.enter();
  dropped = std::move(waiter_);
  waiter_.reset();
  locker.unlock();
}

void DiffController::ComparisonTasksProvider::signal(const Seq::ResultSpace::SResultSpaceEvent&) {
  QelLocker locker(lock_);
  locker.enter();
  // Copied under the lock and signalled outside it. The waiter stays registered, so later events
  // wake it again.
  QelRefPtr<QelRunnable::Signaler> waiter = waiter_;
  locker.unlock();
  if (waiter) waiter->signal(nullptr);
}

void DiffController::ComparisonTasksProvider::stop() {
  // Set first, so that a consumer woken at any point below already sees the stop. Running tasks
  // are then interrupted through the breaker, and the waiter is woken so that its next take_next()
  // reports the end; the end signalers fire there and not here.
  stopping_.store(true, std::memory_order_release);
  result_space_->set_active(false);
  if (auto* breaker = dynamic_cast<QelRunnableNoBreaker*>(result_space_->get_breaker()))
    breaker->set_keep_going(false);
  QelLocker locker(lock_);
  locker.enter();
  QelRefPtr<QelRunnable::Signaler> waiter = waiter_;
  locker.unlock();
  if (waiter) waiter->signal(nullptr);
}

// --- the preparation provider -------------------------------------------------

DiffController::PreparationTasksProvider::PreparationTasksProvider(DiffController* controller)
    : controller_(controller), runnable_list_(new QelRunnableList(false, true)) {
  // Never given back: the wait list's own count stays above 0 while the
  // provider lives.
  wait_list_.add_reference();
  // Links the two lists: prepare_couple() puts tasks into the wait list, and take_next() draws
  // them from the runnable list.
  wait_list_.set_listener(runnable_list_.get());
}

DiffController::PreparationTasksProvider::~PreparationTasksProvider() {
  // Late signals of tasks no longer reach the wait list being torn down.
  static_cast<void>(wait_list_.control_block()->strong_count.drop());
}

// Shrinking discards the cached inputs of the files cut off; growing adds empty entries and keeps
// the existing ones.
void DiffController::PreparationTasksProvider::set_file_count(uint32_t count) {
  try {
    while (preparation_.size() > count) preparation_.pop_back();
    preparation_.reserve(count);
    while (preparation_.size() < count) preparation_.push_back(std::make_unique<SFileTextPreparationInformation>());
  } catch (const std::bad_alloc&) {
    QelError::raise(QEL_ERR_NO_MEMORY);
  }
}

// Looks for a cached input for each side, lets complete_side_input() fill in the rest, and creates
// a task for each side that needs a new preparation. On the first pass it returns false when
// neither side needs one; the sides then have their inputs, but no task is set or registered.
// Otherwise it returns true, with unfinished earlier preparations registered as well.
bool DiffController::PreparationTasksProvider::prepare_couple(const SCouple& files, SSideInput sides[2],
                                                              const QelRefPtr<QelRunnableDependencies>& dependencies,
                                                              bool first_pass) {
  const uint32_t file_of[2] = {files.first, files.second};
  QelSmartPtr<SPreparationTask> pending[2];
  bool gets_new[2] = {false, false};
  for (int s = 0; s < 2; ++s) {
    SSideInput& side = sides[s];
    const SPositionRange range = side.position_range();
    if (file_of[s] < preparation_.size()) {
      std::vector<SPreparedInput>& prepared = preparation_[file_of[s]]->prepared;
      for (size_t i = 0; i < prepared.size(); ++i) {
        SPreparedInput& entry = prepared[i];
        // An entry fits only with the same association, range and algorithm code; the checks after
        // this one decide whether it is still usable.
        if (entry.association != side.association || entry.range != range || entry.code != side.algorithm_code)
          continue;
        // What was prepared from another generation of the text is stale.
        if (entry.generation != controller_->file_generation(int32_t(file_of[s]))) {
          // A stale entry whose task is still running stays listed, so that
          // stop_file_preparation() can reach it. After an erase the index steps back: at 0 it
          // wraps round, and the loop's increment brings it to 0 again, where the next entry now
          // is.
          if (!entry.task || entry.task->is_ended()) prepared.erase(prepared.begin() + ptrdiff_t(i--));
          continue;
        }
        // A preparation that ended stopped or failed leaves nothing to
        // reuse: its input was never made ready.
        if (entry.task && entry.task->is_ended() && !entry.task->succeeded()) {
          prepared.erase(prepared.begin() + ptrdiff_t(i));
          break;
        }
        side.filtered_input = entry.filtered_input;
        side.prepared_input = entry.prepared_input;
        // The side joins a preparation already under way instead of starting a second one for the
        // same text.
        if (entry.task && !entry.task->is_ended()) pending[s] = entry.task;
        break;
      }
    }
    const bool needs = controller_->complete_side_input(int32_t(file_of[s]), side);
    gets_new[s] = needs && !pending[s];
  }
  if (first_pass && !gets_new[0] && !gets_new[1]) return false;
  QelSmartPtr<SPreparationTask> fresh[2];
  for (int s = 0; s < 2; ++s) {
    SSideInput& side = sides[s];
    if (gets_new[s]) {
      const SPositionRange range = side.position_range();
      QelSmartPtr<SPreparationTask> task(new SPreparationTask(side.prepared_input.get(), {range.start, range.end}));
      if (file_of[s] >= preparation_.size()) set_file_count(file_of[s] + 1);
      SPreparedInput entry;
      entry.association = side.association;
      entry.range = range;
      entry.code = side.algorithm_code;
      // Stamps the entry with the text's current generation; once the file moves on, the lookup
      // above treats the entry as stale.
      entry.generation = controller_->file_generation(int32_t(file_of[s]));
      entry.filtered_input = side.filtered_input;
      entry.prepared_input = side.prepared_input;
      entry.task = task;
      preparation_[file_of[s]]->prepared.push_back(std::move(entry));
      pending[s] = fresh[s] = task;
    }
    // Null when the reused input was already prepared; equip() then has no result to check for
    // this side.
    side.preparation_task = pending[s];
  }
  // The new tasks are registered before any of them is submitted, and
  // before the earlier ones: a task that ended before the last one was
  // registered would make the dependencies notify their end too early.
  if (dependencies) {
    for (int s = 0; s < 2; ++s)
      if (fresh[s]) dependencies->add(fresh[s].get(), false);
    for (int s = 0; s < 2; ++s)
      if (pending[s] && !fresh[s]) dependencies->add(pending[s].get(), false);
  }
  // Submitted last, when the cache entries and the dependencies are in place, because a task may
  // start and end as soon as it is submitted.
  for (int s = 0; s < 2; ++s)
    if (fresh[s]) wait_list_.add(QelSmartPtr<QelRunnable>(fresh[s].get()), &QelRunnable::add_ready_signaler);
  return true;
}

// Asks the unfinished preparations of one file, or of all files for -1, to stop, without waiting
// for them. `count` is added to and not reset, so a caller can sum over several calls and knows
// how many ends to expect.
void DiffController::PreparationTasksProvider::stop_file_preparation(
    int32_t file, const QelRefPtr<QelRunnable::Signaler>& end_signaler, uint32_t& count) {
  for (size_t f = 0; f < preparation_.size(); ++f) {
    if (file != -1 && size_t(file) != f) continue;
    for (SPreparedInput& entry : preparation_[f]->prepared) {
      if (!entry.task || entry.task->is_ended()) continue;
      entry.task->request_stop();
      if (end_signaler) entry.task->add_end_signaler(QelRunnable::WeakSignalerRef(end_signaler.get()));
      ++count;
    }
  }
}

void DiffController::PreparationTasksProvider::forget_file(int32_t file) {
  // Drops the cache entries and does not ask their tasks to stop; a file number outside the table
  // is ignored.
  if (file >= 0 && size_t(file) < preparation_.size()) preparation_[size_t(file)]->prepared.clear();
}

void DiffController::PreparationTasksProvider::forget_association(const SAnnotatedTextAssociation* association) {
  for (const auto& info : preparation_) {
    auto& prepared = info->prepared;
    // Associations are matched by identity, as in prepare_couple(), and are looked for in every
    // file's list.
    prepared.erase(std::remove_if(prepared.begin(), prepared.end(),
                                  [&](const SPreparedInput& e) { return e.association == association; }),
                   prepared.end());
  }
}

void DiffController::PreparationTasksProvider::forget_around(int32_t file, const SPositionRange& range) {
  // An empty or reversed range drops nothing.
  if (file < 0 || size_t(file) >= preparation_.size() || range.start >= range.end) return;
  auto& prepared = preparation_[size_t(file)]->prepared;
  prepared.erase(std::remove_if(prepared.begin(), prepared.end(),
                                [&](const SPreparedInput& e) {
                                  // Ranges that merely touch do not overlap: for 20..30, an entry
                                  // over 10..20 stays and one over 15..25 goes.
                                  return e.range.start < range.end && range.start < e.range.end;
                                }),
                 prepared.end());
}

bool DiffController::PreparationTasksProvider::take_next(QelSmartPtr<QelRunnable>& next, bool& finished,
                                                         const QelRefPtr<QelRunnable::Signaler>& waiter) {
  return runnable_list_->take_next(next, finished, waiter);
}

void DiffController::PreparationTasksProvider::detach_consumer(const QelRefPtr<QelRunnable::Signaler>& waiter) {
  runnable_list_->detach_consumer(waiter);
}

}  // namespace Qel::Differentiation::DynamicText
