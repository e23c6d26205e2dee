// The local file system's browsing: the system's file or folder chooser,
// its choice made into a local URL. The headless plug-in
// (vfs/local/vfs_local_fs.h) calls it through its browse hook, which
// register_local_file_system_browsing sets.
#pragma once

#include <wx/string.h>

#include <cstdint>

#include "vfs/vfs_object_model.h"

class wxWindow;

// The toolkit's two choosers, replaceable so that a test sees what a
// browse asks without a modal dialog.
struct SQxToolkitChoosers {
  // wxFileSelectorEx's arguments: the index the user ends on goes back
  // through filter_index.
  wxString (*file_selector)(const wxString& message, const wxString& default_path,
                            const wxString& default_file_name, int* filter_index, const wxString& wildcard,
                            int style, wxWindow* parent) = nullptr;
  // wxDirSelector's arguments.
  wxString (*dir_selector)(const wxString& message, const wxString& default_path, long style,
                           wxWindow* parent) = nullptr;
};

// wxFileSelectorEx and wxDirSelector.
SQxToolkitChoosers qx_system_choosers();
// The choosers browse_local uses from now on (the system's at start); the
// former ones.
SQxToolkitChoosers qx_set_toolkit_choosers(const SQxToolkitChoosers& choosers);
// The choosers in use (GUI thread).
const SQxToolkitChoosers& qx_toolkit_choosers();

// Shows one modal chooser. The start: with a current URL its path (for a
// file its last component is the proposed name and the rest the folder; for
// a folder the whole path is the folder), else a default folder URL's path
// without a name, else where the system decides. A file is chosen with the
// toolkit's default prompt, the caller's wildcard and filter index (written
// back), the save style with the overwrite question when for saving, else
// the open style that wants an existing file; a folder with "Please select
// a directory" and the default style. A non-empty answer becomes a local URL
// through the local plug-in's make_url (no flags: absolute, normalised, no
// trailing separator); a cancelled chooser gives an empty reference. Any
// URL's path serves as the start, local or not.
QxUrlPtr browse_local(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                      bool for_saving, const QelDescStr& wildcard, int32_t& filter_index);

// Makes browse_local the local plug-in's browse (the application does it at
// start-up, on the GUI thread).
void register_local_file_system_browsing();
