/*
 * Turns the coordinates of association sides into absolute ranges and finds which part of a side
 * is its own. get_own_ranges walks the file's segmentation once with a cursor and emits the gaps
 * between nested applicable sides, so it relies on the coordinates lying there in file order.
 * first_change_not_before gives the index from which a change list matters for a zone.
 */
#include "diff/dyn/dyn_ranges.h"

namespace Qel::Differentiation::DynamicText {

namespace {

using Segmentation = SPositionedTextItem::Segmentation;

// Whether the first iterator lies before the second in the walk's order.
bool before(const Segmentation::iterator& a, const Segmentation::iterator& b) {
  // The segment index decides first and the slot only within one segment; an iterator without a
  // segment counts as index 0.
  const uint32_t sa = a.segment() ? a.segment()->index() : 0, sb = b.segment() ? b.segment()->index() : 0;
  return sa != sb ? sa < sb : a.slot() < b.slot();
}

}  // namespace

SPositionRange get_side_range(const STextAssociationSide& side) {
  return {SPositionedTextItem::position_of(side.begin), SPositionedTextItem::position_of(side.end)};
}

std::array<SPositionRange, 2> get_couple_ranges(const SAnnotatedAssociation& association, const SCouple& couple) {
  std::array<SPositionRange, 2> ranges{};
  if (const auto* s = association.side(int32_t(couple.first))) ranges[0] = get_side_range(*s);
  if (const auto* s = association.side(int32_t(couple.second))) ranges[1] = get_side_range(*s);
  return ranges;
}

bool has_applicable_side(const SAnnotatedAssociation& association, int32_t file) {
  return association.has_applicable_side(file);
}

bool has_applicable_side_on_couple(const SAnnotatedAssociation& association, const SCouple& couple) {
  return association.has_applicable_side_on_couple(couple);
}

bool get_own_ranges(DiffController& controller, const SAnnotatedAssociation& association, int32_t file,
                    const SPositionedTextItem::Coordinate& start, const SPositionedTextItem::Coordinate& end,
                    std::vector<SPositionRange>& out) {
  out.clear();
  if (!association.has_applicable_side(file)) return false;
  uint64_t cursor = SPositionedTextItem::position_of(start);
  const uint64_t stop = SPositionedTextItem::position_of(end);
  if (DiffController::SFileInformation* info = controller.file(file)) {
    Segmentation& segmentation = info->segmentation;
    const Segmentation::iterator last = segmentation.end();
    const Segmentation::iterator walk_end = segmentation.iterator_of(end);
    Segmentation::iterator it = segmentation.iterator_of(start);
    // The side's own begin is stepped over, or the side would count as nested in itself and leave
    // nothing of its own.
    if (&start == &association.side(file)->begin && it != last) ++it;
    while (it != walk_end && it != last) {
      const SPositionedTextItem::Coordinate* c = *it;
      SPositionedTextItem* owner = SPositionedTextItem::owner_of(c->value.tag);
      // A nested side is met at its begin; an end met alone (a side that
      // began before the walk) is stepped over.
      if (owner && (c->value.tag & SPositionedTextItem::kEndMark) == 0 &&
          owner->IsKindOf(wxCLASSINFO(DiffController::SAnnotatedTextAssociationSide)) && owner->is_applicable()) {
        const auto* nested = static_cast<const DiffController::SAnnotatedTextAssociationSide*>(owner);
        const uint64_t nested_start = SPositionedTextItem::position_of(*c);
        const uint64_t nested_end = SPositionedTextItem::position_of(nested->end);
        // For a side over [0, 100) holding [20, 40) and [60, 80), the gaps emitted are [0, 20),
        // [40, 60) and, after the loop, [80, 100).
        if (nested_start < nested_end) {
          if (nested_start > cursor) out.push_back({cursor, nested_start});
          if (nested_end > cursor) cursor = nested_end;
        }
        const Segmentation::iterator jump = segmentation.iterator_of(nested->end);
        // Jumping to the nested end skips deeper sides, which the nested one already covers; an
        // end at or past the walk's end finishes it.
        if (before(it, jump)) {
          if (!before(jump, walk_end)) break;
          it = jump;
        }
      }
      ++it;
    }
  }
  if (cursor < stop) out.push_back({cursor, stop});
  return true;
}

uint32_t first_change_not_before(const Seq::IChangeListConst& list, const Seq::SRange2& zone) {
  uint32_t lo = 0, hi = list.count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const Seq::SChange c = list.item(mid);
    // With a zone starting at 10 on both sides, a change from 5 to 10 is passed over, while one
    // starting exactly at 10, 10 is kept even if empty.
    if (c.end[0] <= zone.start[0] && c.end[1] <= zone.start[1] &&
        !(c.start[0] == zone.start[0] && c.start[1] == zone.start[1]))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace Qel::Differentiation::DynamicText
