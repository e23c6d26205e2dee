#pragma once
// Configuration objects whose class is chosen at run time: cloning an object
// into a member of the same class, and reading a file that holds one object.
//
// A configuration-object file (the file types users exchange, for example)
// is an XML document whose root element "configuration-object" carries the
// attribute "version" (a signed integer) and holds one object in the
// polymorphic form of xml/xml_polymorphic.h: its wx class name in "class",
// its members in the same element.
#include <cstdint>
#include <functional>

#include <wx/object.h>

#include "foundation/core/qel_smart_ptr.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

// A new object of the source's class in target (the previous one released):
// a shallow copy of the source (transfer) when shallow, else a deep one
// (assign). A class that cannot be created by name throws QelError
// QEL_ERR_NOT_SUPPORTED; a copy that throws leaves target as it was.
void create_same_class_object(const IQxConfigurationObject& source,
                              QelSerializableSmartPtr<IQxConfigurationObject>& target, bool shallow);

// Called with the file's version before its object is read; it may rewrite
// the tree below the element "configuration-object". 0 goes on; a code from
// QEL_ERR_FIRST up ends the reading with that error.
using QxConfigurationFileVersionHook =
    std::function<int32_t(int32_t version, XmlSerializer& serializer, XmlSerializer::Node* element)>;

// Reads the file behind the URL (UTF-8 unless a byte-order mark says
// otherwise) and the object of its "configuration-object" into target. The
// element and its "version" must exist. True when an object of
// expected_class (or derived from it) was read. Otherwise false, with the
// error shown through options_show_error: the file's, the parser's or the
// object's code, or QEL_ERR_BAD_FORMAT "no object to load" (an element
// without "class") or "unexpected object type $0" (the class read); target
// then holds what the failed reading left in it.
bool read_configuration_object_file(IQxDCVFSUrl* url, const wxClassInfo* expected_class,
                                    QelSerializableSmartPtr<IQxConfigurationObject>& target,
                                    const QxConfigurationFileVersionHook& version_hook = {});

// Writes the object into the file behind the URL (created or replaced):
// the root "configuration-object" with the object in the polymorphic form
// and "version". Throws the QelError of a failure.
void write_configuration_object_file(IQxDCVFSUrl* url, IQxConfigurationObject& object, int32_t version);
