// XmlSerializer: elements, raw members and the typed readers and writers.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_encoding_known.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "xml/xml_members.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite_text.h"

namespace {

using Node = XmlSerializer::Node;

Node* node_or(Node* node, Node& root) { return node ? node : &root; }
const Node* node_or(const Node* node, const Node& root) { return node ? node : &root; }

// A change of the tree: 0, QEL_ERR_NO_MEMORY when it runs out of memory
// (no description kept), or the code of the error it throws.
template <class Change>
int32_t change_tree(Change&& change) {
  try {
    change();
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    return QEL_ERR_NO_MEMORY;
  } catch (const QelError& e) {
    return e.code();
  }
  return QEL_OK;
}

QelDescStr ascii(const char* text, size_t length) {
  return QelDescStr(text, static_cast<int64_t>(length), QelEncoding::us_ascii);
}

template <class T>
QelDescStr decimal(T value) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ascii(buffer, static_cast<size_t>(r.ptr - buffer));
}

// Decimal digits only, the whole text.
bool parse_unsigned(const QelDescStr& text, uint64_t max, uint64_t* value) {
  uint64_t v = 0;
  if (!text.to_uint64(10, &v) || v > max) return false;
  *value = v;
  return true;
}

// One optional "+" or "-", then digits only; the value within [min, max].
bool parse_signed(const QelDescStr& text, int64_t min, int64_t max, int64_t* value) {
  const QelDescStr utf8 = XMLite::detail::to_utf8(text);
  if (utf8.is_empty()) return false;
  const char first = static_cast<char>(utf8.get_data()[0]);
  const bool negative = first == '-';
  QelDescStr digits = utf8;
  if (first == '-' || first == '+') digits.share_bytes(utf8, 1, utf8.byte_length() - 1);
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(0) - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  if (!parse_unsigned(digits, limit, &magnitude)) return false;
  *value = negative ? static_cast<int64_t>(uint64_t(0) - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// 16 upper-case digits of the double's bytes, least significant first.
QelDescStr double_text(double value) {
  uint8_t bytes[8];
  std::memcpy(bytes, &value, 8);
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 8);
  char digits[16];
  qel_encode_hex(bytes, 8, digits);
  return ascii(digits, 16);
}

bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Unit i of a text as a code point (the text being US-ASCII or UTF-8 hex).
bool read_hex_bytes(const QelDescStr& text, uint8_t* out, size_t n) {
  const QelDescStr utf8 = XMLite::detail::to_utf8(text);
  if (utf8.byte_length() != 2 * n) return false;
  qel_decode_hex(reinterpret_cast<const char*>(utf8.get_data()), out, n);
  return true;
}

}  // namespace

// --- elements -------------------------------------------------------------

int32_t XmlSerializer::missing(int32_t kind, const QelDescStr& name) {
  QelErrorItem item;
  item.code = QEL_ERR_XML_NODE;
  item.secondary_code = kind;
  item.item = name;
  return QelError::from_item_record(item).code();
}

int32_t XmlSerializer::open_element(Node* parent, const QelDescStr& name, Node** out) {
  Node* p = node_or(parent, m_root);
  if (name.is_empty()) {
    *out = p;
    return QEL_OK;
  }
  return find_child_element(p, name, nullptr, nullptr, out);
}

int32_t XmlSerializer::find_child_element(Node* parent, const QelDescStr& name, Position cursor, Position* next,
                                          Node** out) {
  Node* found = node_or(parent, m_root)->find_child(name, cursor, next);
  if (!found) return missing(kMissingElement, name);
  *out = found;
  return QEL_OK;
}

int32_t XmlSerializer::begin_element(Node* parent, const QelDescStr& name, Node** out) {
  if (name.is_empty()) {
    *out = node_or(parent, m_root);
    return QEL_OK;
  }
  return create_child_element(parent, name, out);
}

int32_t XmlSerializer::create_child_element(Node* parent, const QelDescStr& name, Node** out) {
  Node* p = node_or(parent, m_root);
  return change_tree([&] {
    Node* child = p->append_element(name);
    push_if_current(p, p->children.tail());
    *out = child;
  });
}

int32_t XmlSerializer::write_text(Node* node, const QelDescStr& text) {
  Node* p = node_or(node, m_root);
  return change_tree([&] {
    p->append_text(text);
    push_if_current(p, p->children.tail());
  });
}

// --- raw members ----------------------------------------------------------

int32_t XmlSerializer::read_attribute(const Node* node, const QelDescStr& name, QelDescStr& out) {
  const QelDescStr* value = node_or(node, m_root)->attribute_value(name);
  if (!value) return missing(kMissingAttribute, name);
  out = *value;
  return QEL_OK;
}

int32_t XmlSerializer::write_attribute(Node* node, const QelDescStr& name, const QelDescStr& text) {
  Node* p = node_or(node, m_root);
  if (p->start_written) return QEL_OK;
  return change_tree([&] { p->set_attribute(name, text); });
}

int32_t XmlSerializer::read_node_text(const Node* node, QelDescStr& out) {
  out = node_or(node, m_root)->get_text();
  return QEL_OK;
}

int32_t XmlSerializer::read_member(const Node* node, const QelDescStr& name, QelDescStr& out) {
  if (name.is_empty()) return read_node_text(node, out);
  return read_attribute(node, name, out);
}

int32_t XmlSerializer::write_member(Node* node, const QelDescStr& name, const QelDescStr& text) {
  if (name.is_empty()) return write_text(node, text);
  return write_attribute(node, name, text);
}

// --- typed readers --------------------------------------------------------
//
// Each reads the member's text; an absent member takes the default when one
// is given; a present one is parsed, the field changing only on success.

namespace {

template <class T, class Parse>
int32_t read_typed(XmlSerializer& serializer,
                   int32_t (XmlSerializer::*reader)(const Node*, const QelDescStr&, QelDescStr&), const Node* node,
                   const QelDescStr& name, T& out, const std::optional<T>& default_value, Parse parse) {
  QelDescStr text;
  const int32_t result = (serializer.*reader)(node, name, text);
  if (result == QEL_ERR_XML_NODE) {
    if (!default_value) return result;
    QelError::clear_thread_description();
    out = *default_value;
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  T value{};
  if (!parse(text, value)) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  out = value;
  return QEL_OK;
}

// How each plain scalar is parsed from and formatted into its text, and
// when two values count as the same.
template <class T>
struct ScalarText;

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct ScalarText<T> {
  static bool parse(const QelDescStr& text, T& value) {
    if constexpr (std::is_signed_v<T>) {
      int64_t v = 0;
      if (!parse_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &v)) return false;
      value = static_cast<T>(v);
    } else {
      uint64_t v = 0;
      if (!parse_unsigned(text, std::numeric_limits<T>::max(), &v)) return false;
      value = static_cast<T>(v);
    }
    return true;
  }
  static QelDescStr format(T value) { return decimal(value); }
  static bool same(T a, T b) { return a == b; }
};

template <>
struct ScalarText<bool> {
  static bool parse(const QelDescStr& text, bool& value) {
    if (text.compare(QEL_STR("yes")) == 0) {
      value = true;
      return true;
    }
    if (text.compare(QEL_STR("no")) == 0) {
      value = false;
      return true;
    }
    return false;
  }
  static QelDescStr format(bool value) { return value ? QEL_STR("yes") : QEL_STR("no"); }
  static bool same(bool a, bool b) { return a == b; }
};

template <>
struct ScalarText<QelDescStr> {
  static bool parse(const QelDescStr& text, QelDescStr& value) {
    value = text;
    return true;
  }
  static QelDescStr format(const QelDescStr& value) { return value; }
  static bool same(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }
};

template <>
struct ScalarText<QelGuid> {
  // Only the length is checked: 32 code units, two digits per byte.
  static bool parse(const QelDescStr& text, QelGuid& value) {
    return text.length() == 32 && read_hex_bytes(text, value.bytes, 16);
  }
  static QelDescStr format(const QelGuid& value) {
    char digits[32];
    qel_encode_hex(value.bytes, 16, digits);
    return ascii(digits, 32);
  }
  static bool same(const QelGuid& a, const QelGuid& b) { return a == b; }
};

template <>
struct ScalarText<double> {
  static bool parse(const QelDescStr& text, double& value) {
    if (text.length() != 16) return false;
    uint8_t bytes[8];
    if (!read_hex_bytes(text, bytes, 8)) return false;
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 8);
    std::memcpy(&value, bytes, 8);
    return true;
  }
  static QelDescStr format(double value) { return double_text(value); }
  static bool same(double a, double b) { return same_double(a, b); }
};

}  // namespace

template <class T>
int32_t XmlSerializer::read_value(const Node* node, const QelDescStr& name, T& out, std::optional<T> default_value) {
  return read_typed(*this, &XmlSerializer::read_member, node, name, out, default_value, &ScalarText<T>::parse);
}

template <class T>
int32_t XmlSerializer::write_value(Node* node, const QelDescStr& name, const T& value, bool force,
                                   std::optional<T> default_value) {
  if (!force && default_value && ScalarText<T>::same(*default_value, value)) return QEL_OK;
  return write_member(node, name, ScalarText<T>::format(value));
}

#define QEL_SCALAR_MEMBERS(T)                                                                          \
  template int32_t XmlSerializer::read_value<T>(const Node*, const QelDescStr&, T&, std::optional<T>); \
  template int32_t XmlSerializer::write_value<T>(Node*, const QelDescStr&, const T&, bool, std::optional<T>);
QEL_SCALAR_MEMBERS(int32_t)
QEL_SCALAR_MEMBERS(uint32_t)
QEL_SCALAR_MEMBERS(int64_t)
QEL_SCALAR_MEMBERS(uint64_t)
QEL_SCALAR_MEMBERS(bool)
QEL_SCALAR_MEMBERS(QelDescStr)
QEL_SCALAR_MEMBERS(QelGuid)
QEL_SCALAR_MEMBERS(double)
#undef QEL_SCALAR_MEMBERS

int32_t XmlSerializer::read_enum_by_name(const Node* node, const QelDescStr& name, int32_t& out, EnumParser parser,
                                         std::optional<int32_t> default_value) {
  QelDescStr text;
  const int32_t result = read_member(node, name, text);
  if (result == QEL_ERR_XML_NODE) {
    if (!default_value) return result;
    QelError::clear_thread_description();
    out = *default_value;
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  int32_t value = 0;
  if (!parser || !parser(text, &value))
    throw QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"'$0' is not a valid value for '$1'"), text, name, QelDescStr(),
                   QelDescStr(), QelDescStr());
  out = value;
  return QEL_OK;
}

int32_t XmlSerializer::read_file_name(const Node* node, const QelDescStr& name, CQELFileName& out,
                                      std::optional<QelDescStr> default_value) {
  QelDescStr text;
  const int32_t result = read_string(node, name, text, default_value);
  if (result == QEL_OK) out = text;
  return result;
}

int32_t XmlSerializer::read_colour(const Node* node, const QelDescStr& name, QelColour& out,
                                   std::optional<QelColour> default_value) {
  QelDescStr text;
  const int32_t result = read_member(node, name, text);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    if (default_value) {
      out = *default_value;
    } else {
      out = QelColour(0, 0, 0, 0);
    }
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  QelColour value;
  const QelError parsed = value.parse(text);
  if (qel_is_error(parsed.code())) throw parsed;
  out = value;
  return QEL_OK;
}

int32_t XmlSerializer::read_date_time(const Node* node, const QelDescStr& name, QelDateTime& out,
                                      std::optional<QelDateTime> default_value) {
  double value = 0;
  std::optional<double> fallback;
  if (default_value) fallback = default_value->value;
  const int32_t result = read_double(node, name, value, fallback);
  if (result == QEL_OK) out.value = value;
  return result;
}

namespace {

// The descriptive form "$0 ($1)": the encoding's name and its translated
// description, in UTF-8; false when memory runs out.
bool described_encoding(uint32_t encoding, QelDescStr& text) {
  const std::string encoding_name = QelMbcsTool::get_encoding_name(encoding);
  const QelDescStr description = qel_translate(QelMbcsTool::get_encoding_description(encoding));
  text = QelDescStr();
  text.set_encoding(QelEncoding::utf8);
  return text.append_text(encoding_name.data(), static_cast<int64_t>(encoding_name.size()), QelEncoding::utf8) &&
         text.append(QEL_STR(" (")) && text.append_converted_units(description, 0, -1) && text.append(QEL_STR(")"));
}

// The encoding of a descriptive form: the one its name names, or the one
// without a name (0xFFFF) whose whole form it is.
bool encoding_of_description(const QelDescStr& text, int32_t& parsed) {
  const QelDescStr bytes = text.get_converted(QelEncoding::utf8, 0);
  const std::string described(reinterpret_cast<const char*>(bytes.get_data()), bytes.byte_length());
  const size_t open = described.find(" (");
  if (open == std::string::npos || described.back() != ')') return false;
  if (open == 0) {
    QelDescStr unnamed;
    if (!described_encoding(0xFFFF, unnamed) || unnamed.compare(bytes) != 0) return false;
    parsed = 0xFFFF;
    return true;
  }
  const uint32_t named = QelMbcsTool::find_encoding_by_name(described.substr(0, open).c_str());
  if (named == 0xFFFF) return false;
  parsed = static_cast<int32_t>(named);
  return true;
}

}  // namespace

// A number that names no encoding of this system (qel_is_known_encoding) is
// QEL_ERR_BAD_FORMAT "'$0' is not a valid value for '$1'" (the number, the
// member name), the field unchanged.
int32_t XmlSerializer::read_encoding(const Node* node, const QelDescStr& name, uint32_t& out,
                                     std::optional<uint32_t> default_value) {
  int32_t value = 0;
  std::optional<int32_t> fallback;
  if (default_value) fallback = static_cast<int32_t>(*default_value);
  // The number, or the descriptive form "$0 ($1)" of mode 1 by its name $0.
  const int32_t result = read_typed(*this, &XmlSerializer::read_member, node, name, value, fallback,
                                    [](const QelDescStr& text, int32_t& parsed) {
                                      int64_t v = 0;
                                      if (parse_signed(text, INT32_MIN, INT32_MAX, &v)) {
                                        parsed = static_cast<int32_t>(v);
                                        return true;
                                      }
                                      return encoding_of_description(text, parsed);
                                    });
  if (result != QEL_OK) return result;
  const uint32_t encoding = static_cast<uint32_t>(value);
  if (!qel_is_known_encoding(encoding)) return xml_members::invalid_enumerator(value, name);
  out = encoding;
  return QEL_OK;
}

int32_t XmlSerializer::read_base64(const Node* node, QelByteStreamIter& output) {
  QelDescStr text;
  const int32_t result = read_node_text(node, text);
  if (qel_is_error(result)) return result;
  text = XMLite::detail::to_utf8(text);
  FixedStorage<uint8_t> buffer;
  if (!buffer.set_count(text.byte_length() + 1)) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
  int32_t error = QEL_OK;
  const size_t count = qel_base64_decode(text, buffer.data(), buffer.count(), &error);
  if (qel_is_error(error)) {
    QelError::clear_thread_description();
    return error;
  }
  if (count) output.write(buffer.data(), count);
  return output.stream() ? output.stream()->status_code() : QEL_ERR_INVALID_PARAMETER;
}

int32_t XmlSerializer::read_error(Node* node, const QelDescStr& name, QelSavedError& out) {
  Node* element = nullptr;
  int32_t result = open_element(node, name, &element);
  if (qel_is_error(result)) return result;
  int32_t code = QEL_OK;
  result = read_int(element, QEL_STR("code"), code);
  if (qel_is_error(result)) return result;
  QelError::Description description;
  if (qel_is_error(code)) {
    result = read_description_record(*this, element, QelDescStr(), description);
    if (qel_is_error(result)) return result;
  }
  QelError::set_thread_description(description);
  out = QelSavedError(QelError(code));
  return QEL_OK;
}

// --- typed writers --------------------------------------------------------

namespace {

template <class T>
bool skip_default(bool force, const std::optional<T>& default_value, const T& value) {
  return !force && default_value && *default_value == value;
}

}  // namespace

int32_t XmlSerializer::write_enum_by_formatter(Node* node, const QelDescStr& name, int32_t value,
                                               EnumFormatter formatter, bool force,
                                               std::optional<int32_t> default_value) {
  if (skip_default(force, default_value, value)) return QEL_OK;
  if (!formatter) return QEL_ERR_INVALID_PARAMETER;
  return write_member(node, name, formatter(value));
}

int32_t XmlSerializer::write_colour(Node* node, const QelDescStr& name, const QelColour& value, bool force,
                                    std::optional<QelColour> default_value) {
  if (value.alpha == 0) return QEL_OK;
  if (skip_default(force, default_value, value)) return QEL_OK;
  return write_member(node, name, value.to_string());
}

int32_t XmlSerializer::write_date_time(Node* node, const QelDescStr& name, const QelDateTime& value, bool as_text,
                                       std::optional<QelDateTime> default_value) {
  if (as_text) return write_member(node, name, value.format_timestamp(false));
  if (default_value && same_double(default_value->value, value.value)) return QEL_OK;
  return write_member(node, name, double_text(value.value));
}

int32_t XmlSerializer::write_encoding(Node* node, const QelDescStr& name, uint32_t encoding, int32_t mode) {
  if (mode != 1) return write_member(node, name, decimal(static_cast<int32_t>(encoding)));
  QelDescStr text;
  if (!described_encoding(encoding, text)) return QEL_ERR_NO_MEMORY;
  return write_member(node, name, text);
}

int32_t XmlSerializer::write_base64(Node* node, QelByteStreamIter& source) {
  if (!source.stream()) return QEL_ERR_INVALID_PARAMETER;
  uint8_t chunk[kBase64Chunk];
  for (;;) {
    uint64_t got = 0;
    if (!source.stream()->read_at(source.position(), chunk, kBase64Chunk, &got) && got == 0) break;
    if (got == 0) break;
    source.set_position(source.position() + got);
    const int32_t result = write_text(node, qel_base64_encode(chunk, got));
    if (qel_is_error(result)) return result;
  }
  return source.stream()->status_code();
}

int32_t XmlSerializer::write_error(Node* node, const QelDescStr& name, const QelSavedError& error, bool force) {
  Node* element = nullptr;
  int32_t result = begin_element(node, name, &element);
  if (qel_is_error(result)) return result;
  result = write_int(element, QEL_STR("code"), error.code(), force);
  if (!qel_is_error(result) && qel_is_error(error.code())) {
    QelError::Description description;
    if (error.description()) description = *error.description();
    result = write_description_record(*this, element, QelDescStr(), description, force ? 1u : 0u);
  }
  if (qel_is_error(result)) return result;
  // The element it made is ended, as a record's writer does.
  if (!name.is_empty()) end_element(element);
  return QEL_OK;
}
