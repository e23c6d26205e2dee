/*
 * Connects the controller to its owner's algorithm answers: they are asked for on demand, cached
 * by code and dropped when options change. Callers copy cache entries into chains. Invalidation
 * empties the cache first, then walks the associations, marks the affected excerpts for whole
 * comparison and activates the demands that cover them.
 */
#include "diff/dyn/dyn_algorithms.h"

#include <array>
#include <memory>

#include "diff/dyn/dyn_ranges.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

// Answers of the previous owner must not survive the switch, so everything is invalidated. A null
// controller is accepted, but then an algorithm can no longer be requested.
void DiffController::set_algorithms_controller(AlgorithmsController* controller) {
  algorithms_controller_ = controller;
  invalidate_all_algorithms();
}

const DiffController::SIdentifiedDiffAlgorithm& DiffController::request_algorithm(int32_t code) {
  if (!algorithms_controller_) throw QelError(QEL_ERR_INCONSISTENT, u"no algorithms controller");
  // May insert an empty entry. If the owner then throws or answers incompletely, the entry keeps
  // no algorithm and the next request asks again.
  SIdentifiedDiffAlgorithm& entry = *algorithm_cache_.find_or_insert(code);
  if (entry.algorithm) return entry;
  entry.code = code;
  Seq::DiffAlgorithmPtr algorithm;
  Seq::MatchSpacePtr match_space;
  algorithms_controller_->get_differentiation_algorithm(algorithm, code, match_space);
  if (!algorithm || !match_space)
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"neither algorithm nor match space can be empty in return of get_differentiation_algorithm");
  entry.input = algorithms_controller_->get_input(code);
  entry.match_space = match_space;
  // Set last: an entry with an algorithm is complete.
  entry.algorithm = algorithm;
  return entry;
}

// The code's own algorithm comes first, followed by the detailing ones in the owner's order. Code
// 4 with details 7 and 9 gives 4, 7, 9.
void DiffController::build_algorithm_chain(int32_t code, bool with_detailing,
                                           std::vector<SIdentifiedDiffAlgorithm>& chain) {
  std::vector<int32_t> detailing;
  if (with_detailing) {
    if (!algorithms_controller_) throw QelError(QEL_ERR_INCONSISTENT, u"no algorithms controller");
    algorithms_controller_->get_detailing_algorithms(code, detailing);
  }
  std::vector<SIdentifiedDiffAlgorithm> built;
  built.reserve(detailing.size() + 1);
  built.push_back(request_algorithm(code));
  for (const int32_t d : detailing) built.push_back(request_algorithm(d));
  // Swapped in last, so chain keeps its old content if a request throws.
  chain.swap(built);
}

void DiffController::invalidate_algorithm_cache(const SChangedAlgorithms& changed) {
  if (changed.all) {
    algorithm_cache_.remove_all();
    return;
  }
  for (auto it = changed.codes.begin(); it != changed.codes.end(); ++it) algorithm_cache_.remove(it->key);
}

}  // namespace Qel::Differentiation::DynamicText

namespace Qel::Differentiation::DynamicText {

void DiffController::invalidate_algorithms(const SChangedAlgorithms& changed) {
  invalidate_algorithm_cache(changed);
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    // The category is tested first; the owner is asked only when that does not match, for each
    // file that has a side, until one is affected.
    bool affected = changed.contains(int32_t(a->category));
    for (uint32_t file = 0; !affected && algorithms_controller_ && file < a->sides.size(); ++file)
      affected = a->sides[file] && algorithms_controller_->is_association_affected(*a, int32_t(file), changed);
    if (affected) invalidate_association(*a);
  }
}

void DiffController::invalidate_all_algorithms() {
  SChangedAlgorithms all;
  all.all = true;
  invalidate_algorithms(all);
}

void DiffController::invalidate_association(SAnnotatedTextAssociation& association, int32_t file_number) {
  for (uint32_t index = 0; index < couples_.size(); ++index) {
    const SFilesPair& pair = couples_[index];
    // A negative file_number takes in couples of any files. Couples that hold a master entry are
    // passed over.
    if (pair.is_free() || pair.master >= 0 || (file_number >= 0 && !pair.contains(file_number))) continue;
    if (!association.side(pair.first_file) && !association.side(pair.second_file)) continue;
    for (SBuiltInDiffExcerpt& excerpt : association.built_in_excerpts)
      if (excerpt.couple == index) excerpt.statuses.mark_all_for_whole_comparison();
    const SCouple couple{uint32_t(pair.first_file), uint32_t(pair.second_file)};
    const std::array<SPositionRange, 2> ranges = get_couple_ranges(association, couple);
    activate_demands_in_couple_range(index, ranges.data());
  }
}

}  // namespace Qel::Differentiation::DynamicText
