#pragma once
// The shapes a text view draws under or over its text for an annotation,
// beyond plain background colours: hatching over filler and folded
// stretches, a one-pixel marker bar at a position, and the text-attached and
// border objects (which draw nothing in this system).
//
// The annotations presenter creates an object at a limit, takes one
// reference into its under-text or over-text list, gives it the limit and
// the style, feeds it the line pieces its annotation covers while it is
// open, and finishes every object once per computation; the view then asks
// the objects to draw any number of times until the next computation.
#include <cstdint>
#include <vector>

#include <wx/gdicmn.h>

#include "diff/presentation/txt_annotation_style.h"
#include "diff/presentation/txt_line_orderer.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

class wxDC;

namespace Qel::Text {

// Reference counted (interlocked, from 0: the first holder takes a
// reference).
class AnnotationGraphicObject : public Qel::RefCounted<AnnotationGraphicObject> {
 public:
  virtual void add_reference() const { ref_add(); }
  // True when this release deleted the object.
  virtual bool release() const { return ref_release(); }
  virtual ~AnnotationGraphicObject() = default;

  // The rectangle the object covers.
  virtual void get_bounds(wxRect& out) const = 0;
  // Whether the point is on the object, and which part (out only then).
  virtual bool hit_test(const wxPoint& point, int& part) const = 0;
  virtual void draw(wxDC& dc) const = 0;
  virtual void add_piece(const TextLineOrderer::SVisualRange& piece) = 0;
  virtual void finish() = 0;
  virtual void set_style(const SAnnotationStyle& style) = 0;
  virtual void set_limit(const SAnnotationLimit& limit) { m_limit = limit; }
  virtual const SAnnotationLimit& get_limit() const { return m_limit; }
  // The style of the base part: only the hatching object stores its style
  // there, the others keep a copy of their own and answer a default style.
  virtual const SAnnotationStyle& get_style() const { return m_style; }

  int32_t reference_count() const { return ref_load(); }

 protected:
  AnnotationGraphicObject() = default;
  SAnnotationStyle m_style;

 private:
  SAnnotationLimit m_limit;
};

using AnnotationGraphicObjectPtr = QelSmartPtr<AnnotationGraphicObject>;

// Diagonal hatching of every piece's background rectangle, 10 pixels apart,
// in the style's line colour: one way (kind 0x0008, or both bits), or both
// ways (kind 0x8000 alone).
class HatchingGraphicObject final : public AnnotationGraphicObject {
 public:
  static constexpr int kSpacing = 10;
  static constexpr int kPhase = 0;

  void get_bounds(wxRect& out) const override { out = m_bounds; }
  bool hit_test(const wxPoint&, int&) const override { return false; }
  void draw(wxDC& dc) const override;
  void add_piece(const TextLineOrderer::SVisualRange& piece) override { m_rects.push_back(piece.background); }
  void finish() override {}
  void set_style(const SAnnotationStyle& style) override;

  uint32_t hatch_kind() const { return m_kind; }
  const std::vector<wxRect>& rects() const { return m_rects; }

  // The lines that hatch r one way (towards the lower right, or the lower
  // left), clipped to r, as DrawLine gets them: from (x1, y1) to (x2, y2).
  struct SLine {
    int x1, y1, x2, y2;
    friend bool operator==(const SLine&, const SLine&) = default;
  };
  static std::vector<SLine> hatch_lines(const wxRect& r, bool towards_lower_right, int spacing = kSpacing,
                                        int phase = kPhase);

 private:
  uint32_t m_kind = 0;
  wxRect m_bounds;
  std::vector<wxRect> m_rects;
};

// A one-pixel bar at the limit's position, with an optional one-pixel line
// along the bar's top or bottom towards the start (0x2000) or the end
// (0x1000) of the line.
class MarkerGraphicObject final : public AnnotationGraphicObject {
 public:
  // 1 on the bar, 2 on the line.
  static constexpr int kPartBar = 1;
  static constexpr int kPartLine = 2;

  void get_bounds(wxRect& out) const override;
  bool hit_test(const wxPoint& point, int& part) const override;
  void draw(wxDC& dc) const override;
  // The bar becomes the piece's items rectangle.
  void add_piece(const TextLineOrderer::SVisualRange& piece) override { m_bar = piece.items; }
  void finish() override;
  void set_style(const SAnnotationStyle& style) override { m_own_style = style; }

  // The horizontal extent of the marker's line: left, and right exclusive.
  void set_line_extent(int32_t left, int32_t right) {
    m_extent_left = left;
    m_extent_right = right;
  }
  const wxRect& bar() const { return m_bar; }
  const wxRect& line() const { return m_line; }
  const SAnnotationStyle& own_style() const { return m_own_style; }

 private:
  SAnnotationStyle m_own_style;
  wxRect m_bar;
  wxRect m_line;
  int32_t m_extent_left = 0;
  int32_t m_extent_right = 0;
};

// The objects that keep their own style and an empty bounding rectangle,
// take no pieces and are never hit.
class StyledGraphicObject : public AnnotationGraphicObject {
 public:
  void get_bounds(wxRect& out) const override { out = m_bounds; }
  bool hit_test(const wxPoint&, int&) const override { return false; }
  void add_piece(const TextLineOrderer::SVisualRange&) override {}
  void finish() override {}
  void set_style(const SAnnotationStyle& style) override { m_own_style = style; }
  const SAnnotationStyle& own_style() const { return m_own_style; }

 protected:
  SAnnotationStyle m_own_style;

 private:
  wxRect m_bounds;
};

// Attached to the text of its annotation; draws nothing in this system.
class TextAttachedGraphicObject final : public StyledGraphicObject {
 public:
  void draw(wxDC&) const override {}
};

// A border in the line colour: selects its pen and solid brush on the
// device context and draws nothing.
class BorderGraphicObject final : public StyledGraphicObject {
 public:
  void draw(wxDC& dc) const override;
};

}  // namespace Qel::Text
