// Common runs of a comparison chain.
//
// A group of two to four files is compared as a chain: couple k holds the
// association list (the equal runs) of file k (its side 0) and file k + 1
// (its side 1). A common run is a stretch that every couple holds in equal
// runs at consistent positions; following the associations from file 0 to
// the last file maps it onto every file. The search below finds the next
// (or previous) common run from given association indexes.
#pragma once

#include <cstdint>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_point_dyn.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

// The chain as its caller passes it: `couples` association lists, list k
// between file k and file k + 1. A point of the group has couples + 1
// positions.
struct SComparisonChain {
  uint32_t couples = 0;
  const IAssociationListConst* const* lists = nullptr;

  const IAssociationListConst& list(uint32_t k) const { return *lists[k]; }
  uint32_t files() const { return couples + 1; }
};

// One association index per couple, shared copy-on-write; a new vector
// holds every index 0.
class IndexVector : public Qel::CowValues<uint32_t, 0u> {
 public:
  using CowValues::CowValues;
  IndexVector() = default;
};

// The search's working context, kept by the caller between searches over
// the same chain in the same direction; clear() it when the chain changed.
struct SFNCIContext {
  struct SStep {
    SRange2 association;  // the association the search took for the couple
    uint64_t run_start = 0;  // the run carried past the couple, on its second file
    uint64_t run_end = 0;
  };

  FixedStorage<SStep> steps;
  uint32_t valid = 0;  // leading steps still valid

  void clear() { valid = 0; }
};

// For each couple k, the association holding the point (positions on files
// k and k + 1), found on side 0 as find_association does; with `at_end`,
// one past it. An association found that does not contain the point on
// both files raises QEL_ERR_INCONSISTENT; an index equal to the list's count stays as it
// is. A point of another file count raises QEL_ERR_INCONSISTENT.
IndexVector association_indexes_at(const SComparisonChain& chain, const Qel::SPointDyn& point, bool at_end);

// Finds the next common run from the indexes `current` (updated in place),
// forward or backward, up to `stop` (without one: each list's count
// forward, 0 backward). On success writes the run's start on every file to
// `out_point`, its length to `out_length` and the indexes of the run's
// associations to `out_indexes` (backward: one past them, as the indexes
// of a backward walk are), and answers true; when no common run remains it
// answers false and leaves the point and length untouched. Index vectors of
// another size, or indexes beyond a list, raise QEL_ERR_INCONSISTENT.
bool find_next_common_run(bool forward, SFNCIContext& context, Qel::SPointDyn& out_point, uint64_t& out_length,
                          const SComparisonChain& chain, IndexVector& current, IndexVector& out_indexes,
                          const IndexVector* stop = nullptr);

}  // namespace Qel::Differentiation::Seq
