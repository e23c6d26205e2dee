// Ranges of annotated associations: a side's range, an association's ranges
// on a couple, and the own ranges of a side (its range less the applicable
// sides nested directly in it, which are compared on their own).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "diff/dyn/dyn_controller.h"

namespace Qel::Differentiation::DynamicText {

using SAnnotatedAssociation = DiffController::SAnnotatedTextAssociation;

// The absolute positions of the side's begin and end.
SPositionRange get_side_range(const STextAssociationSide& side);
// The ranges on the couple's first and second file; [0, 0) for a missing side.
std::array<SPositionRange, 2> get_couple_ranges(const SAnnotatedAssociation& association, const SCouple& couple);
bool has_applicable_side(const SAnnotatedAssociation& association, int32_t file);
bool has_applicable_side_on_couple(const SAnnotatedAssociation& association, const SCouple& couple);

// The ranges between the two coordinates (the side's begin and end to cover
// it whole) that no applicable side nested in the association's side on the
// file covers, in increasing order and none empty; false with an empty list
// when the association has no applicable side on the file.
bool get_own_ranges(DiffController& controller, const SAnnotatedAssociation& association, int32_t file,
                    const SPositionedTextItem::Coordinate& start, const SPositionedTextItem::Coordinate& end,
                    std::vector<SPositionRange>& out);

// The first change of the list not wholly before the zone (its end at or
// before the zone's start on both sides, unless it starts there): a change
// list's ends grow on both sides, so it is found by halves.
uint32_t first_change_not_before(const Seq::IChangeListConst& list, const Seq::SRange2& zone);

}  // namespace Qel::Differentiation::DynamicText
