// XmlSerializer: streaming output. Elements are written to the attached
// stream as soon as they and their ancestors allow, and freed once written;
// the text is the one to_text gives for the whole tree.
#include <memory>
#include <new>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite_text.h"

namespace {

using Node = XmlSerializer::Node;

void append_utf8(XMLite::detail::ByteSink& sink, const QelDescStr& text) {
  if (text.is_empty()) return;
  const QelDescStr bytes = XMLite::detail::scans_as_ascii(text.get_encoding()) ? text : XMLite::detail::to_utf8(text);
  sink.append(bytes.get_data(), bytes.byte_length());
}

// A text's bytes escaped, as an attribute value with as_value (its tabs and
// line ends as references too).
void append_escaped(XMLite::detail::ByteSink& sink, const QelDescStr& text, bool as_value = false) {
  if (text.is_empty()) return;
  const QelDescStr bytes = XMLite::detail::scans_as_ascii(text.get_encoding()) ? text : XMLite::detail::to_utf8(text);
  if (as_value)
    XMLite::detail::append_escaped_attribute(sink, XMLite::EntityTable::shared(), bytes.get_data(), bytes.byte_length());
  else
    XMLite::detail::append_escaped(sink, XMLite::EntityTable::shared(), bytes.get_data(), bytes.byte_length());
}

// Frees a child through its cell in the parent's list.
void free_child(Node* parent, XMLite::ChildList::Node* cell) {
  Node* child = cell->value;
  parent->children.delete_node(parent->children.unlink(XMLite::ChildList::iterator(cell)));
  delete child;
}

}  // namespace

void XmlSerializer::attach_output(const QelByteStreamIter& iterator, bool with_declaration) {
  m_writer.reset();
  m_observer = nullptr;
  m_output = std::make_unique<QelByteStreamIter>(iterator);
  m_writer = std::make_unique<QelTextStreamWriter>(m_output.get(), QelEncoding::utf8, with_declaration);
  m_pending = std::make_unique<XMLite::detail::ByteSink>();
  if (with_declaration) m_writer->write(QEL_STR("<?xml version=\"1.0\" ?>"));
}

void XmlSerializer::attach_observer(ElementObserver* observer) {
  m_writer.reset();
  m_output.reset();
  m_observer = observer;
  m_pending = std::make_unique<XMLite::detail::ByteSink>();
}

void XmlSerializer::start_output(QelByteStream* stream, uint32_t /*flags*/, bool with_declaration, uint64_t offset) {
  attach_output(QelByteStreamIter(stream, offset), with_declaration);
}

Node* XmlSerializer::current_element() const noexcept {
  if (m_stack.is_empty()) return const_cast<Node*>(&m_root);
  return (*m_stack.get(m_stack.count() - 1))->value;
}

void XmlSerializer::push_if_current(Node* parent, Position position) {
  if (!streaming() || parent != current_element()) return;
  if (m_stack.push_back(position) == CombStorageS<Position>::npos) throw std::bad_alloc();
}

void XmlSerializer::deliver() {
  if (m_writer && m_pending->size()) m_writer->write(m_pending->take());
}

void XmlSerializer::write_start_tag(Node* element) {
  if (element->name.is_empty()) {
    element->start_written = true;
    element->start_closed = true;
    return;
  }
  if (m_observer) {
    if (element->kind() == XMLite::NodeKind::element) m_observer->start_element(*element);
    element->clear_attributes();
    element->start_written = true;
    return;
  }
  XMLite::detail::ByteSink& sink = pending();
  sink.append('<');
  append_utf8(sink, element->name);
  if (!element->attributes.is_empty()) {
    sink.append(' ');
    for (const XMLite::Attribute& attribute : element->attributes) {
      append_utf8(sink, attribute.name);
      sink.append("=\"", 2);
      append_escaped(sink, attribute.value, true);
      sink.append("\" ", 2);
    }
  }
  element->clear_attributes();
  element->start_written = true;
}

bool XmlSerializer::open_ancestors(Node* parent, Node* child) {
  // The chain of elements whose start tags are still to be written, from
  // the parent up to the first one that is started (or the root).
  std::vector<Node*> chain;
  Node* top = parent;
  while (top && !top->start_written && top->parent) {
    if (!top->ready) return false;
    chain.push_back(top);
    top = top->parent;
  }
  // Down from that first element to the parent: each gets its ">" and its
  // ended children before the next element of the chain.
  std::vector<Node*> order;
  if (top) order.push_back(top);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) order.push_back(*it);
  // Children that ended while their parent could not be written yet lie
  // before the next one in the list, also under an element whose start
  // tag is closed already: they go first.
  for (size_t i = 0; i < order.size(); ++i) {
    Node* element = order[i];
    if (!element->start_closed) {
      if (!element->start_written) write_start_tag(element);
      if (!element->name.is_empty() && !m_observer) pending().append('>');
      element->start_closed = true;
    }
    Node* stop = i + 1 < order.size() ? order[i + 1] : child;
    if (!flush_ended_children(element, stop)) return false;
  }
  return true;
}

bool XmlSerializer::flush_ended_children(Node* parent, Node* stop) {
  while (!parent->children.is_empty()) {
    XMLite::ChildList::Node* cell = parent->children.head();
    Node* child = cell->value;
    if (child == stop) return true;
    // A child still open before the stop: what follows it waits.
    if (!child->ended) return stop == nullptr;
    if (!write_element(child)) return false;
    free_child(parent, cell);
  }
  return true;
}

bool XmlSerializer::write_element(Node* element) {
  element->ready = true;
  if (!element->start_written && element->parent && !open_ancestors(element->parent, element)) return false;
  if (element->is_text()) {
    if (m_observer)
      m_observer->text(*element);
    else
      append_escaped(pending(), element->node_text());
    return true;
  }
  if (!element->start_written) write_start_tag(element);
  while (!element->children.is_empty()) {
    XMLite::ChildList::Node* cell = element->children.head();
    write_element(cell->value);
    free_child(element, cell);
  }
  if (element->name.is_empty()) return true;
  if (m_observer) {
    if (element->kind() == XMLite::NodeKind::element) m_observer->end_element(*element);
    return true;
  }
  if (element->start_closed) {
    XMLite::detail::ByteSink& sink = pending();
    sink.append("</", 2);
    append_utf8(sink, element->name);
    sink.append('>');
  } else {
    switch (element->kind()) {
      case XMLite::NodeKind::comment:
        pending().append("->", 2);
        break;
      case XMLite::NodeKind::processing:
        pending().append("?>", 2);
        break;
      default:
        pending().append("/>", 2);
        break;
    }
  }
  return true;
}

void XmlSerializer::flush_element(Node* node) {
  Node* element = node ? node : &m_root;
  element->ready = true;
  if (!streaming() || element != current_element()) return;
  if (!element->start_written) {
    if (element->parent && !open_ancestors(element->parent, element)) return;
    write_start_tag(element);
  }
  element->clear_attributes();
  deliver();
}

void XmlSerializer::finish_element(Node* node) {
  Node* element = node ? node : &m_root;
  flush_element(element);
  if (!streaming() || !element->start_written) return;
  // The ">", then the children that ended before it, up to the first one
  // still open.
  open_ancestors(element, nullptr);
  deliver();
}

void XmlSerializer::end_element(Node* node) {
  Node* element = node ? node : &m_root;
  element->ended = true;
  if (!streaming()) return;
  // The element's entry, searched from the top; the root lies below all.
  const bool is_root = element == &m_root;
  uint32_t entry = 0;
  if (!is_root) {
    uint32_t i = m_stack.count();
    while (i > 0 && (*m_stack.get(i - 1))->value != element) --i;
    if (i == 0) return;  // written later, with its parent
    entry = i - 1;
  }
  const bool written = write_element(element);
  deliver();
  if (is_root) {
    m_stack.remove(0, m_stack.count());
    m_root.clear_children();
    m_root.clear_attributes();
    return;
  }
  m_stack.remove(entry + 1, m_stack.count() - entry - 1);
  Position cell = *m_stack.get(entry);
  // The next sibling takes the entry; one that has ended already is left
  // to its parent (it may be written and freed with it).
  if (cell->next && !cell->next->value->ended)
    *m_stack.at(entry) = cell->next;
  else
    m_stack.remove(entry, 1);
  if (written) free_child(element->parent, cell);
}

int32_t XmlSerializer::write_leaf_element(Node* parent, std::string_view name, const LeafAttribute* attributes,
                                          size_t count) {
  Node* p = parent ? parent : &m_root;
  // What end_element would write at once, handed on as it is.
  if (m_observer && !m_writer && m_observer->takes_leaves() && !name.empty() && p != &m_root && p->start_written &&
      p->children.is_empty() && p == current_element()) {
    p->start_closed = true;  // as writing a child of it closes its start
    m_observer->leaf_element(name, attributes, count);
    return QEL_OK;
  }
  using XMLite::detail::from_utf8;
  Node* element = nullptr;
  const int32_t code = create_child_element(p, from_utf8(name), &element);
  if (qel_is_error(code)) return code;
  try {
    for (size_t index = 0; index < count; ++index)
      element->append_attribute(from_utf8(attributes[index].name), from_utf8(attributes[index].value));
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    return QEL_ERR_NO_MEMORY;
  }
  end_element(element);
  return QEL_OK;
}
