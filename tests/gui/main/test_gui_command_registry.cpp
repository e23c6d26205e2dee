// The command registry's window side over small menus and tables: the menu
// walks, the tooltip text, the equality of shortcut settings, and the
// rebuild's rules (list order of the dictionaries, macros by name, several
// defaults of one command, a bad default text).
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/menu.h>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/main/gui_command_registry.h"
#include "options/records/options_app_records.h"

namespace {

// Builds wxMenu objects and command tables in memory, calls the registry's free functions on them
// and reads the outcome back from maps, texts and menu items, without a frame. Small helpers turn
// literals into command entries and shortcut pairs and render an item's accelerator as text. The
// walk and text tests check plain results, while the rebuild test runs several rebuilds over the
// same menu items, so each set of accelerators it reads is what the latest rebuild left there.
SQxDocumentCommand entry(int32_t id, const char16_t* name, const char16_t* shortcut) {
  SQxDocumentCommand c;
  c.id = id;
  c.name = QelDescStr(name);
  c.shortcut = QelDescStr(shortcut);
  return c;
}

// Keeps the order and any duplicates of the literal list, which matters because
// shortcut_lists_equal compares in order.
CQELList<SQxBivaneShortcut> pairs(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list) {
  CQELList<SQxBivaneShortcut> out;
  for (const auto& [name, keys] : list) {
    SQxBivaneShortcut pair;
    pair.macro_name = QelDescStr(name);
    pair.keys = QelDescStr(keys);
    out.push_back(pair);
  }
  return out;
}

// GetAccel hands over a newly allocated entry, so the unique_ptr has to free it. An item without
// an accelerator gives null, turned here into an empty string.
wxString accel_of(wxMenuItem* item) {
  std::unique_ptr<wxAcceleratorEntry> entry(item->GetAccel());
  return entry ? entry->ToString() : wxString();
}

TEST(CommandRegistryWalks, ItemsAndPathsOfAMenuBar) {
  wxMenuBar bar;
  auto* file = new wxMenu;
  file->Append(101, "&Open\tCtrl+O");
  file->AppendSeparator();
  auto* recent = new wxMenu;
  recent->Append(102, "&First");
  file->AppendSubMenu(recent, "&Recent");
  auto* edit = new wxMenu;
  edit->Append(101, "Open &again");  // a later item of the identifier wins
  bar.Append(file, "&File");
  bar.Append(edit, "&Edit");
  std::map<int32_t, wxMenuItem*> items;
  collect_menu_items(&bar, items);
  // Three labelled items share two identifiers, 101 twice and 102 once. The separator and the item
  // that opens the submenu must add no entry.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[101]->GetItemLabelText(), "Open again");
  std::map<int32_t, wxString> paths;
  collect_menu_paths(&bar, paths, " / ");
  // The title from the menu bar keeps its ampersand, while the labels below it lose theirs.
  EXPECT_EQ(paths[102], "&File / Recent / First");
  EXPECT_EQ(paths[101], "&Edit / Open again");
}

TEST(CommandRegistryTexts, TooltipsAndShortcutLists) {
  struct Case {
    const char* help;
    const char* shortcut;
    const char* expected;
  } cases[] = {
      {"Next difference", "F7", "Next difference (F7)"},
      {"Next difference (F7)", "Alt+Down", "Next difference (Alt+Down)"},
      {"Next difference (F7)", "", "Next difference"},
      {"Save  ", "", "Save"},
      {"Zoom (1:1) view (x)", "", "Zoom"},
      {"", "F1", " (F1)"},
  };
  // The help text is cut at its first bracket, not its last, so "Zoom (1:1) view (x)" leaves
  // "Zoom". Trailing spaces go too, and an empty shortcut adds no brackets.
  for (const Case& c : cases) EXPECT_EQ(get_short_help_with_shortcut(c.help, c.shortcut), c.expected) << c.help;
  EXPECT_TRUE(shortcut_lists_equal(pairs({{u"a", u"F1"}}), pairs({{u"a", u"F1"}})));
  EXPECT_FALSE(shortcut_lists_equal(pairs({{u"a", u"F1"}}), pairs({{u"a", u"F2"}})));
  EXPECT_FALSE(shortcut_lists_equal(pairs({{u"a", u"F1"}}), pairs({{u"b", u"F1"}})));
  EXPECT_FALSE(shortcut_lists_equal(pairs({{u"a", u"F1"}, {u"b", u"F2"}}), pairs({{u"b", u"F2"}, {u"a", u"F1"}})));
  EXPECT_FALSE(shortcut_lists_equal(pairs({}), pairs({{u"a", u"F1"}})));
}

TEST(CommandRegistryRebuild, OrderMacrosAndFaults) {
  wxMenu menu;
  wxMenuItem* first = menu.Append(201, "First");
  wxMenuItem* second = menu.Append(202, "Second");
  wxMenuItem* macro = menu.Append(8378, "Macro");
  QxDocumentCommandTable window;
  // One entry can carry several defaults, separated by a semicolon.
  window.add(entry(201, u"shared", u"F5;Shift+F5"));
  QxDocumentCommandTable type;
  type.add(entry(202, u"shared", u"F6"));
  const QxMacroIdsByName macros = {{QelDescStr(u"my macro"), 8378}};
  const auto rebuild = [&](const CQELList<SQxBivaneShortcut>& overrides, const QxDocumentCommandTable* bad) {
    // Filled anew for each call, because the rebuild empties the map it is given.
    std::map<int32_t, wxMenuItem*> items = {{201, first}, {202, second}, {8378, macro}};
    std::map<int32_t, SAuiToolBarItemInToolBar> tools;
    // A default-constructed table is not OK, so IsOk on the returned copy shows that the rebuild
    // filled it.
    wxAcceleratorTable table;
    fnUpdateMenuAcceletators(items, tools, {&window, &type, bad}, overrides, &macros, &table, nullptr);
    EXPECT_TRUE(items.empty());
    return table;
  };
  // "shared" names the main window's command: the first dictionary's.
  EXPECT_TRUE(rebuild(pairs({{u"shared", u"Ctrl+1"}, {u"my macro", u"Ctrl+2"}}), nullptr).IsOk());
  EXPECT_EQ(accel_of(first), "F5") << "its first default; Shift+F5 went to the table";
  EXPECT_EQ(accel_of(second), "F6");
  EXPECT_EQ(accel_of(macro), "Ctrl+2");
  // A user pair takes a default key away from its command.
  rebuild(pairs({{u"my macro", u"F5"}}), nullptr);
  // With F5 claimed by the macro, the remaining default moves up to the menu item.
  EXPECT_EQ(accel_of(first), "Shift+F5");
  EXPECT_EQ(accel_of(macro), "F5");
  // A default the toolkit cannot read stops the rebuild with its text.
  QxDocumentCommandTable broken;
  broken.add(entry(203, u"broken", u"Ctrl+Nothing"));
  try {
    // The throw also leaves the lambda before its check that the items were used up.
    rebuild(pairs({}), &broken);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(QelSavedError(error).get_message().to_wx_string(),
              "bad shortcut string Ctrl+Nothing in fnUpdateMenuAcceletators");
  }
}

}  // namespace
