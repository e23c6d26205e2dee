// The folder report's plain text written without the transformation, judged
// by xsltproc running the program's own text stylesheet over the same XML:
// the same bytes for every report it takes, a refusal (and nothing written)
// for every document it does not follow.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/app_process_lists.h"
#include "app/app_xslt_library.h"
#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/doc_process_list.h"
#include "foundation/core/qel_error_codes.h"

namespace {

std::string temp_dir() {
  const std::string dir = testing::TempDir() + "/app_folder_text_report";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kSources =
    "<metadata><ancestor><url url=\"/t/o\"/></ancestor><left><url url=\"/t/a\"/></left>"
    "<right><url/><url url=\"/t/b\"/></right></metadata>";

// Sides as the report writes them.
std::string side(const char* role, const char* name, bool folder, const char* extra = "") {
  return std::string("<") + role + " filename=\"" + name + "\" is-folder=\"" + (folder ? "yes" : "no") + "\" " +
         extra + "/>";
}

const std::string kItems =
    "<details>"
    // Both folders: its one-sided children are listed, a differing file too.
    "<item level=\"0\">" + side("left", "both", true) + side("right", "both", true) +
    "<item level=\"1\">" + side("left", "only-left.txt", false) + "<right/></item>"
    "<item level=\"1\">" + side("left", "f.txt", false, "status=\"difference\" diff-count=\"3\"") +
    side("right", "f.txt", false) + "</item>"
    "<item level=\"1\">" + side("left", "e&amp;q.txt", false, "diff-count=\"0\"") + side("right", "e&amp;q.txt", false) +
    "</item>"
    "<item level=\"1\">" + side("left", "bad.bin", false, "diff-count=\"Comparison error\"") +
    side("right", "bad.bin", false) + "</item>"
    "</item>"
    // A folder on the left only: listed once, not its content.
    "<item level=\"0\">" + side("left", "gone", true) + "<right/>"
    "<item level=\"1\">" + side("left", "inner.txt", false) + "</item></item>"
    // A file against a folder, both ways.
    "<item level=\"0\">" + side("left", "kind", false) + side("right", "kind", true) + "</item>"
    "<item level=\"0\">" + side("left", "dir", true) + side("right", "dir", false, "status=\"difference\"") + "</item>"
    // Only on the right at the top; no side named at all.
    "<item level=\"0\"><left/>" + side("right", "n\xef\xbf\xbdme", false) + "</item>"
    "<item level=\"0\"><left status=\"difference\"/><right/></item>"
    "</details>";

const std::string kStatistics =
    "<statistics><all><pair roles=\"1,2\"><granularity type=\"files\" changed=\"2\" unchanged=\"1\" inserted=\"1\" "
    "deleted=\"2\"/><granularity type=\"files\" changed=\"1\"/><granularity type=\"lines\" changed=\"9\"/></pair>"
    "<pair roles=\"0,1\"><granularity type=\"files\" changed=\"0\"/></pair>"
    "<granularity type=\"files\" changed=\"3\" conflicting=\"4\" unchanged=\"1\" inserted=\"1\" deleted=\"2\" "
    "inerror=\"1\"/><granularity type=\"folders\" count=\"2\"/><granularity type=\"folders\" count=\"1\"/></all>"
    "</statistics>";

std::string report(const std::string& root_attributes, const std::string& body) {
  return "\xef\xbb\xbf<?xml version=\"1.0\" ?><comparison-export version=\"3.0\" date=\"2026-12-20 01:02:03.004\" " +
         root_attributes + ">" + body + "</comparison-export>";
}

TEST(FolderTextReport, WritesWhatTheStylesheetWrites) {
  if (std::system("command -v xsltproc >/dev/null") != 0) GTEST_SKIP() << "xsltproc not installed";
  const std::string dir = temp_dir();
  const std::string sheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl";
  const std::string embedded =
      "<sub-reports><sub-report id=\"x\"><comparison-export object-type=\"folder\">" + kSources +
      "<details><item>" + side("left", "ignored", false) + "</item></details></comparison-export></sub-report>"
      "</sub-reports>";
  const std::string cases[] = {
      report("object-type=\"folder\" title=\"My &lt;title&gt;\"", kSources + "<icons/>" + kItems + kStatistics),
      report("object-type=\"folder\" title=\"\"", kSources + kItems),
      report("object-type=\"folder\"", kSources + kStatistics),
      report("object-type=\"folder\"", "<metadata><left/></metadata>" + embedded + kItems),
      report("object-type=\"folder\"", ""),
  };
  int index = 0;
  for (const std::string& xml : cases) {
    const std::string input = dir + "/in" + std::to_string(index) + ".xml";
    const std::string ours = dir + "/ours" + std::to_string(index) + ".txt";
    const std::string theirs = dir + "/theirs" + std::to_string(index) + ".txt";
    std::ofstream(input, std::ios::binary) << xml;
    int status = -1;
    command_output("xsltproc --nonet -o '" + theirs + "' '" + sheet + "' '" + input + "'", &status);
    ASSERT_EQ(status, 0) << index;
    bool written = false;
    EXPECT_TRUE(qx_write_folder_text_report(input, ours, written)) << index;
    EXPECT_TRUE(written) << index;
    EXPECT_EQ(read_file(ours), read_file(theirs)) << index;
    ++index;
  }
  // The first case shows each branch.
  const std::string first = read_file(dir + "/ours0.txt");
  for (const char* line : {"My <title> (2026-12-20 01:02:03.004)\n", "Ancestor: /t/o\n", "Right: /t/b\n",
                           "Only in /t/a/both: only-left.txt\n", "Files /t/a/both/f.txt and /t/b/both/f.txt differ\n",
                           "Files /t/a/both/bad.bin and /t/b/both/bad.bin could not be compared\n", "Only in /t/a: gone\n",
                           "File /t/a/kind is a regular file while file /t/b/kind is a directory\n",
                           "File /t/a/dir is a directory while file /t/b/dir is a regular file\n",
                           "Items Left / Right: 3 changed, 1 inserted, 2 deleted, 1 unchanged\n", "Folders: 3\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  EXPECT_EQ(first.find("inner.txt"), std::string::npos) << first;
}

TEST(FolderTextReport, LeavesToTheStylesheetWhatItDoesNotFollow) {
  const std::string dir = temp_dir();
  const std::string cases[] = {
      report("object-type=\"text-file\"", kSources),
      report("", kSources),
      report("object-type=\"folder\" xmlns=\"urn:other\"", kSources),
      report("object-type=\"folder\"",
             kSources + "<details><item><item>" + side("left", "a", false) + "</item>" + side("left", "b", false) +
                 "</item></details>"),
      report("object-type=\"folder\"",
             kSources + "<statistics><all><granularity type=\"folders\" count=\"1.5\"/></all></statistics>"),
      report("object-type=\"folder\"",
             kSources + "<statistics><all><granularity type=\"folders\" count=\"many\"/></all></statistics>"),
      report("object-type=\"folder\"", kSources + "<details><item>"),
  };
  int index = 0;
  for (const std::string& xml : cases) {
    const std::string input = dir + "/refused" + std::to_string(index) + ".xml";
    const std::string output = dir + "/refused" + std::to_string(index) + ".txt";
    std::ofstream(input, std::ios::binary) << xml;
    bool written = true;
    EXPECT_FALSE(qx_write_folder_text_report(input, output, written)) << index;
    EXPECT_FALSE(written) << index;
    EXPECT_NE(std::system(("test -e '" + output + "'").c_str()), 0) << index;
    ++index;
  }
}

// Only a stylesheet holding the shipped bytes is passed by: an installed
// copy edited by its user runs, and its text is the report.
TEST(FolderTextReport, AnEditedStylesheetRunsAndOnlyTheShippedOneIsPassedBy) {
  const std::string dir = temp_dir();
  const std::string shipped = read_file(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl");
  ASSERT_NE(shipped.find("Only in "), std::string::npos);
  std::string edited = shipped;
  edited.replace(edited.find("Only in "), 8, "Alone in ");
  const struct {
    const char* name;
    std::string bytes;
    bool shipped;
  } sheets[] = {
      {"same.xsl", shipped, true},
      {"edited.xsl", edited, false},
      {"longer.xsl", shipped + "\n", false},
      {"shorter.xsl", shipped.substr(0, shipped.size() - 1), false},
      {"empty.xsl", std::string(), false},
  };
  for (const auto& sheet : sheets) {
    std::ofstream(dir + "/" + sheet.name, std::ios::binary) << sheet.bytes;
    EXPECT_EQ(qx_is_shipped_text_report_stylesheet(qx_from_utf8(dir + "/" + sheet.name)), sheet.shipped)
        << sheet.name;
  }
  EXPECT_FALSE(qx_is_shipped_text_report_stylesheet(qx_from_utf8(dir + "/missing.xsl")));
  EXPECT_FALSE(qx_is_shipped_text_report_stylesheet(qx_from_utf8(dir)));

  if (std::system("command -v xsltproc >/dev/null") != 0) GTEST_SKIP() << "xsltproc not installed";
  const std::string input = dir + "/report.xml";
  std::ofstream(input, std::ios::binary) << report("object-type=\"folder\"", kSources + kItems + kStatistics);
  for (const char* name : {"same.xsl", "edited.xsl"}) {
    const std::string sheet = dir + "/" + name;
    const std::string ours = dir + "/ours-" + name + ".txt";
    const std::string theirs = dir + "/theirs-" + name + ".txt";
    int32_t exit_code = -1;
    EXPECT_EQ(run_xslt_transformation(qx_from_utf8(input), qx_from_utf8(sheet), qx_from_utf8(ours), nullptr, exit_code,
                                      QelDescStr(), qx_from_utf8(dir))
                  .code(),
              QEL_OK)
        << name;
    EXPECT_EQ(exit_code, 0) << name;
    int status = -1;
    command_output("xsltproc --nonet -o '" + theirs + "' '" + sheet + "' '" + input + "'", &status);
    ASSERT_EQ(status, 0) << name;
    EXPECT_EQ(read_file(ours), read_file(theirs)) << name;
  }
  EXPECT_NE(read_file(dir + "/ours-edited.xsl.txt").find("Alone in /t/a/both: only-left.txt\n"), std::string::npos);
}

}  // namespace
