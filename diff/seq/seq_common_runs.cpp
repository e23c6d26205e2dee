/*
 * Finds the stretches that a whole chain of files holds in common, one run per call, by
 * intersecting the equal runs of neighbouring files couple by couple. An index vector keeps the
 * place in each couple's association list: association_indexes_at makes one from a point, and
 * find_next_common_run moves it on. The context keeps the leading steps that still hold, so a
 * search must go on with the same context, chain, direction and indexes.
 */
#include "diff/seq/seq_common_runs.h"

#include <algorithm>
#include <new>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

IndexVector association_indexes_at(const SComparisonChain& chain, const Qel::SPointDyn& point, bool at_end) {
  if (point.count() != chain.files())
    throw QelError(QEL_ERR_INCONSISTENT, u"in association_indexes_at, point with another count of files than the chain");
  IndexVector indexes(chain.couples);
  for (uint32_t k = 0; k < chain.couples; ++k) {
    const IAssociationListConst& list = chain.list(k);
    const SPoint p{{point[k], point[k + 1]}};
    uint32_t i = find_association(list, p, 0);
    if (i < list.count()) {
      const SRange2 a = list.item(i);
      // Both bounds are inclusive, so a point at the very end of an association passes.
      if (!(a.start[0] <= p[0] && a.start[1] <= p[1] && p[0] <= a.end[0] && p[1] <= a.end[1]))
        throw QelError(QEL_ERR_INCONSISTENT, u"in association_indexes_at, point outside of the equal runs of a couple");
      // A backward search reads the item before its index, so an end point needs the index one
      // past its association.
      if (at_end) ++i;
    }
    indexes.set(k, i);
  }
  return indexes;
}

bool find_next_common_run(bool forward, SFNCIContext& context, Qel::SPointDyn& out_point, uint64_t& out_length,
                          const SComparisonChain& chain, IndexVector& current, IndexVector& out_indexes,
                          const IndexVector* stop) {
  const uint32_t n = chain.couples;
  if (current.count() != n || (stop && stop->count() != n))
    throw QelError(QEL_ERR_INCONSISTENT, u"in find_next_common_run, index vector of another size than the chain");
  if (n == 0) return false;
  // Growing the steps loses their content.
  const uint32_t had = context.steps.count();
  if (!context.steps.set_count(n)) throw std::bad_alloc();
  // With all n steps kept, the loop over the couples would not run and the same run would come out
  // again.
  if (n > had || context.valid >= n) context.valid = 0;
  SFNCIContext::SStep* steps = context.steps.data();

  enum class Pass { found, failed, exhausted };
  for (;;) {
    // The run carried into couple k, on file k.
    uint64_t rs = 0, re = ~uint64_t(0);
    if (context.valid) {
      rs = steps[context.valid - 1].run_start;
      re = steps[context.valid - 1].run_end;
    }
    uint32_t k = context.valid;
    Pass pass = Pass::found;
    while (k < n) {
      const IAssociationListConst& list = chain.list(k);
      const uint32_t count = list.count();
      const uint32_t c = current[k];
      if (c > count)
        throw QelError(QEL_ERR_INCONSISTENT, u"in find_next_common_run, association index beyond its list");
      // Forward, stop is exclusive; backward, the candidate is c - 1 and stop is the lowest index
      // still allowed.
      if (forward ? c >= std::min(stop ? (*stop)[k] : count, count) : c <= (stop ? (*stop)[k] : 0)) {
        pass = Pass::exhausted;
        break;
      }
      const SRange2 a = list.item(forward ? c : c - 1);
      if (a.is_empty_on(0) || a.is_empty_on(1) || (forward ? a.end[0] <= rs : a.start[0] >= re)) {
        current.set(k, forward ? c + 1 : c - 1);
        continue;
      }
      // Example: 10-20 matching 15-25, then 18-30 matching 8-20, carries 15-25 and then 8-15.
      const uint64_t is = std::max(rs, a.start[0]);
      const uint64_t ie = std::max(is, std::min(re, a.end[0]));
      // Wraps when side 1 lies lower; the unsigned sums still come out right.
      const uint64_t d = a.start[1] - a.start[0];
      steps[k] = {a, is + d, ie + d};
      if (is == ie) {
        pass = Pass::failed;
        break;
      }
      rs = is + d;
      re = ie + d;
      ++k;
    }
    // Saved before the walk back, which moves current past used associations.
    if (pass == Pass::found) out_indexes = current;
    // Walk back over the steps taken: the associations that the run's edge
    // reaches are used up; the steps below the first one whose carried run
    // goes on past the edge stay valid.
    context.valid = 0;
    uint64_t x = forward ? re : rs;
    for (uint32_t m = k; m-- > 0;) {
      const SFNCIContext::SStep& step = steps[m];
      const uint64_t association_edge = forward ? step.association.end[1] : step.association.start[1];
      const uint64_t run_edge = forward ? step.run_end : step.run_start;
      // In the example x is 15, short of 20; one file back it is 25, the first association's end,
      // so only current[0] advances.
      if (association_edge == x) {
        current.set(m, forward ? current[m] + 1 : current[m] - 1);
      } else if (run_edge != x) {
        context.valid = m + 1;
        break;
      }
      x -= step.association.start[1] - step.association.start[0];
    }
    if (pass == Pass::exhausted) return false;
    // The carried edge comes from an earlier association, whose index has now moved, so the retry
    // makes progress.
    if (pass == Pass::failed) continue;
    Qel::SPointDyn p(n + 1);
    uint64_t* at = p.mutable_data();
    // The point is the run's start in both directions: 13, 18, 8 with length 7 in the example.
    at[n] = rs;
    for (uint32_t m = n; m-- > 0;) at[m] = at[m + 1] - (steps[m].association.start[1] - steps[m].association.start[0]);
    out_point = p;
    out_length = re - rs;
    return true;
  }
}

}  // namespace Qel::Differentiation::Seq
