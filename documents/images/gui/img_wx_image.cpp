/*
 * Copies pixels, alpha and mask colour between QxImage and wxImage in both directions; each result
 * holds its own memory, so the source may be changed or destroyed afterwards.
 */
#include "documents/images/gui/img_wx_image.h"

#include <cstdlib>
#include <cstring>

namespace QxImagesDiff {

wxImage to_wx_image(const QxImage& image) {
  if (!image.Ok() || image.width() < 1 || image.height() < 1) {
    return wxImage();
  }
  const size_t n = image.pixel_count();
  // malloc is required here because wxImage releases the buffer with free(). Three bytes per
  // pixel: a 10 x 10 image needs 300 bytes, and its alpha plane 100.
  auto* rgb = static_cast<unsigned char*>(std::malloc(n * 3));
  if (!rgb) {
    return wxImage();
  }
  std::memcpy(rgb, image.data(), n * 3);
  // The wxImage takes the malloc'd buffers.
  wxImage out(image.width(), image.height(), rgb, false);
  if (image.has_alpha()) {
    auto* alpha = static_cast<unsigned char*>(std::malloc(n));
    if (!alpha) {
      // out already owns rgb, so its destructor frees the pixels on this path.
      return wxImage();
    }
    std::memcpy(alpha, image.alpha(), n);
    out.SetAlpha(alpha, false);
  }
  if (image.has_mask()) {
    out.SetMaskColour(image.mask_red(), image.mask_green(), image.mask_blue());
  }
  return out;
}

QxImage from_wx_image(const wxImage& image) {
  QxImage out;
  if (!image.IsOk() || !out.create(image.GetWidth(), image.GetHeight(), false)) {
    return QxImage();
  }
  std::memcpy(out.data(), image.GetData(), out.pixel_count() * 3);
  if (image.HasAlpha()) {
    if (!out.init_alpha()) {
      return QxImage();
    }
    std::memcpy(out.alpha(), image.GetAlpha(), out.pixel_count());
  }
  if (image.HasMask()) {
    out.set_mask_colour(image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue());
  }
  return out;
}

wxBitmap to_wx_bitmap(const QxImage& image) {
  const wxImage converted = to_wx_image(image);
  return converted.IsOk() ? wxBitmap(converted) : wxNullBitmap;
}

}  // namespace QxImagesDiff
