// The built-in type descriptions of native fields: booleans, tri-states,
// strings, integers of every width, colours, dates, encodings and line
// delimiters.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include <wx/datetime.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_codecs.h"
#include "script/builtins/qel_builtin_date.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/host/qel_type_description.h"
#include "script/qel_script_errors.h"

namespace {

// --- numbers ------------------------------------------------------------------------

// ToNumber, then truncation modulo 2^32: the bits of ToInt32 and ToUint32.
bool wrapped_bits(int32_t& code, QelInterpretStack& stack, const QelVariant& value, uint32_t& out) {
  double number = 0;
  code = 0;
  stack.runtime()->to_number(code, stack, value, number);
  if (code) return false;
  out = qel_number_to_uint32_wrapped(number);
  return true;
}

// Narrow fields wrap instead of saturating: 300 stored in an int8 or uint8 field becomes 44, and
// 200 in an int8 field becomes -56. -1 becomes 255 in a uint8 field. A value that fails to convert
// leaves the field as it was.
template <class T>
int32_t set_integer(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  uint32_t bits = 0;
  if (!wrapped_bits(code, stack, value, bits)) return code;
  // The low bits of the 32-bit value, as the field's type reads them.
  *static_cast<T*>(address) = static_cast<T>(bits);
  return 0;
}

template <class T>
int32_t get_integer(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  // A double holds each value of the integer types used below exactly, so a uint32 field with
  // 4294967295 reads back as that positive number.
  return out.number_result(static_cast<double>(*static_cast<const T*>(address)));
}

// --- booleans, tri-states, strings ----------------------------------------------------

int32_t set_bool(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  bool flag = false;
  stack.runtime()->to_boolean(code, stack, value, flag);
  // The field is one byte wide and is written only as 0 or 1, while get_bool reads any nonzero
  // byte as true.
  if (!code) *static_cast<uint8_t*>(address) = flag ? 1 : 0;
  return code;
}

int32_t get_bool(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  return out.boolean_result(*static_cast<const uint8_t*>(address) != 0);
}

int32_t set_tristate(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  // This test has to come before the boolean conversion, which knows only true and false and would
  // lose the third state. The field is an int32_t: 0 for false, 1 for true, 2 for undefined.
  if (value.is_undefined()) {
    *static_cast<int32_t*>(address) = 2;
    return 0;
  }
  int32_t code = 0;
  bool flag = false;
  stack.runtime()->to_boolean(code, stack, value, flag);
  if (!code) *static_cast<int32_t*>(address) = flag ? 1 : 0;
  return code;
}

int32_t get_tristate(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  out.set_tristate(*static_cast<const int32_t*>(address));
  return 0;
}

int32_t set_string(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  // The text is converted into a local first, so a failed conversion leaves the field's old string
  // in place.
  if (!code) *static_cast<QelDescStr*>(address) = text;
  return code;
}

int32_t get_string(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  return out.string_result(*static_cast<const QelDescStr*>(address));
}

// --- colours --------------------------------------------------------------------------

int32_t set_colour(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return code;
  QelColour colour;
  // Parsing into a local keeps the field unchanged when the text is no colour; the script then
  // gets a syntax error that quotes the text.
  if (colour.parse(text).code() != QEL_OK) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_SYNTAX_ERROR, QEL_STR(u"bad color string $0"), text);
    return code;
  }
  *static_cast<QelColour*>(address) = colour;
  return 0;
}

// Undefined clears the field to zero bytes, which relies on QelColour staying a plain record that
// may be overwritten bytewise. Null is not undefined, so it goes through set_colour like other
// values and has to parse as a colour.
int32_t set_optional_colour(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                            const QelDescStr& path) {
  if (value.is_undefined()) {
    std::memset(address, 0, sizeof(QelColour));
    return 0;
  }
  return set_colour(stack, address, value, record, path);
}

int32_t get_colour(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  return out.string_result(static_cast<const QelColour*>(address)->to_string());
}

// --- dates ----------------------------------------------------------------------------

const SQelScriptMemberEntry* date_constructor_row(QelInterpretStack& stack) {
  // Finds the Date row by the runtime's class name among the rows that have a constructor. A null
  // result means the tables hold no such row, which set_date reports as an unreachable state.
  const QelBuiltinTables& tables = qel_builtin_tables();
  const QelDescStr& date = stack.runtime()->class_name(QelRuntimeClass::date);
  for (const SQelScriptMemberEntry& row : tables.rows)
    if (row.construct && row.class_name == date) return &row;
  return nullptr;
}

int32_t set_date(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelJavaScriptDate* date = nullptr;
  // Declared outside the branch because date may point into the object it holds, and that object
  // must live until its time is copied into the field. When the value already is a Date, the
  // holder stays unused.
  QelIGCVariant made(stack);
  if (!value.get_object_of_class(date)) {
    // Whatever the Date constructor accepts under new.
    const SQelScriptMemberEntry* row = date_constructor_row(stack);
    if (!row) {
      QelError::clear_thread_description();
      return QEL_SCRIPT_UNREACHABLE_STATE;
    }
    QelVariant empty;
    call_native_with_three_arguments(code, row->construct, row->call_id, nullptr, stack, made, true, value, empty,
                                     empty);
    if (code) return code;
    // The constructor can report success and still leave something that is not a Date, so the
    // result is checked before date is used.
    if (!made.get_object_of_class(date)) {
      QelError::clear_thread_description();
      return QEL_SCRIPT_UNREACHABLE_STATE;
    }
  }
  *static_cast<wxDateTime*>(address) = date->date_time();
  return 0;
}

// Builds a new Date on each read. The script gets a copy of the time, so changing that Date does
// not alter the native field until it is assigned back through set_date.
int32_t get_date(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  QelJavaScriptDate* date = new (std::nothrow) QelJavaScriptDate(*stack.runtime());
  int32_t code = 0;
  if (!date) return qel_out_of_memory(code);
  // The new object goes into the result before the prototype lookup, so it already has an owner
  // when more runtime code runs.
  stack.runtime()->store_object(out, date);
  if (QelScriptableObject* prototype = qel_builtin_prototype(stack, QelRuntimeClass::date))
    date->set_prototype_field(prototype);
  const wxDateTime& value = *static_cast<const wxDateTime*>(address);
  // An unset wxDateTime has to become NaN here, because wxDateTime::GetValue asserts on an invalid
  // date. The inner GetValue gives a wxLongLong of milliseconds since 1970, the outer one its
  // native integer.
  date->set_time_value(value.IsValid() ? static_cast<double>(value.GetValue().GetValue()) : std::nan(""));
  return 0;
}

// --- encodings and line delimiters ----------------------------------------------------------

int32_t set_encoding(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return code;
  uint32_t& field = *static_cast<uint32_t*>(address);
  // Names are US-ASCII and compared in upper case; any other character
  // names no encoding.
  field = text.is_empty() ? QelEncoding::unspecified : QelMbcsTool::find_encoding_by_name(text);
  // The field has already been assigned at this point, so an unknown name leaves it unspecified as
  // well as raising the error. Empty text also gives unspecified, but is accepted as a deliberate
  // choice.
  if (field == QelEncoding::unspecified && !text.is_empty())
    stack.raise_error_with_parameters(code, QEL_SCRIPT_SYNTAX_ERROR, QEL_STR(u"bad encoding string '$0'"), text);
  return code;
}

int32_t get_encoding(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  const uint32_t encoding = *static_cast<const uint32_t*>(address);
  // Unspecified reads as empty text, which set_encoding turns back into unspecified, so reading
  // and writing back keeps the field.
  if (encoding == QelEncoding::unspecified) return out.string_result(QelDescStr(u"", 0));
  const std::string name = QelMbcsTool::get_encoding_name(encoding);
  return out.string_result(QelDescStr(name.c_str(), static_cast<int64_t>(name.size()), QelEncoding::us_ascii));
}

// The position in this table is the stored value, so the order must not change. The loop in the
// setter and the range check in the getter both use its length, 5.
const char16_t* const kLineDelimiterNames[] = {u"", u"dos", u"macos", u"unix", u"ebcdic"};

int32_t set_line_delimiter(QelInterpretStack& stack, void* address, const QelVariant& value, void*,
                           const QelDescStr&) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return code;
  // Text outside the table is stored as not_known without a script error, unlike a bad encoding
  // name. The text "unix" stops the loop at k = 3 and stores 3; empty text stores 0.
  uint32_t kind = QelLineDelimiter::not_known;
  for (uint32_t k = 0; k < 5; ++k) {
    if (text.compare(QelDescStr(kLineDelimiterNames[k])) == 0) {
      kind = k;
      break;
    }
  }
  *static_cast<uint32_t*>(address) = kind;
  return 0;
}

int32_t get_line_delimiter(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  const uint32_t kind = *static_cast<const uint32_t*>(address);
  // The range check guards the table index: a field value of 5 or more reads as "unknown". That
  // word is not in the table, so writing it back stores not_known.
  return out.string_result(kind < 5 ? QelDescStr(kLineDelimiterNames[kind]) : QEL_STR(u"unknown"));
}

}  // namespace

// Each description pairs a setter with a getter that cast the untyped address without a check, so
// the field must have exactly the expected type: one byte for bool, int32_t for tristate, uint32_t
// for encoding and line delimiter, wxDateTime for date.
const SQelTypeDescription qel_type_bool = {&set_bool, &get_bool};
const SQelTypeDescription qel_type_tristate = {&set_tristate, &get_tristate};
const SQelTypeDescription qel_type_string = {&set_string, &get_string};
const SQelTypeDescription qel_type_int8 = {&set_integer<int8_t>, &get_integer<int8_t>};
const SQelTypeDescription qel_type_int16 = {&set_integer<int16_t>, &get_integer<int16_t>};
const SQelTypeDescription qel_type_int32 = {&set_integer<int32_t>, &get_integer<int32_t>};
const SQelTypeDescription qel_type_uint8 = {&set_integer<uint8_t>, &get_integer<uint8_t>};
const SQelTypeDescription qel_type_uint16 = {&set_integer<uint16_t>, &get_integer<uint16_t>};
const SQelTypeDescription qel_type_uint32 = {&set_integer<uint32_t>, &get_integer<uint32_t>};
// Both long types describe 32-bit fields, whatever width the platform gives the C++ type long.
const SQelTypeDescription qel_type_long = {&set_integer<int32_t>, &get_integer<int32_t>};
const SQelTypeDescription qel_type_ulong = {&set_integer<uint32_t>, &get_integer<uint32_t>};
const SQelTypeDescription qel_type_colour = {&set_colour, &get_colour};
// Only writing differs from a plain colour; a field cleared by undefined is read through the same
// getter.
const SQelTypeDescription qel_type_optional_colour = {&set_optional_colour, &get_colour};
const SQelTypeDescription qel_type_date = {&set_date, &get_date};
const SQelTypeDescription qel_type_encoding = {&set_encoding, &get_encoding};
const SQelTypeDescription qel_type_line_delimiter = {&set_line_delimiter, &get_line_delimiter};
