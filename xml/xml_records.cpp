// The description, code and string-list records.
#include "xml/xml_records.h"

#include "xml/xml_record_list.h"

namespace {

// A mandatory member that is absent is a malformed record.
int32_t mandatory(int32_t result) {
  if (result != QEL_ERR_XML_NODE) return result;
  QelError::clear_thread_description();
  return QEL_ERR_BAD_FORMAT;
}

}  // namespace

int32_t read_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, QelError::Description& description) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, QEL_STR("description"), description.text));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(element, QEL_STR("role"), description.secondary_code));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, QEL_STR("hint"), description.item));
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, const QelError::Description& description,
                                 uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR("description"), description.text, force);
  if (!qel_is_error(result)) result = serializer.write_int(element, QEL_STR("role"), description.secondary_code, force);
  if (!qel_is_error(result)) result = serializer.write_string(element, QEL_STR("hint"), description.item, force);
  if (qel_is_error(result)) return result;
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t read_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         int32_t& code) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(element, QEL_STR("code"), code));
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          int32_t code, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR("code"), code, mode != 0);
  if (qel_is_error(result)) return result;
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

namespace {

// A string item is its element's text, always written.
int32_t write_string_item(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& element_name,
                          const QelDescStr& text, uint32_t mode) {
  return serializer.write_string(item, element_name, text, mode != 0);
}

// An element without text gives the empty string.
int32_t read_string_item(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& element_name,
                         QelDescStr& text) {
  return serializer.read_string(item, element_name, text);
}

}  // namespace

int32_t read_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                         CQELList<QelDescStr>& list, const QelDescStr& item_name) {
  return read_record_list<read_string_item>(serializer, parent, list_name, list, item_name);
}

int32_t write_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          const CQELList<QelDescStr>& list, uint32_t mode, const QelDescStr& item_name) {
  return write_record_list<write_string_item>(serializer, parent, list_name, list, mode, item_name);
}
