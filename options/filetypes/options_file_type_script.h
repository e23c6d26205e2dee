#pragma once
// The script class "UserFileType" (base "ConfigurationObject") of file
// types, and its constructor: UserFileType(key) makes an active file type
// with empty label and patterns of the document type with that key and
// that type's default options. Script errors (224): any other number of
// arguments, "UserFileType constructor accepts one and only one
// parameter"; a key no document type has (the empty one too), "unknown
// document type '$0'"; a folder kind of type, "UserFileType cannot be
// created for a collection comparison type (e.g. folders)". The new file
// type stays the constructed value when its type cannot be set.
#include <cstdint>

class QelInterpreterInstance;
class QelInterpretObject;

// Registers the class and its constructor on the instance (target: where
// the constructor goes, the global object when null); the first failing
// code. The application installs it with the configuration classes.
int32_t install_file_type_script_classes(QelInterpreterInstance& instance, QelInterpretObject* target);
