/*
 * Draws an image at a zoom in a scrolled window, doing the costly scaling inside the paint handler
 * rather than when something changes. A new image, zoom or window size ends in update_view, which
 * marks the cache dirty, recomputes the zoom and asks for a repaint. OnPaint then either reuses
 * the cached bitmap or has rebuild_bitmap set the virtual area, crop, scale and store a new one,
 * and PaintBox puts it on screen. The base class owns the bitmap, its position and the virtual
 * area, which the derived class fills in before painting.
 */
#include "gui/widgets/gui_image_box.h"

#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>

wxDEFINE_EVENT(wxEVT_IMAGEBOX_UPDATED, wxCommandEvent);

// OnPaint is virtual, so this entry also reaches the image box's override, which needs no paint
// entry in its own table.
wxBEGIN_EVENT_TABLE(wxPaintBox, wxScrolledWindow)
  EVT_PAINT(wxPaintBox::OnPaint)
  EVT_ERASE_BACKGROUND(wxPaintBox::OnEraseBackground)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(wxImageBox, wxPaintBox)
  EVT_SIZE(wxImageBox::OnSizeEvent)
  EVT_RIGHT_DOWN(wxImageBox::OnMouseEvent)
  EVT_RIGHT_UP(wxImageBox::OnMouseEvent)
wxEND_EVENT_TABLE()

// ---- the paint box

wxPaintBox::wxPaintBox(wxWindow* parent, wxWindowID id)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                       wxASCII_STR(wxPanelNameStr)),
      m_bitmap(new wxBitmap) {
  // One scroll unit is one pixel, so scroll positions and virtual pixels agree.
  SetScrollRate(1, 1);
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
}

wxPaintBox::~wxPaintBox() { delete m_bitmap; }

void wxPaintBox::SetBitmap(wxBitmap* bitmap) {
  // Handing back the bitmap already held must not delete it. A null becomes an empty bitmap below,
  // so m_bitmap can be dereferenced at any time.
  if (bitmap == m_bitmap) return;
  delete m_bitmap;
  m_bitmap = bitmap ? bitmap : new wxBitmap;
}

SQxBoxRect wxPaintBox::VisibleRect() const {
  int x = 0, y = 0;
  // Scrolled 120 pixels right in a 300 by 200 client area, this gives {120, 0, 300, 200}.
  CalcUnscrolledPosition(0, 0, &x, &y);
  const wxSize client = GetClientSize();
  return {x, y, client.x, client.y};
}

void wxPaintBox::OnPaint(wxPaintEvent&) { PaintBox(); }

void wxPaintBox::PaintBox() {
  SetVirtualSize(m_virtualWidth, m_virtualHeight);
  wxPaintDC dc(this);
  // Shifts the origin by the scroll position, so the bitmap is drawn in virtual coordinates.
  DoPrepareDC(dc);
  if (m_bitmap->IsOk()) dc.DrawBitmap(*m_bitmap, m_bitmapX, m_bitmapY, false);
  const wxSize client = GetClientSize();
  // The erase handler does nothing, so the area beyond the image has to be painted here or old
  // pixels would stay.
  const SQxPaintBoxFill fill = qx_paint_box_fill(m_virtualWidth, m_virtualHeight, client.x, client.y);
  dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_TRANSPARENT));
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  dc.DrawRectangle(fill.right.x, fill.right.y, fill.right.width, fill.right.height);
  dc.DrawRectangle(fill.below.x, fill.below.y, fill.below.width, fill.below.height);
}

// ---- the image box

wxImageBox::wxImageBox(wxWindow* parent, wxWindowID id) : wxPaintBox(parent, id) {}

void wxImageBox::set_zoom(double factor) {
  m_requestedZoom = factor;
  update_view();
}

double wxImageBox::compute_zoom(double requested) const {
  SQxZoomInput input;
  input.requested = requested;
  input.current = m_zoom;
  const wxSize outer = GetSize();
  const wxSize client = GetClientSize();
  input.outer_width = outer.x;
  input.outer_height = outer.y;
  input.client_width = client.x;
  input.client_height = client.y;
  input.image_width = m_image.IsOk() ? m_image.GetWidth() : 0;
  input.image_height = m_image.IsOk() ? m_image.GetHeight() : 0;
  return qx_image_box_zoom(input);
}

bool wxImageBox::LoadFile(const wxString& file_name) {
  wxImage loaded;
  {
    // A file that does not load is the answer false, not a message box.
    wxLogNull quiet;
    // Loading into a local leaves m_image untouched on failure.
    if (!loaded.LoadFile(file_name, wxBITMAP_TYPE_ANY, 0) || !loaded.IsOk()) return false;
  }
  m_image = loaded;
  Update();
  return true;
}

void wxImageBox::SetImage(const wxImage& image) {
  m_image = image;
  Update();
}

void wxImageBox::clear_image() {
  m_image.Destroy();
  Update();
}

bool wxImageBox::is_empty() const { return !m_image.IsOk(); }

// Handlers of the event already see the new image, but GetZoom still returns the previous zoom
// until update_view has run.
void wxImageBox::Update() {
  wxCommandEvent event(wxEVT_IMAGEBOX_UPDATED, GetId());
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
  update_view();
}

bool wxImageBox::update_zoom() {
  // The requested zoom is kept apart from the effective one, so it can be evaluated again whenever
  // the window or image changes.
  const double zoom = m_image.IsOk() ? compute_zoom(m_requestedZoom) : 1.0;
  const bool changed = zoom != m_zoom;
  m_zoom = zoom;
  return changed;
}

void wxImageBox::update_view() {
  m_dirty = true;
  update_zoom();
  Refresh(true);
}

void wxImageBox::on_scaled_image(wxImage&) {}

void wxImageBox::rebuild_bitmap() {
  const bool valid = m_image.IsOk();
  const int32_t width = valid ? m_image.GetWidth() : 0;
  const int32_t height = valid ? m_image.GetHeight() : 0;
  const SQxBoxSize size = qx_image_box_virtual_size(valid, width, height, m_zoom);
  SetVirtualArea(size.width, size.height);
  if (size.width == 0 || size.height == 0) {
    SetBitmap(new wxBitmap(1, 1));
    return;
  }
  // The view is taken after the new virtual size is set: a smaller area
  // scrolls it back, and the scroll bars it brings or drops change the
  // client size.
  SetVirtualSize(size.width, size.height);
  const SQxImageBoxPlan plan = qx_image_box_plan(valid, width, height, m_zoom, VisibleRect());
  SetBitmapPosition(plan.area.x, plan.area.y);
  if (plan.kind == EQxImageBoxCache::empty) {
    SetBitmap(new wxBitmap);
    return;
  }
  // The source rectangle is in image pixels, the area in zoomed virtual pixels; scaling maps one
  // onto the other.
  wxImage used = plan.kind == EQxImageBoxCache::whole
                     ? m_image
                     : m_image.GetSubImage(wxRect(plan.source.x, plan.source.y, plan.source.width, plan.source.height));
  wxImage scaled = used.Scale(plan.area.width, plan.area.height, wxIMAGE_QUALITY_NORMAL);
  on_scaled_image(scaled);
  // The old bitmap goes first: the two are never held at once.
  SetBitmap(nullptr);
  SetBitmap(new wxBitmap(scaled));
}

void wxImageBox::OnPaint(wxPaintEvent&) {
  // A clean cache is reused while it covers the visible part; scrolling beyond it leads to a
  // rebuild even though nothing was marked dirty.
  if (!m_dirty) {
    const wxBitmap& bitmap = GetBitmap();
    if (!bitmap.IsOk()) {
      PaintBox();
      return;
    }
    const wxPoint at = GetBitmapPosition();
    const wxSize area = GetVirtualArea();
    if (qx_cache_covers(VisibleRect(), area.x, area.y, {at.x, at.y, bitmap.GetWidth(), bitmap.GetHeight()})) {
      PaintBox();
      return;
    }
  }
  rebuild_bitmap();
  // Cleared after the rebuild, so a mark set by a size event arriving during it is dropped too.
  m_dirty = false;
  PaintBox();
}

bool wxImageBox::OnMouse(wxMouseEvent& event) {
  // The press is left unhandled and skipped on; the release counts as handled even when no menu is
  // set.
  if (!event.RightUp()) return false;
  if (m_popupMenu) PopupMenu(m_popupMenu, event.GetPosition());
  return true;
}

void wxImageBox::OnMouseEvent(wxMouseEvent& event) {
  if (!OnMouse(event)) event.Skip();
}

void wxImageBox::OnSizeEvent(wxSizeEvent& event) {
  update_view();
  // Lets the scrolled window's own size handling run as well.
  event.Skip();
}
