// The comparison and preparation providers on the controller's own pool: a
// range of two real files compared through the provider task as the
// controller does it (positional changes against cmp -l, the hash-based
// diff rebuilding the second file of an edited pair), dependencies that gate
// the first task, stops and failures, both passes of prepare_couple, and a
// stop that reaches a preparation at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "diff/seq/seq_filtered_input.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_text_enumerator.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using dyntest::ascii_of;
using dyntest::cmp_l;
using dyntest::text_of;
namespace fs = std::filesystem;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Clock = std::chrono::steady_clock;
using Side = DiffController::SAnnotatedTextAssociationSide;
using Association = DiffController::SAnnotatedTextAssociation;
using Provider = DiffController::ComparisonTasksProvider;
using Preparation = DiffController::PreparationTasksProvider;
using SideInput = DiffController::SSideInput;
using Range = DiffController::SComparisonRange;

constexpr int32_t kWaiting = 3;    // an algorithm that runs until it is stopped
constexpr int32_t kFailing = 4;    // an algorithm that fails with QEL_ERR_MALFORMED
constexpr int32_t kSplitting = 5;  // writes one change to detail with kRecording
constexpr int32_t kRecording = 6;  // records the inputs it was given

// Runs until its breaker stops it (10 s at most).
class WaitingAlgorithm final : public Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Seq::Input* const*, const Seq::SComparedZone&, Seq::IMatchSpace&, Seq::IResultSpace&,
               Qel::IProgressW*, QelRunnableBreaker* breaker) override {
    started = true;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < limit && breaker->keep_going()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *result = breaker->keep_going() ? QEL_OK : QEL_ERR_CANCELED;
    return result;
  }
  std::atomic<bool> started{false};
};

class FailingAlgorithm final : public Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Seq::Input* const*, const Seq::SComparedZone&, Seq::IMatchSpace&, Seq::IResultSpace&,
               Qel::IProgressW*, QelRunnableBreaker*) override {
    *result = QelError(QEL_ERR_MALFORMED, u"unreadable window").code();
    return result;
  }
};

// Stores the window back as one change to detail with kRecording.
class SplittingAlgorithm final : public Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Seq::Input* const* inputs, const Seq::SComparedZone& zone, Seq::IMatchSpace&,
               Seq::IResultSpace& space, Qel::IProgressW*, QelRunnableBreaker*) override {
    seen[0] = inputs[0];
    seen[1] = inputs[1];
    Seq::SChange change({{zone.recorded_begin[0], zone.recorded_begin[1]}},
                        {{zone.recorded_end[0], zone.recorded_end[1]}}, false, 0, true);
    change.set_diff_algo(uint32_t(kRecording));
    static_cast<void>(space.store_changes(zone, QelConstIArrayDesc<Seq::SChange>(&change, 1), nullptr, nullptr));
    *result = QEL_OK;
    return result;
  }
  Seq::Input* seen[2] = {nullptr, nullptr};
};

class RecordingAlgorithm final : public Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Seq::Input* const* inputs, const Seq::SComparedZone& zone, Seq::IMatchSpace&,
               Seq::IResultSpace&, Qel::IProgressW*, QelRunnableBreaker*) override {
    seen[0] = inputs[0];
    seen[1] = inputs[1];
    window = zone;
    *result = QEL_OK;
    return result;
  }
  Seq::Input* seen[2] = {nullptr, nullptr};
  Seq::SComparedZone window;
};

// A filtered input that counts its preparations; with `hold`, a preparation
// waits for its breaker (10 s at most); with `fail`, it fails. Its clones
// count into the same counter.
class CountingInput final : public Seq::TextSeqInput {
 public:
  explicit CountingInput(std::shared_ptr<std::atomic<int>> counter = std::make_shared<std::atomic<int>>(0))
      : prepared(std::move(counter)), inner_(new Seq::TextFilteredInput) {}
  QelTextEnumerator::Ptr get_text() override { return inner_->get_text(); }
  uint32_t item_width() override { return inner_->item_width(); }
  Seq::CoordinateSpacePtr get_coordinate_space() override { return inner_->get_coordinate_space(); }
  void set_source(Seq::Input* source) override { inner_->set_source(source); }
  void set_text(QelTextEnumerator* text, Seq::ICoordinateSpace* parent) override { inner_->set_text(text, parent); }
  uint32_t input_kind() override { return 2; }
  QelSmartPtr<Seq::TextSeqInput> clone() override {
    auto* copy = new CountingInput(prepared);
    copy->hold = hold;
    copy->fail = fail;
    return QelSmartPtr<Seq::TextSeqInput>(copy);
  }
  void prepare(int32_t& result, const Seq::SRange1& range, QelRunnableBreaker* breaker) override {
    started = true;
    if (fail) {
      result = QelError(QEL_ERR_MALFORMED, u"unreadable side").code();
      return;
    }
    if (hold) {
      const auto limit = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < limit && breaker->keep_going()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!breaker->keep_going()) {
        result = QEL_ERR_CANCELED;
        return;
      }
    }
    ++*prepared;
    inner_->prepare(result, range, breaker);
  }
  std::shared_ptr<std::atomic<int>> prepared;
  std::atomic<bool> started{false};
  bool hold = false;
  bool fail = false;

 private:
  QelSmartPtr<Seq::TextFilteredInput> inner_;
};

// The document's answer for code 0 (the binary comparison's choice) and the
// test codes above; counts its requests.
class Owner final : public AlgorithmsController {
 public:
  void get_detailing_algorithms(int32_t code, std::vector<int32_t>& codes) override {
    codes.clear();
    if (code == kSplitting) codes.push_back(kRecording);
  }
  void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t code,
                                     Seq::MatchSpacePtr& match_space) override {
    ++asked[code];
    match_space = new Seq::IndirectMatchSpace;
    if (code == kWaiting) algorithm = waiting.get();
    else if (code == kFailing) algorithm = new FailingAlgorithm;
    else if (code == kSplitting) algorithm = splitting.get();
    else if (code == kRecording) algorithm = recording.get();
    else Seq::choose_binary_algorithm(options, algorithm, match_space);
  }
  Seq::InputPtr get_input(int32_t code) override {
    if (code == kRecording) return Seq::InputPtr(new CountingInput(detail_prepared));
    if (!counting) return {};
    auto* input = new CountingInput(prepared);
    input->hold = hold;
    input->fail = fail;
    last_input = input;
    return Seq::InputPtr(input);
  }

  Seq::SBinaryAlgorithmOptions options;
  bool counting = false;
  bool hold = false;
  bool fail = false;
  std::shared_ptr<std::atomic<int>> prepared = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> detail_prepared = std::make_shared<std::atomic<int>>(0);
  CountingInput* last_input = nullptr;
  std::map<int32_t, int> asked;
  QelSmartPtr<WaitingAlgorithm> waiting{new WaitingAlgorithm};
  QelSmartPtr<SplittingAlgorithm> splitting{new SplittingAlgorithm};
  QelSmartPtr<RecordingAlgorithm> recording{new RecordingAlgorithm};
};

// A controller of two files, one couple and one association over both whole
// files, with the controller's pool (2 threads), its provider task and its
// preparation provider.
struct Rig {
  // Without `pooled`, the providers are asked by the test itself.
  Rig(const std::string& first, const std::string& second, int32_t category = 0, bool pooled = true)
      : bytes{first, second} {
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < 2; ++f) controller.add_file(f).text_source = text_of(bytes[f]);
    controller.add_couple_slot(SCouple{0, 1});
    association = &place(0, bytes[0].size(), 0, bytes[1].size(), category);
    provider_task = new QelRunnableProviderTask(pool.get(), std::max(1u, std::thread::hardware_concurrency()), false);
    pool->submit(QelSmartPtr<QelRunnable>(provider_task.get()));
    preparation = new Preparation(&controller);
    preparation->set_file_count(2);
    if (pooled) provider_task->add_provider(QelRefPtr<QelRunnableProvider>(preparation.get()));
  }
  ~Rig() {
    provider_task->finish();
    pool->request_stop();
  }

  // An association with a side on each file, in the controller's list.
  Association& place(uint64_t b0, uint64_t e0, uint64_t b1, uint64_t e1, int32_t category) {
    controller.associations().push_back(std::make_unique<Association>(2));
    Association& a = *controller.associations().back();
    a.key = controller.new_object_key();
    a.category = int16_t(category);
    const uint64_t limits[2][2] = {{b0, e0}, {b1, e1}};
    for (uint32_t f = 0; f < 2; ++f) {
      auto* side = new Side();
      side->key = a.key;
      side->begin.set_absolute_position(int64_t(limits[f][0]));
      side->end.set_absolute_position(int64_t(limits[f][1]));
      a.set_side(f, side);
      controller.file(int32_t(f))->segmentation.register_coordinate(side->begin);
      controller.file(int32_t(f))->segmentation.register_coordinate(side->end);
    }
    a.built_in_excerpts.push_back(DiffController::SBuiltInDiffExcerpt{0, new Seq::TChangeList, {}});
    return a;
  }

  void sides_of(const Association& a, SideInput sides[2]) const {
    for (int s = 0; s < 2; ++s) {
      sides[s] = SideInput();
      sides[s].association = &a;
      sides[s].start = &a.side(s)->begin;
      sides[s].end = &a.side(s)->end;
      sides[s].impoverishments.emplace_back();
      sides[s].algorithm_code = a.category;
    }
  }

  Range whole_range(const Association& a) const {
    Range range;
    range.association = &a;
    range.set_couple(0, false);
    range.status_flags = DiffController::SDiffRangeStatus::kWholeComparison;
    return range;
  }

  // Prepares the range's sides (second pass) and starts its provider on the
  // provider task.
  QelRefPtr<Provider> start(const Range& range, SideInput sides[2], bool add = true) {
    QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
    EXPECT_TRUE(preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, false));
    QelRefPtr<Provider> provider(new Provider);
    EXPECT_EQ(provider->start(&controller, range, sides, dependencies, QelRefPtr<QelRunnable::Signaler>(ends.get())),
              QEL_OK);
    if (add) provider_task->add_provider(QelRefPtr<QelRunnableProvider>(provider.get()));
    return provider;
  }

  QelRefPtr<Provider> start_whole(const Association& a) {
    SideInput sides[2];
    sides_of(a, sides);
    return start(whole_range(a), sides);
  }

  // Takes the next ready preparation and runs it here (without the pool).
  void run_preparation(const QelRefPtr<QelRunnable::Signaler>& waiter) {
    QelSmartPtr<QelRunnable> task;
    bool exhausted = false;
    ASSERT_TRUE(preparation->take_next(task, exhausted, waiter));
    bool pending = true;
    task->run(true, pending, nullptr);
  }

  // Waits (30 s at most) until the provider's end fired and its signal
  // reached the end signaler. The flag is set just before the signal goes
  // out, so the signal is taken here too: a later look finds no second one.
  static bool wait_end(Provider& provider, QelSemaphoreRunnableEndSignaler& ends) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    bool signalled = false;
    while (!signalled || !provider.end_fired()) {
      if (Clock::now() > limit) return false;
      if (ends.semaphore().acquire(100) == QEL_OK) signalled = true;
    }
    return true;
  }
  bool wait_end(Provider& provider) { return wait_end(provider, *ends); }

  static std::vector<Seq::SChange> leaves(Provider& provider) {
    std::vector<Seq::ResultSpace::SDrainedZone> drained;
    EXPECT_TRUE(provider.result_space().drain(drained, false));
    std::vector<Seq::SChange> out;
    for (const auto& z : drained) out.insert(out.end(), z.leaves.begin(), z.leaves.end());
    return out;
  }

  std::vector<std::string> cmp_lines(const std::vector<Seq::SChange>& changes) const {
    return dyntest::cmp_lines(changes, bytes[0], bytes[1]);
  }

  // The first file with every change replaced by the second file's bytes.
  std::string rebuilt(const std::vector<Seq::SChange>& changes) const {
    std::string out;
    uint64_t at = 0;
    for (const Seq::SChange& c : changes) {
      EXPECT_LE(at, c.start[0]);
      out += bytes[0].substr(at, c.start[0] - at);
      out += bytes[1].substr(c.start[1], c.end[1] - c.start[1]);
      at = c.end[0];
    }
    return out + bytes[0].substr(at);
  }

  std::string bytes[2];
  Owner owner;
  DiffController controller;
  Association* association = nullptr;
  QelSmartPtr<QelThreadPool> pool{new QelThreadPool(-1, 2)};
  QelSmartPtr<QelRunnableProviderTask> provider_task;
  QelRefPtr<Preparation> preparation;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> ends{new QelSemaphoreRunnableEndSignaler(0, 65535)};
};

TEST(DynComparisonProvider, LsAndDirPositionallyAreCmpL) {
  const std::string ls = "/usr/bin/ls", dir = "/usr/bin/dir";
  if (!fs::exists(ls) || !fs::exists(dir)) GTEST_SKIP() << "no ls and dir";
  Rig rig(seqtest::read_file(ls), seqtest::read_file(dir));
  rig.owner.options.resync_after_change = false;
  rig.owner.options.minimal_match = 1;
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);

  // One first window over both whole files, the chain's length as its level.
  Seq::SChange first = provider->result_space().entry(0);
  EXPECT_EQ(first, seqtest::ch(0, 0, rig.bytes[0].size(), rig.bytes[1].size(), first.flags));
  EXPECT_TRUE(first.needs_details());
  EXPECT_EQ(first.diff_algo(), 0u);
  EXPECT_EQ(first.level(), 1u);

  ASSERT_TRUE(rig.wait_end(*provider));
  EXPECT_TRUE(provider->is_finished());
  EXPECT_FALSE(provider->result_space().is_aborted());
  EXPECT_TRUE(rig.controller.recorded_errors().empty());
  const std::vector<Seq::SChange> changes = Rig::leaves(*provider);
  const std::vector<std::string> theirs = cmp_l(ls, dir);
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(rig.cmp_lines(changes), theirs);
  EXPECT_EQ(rig.rebuilt(changes), rig.bytes[1]);
  EXPECT_EQ(rig.owner.asked[0], 1);
}

// An edited copy of a system binary (tools/apply_edits.py: replacements,
// insertions, deletions), compared with the document's hash-based diff.
TEST(DynComparisonProvider, HashBasedDiffOfAnEditedPairRebuildsTheSecondFile) {
  const std::string source = dyntest::system_binary({"/usr/bin/cmake", "/usr/bin/bash", "/usr/bin/ls"}, 4096);
  if (source.empty()) GTEST_SKIP() << "no system binary";
  seqtest::TempDir temp("dyn_providers");
  const std::string second = temp.file("second");
  ASSERT_EQ(dyntest::write_edited_copy(source, temp, 122, 40, second), 0);
  const std::string base = seqtest::read_file(source);
  Rig rig(base, seqtest::read_file(second));
  rig.owner.options = Seq::SBinaryAlgorithmOptions{true, 16384, 4};
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);
  ASSERT_TRUE(rig.wait_end(*provider));
  EXPECT_TRUE(rig.controller.recorded_errors().empty());
  const std::string rebuilt = temp.file("rebuilt");
  seqtest::write_file(rebuilt, rig.rebuilt(Rig::leaves(*provider)));
  EXPECT_EQ(seqtest::status_of(seqtest::run("cmp -s '" + rebuilt + "' '" + second + "'")), 0);
}

// The first task waits for the preparations; a window of a detailing code
// gets fresh inputs of that code over the sides' filtered texts, prepared by
// the task itself.
TEST(DynComparisonProvider, DependenciesGateTheFirstTaskAndDetailingWindowsPrepareFreshInputs) {
  Rig rig("abcdefgh", "abcxefgh", kSplitting, false);
  rig.owner.counting = true;
  SideInput sides[2];
  rig.sides_of(*rig.association, sides);
  QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
  ASSERT_TRUE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, true));
  EXPECT_EQ(dependencies->registered_count(), 2u);
  ASSERT_TRUE(sides[0].preparation_task && sides[1].preparation_task);
  EXPECT_TRUE(sides[0].needs_preparation && sides[1].needs_preparation);
  EXPECT_EQ(rig.preparation->runnable_list().queued_count(), 2u) << "both ready at once";

  QelRefPtr<Provider> provider(new Provider);
  ASSERT_EQ(provider->start(&rig.controller, rig.whole_range(*rig.association), sides, dependencies,
                            QelRefPtr<QelRunnable::Signaler>(rig.ends.get())),
            QEL_OK);
  ASSERT_EQ(provider->chain().size(), 2u);
  QelRefPtr<QelSemaphoreRunnableEndSignaler> waiter(new QelSemaphoreRunnableEndSignaler(0, 100));
  const QelRefPtr<QelRunnable::Signaler> waiter_ref(waiter.get());
  QelSmartPtr<QelRunnable> next;
  bool finished = true;
  EXPECT_FALSE(provider->take_next(next, finished, waiter_ref));
  EXPECT_FALSE(finished);

  // Run the two preparations here.
  for (int i = 0; i < 2; ++i) {
    rig.run_preparation(waiter_ref);
    if (i == 0) {
      EXPECT_FALSE(provider->take_next(next, finished, waiter_ref)) << "one preparation still pending";
    }
  }
  EXPECT_EQ(rig.owner.prepared->load(), 2);
  ASSERT_TRUE(provider->take_next(next, finished, waiter_ref));
  bool pending = true;
  next->run(true, pending, nullptr);
  // The splitting window read the prepared inputs; its change asks for the
  // detailing code.
  EXPECT_EQ(rig.owner.splitting->seen[0], sides[0].prepared_input.get());
  EXPECT_EQ(rig.owner.splitting->seen[1], sides[1].prepared_input.get());
  EXPECT_EQ(waiter->semaphore().acquire(0), QEL_OK) << "the new request woke the waiter";
  ASSERT_TRUE(provider->take_next(next, finished, waiter_ref));
  next->run(true, pending, nullptr);
  EXPECT_EQ(rig.owner.detail_prepared->load(), 2) << "both fresh inputs prepared by the task";
  for (int s = 0; s < 2; ++s) {
    EXPECT_NE(rig.owner.recording->seen[s], sides[s].prepared_input.get());
    EXPECT_NE(dynamic_cast<CountingInput*>(rig.owner.recording->seen[s]), nullptr);
  }
  EXPECT_EQ(rig.owner.recording->window.recorded_end[1], 8u);
  EXPECT_FALSE(provider->take_next(next, finished, waiter_ref));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(provider->end_fired());
  EXPECT_EQ(rig.ends->semaphore().acquire(0), QEL_OK);
  EXPECT_NE(rig.ends->semaphore().acquire(0), QEL_OK) << "the end signal fires once";
  EXPECT_FALSE(provider->take_next(next, finished, waiter_ref));
  EXPECT_NE(rig.ends->semaphore().acquire(0), QEL_OK);
  EXPECT_TRUE(rig.controller.recorded_errors().empty());
}

// Dependencies that notified while they were being registered (the first
// preparation had ended before the second was registered) must not wake a
// waiting provider at once on every request: the provider task would spin
// until the second ends. It is asked again regularly instead.
TEST(DynComparisonProvider, DependenciesThatNotifiedEarlyDoNotWakeTheWaiterAtOnce) {
  Rig rig("abcdefgh", "abcxefgh", 0, false);
  SideInput sides[2];
  rig.sides_of(*rig.association, sides);
  QelRefPtr<QelRunnableDependencies> prepared(new QelRunnableDependencies());
  ASSERT_TRUE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, prepared, false));
  QelRefPtr<QelSemaphoreRunnableEndSignaler> waiter(new QelSemaphoreRunnableEndSignaler(0, 100));
  const QelRefPtr<QelRunnable::Signaler> waiter_ref(waiter.get());
  for (int i = 0; i < 2; ++i) rig.run_preparation(waiter_ref);

  QelSmartPtr<QelRunnable> ended(new QelDummyRunnable), running(new QelDummyRunnable);
  ended->signal_end();
  QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
  dependencies->add(ended.get(), false);
  dependencies->add(running.get(), false);
  ASSERT_TRUE(dependencies->has_all_ended()) << "notified with one of two registered";
  QelRefPtr<Provider> provider(new Provider);
  ASSERT_EQ(provider->start(&rig.controller, rig.whole_range(*rig.association), sides, dependencies,
                            QelRefPtr<QelRunnable::Signaler>(rig.ends.get())),
            QEL_OK);
  while (waiter->semaphore().acquire(0) == QEL_OK) {
  }
  QelSmartPtr<QelRunnable> next;
  bool finished = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(provider->take_next(next, finished, waiter_ref));
    EXPECT_FALSE(finished);
    EXPECT_NE(waiter->semaphore().acquire(0), QEL_OK) << "woken at once while a preparation runs";
  }
  running->signal_end();
  ASSERT_TRUE(provider->take_next(next, finished, waiter_ref));
  bool pending = true;
  next->run(true, pending, nullptr);
  EXPECT_FALSE(provider->take_next(next, finished, waiter_ref));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(rig.controller.recorded_errors().empty());
}

TEST(DynComparisonProvider, AStopWhileATaskRunsEndsOnceWithoutError) {
  Rig rig(std::string(1000, 'a'), std::string(1000, 'b'), kWaiting);
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!rig.owner.waiting->started && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(rig.owner.waiting->started);
  const auto asked = Clock::now();
  provider->stop();
  ASSERT_TRUE(rig.wait_end(*provider));
  // The provider is done at once; the task it handed out ends in the result
  // space soon after, which completes it.
  while (!provider->is_finished() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_TRUE(provider->is_finished());
  EXPECT_EQ(provider->result_space().running_count(), 0u);
  EXPECT_NE(rig.ends->semaphore().acquire(200), QEL_OK) << "one end signal";
  EXPECT_TRUE(rig.controller.recorded_errors().empty());
}

TEST(DynComparisonProvider, AFailingAlgorithmLeavesOneErrorAndAFailedSpace) {
  Rig rig("abc", "abd", kFailing);
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);
  ASSERT_TRUE(rig.wait_end(*provider));
  EXPECT_TRUE(provider->result_space().is_aborted());
  const auto errors = rig.controller.recorded_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, QEL_ERR_MALFORMED);
  EXPECT_EQ(ascii_of(errors[0].text), "unreadable window");
}

// A side whose preparation failed has an input that was never made ready:
// the range's window fails with the preparation's error instead of being
// compared over it.
TEST(DynComparisonProvider, AFailedPreparationFailsTheWindowWithItsError) {
  Rig rig("abc", "abd");
  rig.owner.counting = true;
  rig.owner.fail = true;
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);
  ASSERT_TRUE(rig.wait_end(*provider));
  EXPECT_TRUE(provider->result_space().is_aborted()) << "the controller drops its results";
  const auto errors = rig.controller.recorded_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, QEL_ERR_MALFORMED);
  EXPECT_EQ(ascii_of(errors[0].text), "unreadable side");
}

// A range whose inputs are prepared (or in preparation) reuses them: the
// first pass declines it, the second takes it without a new task.
TEST(DynPreparationProvider, BothPassesOfAPreparedCouple) {
  Rig rig("0123456789", "0123456789");
  rig.owner.counting = true;
  QelRefPtr<Provider> provider = rig.start_whole(*rig.association);
  ASSERT_TRUE(rig.wait_end(*provider));
  EXPECT_EQ(rig.owner.prepared->load(), 2);
  EXPECT_EQ(rig.preparation->preparation(0).prepared.size(), 1u);

  SideInput sides[2];
  rig.sides_of(*rig.association, sides);
  QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
  EXPECT_FALSE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, true));
  rig.sides_of(*rig.association, sides);
  EXPECT_TRUE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, false));
  EXPECT_EQ(dependencies->registered_count(), 0u);
  EXPECT_FALSE(sides[0].preparation_task || sides[1].preparation_task);
  EXPECT_FALSE(sides[0].needs_preparation || sides[1].needs_preparation);
  EXPECT_EQ(sides[0].prepared_input.get(), rig.preparation->preparation(0).prepared[0].prepared_input.get());
  EXPECT_EQ(rig.preparation->preparation(0).prepared.size(), 1u);
  EXPECT_EQ(rig.preparation->preparation(1).prepared.size(), 1u);
  EXPECT_EQ(rig.owner.prepared->load(), 2);
}

// A preparation waiting on its breaker ends at once when the file's
// preparation is stopped; it leaves nothing to reuse, so the range's next
// preparation makes a new task.
TEST(DynPreparationProvider, StoppingAFilesPreparationEndsItAtOnceAndItsInputIsNotReused) {
  Rig rig("first file", "second file");
  rig.owner.counting = true;
  rig.owner.hold = true;
  SideInput sides[2];
  rig.sides_of(*rig.association, sides);
  QelRefPtr<QelRunnableDependencies> dependencies(new QelRunnableDependencies());
  ASSERT_TRUE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, true));
  const QelSmartPtr<DiffController::SPreparationTask> held = sides[0].preparation_task;
  const auto limit = Clock::now() + std::chrono::seconds(10);
  auto* input = dynamic_cast<CountingInput*>(sides[0].prepared_input.get());
  ASSERT_NE(input, nullptr);
  while (!input->started && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto asked = Clock::now();
  QelRefPtr<QelSemaphoreRunnableEndSignaler> stopped(new QelSemaphoreRunnableEndSignaler(0, 4));
  uint32_t count = 0;
  rig.preparation->stop_file_preparation(-1, QelRefPtr<QelRunnable::Signaler>(stopped.get()), count);
  EXPECT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(stopped->semaphore().acquire(10000), QEL_OK);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(held->result.load(), QEL_ERR_CANCELED);

  rig.owner.hold = false;
  rig.sides_of(*rig.association, sides);
  ASSERT_TRUE(rig.preparation->prepare_couple(SCouple{0, 1}, sides, dependencies, true));
  ASSERT_TRUE(sides[0].preparation_task);
  EXPECT_NE(sides[0].preparation_task.get(), held.get());
  EXPECT_NE(sides[0].prepared_input.get(), static_cast<Seq::TextSeqInput*>(input));
  EXPECT_EQ(rig.preparation->preparation(0).prepared.size(), 1u);
}

TEST(DynPreparationProvider, FileCountCarriesRecordsOver) {
  DiffController controller;
  QelRefPtr<Preparation> preparation(new Preparation(&controller));
  preparation->set_file_count(2);
  const DiffController::SFileTextPreparationInformation* first = &preparation->preparation(0);
  preparation->set_file_count(5);
  EXPECT_EQ(preparation->file_count(), 5u);
  EXPECT_EQ(&preparation->preparation(0), first);
  EXPECT_TRUE(preparation->preparation(4).prepared.empty());
  preparation->set_file_count(1);
  EXPECT_EQ(preparation->file_count(), 1u);
}

}  // namespace
