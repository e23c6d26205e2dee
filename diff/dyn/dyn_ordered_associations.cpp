// The ordered associations computer: pieces of the start file, their items,
// the limiter's walks and the selection of the items that keep file order.
#include "diff/dyn/dyn_ordered_associations.h"

#include <algorithm>
#include <unordered_map>

#include "diff/dyn/dyn_ranges.h"
#include "diff/seq/seq_ordered_chain.h"
#include "diff/seq/seq_views.h"

namespace Qel::Differentiation::DynamicText {

namespace {

using Association = DiffController::SAnnotatedTextAssociation;
using Side = DiffController::SAnnotatedTextAssociationSide;

const Seq::IChangeListConst& built_in_changes(const Association& association, int32_t couple) {
  if (couple >= 0)
    for (const DiffController::SBuiltInDiffExcerpt& excerpt : association.built_in_excerpts)
      if (excerpt.couple == uint32_t(couple) && excerpt.changes) return *excerpt.changes;
  return Seq::NullChangeList::shared();
}

// The association's ranges on the couple's two files.
Seq::SRange2 view_bounds(const Association& association, const SCouple& couple) {
  const std::array<SPositionRange, 2> r = get_couple_ranges(association, couple);
  return Seq::SRange2{{r[0].start, r[1].start}, {r[0].end, r[1].end}};
}

// The association's differences for the couple as an association list over
// its ranges on the couple's two files.
QelSmartPtr<Seq::AssociationListOverChangeList> couple_view(const Association& association, const SCouple& couple,
                                                            int32_t couple_index) {
  return QelSmartPtr<Seq::AssociationListOverChangeList>(new Seq::AssociationListOverChangeList(
      &built_in_changes(association, couple_index), view_bounds(association, couple)));
}

// An association's differences for a couple read as its equal runs: run k
// goes from the end of change k - 1 (the bounds' start for k = 0) to the
// start of change k (the bounds' end for the last). Point 2k is run k's
// start, point 2k + 1 its end. Searches read one change per step: pieces of
// large files hold many runs, and every piece is mapped and cut.
class CoupleRuns {
 public:
  CoupleRuns(const Seq::IChangeListConst& changes, const Seq::SRange2& bounds)
      : changes_(&changes), bounds_(bounds), n_(changes.count()) {}

  // The first position on the other file that position x of the first file
  // maps onto (as the association list's forward mapping gives it: inside
  // a run by the offset, at a point the first point there, inside a change
  // its start). Outside the bounds: QelError 1003. `hint` is a point index
  // to search from (the pieces of one association come in order), then
  // the index of the first point not before x.
  uint64_t map_start(uint64_t x, uint32_t& hint) const {
    const uint32_t points = 2 * (n_ + 1);
    const uint32_t low = first_point_not_before(x, hint);
    hint = low;
    if (low < points && point(low, 0) == x) return point(low, 1);
    if (low == 0 || low == points)
      throw QelError(QEL_ERR_INCONSISTENT, u"search points outside of the association's list range");
    if (low & 1) return point(low - 1, 1) + (x - point(low - 1, 0));
    return point(low - 1, 1);
  }

  // The index of the first change that does not start before x, from the
  // index of the first point not before it (as map_start leaves it).
  static uint32_t first_change_of(uint32_t point_index) { return point_index / 2; }

  // The runs that meet `range` on the first file, cut to it: a run cut on
  // the first file is cut on the second by as much. A run that only
  // touches a non-empty range at one of its ends is left out (cut, it would
  // be empty at the range's corner, which the piece itself gives); an empty
  // range takes the runs that hold it.
  // `low` is the first change that does not start before the range (n for
  // none): the first run whose end reaches it ends there.
  void append_cut(const Seq::SRange2& range, uint32_t low, Seq::TAssociationListT<uint64_t>& out) const {
    const bool empty = range.start[0] == range.end[0];
    Seq::SChange previous;
    if (low > 0) previous = changes_->item(low - 1);
    for (uint32_t k = low; k <= n_; ++k) {
      Seq::SRange2 r;
      r.start[0] = k == 0 ? bounds_.start[0] : previous.end[0];
      r.start[1] = k == 0 ? bounds_.start[1] : previous.end[1];
      if (r.start[0] > range.end[0] || (r.start[0] == range.end[0] && !empty)) break;
      if (k < n_) {
        previous = changes_->item(k);
        r.end[0] = previous.start[0];
        r.end[1] = previous.start[1];
      } else {
        r.end[0] = bounds_.end[0];
        r.end[1] = bounds_.end[1];
      }
      if (r.end[0] < range.start[0] || (r.end[0] == range.start[0] && !empty)) continue;
      if (r.start[0] < range.start[0]) {
        const uint64_t d = range.start[0] - r.start[0];
        r.start[0] += d;
        r.start[1] = std::min(r.start[1] + d, r.end[1]);
      }
      if (r.end[0] > range.end[0]) {
        const uint64_t d = r.end[0] - range.end[0];
        r.end[0] -= d;
        r.end[1] = std::max(r.end[1] - std::min(d, r.end[1]), r.start[1]);
      }
      if (out.push(r) == Seq::kNoIndex) QelError::raise(QEL_ERR_NO_MEMORY);
    }
  }

 private:
  // The first point index whose position on the first file is not below x
  // (the point count for none), searched outwards from `hint` by doubling
  // steps, then by halves.
  uint32_t first_point_not_before(uint64_t x, uint32_t hint) const {
    const uint32_t points = 2 * (n_ + 1);
    uint32_t low = 0, high = points;
    if (hint < points) {
      uint32_t step = 1;
      if (point(hint, 0) < x) {
        low = hint + 1;
        while (low + step - 1 < points && point(low + step - 1, 0) < x) {
          low += step;
          step *= 2;
        }
        high = std::min(points, low + step - 1);
      } else {
        high = hint;
        while (high >= step && point(high - step, 0) >= x) {
          high -= step;
          step *= 2;
        }
        low = high >= step ? high - step + 1 : 0;
      }
    }
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (point(middle, 0) < x)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }

  uint64_t point(uint32_t i, int s) const {
    const uint32_t k = i / 2;
    if ((i & 1) == 0) return k == 0 ? bounds_.start[s] : changes_->item(k - 1).end[s];
    return k == n_ ? bounds_.end[s] : changes_->item(k).start[s];
  }

  const Seq::IChangeListConst* changes_;
  Seq::SRange2 bounds_;
  uint32_t n_;
};

bool on_both_files(const Association& association, const SCouple& couple) {
  return association.has_applicable_side(int32_t(couple.first)) &&
         association.has_applicable_side(int32_t(couple.second));
}

// A copy of the list's items and bounds: what is handed out never points
// into the controller's change lists, which later edits and results change.
Seq::Associator::AssociationList copy_of(const Seq::IAssociationListConst* list, const Seq::SRange2& bounds) {
  auto* copy = new Seq::TAssociationListT<uint64_t>();
  Seq::Associator::AssociationList hold(copy);
  copy->set_bounds(bounds);
  for (uint32_t i = 0; list && i < list->count(); ++i) copy->push(list->item(i));
  return hold;
}

// A stretch of consecutive runs of a list of runs, with bounds of its own;
// it holds the list.
class RunsSlice final : public Qel::AtomicCountedList<Seq::IAssociationListConst> {
 public:
  RunsSlice(const Seq::Associator::AssociationList& runs, uint32_t first, uint32_t count, const Seq::SRange2& bounds)
      : runs_(runs), first_(first), count_(count), bounds_(bounds) {}
  Seq::SRange2 item(uint32_t index) const override { return runs_->item(first_ + index); }
  uint32_t count() const override { return count_; }
  Seq::SRange2& bounds(Seq::SRange2& out) const override {
    out = bounds_;
    return out;
  }

 private:
  Seq::Associator::AssociationList runs_;
  uint32_t first_, count_;
  Seq::SRange2 bounds_;
};

bool is_empty_on_both(const Seq::SRange2& r) { return r.start[0] == r.end[0] && r.start[1] == r.end[1]; }

// A list's items as the chain routine reads them, through a selection.
struct SelectedItems final : IObjArrayConst<Seq::SRange2> {
  SelectedItems(const Seq::IAssociationListConst& list, const std::vector<uint32_t>& indexes)
      : list_(&list), indexes_(&indexes) {}
  Seq::SRange2 item(uint32_t index) const override { return list_->item((*indexes_)[index]); }
  uint32_t count() const override { return uint32_t(indexes_->size()); }

 private:
  const Seq::IAssociationListConst* list_;
  const std::vector<uint32_t>* indexes_;
};

}  // namespace

uint64_t OrderedAssociationsComputer::get_file_length(uint32_t file) const {
  if (!controller_) return 0;
  const DiffController::SFileInformation* info = controller_->file(int32_t(file));
  return info && info->text_source ? info->text_source->get_length() : 0;
}

void OrderedAssociationsComputer::cut_into_pieces(int32_t file, std::vector<SPiece>& out) const {
  out.clear();
  if (!controller_) return;
  SPositionedTextItem* found = controller_->find_object(controller_->built_in_association_key(), file);
  if (!found || !found->IsKindOf(wxCLASSINFO(Association))) return;
  const auto* built_in = static_cast<const Association*>(found);
  const Side* top = built_in->side(file);
  if (!top || !top->is_applicable()) return;

  // The applicable sides by the side that contains them, in file order.
  std::unordered_map<const SPositionedTextItem*, std::vector<const Association*>> nested;
  for (const std::unique_ptr<Association>& a : controller_->associations()) {
    const Side* side = a->side(file);
    if (!side || !side->is_applicable() || side == top) continue;
    nested[side->get_container(0, file)].push_back(a.get());
  }
  for (auto& [container, children] : nested)
    std::stable_sort(children.begin(), children.end(), [&](const Association* a, const Association* b) {
      const Side& sa = *a->side(file);
      const Side& sb = *b->side(file);
      const uint64_t pa = SPositionedTextItem::position_of(sa.begin), pb = SPositionedTextItem::position_of(sb.begin);
      if (pa != pb) return pa < pb;
      return controller_->precedes_in_file(file, sa.begin, sb.begin);
    });

  // Depth first without recursion: nesting is as deep as the user makes it.
  struct Frame {
    const Association* association;
    const std::vector<const Association*>* children;
    size_t next;
    uint64_t cursor;
    uint64_t end;
    bool emitted;
  };
  static const std::vector<const Association*> none;
  auto frame_of = [&](const Association* a) {
    const SPositionRange r = get_side_range(*a->side(file));
    const auto it = nested.find(a->side(file));
    return Frame{a, it == nested.end() ? &none : &it->second, 0, r.start, std::max(r.start, r.end), false};
  };
  std::vector<Frame> stack{frame_of(built_in)};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.children->size()) {
      const Association* child = (*f.children)[f.next++];
      const SPositionRange r = get_side_range(*child->side(file));
      if (r.start > f.cursor) {
        out.push_back(SPiece{f.cursor, std::min(r.start, f.end), f.association});
        f.emitted = true;
      }
      f.cursor = std::max(f.cursor, std::max(r.start, r.end));
      f.emitted = true;
      stack.push_back(frame_of(child));
      continue;
    }
    if (f.cursor < f.end || !f.emitted) out.push_back(SPiece{f.cursor, f.end, f.association});
    stack.pop_back();
  }
}

QelSmartPtr<Seq::SpannedAssociationList> OrderedAssociationsComputer::walk(
    const SCouple& couple, uint32_t couple_slot, uint64_t& p, uint64_t& second,
    Seq::Associator::AssociationsRangeLimiter& limiter, int32_t parameter, Seq::SRange2& covered, bool& any_covered,
    Seq::Associator::AssociationList& runs) const {
  QelSmartPtr<Seq::SpannedAssociationList> list(new Seq::SpannedAssociationList());
  any_covered = false;
  const int32_t index = controller_->find_couple(couple);
  const int32_t first_file = int32_t(couple.first);
  const uint64_t first_length = get_file_length(couple.first), second_length = get_file_length(couple.second);
  p = std::min(p, first_length);
  second = std::min(second, second_length);

  auto add_covered = [&](const Seq::SRange2& r) {
    if (is_empty_on_both(r)) return;
    if (!any_covered) {
      covered = r;
      any_covered = true;
      return;
    }
    for (int s = 0; s < 2; ++s) {
      covered.start[s] = std::min(covered.start[s], r.start[s]);
      covered.end[s] = std::max(covered.end[s], r.end[s]);
    }
  };

  if (reserved_) {
    // The reserved association's differences alone, over its ranges.
    const QelSmartPtr<Seq::AssociationListOverChangeList> view = couple_view(*reserved_, couple, index);
    Seq::SRange2 bounds;
    view->bounds(bounds);
    for (int s = 0; s < 2; ++s) {
      uint64_t& position = s == 0 ? p : second;
      position = std::clamp(position, bounds.start[s], std::max(bounds.start[s], bounds.end[s]));
    }
    runs = copy_of(view.get(), bounds);
    list->append(Seq::SpannedAssociationList::Span{bounds, runs});
    covered = bounds;
    any_covered = true;
    list->set_bounds(bounds);
    return list;
  }

  // 1, 2. The start association and the couple's positions.
  const Association* start = controller_->find_association_at(first_file, SPositionRange{p, std::min(p + 1, first_length)});
  if (start && on_both_files(*start, couple)) {
    Seq::SRange2 mapped;
    couple_view(*start, couple, index)->map_position(mapped, true, p, nullptr);
    second = std::clamp(second, mapped.start[1], std::max(mapped.start[1], mapped.end[1]));
  }
  const uint64_t positions[2] = {p, second};
  limiter.set_positions(couple_slot, positions);

  // 3. The pieces, the one holding p cut there.
  std::vector<SPiece> pieces;
  cut_into_pieces(first_file, pieces);
  size_t at = 0;
  while (at + 1 < pieces.size() && pieces[at].end <= p && !(pieces[at].start == p && pieces[at].end == p)) ++at;
  std::vector<SPiece> backward(pieces.begin(), pieces.begin() + std::ptrdiff_t(std::min(at, pieces.size())));
  std::vector<SPiece> forward;
  if (at < pieces.size()) {
    SPiece holding = pieces[at];
    if (holding.start < p && p <= holding.end) {
      backward.push_back(SPiece{holding.start, p, holding.association});
      holding.start = p;
    }
    forward.push_back(holding);
    forward.insert(forward.end(), pieces.begin() + std::ptrdiff_t(at + 1), pieces.end());
  }

  // 4. A piece's item: the piece and the stretch of the other file its
  // association's differences map it onto, or an empty item next to the
  // last one taken on the other file. A cut inside a change goes to the
  // change's start on the other file, the same for the pieces on both sides
  // of it, so that consecutive items never overlap. Its runs come once the
  // taken pieces are known, in file order.
  struct STaken {
    SPiece piece;
    Seq::SRange2 range;
    bool with_runs;
    uint32_t first_change;
  };
  // Per association, the point index its last piece was mapped at.
  std::unordered_map<const Association*, uint32_t> hints;
  auto item_of = [&](const SPiece& piece, uint64_t other) {
    if (!on_both_files(*piece.association, couple))
      return STaken{piece, Seq::SRange2{{piece.start, other}, {piece.start, other}}, false, 0};
    const CoupleRuns view(built_in_changes(*piece.association, index), view_bounds(*piece.association, couple));
    uint32_t& hint = hints.try_emplace(piece.association, ~uint32_t(0)).first->second;
    const uint64_t start_on_other = view.map_start(piece.start, hint);
    const uint32_t first_change = CoupleRuns::first_change_of(hint);
    const uint64_t end_on_other = view.map_start(piece.end, hint);
    return STaken{piece, Seq::SRange2{{piece.start, start_on_other}, {piece.end, std::max(start_on_other, end_on_other)}},
                  true, first_change};
  };

  // 5, 6. The walks, each with its tally; the backward one reversed.
  const int32_t half = parameter >> 1;
  auto take = [&](const Seq::SRange2& item, int32_t& tally) {
    uint8_t flags[2] = {0, 0};
    limiter.check_item(couple_slot, item, flags);
    if (flags[0] && flags[1]) return true;
    if (flags[0] || flags[1]) return false;
    if (tally >= half) return false;
    ++tally;
    return true;
  };
  std::vector<STaken> taken;
  int32_t tally = 0;
  uint64_t other = second;
  for (size_t i = backward.size(); i-- > 0;) {
    const STaken item = item_of(backward[i], other);
    if (!take(item.range, tally)) continue;
    taken.push_back(item);
    add_covered(item.range);
    other = item.range.start[1];
  }
  std::reverse(taken.begin(), taken.end());
  tally = 0;
  other = second;
  for (const SPiece& piece : forward) {
    const STaken item = item_of(piece, other);
    if (!take(item.range, tally)) continue;
    taken.push_back(item);
    add_covered(item.range);
    other = item.range.end[1];
  }

  // The taken pieces' runs in one list, in file order; each piece holds its
  // slice of it.
  auto* all = new Seq::TAssociationListT<uint64_t>();
  runs = Seq::Associator::AssociationList(all);
  for (const STaken& item : taken) {
    Seq::Associator::AssociationList slice;
    if (item.with_runs) {
      const uint32_t first = all->count();
      CoupleRuns(built_in_changes(*item.piece.association, index), view_bounds(*item.piece.association, couple))
          .append_cut(item.range, item.first_change, *all);
      slice = new RunsSlice(runs, first, all->count() - first, item.range);
    }
    if (list->append(Seq::SpannedAssociationList::Span{item.range, slice}) == Seq::kNoIndex)
      QelError::raise(QEL_ERR_NO_MEMORY);
  }
  list->set_bounds(any_covered ? covered : Seq::SRange2{{p, second}, {p, second}});
  all->set_bounds(any_covered ? covered : Seq::SRange2{{p, second}, {p, second}});
  return list;
}

void OrderedAssociationsComputer::provide_associations(
    uint32_t, const uint32_t* files, uint32_t file_count, const SCouple* couples, uint32_t couple_count,
    Qel::SPointDyn& start, Seq::Associator::AssociationsRangeLimiter& limiter, int32_t parameter,
    Seq::Associator::AssociationList* out_lists, Seq::Associator::AssociationList* out_excerpts,
    Qel::SPointDyn& covered_begin, Qel::SPointDyn& covered_end) {
  if (!controller_) throw QelError(QEL_ERR_INCONSISTENT, u"ordered associations computer without controller");
  // 1. Nothing covered yet; every file shown has a position (0 when unknown).
  covered_begin = Qel::SPointDyn(file_count);
  covered_end = Qel::SPointDyn(file_count);
  if (start.count() != file_count) {
    Qel::SPointDyn positions(file_count, 0);
    for (uint32_t i = 0; i < std::min(file_count, start.count()); ++i)
      if (start.is_known(i)) positions.set(i, start[i]);
    start = positions;
  }
  for (uint32_t i = 0; i < file_count; ++i)
    if (!start.is_known(i)) start.set(i, 0);
  // 2. The places of the files shown.
  std::unordered_map<uint32_t, uint32_t> place;
  for (uint32_t i = 0; i < file_count; ++i) place.emplace(files[i], i);
  auto place_of = [&](uint32_t file) {
    const auto it = place.find(file);
    if (it == place.end()) throw QelError(QEL_ERR_INCONSISTENT, u"couple of a file not shown");
    return it->second;
  };
  // 3, 4.
  for (uint32_t k = 0; k < couple_count; ++k) {
    out_lists[k].reset();
    out_excerpts[k].reset();
  }
  for (uint32_t k = 0; k < couple_count; ++k) {
    const SCouple& couple = couples[k];
    const uint32_t at[2] = {place_of(couple.first), place_of(couple.second)};
    uint64_t positions[2] = {start[at[0]], start[at[1]]};
    Seq::SRange2 covered;
    bool any_covered = false;
    Seq::Associator::AssociationList runs;
    const QelSmartPtr<Seq::SpannedAssociationList> list =
        walk(couple, k, positions[0], positions[1], limiter, parameter, covered, any_covered, runs);
    // c. The covered ranges, intersected per file.
    for (int s = 0; any_covered && s < 2; ++s) {
      const uint32_t i = at[s];
      if (!covered_begin.is_known(i) || !covered_end.is_known(i)) {
        covered_begin.set(i, covered.start[s]);
        covered_end.set(i, covered.end[s]);
      } else {
        const uint64_t b = std::max(covered_begin[i], covered.start[s]);
        covered_begin.set(i, b);
        covered_end.set(i, std::max(b, std::min(covered_end[i], covered.end[s])));
      }
    }
    // d.
    start.set(at[0], positions[0]);
    start.set(at[1], positions[1]);
    // e. Items on opposite sides of the positions go; the longest chain
    // increasing on both files stays.
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < list->count(); ++i) {
      const Seq::SRange2 r = list->item(i);
      const bool before[2] = {r.end[0] < positions[0], r.end[1] < positions[1]};
      const bool after[2] = {r.start[0] > positions[0], r.start[1] > positions[1]};
      if ((before[0] && after[1]) || (after[0] && before[1])) continue;
      kept.push_back(i);
    }
    CombStorage<uint32_t> chain;
    Seq::ordered_chain(SelectedItems(*list, kept), false, chain);
    std::vector<uint32_t> selection;
    selection.reserve(chain.count());
    for (uint32_t i = 0; i < chain.count(); ++i) selection.push_back(kept[*chain.item(i)]);
    Seq::SRange2 limits;
    list->bounds(limits);
    // f. The kept pieces' equal runs, in file order: the walk's runs as
    // they are when every piece is kept.
    if (selection.size() == list->count()) {
      out_lists[k] = runs;
    } else {
      auto* kept_runs = new Seq::TAssociationListT<uint64_t>();
      out_lists[k] = kept_runs;
      kept_runs->set_bounds(limits);
      for (uint32_t i : selection) {
        const Seq::SpannedAssociationList::Span& span = list->span(i);
        for (uint32_t j = 0; span.inner && j < span.inner->count(); ++j)
          if (kept_runs->push(span.inner->item(j)) == Seq::kNoIndex) QelError::raise(QEL_ERR_NO_MEMORY);
      }
    }
    out_excerpts[k] = new AssociationListExcerptT<uint64_t>(*list, std::move(selection), limits);
  }
}

}  // namespace Qel::Differentiation::DynamicText
