#pragma once
// XmlSerializer: one XML document, the tree every record of the system is
// saved into and loaded from, with typed readers and writers of named
// members, paths into the tree, data sets, and streaming output.
//
// Member conventions shared by every record's reader and writer:
// - a record is one element, opened for writing with begin_element and for
//   reading with open_element; an empty element name puts the record's
//   members into the parent itself;
// - a scalar member with a name is an attribute, one with an empty name the
//   element's text; a sub-record is a child element; a list is a run of
//   child elements of one name, read with find_child_element and its cursor;
// - writers leave out a value equal to the default they are given unless
//   forced; readers store the default they are given for an absent member.
//   A reader without a default answers QEL_ERR_XML_NODE for an absent
//   member (the thread's description then holds the item record: secondary
//   code 1 for an attribute, 2 for an element, the name as item) and leaves
//   its field untouched, as every failed reader does.
//
// Results are codes (0, or a QelError code from QEL_ERR_FIRST up); what is
// thrown instead is said where it is.
//
// Streaming: once an output is attached (attach_output, start_output), each
// element is written to the stream as soon as it and its ancestors allow,
// and written elements leave the tree at once; the text is the one to_text
// would give for the whole tree. Node handles stay valid until the element
// is removed, in streaming mode until it has been ended and written.
//
// A serializer lives for one document and is used by one thread at a time;
// different serializers can be used on different threads at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xmlite.h"

class CQELFileName;
class QelByteStream;
class QelByteStreamIter;
class QelDataSet;
class QelTextStreamWriter;
namespace XMLite::detail {
class ByteSink;
}

class XmlSerializer {
 public:
  using Node = XMLite::_tagXMLNode;
  using Position = XMLite::ChildPosition;

  // Kinds of a missing node in the item record of QEL_ERR_XML_NODE.
  static constexpr int32_t kMissingAttribute = 1;
  static constexpr int32_t kMissingElement = 2;
  // Base64 text is written in chunks of this many source bytes (800
  // characters each).
  static constexpr uint32_t kBase64Chunk = 600;

  // Turns a value of an enumeration into its name, and a name back.
  using EnumFormatter = QelDescStr (*)(int32_t value);
  using EnumParser = bool (*)(const QelDescStr& text, int32_t* value);

  // An empty document: a root without children.
  XmlSerializer();
  // Frees what is left of the tree without writing it.
  ~XmlSerializer();
  XmlSerializer(const XmlSerializer&) = delete;
  XmlSerializer& operator=(const XmlSerializer&) = delete;

  // The root: an unnamed node whose children are the document's top-level
  // nodes. Wherever an operation takes a node, null means the root.
  Node* root() noexcept { return &m_root; }
  const Node* root() const noexcept { return &m_root; }

  // Frees every child and attribute of the root; with_declaration then
  // reads `<?xml version="1.0" ?>` into it as the document's first node.
  void reset(bool with_declaration);

  // Parses the text and appends the nodes read to the root's children.
  // 0; QEL_ERR_NEED_MORE for an empty text; QEL_ERR_XML_FORMAT when the text does not parse (no
  // description; the nodes read before the error stay in the tree). Texts
  // in other encodings than UTF-8 and US-ASCII are converted to UTF-8 first
  // (a conversion failure gives its code). A zero byte inside the text, a
  // numeric reference to 0, a surrogate or above U+10FFFF, and nesting
  // deeper than XMLite::kMaxDepth elements give QEL_ERR_XML_FORMAT.
  int32_t load_text(const QelDescStr& text);

  // The XML text of the node and its subtree, escaped, in UTF-8; the root
  // (or null) gives the whole document.
  QelDescStr to_text(const Node* node = nullptr) const;

  // --- elements -------------------------------------------------------------
  // For reading: an empty name gives the parent itself, else the first child
  // of that name (find_child_element).
  int32_t open_element(Node* parent, const QelDescStr& name, Node** out);
  // The next child of that name at or after the cursor (null: from the first
  // child; any kind of node); *next gets the cursor after it. QEL_ERR_XML_NODE kind 2
  // with the name when there is none.
  int32_t find_child_element(Node* parent, const QelDescStr& name, Position cursor, Position* next, Node** out);
  // For writing: an empty name gives the parent itself, else
  // create_child_element.
  int32_t begin_element(Node* parent, const QelDescStr& name, Node** out);
  // A new element appended as the last child of parent, its name in UTF-8;
  // with an output attached it becomes the innermost open element when
  // parent was. QEL_ERR_NO_MEMORY when it cannot be created.
  int32_t create_child_element(Node* parent, const QelDescStr& name, Node** out);
  // Appends one more text child to node (same streaming rule); QEL_ERR_NO_MEMORY when it
  // cannot be created.
  int32_t write_text(Node* node, const QelDescStr& text);
  // An attribute of write_leaf_element: its name and value in UTF-8.
  struct LeafAttribute {
    std::string_view name;
    std::string_view value;
  };
  // A childless element appended to parent and ended at once, with these
  // attributes in this order: the same text, or the same observer calls, as
  // create_child_element, write_attribute for each and end_element (a name
  // given twice is kept twice, as append_attribute keeps it). An observer that takes leaves is handed it without a
  // node being made where nothing may come between (the parent the
  // innermost open element, its start handed on, none of its children
  // waiting). QEL_ERR_NO_MEMORY when a node cannot be made.
  int32_t write_leaf_element(Node* parent, std::string_view name, const LeafAttribute* attributes, size_t count);

  // --- raw members ----------------------------------------------------------
  // The value of the first attribute of that name; QEL_ERR_XML_NODE kind 1 when absent.
  int32_t read_attribute(const Node* node, const QelDescStr& name, QelDescStr& out);
  // Sets the first attribute of that name or appends one; QEL_ERR_NO_MEMORY when it
  // cannot be created. An element whose start tag has been streamed keeps
  // no more attributes: the value is dropped.
  int32_t write_attribute(Node* node, const QelDescStr& name, const QelDescStr& text);
  // The concatenated text below node (empty without text); always 0.
  int32_t read_node_text(const Node* node, QelDescStr& out);

  // --- typed readers: (node, member name, field, default or none) ------------
  // One reader for the plain scalars: int32_t, uint32_t, int64_t, uint64_t
  // (decimal; the signed types accept one leading "+" or "-"), bool ("yes"
  // or "no", exactly), QelDescStr (the text as it is), QelGuid (exactly 32
  // code units, taken as 16 bytes in memory order, high digit first; the
  // digits are not checked) and double (exactly 16 hexadecimal digits: the
  // IEEE-754 bytes, least significant first). QEL_ERR_BAD_FORMAT for any
  // other text or a value out of range.
  template <class T>
  int32_t read_value(const Node* node, const QelDescStr& name, T& out,
                     std::optional<T> default_value = std::nullopt);
  // The same under the type's name.
  int32_t read_int(const Node* node, const QelDescStr& name, int32_t& out, std::optional<int32_t> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_uint(const Node* node, const QelDescStr& name, uint32_t& out, std::optional<uint32_t> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_int64(const Node* node, const QelDescStr& name, int64_t& out, std::optional<int64_t> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_uint64(const Node* node, const QelDescStr& name, uint64_t& out, std::optional<uint64_t> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_bool(const Node* node, const QelDescStr& name, bool& out, std::optional<bool> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_string(const Node* node, const QelDescStr& name, QelDescStr& out,
                      std::optional<QelDescStr> fallback = {}) {
    return read_value(node, name, out, std::move(fallback));
  }
  int32_t read_guid(const Node* node, const QelDescStr& name, QelGuid& out, std::optional<QelGuid> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  int32_t read_double(const Node* node, const QelDescStr& name, double& out, std::optional<double> fallback = {}) {
    return read_value(node, name, out, fallback);
  }
  // An enumeration stored by number (read_int, no default).
  template <class E>
  int32_t read_enum(const Node* node, const QelDescStr& name, E& out) {
    int32_t value = 0;
    const int32_t result = read_int(node, name, value);
    if (result == QEL_OK) out = static_cast<E>(value);
    return result;
  }
  // An enumeration stored by name: a text the parser rejects throws QelError
  // QEL_ERR_BAD_FORMAT "'$0' is not a valid value for '$1'" (the text, the member name).
  int32_t read_enum_by_name(const Node* node, const QelDescStr& name, int32_t& out, EnumParser parser,
                            std::optional<int32_t> default_value = std::nullopt);
  template <class E>
  int32_t read_enum_by_name(const Node* node, const QelDescStr& name, E& out, EnumParser parser,
                            std::optional<E> default_value = std::nullopt) {
    int32_t value = 0;
    std::optional<int32_t> fallback;
    if (default_value) fallback = static_cast<int32_t>(*default_value);
    const int32_t result = read_enum_by_name(node, name, value, parser, fallback);
    if (result == QEL_OK) out = static_cast<E>(value);
    return result;
  }
  int32_t read_file_name(const Node* node, const QelDescStr& name, CQELFileName& out,
                         std::optional<QelDescStr> default_value = std::nullopt);
  // The colour's text form; a text the colour parser rejects throws its
  // QelError. An absent member without default stores the unset colour
  // (all four bytes zero) and answers 0.
  int32_t read_colour(const Node* node, const QelDescStr& name, QelColour& out,
                      std::optional<QelColour> default_value = std::nullopt);
  // A date as read_value reads a double.
  int32_t read_date_time(const Node* node, const QelDescStr& name, QelDateTime& out,
                         std::optional<QelDateTime> default_value = std::nullopt);
  // An encoding stored by number (read_int), or in the descriptive form
  // write_encoding gives in mode 1, by the name before " (". A number that names no
  // encoding of this system (qel_is_known_encoding) is QEL_ERR_BAD_FORMAT
  // "'$0' is not a valid value for '$1'" (the number, the member name), the
  // field unchanged.
  int32_t read_encoding(const Node* node, const QelDescStr& name, uint32_t& out,
                        std::optional<uint32_t> default_value = std::nullopt);
  // The element's text decoded from base64 and written to the output at its
  // position (which advances); the output stream's state code. QEL_ERR_BAD_FORMAT for a
  // text that is not base64. A buffer that cannot be allocated throws
  // QelError QEL_ERR_NO_MEMORY "FixedStorage".
  int32_t read_base64(const Node* node, QelByteStreamIter& output);
  // The element named (empty: node itself) holds "code" and, for a code from
  // QEL_ERR_FIRST up, the description record; the error read is installed
  // with its description.
  int32_t read_error(Node* node, const QelDescStr& name, QelSavedError& out);

  // --- typed writers: (node, member name, value, force, default or none) -----
  // One writer for the plain scalars, in the forms read_value reads; two
  // NaNs count as equal. Not forced, with a default equal to the value:
  // nothing written, 0.
  template <class T>
  int32_t write_value(Node* node, const QelDescStr& name, const T& value, bool force = false,
                      std::optional<T> default_value = std::nullopt);
  // The same under the type's name.
  int32_t write_int(Node* node, const QelDescStr& name, int32_t value, bool force = false,
                    std::optional<int32_t> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  int32_t write_uint(Node* node, const QelDescStr& name, uint32_t value, bool force = false,
                     std::optional<uint32_t> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  int32_t write_int64(Node* node, const QelDescStr& name, int64_t value, bool force = false,
                      std::optional<int64_t> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  int32_t write_uint64(Node* node, const QelDescStr& name, uint64_t value, bool force = false,
                       std::optional<uint64_t> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  int32_t write_bool(Node* node, const QelDescStr& name, bool value, bool force = false,
                     std::optional<bool> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  // The formatter gives the value's name.
  int32_t write_enum_by_formatter(Node* node, const QelDescStr& name, int32_t value, EnumFormatter formatter,
                                  bool force = false, std::optional<int32_t> default_value = std::nullopt);
  int32_t write_string(Node* node, const QelDescStr& name, const QelDescStr& value, bool force = false,
                       std::optional<QelDescStr> fallback = {}) {
    return write_value(node, name, value, force, std::move(fallback));
  }
  int32_t write_guid(Node* node, const QelDescStr& name, const QelGuid& value, bool force = false,
                     std::optional<QelGuid> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  int32_t write_double(Node* node, const QelDescStr& name, double value, bool force = false,
                       std::optional<double> fallback = {}) {
    return write_value(node, name, value, force, fallback);
  }
  // Nothing, even forced, for a colour whose alpha byte is zero (unset).
  int32_t write_colour(Node* node, const QelDescStr& name, const QelColour& value, bool force = false,
                       std::optional<QelColour> default_value = std::nullopt);
  // as_text: always the local "%Y-%m-%d %H:%M:%S.%l" text; otherwise the
  // value as a double, left out when it is the default's point in time (two
  // NaNs being equal).
  int32_t write_date_time(Node* node, const QelDescStr& name, const QelDateTime& value, bool as_text,
                          std::optional<QelDateTime> default_value = std::nullopt);
  // Mode 1: "$0 ($1)", the encoding's name and its translated description;
  // any other mode: the id as a signed decimal. Always written.
  int32_t write_encoding(Node* node, const QelDescStr& name, uint32_t encoding, int32_t mode);
  // The source from its position (which advances) in chunks of up to 600
  // bytes, each appended as one base64 text child of node; ends when a read
  // gives nothing, with the source stream's state code.
  int32_t write_base64(Node* node, QelByteStreamIter& source);
  // The element named (begin rule) gets "code" and, for a code from
  // QEL_ERR_FIRST up, the error's description record.
  int32_t write_error(Node* node, const QelDescStr& name, const QelSavedError& error, bool force = false);

  // --- paths ------------------------------------------------------------------
  // The path split at "/", each segment resolved from node in turn; "@name"
  // must be the last segment (else QEL_ERR_ATTRIBUTE_NOT_LAST) and gives the attribute's name in
  // *attribute_name (empty otherwise). *out gets the last element.
  int32_t find_element_by_path(Node* node, const QelDescStr& path, bool must_exist, Node** out,
                               QelDescStr* attribute_name = nullptr);
  // One segment: "@name", ".", "..", "name", "name[@a]", "name[@a='v']",
  // "*" for any element. Without must_exist an element not found is
  // created with the predicate's attribute ("*" names none that could be
  // made: QEL_ERR_INVALID_PARAMETER). *current moves to the element
  // the segment names; *attribute_name gets the name of an "@" segment.
  int32_t resolve_path_segment(Node** current, const QelDescStr& segment, bool must_exist,
                               QelDescStr* attribute_name = nullptr);
  // The start value that means "the same start node as the from path".
  static Node* same_start() noexcept;
  // The to element (created when missing) drops its children and attributes
  // and takes over those of the from element (which must exist), which is
  // then removed. QEL_ERR_INVALID_PARAMETER when the to element lies inside the from element or
  // contains it.
  int32_t move_element(Node* from_start, const QelDescStr& from_path, const QelDescStr& to_path,
                       Node* to_start = same_start());
  // Both paths end in "@name" (else QEL_ERR_INCONSISTENT, checked before either is
  // resolved); the from attribute must exist.
  // Its value is set on the to attribute, then it is removed.
  int32_t move_attribute(Node* from_start, const QelDescStr& from_path, const QelDescStr& to_path,
                         Node* to_start = same_start());

  // --- data sets ----------------------------------------------------------------
  // Each member of the profile with a name (its path) and a value is
  // written at its path from the element (created under node unless the
  // name is empty, then ended) without default: types 0 and 3 by write_int,
  // 1 write_int64, 2 write_double, 4 write_string. Any other type throws
  // QelError QEL_ERR_NOT_IMPLEMENTED. A path that cannot be resolved ends the save with its
  // code. Nothing for a data set without profile.
  int32_t SaveToXML(Node* node, const QelDescStr& element_name, const QelDataSet& data_set, bool force);
  // The mirror: the element (empty name: node) is opened, QEL_ERR_XML_NODE when absent;
  // each member with a name is read from its path with its type's reader,
  // its flag set; a member whose node is absent gets its flag cleared. The
  // first other failure ends the load with its code.
  int32_t LoadFromXML(Node* node, const QelDescStr& element_name, QelDataSet& data_set);

  // --- streaming output -----------------------------------------------------------
  // Output at the iterator's stream and position, always UTF-8; with
  // with_declaration the byte-order mark and `<?xml version="1.0" ?>` come
  // first. Attached once, before the first element is created.
  void attach_output(const QelByteStreamIter& iterator, bool with_declaration);
  // The same at the stream's start moved by the offset (flags: none yet).
  void start_output(QelByteStream* stream, uint32_t flags, bool with_declaration, uint64_t offset = 0);
  bool has_output() const noexcept { return m_writer != nullptr; }
  // In place of an output: each element's start (its name and attributes,
  // as the text would hold them before escaping) and its end are handed to
  // the observer in the order the text would hold them, under the same
  // streaming rules (elements are freed once handed on). Text, comments and
  // processing instructions are not handed on. Attached once, before the
  // first element is created; the observer outlives the serializer's use.
  class ElementObserver {
   public:
    virtual ~ElementObserver() = default;
    virtual void start_element(const Node& element) = 0;
    virtual void end_element(const Node& element) = 0;
    // A text node, where the text would hold it.
    virtual void text(const Node& /*node*/) {}
    // Whether leaf_element may stand for a childless element's start and
    // end (write_leaf_element); those that do not get the node.
    virtual bool takes_leaves() const { return false; }
    // The start and end of a childless element, its name and attributes
    // as start_element would see them.
    virtual void leaf_element(std::string_view /*name*/, const LeafAttribute* /*attributes*/, size_t /*count*/) {}
  };
  void attach_observer(ElementObserver* observer);
  // The element's start tag may be written before it ends; when it is the
  // current element, its start tag (without ">") is written now and its
  // attributes freed: attributes written to it afterwards are lost.
  void flush_element(Node* node);
  // flush_element, then the ">": its children are written as each ends.
  void finish_element(Node* node);
  // Marks the element ended; with an output attached, writes it when its
  // ancestors allow and frees it. Without an output only the mark is set.
  void end_element(Node* node);
  // The innermost open element (the root when none is open).
  Node* current_element() const noexcept;

 private:
  static int32_t missing(int32_t kind, const QelDescStr& name);
  // The member's text: attribute, or element text for an empty name.
  int32_t read_member(const Node* node, const QelDescStr& name, QelDescStr& out);
  int32_t write_member(Node* node, const QelDescStr& name, const QelDescStr& text);

  // Streaming helpers.
  void push_if_current(Node* parent, Position position);
  // Pieces of text gather in the pending buffer; each public operation
  // hands what it wrote to the text writer in one piece.
  XMLite::detail::ByteSink& pending() { return *m_pending; }
  void deliver();
  void write_start_tag(Node* element);
  bool open_ancestors(Node* parent, Node* child);
  bool flush_ended_children(Node* parent, Node* stop);
  bool write_element(Node* element);

  Node m_root;
  std::unique_ptr<QelByteStreamIter> m_output;
  std::unique_ptr<QelTextStreamWriter> m_writer;
  std::unique_ptr<XMLite::detail::ByteSink> m_pending;
  ElementObserver* m_observer = nullptr;
  bool streaming() const noexcept { return m_writer || m_observer; }
  // Positions of the open elements in their parents' child lists,
  // outermost first.
  CombStorageS<Position> m_stack;
};
