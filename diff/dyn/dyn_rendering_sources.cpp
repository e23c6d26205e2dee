// The sided-position converter of the rendering sources.
#include "diff/dyn/dyn_rendering_sources.h"

#include <algorithm>

#include "diff/dyn/dyn_ranges.h"

namespace Qel::Differentiation::DynamicText {

// Puts the file's own role at index 0 and the remaining roles after it in ascending order, with
// files_ and sides_ parallel. For an own role of 1 among three, sides_ becomes 1, 0, 2. The other
// methods rely on slot 0 being the own side. A null mapping is allowed and makes the conversions
// fall back to the plain own position.
void SidedPositionConverter::set_up(int32_t own_file, const Seq::FileToRoleMapping& roles, const Mapping* mapping) {
  own_file_ = own_file;
  mapping_ = mapping;
  information_.reset();
  if (mapping_) mapping_->create_mapping_information(information_);
  sides_.clear();
  files_.clear();
  const uint32_t own_role = roles.get_file_role(uint32_t(own_file));
  sides_.push_back(own_role);
  files_.push_back(own_file);
  for (uint32_t role = 0; role < roles.file_count(); ++role) {
    if (role == own_role) continue;
    sides_.push_back(role);
    files_.push_back(int32_t(roles.file_of_role(role)));
  }
  // These arrays are sized once for the largest call, one slot per file, so map can hand out their
  // raw pointers whatever the count.
  call_sides_.assign(sides_.size(), 0);
  positions_.assign(sides_.size(), 0);
  first_.assign(sides_.size(), 0);
  second_.assign(sides_.size(), 0);
  // The lower bound belongs to one pass over the text, so a new set-up must forget it.
  largest_.reset();
}

// Expects the first count slots of positions_ and call_sides_ to be filled, with the own side in
// slot 0, and mapping_ to be non-null. The result holds the mapped start above bit 16 and the own
// side's offset from first_[0] in the low 16 bits: a start of 5 and an offset of 3 give (5 << 16)
// | 3 = 327683.
Text::SVisualPosition SidedPositionConverter::map(uint32_t count) {
  SRange1<uint64_t> range;
  mapping_->map_sides_to_single(range, positions_.data(), first_.data(), second_.data(), call_sides_.data(), count,
                                information_);
  const int64_t d = int64_t(positions_[0] - first_[0]);
  // The unsigned difference is read as signed, so a position before first_[0] shows up as
  // negative. That case and offsets of 0xFFFF or more are pinned to 0xFFFF, which keeps the offset
  // from spilling into the mapped start.
  const uint64_t sub = d < 0 || d >= 0xFFFF ? 0xFFFF : uint64_t(d);
  const int64_t value = int64_t((range.start << 16) | sub);
  // Mapped results never go backwards within one set-up: a smaller value is replaced by the
  // largest one returned so far. Results therefore depend on the order of the calls.
  if (largest_ && value < *largest_) return Text::SVisualPosition{*largest_};
  largest_ = value;
  return Text::SVisualPosition{value};
}

Text::SVisualPosition SidedPositionConverter::convert(uint64_t position) {
  if (!mapping_) return Text::SVisualPosition{int64_t(position << 16)};
  positions_[0] = position;
  call_sides_[0] = sides_[0];
  return map(1);
}

// Maps a pair of positions known to correspond. The other file's role is looked up in files_ and
// placed in slot 1; if the file isn't there, count stays 1 and only the own position is used.
Text::SVisualPosition SidedPositionConverter::convert(uint64_t position, int32_t other_file, uint64_t other_position) {
  if (!mapping_) return Text::SVisualPosition{int64_t(position << 16)};
  positions_[0] = position;
  call_sides_[0] = sides_[0];
  uint32_t count = 1;
  for (size_t k = 1; k < files_.size(); ++k)
    if (files_[k] == other_file) {
      positions_[1] = other_position;
      call_sides_[1] = sides_[k];
      count = 2;
      break;
    }
  return map(count);
}

// The caller's array must have one position per entry of files_, in that same order, so the own
// file's position comes first.
Text::SVisualPosition SidedPositionConverter::convert_all(const uint64_t* positions) {
  if (!mapping_) return Text::SVisualPosition{int64_t(positions[0] << 16)};
  for (size_t k = 0; k < files_.size(); ++k) {
    positions_[k] = positions[k];
    call_sides_[k] = sides_[k];
  }
  return map(uint32_t(files_.size()));
}

// Converts the start or the end of an association using the limits on all files at once. A file on
// which the association has no side contributes position 0.
Text::SVisualPosition SidedPositionConverter::convert_limit(const DiffController::SAnnotatedTextAssociation& association,
                                                            bool end) {
  auto limit_on = [&](int32_t file) -> uint64_t {
    const DiffController::SAnnotatedTextAssociationSide* side = association.side(file);
    if (!side) return 0;
    const SPositionRange r = get_side_range(*side);
    return end ? r.end : r.start;
  };
  if (!mapping_) return Text::SVisualPosition{int64_t(limit_on(own_file_) << 16)};
  for (size_t k = 0; k < files_.size(); ++k) {
    positions_[k] = limit_on(files_[k]);
    call_sides_[k] = sides_[k];
  }
  return map(uint32_t(files_.size()));
}

namespace {

// The first coordinate at or after the position (the search may stop at any
// of several equal ones).
SPositionedTextItem::Segmentation::iterator first_at_or_after(SPositionedTextItem::Segmentation& segmentation,
                                                              uint64_t position) {
  // The step back over equal coordinates matters: stopping in the middle of a run would lose
  // markers that share the position. The begin test must come before the decrement, and a null
  // entry ends the walk like a smaller position does.
  auto cursor = segmentation.find(int64_t(position)).first;
  while (!(cursor == segmentation.begin())) {
    auto previous = cursor;
    --previous;
    if (*previous == nullptr || uint64_t((*previous)->absolute_position()) < position) break;
    cursor = previous;
  }
  return cursor;
}

}  // namespace

// Prepares a walk over the association markers of one file from start to end, both included. With
// both_ends, associations that were already open at the start are announced first and those still
// open at the end are closed, so a consumer can keep a balanced stack.
void AssociationMarkerIterator::set_up(const DiffController& controller, int32_t file, uint64_t start, uint64_t end,
                                       bool both_ends, bool include_inapplicable) {
  controller_ = &controller;
  file_ = file;
  end_ = end;
  both_ends_ = both_ends;
  include_inapplicable_ = include_inapplicable;
  open_.clear();
  phase_ = 0;
  DiffController::SFileInformation* info = controller.file(file);
  if (!info) throw QelError(QEL_ERR_INCONSISTENT, u"association markers of an unknown file");
  last_ = info->segmentation.end();
  cursor_ = first_at_or_after(info->segmentation, start);
  // The associations open at the window start, outermost at the bottom:
  // those that start before it and end at or after it, whose end markers
  // the walk meets. The innermost holds the byte before the start: one
  // ending at the start is open there even when another starts at it.
  const SPositionedTextItem* item =
      start == 0 ? nullptr : controller.find_container(file, SPositionRange{start - 1, start}, nullptr);
  while (item) {
    const auto* side = dynamic_cast<const DiffController::SAnnotatedTextAssociationSide*>(item);
    if (!side) break;
    if (const Association* a = controller.association_of_key(side->key)) open_.push_back(a);
    item = side->get_container(0, file);
  }
  // The climb goes from the innermost container outwards, while open_ needs the innermost last,
  // where the walk pops it.
  std::reverse(open_.begin(), open_.end());
  // Starting the counter at the full size skips the announcements of phase 0, yet open_ still
  // tracks the nesting.
  reemit_ = both_ends ? 0 : open_.size();
}

// Runs in three phases: announce the associations in open_ from the outermost in, walk the
// segmentation, then close what is left from the innermost out. Coordinates from the first and
// last phases are the real limits of the association and may lie outside the window.
bool AssociationMarkerIterator::next(const Coordinate*& coordinate, bool& is_start, const Association*& association) {
  if (phase_ == 0) {
    if (reemit_ < open_.size()) {
      association = open_[reemit_++];
      coordinate = &association->side(file_)->begin;
      is_start = true;
      return true;
    }
    phase_ = 1;
  }
  while (phase_ == 1) {
    if (cursor_ == last_ || *cursor_ == nullptr) {
      phase_ = 2;
      break;
    }
    const Coordinate* c = *cursor_;
    // The comparison is strict, so markers exactly at the window end are still delivered.
    if (uint64_t(c->absolute_position()) > end_) {
      phase_ = 2;
      break;
    }
    // The cursor moves on before the filters below, since each of their continue statements would
    // otherwise meet the same coordinate again.
    ++cursor_;
    const uintptr_t tag = c->value.tag;
    const auto* side = dynamic_cast<const STextAssociationSide*>(SPositionedTextItem::owner_of(tag));
    if (!side) continue;
    if (!include_inapplicable_ && !side->is_applicable()) continue;
    const Association* a = controller_->association_of_key(side->key);
    if (!a) continue;
    const bool start = (tag & SPositionedTextItem::kEndMark) == 0;
    // Only associations with an applicable side on this file change the nesting. One that is let
    // through by include_inapplicable_ leaves open_ alone, so its end marker can't pop a different
    // association.
    if (a->has_applicable_side(file_)) {
      if (start) {
        open_.push_back(a);
      } else if (!open_.empty()) {
        open_.pop_back();
      }
    }
    coordinate = c;
    is_start = start;
    association = a;
    return true;
  }
  // Each call closes one association and removes it from open_, so further calls drain the stack
  // and then keep returning false.
  if (!both_ends_ || open_.empty()) return false;
  association = open_.back();
  open_.pop_back();
  coordinate = &association->side(file_)->end;
  is_start = false;
  return true;
}

SidedObjectsRenderingSource::SidedObjectsRenderingSource(const DiffController& controller, int32_t file,
                                                         const Seq::FileToRoleMapping& roles, uint64_t start,
                                                         uint64_t end, bool both_ends,
                                                         const SidedPositionConverter::Mapping* mapping,
                                                         bool include_inapplicable)
    : file_(file) {
  converter_.set_up(file, roles, mapping);
  markers_.set_up(controller, file, start, end, both_ends, include_inapplicable);
}

// Turns each marker into a limit with exactly one of is_start and is_end set. The association's
// address serves as first_key, which ties its two limits together.
bool SidedObjectsRenderingSource::next(Text::SAnnotationLimit& out) {
  const SPositionedTextItem::Coordinate* coordinate = nullptr;
  bool is_start = false;
  const DiffController::SAnnotatedTextAssociation* association = nullptr;
  if (!markers_.next(coordinate, is_start, association)) return false;
  out = Text::SAnnotationLimit();
  out.info.first_key = int64_t(reinterpret_cast<intptr_t>(association));
  // Bit 0x40 marks an applicable side (65 is 64 + 1) and 0x80 an ignored association, so one that
  // is both gives 0xC1.
  out.info.kind = (association->has_applicable_side(file_) ? 65u : 1u) |
                  ((association->flags & STextAssociation::kIgnored) ? 0x80u : 0u);
  out.info.second_key = 0;
  out.is_start = is_start ? 1 : 0;
  out.is_end = is_start ? 0 : 1;
  out.data_position = int64_t(coordinate->absolute_position());
  out.at = converter_.convert_limit(*association, !is_start);
  return true;
}

LinksRenderingSource::LinksRenderingSource(const DiffController& controller, int32_t couple, int32_t file,
                                           const Seq::FileToRoleMapping& roles, const SCoupleWindow& window,
                                           const SidedPositionConverter::Mapping* mapping)
    : window_(window) {
  // Returning early leaves valid_ unset, and next then delivers nothing. The range tests must
  // precede the indexing of the couples, and a free couple is treated like an absent one.
  if (couple < 0 || size_t(couple) >= controller.couples().size() || controller.couples()[size_t(couple)].is_free())
    return;
  const DiffController::SFilesPair& pair = controller.couples()[size_t(couple)];
  DiffController::SFileInformation* info = controller.file(file);
  if (!pair.contains(file) || !info) return;
  valid_ = true;
  couple_ = uint32_t(couple);
  own_side_ = file == pair.first_file ? 0 : 1;
  other_file_ = own_side_ == 0 ? pair.second_file : pair.first_file;
  converter_.set_up(file, roles, mapping);
  last_ = info->segmentation.end();
  cursor_ = first_at_or_after(info->segmentation, window.start[own_side_]);
}

// Delivers the links of one couple whose two ends both lie in the window, in the order of their
// coordinates on the own file. A link is a point, so a single limit serves as start and end at
// once.
bool LinksRenderingSource::next(Text::SAnnotationLimit& out) {
  if (!valid_) return false;
  const int other = 1 - own_side_;
  while (!(cursor_ == last_) && *cursor_ != nullptr) {
    const SPositionedTextItem::Coordinate* c = *cursor_;
    const uint64_t p = uint64_t(c->absolute_position());
    // Coordinates are in ascending order, so the first one past the window ends the search. The
    // cursor stays on it, and later calls stop here again.
    if (p > window_.end[own_side_]) return false;
    ++cursor_;
    const auto* link =
        dynamic_cast<const DiffController::SAnnotatedSynchronizationLink*>(SPositionedTextItem::owner_of(c->value.tag));
    if (!link || link->couple() != couple_) continue;
    // Side 0 of a link lies on the couple's first file.
    if (((c->value.tag & SPositionedTextItem::kSecondSideMark) != 0) != (own_side_ == 1)) continue;
    const uint64_t q = uint64_t(link->associated[other].absolute_position());
    if (p < window_.start[own_side_] || q < window_.start[other] || q > window_.end[other]) continue;
    out = Text::SAnnotationLimit();
    out.info.first_key = int64_t(reinterpret_cast<intptr_t>(link));
    out.info.kind = link->is_applicable() ? 66u : 2u;
    out.info.second_key = 0;
    out.is_start = 1;
    out.is_end = 1;
    out.data_position = int64_t(p);
    out.at = converter_.convert(p, other_file_, q);
    return true;
  }
  return false;
}

DiffCoupleRenderingSource::DiffCoupleRenderingSource(const DiffController& controller, int32_t couple, int32_t file,
                                                     const Seq::FileToRoleMapping& roles, const SCoupleWindow& window,
                                                     const SidedPositionConverter::Mapping* mapping, uint32_t slot)
    : controller_(&controller), window_(window), slot_(slot) {
  // Room for 64 nested associations avoids reallocation while the stack stays within that depth.
  stack_.reserve(64);
  if (couple < 0 || size_t(couple) >= controller.couples().size() || controller.couples()[size_t(couple)].is_free())
    return;
  const DiffController::SFilesPair& pair = controller.couples()[size_t(couple)];
  if (!pair.contains(file)) return;
  valid_ = true;
  couple_ = uint32_t(couple);
  files_[0] = pair.first_file;
  files_[1] = pair.second_file;
  own_side_ = file == files_[0] ? 0 : 1;
  converter_.set_up(file, roles, mapping);
  // The own file's slots of the window: those the view puts its shown range
  // into.
  markers_.set_up(controller, file, window.start[own_side_], window.end[own_side_], true, false);
  SBoundary first;
  if (!markers_.next(first)) {
    valid_ = false;
    return;
  }
  process(first);
  // One marker is always read ahead. Its position tells next how far the changes of the current
  // association may run before the nesting changes.
  has_pending_ = markers_.next(pending_);
}

// A start marker pushes a level with its own change list and index; an end marker drops the level,
// and the enclosing one resumes where it had stopped.
void DiffCoupleRenderingSource::process(const SBoundary& boundary) {
  if (!boundary.is_start) {
    if (!stack_.empty()) stack_.pop_back();
    return;
  }
  SDiffPosition& e = stack_.emplace_back();
  e.association = boundary.association;
  const Seq::IChangeListConst& changes = controller_->couple_change_list(*boundary.association, couple_, e.single);
  // The returned list may be the level's own member. That is kept as a flag rather than as an
  // address, because an address into the entry would go stale if the stack moved its entries.
  e.uses_single = &changes == &e.single;
  e.changes = e.uses_single ? nullptr : &changes;
  const std::array<SPositionRange, 2> r =
      get_couple_ranges(*boundary.association, SCouple{uint32_t(files_[0]), uint32_t(files_[1])});
  const Seq::SRange2 bounds{{r[0].start, r[1].start}, {r[0].end, r[1].end}};
  const Seq::SPoint at{{window_.start[0], window_.start[1]}};
  // Begins at the change found for the window start instead of walking the list from its
  // beginning. An empty list isn't searched and gets index 0.
  e.index = e.list().count() ? Seq::change_index_at(e.list(), at, own_side_, bounds) : 0;
}

// Packs the change into one word: sides with text in bits 24 and 25, the couple from bit 8, the
// slot from bit 28. Text on both sides, couple 2, slot 1 and no details give 0x13000203. A change
// that is empty on both sides counts as 2. The fields are joined without masking, so a couple
// above 0xFFFF would run into the side bits.
uint32_t DiffCoupleRenderingSource::kind_word(const Seq::SChange& change, uint32_t couple, uint32_t slot) {
  const bool empty_first = change.start[0] == change.end[0], empty_second = change.start[1] == change.end[1];
  const uint32_t sides = !empty_first && !empty_second ? 3u : (empty_first ? 2u : 1u);
  return 3u | (change.needs_details() ? 0x40u : 0u) | (sides << 24) | (couple << 8) | (slot << 28);
}

bool DiffCoupleRenderingSource::next(Text::SAnnotationLimit& out) {
  if (!valid_) return false;
  // Each turn either delivers a limit of the innermost association, skips an ignored change, or
  // takes the next marker. The level must be fetched anew every turn, as process may push or pop
  // the stack.
  for (;;) {
    if (stack_.empty()) {
      if (!has_pending_) return false;
      process(pending_);
      has_pending_ = markers_.next(pending_);
      continue;
    }
    SDiffPosition& e = stack_.back();
    const uint64_t window_end = window_.end[own_side_];
    const uint64_t bound =
        has_pending_ ? std::min(uint64_t(pending_.coordinate->absolute_position()), window_end) : window_end;
    const Seq::IChangeListConst& list = e.list();
    if (e.index < list.count()) {
      const Seq::SChange c = list.item(e.index);
      const uint64_t p = e.open ? c.end[own_side_] : c.start[own_side_];
      // A limit at the same position as the pending marker goes out before the marker is
      // processed. If a change's end lies beyond it, open stays set, and the end follows once this
      // level is on top again.
      if (p <= bound) {
        if (c.ignored()) {
          e.open = false;
          ++e.index;
          continue;
        }
        out = Text::SAnnotationLimit();
        out.info.first_key = int64_t(reinterpret_cast<intptr_t>(e.association));
        out.info.second_key = int64_t(e.index);
        out.info.kind = kind_word(c, couple_, slot_);
        out.is_start = e.open ? 0 : 1;
        out.is_end = e.open ? 1 : 0;
        out.data_position = int64_t(p);
        const int other = 1 - own_side_;
        out.at = converter_.convert(p, files_[other], e.open ? c.end[other] : c.start[other]);
        // The index advances only after the end limit, so both limits of a change carry the same
        // second_key.
        if (e.open) ++e.index;
        e.open = !e.open;
        return true;
      }
    }
    if (!has_pending_) return false;
    process(pending_);
    has_pending_ = markers_.next(pending_);
  }
}

ZonesOfInterestRenderingSource::ZonesOfInterestRenderingSource(const MergeController& merge, int32_t file,
                                                               const Seq::FileToRoleMapping& roles, uint64_t start,
                                                               uint64_t end, const Mask& mask, bool agglomerated,
                                                               const SidedPositionConverter::Mapping* mapping)
    : merge_(&merge), start_(start), end_(end), mask_(mask), agglomerated_(agglomerated) {
  const DiffController* controller = merge.diff_controller();
  // A missing controller is the bare code.
  if (!controller) QelError::raise(QEL_ERR_BAD_STATE);
  stack_.reserve(64);
  converter_.set_up(file, roles, mapping);
  markers_.set_up(*controller, file, start, end, true, false);
  // sides_ follows the order of the converter's files, so index 0 is the own file here too, and
  // positions_ can be passed to convert_all as it stands.
  for (const int32_t f : converter_.files()) sides_.push_back(merge.side_of_file(f));
  views_.resize(sides_.size());
  positions_.assign(sides_.size(), 0);
  SBoundary first;
  if (!markers_.next(first)) return;
  process(first);
  has_pending_ = markers_.next(pending_);
}

// views_ describes only the association on top of the stack, so this must run after every push and
// after a pop that leaves a level. A file whose side is negative or out of range keeps an empty
// view.
void ZonesOfInterestRenderingSource::set_up_views() {
  const SZoiPosition& level = stack_.back();
  const std::vector<SPositionRange> ranges = merge_->association_ranges(*level.association);
  std::vector<uint64_t> starts(ranges.size()), ends(ranges.size());
  for (size_t s = 0; s < ranges.size(); ++s) {
    starts[s] = ranges[s].start;
    ends[s] = ranges[s].end;
  }
  for (size_t k = 0; k < sides_.size(); ++k) {
    views_[k] = MergeController::CompletedSideView();
    if (sides_[k] >= 0 && size_t(sides_[k]) < ranges.size())
      views_[k].set_up(uint32_t(sides_[k]), starts.data(), ends.data(), *level.record, mask_[0] != 0, agglomerated_);
  }
}

void ZonesOfInterestRenderingSource::process(const SBoundary& boundary) {
  if (!boundary.is_start) {
    if (!stack_.empty()) stack_.pop_back();
    if (!stack_.empty()) set_up_views();
    return;
  }
  const MergeController::SMergeAnnotatedTextAssociation* record = merge_->merge_record(boundary.association);
  if (!record) throw QelError(QEL_ERR_INCONSISTENT, u"an association without a merge record");
  SZoiPosition& level = stack_.emplace_back();
  level.association = boundary.association;
  level.record = record;
  set_up_views();
  // The entry to start from: the one holding the window start (for a plain
  // view, the zone of that limit), one more back so that an entry ending at
  // the window start is met too.
  const MergeController::CompletedSideView& view = views_[0];
  const MergeController::CompletedSideView::Limits limits(view);
  uint32_t low = 0, high = limits.count();
  // Finds the first limit at or after start_; low equals the count if there is none.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (limits.at(middle) < start_)
      low = middle + 1;
    else
      high = middle;
  }
  const bool equal = low < limits.count() && limits.at(low) == start_;
  // A plain view has two limits per zone, so halving gives the zone: with zones 10 to 20 and 30 to
  // 40, a start of 25 gives limit 2, zone 1, and after the step back zone 0. In a completed view,
  // a start strictly between two limits belongs to the entry before the limit found.
  uint32_t index = view.completed ? (equal || low == 0 ? low : low - 1) : low / 2;
  if (index != 0) --index;
  level.index = index;
}

// Derives a class for the top bits, testing the merge value 2 before anything else. Flags 0x15
// have bit 0 set, merge value 1 and 0x20 clear, which gives class 1 and the word 0x10000044; with
// 0x20 set as well, the class is 2 and the word 0x200000C4.
uint32_t ZonesOfInterestRenderingSource::kind_word(uint32_t flags) {
  const uint32_t merge = (flags >> 2) & 3;
  uint32_t kind_class = 2;
  if (merge == 2)
    kind_class = 4;
  else if ((flags & 1) == 0)
    kind_class = 0;
  else if ((flags & 0x20) == 0 && merge == 1)
    kind_class = 1;
  return (kind_class << 28) + ((flags & 0x10) ? 68u : 4u) + ((flags & 0x20) ? 0x80u : 0u);
}

bool ZonesOfInterestRenderingSource::enabled(uint32_t kind) const {
  const uint32_t kind_class = class_of(kind);
  if (kind_class < mask_.size()) return mask_[kind_class] != 0;
  // A class without a slot of its own in the mask is shown as soon as one of the first three slots
  // is set.
  return mask_[0] != 0 || mask_[1] != 0 || mask_[2] != 0;
}

bool ZonesOfInterestRenderingSource::next(Text::SAnnotationLimit& out) {
  for (;;) {
    if (stack_.empty()) return false;
    SZoiPosition& level = stack_.back();
    const uint64_t bound =
        has_pending_ ? std::min(uint64_t(pending_.coordinate->absolute_position()), end_) : end_;
    const MergeController::CompletedSideView& own = views_[0];
    if (level.index < own.count()) {
      const MergeController::CompletedSideView::Entry z = own.at(level.index);
      const uint64_t p = level.open ? z.end : z.start;
      if (p <= bound) {
        out = Text::SAnnotationLimit();
        out.info.first_key = int64_t(reinterpret_cast<intptr_t>(level.association));
        out.info.second_key = int64_t(level.index);
        out.info.kind = kind_word(z.metadata.word);
        out.is_start = level.open ? 0 : 1;
        out.is_end = level.open ? 1 : 0;
        out.data_position = int64_t(p);
        // The same index denotes the same entry in the views of all files. A view without that
        // entry contributes position 0.
        for (size_t k = 0; k < views_.size(); ++k) {
          positions_[k] = 0;
          if (level.index < views_[k].count()) {
            const MergeController::CompletedSideView::Entry e = views_[k].at(level.index);
            positions_[k] = level.open ? e.end : e.start;
          }
        }
        out.at = converter_.convert_all(positions_.data());
        if (level.open) ++level.index;
        level.open = !level.open;
        // The mask is applied only after the entry has advanced and the position has been
        // converted. A hidden limit therefore still raises the converter's lower bound, and the
        // loop can't meet it twice.
        if (enabled(out.info.kind)) return true;
        continue;
      }
    }
    // No marker left means no enclosing level can resume, so the walk is over even if entries
    // beyond the bound remain.
    if (!has_pending_) return false;
    process(pending_);
    has_pending_ = markers_.next(pending_);
  }
}

}  // namespace Qel::Differentiation::DynamicText
