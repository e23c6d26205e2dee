#pragma once
// The script classes of serialisable and configuration objects, installed
// together by one registration:
// - "SerializableObject" (base "Object"): toString and as_xml give the
//   object's XML text (the element "object", members equal to their
//   defaults left out); set_xml(text) reloads the object from a text.
// - "ConfigurationObject" (base "SerializableObject"): clone() gives a
//   writable copy (down through its sub-records), transfer(other) and
//   set(other) assign another configuration object into this one,
//   equal(other) compares with it.
// The application installs them into every thread's interpreter; the
// keyed collection class "Configuration" joins the same registration.
#include <cstdint>

class QelInterpreterInstance;
class QelInterpretObject;

// Registers the classes' prototypes on the instance (target: where the
// registration's globals go, the global object when null); the first
// failing code.
int32_t install_serialization_classes(QelInterpreterInstance& instance, QelInterpretObject* target);
