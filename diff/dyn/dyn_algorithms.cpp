#include "diff/dyn/dyn_algorithms.h"

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

void DiffController::set_algorithms_controller(AlgorithmsController* controller) {
  algorithms_controller_ = controller;
  SChangedAlgorithms all;
  all.all = true;
  invalidate_algorithm_cache(all);
}

const DiffController::SIdentifiedDiffAlgorithm& DiffController::request_algorithm(int32_t code) {
  if (!algorithms_controller_) throw QelError(QEL_ERR_INCONSISTENT, u"no algorithms controller");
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
