#pragma once
// Image files without a display: PNG, JPEG, GIF and TIFF through Debian's
// libpng, libjpeg-turbo, giflib and libtiff; BMP and PNM by readers of our
// own; PNG written. Every reader takes a whole file in memory (the
// detection looks at the content, never the name), checks width x height
// against kMaxImagePixels before it allocates, and reports a failure as
// text: no library writes to stderr.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/images/img_image.h"

namespace QxImagesDiff {

enum class EImageFormat { unknown = -1, bmp = 0, png, jpeg, gif, pnm, tiff };

struct SImageFormat {
  EImageFormat format;
  const char* extension;  // main extension, no dot
  const char* mime;
};
// bmp image/x-bmp, png image/png, jpg image/jpeg, gif image/gif, pnm
// image/pnm, tif image/tiff, in that order (the recogniser's table).
extern const SImageFormat kImageFormats[6];

// By the first bytes; unknown when no reader knows them.
EImageFormat detect_image_format(const uint8_t* data, size_t size);

// What a failed read says: QEL_ERR_BAD_FORMAT (1090) for a file that is no
// image or a broken one ("image too large" for one above kMaxImagePixels),
// QEL_ERR_NO_MEMORY when memory fails. The image is left invalid.
struct SImageError {
  int32_t code = 0;
  std::string message;  // UTF-8
};

// The readers, each straight over one format.
[[nodiscard]] bool decode_png(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
[[nodiscard]] bool decode_jpeg(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
[[nodiscard]] bool decode_gif(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
[[nodiscard]] bool decode_tiff(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
[[nodiscard]] bool decode_bmp(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
[[nodiscard]] bool decode_pnm(const uint8_t* data, size_t size, QxImage& image, SImageError& error);

// Detects the format and reads it ("unknown image format" when none).
[[nodiscard]] bool decode_image(const uint8_t* data, size_t size, QxImage& image, SImageError& error);
// Reads a whole file ("cannot read ..." with the system's reason).
[[nodiscard]] bool read_image_file(const std::string& path, QxImage& image, SImageError& error);
// As read_image_file, raising QelError with the code and the text.
QxImage read_image_file_or_raise(const std::string& path);

// An 8-bit RGB PNG, RGBA when the image has alpha (a mask becomes alpha).
[[nodiscard]] bool encode_png(const QxImage& image, std::vector<uint8_t>& out, SImageError& error);
// Written beside the path and renamed over it once complete: a failure
// leaves any earlier file as it was.
[[nodiscard]] bool write_png_file(const QxImage& image, const std::string& path, SImageError& error);

}  // namespace QxImagesDiff
