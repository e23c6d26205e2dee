#pragma once
// The arithmetic of the paint box and the image box
// (gui/widgets/gui_image_box.h) without a window: the zoom of the fit
// modes, the two background rectangles around the virtual area, whether
// the cached bitmap covers the view, and the plan of a cache rebuild (the
// virtual size, the area to cache around the view and the part of the
// image it shows).
#include <cstdint>

struct SQxBoxRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const SQxBoxRect& other) const = default;
};

// The requested zoom's fit modes: width, height; any other negative value
// fits the whole image.
inline constexpr double kQxZoomFitWidth = -2;
inline constexpr double kQxZoomFitHeight = -3;
inline constexpr double kQxZoomFitAll = -1;

struct SQxZoomInput {
  double requested = 1.0;
  double current = 1.0;  // the zoom in effect
  int32_t outer_width = 0, outer_height = 0;
  int32_t client_width = 0, client_height = 0;
  int32_t image_width = 0, image_height = 0;
};
// A requested zoom of 0 or more itself; 1 when the window has no outer
// width or height; fit width: outer width / image width, or client width /
// image width when the image at the zoom in effect is taller than the
// window (a vertical scroll bar is expected); fit height likewise across;
// fit all the smaller of the two outer ratios.
double qx_image_box_zoom(const SQxZoomInput& input);

// The background right of and below the virtual area (the 50 extra pixels
// cover a partly scrolled last line).
struct SQxPaintBoxFill {
  SQxBoxRect right;
  SQxBoxRect below;
};
SQxPaintBoxFill qx_paint_box_fill(int32_t virtual_width, int32_t virtual_height, int32_t client_width,
                                  int32_t client_height);

// The visible rectangle cut at the virtual size lies inside the bitmap's
// (an empty one at the bitmap's corner does).
bool qx_cache_covers(SQxBoxRect visible, int32_t virtual_width, int32_t virtual_height, SQxBoxRect bitmap);

// How the cached bitmap is made.
enum class EQxImageBoxCache {
  one_pixel,  // no image, or a zoom that leaves no pixel: a 1 x 1 bitmap
  empty,      // the source part has no pixel: an empty 0 x 0 bitmap
  whole,      // the whole image, scaled to the area
  part,       // the source rectangle of the image, scaled to the area
};
struct SQxImageBoxPlan {
  EQxImageBoxCache kind = EQxImageBoxCache::one_pixel;
  int32_t virtual_width = 0;
  int32_t virtual_height = 0;
  SQxBoxRect area;    // virtual coordinates; its corner is the bitmap's position
  SQxBoxRect source;  // image pixels
};
// The virtual size of the image at the zoom, truncated: 0 x 0 without a
// valid image or a positive zoom.
struct SQxBoxSize {
  int32_t width = 0;
  int32_t height = 0;
};
SQxBoxSize qx_image_box_virtual_size(bool image_valid, int32_t image_width, int32_t image_height, double zoom);
// The view (taken once the virtual size is set, which may scroll it back)
// widened by half its size on each side (not past the virtual
// area), the source rectangle the area at 1 / zoom (each measure rounded),
// the whole image when that is within 1 % of it. A part is cut to the
// image, so that a rounded edge never reads a pixel beyond it.
SQxImageBoxPlan qx_image_box_plan(bool image_valid, int32_t image_width, int32_t image_height, double zoom,
                                  SQxBoxRect visible);
