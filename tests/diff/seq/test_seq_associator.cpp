// The associator: lazy computation, what drops an alignment and whom it
// tells, the single-file alignment, roles and the position conversions.
#include <gtest/gtest.h>

#include <functional>

#include "seq_associator_util.h"

using namespace seqtest;

namespace {

struct Fixture {
  // Files 10 (0..10), 20 (0..12), 30 (0..6); couples 10-20, 20-30.
  Fixture() {
    provider.lengths = {{10, 10}, {20, 12}, {30, 6}};
    provider.set_list(10, 20, {r2(0, 0, 3, 3), r2(3, 5, 10, 12)});
    provider.set_list(20, 30, {r2(0, 0, 4, 4), r2(10, 4, 12, 6)});
    assoc.add_listener(&listener);
    assoc.set_provider(&provider);
    const uint32_t files[3] = {10, 20, 30};
    assoc.set_files(files, 3, &orderer);
  }
  ChainOrderer orderer;
  ListsProvider provider;
  CountingListener listener;
  Associator assoc;
};

}  // namespace

TEST(SeqAssociator, ComputesLazilyAndConverts) {
  Fixture f;
  EXPECT_FALSE(f.assoc.is_computed());
  EXPECT_EQ(f.provider.calls, 0);
  EXPECT_EQ(f.listener.calls, 0);  // nothing was computed, nobody told
  // 10: gap of 2 before 3; 30: gap of 6 before 4; 20 none. The end lines up
  // at 12 + 0 = 12.
  EXPECT_EQ(f.assoc.total_length(), 12u);
  EXPECT_TRUE(f.assoc.is_computed());
  EXPECT_EQ(f.provider.calls, 1);
  EXPECT_TRUE(f.provider.limiter_answers);
  EXPECT_EQ(f.assoc.lead_in(), 0u);
  EXPECT_EQ(f.assoc.tail(), 0u);
  const uint64_t F = CompensatedItemsArray::kAbsentFlag;
  struct Row {
    uint64_t p, a, b, c;
  } rows[] = {{0, 0, 0, 0}, {3, 3 | F, 3, 3}, {4, 3 | F, 4, 4 | F}, {5, 3, 5, 4 | F}, {10, 8, 10, 4}, {11, 9, 11, 5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.p);
    const Qel::SPointDyn p = f.assoc.point_of_aligned(r.p);
    ASSERT_EQ(p.count(), 3u);
    EXPECT_EQ(p[0], r.a);
    EXPECT_EQ(p[1], r.b);
    EXPECT_EQ(p[2], r.c);
    uint64_t plain[3] = {p[0] & ~F, p[1] & ~F, p[2] & ~F};
    EXPECT_EQ(f.assoc.aligned_of_point(20, plain, 0), r.p);
  }
  // Past the end: the file with the largest tail runs on (all are 0 here:
  // the first file).
  const Qel::SPointDyn past = f.assoc.point_of_aligned(14);
  EXPECT_EQ(past[0], 12u);
  EXPECT_EQ(past[1], 12u);
  EXPECT_EQ(past[2], 6u);

  // Positions of one file: at a gap, mode 0 gives where its content starts,
  // mode 1 where the gap starts.
  Qel::SPointDyn p0 = f.assoc.point_of_file_position(30, 4, 0);
  EXPECT_EQ(p0[1], 10u);
  EXPECT_EQ(p0[2], 4u);
  Qel::SPointDyn p1 = f.assoc.point_of_file_position(30, 4, 1);
  EXPECT_EQ(p1[1], 4u);
  EXPECT_EQ(p1[2], 4u | F);
  Qel::SPointDyn p2 = f.assoc.point_of_file_position(30, 4, 2);
  EXPECT_EQ(p2[0], 0u);
  EXPECT_EQ(p2[2], 4u);
  Qel::SPointDyn p3 = f.assoc.point_of_file_position(10, 1, 2);
  EXPECT_EQ(p3[1], 1u);

  // Mode 2 between two gaps: 10 at 3 lies in [3, 5), 30 at 4 in [4, 10);
  // the middle of [4, 5) is 4.
  const uint64_t between[3] = {3, Qel::SPointDyn::kUnknown, 4};
  EXPECT_EQ(f.assoc.aligned_of_point(10, between, 2), 4u);
  EXPECT_EQ(f.assoc.aligned_of_point(10, between, 0), 5u);
  EXPECT_EQ(f.assoc.aligned_of_point(10, between, 1), 4u);
}

TEST(SeqAssociator, WhatDropsTheAlignmentAndWhoIsTold) {
  Fixture f;
  f.assoc.total_length();
  ASSERT_TRUE(f.assoc.is_computed());
  // Outside the covered stretch of both files: kept, nobody told.
  f.assoc.differences_changed(10, 20, r2(10, 12, 10, 12));
  f.assoc.differences_changed(10, 20, r2(11, 14, 15, 19));
  EXPECT_TRUE(f.assoc.is_computed());
  EXPECT_EQ(f.listener.calls, 0);
  // Overlapping on the second file only.
  f.assoc.differences_changed(10, 20, r2(12, 11, 13, 13));
  EXPECT_FALSE(f.assoc.is_computed());
  EXPECT_EQ(f.listener.calls, 1);
  // Already dropped: nobody is told again.
  f.assoc.invalidate();
  f.assoc.differences_changed(10, 20, r2(0, 0, 5, 5));
  EXPECT_EQ(f.listener.calls, 1);
  // Each setter drops a computed alignment once.
  const Qel::Text::LinesProperties none[3];
  const std::function<void()> setters[] = {
      [&] { f.assoc.set_provider(&f.provider); },
      [&] { f.assoc.set_limit_ends(1); },
      [&] { f.assoc.set_lines_properties(none, 3); },
      [&] {
        const uint32_t files[3] = {10, 20, 30};
        f.assoc.set_files(files, 3, &f.orderer);
      },
      [&] { f.assoc.invalidate(); },
  };
  int expected = 1;
  for (const auto& set : setters) {
    f.assoc.total_length();
    set();
    EXPECT_EQ(f.listener.calls, ++expected);
    set();
    EXPECT_EQ(f.listener.calls, expected);
  }
  // An insertion point inside the covered stretch drops it too.
  f.assoc.total_length();
  f.assoc.differences_changed(10, 20, r2(4, 30, 4, 31));
  EXPECT_EQ(f.listener.calls, expected + 1);
}

TEST(SeqAssociator, SingleFileAlignment) {
  ChainOrderer orderer;
  orderer.use_couples = false;
  ListsProvider provider;
  provider.lengths = {{7, 9}, {8, 4}};
  Associator assoc;
  assoc.set_provider(&provider);
  const uint32_t files[2] = {7, 8};
  assoc.set_files(files, 2, &orderer);
  // No line properties: the provider's length of the reference file.
  EXPECT_EQ(assoc.total_length(), 9u);
  for (uint64_t p : {0u, 4u, 8u}) {
    EXPECT_EQ(assoc.point_of_aligned(p)[0], p);
    const uint64_t pt[2] = {p, p};
    EXPECT_EQ(assoc.aligned_of_point(7, pt, 0), p);
    EXPECT_EQ(assoc.point_of_file_position(7, p, 0)[0], p);
  }
  // A file outside the list, and no couple to add files: no order.
  const uint64_t pt[2] = {0, 0};
  const auto order = thrown([&] { assoc.aligned_of_point(99, pt, 0); });
  EXPECT_EQ(order.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(order.second, "files best order is empty");
  // A longer second file: the tail runs on past the reference file, and the
  // length counts it.
  provider.lengths[8] = 12;
  assoc.invalidate();
  EXPECT_EQ(assoc.tail(), 3u);
  EXPECT_EQ(assoc.total_length(), 12u);
  const Qel::SPointDyn last = assoc.point_of_aligned(11);
  EXPECT_EQ(last[0], 9u);
  EXPECT_EQ(last[1], 11u);
  provider.lengths[8] = 4;
  assoc.invalidate();
  // With line properties: the reference mapping's extent in lines.
  auto lines = one_for_one_mapping(5);
  const Qel::Text::LinesProperties props[2] = {{lines.get()}, {nullptr}};
  assoc.set_lines_properties(props, 2);
  EXPECT_EQ(assoc.total_length(), 5u);
}

TEST(SeqAssociator, RolesErrorsAndSharing) {
  Fixture f;
  EXPECT_EQ(f.assoc.get_file_role(30), 2u);
  EXPECT_EQ(f.assoc.file_of_role(1), 20u);
  EXPECT_EQ(f.assoc.file_count(), 3u);
  const auto role = thrown([&] { f.assoc.get_file_role(7); });
  EXPECT_EQ(role.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(role.second, "get_file_role: unexpected file nuber 7, not used by Associator");
  // The best order starts with the file, then follows the couples.
  const auto& best = f.assoc.files_best_order(30);
  ASSERT_EQ(best.count(), 3u);
  EXPECT_EQ(*best.get(0), 30u);
  EXPECT_EQ(*best.get(1), 10u);
  EXPECT_EQ(*best.get(2), 20u);
  const int calls = f.orderer.calls;
  f.assoc.files_best_order(30);
  EXPECT_EQ(f.orderer.calls, calls);  // made once per file

  // A copy shares the state until one side changes it.
  f.assoc.total_length();
  Associator copy(f.assoc);
  EXPECT_EQ(&copy.state(), &f.assoc.state());
  copy.set_limit_ends(1);
  EXPECT_NE(&copy.state(), &f.assoc.state());
  EXPECT_TRUE(f.assoc.is_computed());
  EXPECT_FALSE(copy.is_computed());
  EXPECT_EQ(f.assoc.state().limit_ends, 0u);
  const Associator::StatePtr held = f.assoc.get_role_mapping();
  EXPECT_EQ(held->reference_count(), 2u);

  // A join that would sew a file to itself: 10 and 20 share [0, 5), 20 at
  // 10 and 30 at 0 share two lines, then 10-30 would sew 20 to itself at 0
  // and at 10. That join is left out and the alignment holds the other two.
  struct WithThird : Associator::CouplesOrderer {
    virtual ~WithThird() = default;
    void order_couples(uint32_t, const IArrayConst<uint32_t>&, CombStorageS<Qel::Differentiation::SCouple>& out) override {
      out.push_back({10, 20});
      out.push_back({20, 30});
      out.push_back({10, 30});
    }
  } sewing;
  f.provider.lengths[30] = 20;
  f.provider.set_list(10, 20, {r2(0, 0, 5, 5)});
  f.provider.set_list(20, 30, {r2(10, 0, 12, 2)});
  f.provider.set_list(10, 30, {r2(0, 0, 2, 2)});
  const uint32_t files[3] = {10, 20, 30};
  f.assoc.set_files(files, 3, &sewing);
  uint64_t total = 0;
  const auto sewn = thrown([&] { total = f.assoc.total_length(); });
  EXPECT_EQ(sewn.first, 0) << sewn.second;
  EXPECT_TRUE(f.assoc.is_computed());
  // 30's two lines stand beside 20's at 10; 10 ends at its 10, 30 at its 20.
  EXPECT_EQ(total, 30u);
  const Qel::SPointDyn shared = f.assoc.point_of_aligned(0);
  ASSERT_EQ(shared.count(), 3u);
  EXPECT_EQ(shared[0], 0u);
  EXPECT_EQ(shared[1], 0u);
  const Qel::SPointDyn sewn_point = f.assoc.point_of_aligned(10);
  ASSERT_EQ(sewn_point.count(), 3u);
  EXPECT_EQ(sewn_point[1], 10u);
  EXPECT_EQ(sewn_point[2], 0u);
}

namespace {

using Aligned = Qel::Differentiation::Seq::SAlignedAssociation;

std::vector<Aligned> items_of(const Qel::Differentiation::Seq::AlignedAssociationList& list) {
  std::vector<Aligned> out;
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(list.item(i));
  return out;
}

// Each role's stretches of the axis, the positions that correspond across
// roles and where given positions meet; with the alignment off every file
// stands alone.
TEST(SeqAssociator, AlignedListsPerRoleAndCorrespondingPositions) {
  Fixture f;
  EXPECT_EQ(items_of(f.assoc.aligned_list(0)),
            (std::vector<Aligned>{{0, 3, 0, false}, {3, 5, 3, true}, {5, 12, 3, false}}));
  EXPECT_EQ(items_of(f.assoc.aligned_list(1)), (std::vector<Aligned>{{0, 12, 0, false}}));
  EXPECT_EQ(items_of(f.assoc.aligned_list(2)),
            (std::vector<Aligned>{{0, 4, 0, false}, {4, 10, 4, true}, {10, 12, 4, false}}));
  EXPECT_EQ(f.assoc.axis_length(), 12u);
  EXPECT_EQ(f.assoc.aligned_list(2).find_axis(7), 1u);
  EXPECT_EQ(f.assoc.aligned_list(2).find_axis(99), 2u);
  EXPECT_EQ(f.assoc.aligned_list(0).find_visual(4), 2u);

  EXPECT_EQ(f.assoc.visual_positions_at_item(6), (std::vector<uint64_t>{4, 6, 4}));
  // Role 0's position 3 stands through its gap: its first item or the
  // content's.
  EXPECT_EQ(f.assoc.corresponding_visual_positions(0, 3, true), (std::vector<uint64_t>{3, 3, 3}));
  EXPECT_EQ(f.assoc.corresponding_visual_positions(0, 3, false), (std::vector<uint64_t>{3, 5, 4}));
  const uint64_t meet[3] = {3, 5, 4}, apart[3] = {1, 5, 4};
  EXPECT_EQ(f.assoc.item_where(meet, 3), 5u);
  EXPECT_EQ(f.assoc.item_where(apart, 3), 1u) << "where they do not meet: the first role's item";

  const int calls = f.provider.calls;
  f.assoc.set_alignment(false);
  EXPECT_FALSE(f.assoc.is_computed());
  EXPECT_EQ(items_of(f.assoc.aligned_list(0)), (std::vector<Aligned>{{0, 10, 0, false}, {10, 12, 10, true}}));
  EXPECT_EQ(items_of(f.assoc.aligned_list(2)), (std::vector<Aligned>{{0, 6, 0, false}, {6, 12, 6, true}}));
  EXPECT_EQ(f.assoc.axis_length(), 12u);
  EXPECT_EQ(f.provider.calls, calls) << "nothing is aligned";
  f.assoc.set_alignment(true);
  f.assoc.lines_changed(1, Qel::Differentiation::Seq::SRange1{0, 1});
  EXPECT_EQ(f.assoc.aligned_list(0).count(), 3u);
  EXPECT_THROW(f.assoc.lines_changed(3, Qel::Differentiation::Seq::SRange1{0, 1}), QelError);
}

}  // namespace
