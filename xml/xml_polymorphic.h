#pragma once
// Polymorphic members: an object stored as an element that carries the
// object's wx class name in the attribute "class", followed by the object's
// own members in the same element; reading creates an object of that class
// by name and lets it read itself.
//
// A class name read from a document is looked up first and must name a
// creatable class derived from the expected base before anything is
// constructed: no other registered class (a window, a timer) is ever made
// from a file's or the clipboard's text.
#include <cstdint>

#include <wx/object.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_smart_ptr.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

// A null object writes nothing and answers 0. Otherwise the element is
// begun below parent (empty name: parent itself), its "class" gets the
// object's wx class name (always written) and the object saves its members
// into that element; the element is ended. 0 or the first QelError code.
int32_t write_polymorphic_object(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, IQxSerializableObject* object, bool force);

// Opens the element (empty name: parent itself) and reads its "class". When
// the element or the attribute is absent, the held object is released, the
// holder emptied and the result is 0. A class name that no creatable class
// derived from expected_base carries gives QEL_ERR_BAD_FORMAT with the
// thread's description cleared, and nothing is constructed ("QxConfig", the
// class every collection saves, gives the collection its "automatic_keys"
// and "keep_guids" attributes ask for, written beside the class only when
// set). Otherwise a new
// object of that class loads itself from the element; when the load
// succeeds it replaces the held object (the old one released) and the
// result is 0, else the holder keeps what it held and the load's code is
// the result. Other failures of the element give their codes.
int32_t create_serializable_from_xml(QelSerializableSmartPtr<IQxSerializableObject>& holder,
                                     XmlSerializer& serializer, const QelDescStr& element_name,
                                     XmlSerializer::Node* parent, const wxClassInfo* expected_base);

// The same for a holder of T: the expected base is T.
template <class T>
int32_t create_serializable_from_xml(QelSerializableSmartPtr<T>& holder, XmlSerializer& serializer,
                                     const QelDescStr& element_name, XmlSerializer::Node* parent) {
  QelSerializableSmartPtr<IQxSerializableObject> read(holder.get());
  const int32_t result = create_serializable_from_xml(read, serializer, element_name, parent, wxCLASSINFO(T));
  // A load may answer a success code other than 0; the new object is held
  // then too.
  if (!qel_is_error(result)) holder = static_cast<T*>(read.get());
  return result;
}

// The options model's reading of a polymorphic configuration member: the
// same with the configuration objects as the expected base, except that the
// new object replaces the held one (the old one released) before it loads,
// so that a failed load leaves it, with the members it had read, in the
// holder, as every record keeps what it read before a failure. An absent
// element or "class" empties the holder and answers 0; a class that is no
// creatable configuration class gives QEL_ERR_BAD_FORMAT and leaves the
// holder as it was. With an expected base (a configuration class), only
// that class or one derived from it is made; any other class is refused
// the same way (typed collections read their items so).
int32_t read_polymorphic_object(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name,
                                QelSerializableSmartPtr<IQxConfigurationObject>& holder,
                                const wxClassInfo* expected_base = nullptr);
