#pragma once
// The bitmap of a margin marker: the shape's drawing (a black-on-white
// user-interface resource) recoloured with the marker's colours and placed
// on a 16 x 16 canvas two rows down.
#include <wx/bitmap.h>
#include <wx/image.h>

#include "options/text/options_text_marker.h"

// Draws the marker, keeps the result as the marker's bitmap and returns it.
// The drawing's pure black (0, 0, 0) becomes the foreground and its pure
// white (255, 255, 255) the background; with a black background the
// foreground passes through a substitute one step darker, so that the
// background's black does not take the foreground's pixels with it. Other
// pixels keep their colours. The canvas's rows 0 and 1 and whatever the
// drawing leaves free are transparent (a mask). A shape without drawing (5,
// above 8) gives an empty bitmap.
wxBitmap create_marker_bitmap(STextMarker& marker);

// The recolouring step alone, on a drawing already loaded: exact black and
// white only, as above (anti-aliased greys keep their colours).
void recolour_marker_drawing(wxImage& drawing, const QelColour& background, const QelColour& foreground);
