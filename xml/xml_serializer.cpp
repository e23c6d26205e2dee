// XmlSerializer: the document operations.
#include "xml/xml_serializer.h"

#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "xml/xmlite_text.h"

XmlSerializer::XmlSerializer() = default;

// What is left of the tree goes without being written.
XmlSerializer::~XmlSerializer() { reset(false); }

void XmlSerializer::reset(bool with_declaration) {
  // The stack holds positions inside the child lists, so it is emptied before the nodes those
  // positions refer to are freed.
  m_stack.remove(0, m_stack.count());
  m_root.clear_children();
  m_root.clear_attributes();
  if (with_declaration) load_text(QEL_STR("<?xml version=\"1.0\" ?>"));
}

int32_t XmlSerializer::load_text(const QelDescStr& text) {
  QelError::clear_thread_description();
  if (text.is_empty()) return QEL_ERR_NEED_MORE;
  QelDescStr source = text;
  const uint32_t encoding = text.get_encoding();
  // Text of unspecified encoding is taken as UTF-8 and, like US-ASCII, goes to the parser without
  // conversion.
  const bool converted =
      encoding != QelEncoding::utf8 && encoding != QelEncoding::us_ascii && encoding != QelEncoding::unspecified;
  if (converted) {
    const int32_t code = source.convert(QelEncoding::utf8, 1);
    if (qel_is_error(code)) return code;
    if (source.is_empty()) return QEL_ERR_NEED_MORE;
  }
  // The tree's strings share the source's bytes: bytes the source is only
  // attached to are copied into a buffer of its own first.
  if (source.is_attached()) {
    QelDescStr copy;
    if (!copy.assign_bytes(source.get_data(), source.byte_length())) QelError::raise(QEL_ERR_NO_MEMORY);
    source = copy;
  }
  // Unconverted text may still be marked US-ASCII or unspecified; the tree's strings come from
  // this source, so it is marked UTF-8 before parsing.
  source.set_encoding(QelEncoding::utf8);

  const char* start = reinterpret_cast<const char*>(source.get_data());
  XMLite::ParseContext context;
  context.text_start = start;
  context.text_end = start + source.byte_length();
  context.top = &m_root;
  context.source = &source;
  // Nodes are added below m_root without clearing it first, so loading two texts in a row leaves
  // the nodes of both; a caller wanting only the second calls reset between them.
  XMLite::_tagXMLNode::read_document(&m_root, context, !converted);
  QelError::clear_thread_description();
  return context.error_occurred ? QEL_ERR_XML_FORMAT : QEL_OK;
}

QelDescStr XmlSerializer::to_text(const XMLite::_tagXMLNode* node) const {
  // Gives only what the tree still holds: elements already streamed to an output have been freed
  // and do not appear.
  return (node ? node : &m_root)->get_xml(XMLite::OutputOptions());
}
