// The owner's algorithm answers as the controller caches them, its chains
// and the defaults of the owner's interface.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/seq/seq_drh_diff.h"
#include "diff/seq/seq_filtered_input.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Identified = DiffController::SIdentifiedDiffAlgorithm;

// Answers a DRHDiff for every code but 9 (no match space); code 5 has an
// input of its own; code 1 is detailed by 7 then 8. Counts what it is asked.
class Owner final : public AlgorithmsController {
 public:
  void get_detailing_algorithms(int32_t code, std::vector<int32_t>& codes) override {
    codes.clear();
    if (code == 1) codes = {7, 8};
  }
  void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t code,
                                     Seq::MatchSpacePtr& match_space) override {
    ++asked[code];
    algorithm = new Seq::DRHDiff;
    if (code != 9) match_space = new Seq::IndirectMatchSpace;
  }
  Seq::InputPtr get_input(int32_t code) override {
    ++inputs[code];
    return code == 5 ? Seq::InputPtr(new Seq::TextFilteredInput) : Seq::InputPtr();
  }
  std::map<int32_t, int> asked, inputs;
};

std::vector<int32_t> codes_of(const std::vector<Identified>& chain) {
  std::vector<int32_t> out;
  for (const Identified& a : chain) out.push_back(a.code);
  return out;
}

TEST(DynAlgorithms, RequestsAreCachedAndEmptyAnswersRefused) {
  DiffController c;
  EXPECT_EQ(seqtest::thrown([&] { c.request_algorithm(1); }),
            (std::pair<int32_t, std::string>{QEL_ERR_INCONSISTENT, "no algorithms controller"}));
  Owner owner;
  c.set_algorithms_controller(&owner);
  const Identified& five = c.request_algorithm(5);
  EXPECT_EQ(five.code, 5);
  EXPECT_TRUE(five.algorithm && five.match_space && five.input);
  EXPECT_FALSE(c.request_algorithm(6).input);
  c.request_algorithm(5);
  EXPECT_EQ(owner.asked[5], 1);
  EXPECT_EQ(owner.inputs[5], 1);

  // An empty answer leaves the entry without algorithm: asked again.
  const auto refused = seqtest::thrown([&] { c.request_algorithm(9); });
  EXPECT_EQ(refused.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(refused.second, "neither algorithm nor match space can be empty in return of get_differentiation_algorithm");
  ASSERT_NE(c.algorithm_cache().find_value(9), nullptr);
  EXPECT_FALSE(c.algorithm_cache().find_value(9)->algorithm);
  EXPECT_THROW(c.request_algorithm(9), QelError);
  EXPECT_EQ(owner.asked[9], 2);

  // Invalidation by set drops only the set's codes; a new owner drops all.
  SChangedAlgorithms changed;
  *changed.codes.find_or_insert(5) = 1;
  c.invalidate_algorithm_cache(changed);
  c.request_algorithm(5);
  c.request_algorithm(6);
  EXPECT_EQ(owner.asked[5], 2);
  EXPECT_EQ(owner.asked[6], 1);
  c.set_algorithms_controller(&owner);
  c.request_algorithm(6);
  EXPECT_EQ(owner.asked[6], 2);
}

TEST(DynAlgorithms, ChainsAndTheirLookup) {
  DiffController c;
  Owner owner;
  c.set_algorithms_controller(&owner);
  std::vector<Identified> chain;
  c.build_algorithm_chain(1, true, chain);
  EXPECT_EQ(codes_of(chain), (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(chain[2].algorithm.get(), c.request_algorithm(8).algorithm.get());
  EXPECT_EQ(&DiffController::find_in_chain(chain, 7), &chain[1]);
  EXPECT_EQ(seqtest::thrown([&] { DiffController::find_in_chain(chain, 99); }).second,
            "using un-cached algorithms code 99");
  c.build_algorithm_chain(2, true, chain);
  EXPECT_EQ(codes_of(chain), std::vector<int32_t>{2});
  c.build_algorithm_chain(1, false, chain);
  EXPECT_EQ(codes_of(chain), std::vector<int32_t>{1});
  // A failing detailing code leaves the chain as it was.
  class Failing final : public AlgorithmsController {
   public:
    void get_detailing_algorithms(int32_t, std::vector<int32_t>& codes) override { codes = {9}; }
    void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t code,
                                       Seq::MatchSpacePtr& match_space) override {
      algorithm = new Seq::DRHDiff;
      if (code != 9) match_space = new Seq::IndirectMatchSpace;
    }
  } failing;
  c.set_algorithms_controller(&failing);
  EXPECT_THROW(c.build_algorithm_chain(1, true, chain), QelError);
  EXPECT_EQ(codes_of(chain), std::vector<int32_t>{1});
}

TEST(DynAlgorithms, TheOwnersDefaults) {
  class Minimal final : public AlgorithmsController {
   public:
    void get_differentiation_algorithm(Seq::DiffAlgorithmPtr&, int32_t, Seq::MatchSpacePtr&) override {}
  } minimal;
  std::vector<int32_t> codes{3, 4};
  minimal.get_detailing_algorithms(1, codes);
  EXPECT_TRUE(codes.empty());
  EXPECT_FALSE(minimal.get_input(1));
  DiffController::SAnnotatedTextAssociation association(2);
  std::vector<Seq::STextImpoverishment> filters(3);
  minimal.get_impoverishments(association, 0, filters);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].key, -1);
  EXPECT_FALSE(filters[0].filter);
  SChangedAlgorithms all;
  all.all = true;
  EXPECT_FALSE(minimal.is_association_affected(association, 0, all));
  EXPECT_TRUE(all.contains(12345));
  EXPECT_EQ(minimal.reserved_query(), nullptr);
}

// A controller of three files, couple 0 = (0, 1) and couple 1 = (1, 2)
// with a master, and associations with sides placed by hand.
struct Invalidation {
  // Says that a change of code 5 touches associations of category 7 on
  // file 1.
  class Affected final : public AlgorithmsController {
   public:
    void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t,
                                       Seq::MatchSpacePtr& match_space) override {
      algorithm = new Seq::DRHDiff;
      match_space = new Seq::IndirectMatchSpace;
    }
    bool is_association_affected(const DiffController::SAnnotatedTextAssociation& a, int32_t file,
                                 const SChangedAlgorithms& changed) override {
      asked.push_back(file);
      return a.category == 7 && file == 1 && changed.contains(5);
    }
    std::vector<int32_t> asked;
  };

  Invalidation() {
    for (uint32_t f = 0; f < 3; ++f) c.add_file(f);
    c.add_couple_slot(SCouple{0, 1});
    c.add_couple_slot(SCouple{1, 2});
    c.take_master_entry(1);
    c.set_algorithms_controller(&owner);
  }

  // Sides [begin, end) on the files listed; a built-in excerpt per couple
  // with a first run that asks for re-detailing and a second plain one.
  DiffController::SAnnotatedTextAssociation& place(int16_t category, std::vector<uint32_t> files, uint64_t begin,
                                                   uint64_t end) {
    c.associations().push_back(std::make_unique<DiffController::SAnnotatedTextAssociation>(3));
    auto& a = *c.associations().back();
    a.key = c.new_object_key();
    a.category = category;
    for (uint32_t f : files) {
      auto* side = new DiffController::SAnnotatedTextAssociationSide();
      side->key = a.key;
      side->begin.set_absolute_position(int64_t(begin));
      side->end.set_absolute_position(int64_t(end));
      a.set_side(f, side);
      c.file(int32_t(f))->segmentation.register_coordinate(side->begin);
      c.file(int32_t(f))->segmentation.register_coordinate(side->end);
    }
    for (uint32_t couple = 0; couple < 2; ++couple) {
      a.built_in_excerpts.push_back(DiffController::SBuiltInDiffExcerpt{couple, new Seq::TChangeList, {}});
      auto& statuses = a.built_in_excerpts.back().statuses;
      statuses.at(0).status = DiffController::SDiffRangeStatus::kRedetail;
      statuses.insert(1, DiffController::SDiffRangeStatus{0, end / 2});
    }
    return a;
  }

  DiffController::SAnnotatedDemandForDifferences& demand(uint32_t couple, int32_t file, uint64_t begin, uint64_t end) {
    auto d = std::make_unique<DiffController::SAnnotatedDemandForDifferences>();
    d->file = file;
    d->begin.set_absolute_position(int64_t(begin));
    d->end.set_absolute_position(int64_t(end));
    return c.add_demand(couple, std::move(d));
  }

  // The status words of the association's excerpt for the couple.
  static std::vector<uint32_t> statuses(const DiffController::SAnnotatedTextAssociation& a, uint32_t couple) {
    std::vector<uint32_t> out;
    const auto& s = a.built_in_excerpts[couple].statuses;
    for (uint32_t i = 0; i < s.count(); ++i) out.push_back(s.at(i).status);
    return out;
  }

  Affected owner;
  DiffController c;
};

constexpr uint32_t kWhole = DiffController::SDiffRangeStatus::kWholeComparison;
constexpr uint32_t kRedetail = DiffController::SDiffRangeStatus::kRedetail;

TEST(DynAlgorithms, InvalidationBySetAndByTheOwnersAnswer) {
  Invalidation w;
  auto& by_code = w.place(5, {0, 1}, 0, 100);
  auto& untouched = w.place(6, {0, 1}, 200, 300);
  auto& by_answer = w.place(7, {1}, 400, 500);
  auto& on_master_only = w.place(5, {2}, 0, 50);
  auto& met = w.demand(0, 0, 90, 95);
  auto& adjacent = w.demand(0, 1, 100, 120);
  auto& far = w.demand(0, 0, 600, 700);
  auto& on_master = w.demand(1, 2, 0, 50);
  w.c.request_algorithm(5);
  w.c.request_algorithm(6);

  SChangedAlgorithms changed;
  *changed.codes.find_or_insert(5) = 1;
  w.c.invalidate_algorithms(changed);
  EXPECT_EQ(w.c.algorithm_cache().find_value(5), nullptr);
  EXPECT_NE(w.c.algorithm_cache().find_value(6), nullptr);
  // Couple 0 of the affected associations asks for whole comparisons; the
  // couple with a master and the untouched association keep their runs.
  EXPECT_EQ(Invalidation::statuses(by_code, 0), (std::vector<uint32_t>{kWhole, kWhole}));
  EXPECT_EQ(Invalidation::statuses(by_answer, 0), (std::vector<uint32_t>{kWhole, kWhole}));
  EXPECT_EQ(Invalidation::statuses(by_code, 1), (std::vector<uint32_t>{kRedetail, 0}));
  EXPECT_EQ(Invalidation::statuses(on_master_only, 1), (std::vector<uint32_t>{kRedetail, 0}));
  EXPECT_EQ(Invalidation::statuses(on_master_only, 0), (std::vector<uint32_t>{kRedetail, 0})) << "no side on couple 0";
  EXPECT_EQ(Invalidation::statuses(untouched, 0), (std::vector<uint32_t>{kRedetail, 0}));
  // The owner is asked only for associations whose code is not in the set,
  // per file with a side, until it says yes.
  EXPECT_EQ(w.owner.asked, (std::vector<int32_t>{0, 1, 1}));
  // Demands that meet an invalidated range are active and queued, from
  // their begin; one that only touches it is not.
  EXPECT_FALSE(met.inactive);
  EXPECT_TRUE(adjacent.inactive);
  EXPECT_TRUE(far.inactive);
  EXPECT_TRUE(on_master.inactive);
  EXPECT_EQ(met.progress_coordinate(), &met.begin);
  EXPECT_EQ(w.c.demand_queue().size(), 1u);
  EXPECT_EQ(w.c.couples()[0].active_demands.size(), 1u);
  EXPECT_EQ(w.c.couples()[0].inactive_demands.size(), 2u);

  // A new owner invalidates everything: every association with a side on
  // couple 0; couple 1 has a master.
  w.owner.asked.clear();
  w.c.set_algorithms_controller(&w.owner);
  EXPECT_EQ(w.c.algorithm_cache().find_value(6), nullptr);
  EXPECT_EQ(Invalidation::statuses(untouched, 0), (std::vector<uint32_t>{kWhole, kWhole}));
  EXPECT_EQ(Invalidation::statuses(untouched, 1), (std::vector<uint32_t>{kRedetail, 0}));
  EXPECT_TRUE(w.owner.asked.empty());
  EXPECT_TRUE(far.inactive);
  EXPECT_TRUE(on_master.inactive);
}

// The queue: priority first (higher first), then couple, then address.
TEST(DynAlgorithms, DemandQueueOrderAndDeactivation) {
  Invalidation w;
  auto& low = w.demand(0, 0, 0, 10);
  auto& high = w.demand(1, 1, 0, 10);
  auto& high_first_couple = w.demand(0, 0, 0, 10);
  low.priority = -5;
  high.priority = high_first_couple.priority = 3;
  for (auto* d : {&low, &high, &high_first_couple}) w.c.activate_demand(*d);
  std::vector<const DiffController::SAnnotatedDemandForDifferences*> order(w.c.demand_queue().begin(),
                                                                         w.c.demand_queue().end());
  EXPECT_EQ(order, (std::vector<const DiffController::SAnnotatedDemandForDifferences*>{&high_first_couple, &high, &low}));
  w.c.activate_demand(high);
  EXPECT_EQ(w.c.demand_queue().size(), 3u) << "activating an active demand adds nothing";
  w.c.deactivate_demand(high);
  EXPECT_TRUE(high.inactive);
  EXPECT_EQ(w.c.demand_queue().size(), 2u);
  EXPECT_EQ(w.c.couples()[1].inactive_demands.size(), 1u);
  // By file: every couple holding file 0 (only couple 0), demands on it;
  // an empty range at a demand's end meets it.
  w.c.deactivate_demand(low);
  w.c.activate_demands_in_file_range(0, SPositionRange{11, 11});
  EXPECT_TRUE(low.inactive);
  w.c.activate_demands_in_file_range(0, SPositionRange{10, 10});
  EXPECT_FALSE(low.inactive);
  EXPECT_TRUE(high.inactive);
}

}  // namespace
