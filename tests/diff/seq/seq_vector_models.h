#pragma once
// Plain vector models of the sequence engine's lazily shifted stores: every
// value stored as it is and every shift applied to all values at once. The
// tests and the benchmarks compare the real lists and stores with them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "diff/seq/seq_change_list.h"

namespace seqmodel {

using namespace Qel::Differentiation::Seq;

// A change list that rewrites every later position at each edit.
class VectorChangeList final : public IChangeList {
 public:
  SChange item(uint32_t index) const override { return v[index]; }
  uint32_t count() const override { return uint32_t(v.size()); }
  void set(uint32_t index, const SChange& c) override { v[index] = c; }
  void take_over(CombStorage<SChange>& changes) override {
    v.assign(changes.count(), SChange());
    for (uint32_t i = 0; i < changes.count(); ++i) v[i] = *changes.item(i);
    changes.remove(0, changes.count());
  }
  void splice_positions(int side, const SSplice& e, uint32_t rp, uint32_t ip) override {
    const uint32_t n = 2 * count();
    if (n == 0 || pos(n - 1, side) < e.position) return;
    const uint64_t removed_end = e.position + e.removed;
    for (uint32_t p = rp; p < n && pos(p, side) < removed_end; ++p) pos(p, side) = removed_end;
    for (uint32_t p = rp; p < n; ++p) pos(p, side) -= e.removed;
    for (uint32_t p = ip; p < n; ++p) pos(p, side) += e.inserted;
  }
  void replace(uint32_t first, uint32_t n, const IArrayConst<SChange>* source, const uint32_t* range) override {
    v.erase(v.begin() + first, v.begin() + first + n);
    if (!source) return;
    const uint32_t from = range ? range[0] : 0, to = range ? range[1] : source->count();
    for (uint32_t j = from; j < to; ++j) v.insert(v.begin() + first + (j - from), *source->item(j));
  }
  // Moves every position by d.
  void move_all(const SPoint& d) {
    for (SChange& c : v)
      for (int s = 0; s < 2; ++s) {
        c.start[s] += d[s];
        c.end[s] += d[s];
      }
  }
  uint64_t& pos(uint32_t p, int s) { return (p & 1) ? v[p / 2].end[s] : v[p / 2].start[s]; }

  std::vector<SChange> v;
};

// The last index of a sorted vector whose value is not above key; all bits
// set when none.
template <class T>
uint32_t last_not_above(const std::vector<T>& v, T key) {
  return uint32_t(std::upper_bound(v.begin(), v.end(), key) - v.begin()) - 1;
}

// An edit of sorted values: those inside (start, end) go to start, those at
// or after end drop by end - start; then the values from index s on grow
// by n.
template <class T>
void splice_sorted(std::vector<T>& v, T start, T end, T n, uint32_t s) {
  for (T& x : v) {
    if (!(start < x)) continue;
    x = x < end ? start : T(x - (end - start));
  }
  for (uint32_t j = s; j < v.size(); ++j) v[j] = T(v[j] + n);
}

}  // namespace seqmodel
