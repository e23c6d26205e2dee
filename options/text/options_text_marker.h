#pragma once
// A margin marker of the text views: a shape number and the two colours that
// replace the black and the white of the shape's drawing, with the bitmap
// last drawn for it kept as a cache (options/gui/options_marker_bitmap.h
// draws it; the headless options model only carries it).
//
// XML: the element (named by its owner) holds "shape" (mandatory, always
// written), "bgcolor" and "fgcolor" (unset when absent, never written when
// unset). The reader answers the open failure's code (QEL_ERR_XML_NODE for
// an absent element: the owner decides), QEL_ERR_BAD_FORMAT without
// "shape" (the thread's description cleared), or the first other code. A
// colour text that does not parse reads as the unset colour.
#include <cstdint>
#include <memory>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

class wxBitmap;
struct SQelTypeDescription;

struct STextMarker {
  // Shape numbers; 5 and every number above 8 draw nothing.
  static constexpr uint32_t kShapeCircle = 0;
  static constexpr uint32_t kShapeRoundedRect = 1;
  static constexpr uint32_t kShapeArrow = 2;
  static constexpr uint32_t kShapeSmallRect = 3;
  static constexpr uint32_t kShapeShortArrow = 4;
  static constexpr uint32_t kShapeNone = 5;
  static constexpr uint32_t kShapeDownArrow = 6;
  static constexpr uint32_t kShapeMinus = 7;
  static constexpr uint32_t kShapePlus = 8;

  uint32_t shape = kShapeRoundedRect;
  // Replaces the white of the drawing.
  QelColour background = QelColour(0, 0, 0);
  // Replaces the black of the drawing.
  QelColour foreground = QelColour(0, 0, 0);
  // The last bitmap drawn for this marker (null: none yet); neither saved
  // nor compared. Shared between copies until one of them is drawn again.
  std::shared_ptr<const wxBitmap> bitmap;

  STextMarker() = default;
  STextMarker(uint32_t shape_number, const QelColour& background_colour, const QelColour& foreground_colour)
      : shape(shape_number), background(background_colour), foreground(foreground_colour) {}
  STextMarker(const STextMarker&) = default;
  // Copies shape, colours and bitmap; nothing at all when shape and colours
  // are already equal, so the destination keeps its cached bitmap.
  STextMarker& operator=(const STextMarker& other);

  // Shape and both colours.
  bool operator==(const STextMarker& other) const {
    return shape == other.shape && background == other.background && foreground == other.foreground;
  }
  bool operator!=(const STextMarker& other) const { return !(*this == other); }

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"shape", shape);
    v.lenient(u"bgcolor", background);
    v.lenient(u"fgcolor", foreground);
  }

  // The name of the user-interface resource the shape draws ("marker-circle",
  // ...), or null for a shape that draws nothing.
  static const char* resource_name(uint32_t shape_number);
};

inline constexpr auto& read_text_marker = xml_members::read_record<STextMarker>;
inline constexpr auto& write_text_marker = xml_members::write_forced_record<STextMarker>;

// The members scripts see: "background_color", "foreground_color" (colour
// texts) and "shape" (unsigned integer).
extern const SQelTypeDescription qx_text_marker_type;
