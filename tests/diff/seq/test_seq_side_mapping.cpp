// A single side mapped onto the single axis through its positional mapping,
// against a linear search of random association lists.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_side_mapping.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace seqtest;
using Mapping = Qel::SingleSideToSinglePositionalMapping<uint64_t>;
using Multi = Qel::MultiSideToSinglePositionalMapping<uint64_t>;
using R1 = Qel::SRange1<uint64_t>;
using Information = QelSmartPtr<Qel::AlgorithmSpecificInfo>;

// Random associations of equal lengths on both sides, with empty ones and
// touching ones, so that runs of equal points occur.
std::vector<SRange2> random_associations(std::mt19937& rng) {
  std::vector<SRange2> out;
  uint64_t p0 = rng() % 3, p1 = rng() % 3;
  const uint32_t n = 1 + rng() % 7;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t length = rng() % 4;
    out.push_back(r2(p0, p1, p0 + length, p1 + length));
    p0 += length + rng() % 3;
    p1 += length + rng() % 3;
  }
  return out;
}

// The stretch of `source` holding x and the target's stretch for it, as
// (source, target) points; nothing when x lies outside every association.
std::optional<SRange2> reference(const std::vector<SRange2>& list, int source, uint64_t x) {
  const int target = 1 - source;
  std::vector<std::pair<uint64_t, uint64_t>> points;
  for (const SRange2& a : list) {
    points.emplace_back(a.start[source], a.start[target]);
    points.emplace_back(a.end[source], a.end[target]);
  }
  std::optional<size_t> first, last;
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].first == x) {
      if (!first) first = i;
      last = i;
    }
  if (first) return r2(x, points[*first].second, x, points[*last].second);
  for (size_t i = 1; i < points.size(); ++i) {
    if (!(points[i - 1].first < x && x < points[i].first)) continue;
    if (i % 2) {
      const uint64_t y = points[i - 1].second + (x - points[i - 1].first);
      return r2(x, y, x, y);
    }
    return r2(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second);
  }
  return std::nullopt;
}

TEST(SeqSideMapping, ForwardAndBackwardAgreeWithALinearSearch) {
  std::mt19937 rng(20108);
  for (int round = 0; round < 200; ++round) {
    const std::vector<SRange2> associations = random_associations(rng);
    TAssociationListT<uint64_t> list;
    for (const SRange2& a : associations) list.push(a);
    const Mapping mapping(list);
    const Multi& multi = mapping;
    Information information;
    multi.create_mapping_information(information);
    EXPECT_FALSE(information);  // association lists keep no cache

    const uint64_t top = std::max(associations.back().end[0], associations.back().end[1]) + 2;
    for (uint64_t x = 0; x <= top; ++x) {
      // Forward: the first listed position alone counts, the others are
      // answered 0 whatever their side.
      const uint64_t positions[] = {x, 5, 6};
      uint64_t first[] = {9, 9, 9}, second[] = {9, 9, 9};
      const uint32_t sides[] = {0, 1, 2};
      R1 result{7, 7};
      const std::optional<SRange2> want = reference(associations, 0, x);
      if (!want) {
        EXPECT_EQ(thrown([&] { multi.map_sides_to_single(result, positions, first, second, sides, 3, information); })
                      .first,
                  QEL_ERR_INCONSISTENT)
            << "round " << round << " x " << x;
      } else {
        multi.map_sides_to_single(result, positions, first, second, sides, 3, information);
        ASSERT_EQ(result, (R1{want->start[1], want->end[1]})) << "round " << round << " x " << x;
        ASSERT_EQ(first[0], want->start[0]);
        ASSERT_EQ(second[0], want->end[0]);
        ASSERT_EQ(first[1] | first[2] | second[1] | second[2], 0u);
      }

      // Backward: every listed side gets the stretch of side 0.
      const std::optional<SRange2> back = reference(associations, 1, x);
      R1 ranges[2] = {{7, 7}, {7, 7}};
      if (!back) {
        EXPECT_EQ(thrown([&] { multi.map_single_to_sides(x, ranges, sides, 2, information); }).first,
                  QEL_ERR_INCONSISTENT);
      } else {
        multi.map_single_to_sides(x, ranges, sides, 2, information);
        ASSERT_EQ(ranges[0], (R1{back->start[1], back->end[1]})) << "round " << round << " x " << x;
        ASSERT_EQ(ranges[1], ranges[0]);
      }
    }
  }
}

// A mapping that makes a cache hands it to the wrapper's callers, and the
// wrapper passes it back on every call.
TEST(SeqSideMapping, InformationOfTheWrappedMappingAndNoListedSide) {
  class Cache final : public Qel::AlgorithmSpecificInfo {
   public:
    Qel::AlgorithmSpecificInfoNC* clone() const override { return new Cache; }
  };
  class Cached final : public Qel::PositionalMapping<uint64_t> {
   public:
    void new_cache(QelSmartPtr<Qel::MappingCache>& out) const override { out = new Cache; }
    SRange2& map_position(SRange2& out, bool forward, uint64_t position, Qel::MappingCache* cache) const override {
      seen.push_back(cache);
      out = forward ? r2(position, 2 * position, position + 1, 2 * position + 2) : r2(position, position / 2, position, position / 2);
      return out;
    }
    void subset(Qel::AssociationListPtr<uint64_t>&, bool, const R1&, SRange2&, Qel::MappingCache*) const override {}
    SRange2& bounds(SRange2& out) const override { return out = r2(0, 0, 100, 200); }
    mutable std::vector<Qel::MappingCache*> seen;
  };
  Cached cached;
  const Mapping mapping(cached);
  Information information;
  mapping.create_mapping_information(information);
  ASSERT_TRUE(information);
  EXPECT_EQ(information->count(), 1u);

  const uint64_t positions[] = {10};
  uint64_t first[1] = {}, second[1] = {};
  const uint32_t sides[] = {0};
  R1 result;
  mapping.map_sides_to_single(result, positions, first, second, sides, 1, information);
  EXPECT_EQ(result, (R1{20, 22}));
  EXPECT_EQ(first[0], 10u);
  EXPECT_EQ(second[0], 11u);
  R1 back;
  mapping.map_single_to_sides(40, &back, sides, 1, information);
  EXPECT_EQ(back, (R1{20, 20}));
  EXPECT_EQ(cached.seen, (std::vector<Qel::MappingCache*>{information.get(), information.get()}));
  EXPECT_EQ(information->count(), 1u);

  // Nothing listed: nothing mapped, an empty result at 0.
  result = {5, 9};
  mapping.map_sides_to_single(result, positions, first, second, sides, 0, Information());
  mapping.map_single_to_sides(40, &back, sides, 0, Information());
  EXPECT_EQ(result, R1{});
  EXPECT_EQ(cached.seen.size(), 2u);
}

}  // namespace
