// Object and Object.prototype.
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"
#include "script/qel_script_scanner.h"

namespace {

// Provides the Object constructor and the methods that objects inherit from its prototype.
// object_method picks the operation by member id and works on any scriptable object through its
// virtual members; its longest branch, to_source, writes an object as a literal by asking each
// member value for its own toSource. Errors travel in code, and each step that may set it is
// checked before the next one runs. qel_install_object enters the class and its constructor row.
enum : int32_t {
  id_to_string = 0x63,
  id_to_source = 0x64,
  id_to_locale_string = 0x65,
  id_value_of = 0xD4,
  id_has_own_property = 0xD5,
  id_is_prototype_of = 0xD6,
  id_property_is_enumerable = 0xD7,
};

int32_t object_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool) {
  code = 0;
  QelIGCVariant value(stack, stack.get_argument(0, n));
  // A value that is null, undefined or empty leads to a new plain object; any other is converted,
  // and an object made from it is the result. The construct argument is unnamed, so Object(x) and
  // new Object(x) behave alike.
  if (!value.is_null() && !value.is_undefined() && !value.is_empty()) {
    stack.runtime()->to_object(code, stack, value);
    if (code) return code;
    result = value;
    return 0;
  }
  auto* object = new QelInterpretObject(*stack.runtime());
  object->set_prototype_field(qel_builtin_prototype(stack, QelRuntimeClass::object));
  result.set_object(object);
  return 0;
}

// Tells whether a name can stand unquoted in a literal. Units above 127 are accepted without a
// closer look, and a leading digit is not.
bool is_identifier(const std::u16string& name) {
  if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) return false;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
          c == u'$' || c > 127))
      return false;
  return true;
}

// "{a:1,'b c':2}": own enumerable members in member-map order, each value
// through its own toSource.
int32_t to_source(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack, QelVariant& result) {
  QelMemberNameList keys;
  self->enumerate_members(stack, keys, true, false);
  QelInterpretIterator::sort_keys(keys);
  std::u16string text = u"{";
  QelInterpretRuntime& runtime = *stack.runtime();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) text += u',';
    const SQelMemberName& key = keys[i];
    // An index needs neither quotes nor escapes.
    if (key.is_index()) {
      text += qel_units(key.to_text());
    } else {
      QelDescStr escaped;
      if (!encode_script_string_escapes(key.name(), escaped)) {
        QelError::clear_thread_description();
        return code = QEL_ERR_NO_MEMORY;
      }
      const std::u16string name = qel_units(key.name()), written = qel_units(escaped);
      // A name goes bare only when escaping left it unchanged, it has the form of an identifier
      // and it is no keyword. So a stays a, while b c and if are written as 'b c' and 'if'.
      if (written == name && is_identifier(name) && lookup_script_keyword(key.name()) < 0)
        text += name;
      else
        text += u"'" + written + u"'";
    }
    text += u':';
    QelIGCVariant value(stack);
    self->get_member_value(code, key, stack, value);
    if (code) return code;
    // Primitives are converted first, because toSource is looked up on an object: a number finds
    // it through its wrapper.
    runtime.to_object(code, stack, value);
    if (code) return code;
    QelIGCVariant method(stack);
    value.object()->get_member_value(code, runtime.key(QelRuntimeKey::to_source), stack, method);
    if (code) return code;
    QelIGCVariant piece(stack);
    if (method.object()) {
      method.object()->call(code, value.object(), 0, stack, piece, false);
      if (code) return code;
    }
    QelDescStr piece_text;
    runtime.to_string(code, stack, piece, piece_text);
    if (code) return code;
    text += qel_units(piece_text);
  }
  text += u'}';
  return result.string_result(qel_text(text));
}

int32_t object_method(int32_t& code, QelScriptableObject* self, int32_t n, QelInterpretStack& stack,
                      QelVariant& result, int32_t id, bool) {
  code = 0;
  switch (id) {
    case id_to_string:
    case id_to_locale_string:
      // The name comes from the object's class, so Math gives "[object Math]" and a regular
      // expression "[object RegExp]".
      return result.string_result(qel_text(u"[object " + qel_units(self->get_class_name()) + u"]"));
    case id_to_source: return to_source(code, self, stack, result);
    case id_value_of: stack.runtime()->store_object(result, self); return 0;
    case id_has_own_property:
    case id_property_is_enumerable: {
      QelDescStr name;
      qel_argument_string(code, stack, 0, n, name);
      if (code) return code;
      // Starts as false and is looked at for propertyIsEnumerable alone; hasOwnProperty needs just
      // the presence.
      bool enumerable = false;
      const bool has = self->has_member(SQelMemberName::from_text(name), stack, true, &enumerable);
      return result.boolean_result(has && (id == id_has_own_property || enumerable));
    }
    case id_is_prototype_of: {
      QelScriptableObject* object = stack.get_argument(0, n).object();
      if (!object) return result.boolean_result(false);
      // The walk starts at the argument's prototype, not at the argument, so an object does not
      // count as its own prototype. An argument that is no object has answered false already.
      for (QelScriptableObject* p = object->get_prototype(stack); p; p = p->get_prototype(stack))
        if (p == self) return result.boolean_result(true);
      return result.boolean_result(false);
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}


// The rows name QelScriptableObject, the type object_method takes as self, so the methods need no
// cast to a narrower class.
const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &object_method, nullptr, 0, {}, wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"toSource"), id_to_source, 0, &object_method, nullptr, 0, {}, wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"toLocaleString"), id_to_locale_string, 0, &object_method, nullptr, 0, {},
     wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"valueOf"), id_value_of, 0, &object_method, nullptr, 0, {}, wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"hasOwnProperty"), id_has_own_property, 0, &object_method, nullptr, 1, {},
     wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"isPrototypeOf"), id_is_prototype_of, 0, &object_method, nullptr, 1, {},
     wxCLASSINFO(QelScriptableObject)},
    {QEL_STR(u"propertyIsEnumerable"), id_property_is_enumerable, 0, &object_method, nullptr, 1, {},
     wxCLASSINFO(QelScriptableObject)},
};

}  // namespace

void qel_install_object(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::object) = {QEL_STR(u"Object"), QelDescStr(), wxCLASSINFO(QelInterpretObject),
                                              kPrototypeMembers, std::size(kPrototypeMembers)};
  tables.row_of(QelRuntimeClass::object) = {QEL_STR(u"Object"), 231, 0, &object_construct, &object_construct, 1,
                                            QEL_STR(u"Object")};
}
