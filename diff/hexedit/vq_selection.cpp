// Selections of the column views, the handler that mirrors them between
// views, and the limits the painter draws them from.
#include "diff/hexedit/vq_selection.h"

#include <algorithm>

#include "diff/hexedit/vq_view.h"
#include "foundation/core/qel_error.h"

namespace VqBinary {

namespace {

// Keeps the selections of several column views in step and prepares them for painting. Handler
// methods that set or extend a selection make the given view current, invalidate the affected
// lines while the old ranges are still stored, and then write the new ones. Without a transformer
// the views share the first selection; with one, each view has its own, and changes are
// transformed from the current view to the others. A rectangle is stored as two corners, from
// which one range per line is derived. SelectionLimitsSource turns ranges and caret into sorted
// limits, handed out by next.
void must(bool done) {
  if (!done) throw QelError(QEL_ERR_NO_MEMORY);
}

// The smaller and the larger of two coordinates, ignoring empty ones.
void lower_to(GridCoordinatePtr& kept, const GridCoordinatePtr& c) {
  if (c && (!kept || compare_coordinates(c, kept) < 0)) kept = c;
}
// The test on c matters most in lower_to: an empty pointer orders before every coordinate and
// would win there.
void raise_to(GridCoordinatePtr& kept, const GridCoordinatePtr& c) {
  if (c && (!kept || compare_coordinates(c, kept) > 0)) kept = c;
}

}  // namespace

// --- GridPosition ------------------------------------------------------------------------

int GridPosition::compare(const GridPosition& a, const GridPosition& b) {
  // The virtual offset only breaks ties: coordinate 10 with offset 3 still comes before coordinate
  // 11 with offset 0.
  const int c = compare_coordinates(a.coordinate, b.coordinate);
  if (c != 0) return c;
  return a.virtual_offset < b.virtual_offset ? -1 : (a.virtual_offset > b.virtual_offset ? 1 : 0);
}

// --- Selection ------------------------------------------------------------------------------

Selection::Selection(Selection&& other) : Selection() { *this = std::move(other); }

Selection& Selection::operator=(const Selection& other) {
  if (this == &other) return *this;
  // A failed copy raises the memory error before main, the mode and the rectangle are touched.
  must(copy_from(other));
  must(saved_ranges.copy_from(other.saved_ranges));
  main = other.main;
  move_extends = other.move_extends;
  saved_ranges_valid = other.saved_ranges_valid;
  mode = other.mode;
  rectangle = other.rectangle;
  return *this;
}

Selection& Selection::operator=(Selection&& other) {
  if (this == &other) return *this;
  take_over(other);
  saved_ranges.take_over(other.saved_ranges);
  main = other.main;
  move_extends = other.move_extends;
  saved_ranges_valid = other.saved_ranges_valid;
  mode = other.mode;
  rectangle = std::move(other.rectangle);
  // The source stays usable: clear gives it one empty range with main 0.
  other.clear();
  return *this;
}

// Several ranges that are all empty count as empty, and so does having no range.
bool Selection::is_empty() const {
  for (uint32_t i = 0; i < count(); ++i)
    if (!range(i).is_empty()) return false;
  return true;
}

// Leaves no range and main as it was, so clear, set_single_range and rebuild_rectangles append
// ranges and set main right afterwards.
void Selection::remove_all() { release_blocks(); }

void Selection::append(const SelectionRange& r) {
  if (push_back(r) == npos) throw QelError(QEL_ERR_NO_MEMORY);
}

void Selection::remove_range(uint32_t index) {
  if (index >= count()) return;
  remove(index, 1);
  // The slot past the count keeps no coordinates alive.
  *address(count()) = SelectionRange{};
  // With main 3, removing range 1 makes main 2, which is still the same range. When main itself
  // was the last range, it falls back to the one before; it never goes below 0.
  if (main > index || main >= count()) main = main > 0 ? main - 1 : 0;
}

// The resting state is one empty stream range rather than none, so that main has a range to name.
void Selection::clear() {
  remove_all();
  append(SelectionRange{});
  main = 0;
  mode = kSelectionStream;
  move_extends = false;
  saved_ranges.release_blocks();
  saved_ranges_valid = false;
  rectangle = SelectionRange{};
}

void Selection::set_single_range(const SelectionRange& r) {
  const SelectionRange kept = r;  // r may be one of the ranges
  remove_all();
  append(kept);
  main = 0;
}

void Selection::add_range(const SelectionRange& r) {
  const SelectionRange kept = r;
  // Trimming comes before appending, so the new range cannot cut itself. The range that is main at
  // this moment is spared by trim.
  trim(kept);
  append(kept);
  main = count() - 1;
}

void Selection::resize(uint32_t wanted, const SelectionRange& filler) {
  wanted = std::max<uint32_t>(wanted, 1);
  if (wanted < count()) {
    while (count() > wanted) remove_range(count() - 1);
    if (main >= wanted) main = wanted - 1;
    return;
  }
  const SelectionRange kept = filler;
  while (count() < wanted) add_range(kept);
}

// Cuts r out of every range but the main one. For a cut of 10-20, 5-15 becomes 5-10 and 15-25
// becomes 20-25. A range inside the cut, such as 12-18, is removed, and so is one around it, such
// as 5-25: it is not split in two.
void Selection::trim(const SelectionRange& r) {
  const GridPosition cut_start = r.start(), cut_end = r.end();
  for (uint32_t i = 0; i < count();) {
    if (i == main) {
      ++i;
      continue;
    }
    SelectionRange& x = range(i);
    const GridPosition s = x.start(), e = x.end();
    if (e < cut_start || cut_end < s) {
      ++i;
      continue;
    }
    GridPosition new_start = s, new_end = e;
    if ((cut_start < s && e < cut_end) || (s < cut_start && cut_end < e)) new_end = new_start;
    else if (!(cut_start < s)) new_end = cut_start;
    else new_start = cut_end;
    // Keeps the direction, so a caret that stood at the start of the range stays at the start.
    if (x.caret < x.anchor) x = {new_start, new_end};
    else x = {new_end, new_start};
    // After a removal the next range has moved into slot i, so i stays. Main moves down along with
    // its range, so the test above still spares the right one.
    if (x.is_empty()) remove_range(i);
    else ++i;
  }
}

SelectionRange Selection::bounds() const {
  if (count() == 0) return {};
  GridPosition start = range(0).start(), end = range(0).end();
  for (uint32_t i = 1; i < count(); ++i) {
    if (range(i).start() < start) start = range(i).start();
    if (end < range(i).end()) end = range(i).end();
  }
  // The caret gets the lower end and the anchor the upper one, whatever the directions of the
  // ranges were.
  return {start, end};
}

SelectionRange Selection::main_or_bounds() const {
  // A rectangle has one range per line, so its main range alone would cover a single line.
  return mode == kSelectionRectangle ? bounds() : main_range().ordered();
}

// --- SelectionHandler -------------------------------------------------------------------------

void SelectionHandler::Transformer::transform_range(SelectionRange& out, uint32_t target, uint32_t source,
                                                    const SelectionRange& range) {
  // Built aside so that out may be the same object as range: the anchor is read after the caret
  // has been transformed.
  SelectionRange result;
  transform_position(result.caret, target, source, range.caret);
  transform_position(result.anchor, target, source, range.anchor);
  out = std::move(result);
}

void SelectionHandler::add_view(View* view) {
  // Views are numbered in the order they are added; with a transformer that number also picks the
  // view's selection.
  if (m_view_count < 2) m_first_views[m_view_count] = view;
  else m_more_views.push_back(view);
  ++m_view_count;
  if (m_transformer && m_selections.size() < m_view_count) m_selections.resize(m_view_count);
}

void SelectionHandler::set_transformer(Transformer* transformer) {
  m_transformer = transformer;
  // Views added before the transformer was set get their own selections here. The list only grows.
  if (m_transformer && m_selections.size() < m_view_count) m_selections.resize(m_view_count);
}

int32_t SelectionHandler::view_index(const View* v) const {
  // The shared selection is index 0 for whatever view is asked about, registered or not; -1 is
  // possible only with a transformer.
  if (!m_transformer) return 0;
  for (uint32_t i = 0; i < m_view_count; ++i)
    if (view(i) == v) return int32_t(i);
  return -1;
}

Selection& SelectionHandler::selection_of(const View* v) {
  const int32_t index = view_index(v);
  if (index < 0) throw QelError(QEL_ERR_INCONSISTENT, u"view not registered with the selection handler");
  return m_selections[uint32_t(index)];
}

bool SelectionHandler::make_current(const View* v) {
  for (uint32_t i = 0; i < m_view_count; ++i) {
    if (view(i) == v) {
      m_current_view = i;
      return true;
    }
  }
  // An unknown view leaves the current one as it was, and the callers then return without changing
  // anything.
  return false;
}

View* SelectionHandler::view_of_selection(uint32_t index) const {
  // With a transformer, selection i belongs to view i. The shared selection is seen through the
  // view that was last made current.
  if (m_transformer) return index < m_view_count ? view(index) : nullptr;
  return m_current_view < m_view_count ? view(m_current_view) : nullptr;
}

void SelectionHandler::apply(Selection& s, Part part, const SelectionRange& value) {
  switch (part) {
    case Part::main_range:
      s.main_range() = value;
      break;
    case Part::rectangle:
      s.rectangle = value;
      break;
    case Part::single_range:
      s.set_single_range(value);
      break;
  }
}

void SelectionHandler::everywhere(Part part, const SelectionRange& value) {
  const SelectionRange kept = value;  // value may live in a selection
  apply(m_selections[selection_index(m_current_view)], part, kept);
  if (!m_transformer) return;
  for (uint32_t i = 0; i < m_view_count; ++i) {
    if (i == m_current_view) continue;
    SelectionRange transformed;
    // Each view is transformed from the current view's range, not from another transformed one, so
    // the order of the views does not matter.
    m_transformer->transform_range(transformed, i, m_current_view, kept);
    apply(m_selections[i], part, transformed);
  }
}

void SelectionHandler::set_selection(View* v, const GridPosition& caret, const GridPosition& anchor) {
  if (!make_current(v)) return;
  const SelectionRange r{caret, anchor};
  const Selection& s = m_selections[selection_index(m_current_view)];
  // Comes before the write because invalidate reads the old main range to cover its lines as well.
  // Nothing is redrawn for a single range that stays the same.
  if (s.count() > 1 || !(s.main_range() == r)) invalidate(v, r, false);
  everywhere(Part::main_range, r);
  rebuild_rectangles();
}

void SelectionHandler::extend_to(View* v, const GridPosition& position) {
  if (!make_current(v)) return;
  const Selection& s = m_selections[selection_index(m_current_view)];
  if (!(s.count() < 2 && s.main_range().caret == position)) invalidate(v, {position, position}, false);
  if (s.mode == kSelectionRectangle) {
    // Only the caret corner moves. The ranges of the lines follow from the corners in
    // rebuild_rectangles.
    everywhere(Part::rectangle, {position, s.rectangle.anchor});
    rebuild_rectangles();
  } else {
    everywhere(Part::main_range, {position, s.main_range().anchor});
  }
}

void SelectionHandler::set_empty_selection(View* v, const GridPosition& position) {
  if (!make_current(v)) return;
  // Copied first, since position may live in a selection that clear_all is about to empty.
  const SelectionRange r{position, position};
  const Selection& s = m_selections[selection_index(m_current_view)];
  if (s.count() > 1 || !(s.main_range() == r)) invalidate(v, r, false);
  clear_all();
  everywhere(Part::main_range, r);
  rebuild_rectangles();
}

void SelectionHandler::place_caret(View* v, const GridCoordinatePtr& coordinate) {
  set_empty_selection(v, GridPosition(coordinate, 0));
}

void SelectionHandler::move_position_to(View* v, const GridPosition& position, int32_t mode) {
  if (!make_current(v)) return;
  Selection& s = m_selections[selection_index(m_current_view)];
  const bool rectangle = s.mode == kSelectionRectangle;
  if (!rectangle && mode == kSelectionRectangle) {
    // The main range is copied before clear_all wipes it and becomes the first pair of corners.
    // The mode is set last because clear puts it back to stream; extend_to then moves the caret
    // corner.
    const SelectionRange main = s.main_range();
    clear_all();
    everywhere(Part::rectangle, main);
    set_mode_of_all(kSelectionRectangle);
  } else {
    if (rectangle && mode == kSelectionStream) {
      // All the ranges of the rectangle but the main one are about to vanish, so the whole
      // selection is redrawn while they are still known.
      invalidate(v, {position, position}, true);
      everywhere(Part::single_range, s.main_range());
    }
    if (mode != kSelectionNone) {
      set_mode_of_all(mode);
    } else if (!s.move_extends) {
      set_empty_selection(v, position);
      return;
    }
  }
  extend_to(v, position);
}

void SelectionHandler::clear_all() {
  for (Selection& s : m_selections) s.clear();
}

void SelectionHandler::set_mode_of_all(int32_t mode) {
  if (mode == kSelectionNone) return;  // a request for no mode is never stored
  for (Selection& s : m_selections) s.mode = mode;
}

void SelectionHandler::assign_selection(View* v, const Selection& given) {
  // Searched directly because view_index answers 0 for any view when there is no transformer.
  const int32_t registered = [&] {
    for (uint32_t i = 0; i < m_view_count; ++i)
      if (view(i) == v) return int32_t(i);
    return -1;
  }();
  if (registered < 0) return;
  const Selection other = given;  // given may be one of the handler's own
  invalidate(v, m_selections[selection_index(uint32_t(registered))].main_range(), true);
  make_current(v);
  m_selections[selection_index(m_current_view)] = other;
  if (m_transformer) {
    set_mode_of_all(other.mode);
    if (other.mode == kSelectionRectangle) {
      // Only the corners are passed on; the call at the end derives the ranges in each view.
      everywhere(Part::rectangle, other.rectangle);
    } else {
      for (uint32_t i = 0; i < m_view_count; ++i) {
        if (i == m_current_view) continue;
        Selection& target = m_selections[i];
        target.remove_all();
        for (uint32_t k = 0; k < other.count(); ++k) {
          SelectionRange transformed;
          m_transformer->transform_range(transformed, i, m_current_view, other.range(k));
          target.append(transformed);
        }
        // The ranges were appended in the same order, so the same index names the matching main
        // range.
        target.main = std::min(other.main, target.count() - 1);
      }
    }
  }
  rebuild_rectangles();
}

void SelectionHandler::add_dragged_range(View* v, const SelectionRange& range) {
  if (!make_current(v)) return;
  const SelectionRange kept = range;
  // Each step of a drag starts again from the ranges saved at its first step. After dragging to
  // 10-20 and back to 10-15, the ranges under 16-20 are whole again. The saved copy stays valid
  // until forget_saved_ranges or clear.
  const auto drag = [](Selection& s, const SelectionRange& r) {
    if (!s.saved_ranges_valid) {
      must(s.saved_ranges.copy_from(s));
    } else {
      must(s.copy_from(s.saved_ranges));
      if (s.count() == 0) s.append(SelectionRange{});
      s.main = std::min(s.main, s.count() - 1);
    }
    s.add_range(r);
    // add_range spared the range that was main before. Now the dragged range is main, so this
    // second pass cuts the former one.
    s.trim(s.main_range());
    s.saved_ranges_valid = true;
  };
  drag(m_selections[selection_index(m_current_view)], kept);
  if (!m_transformer) return;
  for (uint32_t i = 0; i < m_view_count; ++i) {
    if (i == m_current_view) continue;
    SelectionRange transformed;
    m_transformer->transform_range(transformed, i, m_current_view, kept);
    drag(m_selections[i], transformed);
  }
}

void SelectionHandler::forget_saved_ranges() {
  for (Selection& s : m_selections) {
    s.saved_ranges.release_blocks();
    s.saved_ranges_valid = false;
  }
}

void SelectionHandler::invalidate(View* v, const SelectionRange& range, bool whole) {
  int32_t from = -1;
  for (uint32_t i = 0; i < m_view_count; ++i)
    if (view(i) == v) from = int32_t(i);
  if (from < 0) return;
  for (uint32_t i = 0; i < m_view_count; ++i) {
    View* target = view(i);
    SelectionRange r = range;
    if (m_transformer && i != uint32_t(from)) m_transformer->transform_range(r, i, uint32_t(from), range);
    const Selection& s = m_selections[selection_index(i)];
    const SelectionRange& main = s.main_range();
    // A single range with an unmoved anchor needs only the span of the old and new main range. In
    // the other cases each stored range widens the span.
    const bool all = whole || s.count() > 1 || !(main.anchor == r.anchor) || s.mode == kSelectionRectangle;
    GridCoordinatePtr top, bottom;
    lower_to(top, r.start().coordinate);
    lower_to(top, main.start().coordinate);
    if (r.caret.coordinate) raise_to(bottom, target->moved_coordinate(r.caret.coordinate, 1, 1));
    raise_to(bottom, r.anchor.coordinate);
    raise_to(bottom, main.end().coordinate);
    if (all) {
      for (uint32_t k = 0; k < s.count(); ++k) {
        const SelectionRange& x = s.range(k);
        lower_to(top, x.caret.coordinate);
        lower_to(top, x.anchor.coordinate);
        if (x.caret.coordinate) raise_to(bottom, target->moved_coordinate(x.caret.coordinate, 1, 1));
        raise_to(bottom, x.anchor.coordinate);
      }
    }
    // The change is noted even when there are no coordinates or interactions to redraw with.
    target->add_pending_changes(View::kSelectionChanged);
    View::Interactions* interactions = target->interactions();
    if (interactions && top && bottom) {
      const wxRect rect = interactions->line_rect(int64_t(target->line_of_coordinate(top)),
                                                  int64_t(target->line_of_coordinate(bottom)));
      interactions->refresh_rect(rect);
    }
  }
}

void SelectionHandler::rebuild_rectangles() {
  for (uint32_t i = 0; i < m_selections.size(); ++i) {
    Selection& s = m_selections[i];
    View* v = view_of_selection(i);
    // Without both corners there is nothing to derive, and the ranges stay as they are.
    if (!v || s.mode != kSelectionRectangle || !s.rectangle.caret.coordinate || !s.rectangle.anchor.coordinate)
      continue;
    const View::SLineAndX c = v->line_and_x_of(v->visual_position_of(s.rectangle.caret));
    const View::SLineAndX a = v->line_and_x_of(v->visual_position_of(s.rectangle.anchor));
    // The corners may lie either way round; the left end of each line passes 1 to
    // coordinate_in_line and the right end 0.
    const bool caret_left = c.x < a.x;
    s.remove_all();
    for (uint64_t line = a.line;; line += c.line > a.line ? 1 : uint64_t(-1)) {
      SelectionRange r{v->coordinate_in_line(line, c.x, caret_left ? 1 : 0),
                       v->coordinate_in_line(line, a.x, caret_left ? 0 : 1)};
      s.append(r);
      if (line == c.line) break;
    }
    // The walk ends on the caret's line, so the last range is the main one.
    s.main = s.count() - 1;
  }
}

// --- SelectionLimitsSource ------------------------------------------------------------------------

SelectionLimitsSource::SelectionLimitsSource(View& view, const Selection& selection, const GridPosition& caret,
                                             uint32_t caret_kind)
    : m_selection(selection), m_caret_kind(caret_kind) {
  bool focused = false;
  SelectionHandler* handler = view.interactions() ? view.interactions()->selection_handler() : nullptr;
  if (handler) {
    // Focus in one view of the handler marks the limits as focused for all of them.
    for (uint32_t i = 0; i < handler->view_count() && !focused; ++i) focused = handler->view(i)->has_focus();
  } else {
    focused = view.has_focus();
  }
  const uint32_t focus = focused ? kFocused : 0;
  const auto add = [&](const GridPosition& at, bool opens, bool closes, uint32_t kind) {
    SSelectionLimit limit;
    limit.position = at;
    limit.limit.info.kind = kind | focus;
    limit.limit.is_start = opens ? 1 : 0;
    limit.limit.is_end = closes ? 1 : 0;
    limit.limit.at = view.visual_position_of(at);
    m_limits.push_back(std::move(limit));
  };
  // A selection whose caret has no coordinate gives no range limits.
  if (selection.caret_coordinate()) {
    for (uint32_t i = 0; i < selection.count(); ++i) {
      const SelectionRange& r = selection.range(i);
      const bool empty = r.is_empty();
      // A range 10-20 gives a start at 10 and an end at 20; an empty one gives a single limit that
      // is both.
      add(r.start(), true, empty, kRangeKind);
      if (!empty) add(r.end(), false, true, kRangeKind);
    }
  }
  if (caret_kind == 1) add(caret, true, true, kCaretKind);
  // At one place starts come first, then limits that are both, then ends: for 5-10 and 10-15 the
  // second range opens before the first closes. The stable sort leaves equal limits in the order
  // they were added.
  const auto rank = [](const SSelectionLimit& l) { return l.limit.is_end ? (l.limit.is_start ? 1 : 2) : 0; };
  std::stable_sort(m_limits.begin(), m_limits.end(), [&](const SSelectionLimit& x, const SSelectionLimit& y) {
    if (x.limit.at.value != y.limit.at.value) return x.limit.at.value < y.limit.at.value;
    return rank(x) < rank(y);
  });
}

// Each limit is handed out once; at the end out is left untouched.
bool SelectionLimitsSource::next(Qel::Text::SAnnotationLimit& out) {
  if (m_cursor >= m_limits.size()) return false;
  out = m_limits[m_cursor++].limit;
  return true;
}

}  // namespace VqBinary
