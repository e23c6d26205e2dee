#pragma once
// The pixel comparison of two images: both brought to the chosen sizes,
// transparency composited onto the blanking colour, placed on one canvas
// with an offset between them, then a difference image in one of the view
// styles with optional counters of exact and different pixels, the mean
// squared error and the PSNR.
#include <cstdint>

#include <wx/gdicmn.h>

#include "documents/images/img_image.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/images/options_image_diff.h"

namespace QxImagesDiff {

// View styles: what the difference image shows (the document's default
// view). Only 2 and 4 have script names.
enum : int32_t {
  kViewUnknown = 0,
  kViewReference = 1,
  kViewDifference = 2,
  kViewDiffBorders = 3,
  kViewMaskSimilarities = 4,
};

// The translated label of a style from 0 to 4 (empty text otherwise).
QelDescStr get_view_style_label(int32_t style);
// "difference" (2), "blank-similar" (4), the empty text otherwise.
QelDescStr view_style_to_name(int32_t style);
// False, style unchanged, when no style has that name.
[[nodiscard]] bool view_style_from_name(const QelDescStr& name, int32_t& style);

// How one image is resized before comparison: an override of 0 or more is
// the size in pixels, -1 takes the source size times the factor (truncated).
struct SImageScale {
  int32_t width_override = -1;
  double horizontal_factor = 1.0;
  int32_t height_override = -1;
  double vertical_factor = 1.0;

  bool is_neutral() const {
    return width_override == -1 && horizontal_factor == 1.0 && height_override == -1 && vertical_factor == 1.0;
  }
  // ratio = width / height. Set: the vertical half from the horizontal one;
  // clear: the horizontal half from the vertical one.
  void keep_aspect_ratio(double ratio, bool vertical_from_horizontal);
  int32_t target_width(int32_t source_width) const;
  int32_t target_height(int32_t source_height) const;
  bool operator==(const SImageScale&) const = default;
};

struct SComparisonLayout {
  int32_t view_style = kViewDifference;
  SImageScale scale_first;
  SImageScale scale_second;
  // The first image's top-left corner relative to the second's.
  wxSize offset{0, 0};
  // Always set by the image document; a clear flag places the same way.
  bool crop = true;
};

struct SDiffResult {
  QxImage difference;
  double psnr = 0;
  double mse = 0;
  int32_t exact_count = 0;
  int32_t different_count = 0;
  // Caller-owned images (or null) that keep each scaled and flattened
  // source between comparisons: unchanged target sizes skip both steps.
  QxImage* prepared[2] = {nullptr, nullptr};
};

// code: 0, or 1024 (out of memory, the thread's description emptied) when
// the canvas cannot be made; then nothing else of the result is valid. The
// difference image is the canvas' size.
void compare_images(int32_t& code, const QxImage& first, const QxImage& second, const SDiffOptions& options,
                    const SComparisonLayout& layout, SDiffResult& result);

// The image composited onto an opaque background of the colour when it has
// alpha or a mask (the result has neither); otherwise a copy sharing its
// buffer.
QxImage flatten_image_on_colour(const QxImage& image, const QelColour& colour);
// Draws the image onto the target with its top-left corner at (x, y),
// clipped to the target; alpha blends, a source mask leaves its pixels out.
void overlay_image_on(QxImage& target, const QxImage& image, int32_t x, int32_t y);

}  // namespace QxImagesDiff
