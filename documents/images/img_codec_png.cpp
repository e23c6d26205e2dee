// PNG through libpng 1.6: palette, grey and tRNS expanded, 16-bit reduced by
// png_set_scale_16, no gamma or colour-profile correction. libpng reports
// through longjmp: the frames it jumps over hold no object with a
// destructor (the state lives in SPngRead / SPngWrite, owned by the caller).
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// Filled in by the error callback or by the core functions. A flag takes precedence over text when
// the caller builds its error.
struct SPngMessage {
  char text[256] = {0};
  bool too_large = false;
  bool no_memory = false;
};

// libpng does not allow an error callback to return; the jump ends in the setjmp of the running
// core function. The message is copied first, as its storage may belong to libpng.
void png_error_to_text(png_structp png, png_const_charp message) {
  auto* m = static_cast<SPngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "PNG: %s", message ? message : "error");
  png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

// data and size are set by decode_png and only borrowed; png, info and row are released there,
// whichever way png_read_core ends.
struct SPngRead {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* row = nullptr;  // malloc'd
  SPngMessage message;
};

// libpng expects exactly count bytes, so a short read is raised as an error. at never exceeds
// size, which keeps the subtraction from wrapping.
void png_read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<SPngRead*>(png_get_io_ptr(png));
  if (count > r->size - r->at) {
    png_error(png, "file truncated");
  }
  std::memcpy(out, r->data + r->at, count);
  r->at += count;
}

// 0 on success; the image is created inside, the rows filled.
int png_read_core(SPngRead* r, QxImage* image) {
  // Errors raised by libpng further down return here with 1. No cleanup is done in this function,
  // because the caller owns the state.
  if (setjmp(png_jmpbuf(r->png))) {
    return 1;
  }
  png_set_read_fn(r->png, r, png_read_from_memory);
  // Lifts libpng's own default limits on width and height to the largest value the format allows;
  // the pixel count test below decides instead. Both sides still fit in int32_t for create.
  png_set_user_limits(r->png, 0x7fffffff, 0x7fffffff);
  png_read_info(r->png, r->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(r->png, r->info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (uint64_t(width) * uint64_t(height) > image_pixel_limit()) {
    r->message.too_large = true;
    return 1;
  }
  // Transparency comes either from an alpha channel in the colour type or from a tRNS chunk, which
  // png_set_expand turns into alpha.
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r->png, r->info, PNG_INFO_tRNS);
  png_set_expand(r->png);
  png_set_scale_16(r->png);
  png_set_gray_to_rgb(r->png);
  if (alpha) {
    // Together with the calls above, this brings the rows to one of two layouts: RGBA or RGB with
    // 8 bits per sample.
    png_set_add_alpha(r->png, 0xFF, PNG_FILLER_AFTER);
  } else {
    png_set_strip_alpha(r->png);
  }
  // Gives 7 passes for an interlaced file and 1 otherwise. It has to be called before
  // png_read_update_info, which fixes the row layout from the transformations requested so far.
  const int passes = png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  const size_t channels = png_get_channels(r->png, r->info);
  // The loops below step by 3 or 4 bytes per pixel, so a different layout would make libpng write
  // past the row. A width of 100 with alpha must give 400 bytes.
  if (channels != (alpha ? 4u : 3u) || png_get_rowbytes(r->png, r->info) != size_t(width) * channels) {
    png_error(r->png, "unexpected row layout");
  }
  if (!image->create(int32_t(width), int32_t(height), false) || (alpha && !image->init_alpha())) {
    r->message.no_memory = true;
    return 1;
  }
  // Allocated even without alpha, though used just for RGBA rows. It hangs on r, so a later jump
  // does not leak it.
  r->row = static_cast<uint8_t*>(std::malloc(size_t(width) * 4 + 1));
  if (!r->row) {
    r->message.no_memory = true;
    return 1;
  }
  uint8_t* rgb = image->data();
  uint8_t* a = image->alpha();
  if (!alpha) {
    // Rows are read in place: in a later pass the image still holds the pixels of the earlier
    // ones, and png_read_row adds the new pixels to them.
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(r->png, rgb + size_t(y) * width * 3, nullptr);
      }
    }
  } else {
    // RGBA rows are split; interlaced passes combine into the kept pixels.
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        uint8_t* line = rgb + size_t(y) * width * 3;
        uint8_t* line_alpha = a + size_t(y) * width;
        // The row is rebuilt from the image before the read, because an interlaced pass sets only
        // some of its pixels. Without this the split below would copy pixels of the previous row
        // over finished ones.
        for (png_uint_32 x = 0; x < width; ++x) {
          std::memcpy(r->row + size_t(x) * 4, line + size_t(x) * 3, 3);
          r->row[size_t(x) * 4 + 3] = line_alpha[x];
        }
        png_read_row(r->png, r->row, nullptr);
        for (png_uint_32 x = 0; x < width; ++x) {
          std::memcpy(line + size_t(x) * 3, r->row + size_t(x) * 4, 3);
          line_alpha[x] = r->row[size_t(x) * 4 + 3];
        }
      }
    }
  }
  // Reads on to the end chunk, so an error after the pixel data also fails the decoding.
  png_read_end(r->png, nullptr);
  return 0;
}

// Owned by encode_png, which frees buffer and row and destroys the libpng structs on success and
// on failure.
struct SPngWrite {
  uint8_t* buffer = nullptr;  // malloc'd
  size_t size = 0;
  size_t capacity = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* row = nullptr;
  SPngMessage message;
};

void png_write_to_memory(png_structp png, png_bytep in, png_size_t count) {
  auto* w = static_cast<SPngWrite*>(png_get_io_ptr(png));
  // Doubling keeps the number of reallocations low. With capacity 4096, size 4000 and count 5000,
  // 8192 leaves only 4192 bytes free, so the buffer grows to 16384.
  if (count > w->capacity - w->size) {
    size_t capacity = w->capacity ? w->capacity : 4096;
    while (capacity - w->size < count) {
      capacity *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(w->buffer, capacity));
    // When realloc fails, the old block is still valid and still in w->buffer, where encode_png
    // frees it. The flag is set before the jump so that the error is reported as lack of memory.
    if (!grown) {
      w->message.no_memory = true;
      png_error(png, "out of memory");
    }
    w->buffer = grown;
    w->capacity = capacity;
  }
  std::memcpy(w->buffer + w->size, in, count);
  w->size += count;
}
// The output is a memory buffer, so there is nothing to flush. Passing null instead would make
// libpng use its default, which flushes a FILE.
void png_flush_nothing(png_structp) {}

// Looks at colour and alpha alone; encode_png must have turned a mask into alpha beforehand.
int png_write_core(SPngWrite* w, const QxImage* image) {
  if (setjmp(png_jmpbuf(w->png))) {
    return 1;
  }
  const bool alpha = image->has_alpha();
  const size_t width = size_t(image->width());
  png_set_write_fn(w->png, w, png_write_to_memory, png_flush_nothing);
  png_set_IHDR(w->png, w->info, png_uint_32(image->width()), png_uint_32(image->height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);
  w->row = static_cast<uint8_t*>(std::malloc(width * 4 + 1));
  if (!w->row) {
    w->message.no_memory = true;
    return 1;
  }
  for (int32_t y = 0; y < image->height(); ++y) {
    const uint8_t* line = image->data() + size_t(y) * width * 3;
    if (!alpha) {
      std::memcpy(w->row, line, width * 3);
    } else {
      // Colour and alpha are separate planes in QxImage, while PNG wants them interleaved as RGBA.
      const uint8_t* line_alpha = image->alpha() + size_t(y) * width;
      for (size_t x = 0; x < width; ++x) {
        std::memcpy(w->row + x * 4, line + x * 3, 3);
        w->row[x * 4 + 3] = line_alpha[x];
      }
    }
    png_write_row(w->png, w->row);
  }
  png_write_end(w->png, nullptr);
  return 0;
}

}  // namespace

bool decode_png(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  SPngRead r;
  r.data = data;
  r.size = size;
  // The length test comes first because png_sig_cmp reads 8 bytes.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    error = {QEL_ERR_BAD_FORMAT, "PNG: not a PNG file"};
    return false;
  }
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.message, png_error_to_text, png_warning_ignored);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  int failed = 1;
  if (r.png && r.info) {
    failed = png_read_core(&r, &image);
  } else {
    r.message.no_memory = true;
  }
  // Runs on every path after the creation attempt, including one where png or info is null; libpng
  // accepts null for either.
  png_destroy_read_struct(r.png ? &r.png : nullptr, r.info ? &r.info : nullptr, nullptr);
  std::free(r.row);
  if (failed == 0) {
    return true;
  }
  image.destroy();
  if (r.message.too_large) {
    error = {QEL_ERR_BAD_FORMAT, "PNG: image too large"};
  } else if (r.message.no_memory) {
    error = {QEL_ERR_NO_MEMORY, "PNG: out of memory"};
  } else {
    error = {QEL_ERR_BAD_FORMAT, r.message.text};
  }
  return false;
}

bool encode_png(const QxImage& source, std::vector<uint8_t>& out, SImageError& error) {
  if (!source.Ok() || source.width() < 1 || source.height() < 1) {
    error = {QEL_ERR_BAD_FORMAT, "PNG: no image to write"};
    return false;
  }
  // png_write_core does not know masks, so an image with one gets its mask turned into alpha, on a
  // copy that leaves source as it was.
  QxImage image = source;
  if (image.has_mask()) {
    image = source.copy();
    if (!image.Ok() || !image.mask_to_alpha()) {
      error = {QEL_ERR_NO_MEMORY, "PNG: out of memory"};
      return false;
    }
  }
  SPngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.message, png_error_to_text, png_warning_ignored);
  w.info = w.png ? png_create_info_struct(w.png) : nullptr;
  int failed = 1;
  if (w.png && w.info) {
    failed = png_write_core(&w, &image);
  } else {
    w.message.no_memory = true;
  }
  png_destroy_write_struct(w.png ? &w.png : nullptr, w.info ? &w.info : nullptr);
  std::free(w.row);
  bool ok = failed == 0;
  if (ok) {
    // out is touched only after the encoding has succeeded. bad_alloc is caught here because
    // w.buffer still has to be freed below.
    try {
      out.assign(w.buffer, w.buffer + w.size);
    } catch (const std::bad_alloc&) {
      w.message.no_memory = true;
      ok = false;
    }
  }
  std::free(w.buffer);
  if (!ok) {
    error = w.message.no_memory ? SImageError{QEL_ERR_NO_MEMORY, "PNG: out of memory"}
                                : SImageError{QEL_ERR_BAD_FORMAT, w.message.text};
  }
  return ok;
}

}  // namespace QxImagesDiff
