#pragma once
// What a text view paints for the annotations of its visible lines: per line
// background colour rectangles and margin annotations, and two lists of
// graphic objects (under and over the text).
//
// A pure computation over what the owner view supplies: a line orderer with
// the view's pixel geometry, a colorizer that styles each limit, the
// presented items of the visible range and two arrays of limits sorted by
// position. `present` walks the limits of every source merged in position
// order (equal positions: the first array, the second, then the presented
// items), colours the span between one processed limit and the next with the
// content colour of the layers at that point, starts lines with a lead
// rectangle and ends them with a tail filler in the lead/tail colour, and
// opens graphic objects that then receive the pieces of their annotation.
// The results stay until the next computation, which only a stale presenter
// makes. Runs in the GUI thread.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "diff/gui/txt_graphic_objects.h"
#include "diff/presentation/txt_annotation_style.h"
#include "diff/presentation/txt_line_orderer.h"
#include "diff/presentation/txt_providers.h"

class wxDC;

namespace Qel::Text {

class AnnotationsAndBackgroundPresenter {
 public:
  // Kind words of the limits the presenter makes itself.
  static constexpr uint32_t kPresentedItemKind = uint32_t(-1);
  static constexpr uint32_t kClosingLimitKind = 35;
  // The overlay layer: one layer (id 0) of 4 slots.
  static constexpr int32_t kOverlaySlots = 4;

  struct SColourRect {
    wxRect rect;
    QelColour colour;
  };
  // A change of text colour along a line; this presenter keeps the array
  // empty and records only each line's start index in it.
  struct STextColourChg {
    SVisualPosition at;
    QelColour colour;
  };
  // Where line i's items start in each output array (its items run up to
  // entry i + 1's), and its content end x: for left-to-right lines the
  // right edge + 1 of its last colour rectangle so far, else its left edge.
  struct SStarts {
    uint32_t first_colour_rect = 0;
    uint32_t first_text_colour_chg = 0;
    uint32_t first_margin_annotation = 0;
    int32_t content_end_x = 0;
  };
  // The first margin annotation of each entry of the starts (lines + 1).
  class MarginStarts {
   public:
    explicit MarginStarts(const std::vector<SStarts>& starts) : m_starts(starts) {}
    uint32_t count() const { return uint32_t(m_starts.size()); }
    uint32_t item(uint32_t index) const { return m_starts[index].first_margin_annotation; }

   private:
    const std::vector<SStarts>& m_starts;
  };

  AnnotationsAndBackgroundPresenter();
  ~AnnotationsAndBackgroundPresenter();
  AnnotationsAndBackgroundPresenter(const AnnotationsAndBackgroundPresenter&) = delete;
  AnnotationsAndBackgroundPresenter& operator=(const AnnotationsAndBackgroundPresenter&) = delete;

  // Neither is owned; both are needed before `present`.
  void set_line_orderer(TextLineOrderer* orderer) { m_orderer = orderer; }
  // Also gives the colorizer's layer parameters to both background layers.
  void set_colorizer(AnnotationProvider::Colorizer* colorizer);
  // The line of item p is (p + origin) / items_per_line (unsigned). Sets the
  // stale flag only when a value changes; items per line is at least 1 (a
  // settings file may say 0).
  void set_geometry(int64_t origin, uint64_t items_per_line);
  int64_t origin() const { return m_origin; }
  uint64_t items_per_line() const { return m_items_per_line; }

  // Set by the owner when what the view shows changed; a new presenter is
  // stale.
  void set_stale(bool stale = true) { m_stale = stale; }
  bool is_stale() const { return m_stale; }

  // Rebuilds every output for `lines` lines from item `first` when stale
  // (else does nothing): `items` are the presented items from `first` on,
  // limits_a and limits_b are sorted by position. QEL_ERR_INCONSISTENT
  // "AnnotationsAndBackgroundPresenter called before being set up" without
  // an orderer or a colorizer (the presenter stays stale). When a
  // collaborator throws, the outputs are partial and the presenter stays
  // stale.
  void present(uint64_t first, uint64_t lines, std::span<const SPresentedItems> items,
               std::span<const SAnnotationLimit> limits_a, std::span<const SAnnotationLimit> limits_b);

  // The colour rectangles of a line (none for a line beyond the last).
  std::span<const SColourRect> get_line_colour_rects(uint64_t line) const;
  const std::vector<SColourRect>& colour_rects() const { return m_colour_rects; }
  const std::vector<STextColourChg>& text_colour_changes() const { return m_text_colour_changes; }
  const std::vector<SMarginAnnotation>& margin_annotations() const { return m_margins; }
  const std::vector<SStarts>& starts() const { return m_starts; }
  MarginStarts margin_starts() const { return MarginStarts(m_starts); }
  const std::vector<AnnotationGraphicObjectPtr>& get_graphic_objects(bool under_text) const {
    return under_text ? m_under_text : m_over_text;
  }
  void draw_graphic_objects(bool under_text, wxDC& dc) const;

  const ColourLayer& content_layer() const { return m_content; }
  const ColourLayer& lead_tail_layer() const { return m_lead_tail; }
  const ColourLayer& overlay_layer() const { return m_overlay; }

 private:
  class Computation;

  std::vector<SColourRect> m_colour_rects;
  std::vector<STextColourChg> m_text_colour_changes;
  std::vector<SMarginAnnotation> m_margins;
  std::vector<SStarts> m_starts;
  std::vector<AnnotationGraphicObjectPtr> m_under_text;
  std::vector<AnnotationGraphicObjectPtr> m_over_text;
  // Kept between computations so that a computation only empties it.
  std::vector<TextLineOrderer::SVisualRange> m_pieces;
  std::vector<std::pair<SAnnotationInfo, AnnotationGraphicObject*>> m_open;

  bool m_stale = true;
  int64_t m_origin = 0;
  uint64_t m_items_per_line = 1;
  TextLineOrderer* m_orderer = nullptr;
  AnnotationProvider::Colorizer* m_colorizer = nullptr;
  ColourLayer m_content;
  ColourLayer m_lead_tail;
  ColourLayer m_overlay;
};

}  // namespace Qel::Text
