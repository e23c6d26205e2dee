#pragma once
// URLs in scripts: the class "URL" over the native URL objects (no copy is
// made), constructed from a text with an optional options object, with or
// without new:
//   new URL(text [, { no_mru: bool, read_only: bool, <URL fields> }])
// Members "path", "editable_path", "browser_path", "title" and
// "properties" (the plug-in's URL fields and the flags "auto_delete",
// "no_mru", "read_only" as they were when first read; the same object on
// every read); methods toString(), compose(relative), contains(url or
// text), is_target_folder(); the static URL.edit(a, b), which does nothing.
// Every script function that takes a URL also takes a text, converted as
// the constructor converts it (url_from_script_value).
#include <cstdint>

#include "foundation/core/qel_error.h"
#include "script/host/qel_type_description.h"
#include "script/qel_variant.h"
#include "vfs/vfs_object_model.h"

class QelInterpreterInstance;
class QelInterpretStack;

// Installs the class "URL" (and its constructor) and the global "VFS"
// (vfs/vfs_script_object.h) into the instance's global object, once per
// instance: a second call on an instance that has them returns 0 at once. The member tables of URLs and
// metadata objects are built once per process. The first failing code.
[[nodiscard]] QelError register_vfs_script_classes(QelInterpreterInstance& instance);

// The URL a script value names: a URL object itself; none (and 0) for
// undefined; any other value converted as by the constructor URL(value).
// The constructor's failure is the result (raised on the stack as a script
// error: the code is then QEL_SCRIPT_EXCEPTION).
[[nodiscard]] QelError url_from_script_value(QelInterpretStack& stack, const QelVariant& value, QxUrlPtr& out);

// The member type of records with a URL member (a QxUrlPtr at the
// member's address): reads give the URL object (null when empty), writes
// take what url_from_script_value takes (undefined empties it).
extern const SQelTypeDescription qx_type_url;
