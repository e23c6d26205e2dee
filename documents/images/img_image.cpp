/*
 * Holds raster pixels in shared byte vectors, three bytes a pixel plus an optional alpha plane of
 * one byte a pixel, and derives new images from them. create() sets the size and the pixel buffer,
 * which init_alpha() and mask_to_alpha() need before they can add a plane. copy(), scale() and
 * resize() fill a separate result and hand over the mask colour last, while sub_image() is a
 * resize() with a negated offset. Failure shows as a false return or as a result whose Ok() is
 * false.
 */
#include "documents/images/img_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace QxImagesDiff {

namespace {

// Turns a failed allocation, or a size beyond what a vector accepts, into null. Without clear the
// bytes still start at zero, since resize() value-initialises them; fill counts only with clear.
std::shared_ptr<std::vector<uint8_t>> allocate(size_t bytes, bool clear, uint8_t fill = 0) {
  try {
    auto buffer = std::make_shared<std::vector<uint8_t>>();
    if (clear) {
      buffer->assign(bytes, fill);
    } else {
      buffer->resize(bytes);
    }
    return buffer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

std::atomic<uint64_t> g_pixel_limit{kMaxImagePixels};

}  // namespace

uint64_t image_pixel_limit() { return g_pixel_limit.load(std::memory_order_relaxed); }
// Clamped, so the limit can be lowered but never exceeds kMaxImagePixels. create() tests the
// constant, not this value.
void set_image_pixel_limit(uint64_t pixels) {
  g_pixel_limit.store(std::min(pixels, kMaxImagePixels), std::memory_order_relaxed);
}

bool QxImage::create(int32_t width, int32_t height, bool clear) {
  // Released before the checks, so a failed call leaves size 0, no alpha and no mask.
  destroy();
  // The sign tests come first because a negative size would become huge as uint64_t. Two int32_t
  // sizes multiply to less than 2^62, so the product cannot wrap.
  if (width < 0 || height < 0 || uint64_t(width) * uint64_t(height) > kMaxImagePixels) {
    return false;
  }
  // Even an empty image owns a (zero-length) buffer and is valid.
  auto buffer = allocate(size_t(width) * size_t(height) * 3, clear);
  if (!buffer) {
    return false;
  }
  data_ = std::move(buffer);
  width_ = width;
  height_ = height;
  return true;
}

void QxImage::destroy() {
  data_.reset();
  alpha_.reset();
  width_ = height_ = 0;
  has_mask_ = false;
}

bool QxImage::init_alpha() {
  if (!Ok()) {
    return false;
  }
  auto plane = allocate(pixel_count(), true, 255);
  if (!plane) {
    return false;
  }
  // Only this image's reference changes; images that shared the earlier plane keep it.
  alpha_ = std::move(plane);
  return true;
}

void QxImage::set_mask_colour(uint8_t r, uint8_t g, uint8_t b) {
  has_mask_ = true;
  mask_r_ = r;
  mask_g_ = g;
  mask_b_ = b;
}

bool QxImage::mask_to_alpha() {
  if (!Ok() || !has_mask_) {
    // Without a mask there is nothing to convert, which counts as success for a valid image.
    return Ok();
  }
  // Written to a new plane, so a failure changes nothing and images sharing the old plane are
  // unaffected. Pixels of other colours keep their old alpha, or get 255 if there was no plane.
  auto plane = allocate(pixel_count(), false);
  if (!plane) {
    return false;
  }
  const uint8_t* p = data();
  const uint8_t* old_alpha = alpha();
  for (size_t i = 0, n = pixel_count(); i < n; ++i, p += 3) {
    const bool masked = p[0] == mask_r_ && p[1] == mask_g_ && p[2] == mask_b_;
    (*plane)[i] = masked ? 0 : (old_alpha ? old_alpha[i] : 255);
  }
  alpha_ = std::move(plane);
  has_mask_ = false;
  return true;
}

// The caller must pass a position inside a valid image. With width 10, pixel (3, 2) starts at byte
// (2 * 10 + 3) * 3 = 69.
void QxImage::set_rgb(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = data() + (size_t(y) * size_t(width_) + size_t(x)) * 3;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

QxImage QxImage::copy() const {
  QxImage out;
  if (!Ok()) {
    return out;
  }
  // An empty vector of its own first; assigning the contents then duplicates the bytes instead of
  // sharing them.
  out.data_ = allocate(0, false);
  if (!out.data_) {
    return QxImage();
  }
  try {
    *out.data_ = *data_;
    if (alpha_) {
      out.alpha_ = std::make_shared<std::vector<uint8_t>>(*alpha_);
    }
  } catch (const std::bad_alloc&) {
    return QxImage();
  }
  out.width_ = width_;
  out.height_ = height_;
  out.take_mask_of(*this);
  return out;
}

QxImage QxImage::scale(int32_t new_width, int32_t new_height) const {
  QxImage out;
  // An image without pixels has nothing to resample from.
  if (!Ok() || width_ < 1 || height_ < 1 || new_width < 1 || new_height < 1) {
    return out;
  }
  if (new_width == width_ && new_height == height_) {
    return copy();
  }
  // A masked image is resampled without its alpha plane.
  const bool with_alpha = has_alpha() && !has_mask_;
  if (!out.create(new_width, new_height, false) || (with_alpha && !out.init_alpha())) {
    return QxImage();
  }
  const uint8_t* src = data();
  const uint8_t* src_alpha = with_alpha ? alpha() : nullptr;
  uint8_t* dst = out.data();
  uint8_t* dst_alpha = out.alpha();
  // An enlargement never gets here: 4 % 8 is 4, not 0. Going from 6x4 to 3x2 gives blocks of 2x2.
  if (width_ % new_width == 0 && height_ % new_height == 0) {
    // A reduction by whole factors averages each block. Mask-coloured
    // pixels take no part; transparent ones count but add no colour. A block
    // of nothing but the mask colour stays the mask colour.
    const size_t fx = size_t(width_ / new_width), fy = size_t(height_ / new_height);
    for (size_t j = 0; j < size_t(new_height); ++j) {
      for (size_t i = 0; i < size_t(new_width); ++i, dst += 3) {
        uint64_t sum[3] = {0, 0, 0}, sum_alpha = 0, counted = 0;
        for (size_t y1 = 0; y1 < fy; ++y1) {
          const size_t at = (j * fy + y1) * size_t(width_) + i * fx;
          for (size_t x1 = 0; x1 < fx; ++x1) {
            const uint8_t* p = src + (at + x1) * 3;
            if (has_mask_ && p[0] == mask_r_ && p[1] == mask_g_ && p[2] == mask_b_) {
              continue;
            }
            const uint8_t a = src_alpha ? src_alpha[at + x1] : 255;
            if (a > 0) {
              sum[0] += p[0];
              sum[1] += p[1];
              sum[2] += p[2];
            }
            sum_alpha += a;
            // Transparent pixels are counted too, so they darken the mean: two opaque pixels of
            // red 200 and two transparent ones give 400 / 4 = 100, with alpha 510 / 4 = 127.
            ++counted;
          }
        }
        // Possible only with a mask, and then there is no alpha plane to fill. This also keeps the
        // division below from dividing by zero.
        if (counted == 0) {
          dst[0] = mask_r_;
          dst[1] = mask_g_;
          dst[2] = mask_b_;
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          dst[c] = uint8_t(sum[c] / counted);
        }
        if (dst_alpha) {
          dst_alpha[j * size_t(new_width) + i] = uint8_t(sum_alpha / counted);
        }
      }
    }
    out.take_mask_of(*this);
    return out;
  }
  // 16.16 fixed point in 64 bits, as a large width shifted by 16 overflows 32. Reducing 3 columns
  // to 2 gives a step of 98304, hence source columns 0 and 1. The step is rounded down, so the
  // index stays below the old width.
  const uint64_t x_delta = (uint64_t(width_) << 16) / uint64_t(new_width);
  const uint64_t y_delta = (uint64_t(height_) << 16) / uint64_t(new_height);
  uint64_t y = 0;
  for (int32_t j = 0; j < new_height; ++j, y += y_delta) {
    const size_t row = size_t(y >> 16) * size_t(width_);
    uint64_t x = 0;
    for (int32_t i = 0; i < new_width; ++i, x += x_delta) {
      const size_t at = row + size_t(x >> 16);
      std::memcpy(dst, src + at * 3, 3);
      dst += 3;
      if (dst_alpha) {
        *dst_alpha++ = src_alpha[at];
      }
    }
  }
  out.take_mask_of(*this);
  return out;
}

QxImage QxImage::resize(int32_t new_width, int32_t new_height, int32_t x, int32_t y, uint8_t r, uint8_t g,
                        uint8_t b) const {
  QxImage out;
  if (!Ok() || !out.create(new_width, new_height, false)) {
    return QxImage();
  }
  uint8_t* d = out.data();
  for (size_t i = 0, n = out.pixel_count(); i < n; ++i, d += 3) {
    d[0] = r;
    d[1] = g;
    d[2] = b;
  }
  if (has_alpha()) {
    out.alpha_ = allocate(out.pixel_count(), true, 0);
    if (!out.alpha_) {
      return QxImage();
    }
  }
  // The overlap in target coordinates, in 64 bits because x + width_ may exceed int32_t. A 4 wide
  // image at x = -1 on a 10 wide target gives x0 = 0 and x1 = 3: three pixels, read from source
  // column 1.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width_, new_width);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height_, new_height);
  // Tested before the cast, since a negative width would turn into a huge size_t.
  if (x1 > x0) {
    const size_t n = size_t(x1 - x0);
    for (int64_t row = y0; row < y1; ++row) {
      const size_t src_at = size_t(row - y) * size_t(width_) + size_t(x0 - x);
      const size_t dst_at = size_t(row) * size_t(new_width) + size_t(x0);
      std::memcpy(out.data() + dst_at * 3, data() + src_at * 3, n * 3);
      if (has_alpha()) {
        std::memcpy(out.alpha() + dst_at, alpha() + src_at, n);
      }
    }
  }
  out.take_mask_of(*this);
  return out;
}

QxImage QxImage::sub_image(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (!Ok() || x < 0 || y < 0 || w < 0 || h < 0 || int64_t(x) + w > width_ || int64_t(y) + h > height_) {
    return QxImage();
  }
  // The rectangle lies inside the image, so the black fill is overwritten everywhere. A width or
  // height of 0 gives a valid empty image.
  return resize(w, h, -x, -y, 0, 0, 0);
}

}  // namespace QxImagesDiff
