/*
 * Implements a sample record and its sub-record as configuration objects and exposes them to
 * scripts. Saving writes members as children of an XML element, and loading reads them back with
 * the same names and defaults, so a value left out because it was the default returns as that
 * default. The member tables describe the same fields by name, offset and type, and the record
 * passes saving, loading, comparing and assigning on to its sub-record. The script functions at
 * the end create records and collections, and install_sample_records registers them with an
 * interpreter.
 */
#include "tools/xml_sample_records.h"

#include <iterator>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "xml/xml_config.h"

// The wxWidgets class table creates these objects by name through their default constructors, so
// both classes must keep one.
wxIMPLEMENT_DYNAMIC_CLASS(SSampleSubRecord, IQxConfigurationObject);
wxIMPLEMENT_DYNAMIC_CLASS(SSampleRecord, IQxConfigurationObject);

namespace {

// One source for the default name, shared by the constructor, save and load. The static is built
// on the first call, so it does not depend on the initialization order of other files.
const QelDescStr& default_name() {
  static const QelDescStr name = QEL_STR(u"sample");
  return name;
}

// Ends the element only if it was given a name, and passes the result through, so that a save
// whose writes failed still closes what it opened and reports the first error.
int32_t close_element(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* element,
            int32_t result) {
  if (!element_name.is_empty()) serializer.end_element(element);
  return result;
}

// Names here match the XML names used in save and load; a new member needs a row here as well as a
// line in save, load, is_equal and assign.
const SQelTypeMember kSubRows[] = {
    {QEL_STR(u"depth"), QEL_MEMBER_OFFSET(SSampleSubRecord, depth), &qel_type_int32},
    {QEL_STR(u"label"), QEL_MEMBER_OFFSET(SSampleSubRecord, label), &qel_type_string},
};
const SQelTypeDescription kSubType = {nullptr, nullptr, nullptr, kSubRows, std::size(kSubRows)};

// The type in each row must fit the field's storage: enabled is a uint8_t described as a boolean,
// and sub is a QxSubRecord described by the record member type.
const SQelTypeMember kRows[] = {
    {QEL_STR(u"colour"), QEL_MEMBER_OFFSET(SSampleRecord, colour), &qel_type_colour},
    {QEL_STR(u"count"), QEL_MEMBER_OFFSET(SSampleRecord, count), &qel_type_int32},
    {QEL_STR(u"enabled"), QEL_MEMBER_OFFSET(SSampleRecord, enabled), &qel_type_bool},
    {QEL_STR(u"encoding"), QEL_MEMBER_OFFSET(SSampleRecord, encoding), &qel_type_encoding},
    {QEL_STR(u"name"), QEL_MEMBER_OFFSET(SSampleRecord, name), &qel_type_string},
    {QEL_STR(u"sub"), QEL_MEMBER_OFFSET(SSampleRecord, sub), &qx_type_record_member},
};
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows, std::size(kRows)};

}  // namespace

// --- SSampleSubRecord ------------------------------------------------------------------

QelDescStr SSampleSubRecord::get_class_name() const { return QEL_STR(u"SampleSubRecord"); }

// These values must agree with has_defaults, which lets save leave the element out, and with the
// defaults given to the readers in load.
void SSampleSubRecord::set_defaults() {
  depth = 0;
  label = QelDescStr();
}

int32_t SSampleSubRecord::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                               bool force) {
  // With an empty element name the members are written even when all are defaults; the shortcut is
  // for a named element only.
  if (!force && has_defaults() && !element_name.is_empty()) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  result = serializer.write_int(element, QEL_STR(u"depth"), depth, force, 0);
  // Each step runs only if the one before succeeded, so result keeps the first failing code.
  if (result == QEL_OK) result = serializer.write_string(element, QEL_STR(u"label"), label, force, QelDescStr());
  return close_element(serializer, element_name, element, result);
}

int32_t SSampleSubRecord::load(XmlSerializer& serializer, const QelDescStr& element_name,
                               XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  // Both values are read into locals and stored only once both reads have succeeded, so a failed
  // load leaves the sub-record as it was.
  int32_t new_depth = depth;
  QelDescStr new_label = label;
  result = serializer.read_int(element, QEL_STR(u"depth"), new_depth, 0);
  if (result == QEL_OK) result = serializer.read_string(element, QEL_STR(u"label"), new_label, QelDescStr());
  if (result != QEL_OK) return result;
  depth = new_depth;
  label = new_label;
  return QEL_OK;
}

const SQelTypeDescription* SSampleSubRecord::get_member_table() const { return &kSubType; }

bool SSampleSubRecord::is_equal(const IQxConfigurationObject& other) const {
  const SSampleSubRecord& o = require_class<SSampleSubRecord>(other);
  return depth == o.depth && label.compare(o.label) == 0;
}

void SSampleSubRecord::assign(const IQxConfigurationObject& source) {
  const SSampleSubRecord& o = require_class<SSampleSubRecord>(source);
  if (&o == this) return;
  depth = o.depth;
  label = o.label;
}

// --- SSampleRecord ---------------------------------------------------------------------

SSampleRecord::SSampleRecord()
    : name(default_name()), colour(default_colour()), encoding(QelEncoding::utf8), sub(new SSampleSubRecord) {}

QelDescStr SSampleRecord::get_class_name() const { return QEL_STR(u"SampleRecord"); }

int32_t SSampleRecord::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                            bool force) {
  // Unlike the sub-record there is no shortcut for defaults: the element is begun even when every
  // member has its default.
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  result = serializer.write_string(element, QEL_STR(u"name"), name, force, default_name());
  if (result == QEL_OK) result = serializer.write_int(element, QEL_STR(u"count"), count, force, 3);
  if (result == QEL_OK) result = serializer.write_bool(element, QEL_STR(u"enabled"), enabled != 0, force, true);
  if (result == QEL_OK) result = serializer.write_colour(element, QEL_STR(u"colour"), colour, force, default_colour());
  // write_encoding is given neither force nor the default, so the test for leaving out UTF-8 is
  // made here.
  if (result == QEL_OK && (force || encoding != QelEncoding::utf8))
    result = serializer.write_encoding(element, QEL_STR(u"encoding"), encoding, 0);
  if (result == QEL_OK) result = sub->save(serializer, QEL_STR(u"sub"), element, force);
  return close_element(serializer, element_name, element, result);
}

int32_t SSampleRecord::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  // read_bool fills a bool while enabled is a uint8_t, so the value goes through a local and is
  // stored as 0 or 1 only after a successful read.
  bool flag = enabled != 0;
  result = serializer.read_string(element, QEL_STR(u"name"), name, default_name());
  if (result == QEL_OK) result = serializer.read_int(element, QEL_STR(u"count"), count, 3);
  if (result == QEL_OK) result = serializer.read_bool(element, QEL_STR(u"enabled"), flag, true);
  if (result == QEL_OK) enabled = flag ? 1 : 0;
  if (result == QEL_OK) result = serializer.read_colour(element, QEL_STR(u"colour"), colour, default_colour());
  if (result == QEL_OK) result = serializer.read_encoding(element, QEL_STR(u"encoding"), encoding, QelEncoding::utf8);
  if (result == QEL_OK) {
    result = sub->load(serializer, QEL_STR(u"sub"), element);
    // save writes no sub element when the sub-record has its defaults, so this code is taken as
    // absence, not failure: the thread's error description is cleared and the old depth and label
    // are replaced by 0 and empty text.
    if (result == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      sub->set_defaults();
      result = QEL_OK;
    }
  }
  return result;
}

const SQelTypeDescription* SSampleRecord::get_member_table() const { return &kType; }

bool SSampleRecord::is_equivalent(const IQxConfigurationObject& other, int32_t mode) const {
  const SSampleRecord& o = require_class<SSampleRecord>(other);
  // is_equal calls back with mode 1, so mode 1 must do its own comparing; sending it to is_equal
  // as well would recurse without end.
  if (mode != 1) return is_equal(o);
  return name.compare(o.name) == 0 && count == o.count && enabled == o.enabled && encoding == o.encoding &&
         sub->is_equal(*o.sub);
}

bool SSampleRecord::is_equal(const IQxConfigurationObject& other) const {
  const SSampleRecord& o = require_class<SSampleRecord>(other);
  // Two new records of which one gets another colour are equivalent in mode 1, but not equal here.
  return is_equivalent(o, 1) && colour == o.colour;
}

void SSampleRecord::assign(const IQxConfigurationObject& source) {
  const SSampleRecord& o = require_class<SSampleRecord>(source);
  if (&o == this) return;
  name = o.name;
  count = o.count;
  enabled = o.enabled;
  colour = o.colour;
  encoding = o.encoding;
  // Copies depth and label, so each record keeps its own sub-record and a later change to one does
  // not show in the other.
  sub->assign(*o.sub);
}

// --- script classes --------------------------------------------------------------------

namespace {

int32_t sample_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  stack.runtime()->store_object(result, record.get());
  return 0;
}

int32_t set_read_only_function(int32_t& code, QelScriptableObject*, int32_t argument_count,
                               QelInterpretStack& stack, QelVariant& result, int32_t, bool) {
  code = 0;
  // The cast gives null for an object of another class, which becomes a script type error; code
  // then carries the error back to the caller.
  auto* object = qel_object_cast<IQxConfigurationObject>(stack.get_argument(0, argument_count).object());
  if (!object) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected ConfigurationObject"));
    return code;
  }
  bool flag = false, recursive = false;
  stack.runtime()->to_boolean(code, stack, stack.get_argument(1, argument_count), flag);
  if (code) return code;
  stack.runtime()->to_boolean(code, stack, stack.get_argument(2, argument_count), recursive);
  if (code) return code;
  object->set_read_only(flag, recursive);
  result.reset();
  return 0;
}

// SampleConfiguration(automatic keys, keep GUIDs, untyped): a new collection
// of sample records (or of classes derived from it); untyped, a plain one.
int32_t configuration_constructor(int32_t& code, QelScriptableObject*, int32_t argument_count,
                                  QelInterpretStack& stack, QelVariant& result, int32_t, bool) {
  code = 0;
  bool automatic = false, keep_guids = false, untyped = false;
  // The three flags are converted in argument order, and a failing conversion returns before a
  // collection is created.
  stack.runtime()->to_boolean(code, stack, stack.get_argument(0, argument_count), automatic);
  if (code) return code;
  stack.runtime()->to_boolean(code, stack, stack.get_argument(1, argument_count), keep_guids);
  if (code) return code;
  stack.runtime()->to_boolean(code, stack, stack.get_argument(2, argument_count), untyped);
  if (code) return code;
  QelSerializableSmartPtr<QxConfig> collection(
      untyped ? new QxConfig(automatic, keep_guids)
              : new QxConstrainedConfig<SSampleRecord>(false, automatic, keep_guids));
  stack.runtime()->store_object(result, collection.get());
  return 0;
}

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"SampleRecord"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"SampleSubRecord"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// The two constructors fill both function slots, while set_read_only has only the first. The 3
// matches the arguments 0 to 2 that those functions read.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"SampleRecord"), 0, 0, &sample_constructor, &sample_constructor, 0, QEL_STR(u"SampleRecord")},
    {QEL_STR(u"set_read_only"), 0, 0, &set_read_only_function, nullptr, 3},
    {QEL_STR(u"SampleConfiguration"), 0, 0, &configuration_constructor, &configuration_constructor, 3},
};

}  // namespace

int32_t install_sample_records(QelInterpreterInstance& instance, QelInterpretObject* target) {
  // The registration is a local, but the tables it points to are static and outlive the call.
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}
