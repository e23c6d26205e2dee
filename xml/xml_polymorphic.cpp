#include "xml/xml_polymorphic.h"

#include <memory>

#include "foundation/core/qel_error.h"
#include "xml/xml_config.h"

namespace {

const QelDescStr& class_attribute() {
  static const QelDescStr name = QEL_STR(u"class");
  return name;
}

// The flags of a nested collection, written beside its class when set:
// "QxConfig" alone would read back as the plain keyed collection.
const QelDescStr& automatic_keys_attribute() {
  static const QelDescStr name = QEL_STR(u"automatic_keys");
  return name;
}
const QelDescStr& keep_guids_attribute() {
  static const QelDescStr name = QEL_STR(u"keep_guids");
  return name;
}

int32_t write_collection_flags(XmlSerializer& serializer, XmlSerializer::Node* element, const QxConfig& collection) {
  int32_t result = QEL_OK;
  if (collection.has_automatic_keys()) result = serializer.write_bool(element, automatic_keys_attribute(), true, true);
  if (result == QEL_OK && collection.keeps_guids())
    result = serializer.write_bool(element, keep_guids_attribute(), true, true);
  return result;
}

// The collection the flags of the element ask for; absent flags are off.
wxObject* make_collection(XmlSerializer& serializer, const XmlSerializer::Node* element, int32_t& result) {
  bool automatic = false, keep_guids = false;
  result = serializer.read_bool(element, automatic_keys_attribute(), automatic, false);
  if (result == QEL_OK) result = serializer.read_bool(element, keep_guids_attribute(), keep_guids, false);
  if (result != QEL_OK) return nullptr;
  return new QxConfig(automatic, keep_guids);
}

int32_t not_recognised() {
  QelError::clear_thread_description();
  return QEL_ERR_BAD_FORMAT;
}

}  // namespace

int32_t write_polymorphic_object(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, IQxSerializableObject* object, bool force) {
  if (!object) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  const wxClassInfo* info = object->GetClassInfo();
  result = serializer.write_attribute(element, class_attribute(), QelDescStr(wxString(info->GetClassName())));
  if (const auto* collection = qel_object_cast<QxConfig>(object); result == QEL_OK && collection)
    result = write_collection_flags(serializer, element, *collection);
  if (result == QEL_OK) result = object->save(serializer, QelDescStr(), element, force);
  if (!element_name.is_empty()) serializer.end_element(element);
  return result;
}

namespace {

// The reading of both forms. held_while_loading: the new object replaces
// the held one before it loads, so that a failed load leaves it, with what
// it had read, in the holder; otherwise the holder changes only after a
// successful load.
int32_t read_object(QelSerializableSmartPtr<IQxSerializableObject>& holder, XmlSerializer& serializer,
                    const QelDescStr& element_name, XmlSerializer::Node* parent, const wxClassInfo* expected_base,
                    bool held_while_loading) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  QelDescStr class_name;
  if (result == QEL_OK) result = serializer.read_attribute(element, class_attribute(), class_name);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    holder.reset();
    return QEL_OK;
  }
  if (result != QEL_OK) return result;
  // The class is looked up and checked before anything is constructed.
  const wxClassInfo* info = wxClassInfo::FindClass(class_name.to_wx_string());
  // A collection saves its class as "QxConfig", which cannot be made by
  // name; it reads back as the collection its flags ask for (keyed without
  // GUIDs when they are absent), with its keys, GUIDs and objects.
  const bool collection = info == wxCLASSINFO(QxConfig);
  if (!info || (!info->IsDynamic() && !collection) || !expected_base || !info->IsKindOf(expected_base) ||
      !info->IsKindOf(wxCLASSINFO(IQxSerializableObject)))
    return not_recognised();
  std::unique_ptr<wxObject> created(collection ? make_collection(serializer, element, result) : info->CreateObject());
  if (result != QEL_OK) return result;
  IQxSerializableObject* object = qel_object_cast<IQxSerializableObject>(created.get());
  if (!object || !object->IsKindOf(expected_base)) return not_recognised();
  (void)created.release();
  QelSerializableSmartPtr<IQxSerializableObject> fresh(object);
  if (held_while_loading) holder = fresh;
  result = object->load(serializer, QelDescStr(), element);
  if (result >= QEL_ERR_FIRST) return result;
  holder = std::move(fresh);
  return result;
}

}  // namespace

int32_t create_serializable_from_xml(QelSerializableSmartPtr<IQxSerializableObject>& holder,
                                     XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, const wxClassInfo* expected_base) {
  return read_object(holder, serializer, element_name, parent, expected_base, false);
}

int32_t read_polymorphic_object(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name,
                                QelSerializableSmartPtr<IQxConfigurationObject>& holder,
                                const wxClassInfo* expected_base) {
  // Whatever the caller expects, what is made is a configuration object.
  const wxClassInfo* configuration = wxCLASSINFO(IQxConfigurationObject);
  const wxClassInfo* base = expected_base && expected_base->IsKindOf(configuration) ? expected_base : configuration;
  QelSerializableSmartPtr<IQxSerializableObject> read(holder.get());
  const int32_t result = read_object(read, serializer, element_name, parent, base, true);
  holder = static_cast<IQxConfigurationObject*>(read.get());
  return result;
}
