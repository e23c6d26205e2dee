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
// A start tag's name ends at any blank, as its attributes are separated by
// any blank; an attribute name at a blank or "=".
constexpr StopSet kNameEnd(" \t/?>\r\n");
constexpr StopSet kEndTagNameEnd(" >\r\n");  // also the end of an unquoted value
constexpr StopSet kAttributeNameEnd(" \t\r\n=");

// The first byte of the set in [p, end), or null.
const char* scan_to(const char* p, const char* end, const StopSet& set) {
  for (; p < end; ++p)
    if (set.member[static_cast<uint8_t>(*p)]) return p;
  return nullptr;
}

const char* find_byte(const char* p, const char* end, char c) {
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p))) : nullptr;
}

// The XML 1.0 name classes (fifth edition): a name character that may
// start a name, and one that may follow.
bool is_name_start(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(uint32_t c) {
  if (is_name_start(c)) return true;
  if (c < 0x80) return c == '-' || c == '.' || (c >= '0' && c <= '9');
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The code point of the well-formed UTF-8 sequence at p (before end), its
// length in *length; false for an ill-formed, overlong or cut sequence, a
// surrogate or a value above U+10FFFF.
bool read_utf8(const char* p, const char* end, uint32_t& c, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
  const uint8_t lead = byte(0);
  uint32_t minimum;
  if (lead < 0x80) {
    c = lead;
    length = 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    c = lead & 0x1F;
    length = 2;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    c = lead & 0x0F;
    length = 3;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    c = lead & 0x07;
    length = 4;
    minimum = 0x10000;
  } else {
    return false;
  }
  if (static_cast<size_t>(end - p) < length) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return false;
    c = c << 6 | (byte(i) & 0x3F);
  }
  return c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// True when the UTF-8 bytes [from, to) are an XML name. The tree tells a
// node's kind by the first character of its name ("#" a text, "!" a
// comment), and the writer writes names as they are: only names of this
// class read back as what they were.
bool is_xml_name(const char* from, const char* to) {
  if (from >= to) return false;
  for (const char* p = from; p < to;) {
    uint32_t c;
    size_t length;
    if (!read_utf8(p, to, c, length) || !(p == from ? is_name_start(c) : is_name_char(c))) return false;
    p += length;
  }
  return true;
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

// The first byte of [from, to) that does not begin a well-formed UTF-8
// sequence (a cut, overlong or surrogate sequence, or one above U+10FFFF),
// or null.
const char* first_bad_utf8(const char* from, const char* to) {
  for (const char* p = from; p < to;) {
    if (static_cast<uint8_t>(*p) < 0x80) {
      ++p;
      continue;
    }
    uint32_t c;
    size_t length;
    if (!read_utf8(p, to, c, length)) return p;
    p += length;
  }
  return nullptr;
}

// The first byte above 0x7F, or null.
const char* first_non_ascii(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (static_cast<uint8_t>(*p) >= 0x80) return p;
  return nullptr;
}

// True when the document's XML declaration names US-ASCII as its encoding.
bool declares_ascii(const _tagXMLNode* root) {
  const _tagXMLNode* first = root->children.is_empty() ? nullptr : root->children.head()->value;
  if (!first || first->name.byte_length() != 4 || std::memcmp(first->name.get_data(), "?xml", 4) != 0) return false;
  const QelDescStr* declared = first->attribute_value(QEL_STR("encoding"));
  return declared && QelMbcsTool::find_encoding_by_name(*declared) == QelEncoding::us_ascii;
}

}  // namespace

void _tagXMLNode::read_document(_tagXMLNode* root, ParseContext& context, bool as_declared) {
  const char* const start = context.text_start;
  const char* const length_end = context.text_end;
  // The document ends at its length: a zero byte or a byte that is no UTF-8
  // inside it is an error, the nodes before it being read as usual.
  const char* zero = find_byte(start, length_end, '\0');
  const char* bad = first_bad_utf8(start, zero ? zero : length_end);
  // That error is the one recorded, before any the cut text gives.
  if (bad) {
    context.set_error(bad, ParseError::bad_encoding);
    context.text_end = bad;
  } else if (zero) {
    context.set_error(zero, ParseError::zero_byte);
    context.text_end = zero;
  }
  const char* read = read_content(root, start, context);
  context.text_end = length_end;
  if (read && !bad && !zero && as_declared && declares_ascii(root)) {
    if (const char* wide = first_non_ascii(start, length_end)) context.set_error(wide, ParseError::bad_encoding);
  }
}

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
  // An element whose closing tag the text ends before is a cut document.
  if (node != context.top) {
    context.set_error(end, ParseError::unexpected_end);
    return nullptr;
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
    // A processing instruction's name is "?" and its target.
    if (!is_xml_name(search, name_end)) {
      context.set_error(search, ParseError::bad_name);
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
  // The first attribute name that is no XML name: the tag is refused once
  // it has been read, so that a tag the text ends in keeps that error.
  const char* bad_name = nullptr;
  const auto stop_at = [&](const char* at) -> const char* {
    if (!bad_name) return at;
    context.set_error(bad_name, ParseError::bad_name);
    return nullptr;
  };
  while (p < end) {
    p = skip_blanks(p, end);
    if (p == end) break;
    const char c = *p;
    if (c == '>' || c == '/' || c == '-') return stop_at(p);
    // Right after the name, a "?" starts an attribute name (one that is no
    // XML name), unless it ends the tag: "<?pi?>", as a processing
    // instruction without attributes is written, reads back.
    if (c == '?' && (p != start || (end - p > 1 && p[1] == '>'))) return stop_at(p);
    const char* name_end = scan_to(p, end, kAttributeNameEnd);
    if (!name_end) {
      context.set_error(p, ParseError::bad_attribute_name);
      return nullptr;
    }
    Attribute attribute{make_string(context, p, name_end), QelDescStr(), node};
    attribute.value.set_encoding(QelEncoding::utf8);
    const bool named = is_xml_name(p, name_end);
    if (!named && !bad_name) bad_name = p;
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
    if (named) node->attributes.push_back(std::move(attribute));
  }
  return p;
}

}  // namespace XMLite
