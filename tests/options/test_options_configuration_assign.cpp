// The whole configuration as a value: completion after a load, both
// companion parts loaded together, assignment of a dialog's copy with the
// running program's recent-use state kept, reset, and the syntax-colouring
// pointer after the copy that loaded its colouring is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "options/filetypes/options_file_type_files.h"
#include "options/settings/options_client_configuration.h"
#include "options/settings/options_recent_use_state.h"
#include "options/settings/options_settings_top_record.h"
#include "options_test_file_types.h"
#include "options_test_mru.h"
#include "options_test_xml.h"
#include "tools/xml_sample_records.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_tree.h"

namespace {

using options_test::add_recent;
using options_test::listed;
using options_test::local;
using options_test::Strings;
using options_test::texts;
using options_test::utf8;

// Turns the program's string type into plain bytes, so that expected values can be written as
// ordinary literals.
std::string str(const QelDescStr& s) { return options_test::bytes(s); }

// One lexer named cpp, tied by its association both to the pattern *.c and to the language C /
// C++. Lookups by language and by file name both rest on that one line, so a change to it alters
// what the reset test and the last test expect.
const char kLexer[] =
    "<syntax-colouring><lexer name=\"cpp\"><association extensions=\"*.c\" language=\"C / C++\"/>"
    "<style index=\"0\" label=\"Default\"/></lexer></syntax-colouring>";

// Gives a test a temporary folder, the local file system plugin and the document types.
// Configurations are made inside the tests, since most of them compare two or more.
class ConfigurationValue : public ::testing::Test {
 protected:
  // The plugin is registered before the test body runs, because the bodies make local URLs and
  // read and write files through it.
  void SetUp() override {
    register_local_file_system_plugin();
    types = &test_document_types();
  }
  // Runs before the fixture's members are destroyed, so the temporary tree still exists while the
  // plugins are released.
  void TearDown() override { release_file_system_plugins(); }

  // The text of the settings file the configuration writes.
  std::string written(QxClientConfiguration& configuration, const std::string& name) {
    const std::string path = m_tree.at(name);
    // EXPECT is used because the ASSERT macros need a function returning void. After a failed
    // write the test is marked failed and the read below still runs.
    EXPECT_EQ(configuration.write(utf8(path)), QEL_OK);
    return vfs_test::read_file(path);
  }

  // Borrowed: it points at the object that test_document_types() returns by reference, is null
  // until SetUp has run, and is not deleted here.
  const TestDocumentTypes* types = nullptr;
  vfs_test::TempTree m_tree;
};

TEST_F(ConfigurationValue, CompletionAfterALoad) {
  struct Case {
    const char* view;
    const char* view_after;
  };
  // An unknown view id and an empty one both fall back to texts, while a known one such as folders
  // is kept. A new configuration for each case stops one completion from influencing the next.
  for (const Case& c : {Case{"nowhere", "texts"}, Case{"", "texts"}, Case{"folders", "folders"}}) {
    SCOPED_TRACE(c.view);
    QxClientConfiguration configuration;
    configuration.app_options().default_view_id = utf8(c.view);
    // No folder of this name is created in the tree, so completion must also cope with a file type
    // folder that is not there.
    configuration.complete_after_load(utf8(m_tree.at("absent")));
    EXPECT_EQ(str(configuration.app_options().default_view_id), c.view_after);
  }

  // Empty script settings and languages get theirs; the default set is
  // made; the factory file types fill an empty list.
  const std::string factory = m_tree.folder("factory-file-types");
  auto file_type = make_file_type(types->texts, "*.c", "C");
  // The type goes out to disk here and comes back through completion below, where is_equal
  // compares it with the original. ASSERT stops the test if the file could not be written, as the
  // later counts depend on it.
  ASSERT_TRUE(write_file_type_file(make_local_url(utf8(factory + "/c.zphft"), false).get(), *file_type));
  QxClientConfiguration configuration;
  // The name has to be set before completion, which creates the default options set under it. The
  // lookup below passes false so that the set found is the one completion made.
  configuration.set_default_session_name(utf8("Mine"));
  configuration.complete_after_load(utf8(factory));
  EXPECT_EQ(str(configuration.scripts_settings()), "{}");
  EXPECT_EQ(texts(configuration.languages_options().favourite_languages),
            (Strings{"C / C++", "Java", "Text", "XML"}));
  ASSERT_NE(configuration.find_options_set(utf8("Mine"), false), nullptr);
  ASSERT_EQ(configuration.shared_documents_options().file_types->count(), 1u);
  EXPECT_TRUE(configuration.shared_documents_options().file_types->at(0)->is_equal(*file_type));

  // What is there stays: a second completion adds nothing.
  configuration.set_scripts_settings(QelDescStr(u"", 0));
  // A non-empty value replaces the {} that the first completion filled in, so the second one has
  // something to preserve.
  configuration.set_scripts_settings(utf8("({a:1})"));
  configuration.languages_options().favourite_languages.clear();
  // One language that is not among the four defaults: if completion appended or replaced, the
  // comparison below would show C / C++, Java, Text or XML.
  configuration.languages_options().favourite_languages.push_back(utf8("Python"));
  // The same folder still holds c.zphft. If completion read it without first checking that the
  // list is empty, the count could become 2.
  configuration.complete_after_load(utf8(factory));
  EXPECT_EQ(str(configuration.scripts_settings()), "({a:1})");
  EXPECT_EQ(texts(configuration.languages_options().favourite_languages), (Strings{"Python"}));
  EXPECT_EQ(configuration.shared_documents_options().file_types->count(), 1u);
}

TEST_F(ConfigurationValue, BothCompanionPartsLoadInOneCall) {
  QxClientConfiguration configuration;
  configuration.syntax_colouring_options().set_default_file(utf8(m_tree.file("colours.xml", kLexer)));
  // The user's colouring file is deliberately absent; loading still has to return QEL_OK with the
  // default file alone.
  configuration.syntax_colouring_options().set_user_file(utf8(m_tree.at("absent.xml")));
  configuration.workspaces_and_sessions().set_folder(utf8(m_tree.folder("settings")));
  // The two flags are joined with a bitwise or, and one result covers both loads, so each part is
  // checked separately afterwards.
  EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring |
                                        QxClientConfiguration::kLoadWorkspacesAndSessions),
            QEL_OK);
  EXPECT_EQ(configuration.syntax_colouring(), &configuration.syntax_colouring_options());
  EXPECT_TRUE(configuration.workspaces_and_sessions().loaded());
}

// The options dialog's case: the copy was taken when the dialog opened;
// since then the program remembered files, moved its window and changed
// its perspectives, and the dialog changed other options.
TEST_F(ConfigurationValue, AcceptingADialogCopyKeepsTheRecentUseOfTheRunningProgram) {
  QxClientConfiguration running;
  running.set_scripts_settings(utf8("({old:1})"));
  QxClientConfiguration copy;
  // Copy and program start out equal, guid included. The changes made after this point are what
  // the two sides disagree about.
  copy.assign(running);
  EXPECT_EQ(copy.guid().compare(running.guid()), 0);

  // The program goes on.
  running.find_named_entry(utf8("texts")).add_url(SQxBivaneMRU::kLeftRole, true, local("/since/left.txt"));
  add_recent(running.patch_import_mru(), "/since/fix.patch");
  add_recent(running.zph_mru(), "/since/t.zpht");
  running.set_file_types_last_dir(utf8("/since/types"));
  running.set_converters_last_dir(utf8("/since/converters"));
  push_recent_text(running.filter_lines_mru(), utf8("^since"));
  // This list is not empty to begin with: the new text goes in front of the four built-in
  // patterns, which gives the five entries expected below.
  push_recent_text(running.ignore_line_changes_matching_mru(), utf8("^;"));
  running.layout().frame_x = 42;
  running.layout().frame_width = 900;
  running.layout().per_doc_type_perspectives.insert_if_absent(QelDescStrE<QelEncoding::utf8>(utf8("texts")),
                                                              utf8("moved panes"));
  // The dictionary's default record goes with it.
  SQxBivaneMRU running_default;
  // A named entry that does not exist yet starts out from this default record. That is why looking
  // up binaries later, a name nobody has added, yields /running/default.
  running_default.add_url(SQxBivaneMRU::kRightRole, true, local("/running/default"));
  running.mrus().set_default_value(running_default);
  // The dialog edits its copy, recent-use members included.
  copy.set_scripts_settings(utf8("({new:2})"));
  copy.app_options().icon_size = 16;
  copy.app_options().settings_roaming = false;
  copy.environment_options().xsltproc_command = utf8("xsltproc");
  copy.options_handling().max_sessions_count = 7;
  copy.set_default_session_name(utf8("Edited"));
  // Passing true creates the set in the copy; the lookup with false at the end then shows that it
  // reached the running configuration.
  copy.find_options_set(utf8("Edited"), true);
  SSampleRecord* plugin = new SSampleRecord();
  plugin->count = 9;
  copy.plugins().set_member(utf8("ftp"), plugin);
  copy.find_named_entry(utf8("folders")).add_url(0, false, local("/dialog/folder"));
  copy.layout().frame_x = 1;
  copy.set_file_types_last_dir(utf8("/dialog/types"));
  SQxBivaneMRU copy_default;
  copy_default.add_url(SQxBivaneMRU::kRightRole, true, local("/dialog/default"));
  copy.mrus().set_default_value(copy_default);
  // Recent-use in name only: the open dialog's last choices are the
  // dialog's to set.
  running.open_merge_dlg_lu().last_nb_of_sources = 2;
  copy.open_merge_dlg_lu().last_nb_of_sources = 3;
  copy.open_merge_dlg_lu().merge = false;
  copy.set_version(QxClientConfiguration::kCurrentVersion);

  // The first argument is changed and the second is the source. Despite the name this is the whole
  // assignment: options come from the copy, while the recent-use state of the running side
  // survives.
  keep_recent_use_state(running, copy);
  // Kept from the running program.
  EXPECT_EQ(running.mrus().count(), 1u);
  EXPECT_EQ(listed(running.find_named_entry(utf8("texts")).left), (Strings{"/since/left.txt"}));
  EXPECT_EQ(listed(running.patch_import_mru()), (Strings{"/since/fix.patch"}));
  EXPECT_EQ(listed(running.zph_mru()), (Strings{"/since/t.zpht"}));
  EXPECT_EQ(str(running.file_types_last_dir()), "/since/types");
  EXPECT_EQ(str(running.converters_last_dir()), "/since/converters");
  EXPECT_EQ(texts(running.filter_lines_mru()), (Strings{"^since"}));
  EXPECT_EQ(texts(running.ignore_line_changes_matching_mru()), (Strings{"^;", "^rem", "^#", "^'", "^//"}));
  EXPECT_EQ(running.layout().frame_x, 42);
  EXPECT_EQ(running.layout().frame_width, 900);
  const QelDescStr* panes = running.layout().per_doc_type_perspectives.find_value(
      QelDescStrE<QelEncoding::utf8>(utf8("texts")));
  ASSERT_NE(panes, nullptr);
  EXPECT_EQ(str(*panes), "moved panes");
  EXPECT_EQ(listed(running.mrus().default_value().right), (Strings{"/running/default"}));
  EXPECT_EQ(listed(running.find_named_entry(utf8("binaries")).right), (Strings{"/running/default"}));
  // Taken from the copy.
  EXPECT_EQ(str(running.scripts_settings()), "({new:2})");
  EXPECT_EQ(running.app_options().icon_size, 16);
  EXPECT_FALSE(running.app_options().settings_roaming);
  EXPECT_EQ(str(running.environment_options().xsltproc_command), "xsltproc");
  EXPECT_EQ(running.options_handling().max_sessions_count, 7);
  EXPECT_EQ(str(running.default_session_name()), "Edited");
  EXPECT_EQ(running.open_merge_dlg_lu().last_nb_of_sources, 3);
  EXPECT_FALSE(running.open_merge_dlg_lu().merge);
  EXPECT_EQ(running.version(), QxClientConfiguration::kCurrentVersion);
  EXPECT_NE(running.find_options_set(utf8("Edited"), false), nullptr);
  ASSERT_EQ(running.plugins().count(), 1u);
  // The cast is unchecked. It relies on the ftp member being the SSampleRecord put in above, and
  // on the ASSERT before it to stop the test when the member did not arrive.
  EXPECT_EQ(static_cast<SSampleRecord*>(running.plugins().get_member(utf8("ftp")).get())->count, 9);
  // The copy is left as the dialog made it.
  EXPECT_EQ(copy.layout().frame_x, 1);
  EXPECT_EQ(copy.mrus().count(), 1u);

  // Accepting the running configuration itself changes nothing.
  keep_recent_use_state(running, running);
  EXPECT_EQ(running.layout().frame_x, 42);
  EXPECT_EQ(str(running.scripts_settings()), "({new:2})");
  EXPECT_EQ(listed(running.patch_import_mru()), (Strings{"/since/fix.patch"}));
}

// Compares the written settings files instead of naming members one by one, so a member that is
// written but not assigned shows up as a difference once its value differs from the constructed
// one.
TEST_F(ConfigurationValue, AssignCopiesEveryMemberOfTheSettings) {
  QxClientConfiguration source;
  source.find_named_entry(utf8("texts")).add_url(0, false, local("/a"));
  add_recent(source.zph_mru(), "/t.zpht");
  source.set_converters_last_dir(utf8("/conv"));
  source.open_merge_dlg_lu().last_nb_of_sources = 3;
  push_recent_text(source.ignore_columns_mru(), utf8("1-3"));
  source.layout().comments = utf8("note");
  source.set_version(6);
  source.languages_options().favourite_languages.push_back(utf8("Ada"));
  QelSerializableSmartPtr<SQxBivaneSite> site(new SQxBivaneSite);
  site->site_name = utf8("Home");
  source.sites().set_member_by_number(source.sites().counter(), site.get());
  auto file_type = make_file_type(types->texts, "*.ada", "Ada");
  source.shared_documents_options().file_types->set_member_by_number(0, file_type.get());

  QxClientConfiguration target;
  target.assign(source);
  EXPECT_EQ(written(target, "target.xml"), written(source, "source.xml"));
  // Deep: changing the source afterwards leaves the target alone.
  source.find_named_entry(utf8("texts")).add_url(0, false, local("/b"));
  source.layout().comments = utf8("changed");
  // Site and file type are reached through pointers. If assign copied the pointers and not the
  // records, these two changes would appear in the target as Changed.
  source.sites().at(0)->site_name = utf8("Changed");
  source.shared_documents_options().file_types->at(0)->label = utf8("Changed");
  EXPECT_EQ(listed(target.find_named_entry(utf8("texts")).single), (Strings{"/a"}));
  EXPECT_EQ(str(target.layout().comments), "note");
  EXPECT_EQ(str(target.sites().at(0)->site_name), "Home");
  EXPECT_EQ(str(target.shared_documents_options().file_types->at(0)->label), "Ada");
}

// Fills the configuration in three ways, by companion loads, by a settings file and by direct
// changes, so that reset has something of each kind to deal with.
TEST_F(ConfigurationValue, ResetReturnsToTheConstructedStateAndUnloadsTheColouring) {
  const std::string colours = m_tree.file("colours.xml", kLexer);
  QxClientConfiguration configuration;
  configuration.syntax_colouring_options().set_default_file(utf8(colours));
  configuration.syntax_colouring_options().set_user_file(utf8(m_tree.at("absent.xml")));
  ASSERT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
  EXPECT_EQ(str(configuration.syntax_colouring()->get_lexer_name(QEL_STR(u"C / C++"))), "cpp");
  configuration.workspaces_and_sessions().set_folder(utf8(m_tree.folder("settings")));
  ASSERT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions), QEL_OK);
  // A loaded file's worth of changes.
  const std::string loaded = m_tree.file(
      "loaded.xml",
      "<configuration version='6' default_session_name='Mine' scripts_settings='({a:1})' file_types_last_dir='/t'>"
      "<languages_options/><app_options maximize_at_startup='yes'/><layout frame_x='3'/>"
      "<sites><item><site site_name='s'/></item></sites></configuration>");
  ASSERT_EQ(configuration.load(utf8(loaded)), QEL_OK);
  configuration.find_named_entry(utf8("texts")).add_url(0, false, local("/a"));
  add_recent(configuration.patch_import_mru(), "/p.patch");
  push_recent_text(configuration.ignore_columns_mru(), utf8("1-2"));
  configuration.options_handling().max_sessions_count = 3;
  // Confirms that the file's content really arrived; otherwise the comparison after reset could
  // pass without having cleared a site.
  ASSERT_EQ(configuration.sites().count(), 1u);

  configuration.reset();
  // The pointer becomes null although the options object it pointed to is still a member. The
  // workspaces part is treated differently and stays loaded.
  EXPECT_EQ(configuration.syntax_colouring(), nullptr);
  EXPECT_FALSE(configuration.syntax_colouring_options().is_loaded());
  EXPECT_TRUE(configuration.workspaces_and_sessions().loaded());
  EXPECT_TRUE(configuration.mrus().is_empty());
  QxClientConfiguration fresh;
  // Reset keeps the guid and a new configuration has its own, so the guid is carried over to let
  // the two files match exactly.
  fresh.set_guid(configuration.guid());
  EXPECT_EQ(written(configuration, "reset.xml"), written(fresh, "fresh.xml"));

  // The next use reads the colouring file again, as it is now.
  m_tree.file("colours.xml", "<syntax-colouring><lexer name=\"c99\"><association extensions=\"*.c\" "
                             "language=\"C / C++\"/></lexer></syntax-colouring>");
  ASSERT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
  ASSERT_NE(configuration.syntax_colouring(), nullptr);
  EXPECT_EQ(str(configuration.syntax_colouring()->get_lexer_name(QEL_STR(u"C / C++"))), "c99");
}

// The copy loaded its colouring and goes away; the pointer of the
// configuration it was assigned to never points into it (AddressSanitizer
// catches a lookup through a freed copy).
TEST_F(ConfigurationValue, AssignNeverPointsIntoTheCopysColouring) {
  const std::string colours = m_tree.file("colours.xml", kLexer);
  // Gives both configurations the same file paths, so a later load by the running one finds the
  // same lexer as the copy did.
  const auto prepare = [&](QxClientConfiguration& configuration) {
    configuration.syntax_colouring_options().set_default_file(utf8(colours));
    configuration.syntax_colouring_options().set_user_file(utf8(m_tree.at("absent.xml")));
  };
  // The running side starts once without its colouring and once with it, as the pointer after the
  // assignment differs: null in the first case, its own options in the second.
  for (const bool running_loaded : {false, true}) {
    SCOPED_TRACE(running_loaded);
    QxClientConfiguration running;
    prepare(running);
    if (running_loaded) {
      ASSERT_EQ(running.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
    }
    {
      // Held on the heap inside an inner block, so the copy is destroyed before the lookups that
      // follow.
      auto copy = std::make_unique<QxClientConfiguration>();
      prepare(*copy);
      ASSERT_EQ(copy->ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
      keep_recent_use_state(running, *copy);
    }
    if (!running_loaded) {
      EXPECT_EQ(running.syntax_colouring(), nullptr);
      ASSERT_EQ(running.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
    }
    // Comparing addresses catches a pointer into the copy even in a build without
    // AddressSanitizer. ASSERT keeps the lookups below from going through a wrong pointer.
    ASSERT_EQ(running.syntax_colouring(), &running.syntax_colouring_options());
    EXPECT_EQ(str(running.syntax_colouring()->get_lexer_name(QEL_STR(u"C / C++"))), "cpp");
    SQxSyntaxColouringOptions::LanguageList languages;
    // The name a.c matches the pattern *.c, so the list receives the language of that association.
    running.syntax_colouring()->get_languages_for_file(utf8("a.c"), languages);
    EXPECT_EQ(texts(languages), (Strings{"C / C++"}));
  }
}

}  // namespace
