#pragma once
// Helpers of the XML tests: UTF-8 strings in and out, and a compact dump of
// a tree to compare against.
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"

namespace xml_test {

inline QelDescStr utf8(const std::string& s) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

// The bytes of a string converted to UTF-8.
inline std::string bytes(const QelDescStr& s) {
  QelDescStr u = s.get_encoding() == QelEncoding::utf8 || s.is_empty() ? s : s.get_converted(QelEncoding::utf8, 1);
  return std::string(reinterpret_cast<const char*>(u.get_data()), u.byte_length());
}

// A node as text: a text node as 'text', any other node as its name, its
// attributes in braces and its children in parentheses:
//   a{b=1,c=}('x',b)
inline std::string dump(const XMLite::_tagXMLNode& node) {
  if (node.is_text()) return "'" + bytes(node.node_text()) + "'";
  std::string out = bytes(node.name);
  if (!node.attributes.is_empty()) {
    out += '{';
    bool first = true;
    for (const XMLite::Attribute& a : node.attributes) {
      if (!first) out += ',';
      first = false;
      out += bytes(a.name) + "=" + bytes(a.value);
    }
    out += '}';
  }
  if (!node.children.is_empty()) {
    out += '(';
    bool first = true;
    for (const XMLite::_tagXMLNode* child : node.children) {
      if (!first) out += ',';
      first = false;
      out += dump(*child);
    }
    out += ')';
  }
  return out;
}

// The top-level nodes of a document, as dump() gives them, comma-separated.
inline std::string dump_document(const XmlSerializer& document) {
  std::string out;
  bool first = true;
  for (const XMLite::_tagXMLNode* child : document.root()->children) {
    if (!first) out += ',';
    first = false;
    out += dump(*child);
  }
  return out;
}

}  // namespace xml_test
