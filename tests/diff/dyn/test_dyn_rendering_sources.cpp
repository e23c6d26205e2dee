// The sided-position converter: data positions shifted without a mapping,
// item and sub-position through a mapping, never backwards with one, and
// the both-sides and association forms.
#include <gtest/gtest.h>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_role_mapping.h"
#include "dyn_test_util.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::Seq::SingleFileToRoleMapping;
using Qel::Differentiation::Seq::TAssociationListT;
using seqtest::r2;

// Bytes [0, 4) are items 0-3, the folded bytes [4, 10) all sit in item 4,
// bytes [10, 14) are items 4-7 again.
QelSmartPtr<TAssociationListT<uint64_t>> folded_lines() {
  QelSmartPtr<TAssociationListT<uint64_t>> l(new TAssociationListT<uint64_t>());
  l->push(r2(0, 0, 4, 4));
  l->push(r2(10, 4, 14, 8));
  l->set_bounds(r2(0, 0, 14, 8));
  return l;
}

TEST(DynSidedPositionConverter, WithoutAMappingPositionsAreShifted) {
  SingleFileToRoleMapping roles(2);
  SidedPositionConverter c;
  c.set_up(2, roles, nullptr);
  EXPECT_EQ(c.convert(7).value, 7 << 16);
  EXPECT_EQ(c.convert(3).value, 3 << 16) << "no largest-so-far rule without a mapping";
  EXPECT_EQ(c.convert(5, 1, 99).value, 5 << 16);
}

TEST(DynSidedPositionConverter, ThroughAMappingItemsSubPositionsAndNeverBackwards) {
  const auto lines = folded_lines();
  const Qel::SingleSideToSinglePositionalMapping<uint64_t> mapping(*lines);
  SingleFileToRoleMapping roles(0);
  SidedPositionConverter c;
  c.set_up(0, roles, &mapping);
  struct Case {
    uint64_t position;
    int64_t visual;
  };
  for (const Case& k : {Case{2, 2 << 16}, Case{4, 4 << 16}, Case{6, (4 << 16) | 2}, Case{12, 6 << 16},
                        Case{3, 6 << 16} /* backwards: the largest again */, Case{13, 7 << 16}}) {
    SCOPED_TRACE(k.position);
    EXPECT_EQ(c.convert(k.position).value, k.visual);
  }
  // A new set-up forgets the largest.
  c.set_up(0, roles, &mapping);
  EXPECT_EQ(c.convert(1).value, 1 << 16);
}

TEST(DynSidedPositionConverter, AnAssociationLimitUsesItsSideOnTheOwnFile) {
  World w(2);
  Side* side = w.place(5, 9, nullptr, 1);
  const Association& a = w.association_of(side);
  SingleFileToRoleMapping roles(1);
  SidedPositionConverter c;
  c.set_up(1, roles, nullptr);
  EXPECT_EQ(c.convert_limit(a, false).value, 5 << 16);
  EXPECT_EQ(c.convert_limit(a, true).value, 9 << 16);
  SidedPositionConverter other;
  other.set_up(0, SingleFileToRoleMapping(0), nullptr);
  EXPECT_EQ(other.convert_limit(a, true).value, 0) << "no side on the file";
}

}  // namespace
