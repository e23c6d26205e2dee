#include "diff/seq/seq_ordered_chain.h"

#include <algorithm>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

// What a chain ending at an association is worth: the content it covers on
// both files, then the number of its associations.
struct Worth {
  uint64_t covered = 0;
  uint32_t length = 0;
  friend bool operator<(const Worth& a, const Worth& b) {
    return std::tie(a.covered, a.length) < std::tie(b.covered, b.length);
  }
};

struct FrontierEntry {
  Worth worth;
  uint32_t association = kNoIndex;
};

// Keys are side-1 ends of ended associations; along increasing keys the
// worth strictly increases, so the last entry at or below a key is the best
// chain that a start there can follow.
using Frontier = std::map<uint64_t, FrontierEntry>;

void drop_dominated(Frontier& frontier, Frontier::iterator at) {
  auto next = std::next(at);
  while (next != frontier.end() && !(at->second.worth < next->second.worth)) next = frontier.erase(next);
}

void offer(Frontier& frontier, uint64_t key, const FrontierEntry& entry) {
  auto it = frontier.find(key);
  if (it != frontier.end()) {
    if (!(it->second.worth < entry.worth)) return;
    it->second = entry;
  } else {
    auto after = frontier.lower_bound(key);
    if (after != frontier.begin() && !(std::prev(after)->second.worth < entry.worth)) return;
    it = frontier.emplace_hint(after, key, entry);
  }
  drop_dominated(frontier, it);
}

}  // namespace

void best_chain_end(const IObjArrayConst<SRange2>& collection, bool /*strict*/, CombStorage<uint32_t>& back_links,
                    uint32_t& out, CombStorage<uint64_t>* costs) {
  const uint32_t n = collection.count();
  out = kNoIndex;
  back_links.remove(0, back_links.count());
  if (costs) costs->remove(0, costs->count());
  std::vector<SRange2> a(n);
  for (uint32_t i = 0; i < n; ++i) {
    a[i] = collection.item(i);
    if (a[i].end[0] < a[i].start[0] || a[i].end[1] < a[i].start[1])
      throw QelError(QEL_ERR_INCONSISTENT, u"in best_chain_end, association ending before it begins");
  }
  if (!back_links.ensure_capacity(n) || (costs && !costs->ensure_capacity(n))) throw std::bad_alloc();

  // Start and end orders of side 0. At one position the ends come first,
  // but an association never ends before it starts: there the ends of the
  // associations that go on past the position come first, then those empty
  // on side 0, each starting and ending in turn, in the order of their
  // side-1 ranges (so that each can follow the ones before it there), and
  // last the starts of the associations that go on.
  std::vector<uint32_t> starts(n), ends(n);
  for (uint32_t i = 0; i < n; ++i) starts[i] = ends[i] = i;
  auto empty0 = [&](uint32_t i) { return a[i].start[0] == a[i].end[0]; };
  auto start_key = [&](uint32_t i) { return std::make_tuple(a[i].start[0], !empty0(i), a[i].start[1], a[i].end[1], i); };
  auto end_key = [&](uint32_t i) { return std::make_tuple(a[i].end[0], empty0(i), a[i].start[1], a[i].end[1], i); };
  std::sort(starts.begin(), starts.end(), [&](uint32_t x, uint32_t y) { return start_key(x) < start_key(y); });
  std::sort(ends.begin(), ends.end(), [&](uint32_t x, uint32_t y) { return end_key(x) < end_key(y); });

  std::vector<uint64_t> cost(n, 0);
  std::vector<uint32_t> length(n, 0), link(n, kNoIndex);
  std::vector<bool> started(n, false);
  Frontier frontier;
  uint32_t si = 0, ei = 0;
  while (si < n || ei < n) {
    bool take_end = ei < n;
    if (take_end && si < n) {
      const uint32_t e = ends[ei], s = starts[si];
      take_end = a[e].end[0] < a[s].start[0] || (a[e].end[0] == a[s].start[0] && started[e]);
    }
    if (!take_end) {
      // The best chain that x can follow: ended on side 0 already, ending
      // at or before x's begin on side 1.
      const uint32_t x = starts[si++];
      started[x] = true;
      Worth before;
      auto it = frontier.upper_bound(a[x].start[1]);
      if (it != frontier.begin()) {
        --it;
        before = it->second.worth;
        link[x] = it->second.association;
      }
      cost[x] = a[x].start[0] + a[x].start[1] - before.covered;
      length[x] = before.length + 1;
    } else {
      const uint32_t y = ends[ei++];
      const Worth worth{a[y].end[0] + a[y].end[1] - cost[y], length[y]};
      offer(frontier, a[y].end[1], FrontierEntry{worth, y});
    }
  }
  if (!frontier.empty()) out = frontier.rbegin()->second.association;
  for (uint32_t i = 0; i < n; ++i) {
    back_links.push_back(link[i]);
    if (costs) costs->push_back(cost[i]);
  }
}

void ordered_chain(const IObjArrayConst<SRange2>& collection, bool strict, CombStorage<uint32_t>& out) {
  CombStorage<uint32_t> links;
  uint32_t end = kNoIndex;
  best_chain_end(collection, strict, links, end);
  uint32_t count = 0;
  for (uint32_t i = end; i != kNoIndex; i = *links.item(i)) ++count;
  out.remove(0, out.count());
  if (!out.ensure_capacity(count)) throw std::bad_alloc();
  // Filled from the end, so that the indexes come out in chain order.
  uint32_t at = count;
  for (uint32_t i = end; i != kNoIndex; i = *links.item(i)) *out.item(--at) = i;
}

}  // namespace Qel::Differentiation::Seq
