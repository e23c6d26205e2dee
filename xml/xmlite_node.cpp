// The XMLite node: kinds, children and attributes, text and XML output.
// Freeing, text collection and output walk the tree with explicit stacks,
// so that no depth of tree can overflow the call stack.
#include <memory>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "xml/xmlite.h"
#include "xml/xmlite_text.h"

namespace XMLite {
namespace {

// Builds and edits the tree and turns it into plain text or XML. Nodes own their children through
// the child list, while parent and owner links just point back. A node's kind is worked out from
// its name on each call, and searches, text collection and output branch on it. get_text and
// get_xml share one walk: a stack holds the list cells of the nodes entered, and an empty cell
// means going back up to the next sibling of the last one. Output for a node is split into
// write_start, which tells whether children follow, and write_end.
ChildList::Node g_end_position{};

// Frees every node of the list and the subtrees below them. The children of
// a node being freed move to the list's tail first, so no node is freed
// with children of its own.
void free_nodes(ChildList& list) {
  while (!list.is_empty()) {
    ChildList::Node* cell = list.unlink(list.begin());
    _tagXMLNode* node = cell->value;
    // The cell is freed apart from the node it points to, so the node pointer has to be read
    // first.
    list.delete_node(cell);
    while (!node->children.is_empty()) list.append_node(node->children.unlink(node->children.begin()));
    // The destructor calls free_nodes again, but on a list just emptied, so the nesting stops
    // there. For a node "a" with children "b" and "c", the list goes from [a] to [b, c] before "a"
    // is deleted.
    delete node;
  }
}

// A name shorter than the prefix fails by itself, because unit_at gives 0 past the end and no
// prefix character is 0.
bool starts_with(const QelDescStr& name, const char* prefix) {
  for (int64_t i = 0; prefix[i]; ++i)
    if (detail::unit_at(name, i) != static_cast<uint8_t>(prefix[i])) return false;
  return true;
}

// Appends a string's bytes in UTF-8, escaped when asked (as an attribute
// value with as_value: its tabs and line ends as references too).
void write_text(detail::ByteSink& sink, const QelDescStr& text, const OutputOptions& options, bool as_value = false) {
  // Empty text adds nothing, so an attribute without a value is written as two quotes with nothing
  // between. A null entity table has the same effect as escape being off: the bytes go out as they
  // are.
  if (text.is_empty()) return;
  QelDescStr bytes = detail::scans_as_ascii(text.get_encoding()) ? text : detail::to_utf8(text);
  if (options.escape && options.entities && as_value)
    detail::append_escaped_attribute(sink, *options.entities, bytes.get_data(), bytes.byte_length());
  else if (options.escape && options.entities)
    detail::append_escaped(sink, *options.entities, bytes.get_data(), bytes.byte_length());
  else
    sink.append(bytes.get_data(), bytes.byte_length());
}

void write_name(detail::ByteSink& sink, const QelDescStr& name) {
  if (name.is_empty()) return;
  QelDescStr bytes = detail::scans_as_ascii(name.get_encoding()) ? name : detail::to_utf8(name);
  sink.append(bytes.get_data(), bytes.byte_length());
}

// The start of a node: a text node's text, or the start tag with its
// attributes. True when its children and end tag follow.
bool write_start(detail::ByteSink& sink, const _tagXMLNode& node, const OutputOptions& options) {
  if (node.is_text()) {
    write_text(sink, node.node_text(), options);
    return false;
  }
  const bool named = !node.name.is_empty();
  if (named) {
    sink.append('<');
    write_name(sink, node.name);
  }
  if (!node.attributes.is_empty()) {
    sink.append(' ');
    for (const Attribute& attribute : node.attributes) {
      write_name(sink, attribute.name);
      sink.append("=\"", 2);
      write_text(sink, attribute.value, options, true);
      // The space after the closing quote separates this attribute from the next and also stays
      // after the last one, so an element "a" with x set to 1 and no children is written <a x="1"
      // />.
      sink.append("\" ", 2);
    }
  }
  if (!node.children.is_empty()) {
    if (named) sink.append('>');
    // The caller must now write the children and then call write_end; a false result means the
    // node is already complete.
    return true;
  }
  if (named) {
    // The ending completes what the name began. A comment named "!-- hi -" has been written as
    // "<!-- hi -", and adding "->" gives "<!-- hi -->"; a comment name without its own last "-"
    // would not be closed properly.
    switch (node.kind()) {
      case NodeKind::comment:
        sink.append("->", 2);
        break;
      case NodeKind::processing:
        sink.append("?>", 2);
        break;
      default:
        sink.append("/>", 2);
        break;
    }
  }
  return false;
}

void write_end(detail::ByteSink& sink, const _tagXMLNode& node) {
  // An unnamed node had no start tag, so a document's root adds nothing around its children.
  if (node.name.is_empty()) return;
  sink.append("</", 2);
  write_name(sink, node.name);
  sink.append('>');
}

}  // namespace

// Only the address matters: it equals no real cell and is not null, which as a cursor means
// starting over.
ChildPosition end_position() noexcept { return &g_end_position; }

QelDescStr copy_text(const char* from, const char* to) {
  QelDescStr text;
  text.set_encoding(QelEncoding::utf8);
  if (from && to > from) {
    QelDescStr copy(reinterpret_cast<const uint8_t*>(from), to - from, QelEncoding::utf8);
    text = copy;
  }
  return text;
}

// Attributes are freed by their own list, but the child list holds plain pointers, so the subtree
// has to be deleted here.
_tagXMLNode::~_tagXMLNode() { free_nodes(children); }

NodeKind _tagXMLNode::kind() const noexcept {
  if (name.is_empty()) return NodeKind::unnamed;
  switch (detail::unit_at(name, 0)) {
    case '#':
      return NodeKind::text;
    case '?':
      return NodeKind::processing;
    case '!':
      return starts_with(name, "!--") ? NodeKind::comment : NodeKind::declaration;
    default:
      return NodeKind::element;
  }
}

// Drops the first unit of the name without checking what it is, so this makes sense for text nodes
// alone. A name of just "#" gives an empty string in the name's encoding.
QelDescStr _tagXMLNode::node_text() const {
  QelDescStr text;
  text.set_encoding(name.get_encoding());
  if (name.byte_length() > (name.is_empty() ? 0u : name.unit_size())) text.assign_right(name, 1);
  return text;
}

_tagXMLNode* _tagXMLNode::create_element(const QelDescStr& element_name) {
  // Held by a unique_ptr until the return, so a conversion that throws does not leak the node. The
  // name is not checked: one starting with "#", "?" or "!" yields a node of that other kind.
  auto node = std::make_unique<_tagXMLNode>();
  node->name = detail::to_utf8(element_name);
  return node.release();
}

_tagXMLNode* _tagXMLNode::create_text_node(const QelDescStr& text) {
  auto node = std::make_unique<_tagXMLNode>();
  node->set_text(detail::to_utf8(text));
  return node.release();
}

void _tagXMLNode::set_text(const QelDescStr& text) {
  uint32_t encoding = text.get_encoding();
  if (text.is_empty() || encoding == QelEncoding::unspecified) encoding = QelEncoding::utf8;
  QelDescStr new_name;
  new_name.set_encoding(encoding);
  // The new name is complete before anything is removed. A failure therefore leaves the node as it
  // was, and text may even refer to a string inside the subtree that clear_children is about to
  // free.
  if (!new_name.append_code_point('#', encoding) || !new_name.append(text)) QelError::raise(QEL_ERR_NO_MEMORY);
  name = new_name;
  clear_attributes();
  clear_children();
}

_tagXMLNode* _tagXMLNode::append_child(_tagXMLNode* child) {
  // push_back can throw while allocating its cell; until it has succeeded, owned is what frees the
  // child. The child must not be in another list as well, since both parents would delete it.
  std::unique_ptr<_tagXMLNode> owned(child);
  children.push_back(child);
  owned.release();
  child->parent = this;
  return child;
}

_tagXMLNode* _tagXMLNode::append_element(const QelDescStr& element_name) {
  return append_child(create_element(element_name));
}

_tagXMLNode* _tagXMLNode::append_text(const QelDescStr& text) { return append_child(create_text_node(text)); }

Attribute* _tagXMLNode::find_attribute(const QelDescStr& attribute_name) const {
  for (Attribute& attribute : attributes)
    if (detail::same_name(attribute.name, attribute_name)) return &attribute;
  return nullptr;
}

// Points at the string inside the attribute, not at a copy, so it must not be used after the
// attribute is removed. Null means there is no such attribute, while a present but empty value
// gives a non-null pointer.
const QelDescStr* _tagXMLNode::attribute_value(const QelDescStr& attribute_name) const {
  const Attribute* attribute = find_attribute(attribute_name);
  return attribute ? &attribute->value : nullptr;
}

Attribute* _tagXMLNode::set_attribute(const QelDescStr& attribute_name, const QelDescStr& value) {
  if (Attribute* attribute = find_attribute(attribute_name)) {
    // The stored name is kept, and later attributes of the same name are not touched; lookups by
    // name keep finding this first one.
    attribute->value = detail::to_utf8(value);
    return attribute;
  }
  return append_attribute(attribute_name, value);
}

Attribute* _tagXMLNode::append_attribute(const QelDescStr& attribute_name, const QelDescStr& value) {
  AttributeList::Node* cell = attributes.push_back(Attribute{detail::to_utf8(attribute_name), detail::to_utf8(value), this});
  return &cell->value;
}

bool _tagXMLNode::remove_attribute(Attribute* attribute) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    // Compares addresses, so with duplicate names exactly the given attribute goes. Returning at
    // once also avoids stepping an iterator whose cell was erased.
    if (&*it == attribute) {
      attributes.erase(it);
      return true;
    }
  }
  return false;
}

// To visit all matches, start with a null cursor and pass *next back in until the result is null.
// A cursor has to come from this node's list, since the search just follows its links. When
// nothing matches, *next is left unchanged.
_tagXMLNode* _tagXMLNode::find_child(const QelDescStr& child_name, ChildPosition cursor, ChildPosition* next) const {
  if (cursor == end_position()) return nullptr;
  // UTF-16 names compare against the tree's UTF-8 without a conversion.
  const uint32_t encoding = child_name.get_encoding();
  const QelDescStr wanted =
      encoding == QelEncoding::utf16 || detail::scans_as_ascii(encoding) ? child_name : detail::to_utf8(child_name);
  for (ChildPosition cell = cursor ? cursor : children.head(); cell; cell = cell->next) {
    if (detail::same_name(cell->value->name, wanted)) {
      // Storing null after the last child would make the next call start again at the first one,
      // and a loop over the children would never end.
      if (next) *next = cell->next ? cell->next : end_position();
      return cell->value;
    }
  }
  return nullptr;
}

_tagXMLNode* _tagXMLNode::next_child(ChildPosition cursor, bool include_text, bool include_processing,
                                     bool include_declarations, ChildPosition* next) const {
  if (cursor == end_position()) return nullptr;
  for (ChildPosition cell = cursor ? cursor : children.head(); cell; cell = cell->next) {
    switch (cell->value->kind()) {
      case NodeKind::text:
        // The continue belongs to the for loop and skips this child, while break leaves the switch
        // and accepts it. Elements and unnamed nodes have no filter and are accepted through the
        // default case.
        if (!include_text) continue;
        break;
      case NodeKind::processing:
        if (!include_processing) continue;
        break;
      case NodeKind::comment:
      case NodeKind::declaration:
        if (!include_declarations) continue;
        break;
      default:
        break;
    }
    if (next) *next = cell->next ? cell->next : end_position();
    return cell->value;
  }
  return nullptr;
}

bool _tagXMLNode::remove_child(_tagXMLNode* child) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (*it == child) {
      // The cell is taken out before the node is deleted, so the list never holds a pointer to
      // freed memory. The search covers direct children; for any other node nothing is freed and
      // the result is false.
      children.erase(it);
      delete child;
      return true;
    }
  }
  return false;
}

void _tagXMLNode::clear_children() { free_nodes(children); }

void _tagXMLNode::clear_attributes() { attributes.clear(); }

QelDescStr _tagXMLNode::get_text() const {
  if (is_text()) return detail::to_utf8(node_text());
  detail::ByteSink sink;
  QelDescStr single;
  size_t pieces = 0;
  std::vector<ChildPosition> stack;
  ChildPosition cell = children.head();
  for (;;) {
    if (!cell) {
      // With no cell left and nothing on the stack, the walk has finished this node's own children
      // and must not go on to its siblings.
      if (stack.empty()) break;
      cell = stack.back()->next;
      stack.pop_back();
      continue;
    }
    const _tagXMLNode& node = *cell->value;
    if (node.is_text()) {
      QelDescStr text = detail::to_utf8(node.node_text());
      // Empty texts are not counted, so one real text among them is still returned without
      // joining.
      if (!text.is_empty()) {
        // One piece comes back shared; from the second on they are joined.
        if (pieces == 1) sink.append(single.get_data(), single.byte_length());
        if (pieces == 0)
          single = text;
        else
          sink.append(text.get_data(), text.byte_length());
        ++pieces;
      }
    } else if (node.kind() != NodeKind::comment && node.kind() != NodeKind::processing) {
      if (!node.children.is_empty()) {
        stack.push_back(cell);
        cell = node.children.head();
        continue;
      }
    }
    cell = cell->next;
  }
  // With two or more pieces everything is in the sink, the first having been added when the second
  // was met. With none, take gives an empty UTF-8 string.
  if (pieces == 1) return single;
  return sink.take();
}

QelDescStr _tagXMLNode::get_xml(const OutputOptions& options) const {
  detail::ByteSink sink;
  // Nothing more is needed for a text node or a node without children, since write_start has
  // written it whole.
  if (!write_start(sink, *this, options)) return sink.take();
  std::vector<ChildPosition> stack;
  ChildPosition cell = children.head();
  for (;;) {
    if (!cell) {
      if (stack.empty()) break;
      // The cell on top of the stack is the node whose children have just run out, so its end tag
      // comes before its next sibling.
      write_end(sink, *stack.back()->value);
      cell = stack.back()->next;
      stack.pop_back();
      continue;
    }
    if (write_start(sink, *cell->value, options)) {
      stack.push_back(cell);
      cell = cell->value->children.head();
      continue;
    }
    cell = cell->next;
  }
  // This node is never pushed on the stack, having no cell in the lists walked here, so its end
  // tag is written separately after the loop.
  write_end(sink, *this);
  return sink.take();
}

}  // namespace XMLite
