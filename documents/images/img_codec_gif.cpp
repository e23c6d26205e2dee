// GIF through giflib 5: the first image, drawn on its logical screen; the
// graphic control's transparent index becomes alpha 0 (the screen outside
// the image too). Records are read one by one so that the image's size is
// checked before anything is allocated for it.
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

#include "documents/images/img_codecs.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

namespace {

// giflib hands this struct back through UserData. The bytes are borrowed from the caller of
// decode_gif, and at stays between 0 and size, so size - at cannot wrap.
struct SGifSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// At the end of the data this returns a short count, not an error: a request for 10 bytes with 4
// left copies 4 and returns 4, and giflib sees that it got fewer than it asked for.
int gif_read_from_memory(GifFileType* gif, GifByteType* out, int count) {
  auto* s = static_cast<SGifSource*>(gif->UserData);
  const size_t n = count < 0 ? 0 : std::min(size_t(count), s->size - s->at);
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
  return int(n);
}

// GifErrorString gives null for a code it does not know, and a std::string must not be built from
// null.
std::string gif_message(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "error");
}

}  // namespace

bool decode_gif(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  image.destroy();
  SGifSource source{data, size, 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, gif_read_from_memory, &code);
  if (!gif) {
    error = {QEL_ERR_BAD_FORMAT, gif_message(code)};
    return false;
  }
  GifPixelType* line = nullptr;
  // The exits below go through here, so the line buffer and the giflib handle are released once
  // and a half-drawn image is not kept. Before line is allocated it is null, which free accepts.
  auto finish = [&](bool ok) {
    std::free(line);
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
    if (!ok) {
      image.destroy();
    }
    return ok;
  };
  // Callers build the text from gif->Error before this runs, because finish closes gif.
  auto fail = [&](int32_t error_code, const std::string& text) {
    error = {error_code, text};
    return finish(false);
  };
  const int64_t sw = gif->SWidth, sh = gif->SHeight;
  if (uint64_t(sw) * uint64_t(sh) > image_pixel_limit()) {
    return fail(QEL_ERR_BAD_FORMAT, "GIF: image too large");
  }
  // -1 stands for no transparent colour; pixel indexes run from 0 to 255, so it matches none of
  // them.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
      return fail(QEL_ERR_BAD_FORMAT, gif_message(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) {
      return fail(QEL_ERR_BAD_FORMAT, "GIF: no image");
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &kind, &block) == GIF_ERROR) {
        return fail(QEL_ERR_BAD_FORMAT, gif_message(gif->Error));
      }
      // block[0] is the length of the sub-block. The low bit of block[1] says whether block[4]
      // holds a transparent index, so at least 4 data bytes are needed. A later control without
      // that bit sets the value back to -1.
      if (kind == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        transparent = (block[1] & 1) ? block[4] : -1;
      }
      // The remaining sub-blocks must be consumed before the next record type is read, or their
      // bytes would be taken for a record. giflib sets block to null after the last one.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          return fail(QEL_ERR_BAD_FORMAT, gif_message(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) {
      continue;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      return fail(QEL_ERR_BAD_FORMAT, gif_message(gif->Error));
    }
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || uint64_t(d.Width) * uint64_t(d.Height) > image_pixel_limit()) {
      return fail(QEL_ERR_BAD_FORMAT, d.Width <= 0 || d.Height <= 0 ? "GIF: bad size" : "GIF: image too large");
    }
    // The image's own colour map wins over the one shared by the screen.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) {
      return fail(QEL_ERR_BAD_FORMAT, "GIF: no colour map");
    }
    // A screen of 0 takes the image's size.
    const int32_t width = int32_t(sw > 0 ? sw : d.Left + d.Width);
    const int32_t height = int32_t(sh > 0 ? sh : d.Top + d.Height);
    // Checked again because a screen of 0 passed the first test with a product of 0. An image 20
    // wide at Left 10 then gives a width of 30.
    if (uint64_t(width) * uint64_t(height) > image_pixel_limit()) {
      return fail(QEL_ERR_BAD_FORMAT, "GIF: image too large");
    }
    if (!image.create(width, height, false) || (transparent >= 0 && !image.init_alpha())) {
      return fail(QEL_ERR_NO_MEMORY, "GIF: out of memory");
    }
    // The screen: the background colour (transparent when the image has a
    // transparent colour).
    const GifColorType background =
        gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount
            ? gif->SColorMap->Colors[gif->SBackGroundColor]
            : GifColorType{0, 0, 0};
    uint8_t* out = image.data();
    // The whole screen is filled first, as the image may cover just a part of it.
    for (size_t i = 0, n = image.pixel_count(); i < n; ++i) {
      out[i * 3] = background.Red;
      out[i * 3 + 1] = background.Green;
      out[i * 3 + 2] = background.Blue;
    }
    if (image.has_alpha()) {
      std::memset(image.alpha(), 0, image.pixel_count());
    }
    line = static_cast<GifPixelType*>(std::malloc(size_t(d.Width)));
    if (!line) {
      return fail(QEL_ERR_NO_MEMORY, "GIF: out of memory");
    }
    // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int row = d.Interlace ? kStart[pass] : 0; row < d.Height; row += d.Interlace ? kStep[pass] : 1) {
        // A row is decoded even when it falls outside the screen, because the compressed stream
        // can only be read in sequence.
        if (DGifGetLine(gif, line, d.Width) == GIF_ERROR) {
          return fail(QEL_ERR_BAD_FORMAT, gif_message(gif->Error));
        }
        const int64_t y = int64_t(d.Top) + row;
        if (y < 0 || y >= height) {
          continue;
        }
        for (int x = 0; x < d.Width; ++x) {
          const int64_t px = int64_t(d.Left) + x;
          if (px < 0 || px >= width) {
            continue;
          }
          const size_t at = size_t(y) * size_t(width) + size_t(px);
          const int index = line[x];
          // An index past the end of the colour map is drawn black.
          const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
          out[at * 3] = c.Red;
          out[at * 3 + 1] = c.Green;
          out[at * 3 + 2] = c.Blue;
          if (image.has_alpha()) {
            image.alpha()[at] = index == transparent ? 0 : 255;
          }
        }
      }
    }
    return finish(true);
  }
}

}  // namespace QxImagesDiff
