// Text subsets: assigning 0, 1, 2 and more ranges, restricting in its three
// forms (shared comb, inline pair, empty), bounds, meets, and copies that
// share the comb until one of them changes it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "diff/seq/seq_text_subset.h"

namespace {

using namespace Qel::Differentiation::Seq;
using Ranges = std::vector<SRange1>;

TextSubset make(const Ranges& ranges) {
  TextSubset s;
  s.assign_ranges(ranges.data(), static_cast<uint32_t>(ranges.size()));
  return s;
}

Ranges ranges_of(const TextSubset& s) {
  Ranges v;
  for (uint32_t i = 0; i < s.count(); ++i) v.push_back(s.at(i));
  return v;
}

// The plain model: every non-empty range cut to r.
Ranges model_restrict(const Ranges& ranges, const SRange1& r) {
  Ranges v;
  for (const SRange1& x : ranges) {
    const SRange1 c = x.intersection(r);
    if (!c.is_empty()) v.push_back(c);
  }
  return v;
}

TEST(TextSubset, AssignRangesKeepsTheNonEmptyRanges) {
  struct Case {
    Ranges in;
    Ranges out;
    bool shared;
  } cases[] = {
      {{}, {}, false},
      {{{3, 7}}, {{3, 7}}, false},
      {{{3, 3}}, {}, false},
      {{{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}, false},
      {{{0, 10}, {20, 20}}, {{0, 10}}, false},
      // An empty first range leaves the second one.
      {{{5, 5}, {20, 30}}, {{20, 30}}, false},
      {{{0, 10}, {20, 30}, {40, 50}}, {{0, 10}, {20, 30}, {40, 50}}, true},
      {{{0, 10}, {15, 15}, {20, 30}, {40, 50}}, {{0, 10}, {20, 30}, {40, 50}}, true},
  };
  for (const Case& c : cases) {
    TextSubset s = make({{1, 2}, {4, 5}, {7, 8}, {9, 10}});  // replaced whatever it held
    s.assign_ranges(c.in.data(), static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(ranges_of(s), c.out) << c.in.size();
    EXPECT_EQ(s.is_empty(), c.out.empty());
    EXPECT_EQ(s.shared_ranges() != nullptr, c.shared) << c.in.size();
    const SRange1 bounds = c.out.empty() ? SRange1{0, 0} : SRange1{c.out.front().start, c.out.back().end};
    EXPECT_EQ(s.bounds(), bounds);
  }
}

TEST(TextSubset, RestrictCases) {
  const Ranges three = {{0, 10}, {20, 30}, {40, 50}};
  const Ranges two = {{0, 10}, {20, 30}};
  const Ranges one = {{0, 10}};
  struct Case {
    const Ranges* in;
    SRange1 r;
    Ranges out;
  } cases[] = {
      // Both ends cut; the middle range stays in the shared comb.
      {&three, {5, 45}, {{5, 10}, {20, 30}, {40, 45}}},
      // A begin on a range's end or in the gap after it starts at the next.
      {&three, {10, 50}, {{20, 30}, {40, 50}}},
      {&three, {15, 50}, {{20, 30}, {40, 50}}},
      // An end on a range's begin or in the gap before it stops before it.
      {&three, {0, 40}, {{0, 10}, {20, 30}}},
      {&three, {0, 35}, {{0, 10}, {20, 30}}},
      {&three, {25, 26}, {{25, 26}}},
      {&three, {12, 18}, {}},
      {&three, {30, 40}, {}},
      {&three, {50, 90}, {}},
      {&three, {25, 25}, {}},
      {&three, {0, 100}, three},
      {&two, {5, 25}, {{5, 10}, {20, 25}}},
      {&two, {12, 25}, {{20, 25}}},
      {&two, {5, 15}, {{5, 10}}},
      {&two, {10, 20}, {}},
      {&one, {10, 20}, {}},
      {&one, {2, 4}, {{2, 4}}},
      {&one, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    const TextSubset s = make(*c.in);
    TextSubset cut;
    cut.restrict(s, c.r);
    EXPECT_EQ(ranges_of(cut), c.out) << c.in->size() << " [" << c.r.start << ", " << c.r.end << ")";
    EXPECT_EQ(s.meets(c.r), !c.out.empty());
    if (c.in->size() > 2 && cut.count() > 0) {
      EXPECT_EQ(cut.shared_ranges(), s.shared_ranges());
    }
  }
  // The middle of a three-range cut is read from the shared comb itself.
  TextSubset s = make(three), cut;
  cut.restrict(s, {5, 45});
  EXPECT_EQ(cut.begin_index(), 0u);
  EXPECT_EQ(cut.end_index(), 3u);
  EXPECT_EQ(*cut.shared_ranges()->ranges.item(1), (SRange1{20, 30}));
  // Restricting a subset in place, and an empty subset.
  cut.restrict(cut, {20, 45});
  EXPECT_EQ(ranges_of(cut), (Ranges{{20, 30}, {40, 45}}));
  cut.restrict(TextSubset(), {0, 100});
  EXPECT_TRUE(cut.is_empty());
  EXPECT_EQ(cut.shared_ranges(), nullptr);
}

// Random subsets cut again and again, against the plain model: the window
// moves inside the shared comb, and the inline ends follow.
TEST(TextSubset, RepeatedRestrictsFollowTheModel) {
  std::mt19937 rng(145);
  for (int round = 0; round < 300; ++round) {
    Ranges ranges;
    uint64_t at = rng() % 5;
    const int n = 1 + rng() % 12;
    for (int i = 0; i < n; ++i) {
      const uint64_t b = at + rng() % 6 + (i ? 1 : 0);
      const uint64_t e = b + 1 + rng() % 6;
      ranges.push_back({b, e});
      at = e;
    }
    TextSubset s = make(ranges);
    Ranges model = ranges;
    for (int k = 0; k < 4; ++k) {
      const uint64_t b = rng() % (at + 4), e = b + rng() % (at + 4);
      TextSubset next;
      next.restrict(s, {b, e});
      model = model_restrict(model, {b, e});
      ASSERT_EQ(ranges_of(next), model) << round << " " << k;
      ASSERT_EQ(next.meets({b, e}), !model.empty());
      s = next;
    }
  }
}

TEST(TextSubset, CopiesShareUntilOneChanges) {
  TextSubset a = make({{0, 10}, {20, 30}, {40, 50}});
  TextSubset b(a);
  EXPECT_EQ(b.shared_ranges(), a.shared_ranges());
  b.assign_ranges(Ranges{{1, 2}, {3, 4}, {5, 6}, {7, 8}}.data(), 4);
  EXPECT_NE(b.shared_ranges(), a.shared_ranges());
  EXPECT_EQ(ranges_of(a), (Ranges{{0, 10}, {20, 30}, {40, 50}}));
  EXPECT_EQ(ranges_of(b), (Ranges{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
  // An unshared comb is reused in place.
  const TextSubset::SharedRanges* own = b.shared_ranges();
  b.assign_ranges(Ranges{{9, 10}, {11, 12}, {13, 14}}.data(), 3);
  EXPECT_EQ(b.shared_ranges(), own);
  // A cut copy keeps the comb alive after the original goes.
  TextSubset cut;
  {
    TextSubset c = make({{0, 10}, {20, 30}, {40, 50}, {60, 70}});
    cut.restrict(c, {25, 65});
  }
  EXPECT_EQ(ranges_of(cut), (Ranges{{25, 30}, {40, 50}, {60, 65}}));
  // A move leaves the source empty.
  TextSubset moved(std::move(a));
  EXPECT_EQ(ranges_of(moved), (Ranges{{0, 10}, {20, 30}, {40, 50}}));
  EXPECT_TRUE(a.is_empty());  // NOLINT: the moved-from state is defined
  EXPECT_EQ(a.shared_ranges(), nullptr);
  EXPECT_FALSE(moved.meets({10, 20}));
  EXPECT_TRUE(moved.meets({9, 20}));
}

}  // namespace
