// The non-template parts of the record lists, and the enumeration members.
#include "xml/xml_record_list.h"

int32_t xml_record_list_detail::malformed_item() noexcept {
  QelError::clear_thread_description();
  return QEL_ERR_BAD_FORMAT;
}

int32_t read_enum_member(XmlSerializer& serializer, const XmlSerializer::Node* parent, const QelDescStr& name,
                         int32_t& member, std::optional<int32_t> default_value) {
  int32_t value = 0;
  const int32_t result = serializer.read_int(parent, name, value, default_value);
  if (qel_is_error(result)) return result;
  member = value;
  return QEL_OK;
}
