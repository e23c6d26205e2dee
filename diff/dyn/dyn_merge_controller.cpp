#include "diff/dyn/dyn_merge_controller.h"

namespace Qel::Differentiation::DynamicText {

using View = MergeController::CompletedSideView;

void View::set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends, const Seq::ZoneOfInterestList& list,
                  const Seq::ZoneOfInterestAgglomerates& agglomerates, bool is_completed, bool is_agglomerated) {
  completed = is_completed;
  agglomerated = is_agglomerated;
  start = starts[side];
  end = ends[side];
  agglomerates_.emplace(agglomerates, list, side);
  list_.emplace(list, side);
}

View::Entry View::at(uint32_t index) const {
  if (!completed) return wrapped(index);
  if (index & 1) return wrapped(index / 2);
  const uint32_t k = index / 2;
  Entry stretch;
  stretch.metadata = Seq::SZoneOfInterestMetadata(kStretchFlags);
  stretch.start = k == 0 ? start : wrapped(k - 1).end;
  stretch.end = k == wrapped_count() ? end : wrapped(k).start;
  return stretch;
}

uint32_t View::count() const { return completed ? 2 * wrapped_count() + 1 : wrapped_count(); }

uint64_t View::Limits::at(uint32_t index) const {
  if (!view_->completed) return view_->wrapped_position(index);
  if (index == 0) return view_->start;
  if (index + 1 == count_) return view_->end;
  return view_->wrapped_position(index - 1);
}

}  // namespace Qel::Differentiation::DynamicText
