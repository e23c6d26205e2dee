// Auto-detection of the tools: each definition's script fills in its tool's
// settings; a script that fails is reported once, with the caption, and
// leaves its tool's settings as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "vfs/scc/scc_auto_detect.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_interpreter.h"

namespace {

namespace fs = std::filesystem;
using Options = QxFSCliSccGlobalOptions;

std::string utf8(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }

// One call of the hook; the texts are kept as UTF-8 copies, so they can be compared long after the
// call.
struct Report {
  int32_t code;
  std::string text;
  bool shown;
  std::string title;
};
// The hook is a plain function without a context argument, so its records go through a global; the
// test empties it first.
std::vector<Report> g_reports;
void record_report(int32_t code, const QelDescStr& text, bool show, const QelDescStr& title) {
  g_reports.push_back({code, utf8(text), show, utf8(title)});
}

// The project's git, svn and hg definitions with their scripts replaced.
fs::path fixture_definitions(const std::string& git, const std::string& svn, const std::string& hg) {
  // The process id keeps test programs that run at the same time out of one another's folder.
  const fs::path folder = fs::temp_directory_path() / ("bivane-scc-detect-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::pair<const char*, const std::string*> files[] = {{"git", &git}, {"svn", &svn}, {"hg", &hg}};
  for (const auto& [name, script] : files) {
    std::ifstream in(std::string(BIVANE_SOURCE_DIR "/data/scc/") + name + ".xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pattern stops at the next single quote, so it finds the attribute where the project's
    // files quote it singly. The new script goes in unescaped: double quotes are fine, but a
    // single quote would end the attribute, and regex_replace can read a $ as a reference into the
    // match.
    xml = std::regex_replace(xml, std::regex("auto_detection_script='[^']*'"), "auto_detection_script='" + *script + "'");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // parser opens it.
    std::ofstream(folder / (std::string(name) + ".xml")) << xml;
  }
  return folder;
}

}  // namespace

TEST(SccAutoDetection, ScriptsFillTheirToolsAndFailuresAreReportedAlone) {
  const fs::path folder = fixture_definitions(
      "plugin_settings.app_path = \"/opt/fake/git\"; plugin_settings.active = false;",
      "plugin_settings.app_path = \"/never\"; if (",                      // a syntax error
      "plugin_settings.app_path = \"/half\"; throw new Error(\"no hg\");");  // fails half-way
  // The parser has to read the folder while it is constructed: the override is taken back and the
  // folder deleted before detection starts.
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  fs::remove_all(folder);
  const Options::Drivers drivers{&driver};

  QxConfig plugin_settings;
  QelSerializableSmartPtr<Options> settings(new Options(&drivers));
  // A path set beforehand shows that the failing svn script changes nothing; with a syntax error
  // not even the assignment in front of the fault runs.
  settings->find_tool(QEL_STR(u"svn"))->app_path = QEL_STR(u"/usr/local/bin/svn");
  // The dictionary refers to this same object, so the results can be read through settings
  // afterwards.
  plugin_settings.set_member(QEL_STR(u"cliscc"), settings.get(), QelGuid::create_new());

  vfs_test::Interpreter interpreter;
  g_reports.clear();
  const QxResultReporter previous = set_result_report_hook(&record_report);
  const int32_t failures = scc::auto_detect_tools(plugin_settings, &drivers, &interpreter.instance());
  // A dictionary without settings gets them, detected the same way (the
  // application's interpreter: this thread's).
  QxConfig empty;
  EXPECT_EQ(scc::auto_detect_tools(empty, &drivers), 2);
  // Put back before the first ASSERT, which would leave the test early with the hook still
  // installed.
  set_result_report_hook(previous);
  QelSerializableSmartPtr<Options> made = scc::get_scc_settings_for_update(empty);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->find_tool(QEL_STR(u"git")));
  EXPECT_EQ(utf8(made->find_tool(QEL_STR(u"git"))->app_path), "/opt/fake/git");
  // The second run's failures were recorded too; the first two records belong to the first run.
  // Taking the smaller size stops resize from padding a short list, which would hide a missing
  // report.
  g_reports.resize(std::min<size_t>(g_reports.size(), 2));

  EXPECT_EQ(failures, 2);
  ASSERT_EQ(g_reports.size(), 2u);
  for (const Report& r : g_reports) {
    EXPECT_GE(r.code, 1000) << r.text;
    EXPECT_TRUE(r.shown);
    EXPECT_EQ(r.title, "CLISCC Plugin Auto-detection");
  }
  // Joined because the test does not fix which tool is reported first.
  const std::string both = g_reports[0].text + "\n" + g_reports[1].text;
  EXPECT_NE(both.find("no hg"), std::string::npos) << both;
  EXPECT_NE(both.find("SyntaxError"), std::string::npos) << both;
  EXPECT_EQ(utf8(settings->find_tool(QEL_STR(u"git"))->app_path), "/opt/fake/git");
  EXPECT_FALSE(settings->find_tool(QEL_STR(u"git"))->active);
  EXPECT_EQ(utf8(settings->find_tool(QEL_STR(u"svn"))->app_path), "/usr/local/bin/svn");  // unchanged
  // The script had already assigned /half when it threw, so the empty path shows that the
  // assignment was rolled back.
  EXPECT_EQ(utf8(settings->find_tool(QEL_STR(u"hg"))->app_path), "");                    // undone
  EXPECT_TRUE(settings->find_tool(QEL_STR(u"hg"))->active);
}
