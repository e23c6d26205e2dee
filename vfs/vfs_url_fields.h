#pragma once
// The components of a URL value as the members of a plain script object:
// "scheme", "server", "port", "path", "query", "fragment", "password",
// "user". A URL made from an object takes the members it finds; a URL's
// properties are its components written into an object.
#include <cstdint>

#include "script/qel_scriptable.h"
#include "script/qel_stack.h"
#include "vfs/vfs_uri.h"

class QelIGCVariant;

// The member's value when it is present and defined (neither undefined nor
// empty); a member that cannot be read counts as absent.
bool read_defined_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name,
                         QelIGCVariant& value);
// The member converted to a string; false when absent, undefined or not
// convertible (out then stays).
bool read_text_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, QelDescStr& out);
// The same converted to a boolean or a 32-bit integer.
bool read_bool_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, bool& out);
bool read_int32_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, int32_t& out);

// Each member of the object that is present, defined and convertible (to a
// string; "port" to a 32-bit integer) replaces its component; the others
// stay. "password" and "user" replace the value's own credentials, which an
// object without them keeps. Never raises: a member that cannot be read or
// converted is skipped.
void url_fields_from_script_object(QelInterpretStack& stack, QelScriptableObject& object, VqUri& url_value);

// Every component as a string member of the object (the port as its text,
// user and password as the value holds them), all written even after a
// failure; the first failure code, or 0.
int32_t url_fields_to_script_object(QelInterpretStack& stack, const VqUri& url_value, QelScriptableObject& object);
