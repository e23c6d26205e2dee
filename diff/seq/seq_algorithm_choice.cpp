/*
 * Builds the algorithm and match space for a binary comparison. One option picks the
 * resynchronising or the positional algorithm, and each is configured through its own parameter
 * class; the resync distance reaches only the first, while the match space is the same kind for
 * both.
 */
#include "diff/seq/seq_algorithm_choice.h"

#include "diff/seq/seq_drh_diff.h"

namespace Qel::Differentiation::Seq {

void choose_binary_algorithm(const SBinaryAlgorithmOptions& options, DiffAlgorithmPtr& algorithm,
                             QelSmartPtr<IMatchSpace>& match_space) {
  algorithm.reset();
  match_space.reset();
  if (options.resync_after_change) {
    DiffAlgorithmPtr drh(new DRHDiff);
    QelSmartPtr<DRHDiff::SParameters> parameters(new DRHDiff::SParameters);
    parameters->max_resync_distance = options.max_resync_distance;
    parameters->minimal_match = options.minimal_match;
    drh->set_parameters(parameters.get());
    algorithm = drh;
  } else {
    DiffAlgorithmPtr positional(new PositionalMatchDiffAlgorithm);
    QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> parameters(new PositionalMatchDiffAlgorithm::SParameters);
    parameters->minimal_match = options.minimal_match;
    // The values are copied, so the parameter object can go at the end of this block.
    positional->set_parameters(parameters.get());
    algorithm = positional;
  }
  match_space = new IndirectMatchSpace;
}

}  // namespace Qel::Differentiation::Seq
