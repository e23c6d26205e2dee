/*
 * Brings menu labels, toolbar tips and the accelerator table into line with the commands' default
 * shortcuts and the user's own keys. Menus and tools are first flattened into maps by command
 * identifier. The update then takes an entry out of its map once it has received a shortcut, so
 * whatever remains at the end has none and loses its old one. Keys without a menu item to carry
 * them go to the accelerator table.
 */
#include "gui/main/gui_command_registry.h"

#include <wx/accel.h>
#include <wx/aui/auibar.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

#include <new>

#include "app/app_application_services.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_app_records.h"
#include "options/settings/options_client_configuration.h"

// Walks sub-menus recursively and records their leaves, not the entry that opens a sub-menu. Items
// are added to what the map already holds; when an identifier occurs twice, the later item
// replaces the earlier.
void collect_menu_items(wxMenu* menu, std::map<int32_t, wxMenuItem*>& items) {
  if (!menu) return;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (wxMenu* sub = item->GetSubMenu()) collect_menu_items(sub, items);
    else if (!item->IsSeparator()) items[item->GetId()] = item;
  }
}

void collect_menu_items(wxMenuBar* bar, std::map<int32_t, wxMenuItem*>& items) {
  if (!bar) return;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) collect_menu_items(bar->GetMenu(i), items);
}

namespace {

// Builds each path on the way down: prefix "File", separator "/" and a sub-menu "Export" holding
// "Text" give "File/Export/Text". The menu must not be null.
void collect_paths(wxMenu* menu, const wxString& prefix, std::map<int32_t, wxString>& paths,
                   const wxString& separator) {
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    const wxString path = prefix + separator + item->GetItemLabelText();
    if (wxMenu* sub = item->GetSubMenu()) collect_paths(sub, path, paths, separator);
    else paths[item->GetId()] = path;
  }
}

void set_tool_help(const SAuiToolBarItemInToolBar& tool, const wxString& help) {
  if (!tool.item) return;
  tool.item->SetShortHelp(help);
  if (tool.toolbar) tool.toolbar->Refresh(false);
}

}  // namespace

void collect_menu_paths(wxMenuBar* bar, std::map<int32_t, wxString>& paths, const wxString& separator) {
  if (!bar) return;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) collect_paths(bar->GetMenu(i), bar->GetMenuLabel(i), paths, separator);
}

// The comparison depends on order: the same pairs in another sequence count as different. Checking
// the counts first keeps the second iterator within its list.
bool shortcut_lists_equal(const CQELList<SQxBivaneShortcut>& one, const CQELList<SQxBivaneShortcut>& other) {
  if (one.count() != other.count()) return false;
  auto a = one.begin();
  auto b = other.begin();
  for (uint32_t i = 0; i < one.count(); ++i, ++a, ++b) {
    if (!((*a).macro_name == (*b).macro_name) || !((*a).keys == (*b).keys)) return false;
  }
  return true;
}

// Everything from the first " (" on counts as the old shortcut, so repeated updates replace it
// instead of piling up. "Save (Ctrl+S)" with "Ctrl+K" becomes "Save (Ctrl+K)", and with an empty
// shortcut "Save".
wxString get_short_help_with_shortcut(const wxString& short_help, const wxString& shortcut) {
  const int cut = short_help.Find(wxS(" ("));
  wxString base = cut == wxNOT_FOUND ? short_help : short_help.Left(static_cast<size_t>(cut));
  base.Trim(true);
  if (shortcut.empty()) return base;
  return wxString::Format(wxS("%s (%s)"), base, shortcut);
}

// Empties both maps, so pass copies if they are needed afterwards. A bad shortcut throws midway:
// items handled before it keep their new shortcuts, the leftovers are not cleared and the table is
// not replaced.
void fnUpdateMenuAcceletators(std::map<int32_t, wxMenuItem*>& menu_items,
                              std::map<int32_t, SAuiToolBarItemInToolBar>& tools,
                              const std::vector<const QxDocumentCommandTable*>& dictionaries,
                              const CQELList<SQxBivaneShortcut>& overrides,
                              const QxMacroIdsByName* names_to_ids, wxAcceleratorTable* table,
                              const std::vector<wxAcceleratorEntry>* extra_entries) {
  // 1.
  std::vector<wxAcceleratorEntry> entries;
  if (table) {
    // An estimate, not a limit: a command with two shortcuts yields two entries, and the vector
    // can still grow.
    size_t room = overrides.count() + (extra_entries ? extra_entries->size() : 0);
    for (const QxDocumentCommandTable* dictionary : dictionaries)
      if (dictionary) room += dictionary->size();
    try {
      entries.reserve(room);
    } catch (const std::bad_alloc&) {
      throw QelError(QEL_ERR_NO_MEMORY);
    }
  }
  // 2. The user's keys, the later pair of a key winning.
  std::map<wxString, int32_t> user_keys;
  for (const SQxBivaneShortcut& pair : overrides) {
    // A key whose name is empty or unknown keeps -1 but still enters user_keys. That is enough to
    // take the key away from a command that has it by default.
    int32_t id = -1;
    if (!pair.macro_name.is_empty()) {
      bool found = false;
      // The first dictionary that knows the name wins, and the macro names are asked only when
      // none does.
      for (const QxDocumentCommandTable* dictionary : dictionaries) {
        const int32_t named = dictionary ? dictionary->find_id_by_name(pair.macro_name) : -1;
        if (named != -1) {
          id = named;
          found = true;
          break;
        }
      }
      if (!found && names_to_ids) {
        const auto macro = names_to_ids->find(pair.macro_name);
        if (macro != names_to_ids->end()) id = macro->second;
      }
    }
    // Keys are compared later as exact text, so a user's key displaces a default only when both
    // are spelled alike.
    user_keys[pair.keys.to_wx_string()] = id;
  }
  // 5.
  const auto apply = [&](const wxString& text, int32_t id) {
    wxAcceleratorEntry entry;
    // FromString parses what follows a tab, as in a menu label, so the bare shortcut gets one in
    // front.
    if (!entry.FromString(wxS("\t") + text))
      throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"bad shortcut string $0 in fnUpdateMenuAcceletators"), QelDescStr(text));
    entry.Set(entry.GetFlags(), entry.GetKeyCode(), id);
    const auto tool = tools.find(id);
    if (tool != tools.end()) {
      // The tool's item must not be null here, since its current help is read before set_tool_help
      // can check it.
      set_tool_help(tool->second, get_short_help_with_shortcut(tool->second.item->GetShortHelp(), entry.ToString()));
      tools.erase(tool);
    }
    const auto item = menu_items.find(id);
    if (item != menu_items.end()) {
      item->second->SetAccel(&entry);
      // Removing the item makes its first shortcut the one shown. With "Ctrl+C;Ctrl+Insert" the
      // menu item takes Ctrl+C, and Ctrl+Insert finds no item and goes to the table, or nowhere
      // when there is no table.
      menu_items.erase(item);
    } else if (table) {
      entries.push_back(entry);
    }
  };
  // 3.
  for (const QxDocumentCommandTable* dictionary : dictionaries) {
    if (!dictionary) continue;
    for (const SQxDocumentCommand& command : dictionary->commands()) {
      wxStringTokenizer parts(command.shortcut.to_wx_string(), wxS(";"), wxTOKEN_STRTOK);
      while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        if (!part.empty() && user_keys.find(part) == user_keys.end()) apply(part, command.id);
      }
    }
  }
  // 4.
  for (const auto& [text, id] : user_keys) apply(text, id);
  // 6.
  if (table && extra_entries) entries.insert(entries.end(), extra_entries->begin(), extra_entries->end());
  // 7.
  for (auto& [id, item] : menu_items) item->SetAccel(nullptr);
  menu_items.clear();
  for (auto& [id, tool] : tools)
    if (tool.item) set_tool_help(tool, get_short_help_with_shortcut(tool.item->GetShortHelp(), wxString()));
  tools.clear();
  // 8.
  if (table) *table = wxAcceleratorTable(static_cast<int>(entries.size()), entries.data());
}

// Works on copies of the caller's items and tools, because the update empties the maps it is
// given.
void qx_update_accelerators(SQxAcceleratorUpdate& update) {
  std::map<int32_t, wxMenuItem*> items;
  if (update.items)
    for (const auto& [id, item] : *update.items) items[id] = item;
  std::map<int32_t, SAuiToolBarItemInToolBar> tools;
  if (update.tools)
    for (const SAuiToolBarItemInToolBar& tool : *update.tools)
      if (tool.item && tool.item->GetId() != -1) tools[tool.item->GetId()] = tool;  // as collect_tools
  // The order sets precedence: window commands come first, both when a name is looked up and when
  // several shortcuts compete for one menu item. Null tables are skipped later.
  const std::vector<const QxDocumentCommandTable*> dictionaries = {update.window_commands, update.macro_commands,
                                                                    update.type_commands, update.common_commands};
  // Stands in when there are no services or no configuration, so the default shortcuts apply
  // unchanged. It must outlive the call because overrides may refer to it.
  CQELList<SQxBivaneShortcut> none;
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  QxClientConfiguration* configuration = services ? services->get_client_configuration() : nullptr;
  const CQELList<SQxBivaneShortcut>& overrides = configuration ? configuration->app_options().shortcuts : none;
  fnUpdateMenuAcceletators(items, tools, dictionaries, overrides, update.macro_names, update.table, nullptr);
}
