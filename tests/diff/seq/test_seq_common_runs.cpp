// Common runs of a comparison chain: the edge cases of the search, and
// random chains against the runs found by mapping every item.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "diff/seq/seq_common_runs.h"
#include "seq_test_util.h"

using namespace seqtest;
using Qel::SPointDyn;

namespace {

using List = TAssociationListT<uint64_t>;

struct Chain {
  std::vector<std::unique_ptr<List>> lists;
  std::vector<const IAssociationListConst*> pointers;

  void add(const std::vector<SRange2>& associations) {
    lists.push_back(std::make_unique<List>());
    for (const SRange2& a : associations) lists.back()->push(a);
    pointers.push_back(lists.back().get());
  }
  SComparisonChain chain() const { return {uint32_t(pointers.size()), pointers.data()}; }
};

struct FoundRun {
  std::vector<uint64_t> start;
  uint64_t length;
  friend bool operator==(const FoundRun&, const FoundRun&) = default;
};

std::ostream& operator<<(std::ostream& os, const FoundRun& r) {
  os << "(";
  for (size_t i = 0; i < r.start.size(); ++i) os << (i ? "," : "") << r.start[i];
  return os << ")+" << r.length;
}

std::vector<uint64_t> vec(const SPointDyn& p) { return {p.data(), p.data() + p.count()}; }

// Every run from `from` to `to` (the index vectors of the two ends, none:
// the whole lists), with one context kept across the calls.
std::vector<FoundRun> all_runs(const SComparisonChain& chain, bool forward, IndexVector from,
                          const IndexVector* to = nullptr) {
  SFNCIContext context;
  std::vector<FoundRun> runs;
  SPointDyn p;
  uint64_t length = 0;
  IndexVector out;
  while (find_next_common_run(forward, context, p, length, chain, from, out, to)) {
    runs.push_back({vec(p), length});
    if (runs.size() > 10000) break;
  }
  return runs;
}

IndexVector ends_of(const SComparisonChain& chain) {
  IndexVector v(chain.couples);
  for (uint32_t k = 0; k < chain.couples; ++k) v.set(k, chain.list(k).count());
  return v;
}

}  // namespace

TEST(CommonRuns, OneCoupleGivesItsNonEmptyAssociations) {
  Chain c;
  c.add({r2(0, 0, 0, 0), r2(0, 2, 4, 6), r2(4, 6, 4, 6), r2(7, 9, 12, 14), r2(12, 14, 15, 17), r2(20, 20, 20, 20)});
  const std::vector<FoundRun> expected = {{{0, 2}, 4}, {{7, 9}, 5}, {{12, 14}, 3}};
  EXPECT_EQ(all_runs(c.chain(), true, IndexVector(1)), expected);
  std::vector<FoundRun> backward = all_runs(c.chain(), false, ends_of(c.chain()));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
}

TEST(CommonRuns, ThreeFilesAndTouchingAssociations) {
  {
    Chain c;
    c.add({r2(10, 10, 20, 20)});
    c.add({r2(15, 115, 30, 130)});
    SFNCIContext context;
    SPointDyn p;
    uint64_t length = 0;
    IndexVector current(2), out;
    ASSERT_TRUE(find_next_common_run(true, context, p, length, c.chain(), current, out));
    EXPECT_EQ(vec(p), (std::vector<uint64_t>{15, 15, 115}));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(out, IndexVector({0, 0}));
    // Nothing more: the point and the length stay as they were.
    const SPointDyn kept = p;
    EXPECT_FALSE(find_next_common_run(true, context, p, length, c.chain(), current, out));
    EXPECT_EQ(p, kept);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(current[0], 1u);  // used up at 20
    // Backward from the ends: the same run, the indexes one past it.
    IndexVector back = ends_of(c.chain());
    SFNCIContext backward;
    ASSERT_TRUE(find_next_common_run(false, backward, p, length, c.chain(), back, out));
    EXPECT_EQ(vec(p), (std::vector<uint64_t>{15, 15, 115}));
    EXPECT_EQ(out, IndexVector({1, 1}));
  }
  {
    // Associations touching end to start are never joined: each run stops
    // at the first association end of any couple.
    Chain c;
    c.add({r2(0, 0, 10, 10), r2(10, 12, 20, 22)});
    c.add({r2(0, 100, 4, 104), r2(4, 104, 16, 116), r2(16, 120, 22, 126)});
    const std::vector<FoundRun> expected = {
        {{0, 0, 100}, 4}, {{4, 4, 104}, 6}, {{10, 12, 112}, 4}, {{14, 16, 120}, 6}};
    EXPECT_EQ(all_runs(c.chain(), true, IndexVector(2)), expected);
    std::vector<FoundRun> backward = all_runs(c.chain(), false, ends_of(c.chain()));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    // Stop vectors end the walk early: forward at association 1 of couple 0.
    IndexVector stop({1, 3});
    EXPECT_EQ(all_runs(c.chain(), true, IndexVector(2), &stop), std::vector<FoundRun>(expected.begin(), expected.begin() + 2));
    IndexVector back_stop({1, 0});
    std::vector<FoundRun> tail = all_runs(c.chain(), false, ends_of(c.chain()), &back_stop);
    EXPECT_EQ(tail, (std::vector<FoundRun>{expected[3], expected[2]}));
  }
}

TEST(CommonRuns, IndexesAtAPoint) {
  Chain c;
  c.add({r2(0, 0, 0, 0), r2(3, 5, 10, 12), r2(10, 14, 10, 14), r2(12, 16, 20, 24)});
  c.add({r2(0, 0, 30, 30)});
  const SComparisonChain chain = c.chain();
  // Inside, at the start and at the end of equal runs; on empty ones.
  struct Case {
    std::vector<uint64_t> point;
    IndexVector at_start, at_end;
  } cases[] = {
      {{0, 0, 0}, {0, 0}, {1, 1}},     // the empty association at the start
      {{4, 6, 6}, {1, 0}, {2, 1}},     // inside
      {{10, 14, 14}, {2, 0}, {3, 1}},  // the empty association between two touching ends
      {{20, 24, 24}, {3, 0}, {4, 1}},  // the end of the last one
  };
  for (const Case& k : cases) {
    SPointDyn p(3);
    for (uint32_t i = 0; i < 3; ++i) p.set(i, k.point[i]);
    EXPECT_EQ(association_indexes_at(chain, p, false), k.at_start) << k.point[0];
    EXPECT_EQ(association_indexes_at(chain, p, true), k.at_end) << k.point[0];
  }
  // find_association finds the empty association itself.
  EXPECT_EQ(find_association(chain.list(0), SPoint{{10, 14}}, 0), 2u);
  // Past every association: the count, unchanged by the end flag.
  EXPECT_EQ(association_indexes_at(chain, SPointDyn({25, 29, 29}), true), IndexVector({4, 1}));
  // Inside a change of a couple (between two equal runs): QEL_ERR_INCONSISTENT.
  for (const std::vector<uint64_t>& bad : {std::vector<uint64_t>{1, 1, 1}, {11, 15, 15}, {25, 29, 31}}) {
    SPointDyn p(3);
    for (uint32_t i = 0; i < 3; ++i) p.set(i, bad[i]);
    EXPECT_EQ(thrown([&] { (void)association_indexes_at(chain, p, false); }).first, QEL_ERR_INCONSISTENT)
        << bad[0] << "," << bad[1];
  }
  EXPECT_EQ(thrown([&] { (void)association_indexes_at(chain, SPointDyn({1, 1}), false); }).first,
            QEL_ERR_INCONSISTENT);
  SFNCIContext context;
  SPointDyn p;
  uint64_t length = 0;
  IndexVector wrong(3), out, beyond({9, 0});
  EXPECT_EQ(thrown([&] { find_next_common_run(true, context, p, length, chain, wrong, out); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { find_next_common_run(true, context, p, length, chain, beyond, out); }).first,
            QEL_ERR_INCONSISTENT);
}

// Random chains of one to three couples over change lists (touching changes
// give empty associations): the runs found forward and, reversed, backward
// are the maximal stretches of file 0 that every couple maps through the
// same associations.
TEST(CommonRuns, RandomChainsAgreeWithItemMapping) {
  std::mt19937_64 rng(114);
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const uint32_t couples = 1 + uint32_t(rnd(3));
    Chain c;
    uint64_t length = 20 + rnd(60);
    for (uint32_t k = 0; k < couples; ++k) {
      // The associations between the changes of a random walk over both
      // files; a change of nothing makes two associations touch.
      std::vector<SRange2> a;
      SPoint at{{0, 0}};
      for (;;) {
        const uint64_t equal = std::min<uint64_t>(rnd(3) ? rnd(12) : 0, length - at[0]);
        const SRange2 r{at, {{at[0] + equal, at[1] + equal}}};
        a.push_back(r);
        if (r.end[0] == length) break;
        const uint64_t removed = std::min<uint64_t>(rnd(4), length - r.end[0]), inserted = rnd(4);
        at = {{r.end[0] + removed, r.end[1] + inserted}};
      }
      c.add(a);
      length = a.back().end[1];
    }
    const SComparisonChain chain = c.chain();

    // Item mapping: for each item of file 0, the tuple of associations that
    // carry it through every couple (none when a couple drops it).
    std::vector<FoundRun> expected;
    std::vector<uint32_t> previous;
    const uint64_t length0 = chain.list(0).item(chain.list(0).count() - 1).end[0];
    for (uint64_t x = 0; x < length0; ++x) {
      std::vector<uint32_t> tuple;
      std::vector<uint64_t> where{x};
      uint64_t y = x;
      for (uint32_t k = 0; k < couples; ++k) {
        const IAssociationListConst& list = chain.list(k);
        uint32_t found = kNoIndex;
        for (uint32_t i = 0; i < list.count(); ++i) {
          const SRange2 a = list.item(i);
          if (a.start[0] <= y && y < a.end[0]) found = i;
        }
        if (found == kNoIndex) break;
        tuple.push_back(found);
        y = y - list.item(found).start[0] + list.item(found).start[1];
        where.push_back(y);
      }
      if (tuple.size() < couples) {
        previous.clear();
        continue;
      }
      if (tuple == previous)
        ++expected.back().length;
      else
        expected.push_back({where, 1});
      previous = tuple;
    }
    ASSERT_EQ(all_runs(chain, true, IndexVector(couples)), expected);
    std::vector<FoundRun> backward = all_runs(chain, false, ends_of(chain));
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    // A fresh context at every call finds the same runs as the kept one.
    std::vector<FoundRun> fresh;
    IndexVector current(couples), out;
    SPointDyn p;
    uint64_t run_length = 0;
    for (;;) {
      SFNCIContext context;
      if (!find_next_common_run(true, context, p, run_length, chain, current, out)) break;
      fresh.push_back({vec(p), run_length});
    }
    ASSERT_EQ(fresh, expected);
  }
}
