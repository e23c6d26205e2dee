// TIFF through libtiff: the first directory, read with
// TIFFReadRGBAImageOriented (top-left); extra samples give alpha. libtiff's
// handlers are set once for the process and write the message of the
// thread that is reading into that thread's text, never to stderr.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// One buffer per thread, because the libtiff handlers are global and do not know which decode_tiff
// call they serve.
thread_local char t_tiff_message[512];

// Each error overwrites the one before, so the last message is reported. Long texts are cut to the
// buffer sizes by the snprintf calls.
void tiff_error_to_text(const char* module, const char* format, va_list args) {
  char text[400];
  std::vsnprintf(text, sizeof text, format, args);
  std::snprintf(t_tiff_message, sizeof t_tiff_message, "TIFF: %s%s%s", module ? module : "", module ? ": " : "",
                text);
}
void tiff_warning_ignored(const char*, const char*, va_list) {}

// call_once lets several threads start decoding at the same time while the global handlers are set
// a single time.
void install_tiff_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(tiff_error_to_text);
    TIFFSetWarningHandler(tiff_warning_ignored);
  });
}

struct STiffSource {
  const uint8_t* data;
  size_t size;
  uint64_t at;
};

// Returns 0 at or beyond the end and a short count near it. The test of at against size comes
// before the subtraction, because tiff_seek can place at past the end.
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t count) {
  auto* s = static_cast<STiffSource*>(h);
  if (count <= 0 || s->at >= s->size) {
    return 0;
  }
  const size_t n = std::min<uint64_t>(uint64_t(count), s->size - s->at);
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
  return tmsize_t(n);
}
// The source is read-only, so a write reports failure.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
// Accepts positions outside the data without an error; the next tiff_read there returns 0.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<STiffSource*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->size;
  s->at = base + offset;
  return s->at;
}
// Nothing to close: the bytes belong to the caller of decode_tiff.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<STiffSource*>(h)->size; }
// 0 tells libtiff that mapping is not available, so it reads through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

}  // namespace

bool decode_tiff(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  install_tiff_handlers();
  // Cleared so that a message from an earlier file on this thread is not reported for this one.
  t_tiff_message[0] = 0;
  STiffSource source{data, size, 0};
  // Prefers the message that libtiff left on this thread; the fallback serves when there is none.
  auto failure = [&](const char* fallback) {
    image.destroy();
    error = {QEL_ERR_BAD_FORMAT, t_tiff_message[0] ? std::string(t_tiff_message) : std::string(fallback)};
    return false;
  };
  // The m in the mode turns memory mapping off. source must outlive tif, as the callbacks use it
  // until TIFFClose.
  TIFF* tif = TIFFClientOpen("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                             tiff_map, tiff_unmap);
  if (!tif) {
    return failure("TIFF: not a TIFF file");
  }
  uint32_t width = 0, height = 0;
  uint16_t extra = 0;
  uint16_t* extra_kinds = nullptr;
  // A missing tag leaves the 0 set above, which the size test then rejects.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
  // The kinds belong to the directory, gone once the file is closed.
  const bool associated = extra > 0 && extra_kinds && extra_kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  if (width == 0 || height == 0) {
    TIFFClose(tif);
    return failure("TIFF: bad size");
  }
  if (uint64_t(width) * height > image_pixel_limit()) {
    TIFFClose(tif);
    error = {QEL_ERR_BAD_FORMAT, "TIFF: image too large"};
    return false;
  }
  char why[1024] = {0};
  // Asks libtiff whether its RGBA conversion can handle this kind of file; why receives the reason
  // if not.
  if (!TIFFRGBAImageOK(tif, why)) {
    TIFFClose(tif);
    error = {QEL_ERR_BAD_FORMAT, std::string("TIFF: ") + why};
    return false;
  }
  auto* raster = static_cast<uint32_t*>(std::malloc(size_t(width) * height * sizeof(uint32_t)));
  if (!raster) {
    TIFFClose(tif);
    error = {QEL_ERR_NO_MEMORY, "TIFF: out of memory"};
    return false;
  }
  // The final 0 asks libtiff to carry on after a decoding error instead of stopping at the first
  // one.
  const bool ok = TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0) != 0;
  TIFFClose(tif);
  if (!ok) {
    std::free(raster);
    return failure("TIFF: cannot read the image");
  }
  const bool alpha = extra > 0;
  // The RGBA interface premultiplies unassociated alpha: undone here, so
  // that the colours are the file's (those under alpha 0 are lost as 0).
  const bool unassociated = alpha && !associated;
  if (!image.create(int32_t(width), int32_t(height), false) || (alpha && !image.init_alpha())) {
    std::free(raster);
    image.destroy();
    error = {QEL_ERR_NO_MEMORY, "TIFF: out of memory"};
    return false;
  }
  uint8_t* out = image.data();
  for (size_t i = 0, n = image.pixel_count(); i < n; ++i) {
    const uint32_t p = raster[i];
    const uint32_t a = TIFFGetA(p);
    // Divides by alpha with rounding: c = 100 under a = 128 gives (25500 + 64) / 128 = 199. Alpha
    // 0 is left out to avoid dividing by zero, and 255 would change nothing. Rounded input can
    // land above 255, as c = 130 under 128 gives 259, hence the clamp.
    auto channel = [&](uint32_t c) {
      return uint8_t(unassociated && a != 0 && a != 255 ? std::min<uint32_t>((c * 255 + a / 2) / a, 255) : c);
    };
    out[i * 3] = channel(TIFFGetR(p));
    out[i * 3 + 1] = channel(TIFFGetG(p));
    out[i * 3 + 2] = channel(TIFFGetB(p));
    if (alpha) {
      image.alpha()[i] = uint8_t(a);
    }
  }
  std::free(raster);
  return true;
}

}  // namespace QxImagesDiff
