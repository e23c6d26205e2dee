// The navigation of a binary comparison: the zones of interest of the
// whole files, the search for the next qualifying zone from a position,
// and the change lists of the couples.
#include "documents/binary/doc_binary_comparison.h"
#include "documents/doc_kind.h"

namespace {

using Qel::Differentiation::SCouple;
using Qel::Differentiation::Seq::IChangeListConst;
using Qel::Differentiation::Seq::SZoneOfInterest;
using Qel::Differentiation::Seq::ZoneOfInterestList;

constexpr uint32_t kDifferencesBit = 1u << 0;
constexpr uint32_t kSolvedBit = 1u << 4;
constexpr uint32_t kDraftBit = 1u << 5;
constexpr uint32_t kNotCompared = 2;

uint32_t state_of(uint32_t word) { return (word >> 2) & 3u; }

}  // namespace

int32_t QxBivaneBinaryDocument::zone_class(uint32_t word) {
  const uint32_t state = state_of(word);
  if (state == kNotCompared) return 4;
  if (!(word & kDifferencesBit)) return 0;
  if ((word & kDraftBit) || state != 1) return 2;
  return 1;
}

bool QxBivaneBinaryDocument::zone_qualifies(uint32_t word, int32_t navigation) {
  const uint32_t state = state_of(word);
  const bool difference = (word & kDifferencesBit) != 0;
  if (navigation == kNavigateDifferences) return state == kNotCompared || difference;
  const bool conflict = state != kNotCompared && difference && ((word & kDraftBit) || state != 1);
  if (navigation == kNavigateConflicts) return conflict;
  return conflict && !(word & kSolvedBit);
}

void QxBivaneBinaryDocument::get_compared_files(std::vector<int32_t>& files) const {
  uint32_t count = 0;
  const int32_t* schema = merge_controller().schema_files(count);
  files.assign(schema, schema + (schema ? count : 0));
}

const ZoneOfInterestList* QxBivaneBinaryDocument::get_zones_of_interest() const {
  if (QxDocumentKind::is_single_source(kind())) return nullptr;
  // The built-in association spans every file whole: its zones are those
  // of the whole files.
  const DiffController& controller = diff_controller();
  const DiffController::SAnnotatedTextAssociation* whole =
      controller.association_of_key(controller.built_in_association_key());
  if (!whole) return nullptr;
  const MergeController::SMergeAnnotatedTextAssociation* record = merge_controller().merge_record(whole);
  return record ? &record->zones : nullptr;
}

bool QxBivaneBinaryDocument::find_zone(bool forward, Qel::SPointDyn positions, uint32_t file_index,
                                       int32_t navigation, SZoneOfInterest& out) const {
  const ZoneOfInterestList* zones = get_zones_of_interest();
  if (!zones || file_index >= zones->side_count() || file_index >= positions.count()) return false;
  // The array is ours from here; a shared one is copied before it changes.
  bool replaced = false;
  if (int64_t(positions.item(file_index)) < 0) {
    positions.set(file_index, 0);
    replaced = true;
  }
  const uint64_t position = positions.item(file_index);
  // n counts the zone ends not after the position (points 2i and 2i + 1
  // are the start and end of zone i): n / 2 is the zone at or after it, an
  // odd n a position inside zone n / 2. A position on a point is found
  // there, on the last point at it.
  const auto& points = zones->points();
  const uint32_t last = points.last_point_at_or_before(file_index, position);
  const bool on_point = last != Qel::PositionArray::kNone && zones->position(last, file_index) == position;
  uint32_t n = last == Qel::PositionArray::kNone ? 0 : last + 1;
  bool found = false;
  if (on_point && !replaced) {
    found = true;
    n = last;
  } else if (on_point) {
    // Not found: before every point at the position.
    const uint32_t before = position == 0 ? Qel::PositionArray::kNone
                                          : points.last_point_at_or_before(file_index, position - 1);
    n = before == Qel::PositionArray::kNone ? 0 : before + 1;
  }
  const int64_t count = zones->count();
  const int64_t step = forward ? 1 : -1;
  int64_t i = n / 2;
  if (found || !forward || (n & 1)) i += step;
  for (; i >= 0 && i < count; i += step) {
    if (!zone_qualifies(zones->metadata(uint32_t(i)).word, navigation)) continue;
    out = zones->item(uint32_t(i));
    return true;
  }
  return false;
}

const IChangeListConst* QxBivaneBinaryDocument::get_couple_changes(int32_t a, int32_t b, bool& swapped) const {
  swapped = false;
  if (QxDocumentKind::is_single_source(kind()) || a < 0 || b < 0) return nullptr;
  const DiffController& controller = diff_controller();
  int32_t couple = controller.find_couple(SCouple{uint32_t(a), uint32_t(b)});
  if (couple < 0) {
    couple = controller.find_couple(SCouple{uint32_t(b), uint32_t(a)});
    if (couple < 0) return nullptr;
    swapped = true;
  }
  const DiffController::SAnnotatedTextAssociation* whole =
      controller.association_of_key(controller.built_in_association_key());
  if (!whole) return &Qel::Differentiation::Seq::NullChangeList::shared();
  return &controller.couple_change_list(*whole, uint32_t(couple), m_single_changes);
}
