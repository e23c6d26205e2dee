#pragma once
// The user interface's resources: the five XRC files of the resource
// archive (ui.zip beside the program, reached as "<folder>/ui.zip#zip:"),
// loaded once into the toolkit's resource set.
#include <wx/string.h>

#include <cstdint>

#include "foundation/core/qel_error.h"

class wxXmlResource;

// The toolkit's archive file-system handler ("#zip:" locations), added once
// for the process.
void qx_add_archive_fs_handler();

// The files, in the order they load.
inline constexpr const char* kQxXrcFiles[5] = {"vqsccmerge-handwritten.xrc", "vqsccmerge.xrc", "vqscc_common.xrc",
                                               "FTP.xrc", "vqsccmerge-menus-toolbars.xrc"};

// Nothing when loaded is already true. Otherwise: every XRC handler, the
// archive file-system handler, no reloading of resources (flag 4), loaded
// true, then the five files from the location, in order, stopping at the
// first that does not load, which leaves loaded false. The archive is read
// whole first: a malformed one is its reader's error
// (app/app_resource_archive.h) and nothing loads; a file that does not load
// is QEL_ERR_NOT_FOUND "cannot load the resource file $0".
[[nodiscard]] QelError qx_load_xrc_resources(const wxString& location, bool& loaded, wxXmlResource* resources = nullptr);
// The same over the application's location (get_resources_location) and
// the program's own flag.
[[nodiscard]] QelError qx_load_xrc_resources();

// The identifier of an XRC name as the toolkit's resource system gives it
// (negative, the same for the same name).
int32_t qx_xrc_id_of(const QelDescStr& name);
// Makes qx_xrc_id_of the resolver of every command table's XRC names
// (documents/doc_document_type.h). The GUI start calls it once the
// toolkit's modules are up and before any table is built; false when a
// table had already given out identifiers of its own (those stay).
bool qx_register_xrc_ids();
