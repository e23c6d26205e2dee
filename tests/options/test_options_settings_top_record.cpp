// The settings top record: the push of the recent texts, the reader's and
// the writer's rules on small roots, and the whole settings file: a rich
// configuration through load, write, load, write (judged by
// tools/settings_sorted_compare.py, cmp and xmllint), the order of the
// root's children and a sub-record's error failing the load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "options/settings/options_client_configuration.h"
#include "options/settings/options_settings_top_record.h"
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
using options_test::ParsedDocument;
using options_test::Strings;
using options_test::texts;
using options_test::utf8;

std::string str(const QelDescStr& s) { return options_test::bytes(s); }

// The shell throws the command's output away, so callers see the exit status alone; it starts at
// -1, a value that none of the checks below accepts.
int run_status(const std::string& command) {
  int status = -1;
  command_output(command + " >/dev/null 2>&1", &status);
  return status;
}

std::string file_text(const std::string& path) { return vfs_test::read_file(path); }

// xmllint's answer about a written file.
std::string xpath(const std::string& path, const std::string& expression) {
  // The file is read again on each call, so an expression is judged against what is on disk at
  // that moment.
  return options_test::xpath(file_text(path), expression);
}

// --- push_recent_text -----------------------------------------------------------------------

TEST(RecentTexts, PushMovesTheMatchToTheHeadAndTrimsOnlyTheTail) {
  // A fresh configuration already holds four expressions in this list, which gives the pushes
  // below a known order to work on.
  QxClientConfiguration configuration;
  CQELList<QelDescStr>& matching = configuration.ignore_line_changes_matching_mru();
  EXPECT_EQ(texts(matching), (Strings{"^rem", "^#", "^'", "^//"}));
  // The built-in texts are held as UTF-8 and the text pushed next is UTF-16, so the head's
  // encoding tells whether the pushed text itself was stored or the old entry was only moved.
  EXPECT_EQ(matching.head()->value.get_encoding(), QelEncoding::utf8);
  // The same text in another case: the old entry goes, the new case heads.
  push_recent_text(matching, QEL_STR(u"^REM"));
  EXPECT_EQ(texts(matching), (Strings{"^REM", "^#", "^'", "^//"}));
  EXPECT_EQ(matching.head()->value.get_encoding(), QelEncoding::utf16);
  // An empty text is no entry: the push leaves the list exactly as it was, without trimming or
  // reordering.
  push_recent_text(matching, QelDescStr(u"", 0));
  EXPECT_EQ(texts(matching), (Strings{"^REM", "^#", "^'", "^//"}));
  // The match sits in third place here. Taking it out and putting it at the head moves "^REM" and
  // "^#" down by one and leaves "^//" where it was.
  push_recent_text(matching, utf8("^'"));
  EXPECT_EQ(texts(matching), (Strings{"^'", "^REM", "^#", "^//"}));
  // The pushes went into one list, and another list of the same configuration must not see them.
  EXPECT_TRUE(configuration.filter_lines_mru().is_empty());

  struct Case {
    int entries;        // distinct texts "t1" (head) to "tN" before the push
    const char* push;   // the pushed text
    uint32_t count;     // the count after it
    const char* last;   // the tail after it
  };
  const Case cases[] = {
      {16, "new", 16, "t15"},  // a seventeenth text pushes the tail out
      {15, "new", 16, "t15"},  // reaching 16 trims nothing
      {20, "new", 20, "t19"},  // a longer list read from a file stays as long
      {20, "T3", 19, "t19"},   // a match goes, and then one tail above 16
  };
  // A push drops at most one entry from the tail, and only if the count after the insertion is
  // above 16. With 20 entries "new" makes 21, t20 goes and 20 remain. "T3" first removes t3, its
  // insertion makes 20 again, which is still above 16, so t20 goes and 19 remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " " + c.push);
    CQELList<QelDescStr> list;
    // Appending in rising order puts t1 at the head and the highest number at the tail, which the
    // expected tails rely on.
    for (int i = 1; i <= c.entries; ++i) list.push_back(utf8("t" + std::to_string(i)));
    push_recent_text(list, utf8(c.push));
    EXPECT_EQ(list.count(), c.count);
    // The comparison is exact, so for "T3" it also shows that the new case replaced the stored
    // "t3".
    EXPECT_EQ(str(list.head()->value), c.push);
    EXPECT_EQ(str(list.tail()->value), c.last);
  }
}

// --- the reader and the writer on small roots ------------------------------------------------

TEST(SettingsTopRecord, ARootWithoutMembersKeepsTheValuesButEmptiesTheLists) {
  // This test has no fixture, so it registers the plugin itself before the first recent URL is
  // added, and releases it at its end.
  register_local_file_system_plugin();
  QxClientConfiguration configuration;
  const QelDescStr guid = configuration.guid();
  // Each value is moved to something recognisable, so that a member reset by the reader can be
  // told from one that was left alone.
  configuration.set_default_session_name(utf8("Mine"));
  configuration.set_file_types_last_dir(utf8("/types"));
  configuration.app_options().icon_size = 16;
  configuration.environment_options().xsltproc_command = utf8("xsltproc");
  // Five of the six lists get an entry here. The sixth, ignore_line_changes_matching_mru, needs
  // none because the constructor has filled it.
  add_recent(configuration.patch_import_mru(), "/p.patch");
  add_recent(configuration.zph_mru(), "/t.zpht");
  push_recent_text(configuration.filter_lines_mru(), utf8("^x"));
  push_recent_text(configuration.ignore_columns_mru(), utf8("1-4"));
  push_recent_text(configuration.ignore_line_changes_covered_mru(), utf8("/\\*.*\\*/"));

  // The root has neither attributes nor children, so every member takes the path for something
  // absent. Plain values and sub-records then stay as they are in memory, while an absent list
  // counts as an empty one and clears what was there.
  ParsedDocument document("<configuration/>");
  // With an empty name the reader takes the node it is given as the record itself; with a name it
  // looks for an element of that name.
  ASSERT_EQ(read_settings_top_record(document.serializer(), document.top(), QelDescStr(), configuration), QEL_OK);
  EXPECT_TRUE(options_test::description_cleared());
  // Neither the version nor the script settings were touched before the read, so these two lines
  // fix the values that result, not whether the constructor or the reader supplied them.
  EXPECT_EQ(configuration.version(), 1);
  EXPECT_EQ(str(configuration.scripts_settings()), "{}");
  EXPECT_EQ(str(configuration.default_session_name()), "Mine");
  EXPECT_EQ(configuration.guid().compare(guid), 0);
  EXPECT_EQ(str(configuration.file_types_last_dir()), "/types");
  EXPECT_EQ(configuration.app_options().icon_size, 16);
  EXPECT_EQ(str(configuration.environment_options().xsltproc_command), "xsltproc");
  // The six lists, the constructor's four expressions too.
  EXPECT_TRUE(configuration.patch_import_mru().is_empty());
  EXPECT_TRUE(configuration.zph_mru().is_empty());
  for (const CQELList<QelDescStr>* list :
       {&configuration.ignore_line_changes_matching_mru(), &configuration.ignore_line_changes_covered_mru(),
        &configuration.filter_lines_mru(), &configuration.ignore_columns_mru()})
    EXPECT_TRUE(list->is_empty());
  release_file_system_plugins();
}

TEST(SettingsTopRecord, AnErrorInsideAMemberStopsTheReading) {
  struct Case {
    const char* name;
    const char* root;  // every root sets default_session_name before and guid after the failure
    int32_t code;
  };
  // Each root is well-formed XML whose one member lacks a part that member requires, so the error
  // comes from the member's own reader and has to pass unchanged through the top record.
  const Case cases[] = {
      {"terminal command missing", "<environment_options xsltproc_command='x'/>", QEL_ERR_BAD_FORMAT},
      {"open dialog without its outputs", "<open_merge_dlg_lu merge='no'/>", QEL_ERR_BAD_FORMAT},
      {"options handling without its count", "<options_handling/>", QEL_ERR_BAD_FORMAT},
      {"app options without maximize_at_startup", "<app_options icon_size='16'/>", QEL_ERR_BAD_FORMAT},
      {"a remembered URL without its date", "<patch_import_mru><item/></patch_import_mru>", QEL_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QxClientConfiguration configuration;
    // Kept for the comparison below: the document carries a different guid, which would show if it
    // were taken over.
    const QelDescStr guid = configuration.guid();
    ParsedDocument document(std::string("<configuration default_session_name='Before' "
                                        "guid='00000000000000000000000000000001'>") +
                            c.root + "</configuration>");
    EXPECT_EQ(read_settings_top_record(document.serializer(), document.top(), QelDescStr(), configuration), c.code);
    // The session name and the guid stand in the same start tag, yet only the first arrives. The
    // reader follows its own order of members, not the document's: name, then the failing member,
    // then guid. What was read before the error stays in the configuration; nothing is rolled
    // back.
    EXPECT_EQ(str(configuration.default_session_name()), "Before");
    EXPECT_EQ(configuration.guid().compare(guid), 0);
  }
  // A version that is no number fails at once.
  QxClientConfiguration configuration;
  // The version is read ahead of the session name, so a bad version leaves even that name
  // untouched: "-" is what a fresh configuration holds, and "After" must not appear.
  ParsedDocument document("<configuration version='six' default_session_name='After'/>");
  EXPECT_EQ(read_settings_top_record(document.serializer(), document.top(), QelDescStr(), configuration),
            QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(str(configuration.default_session_name()), "-");
  // The element named is absent.
  EXPECT_EQ(read_settings_top_record(document.serializer(), document.top(), QEL_STR(u"nested"), configuration),
            QEL_ERR_XML_NODE);
}

TEST(SettingsTopRecord, TheWriterAlwaysWritesTheNamesAndLeavesOutEmptyScriptSettingsOnlyInModeZero) {
  struct Case {
    const char* scripts;
    uint32_t mode;
    const char* written;  // the attribute's value, or null when left out
  };
  // Only the exact text "{}" counts as empty script settings, and only mode 0 leaves it out. An
  // empty string is a different value and is written even in mode 0, as the third case shows.
  const Case cases[] = {{"{}", 0, nullptr}, {"{}", 1, "{}"}, {"", 0, ""}, {"({a:1})", 0, "({a:1})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scripts) + " " + std::to_string(c.mode));
    QxClientConfiguration configuration;
    configuration.set_scripts_settings(utf8(c.scripts));
    XmlSerializer out;
    XmlSerializer::Node* root = nullptr;
    // The caller creates the root and the writer adds to it. The empty name passed to the writer
    // means this node itself, as it does for the reader.
    ASSERT_EQ(out.begin_element(nullptr, QEL_STR(u"configuration"), &root), QEL_OK);
    ASSERT_EQ(write_settings_top_record(out, root, QelDescStr(), configuration, c.mode), QEL_OK);
    const std::string xml = options_test::bytes(out.to_text());
    // These five are written whatever they hold, so each must occur exactly once even where
    // nothing was set.
    for (const char* name : {"version", "default_session_name", "file_types_last_dir", "converters_last_dir", "guid"})
      EXPECT_EQ(options_test::xpath(xml, std::string("count(/configuration/@") + name + ")"), "1") << name;
    // The folder was never set, so its attribute is present with an empty value.
    EXPECT_EQ(options_test::xpath(xml, "string(/configuration/@file_types_last_dir)"), "");
    // In XPath, string() gives an empty text both for an absent attribute and for an empty one.
    // The count is what tells the first case, left out, from the third, written empty.
    EXPECT_EQ(options_test::xpath(xml, "count(/configuration/@scripts_settings)"), c.written ? "1" : "0");
    if (c.written) {
      EXPECT_EQ(options_test::xpath(xml, "string(/configuration/@scripts_settings)"), c.written);
    }
    // Empty lists write nothing; the constructor's expressions from the head.
    EXPECT_EQ(options_test::xpath(xml, "count(/configuration/zph_mru)"), "0");
    EXPECT_EQ(options_test::xpath(xml, "count(/configuration/filter_lines_mru)"), "0");
    EXPECT_EQ(options_test::xpath(xml, "count(/configuration/ignore_line_changes_matching_mru/item)"), "4");
  }
}

// --- the whole file ---------------------------------------------------------------------------

class SettingsFile : public ::testing::Test {
 protected:
  // Registered before each test body runs, since the fixture's configurations hold local URLs.
  void SetUp() override { register_local_file_system_plugin(); }
  void TearDown() override { release_file_system_plugins(); }

  // Every member away from its default; with rich, several entries in each
  // collection, list and dictionary, otherwise one.
  void fill(QxClientConfiguration& c, bool rich) const {
    // With n = 1 only the first kind, "texts", is used; with n = 4 all four names are, so n must
    // not exceed the length of kind.
    const int n = rich ? 4 : 1;
    for (int i = 0; i < n; ++i) {
      const std::string kind[] = {"texts", "folders", "binaries", "images"};
      // The name is the key of the entry, so four different names lead to the four mrus that are
      // counted after the load.
      SQxBivaneMRU& record = c.find_named_entry(utf8(kind[i]));
      record.add_url(SQxBivaneMRU::kLeftRole, true, local("/srv/" + kind[i] + "/left"));
      record.add_url(0, false, local("/srv/" + kind[i] + "/single"));
      // For i = 0 this makes "needle texts", the text that the rich test looks for in the written
      // file and alters. Changing it here means changing it there.
      record.find_replace.find_mru.add(SQxBivaneFindEntry{utf8("needle " + kind[i]), 1}, true);
      record.find_replace.replace_mru.add(utf8("thread " + kind[i]), true);
      add_recent(c.patch_import_mru(), "/patches/" + std::to_string(i) + ".patch");
      // Later additions go to the head, so after four turns the list begins with
      // /templates/3.zpht.
      add_recent(c.zph_mru(), "/templates/" + std::to_string(i) + ".zpht");
      push_recent_text(c.ignore_line_changes_covered_mru(), utf8("/\\*" + std::to_string(i) + "\\*/"));
      push_recent_text(c.filter_lines_mru(), utf8("^keep" + std::to_string(i)));
      // The turns push "1-9", "2-9" and so on, each at the head, so a rich configuration ends with
      // "4-9" first and "1-9" last.
      push_recent_text(c.ignore_columns_mru(), utf8(std::to_string(i + 1) + "-9"));
      c.layout().per_doc_type_perspectives.insert_if_absent(QelDescStrE<QelEncoding::utf8>(utf8(kind[i])),
                                                            utf8("perspective of " + kind[i]));
      SSampleRecord* record_of_plugin = new SSampleRecord();
      record_of_plugin->count = 10 + i;
      c.plugins().set_member(utf8("plugin" + std::to_string(i)), record_of_plugin);
      QelSerializableSmartPtr<SQxBivaneSite> site(new SQxBivaneSite);
      // The ampersand has to be escaped in XML, so a writer or reader that mishandles it changes
      // the name or breaks the file.
      site->site_name = utf8("Site " + std::to_string(i) + " & co");
      site->base_url = make_local_url(utf8(m_tree.root()), false);
      // The counter is the next free number, so using it as the key appends each site instead of
      // replacing an earlier one.
      c.sites().set_member_by_number(c.sites().counter(), site.get());
    }
    // Pushed once, outside the loop, on top of the constructor's four expressions: the list has
    // five entries in the rich and in the single configuration.
    push_recent_text(c.ignore_line_changes_matching_mru(), utf8("^--"));
    c.set_file_types_last_dir(utf8("/home/u/types"));
    // The angle brackets test the escaping in an attribute value, as the ampersand does in the
    // site's name.
    c.set_converters_last_dir(utf8("/home/u/converters <1>"));
    c.open_merge_dlg_lu().merge = false;
    c.open_merge_dlg_lu().three_way_output.output2 = true;
    c.open_merge_dlg_lu().last_nb_of_sources = 3;
    c.layout().maximized = true;
    c.layout().frame_x = 10;
    c.layout().frame_width = 800;
    c.layout().frame_height = 600;
    c.layout().comments = utf8("a comment");
    c.set_default_session_name(utf8("Work"));
    // The set has the same name as the default session set just above. That is why
    // ensure_default_options_set adds no further one, and the rich configuration ends with exactly
    // two sets, "Work" and "Home".
    c.find_options_set(utf8("Work"), true);
    if (rich) c.find_options_set(utf8("Home"), true);
    c.ensure_default_options_set();
    // The double quotes must survive being stored in an XML attribute, where they can clash with
    // the attribute's own delimiters.
    c.environment_options().xsltproc_command = utf8("xsltproc -o \"$(output)\" $(xsl) $(input)");
    c.environment_options().htmlbrowser_command = utf8("firefox $(inputurl)");
    c.languages_options().favourite_languages.push_back(utf8("Python"));
    if (rich) c.languages_options().favourite_languages.push_back(utf8("XML"));
    c.app_options().maximize_at_startup = true;
    c.app_options().icon_size = 16;
    c.app_options().default_view_id = utf8("folders");
    c.app_options().enabled_shell_extensions.push_back(utf8("compare"));
    c.app_options().shortcuts.push_back(SQxBivaneShortcut{utf8("run_all"), utf8("Ctrl+R")});
    c.options_handling().max_sessions_count = 12;
    c.options_handling().zph_reload_accepts_changes = true;
    c.set_scripts_settings(utf8("({theme:'dark', n:2})"));
    // As after a load: a file of an older version would lose its
    // perspectives when read.
    c.set_version(QxClientConfiguration::kCurrentVersion);
  }

  // The configuration written, loaded and written twice: the two files
  // written after a load.
  std::pair<std::string, std::string> round_trip(bool rich) {
    // The tag keeps the names apart: a rich run uses rich0.xml, rich1.xml and rich2.xml, a single
    // one single0.xml to single2.xml.
    const std::string tag = rich ? "rich" : "single";
    const std::string start = m_tree.at(tag + "0.xml"), first = m_tree.at(tag + "1.xml"),
                      second = m_tree.at(tag + "2.xml");
    {
      // The block ends this configuration before anything is loaded, so the values can reach the
      // later ones through the file alone.
      QxClientConfiguration written;
      fill(written, rich);
      // The checks in this function are EXPECT and not ASSERT, because a fatal gtest assertion
      // returns without a value and so cannot be used in a function that returns one.
      EXPECT_EQ(written.write(utf8(start)), QEL_OK);
    }
    // The first turn reads the file written from memory, the second reads the first turn's result.
    // Each uses a new configuration, so nothing left over from the previous turn can hide a member
    // that was not read.
    for (const auto& [from, to] : {std::pair{start, first}, std::pair{first, second}}) {
      QxClientConfiguration read;
      EXPECT_EQ(read.load(utf8(from)), QEL_OK) << from;
      // A load that succeeds leaves no path here; after a failed one it names the file that could
      // not be read.
      EXPECT_TRUE(read.unread_file().is_empty());
      EXPECT_EQ(read.write(utf8(to)), QEL_OK) << to;
    }
    return {first, second};
  }

  // at() only gives a path inside the tree, while file() also writes the content there and returns
  // the path. gtest builds a new fixture object for each test, so tests do not share a tree.
  vfs_test::TempTree m_tree;
};

TEST_F(SettingsFile, ARichConfigurationSurvivesLoadAndWriteTwice) {
  const auto [first, second] = round_trip(true);
  const std::string tool = std::string(BIVANE_TOOLS_DIR) + "/settings_sorted_compare.py";
  // The entries of a collection may come back in another order, so the files are compared by a
  // tool that disregards order rather than byte by byte. The message runs the tool a second time
  // because run_status discards its output; gtest evaluates it only when the check fails.
  EXPECT_EQ(run_status("python3 '" + tool + "' '" + first + "' '" + second + "'"), 0)
      << command_output("python3 '" + tool + "' '" + first + "' '" + second + "' 2>&1");
  // The tool sees a change that is not a matter of order.
  const std::string changed = m_tree.file("changed.xml", [&] {
    std::string text = file_text(second);
    // "needle texts" is 12 characters long, and so is its replacement. If the text were not in the
    // file, find would give npos and replace would throw, so the test cannot go on with an
    // unchanged copy.
    text.replace(text.find("needle texts"), 12, "needle other");
    return text;
  }());
  EXPECT_EQ(run_status("python3 '" + tool + "' '" + first + "' '" + changed + "'"), 1);

  // Every member came back.
  QxClientConfiguration read;
  // The file read here has been through two loads and writes, so a member lost in either of them
  // shows below.
  ASSERT_EQ(read.load(utf8(second)), QEL_OK);
  EXPECT_EQ(read.mrus().count(), 4u);
  // The other URL of this entry, /srv/images/single, was added under another role and must not
  // turn up in the left list.
  EXPECT_EQ(listed(read.find_named_entry(utf8("images")).left), (Strings{"/srv/images/left"}));
  EXPECT_EQ(read.patch_import_mru().count(), 4);
  EXPECT_EQ(listed(read.zph_mru()).front(), "/templates/3.zpht");
  EXPECT_EQ(str(read.converters_last_dir()), "/home/u/converters <1>");
  EXPECT_EQ(texts(read.ignore_line_changes_matching_mru()), (Strings{"^--", "^rem", "^#", "^'", "^//"}));
  EXPECT_EQ(texts(read.ignore_columns_mru()), (Strings{"4-9", "3-9", "2-9", "1-9"}));
  EXPECT_EQ(read.layout().per_doc_type_perspectives.count(), 4u);
  EXPECT_EQ(read.layout().frame_width, 800);
  EXPECT_FALSE(read.open_merge_dlg_lu().merge);
  EXPECT_TRUE(read.open_merge_dlg_lu().three_way_output.output2);
  EXPECT_EQ(read.open_merge_dlg_lu().last_nb_of_sources, 3);
  EXPECT_EQ(str(read.environment_options().htmlbrowser_command), "firefox $(inputurl)");
  EXPECT_EQ(texts(read.languages_options().favourite_languages), (Strings{"Python", "XML"}));
  EXPECT_TRUE(read.app_options().maximize_at_startup);
  EXPECT_EQ(str(read.app_options().shortcuts.head()->value.keys), "Ctrl+R");
  EXPECT_EQ(read.options_handling().max_sessions_count, 12);
  EXPECT_EQ(read.options_sets().count(), 2u);
  EXPECT_EQ(read.plugins().count(), 4u);
  EXPECT_EQ(read.sites().count(), 4u);
  EXPECT_EQ(str(read.scripts_settings()), "({theme:'dark', n:2})");
}

TEST_F(SettingsFile, OneEntryPerCollectionWritesTheSameBytesAndTheChildrenInOrder) {
  // With one entry per collection there is no order left to vary, so here the two files must agree
  // byte for byte.
  const auto [first, second] = round_trip(false);
  EXPECT_EQ(run_status("cmp '" + first + "' '" + second + "'"), 0);
  // Fatal on purpose: if the file is not well-formed, the XPath checks that follow say nothing
  // useful.
  ASSERT_EQ(run_status("xmllint --noout '" + first + "'"), 0);
  const Strings order = {"sites",
                         "plugins",
                         "sessions",
                         "mrus",
                         "environment_options",
                         "languages_options",
                         "app_options",
                         "options_handling",
                         "shared_documents_options",
                         "patch_import_mru",
                         "open_merge_dlg_lu",
                         "zph_mru",
                         "ignore_line_changes_matching_mru",
                         "ignore_line_changes_covered_mru",
                         "filter_lines_mru",
                         "ignore_columns_mru",
                         "layout"};
  // The number of children is compared as well, since a child after the last name of the list
  // would otherwise go unnoticed.
  EXPECT_EQ(xpath(first, "count(/configuration/*)"), std::to_string(order.size()));
  // XPath counts positions from 1 and the vector from 0, hence n + 1: order[0], "sites", is
  // compared with child 1.
  for (size_t n = 0; n < order.size(); ++n)
    EXPECT_EQ(xpath(first, "name(/configuration/*[" + std::to_string(n + 1) + "])"), order[n]) << n + 1;
  // The root's attributes: the version every load leaves, the names and
  // folders, the identity and the script settings.
  EXPECT_EQ(xpath(first, "string(/configuration/@version)"), "6");
  EXPECT_EQ(xpath(first, "string(/configuration/@default_session_name)"), "Work");
  EXPECT_EQ(xpath(first, "string(/configuration/@file_types_last_dir)"), "/home/u/types");
  EXPECT_EQ(xpath(first, "string(/configuration/@scripts_settings)"), "({theme:'dark', n:2})");
}

TEST_F(SettingsFile, AFreshConfigurationWritesTheFourExpressionsFromTheHead) {
  QxClientConfiguration configuration;
  const std::string path = m_tree.at("fresh.xml");
  // Nothing is set before the write, so what the file holds comes from the constructor alone.
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  const std::string list = "/configuration/ignore_line_changes_matching_mru/item";
  EXPECT_EQ(xpath(path, "count(" + list + ")"), "4");
  const Strings expected = {"^rem", "^#", "^'", "^//"};
  for (size_t n = 0; n < expected.size(); ++n)
    EXPECT_EQ(xpath(path, "string(" + list + "[" + std::to_string(n + 1) + "])"), expected[n]) << n + 1;
  // Read back, the list is the same.
  QxClientConfiguration read;
  ASSERT_EQ(read.load(utf8(path)), QEL_OK);
  EXPECT_EQ(texts(read.ignore_line_changes_matching_mru()), (Strings{"^rem", "^#", "^'", "^//"}));
  // A root without the list loses the four.
  QxClientConfiguration without;
  // This configuration also starts with the four expressions. Since an absent list is read as an
  // empty one, the load removes them instead of falling back to the defaults.
  ASSERT_EQ(without.load(utf8(m_tree.file("bare.xml", "<configuration version='6'/>"))), QEL_OK);
  EXPECT_TRUE(without.ignore_line_changes_matching_mru().is_empty());
}

// A list longer than the push keeps (written by another program or by hand)
// is read whole, a push keeps its length, and the file gets it back whole.
TEST_F(SettingsFile, AListOfTwentyReadFromTheFileStaysAtTwenty) {
  std::string items;
  // The items are numbered in document order, so t1 has to become the head and t20 the tail.
  for (int i = 1; i <= 20; ++i) items += "<item>t" + std::to_string(i) + "</item>";
  QxClientConfiguration configuration;
  ASSERT_EQ(configuration.load(utf8(m_tree.file("long.xml", "<configuration version='6'><filter_lines_mru>" + items +
                                                                "</filter_lines_mru></configuration>"))),
            QEL_OK);
  // A reference to the configuration's own list: the push below changes what the later write puts
  // into the file.
  CQELList<QelDescStr>& list = configuration.filter_lines_mru();
  ASSERT_EQ(list.count(), 20u);
  EXPECT_EQ(str(list.head()->value), "t1");
  EXPECT_EQ(str(list.tail()->value), "t20");
  // The push makes 21 entries and drops one, t20. It does not cut the list down to 16, so the
  // count is 20 again with t19 as the tail.
  push_recent_text(list, utf8("new"));
  ASSERT_EQ(list.count(), 20u);
  EXPECT_EQ(str(list.head()->value), "new");
  EXPECT_EQ(str(list.tail()->value), "t19");
  const std::string path = m_tree.at("long-written.xml");
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  // The writer has no limit of its own: all 20 entries go out, from the head as item 1 to the tail
  // as item 20.
  EXPECT_EQ(xpath(path, "count(/configuration/filter_lines_mru/item)"), "20");
  EXPECT_EQ(xpath(path, "string(/configuration/filter_lines_mru/item[1])"), "new");
  EXPECT_EQ(xpath(path, "string(/configuration/filter_lines_mru/item[20])"), "t19");
}

TEST_F(SettingsFile, AnErrorInsideASubRecordFailsTheLoadAndTheFileIsKept) {
  // The environment options lack a command they require, so reading stops there. The layout holds
  // a valid frame_x, which would be taken over if the reader went on after the error.
  const std::string unread =
      "<configuration version='6' default_session_name='Mine'><environment_options xsltproc_command='x'/>"
      "<layout frame_x='5'/></configuration>";
  const std::string path = m_tree.file("bivaneconfig.9.xml", unread);
  QxClientConfiguration configuration;
  EXPECT_EQ(configuration.load(utf8(path)), QEL_ERR_BAD_FORMAT);
  // The load fails, but what it read before the error stays in the configuration.
  EXPECT_EQ(str(configuration.default_session_name()), "Mine");
  EXPECT_EQ(configuration.layout().frame_x, -1);  // after the failure: not read
  // Remembering the path lets a later write know that this file holds settings which were never
  // taken over.
  EXPECT_EQ(str(configuration.unread_file()), path);
  // The target is the very file that could not be read. The write still succeeds, but the old
  // content is first kept beside it under the added suffix ".bak", byte for byte, so the user's
  // settings are not lost.
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(file_text(path + ".bak"), unread);
  EXPECT_NE(file_text(path), unread);
}

}  // namespace
