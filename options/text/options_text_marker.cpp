#include "options/text/options_text_marker.h"

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "script/host/qel_type_description.h"

using options_records::end_record;
using options_records::mandatory;
using options_records::read_lenient_colour;

STextMarker& STextMarker::operator=(const STextMarker& other) {
  if (*this == other) return *this;
  shape = other.shape;
  background = other.background;
  foreground = other.foreground;
  bitmap = other.bitmap;
  return *this;
}

const char* STextMarker::resource_name(uint32_t shape_number) {
  static const char* const names[] = {"marker-circle",    "marker-roundedrect", "marker-arrow",
                                      "marker-smallrect", "marker-shortarrow",  nullptr,
                                      "marker-downarrow", "marker-minus",       "marker-plus"};
  return shape_number < std::size(names) ? names[shape_number] : nullptr;
}

int32_t read_text_marker(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         STextMarker& marker) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = mandatory(serializer.read_uint(element, QEL_STR(u"shape"), marker.shape)))) return result;
  if (qel_is_error(result = read_lenient_colour(serializer, element, QEL_STR(u"bgcolor"),
                                                              marker.background)))
    return result;
  return read_lenient_colour(serializer, element, QEL_STR(u"fgcolor"), marker.foreground);
}

int32_t write_text_marker(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          const STextMarker& marker, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_uint(element, QEL_STR(u"shape"), marker.shape, true))) return result;
  if (qel_is_error(result = serializer.write_colour(element, QEL_STR(u"bgcolor"), marker.background, force)))
    return result;
  if (qel_is_error(result = serializer.write_colour(element, QEL_STR(u"fgcolor"), marker.foreground, force)))
    return result;
  return end_record(serializer, element_name, element);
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
