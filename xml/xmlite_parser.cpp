// The XMLite parser: one forward pass over the 8-bit text, bounded by the
// context's end (never by a terminator), with recursion depth equal to the
// element nesting, limited to kMaxDepth.
#include <cstring>
#include <memory>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "xml/xmlite.h"
#include "xml/xmlite_text.h"

namespace XMLite {
namespace {

// Byte sets the scans stop at.
struct StopSet {
  bool member[256] = {};
  constexpr explicit StopSet(const char* members) {
    for (const char* p = members; *p; ++p) member[static_cast<uint8_t>(*p)] = true;
  }
};
constexpr StopSet kNameEnd(" /?>\r\n");
constexpr StopSet kEndTagNameEnd(" >\r\n");  // also the end of an unquoted value
constexpr StopSet kAttributeNameEnd(" =");

// The first byte of the set in [p, end), or null.
const char* scan_to(const char* p, const char* end, const StopSet& set) {
  for (; p < end; ++p)
    if (set.member[static_cast<uint8_t>(*p)]) return p;
  return nullptr;
}

const char* find_byte(const char* p, const char* end, char c) {
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p))) : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// [from, to) as a UTF-8 string, sharing the source's bytes when it can.
QelDescStr make_string(const ParseContext& context, const char* from, const char* to) {
  if (!context.source || from >= to) return copy_text(from, to);
  QelDescStr text;
  text.share_bytes(*context.source, from - context.text_start, to - from);
  text.set_encoding(QelEncoding::utf8);
  return text;
}

// [from, to) decoded, appended to out (which may hold a prefix).
bool append_decoded(ParseContext& context, const char* from, const char* to, QelDescStr& out) {
  if (!context.decode_entities || !find_byte(from, to, '&')) {
    if (out.is_empty()) {
      out = make_string(context, from, to);
    } else if (!out.append_raw(from, to - from, QelEncoding::utf8)) {
      QelError::raise(QEL_ERR_NO_MEMORY);
    }
    return true;
  }
  const char* bad = nullptr;
  if (context.entities->decode_utf8(from, to, out, &bad)) return true;
  context.set_error(bad, ParseError::bad_character_reference);
  return false;
}

// A text node for [from, to) appended to node; false on an error.
bool add_text(_tagXMLNode* node, const char* from, const char* to, ParseContext& context) {
  if (from >= to) return true;
  QelDescStr name;
  name.set_encoding(QelEncoding::utf8);
  const size_t n = static_cast<size_t>(to - from);
  uint8_t* w = nullptr;
  if (!context.decode_entities || !find_byte(from, to, '&')) {
    if (!name.get_write_buffer(0, n + 1, &w)) QelError::raise(QEL_ERR_NO_MEMORY);
    w[0] = '#';
    std::memcpy(w + 1, from, n);
  } else {
    if (!name.reserve(static_cast<int64_t>(n + 1), QelEncoding::utf8) || !name.get_write_buffer(0, 1, &w))
      QelError::raise(QEL_ERR_NO_MEMORY);
    w[0] = '#';
    if (!append_decoded(context, from, to, name)) return false;
  }
  auto text = std::make_unique<_tagXMLNode>(name);
  node->append_child(text.release());
  return true;
}

}  // namespace

const char* _tagXMLNode::read_content(_tagXMLNode* node, const char* p, ParseContext& context) {
  const char* const end = context.text_end;
  const char* lt = find_byte(p, end, '<');
  if (!lt) lt = end;
  if (!add_text(node, p, lt, context)) return nullptr;
  p = lt;
  while (p < end) {
    if (*p != '<') {
      lt = find_byte(p, end, '<');
      if (!lt) lt = end;
      if (!add_text(node, p, lt, context)) return nullptr;
      p = lt;
      continue;
    }
    if (end - p > 1 && p[1] == '/') {
      const char* closing = skip_blanks(p + 2, end);
      const char* delimiter = scan_to(closing, end, kEndTagNameEnd);
      if (!delimiter) {
        context.set_error(closing, ParseError::unterminated_end_tag);
        return nullptr;
      }
      const size_t length = static_cast<size_t>(delimiter - closing);
      // The level the parse started at has no closing tag: its content ends
      // only with the text.
      const bool same = node != context.top && node->name.byte_length() == length &&
                        (length == 0 || std::memcmp(node->name.get_data(), closing, length) == 0);
      if (!same) {
        context.set_error(delimiter + 1, ParseError::mismatched_end_tag);
        return nullptr;
      }
      return delimiter + 1;
    }
    auto child = std::make_unique<_tagXMLNode>();
    child->parent = node;
    const char* next = read_element(child.get(), p, context);
    if (!child->name.is_empty()) node->append_child(child.release());
    if (!next) return nullptr;
    p = next;
  }
  return end;
}

const char* _tagXMLNode::read_element(_tagXMLNode* node, const char* p, ParseContext& context) {
  const char* const end = context.text_end;
  node->clear_children();
  node->clear_attributes();
  p = find_byte(p, end, '<');
  if (!p) return end;
  if (end - p > 1 && p[1] == '/') return p;
  const char* stop = nullptr;
  if (end - p > 1 && p[1] == '!') {
    if (end - p < 4 || p[2] != '-' || p[3] != '-') {
      context.set_error(p, ParseError::unsupported_markup);
      return nullptr;
    }
    const char* close = static_cast<const char*>(memmem(p + 4, static_cast<size_t>(end - (p + 4)), "-->", 3));
    if (!close) {
      context.set_error(p, ParseError::unexpected_end);
      return nullptr;
    }
    // The name holds "!--", the comment and the first "-" of "-->"; the
    // "->" left ends the node like the "/>" of an empty element.
    node->name = make_string(context, p + 1, close + 1);
    stop = close + 1;
  } else {
    const char* name_start = p + 1;
    const char* search = name_start < end && *name_start == '?' ? name_start + 1 : name_start;
    const char* name_end = scan_to(search, end, kNameEnd);
    if (!name_end) {
      context.set_error(p, ParseError::unexpected_end);
      return nullptr;
    }
    node->name = make_string(context, name_start, name_end);
    stop = read_attributes(node, name_end, context);
    if (!stop) return nullptr;
  }
  if (stop == end) {
    context.set_error(stop, ParseError::unexpected_end);
    return nullptr;
  }
  switch (*stop) {
    case '/':
    case '?':
    case '-':
      if (end - stop > 1 && stop[1] == '>') return stop + 2;
      context.set_error(stop + 1, ParseError::bad_empty_tag_end);
      return nullptr;
    case '>': {
      if (context.depth >= kMaxDepth) {
        context.set_error(p, ParseError::too_deep);
        return nullptr;
      }
      ++context.depth;
      const char* after = read_content(node, stop + 1, context);
      --context.depth;
      return after;
    }
    default:
      context.set_error(stop, ParseError::unexpected_end);
      return nullptr;
  }
}

const char* _tagXMLNode::read_attributes(_tagXMLNode* node, const char* p, ParseContext& context) {
  const char* const end = context.text_end;
  const char* const start = p;
  while (p < end) {
    p = skip_blanks(p, end);
    if (p == end) break;
    const char c = *p;
    if (c == '>' || c == '/' || c == '-') return p;
    // Right after the name, a "?" starts an attribute name, unless it ends
    // the tag: "<?pi?>", as a processing instruction without attributes is
    // written, reads back.
    if (c == '?' && (p != start || (end - p > 1 && p[1] == '>'))) return p;
    const char* name_end = scan_to(p, end, kAttributeNameEnd);
    if (!name_end) {
      context.set_error(p, ParseError::bad_attribute_name);
      return nullptr;
    }
    AttributeList::Node* cell = node->attributes.push_back(Attribute{make_string(context, p, name_end), QelDescStr(), node});
    Attribute& attribute = cell->value;
    attribute.value.set_encoding(QelEncoding::utf8);
    p = skip_blanks(name_end, end);
    if (p < end && *p == '=') {
      p = skip_blanks(p + 1, end);
      const char* value_start;
      const char* value_end;
      const char* after;
      if (p < end && (*p == '"' || *p == '\'')) {
        value_start = p + 1;
        value_end = find_byte(value_start, end, *p);
        if (!value_end) {
          context.set_error(p, ParseError::unexpected_end);
          return nullptr;
        }
        after = value_end + 1;
      } else {
        value_start = p;
        value_end = scan_to(p, end, kEndTagNameEnd);
        if (!value_end) {
          context.set_error(p, ParseError::unexpected_end);
          return nullptr;
        }
        after = value_end;
      }
      if (!append_decoded(context, value_start, value_end, attribute.value)) return nullptr;
      p = after;
    }
  }
  return p;
}

}  // namespace XMLite
