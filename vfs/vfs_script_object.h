#pragma once
// The global "VFS" of scripts: files of any file system reached by URL
// (a URL object or a text, as the URL constructor takes it).
//   load_text(url, encoding, detect = true, at_most, info)  -> text
//   save_text(url, text, encoding, bom = true, open_mode = 19)
//   dir(url, pattern)                 -> Array of metadata objects
//   stat(url)                         -> metadata object, read afresh
//   attrib(url, mask = 0, values = 0)
//   set_dates(url, access, modification, creation)   (Dates or undefined)
//   rename(from, to, overwrite = false)
//   unlink(url, recursive = false)
//   copy_file(from, to, mode = "create-only", keep_metadata = false)
//     modes "create-only", "delete-n-recreate", "open-existing",
//     "open-always"; anything else raises Error "invalid value '$0'"
//   mkdir(url, open_mode = 64, recursive = true)
//   get_temporary_file_name()         -> path of a new empty file
//   get_temporary_file_url(suffix), get_temporary_dir_url(suffix) -> URL
// and the open modes kRead ... kAutoAbort and attribute bits
// kFileAttrReadWrite ... kFileAttrUnixModesMultiplier as numbers.
//
// Every function converts all its arguments in order first; the first
// conversion that fails is what the call raises, and then no file is
// touched. An encoding is a name ("" unspecified; undefined the system's
// ANSI code page; an unknown name raises SyntaxError "bad encoding string
// '$0'"). A failed file operation is raised as an Error (TypeError for
// QEL_ERR_TYPE) with its message. Operations that wait do so through the
// interpreter's user interface: without one a listing that has not ended
// answers QEL_ERR_NO_USER_INTERFACE.
#include <cstdint>

class QelInterpreterInstance;

// Defines the global "VFS" in the instance, once per instance (0 at once
// when it is there). The first failing code.
[[nodiscard]] int32_t install_vfs_script_object(QelInterpreterInstance& instance);
