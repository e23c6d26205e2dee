#pragma once
// A couples orderer, an associations provider and a listener for the
// associator tests.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "diff/seq/seq_associator.h"
#include "seq_test_util.h"

namespace seqtest {

// Couples of neighbouring files in file-list order, whatever the reference.
struct ChainOrderer : Associator::CouplesOrderer {
  virtual ~ChainOrderer() = default;
  void order_couples(uint32_t, const IArrayConst<uint32_t>& files, CombStorageS<Qel::Differentiation::SCouple>& out) override {
    ++calls;
    for (uint32_t i = 0; use_couples && i + 1 < files.count(); ++i)
      out.push_back(Qel::Differentiation::SCouple{*files.item(i), *files.item(i + 1)});
  }
  bool use_couples = true;
  int calls = 0;
};

// Association lists per couple of file numbers; every file covered whole.
struct ListsProvider : Associator::AssociationsProvider {
  virtual ~ListsProvider() = default;
  void provide_associations(uint32_t, const uint32_t* files, uint32_t file_count,
                            const Qel::Differentiation::SCouple* couples, uint32_t couple_count, Qel::SPointDyn&,
                            Associator::AssociationsRangeLimiter& limiter, int32_t, Associator::AssociationList* out_lists,
                            Associator::AssociationList*, Qel::SPointDyn& covered_begin,
                            Qel::SPointDyn& covered_end) override {
    ++calls;
    uint8_t flags[2] = {0, 0};
    limiter.check_item(0, SRange2(), flags);
    limiter_answers = flags[0] && flags[1];
    for (uint32_t k = 0; k < couple_count; ++k) out_lists[k] = lists[{couples[k].first, couples[k].second}];
    covered_begin = Qel::SPointDyn(file_count, 0);
    covered_end = Qel::SPointDyn(file_count, 0);
    for (uint32_t i = 0; i < file_count; ++i) covered_end.set(i, lengths[files[i]]);
  }
  uint64_t file_length(uint32_t file) override { return lengths[file]; }

  void set_list(uint32_t a, uint32_t b, const std::vector<SRange2>& ranges) {
    auto* l = new TAssociationListT<uint64_t>();
    lists[{a, b}] = l;
    for (const SRange2& r : ranges) l->push(r);
    l->set_bounds(r2(0, 0, lengths[a], lengths[b]));
  }
  void set_list(uint32_t a, uint32_t b, Associator::AssociationList list) { lists[{a, b}] = std::move(list); }

  std::map<uint32_t, uint64_t> lengths;
  std::map<std::pair<uint32_t, uint32_t>, Associator::AssociationList> lists;
  int calls = 0;
  bool limiter_answers = false;
};

struct CountingListener : Associator::AssociatorEvents {
  virtual ~CountingListener() = default;
  void associations_changed(Associator&) override { ++calls; }
  int calls = 0;
};

// A one-for-one mapping of n positions that does not answer as the identity.
inline QelSmartPtr<TAssociationListT<uint64_t>> one_for_one_mapping(uint64_t n) {
  QelSmartPtr<TAssociationListT<uint64_t>> l(new TAssociationListT<uint64_t>());
  if (n) l->push(r2(0, 0, n, n));
  l->set_bounds(r2(0, 0, n, n));
  return l;
}

// One row of diff -y against the point the alignment gives for it: " " and
// "|" both files' next positions, "<" the left one and the right absent,
// ">" the other way round.
inline void expect_diff_row(const Qel::SPointDyn& point, char gutter, uint64_t& left, uint64_t& right) {
  constexpr uint64_t F = CompensatedItemsArray::kAbsentFlag;
  ASSERT_EQ(point.count(), 2u);
  switch (gutter) {
    case ' ':
    case '|':
      EXPECT_EQ(point[0], left++);
      EXPECT_EQ(point[1], right++);
      break;
    case '<':
      EXPECT_EQ(point[0], left++);
      EXPECT_EQ(point[1], right | F);
      break;
    case '>':
      EXPECT_EQ(point[0], left | F);
      EXPECT_EQ(point[1], right++);
      break;
    default:
      FAIL() << "gutter " << gutter;
  }
}

}  // namespace seqtest
