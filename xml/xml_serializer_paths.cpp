// XmlSerializer: paths into the tree, moves of elements and attributes, and
// data sets written at and read from their members' paths.
#include <vector>

#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite_text.h"

namespace {

using Node = XmlSerializer::Node;

// The five characters a segment is split at.
bool is_split_character(uint8_t c) { return c == '@' || c == '[' || c == '=' || c == '\'' || c == ']'; }

// A segment read: the element name, and the predicate's attribute and value.
struct Segment {
  // The text before the "[", or the whole segment when it has no predicate; parse_segment never
  // accepts it empty.
  QelDescStr name;
  bool has_predicate = false;
  QelDescStr attribute;
  // Tells [@id=''] from [@id]: both leave value empty, but only the first compares it.
  bool has_value = false;
  QelDescStr value;
};

// The bytes from "from" up to but not including "to", marked as UTF-8. For item[@id], the range 6
// to 8 gives "id".
QelDescStr bytes_of(const QelDescStr& text, size_t from, size_t to) {
  QelDescStr part;
  part.share_bytes(text, static_cast<int64_t>(from), static_cast<int64_t>(to - from));
  part.set_encoding(QelEncoding::utf8);
  return part;
}

// "name", "name[@attribute]" or "name[@attribute='value']"; false for any
// other use of the split characters.
bool parse_segment(const QelDescStr& utf8, Segment& out) {
  // Works on the positions of the split characters alone. Scanning byte by byte is enough in
  // UTF-8, as the bytes of a multi-byte character are all 0x80 or above and cannot equal one of
  // these ASCII characters.
  const uint8_t* p = utf8.get_data();
  const size_t n = utf8.byte_length();
  std::vector<size_t> at;
  for (size_t i = 0; i < n; ++i)
    if (is_split_character(p[i])) at.push_back(i);
  // Without a split character the segment is a plain name. An empty one is refused, which is how
  // "a//b" or a leading "/" ends in an error.
  if (at.empty()) {
    out.name = utf8;
    return n != 0;
  }
  // The count selects the form: item[@id] gives positions 4, 5, 8 and item[@id='7'] gives 4, 5, 8,
  // 9, 11, 12. A split character within the name or the value raises the count, so such a segment
  // is refused.
  if (p[at[0]] != '[' || (at.size() != 3 && at.size() != 6)) return false;
  // "[" "@" right after it, and "]" closing the segment.
  if (at[0] == 0 || p[at[1]] != '@' || at[1] != at[0] + 1 || p[at.back()] != ']' || at.back() != n - 1) return false;
  out.name = bytes_of(utf8, 0, at[0]);
  out.has_predicate = true;
  if (at.size() == 3) {
    out.attribute = bytes_of(utf8, at[1] + 1, at[2]);
    return !out.attribute.is_empty();
  }
  // "=" then "'", the value, "'" and "]".
  if (p[at[2]] != '=' || p[at[3]] != '\'' || at[3] != at[2] + 1 || p[at[4]] != '\'' || at[5] != at[4] + 1)
    return false;
  // In item[@id='7'] the "=" is at 8 and the quotes are at 9 and 11, so the attribute is bytes 6
  // to 8 and the value is byte 10.
  out.attribute = bytes_of(utf8, at[1] + 1, at[2]);
  out.has_value = true;
  out.value = bytes_of(utf8, at[3] + 1, at[4]);
  return !out.attribute.is_empty();
}

// With any set the name is ignored but the child must be of kind element, so "*" skips text and
// comments. A named segment compares names only and does not look at the kind.
bool matches(const Node& child, const Segment& segment, bool any) {
  if (any) {
    if (child.kind() != XMLite::NodeKind::element) return false;
  } else if (!XMLite::detail::same_name(child.name, segment.name)) {
    return false;
  }
  if (!segment.has_predicate) return true;
  const QelDescStr* value = child.attribute_value(segment.attribute);
  if (!value) return false;
  return !segment.has_value || XMLite::detail::same_name(*value, segment.value);
}

// A node counts as inside itself, which move_element has to allow for.
bool is_inside(const Node* node, const Node* ancestor) {
  for (const Node* n = node; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

// The path's segments, split at "/".
std::vector<QelDescStr> split_path(const QelDescStr& utf8) {
  // There is at least one segment, even for an empty text, so callers may use back(). Empty pieces
  // are kept: "a//b" gives "a", "" and "b". The split knows nothing of quotes, so a "/" within a
  // predicate's value also separates.
  std::vector<QelDescStr> segments;
  const uint8_t* p = utf8.get_data();
  const size_t n = utf8.byte_length();
  size_t start = 0;
  // The extra round at i == n adds the piece after the last "/".
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || p[i] == '/') {
      segments.push_back(bytes_of(utf8, start, i));
      start = i + 1;
    }
  }
  return segments;
}

}  // namespace

// A marker address that is compared and never dereferenced. Null cannot serve here, because a null
// start already stands for the root.
Node* XmlSerializer::same_start() noexcept { return reinterpret_cast<Node*>(~uintptr_t(0)); }

// Takes one step from *current, where null means the root. *current changes only on success, so
// after an error the caller still holds the node it came from.
int32_t XmlSerializer::resolve_path_segment(Node** current, const QelDescStr& segment_text, bool must_exist,
                                            QelDescStr* attribute_name) {
  Node* node = *current ? *current : &m_root;
  const QelDescStr segment = XMLite::detail::to_utf8(segment_text);
  const uint8_t* p = segment.get_data();
  const size_t n = segment.byte_length();
  // An attribute segment stays on the same node and only hands back the name. With must_exist
  // false the attribute need not be there and is not made here; that is left to the caller's
  // write.
  if (n >= 1 && p[0] == '@') {
    const QelDescStr name = bytes_of(segment, 1, n);
    for (size_t i = 1; i < n; ++i)
      if (is_split_character(p[i])) return QEL_ERR_INVALID_PARAMETER;
    if (name.is_empty()) return QEL_ERR_INVALID_PARAMETER;
    if (must_exist && !node->find_attribute(name)) return missing(kMissingAttribute, name);
    if (attribute_name) *attribute_name = name;
    *current = node;
    return QEL_OK;
  }
  if (n == 1 && p[0] == '.') {
    *current = node;
    return QEL_OK;
  }
  if (n == 2 && p[0] == '.' && p[1] == '.') {
    // Going above the root is reported as missing even when must_exist is false, since no parent
    // could be created.
    if (!node->parent) return missing(kMissingElement, segment);
    *current = node->parent;
    return QEL_OK;
  }
  Segment parsed;
  if (!parse_segment(segment, parsed)) return QEL_ERR_INVALID_PARAMETER;
  const bool any = parsed.name.byte_length() == 1 && parsed.name.get_data()[0] == '*';
  // The first match in list order wins. When output is streamed, children already written have
  // been freed and are not found here, so a path used again after its element ended can create a
  // second one.
  for (Node* child : node->children) {
    if (matches(*child, parsed, any)) {
      *current = child;
      return QEL_OK;
    }
  }
  if (must_exist) return missing(kMissingElement, segment);
  // "*" names no element that could be made.
  if (any) return QEL_ERR_INVALID_PARAMETER;
  Node* created = nullptr;
  int32_t result = create_child_element(node, parsed.name, &created);
  if (qel_is_error(result)) return result;
  // Gives the new element the attribute that no existing child matched on: item[@id='7'] creates
  // an item with id 7. For item[@id] the value passed is empty.
  if (parsed.has_predicate) {
    result = write_attribute(created, parsed.attribute, parsed.value);
    if (qel_is_error(result)) return result;
  }
  *current = created;
  return QEL_OK;
}

// Walks the path one segment at a time; an empty path is the start node itself. *out is set only
// on success. With must_exist false, elements created for earlier segments stay in the tree if a
// later segment fails.
int32_t XmlSerializer::find_element_by_path(Node* node, const QelDescStr& path, bool must_exist, Node** out,
                                            QelDescStr* attribute_name) {
  // Emptied first, so that after a successful call an empty name means that the path ends at an
  // element.
  if (attribute_name) attribute_name->release();
  Node* current = node ? node : &m_root;
  const QelDescStr utf8 = XMLite::detail::to_utf8(path);
  if (utf8.is_empty()) {
    *out = current;
    return QEL_OK;
  }
  const std::vector<QelDescStr> segments = split_path(utf8);
  QelDescStr attribute;
  for (size_t i = 0; i < segments.size(); ++i) {
    const QelDescStr& segment = segments[i];
    const bool names_attribute = !segment.is_empty() && segment.get_data()[0] == '@';
    // "@id/x" is refused here, before the attribute segment is resolved.
    if (names_attribute && i + 1 != segments.size()) return QEL_ERR_ATTRIBUTE_NOT_LAST;
    const int32_t result = resolve_path_segment(&current, segment, must_exist, &attribute);
    if (qel_is_error(result)) return result;
  }
  *out = current;
  if (attribute_name) *attribute_name = attribute;
  return QEL_OK;
}

int32_t XmlSerializer::move_element(Node* from_start, const QelDescStr& from_path, const QelDescStr& to_path,
                                    Node* to_start) {
  // Must come before any use of to_start, as the marker is not a valid node.
  if (to_start == same_start()) to_start = from_start;
  Node* from = nullptr;
  QelDescStr attribute;
  int32_t result = find_element_by_path(from_start, from_path, true, &from, &attribute);
  if (qel_is_error(result)) return result;
  if (!attribute.is_empty()) return QEL_ERR_INVALID_PARAMETER;

  // The deepest element of the to path that exists: what is created below
  // it must not lie inside the from element, which is about to go.
  Node* to = to_start ? to_start : &m_root;
  const QelDescStr to_utf8 = XMLite::detail::to_utf8(to_path);
  const std::vector<QelDescStr> segments = to_utf8.is_empty() ? std::vector<QelDescStr>() : split_path(to_utf8);
  size_t i = 0;
  for (; i < segments.size(); ++i) {
    if (!segments[i].is_empty() && segments[i].get_data()[0] == '@') return QEL_ERR_INVALID_PARAMETER;
    // Only the existing part of the path is followed in this loop, so a move refused by the checks
    // below has changed nothing in the tree.
    Node* next = to;
    result = resolve_path_segment(&next, segments[i], true);
    if (result == QEL_ERR_XML_NODE) {
      // A missing element is expected here and merely ends the walk, so the error text it left for
      // the thread is dropped.
      QelError::clear_thread_description();
      break;
    }
    if (qel_is_error(result)) return result;
    to = next;
  }
  // Has to precede the is_inside test, which would count the element as inside itself and report
  // an error instead of doing nothing.
  if (to == from && i == segments.size()) return QEL_OK;
  // Moving into the from element's own subtree would make a cycle; taking
  // over an element that contains the from element would free it. A new
  // element made below an ancestor of the from element takes over nothing.
  if (is_inside(to, from) || (i == segments.size() && is_inside(from, to))) return QEL_ERR_INVALID_PARAMETER;
  // Moving a/b to a/c stops the walk at "a" with i at 1 of 2; this loop then creates "c" below it.
  for (; i < segments.size(); ++i) {
    result = resolve_path_segment(&to, segments[i], false);
    if (qel_is_error(result)) return result;
  }

  // The moved content replaces what the target held and is not merged with it. The target keeps
  // its own name.
  to->clear_children();
  to->clear_attributes();
  while (!from->children.is_empty()) {
    // The list cells themselves change lists, so nodes keep their addresses and their order. The
    // parent must be updated with them, because "..", is_inside and the output code all follow it.
    XMLite::ChildList::Node* cell = from->children.unlink(from->children.begin());
    cell->value->parent = to;
    to->children.append_node(cell);
  }
  while (!from->attributes.is_empty()) {
    XMLite::AttributeList::Node* cell = from->attributes.unlink(from->attributes.begin());
    // An attribute's back pointer to its element has to follow the move in the same way.
    cell->value.owner = to;
    to->attributes.append_node(cell);
  }
  // Comes last: by now both lists are empty, so nothing that was moved goes away with the element.
  if (from->parent) from->parent->remove_child(from);
  return QEL_OK;
}

int32_t XmlSerializer::move_attribute(Node* from_start, const QelDescStr& from_path, const QelDescStr& to_path,
                                      Node* to_start) {
  if (to_start == same_start()) to_start = from_start;
  // Both paths must name an attribute: their form is checked before the
  // from path is looked up or anything of the to path is created.
  const auto names_attribute = [](const QelDescStr& path) {
    const std::vector<QelDescStr> segments = split_path(XMLite::detail::to_utf8(path));
    return !segments.back().is_empty() && segments.back().get_data()[0] == '@';
  };
  // Looks only at the first byte of the last segment: "a/@id" passes, "a/b" and an empty path do
  // not.
  if (!names_attribute(from_path) || !names_attribute(to_path)) return QEL_ERR_INCONSISTENT;
  Node* from = nullptr;
  QelDescStr from_name;
  int32_t result = find_element_by_path(from_start, from_path, true, &from, &from_name);
  if (qel_is_error(result)) return result;
  if (from_name.is_empty()) return QEL_ERR_INCONSISTENT;
  Node* to = nullptr;
  QelDescStr to_name;
  // Elements missing from the to path are created, while the from path above had to exist.
  result = find_element_by_path(to_start, to_path, false, &to, &to_name);
  if (qel_is_error(result)) return result;
  if (to_name.is_empty()) return QEL_ERR_INCONSISTENT;
  XMLite::Attribute* source = from->find_attribute(from_name);
  // An attribute moved onto itself stays.
  if (to == from && XMLite::detail::same_name(to_name, source->name)) return QEL_OK;
  const QelDescStr value = source->value;
  result = write_attribute(to, to_name, value);
  if (qel_is_error(result)) return result;
  // Removed only after the write has succeeded, so a failed write leaves the source attribute in
  // place. On a single element, moving "@a" to "@b" thus acts as a rename.
  from->remove_attribute(source);
  return QEL_OK;
}

// --- data sets ------------------------------------------------------------

int32_t XmlSerializer::SaveToXML(Node* node, const QelDescStr& element_name, const QelDataSet& data_set,
                                 bool force) {
  const QelRefPtr<QelDataSetProfile>& profile = data_set.get_profile();
  if (!profile) return QEL_OK;
  Node* element = node ? node : &m_root;
  if (!element_name.is_empty()) {
    const int32_t result = create_child_element(element, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  for (uint32_t i = 0; i < profile->member_count(); ++i) {
    const QelDataSet::SDataDescription& member = profile->member(i);
    // Members without a value leave no trace in the XML; LoadFromXML turns that absence back into
    // "no value".
    if (member.name.is_empty() || !data_set.has_value(member)) continue;
    Node* target = nullptr;
    QelDescStr attribute;
    // The member's name is a path from the element: "pos/@x" creates pos if needed and yields the
    // attribute name x, while "title" yields the child with an empty attribute name.
    const int32_t result = find_element_by_path(element, member.name, false, &target, &attribute);
    if (qel_is_error(result)) return result;
    // The single writes' results are not looked at.
    switch (member.type) {
      case QelDataType::int32:
        (void)write_int(target, attribute, data_set.get_int32(member), force);
        break;
      case QelDataType::int64:
        (void)write_int64(target, attribute, data_set.get_int64(member), force);
        break;
      case QelDataType::real:
        (void)write_double(target, attribute, data_set.get_double(member), force);
        break;
      // Stored as the integer 1 or 0; LoadFromXML takes any non-zero integer as true.
      case QelDataType::boolean:
        (void)write_int(target, attribute, data_set.get_bool(member) ? 1 : 0, force);
        break;
      case QelDataType::string:
        (void)write_string(target, attribute, data_set.get_string(member), force);
        break;
      default:
        // Thrown in the middle of the loop, so members before this one have already been written.
        throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"in XmlSerializer::SaveToXML, dataset data type not handled");
    }
  }
  // Only an element created here is ended; one passed in by the caller stays open for more
  // content. When streaming, ending may write and free the element, so it must not be used
  // afterwards.
  if (!element_name.is_empty()) end_element(element);
  return QEL_OK;
}

int32_t XmlSerializer::LoadFromXML(Node* node, const QelDescStr& element_name, QelDataSet& data_set) {
  const QelRefPtr<QelDataSetProfile>& profile = data_set.get_profile();
  if (!profile) return QEL_OK;
  Node* element = nullptr;
  int32_t result = open_element(node, element_name, &element);
  if (qel_is_error(result)) return result;
  for (uint32_t i = 0; i < profile->member_count(); ++i) {
    const QelDataSet::SDataDescription& member = profile->member(i);
    if (member.name.is_empty()) continue;
    Node* target = nullptr;
    QelDescStr attribute;
    // must_exist is true, so loading adds nothing to the tree.
    result = find_element_by_path(element, member.name, true, &target, &attribute);
    // The lookup and the read share one result, so a node missing at either step reaches the same
    // handling below the switch.
    if (result == QEL_OK) {
      switch (member.type) {
        case QelDataType::int32: {
          int32_t value = 0;
          result = read_int(target, attribute, value);
          if (result == QEL_OK) data_set.set_int32(member, value);
          break;
        }
        case QelDataType::int64: {
          int64_t value = 0;
          result = read_int64(target, attribute, value);
          if (result == QEL_OK) data_set.set_int64(member, value);
          break;
        }
        case QelDataType::real: {
          double value = 0;
          result = read_double(target, attribute, value);
          if (result == QEL_OK) data_set.set_double(member, value);
          break;
        }
        case QelDataType::boolean: {
          int32_t value = 0;
          result = read_int(target, attribute, value);
          if (result == QEL_OK) data_set.set_bool(member, value != 0);
          break;
        }
        case QelDataType::string: {
          QelDescStr value;
          result = read_string(target, attribute, value);
          if (result == QEL_OK) data_set.set_string(member, value);
          break;
        }
        default:
          throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"in XmlSerializer::LoadFromXML, dataset data type not handled");
      }
    }
    // A missing node is not an error for the load. The member is marked as having no value, so one
    // held from before does not pass for loaded data.
    if (result == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      data_set.set_has_value(member, false);
      continue;
    }
    // Any other error stops the load; members handled before it keep what they were given.
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}
