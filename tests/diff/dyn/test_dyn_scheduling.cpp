// The controller's run loop on real files: a demand over a couple's
// association is compared on the controller's own pool and folded into the
// association's built-in excerpt; switching comparison on and off; a
// controller destroyed while its comparisons run returns once they ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Association = DiffController::SAnnotatedTextAssociation;
using Demand = DiffController::SAnnotatedDemandForDifferences;

// Runs until its breaker stops it (10 s at most), then fails with the
// cancellation code.
class StoppedOnly final : public Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Seq::Input* const*, const Seq::SComparedZone&, Seq::IMatchSpace&, Seq::IResultSpace&,
               Qel::IProgressW*, QelRunnableBreaker* breaker) override {
    started = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit && breaker->keep_going())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *result = QEL_ERR_CANCELED;
    return result;
  }
  std::atomic<bool> started{false};
};

class Owner final : public AlgorithmsController {
 public:
  void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t,
                                     Seq::MatchSpacePtr& match_space) override {
    Seq::choose_binary_algorithm(options, algorithm, match_space);
    if (stopped_only) algorithm = stopped_only.get();
    if (gate) {
      gate->inner = algorithm;
      algorithm = gate.get();
    }
  }
  Seq::SBinaryAlgorithmOptions options{false, 16384, 1};
  QelSmartPtr<StoppedOnly> stopped_only;
  QelSmartPtr<dyntest::GatedAlgorithm> gate;
};

// Two files, couple 0 = (0, 1), one association over both whole files
// whose run asks for a whole comparison, and a one-shot demand over file 0.
struct Couple {
  Couple(const std::string& first, const std::string& second) : bytes{first, second} {
    controller->set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < 2; ++f) controller->add_file(f).text_source = dyntest::text_of(bytes[f]);
    controller->add_couple_slot(SCouple{0, 1});
    controller->associations().push_back(std::make_unique<Association>(2));
    association = controller->associations().back().get();
    association->key = controller->new_object_key();
    for (uint32_t f = 0; f < 2; ++f) {
      auto* side = new DiffController::SAnnotatedTextAssociationSide();
      side->key = association->key;
      side->begin.set_absolute_position(0);
      side->end.set_absolute_position(int64_t(bytes[f].size()));
      association->set_side(f, side);
      controller->file(int32_t(f))->segmentation.register_coordinate(side->begin);
      controller->file(int32_t(f))->segmentation.register_coordinate(side->end);
    }
    association->built_in_excerpts.push_back(DiffController::SBuiltInDiffExcerpt{0, new Seq::TChangeList, {}});
    association->built_in_excerpts[0].statuses.at(0).status = DiffController::SDiffRangeStatus::kWholeComparison;
    auto d = std::make_unique<Demand>();
    d->file = 0;
    d->begin.set_absolute_position(0);
    d->end.set_absolute_position(int64_t(bytes[0].size()));
    demand = &controller->add_demand(0, std::move(d));
    controller->activate_demand(*demand);
  }

  std::vector<Seq::SChange> changes() const {
    return seqtest::read_all(*association->built_in_excerpts[0].changes);
  }

  std::string bytes[2];
  Owner owner;
  std::unique_ptr<DiffController> controller = std::make_unique<DiffController>();
  Association* association = nullptr;
  Demand* demand = nullptr;
};

TEST(DynRunLoop, ADemandOverLsAndDirGivesCmpLsChanges) {
  const std::string ls = "/usr/bin/ls", dir = "/usr/bin/dir";
  if (!fs::exists(ls) || !fs::exists(dir)) GTEST_SKIP() << "no ls and dir";
  Couple s(seqtest::read_file(ls), seqtest::read_file(dir));
  EXPECT_FALSE(s.controller->is_idle());
  bool pending = true;
  s.controller->run(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(s.controller->is_idle()) << "the one-shot demand went inactive";
  EXPECT_TRUE(s.controller->running_providers().empty());
  EXPECT_EQ(s.controller->running_priority(), -1000);
  EXPECT_TRUE(s.controller->recorded_errors().empty());
  EXPECT_EQ(dyntest::cmp_lines(s.changes(), s.bytes[0], s.bytes[1]), dyntest::cmp_l(ls, dir));
  EXPECT_EQ(s.association->built_in_excerpts[0].statuses.at(0).status, 0u) << "compared, out of comparison";

  // Nothing asks again: a second run starts nothing.
  s.controller->activate_demand(*s.demand);
  s.controller->run(true, pending, nullptr);
  EXPECT_TRUE(s.controller->running_providers().empty());
  EXPECT_TRUE(s.controller->is_idle());
}

TEST(DynRunLoop, SwitchingComparisonOnSchedulesAndOffStops) {
  Couple s(std::string(200000, 'a'), std::string(200000, 'b'));
  EXPECT_FALSE(s.controller->set_comparison_enabled(true));
  EXPECT_EQ(s.controller->running_providers().size(), 1u);
  EXPECT_TRUE(s.controller->set_comparison_enabled(true)) << "already on: nothing more";
  EXPECT_EQ(s.controller->running_providers().size(), 1u) << "never more providers than couples";
  EXPECT_TRUE(s.controller->set_comparison_enabled(false));
  EXPECT_TRUE(s.controller->running_providers().empty());
  EXPECT_EQ(s.association->built_in_excerpts[0].statuses.at(0).status & DiffController::SDiffRangeStatus::kInComparison,
            0u);
  EXPECT_FALSE(s.controller->set_comparison_enabled(false));
  EXPECT_TRUE(s.controller->recorded_errors().empty());
}

// Destroyed at random moments of its run, the controller returns once every
// task ended (the memory checker sees a task reading it after the free).
TEST(DynRunLoop, DestroyingAControllerWhileItComparesWaitsForItsTasks) {
  std::string a(3000000, 'x'), b = a;
  std::mt19937 rng(123);
  for (int i = 0; i < 2000; ++i) b[rng() % b.size()] = 'y';
  for (int round = 0; round < 6; ++round) {
    auto s = std::make_unique<Couple>(a, b);
    bool pending = false;
    s->controller->run(true, pending, nullptr);
    EXPECT_TRUE(pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    const auto asked = std::chrono::steady_clock::now();
    s->controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  }
  // A task that runs until it is stopped: the destructor stops it and
  // returns after it ended.
  auto s = std::make_unique<Couple>(a, b);
  s->owner.stopped_only = new StoppedOnly;
  bool pending = false;
  s->controller->run(true, pending, nullptr);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s->owner.stopped_only->started && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(s->owner.stopped_only->started);
  const auto asked = std::chrono::steady_clock::now();
  s->controller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(s->owner.stopped_only->count(), 1u) << "no task holds the algorithm any more";
}

// A couple whose comparison, after the controller's first step, is held
// running until the test opens its gate.
std::unique_ptr<Couple> held_comparison() {
  auto s = std::make_unique<Couple>("abcdefgh", "abcXefgh");
  s->owner.gate = new dyntest::GatedAlgorithm;
  bool pending = false;
  s->controller->run(true, pending, nullptr);
  return s;
}

TEST(DynRunLoop, AComparisonThatEndsBeforeTheNextSchedulingKeepsItsResults) {
  // It ends between two schedulings.
  const std::unique_ptr<Couple> s = held_comparison();
  ASSERT_EQ(s->controller->running_providers().size(), 1u);
  s->owner.gate->open();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s->controller->running_providers()[0]->is_finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(s->controller->running_providers()[0]->is_finished());
  // Scheduling reaps the finished comparison: its result is applied first.
  s->controller->schedule_comparisons();
  EXPECT_EQ(s->changes().size(), 1u);
  EXPECT_EQ(s->association->built_in_excerpts[0].statuses.at(0).status & DiffController::SDiffRangeStatus::kWholeComparison,
            0u);
  s->controller->disable_comparison();
}

// Scheduling over and over while the comparison ends: whenever it ends,
// its result is applied, never dropped and the range compared again.
TEST(DynRunLoop, SchedulingWhileAComparisonEndsNeverDropsItsResult) {
  for (int round = 0; round < 50; ++round) {
    const std::unique_ptr<Couple> s = held_comparison();
    ASSERT_EQ(s->controller->running_providers().size(), 1u);
    s->owner.gate->open();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s->controller->running_providers().empty() && std::chrono::steady_clock::now() < limit)
      s->controller->schedule_comparisons();
    ASSERT_TRUE(s->controller->running_providers().empty());
    EXPECT_EQ(s->owner.gate->runs.load(), 1) << "round " << round << ": compared once";
    EXPECT_EQ(s->changes().size(), 1u) << "round " << round;
    s->controller->disable_comparison();
  }
}

// Two files read through file enumerators and registered as the document
// registers them: their text sources (each gets the built-in association's
// side), then one couple (with its whole-couple demand).
struct Registered {
  Registered(const std::string& first, const std::string& second, Seq::SBinaryAlgorithmOptions options)
      : paths{first, second} {
    owner.options = options;
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < 2; ++f) {
      files[f] = std::make_unique<CQELFile>(QelDescStr(paths[f].c_str(), -1, QelEncoding::utf8));
      EXPECT_EQ(files[f]->open(545).code(), QEL_OK) << paths[f];
      controller.set_file_source(f, QelTextEnumerator::Ptr(new QelIODescTextEnumerator(files[f].get(), 1 << 16)));
      bytes[f] = seqtest::read_file(paths[f]);
    }
    couple = controller.add_couple(SCouple{0, 1}, false);
  }
  ~Registered() { controller.disable_comparison(); }

  void run_until_idle() { dyntest::run_until_idle(controller); }
  std::vector<Seq::SChange> built_in() const { return dyntest::built_in_changes(controller, couple); }
  std::string rebuilt(const std::vector<Seq::SChange>& changes) const {
    std::string out;
    uint64_t at = 0;
    for (const Seq::SChange& c : changes) {
      out += bytes[0].substr(at, c.start[0] - at) + bytes[1].substr(c.start[1], c.end[1] - c.start[1]);
      at = c.end[0];
    }
    return out + bytes[0].substr(at);
  }

  std::string paths[2];
  std::string bytes[2];
  std::unique_ptr<CQELFile> files[2];
  Owner owner;
  DiffController controller;
  uint32_t couple = 0;
};

TEST(DynRunLoop, RegisteredFilesOverEnumeratorsAreComparedUntilIdle) {
  const std::string ls = "/usr/bin/ls", dir = "/usr/bin/dir";
  if (!fs::exists(ls) || !fs::exists(dir)) GTEST_SKIP() << "no ls and dir";
  Registered r(ls, dir, Seq::SBinaryAlgorithmOptions{false, 16384, 1});
  r.run_until_idle();
  EXPECT_TRUE(r.controller.is_idle());
  EXPECT_EQ(dyntest::cmp_lines(r.built_in(), r.bytes[0], r.bytes[1]), dyntest::cmp_l(ls, dir));
}

TEST(DynRunLoop, HashBasedDiffOfAnEditedPairThroughTheRegistryRebuildsTheSecond) {
  const std::string source = dyntest::system_binary({"/usr/bin/bash", "/usr/bin/cmake"}, 1000000);
  if (source.empty()) GTEST_SKIP() << "no binary of 1,000,000 bytes";
  seqtest::TempDir temp("dyn_scheduling");
  const std::string second = temp.file("second");
  ASSERT_EQ(dyntest::write_edited_copy(source, temp, 1230, 30, second), 0);
  Registered r(source, second, Seq::SBinaryAlgorithmOptions{true, 16384, 4});
  r.run_until_idle();
  seqtest::write_file(temp.file("rebuilt"), r.rebuilt(r.built_in()));
  EXPECT_EQ(seqtest::status_of(seqtest::run("cmp -s '" + temp.file("rebuilt") + "' '" + second + "'")), 0);
}

// Small files with inserted bytes unlike their neighbours: the hash-based
// diff's insertions are GNU diff's "a" hunks over one-byte-a-line dumps.
TEST(DynRunLoop, InsertionsOfTheHashBasedDiffAreGnuDiffsAddHunks) {
  seqtest::TempDir temp("dyn_scheduling");
  std::mt19937 rng(41);
  for (int round = 0; round < 4; ++round) {
    std::string a(3000 + 500 * round, 'a');
    for (char& c : a) c = char('a' + rng() % 26);
    std::string b = a;
    std::vector<uint64_t> at;
    for (int k = 0; k < 3 + round; ++k) at.push_back(100 + rng() % (a.size() - 200));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end(), [](uint64_t x, uint64_t y) { return y - x < 40; }), at.end());
    for (auto p = at.rbegin(); p != at.rend(); ++p) b.insert(*p, std::string(1 + rng() % 12, char(1 + rng() % 20)));
    seqtest::write_file(temp.file("a"), a);
    seqtest::write_file(temp.file("b"), b);
    Registered r(temp.file("a"), temp.file("b"), Seq::SBinaryAlgorithmOptions{true, 16384, 4});
    r.run_until_idle();
    std::vector<std::pair<uint64_t, uint64_t>> ours;  // position on the first file, length
    for (const Seq::SChange& c : r.built_in()) {
      EXPECT_EQ(c.start[0], c.end[0]) << "only insertions";
      ours.emplace_back(c.start[0], c.end[1] - c.start[1]);
    }
    for (const char* name : {"a", "b"})
      seqtest::run("od -An -v -tx1 -w1 '" + temp.file(name) + "' > '" + temp.file(std::string(name) + ".od") + "'");
    const std::string hunks = seqtest::run("diff '" + temp.file("a.od") + "' '" + temp.file("b.od") + "'");
    std::vector<std::pair<uint64_t, uint64_t>> theirs;
    std::istringstream in(hunks.substr(0, hunks.find('\x01')));
    for (std::string line; std::getline(in, line);) {
      unsigned long after = 0, first = 0, last = 0;
      if (std::sscanf(line.c_str(), "%lua%lu,%lu", &after, &first, &last) == 3)
        theirs.emplace_back(after, last - first + 1);
      else if (std::sscanf(line.c_str(), "%lua%lu", &after, &first) == 2)
        theirs.emplace_back(after, 1);
      else
        EXPECT_TRUE(line.empty() || line[0] == '>') << line;
    }
    EXPECT_EQ(ours, theirs) << "round " << round;
    EXPECT_EQ(theirs.size(), at.size());
  }
}

// An ignored association of equal length on both files, no difference at
// its ends: nothing inside it is compared, and outside it the changes are
// cmp -l's.
TEST(DynRunLoop, AnIgnoredAssociationIsLeftOutOfTheComparison) {
  seqtest::TempDir temp("dyn_scheduling");
  std::string a(40000, 'q'), b = a;
  std::mt19937 rng(7);
  for (char& c : a) c = char('a' + rng() % 26);
  b = a;
  for (uint64_t p = 10000; p < 20000; ++p) b[p] = char(b[p] ^ 0x20);  // inside the ignored range
  for (uint64_t p : {100u, 5000u, 25000u, 39999u}) b[p] = '#';
  seqtest::write_file(temp.file("a"), a);
  seqtest::write_file(temp.file("b"), b);
  Registered r(temp.file("a"), temp.file("b"), Seq::SBinaryAlgorithmOptions{false, 16384, 1});
  STextAssociation ignored;
  ignored.flags = STextAssociation::kIgnored;
  const uint64_t key = r.controller.register_association(ignored);
  for (uint32_t f = 0; f < 2; ++f) {
    STextAssociationSide side;
    side.key = key;
    side.begin.set_absolute_position(9000);
    side.end.set_absolute_position(20000);
    EXPECT_EQ(r.controller.set_association_side(f, side), key);
  }
  auto* placed = static_cast<Association*>(r.controller.find_object(key, 0));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->side(0)->get_container(0, 0), r.controller.find_object(0, 0)->IsKindOf(wxCLASSINFO(Association))
                                                     ? static_cast<Association*>(r.controller.find_object(0, 0))->side(0)
                                                     : nullptr);
  r.run_until_idle();
  // The association's stretch comes back as one matched (ignored) change.
  std::vector<Seq::SChange> changes;
  size_t matched = 0;
  for (const Seq::SChange& c : r.built_in()) {
    if (c.ignored()) {
      ++matched;
      EXPECT_EQ(c, seqtest::ch(9000, 9000, 20000, 20000, c.flags));
      continue;
    }
    EXPECT_TRUE(c.end[0] <= 9000 || c.start[0] >= 20000) << c.start[0];
    changes.push_back(c);
  }
  EXPECT_EQ(matched, 1u);
  std::vector<std::string> outside;
  for (const std::string& line : dyntest::cmp_l(temp.file("a"), temp.file("b"))) {
    const unsigned long long offset = std::stoull(line);
    if (offset <= 9000 || offset > 20000) outside.push_back(line);
  }
  EXPECT_EQ(dyntest::cmp_lines(changes, r.bytes[0], r.bytes[1]), outside);
  EXPECT_EQ(outside.size(), 4u);
}

// Three couples and five demands of one top priority: one pass starts at
// most three comparisons, passes the demands whose ranges are already in
// comparison, and never looks at a demand of lower priority.
TEST(DynScheduling, NeverMoreComparisonsThanCouplesAndOnlyTheTopPriority) {
  Owner owner;
  DiffController c;
  c.set_algorithms_controller(&owner);
  for (uint32_t f = 0; f < 4; ++f) c.set_file_source(f, dyntest::text_of(std::string(100000 + f, char('a' + f))));
  const uint32_t couples[3] = {c.add_couple(SCouple{0, 1}, false), c.add_couple(SCouple{1, 2}, false),
                               c.add_couple(SCouple{2, 3}, false)};
  auto demand = [&](uint32_t couple, int32_t priority) {
    SDemandForDifferences d;
    d.priority = priority;
    d.file = c.couples()[couple].first_file;
    d.begin.set_absolute_position(0);
    d.end.set_absolute_position(50);
    DiffController::SAnnotatedDemandForDifferences* out = nullptr;
    c.set_demand(couple, d, &out);
    return out;
  };
  std::vector<DiffController::SAnnotatedDemandForDifferences*> top;
  for (uint32_t couple : {0u, 0u, 1u, 1u, 2u}) top.push_back(demand(couples[couple], 5));
  DiffController::SAnnotatedDemandForDifferences* lower = demand(couples[0], 1);
  EXPECT_FALSE(c.set_comparison_enabled(true));
  EXPECT_EQ(c.running_providers().size(), 3u);
  // Of two demands on one couple (queued by address), the second finds its
  // range in comparison: one-shot, it is deactivated.
  EXPECT_NE(top[0]->inactive, top[1]->inactive);
  EXPECT_NE(top[2]->inactive, top[3]->inactive);
  EXPECT_FALSE(top[4]->inactive);
  EXPECT_FALSE(lower->inactive) << "not looked at";
  EXPECT_EQ(lower->progress_coordinate(), &lower->begin);

  // One step: one integration and one scheduling pass; work remains.
  bool pending = false;
  c.run(true, pending, nullptr);
  EXPECT_TRUE(pending);
  c.run(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(c.is_idle());
  EXPECT_TRUE(c.recorded_errors().empty());
}

// The comparison tool through a controller gives the changes of its direct
// road; options it cannot honour there are refused.
TEST(DynRunLoop, TheComparisonToolThroughAControllerAgreesWithItsDirectRoad) {
  const std::string tool = BIVANE_SEQ_COMPARE, ls = "/usr/bin/ls", dir = "/usr/bin/dir";
  if (!fs::exists(ls) || !fs::exists(dir)) GTEST_SKIP() << "no ls and dir";
  for (const std::string options : {" --algorithm=positional", " --algorithm=drh --minimal-match=4"}) {
    const std::string direct = seqtest::run(tool + options + " '" + ls + "' '" + dir + "'");
    const std::string through = seqtest::run(tool + options + " --controller '" + ls + "' '" + dir + "'");
    EXPECT_EQ(seqtest::status_of(through), 1) << options;
    // Positions alike; the labels are each window's own match space's.
    auto positions = [](const std::string& out) {
      std::vector<std::vector<unsigned long long>> v;
      for (const seqtest::ToolChange& c : seqtest::tool_changes(out)) v.push_back({c.s0, c.e0, c.s1, c.e1});
      return v;
    };
    EXPECT_EQ(positions(through), positions(direct)) << options;
    EXPECT_FALSE(positions(direct).empty());
  }
  EXPECT_EQ(seqtest::status_of(seqtest::run(tool + " --controller --detail-changes '" + ls + "' '" + dir + "' 2>&1")), 2);
  EXPECT_EQ(seqtest::status_of(seqtest::run(tool + " --controller '" + ls + "' '" + ls + "'")), 0);
}

// A couple with a master compares the changes its dependent excerpt asks
// to detail (and only those), folds them into its own excerpt, and the
// dependent changes no longer ask.
// Two 16-byte files (differing at 3 and 10) whose couple has a master.
struct MasterCouple {
  MasterCouple() {
    c.set_algorithms_controller(&owner);
    c.set_file_source(0, dyntest::text_of("abcdefghijklmnop"));
    c.set_file_source(1, dyntest::text_of("abcXefghijYlmnop"));
    couple = c.add_couple(SCouple{0, 1}, true);
    built_in = static_cast<Association*>(c.find_object(0, 0));
  }
  Owner owner;
  DiffController c;
  uint32_t couple = 0;
  Association* built_in = nullptr;
};

TEST(DynScheduling, ACoupleWithAMasterDetailsItsDependentChanges) {
  MasterCouple m;
  DiffController& c = m.c;
  const uint32_t couple = m.couple;
  ASSERT_GE(c.couples()[couple].master, 0);
  Association* built_in = m.built_in;
  ASSERT_NE(built_in, nullptr);
  for (auto& e : built_in->built_in_excerpts) e.statuses.at(0).status = 0;
  built_in->dependent_excerpts.push_back(DiffController::SDependentDiffExcerpt{
      uint32_t(c.couples()[couple].master), new Seq::TChangeList, {}});
  auto& dependent = built_in->dependent_excerpts.back();
  Seq::SChange asked({{2, 2}}, {{5, 5}}, false, 0, true);
  dependent.changes->append(asked);
  dependent.statuses.at(0).status = DiffController::SDiffRangeStatus::kRedetail;

  bool pending = true;
  c.run(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(c.recorded_errors().empty());
  std::vector<Seq::SChange> own;
  for (const auto& e : built_in->built_in_excerpts)
    if (e.couple == couple) own = seqtest::read_all(*e.changes);
  ASSERT_EQ(own.size(), 1u) << "the difference at 10 lies outside every asked change";
  EXPECT_EQ(own[0], seqtest::ch(3, 3, 4, 4, own[0].flags));
  EXPECT_FALSE(dependent.changes->item(0).needs_details());
  EXPECT_EQ(dependent.statuses.at(0).status, 0u);
}

// Removing an association stops the comparisons on its files first (their
// ranges are compared again later) and forgets what was prepared for it.
TEST(DynRunLoop, RemovingAnAssociationStopsTheComparisonsOnItsFiles) {
  seqtest::TempDir temp("dyn_scheduling");
  seqtest::write_file(temp.file("a"), std::string(5000, 'a'));
  seqtest::write_file(temp.file("b"), std::string(5000, 'b'));
  Registered r(temp.file("a"), temp.file("b"), Seq::SBinaryAlgorithmOptions{false, 16384, 1});
  const uint64_t key = r.controller.register_association(STextAssociation());
  for (uint32_t f = 0; f < 2; ++f) {
    STextAssociationSide side;
    side.key = key;
    side.begin.set_absolute_position(100);
    side.end.set_absolute_position(200);
    r.controller.set_association_side(f, side);
  }
  r.owner.stopped_only = new StoppedOnly;
  bool pending = false;
  r.controller.run(true, pending, nullptr);
  ASSERT_EQ(r.controller.running_providers().size(), 1u);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!r.owner.stopped_only->started && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const void* removed = r.controller.find_object(key, -1);
  const auto asked = std::chrono::steady_clock::now();
  r.controller.remove_object(key, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_TRUE(r.controller.running_providers().empty());
  EXPECT_EQ(r.controller.find_object(key, -1), nullptr);
  for (uint32_t f = 0; f < 2; ++f)
    for (const auto& e : r.controller.preparation_provider().preparation(f).prepared)
      EXPECT_NE(static_cast<const void*>(e.association), removed);
  EXPECT_TRUE(r.controller.recorded_errors().empty());
  // The stopped range is compared again.
  r.owner.stopped_only.reset();
  r.controller.set_algorithms_controller(&r.owner);
  r.run_until_idle();
  EXPECT_EQ(r.built_in().size(), 1u);
}

TEST(DynScheduling, AnEditMovesAMasterCouplesDependentChangesAndComparesThemAgain) {
  MasterCouple m;
  DiffController& c = m.c;
  const SPositionRange ranges[2] = {{0, 16}, {0, 16}};
  const std::vector<Seq::SChange> imposed{seqtest::ch(3, 3, 4, 4), seqtest::ch(10, 10, 11, 11)};
  Seq::SRange2 changed;
  // Compared first: the imposed differences are the couple's own.
  dyntest::run_until_idle(c);
  c.impose_differentiation_master(*m.built_in, m.couple, ranges, imposed, changed);
  // Two units inserted at the start of the first file: a change of them to
  // compare again, the others after them.
  c.splice_edit(0, DiffController::SEdit{0, 0, 2});
  Seq::SChange inserted = seqtest::ch(0, 0, 2, 0);
  inserted.set_needs_details(true);
  const std::vector<Seq::SChange> expected{inserted, seqtest::ch(5, 3, 6, 4), seqtest::ch(12, 10, 13, 11)};
  for (const auto& e : m.built_in->built_in_excerpts) {
    if (e.couple != m.couple) continue;
    EXPECT_EQ(seqtest::read_all(*e.changes), expected);
    EXPECT_EQ(e.statuses.at(0).status & 0xCu, 0u) << "the own runs follow the master";
  }
  for (const auto& e : m.built_in->dependent_excerpts) {
    if (e.master != uint32_t(c.couples()[m.couple].master)) continue;
    EXPECT_EQ(seqtest::read_all(*e.changes), expected);
    EXPECT_NE(e.statuses.at(0).status & DiffController::SDiffRangeStatus::kWholeComparison, 0u);
  }
  c.disable_comparison();
}

}  // namespace

// Each running comparison counts on both files of its couple and puts their
// edit logs in use; an edit logged meanwhile drops its result (the range is
// compared again), and a log no comparison reads any more starts afresh.
TEST(DynScheduling, RunningComparisonsPerFileAndTheirEditLogs) {
  const std::string a(200000, 'a');
  std::string b = a;
  b[1000] = 'b';
  Couple s(a, b);
  auto info = [&](int32_t f) -> DiffController::SFileInformation& { return *s.controller->file(f); };
  s.controller->set_comparison_enabled(true);
  ASSERT_EQ(s.controller->running_providers().size(), 1u);
  for (int32_t f = 0; f < 2; ++f) {
    EXPECT_EQ(info(f).running_comparisons, 1u) << f;
    EXPECT_TRUE(info(f).pending_edits.in_use) << f;
  }
  // An edit of file 1 while the comparison runs.
  info(1).pending_edits.actions.push_back(DiffController::SAction{5, 1, 1, {}});
  info(1).pending_edits.combined = info(1).pending_edits.actions.back();
  bool pending = true;
  s.controller->run(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(s.controller->recorded_errors().empty());
  for (int32_t f = 0; f < 2; ++f) {
    EXPECT_EQ(info(f).running_comparisons, 0u) << f;
    EXPECT_FALSE(info(f).pending_edits.in_use) << f;
    EXPECT_TRUE(info(f).pending_edits.actions.empty()) << f;
    EXPECT_EQ(info(f).pending_edits.combined.removed + info(f).pending_edits.combined.inserted, 0u) << f;
  }
  // The dropped result was compared again once the log was empty.
  const std::vector<Seq::SChange> changes = s.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].start[0], 1000u);
  EXPECT_EQ(changes[0].end[1], 1001u);

  // Stopped comparisons count no more and leave their logs.
  s.association->built_in_excerpts[0].statuses.at(0).mark_for_whole_comparison();
  s.controller->activate_demand(*s.demand);
  s.controller->set_comparison_enabled(false);
  s.controller->set_comparison_enabled(true);
  ASSERT_EQ(s.controller->running_providers().size(), 1u);
  info(0).pending_edits.actions.push_back(DiffController::SAction{0, 0, 3, {}});
  s.controller->set_comparison_enabled(false);
  for (int32_t f = 0; f < 2; ++f) {
    EXPECT_EQ(info(f).running_comparisons, 0u) << f;
    EXPECT_FALSE(info(f).pending_edits.in_use) << f;
    EXPECT_TRUE(info(f).pending_edits.actions.empty()) << f;
  }
}

// Another text source in place of a file's compares its couples again from
// the new text: nothing prepared from the old one is used.
TEST(DynRunLoop, AReplacedTextSourceIsComparedAgain) {
  seqtest::TempDir temp("dyn_scheduling");
  std::string a(40000, 'a');
  for (size_t i = 0; i < a.size(); i += 7) a[i] = char('a' + i % 23);
  std::string b = a;
  b[20000] ^= 1;
  seqtest::write_file(temp.file("a"), a);
  seqtest::write_file(temp.file("b"), b);
  // Outlives the controller that reads it.
  CQELFile same(QelDescStr(temp.file("a").c_str(), -1, QelEncoding::utf8));
  ASSERT_EQ(same.open(545).code(), QEL_OK);
  Registered r(temp.file("a"), temp.file("b"), Seq::SBinaryAlgorithmOptions{false, 16384, 1});
  r.run_until_idle();
  ASSERT_EQ(r.built_in().size(), 1u);
  EXPECT_TRUE(r.controller.is_idle());

  // File 1 now reads the first file's bytes: no difference is left.
  r.controller.set_file_source(1, QelTextEnumerator::Ptr(new QelIODescTextEnumerator(&same, 1 << 16)));
  EXPECT_FALSE(r.controller.is_idle());
  r.run_until_idle();
  EXPECT_TRUE(r.built_in().empty());
  // The same source again changes nothing.
  r.controller.set_file_source(1, r.controller.get_text_source(1));
  EXPECT_TRUE(r.controller.is_idle());
}

// The edits logged since a range was compared are replayed on its result:
// an edit beside the batch moves its changes and limits, one that meets the
// batch leaves a change to compare again, and the run is compared again.
TEST(DynResults, LoggedEditsAreReplayedOnAResult) {
  using Action = DiffController::SAction;
  const Seq::SChange compared = seqtest::ch(30, 30, 32, 33);
  struct Case {
    const char* what;
    int side;
    Action action;
    std::vector<Seq::SChange> changes;
    uint64_t batch[4];  // starts, then ends
    bool touched;
  } cases[] = {
      {"empty", 0, {40, 0, 0, {}}, {compared}, {20, 20, 100, 100}, false},
      {"after the batch", 0, {150, 3, 1, {}}, {compared}, {20, 20, 100, 100}, false},
      {"before the batch", 1, {5, 2, 0, {}}, {seqtest::ch(30, 28, 32, 31)}, {20, 18, 100, 98}, false},
      {"at the batch's start", 0, {20, 0, 4, {}}, {seqtest::ch(20, 20, 24, 20), seqtest::ch(34, 30, 36, 33)},
       {20, 20, 104, 100}, true},
      {"inside, after the change", 0, {50, 0, 5, {}}, {compared, seqtest::ch(50, 51, 55, 51)}, {20, 20, 105, 100},
       true},
      // An anchor whose object is gone is no anchor: the positions decide.
      {"at the start, its anchor gone", 0, {20, 0, 4, {0x777, false}},
       {seqtest::ch(20, 20, 24, 20), seqtest::ch(34, 30, 36, 33)}, {20, 20, 104, 100}, true},
  };
  for (const Case& k : cases) {
    Couple s(std::string(200, 'a'), std::string(200, 'a'));
    DiffController::SResult result;
    result.range.association = s.association;
    result.range.set_couple(0, false);
    result.batch.start[0] = 20;
    result.batch.start[1] = 20;
    result.batch.end[0] = 100;
    result.batch.end[1] = 100;
    result.changes = {compared};
    DiffController::SEditLog& log = s.controller->file(k.side)->pending_edits;
    log.actions.push_back(k.action);
    log.combined = k.action;
    EXPECT_TRUE(s.controller->apply_result(result)) << k.what;
    ASSERT_EQ(result.changes.size(), k.changes.size()) << k.what;
    for (size_t i = 0; i < k.changes.size(); ++i) {
      EXPECT_EQ(result.changes[i].start, k.changes[i].start) << k.what << " " << i;
      EXPECT_EQ(result.changes[i].end, k.changes[i].end) << k.what << " " << i;
    }
    EXPECT_EQ((std::array<uint64_t, 4>{result.batch.start[0], result.batch.start[1], result.batch.end[0],
                                       result.batch.end[1]}),
              (std::array<uint64_t, 4>{k.batch[0], k.batch[1], k.batch[2], k.batch[3]}))
        << k.what;
    EXPECT_EQ(result.touched_by_edits, k.touched) << k.what;

    // An edit logged before the range started is already in its result.
    DiffController::SResult later;
    later.range = result.range;
    later.range.logged_edits[k.side] = 1;
    later.batch = result.batch;
    later.changes = result.changes;
    EXPECT_TRUE(s.controller->apply_result(later)) << k.what;
    EXPECT_EQ(later.changes, result.changes) << k.what;
    EXPECT_FALSE(later.touched_by_edits) << k.what;
  }
}

// Imposing a master's changes on a couple: they become its dependent and
// its own differences over the ranges; the same changes again change
// nothing; a couple without master, or changes outside the ranges, fail.
TEST(DynScheduling, ImposedChangesBecomeTheCouplesDifferences) {
  MasterCouple m;
  DiffController& c = m.c;
  const uint32_t couple = m.couple;
  const uint32_t plain = c.add_couple(SCouple{1, 0}, false);
  Association* built_in = m.built_in;
  ASSERT_NE(built_in, nullptr);
  const SPositionRange ranges[2] = {{0, 16}, {0, 16}};
  const std::vector<Seq::SChange> imposed{seqtest::ch(3, 3, 4, 4), seqtest::ch(10, 10, 11, 11)};
  Seq::SRange2 changed;
  dyntest::run_until_idle(c);
  c.impose_differentiation_master(*built_in, couple, ranges, imposed, changed);
  EXPECT_EQ(changed.start[0], 3u);
  EXPECT_EQ(changed.end[1], 11u);
  std::vector<Seq::SChange> own, dependent;
  for (const auto& e : built_in->built_in_excerpts)
    if (e.couple == couple) own = seqtest::read_all(*e.changes);
  for (const auto& e : built_in->dependent_excerpts)
    if (e.master == uint32_t(c.couples()[couple].master)) dependent = seqtest::read_all(*e.changes);
  EXPECT_EQ(own, imposed);
  EXPECT_EQ(dependent, imposed);
  EXPECT_FALSE(c.is_idle()) << "the couple's demands over the ranges are active";

  c.impose_differentiation_master(*built_in, couple, ranges, imposed, changed);
  EXPECT_EQ(changed.start[0], changed.end[0]) << "nothing changed";
  EXPECT_EQ(changed.start[1], changed.end[1]);

  EXPECT_EQ(seqtest::thrown([&] { c.impose_differentiation_master(*built_in, plain, ranges, imposed, changed); }).second,
            "pair without master in impose_differentiation_master");
  const SPositionRange narrow[2] = {{0, 8}, {0, 8}};
  EXPECT_EQ(seqtest::thrown([&] { c.impose_differentiation_master(*built_in, couple, narrow, imposed, changed); })
                .first,
            QEL_ERR_INCONSISTENT);
  for (const auto& e : built_in->dependent_excerpts) {
    if (e.master == uint32_t(c.couples()[couple].master)) {
      EXPECT_EQ(seqtest::read_all(*e.changes), imposed) << "a failed call changes nothing";
    }
  }
}
