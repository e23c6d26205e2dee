/*
 * Works out the geometry of hatchings and markers and paints it through a wxDC. Hatching lines are
 * computed anew for each rectangle at every draw, clipped in floating point and rounded to pixels.
 * A marker is settled by `finish`, once its piece, style and line extent are known; its bounds,
 * hit test and drawing all read the two rectangles left by that call.
 */
#include "diff/gui/txt_graphic_objects.h"

#include <wx/brush.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/pen.h>

namespace Qel::Text {

namespace {

// The colour made opaque.
wxColour opaque(const QelColour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

// Liang-Barsky clipping of the segment to [left, right] x [top, bottom] in
// single precision: false when nothing of it lies inside (a corner touch
// included).
bool clip_segment(float& x1, float& y1, float& x2, float& y2, float left, float top, float right, float bottom) {
  // The part inside is kept as the parameter range t0 to t1. For (-5, 0)-(5, 10) in a 10 by 10 box
  // at the origin the left edge raises t0 to 0.5 and t1 stays 1, leaving (0, 5)-(5, 10).
  const float dx = x2 - x1, dy = y2 - y1;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
  float t0 = 0.0f, t1 = 1.0f;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0f) {
      if (q[i] < 0.0f) return false;
      continue;
    }
    const float r = q[i] / p[i];
    // With a negative p the segment enters across this edge, which can only raise t0; with a
    // positive one it leaves, which can only lower t1.
    if (p[i] < 0.0f) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
  }
  // A touch at one point leaves nothing to draw.
  if (t0 >= t1) return false;
  const float ax = x1 + t0 * dx, ay = y1 + t0 * dy;
  const float bx = x1 + t1 * dx, by = y1 + t1 * dy;
  x1 = ax;
  y1 = ay;
  x2 = bx;
  y2 = by;
  return true;
}

// Rounded by adding one half and truncating toward zero.
int rounded(float v) { return int(v + 0.5f); }

}  // namespace

void HatchingGraphicObject::set_style(const SAnnotationStyle& style) {
  m_style = style;
  m_kind = style.flags & AnnotationFlags::kHatchKind;
}

std::vector<HatchingGraphicObject::SLine> HatchingGraphicObject::hatch_lines(const wxRect& r, bool towards_lower_right,
                                                                             int spacing, int phase) {
  std::vector<SLine> lines;
  if (r.width <= 0 || r.height <= 0 || spacing <= 0) return lines;
  const int64_t h = r.height;
  // Lines towards the lower right may start up to h left of the rectangle, the others up to h
  // right of it. For the former, x - y equals the phase plus a multiple of the spacing: a 10 by 10
  // rectangle at (0, 3) with spacing 4 and phase 0 starts at -10 + 13 % 4 = -9, and -9 - 3 = -12.
  const int64_t box_left = towards_lower_right ? int64_t(r.x) - h : int64_t(r.x);
  const int64_t box_right = box_left + (int64_t(r.width) + h + 1) - 1;
  const float left = float(r.x), top = float(r.y);
  const float right = float(int64_t(r.x) + r.width), bottom = float(int64_t(r.y) + r.height);
  // The remainder takes the dividend's sign (C++ %), so lines of stacked
  // rectangles continue one pattern.
  for (int64_t x = box_left + (int64_t(phase) + r.y - box_left) % spacing; x <= box_right; x += spacing) {
    float x1 = float(x), y1 = top;
    float x2 = float(towards_lower_right ? x + h : x - h), y2 = bottom;
    if (!clip_segment(x1, y1, x2, y2, left, top, right, bottom)) continue;
    lines.push_back(SLine{rounded(x1), rounded(y1), rounded(x2), rounded(y2)});
  }
  return lines;
}

void HatchingGraphicObject::draw(wxDC& dc) const {
  dc.SetPen(wxPen(opaque(m_style.line), 1, wxPENSTYLE_SOLID));
  const bool cross = m_kind == AnnotationFlags::kCrossHatch;
  for (const wxRect& r : m_rects) {
    for (const SLine& l : hatch_lines(r, true)) dc.DrawLine(l.x1, l.y1, l.x2, l.y2);
    if (cross)
      for (const SLine& l : hatch_lines(r, false)) dc.DrawLine(l.x1, l.y1, l.x2, l.y2);
  }
}

void MarkerGraphicObject::finish() {
  // Set first, because GetRight below depends on the width.
  m_bar.width = 1;
  const uint32_t flags = m_own_style.flags;
  m_line = wxRect();
  if (!(flags & (AnnotationFlags::kMarkerLineBefore | AnnotationFlags::kMarkerLineAfter))) return;
  m_line.height = 1;
  m_line.y = (flags & AnnotationFlags::kMarkerLineAtTop) ? m_bar.GetTop() : m_bar.GetBottom();
  int64_t from, to;  // inclusive
  // The line before the bar wins when both flags are set. With an extent of 0 to 800 and the bar
  // at 300 it covers 0 to 299, and the line after would cover 301 to 799. A bar at the very edge
  // leaves width 0, an empty line.
  if (flags & AnnotationFlags::kMarkerLineBefore) {
    from = m_extent_left;
    to = int64_t(m_bar.GetLeft()) - 1;
  } else {
    from = int64_t(m_bar.GetRight()) + 1;
    to = int64_t(m_extent_right) - 1;
  }
  m_line.x = int(from);
  m_line.width = to >= from ? int(to - from + 1) : 0;
}

void MarkerGraphicObject::get_bounds(wxRect& out) const {
  // An empty rectangle still has a position, so it is kept out of the union.
  if (m_line.IsEmpty())
    out = m_bar;
  else if (m_bar.IsEmpty())
    out = m_line;
  else
    out = m_bar.Union(m_line);
}

bool MarkerGraphicObject::hit_test(const wxPoint& point, int& part) const {
  // `part` is written only on a hit.
  if (m_bar.Contains(point)) {
    part = kPartBar;
    return true;
  }
  if (m_line.Contains(point)) {
    part = kPartLine;
    return true;
  }
  return false;
}

void MarkerGraphicObject::draw(wxDC& dc) const {
  const wxColour colour = opaque(m_own_style.line);
  dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
  dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
  // An empty rectangle (a marker that got no piece) draws nothing.
  if (!m_bar.IsEmpty()) dc.DrawRectangle(m_bar);
  if (!m_line.IsEmpty()) dc.DrawRectangle(m_line);
}

void BorderGraphicObject::draw(wxDC& dc) const {
  const wxColour colour = opaque(m_own_style.line);
  dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
  dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
}

}  // namespace Qel::Text
