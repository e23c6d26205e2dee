/*
 * Computes zooms, rectangles and cache plans for a scrolled image from plain numbers, keeping no
 * state. Sizes flow from the zoom to the virtual size, and from there to the cached area and the
 * image part behind it; qx_cache_covers then tells whether a bitmap made from such a plan still
 * serves the view.
 */
#include "app/app_image_box_rules.h"

#include <algorithm>

double qx_image_box_zoom(const SQxZoomInput& in) {
  const double r = in.requested;
  if (r >= 0) return r;
  if (in.outer_width == 0 || in.outer_height == 0) return 1.0;
  const double image_width = in.image_width;
  const double image_height = in.image_height;
  if (r == kQxZoomFitWidth) {
    // The zoom in effect predicts the scroll bar. With an outer size of 800 x 600, a client width
    // of 785, an image of 1600 x 1400 and a current zoom of 0.5, the height of 700 exceeds 600, so
    // the result is 785 / 1600, about 0.49.
    if (image_height * in.current > in.outer_height) return in.client_width / image_width;
    return in.outer_width / image_width;
  }
  if (r == kQxZoomFitHeight) {
    if (image_width * in.current > in.outer_width) return in.client_height / image_height;
    return in.outer_height / image_height;
  }
  return std::min(in.outer_width / image_width, in.outer_height / image_height);
}

SQxPaintBoxFill qx_paint_box_fill(int32_t vw, int32_t vh, int32_t cw, int32_t ch) {
  const int32_t width = std::max(vw, cw);
  const int32_t height = std::max(vh, ch);
  SQxPaintBoxFill fill;
  // For a virtual area of 300 x 200 in a client area of 400 x 150, the right strip is 100 x 250 at
  // x 300 and the lower one 400 x 50 at y 200.
  fill.right = {vw, 0, width - vw, height + 50};
  fill.below = {0, vh, width, height - vh + 50};
  return fill;
}

bool qx_cache_covers(SQxBoxRect visible, int32_t vw, int32_t vh, SQxBoxRect bitmap) {
  // Cutting first keeps background beyond the virtual area from counting as uncovered.
  const int32_t right = std::min(visible.x + visible.width, vw);
  const int32_t bottom = std::min(visible.y + visible.height, vh);
  return visible.x >= bitmap.x && visible.y >= bitmap.y && right <= bitmap.x + bitmap.width &&
         bottom <= bitmap.y + bitmap.height;
}

namespace {

// Rounds to nearest for values of 0 or more only, as the cast truncates toward zero.
int32_t rounded(double value) { return static_cast<int32_t>(value + 0.5); }

}  // namespace

SQxBoxSize qx_image_box_virtual_size(bool image_valid, int32_t image_width, int32_t image_height, double zoom) {
  SQxBoxSize size;
  if (image_valid && image_width > 0 && image_height > 0 && zoom > 0) {
    size.width = static_cast<int32_t>(image_width * zoom);
    size.height = static_cast<int32_t>(image_height * zoom);
  }
  return size;
}

SQxImageBoxPlan qx_image_box_plan(bool image_valid, int32_t image_width, int32_t image_height, double zoom,
                                  SQxBoxRect visible) {
  SQxImageBoxPlan plan;
  const SQxBoxSize size = qx_image_box_virtual_size(image_valid, image_width, image_height, zoom);
  plan.virtual_width = size.width;
  plan.virtual_height = size.height;
  // This exit also keeps a zero zoom or image size away from the divisions below.
  if (plan.virtual_width == 0 || plan.virtual_height == 0) {
    plan.kind = EQxImageBoxCache::one_pixel;
    return plan;
  }
  SQxBoxRect& area = plan.area;
  // A view at x 1000, 400 wide, gives an area from 800 to 1600; a virtual width of 1500 then cuts
  // its width to 700.
  area.x = std::max(visible.x - visible.width / 2, 0);
  area.y = std::max(visible.y - visible.height / 2, 0);
  area.width = visible.width * 2;
  area.height = visible.height * 2;
  if (area.x + area.width > plan.virtual_width) area.width = plan.virtual_width - area.x;
  if (area.y + area.height > plan.virtual_height) area.height = plan.virtual_height - area.y;

  const double scale = 1.0 / zoom;
  SQxBoxRect& source = plan.source;
  source = {rounded(area.x * scale), rounded(area.y * scale), rounded(area.width * scale),
            rounded(area.height * scale)};
  // Integer division truncates toward zero, so a result of 0 means a deviation below 1 %: for an
  // image 1000 wide, a source width of 991 passes and 990 does not.
  const bool whole = source.x * 100 / image_width == 0 && source.y * 100 / image_height == 0 &&
                     (source.width - image_width) * 100 / image_width == 0 &&
                     (source.height - image_height) * 100 / image_height == 0 && source.width >= 0 &&
                     source.height >= 0;
  if (whole) {
    plan.kind = EQxImageBoxCache::whole;
    return plan;
  }
  // Corner and size are rounded separately and can overshoot together: at zoom 2, an area at x
  // 101, 101 wide, gives 51 and 51, one past an image 101 wide, so the width becomes 50.
  source.width = std::min(source.width, image_width - source.x);
  source.height = std::min(source.height, image_height - source.y);
  plan.kind = source.width <= 0 || source.height <= 0 ? EQxImageBoxCache::empty : EQxImageBoxCache::part;
  return plan;
}
