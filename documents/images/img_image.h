#pragma once
// The raster image value of the image comparison: 8-bit red, green and blue
// per pixel, row by row, with an optional 8-bit alpha plane and an optional
// mask colour. Copies share one counted pixel buffer (writing through one
// copy is seen by all); `copy()` makes an independent one. Needs no display:
// the windowless program compares and reports images with it, and the GUI
// converts it to its bitmaps (documents/images/gui/).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace QxImagesDiff {

// Images of more pixels than this are refused ("image too large" when a file
// claims them, out of memory when a canvas would need them): every counter of
// pixels stays within signed 32 bits.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 30;

// The largest image the file readers accept (kMaxImagePixels unless
// lowered: the fuzz targets lower it so that a tiny file cannot claim
// gigabytes). Process-wide.
uint64_t image_pixel_limit();
void set_image_pixel_limit(uint64_t pixels);

class QxImage {
 public:
  QxImage() = default;
  // Clear: black. False (the image stays invalid) when the size is negative,
  // above kMaxImagePixels or the buffer cannot be allocated.
  [[nodiscard]] bool create(int32_t width, int32_t height, bool clear = true);
  void destroy();

  bool Ok() const { return data_ != nullptr; }
  bool is_ok() const { return Ok(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t pixel_count() const { return size_t(width_) * size_t(height_); }

  uint8_t* data() { return data_ ? data_->data() : nullptr; }
  const uint8_t* data() const { return data_ ? data_->data() : nullptr; }
  bool has_alpha() const { return alpha_ != nullptr; }
  uint8_t* alpha() { return alpha_ ? alpha_->data() : nullptr; }
  const uint8_t* alpha() const { return alpha_ ? alpha_->data() : nullptr; }
  // A plane of 255 (opaque). False when it cannot be allocated.
  [[nodiscard]] bool init_alpha();
  void clear_alpha() { alpha_.reset(); }

  bool has_mask() const { return has_mask_; }
  uint8_t mask_red() const { return mask_r_; }
  uint8_t mask_green() const { return mask_g_; }
  uint8_t mask_blue() const { return mask_b_; }
  void set_mask_colour(uint8_t r, uint8_t g, uint8_t b);
  void clear_mask() { has_mask_ = false; }
  // Mask-coloured pixels become alpha 0, the others 255, and the mask goes.
  // False when the plane cannot be allocated (the image is unchanged).
  [[nodiscard]] bool mask_to_alpha();

  void set_rgb(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b);
  const uint8_t* pixel(int32_t x, int32_t y) const { return data() + (size_t(y) * size_t(width_) + size_t(x)) * 3; }

  // An independent image with the same pixels, alpha and mask.
  QxImage copy() const;
  // The normal quality of the toolkit's image scaling. A reduction by whole
  // factors in both directions averages each block (mask-coloured pixels
  // left out, transparent ones counted without colour); any other size is
  // nearest-neighbour: x_delta = (old_w << 16) / new_w, source column =
  // accumulated x >> 16, rows alike, alpha with the same indices. A masked
  // image keeps its mask and loses its alpha plane. Invalid
  // when the image is invalid or has no pixels, a size is below 1 or memory
  // fails; the same size gives a copy.
  QxImage scale(int32_t new_width, int32_t new_height) const;
  // The image placed with its top-left corner at (x, y) on an image of the
  // given size filled with (r, g, b), clipped; alpha outside is 0 when the
  // image has alpha. Invalid when memory fails or the image is invalid.
  QxImage resize(int32_t new_width, int32_t new_height, int32_t x, int32_t y, uint8_t r, uint8_t g,
                 uint8_t b) const;
  // The rectangle (x, y, w, h), which must lie inside the image.
  QxImage sub_image(int32_t x, int32_t y, int32_t w, int32_t h) const;

 private:
  void take_mask_of(const QxImage& other) {
    has_mask_ = other.has_mask_;
    mask_r_ = other.mask_r_;
    mask_g_ = other.mask_g_;
    mask_b_ = other.mask_b_;
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::shared_ptr<std::vector<uint8_t>> data_;
  std::shared_ptr<std::vector<uint8_t>> alpha_;
  bool has_mask_ = false;
  uint8_t mask_r_ = 0, mask_g_ = 0, mask_b_ = 0;
};

}  // namespace QxImagesDiff
