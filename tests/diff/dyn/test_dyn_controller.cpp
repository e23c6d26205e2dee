// The controller's settings and records, and the ranges of associations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_tri_state.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace dyntest;
using seqtest::thrown;
using Status = DiffController::SDiffRangeStatus;
using Ranges = std::vector<SPositionRange>;

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A making that fails after any of its steps lets what was built go in
// reverse order: the failure reaches the caller, no thread of the pool is
// left (the memory checker sees what leaked or was freed twice).
TEST(DynController, AMakingThatFailsPartWayLetsWhatWasBuiltGo) {
  using Step = DiffController::SetUpStep;
  // Made whole, the probe sees every step once, in order. (Made first: a
  // thread checker starts a thread of its own with the first thread.)
  {
    std::vector<Step> seen;
    { DiffController c([&](Step step) { seen.push_back(step); }); }
    EXPECT_EQ(seen, (std::vector<Step>{Step::pool, Step::provider_task, Step::end_signaler,
                                       Step::preparation_provider, Step::providers_added}));
  }
  const size_t before = thread_count();
  for (const Step failing : {Step::pool, Step::provider_task, Step::end_signaler, Step::preparation_provider,
                             Step::providers_added}) {
    std::vector<Step> seen;
    auto probe = [&](Step step) {
      seen.push_back(step);
      if (step == failing) throw std::runtime_error("set-up failed");
    };
    EXPECT_THROW({ DiffController c(probe); }, std::runtime_error) << int(failing);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), failing);
    EXPECT_EQ(seen.size(), size_t(failing) + 1) << "no step after the failing one";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread_count() > before && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At most as many as before: a thread of an earlier test may still be
    // ending when the count is taken, and end meanwhile.
    EXPECT_LE(thread_count(), before) << "the pool's threads ended, failing after step " << int(failing);
  }
}

TEST(DynController, InitDefaults) {
  DiffController c;
  EXPECT_FALSE(c.comparison_enabled());
  EXPECT_EQ(c.object_key_counter(), 0u);
  EXPECT_EQ(c.built_in_association_key(), 0u);
  EXPECT_EQ(c.reparse_step_divisor(), 10u);
  EXPECT_EQ(c.minimum_reparse_step(), 0x4000u);
  EXPECT_FALSE(c.automatic_demands_off());
  EXPECT_EQ(c.intermediate_results_delay(), 0x3FFFFFFFFFFFFFFFu);
  EXPECT_FALSE(c.relaxed_side_placement());
  EXPECT_EQ(c.worker_threads(), 2);
  ASSERT_NE(c.coordinate_space(), nullptr);
  EXPECT_EQ(c.coordinate_space()->shift(), 0u);
  EXPECT_EQ(c.coordinate_space()->length(), ~uint64_t(0));
  EXPECT_EQ(c.coordinate_space()->changes()->count(), 0u);
  // init resets the settings and the key counter, and makes a new space.
  c.set_comparison_enabled(true);
  c.new_object_key();
  const auto* space = c.coordinate_space();
  c.add_file(0);
  c.init();
  EXPECT_FALSE(c.comparison_enabled());
  EXPECT_EQ(c.new_object_key(), 1u);
  EXPECT_NE(c.coordinate_space(), space);
  EXPECT_EQ(c.file_count(), 1u);  // files untouched
  for (auto [length, step] : {std::pair<uint64_t, uint64_t>{100000, 16384}, {1000000, 100000}, {0, 16384},
                              {163840, 16384}, {163850, 16385}})
    EXPECT_EQ(c.reparse_step(length), step) << length;
}

TEST(DynController, FilesRegisterTheirEndMarker) {
  DiffController c;
  auto& info = c.add_file(2);
  EXPECT_EQ(c.file_count(), 3u);
  EXPECT_TRUE(info.end_marker.is_registered());
  EXPECT_EQ(info.end_marker.absolute_position(), 0x3FFFFFFFFFFFFFFF);
  EXPECT_EQ(info.segmentation.comparator().side, 2);
  EXPECT_FALSE(c.file(0)->end_marker.is_registered());  // not added yet
  EXPECT_EQ(c.file(0)->segmentation.comparator().side, -1);
  EXPECT_EQ(info.edit_balance, 0);
  EXPECT_FALSE(info.in_place);
  EXPECT_EQ(info.text_source.get(), nullptr);
  c.add_file(2);  // again: still one marker
  EXPECT_EQ(info.segmentation.segment_at(0)->count(), 1u);
  // The end marker stays after every coordinate placed on the file.
  Coordinate far(0x3FFFFFFFFFFFFFF0);
  info.segmentation.register_coordinate(far);
  EXPECT_EQ(*info.segmentation.begin(), &far);
  // A new comparator: the existing segment keeps its own copy.
  info.segmentation.set_comparator(SPositionedTextItem::SidedHierarchicalComparator(5));
  EXPECT_EQ(info.segmentation.comparator().side, 5);
  EXPECT_EQ(info.segmentation.search_comparator().side, 5);
  EXPECT_EQ(info.segmentation.segment_at(0)->comparator.side, 2);
}

TEST(DynController, CoupleSlotsDictionaryAndMasters) {
  DiffController c;
  EXPECT_EQ(SCoupleHash()(SCouple{3, 5}), (5u << 16) ^ 3u);
  EXPECT_EQ(SCoupleHash()(SCouple{5, 3}), (3u << 16) ^ 5u);
  EXPECT_EQ(c.add_couple_slot({0, 1}), 0u);
  EXPECT_EQ(c.add_couple_slot({1, 2}), 1u);
  EXPECT_EQ(c.add_couple_slot({0, 2}), 2u);
  EXPECT_EQ(c.find_couple({1, 2}), 1);
  EXPECT_EQ(c.find_couple({2, 1}), -1);  // in order
  c.release_couple_slot(1);
  EXPECT_EQ(c.find_couple({1, 2}), -1);
  EXPECT_TRUE(c.couples()[1].is_free());
  EXPECT_EQ(c.add_couple_slot({2, 3}), 1u);  // the freed slot is reused
  // Freed slots at the end are dropped.
  c.release_couple_slot(2);
  EXPECT_EQ(c.couples().size(), 2u);

  // Couple cursor: every used slot, or the couples of one file.
  c.add_couple_slot({3, 0});
  c.release_couple_slot(0);
  auto visit = [&](int32_t file) {
    std::vector<uint32_t> out;
    auto cursor = c.couple_cursor(file);
    for (uint32_t i = 0; cursor.next(i);) out.push_back(i);
    return out;
  };
  EXPECT_EQ(visit(-1), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(visit(3), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(visit(2), (std::vector<uint32_t>{1}));
  EXPECT_EQ(visit(1), (std::vector<uint32_t>{}));

  // Master relations: the first entry holding the couple or -1; never shrinks.
  EXPECT_EQ(c.take_master_entry(1), 0u);
  EXPECT_EQ(c.take_master_entry(2), 1u);
  EXPECT_EQ(c.couples()[2].master, 1);
  EXPECT_EQ(c.take_master_entry(1), 0u);
  c.release_master_entry(1);
  EXPECT_EQ(c.master_relations(), (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(c.couples()[1].master, -1);
  EXPECT_EQ(c.take_master_entry(1), 0u);
  c.release_couple_slot(2);
  EXPECT_EQ(c.master_relations(), (std::vector<int32_t>{1, -1}));
}

TEST(DynController, RangeStatuses) {
  DiffController::SDiffRangeStatuses s;
  EXPECT_EQ(s.count(), 1u);
  EXPECT_FALSE(s.has_storage());
  s.at(0).status = Status::kRedetail | Status::kInComparison;
  s.insert(1, Status{Status::kRedetail, 50});
  s.insert(1, Status{0, 20});
  EXPECT_TRUE(s.has_storage());
  ASSERT_EQ(s.count(), 3u);
  EXPECT_EQ(s.at(1).start, 20u);
  EXPECT_EQ(s.at(2).start, 50u);
  s.mark_all_for_whole_comparison();
  EXPECT_EQ(s.at(0).status, Status::kWholeComparison | Status::kInComparison);
  EXPECT_EQ(s.at(1).status, Status::kWholeComparison);
  EXPECT_EQ(s.at(2).status, Status::kWholeComparison);
  s.remove(1, 1);
  ASSERT_EQ(s.count(), 2u);
  EXPECT_EQ(s.at(1).start, 50u);
  EXPECT_EQ(thrown([&] { s.insert(0, Status{}); }).first, QEL_ERR_INCONSISTENT);
}

TEST(DynController, AlgorithmChain) {
  std::vector<DiffController::SIdentifiedDiffAlgorithm> chain(2);
  chain[0].code = 4;
  chain[1].code = 9;
  EXPECT_EQ(&DiffController::find_in_chain(chain, 9), &chain[1]);
  EXPECT_EQ(thrown([&] { DiffController::find_in_chain(chain, 12); }),
            std::make_pair(QEL_ERR_INCONSISTENT, std::string("using un-cached algorithms code 12")));
  DiffController c;
  c.algorithm_cache().find_or_insert(7)->code = 7;
  EXPECT_EQ(c.algorithm_cache().find_value(7)->code, 7);
}

// --- ranges ------------------------------------------------------------------

Ranges own_ranges(World& w, const Side* side, bool* result = nullptr) {
  Ranges out{{1, 2}};  // emptied by the call
  const bool r = get_own_ranges(w.controller, w.association_of(side), 0, side->begin, side->end, out);
  if (result) *result = r;
  return out;
}

TEST(DynRanges, OwnRanges) {
  struct Case {
    const char* what;
    // Sides: begin, end, parent index (-1 top level), disabled.
    std::vector<std::tuple<uint64_t, uint64_t, int, bool>> sides;
    int asked;
    Ranges expected;
  };
  const Case cases[] = {
      {"no nested side", {{0, 100, -1, false}}, 0, {{0, 100}}},
      {"two nested sides", {{0, 100, -1, false}, {10, 20, 0, false}, {20, 30, 0, false}}, 0, {{0, 10}, {30, 100}}},
      {"nested at the start", {{0, 100, -1, false}, {0, 10, 0, false}}, 0, {{10, 100}}},
      {"nested at the end", {{0, 100, -1, false}, {90, 100, 0, false}}, 0, {{0, 90}}},
      {"empty nested side", {{0, 100, -1, false}, {50, 50, 0, false}}, 0, {{0, 100}}},
      {"two levels skipped with their parent",
       {{0, 100, -1, false}, {10, 50, 0, false}, {20, 30, 1, false}},
       0,
       {{0, 10}, {50, 100}}},
      {"the middle level", {{0, 100, -1, false}, {10, 50, 0, false}, {20, 30, 1, false}}, 1, {{10, 20}, {30, 50}}},
      {"disabled nested side does not cut", {{0, 100, -1, false}, {10, 20, 0, true}}, 0, {{0, 100}}},
      {"inside a disabled side still cuts",
       {{0, 100, -1, false}, {10, 50, 0, true}, {20, 30, 1, false}},
       0,
       {{0, 20}, {30, 100}}},
      {"covered whole", {{0, 100, -1, false}, {0, 60, 0, false}, {60, 100, 0, false}}, 0, {}},
      {"empty side", {{5, 5, -1, false}}, 0, {}},
  };
  for (const Case& c : cases) {
    World w;
    std::vector<Side*> sides;
    for (const auto& [b, e, parent, disabled] : c.sides)
      sides.push_back(w.place(b, e, parent < 0 ? nullptr : sides[size_t(parent)], 0, disabled));
    bool result = false;
    EXPECT_EQ(own_ranges(w, sides[size_t(c.asked)], &result), c.expected) << c.what;
    EXPECT_TRUE(result) << c.what;
  }
}

TEST(DynRanges, PartialWalkAndQueries) {
  World w(2);
  Side* outer = w.place(0, 100);
  w.place(10, 20, outer);
  Side* last = w.place(60, 70, outer);
  Association& a = w.association_of(outer);
  // From a coordinate inside the side to another one.
  Ranges out;
  EXPECT_TRUE(get_own_ranges(w.controller, a, 0, outer->begin, last->begin, out));
  EXPECT_EQ(out, (Ranges{{0, 10}, {20, 60}}));
  EXPECT_TRUE(get_own_ranges(w.controller, a, 0, last->begin, outer->end, out));
  EXPECT_EQ(out, (Ranges{{70, 100}}));

  // A disabled side: false and an empty list.
  Side* off = w.place(0, 10, nullptr, 0, true);
  bool result = true;
  EXPECT_EQ(own_ranges(w, off, &result), Ranges{});
  EXPECT_FALSE(result);

  EXPECT_EQ(get_side_range(*outer), (SPositionRange{0, 100}));
  EXPECT_TRUE(has_applicable_side(a, 0));
  EXPECT_FALSE(has_applicable_side(a, 1));
  EXPECT_TRUE(has_applicable_side_on_couple(a, SCouple{1, 0}));
  EXPECT_FALSE(has_applicable_side_on_couple(w.association_of(off), SCouple{0, 1}));
  const auto ranges = get_couple_ranges(a, SCouple{0, 1});
  EXPECT_EQ(ranges[0], (SPositionRange{0, 100}));
  EXPECT_EQ(ranges[1], (SPositionRange{0, 0}));
}

// Breadth first from the start file over couples without master, each
// couple once, only towards given (or reached) files.
TEST(DynCoupleOrder, BreadthFirstOverCouplesWithoutMaster) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> couples;
    std::vector<uint32_t> mastered;  // couple indexes given a master
    uint32_t start;
    std::vector<uint32_t> files;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  const Case cases[] = {
      {"triangle", {{0, 1}, {1, 2}, {0, 2}}, {}, 0, {1, 2}, {{0, 1}, {0, 2}, {1, 2}}},
      {"only mastered couples", {{0, 1}, {0, 2}}, {0, 1}, 0, {1, 2}, {}},
      {"a file not given", {{0, 1}, {1, 3}, {0, 2}}, {}, 0, {1, 2}, {{0, 1}, {0, 2}}},
      {"a chain", {{2, 3}, {1, 2}, {0, 1}}, {}, 0, {1, 2, 3}, {{0, 1}, {1, 2}, {2, 3}}},
      {"a master cuts the way", {{0, 1}, {1, 2}}, {0}, 0, {1, 2}, {}},
      {"from the middle", {{0, 1}, {1, 2}}, {}, 1, {0, 2}, {{0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    DiffController controller;
    for (const auto& [a, b] : c.couples) controller.add_couple_slot(SCouple{a, b});
    for (uint32_t m : c.mastered) controller.take_master_entry(m);
    CombStorageS<SCouple> out;
    controller.order_couples(c.start, QelConstIArrayDesc<uint32_t>(c.files.data(), uint32_t(c.files.size())), out);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (uint32_t i = 0; i < out.count(); ++i) got.emplace_back(out.item(i)->first, out.item(i)->second);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace

static_assert(sizeof(QelTriState) == 4);
static_assert(uint32_t(QelTriState::no) == 0 && uint32_t(QelTriState::yes) == 1 && uint32_t(QelTriState::unknown) == 2);
