#pragma once
// The image value to and from the toolkit's images: pixels, alpha plane and
// mask colour copied as they are, so that a pane shows the pixels the
// comparison and the reports read (every file is decoded by
// documents/images/img_codecs.h, never by the toolkit's handlers).
#include <wx/bitmap.h>
#include <wx/image.h>

#include "documents/images/img_image.h"

namespace QxImagesDiff {

// An invalid wxImage for an invalid or empty image, or when memory fails.
wxImage to_wx_image(const QxImage& image);
// An invalid image for an invalid wxImage, or when memory fails.
QxImage from_wx_image(const wxImage& image);
// wxNullBitmap when the image cannot be converted.
wxBitmap to_wx_bitmap(const QxImage& image);

}  // namespace QxImagesDiff
