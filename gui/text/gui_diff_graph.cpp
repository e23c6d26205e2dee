/*
 * Draws where the differences of text panes lie, either as marks along one pane's scroll track or
 * as bands joining two panes, and turns a click on the track into a jump. Each paint asks the
 * coordinator afresh for groups and line counts, and the rules functions turn lines into pixels.
 * Painting and clicking share bar_rectangle, so a click lands on the line whose mark is drawn
 * there. The kind chooses between the two drawings, and without a coordinator nothing is drawn or
 * moved.
 */
#include "gui/text/gui_diff_graph.h"

#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <vector>

#include "gui/coordinators/gui_viewer.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxDiffGraphFrame, wxPanel);

wxBEGIN_EVENT_TABLE(QxDiffGraphFrame, wxPanel)
  EVT_SIZE(QxDiffGraphFrame::on_size)
  EVT_PAINT(QxDiffGraphFrame::on_paint)
  EVT_LEFT_UP(QxDiffGraphFrame::on_left_up)
wxEND_EVENT_TABLE()

QxDiffGraphFrame::QxDiffGraphFrame() = default;

QxDiffGraphFrame::QxDiffGraphFrame(wxWindow* owner, wxWindow* parent, long style) : m_owner(owner) {
  // Without a parent no native window is made, and the caller has to call Create before using the
  // panel.
  if (parent) Create(parent, wxID_ANY, wxDefaultPosition, wxSize(10, -1), style, wxEmptyString);
}

QxDiffGraphFrame::QxDiffGraphFrame(const SDescriptor& descriptor, wxWindow* owner, wxWindow* parent, long style)
    : m_kind(descriptor.kind),
      m_pane(descriptor.pane),
      m_other_pane(descriptor.other_pane),
      m_coordinator(descriptor.coordinator),
      m_owner(owner) {
  Create(parent, wxID_ANY, wxDefaultPosition, wxSize(m_kind == kOverviewBar ? 10 : 20, -1), style, wxEmptyString);
  if (m_kind == kOverviewBar) SetCursor(wxCursor(wxCURSOR_HAND));
}

// Changes only what later paints and clicks read. The width and the cursor stay as the constructor
// chose them, and no repaint is asked for here.
void QxDiffGraphFrame::set_link(int32_t kind, int32_t pane, int32_t other_pane, QxDiffCoordinator* coordinator) {
  m_kind = kind;
  m_pane = pane;
  m_other_pane = other_pane;
  m_coordinator = coordinator;
}

void QxDiffGraphFrame::set_colours(const wxColour& line, const wxColour& changed, const wxColour& deleted,
                                   const wxColour& inserted) {
  m_colours[QxGraphColour::kLine] = line;
  m_colours[QxGraphColour::kChanged] = changed;
  m_colours[QxGraphColour::kDeleted] = deleted;
  m_colours[QxGraphColour::kInserted] = inserted;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
}

wxColour QxDiffGraphFrame::colour(int32_t index) const {
  // An index outside 0 to 3 gives black, so a caller may pass any value of the colour rules
  // without reading past the table.
  return index >= 0 && index < 4 ? m_colours[index] : *wxBLACK;
}

void QxDiffGraphFrame::views_scrolled() {
  // A band's place depends on how far both panes are scrolled, while a bar maps the whole length
  // of its pane, so scrolling leaves the bar as it is.
  if (m_kind == kLinkGraph) Refresh(true);
}

wxRect QxDiffGraphFrame::bar_rectangle() const {
  const wxSize client = GetClientSize();
  // wxWidgets returns -1 for a metric the platform lacks, and the maximum turns that into 0 so
  // that it cannot shift the rectangle.
  const int arrow = std::max(wxSystemSettings::GetMetric(wxSYS_VSCROLL_ARROW_Y, this), 0);
  const int edge = std::max(wxSystemSettings::GetMetric(wxSYS_EDGE_Y, this), 0);
  const int horizontal = std::max(wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this), 0);
  // Asked anew on each call, because the pane's horizontal scroll bar can come and go and takes
  // part in the rectangle.
  bool has_horizontal = false;
  if (m_coordinator && m_pane >= 0 && m_pane < 4)
    if (QxDiffViewer* viewer = m_coordinator->view(m_pane).viewer)
      has_horizontal = viewer->has_scroll_bar(QxDiffViewer::kHorizontalBar);
  const SQxGraphRect r =
      qx_graph_bar_rectangle(client.GetWidth(), client.GetHeight(), arrow, edge, horizontal, has_horizontal);
  return wxRect(int(r.x), int(r.y), int(r.width), int(r.height));
}

void QxDiffGraphFrame::on_size(wxSizeEvent& event) {
  Refresh(true);
  event.Skip();
}

void QxDiffGraphFrame::on_paint(wxPaintEvent&) {
  // The paint DC has to be created even when nothing is drawn. On Windows the area would otherwise
  // stay invalid and paint events would keep coming.
  wxPaintDC dc(this);
  ++m_paints;
  if (!m_coordinator) return;
  if (m_kind == kOverviewBar)
    paint_bar(dc);
  else if (m_kind == kLinkGraph)
    paint_links(dc);
}

void QxDiffGraphFrame::paint_bar(wxDC& dc) {
  // Also turns away the default pane 5, which stands for no pane.
  if (m_pane < 0 || m_pane > 3) return;
  // 1, 2.
  const int64_t lines = m_coordinator->get_pane_end(m_pane);
  const wxRect bar = bar_rectangle();
  dc.SetPen(*wxBLACK_PEN);
  const wxBrush brushes[4] = {wxBrush(m_colours[0]), wxBrush(m_colours[1]), wxBrush(m_colours[2]),
                              wxBrush(m_colours[3])};
  // 3, 4. The groups stay held while the walk uses them.
  std::vector<IQxDiffGroupPtr> held;
  QxDiffCoordinator& coordinator = *m_coordinator;
  const int32_t pane = m_pane, other = m_other_pane;
  // The walk sees only bare handles, so each group it is given is also stored in held, which keeps
  // it alive until painting ends. A null group gives false, the sign that there is none.
  auto keep = [&](IQxDiffGroupPtr& group, const void*& out) {
    if (!group) return false;
    held.push_back(group);
    out = group.get();
    return true;
  };
  SQxGraphWalk walk;
  walk.first = [&](const void*& out) {
    IQxDiffGroupPtr group;
    coordinator.next_group(group, -1, pane, 0);
    return keep(group, out);
  };
  walk.range = [&](const void* handle, int64_t& line, int64_t& count, int32_t& kind) {
    const auto* group = static_cast<const IQxDiffGroup*>(handle);
    // The result of range_in is ignored, so both values are zeroed first and stay defined for a
    // pane the group has no range in.
    line = count = 0;
    (void)group->range_in(pane, line, count);
    kind = group->relation(pane, other);
  };
  walk.group_at = [&](int64_t line, const void*& out) {
    if (line >= lines) return false;
    IQxDiffGroupPtr group;
    coordinator.group_at(group, pane, line, 0, 2);
    return keep(group, out);
  };
  walk.next = [&](int64_t line, const void*& out) {
    IQxDiffGroupPtr group;
    coordinator.next_group(group, line, pane, 0);
    return keep(group, out);
  };
  walk.draw = [&](int64_t y0, int64_t y1, int32_t colour) {
    // A colour outside the four brushes is drawn as changed.
    dc.SetBrush(brushes[colour >= 0 && colour < 4 ? colour : QxGraphColour::kChanged]);
    // The walk counts pixels from the top of the bar. With bar.y 17, a mark from 10 to 14 is drawn
    // at 27 with height 4.
    dc.DrawRectangle(bar.x, bar.y + int(y0), bar.width, int(y1 - y0));
  };
  (void)qx_graph_paint_bars(walk, bar.height, lines);
}

void QxDiffGraphFrame::paint_links(wxDC& dc) {
  // 1.
  if (m_pane < 0 || m_pane > 3 || m_other_pane < 0 || m_other_pane > 3) return;
  // 2.
  wxRect client = GetClientRect();
  const int edge = std::max(wxSystemSettings::GetMetric(wxSYS_EDGE_Y, this), 0);
  client.y += edge;
  client.height -= edge;
  // A graphics context is created from a concrete DC type, not from the wxDC base, so the DC is
  // cast back to the paint DC on_paint made.
  auto* paint = dynamic_cast<wxPaintDC*>(&dc);
  if (!paint) return;
  std::unique_ptr<wxGraphicsContext> context(wxGraphicsContext::Create(*paint));
  if (!context) return;
  context->SetPen(wxPen(m_colours[QxGraphColour::kLine], 1, wxPENSTYLE_SOLID));
  // 3.
  std::vector<IQxDiffGroupPtr> groups, others;
  // The groups are collected from both sides, since either pane may list one the other does not.
  // Groups already present are left out, so no band is drawn twice.
  m_coordinator->collect_link_groups(m_pane, m_other_pane, groups);
  m_coordinator->collect_link_groups(m_other_pane, m_pane, others);
  for (const IQxDiffGroupPtr& group : others)
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  // 4, 5.
  const int width = client.GetWidth();
  for (const IQxDiffGroupPtr& group : groups) {
    if (!group->is_in(m_pane) || !group->is_in(m_other_pane)) continue;
    int64_t top = 0, height = 0, top_visible = 0, bottom_visible = 0;
    int64_t other_top = 0, other_height = 0;
    // The extents are in each pane's own pixels. The visible bounds are overwritten by the second
    // call and not used for the band.
    m_coordinator->get_group_extent(m_pane, group.get(), top, height, top_visible, bottom_visible);
    m_coordinator->get_group_extent(m_other_pane, group.get(), other_top, other_height, top_visible, bottom_visible);
    // With a width of 20 the left stub covers x 0 to 5 and the right one starts at 15, leaving 10
    // pixels between them for the slope.
    const SQxGraphRect left{0, top, kStubWidth, height};
    const SQxGraphRect right{width - kStubWidth, other_top, kStubWidth, other_height};
    SQxGraphPoint corners[4];
    qx_graph_link_corners(left, right, client.x, client.y, corners);
    wxGraphicsPath path = context->CreatePath();
    path.MoveToPoint(double(corners[0].x), double(corners[0].y));
    path.AddLineToPoint(double(corners[1].x), double(corners[1].y));
    path.AddLineToPoint(double(corners[2].x), double(corners[2].y));
    path.AddLineToPoint(double(corners[3].x), double(corners[3].y));
    path.CloseSubpath();
    wxColour fill = colour(qx_graph_colour_of_kind(group->relation(m_pane, m_other_pane), false));
    fill.Set(fill.Red(), fill.Green(), fill.Blue(), wxALPHA_OPAQUE);
    context->SetBrush(wxBrush(fill));
    context->FillPath(path);
    // Only the edges 0-1 and 3-2 get a line; the edges 1-2 and 3-0 stay without one.
    context->StrokeLine(double(corners[0].x), double(corners[0].y), double(corners[1].x), double(corners[1].y));
    context->StrokeLine(double(corners[3].x), double(corners[3].y), double(corners[2].x), double(corners[2].y));
  }
}

void QxDiffGraphFrame::on_left_up(wxMouseEvent& event) {
  // Skipped first, so default mouse handling still runs whichever way the method returns.
  event.Skip();
  if (m_kind != kOverviewBar || !m_coordinator || m_pane < 0 || m_pane > 3) return;
  QxDiffViewer* viewer = m_coordinator->view(m_pane).viewer;
  if (!viewer) return;
  const wxRect bar = bar_rectangle();
  const int64_t lines = m_coordinator->get_pane_end(m_pane);
  const int64_t line = qx_graph_click_line(event.GetY(), bar.y, bar.height, lines);
  if (wxWindow* focus = viewer->get_focus_window()) focus->SetFocus();
  viewer->go_to_line(line, true);
}
