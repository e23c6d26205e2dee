// The algorithm a binary comparison uses for a couple of files, chosen from
// the document's three comparison options.
#pragma once

#include <cstdint>

#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_match_space.h"

namespace Qel::Differentiation::Seq {

// The comparison options that choose the algorithm, at the binary
// document's defaults.
struct SBinaryAlgorithmOptions {
  // Resynchronise after a change (DRHDiff); otherwise positional matching.
  bool resync_after_change = true;
  uint32_t max_resync_distance = 16384;
  uint32_t minimal_match = 4;
};

// A new DRHDiff (its parameters at their defaults but for the distance and
// the minimal match) or a new PositionalMatchDiffAlgorithm (minimal match
// set, change limit at its default), and a new IndirectMatchSpace; each
// output holds the caller's one reference, and what it held before is
// released. The values are taken as they are.
void choose_binary_algorithm(const SBinaryAlgorithmOptions& options, DiffAlgorithmPtr& algorithm,
                             QelSmartPtr<IMatchSpace>& match_space);

}  // namespace Qel::Differentiation::Seq
