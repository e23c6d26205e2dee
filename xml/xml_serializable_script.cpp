/*
 * Gives scripts the XML text, copying, assignment and comparison of native records.
 * install_serialization_classes hands the interpreter two method tables together with the
 * Configuration class; each table row leads to one of two handlers, which cast the script's this
 * object to its native class and then act on the method id. XML text passes through a serializer
 * made for that one call, so no document is kept between calls. Wrong arguments and read-only
 * targets are raised on the script stack, while failures of saving, parsing or loading leave the
 * handlers as a thrown QelError.
 */
#include "xml/xml_serializable_script.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

namespace {

// One numbering serves both handlers: 1 to 3 belong to serializable_method, 4 to 7 to
// configuration_method. A new method needs a table row and a case, since an id without a case ends
// in QEL_SCRIPT_UNREACHABLE_STATE.
enum MethodId : int32_t { id_to_string = 1, id_as_xml, id_set_xml, id_clone, id_transfer, id_set, id_equal };

// Saving and loading share this element name, which lets a text from as_xml be given back to
// set_xml.
const QelDescStr& object_element() {
  static const QelDescStr name = QEL_STR(u"object");
  return name;
}

// Codes below QEL_ERR_FIRST count as success and are dropped.
void throw_if_error(int32_t code) {
  if (code >= QEL_ERR_FIRST) throw QelError(code);
}

// The object's XML text: the element "object", not forced.
QelDescStr xml_text_of(IQxSerializableObject& object) {
  XmlSerializer serializer;
  throw_if_error(object.save(serializer, object_element(), nullptr, false));
  return serializer.to_text();
}

// Parses the text and reloads the object from its element "object". A
// configuration object whose class can be created by name reads into a
// copy of itself, which is assigned back only once the whole load has
// succeeded: a text that fails half-way changes nothing.
void reload_from_text(IQxSerializableObject& object, const QelDescStr& text) {
  XmlSerializer serializer;
  QelError::clear_thread_description();
  throw_if_error(serializer.load_text(text));
  auto* configuration = qel_object_cast<IQxConfigurationObject>(&object);
  wxClassInfo* info = object.GetClassInfo();
  // QxConfig is tested separately because clone copies it by its constructor and does not need a
  // class that can be created by name.
  if (configuration && ((info && info->IsDynamic()) || qel_object_cast<QxConfig>(&object))) {
    QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(*configuration);
    throw_if_error(copy->load(serializer, object_element(), nullptr));
    // Assigning back, instead of replacing the object, keeps its identity for the scripts and
    // records that hold it.
    configuration->assign(*copy);
    return;
  }
  throw_if_error(object.load(serializer, object_element(), nullptr));
}

int32_t raise_read_only(int32_t& code, QelInterpretStack& stack) {
  stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"trying to modify read-only object"));
  return code;
}

int32_t serializable_method(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                            QelInterpretStack& stack, QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // The function object has checked the class of this already.
  IQxSerializableObject* object = qel_object_cast<IQxSerializableObject>(self);
  if (!object) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  switch (member_id) {
    case id_to_string:
    case id_as_xml: return result.string_result(qel_utf16(xml_text_of(*object)));
    case id_set_xml: {
      QelIGCVariant argument(stack, stack.get_argument(0, argument_count));
      QelDescStr text;
      stack.runtime()->to_string(code, stack, argument, text);
      if (code) return code;
      auto* configuration = qel_object_cast<IQxConfigurationObject>(object);
      // The reload does not pass through put_own_member, so the read-only flag is tested here. The
      // test follows the conversion: an argument that cannot become a string reports that failure
      // even on a read-only object.
      if (configuration && configuration->is_read_only()) return raise_read_only(code, stack);
      reload_from_text(*object, text);
      result.reset();
      return 0;
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

int32_t configuration_method(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                             QelInterpretStack& stack, QelVariant& result, int32_t member_id, bool) {
  code = 0;
  IQxConfigurationObject* object = qel_object_cast<IQxConfigurationObject>(self);
  if (!object) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  // Clone takes no argument, so it is handled before the check that demands a ConfigurationObject
  // as the first one.
  if (member_id == id_clone) {
    QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(*object);
    // The copy is writable, also where its own assignment kept a flag of
    // the source: the walk is made whatever the copy's flag was.
    copy->set_read_only(true, false);
    // set_read_only returns at once when the flag does not change. For a copy whose flag is 0, the
    // call above makes it 1 without a walk, and this one takes it from 1 to 0 and so visits the
    // sub-records.
    copy->set_read_only(false, true);
    // The local pointer drops its reference on return, so the copy is stored in the result while
    // that reference is still held.
    stack.runtime()->store_object(result, copy.get());
    return 0;
  }
  IQxConfigurationObject* other = qel_object_cast<IQxConfigurationObject>(stack.get_argument(0, argument_count).object());
  if (!other) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected ConfigurationObject"));
    return code;
  }
  switch (member_id) {
    case id_transfer:
    case id_set:
      // The flag is tested before the self-assignment shortcut, so a read-only object refuses even
      // itself as the source.
      if (object->is_read_only()) return raise_read_only(code, stack);
      if (other != object) object->assign(*other);
      result.reset();
      return 0;
    case id_equal: return result.boolean_result(object->is_equal(*other));
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

const SQelScriptMemberEntry kSerializableMethods[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &serializable_method, nullptr, 0, QelDescStr(),
     wxCLASSINFO(IQxSerializableObject)},
    {QEL_STR(u"as_xml"), id_as_xml, 0, &serializable_method, nullptr, 0, QelDescStr(),
     wxCLASSINFO(IQxSerializableObject)},
    {QEL_STR(u"set_xml"), id_set_xml, 0, &serializable_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(IQxSerializableObject)},
};

const SQelScriptMemberEntry kConfigurationMethods[] = {
    {QEL_STR(u"clone"), id_clone, 0, &configuration_method, nullptr, 0, QelDescStr(),
     wxCLASSINFO(IQxConfigurationObject)},
    {QEL_STR(u"transfer"), id_transfer, 0, &configuration_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(IQxConfigurationObject)},
    {QEL_STR(u"set"), id_set, 0, &configuration_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(IQxConfigurationObject)},
    {QEL_STR(u"equal"), id_equal, 0, &configuration_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(IQxConfigurationObject)},
};


}  // namespace

int32_t install_serialization_classes(QelInterpreterInstance& instance, QelInterpretObject* target) {
  // Built on the first call and reused by later ones; the registration below only points at this
  // array.
  static const QelScriptClassDescriptor classes[] = {
      {QEL_STR(u"SerializableObject"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kSerializableMethods,
       std::size(kSerializableMethods)},
      {QEL_STR(u"ConfigurationObject"), QEL_STR(u"SerializableObject"), wxCLASSINFO(QelInterpretObject),
       kConfigurationMethods, std::size(kConfigurationMethods)},
      qx_configuration_script_class(),
  };
  const SQelScriptRegistration registration{nullptr, 0, classes, std::size(classes)};
  return instance.register_classes(registration, target);
}
