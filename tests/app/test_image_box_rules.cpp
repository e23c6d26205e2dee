// The image box's arithmetic without a window: the fit modes, the
// background rectangles, whether the cache covers the view, and the plan
// of a rebuild (area around the view, source rectangle, the 1 % rule, the
// 1 x 1 and 0 x 0 bitmaps).
#include <gtest/gtest.h>

#include "app/app_image_box_rules.h"

namespace {

SQxZoomInput window_500(double requested, double current = 1.0) {
  SQxZoomInput input;
  input.requested = requested;
  input.current = current;
  input.outer_width = input.outer_height = 500;
  input.client_width = input.client_height = 480;
  input.image_width = 1000;
  input.image_height = 500;
  return input;
}

}  // namespace

TEST(ImageBoxRules, ZoomOfTheFitModes) {
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-1)), 0.5);
  // Fit width: the outer width unless the image at the zoom in effect is
  // taller than the window, then the client width.
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-2, 0.5)), 0.5);
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-2, 1.5)), 0.48);
  // Fit height likewise across.
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-3, 0.4)), 1.0);
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-3, 1.0)), 0.96);
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(-7)), 0.5);
  // A positive zoom whatever the window; no window: 1.
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(3.25)), 3.25);
  SQxZoomInput closed = window_500(-1);
  closed.outer_height = 0;
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(closed), 1.0);
  EXPECT_DOUBLE_EQ(qx_image_box_zoom(window_500(0)), 0.0);
}

TEST(ImageBoxRules, BackgroundRightOfAndBelowTheVirtualArea) {
  const SQxPaintBoxFill fill = qx_paint_box_fill(300, 200, 500, 400);
  EXPECT_EQ(fill.right, (SQxBoxRect{300, 0, 200, 450}));
  EXPECT_EQ(fill.below, (SQxBoxRect{0, 200, 500, 250}));
  // Nothing virtual: the whole window.
  const SQxPaintBoxFill empty = qx_paint_box_fill(0, 0, 500, 400);
  EXPECT_EQ(empty.right, (SQxBoxRect{0, 0, 500, 450}));
}

TEST(ImageBoxRules, TheCacheCoversTheViewCutAtTheVirtualSize) {
  const SQxBoxRect bitmap{100, 100, 400, 400};
  EXPECT_TRUE(qx_cache_covers({150, 150, 200, 200}, 1000, 1000, bitmap));
  EXPECT_FALSE(qx_cache_covers({350, 150, 200, 200}, 1000, 1000, bitmap));
  EXPECT_FALSE(qx_cache_covers({99, 150, 200, 200}, 1000, 1000, bitmap));
  // Cut at a virtual width of 500: inside again.
  EXPECT_TRUE(qx_cache_covers({350, 150, 200, 200}, 500, 1000, bitmap));
  EXPECT_TRUE(qx_cache_covers({0, 0, 500, 500}, 0, 0, {0, 0, 1, 1}));
}

TEST(ImageBoxRules, RebuildPlans) {
  // The whole image at half size, within 1 %.
  SQxImageBoxPlan plan = qx_image_box_plan(true, 1000, 500, 0.5, {0, 0, 500, 500});
  EXPECT_EQ(plan.kind, EQxImageBoxCache::whole);
  EXPECT_EQ(plan.virtual_width, 500);
  EXPECT_EQ(plan.virtual_height, 250);
  EXPECT_EQ(plan.area, (SQxBoxRect{0, 0, 500, 250}));
  // Zoom 4 scrolled into the middle: the view and half a window around.
  plan = qx_image_box_plan(true, 1000, 1000, 4, {1000, 2000, 400, 300});
  EXPECT_EQ(plan.kind, EQxImageBoxCache::part);
  EXPECT_EQ(plan.area, (SQxBoxRect{800, 1850, 800, 600}));
  EXPECT_EQ(plan.source, (SQxBoxRect{200, 463, 200, 150}));
  // At the far edge the area stops at the virtual size.
  plan = qx_image_box_plan(true, 1000, 1000, 4, {3700, 3800, 300, 200});
  EXPECT_EQ(plan.area, (SQxBoxRect{3550, 3700, 450, 300}));
  // A source rounded past the image's edge (0.5 -> 1, 2.5 -> 3: 1 + 3 of
  // 3 pixels) is cut to it.
  plan = qx_image_box_plan(true, 3, 3, 2, {2, 0, 3, 6});
  EXPECT_EQ(plan.area, (SQxBoxRect{1, 0, 5, 6}));
  EXPECT_EQ(plan.kind, EQxImageBoxCache::part);
  EXPECT_EQ(plan.source, (SQxBoxRect{1, 0, 2, 3}));
  // No image, or a zoom that leaves no pixel: a 1 x 1 bitmap.
  EXPECT_EQ(qx_image_box_plan(false, 0, 0, 1, {0, 0, 500, 500}).kind, EQxImageBoxCache::one_pixel);
  plan = qx_image_box_plan(true, 10, 10, 0.05, {0, 0, 500, 500});
  EXPECT_EQ(plan.kind, EQxImageBoxCache::one_pixel);
  EXPECT_EQ(plan.virtual_width, 0);
  // A source part of no pixel: the empty bitmap.
  plan = qx_image_box_plan(true, 1000, 1000, 4, {3999, 0, 1, 100});
  EXPECT_EQ(plan.kind, EQxImageBoxCache::empty);
}
