// The owner's algorithm answers as the controller caches them, its chains
// and the defaults of the owner's interface.
#include <gtest/gtest.h>

#include <map>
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

}  // namespace
