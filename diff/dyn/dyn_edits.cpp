// Edits of the compared files: every position, object and comparison state
// of a file follows a splice of its text; and the check of a file's
// coordinates (with its dump).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/log.h>

#include "diff/dyn/dyn_ranges.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

using Coordinate = SPositionedTextItem::Coordinate;
using Segmentation = SPositionedTextItem::Segmentation;

constexpr uint32_t kWorkFlags = DiffController::SDiffRangeStatus::kRedetail |
                                DiffController::SDiffRangeStatus::kWholeComparison;

[[noreturn]] void raise_ascii(const char* text) {
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(text, -1, QelEncoding::us_ascii));
}

// Whether the registered coordinate comes before the iterator in the file's
// order (a coordinate of another file, or none, by position alone).
bool before_point(Segmentation& segmentation, const Coordinate& c, const Segmentation::iterator& point,
                  int64_t point_position) {
  if (!c.is_registered() || c.segment()->parent() != &segmentation || !point.segment())
    return c.absolute_position() < point_position;
  const Segmentation::iterator at = segmentation.iterator_of(c);
  const uint32_t a = at.segment()->index(), b = point.segment()->index();
  return a != b ? a < b : at.slot() < point.slot();
}

// A position after the edit: before the insertion point a coordinate inside
// the removed stretch goes to its start; from the insertion point on every
// one moves by the difference of the lengths.
uint64_t moved(uint64_t x, bool before_insertion, const DiffController::SEdit& edit) {
  if (!before_insertion) return uint64_t(int64_t(x) - edit.removed + edit.inserted);
  return std::min<uint64_t>(x, uint64_t(edit.position));
}

// The first point of the side (point 2i the start of change i, 2i + 1 its
// end) at or after `position` (after it with `strictly`).
uint32_t first_point_from(const Seq::IChangeList& list, int side, uint64_t position, bool strictly) {
  uint32_t lo = 0, hi = 2 * list.count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const Seq::SChange c = list.item(mid / 2);
    const uint64_t p = (mid & 1) ? c.end[side] : c.start[side];
    if (strictly ? p > position : p >= position)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Whether a point of the side lies strictly inside (start, end).
bool has_point_inside(const Seq::IChangeList& list, int side, uint64_t start, uint64_t end) {
  if (end <= start + 1) return false;
  const uint32_t k = first_point_from(list, side, start, true);
  if (k >= 2 * list.count()) return false;
  const Seq::SChange c = list.item(k / 2);
  return ((k & 1) ? c.end[side] : c.start[side]) < end;
}

// ceil(log10(n)) in double: 10 gives 1, 1 gives 0, 0 no width.
int column_width(double n) { return n <= 0 ? 0 : std::max(0, int(std::ceil(std::log10(n)))); }

std::string padded(uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// --- the edit log ----------------------------------------------------------------

DiffController::SAction DiffController::SEditLog::compose(const SAction& a, const SAction& b) {
  if (a.removed == 0 && a.inserted == 0) return b;
  if (b.removed == 0 && b.inserted == 0) return a;
  // In the coordinates after A its inserted stretch is [a.position,
  // a.position + a.inserted); B's removed one is read there.
  const uint64_t start = std::min(a.position, b.position);
  const uint64_t after_a_end = std::max(a.position + a.inserted, b.position + b.removed);
  const uint64_t before_end = std::max(after_a_end - a.inserted + a.removed, a.position + a.removed);
  const uint64_t after_b_end = std::max(after_a_end - b.removed + b.inserted, b.position + b.inserted);
  SAction out;
  out.position = start;
  out.removed = before_end - start;
  out.inserted = after_b_end - start;
  out.anchor = SAnchor();
  return out;
}

void DiffController::SEditLog::record(const SAction& action) {
  actions.push_back(action);
  combined = compose(combined, action);
}

// --- splices -----------------------------------------------------------------------

void DiffController::set_in_place_mode(int32_t file_number, bool in_place) {
  SFileInformation* info = file(file_number);
  if (!info) QelError::raise(QEL_ERR_INCONSISTENT);
  info->in_place = in_place;
}

void DiffController::check_edit(int32_t file_number, const SEdit& edit) const {
  const SFileInformation* info = file(file_number);
  if (!info || edit.removed < 0 || edit.inserted < 0) QelError::raise(QEL_ERR_INCONSISTENT);
  if (edit.position < 0) raise_ascii("trying to splice before begin of file");
  // The file ends where the built-in association's side does.
  const SAnnotatedTextAssociation* whole = association_of_key(built_in_association_key_);
  const SAnnotatedTextAssociationSide* side = whole ? whole->side(file_number) : nullptr;
  const int64_t end = side ? side->end.absolute_position() : 0;
  if (edit.removed > end || edit.position > end - edit.removed) raise_ascii("trying to splice after end of file");
}

void DiffController::splice_edit(int32_t file_number, const SEdit& edit) {
  if (edit.removed == 0 && edit.inserted == 0) return;
  // The whole edit is checked first: a bad one changes nothing.
  check_edit(file_number, edit);
  SFileInformation& info = *file(file_number);
  SEdit rest = edit;
  if (info.in_place && rest.removed != 0 && rest.inserted != 0) {
    // An overwrite of the shorter length, then what remains of the longer.
    const int64_t m = std::min(rest.removed, rest.inserted);
    splice_file(file_number, SEdit{rest.position, m, m});
    activate_demands_in_file_range(file_number, SPositionRange{uint64_t(rest.position), uint64_t(rest.position + m)});
    rest = SEdit{rest.position + m, rest.removed - m, rest.inserted - m};
    if (rest.removed == 0 && rest.inserted == 0) {
      info.check(file_number, *this, nullptr);
      return;
    }
  }
  splice_file(file_number, rest);
  activate_demands_in_file_range(file_number,
                                 SPositionRange{uint64_t(rest.position), uint64_t(rest.position + rest.inserted)});
  info.check(file_number, *this, nullptr);
  // The couples' association lists are the associations' change lists
  // (read through views made on demand, none cached): splice_file brought
  // every one of them up to date, so nothing more follows here.
}

void DiffController::splice_file(int32_t file_number, const SEdit& edit) {
  SFileInformation& info = *file(file_number);
  info.edit_balance += edit.removed - edit.inserted;
  const uint64_t position = uint64_t(edit.position);
  const uint64_t removal_end = uint64_t(edit.position + edit.removed);
  const bool moves = !(info.in_place && edit.removed == edit.inserted);
  Segmentation& segmentation = info.segmentation;
  // Inserted units go before the first coordinate at or after the removed
  // stretch's end.
  Segmentation::iterator insertion = segmentation.find(int64_t(removal_end)).first;
  // The built-in association spans the whole file: units inserted at its
  // start (the file's) go inside it.
  const SAnnotatedTextAssociation* whole = association_of_key(built_in_association_key_);
  if (whole && whole->side(file_number) && *insertion == &whole->side(file_number)->begin) ++insertion;

  // a. The associations the edit meets: those with a coordinate of an
  // applicable side in the removed stretch, the containers of other objects
  // there, else the one holding the stretch's end.
  std::vector<SAnnotatedTextAssociation*> affected;
  auto add = [&](SAnnotatedTextAssociation* a) {
    if (a && std::find(affected.begin(), affected.end(), a) == affected.end()) affected.push_back(a);
  };
  auto inside = [&](const Coordinate& c) {
    const uint64_t p = SPositionedTextItem::position_of(c);
    return p >= position && p <= removal_end;
  };
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    const SAnnotatedTextAssociationSide* side = a->side(file_number);
    if (side && side->is_applicable() && (inside(side->begin) || inside(side->end))) add(a.get());
  }
  for (const SFilesPair& pair : couples_) {
    if (pair.is_free() || !pair.contains(file_number)) continue;
    for (auto* list : {&pair.active_demands, &pair.inactive_demands})
      for (const auto& d : *list)
        for (const Coordinate* c : {&d->begin, &d->end})
          if (d->file == file_number && inside(*c)) {
            const uint64_t p = SPositionedTextItem::position_of(*c);
            add(find_association_at(file_number, SPositionRange{p, p}));
          }
  }
  if (affected.empty()) add(find_association_at(file_number, SPositionRange{removal_end, removal_end}));

  // b. The change lists of every association placed on the file follow the
  // edit: those it meets have the touched changes replaced by one to
  // compare again, the others only move.
  std::vector<SNewDifferencesEvent> records;
  struct SChangedSide {
    SAnnotatedTextAssociation* association;
    int32_t placement;
    SPositionRange range;
  };
  std::vector<SChangedSide> changed_sides;
  for (const std::unique_ptr<SAnnotatedTextAssociation>& owned : associations_) {
    SAnnotatedTextAssociation* a = owned.get();
    SAnnotatedTextAssociationSide* side = a->side(file_number);
    if (!side || !side->is_applicable()) continue;
    const uint64_t start = SPositionedTextItem::position_of(side->begin);
    const uint64_t end = SPositionedTextItem::position_of(side->end);
    const bool start_before = before_point(segmentation, side->begin, insertion, int64_t(removal_end));
    const bool end_before = before_point(segmentation, side->end, insertion, int64_t(removal_end));
    const bool wholly_before = end < position || (end == position && end_before);
    const bool wholly_after = start > removal_end || (start == removal_end && !start_before);
    const bool met =
        std::find(affected.begin(), affected.end(), a) != affected.end() && !wholly_before && !wholly_after;
    if (met) {
      const SPositionRange range{moves ? moved(start, start_before, edit) : start,
                                 moves ? moved(end, end_before, edit) : end};
      changed_sides.push_back(SChangedSide{a, end_before ? 1 : (start_before ? 0 : -1), range});
    }
    if (wholly_before) continue;
    for (uint32_t index = 0; index < couples_.size(); ++index) {
      const SFilesPair& pair = couples_[index];
      if (pair.is_free() || !pair.contains(file_number)) continue;
      if (!a->has_applicable_side(pair.first_file) || !a->has_applicable_side(pair.second_file)) continue;
      const int s = pair.first_file == file_number ? 0 : 1;
      const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
      const std::array<SPositionRange, 2> ranges = get_couple_ranges(*a, files);
      Seq::SRange2 bounds;
      for (int k = 0; k < 2; ++k) {
        bounds.start[k] = ranges[size_t(k)].start;
        bounds.end[k] = ranges[size_t(k)].end;
      }
      Seq::SRange2 changed;
      bool any = false;
      auto follow = [&](Seq::TChangeList& list, SDiffRangeStatuses& statuses, bool compare_again, bool dependent) {
        const bool full = met || has_point_inside(list, s, position, removal_end);
        if (!full) {
          // Only moves: the points from the removed stretch's end on (those
          // at it too when the side starts there after the insertion point
          // or the stretch is not empty).
          const uint32_t from = first_point_from(list, s, removal_end, !wholly_after && edit.removed == 0);
          list.splice_positions(s, Seq::SSplice{position, uint64_t(edit.removed), uint64_t(edit.inserted)}, from,
                                from);
          return;
        }
        const Seq::SSplice splice{position, uint64_t(edit.removed), uint64_t(edit.inserted)};
        const uint32_t all[2] = {0, list.count()};
        Seq::SReplaceResult replaced;
        uint32_t removal_point = 0, insertion_point = 0;
        Seq::SRange2 zone;
        list.replace_for_edit(s, splice, all, 0, bounds, replaced, removal_point, insertion_point, zone);
        list.splice_positions(s, splice, removal_point, insertion_point);
        // An edit that moves nothing after it (as many units in as out) and
        // leaves the association's sides where they were keeps every match
        // outside the stretch it touched: only the one change put there to
        // compare again is detailed, with the association's algorithm.
        const bool local = compare_again && !dependent && edit.removed == edit.inserted && start <= position &&
                           removal_end <= end &&
                           replaced.inserted == 1 && replaced.first < list.count();
        if (local) {
          Seq::SChange provisional = list.item(replaced.first);
          provisional.set_diff_algo(uint32_t(uint16_t(a->category)));
          list.set(replaced.first, provisional);
        }
        for (uint32_t r = 0; r < statuses.count(); ++r) {
          SDiffRangeStatus& run = statuses.at(r);
          // Asked while its comparison runs, the run is looked for again
          // once that ends (the demands activated below pass it over).
          if (compare_again && (run.status & SDiffRangeStatus::kInComparison) != 0)
            run.status |= SDiffRangeStatus::kDetailsAskedSinceStart;
          if (local) {
            if ((run.status & SDiffRangeStatus::kWholeComparison) == 0) run.status |= SDiffRangeStatus::kRedetail;
          } else if (compare_again) {
            run.mark_for_whole_comparison();
          } else {
            run.status &= ~kWorkFlags;
          }
        }
        if (replaced.removed != 0 || replaced.inserted != 0) {
          changed = any ? Seq::SRange2{{std::min(changed.start[0], zone.start[0]), std::min(changed.start[1], zone.start[1])},
                                       {std::max(changed.end[0], zone.end[0]), std::max(changed.end[1], zone.end[1])}}
                        : zone;
          any = true;
        }
      };
      SBuiltInDiffExcerpt& own = built_in_excerpt(*a, index);
      follow(*own.changes, own.statuses, pair.master < 0, false);
      if (pair.master >= 0) {
        SDependentDiffExcerpt& dependent = dependent_excerpt(*a, uint32_t(pair.master));
        follow(*dependent.changes, dependent.statuses, true, true);
      }
      if (any)
        records.push_back(
            SNewDifferencesEvent{a, index, changed.start[0], changed.end[0], changed.start[1], changed.end[1]});
    }
  }

  // What the inserted units went before, by its object's key (the
  // coordinate itself may go with its object before the edit is replayed).
  SAnchor anchor;
  if (insertion.segment() && *insertion) {
    const Coordinate& at = **insertion;
    const SPositionedTextItem* owner = SPositionedTextItem::owner_of(at.value.tag);
    if (owner && resolve_anchor(file_number, SAnchor{owner->key, (at.value.tag & SPositionedTextItem::kEndMark) != 0}) == &at)
      anchor = SAnchor{owner->key, (at.value.tag & SPositionedTextItem::kEndMark) != 0};
  }

  if (moves) {
    // c. The listeners hear of every side the edit met.
    for (const SChangedSide& c : changed_sides)
      for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_))
        l->side_changed(file_number, *c.association, edit, c.placement, c.range);
    // d. The coordinates follow, from the insertion point on.
    segmentation.replace_from(insertion, edit.position, edit.removed, edit.inserted);
    // Demands keep their own positions: an end at or after the removed
    // stretch moves with the text after it, a begin there stays before the
    // inserted units (the demand covers them), those inside go to its start.
    for (SFilesPair& pair : couples_)
      for (auto* list : {&pair.active_demands, &pair.inactive_demands})
        for (const auto& d : *list) {
          if (d->file != file_number) continue;
          for (Coordinate* c : {&d->begin, &d->end}) {
            if (c->is_registered()) continue;
            const uint64_t x = SPositionedTextItem::position_of(*c);
            const bool stays = c == &d->begin ? x <= removal_end : x < removal_end;
            c->set_absolute_position(int64_t(moved(x, stays, edit)));
          }
        }
  }
  // e. Comparisons read the file: they will replay the edit on their
  // results.
  if (info.pending_edits.in_use)
    info.pending_edits.record(SAction{position, uint64_t(edit.removed), uint64_t(edit.inserted), anchor});
  ++info.generation;
  // f.
  report_batch(records);
}

const SPositionedTextItem::Coordinate* DiffController::resolve_anchor(int32_t file_number,
                                                                     const SAnchor& anchor) const {
  if (!anchor.is_set()) return nullptr;
  SPositionedTextItem* const* found = objects_.find_value(anchor.key);
  if (!found) return nullptr;
  if ((*found)->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation))) {
    const SAnnotatedTextAssociationSide* side = static_cast<const SAnnotatedTextAssociation*>(*found)->side(file_number);
    if (!side) return nullptr;
    return anchor.is_end ? &side->end : &side->begin;
  }
  if ((*found)->IsKindOf(wxCLASSINFO(SAnnotatedDemandForDifferences))) {
    const auto* demand = static_cast<const SAnnotatedDemandForDifferences*>(*found);
    if (demand->file != file_number) return nullptr;
    return anchor.is_end ? &demand->end : &demand->begin;
  }
  return nullptr;
}

bool DiffController::comes_before(int32_t file_number, const Coordinate& a, const Coordinate& b) const {
  SFileInformation* info = file(file_number);
  if (!info || !b.is_registered() || b.segment()->parent() != &info->segmentation)
    return SPositionedTextItem::position_of(a) < SPositionedTextItem::position_of(b);
  return before_point(info->segmentation, a, info->segmentation.iterator_of(b),
                      int64_t(SPositionedTextItem::position_of(b)));
}

// --- the check of a file's coordinates -----------------------------------------

void DiffController::SFileInformation::check(int32_t file_number, const DiffController& controller,
                                             std::string* dump) const {
  static_cast<void>(controller);
  const uint32_t segments = segmentation.count();
  uint32_t largest = 0;
  const Coordinate* first = nullptr;
  const Coordinate* last = nullptr;
  for (uint32_t i = 0; i < segments; ++i) {
    const auto* s = segmentation.segment_at(i);
    largest = std::max(largest, s->count());
    if (s->count() == 0) continue;
    if (!first) first = s->at(0);
    last = s->at(s->count() - 1);
  }
  int position_width = 0;
  if (last) position_width = first == last ? 1 : column_width(double(SPositionedTextItem::position_of(*last)));
  const int segment_width = column_width(double(segments));
  const int index_width = column_width(double(largest));

  std::vector<const SPositionedTextItem*> open;
  uint64_t previous = 0;
  for (uint32_t i = 0; i < segments; ++i) {
    const auto* segment = segmentation.segment_at(i);
    for (uint32_t k = 0; k < segment->count(); ++k) {
      const Coordinate& c = *segment->at(k);
      const uint64_t at = SPositionedTextItem::position_of(c);
      const SPositionedTextItem* owner = SPositionedTextItem::owner_of(c.value.tag);
      std::string mark, kind, key, other, warning, applicability;
      if (owner) {
        if (owner->IsKindOf(wxCLASSINFO(STextAssociationSide))) {
          kind = "Association side";
        } else if (owner->IsKindOf(wxCLASSINFO(SSynchronizationLink))) {
          kind = "Synchro link";
          if (owner->IsKindOf(wxCLASSINFO(SAnnotatedSynchronizationLink))) {
            const uint32_t couple = static_cast<const SAnnotatedSynchronizationLink*>(owner)->couple();
            if (couple < controller.couples().size()) {
              const SFilesPair& pair = controller.couples()[couple];
              other = "(other side:" +
                      std::to_string(pair.first_file == file_number ? pair.second_file : pair.first_file) + ")";
            }
          }
        } else if (owner->IsKindOf(wxCLASSINFO(SDemandForDifferences))) {
          kind = "Demand for diff";
        } else {
          kind = "<Unknown>";
        }
        key = "[" + std::to_string(owner->key) + "]";
        const bool applicable = owner->is_applicable();
        const bool openable = applicable && owner->IsKindOf(wxCLASSINFO(STextAssociationSide));
        const bool is_end = (c.value.tag & SPositionedTextItem::kEndMark) != 0;
        const SPositionedTextItem* top = open.empty() ? nullptr : open.back();
        if (owner->get_container(c.value.tag, file_number) != top && !(openable && is_end))
          warning = "unexpected container!!!";
        if (openable) {
          if (is_end) {
            if (!open.empty()) open.pop_back();
            mark = "/";
          } else {
            open.push_back(owner);
            mark = "\\";
          }
        }
        if (!applicable) applicability = " not applicable";
      } else {
        kind = "<no object>";
      }
      if (dump) {
        // One "+" per side open once this coordinate is passed.
        const size_t depth = std::min<size_t>(open.size(), 150);
        *dump += padded(i, segment_width) + ":" + padded(k, index_width) + " " + padded(at, position_width) + " " +
                 std::string(depth, '+') + mark + " " + kind + key + " " + other + " " + warning + applicability +
                 "\n";
      }
      if (at < previous) {
        if (dump) {
          *dump += "--- BEWARE, POSITIONS ARE DECREASING, THE SEGMENTATION IS A MESS ---\n";
        } else if (wxLog::IsLevelEnabled(wxLOG_Debug, "qeldyntextdiff")) {
          std::string whole;
          check(file_number, controller, &whole);
          wxLogger(wxLOG_Debug, __FILE__, __LINE__,
                   "Qel::Differentiation::DynamicText::DiffController::SFileInformation::check", "qeldyntextdiff")
              .Log("segmentation not in increasing order near index %d, in:\n%s\n", int(c.value.slot),
                   wxString::FromUTF8(whole));
        }
      }
      previous = at;
    }
  }
}

const SPositionedTextItem* DiffController::check_file(int32_t file_number, std::string* dump) const {
  const SFileInformation* info = file(file_number);
  if (!info) QelError::raise(QEL_ERR_INCONSISTENT);
  if (dump) dump->clear();
  info->check(file_number, *this, dump);
  return association_of_key(built_in_association_key_);
}

}  // namespace Qel::Differentiation::DynamicText
