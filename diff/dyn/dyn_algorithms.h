// What the controller's owner answers for an algorithm code (the category
// of a user association): the differentiation algorithm and its match
// space, the sequence input it reads, its detailing codes and the text
// filters of an association on a file; and the set of codes an option
// change touched.
#pragma once

#include <cstdint>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_impoverished_input.h"
#include "foundation/core/qel_dictionary.h"

namespace Qel::Differentiation::DynamicText {

// The codes whose answers changed: every code when `all` is set.
struct SChangedAlgorithms {
  bool all = false;
  CQELDictionary<int32_t, uint8_t> codes{11};

  bool contains(int32_t code) const { return all || codes.find(code) != nullptr; }
};

// The owner's answers. Only get_differentiation_algorithm has no default.
class AlgorithmsController {
 public:
  virtual ~AlgorithmsController() = default;
  // The codes that detail the code's changes, in order; none by default.
  virtual void get_detailing_algorithms(int32_t /*code*/, std::vector<int32_t>& codes) { codes.clear(); }
  // Both must be set: the controller refuses an empty answer.
  virtual void get_differentiation_algorithm(Seq::DiffAlgorithmPtr& algorithm, int32_t code,
                                             Seq::MatchSpacePtr& match_space) = 0;
  // The input the code's algorithm reads; null: the filtered text itself.
  virtual Seq::InputPtr get_input(int32_t /*code*/) { return {}; }
  // The text filters of the association on the file; by default one entry
  // of filter code -1 (no filtering).
  virtual void get_impoverishments(const DiffController::SAnnotatedTextAssociation& /*association*/, int32_t /*file*/,
                                   std::vector<Seq::STextImpoverishment>& impoverishments) {
    impoverishments.clear();
    impoverishments.emplace_back();
  }
  // Whether the changed codes touch the association on the file beyond its
  // own category; false by default.
  virtual bool is_association_affected(const DiffController::SAnnotatedTextAssociation& /*association*/,
                                       int32_t /*file*/, const SChangedAlgorithms& /*changed*/) {
    return false;
  }
  // Two operations the controller never calls: nothing, and null.
  virtual void reserved_operation() {}
  virtual void* reserved_query() { return nullptr; }

 protected:
  AlgorithmsController() = default;
  AlgorithmsController(const AlgorithmsController&) = default;
  AlgorithmsController& operator=(const AlgorithmsController&) = default;
};

}  // namespace Qel::Differentiation::DynamicText
