#pragma once
// Lists of records in XML, one form for every item type: a list element
// (named by the owner; empty: the owner's current element, so the items
// stand directly inside it) with one child element per item, in list order,
// named by the owner too ("item" for most lists). A record item writes its
// members into its item element (its writer called with an empty element
// name); a string item is the element's text (xml/xml_records.h,
// read_string_list and write_string_list, are this form over strings). An
// empty list writes nothing, not even the list element, so a missing list
// element reads as an empty list.
//
// Each item type gets its own pair by naming its record writer and reader
// as the template argument:
//
//   int32_t write_shortcut(XmlSerializer&, XmlSerializer::Node* parent,
//                          const QelDescStr& element_name, const SQxBivaneShortcut&, uint32_t mode);
//   int32_t read_shortcut(XmlSerializer&, XmlSerializer::Node* parent,
//                         const QelDescStr& element_name, SQxBivaneShortcut&);
//   ...
//   write_record_list<write_shortcut>(serializer, parent, QEL_STR("shortcuts"), list, mode, QEL_STR("item"));
//   read_record_list<read_shortcut>(serializer, parent, QEL_STR("shortcuts"), list, QEL_STR("item"));
//
// Any function of those shapes serves. The list is a
// CQELList<T> or any list with clear(), in-order iteration, is_empty() and
// push_back(const T&) answering the new node or element (TQxMRUList too).
//
// Also here: read_enum_member, the reader of an enumeration member kept as a
// decimal number, and the two lists as members of a record's description
// (xml_members::record_list, xml_members::string_list).
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"

namespace xml_record_list_detail {

// The value type of a list, from its iterator.
template <class List>
using item_type = std::remove_cvref_t<decltype(*std::declval<const List&>().begin())>;

// Appends a default item at the tail and gives it back, whether push_back
// answers the new node (CQELList) or the new element (TQxMRUList).
template <class List>
item_type<List>& append_default(List& list) {
  using T = item_type<List>;
  decltype(auto) appended = list.push_back(T());
  if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(appended)>>) {
    return appended->value;
  } else {
    return appended;
  }
}

// The item's reader answered QEL_ERR_XML_NODE: a mandatory part is absent,
// so the item is malformed (the thread's description is cleared).
int32_t malformed_item() noexcept;

}  // namespace xml_record_list_detail

// The list writer. An empty list writes nothing and answers 0. Otherwise the
// list element is begun below parent and each item, head to tail, gets a new
// child element named item_name that its writer fills (empty element name,
// the mode); the first failure code (QEL_ERR_FIRST up) is returned at once,
// the items before it staying written. 0 at the end.
template <auto WriteItem, class List>
int32_t write_record_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          const List& list, uint32_t mode, const QelDescStr& item_name) {
  if (list.is_empty()) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, list_name, &element);
  if (qel_is_error(result)) return result;
  const QelDescStr same_element;
  for (const auto& value : list) {
    XmlSerializer::Node* item = nullptr;
    result = serializer.create_child_element(element, item_name, &item);
    if (qel_is_error(result)) return result;
    result = WriteItem(serializer, item, same_element, value, mode);
    if (qel_is_error(result)) return result;
    serializer.end_element(item);
  }
  // An empty list name wrote into the owner's element, which its owner ends.
  if (!list_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

// The list reader. The list is emptied first (its items destroyed). A
// missing list element is an empty list and 0; another failure of the list
// element is returned. Each child element named item_name, in document
// order, appends a default item at the tail that its reader fills (empty
// element name); children of other names (and texts or comments) are
// skipped. A failing item ends the reading: QEL_ERR_XML_NODE (a mandatory
// part absent) becomes QEL_ERR_BAD_FORMAT with the thread's description
// cleared, other codes are returned as they are; the items before it, and
// the failing item with what it had read, stay in the list.
template <auto ReadItem, class List>
int32_t read_record_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                         List& list, const QelDescStr& item_name) {
  list.clear();
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, list_name, &element);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  const QelDescStr same_element;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(element, item_name, cursor, &cursor, &item) != QEL_OK) break;
    if (item->kind() != XMLite::NodeKind::element) continue;
    result = ReadItem(serializer, item, same_element, xml_record_list_detail::append_default(list));
    if (result == QEL_ERR_XML_NODE) return xml_record_list_detail::malformed_item();
    if (qel_is_error(result)) return result;
  }
  // The search's own "not found" is no error of the caller's.
  QelError::clear_thread_description();
  return QEL_OK;
}

// An enumeration member kept as a decimal number (read_int). Absent with a
// default: the member gets the default. Absent without one (QEL_ERR_XML_NODE)
// or not a decimal number (QEL_ERR_BAD_FORMAT): the code, and the member is
// unchanged. 0 otherwise.
int32_t read_enum_member(XmlSerializer& serializer, const XmlSerializer::Node* parent, const QelDescStr& name,
                         int32_t& member, std::optional<int32_t> default_value = std::nullopt);

// The same for an enumeration type of 32 bits.
template <class E>
requires std::is_enum_v<E> &&(sizeof(E) == sizeof(int32_t)) int32_t
    read_enum_member(XmlSerializer& serializer, const XmlSerializer::Node* parent, const QelDescStr& name, E& member,
                     std::optional<E> default_value = std::nullopt) {
  int32_t value = 0;
  std::optional<int32_t> fallback;
  if (default_value) fallback = static_cast<int32_t>(*default_value);
  const int32_t result = read_enum_member(serializer, parent, name, value, fallback);
  if (result == QEL_OK) member = static_cast<E>(value);
  return result;
}

namespace xml_members {

// A list of records as a member of a description (xml/xml_members.h): the
// child element name with one item element per record, read and written by
// read_record_list and write_record_list over the item's reader and writer.
template <auto ReadItem, auto WriteItem, class V, class List>
void record_list(V& v, const char16_t* name, List& list, const char16_t* item_name = u"item") {
  v.custom(
      list,
      [name, item_name, &list](XmlSerializer& serializer, XmlSerializer::Node* element) {
        return read_record_list<ReadItem>(serializer, element, QelDescStr(name), list, QelDescStr(item_name));
      },
      [name, item_name, &list](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return write_record_list<WriteItem>(serializer, element, QelDescStr(name), list, mode, QelDescStr(item_name));
      });
}

// A list of texts likewise (read_string_list, write_string_list).
template <class V>
void string_list(V& v, const char16_t* name, CQELList<QelDescStr>& list, const char16_t* item_name = u"item") {
  v.custom(
      list,
      [name, item_name, &list](XmlSerializer& serializer, XmlSerializer::Node* element) {
        return read_string_list(serializer, element, QelDescStr(name), list, QelDescStr(item_name));
      },
      [name, item_name, &list](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return write_string_list(serializer, element, QelDescStr(name), list, mode, QelDescStr(item_name));
      });
}

}  // namespace xml_members
