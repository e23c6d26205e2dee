// Batch comparisons of binary files under "--doc-type binaries", run as a
// process: the exit code is cmp -s's (255 where cmp gives 2), the counts of
// the XML report are cmp -l's and stat's (positional matching, set in the
// settings file) and, resynchronising, an inserted run's; xmllint reads the
// reports. Without the switch the equality test still answers.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::read_file;
using program_sandbox::Sandbox;
using program_sandbox::write_file;

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(generator() & 0xFF);
  return bytes;
}

// The string value of the XPath in the file (single quotes of the path
// become double ones for the shell), and a command's output, without the
// last line end.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}
std::string xpath(const Sandbox& box, const std::string& file, std::string path) {
  std::replace(path.begin(), path.end(), '\'', '"');
  return trimmed(box.shell("xmllint --xpath 'string(" + path + ")' " + file).out);
}

std::string bytes_counter(const Sandbox& box, const std::string& file, const char* counter) {
  return xpath(box, file,
               std::string("/comparison-export/statistics/all/pair[@roles='1,2']/granularity[@type='bytes']/@") +
                   counter);
}

// The settings file's binary comparison options: positional matching.
void use_positional_matching(const Sandbox& box) {
  // The first run writes the settings file with the option set.
  box.put("seed", "x");
  ASSERT_EQ(box.bivane("-q --doc-type binaries seed seed").status, 0);
  const std::string path = box.config + "/bivane/bivaneconfig.9.xml";
  std::string settings = read_file(path);
  const std::string empty = "<item key=\"binaries\" />";
  const size_t at = settings.find(empty);
  ASSERT_NE(at, std::string::npos) << settings;
  const std::string column =
      "base=\"16\" with_sign=\"no\" floating=\"no\" little_endian=\"yes\" unit=\"1\" characters=\"-1\" "
      "text_encoding=\"65535\"/>";
  settings.replace(at, empty.size(),
                   "<item key=\"binaries\" ><value class=\"QxBvBinaryDiffOptions\" ><display columns_fit_algo=\"2\" "
                   "bytes_per_line=\"16\" show_right_column=\"yes\"><left_column_presentiation " +
                       column + "<right_column_presentiation " + column +
                       "</display><comparison resync_after_change=\"no\" max_resync_distance=\"16384\" "
                       "minimal_match=\"4\"/></value></item>");
  write_file(path, settings);
}

TEST(BatchBinaries, ExitCodesAreThoseOfCmp) {
  Sandbox box;
  const std::string base = random_bytes(1 << 20, 21);
  std::string one = base;
  one[777777] = char(one[777777] ^ 1);
  std::string inserted = base;
  inserted.insert(base.size() / 2, std::string(100, '\0'));
  const struct {
    const char* name;
    std::string left, right;
  } kPairs[] = {
      {"equal", base, base},
      {"one byte changed", base, one},
      {"an empty side", base, ""},
      {"both empty", "", ""},
      {"100 zero bytes inserted", base, inserted},
      {"truncated", base, base.substr(0, 600000)},
      // Files shorter than the minimal match (4) hold no match of that
      // length: equal ones are still equal.
      {"one byte each, equal", "a", "a"},
      {"one byte each, different", "a", "b"},
      {"three bytes, equal", "abc", "abc"},
      {"three bytes, the last different", "abc", "abd"},
      {"two against three bytes", "ab", "abc"},
      {"empty against one byte", "", "x"},
      {"one byte against empty", "x", ""},
  };
  for (const auto& pair : kPairs) {
    box.put("left.bin", pair.left);
    box.put("right.bin", pair.right);
    const int cmp = box.shell("cmp -s left.bin right.bin").status;
    ASSERT_TRUE(cmp == 0 || cmp == 1) << pair.name;
    const ProcessRun run = box.bivane("-q --doc-type binaries left.bin right.bin");
    EXPECT_EQ(run.status, cmp) << pair.name << ": " << run.err;
    EXPECT_NE(run.out.find(cmp == 0 ? "Files Left / Right: identical" : "Files Left / Right: different"),
              std::string::npos)
        << pair.name << run.out;
    // Without the switch the equality test gives the same answer.
    EXPECT_EQ(box.bivane("-q left.bin right.bin").status, cmp) << pair.name;
  }
  // A side that is missing or cannot be read is an error where cmp gives 2:
  // 255, the error on standard error, no report.
  box.put("left.bin", base);
  EXPECT_EQ(box.shell("cmp -s left.bin missing.bin").status, 2);
  for (const char* arguments : {"left.bin missing.bin", "missing.bin left.bin"}) {
    const ProcessRun run = box.bivane(std::string("-q --doc-type binaries ") + arguments);
    EXPECT_EQ(run.status, 255) << arguments;
    EXPECT_NE(run.err.find("missing.bin missing"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Files Left"), std::string::npos) << run.out;
  }
  const ProcessRun exported = box.bivane("-q --doc-type binaries -X xml -O r.xml left.bin missing.bin");
  EXPECT_EQ(exported.status, 255);
  EXPECT_FALSE(program_sandbox::exists(box.work + "/r.xml")) << "no report of a side that was not read";
  if (::geteuid() != 0) {
    box.put("locked.bin", base);
    ASSERT_EQ(::chmod((box.work + "/locked.bin").c_str(), 0), 0);
    EXPECT_EQ(box.shell("cmp -s left.bin locked.bin").status, 2);
    const ProcessRun locked = box.bivane("-q --doc-type binaries left.bin locked.bin");
    EXPECT_EQ(locked.status, 255);
    EXPECT_FALSE(locked.err.empty());
  }
}

TEST(BatchBinaries, PositionalCountsAreThoseOfCmpAndStat) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  use_positional_matching(box);
  const std::string base = random_bytes(300000, 5);
  std::string scattered = base;
  for (size_t at = 13; at < scattered.size(); at += 1009) scattered[at] = char(~scattered[at]);
  box.put("left.bin", base);
  for (const auto& [name, right] : std::vector<std::pair<std::string, std::string>>{
           {"scattered", scattered}, {"truncated", base.substr(0, 123456)}, {"equal", base}}) {
    box.put("right.bin", right);
    const ProcessRun run = box.bivane("-q --doc-type binaries -X xml -O r.xml left.bin right.bin");
    EXPECT_EQ(run.status, box.shell("cmp -s left.bin right.bin").status) << name << run.err;
    EXPECT_EQ(xpath(box, "r.xml", "//options/comparison/@resync_after_change"), "no");
    if (name == "truncated") {
      const std::string difference =
          box.shell("echo $(( $(stat -c %s left.bin) - $(stat -c %s right.bin) ))").out;
      EXPECT_EQ(bytes_counter(box, "r.xml", "deleted"), trimmed(difference)) << name;
      EXPECT_EQ(bytes_counter(box, "r.xml", "changed"), "0") << name;
    } else {
      const std::string listed = box.shell("cmp -l left.bin right.bin | wc -l").out;
      EXPECT_EQ(bytes_counter(box, "r.xml", "changed"), trimmed(listed)) << name;
      EXPECT_EQ(bytes_counter(box, "r.xml", "deleted"), "0") << name;
    }
    EXPECT_EQ(bytes_counter(box, "r.xml", "inserted"), "0") << name;
  }
}

TEST(BatchBinaries, XmlReportsOfTwoAndThreeSources) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  const std::string base = random_bytes(1 << 20, 33);
  std::string inserted = base;
  inserted.insert(base.size() / 2, std::string(100, '\0'));
  box.put("base.bin", base);
  box.put("inserted.bin", inserted);
  // Resynchronising (the default): the inserted run alone.
  ProcessRun run = box.bivane("-q --doc-type binaries -X xml -O r.xml base.bin inserted.bin");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(box.shell("xmllint --noout r.xml").status, 0);
  EXPECT_EQ(xpath(box, "r.xml", "/comparison-export/@object-type"), "binary-file");
  EXPECT_EQ(xpath(box, "r.xml", "/comparison-export/@class"), "QxBivaneBinaryDocument");
  EXPECT_EQ(xpath(box, "r.xml", "//options/comparison/@minimal_match"), "4");
  EXPECT_EQ(xpath(box, "r.xml", "//options/display/@bytes_per_line"), "16");
  EXPECT_EQ(bytes_counter(box, "r.xml", "inserted"), "100");
  EXPECT_EQ(bytes_counter(box, "r.xml", "changed"), "0");
  EXPECT_EQ(bytes_counter(box, "r.xml", "deleted"), "0");
  EXPECT_EQ(xpath(box, "r.xml", "count(//pair)"), "1");
  EXPECT_EQ(xpath(box, "r.xml", "//pair[@roles='1,2']/granularity[@type='files']/@changed"), "1");

  // Three sources (ancestor first): the three pairs and the conflicts.
  std::string left = base, right = base;
  left[1000] = char(~left[1000]);
  right[900000] = char(~right[900000]);
  box.put("left.bin", left);
  box.put("right.bin", right);
  run = box.bivane("-q --doc-type binaries -X xml -O r3.xml base.bin left.bin right.bin");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(xpath(box, "r3.xml", "count(//pair)"), "3");
  EXPECT_EQ(xpath(box, "r3.xml", "//pair[@roles='0,1']/granularity[@type='bytes']/@changed"), "1");
  EXPECT_EQ(xpath(box, "r3.xml", "//pair[@roles='0,2']/granularity[@type='bytes']/@changed"), "1");
  EXPECT_EQ(xpath(box, "r3.xml", "//pair[@roles='1,2']/granularity[@type='bytes']/@changed"), "2");
  EXPECT_EQ(xpath(box, "r3.xml", "//all/granularity[@type='byteblocks']/@conflict"), "0");

  // The HTML report is HTML xmllint reads, with its blocks and bytes.
  run = box.bivane("-q --doc-type binaries -X html -O r.html base.bin inserted.bin");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(box.shell("xmllint --html --noout r.html").status, 0);
  EXPECT_NE(read_file(box.work + "/r.html").find("inserted</th><td>1</td><td>100</td>"), std::string::npos);

  // Without the switch the report is still the equality test's.
  run = box.bivane("-q -X xml -O e.xml base.bin inserted.bin");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(xpath(box, "e.xml", "/comparison-export/@object-type"), "eqtest-file");
}

// The text report a quiet run prints is written without its XML: it is the
// text xsltproc makes of the XML report with the program's own stylesheet,
// but for the report's date, for two and three sources, for the binary
// comparison and the equality test.
TEST(BatchBinaries, TheTextReportIsTheStylesheetsTextOfTheXmlReport) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc is missing";
  Sandbox box;
  const std::string base = random_bytes(1 << 16, 45);
  std::string left = base, right = base;
  left[100] = char(~left[100]);
  right.insert(5000, std::string(10, 'x'));
  box.put("base.bin", base);
  box.put("same.bin", base);
  box.put("left.bin", left);
  box.put("right name.bin", right);
  const auto undated = [](std::string text) {
    const size_t open = text.find(" ("), close = text.find(")\n");
    if (open != std::string::npos && close != std::string::npos && open < close) text.erase(open, close - open);
    return text;
  };
  const std::string sheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl";
  // The binary comparison, and the equality test that answers without the
  // switch (two sources only).
  for (const std::string kind : {"--doc-type binaries ", ""}) {
    for (const char* sources :
         {"base.bin same.bin", "base.bin left.bin", "left.bin 'right name.bin'", "base.bin left.bin 'right name.bin'"}) {
      if (kind.empty() && std::string(sources).find(' ') != std::string(sources).rfind(' ')) continue;
      const ProcessRun text = box.bivane("-q " + kind + sources);
      const ProcessRun xml = box.bivane("-q " + kind + "-X xml -O r.xml " + sources);
      EXPECT_EQ(text.status, xml.status) << kind << sources << text.err;
      const ProcessRun styled = box.shell("xsltproc --nonet " + shell_quoted(sheet) + " r.xml");
      ASSERT_EQ(styled.status, 0) << styled.err;
      EXPECT_EQ(undated(text.out), undated(styled.out)) << kind << sources;
      EXPECT_NE(text.out.find(kind.empty() ? "Files Left / Right: " : "Bytes: "), std::string::npos) << text.out;
    }
  }
}

// Chosen from the sources, the binary comparison serves a view and no
// export: a script's document of two binary files (made for viewing) is a
// binary comparison, one made for an XML export is the equality test's, as
// is the batch run of two files, whose report is an export.
TEST(BatchBinaries, AutomaticChoiceServesViewsNotExports) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  box.put("left.bin", random_bytes(3000, 41));
  box.put("right.bin", random_bytes(3000, 42));
  const std::string script =
      "var p = Document.Parameters(); p.gui_type = 'diff2';"
      "p.left.url = new URL('" + box.file("left.bin") + "'); p.right.url = new URL('" + box.file("right.bin") + "');"
      "function report(document, name) {"
      "  var o = new OptionsSet(); var x = o['export'].xml_export;"
      "  x['to.location'].url = new URL('" + box.work + "/' + name);"
      "  document.do_export('xml', false, undefined, o); }"
      "report(new Document(p), 'viewed.xml'); report(new Document(p, 'export;xml'), 'exported.xml'); exit(0);";
  const ProcessRun run = box.bivane("-q --script-text " + shell_quoted(script));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(xpath(box, "viewed.xml", "/comparison-export/@object-type"), "binary-file");
  EXPECT_EQ(xpath(box, "viewed.xml", "/comparison-export/@class"), "QxBivaneBinaryDocument");
  EXPECT_EQ(xpath(box, "exported.xml", "/comparison-export/@object-type"), "eqtest-file");
  EXPECT_EQ(box.bivane("-q -X xml -O batch.xml left.bin right.bin").status, 1);
  EXPECT_EQ(xpath(box, "batch.xml", "/comparison-export/@object-type"), "eqtest-file");
}

}  // namespace
