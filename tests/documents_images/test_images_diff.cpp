// The pixel comparison: classification, styles, placement, statistics and
// the prepared-image slots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <wx/debug.h>
#include <wx/string.h>

#include "documents/images/img_diff.h"

using namespace QxImagesDiff;

namespace {

QxImage filled(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  QxImage image;
  EXPECT_TRUE(image.create(w, h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      image.set_rgb(x, y, r, g, b);
    }
  }
  return image;
}

struct SRgb {
  int r, g, b;
  bool operator==(const SRgb&) const = default;
};
SRgb at(const QxImage& image, int32_t x, int32_t y) {
  const uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}
std::ostream& operator<<(std::ostream& os, const SRgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

SDiffResult run(const QxImage& a, const QxImage& b, const SDiffOptions& options, const SComparisonLayout& layout) {
  SDiffResult result;
  int32_t code = -1;
  compare_images(code, a, b, options, layout, result);
  EXPECT_EQ(code, 0);
  return result;
}

}  // namespace

// One pixel of the first image against one of the second: what the
// difference image shows.
TEST(ImagesDiff, PixelClassificationTable) {
  struct Case {
    const char* what;
    SRgb a, b;
    int32_t style;
    bool per_channel;
    QelColour intermediate;
    SRgb expected;
  };
  const QelColour unset = kUnsetColour;
  const Case cases[] = {
      {"identical: exact colour", {10, 20, 30}, {10, 20, 30}, 2, false, unset, {255, 255, 255}},
      {"(10,10,10): index 127, blended", {100, 100, 100}, {110, 110, 110}, 2, false, unset, {128, 128, 128}},
      {"above 3D: difference colour", {0, 0, 0}, {30, 30, 1}, 2, false, unset, {0, 0, 0}},
      {"opaque intermediate wins", {100, 100, 100}, {110, 110, 110}, 2, false, QelColour(1, 2, 3), {1, 2, 3}},
      {"translucent intermediate blends", {100, 100, 100}, {110, 110, 110}, 2, false, QelColour(1, 2, 3, 254),
       {128, 128, 128}},
      {"per channel (1,0,40)", {0, 5, 0}, {1, 5, 40}, 2, true, unset, {12, 0, 255}},
      {"mask similarities, exact: blanking", {7, 8, 9}, {7, 8, 9}, 4, false, unset, {255, 255, 255}},
      {"mask similarities, different: mean", {0, 0, 0}, {101, 200, 51}, 4, false, unset, {50, 100, 25}},
      {"style 0 black", {0, 0, 0}, {101, 200, 51}, 0, false, unset, {0, 0, 0}},
      {"style 1 black", {0, 0, 0}, {0, 0, 0}, 1, false, unset, {0, 0, 0}},
      {"style 3 black", {0, 0, 0}, {0, 0, 0}, 3, false, unset, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SDiffOptions options;
    options.chanel_per_chanel = c.per_channel;
    options.intermediate_colour = c.intermediate;
    SComparisonLayout layout;
    layout.view_style = c.style;
    // Nine pixels exercise the groups of eight and the remainder.
    const QxImage a = filled(9, 1, uint8_t(c.a.r), uint8_t(c.a.g), uint8_t(c.a.b));
    const QxImage b = filled(9, 1, uint8_t(c.b.r), uint8_t(c.b.g), uint8_t(c.b.b));
    const SDiffResult result = run(a, b, options, layout);
    EXPECT_EQ(at(result.difference, 0, 0), c.expected) << c.what;
    EXPECT_EQ(at(result.difference, 8, 0), c.expected) << c.what;
  }
}

TEST(ImagesDiff, StatisticsIdenticalAndDifferent) {
  SDiffOptions options;
  options.compute_psnr = true;
  SComparisonLayout layout;
  const QxImage a = filled(5, 4, 40, 50, 60);
  SDiffResult same = run(a, filled(5, 4, 40, 50, 60), options, layout);
  EXPECT_EQ(same.exact_count, 20);
  EXPECT_EQ(same.different_count, 0);
  EXPECT_TRUE(std::isinf(same.psnr) && same.psnr > 0);
  EXPECT_EQ(same.mse, 0);
  EXPECT_EQ(at(same.difference, 4, 3), (SRgb{255, 255, 255}));

  // One pixel off by (30, 0, 0), one by (10, 10, 10) (similar: neither count).
  QxImage b = filled(5, 4, 40, 50, 60);
  b.set_rgb(0, 0, 70, 50, 60);
  b.set_rgb(1, 0, 50, 60, 70);
  layout.view_style = 0;
  SDiffResult diff = run(a, b, options, layout);
  EXPECT_EQ(diff.exact_count, 18);
  EXPECT_EQ(diff.different_count, 0);  // 30 is not above 3D = 60
  const double mse = ((900.0 + 300.0) / 3) / 20;
  EXPECT_DOUBLE_EQ(diff.mse, mse);
  EXPECT_DOUBLE_EQ(diff.psnr, 20 * std::log10(255 / std::sqrt(mse)));
  EXPECT_EQ(at(diff.difference, 0, 0), (SRgb{0, 0, 0}));  // style 0: black

  // Negative thresholds: the style compares unsigned (all exact), the
  // counters signed (all different).
  options.exactness_threshold = -1;
  options.difference_threshold = -1;
  layout.view_style = 2;
  SDiffResult negative = run(a, a, options, layout);
  EXPECT_EQ(negative.exact_count, 0);
  EXPECT_EQ(negative.different_count, 20);
  EXPECT_EQ(at(negative.difference, 0, 0), (SRgb{255, 255, 255}));
}

TEST(ImagesDiff, PlacementTable) {
  struct Case {
    const char* what;
    int32_t w0, h0, w1, h1, dx, dy;
    int32_t canvas_w, canvas_h;
    // A pixel where only the second image is (first is blank there), -1: none.
    int32_t px, py;
  };
  const Case cases[] = {
      {"same size", 10, 10, 10, 10, 0, 0, 10, 10, -1, -1},
      {"sizes differ", 4, 7, 6, 3, 0, 0, 6, 7, 5, 0},
      {"offset (3, 2)", 10, 10, 10, 10, 3, 2, 13, 12, 0, 0},
      {"offset (-5, 0), first 4 wide: nothing left", 4, 3, 6, 3, -5, 0, 6, 3, 0, 0},
      {"offset (-2, -1): cropped", 5, 5, 5, 5, -2, -1, 5, 5, 4, 4},
  };
  for (const Case& c : cases) {
    SDiffOptions options;
    options.compute_psnr = true;
    SComparisonLayout layout;
    layout.offset = wxSize(c.dx, c.dy);
    const QxImage a = filled(c.w0, c.h0, 255, 255, 255);  // the blanking colour itself
    const QxImage b = filled(c.w1, c.h1, 0, 0, 0);
    const SDiffResult result = run(a, b, options, layout);
    EXPECT_EQ(result.difference.width(), c.canvas_w) << c.what;
    EXPECT_EQ(result.difference.height(), c.canvas_h) << c.what;
    if (c.px >= 0) {
      EXPECT_EQ(at(result.difference, c.px, c.py), (SRgb{0, 0, 0})) << c.what;
    }
  }
  // Offset (3, 2): the first image at (3, 2); (2, 1) is blank in both.
  SDiffOptions options;
  SComparisonLayout layout;
  layout.offset = wxSize(3, 2);
  const SDiffResult r = run(filled(10, 10, 0, 0, 0), filled(10, 10, 0, 0, 0), options, layout);
  EXPECT_EQ(at(r.difference, 12, 11), (SRgb{0, 0, 0}));    // first black, second blank
  EXPECT_EQ(at(r.difference, 5, 5), (SRgb{255, 255, 255}));  // both black
  EXPECT_EQ(at(r.difference, 12, 0), (SRgb{255, 255, 255})); // both blank
  // Exact: the 7 x 8 overlap (both black) and the 12 pixels neither covers.
  EXPECT_EQ(r.exact_count, 7 * 8 + 12);
}

TEST(ImagesDiff, ScalesAndSlots) {
  SDiffOptions options;
  SComparisonLayout layout;
  // A width override of 0 gives an image that covers nothing.
  layout.scale_first.width_override = 0;
  SDiffResult empty = run(filled(4, 4, 0, 0, 0), filled(2, 2, 255, 255, 255), options, layout);
  EXPECT_EQ(empty.difference.width(), 2);
  EXPECT_EQ(empty.exact_count, 4);

  // Factor 2 and an override of 3: nearest resampling.
  QxImage src = filled(2, 2, 0, 0, 0);
  src.set_rgb(1, 0, 200, 0, 0);
  layout = SComparisonLayout();
  layout.scale_first.horizontal_factor = 2.0;
  layout.scale_first.height_override = 3;
  QxImage slot0, slot1;
  SDiffResult result;
  result.prepared[0] = &slot0;
  result.prepared[1] = &slot1;
  int32_t code = -1;
  compare_images(code, src, filled(4, 3, 0, 0, 0), options, layout, result);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(slot0.width(), 4);
  ASSERT_EQ(slot0.height(), 3);
  EXPECT_EQ(at(slot0, 1, 0), (SRgb{0, 0, 0}));
  // Columns 0 0 1 1, rows 0 0 1 (y_delta = 43690).
  EXPECT_EQ(at(slot0, 2, 1), (SRgb{200, 0, 0}));
  EXPECT_EQ(at(slot0, 2, 2), (SRgb{0, 0, 0}));
  EXPECT_EQ(result.different_count, 4);

  // A second comparison with the same sizes uses the slots as they are.
  slot0.set_rgb(0, 0, 1, 2, 3);
  const QxImage before = slot0;
  compare_images(code, src, filled(4, 3, 0, 0, 0), options, layout, result);
  EXPECT_EQ(slot0.data(), before.data());
  EXPECT_EQ(at(slot0, 0, 0), (SRgb{1, 2, 3}));
  // The slot is never cropped or placed: an offset leaves it as it was.
  layout.offset = wxSize(-1, 0);
  compare_images(code, src, filled(4, 3, 0, 0, 0), options, layout, result);
  EXPECT_EQ(slot0.width(), 4);

  SImageScale scale;
  scale.width_override = 100;
  scale.keep_aspect_ratio(4.0 / 3.0, true);
  EXPECT_EQ(scale.height_override, 75);
  scale = SImageScale();
  scale.height_override = 30;
  scale.keep_aspect_ratio(2.0, false);
  EXPECT_EQ(scale.width_override, 60);
  // A ratio of 0 or infinity saturates rather than wrapping.
  scale = SImageScale();
  scale.width_override = 10;
  scale.keep_aspect_ratio(0.0, true);
  EXPECT_EQ(scale.height_override, std::numeric_limits<int32_t>::max());
  scale = SImageScale();
  scale.height_override = 10;
  scale.keep_aspect_ratio(std::numeric_limits<double>::infinity(), false);
  EXPECT_EQ(scale.width_override, std::numeric_limits<int32_t>::max());
  scale = SImageScale();
  scale.horizontal_factor = 0.5;
  scale.keep_aspect_ratio(2.0, true);
  EXPECT_EQ(scale.vertical_factor, 0.5);
}

// Reductions by whole factors average blocks; other sizes take the nearest
// pixel; a masked image loses its alpha plane.
TEST(ImagesDiff, ScaleAveragesWholeReductions) {
  // Row 0: 10 20 30 41, row 1: 50 60 70 80 (red only).
  QxImage src = filled(4, 2, 0, 0, 0);
  const uint8_t reds[2][4] = {{10, 20, 30, 41}, {50, 60, 70, 80}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      src.set_rgb(x, y, reds[y][x], 0, 0);
    }
  }
  const QxImage half = src.scale(2, 1);
  ASSERT_TRUE(half.Ok());
  EXPECT_EQ(at(half, 0, 0).r, (10 + 20 + 50 + 60) / 4);
  EXPECT_EQ(at(half, 1, 0).r, (30 + 41 + 70 + 80) / 4);  // 55.25: rounded down
  const QxImage three = src.scale(3, 1);  // not a whole factor: nearest
  EXPECT_EQ(at(three, 1, 0).r, 20);

  // Mask-coloured pixels are left out; a block of only them stays masked.
  QxImage masked = src.copy();
  masked.set_mask_colour(20, 0, 0);
  masked.set_rgb(2, 0, 20, 0, 0);
  masked.set_rgb(3, 0, 20, 0, 0);
  masked.set_rgb(2, 1, 20, 0, 0);
  masked.set_rgb(3, 1, 20, 0, 0);
  const QxImage masked_half = masked.scale(2, 1);
  EXPECT_EQ(at(masked_half, 0, 0).r, (10 + 50 + 60) / 3);
  EXPECT_EQ(at(masked_half, 1, 0).r, 20);
  EXPECT_TRUE(masked_half.has_mask());

  // Transparent pixels count without colour; alpha is averaged. With a mask
  // too, the alpha plane goes.
  QxImage translucent = filled(2, 1, 100, 100, 100);
  ASSERT_TRUE(translucent.init_alpha());
  translucent.alpha()[1] = 0;
  const QxImage one = translucent.scale(1, 1);
  ASSERT_TRUE(one.has_alpha());
  EXPECT_EQ(at(one, 0, 0), (SRgb{50, 50, 50}));
  EXPECT_EQ(one.alpha()[0], 127);
  translucent.set_mask_colour(1, 2, 3);
  EXPECT_FALSE(translucent.scale(1, 1).has_alpha());
  EXPECT_FALSE(translucent.scale(3, 1).has_alpha());
}

TEST(ImagesDiff, TransparencyAndMasks) {
  // Half-transparent black over white compares as mid grey.
  QxImage a = filled(1, 1, 0, 0, 0);
  ASSERT_TRUE(a.init_alpha());
  a.alpha()[0] = 128;
  const QxImage flat = flatten_image_on_colour(a, QelColour(255, 255, 255));
  EXPECT_FALSE(flat.has_alpha());
  EXPECT_EQ(at(flat, 0, 0), (SRgb{127, 127, 127}));

  // A source mask leaves the target where the mask colour is; masks of
  // different colours draw nothing.
  QxImage target = filled(2, 1, 9, 9, 9);
  QxImage source = filled(2, 1, 1, 1, 1);
  source.set_rgb(1, 0, 5, 5, 5);
  source.set_mask_colour(5, 5, 5);
  overlay_image_on(target, source, 0, 0);
  EXPECT_EQ(at(target, 0, 0), (SRgb{1, 1, 1}));
  EXPECT_EQ(at(target, 1, 0), (SRgb{9, 9, 9}));
  QxImage masked_target = filled(2, 1, 9, 9, 9);
  masked_target.set_mask_colour(7, 7, 7);
  overlay_image_on(masked_target, source, 0, 0);
  EXPECT_EQ(at(masked_target, 0, 0), (SRgb{9, 9, 9}));

  // Clipping: drawn at (-1, 0) onto a 2-wide target.
  QxImage small = filled(2, 1, 0, 0, 0);
  QxImage wide = filled(3, 1, 1, 0, 0);
  wide.set_rgb(1, 0, 2, 0, 0);
  overlay_image_on(small, wide, -1, 0);
  EXPECT_EQ(at(small, 0, 0), (SRgb{2, 0, 0}));
}

TEST(ImagesDiff, ViewStyleNames) {
  EXPECT_EQ(view_style_to_name(2), QelDescStr(u"difference"));
  EXPECT_EQ(view_style_to_name(4), QelDescStr(u"blank-similar"));
  EXPECT_EQ(view_style_to_name(1), QelDescStr(u""));
  EXPECT_EQ(view_style_to_name(5), QelDescStr(u""));
  EXPECT_EQ(get_view_style_label(4), QelDescStr(u"Mask similarities"));
  EXPECT_EQ(get_view_style_label(3), QelDescStr(u"diff borders"));
  int32_t style = -7;
  EXPECT_TRUE(view_style_from_name(QelDescStr(u"blank-similar"), style));
  EXPECT_EQ(style, 4);
  EXPECT_FALSE(view_style_from_name(QelDescStr(u""), style));
  EXPECT_FALSE(view_style_from_name(QelDescStr(u"reference"), style));
  EXPECT_EQ(style, 4);
}

TEST(ImagesDiff, CanvasTooLargeIsOutOfMemory) {
  SDiffOptions options;
  SComparisonLayout layout;
  SDiffResult result;
  result.exact_count = 77;
  int32_t code = -1;
  // The scaled image itself cannot be made: out of memory, not an image
  // that covers nothing.
  layout.scale_first.width_override = 40000;
  layout.scale_first.height_override = 40000;
  compare_images(code, filled(1, 1, 0, 0, 0), filled(1, 1, 0, 0, 0), options, layout, result);
  EXPECT_EQ(code, 1024);
  EXPECT_EQ(result.exact_count, 77);
  // The offset alone makes the canvas too big.
  layout.scale_first = SImageScale();
  layout.offset = wxSize(1 << 20, 1 << 11);
  code = -1;
  compare_images(code, filled(1, 1, 0, 0, 0), filled(1, 1, 0, 0, 0), options, layout, result);
  EXPECT_EQ(code, 1024);
  EXPECT_EQ(result.exact_count, 77);
  // A source without pixels scaled to a size still covers nothing.
  QxImage none;
  ASSERT_TRUE(none.create(0, 0));
  layout = SComparisonLayout();
  layout.scale_first.width_override = 5;
  layout.scale_first.height_override = 5;
  compare_images(code, none, filled(2, 2, 0, 0, 0), options, layout, result);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result.difference.width(), 2);
  EXPECT_EQ(result.different_count, 4);
}

namespace {
std::vector<std::string> g_assertions;
void record_assertion(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
  g_assertions.push_back(cond.ToStdString() + " | " + msg.ToStdString());
}
}  // namespace

TEST(ImagesDiff, OverlayOfAnInvalidImageAssertsAndDrawsNothing) {
  const wxAssertHandler_t previous = wxSetAssertHandler(record_assertion);
  g_assertions.clear();
  QxImage target = filled(2, 2, 9, 9, 9);
  QxImage invalid;
  overlay_image_on(target, invalid, 0, 0);
  overlay_image_on(invalid, target, 0, 0);
  wxSetAssertHandler(previous);
  EXPECT_EQ(at(target, 0, 0), (SRgb{9, 9, 9}));
  EXPECT_FALSE(invalid.Ok());
  ASSERT_EQ(g_assertions.size(), 2u);
  EXPECT_EQ(g_assertions[0], "\"image.Ok()\" | invalid image");
  EXPECT_EQ(g_assertions[1], "\"target.Ok()\" | invalid image");
}
