// The plain-text report of a binary comparison or an equality test made
// from its XML report's elements, judged by xsltproc running the program's own text stylesheet
// over the same XML: the same bytes for every report it takes, a refusal
// for every one it leaves to the stylesheet.
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_file_pair_text_report.h"

namespace {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
};

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::string xml_of(const Element& element) {
  std::string out = "<" + element.name;
  for (const auto& [key, value] : element.attributes) out += " " + key + "=\"" + escaped(value) + "\"";
  out += ">";
  for (const Element& child : element.children) out += xml_of(child);
  return out + "</" + element.name + ">";
}

void feed(QxFilePairTextReport& report, const Element& element) {
  QxElementTextReport::Attributes attributes;
  for (const auto& [key, value] : element.attributes) attributes.emplace_back(key, value);
  report.start_element(element.name, attributes, false);
  for (const Element& child : element.children) feed(report, child);
  report.end_element();
}

Element source(const char* role, std::vector<Element> urls) { return {role, {}, std::move(urls)}; }
Element url(const char* value) { return {"url", {{"url", value}}, {}}; }
Element granularity(std::vector<std::pair<std::string, std::string>> attributes) {
  return {"granularity", std::move(attributes), {}};
}
Element pair(const char* roles, std::vector<Element> granularities) {
  Element made{"pair", {}, std::move(granularities)};
  if (roles) made.attributes.emplace_back("roles", roles);
  return made;
}
Element counts(const char* type, const char* changed, const char* inserted, const char* deleted,
               const char* unchanged) {
  return granularity({{"type", type}, {"changed", changed}, {"inserted", inserted}, {"deleted", deleted},
                      {"unchanged", unchanged}, {"not-yet-compared", "0"}});
}
Element root(std::vector<std::pair<std::string, std::string>> attributes, std::vector<Element> children,
             const char* type = "binary-file") {
  attributes.insert(attributes.begin(), {"class", "QxBivaneBinaryDocument"});
  attributes.emplace_back("object-type", type);
  return {"comparison-export", std::move(attributes), std::move(children)};
}

// Reports of every branch the stylesheet takes for binary files.
std::vector<Element> crafted_reports() {
  const Element options{"options", {}, {{"comparison", {{"minimal_match", "4"}}, {}}}};
  return {
      // As the document writes it: two sources, one pair.
      root({{"version", "3.0"}, {"date", "2026-12-20 01:02:03.004"}},
           {{"metadata",
             {{"gui-type", "diff2"}},
             {source("left", {url("/t/a.bin")}), source("right", {url("/t/b & c.bin")})}},
            options,
            {"statistics",
             {},
             {{"all",
               {},
               {pair("1,2", {granularity({{"type", "files"}, {"changed", "1"}, {"unchanged", "0"}}),
                             granularity({{"type", "files-binary"}, {"changed", "1"}}),
                             counts("byteblocks", "3", "1", "0", "4"), counts("bytes", "7", "100", "0", "999")})}}}}}),
      // Three sources given out of order, a source with a URL element
      // without its attribute first, one without any; three pairs, one
      // identical, one not compared; a title with markup.
      root({{"title", "My <report> & \"it\""}, {"date", "d"}},
           {{"metadata",
             {},
             {source("right", {{"url", {}, {}}, url("/t/r")}), source("ancestor", {url("/t/o")}),
              source("left", {})}},
            {"statistics",
             {},
             {{"all",
               {},
               {pair("0,1", {granularity({{"type", "files"}, {"unchanged", "1"}, {"changed", "0"}}),
                             counts("byteblocks", "0", "0", "0", "1"), counts("bytes", "0", "0", "0", "5")}),
                pair("0,2", {granularity({{"type", "files"}, {"changed", "0"}, {"unchanged", "0"}})}),
                pair("1,2", {granularity({{"type", "files"}, {"changed", "1"}}),
                             granularity({{"type", "files"}, {"unchanged", "1"}}),
                             granularity({{"type", "byteblocks"}, {"changed", "2"}}),
                             counts("byteblocks", "9", "8", "7", "6"), counts("bytes", "-1", "x", "", "1e9")})}}}}}),
      // An empty title, no date; pairs without roles or with names for
      // roles; metadata and statistics given twice, a pair outside "all",
      // a URL below an element that is no source.
      root({{"title", ""}},
           {{"metadata", {}, {source("left", {url("/one")}), {"other", {}, {url("/no")}}}},
            {"statistics", {}, {pair("0,1", {}), {"all", {}, {pair(nullptr, {}), pair("left,ancestor", {})}}}},
            {"metadata", {}, {source("left", {url("/two")})}},
            {"statistics", {}, {{"all", {}, {pair("1", {counts("bytes", "1", "2", "3", "4")})}}}}}),
      root({}, {}),
      // Equality tests: identical, different with its changed bytes (the
      // first count given), different without a count, pairs without
      // roles.
      root({{"date", "2026-12-20 01:02:03.004"}},
           {{"metadata", {}, {source("left", {url("/t/a")}), source("right", {url("/t/b")})}},
            {"statistics",
             {},
             {{"all",
               {},
               {pair("1,2", {granularity({{"type", "files"}, {"changed", "0"}, {"unchanged", "1"}}),
                             granularity({{"type", "bytes"}, {"changed", "0"}})}),
                pair("0,1", {granularity({{"type", "files"}, {"changed", "1"}}), granularity({{"type", "bytes"}}),
                             granularity({{"type", "bytes"}, {"changed", "12"}}),
                             granularity({{"type", "bytes"}, {"changed", "13"}})}),
                pair("0,2", {granularity({{"type", "files"}, {"changed", "1"}, {"unchanged", "0"}})}),
                pair(nullptr, {})}}}}},
           "eqtest-file"),
      root({{"title", "T"}}, {}, "eqtest-file"),
  };
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FilePairTextReport, WritesWhatTheStylesheetWrites) {
  if (command_output("command -v xsltproc").empty()) GTEST_SKIP() << "xsltproc not installed";
  const std::string dir = testing::TempDir() + "/file_pair_text_report";
  (void)command_output("rm -rf " + shell_quoted(dir) + " && mkdir -p " + shell_quoted(dir));
  const std::string sheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl";
  int index = 0;
  for (const Element& report_root : crafted_reports()) {
    const std::string input = dir + "/in" + std::to_string(index) + ".xml";
    std::ofstream(input, std::ios::binary) << "<?xml version=\"1.0\" ?>" << xml_of(report_root);
    int status = -1;
    const std::string theirs =
        command_output("xsltproc --nonet " + shell_quoted(sheet) + " " + shell_quoted(input), &status);
    ASSERT_EQ(status, 0) << index;
    QxFilePairTextReport report;
    feed(report, report_root);
    std::string ours;
    ASSERT_TRUE(report.finish(ours)) << index;
    EXPECT_EQ(ours, theirs) << index << "\n" << read_file(input);
    ++index;
  }
}

TEST(FilePairTextReport, LeavesToTheStylesheetWhatItDoesNotFollow) {
  Element other = root({}, {});
  other.attributes.back().second = "text-file";
  const Element cases[] = {
      other,
      {"comparison-report", {{"object-type", "binary-file"}}, {}},
      root({}, {{"details", {}, {{"line", {}, {}}}}}),
  };
  for (const Element& element : cases) {
    QxFilePairTextReport report;
    feed(report, element);
    std::string text = "left";
    EXPECT_FALSE(report.finish(text)) << xml_of(element);
    EXPECT_TRUE(text.empty());
  }
  // An element in a namespace, a second root, an end without a start.
  QxFilePairTextReport spaced;
  spaced.start_element("comparison-export", {{"object-type", "binary-file"}}, true);
  spaced.end_element();
  std::string text;
  EXPECT_FALSE(spaced.finish(text));
  QxFilePairTextReport twice;
  feed(twice, root({}, {}));
  feed(twice, root({}, {}));
  EXPECT_FALSE(twice.finish(text));
  QxFilePairTextReport unbalanced;
  unbalanced.end_element();
  EXPECT_FALSE(unbalanced.finish(text));
  QxFilePairTextReport unfinished;
  unfinished.start_element("comparison-export", {{"object-type", "binary-file"}}, false);
  EXPECT_FALSE(unfinished.finish(text));
}

}  // namespace
