#pragma once
// The hexadecimal editor's window of shown lines: the presentation cache the
// views read, and the grid that fills it from an annotation provider.
//
// Only the N visible lines are laid out. The top offset T is the visual item
// position of the first item of the first cached line; it is kept as an
// anchor coordinate of the provider plus a delta, so that inserting or
// removing data before it moves the top with the bytes it was showing. Lines
// are aligned on T: absolute line k starts at visual item k * B - phase,
// phase = (-T) mod B, and the first cached line is ceil(T / B). Each shown
// item is 16 bits (the byte, "beyond the end", "placeholder").
//
// Provider and data events only set dirty flags; `refresh` recomputes the
// window once (a full rebuild, or only the changeable annotations). The grid
// raises no errors of its own: a provider's error (a short read) leaves the
// rebuild and the flags cleared, and the grid keeps the window it had.
// Everything runs on the GUI thread.
#include <cstdint>
#include <vector>

#include "diff/presentation/txt_annotation_limits.h"
#include "diff/presentation/txt_providers.h"
#include "foundation/core/qel_smart_ptr.h"

namespace VqBinary {

// Lines aligned on the top T: negated_top = -T (two's complement) and B.
// The line of a visual item p at or after T, counted from the first cached
// line, is (p + negated_top) / B in wrapping unsigned arithmetic. The phase
// is the least non-negative remainder of -T modulo B, which is
// (B - (0 - negated_top) % B) % B; negated_top % B is not it when B does not
// divide 2^64 (B = 13, T = 26: 3 instead of 0). PresentationGrid::phase()
// gives it for the current top.
struct SLineAlignment {
  uint64_t negated_top = 0;
  uint64_t bytes_per_line = 1;
  friend bool operator==(const SLineAlignment&, const SLineAlignment&) = default;
};

class PresentationGrid;

// A place that the views and the selection keep: a permanent coordinate of
// the provider and a character index inside the cell. Counted; the last
// holder deletes it.
class GridCoordinate final : public Qel::Text::PermanentVisualCoordinate {
 public:
  GridCoordinate(Qel::Text::VisualCoordinatePtr held, uint32_t character) : m_character(character), m_held(std::move(held)) {}

  uint32_t character() const { return m_character; }
  const Qel::Text::VisualCoordinatePtr& held() const { return m_held; }

  // The held coordinate's data position.
  uint64_t get_position() const override { return m_held->get_position(); }
  // The held coordinates' order; at one place, the character indexes as
  // unsigned numbers. Another kind of coordinate compares with the held one.
  int compare(const Qel::Text::PermanentVisualCoordinate& other) const override;

 private:
  uint32_t m_character;
  Qel::Text::VisualCoordinatePtr m_held;

  wxDECLARE_ABSTRACT_CLASS(GridCoordinate);
};

using GridCoordinatePtr = QelSmartPtr<GridCoordinate>;

// Order of counted coordinates: an empty pointer before every coordinate,
// two empty pointers equal; -1, 0 or 1.
int compare_coordinates(const GridCoordinatePtr& a, const GridCoordinatePtr& b);

// What the views see of the cached window. Line numbers are absolute.
class PresentationCache {
 public:
  virtual ~PresentationCache() = default;
  // 1 ceil(T / B); 2 first_line + N; 3 end_line - first_line; 4 the lines
  // that hold the provider's L visual items: ceil((L + phase) / B), 0 for no
  // item (ceil(L / B) when the lines start at 0; with a phase the last items
  // lie one line further).
  virtual uint64_t first_line() = 0;
  virtual uint64_t end_line() = 0;
  virtual uint64_t line_count() { return end_line() - first_line(); }
  virtual uint64_t total_lines() = 0;
  // 5 makes that line the first cached one.
  virtual void scroll_to_line(uint64_t line) = 0;
  // 6 and 7.
  virtual GridCoordinatePtr make_coordinate_from_index(int64_t index) = 0;
  virtual GridCoordinatePtr make_coordinate(uint64_t data_position, int32_t mode, uint8_t select_start) = 0;
  // 8 brings the cached window up to date (force: rebuild whatever the flags).
  virtual void refresh(bool force) = 0;
  // 9 to 11.
  virtual SLineAlignment line_alignment() = 0;
  virtual Qel::Text::SVisualPosition cached_visual_start() = 0;
  virtual Qel::Text::SVisualPosition cached_visual_end() = 0;

  void scroll_by_lines(int64_t n) { scroll_to_line(first_line() + uint64_t(n)); }
};

class PresentationGrid final : public PresentationCache,
                               public Qel::Text::DataProvider::DataEvents,
                               public Qel::Text::AnnotationProvider::AnnotationsEvents {
 public:
  // One shown item: the byte in bits 0-7 (data items only).
  using Item = uint16_t;
  static constexpr Item kBeyondEnd = 0x100;   // past the end of the presented items
  static constexpr Item kPlaceholder = 0x200;  // a placed item with no byte behind it
  static constexpr uint64_t kNoData = ~uint64_t(0);
  using Coordinate = GridCoordinate;
  using CoordinatePtr = GridCoordinatePtr;

  struct Line {
    // The data position of the line's first real byte (kNoData: none).
    uint64_t data_position = kNoData;
    // Index of the line's first item in the items array.
    uint32_t first_item = ~uint32_t(0);
  };

  // The grid's one listener; every notification does nothing here but
  // range_changed, which calls layout_changed.
  class GridEvents {
   public:
    virtual ~GridEvents() = default;
    // A rebuild finished.
    virtual void grid_rebuilt() {}
    // Part of the presentation changed.
    virtual void range_changed(uint64_t /*position*/, uint64_t /*removed*/, uint64_t /*inserted*/) { layout_changed(); }
    // The top offset, the bytes per line or the line count changed.
    virtual void layout_changed() {}
    // A rebuild met another placement result than the previous one.
    virtual void placement_changed() {}
    // Never raised by the grid.
    virtual void notify_changed() {}
  };

  PresentationGrid();
  // The owner detaches its providers first; the grid's own ones it leaves.
  ~PresentationGrid() override;
  PresentationGrid(const PresentationGrid&) = delete;
  PresentationGrid& operator=(const PresentationGrid&) = delete;

  uint64_t first_line() override;
  uint64_t end_line() override;
  uint64_t line_count() override { return m_line_count; }
  uint64_t total_lines() override;
  void scroll_to_line(uint64_t line) override;
  GridCoordinatePtr make_coordinate_from_index(int64_t index) override;
  // The position is clamped to the data length; the provider places it with
  // the two arguments as given. Character index 0.
  GridCoordinatePtr make_coordinate(uint64_t data_position, int32_t mode, uint8_t select_start) override;
  void refresh(bool force) override;
  SLineAlignment line_alignment() override { return m_alignment; }
  Qel::Text::SVisualPosition cached_visual_start() override;
  Qel::Text::SVisualPosition cached_visual_end() override;
  // The twelfth operation: the provider's coordinate from per-file positions.
  virtual GridCoordinatePtr make_coordinate_from_positions(const Qel::Text::PlacementProvider::FilePositions& positions);

  // A splice of the data: placement changed, layout changed too when the
  // length changed; then range_changed.
  void on_data_spliced(uint64_t position, uint64_t removed, uint64_t inserted);
  // Only the changeable annotations (annotations_only) or the placement
  // changed; then range_changed(position, length, length).
  void on_annotations_changed(uint64_t position, uint64_t length, bool annotations_only);
  void data_changed(uint64_t start, uint64_t length, uint64_t new_length) override {
    on_data_spliced(start, length, new_length);
  }
  void annotations_changed(uint64_t position, uint64_t length, bool volatile_only) override {
    on_annotations_changed(position, length, volatile_only);
  }

  // Moves both listener parts to the provider (null: the grid's own
  // provider over its own empty data), drops the anchor, then
  // set_top_offset(0). Attached providers outlive their attachment.
  void set_annotation_provider(Qel::Text::AnnotationProvider* provider);
  // Shows that data through the grid's own provider (null: empty data).
  void set_data_provider(Qel::Text::DataProvider* data);
  // Clamped to [0, start of the last line]; the top then equals the request
  // even where the provider's anchor stands elsewhere. The same top again
  // changes nothing.
  void set_top_offset(int64_t requested);
  int64_t top_offset();
  // Scrolls to the line, centred: floor(N / 2) lines above it (never before 0).
  void scroll_to_line_centred(uint64_t line, bool centre);
  // B (0 counts as 1) and N; a new value marks the layout changed.
  void set_bytes_per_line(uint32_t bytes);
  void set_line_count(uint32_t lines);
  void mark_annotations_changed() { m_annotations_changed = true; }
  // Null: the grid's own listener, which does nothing.
  void set_grid_events(GridEvents* events) { m_events = events ? events : &m_no_events; }

  uint32_t bytes_per_line() const { return m_bytes_per_line; }
  uint32_t visible_lines() const { return m_line_count; }
  const std::vector<Item>& items() const { return m_items; }
  const std::vector<Line>& lines() const { return m_lines; }
  const std::vector<Qel::Text::SPresentedItems>& presented_runs() const { return m_runs; }
  // Set 0 (with the placement) and set 1 (the changeable annotations).
  const std::vector<Qel::Text::SAnnotationLimit>& placement_limits() const { return m_set0; }
  const std::vector<Qel::Text::SAnnotationLimit>& changeable_limits() const { return m_set1; }
  Qel::Text::AnnotationProvider* annotation_provider() const { return m_provider; }
  Qel::Text::DataProvider* data_provider() const { return m_provider->get_data_provider(); }

  bool layout_dirty() const { return m_layout_changed; }
  bool placement_dirty() const { return m_placement_changed; }
  bool annotations_dirty() const { return m_annotations_changed; }

  void rebuild();
  void recollect_annotations();

  // (-T) mod B as a mathematical remainder: for a B that does not divide
  // 2^64 (a width-fitted line of 13) it is not the remainder of the
  // alignment's 64-bit negated top.
  uint64_t phase() { return (m_bytes_per_line - top() % m_bytes_per_line) % m_bytes_per_line; }

 private:
  uint64_t top() { return uint64_t(top_offset()); }

  Qel::Text::NoDataProvider m_no_data;
  Qel::Text::NoAnnotationProvider m_no_annotations{&m_no_data};
  GridEvents m_no_events;
  GridEvents* m_events = &m_no_events;
  Qel::Text::AnnotationProvider* m_provider = nullptr;

  Qel::Text::VisualCoordinatePtr m_anchor;
  int64_t m_delta = 0;
  SLineAlignment m_alignment;
  uint32_t m_bytes_per_line = 1;
  uint32_t m_line_count = 0;

  std::vector<Item> m_items;
  std::vector<Line> m_lines;
  std::vector<Qel::Text::SPresentedItems> m_runs;
  std::vector<Qel::Text::SAnnotationLimit> m_set0;
  std::vector<Qel::Text::SAnnotationLimit> m_set1;
  int32_t m_placement_result = 0;

  bool m_layout_changed = false;
  bool m_placement_changed = false;
  bool m_annotations_changed = false;
};

}  // namespace VqBinary
