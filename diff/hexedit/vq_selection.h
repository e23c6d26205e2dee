#pragma once
// Positions and selections of the hexadecimal editor's column views.
//
// A `GridPosition` is a counted grid coordinate plus a virtual offset. A
// `Selection` is one or more ranges of positions, one of them the main range
// (its caret is where the caret is drawn); it is never empty. The two columns
// of one editor show the same bytes in different units: one counted
// `SelectionHandler` keeps a selection per view and writes every change made
// in one view, converted by a `Transformer`, into the others ("everywhere").
// Without a transformer every view shares selection 0. The handler repaints
// exactly the lines a change touches through each view's interactions and
// marks the view's pending flag 2. `SelectionLimitsSource` turns a selection
// and the caret into the ordered annotation limits the column painter draws.
// GUI thread only; nothing is locked.
#include <array>
#include <cstdint>
#include <vector>

#include "diff/hexedit/vq_presentation_grid.h"
#include "diff/presentation/txt_annotation_limits.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"

namespace VqBinary {

class View;

// A position handed between views, interactions and selection. Order: an
// empty coordinate first, then the coordinates' order, then the virtual
// offset; a negative offset given becomes 0.
struct GridPosition {
  GridCoordinatePtr coordinate;
  int32_t virtual_offset = 0;

  GridPosition() = default;
  explicit GridPosition(GridCoordinatePtr c, int32_t offset = 0)
      : coordinate(std::move(c)), virtual_offset(offset < 0 ? 0 : offset) {}

  bool has_coordinate() const { return bool(coordinate); }
  // -1, 0 or 1.
  static int compare(const GridPosition& a, const GridPosition& b);
  friend bool operator==(const GridPosition& a, const GridPosition& b) { return compare(a, b) == 0; }
  friend bool operator<(const GridPosition& a, const GridPosition& b) { return compare(a, b) < 0; }
};

// Caret (the end that moves) and anchor; either may come first.
struct SelectionRange {
  GridPosition caret;
  GridPosition anchor;

  bool is_empty() const { return caret == anchor; }
  const GridPosition& start() const { return anchor < caret ? anchor : caret; }
  const GridPosition& end() const { return anchor < caret ? caret : anchor; }
  // (caret = start, anchor = end).
  SelectionRange ordered() const { return {start(), end()}; }
  friend bool operator==(const SelectionRange& a, const SelectionRange& b) {
    return a.caret == b.caret && a.anchor == b.anchor;
  }
};

enum SelectionMode : int32_t { kSelectionNone = 0, kSelectionStream = 1, kSelectionRectangle = 3 };

// The ranges (this comb, in order) and the state of one view's selection.
// Allocation failures raise QelError QEL_ERR_NO_MEMORY.
class Selection : public CombStorage<SelectionRange> {
 public:
  Selection() { clear(); }
  Selection(const Selection& other) : Selection() { *this = other; }
  Selection(Selection&& other);
  Selection& operator=(const Selection& other);
  // The source is left cleared.
  Selection& operator=(Selection&& other);

  // The copy of the ranges taken when a drag over several ranges began.
  CombStorage<SelectionRange> saved_ranges;
  uint32_t main = 0;
  // A plain caret movement extends the selection instead of collapsing it.
  bool move_extends = false;
  bool saved_ranges_valid = false;
  int32_t mode = kSelectionStream;
  // Rectangle mode: caret = the caret corner, anchor = the anchor corner.
  SelectionRange rectangle;

  const SelectionRange& range(uint32_t index) const { return *get(index); }
  SelectionRange& range(uint32_t index) { return *item(index); }
  const SelectionRange& main_range() const { return range(main); }
  SelectionRange& main_range() { return range(main); }
  const GridCoordinatePtr& caret_coordinate() const { return main_range().caret.coordinate; }

  // Every range has caret equal to anchor.
  bool is_empty() const;
  // One range of two empty positions, main 0, stream mode, nothing saved,
  // move_extends off, rectangle empty.
  void clear();
  void set_single_range(const SelectionRange& r);
  // trim (r), then r appended and made main.
  void add_range(const SelectionRange& r);
  // Cut to count ranges (main lowered into them), or grown with the filler
  // as add_range does. A selection keeps one range at least.
  void resize(uint32_t count, const SelectionRange& filler);
  // Cuts every range but the main one out of r (see the definition).
  void trim(const SelectionRange& r);
  // The smallest (caret = start, anchor = end) holding every end.
  SelectionRange bounds() const;
  // bounds in rectangle mode, else the main range ordered.
  SelectionRange main_or_bounds() const;

  // Removes range index; main follows the main range.
  void remove_range(uint32_t index);
  void append(const SelectionRange& r);
  // Every range removed (the invariant is the caller's to restore).
  void remove_all();
};

class SelectionHandler : public Qel::RefCounted<SelectionHandler> {
 public:
  class Transformer {
   public:
    virtual ~Transformer() = default;
    virtual void transform_position(GridPosition& out, uint32_t target, uint32_t source,
                                    const GridPosition& position) = 0;
    // The caret and the anchor through transform_position.
    virtual void transform_range(SelectionRange& out, uint32_t target, uint32_t source, const SelectionRange& range);
  };

  SelectionHandler() = default;
  virtual ~SelectionHandler() = default;
  SelectionHandler(const SelectionHandler&) = delete;
  SelectionHandler& operator=(const SelectionHandler&) = delete;

  void add_reference() const { ref_add(); }
  // True when this call deleted the handler.
  bool release() const { return ref_release(); }
  int32_t reference_count() const { return ref_load(); }

  void add_view(View* view);
  // Once, right after construction.
  void set_transformer(Transformer* transformer);
  Transformer* transformer() const { return m_transformer; }
  // 0 without a transformer; else the view's index, -1 for a stranger.
  int32_t view_index(const View* view) const;
  uint32_t view_count() const { return m_view_count; }
  View* view(uint32_t index) const { return index < 2 ? m_first_views[index] : m_more_views[index - 2]; }
  uint32_t selection_count() const { return uint32_t(m_selections.size()); }
  // A view the handler does not know raises QelError QEL_ERR_INCONSISTENT.
  Selection& selection_of(const View* view);
  Selection& selection_at(uint32_t index) { return m_selections[index]; }
  uint32_t current_view() const { return m_current_view; }

  void set_selection(View* view, const GridPosition& caret, const GridPosition& anchor);
  void extend_to(View* view, const GridPosition& position);
  void set_empty_selection(View* view, const GridPosition& position);
  void place_caret(View* view, const GridCoordinatePtr& coordinate);
  void move_position_to(View* view, const GridPosition& position, int32_t mode);
  void clear_all();
  void set_mode_of_all(int32_t mode);
  void assign_selection(View* view, const Selection& other);
  void add_dragged_range(View* view, const SelectionRange& range);
  void forget_saved_ranges();
  void invalidate(View* view, const SelectionRange& range, bool whole);
  void rebuild_rectangles();

 private:
  enum class Part { main_range, rectangle, single_range };
  // Makes the view current; false (nothing to do) for a stranger.
  bool make_current(const View* view);
  static void apply(Selection& s, Part part, const SelectionRange& value);
  // The value in the current view's selection, transformed in the others'.
  void everywhere(Part part, const SelectionRange& value);
  // The selection index of registered view i.
  uint32_t selection_index(uint32_t view) const { return m_transformer ? view : 0; }
  // The view whose geometry serves selection index i.
  View* view_of_selection(uint32_t index) const;

  Transformer* m_transformer = nullptr;
  // The first two views without allocation.
  std::array<View*, 2> m_first_views{};
  std::vector<View*> m_more_views;
  uint32_t m_view_count = 0;
  std::vector<Selection> m_selections = std::vector<Selection>(1);
  uint32_t m_current_view = 0;
};

class SelectionLimitsSource final : public Qel::OrderedSource<Qel::Text::SAnnotationLimit> {
 public:
  static constexpr uint32_t kRangeKind = 0x20;
  static constexpr uint32_t kCaretKind = 0x61;
  static constexpr uint32_t kFocused = 0x80;

  struct SSelectionLimit {
    GridPosition position;
    Qel::Text::SAnnotationLimit limit;
  };

  // caret_kind 0 draws no caret, 1 a caret limit at the caret position.
  SelectionLimitsSource(View& view, const Selection& selection, const GridPosition& caret, uint32_t caret_kind);
  bool next(Qel::Text::SAnnotationLimit& out) override;
  const std::vector<SSelectionLimit>& limits() const { return m_limits; }

 private:
  const Selection& m_selection;
  uint32_t m_caret_kind;
  std::vector<SSelectionLimit> m_limits;
  uint32_t m_cursor = 0;
};

}  // namespace VqBinary
