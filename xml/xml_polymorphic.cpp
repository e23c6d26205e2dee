#include "xml/xml_polymorphic.h"

#include <memory>

#include "foundation/core/qel_error.h"
#include "xml/xml_config.h"

namespace {

const QelDescStr& class_attribute() {
  static const QelDescStr name = QEL_STR(u"class");
  return name;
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
  // name; it reads back as the plain collection (keyed, no GUID index: the
  // flags are not in the document, the keys, GUIDs and objects are).
  const bool collection = info == wxCLASSINFO(QxConfig);
  if (!info || (!info->IsDynamic() && !collection) || !expected_base || !info->IsKindOf(expected_base) ||
      !info->IsKindOf(wxCLASSINFO(IQxSerializableObject)))
    return not_recognised();
  std::unique_ptr<wxObject> created(collection ? new QxConfig() : info->CreateObject());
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
