// The controller's registry: keys and kinds of objects, demand limits,
// couples with their whole-couple demands, removal with keep, listeners and
// the bits of a reported batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/dyn/dyn_tasks.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using seqtest::thrown;
using Event = DiffController::SNewDifferencesEvent;

// Copies each event on arrival, with the couple word as the listener saw it, bits included, so a
// test can compare it after report_batch has returned.
struct Recorder final : DiffController::DiffEvents {
  void on_new_differences(const Event& event) override { events.push_back(event); }
  std::vector<Event> events;
};

// Keeps the key and the added flag (1 for added, 0 for removed) and ignores the side callbacks.
// The cast to SIdentifiedTextItem is unchecked, so it relies on the reported object having a key.
struct ObjectRecorder final : DiffController::ObjectsEvents {
  void side_set(int32_t, const DiffController::SAnnotatedTextAssociation&) override {}
  void object_added_or_removed(const SPositionedTextItem& object, int32_t added) override {
    seen.emplace_back(static_cast<const SIdentifiedTextItem&>(object).key, added);
  }
  void side_changed(int32_t, const DiffController::SAnnotatedTextAssociation&, const DiffController::SEdit&, int32_t,
                    const SPositionRange&) override {}
  std::vector<std::pair<uint64_t, int32_t>> seen;
};

// Three files of 10, 20 and 30 bytes.
struct Files {
  Files() {
    for (uint32_t f = 0; f < 3; ++f) c.set_file_source(f, dyntest::text_of(std::string(10 * (f + 1), 'a')));
  }
  // Leaving out the key asks set_demand to hand out a new one; passing one addresses the object
  // already under it. Positions go in unchecked, so tests can build ranges that the controller
  // must refuse.
  SDemandForDifferences demand(int32_t file, uint64_t begin, uint64_t end, uint64_t key = SIdentifiedTextItem::kNoKey) {
    SDemandForDifferences d;
    d.key = key;
    d.file = file;
    d.begin.set_absolute_position(int64_t(begin));
    d.end.set_absolute_position(int64_t(end));
    return d;
  }
  DiffController c;
};

TEST(DynRegistry, KeysKindsAndDemandLimits) {
  Files w;
  const uint32_t couple = w.c.add_couple(SCouple{0, 1}, false);
  STextAssociation a;
  const uint64_t key = w.c.register_association(a);
  EXPECT_NE(key, SIdentifiedTextItem::kNoKey);
  // With a key set, registering again updates the stored object instead of creating another, so
  // the category can be read back under the same key.
  a.key = key;
  a.category = 7;
  EXPECT_EQ(w.c.register_association(a), key);
  // File -1 looks the object up by key alone. With a real file number it must also have a side
  // there, and this association has none.
  ASSERT_NE(w.c.find_object(key, -1), nullptr);
  EXPECT_EQ(static_cast<STextAssociation*>(w.c.find_object(key, -1))->category, 7);
  EXPECT_EQ(w.c.find_object(key, 0), nullptr) << "no side on file 0";

  // A demand up to the file's length + 1 is accepted, one further not.
  const uint64_t demand = w.c.set_demand(couple, w.demand(0, 0, 11));
  // File 0 holds 10 bytes, so the largest accepted end is 10 + 1 = 11, and 12 is refused.
  EXPECT_EQ(thrown([&] { w.c.set_demand(couple, w.demand(0, 0, 12)); }),
            (std::pair<int32_t, std::string>{QEL_ERR_INCONSISTENT, "range of demand out of file"}));
  // The same couple, file and range: the other attributes are taken.
  SDemandForDifferences again = w.demand(0, 0, 11, demand);
  again.priority = 9;
  DiffController::SAnnotatedDemandForDifferences* record = nullptr;
  EXPECT_EQ(w.c.set_demand(couple, again, &record), demand);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->priority, 9);
  // The queue holds the records themselves, and the demand with priority 9 must come first, ahead
  // of the couple's own whole-couple demand at -1000.
  EXPECT_EQ(*w.c.demand_queue().begin(), record);

  // Kinds: an association under a demand's key is refused; a demand under
  // an association's key replaces it.
  STextAssociation clash;
  clash.key = demand;
  EXPECT_EQ(thrown([&] { w.c.register_association(clash); }).second,
            "reusing object key for object of different type!");
  // The key survives but the object's kind changes, so code that holds a key must not assume the
  // kind it had earlier. The static casts in these tests don't check it; IsKindOf does.
  EXPECT_EQ(w.c.set_demand(couple, w.demand(1, 0, 5, key)), key);
  EXPECT_TRUE(w.c.find_object(key, -1)->IsKindOf(wxCLASSINFO(DiffController::SAnnotatedDemandForDifferences)));

  w.c.remove_object(demand, -1);
  EXPECT_EQ(w.c.find_object(demand, -1), nullptr);
  // The message prints the key in upper-case hexadecimal without a prefix: 0x2a becomes 2A.
  EXPECT_EQ(thrown([&] { w.c.remove_object(0x2a, -1); }).second, "objects with key 2A does not exist");
}

TEST(DynRegistry, CouplesWholeDemandsAndRemovalWithKeep) {
  Files w;
  // Valid file numbers here are 0 to 2, so a couple naming file 3 is refused.
  EXPECT_EQ(thrown([&] { w.c.add_couple(SCouple{0, 3}, false); }).first, QEL_ERR_INCONSISTENT);
  const uint32_t first = w.c.add_couple(SCouple{1, 2}, false);
  const uint32_t second = w.c.add_couple(SCouple{0, 2}, true);
  EXPECT_EQ(w.c.add_couple(SCouple{1, 2}, false), first) << "reused";
  EXPECT_EQ(w.c.couples()[second].master, 0);
  // Passing true to add_couple is what lists the couple's index here; the first couple, added with
  // false, stays out.
  EXPECT_EQ(w.c.master_relations(), std::vector<int32_t>{int32_t(second)});
  // The whole-couple demand: priority -1000 over the first file's 0 to
  // length + 1, active.
  const auto& pair = w.c.couples()[first];
  ASSERT_NE(pair.whole_couple_demand_key, ~uint64_t(0));
  auto* whole = static_cast<DiffController::SAnnotatedDemandForDifferences*>(
      w.c.find_object(pair.whole_couple_demand_key, -1));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->priority, -1000);
  EXPECT_EQ(whole->file, 1);
  // File 1 holds 20 bytes, hence 20 + 1 = 21.
  EXPECT_EQ(SPositionedTextItem::position_of(whole->end), 21u);
  EXPECT_FALSE(whole->inactive);

  // Keep: the index stays reserved and marked; the same pair takes it back.
  w.c.set_demand(first, w.demand(1, 2, 3));
  // The extra demand set just before gives the removal something to clear besides the whole-couple
  // demand. Both must be gone while the index stays reserved.
  w.c.remove_couple(SCouple{1, 2}, true);
  EXPECT_TRUE(w.c.couples()[first].marked_for_removal);
  EXPECT_TRUE(w.c.couples()[first].active_demands.empty());
  EXPECT_EQ(w.c.couples()[first].whole_couple_demand_key, ~uint64_t(0));
  EXPECT_EQ(w.c.add_couple(SCouple{1, 2}, false), first);
  EXPECT_FALSE(w.c.couples()[first].marked_for_removal);
  EXPECT_NE(w.c.couples()[first].whole_couple_demand_key, ~uint64_t(0));
  w.c.remove_couple(SCouple{1, 2}, true);
  // Completes the removal that keep had put off. The pair can no longer be found, but the array
  // doesn't shrink or shift, because the other couple's index must stay valid.
  w.c.remove_marked_couples();
  EXPECT_EQ(w.c.find_couple(SCouple{1, 2}), -1);
  EXPECT_EQ(w.c.couples().size(), 2u) << "the slot inside the array stays, free";
  EXPECT_EQ(thrown([&] { w.c.remove_couple(SCouple{1, 2}, false); }).first, QEL_ERR_INCONSISTENT);
}

TEST(DynRegistry, ListenersAndBatchBits) {
  Files w;
  const uint32_t c0 = w.c.add_couple(SCouple{0, 1}, false);
  const uint32_t c1 = w.c.add_couple(SCouple{1, 2}, false);
  Recorder r0, r1;
  w.c.add_difference_listener(SCouple{0, 1}, &r0);
  w.c.add_difference_listener(SCouple{0, 1}, &r0);
  w.c.add_difference_listener(SCouple{1, 2}, &r1);
  EXPECT_EQ(w.c.couples()[c0].listeners.size(), 1u) << "no duplicates";
  EXPECT_EQ(thrown([&] { w.c.add_difference_listener(SCouple{0, 2}, &r0); }).first, QEL_ERR_INCONSISTENT);

  DiffController::SAnnotatedTextAssociation a(3), b(3);
  constexpr uint32_t A = DiffController::kLastOfAssociation, P = DiffController::kLastOfAssociationAndCouple,
                     L = DiffController::kLastOfBatch;
  // The bits depend on the whole rest of the batch, not on the next record. Record 0 gets none,
  // since a with c0 returns in record 3. Record 1 is the last for b, so it gets A and P. Record 2
  // is the last for a with c1, but a itself returns, so P alone. Record 3 closes everything.
  std::vector<Event> batch{{&a, c0, 0, 1}, {&b, c0, 1, 2}, {&a, c1, 2, 3}, {&a, c0, 3, 4}};
  // The bits are written into the caller's own vector, on top of the couple index. Code reading
  // couple afterwards must mask them off before using it as an index.
  w.c.report_batch(batch);
  std::vector<uint32_t> words;
  for (const Event& e : batch) words.push_back(e.couple);
  EXPECT_EQ(words, (std::vector<uint32_t>{c0, c0 | A | P, c1 | P, c0 | A | P | L}));
  // Each listener gets the records of its own couple, in batch order: r0 sees records 0, 1 and 3,
  // r1 sees record 2. Registering r0 twice must not double its events.
  ASSERT_EQ(r0.events.size(), 3u);
  EXPECT_EQ(r0.events[0].start, 0u);
  EXPECT_EQ(r0.events[2].couple, c0 | A | P | L);
  ASSERT_EQ(r1.events.size(), 1u);
  // One record carries all three bits.
  std::vector<Event> single{{&a, c1, 5, 6}};
  w.c.report_batch(single);
  EXPECT_EQ(single[0].couple, c1 | A | P | L);

  w.c.remove_difference_listener_everywhere(&r0);
  EXPECT_TRUE(w.c.couples()[c0].listeners.empty());

  ObjectRecorder objects;
  w.c.add_object_listener(&objects);
  // The second registration has no effect: the add and the removal below are each seen once, and
  // one remove_object_listener call is enough, so the next one throws.
  w.c.add_object_listener(&objects);
  const uint64_t key = w.c.register_association(STextAssociation());
  w.c.remove_object(key, -1);
  EXPECT_EQ(objects.seen, (std::vector<std::pair<uint64_t, int32_t>>{{key, 1}, {key, 0}}));
  w.c.remove_object_listener(&objects);
  EXPECT_EQ(thrown([&] { w.c.remove_object_listener(&objects); }).second,
            "unregistering never-registered events interface");
}

// Sides nest in their innermost container; crossing sides are
// inapplicable; placement answers follow the nesting.
TEST(DynRegistry, PlacementAndItsAnswers) {
  Files w;  // file 2 holds 30 bytes
  auto place = [&](uint64_t begin, uint64_t end, uint32_t flags = 0) {
    STextAssociationSide side;
    side.begin.set_absolute_position(int64_t(begin));
    side.end.set_absolute_position(int64_t(end));
    side.flags = flags;
    return w.c.set_association_side(2, side);
  };
  // The order of placement matters. Crossing (20 to 28) overlaps the end of outer (5 to 25), which
  // is already in place, so crossing is the one that becomes inapplicable. Flag 1 disables the
  // last side although its range is free.
  const uint64_t outer = place(5, 25), inner = place(10, 15), crossing = place(20, 28), disabled = place(1, 2, 1);
  // Looks up with file -1 because an inapplicable side is still registered under its key but is
  // not found through its file.
  auto side = [&](uint64_t key) { return static_cast<DiffController::SAnnotatedTextAssociation*>(w.c.find_object(key, -1))->side(2); };
  // Key 0 on a file gives the built-in association, whose side is the outermost container.
  const auto* built_in = static_cast<DiffController::SAnnotatedTextAssociation*>(w.c.find_object(0, 2))->side(2);
  EXPECT_EQ(side(outer)->get_container(0, 2), built_in);
  EXPECT_EQ(side(inner)->get_container(0, 2), side(outer));
  EXPECT_TRUE(side(crossing)->inapplicable);
  EXPECT_TRUE(side(disabled)->inapplicable);
  EXPECT_EQ(w.c.find_object(crossing, 2), nullptr);
  // A side placed around an existing one becomes its container.
  const uint64_t middle = place(8, 20);
  EXPECT_EQ(side(inner)->get_container(0, 2), side(middle));
  EXPECT_EQ(side(middle)->get_container(0, 2), side(outer));

  // File 2 holds 30 bytes. Unlike a demand, a side may not reach length + 1, so 31 is refused.
  EXPECT_EQ(thrown([&] { place(0, 31); }).second, "link.associated set out of range in set_link");
  STextAssociationSide unset;
  EXPECT_EQ(thrown([&] { w.c.set_association_side(2, unset); }).first, QEL_ERR_INCONSISTENT);

  DiffController::SAnnotatedTextAssociation* next = nullptr;
  // The range 6 to 7 lies in outer but ahead of middle, which starts at 8. The answer is therefore
  // the enclosing association, and next receives the one that follows inside it.
  EXPECT_EQ(w.c.find_association_at(2, SPositionRange{6, 7}, &next), w.c.find_object(outer, -1));
  EXPECT_EQ(next, w.c.find_object(middle, -1));
  EXPECT_EQ(w.c.find_association_at(2, SPositionRange{24, 27}), nullptr) << "it would cross the outer side";

  EXPECT_EQ(w.c.get_marker_for_set_inside(2, outer), &side(outer)->end);
  EXPECT_EQ(thrown([&] { w.c.get_marker_for_set_inside(1, outer); }).second,
            "bad key or file in get_marker_for_set_inside");
  const SPositionedTextItem* inside = nullptr;
  // Placing after inner resolves to inner's end coordinate. A null inside is filled with the
  // innermost container; a non-null one is checked against it, so outer is refused below although
  // it also encloses inner, because middle lies between them.
  EXPECT_EQ(w.c.resolve_placement(2, true, inner, inside), &side(inner)->end);
  EXPECT_EQ(inside, side(middle));
  inside = side(outer);
  EXPECT_EQ(thrown([&] { w.c.resolve_placement(2, false, inner, inside); }).second,
            "'after/before' and 'inside' are not coherent");
  EXPECT_EQ(thrown([&] { w.c.resolve_placement(2, false, 999, inside); }).second, "item does not exist");

  // "Before" markers at one position are ordered as the file orders them:
  // an empty side at the inner side's end goes just before that end.
  auto place_before = [&](uint64_t at, const SPositionedTextItem::Coordinate* b0,
                          const SPositionedTextItem::Coordinate* b1) {
    STextAssociationSide given;
    given.begin.set_absolute_position(int64_t(at));
    given.end.set_absolute_position(int64_t(at));
    // The first marker is the coordinate that the new begin must precede, the second the one that
    // the new end must precede.
    const SPositionedTextItem::Coordinate* before[2] = {b0, b1};
    return w.c.set_association_side(2, given, before);
  };
  // Position 15 alone can't tell whether an empty side lies in inner or just after it. The markers
  // settle it, giving the order empty begin, empty end, inner end, all at 15.
  const uint64_t empty = place_before(15, &side(inner)->end, &side(inner)->end);
  EXPECT_EQ(side(empty)->get_container(0, 2), side(inner));
  EXPECT_TRUE(w.c.precedes_in_file(2, side(empty)->begin, side(empty)->end));
  EXPECT_TRUE(w.c.precedes_in_file(2, side(empty)->end, side(inner)->end));
  EXPECT_FALSE(w.c.precedes_in_file(2, side(inner)->end, side(empty)->begin));
  EXPECT_TRUE(w.c.precedes_in_file(2, side(inner)->begin, side(empty)->begin)) << "by position first";
  // Begin would land just before inner's end, but end before the empty side's begin, so the new
  // side would end ahead of its own start.
  EXPECT_EQ(thrown([&] { place_before(15, &side(inner)->end, &side(empty)->begin); }).second,
            "before out of order in set_association_side");
  // Inner begins at 10, so an end at 15 cannot precede it.
  EXPECT_EQ(thrown([&] { place_before(15, &side(inner)->end, &side(inner)->begin); }).second,
            "before out of order in set_association_side");
  // These markers are in order, begin before end, so a key is returned even though the new side
  // interleaves with the empty one.
  EXPECT_NE(place_before(15, &side(empty)->end, &side(inner)->end), SIdentifiedTextItem::kNoKey);

  // This link was not registered with the controller, so reporting it as having become
  // inapplicable must throw.
  DiffController::SAnnotatedSynchronizationLink link;
  EXPECT_EQ(thrown([&] { w.c.note_inapplicable_link(link, -1); }).second,
            "in note_inapplicable_link, link was not applicable before or badly registered");
}

}  // namespace
