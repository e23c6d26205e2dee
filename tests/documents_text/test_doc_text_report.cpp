// XML reports of text comparisons written through realize and judged by
// xmllint: the report's attributes, the options and styles it was made
// with, one record per source read with where its encoding came from, the
// statistics, and the refusal of single texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/settings/options_client_configuration.h"
#include "platform/ansi_code_page.h"
#include "tests/documents/test_doc_files.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

namespace fs = std::filesystem;

using doc_files::read;

// Holds what the tests share: where the report goes and the configuration for colouring. A test
// writes its sources with file(), opens them with open_files(), calls export_xml() and then asks
// xpath() about the result. well_formed() is asserted before the queries, because a broken report
// would otherwise show up as many confusing mismatches.
class TextReport : public TextDocumentFixture {
 protected:
  TextReport() : TextDocumentFixture("bivane_textreport_") {}
  void SetUp() override {
    // This override replaces the base set-up, so it has to call it. SetUp runs before each test,
    // so the registrations below must stand being repeated within one process.
    TextDocumentFixture::SetUp();
    (void)qx_text_document_type();
    register_document_export_options();
    report = dir / "report.xml";
  }

  // The shipped syntax colouring, as the program reads it.
  void use_shipped_syntax_colouring() {
    // The colouring file is taken from the source tree, so these tests depend on its labels and
    // style numbers: renaming a language or style there changes what they expect.
    configuration.syntax_colouring_options().set_default_file(
        QelDescStr((std::string(BIVANE_SOURCE_DIR) + "/data/syntaxcolouring.xml").c_str(), -1, QelEncoding::utf8));
    // Only the address is stored, which is why the configuration is a fixture member and not a
    // local of this method. The tests that colour call this before open_files().
    app.client_configuration = &configuration;
  }

  // The document's XML report into report.xml through realize; the
  // options may be adjusted first.
  QelSavedError export_xml(QxBivaneTextDocument& document,
                           const std::function<void(QxBivaneDocumentXmlExportOptions&)>& adjust = {}) {
    QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> xml(new QxBivaneDocumentXmlExportOptions);
    // Set before adjust runs, so that a caller can still choose another value.
    xml->post_process_with_xsl = QelDescStr();
    // The default adjust is an empty std::function. Calling one throws, hence the test before the
    // call.
    if (adjust) adjust(*xml);
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> where(
        new SSourceDescription(local(report.string()).get(), false, defaults, defaults));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
    // method returns one.
    EXPECT_EQ(xml->set_location(0, where.get()).code(), QEL_OK);
    // The outcome is handed back unjudged, so each test states for itself that the export must
    // succeed.
    const QelSavedError written = document.realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, &ui, xml.get());
    return written;
  }
  // The names of the children of the element at the path, comma-separated.
  std::string child_names(const std::string& path) const {
    std::string names;
    // XPath positions start at 1. The loop has no count to go by: it stops at the first position
    // without an element, where name() gives an empty string. An answer mentioning XPath is a
    // complaint from xmllint and stops it too, so a bad path cannot loop forever.
    for (int i = 1;; ++i) {
      const std::string name = xpath("name(" + path + "/*[" + std::to_string(i) + "])");
      if (name.empty() || name.find("XPath") != std::string::npos) break;
      // Every name is followed by a comma, the last one included, so two children read as
      // "left,right," and expected values must end in a comma.
      names += name + ",";
    }
    return names;
  }
  // xmllint's answer to an XPath expression over the report.
  std::string xpath(const std::string& expression) const {
    // Error output is merged into the answer, so a failed query shows xmllint's message in the
    // mismatch instead of an empty string. The expression is quoted because its brackets, quotes
    // and bars mean something to the shell.
    std::string said = command_output("xmllint --xpath " + shell_quoted(expression) + " " + report.string() + " 2>&1");
    // Just one line end is removed, the one xmllint prints after its answer. A line end belonging
    // to the value itself stays.
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }
  // The report is well-formed XML.
  std::string well_formed() const {
    // Starts as a failure, so a command that leaves the status untouched does not pass as
    // well-formed.
    int status = -1;
    const std::string said = command_output("xmllint --noout " + report.string() + " 2>&1", &status);
    // Empty means well-formed. Otherwise the text is xmllint's message followed by the whole
    // report, so that comparing with "" prints both when the test fails.
    return status == 0 ? "" : said + read(report);
  }

  // Each export in a test writes to this same path, so the queries speak about the latest one. A
  // test that loops over cases must finish its checks before exporting again.
  fs::path report;
  QxClientConfiguration configuration;
};

// Runs the same three files through kind 3, which compares two texts, and kinds 4 and 6, which add
// an ancestor. Roles are numbered 0 for the ancestor, 1 for left and 2 for right, which is why the
// two-way pair is '1,2'.
TEST_F(TextReport, TwoAndThreeWayReportsHoldTheirSourcesOptionsAndStatistics) {
  // The shell prints the tool's path if it finds it and nothing if not. A machine without xmllint
  // skips the test instead of failing it.
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  const std::string left = file("left.txt", "one\ntwo\nthree\n");
  const std::string right = file("right.txt", "one\n2\nthree\nfour\n");
  const std::string ancestor = file("base.txt", "one\ntwo\n");
  struct Case {
    int32_t kind;
    std::string sources;    // the content-info children in order
    // For example "one\ntwo\nthree\n" has three line ends and counts as 4, while the ancestor's
    // "one\ntwo\n" counts as 3.
    std::string lines;      // their lines-count values (a final line end
                            // starts one more, empty, line)
    std::string pair_path;  // a statistics pair the report has
  };
  const Case cases[] = {
      {3, "left,right,", "4,5,", "pair[@roles='1,2']"},
      {4, "left,right,ancestor,", "4,5,3,", "pair[@roles='0,1']"},
      {6, "left,right,ancestor,", "4,5,3,", "pair[@roles='0,2']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto document = open_files(c.kind, left, right, c.kind == 3 ? "" : ancestor);
    ASSERT_EQ(export_xml(*document, [](QxBivaneDocumentXmlExportOptions& xml) {
                // The ampersand tests escaping: written raw it would make the report malformed,
                // and escaped twice it would come back from xpath() as "&amp;".
                xml.file_report_title = QEL_STR(u"Week & day");
              }).code(),
              QEL_OK);
    ASSERT_EQ(well_formed(), "");
    EXPECT_EQ(xpath("string(/comparison-export/@object-type)"), "text-file");
    EXPECT_EQ(xpath("string(/comparison-export/@title)"), "Week & day");
    // The attribute marks a report made of statistics alone, so a full report must not have it.
    EXPECT_EQ(xpath("count(/comparison-export/@statistics)"), "0");
    // Compares names and order together, so a section that is missing, added or moved fails here.
    EXPECT_EQ(child_names("/comparison-export"), "metadata,options,content-info,statistics,details,");
    std::string names, lines;
    for (int i = 1; i <= 3; ++i) {
      const std::string at = "/comparison-export/content-info/*[" + std::to_string(i) + "]";
      const std::string name = xpath("name(" + at + ")");
      // A two-way report has no third record, so the loop ends early. A record missing by mistake
      // ends it as well and is then caught by the comparison of the collected names.
      if (name.empty()) break;
      names += name + ",";
      lines += xpath("string(" + at + "/@lines-count)") + ",";
      // The error element is expected even for a source that loaded, with code 0, so a reader of
      // the report need not treat its absence as success.
      EXPECT_EQ(xpath("string(" + at + "/error/@code)"), "0");
    }
    EXPECT_EQ(names, c.sources);
    EXPECT_EQ(lines, c.lines);
    // The texts' options in the options model's form; plain text has no
    // styles.
    EXPECT_EQ(xpath("count(/comparison-export/options/comparison/@match_case)"), "1");
    EXPECT_EQ(xpath("string(/comparison-export/options/reports/@context_outside_of_interest)"), "3");
    EXPECT_EQ(xpath("count(//styles)"), "0");
    EXPECT_EQ(xpath("count(/comparison-export/statistics/all/" + c.pair_path + ")"), "1");
  }
}

TEST_F(TextReport, EachSourceSaysWhereItsEncodingCameFrom) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  // A byte-order mark is detected; an encoding given without looking for
  // a mark is forced; plain ASCII settles nothing: the default, the
  // system's page.
  const std::string left = file("left.txt", "\xEF\xBB\xBFone\ncaf\xC3\xA9\n");
  const std::string right = file("right.txt", "one\ncaf\xE9\n");
  const std::string ancestor = file("base.txt", "one\n");
  auto document = open_files(4, left, right, ancestor, QelEncoding::unspecified, nullptr,
                             [](QxBivaneTextDocument& d) {
                               // Index 1 is the right text here, as it is for load_error(),
                               // although the report gives that text role 2.
                               SEncodingProperties& loading = d.get_full_options().options.source(1).loading();
                               loading.encoding = QelEncoding::cp1252;
                               // Needed along with the encoding: the origin "forced" is expected
                               // for an encoding given while the search for a mark is off.
                               loading.use_signature = false;
                             });
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  const std::string info = "/comparison-export/content-info/";
  EXPECT_EQ(xpath("string(" + info + "left/@encoding-origin)"), "detected");
  EXPECT_EQ(xpath("string(" + info + "left/@encoding)"), QelMbcsTool::get_encoding_name(QelEncoding::utf8));
  EXPECT_EQ(xpath("count(" + info + "left/@system-encoding)"), "0");
  EXPECT_EQ(xpath("string(" + info + "right/@encoding-origin)"), "forced");
  EXPECT_EQ(xpath("string(" + info + "right/@encoding)"), QelMbcsTool::get_encoding_name(QelEncoding::cp1252));
  EXPECT_EQ(xpath("string(" + info + "ancestor/@encoding-origin)"), "default");
  // Only the ancestor fell back to the system's page, so it alone is marked. The mark is asserted
  // absent on the left, whose encoding was detected.
  EXPECT_EQ(xpath("string(" + info + "ancestor/@system-encoding)"), "yes");
  EXPECT_EQ(xpath("string(" + info + "ancestor/@encoding)"),
            QelMbcsTool::get_encoding_name(platform::ansi_code_page()));
}

TEST_F(TextReport, ASourceThatFailedToLoadKeepsItsRecordWithItsError) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  const std::string left = file("left.txt", "one\n");
  // The explicit length keeps the zero byte. Built from the bare literal, the string would end
  // after "a" and the file would be harmless text that loads.
  const std::string right = file("right.bin", std::string("a\0b\n", 4));
  auto document = open_files(3, left, right);
  // Makes sure the load really failed. Without this the later comparison of codes could pass with
  // success on both sides.
  ASSERT_NE(document->load_error(1).code(), QEL_OK);
  // A source that could not be read does not make the export fail: the report is written and
  // carries the error in that source's record.
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  EXPECT_EQ(xpath("string(/comparison-export/content-info/right/error/@code)"),
            std::to_string(document->load_error(1).code()));
  // Compared as an empty text: one empty line.
  EXPECT_EQ(xpath("string(/comparison-export/content-info/right/@lines-count)"), "1");
  EXPECT_EQ(xpath("string(/comparison-export/content-info/left/@lines-count)"), "2");
}

TEST_F(TextReport, TheStatisticsAloneLeaveOutTheTitleTheOptionsAndTheRows) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  const std::string left = file("left.txt", "one\ntwo\n");
  const std::string right = file("right.txt", "one\n2\n");
  auto document = open_files(3, left, right);
  ASSERT_EQ(export_xml(*document,
                       [](QxBivaneDocumentXmlExportOptions& xml) {
                         // A title is set as well, to show that it is left out on account of
                         // statistics_only and not merely because none was given.
                         xml.statistics_only = true;
                         xml.file_report_title = QEL_STR(u"Title");
                       })
                .code(),
            QEL_OK);
  ASSERT_EQ(well_formed(), "");
  EXPECT_EQ(xpath("string(/comparison-export/@statistics)"), "yes");
  EXPECT_EQ(xpath("count(/comparison-export/@title)"), "0");
  EXPECT_EQ(xpath("count(/comparison-export/options)"), "0");
  EXPECT_EQ(xpath("count(/comparison-export/details)"), "0");
  // "two" against "2" is one changed line, hence one changed block between roles 1 and 2. The
  // numbers stay although the rows behind them are not written.
  EXPECT_EQ(xpath("string(/comparison-export/statistics/all/pair[@roles='1,2']/granularity[@type='blocks']/@changed)"), "1");
  // What the envelope wrote comes first.
  EXPECT_EQ(xpath("name(/comparison-export/*[1])"), "metadata");
}

TEST_F(TextReport, AReportOfASourceLanguageHasItsStylesAndPlainTextNone) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  use_shipped_syntax_colouring();
  struct Case {
    const char* extension;
    const char* forced_language;  // the display option, or null
    bool coloured;
    std::function<void(QxBvTextDiffOptions&)> adjust;
  };
  // The first case is the one that gets styles. Each of the others alters one thing about it: the
  // extension, a forced plain language, colouring turned off for reports, or changed text being
  // coloured as text.
  const Case cases[] = {
      {".c", nullptr, true, {}},
      {".txt", nullptr, false, {}},
      {".c", "Text", false, {}},
      {".c", nullptr, false, [](QxBvTextDiffOptions& o) { o.reports.no_syntax_colouring = true; }},
      {".c", nullptr, false, [](QxBvTextDiffOptions& o) { o.display.changed_text_decorations.do_colour_text = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + (c.forced_language ? c.forced_language : ""));
    // New options for each case, so that a language or switch set by one does not carry over into
    // the next. The pointer in app must follow, since it would otherwise still point at the
    // previous object.
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    QxBvTextDiffOptions* text = get_text_document_options(*options);
    ASSERT_NE(text, nullptr);
    if (c.forced_language) text->display.language = QelDescStr(c.forced_language, -1, QelEncoding::utf8);
    // An empty function means the case changes nothing. The adjustments come before open_files(),
    // so the document is opened with them already in place.
    if (c.adjust) c.adjust(*text);
    const std::string left = file(std::string("left") + c.extension, "int main() { return 0; }\n");
    const std::string right = file(std::string("right") + c.extension, "int main() { return 1; }\n");
    auto document = open_files(3, left, right);
    ASSERT_EQ(export_xml(*document).code(), QEL_OK);
    ASSERT_EQ(well_formed(), "");
    EXPECT_EQ(xpath("count(/comparison-export/options/styles)"), c.coloured ? "1" : "0");
    // Without a styles element the remaining queries would have nothing to look at.
    if (!c.coloured) continue;
    EXPECT_EQ(xpath("string(/comparison-export/options/styles/@language)"), "C / C++");
    EXPECT_EQ(xpath("string(/comparison-export/options/styles/@language_label)"), "C / C++");
    EXPECT_EQ(xpath("string(/comparison-export/options/styles/style[@index='5']/@label)"), "Keyword");
    // The styles come before the texts' options.
    EXPECT_EQ(xpath("name(/comparison-export/options/*[1])"), "styles");
  }
}

// --- the rows ------------------------------------------------------------------------------

TEST_F(TextReport, IdenticalTextsGiveOneSkippedRunOfAllTheirRows) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  const std::string text = "a\nb\nc\nd\n";
  auto document = open_files(3, file("left.txt", text), file("right.txt", text));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  EXPECT_EQ(child_names("/comparison-export"), "metadata,options,content-info,statistics,details,");
  EXPECT_EQ(xpath("count(/comparison-export/details/line)"), "1");
  // Four lines and the empty one after the last line end.
  EXPECT_EQ(xpath("string(/comparison-export/details/line/@skipped)"), "5");
  // A skipped run is a bare line element with a count, so none of the texts' content appears in
  // this report.
  EXPECT_EQ(xpath("count(//source)"), "0");
}

TEST_F(TextReport, AChangedTwoWayLineIsChangedInItsOnlyLayerAndOnlyItsChangedRunsCarryAClass) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  auto document = open_files(3, file("left.txt", "same\none two three\nsame\n"),
                             file("right.txt", "same\none 2 three\nsame\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  // A row's class has a letter for each layer: U unchanged, C changed, A added, R removed. Two
  // texts have a single layer, so the second letter stays U and an edited line is CU.
  const std::string changed = "/comparison-export/details/line[source[@class='CU']]";
  EXPECT_EQ(xpath("count(" + changed + ")"), "1");
  // Both sides, left then right, with their line numbers.
  EXPECT_EQ(xpath("string(" + changed + "/source[1]/@role)"), "1");
  EXPECT_EQ(xpath("string(" + changed + "/source[2]/@role)"), "2");
  // The report counts lines from 0, so the second line of the file has number 1.
  EXPECT_EQ(xpath("string(" + changed + "/source[1]/@line_number)"), "1");
  EXPECT_EQ(xpath("string(" + changed + "/source[1]/@class)"), "CU");
  // "one " and " three" unchanged, "two" (and "2") changed.
  EXPECT_EQ(xpath("string(" + changed + "/source[1]/span[@class='CU'])"), "two");
  EXPECT_EQ(xpath("string(" + changed + "/source[2]/span[@class='CU'])"), "2");
  // A lower bound, because the unchanged text around the word may be divided into several spans.
  EXPECT_GE(std::stoi(xpath("count(" + changed + "/source[1]/span[not(@class)])")), 1);
  // The unchanged lines around are context, written in detail.
  EXPECT_EQ(xpath("count(/comparison-export/details/line[source[@class='UU']])"), "3");
}

TEST_F(TextReport, AnUnchangedRunOfALineChangedInOneLayerAndDeletedInTheOtherCarriesNoClass) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  // The ancestor's middle line is edited on the left and removed on the
  // right: changed in one layer, deleted in the other.
  auto document = open_files(6, file("left.txt", "a\nkeep that line\nz\n"), file("right.txt", "a\nz\n"),
                             file("base.txt", "a\nkeep this line\nz\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  // Role 0 with line number 1 picks the ancestor's "keep this line", the one line that both sides
  // altered in different ways.
  const std::string ancestor = "/comparison-export/details/line/source[@role='0'][@line_number='1']";
  ASSERT_EQ(xpath("string(" + ancestor + "/@class)"), "CR");
  // Only the edited word has a class, with the deletion of its other layer.
  EXPECT_EQ(xpath("count(" + ancestor + "/span[@class])"), "1");
  EXPECT_EQ(xpath("string(" + ancestor + "/span[@class='CR'])"), "this");
  // Blanks are not part of an element's string value here, so the text before the edited word
  // begins with plain "keep". For the same reason "new 0" is expected as "new0" in the test of
  // long blocks.
  EXPECT_EQ(xpath("string(" + ancestor + "/span[1])"), "keep");
}

TEST_F(TextReport, ALineOnOneSideOnlyLeavesTheOtherSideEmpty) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  auto document = open_files(3, file("left.txt", "a\ngone\nb\n"), file("right.txt", "a\nb\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  const std::string row = "/comparison-export/details/line[source[@role='2'][@empty='yes']]";
  EXPECT_EQ(xpath("count(" + row + ")"), "1");
  EXPECT_EQ(xpath("string(" + row + "/source[@role='1'])"), "gone");
  EXPECT_EQ(xpath("string(" + row + "/source[@role='1']/@class)"), "RU");
  // The two attributes are role and empty, which the row's own selection already requires.
  // Counting them shows that an absent side has neither a class nor a line number.
  EXPECT_EQ(xpath("count(" + row + "/source[@role='2']/@*)"), "2");
}

TEST_F(TextReport, AThreeWayConflictOfOneRowStartsFillsAndEndsTheConflict) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  auto document = open_files(6, file("left.txt", "a\nleft\nc\n"), file("right.txt", "a\nright\nc\n"),
                             file("base.txt", "a\nb\nc\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  // Selected by the middle mark. A conflict one row high is its own first and last row, so the
  // same element must carry all three marks.
  const std::string conflict = "/comparison-export/details/line[@conflict-middle='yes']";
  EXPECT_EQ(xpath("count(" + conflict + ")"), "1");
  EXPECT_EQ(xpath("string(" + conflict + "/@conflict-start)"), "yes");
  EXPECT_EQ(xpath("string(" + conflict + "/@conflict-last)"), "yes");
  // Ancestor, left, right.
  EXPECT_EQ(xpath("concat(" + conflict + "/source[1]/@role, " + conflict + "/source[2]/@role, " + conflict +
                  "/source[3]/@role)"),
            "012");
  EXPECT_EQ(xpath("concat(" + conflict + "/source[1], '|', " + conflict + "/source[2], '|', " + conflict +
                  "/source[3])"),
            "b|left|right");
  // No other row is in the conflict.
  EXPECT_EQ(xpath("count(//line[@conflict-start or @conflict-last])"), "1");
}

TEST_F(TextReport, ALongBlockIsShownByItsHeadAndTailAroundOneSkippedRun) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  std::string common, inserted;
  for (int i = 0; i < 20; ++i) common += "common " + std::to_string(i) + "\n";
  for (int i = 0; i < 60; ++i) inserted += "new " + std::to_string(i) + "\n";
  // The insertion lies between two equal blocks of 20 lines, so there is unchanged text to skip on
  // both sides of it.
  auto document = open_files(3, file("left.txt", common + common), file("right.txt", common + inserted + common));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  // 17 unchanged rows before the 3 of context; the 60 inserted rows shown
  // by 25 at their head and 25 at their tail (the limit 50); 3 of context
  // and 18 rows (the empty last line with them) after.
  std::string runs;
  // std::stoi throws on an answer that is not a number, so an error from xmllint ends the test
  // here.
  const int lines = std::stoi(xpath("count(/comparison-export/details/line)"));
  int detailed = 0;
  // Turns the rows into a short summary: detailed rows are counted until a skipped run appears,
  // then written out as one group. The first group is 3 rows of context and 25 inserted, so "rows
  // 28", and the 60 - 50 = 10 hidden ones follow as "skipped 10".
  for (int i = 1; i <= lines; ++i) {
    const std::string skipped = xpath("string(/comparison-export/details/line[" + std::to_string(i) + "]/@skipped)");
    if (skipped.empty()) {
      ++detailed;
      continue;
    }
    if (detailed) runs += "rows " + std::to_string(detailed) + ",";
    detailed = 0;
    runs += "skipped " + skipped + ",";
  }
  // Writes out a last group that no skipped run follows. Without it a report ending in detailed
  // rows would lose them from the summary.
  if (detailed) runs += "rows " + std::to_string(detailed) + ",";
  EXPECT_EQ(runs, "skipped 17,rows 28,skipped 10,rows 28,skipped 18,");
  EXPECT_EQ(xpath("string(//line[source[@role='2'][@class='AU']][1]/source[@role='2'])"), "new0");
  EXPECT_EQ(xpath("string(//line[source[@role='2'][@class='AU']][last()]/source[@role='2'])"), "new59");
}

TEST_F(TextReport, TabsLineEndsControlCodesAndLongLinesAreWrittenAsElements) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  const std::string thirty(30, 'x');
  // Every line before the final empty one differs between the sides, so that all are written in
  // detail. Only the first ends in a carriage return and line feed.
  auto document = open_files(3, file("left.txt", "ab\tc\r\n" + thirty + "\nbell\x07\n"),
                             file("right.txt", "ab\tC\r\n" + thirty + "y\nbell\x07!\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  const std::string left = "/comparison-export/details/line/source[@role='1']";
  // "ab" then a tab at column 2 of width 4 (the tab width is above the
  // column), then the line end as "cr" and "lf".
  EXPECT_EQ(xpath("string(" + left + "[@line_number='0']//t/@width)"), "4");
  EXPECT_EQ(xpath("count(" + left + "[@line_number='0']//cr)"), "1");
  EXPECT_EQ(xpath("count(" + left + "[@line_number='0']//lf)"), "1");
  // The outer brackets make last() count over all matching elements of the source. Without them it
  // would pick the last one under each parent. Spans are left out because they only wrap the text
  // and its codes.
  EXPECT_EQ(xpath("name((" + left + "[@line_number='0']//*[not(self::span)])[last()])"), "lf");
  EXPECT_EQ(xpath("count(" + left + "[@line_number='1']//brk)"), "2");
  EXPECT_EQ(xpath("string(" + left + "[@line_number='2']//cc/@name)"), "BEL");
}

TEST_F(TextReport, ACSourceHasKeywordSpansOfTheLexersStyles) {
  if (command_output("command -v xmllint").empty()) GTEST_SKIP() << "xmllint missing";
  use_shipped_syntax_colouring();
  // The sides differ in one digit because identical texts would give a skipped run without any
  // spans to examine.
  auto document = open_files(3, file("left.c", "int main() { return 0; }\n"),
                             file("right.c", "int main() { return 1; }\n"));
  ASSERT_EQ(export_xml(*document).code(), QEL_OK);
  ASSERT_EQ(well_formed(), "");
  EXPECT_EQ(xpath("count(/comparison-export/options/styles)"), "1");
  // "int" and "return" are keywords of the C lexer (style 5).
  const std::string left = "/comparison-export/details/line/source[@role='1']";
  EXPECT_EQ(xpath("string(" + left + "/span[.='int']/@style)"), "5");
  EXPECT_EQ(xpath("string(" + left + "/span[.='return']/@style)"), "5");
  // Fails only if the count is exactly "0", as the number of styled spans depends on how the line
  // is divided.
  EXPECT_EQ(xpath("count(" + left + "/span[@style!='0'])") == "0", false);
}

TEST_F(TextReport, TheShippedStylesheetsMakeValidHtmlAndPlainTextOfTheReport) {
  if (command_output("command -v xmllint").empty() || command_output("command -v xsltproc").empty())
    GTEST_SKIP() << "xmllint or xsltproc missing";
  for (const int32_t kind : {3, 6}) {
    SCOPED_TRACE(kind);
    // The changed line contains & and angle brackets, so both stylesheets must deal with
    // characters that are markup in XML and HTML.
    auto document = open_files(kind, file("left.txt", "one\ntwo & <three>\nfour\n"),
                               file("right.txt", "one\nzwei & <drei>\nfour\nfive\n"),
                               kind == 6 ? file("base.txt", "one\ntwo\nfour\n") : "");
    ASSERT_EQ(export_xml(*document).code(), QEL_OK);
    const std::string data = std::string(BIVANE_SOURCE_DIR) + "/data/en/";
    const fs::path html = dir / "report.html";
    int status = -1;
    // With --nonet the transformation may not fetch anything over the network, so the stylesheets
    // have to work from local files.
    std::string said = command_output("xsltproc --nonet -o " + html.string() + " " + data + "report.xsl " +
                                          report.string() + " 2>&1",
                                      &status);
    ASSERT_EQ(status, 0) << said;
    said = command_output("xmllint --html --noout " + html.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    // xmllint can report a problem in HTML and still succeed, so its output must be empty too.
    EXPECT_EQ(said, "") << read(html);
    EXPECT_NE(read(html).find("&lt;drei"), std::string::npos) << read(html);
    const std::string text =
        command_output("xsltproc --nonet " + data + "text-report.xsl " + report.string() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("<!2: two & <three>\n>!2: zwei & <drei>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(">+4: five\n"), std::string::npos) << text;
    // The sources in the order ancestor, left, right; the pairs by name;
    // the rows every side holds alike once, a conflict between markers.
    EXPECT_NE(text.find(kind == 6 ? "Ancestor: " : "Left: "), std::string::npos) << text;
    EXPECT_LT(text.find("Left: "), text.find("Right: ")) << text;
    if (kind == 6) {
      EXPECT_LT(text.find("Ancestor: "), text.find("Left: ")) << text;
    }
    EXPECT_NE(text.find(kind == 6 ? "Lines Ancestor / Left: " : "Lines Left / Right: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  1: one\n"), std::string::npos) << text;
    // Tested in both directions: the marker must be there for three texts, where both sides
    // changed "two", and must be missing for two.
    EXPECT_EQ(text.find("==== conflict\n") != std::string::npos, kind == 6) << text;
    if (kind == 6) {
      EXPECT_NE(text.find("==== conflict\na!2: two\n<!2: two & <three>\n>!2: zwei & <drei>\n==== end of conflict\n"),
                std::string::npos)
          << text;
    }
    // The HTML rows under a heading that names each side's source, rows
    // held alike by every side in one text column.
    const std::string page = read(html);
    EXPECT_NE(page.find("<th colspan=\"2\">Left: " + dir.string() + "/left.txt</th>"), std::string::npos) << page;
    // Each side takes two columns. A shared row keeps one for the line number and its text spans
    // the rest: 2 * 2 - 1 = 3 for two texts and 3 * 2 - 1 = 5 for three.
    EXPECT_NE(page.find("<td class=\"text UU\" colspan=\"" + std::string(kind == 6 ? "5" : "3") + "\">"),
              std::string::npos)
        << page;

    // Without identical parts as a single column, every side of such a row.
    command_output("sed -i 's/identical_parts_as_single_column=\"yes\"/identical_parts_as_single_column=\"no\"/' " +
                   report.string());
    // The report was edited in place and not exported again, so this run shows that the stylesheet
    // takes the layout from the option stored in the report. The wide column must now be gone.
    said = command_output("xsltproc --nonet -o " + html.string() + " " + data + "report.xsl " + report.string() +
                              " 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(read(html).find("colspan=\"" + std::string(kind == 6 ? "5" : "3") + "\""), std::string::npos)
        << read(html);
    const std::string every_side =
        command_output("xsltproc --nonet " + data + "text-report.xsl " + report.string() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << every_side;
    // The line that appeared once as "  1: one" is now repeated for each side, with a for the
    // ancestor in front of left and right.
    EXPECT_NE(every_side.find(kind == 6 ? "a 1: one\n< 1: one\n> 1: one\n" : "< 1: one\n> 1: one\n"),
              std::string::npos)
        << every_side;
  }
}

// Kind 2 opens one text. No report is produced for xmllint to judge, so this test needs no tool
// and has no skip.
TEST_F(TextReport, ASingleTextHasNoReport) {
  const std::string left = file("left.txt", "one\n");
  auto document = open_files(2, left);
  QelByteStream stream;
  // Serializes straight into a memory stream instead of going through export_xml(), so the refusal
  // comes from the document's own output and both its code and its message can be checked.
  const QelSavedError refused =
      document->serialize_output(&stream, QxOutputFormat::xml, nullptr, &ui, nullptr, nullptr, false);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(refused.get_message()), "cannot generate XML/HTML export for a single text file");
}

}  // namespace
