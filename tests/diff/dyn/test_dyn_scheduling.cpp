// The controller's run loop on real files: a demand over a couple's
// association is compared on the controller's own pool and folded into the
// association's built-in excerpt; switching comparison on and off; a
// controller destroyed while its comparisons run returns once they ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Association = DiffController::SAnnotatedTextAssociation;
using Demand = DiffController::SAnnotatedDemandForDifferences;

class Owner final : public AlgorithmsController {
 public:
  void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t,
                                     Seq::MatchSpacePtr& match_space) override {
    Seq::choose_binary_algorithm(options, algorithm, match_space);
  }
  Seq::SBinaryAlgorithmOptions options{false, 16384, 1};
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
}

}  // namespace
