// The ordered chain of associations: its edge cases, and random lists
// against the best increasing subset found by brute force.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "diff/seq/seq_ordered_chain.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

struct Collection final : IObjArrayConst<SRange2> {
  std::vector<SRange2> v;
  explicit Collection(std::vector<SRange2> items) : v(std::move(items)) {}
  SRange2 item(uint32_t i) const override { return v[i]; }
  uint32_t count() const override { return uint32_t(v.size()); }
};

std::vector<uint32_t> chain_of(const std::vector<SRange2>& v) {
  const Collection c(v);
  CombStorage<uint32_t> out;
  ordered_chain(c, false, out);
  std::vector<uint32_t> r;
  for (uint32_t i = 0; i < out.count(); ++i) r.push_back(*out.item(i));
  return r;
}

uint64_t covered(const std::vector<SRange2>& v, const std::vector<uint32_t>& chain) {
  uint64_t sum = 0;
  for (uint32_t i : chain) sum += (v[i].end[0] - v[i].start[0]) + (v[i].end[1] - v[i].start[1]);
  return sum;
}

// Each association begins at or after the previous one's ends on both files.
bool increasing(const std::vector<SRange2>& v, const std::vector<uint32_t>& chain) {
  for (size_t k = 1; k < chain.size(); ++k) {
    const SRange2 &p = v[chain[k - 1]], &x = v[chain[k]];
    if (x.start[0] < p.end[0] || x.start[1] < p.end[1]) return false;
  }
  return true;
}

// The most content that an increasing subset covers.
uint64_t brute_force(const std::vector<SRange2>& v) {
  const uint32_t n = uint32_t(v.size());
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return std::tie(v[x].start[0], v[x].start[1], v[x].end[0], v[x].end[1]) <
           std::tie(v[y].start[0], v[y].start[1], v[y].end[0], v[y].end[1]);
  });
  uint64_t best = 0;
  for (uint32_t mask = 0; mask < (1u << n); ++mask) {
    std::vector<uint32_t> subset;
    for (uint32_t i : order)
      if (mask & (1u << i)) subset.push_back(i);
    if (increasing(v, subset)) best = std::max(best, covered(v, subset));
  }
  return best;
}

std::vector<SRange2> shifted(std::vector<SRange2> v, uint64_t by) {
  for (SRange2& a : v)
    for (int s = 0; s < 2; ++s) {
      a.start[s] += by;
      a.end[s] += by;
    }
  return v;
}

}  // namespace

TEST(OrderedChain, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<SRange2> associations;
    std::vector<uint32_t> chain;
  } cases[] = {
      {"empty collection", {}, {}},
      {"in order on both files", {r2(0, 0, 10, 10), r2(15, 15, 20, 20)}, {0, 1}},
      // Three associations: the first two cover 40 items, the first and the
      // third 160.
      {"the chain covering most", {r2(0, 0, 10, 10), r2(100, 100, 110, 110), r2(20, 120, 90, 190)}, {0, 2}},
      {"an insertion in file 1", {r2(0, 0, 10, 10), r2(10, 15, 20, 25)}, {0, 1}},
      {"touching on both files", {r2(0, 0, 10, 10), r2(10, 10, 20, 20)}, {0, 1}},
      {"overlapping on one file", {r2(0, 0, 10, 10), r2(8, 12, 30, 34)}, {1}},
      {"empty associations that fit are kept", {r2(0, 0, 0, 0), r2(0, 0, 5, 5), r2(5, 5, 5, 5), r2(5, 5, 5, 5)},
       {0, 1, 2, 3}},
      // Empty on file 0 at one position: they follow each other in file 1's
      // order, whatever their order in the list.
      {"empty on file 0 at one position", {r2(5, 10, 5, 15), r2(5, 0, 5, 5), r2(0, 0, 5, 0)}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chain_of(c.associations), c.chain) << c.what;
    // Beyond 32 bits, the same chains.
    EXPECT_EQ(chain_of(shifted(c.associations, uint64_t(1) << 33)), c.chain) << c.what;
  }

  // Two crossing associations of equal length: only one stays (either).
  EXPECT_EQ(chain_of({r2(0, 20, 10, 30), r2(20, 0, 30, 10)}).size(), 1u);

  // The cost of the second of two associations in order is the first one's
  // plus the two gaps between them, on one diagonal or not.
  for (const SRange2 second : {r2(15, 15, 20, 20), r2(15, 12, 20, 17)}) {
    const Collection c({r2(2, 3, 10, 11), second});
    CombStorage<uint32_t> links;
    CombStorage<uint64_t> costs;
    uint32_t end = 0;
    best_chain_end(c, false, links, end, &costs);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(*links.item(0), kNoIndex);
    EXPECT_EQ(*links.item(1), 0u);
    EXPECT_EQ(*costs.item(0), 5u);
    EXPECT_EQ(*costs.item(1), 5u + (second.start[0] - 10) + (second.start[1] - 11));
  }
  const Collection none({});
  CombStorage<uint32_t> links;
  uint32_t end = 0;
  best_chain_end(none, false, links, end);
  EXPECT_EQ(end, kNoIndex);
  EXPECT_EQ(links.count(), 0u);
  const Collection bad({r2(5, 5, 4, 6)});
  EXPECT_EQ(thrown([&] { best_chain_end(bad, false, links, end); }).first, QEL_ERR_INCONSISTENT);
}

TEST(OrderedChain, RandomListsAgainstBruteForce) {
  std::mt19937_64 rng(132);
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n = uint32_t(rnd(13));
    std::vector<SRange2> v;
    const int kind = round % 4;
    uint64_t b0 = rnd(5), b1 = rnd(5);
    for (uint32_t i = 0; i < n; ++i) {
      if (kind == 3) {
        // Few positions: equal begins and ends, associations empty on one
        // file or both.
        const uint64_t s0 = rnd(4), s1 = rnd(8);
        v.push_back(r2(s0, s1, s0 + rnd(2) * rnd(3), s1 + rnd(3)));
        continue;
      }
      if (kind == 2) {
        // Arbitrary: crossing, overlapping, lengths differing per file.
        const uint64_t s0 = rnd(60), s1 = rnd(60);
        v.push_back(r2(s0, s1, s0 + rnd(15), s1 + (rnd(4) ? rnd(15) : 0)));
        continue;
      }
      // Non-crossing: begins in one order on both files; kind 0 with
      // overlapping neighbours and empty associations, kind 1 without
      // overlaps.
      const uint64_t len = rnd(4) ? rnd(10) : 0;
      v.push_back(r2(b0, b1, b0 + len, b1 + len));
      if (kind == 0) {
        b0 += rnd(8);
        b1 += rnd(8);
      } else {
        b0 += len + rnd(4);
        b1 += len + rnd(4);
      }
    }
    const std::vector<uint32_t> chain = chain_of(v);
    ASSERT_TRUE(increasing(v, chain));
    ASSERT_EQ(covered(v, chain), brute_force(v));
    if (kind == 1) {
      std::vector<uint32_t> all(n);
      for (uint32_t i = 0; i < n; ++i) all[i] = i;
      ASSERT_EQ(chain, all);
    }
    ASSERT_EQ(chain_of(shifted(v, uint64_t(1) << 33)), chain);
  }
}
