#include "xml/xml_serializable.h"

#include "foundation/core/qel_error.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "xml/xml_config.h"

wxIMPLEMENT_ABSTRACT_CLASS(IQxSerializableObject, QelInterpreter::StructuredObject);
wxIMPLEMENT_ABSTRACT_CLASS(IQxConfigurationObject, IQxSerializableObject);

namespace {

const QelDescStr& read_only_message() {
  static const QelDescStr message = QEL_STR(u"trying to modify read-only object");
  return message;
}

}  // namespace

// --- IQxSerializableObject ------------------------------------------------------------

IQxSerializableObject::IQxSerializableObject() {
  set_record(nullptr, nullptr);
  set_prototype_field(nullptr);
  set_gc_flags(static_cast<uint8_t>(gc_flags() & ~0x0Fu));
}

QelDescStr IQxSerializableObject::get_class_name() const { return QEL_STR(u"SerializableObject"); }

void IQxSerializableObject::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  if (code == 0) {
    if (m_runtime == &runtime) return;
    // Seen by another runtime without the first one's release: that one
    // keeps its reference until it lets go.
    m_runtime = &runtime;
    add_reference();
    set_record(get_record(), get_member_table());
    if (!prototype()) {
      if (QelInterpreterInstance* instance = get_thread_interpreter()) {
        QelVariant found;
        instance->get_global(found, get_class_name(), true);
        if (found.object()) set_prototype_field(found.object());
      }
    }
    return;
  }
  if (code == 1) {
    // Without a recorded runtime no reference was taken.
    if (!m_runtime) return;
    m_runtime = nullptr;
    // The prototype belongs to the runtime that lets go; the next one
    // that sees the object gives its own.
    set_prototype_field(nullptr);
    release();
  }
}

// --- IQxConfigurationObject ----------------------------------------------------------

QelDescStr IQxConfigurationObject::get_class_name() const { return QEL_STR(u"ConfigurationObject"); }

void IQxConfigurationObject::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                            const QelVariant& value) {
  if (m_read_only) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, read_only_message());
    return;
  }
  IQxSerializableObject::put_own_member(code, key, stack, value);
}

void IQxConfigurationObject::set_read_only(bool flag, bool recursive) {
  const uint8_t stored = flag ? 1 : 0;
  if (m_read_only == stored) return;
  m_read_only = stored;
  if (!recursive) return;
  const SQelTypeDescription* table = get_member_table();
  void* record = get_record();
  if (!table || !record) return;
  // Members of other types with a getter are read through the thread's
  // interpreter when it has one: a custom getter may answer a
  // configuration object too.
  QelInterpreterInstance* instance = find_thread_interpreter();
  for_each_member(record, *table, [&](const SQelTypeResolution& member) {
    if (member.storage_missing || !member.type) return true;
    if (member.type == &qx_type_record_member) {
      if (IQxConfigurationObject* sub = static_cast<QxSubRecordBase*>(member.address)->object())
        sub->set_read_only(flag, true);
    } else if (instance && member.type->getter && member.leaf) {
      QelInterpretStack& stack = instance->stack();
      QelIGCVariant value(stack);
      const bool had_exception = !stack.pending_exception().is_empty();
      int32_t status = 0;
      try {
        status = member.type->getter(stack, member.address, value, member.container, member.path);
      } catch (const QelError&) {
        status = QEL_ERR_FIRST;
      }
      if (status) {
        if (!had_exception) stack.clear_exception();
      } else if (IQxConfigurationObject* sub = qel_object_cast<IQxConfigurationObject>(value.object())) {
        if (sub != this) sub->set_read_only(flag, true);
      }
    }
    return true;
  });
}

bool IQxConfigurationObject::is_equivalent(const IQxConfigurationObject&, int32_t) const { return false; }

void IQxConfigurationObject::throw_wrong_class() {
  QelError::clear_thread_description();
  throw QelError(QEL_ERR_TYPE);
}

QelSerializableSmartPtr<IQxConfigurationObject> IQxConfigurationObject::clone(const IQxConfigurationObject& object,
                                                                              bool by_transfer) {
  // A collection cannot be made by class name: its copy constructor copies
  // names, flags, item class and entries.
  if (const QxConfig* collection = qel_object_cast<QxConfig>(const_cast<IQxConfigurationObject*>(&object)))
    return QelSerializableSmartPtr<IQxConfigurationObject>(new QxConfig(*collection));
  wxClassInfo* info = object.GetClassInfo();
  wxObject* created = info && info->IsDynamic() ? info->CreateObject() : nullptr;
  IQxConfigurationObject* copy = qel_object_cast<IQxConfigurationObject>(created);
  if (!copy) {
    delete created;
    const QelDescStr name = info ? QelDescStr(wxString(info->GetClassName())) : QEL_STR(u"?");
    throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"$0 cannot be cloned"), name);
  }
  QelSerializableSmartPtr<IQxConfigurationObject> result(copy);
  if (by_transfer)
    result->transfer(object);
  else
    result->assign(object);
  return result;
}

// --- record members --------------------------------------------------------------------

namespace {

int32_t get_record_member(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  IQxConfigurationObject* object = static_cast<QxSubRecordBase*>(address)->object();
  // The object is rooted in the collector like every object value; seen by
  // scripts, it holds a reference of its own.
  stack.runtime()->store_object(out, object);
  return 0;
}

int32_t set_record_member(QelInterpretStack& stack, void* address, const QelVariant& value, void*,
                          const QelDescStr&) {
  int32_t code = 0;
  IQxConfigurationObject* source = qel_object_cast<IQxConfigurationObject>(value.object());
  IQxConfigurationObject* target = static_cast<QxSubRecordBase*>(address)->object();
  // Without a sub-object there is nothing to assign into: the write fails
  // rather than vanish.
  if (!source || !target) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  if (target == source) return 0;
  // A collection member takes only a collection.
  if (qel_object_cast<QxConfig>(target) && !qel_object_cast<QxConfig>(source)) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  if (target->is_read_only()) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, read_only_message());
    return code;
  }
  target->assign(*source);
  return 0;
}

}  // namespace

const SQelTypeDescription qx_type_record_member = {&set_record_member, &get_record_member};
