#pragma once
// One image reader over any bytes, copied into an exactly sized heap block:
// a failure must leave the image invalid with a message; an image that reads
// must be within the pixel limit, and written as PNG it must read back the
// same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "documents/images/img_codecs.h"

namespace fuzz_images {

using Decoder = bool (*)(const uint8_t*, size_t, QxImagesDiff::QxImage&, QxImagesDiff::SImageError&);

inline int run(Decoder decode, const uint8_t* data, size_t size) {
  // 16 Mpixel: a few bytes may claim any size, and a real image that large
  // would only spend the run's memory.
  QxImagesDiff::set_image_pixel_limit(uint64_t(1) << 24);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) {
    std::memcpy(bytes.get(), data, size);
  }
  QxImagesDiff::QxImage image;
  QxImagesDiff::SImageError error;
  if (!decode(bytes.get(), size, image, error)) {
    if (image.Ok() || error.code == 0 || error.message.empty()) {
      std::abort();
    }
    return 0;
  }
  if (!image.Ok() || image.pixel_count() > QxImagesDiff::image_pixel_limit() || image.width() < 1 || image.height() < 1) {
    std::abort();
  }
  // Small images only: the round trip costs more than the read.
  if (image.pixel_count() <= 4096) {
    std::vector<uint8_t> png;
    QxImagesDiff::QxImage back;
    if (!QxImagesDiff::encode_png(image, png, error) ||
        !QxImagesDiff::decode_png(png.data(), png.size(), back, error) || back.width() != image.width() ||
        back.height() != image.height() || std::memcmp(back.data(), image.data(), image.pixel_count() * 3) != 0 ||
        back.has_alpha() != (image.has_alpha() || image.has_mask())) {
      std::abort();
    }
  }
  return 0;
}

}  // namespace fuzz_images
