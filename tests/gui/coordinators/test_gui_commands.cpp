// The six command tables: their sizes, unique names, default shortcuts the
// toolkit parses, and the document types' questions once the GUI start has
// made the XRC names resolve as the resources' identifiers.
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/xrc/xmlres.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "documents/doc_command_tables.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/images/img_type.h"
#include "documents/text/doc_text_type.h"
#include "gui/app/gui_resources.h"
#include "gui/coordinators/gui_commands.h"

namespace {

// As the GUI start does, before any test builds a table.
bool g_registered_first = false;
// googletest runs this before the first test of the program, so no test body can build a command
// table ahead of it.
class XrcIds : public testing::Environment {
 public:
  void SetUp() override {
    // This must come first: the tables turn names into identifiers when they are built, and adding
    // the common commands builds one. The result is kept for the test that depends on this order.
    g_registered_first = qx_register_xrc_ids();
    qx_add_common_document_commands();
  }
};
// googletest takes ownership of the environment and deletes it. The variable exists only so that
// the registration runs during static initialisation.
[[maybe_unused]] testing::Environment* const g_xrc_ids = testing::AddGlobalTestEnvironment(new XrcIds);

struct Table {
  const char* owner;
  const SQxDocumentCommandDefinition* rows;
  size_t count;
};

// The text table comes as a plain pointer that carries no size, so its 31 is written by hand. Keep
// it in step with the table, since a larger number would read past the end.
std::vector<Table> tables() {
  return {{"main window", kQxMainWindowCommands, std::size(kQxMainWindowCommands)},
          {"common", qx_command_tables::kCommon, std::size(qx_command_tables::kCommon)},
          {"binary", qx_command_tables::kBinary, std::size(qx_command_tables::kBinary)},
          {"folder", qx_command_tables::kFolder, std::size(qx_command_tables::kFolder)},
          {"image", qx_command_tables::kImage, std::size(qx_command_tables::kImage)},
          {"text", QxBivaneTextDocumentType::command_definitions(), 31}};
}

// Rows may leave their texts null, so the callers test the pointer before they come here.
std::string narrow(const char16_t* text) { return QelDescStr(text).to_wx_string().utf8_string(); }

int32_t xrc(const char* name) { return wxXmlResource::GetXRCID(name); }

TEST(CommandTables, SizesNamesAndShortcuts) {
  // In the order of tables(). Adding or removing a command means changing its number here as well.
  const std::vector<size_t> sizes = {37, 50, 14, 133, 28, 31};
  const std::vector<Table> all = tables();
  for (size_t t = 0; t < all.size(); ++t) {
    SCOPED_TRACE(all[t].owner);
    EXPECT_EQ(all[t].count, sizes[t]);
    // Both sets start empty for each table: a name or identifier may occur again in another table,
    // but not twice in the same one.
    std::set<std::string> names;
    std::set<std::string> identifiers;
    for (size_t i = 0; i < all[t].count; ++i) {
      const SQxDocumentCommandDefinition& row = all[t].rows[i];
      // A row is identified by its resource name or, if it has none, by its fixed number, written
      // as text so that both kinds share one set.
      const std::string what = row.xrc_name ? narrow(row.xrc_name) : std::to_string(row.fixed_id);
      EXPECT_TRUE(identifiers.insert(what).second) << "identifier twice: " << what;
      if (row.name) {
        EXPECT_TRUE(names.insert(narrow(row.name)).second) << "name twice: " << narrow(row.name);
      }
      if (!row.shortcut) continue;
      // One text may hold several shortcuts: "F7;Alt+DOWN" would give two. The 0 turns off the
      // escape character, so a backslash stays an ordinary key.
      const wxArrayString shortcuts = wxSplit(wxString(narrow(row.shortcut)), ';', 0);
      EXPECT_FALSE(shortcuts.empty()) << what;
      for (const wxString& shortcut : shortcuts) {
        wxAcceleratorEntry entry;
        EXPECT_TRUE(entry.FromString(shortcut)) << what << ": " << shortcut.utf8_string();
        // Modifiers without a key would leave 0 here.
        EXPECT_NE(entry.GetKeyCode(), 0) << what << ": " << shortcut.utf8_string();
      }
    }
  }
}

TEST(CommandTables, ShortcutsThatNeedTheRightKeys) {
  // Several defaults, a keypad twin and hyphens as separators.
  const struct {
    const char* text;
    int flags;
    int key;
  } cases[] = {{"F7", wxACCEL_NORMAL, WXK_F7},
               {"Alt+DOWN", wxACCEL_ALT, WXK_DOWN},
               {"Ctrl+KP_1", wxACCEL_CTRL, WXK_NUMPAD1},
               {"Ctrl-Shift-G", wxACCEL_CTRL | wxACCEL_SHIFT, 'G'},
               {"Ctrl-G", wxACCEL_CTRL, 'G'},
               {"Ctrl+Shift+TAB", wxACCEL_CTRL | wxACCEL_SHIFT, WXK_TAB}};
  // Parsing alone is not enough. KP_1 must become the keypad key and not the digit 1, and a hyphen
  // must separate the keys just as a plus does.
  for (const auto& c : cases) {
    wxAcceleratorEntry entry;
    ASSERT_TRUE(entry.FromString(c.text)) << c.text;
    EXPECT_EQ(entry.GetFlags(), c.flags) << c.text;
    EXPECT_EQ(entry.GetKeyCode(), c.key) << c.text;
  }
}

TEST(CommandTables, TypesAnswerWithTheResourcesIdentifiers) {
  // An assertion, because the comparisons below mean nothing with identifiers that were resolved
  // too late.
  ASSERT_TRUE(g_registered_first) << "a table was built before the identifiers resolved";
  const QxBivaneDocumentType& folder = qx_folders_document_type();
  const QxBivaneDocumentType& image = qx_image_document_type();
  // Identifiers that wxWidgets generates are negative, which keeps them apart from the positive
  // fixed numbers.
  EXPECT_LT(xrc("ID_FILE_SAVE"), 0);
  EXPECT_EQ(folder.find_command(QEL_STR(u"file_save")), xrc("ID_FILE_SAVE"));
  // Known through the common table, yet not one of the folder's own.
  EXPECT_TRUE(folder.has_command(xrc("ID_FILE_SAVE")));
  // -1 stands for a command that is not the type's own, although has_command() has just accepted
  // it.
  EXPECT_EQ(folder.get_command_kind(xrc("ID_FILE_SAVE")), -1);
  // A name bound to another command's identifier; rows without a name are
  // known by identifier only.
  EXPECT_EQ(folder.find_command(QEL_STR(u"resolve_lost_recent")), xrc("ID_MERGE_RESOLVE_CONFLICT_MOST_RECENT"));
  EXPECT_EQ(folder.get_command_kind(xrc("ID_MERGE_RESOLVE_CONFLICT_L")), 3);
  EXPECT_EQ(folder.find_command(QEL_STR(u"resolve_left")), xrc("ID_MERGE_RESOLVE_CONFLICT_L"));
  // As many as the table has rows, so none was lost or merged while the type built its own table.
  EXPECT_EQ(folder.get_table().commands().size(), 133u);
  const struct {
    const QxBivaneDocumentType* type;
    int32_t id;
    int32_t kind;
  } kinds[] = {{&folder, wxID_SELECTALL, 0},
               {&folder, wxID_DELETE, 3},
               {&folder, -1, 0},
               {&folder, 9157, 0},
               {&folder, 9448, 2},
               {&folder, xrc("ID_OPTIONS_SHOW_HIDDEN_ITEMS"), 6},
               {&image, xrc("ID_IMAGE_SHOW_DIFFOVER"), 1},
               {&image, xrc("ID_IMAGE_MODE_SHIFT_IN_DIFF"), 7}};
  for (const auto& k : kinds) EXPECT_EQ(k.type->get_command_kind(k.id), k.kind) << k.id;
  EXPECT_EQ(image.get_table().commands().size(), 28u);
  EXPECT_EQ(QxBivaneDocumentType::common_table().commands().size(), 50u);
  // The fixed ranges never meet a named command.
  for (const Table& table : tables())
    for (size_t i = 0; i < table.count; ++i)
      if (table.rows[i].xrc_name) {
        EXPECT_LT(xrc(narrow(table.rows[i].xrc_name).c_str()), 0);
      }
}

}  // namespace
