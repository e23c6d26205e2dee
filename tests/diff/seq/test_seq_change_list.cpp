// Change records, change lists and their edits.
#include <gtest/gtest.h>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_views.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

struct ListFixture : ::testing::Test {
  // Changes (10,10)-(20,25) and (30,35)-(40,40) over bounds (0,0)-(50,50).
  void SetUp() override { list = make_list({ch(10, 10, 20, 25), ch(30, 35, 40, 40)}); }
  void TearDown() override {
    if (list) list->release();
  }
  TChangeList* list = nullptr;
  const SRange2 bounds = r2(0, 0, 50, 50);
};

}  // namespace

TEST(SeqRange, IntersectionAndSides) {
  using R = Qel::SRange1<uint64_t>;
  EXPECT_EQ((R{3, 8}.intersection(R{5, 12})), (R{5, 8}));
  EXPECT_EQ((R{3, 5}.intersection(R{7, 9})), (R{7, 7}));  // empty at the larger start
  EXPECT_EQ((R{7, 9}.intersection(R{3, 5})), (R{7, 7}));
  const SRange2 r = r2(1, 2, 3, 2);
  EXPECT_FALSE(r.is_empty());
  EXPECT_TRUE(r.is_empty_on(1));
  EXPECT_EQ(r.swapped().swapped(), r);
  EXPECT_EQ(r.swapped(), r2(2, 1, 2, 3));
}

TEST(SeqChange, FlagLayoutAndComparisons) {
  SChange c(SPoint{{1, 2}}, SPoint{{3, 4}}, true, 0x7F, true);
  EXPECT_EQ(c.flags, 0x1u | (0x7Fu << 1) | (1u << 8) | (1u << 29));
  EXPECT_EQ(c.level(), 1u);
  EXPECT_EQ(SChange(SPoint{}, SPoint{}, false, 3, false).level(), 0u);
  c.set_diff_algo(0xFFFF);
  c.set_has_details(true);
  c.set_details_asked(true);
  c.set_returned(true);
  c.set_sub_associations(true);
  c.set_level(3);
  EXPECT_EQ(c.flags, 0x7FFFFFFFu);  // every bit but the top one in use
  EXPECT_EQ(c.diff_algo(), 0xFFFFu);
  EXPECT_EQ(c.level(), 3u);
  c.set_kind(0x80);                       // kind keeps its 7 bits
  EXPECT_EQ(c.kind(), 0u);

  SChange a = ch(1, 2, 3, 4), b = a;
  b.set_level(2);
  EXPECT_TRUE(a == b);  // level in neither comparison
  b.set_returned(true);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.same_zone(b));
  b.set_sub_associations(true);
  EXPECT_FALSE(a.same_zone(b));
  b = a;
  b.end[1] = 5;
  EXPECT_FALSE(a.same_zone(b));

  SChange labels = ch(0, 0, 0, 0, 0xFFFFFFFFu);
  SChange target = ch(7, 7, 8, 8);
  target.copy_labels(labels);
  EXPECT_EQ(target.flags, 0xFFFFFFFFu & ~SChange::kSubAssociationsMask);
  EXPECT_EQ(target.start[0], 7u);
  target.set_sub_associations(true);
  target.copy_labels(ch(0, 0, 0, 0));
  EXPECT_EQ(target.flags, SChange::kSubAssociationsMask);
}

TEST(SeqChange, SmallListsAndSubset) {
  SingleChangeList one(ch(1, 1, 2, 3, 1));
  EXPECT_EQ(one.count(), 1u);
  EXPECT_TRUE(one.is_ignored(0));
  EXPECT_EQ(thrown([&] { one.item(1); }).first, QEL_ERR_INCONSISTENT);
  const NullChangeList& null = NullChangeList::shared();
  EXPECT_EQ(&null, &NullChangeList::shared());
  EXPECT_TRUE(null.is_empty());
  EXPECT_EQ(thrown([&] { null.item(0); }).first, QEL_ERR_INCONSISTENT);

  TChangeList* l = make_list({ch(0, 0, 1, 1), ch(2, 2, 3, 3, SChange::kNeedsDetailsMask), ch(4, 4, 5, 5)});
  ChangeListConstSubset sub(*l, 1, 3);
  EXPECT_EQ(sub.count(), 2u);
  EXPECT_EQ(sub.item(0), ch(2, 2, 3, 3, SChange::kNeedsDetailsMask));
  EXPECT_TRUE(sub.needs_details(0));
  EXPECT_FALSE(sub.needs_details(1));
  uint32_t range[2] = {0, 3}, out[2];
  l->needs_details_range(range, out);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  range[0] = 2;
  l->needs_details_range(range, out);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_TRUE(l->release());  // count 1: deleted
}

TEST(SeqViews, PointsRangesSwapsSlices) {
  TChangeList* l = make_list({ch(10, 11, 20, 25, 7), ch(30, 35, 40, 40)});
  Qel::PointSideArrayOverRangeArrayConst<uint64_t, uint32_t, SChange> p1(*l, 1);
  ASSERT_EQ(p1.count(), 4u);
  EXPECT_EQ(p1.item(0), 11u);
  EXPECT_EQ(p1.item(1), 25u);
  EXPECT_EQ(p1.item(2), 35u);
  EXPECT_EQ(p1.item(3), 40u);
  Qel::PointSideArrayOverRangeArrayConst<uint64_t, uint32_t, SChange> empty(NullChangeList::shared(), 0);
  EXPECT_EQ(empty.count(), 0u);

  Qel::RangeSideArrayOverRangeArrayConst<uint64_t, uint32_t, SChange> sides(*l, 0);
  EXPECT_EQ(sides.item(1), (SRange1{30, 40}));

  SwappedChangeListConst swapped(*l);
  EXPECT_EQ(swapped.item(0), ch(11, 10, 25, 20, 7));
  SwappedChangeListConst twice(static_cast<const IChangeListConst&>(swapped));
  EXPECT_EQ(read_all(twice), read_all(*l));

  // Writable point view over changes by address.
  CombStorage<SChange> comb;
  fill(comb, {ch(1, 2, 3, 4)});
  Qel::PointSideArrayOverRangeArray<uint64_t, uint32_t, SChange> w(comb, 1);
  *w.item(1) = 9;
  EXPECT_EQ(comb.item(0)->end[1], 9u);
  Qel::ArrayConstTObjForRef<SChange> by_value(comb);
  EXPECT_EQ(by_value.item(0), ch(1, 2, 3, 9));

  ChangeListConstOverArray<IArrayRef<SChange>> none;
  EXPECT_EQ(none.count(), 0u);
  EXPECT_TRUE(none.is_empty());
  ChangeListConstOverArray<IArrayRef<SChange>> over(&comb);
  EXPECT_EQ(over.item(0), ch(1, 2, 3, 9));
  ChangeListConstOverArray<IArrayObj<SChange>> over_values(&by_value);
  EXPECT_EQ(over_values.count(), 1u);

  const SChange block[2] = {ch(0, 0, 1, 1), ch(2, 2, 3, 3)};
  QelConstIArrayDesc<SChange> ref_block(block, 2);
  QelConstIObjArrayDesc<SChange> obj_block(block, 2);
  EXPECT_EQ(ref_block.item(1), &block[1]);
  EXPECT_EQ(obj_block.item(1), block[1]);

  SortedGapStorage<uint64_t> values;
  for (uint64_t v = 0; v < 7; ++v) values.add(v * 10);
  Qel::ArraySlicingObjMixin<uint64_t, uint32_t, IArrayObj<uint64_t>, SortedGapStorage<uint64_t>> unset(values);
  EXPECT_EQ(unset.count(), 0u);  // no stride yet
  Qel::ArraySlicingObjMixin<uint64_t, uint32_t, IArrayObj<uint64_t>, SortedGapStorage<uint64_t>> slice(values, 1, 3);
  ASSERT_EQ(slice.count(), 2u);
  EXPECT_EQ(slice.item(0), 10u);
  EXPECT_EQ(slice.item(1), 40u);
  slice.set(1, 41);
  EXPECT_EQ(*values.item(4), 41u);
  l->release();
}

TEST_F(ListFixture, SpliceEdgeCases) {
  // Into an empty list: the new changes are taken over.
  {
    TChangeList* e = make_list({});
    CombStorage<SChange> comb;
    fill(comb, {ch(1, 1, 2, 2), ch(5, 5, 6, 7)});
    SReplaceResult out;
    e->splice(r2(0, 0, 10, 10), comb, out);
    EXPECT_EQ(out, (SReplaceResult{0, 0, 2}));
    EXPECT_EQ(e->count(), 2u);
    EXPECT_EQ(comb.count(), 0u);  // the blocks moved
    e->release();
  }
  // Identical changes but the last one.
  {
    CombStorage<SChange> comb;
    fill(comb, {ch(10, 10, 20, 25), ch(30, 35, 41, 41)});
    SReplaceResult out;
    list->splice(r2(0, 0, 50, 50), comb, out);
    EXPECT_EQ(out, (SReplaceResult{1, 1, 1}));
    EXPECT_EQ(list->item(1), ch(30, 35, 41, 41));
  }
  // Bad zones raise and change nothing.
  const std::vector<SChange> before = read_all(*list);
  struct Bad {
    SRange2 zone;
    const char* text;
  } bad[] = {
      {r2(15, 15, 50, 50), "in TChangeList::find_replacement_limit, trying to replace a change partially"},
      {r2(5, 6, 50, 50), "in TChangeList::splice, distance to previous change in side 0 and 1 different"},
      {r2(0, 0, 25, 31), "in TChangeList::splice, distance to next change in side 0 and 1 different"},
      {r2(10, 11, 50, 50), "in TChangeList::find_replacement_limit, incoherent limit match found"},
  };
  for (const Bad& b : bad) {
    CombStorage<SChange> comb;
    fill(comb, {ch(1, 1, 2, 2)});
    SReplaceResult out;
    const auto t = thrown([&] { list->splice(b.zone, comb, out); });
    EXPECT_EQ(t.first, QEL_ERR_INCONSISTENT) << b.text;
    EXPECT_EQ(t.second, b.text);
    EXPECT_EQ(read_all(*list), before);
    uint32_t r[2];
    EXPECT_FALSE(list->find_replacement_range(b.zone, 0, r)) << b.text;
  }
}

TEST_F(ListFixture, SplicePartialKeepsPrefixAndSuffix) {
  TChangeList* l = make_list({ch(0, 0, 1, 1), ch(2, 2, 3, 3), ch(4, 4, 5, 5), ch(6, 6, 7, 7)});
  // The middle zone covers changes 1 and 2; the old [X, A] becomes [A]:
  // the suffix may not reuse the new change the prefix matched.
  CombStorage<SChange> comb;
  fill(comb, {ch(2, 2, 3, 3)});
  SReplaceResult out;
  l->splice(r2(2, 2, 5, 5), comb, out);
  EXPECT_EQ(out, (SReplaceResult{2, 1, 0}));
  EXPECT_EQ(read_all(*l), (std::vector<SChange>{ch(0, 0, 1, 1), ch(2, 2, 3, 3), ch(6, 6, 7, 7)}));
  // Old [A, X, A] against new [A]: one change out, none in.
  TChangeList* m = make_list({ch(0, 0, 1, 1), ch(2, 2, 3, 3), ch(4, 4, 5, 5)});
  CombStorage<SChange> again;
  fill(again, {ch(0, 0, 1, 1)});
  m->splice(r2(0, 0, 5, 5), again, out);
  EXPECT_EQ(m->count(), 1u);
  l->release();
  m->release();
}

TEST_F(ListFixture, EditsMovePositions) {
  // An edit wholly after the last change leaves everything.
  const std::vector<SChange> before = read_all(*list);
  list->splice_positions(0, SSplice{45, 2, 7}, 4, 4);
  EXPECT_EQ(read_all(*list), before);

  // A removal over change points moves them to the edit position; an
  // insertion there moves only the points from the insertion point on.
  list->splice_positions(0, SSplice{15, 20, 0}, 1, 1);  // removes [15, 35) of side 0
  EXPECT_EQ(read_all(*list), (std::vector<SChange>{ch(10, 10, 15, 25), ch(15, 35, 20, 40)}));
  list->splice_positions(0, SSplice{15, 0, 4}, 2, 2);
  EXPECT_EQ(read_all(*list), (std::vector<SChange>{ch(10, 10, 15, 25), ch(19, 35, 24, 40)}));

  // An edit before every point changes only the base.
  list->splice_positions(1, SSplice{2, 1, 4}, 0, 0);
  EXPECT_EQ(list->side_shift(1).base, 3);
  EXPECT_EQ(list->stored_position(0, 1), 10u);
  EXPECT_EQ(read_all(*list), (std::vector<SChange>{ch(10, 13, 15, 28), ch(19, 38, 24, 43)}));

  // Flushing writes the real positions.
  const std::vector<SChange> shown = read_all(*list);
  list->flush_shifts();
  EXPECT_EQ(read_all(*list), shown);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(list->side_shift(s).base, 0);
    EXPECT_EQ(list->side_shift(s).boundary, 4u);
    for (uint32_t p = 0; p < 4; ++p) {
      const SChange c = shown[p / 2];
      EXPECT_EQ(list->stored_position(p, s), (p & 1) ? c.end[s] : c.start[s]);
    }
  }
}

TEST_F(ListFixture, ReplaceForEdit) {
  struct Case {
    const char* what;
    int side;
    SSplice edit;
    int placement;
    SReplaceResult out;
    uint32_t removal, insertion;
    SRange2 new_zone;
    std::vector<SChange> after;
  } cases[] = {
      // Pure insertion inside an equal stretch: a new change of the inserted
      // items, ending past its start.
      {"insert in equal stretch", 0, {25, 0, 3}, 0, {1, 0, 1}, 3, 3, r2(25, 30, 28, 30),
       {ch(10, 10, 20, 25), ch(25, 30, 28, 30, 0x20000100), ch(33, 35, 43, 40)}},
      // Removal inside a change: the change is replaced by one to detail.
      {"remove inside change", 1, {12, 5, 0}, 0, {0, 1, 1}, 1, 1, r2(10, 10, 20, 20),
       {ch(10, 10, 20, 20, 0x20000100), ch(30, 30, 40, 35)}},
      // A removal across both changes merges them.
      {"remove across changes", 0, {15, 20, 1}, 0, {0, 2, 1}, 1, 1, r2(10, 10, 21, 40),
       {ch(10, 10, 21, 40, 0x20000100)}},
      // A removal from the first item: the new change starts there.
      {"remove from start", 0, {0, 12, 2}, 0, {0, 1, 1}, 1, 1, r2(0, 0, 10, 25),
       {ch(0, 0, 10, 25, 0x20000100), ch(20, 35, 30, 40)}},
  };
  for (const Case& c : cases) {
    TChangeList* l = make_list({ch(10, 10, 20, 25), ch(30, 35, 40, 40)});
    const uint32_t range[2] = {0, 2};
    SReplaceResult out;
    uint32_t rp = 0, ip = 0;
    SRange2 zone;
    l->replace_for_edit(c.side, c.edit, range, c.placement, bounds, out, rp, ip, zone);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(rp, c.removal) << c.what;
    EXPECT_EQ(ip, c.insertion) << c.what;
    EXPECT_EQ(zone, c.new_zone) << c.what;
    l->splice_positions(c.side, c.edit, rp, ip);
    EXPECT_EQ(read_all(*l), c.after) << c.what;
    l->release();
  }
  // Placement 1 puts the inserted items after the list's end only where the
  // removed stretch passes it: inside a change they stay in it, and the
  // equal stretch after it keeps its length on both sides.
  TChangeList* l = make_list({ch(10, 10, 20, 25), ch(30, 35, 40, 40)});
  const uint32_t range[2] = {0, 2};
  SReplaceResult out;
  uint32_t rp = 0, ip = 0;
  SRange2 zone;
  l->replace_for_edit(0, SSplice{12, 3, 2}, range, 1, bounds, out, rp, ip, zone);
  EXPECT_EQ(out, (SReplaceResult{0, 1, 1}));
  EXPECT_EQ(rp, 1u);
  EXPECT_EQ(ip, 1u);
  l->splice_positions(0, SSplice{12, 3, 2}, rp, ip);
  EXPECT_EQ(read_all(*l), (std::vector<SChange>{ch(10, 10, 19, 25, 0x20000100), ch(29, 35, 39, 40)}));
  l->release();
}

TEST_F(ListFixture, SplitAtPoint) {
  uint32_t after = 99;
  SReplaceResult out;
  // On the one-for-one correspondence of an equal stretch: nothing changes.
  list->split_at_point(SPoint{{25, 30}}, bounds, after, nullptr, out);
  EXPECT_EQ(out, (SReplaceResult{1, 0, 0}));
  EXPECT_EQ(after, 1u);
  EXPECT_EQ(list->count(), 2u);
  // Off the correspondence: two changes that meet at the point.
  list->split_at_point(SPoint{{25, 32}}, bounds, after, nullptr, out);
  EXPECT_EQ(out, (SReplaceResult{1, 0, 2}));
  EXPECT_EQ(after, 2u);
  EXPECT_EQ(read_all(*list),
            (std::vector<SChange>{ch(10, 10, 20, 25), ch(25, 30, 25, 32), ch(25, 32, 27, 32), ch(30, 35, 40, 40)}));
  // Inside a change: it is cut in two at the point.
  TChangeList* l = make_list({ch(10, 10, 20, 25)});
  l->split_at_point(SPoint{{15, 18}}, bounds, after, nullptr, out);
  EXPECT_EQ(out, (SReplaceResult{0, 1, 2}));
  EXPECT_EQ(read_all(*l), (std::vector<SChange>{ch(10, 10, 15, 18), ch(15, 18, 20, 25)}));
  l->release();
}

TEST_F(ListFixture, OriginCopyAndTakeOver) {
  list->set_origin(SPoint{{100, 200}}, false);  // first origin: nothing moves
  EXPECT_EQ(list->item(0), ch(10, 10, 20, 25));
  list->set_origin(SPoint{{103, 199}}, false);
  EXPECT_EQ(list->item(0), ch(13, 9, 23, 24));
  list->set_origin(SPoint{{0, 0}}, true);  // kept: only recorded
  EXPECT_EQ(list->item(0), ch(13, 9, 23, 24));
  EXPECT_EQ(list->origin(), (SPoint{{0, 0}}));

  TChangeList* copy = new TChangeList(*list);
  EXPECT_EQ(copy->reference_count(), 0u);
  EXPECT_EQ(read_all(*copy), read_all(*list));
  copy->add_reference();
  TChangeList* plain = make_list({});
  plain->copy_from(*copy);
  EXPECT_EQ(read_all(*plain), read_all(*list));
  plain->copy_from(NullChangeList::shared());
  EXPECT_EQ(plain->count(), 0u);

  CombStorage<SChange> comb;
  fill(comb, {ch(1, 1, 2, 2)});
  copy->take_over(comb);
  EXPECT_FALSE(copy->has_origin());
  EXPECT_EQ(read_all(*copy), (std::vector<SChange>{ch(1, 1, 2, 2)}));
  copy->clear();
  EXPECT_TRUE(copy->is_empty());
  EXPECT_TRUE(copy->release());
  plain->release();
}
