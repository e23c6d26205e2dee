// libFuzzer target: the input as a saved image comparison (status file or
// template). What opens is saved as a status file, the save opened and
// saved again: the second open must succeed, and the "image" elements of
// the two saves (the embedded sources, written again from the new
// temporary files the loading made of them) must be the same bytes.
//
// "@DIR@" in the input stands for a folder of two small PNG files made at
// start ("left.png", "right.png"), so that the seeds name sources that
// exist; the document itself is read from a file beside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents/images/img_codecs.h"
#include "documents/images/img_image.h"
#include "documents/images/img_type.h"
#include "fuzz/fuzz_documents_saved.h"

namespace {

fuzz_saved::Setting* g_setting = nullptr;

// A small picture of one colour, one pixel of it changed when asked.
bool write_picture(const std::string& path, bool changed) {
  QxImagesDiff::QxImage image;
  if (!image.create(6, 4)) return false;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) image.set_rgb(x, y, 0x33, 0x66, 0x99);
  if (changed) image.set_rgb(2, 1, 0xFF, 0, 0);
  QxImagesDiff::SImageError error;
  return QxImagesDiff::write_png_file(image, path, error);
}

// Every "image" element of a save, in order (an empty one ends its own
// start tag).
std::string embedded_images(const std::string& text) {
  static const std::string closing = "</image>";
  std::string images;
  for (size_t at = text.find("<image "); at != std::string::npos; at = text.find("<image ", at + 1)) {
    const size_t tag_end = text.find('>', at);
    if (tag_end == std::string::npos) break;
    size_t end = tag_end + 1;
    if (text[tag_end - 1] != '/') {
      const size_t close = text.find(closing, tag_end);
      if (close == std::string::npos) break;
      end = close + closing.size();
    }
    images.append(text, at, end - at);
  }
  return images;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_setting = fuzz_saved::make_setting("/tmp/bivane-fuzz-images-saved-XXXXXX");
  if (!g_setting) return 1;
  (void)qx_image_document_type();
  if (!write_picture(g_setting->dir + "/left.png", false) || !write_picture(g_setting->dir + "/right.png", true))
    return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first, second;
  if (!fuzz_saved::save_twice(*g_setting, data, size, first, second)) return 0;
  if (embedded_images(first) != embedded_images(second)) {
    std::fprintf(stderr, "the embedded images changed on a second save:\n%s\n---\n%s\n", first.c_str(),
                 second.c_str());
    std::abort();
  }
  return 0;
}
