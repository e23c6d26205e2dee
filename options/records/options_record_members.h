#pragma once
// The steps every option record's reader and writer repeats: opening or
// beginning the record's element, ending it, and what an absent member
// means for a mandatory and for a kept member.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

namespace options_records {

// The record's element for reading (empty name: the parent itself);
// QEL_ERR_XML_NODE when it is absent.
inline int32_t open_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name,
                           XmlSerializer::Node** element) {
  return serializer.open_element(parent, name, element);
}

// The record's element for writing (empty name: the parent itself).
inline int32_t begin_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name,
                            XmlSerializer::Node** element) {
  return serializer.begin_element(parent, name, element);
}

// Ends the element the record began; with an empty name the element is the
// owner's, which the owner ends. 0.
inline int32_t end_record(XmlSerializer& serializer, const QelDescStr& name, XmlSerializer::Node* element) {
  if (!name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

// A mandatory member that is absent makes the record malformed: the
// serializer's description of the missing node is not kept.
inline int32_t mandatory(int32_t result) { return xml_members::mandatory_result(result); }

// A kept member that is absent is no failure (the member keeps its value);
// *present tells whether it was read.
inline int32_t kept(int32_t result, bool* present = nullptr) {
  if (present) *present = result == QEL_OK;
  return xml_members::kept_result(result);
}

// An enumerator stored as its number, read as read_int reads it (absent:
// the default, else QEL_ERR_XML_NODE); a number that valid refuses (or that
// is not in allowed) is QEL_ERR_BAD_FORMAT "'$0' is not a valid value for
// '$1'" (the number, the member name) and the member keeps its value.
template <typename Valid>
int32_t read_enumerator(XmlSerializer& serializer, const XmlSerializer::Node* node, const QelDescStr& name,
                        int32_t& out, Valid valid, std::optional<int32_t> default_value = std::nullopt) {
  int32_t value = 0;
  const int32_t result = serializer.read_int(node, name, value, default_value);
  if (result != QEL_OK) return result;
  if (!valid(value)) return xml_members::invalid_enumerator(value, name);
  out = value;
  return QEL_OK;
}

inline int32_t read_enumerator(XmlSerializer& serializer, const XmlSerializer::Node* node, const QelDescStr& name,
                               int32_t& out, std::initializer_list<int32_t> allowed,
                               std::optional<int32_t> default_value = std::nullopt) {
  return read_enumerator(
      serializer, node, name, out,
      [allowed](int32_t v) { return std::find(allowed.begin(), allowed.end(), v) != allowed.end(); }, default_value);
}

// A colour attribute of the records whose colours never fail a read: absent,
// the default when there is one, else unset; a text that is no colour,
// unset, and the read goes on (the serializer's read_colour throws there,
// which other records answer as a failure). 0 but for the serializer's own
// failures.
using xml_members::read_lenient_colour;

}  // namespace options_records
