// PNM (P1-P6): plain and raw bitmaps, grey maps and pixmaps, maxval up to
// 65535 scaled to 0..255 with rounding.
#include <cstring>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// A cursor over the borrowed file bytes, used for the header and for plain samples. at never
// passes size.
struct SPnmScanner {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  static bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  // A comment runs from # to the end of its line; the line break itself is then skipped as
  // whitespace.
  void skip_space_and_comments() {
    while (at < size) {
      if (data[at] == '#') {
        while (at < size && data[at] != '\n' && data[at] != '\r') {
          ++at;
        }
      } else if (space(data[at])) {
        ++at;
      } else {
        break;
      }
    }
  }
  // Skips leading space, then reads decimal digits and stops on the first other byte without
  // consuming it. False means no digit or a value above 32 bits, and value is then left unchanged.
  // The test after each digit keeps v from overflowing.
  bool number(uint32_t& value) {
    skip_space_and_comments();
    if (at >= size || data[at] < '0' || data[at] > '9') {
      return false;
    }
    uint64_t v = 0;
    while (at < size && data[at] >= '0' && data[at] <= '9') {
      v = v * 10 + uint64_t(data[at++] - '0');
      if (v > 0xFFFFFFFFu) {
        return false;
      }
    }
    value = uint32_t(v);
    return true;
  }
};

}  // namespace

bool decode_pnm(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  auto fail = [&](const char* text) {
    image.destroy();
    error = {QEL_ERR_BAD_FORMAT, std::string("PNM: ") + text};
    return false;
  };
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') {
    return fail("not a PNM file");
  }
  const int kind = data[1] - '0';
  // Starts behind the two bytes of the magic number.
  SPnmScanner s{data, size, 2};
  uint32_t width = 0, height = 0, maxval = 1;
  if (!s.number(width) || !s.number(height)) {
    return fail("bad header");
  }
  // Bitmaps, kinds 1 and 4, have no maxval in the header, so it stays 1 for them.
  if (kind != 1 && kind != 4 && !s.number(maxval)) {
    return fail("bad header");
  }
  if (width == 0 || height == 0 || maxval == 0 || maxval > 65535) {
    return fail("bad header");
  }
  if (uint64_t(width) * height > image_pixel_limit()) {
    return fail("image too large");
  }
  const bool raw = kind >= 4;
  if (raw) {
    // One whitespace byte ends the header.
    if (s.at >= size || !SPnmScanner::space(data[s.at])) {
      return fail("bad header");
    }
    // Exactly one byte is skipped: pixel data may itself begin with bytes that look like
    // whitespace or #.
    ++s.at;
  }
  const size_t samples_per_pixel = (kind == 3 || kind == 6) ? 3 : 1;
  const size_t bytes_per_sample = maxval > 255 ? 2 : 1;
  const uint64_t pixels = uint64_t(width) * height;
  if (raw) {
    // Raw data is measured once here, which is why the loops below read it without bounds checks.
    // Bitmap rows are padded to whole bytes: 10 x 3 pixels need 2 * 3 = 6 bytes. Extra bytes at
    // the end are ignored.
    const uint64_t needed =
        kind == 4 ? uint64_t((width + 7) / 8) * height : pixels * samples_per_pixel * bytes_per_sample;
    if (needed > size - s.at) {
      return fail("file truncated");
    }
  }
  if (!image.create(int32_t(width), int32_t(height), false)) {
    error = {QEL_ERR_NO_MEMORY, "PNM: out of memory"};
    return false;
  }
  uint8_t* out = image.data();
  // Adding maxval / 2 rounds to nearest: with maxval 1023, 512 gives (130560 + 511) / 1023 = 128.
  // Samples above maxval are clamped first, so the result fits in a byte.
  auto scale = [maxval](uint32_t v) -> uint8_t {
    if (v > maxval) {
      v = maxval;
    }
    return uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
  };
  if (kind == 4) {
    const size_t stride = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = data + s.at + size_t(y) * stride;
      for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit of its byte, and a set bit is black.
        const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        std::memset(out + (size_t(y) * width + x) * 3, v, 3);
      }
    }
    return true;
  }
  for (uint64_t i = 0; i < pixels; ++i) {
    uint8_t rgb[3];
    for (size_t c = 0; c < samples_per_pixel; ++c) {
      uint32_t v = 0;
      if (kind == 1) {
        // Plain bitmap digits may stand without spaces between them, so they are taken one at a
        // time; number() would read 0110 as a single value.
        s.skip_space_and_comments();
        if (s.at >= size || (data[s.at] != '0' && data[s.at] != '1')) {
          return fail("bad pixel data");
        }
        v = data[s.at++] == '1' ? 0 : 255;
      } else if (!raw) {
        if (!s.number(v)) {
          return fail("bad pixel data");
        }
        v = scale(v);
      } else if (bytes_per_sample == 2) {
        // Samples of two bytes have the high byte first: 1 and 0 make 256.
        v = scale(uint32_t(data[s.at]) << 8 | data[s.at + 1]);
        s.at += 2;
      } else {
        v = scale(data[s.at++]);
      }
      rgb[c] = uint8_t(v);
    }
    if (samples_per_pixel == 1) {
      rgb[1] = rgb[2] = rgb[0];
    }
    std::memcpy(out + i * 3, rgb, 3);
  }
  return true;
}

}  // namespace QxImagesDiff
