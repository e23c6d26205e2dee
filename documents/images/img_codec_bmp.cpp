// BMP: OS/2 and Windows headers (12 to 124 bytes), 1/4/8-bit palettes,
// 16/24/32-bit pixels (BI_BITFIELDS masks, 5-5-5 by default at 16 bits),
// RLE8 and RLE4, bottom-up or top-down rows. Alpha comes from an alpha mask.
#include <bit>
#include <cstring>
#include <vector>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// Built from single bytes, so neither alignment nor the host's byte order matters: the bytes 28 00
// give 0x0028, or 40.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One channel of a bit-field pixel, brought to 0..255.
struct SField {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit SField(uint32_t m = 0) : mask(m) {
    if (m != 0) {
      // For the mask 0x03E0 the shift is 5 and max is 31, the largest value the channel can hold.
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  // A mask must be one unbroken run of bits: max 31 gives 32 & 31 = 0, while max 5 gives 6 & 5 = 4
  // and is refused. A zero mask means the channel is absent.
  bool valid() const { return mask == 0 || ((max + 1) & max) == 0; }
  uint8_t operator()(uint32_t pixel) const {
    if (mask == 0) {
      return 0;
    }
    // 64 bits, because a channel as wide as 32 bits would overflow when multiplied by 255. Adding
    // max / 2 rounds to nearest: 16 of 31 becomes (4080 + 15) / 31 = 132.
    const uint64_t v = (pixel & mask) >> shift;
    return uint8_t((v * 255 + max / 2) / max);
  }
};

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

}  // namespace

bool decode_bmp(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  auto fail = [&](const char* text) {
    image.destroy();
    error = {QEL_ERR_BAD_FORMAT, std::string("BMP: ") + text};
    return false;
  };
  // 18 bytes cover the 14-byte file header and the size field after it, so the two reads below and
  // size - 14 stay in range.
  if (size < 18 || data[0] != 'B' || data[1] != 'M') {
    return fail("not a BMP file");
  }
  const uint32_t pixel_offset = le32(data + 10);
  const uint32_t header = le32(data + 14);
  if (header != 12 && header != 16 && (header < 40 || header > 124 || size - 14 < header)) {
    return fail("unknown header");
  }
  if (size - 14 < header) {
    return fail("file truncated");
  }
  const uint8_t* h = data + 14;
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = kRgb, colours_used = 0;
  SField red, green, blue, alpha;
  size_t palette_at = 14 + header;
  size_t palette_entry = 4;
  if (header == 12 || header == 16) {
    width = le16(h + 4);
    height = le16(h + 6);
    bits = le16(h + 10);
    palette_entry = header == 12 ? 3 : 4;
  } else {
    // Read as signed, since a negative height marks top-down rows; the 64-bit variables let even
    // -2147483648 be negated.
    width = int32_t(le32(h + 4));
    height = int32_t(le32(h + 8));
    bits = le16(h + 14);
    compression = le32(h + 16);
    colours_used = le32(h + 32);
    if (compression == kBitFields || compression == kAlphaBitFields) {
      const size_t masks = compression == kAlphaBitFields ? 16 : 12;
      // Headers of 52 bytes or more contain the masks; shorter ones have them right behind, and
      // palette_at moves past them.
      if (header >= 52) {
        red = SField(le32(h + 40));
        green = SField(le32(h + 44));
        blue = SField(le32(h + 48));
        alpha = SField(header >= 56 ? le32(h + 52) : 0);
      } else {
        if (size - palette_at < masks) {
          return fail("file truncated");
        }
        red = SField(le32(data + palette_at));
        green = SField(le32(data + palette_at + 4));
        blue = SField(le32(data + palette_at + 8));
        alpha = SField(masks == 16 ? le32(data + palette_at + 12) : 0);
        palette_at += masks;
      }
    } else if (header >= 56 && (bits == 32 || bits == 16)) {
      alpha = SField(le32(h + 52));
    }
  }
  const bool top_down = height < 0;
  if (top_down) {
    height = -height;
  }
  if (width <= 0 || height <= 0) {
    return fail("bad size");
  }
  // Runs before anything is allocated from these sizes. Both factors are at most 2^31, so the
  // product fits in 64 bits.
  if (uint64_t(width) * uint64_t(height) > image_pixel_limit()) {
    return fail("image too large");
  }
  const bool rle = compression == kRle8 || compression == kRle4;
  const bool fields = compression == kBitFields || compression == kAlphaBitFields;
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) ||
      (compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4) ||
      (fields && bits != 16 && bits != 32) || (compression != kRgb && !rle && !fields) ||
      (rle && top_down)) {
    return fail("unsupported pixel format");
  }
  if (!fields && bits == 16) {
    red = SField(0x7C00);
    green = SField(0x03E0);
    blue = SField(0x001F);
  } else if (!fields && bits == 32) {
    red = SField(0x00FF0000);
    green = SField(0x0000FF00);
    blue = SField(0x000000FF);
  }
  if (!red.valid() || !green.valid() || !blue.valid() || !alpha.valid()) {
    return fail("bad bit fields");
  }

  // The palette.
  uint8_t palette[256][3] = {};
  uint32_t palette_size = 0;
  if (bits <= 8) {
    // A count of 0 or one too large means the full table: at 4 bits, 0 and 300 both give 16, while
    // 10 stays 10.
    palette_size = colours_used == 0 || colours_used > (1u << bits) ? (1u << bits) : colours_used;
    if (palette_at > size || (size - palette_at) / palette_entry < palette_size) {
      return fail("file truncated");
    }
    for (uint32_t i = 0; i < palette_size; ++i) {
      const uint8_t* e = data + palette_at + i * palette_entry;
      palette[i][0] = e[2];
      palette[i][1] = e[1];
      palette[i][2] = e[0];
    }
  }
  if (pixel_offset > size) {
    return fail("file truncated");
  }
  const uint8_t* pixels = data + pixel_offset;
  const size_t available = size - pixel_offset;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives (151 / 32) * 4 = 16
  // bytes.
  const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
  // Division avoids a product that could overflow. RLE data has no fixed row length and is checked
  // while decoding.
  if (!rle && available / stride < size_t(height)) {
    return fail("file truncated");
  }
  // The mask can be non-zero only at 16 or 32 bits by now, so the palette and RLE paths have no
  // alpha plane to fill.
  const bool has_alpha = alpha.mask != 0;
  if (!image.create(int32_t(width), int32_t(height), true) || (has_alpha && !image.init_alpha())) {
    image.destroy();
    error = {QEL_ERR_NO_MEMORY, "BMP: out of memory"};
    return false;
  }
  uint8_t* out = image.data();
  uint8_t* out_alpha = image.alpha();
  const size_t w = size_t(width);
  auto row_of = [&](size_t file_row) { return top_down ? file_row : size_t(height) - 1 - file_row; };

  if (rle) {
    // Indices first (unset pixels stay index 0), then the palette.
    std::vector<uint8_t> indices;
    try {
      indices.assign(w * size_t(height), 0);
    } catch (const std::bad_alloc&) {
      image.destroy();
      error = {QEL_ERR_NO_MEMORY, "BMP: out of memory"};
      return false;
    }
    size_t x = 0, row = 0, at = 0;
    // x advances even when the pixel is dropped, so a run past the right edge is cut off and does
    // not wrap into the next row.
    auto put = [&](uint8_t index) {
      if (x < w && row < size_t(height)) {
        indices[row_of(row) * w + x] = index;
      }
      ++x;
    };
    bool ended = false;
    // Data that runs out without an end code is accepted; the pixels not reached keep index 0.
    while (!ended && at + 2 <= available && row < size_t(height)) {
      const uint8_t count = pixels[at], value = pixels[at + 1];
      at += 2;
      if (count > 0) {
        for (uint32_t i = 0; i < count; ++i) {
          // RLE4 runs alternate the two halves of the byte: count 5 with value 0x3A gives 3, 10,
          // 3, 10, 3.
          put(compression == kRle8 ? value : uint8_t(i % 2 == 0 ? value >> 4 : value & 15));
        }
      } else if (value == 0) {
        x = 0;
        ++row;
      } else if (value == 1) {
        ended = true;
      } else if (value == 2) {
        if (at + 2 > available) {
          break;
        }
        x += pixels[at];
        row += pixels[at + 1];
        at += 2;
      } else {
        // Literal pixels are padded to an even length: 5 RLE4 pixels take 3 bytes, stored as 4.
        const size_t bytes = compression == kRle8 ? value : (size_t(value) + 1) / 2;
        const size_t padded = (bytes + 1) & ~size_t(1);
        if (available - at < padded) {
          return fail("file truncated");
        }
        for (uint32_t i = 0; i < value; ++i) {
          const uint8_t b = pixels[at + (compression == kRle8 ? i : i / 2)];
          put(compression == kRle8 ? b : uint8_t(i % 2 == 0 ? b >> 4 : b & 15));
        }
        at += padded;
      }
    }
    for (size_t i = 0, n = indices.size(); i < n; ++i) {
      std::memcpy(out + i * 3, palette[indices[i] < palette_size ? indices[i] : 0], 3);
    }
    return true;
  }

  for (size_t file_row = 0; file_row < size_t(height); ++file_row) {
    const uint8_t* src = pixels + file_row * stride;
    const size_t y = row_of(file_row);
    uint8_t* dst = out + y * w * 3;
    uint8_t* dst_alpha = out_alpha ? out_alpha + y * w : nullptr;
    for (size_t x = 0; x < w; ++x, dst += 3) {
      if (bits <= 8) {
        const size_t bit = x * bits;
        // Pixels fill each byte from the high bits down: at 4 bits, x = 1 gives bit 4 and shift 0,
        // the low half. Indices beyond the palette use entry 0.
        const uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        std::memcpy(dst, palette[index < palette_size ? index : 0], 3);
      } else if (bits == 24) {
        dst[0] = src[x * 3 + 2];
        dst[1] = src[x * 3 + 1];
        dst[2] = src[x * 3];
      } else {
        const uint32_t p = bits == 16 ? le16(src + x * 2) : le32(src + x * 4);
        dst[0] = red(p);
        dst[1] = green(p);
        dst[2] = blue(p);
        if (dst_alpha) {
          dst_alpha[x] = alpha(p);
        }
      }
    }
  }
  return true;
}

}  // namespace QxImagesDiff
