#pragma once
// A record's members written down once. A record describes its members, in
// the order of its XML element, in one member template:
//
//   template <class V> void visit_members(V& v) {
//     v.mandatory(u"name", name);              // absent: QEL_ERR_BAD_FORMAT
//     v.optional(u"count", count, int32_t{0}); // absent: 0; left out at 0
//     v.record(u"child", child, xml_members::Presence::mandatory);
//   }
//
// and the visitors below derive from it the XML reader (read_record) and
// writer (write_record), equality (equal), copy (copy) and the script view
// (script_rows). The description is walked on a mutable record; the writer,
// equality and the script view change nothing.
//
// Per member (the Presence):
//   optional   absent: the default is stored; left out when equal to it
//              unless forced (a non-zero mode);
//   always     absent: the default is stored; always written;
//   mandatory  absent: QEL_ERR_BAD_FORMAT (the thread's description cleared);
//              always written;
//   kept       absent: the field keeps its value; always written;
//   required   absent: QEL_ERR_XML_NODE with the serializer's description of
//              the missing node (the owner decides); always written;
//   when_set   absent: the default is stored; written only when it differs
//              from the default, whatever the mode;
//   lenient    colours only: absent or no colour, the default (unset
//              without one), never a failure; an unset colour is not written,
//              one equal to its default only when forced.
//
// Scalars are attributes (an empty name: the element's text) in the
// serializer's forms (read_value, write_value; dates as their sixteen
// hexadecimal digits in every mode; enumerations by number, `enumerated` ones
// checked against their values). A sub-record is a
// child element, `element` a child element whose members the record itself
// holds, and `custom` the hand-written part of an irregular form (a list,
// a polymorphic member, a version-dependent element), called in its place
// with the record's element. The reader stops at the first failure, the
// members read before it keeping their new values; the writer returns its
// first failing code with the element left open, else ends the element it
// began (an empty element name: the owner's, which the owner ends).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_codecs.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

namespace xml_members {

enum class Presence : uint8_t { optional, always, mandatory, kept, required, when_set, lenient };

// An absent mandatory member makes the record malformed: QEL_ERR_XML_NODE
// becomes QEL_ERR_BAD_FORMAT, the serializer's description cleared.
int32_t mandatory_result(int32_t result);
// An absent kept member is no failure: QEL_ERR_XML_NODE becomes 0, the
// description cleared.
int32_t kept_result(int32_t result);
// What an absent member or sub-element means under the presence rule.
int32_t absent_result(int32_t result, Presence presence);
// A colour attribute that never fails a read (Presence::lenient).
int32_t read_lenient_colour(XmlSerializer& serializer, const XmlSerializer::Node* node, const QelDescStr& name,
                            QelColour& out, std::optional<QelColour> default_value = std::nullopt);
// A stored enumerator that is none of its enumeration's: QEL_ERR_BAD_FORMAT,
// the thread's description "'<value>' is not a valid value for '<name>'".
int32_t invalid_enumerator(int64_t value, const QelDescStr& name);

template <class R>
concept Described = requires(R& record, int& visitor) {
  record.template visit_members<int>(visitor);
};

template <class T>
int32_t read_item_elements(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& item_name,
                           CQELList<T>& list);
template <class T>
int32_t write_item_elements(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& item_name,
                            const CQELList<T>& list, uint32_t mode);

// The shorthands every visitor offers; each forwards to the visitor's
// scalar(name, field, presence, default).
template <class Derived>
class MemberVisitor {
 public:
  template <class T>
  void optional(const char16_t* name, T& field, std::type_identity_t<T> default_value) {
    self().scalar(name, field, Presence::optional, std::optional<T>(std::move(default_value)));
  }
  template <class T>
  void always(const char16_t* name, T& field, std::type_identity_t<T> default_value) {
    self().scalar(name, field, Presence::always, std::optional<T>(std::move(default_value)));
  }
  template <class T>
  void when_set(const char16_t* name, T& field, std::type_identity_t<T> default_value) {
    self().scalar(name, field, Presence::when_set, std::optional<T>(std::move(default_value)));
  }
  template <class T>
  void mandatory(const char16_t* name, T& field) {
    self().scalar(name, field, Presence::mandatory, std::optional<T>());
  }
  template <class T>
  void kept(const char16_t* name, T& field) {
    self().scalar(name, field, Presence::kept, std::optional<T>());
  }
  template <class T>
  void required(const char16_t* name, T& field) {
    self().scalar(name, field, Presence::required, std::optional<T>());
  }
  void lenient(const char16_t* name, QelColour& field, std::optional<QelColour> default_value = std::nullopt) {
    self().scalar(name, field, Presence::lenient, default_value);
  }
  // An enumeration stored as its number, whose reader refuses a number
  // valid(number) rejects (or that is not one of the listed values) with
  // invalid_enumerator, the field unchanged; visitors without a checked
  // form treat it as a scalar.
  template <class T, class Valid>
  void enumerated(const char16_t* name, T& field, Presence presence, Valid valid,
                  std::optional<std::type_identity_t<T>> default_value = std::nullopt) {
    if constexpr (requires { self().checked(name, field, presence, default_value, valid); }) {
      self().checked(name, field, presence, default_value, valid);
    } else {
      self().scalar(name, field, presence, default_value);
    }
  }
  template <class T>
  void enumerated(const char16_t* name, T& field, Presence presence, std::initializer_list<int32_t> values,
                  std::optional<std::type_identity_t<T>> default_value = std::nullopt) {
    enumerated(
        name, field, presence,
        [values](int32_t value) { return std::find(values.begin(), values.end(), value) != values.end(); },
        default_value);
  }
  // A member held, copied, compared and shown to scripts, never stored:
  // the reader and writer pass over it.
  template <class T>
  void unstored(const char16_t*, T& field) {
    self().custom(
        field, [](XmlSerializer&, XmlSerializer::Node*) { return int32_t{QEL_OK}; },
        [](XmlSerializer&, XmlSerializer::Node*, uint32_t) { return int32_t{QEL_OK}; });
  }
  // A list of described records, each a child element of this name directly
  // in the record's element (read_item_elements, write_item_elements).
  template <class T>
  void items(const char16_t* name, CQELList<T>& list) {
    self().custom(
        list,
        [name, &list](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return read_item_elements(serializer, element, QelDescStr(name), list);
        },
        [name, &list](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return write_item_elements(serializer, element, QelDescStr(name), list, mode);
        });
  }
  // An encoding identifier, mandatory and always written: read_encoding
  // (a number this system knows), write_encoding (in mode 1 the encoding's
  // name and description).
  void encoding(const char16_t* name, uint32_t& field) {
    self().custom(
        field,
        [name, &field](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return mandatory_result(serializer.read_encoding(element, QelDescStr(name), field));
        },
        [name, &field](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return serializer.write_encoding(element, QelDescStr(name), field, static_cast<int32_t>(mode));
        });
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// --- the XML reader -------------------------------------------------------------------------------

namespace detail {

template <class T>
int32_t read_scalar(XmlSerializer& serializer, const XmlSerializer::Node* element, const QelDescStr& name, T& field,
                    Presence presence, const std::optional<T>& default_value) {
  if constexpr (std::is_enum_v<T>) {
    int32_t value = static_cast<int32_t>(field);
    std::optional<int32_t> fallback;
    if (default_value) fallback = static_cast<int32_t>(*default_value);
    const int32_t result = read_scalar(serializer, element, name, value, presence, fallback);
    if (result == QEL_OK) field = static_cast<T>(value);
    return result;
  } else if constexpr (std::is_same_v<T, QelColour>) {
    if (presence == Presence::lenient) return read_lenient_colour(serializer, element, name, field, default_value);
    return serializer.read_colour(element, name, field, default_value);
  } else if constexpr (std::is_same_v<T, QelDateTime>) {
    return serializer.read_date_time(element, name, field, default_value);
  } else {
    return serializer.read_value(element, name, field, default_value);
  }
}

template <class T>
int32_t write_scalar(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& name, const T& field,
                     Presence presence, const std::optional<T>& default_value, uint32_t mode) {
  const bool force = mode != 0 && presence != Presence::when_set;
  const bool skips = presence == Presence::optional || presence == Presence::when_set || presence == Presence::lenient;
  const std::optional<T> skipped = skips ? default_value : std::nullopt;
  if constexpr (std::is_enum_v<T>) {
    std::optional<int32_t> fallback;
    if (skipped) fallback = static_cast<int32_t>(*skipped);
    return serializer.write_int(element, name, static_cast<int32_t>(field), force, fallback);
  } else if constexpr (std::is_same_v<T, QelColour>) {
    return serializer.write_colour(element, name, field, force, skipped);
  } else if constexpr (std::is_same_v<T, QelDateTime>) {
    return serializer.write_date_time(element, name, field, false, force ? std::nullopt : skipped);
  } else {
    return serializer.write_value(element, name, field, force, skipped);
  }
}

}  // namespace detail

class Reader : public MemberVisitor<Reader> {
 public:
  Reader(XmlSerializer& serializer, XmlSerializer::Node* element) : m_serializer(serializer), m_element(element) {}
  int32_t result() const { return m_result; }

  template <class T>
  void scalar(const char16_t* name, T& field, Presence presence, const std::optional<T>& default_value) {
    if (failed()) return;
    m_result = absent_result(
        detail::read_scalar(m_serializer, m_element, QelDescStr(name), field, presence, default_value), presence);
  }
  // An enumeration (MemberVisitor::enumerated): read aside, stored only when
  // valid accepts it.
  template <class T, class Valid>
  void checked(const char16_t* name, T& field, Presence presence, const std::optional<T>& default_value, Valid& valid) {
    if (failed()) return;
    T value = field;
    const QelDescStr key(name);
    int32_t result = detail::read_scalar(m_serializer, m_element, key, value, presence, default_value);
    if (result == QEL_OK && !valid(static_cast<int32_t>(value))) {
      result = invalid_enumerator(static_cast<int64_t>(value), key);
    }
    if (result == QEL_OK) field = value;
    m_result = absent_result(result, presence);
  }
  template <class R>
  void record(const char16_t* name, R& sub, Presence presence = Presence::mandatory);
  template <class Members>
  void element(const char16_t* name, Presence presence, Members&& members) {
    if (failed()) return;
    XmlSerializer::Node* child = nullptr;
    m_result = m_serializer.open_element(m_element, QelDescStr(name), &child);
    if (m_result == QEL_OK) {
      Reader inner(m_serializer, child);
      members(inner);
      m_result = inner.result();
    } else {
      m_result = absent_result(m_result, presence);
    }
  }
  // read(serializer, element) gives the part's code.
  template <class T, class Read, class Write>
  void custom(T&, Read&& read, Write&&) {
    if (failed()) return;
    m_result = read(m_serializer, m_element);
  }

 private:
  bool failed() const { return qel_is_error(m_result); }
  XmlSerializer& m_serializer;
  XmlSerializer::Node* m_element;
  int32_t m_result = QEL_OK;
};

class Writer : public MemberVisitor<Writer> {
 public:
  Writer(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode)
      : m_serializer(serializer), m_element(element), m_mode(mode) {}
  int32_t result() const { return m_result; }

  template <class T>
  void scalar(const char16_t* name, T& field, Presence presence, const std::optional<T>& default_value) {
    if (failed()) return;
    m_result = detail::write_scalar(m_serializer, m_element, QelDescStr(name), field, presence, default_value, m_mode);
  }
  template <class R>
  void record(const char16_t* name, R& sub, Presence = Presence::mandatory);
  template <class Members>
  void element(const char16_t* name, Presence, Members&& members) {
    if (failed()) return;
    XmlSerializer::Node* child = nullptr;
    m_result = m_serializer.begin_element(m_element, QelDescStr(name), &child);
    if (failed()) return;
    Writer inner(m_serializer, child, m_mode);
    members(inner);
    m_result = inner.result();
    if (!failed()) m_serializer.end_element(child);
  }
  // write(serializer, element, mode) gives the part's code.
  template <class T, class Read, class Write>
  void custom(T&, Read&&, Write&& write) {
    if (failed()) return;
    m_result = write(m_serializer, m_element, m_mode);
  }

 private:
  bool failed() const { return qel_is_error(m_result); }
  XmlSerializer& m_serializer;
  XmlSerializer::Node* m_element;
  uint32_t m_mode;
  int32_t m_result = QEL_OK;
};

// The record's element (empty name: the parent itself): 0 (the thread's
// description of absent optional parts cleared), QEL_ERR_XML_NODE when it is
// absent (the owner decides), or the first member's failure.
template <class R>
int32_t read_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name, R& record) {
  XmlSerializer::Node* element = nullptr;
  const int32_t opened = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(opened)) return opened;
  Reader reader(serializer, element);
  record.visit_members(reader);
  if (qel_is_error(reader.result())) return reader.result();
  QelError::clear_thread_description();
  return QEL_OK;
}

// Begins the record's element (empty name: the parent itself), writes the
// members and ends the element; mode 0 leaves out optional members at their
// defaults, any other mode writes them.
template <class R>
int32_t write_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                     const R& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  const int32_t begun = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(begun)) return begun;
  Writer writer(serializer, element, mode);
  const_cast<R&>(record).visit_members(writer);
  if (qel_is_error(writer.result())) return writer.result();
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

// write_record for the records whose writers take a force flag: forced,
// mode 1, else mode 0.
template <class R>
int32_t write_forced_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                            const R& record, bool force) {
  return write_record(serializer, parent, element_name, record, force ? 1u : 0u);
}

template <class R>
void Reader::record(const char16_t* name, R& sub, Presence presence) {
  if (failed()) return;
  m_result = absent_result(read_record(m_serializer, m_element, QelDescStr(name), sub), presence);
}

template <class R>
void Writer::record(const char16_t* name, R& sub, Presence) {
  if (failed()) return;
  m_result = write_record(m_serializer, m_element, QelDescStr(name), sub, m_mode);
}

// Every child element of that name, in document order, read into a new
// item at the tail; the first failure ends the reading with its code (the
// items before it, and the failing one, stay). No such child: 0.
template <class T>
int32_t read_item_elements(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& item_name,
                           CQELList<T>& list) {
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(parent, item_name, cursor, &cursor, &item) != QEL_OK) break;
    if (item->kind() != XMLite::NodeKind::element) continue;
    const int32_t result = read_record(serializer, item, QelDescStr(), list.push_back(T())->value);
    if (qel_is_error(result)) return result;
  }
  // The search's own "not found" is no error.
  QelError::clear_thread_description();
  return QEL_OK;
}

// Each item as an element of that name, in the list's order; the first
// failing code.
template <class T>
int32_t write_item_elements(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& item_name,
                            const CQELList<T>& list, uint32_t mode) {
  for (const T& item : list) {
    const int32_t result = write_record(serializer, parent, item_name, item, mode);
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

// --- equality and copy ---------------------------------------------------------------------------

// The fields of one record, in the description's order.
class Fields : public MemberVisitor<Fields> {
 public:
  std::vector<void*> fields;

  template <class T>
  void scalar(const char16_t*, T& field, Presence, const std::optional<T>&) {
    fields.push_back(&field);
  }
  template <class R>
  void record(const char16_t*, R& sub, Presence = Presence::mandatory) {
    fields.push_back(&sub);
  }
  template <class Members>
  void element(const char16_t*, Presence, Members&& members) {
    members(*this);
  }
  template <class T, class Read, class Write>
  void custom(T& field, Read&&, Write&&) {
    fields.push_back(&field);
  }
};

template <Described R>
bool equal(const R& a, const R& b);

// Two values the same: texts by their code units, NaNs equal to NaNs,
// described records by their own equals when they have one (a record
// that compares some members by meaning), else member by member, lists
// item by item.
inline bool same(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }
inline bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
inline bool same(const QelDateTime& a, const QelDateTime& b) { return same(a.value, b.value); }
template <class T>
bool same(const T& a, const T& b);
template <class T, class A>
bool same(const CQELList<T, A>& a, const CQELList<T, A>& b) {
  if (a.count() != b.count()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) { return same(x, y); });
}
// What two values of a type without == or description have in common is
// said by a specialisation beside the type: static bool of(a, b).
template <class T>
struct Same {
  static bool of(const T& a, const T& b) { return a == b; }
};
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (Described<T> && requires { a.equals(b); }) {
    return a.equals(b);
  } else if constexpr (Described<T>) {
    return equal(a, b);
  } else {
    return Same<T>::of(a, b);
  }
}

// Walks one record against the fields of another.
template <class Step>
class Paired : public MemberVisitor<Paired<Step>> {
 public:
  Paired(const std::vector<void*>& other, Step step) : m_other(other), m_step(step) {}

  template <class T>
  void scalar(const char16_t*, T& field, Presence, const std::optional<T>&) {
    m_step(field, *static_cast<T*>(m_other[m_next++]));
  }
  template <class R>
  void record(const char16_t*, R& sub, Presence = Presence::mandatory) {
    m_step(sub, *static_cast<R*>(m_other[m_next++]));
  }
  template <class Members>
  void element(const char16_t*, Presence, Members&& members) {
    members(*this);
  }
  template <class T, class Read, class Write>
  void custom(T& field, Read&&, Write&&) {
    m_step(field, *static_cast<T*>(m_other[m_next++]));
  }

 private:
  const std::vector<void*>& m_other;
  Step m_step;
  size_t m_next = 0;
};

template <class R, class Step>
void pair_fields(R& a, const R& b, Step step) {
  Fields other;
  const_cast<R&>(b).visit_members(other);
  Paired<Step> paired(other.fields, step);
  a.visit_members(paired);
}

// Every described member the same (same above).
template <Described R>
bool equal(const R& a, const R& b) {
  bool equal_so_far = true;
  pair_fields(const_cast<R&>(a), b, [&](const auto& x, const auto& y) { equal_so_far = equal_so_far && same(x, y); });
  return equal_so_far;
}

// How a member takes another's value: by assignment, unless a
// specialisation beside the type says otherwise (a record held by a
// reference whose copies assign into it): static void to(x, y).
template <class T>
struct Assign {
  static void to(T& x, const T& y) { x = y; }
};

// How a member takes another's value in a shallow copy: as Assign says,
// unless a specialisation says otherwise: static void to(x, y).
template <class T>
struct Transfer {
  static void to(T& x, const T& y) { Assign<T>::to(x, y); }
};

// A configuration object held by a counted pointer: the member keeps its
// own object, which takes the other's by assign (by transfer in a shallow
// copy); two members are the same when their objects are equal. A member
// without its object takes nothing and is the same only as another
// without.
template <class T>
  requires std::is_base_of_v<IQxConfigurationObject, T>
struct Assign<QelSerializableSmartPtr<T>> {
  static void to(QelSerializableSmartPtr<T>& x, const QelSerializableSmartPtr<T>& y) {
    if (x && y) x->assign(*y);
  }
};
template <class T>
  requires std::is_base_of_v<IQxConfigurationObject, T>
struct Transfer<QelSerializableSmartPtr<T>> {
  static void to(QelSerializableSmartPtr<T>& x, const QelSerializableSmartPtr<T>& y) {
    if (x && y) x->transfer(*y);
  }
};
template <class T>
  requires std::is_base_of_v<IQxConfigurationObject, T>
struct Same<QelSerializableSmartPtr<T>> {
  static bool of(const QelSerializableSmartPtr<T>& a, const QelSerializableSmartPtr<T>& b) {
    return a.get() == b.get() || (a && b && a->is_equal(*b));
  }
};

// Every described member of from assigned to the same member of to.
template <Described R>
void copy(R& to, const R& from) {
  if (&to == &from) return;
  pair_fields(to, from, [](auto& x, const auto& y) { Assign<std::remove_cvref_t<decltype(x)>>::to(x, y); });
}
// The same, each member taking the other's by Transfer.
template <Described R>
void copy_shallow(R& to, const R& from) {
  if (&to == &from) return;
  pair_fields(to, from, [](auto& x, const auto& y) { Transfer<std::remove_cvref_t<decltype(x)>>::to(x, y); });
}

// --- the script view -----------------------------------------------------------------------------

// A list of strings as scripts see it: reading gives a new Array of its
// texts (a copy: changing the array leaves the list alone); writing takes
// any array-like object, each item as text, in order, and replaces the
// list with it (a value that is no object raises TypeError; a failing
// conversion leaves the list as it was).
extern const SQelTypeDescription string_list_type;

template <class T>
const SQelTypeDescription* script_type() {
  if constexpr (std::is_same_v<T, bool>) return &qel_type_bool;
  if constexpr (std::is_same_v<T, int32_t> || std::is_enum_v<T>) return &qel_type_int32;
  if constexpr (std::is_same_v<T, uint32_t>) return &qel_type_uint32;
  if constexpr (std::is_same_v<T, QelDescStr>) return &qel_type_string;
  if constexpr (std::is_same_v<T, QelColour>) return &qel_type_optional_colour;
  if constexpr (std::is_same_v<T, CQELList<QelDescStr>>) return &string_list_type;
  return nullptr;
}

// The script member rows of the described scalars (others are left out),
// named as in XML, sorted by exact name, at the members' offsets.
template <class R>
class ScriptRows : public MemberVisitor<ScriptRows<R>> {
 public:
  explicit ScriptRows(const R& model) : m_base(reinterpret_cast<const char*>(&model)) {}
  std::vector<SQelTypeMember> rows;

  template <class T>
  void scalar(const char16_t* name, T& field, Presence, const std::optional<T>&) {
    const SQelTypeDescription* type = script_type<T>();
    if (type) add_row(name, &field, type);
  }
  template <class S>
  void record(const char16_t*, S&, Presence = Presence::mandatory) {}
  template <class Members>
  void element(const char16_t*, Presence, Members&& members) {
    members(*this);
  }
  template <class T, class Read, class Write>
  void custom(T&, Read&&, Write&&) {}
  template <class T>
  void unstored(const char16_t* name, T& field) {
    scalar(name, field, Presence::always, std::optional<T>());
  }
  void encoding(const char16_t* name, uint32_t& field) { add_row(name, &field, &qel_type_encoding); }

 private:
  void add_row(const char16_t* name, const void* field, const SQelTypeDescription* type) {
    SQelTypeMember row;
    row.name = QelDescStr(name);
    row.offset = static_cast<uint32_t>(static_cast<const char*>(field) - m_base);
    row.type = type;
    rows.push_back(row);
  }
  const char* m_base;
};

template <class R>
std::vector<SQelTypeMember> script_rows() {
  R model;
  ScriptRows<R> collector(model);
  model.visit_members(collector);
  std::sort(collector.rows.begin(), collector.rows.end(),
            [](const SQelTypeMember& a, const SQelTypeMember& b) { return a.name.compare(b.name) < 0; });
  return std::move(collector.rows);
}

}  // namespace xml_members
