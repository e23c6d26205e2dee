// The ordered chain of an association list: the associations, following
// each other on both files, that cover the most content of both files.
//
// Associations may cross (content found equal but moved); a side-by-side
// alignment uses only associations that follow each other on both files.
// In the chain each association begins at or after the ends of the one
// before it on both files (ranges are half-open). The cost of an
// association is the content of both files left outside the chain before
// its begin; the chain chosen leaves the least content outside it, and among
// chains covering as much it keeps the most associations. Positions, costs
// and values are unsigned 64-bit; the sums of a begin and an end must stay
// below 2^64.
#pragma once

#include <cstdint>

#include "diff/seq/seq_change.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

// Computes the chain: `back_links` receives, per association, the one
// before it in its best chain (all bits set for none), `out` the last
// association of the best chain (all bits set for an empty collection), and
// `costs`, when given, the cost of each association. `strict` is kept for
// the callers and has no effect. An association that ends before it begins
// raises QEL_ERR_INCONSISTENT; growth failures throw std::bad_alloc.
void best_chain_end(const IObjArrayConst<SRange2>& collection, bool strict, CombStorage<uint32_t>& back_links,
                    uint32_t& out, CombStorage<uint64_t>* costs = nullptr);

// The indexes of the chain's associations in chain order (empty for an
// empty collection).
void ordered_chain(const IObjArrayConst<SRange2>& collection, bool strict, CombStorage<uint32_t>& out);

}  // namespace Qel::Differentiation::Seq
