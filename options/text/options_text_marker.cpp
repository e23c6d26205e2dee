/*
 * Assigns margin markers without discarding a cached drawing needlessly, maps shape numbers to
 * resource names and describes a marker's members to scripts.
 */
#include "options/text/options_text_marker.h"

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "script/host/qel_type_description.h"


STextMarker& STextMarker::operator=(const STextMarker& other) {
  // The bitmap takes no part in this comparison, so a source that differs only in its bitmap
  // changes nothing here.
  if (*this == other) return *this;
  shape = other.shape;
  background = other.background;
  foreground = other.foreground;
  bitmap = other.bitmap;
  return *this;
}

const char* STextMarker::resource_name(uint32_t shape_number) {
  // Indexed by shape number, so the order must follow the kShape constants: 6 gives
  // "marker-downarrow", 5 hits the null slot, and 9 fails the bound check.
  static const char* const names[] = {"marker-circle",    "marker-roundedrect", "marker-arrow",
                                      "marker-smallrect", "marker-shortarrow",  nullptr,
                                      "marker-downarrow", "marker-minus",       "marker-plus"};
  return shape_number < std::size(names) ? names[shape_number] : nullptr;
}

namespace {

// Sorted by exact name.
const SQelTypeMember kMarkerRows[] = {
    {QEL_STR(u"background_color"), QEL_MEMBER_OFFSET(STextMarker, background), &qel_type_colour},
    {QEL_STR(u"foreground_color"), QEL_MEMBER_OFFSET(STextMarker, foreground), &qel_type_colour},
    {QEL_STR(u"shape"), QEL_MEMBER_OFFSET(STextMarker, shape), &qel_type_uint32},
};

}  // namespace

const SQelTypeDescription qx_text_marker_type = {nullptr, nullptr, nullptr, kMarkerRows, std::size(kMarkerRows)};
