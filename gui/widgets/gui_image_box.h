#pragma once
// wxPaintBox: a scrolled window that shows one cached bitmap at a position
// of its virtual area and fills the rest with its background colour (the
// system's list-box colour) without erasing first. wxImageBox shows an
// image at a zoom over it: it keeps the full image and caches only the
// zoomed part around the view (the view plus half a window on each side),
// rebuilt at the next paint after a size, image or zoom change, or when the
// view scrolls out of the cached part. The arithmetic is
// app/app_image_box_rules.h's.
//
// Update of the image box sends wxEVT_IMAGEBOX_UPDATED (a command event
// with the window's identifier, synchronously), then brings the view up to
// date; the paint box's Update does nothing. A right-button release shows
// the popup menu the owner set (not owned) at the mouse.
#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/scrolwin.h>

#include <memory>

#include "app/app_image_box_rules.h"

class wxMenu;

wxDECLARE_EXPORTED_EVENT(, wxEVT_IMAGEBOX_UPDATED, wxCommandEvent);

class wxPaintBox : public wxScrolledWindow {
 public:
  wxPaintBox(wxWindow* parent, wxWindowID id);
  ~wxPaintBox() override;

  virtual void OnPaint(wxPaintEvent& event);
  void Update() override {}

  const wxBitmap& GetBitmap() const { return *m_bitmap; }
  // The box takes the bitmap over.
  void SetBitmap(wxBitmap* bitmap);
  wxPoint GetBitmapPosition() const { return wxPoint(m_bitmapX, m_bitmapY); }
  void SetBitmapPosition(int x, int y) {
    m_bitmapX = x;
    m_bitmapY = y;
  }
  wxSize GetVirtualArea() const { return wxSize(m_virtualWidth, m_virtualHeight); }
  void SetVirtualArea(int width, int height) {
    m_virtualWidth = width;
    m_virtualHeight = height;
  }

 protected:
  // The bitmap at its position, then the background right of and below the
  // virtual area.
  void PaintBox();
  // The client rectangle at the scroll position, in virtual pixels.
  SQxBoxRect VisibleRect() const;

 private:
  void OnEraseBackground(wxEraseEvent&) {}

  wxBitmap* m_bitmap;
  int m_bitmapX = 0;
  int m_bitmapY = 0;
  int m_virtualWidth = 0;
  int m_virtualHeight = 0;

  wxDECLARE_EVENT_TABLE();
};

class wxImageBox : public wxPaintBox {
 public:
  wxImageBox(wxWindow* parent, wxWindowID id);

  void OnPaint(wxPaintEvent& event) override;
  virtual void clear_image();
  virtual bool is_empty() const;
  // Dirty, the zoom brought up to date, the whole window refreshed.
  virtual void update_view();
  virtual void rebuild_bitmap();
  // Every freshly scaled image before it becomes the bitmap: derived views
  // draw on it.
  virtual void on_scaled_image(wxImage& image);
  // True for a right-button release, which shows the popup menu when set.
  virtual bool OnMouse(wxMouseEvent& event);
  void Update() override;

  // The first image of the file, any type: false when it does not load
  // (the image shown stays).
  bool LoadFile(const wxString& file_name);
  void SetImage(const wxImage& image);
  const wxImage& GetImage() const { return m_image; }
  void set_zoom(double factor);
  double compute_zoom(double requested) const;
  double GetZoom() const { return m_zoom; }
  double GetRequestedZoom() const { return m_requestedZoom; }
  bool IsDirty() const { return m_dirty; }
  void SetPopupMenu(wxMenu* menu) { m_popupMenu = menu; }
  wxMenu* GetPopupMenu() const { return m_popupMenu; }

 private:
  // The zoom for the image (1 without one): whether it changed.
  bool update_zoom();
  void OnSizeEvent(wxSizeEvent& event);
  void OnMouseEvent(wxMouseEvent& event);

  wxImage m_image;
  double m_zoom = 1.0;
  double m_requestedZoom = 1.0;
  bool m_dirty = false;
  wxMenu* m_popupMenu = nullptr;

  wxDECLARE_EVENT_TABLE();
};
