#pragma once
// XMLite: the XML document tree, its text output and its parser.
//
// One node type serves for elements, texts, comments and processing
// instructions; what a node is follows from the first characters of its
// name: empty (a document's root, or a node never named), "#" (a text node,
// its text being the rest of the name), "?" (a processing instruction),
// "!--" (a comment, whose name holds "!--", the comment text and one "-"),
// "!" otherwise (another declaration), anything else an element. Text is a
// child node of its own, so mixed content, whitespace between tags and
// comments keep their order.
//
// The parser is a small, permissive, single-pass reader of 8-bit text (UTF-8
// or US-ASCII): elements with attributes, texts, comments and processing
// instructions; the five predefined entity references and numeric character
// references are decoded in texts and attribute values. Element names,
// attribute names and processing-instruction targets must be XML names (the
// name classes of XML 1.0, fifth edition, over well-formed UTF-8), since a
// node's kind is told by its name and names are written as they are; start
// tags and attributes are separated by any blank. A document must be
// well-formed UTF-8 and close every element it opens (a cut file is an
// error). It does not check that a document has one top-level element, nor
// the characters of texts, values and comments, nor duplicate attributes; "<!" constructs other than
// comments (CDATA sections, document type declarations) are refused. The output writes exactly what the
// tree holds, with the five characters of the entity table escaped, an
// attribute value's tabs and line ends as character references (which read
// back as those characters, where a conforming reader turns raw ones into
// spaces), and no line breaks or indentation added. The parser keeps raw
// tabs and line ends of a value as they are, so that files written before
// the references were read back as their writer meant them.
//
// A tree is used by one thread at a time; the shared entity table is
// read-only once built, so separate trees can be parsed and written on
// separate threads. Allocation failures raise std::bad_alloc (or QelError
// QEL_ERR_NO_MEMORY from the string class).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

namespace XMLite {

struct _tagXMLNode;

// An attribute of a node: name and value in UTF-8.
struct Attribute {
  QelDescStr name;
  QelDescStr value;
  _tagXMLNode* owner = nullptr;  // not owning
};

using ChildList = CQELList<_tagXMLNode*>;
using AttributeList = CQELList<Attribute>;
// A position in a child list, the cursor of find_child and next_child: null
// means "from the first child", end_position() that nothing is left.
using ChildPosition = ChildList::Node*;
ChildPosition end_position() noexcept;

// The five characters escaped on output and the references that stand for
// them, in this order: "&amp;", "&quot;", "&apos;", "&lt;", "&gt;". One
// shared table serves decoding and encoding; it never changes once built.
class EntityTable {
 public:
  struct Row {
    char character;
    const char* reference;
    uint32_t length;
  };
  static constexpr uint32_t kRowCount = 5;

  // The process's table, built on first use.
  static const EntityTable& shared();

  const Row& row(uint32_t index) const { return m_rows[index]; }

  // The text with each code unit equal to a table character replaced by its
  // reference, in the text's own encoding (UTF-8 for US-ASCII or unspecified
  // text; 8-bit encodings that do not keep the ASCII bytes are converted to
  // UTF-8 first). Units are compared whole, so no byte of a multi-byte UTF-8
  // sequence and no UTF-16 or UTF-32 unit other than the five characters is
  // replaced. U+0000, which no XML document can hold, is dropped. A text with
  // nothing to replace comes back shared, not copied.
  QelDescStr encode(const QelDescStr& text) const;

  // The text with references replaced: "&#" digits ";" (decimal) and "&#x"
  // or "&#X" hexadecimal digits ";" become that code point, a reference of
  // the table becomes its character; any other "&" stays as it is. A
  // numeric reference to 0, to a surrogate or above U+10FFFF raises
  // QelError QEL_ERR_XML_FORMAT. The result is in the text's encoding (UTF-8 for US-ASCII
  // or unspecified text, or when the encoding cannot hold a decoded
  // character).
  QelDescStr decode(const QelDescStr& text) const;

  // The parser's form: appends the decoded UTF-8 bytes [from, to) to out.
  // False at a numeric reference to an invalid code point, *bad then giving
  // its "&".
  bool decode_utf8(const char* from, const char* to, QelDescStr& out, const char** bad) const;

  // Row index + 1 of a byte in the table, 0 for any other byte.
  uint8_t escape_index(uint8_t byte) const { return m_escape[byte]; }

 private:
  EntityTable();
  Row m_rows[kRowCount];
  uint8_t m_escape[256];
};

// How get_xml writes: escape on (the system always escapes) with a table.
struct OutputOptions {
  bool escape = true;
  const EntityTable* entities = &EntityTable::shared();
};

enum class NodeKind { unnamed, text, processing, comment, declaration, element };

// Error kinds of a parse; the first is the only one recorded.
namespace ParseError {
constexpr int32_t bad_empty_tag_end = 1;     // "/", "?" or "-" after the attributes not followed by ">"
constexpr int32_t unterminated_end_tag = 2;  // "</name" with no space, ">", CR or LF after it
constexpr int32_t mismatched_end_tag = 3;    // a closing tag of another element, or at the top level
constexpr int32_t bad_attribute_name = 4;    // no space and no "=" after an attribute name
constexpr int32_t unexpected_end = 5;        // text ended in a comment, a quoted value, a tag or an open element
constexpr int32_t zero_byte = 6;             // a zero byte inside the text
constexpr int32_t bad_character_reference = 7;  // a reference to 0, a surrogate or above U+10FFFF
constexpr int32_t too_deep = 8;              // more than kMaxDepth nested elements
constexpr int32_t unsupported_markup = 9;    // "<!" not followed by "--" (CDATA, DOCTYPE, ...)
constexpr int32_t bad_name = 10;             // an element, attribute or processing-instruction target name that is no XML name
constexpr int32_t bad_encoding = 11;         // a byte that is no UTF-8 (or above 0x7F in a document declared US-ASCII)
}  // namespace ParseError

// Deepest nesting of elements a parse accepts.
constexpr uint32_t kMaxDepth = 1024;

// The state of one parse, passed down the recursion. The text is
// [text_start, text_end).
struct ParseContext {
  bool decode_entities = true;
  const EntityTable* entities = &EntityTable::shared();
  const char* text_start = nullptr;
  const char* text_end = nullptr;
  bool error_occurred = false;
  const char* error_position = nullptr;
  int32_t error_kind = 0;
  // The node the parse fills: a closing tag at its level is always an error.
  const _tagXMLNode* top = nullptr;
  uint32_t depth = 0;
  // The string the text lies in, when it owns a shared buffer: names and
  // texts without references then share its bytes instead of copying them.
  const QelDescStr* source = nullptr;

  // Records the first error only.
  void set_error(const char* position, int32_t kind) noexcept;
};

// The bytes [from, to) as a UTF-8 string (empty for an empty range).
QelDescStr copy_text(const char* from, const char* to);

struct _tagXMLNode {
  QelDescStr name;
  // Streaming writer state; all clear on a new node.
  bool ready : 1 = false;
  bool start_written : 1 = false;
  bool start_closed : 1 = false;
  bool ended : 1 = false;
  _tagXMLNode* parent = nullptr;  // not owning; null for a root
  ChildList children;             // owned, document order
  AttributeList attributes;       // document order, duplicates allowed

  _tagXMLNode() = default;
  explicit _tagXMLNode(const QelDescStr& node_name) : name(node_name) {}
  // Frees the whole subtree (without recursion, whatever its depth).
  ~_tagXMLNode();
  _tagXMLNode(const _tagXMLNode&) = delete;
  _tagXMLNode& operator=(const _tagXMLNode&) = delete;

  NodeKind kind() const noexcept;
  bool is_text() const noexcept { return kind() == NodeKind::text; }
  // The text of a text node (the name after "#"), shared.
  QelDescStr node_text() const;

  // New nodes without parent: an element named name (in UTF-8), a text node
  // named "#" and the text (in UTF-8).
  static _tagXMLNode* create_element(const QelDescStr& element_name);
  static _tagXMLNode* create_text_node(const QelDescStr& text);
  // Turns this node into a text node: the name becomes "#" and the text in
  // the text's encoding; every attribute and child is removed.
  void set_text(const QelDescStr& text);
  // Links a parentless node (freed when linking fails) as the last child.
  _tagXMLNode* append_child(_tagXMLNode* child);
  _tagXMLNode* append_element(const QelDescStr& element_name);
  // Each call adds one more text node.
  _tagXMLNode* append_text(const QelDescStr& text);

  Attribute* find_attribute(const QelDescStr& attribute_name) const;
  const QelDescStr* attribute_value(const QelDescStr& attribute_name) const;
  // The first attribute of that name gets the value; without one, a new
  // attribute is appended. Name and value are kept in UTF-8.
  Attribute* set_attribute(const QelDescStr& attribute_name, const QelDescStr& value);
  // Appends an attribute, even when one of that name exists.
  Attribute* append_attribute(const QelDescStr& attribute_name, const QelDescStr& value);
  bool remove_attribute(Attribute* attribute);

  // The first child at or after the cursor named name (any kind of node);
  // *next gets the position after it, or end_position() for the last child.
  _tagXMLNode* find_child(const QelDescStr& child_name, ChildPosition cursor, ChildPosition* next) const;
  // The first child at or after the cursor that passes the filters: texts
  // only with include_text, names starting with "?" only with
  // include_processing, with "!" only with include_declarations.
  _tagXMLNode* next_child(ChildPosition cursor, bool include_text, bool include_processing,
                          bool include_declarations, ChildPosition* next) const;
  bool remove_child(_tagXMLNode* child);
  void clear_children();
  void clear_attributes();

  // A text node's text; for any other node the texts of every text node
  // below it in document order. UTF-8, nothing escaped or trimmed.
  QelDescStr get_text() const;
  // The XML text of the node and its subtree, in UTF-8.
  QelDescStr get_xml(const OutputOptions& options = OutputOptions()) const;

  // --- parsing (positions in the context's text; null: an error) ---
  // Reads the whole text [text_start, text_end) of the context into root
  // (the context's top): a zero byte, a byte that is no well-formed UTF-8
  // or an element left open at the end is an error. With as_declared (the
  // bytes are the document's own, not a conversion), a document whose XML
  // declaration names US-ASCII must hold no byte above 0x7F.
  static void read_document(_tagXMLNode* root, ParseContext& context, bool as_declared);
  // Reads text and elements into node up to its closing tag and gives the
  // position after that closing tag; the top node's content ends with the
  // text, any other node's closing tag must come before it.
  static const char* read_content(_tagXMLNode* node, const char* p, ParseContext& context);
  // Reads one element, comment or processing instruction at p into node.
  static const char* read_element(_tagXMLNode* node, const char* p, ParseContext& context);
  // Reads the attributes of a start tag; gives the character that ends them.
  static const char* read_attributes(_tagXMLNode* node, const char* p, ParseContext& context);
};

using XMLNode = _tagXMLNode;

}  // namespace XMLite
