#pragma once
// Dictionaries keyed by text in XML: an element holding one "item" per
// entry, the key as a text attribute, the value under the value name (a
// text value as an attribute, a record as a child element).
//
//   <mrus><item key="texts"><value ... /></item>...</mrus>
//
// The dictionaries are the foundation's hash dictionaries (plain or
// copyable) keyed by UTF-8 text, QxUtf8Dictionary for one; how a value is
// read and written comes from QxDictionaryValueXml<V>: texts have theirs here, and any record with
//   int32_t save(XmlSerializer&, const QelDescStr& element_name, Node* parent, bool force) const
//   int32_t load(XmlSerializer&, const QelDescStr& element_name, Node* parent)
// is written as the child element of that name.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "xml/xml_serializer.h"

template <class V>
using QxUtf8Dictionary = CQELDictionary<QelDescStrE<QelEncoding::utf8>, V>;
// The value type of a dictionary.
template <class Dictionary>
using QxDictionaryValue = std::remove_cvref_t<decltype(std::declval<typename Dictionary::Cell&>().value)>;

// Records: their own save and load under the value name.
template <class V>
struct QxDictionaryValueXml {
  static int32_t write(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& value_name,
                       const V& value, bool force) {
    return value.save(serializer, value_name, item, force);
  }
  static int32_t read(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& value_name, V& value) {
    return value.load(serializer, value_name, item);
  }
};

// Texts: an attribute, always written; an absent one is an error.
template <>
struct QxDictionaryValueXml<QelDescStr> {
  static int32_t write(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& value_name,
                       const QelDescStr& value, bool force) {
    return serializer.write_string(item, value_name, value, force);
  }
  static int32_t read(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& value_name,
                      QelDescStr& value) {
    return serializer.read_string(item, value_name, value);
  }
};

namespace qx_dictionary_detail {
// The element name of each entry.
inline QelDescStr item_name() { return QelDescStr(u"item"); }
// QEL_ERR_INCONSISTENT, with "duplicated key while loading dictionary from
// xml" as the thread's description.
int32_t duplicated_key();
}  // namespace qx_dictionary_detail

// An empty dictionary writes nothing, not even its element. Otherwise the
// element (begun below parent; an empty name: parent itself) gets one
// "item" per entry, the keys sorted in text order (never the dictionary's
// own order, so that two saves of the same entries write the same bytes);
// force passes through to each value. 0 or the first error code.
template <class Dictionary, class ValueXml = QxDictionaryValueXml<QxDictionaryValue<Dictionary>>>
int32_t write_dictionary(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         const Dictionary& dictionary, const QelDescStr& key_name, const QelDescStr& value_name,
                         bool force) {
  using Cell = typename Dictionary::Cell;
  if (dictionary.is_empty()) return QEL_OK;
  std::vector<const Cell*> cells;
  cells.reserve(dictionary.count());
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) cells.push_back(it.cell());
  std::sort(cells.begin(), cells.end(), [](const Cell* a, const Cell* b) { return a->key.compare(b->key) < 0; });
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (const Cell* cell : cells) {
    XmlSerializer::Node* item = nullptr;
    result = serializer.create_child_element(element, qx_dictionary_detail::item_name(), &item);
    if (!qel_is_error(result)) result = serializer.write_string(item, key_name, cell->key, true);
    if (!qel_is_error(result)) result = ValueXml::write(serializer, item, value_name, cell->value, force);
    if (qel_is_error(result)) return result;
    serializer.end_element(item);
  }
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

// Replace mode empties the dictionary first and reads each value into a
// fresh one, a key met twice failing with QEL_ERR_INCONSISTENT "duplicated
// key while loading dictionary from xml"; otherwise each value is read into
// the key's cell (a new cell copies the dictionary's default). A missing
// dictionary element is an empty dictionary (0). Keys are taken as UTF-8.
// Any other failure of a key or value stops the reading with its code; the
// entries read before it stay.
template <class Dictionary, class ValueXml = QxDictionaryValueXml<QxDictionaryValue<Dictionary>>>
int32_t read_dictionary(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        Dictionary& dictionary, const QelDescStr& key_name, const QelDescStr& value_name,
                        bool replace) {
  if (replace) dictionary.remove_all();
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(element, qx_dictionary_detail::item_name(), cursor, &cursor, &item) != QEL_OK)
      break;
    QelDescStr text;
    result = serializer.read_string(item, key_name, text);
    if (qel_is_error(result)) return result;
    const QelDescStrE<QelEncoding::utf8> key(text);
    if (replace) {
      QxDictionaryValue<Dictionary> value{};
      result = ValueXml::read(serializer, item, value_name, value);
      if (qel_is_error(result)) return result;
      if (!dictionary.insert_if_absent(key, value)) return qx_dictionary_detail::duplicated_key();
    } else {
      result = ValueXml::read(serializer, item, value_name, *dictionary.find_or_insert(key));
      if (qel_is_error(result)) return result;
    }
  }
  QelError::clear_thread_description();
  return QEL_OK;
}
