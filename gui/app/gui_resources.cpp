/*
 * Loads the user interface's XRC files and ties XRC names to the toolkit's identifiers. The
 * overload without arguments finds the application's location and passes on with a process-wide
 * flag, so a second call after success does nothing. Handlers are set up before any file is
 * loaded, since both parsing and archive paths depend on them.
 */
#include "gui/app/gui_resources.h"

#include <vector>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include "app/app_resource_archive.h"
#include "documents/doc_app.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_registry.h"

void qx_add_archive_fs_handler() {
  static bool added = false;
  if (added) return;
  added = true;
  // The file system takes ownership of the handler, so it is not deleted here.
  wxFileSystem::AddHandler(new wxArchiveFSHandler);
}

QelError qx_load_xrc_resources(const wxString& location, bool& loaded, wxXmlResource* resources) {
  if (loaded) return QelError(QEL_OK);
  wxXmlResource* xrc = resources ? resources : wxXmlResource::Get();
  xrc->InitAllHandlers();
  qx_add_archive_fs_handler();
  xrc->SetFlags(xrc->GetFlags() | wxXRC_NO_RELOADING);
  std::vector<wxString> entries;
  // A failure here returns with loaded still false, so a later call tries again.
  const QelError read = qx_read_resource_archive(qx_resource_archive_path(location), entries);
  if (qel_is_error(read.code())) return read;
  loaded = true;
  for (const char* file : kQxXrcFiles) {
    // Joined without a separator, so location must already end in its archive prefix, as in
    // "<folder>/ui.zip#zip:".
    const wxString path = location + file;
    bool ok = false;
    {
      wxLogNull quiet;  // the error below says which file
      ok = xrc->Load(path);
    }
    if (!ok) {
      loaded = false;
      return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"cannot load the resource file $0"), QelDescStr(path));
    }
  }
  return QelError(QEL_OK);
}

QelError qx_load_xrc_resources() {
  static bool loaded = false;
  QxApp* app = get_file_system_application();
  if (!app) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no application to find the resources"));
  return qx_load_xrc_resources(app->get_resources_location().to_wx_string(), loaded);
}

int32_t qx_xrc_id_of(const QelDescStr& name) { return wxXmlResource::GetXRCID(name.to_wx_string()); }

bool qx_register_xrc_ids() { return qx_set_xrc_id_resolver(qx_xrc_id_of) == 0; }
