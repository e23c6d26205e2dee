#pragma once
// XmlSerializer: one XML document, the tree every record of the system is
// saved into and loaded from. This is its document side: the root node,
// reading a document's text into the tree and writing the tree back out.
//
// A serializer lives for one document and is used by one thread at a time;
// different serializers can be used on different threads at once.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "xml/xmlite.h"

class XmlSerializer {
 public:
  // An empty document: a root without children.
  XmlSerializer() = default;
  ~XmlSerializer();
  XmlSerializer(const XmlSerializer&) = delete;
  XmlSerializer& operator=(const XmlSerializer&) = delete;

  // The root: an unnamed node whose children are the document's top-level
  // nodes. Wherever an operation takes a node, null means the root.
  XMLite::_tagXMLNode* root() noexcept { return &m_root; }
  const XMLite::_tagXMLNode* root() const noexcept { return &m_root; }

  // Frees every child and attribute of the root; with_declaration then
  // reads `<?xml version="1.0" ?>` into it as the document's first node.
  void reset(bool with_declaration);

  // Parses the text and appends the nodes read to the root's children.
  // 0; 1039 for an empty text; 1117 when the text does not parse (no
  // description; the nodes read before the error stay in the tree). Texts
  // in other encodings than UTF-8 and US-ASCII are converted to UTF-8 first
  // (a conversion failure gives its code). A zero byte inside the text, a
  // numeric reference to 0, a surrogate or above U+10FFFF, and nesting
  // deeper than XMLite::kMaxDepth elements give 1117.
  int32_t load_text(const QelDescStr& text);

  // The XML text of the node and its subtree, escaped, in UTF-8; the root
  // (or null) gives the whole document.
  QelDescStr to_text(const XMLite::_tagXMLNode* node = nullptr) const;

 private:
  XMLite::_tagXMLNode m_root;
};
