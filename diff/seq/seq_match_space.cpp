/*
 * Turns each equal zone that a diff algorithm reports into labelled changes between the two files.
 * Inputs come first: each side's chain of coordinate spaces is flattened into levels, each with an
 * association list from parent to space. A report then strings both sides' levels and the equal
 * zone into one chain of lists and walks the runs common to the whole chain. What lies between two
 * runs becomes a change that is ignored, final or still open, and the batch goes to the result
 * space at the end. The buffer, search context and hidden stretches are members reused by each
 * report, so one object cannot serve two reports at once.
 */
#include "diff/seq/seq_match_space.h"

#include <algorithm>
#include <new>

#include "diff/seq/seq_views.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

// --- IMatchSpace ------------------------------------------------------------------

bool IMatchSpace::set_ignore_all(bool ignore_all) {
  const bool was = ignore_all_;
  ignore_all_ = ignore_all;
  return was;
}

bool IMatchSpace::set_detail_changes(bool detail_changes) {
  const bool was = detail_changes_;
  detail_changes_ = detail_changes;
  return was;
}

// Goes through the virtual setters rather than the fields, so a derived class that overrides one
// also sees the reset.
void IMatchSpace::reset_settings() {
  set_kind(0);
  set_diff_algo(0);
  set_alternate_diff_algo(0);
  static_cast<void>(set_ignore_all(false));
  static_cast<void>(set_detail_changes(false));
}

// The subtraction is unsigned and wraps if a point lies before its origin. `out` may be the same
// array as `points`, but not the same as `origin`, which is read after `out` is written.
uint64_t* IMatchSpace::relative_points(const uint64_t points[2], uint64_t out[2], const uint64_t* origin) const {
  out[0] = points[0];
  out[1] = points[1];
  if (origin) {
    out[0] -= origin[0];
    out[1] -= origin[1];
  }
  return out;
}

SChange& IMatchSpace::make_change(const SRange2& zone, SChange& out, uint8_t ignored, uint8_t use_alternate) const {
  out.start = zone.start;
  out.end = zone.end;
  out.set_diff_algo(use_alternate ? alternate_diff_algo_ : diff_algo_);
  // The flags are only ever switched on here, so one already set in `out` survives.
  if (ignored || ignore_all_) out.set_ignored(true);
  // Details need content on both sides: a pure insertion or deletion has nothing to be compared
  // with.
  if (detail_changes_ && !zone.is_empty_on(0) && !zone.is_empty_on(1)) out.set_needs_details(true);
  // Only the low seven bits of the kind reach the change: 0x85 would be stored as 0x05.
  out.set_kind(kind_ & 0x7Fu);
  return out;
}

// --- IndirectMatchSpace -------------------------------------------------------------


void IndirectMatchSpace::create_same_kind(MatchSpacePtr& out) const { out = new IndirectMatchSpace; }

// Level 0 is the space given as input and the last level is the one next to the file, so going up
// means counting down. With three levels and `level` 1, the loop visits 2 and then 1, and trail[0]
// is left unwritten.
uint64_t IndirectMatchSpace::SSideContext::map_up(uint64_t position, uint32_t level, uint64_t* trail) const {
  for (uint32_t i = levels.count(); i-- > level;) {
    const SPerLevel& l = *levels.item(i);
    SRange2 mapped;
    l.list->map_position(mapped, true, position, nullptr);
    // Only the start of the mapped range, on the space's side, is carried on to the next level.
    position = mapped.start[1];
    if (trail) trail[i] = position;
  }
  return position;
}

void IndirectMatchSpace::build_side(int s, ICoordinateSpace* space) {
  SSideContext& side = sides_[s];
  uint32_t depth = 0;
  for (CoordinateSpacePtr p(space); p; p = p->get_parent()) ++depth;
  // A side without any space still gets one entry, to hold the identity level made below.
  if (!side.levels.set_count(0) || !side.levels.set_count(depth ? depth : 1)) throw std::bad_alloc();
  uint32_t kept = 0;
  uint32_t filled = 0;
  for (CoordinateSpacePtr p(space); p; p = p->get_parent()) {
    // A space without changes does not advance `kept`, so its parent overwrites its slot. For a
    // chain of A with changes, B with none and C with changes, A takes slot 0, B slot 1, then C
    // replaces B and two levels remain.
    SSideContext::SPerLevel& level = *side.levels.item(kept);
    level.space = p;
    level.owned = p->changes_owned();
    p->covered_range(level.covered);
    const IChangeListConst* changes = p->changes();
    const SRange2 bounds{{{level.covered[0], level.covered[1]}}, {{level.covered[2], level.covered[3]}}};
    level.list = new AssociationListOverChangeList(changes, bounds, level.owned);
    level.changes = changes;
    filled = kept + 1;
    if (changes && !changes->is_empty()) ++kept;
  }
  // When no space has changes, one level is still kept: slot 0, which by then holds the outermost
  // parent.
  const uint32_t n = kept ? kept : (filled ? 1 : 0);
  // A space without changes at the end of the chain is still sitting in the slot after the last
  // kept one; resetting the slots drops its references.
  for (uint32_t i = n; i < side.levels.count(); ++i) *side.levels.item(i) = SSideContext::SPerLevel();
  if (n == 0) {
    // No space at all: one identity level over the whole range.
    SSideContext::SPerLevel& level = *side.levels.item(0);
    const uint64_t whole[4] = {0, 0, kNoPosition, kNoPosition};
    std::copy(whole, whole + 4, level.covered);
    level.list = new AssociationListOverChangeList(nullptr, {{{0, 0}}, {{kNoPosition, kNoPosition}}});
  }
  static_cast<void>(side.levels.set_count(n ? n : 1));
  // The pivot is the first level, counted from the input, whose space is missing or is not a plain
  // view. Reports map file positions up to this level only, leaving out the plain views before it.
  // If every level is a plain view, it falls back to 0.
  side.pivot = -1;
  for (uint32_t i = 0; i < side.levels.count(); ++i) {
    const ICoordinateSpace* sp = side.levels.item(i)->space.get();
    if (!sp || !sp->is_plain_view()) {
      side.pivot = static_cast<int32_t>(i);
      break;
    }
  }
  if (side.pivot < 0) side.pivot = 0;
}

// Either space may be null, which gives that side a single identity level.
void IndirectMatchSpace::set_inputs(ICoordinateSpace* space0, ICoordinateSpace* space1) {
  spaces_[0] = space0;
  spaces_[1] = space1;
  build_side(0, space0);
  build_side(1, space1);
}

SRange2& IndirectMatchSpace::to_input_positions(SRange2& zone) const {
  for (int s = 0; s < 2; ++s) {
    // Before any inputs are set there are no levels, and the positions are left as they are.
    if (sides_[s].levels.count() == 0) continue;
    zone.start[s] = sides_[s].map_up(zone.start[s], 0);
    zone.end[s] = sides_[s].map_up(zone.end[s], 0);
  }
  return zone;
}

// A nonzero `choice` makes the change final, labelled with the alternate algorithm, and closes the
// record. Zero leaves the gap open: the record receives its file positions and the input zone, for
// a later comparison to take up.
int32_t IndirectMatchSpace::emit_gap(const SRange2& file_zone, const SRange2& input_zone, uint8_t choice,
                                     SComparedZone** slot, CombStorage<SChange>& buffer) {
  SChange change;
  make_change(file_zone, change, 0, choice);
  // Closing nulls the caller's pointer too, so a later stretch of the same report cannot fill the
  // record again and the result space is not given its index to write.
  auto close_slot = [slot] {
    if (slot && *slot) {
      (*slot)->index = -1;
      *slot = nullptr;
    }
  };
  if (change.is_empty()) {
    close_slot();
    return -1;
  }
  // An open gap asks for details even when one side is empty or detail changes are switched off.
  if (!choice) change.set_needs_details(true);
  const uint32_t index = buffer.push_back(change);
  if (index == CombStorage<SChange>::npos) throw std::bad_alloc();
  if (choice) {
    close_slot();
    return static_cast<int32_t>(index);
  }
  if (slot && *slot) {
    SComparedZone& record = **slot;
    for (int s = 0; s < 2; ++s) {
      record.recorded_begin[s] = change.start[s];
      record.recorded_end[s] = change.end[s];
      record.begin[s] = input_zone.start[s];
      record.end[s] = input_zone.end[s];
    }
  }
  return static_cast<int32_t>(index);
}

void IndirectMatchSpace::hidden_stretches(int s, uint64_t from, uint64_t to, std::vector<SRange1>& out) const {
  out.clear();
  const SSideContext& side = sides_[s];
  if (side.levels.count() == 0) return;
  const IChangeListConst* changes = side.levels.item(side.levels.count() - 1)->changes;
  if (!changes || from >= to) return;
  // The first change that ends after `from`.
  uint32_t low = 0;
  // The search relies on the changes being ordered by their side-0 ends. With ends 5, 9 and 14 and
  // `from` 9, it lands on the third, since a change ending at `from` does not reach into the
  // range.
  uint32_t high = changes->count();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (changes->item(middle).end[0] <= from)
      low = middle + 1;
    else
      high = middle;
  }
  for (uint32_t i = low; i < changes->count(); ++i) {
    const SChange change = changes->item(i);
    if (change.start[0] >= to) break;
    if (change.start[1] != change.end[1]) continue;
    // A change that crosses the range's limits is clipped: 4 to 12 within 6 to 10 gives 6 to 10.
    // The comparisons with the gap's ends in emit_stretch depend on this.
    const SRange1 hidden{std::max(change.start[0], from), std::min(change.end[0], to)};
    if (!hidden.is_empty()) out.push_back(hidden);
  }
}

void IndirectMatchSpace::emit_stretch(const SRange2& file_zone, const SRange2& input_zone, uint8_t choice,
                                      SComparedZone** slot) {
  // The two vectors outlive the call, so an open gap has to clear them or it would be cut at an
  // earlier gap's stretches.
  if (choice) {
    hidden_stretches(0, file_zone.start[0], file_zone.end[0], hidden_[0]);
    hidden_stretches(1, file_zone.start[1], file_zone.end[1], hidden_[1]);
  } else {
    hidden_[0].clear();
    hidden_[1].clear();
  }
  if (hidden_[0].empty() && hidden_[1].empty()) {
    static_cast<void>(emit_gap(file_zone, input_zone, choice, slot, buffer_));
    return;
  }
  // The hidden stretches side by side, in order. When both sides hide as
  // many (the same nested objects on both files), the k-th of one faces the
  // k-th of the other. Otherwise only those at the gap's ends are cut: those
  // at its start face each other, or an empty range at the other side's
  // start, then those at its end likewise (a side hidden whole goes with the
  // other's end when only that one is hidden); those inside it stay in the
  // gap's changes.
  struct SPair {
    bool present[2];
    SRange1 range[2];
    bool at_end;
  };
  SPair pairs[2] = {};
  std::vector<SPair> paired;
  if (hidden_[0].size() == hidden_[1].size()) {
    for (size_t k = 0; k < hidden_[0].size(); ++k)
      paired.push_back(SPair{{true, true}, {hidden_[0][k], hidden_[1][k]}, false});
  } else {
    SPair& prefix = pairs[0];
    SPair& suffix = pairs[1];
    suffix.at_end = true;
    bool at_start[2], at_end[2];
    for (int s = 0; s < 2; ++s) {
      const std::vector<SRange1>& h = hidden_[s];
      at_start[s] = !h.empty() && h.front().start == file_zone.start[s];
      at_end[s] = !h.empty() && h.back().end == file_zone.end[s];
    }
    for (int s = 0; s < 2; ++s) {
      const std::vector<SRange1>& h = hidden_[s];
      const bool whole = h.size() == 1 && at_start[s] && at_end[s];
      SPair* first = at_start[s] ? &prefix : nullptr;
      // Say side 0 is 10 to 20, all hidden, and side 1 is 30 to 50, hiding 35 to 38 and 45 to 50.
      // Side 0 then joins the suffix, so 10 to 20 faces 45 to 50 as ignored, and an ordinary
      // change before it covers 30 to 45 of side 1, with 35 to 38 left inside.
      if (whole && !at_start[1 - s] && at_end[1 - s]) first = nullptr;
      if (first) {
        first->present[s] = true;
        first->range[s] = h.front();
      }
      // A single stretch that already went to the prefix must not be taken again as the suffix, or
      // its content would be emitted twice.
      if (at_end[s] && (!first || h.size() > 1)) {
        suffix.present[s] = true;
        suffix.range[s] = h.back();
      }
    }
    for (const SPair& pair : pairs)
      if (pair.present[0] || pair.present[1]) paired.push_back(pair);
  }
  // The cursor marks what has been emitted on both sides. Visible pieces and ignored zones
  // alternate from it, so together they cover the gap without overlap; emit_gap drops the empty
  // pieces.
  SPoint cursor = file_zone.start;
  auto visible_to = [&](const SPoint& to) {
    const SRange2 piece{cursor, to};
    static_cast<void>(emit_gap(piece, input_zone, choice, slot, buffer_));
  };
  for (const SPair& pair : paired) {
    SRange2 zone;
    for (int s = 0; s < 2; ++s) {
      const uint64_t at = pair.at_end ? file_zone.end[s] : cursor[s];
      zone.set_side(s, pair.present[s] ? pair.range[s] : SRange1{at, at});
    }
    visible_to(zone.start);
    SChange change;
    make_change(zone, change, 1, 0);
    if (buffer_.push_back(change) == CombStorage<SChange>::npos) throw std::bad_alloc();
    cursor = zone.end;
  }
  visible_to(file_zone.end);
}

uint32_t IndirectMatchSpace::deliver_changes(const SComparedZone& state, const CombStorage<SChange>& buffer,
                                             SComparedZone* first_result, SComparedZone* second_result,
                                             IResultSpace& result_space) {
  return result_space.store_changes(state, buffer, first_result ? &first_result->index : nullptr,
                                    second_result ? &second_result->index : nullptr);
}

namespace {

// Both ends count as inside, so a stretch that finishes exactly at an association's end is
// contained, and an empty association contains its own point.
bool contains(const SRange2& a, const uint64_t p0, const uint64_t p1) {
  return a.start[0] <= p0 && p0 <= a.end[0] && a.start[1] <= p1 && p1 <= a.end[1];
}

}  // namespace

// Positions in `equal`, `state.begin` and `state.end` are taken as pivot positions without
// mapping, while the recorded ones are file positions and are mapped up. An empty equal zone
// passes the check.
uint32_t IndirectMatchSpace::report_equal_zone(const SComparedZone& state, const SRange2& equal,
                                               uint8_t first_choice, uint8_t second_choice,
                                               SComparedZone* first_result, SComparedZone* second_result,
                                               IResultSpace& result_space) {
  // An equal zone pairs runs of one length inside the open part.
  if (equal.end[0] - equal.start[0] != equal.end[1] - equal.start[1] || equal.start[0] > equal.end[0] ||
      equal.start[0] < state.begin[0] || equal.start[1] < state.begin[1] || equal.end[0] > state.end[0] ||
      equal.end[1] > state.end[1])
    throw QelError(QEL_ERR_INCONSISTENT, u"in IndirectMatchSpace::report_equal_zone, equal zone outside of the open part or of two lengths");
  if (sides_[0].levels.count() == 0 || sides_[1].levels.count() == 0) set_inputs(nullptr, nullptr);
  const uint32_t pivot[2] = {static_cast<uint32_t>(sides_[0].pivot), static_cast<uint32_t>(sides_[1].pivot)};
  // The chain's files: file 0, side 0's levels from the last to the pivot,
  // side 1's levels from the pivot to the last, file 1.
  const uint32_t n0 = sides_[0].levels.count() - pivot[0];
  const uint32_t n1 = sides_[1].levels.count() - pivot[1];
  const uint32_t couples = n0 + 1 + n1;
  const uint32_t files = couples + 1;
  // With two levels on side 0, one on side 1 and both pivots 0, there are 4 couples over 5 files:
  // file 0, level 1, level 0, then side 1's level 0 and file 1. The pivots are files 2 and 3,
  // joined by the middle list.
  const uint32_t mid0 = n0;
  const uint32_t mid1 = n0 + 1;

  // The open part and the equal zone at the pivots, and the open part's
  // ends on every file of the chain.
  FixedStorage<uint64_t> begin_point;
  FixedStorage<uint64_t> end_point;
  if (!begin_point.set_count(files) || !end_point.set_count(files)) throw std::bad_alloc();
  uint64_t* bp = begin_point.data();
  uint64_t* ep = end_point.data();
  {
    FixedStorage<uint64_t> trail;
    for (int s = 0; s < 2; ++s) {
      const SSideContext& side = sides_[s];
      if (!trail.set_count(side.levels.count())) throw std::bad_alloc();
      for (int e = 0; e < 2; ++e) {
        const uint64_t file_position = e ? state.recorded_end[s] : state.recorded_begin[s];
        const uint64_t at_pivot = side.map_up(file_position, pivot[s], trail.data());
        uint64_t* point = e ? ep : bp;
        if (s == 0) {
          point[0] = file_position;
          // File k of the chain (1 .. n0) is level levels - k.
          for (uint32_t k = 1; k <= n0; ++k) point[k] = trail.data()[side.levels.count() - k];
        } else {
          point[files - 1] = file_position;
          for (uint32_t k = 0; k < n1; ++k) point[mid1 + k] = trail.data()[pivot[1] + k];
        }
        if (e)
          previous_.end[s] = at_pivot;
        else
          previous_.start[s] = at_pivot;
      }
    }
  }
  current_ = equal;
  const SRange2& p = previous_;
  const SRange2& c = current_;

  // The middle list: the equal zone between empty associations at the open
  // part's ends.
  buffer_.remove(0, buffer_.count());
  SRange2 middle[3];
  uint32_t middle_count = 0;
  // The empty association is left out when the equal zone already starts at that point.
  if (p.start != c.start) middle[middle_count++] = SRange2{p.start, p.start};
  middle[middle_count++] = c;
  if (p.end != c.end) middle[middle_count++] = SRange2{p.end, p.end};
  QelConstIObjArrayDesc<SRange2> middle_array(middle, middle_count);
  AssociationListConstOverObjArray<uint64_t> middle_list(middle_array, p);
  middle_list.add_reference();  // a stack object: never deleted by a release

  // The chain of couples.
  FixedStorage<const IAssociationListConst*> lists;
  FixedStorage<Qel::AssociationListPtr<uint64_t>> swapped;
  if (!lists.set_count(couples) || !swapped.set_count(n1)) throw std::bad_alloc();
  for (uint32_t k = 0; k < n0; ++k)
    *lists.item(k) = sides_[0].levels.item(sides_[0].levels.count() - 1 - k)->list.get();
  *lists.item(n0) = &middle_list;
  // Side 1's lists lead from the file towards the pivot, but the chain runs the other way there,
  // so each is swapped. `swapped` owns these wrappers and must outlive the walk, as `lists` holds
  // bare pointers.
  for (uint32_t k = 0; k < n1; ++k) {
    *swapped.item(k) = new SwappedAssociationListConst<uint64_t>(*sides_[1].levels.item(pivot[1] + k)->list);
    *lists.item(mid1 + k) = swapped.item(k)->get();
  }
  const SComparisonChain chain{couples, lists.data()};

  // The walk, from the open part's begin.
  context_.clear();
  indexes_ = IndexVector(couples);
  for (uint32_t k = 0; k < couples; ++k)
    indexes_.set(k, find_association(chain.list(k), SPoint{{bp[k], bp[k + 1]}}, 0));
  // `from` is the end of the last common run on every file and `to` the start of the next, so the
  // stretch between them is what some couple does not match.
  FixedStorage<uint64_t> from;
  FixedStorage<uint64_t> to;
  if (!from.set_count(files) || !to.set_count(files)) throw std::bad_alloc();
  std::copy(bp, bp + files, from.data());
  uint64_t kept[2] = {state.begin[0], state.begin[1]};
  SComparedZone* slots[2] = {first_result, second_result};
  bool touched[2] = {false, false};
  bool last = false;
  while (!last) {
    Qel::SPointDyn run;
    uint64_t length = 0;
    if (find_next_common_run(true, context_, run, length, chain, indexes_, found_indexes_)) {
      std::copy(run.data(), run.data() + files, to.data());
    } else {
      // With no run left, the final stretch reaches to the open part's end.
      std::copy(ep, ep + files, to.data());
      last = true;
    }
    const uint64_t* x = from.data();
    const uint64_t* y = to.data();
    bool empty = true;
    for (uint32_t f = 0; f < files; ++f) empty = empty && x[f] == y[f];
    if (!empty) {
      const SRange2 file_zone{{{x[0], x[files - 1]}}, {{y[0], y[files - 1]}}};
      bool hidden = false;
      // Both corners inside one middle association mean the algorithm saw no difference here: the
      // mismatch comes from the levels, and the change is marked ignored.
      for (uint32_t i = 0; i < middle_count && !hidden; ++i)
        hidden = contains(middle[i], x[mid0], x[mid1]) && contains(middle[i], y[mid0], y[mid1]);
      if (hidden) {
        SChange change;
        make_change(file_zone, change, 1, 0);
        // `kept` is where the last run ended at the pivots. With an equal zone from (4, 5) to (7,
        // 8), a stretch after (0, 0) belongs to the gap before the zone, and one after (7, 8) to
        // the rest.
        if (buffer_.push_back(change) == CombStorage<SChange>::npos) throw std::bad_alloc();
      } else if (kept[0] < equal.start[0] || kept[1] < equal.start[1]) {
        const SRange2 input_zone{{{state.begin[0], state.begin[1]}}, equal.start};
        emit_stretch(file_zone, input_zone, first_choice, &slots[0]);
        touched[0] = true;
      } else {
        const SRange2 input_zone{equal.end, {{state.end[0], state.end[1]}}};
        emit_stretch(file_zone, input_zone, second_choice, &slots[1]);
        touched[1] = true;
      }
    }
    if (!last) {
      // A run has the same length on every file of the chain, so one addition moves them all past
      // it.
      for (uint32_t f = 0; f < files; ++f) from.data()[f] = y[f] + length;
      kept[0] = y[mid0] + length;
      kept[1] = y[mid1] + length;
    }
  }
  // A record that no emitted gap filled keeps nothing open: were it left in
  // its slot, the result space would name in it whatever change came first
  // or last.
  for (int i = 0; i < 2; ++i) {
    if (!touched[i] && slots[i]) {
      slots[i]->index = -1;
      slots[i] = nullptr;
    }
  }
  const uint32_t stored = deliver_changes(state, buffer_, slots[0], slots[1], result_space);
  buffer_.remove(0, buffer_.count());
  return stored;
}

}  // namespace Qel::Differentiation::Seq
