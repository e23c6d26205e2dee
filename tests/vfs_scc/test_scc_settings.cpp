// The source-control settings record: its tools from the definitions, its
// XML (judged by xmllint and read back), equality, the recent lists and
// the dictionary member.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_settings.h"
#include "script/host/qel_type_description.h"

namespace {

namespace fs = std::filesystem;
using Options = QxFSCliSccGlobalOptions;

QelDescStr text(const std::string& s) { return QelDescStr(wxString::FromUTF8(s)); }
std::string utf8(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }

class SccSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_local_file_system_plugin();
    scc::set_definitions_folder_override(wxS(BIVANE_SOURCE_DIR "/data/scc"));
    s_driver = new QxFSCliSccRegExParser;
    scc::set_definitions_folder_override(wxString());
    s_all = new Options::Drivers{s_driver};
  }
  static void TearDownTestSuite() {
    delete s_all;
    delete s_driver;
  }

  static std::string save(Options& record) {
    XmlSerializer s;
    EXPECT_EQ(record.save(s, QEL_STR(u"cliscc"), s.root(), false), 0);
    return utf8(s.to_text());
  }

  static int32_t load(Options& record, const std::string& xml) {
    XmlSerializer s;
    if (s.load_text(text(xml)) != 0) return -1;
    return record.load(s, QEL_STR(u"cliscc"), s.root());
  }

  static QxUrlPtr url(const std::string& path) { return make_local_url(text(path), false); }

  static inline QxFSCliSccRegExParser* s_driver = nullptr;
  static inline Options::Drivers* s_all = nullptr;
};

TEST_F(SccSettings, ANewRecordHoldsOneActiveToolPerDefinedTool) {
  Options record(s_all);
  for (const char* id : {"git", "svn", "hg"}) {
    SCOPED_TRACE(id);
    const QelSerializableSmartPtr<Options::STool> tool = record.find_tool(text(id));
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->active);
    EXPECT_EQ(utf8(tool->scc_id), id);
    EXPECT_TRUE(tool->app_path.is_empty());
  }
  EXPECT_EQ(record.tools().count(), 3u);
  // Scripts (the tools' auto-detection) see the four members of a tool.
  const SQelTypeDescription* table = record.find_tool(text("git"))->get_member_table();
  ASSERT_NE(table, nullptr);
  std::string names;
  for (uint32_t i = 0; i < table->row_count; ++i) names += utf8(table->rows[i].name) + " ";
  EXPECT_EQ(names, "active app_path arguments scc_id ");
  EXPECT_FALSE(record.find_tool(text("cvs")));
  EXPECT_FALSE(record.ensure_tool_settings());  // nothing left to add
  EXPECT_EQ(wxString(record.GetClassInfo()->GetClassName()), "QxFSCliSccGlobalOptions");
  EXPECT_EQ(wxString(record.find_tool(text("git"))->GetClassInfo()->GetClassName()), "QxFSCliSccGlobalOptions::STool");
}

TEST_F(SccSettings, ARecordRoundTripsThroughXmlThatXmllintAccepts) {
  Options record(s_all);
  record.find_tool(text("git"))->app_path = text("/usr/bin/git");
  record.find_tool(text("svn"))->active = false;
  record.find_tool(text("hg"))->arguments = text("--quiet \"x\" <&>");
  QelSerializableSmartPtr<Options::SMapping> mapping(new Options::SMapping);
  mapping->local_path = text("/home/u/work copy");
  mapping->repository_url = url("/srv/repo");
  record.mappings.insert_at(0, mapping.get());
  record.add_comment(text("first <comment> & \"quotes\""));
  record.add_comment(text("second\nwith a line break"));
  SQxBivaneRecentUrl recent;
  recent.url = url("/srv/other");
  recent.date = QelDateTime(45000.25);
  SQxRecentUrlListOps::add(record.mapping_repositories_mru, recent);
  const std::string xml = save(record);

  const fs::path file = fs::temp_directory_path() / ("bivane-scc-settings-" + std::to_string(getpid()) + ".xml");
  std::ofstream(file) << xml;
  int status = 0;
  const std::string lint = command_output("xmllint --noout " + shell_quoted(file.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  fs::remove(file);

  Options back(s_all);
  ASSERT_EQ(load(back, xml), 0) << xml;
  EXPECT_EQ(utf8(back.find_tool(text("git"))->app_path), "/usr/bin/git");
  EXPECT_FALSE(back.find_tool(text("svn"))->active);
  EXPECT_EQ(utf8(back.find_tool(text("hg"))->arguments), "--quiet \"x\" <&>");
  ASSERT_EQ(back.mappings.count(), 1u);
  EXPECT_EQ(utf8(back.mappings.at(0)->local_path), "/home/u/work copy");
  ASSERT_TRUE(back.mappings.at(0)->repository_url);
  EXPECT_TRUE(back.mappings.at(0)->repository_url->equals(mapping->repository_url.get()));
  ASSERT_EQ(back.comments_mru.count(), 2);
  EXPECT_EQ(utf8(*back.comments_mru.first()), "second\nwith a line break");
  ASSERT_EQ(back.mapping_repositories_mru.count(), 1);
  EXPECT_EQ(back.mapping_repositories_mru.first()->date.value, 45000.25);
  // The tools read back equal; the mapping holds a URL object of its own.
  EXPECT_TRUE(back.tools().is_equal(record.tools()));
  EXPECT_FALSE(back.is_equal(record));
  EXPECT_EQ(save(back), xml);
}

TEST_F(SccSettings, ReadingDropsToolsWhoseDefinitionIsGone) {
  Options record(s_all);
  record.find_tool(text("hg"))->app_path = text("/usr/bin/hg");
  const std::string xml = save(record);
  // A driver without the Mercurial file.
  const fs::path folder = fs::temp_directory_path() / ("bivane-scc-nohg-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::copy_file(BIVANE_SOURCE_DIR "/data/scc/git.xml", folder / "git.xml");
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  QxFSCliSccRegExParser git_only;
  scc::set_definitions_folder_override(wxString());
  fs::remove_all(folder);
  const Options::Drivers drivers{&git_only};
  Options back(&drivers);
  ASSERT_EQ(load(back, xml), 0);
  EXPECT_FALSE(back.find_tool(text("hg")));
  EXPECT_FALSE(back.find_tool(text("svn")));
  EXPECT_TRUE(back.find_tool(text("git")));
}

// A record read and never asked for its tools writes them as read; once
// asked for, as completed: the records of tools no driver defines go, one
// for every defined tool comes.
TEST_F(SccSettings, ToolsReadAndNeverAskedForAreWrittenAsRead) {
  const std::string xml =
      "<cliscc><mappings/><tools><item key=\"cvs\" guid=\"{00000000-0000-0000-0000-000000000001}\"><value "
      "class=\"QxFSCliSccGlobalOptions::STool\" active=\"yes\" scc_id=\"cvs\" app_path=\"/usr/bin/cvs\" "
      "arguments=\"\"/></item></tools></cliscc>";
  Options read(s_all);
  ASSERT_EQ(load(read, xml), 0);
  const std::string as_read = save(read);
  EXPECT_NE(as_read.find("/usr/bin/cvs"), std::string::npos) << as_read;
  EXPECT_EQ(as_read.find("key=\"git\""), std::string::npos) << as_read;
  // A copy and an assigned record write the same until asked.
  Options copy(read);
  EXPECT_EQ(save(copy), as_read);
  Options assigned(s_all);
  assigned.assign(read);
  EXPECT_EQ(save(assigned), as_read);
  EXPECT_FALSE(read.find_tool(text("cvs")));
  const std::string completed = save(read);
  EXPECT_EQ(completed.find("/usr/bin/cvs"), std::string::npos) << completed;
  for (const char* id : {"git", "svn", "hg"}) EXPECT_NE(completed.find(std::string("key=\"") + id + "\""), std::string::npos) << id;
  EXPECT_EQ(save(copy), as_read);
  // A new record writes its tools completed.
  Options fresh(s_all);
  EXPECT_NE(save(fresh).find("key=\"git\""), std::string::npos);
}

// Copies of a record taken before its tools were completed, completed
// apart, hold the same records (keys and GUIDs): equal, as copies of a
// completed record are. Records read apart stay distinct.
TEST_F(SccSettings, CopiesCompletedApartStayEqual) {
  const std::string xml = "<cliscc><mappings/><tools/></cliscc>";
  Options read(s_all);
  ASSERT_EQ(load(read, xml), 0);
  Options copy(read);
  Options assigned(s_all);
  assigned.assign(read);
  EXPECT_TRUE(read.find_tool(text("git")));
  EXPECT_TRUE(copy.is_equal(read));
  EXPECT_TRUE(assigned.is_equal(read));
  EXPECT_EQ(save(copy), save(read));
  EXPECT_EQ(save(assigned), save(read));
  Options apart(s_all);
  ASSERT_EQ(load(apart, xml), 0);
  EXPECT_FALSE(apart.is_equal(read));
}

TEST_F(SccSettings, MissingPartsAreErrors) {
  Options record(s_all);
  QelSerializableSmartPtr<Options::SMapping> mapping(new Options::SMapping);
  mapping->repository_url = url("/srv/repo");
  record.mappings.insert_at(0, mapping.get());
  record.add_comment(text("c"));
  SQxBivaneRecentUrl recent;
  recent.url = url("/srv/other");
  recent.date = QelDateTime(45000.0);
  SQxRecentUrlListOps::add(record.mapping_repositories_mru, recent);
  const std::string xml = save(record);
  const auto without = [&](const std::string& part) {
    std::string changed = xml;
    const size_t at = changed.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    if (at != std::string::npos) changed.erase(at, part.size());
    return changed;
  };
  struct Case {
    std::string removed;
    int32_t code;
  };
  const size_t url_at = xml.find("<url ");
  const size_t url_end = xml.find("</url>", url_at);
  ASSERT_NE(url_end, std::string::npos) << xml;
  const std::vector<Case> cases = {
      {" scc_id=\"git\"", QEL_ERR_XML_NODE},
      {" local_path=\"\"", QEL_ERR_XML_NODE},
      {xml.substr(url_at, url_end + 6 - url_at), QEL_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    Options back(s_all);
    EXPECT_EQ(load(back, without(c.removed)), c.code);
  }
  // The lists may be missing.
  Options bare(s_all);
  EXPECT_EQ(load(bare, "<cliscc><mappings/><tools/></cliscc>"), 0);
  EXPECT_EQ(bare.tools().count(), 3u);  // completed from the definitions
}

TEST_F(SccSettings, RecentCommentsKeepTheTwentyNewest) {
  Options record(s_all);
  for (int i = 1; i <= 21; ++i) record.add_comment(text("comment " + std::to_string(i)));
  record.add_comment(QelDescStr());  // an empty comment is not remembered
  ASSERT_EQ(record.comments_mru.count(), 20);
  EXPECT_EQ(utf8(*record.comments_mru.first()), "comment 21");
  EXPECT_EQ(utf8(*record.comments_mru.last()), "comment 2");
  record.add_comment(text("comment 5"));
  EXPECT_EQ(record.comments_mru.count(), 20);
  EXPECT_EQ(utf8(*record.comments_mru.first()), "comment 5");
  EXPECT_EQ(utf8(*record.comments_mru.last()), "comment 2");
}

TEST_F(SccSettings, EqualityCopiesAndOtherClasses) {
  Options a(s_all);
  Options b(a);  // the same tools with the same GUIDs
  b.add_comment(text("only in b"));
  SQxBivaneRecentUrl recent;
  recent.url = url("/srv/x");
  SQxRecentUrlListOps::add(b.mapping_repositories_mru, recent);
  EXPECT_TRUE(a.is_equal(b));  // the lists take no part
  const Options copy(b);
  EXPECT_EQ(copy.comments_mru.count(), 1);
  EXPECT_EQ(copy.mapping_repositories_mru.count(), 0);
  Options assigned(s_all);
  assigned.assign(b);
  EXPECT_EQ(assigned.comments_mru.count(), 0);

  Options::SMapping first;
  first.repository_url = url("/srv/repo");
  Options::SMapping copied;
  copied.assign(first);
  EXPECT_TRUE(copied.is_equal(first));
  EXPECT_EQ(copied.repository_url.get(), first.repository_url.get());
  Options::SMapping separate;
  separate.repository_url = url("/srv/repo");
  EXPECT_FALSE(separate.is_equal(first));
  a.find_tool(text("git"))->app_path = text("/bin/git");
  EXPECT_FALSE(a.is_equal(b));

  Options::STool tool;
  for (const auto& attempt : std::vector<std::function<void()>>{[&] { (void)a.is_equal(tool); },
                                                                [&] { a.assign(tool); },
                                                                [&] { (void)tool.is_equal(first); },
                                                                [&] { first.assign(tool); }}) {
    try {
      attempt();
      ADD_FAILURE() << "no error for another class";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
    }
  }
}

TEST_F(SccSettings, TheDictionaryMember) {
  QxConstrainedConfig<IQxConfigurationObject> dictionary(false, false, true);
  EXPECT_EQ(dictionary.count(), 0u);
  const QelSerializableSmartPtr<Options> shared = scc::get_scc_settings(dictionary);
  ASSERT_TRUE(shared);
  EXPECT_EQ(dictionary.count(), 0u);  // never added
  EXPECT_EQ(scc::get_scc_settings(dictionary).get(), shared.get());
  const QelSerializableSmartPtr<Options> stored = scc::get_scc_settings_for_update(dictionary);
  ASSERT_TRUE(stored);
  EXPECT_EQ(dictionary.count(), 1u);
  EXPECT_FALSE(qx_is_null_guid(dictionary.get_member_guid(QEL_STR(u"cliscc"))));
  EXPECT_EQ(scc::get_scc_settings_for_update(dictionary).get(), stored.get());
  EXPECT_EQ(scc::get_scc_settings(dictionary).get(), stored.get());
  // A member of another class is not the settings.
  QxConstrainedConfig<IQxConfigurationObject> other(false, false, true);
  other.set_member(QEL_STR(u"cliscc"), new Options::STool);
  EXPECT_FALSE(scc::get_scc_settings_for_update(other));
  EXPECT_NE(scc::get_scc_settings(other).get(), nullptr);
}

}  // namespace

namespace {

// The display string of the translation of path, or "-" when none.
std::string translated(Options& record, const std::string& path) {
  QxUrlPtr out;
  if (!scc::translate_mapped_path(record, QelDescStr(wxString::FromUTF8(path)), out)) return "-";
  if (!out) return "(none)";
  QelDescStr shown;
  out->get_display_string(shown);
  return shown.to_wx_string().utf8_string();
}

}  // namespace

TEST_F(SccSettings, MappedPathsTakeTheLongestWholeFolderOfAnActiveMapping) {
  Options record(s_all);
  auto add = [&](const std::string& local, const std::string& repository, bool active = true) {
    QelSerializableSmartPtr<Options::SMapping> mapping(new Options::SMapping);
    mapping->local_path = text(local);
    if (!repository.empty()) mapping->repository_url = url(repository);
    mapping->active = active;
    record.mappings.insert_at(record.mappings.count(), mapping.get());
  };
  add("/src/Proj", "/repo/trunk");
  add("/src/Proj/lib/", "/repo/lib");  // a trailing separator covers the same folder
  add("/src/Proj/lib", "/repo/second");  // equal length: the first one stays
  add("/src/off", "/repo/off", false);
  add("/src/none", "");
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/src/Proj/a/b/c.txt", "/repo/trunk/a/b/c.txt"},
      {"/src/Proj", "/repo/trunk"},
      {"/src/Proj/", "/repo/trunk"},
      {"/src/Proj/lib/x.c", "/repo/lib/x.c"},
      {"/src/Proj/lib", "/repo/lib"},
      {"/src/Proj/library/x.c", "/repo/trunk/library/x.c"},  // whole components only
      {"/src/Projects/x", "-"},
      {"/src/proj/a.txt", "-"},  // local names are case-sensitive here
      {"/src/off/a.txt", "-"},   // inactive
      {"/src/none/a.txt", "-"},  // no repository URL
      {"/src", "-"},
      {"", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(translated(record, c.path), c.expected);
  }
}

TEST_F(SccSettings, ActiveToolsAreTheActiveOnesWithAProgram) {
  Options record(s_all);
  EXPECT_TRUE(scc::active_tools(record).empty());  // no program known yet
  record.find_tool(text("git"))->app_path = text("/usr/bin/git");
  record.find_tool(text("svn"))->app_path = text("/usr/bin/svn");
  record.find_tool(text("svn"))->active = false;
  record.find_tool(text("hg"))->app_path = text("/usr/bin/hg");
  const IQxFSCliScc::ToolList active = scc::active_tools(record);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0], "git");
  EXPECT_EQ(active[1], "hg");
}

// Reading the settings reads no tool definition: the process-wide
// definitions are loaded when the tools are first asked for, all files
// together, a faulty one dropped whole with its report, and the tools no
// loaded file defines dropped then. A scheme is known when a URL asks.
// Judged in a fresh process, where the process-wide drivers are not yet
// made.
TEST_F(SccSettings, TheDefinitionsAreReadWhenTheToolsAreFirstAskedFor) {
  Options defined(s_all);
  defined.find_tool(text("git"))->app_path = text("/usr/bin/git");
  defined.find_tool(text("hg"))->app_path = text("/usr/bin/hg");
  const std::string xml = save(defined);
  // The death test's child runs this body again from its start, with a
  // folder of its own, and removes it before it exits.
  std::string pattern = (fs::temp_directory_path() / "bivane-scc-late-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  fs::copy_file(BIVANE_SOURCE_DIR "/data/scc/git.xml", folder / "git.xml");
  std::ofstream(folder / "hg.xml") << "<scc><description>";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int reports = 0;
        scc::set_error_report([&](const wxString&, int32_t, const wxString&) { ++reports; });
        scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
        Options read;  // over the process-wide drivers
        EXPECT_EQ(load(read, xml), 0);
        Options copy(read);
        EXPECT_TRUE(copy.is_equal(read));
        EXPECT_EQ(reports, 0);
        // Asked for: both files read, hg.xml dropped whole.
        EXPECT_TRUE(read.find_tool(text("git")));
        EXPECT_EQ(reports, 1);
        EXPECT_FALSE(read.find_tool(text("hg")));
        EXPECT_FALSE(read.find_tool(text("svn")));
        EXPECT_EQ(read.tools().count(), 1u);
        const IQxFSCliScc::ToolList active = scc::active_tools(copy);
        EXPECT_EQ(active, IQxFSCliScc::ToolList{"git"});
        EXPECT_TRUE(copy.is_equal(read));
        EXPECT_NE(scc::find_driver_for_scheme("git+file"), nullptr);
        EXPECT_EQ(scc::find_driver_for_scheme("hg+file"), nullptr);
        EXPECT_EQ(reports, 1);
        fs::remove_all(folder);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(folder);
}
