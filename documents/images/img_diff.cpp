/*
 * Brings two images to pixel buffers of the same size and walks them side by side, three bytes a
 * pixel. compare_images scales and flattens each source or takes back the copy the caller kept,
 * works out the canvas from the placed rectangles, and fills what an image does not cover with the
 * blanking colour. Separate passes over the two buffers then produce the difference image, the
 * squared error and the counters. The passes share for_each_pixel, which relies on both placed
 * images having exactly the canvas size. The smaller functions turn style numbers into labels and
 * names, and scale settings into pixel sizes.
 */
#include "documents/images/img_diff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <wx/debug.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_translate.h"

namespace QxImagesDiff {

namespace {

struct SStyle {
  const char16_t* label;
  const char16_t* name;
};
// The style number is the row index, so the rows must keep the order of the kView constants. An
// empty name marks a style that has no script name.
constexpr SStyle kStyles[] = {
    {u"unknown", u""},          {u"reference", u""},
    {u"Difference", u"difference"}, {u"diff borders", u""},
    {u"Mask similarities", u"blank-similar"},
};
constexpr int32_t kStyleCount = int32_t(sizeof(kStyles) / sizeof(kStyles[0]));

// Calls op(a, b, out) for every pixel of the rows, eight at a time with a
// remainder; a, b and out point at three bytes (out null when not written).
template <class Op>
void for_each_pixel(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, Op&& op) {
  // The counter and the pointers carry over from the blocks to the remainder: 19 pixels make two
  // blocks of eight and three single calls.
  size_t i = 0;
  // A null out is tested once here, outside the loops, and the second branch never advances it.
  if (out) {
    for (; i + 8 <= count; i += 8, a += 24, b += 24, out += 24) {
      op(a, b, out);
      op(a + 3, b + 3, out + 3);
      op(a + 6, b + 6, out + 6);
      op(a + 9, b + 9, out + 9);
      op(a + 12, b + 12, out + 12);
      op(a + 15, b + 15, out + 15);
      op(a + 18, b + 18, out + 18);
      op(a + 21, b + 21, out + 21);
    }
    for (; i < count; ++i, a += 3, b += 3, out += 3) {
      op(a, b, out);
    }
  } else {
    for (; i + 8 <= count; i += 8, a += 24, b += 24) {
      op(a, b, nullptr);
      op(a + 3, b + 3, nullptr);
      op(a + 6, b + 6, nullptr);
      op(a + 9, b + 9, nullptr);
      op(a + 12, b + 12, nullptr);
      op(a + 15, b + 15, nullptr);
      op(a + 18, b + 18, nullptr);
      op(a + 21, b + 21, nullptr);
    }
    for (; i < count; ++i, a += 3, b += 3) {
      op(a, b, nullptr);
    }
  }
}

inline uint32_t abs_diff(uint8_t x, uint8_t y) { return x > y ? uint32_t(x - y) : uint32_t(y - x); }
// Ranges from 0 to 765. (10, 20, 30) against (13, 20, 25) gives 3 + 0 + 5 = 8.
inline uint32_t sum_diff(const uint8_t* a, const uint8_t* b) {
  return abs_diff(a[0], b[0]) + abs_diff(a[1], b[1]) + abs_diff(a[2], b[2]);
}
inline uint8_t clamp255(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// The threshold mapping of a distance to 0..255, comparisons unsigned.
struct SRampIndex {
  // A distance equal to low still maps to 0, and one equal to high is still on the ramp; 255 is
  // certain only above high.
  uint32_t low;
  uint32_t high;
  uint32_t factor;
  // The factor is 255 * 65536 divided by the span, a fixed-point slope. With equal or reversed
  // thresholds it is 0 and never used, since a distance is then either at most low or above high.
  // A low threshold of -1 wraps to 4294967295, so every distance maps to 0.
  SRampIndex(int64_t low_threshold, int64_t high_threshold)
      : low(uint32_t(low_threshold)),
        high(uint32_t(high_threshold)),
        factor(high_threshold > low_threshold && high_threshold - low_threshold <= 16711680
                   ? uint32_t(16711680 / (high_threshold - low_threshold))
                   : 0) {}
  uint8_t operator()(uint32_t d) const {
    if (d <= low) {
      return 0;
    }
    if (d > high) {
      return 255;
    }
    // With low 10 and high 20 the factor is 1671168, and a distance of 15 gives 5 * 1671168 >> 16
    // = 127. The truncated division can leave the top end at 254, as for a span of 7.
    return uint8_t(std::min<uint64_t>((uint64_t(d - low) * factor) >> 16, 255));
  }
};

// Step 3 and 4: the placed copies of the prepared images. False on memory.
bool place(const QxImage& image, int32_t x, int32_t y, int32_t canvas_w, int32_t canvas_h, bool always,
           const QelColour& blank, QxImage& out) {
  // An image that already fills the canvas exactly needs no resize, unless the caller insists on
  // one with always.
  if (image.Ok() && !always && x == 0 && y == 0 && image.width() == canvas_w && image.height() == canvas_h) {
    out = image;
    return true;
  }
  if (!image.Ok()) {
    // An image sized to nothing covers nothing: all blanking colour.
    QxImage empty;
    if (!empty.create(0, 0)) {
      return false;
    }
    out = empty.resize(canvas_w, canvas_h, 0, 0, blank.red, blank.green, blank.blue);
  } else {
    out = image.resize(canvas_w, canvas_h, x, y, blank.red, blank.green, blank.blue);
  }
  return out.Ok();
}

}  // namespace

QelDescStr get_view_style_label(int32_t style) {
  if (style < 0 || style >= kStyleCount) {
    return QelDescStr(u"");
  }
  return qel_translate(kStyles[style].label);
}

QelDescStr view_style_to_name(int32_t style) {
  if (style < 0 || style >= kStyleCount) {
    return QelDescStr(u"");
  }
  return QelDescStr(kStyles[style].name);
}

bool view_style_from_name(const QelDescStr& name, int32_t& style) {
  for (int32_t i = 0; i < kStyleCount; ++i) {
    // Rows without a name are skipped; otherwise an empty name would match row 0.
    if (kStyles[i].name[0] != 0 && name == QelDescStr(kStyles[i].name)) {
      style = i;
      return true;
    }
  }
  return false;
}

namespace {
// trunc(v) within the 32-bit range (a ratio of 0 or infinity gives no wrapped
// or undefined size); not a number gives 0.
int32_t truncated_size(double v) {
  // Only a NaN differs from itself. A width of 0 with a ratio of 0 gets here as 0 / 0, while 800 /
  // 0 is infinite and is caught by the limit below.
  if (!(v == v)) {
    return 0;
  }
  const double t = std::trunc(v);
  if (t >= double(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (t <= double(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return int32_t(t);
}
}  // namespace

// A set override on the leading side decides: width 800 with ratio 1.5 gives height 533. Without
// one, equal factors on both axes keep the proportions.
void SImageScale::keep_aspect_ratio(double ratio, bool vertical_from_horizontal) {
  if (vertical_from_horizontal) {
    if (width_override != -1) {
      height_override = truncated_size(double(width_override) / ratio);
    } else {
      vertical_factor = horizontal_factor;
    }
  } else {
    if (height_override != -1) {
      // Truncation means a round trip can lose a pixel: 533 with ratio 1.5 gives 799, not 800.
      width_override = truncated_size(double(height_override) / (1.0 / ratio));
    } else {
      horizontal_factor = vertical_factor;
    }
  }
}

namespace {
// An override of 0 is a real size and yields an image that covers nothing. The negated test below
// also catches a NaN, which would make the conversion to an integer undefined.
int32_t scaled(int32_t override_size, double factor, int32_t source) {
  if (override_size >= 0) {
    return override_size;
  }
  const double v = std::trunc(double(source) * factor);
  if (!(v >= 0)) {
    return 0;
  }
  return v > double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(v);
}
}  // namespace

int32_t SImageScale::target_width(int32_t source_width) const {
  return scaled(width_override, horizontal_factor, source_width);
}
int32_t SImageScale::target_height(int32_t source_height) const {
  return scaled(height_override, vertical_factor, source_height);
}

// An invalid image is handed back as it is, and a failed allocation gives an invalid one, so
// callers have to test Ok() on the result.
QxImage flatten_image_on_colour(const QxImage& image, const QelColour& colour) {
  if (!image.Ok() || (!image.has_alpha() && !image.has_mask())) {
    return image;
  }
  QxImage out;
  if (!out.create(image.width(), image.height(), false)) {
    return QxImage();
  }
  uint8_t* p = out.data();
  for (size_t i = 0, n = out.pixel_count(); i < n; ++i, p += 3) {
    p[0] = colour.red;
    p[1] = colour.green;
    p[2] = colour.blue;
  }
  overlay_image_on(out, image, 0, 0);
  return out;
}

void overlay_image_on(QxImage& target, const QxImage& image, int32_t x, int32_t y) {
  wxCHECK_RET(target.Ok(), "invalid image");
  wxCHECK_RET(image.Ok(), "invalid image");
  // xx and yy count the source columns and rows cut off by a negative position. With x = -5 and an
  // image 20 wide, drawing starts at source column 5 and target column 0 with 15 columns left. 64
  // bits keep the negation of the smallest int32_t from overflowing.
  const int64_t xx = std::max<int64_t>(-int64_t(x), 0);
  const int64_t yy = std::max<int64_t>(-int64_t(y), 0);
  int64_t w = image.width() - xx;
  int64_t h = image.height() - yy;
  w = std::min<int64_t>(w, int64_t(target.width()) - xx - x);
  h = std::min<int64_t>(h, int64_t(target.height()) - yy - y);
  if (w < 1 || h < 1) {
    return;
  }
  const size_t tw = size_t(target.width()), sw = size_t(image.width());
  auto target_at = [&](int64_t j) { return size_t(yy + y + j) * tw + size_t(xx + x); };
  auto source_at = [&](int64_t j) { return size_t(yy + j) * sw + size_t(xx); };
  if (image.has_alpha()) {
    // Blending changes colours, so a mask colour could no longer mark the target's transparent
    // pixels. The conversion comes before the pointers are taken, so that talpha sees the new
    // channel.
    if (target.has_mask() && !target.mask_to_alpha()) {
      return;
    }
    uint8_t* tdata = target.data();
    uint8_t* talpha = target.alpha();
    const uint8_t* sdata = image.data();
    const uint8_t* salpha = image.alpha();
    for (int64_t j = 0; j < h; ++j) {
      uint8_t* t = tdata + target_at(j) * 3;
      uint8_t* ta = talpha ? talpha + target_at(j) : nullptr;
      const uint8_t* s = sdata + source_at(j) * 3;
      const uint8_t* sa = salpha + source_at(j);
      for (int64_t i = 0; i < w; ++i, t += 3, s += 3) {
        const uint32_t a = sa[i];
        for (int c = 0; c < 3; ++c) {
          // Alpha 255 takes the source, 0 keeps the target; 128 over 100 with a source of 200
          // gives (127 * 100 + 128 * 200) / 255 = 150.
          t[c] = uint8_t(((255 - a) * t[c] + a * s[c]) / 255);
        }
        if (ta) {
          ta[i] = uint8_t(((255 - a) * ta[i] + a * a) / 255);
        }
      }
    }
    return;
  }
  const bool source_mask = image.has_mask();
  const bool same_masks = source_mask && target.has_mask() && image.mask_red() == target.mask_red() &&
                          image.mask_green() == target.mask_green() && image.mask_blue() == target.mask_blue();
  if (source_mask && target.has_mask() && !same_masks) {
    return;
  }
  uint8_t* tdata = target.data();
  const uint8_t* sdata = image.data();
  for (int64_t j = 0; j < h; ++j) {
    uint8_t* t = tdata + target_at(j) * 3;
    const uint8_t* s = sdata + source_at(j) * 3;
    if (!source_mask || same_masks) {
      std::memcpy(t, s, size_t(w) * 3);
      continue;
    }
    for (int64_t i = 0; i < w; ++i, t += 3, s += 3) {
      if (s[0] != image.mask_red() || s[1] != image.mask_green() || s[2] != image.mask_blue()) {
        std::memcpy(t, s, 3);
      }
    }
  }
}

// Every failure returns before the PSNR, the counters or the difference image are written, but the
// caller's prepared images may have been replaced by then.
void compare_images(int32_t& code, const QxImage& first, const QxImage& second, const SDiffOptions& options,
                    const SComparisonLayout& layout, SDiffResult& result) {
  const QxImage* sources[2] = {&first, &second};
  const SImageScale* scales[2] = {&layout.scale_first, &layout.scale_second};
  QelColour blank = options.blanking_colour;
  blank.alpha = 255;

  // 1-2: target sizes and prepared images.
  int32_t tw[2], th[2];
  QxImage local[2];
  QxImage prepared[2];
  for (int i = 0; i < 2; ++i) {
    tw[i] = scales[i]->target_width(sources[i]->width());
    th[i] = scales[i]->target_height(sources[i]->height());
    // Reuse depends on the size alone, so a caller that loads other pixels into a source must also
    // drop its prepared image.
    QxImage& work = result.prepared[i] ? *result.prepared[i] : local[i];
    if (!(work.Ok() && work.width() == tw[i] && work.height() == th[i])) {
      if (scales[i]->is_neutral()) {
        work = *sources[i];
      } else {
        work = sources[i]->scale(tw[i], th[i]);
      }
      work = flatten_image_on_colour(work, blank);
    }
    // The cropping in step 4 assigns to this separate object, so the image kept for the caller
    // stays uncropped.
    prepared[i] = work;
  }
  // A prepared image sized to nothing (a width or height of 0), or made from
  // an invalid or empty source, covers nothing. One of a real size that
  // scaling or flattening could not make from a source with pixels is out
  // of memory, never a blank image.
  auto out_of_memory = [&]() {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
  };
  for (int i = 0; i < 2; ++i) {
    if (!prepared[i].Ok()) {
      if (sources[i]->pixel_count() > 0 && tw[i] > 0 && th[i] > 0) {
        out_of_memory();
        return;
      }
      // Both sizes become 0 even if only one was, which makes the rectangle empty for the union
      // below.
      tw[i] = th[i] = 0;
    }
  }

  // 3: placement; an empty rectangle takes no part in the union.
  const int32_t dx = layout.offset.x, dy = layout.offset.y;
  // A positive offset moves the first image right or down, a negative one cuts it. With widths 100
  // and 120, dx = 30 gives a canvas 130 wide; dx = -30 leaves 70 columns of the first and a canvas
  // of 120.
  const int64_t r0x = std::max(dx, 0), r0y = std::max(dy, 0);
  const int64_t r0w = int64_t(tw[0]) + std::min(dx, 0), r0h = int64_t(th[0]) + std::min(dy, 0);
  int64_t canvas_w = 0, canvas_h = 0;
  if (tw[1] > 0 && th[1] > 0) {
    canvas_w = tw[1];
    canvas_h = th[1];
  }
  if (r0w > 0 && r0h > 0) {
    canvas_w = std::max(canvas_w, r0x + r0w);
    canvas_h = std::max(canvas_h, r0y + r0h);
  }
  // The side limits are tested first, so the 64-bit product cannot overflow.
  if (canvas_w > std::numeric_limits<int32_t>::max() || canvas_h > std::numeric_limits<int32_t>::max() ||
      uint64_t(canvas_w) * uint64_t(canvas_h) > kMaxImagePixels) {
    out_of_memory();
    return;
  }
  const int32_t cw = int32_t(canvas_w), ch = int32_t(canvas_h);

  // 4: cropping and placement.
  bool cropped = false;
  if (dx < 0 || dy < 0) {
    cropped = true;
    const int32_t cx = std::max(-dx, 0), cy = std::max(-dy, 0);
    if (prepared[0].Ok() && cx < prepared[0].width() && cy < prepared[0].height()) {
      prepared[0] = prepared[0].sub_image(cx, cy, prepared[0].width() - cx, prepared[0].height() - cy);
    } else {
      // Nothing of the first image is left after the cut. One blank pixel stands in for it, and
      // place() extends it to a blank canvas.
      QxImage pixel;
      if (!pixel.create(1, 1)) {
        out_of_memory();
        return;
      }
      pixel.set_rgb(0, 0, blank.red, blank.green, blank.blue);
      prepared[0] = pixel;
    }
  }
  QxImage placed[2];
  if (!place(prepared[0], int32_t(r0x), int32_t(r0y), cw, ch, cropped, blank, placed[0]) ||
      !place(prepared[1], 0, 0, cw, ch, false, blank, placed[1])) {
    out_of_memory();
    return;
  }

  // 5: the difference image, black.
  QxImage difference;
  // Only two view styles draw below; with the others the image stays black, yet the PSNR and the
  // counters are still computed.
  if (!difference.create(cw, ch, true)) {
    out_of_memory();
    return;
  }

  // Widened to 64 bits so that the thresholds can be tripled below without overflow.
  const int64_t e = options.exactness_threshold, d = options.difference_threshold;
  const size_t n = difference.pixel_count();
  const uint8_t* a = placed[0].data();
  const uint8_t* b = placed[1].data();
  uint8_t* out = difference.data();

  // 6: style.
  if (layout.view_style == kViewDifference && options.chanel_per_chanel) {
    const SRampIndex map(e, d);
    for_each_pixel(a, b, out, n, [&map](const uint8_t* p, const uint8_t* q, uint8_t* o) {
      o[0] = map(abs_diff(p[0], q[0]));
      o[1] = map(abs_diff(p[1], q[1]));
      o[2] = map(abs_diff(p[2], q[2]));
    });
  } else if (layout.view_style == kViewDifference || layout.view_style == kViewMaskSimilarities) {
    // The distance is now a sum over three channels, hence the tripled thresholds. With an
    // exactness threshold of 10, a pixel off by 25 in one channel counts as exact here (25 <= 30),
    // but not channel by channel.
    const SRampIndex map(3 * e, 3 * d);
    if (layout.view_style == kViewDifference) {
      uint8_t ramp[256][3];
      // Index 0 and 255 are fixed colours; those between take the intermediate colour if it is
      // fully opaque, or else a blend by i. Building the table first saves a blend per pixel.
      for (int i = 0; i < 256; ++i) {
        QelColour c = i == 0     ? options.exact_colour
                      : i == 255 ? options.diff_colour
                      : options.intermediate_colour.alpha == 255
                          ? options.intermediate_colour
                          : options.exact_colour.blend(options.diff_colour, uint32_t(i));
        ramp[i][0] = c.red;
        ramp[i][1] = c.green;
        ramp[i][2] = c.blue;
      }
      for_each_pixel(a, b, out, n, [&map, &ramp](const uint8_t* p, const uint8_t* q, uint8_t* o) {
        const uint8_t* rgb = ramp[map(sum_diff(p, q))];
        o[0] = rgb[0];
        o[1] = rgb[1];
        o[2] = rgb[2];
      });
    } else {
      const uint8_t blank_rgb[3] = {options.blanking_colour.red, options.blanking_colour.green,
                                    options.blanking_colour.blue};
      for_each_pixel(a, b, out, n, [&map, &blank_rgb](const uint8_t* p, const uint8_t* q, uint8_t* o) {
        // m is the weight of the blanking colour: 255 for similar pixels, which vanish, and 0 for
        // different ones, which show the mean of both images. A mapped value of 55 gives m = 200,
        // and a mean of 100 over blank 255 becomes 221.
        const int64_t m = 255 - map(sum_diff(p, q));
        for (int c = 0; c < 3; ++c) {
          const int64_t base = (int64_t(p[c]) + q[c]) >> 1;
          o[c] = clamp255(((255 - m) * base + blank_rgb[c] * m) / 255);
        }
      });
    }
  }

  // 7: PSNR.
  if (options.compute_psnr) {
    double sum = 0;
    for_each_pixel(a, b, nullptr, n, [&sum](const uint8_t* p, const uint8_t* q, uint8_t*) {
      const int32_t r = int32_t(p[0]) - q[0], g = int32_t(p[1]) - q[1], bl = int32_t(p[2]) - q[2];
      sum += double(r * r + g * g + bl * bl);
    });
    // An empty canvas has nothing that differs.
    const double mse = n == 0 ? 0.0 : (sum / 3) / double(n);
    const double rmse = std::sqrt(mse);
    if (rmse == 0) {
      result.psnr = std::numeric_limits<double>::infinity();
      result.mse = 0;
    } else {
      result.psnr = 20 * std::log10(255 / rmse);
      result.mse = mse;
    }
  }

  // 8: counters, signed comparisons.
  if (options.simple_diff_counters) {
    int32_t exact = 0, different = 0;
    // Pixels above low and up to high enter neither counter; the image document derives their
    // number from the canvas size.
    const int64_t low = 3 * e, high = 3 * d;
    for_each_pixel(a, b, nullptr, n, [&](const uint8_t* p, const uint8_t* q, uint8_t*) {
      const int64_t v = sum_diff(p, q);
      exact += v <= low;
      different += v > high;
    });
    result.exact_count = exact;
    result.different_count = different;
  }
  result.difference = difference;
  code = 0;
}

}  // namespace QxImagesDiff
