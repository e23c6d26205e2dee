/*
 * Turns script values into booleans, numbers, text, primitives and objects, joins strings, decides
 * when garbage is collected, and resolves names to scope objects. A lookup yields a reference made
 * of a base object and a key; get_value later replaces it with the member's value, and the other
 * conversions go through it before they look at the type. Objects convert through their
 * default_value, which may run script. Errors travel in the code argument, and a conversion writes
 * its result only when code is 0. Adoptions and long concatenations raise one shared volume
 * counter, which collect_garbage resets.
 */
#include "script/qel_runtime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <typeinfo>

#include "foundation/core/qel_error.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_number_text.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

namespace {

// Indexed by QelRuntimeKey, so the order must match that enum entry for entry: index 1 is
// "__proto__" because proto is the second enumerator.
const char16_t* const kKeyNames[] = {
    u"prototype", u"__proto__", u"this",  u"null",      u"length",     u"arguments",      u"callee",
    u"constructor", u"valueOf", u"toString", u"toSource", u"toLocaleString", u"source", u"multiline",
    u"ignoreCase", u"global",  u"lastIndex", u"index",  u"endIndex",   u"input",          u"name",
    u"message",   u"stack_dump"};
// This catches a missing or surplus name, but not two names in swapped places.
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == static_cast<size_t>(QelRuntimeKey::count));

// Indexed by QelRuntimeClass, under the same ordering rule as the key names. to_object uses these
// names to ask the instance for a wrapper's prototype.
const char16_t* const kClassNames[] = {u"Array",      u"Math",           u"Number",      u"String",
                                       u"Boolean",    u"RegExp",         u"Function",    u"Date",
                                       u"Error",      u"EvalError",      u"RangeError",  u"ReferenceError",
                                       u"SyntaxError", u"TypeError",     u"URIError",    u"Object"};
static_assert(sizeof(kClassNames) / sizeof(kClassNames[0]) == static_cast<size_t>(QelRuntimeClass::count));

// Text that is UTF-16 already is returned as it is; only other encodings are converted. The number
// parser and the quoting code call this first, because they work with UTF-16 literals.
QelDescStr utf16(const QelDescStr& text) {
  if (text.get_encoding() == QelEncoding::utf16) return text;
  return text.get_converted(QelEncoding::utf16, 0);
}

// ToInt32: the bits of ToUint32 read as signed.
int32_t double_to_int32(double value) { return static_cast<int32_t>(qel_number_to_uint32_wrapped(value)); }

}  // namespace

uint32_t qel_number_to_uint32_wrapped(double value) noexcept {
  // Converting NaN or an infinity to an integer type is undefined in C++, so they leave here.
  if (!std::isfinite(value)) return 0;
  // fmod of an integral value is exact; the remainder lies in (-2^32, 2^32),
  // so neither cast below can overflow.
  const double remainder = std::fmod(std::trunc(value), 4294967296.0);
  if (remainder >= 0) return static_cast<uint32_t>(remainder);
  // Unsigned subtraction wraps, which gives the modulo result for negatives: -1 leaves the
  // remainder -1 and returns 4294967295, and so does -4294967297. Casting the negative remainder
  // directly would be undefined.
  return 0u - static_cast<uint32_t>(-remainder);
}

uint64_t qel_number_to_uint64_wrapped(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  // The divisor is 2^64, which a double holds exactly, so the remainder is exact and its magnitude
  // always fits the cast.
  const double remainder = std::fmod(std::trunc(value), 18446744073709551616.0);
  if (remainder >= 0) return static_cast<uint64_t>(remainder);
  return uint64_t{0} - static_cast<uint64_t>(-remainder);
}

QelInterpretRuntime::QelInterpretRuntime() {
  for (int32_t i = 0; i < static_cast<int32_t>(QelRuntimeKey::count); ++i)
    m_keys[i] = SQelMemberName::from_name(QelDescStr(kKeyNames[i]));
  for (int32_t i = 0; i < static_cast<int32_t>(QelRuntimeClass::count); ++i)
    m_class_names[i] = SQelMemberName::from_name(QelDescStr(kClassNames[i]));
  qel_register_script_error_codes();
}

QelInterpretRuntime::~QelInterpretRuntime() {
  // The last collection must come while the members are still alive, because marking and gc_notify
  // are handed this runtime.
  collect_garbage();
  m_collector.clear();
}

// --- collector ------------------------------------------------------------------------

void QelInterpretRuntime::set_root(QelInterpretGarbageCollectorRoot* root, bool add) {
  m_collector.set_root(root, add);
}

void QelInterpretRuntime::adopt_object(QelScriptableObject* object) {
  // The volume rises on every call, even for null or an object that is already listed, so it is an
  // estimate of allocation and not a count of objects.
  ++m_volume;
  m_collector.adopt(object, [this](QelScriptableObject* o) { o->gc_notify(0, *this); });
}

void QelInterpretRuntime::mark_object(QelScriptableObject* object) { m_collector.mark(object); }

void QelInterpretRuntime::collect_garbage() {
  // Callbacks of a running collection may end up here again; a nested run would reset the live
  // volume that the outer one is still adding up.
  if (m_collector.is_collecting()) return;
  // Objects report their members through count_live_volume while they are marked, so the sum has
  // to start from zero before the collector runs.
  m_live_volume = 0;
  ++m_collections;
  m_collector.collect([this](QelInterpretGarbageCollectorRoot* root) { root->mark_roots(*this); },
                      [this](QelScriptableObject* object) { object->mark_references(*this); },
                      [this](QelScriptableObject* object) { object->gc_notify(1, *this); });
  // With 1200 surviving objects holding 3000 members the next limit is 4200; with 500 objects and
  // 700 members the sum of 1200 is below the minimum, so the limit is 2048. Volume counted during
  // the collection itself is dropped by the reset.
  const uint64_t live = m_collector.object_count() + m_live_volume;
  m_volume = 0;
  m_volume_limit = live > minimum_collection_volume ? live : minimum_collection_volume;
  // Done last, so that text shared only with objects that were just swept can already be down to
  // the builder's own reference.
  release_unused_builders();
}

void QelInterpretRuntime::release_unused_builders() noexcept {
  for (QelDescStr& builder : m_builders) {
    const QelDescStrBuffer* buffer = builder.get_buffer();
    // A count of 1 means that only the builder itself holds the buffer. Anything higher means some
    // string still shares it and may yet be appended to.
    if (buffer && buffer->ref_count.load() == 1) builder.release();
  }
}

// --- strings --------------------------------------------------------------------------

int32_t QelInterpretRuntime::concatenate(const QelDescStr& a, const QelDescStr& b, QelDescStr& out) {
  // An empty operand adds no units, so its encoding does not matter. If a non-empty operand has
  // another encoding, the builder and reserve steps are skipped and append does all the work.
  const bool wide = (a.is_empty() || a.get_encoding() == QelEncoding::utf16) &&
                    (b.is_empty() || b.get_encoding() == QelEncoding::utf16);
  // Nothing to add, so the result is simply a. Two empty operands go on to the copying path and
  // give a new empty text.
  if (b.is_empty() && wide && !a.is_empty()) {
    out = a;
    return 0;
  }
  // Onto the end of a builder's text: into its room.
  const QelDescStrBuffer* buffer = a.get_buffer();
  // The fast path applies only if a lies in the buffer of one of the builders. Every way out of
  // the loop without a return leads to the copying path below, which gives the same text.
  if (wide && buffer && !a.is_empty()) {
    for (QelDescStr& builder : m_builders) {
      if (builder.get_buffer() != buffer) continue;
      const uint8_t* start = builder.get_data();
      // The text a must end exactly where the written part of the buffer ends. Say s has 200 units
      // and s + "x" has extended the builder to 201: a later s + "y" finds s ending at 200 and is
      // copied, because writing in place would overwrite the "x" that another string shows.
      if (a.get_data() + a.byte_length() != start + builder.byte_length()) break;
      if (!builder.append_in_buffer_room(b.get_data(), b.byte_length())) break;
      // a may begin later than the buffer does, for instance when it is a tail of the builder's
      // text, so the result starts at a's own offset and not at the buffer's start.
      const int64_t offset = a.get_data() - start;
      QelDescStr joined;
      joined.share_bytes(builder, offset, int64_t(a.byte_length()) + b.byte_length());
      joined.set_encoding(QelEncoding::utf16);
      // The result is built in a separate string and moved only now, so out may be the same object
      // as a or b.
      out = std::move(joined);
      return 0;
    }
  }
  QelDescStr joined(u"", 0);
  // Stays 0 when an operand is not UTF-16. Such a result reserves nothing in advance, adds no
  // volume and never becomes a builder.
  const int64_t units = (wide ? a.length() : 0) + (wide ? b.length() : 0);
  if (wide && units >= builder_threshold) {
    // Room for half as much again: the appends that follow copy each unit a
    // bounded number of times.
    if (!joined.reserve(units + units / 2, QelEncoding::utf16)) return QEL_ERR_NO_MEMORY;
  } else if (wide && units > 0 && !joined.reserve(units, QelEncoding::utf16)) {
    // (A short text made at its size: one allocation, its array inline.)
    return QEL_ERR_NO_MEMORY;
  }
  if (!joined.append(a) || !joined.append(b)) {
    QelError::clear_thread_description();
    return QEL_ERR_NO_MEMORY;
  }
  // A join of 6400 units adds 200 to the volume, and one below 32 units adds nothing. Appends into
  // a builder's room return earlier and are not counted.
  m_volume += static_cast<uint64_t>(units) / 32;
  if (wide && units >= builder_threshold) {
    // The slots are used in turn, so a new builder displaces the oldest one. Up to four long
    // strings can grow alternately without pushing each other out; a displaced string stays valid,
    // but its next append copies it.
    m_builders[m_next_builder] = joined;
    m_next_builder = (m_next_builder + 1) % builder_count;
  }
  out = std::move(joined);
  return 0;
}

// --- values ---------------------------------------------------------------------------

namespace {

// The own member of an object whose class is exactly QelInterpretObject
// (none of the classes above it that override how members are found), or
// null: for any other object, and for a member it does not have.
const QelInterpretObject::Member* plain_own_member(QelScriptableObject* object, const SQelMemberName& key) {
  // The exact type is compared, because a derived class may find members in its own way. The
  // object must not be null: typeid of a dereferenced null pointer throws.
  if (&typeid(*object) != &typeid(QelInterpretObject)) return nullptr;
  return static_cast<QelInterpretObject*>(object)->find_own(key);
}

}  // namespace

void QelInterpretRuntime::get_value(int32_t& code, QelInterpretStack& stack, QelVariant& value) {
  code = 0;
  if (!value.is_reference()) return;
  // Base and key are copied out first, because the result is written over the very reference they
  // come from.
  QelScriptableObject* base = value.reference().base;
  SQelMemberName key = value.reference().key;
  if (!base) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_REFERENCE_ERROR, QEL_STR(u"unknown variable: $0"),
                                      key.to_text());
    return;
  }
  // An own member of a plain object (the global object, object literals),
  // read as get_member_value would read it without its virtual calls.
  if (const QelInterpretObject::Member* member = plain_own_member(base, key);
      member && !member->value.is_reference() && key != m_keys[static_cast<int32_t>(QelRuntimeKey::proto)]) {
    // Only a member holding a plain value gets here. A stored reference and the __proto__ key are
    // left to get_member_value.
    value = member->value;
    return;
  }
  QelIGCVariant result(stack);
  base->get_member_value(code, key, stack, result);
  // On failure the value still holds the unresolved reference.
  if (code == 0) value = result;
}

void QelInterpretRuntime::to_boolean(int32_t& code, QelInterpretStack& stack, const QelVariant& value, bool& out) {
  code = 0;
  switch (value.tag()) {
    case QelVariant::tag_null:
    case QelVariant::tag_undefined:
      out = false;
      return;
    case QelVariant::tag_number:
      // Negative zero compares equal to 0, so both zeros and NaN are false.
      out = !(value.number() == 0 || std::isnan(value.number()));
      return;
    case QelVariant::tag_integer:
      out = value.integer() != 0;
      return;
    case QelVariant::tag_object:
      out = true;
      return;
    case QelVariant::tag_boolean:
      out = value.boolean();
      return;
    case QelVariant::tag_string:
      out = !value.string().is_empty();
      return;
    case QelVariant::tag_reference: {
      // A name that no scope has counts as false here, whereas get_value would raise an error for
      // it.
      if (!value.reference().base) {
        out = false;
        return;
      }
      // The argument is const and get_value resolves in place, so it works on a copy.
      QelIGCVariant resolved(stack, value);
      get_value(code, stack, resolved);
      if (code) return;
      to_boolean(code, stack, resolved, out);
      return;
    }
    default:
      QelError::clear_thread_description();
      code = QEL_SCRIPT_BAD_HEAP;
      return;
  }
}

void QelInterpretRuntime::to_number(int32_t& code, QelInterpretStack& stack, const QelVariant& value, double& out) {
  code = 0;
  switch (value.tag()) {
    case QelVariant::tag_number:
      out = value.number();
      return;
    case QelVariant::tag_integer:
      out = value.integer();
      return;
    case QelVariant::tag_boolean:
      out = value.boolean() ? 1 : 0;
      return;
    case QelVariant::tag_null:
      out = 0;
      return;
    case QelVariant::tag_string:
      out = text_to_number(value.string());
      return;
    case QelVariant::tag_object:
    case QelVariant::tag_reference: {
      QelIGCVariant primitive(stack);
      // to_primitive resolves a reference and converts an object in one step, which is why both
      // tags share this branch. The recursive call then reads the primitive.
      to_primitive(code, stack, value, primitive, QEL_HINT_NUMBER);
      if (code) return;
      to_number(code, stack, primitive, out);
      return;
    }
    // Undefined ends here and becomes NaN, while null above becomes 0.
    default:
      out = std::numeric_limits<double>::quiet_NaN();
      return;
  }
}

// Traced for " -1,5 ": trimming leaves "-1,5", the sign is noted and cut off, the comma becomes a
// point, "1.5" parses to 1.5, and the result is -1.5. Blank text gives 0, and text that neither
// parser accepts gives NaN.
double QelInterpretRuntime::text_to_number(const QelDescStr& source) {
  QelDescStr text = utf16(source);
  text.trim_spaces();
  if (text.is_empty()) return 0;
  bool negative = false;
  uint32_t first = text.get_code_point(0, nullptr);
  if (first == '+' || first == '-') {
    negative = first == '-';
    QelDescStr rest;
    rest.assign_right(text, 1);
    text = rest;
    text.trim_spaces(true, false);
    // One sign only: the number after it has none.
    uint32_t next = text.is_empty() ? '+' : text.get_code_point(0, nullptr);
    // A lone sign leaves empty text, which the line above treats as a second sign, so "+" gives
    // NaN just as "--5" does.
    if (next == '+' || next == '-') return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0;
  // Compared after the sign is removed, so "-Infinity" works too; the spelling must match exactly.
  if (text == QEL_STR(u"Infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else {
    // There is no code argument to report through, so a failed allocation is raised as an error.
    if (!text.replace(QEL_STR(u","), QEL_STR(u"."))) QelError::raise(QEL_ERR_NO_MEMORY);
    if (!parse_decimal_number(text, false, value) && !parse_number_literal(text, -1, value, false))
      return std::numeric_limits<double>::quiet_NaN();
  }
  // The sign is applied last, so "-0" gives negative zero.
  return negative ? -value : value;
}

void QelInterpretRuntime::to_int32(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int32_t& out) {
  code = 0;
  if (value.tag() == QelVariant::tag_integer) {
    out = value.integer();
    return;
  }
  // Other types go through a double and wrap modulo 2^32: 3000000000 becomes -1294967296, and NaN
  // becomes 0.
  to_integer(code, stack, value, out);
}

void QelInterpretRuntime::to_integer(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                     int32_t& out) {
  double number = 0;
  to_number(code, stack, value, number);
  if (code == 0) out = double_to_int32(number);
}

void QelInterpretRuntime::to_uint32(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                    uint32_t& out) {
  int32_t signed_value = 0;
  to_integer(code, stack, value, signed_value);
  // Reading the signed bits as unsigned gives the wrapped value, so -1 becomes 4294967295.
  if (code == 0) out = static_cast<uint32_t>(signed_value);
}

QelDescStr QelInterpretRuntime::number_text(double value) {
  if (std::isnan(value)) return QEL_STR(u"NaN");
  // Catches negative zero as well, so no sign is printed for it. The digit loop below also relies
  // on this, since it would write nothing for 0.
  if (value == 0) return QEL_STR(u"0");
  const double magnitude = std::fabs(value);
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    // A whole number of up to 15 digits (the significant digits the general
    // form keeps): its decimal digits, without the digit generation.
    char16_t units[20];
    size_t at = sizeof units / sizeof units[0];
    // Digits are written from the end of the array towards the front: -120 stores 0, 2, 1 and then
    // the sign, and the text starts at the last position written. Fifteen digits and a sign need
    // 16 of the 20 units.
    for (auto n = static_cast<uint64_t>(magnitude); n; n /= 10) units[--at] = static_cast<char16_t>(u'0' + n % 10);
    if (value < 0) units[--at] = u'-';
    return QelDescStr(units + at, static_cast<int64_t>(sizeof units / sizeof units[0] - at));
  }
  QelDescStr text(u"", 0);
  if (value < 0) {
    text = QelDescStr(u"-", 1);
    value = -value;
  }
  if (std::isinf(value)) {
    text += QEL_STR(u"Infinity");
    return text;
  }
  // By now the value is finite, positive and not a whole number below 1e15.
  number_to_text(value, 10, text);
  return text;
}

void QelInterpretRuntime::to_string(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                    QelDescStr& out, bool source_form) {
  code = 0;
  switch (value.tag()) {
    case QelVariant::tag_null:
      out = QEL_STR(u"null");
      return;
    case QelVariant::tag_boolean:
      out = value.boolean() ? QEL_STR(u"true") : QEL_STR(u"false");
      return;
    case QelVariant::tag_integer: {
      QelDescStr text(u"", 0);
      if (!text.append_int64(value.integer(), 10)) {
        QelError::clear_thread_description();
        code = QEL_ERR_NO_MEMORY;
        return;
      }
      out = text;
      return;
    }
    case QelVariant::tag_number:
      out = number_text(value.number());
      return;
    case QelVariant::tag_string: {
      QelDescStr text = utf16(value.string());
      // Only the source form goes on to escape the text and put it in single quotes, so abc comes
      // out as 'abc'.
      if (!source_form) {
        out = text;
        return;
      }
      QelDescStr body;
      if (!encode_script_string_escapes(text, body)) {
        QelError::clear_thread_description();
        code = QEL_ERR_NO_MEMORY;
        return;
      }
      QelDescStr quoted(u"'", 1);
      if (!quoted.append(utf16(body)) || !quoted.append(QelDescStr(u"'", 1))) {
        QelError::clear_thread_description();
        code = QEL_ERR_NO_MEMORY;
        return;
      }
      out = quoted;
      return;
    }
    case QelVariant::tag_reference: {
      QelIGCVariant resolved(stack, value);
      get_value(code, stack, resolved);
      if (code) return;
      // A reference passes source_form on, so a variable that holds a string is quoted like the
      // string itself.
      to_string(code, stack, resolved, out, source_form);
      return;
    }
    case QelVariant::tag_object: {
      QelIGCVariant primitive(stack);
      to_primitive(code, stack, value, primitive, QEL_HINT_STRING);
      if (code) return;
      // The source form quotes string values only: an object shows as the
      // text it converts to.
      to_string(code, stack, primitive, out);
      return;
    }
    default:
      out = QEL_STR(u"undefined");
      return;
  }
}

void QelInterpretRuntime::to_primitive(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                       QelVariant& out, int32_t hint, bool resolve_only) {
  code = 0;
  // Working on a copy keeps the argument unchanged and lets out be the same variant as value.
  QelIGCVariant resolved(stack, value);
  if (resolved.is_reference()) {
    get_value(code, stack, resolved);
    if (code) return;
  }
  // An object tag with a null pointer has no default_value to call, so it is passed through as it
  // is.
  if (resolved.is_object() && resolved.object() && !resolve_only) {
    QelIGCVariant primitive(stack);
    resolved.object()->default_value(code, stack, hint, primitive);
    if (code == 0) out = primitive;
    return;
  }
  out = resolved;
}

void QelInterpretRuntime::to_object(int32_t& code, QelInterpretStack& stack, QelVariant& value) {
  code = 0;
  if (value.is_reference()) {
    get_value(code, stack, value);
    if (code) return;
  }
  QelInterpretObject* object = nullptr;
  // The class also serves as a flag: it stays object unless a primitive case below picks a
  // wrapper. Null, undefined and a null object pointer leave it alone and end in the type error.
  QelRuntimeClass cls = QelRuntimeClass::object;
  switch (value.tag()) {
    case QelVariant::tag_object:
      if (value.object()) return;
      break;
    case QelVariant::tag_number:
    case QelVariant::tag_integer:
      object = new (std::nothrow)
          QelJavaScriptNumber(*this, value.tag() == QelVariant::tag_number ? value.number() : value.integer());
      cls = QelRuntimeClass::number;
      break;
    case QelVariant::tag_boolean:
      object = new (std::nothrow) QelJavaScriptBoolean(*this, value.boolean());
      cls = QelRuntimeClass::boolean;
      break;
    case QelVariant::tag_string:
      object = new (std::nothrow) QelJavaScriptString(*this, value.string());
      cls = QelRuntimeClass::string;
      break;
    default:
      break;
  }
  if (cls == QelRuntimeClass::object) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return;
  }
  // The class was changed, so a null pointer can only mean that the allocation failed.
  if (!object) {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
    return;
  }
  if (QelInterpreterInstance* instance = stack.instance()) {
    QelIGCVariant prototype(stack);
    instance->get_global(prototype, class_key(cls));
    // If no instance is bound or it has no such object, the wrapper keeps the prototype its
    // constructor gave it.
    if (prototype.object()) object->set_prototype_field(prototype.object());
  }
  // The primitive is replaced only at the very end, so every failure above leaves it in place.
  value.set_object(object);
}

void QelInterpretRuntime::convert_to(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int32_t tag,
                                     QelVariant& out) {
  code = 0;
  if (value.tag() == tag) {
    out = value;
    return;
  }
  switch (tag) {
    case QelVariant::tag_number: {
      double number = 0;
      to_number(code, stack, value, number);
      if (code == 0) out.assign_double(number);
      return;
    }
    case QelVariant::tag_integer: {
      int32_t integer = 0;
      to_int32(code, stack, value, integer);
      if (code == 0) out.set_int32(integer);
      return;
    }
    case QelVariant::tag_boolean: {
      bool boolean = false;
      to_boolean(code, stack, value, boolean);
      if (code == 0) out.set_boolean(boolean);
      return;
    }
    case QelVariant::tag_string: {
      QelDescStr text;
      to_string(code, stack, value, text);
      if (code == 0) out.assign_string(text);
      return;
    }
    default:
      QelError::clear_thread_description();
      code = QEL_SCRIPT_BAD_HEAP;
      return;
  }
}

void QelInterpretRuntime::convert_in_place(int32_t& code, QelInterpretStack& stack, QelVariant& value,
                                           int32_t tag) {
  code = 0;
  if (value.tag() == tag) return;
  QelIGCVariant converted(stack);
  convert_to(code, stack, value, tag, converted);
  // The original value survives a failed conversion.
  if (code == 0) value = converted;
}

void QelInterpretRuntime::new_object(int32_t& code, QelVariant& value) {
  code = 0;
  QelInterpretObject* object = new (std::nothrow) QelInterpretObject(*this);
  if (!object) {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
    return;
  }
  value.set_object(object);
}

void QelInterpretRuntime::store_object(QelVariant& value, QelScriptableObject* object, bool as_reference) {
  // Adopted before it is stored, so the collector already knows the object once the value refers
  // to it. With as_reference, a null object gives a reference without a base.
  adopt_object(object);
  if (as_reference)
    value.set_reference(object, SQelMemberName());
  else if (object)
    value.set_object(object);
  else
    value.set_null();
}

void QelInterpretRuntime::this_of_reference(int32_t& code, QelInterpretStack& stack, const QelVariant& reference,
                                            QelVariant& out) {
  code = 0;
  if (!reference.is_reference()) {
    stack.raise_error_code(code, QEL_SCRIPT_REFERENCE_ERROR);
    return;
  }
  QelScriptableObject* base = reference.reference().base;
  QelInterpretObject* ordinary = qel_object_cast<QelInterpretObject>(base);
  // For a call such as o.f() the base is o, which becomes this. For a plain f() the base is
  // missing or is the activation of a call, and the global object takes its place.
  if (!base || (ordinary && ordinary->is_activation())) {
    QelInterpreterInstance* instance = stack.instance();
    store_object(out, instance ? instance->get_global_object() : nullptr);
    return;
  }
  store_object(out, base);
}

// --- scope chain ---------------------------------------------------------------------

QelInterpretScopeChain::~QelInterpretScopeChain() {
  // m_rooted_in is kept apart from m_runtime because assign, move_from and bind change m_runtime
  // without registering anything. Unregistering must go to the runtime that really lists this
  // chain, or a dangling root would remain.
  if (m_rooted_in) m_rooted_in->set_root(this, false);
}

void QelInterpretScopeChain::set_instance(QelInterpreterInstance* instance) {
  // The old registration ends before the new one starts, so the chain is a root of at most one
  // runtime. A null instance leaves it unregistered.
  if (m_rooted_in) m_rooted_in->set_root(this, false);
  m_rooted_in = nullptr;
  m_instance = instance;
  m_runtime = instance ? &instance->runtime() : nullptr;
  if (m_runtime) {
    m_runtime->set_root(this, true);
    m_rooted_in = m_runtime;
  }
}

// The code is set only on failure and is not cleared here, so the caller must pass it in as 0. The
// same holds for push_adopted, pop and assign.
void QelInterpretScopeChain::push(int32_t& code, QelScriptableObject* object, bool is_variable_object) {
  try {
    m_scopes.push_back(object);
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
    return;
  }
  // Adoption follows the push, so an object that found no room in the chain is not adopted by this
  // call.
  if (m_runtime) m_runtime->adopt_object(object);
  if (is_variable_object) m_variable_index = static_cast<int32_t>(m_scopes.size()) - 1;
}

void QelInterpretScopeChain::push_adopted(int32_t& code, QelScriptableObject* object) {
  try {
    m_scopes.push_back(object);
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
  }
}

void QelInterpretScopeChain::pop(int32_t& code) {
  // The variable object and everything outside it stay put. With the variable object at index 1
  // and one scope at index 2, the first pop succeeds and the second fails.
  if (m_scopes.empty() || static_cast<int32_t>(m_scopes.size()) - 1 == m_variable_index) {
    QelError::clear_thread_description();
    code = QEL_SCRIPT_SCOPE_UNDERFLOW;
    return;
  }
  m_scopes.pop_back();
}

void QelInterpretScopeChain::get_variable_object(QelVariant& out) const {
  // The index is -1 until a variable object is pushed or taken over from another chain; out is
  // then cleared.
  if (m_variable_index < 0 || static_cast<size_t>(m_variable_index) >= m_scopes.size())
    out.clear();
  else
    out.set_object(m_scopes[static_cast<size_t>(m_variable_index)]);
}

void QelInterpretScopeChain::lookup(int32_t& code, const SQelMemberName& key, QelVariant& out, size_t count) {
  code = 0;
  // has_member needs the stack of an instance, so an unbound chain cannot look anything up.
  if (!m_instance) {
    QelError::clear_thread_description();
    code = QEL_SCRIPT_UNREACHABLE_STATE;
    return;
  }
  QelInterpretStack& stack = m_instance->stack();
  // Runs from the innermost permitted scope outwards. With three scopes and a count of 2 it tests
  // index 1, then 0, and skips the innermost one.
  for (size_t i = std::min(count, m_scopes.size()); i-- > 0;) {
    QelScriptableObject* scope = m_scopes[i];
    // (A plain object's own member is what has_member would find first.)
    if (scope && (plain_own_member(scope, key) || scope->has_member(key, stack, false))) {
      out.set_reference(scope, key);
      return;
    }
  }
  // Finding nothing is not an error yet. The key is kept in the reference, so that get_value can
  // name it in its message if the variable is read.
  out.set_reference(nullptr, key);
}

void QelInterpretScopeChain::assign(int32_t& code, const QelInterpretScopeChain& other) {
  if (this == &other) return;
  try {
    // The copy that can fail comes first, so index, runtime and instance change only once it has
    // succeeded. The root registration is not copied.
    m_scopes = other.m_scopes;
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    code = QEL_ERR_NO_MEMORY;
    return;
  }
  m_variable_index = other.m_variable_index;
  m_runtime = other.m_runtime;
  m_instance = other.m_instance;
}

void QelInterpretScopeChain::move_from(QelInterpretScopeChain& other) noexcept {
  if (this == &other) return;
  m_scopes = std::move(other.m_scopes);
  // A moved-from vector has unspecified contents, so it is emptied explicitly, to match the index
  // of -1 set below. Both chains keep their own root registration.
  other.m_scopes.clear();
  m_variable_index = other.m_variable_index;
  other.m_variable_index = -1;
  m_runtime = other.m_runtime;
  m_instance = other.m_instance;
}

void QelInterpretScopeChain::mark_roots(QelInterpretRuntime& runtime) {
  QelInterpretGarbageCollectorRoot::mark_roots(runtime);
  // Only chains registered through set_instance are marked this way; the scopes of a merely bound
  // copy have to be marked by its holder.
  for (QelScriptableObject* scope : m_scopes) runtime.mark_object(scope);
}
