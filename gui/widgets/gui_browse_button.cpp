/*
 * Builds native menus from command trees, puts a button with such a menu into a dialog
 * placeholder, and runs a chosen browse action. Browse commands become a QxCommandNode tree, then
 * SQxMenu entries, then wxMenu items, nested submenus by recursion. Handling a choice is a
 * separate step: the caller passes its action number to run_browse_choice, which asks a file
 * system plugin for a URL.
 */
#include "gui/widgets/gui_browse_button.h"

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_menu_button.h"

namespace {

void append_entries(wxMenu& menu, const SQxMenu& entries) {
  for (const SQxMenuEntry& entry : entries.entries) {
    if (entry.kind == SQxMenuEntry::Kind::separator) {
      menu.AppendSeparator();
      continue;
    }
    const int id = entry.id == -1 ? wxID_ANY : entry.id;
    // A submenu entry takes only its text from here on; its id, help, bitmap and enabled flag are
    // not used. The parent menu owns the submenu once it is appended.
    if (entry.submenu) {
      auto* submenu = new wxMenu;
      append_entries(*submenu, *entry.submenu);
      menu.AppendSubMenu(submenu, entry.text.to_wx_string());
      continue;
    }
    const wxItemKind kind = entry.kind == SQxMenuEntry::Kind::check   ? wxITEM_CHECK
                            : entry.kind == SQxMenuEntry::Kind::radio ? wxITEM_RADIO
                                                                      : wxITEM_NORMAL;
    auto* item = new wxMenuItem(&menu, id, entry.text.to_wx_string(), entry.help.to_wx_string(), kind);
    // The bitmap has to be set before Append to show on every platform; the enabled and checked
    // states follow once the item is in the menu.
    if (kind == wxITEM_NORMAL && !entry.bitmap.is_empty()) {
      const wxBitmap bitmap = load_resource_bitmap(entry.bitmap.to_wx_string());
      if (bitmap.IsOk()) item->SetBitmap(bitmap);
    }
    menu.Append(item);
    // An entry with id -1 stays greyed even when marked enabled.
    item->Enable(entry.enabled && entry.id != -1);
    if (kind == wxITEM_CHECK) item->Check(entry.checked);
  }
}

}  // namespace

// The caller owns the returned menu until it hands it on.
wxMenu* qx_make_command_menu(const QxCommandNode& tree) {
  SQxMenu entries;
  build_actions_menu(tree, false, entries);
  auto* menu = new wxMenu;
  append_entries(*menu, entries);
  return menu;
}

wxMenu* build_browse_menu(int32_t first, const SQxBrowseData& data) {
  QxCommandNode tree;
  qx_add_browse_commands(tree, first, data, 1.0);
  return qx_make_command_menu(tree);
}

vqMenuButton* create_browse_button(wxWindow* parent, const wxString& placeholder, int32_t id, int32_t first,
                                   const SQxBrowseData& data) {
  const wxBitmap bitmap = load_resource_bitmap(wxS("browse-16"));
  auto* button = new vqMenuButton(parent, id, bitmap, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  wxASCII_STR(wxButtonNameStr));
  button->SetMenu(build_browse_menu(first, data));
  if (!attach_to_placeholder(parent, placeholder, button)) {
    // The button is already a child of parent, so it goes through Destroy.
    button->Destroy();
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"could not create browse button control $0"), QelDescStr(placeholder));
  }
  if (wxWindow* container = button->GetParent()) {
    container->Fit();
    container->SetMinSize(button->GetBestSize());
  }
  button->SetId(id);
  return button;
}

vqMenuButton* create_browse_button_by_name(wxWindow* parent, const wxString& placeholder, int32_t first,
                                           const SQxBrowseData& data) {
  return create_browse_button(parent, placeholder, wxXmlResource::GetXRCID(placeholder), first, data);
}

bool run_browse_choice(wxWindow* parent, IQxDCVFSUrl* current, QxUrlPtr& result, QxUrlPtr& start_folder,
                       int32_t action, const QelDescStr& wildcard, bool must_exist, int32_t* filter_index) {
  // The action packs two values: 5 gives registration 2 with the odd flag true, 4 the same
  // registration with it false.
  IQxDCFileSystemPlugin* plugin = qx_plugin_of_registration(action / 2);
  if (!plugin) return false;
  int32_t unused_index = 0;
  const QxUrlPtr chosen = plugin->browse(parent, current, start_folder.get(), action % 2 == 1, !must_exist, wildcard,
                                         filter_index ? *filter_index : unused_index);
  // Compares pointers, not URL contents: false means cancelled or the same object, and result
  // stays untouched.
  if (!chosen || chosen.get() == result.get()) return false;
  result = chosen;
  return true;
}
