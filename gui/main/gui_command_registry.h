#pragma once
// The command registry's window side: the walks over menus that the key
// bindings need, the tooltip text with its shortcut, and the accelerator
// rebuild (fnUpdateMenuAcceletators), which applies the commands' default
// shortcuts and the user's own to the menu items, the toolbar tooltips and
// an accelerator table. The dictionaries are QxDocumentCommandTable
// (documents/doc_document_type.h): the main window's, the macros', a
// document type's and the common document commands.
#include <wx/string.h>

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "gui/coordinators/gui_coordinator.h"

class QxDocumentCommandTable;
class wxAcceleratorEntry;
class wxAcceleratorTable;
class wxMenu;
class wxMenuBar;
class wxMenuItem;
struct SQxBivaneShortcut;

// Every item that is neither a separator nor a submenu holder, under its
// identifier, submenus walked; a later item of an identifier replaces an
// earlier one.
void collect_menu_items(wxMenuBar* bar, std::map<int32_t, wxMenuItem*>& items);
void collect_menu_items(wxMenu* menu, std::map<int32_t, wxMenuItem*>& items);
// Each item's path: its top menu's label, then the separator and the label
// text of each level (without mnemonics and accelerator).
void collect_menu_paths(wxMenuBar* bar, std::map<int32_t, wxString>& paths, const wxString& separator);

// Two shortcut settings are equal when they hold the same pairs in the same
// order.
bool shortcut_lists_equal(const CQELList<SQxBivaneShortcut>& one, const CQELList<SQxBivaneShortcut>& other);

// The short help up to its first " (", trailing blanks cut; with a
// shortcut, "%s (%s)" of that and the shortcut.
wxString get_short_help_with_shortcut(const wxString& short_help, const wxString& shortcut);

// Applies the shortcuts, in this order: the dictionaries' defaults (in list
// order, each text of a command's ";"-separated list that the user did not
// take), then the user's pairs (a pair whose name no dictionary and no
// macro knows binds its key to -1, which nothing answers). A command's
// first applied shortcut is shown by its menu item and its tool's tooltip;
// its further ones, and those of commands without an item, go to the table
// (when given), followed by the extra entries. Items and tools left without
// a shortcut lose it. The maps are consumed. Throws QelError
// QEL_ERR_BAD_FORMAT "bad shortcut string $0 in fnUpdateMenuAcceletators"
// for a text the toolkit does not read (what was done stays, the table is
// not set) and QEL_ERR_NO_MEMORY when the table's entries find no room.
void fnUpdateMenuAcceletators(std::map<int32_t, wxMenuItem*>& menu_items,
                              std::map<int32_t, SAuiToolBarItemInToolBar>& tools,
                              const std::vector<const QxDocumentCommandTable*>& dictionaries,
                              const CQELList<SQxBivaneShortcut>& overrides,
                              const QxMacroIdsByName* names_to_ids, wxAcceleratorTable* table,
                              const std::vector<wxAcceleratorEntry>* extra_entries);

// The coordinators' accelerator update (qx_set_accelerator_update_hook):
// the update's lists handed to fnUpdateMenuAcceletators with the
// application's shortcuts setting.
void qx_update_accelerators(SQxAcceleratorUpdate& update);
