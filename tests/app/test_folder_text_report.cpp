// The folder report's plain text written without the transformation, judged
// by xsltproc running the program's own text stylesheet over the same XML:
// the same bytes for every report it takes, a refusal (and nothing written)
// for every document it does not follow. The same text again when the
// report's elements come straight from the serializer, never written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_process_lists.h"
#include "app/app_xslt_library.h"
#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/doc_folder_text_report.h"
#include "documents/doc_process_list.h"
#include "foundation/core/qel_error_codes.h"
#include "xml/xml_serializer.h"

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
    // A folder whose left side could not be listed (the listing error's
    // code): a line of its own, none for what is below it; another error
    // of a side changes nothing.
    "<item level=\"0\"><left filename=\"locked\" is-folder=\"yes\"><in-error code=\"1115\"/></left>" +
    side("right", "locked", true) + "<item level=\"1\"><left/>" + side("right", "f", false) + "</item>"
    "<item level=\"1\"><left/><right filename=\"deep\" is-folder=\"yes\"><in-error code=\"1115\"/></right>"
    "</item></item>"
    "<item level=\"0\"><left filename=\"odd\" is-folder=\"yes\"><in-error code=\"1025\"/></left>" +
    side("right", "odd", true) + "<item level=\"1\"><left/>" + side("right", "new", false) + "</item></item>"
    // The right side, or both, not listed: a line for each, by its root.
    // A folder on one side only, or against a file, keeps its own line
    // only (its content is never told).
    "<item level=\"0\">" + side("left", "rlock", true) +
    "<right filename=\"rlock\" is-folder=\"yes\"><in-error code=\"1115\"/></right>"
    "<item level=\"1\">" + side("left", "rf", false) + "<right/></item></item>"
    "<item level=\"0\"><left filename=\"shut\" is-folder=\"yes\"><in-error code=\"1115\"/></left>"
    "<right filename=\"shut\" is-folder=\"yes\"><in-error code=\"1115\"/></right></item>"
    "<item level=\"0\">" + side("left", "anc", true) + "<ancestor filename=\"anc\" is-folder=\"yes\"><in-error "
    "code=\"1115\"/></ancestor>" + side("right", "anc", true) + "<item level=\"1\">" + side("left", "kept", false) +
    "<right/></item></item>"
    "<item level=\"0\"><left filename=\"lone\" is-folder=\"yes\"><in-error code=\"1115\"/></left><right/></item>"
    "<item level=\"0\"><left filename=\"fk\" is-folder=\"yes\"><in-error code=\"1115\"/></left>" +
    side("right", "fk", false) + "</item>"
    // A folder on the left only: listed once, not its content.
    "<item level=\"0\">" + side("left", "gone", true) + "<right/>"
    "<item level=\"1\">" + side("left", "inner.txt", false) + "</item>"
    "<item level=\"1\"><left filename=\"inner\" is-folder=\"yes\"><in-error code=\"1115\"/></left><right/>"
    "</item></item>"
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

// Reports of every branch the stylesheet takes.
std::vector<std::string> crafted_reports() {
  const std::string embedded =
      "<sub-reports><sub-report id=\"x\"><comparison-export object-type=\"folder\">" + kSources +
      "<details><item>" + side("left", "ignored", false) + "</item></details></comparison-export></sub-report>"
      "</sub-reports>";
  return {
      report("object-type=\"folder\" title=\"My &lt;title&gt;\"", kSources + "<icons/>" + kItems + kStatistics),
      report("object-type=\"folder\" title=\"\"", kSources + kItems),
      report("object-type=\"folder\"", kSources + kStatistics),
      report("object-type=\"folder\"", "<metadata><left/></metadata>" + embedded + kItems),
      report("object-type=\"folder\"", ""),
      // An item below another element of an item (its path goes through
      // that item), and counts at the ends of what is printed whole.
      report("object-type=\"folder\"",
             kSources + "<details><item>" + side("left", "d", true) + side("right", "d", true) + "<x><item>" +
                 side("left", "in", false) + "</item></x></item></details><statistics><all><granularity "
                 "type=\"files\" changed=\"2147483646\" deleted=\"-2147483647\"/></all></statistics>"),
  };
}

TEST(FolderTextReport, WritesWhatTheStylesheetWrites) {
  if (std::system("command -v xsltproc >/dev/null") != 0) GTEST_SKIP() << "xsltproc not installed";
  const std::string dir = temp_dir();
  const std::string sheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl";
  int index = 0;
  for (const std::string& xml : crafted_reports()) {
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
                           "Items Left / Right: 3 changed, 1 inserted, 2 deleted, 1 unchanged\n", "Folders: 3\n",
                           "Folder /t/a/locked could not be listed\n", "Only in /t/b/odd: new\n",
                           "Folder /t/b/rlock could not be listed\n",
                           "Folder /t/a/shut could not be listed\nFolder /t/b/shut could not be listed\n",
                           "Only in /t/a: lone\n", "Only in /t/a/anc: kept\n", "File /t/a/fk is a directory while file /t/b/fk is a regular file\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  EXPECT_EQ(first.find("inner"), std::string::npos) << first;
  EXPECT_EQ(first.find("rf"), std::string::npos) << first;
  for (const char* unsaid : {"lone could not", "fk could not"})
    EXPECT_EQ(first.find(unsaid), std::string::npos) << unsaid << first;
  EXPECT_EQ(first.find("/t/b/locked"), std::string::npos) << first;
  EXPECT_EQ(first.find("odd could not"), std::string::npos) << first;
  const std::string nested = read_file(dir + "/ours5.txt");
  EXPECT_NE(nested.find("Only in /t/a/d: in\n"), std::string::npos) << nested;
  EXPECT_NE(nested.find("All items: 2147483646 changed, 0 inserted, -2147483647 deleted, "), std::string::npos) << nested;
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
      // A side after an item nested below another element of its item.
      report("object-type=\"folder\"", kSources + "<details><item><x><item>" + side("left", "in", false) +
                                           "</item></x>" + side("left", "late", true) + "</item></details>"),
      // Counts the processor writes with an exponent.
      report("object-type=\"folder\"",
             kSources + "<statistics><all><granularity type=\"files\" changed=\"2147483647\"/></all></statistics>"),
      report("object-type=\"folder\"",
             kSources + "<statistics><all><granularity type=\"folders\" count=\"-2147483648\"/></all></statistics>"),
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

// The elements of a parsed tree made again by a serializer, which hands
// them to its observer.
void replay(XmlSerializer& serializer, XmlSerializer::Node* parent, const XmlSerializer::Node& from) {
  for (const XmlSerializer::Node* child : from.children) {
    if (child->is_text()) {
      // Text outside the document element (the byte-order mark) is no
      // report's.
      if (parent != serializer.root()) {
        ASSERT_EQ(serializer.write_text(parent, child->node_text()), QEL_OK);
      }
      continue;
    }
    if (child->kind() != XMLite::NodeKind::element) continue;
    XmlSerializer::Node* element = nullptr;
    ASSERT_EQ(serializer.create_child_element(parent, child->name, &element), QEL_OK);
    for (const XMLite::Attribute& attribute : child->attributes) element->append_attribute(attribute.name, attribute.value);
    replay(serializer, element, *child);
    serializer.end_element(element);
  }
}

// The text from the serializer's elements, or refused (false).
bool observed_text(const std::function<void(XmlSerializer&)>& make, std::string& text) {
  QxFolderTextReport report;
  QxFolderTextReportObserver observer(report);
  {
    XmlSerializer serializer;
    serializer.attach_observer(&observer);
    make(serializer);
  }
  return report.finish(text);
}

// The text read back from the XML that the same serializer calls write, or
// refused (false).
bool streamed_text(const std::function<void(XmlSerializer&)>& make, const std::string& dir, std::string& text) {
  XmlSerializer serializer;
  make(serializer);
  const QelDescStr xml = serializer.to_text();
  const std::string input = dir + "/made.xml", output = dir + "/made.txt";
  std::ofstream(input, std::ios::binary)
      << std::string(reinterpret_cast<const char*>(xml.get_data()), static_cast<size_t>(xml.byte_length()));
  (void)std::remove(output.c_str());
  bool written = false;
  if (!qx_write_folder_text_report(input, output, written) || !written) return false;
  text = read_file(output);
  return true;
}

TEST(FolderTextReport, TheSerializersElementsGiveTheTextOfItsXml) {
  const std::string dir = temp_dir();
  int index = 0;
  for (const std::string& xml : crafted_reports()) {
    XmlSerializer parsed;
    ASSERT_EQ(parsed.load_text(qx_from_utf8(xml)), QEL_OK) << index;
    const auto make = [&](XmlSerializer& serializer) { replay(serializer, serializer.root(), *parsed.root()); };
    std::string streamed, observed;
    ASSERT_TRUE(streamed_text(make, dir, streamed)) << index;
    ASSERT_TRUE(observed_text(make, observed)) << index;
    EXPECT_EQ(observed, streamed) << index;
    ++index;
  }
}

// Values the serializer writes: line ends and tabs, which the XML carries as
// character references and a reader reads back as they were, NUL, which the
// text leaves out, and what a reader refuses (bytes that are no UTF-8, an
// attribute twice): both routes give one text or both refuse; a control
// character, U+FFFE or U+FFFF, which no XML holds, only the elements' route
// prints.
// A name holding a line break is printed with its path in C quotes, a tab
// as it is, on both routes.
TEST(FolderTextReport, ValuesReadAsAReaderOfTheXmlReadsThem) {
  const std::string dir = temp_dir();
  const struct {
    const char* name;
    std::string filename;
    bool refused;
    const char* extra_attribute = nullptr;
    // Only the XML's reader refuses (a control character, U+FFFE or U+FFFF,
    // which no XML can hold): the elements give the text, its characters as
    // they are.
    bool only_xml_refused = false;
    // The name as both routes print it, when it is not printed as it is.
    const char* kept = nullptr;
  } cases[] = {
      {"CR LF", "a\r\nb", false, nullptr, false, "\"a\\r\\nb\""},
      {"lone CR", "a\rb\r", false, nullptr, false, "\"a\\rb\\r\""},
      {"LF and tab", "\na\tb\n", false, nullptr, false, "\"\\na\\tb\\n\""},
      {"tab", "a\tb", false, nullptr, false, "a\tb"},
      {"NUL", std::string("a\0b", 3), false},
      {"markup", "<&>\"'", false},
      {"non-ASCII", "caf\xc3\xa9 \xf0\x9f\x98\x80", false},
      {"control character", "a\x01" "b", true, nullptr, true},
      {"no UTF-8", "n\xffme", true},
      {"U+FFFE", "a\xef\xbf\xbe", true, nullptr, true},
      {"U+FFFF", "a\xef\xbf\xbf", true, nullptr, true},
      {"attribute twice", "twice", true, "filename"},
  };
  for (const auto& row : cases) {
    // The sides as the streamed walk writes them: whole, from their UTF-8
    // texts, under an item whose start is handed on.
    bool leaves = false;
    const auto make = [&](XmlSerializer& serializer) {
      XmlSerializer::Node* root = nullptr;
      ASSERT_EQ(serializer.create_child_element(serializer.root(), QEL_STR(u"comparison-export"), &root), QEL_OK);
      ASSERT_EQ(serializer.write_attribute(root, QEL_STR(u"object-type"), QEL_STR(u"folder")), QEL_OK);
      ASSERT_EQ(serializer.write_attribute(root, QEL_STR(u"title"), qx_from_utf8("T " + row.filename)), QEL_OK);
      if (leaves) serializer.flush_element(root);
      XmlSerializer::Node* metadata = nullptr;
      ASSERT_EQ(serializer.create_child_element(root, QEL_STR(u"metadata"), &metadata), QEL_OK);
      for (const char* kind : {"left", "right"}) {
        XmlSerializer::Node* source = nullptr;
        XmlSerializer::Node* url = nullptr;
        ASSERT_EQ(serializer.create_child_element(metadata, qx_from_utf8(kind), &source), QEL_OK);
        ASSERT_EQ(serializer.create_child_element(source, QEL_STR(u"url"), &url), QEL_OK);
        ASSERT_EQ(serializer.write_attribute(url, QEL_STR(u"url"), qx_from_utf8(std::string("/t/") + kind)), QEL_OK);
        serializer.end_element(url);
        serializer.end_element(source);
      }
      serializer.end_element(metadata);
      XmlSerializer::Node* details = nullptr;
      XmlSerializer::Node* item = nullptr;
      ASSERT_EQ(serializer.create_child_element(root, QEL_STR(u"details"), &details), QEL_OK);
      if (leaves) serializer.flush_element(details);
      ASSERT_EQ(serializer.create_child_element(details, QEL_STR(u"item"), &item), QEL_OK);
      if (leaves) serializer.flush_element(item);
      for (const char* kind : {"left", "right"}) {
        if (leaves) {
          std::vector<XmlSerializer::LeafAttribute> attributes = {
              {"filename", row.filename}, {"is-folder", "no"}, {"status", "difference"}};
          if (row.extra_attribute) attributes.push_back({row.extra_attribute, "v"});
          ASSERT_EQ(serializer.write_leaf_element(item, kind, attributes.data(), attributes.size()), QEL_OK);
          continue;
        }
        XmlSerializer::Node* side_node = nullptr;
        ASSERT_EQ(serializer.create_child_element(item, qx_from_utf8(kind), &side_node), QEL_OK);
        ASSERT_EQ(serializer.write_attribute(side_node, QEL_STR(u"filename"), qx_from_utf8(row.filename)), QEL_OK);
        ASSERT_EQ(serializer.write_attribute(side_node, QEL_STR(u"is-folder"), QEL_STR(u"no")), QEL_OK);
        ASSERT_EQ(serializer.write_attribute(side_node, QEL_STR(u"status"), QEL_STR(u"difference")), QEL_OK);
        if (row.extra_attribute) side_node->append_attribute(qx_from_utf8(row.extra_attribute), QEL_STR(u"v"));
        serializer.end_element(side_node);
      }
      serializer.end_element(item);
      serializer.end_element(details);
      serializer.end_element(root);
    };
    std::string streamed, observed;
    const bool read = streamed_text(make, dir, streamed);
    EXPECT_EQ(read, !row.refused) << row.name;
    {
      std::string from_nodes, from_leaves;
      const bool taken = observed_text(make, from_nodes);
      leaves = true;
      EXPECT_EQ(observed_text(make, from_leaves), taken) << row.name;
      EXPECT_EQ(from_leaves, from_nodes) << row.name;
      leaves = false;
    }
    if (row.only_xml_refused) {
      EXPECT_TRUE(observed_text(make, observed)) << row.name;
      EXPECT_NE(observed.find("Files /t/left/" + row.filename + " and /t/right/" + row.filename + " differ\n"),
                std::string::npos)
          << row.name << observed;
      continue;
    }
    EXPECT_EQ(observed_text(make, observed), read) << row.name;
    if (row.kept) {
      // A quoted name is quoted with its whole path, as diff quotes a path.
      const auto path = [&](const std::string& side) {
        const std::string kept = row.kept;
        return kept[0] == '"' ? "\"/t/" + side + "/" + kept.substr(1) : "/t/" + side + "/" + kept;
      };
      EXPECT_NE(observed.find("Files " + path("left") + " and " + path("right") + " differ\n"), std::string::npos)
          << row.name << observed;
    }
    EXPECT_EQ(observed, streamed) << row.name;
    if (!row.refused) {
      EXPECT_NE(observed.find(" differ\n"), std::string::npos) << row.name << observed;
    }
  }
}

}  // namespace
