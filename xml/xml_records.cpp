// The description, code and string-list records.
#include "xml/xml_records.h"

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

int32_t read_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                         CQELList<QelDescStr>& list, const QelDescStr& item_name) {
  list.clear();
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, list_name, &element);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(element, item_name, cursor, &cursor, &item) != QEL_OK) break;
    // Texts and comments that happen to share the name are no items.
    if (item->kind() != XMLite::NodeKind::element) continue;
    list.push_back(QelDescStr());
    result = mandatory(serializer.read_string(item, QelDescStr(), list.tail()->value));
    if (qel_is_error(result)) return result;
  }
  QelError::clear_thread_description();
  return QEL_OK;
}

int32_t write_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          const CQELList<QelDescStr>& list, uint32_t mode, const QelDescStr& item_name) {
  if (list.is_empty()) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, list_name, &element);
  if (qel_is_error(result)) return result;
  for (const QelDescStr& text : list) {
    XmlSerializer::Node* item = nullptr;
    result = serializer.create_child_element(element, item_name, &item);
    if (qel_is_error(result)) return result;
    // The string is written whatever its value, the empty one included.
    result = serializer.write_string(item, QelDescStr(), text, mode != 0);
    if (qel_is_error(result)) return result;
    serializer.end_element(item);
  }
  if (!list_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}
