// JPEG through libjpeg-turbo: grey and YCbCr to RGB, CMYK (Adobe's inverted
// form included) to RGB; ISLOW DCT, fancy upsampling. Errors longjmp back
// over frames that hold no object with a destructor.
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// The manager has to stay the first member: libjpeg knows only a pointer to it, and
// jpeg_error_to_text casts that pointer back to the whole struct.
struct SJpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX + 8] = {0};
  bool too_large = false;
  bool no_memory = false;
};

// libjpeg requires that error_exit does not return. The text is stored in the struct before the
// jump, so decode_jpeg can still read it afterwards.
void jpeg_error_to_text(j_common_ptr info) {
  auto* e = reinterpret_cast<SJpegError*>(info->err);
  char message[JMSG_LENGTH_MAX] = {0};
  (*info->err->format_message)(info, message);
  std::snprintf(e->text, sizeof e->text, "JPEG: %s", message);
  longjmp(e->jump, 1);
}
// Takes trace messages and recoverable warnings; doing nothing keeps them off stderr and lets the
// decoding go on.
void jpeg_message_ignored(j_common_ptr, int) {}

// Lives in the frame of decode_jpeg, so that info and row can still be released after a longjmp
// out of jpeg_read_core.
struct SJpegRead {
  jpeg_decompress_struct info;
  SJpegError error;
  uint8_t* row = nullptr;  // malloc'd
};

int jpeg_read_core(SJpegRead* r, const uint8_t* data, size_t size, QxImage* image) {
  // An error in a libjpeg call below comes back here with 1. r and image are not reassigned after
  // this point, so they keep their values across the jump.
  if (setjmp(r->error.jump)) {
    return 1;
  }
  jpeg_create_decompress(&r->info);
  jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&r->info, TRUE);
  // Tested before jpeg_start_decompress, which allocates the working buffers for this size.
  if (uint64_t(r->info.image_width) * r->info.image_height > image_pixel_limit()) {
    r->error.too_large = true;
    return 1;
  }
  // libjpeg turns YCCK into CMYK but not into RGB, so both kinds are taken out as CMYK and
  // converted below.
  const bool cmyk = r->info.jpeg_color_space == JCS_CMYK || r->info.jpeg_color_space == JCS_YCCK;
  r->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  r->info.dct_method = JDCT_ISLOW;
  r->info.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&r->info);
  const size_t width = r->info.output_width;
  if (!image->create(int32_t(width), int32_t(r->info.output_height), false)) {
    r->error.no_memory = true;
    return 1;
  }
  r->row = static_cast<uint8_t*>(std::malloc(width * 4 + 1));
  if (!r->row) {
    r->error.no_memory = true;
    return 1;
  }
  const bool inverted = cmyk && r->info.saw_Adobe_marker;
  while (r->info.output_scanline < r->info.output_height) {
    uint8_t* line = image->data() + size_t(r->info.output_scanline) * width * 3;
    // RGB rows are decoded straight into the image; CMYK has 4 bytes per pixel and needs the
    // separate row.
    JSAMPROW rows[1] = {cmyk ? r->row : line};
    if (jpeg_read_scanlines(&r->info, rows, 1) != 1) {
      std::snprintf(r->error.text, sizeof r->error.text, "JPEG: file truncated");
      return 1;
    }
    if (cmyk) {
      for (size_t x = 0; x < width; ++x) {
        const uint8_t* p = r->row + x * 4;
        uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        // Without the Adobe marker the samples are amounts of ink and are flipped: c = 55 and k =
        // 127 become 200 and 128, and red is (200 * 128 + 127) / 255 = 100. The 127 rounds to
        // nearest.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        // c, m, y, k are now the amounts of light left (255: none absorbed).
        line[x * 3] = uint8_t((c * k + 127) / 255);
        line[x * 3 + 1] = uint8_t((m * k + 127) / 255);
        line[x * 3 + 2] = uint8_t((y * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&r->info);
  return 0;
}

}  // namespace

bool decode_jpeg(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) {
    error = {QEL_ERR_BAD_FORMAT, "JPEG: not a JPEG file"};
    return false;
  }
  SJpegRead r;
  // Zeroed so that jpeg_destroy_decompress finds null pointers, not garbage, if creating the
  // decompressor fails. err is set after this, since the memset would clear it.
  std::memset(&r.info, 0, sizeof r.info);
  r.info.err = jpeg_std_error(&r.error.manager);
  r.error.manager.error_exit = jpeg_error_to_text;
  r.error.manager.emit_message = jpeg_message_ignored;
  const int failed = jpeg_read_core(&r, data, size, &image);
  jpeg_destroy_decompress(&r.info);
  std::free(r.row);
  if (failed == 0) {
    return true;
  }
  image.destroy();
  // The flags come first: where they are set, the core returned without writing a text.
  if (r.error.too_large) {
    error = {QEL_ERR_BAD_FORMAT, "JPEG: image too large"};
  } else if (r.error.no_memory) {
    error = {QEL_ERR_NO_MEMORY, "JPEG: out of memory"};
  } else {
    error = {QEL_ERR_BAD_FORMAT, r.error.text};
  }
  return false;
}

}  // namespace QxImagesDiff
