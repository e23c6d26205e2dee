#include "options/gui/options_marker_bitmap.h"

#include <memory>

#include <wx/image.h>

#include "options/gui/options_ui_resources.h"

namespace {

constexpr int kCanvasSize = 16;
constexpr int kDrawingTop = 2;

// A channel one step darker when above 1: a stand-in for the foreground
// that differs from black.
unsigned char darker(unsigned char channel) { return channel > 1 ? static_cast<unsigned char>(channel - 1) : channel; }

}  // namespace

void recolour_marker_drawing(wxImage& image, const QelColour& bg, const QelColour& fg) {
  if (bg.red != 0 || bg.green != 0 || bg.blue != 0) {
    image.Replace(0, 0, 0, fg.red, fg.green, fg.blue);
    image.Replace(255, 255, 255, bg.red, bg.green, bg.blue);
  } else {
    const unsigned char r = darker(fg.red), g = darker(fg.green), b = darker(fg.blue);
    image.Replace(0, 0, 0, r, g, b);
    image.Replace(255, 255, 255, 0, 0, 0);
    image.Replace(r, g, b, fg.red, fg.green, fg.blue);
  }
}

wxBitmap create_marker_bitmap(STextMarker& marker) {
  const char* name = STextMarker::resource_name(marker.shape);
  wxImage image = name ? load_ui_resource_image(name) : wxImage();
  if (!image.IsOk()) {
    marker.bitmap = std::make_shared<const wxBitmap>();
    return *marker.bitmap;
  }
  recolour_marker_drawing(image, marker.background, marker.foreground);
  // The default fill masks the new area with a colour the image does not use.
  image.Resize(wxSize(kCanvasSize, kCanvasSize), wxPoint(0, kDrawingTop));
  marker.bitmap = std::make_shared<const wxBitmap>(image);
  return *marker.bitmap;
}
