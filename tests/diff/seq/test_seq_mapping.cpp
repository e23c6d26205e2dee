// Association lists, positional mappings and their searches.
#include <gtest/gtest.h>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_views.h"
#include "seq_test_util.h"

using namespace seqtest;
using Assoc = Qel::AssociationListPtr<uint64_t>;

namespace {

struct MappingFixture : ::testing::Test {
  // Changes (10,10)-(20,25), an insertion (30,35)-(30,38), (40,48)-(45,48)
  // within (0,0)-(60,63): associations (0,0)-(10,10), (20,25)-(30,35),
  // (30,38)-(40,48), (45,48)-(60,63).
  void SetUp() override {
    changes = make_list({ch(10, 10, 20, 25), ch(30, 35, 30, 38), ch(40, 48, 45, 48)});
    list = new AssociationListOverChangeList(changes, r2(0, 0, 60, 63));
    list->add_reference();
  }
  void TearDown() override {
    list->release();
    changes->release();
  }
  TChangeList* changes = nullptr;
  AssociationListOverChangeList* list = nullptr;
};

}  // namespace

TEST_F(MappingFixture, MapPosition) {
  EXPECT_FALSE(list->is_identity());
  QelSmartPtr<Qel::MappingCache> cache;
  list->new_cache(cache);
  EXPECT_FALSE(cache);
  ASSERT_EQ(list->count(), 4u);
  EXPECT_EQ(list->item(1), r2(20, 25, 30, 35));
  struct Case {
    bool forward;
    uint64_t x;
    SRange2 out;
  } cases[] = {
      {true, 5, r2(5, 5, 5, 5)},        // inside an association
      {true, 15, r2(10, 10, 20, 25)},   // inside a change
      {true, 30, r2(30, 35, 30, 38)},   // where an empty side meets: every point there
      {false, 36, r2(35, 30, 38, 30)},  // backwards into the insertion
      {true, 42, r2(40, 48, 45, 48)},   // change empty on side 1
      {false, 48, r2(48, 40, 48, 45)},
      {true, 0, r2(0, 0, 0, 0)},
      {true, 60, r2(60, 63, 60, 63)},
  };
  for (const Case& c : cases) {
    SRange2 out;
    list->map_position(out, c.forward, c.x, nullptr);
    EXPECT_EQ(out, c.out) << c.x;
  }
  // The list keeps the array's address: it outlives the list, never a temporary.
  const QelConstIObjArrayDesc<SRange2> no_items;
  Qel::AssociationListConstOverObjArray<uint64_t> none(no_items, r2(5, 5, 9, 9));
  const std::pair<int32_t, std::string> expected{QEL_ERR_INCONSISTENT,
                                                 "search points outside of the association's list range"};
  SRange2 out;
  // Before the first association, after the last one, and in an empty list.
  AssociationListOverChangeList shifted(changes, r2(5, 5, 60, 63));
  EXPECT_EQ(thrown([&] { shifted.map_position(out, true, 2, nullptr); }), expected);
  EXPECT_EQ(thrown([&] { list->map_position(out, true, 61, nullptr); }), expected);
  EXPECT_EQ(thrown([&] { none.map_position(out, true, 6, nullptr); }), expected);

  SRange2 r;
  list->map_range(r, true, SRange1{5, 15}, false, true, nullptr);
  EXPECT_EQ(r, r2(5, 5, 20, 25));
  list->map_range_to_ends(r, true, SRange1{15, 33}, nullptr);
  EXPECT_EQ(r, r2(20, 25, 33, 41));
}

TEST_F(MappingFixture, OverEmptyChangeListAndSwapped) {
  AssociationListOverChangeList empty(&NullChangeList::shared(), r2(3, 4, 9, 10));
  ASSERT_EQ(empty.count(), 1u);
  EXPECT_EQ(empty.item(0), r2(3, 4, 9, 10));

  auto* swapped = new Qel::SwappedAssociationListConst<uint64_t>(*list);
  Assoc hold(swapped);
  EXPECT_EQ(list->reference_count(), 2u);
  EXPECT_EQ(swapped->item(1), r2(25, 20, 35, 30));
  SRange2 a, b;
  swapped->map_position(a, true, 36, nullptr);  // side 1 of the list is the source
  list->map_position(b, false, 36, nullptr);
  EXPECT_EQ(a, b);
  swapped->bounds(a);
  EXPECT_EQ(a, r2(0, 0, 63, 60));
  Assoc sub;
  SRange2 zone;
  swapped->subset(sub, true, SRange1{26, 27}, zone, nullptr);
  EXPECT_EQ(zone, r2(26, 21, 27, 22));
  ASSERT_EQ(sub->count(), 1u);
  EXPECT_EQ(sub->item(0), r2(26, 21, 27, 22));
  Qel::SwappedAssociationListConst<uint64_t> twice(static_cast<const Qel::IAssociationListConstT<uint64_t>&>(*swapped));
  twice.add_reference();
  for (uint32_t i = 0; i < list->count(); ++i) EXPECT_EQ(twice.item(i), list->item(i));
  const SRange2 empty_association = r2(4, 4, 4, 4);
  EXPECT_EQ(empty_association.swapped(), empty_association);
}

// A selection of the list's items, its limits copied or given; an empty
// selection keeps the limits it was given.
TEST_F(MappingFixture, Excerpts) {
  auto* excerpt = new Qel::AssociationListExcerptT<uint64_t>(*list, {1, 3});
  Assoc hold(excerpt);
  EXPECT_EQ(list->reference_count(), 2u);
  ASSERT_EQ(excerpt->count(), 2u);
  EXPECT_EQ(excerpt->item(0), list->item(1));
  EXPECT_EQ(excerpt->item(1), list->item(3));
  SRange2 a, b;
  EXPECT_EQ(excerpt->bounds(a), list->bounds(b));
  excerpt->map_position(a, true, 36, nullptr);
  list->map_position(b, true, 36, nullptr);
  EXPECT_EQ(a, b) << "the base list's mapping";
  Qel::AssociationListExcerptT<uint64_t> empty(*list, {}, r2(1, 2, 3, 4));
  empty.add_reference();
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.bounds(a), r2(1, 2, 3, 4));
}

TEST_F(MappingFixture, Subsets) {
  struct Case {
    SRange1 range;
    SRange2 zone;
    std::vector<SRange2> items;
    SRange2 extent;
  } cases[] = {
      // Inside one association: one association clipped to the zone.
      {{2, 6}, r2(2, 2, 6, 6), {r2(2, 2, 6, 6)}, r2(2, 2, 6, 6)},
      // Inside a change: no association; the extent runs backwards.
      {{12, 18}, r2(10, 10, 20, 25), {}, r2(20, 25, 10, 10)},
      // From an association across a change into the next one.
      {{5, 25}, r2(5, 5, 25, 30), {r2(5, 5, 10, 10), r2(20, 25, 25, 30)}, r2(5, 5, 25, 30)},
      // Across four associations: the middle ones through the parent.
      {{5, 50},
       r2(5, 5, 50, 53),
       {r2(5, 5, 10, 10), r2(20, 25, 30, 35), r2(30, 38, 40, 48), r2(45, 48, 50, 53)},
       r2(5, 5, 50, 53)},
  };
  for (const Case& c : cases) {
    Assoc sub;
    SRange2 zone, extent;
    list->subset_extent(sub, true, c.range, zone, extent, nullptr);
    EXPECT_EQ(zone, c.zone) << c.range.start;
    EXPECT_EQ(extent, c.extent) << c.range.start;
    ASSERT_EQ(sub->count(), c.items.size()) << c.range.start;
    for (uint32_t i = 0; i < sub->count(); ++i) EXPECT_EQ(sub->item(i), c.items[i]) << c.range.start << " " << i;
    SRange2 b;
    EXPECT_EQ(sub->bounds(b), c.zone);
    SRange2 mixed;
    list->subset_zone(sub, true, c.range, mixed, true, true, nullptr);
    EXPECT_EQ(mixed.start, c.extent.start);
    EXPECT_EQ(mixed.end, c.zone.end);
  }
  // The long subset keeps the parent alive through its inner view.
  Assoc sub;
  SRange2 zone;
  list->subset(sub, true, SRange1{5, 50}, zone, nullptr);
  EXPECT_EQ(list->reference_count(), 2u);
  sub.reset();
  EXPECT_EQ(list->reference_count(), 1u);
}

TEST_F(MappingFixture, FindAssociationAndChangeIndex) {
  // Point views of the associations: side 0: 0 10 20 30 30 40 45 60.
  EXPECT_EQ(find_association(*list, SPoint{{5, 5}}, 0), 0u);
  EXPECT_EQ(find_association(*list, SPoint{{15, 15}}, 0), 1u);  // in a change: the next association
  EXPECT_EQ(find_association(*list, SPoint{{30, 35}}, 0), 1u);  // meeting point: towards side 1
  EXPECT_EQ(find_association(*list, SPoint{{30, 38}}, 0), 2u);
  const uint32_t range[2] = {2, 4};
  EXPECT_EQ(find_association(*list, SPoint{{5, 5}}, 0, range), 2u);  // the next one in the range

  const SRange2 bounds = r2(0, 0, 60, 63);
  struct Case {
    SPoint p;
    int side;
    uint32_t index;
  } cases[] = {
      {{{5, 5}}, 0, 0},   {{{10, 10}}, 0, 0}, {{{15, 15}}, 0, 0}, {{{25, 30}}, 0, 1},
      {{{30, 38}}, 1, 1}, {{{50, 53}}, 0, 3}, {{{60, 63}}, 0, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(change_index_at(*changes, c.p, c.side, bounds), c.index) << c.p[0] << "," << c.p[1];
  EXPECT_EQ(change_index_at(NullChangeList::shared(), SPoint{{1, 1}}, 0, bounds), 0u);
}

TEST(SeqAssociationLists, PushedAndSpanned) {
  auto* pushed = new TAssociationListT<uint64_t>();
  Assoc hold(pushed);
  EXPECT_EQ(pushed->push(r2(0, 0, 5, 5)), 0u);
  EXPECT_EQ(pushed->push(r2(7, 9, 10, 12)), 1u);
  pushed->set_bounds(r2(0, 0, 10, 12));
  SRange2 out;
  pushed->map_position(out, false, 10, nullptr);
  EXPECT_EQ(out, r2(10, 8, 10, 8));

  auto* spanned = new SpannedAssociationList();
  spanned->add_reference();
  spanned->append({r2(0, 0, 2, 2), nullptr});
  spanned->append({r2(4, 4, 6, 6), hold});
  EXPECT_EQ(pushed->reference_count(), 2u);
  spanned->reverse();
  EXPECT_EQ(spanned->item(0), r2(4, 4, 6, 6));
  EXPECT_EQ(spanned->span(0).inner.get(), pushed);
  EXPECT_TRUE(spanned->release());
  EXPECT_EQ(pushed->reference_count(), 1u);
}
