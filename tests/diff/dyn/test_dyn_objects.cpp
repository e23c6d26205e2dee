// User text objects: class information, defaults, virtual operations,
// copies, record setting, and the hierarchical comparator.
#include <gtest/gtest.h>

#include <string>

#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace dyntest;
using seqtest::thrown;
using Link = DiffController::SAnnotatedSynchronizationLink;
using Demand = DiffController::SAnnotatedDemandForDifferences;
using Comparator = SPositionedTextItem::SidedHierarchicalComparator;

// Pins down the behaviour of sides, associations, links and demands, plain and annotated, and of
// the comparator that orders their markers on a file. Each marker's coordinate carries a tag that
// leads back to its owner and tells which of the owner's markers it is; looking up ends, other
// sides, records and order starts from such tags. World registers sides through the controller, so
// the comparator tests can set direct calls against the order that registration gave. The
// comparator collects containers in two scratch chains, which have to be empty again after a
// comparison, and it refuses to be entered a second time meanwhile.
std::string name_of(const wxClassInfo* info) { return info ? std::string(wxString(info->GetClassName()).utf8_str()) : ""; }

TEST(DynObjects, ClassInformation) {
  STextAssociationSide side;
  STextAssociation association;
  SSynchronizationLink link;
  SDemandForDifferences demand;
  Association annotated_association;
  Side annotated_side;
  Link annotated_link;
  Demand annotated_demand;
  struct Row {
    const wxObject* object;
    const char* name;
    const char* base;
  };
  // Each annotated class except the association names its plain counterpart as base, so code that
  // tests for the plain class by class information also accepts the annotated object.
  const Row rows[] = {
      {&side, "STextAssociationSide", "SPositionedTextRange"},
      {&association, "STextAssociation", "SPositionedTextItem"},
      {&link, "SSynchronizationLink", "SPositionedTextItem"},
      {&demand, "SDemandForDifferences", "SPositionedTextItem"},
      {&annotated_association, "DiffController::SAnnotatedTextAssociation", "SPositionedTextItem"},
      {&annotated_side, "DiffController::SAnnotatedTextAssociationSide", "STextAssociationSide"},
      {&annotated_link, "DiffController::SAnnotatedSynchronizationLink", "SSynchronizationLink"},
      {&annotated_demand, "DiffController::SAnnotatedDemandForDifferences", "SDemandForDifferences"},
  };
  for (const Row& r : rows) {
    // Asked through a wxObject pointer, so the answer comes from the virtual function of the
    // actual class.
    const wxClassInfo* info = r.object->GetClassInfo();
    EXPECT_EQ(name_of(info), r.name);
    EXPECT_EQ(std::string(wxString(info->GetBaseClassName1()).utf8_str()), r.base) << r.name;
    EXPECT_FALSE(info->IsDynamic()) << r.name;  // no creation function
    // FindClass searches wxWidgets' registry by name. Getting the same pointer back shows that the
    // name is registered and leads to this class, which is why the nested classes need their
    // qualified names.
    EXPECT_EQ(wxClassInfo::FindClass(info->GetClassName()), info) << r.name;
  }
  EXPECT_EQ(name_of(wxCLASSINFO(SPositionedTextItem)->GetBaseClass1()), "wxObject");
  EXPECT_EQ(name_of(wxCLASSINFO(SPositionedTextRange)), "SPositionedTextRange");
  // The annotated association is not an STextAssociation by class information.
  EXPECT_FALSE(annotated_association.IsKindOf(wxCLASSINFO(STextAssociation)));
  EXPECT_TRUE(annotated_side.IsKindOf(wxCLASSINFO(STextAssociationSide)));
  EXPECT_TRUE(annotated_demand.IsKindOf(wxCLASSINFO(SDemandForDifferences)));
  // SIdentifiedTextItem answers wxObject's.
  SIdentifiedTextItem identified;
  EXPECT_EQ(identified.GetClassInfo(), wxCLASSINFO(wxObject));
}

TEST(DynObjects, Defaults) {
  STextAssociationSide side;
  // All bits set means no key yet. Zero could not serve for that, as it is the key of the built-in
  // association.
  EXPECT_EQ(side.key, ~uint64_t(0));
  EXPECT_EQ(SPositionedTextItem::position_of(side.begin), kUnsetPosition);
  EXPECT_EQ(SPositionedTextItem::position_of(side.end), kUnsetPosition);
  EXPECT_EQ(side.user_values[0], -1);
  EXPECT_EQ(side.user_values[1], -1);
  EXPECT_EQ(side.user_values[2], -1);
  EXPECT_EQ(side.flags, 0u);
  // A new side tags its two markers for itself right away: the plain tag for the start, the tag
  // with kEndMark for the end. Only that mark tells them apart when a lookup gets nothing but a
  // tag.
  EXPECT_EQ(side.begin.value.tag, side.tag());
  EXPECT_EQ(side.end.value.tag, side.tag(SPositionedTextItem::kEndMark));
  EXPECT_EQ(side.begin.value.slot, -1);

  STextAssociation association;
  EXPECT_EQ(association.category, 0);
  EXPECT_EQ(association.second_number, -1);
  EXPECT_EQ(association.flags, 0u);

  SSynchronizationLink link;
  EXPECT_EQ(link.associated[0].value.tag, link.tag());
  // A link marks its second coordinate with kSecondSideMark instead of the end mark, because its
  // two coordinates lie on different files and do not bound a range.
  EXPECT_EQ(link.associated[1].value.tag, link.tag(SPositionedTextItem::kSecondSideMark));
  EXPECT_EQ(SPositionedTextItem::position_of(link.associated[1]), kUnsetPosition);

  SDemandForDifferences demand;
  EXPECT_EQ(demand.priority, 0);
  EXPECT_EQ(demand.file, -1);
  // Unlike a side, a plain demand leaves its coordinates untagged and at position 0, not at the
  // unset position.
  EXPECT_EQ(demand.begin.value.tag, 0u);
  EXPECT_EQ(demand.end.absolute_position(), 0);

  Link annotated_link;
  EXPECT_EQ(annotated_link.value, 0u);
  // 0xFFFF is the couple of a link that has none yet; couple 0 is a real one, used further down.
  EXPECT_EQ(annotated_link.couple(), 0xFFFFu);
  // The low four bits of the state hold the reasons that make a link inapplicable, so a new link,
  // with none of them set, is applicable.
  EXPECT_EQ(annotated_link.state & 0xF, 0u);
  EXPECT_TRUE(annotated_link.is_applicable());

  Demand annotated_demand;
  EXPECT_EQ(annotated_demand.progress_marker, 1u);
  // There is no progress coordinate before activation, although the marker already has its value;
  // afterwards it is the demand's start.
  EXPECT_EQ(annotated_demand.progress_coordinate(), nullptr);
  EXPECT_FALSE(annotated_demand.held);
  EXPECT_FALSE(annotated_demand.inactive);
  EXPECT_TRUE(annotated_demand.one_shot);
  annotated_demand.activate();
  EXPECT_EQ(annotated_demand.progress_coordinate(), &annotated_demand.begin);

  Side annotated_side;
  EXPECT_FALSE(annotated_side.inapplicable);
  EXPECT_EQ(annotated_side.end_records[0], nullptr);
  Association annotated_association(3);
  // The constructor argument sets the number of slots, one per file, while side_count counts the
  // filled ones: three slots, no sides.
  EXPECT_EQ(annotated_association.sides.size(), 3u);
  EXPECT_EQ(annotated_association.side_count(), 0u);
  EXPECT_TRUE(annotated_association.links.empty());
}

TEST(DynObjects, VirtualOperations) {
  STextAssociationSide side;
  side.begin.set_absolute_position(3);
  side.end.set_absolute_position(9);
  Coordinate* out = nullptr;
  // get_opposite_end stays on the file and goes from one end of a range to the other;
  // get_other_side crosses to the couple's other file. A side supports only the first and a link
  // only the second; the unsupported one returns false.
  ASSERT_TRUE(side.get_opposite_end(nullptr, side.begin.value.tag, &out));
  EXPECT_EQ(out, &side.end);
  ASSERT_TRUE(side.get_opposite_end(nullptr, side.end.value.tag, &out));
  EXPECT_EQ(out, &side.begin);
  EXPECT_FALSE(side.get_other_side(side.begin.value.tag, &out));
  SPositionRange range;
  EXPECT_EQ(side.get_range(range, 0, 0), (SPositionRange{3, 9}));
  EXPECT_EQ(side.get_annotation(side.begin.value.tag, 0), nullptr);

  SSynchronizationLink link;
  link.associated[0].set_absolute_position(4);
  link.associated[1].set_absolute_position(7);
  ASSERT_TRUE(link.get_other_side(link.associated[0].value.tag, &out));
  EXPECT_EQ(out, &link.associated[1]);
  ASSERT_TRUE(link.get_other_side(link.associated[1].value.tag, &out));
  EXPECT_EQ(out, &link.associated[0]);
  EXPECT_FALSE(link.get_opposite_end(nullptr, link.associated[0].value.tag, &out));
  // A link covers no bytes, so its range is empty and lies at the coordinate on the given file: 7
  // to 7 on the second side, 4 to 4 on the first.
  EXPECT_EQ(link.get_range(range, 1, link.associated[1].value.tag), (SPositionRange{7, 7}));
  EXPECT_EQ(link.get_range(range, 0, link.associated[0].value.tag), (SPositionRange{4, 4}));

  // Applicability of sides and links.
  struct Case {
    uint32_t flags;
    bool inapplicable;
    bool plain, annotated;
  };
  // The disabled flag rules out both kinds. The inapplicable field exists only in the annotated
  // side, so with flags 0 and the field set the plain side still applies and the annotated one
  // does not.
  for (const Case& c : {Case{0, false, true, true}, Case{STextAssociationSide::kDisabled, false, false, false},
                        Case{0, true, true, false}, Case{STextAssociationSide::kDisabled, true, false, false}}) {
    STextAssociationSide plain;
    plain.flags = c.flags;
    Side annotated;
    annotated.flags = c.flags;
    annotated.inapplicable = c.inapplicable;
    EXPECT_EQ(plain.is_applicable(), c.plain);
    EXPECT_EQ(annotated.is_applicable(), c.annotated);
  }
  // Visits 1, 2, 4 and 8, the four reason bits, each on a fresh link: any one of them is enough to
  // make the link inapplicable.
  for (uint32_t reason = 1; reason <= 8; reason <<= 1) {
    Link l;
    l.state |= reason;
    EXPECT_FALSE(l.is_applicable()) << reason;
  }

  // Associations have no applicability or range of their own.
  STextAssociation association;
  // is_applicable throws a bare int, so it is caught here by that type and its value, 1, checked;
  // get_range below fails with an ordinary error code.
  bool threw_one = false;
  try {
    (void)association.is_applicable();
  } catch (int code) {
    threw_one = code == 1;
  }
  EXPECT_TRUE(threw_one);
  EXPECT_EQ(thrown([&] { association.get_range(range, 0, 0); }).first, QEL_ERR_INCONSISTENT);
  association.flags = STextAssociation::kMarked;
  EXPECT_TRUE(association.is_marked());

  // The annotated association forwards to the side of the file.
  Association annotated(2);
  auto* s = new Side();
  s->begin.set_absolute_position(1);
  s->end.set_absolute_position(2);
  SPositionAnnotation record;
  // Records are kept per marker: index 0 belongs to the start and index 1 to the end, so the
  // lookup below has to use the end's tag.
  s->end_records[1] = &record;
  annotated.set_side(1, s);
  EXPECT_EQ(annotated.get_range(range, 1, 0), (SPositionRange{1, 2}));
  // File 0 has no side. Asking for its range is an error, while asking for its record just gives
  // null, as the checks below show.
  EXPECT_EQ(thrown([&] { annotated.get_range(range, 0, 0); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(annotated.get_annotation(s->end.value.tag, 1), &record);
  EXPECT_EQ(annotated.get_annotation(s->end.value.tag, 0), nullptr);
  EXPECT_EQ(annotated.side_count(), 1u);
  // One applicable side is enough for the couple: file 1 has one, file 0 has none.
  EXPECT_TRUE(annotated.has_applicable_side_on_couple(SCouple{0, 1}));
  EXPECT_FALSE(annotated.has_applicable_side(0));
  SDemandForDifferences demand;
  EXPECT_TRUE(demand.is_marked());
}

TEST(DynObjects, EqualityAndCopies) {
  STextAssociation a, b;
  a.flags = STextAssociation::kMarked;
  a.key = 5;
  EXPECT_TRUE(a == b);  // marked and key take no part
  // The unary plus turns each lambda into a plain function pointer. Without it the four would have
  // four different types and the list no common element type.
  for (auto change : {+[](STextAssociation& x) { x.category = 2; }, +[](STextAssociation& x) { x.second_number = 0; },
                      +[](STextAssociation& x) { x.flags |= STextAssociation::kIgnored; },
                      +[](STextAssociation& x) { x.flags |= STextAssociation::kNotCompared; }}) {
    // Starts from defaults each time, so each of the four fields is shown to break equality by
    // itself.
    STextAssociation c;
    change(c);
    EXPECT_FALSE(c == b);
  }
  SSynchronizationLink l1, l2;
  l1.associated[0].set_absolute_position(1);
  EXPECT_FALSE(l1 == l2);
  l2.associated[0].set_absolute_position(1);
  EXPECT_TRUE(l1 == l2);

  // A copy of a registered side is unregistered, at the same positions,
  // tagged for itself and with the side's values.
  World w;
  Side* placed = w.place(10, 20);
  placed->user_values[1] = 7;
  placed->flags = STextAssociationSide::kMarked;
  // Inserts 5 positions at the front of the file, which moves the registered side from 10-20 to
  // 15-25. The copy has to take these current positions, not the ones given when the side was
  // placed.
  w.controller.file(0)->segmentation.splice(int64_t(0), 5);
  const STextAssociationSide copy(*placed);
  EXPECT_FALSE(copy.begin.is_registered());
  EXPECT_FALSE(copy.end.is_registered());
  SPositionRange range;
  EXPECT_EQ(copy.get_range(range, 0, 0), (SPositionRange{15, 25}));
  // A tag taken over from the original would name the original as the owner of the copy's markers.
  EXPECT_EQ(copy.begin.value.tag, copy.tag());
  EXPECT_EQ(copy.end.value.tag, copy.tag(SPositionedTextItem::kEndMark));
  EXPECT_EQ(copy.user_values[1], 7);
  EXPECT_EQ(copy.flags, STextAssociationSide::kMarked);
  EXPECT_EQ(copy.key, placed->key);
}

TEST(DynObjects, KeysAndDemandLifetime) {
  DiffController controller;
  // Key 0 belongs to the built-in association, so new objects are numbered from 1.
  EXPECT_EQ(controller.built_in_association_key(), 0u);
  EXPECT_EQ(controller.new_object_key(), 1u);
  EXPECT_EQ(controller.new_object_key(), 2u);
  EXPECT_EQ(controller.new_object_key(), 3u);
  controller.add_file(0);
  auto& segmentation = controller.file(0)->segmentation;
  {
    // The block ends the demand's life while its coordinates are still registered. Destroying it
    // has to unregister them, or the segment would keep pointers to dead coordinates.
    Demand demand;
    demand.begin.set_absolute_position(1);
    demand.end.set_absolute_position(8);
    segmentation.register_coordinate(demand.begin);
    segmentation.register_coordinate(demand.end);
    // The demand's two markers and the file's own end marker.
    EXPECT_EQ(segmentation.segment_at(0)->count(), 3u);
  }
  // Only the file's end marker is left.
  ASSERT_EQ(segmentation.count(), 1u);
  EXPECT_EQ(segmentation.segment_at(0)->count(), 1u);
  EXPECT_EQ(*segmentation.begin(), &controller.file(0)->end_marker);
}

TEST(DynObjects, SetAnnotation) {
  World w(2);
  w.controller.add_couple_slot(SCouple{1, 0});
  SPositionAnnotation r1, r2;
  DiffController::CoordinateSet revisit;

  Side side;
  w.controller.set_annotation(side, side.end.value.tag, 0, &r1, revisit);
  EXPECT_EQ(side.end_records[1], &r1);
  // Changing the record of one marker asks for a new visit to the opposite marker of the same
  // range, not to the one that was changed.
  EXPECT_EQ(revisit, DiffController::CoordinateSet{&side.begin});
  revisit.clear();
  w.controller.set_annotation(side, side.end.value.tag, 0, &r1, revisit);  // same value: nothing
  EXPECT_TRUE(revisit.empty());
  w.controller.set_annotation(side, side.begin.value.tag, 0, &r2, revisit);
  EXPECT_EQ(side.end_records[0], &r2);
  EXPECT_EQ(revisit, DiffController::CoordinateSet{&side.end});

  Link link;
  link.set_couple(0);  // couple (1, 0): file 1 is its first file
  revisit.clear();
  // The couple is (1, 0), so the link's first coordinate lies on file 1. Records are stored by
  // side of the link, not by file number: the one set for file 1 lands at index 0.
  w.controller.set_annotation(link, link.associated[0].value.tag, 1, &r1, revisit);
  w.controller.set_annotation(link, link.associated[1].value.tag, 0, &r2, revisit);
  EXPECT_EQ(link.side_records[0], &r1);
  EXPECT_EQ(link.side_records[1], &r2);
  EXPECT_TRUE(revisit.empty());  // a link has no opposite end

  // A demand has no place for records, so setting one is refused with an error instead of being
  // ignored.
  Demand demand;
  EXPECT_EQ(thrown([&] { w.controller.set_annotation(demand, 0, 0, &r1, revisit); }),
            std::make_pair(QEL_ERR_INCONSISTENT, std::string("unexpected type of object")));
}

// --- comparator ---------------------------------------------------------------

TEST(DynComparator, OrdersAtEqualPositions) {
  World w;
  // The sides nest as outer [0, 100) around at_start [0, 5), first [10, 20), second [20, 30) and
  // empty [40, 40), with inner [20, 25) inside second. Several markers therefore share positions 0
  // and 20, where only the nesting can order them.
  Side* outer = w.place(0, 100);
  Side* first = w.place(10, 20, outer);
  Side* second = w.place(20, 30, outer);
  Side* at_start = w.place(0, 5, outer);
  Side* empty = w.place(40, 40, outer);
  Side* inner = w.place(20, 25, second);
  Comparator c(0);
  // A position is passed as two parts that are added up. The position goes into the first part for
  // one marker and into the second for the other, so equal sums have to count as equal positions.
  auto cmp = [&](uint64_t p, uintptr_t a, uintptr_t b) { return c.compare(p, 0, a, 0, p, b); };
  const uintptr_t E = SPositionedTextItem::kEndMark;
  struct Case {
    const char* what;
    uint64_t position;
    uintptr_t a, b;
    int expected;
  };
  // At equal positions a nested item belongs between its container's start and end, and siblings
  // follow the order of their start markers. At 20 this gives first's end, second's start, inner's
  // start.
  const Case cases[] = {
      {"positions first", 0, outer->tag(), 0, 0},
      {"same item, start before end", 40, empty->tag(), empty->tag(E), -1},
      {"same marker", 40, empty->tag(E), empty->tag(E), 0},
      {"nested at the container's start sorts after its start", 0, at_start->tag(), outer->tag(), 1},
      {"container's start first", 0, outer->tag(), at_start->tag(), -1},
      {"nested before the container's end", 100, first->tag(E), outer->tag(E), -1},
      {"siblings by their start markers", 20, first->tag(E), second->tag(), -1},
      {"siblings, reversed", 20, second->tag(), first->tag(E), 1},
      {"two levels: inner after its parent's start", 20, inner->tag(), second->tag(), 1},
      {"two levels: inner against its parent's sibling", 20, inner->tag(), first->tag(E), 1},
      {"a key with no owner sorts before a nested item", 20, 0, second->tag(), -1},
      {"a key with no owner equals a top-level item", 0, 0, outer->tag(), 0},
  };
  for (const Case& k : cases) EXPECT_EQ(cmp(k.position, k.a, k.b), k.expected) << k.what;
  // Different positions decide alone, whatever the nesting: 0 + 5 against 3 + 1 gives 1.
  EXPECT_EQ(c.compare(0, 5, first->tag(), 3, 1, outer->tag()), 1);  // 5 > 4
  EXPECT_TRUE(c.chain_a.is_empty());
  EXPECT_TRUE(c.chain_b.is_empty());

  // The walk of the file shows the order that registration gave.
  std::vector<std::pair<const SPositionedTextItem*, bool>> order;
  // Walks the registered markers, noting each one's owner and whether it is an end.
  auto& segmentation = w.controller.file(0)->segmentation;
  for (auto it = segmentation.begin(); it != segmentation.end(); ++it)
    order.push_back({SPositionedTextItem::owner_of((*it)->value.tag), ((*it)->value.tag & E) != 0});
  // The pair without an owner at the end is the file's own end marker, which stays behind outer's
  // end although both are at 100 or beyond.
  const std::vector<std::pair<const SPositionedTextItem*, bool>> expected = {
      {outer, false}, {at_start, false}, {at_start, true}, {first, false}, {first, true},  {second, false},
      {inner, false}, {inner, true},     {second, true},   {empty, false}, {empty, true},  {outer, true},
      {nullptr, false}};
  EXPECT_EQ(order, expected);
}

TEST(DynComparator, ReferenceItemSortsLikeANewSibling) {
  World w;
  Side* outer = w.place(0, 100);
  Side* starts_before = w.place(10, 20, outer);
  Side* starts_at = w.place(20, 30, outer);
  Side fresh;  // not registered yet
  fresh.begin.set_absolute_position(20);
  fresh.end.set_absolute_position(20);
  // An item that is not registered has no records to find its container by, so the comparator is
  // given the item together with the container it is meant for.
  Comparator c(0, &fresh, outer);
  EXPECT_EQ(c.compare(20, 0, fresh.tag(), 0, 20, starts_before->tag(SPositionedTextItem::kEndMark)), 1);
  // At 20 the new item goes behind the end of the sibling that stops there and in front of the
  // sibling that starts there, which places it between the two.
  EXPECT_EQ(c.compare(20, 0, fresh.tag(), 0, 20, starts_at->tag()), -1);
  EXPECT_EQ(c.compare(0, 20, starts_at->tag(), 0, 20, fresh.tag()), 1);
}

// A link sorts among its siblings by its coordinate on the compared file,
// not by its coordinate on the couple's other file.
TEST(DynComparator, LinkOnItsSecondSideSortsByThatSide) {
  World w(2);
  Side* outer = w.place(0, 100, nullptr, 1);
  Side* sibling = w.place(20, 30, outer, 1);
  Link link;
  SPositionAnnotation records[2];
  // The records supply the link's container, outer, which makes the link and the sibling children
  // of the same item.
  for (auto& r : records) r.containers = {nullptr, outer};
  link.side_records[0] = &records[0];
  link.side_records[1] = &records[1];
  // On file 0 the link lies at 0, ahead of the sibling's 20, so an order taken from that
  // coordinate would point the other way from the one expected below.
  link.associated[0].set_absolute_position(0);
  link.associated[1].set_absolute_position(20);
  w.controller.file(0)->segmentation.register_coordinate(link.associated[0]);  // slot 0 on file 0
  auto& file1 = w.controller.file(1)->segmentation;
  // The iterator just past the sibling's start fixes where the link's coordinate is registered: at
  // the same position, 20, but behind that marker.
  auto after_sibling = file1.iterator_of(sibling->begin);
  ++after_sibling;
  file1.register_coordinate(link.associated[1], &after_sibling);
  Comparator c(1);
  const uintptr_t second = link.tag(SPositionedTextItem::kSecondSideMark);
  EXPECT_EQ(c.compare(20, 0, second, 20, 0, sibling->tag()), 1);
  EXPECT_EQ(c.compare(20, 0, sibling->tag(), 20, 0, second), -1);
}

// A side whose container query starts a comparison on the same comparator.
struct ReentrantSide : Side {
  // The fields are mutable because get_container is const and still has to record what it saw.
  mutable Comparator* comparator = nullptr;
  mutable uintptr_t a = 0, b = 0;
  mutable std::pair<int32_t, std::string> inner;
  mutable uint32_t before_a = 0, before_b = 0, after_a = 0, after_b = 0;
  const SPositionedTextItem* get_container(uintptr_t tag, int32_t file) const override {
    // The pointer is cleared before the nested call, so the comparison is started once only; later
    // queries go straight to the normal answer.
    if (Comparator* c = std::exchange(comparator, nullptr)) {
      before_a = c->chain_a.count();
      before_b = c->chain_b.count();
      inner = thrown([&] { c->compare(5, 0, a, 5, 0, b); });
      after_a = c->chain_a.count();
      after_b = c->chain_b.count();
    }
    // The normal answer is still returned, so the outer comparison can go on and finish after the
    // nested one has failed.
    return Side::get_container(tag, file);
  }
};

TEST(DynComparator, ReentrancyFailsAndLeavesTheScratchAsItWas) {
  World w;
  auto* outer = new ReentrantSide();
  outer->begin.set_absolute_position(0);
  outer->end.set_absolute_position(10);
  // The side is attached by hand because World::place makes sides of its own and could not supply
  // this type.
  Association holder(1);
  holder.set_side(0, outer);
  Side* a = w.place(5, 6, outer);
  Side* b = w.place(5, 7, outer);
  Comparator c(0);
  // Set only after both children are placed; otherwise a comparison made while registering them
  // could use up the single nested call.
  outer->comparator = &c;
  outer->a = a->tag();
  outer->b = b->tag();
  // b, registered later at the same start, went before a.
  EXPECT_EQ(c.compare(5, 0, a->tag(), 5, 0, b->tag()), 1);
  EXPECT_EQ(outer->inner.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(outer->inner.second,
            "SPositionedTextItem::SidedHierarchicalComparator is not expected to be used with reentrancy or parallelism");
  EXPECT_EQ(outer->before_a, 2u);  // the outer comparison's chain so far
  // The refused call has to leave both chains as they were, because the outer comparison is still
  // using them.
  EXPECT_EQ(outer->after_a, outer->before_a);
  EXPECT_EQ(outer->after_b, outer->before_b);
  EXPECT_TRUE(c.chain_a.is_empty());
  EXPECT_TRUE(c.chain_b.is_empty());
}

TEST(DynComparator, DeepChainsGrowPastTheInlineRoom) {
  World w;
  std::vector<Side*> chain{w.place(0, 1000)};
  // Side i covers i to 1000 - i, so each lies strictly inside the one before it and the last has
  // 69 containers above it.
  for (int i = 1; i < 70; ++i) chain.push_back(w.place(uint64_t(i), uint64_t(1000 - i), chain.back()));
  // A sibling of the deepest side, starting where it starts: placed before
  // it, as a new item at a shared start is.
  Side* sibling = w.place(69, 80, chain[68]);
  Comparator c(0);
  // Both chains of containers agree down to chain[68], so the result rests on their very last
  // step, and an entry lost while a chain grows would change it.
  EXPECT_EQ(c.compare(0, 69, sibling->tag(), 0, 69, chain[69]->tag()), -1);
  EXPECT_EQ(c.compare(0, 69, chain[69]->tag(), 0, 69, sibling->tag()), 1);
  auto& segmentation = w.controller.file(0)->segmentation;
  // The marker right behind the sibling's start is the deepest side's start, so registration and
  // the direct comparisons agree.
  EXPECT_EQ(*segmentation.iterator_of(sibling->begin).advance(1), &chain[69]->begin);
  EXPECT_TRUE(c.chain_a.is_empty());
}

}  // namespace
