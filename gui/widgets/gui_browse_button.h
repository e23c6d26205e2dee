#pragma once
// The browse button beside a location field: a menu button ("browse-16")
// put in place of a resource placeholder, whose drop-down menu offers the
// browse actions of every file-system plug-in (app/app_browse_commands.h),
// and the run of one browse action through its plug-in. Also the menus of
// command trees (documents/doc_actions_menu.h) as toolkit menus.
#include <wx/string.h>

#include <cstdint>

#include "app/app_browse_commands.h"
#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_object_model.h"

class vqMenuButton;
class wxMenu;
class wxWindow;

// A new menu (owned by the caller) of the tree's entries in their order:
// sub-menus, separators, check items and items with their 16-pixel images
// (the entry's image name, "icons/<name>.png" of the resources), enabled
// and checked as the entries say; "No action available" alone when the
// tree gives no item.
wxMenu* qx_make_command_menu(const QxCommandNode& tree);
// The menu of every plug-in's browse actions numbered from first (order
// base 1).
wxMenu* build_browse_menu(int32_t first, const SQxBrowseData& data);

// A menu button with the identifier and the browse menu in place of the
// placeholder of that resource name under parent; its container fitted to
// it. Throws QelError QEL_ERR_INCONSISTENT "could not create browse button
// control $0" (the placeholder's name) when the placeholder cannot take it.
vqMenuButton* create_browse_button(wxWindow* parent, const wxString& placeholder, int32_t id, int32_t first,
                                   const SQxBrowseData& data);
// The same with the identifier the resources give the name.
vqMenuButton* create_browse_button_by_name(wxWindow* parent, const wxString& placeholder, int32_t first,
                                           const SQxBrowseData& data);

// Runs browse action a: plug-in a / 2 of the registry browses for a folder
// (a odd) or a file, to save into unless must_exist, starting at the
// current URL or the start folder. A URL that comes back and differs from
// result replaces it (true); none leaves result as it was (false). An
// action without a plug-in browses nothing.
bool run_browse_choice(wxWindow* parent, IQxDCVFSUrl* current, QxUrlPtr& result, QxUrlPtr& start_folder,
                       int32_t action, const QelDescStr& wildcard, bool must_exist, int32_t* filter_index = nullptr);
