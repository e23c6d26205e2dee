#pragma once
// A controller with files whose association sides are placed by hand:
// each side's end records name the side that encloses it; running a
// controller until idle and reading its built-in differences.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "tests/diff/seq/seq_test_util.h"

namespace dyntest {

using namespace Qel::Differentiation::DynamicText;
using Qel::Differentiation::SCouple;
using Side = DiffController::SAnnotatedTextAssociationSide;
using Association = DiffController::SAnnotatedTextAssociation;
using Coordinate = SPositionedTextItem::Coordinate;

struct World {
  explicit World(uint32_t files = 1) {
    for (uint32_t f = 0; f < files; ++f) controller.add_file(f);
  }

  // A new association with one side [begin, end) on the file, registered,
  // enclosed by `parent` (null: top level).
  Side* place(uint64_t begin, uint64_t end, const Side* parent = nullptr, uint32_t file = 0, bool disabled = false) {
    associations.push_back(std::make_unique<Association>(controller.file_count()));
    Association& a = *associations.back();
    a.key = controller.new_object_key();
    auto* side = new Side();
    side->key = a.key;
    side->begin.set_absolute_position(int64_t(begin));
    side->end.set_absolute_position(int64_t(end));
    if (disabled) side->flags |= STextAssociationSide::kDisabled;
    for (int e = 0; e < 2; ++e) {
      records.push_back(std::make_unique<SPositionAnnotation>());
      records.back()->containers.assign(controller.file_count(), nullptr);
      records.back()->containers[file] = parent;
      side->end_records[e] = records.back().get();
    }
    a.set_side(file, side);
    auto& segmentation = controller.file(int32_t(file))->segmentation;
    segmentation.register_coordinate(side->begin);
    segmentation.register_coordinate(side->end);
    return side;
  }

  Association& association_of(const Side* side) {
    for (auto& a : associations)
      for (auto* s : a->sides)
        if (s == side) return *a;
    return *associations.front();
  }

  // Declared first: destroyed last, after the objects placed on it.
  DiffController controller;
  std::vector<std::unique_ptr<SPositionAnnotation>> records;
  std::vector<std::unique_ptr<Association>> associations;
};

// An algorithm that holds every run until the test opens it (10 s at most,
// or until its breaker stops it), then runs the algorithm it wraps: a
// comparison is surely still running until the test says otherwise.
class GatedAlgorithm final : public Qel::Differentiation::Seq::DiffAlgorithm {
 public:
  int32_t* run(int32_t* result, Qel::Differentiation::Seq::Input* const inputs[2],
               const Qel::Differentiation::Seq::SComparedZone& zone,
               Qel::Differentiation::Seq::IMatchSpace& match_space,
               Qel::Differentiation::Seq::IResultSpace& result_space, Qel::IProgressW* progress,
               QelRunnableBreaker* breaker) override {
    ++runs;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!opened.load() && std::chrono::steady_clock::now() < limit && breaker->keep_going())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner->run(result, inputs, zone, match_space, result_space, progress, breaker);
  }
  void open() { opened = true; }

  Qel::Differentiation::Seq::DiffAlgorithmPtr inner;
  std::atomic<bool> opened{false};
  std::atomic<int> runs{0};
};

// The owner's answer for every code: the binary algorithm with its options
// (positional, minimal match 1 by default), behind `gate` when one is set.
class BinaryOwner final : public AlgorithmsController {
 public:
  void get_differentiation_algorithm(Qel::Differentiation::Seq::DiffAlgorithmPtr& algorithm, int32_t,
                                     Qel::Differentiation::Seq::MatchSpacePtr& match_space) override {
    Qel::Differentiation::Seq::choose_binary_algorithm(options, algorithm, match_space);
    if (gate) {
      gate->inner = algorithm;
      algorithm = gate.get();
    }
  }
  Qel::Differentiation::Seq::SBinaryAlgorithmOptions options{false, 16384, 1};
  QelSmartPtr<GatedAlgorithm> gate;
};

// Runs the controller until nothing is pending, which must end without an
// error.
inline void run_until_idle(DiffController& controller) {
  bool pending = true;
  controller.run(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(controller.recorded_errors().empty());
}

// The built-in association's differences for the couple.
inline std::vector<Qel::Differentiation::Seq::SChange> built_in_changes(const DiffController& controller,
                                                                         uint32_t couple) {
  auto* a = static_cast<Association*>(controller.find_object(0, 0));
  EXPECT_NE(a, nullptr);
  if (a)
    for (const auto& e : a->built_in_excerpts)
      if (e.couple == couple) return seqtest::read_all(*e.changes);
  return {};
}

}  // namespace dyntest
